// SQL time stamps: comparison, normalisation of offset time stamps to UTC, and a
// formatter that works on the fields (never through a date-time number).
#pragma once

#include "runtime/FormatSettings.h"
#include "runtime/SqlTimSt.h"
#include "runtime/System.h"

namespace qn {

// CompareSQLTimeStamps: -1, 0 or 1 by Year, Month, Day, Hour, Minute, Second, Fractions.
Integer CompareSQLTimeStamps(const TSQLTimeStamp &A, const TSQLTimeStamp &B) noexcept;
// CompareSQLTimeStampOffsets: the sign orders the two instants: both are moved to UTC and
// the difference of the first differing field is returned (0 when equal).
Integer CompareSQLTimeStampOffsets(const TSQLTimeStampOffset &A, const TSQLTimeStampOffset &B) noexcept;
// SQLTimeStampOffsetToUTC: the same instant in UTC. The zone is TimeZoneHour hours and
// TimeZoneMinute minutes east of UTC, the minutes taking the sign of a negative hour
// (-5 and 30 is -05:30).
TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset &Value) noexcept;

// FormatSQLTimeStamp: Result = TimeStamp written with the date-time pattern Format
// (empty: "C"); Z letters print the leading digits of the nanosecond fraction. Day names
// need a valid date and throw EConvertError otherwise.
void FormatSQLTimeStamp(String &Result, StringView Format, const TSQLTimeStamp &TimeStamp,
                        const TFormatSettings &Settings = DefaultFormatSettings());

}  // namespace qn
