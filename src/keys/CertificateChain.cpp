/*
 * Judges a list of certificates, leaf first and root last, and gathers what it finds as members of
 * a status set. VerifyChain seeds the set with csUntrustedRoot, runs VerifyCertificateChain on
 * each certificate with the next one as its parent, then applies each issuer's path length and
 * name constraints to the certificates below it. The revocation check asks the caller's provider
 * for lists and keeps its verdict in the certificate's CRLReason, which NoteFound writes and later
 * steps read, so delta lists must be searched before their base list. Findings only accumulate,
 * except that a self-signed last certificate takes csUntrustedRoot out again.
 */
#include "keys/CertificateChain.h"

#include <chrono>

#include "keys/CRL.h"
#include "keys/Certificate.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

using S = TNvCertificateStatus;

// Compared as text with policy identifiers, so it has to stay in dotted form.
constexpr const char *kAnyPolicy = "2.5.29.32.0";

// Extensions whose meaning the checks take into account; any other one marked critical
// makes the certificate unusable (RFC 5280 4.2).
bool KnownCritical(const TNvCertificateExtension &E) {
  // The casts test the decoded class, not the OID. The distribution points cast also accepts the
  // freshest-CRL class, hence the second test in the last pair: a critical freshest-CRL extension
  // counts as unknown.
  return dynamic_cast<const TNvCertBasicConstraintsExtension *>(&E) != nullptr ||
         dynamic_cast<const TNvCertKeyUsageExtension *>(&E) != nullptr ||
         dynamic_cast<const TNvCertExtendedKeyUsageExtension *>(&E) != nullptr ||
         dynamic_cast<const TNvCertSubjectAltNameExtension *>(&E) != nullptr ||
         dynamic_cast<const TNvCertPoliciesExtension *>(&E) != nullptr ||
         dynamic_cast<const TNvCertNameConstraintsExtension *>(&E) != nullptr ||
         (dynamic_cast<const TNvCertCRLDistributionPointsExtension *>(&E) != nullptr &&
          dynamic_cast<const TNvCertFreshestCRLExtension *>(&E) == nullptr);
}

// CheckSignatureHash: the hash the issuer signed this certificate with, whatever the key
// types: SHA-1 is insecure, MD2/MD4/MD5 or none forbidden.
void CheckSignatureHash(TNvCertificate &Cert, TNvCertificateStatusSet &StatusSet) {
  const TNvSignatureAlgorithmIdentifier &Alg = Cert.SignatureAlgorithm();
  // Has to come before the switch, where an identifier that carries haNone would be reported as
  // forbidden.
  if (Alg.PublicKeyAlgorithm == TNvAsymmetricAlgorithm::aaEd25519) {
    return;  // the hash is part of the signature scheme
  }
  // With PSS the digest is named in the algorithm's parameters, so it is taken from there and not
  // from HashAlgorithm.
  const TNvHashAlgorithm Hash =
      Alg.PaddingMode == TNvPaddingMode::pmPSS ? Alg.PSSParams.HashAlgorithm : Alg.HashAlgorithm;
  // There is no default label: a hash value not listed here would add no status, so a new enum
  // member needs its own case.
  switch (Hash) {
    case TNvHashAlgorithm::haNone:
    case TNvHashAlgorithm::haMD5:
    case TNvHashAlgorithm::haMD4:
    case TNvHashAlgorithm::haMD2:
      StatusSet.Include(S::csForbiddenSignature);
      break;
    case TNvHashAlgorithm::haSHA1:
      StatusSet.Include(S::csInsecureSignature);
      break;
    case TNvHashAlgorithm::haSHA224:
    case TNvHashAlgorithm::haSHA256:
    case TNvHashAlgorithm::haSHA384:
    case TNvHashAlgorithm::haSHA512:
      break;
  }
}

TDateTime ElementTime(TNvCertificate &Cert, AnsiStringView Name) {
  // Reads the raw element as UTC because NotBefore and NotAfter of the certificate give local
  // times, which must not be compared with NowUtc.
  const TNvLexemInfo *L = Cert.Element(Name);
  if (L == nullptr) {
    throw ENvError(TNvErrorCode::seWrongCertContext);
  }
  return L->AsUtcDateTime();
}

