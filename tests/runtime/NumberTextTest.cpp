/*
 * Checks the conversions between numbers and text in both directions, for integers and for
 * doubles. Tables pair each text with the result expected from the 32-bit, 64-bit, unsigned and
 * floating readers, and the 16-bit and 8-bit string versions must agree. The last test joins both
 * directions: doubles are written and read back, and must return unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Leading spaces are skipped, but a trailing one is an error. Hex digits fill the bits of the
// target type, so $FFFFFFFF is -1 in 32 bits and 4294967295 in 64. Decimal text has to fit the
// signed range. The unsigned reader refuses a minus sign except on zero.
TEST(IntegerText, ReadsDecimalAndHexForms) {
  struct Case {
    const char16_t *Text;
    bool Ok32;
    Integer V32;
    bool Ok64;
    Int64 V64;
    bool OkU64;
    UInt64 VU64;
  } Cases[] = {
      {u"0", true, 0, true, 0, true, 0},
      {u"  +42", true, 42, true, 42, true, 42},
      {u"-2147483648", true, INT32_MIN, true, INT32_MIN, false, 0},
      {u"2147483648", false, 0, true, 2147483648LL, true, 2147483648ULL},
      {u"-9223372036854775808", false, 0, true, INT64_MIN, false, 0},
      {u"9223372036854775808", false, 0, false, 0, true, 9223372036854775808ULL},
      {u"18446744073709551615", false, 0, false, 0, true, UINT64_MAX},
      {u"18446744073709551616", false, 0, false, 0, false, 0},
      {u"$FF", true, 255, true, 255, true, 255},
      {u"0xff", true, 255, true, 255, true, 255},
      {u"X1a", true, 26, true, 26, true, 26},
      {u"$FFFFFFFF", true, -1, true, 4294967295LL, true, 4294967295ULL},
      {u"$FFFFFFFFFFFFFFFF", false, 0, true, -1, true, UINT64_MAX},
      {u"-$10", true, -16, true, -16, false, 0},
      {u"-0", true, 0, true, 0, true, 0},
      {u"", false, 0, false, 0, false, 0},
      {u"  ", false, 0, false, 0, false, 0},
      {u"-", false, 0, false, 0, false, 0},
      {u"$", false, 0, false, 0, false, 0},
      {u"12 ", false, 0, false, 0, false, 0},
      {u"1.0", false, 0, false, 0, false, 0},
      {u"1e3", false, 0, false, 0, false, 0},
      {u"+-1", false, 0, false, 0, false, 0},
      {u"0x", false, 0, false, 0, false, 0},
      {u"\uFF11", false, 0, false, 0, false, 0},  // full-width digit
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    Integer V32 = 0;
    Int64 V64 = 0;
    UInt64 VU64 = 0;
    ASSERT_EQ(TryStrToInt(C.Text, V32), C.Ok32);
    ASSERT_EQ(TryStrToInt64(C.Text, V64), C.Ok64);
    // The converted string lives until the end of the whole statement, so the view onto it stays
    // valid during the call.
    ASSERT_EQ(TryStrToUInt64(AnsiStringView(StringToUtf8(C.Text)), VU64), C.OkU64);
    if (C.Ok32) {
      EXPECT_EQ(V32, C.V32);
    }
    if (C.Ok64) {
      EXPECT_EQ(V64, C.V64);
    }
    if (C.OkU64) {
      EXPECT_EQ(VU64, C.VU64);
    }
    // The 8-bit overloads read the same text the same way.
    Int64 A64 = 0;
    EXPECT_EQ(TryStrToInt64(AnsiStringView(StringToUtf8(C.Text)), A64), C.Ok64);
    // No row holds -7 as its value, so the fallback cannot be mistaken for a number that was read.
    EXPECT_EQ(StrToIntDef(C.Text, -7), C.Ok32 ? C.V32 : -7);
  }
}

TEST(IntegerText, ErrorsAndOutput) {
  try {
    StrToInt(u"12a");
    FAIL() << "no exception";
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"'12a' is not a valid integer value");
  }
  EXPECT_THROW(StrToUInt(u"-1"), EConvertError);
  // One above the largest 32-bit value must raise and not wrap round to 0.
  EXPECT_THROW(StrToUInt(u"4294967296"), EConvertError);
  EXPECT_EQ(StrToUInt(u"4294967295"), 4294967295u);
  EXPECT_EQ(StrToInt64(u"-12"), -12);

  EXPECT_EQ(IntToStr(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(IntToStr(0), u"0");
  EXPECT_EQ(UIntToStr(UINT64_MAX), u"18446744073709551615");
  EXPECT_EQ(IntToHex(255, 4), u"00FF");
  // The digit count is a minimum: 255 is padded to four digits, zero still gives one digit when
  // none are asked for, and a longer number is not cut.
  EXPECT_EQ(IntToHex(0, 0), u"0");
  EXPECT_EQ(IntToHex(0xDEADBEEFCAFEULL, 2), u"DEADBEEFCAFE");
}

// The value is first rounded to 15 significant digits, and only then is the form chosen: plain
// from 0.0001 up to below 1E15, with an exponent outside that. So 999999999999999.9 rounds to a
// 16-digit number and is written as 1E15. Negative zero loses its sign.
TEST(FloatText, GeneralFormatWith15Digits) {
  struct Case {
    double V;
    const char16_t *Text;
  } Cases[] = {
      {0.0, u"0"},
      {-0.0, u"0"},
      {0.1, u"0.1"},
      {0.1 + 0.2, u"0.3"},
      {1.0 / 3, u"0.333333333333333"},
      {2.0 / 3, u"0.666666666666667"},
      {-1.5, u"-1.5"},
      {123.25, u"123.25"},
      {100, u"100"},
      {0.0001, u"0.0001"},
      {0.00001, u"1E-5"},
      {0.00009999999999999999, u"0.0001"},  // rounding moves it into fixed notation
      {999999999999999.0, u"999999999999999"},
      {999999999999999.9, u"1E15"},  // rounding adds a digit: exponent form
      {1e15, u"1E15"},
      {1e14, u"100000000000000"},
      {1.5e-7, u"1.5E-7"},
      {-2.5e-7, u"-2.5E-7"},
      {123456789012345678.0, u"1.23456789012346E17"},
      {1e20, u"1E20"},
      {1e-300, u"1E-300"},
      {1.7976931348623157e308, u"1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), u"4.94065645841247E-324"},
      {2.2250738585072009e-308, u"2.2250738585072E-308"},
      {static_cast<double>(0.1f), u"0.100000001490116"},
      {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
      {std::numeric_limits<double>::infinity(), u"INF"},
      {-std::numeric_limits<double>::infinity(), u"-INF"},
  };
  TFormatSettings Comma;
  Comma.DecimalSeparator = u',';
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_EQ(FloatToStr(C.V), C.Text);
    String WithComma = C.Text;
    // The expected text is derived by swapping the separator; rows without one, such as INF or
    // 1E20, must come out the same under both settings.
    std::replace(WithComma.begin(), WithComma.end(), u'.', u',');
    EXPECT_EQ(FloatToStr(C.V, Comma), WithComma);
    EXPECT_EQ(FloatToAnsiStr(C.V), StringToUtf8(C.Text));
  }
}

// Unlike the integer reader, this one accepts spaces on both sides. Digits may be missing before
// or after the separator, but not both, and an exponent mark needs digits. A value too small
// becomes zero, one too large is refused, and the words INF and NAN are not read, although
// FloatToStr writes them.
TEST(FloatText, ReadsTheNumberForm) {
  struct Case {
    const char16_t *Text;
    bool Ok;
    double V;
  } Cases[] = {
      {u"1.5", true, 1.5},
      {u"  -1.5  ", true, -1.5},
      {u".5", true, 0.5},
      {u"5.", true, 5.0},
      {u"+1E+3", true, 1000.0},
      {u"2.5e-3", true, 0.0025},
      {u"0.1", true, 0.1},
      {u"1.7976931348623157e308", true, 1.7976931348623157e308},
      {u"4.9406564584124654E-324", true, 4.9406564584124654e-324},
      {u"1e-400", true, 0.0},
      {u"-1e-400", true, -0.0},
      {u"1e309", false, 0},
      {u"1.8e308", false, 0},
      {u"", false, 0},
      {u" ", false, 0},
      {u".", false, 0},
      {u"-", false, 0},
      {u"1.5.", false, 0},
      {u"1,5", false, 0},
      {u"1 000", false, 0},
      {u"1e", false, 0},
      {u"e5", false, 0},
      {u"1e+", false, 0},
      {u"INF", false, 0},
      {u"NAN", false, 0},
      {u"0x10", false, 0},
      {u"1.5x", false, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    double V = -99;
    ASSERT_EQ(TryStrToFloat(C.Text, V), C.Ok);
    if (C.Ok) {
      // Compares bits because == treats 0.0 and -0.0 as equal, and "-1e-400" has to give the
      // negative one.
      EXPECT_EQ(std::bit_cast<uint64_t>(V), std::bit_cast<uint64_t>(C.V));
    }
    double A = -99;
    EXPECT_EQ(TryStrToFloat(AnsiStringView(StringToUtf8(C.Text)), A), C.Ok);
  }
  // A mantissa longer than any stack buffer is still read correctly.
  String Long = u"0." + String(300, u'0') + u"1";
  double V = 0;
  ASSERT_TRUE(TryStrToFloat(Long, V));
  // After 300 zeros the 1 stands at decimal place 301.
  EXPECT_EQ(V, 1e-301);

  TFormatSettings Comma;
  Comma.DecimalSeparator = u',';
  EXPECT_EQ(StrToFloat(u"1,25", Comma), 1.25);
  // The point is not kept as a second choice once the settings name a comma.
  EXPECT_FALSE(TryStrToFloat(u"1.25", V, Comma));
  try {
    StrToFloat(u"abc");
    FAIL() << "no exception";
  } catch (const EConvertError &E) {
    EXPECT_EQ(E.Message(), u"'abc' is not a valid floating point value");
  }
}

TEST(FloatText, RoundTrips) {
  // 17 significant digits give back every double bit for bit; 15 digits give back
  // every value that has at most 15.
  uint64_t State = 0x9E3779B97F4A7C15ULL;
  // The start value is fixed, so every run tries the same bit patterns and a failure can be
  // repeated. The unsigned arithmetic is meant to wrap.
  auto Next = [&] {
    State += 0x9E3779B97F4A7C15ULL;
    uint64_t Z = State;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    return Z ^ (Z >> 31);
  };
  for (int I = 0; I < 5000; ++I) {
    // Taking raw bits as a double reaches very large, very small and negative values alike.
    // Patterns that are infinite or not a number are skipped, since the reader refuses their text.
    double V = std::bit_cast<double>(Next());
    if (!std::isfinite(V)) {
      continue;
    }
    WideChar Buf[FloatTextMax];
    // FloatToText returns the number of characters written, and that count sets the length of the
    // string.
    String Text(Buf, FloatToText(Buf, V, DefaultFormatSettings(), 17));
    double Back = 0;
    ASSERT_TRUE(TryStrToFloat(Text, Back)) << StringToUtf8(Text);
    // Zero is compared by value because the writer drops its sign, so the bits of -0.0 could not
    // come back.
    if (V == 0) {
      ASSERT_EQ(Back, 0.0);
    } else {
      ASSERT_EQ(std::bit_cast<uint64_t>(Back), std::bit_cast<uint64_t>(V)) << StringToUtf8(Text);
    }
  }
  // Each of these has at most 15 significant digits, the number FloatToStr keeps, so rounding
  // loses nothing.
  const double Fifteen[] = {0.1, 0.3, 123456.789012345, 1e-300, 9.99999999999999e307, 2.5e-10, 314159265358979e-14};
  for (double V : Fifteen) {
    EXPECT_EQ(StrToFloat(FloatToStr(V)), V) << V;
  }
}

}  // namespace
}  // namespace qn
