// Converters between the ODBC numeric structure and the common kinds. Floats and
// decimals pass through plain decimal text; surplus fraction digits are cut, never
// rounded, and the status says so.
#include <cmath>
#include <cstring>

#include "base/RkFunctions.h"
#include "base/RkNumeric.h"
#include "convert/ConverterRules.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

using C = TSQLODBCDataConverters;
using S = TConvertStatus;

// Combines the statuses of two steps. The declared order of TConvertStatus decides which one is
// reported, so reordering that enum changes the results of the two-step converters.
S Max(S A, S B) { return A > B ? A : B; }

SQL_NUMERIC_STRUCT LoadNumeric(const void *Source) { return LoadValue<SQL_NUMERIC_STRUCT>(Source); }

// NumericMulAdd: Val = Val x 10 + Digit; false when the product leaves 128 bits (Val is
// changed in place either way).
bool NumericMulAdd(SQLCHAR *Val, unsigned Digit) {
  // Val is little-endian, so the carry runs from byte 0 upward, and the new digit simply enters as
  // the first carry. With Val[0] = 25 and Digit 6 the sum is 256: byte 0 becomes 0 and 1 carries
  // into byte 1. The carry stays at 9 or less, because 255 x 10 + 9 is 2559.
  unsigned Carry = Digit;
  for (int I = 0; I < SQL_MAX_NUMERIC_LEN; ++I) {
    const unsigned T = Val[I] * 10u + Carry;
    Val[I] = static_cast<SQLCHAR>(T & 0xFF);
    Carry = T >> 8;
  }
  return Carry == 0;
}

// Looks at the magnitude only, so a zero with a negative sign counts as zero too.
bool MagnitudeIsZero(const SQL_NUMERIC_STRUCT &N) {
  for (SQLCHAR B : N.val) {
    if (B != 0) {
      return false;
    }
  }
  return true;
}

// The numeric text with the default decimal separator (the step text of a conversion).
String NumericText(const SQL_NUMERIC_STRUCT &N) {
  TSQLNumericStruct Plain;
  static_assert(sizeof(Plain) == sizeof(N));
  std::memcpy(&Plain, &N, sizeof(N));
  return SqlNumericToStr(Plain);
}

// The step texts below are built in the caller's stack buffer (TStepText), so a value
// passes into the structure without allocating.
using TStepText = WideChar[80];

// Step text of a float: 15 significant digits, the default settings.
StringView FloatText(double Value, TStepText &Buffer) {
  // Ties the buffer size to the longest text FloatToText may write; if that limit grows, the build
  // stops here.
  static_assert(FloatTextMax <= sizeof(TStepText) / sizeof(WideChar));
  const size_t Len = FloatToText(Buffer, Value, DefaultFormatSettings(), 15);
  return StringView(Buffer, Len);
}

// Step text of a BCD count of ten-thousandths: the fraction without trailing zeros.
StringView BCDText(Int64 V, TStepText &Buffer) {
  // The negation is done in unsigned arithmetic because the lowest Int64 has no positive
  // counterpart; its magnitude, 2^63, still fits UInt64.
  const UInt64 Abs = V < 0 ? 0 - static_cast<UInt64>(V) : static_cast<UInt64>(V);
  WideChar Digits[24];
  size_t N = 0;
  UInt64 Whole = Abs / 10000;
  // Digits come out lowest first and are copied back in reverse below. The do loop runs at least
  // once, so a value under one still gets its 0 before the separator.
  do {
    Digits[N++] = static_cast<WideChar>(u'0' + Whole % 10);
    Whole /= 10;
  } while (Whole != 0);
  size_t Len = 0;
  if (V < 0) {
    Buffer[Len++] = u'-';
  }
  while (N > 0) {
    Buffer[Len++] = Digits[--N];
  }
  UInt64 Frac = Abs % 10000;
  if (Frac != 0) {
    Buffer[Len++] = DefaultFormatSettings().DecimalSeparator;
    // Stops as soon as the remainder is zero, which drops trailing zeros but keeps inner ones. For
    // V = 10050 the fraction is 50, written as 0, 0, 5, giving 1.005 with a point as separator.
    for (UInt64 Unit = 1000; Unit > 0 && Frac != 0; Unit /= 10) {
      Buffer[Len++] = static_cast<WideChar>(u'0' + Frac / Unit);
      Frac %= Unit;
    }
  }
  return StringView(Buffer, Len);
}

