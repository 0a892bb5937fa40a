#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/RkFunctions.h"
#include "platform/TimeZone.h"
#include "runtime/DateUtils.h"

namespace qn {
namespace {

TSystemTime Rule(Word Month, Word Dow, Word Occurrence, Word Hour) {
  TSystemTime R;
  R.wMonth = Month;
  R.wDayOfWeek = Dow;
  R.wDay = Occurrence;
  R.wHour = Hour;
  return R;
}

TTimeZoneInformation Zone(Integer Bias, Integer DaylightBias, TSystemTime Daylight, TSystemTime Standard) {
  TTimeZoneInformation I;
  I.Bias = Bias;
  I.DaylightBias = DaylightBias;
  I.DaylightDate = Daylight;
  I.StandardDate = Standard;
  return I;
}

const TTimeZoneInformation kCentralEurope = Zone(-60, -60, Rule(3, 0, 5, 2), Rule(10, 0, 5, 3));
const TTimeZoneInformation kSydney = Zone(-600, -60, Rule(10, 0, 1, 2), Rule(4, 0, 1, 3));
const TTimeZoneInformation kIndia = Zone(-330, 0, TSystemTime{}, TSystemTime{});

// Pins the process zone for one test and restores the host's afterwards.
class PinnedZone : public ::testing::Test {
 protected:
  void Pin(const TTimeZoneInformation &Info, TTimeZoneId Id = TTimeZoneId::Standard) {
    SetTimeZoneProvider(std::make_shared<TFixedTimeZoneProvider>(Info, Id));
  }
  void TearDown() override { SetTimeZoneProvider(nullptr); }
};

TDateTime At(Word Y, Word M, Word D, Word H, Word Mi = 0, Word S = 0) { return EncodeDateTime(Y, M, D, H, Mi, S, 0); }

TEST(TransitionDate, FindsTheNthOrLastWeekday) {
  struct Case {
    Integer Month, Dow, Occurrence, Hour;
    TDateTime Expected;
  } Cases[] = {
      {3, 0, 5, 2, At(2024, 3, 31, 2)},                                      // last Sunday of March
      {10, 0, 5, 3, At(2024, 10, 27, 3)}, {3, 0, 2, 2, At(2024, 3, 10, 2)},  // second Sunday
      {11, 0, 1, 2, At(2024, 11, 3, 2)},                                     // first Sunday
      {2, 4, 5, 0, At(2024, 2, 29, 0)},                                      // last Thursday of a leap February
      {9, 1, 1, 0, At(2024, 9, 2, 0)},                                       // first Monday when the 1st is a Sunday
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Month * 100 + C.Occurrence);
    EXPECT_NEAR(GetTransitionDate(2024, C.Month, C.Dow, C.Occurrence, C.Hour, 0, 0, 0), C.Expected, 1e-9);
  }
  EXPECT_TRUE(std::isnan(GetTransitionDate(2024, 0, 0, 1, 0, 0, 0, 0)));
}

TEST_F(PinnedZone, UtcOffsetsAcrossTheChangesOfTheYear) {
  Pin(kCentralEurope);
  const TDateTime Second = 1.0 / SecsPerDay;
  struct Case {
    const char *Name;
    TDateTime Utc;
    Integer Offset;
  } Cases[] = {
      {"winter", At(2024, 1, 15, 12), 3600},
      {"summer", At(2024, 7, 1, 12), 7200},
      {"just before the spring change", At(2024, 3, 31, 1) - Second, 3600},
      {"just after the spring change", At(2024, 3, 31, 1) + Second, 7200},
      {"just before the autumn change", At(2024, 10, 27, 1) - Second, 7200},
      {"just after the autumn change", At(2024, 10, 27, 1) + Second, 3600},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(GetUtcOffsetOfUtcTime(C.Utc, true), C.Offset);
  }
  EXPECT_EQ(GetUtcOffsetOfUtcTime(At(2024, 7, 1, 12), false), 3600);
  EXPECT_NEAR(UtcToLocalDateTime(At(2024, 7, 1, 10), true), At(2024, 7, 1, 12), 1e-9);
}

TEST_F(PinnedZone, LocalTimesInTheSkippedAndRepeatedHour) {
  Pin(kCentralEurope);
  const TDateTime Second = 1.0 / SecsPerDay;
  struct Case {
    const char *Name;
    TDateTime Local;
    Integer Offset;
  } Cases[] = {
      {"before the skipped hour", At(2024, 3, 31, 2) - Second, 3600},
      {"inside the skipped hour: standard", At(2024, 3, 31, 2, 30), 3600},
      {"after the skipped hour", At(2024, 3, 31, 3) + Second, 7200},
      {"inside the repeated hour: daylight", At(2024, 10, 27, 2, 30), 7200},
      {"after the repeated hour", At(2024, 10, 27, 3) + Second, 3600},
      {"december", At(2024, 12, 24, 18), 3600},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(GetUtcOffsetOfLocalTime(C.Local, true), C.Offset);
  }
}

TEST_F(PinnedZone, SouthernPeriodWrapsTheYearEnd) {
  Pin(kSydney);
  EXPECT_EQ(GetUtcOffsetOfUtcTime(At(2024, 1, 15, 0), true), 39600);
  EXPECT_EQ(GetUtcOffsetOfUtcTime(At(2024, 7, 15, 0), true), 36000);
  EXPECT_EQ(GetUtcOffsetOfUtcTime(At(2024, 12, 25, 0), true), 39600);
  EXPECT_EQ(GetUtcOffsetOfLocalTime(At(2024, 4, 7, 2, 30), true), 39600);   // repeated hour
  EXPECT_EQ(GetUtcOffsetOfLocalTime(At(2024, 10, 6, 2, 30), true), 36000);  // skipped hour
  TDateTime DaylightStart, StandardStart;
  GetDaylightPeriod(2024, DaylightStart, StandardStart, true);
  EXPECT_NEAR(DaylightStart, At(2024, 10, 6, 2), 1e-9);
  EXPECT_NEAR(StandardStart, At(2024, 4, 7, 3), 1e-9);
  GetDaylightPeriod(2024, DaylightStart, StandardStart, false);
  EXPECT_TRUE(std::isnan(DaylightStart));
  EXPECT_TRUE(std::isnan(StandardStart));
}

TEST_F(PinnedZone, ZoneWithoutDaylightRulesAndTheCurrentOffset) {
  Pin(kIndia, TTimeZoneId::Unknown);
  EXPECT_EQ(GetUtcOffsetOfUtcTime(At(2024, 7, 1, 0), true), 19800);
  EXPECT_EQ(GetUtcOffsetOfLocalTime(At(2024, 1, 1, 0), true), 19800);
  EXPECT_EQ(GetCurrentUtcOffset(), 330);
  Pin(kCentralEurope, TTimeZoneId::Daylight);
  EXPECT_EQ(GetCurrentUtcOffset(), 120);
  Pin(kCentralEurope, TTimeZoneId::Standard);
  EXPECT_EQ(GetCurrentUtcOffset(), 60);
}

TEST(AddDateTime, CountsTheTimeOfNegativeDatesAsAMagnitude) {
  struct Case {
    TDateTime A, B, Sum;
  } Cases[] = {
      {-1.25, 0.5, -1.75},  // 06:00 plus 12 hours is 18:00 of the same day
      {-1.25, -0.5, -2.75}, {-1.25, 1.0, 0.25}, {1.1, -0.25, 0.85}, {1.75, 0.5, 2.25}, {45000.5, 0.0, 45000.5},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.A);
    EXPECT_NEAR(AddDateTime(C.A, C.B), C.Sum, 1e-12);
  }
  EXPECT_EQ(AddDateTimeClamped(MinClampedDateTime, -1.0), MinClampedDateTime);
}

