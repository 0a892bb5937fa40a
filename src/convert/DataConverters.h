// TDataConverters: the value converters between the internal kinds and the helpers
// they share. Every converter is a static function with the TConvertProcedure
// signature; it reports trouble through its status and never raises for it.
//
// The common converter table picks converters up by name (SourceToDest), so the
// converters must stay public static members named after their two kinds.
#pragma once

#include "convert/RkDataTypeMap.h"
#include "core/FMTBcd.h"
#include "core/MemData.h"
#include "runtime/DateUtils.h"
#include "runtime/SqlTimSt.h"

namespace qn {

class Variant;

class TDataConverters {
 public:
  // Plain copies of 1, 2, 4, 8 and 8 bytes from Source to Dest; no other field is
  // read or changed. CopyPtr copies a blob reference without touching its count.
  static TConvertStatus CopyByte(TConvertInfo &ConvertInfo);
  static TConvertStatus CopyInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus CopyInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus CopyInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus CopyPtr(TConvertInfo &ConvertInfo);

 protected:
  // Checked narrowing: store Value when it fits the target, else return
  // csValueOutOfRange and store the clamped value only with Ignore.
  static TConvertStatus CheckedInt64ToInt8(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToUInt8(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToInt16(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToUInt16(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToInt32(Int64 Value, void *Dest, bool Ignore);
  static TConvertStatus CheckedInt64ToUInt32(Int64 Value, void *Dest, bool Ignore);

  // CheckedInt64ToBCD stores a dtBCD value (number x 10^4). When Precision or Scale
  // is positive and Scale is 0 to 3, a value with more decimals than Scale gives
  // csInvalidValueScale, storing the value cut toward zero only with Ignore.
  static TConvertStatus CheckedInt64ToBCD(Int64 Value, void *Dest, Integer Precision,
                                          Integer Scale, bool Ignore);

  // GuidTextToBytes reads SourceLen bytes of GUID text (braces and hyphens optional)
  // into 16 bytes in text order, stopping at the first pair that is not hexadecimal
  // (the rest stay zero). A DestLen below 16 gives csBinaryTruncated, or with Ignore
  // DestLen zero bytes and csSuccess.
  static TConvertStatus GuidTextToBytes(const void *Source, Integer SourceLen, void *Dest,
                                        Integer DestLen, bool Ignore);

  // CheckedFMTBCDToBCD stores Source as a dtBCD value (Int64, the number x 10^4) at
  // Dest. More than four significant decimals give csFractionTruncated (returned at
  // once without Ignore, else cut); a value beyond 64 bits gives csValueOutOfRange and
  // is clamped either way; then the scale check of CheckedInt64ToBCD applies.
  static TConvertStatus CheckedFMTBCDToBCD(const TBcd &Source, void *Dest, Integer Precision,
                                           Integer Scale, bool Ignore);
  // CheckedFMTBCDToFMTBCD stores Source at Dest (a TBcd) when Precision or Scale is
  // positive and it fits: more significant decimals than Scale give
  // csInvalidValueScale (cut with Ignore), more significant digits than Precision
  // csValueOutOfRange (with Ignore the largest value of that precision and scale, or
  // zero for Precision 0). Without Ignore a failure writes nothing.
  static TConvertStatus CheckedFMTBCDToFMTBCD(const TBcd &Source, void *Dest, Integer Precision,
                                              Integer Scale, bool Ignore);

  // The buffer writers copy SourceLen - SourceOffset bytes from Source + SourceOffset
  // behind DestOffset. A value longer than the room (DestLen - DestOffset) gives a
  // truncation status: without Ignore nothing is written and SourceLen/DestLen are
  // left as the remaining length and the room; with Ignore the part that fits is
  // written. On return DestLen is DestOffset plus the bytes written.
  static TConvertStatus BufferToBytes(const void *Source, Integer SourceOffset, Integer &SourceLen,
                                      void *Dest, Integer DestOffset, Integer &DestLen,
                                      bool Ignore);
  // The destination starts with a 16-bit length word (DestOffset + written).
  static TConvertStatus BufferToVarBytes(const void *Source, Integer SourceOffset,
                                         Integer &SourceLen, void *Dest, Integer DestOffset,
                                         Integer &DestLen, bool Ignore);
  // Dest is a slot holding a string-heap buffer (or null). Each write replaces the
  // buffer: a new one of DestOffset + N + 1 bytes keeps the old one's first
  // DestOffset bytes; the old one is disposed. StringHeap owns both.
  static TConvertStatus BufferToExtBytes(TStringHeap &StringHeap, const void *Source,
                                         Integer SourceOffset, Integer &SourceLen, void *Dest,
                                         Integer DestOffset, Integer &DestLen, bool Ignore);
  // As BufferToExtBytes with a 16-bit length word in front of the data (a buffer of
  // DestOffset + N + 2 bytes).
  static TConvertStatus BufferToExtVarBytes(TStringHeap &StringHeap, const void *Source,
                                            Integer SourceOffset, Integer &SourceLen, void *Dest,
                                            Integer DestOffset, Integer &DestLen, bool Ignore);
  // 8-bit text with a zero byte behind it (beyond DestLen); a negative SourceLen
  // measures the text from Source up to its zero byte.
  static TConvertStatus BufferToAStr(const void *Source, Integer SourceOffset, Integer &SourceLen,
                                     void *Dest, Integer DestOffset, Integer &DestLen,
                                     bool Ignore);

  // Date and time text. An empty Format parses Text, trimmed, under the process's
  // default settings. Otherwise the process-wide parse settings get Format as their
  // date pattern (TryParseDate), time pattern (TryParseTime) or both split at the
  // first blank (TryParseDateTime), "-" as date separator when Format holds one (else
  // "."), and "." as decimal separator; the other pattern keeps what the previous
  // parse left. Value is a date-time number; the Try forms never throw.
  static bool TryParseDate(StringView Text, StringView Format, TDateTime &Value);
  static bool TryParseTime(StringView Text, StringView Format, TDateTime &Value);
  static bool TryParseDateTime(StringView Text, StringView Format, TDateTime &Value);
  // TryParseSQLTimeStamp reads a time stamp with nanosecond fractions. With a Format
  // the settings are those of TryParseDateTime, the text is not trimmed, and a fraction
  // is split off at the last "." that has a blank somewhere before it (and no blank or
  // time separator after it). False, with Value all zero, for text that does not read;
  // with a Format, Fractions still holds the fraction then.
  static bool TryParseSQLTimeStamp(StringView Text, StringView Format, TSQLTimeStamp &Value);
  // ParseDateValue writes the Int32 day number of the parsed value to Dest:
  // csDataTruncated when it had a time of day; csInvalidDateTimeValue for unreadable
  // text, returned at once without Ignore, else with day 693594 (1899-12-30) written.
  static TConvertStatus ParseDateValue(StringView Text, StringView Format, void *Dest,
                                       bool Ignore);
  // ParseTimeValue writes the Int32 milliseconds since midnight; a date part is dropped
  // without a status. Unreadable text as in ParseDateValue (0 written with Ignore).
  static TConvertStatus ParseTimeValue(StringView Text, StringView Format, void *Dest,
                                       bool Ignore);

  // CheckedDateTimeToTimeStamp splits a dtDateTime value (milliseconds as a double,
  // rounded half to even) into day number and milliseconds of the day. A negative day
  // becomes 693594 and a negative time 0, each with csInvalidDateTimeValue; so does a
  // value whose day number does not fit 32 bits. Dest is written in every case.
  static TConvertStatus CheckedDateTimeToTimeStamp(double Source, TTimeStamp &Dest);

  // ValidateSQLTimeStamp copies Source to Dest and checks it: an all-zero date or time
  // part is accepted, otherwise the date must be a calendar date and the time a clock
  // time (Fractions is not checked). A failure replaces Dest by 1899-12-30 00:00:00 and
  // gives csInvalidSQLTimeStampValue.
  static TConvertStatus ValidateSQLTimeStamp(const TSQLTimeStamp &Source, TSQLTimeStamp &Dest);
  // ValidateSQLTimeStampOffset: the same on the first seven fields (the zone is kept);
  // a zone minute outside 0..59 becomes 0 with csInvalidSQLTimeStampValue.
  static TConvertStatus ValidateSQLTimeStampOffset(const TSQLTimeStampOffset &Source,
                                                   TSQLTimeStampOffset &Dest);

  // GetVariantBuffer points Buffer at the payload of Value and gives its size in bytes:
  // the value itself for the numeric, date and Boolean kinds (a Boolean counts one
  // byte), the characters with their terminator for text, the bytes of a byte array
  // (Size: the element count of its first dimension). Empty and Null give null and 0;
  // any other kind csInvalidDataMapping with null and 0. Value keeps the payload.
  static TConvertStatus GetVariantBuffer(const Variant &Value, const void *&Buffer, Integer &Size);

  // SQLTimeStampToLocalOffset copies the seven fields and takes the local offset from
  // UTC now as the zone (hours toward zero, minutes never negative: -330 minutes give
  // -5 and 30). The fields are not shifted.
  static void SQLTimeStampToLocalOffset(const TSQLTimeStamp &Source, TSQLTimeStampOffset &Dest);

  // ParseGuidValue trims Text, adds missing braces and writes the 38-character GUID
  // text with a zero byte at Dest (letter case kept); SourceLen and DestLen become 38.
  // Invalid text gives csInvalidGUIDValue: nothing written without Ignore, the zero
  // GUID text with it.
  static TConvertStatus ParseGuidValue(StringView Text, Integer &SourceLen, void *Dest,
                                       Integer &DestLen, bool Ignore);

  // BufferToBlob writes SourceLen - SourceOffset bytes into the blob in the slot at
  // Dest, at DestOffset (a blob written at 0 is cleared first). A DestLen of 0 or below,
  // or no room left after DestOffset, sets no limit. The blob keeps a rollback copy.
  static TConvertStatus BufferToBlob(const void *Source, Integer SourceOffset, Integer &SourceLen,
                                     void *Dest, Integer DestOffset, Integer &DestLen,
                                     bool Ignore);

  // The range readers take the text of the blob in the slot at Source from
  // SourceOffset on: at most DestLen - DestOffset units (-1: no limit), else the cut
  // text and csStringTruncated. SourceLen becomes what remains from SourceOffset (in
  // characters for the UTF-16 reader), SourceOffset 0. ReadBlobAnsiRange needs an 8-bit
  // blob; ReadBlobWideRange a UTF-16 one when MustBeUnicode.
  static TConvertStatus ReadBlobAnsiRange(const void *Source, Integer &SourceOffset,
                                          Integer &SourceLen, Integer DestOffset, Integer DestLen,
                                          AnsiString &Value);
  static TConvertStatus ReadBlobWideRange(const void *Source, Integer &SourceOffset,
                                          Integer &SourceLen, Integer DestOffset, Integer DestLen,
                                          String &Value, bool MustBeUnicode);
  // The whole-text readers take the blob's whole text in the wanted width (converted
  // when the blob holds the other one); SourceLen becomes its length. Whole must be true.
  static TConvertStatus ReadBlobAsAnsiString(const void *Source, Integer SourceOffset,
                                             Integer &SourceLen, Integer DestOffset,
                                             Integer DestLen, AnsiString &Value, bool Whole);
  static TConvertStatus ReadBlobAsWideString(const void *Source, Integer SourceOffset,
                                             Integer &SourceLen, Integer DestOffset,
                                             Integer DestLen, String &Value, bool Whole);

  // ChangeDecimalSeparator replaces the first "," or "." of Num by
  // NewDecimalSeparator (by default the process's decimal separator); later ones stay.
  static void ChangeDecimalSeparator(String &Num);
  static void ChangeDecimalSeparator(String &Num, WideChar NewDecimalSeparator);
};

}  // namespace qn
