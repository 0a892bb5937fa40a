// The converters from dtSingle, dtFloat and dtExtended (dtCurrency shares the Float
// ones but for CurrencyToBCD).
#include "convert/NumberTargets.h"
#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

// TFloatSource: the target rules for a source stored as T (float or double); every
// rule but the byte targets works on the value as a double.
template <class T>
struct TFloatSource : TNumberTargets {
  static double Value(const TConvertInfo &C) { return static_cast<double>(Load<T>(C.Source)); }

  template <class TTarget>
  static TConvertStatus ToInteger(TConvertInfo &C) {
    return DoubleToInteger<TTarget>(Value(C), C.Dest, C.IgnoreConvertErrors);
  }

  static TConvertStatus ToSingle(TConvertInfo &C) { return DoubleToSingle(Value(C), C.Dest, C.IgnoreConvertErrors); }

  static TConvertStatus ToDouble(TConvertInfo &C) {
    Store<double>(C.Dest, Value(C));
    return TConvertStatus::csSuccess;
  }

  // The number cut (not rounded) to four decimals, x 10^4. The fraction is first taken
  // to eight decimals to absorb the binary representation error; a currency amount
  // may exceed the fourth decimal by 0.09 of its unit without a status.
  template <bool Currency>
  static TConvertStatus ToBCD(TConvertInfo &C) {
    constexpr double Limit = 922337203685477.0;
    double V = Value(C);
    TConvertStatus Status = TConvertStatus::csSuccess;
    if (!(V >= -Limit && V <= Limit)) {  // NaN too
      if (!C.IgnoreConvertErrors) {
        return TConvertStatus::csValueOutOfRange;
      }
      Status = TConvertStatus::csValueOutOfRange;
      V = std::isnan(V) ? 0.0 : (V < 0 ? -Limit : Limit);
    }
    const double Whole = std::trunc(V);
    const auto Fraction = static_cast<Int64>(std::nearbyint((V - Whole) * 1e8));
    const Int64 Below = Fraction % 10000;  // beyond the fourth decimal
    if (Currency ? (Below > 900 || Below < -900) : Below != 0) {
      if (!C.IgnoreConvertErrors) {
        return TConvertStatus::csFractionTruncated;
      }
      Status = TConvertStatus::csFractionTruncated;
    }
    const TConvertStatus Fit = FitBCD(static_cast<Int64>(Whole) * 10000 + Fraction / 10000, C);
    return Status != TConvertStatus::csSuccess ? Status : Fit;
  }

  static TConvertStatus ToFMTBCD(TConvertInfo &C) {
    TBcd W{};
    TConvertStatus Status = TConvertStatus::csSuccess;
    if (!DoubleToBcd(Value(C), W)) {
      if (!C.IgnoreConvertErrors) {
        return TConvertStatus::csValueOutOfRange;
      }
      Status = TConvertStatus::csValueOutOfRange;
      W = TBcd{};
      W.Precision = 8;
      W.SignSpecialPlaces = 2;
    }
    const TConvertStatus Fit = FitFMTBCD(W, C);
    return Status != TConvertStatus::csSuccess ? Status : Fit;
  }

  // Only 0.0 and -0.0 are false; a NaN is true.
  static TConvertStatus ToBool(TConvertInfo &C) {
    Store<SmallInt>(C.Dest, Value(C) != 0.0 ? SmallInt{-1} : SmallInt{0});
    return TConvertStatus::csSuccess;
  }

  template <Word Kind>
  static TConvertStatus ToText(TConvertInfo &C) {
    WideChar Buf[FloatTextMax];
    const size_t Len = FloatToText(Buf, Value(C), Settings(C), 15);
    return StoreNumberText(Kind, C, StringView(Buf, Len));
  }

  // The stored bytes: four for a single (not widened), eight otherwise.
  template <Word Kind>
  static TConvertStatus ToBytes(TConvertInfo &C) {
    return StoreBytes(Kind, C, C.Source, sizeof(T));
  }

