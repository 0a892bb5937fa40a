/*
 * Checks the date and time routines on a TDateTime, a double whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. Tables of calendar dates, time stamps,
 * patterns and texts are run through encoding, decoding, formatting and parsing, and most results
 * are compared exactly, without a tolerance. Values before day zero recur throughout, because
 * there the fraction still counts forward in time while the number itself is negative. Failures
 * are checked in both styles: the Try functions return false, the others raise EConvertError.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Each row goes from date to day number and back, then once more with a time of day added. The
// Gregorian leap rule is applied back to year 1, so 1582 shows no gap.
TEST(DateUtils, EncodeDecodeAcrossCalendarEdges) {
  // Value is the day number: 1899-12-31 is 1, so 1900-01-01 is 2, 1900-02-28 is 2 + 30 + 28 = 60
  // and 1900-03-01 is 61, with no February 29 between them.
  struct Case {
    Word Y, M, D;
    double Value;
    Word DOW;  // 1 = Sunday
  } Cases[] = {
      {1, 1, 1, -693593.0, 2},      {1, 12, 31, -693229.0, 2}, {4, 2, 29, -692439.0, 1},
      {100, 3, 1, -657375.0, 2},  // 100 is not a leap year
      {1582, 10, 15, -115858.0, 6}, {1899, 12, 29, -1.0, 6},   {1899, 12, 30, 0.0, 7},
      {1899, 12, 31, 1.0, 1},       {1900, 2, 28, 60.0, 4},    {1900, 3, 1, 61.0, 5},  // 1900 is not a leap year
      {2000, 2, 29, 36585.0, 3},    {2000, 3, 1, 36586.0, 4},  {2021, 3, 4, 44259.0, 5},
      {9999, 12, 31, 2958465.0, 6},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(::testing::Message() << C.Y << "-" << C.M << "-" << C.D);
    // Starts at a number no row expects, so an encoder that returns true without storing a result
    // is noticed.
    TDateTime V = -1e9;
    ASSERT_TRUE(TryEncodeDate(C.Y, C.M, C.D, V));
    EXPECT_EQ(V, C.Value);
    Word Y, M, D;
    DecodeDate(V, Y, M, D);
    EXPECT_EQ(Y, C.Y);
    EXPECT_EQ(M, C.M);
    EXPECT_EQ(D, C.D);
    // Day zero is a Saturday (7). Days before it need a remainder that stays positive, which the
    // negative rows check.
    EXPECT_EQ(DayOfWeek(V), C.DOW);
    // A time of day keeps the date, before 1899-12-30 too (fraction counted away from zero).
    TDateTime WithTime = EncodeDateTime(C.Y, C.M, C.D, 18, 30, 15, 250);
    Word H, N, S, Ms;
    DecodeDateTime(WithTime, Y, M, D, H, N, S, Ms);
    EXPECT_EQ(D, C.D);
    EXPECT_EQ(H, 18);
    EXPECT_EQ(N, 30);
    EXPECT_EQ(S, 15);
    EXPECT_EQ(Ms, 250);
    // On 1899-12-29 the value with its time is about -1.77. Cutting toward zero gives -1, the
    // right day; rounding down would give -2.
    EXPECT_EQ(DateOf(WithTime), C.Value);
  }
}

// The rows step just outside each limit: years 0 and 10000, months 0 and 13, day 0, and days past
// the end of a month, with 1900 as a century year that has no February 29.
TEST(DateUtils, RejectsInvalidDatesAndTimes) {
  struct Case {
    Word Y, M, D;
  } Bad[] = {{0, 1, 1},     {10000, 1, 1}, {2021, 0, 1},  {2021, 13, 1},
             {2021, 2, 29}, {1900, 2, 29}, {2021, 4, 31}, {2021, 1, 0}};
  for (const auto &C : Bad) {
    SCOPED_TRACE(::testing::Message() << C.Y << "-" << C.M << "-" << C.D);
    TDateTime V = 0;
    EXPECT_FALSE(TryEncodeDate(C.Y, C.M, C.D, V));
  }
  TDateTime T = 0;
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, T));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, T));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, T));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, T));
  ASSERT_TRUE(TryEncodeTime(23, 59, 59, 999, T));
  // The last millisecond of a day must stay below 1.0, or adding it to a date would move to the
  // next day.
  EXPECT_LT(T, 1.0);
  try {
    // FAIL is reached only when nothing is raised. An exception of another type passes the handler
    // and fails the test as well.
    EncodeDate(2021, 2, 29);
    FAIL();
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"Invalid argument to date encode");
  }
  EXPECT_THROW(EncodeTime(25, 0, 0, 0), EConvertError);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(DaysInAMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(EncodeDate(2021, 4, 10)), 30);
}

// A time stamp splits the value into a day number, where 1899-12-30 is 693594, and milliseconds
// since midnight. For -1.25 the day is 693594 - 1 = 693593 and the time 0.25 * 86400000 =
// 21600000.
TEST(DateUtils, TimeStamps) {
  struct Case {
    double Value;
    Integer Date;
    Integer Time;
  } Cases[] = {
      {0.0, 693594, 0},
      {1.0, 693595, 0},
      {-1.25, 693593, 21600000},  // 1899-12-29 06:00
      {-0.5, 693594, 43200000},   // the negative zero day: 1899-12-30 12:00
      {-693593.0, 1, 0},          // 0001-01-01
      {2958465.5, 3652059, 43200000},
      {0.5 / MSecsPerDay, 693594, 0},  // half a millisecond rounds to even
      {1.5 / MSecsPerDay, 693594, 2},
      {0.99999999999, 693595, 0},  // rounds up into the next day
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value);
    TTimeStamp TS = DateTimeToTimeStamp(C.Value);
    EXPECT_EQ(TS.Date, C.Date);
    EXPECT_EQ(TS.Time, C.Time);
    // Only values made of whole milliseconds can come back unchanged, so the rounded rows are left
    // out. So is -0.5: the stamp has no sign for day zero, and noon there reads back as 0.5.
    if (C.Value == std::round(C.Value * MSecsPerDay) / MSecsPerDay && C.Value != -0.5) {
      EXPECT_DOUBLE_EQ(TimeStampToDateTime(TS), C.Value);
    }
  }
  try {
    // The initialiser takes the time first and the date second, the reverse of the table above.
    // The message puts the date first, hence '0.5' for date 0 and time 5. Date 0 is refused, since
    // 0001-01-01 is day 1.
    TimeStampToDateTime(TTimeStamp{5, 0});
    FAIL();
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"'0.5' is not a valid timestamp");
  }
  EXPECT_THROW(TimeStampToDateTime(TTimeStamp{-1, 10}), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
  EXPECT_EQ(TimeStampToDateTime(TTimeStamp{0, 693595}), 1.0);

  // The large number is 693594 * 86400000, the milliseconds up to 1899-12-30; 3723004 adds
  // 01:02:03.004.
  TTimeStamp TS = MSecsToTimeStamp(59926521600000.0 + 3723004);
  EXPECT_EQ(TS.Date, 693594);
  EXPECT_EQ(TS.Time, 3723004);
  EXPECT_EQ(TimeStampToMSecs(TS), 59926521600000.0 + 3723004);
}

// The day is cut to the length of the target month: 13 months back from 2021-03-31 is February
// 2020, which ends on the 29th. A result outside years 1 to 9999 raises instead of being clamped.
TEST(DateUtils, IncMonthClampsTheDay) {
  EXPECT_EQ(IncMonth(EncodeDate(2021, 1, 31)), EncodeDate(2021, 2, 28));
  EXPECT_EQ(IncMonth(EncodeDate(2020, 1, 31)), EncodeDate(2020, 2, 29));
  EXPECT_EQ(IncMonth(EncodeDate(2021, 3, 31), -13), EncodeDate(2020, 2, 29));
  EXPECT_EQ(IncMonth(EncodeDate(1899, 12, 15), 1), EncodeDate(1900, 1, 15));
  // The time of day survives on the negative side: -15.25 becomes -45.25, both at 06:00.
  EXPECT_EQ(IncMonth(EncodeDateTime(1899, 12, 15, 6, 0, 0, 0), -1), EncodeDateTime(1899, 11, 15, 6, 0, 0, 0));
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
  EXPECT_THROW(IncMonth(EncodeDate(1, 1, 1), -1), EConvertError);
}

// An empty pattern acts like "c", and neither shows milliseconds. Letters are read without regard
// to case, quoted text is copied, and a single "d", "m", "h" or "z" is written without padding.
TEST(DateUtils, FormatDateTime) {
  TDateTime V = EncodeDateTime(2021, 3, 4, 15, 7, 9, 5);
  struct Case {
    const char16_t *Pattern;
    const char16_t *Out;
  } Cases[] = {
      {u"c", u"2021-03-04 15:07:09"},
      {u"", u"2021-03-04 15:07:09"},
      {u"yyyy-mm-dd hh:nn:ss.zzz", u"2021-03-04 15:07:09.005"},
      {u"d/m/yy", u"4-3-21"},
      {u"ddd dddd mmm mmmm", u"Thu Thursday Mar March"},
      {u"aaa aaaa", u"Thu Thursday"},
      {u"h:mm", u"15:07"},  // m right after an hour field: minutes
      {u"hh:mm AM/PM", u"03:07 PM"},
      {u"h a/p", u"3 p"},
      {u"h AMPM", u"3 PM"},
      {u"h am/pm", u"3 pm"},
      {u"z zz zzz", u"5 05 005"},
      {u"ddddd", u"2021-03-04"},
      {u"dddddd", u"Thursday, March 4, 2021"},
      {u"t|tt", u"15:07|15:07:09"},
      {u"'yyyy' \"mm\" x", u"yyyy mm x"},
      {u"YYYY-MM-DD HH:NN:SS", u"2021-03-04 15:07:09"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Pattern));
    EXPECT_EQ(FormatDateTime(C.Pattern, V), C.Out);
  }
  // At exactly midnight the time is left out. One millisecond later, as in the year 1 check below,
  // it is written even though it reads 00:00:00.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2021, 3, 4)), u"2021-03-04");
  // On the 12-hour clock both hour 0 and hour 12 are written as 12; only the AM or PM tells them
  // apart.
  EXPECT_EQ(FormatDateTime(u"hh:nn AM/PM", EncodeTime(0, 5, 0, 0)), u"12:05 AM");
  EXPECT_EQ(FormatDateTime(u"hh:nn AM/PM", EncodeTime(12, 5, 0, 0)), u"12:05 PM");
  EXPECT_EQ(DateTimeToStr(-1.25), u"1899-12-29 06:00:00");
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(1, 1, 1, 0, 0, 0, 1)), u"0001-01-01 00:00:00");
  EXPECT_EQ(TimeToStr(0.75), u"18:00:00");
  EXPECT_EQ(DateToStr(EncodeDate(9999, 12, 31)), u"9999-12-31");

  // Patterns and separators come from the record in use; an inserted pattern does
  // not insert again.
  TFormatSettings FS;
  FS.DateSeparator = u'.';
  FS.TimeSeparator = u'_';
  FS.ShortDateFormat = u"dd/mm/yyyy c";
  FS.LongTimeFormat = u"hh:nn";
  // Of the two spaces, one belongs to the short date pattern and one separates date and time. The
  // "c" inside that pattern writes nothing, which keeps the expansion from recursing.
  EXPECT_EQ(FormatDateTime(u"c", V, FS), u"04.03.2021  15_07");
}

// Outer spaces and missing leading zeros are accepted, but leftover characters or a foreign
// separator are not. Second fractions are decimal and cut, not rounded: .5 is 500 ms and .1239 is
// 123 ms. With AM or PM the hour must fit the 12-hour clock, so 12:00 am is hour 0 and 13:00 PM
// fails.
TEST(DateUtils, ParsesDateTimeText) {
  struct Case {
    const char16_t *Text;
    bool Ok;
    Word Y = 0, M = 0, D = 0, H = 0, N = 0, S = 0, Ms = 0;
  } Cases[] = {
      {u"2021-03-04", true, 2021, 3, 4, 0, 0, 0, 0},
      {u"  2021-3-4  ", true, 2021, 3, 4, 0, 0, 0, 0},
      {u"2021-03-04 10:20:30", true, 2021, 3, 4, 10, 20, 30, 0},
      {u"2021-03-04 10:20:30.5", true, 2021, 3, 4, 10, 20, 30, 500},
      {u"2021-03-04 10:20:30.1239", true, 2021, 3, 4, 10, 20, 30, 123},
      {u"2021-03-04 10:20", true, 2021, 3, 4, 10, 20, 0, 0},
      {u"2021-03-04 10:20 PM", true, 2021, 3, 4, 22, 20, 0, 0},
      {u"2021-03-04 am 12:00", true, 2021, 3, 4, 0, 0, 0, 0},
      {u"1899-12-29 06:00", true, 1899, 12, 29, 6, 0, 0, 0},
      {u"0001-01-01", true, 1, 1, 1, 0, 0, 0, 0},
      {u"9999-12-31 23:59:59.999", true, 9999, 12, 31, 23, 59, 59, 999},
      {u"2000-02-29", true, 2000, 2, 29, 0, 0, 0, 0},
      {u"1900-02-29", false},
      {u"2021-13-01", false},
      {u"2021-03-04 24:00", false},
      {u"2021-03-04 13:00 PM", false},
      {u"2021-03-04 10:60", false},
      {u"2021-03-04x", false},
      {u"2021/03/04", false},
      {u"", false},
      {u"abc", false},
      {u"12345-01-01", false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    TDateTime V = 0;
    ASSERT_EQ(TryStrToDateTime(C.Text, V), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(V, EncodeDateTime(C.Y, C.M, C.D, C.H, C.N, C.S, C.Ms));
    }
  }
  TDateTime V = 0;
  ASSERT_TRUE(TryStrToTime(u"7:05:09", V));
  EXPECT_EQ(V, EncodeTime(7, 5, 9, 0));
  // Without a date the result is the bare fraction, which falls on day zero.
  ASSERT_TRUE(TryStrToDateTime(u"7:05", V));  // a time alone
  EXPECT_EQ(V, EncodeTime(7, 5, 0, 0));
  // The single-purpose readers refuse text that holds the other part instead of ignoring it.
  EXPECT_FALSE(TryStrToDate(u"2021-03-04 10:00", V));
  EXPECT_FALSE(TryStrToTime(u"2021-03-04", V));

  // Day-month-year order with two-digit years in the century window.
  TFormatSettings FS;
  FS.ShortDateFormat = u"dd.mm.yyyy";
  FS.DateSeparator = u'.';
  // A date without a year takes the current one, so the expected values are built from the clock
  // and not from a fixed year.
  Word Now = CurrentYear();
  ASSERT_TRUE(TryStrToDate(u"04.03.2021", V, FS));
  EXPECT_EQ(V, EncodeDate(2021, 3, 4));
  ASSERT_TRUE(TryStrToDate(u"04.03", V, FS));
  EXPECT_EQ(V, EncodeDate(Now, 3, 4));
  // Window 0 puts a two-digit year in the current century: if Now is 2024, 05 becomes 2024 / 100 *
  // 100 + 5 = 2005.
  FS.TwoDigitYearCenturyWindow = 0;
  ASSERT_TRUE(TryStrToDate(u"1.2.05", V, FS));
  EXPECT_EQ(V, EncodeDate(static_cast<Word>(Now / 100 * 100 + 5), 2, 1));
  // A window of 50 may reach into the previous century: if Now is 2024, 99 becomes 1999, inside
  // the range checked below, while 2099 would lie outside it.
  FS.TwoDigitYearCenturyWindow = 50;
  Word Y, M, D;
  ASSERT_TRUE(TryStrToDate(u"1.2.99", V, FS));
  DecodeDate(V, Y, M, D);
  EXPECT_GT(Y, Now - 50);
  EXPECT_LE(Y, Now + 50);
  EXPECT_EQ(Y % 100, 99);

  try {
    StrToDate(u"31-02-2021x");
    FAIL();
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"'31-02-2021x' is not a valid date");
  }
  EXPECT_THROW(StrToTime(u"25:00"), EConvertError);
  EXPECT_THROW(StrToDateTime(u"x"), EConvertError);
  // Text written by DateTimeToStr reads back.
  TDateTime T = EncodeDateTime(1950, 6, 7, 8, 9, 10, 0);
  // This holds for whole seconds only, because the text carries no milliseconds.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(T)), T);
}

}  // namespace
}  // namespace qn
