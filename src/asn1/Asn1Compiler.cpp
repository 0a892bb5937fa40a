/*
 * Checks DER data against a tree of descriptions and turns it into a parallel tree of lexems whose
 * values can be read by name or position. The small builders put the descriptions together, and
 * the asn1_..._DESC functions build each one once and keep it. TNvASN1Compiler::Parse copies the
 * input and lets TAsn1Matcher walk description and bytes in step, accepting or refusing the input
 * as a whole. Lexems point into that copy and into the description, so both have to outlive them.
 * The As... accessors convert a lexem's bytes on demand, relying on checks the matcher has already
 * made.
 */
#include "asn1/Asn1Compiler.h"

#include <cstdio>
#include <deque>

#include "base/RkFunctions.h"
#include "nvbase/NvConsts.h"
#include "runtime/DateUtils.h"

namespace qn {

namespace {

TNvASN1Desc D(const char *Name, TAsn1Kind Kind, std::vector<TNvASN1Desc> Members = {}) {
  TNvASN1Desc R;
  R.Name = Name;
  R.Kind = Kind;
  R.Members = std::move(Members);
  return R;
}
// Opt, Exp and Imp take their argument by value and return the changed copy, so they nest freely;
// Opt(Exp(0, X)) is an optional member inside a [0] wrapper.
TNvASN1Desc Opt(TNvASN1Desc X) {
  X.Optional = true;
  return X;
}
// The element is wrapped: a constructed context tag surrounds the complete inner element, which
// keeps its own universal tag.
TNvASN1Desc Exp(int Tag, TNvASN1Desc X) {
  X.Tag = Tag;
  X.Explicit = true;
  return X;
}
// The context tag replaces the universal one, so the bytes no longer tell the type; the kind in
// the description decides how the contents are read.
TNvASN1Desc Imp(int Tag, TNvASN1Desc X) {
  X.Tag = Tag;
  X.Explicit = false;
  return X;
}
TNvASN1Desc Seq(const char *Name, std::vector<TNvASN1Desc> Members) {
  return D(Name, TAsn1Kind::Sequence, std::move(Members));
}
TNvASN1Desc SeqOf(const char *Name, TNvASN1Desc Item) { return D(Name, TAsn1Kind::SequenceOf, {std::move(Item)}); }
TNvASN1Desc SetOf(const char *Name, TNvASN1Desc Item) { return D(Name, TAsn1Kind::SetOf, {std::move(Item)}); }
// Parameters is Any because its type depends on the algorithm; it may also be left out altogether.
TNvASN1Desc AlgId(const char *Name) {
  return Seq(Name, {D("Algorithm", TAsn1Kind::ObjectIdentifier), Opt(D("Parameters", TAsn1Kind::Any))});
}
TNvASN1Desc Name(const char *Label) {
  return SeqOf(
      Label, SetOf("RelativeDistinguishedName",
                   Seq("AttributeTypeAndValue", {D("Type", TAsn1Kind::ObjectIdentifier), D("Value", TAsn1Kind::Any)})));
}
// Critical is left out of the encoding when false; the absent lexem then gives 0 from AsInteger
// but an empty string from AsString.
TNvASN1Desc Extensions(const char *Label) {
  return SeqOf(Label,
               Seq("Extension", {D("ExtnID", TAsn1Kind::ObjectIdentifier), Opt(D("Critical", TAsn1Kind::Boolean)),
                                 D("ExtnValue", TAsn1Kind::OctetString)}));
}
TNvASN1Desc ContentInfo(const char *Label) {
  return Seq(Label, {D("ContentType", TAsn1Kind::ObjectIdentifier), Opt(Exp(0, D("Content", TAsn1Kind::Any)))});
}

TNvASN1Desc CertificateList(bool Partial) {
  TNvASN1Desc Revoked =
      Opt(SeqOf("RevokedCertificates", Seq("RevokedCertificate", {D("UserCertificate", TAsn1Kind::Integer),
                                                                  D("RevocationDate", TAsn1Kind::Time),
                                                                  Opt(Extensions("CrlEntryExtensions"))})));
  // The partial form steps over the revoked entries without building lexems for them, so a long
  // list costs no memory per entry; the other fields are matched as usual.
  Revoked.Skipped = Partial;
  return Seq("CertificateList",
             {Seq("TBSCertList", {Opt(D("Version", TAsn1Kind::Integer)), AlgId("Signature"), Name("Issuer"),
                                  D("ThisUpdate", TAsn1Kind::Time), Opt(D("NextUpdate", TAsn1Kind::Time)),
                                  std::move(Revoked), Opt(Exp(0, Extensions("CrlExtensions")))}),
              AlgId("SignatureAlgorithm"), D("SignatureValue", TAsn1Kind::BitString)});
}

TNvASN1Desc Attributes(const char *Label) {
  return SetOf(Label, Seq("Attribute", {D("AttrId", TAsn1Kind::ObjectIdentifier),
                                        SetOf("AttrValues", D("AttrValue", TAsn1Kind::Any))}));
}

// The universal tag a kind carries when it is not tagged; Any has none.
bool UniversalAccepts(TAsn1Kind Kind, const TAsn1Tag &T) {
  // Context, application and private tags say nothing about the type, so only Any can take them
  // when the description has no tag of its own.
  if (T.Class != TAsn1Class::Universal) {
    return Kind == TAsn1Kind::Any;
  }
  switch (Kind) {
    case TAsn1Kind::Any:
      return true;
    case TAsn1Kind::Boolean:
      return T.Number == asn1::Boolean;
    case TAsn1Kind::Integer:
      return T.Number == asn1::Integer;
    case TAsn1Kind::Enumerated:
      return T.Number == asn1::Enumerated;
    case TAsn1Kind::BitString:
      return T.Number == asn1::BitString;
    case TAsn1Kind::OctetString:
      return T.Number == asn1::OctetString;
    case TAsn1Kind::Null:
      return T.Number == asn1::Null;
    case TAsn1Kind::ObjectIdentifier:
      return T.Number == asn1::ObjectIdentifier;
    case TAsn1Kind::AnyString:
      return DerIsStringTag(T.Number);
    case TAsn1Kind::Time:
      // Either time form is accepted here; Match picks the decoder from the tag it finds.
      return T.Number == asn1::UTCTime || T.Number == asn1::GeneralizedTime;
    case TAsn1Kind::Sequence:
    case TAsn1Kind::SequenceOf:
      return T.Number == asn1::Sequence;
    case TAsn1Kind::SetOf:
      return T.Number == asn1::Set;
  }
  return false;
}

bool IsConstructedKind(TAsn1Kind Kind) {
  return Kind == TAsn1Kind::Sequence || Kind == TAsn1Kind::SequenceOf || Kind == TAsn1Kind::SetOf;
}

// Accepts: can an element with tag T stand for Desc (explicit wrapper included)?
bool Accepts(const TNvASN1Desc &Desc, const TAsn1Tag &T) {
  if (Desc.Tag < 0) {
    return UniversalAccepts(Desc.Kind, T);
  }
  // A tagged description is recognised by class and number alone; the type inside an explicit
  // wrapper is checked later, in Match.
  if (T.Class != TAsn1Class::Context || T.Number != static_cast<uint32_t>(Desc.Tag)) {
    return false;
  }
  // A wrapper, a sequence or a set holds elements and must be constructed. Any other implicitly
  // tagged kind must be primitive, except Any, which takes both forms.
  if (Desc.Explicit || IsConstructedKind(Desc.Kind)) {
    return T.Constructed;
  }
  return Desc.Kind == TAsn1Kind::Any || !T.Constructed;
}

// Two upper-case digits per byte, high half first: the bytes 10 and 255 give "0AFF".
String HexText(std::span<const uint8_t> Bytes) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  String S;
  S.reserve(Bytes.size() * 2);
  for (uint8_t B : Bytes) {
    S.push_back(Digits[B >> 4]);
    S.push_back(Digits[B & 15]);
  }
  return S;
}

[[noreturn]] void WrongFormat() { throw ENvError(TNvErrorCode::seWrongDataFormat); }

}  // namespace

