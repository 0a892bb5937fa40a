// MemoryStream: a growable in-memory byte stream.
#pragma once

#include "runtime/System.h"

namespace qn {

// MemoryStream: the buffer's allocated size is the capacity; Length is the logical length.
// Read and Seek are bounded by the capacity, not by Length, and ToArray returns the bytes
// before Position: the PostgreSQL client reads through a stream whose length it sets to
// the capacity and builds values by writing and then taking ToArray. The buffer grows by
// at least half and never shrinks (until Close).
class MemoryStream {
 public:
  static constexpr Integer soBeginning = 0;
  static constexpr Integer soCurrent = 1;
  static constexpr Integer soEnd = 2;

  explicit MemoryStream(Integer Capacity = 0);

  Integer Position() const noexcept { return FPosition; }
  // SetPosition: a position beyond Length extends Length to it first.
  void SetPosition(Integer Value);
  Integer Length() const noexcept { return FLength; }
  // SetLength: grows the buffer to max(Value, capacity * 1.5) when Value exceeds it; never
  // shrinks it and leaves Position alone.
  void SetLength(Integer Value);
  Integer Capacity() const noexcept { return static_cast<Integer>(FData.size()); }

  // Write: Count bytes from Buffer + Offset at Position, extending Length; nothing when
  // Position < 0 or Count <= 0.
  void Write(const void *Buffer, Integer Offset, Integer Count);
  void Write(const TBytes &Buffer, Integer Offset, Integer Count);
  void WriteByte(Byte Value);
  // Read: up to Count bytes from Position into Buffer + Offset, bounded by the capacity;
  // returns the bytes copied (0 when Position < 0 or at or past the capacity).
  Integer Read(void *Buffer, Integer Offset, Integer Count) noexcept;
  Integer Read(TBytes &Buffer, Integer Offset, Integer Count) noexcept;
  // ReadByte: the byte at Position (which must lie inside the buffer), then advances.
  Byte ReadByte();
  // Seek: from the start, the current position or back from the capacity (soEnd), clamped
  // to 0 .. capacity; returns the new Position.
  Integer Seek(Integer Offset, Integer Origin) noexcept;

  // GetBuffer: the first byte of the buffer; valid until the buffer grows or Close.
  uint8_t *GetBuffer() noexcept { return FData.data(); }
  const uint8_t *GetBuffer() const noexcept { return FData.data(); }
  // ToArray: a copy of the bytes before Position.
  TBytes ToArray() const;
  // Close: releases the buffer; Length and Position keep their values.
  void Close() noexcept;

 private:
  void Grow(Integer Needed);

  TBytes FData;
  Integer FPosition = 0;
  Integer FLength = 0;
};

}  // namespace qn