bool IsRevokedReason(int8_t Reason) {
  // -1 means no entry was found, and crRemoveFromCRL means a delta list has lifted an earlier
  // entry. Any other reason counts as revoked, crUnspecified included.
  return Reason != -1 && Reason != static_cast<int8_t>(TNvCRLReason::crRemoveFromCRL);
}

// Unusable: a list that cannot vouch for now: out of date, or not valid yet (a list dated in
// the future, as OpenSSL's "CRL is not yet valid").
bool Unusable(const TNvCRL &CRL, TDateTime Now) { return CRL.IsOutOfDate(Now) || CRL.IsNotYetValid(Now); }

// ObtainCRL: the provider's list, nil when it has none or raises.
TNvCRL *ObtainCRL(const TNvObtainCRLEvent &OnObtainCRL, TNvCertificate &Cert, const TNvGeneralNames &Names, bool Update,
                  TNvCRL *CRL, bool &Raised) {
  Raised = false;
  try {
    // CRL goes in as the list already held (nil on the first request) and the provider may replace
    // it. A provider that leaves it alone hands the same stale list back, so callers test it again
    // after an update.
    OnObtainCRL(Cert, Names, Update, CRL);
    return CRL;
  } catch (...) {
    Raised = true;
    return nullptr;
  }
}

void NoteFound(TNvCertificate &Cert, const TNvCRL &CRL) {
  TNvCRLReason Reason = TNvCRLReason::crUnspecified;
  // A crRemoveFromCRL noted earlier is final for this distribution point. Example: the delta list
  // says crRemoveFromCRL and the older base list still holds the entry; the base entry is then
  // ignored and the certificate is not reported as revoked.
  if (CRL.FindCertificate(Cert, Reason) && Cert.CRLReason() != static_cast<int8_t>(TNvCRLReason::crRemoveFromCRL)) {
    Cert.SetCRLReason(static_cast<int8_t>(Reason));
  }
}

void VerifyDeltaCRL(TNvCertificate &Cert, const TNvObtainCRLEvent &OnObtainCRL, const TNvGeneralNames &Names,
                    const TNvCRL &Base, TNvCertificate *Parent, TNvCertificateStatusSet &StatusSet) {
  bool Raised = false;
  TNvCRL *Delta = ObtainCRL(OnObtainCRL, Cert, Names, false, nullptr, Raised);
  // Having no delta list at the first request is no finding: the base list then stands alone. Only
  // a stale delta that cannot be renewed gives csCRLNotFound below.
  if (Delta == nullptr) {
    return;
  }
  const TDateTime Now = NowUtc();
  if (Unusable(*Delta, Now)) {
    Delta = ObtainCRL(OnObtainCRL, Cert, Names, true, Delta, Raised);
    if (Delta == nullptr) {
      StatusSet.Include(S::csCRLNotFound);
      return;
    }
    if (Unusable(*Delta, Now)) {
      // No return here: a delta that is still unusable is marked, yet its entries are searched all
      // the same.
      StatusSet.Include(S::csCRLIsNotValid);
    }
  }
  if (!Base.CheckCompliance(*Delta)) {
    StatusSet.Include(S::csCRLIsNotValid);
  }
  if (Parent != nullptr) {
    Delta->VerifyCRLChain(*Parent, StatusSet);
  }
  NoteFound(Cert, *Delta);
}

// Looks at the names only and checks no signature, unlike IsSelfSigned.
bool IsSelfIssued(TNvCertificate &Cert) { return Cert.IssuerName().Equals(Cert.SubjectName()); }

String LowerAscii(StringView S) {
  String Out(S);
  for (char16_t &C : Out) {
    // Folds A to Z alone, so the result does not depend on the locale and other characters must
    // match exactly.
    if (C >= u'A' && C <= u'Z') {
      C = static_cast<char16_t>(C - u'A' + u'a');
    }
  }
  return Out;
}

