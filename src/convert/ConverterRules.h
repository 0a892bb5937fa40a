// Internal to the converters from dates, time stamps, text and GUID text: slot access,
// scratch text buffers, the 8-bit/UTF-16 conversions and the shared writing steps for
// text and text-blob destinations. Not part of the module's interface.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

#include "convert/DataConverters.h"

namespace qn {

class TBlob;
class TVariantObject;

// ---- Slots --------------------------------------------------------------------------
// A slot is an 8-byte cell of a packed record buffer holding a pointer: read and write it
// unaligned.

inline void *LoadSlotPointer(const void *Slot) noexcept {
  void *Value;
  std::memcpy(&Value, Slot, sizeof(Value));
  return Value;
}

inline void StoreSlotPointer(void *Slot, void *Value) noexcept { std::memcpy(Slot, &Value, sizeof(Value)); }

// VariantInSlot: the variant holder a dtVariant slot refers to; an empty slot is a
// programming error (assertion).
TVariantObject &VariantInSlot(void *Slot);

template <class T>
T LoadValue(const void *Source) noexcept {
  T Value;
  std::memcpy(&Value, Source, sizeof(T));
  return Value;
}

template <class T>
void StoreValue(void *Dest, const T &Value) noexcept {
  std::memcpy(Dest, &Value, sizeof(T));
}

// ---- Scratch text -------------------------------------------------------------------

// TScratchText: a text buffer that holds short values inline and takes the heap only
// for long ones, so converting a typical value allocates nothing.
template <class C, size_t InlineSize = 128>
class TScratchText {
 public:
  TScratchText() = default;
  TScratchText(const TScratchText &) = delete;
  TScratchText &operator=(const TScratchText &) = delete;

  // Resize: room for Count units; the former contents are not kept.
  C *Resize(size_t Count) {
    if (Count > InlineSize) {
      FHeap = std::make_unique_for_overwrite<C[]>(Count);
      FData = FHeap.get();
    } else {
      FData = FInline;
    }
    FSize = Count;
    return FData;
  }
  void SetSize(size_t Count) noexcept { FSize = Count; }

  C *Data() noexcept { return FData; }
  size_t Size() const noexcept { return FSize; }
  std::basic_string_view<C> View() const noexcept { return {FData, FSize}; }

