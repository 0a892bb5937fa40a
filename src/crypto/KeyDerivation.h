// Password-based key derivation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/HashAlgorithm.h"
#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

// PBKDF2HMAC: PBKDF2 (RFC 8018, section 5.2) with HMAC over HashClass (MD5, SHA-1 or SHA-2 of
// 256, 384 or 512 bits): Length bytes derived from Password and Salt in Iterations rounds.
// Throws EArgumentException for another hash class, no iterations or no length; Exception when
// libcrypto fails.
TBytes PBKDF2HMAC(THashAlgorithmClass HashClass, std::span<const uint8_t> Password, std::span<const uint8_t> Salt,
                  Cardinal Iterations, size_t Length);

}  // namespace qn