// DnsWithin: Name lies in the subtree Base (RFC 5280 4.2.1.10): Base itself or a name
// formed by adding labels to its left; a Base starting with "." holds subdomains only.
bool DnsWithin(StringView NameIn, StringView BaseIn) {
  String Name = LowerAscii(NameIn);
  String Base = LowerAscii(BaseIn);
  // "example.com." with the closing root dot is the same host as "example.com", so one such dot is
  // dropped from both sides.
  if (!Name.empty() && Name.back() == u'.') {
    Name.pop_back();
  }
  if (!Base.empty() && Base.back() == u'.') {
    Base.pop_back();
  }
  // An empty constraint holds every name.
  if (Base.empty()) {
    return true;
  }
  if (Base.front() == u'.') {
    // ".example.com" holds "a.example.com" but not "example.com", which is shorter than the
    // constraint.
    return Name.size() > Base.size() && Name.compare(Name.size() - Base.size(), Base.size(), Base) == 0;
  }
  if (Name == Base) {
    return true;
  }
  // The character before the matching tail must be a dot, so that only whole labels count.
  // "badexample.com" ends with "example.com", but the character at 14 - 11 - 1 = 2 is "d", so it
  // lies outside.
  return Name.size() > Base.size() + 1 && Name.compare(Name.size() - Base.size(), Base.size(), Base) == 0 &&
         Name[Name.size() - Base.size() - 1] == u'.';
}

// DnsMayReach: a wildcard name "*.x" may stand for names inside Base (for excluded subtrees).
bool DnsMayReach(StringView Name, StringView Base) {
  // The length test keeps a bare "*." out: its empty remainder would act as a constraint that
  // holds everything.
  if (Name.size() > 2 && Name.substr(0, 2) == u"*.") {
    // Example: "*.example.com" against the excluded "secret.example.com". The plain comparison
    // finds no match, but the excluded name lies within "example.com", so the wildcard could stand
    // for it.
    return DnsWithin(Base, Name.substr(2)) || DnsWithin(Name.substr(2), Base);
  }
  return false;
}

bool IpWithin(const TBytes &Addr, const TBytes &Base) {
  // The constraint is an address followed by a mask of equal length, 8 bytes for IPv4 and 32 for
  // IPv6. The size test therefore also keeps the two families apart.
  if (Base.size() != Addr.size() * 2) {
    return false;
  }
  for (size_t I = 0; I < Addr.size(); ++I) {
    const uint8_t Mask = Base[Addr.size() + I];
    if ((Addr[I] & Mask) != (Base[I] & Mask)) {
      return false;
    }
  }
  return true;
}

// MailWithin: a mailbox against a constraint that is a mailbox, a host or a domain (".x").
bool MailWithin(StringView Mail, StringView Base) {
  if (Base.find(u'@') != StringView::npos) {
    return AnsiSameText(Mail, Base);
  }
  // The last "@" is the separator, since a quoted local part may contain one itself.
  const size_t At = Mail.rfind(u'@');
  const StringView Host = At == StringView::npos ? Mail : Mail.substr(At + 1);
  if (!Base.empty() && Base.front() == u'.') {
    return DnsWithin(Host, Base);
  }
  return AnsiSameText(Host, Base);
}

// UriHost: the host part of a URI ("scheme://[user@]host[:port]/..."), empty without one.
String UriHost(StringView Uri) {
  const size_t Sep = Uri.find(u"://");
  if (Sep == StringView::npos) {
    return String();
  }
  StringView Rest = Uri.substr(Sep + 3);
  Rest = Rest.substr(0, std::min(Rest.find(u'/'), Rest.size()));
  if (const size_t At = Rest.rfind(u'@'); At != StringView::npos) {
    Rest = Rest.substr(At + 1);
  }
  // A bracketed IPv6 address contains colons, so it must be cut at "]" before the port rule
  // applies: "[::1]:80" gives "::1".
  if (!Rest.empty() && Rest.front() == u'[') {
    return String(Rest.substr(1, std::min(Rest.find(u']'), Rest.size()) - 1));
  }
  return String(Rest.substr(0, std::min(Rest.find(u':'), Rest.size())));
}