// TAsn1Matcher: the matching walk. Each Match consumes one element from the reader or
// fails; the description's depth bounds the recursion.
class TAsn1Matcher {
 public:
  // Stands in for an omitted optional member, so that a sequence's values keep the positions of
  // its description's members.
  static std::unique_ptr<TNvLexemInfo> Absent(const TNvASN1Desc &Desc) {
    auto L = std::make_unique<TNvLexemInfo>();
    L->FDesc = &Desc;
    L->FIsNull = true;
    return L;
  }

  // On failure Out is left as it was, but R may already have moved past the element, so a caller
  // can't try another description from the same reader.
  static bool Match(const TNvASN1Desc &Desc, TDerReader &R, std::unique_ptr<TNvLexemInfo> &Out) {
    TDerElement E;
    if (!R.Element(E) || !Accepts(Desc, E.Tag)) {
      return false;
    }
    // E is overwritten with the inner element, so the lexem's tag, contents and encoding leave the
    // wrapper out. The wrapper must hold exactly one element: A0 03 02 01 02 under Exp(0, Integer)
    // gives an Integer with contents 02.
    if (Desc.Explicit) {
      TDerReader Inner(E.Contents);
      if (!Inner.Element(E) || !Inner.Empty() || !UniversalAccepts(Desc.Kind, E.Tag)) {
        return false;
      }
    }
    auto L = std::make_unique<TNvLexemInfo>();
    L->FDesc = &Desc;
    L->FTag = E.Tag;
    L->FEncoded = E.Encoded;
    L->FContents = E.Contents;
    if (!IsConstructedKind(Desc.Kind) && Desc.Kind != TAsn1Kind::Any && E.Tag.Constructed) {
      return false;  // DER encodes these types primitive only (X.690 10.2)
    }
    switch (Desc.Kind) {
      case TAsn1Kind::Any:
      case TAsn1Kind::OctetString:
        break;
      // Only validity matters here; B is dropped. AsString and AsInteger later read FContents[0]
      // with no length check, so they depend on this test.
      case TAsn1Kind::Boolean: {
        bool B;
        if (!DerBoolean(E.Contents, B)) {
          return false;
        }
        break;
      }
      // The value isn't converted yet, because a valid integer such as a certificate serial number
      // may be wider than 64 bits; AsInteger converts when asked.
      case TAsn1Kind::Integer:
      case TAsn1Kind::Enumerated:
        if (!DerIntegerValid(E.Contents)) {
          return false;
        }
        break;
      // Keeps the number of unused bits. FContents still starts with the byte that holds it, which
      // BytesView leaves out.
      case TAsn1Kind::BitString: {
        std::span<const uint8_t> Bits;
        if (!DerBitString(E.Contents, L->FUnusedBits, Bits)) {
          return false;
        }
        break;
      }
      case TAsn1Kind::Null:
        if (!DerNull(E.Contents)) {
          return false;
        }
        break;
      case TAsn1Kind::ObjectIdentifier:
        if (!DerOIDToText(E.Contents, L->FOID)) {
          return false;
        }
        break;
      case TAsn1Kind::AnyString:
        if (!DerStringToText(E.Tag.Number, E.Contents, L->FText)) {
          return false;
        }
        break;
      case TAsn1Kind::Time: {
        // UniversalAccepts lets an untagged Time through with just two tags, so whatever isn't
        // UTCTime is GeneralizedTime.
        bool Ok =
            E.Tag.Number == asn1::UTCTime ? DerUTCTime(E.Contents, L->FTime) : DerGeneralizedTime(E.Contents, L->FTime);
        if (!Ok) {
          return false;
        }
        break;
      }
      // Members are matched in order with one tag of lookahead and no backtracking. In a
      // certificate without Version the next tag is Integer, not [0], so Version becomes an absent
      // lexem and the same element is then matched as SerialNumber. Once a member's tag fits, a
      // fault in its contents fails the whole match, even if the member is optional.
      case TAsn1Kind::Sequence: {
        TDerReader C(E.Contents);
        for (const TNvASN1Desc &M : Desc.Members) {
          TAsn1Tag Next;
          if (C.Empty() || !C.PeekTag(Next) || !Accepts(M, Next)) {
            if (!M.Optional) {
              return false;
            }
            L->FValues.push_back(Absent(M));
            continue;
          }
          std::unique_ptr<TNvLexemInfo> Child;
          if (!Match(M, C, Child)) {
            return false;
          }
          L->FValues.push_back(std::move(Child));
        }
        // An element left over matches no member, either unknown or out of order, and fails the
        // sequence.
        if (!C.Empty()) {
          return false;
        }
        break;
      }
      case TAsn1Kind::SequenceOf:
      case TAsn1Kind::SetOf: {
        TDerReader C(E.Contents);
        while (!C.Empty()) {
          // Skipped items must still be readable as elements, but their tags and contents aren't
          // compared with the item description.
          if (Desc.Skipped) {
            TDerElement Item;
            if (!C.Element(Item)) {
              return false;
            }
            continue;
          }
          std::unique_ptr<TNvLexemInfo> Child;
          // SeqOf and SetOf give the description exactly one member, the item type. Empty contents
          // are accepted and leave the lexem without values.
          if (!Match(Desc.Members.front(), C, Child)) {
            return false;
          }
          L->FValues.push_back(std::move(Child));
        }
        break;
      }
    }
    Out = std::move(L);
    return true;
  }
};

