// The ASN.1 compiler: matches DER data against one of the built-in descriptions (a tree of
// labelled elements) and keeps the matched elements as a tree of lexemes whose values the
// certificate, revocation-list and PKCS #12 readers take by label.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "asn1/Der.h"

namespace qn {

enum class TAsn1Kind : uint8_t {
  Any,  // any one element, its contents not looked into
  Boolean,
  Integer,
  Enumerated,
  BitString,
  OctetString,
  Null,
  ObjectIdentifier,
  AnyString,  // any character string type
  Time,       // UTCTime or GeneralizedTime
  Sequence,
  SequenceOf,
  SetOf,
};

// TNvASN1Desc: one labelled element of a description. Tag >= 0 is a context-specific tag,
// explicit (a wrapper around the element) or implicit (in place of the universal one).
// Members hold the components of a SEQUENCE or the single item of a SEQUENCE OF / SET OF.
// A Skipped SEQUENCE OF is checked as one element but its items are not decoded.
struct TNvASN1Desc {
  const char *Name = "";
  TAsn1Kind Kind = TAsn1Kind::Any;
  int Tag = -1;
  bool Explicit = false;
  bool Optional = false;  // OPTIONAL or DEFAULT
  bool Skipped = false;
  std::vector<TNvASN1Desc> Members;
};

// The built-in descriptions (RFC 5280 section 4.1 and 5.1, RFC 7292, RFC 5652).
// Certificate: TBSCertificate, Version (absent for v1), SerialNumber, Signature, Issuer,
//   Validity, NotBefore, NotAfter, Subject, SubjectPublicKeyInfo (Algorithm with Algorithm
//   and Parameters, SubjectPublicKey), Extensions, SignatureAlgorithm, SignatureValue.
const TNvASN1Desc &asn1_CERTIFICATE_DESC();
// CertificateList: TBSCertList, Version, Signature, Issuer, ThisUpdate, NextUpdate,
//   RevokedCertificates (items with UserCertificate, RevocationDate, CrlEntryExtensions),
//   CrlExtensions, SignatureAlgorithm, SignatureValue.
const TNvASN1Desc &asn1_CERTIFICATE_LIST_DESC();
// The same without decoding the revoked entries.
const TNvASN1Desc &asn1_PARTIAL_CERTIFICATE_LIST_DESC();
// Extensions: items "Extension" with ExtnID, Critical, ExtnValue.
const TNvASN1Desc &asn1_EXTENSIONS_DESC();
// PFX: Version, AuthSafe (ContentType, Content), MacData (Mac with DigestAlgorithm and
//   Digest, MacSalt, Iters).
const TNvASN1Desc &asn1_PFX_DESC();
// AuthSafes: items "AuthSafei" with ContentType and Content.
const TNvASN1Desc &asn1_AUTH_SAFE_DESC_EX();
// EncryptedData: Version, EncryptedContentInfo (ContentType, ContentEncryptionAlgorithm,
//   EncryptedContent).
const TNvASN1Desc &asn1_ENCRYPTED_DATA_DESC();
// SafeBags: items "SafeBag" with BagID, BagValue, BagAttributes (items with AttrId and
//   AttrValues, whose items are AttrValue).
const TNvASN1Desc &asn1_SAFE_CONTENTS_DESC_EX();
// The value of a certificate, CRL or secret bag: TypeID and Value.
const TNvASN1Desc &asn1_SAFE_BAG_VALUE_DESC();
// CMS ContentInfo holding SignedData (RFC 5652 section 5): ContentType, SignedData,
//   DigestAlgorithms, EncapContentInfo (EContentType, EContent), Certificates, Crls,
//   SignerInfos (items with Sid, DigestAlgorithm, SignedAttrs, SignatureAlgorithm,
//   SignatureValue, UnsignedAttrs).
const TNvASN1Desc &asn1_CMS_SIGNED_DATA_DESC();
// CMS ContentInfo holding EnvelopedData (RFC 5652 section 6): ContentType, EnvelopedData,
//   RecipientInfos (items RecipientInfo), EncryptedContentInfo (ContentType,
//   ContentEncryptionAlgorithm, EncryptedContent).
const TNvASN1Desc &asn1_CMS_ENVELOPED_DATA_DESC();

// TNvLexemInfo: one matched element. Its views point into the compiler's copy of the data,
// so a lexeme lives as long as its compiler. An optional element that was absent is a
// lexeme with IsNull.
class TNvLexemInfo {
 public:
  const char *Name() const noexcept { return FDesc->Name; }
  TAsn1Kind Kind() const noexcept { return FDesc->Kind; }
  bool IsNull() const noexcept { return FIsNull; }
  // Tag: the element's own tag (the inner one under an explicit tag).
  TAsn1Tag Tag() const noexcept { return FTag; }

