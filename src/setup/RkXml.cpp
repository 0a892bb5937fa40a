/*
 * Turns raw UTF-8 bytes into a sequence of XML nodes by scanning for tag delimiters instead of
 * applying a grammar. All parsing works on one growing byte buffer and one position: Available
 * fills the buffer, Search and Match move the position, and Read picks the node kind and leaves
 * the position behind it. Names and values are kept as raw bytes and become text only when an
 * accessor asks for them. Each Read replaces the node's name, value and attributes, so callers
 * copy what they need before the next call.
 */
#include "setup/RkXml.h"

#include <algorithm>
#include <cstring>

namespace qn {

namespace {

constexpr Integer StreamBlockSize = 8192;
constexpr size_t FirstAttributeRoom = 16;

// Counts every control byte as blank, not only the four XML whitespace characters. Bytes of
// multi-byte UTF-8 characters are 0x80 or above, so trimming by this test cannot split a
// character.
bool IsBlank(uint8_t B) noexcept { return B <= 0x20; }

struct TEntity {
  std::string_view Text;
  uint8_t Byte;
};

// The references decoded at every "&" of a text or attribute value, in the order tried; the
// last four only on request. Numeric references other than these stay as they are.
constexpr TEntity Entities[] = {
    {"&#x27;", 39}, {"&#x39;", '9'}, {"&#x92;", 39}, {"&#x96;", 39}, {"&#x22;", 34}, {"&#x3c;", 60}, {"&#x3e;", 62},
    {"&#x26;", 38}, {"&#13;", 13},   {"&#10;", 10},  {"&amp;", 38},  {"&quot;", 34}, {"&gt;", 62},   {"&lt;", 60},
};
// Has to equal the number of numeric references at the head of Entities; a row added there shifts
// it.
constexpr size_t AlwaysDecoded = 10;

String DecodeTrimmed(const TBytes &B, bool Left) {
  size_t Begin = 0;
  size_t End = B.size();
  while (Left && Begin < End && IsBlank(B[Begin])) {
    ++Begin;
  }
  while (End > Begin && IsBlank(B[End - 1])) {
    --End;
  }
  return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(B.data()) + Begin, End - Begin));
}

String Decode(const TBytes &B) {
  return Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(B.data()), B.size()));
}

}  // namespace

XmlTextReader::XmlTextReader(TNvStream &Stream, bool DecodeHTMLEntities)
    : FStream(&Stream), FDecodeHTMLEntities(DecodeHTMLEntities) {
  Stream.SetPosition(0);
  // A negative size becomes 0 here; cast directly to size_t it would turn into a huge length.
  FFullSize = static_cast<size_t>(std::max<Int64>(Stream.Size(), 0));
}

XmlTextReader::XmlTextReader(StringView Str, bool DecodeHTMLEntities) : FDecodeHTMLEntities(DecodeHTMLEntities) {
  const AnsiString Bytes = StringToUtf8(Str);
  FData.assign(Bytes.begin(), Bytes.end());
  FFullSize = FData.size();
}

XmlTextReader::XmlTextReader(TBytes Binary, bool DecodeHTMLEntities)
    : FData(std::move(Binary)), FDecodeHTMLEntities(DecodeHTMLEntities) {
  FFullSize = FData.size();
}

// Bytes already read are never dropped, so indices stay valid while the buffer grows up to the
// whole input. Pointers and iterators into FData do not survive a call, because resize may move
// the storage; that is why the parser keeps positions as indices.
bool XmlTextReader::Available(size_t Index) {
  while (Index >= FData.size()) {
    if (FStream == nullptr || FData.size() >= FFullSize) {
      return false;
    }
    const size_t Old = FData.size();
    FData.resize(Old + StreamBlockSize);
    const Integer Got = FStream->Read(FData.data() + Old, StreamBlockSize);
    // Cuts the block back to what arrived, so FData.size() is always the count of real input bytes
    // even after a short read.
    FData.resize(Old + static_cast<size_t>(std::max<Integer>(Got, 0)));
    if (Got <= 0) {
      // A stream shorter than it said it was ends here.
      FFullSize = FData.size();
      return false;
    }
  }
  return true;
}

// Text must not be empty, since its size minus one is the last index asked for. On failure the
// position stays where it was, which lets callers choose between raising and jumping to the end.
bool XmlTextReader::Search(std::string_view Text) {
  for (size_t I = FPos; Available(I + Text.size() - 1); ++I) {
    if (std::memcmp(FData.data() + I, Text.data(), Text.size()) == 0) {
      FPos = I;
      return true;
    }
  }
  return false;
}