// Step text of a TBcd: no leading zeros (one before the separator), no trailing fraction
// zeros (nor a bare separator), a sign only for a non-zero value.
StringView FMTBCDText(const TBcd &Value, TStepText &Buffer) {
  const Integer Precision = Value.Precision > BcdMaxDigits ? BcdMaxDigits : Value.Precision;
  Integer Places = Value.SignSpecialPlaces & BcdPlacesMask;
  // Keeps Precision - Places, the index of the first fraction digit, from going negative in the
  // loops below.
  if (Places > Precision) {
    Places = Precision;
  }
  // Two digits share a byte, the high half first: 0x12 gives 1 for an even index and 2 for the odd
  // one after it. The remainder by 10 keeps a half byte above 9 within one decimal character.
  auto Digit = [&](Integer I) {
    const Byte B = Value.Fraction[I / 2];
    return static_cast<int>((I % 2 == 0 ? B >> 4 : B & 0x0F) % 10);
  };
  // First and Last close in on the digits worth writing, and neither crosses the separator
  // position. With Precision 6, Places 4 and digits 001500, First stops at 2 and Last at 4, so the
  // text is 0.15.
  Integer First = 0;
  while (First < Precision - Places && Digit(First) == 0) {
    ++First;
  }
  Integer Last = Precision;  // one past the last fraction digit kept
  while (Last > Precision - Places && Digit(Last - 1) == 0) {
    --Last;
  }
  bool Zero = true;
  for (Integer I = First; I < Last; ++I) {
    if (Digit(I) != 0) {
      Zero = false;
    }
  }
  size_t Len = 0;
  if ((Value.SignSpecialPlaces & BcdNegativeBit) != 0 && !Zero) {
    Buffer[Len++] = u'-';
  }
  // No whole digit survived, so one zero is written; this also gives plain 0 for a value with
  // Precision 0.
  if (First == Precision - Places) {
    Buffer[Len++] = u'0';
  }
  for (Integer I = First; I < Precision - Places; ++I) {
    Buffer[Len++] = static_cast<WideChar>(u'0' + Digit(I));
  }
  if (Last > Precision - Places) {
    Buffer[Len++] = DefaultFormatSettings().DecimalSeparator;
    for (Integer I = Precision - Places; I < Last; ++I) {
      Buffer[Len++] = static_cast<WideChar>(u'0' + Digit(I));
    }
  }
  return StringView(Buffer, Len);
}

// Writes Numeric when Status is success or IgnoreConvertErrors is set.
S StoreParsed(TConvertInfo &CI, StringView Text) {
  // N needs no initial value, since ParseNumericText clears it first. When errors are ignored, the
  // caller gets the digits gathered up to the point of failure; otherwise the destination stays
  // untouched, also for a cut fraction.
  SQL_NUMERIC_STRUCT N;
  const S Status = C::ParseNumericText(Text, N, CI.DestLen, CI.DestScale);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, N);
  }
  return Status;
}

// Serves the source kinds whose whole range fits Int64, the unsigned ones up to 32 bits included.
// Int64ValueToNumeric fills N in full, and it is stored whatever the status.
template <class T>
S SignedToNumeric(TConvertInfo &CI) {
  SQL_NUMERIC_STRUCT N;
  const S Status = C::Int64ValueToNumeric(static_cast<Int64>(LoadValue<T>(CI.Source)), N, CI.DestLen, CI.DestScale,
                                          CI.IgnoreConvertErrors);
  StoreValue(CI.Dest, N);
  return Status;
}

// Goes through Int64 and then checks the bounds of the narrow type. With errors ignored, a value
// outside them is clamped: 300 for int8_t stores 127 and still reports csValueOutOfRange. A
// magnitude too large for Int64 arrives here as 0, so 0 is stored.
template <class T>
S NumericToNarrow(TConvertInfo &CI, Int64 Lo, Int64 Hi) {
  Int64 V;
  const S First = C::NumericToInt64Value(LoadNumeric(CI.Source), V);
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  S Range = S::csSuccess;
  if (V < Lo || V > Hi) {
    Range = S::csValueOutOfRange;
    if (!CI.IgnoreConvertErrors) {
      return Range;
    }
    V = V < Lo ? Lo : Hi;
  }
  StoreValue(CI.Dest, static_cast<T>(V));
  return Max(First, Range);
}

