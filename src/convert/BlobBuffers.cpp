// Writer into a large object and the readers of text out of one.
#include <cstring>
#include <string>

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

// ReadRange: the text units of Blob (units of sizeof(C) bytes) from SourceOffset on, cut to
// the room DestLen - DestOffset unless that is -1; SourceLen becomes what remains from the
// offset, SourceOffset 0.
template <class C>
TConvertStatus ReadRange(TBlob &Blob, Integer &SourceOffset, Integer &SourceLen, Integer DestOffset, Integer DestLen,
                         std::basic_string<C> &Value) {
  constexpr Cardinal Unit = sizeof(C);
  SourceLen = static_cast<Integer>(Blob.Size() / Unit) - SourceOffset;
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
        Blob.Read(static_cast<Cardinal>(SourceOffset) * Unit, static_cast<Cardinal>(N) * Unit, Value.data());
    Value.resize(Read / Unit);
  }
  SourceOffset = 0;
  return Status;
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
  return ReadRange(Blob, SourceOffset, SourceLen, DestOffset, DestLen, Value);
}

TConvertStatus TDataConverters::ReadBlobWideRange(const void *Source, Integer &SourceOffset, Integer &SourceLen,
                                                  Integer DestOffset, Integer DestLen, String &Value,
                                                  bool MustBeUnicode) {
  Value.clear();
  TBlob &Blob = BlobInSlot(Source);
  QN_ASSERT(!MustBeUnicode || Blob.IsUnicode(), u"The blob holds no UTF-16 text");
  return ReadRange(Blob, SourceOffset, SourceLen, DestOffset, DestLen, Value);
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
