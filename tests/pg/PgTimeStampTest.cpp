// The date and time values: the calendar both ways, reading text in every mode, the
// formatter, the zone shift, the conversions with their clamps and the ordering.
#include <gtest/gtest.h>

#include <memory>

#include "pg/PgTimeStamp.h"
#include "platform/TimeZone.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using TS = TCustomPgTimeStamp;

// Runs Func and hands back the text of the EConvertError it throws. Another exception type passes
// through and fails the test by itself. If nothing is thrown, the placeholder text comes back, so
// a comparison with an expected message fails and shows why.
template <class TFunc>
String ErrorOf(TFunc &&Func) {
  try {
    Func();
  } catch (const EConvertError &E) {
    return E.Message();
  }
  return u"<no EConvertError>";
}

// Builds a time of day in ticks, which are microseconds here: Clock(10, 30, 0) is 37800 seconds,
// so 37800000000. H is widened before the multiplication because a 32-bit product would overflow
// beyond about 2147 seconds.
Int64 Clock(Integer H, Integer M, Integer S, Integer Micro = 0) {
  return (static_cast<Int64>(H) * 3600 + M * 60 + S) * 1000000 + Micro;
}

// The process zone pinned at UTC+01:00 without daylight time.
class PgTimeStampZoned : public ::testing::Test {
 protected:
  void SetUp() override {
    TTimeZoneInformation Info;
    // Bias is in minutes and is what must be added to local time to reach UTC, so a zone east of
    // Greenwich needs a negative value.
    Info.Bias = -60;
    SetTimeZoneProvider(std::make_shared<TFixedTimeZoneProvider>(Info, TTimeZoneId::Standard));
  }
  // The provider belongs to the whole process, not to the fixture. Without this reset, tests that
  // run later would still see the +01:00 zone.
  void TearDown() override { SetTimeZoneProvider(nullptr); }
};

// Day 0 is 2000-01-01 and earlier dates are negative. There is no year 0: day -730119 is 1 January
// of year 1 and the day before it falls in year -1, which stands for 1 BC. The first supported day
// is -2451545.
TEST(PgTimeStampCalendar, DayNumbersAndDatesAgree) {
  const struct {
    Integer Days;
    Integer Year, Month, Day;
  } Cases[] = {
      {0, 2000, 1, 1},       {-1, 1999, 12, 31},        {59, 2000, 2, 29},
      {8780, 2024, 1, 15},   {-36526, 1899, 12, 30},    {-730119, 1, 1, 1},
      {-730120, -1, 12, 31}, {-2451545, -4714, 11, 24}, {2921939, 9999, 12, 31},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Days);
    Integer Y, M, D;
    TS::DaysToDate(C.Days, Y, M, D);
    EXPECT_EQ(Y, C.Year);
    EXPECT_EQ(M, C.Month);
    EXPECT_EQ(D, C.Day);
    EXPECT_EQ(TS::DateToDays(C.Year, C.Month, C.Day), C.Days);
  }
  // Every day decodes to a date that encodes back to it.
  for (Int64 Days = -2451545; Days < 2100000000; Days += 9973 + Days / 1000 * (Days > 0)) {
    Integer Y, M, D;
    TS::DaysToDate(static_cast<Integer>(Days), Y, M, D);
    ASSERT_EQ(TS::DateToDays(Y, M, D), Days) << Y << "-" << M << "-" << D;
  }
  Integer Y, M, D;
  // One day below the first supported day is an assertion failure, not an EConvertError, so
  // ErrorOf would not catch it. Callers have to keep the day number in range themselves.
  EXPECT_THROW(TS::DaysToDate(-2451546, Y, M, D), EAssertionFailed);
}

TEST(PgTimeStampCalendar, DateEncodingRefusesOutOfRangeFields) {
  // The first three rows sit just outside the supported span: the year after 5874897, and the day
  // and the year before -4714-11-24. The others have a valid year and a bad month or day. 1900 has
  // no 29 February because it divides by 100 but not by 400.
  const struct {
    Integer Year, Month, Day;
    const char16_t *Message;
  } Cases[] = {
      {5874898, 1, 1, u"Value is either too large or too small for PgTimeStamp"},
      {-4714, 11, 23, u"Value is either too large or too small for PgTimeStamp"},
      {-4715, 12, 31, u"Value is either too large or too small for PgTimeStamp"},
      {2000, 13, 1, u"Month is out of range"},
      {2000, 0, 1, u"Month is out of range"},
      {2023, 2, 29, u"Day is out of range"},
      {2024, 4, 31, u"Day is out of range"},
      {1900, 2, 29, u"Day is out of range"},
      {-101, 2, 29, u"Day is out of range"},  // 101 BC is year -100: no leap day
      {2024, 1, 0, u"Day is out of range"},
  };
  for (const auto &C : Cases) {
    // The trace packs the date into one number, so 2023-02-29 shows as 20230229. It is 64 bits
    // wide because year 5874898 times 10000 does not fit in 32.
    SCOPED_TRACE(Int64{C.Year} * 10000 + C.Month * 100 + C.Day);
    EXPECT_EQ(ErrorOf([&] { (void)TS::DateToDays(C.Year, C.Month, C.Day); }), C.Message);
  }
  // These dates lie on the accepted side of the same limits, so a check that becomes too strict
  // fails here.
  EXPECT_NO_THROW((void)TS::DateToDays(2024, 2, 29));
  EXPECT_NO_THROW((void)TS::DateToDays(-5, 2, 29));  // 5 BC is year -4, a leap year
  EXPECT_NO_THROW((void)TS::DateToDays(5874897, 12, 31));
}