// The step text made ready for the float and TBcd readers of the default settings.
String ReadyText(const TConvertInfo &CI) {
  String Text = NumericText(LoadNumeric(CI.Source));
  const size_t Sep = Text.find_first_of(u",.");
  if (Sep != String::npos) {
    Text[Sep] = DefaultFormatSettings().DecimalSeparator;
  }
  return Trim(Text);
}

// Value is set to 0 on failure, so callers that ignore errors have a defined number to store.
S NumericToDouble(TConvertInfo &CI, double &Value) {
  if (!TryStrToFloat(ReadyText(CI), Value)) {
    Value = 0;
    return S::csInvalidNumericValue;
  }
  return S::csSuccess;
}

S NumericToString(TConvertInfo &CI, Word Kind) {
  const String Text = C::FormatNumericText(LoadNumeric(CI.Source), CI.FormatSettingsPtr);
  return C::WriteText(CI, Kind, StringView(Text), S::csStringTruncated);
}

}  // namespace

// ---- Value routines ------------------------------------------------------------------

String TSQLODBCDataConverters::FormatNumericText(const SQL_NUMERIC_STRUCT &Numeric, const TFormatSettings *Settings) {
  String Text = NumericText(Numeric);
  const WideChar Default = DefaultFormatSettings().DecimalSeparator;
  // Only the separator differs between the default text and the caller's settings, so it is
  // swapped in place. Null Settings means the default text is returned as it is.
  if (Settings != nullptr && Settings->DecimalSeparator != Default) {
    const size_t Pos = Text.find(Default);
    if (Pos != String::npos) {
      Text[Pos] = Settings->DecimalSeparator;
    }
  }
  return Text;
}

TConvertStatus TSQLODBCDataConverters::ParseNumericText(StringView Text, SQL_NUMERIC_STRUCT &Numeric, Integer P,
                                                        Integer Scale) {
  std::memset(&Numeric, 0, sizeof(Numeric));
  Integer Precision = 0;
  Integer Places = 0;
  // Called before every return, so a failed parse also leaves a precision and scale that match the
  // digits gathered in val.
  auto Commit = [&] {
    Numeric.precision = static_cast<SQLCHAR>(Precision);
    Numeric.scale = static_cast<SQLSCHAR>(Places);
  };
  size_t I = 0;
  const size_t Len = Text.size();
  while (I < Len && Text[I] == u' ') {
    ++I;
  }
  Numeric.sign = 1;
  if (I < Len && Text[I] == u'-') {
    Numeric.sign = 0;
    ++I;
  } else if (I < Len && Text[I] == u'+') {
    ++I;
  }
  // Leading zeros do not count towards the precision. Zeros after the separator do, as this loop
  // ends there: 0.05 uses two digits.
  while (I < Len && Text[I] == u'0') {
    ++I;
  }
  bool AfterSeparator = false;
  bool FractionCut = false;  // digits past Scale dropped; the rest of the text is still checked
  while (I < Len && Text[I] != u' ') {
    const WideChar Ch = Text[I];
    if (Ch == u',' || Ch == u'.') {
      // Either separator is taken, whatever the settings, but only once and only with a digit
      // after it: .5 passes, while 5. and 1.2.3 do not.
      if (AfterSeparator || I + 1 >= Len || Text[I + 1] < u'0' || Text[I + 1] > u'9') {
        Commit();
        return S::csInvalidNumericValue;
      }
      AfterSeparator = true;
      ++I;
      continue;
    }
    // An exponent mark or a sign after the first digit also ends here, since only plain decimal
    // text is accepted.
    if (Ch < u'0' || Ch > u'9') {
      Commit();
      return S::csInvalidNumericValue;
    }
    // The limit of 255 comes from the precision field, which is a single byte. With P = 3, the
    // text 1234 stops here with 123 in val.
    if (Precision + 1 > P || Precision >= 255) {
      Commit();
      return S::csValueOutOfRange;
    }
    // Later characters still go through the checks above, so 1.23x at Scale 1 is reported as
    // invalid and not as truncated. The dropped digit is not examined, so 1.20 at Scale 1 counts
    // as truncated too.
    if (FractionCut || (AfterSeparator && Places + 1 > Scale)) {
      FractionCut = true;
      ++I;
      continue;
    }
    // Works on a copy because NumericMulAdd changes its operand even when it overflows; val thus
    // keeps the last value that fitted.
    SQLCHAR Next[SQL_MAX_NUMERIC_LEN];
    std::memcpy(Next, Numeric.val, sizeof(Next));
    if (!NumericMulAdd(Next, static_cast<unsigned>(Ch - u'0'))) {
      Commit();
      return S::csValueOutOfRange;
    }
    std::memcpy(Numeric.val, Next, sizeof(Next));
    ++Precision;
    if (AfterSeparator) {
      ++Places;
    }
    ++I;
  }
  while (I < Len && Text[I] == u' ') {
    ++I;
  }
  // Only blanks may follow the number, so 1 2 is invalid.
  if (I < Len) {
    Commit();
    return S::csInvalidNumericValue;
  }
  // No padding is needed on this path, because digits are cut only once Places has reached Scale.
  if (FractionCut) {
    Commit();
    return S::csFractionTruncated;
  }
  // Pads with zeros until the value has exactly Scale places. Each zero uses up a digit of P: 12
  // with P 3 and Scale 2 becomes 120 and then fails.
  while (Places < Scale) {
    if (Precision + 1 > P || Precision >= 255) {
      Commit();
      return S::csValueOutOfRange;
    }
    SQLCHAR Next[SQL_MAX_NUMERIC_LEN];
    std::memcpy(Next, Numeric.val, sizeof(Next));
    if (!NumericMulAdd(Next, 0)) {
      Commit();
      return S::csValueOutOfRange;
    }
    std::memcpy(Numeric.val, Next, sizeof(Next));
    ++Precision;
    ++Places;
  }
  // On success the precision field reports the declared P, not the number of digits found.
  if (Precision < P) {
    Precision = P > 255 ? 255 : P;
  }
  Commit();
  return S::csSuccess;
}

