// Interval structures: numbers, times, other kinds and the literal text form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "odbc/ctype/ODBCDataConverters.h"
#include "rowstore/StringHeap.h"
#include "runtime/FMTBcd.h"

namespace qn {
namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

// Builds an interval from five 32-bit slots laid over the intval union: year or day, then month or
// hour, minute, second, fraction. For example, Interval(4, true, 0, 25) is minus 25 hours.
// Clearing the structure first gives its padding known bytes, which the memcmp checks further down
// depend on.
SQL_INTERVAL_STRUCT Interval(int Kind, bool Negative, uint32_t S1, uint32_t S2 = 0, uint32_t S3 = 0, uint32_t S4 = 0,
                             uint32_t S5 = 0) {
  SQL_INTERVAL_STRUCT I;
  std::memset(&I, 0, sizeof(I));
  // The cast from int allows values outside the enumeration, such as 0, which the tests use to
  // mark a structure that has not been written.
  I.interval_type = static_cast<SQLINTERVAL>(Kind);
  I.interval_sign = Negative ? 1 : 0;
  const uint32_t Slots[5] = {S1, S2, S3, S4, S5};
  // Copying bytes fills the slots without choosing a union member, so one helper serves both the
  // year-month and the day-time kinds.
  std::memcpy(&I.intval, Slots, sizeof(Slots));
  return I;
}

struct TSlotView {
  uint32_t V[5];
};

TSlotView Slots(const SQL_INTERVAL_STRUCT &I) {
  TSlotView View;
  std::memcpy(View.V, &I.intval, sizeof(View.V));
  return View;
}

// Checks just as many slots as the list holds, from slot 1 on. A shorter list leaves the remaining
// slots unchecked; a list longer than five would read past the view.
void ExpectInterval(const SQL_INTERVAL_STRUCT &I, int Kind, int Sign, std::initializer_list<uint32_t> Expected) {
  EXPECT_EQ(static_cast<int>(I.interval_type), Kind);
  EXPECT_EQ(I.interval_sign, Sign);
  const TSlotView View = Slots(I);
  int K = 0;
  for (uint32_t V : Expected) {
    EXPECT_EQ(View.V[K], V) << "slot " << K + 1;
    ++K;
  }
}

TEST(ODBCInterval, ToNumbers) {
  SQL_INTERVAL_STRUCT Hour = Interval(4, true, 0, 25);
  TConvertInfo CI;
  CI.Source = &Hour;
  // For an interval source, SourceScale carries the interval kind. It has to be changed together
  // with Source.
  CI.SourceScale = 4;
  int32_t I32 = 0;
  CI.Dest = &I32;
  EXPECT_EQ(C::IntervalToInt32(CI), S::csSuccess);
  EXPECT_EQ(I32, -25);
  uint32_t U32 = 9;
  CI.Dest = &U32;
  // A negative interval does not fit an unsigned type. The old 9 survives until
  // IgnoreConvertErrors is set, after which 0 is stored with the same status. The flag then stays
  // on for the rest of this test.
  EXPECT_EQ(C::IntervalToUInt32(CI), S::csValueOutOfRange);
  EXPECT_EQ(U32, 9u);
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::IntervalToUInt32(CI), S::csValueOutOfRange);
  EXPECT_EQ(U32, 0u);

  // Five seconds with a fraction of 25 reads as 5.25. A double holds it exactly, while an integer
  // keeps 5 and reports the lost fraction.
  SQL_INTERVAL_STRUCT Second = Interval(6, false, 0, 0, 0, 5, 25);
  CI.Source = &Second;
  CI.SourceScale = 6;
  double D = 0;
  CI.Dest = &D;
  EXPECT_EQ(C::IntervalToFloat(CI), S::csSuccess);
  EXPECT_DOUBLE_EQ(D, 5.25);
  CI.Dest = &I32;
  EXPECT_EQ(C::IntervalToInt32(CI), S::csFractionTruncated);
  EXPECT_EQ(I32, 5);
  Int64 Bcd = 0;
  CI.Dest = &Bcd;
  // The 64-bit BCD form is an integer scaled by ten thousand: 5.25 * 10000 = 52500.
  CI.DestScale = 4;
  CI.DestLen = 10;
  EXPECT_EQ(C::IntervalToBCD(CI), S::csSuccess);
  EXPECT_EQ(Bcd, 52500);
  TBcd Fmt{};
  CI.Dest = &Fmt;
  EXPECT_EQ(C::IntervalToFMTBCD(CI), S::csSuccess);
  EXPECT_EQ(BcdToStr(Fmt), u"5.25");

