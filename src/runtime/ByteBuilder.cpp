#include "runtime/ByteBuilder.h"

#include <algorithm>
#include <cstring>

namespace qn {

TByteBuilder::TByteBuilder(size_t InitialCapacity) : FBuffer(InitialCapacity) {}

// Reserve: room for Count more bytes. Small buffers double; from 1 KiB on the buffer grows by
// at least 1 KiB, always by at least the shortfall.
bool TByteBuilder::Reserve(size_t Count) {
  if (FFailed || Count > MaxSize - FSize) {
    FFailed = true;
    return false;
  }
  const size_t Cap = FBuffer.size();
  if (FSize + Count > Cap) {
    const size_t Shortfall = FSize + Count - Cap;
    const size_t Step = Cap >= 1024 ? 1024 : std::max<size_t>(Cap, 1);
    FBuffer.resize(Cap + std::max(Shortfall, Step));
  }
  return true;
}

void TByteBuilder::Append(const uint8_t *Data, size_t Count) {
  if (!Reserve(Count)) {
    return;
  }
  if (Count != 0) {
    std::memcpy(FBuffer.data() + FSize, Data, Count);
  }
  FSize += Count;
}

void TByteBuilder::BigEndian(uint64_t Value, size_t Count) {
  if (!Reserve(Count)) {
    return;
  }
  for (size_t I = 0; I < Count; ++I) {
    FBuffer[FSize + I] = static_cast<uint8_t>(Value >> (8 * (Count - 1 - I)));
  }
  FSize += Count;
}

TByteBuilder::TPrefix::TPrefix(TByteBuilder &Owner, size_t LengthBytes)
    : FOwner(Owner), FLengthAt(Owner.FSize), FLengthBytes(LengthBytes), FGeneration(Owner.FGeneration), FOpen(true) {
  FOwner.BigEndian(0, LengthBytes);
}

void TByteBuilder::TPrefix::Close() noexcept {
  if (!FOpen) {
    return;
  }
  FOpen = false;
  // A Clear while the block was open leaves nothing to patch.
  if (FOwner.FGeneration != FGeneration) {
    return;
  }
  if (FOwner.FFailed) {
    return;
  }
  const uint64_t Len = FOwner.FSize - FLengthAt - FLengthBytes;
  if (Len >> (8 * FLengthBytes) != 0) {
    FOwner.FFailed = true;
    return;
  }
  for (size_t I = 0; I < FLengthBytes; ++I) {
    FOwner.FBuffer[FLengthAt + I] = static_cast<uint8_t>(Len >> (8 * (FLengthBytes - 1 - I)));
  }
}

}  // namespace qn