  static TConvertStatus ToVariant(TConvertInfo &C) {
    StoreVariant(C, Variant(Value(C)));
    return TConvertStatus::csSuccess;
  }
};

}  // namespace

#define QN_FLOAT_RULE(Name, T, Rule) \
  TConvertStatus TDataConverters::Name(TConvertInfo &ConvertInfo) { return TFloatSource<T>::Rule(ConvertInfo); }

// The targets every floating-point source shares; the float kinds are listed apiece.
#define QN_FLOAT_SOURCE(Kind, T)                                \
  QN_FLOAT_RULE(Kind##ToInt8, T, ToInteger<int8_t>)             \
  QN_FLOAT_RULE(Kind##ToUInt8, T, ToInteger<uint8_t>)           \
  QN_FLOAT_RULE(Kind##ToInt16, T, ToInteger<int16_t>)           \
  QN_FLOAT_RULE(Kind##ToUInt16, T, ToInteger<uint16_t>)         \
  QN_FLOAT_RULE(Kind##ToInt32, T, ToInteger<int32_t>)           \
  QN_FLOAT_RULE(Kind##ToUInt32, T, ToInteger<uint32_t>)         \
  QN_FLOAT_RULE(Kind##ToInt64, T, ToInteger<Int64>)             \
  QN_FLOAT_RULE(Kind##ToUInt64, T, ToInteger<UInt64>)           \
  QN_FLOAT_RULE(Kind##ToBCD, T, ToBCD<false>)                   \
  QN_FLOAT_RULE(Kind##ToFMTBCD, T, ToFMTBCD)                    \
  QN_FLOAT_RULE(Kind##ToBool, T, ToBool)                        \
  QN_FLOAT_RULE(Kind##ToAStr, T, ToText<dtAStr>)                \
  QN_FLOAT_RULE(Kind##ToWStr, T, ToText<dtWStr>)                \
  QN_FLOAT_RULE(Kind##ToExtAStr, T, ToText<dtExtAStr>)          \
  QN_FLOAT_RULE(Kind##ToExtWStr, T, ToText<dtExtWStr>)          \
  QN_FLOAT_RULE(Kind##ToMemo, T, ToText<dtMemo>)                \
  QN_FLOAT_RULE(Kind##ToWideMemo, T, ToText<dtWideMemo>)        \
  QN_FLOAT_RULE(Kind##ToBytes, T, ToBytes<dtBytes>)             \
  QN_FLOAT_RULE(Kind##ToVarBytes, T, ToBytes<dtVarBytes>)       \
  QN_FLOAT_RULE(Kind##ToExtBytes, T, ToBytes<dtExtBytes>)       \
  QN_FLOAT_RULE(Kind##ToExtVarBytes, T, ToBytes<dtExtVarBytes>) \
  QN_FLOAT_RULE(Kind##ToBlob, T, ToBytes<dtBlob>)               \
  QN_FLOAT_RULE(Kind##ToVariant, T, ToVariant)

QN_FLOAT_RULE(SingleToFloat, float, ToDouble)
QN_FLOAT_RULE(SingleToExtended, float, ToDouble)
QN_FLOAT_SOURCE(Single, float)

QN_FLOAT_RULE(FloatToSingle, double, ToSingle)
QN_FLOAT_RULE(FloatToExtended, double, ToDouble)
QN_FLOAT_RULE(CurrencyToBCD, double, ToBCD<true>)
QN_FLOAT_SOURCE(Float, double)

QN_FLOAT_RULE(ExtendedToSingle, double, ToSingle)
QN_FLOAT_RULE(ExtendedToFloat, double, ToDouble)
QN_FLOAT_SOURCE(Extended, double)

#undef QN_FLOAT_SOURCE
#undef QN_FLOAT_RULE

}  // namespace qn
