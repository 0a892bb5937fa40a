// The ODBC C structures as internal kinds: their codes, the converters between them and
// the common kinds, and the table that enters those converters into a registry.
//
// Every converter is a static TConvertProcedure named SourceToDest; it reports trouble
// through its status (IgnoreConvertErrors decides whether a fallback is written) and
// raises only where noted. An interval's kind travels in the low 8 bits of SourceScale
// (interval source) or DestScale (interval destination); a numeric destination takes
// its precision from DestLen and its scale from DestScale.
#pragma once

#include <sqltypes.h>

#include <sql.h>

#include "convert/ConverterManager.h"
#include "convert/ConverterRules.h"
#include "convert/DataConverters.h"
#include "rowstore/MemData.h"

namespace qn {

// Interval kinds: code = the ODBC interval sub-code (SQL_IS_YEAR ..) + 159.
constexpr Word dtODBCIntervalYear = 160;
constexpr Word dtODBCIntervalMonth = 161;
constexpr Word dtODBCIntervalDay = 162;
constexpr Word dtODBCIntervalHour = 163;
constexpr Word dtODBCIntervalMinute = 164;
constexpr Word dtODBCIntervalSecond = 165;
constexpr Word dtODBCIntervalYearToMonth = 166;
constexpr Word dtODBCIntervalDayToHour = 167;
constexpr Word dtODBCIntervalDayToMinute = 168;
constexpr Word dtODBCIntervalDayToSecond = 169;
constexpr Word dtODBCIntervalHourToMinute = 170;
constexpr Word dtODBCIntervalHourToSecond = 171;
constexpr Word dtODBCIntervalMinuteToSecond = 172;

constexpr bool IsODBCIntervalType(Word DataType) {
  return DataType >= dtODBCIntervalYear && DataType <= dtODBCIntervalMinuteToSecond;
}

static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28);
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19);
static_assert(sizeof(SQL_DATE_STRUCT) == 6);
static_assert(sizeof(SQL_TIME_STRUCT) == 6);
static_assert(sizeof(SQLGUID) == 16);

