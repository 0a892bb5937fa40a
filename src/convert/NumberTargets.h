// The target rules shared by the converters from integer, floating-point, decimal and
// Boolean values: checked integer stores, number text and its stores, byte and variant
// targets. Nothing here allocates for a fixed-size or plain text target, and nothing
// throws for a value: problems come back as the status.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

#include "convert/DataConverters.h"

namespace qn {

class Variant;

// TNumberText: the text of one number, built on the stack. A longer text is cut at
// Capacity: numbers need at most 67 characters, so only a decimal fill for a field
// scale beyond about 130 would reach it.
struct TNumberText {
  static constexpr Integer Capacity = 200;
  WideChar Chars[Capacity];
  Integer Length = 0;

  void Append(WideChar C) noexcept {
    if (Length < Capacity) {
      Chars[Length++] = C;
    }
  }
  void Append(std::string_view Ascii) noexcept {
    for (char C : Ascii) {
      Append(static_cast<WideChar>(C));
    }
  }
  StringView View() const noexcept { return {Chars, static_cast<size_t>(Length)}; }
};

// AppendDecimal: the decimal digits of Value (no sign).
void AppendDecimal(TNumberText &Text, UInt64 Value) noexcept;
// AppendInteger: the decimal text of Value with "-" in front when negative.
template <class T>
void AppendInteger(TNumberText &Text, T Value) noexcept {
  if constexpr (std::is_signed_v<T>) {
    if (Value < 0) {
      Text.Append(u'-');
      AppendDecimal(Text, UInt64{0} - static_cast<UInt64>(Value));
      return;
    }
  }
  AppendDecimal(Text, static_cast<UInt64>(Value));
}

// TNumberTargets: base of the source families; it reaches the protected writers and
// checks of TDataConverters.
class TNumberTargets : protected TDataConverters {
 public:
  // Load / Store: a value of type T at an address of a packed record (unaligned).
  template <class T>
  static T Load(const void *Source) noexcept {
    T Value;
    std::memcpy(&Value, Source, sizeof(T));
    return Value;
  }
  template <class T>
  static void Store(void *Dest, T Value) noexcept {
    std::memcpy(Dest, &Value, sizeof(T));
  }