bool UriWithin(StringView Uri, StringView Base) {
  const String Host = UriHost(Uri);
  if (!Base.empty() && Base.front() == u'.') {
    return DnsWithin(Host, Base);
  }
  // Without a leading dot the host must be equal. Subdomains do not count here, unlike in
  // DnsWithin.
  return AnsiSameText(Host, Base);
}

// DirWithin: the relative names of Base begin Name (same attribute types and values).
bool DirWithin(const TNvDistinguishedName &Name, const TNvDistinguishedName &Base) {
  if (Base.RDNCount() > Name.RDNCount()) {
    return false;
  }
  for (size_t I = 0; I < Base.Count(); ++I) {
    const TNvNameAttribute &B = Base.Attribute(I);
    bool Found = false;
    for (size_t J = 0; J < Name.Count() && !Found; ++J) {
      const TNvNameAttribute &N = Name.Attribute(J);
      // Attributes are matched by the number of their relative name, so the order of relative
      // names matters while the order of attributes inside one does not. An empty Base holds every
      // name.
      Found = N.RDN == B.RDN && N.OID == B.OID && AnsiSameText(N.Value, B.Value);
    }
    if (!Found) {
      return false;
    }
  }
  return true;
}

// TNamedValue: one name of a certificate in the form the subtrees are compared with.
struct TNamedValue {
  // The pointers are borrowed from the certificate's and its extensions' decoded names, so an
  // entry must not outlive them. The subject's entry has only Directory; a subjectAltName entry
  // has General, plus Directory when it is a directory name.
  TNvGeneralNameKind Kind;
  const TNvGeneralName *General = nullptr;
  const TNvDistinguishedName *Directory = nullptr;
};

bool Within(const TNamedValue &N, const TNvGeneralName &Base, bool ForExclusion) {
  // The caller must already have matched N.Kind with Base.Kind: each case dereferences the pointer
  // that belongs to its kind, and the other one may be nil.
  switch (Base.Kind) {
    case TNvGeneralNameKind::DNSName:
      return DnsWithin(N.General->Value, Base.Value) || (ForExclusion && DnsMayReach(N.General->Value, Base.Value));
    case TNvGeneralNameKind::IPAddress:
      return IpWithin(N.General->Raw, Base.Raw);
    case TNvGeneralNameKind::RFC822Name:
      return MailWithin(N.General->Value, Base.Value);
    case TNvGeneralNameKind::URI:
      return UriWithin(N.General->Value, Base.Value);
    case TNvGeneralNameKind::DirectoryName:
      return DirWithin(*N.Directory, Base.DirectoryName);
    default:
      // a form not compared here: inside every permitted subtree is unknowable, so treat it
      // as outside the permitted ones and inside the excluded ones
      return ForExclusion;
  }
}

}  // namespace

TDateTime NowUtc() {
  using namespace std::chrono;
  const double Seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  // Date-times count days from 30 December 1899, where 1 January 1970 is day 25569. For example,
  // 43200 seconds after the epoch gives 25569.5, noon of that day.
  return Seconds / 86400.0 + 25569.0;
}

bool TNvCertificateChain::PoliciesMatch(const TNvCertPoliciesExtension *Child, const TNvCertPoliciesExtension *Parent) {
  if (Child == nullptr || Parent == nullptr) {
    return false;
  }
  for (const TNvCertPolicy &P : Parent->Policies) {
    if (P.Identifier == kAnyPolicy) {
      return true;
    }
  }
  // The child's own any-policy entry gets no special treatment: it is looked up like the others
  // and fails here, because a parent listing it has already returned true. A child without entries
  // passes.
  for (const TNvCertPolicy &C : Child->Policies) {
    bool Found = false;
    for (const TNvCertPolicy &P : Parent->Policies) {
      Found = Found || P.Identifier == C.Identifier;
    }
    if (!Found) {
      return false;
    }
  }
  return true;
}