// Searches breadth first below this lexem, so the shallowest match wins, and the leftmost on a
// level. From a certificate's root, "Algorithm" finds the one in the outer SignatureAlgorithm, two
// levels down, before those inside TBSCertificate, three levels down. The result may be an absent
// member's lexem; nullptr means that no lexem has the name.
const TNvLexemInfo *TNvLexemInfo::GetValueByName(AnsiStringView Name) const {
  std::deque<const TNvLexemInfo *> Queue;
  for (const auto &V : FValues) {
    Queue.push_back(V.get());
  }
  while (!Queue.empty()) {
    const TNvLexemInfo *L = Queue.front();
    Queue.pop_front();
    if (Name == L->Name()) {
      return L;
    }
    for (const auto &V : L->FValues) {
      Queue.push_back(V.get());
    }
  }
  return nullptr;
}

// For a sequence the index is the member's position in the description, absent members included;
// for a list it is the item's position in the data.
const TNvLexemInfo &TNvLexemInfo::GetValue(size_t Index) const {
  if (Index >= FValues.size()) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  return *FValues[Index];
}

// A constructed element gives its encoding, a primitive one its contents, and a bit string its
// contents without the leading unused-bits byte. That byte stays when a bit string was matched as
// Any, since the test is on the described kind. The view refers to the compiler's copy of the data
// and ends with it.
std::span<const uint8_t> TNvLexemInfo::BytesView() const noexcept {
  if (FIsNull) {
    return {};
  }
  if (FTag.Constructed) {
    return FEncoded;
  }
  if (FDesc->Kind == TAsn1Kind::BitString && !FContents.empty()) {
    return FContents.subspan(1);
  }
  return FContents;
}

