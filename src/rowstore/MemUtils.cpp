/*
 * Compresses and expands whole buffers with zlib, trims, copies and compares text, converts bytes
 * to and from hexadecimal, and encodes dates and times as TDateTime numbers. DoCompress and
 * DoUncompress forward to the global hooks CompressProc and UncompressProc, which start out as
 * ZCompress and ZUncompress. The narrow and wide hex functions share templates, and the four
 * exported comparisons are thin wrappers over CompareWide. Apart from the two hooks, nothing is
 * kept between calls.
 */
#include "rowstore/MemUtils.h"

#include <zlib.h>

#include <cstring>

#include "base/ZLibErrors.h"
#include "runtime/SysUtils.h"

namespace qn {

// ---- Compression ----------------------------------------------------------------------

namespace {

// Raises E for negative zlib codes only. Zero and positive codes pass, so callers must still test
// for Z_STREAM_END themselves.
template <class E>
void CheckZ(int Code) {
  if (Code < 0) {
    throw E("Error");
  }
}

}  // namespace

void ZCompress(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen) {
  // A negative length would become a huge uInt in the casts below.
  if (DestLen < 0 || SourceLen < 0) {
    throw ECompressionError("Error");
  }
  z_stream S{};
  CheckZ<ECompressionError>(deflateInit(&S, Z_DEFAULT_COMPRESSION));
  // Declared after the init call has succeeded, so the zlib state is freed on every way out,
  // including the throws below.
  struct TEnd {
    z_stream &S;
    ~TEnd() { deflateEnd(&S); }
  } End{S};
  S.next_in = static_cast<Bytef *>(const_cast<void *>(Source));
  S.avail_in = static_cast<uInt>(SourceLen);
  S.next_out = static_cast<Bytef *>(Dest);
  S.avail_out = static_cast<uInt>(DestLen);
  // All input and all output room are given at once, so one call must finish the stream. Z_OK here
  // means that the output room ran out.
  const int Code = deflate(&S, Z_FINISH);
  CheckZ<ECompressionError>(Code);
  if (Code != Z_STREAM_END) {
    throw ECompressionError("ZLib error: target buffer may be too small");
  }
  // Written last: when an error is raised, DestLen still holds the caller's capacity.
  DestLen = static_cast<Integer>(S.total_out);
}

void ZUncompress(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen) {
  if (DestLen < 0 || SourceLen < 0) {
    throw EDecompressionError("Error");
  }
  z_stream S{};
  CheckZ<EDecompressionError>(inflateInit(&S));
  struct TEnd {
    z_stream &S;
    ~TEnd() { inflateEnd(&S); }
  } End{S};
  S.next_in = static_cast<Bytef *>(const_cast<void *>(Source));
  S.avail_in = static_cast<uInt>(SourceLen);
  S.next_out = static_cast<Bytef *>(Dest);
  S.avail_out = static_cast<uInt>(DestLen);
  const int Code = inflate(&S, Z_FINISH);
  CheckZ<EDecompressionError>(Code);
  // Z_NEED_DICT is positive and gets past CheckZ, so anything but a completed stream is rejected
  // here.
  if (Code != Z_STREAM_END) {
    throw EDecompressionError("ZLib error: target buffer may be too small");
  }
  DestLen = static_cast<Integer>(S.total_out);
}

void CheckCompressionLinked() {
  if (CompressProc == nullptr) {
    throw Exception("Compressor function is not linked");
  }
  if (UncompressProc == nullptr) {
    throw Exception("Uncompressor function is not linked");
  }
}

// The hook is a writable global, hence the test on each call. Dest, DestLen and the exceptions
// follow the rules of whichever function is installed.
void DoCompress(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen) {
  QN_ASSERT(CompressProc != nullptr, u"Compressor function is not linked");
  CompressProc(Dest, DestLen, Source, SourceLen);
}

void DoUncompress(void *Dest, Integer &DestLen, const void *Source, Integer SourceLen) {
  QN_ASSERT(UncompressProc != nullptr, u"Uncompressor function is not linked");
  UncompressProc(Dest, DestLen, Source, SourceLen);
}

// ---- Buffers and text -----------------------------------------------------------------

void CopyBuffer(const void *Source, void *Dest, NativeInt Count) noexcept {
  // Zero and negative counts copy nothing; a negative one would turn into an enormous size_t.
  if (Count > 0) {
    std::memmove(Dest, Source, static_cast<size_t>(Count));
  }
}

Integer StrLenW(const WideChar *Str) noexcept { return static_cast<Integer>(std::char_traits<WideChar>::length(Str)); }

// Buf needs room for Len + 1 bytes, because with nothing to trim the zero lands at Buf[Len]. For
// "AB" followed by two blanks and Len 4, Buf[2] becomes zero and 2 is returned. A negative Len is
// returned unchanged and nothing is written.
Integer RightTrimBuffer(AnsiChar *Buf, Integer Len) noexcept {
  while (Len > 0 && (Buf[Len - 1] == '\0' || Buf[Len - 1] == ' ')) {
    --Len;
  }
  if (Len >= 0) {
    Buf[Len] = '\0';
  }
  return Len;
}

Integer RightTrimBufferW(WideChar *Buf, Integer Len) noexcept {
  while (Len > 0 && (Buf[Len - 1] == u'\0' || Buf[Len - 1] == u' ')) {
    --Len;
  }
  if (Len >= 0) {
    Buf[Len] = u'\0';
  }
  return Len;
}

AnsiString RightTrimmedAnsiCopy(const AnsiChar *Source, Integer Len) {
  if (Source == nullptr) {
    return {};
  }
  if (Len < 0) {
    Len = static_cast<Integer>(std::strlen(Source));
  }
  // Works from the end, so zeros and blanks between other characters stay in the copy.
  while (Len > 0 && (Source[Len - 1] == '\0' || Source[Len - 1] == ' ')) {
    --Len;
  }
  return AnsiString(Source, static_cast<size_t>(Len));
}

String RightTrimmedWideCopy(const WideChar *Source, Integer Len) {
  if (Source == nullptr) {
    return {};
  }
  // Null has been handled above, as StrLenW may not be given it.
  if (Len < 0) {
    Len = StrLenW(Source);
  }
  while (Len > 0 && (Source[Len - 1] == u'\0' || Source[Len - 1] == u' ')) {
    --Len;
  }
  return String(Source, static_cast<size_t>(Len));
}

namespace {

char32_t NextCodePoint(const WideChar *S, size_t Len, size_t &I) noexcept {
  char32_t C = S[I++];
  if (C >= 0xD800 && C <= 0xDBFF && I < Len && S[I] >= 0xDC00 && S[I] <= 0xDFFF) {
    C = 0x10000 + ((C - 0xD800) << 10) + (char32_t(S[I]) - 0xDC00);
    ++I;
  }
  return C;
}

Integer Sign(int64_t V) noexcept { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

// The first difference that remains after lower-casing decides at once; a difference in case is
// only remembered. "Ab" against "aC" notes 1 for the case of the first letter, yet returns -1
// because b comes before c.
Integer CompareWide(const WideChar *A, size_t ALen, const WideChar *B, size_t BLen, bool IgnoreCase) noexcept {
  Integer CaseOrder = 0;  // first difference in case alone
  size_t I = 0, J = 0;
  while (I < ALen && J < BLen) {
    const char32_t CA = NextCodePoint(A, ALen, I);
    const char32_t CB = NextCodePoint(B, BLen, J);
    if (CA == CB) {
      continue;
    }
    const char32_t LA = UnicodeToLower(CA);
    const char32_t LB = UnicodeToLower(CB);
    if (LA != LB) {
      return Sign(int64_t(LA) - int64_t(LB));
    }
    if (CaseOrder == 0) {
      // Only the first case difference counts. The side already in lower case sorts first; if
      // neither is, the code points decide.
      CaseOrder = LA == CA ? -1 : (LB == CB ? 1 : Sign(int64_t(CA) - int64_t(CB)));
    }
  }
  // With one text used up, the longer one is greater whatever CaseOrder says: "A" against "ab"
  // gives -1.
  if (I < ALen) {
    return 1;
  }
  if (J < BLen) {
    return -1;
  }
  return IgnoreCase ? 0 : CaseOrder;
}

}  // namespace

// Both buffers must hold Len characters, since a zero character does not end the comparison. A Len
// of zero or less compares as equal.
Integer CompareWideStrLen(const WideChar *S1, const WideChar *S2, Integer Len) noexcept {
  const size_t N = Len > 0 ? static_cast<size_t>(Len) : 0;
  return CompareWide(S1, N, S2, N, false);
}

Integer CompareWideTextLen(const WideChar *S1, const WideChar *S2, Integer Len) noexcept {
  const size_t N = Len > 0 ? static_cast<size_t>(Len) : 0;
  return CompareWide(S1, N, S2, N, true);
}

Integer CompareWideStr(const WideChar *S1, const WideChar *S2) noexcept {
  return CompareWide(S1, size_t(StrLenW(S1)), S2, size_t(StrLenW(S2)), false);
}

Integer CompareWideText(const WideChar *S1, const WideChar *S2) noexcept {
  return CompareWide(S1, size_t(StrLenW(S1)), S2, size_t(StrLenW(S2)), true);
}

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Buf must have room for 2 * Count characters. The high half of a byte comes first: 0x3F becomes
// '3', 'F'.
template <class TChar>
void BinToHex(const void *Data, TChar *Buf, Integer Count) noexcept {
  const auto *P = static_cast<const uint8_t *>(Data);
  for (Integer I = 0; I < Count; ++I) {
    Buf[2 * I] = static_cast<TChar>(HexDigits[P[I] >> 4]);
    Buf[2 * I + 1] = static_cast<TChar>(HexDigits[P[I] & 0x0F]);
  }
}

// HexValue: the digit's value, 0 for the other characters of '0'..'f', -1 outside.
int HexValue(uint32_t C) noexcept {
  if (C < '0' || C > 'f') {
    return -1;
  }
  if (C <= '9') {
    return int(C - '0');
  }
  if (C >= 'A' && C <= 'F') {
    return int(C - 'A' + 10);
  }
  if (C >= 'a') {
    return int(C - 'a' + 10);
  }
  return 0;
}

// Text "4A6" with Count 2 stores 0x4A, then meets the terminating zero as the second digit of the
// next pair and returns 1. The unfinished pair writes nothing.
template <class TChar>
Integer HexToBin(const TChar *Text, void *Buf, Integer Count) noexcept {
  auto *Out = static_cast<uint8_t *>(Buf);
  Integer N = 0;
  while (N < Count) {
    const int Hi = HexValue(static_cast<std::make_unsigned_t<TChar>>(Text[2 * N]));
    // Stopping before the second digit is read keeps the loop from passing a terminator that
    // stands in first place.
    if (Hi < 0) {
      break;
    }
    const int Lo = HexValue(static_cast<std::make_unsigned_t<TChar>>(Text[2 * N + 1]));
    if (Lo < 0) {
      break;
    }
    Out[N++] = static_cast<uint8_t>(Hi << 4 | Lo);
  }
  return N;
}

}  // namespace

void BinToHexA(const void *Data, AnsiChar *Buf, Integer Count) noexcept { BinToHex(Data, Buf, Count); }
void BinToHexW(const void *Data, WideChar *Buf, Integer Count) noexcept { BinToHex(Data, Buf, Count); }
Integer HexToBinA(const AnsiChar *Text, void *Buf, Integer Count) noexcept { return HexToBin(Text, Buf, Count); }
Integer HexToBinW(const WideChar *Text, void *Buf, Integer Count) noexcept { return HexToBin(Text, Buf, Count); }

// ---- Dates ----------------------------------------------------------------------------

bool TryEncodeDateValue(Word Year, Word Month, Word Day, TDateTime &Date) noexcept {
  static constexpr Word MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                            {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  // Must precede the table lookup, which uses Month - 1 as its index. Date is left untouched
  // whenever false is returned.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12) {
    return false;
  }
  const Word *Days = MonthDays[IsLeapYear(Year) ? 1 : 0];
  if (Day < 1 || Day > Days[Month - 1]) {
    return false;
  }
  Integer DayOfYear = Day;
  for (Word M = 1; M < Month; ++M) {
    DayOfYear += Days[M - 1];
  }
  const Integer D = Year - 1;
  // Counts the days of the D full years before Year, with their leap days, then adds the day of
  // the year. For 1 March 2000, D is 1999 and DayOfYear is 31 + 29 + 1 = 61, so 729635 + 499 - 19
  // + 4 + 61 = 730180, less DateDelta.
  Date = static_cast<TDateTime>(D * 365 + D / 4 - D / 100 + D / 400 + DayOfYear - DateDelta);
  return true;
}

bool TryEncodeTimeValue(Word Hour, Word Min, Word Sec, Word MSec, TDateTime &Time) noexcept {
  // Word is unsigned, so upper limits suffice. A leap second (Sec 60) is refused.
  if (Hour > 23 || Min > 59 || Sec > 59 || MSec > 999) {
    return false;
  }
  // The floating-point factors keep the division fractional: 06:00 is 21600000 milliseconds,
  // giving 0.25.
  Time = (Hour * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / MSecsPerDay;
  return true;
}

}  // namespace qn
