// The converters from the eight integer kinds.
#include "convert/NumberTargets.h"
#include "runtime/Variants.h"

namespace qn {

namespace {

// TIntegerSource: the target rules for a source integer of type T.
template <class T>
struct TIntegerSource : TNumberTargets {
  // Every rule except ToBytes reads the source through this, so T alone fixes how many bytes are
  // taken from Source and whether they are signed.
  static T Value(const TConvertInfo &C) { return Load<T>(C.Source); }

  // Widening and narrowing take the same path: StoreInteger gets the value in its source type
  // along with the error flag, and its status is returned unchanged.
  template <class TTarget>
  static TConvertStatus ToInteger(TConvertInfo &C) {
    return StoreInteger<TTarget>(Value(C), C.Dest, C.IgnoreConvertErrors);
  }

  // Round to nearest. An unsigned value of 2^63 or more goes through its signed
  // two's-complement value, then 2^64 is added in the target precision.
  template <class TFloat>
  static TConvertStatus ToFloat(TConvertInfo &C) {
    // Rounding is not reported: 16777217 stored as a float becomes 16777216, still with csSuccess.
    const T V = Value(C);
    TFloat Result = static_cast<TFloat>(V);
    if constexpr (std::is_same_v<T, UInt64>) {
      // Replaces the direct cast for the upper half of the unsigned range. For V = 2^63 the signed
      // value is -2^63, and adding 2^64 gives 2^63 again; for V = 2^64 - 1 it is -1 + 2^64, which
      // rounds to 2^64.
      if (V >= (UInt64{1} << 63)) {
        Result = static_cast<TFloat>(static_cast<Int64>(V)) + static_cast<TFloat>(18446744073709551616.0);
      }
    }
    Store<TFloat>(C.Dest, Result);
    return TConvertStatus::csSuccess;
  }

  // The value x 10^4; the 64-bit kinds are limited to what that product can hold.
  static TConvertStatus ToBCD(TConvertInfo &C) {
    // The largest whole number whose product with 10000 fits an Int64: 922337203685477 * 10000 =
    // 9223372036854770000, while one more would exceed 9223372036854775807.
    constexpr Int64 Limit = 922337203685477;
    const T V = Value(C);
    // The std::cmp functions compare by mathematical value. With a plain < and T = UInt64, -Limit
    // would turn into a huge unsigned number and ordinary values would be refused.
    if (std::cmp_greater(V, Limit) || std::cmp_less(V, -Limit)) {
      // When errors are ignored, the limit with the sign of V is stored, but the status stays
      // csValueOutOfRange; otherwise Dest is left alone.
      if (C.IgnoreConvertErrors) {
        Store<Int64>(C.Dest, std::cmp_less(V, 0) ? -Limit * 10000 : Limit * 10000);
      }
      return TConvertStatus::csValueOutOfRange;
    }
    // After the range check neither the cast nor the product can overflow. A value of 12 goes to
    // FitBCD as 120000, and FitBCD decides the final status.
    return FitBCD(static_cast<Int64>(V) * 10000, C);
  }

  // Needs no range check of its own, as sign and magnitude are passed on separately and a UInt64
  // holds the magnitude of every source kind.
  static TConvertStatus ToFMTBCD(TConvertInfo &C) {
    const T V = Value(C);
    const bool Negative = std::cmp_less(V, 0);
    // The negation is done in unsigned arithmetic because the lowest Int64 has no positive
    // counterpart: 0 - 2^63 wraps to 2^63, the right magnitude. For -5 the cast gives 2^64 - 5,
    // and subtracting that from 0 gives 5.
    const UInt64 Magnitude = Negative ? UInt64{0} - static_cast<UInt64>(V) : static_cast<UInt64>(V);
    return FitFMTBCD(IntegerToBcd(Magnitude, Negative), C);
  }

  // True is stored as -1, a 16-bit word with all bits set, whatever the nonzero value was; code
  // comparing the result with 1 would miss it.
  static TConvertStatus ToBool(TConvertInfo &C) {
    Store<SmallInt>(C.Dest, Value(C) != 0 ? SmallInt{-1} : SmallInt{0});
    return TConvertStatus::csSuccess;
  }

  template <Word Kind>
  static TConvertStatus ToText(TConvertInfo &C) {
    // The view passed to StoreText belongs to this local, so the text must be used up before the
    // function returns.
    TNumberText Text;
    AppendInteger(Text, Value(C));
    return StoreText(Kind, C, Text.View(), TConvertStatus::csValueOverflow);
  }

  template <Word Kind>
  static TConvertStatus ToBytes(TConvertInfo &C) {
    // Passes the source address itself, so the bytes keep the machine's order and their number
    // follows the source kind: one for int8_t, eight for Int64.
    return StoreBytes(Kind, C, C.Source, sizeof(T));
  }

