/*
 * Binds each cipher class to a libcrypto algorithm and to the key lengths it accepts. A static
 * class record supplies name, sizes and a factory, while EvpCipher turns the current mode, and for
 * AES and Triple DES also the key length, into a fetched cipher. A null result means the class
 * does not offer that mode. Where CTR is offered by a block cipher, it receives the ECB cipher, so
 * building counter blocks and combining the key stream with the data must happen outside these
 * classes.
 */
#include "crypto/Ciphers.h"

#include <openssl/evp.h>

#include "crypto/internal.h"

namespace qn {

using crypto_detail::FetchCipher;

// Generates the constructor and ClassType for one cipher. ClassType is static, so the constructor
// can call it before the base class exists, and its record is a function-local static, so the
// returned pointer stays valid and is the same on every call. #Class makes the class name the
// record's text name.
#define QN_CIPHER_CLASS(Class, KeySize, BlockSize)                                           \
  Class::Class() : TSymmetricAlgorithm(ClassType()) {}                                       \
  TSymmetricAlgorithmClass Class::ClassType() {                                              \
    static const TSymmetricAlgorithmClassRec Rec{                                            \
        #Class, KeySize, BlockSize,                                                          \
        []() -> std::unique_ptr<TSymmetricAlgorithm> { return std::make_unique<Class>(); }}; \
    return &Rec;                                                                             \
  }

// The arguments are key size and block size in bytes. The key size is the one put in the record
// and does not limit SetKey by itself: RC2 lists 16 here, while its IsValidKeyLength accepts 1 to
// 128.
QN_CIPHER_CLASS(TCipher_Rijndael, 32, 16)
QN_CIPHER_CLASS(TCipher_3DES, 24, 8)
QN_CIPHER_CLASS(TCipher_1DES, 8, 8)
QN_CIPHER_CLASS(TCipher_Blowfish, 56, 8)
QN_CIPHER_CLASS(TCipher_Cast128, 16, 8)
QN_CIPHER_CLASS(TCipher_RC2, 16, 8)
QN_CIPHER_CLASS(TCipher_RC4, 256, 32)
QN_CIPHER_CLASS(TCipher_Chacha20Poly1305, 32, 16)

#undef QN_CIPHER_CLASS

const EVP_CIPHER *TCipher_Rijndael::EvpCipher(TCipherMode Mode) const {
  static const char *const Names[3][3] = {
      {"AES-128-ECB", "AES-128-CBC", "AES-128-GCM"},
      {"AES-192-ECB", "AES-192-CBC", "AES-192-GCM"},
      {"AES-256-ECB", "AES-256-CBC", "AES-256-GCM"},
  };
  // Picks the row of Names: 16 bytes give row 0, 24 give row 1, and the rest fall to row 2, which
  // relies on IsValidKeyLength leaving 32 as the sole other length.
  size_t Size = Key().size() == 16 ? 0 : (Key().size() == 24 ? 1 : 2);
  switch (Mode) {
    case TCipherMode::cmECB:
    case TCipherMode::cmCTR:
      return FetchCipher(Names[Size][0]);
    case TCipherMode::cmCBC:
      return FetchCipher(Names[Size][1]);
    case TCipherMode::cmGCM:
      return FetchCipher(Names[Size][2]);
  }
  // Reached just for a value outside the listed modes; without a default label, compilers can warn
  // when a new mode is not handled.
  return nullptr;
}

bool TCipher_Rijndael::IsValidKeyLength(size_t Length) const { return Length == 16 || Length == 24 || Length == 32; }

const EVP_CIPHER *TCipher_3DES::EvpCipher(TCipherMode Mode) const {
  // A 16-byte key selects the two-key EDE form, in which the first 8 bytes serve again as the
  // third key; 24 bytes supply three separate keys.
  bool TwoKey = Key().size() == 16;
  switch (Mode) {
    case TCipherMode::cmECB:
    case TCipherMode::cmCTR:
      return FetchCipher(TwoKey ? "DES-EDE-ECB" : "DES-EDE3-ECB");
    case TCipherMode::cmCBC:
      return FetchCipher(TwoKey ? "DES-EDE-CBC" : "DES-EDE3-CBC");
    case TCipherMode::cmGCM:
      return nullptr;
  }
  return nullptr;
}

bool TCipher_3DES::IsValidKeyLength(size_t Length) const { return Length == 16 || Length == 24; }

const EVP_CIPHER *TCipher_1DES::EvpCipher(TCipherMode Mode) const {
  switch (Mode) {
    case TCipherMode::cmECB:
    case TCipherMode::cmCTR:
      return FetchCipher("DES-ECB");
    case TCipherMode::cmCBC:
      return FetchCipher("DES-CBC");
    case TCipherMode::cmGCM:
      return nullptr;
  }
  return nullptr;
}

bool TCipher_1DES::IsValidKeyLength(size_t Length) const { return Length == 8; }

const EVP_CIPHER *TCipher_Blowfish::EvpCipher(TCipherMode Mode) const {
  switch (Mode) {
    case TCipherMode::cmECB:
    case TCipherMode::cmCTR:
      return FetchCipher("BF-ECB");
    case TCipherMode::cmCBC:
      return FetchCipher("BF-CBC");
    case TCipherMode::cmGCM:
      return nullptr;
  }
  return nullptr;
}

// The upper limit matches the 56 given in the class record, but shorter keys are accepted down to
// one byte.
bool TCipher_Blowfish::IsValidKeyLength(size_t Length) const { return Length >= 1 && Length <= 56; }

const EVP_CIPHER *TCipher_Cast128::EvpCipher(TCipherMode Mode) const {
  switch (Mode) {
    case TCipherMode::cmECB:
    case TCipherMode::cmCTR:
      return FetchCipher("CAST5-ECB");
    case TCipherMode::cmCBC:
      return FetchCipher("CAST5-CBC");
    case TCipherMode::cmGCM:
      return nullptr;
  }
  return nullptr;
}

bool TCipher_Cast128::IsValidKeyLength(size_t Length) const { return Length >= 5 && Length <= 16; }

const EVP_CIPHER *TCipher_RC2::EvpCipher(TCipherMode Mode) const {
  switch (Mode) {
    case TCipherMode::cmECB:
    case TCipherMode::cmCTR:
      return FetchCipher("RC2-ECB");
    case TCipherMode::cmCBC:
      return FetchCipher("RC2-CBC");
    case TCipherMode::cmGCM:
      return nullptr;
  }
  return nullptr;
}

bool TCipher_RC2::IsValidKeyLength(size_t Length) const { return Length >= 1 && Length <= 128; }

// The mode is ignored because a stream cipher has no block chaining, so the same cipher comes back
// for GCM too, without authentication.
const EVP_CIPHER *TCipher_RC4::EvpCipher(TCipherMode) const { return FetchCipher("RC4"); }

bool TCipher_RC4::IsValidKeyLength(size_t Length) const { return Length >= 1 && Length <= 256; }

// Here cmGCM stands for authenticated encryption in general; ECB, CBC and CTR give null, so the
// key stream cannot be requested without the tag.
const EVP_CIPHER *TCipher_Chacha20Poly1305::EvpCipher(TCipherMode Mode) const {
  return Mode == TCipherMode::cmGCM ? FetchCipher("ChaCha20-Poly1305") : nullptr;
}

bool TCipher_Chacha20Poly1305::IsValidKeyLength(size_t Length) const { return Length == 32; }

}  // namespace qn