bool XmlTextReader::Match(std::string_view Text) {
  if (!Available(FPos + Text.size() - 1) || std::memcmp(FData.data() + FPos, Text.data(), Text.size()) != 0) {
    return false;
  }
  FPos += Text.size();
  return true;
}

bool XmlTextReader::RestIsBlank() {
  for (size_t I = FPos; Available(I); ++I) {
    if (!IsBlank(FData[I])) {
      return false;
    }
  }
  return true;
}

TBytes XmlTextReader::Slice(size_t From, size_t To) const {
  return TBytes(FData.begin() + static_cast<ptrdiff_t>(From), FData.begin() + static_cast<ptrdiff_t>(To));
}

// Makes a single pass and does not look again at a byte it has produced: with the named entities
// on, "&amp;lt;" gives "&lt;" and not "<". An "&" that starts no known reference is copied
// unchanged.
TBytes XmlTextReader::DecodeEntities(const TBytes &Raw) const {
  if (std::find(Raw.begin(), Raw.end(), '&') == Raw.end()) {
    return Raw;
  }
  const size_t Rows = FDecodeHTMLEntities ? std::size(Entities) : AlwaysDecoded;
  TBytes Out;
  Out.reserve(Raw.size());
  size_t I = 0;
  while (I < Raw.size()) {
    bool Decoded = false;
    if (Raw[I] == '&') {
      for (size_t R = 0; R < Rows; ++R) {
        const std::string_view T = Entities[R].Text;
        if (Raw.size() - I >= T.size() && std::memcmp(Raw.data() + I, T.data(), T.size()) == 0) {
          Out.push_back(Entities[R].Byte);
          I += T.size();
          Decoded = true;
          break;
        }
      }
    }
    if (!Decoded) {
      Out.push_back(Raw[I++]);
    }
  }
  return Out;
}

// Splits at the first colon: "ns:item" gives prefix "ns" and name "item".
void XmlTextReader::SetQualifiedName(const TBytes &Full) {
  const auto Colon = std::find(Full.begin(), Full.end(), ':');
  if (Colon == Full.end()) {
    FPrefix.clear();
    FName = Full;
  } else {
    FPrefix.assign(Full.begin(), Colon);
    FName.assign(Colon + 1, Full.end());
  }
}

void XmlTextReader::Fail(const char *Message) {
  // The state is set before the throw so that a caller who catches the exception and calls Read
  // again gets false instead of a parse from the middle of the broken construct.
  FState = XmlReadState::Error;
  throw XmlException(Message);
}

bool XmlTextReader::Read() {
  FAttributes.clear();
  if (FState == XmlReadState::Error) {
    return false;
  }
  bool IsText = false;
  // Text is looked for only directly after a start or empty-element tag. In other positions the
  // search for "<" below passes over it, so in "</b>tail<c>" the "tail" yields no node.
  if (FNodeType == XmlNodeType::ntStartElement || FNodeType == XmlNodeType::ntClosedElement) {
    // Content that is not only blanks up to the next tag is a text node.
    for (size_t I = FPos; Available(I) && FData[I] != '<'; ++I) {
      if (!IsBlank(FData[I])) {
        IsText = true;
        break;
      }
    }
  }
  TTagKind Kind = TTagKind::Start;
  if (!IsText) {
    if (!Search("<")) {
      FPrefix.clear();
      FName.clear();
      FValue.clear();
      FNodeType = XmlNodeType::ntNone;
      // Blanks after the last tag are a normal end; moving the position to the full size makes Eof
      // true. Repeated calls come back here and return false again.
      if (RestIsBlank()) {
        FPos = FFullSize;
        return false;
      }
      Fail("Root element missing");
    }
    ++FPos;
    // Match consumes the marker only when it fits, so a failed test leaves the position for the
    // next one. When none fits, the position is still on the first byte of the element name.
    if (Match("?")) {
      Kind = TTagKind::Declaration;
    } else if (Match("!--")) {
      Kind = TTagKind::Comment;
    } else if (Match("!DOCTYPE")) {
      Kind = TTagKind::DocumentType;
    } else if (Match("/")) {
      Kind = TTagKind::End;
    }
  }
  FState = XmlReadState::Interactive;
  FPrefix.clear();
  FName.clear();
  FValue.clear();
  if (IsText) {
    FNodeType = XmlNodeType::ntText;
    ReadText();
    return true;
  }
  switch (Kind) {
    case TTagKind::Start: {
      const size_t Begin = FPos;
      if (!Search(">")) {
        FNodeType = XmlNodeType::ntNone;
        FPos = FFullSize;
        return false;
      }
      const size_t Gt = FPos;
      // Search has loaded every byte up to Gt, so the tag can be indexed directly without further
      // Available calls.
      ReadStartElement(Begin, Gt);
      FPos = Gt + 1;
      return true;
    }
    case TTagKind::End:
      FNodeType = XmlNodeType::ntEndElement;
      return ReadEndElement();
    case TTagKind::Comment: {
      FNodeType = XmlNodeType::ntComment;
      const size_t Begin = FPos;
      if (!Search("-->")) {
        Fail("Invalid comment tag");
      }
      FValue = Slice(Begin, FPos);
      FPos += 3;
      return true;
    }
    case TTagKind::Declaration: {
      FNodeType = XmlNodeType::ntDeclaration;
      const size_t Begin = FPos;
      if (!Search("?>")) {
        Fail("Invalid declaration tag");
      }
      const size_t End = FPos;
      const auto Blank =
          std::find(FData.begin() + static_cast<ptrdiff_t>(Begin), FData.begin() + static_cast<ptrdiff_t>(End), ' ');
      // For <?xml version="1.0"?> the name is "xml" and the value is the rest, version="1.0", as
      // one raw string. Without a blank the whole content becomes the value and the name stays
      // empty.
      if (Blank != FData.begin() + static_cast<ptrdiff_t>(End)) {
        const size_t B = static_cast<size_t>(Blank - FData.begin());
        FName = Slice(Begin, B);
        FValue = Slice(B + 1, End);
      } else {
        FValue = Slice(Begin, End);
      }
      FPos = End + 2;
      return true;
    }
    case TTagKind::DocumentType: {
      FNodeType = XmlNodeType::ntDocumentType;
      const size_t Begin = FPos;
      if (!Search("[<")) {
        Fail("Invalid Document type tag");
      }
      FName = Slice(Begin, FPos);
      FPos += 2;
      const size_t Inner = FPos;
      if (!Search(">]")) {
        Fail("Invalid Document type tag");
      }
      FValue = Slice(Inner, FPos);
      // Steps over ">]" only; the closing ">" of the declaration is passed by the next Read on its
      // way to "<".
      FPos += 2;
      return true;
    }
  }
  return false;
}

