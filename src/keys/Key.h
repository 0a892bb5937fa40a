// The public or private key: its material, formats, signatures, encryption and key agreement.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "asn1/X509Extensions.h"
#include "crypto/BigInteger.h"
#include "keys/AlgorithmFactory.h"
#include "keys/ECCurves.h"
#include "keys/SecretBytes.h"
#include "keys/Storage.h"

namespace qn {

class INvRandom;
class TNvKey;

// INvKeyHolder: the owner of a key (a user or a certificate) that hears of every save of
// that key: a user writes itself back, a certificate checks that the key still matches it.
class INvKeyHolder {
 public:
  virtual ~INvKeyHolder() = default;
  // KeyChanged: may throw to refuse the change.
  virtual void KeyChanged(TNvKey &Key) = 0;
  // PinsKey: a certificate's own key; the list refuses it with seCertStorageCannotBeChanged
  // (any other holder's key with seInvalidOperation).
  virtual bool PinsKey() const { return false; }
};

// TNvRSAData: the numbers of an RSA key. A public key has only PublicExponent and
// PublicModulus; the others are zero.
struct TNvRSAData {
  TBigInteger D, P, Q, Qinv, DP, DQ, PublicExponent, PublicModulus;
};

// TNvDSAData: the domain parameters and the public value; X is zero for a public key.
struct TNvDSAData {
  TBigInteger P, Q, G, Y, X;
};

// TNvKeyFormat: the file forms ExportTo writes (ImportFrom recognises all of them itself).
//   kfDefault   PEM: PKCS#8 "PRIVATE KEY" ("ENCRYPTED PRIVATE KEY" with a password), or the
//               SubjectPublicKeyInfo "PUBLIC KEY";
//   kfPKCS1     the traditional PEM forms ("RSA/DSA/EC PRIVATE KEY", enciphered with the
//               Proc-Type and DEK-Info headers under a password; "RSA PUBLIC KEY",
//               "DSA PUBLIC KEY", or "PUBLIC KEY" for elliptic-curve keys);
//   kfPKCS8     PEM "PRIVATE KEY" or "PUBLIC KEY", never enciphered;
//   kfPKCS8enc  PEM "ENCRYPTED PRIVATE KEY" (PBES2), even under an empty password;
//   kfOpenSSH   "OPENSSH PRIVATE KEY" (bcrypt and a cipher under a password), or the
//               one-line public form "<type> <base64> <comment>";
//   kfIETF      the SSH2 (RFC 4716) public-key block, or the SSH2 encrypted private-key block
//               (RSA and DSA only; 3des-cbc under a password);
//   kfPuTTY     PuTTY key file version 2 (aes256-cbc, HMAC-SHA-1); private keys only;
//   kfPuTTY3    PuTTY key file version 3 (Argon2id, aes256-cbc, HMAC-SHA-256); private keys only.
enum class TNvKeyFormat : uint8_t { kfDefault, kfPKCS1, kfPKCS8, kfPKCS8enc, kfOpenSSH, kfIETF, kfPuTTY, kfPuTTY3 };

// TNvKeyImportLimits: the largest work factors a key file may ask for. A file beyond them is
// refused with ENvError before any work is done, so a hostile file cannot make an import
// take minutes or gigabytes.
struct TNvKeyImportLimits {
  Integer MaxIterations = 10000000;  // PBKDF2 and PKCS#12 derivations
  Integer MaxBcryptRounds = 1024;
  Integer MaxArgon2MemoryKiB = 256 * 1024;
  Integer MaxArgon2Passes = 256;
  Integer MaxArgon2Parallelism = 64;
  // PKCS12EmptyTerminated: the PKCS#12 schemes take an empty password as the two zero bytes
  // alone (see TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword).
  bool PKCS12EmptyTerminated = false;
};

// TNvECData: an elliptic-curve key. For x25519, PreHash tells an Ed25519 signing key (True)
// from an X25519 agreement key (False); PublicPoint is then the 32 raw bytes and PrivateKoef
// the 32-byte seed or scalar. Other curves hold the uncompressed point and the scalar as
// big-endian bytes of the curve's order size.
struct TNvECData {
  TNvECName ECName = TNvECName::secp256r1;
  bool PreHash = false;
  // IsSSHFormat: signatures are two SSH mpints (r, s) instead of a DER sequence.
  bool IsSSHFormat = false;
  TBytes PublicPoint;
  TSecretBytes PrivateKoef;
};

// TNvKey: a key item. Private parts are held in wiping storage and dropped on FreeData.
class TNvKey : public TNvStorageItem {
 public:
  explicit TNvKey(TNvStorageList *AStorageList = nullptr);
  ~TNvKey() override;
  std::unique_ptr<TNvStorageItem> NewInstance() const override { return std::make_unique<TNvKey>(); }
  String KindName() const override { return u"Key"; }
  bool IsSameKindAs(const TNvStorageItem &Other) const override {
    return dynamic_cast<const TNvKey *>(&Other) != nullptr;
  }
  // Equals: another key with the same public part.
  bool Equals(const TNvStorageItem &Item) const override;