  // A kind with two fields has no single numeric value, so the mapping is refused. With
  // IgnoreConvertErrors on, the destination is set to 0.
  SQL_INTERVAL_STRUCT DayToHour = Interval(8, false, 1, 2);
  CI.Source = &DayToHour;
  CI.SourceScale = 8;
  Int64 I64 = 7;
  CI.Dest = &I64;
  EXPECT_EQ(C::IntervalToInt64(CI), S::csInvalidDataMapping);
  EXPECT_EQ(I64, 0);

  SQL_INTERVAL_STRUCT Day = Interval(3, false, 1);
  CI.Source = &Day;
  CI.SourceScale = 3;
  int16_t Bool = 0;
  CI.Dest = &Bool;
  EXPECT_EQ(C::IntervalToBool(CI), S::csSuccess);
  EXPECT_EQ(Bool, 1);
}

TEST(ODBCInterval, FromNumbers) {
  // Each slot starts with a different value, so the checks show which slot a conversion wrote and
  // that its neighbours kept theirs.
  SQL_INTERVAL_STRUCT Out = Interval(0, false, 11, 22, 33, 44, 55);
  TConvertInfo CI;
  CI.Dest = &Out;

  // 5000000000 is above the largest slot value, 4294967295. The first call changes nothing; the
  // second, with IgnoreConvertErrors, stores the maximum in the day slot and sets the kind.
  Int64 Big = 5000000000LL;
  CI.Source = &Big;
  CI.DestScale = 3;
  EXPECT_EQ(C::Int64ToInterval(CI), S::csValueOutOfRange);
  ExpectInterval(Out, 0, 0, {11});
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::Int64ToInterval(CI), S::csValueOutOfRange);
  ExpectInterval(Out, 3, 0, {4294967295u, 22});

  // Months live in slot 2. Slot 1 keeps the maximum from the previous step because a number writes
  // just the slot of its kind.
  int32_t Fourteen = 14;
  CI.Source = &Fourteen;
  CI.DestScale = 2;
  EXPECT_EQ(C::Int32ToInterval(CI), S::csSuccess);
  ExpectInterval(Out, 2, 0, {4294967295u, 14, 33});

  // The whole part 2 goes to the minute slot and the half is reported as csFractionTruncated.
  double TwoAndHalf = 2.5;
  CI.Source = &TwoAndHalf;
  CI.DestScale = 5;
  EXPECT_EQ(C::FloatToInterval(CI), S::csFractionTruncated);
  ExpectInterval(Out, 5, 0, {4294967295u, 14, 2});

  double NaN = std::nan("");
  CI.Source = &NaN;
  EXPECT_EQ(C::FloatToInterval(CI), S::csValueOutOfRange);

  // The stored boolean -1 keeps its sign and becomes minus one day: sign 1, value 1.
  int16_t True = -1;
  CI.Source = &True;
  CI.DestScale = 3;
  EXPECT_EQ(C::BoolToInterval(CI), S::csSuccess);
  ExpectInterval(Out, 3, 1, {1});

  // Integer sources never write an unsuitable kind, whatever the caller asks.
  int32_t One = 1;
  CI.Source = &One;
  CI.DestScale = 10;
  EXPECT_EQ(C::Int32ToInterval(CI), S::csInvalidDataMapping);
  ExpectInterval(Out, 3, 1, {1});

  TBcd Fmt = StrToBcd(u"2.5");
  CI.Source = &Fmt;
  CI.DestScale = 3;
  EXPECT_EQ(C::FMTBCDToInterval(CI), S::csFractionTruncated);
  ExpectInterval(Out, 3, 0, {2});
  // Ten to the power of twenty exceeds the 64-bit integer range. This ends in an exception, not a
  // status, even though IgnoreConvertErrors is on.
  Fmt = StrToBcd(u"100000000000000000000");
  EXPECT_THROW(C::FMTBCDToInterval(CI), EConvertError);
  Int64 Bcd = 15000;  // 1.5
  CI.Source = &Bcd;
  EXPECT_EQ(C::BCDToInterval(CI), S::csFractionTruncated);
  ExpectInterval(Out, 3, 0, {1});
  // Puts minus one day back into Out, so that the next check can tell an untouched structure from
  // a rewritten one.
  CI.Source = &True;
  EXPECT_EQ(C::BoolToInterval(CI), S::csSuccess);

  // Two to the power of 40 does not fit a slot. Unlike Int64ToInterval, this converter stores no
  // maximum under IgnoreConvertErrors; Out keeps the minus one day from the step before.
  UInt64 Huge = 1ull << 40;
  CI.Source = &Huge;
  CI.DestScale = 3;
  EXPECT_EQ(C::UInt64ToInterval(CI), S::csValueOutOfRange);
  ExpectInterval(Out, 3, 1, {1});
}