void TNvCertificateChain::VerifyCertificateChain(TNvCertificate &Cert, const TNvObtainCRLEvent &OnObtainCRL,
                                                 TNvCertificate *Parent, TNvCertificateStatusSet &StatusSet) {
  const TDateTime Now = NowUtc();
  // Both ends of the validity period are inclusive. csExpired also stands for a certificate that
  // is not valid yet.
  if (Now < ElementTime(Cert, "NotBefore") || Now > ElementTime(Cert, "NotAfter")) {
    StatusSet.Include(S::csExpired);
  }
  if (Parent == nullptr) {
    // A last certificate that is not self-signed keeps csUntrustedRoot in the set and goes on to
    // the checks below.
    if (Cert.IsSelfSigned()) {
      StatusSet.Exclude(S::csUntrustedRoot);
      return;
    }
  } else {
    if (!Cert.IssuerName().Equals(Parent->SubjectName())) {
      StatusSet.Include(S::csIssuerNotEqualSubject);
    }
    // Pending holds the child's critical policies until the parent's policies extension is met.
    // Policies that are not critical are never compared.
    const TNvCertPoliciesExtension *Pending = nullptr;
    if (const auto *P = Cert.Extensions().FindExtensionByClass<TNvCertPoliciesExtension>();
        P != nullptr && P->Critical) {
      Pending = P;
    }
    bool SeenBasicConstraints = false;
    const TNvExtensions &ParentExt = Parent->Extensions();
    for (size_t I = 0; I < ParentExt.Count(); ++I) {
      const TNvCertificateExtension &E = ParentExt.GetExtension(I);
      if (const auto *Bc = dynamic_cast<const TNvCertBasicConstraintsExtension *>(&E)) {
        SeenBasicConstraints = true;
        if (!Bc->CertificateAuthority) {
          StatusSet.Include(S::csInvalidBasicConstraints);
        }
      } else if (const auto *Ku = dynamic_cast<const TNvCertKeyUsageExtension *>(&E)) {
        if (!Ku->KeyUsage.Contains(TNvKeyUsageFlag::kfKeyCertSign)) {
          StatusSet.Include(S::csInvalidKeyUsage);
        }
      } else if (const auto *Pol = dynamic_cast<const TNvCertPoliciesExtension *>(&E)) {
        if (Pending != nullptr && !PoliciesMatch(Pending, Pol)) {
          StatusSet.Include(S::csInvalidPolicies);
        }
        // Cleared on a mismatch too, so the test after the loop deals only with a parent that has
        // no policies extension.
        Pending = nullptr;
      }
    }
    // A parent without basic constraints is treated like one that is not an authority, whereas a
    // missing key usage extension adds no status.
    if (!SeenBasicConstraints) {
      StatusSet.Include(S::csInvalidBasicConstraints);
    }
    // A self-signed or self-issued parent may leave policies out; any other parent must state them
    // when the child's are critical.
    if (Pending != nullptr && !Parent->IsSelfSigned() && !IsSelfIssued(*Parent)) {
      StatusSet.Include(S::csInvalidPolicies);
    }
    bool Signed = false;
    // An Exception raised while verifying counts as a failed signature, so the remaining checks
    // still run.
    try {
      Signed = Cert.IsSignedBy(*Parent);
    } catch (const Exception &) {
      Signed = false;
    }
    if (!Signed) {
      StatusSet.Include(S::csInvalidSignature);
    }
  }
  CheckSignatureHash(Cert, StatusSet);
  if (OnObtainCRL) {
    VerifyCRLRevocation(Cert, OnObtainCRL, Parent, StatusSet);
  }
  const TNvExtensions &Ext = Cert.Extensions();
  for (size_t I = 0; I < Ext.Count(); ++I) {
    const TNvCertificateExtension &E = Ext.GetExtension(I);
    if (E.Critical && !KnownCritical(E)) {
      StatusSet.Include(S::csUnknownCriticalExtension);
    }
  }
}

