// Password-based key derivation and encryption: PKCS #12 (RFC 7292 appendix B and C) and
// PKCS #5 (RFC 8018: PBKDF1 with PBES1, PBKDF2 with PBES2).
#pragma once

#include <memory>
#include <span>

#include "asn1/X509Extensions.h"
#include "crypto/SymmetricAlgorithm.h"
#include "keys/SecretBytes.h"
#include "runtime/System.h"

namespace qn {

enum class TNvKeyPurpose : uint8_t { kpEncKey = 1, kpIV = 2, kpMacKey = 3 };

// TNvPBECipher: a keyed password-based cipher with its IV loaded. Block ciphers carry the
// padding of RFC 8018 section 6.1.1; RC4 carries none.
class TNvPBECipher {
 public:
  TNvPBECipher(std::unique_ptr<TSymmetricAlgorithm> Cipher, bool Padded)
      : FCipher(std::move(Cipher)), FPadded(Padded) {}
  TSymmetricAlgorithm &Cipher() { return *FCipher; }
  // Decrypt: deciphers Data in place and removes the padding; false (Data wiped) when the
  // padding is wrong, which a wrong password usually causes.
  [[nodiscard]] bool Decrypt(TBytes &Data);
  // Encrypt: pads and enciphers Data in place.
  void Encrypt(TBytes &Data);

 private:
  std::unique_ptr<TSymmetricAlgorithm> FCipher;
  bool FPadded;
};

class TNvKeyDerivationProcessor {
 public:
  // The iteration counts a file may ask for; more is refused as malformed, so a hostile file
  // cannot keep the reader busy for hours.
  static constexpr Int64 MaxIterations = 10'000'000;

  // PKCS12KeyDeriveFromPassword: KeyLen bytes for Purpose. The password is taken as big-endian
  // UTF-16 with a two-byte zero terminator; an empty password contributes no bytes. Iterations
  // below 1 raise ENvError(seInvalidInputArg).
  static TSecretBytes PKCS12KeyDeriveFromPassword(TNvHashAlgorithm HashAlgorithm, StringView Password, const TBytes &Salt,
                                                  TNvKeyPurpose KeyPurpose, Integer Iterations, Integer KeyLen);
  // PBKDF2: RFC 8018 section 5.2 with HMAC over Prf. Iterations below 1 raise
  // ENvError(seInvalidInputArg).
  static TSecretBytes PBKDF2(TNvHashAlgorithm Prf, std::span<const uint8_t> Password, std::span<const uint8_t> Salt,
                             Int64 Iterations, size_t KeyLen);
  // CreateCipherByOId: the cipher of a PKCS #12 or PKCS #5 password-based encryption
  // algorithm, keyed from Password and the DER Parameters; nil for an algorithm it does not
  // know. Malformed parameters raise ENvError(seWrongDataFormat). PKCS #12 algorithms take
  // the password as BMP text, PKCS #5 ones as its UTF-8 bytes.
  static std::unique_ptr<TNvPBECipher> CreateCipherByOId(AnsiStringView OID, std::span<const uint8_t> Parameters,
                                                         StringView Password);
  // EncodePBES2: the DER AlgorithmIdentifier of PBES2 with PBKDF2 (HMAC-SHA-256, a random
  // 16-byte salt, Iterations) and the scheme CipherOID (AES-CBC or DES-EDE3-CBC, a random
  // IV).
  static TBytes EncodePBES2(AnsiStringView CipherOID, Int64 Iterations);
};

}  // namespace qn
