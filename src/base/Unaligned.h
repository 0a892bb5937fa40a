// Reads and writes of values at byte addresses with no alignment guarantee.
// The row store's headers are packed, so their 2-, 4- and 8-byte fields sit at odd
// offsets; memcpy keeps those accesses defined (and compiles to a plain move).
#pragma once

#include <cstring>
#include <type_traits>

namespace qn {

// LoadUnaligned: the T stored at P, P needing no alignment.
template <typename T>
inline T LoadUnaligned(const void *P) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  T V;
  std::memcpy(&V, P, sizeof(T));
  return V;
}

// StoreUnaligned: writes V at P, P needing no alignment.
template <typename T>
inline void StoreUnaligned(void *P, T V) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(P, &V, sizeof(T));
}

}  // namespace qn