void TNvCertificateChain::VerifyCRLRevocation(TNvCertificate &Cert, const TNvObtainCRLEvent &OnObtainCRL,
                                              TNvCertificate *Parent, TNvCertificateStatusSet &StatusSet) {
  // Raised up front because ObtainCRL swallows exceptions: calling an empty function there would
  // look like a point without a list.
  if (!OnObtainCRL) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  const TNvExtensions &Ext = Cert.Extensions();
  const TNvCertCRLDistributionPointsExtension *Points = nullptr;
  for (size_t I = 0; I < Ext.Count() && Points == nullptr; ++I) {
    const TNvCertificateExtension &E = Ext.GetExtension(I);
    // Freshest-CRL extensions pass the cast below as well, so they are skipped first; they name
    // delta lists, not base lists.
    if (dynamic_cast<const TNvCertFreshestCRLExtension *>(&E) == nullptr) {
      Points = dynamic_cast<const TNvCertCRLDistributionPointsExtension *>(&E);
    }
  }
  if (Points == nullptr) {
    return;
  }
  const auto *Freshest = Ext.FindExtensionByClass<TNvCertFreshestCRLExtension>();
  Cert.SetCRLReason(-1);
  bool Obtained = false;
  const TDateTime Now = NowUtc();
  for (size_t I = 0; I < Points->Points.size(); ++I) {
    const TNvDistributionPoint &Point = Points->Points[I];
    // Reset for each point. A crRemoveFromCRL left from the previous point would otherwise make
    // NoteFound ignore entries of this one.
    Cert.SetCRLReason(-1);
    if (Point.DistributionPointName.Count() == 0) {
      continue;
    }
    bool Raised = false;
    TNvCRL *CRL = ObtainCRL(OnObtainCRL, Cert, Point.DistributionPointName, false, nullptr, Raised);
    if (CRL == nullptr) {
      continue;
    }
    if (Unusable(*CRL, Now)) {
      CRL = ObtainCRL(OnObtainCRL, Cert, Point.DistributionPointName, true, CRL, Raised);
      if (CRL == nullptr) {
        continue;
      }
    }
    // Set even when the list proves unusable: the finding is then csCRLIsNotValid and not
    // csCRLNotFound.
    Obtained = true;
    // an out-of-date list cannot vouch that the certificate was not revoked since
    if (Unusable(*CRL, Now) || !CRL->CheckCompliance(Cert, Point, *Points)) {
      // The search goes on, so an entry in a stale list still reports the certificate as revoked.
      StatusSet.Include(S::csCRLIsNotValid);
    }
    bool SkipRest = false;
    // The certificate's freshest points are paired with its distribution points by index.
    if (Freshest != nullptr && Freshest->Points.size() > I) {
      const TNvGeneralNames &Names = Freshest->Points[I].DistributionPointName;
      if (Names.Count() == 0) {
        StatusSet.Include(S::csCRLIsNotValid);
        SkipRest = true;
      } else {
        VerifyDeltaCRL(Cert, OnObtainCRL, Names, *CRL, Parent, StatusSet);
      }
    }
    if (SkipRest) {
      continue;
    }
    // The base list can name delta lists of its own; they too are searched before the base list.
    if (const auto *ListFreshest = CRL->Extensions().FindExtensionByClass<TNvCertFreshestCRLExtension>()) {
      for (const TNvDistributionPoint &P : ListFreshest->Points) {
        if (P.DistributionPointName.Count() == 0) {
          StatusSet.Include(S::csCRLIsNotValid);
        } else {
          VerifyDeltaCRL(Cert, OnObtainCRL, P.DistributionPointName, *CRL, Parent, StatusSet);
        }
      }
    }
    if (Parent != nullptr) {
      CRL->VerifyCRLChain(*Parent, StatusSet);
    }
    // The base list comes last. Its entry replaces a reason noted from a delta list, except
    // crRemoveFromCRL.
    NoteFound(Cert, *CRL);
    if (IsRevokedReason(Cert.CRLReason())) {
      StatusSet.Include(S::csCertificateIsRevoked);
      return;
    }
  }
  if (!Obtained && !Points->Points.empty()) {
    StatusSet.Include(S::csCRLNotFound);
  }
}

