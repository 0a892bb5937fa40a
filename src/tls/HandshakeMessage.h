// TLS message buffers: one handshake message (4-byte header and body) with big-endian writers
// and bounds-checked readers, the buffer of raw received record bytes, and the description of
// the record being written.
#pragma once

#include <cstdint>

#include "runtime/System.h"
#include "tls/NvSSLTypes.h"

namespace qn {

// THandshakeMessage: a handshake message (RFC 5246 section 7.4, RFC 8446 section 4): type (1
// byte), body length (3 bytes, big-endian), body. The header occupies bytes 0 to 3 of the
// buffer; the body starts at DataOffset (4).
//
// Reads take bytes from ReadOffset up to WriteOffset (the end of the body). A read that would
// pass WriteOffset, or a negative count, raises ENvError(seInvalidMessage) and leaves the
// offsets unchanged. A parser may narrow the end with SetWriteOffset while it reads a nested
// field, so every read of that field is checked against the field's own bytes.
class THandshakeMessage {
 public:
  static constexpr Integer kInitialCapacity = 18432;
  static constexpr Integer kMinimumGrowth = 8192;
  static constexpr Integer kHeaderSize = 4;

  // THandshakeMessage: an empty message for writing, type htNothing.
  THandshakeMessage();
  // THandshakeMessage: a copy of the complete message that starts at Data[Offset] (Size bytes
  // in Data); an unassigned type code becomes htNothing. A buffer shorter than the header and
  // the announced body raises ENvError(seInvalidInputArgs).
  THandshakeMessage(const uint8_t *Data, size_t Size, size_t Offset);
  THandshakeMessage(const TBytes &Fragment, Integer Offset);

  // Init: starts a new message of HandshakeType in the same buffer.
  void Init(TNvHandshakeType HandshakeType);
  // Complete: writes the header: the type code and the body length as 24 bits.
  void Complete();

  TNvHandshakeType HandshakeType() const noexcept { return FHandshakeType; }
  // Fragment: the buffer; the message is bytes 0 to WriteOffset.
  const uint8_t *Fragment() const noexcept { return FFragment.data(); }
  Integer DataOffset() const noexcept { return FDataOffset; }
  Integer ReadOffset() const noexcept { return FReadOffset; }
  Integer WriteOffset() const noexcept { return FWriteOffset; }
  Integer Capacity() const noexcept { return FCapacity; }
  // BodyLength: bytes written or parsed after the header.
  Integer BodyLength() const noexcept { return FWriteOffset - FDataOffset; }
  // RestCount: bytes left to read.
  Integer RestCount() const noexcept { return FWriteOffset - FReadOffset; }
  // SetWriteOffset: moves the end (between ReadOffset and the capacity, else
  // ENvError(seInvalidInputArgs)); used to fence a nested field and to restore the end after.
  void SetWriteOffset(Integer Value);
  // ToBytes: header and body as written so far (Complete first for a written message).
  TBytes ToBytes() const;

  // Writers; each grows the buffer first. The length-prefixed forms write the data's length
  // modulo the prefix range and that many bytes, so callers keep data within the range.
  void WriteBuf0(const TBytes &Data);
  void WriteBuf0(const TBytes &Data, Integer Offset, Integer Count);
  void WriteBuf0(const uint8_t *Data, Integer Count);
  void WriteBuf8(const TBytes &Data);
  void WriteBuf16(const TBytes &Data);
  void WriteBuf24(const TBytes &Data);
  void WriteInt8(uint8_t Value);
  void WriteInt16(uint16_t Value);
  void WriteInt24(uint32_t Value);
  void WriteInt32(uint32_t Value);
  void WriteInt64(uint64_t Value);
  // Write...ByOffset: overwrite bytes already written (to fill in a length after its content).
  // A field that does not lie wholly before WriteOffset raises ENvError(seInvalidInputArgs).
  void WriteInt8ByOffset(uint8_t Value, Integer AOffset);
  void WriteInt16ByOffset(uint16_t Value, Integer AOffset);
  void WriteInt24ByOffset(uint32_t Value, Integer AOffset);
  // SkipWrite: reserves Count zero bytes.
  void SkipWrite(Integer Count);

