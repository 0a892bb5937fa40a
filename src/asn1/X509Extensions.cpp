/*
 * Turns DER-encoded X.509 extensions and algorithm identifiers into typed objects, using
 * TDerReader for every structure. TNvExtensions::Decode walks the Extensions list, asks
 * NewExtension for the class that fits each OID, then lets that object decode its own value. The
 * extension decoders report malformed input by returning false, which the list turns into one
 * exception, while the algorithm identifier code throws directly. A decoder may have filled some
 * fields before it returns false, so its object is fit for use only after true. Optional fields
 * are read in the order of their tags, because the reader looks only at the next element, and a
 * final emptiness check catches whatever is unknown or out of order.
 */
#include "asn1/X509Extensions.h"

#include <set>

#include "nvbase/NvConsts.h"

namespace qn {

namespace {

// Two upper-case digits per octet, high nibble first, so leading zeros stay: the octets 00 8F give
// "008F". Empty input gives an empty text.
String Hex(std::span<const uint8_t> Bytes) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  String S;
  for (uint8_t B : Bytes) {
    S.push_back(Digits[B >> 4]);
    S.push_back(Digits[B & 15]);
  }
  return S;
}

// One whole element of type Tag filling V, with Child over its contents.
bool Whole(std::span<const uint8_t> V, TAsn1Tag Tag, TDerReader &Child) {
  TDerReader R(V);
  // The emptiness test refuses octets after the element; without it, trailing data would pass
  // unnoticed.
  return R.Expect(Tag, Child) && R.Empty();
}

// A BIT STRING as a bit set: bit n of the string (first octet's top bit is 0) is bit n.
bool BitsToSet(std::span<const uint8_t> Contents, uint32_t &Set) {
  // Worked example: the contents 01 06 declare one unused bit and the octet 0000 0110. Its set
  // bits are at positions 5 and 6 counted from the top, so Set becomes 0x60. DerBitString has
  // already checked that the unused bits are zero, so they add nothing here.
  uint8_t Unused;
  std::span<const uint8_t> Bits;
  if (!DerBitString(Contents, Unused, Bits)) {
    return false;
  }
  Set = 0;
  for (size_t I = 0; I < Bits.size(); ++I) {
    for (int B = 0; B < 8; ++B) {
      if ((Bits[I] & (0x80 >> B)) != 0) {
        size_t N = I * 8 + static_cast<size_t>(B);
        // Only a set bit beyond 31 is refused, since the shift below would be undefined for it;
        // the top bit of the fifth octet is N = 4 * 8 + 0 = 32. Zero bits that far out are
        // ignored.
        if (N >= 32) {
          return false;
        }
        Set |= 1u << N;
      }
    }
  }
  return true;
}

// DistributionPointName CHOICE inside an explicit [0] (RFC 5280 4.2.1.13).
bool ReadDistributionPointName(const TDerElement &Outer, TNvGeneralNames &Full,
                               std::optional<TNvDistinguishedName> &Relative) {
  // The outer [0] is explicit, so its contents must be exactly one element, whose own tag selects
  // the alternative. Full is filled for a full name and Relative for a relative one; the other
  // stays as the caller passed it.
  TDerReader R(Outer.Contents);
  TDerElement E;
  if (!R.Element(E) || !R.Empty()) {
    return false;
  }
  if (E.Tag == asn1::Context(0, true)) {
    return Full.DecodeContents(E.Contents);
  }
  if (E.Tag == asn1::Context(1, true)) {
    // A relative name: re-wrap the SET contents as a one-RDN Name.
    TDerWriter W;
    // The implicit [1] tag stands in place of the SET tag, so E.Contents are the bare members of
    // the SET. TryDecode is given a complete name, hence both outer layers are rebuilt: A1 len X
    // becomes 30 len 31 len X.
    W.Begin(asn1::SequenceTag);
    W.Add(asn1::SetTag, E.Contents);
    W.End();
    TBytes Name;
    TNvDistinguishedName DN;
    if (!W.Finish(Name) || !DN.TryDecode(Name)) {
      return false;
    }
    Relative = std::move(DN);
    return true;
  }
  return false;
}

// Reads an optional BOOLEAN whose universal tag is replaced by the context tag, so the contents go
// straight to DerBoolean. Absence counts as success with Value false; a false return means
// malformed input only.
bool ReadImplicitBoolean(TDerReader &R, uint32_t Tag, bool &Value) {
  TDerElement E;
  bool Present;
  if (!R.Optional(asn1::Context(Tag, false), E, Present)) {
    return false;
  }
  if (!Present) {
    Value = false;
    return true;
  }
  return DerBoolean(E.Contents, Value);
}

// Maps the dotted OID text to the class that decodes it. An unlisted OID gets the base class,
// whose Decode accepts everything, so such an extension is kept with its raw value and Critical
// flag and it is left to the caller to act on them. A new extension class takes effect only once
// it has a branch here.
std::unique_ptr<TNvCertificateExtension> NewExtension(AnsiStringView OID) {
  if (OID == "2.5.29.19") {
    return std::make_unique<TNvCertBasicConstraintsExtension>();
  }
  if (OID == "2.5.29.15") {
    return std::make_unique<TNvCertKeyUsageExtension>();
  }
  if (OID == "2.5.29.37") {
    return std::make_unique<TNvCertExtendedKeyUsageExtension>();
  }
  if (OID == "2.5.29.17") {
    return std::make_unique<TNvCertSubjectAltNameExtension>();
  }
  if (OID == "2.5.29.18") {
    return std::make_unique<TNvCertIssuerAltNameExtension>();
  }
  if (OID == "2.5.29.29") {
    return std::make_unique<TNvCRLCertificateIssuerExtension>();
  }
  if (OID == "2.5.29.32") {
    return std::make_unique<TNvCertPoliciesExtension>();
  }
  if (OID == "2.5.29.14") {
    return std::make_unique<TNvCertSubjectKeyIdExtension>();
  }
  if (OID == "2.5.29.35") {
    return std::make_unique<TNvCertAuthorityKeyIdExtension>();
  }
  if (OID == "2.5.29.31") {
    return std::make_unique<TNvCertCRLDistributionPointsExtension>();
  }
  if (OID == "2.5.29.46") {
    return std::make_unique<TNvCertFreshestCRLExtension>();
  }
  if (OID == "2.5.29.28") {
    return std::make_unique<TNvCRLIssuingDistributionPointExtension>();
  }
  if (OID == "2.5.29.21") {
    return std::make_unique<TNvCRLReasonCodeExtension>();
  }
  if (OID == "2.5.29.20") {
    return std::make_unique<TNvCRLNumberExtension>();
  }
  if (OID == "2.5.29.27") {
    return std::make_unique<TNvCRLDeltaIndicatorExtension>();
  }
  if (OID == "1.3.6.1.5.5.7.1.1") {
    return std::make_unique<TNvCertAuthorityInfoAccessExtension>();
  }
  if (OID == "2.5.29.30") {
    return std::make_unique<TNvCertNameConstraintsExtension>();
  }
  return std::make_unique<TNvCertificateExtension>();
}

// Appends one entry to Out for each GeneralSubtree. An absent minimum or maximum keeps the default
// of TNvGeneralSubtree, 0 and no value. Entries read before a failure remain in Out.
bool ReadSubtrees(std::span<const uint8_t> Contents, std::vector<TNvGeneralSubtree> &Out) {
  TDerReader R(Contents);
  if (R.Empty()) {
    return false;  // GeneralSubtrees is SIZE (1..MAX)
  }
  while (!R.Empty()) {
    TDerReader S;
    TNvGeneralSubtree T;
    TDerElement E;
    bool Present;
    if (!R.Expect(asn1::SequenceTag, S) || !S.Element(E) || !T.Base.Decode(E)) {
      return false;
    }
    // V holds a number only after DerInteger succeeds, which is why it is copied under Present
    // alone.
    int64_t V;
    if (!S.Optional(asn1::Context(0, false), E, Present) || (Present && !DerInteger(E.Contents, V))) {
      return false;
    }
    if (Present) {
      T.Minimum = V;
    }
    if (!S.Optional(asn1::Context(1, false), E, Present) || (Present && !DerInteger(E.Contents, V))) {
      return false;
    }
    if (Present) {
      T.Maximum = V;
    }
    // Anything left over is refused, which also covers a [0] placed after [1]: the first Optional
    // finds another tag and reports absence, and the [0] is still there at this point.
    if (!S.Empty()) {
      return false;
    }
    Out.push_back(std::move(T));
  }
  return true;
}

[[noreturn]] void WrongFormat() { throw ENvError(TNvErrorCode::seWrongDataFormat); }

}  // namespace