TEST(ODBCInterval, TimesBothWays) {
  SQL_INTERVAL_STRUCT Out = Interval(0, false, 9, 9, 9, 9, 9);
  TConvertInfo CI;
  CI.Dest = &Out;
  int32_t Time = 1 * 3600000 + 30 * 60000 + 250;  // 01:30:00.250
  CI.Source = &Time;
  // A minute interval cannot take 01:30:00.250 and refuses it. Day to second has a slot for each
  // part, and the milliseconds land in the fraction slot as 250.
  CI.DestScale = 5;
  EXPECT_EQ(C::TimeToInterval(CI), S::csValueOutOfRange);
  CI.DestScale = 10;
  EXPECT_EQ(C::TimeToInterval(CI), S::csSuccess);
  ExpectInterval(Out, 10, 0, {0, 1, 30, 0, 250});

  double DateTime = (739253.0 * 86400000.0) + 10 * 3600000.0;  // 2024-01-02 10:00
  CI.Source = &DateTime;
  // An hour interval has no place for the date, so the status is csDataTruncated although the time
  // is a whole hour. With IgnoreConvertErrors slot 2 receives 10.
  CI.DestScale = 4;
  EXPECT_EQ(C::DateTimeToInterval(CI), S::csDataTruncated);
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::DateTimeToInterval(CI), S::csDataTruncated);
  ExpectInterval(Out, 4, 0, {0, 10});

  // 10:20:30.999 gives 36000000 + 1200000 + 30000 + 999 = 37230999 ms. Here the fraction slot is
  // taken as milliseconds.
  SQL_INTERVAL_STRUCT HourToSecond = Interval(12, false, 0, 10, 20, 30, 999);
  CI.Source = &HourToSecond;
  CI.SourceScale = 12;
  int32_t MSecs = 0;
  CI.Dest = &MSecs;
  EXPECT_EQ(C::IntervalToTime(CI), S::csSuccess);
  EXPECT_EQ(MSecs, 37230999);
  // A time of day ends before 24:00, so hour 24 is an invalid value. A year interval, below, fails
  // differently: that kind has no mapping to a time whatever its value.
  SQL_INTERVAL_STRUCT Bad = Interval(12, false, 0, 24);
  CI.Source = &Bad;
  CI.IgnoreConvertErrors = false;
  EXPECT_EQ(C::IntervalToTime(CI), S::csInvalidDateTimeValue);
  SQL_INTERVAL_STRUCT Year = Interval(1, false, 3);
  CI.Source = &Year;
  CI.SourceScale = 1;
  EXPECT_EQ(C::IntervalToTime(CI), S::csInvalidDataMapping);
}

