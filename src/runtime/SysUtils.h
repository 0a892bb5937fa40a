// Exceptions and text helpers of the run time.
#pragma once

#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>

#include "runtime/FormatSettings.h"
#include "runtime/SysConst.h"
#include "runtime/System.h"

namespace qn {

// Utf8ToString: decodes UTF-8; an invalid or truncated sequence becomes U+FFFD.
String Utf8ToString(AnsiStringView S);
// StringToUtf8 (UTF8Encode): encodes UTF-16; a lone surrogate becomes U+FFFD.
AnsiString StringToUtf8(StringView S);
// Widens ASCII/Latin-1 literals without decoding (for messages built from constants).
String AsciiToString(AnsiStringView S);

// Exception: base of every exception the system raises. Message is UTF-16; what()
// returns it in UTF-8, kept alongside so it stays valid for the object's lifetime.
class Exception : public std::exception {
 public:
  explicit Exception(String Msg) : FMessage(std::move(Msg)) { FUtf8 = StringToUtf8(FMessage); }
  explicit Exception(AnsiStringView Msg) : Exception(Utf8ToString(Msg)) {}
  explicit Exception(const char *Msg) : Exception(Utf8ToString(Msg)) {}
  ~Exception() override = default;

  const String &Message() const noexcept { return FMessage; }
  void SetMessage(String Msg) {
    FMessage = std::move(Msg);
    FUtf8 = StringToUtf8(FMessage);
  }
  const char *what() const noexcept override { return FUtf8.c_str(); }

 private:
  String FMessage;
  AnsiString FUtf8;
};

#define QN_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  };

QN_DECLARE_EXCEPTION(EConvertError, Exception)
QN_DECLARE_EXCEPTION(EAbstractError, Exception)
QN_DECLARE_EXCEPTION(EAssertionFailed, Exception)
QN_DECLARE_EXCEPTION(EArgumentException, Exception)
QN_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
QN_DECLARE_EXCEPTION(EInvalidCast, Exception)
QN_DECLARE_EXCEPTION(EInvalidOperation, Exception)
QN_DECLARE_EXCEPTION(EOutOfMemory, Exception)
QN_DECLARE_EXCEPTION(EVariantError, Exception)
QN_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError)
QN_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError)
QN_DECLARE_EXCEPTION(EVariantRangeCheckError, EVariantError)
QN_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError)
QN_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError)

// EOSError: a failed operating-system call; ErrorCode is the errno value.
class EOSError : public Exception {
 public:
  using Exception::Exception;
  EOSError(String Msg, Integer Code) : Exception(std::move(Msg)), ErrorCode(Code) {}
  Integer ErrorCode = 0;
};

// ---- Text --------------------------------------------------------------------

// CompareStr: ordinal comparison by code unit (bytes for 8-bit text); <0, 0 or >0.
int CompareStr(StringView A, StringView B) noexcept;
int CompareStr(AnsiStringView A, AnsiStringView B) noexcept;
bool SameStr(StringView A, StringView B) noexcept;
// CompareText / SameText: case-insensitive for A-Z/a-z only; every other character
// compares by its code unit.
int CompareText(StringView A, StringView B) noexcept;
int CompareText(AnsiStringView A, AnsiStringView B) noexcept;
bool SameText(StringView A, StringView B) noexcept;
bool SameText(AnsiStringView A, AnsiStringView B) noexcept;
// AnsiCompareText / AnsiSameText: case-insensitive over all of Unicode (simple case
// folding to lower case, then by code point). Independent of the host locale.
int AnsiCompareText(StringView A, StringView B) noexcept;
bool AnsiSameText(StringView A, StringView B) noexcept;

// UpperCase / LowerCase: map only a-z / A-Z; other characters stay.
String UpperCase(StringView S);
String LowerCase(StringView S);
AnsiString UpperCase(AnsiStringView S);
AnsiString LowerCase(AnsiStringView S);
// AnsiUpperCase / AnsiLowerCase: Unicode simple case mapping (surrogate pairs
// included); characters without a one-to-one mapping (such as U+00DF) stay.
String AnsiUpperCase(StringView S);
String AnsiLowerCase(StringView S);
// Single code point mappings behind the functions above.
char32_t UnicodeToUpper(char32_t C) noexcept;
char32_t UnicodeToLower(char32_t C) noexcept;

// Trim / TrimLeft / TrimRight: remove leading/trailing characters with code <= 32.
String Trim(StringView S);
String TrimLeft(StringView S);
String TrimRight(StringView S);
AnsiString Trim(AnsiStringView S);
AnsiString TrimLeft(AnsiStringView S);
AnsiString TrimRight(AnsiStringView S);
// TrimView: the same as Trim without a copy.
StringView TrimView(StringView S) noexcept;
AnsiStringView TrimView(AnsiStringView S) noexcept;