TEST(HttpDate, WritesTheFixedForm) {
  EXPECT_EQ(DateTimeToHttpDate(At(1994, 11, 6, 8, 49, 37)), u"Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(DateTimeToHttpDate(EncodeDate(5, 1, 1)), u"Sat, 01 Jan 5 00:00:00 GMT");
}

TEST(HttpDate, ReadsTheThreeFormsAndVariants) {
  struct Case {
    const char16_t *Text;
    TDateTime Value;
  } Cases[] = {
      {u"Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {u"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37)},
      {u"Sun,06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {u"06 Nov 1994 8:49:37 PM", At(1994, 11, 6, 20, 49, 37)},
      {u"01 Jan 2000 12:30:00 AM", At(2000, 1, 1, 0, 30, 0)},
      {u"06 OKT 2001", EncodeDate(2001, 10, 6)},
      {u"06 okt 2001", EncodeDate(2001, 10, 6)},
      {u"3 f\u00E9v 2010 10.15.20", At(2010, 2, 3, 10, 15, 20)},
      {u"01 Jan 49", EncodeDate(2049, 1, 1)},
      {u"01 Jan 50", EncodeDate(1950, 1, 1)},
      {u"01 Jan 100", EncodeDate(2000, 1, 1)},
      {u"31 Feb 2001", 0},
      {u"", 0},
      {u"Sun, 06 Nov", 0},
      {u"06 Foo 1994", 0},
      {u"06 Nov 1994 25:00:00", 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_NEAR(HttpDateToDateTime(C.Text), C.Value, 1e-9);
  }
  String Rest = u"  Sun, 06 Nov 1994 08:49:37 GMT  ";
  TDateTime V;
  ASSERT_TRUE(TryParseHttpDate(Rest, V));
  EXPECT_EQ(Rest, u"GMT");
  EXPECT_EQ(DayOfWeekByName(u"wed"), 4);
  EXPECT_EQ(DayOfWeekByName(u"Wednesday"), 0);
  EXPECT_EQ(MonthByName(u"Ao\u00FBt"), 8);
  EXPECT_EQ(MonthByName(u""), 0);
}

}  // namespace
}  // namespace qn