TEST(PgTimeStampCalendar, TicksAndClockTimes) {
  Integer H, M, S, N;
  // Ticks hold microseconds, but the fourth clock field is in nanoseconds. Decoding multiplies
  // 123456 by 1000, and encoding 123456789 drops the last three digits instead of rounding.
  TS::TicksToTime(Clock(23, 59, 58, 123456), H, M, S, N);
  EXPECT_EQ(H, 23);
  EXPECT_EQ(M, 59);
  EXPECT_EQ(S, 58);
  EXPECT_EQ(N, 123456000);
  EXPECT_EQ(TS::TimeToTicks(23, 59, 58, 123456789), Clock(23, 59, 58, 123456));
  EXPECT_EQ(ErrorOf([] { (void)TS::TimeToTicks(24, 0, 0, 0); }), u"Hour is out of range");
  EXPECT_EQ(ErrorOf([] { (void)TS::TimeToTicks(0, 60, 0, 0); }), u"Minute is out of range");
  EXPECT_EQ(ErrorOf([] { (void)TS::TimeToTicks(0, 0, 60, 0); }), u"Second is out of range");
  // The argument is -1000 nanoseconds, that is, one microsecond below zero, and the message names
  // the unit that ticks use.
  EXPECT_EQ(ErrorOf([] { (void)TS::TimeToTicks(0, 0, 0, -1000); }), u"Microsecond is out of range");

  Integer Days = 10;
  Int64 Ticks = Clock(23, 0, 0);
  // AddSeconds changes both arguments in place and carries whole days, leaving the ticks within
  // one day. 23:00 plus 2 hours becomes 01:00 on day 11. From there, minus 30 hours gives -29
  // hours, which is two days back plus 19 hours: day 9 at 19:00.
  TS::AddSeconds(Days, Ticks, 2 * 3600);
  EXPECT_EQ(Days, 11);
  EXPECT_EQ(Ticks, Clock(1, 0, 0));
  TS::AddSeconds(Days, Ticks, -30 * 3600);
  EXPECT_EQ(Days, 9);
  EXPECT_EQ(Ticks, Clock(19, 0, 0));
}

// One input text with the three values a parse must deliver. Zone is in seconds, positive east of
// UTC, or NoZone when the text names none.
struct TParseCase {
  const char16_t *Text;
  Integer Days;
  Int64 Ticks;
  Integer Zone;
};

void ExpectParses(const TParseCase &C, bool DateUsed, bool TimeUsed, TDateStyle Style, TDateOrder Order) {
  SCOPED_TRACE(StringToUtf8(C.Text));
  // Days and Ticks start at -1 so that an output the parser forgets to write does not pass for an
  // expected 0.
  Integer Days = -1;
  Int64 Ticks = -1;
  Integer Zone = 0;
  // The flag before Style selects the mode: dsUnknown gives the free-form locale reading, a real
  // style gives the strict server reading. The assertion leaves this function on a throw, so the
  // outputs are not compared, while the caller's loop goes on with its next row.
  ASSERT_NO_THROW(
      TS::FromString(C.Text, Days, Ticks, Zone, DateUsed, TimeUsed, Style != TDateStyle::dsUnknown, Style, Order));
  EXPECT_EQ(Days, C.Days);
  EXPECT_EQ(Ticks, C.Ticks);
  EXPECT_EQ(Zone, C.Zone);
}

constexpr Integer NoZone = TS::NoTimeZone;
// 24 years of 365 days are 8760, the leap days of 2000 to 2020 add 6, and 14 more days lead from 1
// to 15 January: 8780.
const Integer Jan15 = 8780;  // 2024-01-15