TEST(ODBCInterval, BetweenKinds) {
  // Slots lists the expected destination after the call. Rows of nines with sign 0 are those where
  // nothing may be written.
  struct TCase {
    SQL_INTERVAL_STRUCT Source;
    int To;
    bool Ignore;
    S Status;
    int Sign;
    std::initializer_list<uint32_t> Slots;
  };
  // Fields are matched by meaning, not recalculated: 0-7 years to months gives 7 months, but 1-7
  // is out of range rather than 19. Losing days or whole seconds is out of range too, while a lost
  // fraction alone still succeeds, as the pair of minute to second rows shows.
  const TCase Cases[] = {
      {Interval(10, true, 3, 4, 5, 6, 7), 11, false, S::csValueOutOfRange, 0, {9, 9, 9, 9, 9}},
      {Interval(10, true, 3, 4, 5, 6, 7), 11, true, S::csValueOutOfRange, 1, {0, 4, 5, 0, 0}},
      {Interval(3, false, 3), 10, false, S::csSuccess, 0, {3, 0, 0, 0, 0}},
      {Interval(4, false, 0, 5), 13, false, S::csInvalidDataMapping, 0, {9, 9, 9, 9, 9}},
      {Interval(7, false, 0, 7), 2, false, S::csSuccess, 0, {0, 7, 0, 0, 0}},
      {Interval(7, false, 1, 7), 2, false, S::csValueOutOfRange, 0, {9, 9, 9, 9, 9}},
      {Interval(13, false, 0, 0, 0, 30, 5), 11, false, S::csValueOutOfRange, 0, {9, 9, 9, 9, 9}},
      {Interval(13, false, 0, 0, 0, 0, 5), 11, false, S::csSuccess, 0, {0, 0, 0, 0, 0}},
      // Incompatible with IgnoreConvertErrors: a single-field destination copies its slot.
      {Interval(1, false, 8), 3, true, S::csInvalidDataMapping, 0, {8, 0, 0, 0, 0}},
  };
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(I);
    const auto &Case = Cases[I];
    SQL_INTERVAL_STRUCT Source = Case.Source;
    SQL_INTERVAL_STRUCT Dest = Interval(0, false, 9, 9, 9, 9, 9);
    TConvertInfo CI;
    CI.Source = &Source;
    CI.SourceScale = static_cast<int>(Source.interval_type);
    CI.Dest = &Dest;
    CI.DestScale = Case.To;
    CI.IgnoreConvertErrors = Case.Ignore;
    EXPECT_EQ(C::IntervalToInterval(CI), Case.Status);
    // A destination counts as written after a success or whenever IgnoreConvertErrors is set.
    // Otherwise its type must still be the initial 0.
    const bool Written = Case.Status == S::csSuccess || Case.Ignore;
    ExpectInterval(Dest, Written ? Case.To : 0, Case.Sign, Case.Slots);
  }
}

TEST(ODBCInterval, Bytes) {
  // The structure takes 28 bytes, so 27 are one too few. The given bytes are copied under
  // IgnoreConvertErrors, and the last destination byte keeps its 0xAB mark.
  Byte Raw[27];
  std::memset(Raw, 3, sizeof(Raw));
  SQL_INTERVAL_STRUCT Dest = Interval(0, false, 0, 0, 0, 0, 0xABABABAB);
  TConvertInfo CI;
  CI.Source = Raw;
  CI.SourceLen = 27;
  CI.Dest = &Dest;
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::BytesToInterval(CI), S::csInvalidBinaryValue);
  Byte Check[28];
  std::memcpy(Check, &Dest, 28);
  EXPECT_EQ(Check[26], 3);
  EXPECT_EQ(Check[27], 0xAB);

  // The structure round-trips through VarBytes unchanged, interval_type included.
  SQL_INTERVAL_STRUCT Source = Interval(9, true, 1, 2, 3);
  // Two bytes of length come before the 28 bytes of data.
  Byte Var[2 + 28];
  TConvertInfo Out;
  Out.Source = &Source;
  Out.Dest = Var;
  Out.DestLen = 28;
  EXPECT_EQ(C::IntervalToVarBytes(Out), S::csSuccess);
  SQL_INTERVAL_STRUCT Back = Interval(0, false, 0);
  TConvertInfo In;
  In.Source = Var;
  In.Dest = &Back;
  // The kind asked for is 1 while the stored structure says 9. The comparison below expects 9, so
  // raw bytes are not relabelled by DestScale.
  In.DestScale = 1;
  EXPECT_EQ(C::VarBytesToInterval(In), S::csSuccess);
  EXPECT_EQ(std::memcmp(&Back, &Source, 28), 0);
}

// ---- Text ----------------------------------------------------------------------------

