/*
 * Keeps a byte queue in fixed-size chunks, so that appending never moves bytes already stored.
 * Write fills the front chunk and adds a new one when that is full; Read empties the back chunk
 * and drops it once drained. Both copy outside the lock and publish their progress by moving a
 * position under it, which is also what WaitForData measures. GetByte and SearchFromIndex look at
 * unread bytes without taking them.
 */
#include "nvbase/NvReceiveBuffer.h"

#include <algorithm>
#include <cstring>

namespace qn {

// The minimum of 1 keeps the later divisions by FChunkSize valid. The list holds at least one
// chunk from here on, which front(), back() and the length sum rely on.
TReceiveBuffer::TReceiveBuffer(Integer ChunkSize) : FChunkSize(ChunkSize > 0 ? ChunkSize : 1) {
  FReceiveBuffer.push_front(std::make_unique<Byte[]>(static_cast<size_t>(FChunkSize)));
}

TReceiveBuffer::~TReceiveBuffer() = default;

Integer TReceiveBuffer::DataLengthLocked() const noexcept {
  // With chunks of 4, two chunks, FWritePos 1 and FReadPos 3, the sum is 4 + 1 - 3 = 2 unread
  // bytes.
  return static_cast<Integer>(FReceiveBuffer.size() - 1) * FChunkSize + FWritePos - FReadPos;
}

Integer TReceiveBuffer::DataLength() {
  std::lock_guard<std::mutex> Guard(FLockRW);
  return DataLengthLocked();
}

Integer TReceiveBuffer::ChunkCount() {
  std::lock_guard<std::mutex> Guard(FLockRW);
  return static_cast<Integer>(FReceiveBuffer.size());
}

void TReceiveBuffer::SetOnReceiveData(TNotifyEvent Handler) {
  std::lock_guard<std::recursive_mutex> Guard(FLockEvent);
  FOnReceiveData = std::move(Handler);
}

void TReceiveBuffer::Write(const void *Data, Integer Offset, Integer Count) {
  if (Count <= 0) {
    return;
  }
  const Byte *Source = static_cast<const Byte *>(Data) + Offset;
  Integer Remaining = Count;
  while (Remaining > 0) {
    Byte *Chunk = nullptr;
    Integer Pos = 0;
    {
      std::lock_guard<std::mutex> Guard(FLockRW);
      // A new chunk is added when there is a byte to put in it, not when the old one fills up.
      // Read depends on this to recognise a full and drained single chunk.
      if (FWritePos == FChunkSize) {
        FReceiveBuffer.push_front(std::make_unique<Byte[]>(static_cast<size_t>(FChunkSize)));
        FWritePos = 0;
      }
      Chunk = FReceiveBuffer.front().get();
      Pos = FWritePos;
    }
    const Integer N = std::min(FChunkSize - Pos, Remaining);
    std::memcpy(Chunk + Pos, Source, static_cast<size_t>(N));
    {
      std::lock_guard<std::mutex> Guard(FLockRW);
      // The position moves after the copy, so a reader cannot see bytes that are not there yet.
      FWritePos += N;
      FevDataAvailable.SetEvent();
    }
    Source += N;
    Remaining -= N;
  }
  // The handler runs without FLockRW, so it may ask for DataLength. The recursive lock lets it
  // call Write again on the same thread, and makes a handler change from another thread wait until
  // it returns.
  std::lock_guard<std::recursive_mutex> Guard(FLockEvent);
  if (FOnReceiveData) {
    FOnReceiveData(*this);
  }
}

Integer TReceiveBuffer::Read(void *Data, Integer Offset, Integer Count) {
  Byte *Dest = Data == nullptr ? nullptr : static_cast<Byte *>(Data) + Offset;
  Integer Requested = Count;
  while (Requested > 0) {
    const Byte *Chunk = nullptr;
    Integer Pos = 0;
    Integer N = 0;
    {
      std::lock_guard<std::mutex> Guard(FLockRW);
      // Limits one pass to the oldest chunk. With chunks of 4 and 6 bytes stored, reading 5 takes
      // 4, drops that chunk, then takes 1 from the next.
      const Integer Available = FReceiveBuffer.size() == 1 ? FWritePos - FReadPos : FChunkSize - FReadPos;
      N = std::min(Available, Requested);
      if (N <= 0) {
        break;
      }
      Chunk = FReceiveBuffer.back().get();
      Pos = FReadPos;
    }
    if (Dest != nullptr) {
      std::memcpy(Dest, Chunk + Pos, static_cast<size_t>(N));
      Dest += N;
    }
    Requested -= N;
    std::lock_guard<std::mutex> Guard(FLockRW);
    FReadPos += N;
    if (FReadPos == FChunkSize) {
      if (FReceiveBuffer.size() > 1) {
        FReceiveBuffer.pop_back();
        FReadPos = 0;
      } else if (FWritePos == FChunkSize) {
        // The only chunk is drained: reuse it.
        FReadPos = 0;
        // Both positions go back together, which keeps the length at 0. The writer cannot be in
        // the middle of a copy here, because it copies only into a chunk with room left.
        FWritePos = 0;
        break;
      } else {
        break;
      }
    }
  }
  return Count - Requested;
}

Integer TReceiveBuffer::Read(TNvStream &Stream) {
  Integer Total = 0;
  Byte Piece[4096];
  for (;;) {
    const Integer N = Read(Piece, 0, static_cast<Integer>(sizeof(Piece)));
    if (N <= 0) {
      break;
    }
    // The piece has already left the buffer at this point, so it is not put back if the stream
    // raises.
    Stream.WriteBuffer(Piece, N);
    Total += N;
  }
  return Total;
}

bool TReceiveBuffer::WaitForData(Integer Count, Cardinal MillisecondsTimeout) {
  if (MillisecondsTimeout == 0) {
    return DataLength() >= Count;
  }
  const Cardinal Start = GetTickCount();
  for (;;) {
    {
      std::lock_guard<std::mutex> Guard(FLockRW);
      // Tested before FClosed, so data that arrived before closing still satisfies the wait.
      if (DataLengthLocked() >= Count) {
        return true;
      }
      if (FClosed) {
        return false;
      }
      // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
      // gives 32 ms.
      if (GetTickCount() - Start > MillisecondsTimeout) {
        return false;
      }
      // Reset under the lock the writer sets it under, so no write between the check and
      // the wait is missed.
      FevDataAvailable.ResetEvent();
    }
    if (FevDataAvailable.WaitFor(MillisecondsTimeout) != TWaitResult::wrSignaled) {
      return false;
    }
  }
}

void TReceiveBuffer::CloseBuffer() {
  std::lock_guard<std::mutex> Guard(FLockRW);
  FevDataAvailable.SetEvent();
  FClosed = true;
}

Byte TReceiveBuffer::GetByte(Integer Index) {
  std::lock_guard<std::mutex> Guard(FLockRW);
  if (Index < 0 || Index >= DataLengthLocked()) {
    throw ENvError(TNvErrorCode::seNotEnoughData);
  }
  const Integer Abs = FReadPos + Index;
  // The oldest chunk is last, so the index counts down from the end. With chunks of 4, two chunks,
  // FReadPos 3 and Index 2, Abs is 5: chunk 0, byte 1.
  const size_t Chunk = FReceiveBuffer.size() - 1 - static_cast<size_t>(Abs / FChunkSize);
  return FReceiveBuffer[Chunk][static_cast<size_t>(Abs % FChunkSize)];
}

Integer TReceiveBuffer::SearchFromIndex(Byte SearchByte, Integer Index) {
  std::lock_guard<std::mutex> Guard(FLockRW);
  const Integer Length = DataLengthLocked();
  // A negative Index starts at 0, and one at or past the length finds nothing.
  for (Integer I = Index < 0 ? 0 : Index; I < Length; ++I) {
    const Integer Abs = FReadPos + I;
    const size_t Chunk = FReceiveBuffer.size() - 1 - static_cast<size_t>(Abs / FChunkSize);
    if (FReceiveBuffer[Chunk][static_cast<size_t>(Abs % FChunkSize)] == SearchByte) {
      return I;
    }
  }
  return -1;
}

}  // namespace qn
