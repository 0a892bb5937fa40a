// Date, time and GUID structures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "odbc/ctype/ODBCDataConverters.h"
#include "runtime/DateUtils.h"
#include "runtime/FormatSettings.h"

namespace qn {
namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

constexpr double MSecsPerDay = 86400000.0;
// Date-time numbers count days, and 693594 is the number the tests expect for 1899-12-30. Adding
// 45322 days to it gives 2024-01-31.
constexpr int32_t Day20240131 = 693594 + 45322;

// No range check here, so the tests can build impossible dates such as 2023-02-29. The year field
// is signed, which lets -1 pass through as a negative year.
SQL_DATE_STRUCT Date(int Y, int M, int D) {
  SQL_DATE_STRUCT R;
  R.year = static_cast<SQLSMALLINT>(Y);
  R.month = static_cast<SQLUSMALLINT>(M);
  R.day = static_cast<SQLUSMALLINT>(D);
  return R;
}

SQL_TIME_STRUCT Time(int H, int M, int Sec) {
  SQL_TIME_STRUCT R;
  R.hour = static_cast<SQLUSMALLINT>(H);
  R.minute = static_cast<SQLUSMALLINT>(M);
  R.second = static_cast<SQLUSMALLINT>(Sec);
  return R;
}

// A date that does not exist gives csInvalidDateTimeValue. With IgnoreConvertErrors set the
// destination still receives day 693594. The all-zero structure is the exception: it counts as a
// success and gives that same day.
TEST(ODBCDate, ReadsTheStructure) {
  struct TCase {
    SQL_DATE_STRUCT Value;
    S Status;
    int32_t Day;
  };
  const TCase Cases[] = {
      {Date(2023, 2, 29), S::csInvalidDateTimeValue, 693594},
      {Date(2024, 2, 29), S::csSuccess, 693594 + 45351},
      {Date(0, 0, 0), S::csSuccess, 693594},
      {Date(0, 1, 1), S::csInvalidDateTimeValue, 693594},
      {Date(10000, 1, 1), S::csInvalidDateTimeValue, 693594},
      {Date(-1, 1, 1), S::csInvalidDateTimeValue, 693594},
      {Date(2024, 1, 31), S::csSuccess, Day20240131},
  };
  for (const auto &Case : Cases) {
    // Packs the date into one number for the failure message, so 2024-01-31 shows as 20240131.
    SCOPED_TRACE(Case.Value.year * 10000 + Case.Value.month * 100 + Case.Value.day);
    SQL_DATE_STRUCT Source = Case.Value;
    // No case expects -7, so a conversion that writes nothing fails the comparison below.
    int32_t Day = -7;
    TConvertInfo CI;
    CI.Source = &Source;
    CI.Dest = &Day;
    CI.IgnoreConvertErrors = true;
    EXPECT_EQ(C::ODBCDateToDate(CI), Case.Status);
    EXPECT_EQ(Day, Case.Day);
  }
  // The same impossible date goes to text twice. Without IgnoreConvertErrors the buffer keeps its
  // old content. With it the fallback date 1899-12-30 is written, but the status still reports the
  // error.
  SQL_DATE_STRUCT Bad = Date(2023, 2, 29);
  char Text[16] = "untouched";
  TConvertInfo CI;
  CI.Source = &Bad;
  CI.Dest = Text;
  // DestLen counts characters without the terminator, so a 16-byte buffer is announced as 15.
  CI.DestLen = 15;
  EXPECT_EQ(C::ODBCDateToAStr(CI), S::csInvalidDateTimeValue);
  EXPECT_STREQ(Text, "untouched");
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::ODBCDateToAStr(CI), S::csInvalidDateTimeValue);
  EXPECT_STREQ(Text, "1899-12-30");

  SQL_DATE_STRUCT Good = Date(2024, 1, 31);
  CI.Source = &Good;
  // Room for four characters cuts "2024-01-31" to "2024", still terminated, and the status says
  // so.
  CI.DestLen = 4;
  EXPECT_EQ(C::ODBCDateToAStr(CI), S::csStringTruncated);
  EXPECT_STREQ(Text, "2024");

  // The route to TSQLTimeStamp copies fields without checking the calendar: February 30 succeeds
  // even with IgnoreConvertErrors off. The hour is preset to 5 to prove that the time part is
  // cleared.
  SQL_DATE_STRUCT Odd = Date(2023, 2, 30);
  TSQLTimeStamp Stamp{};
  Stamp.Hour = 5;
  CI.Source = &Odd;
  CI.Dest = &Stamp;
  CI.IgnoreConvertErrors = false;
  EXPECT_EQ(C::ODBCDateToSQLTimeStamp(CI), S::csSuccess);
  EXPECT_EQ(Stamp.Day, 30);
  EXPECT_EQ(Stamp.Hour, 0);
}

