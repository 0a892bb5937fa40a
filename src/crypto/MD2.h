// MD2 (RFC 1319), which libcrypto no longer carries.
#pragma once

#include <array>

#include "crypto/HashAlgorithm.h"

namespace qn {

// THash_MD2: 16-byte digest.
class THash_MD2 final : public THashAlgorithm {
 public:
  THash_MD2();
  ~THash_MD2() override;
  void Initialize() override;
  Integer HashSize() const override { return 16; }
  static THashAlgorithmClass ClassType();

 protected:
  void HashCore(const uint8_t *Data, size_t Count) override;
  TBytes HashFinal() override;

 private:
  void Compress(const uint8_t *Block);

  // Three 16-byte parts: the chaining value that ends as the digest, the current block, and the
  // exclusive or of the two.
  std::array<uint8_t, 48> FState{};
  std::array<uint8_t, 16> FChecksum{};
  std::array<uint8_t, 16> FBuffer{};
  // Bytes waiting in FBuffer, 0 to 15 between calls.
  size_t FBuffered = 0;
};

}  // namespace qn
