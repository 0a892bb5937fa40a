// Memory views and pooled blocks: a reference to a contiguous byte range, the process-wide
// pool of blocks in four size classes, and the buffer segment that a pipe chains.
#pragma once

#include <array>
#include <mutex>

#include "runtime/SysUtils.h"

namespace qn {

// TNvMemoryRef: Length bytes at Memory + Offset; owns nothing. Empty: null, 0, 0.
struct TNvMemoryRef {
  Byte *Memory = nullptr;
  Integer Offset = 0;
  Integer Length = 0;

  Byte *Data() const noexcept { return Memory == nullptr ? nullptr : Memory + Offset; }
  bool IsEmpty() const noexcept { return Length == 0; }
};

// TNvMemoryRefHelper: operations on memory references. Bad arguments raise
// ArgumentException with the texts noted.
class TNvMemoryRefHelper {
 public:
  // PosOf: index of the first byte equal to Value, counted from the reference's start (or
  // from Offset bytes into it, within Count bytes); -1 when absent or the memory is null.
  static Integer PosOf(const TNvMemoryRef &Source, Byte Value) noexcept;
  static Integer PosOf(const TNvMemoryRef &Source, Integer Offset, Integer Count, Byte Value) noexcept;
  // Slice: "Offset" when Offset or Count leaves the reference.
  static TNvMemoryRef Slice(const TNvMemoryRef &Source, Integer Offset, Integer Count);
  static TNvMemoryRef Slice(const TNvMemoryRef &Source, Integer Offset);
  // CopyTo: "Memory" for null memory, "Destination too short" (nothing copied).
  static void CopyTo(const TNvMemoryRef &Source, const TNvMemoryRef &Destination);
  static void CopyTo(const void *Source, Integer SrcCount, const TNvMemoryRef &Destination);
  static void CopyTo(const TNvMemoryRef &Source, Integer SrcOffset, void *Destination, Integer Count);
};

// TNvMemoryPiece: a raw block and its size.
struct TNvMemoryPiece {
  Byte *Memory = nullptr;
  Integer Size = 0;
};

// TNvMemoryPool: blocks of 4096, 16384, 32768 and 65536 bytes, at most 64 spare ones per
// class; other sizes are allocated and freed each time. Every block is wiped when it comes
// back, so a block that held one connection's secrets reaches the next user zeroed.
class TNvMemoryPool {
 public:
  static constexpr Integer ClassCount = 4;
  static constexpr Integer SlotsPerClass = 64;
  static constexpr std::array<Integer, ClassCount> ClassSizes{4096, 16384, 32768, 65536};

  TNvMemoryPool() = default;
  ~TNvMemoryPool();
  TNvMemoryPool(const TNvMemoryPool &) = delete;
  TNvMemoryPool &operator=(const TNvMemoryPool &) = delete;

  // Rent: a block of the smallest class of at least MinimumSize bytes (the most recently
  // returned spare one first), or of MinimumSize bytes above the largest class.
  TNvMemoryPiece Rent(Integer MinimumSize);
  // Return: wipes the block, then keeps it when its class has room, else frees it.
  void Return(const TNvMemoryPiece &Piece);
  Integer SpareCount(Integer ClassIndex);

 private:
  std::array<std::array<TNvMemoryPiece, SlotsPerClass>, ClassCount> FMemoryPieces{};
  std::array<Integer, ClassCount> FMemoryPiecesCount{};
  std::mutex FLock;
};

// NvMemoryPool: the process-wide pool; null once it has been destroyed at exit.
TNvMemoryPool *NvMemoryPool() noexcept;

// TNvBufferSegment: one pooled block in a pipe's chain. Memory is the committed part (the
// first Length bytes), AvailableMemory the whole block.
class TNvBufferSegment {
 public:
  TNvBufferSegment() = default;
  ~TNvBufferSegment();
  TNvBufferSegment(const TNvBufferSegment &) = delete;
  TNvBufferSegment &operator=(const TNvBufferSegment &) = delete;

  // SetMemoryOwner: takes Piece (a block rented from the process-wide pool).
  void SetMemoryOwner(const TNvMemoryPiece &Piece) noexcept;
  // ResetMemory: gives the block back to the pool and clears every field.
  void ResetMemory() noexcept;
  // SetLength: ArgumentException (no text) above the block size.
  void SetLength(Integer Value);
  // SetNext: links Segment and recomputes the running offsets down the chain.
  void SetNext(TNvBufferSegment *Segment) noexcept;
  void SetStartingOffset(Int64 Value) noexcept { FStartingOffset = Value; }

  const TNvMemoryRef &Memory() const noexcept { return FMemory; }
  const TNvMemoryRef &AvailableMemory() const noexcept { return FAvailableMemory; }
  TNvBufferSegment *Next() const noexcept { return FNext; }
  Integer Length() const noexcept { return FLength; }
  Integer WritableCount() const noexcept { return FAvailableMemory.Length - FLength; }
  Int64 StartingOffset() const noexcept { return FStartingOffset; }

  static Int64 GetLength(const TNvBufferSegment *StartSegment, Integer StartOffset, const TNvBufferSegment *EndSegment,
                         Integer EndOffset) noexcept;
  static Int64 GetLength(Int64 StartPosition, const TNvBufferSegment *EndSegment, Integer EndOffset) noexcept;

 private:
  TNvMemoryPiece FMemoryOwner;
  TNvMemoryRef FMemory;
  TNvMemoryRef FAvailableMemory;
  TNvBufferSegment *FNext = nullptr;
  Integer FLength = 0;
  Int64 FStartingOffset = 0;
};

// TNvBufferSegmentStack: spare segment objects; owns what it holds.
class TNvBufferSegmentStack {
 public:
  explicit TNvBufferSegmentStack(Integer InitialCount);
  ~TNvBufferSegmentStack();
  TNvBufferSegmentStack(const TNvBufferSegmentStack &) = delete;
  TNvBufferSegmentStack &operator=(const TNvBufferSegmentStack &) = delete;

  void Push(TNvBufferSegment *Item);
  bool TryPop(TNvBufferSegment *&Segment) noexcept;
  Integer Count() const noexcept { return static_cast<Integer>(FArray.size()); }
  Integer Capacity() const noexcept { return static_cast<Integer>(FArray.capacity()); }

 private:
  std::vector<TNvBufferSegment *> FArray;
};

}  // namespace qn
