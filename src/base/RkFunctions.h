// Shared free functions of the data-access core: time-zone offsets, HTTP dates, BCD digit
// measures, UTF-8/UTF-16 buffers, hexadecimal text, the string hash, unsigned 64-bit text,
// tokens and small numeric helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "runtime/FMTBcd.h"
#include "runtime/Guid.h"
#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

class TEvent;

// ---- Time zone and local time ---------------------------------------------------------
// The zone's rules come from the process-wide time-zone provider (platform/TimeZone.h),
// read once and again by every GetCurrentUtcOffset, or when the provider is replaced.
// Date-time values are days since 1899-12-30; offsets are east of UTC.

// GetTransitionDate: the date-time of a rule in Year: the Occurrence-th DayOfWeek (0 =
// Sunday) of Month, the last one for Occurrence > 4, at the given clock time. Not a number
// for a month outside 1..12.
TDateTime GetTransitionDate(Integer Year, Integer Month, Integer DayOfWeek, Integer Occurrence, Integer Hour,
                            Integer Minute, Integer Second, Integer MilliSecond) noexcept;
// GetDaylightPeriod: the local clock times at which daylight and standard time start in
// Year; both not a number without ConsiderDaylight or without daylight rules.
void GetDaylightPeriod(Integer Year, TDateTime &DaylightStart, TDateTime &StandardStart, bool ConsiderDaylight);
// GetUtcOffsetOfUtcTime / GetUtcOffsetOfLocalTime: seconds east of UTC at a UTC or local
// date-time. A local time in the skipped hour counts as standard time, one in the
// repeated hour as daylight time.
Integer GetUtcOffsetOfUtcTime(TDateTime Value, bool ConsiderDaylight);
Integer GetUtcOffsetOfLocalTime(TDateTime Value, bool ConsiderDaylight);
// AddDateTime: A + B days, with the time of day of a negative date-time counted as a
// positive magnitude (-1.25 + 0.5 = -1.75). AddDateTimeClamped never goes below
// 0100-01-01 (-657434.0).
TDateTime AddDateTime(TDateTime A, TDateTime B) noexcept;
TDateTime AddDateTimeClamped(TDateTime A, TDateTime B) noexcept;
constexpr TDateTime MinClampedDateTime = -657434.0;
// UtcToLocalDateTime: Value moved by the offset valid at that UTC time.
TDateTime UtcToLocalDateTime(TDateTime Value, bool ConsiderDaylight);
// GetCurrentUtcOffset: reads the zone again, then minutes east of UTC now (daylight time
// included when in effect).
Integer GetCurrentUtcOffset();

// ---- HTTP dates ---------------------------------------------------------------------

// DateTimeToHttpDate: "Sun, 06 Nov 1994 08:49:37 GMT" of Value as it is (callers pass UTC).
String DateTimeToHttpDate(TDateTime Value);
// HttpDateToDateTime: the date-time of an RFC 1123, RFC 850 or asctime date; 0 when the
// text is not one. What follows the time (a zone name) is ignored, no zone is applied.
TDateTime HttpDateToDateTime(StringView Text);
// TryParseHttpDate: as above; on success Text holds the unparsed rest, left-trimmed.
bool TryParseHttpDate(String &Text, TDateTime &Value);
// DayOfWeekByName: 1..7 for "Sun" .. "Sat" (case-insensitive), 0 otherwise.
Integer DayOfWeekByName(StringView S);
// MonthByName: 1..12 for an English, Spanish, French, German, Dutch or Scandinavian month
// abbreviation of the table (case-insensitive), 0 otherwise.
Integer MonthByName(StringView S);

// ---- BCD numbers --------------------------------------------------------------------
// Digit i of a TBcd is nibble i of Fraction (high nibble first); the last Places digits of
// the Precision digits follow the decimal point.