TEST(ODBCTime, ReadsTheStructure) {
  struct TCase {
    SQL_TIME_STRUCT Value;
    S Status;
    int32_t MSecs;
  };
  // Hour 24 is refused and leaves 0. The last second of the day is 23 * 3600000 + 59 * 60000 + 59
  // * 1000 = 86399000.
  const TCase Cases[] = {
      {Time(24, 0, 0), S::csInvalidDateTimeValue, 0},
      {Time(23, 59, 59), S::csSuccess, 86399000},
      {Time(0, 0, 0), S::csSuccess, 0},
  };
  for (const auto &Case : Cases) {
    SQL_TIME_STRUCT Source = Case.Value;
    int32_t MSecs = -7;
    TConvertInfo CI;
    CI.Source = &Source;
    CI.Dest = &MSecs;
    CI.IgnoreConvertErrors = true;
    EXPECT_EQ(C::ODBCTimeToTime(CI), Case.Status);
    EXPECT_EQ(MSecs, Case.MSecs);
  }
  // As with dates, a time stamp takes the fields as they are, so minute 61 arrives unchanged with
  // csSuccess.
  SQL_TIME_STRUCT Odd = Time(25, 61, 61);
  TSQLTimeStamp Stamp{};
  TConvertInfo CI;
  CI.Source = &Odd;
  CI.Dest = &Stamp;
  EXPECT_EQ(C::ODBCTimeToSQLTimeStamp(CI), S::csSuccess);
  EXPECT_EQ(Stamp.Minute, 61);

  SQL_TIME_STRUCT Good = Time(13, 45, 0);
  WideChar Wide[16] = {};
  CI.Source = &Good;
  CI.Dest = Wide;
  // For wide text DestLen counts characters, not bytes; one of the 16 elements stays free for the
  // terminator.
  CI.DestLen = 15;
  EXPECT_EQ(C::ODBCTimeToWStr(CI), S::csSuccess);
  EXPECT_EQ(String(Wide), u"13:45:00");
}

TEST(ODBCDate, ToTheStructure) {
  // Year 1 marks an untouched structure. The first conversion below must leave it alone, because
  // IgnoreConvertErrors is still off.
  SQL_DATE_STRUCT Out = Date(1, 1, 1);
  TConvertInfo CI;
  CI.Dest = &Out;

  TSQLTimeStamp Stamp{};
  Stamp.Year = 2024;
  Stamp.Month = 1;
  Stamp.Day = 31;
  Stamp.Hour = 10;
  CI.Source = &Stamp;
  // A lost time of day is a truncation (01S07), a fraction of a second included.
  EXPECT_EQ(C::SQLTimeStampToODBCDate(CI), S::csDataTruncated);
  EXPECT_EQ(Out.year, 1);
  // From here on the date is written even when the time of day is lost. The status stays
  // csDataTruncated, so callers must check it and not the output.
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::SQLTimeStampToODBCDate(CI), S::csDataTruncated);
  EXPECT_EQ(Out.day, 31);
  Stamp.Hour = 0;
  Stamp.Fractions = 5;
  EXPECT_EQ(C::SQLTimeStampToODBCDate(CI), S::csDataTruncated);
  Stamp.Fractions = 0;
  EXPECT_EQ(C::SQLTimeStampToODBCDate(CI), S::csSuccess);

  // A date-time number is a count of milliseconds: the day number times 86400000 plus the time of
  // day, here 13:45.
  double DateTime = Day20240131 * MSecsPerDay + 13 * 3600000.0 + 45 * 60000.0;
  CI.Source = &DateTime;
  EXPECT_EQ(C::DateTimeToODBCDate(CI), S::csDataTruncated);
  EXPECT_EQ(Out.year, 2024);
  DateTime = Day20240131 * MSecsPerDay;
  // Resets the result so that the fields checked next must come from the exact-midnight
  // conversion.
  Out = Date(1, 1, 1);
  EXPECT_EQ(C::DateTimeToODBCDate(CI), S::csSuccess);
  EXPECT_EQ(Out.month, 1);
  EXPECT_EQ(Out.day, 31);
  DateTime = 0.5 * MSecsPerDay;  // day 0
  // Day 0 has no date. This raises an exception instead of returning a status, and
  // IgnoreConvertErrors, still set here, does not suppress it.
  EXPECT_THROW(C::DateTimeToODBCDate(CI), EConvertError);

  int32_t Zero = 0;
  CI.Source = &Zero;
  EXPECT_THROW(C::DateToODBCDate(CI), EConvertError);
  int32_t Day = Day20240131;
  CI.Source = &Day;
  EXPECT_EQ(C::DateToODBCDate(CI), S::csSuccess);
  EXPECT_EQ(Out.year, 2024);
}

