// Text read as numbers, Booleans and dates: every row runs through the four text source
// kinds (8-bit and UTF-16, in the record and in a heap buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convert/DataConverters.h"
#include "convert/support/ConvertCells.h"
#include "convert/support/TextSourceFuzz.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::ConverterFor;
using test::KindName;
using test::TextSourceKinds;
using test::TPinnedUtcOffset;
using test::TTextSource;

// The status for unreadable text follows the destination: integer kinds report BadInt,
// floating-point and decimal kinds BadNum, date and time kinds BadDate. Range and Fraction are for
// text that does read as a number but does not fit.
constexpr auto OK = TConvertStatus::csSuccess;
constexpr auto BadInt = TConvertStatus::csInvalidIntegerValue;
constexpr auto BadNum = TConvertStatus::csInvalidNumericValue;
constexpr auto Range = TConvertStatus::csValueOutOfRange;
constexpr auto Fraction = TConvertStatus::csFractionTruncated;
constexpr auto BadDate = TConvertStatus::csInvalidDateTimeValue;

// Fill: what a destination holds before the call, to see whether it was written.
constexpr Byte Fill = 0xA5;

// The outcome of one conversion. Dest must stay larger than the widest value tested, because some
// tests also read the byte just after the value to catch an overrun.
struct TCall {
  TConvertStatus Status;
  Byte Dest[40];
  bool Written;
};

// Converts Text from Kind to DestKind into a destination of Size bytes.
TCall Convert(Word Kind, StringView Text, Word DestKind, size_t Size, bool Ignore, Integer DestLen = 0,
              Integer DestScale = 0) {
  // Source owns the text that Info.Source points to, so it has to live until the converter has
  // returned.
  TTextSource Source(Kind, Text);
  TCall R{};
  // The fill replaces the zeros from the initialiser. Zero is a common expected result, so a
  // zeroed buffer could not tell a written 0 from an untouched destination.
  std::memset(R.Dest, Fill, sizeof(R.Dest));
  TConvertInfo Info;
  Info.Source = Source.Source();
  Info.SourceLen = Source.Len();
  Info.Dest = R.Dest;
  Info.DestLen = DestLen;
  Info.DestScale = DestScale;
  Info.IgnoreConvertErrors = Ignore;
  Info.Format = u"dd.mm.yyyy";  // has no effect on text sources
  // The date rows depend on these settings: with them 2021-03-04 parses and 04.03.2021 does not.
  Info.FormatSettingsPtr = &DefaultFormatSettings();
  const TConvertProcedure Converter = ConverterFor(Kind, DestKind);
  EXPECT_NE(Converter, nullptr);
  R.Status = Converter(Info);
  R.Written = false;
  // One changed byte within Size is enough to count as written. A value made up only of 0xA5
  // bytes, such as 165 in dtUInt8, would look untouched, so new rows should avoid such values.
  for (size_t I = 0; I < Size; ++I) {
    R.Written = R.Written || R.Dest[I] != Fill;
  }
  EXPECT_EQ(Info.SourceLen, Source.Len()) << "unchanged";
  return R;
}

// Widens a stored integer of any tested kind to 64 bits so that one comparison serves them all.
// Signed kinds are sign-extended first: the dtInt8 byte 0x80 becomes 0xFFFFFFFFFFFFFF80, which
// equals -128 cast to UInt64. Unsigned kinds are zero-extended.
UInt64 ReadInteger(const Byte *Dest, Word Kind) {
  switch (Kind) {
    case dtInt8:
      return static_cast<UInt64>(static_cast<Int64>(static_cast<int8_t>(Dest[0])));
    case dtUInt8:
      return Dest[0];
    case dtInt16: {
      int16_t V;
      // Copying the bytes avoids reading a Byte buffer through a pointer of another type, which
      // could break alignment and aliasing rules.
      std::memcpy(&V, Dest, 2);
      return static_cast<UInt64>(static_cast<Int64>(V));
    }
    case dtUInt16: {
      uint16_t V;
      std::memcpy(&V, Dest, 2);
      return V;
    }
    case dtInt32: {
      int32_t V;
      std::memcpy(&V, Dest, 4);
      return static_cast<UInt64>(static_cast<Int64>(V));
    }
    case dtUInt32: {
      uint32_t V;
      std::memcpy(&V, Dest, 4);
      return V;
    }
    // Both 64-bit kinds end here. They already fill the result, so signedness makes no difference
    // to the bits.
    default: {
      UInt64 V;
      std::memcpy(&V, Dest, 8);
      return V;
    }
  }
}