// Both fields are optional, so the empty SEQUENCE 30 00 is valid and means no CA and no path
// limit. For 30 06 01 01 FF 02 01 03 the flag becomes true and the path length 3.
bool TNvCertBasicConstraintsExtension::Decode(std::span<const uint8_t> V) {
  TDerReader S;
  if (!Whole(V, asn1::SequenceTag, S)) {
    return false;
  }
  TDerElement E;
  bool Present;
  if (!S.Optional(asn1::Universal(asn1::Boolean), E, Present) ||
      (Present && !DerBoolean(E.Contents, CertificateAuthority))) {
    return false;
  }
  // Whatever follows the flag has to be the path length, so another type fails in ReadInteger. A
  // negative number is refused, and an absent one leaves the optional unset, which differs from a
  // limit of 0.
  if (!S.Empty()) {
    int64_t Len;
    if (!S.ReadInteger(Len) || Len < 0) {
      return false;
    }
    PathLenConstraint = Len;
  }
  return S.Empty();
}

bool TNvCertKeyUsageExtension::Decode(std::span<const uint8_t> V) {
  TDerReader R(V);
  TDerElement E;
  uint32_t Set;
  // Flags run from 0 to 8 (kfDecipherOnly), so a valid set is below 1 << 9 = 512. For 03 02 01 06
  // the set is 0x60, which is kfKeyCertSign and kfCRLSign.
  if (!R.Expect(asn1::Universal(asn1::BitString), E) || !R.Empty() || !BitsToSet(E.Contents, Set) || Set >= (1u << 9)) {
    return false;
  }
  KeyUsage = TNvKeyUsageFlags::FromBits(Set);
  return true;
}