TEST(PgTimeStampText, ReadsFreeFormTextInLocaleMode) {
  // Rules these rows fix for locale mode: a time without a date gets day 0, digits after the sixth
  // decimal are cut, and AM or PM may stand on either side of the time. 12:00 AM is tick 0. The
  // sign of an offset covers all its parts, so -08:00:30 is -28830. The named zones are expected
  // at 7200 and -14400 although the date is in January.
  const TParseCase Cases[] = {
      {u"infinity", 0, TS::PosInfinityTicks, NoZone},
      {u"  +Infinity  ", 0, TS::PosInfinityTicks, NoZone},
      {u"-INFINITY", 0, TS::NegInfinityTicks, NoZone},
      {u"2024-02-29", 59 + 8766, 0, NoZone},
      {u"2024-01-15 10:30:00.5", Jan15, Clock(10, 30, 0, 500000), NoZone},
      {u" 2024-01-15   10:30 ", Jan15, Clock(10, 30, 0), NoZone},
      {u"2024-01-15 10:30:15.123456789", Jan15, Clock(10, 30, 15, 123456), NoZone},
      {u"12:00", 0, Clock(12, 0, 0), NoZone},
      {u"2024-01-15 10:00 PM", Jan15, Clock(22, 0, 0), NoZone},
      {u"2024-01-15 pm 10:00", Jan15, Clock(22, 0, 0), NoZone},
      {u"2024-01-15 12:00 AM", Jan15, 0, NoZone},
      {u"2024-01-15 12:00 PM", Jan15, Clock(12, 0, 0), NoZone},
      {u"2024-01-15 10:00:00+02", Jan15, Clock(10, 0, 0), 7200},
      {u"2024-01-15 10:00:00 -03:30", Jan15, Clock(10, 0, 0), -12600},
      {u"2024-01-15 10:00:00+0530", Jan15, Clock(10, 0, 0), 19800},
      {u"2024-01-15 10:00:00-08:00:30", Jan15, Clock(10, 0, 0), -28830},
      {u"2024-01-15 10:00:00 Europe/Berlin", Jan15, Clock(10, 0, 0), 7200},
      {u"2024-01-15 10:00:00 America/New_York PM", Jan15, Clock(22, 0, 0), -14400},
      {u"2024-01-15 10:00:00 utc", Jan15, Clock(10, 0, 0), 0},
      {u"2024-01-15 10:00 AD", Jan15, Clock(10, 0, 0), NoZone},
      {u"0044-03-15 BC", TS::DateToDays(-44, 3, 15), 0, NoZone},
      {u"99-12-31", TS::DateToDays(1999, 12, 31), 0, NoZone},
      {u"2024-1-5-", TS::DateToDays(2024, 1, 5), 0, NoZone},
  };
  for (const TParseCase &C : Cases) {
    ExpectParses(C, true, true, TDateStyle::dsUnknown, TDateOrder::doYMD);
  }
}

TEST(PgTimeStampText, ReadsTheServerOutputOfEachDateStyle) {
  // In server mode Order decides which number is the month, so 01/15/2024 under doMDY and
  // 15/01/2024 under doDMY are the same day. Two-digit years go to the nearer century: 24 reads as
  // 2024 and 75 as 1975. Month names are accepted in either case, and a bare time still reads with
  // day 0.
  const struct {
    TDateStyle Style;
    TDateOrder Order;
    TParseCase Case;
  } Cases[] = {
      {TDateStyle::dsISO, TDateOrder::doYMD, {u"2024-01-15 10:30:00.25+01", Jan15, Clock(10, 30, 0, 250000), 3600}},
      {TDateStyle::dsISO,
       TDateOrder::doYMD,
       {u"0044-03-15 10:00:00 BC", TS::DateToDays(-44, 3, 15), Clock(10, 0, 0), NoZone}},
      {TDateStyle::dsISO, TDateOrder::doYMD, {u"24-01-15", Jan15, 0, NoZone}},
      {TDateStyle::dsISO, TDateOrder::doYMD, {u"75-01-15", TS::DateToDays(1975, 1, 15), 0, NoZone}},
      {TDateStyle::dsISO, TDateOrder::doDMY, {u"15-JAN-2024", Jan15, 0, NoZone}},
      {TDateStyle::dsISO, TDateOrder::doDMY, {u"15-jan-2024 10:00", Jan15, Clock(10, 0, 0), NoZone}},
      {TDateStyle::dsSQL, TDateOrder::doMDY, {u"01/15/2024 10:00:00.00 PST", Jan15, Clock(10, 0, 0), -28800}},
      {TDateStyle::dsSQL, TDateOrder::doDMY, {u"15/01/2024", Jan15, 0, NoZone}},
      {TDateStyle::dsGerman, TDateOrder::doDMY, {u"15.01.2024 10:00:00 CET", Jan15, Clock(10, 0, 0), 3600}},
      {TDateStyle::dsPostgres, TDateOrder::doMDY, {u"01-15-2024", Jan15, 0, NoZone}},
      {TDateStyle::dsISO, TDateOrder::doYMD, {u"10:00:00", 0, Clock(10, 0, 0), NoZone}},
  };
  for (const auto &C : Cases) {
    ExpectParses(C.Case, true, true, C.Style, C.Order);
  }
}