size_t IntegerSize(Word Kind) {
  switch (Kind) {
    case dtInt8:
    case dtUInt8:
      return 1;
    case dtInt16:
    case dtUInt16:
      return 2;
    case dtInt32:
    case dtUInt32:
      return 4;
    // Must agree with the default branch of ReadInteger, which reads 8 bytes.
    default:
      return 8;
  }
}

TEST(TextSources, Integers) {
  struct Case {
    const char16_t *Text;
    Word Kind;
    TConvertStatus Status;        // without Ignore (written only on success)
    TConvertStatus IgnoreStatus;  // with Ignore
    // A dtUInt64 result is given by its bit pattern, so 18446744073709551615 appears as -1.
    Int64 Value;                  // written with Ignore
  };
  // With Ignore, a value out of range is clamped to the nearest limit for kinds up to 32 bits: 300
  // gives 127 in dtInt8 and -1 gives 0 in dtUInt8. The 64-bit kinds give 0 instead. The row 300.5
  // breaks two rules and its status depends on Ignore: Fraction without it, Range with it. The
  // lowest Int64 is written as a subtraction because 9223372036854775808 does not fit a signed
  // literal.
  static const Case Cases[] = {
      {u"  42  ", dtInt32, OK, OK, 42},
      {u"$1F", dtInt16, BadInt, BadInt, 0},  // a hexadecimal form is no number
      {u"0x1f", dtInt16, BadInt, BadInt, 0},
      {u"X1F", dtUInt8, BadInt, BadInt, 0},
      {u"x1", dtInt32, BadInt, BadInt, 0},
      {u"-0x1", dtInt64, BadInt, BadInt, 0},
      {u"1e3", dtInt16, OK, OK, 1000},
      {u" +7\t", dtUInt32, OK, OK, 7},
      {u"12.5", dtInt32, Fraction, Fraction, 12},
      {u"-12.5", dtInt32, Fraction, Fraction, -12},
      {u"300", dtInt8, Range, Range, 127},
      {u"-300", dtInt8, Range, Range, -128},
      {u"300.5", dtInt8, Fraction, Range, 127},
      {u"-1", dtUInt8, Range, Range, 0},
      {u"65535", dtUInt16, OK, OK, 65535},
      {u"65536", dtUInt16, Range, Range, 65535},
      {u"4294967295", dtUInt32, OK, OK, 4294967295LL},
      {u"-2147483649", dtInt32, Range, Range, -2147483647LL - 1},
      {u"9223372036854775807", dtInt64, OK, OK, 9223372036854775807LL},
      {u"-9223372036854775808", dtInt64, OK, OK, -9223372036854775807LL - 1},
      {u"9223372036854775808", dtInt64, Range, Range, 0},
      {u"1e19", dtInt64, Range, Range, 0},
      {u"$FFFFFFFFFFFFFFFF", dtInt64, BadInt, BadInt, 0},
      {u"0x1", dtUInt64, BadInt, BadInt, 0},
      {u"18446744073709551615", dtUInt64, OK, OK, -1},
      {u"1e19", dtUInt64, OK, OK, static_cast<Int64>(10000000000000000000ULL)},
      {u"2e19", dtUInt64, Range, Range, 0},
      {u"-1", dtUInt64, Range, Range, 0},
      {u"-0", dtUInt64, OK, OK, 0},
      {u"abc", dtInt32, BadInt, BadInt, 0},
      {u"", dtInt8, BadInt, BadInt, 0},
      {u"1,5", dtInt32, BadInt, BadInt, 0},
      {u"12 34", dtInt64, BadInt, BadInt, 0},
      {u"\x0660", dtInt32, BadInt, BadInt, 0},  // no digits other than 0-9
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "'" << StringToUtf8(C.Text) << "' kind " << C.Kind);
    for (Word Kind : TextSourceKinds) {
      SCOPED_TRACE(KindName(Kind));
      const size_t Size = IntegerSize(C.Kind);
      TCall R = Convert(Kind, C.Text, C.Kind, Size, false);
      EXPECT_EQ(R.Status, C.Status);
      // Without Ignore even a usable result is held back: 12.5 reports Fraction and leaves the
      // destination untouched, although 12 is written with Ignore.
      EXPECT_EQ(R.Written, C.Status == OK);
      if (C.Status == OK) {
        EXPECT_EQ(ReadInteger(R.Dest, C.Kind), static_cast<UInt64>(C.Value));
      }
      R = Convert(Kind, C.Text, C.Kind, Size, true);
      EXPECT_EQ(R.Status, C.IgnoreStatus);
      // With Ignore the destination is checked for failures too, so unreadable text must store 0
      // rather than leave the fill.
      EXPECT_EQ(ReadInteger(R.Dest, C.Kind), static_cast<UInt64>(C.Value));
      EXPECT_EQ(R.Dest[Size], Fill) << "only the kind's width is written";
    }
  }
}

