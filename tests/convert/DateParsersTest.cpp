#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "convert/DataConverters.h"
#include "runtime/DateUtils.h"

namespace qn {
namespace {

struct Parsers : TDataConverters {
  using TDataConverters::ParseDateValue;
  using TDataConverters::ParseTimeValue;
  using TDataConverters::TryParseDate;
  using TDataConverters::TryParseDateTime;
  using TDataConverters::TryParseSQLTimeStamp;
  using TDataConverters::TryParseTime;
};

Integer DayNumber(Word Y, Word M, Word D) { return static_cast<Integer>(EncodeDate(Y, M, D)) + DateDelta; }

TEST(DateParsers, ParseDateValue) {
  constexpr auto OK = TConvertStatus::csSuccess;
  constexpr auto Cut = TConvertStatus::csDataTruncated;
  constexpr auto Bad = TConvertStatus::csInvalidDateTimeValue;
  struct Case {
    const char16_t *Text;
    const char16_t *Format;
    TConvertStatus Status;
    Integer Day;  // written (with Ignore for Bad)
  };
  const Case Cases[] = {
      {u"2021-03-04 10:00", u"yyyy-mm-dd hh:nn", Cut, DayNumber(2021, 3, 4)},
      {u"2021-03-04", u"yyyy-mm-dd", OK, DayNumber(2021, 3, 4)},
      {u" 2021-03-04\t", u"", OK, DayNumber(2021, 3, 4)},  // default settings, trimmed
      {u"04-03-2021", u"dd-mm-yyyy", OK, DayNumber(2021, 3, 4)},
      // A pattern without "-" makes "." the separator, whatever its own one is.
      {u"04.03.2021", u"dd/mm/yyyy", OK, DayNumber(2021, 3, 4)},
      {u"04/03/2021", u"dd/mm/yyyy", Bad, DateDelta},
      {u"2021-02-29", u"yyyy-mm-dd", Bad, DateDelta},
      {u"1899-12-29 06:00", u"", Cut, DateDelta - 1},
      {u"0001-01-01", u"", OK, 1},
      {u"nonsense", u"yyyy-mm-dd", Bad, DateDelta},
      {u"", u"", Bad, DateDelta},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text) + " / " + StringToUtf8(C.Format));
    Integer Dest = -7;
    EXPECT_EQ(Parsers::ParseDateValue(C.Text, C.Format, &Dest, false), C.Status);
    EXPECT_EQ(Dest, C.Status == Bad ? -7 : C.Day);
    Dest = -7;
    EXPECT_EQ(Parsers::ParseDateValue(C.Text, C.Format, &Dest, true), C.Status);
    EXPECT_EQ(Dest, C.Day);
  }
}

TEST(DateParsers, ParseTimeValue) {
  constexpr auto OK = TConvertStatus::csSuccess;
  constexpr auto Bad = TConvertStatus::csInvalidDateTimeValue;
  struct Case {
    const char16_t *Text;
    const char16_t *Format;
    TConvertStatus Status;
    Integer MSecs;
  };
  static const Case Cases[] = {
      {u"10:11:12", u"hh:nn:ss", OK, 36672000},
      // With a pattern the decimal separator is ".".
      {u"10:11:12.5", u"hh:nn:ss", OK, 36672500},
      {u"2021-03-04 10:00:00", u"", OK, 36000000},  // the date part is dropped silently
      {u"00:00", u"", OK, 0},
      {u"24:00", u"", Bad, 0},
      {u"10:61", u"hh:nn", Bad, 0},
      {u"x", u"", Bad, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text) + " / " + StringToUtf8(C.Format));
    Integer Dest = -7;
    EXPECT_EQ(Parsers::ParseTimeValue(C.Text, C.Format, &Dest, false), C.Status);
    EXPECT_EQ(Dest, C.Status == Bad ? -7 : C.MSecs);
    Dest = -7;
    EXPECT_EQ(Parsers::ParseTimeValue(C.Text, C.Format, &Dest, true), C.Status);
    EXPECT_EQ(Dest, C.MSecs);
  }
}

TEST(DateParsers, DateTimePatternSplitAtTheFirstBlank) {
  TDateTime Value = 0;
  ASSERT_TRUE(Parsers::TryParseDateTime(u"04-03-2021 10:11", u"dd-mm-yyyy hh:nn", Value));
  EXPECT_DOUBLE_EQ(Value, EncodeDateTime(2021, 3, 4, 10, 11, 0, 0));
  // The day/month order comes from the date part of the pattern.
  ASSERT_TRUE(Parsers::TryParseDateTime(u"03-04-2021", u"mm-dd-yyyy", Value));
  EXPECT_DOUBLE_EQ(Value, EncodeDate(2021, 3, 4));
  EXPECT_FALSE(Parsers::TryParseDateTime(u"13-04-2021", u"mm-dd-yyyy", Value));
}