  static TConvertStatus ToVariant(TConvertInfo &C) {
    // T also selects the Variant constructor, so the source type decides what kind of Variant is
    // made.
    StoreVariant(C, Variant(Value(C)));
    return TConvertStatus::csSuccess;
  }
};

}  // namespace

// Defines one TDataConverters member that forwards to a rule. Rule may carry template arguments,
// but a comma between angle brackets would split it into two macro arguments. The expansion ends
// with a function body, so uses take no semicolon.
#define QN_INTEGER_RULE(Name, T, Rule) \
  TConvertStatus TDataConverters::Name(TConvertInfo &ConvertInfo) { return TIntegerSource<T>::Rule(ConvertInfo); }

// The targets every integer source shares; the other integer kinds are listed apiece.
#define QN_INTEGER_SOURCE(Kind, T)                                \
  QN_INTEGER_RULE(Kind##ToSingle, T, ToFloat<float>)              \
  QN_INTEGER_RULE(Kind##ToFloat, T, ToFloat<double>)              \
  QN_INTEGER_RULE(Kind##ToExtended, T, ToFloat<double>)           \
  QN_INTEGER_RULE(Kind##ToBCD, T, ToBCD)                          \
  QN_INTEGER_RULE(Kind##ToFMTBCD, T, ToFMTBCD)                    \
  QN_INTEGER_RULE(Kind##ToBool, T, ToBool)                        \
  QN_INTEGER_RULE(Kind##ToAStr, T, ToText<dtAStr>)                \
  QN_INTEGER_RULE(Kind##ToWStr, T, ToText<dtWStr>)                \
  QN_INTEGER_RULE(Kind##ToExtAStr, T, ToText<dtExtAStr>)          \
  QN_INTEGER_RULE(Kind##ToExtWStr, T, ToText<dtExtWStr>)          \
  QN_INTEGER_RULE(Kind##ToMemo, T, ToText<dtMemo>)                \
  QN_INTEGER_RULE(Kind##ToWideMemo, T, ToText<dtWideMemo>)        \
  QN_INTEGER_RULE(Kind##ToBytes, T, ToBytes<dtBytes>)             \
  QN_INTEGER_RULE(Kind##ToVarBytes, T, ToBytes<dtVarBytes>)       \
  QN_INTEGER_RULE(Kind##ToExtBytes, T, ToBytes<dtExtBytes>)       \
  QN_INTEGER_RULE(Kind##ToExtVarBytes, T, ToBytes<dtExtVarBytes>) \
  QN_INTEGER_RULE(Kind##ToBlob, T, ToBytes<dtBlob>)               \
  QN_INTEGER_RULE(Kind##ToVariant, T, ToVariant)

// Each kind lists its seven conversions to the other integer kinds, then QN_INTEGER_SOURCE adds
// the shared targets. The integer targets stay outside that macro because it would also define a
// conversion of the kind to itself. A new integer kind therefore needs a group of its own plus one
// more line in each existing group.
QN_INTEGER_RULE(Int8ToUInt8, int8_t, ToInteger<uint8_t>)
QN_INTEGER_RULE(Int8ToInt16, int8_t, ToInteger<int16_t>)
QN_INTEGER_RULE(Int8ToUInt16, int8_t, ToInteger<uint16_t>)
QN_INTEGER_RULE(Int8ToInt32, int8_t, ToInteger<int32_t>)
QN_INTEGER_RULE(Int8ToUInt32, int8_t, ToInteger<uint32_t>)
QN_INTEGER_RULE(Int8ToInt64, int8_t, ToInteger<Int64>)
QN_INTEGER_RULE(Int8ToUInt64, int8_t, ToInteger<UInt64>)
QN_INTEGER_SOURCE(Int8, int8_t)

QN_INTEGER_RULE(UInt8ToInt8, uint8_t, ToInteger<int8_t>)
QN_INTEGER_RULE(UInt8ToInt16, uint8_t, ToInteger<int16_t>)
QN_INTEGER_RULE(UInt8ToUInt16, uint8_t, ToInteger<uint16_t>)
QN_INTEGER_RULE(UInt8ToInt32, uint8_t, ToInteger<int32_t>)
QN_INTEGER_RULE(UInt8ToUInt32, uint8_t, ToInteger<uint32_t>)
QN_INTEGER_RULE(UInt8ToInt64, uint8_t, ToInteger<Int64>)
QN_INTEGER_RULE(UInt8ToUInt64, uint8_t, ToInteger<UInt64>)
QN_INTEGER_SOURCE(UInt8, uint8_t)

QN_INTEGER_RULE(Int16ToInt8, int16_t, ToInteger<int8_t>)
QN_INTEGER_RULE(Int16ToUInt8, int16_t, ToInteger<uint8_t>)
QN_INTEGER_RULE(Int16ToUInt16, int16_t, ToInteger<uint16_t>)
QN_INTEGER_RULE(Int16ToInt32, int16_t, ToInteger<int32_t>)
QN_INTEGER_RULE(Int16ToUInt32, int16_t, ToInteger<uint32_t>)
QN_INTEGER_RULE(Int16ToInt64, int16_t, ToInteger<Int64>)
QN_INTEGER_RULE(Int16ToUInt64, int16_t, ToInteger<UInt64>)
QN_INTEGER_SOURCE(Int16, int16_t)

QN_INTEGER_RULE(UInt16ToInt8, uint16_t, ToInteger<int8_t>)
QN_INTEGER_RULE(UInt16ToUInt8, uint16_t, ToInteger<uint8_t>)
QN_INTEGER_RULE(UInt16ToInt16, uint16_t, ToInteger<int16_t>)
QN_INTEGER_RULE(UInt16ToInt32, uint16_t, ToInteger<int32_t>)
QN_INTEGER_RULE(UInt16ToUInt32, uint16_t, ToInteger<uint32_t>)
QN_INTEGER_RULE(UInt16ToInt64, uint16_t, ToInteger<Int64>)
QN_INTEGER_RULE(UInt16ToUInt64, uint16_t, ToInteger<UInt64>)
QN_INTEGER_SOURCE(UInt16, uint16_t)

QN_INTEGER_RULE(Int32ToInt8, int32_t, ToInteger<int8_t>)
QN_INTEGER_RULE(Int32ToUInt8, int32_t, ToInteger<uint8_t>)
QN_INTEGER_RULE(Int32ToInt16, int32_t, ToInteger<int16_t>)
QN_INTEGER_RULE(Int32ToUInt16, int32_t, ToInteger<uint16_t>)
QN_INTEGER_RULE(Int32ToUInt32, int32_t, ToInteger<uint32_t>)
QN_INTEGER_RULE(Int32ToInt64, int32_t, ToInteger<Int64>)
QN_INTEGER_RULE(Int32ToUInt64, int32_t, ToInteger<UInt64>)
QN_INTEGER_SOURCE(Int32, int32_t)

QN_INTEGER_RULE(UInt32ToInt8, uint32_t, ToInteger<int8_t>)
QN_INTEGER_RULE(UInt32ToUInt8, uint32_t, ToInteger<uint8_t>)
QN_INTEGER_RULE(UInt32ToInt16, uint32_t, ToInteger<int16_t>)
QN_INTEGER_RULE(UInt32ToUInt16, uint32_t, ToInteger<uint16_t>)
QN_INTEGER_RULE(UInt32ToInt32, uint32_t, ToInteger<int32_t>)
QN_INTEGER_RULE(UInt32ToInt64, uint32_t, ToInteger<Int64>)
QN_INTEGER_RULE(UInt32ToUInt64, uint32_t, ToInteger<UInt64>)
QN_INTEGER_SOURCE(UInt32, uint32_t)

QN_INTEGER_RULE(Int64ToInt8, Int64, ToInteger<int8_t>)
QN_INTEGER_RULE(Int64ToUInt8, Int64, ToInteger<uint8_t>)
QN_INTEGER_RULE(Int64ToInt16, Int64, ToInteger<int16_t>)
QN_INTEGER_RULE(Int64ToUInt16, Int64, ToInteger<uint16_t>)
QN_INTEGER_RULE(Int64ToInt32, Int64, ToInteger<int32_t>)
QN_INTEGER_RULE(Int64ToUInt32, Int64, ToInteger<uint32_t>)
QN_INTEGER_RULE(Int64ToUInt64, Int64, ToInteger<UInt64>)
QN_INTEGER_SOURCE(Int64, Int64)

QN_INTEGER_RULE(UInt64ToInt8, UInt64, ToInteger<int8_t>)
QN_INTEGER_RULE(UInt64ToUInt8, UInt64, ToInteger<uint8_t>)
QN_INTEGER_RULE(UInt64ToInt16, UInt64, ToInteger<int16_t>)
QN_INTEGER_RULE(UInt64ToUInt16, UInt64, ToInteger<uint16_t>)
QN_INTEGER_RULE(UInt64ToInt32, UInt64, ToInteger<int32_t>)
QN_INTEGER_RULE(UInt64ToUInt32, UInt64, ToInteger<uint32_t>)
QN_INTEGER_RULE(UInt64ToInt64, UInt64, ToInteger<Int64>)
QN_INTEGER_SOURCE(UInt64, UInt64)

#undef QN_INTEGER_SOURCE
#undef QN_INTEGER_RULE

}  // namespace qn
