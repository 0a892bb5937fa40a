/*
 * Decodes and encodes SSH wire values: big-endian integers, length-prefixed strings and big
 * integers. Reads all advance one cursor, FCursor, so fields must be asked for in the order they
 * were written. String and mpint reads build on ReadStringView, which puts the cursor back when
 * the body is cut short. Writes append to FBuilder and then call Check, which turns a failure
 * noted in the builder into an exception. The SSH2 classes count big integers in bits and reach
 * the same cursor or builder through protected accessors.
 */
#include "ssh/SSHData.h"

#include <algorithm>
#include <cstring>

#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {

TSSHDataReader::TSSHDataReader(std::span<const uint8_t> Image) noexcept : FImage(Image), FCursor(Image) {}

// The cursor starts from the already cut FImage, not from Image, because Offset() subtracts the
// cursor's remainder from FImage's size. This relies on FImage being declared before FCursor.
TSSHDataReader::TSSHDataReader(std::span<const uint8_t> Image, size_t Count) noexcept
    : FImage(Image.first(std::min(Count, Image.size()))), FCursor(FImage) {}

void TSSHDataReader::Truncated() { throw ENvError(TNvErrorCode::seUnexpectedEOP); }

Byte TSSHDataReader::PeekByte() const {
  // Reading through a copy of the cursor leaves FCursor unmoved.
  TByteReader Copy = FCursor;
  uint8_t V;
  if (!Copy.U8(V)) {
    Truncated();
  }
  return V;
}

bool TSSHDataReader::ReadBool() { return ReadByte() != 0; }

Byte TSSHDataReader::ReadByte() {
  uint8_t V;
  if (!FCursor.U8(V)) {
    Truncated();
  }
  return V;
}

int16_t TSSHDataReader::ReadInt16() {
  int16_t V;
  if (!FCursor.I16BE(V)) {
    Truncated();
  }
  return V;
}

Integer TSSHDataReader::ReadInt32() {
  int32_t V;
  if (!FCursor.I32BE(V)) {
    Truncated();
  }
  return V;
}

Cardinal TSSHDataReader::ReadUInt32() {
  uint32_t V;
  if (!FCursor.U32BE(V)) {
    Truncated();
  }
  return V;
}

Int64 TSSHDataReader::ReadInt64() {
  uint64_t V;
  if (!FCursor.U64BE(V)) {
    Truncated();
  }
  // Same bits, read as signed: eight 0xFF bytes give -1.
  return static_cast<Int64>(V);
}

// RFC 4251 section 5: uint32 length, then the bytes. A length with the top bit set is taken
// as negative and refused.
std::span<const uint8_t> TSSHDataReader::ReadStringView() {
  TByteReader Save = FCursor;
  int32_t Len;
  std::span<const uint8_t> Body;
  // The sign test must come before the cast, which would turn a negative length into a huge
  // size_t. When the length says 5 and only 3 bytes follow, the four length bytes are already
  // consumed, hence the restore from Save.
  if (!FCursor.I32BE(Len) || Len < 0 || !FCursor.Bytes(static_cast<size_t>(Len), Body)) {
    FCursor = Save;
    Truncated();
  }
  return Body;
}

TBytes TSSHDataReader::ReadString() {
  std::span<const uint8_t> Body = ReadStringView();
  return TBytes(Body.begin(), Body.end());
}

size_t TSSHDataReader::ReadString(std::span<uint8_t> Room) {
  // By the time the sizes are compared, ReadStringView has moved past the whole string, so this
  // method needs its own saved position.
  TByteReader Save = FCursor;
  std::span<const uint8_t> Body = ReadStringView();
  if (Body.size() > Room.size()) {
    FCursor = Save;
    Truncated();
  }
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!Body.empty()) {
    std::memcpy(Room.data(), Body.data(), Body.size());
  }
  return Body.size();
}

TBytes TSSHDataReader::Read(Integer Count) {
  std::span<const uint8_t> Body;
  if (Count < 0 || !FCursor.Bytes(static_cast<size_t>(Count), Body)) {
    Truncated();
  }
  return TBytes(Body.begin(), Body.end());
}

TBigInteger TSSHDataReader::ReadAsBigInteger() {
  std::span<const uint8_t> Body = ReadStringView();
  return TBigInteger(Body.data(), Body.size());
}

