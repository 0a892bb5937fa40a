// Helpers of the converters: checked narrowing, scale checks, value validation and
// text normalisation.
#include <cstring>
#include <limits>

#include "convert/DataConverters.h"

namespace qn {

namespace {

// Entry s is 10^(4 - s): the step a dtBCD value must be a multiple of with s decimals.
constexpr Integer ScaleDivisors[4] = {10000, 1000, 100, 10};

template <class T>
TConvertStatus CheckedNarrow(Int64 Value, void *Dest, bool Ignore) {
  constexpr Int64 Min = std::numeric_limits<T>::min();
  constexpr Int64 Max = static_cast<Int64>(std::numeric_limits<T>::max());
  T Result;
  if (Value >= Min && Value <= Max) {
    Result = static_cast<T>(Value);
    std::memcpy(Dest, &Result, sizeof(T));
    return TConvertStatus::csSuccess;
  }
  if (Ignore) {
    Result = Value > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    std::memcpy(Dest, &Result, sizeof(T));
  }
  return TConvertStatus::csValueOutOfRange;
}

}  // namespace

TConvertStatus TDataConverters::CheckedInt64ToInt8(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<int8_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToUInt8(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<uint8_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToInt16(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<int16_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToUInt16(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<uint16_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToInt32(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<int32_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToUInt32(Int64 Value, void *Dest, bool Ignore) {
  return CheckedNarrow<uint32_t>(Value, Dest, Ignore);
}

TConvertStatus TDataConverters::CheckedInt64ToBCD(Int64 Value, void *Dest, Integer Precision,
                                                  Integer Scale, bool Ignore) {
  if ((Precision > 0 || Scale > 0) && Scale >= 0 && Scale <= 3) {
    const Int64 Divisor = ScaleDivisors[Scale];
    if (Value % Divisor != 0) {
      if (Ignore) {
        const Int64 Cut = (Value / Divisor) * Divisor;  // toward zero
        std::memcpy(Dest, &Cut, sizeof(Cut));
      }
      return TConvertStatus::csInvalidValueScale;
    }
  }
  std::memcpy(Dest, &Value, sizeof(Value));
  return TConvertStatus::csSuccess;
}

void TDataConverters::ChangeDecimalSeparator(String &Num, WideChar NewDecimalSeparator) {
  const size_t Pos = Num.find_first_of(u",.");
  if (Pos != String::npos) {
    Num[Pos] = NewDecimalSeparator;
  }
}

}  // namespace qn