// The range test applies to the stored magnitude before it is scaled down, and it accepts at most
// 2^63 - 1. Value is 0 on every range error, which callers that ignore errors rely on.
TConvertStatus TSQLODBCDataConverters::NumericToInt64Value(const SQL_NUMERIC_STRUCT &Numeric, Int64 &Value) {
  Value = 0;
  for (int I = 8; I < 16; ++I) {
    if (Numeric.val[I] != 0) {
      return S::csValueOutOfRange;
    }
  }
  if ((Numeric.val[7] & 0x80) != 0) {
    return S::csValueOutOfRange;
  }
  UInt64 V = 0;
  std::memcpy(&V, Numeric.val, 8);  // little-endian host
  S Status = S::csSuccess;
  // Removes one decimal place per step and notes any non-zero digit lost. Magnitude 1259 with
  // scale 2 goes to 125 and then 12, with csFractionTruncated.
  for (int I = 0; I < Numeric.scale; ++I) {
    if (V % 10 != 0) {
      Status = S::csFractionTruncated;
    }
    V /= 10;
  }
  Value = static_cast<Int64>(V);
  if (Value > 0 && Numeric.sign != 1) {
    Value = -Value;
  }
  return Status;
}

TConvertStatus TSQLODBCDataConverters::NumericToUInt64Value(const SQL_NUMERIC_STRUCT &Numeric, UInt64 &Value) {
  Value = 0;
  // The sign is judged before the fraction is dropped, so -0.5 is out of range while a negative
  // zero passes.
  if (Numeric.sign != 1 && !MagnitudeIsZero(Numeric)) {
    return S::csValueOutOfRange;
  }
  for (int I = 8; I < 16; ++I) {
    if (Numeric.val[I] != 0) {
      return S::csValueOutOfRange;
    }
  }
  UInt64 V = 0;
  // Needs a little-endian host, as in NumericToInt64Value. Bit 63 is not tested here, because the
  // full unsigned range is valid.
  std::memcpy(&V, Numeric.val, 8);
  S Status = S::csSuccess;
  for (int I = 0; I < Numeric.scale; ++I) {
    if (V % 10 != 0) {
      Status = S::csFractionTruncated;
    }
    V /= 10;
  }
  Value = V;
  return Status;
}

