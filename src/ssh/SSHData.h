// The SSH data types of RFC 4251 section 5 in memory: TSSHDataReader walks bytes,
// TSSHDataStream builds them. Both are thin faces over TByteReader and TByteBuilder that
// raise ENvError instead of answering false.
#pragma once

#include <span>

#include "crypto/BigInteger.h"
#include "runtime/ByteBuilder.h"
#include "runtime/ByteReader.h"
#include "runtime/System.h"

namespace qn {

// TSSHDataReader: a cursor over bytes it does not own; the caller keeps them alive and
// unchanged while reading. Every read that would pass the end, and every negative length,
// raises ENvError(seUnexpectedEOP) and leaves the offset where it was.
class TSSHDataReader {
 public:
  explicit TSSHDataReader(std::span<const uint8_t> Image) noexcept;
  // TSSHDataReader: reads only the first Count bytes of Image (Count is cut to its size).
  TSSHDataReader(std::span<const uint8_t> Image, size_t Count) noexcept;
  virtual ~TSSHDataReader() = default;

  std::span<const uint8_t> Image() const noexcept { return FImage; }
  size_t Offset() const noexcept { return FImage.size() - FCursor.Remaining(); }
  size_t Rest() const noexcept { return FCursor.Remaining(); }
  // Reset: back to the first byte.
  void Reset() noexcept { FCursor = TByteReader(FImage); }

  Byte PeekByte() const;
  // ReadBool: any non-zero byte is true.
  bool ReadBool();
  Byte ReadByte();
  int16_t ReadInt16();
  Integer ReadInt32();
  Cardinal ReadUInt32();
  Int64 ReadInt64();
  // ReadString: a copy of a string's contents.
  TBytes ReadString();
  // ReadStringView: a string's contents as a view into the image.
  std::span<const uint8_t> ReadStringView();
  // ReadString: copies a string's contents to the front of Room and returns their length;
  // a string longer than Room raises seUnexpectedEOP.
  size_t ReadString(std::span<uint8_t> Room);
  // Read: the next Count raw bytes; a negative Count raises.
  TBytes Read(Integer Count);
  // ReadAsBigInteger: an mpint, its bytes taken as an unsigned big-endian magnitude.
  TBigInteger ReadAsBigInteger();
  // ReadAll: every byte left; the offset moves to the end.
  TBytes ReadAll();

 protected:
  [[noreturn]] static void Truncated();
  TByteReader &Cursor() noexcept { return FCursor; }

 private:
  std::span<const uint8_t> FImage;
  TByteReader FCursor;
};

// TSSH2DataReader: adds the packet type and the bit-count integers of SSH-2 key files.
class TSSH2DataReader : public TSSHDataReader {
 public:
  using TSSHDataReader::TSSHDataReader;
  Byte ReadPacketType() { return ReadByte(); }
  // ReadBigIntWithBits: a uint32 bit count b (top bit set raises), then (b + 7) / 8 bytes of
  // magnitude without a length.
  TBigInteger ReadBigIntWithBits();
};

// TSSHDataStream: an owned, growing buffer of SSH data. Writes raise ENvError
// (seInvalidInputArgs) only for a value it cannot encode (too long for its 32-bit length, or a
// negative integer); the stream then stays failed until Clear. Memory exhaustion propagates.
class TSSHDataStream {
 public:
  // TSSHDataStream: empty, with room for InitSize bytes.
  explicit TSSHDataStream(size_t InitSize = 1024) : FBuilder(InitSize) {}
  virtual ~TSSHDataStream() = default;

  // Data: the whole buffer, including the room not yet written; DataLength: the bytes written.
  std::span<const uint8_t> Data() const noexcept { return FBuilder.Buffer(); }
  size_t DataLength() const noexcept { return FBuilder.Size(); }
  // Written: the bytes written, as a view that the next write may invalidate.
  std::span<const uint8_t> Written() const noexcept { return FBuilder.Data(); }
  size_t Capacity() const noexcept { return FBuilder.Capacity(); }
  void Clear() noexcept { FBuilder.Clear(); }
  // ToBytes: a copy of the bytes written.
  TBytes ToBytes() const { return FBuilder.ToBytes(); }

  void WriteBuf(std::span<const uint8_t> Data);
  void WriteBool(bool Value);
  void WriteByte(Byte Value);
  void WriteInt16(int16_t Value);
  void WriteInt32(Integer Value);
  void WriteUInt32(Cardinal Value);
  void WriteInt64(Int64 Value);
  // WriteAStr: text as a string in the ANSI code page (UTF-8 here); WriteWStr: as UTF-8.
  void WriteAStr(StringView Text);
  void WriteWStr(StringView Text);
  // WriteAsString: bytes as a string.
  void WriteAsString(std::span<const uint8_t> Data);
  // WriteAsBigInteger: an unsigned big-endian magnitude as an mpint (RFC 4251 section 5):
  // leading zero bytes dropped, one zero byte put back when the top bit is set, zero as an
  // empty string.
  void WriteAsBigInteger(std::span<const uint8_t> Magnitude);
  // WriteBI: a non-negative integer as an mpint.
  void WriteBI(const TBigInteger &Value);

 protected:
  TByteBuilder &Builder() noexcept { return FBuilder; }
  void Check() const;

 private:
  TByteBuilder FBuilder;
};

// TSSH2DataStream: adds the packet type and the bit-count integers of SSH-2 key files.
class TSSH2DataStream : public TSSHDataStream {
 public:
  using TSSHDataStream::TSSHDataStream;
  void WritePacketType(Byte PacketType) { WriteByte(PacketType); }
  // WriteBigIntWithBits: the bit count as a uint32, then exactly (bits + 7) / 8 magnitude bytes
  // (none for zero), as ReadBigIntWithBits reads it.
  void WriteBigIntWithBits(const TBigInteger &Value);
};

}  // namespace qn
