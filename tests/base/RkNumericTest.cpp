#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/RkNumeric.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

__extension__ typedef unsigned __int128 TUInt128;

TSQLNumericStruct Num(TUInt128 Magnitude, Byte Precision, Byte Scale, Byte Sign) {
  TSQLNumericStruct N{};
  N.Precision = Precision;
  N.Scale = Scale;
  N.Sign = Sign;
  for (auto &B : N.Val) {
    B = static_cast<Byte>(Magnitude & 0xFF);
    Magnitude >>= 8;
  }
  return N;
}

std::string BcdDigits(const TBcd &B) {
  std::string S;
  for (int I = 0; I < B.Precision; ++I) {
    S += static_cast<char>('0' + (I % 2 == 0 ? B.Fraction[I / 2] >> 4 : B.Fraction[I / 2] & 0x0F));
  }
  return S;
}

const TUInt128 Max128 = ~static_cast<TUInt128>(0);

TEST(RkNumericTest, NumericToText) {
  struct Case {
    TUInt128 Magnitude;
    Byte Scale, Sign;
    const char16_t *Expected;
  };
  static const Case Cases[] = {
      {12345, 2, 1, u"123.45"},  {12345, 7, 1, u"0.0012345"},
      {12345, 5, 1, u"0.12345"}, {12345, 0, 0, u"-12345"},
      {12345, 2, 0, u"-123.45"}, {0, 3, 0, u"0.000"},   // no sign on zero
      {0, 0, 1, u"0"},           {100, 0, 2, u"-100"},  // any sign byte other than 1 is negative
      {7, 1, 1, u"0.7"},         {Max128, 0, 1, u"340282366920938463463374607431768211455"},
      {1, 200, 1, nullptr},  // scale read as unsigned: 199 zeros then 1
  };
  for (const auto &C : Cases) {
    String Got = SqlNumericToStr(Num(C.Magnitude, 38, C.Scale, C.Sign));
    if (C.Expected == nullptr) {
      EXPECT_EQ(Got, u"0." + String(199, u'0') + u"1");
      continue;
    }
    EXPECT_EQ(Got, C.Expected);
  }
}

TEST(RkNumericTest, NumericToBcdAndBack) {
  struct Case {
    TUInt128 Magnitude;
    Byte Precision, Scale, Sign;
    Byte BcdPrecision, BcdSignPlaces;
    const char *Digits;
  };
  static const Case Cases[] = {
      {12345, 10, 2, 1, 10, 0x02, "0000012345"},
      {12345, 5, 0, 0, 5, 0x80, "12345"},
      {12345, 7, 3, 0, 7, 0x83, "0012345"},  // odd precision: half-byte shift
      {12345, 3, 0, 1, 5, 0x00, "12345"},    // precision too small: widened, nothing lost
      {Max128, 38, 0, 1, 39, 0x00, "340282366920938463463374607431768211455"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Digits);
    TBcd B = SqlNumericToBcd(Num(C.Magnitude, C.Precision, C.Scale, C.Sign));
    EXPECT_EQ(B.Precision, C.BcdPrecision);
    EXPECT_EQ(B.SignSpecialPlaces, C.BcdSignPlaces);
    EXPECT_EQ(BcdDigits(B), C.Digits);
    for (int I = (B.Precision + 1) / 2; I < 32; ++I) {
      EXPECT_EQ(B.Fraction[I], 0) << I;
    }
    if (B.Precision % 2 == 1) {
      EXPECT_EQ(B.Fraction[B.Precision / 2] & 0x0F, 0);
    }
    TSQLNumericStruct Back{};
    std::memset(&Back, 0xEE, sizeof Back);
    BcdToSqlNumeric(Back, B);
    TSQLNumericStruct Expected = Num(C.Magnitude, B.Precision, C.Scale, C.Sign);
    EXPECT_EQ(std::memcmp(&Back, &Expected, sizeof Back), 0);
  }
  // Zero: a positive zero with two places, whatever scale and sign say.
  TBcd Zero = SqlNumericToBcd(Num(0, 20, 5, 0));
  EXPECT_EQ(Zero.Precision, 8);
  EXPECT_EQ(Zero.SignSpecialPlaces, 2);
  EXPECT_EQ(BcdDigits(Zero), "00000000");
}

TEST(RkNumericTest, BcdOverflow) {
  TBcd B{};
  B.Precision = 39;
  std::string Digits = "340282366920938463463374607431768211456";  // 2^128
  for (int I = 0; I < 39; ++I) {
    B.Fraction[I / 2] |= static_cast<Byte>((Digits[I] - '0') << (I % 2 == 0 ? 4 : 0));
  }
  TSQLNumericStruct N{};
  try {
    BcdToSqlNumeric(N, B);
    ADD_FAILURE() << "no error";
  } catch (const Exception &E) {
    EXPECT_STREQ(E.what(), "Numeric overflow");
  }
  // Digits past the precision are ignored.
  TBcd Short{};
  Short.Precision = 2;
  Short.SignSpecialPlaces = 0x81;
  Short.Fraction[0] = 0x12;
  Short.Fraction[1] = 0x99;
  BcdToSqlNumeric(N, Short);
  EXPECT_EQ(N.Val[0], 12);
  EXPECT_EQ(N.Val[1], 0);
  EXPECT_EQ(N.Scale, 1);
  EXPECT_EQ(N.Sign, 0);
  EXPECT_EQ(N.Precision, 2);
}

}  // namespace
}  // namespace qn