TBytes TNvLexemInfo::AsBytes() const {
  std::span<const uint8_t> V = BytesView();
  return TBytes(V.begin(), V.end());
}

String TNvLexemInfo::AsString() const {
  if (FIsNull) {
    return String();
  }
  switch (FDesc->Kind) {
    case TAsn1Kind::ObjectIdentifier:
      return String(FOID.begin(), FOID.end());
    case TAsn1Kind::AnyString:
      return FText;
    case TAsn1Kind::Boolean:
      return FContents[0] != 0 ? u"True" : u"False";
    case TAsn1Kind::Time: {
      Word Y, Mo, Da, H, Mi, S, Ms;
      DecodeDateTime(FTime, Y, Mo, Da, H, Mi, S, Ms);
      char Buf[32];
      int N = std::snprintf(Buf, sizeof(Buf), "%04u-%02u-%02u %02u:%02u:%02u", unsigned(Y), unsigned(Mo), unsigned(Da),
                            unsigned(H), unsigned(Mi), unsigned(S));
      return String(Buf, Buf + N);
    }
    // Any is shown by the tag actually found: text for string types, dotted form for an object
    // identifier. Everything else, including a string that fails to decode, falls through to hex.
    case TAsn1Kind::Any: {
      if (FTag.Class == TAsn1Class::Universal && !FTag.Constructed) {
        String Text;
        AnsiString Oid;
        if (DerIsStringTag(FTag.Number) && DerStringToText(FTag.Number, FContents, Text)) {
          return Text;
        }
        if (FTag.Number == asn1::ObjectIdentifier && DerOIDToText(FContents, Oid)) {
          return String(Oid.begin(), Oid.end());
        }
      }
      return HexText(BytesView());
    }
    // Integers land here too, so the value 10 reads as "0A", not "10".
    default:
      return HexText(BytesView());
  }
}

