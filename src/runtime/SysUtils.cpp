/*
 * Supplies the run time's text basics: UTF-8 and UTF-16 conversion, comparison, case mapping,
 * searching, integer parsing, Format and the raising of errors. Shared templates do the work for
 * wide and byte strings, and the public overloads are thin wrappers that pick the character type.
 * Integer parsing goes through one reader that yields sign, base and magnitude; the signed and
 * unsigned layers then apply the range of the target type. Format walks its pattern once, builds
 * each item as separate text and pads it before appending, and its errors are themselves worded by
 * Format. Positions in the public text functions count from 1.
 */
#include "runtime/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qn {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points from U+10000 up become a surrogate pair: U+1F600 leaves 0xF600 after the
// subtraction, giving 0xD83D and 0xDE00. A lone surrogate passed in is stored unchanged.
void AppendUtf16(String &Out, char32_t C) {
  if (C < 0x10000) {
    Out.push_back(static_cast<char16_t>(C));
  } else {
    C -= 0x10000;
    Out.push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
    Out.push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
  }
}

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
// Surrogates are not filtered here, so the caller has to replace them first.
void AppendUtf8(AnsiString &Out, char32_t C) {
  if (C < 0x80) {
    Out.push_back(static_cast<char>(C));
  } else if (C < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else if (C < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  }
}

}  // namespace

String Utf8ToString(AnsiStringView S) {
  // Unicode "maximal subpart" replacement: each ill-formed subsequence becomes one U+FFFD.
  String Out;
  // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes, and a bad
  // sequence of one or more bytes yields one unit.
  Out.reserve(S.size());
  const auto *P = reinterpret_cast<const uint8_t *>(S.data());
  size_t N = S.size();
  size_t I = 0;
  // The ASCII start (most text is ASCII throughout) is widened in one go.
  while (I < N && P[I] < 0x80) {
    ++I;
  }
  Out.resize(I);
  for (size_t K = 0; K < I; ++K) {
    Out[K] = P[K];
  }
  while (I < N) {
    uint8_t B = P[I];
    if (B < 0x80) {
      Out.push_back(B);
      ++I;
      continue;
    }
    size_t Len = 0;
    char32_t C = 0;
    uint8_t Lo = 0x80, Hi = 0xBF;  // allowed range of the second byte
    // Leads C0 and C1 could only start overlong forms of ASCII, so they join stray continuation
    // bytes and F5..FF in the last branch, which consumes one byte.
    if (B >= 0xC2 && B <= 0xDF) {
      Len = 2, C = B & 0x1F;
    } else if (B >= 0xE0 && B <= 0xEF) {
      Len = 3, C = B & 0x0F;
      // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
      // encode a surrogate. Both are refused at the second byte.
      Lo = B == 0xE0 ? 0xA0 : 0x80;
      Hi = B == 0xED ? 0x9F : 0xBF;
    } else if (B >= 0xF0 && B <= 0xF4) {
      Len = 4, C = B & 0x07;
      // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
      // U+10FFFF.
      Lo = B == 0xF0 ? 0x90 : 0x80;
      Hi = B == 0xF4 ? 0x8F : 0xBF;
    } else {
      AppendUtf16(Out, kReplacement);
      ++I;
      continue;
    }
    size_t J = 1;
    for (; J < Len && I + J < N; ++J) {
      uint8_t T = P[I + J];
      if (J == 1 ? (T < Lo || T > Hi) : (T & 0xC0) != 0x80) {
        break;
      }
      C = (C << 6) | (T & 0x3F);
    }
    // J counts the bytes that fitted. The byte that did not fit is left in place and read again as
    // a lead: E2 82 41 gives one U+FFFD and then "A". Input that ends inside a sequence takes the
    // same path.
    if (J < Len) {
      AppendUtf16(Out, kReplacement);
      I += J;
      continue;
    }
    AppendUtf16(Out, C);
    I += Len;
  }
  return Out;
}

// Never fails on bad input: a surrogate without its partner is written as U+FFFD, so such text
// does not survive a round trip. A valid pair is joined into one code point and skips its second
// unit.
AnsiString StringToUtf8(StringView S) {
  AnsiString Out;
  Out.reserve(S.size());
  size_t N = S.size();
  for (size_t I = 0; I < N; ++I) {
    char32_t C = S[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < N && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (S[I + 1] - 0xDC00);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = kReplacement;
    }
    AppendUtf8(Out, C);
  }
  return Out;
}

