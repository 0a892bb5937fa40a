/*
 * Builds and parses handshake messages in one growable byte buffer, and keeps received record
 * bytes in a second buffer with its own pair of offsets. Writers call Grow, store at FWriteOffset
 * and advance it; readers go through Take, which checks the range and advances FReadOffset. A
 * message is written as Init, the body writers, then Complete, which fills the header from the
 * final FWriteOffset. FCapacity mirrors FFragment.size(), and FDataOffset <= FReadOffset <=
 * FWriteOffset <= FCapacity holds between calls.
 */
#include "tls/HandshakeMessage.h"

#include <algorithm>
#include <cstring>

#include "nvbase/NvConsts.h"
#include "runtime/ByteReader.h"

namespace qn {

namespace {

// Raised by Take when a read asks for more than the message holds; misuse of a call is reported
// through RaiseInvalidArgs instead.
[[noreturn]] void RaiseInvalidMessage() { throw ENvError(TNvErrorCode::seInvalidMessage); }
[[noreturn]] void RaiseInvalidArgs() { throw ENvError(TNvErrorCode::seInvalidInputArgs); }

}  // namespace

THandshakeMessage::THandshakeMessage() : FFragment(kInitialCapacity, 0), FCapacity(kInitialCapacity) {}

// Copies exactly the header and Length body bytes, so a following message in Data is left out. For
// the bytes 01 00 00 02 AA BB CC, Length is 2, six bytes are kept, FWriteOffset becomes 6 and two
// body bytes can be read.
THandshakeMessage::THandshakeMessage(const uint8_t *Data, size_t Size, size_t Offset) {
  // Offset equal to Size passes this test but leaves no header, so the first read below fails with
  // the same error.
  if (Data == nullptr || Offset > Size) {
    RaiseInvalidArgs();
  }
  TByteReader R(Data + Offset, Size - Offset);
  uint8_t Type = 0;
  uint32_t Length = 0;
  std::span<const uint8_t> Body;
  if (!R.U8(Type) || !R.U24BE(Length) || !R.Bytes(Length, Body)) {
    RaiseInvalidArgs();
  }
  FHandshakeType = TNvLayersHelper::FindHandshakeType(Type);
  FFragment.assign(Data + Offset, Data + Offset + kHeaderSize + Length);
  FCapacity = static_cast<Integer>(FFragment.size());
  FWriteOffset = FCapacity;
}

// A negative Offset becomes the size plus one, which the Offset > Size test of the other
// constructor is sure to reject.
THandshakeMessage::THandshakeMessage(const TBytes &Fragment, Integer Offset)
    : THandshakeMessage(Fragment.data(), Fragment.size(),
                        Offset < 0 ? Fragment.size() + 1 : static_cast<size_t>(Offset)) {}

// Only the offsets go back. Old bytes stay in the buffer until overwritten, and the header is not
// valid until Complete.
void THandshakeMessage::Init(TNvHandshakeType HandshakeType) {
  FHandshakeType = HandshakeType;
  FDataOffset = FReadOffset = FWriteOffset = kHeaderSize;
  if (FCapacity < kHeaderSize) {
    FFragment.resize(kInitialCapacity);
    FCapacity = kInitialCapacity;
  }
}

// Call this after the last body write, since the length comes from FWriteOffset at this moment.
// With FWriteOffset at 304 the body is 300 bytes and the length bytes are 00 01 2C.
void THandshakeMessage::Complete() {
  FFragment[0] = static_cast<uint8_t>(FHandshakeType);
  PutBigEndian(1, static_cast<uint64_t>(FWriteOffset - FDataOffset), 3);
}

// The previous end is not remembered, so a caller that narrows it must save WriteOffset first to
// restore it.
void THandshakeMessage::SetWriteOffset(Integer Value) {
  if (Value < FReadOffset || Value > FCapacity) {
    RaiseInvalidArgs();
  }
  FWriteOffset = Value;
}

TBytes THandshakeMessage::ToBytes() const { return TBytes(FFragment.begin(), FFragment.begin() + FWriteOffset); }

// Makes room without moving FWriteOffset. At capacity 18432 and offset 18430, Count 4 needs 18434;
// the excess of 2 is raised to 8192 and the capacity becomes 26624. The sum is 64-bit so that it
// cannot overflow Integer before the limit is tested.
void THandshakeMessage::Grow(Integer Count) {
  if (Count < 0) {
    RaiseInvalidArgs();
  }
  const int64_t Needed = static_cast<int64_t>(FWriteOffset) + Count;
  if (Needed > FCapacity) {
    // Grow by the excess, at least by the minimum step.
    const int64_t NewCapacity = FCapacity + std::max<int64_t>(Needed - FCapacity, kMinimumGrowth);
    if (NewCapacity > 0x7FFFFFFF) {
      RaiseInvalidArgs();
    }
    FCapacity = static_cast<Integer>(NewCapacity);
    FFragment.resize(static_cast<size_t>(FCapacity));
  }
}

// Stores the low byte last and works backwards, dropping bits above Width bytes. There is no range
// check here, so callers must first have called Grow or tested the range.
void THandshakeMessage::PutBigEndian(Integer At, uint64_t Value, Integer Width) {
  for (Integer I = Width - 1; I >= 0; --I) {
    FFragment[static_cast<size_t>(At + I)] = static_cast<uint8_t>(Value);
    Value >>= 8;
  }
}

void THandshakeMessage::WriteBuf0(const TBytes &Data) { WriteBuf0(Data.data(), static_cast<Integer>(Data.size())); }

void THandshakeMessage::WriteBuf0(const TBytes &Data, Integer Offset, Integer Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Data.size()) {
    RaiseInvalidArgs();
  }
  WriteBuf0(Data.data() + Offset, Count);
}

