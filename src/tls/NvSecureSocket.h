// One connection of the TLS client: before TLS starts (and after it is switched off) bytes
// pass straight through to the transport; while secure they are TLS application data of a
// controller bound to the transport. Two transports: a TRkVio socket, or two callbacks
// (TLS inside another tunnel).
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "net/RkVio.h"
#include "tls/RecordLayer.h"

namespace qn {

class TCustomSecureConnection {
 public:
  TCustomSecureConnection() = default;
  virtual ~TCustomSecureConnection();
  TCustomSecureConnection(const TCustomSecureConnection &) = delete;
  TCustomSecureConnection &operator=(const TCustomSecureConnection &) = delete;

  // SetOptions: copies Value into the connection's own options (the timeout stays).
  void SetOptions(const TNvSecurityOptions &Value);
  TNvSecurityOptions &Options() noexcept { return FOptions; }
  // SetHandshakeLayerClass: the class the next controller makes its handshake layer with.
  void SetHandshakeLayerClass(THandshakeLayerClass Value) { FLayerClass = std::move(Value); }
  // SetHandshakeDeadline: no handshake runs past Value, whatever the time-out (none: the
  // time-out alone bounds it).
  void SetHandshakeDeadline(std::optional<std::chrono::steady_clock::time_point> Value) noexcept {
    FHandshakeDeadline = Value;
  }

  // SetOnAsyncReceive: Event runs on the thread that decrypted new application data, after
  // the data is in the buffer; null: nothing runs.
  void SetOnAsyncReceive(TNvNotifyEvent Event);

  // SetTimeout: seconds; 0 means no limit (2147483647 s); each read waits up to it in
  // milliseconds, capped at 2147483647, and a whole handshake ends within it (ERkTimeoutError
  // otherwise).
  virtual void SetTimeout(Integer Value);
  Integer Timeout() const noexcept { return FTimeout; }

  // SetIsSecure: True on a connected connection runs the whole handshake (a second time:
  // a fresh one on the same controller); the flag is set only once it succeeded. True on a
  // closed connection only records the flag for the next Connect. False only stops the
  // encryption of further reads and writes (no close_notify).
  void SetIsSecure(bool Value);
  bool IsSecure() const noexcept { return FIsSecure; }

  // Send: all Count bytes; returns Count. Raises SocketException "Socket error" while secure
  // without a live controller.
  Integer Send(const uint8_t *Buffer, Integer Offset, Integer Count);
  // ReadNoWait: what one receive gives (secure: decrypted bytes; 0 once the peer closed).
  Integer ReadNoWait(uint8_t *Buffer, Integer Offset, Integer Count);
  // Read: until Count bytes, nothing more, or the time-out; the total read.
  Integer Read(uint8_t *Buffer, Integer Offset, Integer Count);
  // WaitForData: decrypted bytes held, raw bytes arriving within the time, or (at once) a
  // TLS connection that has ended, whose next read answers its end.
  bool WaitForData(Integer MillisecondsTimeout);
  // QueueRenegotiate: raises ENvError(seConnectionNotSecure) without a live controller.
  void QueueRenegotiate();
  // ShutDown: close_notify (secure) or a socket shutdown; never raises.
  virtual void ShutDown() noexcept;
  virtual void Close() = 0;
  virtual void Connect() = 0;
  virtual bool Connected() = 0;
  // HasData: decrypted bytes still to read, or (not secure) a connected transport.
  bool HasData();
  Integer Available();
  TNvSSLSessionInfo *SessionInfo() const;
  // LastException: a copy of the last error raised through this connection (or the one
  // that ended its controller), or null.
  virtual std::exception_ptr LastException();

 protected:
  virtual void DoSendDataToRemote(const uint8_t *Data, Integer Offset, Integer Count) = 0;
  virtual Integer DoReceiveDataFromRemote(uint8_t *Data, Integer Offset, Integer Count) = 0;
  virtual bool DoWaitForRawData(Integer MillisecondsTimeout) = 0;
  // CreateController: the controller TLS runs in; DoControllerClose: what its end does to
  // the transport.
  virtual std::unique_ptr<TSecureController> CreateController(const THandshakeLayerClass &LayerClass);
  virtual void DoControllerClose() {}
  // DoStopTLS: IsSecure switched off; the bytes that follow are the reader's, raw.
  virtual void DoStopTLS() {}
  virtual void DoStartTLS();
  void FreeController() noexcept;
  TSecureController *Controller() const noexcept { return FController.get(); }
  // SetLastException: under a lock of its own, as the reading and the writing thread both
  // record their errors.
  void SetLastException(std::exception_ptr E);
  bool HasOnAsyncReceive() const noexcept { return static_cast<bool>(FOnAsyncReceive); }