TEST(PgTimeStampText, RefusesTextThatDoesNotRead) {
  // Two kinds of failure are kept apart. Text of the wrong shape gives an "Invalid ... string"
  // message, whose type word follows DateUsed and TimeUsed: both give TIMESTAMP, one alone gives
  // DATE or TIME. Text of the right shape with an impossible field gives that field's own message,
  // such as "Hour is out of range" for 24:00:00.
  const struct {
    const char16_t *Text;
    bool DateUsed, TimeUsed;
    TDateStyle Style;
    const char16_t *Message;
  } Cases[] = {
      {u"", true, true, TDateStyle::dsUnknown, u"Invalid TIMESTAMP string"},
      {u"   ", true, true, TDateStyle::dsISO, u"Invalid TIMESTAMP string"},
      {u"", true, false, TDateStyle::dsUnknown, u"Invalid DATE string"},
      {u"", false, true, TDateStyle::dsUnknown, u"Invalid TIME string"},
      {u"infinity now", true, true, TDateStyle::dsUnknown, u"Invalid TIMESTAMP string"},
      {u"infinity", true, false, TDateStyle::dsUnknown, u"Invalid DATE string"},
      {u"2024-01-15 10:00:00 Mars/Olympus", true, true, TDateStyle::dsUnknown, u"Invalid TIMESTAMP string"},
      {u"2024-01-15 10:00:00Z", true, true, TDateStyle::dsUnknown, u"Invalid TIMESTAMP string"},
      {u"2024-01-15 10:00:00 UTC+1", true, true, TDateStyle::dsISO, u"Invalid TIMESTAMP string"},
      {u"2024-01-15 10:00:00+25", true, true, TDateStyle::dsISO, u"Invalid TIMESTAMP string"},
      {u"13:00 PM", true, true, TDateStyle::dsUnknown, u"Invalid TIMESTAMP string"},
      {u"10:00 AMX", false, true, TDateStyle::dsUnknown, u"Invalid TIME string"},
      {u"2024-01-15 10:00:00.", true, true, TDateStyle::dsISO, u"Invalid TIMESTAMP string"},
      {u"2024-01-15 10:00", true, false, TDateStyle::dsUnknown, u"Invalid DATE string"},
      {u"2023-02-29", true, true, TDateStyle::dsUnknown, u"Day is out of range"},
      {u"2023-02-29", true, true, TDateStyle::dsISO, u"Day is out of range"},
      {u"2000-13-01", true, true, TDateStyle::dsISO, u"Month is out of range"},
      {u"2000-13-01", true, true, TDateStyle::dsUnknown, u"Month is out of range"},
      {u"15-XYZ-2024", true, true, TDateStyle::dsISO, u"Month is out of range"},
      {u"2024-01-15 24:00:00", true, true, TDateStyle::dsISO, u"Hour is out of range"},
      {u"2024-01-15 25:00:00", true, true, TDateStyle::dsISO, u"Hour is out of range"},
      {u"2024-01-15 10:60:00", true, true, TDateStyle::dsISO, u"Minute is out of range"},
      {u"2024-01-15 10:00:60", true, true, TDateStyle::dsISO, u"Second is out of range"},
      {u"2024-ab-15", true, true, TDateStyle::dsISO, u"'ab' is not a valid integer value"},
      {u"5874898-01-01", true, true, TDateStyle::dsISO, u"Value is either too large or too small for PgTimeStamp"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    Integer Days = 0;
    Int64 Ticks = 0;
    Integer Zone = 0;
    EXPECT_EQ(ErrorOf([&] {
                TS::FromString(C.Text, Days, Ticks, Zone, C.DateUsed, C.TimeUsed, C.Style != TDateStyle::dsUnknown,
                               C.Style, TDateOrder::doYMD);
              }),
              C.Message);
  }
}

TEST(PgTimeStampText, FormatterWritesEveryToken) {
  const Integer Days = TS::DateToDays(2024, 1, 15);  // a Monday
  // An evening time with one-digit minutes and seconds, so that 12-hour and 24-hour output differ
  // and missing zero padding shows.
  const Int64 Evening = Clock(22, 5, 9, 500000);
  // Tokens depend on their surroundings. mm is the month, but after an hour it is the minute. An
  // AM/PM marker anywhere in the format turns the hour to 12-hour form, even one written before
  // it. z writes the microseconds padded to the token's length, so 5 becomes 5, 005 or 000005. BC
  // is added only when the format has a date part, and infinities ignore the format.
  const struct {
    Integer Days;
    Int64 Ticks;
    const char16_t *Format;
    const char16_t *Text;
  } Cases[] = {
      {Days, Evening, u"", u"2024-01-15 22:05:09"},
      {Days, Evening, u"c", u"2024-01-15 22:05:09"},
      {Days, Evening, u"yyyy/mm/dd hh:nn:ss.zzzzzz", u"2024-01-15 22:05:09.500000"},
      {Days, Evening, u"yy y yyy", u"24 24 2024"},
      {Days, Evening, u"m mm mmm mmmm", u"1 01 Jan January"},
      {Days, Evening, u"d dd ddd dddd", u"15 15 Mon Monday"},
      {Days, Evening, u"ddddd|dddddd", u"2024-01-15|Monday, January 15, 2024"},
      {Days, Evening, u"hh:mm", u"22:05"},
      {Days, Evening, u"h:nn AM/PM", u"10:05 PM"},
      {Days, Evening, u"h:nn am/pm", u"10:05 pm"},
      {Days, Evening, u"hh a/p", u"10 p"},
      {Days, Evening, u"hh ampm", u"10 PM"},
      {Days, Clock(0, 5, 0), u"h AM/PM", u"12 AM"},
      {Days, Evening, u"AM/PM hh", u"PM 10"},
      {Days, Evening, u"aaa aaaa", u"Mon Monday"},
      {Days, Evening, u"t|tt", u"22:05|22:05:09"},
      {Days, Evening, u"'hh' \"mm\" hh", u"hh mm 22"},
      {Days, Evening, u"z zz zzz zzzz", u"500000 500000 500000 500000"},
      {Days, Clock(0, 0, 0, 5), u"z zzz zzzzzz", u"5 005 000005"},
      {Days, Evening, u"hhh sss nnn", u"22 09 05"},
      {Days, Evening, u"x q", u"x q"},
      {0, 0, u"dddd ddd", u"Saturday Sat"},
      {0, 0, u"hh:nn:ss.zzzzzz", u"00:00:00.000000"},
      {TS::DateToDays(-44, 3, 15), 0, u"yyyy-mm-dd", u"0044-03-15 BC"},
      {TS::DateToDays(-1, 1, 1), 0, u"yyyy-mm-dd", u"0001-01-01 BC"},
      {TS::DateToDays(-44, 3, 15), 0, u"hh:nn", u"00:00"},
      {0, TS::PosInfinityTicks, u"yyyy", u"infinity"},
      {0, TS::NegInfinityTicks, u"yyyy", u"-infinity"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Format));
    EXPECT_EQ(TS::ConvertToString(C.Days, C.Ticks, false, 0, C.Format), C.Text);
  }
}

