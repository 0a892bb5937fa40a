/*
 * Converts between narrow text, UTF-16 text and byte arrays. The base class checks ranges and
 * routes GetAnsiString, GetWideString and Convert through the virtual methods that the concrete
 * encodings supply. The range encoders take a 1-based character index and a 0-based byte index,
 * write into an array the caller has already sized, and return the number of bytes written. Narrow
 * text counts as UTF-8 wherever it has to become UTF-16. The static getters hand out shared
 * objects that callers must not delete.
 */
#include "base/Encoding.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "base/RkFunctions.h"
#include "platform/CodePages.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

[[noreturn]] void RaiseRange() { throw EArgumentOutOfRangeException("Argument out of range"); }

[[noreturn]] void RaiseBufferLength() { throw Exception("Invalid buffer length"); }

// CheckChars: CharCount (> 0) characters from 1-based CharIndex lie inside a text of Size.
void CheckChars(size_t Size, Integer CharIndex, Integer CharCount) {
  // The sum is formed in Int64 so that values near the Integer limit cannot overflow. In a text of
  // 5, index 4 with count 2 gives 3 + 2 = 5 and passes; index 5 gives 6 and raises.
  if (CharIndex < 1 || static_cast<Int64>(CharIndex) - 1 + CharCount > static_cast<Int64>(Size)) {
    RaiseRange();
  }
}

// CheckBytes: Count bytes from 0-based Index lie inside an array of Size.
void CheckBytes(size_t Size, Integer Index, Integer Count) {
  // Unlike CheckChars this also refuses a negative Count, although the callers here have already
  // dealt with counts of zero or less.
  if (Index < 0 || Count < 0 || static_cast<Int64>(Index) + Count > static_cast<Int64>(Size)) {
    RaiseRange();
  }
}

// CheckRoom: Bytes has room for Count bytes at ByteIndex.
void CheckRoom(const TBytes &Bytes, Integer ByteIndex, size_t Count) {
  // The order matters: the sign is tested before the cast to size_t, and the index against the
  // size before the subtraction, which could otherwise wrap. An index equal to the size passes
  // when Count is 0.
  if (ByteIndex < 0 || static_cast<size_t>(ByteIndex) > Bytes.size() || Bytes.size() - ByteIndex < Count) {
    RaiseBufferLength();
  }
}

// Widening and narrowing go through the process code page, UTF-8.
String Widen(AnsiStringView S) { return Utf8ToWideStr(S); }
AnsiString Narrow(StringView S) { return UnicodeToUtf8Str(S); }

}  // namespace

// ---- Encoding --------------------------------------------------------------------------

TBytes Encoding::AnsiGetBytes(AnsiStringView) const { AbstractError(); }
// These bodies have no return statement and rely on AbstractError not coming back; a concrete
// encoding must override each method its callers can reach.
Integer Encoding::AnsiGetBytesRange(AnsiStringView, Integer, Integer, TBytes &, Integer) const { AbstractError(); }
TBytes Encoding::WideGetBytes(StringView) const { AbstractError(); }
Integer Encoding::WideGetBytesRange(StringView, Integer, Integer, TBytes &, Integer) const { AbstractError(); }
AnsiString Encoding::DecodeAnsi(const uint8_t *, Integer) const { AbstractError(); }
String Encoding::DecodeWide(const uint8_t *, Integer) const { AbstractError(); }

AnsiString Encoding::GetAnsiString(const TBytes &Bytes, Integer Index, Integer Count) const {
  // With nothing to decode, Index is not looked at, so even an index outside the array raises no
  // error.
  if (Count <= 0) {
    return DecodeAnsi(Bytes.data(), 0);
  }
  CheckBytes(Bytes.size(), Index, Count);
  return DecodeAnsi(Bytes.data() + Index, Count);
}

String Encoding::GetWideString(const TBytes &Bytes, Integer Index, Integer Count) const {
  if (Count <= 0) {
    return DecodeWide(Bytes.data(), 0);
  }
  CheckBytes(Bytes.size(), Index, Count);
  return DecodeWide(Bytes.data() + Index, Count);
}

TBytes Encoding::Convert(const Encoding *Src, const Encoding *Dst, const TBytes &Bytes) {
  return Convert(Src, Dst, Bytes, 0, Size(Bytes));
}

