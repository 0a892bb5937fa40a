// WideStringBuilder and AnsiStringBuilder: growable text buffers for UTF-16 and 8-bit text.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

// TStringBuilderT: the text is the first Length characters of a buffer whose size is the
// capacity. Before n more characters are written into a buffer with less room, it grows to
// Length + n + capacity / 2, so appends cost amortised linear time. Positions count from 0.
// Ranges outside the text or the source raise EArgumentOutOfRangeException.
template <class TChar>
class TStringBuilderT {
 public:
  using TString = std::basic_string<TChar>;
  using TView = std::basic_string_view<TChar>;

  explicit TStringBuilderT(Integer Capacity = 16) { FString.resize(static_cast<size_t>(std::max(Capacity, 0))); }
  TStringBuilderT(TView Value, Integer Capacity) : TStringBuilderT(Capacity) { Append(Value); }

  // Append: the text; an empty text changes nothing.
  TStringBuilderT &Append(TView Value) {
    Write(Value.data(), Value.size());
    return *this;
  }
  // Append: Count characters of Value from StartIndex.
  TStringBuilderT &Append(TView Value, Integer StartIndex, Integer Count) {
    if (Count == 0) {
      return *this;
    }
    if (StartIndex < 0 || Count < 0 || static_cast<Int64>(StartIndex) + Count > static_cast<Int64>(Value.size())) {
      RaiseRange();
    }
    Write(Value.data() + StartIndex, static_cast<size_t>(Count));
    return *this;
  }
  // Append: one character, or RepeatCount copies of it.
  TStringBuilderT &Append(TChar Value) {
    if (Capacity() - FActualLength < 1) {
      Grow(1);
    }
    FString[FActualLength++] = Value;
    return *this;
  }
  TStringBuilderT &Append(TChar Value, Integer RepeatCount) {
    if (RepeatCount > 0) {
      Reserve(static_cast<size_t>(RepeatCount));
      std::fill_n(FString.begin() + FActualLength, RepeatCount, Value);
      FActualLength += RepeatCount;
    }
    return *this;
  }
  // Append: the other builder's text; nothing for a null or empty builder.
  TStringBuilderT &Append(const TStringBuilderT *Value) {
    if (Value != nullptr) {
      Write(Value->FString.data(), static_cast<size_t>(Value->FActualLength));
    }
    return *this;
  }
  // Append: Count bytes of Value from StartIndex (8-bit builder only).
  TStringBuilderT &Append(const TBytes &Value, Integer StartIndex, Integer Count) requires(sizeof(TChar) == 1) {
    if (Count == 0) {
      return *this;
    }
    if (StartIndex < 0 || Count < 0 || static_cast<Int64>(StartIndex) + Count > static_cast<Int64>(Value.size())) {
      RaiseRange();
    }
    Write(reinterpret_cast<const TChar *>(Value.data()) + StartIndex, static_cast<size_t>(Count));
    return *this;
  }

  // Insert: Value before position Index (0 .. Length).
  TStringBuilderT &Insert(Integer Index, TView Value) {
    if (Index < 0 || Index > FActualLength) {
      RaiseRange();
    }
    if (Value.empty()) {
      return *this;
    }
    // Value may be a view of this builder's own text.
    TString Copy(Value);
    Reserve(Copy.size());
    std::memmove(FString.data() + Index + Copy.size(), FString.data() + Index,
                 static_cast<size_t>(FActualLength - Index) * sizeof(TChar));
    std::memcpy(FString.data() + Index, Copy.data(), Copy.size() * sizeof(TChar));
    FActualLength += static_cast<Integer>(Copy.size());
    return *this;
  }

  // Replace: every occurrence of OldValue, left to right; the replacement text is not
  // searched again. An empty OldValue changes nothing.
  TStringBuilderT &Replace(TView OldValue, TView NewValue) {
    if (OldValue.empty()) {
      return *this;
    }
    const TString Old(OldValue);
    const TString New(NewValue);
    size_t Pos = 0;
    while (true) {
      size_t P = TView(FString.data(), static_cast<size_t>(FActualLength)).find(Old, Pos);
      if (P == TView::npos) {
        break;
      }
      if (New.size() <= Old.size()) {
        std::memcpy(FString.data() + P, New.data(), New.size() * sizeof(TChar));
        size_t Tail = P + Old.size();
        std::memmove(FString.data() + P + New.size(), FString.data() + Tail,
                     (static_cast<size_t>(FActualLength) - Tail) * sizeof(TChar));
        FActualLength -= static_cast<Integer>(Old.size() - New.size());
      } else {
        std::memcpy(FString.data() + P, New.data(), Old.size() * sizeof(TChar));
        Insert(static_cast<Integer>(P + Old.size()), TView(New).substr(Old.size()));
      }
      Pos = P + New.size();
    }
    return *this;
  }

  TString ToString() const { return TString(FString.data(), static_cast<size_t>(FActualLength)); }

  Integer Length() const noexcept { return FActualLength; }
  // SetLength: a longer length exposes what the buffer holds there (characters cut off
  // earlier, or zero characters never written).
  void SetLength(Integer Value) {
    if (Value < 0) {
      RaiseRange();
    }
    if (Capacity() - FActualLength < Value) {
      Grow(static_cast<size_t>(Value));
    }
    FActualLength = Value;
  }
  Integer Capacity() const noexcept { return static_cast<Integer>(FString.size()); }
  // Chars: the character at Index of the buffer, the zero character outside it.
  TChar Chars(Integer Index) const noexcept {
    return Index >= 0 && Index < Capacity() ? FString[static_cast<size_t>(Index)] : TChar(0);
  }

 private:
  [[noreturn]] static void RaiseRange() { throw EArgumentOutOfRangeException("Argument out of range"); }

  void Grow(size_t N) {
    size_t NewCapacity = static_cast<size_t>(FActualLength) + N + FString.size() / 2;
    if (NewCapacity > static_cast<size_t>(INT32_MAX)) {
      throw EOutOfMemory("Out of memory");
    }
    FString.resize(NewCapacity);
  }
  void Reserve(size_t N) {
    if (static_cast<size_t>(Capacity() - FActualLength) < N) {
      Grow(N);
    }
  }
  void Write(const TChar *Source, size_t N) {
    if (N == 0) {
      return;
    }
    // Source may lie inside this builder's buffer, which growing moves.
    const TChar *Begin = FString.data();
    if (!std::less<const TChar *>()(Source, Begin) && std::less<const TChar *>()(Source, Begin + FString.size())) {
      size_t Offset = static_cast<size_t>(Source - Begin);
      Reserve(N);
      Source = FString.data() + Offset;
    } else {
      Reserve(N);
    }
    std::memmove(FString.data() + FActualLength, Source, N * sizeof(TChar));
    FActualLength += static_cast<Integer>(N);
  }

  std::vector<TChar> FString;
  Integer FActualLength = 0;
};

using WideStringBuilder = TStringBuilderT<WideChar>;
using AnsiStringBuilder = TStringBuilderT<AnsiChar>;

}  // namespace qn