// QuotedStr: S between Quote characters, each Quote inside doubled.
String QuotedStr(StringView S, WideChar Quote = u'\'');
AnsiString QuotedStr(AnsiStringView S, AnsiChar Quote = '\'');

// TReplaceFlags: a set of rfReplaceAll and rfIgnoreCase.
using TReplaceFlags = uint8_t;
constexpr TReplaceFlags rfReplaceAll = 1;
constexpr TReplaceFlags rfIgnoreCase = 2;
// StringReplace: replaces the first (or, with rfReplaceAll, every) occurrence of
// OldPattern; rfIgnoreCase matches with the Unicode case-insensitive rule. An empty
// OldPattern replaces nothing.
String StringReplace(StringView S, StringView OldPattern, StringView NewPattern, TReplaceFlags Flags = 0);

// Pos: 1-based position of the first Sub in S at or after Offset (1-based); 0 when
// absent, when Sub is empty or when Offset is out of range.
size_t Pos(StringView Sub, StringView S, size_t Offset = 1) noexcept;
size_t Pos(AnsiStringView Sub, AnsiStringView S, size_t Offset = 1) noexcept;
// Copy: Count characters from the 1-based Index; clamped to S (Index < 1 counts as 1).
String Copy(StringView S, ptrdiff_t Index, ptrdiff_t Count);
AnsiString Copy(AnsiStringView S, ptrdiff_t Index, ptrdiff_t Count);

// ---- Integer text ------------------------------------------------------------

String IntToStr(Int64 Value);
String UIntToStr(UInt64 Value);
// IntToHex: upper-case hexadecimal, left-padded with zeros to at least Digits.
String IntToHex(UInt64 Value, int Digits = 1);

// Integer text: optional blanks, an optional "+" or "-", then decimal digits, or
// hexadecimal digits of either case after "$", "x", "X", "0x" or "0X"; nothing may
// follow. Hexadecimal text fills the full width of the type (so "$FFFFFFFF" reads as
// -1 for 32 bits); a decimal value outside the type's range fails. The unsigned forms
// accept "-" only before the value 0. The Try forms never throw; the others throw
// EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(StringView S, Integer &Value) noexcept;
bool TryStrToInt(AnsiStringView S, Integer &Value) noexcept;
bool TryStrToInt64(StringView S, Int64 &Value) noexcept;
bool TryStrToInt64(AnsiStringView S, Int64 &Value) noexcept;
bool TryStrToUInt(StringView S, Cardinal &Value) noexcept;
bool TryStrToUInt(AnsiStringView S, Cardinal &Value) noexcept;
// The UTF-16 unsigned 64-bit forms (TryStrToUInt64, StrToUInt64) live in base/RkFunctions.h.
bool TryStrToUInt64(AnsiStringView S, UInt64 &Value) noexcept;
Integer StrToInt(StringView S);
Int64 StrToInt64(StringView S);
Cardinal StrToUInt(StringView S);
Integer StrToIntDef(StringView S, Integer Default) noexcept;
Int64 StrToInt64Def(StringView S, Int64 Default) noexcept;

// ---- Float text --------------------------------------------------------------

// FloatTextMax: room FloatToText needs for any double in general format.
constexpr size_t FloatTextMax = 32;
// FloatToText: writes Value in the general format with Precision (1..17) significant
// digits, correctly rounded: fixed notation when the decimal exponent E (digits before
// the point; 0 for 0.1..1, -1 for 0.01..0.1, ...) lies in -3..Precision, else "1E20",
// "1.5E-7". No thousand separators, no trailing zeros; zero (also -0) is "0"; NaN is
// "NAN", infinities "INF" / "-INF". Returns the number of characters written into
// Buffer (at least FloatTextMax long); no terminator.
size_t FloatToText(WideChar *Buffer, double Value, const TFormatSettings &Settings, int Precision = 15) noexcept;
size_t FloatToText(AnsiChar *Buffer, double Value, const TFormatSettings &Settings, int Precision = 15) noexcept;
// FloatToStr: FloatToText with 15 significant digits as a string.
String FloatToStr(double Value, const TFormatSettings &Settings = DefaultFormatSettings());
AnsiString FloatToAnsiStr(double Value, const TFormatSettings &Settings = DefaultFormatSettings());
// TryStrToFloat: optional blanks, an optional sign, digits with at most one decimal
// separator (".5" and "5." read), optionally "E"/"e", a sign and digits, optional
// blanks; nothing else (no thousand separators, no special-value names). Rounded to
// the nearest double; a value beyond the double range fails, one too small for it
// becomes 0.
bool TryStrToFloat(StringView S, double &Value, const TFormatSettings &Settings = DefaultFormatSettings()) noexcept;
bool TryStrToFloat(AnsiStringView S, double &Value, const TFormatSettings &Settings = DefaultFormatSettings()) noexcept;
// StrToFloat: as TryStrToFloat; throws EConvertError "'%s' is not a valid floating point value".
double StrToFloat(StringView S, const TFormatSettings &Settings = DefaultFormatSettings());
double StrToFloatDef(StringView S, double Default, const TFormatSettings &Settings = DefaultFormatSettings()) noexcept;

