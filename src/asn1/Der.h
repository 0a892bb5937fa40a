// The DER core (ITU-T X.690): a bounds-checked reader of tag-length-value elements, the
// checks and decoders of the universal primitive types, and a writer whose constructed
// elements patch their own lengths.
//
// TDerReader does not own its bytes and never advances on failure. It enforces the
// distinguished rules on every header (short tag form below 31, minimal length form, no
// indefinite length); the contents checks of the primitive types are the Der* functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/System.h"

namespace qn {

enum class TAsn1Class : uint8_t { Universal = 0, Application = 1, Context = 2, Private = 3 };

struct TAsn1Tag {
  TAsn1Class Class = TAsn1Class::Universal;
  bool Constructed = false;
  uint32_t Number = 0;

  bool operator==(const TAsn1Tag &) const = default;
};

// Universal tag numbers (X.680 clause 8.6).
namespace asn1 {
constexpr uint32_t Boolean = 1;
constexpr uint32_t Integer = 2;
constexpr uint32_t BitString = 3;
constexpr uint32_t OctetString = 4;
constexpr uint32_t Null = 5;
constexpr uint32_t ObjectIdentifier = 6;
constexpr uint32_t Enumerated = 10;
constexpr uint32_t UTF8String = 12;
constexpr uint32_t Sequence = 16;
constexpr uint32_t Set = 17;
constexpr uint32_t NumericString = 18;
constexpr uint32_t PrintableString = 19;
constexpr uint32_t TeletexString = 20;
constexpr uint32_t VideotexString = 21;
constexpr uint32_t IA5String = 22;
constexpr uint32_t UTCTime = 23;
constexpr uint32_t GeneralizedTime = 24;
constexpr uint32_t GraphicString = 25;
constexpr uint32_t VisibleString = 26;
constexpr uint32_t GeneralString = 27;
constexpr uint32_t UniversalString = 28;
constexpr uint32_t BMPString = 30;

constexpr TAsn1Tag Universal(uint32_t Number, bool Constructed = false) {
  return TAsn1Tag{TAsn1Class::Universal, Constructed, Number};
}
constexpr TAsn1Tag Context(uint32_t Number, bool Constructed) {
  return TAsn1Tag{TAsn1Class::Context, Constructed, Number};
}
constexpr TAsn1Tag SequenceTag = Universal(Sequence, true);
constexpr TAsn1Tag SetTag = Universal(Set, true);
}  // namespace asn1

// TDerElement: one element read by TDerReader; both views point into the reader's bytes.
struct TDerElement {
  TAsn1Tag Tag;
  std::span<const uint8_t> Encoded;   // identifier, length and contents octets
  std::span<const uint8_t> Contents;  // contents octets only
};

class TDerReader {
 public:
  TDerReader() = default;
  explicit TDerReader(std::span<const uint8_t> Data) noexcept : FData(Data) {}

  size_t Remaining() const noexcept { return FData.size(); }
  bool Empty() const noexcept { return FData.empty(); }

  // PeekTag: the identifier of the next element without consuming it; false when the
  // identifier octets are malformed or missing.
  [[nodiscard]] bool PeekTag(TAsn1Tag &Tag) const noexcept;
  // Element: the next whole element. False, without moving, on a malformed header, an
  // indefinite or non-minimal length, or contents longer than what is left.
  [[nodiscard]] bool Element(TDerElement &Out) noexcept;
  // Expect: the next element when it carries Tag, with Child over its contents.
  [[nodiscard]] bool Expect(TAsn1Tag Tag, TDerReader &Child) noexcept;
  [[nodiscard]] bool Expect(TAsn1Tag Tag, TDerElement &Out) noexcept;
  // Optional: like Expect, but Present is false (and true is returned) when the next element
  // has another tag or nothing is left.
  [[nodiscard]] bool Optional(TAsn1Tag Tag, TDerElement &Out, bool &Present) noexcept;

  [[nodiscard]] bool ReadInteger(int64_t &Value) noexcept;
  [[nodiscard]] bool ReadBoolean(bool &Value) noexcept;
  [[nodiscard]] bool ReadOID(AnsiString &Text);
  [[nodiscard]] bool ReadOctetString(std::span<const uint8_t> &Value) noexcept;

