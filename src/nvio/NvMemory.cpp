/*
 * Provides checked views of memory, a pool of reusable blocks, and the segments that chain such
 * blocks. A segment takes over a rented block, exposes its filled part, and hands it back on
 * ResetMemory or destruction; the pool wipes it before keeping or freeing it. Spare segment
 * objects wait in a stack that owns them. The pool is guarded by a mutex, whereas segments and the
 * stack have no lock, so their users must serialise access.
 */
#include "nvio/NvMemory.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "base/BaseExceptions.h"

namespace qn {

// ---- TNvMemoryRefHelper ----------------------------------------------------------------

Integer TNvMemoryRefHelper::PosOf(const TNvMemoryRef &Source, Byte Value) noexcept {
  return PosOf(Source, 0, Source.Length, Value);
}

Integer TNvMemoryRefHelper::PosOf(const TNvMemoryRef &Source, Integer Offset, Integer Count, Byte Value) noexcept {
  // Count is compared with the remaining length because Offset + Count could overflow. With Length
  // 10 and Offset 4, a Count of 7 exceeds the remaining 6 and gives -1.
  if (Source.Memory == nullptr || Offset < 0 || Count <= 0 || Offset > Source.Length ||
      Count > Source.Length - Offset) {
    return -1;
  }
  const Byte *Start = Source.Data() + Offset;
  const void *Found = std::memchr(Start, Value, static_cast<size_t>(Count));
  // The index is relative to Offset: a search from 4 that hits byte 6 of the reference returns 2.
  return Found == nullptr ? -1 : static_cast<Integer>(static_cast<const Byte *>(Found) - Start);
}

TNvMemoryRef TNvMemoryRefHelper::Slice(const TNvMemoryRef &Source, Integer Offset, Integer Count) {
  if (Offset < 0 || Offset > Source.Length || Count < 0 || Count > Source.Length - Offset) {
    throw ArgumentException(u"Offset");
  }
  // The slice shares the block. Slicing a reference at offset 100 with (10, 20) gives offset 110
  // and length 20. An Offset equal to Length with Count 0 is accepted and gives an empty view.
  return TNvMemoryRef{Source.Memory, Source.Offset + Offset, Count};
}

TNvMemoryRef TNvMemoryRefHelper::Slice(const TNvMemoryRef &Source, Integer Offset) {
  if (Offset < 0 || Offset > Source.Length) {
    throw ArgumentException(u"Offset");
  }
  return TNvMemoryRef{Source.Memory, Source.Offset + Offset, Source.Length - Offset};
}

void TNvMemoryRefHelper::CopyTo(const TNvMemoryRef &Source, const TNvMemoryRef &Destination) {
  // A reference with null memory raises "Memory" here even when its length is 0.
  CopyTo(Source.Data(), Source.Length, Destination);
}

void TNvMemoryRefHelper::CopyTo(const void *Source, Integer SrcCount, const TNvMemoryRef &Destination) {
  if (Source == nullptr || Destination.Memory == nullptr) {
    throw ArgumentException(u"Memory");
  }
  if (SrcCount < 0 || Destination.Length < SrcCount) {
    throw ArgumentException(u"Destination too short");
  }
  // memmove, because both views may overlap in one block.
  std::memmove(Destination.Data(), Source, static_cast<size_t>(SrcCount));
}

// The size of Destination cannot be checked here; the caller must provide at least Count bytes.
void TNvMemoryRefHelper::CopyTo(const TNvMemoryRef &Source, Integer SrcOffset, void *Destination, Integer Count) {
  if (Source.Memory == nullptr || Destination == nullptr) {
    throw ArgumentException(u"Memory");
  }
  if (SrcOffset < 0 || Count < 0 || SrcOffset > Source.Length || Count > Source.Length - SrcOffset) {
    throw ArgumentException(u"Offset");
  }
  std::memmove(Destination, Source.Data() + SrcOffset, static_cast<size_t>(Count));
}

// ---- TNvMemoryPool -----------------------------------------------------------------------

namespace {

// Takes the first class that fits, so ClassSizes must stay in ascending order. 5000 gives class 1
// (16384), and 70000 gives -1.
Integer ClassOf(Integer Size) noexcept {
  for (Integer I = 0; I < TNvMemoryPool::ClassCount; ++I) {
    if (Size <= TNvMemoryPool::ClassSizes[static_cast<size_t>(I)]) {
      return I;
    }
  }
  return -1;
}

// Return needs an exact match: a 5000-byte block kept in class 1 would later be rented out as
// 16384 bytes.
Integer ExactClassOf(Integer Size) noexcept {
  const Integer C = ClassOf(Size);
  return C >= 0 && TNvMemoryPool::ClassSizes[static_cast<size_t>(C)] == Size ? C : -1;
}

void Wipe(const TNvMemoryPiece &Piece) noexcept {
  // explicit_bzero is never dropped as a dead store.
  explicit_bzero(Piece.Memory, static_cast<size_t>(Piece.Size));
}

}  // namespace

// Frees only the spare blocks; rented ones belong to their holders.
TNvMemoryPool::~TNvMemoryPool() {
  for (Integer C = 0; C < ClassCount; ++C) {
    for (Integer I = 0; I < FMemoryPiecesCount[static_cast<size_t>(C)]; ++I) {
      delete[] FMemoryPieces[static_cast<size_t>(C)][static_cast<size_t>(I)].Memory;
    }
  }
}

TNvMemoryPiece TNvMemoryPool::Rent(Integer MinimumSize) {
  // Zero and negative sizes are raised to 1 and get a 4096-byte block.
  const Integer C = ClassOf(MinimumSize < 1 ? 1 : MinimumSize);
  if (C < 0) {
    return TNvMemoryPiece{new Byte[static_cast<size_t>(MinimumSize)](), MinimumSize};
  }
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Integer &Count = FMemoryPiecesCount[static_cast<size_t>(C)];
    if (Count > 0) {
      --Count;
      TNvMemoryPiece Piece = FMemoryPieces[static_cast<size_t>(C)][static_cast<size_t>(Count)];
      // The emptied slot keeps no second pointer to a block that now belongs to the caller.
      FMemoryPieces[static_cast<size_t>(C)][static_cast<size_t>(Count)] = TNvMemoryPiece{};
      return Piece;
    }
  }
  const Integer Size = ClassSizes[static_cast<size_t>(C)];
  // Allocated outside the lock and zeroed, so a new block looks the same as a recycled one.
  return TNvMemoryPiece{new Byte[static_cast<size_t>(Size)](), Size};
}