String AsciiToString(AnsiStringView S) {
  String Out(S.size(), u'\0');
  for (size_t I = 0; I < S.size(); ++I) {
    // The cast through uint8_t keeps bytes from 0x80 up at 0x80..0xFF; a signed char would widen
    // to 0xFF80 and above.
    Out[I] = static_cast<uint8_t>(S[I]);
  }
  return Out;
}

// ---- Text --------------------------------------------------------------------

namespace {

// Only the sign of the result has a meaning: "b" against "d" gives -2, while a shorter text that
// is a prefix of the other gives -1. Units are compared as unsigned, so bytes from 0x80 up sort
// after ASCII.
template <typename TChar>
int CompareOrdinal(std::basic_string_view<TChar> A, std::basic_string_view<TChar> B) noexcept {
  size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    using U = std::make_unsigned_t<TChar>;
    int D = static_cast<int>(static_cast<U>(A[I])) - static_cast<int>(static_cast<U>(B[I]));
    if (D != 0) {
      return D;
    }
  }
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

template <typename TChar>
constexpr unsigned AsciiUpper(TChar C) noexcept {
  using U = std::make_unsigned_t<TChar>;
  unsigned V = static_cast<U>(C);
  return V >= 'a' && V <= 'z' ? V - 32 : V;
}

template <typename TChar>
constexpr TChar AsciiLowerChar(TChar C) noexcept {
  return C >= 'A' && C <= 'Z' ? static_cast<TChar>(C + 32) : C;
}

template <typename TChar>
constexpr TChar AsciiUpperChar(TChar C) noexcept {
  return C >= 'a' && C <= 'z' ? static_cast<TChar>(C - 32) : C;
}

// Folds to upper case, which decides where letters fall among the signs between 'Z' and 'a': "a"
// sorts before "_" here (65 against 95) but after it in CompareOrdinal (97 against 95).
template <typename TChar>
int CompareAsciiText(std::basic_string_view<TChar> A, std::basic_string_view<TChar> B) noexcept {
  size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    int D = static_cast<int>(AsciiUpper(A[I])) - static_cast<int>(AsciiUpper(B[I]));
    if (D != 0) {
      return D;
    }
  }
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

// Reads the code point at I (a surrogate pair counts as one); a lone surrogate is
// returned as it stands.
char32_t NextCodePoint(StringView S, size_t &I) noexcept {
  char32_t C = S[I++];
  if (C >= 0xD800 && C <= 0xDBFF && I < S.size() && S[I] >= 0xDC00 && S[I] <= 0xDFFF) {
    C = 0x10000 + ((C - 0xD800) << 10) + (S[I++] - 0xDC00);
  }
  return C;
}

// Maps whole code points, so characters outside the BMP change case too. The result can differ in
// length from S when a mapping crosses U+10000.
template <char32_t (*Map)(char32_t)>
String MapUnicode(StringView S) {
  String Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size();) {
    char32_t C = Map(NextCodePoint(S, I));
    if (C < 0x10000) {
      Out.push_back(static_cast<char16_t>(C));
    } else {
      Out.push_back(static_cast<char16_t>(0xD800 + ((C - 0x10000) >> 10)));
      Out.push_back(static_cast<char16_t>(0xDC00 + ((C - 0x10000) & 0x3FF)));
    }
  }
  return Out;
}

// Strips every unit up to and including the space, so tabs, line ends and other control characters
// go too. The result points into S and is valid only as long as that text is. The right scan stops
// at B, so an all-blank text gives an empty view.
template <typename TChar>
std::basic_string_view<TChar> TrimRange(std::basic_string_view<TChar> S, bool Left, bool Right) noexcept {
  using U = std::make_unsigned_t<TChar>;
  size_t B = 0, E = S.size();
  if (Left) {
    while (B < E && static_cast<U>(S[B]) <= ' ') {
      ++B;
    }
  }
  if (Right) {
    while (E > B && static_cast<U>(S[E - 1]) <= ' ') {
      --E;
    }
  }
  return S.substr(B, E - B);
}

// Doubles each quote inside the text: it's becomes 'it''s' when Q is the apostrophe. An empty text
// gives just the two quotes.
template <typename TChar>
std::basic_string<TChar> Quote(std::basic_string_view<TChar> S, TChar Q) {
  std::basic_string<TChar> Out;
  Out.reserve(S.size() + 2);
  Out.push_back(Q);
  for (TChar C : S) {
    Out.push_back(C);
    if (C == Q) {
      Out.push_back(Q);
    }
  }
  Out.push_back(Q);
  return Out;
}

