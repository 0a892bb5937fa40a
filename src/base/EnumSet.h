// TEnumSet: a set of the members of a small enumeration, one bit per member value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace qn {

// TEnumSet<E>: bit n stands for the member whose value is n; members must be below 32.
template <class E>
class TEnumSet {
  static_assert(std::is_enum_v<E>);

 public:
  constexpr TEnumSet() noexcept = default;
  constexpr TEnumSet(std::initializer_list<E> Members) noexcept {
    for (E M : Members) {
      FBits |= Bit(M);
    }
  }

  static constexpr TEnumSet FromBits(uint32_t Bits) noexcept {
    TEnumSet S;
    S.FBits = Bits;
    return S;
  }
  constexpr uint32_t Bits() const noexcept { return FBits; }

  constexpr bool Contains(E M) const noexcept { return (FBits & Bit(M)) != 0; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr TEnumSet &Include(E M) noexcept {
    FBits |= Bit(M);
    return *this;
  }
  constexpr TEnumSet &Exclude(E M) noexcept {
    FBits &= ~Bit(M);
    return *this;
  }
  constexpr TEnumSet operator+(E M) const noexcept { return FromBits(FBits | Bit(M)); }
  constexpr TEnumSet operator-(E M) const noexcept { return FromBits(FBits & ~Bit(M)); }
  constexpr TEnumSet operator+(TEnumSet O) const noexcept { return FromBits(FBits | O.FBits); }
  constexpr bool operator==(const TEnumSet &) const noexcept = default;

 private:
  static constexpr uint32_t Bit(E M) noexcept { return uint32_t{1} << static_cast<uint32_t>(M); }

  uint32_t FBits = 0;
};

}  // namespace qn
