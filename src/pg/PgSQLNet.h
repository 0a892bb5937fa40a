// The byte layer between the PostgreSQL protocol engine and its transport: outgoing
// messages are assembled in a write buffer with back-patched length fields and sent in one
// transport write; reads are served from a 64 KiB receive buffer refilled from the
// transport. Integers on the wire are big-endian.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/Encoding.h"
#include "net/RkVio.h"
#include "pg/PgError.h"

namespace qn {

// ServerClosedState: the SQLSTATE of a connection the server closed (communication link
// failure).
inline constexpr StringView ServerClosedState = u"08S01";

// Byte-order swaps between host order (little-endian) and network order.
constexpr Word SwapWord(Word Value) noexcept { return static_cast<Word>((Value >> 8) | (Value << 8)); }
constexpr SmallInt SwapInt16(SmallInt Value) noexcept {
  return static_cast<SmallInt>(SwapWord(static_cast<Word>(Value)));
}
constexpr Cardinal SwapCardinal(Cardinal Value) noexcept {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}
constexpr Integer SwapInt32(Integer Value) noexcept {
  return static_cast<Integer>(SwapCardinal(static_cast<Cardinal>(Value)));
}

// IsUtf8Encoding: Enc decodes UTF-8 (the process code page is UTF-8).
inline bool IsUtf8Encoding(const Encoding &Enc) noexcept {
  return &Enc == Encoding::UTF8() || &Enc == Encoding::Default();
}

// CopyAnsiOut: the Count bytes at Text into Buffer, then a zero byte with AddNull; returns
// Count. The text readers' last step into a caller's slot.
inline Integer CopyAnsiOut(void *Buffer, const void *Text, size_t Count, bool AddNull) noexcept {
  if (Count > 0) {
    std::memcpy(Buffer, Text, Count);
  }
  if (AddNull) {
    static_cast<Byte *>(Buffer)[Count] = 0;
  }
  return static_cast<Integer>(Count);
}

// CopyWideOut: the Units code units at Text into Buffer (which may be unaligned), then a
// zero unit with AddNull; returns the number of bytes copied.
inline Integer CopyWideOut(void *Buffer, const WideChar *Text, size_t Units, bool AddNull) noexcept {
  const size_t Bytes = Units * sizeof(WideChar);
  if (Bytes > 0 && Text != Buffer) {
    std::memcpy(Buffer, Text, Bytes);
  }
  if (AddNull) {
    std::memset(static_cast<Byte *>(Buffer) + Bytes, 0, sizeof(WideChar));
  }
  return static_cast<Integer>(Bytes);
}

// TPgBufferProvider: a source of column bytes with big-endian typed reads; the value
// readers and the row callbacks read through it. The byte array ReadStringAsBytes answers
// belongs to the provider and is valid until its next read.
class TPgBufferProvider {
 public:
  virtual ~TPgBufferProvider() = default;

  virtual void ReadBytes(void *Buffer, Integer Offset, Integer Count) = 0;
  virtual Byte ReadByte() = 0;
  virtual Word ReadWord() = 0;
  virtual SmallInt ReadInt16() = 0;
  virtual Integer ReadInt32() = 0;
  virtual Int64 ReadInt64() = 0;
  virtual float ReadSingle() = 0;
  virtual double ReadDouble() = 0;
  virtual AnsiChar ReadAnsiChar() = 0;
  virtual AnsiString ReadAnsiString() = 0;
  virtual AnsiString ReadAnsiString(Integer Count) = 0;
  virtual Integer ReadAnsiString(void *Buffer, Integer Count, bool AddNull) = 0;
  virtual String ReadWideString() = 0;
  virtual String ReadWideString(Integer Count) = 0;
  virtual Integer ReadWideString(void *Buffer, Integer Count, bool AddNull) = 0;
  virtual String ReadString(Integer Count) = 0;
  virtual const TBytes &ReadStringAsBytes(Integer &Count) = 0;
};

class TPgSQLNet {
 public:
  static constexpr Integer ReadBufferSize = 65536;
  static constexpr Integer WriteBufferCapacity = 8192;

  TPgSQLNet();
  ~TPgSQLNet();
  TPgSQLNet(const TPgSQLNet &) = delete;
  TPgSQLNet &operator=(const TPgSQLNet &) = delete;

  // Vio: the attached transport (null when none). SetVio closes and frees the one attached
  // and takes ownership of Value (which may be null); unread and unsent bytes of the old
  // stream are dropped.
  TRkVio *Vio() const noexcept { return FVio.get(); }
  void SetVio(std::unique_ptr<TRkVio> Value);

  bool UseUnicode() const noexcept { return FUseUnicode; }
  void SetUseUnicode(bool Value) noexcept { FUseUnicode = Value; }
  // ClientEncoding: converts strings to and from bytes; not owned. Null until set; the
  // conversions then use UTF-8.
  Encoding *ClientEncoding() const noexcept { return FClientEncoding; }
  void SetClientEncoding(Encoding *Value) noexcept { FClientEncoding = Value; }