// Offset and result count from 1 and 0 means not found: "b" in "abcb" from Offset 3 gives 4. An
// empty Sub is never found, unlike with find itself.
template <typename TChar>
size_t PosOf(std::basic_string_view<TChar> Sub, std::basic_string_view<TChar> S, size_t Offset) noexcept {
  if (Sub.empty() || Offset < 1 || Offset > S.size()) {
    return 0;
  }
  size_t P = S.find(Sub, Offset - 1);
  return P == S.npos ? 0 : P + 1;
}

// An Index below 1 is raised to 1 without shortening Count: ("abc", -1, 2) gives "ab". A Count
// past the end is cut by substr, and a start past the end gives an empty text.
template <typename TChar>
std::basic_string<TChar> CopyOf(std::basic_string_view<TChar> S, ptrdiff_t Index, ptrdiff_t Count) {
  if (Index < 1) {
    Index = 1;
  }
  auto Start = static_cast<size_t>(Index - 1);
  if (Count <= 0 || Start >= S.size()) {
    return {};
  }
  return std::basic_string<TChar>(S.substr(Start, static_cast<size_t>(Count)));
}

}  // namespace

int CompareStr(StringView A, StringView B) noexcept { return CompareOrdinal(A, B); }
int CompareStr(AnsiStringView A, AnsiStringView B) noexcept { return CompareOrdinal(A, B); }
bool SameStr(StringView A, StringView B) noexcept { return A == B; }
int CompareText(StringView A, StringView B) noexcept { return CompareAsciiText(A, B); }
int CompareText(AnsiStringView A, AnsiStringView B) noexcept { return CompareAsciiText(A, B); }
// The length test settles most unequal pairs early; it is exact because ASCII folding keeps the
// length.
bool SameText(StringView A, StringView B) noexcept { return A.size() == B.size() && CompareAsciiText(A, B) == 0; }
bool SameText(AnsiStringView A, AnsiStringView B) noexcept {
  return A.size() == B.size() && CompareAsciiText(A, B) == 0;
}

// Each text has its own index because equal code points after mapping may have used different
// numbers of units. The order is that of lower-cased code points, not of any language, and when
// one text runs out first it sorts first.
int AnsiCompareText(StringView A, StringView B) noexcept {
  size_t I = 0, J = 0;
  while (I < A.size() && J < B.size()) {
    char32_t CA = UnicodeToLower(NextCodePoint(A, I));
    char32_t CB = UnicodeToLower(NextCodePoint(B, J));
    if (CA != CB) {
      return CA < CB ? -1 : 1;
    }
  }
  bool MoreA = I < A.size(), MoreB = J < B.size();
  return MoreA ? 1 : (MoreB ? -1 : 0);
}

// There is no length shortcut as in SameText, since lower-casing can equate texts of different
// length.
bool AnsiSameText(StringView A, StringView B) noexcept { return AnsiCompareText(A, B) == 0; }

String UpperCase(StringView S) {
  String Out(S);
  std::transform(Out.begin(), Out.end(), Out.begin(), AsciiUpperChar<char16_t>);
  return Out;
}

String LowerCase(StringView S) {
  String Out(S);
  std::transform(Out.begin(), Out.end(), Out.begin(), AsciiLowerChar<char16_t>);
  return Out;
}

AnsiString UpperCase(AnsiStringView S) {
  AnsiString Out(S);
  std::transform(Out.begin(), Out.end(), Out.begin(), AsciiUpperChar<char>);
  return Out;
}

AnsiString LowerCase(AnsiStringView S) {
  AnsiString Out(S);
  std::transform(Out.begin(), Out.end(), Out.begin(), AsciiLowerChar<char>);
  return Out;
}

String AnsiUpperCase(StringView S) { return MapUnicode<UnicodeToUpper>(S); }
String AnsiLowerCase(StringView S) { return MapUnicode<UnicodeToLower>(S); }