void XmlTextReader::ReadStartElement(size_t Begin, size_t Gt) {
  // For "<br/>" the slash sits just before Gt and is cut from the name below; with attributes
  // present, ReadAttributes stops at it instead.
  const bool Closed = Gt > Begin && FData[Gt - 1] == '/';
  size_t Blank = Begin;
  while (Blank < Gt && !IsBlank(FData[Blank])) {
    ++Blank;
  }
  TBytes Full;
  if (Blank == Gt) {
    Full = Slice(Begin, Closed ? Gt - 1 : Gt);
  } else {
    Full = Slice(Begin, Blank);
    ReadAttributes(Blank, Gt);
  }
  FNodeType = Closed ? XmlNodeType::ntClosedElement : XmlNodeType::ntStartElement;
  // Kept with its prefix and apart from FName, because ReadText needs the full name for the
  // closing tag and MoveToAttribute overwrites FName.
  FCurrElementName = Full;
  SetQualifiedName(Full);
}

bool XmlTextReader::ReadEndElement() {
  const size_t Begin = FPos;
  if (!Search(">")) {
    FPos = FFullSize;
    return false;
  }
  SetQualifiedName(Slice(Begin, FPos));
  ++FPos;
  return true;
}

// Nested markup becomes part of the value: "<a>x<b>y</b></a>" gives the text "x<b>y</b>". The
// position is left on "</a>", so the next Read reports the end element. If no closing tag is
// found, the value stays empty and the position does not move.
void XmlTextReader::ReadText() {
  // The text runs to the closing tag of the element it is in, whole name and all.
  std::string Closing = "</";
  Closing.append(FCurrElementName.begin(), FCurrElementName.end());
  Closing += '>';
  const size_t Begin = FPos;
  if (Search(Closing)) {
    FValue = DecodeEntities(Slice(Begin, FPos));
  }
}

