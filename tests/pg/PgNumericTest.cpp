// TPgNumeric: the text form both ways, the conversions to and from doubles, integers and
// packed decimals, the input bounds and the ordering.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pg/PgNumeric.h"
#include "runtime/FMTBcd.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Checks TPgNumeric, which holds a decimal number as a sign, a list of groups in base 10000, a
// weight and a scale. The weight is the power of 10000 of the first group, and each later group
// stands one power lower, so {12, 5000} at weight 0 is 12.5. The tests build values from text,
// doubles, integers, packed decimals or raw groups, then read them back through the other forms.
// Repeat makes the long texts needed to reach the size limits.
String Repeat(WideChar C, size_t N) { return String(N, C); }

// Only EConvertError is turned into text; the marker stands for a call that returned normally.
template <class TFunc>
String ErrorOf(TFunc &&Func) {
  try {
    Func();
  } catch (const EConvertError &E) {
    return E.Message();
  }
  return u"<no EConvertError>";
}

// Groups are aligned to the decimal point and trailing zero groups are dropped: "1e5" is 10 *
// 10000, so it has the one group 10 at weight 1. A written leading zero keeps its group: "0.5" is
// {0, 5000} at weight 0, but ".5" is {5000} at weight -1. The scale is the count of written
// decimals less the exponent, not below 0: "-.25e-2" gives 2 + 2 = 4. Zero loses its minus sign.
TEST(PgNumeric, ReadsTextIntoGroups) {
  struct TCase {
    const char16_t *Text;
    Integer Sign;
    Integer Weight;
    TDigitArray Digits;
    Integer Scale;
    const char16_t *Back;
  };
  const TCase Cases[] = {
      {u"  -12.50  ", 0x4000, 0, {12, 5000}, 2, u"-12.5"},
      {u"1e5", 0, 1, {10}, 0, u"100000"},
      {u".5", 0, -1, {5000}, 1, u"0.5"},
      {u"0.5", 0, 0, {0, 5000}, 1, u"0.5"},
      {u"007", 0, 0, {7}, 0, u"7"},
      {u"0.000", 0, 0, {}, 3, u"0"},
      {u"-0", 0, 0, {}, 0, u"0"},
      {u"+1.5E1", 0, 0, {15}, 0, u"15"},
      {u"5e-3", 0, -1, {50}, 3, u"0.005"},
      {u"-.25e-2", 0x4000, -1, {25}, 4, u"-0.0025"},
      {u"12345678.9", 0, 1, {1234, 5678, 9000}, 1, u"12345678.9"},
      {u"100000000", 0, 2, {1}, 0, u"100000000"},
      {u"0.00001", 0, 0, {0, 0, 1000}, 5, u"0.00001"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    TPgNumeric N(StringView{C.Text});
    EXPECT_FALSE(N.IsNull());
    EXPECT_EQ(N.Sign(), C.Sign);
    EXPECT_EQ(N.Weight(), C.Weight);
    EXPECT_EQ(N.Digits(), C.Digits);
    EXPECT_EQ(N.Scale(), C.Scale);
    EXPECT_EQ(N.AsString(), C.Back);
  }
}

// The spelling must match exactly, including case; the next test has "nan" refused.
TEST(PgNumeric, SpecialValuesAreExactWords) {
  const struct {
    const char16_t *Text;
    Integer Sign;
  } Cases[] = {{u"NaN", TPgNumeric::SignNaN},
               {u"Infinity", TPgNumeric::SignPosInfinity},
               {u"-Infinity", TPgNumeric::SignNegInfinity}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    TPgNumeric N(StringView{C.Text});
    EXPECT_EQ(N.Sign(), C.Sign);
    EXPECT_EQ(N.DigitCount(), 0);
    EXPECT_EQ(N.AsString(), C.Text);
    // Special values have no groups and these conversions give 0 without an error, so only the
    // sign tells them from a real zero.
    EXPECT_EQ(N.AsFloat(), 0.0);
    EXPECT_EQ(N.AsLargeint(), 0);
    EXPECT_EQ(BcdToStr(N.AsBCD()), u"0");
  }
  EXPECT_TRUE(TPgNumeric(StringView{u"NaN"}).IsNaN());
  EXPECT_TRUE(TPgNumeric(StringView{u"Infinity"}).IsInfinity());
  EXPECT_TRUE(TPgNumeric(StringView{u"-Infinity"}).IsNegInfinity());
}

// The message shows which step failed. An exponent that is no integer reports the integer
// conversion error, as "1e+" and "1e99999999999" do, while a readable one beyond the bound reports
// the whole text.
TEST(PgNumeric, RefusesMalformedAndOversizedText) {
  const String Long1001 = Repeat(u'9', 1001);
  const String Long1000 = Repeat(u'9', 1000);
  const struct {
    String Text;
    String Message;
  } Cases[] = {
      {u"nan", u"Invalid NUMERIC string: 'nan'"},
      {u"1.2.3", u"Invalid NUMERIC string: '1.2.3'"},
      {u"1e", u"Invalid NUMERIC string: '1e'"},
      {u"1ex", u"Invalid NUMERIC string: '1ex'"},
      {u"1e+", u"'+' is not a valid integer value"},
      {u"", u"Invalid NUMERIC string: ''"},
      {u"   ", u"Invalid NUMERIC string: '   '"},
      {u"-", u"Invalid NUMERIC string: '-'"},
      {u".", u"Invalid NUMERIC string: '.'"},
      {u"-.x", u"Invalid NUMERIC string: '-.x'"},
      {u"1 2", u"Invalid NUMERIC string: '1 2'"},
      {u"12abc", u"Invalid NUMERIC string: '12abc'"},
      {u"1e1001", u"Invalid NUMERIC string: '1e1001'"},
      {u"1e-1001", u"Invalid NUMERIC string: '1e-1001'"},
      {u"1e99999999999", u"'99999999999' is not a valid integer value"},
      {Long1001, u"Invalid NUMERIC string: '" + Long1001 + u"'"},
      {u"0." + Long1000, u"Invalid NUMERIC string: '0." + Long1000 + u"'"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text.substr(0, 40)));
    // N is declared outside the lambda so that its state can still be examined after the throw.
    TPgNumeric N;
    EXPECT_EQ(ErrorOf([&] { N.SetAsString(C.Text); }), C.Message);
    EXPECT_FALSE(N.IsNull());  // the setter clears the null flag before it parses
  }
  // The limits themselves are accepted.
  EXPECT_EQ(TPgNumeric(StringView{Long1000}).AsString(), Long1000);
  // 999 is 4 * 249 + 3, so the single group is 1000 at weight 249.
  EXPECT_EQ(TPgNumeric(StringView{u"1e999"}).Weight(), 249);
  // The digit stands at decimal place 999, which lies in the 250th group after the point, places
  // 997 to 1000.
  EXPECT_EQ(TPgNumeric(StringView{u"1e-999"}).Weight(), -250);
  // "0." and 999 decimals make 1001 characters.
  EXPECT_EQ(TPgNumeric(StringView{u"1e-999"}).AsString().size(), 1001u);
  // A value whose own text would be longer than the input may be is refused too.
  EXPECT_EQ(ErrorOf([] { TPgNumeric N(StringView{u"1e1000"}); }), u"Invalid NUMERIC string: '1e1000'");
  // The extra digit makes 1000 decimals, as many as the refused "0." with 1000 nines.
  EXPECT_EQ(ErrorOf([] { TPgNumeric N(StringView{u"1.5e-999"}); }), u"Invalid NUMERIC string: '1.5e-999'");
}

