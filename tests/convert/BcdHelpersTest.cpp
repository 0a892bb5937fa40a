/*
 * Checks two checked conversions of packed decimals, one into another TBcd and one into a 64-bit
 * integer that counts ten-thousandths. MakeBcd builds each source value from text and BcdText
 * turns a stored TBcd back into text, so the tables read as plain numbers. Every row runs twice,
 * first with the Ignore flag false and then with it true, since the flag decides whether a value
 * that fails a check may still be stored in adjusted form. The destination is reset to a known
 * value before each call, which makes a missing write as visible as a wrong one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "convert/DataConverters.h"

namespace qn {
namespace {

struct Bcds : TDataConverters {
  using TDataConverters::CheckedFMTBCDToBCD;
  using TDataConverters::CheckedFMTBCDToFMTBCD;
};

// "-123.45" as a TBcd with one digit per character (precision 5, 2 places).
TBcd MakeBcd(const std::string &Text) {
  TBcd Result{};
  size_t I = 0;
  if (Text[0] == '-') {
    Result.SignSpecialPlaces = BcdNegativeBit;
    I = 1;
  }
  Integer Digits = 0;
  // Stays -1 until a point is met, so digits before the point are not counted as places.
  Integer Places = -1;
  for (; I < Text.size(); ++I) {
    if (Text[I] == '.') {
      Places = 0;
      continue;
    }
    const int D = Text[I] - '0';
    Byte &B = Result.Fraction[Digits / 2];
    // An even position sets the high half and clears the low one, which the next digit then fills
    // by OR: "12345" becomes 0x12, 0x34, 0x50.
    B = (Digits % 2 == 0) ? static_cast<Byte>(D << 4) : static_cast<Byte>(B | D);
    ++Digits;
    if (Places >= 0) {
      ++Places;
    }
  }
  Result.Precision = static_cast<Byte>(Digits);
  // OR, not assignment, because the sign bit may already be set in this byte.
  Result.SignSpecialPlaces |= static_cast<Byte>(Places < 0 ? 0 : Places);
  return Result;
}

// The digits as written, with precision and places: "123.45 (5,2)".
std::string BcdText(const TBcd &Bcd) {
  std::string Text = (Bcd.SignSpecialPlaces & BcdNegativeBit) ? "-" : "";
  const Integer Places = Bcd.SignSpecialPlaces & BcdPlacesMask;
  for (Integer I = 0; I < Bcd.Precision; ++I) {
    // With no places this never holds inside the loop, so whole numbers get no point. When all
    // digits are places it holds at once: 9999 with 4 places prints as "0.9999".
    if (I == Bcd.Precision - Places) {
      Text += I == 0 ? "0." : ".";
    }
    const Byte B = Bcd.Fraction[I / 2];
    Text += static_cast<char>('0' + ((I % 2 == 0) ? B >> 4 : B & 0x0F));
  }
  return Text + " (" + std::to_string(Bcd.Precision) + "," + std::to_string(Places) + ")";
}

TEST(CheckedFMTBCDToFMTBCD, PrecisionAndScale) {
  constexpr auto OK = TConvertStatus::csSuccess;
  constexpr auto Scale = TConvertStatus::csInvalidValueScale;
  constexpr auto Range = TConvertStatus::csValueOutOfRange;
  struct Case {
    const char *Value;
    Integer Precision, Scale;
    TConvertStatus Status;
    const char *Stored;  // with Ignore
    // Without Ignore the first problem is returned at once.
    TConvertStatus PlainStatus = Status;
  };
  static const Case Cases[] = {
      {"123.456", 5, 2, Scale, "123.45 (5,2)"},
      {"1234.5", 3, 0, Range, "999 (3,0)", Scale},  // cut to 1234, still too long
      {"-1234.56", 4, 2, Range, "-99.99 (4,2)"},
      {"12.5", 0, 2, Range, "000000.00 (8,2)"},  // no digits allowed: zero
      {"123.45", 5, 2, OK, "123.45 (5,2)"},
      {"001200.0000", 2, 0, OK, "001200.0000 (10,4)"},  // significant digits only
      {"0.0012", 2, 4, OK, "0.0012 (5,4)"},
      {"0.0012", 1, 4, Range, "0.9999 (4,4)"},  // "0" for the integer part
      {"123.456", 0, 0, OK, "123.456 (6,3)"},   // no limits: unchecked
      {"123.456", -1, 3, OK, "123.456 (6,3)"},
      {"123.456", 2, -1, Range, "99 (2,0)"},  // no scale check, too many digits
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Value << " p" << C.Precision << " s" << C.Scale);
    const TBcd Source = MakeBcd(C.Value);
    TBcd Dest = MakeBcd("7");
    EXPECT_EQ(Bcds::CheckedFMTBCDToFMTBCD(Source, &Dest, C.Precision, C.Scale, false), C.PlainStatus);
    // Status can stand in for PlainStatus because both are OK in the same rows. A success keeps
    // the source digits, outer zeros included; a refusal leaves the 7.
    EXPECT_EQ(BcdText(Dest), C.Status == OK ? BcdText(Source) : "7 (1,0)");
    Dest = MakeBcd("7");
    EXPECT_EQ(Bcds::CheckedFMTBCDToFMTBCD(Source, &Dest, C.Precision, C.Scale, true), C.Status);
    EXPECT_EQ(BcdText(Dest), C.Stored);
  }
}

TEST(CheckedFMTBCDToBCD, FourDecimalsAnd64Bits) {
  constexpr auto OK = TConvertStatus::csSuccess;
  constexpr auto Frac = TConvertStatus::csFractionTruncated;
  constexpr auto Range = TConvertStatus::csValueOutOfRange;
  constexpr auto Scale = TConvertStatus::csInvalidValueScale;
  // With four implied decimals the largest Int64, 9223372036854775807, reads as
  // 922337203685477.5807, the edge the range rows probe.
  constexpr Int64 Max = std::numeric_limits<Int64>::max();
  constexpr Int64 Min = std::numeric_limits<Int64>::min();
  constexpr Int64 Untouched = 77;
  struct Case {
    const char *Value;
    Integer Precision, Scale;
    // One status serves both calls; Ignore changes only what is stored.
    TConvertStatus Status;
    Int64 Plain;    // stored without Ignore
    Int64 Ignored;  // stored with Ignore
  };
  // Stored values are the number times 10000, so 1.5 gives 15000. In the last row scale 2 cuts
  // 1.23456 to 1.23, hence 12300, while the status still reports the lost fraction.
  static const Case Cases[] = {
      {"1.5", 0, 0, OK, 15000, 15000},
      {"-1.5", 0, 0, OK, -15000, -15000},
      {"12", 0, 0, OK, 120000, 120000},
      {"1.23450000", 0, 0, OK, 12345, 12345},  // zero decimals beyond the fourth
      {"1.23456", 0, 0, Frac, Untouched, 12345},
      {"-1.23456", 0, 0, Frac, Untouched, -12345},
      {"922337203685477.5807", 0, 0, OK, Max, Max},
      {"-922337203685477.5808", 0, 0, OK, Min, Min},
      // Out of range: clamped and stored even without Ignore.
      {"922337203685477.5808", 0, 0, Range, Max, Max},
      {"-99999999999999999999", 0, 0, Range, Min, Min},
      {"1.5", 10, 0, Scale, Untouched, 10000},
      {"1.23456", 10, 2, Frac, Untouched, 12300},  // the scale check still cuts
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Value << " p" << C.Precision << " s" << C.Scale);
    const TBcd Source = MakeBcd(C.Value);
    Int64 Dest = Untouched;
    EXPECT_EQ(Bcds::CheckedFMTBCDToBCD(Source, &Dest, C.Precision, C.Scale, false), C.Status);
    EXPECT_EQ(Dest, C.Plain);
    Dest = Untouched;
    EXPECT_EQ(Bcds::CheckedFMTBCDToBCD(Source, &Dest, C.Precision, C.Scale, true), C.Status);
    EXPECT_EQ(Dest, C.Ignored);
  }
}

}  // namespace
}  // namespace qn
