// An append-only byte builder for wire messages, the writing half of TByteReader.
//
// TByteBuilder owns its buffer. Sizes are checked: a write that would take the message past
// MaxSize, or a prefixed block too long for its length field, sets a sticky error instead of
// writing, and every later write is ignored until Clear. Multi-byte integers are big-endian.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/System.h"

namespace qn {

class TByteBuilder {
 public:
  // The largest message: SSH and TLS lengths are at most 32 bits.
  static constexpr size_t MaxSize = 0xFFFFFFFFu;

  // TByteBuilder: an empty builder with room for InitialCapacity bytes.
  explicit TByteBuilder(size_t InitialCapacity = 1024);

  void U8(uint8_t Value) { Append(&Value, 1); }
  void U16BE(uint16_t Value) { BigEndian(Value, 2); }
  void U32BE(uint32_t Value) { BigEndian(Value, 4); }
  void U64BE(uint64_t Value) { BigEndian(Value, 8); }
  void Bytes(std::span<const uint8_t> Data) { Append(Data.data(), Data.size()); }

  // TPrefix: a block whose LengthBytes-byte length stands before it; the length is written
  // when the block is closed (by Close or at the end of its scope). Bytes go to the builder
  // that made it.
  class TPrefix {
   public:
    TPrefix(const TPrefix &) = delete;
    TPrefix &operator=(const TPrefix &) = delete;
    ~TPrefix() { Close(); }
    void Close() noexcept;

   private:
    friend class TByteBuilder;
    TPrefix(TByteBuilder &Owner, size_t LengthBytes);
    TByteBuilder &FOwner;
    size_t FLengthAt;
    size_t FLengthBytes;
    uint64_t FGeneration;
    bool FOpen;
  };

  // Prefixed: opens a block with a LengthBytes-byte (1 to 4) length in front.
  template <size_t LengthBytes>
  [[nodiscard]] TPrefix Prefixed() {
    static_assert(LengthBytes >= 1 && LengthBytes <= 4);
    return TPrefix(*this, LengthBytes);
  }

  bool Failed() const noexcept { return FFailed; }
  // Fail: sets the sticky error, for a caller that finds a value it cannot encode.
  void Fail() noexcept { FFailed = true; }
  size_t Size() const noexcept { return FSize; }
  size_t Capacity() const noexcept { return FBuffer.size(); }
  // Data: the bytes written so far (a view that a later write may invalidate).
  std::span<const uint8_t> Data() const noexcept { return {FBuffer.data(), FSize}; }
  // Buffer: the whole storage, including the room not yet written.
  std::span<const uint8_t> Buffer() const noexcept { return FBuffer; }
  // Clear: empties the builder and clears the error; the storage stays allocated.
  void Clear() noexcept {
    FSize = 0;
    FFailed = false;
    ++FGeneration;
  }
  // ToBytes: a copy of the bytes written.
  TBytes ToBytes() const { return TBytes(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FSize)); }

 private:
  void Append(const uint8_t *Data, size_t Count);
  void BigEndian(uint64_t Value, size_t Count);
  bool Reserve(size_t Count);

  TBytes FBuffer;
  size_t FSize = 0;
  bool FFailed = false;
  uint64_t FGeneration = 0;
};

}  // namespace qn