// Groups after the first are padded to four digits, and powers without a group are filled with
// zeros. {12, 3400} at weight -2 reads 0.0000 0012 3400, and trimming the end leaves 0.0000001234.
TEST(PgNumeric, WritesGroupsAsText) {
  const struct {
    Integer Weight;
    TDigitArray Digits;
    Integer Sign;
    const char16_t *Text;
  } Cases[] = {
      {0, {1, 5000}, 0, u"1.5"},
      {0, {100}, 0, u"100"},
      {1, {1}, 0, u"10000"},
      {-1, {5000}, 0, u"0.5"},
      {-2, {12, 3400}, 0, u"0.0000001234"},
      {2, {7, 0, 1}, 0x4000, u"-700000001"},
      {1, {12, 3456, 7800}, 0, u"123456.78"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    // The scale is 0 in each row and the fraction still appears, because the text follows the
    // groups and not the scale.
    EXPECT_EQ(TPgNumeric(C.Weight, 0, C.Sign, C.Digits).AsString(), C.Text);
  }
  TPgNumeric Empty;
  EXPECT_TRUE(Empty.IsNull());
  EXPECT_EQ(Empty.AsString(), u"");
  // Clearing the flag by hand exposes the value beneath, which has no groups and so reads as zero.
  Empty.SetIsNull(false);
  EXPECT_EQ(Empty.AsString(), u"0");
}

// Exact equality is intended here: the result has to be the same double as the literal. A group of
// 1 at weight 10 is 10000^10, which is 1e40.
TEST(PgNumeric, AsFloatReadsGroupsAndPowers) {
  EXPECT_EQ(TPgNumeric(0, 0, 0, TDigitArray{1, 5000}).AsFloat(), 1.5);
  EXPECT_EQ(TPgNumeric(10, 0, 0, TDigitArray{1}).AsFloat(), 1e40);
  EXPECT_EQ(TPgNumeric(-10, 0, 0, TDigitArray{25}).AsFloat(), 25e-40);
  EXPECT_EQ(TPgNumeric(StringView{u"0.1"}).AsFloat(), 0.1);
  EXPECT_EQ(TPgNumeric(StringView{u"-123.456"}).AsFloat(), -123.456);
  EXPECT_EQ(TPgNumeric(StringView{u"1e308"}).AsFloat(), 1e308);
  // Far more groups than a double holds still give the nearest value.
  TPgNumeric Third(StringView{u"0." + Repeat(u'3', 900)});
  EXPECT_NEAR(Third.AsFloat(), 1.0 / 3, 1e-16);
  // 400 digits exceed the range of a double, and the result is infinity, not an error.
  TPgNumeric Big(StringView{Repeat(u'1', 400)});
  EXPECT_TRUE(std::isinf(Big.AsFloat()));
}

// The double is rounded to a limited number of digits, which hides binary noise: 0.1 stays "0.1"
// and 1.0 / 3 stops after 15 digits. The large whole number keeps 17 and fills the last place with
// a zero. The scale is the number of decimals left.
TEST(PgNumeric, AsFloatWrittenKeepsSignificantDigits) {
  const struct {
    double Value;
    const char16_t *Text;
    Integer Scale;
  } Cases[] = {
      {1.5, u"1.5", 1},
      {0.1, u"0.1", 1},
      {-0.5, u"-0.5", 1},
      {1.0 / 3, u"0.333333333333333", 15},
      {-1e20, u"-100000000000000000000", 0},
      {123456789012345678.0, u"123456789012345680", 0},
      {12345.678, u"12345.678", 3},
      {0.0, u"0", 0},
      {1e-7, u"0.0000001", 7},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value);
    TPgNumeric N(C.Value);
    EXPECT_FALSE(N.IsNull());
    EXPECT_EQ(N.AsString(), C.Text);
    EXPECT_EQ(N.Scale(), C.Scale);
  }
  TPgNumeric Tiny(5e-324);
  EXPECT_EQ(Tiny.AsString().substr(0, 4), u"0.00");
  // The smallest double is about 4.94e-324. Its first digit is at place 324, and 14 more digits
  // end at place 338.
  EXPECT_EQ(Tiny.Scale(), 338);
  EXPECT_TRUE(TPgNumeric(std::nan("")).IsNaN());
  EXPECT_TRUE(TPgNumeric(std::numeric_limits<double>::infinity()).IsInfinity());
  EXPECT_TRUE(TPgNumeric(-std::numeric_limits<double>::infinity()).IsNegInfinity());
}