String Trim(StringView S) { return String(TrimRange(S, true, true)); }
String TrimLeft(StringView S) { return String(TrimRange(S, true, false)); }
String TrimRight(StringView S) { return String(TrimRange(S, false, true)); }
AnsiString Trim(AnsiStringView S) { return AnsiString(TrimRange(S, true, true)); }
AnsiString TrimLeft(AnsiStringView S) { return AnsiString(TrimRange(S, true, false)); }
AnsiString TrimRight(AnsiStringView S) { return AnsiString(TrimRange(S, false, true)); }
StringView TrimView(StringView S) noexcept { return TrimRange(S, true, true); }
AnsiStringView TrimView(AnsiStringView S) noexcept { return TrimRange(S, true, true); }

String QuotedStr(StringView S, WideChar Q) { return Quote(S, Q); }
AnsiString QuotedStr(AnsiStringView S, AnsiChar Q) { return Quote(S, Q); }

String StringReplace(StringView S, StringView OldPattern, StringView NewPattern, TReplaceFlags Flags) {
  // An empty pattern would match at every position without moving From forward.
  if (OldPattern.empty()) {
    return String(S);
  }
  // Case-insensitive search runs on lower-cased copies; simple case mapping keeps the
  // length of BMP text, and the rare length change falls back to an exact search.
  String SearchS, SearchP;
  StringView Hay = S, Needle = OldPattern;
  if (Flags & rfIgnoreCase) {
    SearchS = AnsiLowerCase(S);
    SearchP = AnsiLowerCase(OldPattern);
    if (SearchS.size() == S.size() && SearchP.size() == OldPattern.size()) {
      Hay = SearchS;
      Needle = SearchP;
    }
  }
  String Out;
  size_t From = 0;
  while (From <= Hay.size()) {
    size_t P = Hay.find(Needle, From);
    if (P == Hay.npos) {
      break;
    }
    // Matches are located in Hay but the text is cut from S, so the parts between matches keep
    // their original case.
    Out.append(S.substr(From, P - From));
    Out.append(NewPattern);
    // The search resumes behind the match in the source, so inserted text is not searched again:
    // replacing all "aa" by "b" in "aaa" gives "ba".
    From = P + Needle.size();
    if (!(Flags & rfReplaceAll)) {
      break;
    }
  }
  Out.append(S.substr(std::min(From, S.size())));
  return Out;
}

size_t Pos(StringView Sub, StringView S, size_t Offset) noexcept { return PosOf(Sub, S, Offset); }
size_t Pos(AnsiStringView Sub, AnsiStringView S, size_t Offset) noexcept { return PosOf(Sub, S, Offset); }
String Copy(StringView S, ptrdiff_t Index, ptrdiff_t Count) { return CopyOf(S, Index, Count); }
AnsiString Copy(AnsiStringView S, ptrdiff_t Index, ptrdiff_t Count) { return CopyOf(S, Index, Count); }

// ---- Integer text ------------------------------------------------------------

