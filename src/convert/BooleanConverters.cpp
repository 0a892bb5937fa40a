// The converters from dtBool: any non-zero word is true, and every target receives a
// normalised value (true as 1, "1" or the word 1; a variant Boolean holds -1).
#include "convert/NumberTargets.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

struct TBoolSource : TNumberTargets {
  static bool Value(const TConvertInfo &C) { return Load<SmallInt>(C.Source) != 0; }

  template <class T>
  static TConvertStatus ToNumber(TConvertInfo &C) {
    Store<T>(C.Dest, Value(C) ? T{1} : T{0});
    return TConvertStatus::csSuccess;
  }

  static TConvertStatus ToBCD(TConvertInfo &C) { return FitBCD(Value(C) ? 10000 : 0, C); }

  // True as read from "1" (1.0: two digits, one place), false as zero of ten digits
  // with two places.
  static TConvertStatus ToFMTBCD(TConvertInfo &C) {
    TBcd W{};
    if (Value(C)) {
      W.Precision = 2;
      W.SignSpecialPlaces = 1;
      W.Fraction[0] = 0x10;
    } else {
      W.Precision = 10;
      W.SignSpecialPlaces = 2;
    }
    return FitFMTBCD(W, C);
  }

  template <Word Kind>
  static TConvertStatus ToText(TConvertInfo &C) {
    return StoreText(Kind, C, Value(C) ? StringView(u"1") : StringView(u"0"), TConvertStatus::csValueOverflow);
  }

  // The word 1 or 0, not the source word itself.
  template <Word Kind>
  static TConvertStatus ToBytes(TConvertInfo &C) {
    const Byte Bits[2] = {static_cast<Byte>(Value(C) ? 1 : 0), 0};
    return StoreBytes(Kind, C, Bits, sizeof(Bits));
  }

  static TConvertStatus ToVariant(TConvertInfo &C) {
    StoreVariant(C, Variant(Value(C)));
    return TConvertStatus::csSuccess;
  }
};

}  // namespace

#define QN_BOOL_RULE(Name, Rule) \
  TConvertStatus TDataConverters::Name(TConvertInfo &ConvertInfo) { return TBoolSource::Rule(ConvertInfo); }

QN_BOOL_RULE(BoolToInt8, ToNumber<int8_t>)
QN_BOOL_RULE(BoolToUInt8, ToNumber<uint8_t>)
QN_BOOL_RULE(BoolToInt16, ToNumber<int16_t>)
QN_BOOL_RULE(BoolToUInt16, ToNumber<uint16_t>)
QN_BOOL_RULE(BoolToInt32, ToNumber<int32_t>)
QN_BOOL_RULE(BoolToUInt32, ToNumber<uint32_t>)
QN_BOOL_RULE(BoolToInt64, ToNumber<Int64>)
QN_BOOL_RULE(BoolToUInt64, ToNumber<UInt64>)
QN_BOOL_RULE(BoolToSingle, ToNumber<float>)
QN_BOOL_RULE(BoolToFloat, ToNumber<double>)
QN_BOOL_RULE(BoolToExtended, ToNumber<double>)
QN_BOOL_RULE(BoolToBCD, ToBCD)
QN_BOOL_RULE(BoolToFMTBCD, ToFMTBCD)
QN_BOOL_RULE(BoolToAStr, ToText<dtAStr>)
QN_BOOL_RULE(BoolToWStr, ToText<dtWStr>)
QN_BOOL_RULE(BoolToExtAStr, ToText<dtExtAStr>)
QN_BOOL_RULE(BoolToExtWStr, ToText<dtExtWStr>)
QN_BOOL_RULE(BoolToMemo, ToText<dtMemo>)
QN_BOOL_RULE(BoolToWideMemo, ToText<dtWideMemo>)
QN_BOOL_RULE(BoolToBytes, ToBytes<dtBytes>)
QN_BOOL_RULE(BoolToVarBytes, ToBytes<dtVarBytes>)
QN_BOOL_RULE(BoolToExtBytes, ToBytes<dtExtBytes>)
QN_BOOL_RULE(BoolToExtVarBytes, ToBytes<dtExtVarBytes>)
QN_BOOL_RULE(BoolToBlob, ToBytes<dtBlob>)
QN_BOOL_RULE(BoolToVariant, ToVariant)

#undef QN_BOOL_RULE

}  // namespace qn
