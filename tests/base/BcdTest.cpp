/*
 * Checks the digit measures and the normalising of packed decimals against tables of readable
 * cases. MakeBcd turns text into a TBcd and BcdText turns the result back, so inputs and expected
 * values are both written as strings.
 */
#include <gtest/gtest.h>

#include "base/RkFunctions.h"

namespace qn {
namespace {

// MakeBcd: "-12.340" as precision 5, scale 3, negative.
TBcd MakeBcd(const char *Text) {
  // Must start zeroed, because the digits are ORed into the nibbles.
  TBcd B{};
  bool Negative = *Text == '-';
  if (Negative) {
    ++Text;
  }
  Integer Digits = 0;
  // -1 means no point seen yet; the point sets it to 0 and later digits count up from there.
  Integer Places = -1;
  for (const char *P = Text; *P; ++P) {
    if (*P == '.') {
      Places = 0;
      continue;
    }
    Integer D = *P - '0';
    // The even digit takes the high nibble: "12.340" is stored as 0x12 0x34 0x00 with precision 5
    // and 3 places.
    B.Fraction[Digits / 2] |= static_cast<Byte>(Digits % 2 == 0 ? D << 4 : D);
    ++Digits;
    if (Places >= 0) {
      ++Places;
    }
  }
  B.Precision = static_cast<Byte>(Digits);
  B.SignSpecialPlaces = static_cast<Byte>((Negative ? BcdNegativeBit : 0) | (Places < 0 ? 0 : Places));
  return B;
}

std::string BcdText(const TBcd &B) {
  std::string S = B.SignSpecialPlaces & BcdNegativeBit ? "-" : "";
  Integer Places = B.SignSpecialPlaces & BcdPlacesMask;
  for (Integer I = 0; I < B.Precision; ++I) {
    if (I == B.Precision - Places) {
      S += '.';
    }
    Byte V = B.Fraction[I / 2];
    S += static_cast<char>('0' + (I % 2 == 0 ? V >> 4 : V & 0x0F));
  }
  return S;
}

TEST(Bcd, DigitMeasures) {
  struct Case {
    const char *Value;
    Integer Significant, Scale;
    bool Whole;
  } Cases[] = {
      {"12.340", 4, 2, false}, {"0.1", 1, 1, false},    {"12.00", 2, 0, true},  {"1200", 2, 0, true},
      {"0.0012", 2, 4, false}, {"000.000", 0, 0, true}, {"-5.05", 3, 2, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value);
    TBcd B = MakeBcd(C.Value);
    EXPECT_EQ(BcdSignificantDigits(B), C.Significant);
    EXPECT_EQ(BcdSignificantScale(B), C.Scale);
    EXPECT_EQ(BcdIsWholeNumber(B), C.Whole);
  }
}

// "123.45" at precision 4, scale 2 has room for two whole digits, so the leading 1 is lost and the
// result is inexact. "-0012.30" loses only zeros and stays exact.
TEST(Bcd, NormalizeKeepsThePointAndReportsDroppedDigits) {
  struct Case {
    const char *Value;
    Integer Precision, Scale;
    const char *Result;
    bool Exact;
  } Cases[] = {
      {"123.45", 4, 1, "123.4", false},  {"123.45", 4, 2, "23.45", false}, {"1.5", 5, 2, "001.50", true},
      {"-0012.30", 3, 1, "-12.3", true}, {"123.45", 5, 2, "123.45", true}, {"9.99", 2, 0, "09", false},
      {"0.5", 1, 1, ".5", true},         {"7", 3, 0, "007", true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value);
    TBcd Dest{};
    EXPECT_EQ(BcdNormalize(MakeBcd(C.Value), Dest, C.Precision, C.Scale), C.Exact);
    EXPECT_EQ(BcdText(Dest), C.Result);
    // Nibbles past the new precision are clear.
    for (Integer I = C.Precision; I < 64; ++I) {
      EXPECT_EQ(I % 2 == 0 ? Dest.Fraction[I / 2] >> 4 : Dest.Fraction[I / 2] & 0x0F, 0);
    }
  }
  // A precision of 65 is refused, and the destination must keep its former value.
  TBcd Untouched = MakeBcd("42");
  EXPECT_FALSE(BcdNormalize(MakeBcd("1.5"), Untouched, 65, 2));
  EXPECT_EQ(BcdText(Untouched), "42");
}

}  // namespace
}  // namespace qn
