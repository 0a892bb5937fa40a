/*
 * Holds a certificate revocation list as its raw encoding plus decoded parts, and answers whether
 * a certificate is revoked, whether the list applies to it and who signed the list. SetRawData
 * does a partial parse for issuer, algorithm and extensions; the entries are parsed only when
 * RevokedCertificates is first called, and then cached. A non-null FCompiler marks the list as
 * loaded, and the accessors go through CheckLoaded, which tries to load a stored item on demand.
 * FLock guards replacing the data and building the cache.
 */
#include "keys/CRL.h"

#include "crypto/Base64.h"
#include "keys/Certificate.h"
#include "keys/Key.h"
#include "nvbase/NvConsts.h"
#include "nvbase/NvUtils.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

[[noreturn]] void WrongContext() { throw ENvError(TNvErrorCode::seWrongCRLContext); }

bool SameNameValue(const TNvGeneralName &A, const TNvGeneralName &B) {
  return (A.Value.empty() && B.Value.empty()) || AnsiSameText(A.Value, B.Value);
}

bool AnyNameMatches(const TNvGeneralNames &A, const TNvGeneralNames &B) {
  // One name in common is enough, and an empty list on either side matches nothing.
  for (size_t I = 0; I < A.Count(); ++I) {
    for (size_t J = 0; J < B.Count(); ++J) {
      if (SameNameValue(A.GetGeneralName(I), B.GetGeneralName(J))) {
        return true;
      }
    }
  }
  return false;
}

// FirstDirectoryName: the first directory-name entry of Names, nil without one.
const TNvDistinguishedName *FirstDirectoryName(const TNvGeneralNames &Names) {
  for (size_t I = 0; I < Names.Count(); ++I) {
    if (Names.GetGeneralName(I).Kind == TNvGeneralNameKind::DirectoryName) {
      // The pointer leads into Names and is good only as long as Names is.
      return &Names.GetGeneralName(I).DirectoryName;
    }
  }
  return nullptr;
}

}  // namespace

TNvCRL::~TNvCRL() = default;

// The caller must hold FLock. FRawData, FIssuer and FSignatureAlgorithm stay, but pointers from
// Element and the reference from RevokedCertificates are no longer valid afterwards.
void TNvCRL::ClearDecoded() {
  FCompiler.reset();
  FRevoked.reset();
  FExtensions.Clear();
}

// The raw bytes are kept. The next access goes through CheckLoaded, which can reload a named item
// of a storage list; for any other item it raises seCRLNotReady until SetRawData runs again.
void TNvCRL::FreeData() {
  std::lock_guard<std::mutex> G(FLock);
  ClearDecoded();
}

void TNvCRL::InternalAssign(const TNvStorageItem &Source) {
  const auto *From = dynamic_cast<const TNvCRL *>(&Source);
  if (From == nullptr) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seInvalidObjectClass),
                              {u"TNvCRL", NvClassName(typeid(Source))}, TNvErrorCode::seInvalidObjectClass);
  }
  // A ready source is parsed afresh from its bytes, so the two objects share no parse tree. From a
  // source that is not ready only the bytes are taken over, and this object has nothing decoded.
  if (From->Ready()) {
    SetRawData(From->FRawData);
  } else {
    // Locked in this branch only: SetRawData takes FLock itself, and a std::mutex must not be
    // locked twice by one thread.
    std::lock_guard<std::mutex> G(FLock);
    ClearDecoded();
    FRawData = From->FRawData;
  }
}

bool TNvCRL::Equals(const TNvStorageItem &Item) const {
  const auto *Other = dynamic_cast<const TNvCRL *>(&Item);
  if (Other == nullptr) {
    return false;
  }
  // Both sides must be loaded, so comparing with a list that cannot be loaded throws instead of
  // returning false. Equality means identical encodings, byte for byte.
  CheckLoaded();
  Other->CheckLoaded();
  return FRawData == Other->FRawData;
}

void TNvCRL::SetRawData(const TBytes &RawData) {
  std::lock_guard<std::mutex> G(FLock);
  // The ready flag is cleared first and set again only after the last step, and the parse tree
  // stays local until then. When a step throws, the object is left not ready with FCompiler null,
  // although FRawData already holds the new bytes.
  SetReadyFlag(false);
  ClearDecoded();
  FRawData = RawData;
  auto Compiler = std::make_unique<TNvASN1Compiler>();
  if (RawData.empty() || !Compiler->Parse(asn1_PARTIAL_CERTIFICATE_LIST_DESC(), RawData)) {
    WrongContext();
  }
  try {
    const TNvLexemInfo *Issuer = Compiler->GetValueByName("Issuer");
    const TNvLexemInfo *Alg = Compiler->GetValueByName("SignatureAlgorithm");
    if (Issuer == nullptr || Alg == nullptr) {
      WrongContext();
    }
    TNvASNUtils::Parse(*Issuer, FIssuer);
    TNvASNUtils::Parse(*Alg, FSignatureAlgorithm);
    if (const TNvLexemInfo *Ext = Compiler->GetValueByName("CrlExtensions"); Ext != nullptr && !Ext->IsNull()) {
      TNvASNUtils::Parse(*Ext, FExtensions);
    }
  } catch (const ENvError &) {
    // Parsing may have stopped halfway through the extensions, so the partial list is dropped. All
    // parse failures reach the caller as the one code seWrongCRLContext.
    FExtensions.Clear();
    WrongContext();
  }
  FCompiler = std::move(Compiler);
  SetReadyFlag(true);
}

