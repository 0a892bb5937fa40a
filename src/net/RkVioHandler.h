// A transport whose traffic runs through a pluggable handler (the TLS and SSH handlers).
#pragma once

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include "net/RkVio.h"
#include "net/RkVioOptions.h"

namespace qn {

// TRkIOHandle: what a handler's Connect answers: everything one connection needs. The
// transport owns it.
class TRkIOHandle {
 public:
  virtual ~TRkIOHandle() = default;
};

// TRkIOHandler: the hook by which a tunnel or a TLS session stands in for a plain socket.
// Handle-level operations use only the handle, never the handler's own state. Operations a
// descendant must supply fail with EAssertionFailed "Not overriden in an inherited class".
class TRkIOHandler {
 public:
  TRkIOHandler() = default;
  virtual ~TRkIOHandler() = default;
  TRkIOHandler(const TRkIOHandler &) = delete;
  TRkIOHandler &operator=(const TRkIOHandler &) = delete;

  virtual void SetIsSecure(TRkIOHandle &Handle, bool Value);
  virtual bool GetIsSecure(TRkIOHandle &Handle);
  virtual void Renegotiate(TRkIOHandle &Handle);
  // GetHandlerType: base: empty (the TLS handler answers "ssl").
  virtual String GetHandlerType();
  String HandlerType() { return GetHandlerType(); }
  // Connect: opens a connection; the caller owns the answered handle.
  virtual std::unique_ptr<TRkIOHandle> Connect(const String &Server, Integer Port, THttpOptions *HttpOptions,
                                               TProxyOptions *ProxyOptions, TSSLOptions *SSLOptions,
                                               TSSHOptions *SSHOptions, TIPVersion IPVersion);
  // Disconnect: releases the connection behind the handle.
  virtual void Disconnect(TRkIOHandle &Handle);
  virtual Integer ReadNoWait(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count);
  virtual Integer Read(TRkIOHandle &Handle, Byte *Buffer, Integer Offset, Integer Count);
  virtual Integer Write(TRkIOHandle &Handle, const Byte *Buffer, Integer Offset, Integer Count);
  virtual bool WaitForData(TRkIOHandle &Handle, Integer MillisecondsTimeout);
  // GetTimeout / SetTimeout: seconds.
  virtual Integer GetTimeout(TRkIOHandle &Handle);
  virtual void SetTimeout(TRkIOHandle &Handle, Integer Value);
  // SetConnectTimeout: seconds the next Connects may take in all, login included (0: the
  // handler's own limits).
  void SetConnectTimeout(Integer Seconds) noexcept { FConnectTimeout = Seconds; }
  Integer ConnectTimeout() const noexcept { return FConnectTimeout; }
  // SetConnectUntil: the point the next Connects end by, every stage of them (none: no
  // limit); one connect's stages share it, so stalls at two of them cannot add up.
  using TConnectDeadline = std::optional<std::chrono::steady_clock::time_point>;
  void SetConnectUntil(TConnectDeadline Value) noexcept;
  TConnectDeadline ConnectUntil() const noexcept;

 private:
  std::atomic<Integer> FConnectTimeout{0};
  // FConnectUntil: steady-clock ticks; the minimum stands for no limit.
  std::atomic<std::chrono::steady_clock::rep> FConnectUntil{std::numeric_limits<std::chrono::steady_clock::rep>::min()};
};

// TRkVioHandler: forwards every operation to its handler with the handle the handler's
// Connect answered. Without a handle, data operations answer 0 and WaitForData False.
class TRkVioHandler : public TRkVio {
 public:
  // IOHandler must be given and must outlive the transport; the option objects given are
  // copied (null leaves the defaults; the proxy part of HttpOptions is not copied).
  TRkVioHandler(String Hostname, Integer Port, TRkIOHandler *IOHandler, const THttpOptions *HttpOptions,
                const TProxyOptions *ProxyOptions, const TSSLOptions *SSLOptions, const TSSHOptions *SSHOptions,
                TIPVersion IPVersion);
  ~TRkVioHandler() override;

  Integer GetTimeout() override;
  void SetTimeout(Integer Value) override;
  Integer GetReceiveTimeout() override;
  void SetReceiveTimeout(Integer Value) override;
  void Connect() override;
  // Close: disconnects the handle; fires no OnClose and leaves Connected as it was.
  void Close() override;
  Integer ReadNoWait(Byte *Buffer, Integer Offset, Integer Count) override;
  Integer WriteNoWait(const Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Read(Byte *Buffer, Integer Offset, Integer Count) override;
  Integer Write(const Byte *Buffer, Integer Offset, Integer Count) override;
  bool WaitForData(Integer MillisecondsTimeout) override;
  // BeginReceive / EndReceive: always "Input/Output error".
  std::shared_ptr<INvAsyncResult> BeginReceive(TBytes &Buffer, Integer Offset, Integer Size, AsyncCallback Callback,
                                               void *State) override;
  Integer EndReceive(const std::shared_ptr<INvAsyncResult> &AsyncResult) override;

  bool IsSecure();
  void SetIsSecure(bool Value);
  void Renegotiate();
  const String &Host() const noexcept { return FHostname; }
  Integer Port() const noexcept { return FPort; }
  // SetConnectUntil: the deadline Connect hands on to every stage (none: the time-out from
  // the start of Connect).
  void SetConnectUntil(TRkIOHandler::TConnectDeadline Value) noexcept { FConnectUntil = Value; }

 private:
  TRkIOHandler *FIOHandler;
  std::unique_ptr<TRkIOHandle> FHandle;
  String FHostname;
  Integer FPort;
  Integer FTimeout = 0;
  TRkIOHandler::TConnectDeadline FConnectUntil;
  TIPVersion FIPVersion;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  TSSLOptions FSSLOptions;
  TSSHOptions FSSHOptions;
};

}  // namespace qn