  // Readers.
  uint8_t ReadInt8();
  uint16_t ReadInt16();
  uint32_t ReadInt24();
  uint32_t ReadInt32();
  uint64_t ReadInt64();
  // Read: the next Count bytes as a new array.
  TBytes Read(Integer Count);
  // ReadTo: the next Count bytes into Buffer at Offset; a range outside Buffer raises
  // ENvError(seInvalidInputArgs) and reads nothing.
  void ReadTo(TBytes &Buffer, Integer Offset, Integer Count);
  void SkipRead(Integer Count);

 private:
  void Grow(Integer Count);
  void PutBigEndian(Integer At, uint64_t Value, Integer Width);
  void OverwriteBigEndian(uint64_t Value, Integer AOffset, Integer Width);
  uint64_t TakeBigEndian(Integer Width);
  // Take: checks Count bytes and moves past them; the position before.
  Integer Take(Integer Count);

  TNvHandshakeType FHandshakeType = TNvHandshakeType::htNothing;
  TBytes FFragment;
  Integer FDataOffset = kHeaderSize;
  Integer FReadOffset = kHeaderSize;
  Integer FWriteOffset = kHeaderSize;
  Integer FCapacity = 0;
};

// TRecordMessage: raw bytes received from the peer, in which records are decrypted in place.
// ReadOffset is the start of the current record, WriteOffset the end of what was received.
class TRecordMessage {
 public:
  static constexpr Integer kInitialSize = 55296;
  static constexpr Integer kCompactAt = 16384;
  static constexpr Integer kHeaderSize = 5;

  TRecordMessage();

  // CheckAndRealloc: grows Fragment to hold ACount more bytes after WriteOffset.
  void CheckAndRealloc(Integer ACount);
  // ReduceBuffer: when everything has been read both offsets become 0; once ReadOffset has
  // reached 16,384 the unread bytes move to the front; otherwise nothing changes.
  void ReduceBuffer();
  // InitHeader: the 5-byte record header at ReadOffset from ContentType, Version and DataLength
  // (the header the MAC covers).
  void InitHeader(Integer ADataLength);
  // Append: copies Count received bytes to WriteOffset (growing the buffer).
  void Append(const uint8_t *Data, Integer Count);
  Integer Unread() const noexcept { return WriteOffset - ReadOffset; }

  TNvContentType ContentType = TNvContentType::ctUnknown;
  TNvSSLVersionRec Version;
  TBytes Fragment;
  Integer ReadOffset = 0;
  Integer WriteOffset = 0;
  Integer MessageLength = 0;  // fragment length from the current record's header
  Integer DataLength = 0;     // plaintext length after decryption
  // DataOffset: where the plaintext of the current record starts in Uncompress (the record
  // body, or the decompression buffer).
  Integer DataOffset = 0;
  // Uncompress: the decompressed data of the current record; empty when it is not compressed
  // (the plaintext is then in Fragment).
  TBytes Uncompress;
  bool Decompressed = false;
  // Data: the plaintext of the current record.
  const uint8_t *Data() const noexcept { return (Decompressed ? Uncompress.data() : Fragment.data()) + DataOffset; }
  uint8_t *MutableData() noexcept { return (Decompressed ? Uncompress.data() : Fragment.data()) + DataOffset; }
};

// TRecordMessageInfo: the record being written.
class TRecordMessageInfo {
 public:
  // InitHeader: the 5-byte header at Memory with ADataLength as the length.
  void InitHeader(uint8_t *Memory, Integer ADataLength) const;

  TNvContentType ContentType = TNvContentType::ctUnknown;
  TNvSSLVersionRec Version;
  Integer MessageLength = 0;
  Integer DataLength = 0;
};

}  // namespace qn
