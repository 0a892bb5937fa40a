/*
 * Exercises low-level helpers of TDataConverters one call at a time, through tables of inputs and
 * expected results. The Helpers struct derives from the class and republishes the helpers with
 * using declarations, so the tests can call them directly. Where a helper takes an Ignore flag,
 * both settings are tried: without it a failed conversion must leave the target alone, with it a
 * clamped, cut or zeroed value is written. Targets are often filled with a marker first, so that a
 * stray or missing write shows up. The time zone test swaps a shared provider and has to release
 * it at the end.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "convert/DataConverters.h"
#include "platform/TimeZone.h"

namespace qn {
namespace {

// Opens the helpers to the tests.
struct Helpers : TDataConverters {
  using TDataConverters::ChangeDecimalSeparator;
  using TDataConverters::CheckedDateTimeToTimeStamp;
  using TDataConverters::CheckedInt64ToBCD;
  using TDataConverters::CheckedInt64ToInt16;
  using TDataConverters::CheckedInt64ToInt32;
  using TDataConverters::CheckedInt64ToInt8;
  using TDataConverters::CheckedInt64ToUInt16;
  using TDataConverters::CheckedInt64ToUInt32;
  using TDataConverters::CheckedInt64ToUInt8;
  using TDataConverters::GuidTextToBytes;
  using TDataConverters::ParseGuidValue;
  using TDataConverters::SQLTimeStampToLocalOffset;
  using TDataConverters::ValidateSQLTimeStamp;
  using TDataConverters::ValidateSQLTimeStampOffset;
};

using TNarrow = TConvertStatus (*)(Int64, void *, bool);

// An out-of-range value gives the same status with and without Ignore; the flag decides only
// whether the nearest limit is stored. For example, 128 to Int8 stores 127, and -1 to an unsigned
// type stores 0.
TEST(CheckedInt64, NarrowingRangesAndClamps) {
  constexpr auto OK = TConvertStatus::csSuccess;
  constexpr auto Out = TConvertStatus::csValueOutOfRange;
  struct Case {
    TNarrow Func;
    size_t Width;
    bool Signed;
    Int64 Value;
    TConvertStatus Status;
    Int64 Stored;  // with Ignore
  };
  static const Case Cases[] = {
      {&Helpers::CheckedInt64ToInt8, 1, true, 127, OK, 127},
      {&Helpers::CheckedInt64ToInt8, 1, true, -128, OK, -128},
      {&Helpers::CheckedInt64ToInt8, 1, true, 128, Out, 127},
      {&Helpers::CheckedInt64ToInt8, 1, true, -129, Out, -128},
      {&Helpers::CheckedInt64ToUInt8, 1, false, 255, OK, 255},
      {&Helpers::CheckedInt64ToUInt8, 1, false, 256, Out, 255},
      {&Helpers::CheckedInt64ToUInt8, 1, false, -1, Out, 0},
      {&Helpers::CheckedInt64ToInt16, 2, true, -32768, OK, -32768},
      {&Helpers::CheckedInt64ToInt16, 2, true, 32768, Out, 32767},
      {&Helpers::CheckedInt64ToInt16, 2, true, std::numeric_limits<Int64>::min(), Out, -32768},
      {&Helpers::CheckedInt64ToUInt16, 2, false, -1, Out, 0},
      {&Helpers::CheckedInt64ToUInt16, 2, false, 65536, Out, 65535},
      {&Helpers::CheckedInt64ToUInt16, 2, false, 65535, OK, 65535},
      {&Helpers::CheckedInt64ToInt32, 4, true, 2147483647, OK, 2147483647},
      {&Helpers::CheckedInt64ToInt32, 4, true, -2147483649LL, Out, -2147483648LL},
      {&Helpers::CheckedInt64ToInt32, 4, true, std::numeric_limits<Int64>::max(), Out, 2147483647},
      {&Helpers::CheckedInt64ToUInt32, 4, false, 4294967295LL, OK, 4294967295LL},
      {&Helpers::CheckedInt64ToUInt32, 4, false, 4294967296LL, Out, 4294967295LL},
      {&Helpers::CheckedInt64ToUInt32, 4, false, -5, Out, 0},
      {&Helpers::CheckedInt64ToUInt32, 4, false, 0, OK, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Width << " bytes, value " << C.Value);
    for (bool Ignore : {false, true}) {
      // The value goes in at offset 1, which leaves a marker byte on both sides. The widest target
      // has 4 bytes and ends at index 4, so the guard behind it, at index 5, is still inside the
      // buffer.
      std::array<Byte, 9> Buf;
      Buf.fill(0xEE);
      EXPECT_EQ(C.Func(C.Value, Buf.data() + 1, Ignore), C.Status);
      EXPECT_EQ(Buf[0], 0xEE);
      EXPECT_EQ(Buf[1 + C.Width], 0xEE);  // the target's width only
      // A refused value has no stored result to compare, so the round ends once the target is seen
      // to be untouched. Successful values go on with both settings of Ignore.
      if (C.Status != OK && !Ignore) {
        EXPECT_EQ(Buf[1], 0xEE) << "written without Ignore";
        continue;
      }
      Int64 Stored = 0;
      if (C.Signed) {
        int64_t Raw = 0;
        std::memcpy(&Raw, Buf.data() + 1, C.Width);
        const int Shift = static_cast<int>(64 - 8 * C.Width);
        // Sign-extends the copied bytes by moving the target's top bit up to bit 63 and shifting
        // back. For one byte holding 0x80, Shift is 56 and the result is -128. The left shift is
        // done unsigned so that it cannot overflow a signed type. Reading the value this way
        // relies on little-endian byte order.
        Stored = static_cast<Int64>(static_cast<uint64_t>(Raw) << Shift) >> Shift;
      } else {
        uint64_t Raw = 0;
        std::memcpy(&Raw, Buf.data() + 1, C.Width);
        // The upper bytes of Raw are still zero, so no extension is needed: a single 0xFF reads as
        // 255.
        Stored = static_cast<Int64>(Raw);
      }
      EXPECT_EQ(Stored, C.Stored);
    }
  }
}

// The Int64 holds the number times 10000, so a scale of s allows only multiples of 10^(4-s). With
// scale 2 the step is 100, and 12345 is cut to 12300.
TEST(CheckedInt64, BcdScaleCheck) {
  constexpr auto OK = TConvertStatus::csSuccess;
  constexpr auto Bad = TConvertStatus::csInvalidValueScale;
  struct Case {
    Int64 Value;
    Integer Precision, Scale;
    TConvertStatus Status;
    Int64 Stored;  // with Ignore
  };
  // Precision matters here only in telling scale 0 with limits from no limits at all: 15000 fails
  // with 10 and 0 but passes with 0 and 0. It does not restrict the digits, as the last row shows,
  // where precision 1 still keeps every whole digit of the smallest Int64.
  static const Case Cases[] = {
      {15000, 10, 0, Bad, 10000},    // 1.5 with no decimals allowed
      {-15000, 10, 0, Bad, -10000},  // cut toward zero
      {15000, 0, 0, OK, 15000},      // no limits: unchecked
      {15000, 0, 1, OK, 15000},      // 1.5 with one decimal
      {12345, 0, 2, Bad, 12300},     // 1.2345 to 2 decimals
      {12345, 5, 3, Bad, 12340},
      {-12345, 5, 3, Bad, -12340},
      {12340, 5, 3, OK, 12340},
      {12345, 5, 4, OK, 12345},   // scale 4 is never checked
      {12345, 5, -1, OK, 12345},  // negative scale: no check
      {12345, -3, -1, OK, 12345},
      {std::numeric_limits<Int64>::min(), 1, 0, Bad, std::numeric_limits<Int64>::min() / 10000 * 10000},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Value << " p" << C.Precision << " s" << C.Scale);
    Int64 Dest = 7;
    EXPECT_EQ(Helpers::CheckedInt64ToBCD(C.Value, &Dest, C.Precision, C.Scale, false), C.Status);
    // The 7 must survive a refused value, since nothing may be written without Ignore.
    EXPECT_EQ(Dest, C.Status == OK ? C.Value : 7);
    // Reset, so that the check below sees only what the second call wrote.
    Dest = 7;
    EXPECT_EQ(Helpers::CheckedInt64ToBCD(C.Value, &Dest, C.Precision, C.Scale, true), C.Status);
    EXPECT_EQ(Dest, C.Stored);
  }
}

// Both the dot and the comma count as separators, and the search ends at the first one. That is
// why "1.234,5" with a dot stays as it is: its first separator is replaced by itself and the comma
// is never reached.
TEST(ChangeDecimalSeparator, ReplacesTheFirstSeparatorOnly) {
  struct Case {
    const char16_t *In;
    WideChar Sep;
    const char16_t *Out;
  };
  static const Case Cases[] = {
      {u"1,5", u'.', u"1.5"},         {u"1.5", u',', u"1,5"}, {u"1.234,5", u'.', u"1.234,5"},
      {u"1,234.5", u'#', u"1#234.5"}, {u"", u'.', u""},       {u"15", u',', u"15"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.In));
    String Num = C.In;
    Helpers::ChangeDecimalSeparator(Num, C.Sep);
    EXPECT_EQ(Num, C.Out);
  }
  // The one-argument form uses the process's decimal separator.
  String Num = u"-12,5e3";
  // The expected text below holds only while the process separator is a dot.
  Helpers::ChangeDecimalSeparator(Num);
  EXPECT_EQ(Num, u"-12.5e3");
}

// Byte 0 comes from the first two digits and so on to the end, with no byte swapping in the
// leading groups. Braces and hyphens are optional, and malformed text still returns csSuccess,
// with the bytes that were not read set to zero.
TEST(GuidTextToBytes, ReadsPairsInTextOrder) {
  using B = std::array<Byte, 16>;
  const B Counting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  struct Case {
    const char *Text;
    B Expected;
  };
  static const Case Cases[] = {
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}", Counting},
      {"00112233-4455-6677-8899-aabbccddeeff", Counting},
      {"00112233445566778899aAbBcCdDeEfF", Counting},
      // Only the 36 characters after the brace count.
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}1234", Counting},
      // Reading stops at the first pair that is not two hex digits.
      {"0011zz33-4455-6677-8899-AABBCCDDEEFF", {0x00, 0x11}},
      {"0011", {0x00, 0x11}},
      {"001", {0x00}},
      {"", {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text);
    B Dest;
    // The marker proves that the zero tail is really written: "001" must give sixteen zero bytes,
    // since its lone last digit forms no pair.
    Dest.fill(0x77);
    EXPECT_EQ(Helpers::GuidTextToBytes(C.Text, static_cast<Integer>(std::strlen(C.Text)), Dest.data(), 16, false),
              TConvertStatus::csSuccess);
    EXPECT_EQ(Dest, C.Expected);
  }
  // SourceLen bounds the text.
  B Dest{};
  // The literal goes on after four characters, so reading past SourceLen would put 0x22 into the
  // third byte.
  EXPECT_EQ(Helpers::GuidTextToBytes("00112233", 4, Dest.data(), 16, false), TConvertStatus::csSuccess);
  EXPECT_EQ(Dest, (B{0x00, 0x11}));
}

// A destination under 16 bytes never gets part of a GUID. Without Ignore the call fails and writes
// nothing; with Ignore it succeeds and zeroes just the bytes the caller offered.
TEST(GuidTextToBytes, ShortDestination) {
  const char *Text = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  std::array<Byte, 16> Dest;
  Dest.fill(0x77);
  EXPECT_EQ(Helpers::GuidTextToBytes(Text, 38, Dest.data(), 15, false), TConvertStatus::csBinaryTruncated);
  EXPECT_EQ(Dest[0], 0x77);
  EXPECT_EQ(Helpers::GuidTextToBytes(Text, 38, Dest.data(), 10, true), TConvertStatus::csSuccess);
  for (size_t I = 0; I < 16; ++I) {
    // Bytes from index 10 on lie outside the given length and must keep the marker.
    EXPECT_EQ(Dest[I], I < 10 ? 0 : 0x77) << I;
  }
}

// The source counts milliseconds and is rounded to a whole number before it is split into day and
// time. This is why 86399999.6 becomes day 1, time 0, and not a time equal to a full day.
TEST(CheckedDateTimeToTimeStamp, SplitsAndReplaces) {
  constexpr auto OK = TConvertStatus::csSuccess;
  constexpr auto Bad = TConvertStatus::csInvalidDateTimeValue;
  constexpr double Day = 86400000.0;
  struct Case {
    double Source;
    TConvertStatus Status;
    Integer Date, Time;
  };
  // The bad parts are replaced separately. -1.0 splits into day 0 and time -1, so only the time is
  // reset; -Day - 5.0 has a negative day too, which becomes DateDelta. Day 0 itself is accepted.
  static const Case Cases[] = {
      {59926521600000.0, OK, DateDelta, 0},             // 1899-12-30 00:00
      {DateDelta * Day + 1234.5, OK, DateDelta, 1234},  // halves to even
      {DateDelta * Day + 1235.5, OK, DateDelta, 1236},
      {Day + 0.4, OK, 1, 0},
      {86399999.6, OK, 1, 0},  // rounds up into the next day
      {0.0, OK, 0, 0},
      {-1.0, Bad, 0, 0},  // Date 0, Time -1
      {-Day - 5.0, Bad, DateDelta, 0},
      {1e300, Bad, DateDelta, 0},  // beyond any day number
      {std::nan(""), Bad, DateDelta, 0},
      {-std::numeric_limits<double>::infinity(), Bad, DateDelta, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Source);
    // Neither value can be a valid result, so a field the helper leaves unset is noticed.
    TTimeStamp Stamp{-9, -9};
    EXPECT_EQ(Helpers::CheckedDateTimeToTimeStamp(C.Source, Stamp), C.Status);
    EXPECT_EQ(Stamp.Date, C.Date);
    EXPECT_EQ(Stamp.Time, C.Time);
  }
}

// A date of three zeros passes as "no date", but once one of its fields is set, all three must
// form a real calendar date. Hours, minutes and seconds are checked in both cases.
TEST(ValidateSQLTimeStamp, AcceptsZeroPartsAndRealDates) {
  // A rejected stamp is replaced as a whole by this value, even if only one field was wrong.
  constexpr TSQLTimeStamp Zero = {1899, 12, 30, 0, 0, 0, 0};
  struct Case {
    TSQLTimeStamp Stamp;
    bool Valid;
  };
  static const Case Cases[] = {
      {{2021, 2, 28, 23, 59, 59, 999999999}, true},
      {{2021, 2, 29, 0, 0, 0, 0}, false},
      {{2020, 2, 29, 0, 0, 0, 0}, true},
      {{0, 0, 0, 10, 0, 0, 0}, true},     // time only
      {{2021, 3, 4, 0, 0, 0, 0}, true},   // date only
      {{0, 0, 0, 0, 0, 0, 12345}, true},  // the fraction is never checked
      {{0, 1, 1, 0, 0, 0, 0}, false},     // a date part with a zero field
      {{2021, 13, 1, 0, 0, 0, 0}, false},
      {{2021, 4, 31, 0, 0, 0, 0}, false},
      {{2021, 4, 30, 24, 0, 0, 0}, false},
      {{0, 0, 0, 0, 60, 0, 0}, false},
      {{0, 0, 0, 0, 0, 60, 0}, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Stamp.Year << "-" << C.Stamp.Month << "-" << C.Stamp.Day << " " << C.Stamp.Hour
                                    << ":" << C.Stamp.Minute << ":" << C.Stamp.Second);
    TSQLTimeStamp Dest{};
    EXPECT_EQ(Helpers::ValidateSQLTimeStamp(C.Stamp, Dest),
              C.Valid ? TConvertStatus::csSuccess : TConvertStatus::csInvalidSQLTimeStampValue);
    const TSQLTimeStamp &Want = C.Valid ? C.Stamp : Zero;
    EXPECT_EQ(std::memcmp(&Dest, &Want, sizeof(Dest)), 0);

    TSQLTimeStampOffset Offset{C.Stamp.Year,
                               C.Stamp.Month,
                               C.Stamp.Day,
                               C.Stamp.Hour,
                               C.Stamp.Minute,
                               C.Stamp.Second,
                               C.Stamp.Fractions,
                               -5,
                               30};
    TSQLTimeStampOffset OffsetDest{};
    EXPECT_EQ(Helpers::ValidateSQLTimeStampOffset(Offset, OffsetDest),
              C.Valid ? TConvertStatus::csSuccess : TConvertStatus::csInvalidSQLTimeStampValue);
    // Compares just the leading part, which relies on TSQLTimeStampOffset beginning with the same
    // layout as TSQLTimeStamp. The zone fields behind it are checked on their own.
    EXPECT_EQ(std::memcmp(&OffsetDest, &Want, sizeof(Want)), 0);
    EXPECT_EQ(OffsetDest.TimeZoneHour, -5);  // the zone is kept
    EXPECT_EQ(OffsetDest.TimeZoneMinute, 30);
  }
  // Zone minutes outside 0..59 are reset on a stamp that passes.
  for (SmallInt Minute : {SmallInt(-30), SmallInt(60)}) {
    TSQLTimeStampOffset Offset{2021, 3, 4, 0, 0, 0, 0, 99, Minute};
    TSQLTimeStampOffset Dest{};
    // The status reports a failure although the date is good and stays in Dest; only the minute is
    // replaced.
    EXPECT_EQ(Helpers::ValidateSQLTimeStampOffset(Offset, Dest), TConvertStatus::csInvalidSQLTimeStampValue);
    EXPECT_EQ(Dest.TimeZoneMinute, 0);
    EXPECT_EQ(Dest.TimeZoneHour, 99);  // not checked
    EXPECT_EQ(Dest.Day, 4);
  }
}

// The offset is the negated sum of Bias and, in daylight time, DaylightBias. For 300 and -60 that
// is 240 minutes, so the hour is -4.
TEST(SQLTimeStampToLocalOffset, ZoneOfNow) {
  struct Case {
    Integer Bias;  // UTC = local + Bias
    TTimeZoneId State;
    Integer DaylightBias;
    SmallInt Hour, Minute;
  };
  // The hour alone carries the sign and the minute stays positive: a bias of 330 gives -5 and 30,
  // not -5 and -30.
  static const Case Cases[] = {
      {-330, TTimeZoneId::Standard, 0, 5, 30},  // India
      {330, TTimeZoneId::Standard, 0, -5, 30},  {0, TTimeZoneId::Standard, 0, 0, 0},
      {300, TTimeZoneId::Daylight, -60, -4, 0},  // New York in summer
      {-60, TTimeZoneId::Daylight, -60, 2, 0},  {210, TTimeZoneId::Standard, 0, -3, 30},
  };
  const TSQLTimeStamp Stamp = {2021, 7, 1, 12, 34, 56, 789};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Bias);
    TTimeZoneInformation Info;
    Info.Bias = C.Bias;
    Info.DaylightBias = C.DaylightBias;
    // Standard cases leave the switch dates at their defaults and depend on Bias alone.
    if (C.State == TTimeZoneId::Daylight) {
      Info.DaylightDate.wMonth = 3;
      Info.DaylightDate.wDay = 5;
      Info.StandardDate.wMonth = 10;
      Info.StandardDate.wDay = 5;
    }
    // The fixed provider supplies both the bias and the daylight state, so the result does not
    // depend on the zone or date of the machine running the test.
    SetTimeZoneProvider(std::make_shared<TFixedTimeZoneProvider>(Info, C.State));
    TSQLTimeStampOffset Dest{};
    Helpers::SQLTimeStampToLocalOffset(Stamp, Dest);
    EXPECT_EQ(std::memcmp(&Dest, &Stamp, sizeof(Stamp)), 0);  // not shifted
    EXPECT_EQ(Dest.TimeZoneHour, C.Hour);
    EXPECT_EQ(Dest.TimeZoneMinute, C.Minute);
  }
  // The provider outlives this test, so the last fixed zone is released here to keep it from
  // reaching later tests.
  SetTimeZoneProvider(nullptr);
}

// Outer white space is dropped and either brace may be missing, yet the output has both braces and
// keeps the case of the digits. Invalid text keeps its error status with Ignore as well, but then
// the all-zero GUID is written.
TEST(ParseGuidValue, ValidAndInvalidText) {
  constexpr auto OK = TConvertStatus::csSuccess;
  constexpr auto Bad = TConvertStatus::csInvalidGUIDValue;
  const char *Zero = "{00000000-0000-0000-0000-000000000000}";
  struct Case {
    const char16_t *Text;
    TConvertStatus Status;
    const char *Written;  // the text written with Ignore
  };
  static const Case Cases[] = {
      {u"0f8fad5b-d9cb-469f-a165-70867728950e", OK, "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
      {u" {0F8FAD5B-D9CB-469F-A165-70867728950E}\t", OK, "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
      {u"{0f8fad5b-d9cb-469f-a165-70867728950e", OK, "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
      {u"0f8fad5b-d9cb-469f-a165-70867728950e}", OK, "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
      {u"a", Bad, nullptr},
      {u"", Bad, nullptr},
      {u"{0f8fad5bd9cb469fa16570867728950e0000}", Bad, nullptr},  // 38 without hyphens
      {u"0f8fad5b-d9cb-469f-a165-70867728950g", Bad, nullptr},
      {u"0f8fad5b-d9cb-469f-a165-70867728950", Bad, nullptr},
      {u"0f8fad5b-d9cb-469f-a165_70867728950e", Bad, nullptr},
      {u"(0f8fad5b-d9cb-469f-a165-70867728950e)", Bad, nullptr},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    for (bool Ignore : {false, true}) {
      char Dest[40];
      // Fills the buffer so that an unwanted write is visible in the refused cases. The 40
      // characters leave room for the 38 of the GUID and a terminator.
      std::memset(Dest, '#', sizeof(Dest));
      Integer SourceLen = 123;
      Integer DestLen = 5;  // not consulted: a GUID always gets 38 characters
      EXPECT_EQ(Helpers::ParseGuidValue(C.Text, SourceLen, Dest, DestLen, Ignore), C.Status);
      if (C.Status != OK && !Ignore) {
        EXPECT_EQ(SourceLen, 123);
        EXPECT_EQ(DestLen, 5);
        EXPECT_EQ(Dest[0], '#');
        continue;
      }
      // Both lengths are also outputs and become 38 whatever the input was, even for 36 characters
      // without braces or for invalid text.
      EXPECT_EQ(SourceLen, 38);
      EXPECT_EQ(DestLen, 38);
      // Building the string from a plain pointer requires the helper to end the text with a null
      // character, because the rest of the buffer is filled with '#'.
      EXPECT_EQ(std::string(Dest), C.Status == OK ? C.Written : Zero);
    }
  }
}

}  // namespace
}  // namespace qn