TEST(PgNumeric, LargeintBothWaysWithRangeChecks) {
  // The Int64 type picks the integer constructor over the one for doubles. The value is 1 *
  // 10000^1, so the empty low group is dropped.
  TPgNumeric N(Int64{-10000});
  EXPECT_EQ(N.Sign(), 0x4000);
  EXPECT_EQ(N.Weight(), 1);
  EXPECT_EQ(N.Digits(), TDigitArray{1});
  EXPECT_EQ(N.AsLargeint(), -10000);

  // The minimum has no positive counterpart in 64 bits, so it breaks any code that simply negates
  // the value first.
  const Int64 Extremes[] = {
      0, 1, -1, 9999, 10000, std::numeric_limits<Int64>::max(), std::numeric_limits<Int64>::min()};
  for (Int64 V : Extremes) {
    SCOPED_TRACE(V);
    EXPECT_EQ(TPgNumeric(V).AsLargeint(), V);
    EXPECT_EQ(TPgNumeric(V).AsString(), IntToStr(V));
  }
  EXPECT_EQ(TPgNumeric(StringView{u"345678901234567890"}).AsLargeint(), 345678901234567890);

  // A value beyond 64 bits is refused rather than cut to its last digits.
  TPgNumeric Wide(4, 0, 0, TDigitArray{1234, 5678, 9012, 3456, 7890});
  EXPECT_EQ(ErrorOf([&] { (void)Wide.AsLargeint(); }), u"Value is out of range: 12345678901234567890");
  EXPECT_EQ(ErrorOf([&] { (void)TPgNumeric(StringView{u"9223372036854775808"}).AsLargeint(); }),
            u"Value is out of range: 9223372036854775808");
  // A fraction is refused, not cut off, and with a different message from the range error.
  EXPECT_EQ(ErrorOf([&] { (void)TPgNumeric(StringView{u"1.5"}).AsLargeint(); }), u"Cannot convert type");
  EXPECT_EQ(ErrorOf([&] { (void)TPgNumeric(StringView{u"0.5"}).AsInteger(); }), u"Cannot convert type");
  EXPECT_EQ(TPgNumeric(StringView{u"-2147483648"}).AsInteger(), std::numeric_limits<Integer>::min());
  // This value fits Int64 but not Integer, so the narrower conversion needs its own range check.
  EXPECT_EQ(ErrorOf([&] { (void)TPgNumeric(StringView{u"2147483648"}).AsInteger(); }),
            u"Value is out of range: 2147483648");
  TPgNumeric I;
  I.SetAsInteger(-20000);
  EXPECT_EQ(I.AsString(), u"-20000");
}