namespace {

// Multiplies the magnitude by ten once per place so that the value stays the same at the new
// scale: 7 at Scale 2 becomes 700. On overflow the loop stops with only the low 128 bits left in
// val, and Places already counts that step.
S Raise(SQL_NUMERIC_STRUCT &Numeric, Integer Scale) {
  Integer Places = 0;
  S Status = S::csSuccess;
  while (Places < Scale && Places < 255) {
    ++Places;
    if (!NumericMulAdd(Numeric.val, 0)) {
      Status = S::csValueOutOfRange;
      break;
    }
  }
  Numeric.scale = static_cast<SQLSCHAR>(Places);
  return Status;
}

}  // namespace

TConvertStatus TSQLODBCDataConverters::Int64ValueToNumeric(Int64 Value, SQL_NUMERIC_STRUCT &Numeric, Integer,
                                                           Integer Scale, bool) {
  std::memset(&Numeric, 0, sizeof(Numeric));
  Numeric.precision = 38;
  Numeric.sign = Value < 0 ? 0 : 1;
  // Unsigned negation again, so that the lowest Int64 gives the magnitude 2^63 without signed
  // overflow.
  const UInt64 Magnitude = Value < 0 ? 0 - static_cast<UInt64>(Value) : static_cast<UInt64>(Value);
  std::memcpy(Numeric.val, &Magnitude, 8);
  return Raise(Numeric, Scale);
}

TConvertStatus TSQLODBCDataConverters::UInt64ValueToNumeric(UInt64 Value, SQL_NUMERIC_STRUCT &Numeric, Integer,
                                                            Integer Scale, bool) {
  std::memset(&Numeric, 0, sizeof(Numeric));
  Numeric.precision = 38;
  Numeric.sign = 1;
  // All 64 bits are magnitude here; the bytes above them are zero from the memset.
  std::memcpy(Numeric.val, &Value, 8);
  return Raise(Numeric, Scale);
}

// ---- From the numeric structure ------------------------------------------------------

S C::NumericToInt8(TConvertInfo &CI) { return NumericToNarrow<int8_t>(CI, -128, 127); }
S C::NumericToUInt8(TConvertInfo &CI) { return NumericToNarrow<uint8_t>(CI, 0, 255); }
S C::NumericToInt16(TConvertInfo &CI) { return NumericToNarrow<int16_t>(CI, -32768, 32767); }
S C::NumericToUInt16(TConvertInfo &CI) { return NumericToNarrow<uint16_t>(CI, 0, 65535); }
S C::NumericToInt32(TConvertInfo &CI) { return NumericToNarrow<int32_t>(CI, INT32_MIN, INT32_MAX); }
// UINT32_MAX still fits Int64, so the signed route serves this kind as well; only UInt64 needs its
// own.
S C::NumericToUInt32(TConvertInfo &CI) { return NumericToNarrow<uint32_t>(CI, 0, UINT32_MAX); }

S C::NumericToInt64(TConvertInfo &CI) {
  Int64 V;
  const S Status = NumericToInt64Value(LoadNumeric(CI.Source), V);
  // With errors ignored, a fraction is stored cut off and an out-of-range value is stored as 0.
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, V);
  }
  return Status;
}

S C::NumericToUInt64(TConvertInfo &CI) {
  UInt64 V;
  const S Status = NumericToUInt64Value(LoadNumeric(CI.Source), V);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, V);
  }
  return Status;
}

S C::NumericToBool(TConvertInfo &CI) {
  Int64 V;
  const S Status = NumericToInt64Value(LoadNumeric(CI.Source), V);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    // Stores the low 16 bits as they are, without reducing them to a single true value: 5 is
    // stored as 5.
    StoreValue(CI.Dest, static_cast<int16_t>(static_cast<uint16_t>(V & 0xFFFF)));
  }
  return Status;
}

S C::NumericToFloat(TConvertInfo &CI) {
  double V;
  const S Status = NumericToDouble(CI, V);
  if (Status == S::csSuccess || CI.IgnoreConvertErrors) {
    StoreValue(CI.Dest, V);
  }
  return Status;
}