bool TNvCertExtendedKeyUsageExtension::Decode(std::span<const uint8_t> V) {
  TDerReader S;
  // An empty list is refused, as the syntax demands at least one purpose.
  if (!Whole(V, asn1::SequenceTag, S) || S.Empty()) {
    return false;
  }
  while (!S.Empty()) {
    AnsiString Oid;
    if (!S.ReadOID(Oid)) {
      return false;
    }
    FExtendedKeyUsages.push_back(std::move(Oid));
  }
  return true;
}

// Serves the three alternative-name and issuer classes derived from it. It takes the element
// instead of a child reader because DecodeContents wants the contents octets of the SEQUENCE.
bool TNvGeneralNamesExtension::Decode(std::span<const uint8_t> V) {
  TDerReader R(V);
  TDerElement E;
  return R.Expect(asn1::SequenceTag, E) && R.Empty() && Names.DecodeContents(E.Contents);
}

bool TNvCertPoliciesExtension::Decode(std::span<const uint8_t> V) {
  TDerReader S;
  if (!Whole(V, asn1::SequenceTag, S) || S.Empty()) {
    return false;
  }
  while (!S.Empty()) {
    TDerReader P;
    TNvCertPolicy Policy;
    if (!S.Expect(asn1::SequenceTag, P) || !P.ReadOID(Policy.Identifier)) {
      return false;
    }
    // Qualifiers may be left out, but when the SEQUENCE is there it must be the last field and
    // hold at least one entry.
    if (!P.Empty()) {
      TDerReader Qs;
      if (!P.Expect(asn1::SequenceTag, Qs) || !P.Empty() || Qs.Empty()) {
        return false;
      }
      while (!Qs.Empty()) {
        TDerReader Q;
        AnsiString QId;
        TDerElement QV;
        if (!Qs.Expect(asn1::SequenceTag, Q) || !Q.ReadOID(QId) || !Q.Element(QV) || !Q.Empty()) {
          return false;
        }
        // Only CPS pointers are kept. Another qualifier must still be an OID followed by exactly
        // one element, and is then dropped without an error.
        if (QId == "1.3.6.1.5.5.7.2.1") {
          String Uri;
          if (!(QV.Tag == asn1::Universal(asn1::IA5String)) || !DerStringToText(asn1::IA5String, QV.Contents, Uri)) {
            return false;
          }
          Policy.CPSUris.push_back(std::move(Uri));
        }
      }
    }
    Policies.push_back(std::move(Policy));
  }
  return true;
}

