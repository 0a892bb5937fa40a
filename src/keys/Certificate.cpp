/*
 * Holds one X.509 certificate as DER bytes with their parsed form, and answers for its fields, key
 * and signatures. Import finds the DER and SetRawData parses it; names, extensions, algorithm and
 * key are decoded on first use and then kept until FreeData. The decoded key has the certificate
 * as its holder, so a change to the key comes back through KeyChanged, which accepts a matching
 * private key and otherwise restores the earlier one. The list class at the end gives typed access
 * to stored certificates.
 */
#include "keys/Certificate.h"

#include "asn1/Der.h"
#include "crypto/Base64.h"
#include "keys/AlgorithmFactory.h"
#include "keys/StorageFiles.h"
#include "nvbase/NvConsts.h"
#include "nvbase/NvUtils.h"

namespace qn {

namespace {

using TGuard = TCriticalSectionGuard;

// Compared as dotted text in Key() to choose how the public key bits are read.
constexpr const char *kOidRSA = "1.2.840.113549.1.1.1";
// An older, truncated form of the RSA OID that some certificates carry.
constexpr const char *kOidRSAShort = "1.2.840.113549.1.1";
constexpr const char *kOidDSA = "1.2.840.10040.4.1";
constexpr const char *kOidEC = "1.2.840.10045.2.1";
constexpr const char *kOidX25519 = "1.3.101.110";
constexpr const char *kOidEd25519 = "1.3.101.112";

constexpr const char *kOidCommonName = "2.5.4.3";
constexpr const char *kOidOrgUnit = "2.5.4.11";
constexpr const char *kOidOrganisation = "2.5.4.10";
constexpr const char *kOidEmail = "1.2.840.113549.1.9.1";

[[noreturn]] void WrongContext() { throw ENvError(TNvErrorCode::seWrongCertContext); }

// FirstElement: the leading DER element of Data (a TRUSTED CERTIFICATE block carries the
// certificate followed by its trust settings); Data itself when it does not start with one.
TBytes FirstElement(const TBytes &Data) {
  TAsn1Tag Tag;
  size_t HeaderLen = 0, ContentLen = 0;
  if (!DerHeader(Data, Tag, HeaderLen, ContentLen)) {
    return Data;
  }
  // With a 4-byte header and 800 content bytes, the first 804 bytes are kept and what follows is
  // dropped.
  return TBytes(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(HeaderLen + ContentLen));
}

// TRestoreGuard: marks a key restore so that the restored key's own save is not checked.
struct TRestoreGuard {
  bool &Flag;
  explicit TRestoreGuard(bool &F) : Flag(F) { Flag = true; }
  // Runs on exceptions as well. It sets false rather than the earlier value, so two guards on one
  // flag must not nest.
  ~TRestoreGuard() { Flag = false; }
};

}  // namespace

TNvCertificate::TNvCertificate(TNvStorageList *AStorageList) : TNvStorageItem(AStorageList) {}

TNvCertificate::~TNvCertificate() {
  // The handle's release event is the caller's code and may raise; an exception leaving a
  // destructor would end the program.
  try {
    FreeData();
  } catch (...) {
  }
}

void TNvCertificate::FreeData() {
  TGuard G(Lock());
  if (FHandle != nullptr && FOnFreeHandle) {
    FOnFreeHandle(FHandle);
  }
  // Cleared together with the event, so a second call cannot release the same handle twice.
  FHandle = nullptr;
  FOnFreeHandle = nullptr;
  FASN1Compiler.reset();
  FIssuerDN.reset();
  FSubjectDN.reset();
  FExtensions.reset();
  FSignatureAlgorithm.reset();
  FKey.reset();
  FOrigKey.reset();
  // -1 means not yet determined; IsSelfSigned works it out again on its next call.
  FIsSelfSigned = -1;
}

void TNvCertificate::SetRawData(void *Handle, TNvFreeHandleEvent OnFreeHandle, const TBytes &RawData) {
  TGuard G(Lock());
  SetReady(false);
  FHandle = Handle;
  FOnFreeHandle = std::move(OnFreeHandle);
  FRawData = RawData;
  // Parsed into a local and stored only on success, so malformed bytes raise before the
  // certificate is marked ready. The handle and the bytes have already been taken over by then.
  auto Compiler = std::make_unique<TNvASN1Compiler>();
  if (FRawData.empty() || !Compiler->Parse(asn1_CERTIFICATE_DESC(), FRawData)) {
    WrongContext();
  }
  FASN1Compiler = std::move(Compiler);
  SetReadyFlag(true);
}

void TNvCertificate::ImportFrom(std::span<const uint8_t> Data, StringView) {
  // The ANSI code page is UTF-8 here, so the PEM text is the bytes themselves.
  const AnsiStringView Text(reinterpret_cast<const char *>(Data.data()), Data.size());
  TBytes Der;
  bool Found = false;
  // The order of the labels decides, not the order of the blocks: a CERTIFICATE block wins even
  // when a TRUSTED CERTIFICATE block stands before it in the text.
  for (const char *Label : {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"}) {
    const AnsiString Body = ExtractPEMBody(Text, Label);
    if (!Body.empty()) {
      Der = FirstElement(TBase64::Decode(reinterpret_cast<const uint8_t *>(Body.data()), Body.size()));
      Found = true;
      break;
    }
  }
  if (!Found) {
    Der.assign(Data.begin(), Data.end());
  }
  // Bytes that do not parse raise here, before SaveToStorage can write them over a stored
  // certificate.
  SetRawData(nullptr, nullptr, Der);
  SaveToStorage();
}

void TNvCertificate::ImportFromFile(const String &FileName, StringView Password) {
  ImportFrom(storage_files::ReadFileBytes(StringToUtf8(FileName)), Password);
}

TBytes TNvCertificate::ExportTo(TNvCertificateEncoding Encoding) const {
  if (!Ready()) {
    throw ENvError(TNvErrorCode::seCertificateNotReady);
  }
  if (Encoding == TNvCertificateEncoding::cfCER) {
    return FRawData;
  }
  static constexpr AnsiStringView Begin = "-----BEGIN CERTIFICATE-----\n";
  static constexpr AnsiStringView End = "-----END CERTIFICATE-----\n";
  TBytes Out(Begin.begin(), Begin.end());
  WriteWrappedLines(Out, TBase64::Encode(FRawData), 64, false);
  Out.insert(Out.end(), End.begin(), End.end());
  return Out;
}

void TNvCertificate::ExportToFile(const String &FileName, TNvCertificateEncoding Encoding) const {
  storage_files::WritePrivateFile(StringToUtf8(FileName), ExportTo(Encoding));
}

bool TNvCertificate::Equals(const TNvStorageItem &Item) const {
  const auto *Other = dynamic_cast<const TNvCertificate *>(&Item);
  if (Other == nullptr) {
    return false;
  }
  // readiness and the key are loaded on demand: logically const
  auto &Self = const_cast<TNvCertificate &>(*this);
  auto &That = const_cast<TNvCertificate &>(*Other);
  Self.CheckReady();
  That.CheckReady();
  // The DER bytes already fix the public key, so only the presence of a private key is left to
  // compare: the same certificate with and without one counts as different.
  return FRawData == Other->FRawData && Self.Key().IsPrivate() == That.Key().IsPrivate();
}

void TNvCertificate::InternalAssign(const TNvStorageItem &Source) {
  const auto *S = dynamic_cast<const TNvCertificate *>(&Source);
  if (S == nullptr) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seInvalidObjectClass),
                              {String(u"TNvCertificate"), NvClassName(typeid(Source))},
                              TNvErrorCode::seInvalidObjectClass);
  }
  const bool SourceReady = S->Ready();
  // The handle stays with the source; copying it would have two objects release it.
  SetRawData(nullptr, nullptr, S->FRawData);
  SetReadyFlag(SourceReady);
  if (!SourceReady) {
    FASN1Compiler.reset();
  }
}

