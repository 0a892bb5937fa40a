// X.509 certificate and CRL extensions (RFC 5280 sections 4.2 and 5.2, 5.3), algorithm
// identifiers, and the readers that fill them from compiled lexemes.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "asn1/Asn1Compiler.h"
#include "asn1/X509Names.h"
#include "base/EnumSet.h"

namespace qn {

// TNvCertificateExtension: an extension whose value this library does not decode, and the
// base of those it does. Decode reads the contents of extnValue; false when malformed.
class TNvCertificateExtension {
 public:
  virtual ~TNvCertificateExtension() = default;
  AnsiString OID;
  bool Critical = false;
  TBytes Value;  // the contents of extnValue
  virtual bool Decode(std::span<const uint8_t> V) {
    (void)V;
    return true;
  }
};

// Basic constraints (2.5.29.19).
class TNvCertBasicConstraintsExtension : public TNvCertificateExtension {
 public:
  bool CertificateAuthority = false;
  std::optional<Int64> PathLenConstraint;
  bool Decode(std::span<const uint8_t> V) override;
};

enum class TNvKeyUsageFlag : uint8_t {
  kfDigitalSignature,
  kfNonRepudiation,
  kfKeyEncipherment,
  kfDataEncipherment,
  kfKeyAgreement,
  kfKeyCertSign,
  kfCRLSign,
  kfEncipherOnly,
  kfDecipherOnly,
};
using TNvKeyUsageFlags = TEnumSet<TNvKeyUsageFlag>;

// Key usage (2.5.29.15): bit n of the BIT STRING is flag n.
class TNvCertKeyUsageExtension : public TNvCertificateExtension {
 public:
  TNvKeyUsageFlags KeyUsage;
  bool Decode(std::span<const uint8_t> V) override;
};

// Extended key usage (2.5.29.37).
class TNvCertExtendedKeyUsageExtension : public TNvCertificateExtension {
 public:
  std::vector<AnsiString> FExtendedKeyUsages;
  bool Decode(std::span<const uint8_t> V) override;
};

// Subject (2.5.29.17) and issuer (2.5.29.18) alternative names, CRL entry certificate
// issuer (2.5.29.29).
class TNvGeneralNamesExtension : public TNvCertificateExtension {
 public:
  TNvGeneralNames Names;
  bool Decode(std::span<const uint8_t> V) override;
};
class TNvCertSubjectAltNameExtension : public TNvGeneralNamesExtension {};
class TNvCertIssuerAltNameExtension : public TNvGeneralNamesExtension {};
class TNvCRLCertificateIssuerExtension : public TNvGeneralNamesExtension {};

struct TNvCertPolicy {
  AnsiString Identifier;
  std::vector<String> CPSUris;  // CPS pointer qualifiers
};

// Certificate policies (2.5.29.32).
class TNvCertPoliciesExtension : public TNvCertificateExtension {
 public:
  std::vector<TNvCertPolicy> Policies;
  bool Decode(std::span<const uint8_t> V) override;
};

// Subject key identifier (2.5.29.14): KeyIdentifier as upper-case hexadecimal digits.
class TNvCertSubjectKeyIdExtension : public TNvCertificateExtension {
 public:
  String KeyIdentifier;
  bool Decode(std::span<const uint8_t> V) override;
};

// Authority key identifier (2.5.29.35): texts empty when absent.
class TNvCertAuthorityKeyIdExtension : public TNvCertificateExtension {
 public:
  String KeyIdentifier;
  String CertSerialNumber;
  TNvGeneralNames CertIssuers;
  bool Decode(std::span<const uint8_t> V) override;
};

// TNvCRLReason: the CRLReason values (RFC 5280 5.3.1); 7 is not used.
enum class TNvCRLReason : uint8_t {
  crUnspecified = 0,
  crKeyCompromise = 1,
  crCACompromise = 2,
  crAffiliationChanged = 3,
  crSuperseded = 4,
  crCessationOfOperation = 5,
  crCertificateHold = 6,
  crRemoveFromCRL = 8,
  crPrivilegeWithdrawn = 9,
  crAACompromise = 10,
};

// TNvReasonFlags: the ReasonFlags BIT STRING, bit n set for bit n (0 unused .. 8 aACompromise).
using TNvReasonFlags = uint16_t;

struct TNvDistributionPoint {
  TNvGeneralNames DistributionPointName;  // the full name
  std::optional<TNvDistinguishedName> NameRelativeToCRLIssuer;
  std::optional<TNvReasonFlags> Reasons;
  TNvGeneralNames CRLIssuer;
};

// CRL distribution points (2.5.29.31) and freshest CRL (2.5.29.46).
class TNvCertCRLDistributionPointsExtension : public TNvCertificateExtension {
 public:
  std::vector<TNvDistributionPoint> Points;
  bool Decode(std::span<const uint8_t> V) override;
};
class TNvCertFreshestCRLExtension : public TNvCertCRLDistributionPointsExtension {};

// Issuing distribution point (2.5.29.28).
class TNvCRLIssuingDistributionPointExtension : public TNvCertificateExtension {
 public:
  TNvGeneralNames DistributionPointName;
  std::optional<TNvDistinguishedName> NameRelativeToCRLIssuer;
  TNvReasonFlags OnlySomeReasons = 0;
  bool IndirectCRL = false;
  bool OnlyContainsUserCerts = false;
  bool OnlyContainsCACerts = false;
  bool OnlyContainsAttributeCerts = false;
  bool Decode(std::span<const uint8_t> V) override;
};

// CRL entry reason code (2.5.29.21).
class TNvCRLReasonCodeExtension : public TNvCertificateExtension {
 public:
  TNvCRLReason Reason = TNvCRLReason::crUnspecified;
  bool Decode(std::span<const uint8_t> V) override;
};

// CRL number (2.5.29.20) and delta CRL indicator (2.5.29.27): the number in hexadecimal.
class TNvCRLNumberExtension : public TNvCertificateExtension {
 public:
  String Number;
  bool Decode(std::span<const uint8_t> V) override;
};
class TNvCRLDeltaIndicatorExtension : public TNvCRLNumberExtension {};

struct TNvAccessDescription {
  AnsiString AccessMethod;  // 1.3.6.1.5.5.7.48.1 OCSP, 1.3.6.1.5.5.7.48.2 CA issuers
  TNvGeneralName AccessLocation;
};

// Authority information access (1.3.6.1.5.5.7.1.1).
class TNvCertAuthorityInfoAccessExtension : public TNvCertificateExtension {
 public:
  std::vector<TNvAccessDescription> Descriptions;
  bool Decode(std::span<const uint8_t> V) override;
};

struct TNvGeneralSubtree {
  TNvGeneralName Base;
  Int64 Minimum = 0;
  std::optional<Int64> Maximum;
};

// Name constraints (2.5.29.30).
class TNvCertNameConstraintsExtension : public TNvCertificateExtension {
 public:
  std::vector<TNvGeneralSubtree> Permitted;
  std::vector<TNvGeneralSubtree> Excluded;
  bool Decode(std::span<const uint8_t> V) override;
};

class TNvExtensions {
 public:
  size_t Count() const noexcept { return FItems.size(); }
  // GetExtension: ENvError seInvalidInputArg out of range.
  const TNvCertificateExtension &GetExtension(size_t Index) const;
  // FindExtensionByClass: the first extension of class T (or derived from it), nil when absent.
  template <class T>
  const T *FindExtensionByClass() const noexcept {
    for (const auto &E : FItems) {
      if (const T *P = dynamic_cast<const T *>(E.get())) {
        return P;
      }
    }
    return nullptr;
  }
  const TNvCertificateExtension *FindExtensionByOID(AnsiStringView OID) const noexcept;
  // Decode: the DER of an Extensions SEQUENCE (RFC 5280 4.1). Malformed data, an
  // extension value that does not decode, or one extension twice (4.2) raise ENvError
  // seWrongExtensionData; the list is left empty.
  void Decode(std::span<const uint8_t> Der);
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TNvCertificateExtension>> FItems;
};

// TNvHashAlgorithm: the hashes named by algorithm identifiers.
enum class TNvHashAlgorithm : uint8_t { haNone, haSHA1, haSHA224, haSHA256, haSHA384, haSHA512, haMD5, haMD4, haMD2 };
// OidToHashAlgorithm: the hash of a digest OID (NIST, RSADSI); ENvError
// seUnknownHashAlgorithm for another one.
TNvHashAlgorithm OidToHashAlgorithm(AnsiStringView OID);

enum class TNvPaddingMode : uint8_t { pmNone, pmPKCS1, pmPKCS2, pmPSS, pmOAEP };
enum class TNvAsymmetricAlgorithm : uint8_t { aaNone, aaDSA, aaRSA, aaEC, aaEd25519 };

// TNvPSSParams: RSASSA-PSS-params (RFC 4055 section 3.1) with their defaults.
struct TNvPSSParams {
  TNvHashAlgorithm HashAlgorithm = TNvHashAlgorithm::haSHA1;
  TNvHashAlgorithm MaskGenHashAlgorithm = TNvHashAlgorithm::haSHA1;
  Int64 SaltLength = 20;
  Int64 TrailerField = 1;
};

// TNvASN1AlgorithmIdentifier: an AlgorithmIdentifier; Parameters is the DER of the
// parameters, empty when absent.
class TNvASN1AlgorithmIdentifier {
 public:
  virtual ~TNvASN1AlgorithmIdentifier() = default;
  AnsiString Algorithm;
  TBytes Parameters;
  // Decode: one whole AlgorithmIdentifier; ENvError seWrongDataFormat when malformed.
  void Decode(std::span<const uint8_t> Der);
  TBytes Encode() const;