bool TNvCertSubjectKeyIdExtension::Decode(std::span<const uint8_t> V) {
  TDerReader R(V);
  std::span<const uint8_t> Id;
  if (!R.ReadOctetString(Id) || !R.Empty()) {
    return false;
  }
  // The OCTET STRING here is a second one, inside the extnValue contents; only the inner octets
  // become the text.
  KeyIdentifier = Hex(Id);
  return true;
}

bool TNvCertAuthorityKeyIdExtension::Decode(std::span<const uint8_t> V) {
  TDerReader S;
  if (!Whole(V, asn1::SequenceTag, S)) {
    return false;
  }
  TDerElement E;
  bool Present;
  if (!S.Optional(asn1::Context(0, false), E, Present)) {
    return false;
  }
  // The tag is implicit, so E.Contents are the key identifier octets themselves with no inner
  // OCTET STRING header.
  if (Present) {
    KeyIdentifier = Hex(E.Contents);
  }
  if (!S.Optional(asn1::Context(1, true), E, Present) || (Present && !CertIssuers.DecodeContents(E.Contents))) {
    return false;
  }
  // Only the INTEGER form is checked and the octets are kept as text, so a serial number longer
  // than 64 bits is not cut. A leading sign octet stays visible: 00 8F gives "008F".
  if (!S.Optional(asn1::Context(2, false), E, Present) || (Present && !DerIntegerValid(E.Contents))) {
    return false;
  }
  if (Present) {
    CertSerialNumber = Hex(E.Contents);
  }
  return S.Empty();
}

bool TNvCertCRLDistributionPointsExtension::Decode(std::span<const uint8_t> V) {
  TDerReader S;
  if (!Whole(V, asn1::SequenceTag, S) || S.Empty()) {
    return false;
  }
  // Each point is built in a local object and moved into Points once all three of its optional
  // fields are read and nothing is left.
  while (!S.Empty()) {
    TDerReader P;
    TNvDistributionPoint Point;
    TDerElement E;
    bool Present;
    if (!S.Expect(asn1::SequenceTag, P)) {
      return false;
    }
    if (!P.Optional(asn1::Context(0, true), E, Present) ||
        (Present && !ReadDistributionPointName(E, Point.DistributionPointName, Point.NameRelativeToCRLIssuer))) {
      return false;
    }
    if (!P.Optional(asn1::Context(1, false), E, Present)) {
      return false;
    }
    if (Present) {
      uint32_t Set;
      // TNvReasonFlags has 16 bits, so the bound keeps the cast below from silently dropping
      // higher bits.
      if (!BitsToSet(E.Contents, Set) || Set > 0xFFFF) {
        return false;
      }
      Point.Reasons = static_cast<TNvReasonFlags>(Set);
    }
    if (!P.Optional(asn1::Context(2, true), E, Present) || (Present && !Point.CRLIssuer.DecodeContents(E.Contents)) ||
        !P.Empty()) {
      return false;
    }
    Points.push_back(std::move(Point));
  }
  return true;
}