 private:
  C FInline[InlineSize];
  std::unique_ptr<C[]> FHeap;
  C *FData = FInline;
  size_t FSize = 0;
};

using TWideScratch = TScratchText<WideChar>;
using TAnsiScratch = TScratchText<AnsiChar>;

// Widen: Text (UTF-8, the process's 8-bit code page) as UTF-16 in Out; ill-formed bytes
// become U+FFFD. Narrow: the reverse, an unpaired surrogate becoming U+FFFD.
StringView Widen(AnsiStringView Text, TWideScratch &Out);
AnsiStringView Narrow(StringView Text, TAnsiScratch &Out);

// WholeUtf8Count: Count, less the bytes at the end of the Count bytes at Text that begin
// a character not complete within them. When not one whole character fits, Count itself:
// the first character's bytes then go out across pieces, so reading in pieces always
// moves on.
Integer WholeUtf8Count(const AnsiChar *Text, Integer Count) noexcept;

// ---- Writing text -------------------------------------------------------------------

// CopyAnsiText / CopyWideText write the Len units at Text from unit SourceOffset on into
// a dtAStr / dtWStr destination (Ext: the string-heap buffer in the slot at Dest, which
// is replaced, keeping its first DestOffset units). SourceLen becomes Len - SourceOffset;
// a value longer than the room (DestLen - DestOffset) gives csStringTruncated with
// DestLen left as the room and nothing written, or with IgnoreConvertErrors the part
// that fits (8-bit text cut on a whole character). A zero unit follows the text;
// DestLen ends as DestOffset plus the units written.
// Text may lie unaligned in a packed record; it is read and written bytewise.
TConvertStatus CopyAnsiText(TConvertInfo &ConvertInfo, const void *Text, Integer Len, Integer SourceOffset, bool Ext);
TConvertStatus CopyWideText(TConvertInfo &ConvertInfo, const void *Text, Integer Len, Integer SourceOffset, bool Ext);

// TBlobText: how a text blob destination takes the units: 8-bit text (dtMemo), UTF-16
// text (dtWideMemo), or UTF-16 units whatever the blob's mode (dtBlob).
enum class TBlobText : uint8_t { Memo, WideMemo, Blob };

// WriteBlobText writes the Len units at Text (bytes for Memo, UTF-16 units otherwise)
// from ConvertInfo.SourceOffset on into the blob in the slot at Dest at DestOffset
// (cleared first when DestOffset is 0). A DestLen of 0 or below, before or after
// DestOffset is taken off, sets no limit; beyond the limit csStringTruncated, the cut
// copy only with IgnoreConvertErrors. An empty Memo or WideMemo blob takes the
// destination's text mode; one that holds the other width, or a slot without a blob,
// fails an assertion. The blob keeps a rollback copy.
TConvertStatus WriteBlobText(TConvertInfo &ConvertInfo, TBlobText Kind, const void *Text, Integer Len);

// TTextTarget: the text destinations of a value turned into text.
enum class TTextTarget : uint8_t { AStr, ExtAStr, WStr, ExtWStr, Memo, WideMemo };

// FitDateFormat: the pattern of a date or time text fitted to DestLen (as given, before
// DestOffset): when longer, a trailing "AM/PM", "AMPM" or "A/P" is dropped, or else the
// trailing "z" letters beyond DestLen and then a "." before them; the result is trimmed.
// A pattern that is not longer is used as it stands.
StringView FitDateFormat(StringView Format, Integer DestLen) noexcept;

// WriteValueText writes the UTF-16 Text of a date, time or time stamp into Target:
// SourceOffset is not used except by the blob targets. Returns TextStatus when it is not
// csSuccess, else the writer's status, csStringTruncated becoming csValueOverflow for
// the four text kinds.
TConvertStatus WriteValueText(TConvertInfo &ConvertInfo, TTextTarget Target, StringView Text,
                              TConvertStatus TextStatus);

// ---- Reading text --------------------------------------------------------------------
// The rules from text to numbers, Booleans and dates that the 8-bit and UTF-16 text
// sources share. Text is the source text (the first SourceLen units); DestKind names the
// target kind. Numbers are read under the default format settings.

// TextToInteger: the eight integer kinds. Decimal integer text first, else a
// floating-point number: unreadable text (a hexadecimal form "$1F", "x1F" or "0x1F"
// included) gives csInvalidIntegerValue, a number beyond the 64-bit range csValueOutOfRange (both with
// 0), a fraction csFractionTruncated (the value cut toward zero); the narrower kinds then
// go through their range checks, the larger status being returned.
TConvertStatus TextToInteger(TConvertInfo &ConvertInfo, Word DestKind, AnsiStringView Text);
TConvertStatus TextToInteger(TConvertInfo &ConvertInfo, Word DestKind, StringView Text);
// TextToFloat: dtSingle, dtFloat, dtExtended; the first "," or "." is the decimal
// separator. csInvalidNumericValue (0.0 with Ignore); a dtSingle beyond +-3.4e38 gives
// csValueOutOfRange (the bound with Ignore).
TConvertStatus TextToFloat(TConvertInfo &ConvertInfo, Word DestKind, AnsiStringView Text);
TConvertStatus TextToFloat(TConvertInfo &ConvertInfo, Word DestKind, StringView Text);
// TextToBcd: dtBCD, dtFMTBCD, under DestLen as precision and DestScale as scale; digits
// with one decimal separator ("," or ".") and an optional exponent; empty text is zero.
TConvertStatus TextToBcd(TConvertInfo &ConvertInfo, Word DestKind, AnsiStringView Text);
TConvertStatus TextToBcd(TConvertInfo &ConvertInfo, Word DestKind, StringView Text);
// TextToBool: a number (non-zero is true) or a word the server's boolean input takes
// (ServerBooleanText), blanks around it ignored.
TConvertStatus TextToBool(TConvertInfo &ConvertInfo, AnsiStringView Text);
TConvertStatus TextToBool(TConvertInfo &ConvertInfo, StringView Text);
// ServerBooleanText: PostgreSQL's boolean input, blanks around it ignored and in either
// case: a prefix of true, false, yes or no, "on", "of" or "off", "1" or "0"; false for
// other text.
bool ServerBooleanText(StringView Text, bool &Value);
// TextToDateKind: the five date and time kinds, read with the pattern "ShortDateFormat
// LongTimeFormat" of FormatSettingsPtr; csInvalidDateTimeValue for unreadable text.
TConvertStatus TextToDateKind(TConvertInfo &ConvertInfo, Word DestKind, StringView Text);

// ---- Dates --------------------------------------------------------------------------

constexpr Int64 MSecsPerDay64 = 86400000;

// DayNumberToDate: the proleptic Gregorian date of a day number (1 = 0001-01-01).
void DayNumberToDate(Int64 DayNumber, Word &Year, Word &Month, Word &Day) noexcept;
// DateToDayNumber: the day number of a calendar date (no checks).
Integer DateToDayNumber(Word Year, Word Month, Word Day) noexcept;

// TimeStampFields: the calendar fields of a time stamp, a Time of a day or more moving
// the date on by whole days; Fractions are the milliseconds in nanoseconds. A Date of 0
// or below or a negative Time raises EConvertError "'%d.%d' is not a valid timestamp".
TSQLTimeStamp TimeStampFields(const TTimeStamp &Stamp);

// TConvertTarget: a target kind as a compile-time choice of the converter templates.
enum class TConvertTarget : uint8_t {
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Single,
  Float,
  Extended,
  BCD,
  FMTBCD,
  Bool,
  Date,
  Time,
  DateTime,
  SQLTimeStamp,
  SQLTimeStampOffset,
  AStr,
  ExtAStr,
  WStr,
  ExtWStr,
  Bytes,
  VarBytes,
  ExtBytes,
  ExtVarBytes,
  Variant,
  Blob,
  Guid,
};

// TConverterRules: the steps several converters share that need the protected helpers
// of TDataConverters.
class TConverterRules : public TDataConverters {
 public:
  // FixedToBytes writes the Size bytes of a fixed-size value unchecked into a byte or
  // blob destination (DestKind dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes or dtBlob)
  // at offset 0. SourceLen becomes Size; only dtExtBytes reports its written length in
  // DestLen, the others leave DestLen as it was.
  static TConvertStatus FixedToBytes(TConvertInfo &ConvertInfo, Word DestKind, const void *Value, Integer Size);