// The literal forms have a direct path: it writes what the formatter writes for the same
// tokens (spelt in lower case, which takes the formatter's way).
TEST(PgTimeStampText, LiteralFormsWriteWhatTheFormatterWrites) {
  // The row with negative ticks shows that nothing is borrowed from the day: 2000-01-01 stays and
  // each clock field carries its own minus sign. The BC mark comes after the zone, and an infinity
  // gets no zone even when HasTimeZone is set.
  const struct {
    Integer Days;
    Int64 Ticks;
    bool HasTimeZone;
    Integer Offset;
    const char16_t *Stamp;
  } Cases[] = {
      {TS::DateToDays(2024, 1, 15), Clock(22, 5, 9, 500000), false, 0, u"2024-01-15 22:05:09.500000"},
      {TS::DateToDays(2024, 2, 29), Clock(0, 0, 0, 1), true, -12600, u"2024-02-29 00:00:00.000001-03:30"},
      {0, 0, true, 3661, u"2000-01-01 00:00:00.000000+01:01:01"},
      {TS::DateToDays(1, 1, 1), Clock(23, 59, 59, 999999), false, 0, u"0001-01-01 23:59:59.999999"},
      {TS::DateToDays(-44, 3, 15), Clock(12, 0, 0), false, 0, u"0044-03-15 12:00:00.000000 BC"},
      {TS::DateToDays(-4713, 11, 24), 0, true, 0, u"4713-11-24 00:00:00.000000+00 BC"},
      {TS::DateToDays(12345, 6, 7), Clock(8, 9, 10, 11), false, 0, u"12345-06-07 08:09:10.000011"},
      {0, -Clock(1, 12, 3, 4), false, 0, u"2000-01-01 -01:-12:-03.-000004"},
      {0, TS::PosInfinityTicks, false, 0, u"infinity"},
      {0, TS::NegInfinityTicks, true, 0, u"-infinity"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Stamp));
    const String Stamp = TS::ConvertToString(C.Days, C.Ticks, C.HasTimeZone, C.Offset, u"YYYY-MM-DD HH:NN:SS.ZZZZZZ");
    EXPECT_EQ(Stamp, C.Stamp);
    // Both paths must give identical text, so a change to the output of one has to be made in the
    // other as well. The date-only pair below is compared path against path, with no fixed text.
    EXPECT_EQ(Stamp, TS::ConvertToString(C.Days, C.Ticks, C.HasTimeZone, C.Offset, u"yyyy-mm-dd hh:nn:ss.zzzzzz"));
    EXPECT_EQ(TS::ConvertToString(C.Days, C.Ticks, C.HasTimeZone, C.Offset, u"YYYY-MM-DD"),
              TS::ConvertToString(C.Days, C.Ticks, C.HasTimeZone, C.Offset, u"yyyy-mm-dd"));
  }
  EXPECT_EQ(TPgDate::ConvertToString(TS::DateToDays(-1, 12, 31), u"YYYY-MM-DD"), u"0001-12-31 BC");
}

