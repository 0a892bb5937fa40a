// Internal data-type codes and the records every value converter shares.
//
// A 16-bit code tags each value held in a row store, passed as a parameter or
// converted between two representations. The codes are shared with the converter
// tables and the database type mappings, so their numbers are fixed.
#pragma once

#include <cstdint>

#include "runtime/System.h"

namespace qn {

class TStringHeap;
struct TFormatSettings;

// Common internal data-type codes (0 means no type). The database layers add their
// own codes from 100 (PostgreSQL) and 151 (ODBC C structures).
constexpr Word dtAStr = 1;           // 8-bit text
constexpr Word dtExtAStr = 2;        // 8-bit text in a string-heap buffer
constexpr Word dtWStr = 3;           // UTF-16 text
constexpr Word dtExtWStr = 4;        // UTF-16 text in a string-heap buffer
constexpr Word dtFixedChar = 5;      // fixed-length 8-bit text (conversion kind only)
constexpr Word dtFixedWideChar = 6;  // fixed-length UTF-16 text (conversion kind only)
constexpr Word dtInt8 = 7;
constexpr Word dtInt16 = 8;
constexpr Word dtInt32 = 9;
constexpr Word dtInt64 = 10;
constexpr Word dtUInt8 = 11;
constexpr Word dtUInt16 = 12;
constexpr Word dtUInt32 = 13;
constexpr Word dtUInt64 = 14;
constexpr Word dtSingle = 15;    // IEEE binary32
constexpr Word dtFloat = 16;     // IEEE binary64
constexpr Word dtExtended = 17;  // held as IEEE binary64
constexpr Word dtCurrency = 18;  // held as IEEE binary64 (the amount itself)
constexpr Word dtBCD = 19;       // Int64 = value x 10000
constexpr Word dtFMTBCD = 20;    // TBcd
constexpr Word dtDate = 21;
constexpr Word dtTime = 22;
constexpr Word dtDateTime = 23;
constexpr Word dtSQLTimeStamp = 24;        // TSQLTimeStamp
constexpr Word dtSQLTimeStampOffset = 25;  // TSQLTimeStampOffset
constexpr Word dtBool = 26;                // 16-bit, 0 false, anything else true
constexpr Word dtBytes = 27;
constexpr Word dtVarBytes = 28;     // UInt16 length, then the bytes
constexpr Word dtExtBytes = 29;     // string-heap buffer of bytes
constexpr Word dtExtVarBytes = 30;  // string-heap buffer: UInt16 length, then the bytes
constexpr Word dtBlob = 31;         // TBlob reference
constexpr Word dtMemo = 32;         // TBlob reference, 8-bit text
constexpr Word dtWideMemo = 33;     // TBlob reference, UTF-16 text
constexpr Word dtVariant = 34;      // variant object reference
constexpr Word dtObject = 35;
constexpr Word dtObjectKind36 = 36;
constexpr Word dtArray = 37;
constexpr Word dtObjectKind38 = 38;
constexpr Word dtGuid = 39;  // "{8-4-4-4-12}" as 8-bit text
constexpr Word dtCursor = 40;

// Kinds of the ODBC C structures that the base row store sizes, compares and reads as
// variants. The ODBC layer's interval kinds (160 to 172) take the default size.
constexpr Word dtODBCDate = 151;     // year, month, day: 16-bit each
constexpr Word dtODBCTime = 152;     // hour, minute, second: 16-bit each
constexpr Word dtODBCNumeric = 153;  // 19-byte numeric structure
constexpr Word dtODBCDecimal = 154;  // the numeric structure of the SQL type SQL_DECIMAL
constexpr Word dtODBCGuid = 155;     // 16-byte GUID structure
constexpr Word dtODBCBit = 156;      // 1 byte

// TDateFormat: the form in which a date-time value is handed to and from a record
// buffer. Day numbers count 0001-01-01 as day 1; milliseconds count from midnight.
enum class TDateFormat : Byte {
  dfMSecs = 0,     // double: day number x 86400000 + milliseconds of the day
  dfDateTime = 1,  // double: date-time number as in the buffer
  dfTime = 2,      // Int32: milliseconds of the day
  dfDate = 3,      // Int32: day number
};

// TConvertStatus: the result of every converter. Converters report these cases
// through the status and never raise for them.
enum class TConvertStatus : Byte {
  csSuccess = 0,
  csBinaryTruncated = 1,
  csStringTruncated = 2,
  csDataTruncated = 3,
  csFractionTruncated = 4,
  csInvalidBinaryValue = 5,
  csInvalidBlobValue = 6,
  csInvalidDataMapping = 7,
  csInvalidValueScale = 8,
  csValueOverflow = 9,
  csValueOutOfRange = 10,
  csInvalidBooleanValue = 11,
  csInvalidGUIDValue = 12,
  csInvalidIntervalValue = 13,
  csInvalidDateTimeValue = 14,
  csInvalidSQLTimeStampValue = 15,
  csInvalidIntegerValue = 16,
  csInvalidNumericValue = 17,
};

constexpr int ConvertStatusCount = 18;

// TConvertInfo: the one argument of every converter, owned and filled by the caller
// for each call. Lengths and offsets count the kind's units (bytes for 8-bit text
// and bytes, code units for UTF-16 text). The converter may update SourceLen and
// DestLen and writes only at Dest (and, for the Ext kinds, in StringHeap).
struct TConvertInfo {
  TStringHeap *StringHeap = nullptr;  // heap for the Ext destinations
  void *Source = nullptr;
  Integer SourceOffset = 0;
  Integer SourceLen = 0;  // negative: measure up to the terminating zero
  Integer SourceScale = 0;
  void *Dest = nullptr;
  Integer DestOffset = 0;
  Integer DestLen = 0;  // in: capacity from the start; out: DestOffset + written
  Integer DestScale = 0;
  bool IgnoreConvertErrors = false;
  // Format pattern of the field's mapping rule; empty: the default pattern. A view:
  // the caller keeps the text alive for the call.
  StringView Format;
  // The settings numbers, dates and times are written and dates read with; converters
  // only read them.
  const TFormatSettings *FormatSettingsPtr = nullptr;
};

// TConvertProcedure: a converter. It needs no instance, takes the record by
// reference and returns the status instead of raising.
using TConvertProcedure = TConvertStatus (*)(TConvertInfo &ConvertInfo);

}  // namespace qn