bool TNvCRLIssuingDistributionPointExtension::Decode(std::span<const uint8_t> V) {
  TDerReader S;
  if (!Whole(V, asn1::SequenceTag, S)) {
    return false;
  }
  TDerElement E;
  bool Present;
  if (!S.Optional(asn1::Context(0, true), E, Present) ||
      (Present && !ReadDistributionPointName(E, DistributionPointName, NameRelativeToCRLIssuer))) {
    return false;
  }
  // These calls follow the tag order [1], [2], then [3] to [5] below. Swapping two of them would
  // make a present field look absent and the final emptiness check fail.
  if (!ReadImplicitBoolean(S, 1, OnlyContainsUserCerts) || !ReadImplicitBoolean(S, 2, OnlyContainsCACerts)) {
    return false;
  }
  if (!S.Optional(asn1::Context(3, false), E, Present)) {
    return false;
  }
  // An absent [3] leaves OnlySomeReasons at 0, the same value as a bit string with no bit set.
  if (Present) {
    uint32_t Set;
    if (!BitsToSet(E.Contents, Set) || Set > 0xFFFF) {
      return false;
    }
    OnlySomeReasons = static_cast<TNvReasonFlags>(Set);
  }
  return ReadImplicitBoolean(S, 4, IndirectCRL) && ReadImplicitBoolean(S, 5, OnlyContainsAttributeCerts) && S.Empty();
}

bool TNvCRLReasonCodeExtension::Decode(std::span<const uint8_t> V) {
  TDerReader R(V);
  TDerElement E;
  int64_t Code;
  // The accepted codes are exactly the enumerators of TNvCRLReason, 0 to 10 without 7, so the cast
  // below yields a named value.
  if (!R.Expect(asn1::Universal(asn1::Enumerated), E) || !R.Empty() || !DerInteger(E.Contents, Code) || Code < 0 ||
      Code > 10 || Code == 7) {
    return false;
  }
  Reason = static_cast<TNvCRLReason>(Code);
  return true;
}

// Also decodes the delta CRL indicator, which has the same syntax. The number stays hexadecimal
// text because it may exceed 64 bits; DerIntegerValid guarantees at least one octet, so the text
// is not empty after success.
bool TNvCRLNumberExtension::Decode(std::span<const uint8_t> V) {
  TDerReader R(V);
  TDerElement E;
  if (!R.Expect(asn1::Universal(asn1::Integer), E) || !R.Empty() || !DerIntegerValid(E.Contents)) {
    return false;
  }
  Number = Hex(E.Contents);
  return true;
}

bool TNvCertAuthorityInfoAccessExtension::Decode(std::span<const uint8_t> V) {
  TDerReader S;
  if (!Whole(V, asn1::SequenceTag, S) || S.Empty()) {
    return false;
  }
  while (!S.Empty()) {
    TDerReader A;
    TNvAccessDescription D;
    TDerElement E;
    // The location may be a general name of whichever kind TNvGeneralName decodes, and the access
    // method is stored without being matched against known OIDs.
    if (!S.Expect(asn1::SequenceTag, A) || !A.ReadOID(D.AccessMethod) || !A.Element(E) || !D.AccessLocation.Decode(E) ||
        !A.Empty()) {
      return false;
    }
    Descriptions.push_back(std::move(D));
  }
  return true;
}

bool TNvCertNameConstraintsExtension::Decode(std::span<const uint8_t> V) {
  TDerReader S;
  if (!Whole(V, asn1::SequenceTag, S)) {
    return false;
  }
  TDerElement E;
  bool Present;
  // ReadSubtrees refuses an empty list, so after success an empty vector means that the field was
  // absent. The closing test relies on this.
  if (!S.Optional(asn1::Context(0, true), E, Present) || (Present && !ReadSubtrees(E.Contents, Permitted))) {
    return false;
  }
  if (!S.Optional(asn1::Context(1, true), E, Present) || (Present && !ReadSubtrees(E.Contents, Excluded))) {
    return false;
  }
  // RFC 5280 4.2.1.10: at least one of the two is present.
  return S.Empty() && !(Permitted.empty() && Excluded.empty());
}