void TNvMemoryPool::Return(const TNvMemoryPiece &Piece) {
  if (Piece.Memory == nullptr) {
    return;
  }
  // Wiped before the lock is taken and before another thread can rent it. Piece must carry the
  // size that Rent gave, since both the wipe and the class depend on it.
  Wipe(Piece);
  const Integer C = ExactClassOf(Piece.Size);
  if (C >= 0) {
    std::lock_guard<std::mutex> Guard(FLock);
    Integer &Count = FMemoryPiecesCount[static_cast<size_t>(C)];
    if (Count < SlotsPerClass) {
      FMemoryPieces[static_cast<size_t>(C)][static_cast<size_t>(Count)] = Piece;
      ++Count;
      return;
    }
  }
  delete[] Piece.Memory;
}

Integer TNvMemoryPool::SpareCount(Integer ClassIndex) {
  std::lock_guard<std::mutex> Guard(FLock);
  return FMemoryPiecesCount[static_cast<size_t>(ClassIndex)];
}

namespace {

std::atomic<bool> GPoolGone{false};

struct TPoolHolder {
  TNvMemoryPool Pool;
  // This body runs before Pool is destroyed, so the flag is already set while the blocks are being
  // freed.
  ~TPoolHolder() { GPoolGone.store(true); }
};

}  // namespace

TNvMemoryPool *NvMemoryPool() noexcept {
  static TPoolHolder Holder;
  return GPoolGone.load() ? nullptr : &Holder.Pool;
}