// Conversion goes through UTF-16: byte E9 in ISO 8859-1 decodes to U+00E9, which UTF-8 encodes as
// C3 A9. Src and Dst are compared as pointers, so the shortcut depends on the getters returning
// shared objects.
TBytes Encoding::Convert(const Encoding *Src, const Encoding *Dst, const TBytes &Bytes, Integer Index, Integer Count) {
  if (Count <= 0) {
    return Src == Dst ? TBytes() : Dst->WideGetBytes(String());
  }
  CheckBytes(Bytes.size(), Index, Count);
  // The same encoding on both sides means a plain copy, so bytes that would not survive decoding
  // and encoding are kept.
  if (Src == Dst) {
    return TBytes(Bytes.begin() + Index, Bytes.begin() + Index + Count);
  }
  return Dst->WideGetBytes(Src->DecodeWide(Bytes.data() + Index, Count));
}

// ---- Shared objects ----------------------------------------------------------------------
// Created once and never freed: threads may still convert text while the process exits.

Encoding *Encoding::ASCII() {
  // The language runs a local static's initialiser once, even when several threads arrive
  // together, so no lock is needed here or in the getters below.
  static Encoding *const Instance = new ASCIIEncoding();
  return Instance;
}

Encoding *Encoding::Unicode() {
  static Encoding *const Instance = new UnicodeEncoding();
  return Instance;
}

Encoding *Encoding::BigEndianUnicode() {
  static Encoding *const Instance = new BigEndianUnicodeEncoding();
  return Instance;
}

Encoding *Encoding::UTF8() {
  static Encoding *const Instance = new UTF8Encoding();
  return Instance;
}

Encoding *Encoding::Default() {
  // The code page is read on the first call only. Returning the shared objects for known pages
  // keeps Default() and, for example, UTF8() the same pointer, which Convert can then recognise.
  static Encoding *const Instance = []() -> Encoding * {
    switch (GetACP()) {
      case 1200:
        return Unicode();
      case 1201:
        return BigEndianUnicode();
      case 20127:
        return ASCII();
      case CP_UTF8:
        return UTF8();
      default:
        return new ANSIEncoding();
    }
  }();
  return Instance;
}

Encoding *Encoding::GetEncoding(Cardinal CodePage) {
  switch (CodePage) {
    case 1200:
      return Unicode();
    case 1201:
      return BigEndianUnicode();
    case 20127:
      return ASCII();
    case CP_UTF8:
      return UTF8();
    default:
      break;
  }
  // The process code page is served by Default(), so no separate CodePageEncoding is created for
  // it.
  if (CodePage == GetACP()) {
    return Default();
  }
  // The code-page objects are shared by every connection; the list only grows.
  static std::mutex Lock;
  static std::vector<CodePageEncoding *> *const List = new std::vector<CodePageEncoding *>();
  // The lock spans both the search and the insertion; otherwise two threads asking for the same
  // new page could each add an object.
  std::lock_guard Guard(Lock);
  for (CodePageEncoding *E : *List) {
    if (E->CodePage() == CodePage) {
      return E;
    }
  }
  // The unique_ptr owns the object until the list has stored the pointer, so a failing push_back
  // does not leak it. Only then is ownership given up.
  auto Created = std::make_unique<CodePageEncoding>(CodePage);
  List->push_back(Created.get());
  return Created.release();
}

// ---- ANSIEncoding ------------------------------------------------------------------------

ANSIEncoding::ANSIEncoding() { FIsSingleByte = CodePageMaxCharSize(GetACP()) == 1; }

// Narrow text is copied as it stands, without conversion or validation.
TBytes ANSIEncoding::AnsiGetBytes(AnsiStringView Chars) const { return TBytes(Chars.begin(), Chars.end()); }

Integer ANSIEncoding::AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                        Integer ByteIndex) const {
  if (CharCount <= 0) {
    return 0;
  }
  CheckChars(Chars.size(), CharIndex, CharCount);
  CheckRoom(Bytes, ByteIndex, static_cast<size_t>(CharCount));
  // CharIndex starts at 1, hence the - 1; ByteIndex starts at 0.
  std::memcpy(Bytes.data() + ByteIndex, Chars.data() + CharIndex - 1, static_cast<size_t>(CharCount));
  return CharCount;
}

TBytes ANSIEncoding::WideGetBytes(StringView Chars) const { return AnsiGetBytes(Narrow(Chars)); }

// For U+00E9 followed by "a" the narrowed bytes are C3 A9 61, so CharIndex 3 selects the "a", and
// CharIndex 1 with CharCount 1 copies only C3.
Integer ANSIEncoding::WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                        Integer ByteIndex) const {
  // The positions count bytes of the narrowed text.
  return AnsiGetBytesRange(Narrow(Chars), CharIndex, CharCount, Bytes, ByteIndex);
}

