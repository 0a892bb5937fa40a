// The buffered byte channel the HTTP client reads and writes: line reading for the header
// block, reads that prefer the buffer, and optional 16 KiB write buffering over four raw
// operations a descendant supplies.
#pragma once

#include <memory>

#include "base/NvCancellationToken.h"
#include "net/RkVio.h"
#include "nvbase/NvUtils.h"
#include "runtime/SysUtils.h"

namespace qn {

// TRkWebHandler: reference counted (1 after construction, freed by the Release that drops the
// last reference). One thread uses a handler at a time.
class TRkWebHandler {
 public:
  static constexpr Integer ReadBufferStep = 32768;
  static constexpr Integer WriteBufferSize = 16384;
  // Writes of this many bytes left after a full buffer go straight through.
  static constexpr Integer DirectWriteRest = 14336;
  // Reads of this many bytes bypass the read buffer.
  static constexpr Integer DirectReadSize = 2048;
  // The longest line ReadLine collects before it gives up.
  static constexpr Integer MaxLineSize = 0x320000;

  TRkWebHandler();
  virtual ~TRkWebHandler() = default;
  TRkWebHandler(const TRkWebHandler &) = delete;
  TRkWebHandler &operator=(const TRkWebHandler &) = delete;

  void AddRef() noexcept { ++FRefCount; }
  // Release: nothing for a null handler; the last reference frees it. Releasing a handler
  // whose count is already 0 or below raises EAssertionFailed.
  static void Release(TRkWebHandler *Handler);
  Integer RefCount() const noexcept { return FRefCount; }

  // The raw operations of the channel.
  virtual Integer InternalWrite(const Byte *Buffer, Integer Offset, Integer Count) = 0;
  virtual bool IsValid() = 0;
  [[noreturn]] virtual void RaiseLastError() = 0;
  // ReadNoWait: one raw read of at most Count bytes; 0 or less when nothing could be read.
  virtual Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) = 0;
  // WaitForData: base: true when unread bytes are buffered.
  virtual bool WaitForData(Integer MillisecondsTimeout);
  // Abort: closes the channel at once (a blocked read fails); may come from another thread.
  virtual void Abort() = 0;
  virtual bool IsSecure() { return false; }
  // TryReturnToPool: hands the channel back to the pool that lent it; base: nothing to do.
  virtual void TryReturnToPool() {}

  void BeginWriteBuffering();
  // EndWriteBuffering: turns buffering off and passes waiting bytes on in one raw write.
  void EndWriteBuffering();
  // Write: the bytes written (with buffering on always Count).
  Integer Write(const Byte *Buffer, Integer Offset, Integer Count);
  Integer Write(const TBytes &Buffer);
  // WriteLine: Str in UTF-8 followed by CR LF.
  void WriteLine(StringView Str);

  // ClearBuffer: drops unread bytes; the read buffer goes back to its first size.
  void ClearBuffer();
  // CheckForDataOnSource: the bytes buffered after at most one raw read, which happens only
  // when fewer than NeedCount are buffered and (TimeoutMSec < 0 or data arrives in time).
  Integer CheckForDataOnSource(Integer NeedCount, Integer TimeoutMSec);
  // Read: up to Count bytes into Buffer + Offset (a null Buffer discards them); at most one
  // raw read. Never raises for a failed read: it answers fewer bytes.
  Integer Read(Byte *Buffer, Integer Offset, Integer Count);
  // Read: the same into a stream (required).
  Integer Read(TNvStream *Stream, Integer Count);
  // ReadLineBytes: the bytes up to CR LF, without them. An invalid channel gives an empty
  // line; a failed read calls RaiseLastError; a line of MaxLineSize bytes or more raises
  // Exception "Read string is too large to process". Token (may be null) can cancel.
  AnsiString ReadLineBytes(const TNvCancellationToken *Token = nullptr);
  // ReadLine: ReadLineBytes decoded from UTF-8.
  String ReadLine(const TNvCancellationToken *Token = nullptr);

  Integer BufferedCount() const noexcept { return FReadEnd - FReadStart; }

 private:
  void CompactReadBuffer();
  void GrowReadBuffer();

  Integer FRefCount = 0;
  TBytes FWriteBuffer;
  Integer FWritePos = 0;
  bool FIsWriteBuffering = false;
  TBytes FReadBuffer;
  Integer FReadStart = 0;
  Integer FReadEnd = 0;
};

// TRkVioWebHandler: a web handler over a plain transport it owns (a TRkVioTcp, connected or
// not yet).
class TRkVioWebHandler final : public TRkWebHandler {
 public:
  explicit TRkVioWebHandler(std::unique_ptr<TRkVio> AVio) : FVio(std::move(AVio)) {}

  TRkVio &Vio() const { return *FVio; }
  void Connect();
  void Disconnect();

  // InternalWrite: raises SocketException when the transport reports an error.
  Integer InternalWrite(const Byte *Buffer, Integer Offset, Integer Count) override;
  bool IsValid() override { return FVio != nullptr && !FDisconnected; }
  [[noreturn]] void RaiseLastError() override;
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override;
  bool WaitForData(Integer MillisecondsTimeout) override;
  void Abort() override { Disconnect(); }

 private:
  std::unique_ptr<TRkVio> FVio;
  std::atomic<bool> FDisconnected{false};
};

}  // namespace qn
