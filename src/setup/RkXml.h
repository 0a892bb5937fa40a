// A small forward-only XML reader over raw bytes: each Read moves to the next node and
// exposes its kind, name, prefix, value and attributes. It does not validate and builds no
// tree; it is lenient about most malformed input and raises XmlException only for a few
// broken constructs. The sign-in reads the AWS answers with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "nvbase/NvUtils.h"
#include "runtime/SysUtils.h"

namespace qn {

enum class XmlNodeType : uint8_t {
  ntNone,
  ntStartElement,
  ntEndElement,
  ntClosedElement,  // an empty-element tag ending in "/>"
  ntAttribute,      // never produced by Read
  ntComment,
  ntDeclaration,
  ntDocumentType,
  ntText
};

// XmlReadState: Read sets only Interactive and Error.
enum class XmlReadState : uint8_t { Initial, Interactive, Error, EndOfFile, Closed };

QN_DECLARE_EXCEPTION(XmlException, Exception)

class XmlTextReader {
 public:
  // XmlTextReader: over a stream (not owned; set to position 0 and read in blocks of 8192
  // bytes as parsing advances), over the UTF-8 bytes of a text, or over bytes. With
  // DecodeHTMLEntities the named entities &amp; &quot; &gt; &lt; are decoded too.
  XmlTextReader(TNvStream &Stream, bool DecodeHTMLEntities);
  XmlTextReader(StringView Str, bool DecodeHTMLEntities);
  XmlTextReader(TBytes Binary, bool DecodeHTMLEntities);
  XmlTextReader(const XmlTextReader &) = delete;
  XmlTextReader &operator=(const XmlTextReader &) = delete;

  // Read: moves to the next node; true when one was read. False at the end of the input,
  // for a start or end tag without ">" and, once the reader is in the Error state, for
  // every further call. Raises XmlException "Root element missing" for text without a
  // further "<", "Invalid comment tag", "Invalid declaration tag" and "Invalid Document type
  // tag" for constructs that do not end.
  bool Read();

  XmlNodeType NodeType() const noexcept { return FNodeType; }
  // Name / Prefix: UTF-8 decoded, blanks trimmed at both ends.
  String Name() const;
  String Prefix() const;
  // FullName: Prefix + ":" + Name, or Name without a prefix.
  String FullName() const;
  // Value / WideValue: UTF-8 decoded, trailing blanks trimmed. AnsiValue: the same in the
  // process code page (UTF-8).
  String Value() const;
  String WideValue() const { return Value(); }
  AnsiString AnsiValue() const;
  Integer Depth() const noexcept { return 0; }
  XmlReadState ReadState() const noexcept { return FState; }
  // Eof: the parse position has reached the end of the input.
  bool Eof() const noexcept { return FPos >= FFullSize; }

  // Attributes of the current start element (values UTF-8 decoded, not trimmed). An index
  // out of range gives empty text.
  bool HasAttributes() const noexcept { return !FAttributes.empty(); }
  Integer AttributeCount() const noexcept { return static_cast<Integer>(FAttributes.size()); }
  String GetAttributeName(Integer Index) const;
  String GetAttributePrefix(Integer Index) const;
  String GetAttributeValue(Integer Index) const;
  String Items(Integer Index) const { return GetAttributeValue(Index); }
  // Items: the value of the attribute MoveToAttribute(Name) would find; empty when none.
  String Items(StringView Name) const;
  // MoveToAttribute: makes the attribute's prefix, name and value the current ones. An index
  // out of range raises XmlException "Attribute not found (%d)".
  void MoveToAttribute(Integer Index);
  // MoveToAttribute: the first attribute whose name, or prefix + ":" + name, equals Name
  // ignoring case; false when there is none.
  bool MoveToAttribute(StringView Name);

 private:
  struct TAttribute {
    TBytes Prefix;
    TBytes Name;
    TBytes Value;
  };
  enum class TTagKind : uint8_t { Start, End, Comment, Declaration, DocumentType };

  // Available: whether byte Index of the input is held, reading stream blocks as needed.
  bool Available(size_t Index);
  // Search: finds Text from the parse position on and moves the position to its first byte.
  bool Search(std::string_view Text);
  // Match: whether the input continues with Text at the parse position; moves behind it.
  bool Match(std::string_view Text);
  // RestIsBlank: only blanks follow the parse position.
  bool RestIsBlank();
  TBytes Slice(size_t From, size_t To) const;
  TBytes DecodeEntities(const TBytes &Raw) const;
  void SetQualifiedName(const TBytes &Full);
  void ReadAttributes(size_t From, size_t To);
  int FindAttribute(StringView Name) const;
  // ReadStartElement: the tag text from Begin up to the ">" at Gt.
  void ReadStartElement(size_t Begin, size_t Gt);
  bool ReadEndElement();
  void ReadText();
  [[noreturn]] void Fail(const char *Message);

  TBytes FData;
  TNvStream *FStream = nullptr;
  size_t FFullSize = 0;
  size_t FPos = 0;
  bool FDecodeHTMLEntities = false;
  TBytes FPrefix;
  TBytes FName;
  TBytes FValue;
  TBytes FCurrElementName;
  XmlNodeType FNodeType = XmlNodeType::ntNone;
  std::vector<TAttribute> FAttributes;
  XmlReadState FState = XmlReadState::Initial;
};

}  // namespace qn