TBytes TSSHDataReader::ReadAll() {
  std::span<const uint8_t> Body;
  if (!FCursor.Bytes(FCursor.Remaining(), Body)) {
    Truncated();
  }
  return TBytes(Body.begin(), Body.end());
}

TBigInteger TSSH2DataReader::ReadBigIntWithBits() {
  TByteReader Save = Cursor();
  int32_t Bits;
  std::span<const uint8_t> Body;
  // Bits is widened before 7 is added, so a count near the int32 maximum does not overflow. A
  // count of 9 asks for (9 + 7) / 8 = 2 bytes.
  if (!Cursor().I32BE(Bits) || Bits < 0 || !Cursor().Bytes((static_cast<size_t>(Bits) + 7) / 8, Body)) {
    Cursor() = Save;
    Truncated();
  }
  return TBigInteger(Body.data(), Body.size());
}

void TSSHDataStream::Check() const {
  if (FBuilder.Failed()) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
}

void TSSHDataStream::WriteBuf(std::span<const uint8_t> Data) {
  FBuilder.Bytes(Data);
  Check();
}

void TSSHDataStream::WriteBool(bool Value) { WriteByte(Value ? 1 : 0); }

void TSSHDataStream::WriteByte(Byte Value) {
  FBuilder.U8(Value);
  Check();
}

void TSSHDataStream::WriteInt16(int16_t Value) {
  // Negative values go out as two's complement: -2 becomes FF FE.
  FBuilder.U16BE(static_cast<uint16_t>(Value));
  Check();
}

void TSSHDataStream::WriteInt32(Integer Value) { WriteUInt32(static_cast<Cardinal>(Value)); }

void TSSHDataStream::WriteUInt32(Cardinal Value) {
  FBuilder.U32BE(Value);
  Check();
}

void TSSHDataStream::WriteInt64(Int64 Value) {
  FBuilder.U64BE(static_cast<uint64_t>(Value));
  Check();
}

void TSSHDataStream::WriteAsString(std::span<const uint8_t> Data) {
  {
    // The inner scope ends Body before Check runs, so data too long for the four-byte length is
    // reported by this call and not by a later one.
    auto Body = FBuilder.Prefixed<4>();
    FBuilder.Bytes(Data);
  }
  Check();
}

void TSSHDataStream::WriteAStr(StringView Text) { WriteWStr(Text); }

void TSSHDataStream::WriteWStr(StringView Text) {
  // The length prefix counts UTF-8 bytes, not characters. Utf8 is a named local because the span
  // below points into it.
  const AnsiString Utf8 = StringToUtf8(Text);
  WriteAsString(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Utf8.data()), Utf8.size()));
}

void TSSHDataStream::WriteAsBigInteger(std::span<const uint8_t> Magnitude) {
  size_t Lead = 0;
  while (Lead < Magnitude.size() && Magnitude[Lead] == 0) {
    ++Lead;
  }
  Magnitude = Magnitude.subspan(Lead);
  {
    auto Body = FBuilder.Prefixed<4>();
    // Without the extra zero byte a reader of signed mpints would see a negative number. It is
    // written inside the prefix scope, so the length includes it: 00 00 80 is stripped to 80 and
    // goes out as 00 00 00 02 00 80.
    if (!Magnitude.empty() && (Magnitude[0] & 0x80) != 0) {
      FBuilder.U8(0);
    }
    FBuilder.Bytes(Magnitude);
  }
  Check();
}

void TSSHDataStream::WriteBI(const TBigInteger &Value) {
  if (Value.IsNegative()) {
    // Marks the builder failed so that Check throws here, before any byte of the value is written.
    FBuilder.Fail();
    Check();
  }
  const TBytes Bytes = Value.GetBytes();
  WriteAsBigInteger(Bytes);
}

void TSSH2DataStream::WriteBigIntWithBits(const TBigInteger &Value) {
  if (Value.IsNegative()) {
    Builder().Fail();
    Check();
  }
  const Integer Bits = Value.BitCount();
  WriteUInt32(static_cast<Cardinal>(Bits));
  if (Bits > 0) {
    // Asks for the width that the reader derives from the bit count. The value 300 has 9 bits, so
    // it is written as 00 00 00 09 01 2C.
    const TBytes Bytes = Value.GetBytes(static_cast<Integer>((Bits + 7) / 8));
    WriteBuf(Bytes);
  }
}

}  // namespace qn
