// A TCP connection object over one transport (owned or borrowed) whose close event becomes a
// chain of three notifications, and a listening thread that hands every accepted connection
// to a handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "net/RkVioTcp.h"
#include "runtime/SyncObjs.h"

namespace qn {

class TNvTCPConnection {
 public:
  using TNotifyEvent = std::function<void(TNvTCPConnection &Sender)>;

  // Create: over a transport of its own.
  TNvTCPConnection();
  // Create: over VioTcp (ENvError seInvalidInputArgs when null), owned when IsVioOwner.
  // The transport's close handler found here runs last in the close chain.
  TNvTCPConnection(TRkVioTcp *VioTcp, bool IsVioOwner);
  // Destroy: frees an owned transport; a borrowed one gets its former close handler back
  // and stays open.
  virtual ~TNvTCPConnection();
  TNvTCPConnection(const TNvTCPConnection &) = delete;
  TNvTCPConnection &operator=(const TNvTCPConnection &) = delete;

  virtual bool IsClosed();

  void Bind() { FVio->Bind(); }
  void Connect() { FVio->Connect(); }
  void Close() { FVio->Close(); }
  // Read: what is there now (one receive), 0 on failure or end of stream.
  Integer Read(void *Buffer, Integer Count);
  Integer Read(TBytes &Buffer, Integer Offset, Integer Count);
  // Write: the transport's full write; answers the bytes written.
  Integer Write(const void *Buffer, Integer Count);
  Integer Write(const TBytes &Buffer, Integer Offset, Integer Count);
  bool WaitForData(Integer MillisecondsTimeout) { return FVio->WaitForData(MillisecondsTimeout); }

  String GetLocalIP() { return FVio->GetLocalIP(); }
  Integer GetLocalPort() { return FVio->GetLocalPort(); }
  String GetRemoteIP() { return FVio->GetRemoteIP(); }
  Integer GetRemotePort() { return FVio->GetRemotePort(); }
  TSockAddrBlock LocalSockAddr() { return FVio->LocalSockAddr(); }
  TSockAddrBlock RemoteSockAddr() { return FVio->RemoteSockAddr(); }
  String LastError() const { return FVio->LastError(); }
  Integer LastErrorCode() const noexcept { return FVio->LastErrorCode(); }

  const String &BindAddress() const noexcept { return FVio->BindAddress(); }
  void SetBindAddress(String Value) { FVio->SetBindAddress(std::move(Value)); }
  const String &Host() const noexcept { return FVio->Host(); }
  void SetHost(String Value) { FVio->SetHost(std::move(Value)); }
  Integer Port() const noexcept { return FVio->Port(); }
  void SetPort(Integer Value) { FVio->SetPort(Value); }
  TIPVersion IPVersion() const noexcept { return FVio->IPVersion(); }
  void SetIPVersion(TIPVersion Value) { FVio->SetIPVersion(Value); }
  bool Connected() { return FVio->Connected(); }
  Integer ConnectionTimeout() { return FVio->GetConnectionTimeout(); }
  void SetConnectionTimeout(Integer Value) { FVio->SetConnectionTimeout(Value); }
  Integer SendTimeout() { return FVio->GetSendTimeout(); }
  void SetSendTimeout(Integer Value) { FVio->SetSendTimeout(Value); }
  Integer ReceiveTimeout() { return FVio->GetReceiveTimeout(); }
  void SetReceiveTimeout(Integer Value) { FVio->SetReceiveTimeout(Value); }

  TRkVioTcp &Vio() noexcept { return *FVio; }
  void SetOnClose(TNotifyEvent Handler);
  void SetOnInternalClose(TNotifyEvent Handler);
  // Wrapper: any object the owner keeps with the connection.
  const std::shared_ptr<void> &Wrapper() const noexcept { return FWrapper; }
  void SetWrapper(std::shared_ptr<void> Value) { FWrapper = std::move(Value); }

 private:
  struct TCloseLink;
  void Attach();
  // DoClose: OnInternalClose, OnClose, then the former handler; each runs even when an
  // earlier one raised, and the first exception is raised again afterwards.
  void DoClose(TRkVio &Sender, const TVioNotifyEvent &OldOnClose);

  std::mutex FHandlerLock;
  TNotifyEvent FOnClose;
  TNotifyEvent FOnInternalClose;
  std::shared_ptr<TCloseLink> FLink;
  std::shared_ptr<void> FWrapper;
  TRkVioTcp *FVio;
  bool FIsVioOwner;
};

class TNvTCPServerThread;

struct TNvTCPServerThreadEvents {
  using TNotify = std::function<void(TNvTCPServerThread &Sender)>;
  // AfterAccept: the handler owns Vio from then on.
  using TAfterAccept = std::function<void(TNvTCPServerThread &Sender, std::unique_ptr<TRkVioTcp> Vio)>;
  using TCheckStop = std::function<void(TNvTCPServerThread &Sender, bool &NeedStop)>;
  using TError = std::function<void(TNvTCPServerThread &Sender, const Exception &E)>;

  TNotify BeforeBind;
  TNotify BeforeExecute;
  TNotify AfterExecute;
  TAfterAccept AfterAccept;
  TCheckStop OnCheckIfStopListen;
  TError OnError;
};

// TNvTCPServerThread: listens on ListenAddress:Port (bound and listening when the
// constructor returns; its SocketException propagates) and accepts once StartListen is
// called, until MaxAcceptedConnections (below 1: no limit) were accepted, the stop test
// answers true, or the thread is terminated. Events run on the listening thread.
class TNvTCPServerThread {
 public:
  TNvTCPServerThread(const TNvTCPServerThreadEvents &ThreadEvents, const String &ListenAddress, Integer Port,
                     TIPVersion IPVersion, Integer Timeout, bool TCPKeepAlive, Integer ListenBacklog,
                     Integer MaxAcceptedConnections);
  // Destroy: terminates, closes the listening socket (which ends its wait, also when
  // StartListen never came) and joins the thread. Never call from an event.
  ~TNvTCPServerThread();
  TNvTCPServerThread(const TNvTCPServerThread &) = delete;
  TNvTCPServerThread &operator=(const TNvTCPServerThread &) = delete;

  void StartListen() { FStartWaiter.SetEvent(); }
  void Terminate() noexcept { FTerminated.store(true); }
  bool Terminated() const noexcept { return FTerminated.load(); }
  // WaitFinished: true once Finished is set within MillisecondsTimeout.
  bool WaitFinished(Cardinal MillisecondsTimeout) {
    return FFinishedEvent.WaitFor(MillisecondsTimeout) == TWaitResult::wrSignaled;
  }

  bool Finished() const noexcept { return FFinished.load(); }
  TRkVioTcp &ListenSocket() noexcept { return *FListenSocket; }
  Integer MaxAcceptedConnections() const noexcept { return FMaxAcceptedConnections; }
  Integer AcceptedCount() const noexcept { return FAcceptedCount.load(); }

 private:
  void Execute();
  bool NeedStop();

  TEvent FStartWaiter{true, false};
  TEvent FFinishedEvent{true, false};
  TNvTCPServerThreadEvents FEvents;
  Integer FMaxAcceptedConnections;
  std::atomic<Integer> FAcceptedCount{0};
  std::unique_ptr<TRkVioTcp> FListenSocket;
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

}  // namespace qn