// ---- Format ------------------------------------------------------------------

// TFormatArg: one argument of Format: an integer, a float or a text. It only views
// text, so it lives no longer than the call it is built for.
class TFormatArg {
 public:
  enum class TKind : uint8_t { Int, UInt, Float, Text, AnsiText };

  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>) TFormatArg(T V)
  noexcept : FBits(sizeof(T) > 4 ? 64 : 32) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>) {
      FKind = TKind::Int;
      FInt = static_cast<Int64>(V);
    } else {
      FKind = TKind::UInt;
      FUInt = static_cast<UInt64>(V);
    }
  }
  TFormatArg(double V) noexcept : FKind(TKind::Float), FFloat(V) {}               // NOLINT
  TFormatArg(StringView V) noexcept : FKind(TKind::Text), FText(V) {}             // NOLINT
  TFormatArg(const String &V) noexcept : FKind(TKind::Text), FText(V) {}          // NOLINT
  TFormatArg(const char16_t *V) noexcept : FKind(TKind::Text), FText(V) {}        // NOLINT
  TFormatArg(AnsiStringView V) noexcept : FKind(TKind::AnsiText), FAnsi(V) {}     // NOLINT
  TFormatArg(const AnsiString &V) noexcept : FKind(TKind::AnsiText), FAnsi(V) {}  // NOLINT
  TFormatArg(const char *V) noexcept : FKind(TKind::AnsiText), FAnsi(V) {}        // NOLINT
  TFormatArg(bool) = delete;

  TKind Kind() const noexcept { return FKind; }
  int Bits() const noexcept { return FBits; }
  Int64 AsInt() const noexcept { return FInt; }
  UInt64 AsUInt() const noexcept { return FUInt; }
  double AsFloat() const noexcept { return FFloat; }
  StringView AsText() const noexcept { return FText; }
  AnsiStringView AsAnsi() const noexcept { return FAnsi; }

 private:
  TKind FKind;
  int FBits = 64;
  union {
    Int64 FInt;
    UInt64 FUInt;
    double FFloat;
  };
  StringView FText;
  AnsiStringView FAnsi;
};

// Format: Delphi-style formatting. Each specifier is "%" [index ":"] ["-"] [width]
// ["." precision] type, with "*" taking width, precision or index from the next
// integer argument, and "%%" giving "%". Types: d (signed; precision = minimum
// digits), u (unsigned; a negative argument counts as unsigned of its own width),
// x (upper-case hexadecimal, likewise), s (text; precision = maximum characters),
// e (scientific, precision = significant digits, default 15, exponent "E+000"),
// f (fixed, precision = decimals, default 2), g (general, precision = significant
// digits, default 15), n (as f with thousand separators). 8-bit text arguments are
// UTF-8. A specifier that does not fit its argument throws EConvertError
// "Format '%s' invalid or incompatible with argument"; a missing argument throws
// EConvertError "No argument for format '%s'".
String Format(StringView Fmt, std::span<const TFormatArg> Args, const TFormatSettings &Settings);
inline String Format(StringView Fmt, std::initializer_list<TFormatArg> Args,
                     const TFormatSettings &Settings = DefaultFormatSettings()) {
  return Format(Fmt, std::span<const TFormatArg>(Args.begin(), Args.size()), Settings);
}
template <typename... TArgs>
String Format(StringView Fmt, const TArgs &...Args) {
  const TFormatArg List[sizeof...(TArgs) + 1] = {TFormatArg(Args)..., TFormatArg(0)};
  return Format(Fmt, std::span<const TFormatArg>(List, sizeof...(TArgs)), DefaultFormatSettings());
}

// ---- Errors ------------------------------------------------------------------

// SysErrorMessage: the operating system's text for an errno value.
String SysErrorMessage(Integer ErrorCode);
// RaiseLastOSError: throws EOSError "System Error.  Code: %d.\n%s" for ErrorCode
// (errno when omitted); code 0 gives "A call to an OS function failed".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(Integer ErrorCode);
// AssertFailed: throws EAssertionFailed "%s (%s, line %d)" (an empty message reads
// "Assertion failed").
[[noreturn]] void AssertFailed(StringView Message, const char *FileName, int LineNumber);
// AbstractError: throws EAbstractError "Abstract Error".
[[noreturn]] void AbstractError();

}  // namespace qn

// QN_ASSERT: checks Cond in every build; throws EAssertionFailed with the message,
// file and line when it is false.
#define QN_ASSERT(Cond, Message)                         \
  do {                                                   \
    if (!(Cond)) {                                       \
      ::qn::AssertFailed((Message), __FILE__, __LINE__); \
    }                                                    \
  } while (false)
