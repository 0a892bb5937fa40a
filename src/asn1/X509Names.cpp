/*
 * Reads, writes, compares and prints X.509 names. TryDecode flattens a DER Name into an attribute
 * list whose entries carry the index of their relative name; Encode rebuilds the nesting from
 * those indexes, so attributes of one relative name must stay adjacent and in rising order.
 * FEncoded holds the bytes last decoded, which Encode returns unchanged until Add clears them.
 * General names are decoded by context tag, and the directory kind hands its contents to the
 * distinguished-name code.
 */
#include "asn1/X509Names.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "nvbase/NvConsts.h"

namespace qn {

namespace {

// ToString searches this table by OID; a type without an entry is printed in dotted form with a
// hexadecimal value.
struct TShortName {
  const char *OID;
  const char *Name;
};

// RFC 4514 section 3 and the common additions (RFC 4519, PKCS #9).
constexpr TShortName ShortNames[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.6", "C"},
    {"2.5.4.9", "street"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.4", "SN"},
    {"2.5.4.42", "GN"},
    {"2.5.4.12", "title"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
};

String Hex(std::span<const uint8_t> Bytes) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  String S;
  for (uint8_t B : Bytes) {
    S.push_back(Digits[B >> 4]);
    S.push_back(Digits[B & 15]);
  }
  return S;
}

// Widens byte by byte without decoding, so it suits only ASCII input such as OIDs, short names and
// address text.
String Ascii(AnsiStringView S) { return String(S.begin(), S.end()); }

// Normalized: white space trimmed and collapsed, case folded (RFC 5280 section 7.1).
String Normalized(StringView S) {
  String Out;
  bool Space = false;
  for (char16_t C : S) {
    if (C == u' ' || C == u'\t' || C == u'\n' || C == u'\r') {
      // A blank is only noted here and written when another character follows, so trailing blanks
      // vanish; with Out still empty nothing is noted, which drops leading ones. "  a \t b " gives
      // "a b".
      Space = !Out.empty();
      continue;
    }
    if (Space) {
      Out.push_back(u' ');
      Space = false;
    }
    Out.push_back(C);
  }
  return Out;
}

String EscapeValue(StringView V) {
  String Out;
  for (size_t I = 0; I < V.size(); ++I) {
    char16_t C = V[I];
    bool Special = C == u'"' || C == u'+' || C == u',' || C == u';' || C == u'<' || C == u'>' || C == u'\\';
    // A blank needs escaping only at either end, and "#" only in front, where it would read as the
    // start of a hexadecimal value.
    if ((I == 0 && (C == u'#' || C == u' ')) || (I + 1 == V.size() && C == u' ') || Special) {
      Out.push_back(u'\\');
      Out.push_back(C);
    } else if (C < 0x20 || C == 0x7F) {
      // Control characters become a backslash and two hexadecimal digits: a line feed gives "\0A",
      // four bytes with the terminator.
      char Buf[8];
      std::snprintf(Buf, sizeof(Buf), "\\%02X", unsigned(C));
      Out += Ascii(Buf);
    } else {
      Out.push_back(C);
    }
  }
  return Out;
}

// Fails only when a string's contents do not convert; a value of another type falls back to "#"
// and its whole encoding.
bool ValueText(const TDerElement &V, String &Text) {
  if (V.Tag.Class == TAsn1Class::Universal && !V.Tag.Constructed && DerIsStringTag(V.Tag.Number)) {
    return DerStringToText(V.Tag.Number, V.Contents, Text);
  }
  Text = u"#" + Hex(V.Encoded);
  return true;
}

// The same test as in ValueText, so true here means that Value holds real text and not the "#"
// form. ToString and AttributesEqual rely on that.
bool IsStringValue(const TNvNameAttribute &A) {
  return A.ValueTag.Class == TAsn1Class::Universal && !A.ValueTag.Constructed && DerIsStringTag(A.ValueTag.Number);
}

bool AttributesEqual(const TNvNameAttribute &A, const TNvNameAttribute &B) {
  if (A.OID != B.OID) {
    return false;
  }
  // The string types themselves are not compared: a PrintableString "Abc" equals a UTF8String
  // "abc". Normalized leaves case alone, and AnsiSameText ignores it.
  if (IsStringValue(A) && IsStringValue(B)) {
    return AnsiSameText(Normalized(A.Value), Normalized(B.Value));
  }
  return A.ValueEncoded == B.ValueEncoded;
}

String IPText(std::span<const uint8_t> B) {
  char Buf[INET6_ADDRSTRLEN + 1] = {};
  if (B.size() == 4) {
    inet_ntop(AF_INET, B.data(), Buf, sizeof(Buf));
    return Ascii(Buf);
  }
  if (B.size() == 16) {
    inet_ntop(AF_INET6, B.data(), Buf, sizeof(Buf));
    return Ascii(Buf);
  }
  if (B.size() == 8 || B.size() == 32) {
    // Name constraints: an address and its mask (RFC 5280 4.2.1.10).
    size_t Half = B.size() / 2;
    return IPText(B.first(Half)) + u"/" + IPText(B.subspan(Half));
  }
  return Hex(B);
}

}  // namespace

const TNvNameAttribute &TNvDistinguishedName::Attribute(size_t Index) const {
  if (Index >= FAttributes.size()) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  return FAttributes[Index];
}

bool TNvDistinguishedName::Equals(const TNvDistinguishedName &Value) const {
  if (FRDNCount != Value.FRDNCount || FAttributes.size() != Value.FAttributes.size()) {
    return false;
  }
  for (size_t I = 0; I < FAttributes.size(); ++I) {
    // Comparing the indexes tells apart names that group the same attributes differently: with
    // three attributes in two relative names, indexes 0,0,1 and 0,1,1 pass the count checks above
    // but differ here.
    if (FAttributes[I].RDN != Value.FAttributes[I].RDN || !AttributesEqual(FAttributes[I], Value.FAttributes[I])) {
      return false;
    }
  }
  return true;
}

int TNvDistinguishedName::IndexOfOId(AnsiStringView OID) const noexcept {
  for (size_t I = 0; I < FAttributes.size(); ++I) {
    if (FAttributes[I].OID == OID) {
      return static_cast<int>(I);
    }
  }
  return -1;
}

String TNvDistinguishedName::GetValueFromIndex(size_t Index) const { return Attribute(Index).Value; }

// An absent attribute and one with empty text both give an empty string; IndexOfOId tells them
// apart.
String TNvDistinguishedName::GetValue(AnsiStringView OID) const {
  int I = IndexOfOId(OID);
  return I < 0 ? String() : FAttributes[static_cast<size_t>(I)].Value;
}

bool TNvDistinguishedName::Add(AnsiStringView OID, StringView Value, uint32_t Number) {
  TBytes Oid;
  TBytes Contents;
  // Everything that can be refused is tried on locals before a member changes, so a false result
  // leaves the name as it was.
  if (!DerTextToOID(OID, Oid) || !DerTextToString(Number, Value, Contents)) {
    return false;
  }
  TDerWriter W;
  W.Add(asn1::Universal(Number), Contents);
  TNvNameAttribute A;
  A.OID = AnsiString(OID);
  A.ValueTag = asn1::Universal(Number);
  if (!W.Finish(A.ValueEncoded)) {
    return false;
  }
  A.Value = String(Value);
  // Each call opens a relative name of its own, so names built with Add have one attribute in
  // each; multi-valued ones come from TryDecode.
  A.RDN = FRDNCount++;
  FAttributes.push_back(std::move(A));
  // The kept encoding no longer matches the attributes; without this, Encode would return the name
  // without the new one.
  FEncoded.clear();
  return true;
}

TBytes TNvDistinguishedName::Encode() const {
  // Returning the decoded bytes keeps a name identical to its source, even where rebuilding it
  // would order set members differently.
  if (!FEncoded.empty()) {
    return FEncoded;
  }
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  size_t I = 0;
  for (size_t R = 0; R < FRDNCount; ++R) {
    W.Begin(asn1::SetTag);
    // DER sorts the members of a SET OF by their encodings (X.690 11.6).
    std::vector<TBytes> Members;
    for (; I < FAttributes.size() && FAttributes[I].RDN == R; ++I) {
      TDerWriter M;
      M.Begin(asn1::SequenceTag);
      M.AddOID(FAttributes[I].OID);
      M.AddEncoded(FAttributes[I].ValueEncoded);
      M.End();
      TBytes B;
      if (!M.Finish(B)) {
        throw ENvError(TNvErrorCode::seWrongDataFormat);
      }
      Members.push_back(std::move(B));
    }
    // Byte vectors compare lexicographically as unsigned values, a shorter prefix first, which
    // gives the DER order.
    std::sort(Members.begin(), Members.end());
    for (const TBytes &B : Members) {
      W.AddEncoded(B);
    }
    W.End();
  }
  W.End();
  TBytes Out;
  if (!W.Finish(Out)) {
    throw ENvError(TNvErrorCode::seWrongDataFormat);
  }
  return Out;
}

bool TNvDistinguishedName::TryDecode(std::span<const uint8_t> Data) {
  TDerReader R(Data);
  TDerReader Seq;
  // The Name must fill Data exactly; bytes after the sequence make it fail. An empty sequence is
  // accepted and gives a name with no attributes.
  if (!R.Expect(asn1::SequenceTag, Seq) || !R.Empty()) {
    return false;
  }
  std::vector<TNvNameAttribute> Attrs;
  size_t RDN = 0;
  while (!Seq.Empty()) {
    TDerReader Set;
    if (!Seq.Expect(asn1::SetTag, Set) || Set.Empty()) {
      return false;  // a relative name has at least one attribute
    }
    while (!Set.Empty()) {
      TDerReader Atv;
      TNvNameAttribute A;
      TDerElement V;
      // An attribute is exactly an OID and one value of whatever type; anything left over rejects
      // the whole name.
      if (!Set.Expect(asn1::SequenceTag, Atv) || !Atv.ReadOID(A.OID) || !Atv.Element(V) || !Atv.Empty() ||
          !ValueText(V, A.Value)) {
        return false;
      }
      A.ValueTag = V.Tag;
      A.ValueEncoded.assign(V.Encoded.begin(), V.Encoded.end());
      A.RDN = RDN;
      Attrs.push_back(std::move(A));
    }
    ++RDN;
  }
  // Members are replaced only after the whole input has parsed, so a failed call keeps the former
  // name.
  FAttributes = std::move(Attrs);
  FRDNCount = RDN;
  FEncoded.assign(Data.begin(), Data.end());
  return true;
}

void TNvDistinguishedName::Decode(const TBytes &Buffer, size_t Offset, size_t Count) {
  // Offset is checked first so that the subtraction cannot wrap, and no sum of Offset and Count is
  // formed that could overflow.
  if (Offset > Buffer.size() || Count > Buffer.size() - Offset ||
      !TryDecode(std::span<const uint8_t>(Buffer).subspan(Offset, Count))) {
    throw ENvError(TNvErrorCode::seWrongDataFormat);
  }
}

String TNvDistinguishedName::ToString() const {
  String Out;
  // Testing before decrementing lets the unsigned index run down to 0 and stop. Relative names
  // stored as C=US, O=Org, CN=x print as "CN=x,O=Org,C=US".
  for (size_t R = FRDNCount; R-- > 0;) {
    bool FirstInRDN = true;
    for (const TNvNameAttribute &A : FAttributes) {
      if (A.RDN != R) {
        continue;
      }
      if (!Out.empty()) {
        // The first attribute of a relative name is parted from the previous name by a comma, the
        // following ones by a plus sign; the very first gets neither.
        Out.push_back(FirstInRDN ? u',' : u'+');
      }
      FirstInRDN = false;
      const char *Short = nullptr;
      for (const TShortName &S : ShortNames) {
        if (A.OID == S.OID) {
          Short = S.Name;
          break;
        }
      }
      Out += Short != nullptr ? Ascii(Short) : Ascii(A.OID);
      Out.push_back(u'=');
      // RFC 4514 2.4: values of unknown types as "#" and their BER/DER encoding.
      Out += Short != nullptr && IsStringValue(A) ? EscapeValue(A.Value) : u"#" + Hex(A.ValueEncoded);
    }
  }
  return Out;
}

// The list keeps ownership; the reference is valid only while the list holds that name.
const TNvDistinguishedName &TNvDistinguishedNameList::GetName(size_t Index) const {
  if (Index >= FNames.size()) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  return *FNames[Index];
}

bool TNvGeneralName::Equals(const TNvGeneralName &Other) const {
  if (Kind != Other.Kind) {
    return false;
  }
  if (Kind == TNvGeneralNameKind::DirectoryName) {
    return DirectoryName.Equals(Other.DirectoryName);
  }
  // DNS and mail names compare without regard to case. Kinds not handled here or above, URIs among
  // them, must match byte for byte in Raw.
  if (Kind == TNvGeneralNameKind::DNSName || Kind == TNvGeneralNameKind::RFC822Name) {
    return SameText(Value, Other.Value);
  }
  return Raw == Other.Raw;
}

bool TNvGeneralName::Decode(const TDerElement &E) {
  // This limit keeps both the cast to the enumeration and the index into Names in range.
  if (E.Tag.Class != TAsn1Class::Context || E.Tag.Number > 8) {
    return false;
  }
  // Kind, Raw and FName are set before the remaining checks, so after a false result the object is
  // partly filled and must be discarded, as DecodeContents does.
  Kind = static_cast<TNvGeneralNameKind>(E.Tag.Number);
  Raw.assign(E.Contents.begin(), E.Contents.end());
  static const char16_t *const Names[] = {u"OtherName",   u"RFC822Name",    u"DNSName",
                                          u"X400Address", u"DirectoryName", u"EDIPartyName",
                                          u"URI",         u"IPAddress",     u"RegisteredID"};
  FName = Names[E.Tag.Number];
  // These kinds hold nested elements, and their tag must carry the constructed bit; the other
  // kinds must be primitive.
  bool WantConstructed = Kind == TNvGeneralNameKind::OtherName || Kind == TNvGeneralNameKind::X400Address ||
                         Kind == TNvGeneralNameKind::DirectoryName || Kind == TNvGeneralNameKind::EDIPartyName;
  if (E.Tag.Constructed != WantConstructed) {
    return false;
  }
  switch (Kind) {
    case TNvGeneralNameKind::RFC822Name:
    case TNvGeneralNameKind::DNSName:
    case TNvGeneralNameKind::URI:
      // The context tag replaces the string's own tag, so the type has to be supplied here.
      return DerStringToText(asn1::IA5String, E.Contents, Value);
    case TNvGeneralNameKind::IPAddress:
      Value = IPText(E.Contents);
      return true;
    case TNvGeneralNameKind::RegisteredID: {
      AnsiString Oid;
      if (!DerOIDToText(E.Contents, Oid)) {
        return false;
      }
      Value = Ascii(Oid);
      return true;
    }
    case TNvGeneralNameKind::DirectoryName: {
      // Name is a CHOICE, so the tag is explicit (RFC 5280 appendix A.2).
      if (!DirectoryName.TryDecode(E.Contents)) {
        return false;
      }
      Value = DirectoryName.ToString();
      return true;
    }
    case TNvGeneralNameKind::OtherName: {
      TDerReader R(E.Contents);
      AnsiString Oid;
      TDerElement V;
      // The context tag also replaces the SEQUENCE tag, so the contents start directly with the
      // type OID, followed by the value under an explicit [0] and nothing else.
      if (!R.ReadOID(Oid) || !R.Expect(asn1::Context(0, true), V) || !R.Empty()) {
        return false;
      }
      // V.Contents is what lies inside the [0] wrapper, so the text shows the inner value without
      // that wrapper.
      Value = Ascii(Oid) + u":" + Hex(V.Contents);
      return true;
    }
    case TNvGeneralNameKind::X400Address:
    case TNvGeneralNameKind::EDIPartyName:
      Value = Hex(E.Contents);
      return true;
  }
  return false;
}

const TNvGeneralName &TNvGeneralNames::GetGeneralName(size_t Index) const {
  if (Index >= FNames.size()) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  return FNames[Index];
}

bool TNvGeneralNames::Equals(const TNvGeneralNames &Value) const {
  if (FNames.size() != Value.FNames.size()) {
    return false;
  }
  for (size_t I = 0; I < FNames.size(); ++I) {
    if (!FNames[I].Equals(Value.FNames[I])) {
      return false;
    }
  }
  return true;
}

bool TNvGeneralNames::HasEqual(const TNvDistinguishedName &Name) const {
  for (const TNvGeneralName &N : FNames) {
    if (N.Kind == TNvGeneralNameKind::DirectoryName && N.DirectoryName.Equals(Name)) {
      return true;
    }
  }
  return false;
}

bool TNvGeneralNames::DecodeContents(std::span<const uint8_t> Contents) {
  TDerReader R(Contents);
  std::vector<TNvGeneralName> Names;
  if (R.Empty()) {
    return false;
  }
  while (!R.Empty()) {
    TDerElement E;
    // A fresh object for each element keeps fields of one name from leaking into the next; one
    // malformed element rejects the list and leaves FNames untouched.
    TNvGeneralName N;
    if (!R.Element(E) || !N.Decode(E)) {
      return false;
    }
    Names.push_back(std::move(N));
  }
  FNames = std::move(Names);
  return true;
}

}  // namespace qn
