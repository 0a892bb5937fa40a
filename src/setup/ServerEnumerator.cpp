/*
 * Ignores both arguments and returns an empty vector without waiting or searching.
 */
#include "setup/ServerEnumerator.h"

namespace qn {

std::vector<String> GetServerList(const std::vector<String> &, unsigned) { return {}; }

}  // namespace qn
