/*
 * Runs the date, time and date-time converters on raw cells and compares the status, the written
 * value and the reported lengths with tables of expected results. A test puts a source value in a
 * local variable, points a TConvertInfo at it and at a destination cell, calls one converter, then
 * reads the cell and the same TConvertInfo back, since converters report lengths by changing it.
 * Destinations are often filled with a marker first, so that "nothing written" can be told from
 * "zero written". Three encodings meet here: a day number with 0001-01-01 as 1, milliseconds of
 * the day, and a double of milliseconds that combines the two. Tests that check zone fields pin
 * the UTC offset first, so the machine's own zone does not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "convert/DataConverters.h"
#include "convert/support/ConvertCells.h"
#include "runtime/DateUtils.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

using test::RunTextTarget;
using test::TBlobCell;
using test::TextKinds;
using test::THeapCell;
using test::TPinnedUtcOffset;
using test::TVariantCell;

constexpr auto OK = TConvertStatus::csSuccess;
constexpr auto Invalid = TConvertStatus::csInvalidDateTimeValue;
constexpr auto Truncated = TConvertStatus::csDataTruncated;
// Equals DateDelta days of 86400000 ms: 59926521600000 / 86400000 = 693594. Converters that
// substitute 1899-12-30 for an invalid source write exactly this value.
constexpr double MSecs1899 = 59926521600000.0;  // 1899-12-30 00:00 as dtDateTime

// EncodeDate counts from 1899-12-30 as day 0, and adding DateDelta moves the origin so that
// 0001-01-01 is day 1. For 1900-03-01 it gives 61, because 1900 has no leap day, and the result is
// 693594 + 61 = 693655.
Integer DayNumber(Word Y, Word M, Word D) { return static_cast<Integer>(EncodeDate(Y, M, D)) + DateDelta; }

// Only the addresses are stored, so Source and Dest must outlive the returned value. Tests call
// this again before the next conversion because converters overwrite the length fields, and a
// reused structure would carry over the previous result. DestLen stays 0 for fixed-size targets
// and means "no limit" for blobs.
TConvertInfo InfoFor(void *Source, void *Dest, bool Ignore = false, Integer DestLen = 0) {
  TConvertInfo Info;
  Info.Source = Source;
  Info.Dest = Dest;
  Info.DestLen = DestLen;
  Info.IgnoreConvertErrors = Ignore;
  Info.FormatSettingsPtr = &DefaultFormatSettings();
  return Info;
}

// F counts billionths of a second, so 789 ms is passed as 789000000. The defaults make a bare date
// mean midnight.
TSQLTimeStamp Stamp(Word Y, Word Mo, Word D, Word H = 0, Word Mi = 0, Word S = 0, LongWord F = 0) {
  return {Y, Mo, D, H, Mi, S, F};
}

// Day numbers across the whole calendar become the dates of the run time's calendar, at
// every month and year edge: each day, and the day before and after it, in every month
// of a span of years around the century and leap-year rules, and a sample of the rest.
TEST(DateConverters, DayNumbersGiveCalendarDates) {
  // The run time's DecodeDate serves as the reference, so the converter's own calendar arithmetic
  // is checked against a second implementation. A failing ASSERT leaves only this lambda, and the
  // loops below go on with the next day.
  const auto Check = [](Integer Day) {
    TSQLTimeStamp Dest{};
    TConvertInfo Info = InfoFor(&Day, &Dest);
    ASSERT_EQ(TDataConverters::DateToSQLTimeStamp(Info), OK) << Day;
    Word Y, M, D;
    DecodeDate(static_cast<double>(Day - DateDelta), Y, M, D);
    ASSERT_EQ(Dest, Stamp(Y, M, D)) << Day;
  };
  // Holds century years without a leap day (100, 1700, 1900, 2100) beside those with one (400,
  // 1600, 2000, 2400), plus the first and last years of the calendar.
  static const Word Years[] = {1, 4, 100, 400, 1600, 1700, 1899, 1900, 1999, 2000, 2001, 2020, 2100, 2400, 9999};
  for (Word Year : Years) {
    for (Word Month = 1; Month <= 12; ++Month) {
      const Integer First = DayNumber(Year, Month, 1);
      const Integer Last = DayNumber(Year, Month, DaysInAMonth(Year, Month));
      for (Integer Day : {First - 1, First, First + 1, Last - 1, Last, Last + 1}) {
        // The neighbours can leave the calendar: the day before 0001-01-01 is day 0, which the
        // converter refuses, and the day after 9999-12-31 lies past the maximum.
        if (Day >= MinDateTimeDay && Day <= MaxDateTimeDay) {
          Check(Day);
        }
      }
    }
  }
  // The calendar has 3652059 days, so a step of 997 gives roughly 3660 samples. The step is prime
  // and shares no factor with the week or the 12 months, so samples drift through all positions in
  // a month.
  for (Integer Day = MinDateTimeDay; Day <= MaxDateTimeDay; Day += 997) {
    Check(Day);
  }
}

// Sends the same day number to three kinds of target. The fields column is compared with the zoned
// stamp only; the double and the variant are checked by arithmetic on the day number.
TEST(DateConverters, ValueTargets) {
  struct Case {
    Integer Day;
    TSQLTimeStamp Fields;
  };
  static const Case Cases[] = {
      {1, Stamp(1, 1, 1)},
      {DateDelta, Stamp(1899, 12, 30)},
      {DateDelta + 1, Stamp(1899, 12, 31)},
      {DayNumber(1900, 3, 1), Stamp(1900, 3, 1)},
      {DayNumber(2000, 2, 29), Stamp(2000, 2, 29)},
      {MaxDateTimeDay, Stamp(9999, 12, 31)},
  };
  // -330 minutes must come out as hour -5 and minute 30: the hour alone carries the sign.
  const TPinnedUtcOffset Zone(-330);
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Day);
    Integer Day = C.Day;
    double MSecs = 0;
    TConvertInfo Info = InfoFor(&Day, &MSecs);
    EXPECT_EQ(TDataConverters::DateToDateTime(Info), OK);
    // Exact comparison is sound because the largest product, about 3.2e14, is a whole number well
    // below 2^53.
    EXPECT_EQ(MSecs, static_cast<double>(C.Day) * 86400000.0);

    TSQLTimeStampOffset Offset{};
    Info = InfoFor(&Day, &Offset);
    EXPECT_EQ(TDataConverters::DateToSQLTimeStampOffset(Info), OK);
    // Compares the leading bytes of the zoned stamp with a plain stamp, which holds only while
    // both types begin with the same fields in the same layout.
    EXPECT_EQ(std::memcmp(&Offset, &C.Fields, sizeof(C.Fields)), 0);
    EXPECT_EQ(Offset.TimeZoneHour, -5);
    EXPECT_EQ(Offset.TimeZoneMinute, 30);

    TVariantCell Cell;
    Info = InfoFor(&Day, Cell.Slot());
    EXPECT_EQ(TDataConverters::DateToVariant(Info), OK);
    EXPECT_EQ(Cell.Value().VarType(), varDate);
    // A variant date counts from 1899-12-30, so day 1 must read back as 1 - 693594 = -693593.
    EXPECT_EQ(Cell.Value().AsDateTime(), static_cast<double>(C.Day - DateDelta));
  }
}

// A time has no date of its own, so the converters place it on 1899-12-30. For example, 45296789
// ms is 12 h (43200000) + 34 min (2040000) + 56.789 s (56789). A value of 90000000 exceeds one day
// by 3600000 ms and becomes 01:00 on 1899-12-31.
TEST(TimeConverters, TimeOfDayOn18991230) {
  struct Case {
    Integer MSecs;
    TSQLTimeStamp Fields;
  };
  static const Case Cases[] = {
      {0, Stamp(1899, 12, 30)},
      {45296789, Stamp(1899, 12, 30, 12, 34, 56, 789000000)},
      {86399999, Stamp(1899, 12, 30, 23, 59, 59, 999000000)},
      // A day or more runs into the following days.
      {90000000, Stamp(1899, 12, 31, 1, 0, 0)},
      {86400000 * 3 + 1, Stamp(1900, 1, 2, 0, 0, 0, 1000000)},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.MSecs);
    Integer Time = C.MSecs;
    TSQLTimeStamp Dest{};
    TConvertInfo Info = InfoFor(&Time, &Dest);
    EXPECT_EQ(TDataConverters::TimeToSQLTimeStamp(Info), OK);
    EXPECT_EQ(Dest, C.Fields);
    double MSecs = 0;
    Info = InfoFor(&Time, &MSecs);
    EXPECT_EQ(TDataConverters::TimeToDateTime(Info), OK);
    EXPECT_EQ(MSecs, MSecs1899 + C.MSecs);
    TVariantCell Cell;
    Info = InfoFor(&Time, Cell.Slot());
    EXPECT_EQ(TDataConverters::TimeToVariant(Info), OK);
    // The variant holds the time as a fraction of a day, 90000000 ms being about 1.0417. The
    // division is not exact, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(Cell.Value().AsDateTime(), C.MSecs / 86400000.0);
  }
}

// A day number of 0 or below and a negative time are invalid for every target but the
// byte copies: nothing is written without Ignore, the substitute 1899-12-30 with it.
TEST(DateTimeConverters, InvalidSourcesGiveTheSubstitute) {
  // Groups the four converters of one source type with a value they must refuse, so that one loop
  // body covers dates and times alike.
  struct Source {
    TConvertProcedure ToDateTime, ToStamp, ToOffset, ToVariant;
    Integer Value;
  };
  const Source Sources[] = {
      {&TDataConverters::DateToDateTime, &TDataConverters::DateToSQLTimeStamp,
       &TDataConverters::DateToSQLTimeStampOffset, &TDataConverters::DateToVariant, 0},
      {&TDataConverters::DateToDateTime, &TDataConverters::DateToSQLTimeStamp,
       &TDataConverters::DateToSQLTimeStampOffset, &TDataConverters::DateToVariant, -5},
      {&TDataConverters::TimeToDateTime, &TDataConverters::TimeToSQLTimeStamp,
       &TDataConverters::TimeToSQLTimeStampOffset, &TDataConverters::TimeToVariant, -1},
  };
  const TPinnedUtcOffset Zone(60);
  for (const auto &S : Sources) {
    SCOPED_TRACE(S.Value);
    for (bool Ignore : {false, true}) {
      SCOPED_TRACE(Ignore);
      Integer Value = S.Value;
      // -1, Stamp(7, 7, 7) and the variant 42 below are markers: they must survive a refused
      // conversion without Ignore. The status is Invalid either way; Ignore decides only whether
      // the substitute is written.
      double MSecs = -1;
      TConvertInfo Info = InfoFor(&Value, &MSecs, Ignore);
      EXPECT_EQ(S.ToDateTime(Info), Invalid);
      EXPECT_EQ(MSecs, Ignore ? MSecs1899 : -1);

      TSQLTimeStamp Fields = Stamp(7, 7, 7);
      Info = InfoFor(&Value, &Fields, Ignore);
      EXPECT_EQ(S.ToStamp(Info), Invalid);
      EXPECT_EQ(Fields, Ignore ? Stamp(1899, 12, 30) : Stamp(7, 7, 7));

      TSQLTimeStampOffset Offset{};
      Info = InfoFor(&Value, &Offset, Ignore);
      EXPECT_EQ(S.ToOffset(Info), Invalid);
      EXPECT_EQ(Offset.Year, Ignore ? 1899 : 0);
      // The substitute also gets the pinned zone, 60 minutes giving hour 1. Without Ignore the
      // field keeps its initial 0.
      EXPECT_EQ(Offset.TimeZoneHour, Ignore ? 1 : 0);

      TVariantCell Cell;
      Cell.SetValue(Variant(42));
      Info = InfoFor(&Value, Cell.Slot(), Ignore);
      EXPECT_EQ(S.ToVariant(Info), Invalid);
      if (Ignore) {
        EXPECT_EQ(Cell.Value().VarType(), varDate);
        EXPECT_EQ(Cell.Value().AsDateTime(), 0.0);
      } else {
        EXPECT_EQ(Cell.Value().AsInteger(), 42);
      }
    }
  }
}

// dtDateTime milliseconds are rounded halves to even; a negative day or time is
// replaced; the part the target lacks is lost with csDataTruncated.
TEST(DateTimeConverters, SplitIntoDayAndTime) {
  // One source goes through both DateTimeToDate and DateTimeToTime. A date is truncated when time
  // is left over; a time is truncated when the day is neither 0 nor DateDelta, as the row for
  // 2000-01-01 shows. 86400001.5 rounds to 86400002, which is day 1 and 2 ms, so both lose
  // something. -1 ms keeps day 0 and has its time replaced by 0, while -2 days has its day
  // replaced by DateDelta; both are Invalid for either target.
  struct Case {
    double MSecs;
    TConvertStatus DateStatus;
    Integer Date;
    TConvertStatus TimeStatus;
    Integer Time;
  };
  static const Case Cases[] = {
      {MSecs1899 + 43200000, Truncated, DateDelta, OK, 43200000},
      {MSecs1899, OK, DateDelta, OK, 0},
      {static_cast<double>(DayNumber(2000, 1, 1)) * 86400000 + 43200000, Truncated, DayNumber(2000, 1, 1), Truncated,
       43200000},
      {static_cast<double>(DayNumber(2000, 1, 1)) * 86400000, OK, DayNumber(2000, 1, 1), Truncated, 0},
      {0, OK, 0, OK, 0},                  // day 0 is written as it is
      {86400000.5, OK, 1, Truncated, 0},  // halves to even
      {86400001.5, Truncated, 1, Truncated, 2},
      {-1, Invalid, 0, Invalid, 0},
      {-2.0 * 86400000, Invalid, DateDelta, Invalid, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.MSecs);
    for (bool Ignore : {false, true}) {
      double Source = C.MSecs;
      Integer Date = -7;
      TConvertInfo Info = InfoFor(&Source, &Date, Ignore);
      EXPECT_EQ(TDataConverters::DateTimeToDate(Info), C.DateStatus);
      // A truncated result is withheld just like an invalid one: without Ignore only csSuccess
      // writes, and the -7 stays.
      EXPECT_EQ(Date, C.DateStatus == OK || Ignore ? C.Date : -7);
      Integer Time = -7;
      Info = InfoFor(&Source, &Time, Ignore);
      EXPECT_EQ(TDataConverters::DateTimeToTime(Info), C.TimeStatus);
      EXPECT_EQ(Time, C.TimeStatus == OK || Ignore ? C.Time : -7);
    }
  }
}

// Covers a leap day with a full time, then the sources that split into day and time but have no
// calendar date.
TEST(DateTimeConverters, StampsAndVariants) {
  double Source = static_cast<double>(DayNumber(2020, 2, 29)) * 86400000 + 45296789;
  TSQLTimeStamp Dest{};
  TConvertInfo Info = InfoFor(&Source, &Dest);
  EXPECT_EQ(TDataConverters::DateTimeToSQLTimeStamp(Info), OK);
  EXPECT_EQ(Dest, Stamp(2020, 2, 29, 12, 34, 56, 789000000));
  TVariantCell Cell;
  Info = InfoFor(&Source, Cell.Slot());
  EXPECT_EQ(TDataConverters::DateTimeToVariant(Info), OK);
  EXPECT_EQ(Cell.Value().AsDateTime(), EncodeDateTime(2020, 2, 29, 12, 34, 56, 789));

  // Day 0 has no calendar date: an error, nothing written.
  for (double Count : {0.0, 86399999.0}) {
    // 0 and 86399999 are the first and last milliseconds of day 0. DateTimeToDate accepts that
    // day, but a stamp or variant needs year, month and day, so the conversion throws.
    Source = Count;
    Dest = Stamp(7, 7, 7);
    Info = InfoFor(&Source, &Dest);
    EXPECT_THROW(TDataConverters::DateTimeToSQLTimeStamp(Info), EConvertError);
    EXPECT_EQ(Dest, Stamp(7, 7, 7));
    Info = InfoFor(&Source, Cell.Slot());
    EXPECT_THROW(TDataConverters::DateTimeToVariant(Info), EConvertError);
  }
  // A negative time replaced on day 0 meets the same error with Ignore.
  Source = -5;
  Info = InfoFor(&Source, &Dest, true);
  EXPECT_THROW(TDataConverters::DateTimeToSQLTimeStamp(Info), EConvertError);
  // Without Ignore the negative time is reported as Invalid before any calendar date is needed, so
  // the same source returns a status here instead of throwing.
  Info = InfoFor(&Source, &Dest, false);
  EXPECT_EQ(TDataConverters::DateTimeToSQLTimeStamp(Info), Invalid);
}

// 36000000 ms is 10:00 and must stay 10:00 under each offset; only the zone fields change with it.
// The time-only source is checked in the same way on 1899-12-30.
TEST(DateTimeConverters, ZoneOfTheLocalOffset) {
  struct Case {
    Integer MinutesEast;
    SmallInt Hour, Minute;
  };
  static const Case Cases[] = {{60, 1, 0}, {-330, -5, 30}, {0, 0, 0}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.MinutesEast);
    const TPinnedUtcOffset Zone(C.MinutesEast);
    double Source = static_cast<double>(DayNumber(2021, 3, 4)) * 86400000 + 36000000;
    TSQLTimeStampOffset Dest{};
    TConvertInfo Info = InfoFor(&Source, &Dest);
    EXPECT_EQ(TDataConverters::DateTimeToSQLTimeStampOffset(Info), OK);
    // The fields are local time already: they are not moved.
    EXPECT_EQ(Dest, (TSQLTimeStampOffset{2021, 3, 4, 10, 0, 0, 0, C.Hour, C.Minute}));
    Integer Time = 1000;
    Info = InfoFor(&Time, &Dest);
    EXPECT_EQ(TDataConverters::TimeToSQLTimeStampOffset(Info), OK);
    EXPECT_EQ(Dest, (TSQLTimeStampOffset{1899, 12, 30, 0, 0, 1, 0, C.Hour, C.Minute}));
  }
}

// The text of a value, the same through every text destination.
TEST(DateTimeConverters, TextByPattern) {
  // The six pointers are run by index against TextKinds, so their order here, in the macro and in
  // the Converters array must match the order of that list.
  struct Case {
    TConvertProcedure AStr, WStr, ExtAStr, ExtWStr, Memo, WideMemo;
    double Value;  // a day number, milliseconds of the day, or dtDateTime milliseconds
    const char16_t *Format;
    Integer SourceScale;
    const char *Text;
  };
// Pastes the source name onto the six target suffixes, filling the first six members of a Case.
// Date therefore starts with &TDataConverters::DateToAStr.
#define QN_TEXT_CONVERTERS(Source)                                                                         \
  &TDataConverters::Source##ToAStr, &TDataConverters::Source##ToWStr, &TDataConverters::Source##ToExtAStr, \
      &TDataConverters::Source##ToExtWStr, &TDataConverters::Source##ToMemo, &TDataConverters::Source##ToWideMemo
  // Kept as a double so that Jan2 * 86400000, about 6.4e13, is computed without integer overflow.
  // The added 37230045 ms is 10:20:30.045; SourceScale 2 shows it as ".04", and 5 still gives only
  // the three digits a millisecond value has.
  const double Jan2 = DayNumber(2020, 1, 2);
  const Case Cases[] = {
      {QN_TEXT_CONVERTERS(Date), Jan2, u"", 0, "2020-01-02"},
      {QN_TEXT_CONVERTERS(Date), Jan2, u"dd/mm/yy", 0, "02-01-20"},
      {QN_TEXT_CONVERTERS(Date), Jan2, u"dddd d mmmm yyyy", 0, "Thursday 2 January 2020"},
      {QN_TEXT_CONVERTERS(Date), 1, u"", 0, "0001-01-01"},
      {QN_TEXT_CONVERTERS(Time), 37230045, u"", 0, "10:20:30"},
      {QN_TEXT_CONVERTERS(Time), 37230045, u"h:nn:ss.zzz AM/PM", 0, "10:20:30.045 AM"},
      {QN_TEXT_CONVERTERS(Time), 90000000, u"yyyy-mm-dd hh:nn", 0, "1899-12-31 01:00"},
      {QN_TEXT_CONVERTERS(DateTime), Jan2 * 86400000, u"", 0, "2020-01-02 00:00:00"},
      // The midnight time is appended to an explicit pattern too.
      {QN_TEXT_CONVERTERS(DateTime), Jan2 * 86400000, u"yyyy-mm-dd", 0, "2020-01-02 00:00:00"},
      {QN_TEXT_CONVERTERS(DateTime), Jan2 * 86400000 + 37230045, u"", 0, "2020-01-02 10:20:30"},
      {QN_TEXT_CONVERTERS(DateTime), Jan2 * 86400000 + 37230045, u"", 2, "2020-01-02 10:20:30.04"},
      {QN_TEXT_CONVERTERS(DateTime), Jan2 * 86400000 + 37230045, u"", 5, "2020-01-02 10:20:30.045"},
      {QN_TEXT_CONVERTERS(DateTime), Jan2 * 86400000 + 5, u"", 3, "2020-01-02 00:00:00.005"},
      {QN_TEXT_CONVERTERS(DateTime), Jan2 * 86400000 + 37230045, u"yyyy\u5E74mm\u6708", 0,
       "2020\xE5\xB9\xB4"
       "01\xE6\x9C\x88"},
  };
#undef QN_TEXT_CONVERTERS
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text);
    const TConvertProcedure Converters[] = {C.AStr, C.WStr, C.ExtAStr, C.ExtWStr, C.Memo, C.WideMemo};
    for (size_t K = 0; K < 6; ++K) {
      SCOPED_TRACE(test::KindName(TextKinds[K]));
      Integer Small = static_cast<Integer>(C.Value);
      double Wide = C.Value;
      // The DateTime converters read a double through the source pointer and the others an
      // Integer, so the pointer must match the converter; the AStr member tells which row this is.
      TConvertInfo Info =
          InfoFor(C.AStr == &TDataConverters::DateTimeToAStr ? static_cast<void *>(&Wide) : static_cast<void *>(&Small),
                  nullptr, false, 64);
      Info.Format = C.Format;
      Info.SourceScale = C.SourceScale;
      const test::TTextResult R = RunTextTarget(Converters[K], Info, TextKinds[K]);
      EXPECT_EQ(R.Status, OK);
      EXPECT_EQ(R.Text, std::optional<AnsiString>(C.Text));
      // Lengths are counted in units of the target: bytes of UTF-8 for the 8-bit kinds, UTF-16
      // units for the wide ones. The last row's text is 12 bytes but 8 wide units.
      const Integer Len =
          static_cast<Integer>(TextKinds[K] == dtWStr || TextKinds[K] == dtExtWStr || TextKinds[K] == dtWideMemo
                                   ? Utf8ToString(C.Text).size()
                                   : std::strlen(C.Text));
      EXPECT_EQ(R.SourceLen, Len);
      EXPECT_EQ(R.DestLen, Len);
    }
  }
}

// A pattern longer than the destination loses its trailing AM/PM marker or its
// fraction digits beyond the room before it is applied.
TEST(DateTimeConverters, PatternFittedToTheDestination) {
  // The pattern's length, not the text's, is compared with DestLen. "hh:nn:ss.zzz AM/PM" has 18
  // characters, and dropping the marker leaves the 12 that fit. The 23-character pattern loses its
  // whole fraction at 20 and one "z" at 22, where 45 ms then prints as "45" instead of "045". With
  // " am/pm" it has 29, and removing the marker still leaves 23 for a room of 12, so the text
  // overflows.
  struct Case {
    const char16_t *Format;
    Integer DestLen;
    TConvertStatus Status;
    const char *Text;
  };
  static const Case Cases[] = {
      {u"hh:nn:ss.zzz AM/PM", 12, OK, "10:20:30.045"},
      {u"hh:nn:ss.zzz AMPM", 12, OK, "10:20:30.045"},
      {u"hh:nn:ss A/P", 8, OK, "10:20:30"},
      {u"yyyy-mm-dd hh:nn:ss.zzz", 20, OK, "2020-01-02 10:20:30"},
      {u"yyyy-mm-dd hh:nn:ss.zzz", 22, OK, "2020-01-02 10:20:30.45"},  // "zz": two digits at least
      {u"yyyy-mm-dd hh:nn:ss.zzz", 23, OK, "2020-01-02 10:20:30.045"},
      // Only one cut is made and the result is not checked again.
      {u"yyyy-mm-dd hh:nn:ss.zzz am/pm", 12, TConvertStatus::csValueOverflow, "2020-01-02 1"},
      {u"yyyy-mm-dd hh:nn", 12, TConvertStatus::csValueOverflow, "2020-01-02 1"},
  };
  double Source = static_cast<double>(DayNumber(2020, 1, 2)) * 86400000 + 37230045;
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Format));
    // Ignore is on so that the two overflowing rows still write their first 12 characters, which
    // the Text column checks.
    TConvertInfo Info = InfoFor(&Source, nullptr, true, C.DestLen);
    Info.Format = C.Format;
    const test::TTextResult R = RunTextTarget(&TDataConverters::DateTimeToAStr, Info, dtAStr);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(R.Text, std::optional<AnsiString>(C.Text));
  }
}

TEST(DateTimeConverters, TextThatDoesNotFit) {
  Integer Day = DayNumber(2020, 1, 2);  // "2020-01-02"
  for (Word Kind : TextKinds) {
    SCOPED_TRACE(test::KindName(Kind));
    // The last branch takes whatever kind is not named above it, so a new entry in TextKinds needs
    // a branch of its own here.
    const TConvertProcedure Converter = Kind == dtAStr      ? &TDataConverters::DateToAStr
                                        : Kind == dtWStr    ? &TDataConverters::DateToWStr
                                        : Kind == dtExtAStr ? &TDataConverters::DateToExtAStr
                                        : Kind == dtExtWStr ? &TDataConverters::DateToExtWStr
                                        : Kind == dtMemo    ? &TDataConverters::DateToMemo
                                                            : &TDataConverters::DateToWideMemo;
    const bool Blob = Kind == dtMemo || Kind == dtWideMemo;
    const TConvertStatus Status = Blob ? TConvertStatus::csStringTruncated : TConvertStatus::csValueOverflow;
    test::TTextResult R = RunTextTarget(Converter, InfoFor(&Day, nullptr, false, 8), Kind);
    EXPECT_EQ(R.Status, Status);
    // Without Ignore the blob reads back as empty text, while the other kinds yield no text at
    // all. The lengths are reported even so: 10 characters wanted, 8 available.
    EXPECT_EQ(R.Text, Blob ? std::optional<AnsiString>("") : std::nullopt);
    EXPECT_EQ(R.SourceLen, 10);
    EXPECT_EQ(R.DestLen, 8);
    R = RunTextTarget(Converter, InfoFor(&Day, nullptr, true, 8), Kind);
    EXPECT_EQ(R.Status, Status);
    EXPECT_EQ(R.Text, std::optional<AnsiString>("2020-01-"));
    EXPECT_EQ(R.DestLen, 8);
    // A blob without a limit takes the whole text.
    if (Blob) {
      R = RunTextTarget(Converter, InfoFor(&Day, nullptr, false, 0), Kind);
      EXPECT_EQ(R.Status, OK);
      EXPECT_EQ(R.Text, std::optional<AnsiString>("2020-01-02"));
    }
  }
}

// A cut 8-bit text ends on a whole UTF-8 character.
TEST(DateTimeConverters, CutTextKeepsWholeCharacters) {
  Integer Day = DayNumber(2020, 1, 2);
  // The character after "2020" takes bytes 5 to 7 in UTF-8. A limit of 6 would split it, so the
  // text falls back to 4 bytes; 7 holds it whole and 8 adds the next "0". In the wide target it is
  // a single unit, so 5 is enough.
  struct Case {
    Word Kind;
    Integer DestLen;
    const char *Text;
  };
  static const Case Cases[] = {
      {dtAStr, 6, "2020"},
      {dtAStr, 7, "2020\xE5\xB9\xB4"},
      {dtAStr, 8,
       "2020\xE5\xB9\xB4"
       "0"},
      {dtExtAStr, 5, "2020"},
      {dtMemo, 6, "2020"},
      {dtWStr, 5, "2020\xE5\xB9\xB4"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << test::KindName(C.Kind) << " " << C.DestLen);
    TConvertInfo Info = InfoFor(&Day, nullptr, true, C.DestLen);
    Info.Format = u"yyyy\u5E74mm\u6708";
    const TConvertProcedure Converter = C.Kind == dtAStr      ? &TDataConverters::DateToAStr
                                        : C.Kind == dtExtAStr ? &TDataConverters::DateToExtAStr
                                        : C.Kind == dtMemo    ? &TDataConverters::DateToMemo
                                                              : &TDataConverters::DateToWStr;
    const test::TTextResult R = RunTextTarget(Converter, Info, C.Kind);
    EXPECT_EQ(R.Text, std::optional<AnsiString>(C.Text));
    // DestLen reports what was kept rather than the limit given: 4 for a limit of 6.
    EXPECT_EQ(R.DestLen, static_cast<Integer>(C.Kind == dtWStr ? 5 : std::strlen(C.Text)));
  }
}

// An invalid source writes the empty text, with or without Ignore.
TEST(DateTimeConverters, InvalidSourceWritesTheEmptyText) {
  for (bool Ignore : {false, true}) {
    Integer Day = 0;
    std::array<char, 16> Buffer;
    Buffer.fill('x');
    TConvertInfo Info = InfoFor(&Day, Buffer.data(), Ignore, 10);
    // The offset and the stale SourceLen of 99 show what the converter sets. The terminator goes
    // to Buffer[3], the byte before it is untouched, SourceLen returns to 0, and DestLen is the
    // end position, 3 + 0.
    Info.DestOffset = 3;
    Info.SourceLen = 99;
    EXPECT_EQ(TDataConverters::DateToAStr(Info), Invalid);
    EXPECT_EQ(Buffer[3], '\0');
    EXPECT_EQ(Buffer[2], 'x');
    EXPECT_EQ(Info.SourceLen, 0);
    EXPECT_EQ(Info.DestLen, 3);
  }
  // A dtDateTime of day 0 has no text: an error.
  double Count = 1000;
  TConvertInfo Info = InfoFor(&Count, nullptr, false, 30);
  EXPECT_THROW(RunTextTarget(&TDataConverters::DateTimeToAStr, Info, dtAStr), EConvertError);
}

// Uses one blob for two writes in a row, so the second depends on the text left by the first.
TEST(DateTimeConverters, MemoOffsetsAndTextModes) {
  Integer Day = DayNumber(2020, 1, 2);
  TBlobCell Cell(true);  // an empty UTF-16 blob is switched to 8-bit text
  TConvertInfo Info = InfoFor(&Day, Cell.Slot(), false, 0);
  EXPECT_EQ(TDataConverters::DateToMemo(Info), OK);
  EXPECT_FALSE(Cell.Blob().IsUnicode());
  EXPECT_EQ(Cell.Bytes(), "2020-01-02");
  // From a later position: the first SourceOffset characters are left out, what lies
  // before DestOffset stays.
  Info = InfoFor(&Day, Cell.Slot(), false, 0);
  // Skipping 5 characters of "2020-01-02" leaves "01-02". Written from position 4, it covers
  // positions 4 to 8 and the old final "2" remains. SourceLen counts the 5 characters copied, and
  // DestLen is the end position, 4 + 5 = 9.
  Info.SourceOffset = 5;
  Info.DestOffset = 4;
  EXPECT_EQ(TDataConverters::DateToMemo(Info), OK);
  EXPECT_EQ(Cell.Bytes(), "202001-022");  // the blob is not cut behind the write
  EXPECT_EQ(Info.SourceLen, 5);
  EXPECT_EQ(Info.DestLen, 9);
  // A blob holding the other width is a programming error.
  TBlobCell Wide(true);
  // Unlike the empty blob above, this one already has wide content, so its text mode cannot be
  // switched. The assertion must fire before the content is touched.
  Wide.Blob().SetAsWideString(u"x");
  Info = InfoFor(&Day, Wide.Slot(), false, 0);
  EXPECT_THROW(TDataConverters::DateToMemo(Info), EAssertionFailed);
  EXPECT_EQ(Wide.Blob().AsWideString(), u"x");
}

// The stored bytes are copied unchecked, at the start of the destination.
TEST(DateTimeConverters, ByteTargets) {
  Integer Day = 0;  // invalid as a date, copied all the same
  double MSecs = MSecs1899 + 1;
  std::array<Byte, 12> Buffer{};
  for (bool Ignore : {false, true}) {
    // 0xEE marks untouched bytes. The source has 4 bytes and the limit is 2, so with Ignore only
    // the first two are copied, both 0 for day 0, and Buffer[2] keeps its marker in both passes.
    Buffer.fill(0xEE);
    TConvertInfo Info = InfoFor(&Day, Buffer.data(), Ignore, 2);
    Info.DestOffset = 1;  // not used
    EXPECT_EQ(TDataConverters::DateToBytes(Info), TConvertStatus::csBinaryTruncated);
    EXPECT_EQ(Buffer[0], Ignore ? 0 : 0xEE);
    EXPECT_EQ(Buffer[2], 0xEE);
    EXPECT_EQ(Info.DestLen, 2);
  }
  TConvertInfo Info = InfoFor(&Day, Buffer.data(), false, 10);
  EXPECT_EQ(TDataConverters::DateToBytes(Info), OK);
  EXPECT_EQ(Info.SourceLen, 4);
  EXPECT_EQ(Info.DestLen, 10);  // left as it was

  Info = InfoFor(&MSecs, Buffer.data(), false, 10);
  EXPECT_EQ(TDataConverters::DateTimeToVarBytes(Info), OK);
  // The variable-length form puts a two-byte length before the data, so the value starts at offset
  // 2 and a limit of 10 needs all 12 bytes of Buffer. The first byte is the low half of that
  // length.
  EXPECT_EQ(Buffer[0], 8);
  EXPECT_EQ(std::memcmp(Buffer.data() + 2, &MSecs, 8), 0);
  EXPECT_EQ(Info.DestLen, 10);

  // Declared before the cell that uses it, so it is destroyed after it. Conversions to the Ext
  // targets below also need it in Info.StringHeap.
  TStringHeap Heap;
  THeapCell Heaped(Heap);
  Integer Time = 45296789;
  Info = InfoFor(&Time, Heaped.Slot(), false, 10);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::TimeToExtBytes(Info), OK);
  EXPECT_EQ(Info.DestLen, 4);  // the heap writer reports its length
  EXPECT_EQ(std::memcmp(Heaped.Buffer(), &Time, 4), 0);
  Info = InfoFor(&Time, Heaped.Slot(), false, 10);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::TimeToExtVarBytes(Info), OK);
  // The variable-length writer leaves DestLen at the 10 passed in, unlike TimeToExtBytes above,
  // which set it to 4. The stored length is found in the first byte of the buffer instead.
  EXPECT_EQ(Info.DestLen, 10);
  EXPECT_EQ(Heaped.Buffer()[0], 4);

  TBlobCell Blob;
  Info = InfoFor(&MSecs, Blob.Slot(), false, 0);
  EXPECT_EQ(TDataConverters::DateTimeToBlob(Info), OK);
  EXPECT_EQ(Blob.Bytes(), AnsiString(reinterpret_cast<const char *>(&MSecs), 8));
}

}  // namespace
}  // namespace qn