  // ---- Writing: everything is appended to the write buffer until FlushSend.
  void WriteByte(Byte Value);
  void WriteAnsiChar(AnsiChar Value) { WriteByte(static_cast<Byte>(Value)); }
  void WriteWord(Word Value);
  void WriteInt16(SmallInt Value) { WriteWord(static_cast<Word>(Value)); }
  void WriteInt32(Integer Value) { WriteCardinal(static_cast<Cardinal>(Value)); }
  void WriteCardinal(Cardinal Value);
  void WriteInt64(Int64 Value);
  void WriteSingle(float Value);
  void WriteDouble(double Value);
  void WriteBytes(const TBytes &Buffer);
  void WriteBytes(const void *Buffer, Integer Offset, Integer Count);
  // WriteAnsiString: the bytes as stored, then a zero byte.
  void WriteAnsiString(AnsiStringView Value);
  // WriteString: Value in the client encoding, then a zero byte.
  void WriteString(StringView Value);
  // WriteStringAsBytes: the bytes, then a zero byte.
  void WriteStringAsBytes(const TBytes &Buffer);
  // WriteInt32 (at Offset): overwrites 4 buffered bytes at Offset; EAssertionFailed when they
  // are not all buffered.
  void WriteInt32(Integer Value, Integer Offset);

  // EnterSizeBlock: opens a length block: notes the position and appends a zero placeholder.
  void EnterSizeBlock();
  // LeaveSizeBlock: closes the innermost block, patching its placeholder with the bytes
  // written since it was opened, counting the placeholder's own 4 bytes when AllowSizeRoom.
  // EAssertionFailed when no block is open.
  void LeaveSizeBlock(bool AllowSizeRoom);
  Integer OpenSizeBlocks() const noexcept { return static_cast<Integer>(FOffsetStack.size()); }

  // ClearWriteBuffer: drops everything buffered; open length blocks stay open.
  void ClearWriteBuffer() noexcept { FWriteBuffer.clear(); }
  Integer GetWriteBufferSize() const noexcept { return static_cast<Integer>(FWriteBuffer.size()); }
  const std::vector<Byte> &WriteBuffer() const noexcept { return FWriteBuffer; }
  // FlushSend: false when nothing is buffered; otherwise the buffer goes out in one transport
  // write and is emptied (discarded without a transport). A short write raises EPgError
  // (sFatal, the transport's last error code and text) and keeps the buffer.
  bool FlushSend();

  // ---- Reading: each read refills the receive buffer from the transport when the next
  // byte is not there yet. A receive of 0 bytes raises EPgError (sFatal, the transport's
  // last error code and text).
  Byte ReadByte();
  AnsiChar ReadAnsiChar() { return static_cast<AnsiChar>(ReadByte()); }
  Word ReadWord();
  SmallInt ReadInt16() { return static_cast<SmallInt>(ReadWord()); }
  Integer ReadInt32() { return static_cast<Integer>(ReadCardinal()); }
  Cardinal ReadCardinal();
  Int64 ReadInt64();
  float ReadSingle();
  double ReadDouble();
  // ReadBytes: exactly Count bytes into Buffer + Offset; nothing when Count <= 0.
  void ReadBytes(void *Buffer, Integer Offset, Integer Count);
  // ReadStringAsBytes: Count bytes (Count >= 0: a counted value, zero bytes included), or
  // (Count < 0) a string ending at a zero byte, which is consumed. Count becomes the number
  // of bytes delivered; only those are meaningful. The array belongs to the buffer and is
  // valid until its next read. A string of any length is delivered whole.
  const TBytes &ReadStringAsBytes(Integer &Count);
  String ReadString(Integer Count);
  AnsiString ReadAnsiString() { return ReadAnsiString(-1); }
  AnsiString ReadAnsiString(Integer Count);
  // ReadAnsiString (into Buffer): the bytes of ReadAnsiString(Count) and, with AddNull, a
  // zero byte; answers the bytes copied without the zero.
  Integer ReadAnsiString(void *Buffer, Integer Count, bool AddNull);
  String ReadWideString() { return ReadWideString(-1); }
  String ReadWideString(Integer Count) { return ReadString(Count); }
  // ReadWideString (into Buffer): the UTF-16 units of ReadWideString(Count) and, with
  // AddNull, a 2-byte zero; answers the bytes copied without the zero.
  Integer ReadWideString(void *Buffer, Integer Count, bool AddNull);
  // FlushReceive: skips Count bytes.
  void FlushReceive(Int64 Count);
  // GetReadBufferAvailable: received bytes not yet consumed.
  Integer GetReadBufferAvailable() const noexcept { return FReadBufLen - FReadPos; }

  // ReceivedCount: bytes consumed since creation; the engine checks message framing by it.
  Int64 ReceivedCount() const noexcept { return FConsumed + FReadPos; }
  // Failed: a receive or send failed; the stream can no longer be trusted.
  bool Failed() const noexcept { return FFailed; }
  // FailedByTimeout: the failure was a receive that ran out of its time.
  bool FailedByTimeout() const noexcept { return FFailed && FFailedByTimeout; }

