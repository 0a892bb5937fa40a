/*
 * Converts decimal values between the packed TBcd record and text, double and Int64, and compares
 * them. Text is the common route: BcdToDouble prints the value and parses the result, while
 * DoubleToBcd prints the double and hands plain digits to the text parser. Int64ToBcd packs its
 * digits without that detour. Reading goes through Normalise, which BcdToStr, BcdCompare and
 * BcdIsZero share, so records that differ just in padding zeros behave alike.
 */
#include "runtime/FMTBcd.h"

#include <algorithm>
#include <cmath>

#include "runtime/SysUtils.h"

namespace qn {

namespace {

constexpr int MaxFMTBcdFractionSize = BcdMaxDigits;

bool IsNegative(const TBcd &V) noexcept { return (V.SignSpecialPlaces & BcdNegativeBit) != 0; }
int PlacesOf(const TBcd &V) noexcept { return V.SignSpecialPlaces & BcdPlacesMask; }
int DigitOf(const TBcd &V, int I) noexcept { return (I & 1) ? V.Fraction[I / 2] & 0x0F : V.Fraction[I / 2] >> 4; }
void SetDigitOf(TBcd &V, int I, int D) noexcept {
  Byte &B = V.Fraction[I / 2];
  B = (I & 1) ? static_cast<Byte>((B & 0xF0) | D) : static_cast<Byte>((B & 0x0F) | (D << 4));
}

// Significant view of a TBcd: integer digits without leading zeros, decimals without
// trailing zeros.
struct TBcdDigits {
  bool Negative = false;
  char Int[64];
  int IntCount = 0;
  char Frac[64];
  int FracCount = 0;
};

// Precision is cut to 64 and the places to Precision, so IntDigits cannot go negative and both
// arrays stay within bounds. For 12.500 (Precision 5, places 3) IntDigits is 2, Last moves back
// from 5 to 3, and the result is Int "12" with Frac "5".
TBcdDigits Normalise(const TBcd &V) noexcept {
  TBcdDigits D;
  int P = std::min<int>(V.Precision, MaxFMTBcdFractionSize);
  int Places = std::min(PlacesOf(V), P);
  int IntDigits = P - Places;
  int I = 0;
  while (I < IntDigits && DigitOf(V, I) == 0) {
    ++I;
  }
  for (; I < IntDigits; ++I) {
    // A nibble can hold up to 15; the cap at 9 keeps the character a decimal digit.
    D.Int[D.IntCount++] = static_cast<char>('0' + std::min(DigitOf(V, I), 9));
  }
  int Last = P;
  while (Last > IntDigits && DigitOf(V, Last - 1) == 0) {
    --Last;
  }
  for (int J = IntDigits; J < Last; ++J) {
    D.Frac[D.FracCount++] = static_cast<char>('0' + std::min(DigitOf(V, J), 9));
  }
  // With no significant digit left the sign is dropped, so a negative zero compares equal to zero
  // and prints without "-".
  D.Negative = IsNegative(V) && (D.IntCount > 0 || D.FracCount > 0);
  return D;
}

}  // namespace

// Value is written only on success; after false it keeps what the caller had in it.
bool TryStrToBcd(StringView S, TBcd &Value, const TFormatSettings &Settings) noexcept {
  size_t I = 0, N = S.size();
  while (I < N && S[I] == u' ') {
    ++I;
  }
  while (N > I && S[N - 1] == u' ') {
    --N;
  }
  bool Negative = false;
  if (I < N && (S[I] == u'+' || S[I] == u'-')) {
    Negative = S[I] == u'-';
    ++I;
  }
  char Digits[64];
  int Count = 0, Places = 0, Seen = 0;
  bool InFraction = false;
  for (; I < N; ++I) {
    char16_t C = S[I];
    if (C >= u'0' && C <= u'9') {
      ++Seen;
      // A zero after the separator is stored even as the first digit, because it holds a decimal
      // place: "0.05" becomes the digits 0 and 5 with Places 2.
      if (!InFraction && Count == 0 && C == u'0') {
        continue;  // leading integer zero
      }
      if (Count == MaxFMTBcdFractionSize) {
        return false;
      }
      Digits[Count++] = static_cast<char>(C - u'0');
      if (InFraction) {
        ++Places;
      }
    } else if (C == Settings.DecimalSeparator && !InFraction) {
      InFraction = true;
    } else {
      return false;
    }
  }
  // 64 places would not fit the six-bit places field. Seen also counts the dropped zeros, so "0"
  // is accepted while "", "-" and "." fail.
  if (Seen == 0 || Places > 63) {
    return false;
  }
  TBcd R{};
  if (Count == 0) {
    R.Precision = 1;  // zero
    Value = R;
    return true;
  }
  bool AllZero = std::all_of(Digits, Digits + Count, [](char D) { return D == 0; });
  R.Precision = static_cast<Byte>(Count);
  R.SignSpecialPlaces = static_cast<Byte>(Places | (Negative && !AllZero ? 0x80 : 0));
  for (int J = 0; J < Count; ++J) {
    SetDigitOf(R, J, Digits[J]);
  }
  Value = R;
  return true;
}

TBcd StrToBcd(StringView S, const TFormatSettings &Settings) {
  TBcd V{};
  if (!TryStrToBcd(S, V, Settings)) {
    throw EConvertError(Format(u"'%s' is not a valid BCD value", S));
  }
  return V;
}

String BcdToStr(const TBcd &Value, const TFormatSettings &Settings) {
  if (Value.Precision == 0) {
    return u"0";
  }
  TBcdDigits D = Normalise(Value);
  String Out;
  if (D.Negative) {
    Out.push_back(u'-');
  }
  if (D.IntCount == 0) {
    Out.push_back(u'0');
  }
  for (int I = 0; I < D.IntCount; ++I) {
    Out.push_back(static_cast<char16_t>(D.Int[I]));
  }
  if (D.FracCount > 0) {
    Out.push_back(Settings.DecimalSeparator);
    for (int I = 0; I < D.FracCount; ++I) {
      Out.push_back(static_cast<char16_t>(D.Frac[I]));
    }
  }
  return Out;
}

double BcdToDouble(const TBcd &Value) noexcept {
  double V = 0;
  // Both calls take the same settings, so the separator written is the one expected back.
  TryStrToFloat(BcdToStr(Value, TFormatSettings::Invariant()), V, TFormatSettings::Invariant());
  return V;
}

TBcd DoubleToBcd(double Value) {
  if (!std::isfinite(Value)) {
    throw EConvertError(Format(u"'%s' is not a valid BCD value", FloatToStr(Value)));
  }
  // The 15-digit text may be in exponent form: expand it into plain digits first.
  WideChar Buf[FloatTextMax];
  size_t N = FloatToText(Buf, Value, TFormatSettings::Invariant(), 15);
  StringView Text(Buf, N);
  size_t E = Text.find(u'E');
  if (E == Text.npos) {
    return StrToBcd(Text, TFormatSettings::Invariant());
  }
  bool Negative = Text[0] == u'-';
  String Mantissa;
  for (char16_t C : Text.substr(0, E)) {
    if (C >= u'0' && C <= u'9') {
      Mantissa.push_back(C);
    }
  }
  // 1.5E20 gives Mantissa "15" and Exp 20, so 21 - 2 = 19 zeros are appended. 1.5E-5 gives "0.",
  // then 5 - 1 = 4 zeros, then "15": 0.000015.
  int Exp = StrToInt(Text.substr(E + 1));  // exponent of the first digit
  String Plain = Negative ? u"-" : u"";
  if (Exp >= 0) {
    Plain += Mantissa;
    if (static_cast<int>(Mantissa.size()) <= Exp) {
      Plain.append(static_cast<size_t>(Exp + 1) - Mantissa.size(), u'0');
    } else {
      Plain.insert(Plain.size() - (Mantissa.size() - static_cast<size_t>(Exp) - 1), 1, u'.');
    }
  } else {
    Plain += u"0.";
    Plain.append(static_cast<size_t>(-Exp - 1), u'0');
    Plain += Mantissa;
  }
  TBcd R{};
  if (!TryStrToBcd(Plain, R, TFormatSettings::Invariant())) {
    // Too many digits for 64 places (|Value| beyond 1E64 or below 1E-63).
    throw EConvertError(Format(u"'%s' is not a valid BCD value", String(Text)));
  }
  return R;
}

TBcd Int64ToBcd(Int64 Value) noexcept {
  TBcd R{};
  // Negating in unsigned arithmetic also covers the lowest Int64, whose magnitude does not fit a
  // signed 64-bit integer.
  UInt64 M = Value < 0 ? UInt64(0) - static_cast<UInt64>(Value) : static_cast<UInt64>(Value);
  char Digits[20];
  int N = 0;
  // Digits come out lowest first and are reversed when packed. The loop body runs once even for 0,
  // which gives it one digit and Precision 1.
  do {
    Digits[N++] = static_cast<char>(M % 10);
    M /= 10;
  } while (M != 0);
  R.Precision = static_cast<Byte>(N);
  R.SignSpecialPlaces = Value < 0 ? 0x80 : 0;
  for (int I = 0; I < N; ++I) {
    SetDigitOf(R, I, Digits[N - 1 - I]);
  }
  return R;
}

bool BcdIsZero(const TBcd &Value) noexcept {
  TBcdDigits D = Normalise(Value);
  return D.IntCount == 0 && D.FracCount == 0;
}

int BcdCompare(const TBcd &A, const TBcd &B) noexcept {
  TBcdDigits X = Normalise(A), Y = Normalise(B);
  if (X.Negative != Y.Negative) {
    return X.Negative ? -1 : 1;
  }
  int Sign = X.Negative ? -1 : 1;
  // Without leading zeros, the longer integer part is the larger magnitude. Sign turns the answer
  // round for two negatives: -10 sorts below -9.
  if (X.IntCount != Y.IntCount) {
    return X.IntCount < Y.IntCount ? -Sign : Sign;
  }
  for (int I = 0; I < X.IntCount; ++I) {
    if (X.Int[I] != Y.Int[I]) {
      return X.Int[I] < Y.Int[I] ? -Sign : Sign;
    }
  }
  int N = std::max(X.FracCount, Y.FracCount);
  for (int I = 0; I < N; ++I) {
    // The shorter fraction is read as if padded with zeros, so 1.5 against 1.25 is decided at the
    // first decimal.
    char DX = I < X.FracCount ? X.Frac[I] : '0';
    char DY = I < Y.FracCount ? Y.Frac[I] : '0';
    if (DX != DY) {
      return DX < DY ? -Sign : Sign;
    }
  }
  return 0;
}

}  // namespace qn
