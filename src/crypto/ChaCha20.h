// ChaCha20 in its original layout (64-bit block counter, 64-bit nonce) and the one-time
// authenticator Poly1305, as separate primitives for protocols that combine them themselves
// (the SSH chacha20-poly1305 packet protection).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qn {

class TChaCha20 {
 public:
  static constexpr size_t KeySize = 32;
  static constexpr size_t NonceSize = 8;

  // XorKeyStream: Data ^= the key stream of Key (32 bytes) and Nonce (8 bytes, taken as they
  // are) from block Counter on; in place, any length.
  static void XorKeyStream(const uint8_t *Key, const uint8_t *Nonce, uint64_t Counter, uint8_t *Data, size_t Count);
};

class TPoly1305 {
 public:
  static constexpr size_t KeySize = 32;
  static constexpr size_t TagSize = 16;

  // Mac: the 16-byte tag of Data under a one-time Key (32 bytes).
  static void Mac(const uint8_t *Key, const uint8_t *Data, size_t Count, uint8_t *Tag);
};

}  // namespace qn