// A stored day number becomes its date without the date-time number in between; the fields
// are those the round trip gives, at the ends of the range and past them as well.
TEST(ODBCDate, ADayNumberGivesTheRoundTripsFields) {
  // The values sit on both sides of calendar steps, with day 1 being 0001-01-01: 59 and 60 are
  // February 28 and March 1 of year 1, 146097 ends the first 400-year cycle, 730179 is 2000-02-29,
  // and 3652059 is 9999-12-31.
  const int32_t Days[] = {1,      2,      59,     60,     365,    366,     1461,    36524,   36525,   146097,    146098,
                          693594, 693595, 730120, 730179, 730180, 3652059, 3652060, 3652425, 5000000, 2147483647};
  for (int32_t Day : Days) {
    SCOPED_TRACE(Day);
    TTimeStamp Stamp;
    Stamp.Date = Day;
    Stamp.Time = 0;
    Word Y = 0;
    Word M = 0;
    Word D = 0;
    // The longer route through a date-time number supplies the expected fields, so the direct
    // conversion is held to the runtime's own results rather than to a second hand-written table.
    DecodeDate(TimeStampToDateTime(Stamp), Y, M, D);
    SQL_DATE_STRUCT Out = Date(7, 7, 7);
    TConvertInfo CI;
    CI.Dest = &Out;
    CI.Source = &Day;
    EXPECT_EQ(C::DateToODBCDate(CI), S::csSuccess);
    // The structure's year is a signed 16-bit field. The cast narrows the expected year in the
    // same way, which matters for the largest day number, whose year is in the millions.
    EXPECT_EQ(Out.year, static_cast<SQLSMALLINT>(Y));
    EXPECT_EQ(Out.month, M);
    EXPECT_EQ(Out.day, D);
  }
  // Zero and negative day numbers down to the smallest int32_t throw before any field is written.
  // The minimum is spelled as -2147483647 - 1 because 2147483648 does not fit an int.
  for (int32_t Day : {0, -1, -693594, static_cast<int32_t>(-2147483647 - 1)}) {
    SCOPED_TRACE(Day);
    SQL_DATE_STRUCT Out = Date(7, 7, 7);
    TConvertInfo CI;
    CI.Dest = &Out;
    CI.Source = &Day;
    EXPECT_THROW(C::DateToODBCDate(CI), EConvertError);
    EXPECT_EQ(Out.year, 7) << "nothing written";
  }
}

// A time structure has no place for days or fractions. The sources differ in what they report: a
// date in a time stamp is dropped silently, while whole days in a plain millisecond count are a
// truncation.
TEST(ODBCTime, ToTheStructure) {
  SQL_TIME_STRUCT Out = Time(1, 1, 1);
  TConvertInfo CI;
  CI.Dest = &Out;
  TSQLTimeStamp Stamp{};
  Stamp.Year = 1899;
  Stamp.Month = 12;
  Stamp.Day = 30;
  Stamp.Hour = 13;
  Stamp.Minute = 45;
  CI.Source = &Stamp;
  EXPECT_EQ(C::SQLTimeStampToODBCTime(CI), S::csSuccess);
  EXPECT_EQ(Out.hour, 13);
  // The date is dropped as a time has none; only a fraction is lost.
  Stamp.Year = 2024;
  Stamp.Month = 1;
  Stamp.Day = 31;
  EXPECT_EQ(C::SQLTimeStampToODBCTime(CI), S::csSuccess);
  Stamp.Fractions = 500000000;
  EXPECT_EQ(C::SQLTimeStampToODBCTime(CI), S::csDataTruncated);
  Stamp.Fractions = 0;

  // The 250 ms cannot be stored, so the first call leaves the hour at 1. With IgnoreConvertErrors
  // the second call writes 13:45:00 and returns the same status.
  double DateTime = Day20240131 * MSecsPerDay + 13 * 3600000.0 + 45 * 60000.0 + 250;
  CI.Source = &DateTime;
  Out = Time(1, 1, 1);
  EXPECT_EQ(C::DateTimeToODBCTime(CI), S::csDataTruncated);
  EXPECT_EQ(Out.hour, 1);
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::DateTimeToODBCTime(CI), S::csDataTruncated);
  EXPECT_EQ(Out.hour, 13);
  EXPECT_EQ(Out.minute, 45);
  EXPECT_EQ(Out.second, 0);

  // 176400000 ms is two days and one hour. The days are dropped and 01:00:00 remains, reported as
  // csDataTruncated.
  int32_t TwoDays = 2 * 86400000 + 3600000;
  CI.Source = &TwoDays;
  EXPECT_EQ(C::TimeToODBCTime(CI), S::csDataTruncated);
  EXPECT_EQ(Out.hour, 1);
  int32_t Negative = -1;
  CI.Source = &Negative;
  // A negative time throws even though IgnoreConvertErrors is on.
  EXPECT_THROW(C::TimeToODBCTime(CI), EConvertError);
}