AnsiString ANSIEncoding::DecodeAnsi(const uint8_t *Bytes, Integer Count) const {
  return Count <= 0 ? AnsiString() : AnsiString(reinterpret_cast<const char *>(Bytes), static_cast<size_t>(Count));
}

String ANSIEncoding::DecodeWide(const uint8_t *Bytes, Integer Count) const { return Widen(DecodeAnsi(Bytes, Count)); }

ASCIIEncoding::ASCIIEncoding() { FIsSingleByte = true; }

// ---- UnicodeEncoding ---------------------------------------------------------------------

TBytes UnicodeEncoding::AnsiGetBytes(AnsiStringView Chars) const { return WideGetBytes(Widen(Chars)); }

// The text is widened first, so the positions count UTF-16 code units and not bytes of the narrow
// input.
Integer UnicodeEncoding::AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                           Integer ByteIndex) const {
  return WideGetBytesRange(Widen(Chars), CharIndex, CharCount, Bytes, ByteIndex);
}

// Two bytes for each code unit, so a surrogate pair takes four. The inner call is virtual:
// BigEndianUnicodeEncoding reuses this method and gets its own byte order through its override.
TBytes UnicodeEncoding::WideGetBytes(StringView Chars) const {
  TBytes Bytes(Chars.size() * 2);
  if (!Chars.empty()) {
    WideGetBytesRange(Chars, 1, static_cast<Integer>(Chars.size()), Bytes, 0);
  }
  return Bytes;
}

Integer UnicodeEncoding::WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                           Integer ByteIndex) const {
  if (CharCount <= 0) {
    return 0;
  }
  CheckChars(Chars.size(), CharIndex, CharCount);
  const size_t N = static_cast<size_t>(CharCount) * 2;
  CheckRoom(Bytes, ByteIndex, N);
  // The units are copied in the machine's own byte order, which is UTF-16LE on a little-endian
  // processor.
  std::memcpy(Bytes.data() + ByteIndex, Chars.data() + CharIndex - 1, N);
  return static_cast<Integer>(N);
}

AnsiString UnicodeEncoding::DecodeAnsi(const uint8_t *Bytes, Integer Count) const {
  return Narrow(DecodeWide(Bytes, Count));
}

String UnicodeEncoding::DecodeWide(const uint8_t *Bytes, Integer Count) const {
  if (Count <= 0) {
    return String();
  }
  // The division drops an odd last byte: a Count of 5 gives two code units from four bytes.
  String S(static_cast<size_t>(Count) / 2, u'\0');
  std::memcpy(S.data(), Bytes, S.size() * 2);
  return S;
}

Integer BigEndianUnicodeEncoding::WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount,
                                                    TBytes &Bytes, Integer ByteIndex) const {
  Integer N = UnicodeEncoding::WideGetBytesRange(Chars, CharIndex, CharCount, Bytes, ByteIndex);
  // N is the number of bytes just written, so only those are swapped and neighbouring data in
  // Bytes stays as it was. U+0041 goes from 41 00 to 00 41; a CharCount of zero gives N = 0.
  SwapBytes16(Bytes.data() + ByteIndex, N);
  return N;
}

String BigEndianUnicodeEncoding::DecodeWide(const uint8_t *Bytes, Integer Count) const {
  if (Count <= 0) {
    return String();
  }
  String S(static_cast<size_t>(Count) / 2, u'\0');
  CopySwapBytes16(Bytes, S.data(), static_cast<Integer>(S.size() * 2));
  return S;
}

// ---- UTF8Encoding ------------------------------------------------------------------------

TBytes UTF8Encoding::AnsiGetBytes(AnsiStringView Chars) const { return WideGetBytes(Widen(Chars)); }

// As in UnicodeEncoding, positions refer to the widened text; leaving early avoids widening when
// there is nothing to write.
Integer UTF8Encoding::AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                        Integer ByteIndex) const {
  if (CharCount <= 0) {
    return 0;
  }
  return WideGetBytesRange(Widen(Chars), CharIndex, CharCount, Bytes, ByteIndex);
}

TBytes UTF8Encoding::WideGetBytes(StringView Chars) const {
  // The text is measured first so that the array has its exact size before Utf8Encode writes to
  // it.
  TBytes Bytes(Utf8ByteCount(Chars.data(), Chars.size()));
  Utf8Encode(Chars.data(), Chars.size(), Bytes.data());
  return Bytes;
}