TEST(TextSources, FloatingPoint) {
  struct Case {
    const char16_t *Text;
    Word Kind;
    TConvertStatus Status;
    double Value;  // written with Ignore (and on success)
  };
  // Either a comma or a point serves as the decimal separator, but a text with both is rejected,
  // so there are no thousands separators. Too large a number differs by kind: 1e400 does not fit a
  // double and is BadNum with 0, while 3.41e38 fits a double but not a float, so dtSingle reports
  // Range and stores 3.4e38 with the sign kept.
  static const Case Cases[] = {
      {u"1,5", dtFloat, OK, 1.5},
      {u"1.5", dtCurrency, OK, 1.5},
      {u" -2.25e2 ", dtExtended, OK, -225},
      {u".5", dtFloat, OK, 0.5},
      {u"5.", dtFloat, OK, 5},
      {u"1,000.5", dtFloat, BadNum, 0},
      {u"1.000,5", dtFloat, BadNum, 0},
      {u"1e300", dtFloat, OK, 1e300},
      {u"1e400", dtFloat, BadNum, 0},
      {u"NAN", dtFloat, BadNum, 0},
      {u"", dtExtended, BadNum, 0},
      {u"3.4e38", dtSingle, OK, static_cast<double>(3.4e38f)},
      {u"3.41e38", dtSingle, Range, static_cast<double>(3.4e38f)},
      {u"-3.41e38", dtSingle, Range, static_cast<double>(-3.4e38f)},
      {u"0,1", dtSingle, OK, static_cast<double>(0.1f)},
      {u"x", dtSingle, BadNum, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    for (Word Kind : TextSourceKinds) {
      SCOPED_TRACE(KindName(Kind));
      const size_t Size = C.Kind == dtSingle ? 4 : 8;
      // Widening a float to double is exact, so the dtSingle rows can be compared for equality as
      // long as their expected values also pass through float. The row 0,1 expects 0.1f, not the
      // double 0.1.
      const auto Read = [&](const TCall &R) {
        if (Size == 4) {
          float F;
          std::memcpy(&F, R.Dest, 4);
          return static_cast<double>(F);
        }
        double D;
        std::memcpy(&D, R.Dest, 8);
        return D;
      };
      TCall R = Convert(Kind, C.Text, C.Kind, Size, false);
      EXPECT_EQ(R.Status, C.Status);
      EXPECT_EQ(R.Written, C.Status == OK);
      if (C.Status == OK) {
        EXPECT_EQ(Read(R), C.Value);
      }
      R = Convert(Kind, C.Text, C.Kind, Size, true);
      EXPECT_EQ(R.Status, C.Status);
      EXPECT_EQ(Read(R), C.Value);
      EXPECT_EQ(R.Dest[Size], Fill);
    }
  }
}

// ScaledText: a dtBCD value (the number x 10^4) as text without trailing zero decimals.
std::string ScaledText(Int64 Scaled) {
  // Negating in unsigned arithmetic keeps the lowest Int64 from overflowing.
  const UInt64 Abs = Scaled < 0 ? 0 - static_cast<UInt64>(Scaled) : static_cast<UInt64>(Scaled);
  // The sign is added by hand because the whole part may be 0 and would lose it: -5000 splits into
  // 0 and 5000 and must give -0.5.
  std::string Text = (Scaled < 0 ? "-" : "") + std::to_string(Abs / 10000);
  // Adding 10000 and dropping the leading 1 keeps the zeros after the point. For -10 the remainder
  // 10 becomes 10010, then 0010, and trimming leaves 001, so the text is -0.001.
  std::string Decimals = std::to_string(10000 + Abs % 10000).substr(1);
  while (!Decimals.empty() && Decimals.back() == '0') {
    Decimals.pop_back();
  }
  return Decimals.empty() ? Text : Text + "." + Decimals;
}

TEST(TextSources, Decimals) {
  struct Case {
    const char16_t *Text;
    Word Kind;
    Integer Precision, Scale;  // DestLen and DestScale
    bool Ignore;
    TConvertStatus Status;
    const char *Value;  // the stored value as text; null when nothing is written
  };
  // Blank text is a valid zero here, unlike in the integer and floating-point tests. With
  // precision and scale both 0, decimals are kept, as in 1.25. Surplus decimals are cut, not
  // rounded: 1.23456 stores 1.2345 and 123.456 at scale 2 stores 123.45. Too many whole digits
  // give the largest value of the precision, so 1234.5 at precision 3 stores 999.
  static const Case Cases[] = {
      {u"12,345", dtFMTBCD, 10, 3, false, OK, "12.345"},
      {u"12.345", dtBCD, 10, 3, false, OK, "12.345"},
      {u"-0.5", dtBCD, 0, 0, false, OK, "-0.5"},
      {u"1.5e3", dtFMTBCD, 0, 0, false, OK, "1500"},
      {u"125E-2", dtBCD, 0, 0, false, OK, "1.25"},
      {u"-1e-3", dtFMTBCD, 0, 0, false, OK, "-0.001"},
      {u"", dtBCD, 0, 0, false, OK, "0"},
      {u"   ", dtFMTBCD, 0, 0, false, OK, "0"},
      {u"x", dtBCD, 0, 0, false, BadNum, nullptr},
      {u"x", dtBCD, 0, 0, true, BadNum, "0"},
      {u"x", dtFMTBCD, 5, 2, true, BadNum, "0"},
      {u"1.5e", dtFMTBCD, 0, 0, false, BadNum, nullptr},
      {u"1,2,3", dtFMTBCD, 0, 0, false, BadNum, nullptr},
      // The helpers' checks: scale, four decimals of dtBCD, precision.
      {u"1.25", dtBCD, 10, 1, false, TConvertStatus::csInvalidValueScale, nullptr},
      {u"1.25", dtBCD, 10, 1, true, TConvertStatus::csInvalidValueScale, "1.2"},
      {u"1.23456", dtBCD, 0, 0, true, Fraction, "1.2345"},
      {u"123.456", dtFMTBCD, 5, 2, true, TConvertStatus::csInvalidValueScale, "123.45"},
      {u"1234.5", dtFMTBCD, 3, 0, true, Range, "999"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    for (Word Kind : TextSourceKinds) {
      SCOPED_TRACE(KindName(Kind));
      const size_t Size = C.Kind == dtBCD ? 8 : sizeof(TBcd);
      const TCall R = Convert(Kind, C.Text, C.Kind, Size, C.Ignore, C.Precision, C.Scale);
      EXPECT_EQ(R.Status, C.Status);
      EXPECT_EQ(R.Written, C.Value != nullptr);
      if (C.Value == nullptr) {
        continue;
      }
      // dtBCD is stored as a scaled 64-bit integer, so 12.345 is held as 123450, while dtFMTBCD is
      // stored as a whole TBcd record.
      if (C.Kind == dtBCD) {
        Int64 Scaled;
        std::memcpy(&Scaled, R.Dest, 8);
        EXPECT_EQ(ScaledText(Scaled), C.Value);
      } else {
        TBcd Stored;
        std::memcpy(&Stored, R.Dest, sizeof(Stored));
        EXPECT_EQ(StringToUtf8(BcdToStr(Stored)), C.Value);
      }
    }
  }
  // Zero is read as precision 10 with 2 places.
  const TCall R = Convert(dtAStr, u"0.000", dtFMTBCD, sizeof(TBcd), false);
  // The raw bytes are checked because the text form of zero would not show its precision or
  // places.
  EXPECT_EQ(R.Dest[0], 10);
  EXPECT_EQ(R.Dest[1], 2);
}

TEST(TextSources, Booleans) {
  struct Case {
    const char16_t *Text;
    TConvertStatus Status;
    SmallInt Value;  // written with Ignore (and on success)
  };
  // True is stored as -1, not 1. Numbers count by whether they are zero, so 2.5 and -1e3 are true
  // and -0 is false. A lone o is refused because it could begin either on or off.
  static const Case Cases[] = {
      {u"TRUE", OK, -1},
      {u"true", OK, -1},
      {u" 1 ", OK, -1},
      {u"2.5", OK, -1},
      {u"-1e3", OK, -1},
      {u"False", OK, 0},
      {u"0", OK, 0},
      {u"-0", OK, 0},
      {u" fAlSe ", OK, 0},
      // The words the server's boolean input takes: prefixes of true, false, yes and no,
      // on and off (of at least two letters).
      {u"yes", OK, -1},
      {u"T", OK, -1},
      {u" f ", OK, 0},
      {u"Y", OK, -1},
      {u"no", OK, 0},
      {u"ON", OK, -1},
      {u"of", OK, 0},
      {u"tru", OK, -1},
      {u"o", TConvertStatus::csInvalidBooleanValue, 0},
      {u"yess", TConvertStatus::csInvalidBooleanValue, 0},
      {u"maybe", TConvertStatus::csInvalidBooleanValue, 0},
      {u"", TConvertStatus::csInvalidBooleanValue, 0},
      {u"1,5", TConvertStatus::csInvalidBooleanValue, 0},  // the separator is not normalised
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    for (Word Kind : TextSourceKinds) {
      SCOPED_TRACE(KindName(Kind));
      for (bool Ignore : {false, true}) {
        const TCall R = Convert(Kind, C.Text, dtBool, 2, Ignore);
        EXPECT_EQ(R.Status, C.Status);
        // Bad text still writes False under Ignore, so the caller can tell it from a real False
        // only by the status.
        EXPECT_EQ(R.Written, C.Status == OK || Ignore);
        if (R.Written) {
          SmallInt V;
          std::memcpy(&V, R.Dest, 2);
          EXPECT_EQ(V, C.Value);
        }
      }
    }
  }
}

// Dates are read with "ShortDateFormat LongTimeFormat" of the caller's settings; the
// converter's Format plays no part.
TEST(TextSources, DatesAndTimes) {
  // A non-zero offset makes an unwanted zone conversion visible: the expected values keep 10:11:12
  // as written and carry an offset of 0.
  const TPinnedUtcOffset Zone(60);  // no local zone is applied
  // EncodeDate counts days from 1899-12-30, and adding DateDelta moves the count to the base used
  // by dtDate. The dtDateTime base in the table, 59926521600000 ms, is the same 693594 days times
  // 86400000.
  const Integer Mar4 = static_cast<Integer>(EncodeDate(2021, 3, 4)) + DateDelta;
  const double Mar4MSecs = static_cast<double>(Mar4) * 86400000.0;
  struct Case {
    const char16_t *Text;
    Word Kind;
    TConvertStatus Status;
    bool Written;               // without Ignore
    // The widest of the date types serves as a byte container for all kinds. Shorter values sit in
    // its first bytes, and only Size bytes are compared.
    TSQLTimeStampOffset Value;  // the written value, by kind (with Ignore)
  };
  // Also used for dtTime, whose 4-byte value is milliseconds since midnight: 10:11:12 is 36000000
  // + 660000 + 12000 = 36672000.
  const auto Day = [](Integer D) {
    TSQLTimeStampOffset V{};
    std::memcpy(&V, &D, 4);
    return V;
  };
  const auto MSecs = [](double M) {
    TSQLTimeStampOffset V{};
    std::memcpy(&V, &M, 8);
    return V;
  };
  // A failed date or date-time falls back to 1899-12-30 and a failed time to 0. Before that day
  // the time still counts forward from midnight, so 1899-12-29 06:00 is the base less one day plus
  // 21600000 ms. A time given to dtDate is dropped with csDataTruncated, yet the date is written
  // even without Ignore.
  const Case Cases[] = {
      {u"2021-03-04", dtDate, OK, true, Day(Mar4)},
      {u" 2021-03-04 ", dtDate, OK, true, Day(Mar4)},
      {u"2021-03-04 10:00:00", dtDate, TConvertStatus::csDataTruncated, true, Day(Mar4)},
      {u"04.03.2021", dtDate, BadDate, false, Day(DateDelta)},
      {u"2021-02-29", dtDate, BadDate, false, Day(DateDelta)},
      {u"10:11:12", dtTime, OK, true, Day(36672000)},
      {u"2021-03-04 10:11:12", dtTime, OK, true, Day(36672000)},
      {u"25:00:00", dtTime, BadDate, false, Day(0)},
      {u"2021-03-04 10:11:12", dtDateTime, OK, true, MSecs(Mar4MSecs + 36672000)},
      {u"1899-12-29 06:00:00", dtDateTime, OK, true, MSecs(59926521600000.0 - 86400000 + 21600000)},
      {u"garbage", dtDateTime, BadDate, false, MSecs(59926521600000.0)},
      {u"2021-03-04 10:11:12.5", dtSQLTimeStamp, OK, true, {2021, 3, 4, 10, 11, 12, 500000000, 0, 0}},
      {u"2021-03-04 10:11:12.123456789", dtSQLTimeStamp, OK, true, {2021, 3, 4, 10, 11, 12, 123456789, 0, 0}},
      {u"2021-03-04", dtSQLTimeStamp, OK, true, {2021, 3, 4, 0, 0, 0, 0, 0, 0}},
      // A failed parse into the record leaves what the parser left there.
      {u"2021-13-04 10:11:12.5", dtSQLTimeStamp, BadDate, true, {1899, 12, 30, 0, 0, 0, 0, 0, 0}},
      {u"2021-03-04 10:11:12", dtSQLTimeStampOffset, OK, true, {2021, 3, 4, 10, 11, 12, 0, 0, 0}},
      {u"2021-03-04 10:11:12 +05:00", dtSQLTimeStampOffset, BadDate, false, {1899, 12, 30, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    const size_t Size = C.Kind == dtDate || C.Kind == dtTime ? 4
                        : C.Kind == dtDateTime               ? 8
                        : C.Kind == dtSQLTimeStamp           ? 16
                                                             : 20;
    for (Word Kind : TextSourceKinds) {
      SCOPED_TRACE(KindName(Kind));
      TCall R = Convert(Kind, C.Text, C.Kind, Size, false);
      EXPECT_EQ(R.Status, C.Status);
      EXPECT_EQ(R.Written, C.Written);
      // Only these statuses leave the table's value without Ignore. The failed dtSQLTimeStamp row
      // also writes, but its bytes differ from the Ignore result and are checked after the loop.
      if (C.Status == OK || C.Status == TConvertStatus::csDataTruncated) {
        EXPECT_EQ(std::memcmp(R.Dest, &C.Value, Size), 0);
      }
      R = Convert(Kind, C.Text, C.Kind, Size, true);
      EXPECT_EQ(R.Status, C.Status);
      EXPECT_EQ(std::memcmp(R.Dest, &C.Value, Size), 0);
    }
  }
  // Without Ignore the failed record holds the parser's zeros and its fraction.
  const TCall R = Convert(dtWStr, u"2021-13-04 10:11:12.5", dtSQLTimeStamp, 16, false);
  // Month 13 makes the parse fail after the .5 was taken, so 500000000 remains beside zero date
  // and time fields. With Ignore the same text gives 1899-12-30 with no fraction.
  const TSQLTimeStamp Left = {0, 0, 0, 0, 0, 0, 500000000};
  EXPECT_EQ(std::memcmp(R.Dest, &Left, 16), 0);
}

// The fuzz target's seeds: every target, both Ignore settings, on good, bad, cut and
// oversized texts.
TEST(TextSourceFuzz, SeedCases) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal; without it the text with an embedded zero
  // byte would end there. The two bytes e2 82 are a UTF-8 sequence cut before its last byte.
  const std::string Texts[] = {
      "123"s,
      "-1"s,
      " +42 "s,
      "$FF"s,
      "0x7fffffffffffffff"s,
      "99999999999999999999999"s,
      "1e400"s,
      "-1e-400"s,
      "1.5."s,
      ".5"s,
      "NaN"s,
      "INF"s,
      "True"s,
      "false"s,
      "2020-01-02 10:11:12.5"s,
      "10:11:12.5"s,
      "2020-02-30"s,
      "12:00 PM"s,
      "31.12.1899 24:00"s,
      "2020-01-02T10:11:12+05:30"s,
      "{0f8fad5b-d9cb-469f-a165-70867728950e}"s,
      "0f8fad5b-d9cb-469f-a165-70867728950"s,
      ""s,
      " "s,
      "\xff\xfe\x00\x01"s,
      "\xe2\x82"s,
      std::string(600, '9'),
      "1"s + std::string(100, '0') + ".5"s,
  };
  for (int Selector = 0; Selector < 40; ++Selector) {
    for (const std::string &Text : Texts) {
      // The first byte carries the selector and the rest is the text, so an empty text still gives
      // an input of one byte. Building the prefix by count keeps selector 0, which is a zero byte.
      const std::string Input = std::string(1, static_cast<char>(Selector)) + Text;
      // The failure message shows at most the first 40 bytes of the text, escaped, so long or
      // binary seeds stay readable.
      EXPECT_EQ(test::CheckTextSource(reinterpret_cast<const uint8_t *>(Input.data()), Input.size()), "")
          << testing::PrintToString(Text.substr(0, 40));
    }
  }
}

}  // namespace
}  // namespace qn
