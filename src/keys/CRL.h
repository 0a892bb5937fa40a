// X.509 certificate revocation lists (RFC 5280 section 5) as storage items: the DER bytes with
// the header decoded at once and the revoked entries on first use; whether a list is the one
// for a certificate's distribution point; its signer's checks.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "asn1/Asn1Compiler.h"
#include "asn1/X509Extensions.h"
#include "asn1/X509Names.h"
#include "keys/CertificateChain.h"
#include "keys/Storage.h"

namespace qn {

class TNvCertificate;

struct TNvRevokedCertificate {
  String SerialNumber;           // upper-case hexadecimal digits, as TNvCertificate::SerialNumber
  TDateTime RevocationDate = 0;  // UTC
  std::optional<TNvCRLReason> Reason;
  // CertificateIssuer: the entry's certificate-issuer extension (indirect lists), if any.
  std::optional<TNvGeneralNames> CertificateIssuer;
};

// TNvCRL: a revocation list; an item of a storage's CRL list (kind "crl") or detached. A
// listed, named list that is not ready loads itself through its list on first use.
class TNvCRL : public TNvStorageItem {
 public:
  explicit TNvCRL(TNvStorageList *AStorageList = nullptr) : TNvStorageItem(AStorageList) {}
  ~TNvCRL() override;

  std::unique_ptr<TNvStorageItem> NewInstance() const override { return std::make_unique<TNvCRL>(); }
  String KindName() const override { return u"CRL"; }
  bool IsSameKindAs(const TNvStorageItem &Other) const override {
    return dynamic_cast<const TNvCRL *>(&Other) != nullptr;
  }
  // Equals: another revocation list with the same DER bytes (both are loaded first).
  bool Equals(const TNvStorageItem &Item) const override;
  const String &CRLName() const { return ItemName(); }

  // SetRawData: one DER CertificateList; empty or malformed bytes raise
  // ENvError(seWrongCRLContext) and leave the list not ready. Nothing is written back.
  void SetRawData(const TBytes &RawData);
  // ImportFrom: the first PEM block X509 CRL, else CRL, else the bytes as DER; a named,
  // listed list is then written back to its storage.
  void ImportFrom(std::span<const uint8_t> Data);
  // ExportTo: DER, or PEM in lines of 64 characters; an empty list raises
  // ENvError(seCRLNotReady).
  TBytes ExportTo(bool Pem) const;
  const TBytes &RawData() const noexcept { return FRawData; }

  // The fields (each raises ENvError(seCRLNotReady) on an empty list). ThisUpdate and
  // NextUpdate are UTC; a list without nextUpdate gives 0, so it is always out of date.
  const TNvDistinguishedName &IssuerName() const;
  const TNvSignatureAlgorithmIdentifier &SignatureAlgorithm() const;
  TDateTime ThisUpdate() const;
  TDateTime NextUpdate() const;
  Integer Version() const;
  const TNvExtensions &Extensions() const;
  // RevokedCertificates: decoded on first use; malformed entry extensions raise
  // ENvError(seWrongDataFormat).
  const std::vector<TNvRevokedCertificate> &RevokedCertificates() const;
  // IsOutOfDate: Now (UTC) is after nextUpdate.
  bool IsOutOfDate(TDateTime Now) const { return Now > NextUpdate(); }
  // IsNotYetValid: thisUpdate lies after Now (UTC): the list speaks for a time still to come.
  bool IsNotYetValid(TDateTime Now) const { return ThisUpdate() > Now; }

  // FindCertificate: the entry for Cert's serial number (and, after a certificate-issuer
  // entry extension, its issuer); Reason is the entry's reason code, crUnspecified without
  // one.
  bool FindCertificate(TNvCertificate &Cert, TNvCRLReason &Reason) const;
  // CheckCompliance: whether this is the list for Cert's distribution point Point: the
  // issuer matches (or the point's CRL issuer for an indirect list), the issuing
  // distribution point's scope covers the certificate, and its names meet the point's.
  bool CheckCompliance(TNvCertificate &Cert, const TNvDistributionPoint &Point,
                       const TNvCertCRLDistributionPointsExtension &Points) const;
  // CheckCompliance(Delta): whether Delta is a delta list of this base list.
  bool CheckCompliance(const TNvCRL &Delta) const;
  // VerifyCRLChain: adds csIssuerNotEqualSubject, csInvalidKeyUsage (no cRLSign) and
  // csInvalidSignature about Parent as the list's signer.
  void VerifyCRLChain(TNvCertificate &Parent, TNvCertificateStatusSet &StatusSet) const;
  // IsSignedBy: Parent's key verifies the list's signature; a check that raises is false.
  bool IsSignedBy(TNvCertificate &Parent) const;

 protected:
  void InternalAssign(const TNvStorageItem &Source) override;
  void FreeData() override;

 private:
  // CheckLoaded: loads a listed, named list that is not ready; ENvError(seCRLNotReady) when
  // there is still no list to read.
  void CheckLoaded() const;
  void ClearDecoded();
  const TNvLexemInfo *Element(AnsiStringView Name) const;

  TBytes FRawData;
  std::unique_ptr<TNvASN1Compiler> FCompiler;
  TNvDistinguishedName FIssuer;
  TNvSignatureAlgorithmIdentifier FSignatureAlgorithm;
  TNvExtensions FExtensions;
  mutable std::mutex FLock;
  mutable std::unique_ptr<std::vector<TNvRevokedCertificate>> FRevoked;
};

}  // namespace qn
