// Digit measures and re-layout of BCD numbers.
#include "base/RkFunctions.h"

namespace qn {

namespace {

inline Integer Digit(const TBcd &Bcd, Integer I) noexcept {
  Byte B = Bcd.Fraction[I / 2];
  return I % 2 == 0 ? B >> 4 : B & 0x0F;
}

// The neighbouring nibble is kept, so digits can be set in any order. D isn't masked: it must be 0
// to 15, or at an odd index it would spill into the digit before it.
inline void SetDigit(TBcd &Bcd, Integer I, Integer D) noexcept {
  Byte &B = Bcd.Fraction[I / 2];
  B = I % 2 == 0 ? static_cast<Byte>((B & 0x0F) | (D << 4)) : static_cast<Byte>((B & 0xF0) | D);
}

// A Precision byte above the maximum is cut here, so the digit loops below can't run past the
// digits a TBcd holds.
inline Integer Precision(const TBcd &Bcd) noexcept {
  return Bcd.Precision > BcdMaxDigits ? BcdMaxDigits : Bcd.Precision;
}
inline Integer Places(const TBcd &Bcd) noexcept { return Bcd.SignSpecialPlaces & BcdPlacesMask; }

}  // namespace

Integer BcdSignificantDigits(const TBcd &Bcd) noexcept {
  const Integer P = Precision(Bcd);
  Integer First = -1;
  Integer Last = -1;
  for (Integer I = 0; I < P; ++I) {
    if (Digit(Bcd, I) != 0) {
      if (First < 0) {
        First = I;
      }
      Last = I;
    }
  }
  // Zeros between the two ends count: 1002 gives 4, while 1200 has First 0 and Last 1 and gives 2.
  return First < 0 ? 0 : Last - First + 1;
}

Integer BcdSignificantScale(const TBcd &Bcd) noexcept {
  const Integer P = Precision(Bcd);
  const Integer S = Places(Bcd);
  if (S > P) {
    return 0;
  }
  // Scans back from the last decimal. For 12.340, P is 5 and S is 3: index 4 holds 0, index 3
  // holds 4, so the result is 3 - 2 + 1 = 2.
  for (Integer I = P - 1; I >= P - S; --I) {
    if (Digit(Bcd, I) != 0) {
      return I - (P - S) + 1;
    }
  }
  return 0;
}

bool BcdIsWholeNumber(const TBcd &Bcd) noexcept {
  const Integer P = Precision(Bcd);
  const Integer S = Places(Bcd);
  // With more places than digits every stored digit is a decimal, so the scan starts at 0 instead
  // of at a negative index.
  for (Integer I = S > P ? 0 : P - S; I < P; ++I) {
    if (Digit(Bcd, I) != 0) {
      return false;
    }
  }
  return true;
}

bool BcdNormalize(const TBcd &Bcd, TBcd &Dest, Integer NewPrecision, Integer NewScale) noexcept {
  if (NewPrecision > BcdMaxDigits || NewPrecision < 0 || NewScale < 0 || NewScale > NewPrecision) {
    return false;
  }
  const Integer SrcPrecision = Precision(Bcd);
  const Integer SrcScale = Places(Bcd) > SrcPrecision ? SrcPrecision : Places(Bcd);
  // The work is done in a local copy and Dest is assigned last, so Bcd and Dest may be the same
  // variable.
  TBcd Result = Bcd;
  // The comparison uses the raw Precision, so a source above the maximum is always laid out again.
  if (NewPrecision == Bcd.Precision && NewScale == Places(Bcd)) {
    Dest = Result;
    return true;
  }
  const Integer SrcInt = SrcPrecision - SrcScale;
  const Integer NewInt = NewPrecision - NewScale;
  bool Exact = true;
  // Leading integer digits that no longer fit, and trailing decimals beyond the new scale.
  for (Integer I = 0; I < SrcInt - NewInt; ++I) {
    Exact = Exact && Digit(Bcd, I) == 0;
  }
  for (Integer F = NewScale; F < SrcScale; ++F) {
    Exact = Exact && Digit(Bcd, SrcInt + F) == 0;
  }
  for (Byte &B : Result.Fraction) {
    B = 0;
  }
  // K walks the new digits, and positions without a source digit become 0. Going from 123.45 to
  // precision 7, scale 3 gives NewInt 4: K = 0 maps to source index -1 and the result is 0123.450.
  for (Integer K = 0; K < NewPrecision; ++K) {
    Integer D = 0;
    if (K < NewInt) {
      Integer Src = SrcInt - NewInt + K;
      if (Src >= 0) {
        D = Digit(Bcd, Src);
      }
    } else {
      Integer F = K - NewInt;
      if (F < SrcScale) {
        D = Digit(Bcd, SrcInt + F);
      }
    }
    SetDigit(Result, K, D);
  }
  Result.Precision = static_cast<Byte>(NewPrecision);
  // Only the sign bit is carried over from the source byte; its other flag bits are dropped here.
  Result.SignSpecialPlaces = static_cast<Byte>((Bcd.SignSpecialPlaces & BcdNegativeBit) | NewScale);
  Dest = Result;
  return Exact;
}

}  // namespace qn