TEST(PgTimeStampText, FormatterAppendsTheZone) {
  // Hours are written in all rows. Minutes appear when they or the seconds are not zero, and
  // seconds only when not zero: -28800 is -08, while 45 needs the full +00:00:45.
  const struct {
    Integer Offset;
    const char16_t *Text;
  } Cases[] = {{-12600, u"00:00-03:30"}, {19800, u"00:00+05:30"},   {-28800, u"00:00-08"},
               {0, u"00:00+00"},         {3661, u"00:00+01:01:01"}, {45, u"00:00+00:00:45"}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Offset);
    EXPECT_EQ(TS::ConvertToString(0, 0, true, C.Offset, u"hh:nn"), C.Text);
  }
}

TEST_F(PgTimeStampZoned, TimeStampTextMovesZonedValuesIntoLocalTime) {
  Integer Days = 0;
  Int64 Ticks = 0;
  Integer Zone = 0;
  // 10:00 at +02 is 08:00 UTC and so 09:00 in the fixture's zone. The ticks become local time, but
  // Zone still reports the 7200 found in the text.
  TPgTimeStamp::FromString(u"2024-01-15 10:00:00+02", Days, Ticks, Zone, TDateStyle::dsISO, TDateOrder::doYMD);
  EXPECT_EQ(Days, Jan15);
  EXPECT_EQ(Ticks, Clock(9, 0, 0));
  EXPECT_EQ(Zone, 7200);
  TPgTimeStamp::FromString(u"2024-01-15 00:30:00 America/New_York", Days, Ticks, Zone, TDateStyle::dsUnknown,
                           TDateOrder::doYMD);
  EXPECT_EQ(Days, Jan15);
  EXPECT_EQ(Ticks, Clock(5, 30, 0));
  EXPECT_EQ(Zone, -14400);
  // The shift can cross midnight: 00:30 at +05 is 19:30 UTC on the day before, 20:30 local, so
  // Days drops by one.
  TPgTimeStamp::FromString(u"2024-01-15 00:30:00+05", Days, Ticks, Zone, TDateStyle::dsISO, TDateOrder::doYMD);
  EXPECT_EQ(Days, Jan15 - 1);
  EXPECT_EQ(Ticks, Clock(20, 30, 0));
  // Text without a zone counts as local already: the ticks stay, and Zone receives the local
  // offset of 3600 instead of NoTimeZone.
  TPgTimeStamp::FromString(u"2024-01-15 10:00:00", Days, Ticks, Zone, TDateStyle::dsISO, TDateOrder::doYMD);
  EXPECT_EQ(Ticks, Clock(10, 0, 0));
  EXPECT_EQ(Zone, 3600);
  // An infinity is a special tick value, so it has to come through without the zone shift.
  TPgTimeStamp::FromString(u"-infinity", Days, Ticks, Zone, TDateStyle::dsISO, TDateOrder::doYMD);
  EXPECT_EQ(Ticks, TS::NegInfinityTicks);

  TPgTimeStamp T;
  T.SetHasTimeZone(true);
  // The stored value is local 11:00. AsString writes it with the local offset, while
  // TimeZoneOffset keeps the 0 that came with the text.
  T.SetAsString(u"2024-01-15 10:00:00 UTC");
  EXPECT_EQ(T.AsString(), u"2024-01-15 11:00:00+01");
  EXPECT_EQ(T.TimeZoneOffset(), 0);
}

TEST_F(PgTimeStampZoned, TimeAndDateTextKeepTheirTicks) {
  Int64 Ticks = 0;
  Integer Zone = 0;
  // Unlike a timestamp, a time of day keeps the clock reading from the text, and the zone is only
  // reported beside it.
  TPgTime::FromString(u"10:30:00+02", Ticks, Zone, TDateStyle::dsISO, TDateOrder::doYMD);
  EXPECT_EQ(Ticks, Clock(10, 30, 0));
  EXPECT_EQ(Zone, 7200);
  // Without a zone in the text the result depends on the mode: the ISO style leaves NoTimeZone,
  // while the locale reading below fills in the local 3600.
  TPgTime::FromString(u"10:30:00", Ticks, Zone, TDateStyle::dsISO, TDateOrder::doYMD);
  EXPECT_EQ(Zone, TS::NoTimeZone);
  TPgTime::FromString(u"10:30 pm", Ticks, Zone, TDateStyle::dsUnknown, TDateOrder::doYMD);
  EXPECT_EQ(Ticks, Clock(22, 30, 0));
  EXPECT_EQ(Zone, 3600);

  TPgTime Time;
  Time.SetAsString(u"10:30:15");
  EXPECT_EQ(Time.AsString(), u"10:30:15");
  Time.SetHasTimeZone(true);
  EXPECT_EQ(Time.AsString(), u"10:30:15+01");

  TPgDate Date;
  Date.SetAsString(u"2024-01-15");
  EXPECT_EQ(Date.Days(), Jan15);
  EXPECT_EQ(Date.AsString(), u"2024-01-15");
  Integer Days = 0;
  // With a server style, a date accepts a trailing time and drops it. The locale reading refuses
  // such text as an invalid DATE string.
  TPgDate::FromString(u"2024-01-15 10:30:00", Days, TDateStyle::dsISO, TDateOrder::doYMD);
  EXPECT_EQ(Days, Jan15);
}