  // AddHolder / RemoveHolder: register the key's owner; the key does not own it.
  void AddHolder(INvKeyHolder *Holder);
  void RemoveHolder(INvKeyHolder *Holder);

  const String &KeyName() const { return ItemName(); }
  void SetKeyName(const String &Value) { SetItemName(Value); }

  TNvAsymmetricAlgorithm Algorithm() const;
  bool IsPrivate() const;
  Integer BitCount() const;
  TNvPSSParams &PSSParams() { return FPSSParams; }
  const TNvECData &ECData() const { return FEC; }
  void SetSSHFormat(bool Value) { FEC.IsSSHFormat = Value; }

  // ---- generation and raw material ----
  // GenerateEC: a fresh pair on x25519 (an X25519 key) or a prime curve.
  void GenerateEC(TNvECName Name, INvRandom *Random = nullptr);
  // GenerateEd25519: a fresh Ed25519 pair.
  void GenerateEd25519(INvRandom *Random = nullptr);
  // Load25519: a 25519 key from 32 raw bytes; PreHash True for Ed25519. Private bytes are the
  // seed (Ed25519) or scalar (X25519); the public part is derived.
  void Load25519(std::span<const uint8_t> Raw, bool Private, bool PreHash);

  // ---- DER forms ----
  // ImportPublicKeyInfo: a SubjectPublicKeyInfo (RSA, DSA, EC, Ed25519, X25519).
  void ImportPublicKeyInfo(std::span<const uint8_t> Der);
  TBytes ExportPublicKeyInfo() const;
  // ImportPrivateKeyInfo: an unencrypted PKCS#8 PrivateKeyInfo.
  void ImportPrivateKeyInfo(std::span<const uint8_t> Der);
  TBytes ExportPrivateKeyInfo() const;
  // ImportRSAPublicKey / ImportRSAPrivateKey: PKCS#1 forms.
  void ImportRSAPublicKey(std::span<const uint8_t> Der);
  void ImportRSAPrivateKey(std::span<const uint8_t> Der);
  TBytes ExportRSAPublicKey() const;
  // ImportECPrivateKey / ImportDSAPrivateKey: the traditional SEC 1 and DSA private-key forms.
  void ImportECPrivateKey(std::span<const uint8_t> Der);
  void ImportDSAPrivateKey(std::span<const uint8_t> Der);
  // ImportPEM: a PEM text with a PUBLIC KEY, PRIVATE KEY, RSA PUBLIC KEY, RSA PRIVATE KEY,
  // EC PRIVATE KEY or DSA PRIVATE KEY block (the first of these labels present).
  void ImportPEM(AnsiStringView Text);
  AnsiString ExportPEM(bool PublicKeyOnly) const;

  // ---- SSH public-key blob ----
  void ImportSSHPublicKey(std::span<const uint8_t> Blob);
  TBytes ExportSSHPublicKey() const;

  // ---- key files ----
  // ImportFrom: a key in any form this library reads: PEM (PKCS#8 plain and enciphered,
  // PKCS#1 and the other traditional forms, enciphered or not), DER of the same, OpenSSH
  // private keys and public-key lines, the SSH2 public and private blocks, PuTTY key files
  // versions 2 and 3, CryptoAPI key blobs and PVK files, the SSH public-key blob, and the
  // storage container. Password opens enciphered forms (UTF-8; PKCS#12 algorithms take it as
  // UTF-16). A wrong password raises ENvError(seBadKeyData) saying so; an enciphered file
  // without a password raises sePasswordNotSpecified; unknown content raises seBrokenKey.
  // After any failure the key is not ready.
  void ImportFrom(std::span<const uint8_t> Data, StringView Password, const TNvKeyImportLimits &Limits = {});
  // From a file: a regular file of at most storage_files::MaxKeyFileSize bytes. One that
  // cannot be opened raises ENvError(seObjectNotFound), any other refusal EFOpenError; with
  // OwnerOnly (a private key) a file that group or others may use is refused too, except a
  // file root owns that its group may read when RootGroupMayRead.
  void ImportFrom(const String &FileName, StringView Password, bool OwnerOnly = false, bool RootGroupMayRead = false);
  // ExportTo: the key in KeyFormat (see TNvKeyFormat), enciphered under a non-empty Password
  // with Algorithm where the form allows a choice. Comment goes into the forms that carry
  // one. Raises seKeyNotReady for a key that is not ready, seNotCompatibleFormatWith...
  // for a combination the form cannot hold.
  TBytes ExportTo(bool PublicKeyOnly, StringView Password, TNvSymmetricAlgorithm Algorithm, TNvKeyFormat KeyFormat,
                  StringView Comment) const;
  void ExportTo(const String &FileName, bool PublicKeyOnly, StringView Password, TNvSymmetricAlgorithm Algorithm,
                TNvKeyFormat KeyFormat, StringView Comment) const;
  // ImportEncryptedPrivateKeyInfo: a DER EncryptedPrivateKeyInfo (PKCS#8) under Password.
  void ImportEncryptedPrivateKeyInfo(std::span<const uint8_t> Der, StringView Password,
                                     const TNvKeyImportLimits &Limits = {});
  // ExportEncryptedPrivateKeyInfo: the DER EncryptedPrivateKeyInfo under PBES2 with
  // PBKDF2-HMAC-SHA-256 and the CBC cipher of Algorithm.
  TBytes ExportEncryptedPrivateKeyInfo(StringView Password, TNvSymmetricAlgorithm Algorithm) const;