TEST(ODBCDateTimeText, ParsesWithTheFixedSettings) {
  // Date selects the target structure. A, B and D then hold year, month and day, or hour, minute
  // and second.
  struct TCase {
    const char *Text;
    bool Date;
    S Status;
    int A;
    int B;
    int D;
  };
  // A date target reports a time in the text as truncation, whereas a time target accepts a
  // leading date silently. Text that cannot be parsed leaves 1899-12-30 or 00:00:00.
  static const TCase Cases[] = {
      {"2024-01-31", true, S::csSuccess, 2024, 1, 31},
      {"2024-01-31 10:00:00", true, S::csDataTruncated, 2024, 1, 31},
      {"13:45:00", false, S::csSuccess, 13, 45, 0},
      {"2024-01-31 13:45:00", false, S::csSuccess, 13, 45, 0},
      {"13:45:00.5", false, S::csDataTruncated, 13, 45, 0},
      {"not a date", true, S::csInvalidDateTimeValue, 1899, 12, 30},
      {"garbage", false, S::csInvalidDateTimeValue, 0, 0, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TConvertInfo CI;
    CI.Source = const_cast<char *>(Case.Text);
    CI.SourceLen = static_cast<Integer>(std::strlen(Case.Text));
    CI.IgnoreConvertErrors = true;
    CI.FormatSettingsPtr = &DefaultFormatSettings();
    if (Case.Date) {
      SQL_DATE_STRUCT Out = Date(1, 1, 1);
      CI.Dest = &Out;
      EXPECT_EQ(C::AStrToODBCDate(CI), Case.Status);
      EXPECT_EQ(Out.year, Case.A);
      EXPECT_EQ(Out.month, Case.B);
      EXPECT_EQ(Out.day, Case.D);
    } else {
      SQL_TIME_STRUCT Out = Time(1, 1, 1);
      CI.Dest = &Out;
      EXPECT_EQ(C::AStrToODBCTime(CI), Case.Status);
      EXPECT_EQ(Out.hour, Case.A);
      EXPECT_EQ(Out.minute, Case.B);
      EXPECT_EQ(Out.second, Case.D);
    }
  }
}

TEST(ODBCDateTimeText, ParsesOnManyThreadsWithTheirOwnSettings) {
  // Two connections with different date orders parse at once; neither disturbs the
  // other, since no shared settings record is rewritten for a parse.
  TFormatSettings YMD = DefaultFormatSettings();
  TFormatSettings DMY = DefaultFormatSettings();
  DMY.ShortDateFormat = u"dd.mm.yyyy";
  DMY.DateSeparator = u'.';
  std::vector<std::thread> Threads;
  std::atomic<int> Failures{0};
  for (int T = 0; T < 4; ++T) {
    // T is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, and the two settings records are not modified after this point.
    Threads.emplace_back([&, T] {
      const bool Dotted = T % 2 == 1;
      const char *Text = Dotted ? "31.01.2024" : "2024-01-31";
      for (int I = 0; I < 500; ++I) {
        SQL_DATE_STRUCT Out = Date(1, 1, 1);
        TConvertInfo CI;
        CI.Source = const_cast<char *>(Text);
        CI.SourceLen = 10;
        CI.Dest = &Out;
        CI.FormatSettingsPtr = Dotted ? &DMY : &YMD;
        // Failures are counted in an atomic and checked once on the main thread, so 2000 parses do
        // not each need an assertion.
        if (C::AStrToODBCDate(CI) != S::csSuccess || Out.year != 2024 || Out.month != 1 || Out.day != 31) {
          ++Failures;
        }
      }
    });
  }
  // The threads use local variables by reference, so they must be joined before the function
  // returns and before the count is read.
  for (auto &Thread : Threads) {
    Thread.join();
  }
  EXPECT_EQ(Failures.load(), 0);
}

TEST(ODBCGuid, TextAndBytes) {
  SQLGUID G;
  G.Data1 = 0x01234567;
  G.Data2 = 0x89AB;
  G.Data3 = 0xCDEF;
  const Byte D4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::memcpy(G.Data4, D4, 8);
  char Text[40] = {};
  TConvertInfo CI;
  CI.Source = &G;
  CI.Dest = Text;
  // ODBCGuidToGuid does not take DestLen as a limit: with 0 it still writes the full 38 characters
  // and a terminator. The buffer itself must be large enough.
  CI.DestLen = 0;
  EXPECT_EQ(C::ODBCGuidToGuid(CI), S::csSuccess);
  EXPECT_STREQ(Text, "{01234567-89AB-CDEF-0123-456789ABCDEF}");

  WideChar Wide[40] = {};
  CI.Dest = Wide;
  // One less than the 38 characters of the braced text, so ODBCGuidToWStr, which does respect
  // DestLen, reports truncation.
  CI.DestLen = 37;
  EXPECT_EQ(C::ODBCGuidToWStr(CI), S::csStringTruncated);

  Byte Bytes[16] = {};
  CI.Dest = Bytes;
  CI.DestLen = 16;
  // The bytes are the structure's memory image. On a little-endian machine Data1 = 0x01234567
  // starts with 0x67 and Data2 starts with 0xAB, while the Data4 bytes keep their order from
  // offset 8.
  EXPECT_EQ(C::ODBCGuidToBytes(CI), S::csSuccess);
  EXPECT_EQ(Bytes[0], 0x67);
  EXPECT_EQ(Bytes[3], 0x01);
  EXPECT_EQ(Bytes[4], 0xAB);
  EXPECT_EQ(Bytes[8], 0x01);

  struct TCase {
    const char *Text;
    S Status;
  };
  // Either brace may be missing, letters may be in either case and surrounding blanks are skipped,
  // but the hyphens are required.
  static const TCase Cases[] = {
      {"{01234567-89ab-cdef-0123-456789abcdef}", S::csSuccess},
      {"01234567-89AB-CDEF-0123-456789ABCDEF", S::csSuccess},
      {"  {01234567-89AB-CDEF-0123-456789ABCDEF}\t", S::csSuccess},
      {"{01234567-89AB-CDEF-0123-456789ABCDEF", S::csSuccess},
      {"01234567-89AB-CDEF-0123-456789ABCDEF}", S::csSuccess},
      {"0123456789ABCDEF0123456789ABCDEF", S::csInvalidGUIDValue},
      {"", S::csInvalidGUIDValue},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    SQLGUID Out;
    // The 0x5A fill shows that a refused text really sets the whole GUID to zero under
    // IgnoreConvertErrors, rather than leaving it as it was.
    std::memset(&Out, 0x5A, sizeof(Out));
    TConvertInfo In;
    In.Source = const_cast<char *>(Case.Text);
    In.SourceLen = static_cast<Integer>(std::strlen(Case.Text));
    In.Dest = &Out;
    In.IgnoreConvertErrors = true;
    EXPECT_EQ(C::AStrToODBCGuid(In), Case.Status);
    SQLGUID Expected;
    std::memset(&Expected, 0, sizeof(Expected));
    if (Case.Status == S::csSuccess) {
      Expected = G;
    }
    EXPECT_EQ(std::memcmp(&Out, &Expected, sizeof(Out)), 0);
  }

  // One byte short of a GUID. With IgnoreConvertErrors the 15 given bytes are copied and the last
  // one keeps its 0x5A fill, so the destination is neither cleared nor padded.
  Byte Fifteen[15];
  std::memset(Fifteen, 1, sizeof(Fifteen));
  SQLGUID Out;
  std::memset(&Out, 0x5A, sizeof(Out));
  TConvertInfo In;
  In.Source = Fifteen;
  In.SourceLen = 15;
  In.Dest = &Out;
  In.IgnoreConvertErrors = true;
  EXPECT_EQ(C::BytesToODBCGuid(In), S::csInvalidBinaryValue);
  Byte Check[16];
  std::memcpy(Check, &Out, 16);
  EXPECT_EQ(Check[14], 1);
  EXPECT_EQ(Check[15], 0x5A);
}

}  // namespace
}  // namespace qn