TEST(PgTimeStampObjects, SettersClearNullAndFailedParsesKeepTheValue) {
  TPgTimeStamp T;
  EXPECT_TRUE(T.IsNull());
  T.SetDays(5);
  EXPECT_FALSE(T.IsNull());

  TPgDate D;
  D.SetAsString(u"2024-01-15");
  // A date has no infinity, so this parse fails, and the day set before must survive it.
  EXPECT_EQ(ErrorOf([&] { D.SetAsString(u"infinity"); }), u"Invalid DATE string");
  EXPECT_FALSE(D.IsNull());
  EXPECT_EQ(D.Days(), Jan15);

  TPgTime Fresh;
  EXPECT_EQ(ErrorOf([&] { Fresh.SetAsString(u"nonsense"); }), u"Invalid TIME string");
  // After a parse that failed the object no longer counts as null, so IsNull being false does not
  // show that a value was read.
  EXPECT_FALSE(Fresh.IsNull());

  TPgTimeStamp Inf;
  Inf.SetIsNegInfinity(false);  // the argument is not consulted
  EXPECT_TRUE(Inf.IsNegInfinity());
  EXPECT_EQ(Inf.AsString(), u"-infinity");
  Inf.SetIsInfinity(false);
  EXPECT_TRUE(Inf.IsPosInfinity());
}

TEST(PgTimeStampObjects, DateTimeConversionsClamp) {
  EXPECT_EQ(TPgTimeStamp::ToDateTime(0, TS::PosInfinityTicks), TS::MaxDateTime);
  EXPECT_EQ(TPgTimeStamp::ToDateTime(0, TS::NegInfinityTicks), TS::MinDateTime);
  // Day 0 is 36526 in TDateTime. Before its own zero the fraction still counts forward from the
  // start of the day: -36527 becomes day -1, and 06:00 makes it -1.25, not -0.75. FromDateTime has
  // to undo exactly this.
  EXPECT_EQ(TPgTimeStamp::ToDateTime(0, Clock(6, 0, 0)), 36526.25);
  EXPECT_EQ(TPgTimeStamp::ToDateTime(-36527, Clock(6, 0, 0)), -1.25);
  EXPECT_EQ(TPgTimeStamp::ToDateTime(-1000000, 0), TS::MinDateTime);
  EXPECT_EQ(TPgTimeStamp::ToDateTime(3000000, 0), TS::MaxDateTime);
  Integer Days = 0;
  Int64 Ticks = 0;
  TPgTimeStamp::FromDateTime(-1.25, Days, Ticks);
  EXPECT_EQ(Days, -36527);
  EXPECT_EQ(Ticks, Clock(6, 0, 0));
  TPgTimeStamp::FromDateTime(36526.5, Days, Ticks);
  EXPECT_EQ(Days, 0);
  EXPECT_EQ(Ticks, Clock(12, 0, 0));

  EXPECT_EQ(TPgDate::ToDateTime(0), 36526);
  // The largest day number must clamp. Adding 36526 to it in 32 bits would overflow.
  EXPECT_EQ(TPgDate::ToDateTime(2147483647), TS::MaxDateTime);
  TPgDate::FromDateTime(36527.75, Days);
  EXPECT_EQ(Days, 1);
  // Clamping applies on the way to TDateTime. In this direction, a value too large for a day
  // number is an error.
  EXPECT_THROW(TPgDate::FromDateTime(1e300, Days), EConvertError);

  EXPECT_EQ(TPgTime::ToDateTime(Clock(6, 0, 0)), 0.25);
  // The day part is dropped and the fraction taken without its sign, so -3.75 is 18:00.
  TPgTime::FromDateTime(-3.75, Ticks);
  EXPECT_EQ(Ticks, Clock(18, 0, 0));

  TPgTimeStamp T;
  T.SetAsDateTime(36526.5);
  EXPECT_FALSE(T.IsNull());
  EXPECT_EQ(T.AsDateTime(), 36526.5);
}