// An absent lexem gives an empty string, while a present one of another type throws.
AnsiString TNvLexemInfo::AsOID() const {
  if (FIsNull) {
    return AnsiString();
  }
  if (FDesc->Kind == TAsn1Kind::ObjectIdentifier) {
    return FOID;
  }
  AnsiString Oid;
  if (FDesc->Kind == TAsn1Kind::Any && FTag == asn1::Universal(asn1::ObjectIdentifier) &&
      DerOIDToText(FContents, Oid)) {
    return Oid;
  }
  WrongFormat();
}

// An absent lexem reads as 0, the same as a stored 0; a caller that must tell them apart has to
// test for null first. Values that DerInteger can't deliver as int64_t throw.
Int64 TNvLexemInfo::AsInteger() const {
  if (FIsNull) {
    return 0;
  }
  int64_t V;
  switch (FDesc->Kind) {
    case TAsn1Kind::Boolean:
      return FContents[0] != 0 ? 1 : 0;
    case TAsn1Kind::Integer:
    case TAsn1Kind::Enumerated:
      if (!DerInteger(FContents, V)) {
        WrongFormat();
      }
      return V;
    case TAsn1Kind::Any:
      if ((FTag == asn1::Universal(asn1::Integer) || FTag == asn1::Universal(asn1::Enumerated)) &&
          DerInteger(FContents, V)) {
        return V;
      }
      WrongFormat();
    default:
      WrongFormat();
  }
}

// Time has no neutral value to return, so an absent lexem throws here, unlike in the other
// accessors. A time that was matched as Any throws as well.
TDateTime TNvLexemInfo::AsUtcDateTime() const {
  if (FIsNull || FDesc->Kind != TAsn1Kind::Time) {
    WrongFormat();
  }
  return FTime;
}

TDateTime TNvLexemInfo::AsDateTime() const { return UtcToLocalDateTime(AsUtcDateTime(), true); }

bool TNvASN1Compiler::Parse(const TNvASN1Desc &Description, std::span<const uint8_t> Data) {
  // The old tree goes first because its lexems view FData, which the next line overwrites. Lexem
  // pointers and spans obtained from an earlier Parse are invalid from here on.
  FRoot.reset();
  FData.assign(Data.begin(), Data.end());
  TDerReader R(FData);
  std::unique_ptr<TNvLexemInfo> Root;
  // Bytes after the outermost element make the parse fail, and a failed parse leaves no root.
  if (!TAsn1Matcher::Match(Description, R, Root) || !R.Empty()) {
    FData.clear();
    return false;
  }
  FRoot = std::move(Root);
  return true;
}