namespace {

// Reads the integer text form; Magnitude is the value as an unsigned 64-bit number,
// Hex tells whether it was hexadecimal. False when unreadable or above 64 bits.
template <typename TChar>
bool ReadInteger(std::basic_string_view<TChar> S, bool &Negative, bool &Hex, UInt64 &Magnitude) noexcept {
  size_t I = 0, N = S.size();
  // Blanks are accepted only in front; a trailing blank meets the digit loop and makes the text
  // unreadable.
  while (I < N && S[I] == ' ') {
    ++I;
  }
  Negative = false;
  if (I < N && (S[I] == '+' || S[I] == '-')) {
    Negative = S[I] == '-';
    ++I;
  }
  Hex = false;
  // The sign comes before the base prefix, so "-$1F" is readable and "$-1F" is not. "$1F", "x1F"
  // and "0x1F" all mean 31.
  if (I < N && S[I] == '$') {
    Hex = true;
    ++I;
  } else if (I < N && (S[I] == 'x' || S[I] == 'X')) {
    Hex = true;
    ++I;
  } else if (I + 1 < N && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    Hex = true;
    I += 2;
  }
  // Catches an empty text as well as a lone sign or prefix such as "-" or "0x".
  if (I == N) {
    return false;
  }
  UInt64 V = 0;
  for (; I < N; ++I) {
    auto C = static_cast<char32_t>(static_cast<std::make_unsigned_t<TChar>>(S[I]));
    unsigned D;
    if (C >= '0' && C <= '9') {
      D = C - '0';
    } else if (Hex && C >= 'a' && C <= 'f') {
      D = C - 'a' + 10;
    } else if (Hex && C >= 'A' && C <= 'F') {
      D = C - 'A' + 10;
    } else {
      return false;
    }
    unsigned Base = Hex ? 16 : 10;
    // Tests before multiplying, as V * Base + D would wrap silently. At V = 1844674407370955161 a
    // last digit 5 still fits and gives the 64-bit maximum, while 6 is refused.
    if (V > (UINT64_MAX - D) / Base) {
      return false;
    }
    V = V * Base + D;
  }
  Magnitude = V;
  return true;
}

// Decimal input must fit the signed range, but hexadecimal input is a bit pattern of the type's
// width: for Integer "$FFFFFFFF" gives -1 while "4294967295" fails. Value is left untouched on
// failure.
template <typename TInt, typename TChar>
bool ReadSigned(std::basic_string_view<TChar> S, TInt &Value) noexcept {
  using TUInt = std::make_unsigned_t<TInt>;
  bool Negative, Hex;
  UInt64 M;
  if (!ReadInteger(S, Negative, Hex, M)) {
    return false;
  }
  TUInt U;
  if (Hex) {
    if (M > std::numeric_limits<TUInt>::max()) {
      return false;
    }
    U = static_cast<TUInt>(M);
  } else {
    // A minus sign allows one more: 2147483648 is readable as an Integer only when negative.
    UInt64 Limit = static_cast<UInt64>(std::numeric_limits<TInt>::max()) + (Negative ? 1 : 0);
    if (M > Limit) {
      return false;
    }
    U = static_cast<TUInt>(M);
  }
  // Negating in the unsigned type avoids signed overflow at the minimum value, whose magnitude has
  // no positive counterpart.
  if (Negative) {
    U = static_cast<TUInt>(TUInt(0) - U);
  }
  Value = static_cast<TInt>(U);
  return true;
}

// A minus sign is accepted only before zero, so "-0" gives 0 and "-1" fails. Value is left
// untouched on failure.
template <typename TUInt, typename TChar>
bool ReadUnsigned(std::basic_string_view<TChar> S, TUInt &Value) noexcept {
  bool Negative, Hex;
  UInt64 M;
  if (!ReadInteger(S, Negative, Hex, M) || M > std::numeric_limits<TUInt>::max() || (Negative && M != 0)) {
    return false;
  }
  Value = static_cast<TUInt>(M);
  return true;
}

[[noreturn]] void InvalidInteger(StringView S) { throw EConvertError(Format(SysConst::SInvalidInteger, S)); }

}  // namespace

String IntToStr(Int64 Value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char Buf[24];
  auto R = std::to_chars(Buf, Buf + sizeof(Buf), Value);
  return AsciiToString(AnsiStringView(Buf, static_cast<size_t>(R.ptr - Buf)));
}

String UIntToStr(UInt64 Value) {
  char Buf[24];
  auto R = std::to_chars(Buf, Buf + sizeof(Buf), Value);
  return AsciiToString(AnsiStringView(Buf, static_cast<size_t>(R.ptr - Buf)));
}

// Digits is a minimum, not a limit: 255 with 4 gives "00FF", and 0x12345 with 4 gives all five
// digits. Digits are produced lowest first and reversed at the end; the do loop makes 0 give "0".
String IntToHex(UInt64 Value, int Digits) {
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  String Out;
  do {
    Out.push_back(Hex[Value & 15]);
    Value >>= 4;
  } while (Value != 0);
  while (static_cast<int>(Out.size()) < Digits) {
    Out.push_back(u'0');
  }
  std::reverse(Out.begin(), Out.end());
  return Out;
}

bool TryStrToInt(StringView S, Integer &Value) noexcept { return ReadSigned(S, Value); }
bool TryStrToInt(AnsiStringView S, Integer &Value) noexcept { return ReadSigned(S, Value); }
bool TryStrToInt64(StringView S, Int64 &Value) noexcept { return ReadSigned(S, Value); }
bool TryStrToInt64(AnsiStringView S, Int64 &Value) noexcept { return ReadSigned(S, Value); }
bool TryStrToUInt(StringView S, Cardinal &Value) noexcept { return ReadUnsigned(S, Value); }
bool TryStrToUInt(AnsiStringView S, Cardinal &Value) noexcept { return ReadUnsigned(S, Value); }
bool TryStrToUInt64(AnsiStringView S, UInt64 &Value) noexcept { return ReadUnsigned(S, Value); }

Integer StrToInt(StringView S) {
  Integer V = 0;
  if (!TryStrToInt(S, V)) {
    InvalidInteger(S);
  }
  return V;
}

