// SQL time-stamp records: the forms of time stamps held in record buffers and exchanged
// with ODBC (SQL_TIMESTAMP_STRUCT layout).
#pragma once

#include "runtime/System.h"

namespace qn {

// TSQLTimeStamp (16 bytes). Fractions counts nanoseconds, as the ODBC structure does.
// A plain record: value-initialise it (TSQLTimeStamp T{}).
struct TSQLTimeStamp {
  Word Year;
  Word Month;
  Word Day;
  Word Hour;
  Word Minute;
  Word Second;
  LongWord Fractions;
};

// TSQLTimeStampOffset (20 bytes): a time stamp in the zone TimeZoneHour:TimeZoneMinute
// east of UTC (both negative west of it).
struct TSQLTimeStampOffset {
  Word Year;
  Word Month;
  Word Day;
  Word Hour;
  Word Minute;
  Word Second;
  LongWord Fractions;
  SmallInt TimeZoneHour;
  SmallInt TimeZoneMinute;
};

static_assert(sizeof(TSQLTimeStamp) == 16);
static_assert(sizeof(TSQLTimeStampOffset) == 20);

bool operator==(const TSQLTimeStamp &A, const TSQLTimeStamp &B) noexcept;
bool operator==(const TSQLTimeStampOffset &A, const TSQLTimeStampOffset &B) noexcept;

// TrySQLTimeStampToDateTime: the date-time number of the fields (fractions cut to whole
// milliseconds); all fields zero give 0. False for fields that are not a valid date
// (years 1..9999) and clock time.
bool TrySQLTimeStampToDateTime(const TSQLTimeStamp &Value, TDateTime &Result) noexcept;
// SQLTimeStampToDateTime: as above; throws EConvertError "Invalid argument to date encode".
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp &Value);
// DateTimeToSQLTimeStamp: the calendar fields of DateTime, Fractions = milliseconds * 10^6.
// Throws EConvertError for a value outside 0001-01-01 .. 9999-12-31.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime DateTime);

// The offset forms convert the wall-clock fields as they stand; the offset is neither
// applied nor checked.
TSQLTimeStamp SQLTimeStampOffsetToSQLTimeStamp(const TSQLTimeStampOffset &Value) noexcept;
TSQLTimeStampOffset SQLTimeStampToSQLTimeStampOffset(const TSQLTimeStamp &Value, SmallInt TimeZoneHour,
                                                     SmallInt TimeZoneMinute) noexcept;
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset &Value);

// SQLTimeStampToStr: "yyyy-mm-dd hh:nn:ss" with the default settings' separators, then
// the fraction of a second (nanoseconds, trailing zeros removed) after the decimal
// separator when it is not 0. The offset form appends " +hh:nn" / " -hh:nn".
String SQLTimeStampToStr(const TSQLTimeStamp &Value);
String SQLTimeStampOffsetToStr(const TSQLTimeStampOffset &Value);

}  // namespace qn