// BcdSignificantDigits: digits from the first to the last non-zero one (1200 and 0.0012
// both give 2); 0 for zero.
Integer BcdSignificantDigits(const TBcd &Bcd) noexcept;
// BcdSignificantScale: decimals up to the last non-zero one (12.340 gives 2); 0 when they
// are all zero or the places exceed the precision.
Integer BcdSignificantScale(const TBcd &Bcd) noexcept;
// BcdIsWholeNumber: true when every decimal digit is zero.
bool BcdIsWholeNumber(const TBcd &Bcd) noexcept;
// BcdNormalize: Dest = Bcd re-laid to Precision digits of which Scale are decimals, the
// decimal point and sign kept; digits that no longer fit are dropped at either end without
// rounding. False when a dropped digit was not zero (Dest still holds the cut value).
// Precision above 64 (or a Scale outside 0 .. Precision) gives false and leaves Dest alone.
bool BcdNormalize(const TBcd &Bcd, TBcd &Dest, Integer Precision, Integer Scale) noexcept;

// ---- UTF-8 and UTF-16 ----------------------------------------------------------------
// Conversions never fail: an ill-formed UTF-8 subsequence decodes to U+FFFD, an unpaired
// surrogate encodes as the UTF-8 form of U+FFFD.

// Utf8ByteCount: the number of UTF-8 bytes of Count UTF-16 code units.
size_t Utf8ByteCount(const WideChar *Source, size_t Count) noexcept;
// Utf8Encode: writes the UTF-8 form of Count code units to Dest, which holds at least
// Utf8ByteCount(Source, Count) bytes; returns the bytes written.
size_t Utf8Encode(const WideChar *Source, size_t Count, uint8_t *Dest) noexcept;
// Utf16UnitCount: the number of UTF-16 code units of Count UTF-8 bytes (never above Count).
size_t Utf16UnitCount(const uint8_t *Source, size_t Count) noexcept;
// Utf8Decode: writes the UTF-16 form of Count UTF-8 bytes to Dest, which holds at least
// Utf16UnitCount(Source, Count) code units; returns the code units written.
size_t Utf8Decode(const uint8_t *Source, size_t Count, WideChar *Dest) noexcept;

// UnicodeToUtf8Buf: converts SourceChars code units into Dest followed by a zero byte and
// returns the bytes used including it. When the text fills Dest exactly, its last character
// is dropped whole to make room for the zero; when it does not fit, returns 0 and writes no
// terminator. A null Dest returns the size alone (no terminator); a null Source returns 0.
Cardinal UnicodeToUtf8Buf(char *Dest, Cardinal MaxDestBytes, const WideChar *Source, Cardinal SourceChars) noexcept;
// Utf8ToUnicodeBuf: the same from UTF-8 to UTF-16, counting code units; a surrogate pair
// is dropped whole. A null Dest or a MaxDestChars of 0 returns the size alone.
Cardinal Utf8ToUnicodeBuf(WideChar *Dest, Cardinal MaxDestChars, const char *Source, Cardinal SourceBytes) noexcept;
// UnicodeToUtf8Str / Utf8ToWideStr: whole-string conversions, never cut.
AnsiString UnicodeToUtf8Str(StringView S);
String Utf8ToWideStr(AnsiStringView S);
// AnsiToUtf8Str / Utf8ToAnsiStr: through the process code page (UTF-8), so both return
// well-formed UTF-8 with invalid input replaced.
AnsiString AnsiToUtf8Str(AnsiStringView S);
AnsiString Utf8ToAnsiStr(AnsiStringView S);
// GetUtf8TailLength: the number of bytes at the end of Buffer that begin a UTF-8 sequence
// not yet complete; 0 when Buffer ends on a character boundary.
Integer GetUtf8TailLength(const void *Buffer, Integer Count) noexcept;
// GetUtf32Char: the code point at 1-based Index of S and the code units it takes. Raises
// EArgumentOutOfRangeException for an index outside S or an unpaired surrogate.
Integer GetUtf32Char(StringView S, Integer Index, Integer &CharLength);
// SwapBytes16: swaps the bytes of every 16-bit unit of the first Count bytes in place; an
// odd last byte is left alone. CopySwapBytes16 does the same while copying.
void SwapBytes16(void *Buffer, Integer Count) noexcept;
void CopySwapBytes16(const void *Source, void *Dest, Integer Count) noexcept;

