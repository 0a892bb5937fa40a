// Writer into a large object and the readers of text out of one.
#include <cstring>

#include "convert/DataConverters.h"
#include "rowstore/Blob.h"

namespace qn {

namespace {

// The slot of a dtBlob, dtMemo or dtWideMemo value: a TBlob reference, unaligned in
// packed records. An empty slot is a programming error.
TBlob &BlobInSlot(const void *Slot) {
  TBlob *Blob;
  std::memcpy(&Blob, Slot, sizeof(Blob));
  QN_ASSERT(Blob != nullptr, u"The slot holds no blob");
  return *Blob;
}

}  // namespace

TConvertStatus TDataConverters::BufferToBlob(const void *Source, Integer SourceOffset, Integer &SourceLen, void *Dest,
                                             Integer DestOffset, Integer &DestLen, bool Ignore) {
  SourceLen -= SourceOffset;
  if (DestLen > 0) {
    DestLen -= DestOffset;  // 0 or below, before or after: no limit
  }
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer N;
  if (DestLen > 0 && SourceLen > DestLen) {
    Status = TConvertStatus::csBinaryTruncated;
    if (!Ignore) {
      return Status;
    }
    N = DestLen;
  } else {
    N = SourceLen;
    DestLen = SourceLen;
  }
  TBlob &Blob = BlobInSlot(Dest);
  Blob.EnableRollback();
  if (DestOffset == 0) {
    Blob.Clear();
  }
  if (N > 0) {
    Blob.Write(static_cast<Cardinal>(DestOffset), static_cast<Cardinal>(N),
               static_cast<const Byte *>(Source) + SourceOffset);
  }
  DestLen = DestOffset + N;
  return Status;
}

TConvertStatus TDataConverters::ReadBlobAnsiRange(const void *Source, Integer &SourceOffset, Integer &SourceLen,
                                                  Integer DestOffset, Integer DestLen, AnsiString &Value) {
  Value.clear();
  TBlob &Blob = BlobInSlot(Source);
  QN_ASSERT(!Blob.IsUnicode(), u"The blob holds UTF-16 text");
  SourceLen = static_cast<Integer>(Blob.Size()) - SourceOffset;
  const Integer Room = DestLen - DestOffset;
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer N = SourceLen;
  if (Room != -1 && SourceLen > Room) {
    N = Room;
    Status = TConvertStatus::csStringTruncated;
  }
  if (N > 0) {
    Value.resize(static_cast<size_t>(N));
    Value.resize(Blob.Read(static_cast<Cardinal>(SourceOffset), static_cast<Cardinal>(N), Value.data()));
  }
  SourceOffset = 0;
  return Status;
}

TConvertStatus TDataConverters::ReadBlobWideRange(const void *Source, Integer &SourceOffset, Integer &SourceLen,
                                                  Integer DestOffset, Integer DestLen, String &Value,
                                                  bool MustBeUnicode) {
  Value.clear();
  TBlob &Blob = BlobInSlot(Source);
  QN_ASSERT(!MustBeUnicode || Blob.IsUnicode(), u"The blob holds no UTF-16 text");
  SourceLen = static_cast<Integer>(Blob.Size() / 2) - SourceOffset;
  const Integer Room = DestLen - DestOffset;
  TConvertStatus Status = TConvertStatus::csSuccess;
  Integer N = SourceLen;
  if (Room != -1 && SourceLen > Room) {
    N = Room;
    Status = TConvertStatus::csStringTruncated;
  }
  if (N > 0) {
    Value.resize(static_cast<size_t>(N));
    const Cardinal Read =
        Blob.Read(static_cast<Cardinal>(SourceOffset) * 2, static_cast<Cardinal>(N) * 2, Value.data());
    Value.resize(Read / 2);
  }
  SourceOffset = 0;
  return Status;
}

TConvertStatus TDataConverters::ReadBlobAsAnsiString(const void *Source, Integer /*SourceOffset*/, Integer &SourceLen,
                                                     Integer /*DestOffset*/, Integer /*DestLen*/, AnsiString &Value,
                                                     bool Whole) {
  Value.clear();
  TBlob &Blob = BlobInSlot(Source);
  QN_ASSERT(Whole, u"A blob is read as a whole only");
  Value = Blob.AsAnsiString();
  SourceLen = static_cast<Integer>(Value.size());
  return TConvertStatus::csSuccess;
}

TConvertStatus TDataConverters::ReadBlobAsWideString(const void *Source, Integer /*SourceOffset*/, Integer &SourceLen,
                                                     Integer /*DestOffset*/, Integer /*DestLen*/, String &Value,
                                                     bool Whole) {
  Value.clear();
  TBlob &Blob = BlobInSlot(Source);
  QN_ASSERT(Whole, u"A blob is read as a whole only");
  Value = Blob.AsWideString();
  SourceLen = static_cast<Integer>(Value.size());
  return TConvertStatus::csSuccess;
}

}  // namespace qn