// TSQLODBCDataConverters: the converters of the ODBC structure kinds, and the value
// routines they share. Structures are read and written with memcpy (record buffers
// are packed).
class TSQLODBCDataConverters : public TDataConverters {
 public:
  // ---- Intervals (kind in SourceScale / DestScale) ----
  static TConvertStatus IntervalToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus IntervalToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToInterval(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToInterval(TConvertInfo &ConvertInfo);
  // ---- Numeric structures (precision in DestLen, scale in DestScale) ----
  static TConvertStatus NumericToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus NumericToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToNumeric(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToNumeric(TConvertInfo &ConvertInfo);
  // ---- Date, time and GUID structures ----
  static TConvertStatus ODBCDateToDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCDateToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus DateToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToODBCDate(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToDateTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToSQLTimeStamp(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCTimeToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus TimeToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus DateTimeToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus SQLTimeStampToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToODBCTime(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus ODBCGuidToGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToODBCGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToODBCGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToODBCGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToODBCGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToODBCGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToODBCGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToODBCGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToODBCGuid(TConvertInfo &ConvertInfo);
  static TConvertStatus GuidToODBCGuid(TConvertInfo &ConvertInfo);
  // ---- Bits ----
  static TConvertStatus BitToBool(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToUInt8(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToUInt16(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToUInt32(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToUInt64(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToSingle(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToFloat(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToExtended(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToFMTBCD(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToExtAStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToExtWStr(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToExtBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToExtVarBytes(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToVariant(TConvertInfo &ConvertInfo);
  static TConvertStatus BitToBlob(TConvertInfo &ConvertInfo);
  static TConvertStatus BoolToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus Int8ToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt8ToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus Int16ToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt16ToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus Int32ToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt32ToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus Int64ToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus UInt64ToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus SingleToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus FloatToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtendedToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus BCDToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus FMTBCDToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus AStrToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus WStrToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtAStrToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtWStrToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus BytesToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus VarBytesToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtBytesToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus ExtVarBytesToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus VariantToBit(TConvertInfo &ConvertInfo);
  static TConvertStatus BlobToBit(TConvertInfo &ConvertInfo);

  // ---- Value routines ----
  // IntervalToInt64Value / IntervalToDoubleValue: the one field of a single-field kind,
  // negated for a negative interval; any other kind gives 0 and csInvalidDataMapping.
  // The Int64 form drops a second's fraction with csFractionTruncated; the double form
  // adds it as decimal digits (25 is .25).
  static TConvertStatus IntervalToInt64Value(const SQL_INTERVAL_STRUCT &Interval, Integer Kind, Int64 &Value);
  static TConvertStatus IntervalToDoubleValue(const SQL_INTERVAL_STRUCT &Interval, Integer Kind, double &Value);
  // Int64ValueToInterval: Value into the field of a single-field kind; a magnitude of
  // 2^32 or more gives csValueOutOfRange, another kind csInvalidDataMapping (nothing
  // written without Ignore). The fields the kind does not use keep their values.
  static TConvertStatus Int64ValueToInterval(Int64 Value, SQL_INTERVAL_STRUCT &Interval, Integer Kind, bool Ignore);
  // IntervalToTimeValue: the clock fields of a time-bearing kind as a fraction of a day
  // (the fraction counts milliseconds).
  static TConvertStatus IntervalToTimeValue(const SQL_INTERVAL_STRUCT &Interval, Integer Kind, TDateTime &Value);
  // TimeStampToInterval: the time of day of Stamp into a kind with clock fields; a
  // real date part gives csDataTruncated, a non-zero field the kind lacks
  // csValueOutOfRange.
  static TConvertStatus TimeStampToInterval(const TTimeStamp &Stamp, SQL_INTERVAL_STRUCT &Interval, Integer Kind,
                                            bool Ignore);

  // FormatIntervalText: the ODBC literal ({INTERVAL -'3 4:5:6.7' DAY TO SECOND}); a text
  // longer than Limit gives csFractionTruncated when only digits after the "." are
  // beyond it, else csValueOverflow. The whole text is returned either way.
  static TConvertStatus FormatIntervalText(const SQL_INTERVAL_STRUCT &Interval, Integer Kind, AnsiString &Text,
                                           Integer Limit);
  // ParseIntervalText: reads an interval literal, with or without braces, INTERVAL,
  // quotes and qualifier, into Interval (cleared first). csInvalidIntervalValue for
  // anything unreadable or of another kind than Expected.
  static TConvertStatus ParseIntervalText(StringView Text, SQL_INTERVAL_STRUCT &Interval, Integer Expected);

  // FormatNumericText: the decimal text of a numeric structure with the decimal separator
  // of Settings (null: the default settings).
  static String FormatNumericText(const SQL_NUMERIC_STRUCT &Numeric, const TFormatSettings *Settings);
  // ParseNumericText: plain decimal text into Numeric for precision P and scale S; the
  // structure keeps what was read when the parse stops.
  static TConvertStatus ParseNumericText(StringView Text, SQL_NUMERIC_STRUCT &Numeric, Integer P, Integer S);
  static TConvertStatus NumericToInt64Value(const SQL_NUMERIC_STRUCT &Numeric, Int64 &Value);
  static TConvertStatus NumericToUInt64Value(const SQL_NUMERIC_STRUCT &Numeric, UInt64 &Value);
  // The 64-bit forms always write Numeric: precision 38, the magnitude raised to scale S;
  // csValueOutOfRange when that overflows 128 bits.
  static TConvertStatus Int64ValueToNumeric(Int64 Value, SQL_NUMERIC_STRUCT &Numeric, Integer P, Integer S,
                                            bool Ignore);
  static TConvertStatus UInt64ValueToNumeric(UInt64 Value, SQL_NUMERIC_STRUCT &Numeric, Integer P, Integer S,
                                             bool Ignore);

  // ParseODBCGuidText: {8-4-4-4-12} with optional braces and blanks around into Guid;
  // on failure csInvalidGUIDValue, and Guid becomes the nil GUID only with Ignore.
  static TConvertStatus ParseODBCGuidText(StringView Text, SQLGUID &Guid, bool Ignore);

  // ---- Shared steps (used by the converter files) ----
  // WriteText: Text into a string kind by the text output rule; TruncStatus when the room
  // (DestLen - DestOffset) is too small (nothing written without Ignore, else the part
  // that fits). DestLen ends as DestOffset + copied; SourceLen as the text length.
  static TConvertStatus WriteText(TConvertInfo &ConvertInfo, Word DestKind, StringView Text,
                                  TConvertStatus TruncStatus);
  static TConvertStatus WriteText(TConvertInfo &ConvertInfo, Word DestKind, AnsiStringView Text,
                                  TConvertStatus TruncStatus);
  // ReadFixed: a byte kind source into a structure of Size bytes (exact length:
  // csSuccess; else csInvalidBinaryValue, and with Ignore the shorter length copied).
  static TConvertStatus ReadFixed(TConvertInfo &ConvertInfo, Word SourceKind, void *Dest, Integer Size);
  // WriteFixed: Size bytes at Value into a byte kind through the byte writers.
  static TConvertStatus WriteFixed(TConvertInfo &ConvertInfo, Word DestKind, const void *Value, Integer Size);
  // SourceText: the SourceLen characters of a string kind source as UTF-16, copied into
  // Scratch (inline for short texts, so a typical value allocates nothing).
  static StringView SourceText(const TConvertInfo &ConvertInfo, Word SourceKind, TWideScratch &Scratch);
  // SourceBytes: the data and length of a byte kind source.
  static void SourceBytes(const TConvertInfo &ConvertInfo, Word SourceKind, const Byte *&Data, Integer &Len);
};

// TSQLODBCConverterManager: enters the converter table of the ODBC structure kinds into
// a registry. Each entry is added once; entering the table twice into one registry
// raises EDataTypeMappingError at the first entry of the second time.
class TSQLODBCConverterManager {
 public:
  virtual ~TSQLODBCConverterManager() = default;
  // AddODBCGuidConverters: the pairs of the GUID structure with the four string kinds.
  virtual void AddODBCGuidConverters(TConverterManager &ConverterManager) const;
  // AddSQLODBCConvertersTo: the whole table (830 entries), GUID text pairs last.
  virtual void AddSQLODBCConvertersTo(TConverterManager &ConverterManager) const;

  static const TSQLODBCConverterManager &Instance();
};

// The number of entries AddSQLODBCConvertersTo enters.
constexpr Integer ODBCConverterEntryCount = 830;

}  // namespace qn
