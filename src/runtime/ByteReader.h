// A bounds-checked cursor over received bytes, the one core of wire parsing.
//
// TByteReader does not own its bytes. Every getter answers false when too few bytes remain
// and then leaves the cursor where it was, so a parser can test each step and report one
// error for the whole message. Multi-byte integers are big-endian (network order).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace qn {

class TByteReader {
 public:
  TByteReader() = default;
  TByteReader(const uint8_t *Data, size_t Size) noexcept : FData(Data), FSize(Size) {}
  explicit TByteReader(std::span<const uint8_t> Data) noexcept : FData(Data.data()), FSize(Data.size()) {}

  size_t Remaining() const noexcept { return FSize; }
  bool Empty() const noexcept { return FSize == 0; }
  // Data: the next unread byte.
  const uint8_t *Data() const noexcept { return FData; }

  [[nodiscard]] bool U8(uint8_t &Value) noexcept {
    if (FSize < 1) {
      return false;
    }
    Value = FData[0];
    Advance(1);
    return true;
  }

  [[nodiscard]] bool U16BE(uint16_t &Value) noexcept {
    uint64_t V;
    if (!BigEndian(2, V)) {
      return false;
    }
    Value = static_cast<uint16_t>(V);
    return true;
  }

  [[nodiscard]] bool U24BE(uint32_t &Value) noexcept {
    uint64_t V;
    if (!BigEndian(3, V)) {
      return false;
    }
    Value = static_cast<uint32_t>(V);
    return true;
  }

  [[nodiscard]] bool U32BE(uint32_t &Value) noexcept {
    uint64_t V;
    if (!BigEndian(4, V)) {
      return false;
    }
    Value = static_cast<uint32_t>(V);
    return true;
  }

  [[nodiscard]] bool U64BE(uint64_t &Value) noexcept { return BigEndian(8, Value); }

  // I16BE / I32BE: the two's-complement reading of U16BE / U32BE.
  [[nodiscard]] bool I16BE(int16_t &Value) noexcept {
    uint16_t V;
    if (!U16BE(V)) {
      return false;
    }
    Value = static_cast<int16_t>(V);
    return true;
  }

  [[nodiscard]] bool I32BE(int32_t &Value) noexcept {
    uint32_t V;
    if (!U32BE(V)) {
      return false;
    }
    Value = static_cast<int32_t>(V);
    return true;
  }

  // Bytes: the next Count bytes as a view into the same storage.
  [[nodiscard]] bool Bytes(size_t Count, std::span<const uint8_t> &Out) noexcept {
    if (Count > FSize) {
      return false;
    }
    Out = std::span<const uint8_t>(FData, Count);
    Advance(Count);
    return true;
  }

  [[nodiscard]] bool Skip(size_t Count) noexcept {
    if (Count > FSize) {
      return false;
    }
    Advance(Count);
    return true;
  }

  // Prefixed: a child over the next block whose length stands in the LengthBytes (1 to 4)
  // bytes before it; the cursor moves past the block.
  template <size_t LengthBytes>
  [[nodiscard]] bool Prefixed(TByteReader &Child) noexcept {
    static_assert(LengthBytes >= 1 && LengthBytes <= 4);
    TByteReader Save = *this;
    uint64_t Len;
    std::span<const uint8_t> Body;
    if (!BigEndian(LengthBytes, Len) || !Bytes(static_cast<size_t>(Len), Body)) {
      *this = Save;
      return false;
    }
    Child = TByteReader(Body);
    return true;
  }

  // CString: the bytes up to the next zero byte (not included); the zero byte is consumed.
  // Fails when no zero byte remains.
  [[nodiscard]] bool CString(std::span<const uint8_t> &Out) noexcept {
    if (FSize == 0) {
      return false;
    }
    const void *Zero = std::memchr(FData, 0, FSize);
    if (Zero == nullptr) {
      return false;
    }
    size_t Len = static_cast<size_t>(static_cast<const uint8_t *>(Zero) - FData);
    Out = std::span<const uint8_t>(FData, Len);
    Advance(Len + 1);
    return true;
  }

 private:
  void Advance(size_t Count) noexcept {
    FData += Count;
    FSize -= Count;
  }

  bool BigEndian(size_t Count, uint64_t &Value) noexcept {
    if (Count > FSize) {
      return false;
    }
    uint64_t V = 0;
    for (size_t I = 0; I < Count; ++I) {
      V = (V << 8) | FData[I];
    }
    Value = V;
    Advance(Count);
    return true;
  }

  const uint8_t *FData = nullptr;
  size_t FSize = 0;
};

}  // namespace qn
