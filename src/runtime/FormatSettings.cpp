/*
 * Turns doubles into text and text into doubles, with the decimal separator taken from the
 * settings passed in. Both directions have one template for wide and narrow characters,
 * GeneralText and ParseFloat, and the public functions are thin wrappers round them. Digits are
 * produced and read by to_chars and from_chars, so the code here deals with layout, separator,
 * sign and range. Text written for infinities and NaN is not accepted back, since parsing requires
 * at least one digit.
 */
#include "runtime/FormatSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/SysUtils.h"

namespace qn {

const TFormatSettings &TFormatSettings::Invariant() {
  // Built on the first call and shared by all later callers; C++ makes this initialisation
  // thread-safe.
  static const TFormatSettings Settings;
  return Settings;
}

namespace {

// Decimal digits of a finite, non-zero |Value| rounded to Precision significant
// digits, trailing zeros removed; Exponent is the number of digits before the point.
struct TDecimalDigits {
  char Digits[24];
  int Count = 0;
  int Exponent = 0;
};

// Value must be finite and not zero. 1234.5 with Precision 15 prints as 1.23450000000000e+03,
// which leaves the digits 12345 and Exponent 3 + 1 = 4.
void ToDecimalDigits(double Value, int Precision, TDecimalDigits &Out) noexcept {
  char Buf[48];
  // to_chars rounds the exact binary value correctly to Precision digits.
  auto R = std::to_chars(Buf, Buf + sizeof(Buf), std::fabs(Value), std::chars_format::scientific, Precision - 1);
  const char *E = static_cast<const char *>(std::memchr(Buf, 'e', static_cast<size_t>(R.ptr - Buf)));
  int Count = 0;
  for (const char *P = Buf; P < E; ++P) {
    if (*P != '.') {
      Out.Digits[Count++] = *P;
    }
  }
  while (Count > 1 && Out.Digits[Count - 1] == '0') {
    --Count;
  }
  Out.Count = Count;
  int Exp = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is left for it to read.
  std::from_chars(E + (E[1] == '+' ? 2 : 1), R.ptr, Exp);
  Out.Exponent = Exp + 1;
}

// Writes no terminating zero and does not check the size of Out. With Precision at most 17 the
// longest result has 24 characters, as in -1.2345678901234567E-308.
template <typename TChar>
size_t GeneralText(TChar *Out, double Value, WideChar Separator, int Precision) noexcept {
  Precision = std::clamp(Precision, 1, 17);
  size_t N = 0;
  auto Put = [&](char C) { Out[N++] = static_cast<TChar>(C); };
  if (std::isnan(Value)) {
    for (char C : {'N', 'A', 'N'}) {
      Put(C);
    }
    return N;
  }
  // Negative zero is excluded here and prints as "0".
  if (std::signbit(Value) && Value != 0) {
    Put('-');
  }
  if (std::isinf(Value)) {
    for (char C : {'I', 'N', 'F'}) {
      Put(C);
    }
    return N;
  }
  if (Value == 0) {
    Put('0');
    return N;
  }
  TDecimalDigits D;
  ToDecimalDigits(Value, Precision, D);
  auto PutSep = [&] { Out[N++] = static_cast<TChar>(Separator); };
  // Plain notation covers 0.0001 (Exponent -3) up to Precision integer digits; outside that range
  // the exponent form is used. With Precision 15, 0.00001 becomes 1E-5 and 1E15, having 16 integer
  // digits, stays 1E15.
  if (D.Exponent >= -3 && D.Exponent <= Precision) {
    if (D.Exponent <= 0) {
      Put('0');
      PutSep();
      for (int I = D.Exponent; I < 0; ++I) {
        Put('0');
      }
      for (int I = 0; I < D.Count; ++I) {
        Put(D.Digits[I]);
      }
    } else {
      for (int I = 0; I < D.Exponent; ++I) {
        // Removed trailing zeros of the integer part are put back: 1200 has the digits 12 and
        // Exponent 4.
        Put(I < D.Count ? D.Digits[I] : '0');
      }
      if (D.Count > D.Exponent) {
        PutSep();
        for (int I = D.Exponent; I < D.Count; ++I) {
          Put(D.Digits[I]);
        }
      }
    }
    return N;
  }
  Put(D.Digits[0]);
  if (D.Count > 1) {
    PutSep();
    for (int I = 1; I < D.Count; ++I) {
      Put(D.Digits[I]);
    }
  }
  Put('E');
  int Exp = D.Exponent - 1;
  if (Exp < 0) {
    Put('-');
    Exp = -Exp;
  }
  char EBuf[8];
  auto R = std::to_chars(EBuf, EBuf + sizeof(EBuf), Exp);
  for (const char *P = EBuf; P < R.ptr; ++P) {
    Put(*P);
  }
  return N;
}

template <typename TChar>
bool ParseFloat(std::basic_string_view<TChar> S, double &Value, WideChar Separator) noexcept {
  size_t I = 0, N = S.size();
  while (I < N && S[I] == ' ') {
    ++I;
  }
  while (N > I && S[N - 1] == ' ') {
    --N;
  }
  // Copy into plain ASCII for from_chars; very long mantissas go through the heap.
  char Small[128];
  AnsiString Large;
  char *Buf = Small;
  // Each input character adds at most one character to Buf, so the remaining length is enough
  // room.
  if (N - I + 1 > sizeof(Small)) {
    Large.resize(N - I + 1);
    Buf = Large.data();
  }
  size_t L = 0;
  bool Negative = false;
  // The sign is kept apart because from_chars does not accept a leading '+'.
  if (I < N && (S[I] == '+' || S[I] == '-')) {
    Negative = S[I] == '-';
    ++I;
  }
  int Digits = 0;
  bool SeenSep = false;
  bool SeenNonZero = false;
  long long Magnitude = 0;  // decimal exponent of the leading non-zero digit, roughly
  for (; I < N; ++I) {
    char16_t C = static_cast<char16_t>(S[I]);
    if (C >= '0' && C <= '9') {
      Buf[L++] = static_cast<char>(C);
      ++Digits;
      if (C != '0' && !SeenNonZero) {
        SeenNonZero = true;
      }
      // Counts integer digits from the first non-zero one, or counts down for zeros right after
      // the separator: "123.4" gives 3 and "0.001" gives -2.
      if (SeenNonZero && !SeenSep) {
        ++Magnitude;
      } else if (!SeenNonZero && SeenSep) {
        --Magnitude;
      }
    } else if (C == Separator && !SeenSep) {
      SeenSep = true;
      Buf[L++] = '.';
    } else {
      break;
    }
  }
  if (Digits == 0) {
    return false;
  }
  if (I < N && (S[I] == 'e' || S[I] == 'E')) {
    Buf[L++] = 'e';
    ++I;
    bool ExpNegative = false;
    if (I < N && (S[I] == '+' || S[I] == '-')) {
      ExpNegative = S[I] == '-';
      Buf[L++] = static_cast<char>(S[I]);
      ++I;
    }
    long long Exp = 0;
    size_t Start = I;
    for (; I < N && S[I] >= '0' && S[I] <= '9'; ++I) {
      Buf[L++] = static_cast<char>(S[I]);
      // Stops the sum from overflowing on a very long exponent; by then the value is far outside
      // the double range anyway, unless the mantissa is just as extreme.
      if (Exp < 100000000) {
        Exp = Exp * 10 + (S[I] - '0');
      }
    }
    if (I == Start) {
      return false;
    }
    Magnitude += ExpNegative ? -Exp : Exp;
  }
  // Anything left over, such as a second separator or a blank inside the number, makes the whole
  // text invalid.
  if (I != N) {
    return false;
  }
  double V = 0;
  auto R = std::from_chars(Buf, Buf + L, V, std::chars_format::general);
  if (R.ptr != Buf + L) {
    return false;
  }
  // from_chars reports too large and too small with the same error, so Magnitude tells them apart:
  // 1E400 has 401 and fails, 1E-400 has -399 and becomes 0.
  if (R.ec == std::errc::result_out_of_range) {
    if (SeenNonZero && Magnitude > 0) {
      return false;  // beyond the double range
    }
    V = 0;  // too small for a double
  } else if (R.ec != std::errc()) {
    return false;
  }
  Value = Negative ? -V : V;
  return true;
}

}  // namespace

size_t FloatToText(WideChar *Buffer, double Value, const TFormatSettings &Settings, int Precision) noexcept {
  return GeneralText(Buffer, Value, Settings.DecimalSeparator, Precision);
}

size_t FloatToText(AnsiChar *Buffer, double Value, const TFormatSettings &Settings, int Precision) noexcept {
  return GeneralText(Buffer, Value, Settings.DecimalSeparator, Precision);
}

String FloatToStr(double Value, const TFormatSettings &Settings) {
  WideChar Buf[FloatTextMax];
  // The returned length is needed because the buffer has no terminator.
  return String(Buf, FloatToText(Buf, Value, Settings));
}

AnsiString FloatToAnsiStr(double Value, const TFormatSettings &Settings) {
  AnsiChar Buf[FloatTextMax];
  return AnsiString(Buf, FloatToText(Buf, Value, Settings));
}

bool TryStrToFloat(StringView S, double &Value, const TFormatSettings &Settings) noexcept {
  return ParseFloat(S, Value, Settings.DecimalSeparator);
}

bool TryStrToFloat(AnsiStringView S, double &Value, const TFormatSettings &Settings) noexcept {
  return ParseFloat(S, Value, Settings.DecimalSeparator);
}

double StrToFloat(StringView S, const TFormatSettings &Settings) {
  double V = 0;
  if (!TryStrToFloat(S, V, Settings)) {
    throw EConvertError(Format(SysConst::SInvalidFloat, S));
  }
  return V;
}

double StrToFloatDef(StringView S, double Default, const TFormatSettings &Settings) noexcept {
  double V = 0;
  return TryStrToFloat(S, V, Settings) ? V : Default;
}

}  // namespace qn