TEST(PgNumeric, PackedDecimalBothWays) {
  EXPECT_EQ(BcdToStr(TPgNumeric(StringView{u"-12.345"}).AsBCD()), u"-12.345");
  EXPECT_EQ(BcdToStr(TPgNumeric(StringView{u"0.0"}).AsBCD()), u"0");
  // 70 digits are more than a packed decimal takes.
  EXPECT_EQ(ErrorOf([] { (void)TPgNumeric(StringView{Repeat(u'1', 70)}).AsBCD(); }),
            u"'" + Repeat(u'1', 70) + u"' is not a valid BCD value");

  // The scale comes from the packed value's places, trailing zeros included, so "-0012.3400" has
  // scale 4 although its text ends at .34.
  const struct {
    const char16_t *Bcd;
    const char16_t *Text;
    Integer Scale;
  } Cases[] = {{u"-0012.3400", u"-12.34", 4}, {u"0.5", u"0.5", 1}, {u"123456789", u"123456789", 0}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Bcd));
    TPgNumeric N;
    N.SetAsBCD(StrToBcd(C.Bcd));
    EXPECT_FALSE(N.IsNull());
    EXPECT_EQ(N.AsString(), C.Text);
    EXPECT_EQ(N.Scale(), C.Scale);
  }
  TBcd Bad{};
  Bad.Precision = 2;
  Bad.SignSpecialPlaces = 3;  // more places than digits
  TPgNumeric N;
  EXPECT_EQ(ErrorOf([&] { N.SetAsBCD(Bad); }), u"Invalid numeric value");
}

