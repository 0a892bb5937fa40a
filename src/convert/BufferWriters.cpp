// Writers that carry a finished run of bytes into the variable-length kinds.
#include <cstring>

#include "convert/DataConverters.h"
#include "rowstore/StringHeap.h"

namespace qn {

namespace {

// The shared steps of the writers: the remaining source length, the room, and how
// much is written (N). Returns false when nothing is to be written.
bool FitToRoom(Integer SourceOffset, Integer &SourceLen, Integer DestOffset, Integer &DestLen, bool Ignore,
               TConvertStatus Truncated, TConvertStatus &Status, Integer &N) {
  SourceLen -= SourceOffset;
  DestLen -= DestOffset;
  if (SourceLen > DestLen) {
    Status = Truncated;
    if (!Ignore) {
      return false;
    }
    N = DestLen;
  } else {
    Status = TConvertStatus::csSuccess;
    N = SourceLen;
  }
  return true;
}

const Byte *At(const void *Base, Integer Offset) { return static_cast<const Byte *>(Base) + Offset; }
Byte *At(void *Base, Integer Offset) { return static_cast<Byte *>(Base) + Offset; }

// Slots are 8-byte cells of packed record buffers: read and write them unaligned.
void *LoadSlot(const void *Slot) {
  void *Value;
  std::memcpy(&Value, Slot, sizeof(Value));
  return Value;
}

void StoreSlot(void *Slot, void *Value) { std::memcpy(Slot, &Value, sizeof(Value)); }

// Replaces the heap buffer in Slot by a new one of Header + DestOffset + N + Spare
// bytes that keeps the first DestOffset data bytes of the old one; returns the new
// buffer. A negative N (no room at all) writes no data and keeps only the prefix.
Byte *ReplaceHeapBuffer(TStringHeap &Heap, void *Slot, Integer Header, Integer DestOffset, Integer N, Integer Spare) {
  const Integer Kept = DestOffset > 0 ? DestOffset : 0;
  const Integer Data = N > 0 ? N : 0;
  auto *New = static_cast<Byte *>(Heap.NewBuf(Header + Kept + Data + Spare));
  void *Old = LoadSlot(Slot);
  if (Old != nullptr) {
    if (Kept > 0) {
      std::memcpy(New + Header, At(Old, Header), static_cast<size_t>(Kept));
    }
    Heap.DisposeBuf(Old);
  }
  StoreSlot(Slot, New);
  return New;
}

}  // namespace

TConvertStatus TDataConverters::BufferToBytes(const void *Source, Integer SourceOffset, Integer &SourceLen, void *Dest,
                                              Integer DestOffset, Integer &DestLen, bool Ignore) {
  TConvertStatus Status;
  Integer N;
  if (!FitToRoom(SourceOffset, SourceLen, DestOffset, DestLen, Ignore, TConvertStatus::csBinaryTruncated, Status, N)) {
    return Status;
  }
  if (N > 0) {
    std::memcpy(At(Dest, DestOffset), At(Source, SourceOffset), static_cast<size_t>(N));
  }
  DestLen = DestOffset + N;
  return Status;
}

TConvertStatus TDataConverters::BufferToVarBytes(const void *Source, Integer SourceOffset, Integer &SourceLen,
                                                 void *Dest, Integer DestOffset, Integer &DestLen, bool Ignore) {
  TConvertStatus Status;
  Integer N;
  if (!FitToRoom(SourceOffset, SourceLen, DestOffset, DestLen, Ignore, TConvertStatus::csBinaryTruncated, Status, N)) {
    return Status;
  }
  const auto Len = static_cast<Word>(DestOffset + N);
  std::memcpy(Dest, &Len, sizeof(Len));
  if (N > 0) {
    std::memcpy(At(Dest, 2 + DestOffset), At(Source, SourceOffset), static_cast<size_t>(N));
  }
  DestLen = DestOffset + N;
  return Status;
}

TConvertStatus TDataConverters::BufferToExtBytes(TStringHeap &StringHeap, const void *Source, Integer SourceOffset,
                                                 Integer &SourceLen, void *Dest, Integer DestOffset, Integer &DestLen,
                                                 bool Ignore) {
  TConvertStatus Status;
  Integer N;
  if (!FitToRoom(SourceOffset, SourceLen, DestOffset, DestLen, Ignore, TConvertStatus::csBinaryTruncated, Status, N)) {
    return Status;
  }
  // One spare byte behind the data, never written.
  Byte *New = ReplaceHeapBuffer(StringHeap, Dest, 0, DestOffset, N, 1);
  if (N > 0) {
    std::memcpy(New + DestOffset, At(Source, SourceOffset), static_cast<size_t>(N));
  }
  DestLen = DestOffset + N;
  return Status;
}

TConvertStatus TDataConverters::BufferToExtVarBytes(TStringHeap &StringHeap, const void *Source, Integer SourceOffset,
                                                    Integer &SourceLen, void *Dest, Integer DestOffset,
                                                    Integer &DestLen, bool Ignore) {
  TConvertStatus Status;
  Integer N;
  if (!FitToRoom(SourceOffset, SourceLen, DestOffset, DestLen, Ignore, TConvertStatus::csBinaryTruncated, Status, N)) {
    return Status;
  }
  Byte *New = ReplaceHeapBuffer(StringHeap, Dest, 2, DestOffset, N, 0);
  const auto Len = static_cast<Word>(DestOffset + N);
  std::memcpy(New, &Len, sizeof(Len));
  if (N > 0) {
    std::memcpy(New + 2 + DestOffset, At(Source, SourceOffset), static_cast<size_t>(N));
  }
  DestLen = DestOffset + N;
  return Status;
}

TConvertStatus TDataConverters::BufferToAStr(const void *Source, Integer SourceOffset, Integer &SourceLen, void *Dest,
                                             Integer DestOffset, Integer &DestLen, bool Ignore) {
  if (SourceLen < 0) {
    SourceLen = static_cast<Integer>(std::strlen(static_cast<const char *>(Source)));
  }
  TConvertStatus Status;
  Integer N;
  if (!FitToRoom(SourceOffset, SourceLen, DestOffset, DestLen, Ignore, TConvertStatus::csStringTruncated, Status, N)) {
    return Status;
  }
  if (N >= 0) {
    if (N > 0) {
      std::memcpy(At(Dest, DestOffset), At(Source, SourceOffset), static_cast<size_t>(N));
    }
    *At(Dest, DestOffset + N) = 0;
  }
  DestLen = DestOffset + N;
  return Status;
}

}  // namespace qn
