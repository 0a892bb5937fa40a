// The byte-stream transport every network protocol reads and writes through.
//
// Data operations (ReadNoWait, WriteNoWait, Read, Write) never raise for a failed transfer:
// they answer a short count (0 on failure or end of stream) and leave the failure in
// LastError / LastErrorCode; the caller turns a short count into an error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/BaseExceptions.h"
#include "base/NvAsyncResult.h"
#include "runtime/SysUtils.h"

namespace qn {

// TIPVersion: the address-family choice of every transport.
enum class TIPVersion : uint8_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

// TRkSocksVersion: which proxy handshake a TCP transport runs.
enum class TRkSocksVersion : uint8_t { svNoSocks = 0, svSocks4 = 1, svSocks5 = 2 };

// SocketException: a transport failure with the system socket error (0 when none).
class SocketException : public Exception {
 public:
  explicit SocketException(String Msg, Integer AErrorCode = 0) : Exception(std::move(Msg)), FErrorCode(AErrorCode) {}
  // The help context is accepted and not kept.
  SocketException(String Msg, Integer AErrorCode, Integer /*AHelpContext*/)
      : Exception(std::move(Msg)), FErrorCode(AErrorCode) {}
  explicit SocketException(const char *Msg, Integer AErrorCode = 0) : Exception(Msg), FErrorCode(AErrorCode) {}

  Integer ErrorCode() const noexcept { return FErrorCode; }

 private:
  Integer FErrorCode;
};

// RegisterTransportExceptionClasses: lets RecreateException copy SocketException (with its
// code) and the core's argument, data, operation, JSON and cancellation exceptions. Runs
// once at start-up of every program holding a transport; further calls do nothing.
void RegisterTransportExceptionClasses();

class TRkVio;
using TVioNotifyEvent = std::function<void(TRkVio &Sender)>;

// TManualResetEvent: a manual-reset event (set stays set until reset).
class TManualResetEvent {
 public:
  explicit TManualResetEvent(bool InitialState = false) : FSet(InitialState) {}
  void SetEvent();
  void ResetEvent();
  // WaitFor: true when the event is set within MillisecondsTimeout (negative: no limit).
  bool WaitFor(Integer MillisecondsTimeout);

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSet;
};

// TAsyncThread: the receive worker of a transport. Alternates between paused (event reset,
// no callback) and armed (event set, callback present); ends when terminated.
class TAsyncThread {
 public:
  virtual ~TAsyncThread();
  TAsyncThread(const TAsyncThread &) = delete;
  TAsyncThread &operator=(const TAsyncThread &) = delete;

  // Restart: stores the request and arms the worker. Buffer (may be null) stays owned by the
  // caller and must outlive the request.
  void Restart(TRkVio *Vio, AsyncCallback CallbackProc, TBytes *Buffer, Integer Offset, Integer Size);
  // Pause: disarms the worker; after it returns no new callback starts and a running one has
  // finished (may be called from inside the callback).
  void Pause();
  // Terminate: marks the thread terminated and wakes it.
  void Terminate();
  // WaitFor: waits until the thread body has ended (never call from the worker itself).
  void WaitFor();

  bool Terminated() const noexcept { return FTerminated.load(); }
  bool Finished() const noexcept { return FFinished.load(); }
  bool IsCurrentThread() const noexcept { return std::this_thread::get_id() == FThread.get_id(); }
  // HasCallback: a receive is pending.
  bool HasCallback();
  TBytes *Buffer() const noexcept { return FBuffer; }
  Integer Offset() const noexcept { return FOffset; }
  Integer Size() const noexcept { return FSize; }

 protected:
  TAsyncThread();
  void Start();
  virtual void Execute() = 0;

  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::recursive_mutex FLock;
  TManualResetEvent FResumedEvent;
  TRkVio *FVio = nullptr;
  AsyncCallback FCallbackProc;
  TBytes *FBuffer = nullptr;
  Integer FOffset = 0;
  Integer FSize = 0;

 private:
  std::thread FThread;
};

// TAsyncReceiveThread: waits for data on the transport and calls the callback while armed;
// on leaving it closes the transport.
class TAsyncReceiveThread final : public TAsyncThread {
 public:
  // Create: a worker for Vio, stored into Addr before it starts running.
  static void Create(std::shared_ptr<TAsyncThread> &Addr, TRkVio *Vio, AsyncCallback CallbackProc, TBytes *Buffer,
                     Integer Offset, Integer Size);
  ~TAsyncReceiveThread() override;

 protected:
  void Execute() override;

 private:
  TAsyncReceiveThread() = default;
};

// TRkVio: the abstract transport. A transport serves one reader and one writer at a time;
// Close may come from any thread.
class TRkVio {
 public:
  static constexpr Integer ReadAheadSize = 32768;
  // Reads of at least this many bytes bypass the read-ahead.
  static constexpr Integer DirectReadThreshold = 2048;