void THandshakeMessage::WriteBuf0(const uint8_t *Data, Integer Count) {
  Grow(Count);
  // An empty array may give a null Data, which memcpy must not receive even for zero bytes.
  if (Count > 0) {
    std::memcpy(FFragment.data() + FWriteOffset, Data, static_cast<size_t>(Count));
    FWriteOffset += Count;
  }
}

// 255 bytes is the longest array written whole; 256 bytes would give a prefix of 0 and no data.
void THandshakeMessage::WriteBuf8(const TBytes &Data) {
  const Integer Count = static_cast<Integer>(Data.size() % 0x100);
  WriteInt8(static_cast<uint8_t>(Count));
  WriteBuf0(Data.data(), Count);
}

void THandshakeMessage::WriteBuf16(const TBytes &Data) {
  const Integer Count = static_cast<Integer>(Data.size() % 0x10000);
  WriteInt16(static_cast<uint16_t>(Count));
  WriteBuf0(Data.data(), Count);
}

void THandshakeMessage::WriteBuf24(const TBytes &Data) {
  const Integer Count = static_cast<Integer>(Data.size() % 0x1000000);
  WriteInt24(static_cast<uint32_t>(Count));
  WriteBuf0(Data.data(), Count);
}

void THandshakeMessage::WriteInt8(uint8_t Value) {
  Grow(1);
  FFragment[static_cast<size_t>(FWriteOffset++)] = Value;
}

void THandshakeMessage::WriteInt16(uint16_t Value) {
  Grow(2);
  PutBigEndian(FWriteOffset, Value, 2);
  FWriteOffset += 2;
}

void THandshakeMessage::WriteInt24(uint32_t Value) {
  Grow(3);
  PutBigEndian(FWriteOffset, Value, 3);
  FWriteOffset += 3;
}

void THandshakeMessage::WriteInt32(uint32_t Value) {
  Grow(4);
  PutBigEndian(FWriteOffset, Value, 4);
  FWriteOffset += 4;
}

void THandshakeMessage::WriteInt64(uint64_t Value) {
  Grow(8);
  PutBigEndian(FWriteOffset, Value, 8);
  FWriteOffset += 8;
}

// AOffset counts from the start of the buffer, header included, and FWriteOffset does not move.
// With FWriteOffset 10 and Width 3 the last accepted offset is 7.
void THandshakeMessage::OverwriteBigEndian(uint64_t Value, Integer AOffset, Integer Width) {
  // The whole field must lie in what was written, not only its first byte.
  if (AOffset < 0 || AOffset > FWriteOffset - Width) {
    RaiseInvalidArgs();
  }
  PutBigEndian(AOffset, Value, Width);
}

void THandshakeMessage::WriteInt8ByOffset(uint8_t Value, Integer AOffset) { OverwriteBigEndian(Value, AOffset, 1); }
void THandshakeMessage::WriteInt16ByOffset(uint16_t Value, Integer AOffset) { OverwriteBigEndian(Value, AOffset, 2); }
void THandshakeMessage::WriteInt24ByOffset(uint32_t Value, Integer AOffset) { OverwriteBigEndian(Value, AOffset, 3); }