const TNvLexemInfo *TNvCertificate::Element(AnsiStringView Name) {
  CheckReady();
  // Null for a field the certificate lacks. The element belongs to the parsed form, so it must not
  // be used after FreeData.
  return FASN1Compiler->GetValueByName(Name);
}

// For fields a certificate must have: absence raises the same error as malformed bytes. Optional
// fields go through Element, and their callers choose the default.
const TNvLexemInfo &TNvCertificate::Required(AnsiStringView Name) {
  const TNvLexemInfo *L = Element(Name);
  if (L == nullptr) {
    WrongContext();
  }
  return *L;
}

Integer TNvCertificate::Version() {
  // an absent version is v1 (RFC 5280 4.1.2.1)
  const TNvLexemInfo *L = Element("Version");
  // The encoded number is one below the version: 2 stands for v3.
  return L == nullptr ? 1 : static_cast<Integer>(L->AsInteger() + 1);
}

String TNvCertificate::SerialNumber() { return Required("SerialNumber").AsString(); }

TDateTime TNvCertificate::NotBefore() { return Required("NotBefore").AsDateTime(); }

TDateTime TNvCertificate::NotAfter() { return Required("NotAfter").AsDateTime(); }

TBytes TNvCertificate::Signature() { return Required("SignatureValue").AsBytes(); }