  // BufferToByteKind writes the SourceLen bytes at Data, from SourceOffset on, into a byte
  // or blob destination (DestKind as for FixedToBytes) at DestOffset, within DestLen.
  static TConvertStatus BufferToByteKind(TConvertInfo &ConvertInfo, Word DestKind, const void *Data);

  // The checks of a fixed-size value image copied from raw bytes into Dest; Copy is the
  // copy's status (a wrong size), which stops the check unless errors are ignored.
  // CheckDayOrTimeImage: a dtDate or dtTime image; only its sign is checked, and with
  // Ignore a negative one becomes 1899-12-30 or midnight.
  static TConvertStatus CheckDayOrTimeImage(TConvertInfo &ConvertInfo, TConvertStatus Copy, bool IsDate);
  // CheckDateTimeImage: a dtDateTime image; with Ignore a bad one becomes 1899-12-30 00:00.
  static TConvertStatus CheckDateTimeImage(TConvertInfo &ConvertInfo, TConvertStatus Copy);
  // StoreStampImage: Work, a time-stamp image, checked and stored in Dest (with Ignore
  // also when it fails the check).
  template <class TStamp>
  static TConvertStatus StoreStampImage(TConvertInfo &ConvertInfo, const TStamp &Work, TConvertStatus Copy) {
    if (Copy != TConvertStatus::csSuccess && !ConvertInfo.IgnoreConvertErrors) {
      return Copy;
    }
    TStamp Checked;
    TConvertStatus Status;
    if constexpr (sizeof(TStamp) == sizeof(TSQLTimeStamp)) {
      Status = ValidateSQLTimeStamp(Work, Checked);
    } else {
      Status = ValidateSQLTimeStampOffset(Work, Checked);
    }
    if (Status == TConvertStatus::csSuccess || ConvertInfo.IgnoreConvertErrors) {
      StoreValue(ConvertInfo.Dest, Checked);
    }
    return Copy != TConvertStatus::csSuccess ? Copy : Status;
  }

