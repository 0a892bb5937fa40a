/*
 * Tests the converters that take an SQL timestamp, with or without a zone offset, to dates, times,
 * milliseconds, variants, text, bytes and blobs. A test describes one conversion in a TConvertInfo
 * built by InfoFor, calls the converter, and checks the returned status together with what reached
 * the destination. Destinations often start with a marker value, which shows whether a failed
 * conversion left them alone. Where the result depends on local time, the test pins the UTC offset
 * first.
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
constexpr auto Invalid = TConvertStatus::csInvalidSQLTimeStampValue;
constexpr auto Truncated = TConvertStatus::csDataTruncated;
// 693594 days of 86400000 ms: midnight of 1899-12-30 on a scale where 0001-01-01 is day 1. Invalid
// and blank stamps end up here.
constexpr double MSecs1899 = 59926521600000.0;

// EncodeDate counts from 1899-12-30 as day 0. Adding DateDelta moves the count so that 0001-01-01
// is day 1, the scale the day converters write.
Integer DayNumber(Word Y, Word M, Word D) { return static_cast<Integer>(EncodeDate(Y, M, D)) + DateDelta; }

// The result holds bare pointers, so source and destination must outlive the conversion. Build a
// new one for every call, since converters write back into it, as ByteTargets shows for SourceLen
// and DestLen. Text tests pass a null Dest and leave the destination to RunTextTarget.
TConvertInfo InfoFor(const void *Source, void *Dest, bool Ignore = false, Integer DestLen = 0) {
  TConvertInfo Info;
  Info.Source = const_cast<void *>(Source);
  Info.Dest = Dest;
  Info.DestLen = DestLen;
  Info.IgnoreConvertErrors = Ignore;
  Info.FormatSettingsPtr = &DefaultFormatSettings();
  return Info;
}

// F counts nanoseconds, so 789000000 is 789 ms. Nothing is checked, which lets tests build
// impossible dates.
TSQLTimeStamp Stamp(Word Y, Word Mo, Word D, Word H = 0, Word Mi = 0, Word S = 0, LongWord F = 0) {
  return {Y, Mo, D, H, Mi, S, F};
}

// Attaches a zone without moving the time. The hour alone carries the sign: -5 and 30 mean -05:30,
// which is 330 minutes west.
TSQLTimeStampOffset Offset(const TSQLTimeStamp &S, SmallInt ZoneHour, SmallInt ZoneMinute) {
  return {S.Year, S.Month, S.Day, S.Hour, S.Minute, S.Second, S.Fractions, ZoneHour, ZoneMinute};
}

// TimeOfDay is in milliseconds. Even the last day of 9999 gives about 3.2e14, far below 2^53, so
// the double is exact and can be compared with ==.
double MSecsOf(Word Y, Word Mo, Word D, Integer TimeOfDay) {
  return static_cast<double>(DayNumber(Y, Mo, D)) * 86400000.0 + TimeOfDay;
}

// Stamps as day numbers, times of day and dtDateTime milliseconds: nanoseconds below a
// millisecond are dropped silently; a part the target lacks is lost with
// csDataTruncated; an invalid stamp stands for 1899-12-30.
TEST(SQLTimeStampConverters, ValueTargets) {
  // Each status is followed by the value written when that status is OK or errors are ignored. In
  // the remaining runs the destination must keep its marker.
  struct Case {
    TSQLTimeStamp Source;
    TConvertStatus DateStatus;
    Integer Date;
    TConvertStatus TimeStatus;
    Integer Time;
    TConvertStatus MSecsStatus;
    double MSecs;
  };
  const Integer Mar4 = DayNumber(2021, 3, 4);
  // 1899-12-30 counts as "no date": rows on that day lose nothing as a time, while 2021-03-04
  // 00:00:01 loses its date there and its second in the day target. In the first row the 500 ns
  // vanish before the check, so the day target reports OK. 12:34:56.789 is 45296 s and 789 ms,
  // hence 45296789.
  const Case Cases[] = {
      {Stamp(2021, 3, 4, 0, 0, 0, 500), OK, Mar4, Truncated, 0, OK, MSecsOf(2021, 3, 4, 0)},
      {Stamp(2021, 3, 4, 0, 0, 1), Truncated, Mar4, Truncated, 1000, OK, MSecsOf(2021, 3, 4, 1000)},
      {Stamp(1899, 12, 30, 12, 34, 56, 789000000), Truncated, DateDelta, OK, 45296789, OK, MSecs1899 + 45296789},
      {Stamp(1899, 12, 30, 0, 0, 0, 999999999), Truncated, DateDelta, OK, 999, OK, MSecs1899 + 999},
      {Stamp(0, 0, 0), OK, DateDelta, OK, 0, OK, MSecs1899},  // blank
      {Stamp(2020, 2, 29), OK, DayNumber(2020, 2, 29), Truncated, 0, OK, MSecsOf(2020, 2, 29, 0)},
      {Stamp(1, 1, 1), OK, 1, Truncated, 0, OK, 86400000.0},
      {Stamp(9999, 12, 31, 23, 59, 59, 999999999), Truncated, MaxDateTimeDay, Truncated, 86399999, OK,
       MSecsOf(9999, 12, 31, 86399999)},
      {Stamp(2021, 2, 29), Invalid, DateDelta, Invalid, 0, Invalid, MSecs1899},
      {Stamp(2021, 13, 1), Invalid, DateDelta, Invalid, 0, Invalid, MSecs1899},
      {Stamp(2021, 1, 0), Invalid, DateDelta, Invalid, 0, Invalid, MSecs1899},
      {Stamp(2021, 1, 1, 24), Invalid, DateDelta, Invalid, 0, Invalid, MSecs1899},
      {Stamp(2021, 1, 1, 0, 60), Invalid, DateDelta, Invalid, 0, Invalid, MSecs1899},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Source.Year << "-" << C.Source.Month << "-" << C.Source.Day << " "
                                    << C.Source.Hour << ":" << C.Source.Minute << ":" << C.Source.Second << "."
                                    << C.Source.Fractions);
    for (bool Ignore : {false, true}) {
      SCOPED_TRACE(Ignore);
      // No case expects -7, so finding it afterwards proves that the converter wrote nothing.
      Integer Date = -7;
      TConvertInfo Info = InfoFor(&C.Source, &Date, Ignore);
      EXPECT_EQ(TDataConverters::SQLTimeStampToDate(Info), C.DateStatus);
      // The condition groups as (status is OK or Ignore), then picks the value or the marker.
      EXPECT_EQ(Date, C.DateStatus == OK || Ignore ? C.Date : -7);
      Integer Time = -7;
      Info = InfoFor(&C.Source, &Time, Ignore);
      EXPECT_EQ(TDataConverters::SQLTimeStampToTime(Info), C.TimeStatus);
      EXPECT_EQ(Time, C.TimeStatus == OK || Ignore ? C.Time : -7);
      double MSecs = -7;
      Info = InfoFor(&C.Source, &MSecs, Ignore);
      EXPECT_EQ(TDataConverters::SQLTimeStampToDateTime(Info), C.MSecsStatus);
      EXPECT_EQ(MSecs, C.MSecsStatus == OK || Ignore ? C.MSecs : -7);
      TVariantCell Cell;
      Info = InfoFor(&C.Source, Cell.Slot(), Ignore);
      EXPECT_EQ(TDataConverters::SQLTimeStampToVariant(Info), C.MSecsStatus);
      if (C.MSecsStatus == OK || Ignore) {
        EXPECT_EQ(Cell.Value().VarType(), varDate);
        // Splits the milliseconds into time (remainder) and day (quotient): MSecs1899 + 999
        // becomes 999 and day 693594. The casts are needed because % does not work on doubles.
        TTimeStamp T{static_cast<Integer>(static_cast<Int64>(C.MSecs) % 86400000),
                     static_cast<Integer>(static_cast<Int64>(C.MSecs) / 86400000)};
        // A variant date holds the time as a fraction of a day, which is seldom exact in binary,
        // so the comparison allows rounding.
        EXPECT_DOUBLE_EQ(Cell.Value().AsDateTime(), TimeStampToDateTime(T));
      } else {
        EXPECT_TRUE(Cell.Value().IsEmpty());
      }
    }
  }
}

// A stamp that passes the checks but has no place in the calendar is an error.
TEST(SQLTimeStampConverters, UnrepresentableStampsRaise) {
  // The first two have a zero date but a time, so they are not blank stamps. The third lies past
  // year 9999, and the last has a fraction of a whole second, one more than the largest allowed.
  const TSQLTimeStamp Stamps[] = {Stamp(0, 0, 0, 10), Stamp(0, 0, 0, 0, 0, 0, 5), Stamp(10000, 1, 1),
                                  Stamp(2021, 1, 1, 0, 0, 0, 1000000000)};
  for (const auto &S : Stamps) {
    Integer Date = -7;
    // Ignore is on to show that it does not suppress these exceptions.
    TConvertInfo Info = InfoFor(&S, &Date, true);
    EXPECT_THROW(TDataConverters::SQLTimeStampToDate(Info), EConvertError);
    EXPECT_EQ(Date, -7);
    const TSQLTimeStampOffset Zoned = Offset(S, 0, 0);
    Info = InfoFor(&Zoned, &Date, true);
    EXPECT_THROW(TDataConverters::SQLTimeStampOffsetToDate(Info), EConvertError);
  }
}

TEST(SQLTimeStampConverters, LocalZoneIsAttached) {
  struct Case {
    Integer MinutesEast;
    SmallInt Hour, Minute;
  };
  // For -330 minutes the hour becomes -5 and the minute stays positive at 30.
  static const Case Cases[] = {{60, 1, 0}, {-330, -5, 30}, {0, 0, 0}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.MinutesEast);
    // The pin must be a named variable: a bare temporary would be destroyed at the end of its own
    // statement, before the conversion runs.
    const TPinnedUtcOffset Zone(C.MinutesEast);
    const TSQLTimeStamp Source = Stamp(2021, 3, 4, 10, 0, 0, 123);
    TSQLTimeStampOffset Dest{};
    TConvertInfo Info = InfoFor(&Source, &Dest);
    EXPECT_EQ(TDataConverters::SQLTimeStampToSQLTimeStampOffset(Info), OK);
    EXPECT_EQ(Dest, Offset(Source, C.Hour, C.Minute));  // not moved
    const TSQLTimeStamp Bad = Stamp(2021, 2, 30, 10);
    // Cleared again, so that a year of 0 shows that the refused stamp was not written.
    Dest = {};
    Info = InfoFor(&Bad, &Dest);
    EXPECT_EQ(TDataConverters::SQLTimeStampToSQLTimeStampOffset(Info), Invalid);
    EXPECT_EQ(Dest.Year, 0);
    Info = InfoFor(&Bad, &Dest, true);
    EXPECT_EQ(TDataConverters::SQLTimeStampToSQLTimeStampOffset(Info), Invalid);
    EXPECT_EQ(Dest, Offset(Stamp(1899, 12, 30), C.Hour, C.Minute));
  }
}

// An offset stamp moves from its own zone to the local offset now, across days, months
// and years, exactly to the millisecond; its nanoseconds are kept.
TEST(SQLTimeStampConverters, OffsetStampsMoveToLocalTime) {
  struct Case {
    TSQLTimeStampOffset Source;
    // Minutes east of UTC, pinned as the local offset for the case.
    Integer Local;
    TSQLTimeStamp Moved;
  };
  // In the first row 23:30 at -05:00 is 04:30 UTC on the next day, and one hour east makes it
  // 05:30 on 5 March. 00:10 on 1 March at +01:00 is 23:10 UTC the day before; 330 minutes west
  // gives 17:40, on 29 February in 2020 and on 28 February in 2021. Equal source and local offsets
  // leave the stamp unchanged.
  static const Case Cases[] = {
      {Offset(Stamp(2021, 3, 4, 23, 30, 0, 123456789), -5, 0), 60, Stamp(2021, 3, 5, 5, 30, 0, 123456789)},
      {Offset(Stamp(2021, 12, 31, 23, 30), 0, 0), 60, Stamp(2022, 1, 1, 0, 30)},
      {Offset(Stamp(2020, 3, 1, 0, 10), 1, 0), -330, Stamp(2020, 2, 29, 17, 40)},
      {Offset(Stamp(2021, 3, 1, 0, 10), 1, 0), -330, Stamp(2021, 2, 28, 17, 40)},
      {Offset(Stamp(2021, 6, 1, 12, 0), 5, 30), 0, Stamp(2021, 6, 1, 6, 30)},
      {Offset(Stamp(2021, 6, 1, 12, 0), -5, 30), -330, Stamp(2021, 6, 1, 12, 0)},
      {Offset(Stamp(2021, 6, 1, 12, 0), 0, 0), 0, Stamp(2021, 6, 1, 12, 0)},
      // A blank stamp is 1899-12-30 00:00 before the move.
      {Offset(Stamp(0, 0, 0), 0, 0), -330, Stamp(1899, 12, 29, 18, 30)},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Source.Year << "-" << C.Source.Month << "-" << C.Source.Day << " zone "
                                    << C.Source.TimeZoneHour << ":" << C.Source.TimeZoneMinute << " at " << C.Local);
    const TPinnedUtcOffset Zone(C.Local);
    TSQLTimeStamp Dest{};
    TConvertInfo Info = InfoFor(&C.Source, &Dest);
    EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToSQLTimeStamp(Info), OK);
    EXPECT_EQ(Dest, C.Moved);
    double MSecs = 0;
    Info = InfoFor(&C.Source, &MSecs);
    EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToDateTime(Info), OK);
    Integer Date = 0;
    // Day and time of the expected stamp come from the plain converters. Ignore is needed because
    // a stamp with both parts is reported as truncated and would otherwise not be written; the
    // statuses are not of interest here.
    Info = InfoFor(&C.Moved, &Date, true);
    TDataConverters::SQLTimeStampToDate(Info);
    Integer Time = 0;
    Info = InfoFor(&C.Moved, &Time, true);
    TDataConverters::SQLTimeStampToTime(Info);
    EXPECT_EQ(MSecs, static_cast<double>(Date) * 86400000.0 + Time);
    TVariantCell Cell;
    Info = InfoFor(&C.Source, Cell.Slot());
    EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToVariant(Info), OK);
    // TTimeStamp takes the time first, then the day.
    EXPECT_DOUBLE_EQ(Cell.Value().AsDateTime(), TimeStampToDateTime({Time, Date}));
  }
}

TEST(SQLTimeStampConverters, OffsetStampsToDayAndTime) {
  struct Case {
    TSQLTimeStampOffset Source;
    TConvertStatus DateStatus;
    Integer Date;
    TConvertStatus TimeStatus;
    Integer Time;
  };
  // The loss is judged after the move to +01:00. 09:00 UTC on 1899-12-30 becomes 10:00 on the same
  // day, so the time target loses no date. 23:00 UTC becomes midnight of 5 March: the day target
  // has no time to lose, while the time target gets 0 and loses the date.
  const Case Cases[] = {
      {Offset(Stamp(2021, 3, 4, 10, 0), 1, 0), Truncated, DayNumber(2021, 3, 4), Truncated, 36000000},
      {Offset(Stamp(1899, 12, 30, 9, 0), 0, 0), Truncated, DateDelta, OK, 36000000},
      {Offset(Stamp(2021, 3, 4, 23, 0), 0, 0), OK, DayNumber(2021, 3, 5), Truncated, 0},
  };
  const TPinnedUtcOffset Zone(60);
  for (const auto &C : Cases) {
    for (bool Ignore : {false, true}) {
      Integer Date = -7;
      TConvertInfo Info = InfoFor(&C.Source, &Date, Ignore);
      EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToDate(Info), C.DateStatus);
      EXPECT_EQ(Date, C.DateStatus == OK || Ignore ? C.Date : -7);
      Integer Time = -7;
      Info = InfoFor(&C.Source, &Time, Ignore);
      EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToTime(Info), C.TimeStatus);
      EXPECT_EQ(Time, C.TimeStatus == OK || Ignore ? C.Time : -7);
    }
  }
}

TEST(SQLTimeStampConverters, InvalidOffsetStamps) {
  const TPinnedUtcOffset Zone(60);
  // A zone minute beyond 59 is refused; with Ignore the stamp moves as if it were 0.
  const TSQLTimeStampOffset BadMinute = Offset(Stamp(2021, 3, 4, 10, 0), -5, 75);
  // A marker that the refused conversion must leave in place.
  TSQLTimeStamp Dest = Stamp(7, 7, 7);
  TConvertInfo Info = InfoFor(&BadMinute, &Dest);
  EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToSQLTimeStamp(Info), Invalid);
  EXPECT_EQ(Dest, Stamp(7, 7, 7));
  Info = InfoFor(&BadMinute, &Dest, true);
  EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToSQLTimeStamp(Info), Invalid);
  // With the zone read as -05:00, 10:00 is 15:00 UTC and 16:00 at +01:00.
  EXPECT_EQ(Dest, Stamp(2021, 3, 4, 16, 0));
  // An invalid date becomes 1899-12-30 in its own zone, moved all the same.
  const TSQLTimeStampOffset BadDate = Offset(Stamp(2021, 2, 29, 10, 0), 2, 0);
  Info = InfoFor(&BadDate, &Dest, true);
  EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToSQLTimeStamp(Info), Invalid);
  // Midnight of 1899-12-30 at +02:00 is 22:00 UTC on the 29th, and 23:00 local.
  EXPECT_EQ(Dest, Stamp(1899, 12, 29, 23, 0));
  // The variant gets 1899-12-30, not moved, and only with Ignore.
  TVariantCell Cell;
  // The cell starts with an old value, so the test can see that a refused conversion does not
  // clear it.
  Cell.SetValue(Variant(1));
  Info = InfoFor(&BadDate, Cell.Slot());
  EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToVariant(Info), Invalid);
  EXPECT_EQ(Cell.Value().AsInteger(), 1);
  Info = InfoFor(&BadDate, Cell.Slot(), true);
  EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToVariant(Info), Invalid);
  EXPECT_EQ(Cell.Value().VarType(), varDate);
  // 0.0 is 1899-12-30 00:00 as a variant date.
  EXPECT_EQ(Cell.Value().AsDateTime(), 0.0);
}

// Stamps are printed field by field as they stand (not checked, an offset stamp in its
// own zone), the same through every text destination.
TEST(SQLTimeStampConverters, Text) {
  struct Case {
    TSQLTimeStampOffset Value;
    // Selects the converter family and whether the zone of Value is used or dropped.
    bool WithZone;
    const char16_t *Format;
    Integer SourceScale;
    const char *Text;
  };
  // Without a format, SourceScale sets the number of fraction digits: 6 prints .045600, and 12 is
  // held to the nine digits a nanosecond count has. A format with its own z digits decides for
  // itself, even at scale 0. In the last row the format names only the date, yet the time with
  // three digits and the zone follow it.
  static const Case Cases[] = {
      {Offset(Stamp(2021, 3, 4), 0, 0), false, u"", 0, "2021-03-04 00:00:00"},
      {Offset(Stamp(2021, 3, 4, 10, 20, 30, 45600000), 0, 0), false, u"", 6, "2021-03-04 10:20:30.045600"},
      {Offset(Stamp(2021, 3, 4, 10, 20, 30, 45600000), 0, 0), false, u"", 12, "2021-03-04 10:20:30.045600000"},
      {Offset(Stamp(2021, 3, 4, 10, 20, 30, 7), 0, 0), false, u"", 9, "2021-03-04 10:20:30.000000007"},
      {Offset(Stamp(2021, 3, 4, 0, 0, 0, 5000000), 0, 0), false, u"hh:nn:ss.zzzzzz", 0, "00:00:00.005000"},
      {Offset(Stamp(2021, 2, 30, 10), 0, 0), false, u"", 0, "2021-02-30 10:00:00"},  // not checked
      {Offset(Stamp(2021, 3, 4, 10, 20, 30), -5, 30), true, u"", 0, "2021-03-04 10:20:30 -05:30"},
      {Offset(Stamp(2021, 3, 4, 10, 20, 30), 11, 0), true, u"", 0, "2021-03-04 10:20:30 +11:00"},
      {Offset(Stamp(2021, 3, 4, 10, 20, 30), 0, 0), true, u"", 0, "2021-03-04 10:20:30 +00:00"},
      {Offset(Stamp(2021, 3, 4), 14, 5), true, u"dd/mm/yyyy", 3, "04-03-2021 00:00:00.000 +14:05"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text);
    for (Word Kind : TextKinds) {
      SCOPED_TRACE(test::KindName(Kind));
      // The same stamp without its zone fields, for the converters that expect the shorter record.
      const TSQLTimeStamp Plain = {C.Value.Year,   C.Value.Month,  C.Value.Day,      C.Value.Hour,
                                   C.Value.Minute, C.Value.Second, C.Value.Fractions};
      // The cast gives both branches a common pointer type. A DestLen of 64 has room for every
      // expected text, so nothing is cut in these cases.
      TConvertInfo Info = InfoFor(C.WithZone ? static_cast<const void *>(&C.Value) : &Plain, nullptr, false, 64);
      Info.Format = C.Format;
      Info.SourceScale = C.SourceScale;
      TConvertProcedure Converter;
      switch (Kind) {
        case dtAStr:
          Converter = C.WithZone ? &TDataConverters::SQLTimeStampOffsetToAStr : &TDataConverters::SQLTimeStampToAStr;
          break;
        case dtWStr:
          Converter = C.WithZone ? &TDataConverters::SQLTimeStampOffsetToWStr : &TDataConverters::SQLTimeStampToWStr;
          break;
        case dtExtAStr:
          Converter =
              C.WithZone ? &TDataConverters::SQLTimeStampOffsetToExtAStr : &TDataConverters::SQLTimeStampToExtAStr;
          break;
        case dtExtWStr:
          Converter =
              C.WithZone ? &TDataConverters::SQLTimeStampOffsetToExtWStr : &TDataConverters::SQLTimeStampToExtWStr;
          break;
        case dtMemo:
          Converter = C.WithZone ? &TDataConverters::SQLTimeStampOffsetToMemo : &TDataConverters::SQLTimeStampToMemo;
          break;
        // Any kind without a case of its own is tested as a wide memo, so a kind added to
        // TextKinds needs a case here.
        default:
          Converter =
              C.WithZone ? &TDataConverters::SQLTimeStampOffsetToWideMemo : &TDataConverters::SQLTimeStampToWideMemo;
          break;
      }
      const test::TTextResult R = RunTextTarget(Converter, Info, Kind);
      EXPECT_EQ(R.Status, OK);
      EXPECT_EQ(R.Text, std::optional<AnsiString>(C.Text));
      // SourceLen counts characters, not bytes: the same number is expected from the wide targets.
      EXPECT_EQ(R.SourceLen, static_cast<Integer>(std::strlen(C.Text)));
    }
  }
  // A destination too short gives csValueOverflow (text) or csStringTruncated (blob).
  const TSQLTimeStamp Source = Stamp(2021, 3, 4, 10, 20, 30);
  // The full text has 19 characters; with room for 10 only the date part arrives.
  test::TTextResult R =
      RunTextTarget(&TDataConverters::SQLTimeStampToWStr, InfoFor(&Source, nullptr, true, 10), dtWStr);
  EXPECT_EQ(R.Status, TConvertStatus::csValueOverflow);
  EXPECT_EQ(R.Text, std::optional<AnsiString>("2021-03-04"));
  R = RunTextTarget(&TDataConverters::SQLTimeStampToMemo, InfoFor(&Source, nullptr, false, 10), dtMemo);
  EXPECT_EQ(R.Status, TConvertStatus::csStringTruncated);
  // Day names need a valid date.
  const TSQLTimeStamp Bad = Stamp(2021, 2, 30);
  TConvertInfo Info = InfoFor(&Bad, nullptr, false, 64);
  Info.Format = u"dddd";
  EXPECT_THROW(RunTextTarget(&TDataConverters::SQLTimeStampToAStr, Info, dtAStr), EConvertError);
}

// The stored record is copied unchecked, Fractions included.
TEST(SQLTimeStampConverters, ByteTargets) {
  // 30 February would fail a date check, so an OK status proves that none is made.
  const TSQLTimeStamp Source = Stamp(2021, 2, 30, 10, 20, 30, 123456789);
  std::array<Byte, 24> Buffer{};
  // 16 is the size of the whole record: six 2-byte fields and the 4-byte Fractions.
  TConvertInfo Info = InfoFor(&Source, Buffer.data(), false, 16);
  EXPECT_EQ(TDataConverters::SQLTimeStampToBytes(Info), OK);
  EXPECT_EQ(std::memcmp(Buffer.data(), &Source, 16), 0);
  EXPECT_EQ(Info.SourceLen, 16);
  // This form puts a 2-byte length before the data, so 15 bytes cannot hold the 16-byte record.
  Info = InfoFor(&Source, Buffer.data(), false, 15);
  EXPECT_EQ(TDataConverters::SQLTimeStampToVarBytes(Info), TConvertStatus::csBinaryTruncated);

  const TSQLTimeStampOffset Zoned = Offset(Source, -3, 30);
  Buffer.fill(0);
  // 2 bytes of length and the 20-byte record, which is the plain stamp plus two 2-byte zone
  // fields, fill 22 exactly.
  Info = InfoFor(&Zoned, Buffer.data(), false, 22);
  EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToVarBytes(Info), OK);
  EXPECT_EQ(Buffer[0], 20);
  EXPECT_EQ(std::memcmp(Buffer.data() + 2, &Zoned, 20), 0);
  EXPECT_EQ(Info.SourceLen, 20);

  // Declared before the cell that refers to it, so it is destroyed after the cell.
  TStringHeap Heap;
  THeapCell Cell(Heap);
  // Only 8 of the 20 bytes fit; the status reports the cut, and DestLen is the number of bytes
  // stored.
  Info = InfoFor(&Zoned, Cell.Slot(), true, 8);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToExtBytes(Info), TConvertStatus::csBinaryTruncated);
  EXPECT_EQ(Info.DestLen, 8);
  EXPECT_EQ(std::memcmp(Cell.Buffer(), &Zoned, 8), 0);

  TBlobCell Blob;
  // A DestLen of 0 sets no limit for a blob: all 20 bytes arrive.
  Info = InfoFor(&Zoned, Blob.Slot(), false, 0);
  EXPECT_EQ(TDataConverters::SQLTimeStampOffsetToBlob(Info), OK);
  // The length is passed explicitly because the record contains zero bytes, which would end a
  // plain C string early.
  EXPECT_EQ(Blob.Bytes(), AnsiString(reinterpret_cast<const char *>(&Zoned), 20));
}

}  // namespace
}  // namespace qn
