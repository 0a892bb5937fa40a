/*
 * Stores bytes in a vector whose size is the capacity, with a separate logical length and one
 * position shared by reading and writing. Writes go through the raw-pointer Write, which extends
 * the length and lets SetLength call Grow when the buffer is too small. Reads and seeks stop at
 * the capacity, while ToArray cuts at the position, so a value is built by writing and then
 * copying it out before any seek.
 */
#include "base/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "runtime/SysUtils.h"

namespace qn {

MemoryStream::MemoryStream(Integer Capacity) { FData.resize(static_cast<size_t>(std::max(Capacity, 0))); }

void MemoryStream::Grow(Integer Needed) {
  Int64 Cap = Capacity();
  // From capacity 100, a need of 101 gives 150 and a need of 400 gives 400. The sum is 64-bit
  // because one and a half times a large capacity can exceed Integer; the next line caps it.
  Int64 NewCap = std::max<Int64>(Needed, Cap + Cap / 2);
  NewCap = std::min<Int64>(NewCap, std::numeric_limits<Integer>::max());
  FData.resize(static_cast<size_t>(NewCap));
}

void MemoryStream::SetLength(Integer Value) {
  if (Value > Capacity()) {
    Grow(Value);
  }
  FLength = Value;
}

void MemoryStream::SetPosition(Integer Value) {
  if (Value > FLength) {
    SetLength(Value);
  }
  FPosition = Value;
}

void MemoryStream::Write(const void *Buffer, Integer Offset, Integer Count) {
  if (FPosition < 0 || Count <= 0) {
    return;
  }
  Int64 End = static_cast<Int64>(FPosition) + Count;
  if (End > std::numeric_limits<Integer>::max()) {
    throw EOutOfMemory("Out of memory");
  }
  // With Position 8, Length 10 and Count 5, End is 13 and Length becomes 13; a write ending within
  // Length leaves it alone. Growing may move the buffer, so its address is taken only afterwards.
  if (End > FLength) {
    SetLength(static_cast<Integer>(End));
  }
  std::memcpy(FData.data() + FPosition, static_cast<const uint8_t *>(Buffer) + Offset, static_cast<size_t>(Count));
  FPosition = static_cast<Integer>(End);
}

void MemoryStream::Write(const TBytes &Buffer, Integer Offset, Integer Count) {
  if (Count > 0) {
    Write(Buffer.data(), Offset, Count);
  }
}

void MemoryStream::WriteByte(Byte Value) { Write(&Value, 0, 1); }

Integer MemoryStream::Read(void *Buffer, Integer Offset, Integer Count) noexcept {
  if (FPosition < 0 || Count <= 0 || FPosition >= Capacity()) {
    return 0;
  }
  // With capacity 10, Position 7 and Count 5, three bytes are copied and Position ends at 10.
  Integer N = std::min(Count, Capacity() - FPosition);
  std::memcpy(static_cast<uint8_t *>(Buffer) + Offset, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

Integer MemoryStream::Read(TBytes &Buffer, Integer Offset, Integer Count) noexcept {
  return Read(Buffer.data(), Offset, Count);
}

Byte MemoryStream::ReadByte() {
  if (FPosition < 0 || FPosition >= Capacity()) {
    throw EAssertionFailed("MemoryStream.ReadByte past the buffer");
  }
  return FData[static_cast<size_t>(FPosition++)];
}

Integer MemoryStream::Seek(Integer Offset, Integer Origin) noexcept {
  Int64 P = FPosition;
  switch (Origin) {
    case soBeginning:
      P = Offset;
      break;
    case soCurrent:
      P += Offset;
      break;
    case soEnd:
      // A positive Offset moves back from the end: capacity 100 and Offset 10 give 90.
      P = static_cast<Int64>(Capacity()) - Offset;
      break;
    default:
      break;
  }
  FPosition = static_cast<Integer>(std::clamp<Int64>(P, 0, Capacity()));
  return FPosition;
}

TBytes MemoryStream::ToArray() const {
  // After Close the position may exceed the capacity, which is then 0; the clamp makes the result
  // empty.
  Integer N = std::clamp(FPosition, 0, Capacity());
  return TBytes(FData.begin(), FData.begin() + N);
}

// Swapping with an empty temporary frees the storage, which clear() would keep allocated.
void MemoryStream::Close() noexcept { TBytes().swap(FData); }

}  // namespace qn