const TNvLexemInfo &TNvASN1Compiler::Root() const {
  if (!FRoot) {
    WrongFormat();
  }
  return *FRoot;
}

// Unlike the lexem's own search, this one tests the root's name too. Before a successful Parse it
// returns nullptr, where Root throws.
const TNvLexemInfo *TNvASN1Compiler::GetValueByName(AnsiStringView Name) const {
  if (!FRoot) {
    return nullptr;
  }
  if (Name == FRoot->Name()) {
    return FRoot.get();
  }
  return FRoot->GetValueByName(Name);
}

// The function-local static is built on first use and keeps its address, which the lexems'
// description pointers need. Member order fixes the indexes for GetValue: within TBSCertificate,
// Version is 0, SerialNumber 1 and Extensions 9, so inserting a member shifts those after it.
const TNvASN1Desc &asn1_CERTIFICATE_DESC() {
  static const TNvASN1Desc Desc =
      Seq("Certificate",
          {Seq("TBSCertificate",
               {Opt(Exp(0, D("Version", TAsn1Kind::Integer))), D("SerialNumber", TAsn1Kind::Integer),
                AlgId("Signature"), Name("Issuer"),
                Seq("Validity", {D("NotBefore", TAsn1Kind::Time), D("NotAfter", TAsn1Kind::Time)}), Name("Subject"),
                Seq("SubjectPublicKeyInfo", {AlgId("Algorithm"), D("SubjectPublicKey", TAsn1Kind::BitString)}),
                Opt(Imp(1, D("IssuerUniqueID", TAsn1Kind::BitString))),
                Opt(Imp(2, D("SubjectUniqueID", TAsn1Kind::BitString))), Opt(Exp(3, Extensions("Extensions")))}),
           AlgId("SignatureAlgorithm"), D("SignatureValue", TAsn1Kind::BitString)});
  return Desc;
}

const TNvASN1Desc &asn1_CERTIFICATE_LIST_DESC() {
  static const TNvASN1Desc Desc = CertificateList(false);
  return Desc;
}

const TNvASN1Desc &asn1_PARTIAL_CERTIFICATE_LIST_DESC() {
  static const TNvASN1Desc Desc = CertificateList(true);
  return Desc;
}

const TNvASN1Desc &asn1_EXTENSIONS_DESC() {
  static const TNvASN1Desc Desc = Extensions("Extensions");
  return Desc;
}

// The content of AuthSafe stays an undecoded Any; reading what is packed inside takes a further
// Parse with another description.
const TNvASN1Desc &asn1_PFX_DESC() {
  static const TNvASN1Desc Desc =
      Seq("PFX", {D("Version", TAsn1Kind::Integer), ContentInfo("AuthSafe"),
                  Opt(Seq("MacData", {Seq("Mac", {AlgId("DigestAlgorithm"), D("Digest", TAsn1Kind::OctetString)}),
                                      D("MacSalt", TAsn1Kind::OctetString), Opt(D("Iters", TAsn1Kind::Integer))}))});
  return Desc;
}

const TNvASN1Desc &asn1_AUTH_SAFE_DESC_EX() {
  static const TNvASN1Desc Desc = SeqOf("AuthSafes", ContentInfo("AuthSafei"));
  return Desc;
}

// EncryptedContent must be primitive. If it comes in constructed form, split into pieces, Accepts
// refuses it, the member counts as absent, and the leftover element then fails the sequence.
const TNvASN1Desc &asn1_ENCRYPTED_DATA_DESC() {
  static const TNvASN1Desc Desc = Seq(
      "EncryptedData",
      {D("Version", TAsn1Kind::Integer),
       Seq("EncryptedContentInfo", {D("ContentType", TAsn1Kind::ObjectIdentifier), AlgId("ContentEncryptionAlgorithm"),
                                    Opt(Imp(0, D("EncryptedContent", TAsn1Kind::OctetString)))}),
       Opt(Imp(1, Attributes("UnprotectedAttrs")))});
  return Desc;
}