// The reference points to an object owned by the list and ends with the next Clear or Decode.
const TNvCertificateExtension &TNvExtensions::GetExtension(size_t Index) const {
  if (Index >= FItems.size()) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
  return *FItems[Index];
}

// Compares the dotted text exactly. Decode refuses duplicate OIDs, so at most one entry can match.
// The list keeps ownership of the result.
const TNvCertificateExtension *TNvExtensions::FindExtensionByOID(AnsiStringView OID) const noexcept {
  for (const auto &E : FItems) {
    if (E->OID == OID) {
      return E.get();
    }
  }
  return nullptr;
}

void TNvExtensions::Decode(std::span<const uint8_t> Der) {
  // The old list goes first and new entries gather in the local Items, which replace FItems only
  // at the end. An exception on the way therefore leaves an empty list, not a partial one.
  FItems.clear();
  std::vector<std::unique_ptr<TNvCertificateExtension>> Items;
  std::set<AnsiString> Seen;
  TDerReader S;
  auto Fail = []() { throw ENvError(TNvErrorCode::seWrongExtensionData); };
  if (!Whole(Der, asn1::SequenceTag, S)) {
    Fail();
  }
  while (!S.Empty()) {
    TDerReader X;
    AnsiString Oid;
    bool Critical = false;
    TDerElement E;
    bool Present;
    std::span<const uint8_t> Value;
    // Reads the OID, the optional critical flag and the OCTET STRING in that order, with nothing
    // after them. Critical keeps its false when the flag is absent. The insertion into Seen comes
    // last in the chain and fails when the OID has occurred before.
    if (!S.Expect(asn1::SequenceTag, X) || !X.ReadOID(Oid) || !X.Optional(asn1::Universal(asn1::Boolean), E, Present) ||
        (Present && !DerBoolean(E.Contents, Critical)) || !X.ReadOctetString(Value) || !X.Empty() ||
        !Seen.insert(Oid).second) {
      Fail();
    }
    std::unique_ptr<TNvCertificateExtension> Ext = NewExtension(Oid);
    Ext->OID = Oid;
    Ext->Critical = Critical;
    // Value is a view into the caller's bytes, so the octets are copied to let the extension
    // outlive them.
    Ext->Value.assign(Value.begin(), Value.end());
    if (!Ext->Decode(Value)) {
      Fail();
    }
    Items.push_back(std::move(Ext));
  }
  FItems = std::move(Items);
}

// The OID must match a row exactly. An unknown one throws instead of giving haNone, so callers
// need no check of the result.
TNvHashAlgorithm OidToHashAlgorithm(AnsiStringView OID) {
  struct TRow {
    const char *OID;
    TNvHashAlgorithm Hash;
  };
  static constexpr TRow Rows[] = {
      {"1.3.14.3.2.26", TNvHashAlgorithm::haSHA1},
      {"2.16.840.1.101.3.4.2.4", TNvHashAlgorithm::haSHA224},
      {"2.16.840.1.101.3.4.2.1", TNvHashAlgorithm::haSHA256},
      {"2.16.840.1.101.3.4.2.2", TNvHashAlgorithm::haSHA384},
      {"2.16.840.1.101.3.4.2.3", TNvHashAlgorithm::haSHA512},
      {"1.2.840.113549.2.5", TNvHashAlgorithm::haMD5},
      {"1.2.840.113549.2.4", TNvHashAlgorithm::haMD4},
      {"1.2.840.113549.2.2", TNvHashAlgorithm::haMD2},
  };
  for (const TRow &R : Rows) {
    if (OID == R.OID) {
      return R.Hash;
    }
  }
  throw ENvError(TNvErrorCode::seUnknownHashAlgorithm);
}

