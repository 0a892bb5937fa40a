/*
 * Gives callers one shared generator, held in a function-local static.
 */
#include "tls/NvRandom.h"

namespace qn {

INvRandom &NvProcessRandom() {
  static TNvRandomLFSR Random;
  return Random;
}

}  // namespace qn