Integer UTF8Encoding::WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                        Integer ByteIndex) const {
  if (CharCount <= 0) {
    return 0;
  }
  CheckChars(Chars.size(), CharIndex, CharCount);
  // The range is counted in UTF-16 code units, so it can begin or end between the two halves of a
  // surrogate pair.
  const WideChar *Source = Chars.data() + CharIndex - 1;
  size_t N = Utf8ByteCount(Source, static_cast<size_t>(CharCount));
  // The room needed is known only after measuring, and it must be checked before Utf8Encode, which
  // is given no limit.
  CheckRoom(Bytes, ByteIndex, N);
  Utf8Encode(Source, static_cast<size_t>(CharCount), Bytes.data() + ByteIndex);
  return static_cast<Integer>(N);
}

AnsiString UTF8Encoding::DecodeAnsi(const uint8_t *Bytes, Integer Count) const {
  if (Count <= 0) {
    return AnsiString();
  }
  return Utf8ToAnsiStr(AnsiStringView(reinterpret_cast<const char *>(Bytes), static_cast<size_t>(Count)));
}

String UTF8Encoding::DecodeWide(const uint8_t *Bytes, Integer Count) const {
  if (Count <= 0) {
    return String();
  }
  // One pass: UTF-8 never needs more code units than bytes.
  String S(static_cast<size_t>(Count), u'\0');
  // Three bytes E2 82 AC become one unit and a four-byte sequence becomes two, so the buffer is
  // cut to the number of units Utf8Decode returns.
  S.resize(Utf8Decode(Bytes, static_cast<size_t>(Count), S.data()));
  return S;
}

// ---- CodePageEncoding --------------------------------------------------------------------

CodePageEncoding::CodePageEncoding(Cardinal CodePage)
    : FCodePage(CodePage), FConverter(std::make_unique<TCodePageConverter>(CodePage)) {
  FIsSingleByte = CodePageMaxCharSize(CodePage) == 1;
}

CodePageEncoding::~CodePageEncoding() = default;

TBytes CodePageEncoding::AnsiGetBytes(AnsiStringView Chars) const { return WideGetBytes(Widen(Chars)); }

Integer CodePageEncoding::AnsiGetBytesRange(AnsiStringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                            Integer ByteIndex) const {
  return WideGetBytesRange(Widen(Chars), CharIndex, CharCount, Bytes, ByteIndex);
}

TBytes CodePageEncoding::WideGetBytes(StringView Chars) const {
  TBytes Bytes;
  if (Chars.empty()) {
    return Bytes;
  }
  // The converter reports failure as a non-zero error code, which is raised as an operating system
  // error; partial output is discarded.
  if (int Err = FConverter->Encode(Chars.data(), Chars.size(), Bytes)) {
    RaiseLastOSError(Err);
  }
  return Bytes;
}

Integer CodePageEncoding::WideGetBytesRange(StringView Chars, Integer CharIndex, Integer CharCount, TBytes &Bytes,
                                            Integer ByteIndex) const {
  if (CharCount <= 0) {
    return 0;
  }
  CheckChars(Chars.size(), CharIndex, CharCount);
  // The encoded length is not known in advance, so a Count of 0 checks ByteIndex alone. That keeps
  // the remaining size passed to EncodeInto from wrapping, and the converter works within that
  // size.
  CheckRoom(Bytes, ByteIndex, 0);
  size_t Written = 0;
  int Err = FConverter->EncodeInto(Chars.data() + CharIndex - 1, static_cast<size_t>(CharCount),
                                   Bytes.data() + ByteIndex, Bytes.size() - ByteIndex, Written);
  if (Err != 0) {
    RaiseLastOSError(Err);
  }
  return static_cast<Integer>(Written);
}

AnsiString CodePageEncoding::DecodeAnsi(const uint8_t *Bytes, Integer Count) const {
  // Decoding passes through UTF-16, so the result is UTF-8 whatever the source code page.
  return Narrow(DecodeWide(Bytes, Count));
}

String CodePageEncoding::DecodeWide(const uint8_t *Bytes, Integer Count) const {
  String S;
  if (Count <= 0) {
    return S;
  }
  if (int Err = FConverter->Decode(Bytes, static_cast<size_t>(Count), S)) {
    RaiseLastOSError(Err);
  }
  return S;
}

}  // namespace qn