// Traced on x:id = "a b"/> : "x" ends at ":" and becomes the prefix, "id" is followed by a blank
// and then "=", so it becomes the name, and the quoted part ends at "/" and is stored as a b,
// which also ends the list.
void XmlTextReader::ReadAttributes(size_t From, size_t To) {
  // Tokens between From and the ">" at To. A token ended by ":" is a prefix, by "=" a name,
  // by a blank, "/", "<" or ">" a value; "/", "<" and ">" end the list.
  TBytes Prefix;
  TBytes Name;
  size_t I = From;
  while (I <= To) {
    while (I < To && IsBlank(FData[I])) {
      ++I;
    }
    TBytes Token;
    uint8_t Quote = 0;
    uint8_t Stop = 0;
    while (I <= To) {
      const uint8_t B = FData[I];
      // Inside quotes, blanks and separators are ordinary bytes. The quotes stay in the token for
      // now, so that an empty value "" still counts as a token when a blank follows it.
      if (Quote != 0) {
        if (B == Quote) {
          Quote = 0;
        }
        Token.push_back(B);
        ++I;
        continue;
      }
      if (B == '"' || B == '\'') {
        Quote = B;
        Token.push_back(B);
        ++I;
        continue;
      }
      if (IsBlank(B) && !Token.empty()) {
        ++I;
        // A name or prefix may stand apart from its "=" or ":".
        size_t J = I;
        while (J < To && IsBlank(FData[J])) {
          ++J;
        }
        // J can reach To but not pass it, and the byte there is ">", so this read stays within the
        // tag.
        if (FData[J] == '=' || FData[J] == ':') {
          Stop = FData[J];
          I = J + 1;
        } else {
          Stop = ' ';
        }
        break;
      }
      if (B == '/' || B == ':' || B == '<' || B == '=' || B == '>') {
        Stop = B;
        ++I;
        break;
      }
      Token.push_back(B);
      ++I;
    }
    if (Stop == 0) {
      return;  // an open quote ran into the end of the tag
    }
    if (Token.size() >= 2 && (Token.front() == '"' || Token.front() == '\'') && Token.back() == Token.front()) {
      Token = TBytes(Token.begin() + 1, Token.end() - 1);
    }
    if (Stop == ':') {
      Prefix = std::move(Token);
      continue;
    }
    if (Stop == '=') {
      Name = std::move(Token);
      continue;
    }
    // A token without a preceding "=" is dropped here, so a bare word such as checked yields no
    // attribute.
    if (!Name.empty()) {
      // Read empties the vector with clear, which keeps its capacity, so the reservation happens
      // once per reader.
      if (FAttributes.capacity() == 0) {
        FAttributes.reserve(FirstAttributeRoom);
      }
      FAttributes.push_back({Prefix, Name, DecodeEntities(Token)});
    }
    if (Stop != ' ') {
      return;
    }
    // Without this reset, the prefix of x:a="1" would carry over to a following b="2".
    Prefix.clear();
    Name.clear();
  }
}

String XmlTextReader::Name() const { return DecodeTrimmed(FName, true); }

String XmlTextReader::Prefix() const { return DecodeTrimmed(FPrefix, true); }

String XmlTextReader::FullName() const {
  const String P = Prefix();
  return P.empty() ? Name() : P + u":" + Name();
}

// Leading blanks are kept on purpose of the false argument; only the end is trimmed.
String XmlTextReader::Value() const { return DecodeTrimmed(FValue, false); }

AnsiString XmlTextReader::AnsiValue() const { return StringToUtf8(Value()); }

String XmlTextReader::GetAttributeName(Integer Index) const {
  return Index >= 0 && Index < AttributeCount() ? DecodeTrimmed(FAttributes[static_cast<size_t>(Index)].Name, true)
                                                : String();
}

String XmlTextReader::GetAttributePrefix(Integer Index) const {
  return Index >= 0 && Index < AttributeCount() ? DecodeTrimmed(FAttributes[static_cast<size_t>(Index)].Prefix, true)
                                                : String();
}

String XmlTextReader::GetAttributeValue(Integer Index) const {
  return Index >= 0 && Index < AttributeCount() ? Decode(FAttributes[static_cast<size_t>(Index)].Value) : String();
}

// The name alone is compared as well as the prefixed form, so "id" also finds "x:id", and the
// first match in tag order wins. The -1 for no match is an index out of range, which Items turns
// into empty text.
int XmlTextReader::FindAttribute(StringView Name) const {
  for (Integer I = 0; I < AttributeCount(); ++I) {
    const String N = GetAttributeName(I);
    const String P = GetAttributePrefix(I);
    if (SameText(N, Name) || (!P.empty() && SameText(P + u":" + N, Name))) {
      return I;
    }
  }
  return -1;
}

String XmlTextReader::Items(StringView Name) const { return GetAttributeValue(FindAttribute(Name)); }

void XmlTextReader::MoveToAttribute(Integer Index) {
  if (Index < 0 || Index >= AttributeCount()) {
    throw XmlException(Format(u"Attribute not found (%d)", Index));
  }
  // Only the current prefix, name and value change; NodeType still reports the element and the
  // attribute list stays, so further attributes can be visited before the next Read.
  const TAttribute &A = FAttributes[static_cast<size_t>(Index)];
  FPrefix = A.Prefix;
  FName = A.Name;
  FValue = A.Value;
}

bool XmlTextReader::MoveToAttribute(StringView Name) {
  const int I = FindAttribute(Name);
  if (I < 0) {
    return false;
  }
  MoveToAttribute(I);
  return true;
}

}  // namespace qn