const TNvSignatureAlgorithmIdentifier &TNvCertificate::SignatureAlgorithm() {
  CheckReady();
  TGuard G(Lock());
  if (!FSignatureAlgorithm) {
    // Decoded into a local and cached only when complete, so a failed parse leaves nothing half
    // filled and the next call tries again. The names and the extensions below are handled the
    // same way.
    auto A = std::make_unique<TNvSignatureAlgorithmIdentifier>();
    TNvASNUtils::Parse(Required("Signature"), *A);
    FSignatureAlgorithm = std::move(A);
  }
  return *FSignatureAlgorithm;
}

const TNvDistinguishedName &TNvCertificate::IssuerName() {
  CheckReady();
  TGuard G(Lock());
  if (!FIssuerDN) {
    auto N = std::make_unique<TNvDistinguishedName>();
    TNvASNUtils::Parse(Required("Issuer"), *N);
    FIssuerDN = std::move(N);
  }
  return *FIssuerDN;
}

const TNvDistinguishedName &TNvCertificate::SubjectName() {
  CheckReady();
  TGuard G(Lock());
  if (!FSubjectDN) {
    auto N = std::make_unique<TNvDistinguishedName>();
    TNvASNUtils::Parse(Required("Subject"), *N);
    FSubjectDN = std::move(N);
  }
  return *FSubjectDN;
}

String TNvCertificate::DisplayName(const TNvDistinguishedName &Name) {
  if (Name.Count() == 0) {
    return String();
  }
  // The first attribute present in this order is shown: a name with only a country and an
  // organisation gives the organisation. With none of the four, the name's first attribute serves.
  for (const char *Oid : {kOidCommonName, kOidOrgUnit, kOidOrganisation, kOidEmail}) {
    if (Name.IndexOfOId(Oid) >= 0) {
      return Name.GetValue(Oid);
    }
  }
  return Name.GetValueFromIndex(0);
}

String TNvCertificate::Issuer() { return DisplayName(IssuerName()); }

String TNvCertificate::Subject() { return DisplayName(SubjectName()); }

const TNvExtensions &TNvCertificate::Extensions() {
  CheckReady();
  TGuard G(Lock());
  if (!FExtensions) {
    auto E = std::make_unique<TNvExtensions>();
    // A certificate without extensions gets an empty list, which is cached like any other.
    if (const TNvLexemInfo *L = Element("Extensions")) {
      TNvASNUtils::Parse(*L, *E);
    }
    FExtensions = std::move(E);
  }
  return *FExtensions;
}

String TNvCertificate::SubjectKeyIdentifier() {
  const auto *E = Extensions().FindExtensionByClass<TNvCertSubjectKeyIdExtension>();
  return E == nullptr ? String() : E->KeyIdentifier;
}