void TNvASN1AlgorithmIdentifier::Decode(std::span<const uint8_t> Der) {
  TDerReader S;
  TDerReader R(Der);
  AnsiString Oid;
  if (!R.Expect(asn1::SequenceTag, S) || !R.Empty() || !S.ReadOID(Oid)) {
    WrongFormat();
  }
  // Algorithm and Parameters are assigned only after the whole structure has been read, so a
  // malformed one leaves the old values. Parameters takes the encoded element with its header,
  // which lets Encode write it back unchanged; an explicit NULL is stored as 05 00 and stays
  // distinct from absent parameters.
  TBytes Params;
  if (!S.Empty()) {
    TDerElement E;
    if (!S.Element(E) || !S.Empty()) {
      WrongFormat();
    }
    Params.assign(E.Encoded.begin(), E.Encoded.end());
  }
  Algorithm = std::move(Oid);
  Parameters = std::move(Params);
  // Has to come after both assignments, since an override derives its fields from them.
  Interpret();
}

TBytes TNvASN1AlgorithmIdentifier::Encode() const {
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.AddOID(Algorithm);
  if (!Parameters.empty()) {
    W.AddEncoded(Parameters);
  }
  W.End();
  TBytes Out;
  // Writer failures are sticky, so this one check also covers an Algorithm text that is no valid
  // OID and Parameters that are not one whole element.
  if (!W.Finish(Out)) {
    WrongFormat();
  }
  return Out;
}