bool TNvCertificateChain::NameConstraintsAllow(TNvCertificate &Cert,
                                               const TNvCertNameConstraintsExtension &Constraints) {
  std::vector<TNamedValue> Names;
  // The subject is checked as a directory name beside the alternative names, so each of them has
  // to pass.
  Names.push_back({TNvGeneralNameKind::DirectoryName, nullptr, &Cert.SubjectName()});
  if (const auto *San = Cert.Extensions().FindExtensionByClass<TNvCertSubjectAltNameExtension>()) {
    for (size_t I = 0; I < San->Names.Count(); ++I) {
      const TNvGeneralName &G = San->Names.GetGeneralName(I);
      Names.push_back({G.Kind, &G, G.Kind == TNvGeneralNameKind::DirectoryName ? &G.DirectoryName : nullptr});
    }
  }
  for (const TNamedValue &N : Names) {
    if (N.Kind == TNvGeneralNameKind::DirectoryName && N.Directory->Count() == 0) {
      continue;  // an empty subject is restricted by nothing
    }
    bool Restricted = false;
    bool Permitted = false;
    for (const TNvGeneralSubtree &T : Constraints.Permitted) {
      // Only subtrees of the name's own kind restrict it, and one matching permitted subtree is
      // enough.
      if (T.Base.Kind == N.Kind) {
        Restricted = true;
        Permitted = Permitted || Within(N, T.Base, false);
      }
    }
    if (Restricted && !Permitted) {
      return false;
    }
    // Exclusion is tested after permission and wins: with "example.com" permitted and
    // "secret.example.com" excluded, "a.secret.example.com" is refused.
    for (const TNvGeneralSubtree &T : Constraints.Excluded) {
      if (T.Base.Kind == N.Kind && Within(N, T.Base, true)) {
        return false;
      }
    }
  }
  return true;
}

void TNvCertificateChain::VerifyChain(const TNvObtainCRLEvent &OnObtainCRL,
                                      const std::vector<TNvCertificate *> &CertificateList,
                                      TNvCertificateStatusSet &StatusSet) {
  StatusSet = TNvCertificateStatusSet{S::csUntrustedRoot};
  const size_t Count = CertificateList.size();
  // An empty list leaves csUntrustedRoot as the only finding.
  if (Count == 0) {
    return;
  }
  for (size_t I = 0; I + 1 < Count; ++I) {
    VerifyCertificateChain(*CertificateList[I], OnObtainCRL, CertificateList[I + 1], StatusSet);
  }
  // Only this call, with no parent, can remove csUntrustedRoot.
  VerifyCertificateChain(*CertificateList[Count - 1], OnObtainCRL, nullptr, StatusSet);

  // Path checks: each issuing certificate constrains every certificate below it.
  for (size_t K = 1; K < Count; ++K) {
    TNvCertificate &Ca = *CertificateList[K];
    const TNvExtensions &Ext = Ca.Extensions();
    if (const auto *Bc = Ext.FindExtensionByClass<TNvCertBasicConstraintsExtension>();
        Bc != nullptr && Bc->PathLenConstraint) {
      // intermediate certificates between the leaf and this one; self-issued ones do not
      // count (RFC 5280 6.1.4 (l))
      Int64 Intermediates = 0;
      // Starts at 1 because the leaf is not an intermediate. In the chain leaf, A, B, root, the
      // root (K = 3) counts A and B, so a limit of 1 is exceeded and a limit of 2 is kept.
      for (size_t J = 1; J < K; ++J) {
        if (!IsSelfIssued(*CertificateList[J])) {
          ++Intermediates;
        }
      }
      if (Intermediates > *Bc->PathLenConstraint) {
        StatusSet.Include(S::csInvalidBasicConstraints);
      }
    }
    if (const auto *Nc = Ext.FindExtensionByClass<TNvCertNameConstraintsExtension>()) {
      // Starts at 0, unlike the count above: the leaf is bound by the names even when it is
      // self-issued.
      for (size_t J = 0; J < K; ++J) {
        // self-issued intermediates are not bound by the names (RFC 5280 4.2.1.10)
        if (J > 0 && IsSelfIssued(*CertificateList[J])) {
          continue;
        }
        if (!NameConstraintsAllow(*CertificateList[J], *Nc)) {
          StatusSet.Include(S::csInvalidSubjectName);
        }
      }
    }
  }
}

}  // namespace qn