// The extended kind is handled as a double, just like the float kind.
S C::NumericToExtended(TConvertInfo &CI) { return NumericToFloat(CI); }

S C::NumericToSingle(TConvertInfo &CI) {
  double V;
  S Status = NumericToDouble(CI, V);
  if (Status != S::csSuccess && !CI.IgnoreConvertErrors) {
    return Status;
  }
  // The clamp comes before the narrowing cast, and 3.4E38 lies just under the largest float, so
  // the cast gives a finite value.
  if (V < -3.4E38 || V > 3.4E38) {
    if (!CI.IgnoreConvertErrors) {
      return S::csValueOutOfRange;
    }
    Status = Max(Status, S::csValueOutOfRange);
    V = V < 0 ? -3.4E38 : 3.4E38;
  }
  StoreValue(CI.Dest, static_cast<float>(V));
  return Status;
}

S C::NumericToBCD(TConvertInfo &CI) {
  TBcd Bcd{};
  S First = S::csSuccess;
  // When the text cannot be read and errors are ignored, zero goes on to the checked conversion,
  // and Max keeps the earlier failure in the returned status.
  if (!TryStrToBcd(ReadyText(CI), Bcd)) {
    if (!CI.IgnoreConvertErrors) {
      return S::csInvalidNumericValue;
    }
    First = S::csInvalidNumericValue;
    Bcd = Int64ToBcd(0);
  }
  return Max(First, CheckedFMTBCDToBCD(Bcd, CI.Dest, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors));
}

S C::NumericToFMTBCD(TConvertInfo &CI) {
  TBcd Bcd{};
  S First = S::csSuccess;
  if (!TryStrToBcd(ReadyText(CI), Bcd)) {
    if (!CI.IgnoreConvertErrors) {
      return S::csInvalidNumericValue;
    }
    First = S::csInvalidNumericValue;
    Bcd = Int64ToBcd(0);
  }
  return Max(First, CheckedFMTBCDToFMTBCD(Bcd, CI.Dest, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors));
}

// Passing through text lets ParseNumericText refit the value to the destination's precision and
// scale: 1.5 at Scale 3 is stored as 1500.
S C::NumericToNumeric(TConvertInfo &CI) { return StoreParsed(CI, NumericText(LoadNumeric(CI.Source))); }

S C::NumericToInterval(TConvertInfo &CI) {
  Int64 V;
  const S First = NumericToInt64Value(LoadNumeric(CI.Source), V);
  if (First != S::csSuccess && !CI.IgnoreConvertErrors) {
    return First;
  }
  // The destination is read before it is written, so it must already hold a structure; fields that
  // Int64ValueToInterval leaves alone keep their contents.
  SQL_INTERVAL_STRUCT Interval = LoadValue<SQL_INTERVAL_STRUCT>(CI.Dest);
  const S Second = Int64ValueToInterval(V, Interval, CI.DestScale & 0xFF, CI.IgnoreConvertErrors);
  StoreValue(CI.Dest, Interval);
  return Max(First, Second);
}

S C::NumericToAStr(TConvertInfo &CI) { return NumericToString(CI, dtAStr); }
S C::NumericToWStr(TConvertInfo &CI) { return NumericToString(CI, dtWStr); }
S C::NumericToExtAStr(TConvertInfo &CI) { return NumericToString(CI, dtExtAStr); }
S C::NumericToExtWStr(TConvertInfo &CI) { return NumericToString(CI, dtExtWStr); }

// 19 is the size of SQL_NUMERIC_STRUCT: precision, scale and sign take one byte each, and val
// takes 16. The byte kinds carry this raw image, not a text.
S C::NumericToBytes(TConvertInfo &CI) { return WriteFixed(CI, dtBytes, CI.Source, 19); }
S C::NumericToVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtVarBytes, CI.Source, 19); }
S C::NumericToExtBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtBytes, CI.Source, 19); }
S C::NumericToExtVarBytes(TConvertInfo &CI) { return WriteFixed(CI, dtExtVarBytes, CI.Source, 19); }

// ---- To the numeric structure --------------------------------------------------------