// ---- Hexadecimal text ----------------------------------------------------------------

// BytesToHex: two lower-case digits per byte.
String BytesToHex(const TBytes &Bytes);
// BytesToHexDelimited: the pairs separated by Delimiter[0] ("aa:bb"); an empty Delimiter
// raises Exception "Invalid input arguments".
String BytesToHexDelimited(const TBytes &Bytes, StringView Delimiter);
// HexToBytes: (length + 1) / 2 bytes; an odd length makes the first character a byte of its
// own. Conversion stops at the first character outside "0".."f", leaving the rest zero;
// characters inside that range that are not hex digits count as 0.
TBytes HexToBytes(StringView Text);

// ---- Other functions -----------------------------------------------------------------

// HashString: the 32-bit lookup3 "hashlittle" of the little-endian bytes of S, with the
// state started at 0xdeadbeef + 4 * bytes + InitVal. Guards stored secrets: never change it.
Cardinal HashString(StringView S, Cardinal InitVal) noexcept;

// StrToUInt64: leading blanks, one sign (a minus only before 0), decimal or hexadecimal after
// "$", "x" or "0x". Raises EConvertError "''S'' is not a valid integer value".
UInt64 StrToUInt64(StringView S);
bool TryStrToUInt64(StringView S, UInt64 &Value) noexcept;
// CreateSyncEvent: a new unnamed manual-reset event (runtime/SyncObjs.h), signalled at once
// when InitialState is true; owned by the caller.
std::unique_ptr<TEvent> CreateSyncEvent(bool InitialState);

// TryStrToGuid: the braced form {8-4-4-4-12} in hexadecimal of either case; false (and a
// zero Guid) for any other text.
bool TryStrToGuid(StringView S, TGUID &Guid) noexcept;
// IsEqualGuid: true when the 16 bytes are equal.
inline bool IsEqualGuid(const TGUID &A, const TGUID &B) noexcept { return std::memcmp(&A, &B, sizeof(TGUID)) == 0; }

// CompareUInt64: 1, -1 or 0 (unsigned).
inline Integer CompareUInt64(UInt64 A, UInt64 B) noexcept { return A > B ? 1 : (A < B ? -1 : 0); }

// GetTickInterval: Finish - Start in 32-bit unsigned arithmetic (right across one wrap).
inline Cardinal GetTickInterval(Cardinal Start, Cardinal Finish) noexcept { return Finish - Start; }

// GetMaxDivisor: the greedy product of the primes 7, 5, 3, 2 dividing Value that stays at
// most Limit (1 when none does).
Integer GetMaxDivisor(Integer Value, Integer Limit) noexcept;
// Power10: 10^N as a double.
double Power10(Cardinal N) noexcept;

// TwoDigitText: N with a leading "0" below 10.
String TwoDigitText(Integer N);
// CutFirstToken: the part of S before the first Delimiter; S loses it and the Delimiter.
// Without a Delimiter the whole S is returned and S becomes empty.
String CutFirstToken(String &S, StringView Delimiter);
// GetFirstToken: the part of S before the first Delimiter, or S without one.
String GetFirstToken(StringView S, StringView Delimiter);

// GetModuleFileNameOnly / GetModuleFolder: the file name of the shared object (or program)
// holding this code, and its folder with a trailing "/".
String GetModuleFileNameOnly();
String GetModuleFolder();

// IsClassByReference: true when Obj is a T or derives from it; false for null.
template <class T, class U>
bool IsClassByReference(const U *Obj) noexcept {
  return dynamic_cast<const T *>(Obj) != nullptr;
}

}  // namespace qn
