// The public or private key: its material, formats, signatures, encryption and key agreement.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "asn1/X509Extensions.h"
#include "crypto/BigInteger.h"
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
  // PinsKey: the key belongs to its holder and may not enter a storage list.
  virtual bool PinsKey() const { return false; }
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
  bool IsSameKindAs(const TNvStorageItem &Other) const override { return dynamic_cast<const TNvKey *>(&Other) != nullptr; }
  // Equals: another key with the same public part.
  bool Equals(const TNvStorageItem &Item) const override;

  // SetStorageList: refused with ENvError(seCertStorageCannotBeChanged) while a certificate
  // holds the key.
  void SetStorageList(TNvStorageList *Value) override;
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