 protected:
  virtual void Interpret() {}
};

// TNvSignatureAlgorithmIdentifier: a signature algorithm with what it implies: the
// key algorithm, the hash, the padding and for RSASSA-PSS its parameters. An unknown
// algorithm leaves aaNone and haNone.
class TNvSignatureAlgorithmIdentifier : public TNvASN1AlgorithmIdentifier {
 public:
  TNvAsymmetricAlgorithm PublicKeyAlgorithm = TNvAsymmetricAlgorithm::aaNone;
  TNvHashAlgorithm HashAlgorithm = TNvHashAlgorithm::haNone;
  TNvPaddingMode PaddingMode = TNvPaddingMode::pmNone;
  TNvPSSParams PSSParams;

 protected:
  void Interpret() override;
};

// TNvASNUtils: fill value objects from compiled elements. Each raises ENvError
// seWrongDataFormat when the element is absent or malformed; extensions raise
// seWrongExtensionData, and an absent Extensions element gives an empty list.
struct TNvASNUtils {
  static void Parse(const TNvLexemInfo &Lexem, TNvDistinguishedName &Name);
  static void Parse(const TNvLexemInfo &Lexem, TNvASN1AlgorithmIdentifier &Algorithm);
  static void Parse(const TNvLexemInfo &Lexem, TNvExtensions &Extensions);
};

}  // namespace qn