S C::Int8ToNumeric(TConvertInfo &CI) { return SignedToNumeric<int8_t>(CI); }
S C::UInt8ToNumeric(TConvertInfo &CI) { return SignedToNumeric<uint8_t>(CI); }
S C::Int16ToNumeric(TConvertInfo &CI) { return SignedToNumeric<int16_t>(CI); }
S C::UInt16ToNumeric(TConvertInfo &CI) { return SignedToNumeric<uint16_t>(CI); }
S C::Int32ToNumeric(TConvertInfo &CI) { return SignedToNumeric<int32_t>(CI); }
S C::UInt32ToNumeric(TConvertInfo &CI) { return SignedToNumeric<uint32_t>(CI); }
S C::Int64ToNumeric(TConvertInfo &CI) { return SignedToNumeric<Int64>(CI); }
// Reads the same 16-bit form that NumericToBool writes; a source of -1 becomes magnitude 1 with
// sign 0.
S C::BoolToNumeric(TConvertInfo &CI) { return SignedToNumeric<int16_t>(CI); }

// Kept apart from SignedToNumeric because values above 2^63 - 1 would turn negative in its cast to
// Int64.
S C::UInt64ToNumeric(TConvertInfo &CI) {
  SQL_NUMERIC_STRUCT N;
  const S Status =
      UInt64ValueToNumeric(LoadValue<UInt64>(CI.Source), N, CI.DestLen, CI.DestScale, CI.IgnoreConvertErrors);
  StoreValue(CI.Dest, N);
  return Status;
}

S C::FloatToNumeric(TConvertInfo &CI) {
  TStepText Buffer;
  return StoreParsed(CI, FloatText(LoadValue<double>(CI.Source), Buffer));
}
S C::ExtendedToNumeric(TConvertInfo &CI) { return FloatToNumeric(CI); }
S C::SingleToNumeric(TConvertInfo &CI) {
  TStepText Buffer;
  // The float is widened before it is formatted, so its binary error shows within 15 digits: 0.1
  // becomes 0.100000001490116, and a smaller Scale then reports a cut fraction.
  return StoreParsed(CI, FloatText(static_cast<double>(LoadValue<float>(CI.Source)), Buffer));
}
S C::BCDToNumeric(TConvertInfo &CI) {
  TStepText Buffer;
  // The source is an Int64 count of ten-thousandths, so 12500 is parsed as 1.25.
  return StoreParsed(CI, BCDText(LoadValue<Int64>(CI.Source), Buffer));
}
S C::FMTBCDToNumeric(TConvertInfo &CI) {
  TStepText Buffer;
  return StoreParsed(CI, FMTBCDText(LoadValue<TBcd>(CI.Source), Buffer));
}

S C::AStrToNumeric(TConvertInfo &CI) {
  // Scratch lives in this frame so that a text view into it stays valid until StoreParsed returns.
  TWideScratch Scratch;
  return StoreParsed(CI, SourceText(CI, dtAStr, Scratch));
}
S C::WStrToNumeric(TConvertInfo &CI) {
  TWideScratch Scratch;
  return StoreParsed(CI, SourceText(CI, dtWStr, Scratch));
}
S C::ExtAStrToNumeric(TConvertInfo &CI) {
  TWideScratch Scratch;
  return StoreParsed(CI, SourceText(CI, dtExtAStr, Scratch));
}
S C::ExtWStrToNumeric(TConvertInfo &CI) {
  TWideScratch Scratch;
  return StoreParsed(CI, SourceText(CI, dtExtWStr, Scratch));
}

// The size must stay equal to the one NumericToBytes and its siblings write, or a round trip
// through bytes would no longer match.
S C::BytesToNumeric(TConvertInfo &CI) { return ReadFixed(CI, dtBytes, CI.Dest, 19); }
S C::VarBytesToNumeric(TConvertInfo &CI) { return ReadFixed(CI, dtVarBytes, CI.Dest, 19); }
S C::ExtBytesToNumeric(TConvertInfo &CI) { return ReadFixed(CI, dtExtBytes, CI.Dest, 19); }
S C::ExtVarBytesToNumeric(TConvertInfo &CI) { return ReadFixed(CI, dtExtVarBytes, CI.Dest, 19); }

}  // namespace qn