// Values are compared by magnitude and sign, not by stored form: "0.5" and ".5" have different
// groups and weights but are equal, and the scale does not count. NaN on either side gives 49152,
// which is no ordering, so a caller that only tests for a result above 0 would take it for
// "greater".
TEST(PgNumeric, CompareOrdersValuesAndInfinities) {
  const struct {
    const char16_t *A;
    const char16_t *B;
    Integer Result;
  } Cases[] = {
      {u"1", u"1.5", -1},
      {u"-2", u"-1", -1},
      {u"Infinity", u"Infinity", 0},
      {u"-Infinity", u"-Infinity", 0},
      {u"Infinity", u"1e900", 1},
      {u"-Infinity", u"-1e900", -1},
      {u"-5", u"Infinity", -1},
      {u"0", u"-1", 1},
      {u"0.5", u".5", 0},
      {u"10000", u"9999.9999", 1},
      {u"NaN", u"1", 49152},
      {u"1", u"NaN", 49152},
      {u"-0.001", u"-0.0001", -1},
      {u"0", u"0.000", 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(String(C.A) + u" vs " + C.B));
    EXPECT_EQ(TPgNumeric::Compare(TPgNumeric(StringView{C.A}), TPgNumeric(StringView{C.B})), C.Result);
  }
}

TEST(PgNumeric, ConstructionAssignAndGroupLimit) {
  // The arguments are the group count, weight, scale and sign, whereas the constructor taking an
  // array starts with the weight. The groups start at zero.
  TPgNumeric N(3, 0, 2, 0);
  EXPECT_FALSE(N.IsNull());
  EXPECT_EQ(N.DigitCount(), 3);
  N.SetDigit(0, 1);
  N.SetDigit(1, 2345);
  // The third group was never set and is trimmed as a trailing zero; scale 2 does not shorten the
  // text.
  EXPECT_EQ(N.AsString(), u"1.2345");
  EXPECT_THROW(N.SetDigit(3, 1), Exception);

  TPgNumeric Copy;
  Copy.Assign(N);
  EXPECT_FALSE(Copy.IsNull());
  EXPECT_EQ(Copy.Digits(), N.Digits());
  EXPECT_EQ(Copy.Scale(), 2);
  TPgNumeric Null;
  Copy.Assign(Null);
  EXPECT_TRUE(Copy.IsNull());

  // Clear removes the groups but leaves the null flag as it was.
  N.Clear();
  EXPECT_EQ(N.DigitCount(), 0);
  EXPECT_FALSE(N.IsNull());

  // 256 groups are the most a value may have, whether given as a count or as an array.
  EXPECT_EQ(ErrorOf([] { TPgNumeric Big(257, 0, 0, 0); }), u"Invalid numeric value");
  EXPECT_EQ(ErrorOf([] { TPgNumeric Big(0, 0, 0, TDigitArray(300, 1)); }), u"Invalid numeric value");
  EXPECT_NO_THROW(TPgNumeric(256, 0, 0, 0));
}

}  // namespace
}  // namespace qn