  // ImportDSAPublicKey: the DER INTEGER y and the DER Dss-Parms (p, q, g) of a certificate's key.
  void ImportDSAPublicKey(std::span<const uint8_t> PublicValue, std::span<const uint8_t> Parameters);
  // ImportECPublicKey: the point bytes and the DER curve parameters (a named-curve OID).
  void ImportECPublicKey(std::span<const uint8_t> Point, std::span<const uint8_t> Parameters);

  // ---- raw material ----
  // SetRSAData: takes the numbers as they are (no check, no write to a storage) and marks the
  // key ready; zero D makes a public key.
  void SetRSAData(TNvRSAData Data);
  // LoadRSA: a checked RSA key: n = p q and e d = 1 modulo p - 1 and q - 1 for a private key
  // (DP, DQ and Qinv are recomputed), else ENvError(seBrokenKey). The key is written back.
  void LoadRSA(const TNvRSAData &Data);
  TNvRSAData GetRSAData() const;
  // LoadDSA: a checked DSA key; a zero Y is computed from X, a given one must match.
  void LoadDSA(const TNvDSAData &Data);
  TNvDSAData GetDSAData() const;
  // LoadEC: a prime-curve key from its uncompressed point and scalar (either may be empty,
  // not both); a given point must belong to the scalar.
  void LoadEC(TNvECName Name, std::span<const uint8_t> Point, std::span<const uint8_t> Scalar);
  // LoadEd25519: an Ed25519 key from its public key and seed (either may be empty, not
  // both); a given public key must belong to the seed.
  void LoadEd25519(std::span<const uint8_t> Public, std::span<const uint8_t> Seed);

  // ---- signatures ----
  // Sign: the signature of Data hashed with HashAlgorithm (Ed25519 signs Data itself).
  TBytes Sign(std::span<const uint8_t> Data, TNvHashAlgorithm HashAlgorithm, TNvPaddingMode PaddingMode);
  TBytes SignHash(std::span<const uint8_t> Hash, TNvHashAlgorithm HashAlgorithm, TNvPaddingMode PaddingMode);
  bool VerifySign(std::span<const uint8_t> Data, std::span<const uint8_t> Signature, TNvHashAlgorithm HashAlgorithm,
                  TNvPaddingMode PaddingMode);
  bool VerifyHashSign(std::span<const uint8_t> Hash, std::span<const uint8_t> Signature, TNvHashAlgorithm HashAlgorithm,
                      TNvPaddingMode PaddingMode);

  // ---- RSA encryption (PKCS#1 v1.5, pmPKCS2) ----
  TBytes Encrypt(std::span<const uint8_t> Data, TNvPaddingMode PaddingMode);
  TSecretBytes Decrypt(std::span<const uint8_t> Data, TNvPaddingMode PaddingMode);

  // ---- key agreement (ECDH, X25519) ----
  // CalcSharedSecret: the shared secret with the peer's public point (the x coordinate for
  // prime curves, 32 bytes for X25519). A point not on the curve or an all-zero X25519
  // result raises ENvError(seInvalidInputArg).
  TSecretBytes CalcSharedSecret(std::span<const uint8_t> PeerPublic);

 protected:
  // SaveToStorage: the write-back, then each holder hears of the change.
  void SaveToStorage() override;
  // CheckCanEnterList: a key that a user or certificate holds belongs to it and cannot
  // enter a storage list.
  void CheckCanEnterList() const override;
  void InternalAssign(const TNvStorageItem &Source) override;
  void FreeData() override;

 private:
  friend struct TKeyAccess;
  void CheckKeyReady() const;
  void ImportECPrivate(std::span<const uint8_t> Der, AnsiString CurveOid);
  void SetLoaded();

  TNvAsymmetricAlgorithm FAlgorithm = TNvAsymmetricAlgorithm::aaNone;
  // RSA: N, E and the private D, P, Q, DP, DQ, QInv; DSA: P, Q, G, Y and private X.
  TBigInteger FN, FE, FP, FQ, FG, FY;
  TSecretBytes FD, FPrimeP, FPrimeQ, FDP, FDQ, FQInv, FX;
  TNvECData FEC;
  TNvPSSParams FPSSParams;
  std::vector<INvKeyHolder *> FHolders;
};

// HashData: the digest of Data with a named hash.
TBytes HashData(TNvHashAlgorithm HashAlgorithm, std::span<const uint8_t> Data);

}  // namespace qn
