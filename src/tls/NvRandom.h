// The random generator shared by the TLS engine.
#pragma once

#include "crypto/Random.h"

namespace qn {

// NvProcessRandom: the process-wide generator (made on first use, safe from any thread).
INvRandom &NvProcessRandom();

}  // namespace qn
