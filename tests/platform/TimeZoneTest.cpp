/*
 * Checks how a host zone given as a TZ string turns into a bias and two yearly switch dates, and
 * how the process-wide provider is swapped. Each case sets TZ through a scope object, builds a
 * fresh provider and compares the fields it fills. TZ and the provider are global state, so both
 * tests put the former or default one back before they end.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "platform/TimeZone.h"

namespace qn {
namespace {

// TzScope: runs a test under a TZ value and restores the previous one.
class TzScope {
 public:
  explicit TzScope(const char *Tz) {
    const char *Old = std::getenv("TZ");
    FHad = Old != nullptr;
    if (FHad) {
      FOld = Old;
    }
    setenv("TZ", Tz, 1);
    // The C library keeps the zone it parsed last, so a change of TZ must be followed by tzset.
    tzset();
  }
  ~TzScope() {
    if (FHad) {
      setenv("TZ", FOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool FHad = false;
  std::string FOld;
};

TEST(SystemTimeZone, DerivesYearlyRulesFromTheHostZone) {
  // POSIX rules, so no time-zone database is needed.
  struct Case {
    const char *Tz;
    // Biases are in minutes with UTC = local + bias, so one hour east is -60.
    Integer Bias, DaylightBias;
    // The day is a week of the month, 5 being the last. M3.5.0 gives month 3, day of week 0, week
    // 5, and its omitted time means hour 2.
    Word DstMonth, DstDow, DstDay, DstHour;
    Word StdMonth, StdDow, StdDay, StdHour;
  } Cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, 3, 0, 5, 2, 10, 0, 5, 3},
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 3, 0, 2, 2, 11, 0, 1, 2},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, 10, 0, 1, 2, 4, 0, 1, 3},
      // Negative daylight saving: winter time is the flagged one.
      {"IST-1GMT0,M10.5.0,M3.5.0/1", -60, 60, 10, 0, 5, 2, 3, 0, 5, 1},
      {"<+0530>-5:30", -330, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"UTC0", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Tz);
    TzScope Scope(C.Tz);
    TSystemTimeZoneProvider P;
    TTimeZoneInformation I;
    TTimeZoneId Id = P.GetTimeZoneInformation(I);
    EXPECT_EQ(I.Bias, C.Bias);
    EXPECT_EQ(I.DaylightBias, C.DaylightBias);
    EXPECT_EQ(I.DaylightDate.wMonth, C.DstMonth);
    // Month 0 marks a zone without yearly rules, where the other date fields carry nothing to
    // compare.
    if (C.DstMonth == 0) {
      EXPECT_EQ(Id, TTimeZoneId::Unknown);
      continue;
    }
    EXPECT_EQ(I.DaylightDate.wDayOfWeek, C.DstDow);
    EXPECT_EQ(I.DaylightDate.wDay, C.DstDay);
    EXPECT_EQ(I.DaylightDate.wHour, C.DstHour);
    EXPECT_EQ(I.StandardDate.wMonth, C.StdMonth);
    EXPECT_EQ(I.StandardDate.wDayOfWeek, C.StdDow);
    EXPECT_EQ(I.StandardDate.wDay, C.StdDay);
    EXPECT_EQ(I.StandardDate.wHour, C.StdHour);
    // The reported state agrees with the host clock now.
    time_t Now = time(nullptr);
    struct tm L {};
    localtime_r(&Now, &L);
    EXPECT_EQ(Id, L.tm_isdst > 0 ? TTimeZoneId::Daylight : TTimeZoneId::Standard);
  }
}

TEST(TimeZoneProvider, ReplacingBumpsTheGeneration) {
  TTimeZoneInformation Fixed;
  Fixed.Bias = -120;
  uint64_t G = TimeZoneProviderGeneration();
  SetTimeZoneProvider(std::make_shared<TFixedTimeZoneProvider>(Fixed, TTimeZoneId::Unknown));
  EXPECT_NE(TimeZoneProviderGeneration(), G);
  TTimeZoneInformation Got;
  EXPECT_EQ(GetTimeZoneProvider()->GetTimeZoneInformation(Got), TTimeZoneId::Unknown);
  EXPECT_EQ(Got.Bias, -120);
  // Null brings the system provider back, which also keeps the fixed bias out of later tests.
  SetTimeZoneProvider(nullptr);
  EXPECT_NE(dynamic_cast<TSystemTimeZoneProvider *>(GetTimeZoneProvider().get()), nullptr);
}

}  // namespace
}  // namespace qn