TNvKey &TNvCertificate::Key() {
  CheckReady();
  TGuard G(Lock());
  // A key that has been emptied since is decoded again from the certificate. The original goes
  // with it, as CheckKeyChange needs the two as a pair.
  if (FKey && !FKey->Ready()) {
    FKey.reset();
    FOrigKey.reset();
  }
  if (!FKey) {
    const TNvLexemInfo &Spki = Required("SubjectPublicKeyInfo");
    const TNvLexemInfo *AlgId = Spki.GetValueByName("Algorithm");
    const TNvLexemInfo *Bits = Spki.GetValueByName("SubjectPublicKey");
    if (AlgId == nullptr || Bits == nullptr || AlgId->GetValueByName("Algorithm") == nullptr) {
      WrongContext();
    }
    const AnsiString Oid = AlgId->GetValueByName("Algorithm")->AsOID();
    auto K = std::make_unique<TNvKey>();
    // For RSA the bit string holds the whole key. DSA and EC keep their domain parameters or curve
    // in the algorithm identifier, so the complete SubjectPublicKeyInfo is imported. The 25519
    // kinds are raw key bytes, and the last argument tells them apart.
    if (Oid == kOidRSA || Oid == kOidRSAShort) {
      K->ImportRSAPublicKey(Bits->BytesView());
    } else if (Oid == kOidDSA || Oid == kOidEC) {
      K->ImportPublicKeyInfo(Spki.EncodedView());
    } else if (Oid == kOidX25519 || Oid == kOidEd25519) {
      K->Load25519(Bits->BytesView(), false, Oid == kOidEd25519);
    } else {
      throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
    }
    // A separate copy, so that later changes to the key can be compared with it and undone.
    auto Orig = std::make_unique<TNvKey>();
    Orig->Assign(*K);
    // registered once decoded, so the decoding itself is not checked against the certificate
    K->AddHolder(this);
    FKey = std::move(K);
    FOrigKey = std::move(Orig);
  }
  return *FKey;
}

void TNvCertificate::KeyChanged(TNvKey &) {
  // Restoring the earlier key is itself a change; without this return it would be checked and
  // saved again.
  if (FRestoringKey) {
    return;
  }
  // Raises on a rejected key, so only an accepted one reaches the storage.
  CheckKeyChange();
  SaveToStorage();
}

void TNvCertificate::CheckKeyChange() {
  TGuard G(Lock());
  if (!FKey || FRestoringKey) {
    return;
  }
  if (!FOrigKey) {
    throw ENvError(TNvErrorCode::seInternalError);
  }
  try {
    // The one change let through is to a ready private key that equals the original, such as
    // adding the private half to the certificate's public key.
    if (!FKey->Ready() || !FKey->IsPrivate() || !FKey->Equals(*FOrigKey)) {
      throw ENvError(TNvErrorCode::seCertKeyCannotBeChanged);
    }
    // The first accepted private key becomes the original. If a foreign key is assigned later, the
    // restore brings back this private key and not just the public one.
    if (!FOrigKey->IsPrivate()) {
      FOrigKey->Assign(*FKey);
    }
  } catch (...) {
    // Also reached when the comparison itself raises. The guard must be set before Assign, which
    // reports a change of its own; the first error is then passed on.
    TRestoreGuard R(FRestoringKey);
    FKey->Assign(*FOrigKey);
    throw;
  }
}

// Checks the signature alone; whether the names match or Parent may sign certificates is not
// looked at here.
bool TNvCertificate::IsSignedBy(TNvCertificate &Parent) {
  const TNvSignatureAlgorithmIdentifier &Alg = SignatureAlgorithm();
  // PSS names its hash in its own parameters, so the algorithm's general hash is used only for the
  // other paddings.
  const TNvHashAlgorithm Hash =
      Alg.PaddingMode == TNvPaddingMode::pmPSS ? Alg.PSSParams.HashAlgorithm : Alg.HashAlgorithm;
  TNvKey &ParentKey = Parent.Key();
  // VerifySign takes no PSS settings, so they travel in the parent's key, which keeps them after
  // the call.
  ParentKey.PSSParams() = Alg.PSSParams;
  const TNvLexemInfo &Tbs = Required("TBSCertificate");
  const TNvLexemInfo &Sig = Required("SignatureValue");
  // The signature covers the encoded element with its tag and length, hence EncodedView for the
  // signed part but only the content bytes for the signature.
  return ParentKey.VerifySign(Tbs.EncodedView(), Sig.BytesView(), Hash, Alg.PaddingMode);
}

bool TNvCertificate::IsSelfSigned() {
  CheckReady();
  if (FIsSelfSigned < 0) {
    bool Result = false;
    try {
      // The names are compared first, which spares the signature check for most issued
      // certificates. Equal names are not enough: a certificate signed by another key of the same
      // name gives false. An error also counts as false and is remembered as such.
      Result = IssuerName().Equals(SubjectName()) && IsSignedBy(*this);
    } catch (...) {
      Result = false;
    }
    FIsSelfSigned = Result ? 1 : 0;
  }
  return FIsSelfSigned == 1;
}