TEST(PgTimeStampObjects, SQLTimeStampsCarryNanoseconds) {
  TPgTimeStamp T;
  T.EncodeDateTime(2024, 1, 15, 10, 30, 15, 123456789);
  const TSQLTimeStamp S = T.AsSQLTimeStamp();
  EXPECT_EQ(S, (TSQLTimeStamp{2024, 1, 15, 10, 30, 15, 123456000}));

  // The bounds of the SQL form. Infinities and finite dates outside years 1 to 9999 become one of
  // these as a whole, so the 01:00 of the year -44 and year 12000 values is lost too.
  const TSQLTimeStamp Min{1, 1, 1, 0, 0, 0, 0};
  const TSQLTimeStamp Max{9999, 12, 31, 23, 59, 59, 999999999};
  T.SetIsNegInfinity(true);
  EXPECT_EQ(T.AsSQLTimeStamp(), Min);
  T.SetIsPosInfinity(true);
  EXPECT_EQ(T.AsSQLTimeStamp(), Max);
  T.EncodeDateTime(-44, 3, 15, 1, 0, 0, 0);
  EXPECT_EQ(T.AsSQLTimeStamp(), Min);
  T.EncodeDateTime(12000, 3, 15, 1, 0, 0, 0);
  EXPECT_EQ(T.AsSQLTimeStamp(), Max);

  TPgTimeStamp Back;
  // Nanoseconds are cut to microseconds. Rounding 999999999 would push the time into the next
  // second.
  Back.SetAsSQLTimeStamp(TSQLTimeStamp{2024, 1, 15, 10, 30, 15, 999999999});
  EXPECT_FALSE(Back.IsNull());
  EXPECT_EQ(Back.Days(), Jan15);
  EXPECT_EQ(Back.Ticks(), Clock(10, 30, 15, 999999));
  EXPECT_THROW(Back.SetAsSQLTimeStamp(TSQLTimeStamp{2024, 13, 1, 0, 0, 0, 0}), EConvertError);

  TPgDate D;
  D.SetAsSQLTimeStamp(TSQLTimeStamp{2024, 1, 15, 10, 30, 15, 0});
  EXPECT_EQ(D.Days(), Jan15);
  EXPECT_EQ(D.AsSQLTimeStamp(), (TSQLTimeStamp{2024, 1, 15, 0, 0, 0, 0}));

  TPgTime Tm;
  // A time takes just the clock fields, and on the way back its year, month and day are zero.
  Tm.SetAsSQLTimeStamp(TSQLTimeStamp{2024, 1, 15, 10, 30, 15, 500000000});
  EXPECT_EQ(Tm.Ticks(), Clock(10, 30, 15, 500000));
  EXPECT_EQ(Tm.AsSQLTimeStamp(), (TSQLTimeStamp{0, 0, 0, 10, 30, 15, 500000000}));
}

TEST(PgTimeStampObjects, CompareWithInfinities) {
  auto Make = [](Integer Days, Int64 Ticks) {
    auto T = std::make_unique<TPgTimeStamp>();
    T->SetDays(Days);
    T->SetTicks(Ticks);
    return T;
  };
  // Infinity has to be tested before Days. In the first row, day 100 would otherwise rank above an
  // infinity stored with day 0.
  const struct {
    Integer D1;
    Int64 T1;
    Integer D2;
    Int64 T2;
    Integer Result;
  } Cases[] = {
      {100, 0, 0, TS::PosInfinityTicks, -1},
      {0, TS::PosInfinityTicks, 0, TS::PosInfinityTicks, 0},
      {0, TS::NegInfinityTicks, 0, TS::NegInfinityTicks, 0},
      {0, TS::NegInfinityTicks, -900000, 0, -1},
      {0, TS::PosInfinityTicks, 0, TS::NegInfinityTicks, 1},
      {5, 10, 5, 9, 1},
      {5, 10, 6, 0, -1},
      {5, 10, 5, 10, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Result);
    // Both temporary pointers live until the end of the full expression, so the reference passed
    // to Compare stays valid during the call.
    EXPECT_EQ(Make(C.D1, C.T1)->Compare(*Make(C.D2, C.T2)), C.Result);
  }
  TPgDate A;
  TPgDate B;
  A.SetDays(3);
  B.SetDays(3);
  // Ticks set on a date play no part in its ordering; equal days compare as equal.
  B.SetTicks(99);
  EXPECT_EQ(A.Compare(B), 0);
  TPgTime X;
  TPgTime Y;
  X.SetTicks(10);
  Y.SetTicks(20);
  Y.SetTimeZoneOffset(-3600);
  EXPECT_EQ(X.Compare(Y), -1);
}

TEST(PgTimeStampObjects, AssignCopiesTheValueAndTheOwnZone) {
  TPgTimeStamp Source;
  Source.SetDays(7);
  Source.SetTicks(8);
  Source.SetHasTimeZone(true);
  Source.SetTimeZoneOffset(7200);
  TPgTimeStamp Target;
  // Between objects of the same class, the zone flag and offset travel with the days and ticks.
  // The null state follows too, so Target stops being null.
  Target.Assign(Source);
  EXPECT_FALSE(Target.IsNull());
  EXPECT_EQ(Target.Days(), 7);
  EXPECT_EQ(Target.Ticks(), 8);
  EXPECT_TRUE(Target.HasTimeZone());
  EXPECT_EQ(Target.TimeZoneOffset(), 7200);

  TPgTime Time;
  Time.SetTimeZoneOffset(-5);
  Time.Assign(Source);  // another class: the common fields only
  EXPECT_EQ(Time.Ticks(), 8);
  EXPECT_EQ(Time.TimeZoneOffset(), -5);
}

}  // namespace
}  // namespace qn