TEST(ODBCIntervalText, Writes) {
  // Kind is passed beside the value and decides which slots and unit names are printed.
  struct TCase {
    SQL_INTERVAL_STRUCT Value;
    int Kind;
    const char *Text;
  };
  // The sign stands before the quotes, numbers are not padded with zeros and a zero fraction is
  // left out, as in '4:5:6'. An unknown kind such as 40 still succeeds: it prints slot 1 and
  // leaves the unit name empty.
  const TCase Cases[] = {
      {Interval(1, false, 5), 1, "{INTERVAL '5' YEAR}"},
      {Interval(2, false, 0, 14), 2, "{INTERVAL '14' MONTH}"},
      {Interval(3, true, 3), 3, "{INTERVAL -'3' DAY}"},
      {Interval(6, false, 0, 0, 0, 6, 7), 6, "{INTERVAL '6.7' SECOND}"},
      {Interval(7, false, 1, 2), 7, "{INTERVAL '1-2' YEAR TO MONTH}"},
      {Interval(9, false, 3, 4, 5), 9, "{INTERVAL '3 4:5' DAY TO MINUTE}"},
      {Interval(10, true, 3, 4, 5, 6, 7), 10, "{INTERVAL -'3 4:5:6.7' DAY TO SECOND}"},
      {Interval(12, false, 0, 4, 5, 6), 12, "{INTERVAL '4:5:6' HOUR TO SECOND}"},
      {Interval(13, false, 0, 0, 5, 6, 7), 13, "{INTERVAL '5:6.7' MINUTE TO SECOND}"},
      {Interval(0, false, 5), 40, "{INTERVAL '5' }"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    AnsiString Text;
    EXPECT_EQ(C::FormatIntervalText(Case.Value, Case.Kind, Text, 100), S::csSuccess);
    EXPECT_EQ(Text, Case.Text);
  }
}

TEST(ODBCIntervalText, TruncatedText) {
  SQL_INTERVAL_STRUCT DayToSecond = Interval(10, false, 3, 4, 5, 6);
  char Buffer[64];
  TConvertInfo CI;
  CI.Source = &DayToSecond;
  CI.SourceScale = 10;
  CI.Dest = Buffer;
  // DestLen goes in as the capacity in characters and comes back as the length written, 34 here.
  // It must therefore be set again before each call that reuses the same TConvertInfo.
  CI.DestLen = 63;
  EXPECT_EQ(C::IntervalToAStr(CI), S::csSuccess);
  EXPECT_STREQ(Buffer, "{INTERVAL '3 4:5:6' DAY TO SECOND}");
  EXPECT_EQ(CI.DestLen, 34);
  // Twenty characters hold the quoted value but not the unit name. That loss is an overflow, not a
  // mere truncation.
  CI.DestLen = 20;
  EXPECT_EQ(C::IntervalToAStr(CI), S::csValueOverflow);

  SQL_INTERVAL_STRUCT Second = Interval(6, false, 0, 0, 0, 12, 345);
  WideChar Wide[64] = {};
  CI.Source = &Second;
  CI.SourceScale = 6;
  CI.Dest = Wide;
  // Fifteen characters end inside the fraction, after "{INTERVAL '12.3". The whole seconds
  // survive, so this is csFractionTruncated, and IgnoreConvertErrors lets the shortened text
  // through.
  CI.DestLen = 15;
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(C::IntervalToWStr(CI), S::csFractionTruncated);
  EXPECT_EQ(String(Wide), u"{INTERVAL '12.3");

  TStringHeap Heap;
  void *Slot = nullptr;
  CI.StringHeap = &Heap;
  // Dest is the address of a pointer here. The converter stores the text in a buffer from
  // StringHeap and puts its address into Slot; the caller has to return it with DisposeBuf.
  CI.Dest = &Slot;
  CI.DestLen = 100;
  EXPECT_EQ(C::IntervalToExtAStr(CI), S::csSuccess);
  EXPECT_STREQ(static_cast<const char *>(Slot), "{INTERVAL '12.345' SECOND}");
  Heap.DisposeBuf(Slot);
}

TEST(ODBCIntervalText, Reads) {
  struct TCase {
    const char16_t *Text;
    int Expected;
    S Status;
    int Sign;
    std::initializer_list<uint32_t> Slots;
  };
  // The expected kind settles what the text leaves open: '1:30' is minutes and seconds for kind 13
  // but hours and minutes for kind 11. A unit that is named must agree with that kind, and it
  // needs a quoted value. A minus belongs before the quotes, and a field may not exceed 2147483647
  // although a slot could hold more.
  const TCase Cases[] = {
      {u"{INTERVAL -'3 4:5:6.7' DAY TO SECOND}", 10, S::csSuccess, 1, {3, 4, 5, 6, 7}},
      {u"INTERVAL '1-2' YEAR TO MONTH", 7, S::csSuccess, 0, {1, 2}},
      {u"90", 5, S::csSuccess, 0, {0, 0, 90}},
      {u"-90", 5, S::csSuccess, 1, {0, 0, 90}},
      {u"'1:30'", 13, S::csSuccess, 0, {0, 0, 1, 30}},
      {u"'1:30'", 11, S::csSuccess, 0, {0, 1, 30}},
      {u"INTERVAL '1:30' MINUTE TO SECOND", 13, S::csSuccess, 0, {0, 0, 1, 30}},
      {u"'5' DAY", 4, S::csInvalidIntervalValue, 0, {}},
      {u"1 DAY", 3, S::csInvalidIntervalValue, 0, {}},
      {u"{interval '5' day}", 3, S::csSuccess, 0, {5}},
      {u"'1 - 2'", 7, S::csSuccess, 0, {1, 2}},
      {u"INTERVAL '3.5' SECOND(2,3)", 6, S::csSuccess, 0, {0, 0, 0, 3, 5}},
      {u"INTERVAL '3.05' SECOND", 6, S::csSuccess, 0, {0, 0, 0, 3, 5}},
      {u"'-5'", 3, S::csInvalidIntervalValue, 0, {}},
      {u"'2147483648' DAY", 3, S::csInvalidIntervalValue, 0, {}},
      {u"'2147483647' DAY", 3, S::csSuccess, 0, {2147483647u}},
      {u"'5", 3, S::csInvalidIntervalValue, 0, {}},
      {u"", 3, S::csInvalidIntervalValue, 0, {}},
      {u"'5' DAY SECOND", 3, S::csInvalidIntervalValue, 0, {}},
      {u"'5' DAY TO HOUR", 8, S::csInvalidIntervalValue, 0, {}},
      {u"'5' DAY(x)", 3, S::csInvalidIntervalValue, 0, {}},
      // Only the first eight tokens of the value are looked at.
      {u"'1 2:3:4.5 junk'", 10, S::csSuccess, 0, {1, 2, 3, 4, 5}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    // Left uninitialised on purpose of the check below: its content is compared after a success
    // and ignored after a refusal.
    SQL_INTERVAL_STRUCT I;
    EXPECT_EQ(C::ParseIntervalText(Case.Text, I, Case.Expected), Case.Status);
    if (Case.Status == S::csSuccess) {
      ExpectInterval(I, Case.Expected, Case.Sign, Case.Slots);
    }
  }
}

TEST(ODBCIntervalText, RoundTripsEveryKind) {
  for (int Kind = 1; Kind <= 13; ++Kind) {
    SCOPED_TRACE(Kind);
    // Fill every slot, then keep only the kind's own by a trip through text.
    const uint32_t All[5] = {2147483647u, 23, 59, 58, 123};
    // Zero-based slot numbers for each kind, with an empty entry for the unused kind 0. Kind 9,
    // day to minute, uses slots 0, 1 and 2.
    static const std::initializer_list<int> Used[14] = {
        {},     {0},          {1},      {0}, {1}, {2}, {3, 4}, {0, 1}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3, 4},
        {1, 2}, {1, 2, 3, 4}, {2, 3, 4}};
    uint32_t Values[5] = {};
    for (int Slot : Used[Kind]) {
      Values[Slot] = All[Slot];
    }
    // Source has zeros outside the kind's own slots, whereas Noisy has sevens there. Writing Noisy
    // and reading it back must give Source, which proves that foreign slots do not leak into the
    // text. Even kinds are negative, so both signs are covered.
    SQL_INTERVAL_STRUCT Source = Interval(Kind, Kind % 2 == 0, Values[0], Values[1], Values[2], Values[3], Values[4]);
    SQL_INTERVAL_STRUCT Noisy = Interval(Kind, Kind % 2 == 0, 7, 7, 7, 7, 7);
    for (int Slot : Used[Kind]) {
      uint32_t V[5];
      std::memcpy(V, &Noisy.intval, sizeof(V));
      V[Slot] = Values[Slot];
      std::memcpy(&Noisy.intval, V, sizeof(V));
    }
    WideChar Wide[64] = {};
    TConvertInfo Out;
    Out.Source = &Noisy;
    Out.SourceScale = Kind;
    Out.Dest = Wide;
    Out.DestLen = 63;
    ASSERT_EQ(C::IntervalToWStr(Out), S::csSuccess);
    SQL_INTERVAL_STRUCT Back;
    TConvertInfo In;
    In.Source = Wide;
    // Uses the length the writer reported, since the buffer is larger than the text.
    In.SourceLen = Out.DestLen;
    In.Dest = &Back;
    In.DestScale = Kind;
    ASSERT_EQ(C::WStrToInterval(In), S::csSuccess) << StringToUtf8(Wide);
    // Compares the whole structure, padding included. Back was never initialised, so the reader
    // itself has to clear the bytes and slots that the kind does not use.
    EXPECT_EQ(std::memcmp(&Back, &Source, sizeof(Back)), 0) << StringToUtf8(Wide);
  }
}

TEST(ODBCIntervalText, ServerTextIntoIntervalAndBack) {
  // A column that arrives as text (an interval from the server) read into each kind
  // the application binds, then written back as a parameter text.
  struct TCase {
    const char *Text;
    int Kind;
    const char *Literal;
  };
  // Writing normalises the text: 04:05:06.7 comes back as 4:5:6.7. A bare number such as 36 takes
  // its unit from the bound kind, here hours.
  static const TCase Cases[] = {
      {"'3 04:05:06.7' DAY TO SECOND", 10, "{INTERVAL '3 4:5:6.7' DAY TO SECOND}"},
      {"-'1-2' YEAR TO MONTH", 7, "{INTERVAL -'1-2' YEAR TO MONTH}"},
      {"36", 4, "{INTERVAL '36' HOUR}"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TStringHeap Heap;
    char *Slot = Heap.AllocStr(Case.Text);
    SQL_INTERVAL_STRUCT I;
    TConvertInfo In;
    // An Ext source is the address of the pointer, not the text itself, which is why Slot is
    // passed by address.
    In.Source = &Slot;
    In.SourceLen = static_cast<Integer>(std::strlen(Case.Text));
    In.Dest = &I;
    In.DestScale = Case.Kind;
    ASSERT_EQ(C::ExtAStrToInterval(In), S::csSuccess);
    void *OutSlot = nullptr;
    TConvertInfo Out;
    Out.StringHeap = &Heap;
    Out.Source = &I;
    Out.SourceScale = Case.Kind;
    Out.Dest = &OutSlot;
    Out.DestLen = 100;
    ASSERT_EQ(C::IntervalToExtAStr(Out), S::csSuccess);
    EXPECT_STREQ(static_cast<const char *>(OutSlot), Case.Literal);
    // Both buffers belong to Heap, the input from AllocStr and the output from the converter, and
    // each is released once.
    Heap.DisposeBuf(OutSlot);
    Heap.DisposeBuf(Slot);
  }
}

TEST(ODBCIntervalText, ReadsServerIntervalOutput) {
  // The server's own interval text (months, days and clock, each signed) into each kind,
  // with IgnoreConvertErrors so that a refused value still shows what arrived.
  struct TCase {
    const char16_t *Text;
    int Kind;
    S Status;
    int Sign;
    std::initializer_list<uint32_t> Slots;
  };
  // Years and months form one group, days and clock another. Inside a group, units may be
  // combined: 1 year 2 mons is 14 months, 1 year -2 mons is 10, and 100:30:00 is 100 * 60 + 30 =
  // 6030 minutes. Days are not turned into hours, so 3 days as HOUR is out of range. A non-zero
  // part of the other group gives csInvalidDataMapping, while 00:00:00 fits even YEAR.
  const TCase Cases[] = {
      {u"1 year 2 mons", 7, S::csSuccess, 0, {1, 2, 0, 0, 0}},
      {u"1 year 2 mons", 2, S::csSuccess, 0, {0, 14, 0, 0, 0}},
      {u"2 years", 1, S::csSuccess, 0, {2, 0, 0, 0, 0}},
      {u"1 year 2 mons", 1, S::csValueOutOfRange, 0, {1, 0, 0, 0, 0}},
      {u"-1 years -2 mons", 7, S::csSuccess, 1, {1, 2, 0, 0, 0}},
      {u"1 year -2 mons", 2, S::csSuccess, 0, {0, 10, 0, 0, 0}},
      {u"1 year 2 mons", 10, S::csInvalidDataMapping, 0, {0, 0, 0, 0, 0}},
      {u"1 mon", 3, S::csInvalidDataMapping, 0, {0, 0, 0, 0, 0}},
      {u"1 year 2 mons 3 days 04:05:06.5", 7, S::csInvalidDataMapping, 0, {1, 2, 0, 0, 0}},
      {u"1 year 2 mons 3 days 04:05:06.5", 10, S::csInvalidDataMapping, 0, {3, 4, 5, 6, 5}},
      {u"3 days 04:05:06.5", 10, S::csSuccess, 0, {3, 4, 5, 6, 5}},
      {u"3 days 04:05:06.5", 9, S::csValueOutOfRange, 0, {3, 4, 5, 0, 0}},
      {u"3 days 04:05:00.5", 9, S::csSuccess, 0, {3, 4, 5, 0, 0}},
      {u"3 days 04:05:06.5", 8, S::csValueOutOfRange, 0, {3, 4, 0, 0, 0}},
      {u"3 days 04:05:06.5", 12, S::csValueOutOfRange, 0, {0, 4, 5, 6, 5}},
      {u"3 days", 3, S::csSuccess, 0, {3, 0, 0, 0, 0}},
      {u"3 days", 10, S::csSuccess, 0, {3, 0, 0, 0, 0}},
      {u"3 days", 4, S::csValueOutOfRange, 0, {0, 0, 0, 0, 0}},
      {u"-3 days", 8, S::csSuccess, 1, {3, 0, 0, 0, 0}},
      {u"-00:00:01", 6, S::csSuccess, 1, {0, 0, 0, 1, 0}},
      {u"-00:00:01", 13, S::csSuccess, 1, {0, 0, 0, 1, 0}},
      {u"-00:00:01", 10, S::csSuccess, 1, {0, 0, 0, 1, 0}},
      {u"100:30:00", 12, S::csSuccess, 0, {0, 100, 30, 0, 0}},
      {u"100:30:00", 13, S::csSuccess, 0, {0, 0, 6030, 0, 0}},
      {u"100:30:00", 5, S::csSuccess, 0, {0, 0, 6030, 0, 0}},
      {u"100:30:00", 4, S::csValueOutOfRange, 0, {0, 100, 0, 0, 0}},
      {u"01:00:00.5", 4, S::csSuccess, 0, {0, 1, 0, 0, 0}},
      {u"00:00:00.25", 6, S::csSuccess, 0, {0, 0, 0, 0, 25}},
      {u"1 day 00:00:00.000001", 10, S::csSuccess, 0, {1, 0, 0, 0, 1}},
      {u"00:00:00", 1, S::csSuccess, 0, {0, 0, 0, 0, 0}},
      {u"00:00:00", 11, S::csSuccess, 0, {0, 0, 0, 0, 0}},
      // Days and clock of opposite signs fit no single sign.
      {u"-3 days +04:00:00", 8, S::csValueOutOfRange, 1, {3, 4, 0, 0, 0}},
      {u"1 day -04:00:00", 8, S::csValueOutOfRange, 0, {1, 4, 0, 0, 0}},
      // Malformed server text stays invalid.
      {u"1 day 1:2:3:4", 10, S::csInvalidIntervalValue, 0, {}},
      {u"5- days", 3, S::csInvalidIntervalValue, 0, {}},
      {u"2147483647 days 1 day", 3, S::csInvalidIntervalValue, 0, {}},
      // Literal punctuation keeps the literal's own verdict.
      {u"'5' DAY", 4, S::csInvalidIntervalValue, 0, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text) + " kind " + std::to_string(Case.Kind));
    String Text(Case.Text);
    // Filled with nines so that the zeros expected in unused slots must have been written by the
    // conversion.
    SQL_INTERVAL_STRUCT I = Interval(0, false, 9, 9, 9, 9, 9);
    TConvertInfo CI;
    CI.Source = Text.data();
    CI.SourceLen = static_cast<Integer>(Text.size());
    CI.Dest = &I;
    CI.DestScale = Case.Kind;
    CI.IgnoreConvertErrors = true;
    EXPECT_EQ(C::WStrToInterval(CI), Case.Status);
    // Text that cannot be parsed at all has no expected slots, so the destination is compared for
    // the other statuses, including refusals that still store what fits.
    if (Case.Status != S::csInvalidIntervalValue) {
      ExpectInterval(I, Case.Kind, Case.Sign, Case.Slots);
    }
  }
  // Without IgnoreConvertErrors a refused value writes nothing.
  String Text(u"3 days 04:05:06");
  SQL_INTERVAL_STRUCT I = Interval(0, false, 9, 9, 9, 9, 9);
  TConvertInfo CI;
  CI.Source = Text.data();
  CI.SourceLen = static_cast<Integer>(Text.size());
  CI.Dest = &I;
  // HOUR has no place for the three days or the minutes and seconds. The structure must keep type
  // 0 and its nines.
  CI.DestScale = 4;
  EXPECT_EQ(C::WStrToInterval(CI), S::csValueOutOfRange);
  ExpectInterval(I, 0, 0, {9, 9, 9, 9, 9});
}

}  // namespace
}  // namespace qn
