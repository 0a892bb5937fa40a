/*
 * Converts SQL numeric records, whose magnitude is a 16-byte little-endian integer with a separate
 * scale and sign, to text and to BCD, and BCD back to such records. Both outward conversions first
 * get the decimal digits from MagnitudeDigits and then place them by scale or precision. The way
 * back gathers the BCD digits into one 128-bit integer and splits that into bytes.
 */
#include "base/RkNumeric.h"

#include <algorithm>
#include <cstring>

#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

__extension__ typedef unsigned __int128 TUInt128;

// Digits of the magnitude, most significant first, without leading zeros (none for
// zero). Returns the count; Digits has room for 40.
size_t MagnitudeDigits(const Byte (&Val)[16], char (&Digits)[40]) noexcept {
  uint16_t Words[8];
  for (int I = 0; I < 8; ++I) {
    // Words are put together from bytes by shifting, so the result doesn't depend on the byte
    // order of the machine.
    Words[I] = static_cast<uint16_t>(Val[2 * I] | (Val[2 * I + 1] << 8));
  }
  char Reversed[40];
  size_t N = 0;
  int Top = 7;
  for (;;) {
    while (Top >= 0 && Words[Top] == 0) {
      --Top;
    }
    if (Top < 0) {
      break;
    }
    uint32_t Rem = 0;
    // Long division by 100 from the top word down: the quotient replaces Words and the remainder
    // gives the next two digits, lowest first. 1234 leaves 34, then 12, stored as "4321". Rem
    // stays below 100, so each quotient fits 16 bits.
    for (int I = Top; I >= 0; --I) {
      const uint32_t Cur = (Rem << 16) | Words[I];
      Words[I] = static_cast<uint16_t>(Cur / 100);
      Rem = Cur % 100;
    }
    Reversed[N++] = static_cast<char>('0' + Rem % 10);
    Reversed[N++] = static_cast<char>('0' + Rem / 10);
  }
  // The last pair can bring a leading zero: 123 is stored as "3210". Twenty pairs cover the 39
  // digits of the largest magnitude, which is why 40 places are enough.
  while (N > 0 && Reversed[N - 1] == '0') {
    --N;
  }
  for (size_t I = 0; I < N; ++I) {
    Digits[I] = Reversed[N - 1 - I];
  }
  return N;
}

}  // namespace

String SqlNumericToStr(const TSQLNumericStruct &Numeric) {
  char Digits[40];
  const size_t D = MagnitudeDigits(Numeric.Val, Digits);
  const size_t Scale = Numeric.Scale;
  const WideChar Sep = DefaultFormatSettings().DecimalSeparator;
  String Result;
  // Zero never gets a minus sign, but keeps its decimals: scale 2 gives "0.00".
  if (D == 0) {
    Result = u"0";
    if (Scale > 0) {
      Result += Sep;
      Result.append(Scale, u'0');
    }
    return Result;
  }
  Result.reserve(D + Scale + 3);
  if (Numeric.Sign != 1) {
    Result += u'-';
  }
  if (Scale == 0) {
    Result.append(Digits, Digits + D);
  } else if (Scale < D) {
    // Digits 12345 with scale 2 split after the third digit, giving 123.45.
    Result.append(Digits, Digits + (D - Scale));
    Result += Sep;
    Result.append(Digits + (D - Scale), Digits + D);
  } else {
    Result += u'0';
    Result += Sep;
    // Zeros fill the gap between the point and the first digit: digits 12 with scale 4 give
    // 0.0012.
    Result.append(Scale - D, u'0');
    Result.append(Digits, Digits + D);
  }
  return Result;
}

TBcd SqlNumericToBcd(const TSQLNumericStruct &Numeric) {
  TBcd Bcd{};
  char Digits[40];
  const size_t D = MagnitudeDigits(Numeric.Val, Digits);
  // Zero gets a fixed layout of 8 digits with 2 decimals, whatever precision and scale the source
  // has.
  if (D == 0) {
    Bcd.Precision = 8;
    Bcd.SignSpecialPlaces = 2;
    return Bcd;
  }
  Bcd.SignSpecialPlaces = static_cast<Byte>((Numeric.Scale & BcdPlacesMask) | (Numeric.Sign == 0 ? BcdNegativeBit : 0));
  // The value fills exactly the first Precision digits; a precision too small for the
  // magnitude would drop its leading digits, so it grows to the digit count.
  const size_t Precision = std::min<size_t>(std::max<size_t>(Numeric.Precision, D), BcdMaxDigits);
  Bcd.Precision = static_cast<Byte>(Precision);
  // The digits are right-aligned behind leading zeros: 123 at precision 5 is stored as 00123. The
  // OR in the loop relies on Bcd starting out zeroed.
  const size_t Lead = Precision - D;
  for (size_t I = 0; I < D; ++I) {
    const size_t Pos = Lead + I;
    const auto Digit = static_cast<Byte>(Digits[I] - '0');
    Bcd.Fraction[Pos / 2] |= Pos % 2 == 0 ? static_cast<Byte>(Digit << 4) : Digit;
  }
  return Bcd;
}

void BcdToSqlNumeric(TSQLNumericStruct &Numeric, const TBcd &Bcd) {
  const size_t Precision = std::min<size_t>(Bcd.Precision, BcdMaxDigits);
  TUInt128 Value = 0;
  constexpr TUInt128 Max = ~static_cast<TUInt128>(0);
  for (size_t I = 0; I < Precision; ++I) {
    const Byte Pair = Bcd.Fraction[I / 2];
    const unsigned Digit = I % 2 == 0 ? Pair >> 4 : Pair & 0x0F;
    // Tested before multiplying, so Value never wraps. Numeric is written only after this loop, so
    // an overflow leaves it as it was.
    if (Value > (Max - Digit) / 10) {
      throw Exception("Numeric overflow");
    }
    Value = Value * 10 + Digit;
  }
  Numeric.Precision = Bcd.Precision;
  Numeric.Scale = static_cast<Byte>(Bcd.SignSpecialPlaces & BcdPlacesMask);
  Numeric.Sign = (Bcd.SignSpecialPlaces & BcdNegativeBit) == 0 ? 1 : 0;
  std::memset(Numeric.Val, 0, sizeof Numeric.Val);
  // Half a byte per digit is more than a decimal number needs in binary, so this bound doesn't cut
  // the value: 9999 fits the 2 bytes allowed for 4 digits.
  const size_t Room = std::min<size_t>((size_t(Bcd.Precision) + 1) / 2, sizeof Numeric.Val);
  for (size_t I = 0; I < Room && Value != 0; ++I) {
    Numeric.Val[I] = static_cast<Byte>(Value & 0xFF);
    Value >>= 8;
  }
}

}  // namespace qn
