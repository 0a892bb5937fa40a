// Writers that carry a finished run of bytes into the variable-length kinds.
#include <cstring>

#include "convert/DataConverters.h"

namespace qn {

namespace {

// The shared steps of the writers: the remaining source length, the room, and how
// much is written (N). Returns false when nothing is to be written.
bool FitToRoom(Integer SourceOffset, Integer &SourceLen, Integer DestOffset, Integer &DestLen,
               bool Ignore, TConvertStatus Truncated, TConvertStatus &Status, Integer &N) {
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

}  // namespace

TConvertStatus TDataConverters::BufferToBytes(const void *Source, Integer SourceOffset,
                                              Integer &SourceLen, void *Dest, Integer DestOffset,
                                              Integer &DestLen, bool Ignore) {
  TConvertStatus Status;
  Integer N;
  if (!FitToRoom(SourceOffset, SourceLen, DestOffset, DestLen, Ignore,
                 TConvertStatus::csBinaryTruncated, Status, N)) {
    return Status;
  }
  if (N > 0) {
    std::memcpy(At(Dest, DestOffset), At(Source, SourceOffset), static_cast<size_t>(N));
  }
  DestLen = DestOffset + N;
  return Status;
}

TConvertStatus TDataConverters::BufferToVarBytes(const void *Source, Integer SourceOffset,
                                                 Integer &SourceLen, void *Dest,
                                                 Integer DestOffset, Integer &DestLen,
                                                 bool Ignore) {
  TConvertStatus Status;
  Integer N;
  if (!FitToRoom(SourceOffset, SourceLen, DestOffset, DestLen, Ignore,
                 TConvertStatus::csBinaryTruncated, Status, N)) {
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

TConvertStatus TDataConverters::BufferToAStr(const void *Source, Integer SourceOffset,
                                             Integer &SourceLen, void *Dest, Integer DestOffset,
                                             Integer &DestLen, bool Ignore) {
  if (SourceLen < 0) {
    SourceLen = static_cast<Integer>(std::strlen(static_cast<const char *>(Source)));
  }
  TConvertStatus Status;
  Integer N;
  if (!FitToRoom(SourceOffset, SourceLen, DestOffset, DestLen, Ignore,
                 TConvertStatus::csStringTruncated, Status, N)) {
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
