// Password-based key derivation of PKCS #12 (RFC 7292 appendix B).
#pragma once

#include "asn1/X509Extensions.h"
#include "keys/SecretBytes.h"
#include "runtime/System.h"

namespace qn {

enum class TNvKeyPurpose : uint8_t { kpEncKey = 1, kpIV = 2, kpMacKey = 3 };

class TNvKeyDerivationProcessor {
 public:
  // PKCS12KeyDeriveFromPassword: KeyLen bytes for Purpose. The password is taken as big-endian
  // UTF-16 with a two-byte zero terminator; an empty password contributes no bytes. Iterations
  // below 1 raise ENvError(seInvalidInputArg).
  static TSecretBytes PKCS12KeyDeriveFromPassword(TNvHashAlgorithm HashAlgorithm, StringView Password, const TBytes &Salt,
                                                  TNvKeyPurpose KeyPurpose, Integer Iterations, Integer KeyLen);
};

}  // namespace qn
