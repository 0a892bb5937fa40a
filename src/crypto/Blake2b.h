// BLAKE2b (RFC 7693) without key and with a selectable output length.
#pragma once

#include <array>

#include "crypto/HashAlgorithm.h"

namespace qn {

// THash_Blake2b: 64-byte digest unless InitSize chose another length.
class THash_Blake2b final : public THashAlgorithm {
 public:
  THash_Blake2b();
  ~THash_Blake2b() override;
  void Initialize() override;
  Integer HashSize() const override { return static_cast<Integer>(FOutLen); }
  // InitSize: sets the output length (1 to 64 bytes, else EArgumentOutOfRangeException) and
  // restarts the hash.
  void InitSize(Integer Size);
  static THashAlgorithmClass ClassType();

 protected:
  void HashCore(const uint8_t *Data, size_t Count) override;
  TBytes HashFinal() override;

 private:
  void Compress(const uint8_t *Block, bool Last);

  std::array<uint64_t, 8> FH{};
  uint64_t FCountLo = 0;
  uint64_t FCountHi = 0;
  std::array<uint8_t, 128> FBuffer{};
  size_t FBuffered = 0;
  size_t FOutLen = 64;
};

}  // namespace qn
