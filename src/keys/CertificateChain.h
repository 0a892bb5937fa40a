// How far a certificate chain can be trusted: each certificate against its issuer, the
// revocation lists of its distribution points, and the checks that need the whole path
// (path length and name constraints, RFC 5280 sections 4.2.1.9 and 4.2.1.10). Bad
// certificates never raise: the findings are members of a status set.
#pragma once

#include <functional>
#include <vector>

#include "asn1/X509Extensions.h"
#include "base/EnumSet.h"

namespace qn {

class TNvCertificate;
class TNvCRL;

// TNvCertificateStatus: member n is bit n of the status set; the empty set is the valid
// result.
enum class TNvCertificateStatus : uint8_t {
  csValid,
  csOtherError,
  csExpired,
  csInsecureSignature,
  csForbiddenSignature,
  csInvalidPolicies,
  csUnknownCriticalExtension,
  csCRLNotFound,
  csCRLIsNotValid,
  csCertificateIsRevoked,
  csInvalidBasicConstraints,
  csInvalidKeyUsage,
  csIssuerNotEqualSubject,
  csInvalidSubjectName,
  csUntrustedRoot,
  csInvalidSignature,
  // the end-entity certificate's own key usage or extended key usage does not cover the use
  // made of it (the issuers' key usage is csInvalidKeyUsage)
  csInvalidEndEntityUsage,
};
using TNvCertificateStatusSet = TEnumSet<TNvCertificateStatus>;

// TNvObtainCRLEvent: gives the revocation list of one distribution point of Sender in CRL
// (left nil when none is known). Update asks for a newer list than the one passed in CRL,
// which is out of date. The provider keeps owning the lists it gives.
using TNvObtainCRLEvent = std::function<void(TNvCertificate &Sender, const TNvGeneralNames &DistributionPointName,
                                             bool Update, TNvCRL *&CRL)>;

// NowUtc: the current time as a UTC date-time.
TDateTime NowUtc();

class TNvCertificateChain {
 public:
  // VerifyCertificateChain: checks Cert against Parent (nil for the last certificate of a
  // chain) and adds statuses: validity, issuer name, basic constraints, key usage, policies
  // and signature against the parent; the signature hash; revocation when OnObtainCRL is
  // set; unknown critical extensions. A last certificate that is self-signed removes
  // csUntrustedRoot and gets no further check. Never clears another status.
  static void VerifyCertificateChain(TNvCertificate &Cert, const TNvObtainCRLEvent &OnObtainCRL, TNvCertificate *Parent,
                                     TNvCertificateStatusSet &StatusSet);
  // VerifyCRLRevocation: the revocation check alone; an empty OnObtainCRL raises
  // ENvError(seInvalidInputArgs). Parent may be nil (the lists' signer is then not checked).
  // Errors raised by OnObtainCRL are swallowed: the point counts as one without a list.
  static void VerifyCRLRevocation(TNvCertificate &Cert, const TNvObtainCRLEvent &OnObtainCRL, TNvCertificate *Parent,
                                  TNvCertificateStatusSet &StatusSet);
  // VerifyChain: the list runs from the end-entity certificate to the root. StatusSet is
  // overwritten: it starts as [csUntrustedRoot], then gathers every certificate's findings
  // and those of the path checks.
  static void VerifyChain(const TNvObtainCRLEvent &OnObtainCRL, const std::vector<TNvCertificate *> &CertificateList,
                          TNvCertificateStatusSet &StatusSet);
  // PoliciesMatch: false when either extension is missing; true when the parent allows any
  // policy (2.5.29.32.0) or lists every policy of the child.
  static bool PoliciesMatch(const TNvCertPoliciesExtension *Child, const TNvCertPoliciesExtension *Parent);
  // NameConstraintsAllow: whether Cert's names (subject and subjectAltName entries) lie
  // inside the permitted and outside the excluded subtrees of Constraints (RFC 5280
  // 4.2.1.10). Names of a form the constraints do not restrict pass; a form this check
  // cannot compare (other than DNS, IP, e-mail, URI host and directory names) fails when
  // the constraints restrict it.
  static bool NameConstraintsAllow(TNvCertificate &Cert, const TNvCertNameConstraintsExtension &Constraints);
};

}  // namespace qn