 private:
  // THandshakeScope: a handshake runs, against the time-out from now.
  class THandshakeScope {
   public:
    explicit THandshakeScope(TCustomSecureConnection &Owner);
    ~THandshakeScope();
    THandshakeScope(const THandshakeScope &) = delete;
    THandshakeScope &operator=(const THandshakeScope &) = delete;

   private:
    TCustomSecureConnection &FOwner;
  };
  // WaitForHandshakeData: raw bytes before the handshake's time runs out; ERkTimeoutError
  // otherwise.
  void WaitForHandshakeData();

  bool FHandshaking = false;
  std::chrono::steady_clock::time_point FHandshakeUntil;
  std::optional<std::chrono::steady_clock::time_point> FHandshakeDeadline;
  std::mutex FExceptionLock;
  std::exception_ptr FLastException;
  TNvSecurityOptions FOptions;
  THandshakeLayerClass FLayerClass;
  TNvNotifyEvent FOnAsyncReceive;
  bool FIsSecure = false;
  Integer FTimeout = 2147483647;
  std::unique_ptr<TSecureController> FController;
};

// TSecureSocket: over a TRkVio transport, owned. Once TLS runs, the transport's receive
// thread decrypts incoming records (TSecureSocketController) and readers wait for them, or
// (ReceiveThread false) each read and wait decrypts on its own thread.
class TSecureSocket final : public TCustomSecureConnection {
 public:
  explicit TSecureSocket(std::unique_ptr<TRkVio> Vio);
  ~TSecureSocket() override;

  // SetReceiveThread: False: from the next TLS start, the caller that waits for data reads
  // and decrypts it itself, unless OnAsyncReceive is assigned then (its notification comes
  // without a read, so it needs the receive thread). True (the default): the receive thread.
  void SetReceiveThread(bool Value) noexcept { FReceiveThread = Value; }
  bool ReceiveThread() const noexcept { return FReceiveThread; }

  void SetTimeout(Integer Value) override;
  // Connect: opens the transport (unless open) and starts TLS when IsSecure was set before.
  void Connect() override;
  void Close() override;
  bool Connected() override;
  void ShutDown() noexcept override;
  TRkVio &Vio() const noexcept { return *FVio; }
  // LastException: also, while not secure, the transport's own last error.
  std::exception_ptr LastException() override;
  // SetSocketOption: setsockopt on a TCP transport; nothing on another kind.
  void SetSocketOption(Integer OptionLevel, Integer OptionName, Integer OptionValue);
  // The addresses of a TCP transport; empty or 0 on another kind.
  String GetLocalIP();
  Integer GetLocalPort();
  String GetRemoteIP();
  Integer GetRemotePort();

 protected:
  void DoSendDataToRemote(const uint8_t *Data, Integer Offset, Integer Count) override;
  Integer DoReceiveDataFromRemote(uint8_t *Data, Integer Offset, Integer Count) override;
  bool DoWaitForRawData(Integer MillisecondsTimeout) override;
  std::unique_ptr<TSecureController> CreateController(const THandshakeLayerClass &LayerClass) override;
  void DoControllerClose() override;
  void DoStopTLS() override;
  void DoStartTLS() override;

 private:
  // EndController: the controller ended and no receive callback left running in it.
  void EndController();

  std::unique_ptr<TRkVio> FVio;
  bool FReceiveThread = true;
};

// TSecureConnection: over two callbacks that send and receive raw bytes.
class TSecureConnection final : public TCustomSecureConnection {
 public:
  using TWaitEvent = std::function<bool(Integer MillisecondsTimeout)>;
  TSecureConnection(TNvReceiveDataEvent OnReceive, TNvSendDataEvent OnSend, TWaitEvent OnWait);
  ~TSecureConnection() override;

  void Connect() override;
  void Close() override;
  bool Connected() override { return FConnected; }

 protected:
  void DoSendDataToRemote(const uint8_t *Data, Integer Offset, Integer Count) override;
  Integer DoReceiveDataFromRemote(uint8_t *Data, Integer Offset, Integer Count) override;
  bool DoWaitForRawData(Integer MillisecondsTimeout) override;

 private:
  TNvReceiveDataEvent FOnReceive;
  TNvSendDataEvent FOnSend;
  TWaitEvent FOnWait;
  bool FConnected = false;
};

}  // namespace qn