const TNvASN1Desc &asn1_SAFE_CONTENTS_DESC_EX() {
  static const TNvASN1Desc Desc =
      SeqOf("SafeBags", Seq("SafeBag", {D("BagID", TAsn1Kind::ObjectIdentifier), Exp(0, D("BagValue", TAsn1Kind::Any)),
                                        Opt(Attributes("BagAttributes"))}));
  return Desc;
}

const TNvASN1Desc &asn1_SAFE_BAG_VALUE_DESC() {
  static const TNvASN1Desc Desc =
      Seq("BagValue", {D("TypeID", TAsn1Kind::ObjectIdentifier), Exp(0, D("Value", TAsn1Kind::Any))});
  return Desc;
}

// Sid is Any because a signer may be named by a sequence or by a context-tagged key identifier.
// Certificates, CRLs and attributes are Any too, which keeps their encodings for separate parsing.
// EContent is optional, as a detached signature carries no content. "Version" occurs at two
// depths, and a search from the root finds that of SignedData, not that of a SignerInfo.
const TNvASN1Desc &asn1_CMS_SIGNED_DATA_DESC() {
  static const TNvASN1Desc Desc =
      Seq("ContentInfo",
          {D("ContentType", TAsn1Kind::ObjectIdentifier),
           Exp(0, Seq("SignedData",
                      {D("Version", TAsn1Kind::Integer), SetOf("DigestAlgorithms", AlgId("DigestAlgorithm")),
                       Seq("EncapContentInfo", {D("EContentType", TAsn1Kind::ObjectIdentifier),
                                                Opt(Exp(0, D("EContent", TAsn1Kind::OctetString)))}),
                       Opt(Imp(0, SetOf("Certificates", D("Certificate", TAsn1Kind::Any)))),
                       Opt(Imp(1, SetOf("Crls", D("Crl", TAsn1Kind::Any)))),
                       SetOf("SignerInfos",
                             Seq("SignerInfo",
                                 {D("Version", TAsn1Kind::Integer), D("Sid", TAsn1Kind::Any), AlgId("DigestAlgorithm"),
                                  Opt(Imp(0, SetOf("SignedAttrs", D("SignedAttr", TAsn1Kind::Any)))),
                                  AlgId("SignatureAlgorithm"), D("SignatureValue", TAsn1Kind::OctetString),
                                  Opt(Imp(1, SetOf("UnsignedAttrs", D("UnsignedAttr", TAsn1Kind::Any))))}))}))});
  return Desc;
}

// Each RecipientInfo is Any, since its variants differ in tag and layout; the caller has to look
// at the tag before parsing one further. OriginatorInfo is checked for its [0] tag only.
const TNvASN1Desc &asn1_CMS_ENVELOPED_DATA_DESC() {
  static const TNvASN1Desc Desc =
      Seq("ContentInfo",
          {D("ContentType", TAsn1Kind::ObjectIdentifier),
           Exp(0, Seq("EnvelopedData",
                      {D("Version", TAsn1Kind::Integer), Opt(Imp(0, D("OriginatorInfo", TAsn1Kind::Any))),
                       SetOf("RecipientInfos", D("RecipientInfo", TAsn1Kind::Any)),
                       Seq("EncryptedContentInfo",
                           {D("ContentType", TAsn1Kind::ObjectIdentifier), AlgId("ContentEncryptionAlgorithm"),
                            Opt(Imp(0, D("EncryptedContent", TAsn1Kind::OctetString)))}),
                       Opt(Imp(1, SetOf("UnprotectedAttrs", D("UnprotectedAttr", TAsn1Kind::Any))))}))});
  return Desc;
}

}  // namespace qn