void TNvSignatureAlgorithmIdentifier::Interpret() {
  using H = TNvHashAlgorithm;
  using A = TNvAsymmetricAlgorithm;
  using P = TNvPaddingMode;
  struct TRow {
    const char *OID;
    A Key;
    H Hash;
    P Padding;
  };
  // RFC 3279, RFC 4055, RFC 5758, RFC 8410.
  static constexpr TRow Rows[] = {
      {"1.2.840.113549.1.1.2", A::aaRSA, H::haMD2, P::pmPKCS1},
      {"1.2.840.113549.1.1.3", A::aaRSA, H::haMD4, P::pmPKCS1},
      {"1.2.840.113549.1.1.4", A::aaRSA, H::haMD5, P::pmPKCS1},
      {"1.2.840.113549.1.1.5", A::aaRSA, H::haSHA1, P::pmPKCS1},
      {"1.2.840.113549.1.1.14", A::aaRSA, H::haSHA224, P::pmPKCS1},
      {"1.2.840.113549.1.1.11", A::aaRSA, H::haSHA256, P::pmPKCS1},
      {"1.2.840.113549.1.1.12", A::aaRSA, H::haSHA384, P::pmPKCS1},
      {"1.2.840.113549.1.1.13", A::aaRSA, H::haSHA512, P::pmPKCS1},
      {"1.2.840.113549.1.1.10", A::aaRSA, H::haNone, P::pmPSS},
      {"1.2.840.10040.4.3", A::aaDSA, H::haSHA1, P::pmNone},
      {"2.16.840.1.101.3.4.3.1", A::aaDSA, H::haSHA224, P::pmNone},
      {"2.16.840.1.101.3.4.3.2", A::aaDSA, H::haSHA256, P::pmNone},
      {"1.2.840.10045.4.1", A::aaEC, H::haSHA1, P::pmNone},
      {"1.2.840.10045.4.3.1", A::aaEC, H::haSHA224, P::pmNone},
      {"1.2.840.10045.4.3.2", A::aaEC, H::haSHA256, P::pmNone},
      {"1.2.840.10045.4.3.3", A::aaEC, H::haSHA384, P::pmNone},
      {"1.2.840.10045.4.3.4", A::aaEC, H::haSHA512, P::pmNone},
      {"1.3.101.112", A::aaEd25519, H::haNone, P::pmNone},
  };
  // Everything is reset first, so decoding into a used object keeps nothing from the previous
  // algorithm, and an OID without a row ends with the none values.
  PublicKeyAlgorithm = A::aaNone;
  HashAlgorithm = H::haNone;
  PaddingMode = P::pmNone;
  PSSParams = TNvPSSParams();
  for (const TRow &R : Rows) {
    if (Algorithm == R.OID) {
      PublicKeyAlgorithm = R.Key;
      HashAlgorithm = R.Hash;
      PaddingMode = R.Padding;
      break;
    }
  }
  // The PSS row carries haNone because its hash is in the parameters and ends up in PSSParams, not
  // in HashAlgorithm. Without parameters the defaults stand: SHA-1 for both hashes, salt length 20
  // and trailer field 1.
  if (PaddingMode != P::pmPSS || Parameters.empty()) {
    return;
  }
  // RSASSA-PSS-params: every field explicit and defaulted (RFC 4055 section 3.1).
  TDerReader S;
  TDerReader R(Parameters);
  if (!R.Expect(asn1::SequenceTag, S)) {
    WrongFormat();
  }
  TDerElement E;
  bool Present;
  if (!S.Optional(asn1::Context(0, true), E, Present)) {
    WrongFormat();
  }
  if (Present) {
    TNvASN1AlgorithmIdentifier Hash;
    // The tag is explicit, so the contents are a complete AlgorithmIdentifier that Decode can take
    // as it is.
    Hash.Decode(E.Contents);
    PSSParams.HashAlgorithm = OidToHashAlgorithm(Hash.Algorithm);
  }
  if (!S.Optional(asn1::Context(1, true), E, Present)) {
    WrongFormat();
  }
  if (Present) {
    TNvASN1AlgorithmIdentifier Mgf;
    Mgf.Decode(E.Contents);
    // MGF1 is the only mask generation function accepted. Its own parameter is another
    // AlgorithmIdentifier naming the hash, hence the second Decode; when that parameter is absent,
    // decoding the empty bytes throws.
    if (Mgf.Algorithm != "1.2.840.113549.1.1.8") {
      WrongFormat();
    }
    TNvASN1AlgorithmIdentifier MgfHash;
    MgfHash.Decode(Mgf.Parameters);
    PSSParams.MaskGenHashAlgorithm = OidToHashAlgorithm(MgfHash.Algorithm);
  }
  // Tag 2 is the salt length and tag 3 the trailer field, both explicit INTEGERs. The element A2
  // 03 02 01 20 sets SaltLength to 32. An absent field keeps its default.
  for (uint32_t Tag = 2; Tag <= 3; ++Tag) {
    if (!S.Optional(asn1::Context(Tag, true), E, Present)) {
      WrongFormat();
    }
    if (Present) {
      TDerReader I(E.Contents);
      int64_t V;
      if (!I.ReadInteger(V) || !I.Empty() || V < 0) {
        WrongFormat();
      }
      (Tag == 2 ? PSSParams.SaltLength : PSSParams.TrailerField) = V;
    }
  }
  if (!S.Empty()) {
    WrongFormat();
  }
}

void TNvASNUtils::Parse(const TNvLexemInfo &Lexem, TNvDistinguishedName &Name) {
  if (Lexem.IsNull() || !Name.TryDecode(Lexem.EncodedView())) {
    WrongFormat();
  }
}

void TNvASNUtils::Parse(const TNvLexemInfo &Lexem, TNvASN1AlgorithmIdentifier &Algorithm) {
  if (Lexem.IsNull()) {
    WrongFormat();
  }
  // Decode calls the virtual Interpret, so a TNvSignatureAlgorithmIdentifier passed through this
  // base reference also gets its key, hash and padding fields.
  Algorithm.Decode(Lexem.EncodedView());
}

void TNvASNUtils::Parse(const TNvLexemInfo &Lexem, TNvExtensions &Extensions) {
  if (Lexem.IsNull()) {
    Extensions.Clear();  // a certificate without extensions
    return;
  }
  Extensions.Decode(Lexem.EncodedView());
}

}  // namespace qn