  // StoreInteger: Value as an integer of type T at Dest when it lies in T's range
  // (csSuccess). Otherwise csValueOutOfRange, and only with Ignore T's maximum for a
  // value above the range or its minimum for one below it. Signed and unsigned values
  // compare as numbers (2^63 as UInt64 is above every signed range).
  template <class T, class V>
  static TConvertStatus StoreInteger(V Value, void *Dest, bool Ignore) noexcept {
    if (std::in_range<T>(Value)) {
      Store<T>(Dest, static_cast<T>(Value));
      return TConvertStatus::csSuccess;
    }
    if (Ignore) {
      Store<T>(Dest, std::cmp_less(Value, 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
    }
    return TConvertStatus::csValueOutOfRange;
  }

  // DoubleToInteger: Value cut toward zero into an integer of type T. The range is
  // checked before any cast: a value at or beyond +-2^63 (0 to 2^64 for UInt64),
  // an infinity or a NaN gives csValueOutOfRange and, with Ignore, 0. A value outside a
  // narrower T gives csValueOutOfRange with the bound on its side (with Ignore). Else a
  // lost fraction gives csFractionTruncated, the cut value stored only with Ignore. A
  // value out of range is reported as such even when it also had a fraction.
  template <class T>
  static TConvertStatus DoubleToInteger(double Value, void *Dest, bool Ignore) noexcept {
    constexpr double TwoPow63 = 9223372036854775808.0;
    constexpr double TwoPow64 = 18446744073709551616.0;
    constexpr bool IsUInt64 = std::is_same_v<T, UInt64>;
    const bool InRange = IsUInt64 ? (Value >= 0.0 && Value < TwoPow64) : (Value >= -TwoPow63 && Value < TwoPow63);
    if (!InRange) {
      if (Ignore) {
        Store<T>(Dest, T{0});
      }
      return TConvertStatus::csValueOutOfRange;
    }
    const double Whole = std::trunc(Value);
    const bool Fraction = Whole != Value;
    T Result;
    if constexpr (IsUInt64) {
      Result = static_cast<UInt64>(Whole);
    } else {
      const auto I = static_cast<Int64>(Whole);
      if constexpr (!std::is_same_v<T, Int64>) {
        if (!std::in_range<T>(I)) {
          return StoreInteger<T>(I, Dest, Ignore);
        }
      }
      Result = static_cast<T>(I);
    }
    if (Fraction && !Ignore) {
      return TConvertStatus::csFractionTruncated;
    }
    Store<T>(Dest, Result);
    return Fraction ? TConvertStatus::csFractionTruncated : TConvertStatus::csSuccess;
  }

  // DoubleToSingle: a value beyond +-3.4e38 (an infinity included) gives
  // csValueOutOfRange, storing +-3.4e38 only with Ignore; any other value (a NaN too) is
  // rounded to the nearest single.
  static TConvertStatus DoubleToSingle(double Value, void *Dest, bool Ignore) noexcept;

  // DoubleToBcd: the general 15-digit text of Value under the default settings read
  // as a TBcd; false for NaN, infinities and values needing more than 64 digits.
  static bool DoubleToBcd(double Value, TBcd &Bcd) noexcept;
  // IntegerToBcd: the magnitude with Negative's sign, no decimal places.
  static TBcd IntegerToBcd(UInt64 Magnitude, bool Negative) noexcept;
  // FitFMTBCD: W fitted to the destination's precision (DestLen) and scale (DestScale)
  // and stored at Dest unless the fit refuses it.
  static TConvertStatus FitFMTBCD(const TBcd &W, TConvertInfo &C) {
    return CheckedFMTBCDToFMTBCD(W, C.Dest, C.DestLen, C.DestScale, C.IgnoreConvertErrors);
  }
  static TConvertStatus FitBCD(Int64 Value, TConvertInfo &C) {
    return CheckedInt64ToBCD(Value, C.Dest, C.DestLen, C.DestScale, C.IgnoreConvertErrors);
  }

  // Settings: the format settings the record points to (the default ones without).
  static const TFormatSettings &Settings(const TConvertInfo &C) noexcept;

  // StoreText writes Text into the text target Kind (dtAStr, dtWStr, dtExtAStr,
  // dtExtWStr, dtMemo, dtWideMemo) with the writing rules of text kinds; 8-bit kinds get
  // the text in the process's code page. A text longer than the room of the four plain
  // kinds gives Cut (the leading part written only with Ignore); the large-object kinds
  // give csStringTruncated and treat a DestLen of 0 or less as no limit. SourceLen
  // becomes the text length (less SourceOffset for the large-object kinds, which start
  // the stored part there).
  static TConvertStatus StoreText(Word Kind, TConvertInfo &C, StringView Text, TConvertStatus Cut);
  // StoreNumberText: the text of a number with decimals. When DestLen (as received)
  // is below the text length the pre-status is csFractionTruncated if only decimals
  // would be lost, else csValueOverflow (large-object kinds: only for a positive
  // DestLen); then StoreText with csStringTruncated. Returns the pre-status when it is
  // not csSuccess, else the store's.
  static TConvertStatus StoreNumberText(Word Kind, TConvertInfo &C, StringView Text);
  // FillDecimals: at least Scale decimals (a separator added when there is none).
  static void FillDecimals(TNumberText &Text, Integer Scale, WideChar Separator) noexcept;

  // StoreBytes: Size bytes into the byte target Kind (dtBytes, dtVarBytes, dtExtBytes,
  // dtExtVarBytes, dtBlob) at offset 0; SourceLen becomes Size. Only dtExtBytes updates
  // DestLen; the others keep the caller's value.
  static TConvertStatus StoreBytes(Word Kind, TConvertInfo &C, const void *Bytes, Integer Size);

  // StoreVariant: Value into the variant object referenced by the slot at Dest; what
  // it held before is released.
  static void StoreVariant(TConvertInfo &C, Variant &&Value);
};

}  // namespace qn