  using TDataConverters::BufferToBytes;
  using TDataConverters::BufferToExtBytes;
  using TDataConverters::BufferToExtVarBytes;
  using TDataConverters::BufferToVarBytes;
  using TDataConverters::CheckedDateTimeToTimeStamp;
  using TDataConverters::CheckedFMTBCDToBCD;
  using TDataConverters::CheckedFMTBCDToFMTBCD;
  using TDataConverters::CheckedInt64ToInt16;
  using TDataConverters::CheckedInt64ToInt32;
  using TDataConverters::CheckedInt64ToInt8;
  using TDataConverters::CheckedInt64ToUInt16;
  using TDataConverters::CheckedInt64ToUInt32;
  using TDataConverters::CheckedInt64ToUInt8;
  using TDataConverters::GuidTextToBytes;
  using TDataConverters::ParseDateValue;
  using TDataConverters::ParseGuidValue;
  using TDataConverters::ParseTimeValue;
  using TDataConverters::SQLTimeStampToLocalOffset;
  using TDataConverters::TryParseDateTime;
  using TDataConverters::TryParseSQLTimeStamp;
  using TDataConverters::ValidateSQLTimeStamp;
  using TDataConverters::ValidateSQLTimeStampOffset;
};

// QN_TEXT_SOURCE_MEMBERS(Kind, Source): the members of the text kind dtKind that the 8-bit
// and the UTF-16 kinds have alike. The file that expands it defines, for its source type,
// the steps ToInteger, ToFloat, ToBcd, ToBool, ToDateKind, ToAnsiText, ToWideText, ToMemo,
// ToBytes, ToVariant and ToGuid, and Source(CI) reads the source.
#define QN_TEXT_SOURCE_MEMBER(Kind, Target, Step) \
  TConvertStatus TDataConverters::Kind##To##Target(TConvertInfo &CI) { return Step; }

#define QN_TEXT_SOURCE_MEMBERS(Kind, Source)                                                        \
  QN_TEXT_SOURCE_MEMBER(Kind, Int8, ToInteger(CI, Source(CI), dtInt8))                              \
  QN_TEXT_SOURCE_MEMBER(Kind, UInt8, ToInteger(CI, Source(CI), dtUInt8))                            \
  QN_TEXT_SOURCE_MEMBER(Kind, Int16, ToInteger(CI, Source(CI), dtInt16))                            \
  QN_TEXT_SOURCE_MEMBER(Kind, UInt16, ToInteger(CI, Source(CI), dtUInt16))                          \
  QN_TEXT_SOURCE_MEMBER(Kind, Int32, ToInteger(CI, Source(CI), dtInt32))                            \
  QN_TEXT_SOURCE_MEMBER(Kind, UInt32, ToInteger(CI, Source(CI), dtUInt32))                          \
  QN_TEXT_SOURCE_MEMBER(Kind, Int64, ToInteger(CI, Source(CI), dtInt64))                            \
  QN_TEXT_SOURCE_MEMBER(Kind, UInt64, ToInteger(CI, Source(CI), dtUInt64))                          \
  QN_TEXT_SOURCE_MEMBER(Kind, Single, ToFloat(CI, Source(CI), dtSingle))                            \
  QN_TEXT_SOURCE_MEMBER(Kind, Float, ToFloat(CI, Source(CI), dtFloat))                              \
  QN_TEXT_SOURCE_MEMBER(Kind, Extended, ToFloat(CI, Source(CI), dtExtended))                        \
  QN_TEXT_SOURCE_MEMBER(Kind, BCD, ToBcd(CI, Source(CI), dtBCD))                                    \
  QN_TEXT_SOURCE_MEMBER(Kind, FMTBCD, ToBcd(CI, Source(CI), dtFMTBCD))                              \
  QN_TEXT_SOURCE_MEMBER(Kind, Bool, ToBool(CI, Source(CI)))                                         \
  QN_TEXT_SOURCE_MEMBER(Kind, Date, ToDateKind(CI, Source(CI), dtDate))                             \
  QN_TEXT_SOURCE_MEMBER(Kind, Time, ToDateKind(CI, Source(CI), dtTime))                             \
  QN_TEXT_SOURCE_MEMBER(Kind, DateTime, ToDateKind(CI, Source(CI), dtDateTime))                     \
  QN_TEXT_SOURCE_MEMBER(Kind, SQLTimeStamp, ToDateKind(CI, Source(CI), dtSQLTimeStamp))             \
  QN_TEXT_SOURCE_MEMBER(Kind, SQLTimeStampOffset, ToDateKind(CI, Source(CI), dtSQLTimeStampOffset)) \
  QN_TEXT_SOURCE_MEMBER(Kind, AStr, ToAnsiText(CI, Source(CI), false))                              \
  QN_TEXT_SOURCE_MEMBER(Kind, ExtAStr, ToAnsiText(CI, Source(CI), true))                            \
  QN_TEXT_SOURCE_MEMBER(Kind, WStr, ToWideText(CI, Source(CI), false))                              \
  QN_TEXT_SOURCE_MEMBER(Kind, ExtWStr, ToWideText(CI, Source(CI), true))                            \
  QN_TEXT_SOURCE_MEMBER(Kind, Memo, ToMemo(CI, Source(CI)))                                         \
  QN_TEXT_SOURCE_MEMBER(Kind, Bytes, ToBytes(CI, Source(CI), dtBytes))                              \
  QN_TEXT_SOURCE_MEMBER(Kind, VarBytes, ToBytes(CI, Source(CI), dtVarBytes))                        \
  QN_TEXT_SOURCE_MEMBER(Kind, ExtBytes, ToBytes(CI, Source(CI), dtExtBytes))                        \
  QN_TEXT_SOURCE_MEMBER(Kind, ExtVarBytes, ToBytes(CI, Source(CI), dtExtVarBytes))                  \
  QN_TEXT_SOURCE_MEMBER(Kind, Variant, ToVariant(CI, Source(CI)))                                   \
  QN_TEXT_SOURCE_MEMBER(Kind, Guid, ToGuid(CI, Source(CI)))

}  // namespace qn
