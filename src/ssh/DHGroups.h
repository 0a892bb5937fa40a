// The fixed Diffie-Hellman groups of the SSH key exchange (generator 2).
#pragma once

#include "crypto/BigInteger.h"

namespace qn {

// TDHGroup: the 1024-bit Oakley group 2 and the 2048-, 4096- and 8192-bit MODP groups.
enum class TDHGroup : uint8_t { Group1, Group14, Group16, Group18 };

// DHGroupPrime: the group's prime, made once for the process.
const TBigInteger &DHGroupPrime(TDHGroup Group);

}  // namespace qn