Int64 StrToInt64(StringView S) {
  Int64 V = 0;
  if (!TryStrToInt64(S, V)) {
    InvalidInteger(S);
  }
  return V;
}

Cardinal StrToUInt(StringView S) {
  Cardinal V = 0;
  if (!TryStrToUInt(S, V)) {
    InvalidInteger(S);
  }
  return V;
}

// Default also covers a number outside the Integer range, not just unreadable text.
Integer StrToIntDef(StringView S, Integer Default) noexcept {
  Integer V = 0;
  return TryStrToInt(S, V) ? V : Default;
}

Int64 StrToInt64Def(StringView S, Int64 Default) noexcept {
  Int64 V = 0;
  return TryStrToInt64(S, V) ? V : Default;
}

// ---- Format ------------------------------------------------------------------

namespace {

void AppendAscii(String &Out, const char *B, const char *E) {
  for (; B < E; ++B) {
    Out.push_back(static_cast<uint8_t>(*B));
  }
}

// Fixed notation with Decimals digits after the separator, optionally grouped.
void AppendFixed(String &Out, double V, int Decimals, bool Grouped, const TFormatSettings &FS) {
  char Small[64];
  AnsiString Large;
  char *Buf = Small;
  size_t Cap = sizeof(Small);
  if (std::fabs(V) >= 1e40 || Decimals > 30) {
    Large.resize(static_cast<size_t>(360 + Decimals));
    Buf = Large.data();
    Cap = Large.size();
  }
  auto R = std::to_chars(Buf, Buf + Cap, V, std::chars_format::fixed, Decimals);
  const char *P = Buf;
  const char *End = R.ptr;
  // "-0.00" reads as "0.00": a sign only for a value that shows a non-zero digit.
  bool Negative = *P == '-';
  if (Negative) {
    ++P;
    Negative = std::any_of(P, End, [](char C) { return C >= '1' && C <= '9'; });
  }
  if (Negative) {
    Out.push_back(u'-');
  }
  const char *Dot = std::find(P, End, '.');
  auto IntDigits = Dot - P;
  for (const char *Q = P; Q < Dot; ++Q) {
    Out.push_back(static_cast<uint8_t>(*Q));
    // Left counts the integer digits still to come, so separators fall after 1 and 4 in
    // "1,234,567" and none follows the last digit. A zero ThousandSeparator turns grouping off.
    auto Left = Dot - Q - 1;
    if (Grouped && Left > 0 && Left % 3 == 0 && FS.ThousandSeparator != 0) {
      Out.push_back(FS.ThousandSeparator);
    }
  }
  (void)IntDigits;
  // With no decimals to_chars writes no point, Dot equals End and no separator is added.
  if (Dot < End) {
    Out.push_back(FS.DecimalSeparator);
    AppendAscii(Out, Dot + 1, End);
  }
}

// Scientific notation with Precision significant digits and a signed exponent of at
// least three digits ("1.50000000000000E+003").
void AppendExponent(String &Out, double V, int Precision, const TFormatSettings &FS) {
  // Keeps the count of digits after the point at 0..16, which also bounds the text that Buf must
  // hold.
  Precision = std::clamp(Precision, 1, 17);
  char Buf[48];
  auto R = std::to_chars(Buf, Buf + sizeof(Buf), V, std::chars_format::scientific, Precision - 1);
  const char *P = Buf;
  if (*P == '-') {
    Out.push_back(u'-');
    ++P;
  }
  const char *E = std::find(P, static_cast<const char *>(R.ptr), 'e');
  for (const char *Q = P; Q < E; ++Q) {
    Out.push_back(*Q == '.' ? FS.DecimalSeparator : static_cast<char16_t>(*Q));
  }
  Out.push_back(u'E');
  Out.push_back(static_cast<char16_t>(E[1]));
  const char *Digits = E + 2;
  // to_chars writes at least two exponent digits, so 1500 arrives with "e+03" and is padded to
  // "E+003".
  for (auto N = R.ptr - Digits; N < 3; ++N) {
    Out.push_back(u'0');
  }
  AppendAscii(Out, Digits, R.ptr);
}

// The faulty pattern travels as an argument, so its percent signs are not parsed again and this
// inner Format cannot fail on them.
[[noreturn]] void ThrowInvalidFormat(StringView Fmt) { throw EConvertError(Format(SysConst::SInvalidFormat, Fmt)); }

// Answers true when V is no finite number and its text is done. Format then skips precision and
// separators, but still pads the item to its width.
bool AppendSpecialFloat(String &Out, double V) {
  if (std::isnan(V)) {
    Out += u"NAN";
    return true;
  }
  if (std::isinf(V)) {
    Out += V < 0 ? u"-INF" : u"INF";
    return true;
  }
  return false;
}

}  // namespace

