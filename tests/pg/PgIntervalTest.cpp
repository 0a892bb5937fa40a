// TPgInterval: the postgres text style both ways, the decoding of the parts, the null
// rule of the setters and the ordering.
#include <gtest/gtest.h>

#include <memory>

#include "pg/PgInterval.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Runs TPgInterval through tables of cases and a few direct object calls. An interval is three
// separate parts, whole months, whole days and seconds as a double, and the tests check how text,
// decoded fields and comparison map onto them. ErrorOf runs a callable and returns the message of
// an EConvertError, or a marker text when nothing is thrown, so a missing error shows up as a
// string mismatch. Any other exception passes through and fails the test.
template <class TFunc>
String ErrorOf(TFunc &&Func) {
  try {
    Func();
  } catch (const EConvertError &E) {
    return E.Message();
  }
  return u"<no EConvertError>";
}

// Zero parts are left out, and a unit keeps its trailing space when no clock follows. Once a
// negative part has been written, a later positive one carries an explicit plus: -14 months and 3
// days give "-1 years -2 mons +3 days ". The clock is one signed group, and 14706.5 is 4 * 3600 +
// 5 * 60 + 6.5.
TEST(PgInterval, WritesThePostgresStyle) {
  const struct {
    Integer Months;
    Integer Days;
    double Seconds;
    const char16_t *Text;
  } Cases[] = {
      {14, 3, 14706.5, u"1 years 2 mons 3 days 04:05:06.5"},
      {0, -1, -14706, u"-1 days -04:05:06"},
      {0, 0, 3600, u"01:00:00"},
      {0, 0, 0, u""},
      {1, 0, 0, u"1 mons "},
      {-14, 3, 0, u"-1 years -2 mons +3 days "},
      {-1, 0, 60, u"-1 mons +00:01:00"},
      {0, -2, 1, u"-2 days +00:00:01"},
      {0, 0, 360000, u"100:00:00"},
      {0, 0, 0.000001, u"00:00:00.000001"},
      {0, 0, 1.25, u"00:00:01.25"},
      {0, 0, 59.9999996, u"00:01:00"},  // rounds up to a whole second
      {0, 0, -0.5, u"-00:00:00.5"},
      {24, 0, 0, u"2 years "},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_EQ(TPgInterval::ConvertToString(C.Months, C.Days, C.Seconds), C.Text);
  }
}

// A sign before a clock group covers the whole group, so "-04:05:06" is -(14400 + 300 + 6) =
// -14706. Two groups are hours and minutes, hence "10:30" is 37800, and a bare number counts as
// seconds.
TEST(PgInterval, ReadsUnitsAndClockGroups) {
  const struct {
    const char16_t *Text;
    Integer Months;
    Integer Days;
    double Seconds;
  } Cases[] = {
      {u"", 0, 0, 0},
      {u"-04:05:06", 0, 0, -14706},
      {u"-1 days -04:05:06", 0, -1, -14706},
      {u"1 years 2 mons 3 days 04:05:06.5", 14, 3, 14706.5},
      {u"-1 years -2 mons +3 days ", -14, 3, 0},
      {u"10:30", 0, 0, 37800},
      {u"90", 0, 0, 90},
      {u"-90", 0, 0, -90},
      {u"1 week 2 hours 3 mins 4 secs 5 milliseconds 6 microseconds", 0, 7, 7384.005006},
      {u"1 mon 1 min", 1, 0, 60},
      {u"@ 1 year 2 mons", 14, 0, 0},
      {u"1 century", 12, 0, 0},
      {u"P1Y2M", 14, 0, 0},
      {u"PT5M", 5, 0, 0},
      {u"5 msecs", 5, 0, 0},
      {u"2 DAYS 3 HOURS", 0, 2, 10800},
      {u"00:00:01.25", 0, 0, 1.25},
      {u"1.5", 0, 0, 1.5},
      {u"-00:00:00.5", 0, 0, -0.5},
      {u"12:34:56.123456789", 0, 0, 45296.123456789},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    // The start values differ from every expected result, so a part that FromString fails to write
    // is noticed, even where 0 is expected.
    Integer Months = -99;
    Integer Days = -99;
    double Seconds = -99;
    TPgInterval::FromString(C.Text, Months, Days, Seconds);
    EXPECT_EQ(Months, C.Months);
    EXPECT_EQ(Days, C.Days);
    EXPECT_NEAR(Seconds, C.Seconds, 1e-9);
  }
}

