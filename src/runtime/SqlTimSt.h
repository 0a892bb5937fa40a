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

}  // namespace qn