// ---- TNvBufferSegment ------------------------------------------------------------------

TNvBufferSegment::~TNvBufferSegment() { ResetMemory(); }

// A block already held is overwritten, not returned, so call ResetMemory first. FLength is kept
// and must fit the new block.
void TNvBufferSegment::SetMemoryOwner(const TNvMemoryPiece &Piece) noexcept {
  FMemoryOwner = Piece;
  FAvailableMemory = TNvMemoryRef{Piece.Memory, 0, Piece.Size};
  FMemory = TNvMemoryRef{Piece.Memory, 0, FLength};
}

void TNvBufferSegment::ResetMemory() noexcept {
  if (FMemoryOwner.Memory != nullptr) {
    // A segment that outlives the pool at exit wipes and frees its block itself.
    if (TNvMemoryPool *Pool = NvMemoryPool()) {
      Pool->Return(FMemoryOwner);
    } else {
      explicit_bzero(FMemoryOwner.Memory, static_cast<size_t>(FMemoryOwner.Size));
      delete[] FMemoryOwner.Memory;
    }
  }
  FMemoryOwner = TNvMemoryPiece{};
  FNext = nullptr;
  FStartingOffset = 0;
  FLength = 0;
  FMemory = TNvMemoryRef{};
  FAvailableMemory = TNvMemoryRef{};
}

// Offsets of later segments are not updated here; they change only when SetNext runs.
void TNvBufferSegment::SetLength(Integer Value) {
  if (Value < 0 || Value > FAvailableMemory.Length) {
    throw ArgumentException();
  }
  FLength = Value;
  FMemory = TNvMemoryRef{FAvailableMemory.Memory, 0, Value};
}

void TNvBufferSegment::SetNext(TNvBufferSegment *Segment) noexcept {
  FNext = Segment;
  // With this segment at 0 holding 100 bytes and the next holding 50, the following two offsets
  // become 100 and 150. A null Segment ends the chain; a cycle would loop forever.
  for (TNvBufferSegment *S = this; S->FNext != nullptr; S = S->FNext) {
    S->FNext->FStartingOffset = S->FStartingOffset + S->FLength;
  }
}

Int64 TNvBufferSegment::GetLength(const TNvBufferSegment *StartSegment, Integer StartOffset,
                                  const TNvBufferSegment *EndSegment, Integer EndOffset) noexcept {
  // Both segments must be in one chain with current offsets. From 10 bytes into a segment at 100
  // to 5 bytes into one at 300 is 305 - 110 = 195.
  return EndSegment->FStartingOffset + EndOffset - (StartSegment->FStartingOffset + StartOffset);
}

Int64 TNvBufferSegment::GetLength(Int64 StartPosition, const TNvBufferSegment *EndSegment, Integer EndOffset) noexcept {
  return EndSegment->FStartingOffset + EndOffset - StartPosition;
}

// ---- TNvBufferSegmentStack -------------------------------------------------------------

TNvBufferSegmentStack::TNvBufferSegmentStack(Integer InitialCount) {
  // The minimum of 4 also covers negative counts and gives Push a nonzero capacity to double.
  FArray.reserve(static_cast<size_t>(InitialCount < 4 ? 4 : InitialCount));
}

TNvBufferSegmentStack::~TNvBufferSegmentStack() {
  for (TNvBufferSegment *S : FArray) {
    // Deleting a segment also returns any block it still holds.
    delete S;
  }
}

void TNvBufferSegmentStack::Push(TNvBufferSegment *Item) {
  if (FArray.size() == FArray.capacity()) {
    FArray.reserve(FArray.capacity() * 2);
  }
  // The stack now owns Item, so the same segment must not be pushed twice.
  FArray.push_back(Item);
}

bool TNvBufferSegmentStack::TryPop(TNvBufferSegment *&Segment) noexcept {
  if (FArray.empty()) {
    Segment = nullptr;
    return false;
  }
  // Ownership passes to the caller, the last pushed segment first.
  Segment = FArray.back();
  FArray.pop_back();
  return true;
}

}  // namespace qn