// Range errors come from two places. 99999999999 already fails as an integer, while 2000000000
// years parses and then overflows as 24000000000 months. Two day counts of 2000000000 overflow
// only when they are added.
TEST(PgInterval, RefusesBrokenClockGroupsAndSigns) {
  const struct {
    const char16_t *Text;
    const char16_t *Message;
  } Cases[] = {
      {u"04:-05:06", u"Invalid interval string"},
      {u"04:05:-06", u"Invalid interval string"},
      {u"1-2", u"Invalid interval string"},
      {u"1:2:3:4", u"Invalid interval string"},
      {u"1.-5", u"Invalid interval string"},
      {u"-1.5", u"Invalid interval string"},
      {u"00:00:01.-5", u"Invalid interval string"},
      {u"- days", u"'-' is not a valid integer value"},
      {u"99999999999 days", u"'99999999999' is not a valid integer value"},
      {u"2000000000 years", u"Invalid interval string"},
      {u"2000000000 days 2000000000 days", u"Invalid interval string"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    Integer Months = 0;
    Integer Days = 0;
    double Seconds = 0;
    EXPECT_EQ(ErrorOf([&] { TPgInterval::FromString(C.Text, Months, Days, Seconds); }), C.Message);
  }
}

TEST(PgInterval, ObjectTextAndNullRules) {
  TPgInterval I;
  EXPECT_TRUE(I.IsNull());
  I.SetMonthsFull(0);  // unchanged: stays null
  I.SetSecondsFull(0);
  EXPECT_TRUE(I.IsNull());
  // Storing a value that differs from the current one clears the null flag.
  I.SetDays(3);
  EXPECT_FALSE(I.IsNull());

  TPgInterval T;
  T.SetAsString(u"1 years 2 mons 3 days 04:05:06.5");
  EXPECT_EQ(T.MonthsFull(), 14);
  EXPECT_EQ(T.Days(), 3);
  EXPECT_EQ(T.SecondsFull(), 14706.5);
  EXPECT_EQ(T.AsString(), u"1 years 2 mons 3 days 04:05:06.5");
  EXPECT_THROW(T.SetAsString(u"1:2:3:4"), EConvertError);
  EXPECT_EQ(T.MonthsFull(), 14);  // a failed parse keeps the parts

  // Parsing empty text yields a zero interval that is not null, unlike a setter that is given the
  // 0 already stored.
  TPgInterval Fresh;
  Fresh.SetAsString(u"");
  EXPECT_FALSE(Fresh.IsNull());
  EXPECT_EQ(Fresh.AsString(), u"");

  TPgInterval Copy;
  Copy.Assign(T);
  EXPECT_EQ(Copy.Compare(T), 0);
  EXPECT_FALSE(Copy.IsNull());
}

// The parts are never converted into each other: one month beats 40 days, and one day beats 90000
// seconds, although that is 25 hours.
TEST(PgInterval, CompareByMonthsThenDaysThenSeconds) {
  auto Make = [](Integer M, Integer D, double S) {
    auto I = std::make_unique<TPgInterval>();
    I->SetMonthsFull(M);
    I->SetDays(D);
    I->SetSecondsFull(S);
    return I;
  };
  EXPECT_EQ(Make(1, 0, 0)->Compare(*Make(0, 40, 0)), 1);
  EXPECT_EQ(Make(0, 1, 0)->Compare(*Make(0, 0, 90000)), 1);
  EXPECT_EQ(Make(0, 0, 1.5)->Compare(*Make(0, 0, 2)), -1);
  EXPECT_EQ(Make(-1, 5, 5)->Compare(*Make(-1, 5, 5)), 0);
}

// Decoding gives each field the sign of its part: -14 months become -1 and -2, and the .25 of the
// seconds becomes -250000 microseconds.
TEST(PgInterval, DecodeAndEncodeParts) {
  TPgInterval I;
  I.SetMonthsFull(-14);
  I.SetDays(-3);
  I.SetSecondsFull(-14706.25);
  Integer Y, Mo, D, H, Mi, S, Us;
  I.DecodeInterval(Y, Mo, D, H, Mi, S, Us);
  EXPECT_EQ(Y, -1);
  EXPECT_EQ(Mo, -2);
  EXPECT_EQ(D, -3);
  EXPECT_EQ(H, -4);
  EXPECT_EQ(Mi, -5);
  EXPECT_EQ(S, -6);
  EXPECT_EQ(Us, -250000);

  // Rounding to microseconds comes before the split, so 59.9999999 turns into 60 seconds and
  // carries into the minute.
  I.SetSecondsFull(59.9999999);
  I.DecodeInterval(Y, Mo, D, H, Mi, S, Us);
  EXPECT_EQ(Mi, 1);
  EXPECT_EQ(S, 0);
  EXPECT_EQ(Us, 0);

  TPgInterval E;
  E.EncodeInterval(1, 2, 3, 4, 5, 6, 500000);
  EXPECT_TRUE(E.IsNull());  // encoding leaves the null flag alone
  EXPECT_EQ(E.MonthsFull(), 14);
  EXPECT_EQ(E.Days(), 3);
  EXPECT_EQ(E.SecondsFull(), 14706.5);
  // 200000000 years are 2400000000 months, more than an Integer holds.
  EXPECT_THROW(E.EncodeInterval(200000000, 0, 0, 0, 0, 0, 0), EConvertError);
  E.SetSecondsFull(1e300);
  EXPECT_THROW(E.DecodeInterval(Y, Mo, D, H, Mi, S, Us), EConvertError);
}

}  // namespace
}  // namespace qn