 private:
  std::span<const uint8_t> FData;
};

// DerHeader: parses the identifier and length octets at the start of Data. HeaderLen is
// their size and ContentLen the declared contents length, already checked against what
// follows the header. The same rules as TDerReader::Element.
[[nodiscard]] bool DerHeader(std::span<const uint8_t> Data, TAsn1Tag &Tag, size_t &HeaderLen,
                             size_t &ContentLen) noexcept;

// Contents checks and decoders of the primitive types (X.690 clauses 8 and 11). Each takes
// the contents octets and answers false for an encoding DER does not allow.
[[nodiscard]] bool DerBoolean(std::span<const uint8_t> C, bool &Value) noexcept;
// DerIntegerValid: at least one octet and the minimal two's-complement form.
[[nodiscard]] bool DerIntegerValid(std::span<const uint8_t> C) noexcept;
// DerInteger: a valid INTEGER that fits 64 bits.
[[nodiscard]] bool DerInteger(std::span<const uint8_t> C, int64_t &Value) noexcept;
// DerBitString: the unused-bit count (0..7, 0 when empty, the unused bits zero) and the bits.
[[nodiscard]] bool DerBitString(std::span<const uint8_t> C, uint8_t &UnusedBits,
                                std::span<const uint8_t> &Bits) noexcept;
[[nodiscard]] bool DerNull(std::span<const uint8_t> C) noexcept;
// DerOIDToText: the dotted form ("1.2.840.113549"); arcs of any size.
[[nodiscard]] bool DerOIDToText(std::span<const uint8_t> C, AnsiString &Text);
// DerTextToOID: the contents octets of a dotted OID (at least two arcs, the first 0..2, the
// second below 40 under 0 and 1, each arc within 64 bits).
[[nodiscard]] bool DerTextToOID(AnsiStringView Text, TBytes &Contents);
// DerUTCTime / DerGeneralizedTime: "YYMMDDHHMMSSZ" (years 50..99 are 19xx, RFC 5280
// 4.1.2.5.1) and "YYYYMMDDHHMMSS[.fff]Z" without trailing fraction zeros, as a UTC date-time.
[[nodiscard]] bool DerUTCTime(std::span<const uint8_t> C, TDateTime &Value) noexcept;
[[nodiscard]] bool DerGeneralizedTime(std::span<const uint8_t> C, TDateTime &Value) noexcept;
// DerIsStringTag: a universal tag number of a character string type.
bool DerIsStringTag(uint32_t Number) noexcept;
// DerStringToText: the text of a character string of universal type Number, checked
// against the type's character set (PrintableString, NumericString, IA5String and
// VisibleString repertoires; UTF-8, BMP and universal strings decoded strictly; teletex,
// videotex, graphic and general strings read as Latin-1).
[[nodiscard]] bool DerStringToText(uint32_t Number, std::span<const uint8_t> C, String &Text);
// DerTextToString: the contents octets of Text as universal string type Number; false when
// the type's character set cannot hold it.
[[nodiscard]] bool DerTextToString(uint32_t Number, StringView Text, TBytes &Contents);

// TDerWriter: builds DER. Begin opens a constructed element, End closes the innermost one
// and writes its length in the minimal form. Any failure (an invalid value, End without
// Begin, sizes that overflow) is sticky: Finish then answers false.
class TDerWriter {
 public:
  void Begin(TAsn1Tag Tag);
  void End();
  void Add(TAsn1Tag Tag, std::span<const uint8_t> Contents);
  // AddEncoded: an element already encoded (checked to be one whole element).
  void AddEncoded(std::span<const uint8_t> Encoded);
  void AddBoolean(bool Value);
  void AddInteger(int64_t Value);
  // AddUnsignedInteger: an INTEGER from an unsigned big-endian magnitude.
  void AddUnsignedInteger(std::span<const uint8_t> Magnitude);
  void AddNull();
  void AddOID(AnsiStringView Text);
  void AddOctetString(std::span<const uint8_t> Value);
  void AddBitString(std::span<const uint8_t> Bits, uint8_t UnusedBits = 0);
  void AddString(uint32_t Number, StringView Text);
  // AddTime: UTCTime for the years 1950..2049, else GeneralizedTime (RFC 5280 4.1.2.5);
  // whole seconds of a UTC date-time.
  void AddTime(TDateTime Utc);

  bool Failed() const noexcept { return FFailed; }
  [[nodiscard]] bool Finish(TBytes &Out);

 private:
  void PutTag(TAsn1Tag Tag);
  void PutLength(size_t Len);
  TBytes FOut;
  std::vector<size_t> FOpen;  // where each open element's contents start
  bool FFailed = false;
};

}  // namespace qn