void THandshakeMessage::SkipWrite(Integer Count) {
  Grow(Count);
  // The bytes must be cleared because a buffer reused through Init still holds the previous
  // message. Grow has already refused a negative Count.
  std::memset(FFragment.data() + FWriteOffset, 0, static_cast<size_t>(Count));
  FWriteOffset += Count;
}

Integer THandshakeMessage::Take(Integer Count) {
  // Comparing with the remaining count avoids adding Count to FReadOffset, which could overflow
  // for a large Count.
  if (Count < 0 || Count > FWriteOffset - FReadOffset) {
    RaiseInvalidMessage();
  }
  const Integer At = FReadOffset;
  FReadOffset += Count;
  return At;
}

uint64_t THandshakeMessage::TakeBigEndian(Integer Width) {
  const Integer At = Take(Width);
  uint64_t V = 0;
  for (Integer I = 0; I < Width; ++I) {
    V = (V << 8) | FFragment[static_cast<size_t>(At + I)];
  }
  return V;
}

uint8_t THandshakeMessage::ReadInt8() { return static_cast<uint8_t>(TakeBigEndian(1)); }
uint16_t THandshakeMessage::ReadInt16() { return static_cast<uint16_t>(TakeBigEndian(2)); }
uint32_t THandshakeMessage::ReadInt24() { return static_cast<uint32_t>(TakeBigEndian(3)); }
uint32_t THandshakeMessage::ReadInt32() { return static_cast<uint32_t>(TakeBigEndian(4)); }
uint64_t THandshakeMessage::ReadInt64() { return TakeBigEndian(8); }

TBytes THandshakeMessage::Read(Integer Count) {
  const Integer At = Take(Count);
  return TBytes(FFragment.begin() + At, FFragment.begin() + At + Count);
}

void THandshakeMessage::ReadTo(TBytes &Buffer, Integer Offset, Integer Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size()) {
    RaiseInvalidArgs();
  }
  // Taken only after the Buffer range has passed, so a bad destination does not consume message
  // bytes.
  const Integer At = Take(Count);
  if (Count > 0) {
    std::memcpy(Buffer.data() + Offset, FFragment.data() + At, static_cast<size_t>(Count));
  }
}

void THandshakeMessage::SkipRead(Integer Count) { Take(Count); }

// ---- TRecordMessage -----------------------------------------------------------------------

TRecordMessage::TRecordMessage() : Fragment(kInitialSize, 0) {}

// Grows to the exact size needed. The resize can move the storage, so pointers obtained from
// Data() earlier may no longer be valid.
void TRecordMessage::CheckAndRealloc(Integer ACount) {
  const size_t Needed = static_cast<size_t>(WriteOffset) + static_cast<size_t>(std::max<Integer>(ACount, 0));
  if (Fragment.size() < Needed) {
    Fragment.resize(Needed);
  }
}

void TRecordMessage::ReduceBuffer() {
  if (ReadOffset == WriteOffset) {
    ReadOffset = WriteOffset = 0;
  } else if (ReadOffset >= kCompactAt) {
    const Integer Rest = WriteOffset - ReadOffset;
    // The unread part can be longer than ReadOffset, so source and destination may overlap and
    // memmove is required.
    std::memmove(Fragment.data(), Fragment.data() + ReadOffset, static_cast<size_t>(Rest));
    ReadOffset = 0;
    WriteOffset = Rest;
  }
}

// Overwrites the five bytes at ReadOffset, which must already lie inside Fragment. A length of 300
// is stored as 01 2C.
void TRecordMessage::InitHeader(Integer ADataLength) {
  uint8_t *P = Fragment.data() + ReadOffset;
  P[0] = ContentTypeCode(ContentType);
  P[1] = Version.Major;
  P[2] = Version.Minor;
  P[3] = static_cast<uint8_t>(ADataLength >> 8);
  P[4] = static_cast<uint8_t>(ADataLength);
}

void TRecordMessage::Append(const uint8_t *Data, Integer Count) {
  if (Count <= 0) {
    return;
  }
  CheckAndRealloc(Count);
  std::memcpy(Fragment.data() + WriteOffset, Data, static_cast<size_t>(Count));
  WriteOffset += Count;
}

void TRecordMessageInfo::InitHeader(uint8_t *Memory, Integer ADataLength) const {
  Memory[0] = ContentTypeCode(ContentType);
  Memory[1] = Version.Major;
  Memory[2] = Version.Minor;
  Memory[3] = static_cast<uint8_t>(ADataLength >> 8);
  Memory[4] = static_cast<uint8_t>(ADataLength);
}

}  // namespace qn