// Arguments are taken in order unless an index is given. A missing argument, an unknown type
// letter or an argument of the wrong kind throws EConvertError; surplus arguments are ignored.
String Format(StringView Fmt, std::span<const TFormatArg> Args, const TFormatSettings &Settings) {
  String Out;
  Out.reserve(Fmt.size() + 16 * Args.size());
  size_t ArgIndex = 0;
  auto Invalid = [Fmt] { ThrowInvalidFormat(Fmt); };
  // The cursor is shared by values and "*" numbers, so "%*d" takes the width first and then the
  // value.
  auto NextArg = [&]() -> const TFormatArg & {
    if (ArgIndex >= Args.size()) {
      throw EConvertError(Format(SysConst::SArgumentMissing, Fmt));
    }
    return Args[ArgIndex++];
  };
  auto ReadNumber = [&](size_t &I, int &Value) -> bool {
    if (I < Fmt.size() && Fmt[I] == u'*') {
      ++I;
      const TFormatArg &A = NextArg();
      if (A.Kind() == TFormatArg::TKind::Int) {
        Value = static_cast<int>(std::clamp<Int64>(A.AsInt(), -1000000, 1000000));
      } else if (A.Kind() == TFormatArg::TKind::UInt) {
        Value = static_cast<int>(std::min<UInt64>(A.AsUInt(), 1000000));
      } else {
        Invalid();
      }
      return true;
    }
    if (I >= Fmt.size() || Fmt[I] < u'0' || Fmt[I] > u'9') {
      return false;
    }
    Value = 0;
    for (; I < Fmt.size() && Fmt[I] >= u'0' && Fmt[I] <= u'9'; ++I) {
      // Capping at each step keeps the product inside int however many digits the pattern has.
      Value = std::min(Value * 10 + (Fmt[I] - u'0'), 1000000);
    }
    return true;
  };

  for (size_t I = 0; I < Fmt.size();) {
    char16_t C = Fmt[I++];
    if (C != u'%') {
      Out.push_back(C);
      continue;
    }
    if (I < Fmt.size() && Fmt[I] == u'%') {
      Out.push_back(u'%');
      ++I;
      continue;
    }
    // [index ":"] ["-"] [width] ["." prec] type
    int Number = 0;
    // The first number may be an index or a width; only the ":" after it tells which.
    bool HaveNumber = ReadNumber(I, Number);
    if (HaveNumber && I < Fmt.size() && Fmt[I] == u':') {
      ++I;
      if (Number < 0 || static_cast<size_t>(Number) >= Args.size()) {
        throw EConvertError(Format(SysConst::SArgumentMissing, Fmt));
      }
      // Indexes count from 0, and later specifiers go on from here: "%1:s %s" uses arguments 1 and
      // 2.
      ArgIndex = static_cast<size_t>(Number);
      HaveNumber = false;
    }
    bool LeftAlign = false;
    if (!HaveNumber && I < Fmt.size() && Fmt[I] == u'-') {
      LeftAlign = true;
      ++I;
    }
    int Width = 0;
    if (HaveNumber) {
      Width = Number;
    } else {
      ReadNumber(I, Width);
    }
    // Only a "*" argument can make the width negative, and it then means left alignment.
    if (Width < 0) {
      LeftAlign = true;
      Width = -Width;
    }
    // -1 marks a missing precision, so each type picks its own default; a bare "." means 0. A
    // negative "*" value counts as missing too.
    int Prec = -1;
    if (I < Fmt.size() && Fmt[I] == u'.') {
      ++I;
      if (!ReadNumber(I, Prec)) {
        Prec = 0;
      }
    }
    if (I >= Fmt.size()) {
      Invalid();
    }
    char16_t Type = static_cast<char16_t>(AsciiLowerChar(Fmt[I++]));
    const TFormatArg &A = NextArg();
    String Item;
    using K = TFormatArg::TKind;
    switch (Type) {
      case u'd':
      case u'u':
      case u'x': {
        UInt64 Magnitude;
        bool Negative = false;
        if (A.Kind() == K::Int) {
          Int64 V = A.AsInt();
          if (Type == u'd') {
            Negative = V < 0;
            // Subtracting from unsigned zero gives the right magnitude even for the lowest Int64,
            // which cannot be negated as signed.
            Magnitude = Negative ? UInt64(0) - static_cast<UInt64>(V) : static_cast<UInt64>(V);
          } else {
            // Cuts a sign-extended 32-bit argument back to its own width: -1 prints under "x" as
            // FFFFFFFF, not as sixteen digits.
            Magnitude = A.Bits() == 32 ? static_cast<uint32_t>(V) : static_cast<UInt64>(V);
          }
        } else if (A.Kind() == K::UInt) {
          Magnitude = A.AsUInt();
        } else {
          ThrowInvalidFormat(Fmt);
        }
        String Digits = Type == u'x' ? IntToHex(Magnitude, 1) : UIntToStr(Magnitude);
        // For integers the precision is a minimum digit count. The sign is added afterwards and
        // not counted: "%.5d" with -42 gives "-00042".
        if (Prec > static_cast<int>(Digits.size())) {
          Digits.insert(0, static_cast<size_t>(Prec) - Digits.size(), u'0');
        }
        if (Negative) {
          Item.push_back(u'-');
        }
        Item += Digits;
        break;
      }
      case u'e':
      case u'f':
      case u'g':
      case u'n': {
        if (A.Kind() != K::Float) {
          Invalid();
        }
        double V = A.AsFloat();
        if (AppendSpecialFloat(Item, V)) {
          break;
        }
        if (Type == u'e') {
          AppendExponent(Item, V, Prec < 0 ? 15 : Prec, Settings);
        } else if (Type == u'g') {
          WideChar Buf[FloatTextMax];
          Item.assign(Buf, FloatToText(Buf, V, Settings, Prec < 0 ? 15 : std::max(Prec, 1)));
        } else {
          AppendFixed(Item, V, Prec < 0 ? 2 : std::min(Prec, 300), Type == u'n', Settings);
        }
        break;
      }
      case u's': {
        if (A.Kind() == K::Text) {
          Item = A.AsText();
        } else if (A.Kind() == K::AnsiText) {
          Item = Utf8ToString(A.AsAnsi());
        } else {
          Invalid();
        }
        // For text the precision is a maximum length, counted in UTF-16 units after any conversion
        // from UTF-8.
        if (Prec >= 0 && static_cast<size_t>(Prec) < Item.size()) {
          Item.resize(static_cast<size_t>(Prec));
        }
        break;
      }
      default:
        Invalid();
    }
    // Width is a minimum and never cuts an item that is longer.
    if (static_cast<size_t>(Width) > Item.size()) {
      size_t Pad = static_cast<size_t>(Width) - Item.size();
      if (LeftAlign) {
        Item.append(Pad, u' ');
      } else {
        Item.insert(0, Pad, u' ');
      }
    }
    Out += Item;
  }
  return Out;
}