  // GetValueByName: the nearest labelled element below this one (breadth first), or nil.
  const TNvLexemInfo *GetValueByName(AnsiStringView Name) const;
  // ValueCount / GetValue: the components of a SEQUENCE or the items of a SEQUENCE OF.
  size_t ValueCount() const noexcept { return FValues.size(); }
  // GetValue: ENvError seInvalidInputArg for an index out of range.
  const TNvLexemInfo &GetValue(size_t Index) const;

  // AsBytes: the contents octets of a primitive element (the bits of a BIT STRING), the
  // whole encoding of a constructed one; empty when absent.
  TBytes AsBytes() const;
  std::span<const uint8_t> BytesView() const noexcept;
  // UnusedBits: of a BIT STRING.
  uint8_t UnusedBits() const noexcept { return FUnusedBits; }
  // AsString: text of a character string, dotted OID, hexadecimal digits (upper case) of
  // the contents of an INTEGER (serial numbers) or of an OCTET or BIT STRING, "True" or
  // "False", the time as "YYYY-MM-DD HH:MM:SS" UTC; empty when absent.
  String AsString() const;
  // AsOID: the dotted text of an OBJECT IDENTIFIER; ENvError seWrongDataFormat otherwise.
  AnsiString AsOID() const;
  // AsInteger: an INTEGER or ENUMERATED within 64 bits (0 when absent); a BOOLEAN as 0/1.
  // ENvError seWrongDataFormat for another kind or a value too large.
  Int64 AsInteger() const;
  bool AsBoolean() const { return AsInteger() != 0; }
  // AsUtcDateTime / AsDateTime: a time as UTC, or moved to the local time zone.
  // ENvError seWrongDataFormat for another kind.
  TDateTime AsUtcDateTime() const;
  TDateTime AsDateTime() const;
  // EncodedData: the element's whole DER encoding (the inner element under an explicit
  // tag); empty when absent.
  TBytes EncodedData() const { return TBytes(FEncoded.begin(), FEncoded.end()); }
  std::span<const uint8_t> EncodedView() const noexcept { return FEncoded; }

 private:
  friend class TAsn1Matcher;
  const TNvASN1Desc *FDesc = nullptr;
  bool FIsNull = false;
  TAsn1Tag FTag;
  uint8_t FUnusedBits = 0;
  std::span<const uint8_t> FEncoded;
  std::span<const uint8_t> FContents;
  TDateTime FTime = 0;
  AnsiString FOID;
  String FText;
  std::vector<std::unique_ptr<TNvLexemInfo>> FValues;
};

class TNvASN1Compiler {
 public:
  // Parse: compiles Data, which must be exactly one element matching Description; the
  // bytes are copied. False (and no tree) when the data does not match.
  [[nodiscard]] bool Parse(const TNvASN1Desc &Description, std::span<const uint8_t> Data);
  // Root: the compiled root element; ENvError seWrongDataFormat before a successful Parse.
  const TNvLexemInfo &Root() const;
  // GetValueByName: the root itself when it carries Name, else the nearest element below
  // it with that label; nil when absent or nothing is compiled.
  const TNvLexemInfo *GetValueByName(AnsiStringView Name) const;

 private:
  TBytes FData;
  std::unique_ptr<TNvLexemInfo> FRoot;
};

}  // namespace qn