  TRkVio();
  virtual ~TRkVio();
  TRkVio(const TRkVio &) = delete;
  TRkVio &operator=(const TRkVio &) = delete;

  // Timeout: reads the receive time-out; writing sets the receive, then the connection
  // time-out (seconds, 0: no limit).
  virtual Integer GetTimeout();
  virtual void SetTimeout(Integer Value);
  virtual Integer GetConnectionTimeout();
  virtual void SetConnectionTimeout(Integer Value);
  virtual Integer GetSendTimeout();
  virtual void SetSendTimeout(Integer Value);
  virtual Integer GetReceiveTimeout();
  virtual void SetReceiveTimeout(Integer Value);
  virtual bool GetConnected();
  // HalfClose: the first step of Close. Abort: releases the underlying channel.
  virtual void HalfClose();
  virtual void Abort();
  // GetAvailable: base: 1 when WaitForData(0) reports data, else 0.
  virtual Integer GetAvailable();
  // TryConnect: base: clears the closing state and the read-ahead; answers False.
  virtual bool TryConnect();
  // Connect: establishes the channel or raises.
  virtual void Connect() = 0;
  // Close: ends the channel; may be called any number of times, from any thread. Fires
  // OnClose once per handler assignment.
  virtual void Close();
  // ReadNoWait: one receive of at most Count bytes into Buffer + Offset; 0 on failure or end
  // of stream.
  virtual Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) = 0;
  // WriteNoWait: one send of at most Count bytes; 0 on failure.
  virtual Integer WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) = 0;
  // Read: serves small reads from a 32 KiB read-ahead and keeps receiving until Count bytes
  // arrived or a receive answered 0. Answers the bytes read.
  virtual Integer Read(Byte *Buffer, Integer Offset, Integer Count);
  // Write: sends until Count bytes went out, a send failed with a code, or three sends in a
  // row moved nothing (10 ms apart). Answers the bytes written.
  virtual Integer Write(const Byte *Buffer, Integer Offset, Integer Count);
  // WaitForData: true when a byte can be read without waiting; negative: no limit.
  virtual bool WaitForData(Integer MillisecondsTimeout);
  // BeginReceive: starts one asynchronous receive of at most Size bytes into Buffer at
  // Offset; Callback runs on the receive worker when data is waiting. Buffer must outlive
  // the receive. Answers an empty result. Raises "Input/Output error" while one is pending.
  virtual std::shared_ptr<INvAsyncResult> BeginReceive(TBytes &Buffer, Integer Offset, Integer Size,
                                                       AsyncCallback Callback, void *State);
  // EndReceive: completes the pending receive: the bytes received (0 or less when the peer
  // closed); raises the receive error unless closing.
  virtual Integer EndReceive(const std::shared_ptr<INvAsyncResult> &AsyncResult);

  // StopAsync: ends the receive worker, which then closes the transport.
  void StopAsync();

  bool NonBlocking() const noexcept { return FNonBlocking; }
  void SetNonBlocking(bool Value);

  bool Connected() { return GetConnected(); }
  Integer Available() { return GetAvailable(); }
  String LastError() const;
  Integer LastErrorCode() const noexcept { return FLastErrorCode.load(); }

  void SetOnAsyncReceive(TVioNotifyEvent Handler);
  void SetOnClose(TVioNotifyEvent Handler);
  TVioNotifyEvent OnClose() const;

 protected:
  void SetLastError(String Text, Integer Code);
  void ClearLastError();
  // Closing: the first Close has run and no connect since.
  bool Closing() const;
  // DestroyTransport: Close (errors swallowed) and the receive worker freed. Every concrete
  // transport's destructor calls it, so no virtual call reaches a destroyed part.
  void DestroyTransport() noexcept;

 private:
  std::shared_ptr<TAsyncThread> Worker() const;
  void WaitForWorker();
  void FireOnClose() noexcept;
  void AsyncReceiveProc();

  bool FClosing = false;
  TVioNotifyEvent FOnClose;
  // Shared so a worker can be used outside FEvClose; only a thread other than the worker
  // drops the last reference (after joining it).
  std::shared_ptr<TAsyncThread> FReceiveThread;
  bool FNonBlocking = false;
  TVioNotifyEvent FOnAsyncReceive;
  // Guards FClosing, FOnClose, FOnAsyncReceive and the FReceiveThread pointer; never held
  // while waiting for the worker's lock.
  mutable std::recursive_mutex FEvClose;
  mutable std::mutex FErrorLock;
  String FLastError;
  std::atomic<Integer> FLastErrorCode{0};
  TBytes FBuffer;
  Integer FBufferLen = 0;
  Integer FBufferPos = 0;
};

}  // namespace qn