TEST(DateParsers, EachParseStartsFromTheStartUpPatterns) {
  // A parse never sees the pattern an earlier parse (on any thread) used: the date part of
  // a time parse is read in the start-up order (year first), whatever came before.
  TDateTime Value = 0;
  for (const char16_t *Earlier : {u"dd-mm-yyyy", u"mm-dd-yyyy", u"yyyy-mm-dd"}) {
    SCOPED_TRACE(StringToUtf8(Earlier));
    ASSERT_TRUE(Parsers::TryParseDate(u"2021-03-04", u"yyyy-mm-dd", Value));
    (void)Parsers::TryParseDate(u"04-03-2021", Earlier, Value);
    // "hh:nn" has no "-", so "." separates the date.
    EXPECT_FALSE(Parsers::TryParseTime(u"04.03.2021 10:00", u"hh:nn", Value));
    ASSERT_TRUE(Parsers::TryParseTime(u"2021.03.04 10:00", u"hh:nn", Value));
    EXPECT_DOUBLE_EQ(Value, EncodeDateTime(2021, 3, 4, 10, 0, 0, 0));
  }
  // A parse without a pattern uses the start-up settings too.
  EXPECT_FALSE(Parsers::TryParseDate(u"04-03-2021", u"", Value));  // year first by default
}

struct StampCase {
  const char16_t *Text;
  const char16_t *Format;
  bool Result;
  TSQLTimeStamp Expected;
};

void CheckStamps(const StampCase *Cases, size_t Count) {
  for (size_t I = 0; I < Count; ++I) {
    const StampCase &C = Cases[I];
    SCOPED_TRACE(StringToUtf8(C.Text) + " / " + StringToUtf8(C.Format));
    TSQLTimeStamp Value{9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(Parsers::TryParseSQLTimeStamp(C.Text, C.Format, Value), C.Result);
    EXPECT_EQ(Value.Year, C.Expected.Year);
    EXPECT_EQ(Value.Month, C.Expected.Month);
    EXPECT_EQ(Value.Day, C.Expected.Day);
    EXPECT_EQ(Value.Hour, C.Expected.Hour);
    EXPECT_EQ(Value.Minute, C.Expected.Minute);
    EXPECT_EQ(Value.Second, C.Expected.Second);
    EXPECT_EQ(Value.Fractions, C.Expected.Fractions);
  }
}

TEST(DateParsers, SQLTimeStampWithPattern) {
  const char16_t *F = u"yyyy-mm-dd hh:nn:ss";
  static const StampCase Cases[] = {
      {u"2020-01-02 10:11:12.5", F, true, {2020, 1, 2, 10, 11, 12, 500000000}},
      {u"2020-01-02 10:11:12.123456789", F, true, {2020, 1, 2, 10, 11, 12, 123456789}},
      // No blank before the ".": no fraction split; the parser reads the time.
      {u"10:11:12.5", F, true, {1899, 12, 30, 10, 11, 12, 0}},
      // A trailing blank ends the walk: no fraction.
      {u"2020-01-02 10:11:12.5 ", F, true, {2020, 1, 2, 10, 11, 12, 0}},
      {u"2020-01-02 10:11:12.5x", F, false, {}},
      {u"2020-01-02 10:11:12", F, true, {2020, 1, 2, 10, 11, 12, 0}},
      {u"2020-01-02", F, true, {2020, 1, 2, 0, 0, 0, 0}},
      // The fraction is kept although the date does not read.
      {u"2020-02-30 10:11:12.25", F, false, {0, 0, 0, 0, 0, 0, 250000000}},
      // A sign is read; a negative fraction is refused.
      {u"2020-01-02 10:11:12.+5", F, true, {2020, 1, 2, 10, 11, 12, 50000000}},
      {u"2020-01-02 10:11:12.-5", F, false, {}},
      // Beyond nine digits only the first nine count.
      {u"2020-01-02 10:11:12.1234567891", F, true, {2020, 1, 2, 10, 11, 12, 123456789}},
      {u"02.01.2020 10:11:12.75", u"dd.mm.yyyy hh:nn:ss", true, {2020, 1, 2, 10, 11, 12, 750000000}},
  };
  CheckStamps(Cases, std::size(Cases));
}

TEST(DateParsers, SQLTimeStampWithDefaultSettings) {
  static const StampCase Cases[] = {
      {u" 2020-01-02 10:11:12.5\t", u"", true, {2020, 1, 2, 10, 11, 12, 500000000}},
      // The fraction does not round into the next second.
      {u"2020-01-02 23:59:59.9999", u"", true, {2020, 1, 2, 23, 59, 59, 999900000}},
      {u"2020-01-02 10:11", u"", true, {2020, 1, 2, 10, 11, 0, 0}},
      {u"2020-01-02", u"", true, {2020, 1, 2, 0, 0, 0, 0}},
      {u"2020-13-02", u"", false, {}},
      {u"2020-01-02 25:00", u"", false, {}},
      {u"", u"", false, {}},
  };
  CheckStamps(Cases, std::size(Cases));
}

TEST(DateParsers, ThreadsWithDifferentPatterns) {
  // Each thread's rewrite and parse stay one step: a day-first pattern in one thread
  // never reads another thread's year-first pattern.
  std::vector<std::thread> Threads;
  std::vector<int> Failures(4, 0);
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([T, &Failures] {
      const bool DayFirst = T % 2 == 0;
      const char16_t *Text = DayFirst ? u"04-03-2021" : u"2021-03-04";
      const char16_t *Format = DayFirst ? u"dd-mm-yyyy" : u"yyyy-mm-dd";
      const TDateTime Expected = EncodeDate(2021, 3, 4);
      for (int I = 0; I < 300; ++I) {
        TDateTime Value = 0;
        if (!Parsers::TryParseDate(Text, Format, Value) || Value != Expected) {
          ++Failures[T];
        }
      }
    });
  }
  for (auto &Thread : Threads) {
    Thread.join();
  }
  EXPECT_EQ(Failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace qn
