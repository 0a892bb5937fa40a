// X.509 names (RFC 5280 section 4.1.2.4 and 4.2.1.6): distinguished names with their
// RFC 4514 text form, and general names.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "asn1/Der.h"

namespace qn {

// TNvNameAttribute: one attribute of a relative distinguished name.
struct TNvNameAttribute {
  AnsiString OID;
  TAsn1Tag ValueTag;
  TBytes ValueEncoded;  // the attribute value's whole DER encoding
  String Value;         // text of a string value, else "#" and the hexadecimal DER
  size_t RDN = 0;       // index of the relative name it belongs to
};

class TNvDistinguishedName {
 public:
  TNvDistinguishedName() = default;
  void Assign(const TNvDistinguishedName &Source) { *this = Source; }

  // Count: the number of attributes of all relative names.
  size_t Count() const noexcept { return FAttributes.size(); }
  size_t RDNCount() const noexcept { return FRDNCount; }
  const TNvNameAttribute &Attribute(size_t Index) const;
  // Equals: the same number of relative names, each with the same attributes; string
  // values compare without regard to case and runs of white space (RFC 5280 7.1),
  // other values by their encoding.
  bool Equals(const TNvDistinguishedName &Value) const;
  // IndexOfOId: the first attribute with OID, -1 when absent.
  int IndexOfOId(AnsiStringView OID) const noexcept;
  // GetValueFromIndex: the text of attribute Index; ENvError seInvalidInputArg out of range.
  String GetValueFromIndex(size_t Index) const;
  // GetValue: the text of the first attribute with OID, empty when absent.
  String GetValue(AnsiStringView OID) const;
  // Add: appends an attribute as a new relative name, its value encoded as string type
  // Number; false when the text does not fit that type or the OID is invalid.
  [[nodiscard]] bool Add(AnsiStringView OID, StringView Value, uint32_t Number = asn1::UTF8String);

  // Encode: the DER of the Name. Decode: reads one whole Name from Count bytes at Offset;
  // ENvError seWrongDataFormat when they are not one.
  TBytes Encode() const;
  void Decode(const TBytes &Buffer, size_t Offset, size_t Count);
  // TryDecode: the same on an exact span, false instead of an error.
  [[nodiscard]] bool TryDecode(std::span<const uint8_t> Data);
  // ToString: RFC 4514 text: the last relative name first, "," between them, "+" inside
  // one, short names for the usual attribute types, other types in dotted form.
  String ToString() const;

 private:
  std::vector<TNvNameAttribute> FAttributes;
  size_t FRDNCount = 0;
  TBytes FEncoded;
};

class TNvDistinguishedNameList {
 public:
  void Add(std::unique_ptr<TNvDistinguishedName> Name) { FNames.push_back(std::move(Name)); }
  size_t Count() const noexcept { return FNames.size(); }
  const TNvDistinguishedName &GetName(size_t Index) const;

 private:
  std::vector<std::unique_ptr<TNvDistinguishedName>> FNames;
};

// TNvGeneralNameKind: the GeneralName alternatives by context tag.
enum class TNvGeneralNameKind : uint8_t {
  OtherName = 0,
  RFC822Name = 1,
  DNSName = 2,
  X400Address = 3,
  DirectoryName = 4,
  EDIPartyName = 5,
  URI = 6,
  IPAddress = 7,
  RegisteredID = 8,
};

class TNvGeneralName {
 public:
  TNvGeneralNameKind Kind = TNvGeneralNameKind::DNSName;
  // FName: the kind as text ("DNSName", "RFC822Name", "URI", "IPAddress", "DirectoryName",
  // "RegisteredID", "OtherName", "X400Address", "EDIPartyName").
  String FName;
  // Value: the name's text: the IA5 text, the RFC 4514 text of a directory name, an
  // address in dotted or RFC 5952 form (with "/" and the mask inside name constraints),
  // the dotted OID, or for other kinds the type OID (other names) and hexadecimal DER.
  String Value;
  TNvDistinguishedName DirectoryName;
  TBytes Raw;  // contents octets (the address bytes of an IP address)

  bool Equals(const TNvGeneralName &Other) const;
  // Decode: one GeneralName element; false when it is malformed.
  [[nodiscard]] bool Decode(const TDerElement &E);
};

class TNvGeneralNames {
 public:
  size_t Count() const noexcept { return FNames.size(); }
  const TNvGeneralName &GetGeneralName(size_t Index) const;
  // Equals: the same names in the same order.
  bool Equals(const TNvGeneralNames &Value) const;
  // HasEqual: a directory-name entry equal to Name.
  bool HasEqual(const TNvDistinguishedName &Name) const;
  void Add(TNvGeneralName Name) { FNames.push_back(std::move(Name)); }
  // Decode: the contents octets of a GeneralNames SEQUENCE (at least one name,
  // RFC 5280 4.2.1.6); false when malformed.
  [[nodiscard]] bool DecodeContents(std::span<const uint8_t> Contents);

 private:
  std::vector<TNvGeneralName> FNames;
};

}  // namespace qn
