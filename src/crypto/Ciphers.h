// The cipher classes: AES, Triple DES, DES, Blowfish, CAST-128, RC2, RC4 and ChaCha20-Poly1305.
//
// Blowfish, CAST-128, RC2, RC4 and single DES come from libcrypto's legacy provider, which this
// library loads into its own library context; when that module is missing, SetKey on these
// classes throws Exception naming the cipher.
#pragma once

#include "crypto/SymmetricAlgorithm.h"

namespace qn {

// TCipher_Rijndael: AES (FIPS 197), 16-byte block, 16/24/32-byte keys; ECB, CBC, CTR and GCM.
class TCipher_Rijndael final : public TSymmetricAlgorithm {
 public:
  TCipher_Rijndael();
  static TSymmetricAlgorithmClass ClassType();

 protected:
  const evp_cipher_st *EvpCipher(TCipherMode Mode) const override;
  bool IsValidKeyLength(size_t Length) const override;
};

// TCipher_3DES: Triple DES (SP 800-67), 8-byte block, 24-byte keys (16 bytes: two-key form).
class TCipher_3DES final : public TSymmetricAlgorithm {
 public:
  TCipher_3DES();
  static TSymmetricAlgorithmClass ClassType();

 protected:
  const evp_cipher_st *EvpCipher(TCipherMode Mode) const override;
  bool IsValidKeyLength(size_t Length) const override;
};

// TCipher_1DES: single DES, 8-byte block and key.
class TCipher_1DES final : public TSymmetricAlgorithm {
 public:
  TCipher_1DES();
  static TSymmetricAlgorithmClass ClassType();

 protected:
  const evp_cipher_st *EvpCipher(TCipherMode Mode) const override;
  bool IsValidKeyLength(size_t Length) const override;
};

// TCipher_Blowfish: 8-byte block, keys of 1 to 56 bytes.
class TCipher_Blowfish final : public TSymmetricAlgorithm {
 public:
  TCipher_Blowfish();
  static TSymmetricAlgorithmClass ClassType();

 protected:
  const evp_cipher_st *EvpCipher(TCipherMode Mode) const override;
  bool IsValidKeyLength(size_t Length) const override;
};

// TCipher_Cast128: CAST-128 (RFC 2144), 8-byte block, keys of 5 to 16 bytes.
class TCipher_Cast128 final : public TSymmetricAlgorithm {
 public:
  TCipher_Cast128();
  static TSymmetricAlgorithmClass ClassType();

 protected:
  const evp_cipher_st *EvpCipher(TCipherMode Mode) const override;
  bool IsValidKeyLength(size_t Length) const override;
};

// TCipher_RC2: RC2 (RFC 2268), 8-byte block, keys of 1 to 128 bytes whose effective key bits
// are the key's own length (40 bits for the 5-byte keys of PKCS #12); ECB, CBC and CTR. From
// the legacy provider.
class TCipher_RC2 final : public TSymmetricAlgorithm {
 public:
  TCipher_RC2();
  static TSymmetricAlgorithmClass ClassType();

 protected:
  const evp_cipher_st *EvpCipher(TCipherMode Mode) const override;
  bool IsValidKeyLength(size_t Length) const override;
  int EffectiveKeyBits() const override { return static_cast<int>(Key().size() * 8); }
};

// TCipher_RC4: the RC4 stream cipher, keys of 1 to 256 bytes; the mode does not apply and the
// key stream runs on across calls. BlockSize reports 32.
class TCipher_RC4 final : public TSymmetricAlgorithm {
 public:
  TCipher_RC4();
  static TSymmetricAlgorithmClass ClassType();

 protected:
  const evp_cipher_st *EvpCipher(TCipherMode Mode) const override;
  bool IsValidKeyLength(size_t Length) const override;
  bool IsStreamCipher() const override { return true; }
};

// TCipher_Chacha20Poly1305: the AEAD of RFC 8439, 32-byte key, 12-byte nonce; GCM mode only
// (the mode that selects authenticated encryption). BlockSize reports 16.
class TCipher_Chacha20Poly1305 final : public TSymmetricAlgorithm {
 public:
  TCipher_Chacha20Poly1305();
  static TSymmetricAlgorithmClass ClassType();

 protected:
  const evp_cipher_st *EvpCipher(TCipherMode Mode) const override;
  bool IsValidKeyLength(size_t Length) const override;
};

}  // namespace qn