// ---- Errors ------------------------------------------------------------------

String SysErrorMessage(Integer ErrorCode) {
  char Buf[256];
  // GNU strerror_r may return a static text instead of filling Buf.
  const char *Text = strerror_r(ErrorCode, Buf, sizeof(Buf));
  return Utf8ToString(Text);
}

// Reads errno at the call, so call it straight after the failing function, before anything else
// can change errno.
void RaiseLastOSError() { RaiseLastOSError(errno); }

// The exception carries the code as well as the text, so handlers need not parse the message. Code
// 0 means no error was recorded and gets a general text.
void RaiseLastOSError(Integer ErrorCode) {
  if (ErrorCode == 0) {
    throw EOSError(String(SysConst::SUnkOSError), 0);
  }
  throw EOSError(Format(SysConst::SOSError, ErrorCode, SysErrorMessage(ErrorCode)), ErrorCode);
}

// Message is passed as an argument, not as the pattern, so percent signs in it appear as written.
void AssertFailed(StringView Message, const char *FileName, int LineNumber) {
  StringView Text = Message.empty() ? StringView(SysConst::SAssertError) : Message;
  throw EAssertionFailed(Format(SysConst::SAssertionFailed, Text, FileName, LineNumber));
}

void AbstractError() { throw EAbstractError(String(SysConst::SAbstractError)); }

}  // namespace qn