void TNvCRL::ImportFrom(std::span<const uint8_t> Data) {
  const AnsiStringView Text(reinterpret_cast<const char *>(Data.data()), Data.size());
  // Either PEM label is accepted; when neither yields a body, the input is taken as plain DER.
  for (const char *Label : {"X509 CRL", "CRL"}) {
    const AnsiString Body = TNvStorageItem::ExtractPEMBody(Text, Label);
    if (!Body.empty()) {
      SetRawData(TBase64::Decode(reinterpret_cast<const uint8_t *>(Body.data()), Body.size()));
      // Storing comes after SetRawData, which throws on bad input, so a list that does not parse
      // is not saved.
      SaveToStorage();
      return;
    }
  }
  SetRawData(TBytes(Data.begin(), Data.end()));
  SaveToStorage();
}

TBytes TNvCRL::ExportTo(bool Pem) const {
  CheckLoaded();
  if (!Pem) {
    return FRawData;
  }
  const AnsiString Begin = "-----BEGIN X509 CRL-----\n";
  const AnsiString End = "-----END X509 CRL-----\n";
  TBytes Out(Begin.begin(), Begin.end());
  // The Base64 text is broken at 64 characters, and the surrounding label is the one ImportFrom
  // looks for first.
  TNvStorageItem::WriteWrappedLines(Out, TBase64::Encode(FRawData), 64, false);
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

void TNvCRL::CheckLoaded() const {
  if (FCompiler != nullptr) {
    return;
  }
  if (StorageList() != nullptr && !ItemName().empty()) {
    // Loading fills the decoded parts; the list's data is not changed by it.
    const_cast<TNvCRL *>(this)->TNvStorageItem::CheckReady();
  }
  // Tested again because the item may not belong to a list, or loading may have left it without a
  // parse tree.
  if (FCompiler == nullptr) {
    throw ENvError(TNvErrorCode::seCRLNotReady);
  }
}

const TNvLexemInfo *TNvCRL::Element(AnsiStringView Name) const {
  CheckLoaded();
  const TNvLexemInfo *L = FCompiler->GetValueByName(Name);
  // Absent and null elements both come back as nullptr, so callers need one test only. The pointer
  // refers to the current parse tree and lasts until that is cleared.
  return (L == nullptr || L->IsNull()) ? nullptr : L;
}

const TNvDistinguishedName &TNvCRL::IssuerName() const {
  CheckLoaded();
  return FIssuer;
}

const TNvSignatureAlgorithmIdentifier &TNvCRL::SignatureAlgorithm() const {
  CheckLoaded();
  return FSignatureAlgorithm;
}

TDateTime TNvCRL::ThisUpdate() const {
  const TNvLexemInfo *L = Element("ThisUpdate");
  return L != nullptr ? L->AsUtcDateTime() : 0;
}

TDateTime TNvCRL::NextUpdate() const {
  const TNvLexemInfo *L = Element("NextUpdate");
  // The field is optional in a CRL, so a result of 0 means that no date was given, not that the
  // list has expired.
  return L != nullptr ? L->AsUtcDateTime() : 0;
}

Integer TNvCRL::Version() const {
  const TNvLexemInfo *L = Element("Version");
  // The encoding counts from zero: a stored 1 means version 2, and a missing field means version
  // 1.
  return L != nullptr ? static_cast<Integer>(L->AsInteger() + 1) : 1;
}

const TNvExtensions &TNvCRL::Extensions() const {
  CheckLoaded();
  return FExtensions;
}

const std::vector<TNvRevokedCertificate> &TNvCRL::RevokedCertificates() const {
  // Must come before the lock, because loading can lead to SetRawData, which locks the same
  // non-recursive mutex.
  CheckLoaded();
  std::lock_guard<std::mutex> G(FLock);
  if (!FRevoked) {
    // The full parse uses its own compiler, which is gone once the list is built, so each entry
    // has to hold its own values.
    TNvASN1Compiler Full;
    if (!Full.Parse(asn1_CERTIFICATE_LIST_DESC(), FRawData)) {
      WrongContext();
    }
    auto List = std::make_unique<std::vector<TNvRevokedCertificate>>();
    const TNvLexemInfo *Revoked = Full.GetValueByName("RevokedCertificates");
    if (Revoked != nullptr && !Revoked->IsNull()) {
      for (size_t I = 0; I < Revoked->ValueCount(); ++I) {
        const TNvLexemInfo &Item = Revoked->GetValue(I);
        TNvRevokedCertificate Entry;
        const TNvLexemInfo *Serial = Item.GetValueByName("UserCertificate");
        const TNvLexemInfo *Date = Item.GetValueByName("RevocationDate");
        if (Serial == nullptr || Date == nullptr) {
          WrongContext();
        }
        Entry.SerialNumber = Serial->AsString();
        Entry.RevocationDate = Date->AsUtcDateTime();
        if (const TNvLexemInfo *Ext = Item.GetValueByName("CrlEntryExtensions"); Ext != nullptr && !Ext->IsNull()) {
          TNvExtensions E;
          try {
            TNvASNUtils::Parse(*Ext, E);
          } catch (const ENvError &) {
            // One entry with unreadable extensions fails the whole call; the entry is not skipped,
            // which would make a revoked certificate look valid.
            throw ENvError(TNvErrorCode::seWrongDataFormat);
          }
          if (const auto *R = E.FindExtensionByClass<TNvCRLReasonCodeExtension>()) {
            Entry.Reason = R->Reason;
          }
          if (const auto *CI = E.FindExtensionByClass<TNvCRLCertificateIssuerExtension>()) {
            Entry.CertificateIssuer = CI->Names;
          }
        }
        List->push_back(std::move(Entry));
      }
    }
    // Set only when every entry has been read. After an exception the cache is still empty, and
    // the next call parses again.
    FRevoked = std::move(List);
  }
  return *FRevoked;
}

// Reason is crUnspecified when nothing is found and also when the entry gives no reason, so only
// the return value tells whether the certificate is listed. Whether the list applies to the
// certificate at all is for CheckCompliance to decide.
bool TNvCRL::FindCertificate(TNvCertificate &Cert, TNvCRLReason &Reason) const {
  const String Serial = Cert.SerialNumber();
  Reason = TNvCRLReason::crUnspecified;
  const TNvGeneralNames *Issuer = nullptr;
  for (const TNvRevokedCertificate &E : RevokedCertificates()) {
    // in an indirect list an entry's certificate issuer holds for the entries after it too
    if (E.CertificateIssuer) {
      // This has to happen before the serial number test, or issuers named by non-matching entries
      // would be lost. If entry 1 names issuer A, entry 2 none and entry 3 issuer B, entry 2 is
      // still judged against A.
      Issuer = &*E.CertificateIssuer;
    }
    if (!AnsiSameText(E.SerialNumber, Serial)) {
      continue;
    }
    // Until some entry has named an issuer, the serial number alone decides.
    const bool IssuerMatches = Issuer != nullptr ? Issuer->HasEqual(Cert.IssuerName()) : true;
    if (IssuerMatches) {
      Reason = E.Reason.value_or(TNvCRLReason::crUnspecified);
      return true;
    }
  }
  return false;
}

bool TNvCRL::CheckCompliance(TNvCertificate &Cert, const TNvDistributionPoint &Point,
                             const TNvCertCRLDistributionPointsExtension &Points) const {
  CheckLoaded();
  const auto *Idp = FExtensions.FindExtensionByClass<TNvCRLIssuingDistributionPointExtension>();
  if (Idp == nullptr) {
    // Without an issuing distribution point extension the list has no narrower scope, and having
    // the certificate's own issuer is enough.
    return Cert.IssuerName().Equals(FIssuer);
  }
  const TNvDistinguishedName *Expected = &Cert.IssuerName();
  if (Idp->IndirectCRL) {
    if (const TNvDistinguishedName *D = FirstDirectoryName(Point.CRLIssuer)) {
      // An indirect list is issued by another party, so the directory name in the point's
      // CRLIssuer replaces the certificate's issuer as the expected one. Without such a name the
      // certificate's issuer is still expected.
      Expected = D;
    }
  }
  if (!Expected->Equals(FIssuer)) {
    return false;
  }
  const auto *Bc = Cert.Extensions().FindExtensionByClass<TNvCertBasicConstraintsExtension>();
  // A certificate without basic constraints counts as a user certificate, so a list for CA
  // certificates only does not cover it.
  const bool IsCA = Bc != nullptr && Bc->CertificateAuthority;
  if ((Idp->OnlyContainsUserCerts && IsCA) || (Idp->OnlyContainsCACerts && !IsCA) || Idp->OnlyContainsAttributeCerts) {
    return false;
  }
  if (Idp->DistributionPointName.Count() == 0) {
    return true;
  }
  for (const TNvDistributionPoint &P : Points.Points) {
    // A point without names of its own is compared by its CRLIssuer names.
    const TNvGeneralNames &Names = P.DistributionPointName.Count() > 0 ? P.DistributionPointName : P.CRLIssuer;
    if (AnyNameMatches(Idp->DistributionPointName, Names)) {
      return true;
    }
  }
  return false;
}

// A delta list fits this base list when issuer, issuing distribution point and authority key
// identifier all agree.
bool TNvCRL::CheckCompliance(const TNvCRL &Delta) const {
  CheckLoaded();
  Delta.CheckLoaded();
  if (!FIssuer.Equals(Delta.FIssuer)) {
    return false;
  }
  const auto *A = FExtensions.FindExtensionByClass<TNvCRLIssuingDistributionPointExtension>();
  const auto *B = Delta.FExtensions.FindExtensionByClass<TNvCRLIssuingDistributionPointExtension>();
  // Either both lists carry the extension or neither does. Past this test B is non-null whenever A
  // is, which the comparison below relies on; the key identifiers further down follow the same
  // pattern.
  if ((A == nullptr) != (B == nullptr)) {
    return false;
  }
  if (A != nullptr &&
      (!A->DistributionPointName.Equals(B->DistributionPointName) || A->OnlySomeReasons != B->OnlySomeReasons ||
       A->OnlyContainsUserCerts != B->OnlyContainsUserCerts || A->OnlyContainsCACerts != B->OnlyContainsCACerts ||
       A->IndirectCRL != B->IndirectCRL || A->OnlyContainsAttributeCerts != B->OnlyContainsAttributeCerts)) {
    return false;
  }
  const auto *KA = FExtensions.FindExtensionByClass<TNvCertAuthorityKeyIdExtension>();
  const auto *KB = Delta.FExtensions.FindExtensionByClass<TNvCertAuthorityKeyIdExtension>();
  if ((KA == nullptr) != (KB == nullptr)) {
    return false;
  }
  return KA == nullptr ||
         (AnsiSameText(KA->KeyIdentifier, KB->KeyIdentifier) &&
          AnsiSameText(KA->CertSerialNumber, KB->CertSerialNumber) && KA->CertIssuers.Equals(KB->CertIssuers));
}

// Any exception, including one for a list that cannot be loaded, turns into false, so a caller
// cannot tell a bad signature from a check that could not be made.
bool TNvCRL::IsSignedBy(TNvCertificate &Parent) const {
  try {
    CheckLoaded();
    const TNvSignatureAlgorithmIdentifier &Alg = FSignatureAlgorithm;
    // For PSS the hash is named in the PSS parameters and not in the algorithm's own hash field.
    const TNvHashAlgorithm Hash =
        Alg.PaddingMode == TNvPaddingMode::pmPSS ? Alg.PSSParams.HashAlgorithm : Alg.HashAlgorithm;
    const TNvLexemInfo *Tbs = Element("TBSCertList");
    const TNvLexemInfo *Sig = Element("SignatureValue");
    if (Tbs == nullptr || Sig == nullptr) {
      return false;
    }
    TNvKey &Key = Parent.Key();
    // This writes to the parent's key object and must precede VerifySign; the parameters remain
    // set after the call.
    Key.PSSParams() = Alg.PSSParams;
    // The signature covers the complete encoding of the inner list, tag and length included, hence
    // EncodedView and not the contents alone.
    return Key.VerifySign(Tbs->EncodedView(), Sig->BytesView(), Hash, Alg.PaddingMode);
  } catch (const Exception &) {
    return false;
  }
}

// Problems are added to StatusSet and nothing is removed from it, so one set can gather results
// over several calls. The three checks are independent, and one failure does not hide the others.
void TNvCRL::VerifyCRLChain(TNvCertificate &Parent, TNvCertificateStatusSet &StatusSet) const {
  using S = TNvCertificateStatus;
  // Loading here lets an unavailable list throw; otherwise IsSignedBy would swallow the error and
  // it would show up as csInvalidSignature.
  CheckLoaded();
  if (!FIssuer.Equals(Parent.SubjectName())) {
    StatusSet.Include(S::csIssuerNotEqualSubject);
  }
  if (const auto *Ku = Parent.Extensions().FindExtensionByClass<TNvCertKeyUsageExtension>();
      Ku != nullptr && !Ku->KeyUsage.Contains(TNvKeyUsageFlag::kfCRLSign)) {
    StatusSet.Include(S::csInvalidKeyUsage);
  }
  if (!IsSignedBy(Parent)) {
    StatusSet.Include(S::csInvalidSignature);
  }
}

}  // namespace qn
