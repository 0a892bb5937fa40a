/*
 * Checks the conversions from the four floating-point kinds to integers, singles and doubles, both
 * BCD forms, text, booleans, raw bytes and variants. A row's value is stored as source bytes, Info
 * ties source and destination together in a TConvertInfo, and the converter under test runs on it.
 * The outcome comes back three ways: the returned status, the bytes in the destination, and
 * SourceLen and DestLen, which the converter rewrites in that same TConvertInfo. Because of this
 * rewriting, a test builds a new info before it reuses a destination with other lengths. A refused
 * conversion has to leave the destination as it was, so the tests check the untouched bytes as
 * well as the written ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "convert/DataConverters.h"
#include "convert/support/ConverterTestSupport.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"

namespace qn {
namespace {

using namespace qn::test;
using S = TConvertStatus;
using DC = TDataConverters;

// Equal to nothing, itself included. A stored NaN therefore has to be checked with std::isnan, and
// NaN inputs to other targets are judged by status and by the replacement value.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// The source in the form of its kind: 4 bytes for dtSingle, 8 otherwise.
struct TFloatSource {
  // Starts as zeros, so the upper four bytes are defined when only a single is stored.
  Byte Bytes[8] = {};
  // For dtSingle the value is rounded to float before it is stored, so a row's double is not
  // necessarily what the converter sees: 1.8446744e19 arrives as 2^64. All other kinds share the
  // 8-byte double form, which is why the BCD and text tests can pass dtFloat for currency and
  // extended converters.
  TFloatSource(Word Kind, double Value) {
    if (Kind == dtSingle) {
      const auto F = static_cast<float>(Value);
      std::memcpy(Bytes, &F, 4);
    } else {
      std::memcpy(Bytes, &Value, 8);
    }
  }
};

// The integer at Dest as the target kind reads it, widened to 64 bits.
Int64 ReadInteger(const TDestBuffer &D, Word Kind) {
  // The width has to match what the converter wrote: a wider read would take in filler bytes of
  // the buffer. The signed types extend the sign, so a stored byte 0x80 comes back as -128 for
  // dtInt8 and as 128 for dtUInt8.
  switch (Kind) {
    case dtInt8:
      return D.As<ShortInt>();
    case dtUInt8:
      return D.As<Byte>();
    case dtInt16:
      return D.As<SmallInt>();
    case dtUInt16:
      return D.As<Word>();
    case dtInt32:
      return D.As<Integer>();
    case dtUInt32:
      return D.As<Cardinal>();
    default:
      return D.As<Int64>();  // UInt64 as its bits
  }
}

// Integer targets: the fraction is cut; the range is checked before any cast. A value
// out of range is reported as such also when it has a fraction.
TEST(FloatConverters, IntegerTargets) {
  // An empty Stored means that the buffer must be untouched. It can't be replaced by 0, because
  // several rows expect a zero that was really written.
  struct Case {
    Word Source, Dest;
    double Value;
    bool Ignore;
    S Status;
    std::optional<Int64> Stored;
  };
  // Too large for Int64. The row holds its bits, -446744073709551616, which is what ReadInteger
  // returns for a UInt64 target.
  const UInt64 BigUnsigned = 18000000000000000000u;
  // The range is judged after the fraction is cut: 127.9 fits Int8 as 127. With Ignore, 300.5 is
  // held at 127 and 5e9 at 4294967295, but 1e30, 1e19 and infinity, which lie past the Int64
  // range, store 0, and so do the refused 64-bit targets. The unsigned kinds differ on -0.5: UInt8
  // only loses the fraction, UInt64 reports it out of range. 18446744073709549568 is the largest
  // double below 2^64, so it is the last success before the limit.
  const Case Cases[] = {
      {dtFloat, dtInt32, 1.5, false, S::csFractionTruncated, std::nullopt},
      {dtFloat, dtInt32, 1.5, true, S::csFractionTruncated, 1},
      {dtFloat, dtInt32, -1.5, true, S::csFractionTruncated, -1},
      {dtFloat, dtInt8, 300.5, false, S::csValueOutOfRange, std::nullopt},
      {dtFloat, dtInt8, 300.5, true, S::csValueOutOfRange, 127},
      {dtFloat, dtInt8, -300.5, true, S::csValueOutOfRange, -128},
      {dtFloat, dtInt8, 300.0, false, S::csValueOutOfRange, std::nullopt},
      {dtFloat, dtInt8, 300.0, true, S::csValueOutOfRange, 127},
      {dtFloat, dtInt8, 127.9, true, S::csFractionTruncated, 127},
      {dtFloat, dtInt16, -32768.0, false, S::csSuccess, -32768},
      {dtFloat, dtInt16, 1e30, true, S::csValueOutOfRange, 0},
      {dtFloat, dtInt16, -1e30, true, S::csValueOutOfRange, 0},
      {dtFloat, dtInt32, 2147483647.0, false, S::csSuccess, 2147483647},
      {dtFloat, dtInt32, 2147483648.0, true, S::csValueOutOfRange, 2147483647},
      {dtFloat, dtInt64, 9.3e18, false, S::csValueOutOfRange, std::nullopt},
      {dtFloat, dtInt64, 9.2e18, false, S::csSuccess, 9200000000000000000},
      {dtFloat, dtInt64, -9223372036854775808.0, false, S::csSuccess, std::numeric_limits<Int64>::min()},
      {dtFloat, dtInt64, 9223372036854775808.0, true, S::csValueOutOfRange, 0},
      {dtFloat, dtUInt64, 1.8e19, false, S::csSuccess, static_cast<Int64>(BigUnsigned)},
      {dtFloat, dtUInt64, 18446744073709549568.0, false, S::csSuccess, static_cast<Int64>(18446744073709549568u)},
      {dtFloat, dtUInt64, 18446744073709551616.0, true, S::csValueOutOfRange, 0},
      {dtFloat, dtUInt64, -0.5, false, S::csValueOutOfRange, std::nullopt},
      {dtFloat, dtUInt64, -0.5, true, S::csValueOutOfRange, 0},
      {dtFloat, dtUInt64, -0.0, false, S::csSuccess, 0},
      {dtFloat, dtUInt8, -0.5, true, S::csFractionTruncated, 0},
      {dtFloat, dtUInt8, -1.0, true, S::csValueOutOfRange, 0},
      {dtFloat, dtUInt16, 65535.5, true, S::csFractionTruncated, 65535},
      {dtFloat, dtUInt32, 5e9, true, S::csValueOutOfRange, 4294967295},
      {dtFloat, dtUInt32, 1e19, true, S::csValueOutOfRange, 0},
      {dtFloat, dtInt32, Inf, true, S::csValueOutOfRange, 0},
      {dtFloat, dtUInt64, -Inf, false, S::csValueOutOfRange, std::nullopt},
      {dtSingle, dtInt32, 16777216.0, false, S::csSuccess, 16777216},
      {dtSingle, dtInt8, 0.5, true, S::csFractionTruncated, 0},
      {dtSingle, dtUInt64, 1.8446744e19, true, S::csValueOutOfRange, 0},  // rounds to 2^64 as a single
      {dtExtended, dtInt64, -1.5, true, S::csFractionTruncated, -1},
      {dtCurrency, dtUInt32, 4294967295.0, false, S::csSuccess, 4294967295},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << KindName(Row.Source) << "->" << KindName(Row.Dest) << " " << Row.Value
                                    << " ignore " << Row.Ignore);
    const TFloatSource Source(Row.Source, Row.Value);
    // A new buffer for each row, so that Untouched can't be misled by an earlier conversion.
    TDestBuffer D;
    TConvertInfo C = Info(Source.Bytes, D.Bytes, 0, Row.Ignore);
    EXPECT_EQ(Get(Row.Source, Row.Dest)(C), Row.Status);
    // Tests whether a value is expected at all, not whether it is nonzero.
    if (Row.Stored) {
      EXPECT_EQ(ReadInteger(D, Row.Dest), *Row.Stored);
    } else {
      EXPECT_TRUE(D.Untouched());
    }
  }
}

// A NaN is out of range for every integer target, 64-bit ones included.
TEST(FloatConverters, NaNIsOutOfRangeForIntegers) {
  for (Word Source : {dtSingle, dtFloat, dtCurrency, dtExtended}) {
    // The source loop covers both storage sizes, and the target loop covers kinds that hold an
    // out-of-range value at a bound as well as those that store 0.
    for (Word Dest : {dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64}) {
      SCOPED_TRACE(testing::Message() << KindName(Source) << "->" << KindName(Dest));
      const TFloatSource Value(Source, NaN);
      TDestBuffer D;
      TConvertInfo C = Info(Value.Bytes, D.Bytes, 0, false);
      EXPECT_EQ(Get(Source, Dest)(C), S::csValueOutOfRange);
      EXPECT_TRUE(D.Untouched());
      // The refused call left the buffer alone, so the same info and buffer serve again and only
      // the flag differs.
      C.IgnoreConvertErrors = true;
      EXPECT_EQ(Get(Source, Dest)(C), S::csValueOutOfRange);
      // A NaN lies on neither side of the range, so no bound applies and zero is stored, even for
      // the small targets that hold 300.5 at 127.
      EXPECT_EQ(ReadInteger(D, Dest), 0);
    }
  }
}

// Narrowing to a single can fail on range, while widening and copying between the 8-byte kinds
// can't. The narrowing rows come first, then the cases that a plain comparison would not settle:
// NaN, the widened 0.1f and the sign of zero.
TEST(FloatConverters, SingleAndDoubleTargets) {
  struct Case {
    TConvertProcedure F;
    double Value;
    bool Ignore;
    S Status;
    std::optional<float> Stored;
  };
  // The limit is 3.4e38 and not the largest finite float, about 3.4028e38. So 3.40000001e38 is
  // refused although a float could hold it, and with Ignore the limit itself is stored with the
  // value's sign.
  const float Limit = static_cast<float>(3.4e38);
  // Loss of precision is not an error here: 1e-50 becomes 0 and 0.1 becomes 0.1f, both with
  // csSuccess. 1e-40 is below the normal float range and has to survive as a subnormal instead of
  // being flushed to zero.
  const Case Cases[] = {
      {&DC::FloatToSingle, 3.5e38, true, S::csValueOutOfRange, Limit},
      {&DC::FloatToSingle, 3.5e38, false, S::csValueOutOfRange, std::nullopt},
      {&DC::FloatToSingle, -3.5e38, true, S::csValueOutOfRange, -Limit},
      {&DC::FloatToSingle, 3.40000001e38, false, S::csValueOutOfRange, std::nullopt},
      {&DC::FloatToSingle, 3.4e38, false, S::csSuccess, Limit},
      // The infinities are values a float holds.
      {&DC::FloatToSingle, Inf, false, S::csSuccess, std::numeric_limits<float>::infinity()},
      {&DC::ExtendedToSingle, -Inf, true, S::csSuccess, -std::numeric_limits<float>::infinity()},
      {&DC::FloatToSingle, 1e-50, false, S::csSuccess, 0.0f},
      {&DC::FloatToSingle, 1e-40, false, S::csSuccess, static_cast<float>(1e-40)},
      {&DC::ExtendedToSingle, 0.1, false, S::csSuccess, 0.1f},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.Value);
    TDestBuffer D;
    // The row's double serves directly as the source, since both converters in the table read
    // eight bytes.
    TConvertInfo C = Info(&Row.Value, D.Bytes, 0, Row.Ignore);
    EXPECT_EQ(Row.F(C), Row.Status);
    if (Row.Stored) {
      // An exact comparison is right here: infinities equal themselves, and the expected floats
      // are rounded by the same cast. NaN would fail it and is tested on its own below.
      EXPECT_EQ(D.As<float>(), *Row.Stored);
      EXPECT_TRUE(D.Untouched(4));
    } else {
      EXPECT_TRUE(D.Untouched());
    }
  }
  {
    TDestBuffer D;
    TConvertInfo C = Info(&NaN, D.Bytes, 0, false);
    EXPECT_EQ(DC::FloatToSingle(C), S::csSuccess);  // a NaN stays a NaN
    EXPECT_TRUE(std::isnan(D.As<float>()));
  }
  const float Tenth = 0.1f;
  // Widening is exact, so the result is the double nearest to nothing but 0.1f itself, about
  // 0.100000001490116, and not the double 0.1.
  for (TConvertProcedure F : {&DC::SingleToFloat, &DC::SingleToExtended}) {
    TDestBuffer D;
    TConvertInfo C = Info(&Tenth, D.Bytes, 0, false);
    EXPECT_EQ(F(C), S::csSuccess);
    EXPECT_EQ(D.As<double>(), static_cast<double>(Tenth));
  }
  const double MinusZero = -0.0;
  for (TConvertProcedure F : {&DC::FloatToExtended, &DC::ExtendedToFloat}) {
    TDestBuffer D;
    TConvertInfo C = Info(&MinusZero, D.Bytes, 0, false);
    EXPECT_EQ(F(C), S::csSuccess);
    // -0.0 == 0.0 is true, so only the sign bit shows that the copy kept the sign.
    EXPECT_TRUE(std::signbit(D.As<double>()));
  }
}

// The target is a 64-bit integer with four implied decimals: 1.2 is stored as 12000. Digits behind
// the fourth decimal are cut, not rounded, so 1.23456 gives 12345.
TEST(FloatConverters, BCDTarget) {
  struct Case {
    TConvertProcedure F;
    bool SingleSource;
    double Value;
    Integer DestLen, DestScale;
    bool Ignore;
    S Status;
    std::optional<Int64> Stored;
  };
  // The bound is 922337203685477 x 10000 = 9223372036854770000; 1e15 and infinity are held there
  // with Ignore, while NaN gives 0. Only the currency converter passes over a tiny remainder:
  // 1.000009 is a success for it and csFractionTruncated for FloatToBCD, but 1.00005 is refused by
  // both rules. With DestLen 10 and DestScale 2, 1.2345 breaks the scale and is cut to 12300,
  // whereas 1.2 fits. With both at 0, all four decimals are available.
  const Case Cases[] = {
      {&DC::FloatToBCD, false, 1.23456, 0, 0, false, S::csFractionTruncated, std::nullopt},
      {&DC::FloatToBCD, false, 1.23456, 0, 0, true, S::csFractionTruncated, 12345},
      {&DC::FloatToBCD, false, -1.23456, 0, 0, true, S::csFractionTruncated, -12345},
      {&DC::SingleToBCD, true, 0.1, 0, 0, false, S::csSuccess, 1000},
      {&DC::CurrencyToBCD, false, 1.00005, 0, 0, false, S::csFractionTruncated, std::nullopt},
      {&DC::CurrencyToBCD, false, 1.000009, 0, 0, false, S::csSuccess, 10000},
      {&DC::CurrencyToBCD, false, -1.000009, 0, 0, false, S::csSuccess, -10000},
      {&DC::FloatToBCD, false, 1.000009, 0, 0, false, S::csFractionTruncated, std::nullopt},
      {&DC::FloatToBCD, false, 1e15, 0, 0, false, S::csValueOutOfRange, std::nullopt},
      {&DC::FloatToBCD, false, 1e15, 0, 0, true, S::csValueOutOfRange, 9223372036854770000},
      {&DC::ExtendedToBCD, false, -1e15, 0, 0, true, S::csValueOutOfRange, -9223372036854770000},
      {&DC::FloatToBCD, false, 922337203685477.0, 0, 0, false, S::csSuccess, 9223372036854770000},
      {&DC::FloatToBCD, false, NaN, 0, 0, false, S::csValueOutOfRange, std::nullopt},
      {&DC::FloatToBCD, false, NaN, 0, 0, true, S::csValueOutOfRange, 0},
      {&DC::CurrencyToBCD, false, Inf, 0, 0, true, S::csValueOutOfRange, 9223372036854770000},
      {&DC::FloatToBCD, false, 1.2345, 10, 2, false, S::csInvalidValueScale, std::nullopt},
      {&DC::FloatToBCD, false, 1.2345, 10, 2, true, S::csInvalidValueScale, 12300},
      {&DC::FloatToBCD, false, 1.2, 10, 2, false, S::csSuccess, 12000},
      {&DC::FloatToBCD, false, 1.5, 10, 0, true, S::csInvalidValueScale, 10000},
      {&DC::ExtendedToBCD, false, 0.0001, 0, 0, false, S::csSuccess, 1},
      {&DC::CurrencyToBCD, false, 2.5, 0, 0, false, S::csSuccess, 25000},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.Value);
    // The flag has to agree with the converter in the row, because a single converter reads the
    // source bytes as a float.
    const TFloatSource Source(Row.SingleSource ? dtSingle : dtFloat, Row.Value);
    TDestBuffer D;
    TConvertInfo C = Info(Source.Bytes, D.Bytes, Row.DestLen, Row.Ignore);
    // Info takes no scale, so it is set before the call by hand.
    C.DestScale = Row.DestScale;
    EXPECT_EQ(Row.F(C), Row.Status);
    if (Row.Stored) {
      EXPECT_EQ(D.As<Int64>(), *Row.Stored);
    } else {
      EXPECT_TRUE(D.Untouched());
    }
  }
}

// The target is a TBcd, which carries its own precision and number of places. Both are checked
// along with the text, because the text "0" alone does not tell a real zero (precision 1, places
// 0) from the replacement for a refused value (8 and 2).
TEST(FloatConverters, FMTBCDTarget) {
  struct Case {
    TConvertProcedure F;
    bool SingleSource;
    double Value;
    Integer DestLen, DestScale;
    bool Ignore;
    S Status;
    const char16_t *Stored;  // null: nothing written
    // Compared only when something was written; the rows with a null Stored leave them at 0.
    int Precision, Places;
  };
  // The digits come from 15 significant ones, so 123456789012345678 is stored as
  // 123456789012346000. The range ends at 64 digits and 63 places: 9.99e63 and 1e-63 pass, 1e64
  // and 1e-64 don't. Under a declared size, missing room for integer digits is csValueOutOfRange
  // and gives nines (1234.5 in 3 digits becomes 999), while surplus decimals are
  // csInvalidValueScale and are cut (123.456 at 5, 2 becomes 123.45, and 99999.5 becomes 99999
  // without rounding up).
  const Case Cases[] = {
      {&DC::FloatToFMTBCD, false, 1e70, 0, 0, false, S::csValueOutOfRange, nullptr, 0, 0},
      {&DC::FloatToFMTBCD, false, 1e70, 0, 0, true, S::csValueOutOfRange, u"0", 8, 2},
      {&DC::FloatToFMTBCD, false, NaN, 0, 0, true, S::csValueOutOfRange, u"0", 8, 2},
      {&DC::FloatToFMTBCD, false, Inf, 0, 0, false, S::csValueOutOfRange, nullptr, 0, 0},
      {&DC::ExtendedToFMTBCD, false, -Inf, 10, 2, true, S::csValueOutOfRange, u"0", 8, 2},
      {&DC::FloatToFMTBCD, false, 123.456, 5, 2, false, S::csInvalidValueScale, nullptr, 0, 0},
      {&DC::FloatToFMTBCD, false, 123.456, 5, 2, true, S::csInvalidValueScale, u"123.45", 5, 2},
      {&DC::FloatToFMTBCD, false, 1234.5, 3, 0, true, S::csValueOutOfRange, u"999", 3, 0},
      {&DC::SingleToFMTBCD, true, 0.1, 0, 0, false, S::csSuccess, u"0.100000001490116", 15, 15},
      {&DC::FloatToFMTBCD, false, 1.5e-7, 0, 0, false, S::csSuccess, u"0.00000015", 8, 8},
      {&DC::FloatToFMTBCD, false, 1e20, 0, 0, false, S::csSuccess, u"100000000000000000000", 21, 0},
      {&DC::FloatToFMTBCD, false, 123456789012345678.0, 0, 0, false, S::csSuccess, u"123456789012346000", 18, 0},
      {&DC::FloatToFMTBCD, false, -2.5, 0, 0, false, S::csSuccess, u"-2.5", 2, 1},
      {&DC::FloatToFMTBCD, false, 0.0, 0, 0, false, S::csSuccess, u"0", 1, 0},
      {&DC::FloatToFMTBCD, false, 1e-63, 0, 0, false, S::csSuccess,
       u"0.000000000000000000000000000000000000000000000000000000000000001", 63, 63},
      {&DC::FloatToFMTBCD, false, 1e-64, 0, 0, false, S::csValueOutOfRange, nullptr, 0, 0},
      {&DC::FloatToFMTBCD, false, 9.99e63, 0, 0, false, S::csSuccess,
       u"9990000000000000000000000000000000000000000000000000000000000000", 64, 0},
      {&DC::FloatToFMTBCD, false, 1e64, 0, 0, false, S::csValueOutOfRange, nullptr, 0, 0},
      {&DC::ExtendedToFMTBCD, false, 99999.5, 5, 0, true, S::csInvalidValueScale, u"99999", 5, 0},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.Value);
    const TFloatSource Source(Row.SingleSource ? dtSingle : dtFloat, Row.Value);
    TDestBuffer D;
    TConvertInfo C = Info(Source.Bytes, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestScale = Row.DestScale;
    EXPECT_EQ(Row.F(C), Row.Status);
    if (Row.Stored == nullptr) {
      EXPECT_TRUE(D.Untouched());
      // With nothing written, the buffer holds no TBcd that could be read.
      continue;
    }
    const auto B = D.As<TBcd>();
    EXPECT_EQ(BcdToStr(B), Row.Stored);
    EXPECT_EQ(B.Precision, Row.Precision);
    // The field holds the sign next to the number of places, so without the mask the row for -2.5
    // would not compare equal to 1.
    EXPECT_EQ(B.SignSpecialPlaces & BcdPlacesMask, Row.Places);
  }
}

// The general form with 15 significant digits.
TEST(FloatConverters, NumberText) {
  struct Case {
    double Value;
    const char *Text;
  };
  // Plain notation ends at 15 integer digits: 999999999999999 is written out, 1e15 becomes 1E15.
  // On the small side 0.0001 stays plain and 1e-5 becomes 1E-5. Rounding happens at the fifteenth
  // digit, so 123456789012345.67 ends in 346. Negative zero loses its sign.
  const Case Cases[] = {
      {123.25, "123.25"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1e16, "1E16"},
      {1.5e-7, "1.5E-7"},
      {1e-5, "1E-5"},
      {123456789012345678.0, "1.23456789012346E17"},
      {123456789012345.67, "123456789012346"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1, "0.1"},
      {-1234.5, "-1234.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {NaN, "NAN"},
      {Inf, "INF"},
      {-Inf, "-INF"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.Text);
    TDestBuffer D;
    // 40 characters are enough for the longest text here, the 21 of 4.94065645841247E-324, so a
    // wrong result can't come from a cut.
    TConvertInfo C = Info(&Row.Value, D.Bytes, 40, false);
    EXPECT_EQ(DC::FloatToWStr(C), S::csSuccess);
    // After a success at offset 0, DestLen is the length of the text and tells how much of the
    // buffer to compare.
    EXPECT_EQ(D.Wide(0, static_cast<size_t>(C.DestLen)), AsciiToString(Row.Text));
    TDestBuffer A;
    // Built anew because the first call has replaced the 40 in DestLen by the text's length.
    C = Info(&Row.Value, A.Bytes, 40, false);
    EXPECT_EQ(DC::ExtendedToAStr(C), S::csSuccess);
    // One character more than DestLen is read, since the terminator is written but not counted.
    EXPECT_EQ(A.Ansi(0, static_cast<size_t>(C.DestLen) + 1), AnsiString(Row.Text) + '\0');
  }
  const float Tenth = 0.1f;
  TDestBuffer D;
  TConvertInfo C = Info(&Tenth, D.Bytes, 40, false);
  // The single is widened before it is formatted, and 15 digits are enough to show its distance
  // from 0.1.
  EXPECT_EQ(DC::SingleToAStr(C), S::csSuccess);
  EXPECT_EQ(D.Ansi(0, static_cast<size_t>(C.DestLen)), "0.100000001490116");
}

// A text that does not fit: csFractionTruncated when only decimals are lost,
// csValueOverflow otherwise (both judged against DestLen as received), then the store's
// csStringTruncated when the room behind DestOffset is short.
TEST(FloatConverters, TextFitting) {
  struct Case {
    TConvertProcedure F;
    bool Wide;
    double Value;
    Integer DestOffset, DestLen;
    bool Ignore;
    WideChar Separator;
    S Status;
    // SourceLen becomes the length of the full text even if less was stored. DestLen becomes the
    // offset plus the length on success: 12.5 at offset 2 gives 6. If the store refuses the text,
    // it is the room left behind the offset, 5 - 2 = 3.
    Integer SourceLenAfter, DestLenAfter;
    const char *Written;  // at DestOffset; null: nothing written
  };
  // For 1234.5 a DestLen of 5 cuts behind the point, while 3 would cut integer digits and is an
  // overflow. The sign counts too: -1234.5 needs 5 characters for its integer part. 1e20 is the
  // text 1E20, four characters, so 3 are too few. 12.5 at offset 2 with DestLen 5 passes the first
  // check, 4 against 5, and fails only in the store, where 3 characters are left.
  const Case Cases[] = {
      {&DC::FloatToAStr, false, 1234.5, 0, 5, true, u'.', S::csFractionTruncated, 6, 5, "1234."},
      {&DC::FloatToAStr, false, 1234.5, 0, 5, false, u'.', S::csFractionTruncated, 6, 5, nullptr},
      {&DC::FloatToAStr, false, 1234.5, 0, 3, true, u'.', S::csValueOverflow, 6, 3, "123"},
      {&DC::FloatToWStr, true, 1e20, 0, 3, false, u'.', S::csValueOverflow, 4, 3, nullptr},
      {&DC::FloatToWStr, true, -1234.5, 0, 5, true, u'.', S::csFractionTruncated, 7, 5, "-1234"},
      {&DC::FloatToWStr, true, -1234.5, 0, 4, true, u'.', S::csValueOverflow, 7, 4, "-123"},
      {&DC::FloatToWStr, true, 0.5, 0, 10, false, u',', S::csSuccess, 3, 3, "0,5"},
      {&DC::FloatToAStr, false, 1234.5, 0, 10, false, u',', S::csSuccess, 6, 6, "1234,5"},
      {&DC::FloatToAStr, false, 12.5, 2, 6, false, u'.', S::csSuccess, 4, 6, "12.5"},
      {&DC::FloatToAStr, false, 12.5, 2, 5, false, u'.', S::csStringTruncated, 4, 3, nullptr},
      {&DC::FloatToAStr, false, 12.5, 2, 5, true, u'.', S::csStringTruncated, 4, 5, "12."},
      {&DC::SingleToWStr, true, 2.5, 1, 2, true, u'.', S::csFractionTruncated, 3, 2, "2"},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << Row.Value << " at " << Row.DestOffset << "/" << Row.DestLen << " ignore "
                                    << Row.Ignore);
    // The info keeps only a pointer to the settings, so they have to live until the converter
    // returns.
    TFormatSettings Settings;
    Settings.DecimalSeparator = Row.Separator;
    // The table has no column for the source size; it is taken from the converter. A row with a
    // different single converter has to be added to this condition.
    const TFloatSource Source(Row.F == &DC::SingleToWStr ? dtSingle : dtFloat, Row.Value);
    TDestBuffer D;
    TConvertInfo C = Info(Source.Bytes, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestOffset = Row.DestOffset;
    C.FormatSettingsPtr = &Settings;
    EXPECT_EQ(Row.F(C), Row.Status);
    EXPECT_EQ(C.SourceLen, Row.SourceLenAfter);
    EXPECT_EQ(C.DestLen, Row.DestLenAfter);
    // DestOffset counts characters, while Untouched counts bytes; this factor converts between
    // them.
    const size_t Unit = Row.Wide ? 2 : 1;
    const auto Offset = static_cast<size_t>(Row.DestOffset);
    if (Row.Written == nullptr) {
      EXPECT_TRUE(D.Untouched());
      continue;
    }
    EXPECT_TRUE(D.Untouched(0, Unit * Offset));
    const AnsiString Expected = Row.Written;
    if (Row.Wide) {
      // The extra unit is the zero terminator, which must follow cut texts too.
      EXPECT_EQ(D.Wide(Offset, Expected.size() + 1), AsciiToString(Expected) + u'\0');
    } else {
      EXPECT_EQ(D.Ansi(Offset, Expected.size() + 1), Expected + '\0');
    }
  }
}

TEST(FloatConverters, OtherTextTargets) {
  const double Value = 1234.5;
  {
    TBlobSlot Slot;
    TConvertInfo C = Info(&Value, Slot.Slot(), 0, false);
    EXPECT_EQ(DC::FloatToMemo(C), S::csSuccess);  // DestLen 0: no limit
    EXPECT_EQ(Slot.Bytes(), "1234.5");
    EXPECT_EQ(C.DestLen, 6);
    // The second call replaces the text of the first in the same blob; the cut falls behind the
    // point, as in a plain buffer.
    C = Info(&Value, Slot.Slot(), 5, true);
    EXPECT_EQ(DC::FloatToMemo(C), S::csFractionTruncated);
    EXPECT_EQ(Slot.Bytes(), "1234.");
    C = Info(&Value, Slot.Slot(), 3, false);
    // The text from offset 2 is 34.5, whose four characters SourceLen reports. The fit is still
    // judged on the whole text: the four digits of 1234 exceed 3, so this is an overflow and the
    // blob keeps the earlier text.
    C.SourceOffset = 2;
    EXPECT_EQ(DC::FloatToMemo(C), S::csValueOverflow);
    EXPECT_EQ(Slot.Bytes(), "1234.");
    EXPECT_EQ(C.SourceLen, 4);
  }
  {
    TBlobSlot Slot(true);
    // A negative DestLen sets no limit, just like 0.
    TConvertInfo C = Info(&Value, Slot.Slot(), -1, false);
    C.SourceOffset = 4;
    EXPECT_EQ(DC::ExtendedToWideMemo(C), S::csSuccess);
    EXPECT_EQ(Slot.Blob().AsWideString(), u".5");
  }
  // Declared outside the blocks so that it outlives the slots whose buffers come from it. A heap
  // text converter gets it through the info's StringHeap.
  TStringHeap Heap;
  {
    THeapSlot Slot(Heap);
    Slot.Preset("ab", 3);
    TConvertInfo C = Info(&Value, Slot.Slot(), 10, false);
    C.StringHeap = &Heap;
    // Keeps the "a" of the old buffer and puts the number behind it, so DestLen ends at 1 + 6 = 7.
    C.DestOffset = 1;
    EXPECT_EQ(DC::FloatToExtAStr(C), S::csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char *>(Slot.Buffer()), "a1234.5");
    EXPECT_EQ(C.DestLen, 7);
  }
  {
    THeapSlot Slot(Heap);
    TConvertInfo C = Info(&Value, Slot.Slot(), 3, true);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::FloatToExtWStr(C), S::csValueOverflow);
    String Text(4, u'\0');
    // Eight bytes are the three characters that fit and their terminator, in UTF-16 units.
    std::memcpy(Text.data(), Slot.Buffer(), 8);
    EXPECT_EQ(Text, String(u"123\0", 4));
  }
  {
    // A separator outside ASCII: 8-bit text gets its UTF-8 bytes.
    TFormatSettings Settings;
    Settings.DecimalSeparator = u'\u066B';
    const double Half = 0.5;
    TDestBuffer D;
    TConvertInfo C = Info(&Half, D.Bytes, 10, false);
    C.FormatSettingsPtr = &Settings;
    EXPECT_EQ(DC::FloatToAStr(C), S::csSuccess);
    // The literal is split because a 5 directly behind \xAB would be read as part of the escape.
    // The lengths below count bytes: the separator takes two, so the text has four.
    EXPECT_EQ(D.Ansi(0, 5), AnsiString("0\xD9\xAB"
                                       "5",
                                       4) +
                                '\0');
    EXPECT_EQ(C.SourceLen, 4);
    EXPECT_EQ(C.DestLen, 4);
  }
}

TEST(FloatConverters, BoolTarget) {
  struct Case {
    Word Source;
    double Value;
    SmallInt Stored;
  };
  // The test is on the number, not on its bits or integer part: -0.0 has a set sign bit and is
  // false, 0.5 and the subnormal 1e-40 are true. NaN and infinity are true as well and raise no
  // error.
  const Case Cases[] = {
      {dtFloat, -0.0, 0},  {dtFloat, 0.0, 0},     {dtFloat, NaN, -1},     {dtFloat, 0.5, -1},
      {dtSingle, -0.0, 0}, {dtSingle, 1e-40, -1}, {dtExtended, -Inf, -1}, {dtCurrency, 0.0001, -1},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.Value);
    const TFloatSource Source(Row.Source, Row.Value);
    TDestBuffer D;
    TConvertInfo C = Info(Source.Bytes, D.Bytes, 0, false);
    EXPECT_EQ(Get(Row.Source, dtBool)(C), S::csSuccess);
    // A true value is stored as a 16-bit -1, all bits set, and not as 1.
    EXPECT_EQ(D.As<SmallInt>(), Row.Stored);
    EXPECT_TRUE(D.Untouched(2));
  }
}

// The stored bytes: four for a single, eight for a double.
TEST(FloatConverters, ByteAndVariantTargets) {
  const float Single = 1.5f;
  const double Double = -2.25;
  {
    TDestBuffer D;
    TConvertInfo C = Info(&Single, D.Bytes, 8, false);
    EXPECT_EQ(DC::SingleToBytes(C), S::csSuccess);
    EXPECT_EQ(D.As<float>(), Single);
    EXPECT_TRUE(D.Untouched(4));
    EXPECT_EQ(C.SourceLen, 4);
    // The fixed buffer keeps the DestLen it was given, although only four bytes were written;
    // SourceLen tells the real size.
    EXPECT_EQ(C.DestLen, 8);
  }
  {
    TDestBuffer D;
    TConvertInfo C = Info(&Double, D.Bytes, 2, true);
    // Ignore lets the first two bytes through, but the status still reports the cut.
    EXPECT_EQ(DC::FloatToBytes(C), S::csBinaryTruncated);
    EXPECT_EQ(std::memcmp(D.Bytes, &Double, 2), 0);
    EXPECT_TRUE(D.Untouched(2));
    EXPECT_EQ(C.DestLen, 2);
    EXPECT_EQ(C.SourceLen, 8);
  }
  {
    TDestBuffer D;
    TConvertInfo C = Info(&Double, D.Bytes, 20, false);
    EXPECT_EQ(DC::ExtendedToVarBytes(C), S::csSuccess);
    // A length word comes first and the eight bytes of the double start at offset 2.
    EXPECT_EQ(D.As<Word>(), 8);
    EXPECT_EQ(D.As<double>(2), Double);
  }
  TStringHeap Heap;
  {
    THeapSlot Slot(Heap);
    TConvertInfo C = Info(&Single, Slot.Slot(), 10, false);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::SingleToExtBytes(C), S::csSuccess);
    EXPECT_EQ(std::memcmp(Slot.Buffer(), &Single, 4), 0);
    // Unlike the fixed buffer above, the heap form hands back the written size.
    EXPECT_EQ(C.DestLen, 4);
  }
  {
    THeapSlot Slot(Heap);
    TConvertInfo C = Info(&Double, Slot.Slot(), 4, false);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::FloatToExtVarBytes(C), S::csBinaryTruncated);
    // The slot was empty before, and a refused conversion must not allocate a buffer for it.
    EXPECT_EQ(Slot.Buffer(), nullptr);
  }
  {
    TBlobSlot Slot;
    // For a blob a DestLen of 0 is no limit, so all eight bytes arrive.
    TConvertInfo C = Info(&Double, Slot.Slot(), 0, false);
    EXPECT_EQ(DC::FloatToBlob(C), S::csSuccess);
    EXPECT_EQ(Slot.Bytes(), AnsiString(reinterpret_cast<const char *>(&Double), 8));
  }
  struct VariantCase {
    TConvertProcedure F;
    const void *Source;
    double Expected;
  };
  const VariantCase Variants[] = {
      {&DC::SingleToVariant, &Single, 1.5},
      {&DC::FloatToVariant, &Double, -2.25},
      {&DC::ExtendedToVariant, &Double, -2.25},
  };
  for (const auto &Row : Variants) {
    TVariantSlot Slot;
    // The slot starts with a string, so the conversion has to replace a value of another type.
    Slot.SetValue(Variant(AnsiString("held before")));
    TConvertInfo C = Info(Row.Source, Slot.Slot(), 0, false);
    EXPECT_EQ(Row.F(C), S::csSuccess);
    // A single arrives as a double too; there is no separate type for it in these rows. 1.5 and
    // -2.25 are exact in binary, so the comparison below can be exact.
    EXPECT_EQ(Slot.Value().VarType(), varDouble);
    EXPECT_EQ(Slot.Value().AsDouble(), Row.Expected);
  }
}

}  // namespace
}  // namespace qn
