// Password-based key derivation of PKCS #12 (RFC 7292 appendix B).
#pragma once

#include <memory>
#include <span>

#include "asn1/X509Extensions.h"
#include "crypto/SymmetricAlgorithm.h"
#include "keys/SecretBytes.h"
#include "runtime/System.h"

namespace qn {

enum class TNvKeyPurpose : uint8_t { kpEncKey = 1, kpIV = 2, kpMacKey = 3 };

class TNvKeyDerivationProcessor {
 public:
  // PKCS12KeyDeriveFromPassword: KeyLen bytes for Purpose. The password is taken as big-endian
  // UTF-16 with a two-byte zero terminator; an empty password contributes no bytes. Iterations
  // below 1 raise ENvError(seInvalidInputArg).
  // EmptyTerminated: an empty password is the two zero bytes alone, as OpenSSL encodes an empty
  // text (files it writes with "-passout pass:").
  static TSecretBytes PKCS12KeyDeriveFromPassword(TNvHashAlgorithm HashAlgorithm, StringView Password,
                                                  const TBytes &Salt, TNvKeyPurpose KeyPurpose, Integer Iterations,
                                                  Integer KeyLen, bool EmptyTerminated = false);
  // CreateCipherByOId: a keyed cipher, IV loaded, for the password-based encryption scheme
  // OID (PBES2, PBES1 or PKCS#12; see DecryptPrivateKeyInfo) with its DER-encoded parameters;
  // null for an OID that is not such a scheme. Malformed parameters raise
  // ENvError(seBrokenKey), an unsupported inner scheme seUnsupportedKeyEncryption.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipherByOId(AnsiStringView OID, std::span<const uint8_t> Parameters,
                                                                StringView Password);
};

}  // namespace qn