  // OnReceiveTimeout: called once when a receive runs out of its time limit; answering true
  // means it asked the server to end the request, and the receive then waits again for the
  // server's answer, so the stream stays in step. Otherwise a time-out fails the receive.
  void SetOnReceiveTimeout(std::function<bool()> Value) { FOnReceiveTimeout = std::move(Value); }
  // TimedOut: a receive ran out of its time limit since the last ClearTimedOut.
  bool TimedOut() const noexcept { return FTimedOut; }
  void ClearTimedOut() noexcept { FTimedOut = false; }

  // SetTimeLimit: the seconds (0: none) the receives of one request may wait in all, so a
  // server sending a byte now and then cannot stretch a request past it. Each send starts a
  // new request; RestartTimeLimit starts one without a send (a fetch of the next rows).
  void SetTimeLimit(Integer Seconds) noexcept { FTimeLimitMs = Seconds > 0 ? Int64(Seconds) * 1000 : 0; }
  void RestartTimeLimit() noexcept {
    FWaited = {};
    FTimedOut = false;
  }
  // SetDeadline: a point in time (steady clock) no receive waits past, whatever the time
  // limit; ClearDeadline removes it. CheckDeadline raises ERkTimeoutError once it is past.
  void SetDeadline(std::chrono::steady_clock::time_point Value) noexcept {
    FDeadline = Value;
    FHasDeadline = true;
  }
  void ClearDeadline() noexcept { FHasDeadline = false; }
  void CheckDeadline() const;

 private:
  void Append(const void *Data, size_t Count);
  void Fill();
  void EnsureData() {
    if (FReadPos >= FReadBufLen) {
      Fill();
    }
  }
  [[noreturn]] void RaiseTransportError();
  [[noreturn]] void RaiseTimeout();
  // WaitInTime: waits for received bytes within the time limit and the deadline; answers
  // false when they ran out first.
  bool WaitInTime();
  const Encoding &Enc() const noexcept;

  std::unique_ptr<TRkVio> FVio;
  std::vector<Byte> FReadBuffer;
  Integer FReadBufLen = 0;
  Integer FReadPos = 0;
  Int64 FConsumed = 0;
  std::vector<Byte> FWriteBuffer;
  TBytes FTempBuffer;
  TBytes FLongBuffer;
  std::vector<WideChar> FWideScratch;
  std::vector<Integer> FOffsetStack;
  bool FUseUnicode = false;
  bool FFailed = false;
  bool FFailedByTimeout = false;
  bool FTimedOut = false;
  std::function<bool()> FOnReceiveTimeout;
  Int64 FTimeLimitMs = 0;
  std::chrono::steady_clock::duration FWaited{};
  bool FHasDeadline = false;
  std::chrono::steady_clock::time_point FDeadline;
  // After a time-out the server's answer to the cancel is waited for until then.
  std::chrono::steady_clock::time_point FCancelAnswerUntil;
  Encoding *FClientEncoding = nullptr;
};

// TPgNetBufferProvider: the buffer provider served straight from a message buffer (not
// owned).
class TPgNetBufferProvider final : public TPgBufferProvider {
 public:
  explicit TPgNetBufferProvider(TPgSQLNet &Net) : FNet(&Net) {}
  void SetNet(TPgSQLNet &Net) noexcept { FNet = &Net; }

  void ReadBytes(void *Buffer, Integer Offset, Integer Count) override { FNet->ReadBytes(Buffer, Offset, Count); }
  Byte ReadByte() override { return FNet->ReadByte(); }
  Word ReadWord() override { return FNet->ReadWord(); }
  SmallInt ReadInt16() override { return FNet->ReadInt16(); }
  Integer ReadInt32() override { return FNet->ReadInt32(); }
  Int64 ReadInt64() override { return FNet->ReadInt64(); }
  float ReadSingle() override { return FNet->ReadSingle(); }
  double ReadDouble() override { return FNet->ReadDouble(); }
  AnsiChar ReadAnsiChar() override { return FNet->ReadAnsiChar(); }
  AnsiString ReadAnsiString() override { return FNet->ReadAnsiString(); }
  AnsiString ReadAnsiString(Integer Count) override { return FNet->ReadAnsiString(Count); }
  Integer ReadAnsiString(void *Buffer, Integer Count, bool AddNull) override {
    return FNet->ReadAnsiString(Buffer, Count, AddNull);
  }
  String ReadWideString() override { return FNet->ReadWideString(); }
  String ReadWideString(Integer Count) override { return FNet->ReadWideString(Count); }
  Integer ReadWideString(void *Buffer, Integer Count, bool AddNull) override {
    return FNet->ReadWideString(Buffer, Count, AddNull);
  }
  String ReadString(Integer Count) override { return FNet->ReadString(Count); }
  const TBytes &ReadStringAsBytes(Integer &Count) override { return FNet->ReadStringAsBytes(Count); }

 private:
  TPgSQLNet *FNet;
};

}  // namespace qn