// Takes over Handle, to be released through OnFreeHandle. It must not be the handle already held,
// since that one is released first.
void TNvCertificate::SetHandle(void *Handle, TNvFreeHandleEvent OnFreeHandle) {
  if (FHandle != nullptr && FOnFreeHandle) {
    FOnFreeHandle(FHandle);
  }
  FHandle = Handle;
  FOnFreeHandle = std::move(OnFreeHandle);
}

TBytes TNvCertificate::GetFingerprint(TNvHashAlgorithm HashAlg) {
  CheckReady();
  // Taken over the whole DER encoding, signature included.
  return CipherFactory::CreateHash(HashAlg)->ComputeHash(FRawData);
}

String TNvCertificate::GetFingerprintText(TNvHashAlgorithm HashAlg) {
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  String Out;
  for (uint8_t B : GetFingerprint(HashAlg)) {
    // A colon goes before each byte but the first: A1 and 0F give "a1:0f", and a 20-byte digest
    // gives 59 characters.
    if (!Out.empty()) {
      Out += u':';
    }
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

// Needs a private key. The key decoded from a certificate is public only, so the private one must
// have been set through Key() before; SignHash and Decrypt need the same.
TBytes TNvCertificate::Sign(std::span<const uint8_t> Data, TNvHashAlgorithm HashAlg, TNvPaddingMode Padding) {
  CheckReady();
  return Key().Sign(Data, HashAlg, Padding);
}

TBytes TNvCertificate::SignHash(std::span<const uint8_t> Hash, TNvHashAlgorithm HashAlg, TNvPaddingMode Padding) {
  CheckReady();
  return Key().SignHash(Hash, HashAlg, Padding);
}

bool TNvCertificate::VerifySign(std::span<const uint8_t> Data, std::span<const uint8_t> Sign, TNvHashAlgorithm HashAlg,
                                TNvPaddingMode Padding) {
  CheckReady();
  return Key().VerifySign(Data, Sign, HashAlg, Padding);
}

bool TNvCertificate::VerifyHashSign(std::span<const uint8_t> Hash, std::span<const uint8_t> Sign,
                                    TNvHashAlgorithm HashAlg, TNvPaddingMode Padding) {
  CheckReady();
  return Key().VerifyHashSign(Hash, Sign, HashAlg, Padding);
}

TBytes TNvCertificate::Encrypt(std::span<const uint8_t> Data) {
  CheckReady();
  // The padding is fixed here and in Decrypt; the two must stay the same or data encrypted by one
  // cannot be read by the other.
  return Key().Encrypt(Data, TNvPaddingMode::pmPKCS2);
}

TSecretBytes TNvCertificate::Decrypt(std::span<const uint8_t> Data) {
  CheckReady();
  return Key().Decrypt(Data, TNvPaddingMode::pmPKCS2);
}

// ---- the certificate list -----------------------------------------------------------------

std::unique_ptr<TNvStorageItem> TNvCertificateList::NewItem() const { return std::make_unique<TNvCertificate>(); }

// The static casts below hold only for items of this class, which NewItem creates and this test
// recognises.
bool TNvCertificateList::IsItemClass(const TNvStorageItem &Item) const {
  return dynamic_cast<const TNvCertificate *>(&Item) != nullptr;
}

TNvCertificate *TNvCertificateList::GetCertificate(Integer Index) {
  return static_cast<TNvCertificate *>(GetItem(Index));
}

void TNvCertificateList::SetCertificate(Integer Index, const TNvCertificate &Value) { SetItem(Index, Value); }

TNvCertificate *TNvCertificateList::FindCertificate(const String &Name) {
  // A null result stays null through the cast, so callers must test for it.
  return static_cast<TNvCertificate *>(FindItem(Name));
}

TNvCertificate *TNvCertificateList::CertificateByName(const String &Name) {
  return static_cast<TNvCertificate *>(ItemByName(Name));
}

// Returns the first match in list order, so of two certificates with one subject the earlier
// listed is found. A certificate whose subject cannot be read raises and ends the search. The lock
// keeps the indexes steady meanwhile.
TNvCertificate *TNvCertificateList::FindCertificateBySubject(const TNvDistinguishedName &Name) {
  TGuard G(Lock());
  for (Integer I = 0; I < Count(); ++I) {
    TNvCertificate *C = GetCertificate(I);
    if (C->SubjectName().Equals(Name)) {
      return C;
    }
  }
  return nullptr;
}

}  // namespace qn
