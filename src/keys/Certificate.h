// X.509 certificates as storage items: the DER bytes, the fields decoded on demand, the
// public key (which may later receive its private part), signatures made and checked with it.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "asn1/Asn1Compiler.h"
#include "asn1/X509Extensions.h"
#include "asn1/X509Names.h"
#include "keys/Key.h"
#include "keys/Storage.h"

namespace qn {

enum class TNvCertificateEncoding : uint8_t { cfCER, cfPEM };

// TNvFreeHandleEvent: releases a platform certificate handle.
using TNvFreeHandleEvent = std::function<void(void *Handle)>;

// TNvCertificate. Every field reader first makes the item ready: an item that is not ready is
// loaded through its list, and one without a list (or that the load leaves not ready) raises
// ENvError(seStorageNoSet). Decoded parts are cached until the data changes.
class TNvCertificate : public TNvStorageItem, private INvKeyHolder {
 public:
  explicit TNvCertificate(TNvStorageList *AStorageList = nullptr);
  ~TNvCertificate() override;
  std::unique_ptr<TNvStorageItem> NewInstance() const override { return std::make_unique<TNvCertificate>(); }
  String KindName() const override { return u"Certificate"; }
  bool IsSameKindAs(const TNvStorageItem &Other) const override {
    return dynamic_cast<const TNvCertificate *>(&Other) != nullptr;
  }
  // Equals: another certificate with the same DER bytes whose key is private exactly when
  // this one's is.
  bool Equals(const TNvStorageItem &Item) const override;

  const String &CertName() const { return ItemName(); }
  void SetCertName(const String &Value) { SetItemName(Value); }
  TNvCertificateList *CertificateList() const { return static_cast<TNvCertificateList *>(StorageList()); }

  // SetRawData: replaces the whole content. Empty bytes or bytes that are not one DER
  // certificate raise ENvError(seWrongCertContext) and leave the item not ready (the bytes
  // and handle stay stored).
  void SetRawData(void *Handle, TNvFreeHandleEvent OnFreeHandle, const TBytes &RawData);
  const TBytes &GetRawData() const { return FRawData; }

  // ImportFrom: a PEM block CERTIFICATE, X509 CERTIFICATE or TRUSTED CERTIFICATE (in that
  // order of preference), else the bytes as DER; then the write-back. Password is not used.
  void ImportFrom(std::span<const uint8_t> Data, StringView Password = {});
  // ImportFromFile: the same from a regular file of at most storage_files::MaxListFileSize
  // bytes; any other file, or one that cannot be opened, raises EFOpenError.
  void ImportFromFile(const String &FileName, StringView Password = {});
  // ExportTo: the DER bytes, or PEM text in lines of 64 characters each ending with a line
  // feed. A certificate that is not ready raises ENvError(seCertificateNotReady).
  TBytes ExportTo(TNvCertificateEncoding Encoding) const;
  void ExportToFile(const String &FileName, TNvCertificateEncoding Encoding) const;

  // Fields.
  String Issuer();
  String Subject();
  const TNvDistinguishedName &IssuerName();
  const TNvDistinguishedName &SubjectName();
  // NotBefore / NotAfter: local date-times.
  TDateTime NotBefore();
  TDateTime NotAfter();
  // SerialNumber: upper-case hexadecimal digits of the INTEGER's contents.
  String SerialNumber();
  const TNvSignatureAlgorithmIdentifier &SignatureAlgorithm();
  TBytes Signature();
  // Version: 1 to 3.
  Integer Version();
  const TNvExtensions &Extensions();
  // SubjectKeyIdentifier: empty without the extension.
  String SubjectKeyIdentifier();
  // CRLReason: the reason the last revocation check found, -1 for none.
  int8_t CRLReason() const { return FCRLReason; }
  void SetCRLReason(int8_t Value) { FCRLReason = Value; }
  // IsSelfSigned: issuer equals subject and the certificate's own key verifies its
  // signature; a check that raises counts as not self-signed.
  bool IsSelfSigned();
  void *Handle() const { return FHandle; }
  // Key: the public key of the certificate, decoded on first use and owned by the
  // certificate; it may receive the matching private part. An algorithm other than RSA,
  // DSA, EC, X25519 and Ed25519 raises ENvError(seInvalidPublicKeyAlgorithm).
  TNvKey &Key();

  // Operations with the key (Sign and Decrypt need its private part).
  TBytes Sign(std::span<const uint8_t> Data, TNvHashAlgorithm HashAlg, TNvPaddingMode Padding);
  TBytes SignHash(std::span<const uint8_t> Hash, TNvHashAlgorithm HashAlg, TNvPaddingMode Padding);
  bool VerifySign(std::span<const uint8_t> Data, std::span<const uint8_t> Sign, TNvHashAlgorithm HashAlg,
                  TNvPaddingMode Padding);
  bool VerifyHashSign(std::span<const uint8_t> Hash, std::span<const uint8_t> Sign, TNvHashAlgorithm HashAlg,
                      TNvPaddingMode Padding);
  TBytes Encrypt(std::span<const uint8_t> Data);
  TSecretBytes Decrypt(std::span<const uint8_t> Data);

  // GetFingerprint: the digest of the DER bytes; the text form is lower-case hexadecimal
  // pairs separated by ":".
  TBytes GetFingerprint(TNvHashAlgorithm HashAlg);
  String GetFingerprintText(TNvHashAlgorithm HashAlg);

  // IsSignedBy: Parent's key verifies this certificate's signature (Parent's key takes this
  // certificate's PSS parameters).
  bool IsSignedBy(TNvCertificate &Parent);
  // SetHandle: attaches a platform handle; the previous one is released first.
  void SetHandle(void *Handle, TNvFreeHandleEvent OnFreeHandle);
  // CheckKeyChange: the saved key must be private and match the certificate's public key,
  // else it is restored and ENvError(seCertKeyCannotBeChanged) raised.
  void CheckKeyChange();

  // Element: a labelled element of the compiled certificate (nil when absent), for the
  // readers of neighbouring parts.
  const TNvLexemInfo *Element(AnsiStringView Name);

 protected:
  void InternalAssign(const TNvStorageItem &Source) override;
  void FreeData() override;

 private:
  void KeyChanged(TNvKey &Key) override;
  bool PinsKey() const override { return true; }
  const TNvLexemInfo &Required(AnsiStringView Name);
  static String DisplayName(const TNvDistinguishedName &Name);

  std::unique_ptr<TNvASN1Compiler> FASN1Compiler;
  TBytes FRawData;
  void *FHandle = nullptr;
  TNvFreeHandleEvent FOnFreeHandle;
  std::unique_ptr<TNvDistinguishedName> FIssuerDN;
  std::unique_ptr<TNvDistinguishedName> FSubjectDN;
  std::unique_ptr<TNvExtensions> FExtensions;
  std::unique_ptr<TNvKey> FKey;
  std::unique_ptr<TNvKey> FOrigKey;
  std::unique_ptr<TNvSignatureAlgorithmIdentifier> FSignatureAlgorithm;
  int8_t FCRLReason = -1;
  int8_t FIsSelfSigned = -1;
  bool FRestoringKey = false;
};

}  // namespace qn
