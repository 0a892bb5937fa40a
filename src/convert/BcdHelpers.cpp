// Fitting decimal values into the dtBCD and dtFMTBCD kinds under a precision and scale.
#include <cstring>
#include <limits>

#include "base/RkFunctions.h"
#include "convert/DataConverters.h"

namespace qn {

namespace {

Integer Digit(const TBcd &Bcd, Integer I) {
  const Byte B = Bcd.Fraction[I / 2];
  return (I % 2 == 0) ? (B >> 4) : (B & 0x0F);
}

void SetDigit(TBcd &Bcd, Integer I, Integer D) {
  Byte &B = Bcd.Fraction[I / 2];
  B = (I % 2 == 0) ? static_cast<Byte>((B & 0x0F) | (D << 4)) : static_cast<Byte>((B & 0xF0) | D);
}

bool IsNegative(const TBcd &Bcd) { return (Bcd.SignSpecialPlaces & BcdNegativeBit) != 0; }

// The value x 10^4 with the decimals beyond the fourth dropped; false when it does not
// fit 64 bits.
bool BcdToScaledInt64(const TBcd &Bcd, Int64 &Value) {
  const Integer Precision = Bcd.Precision > BcdMaxDigits ? BcdMaxDigits : Bcd.Precision;
  Integer Places = Bcd.SignSpecialPlaces & BcdPlacesMask;
  if (Places > Precision) {
    Places = Precision;
  }
  const bool Negative = IsNegative(Bcd);
  const uint64_t Limit = Negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<Int64>::max());
  uint64_t Magnitude = 0;
  const Integer Kept = Precision - Places + (Places < 4 ? Places : 4);
  for (Integer I = 0; I < Kept; ++I) {
    const auto D = static_cast<uint64_t>(Digit(Bcd, I));
    if (Magnitude > (Limit - D) / 10) {
      return false;
    }
    Magnitude = Magnitude * 10 + D;
  }
  for (Integer I = Places; I < 4; ++I) {  // fewer than four decimals: pad
    if (Magnitude > Limit / 10) {
      return false;
    }
    Magnitude *= 10;
  }
  Value = Negative ? static_cast<Int64>(0 - Magnitude) : static_cast<Int64>(Magnitude);
  return true;
}

// The largest number of Precision digits with Scale decimals ("999.99" for 5 and 2),
// with Negative's sign; "0" stands for the integer part when Precision <= Scale.
TBcd LargestBcd(Integer Precision, Integer Scale, bool Negative) {
  if (Scale < 0) {
    Scale = 0;
  }
  if (Scale > 63) {
    Scale = 63;
  }
  Integer IntDigits = Precision > Scale ? Precision - Scale : 0;
  if (IntDigits + Scale > BcdMaxDigits) {
    IntDigits = BcdMaxDigits - Scale;
  }
  TBcd Result{};
  const Integer Digits = IntDigits + Scale;
  Result.Precision = static_cast<Byte>(Digits == 0 ? 1 : Digits);
  Result.SignSpecialPlaces = static_cast<Byte>((Negative ? BcdNegativeBit : 0) | Scale);
  for (Integer I = 0; I < Digits; ++I) {
    SetDigit(Result, I, 9);
  }
  return Result;
}

}  // namespace

TConvertStatus TDataConverters::CheckedFMTBCDToBCD(const TBcd &Source, void *Dest, Integer Precision, Integer Scale,
                                                   bool Ignore) {
  TConvertStatus Status = TConvertStatus::csSuccess;
  if (BcdSignificantScale(Source) > 4) {
    if (!Ignore) {
      return TConvertStatus::csFractionTruncated;
    }
    Status = TConvertStatus::csFractionTruncated;  // the decimals beyond four are cut
  }
  Int64 Value;
  if (!BcdToScaledInt64(Source, Value)) {
    // Clamped whether or not errors are ignored.
    Status = TConvertStatus::csValueOutOfRange;
    Value = IsNegative(Source) ? std::numeric_limits<Int64>::min() : std::numeric_limits<Int64>::max();
  }
  const TConvertStatus ScaleStatus = CheckedInt64ToBCD(Value, Dest, Precision, Scale, Ignore);
  return Status != TConvertStatus::csSuccess ? Status : ScaleStatus;
}

TConvertStatus TDataConverters::CheckedFMTBCDToFMTBCD(const TBcd &Source, void *Dest, Integer Precision, Integer Scale,
                                                      bool Ignore) {
  TBcd W = Source;
  TConvertStatus Status = TConvertStatus::csSuccess;
  if (Precision > 0 || Scale > 0) {
    Integer Digits = BcdSignificantDigits(W);
    if (Scale >= 0 && BcdSignificantScale(W) > Scale) {
      if (!Ignore) {
        return TConvertStatus::csInvalidValueScale;
      }
      Status = TConvertStatus::csInvalidValueScale;
      // Keep every integer digit, cut the decimals beyond Scale.
      const Integer Places = W.SignSpecialPlaces & BcdPlacesMask;
      const Integer IntDigits = W.Precision > Places ? W.Precision - Places : 0;
      TBcd Cut = W;
      BcdNormalize(W, Cut, IntDigits + Scale, Scale);  // false: non-zero decimals were cut
      W = Cut;
      Digits = BcdSignificantDigits(W);
    }
    if (Precision >= 0 && Digits > Precision) {
      if (!Ignore) {
        return TConvertStatus::csValueOutOfRange;
      }
      Status = TConvertStatus::csValueOutOfRange;
      if (Precision == 0) {
        W = TBcd{};
        W.Precision = 8;
        W.SignSpecialPlaces = 2;
      } else {
        W = LargestBcd(Precision, Scale, IsNegative(W));
      }
    }
  }
  std::memcpy(Dest, &W, sizeof(W));
  return Status;
}

}  // namespace qn
