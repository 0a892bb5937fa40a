// A transport over one system socket: host, port, bind address, IP version, time-outs and
// buffer sizes.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <mutex>

#include "net/RkVio.h"
#include "platform/Sockets.h"

namespace qn {

// TSockAddrBlock: a socket address (IPv4 or IPv6) with its length.
struct TSockAddrBlock {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
  int Family() const noexcept { return Addr.ss_family; }
  const sockaddr *Get() const noexcept { return reinterpret_cast<const sockaddr *>(&Addr); }
  sockaddr *Get() noexcept { return reinterpret_cast<sockaddr *>(&Addr); }
};

// GetSockAddrSize: 28 for an IPv6 address, 16 otherwise (also for none).
socklen_t GetSockAddrSize(const TSockAddrBlock *SockAddr) noexcept;

// TSocketRef: one open descriptor, closed when the last user lets go. A call in progress
// holds a reference, so closing the transport from another thread shuts the socket down
// (waking the call) but never closes a descriptor still in use.
class TSocketRef {
 public:
  explicit TSocketRef(TSocketHandle Fd) noexcept : FFd(Fd) {}
  ~TSocketRef();
  TSocketRef(const TSocketRef &) = delete;
  TSocketRef &operator=(const TSocketRef &) = delete;
  TSocketHandle Fd() const noexcept { return FFd; }

 private:
  TSocketHandle FFd;
};

class TRkVioSocket : public TRkVio {
 public:
  static constexpr Integer DefaultBufferSize = 8192;

  TRkVioSocket();
  TRkVioSocket(String Hostname, Integer Port, TIPVersion IPVersion);
  ~TRkVioSocket() override;

  Integer GetConnectionTimeout() override;
  void SetConnectionTimeout(Integer Value) override;
  Integer GetSendTimeout() override;
  void SetSendTimeout(Integer Value) override;
  Integer GetReceiveTimeout() override;
  void SetReceiveTimeout(Integer Value) override;
  // GetConnected: a socket exists.
  bool GetConnected() override;
  // HalfClose: shuts the sending direction down.
  void HalfClose() override;
  void Abort() override;
  bool WaitForData(Integer MillisecondsTimeout) override;
  // AbortSocket: marks the socket aborted and closes it.
  virtual void AbortSocket();
  // GetSocket: the descriptor, -1 without a socket. Only valid while the transport is open.
  TSocketHandle GetSocket() const;

  Integer SendBuffer() const noexcept { return FSendBuffer; }
  void SetSendBuffer(Integer Value);
  Integer ReceiveBuffer() const noexcept { return FReceiveBuffer; }
  void SetReceiveBuffer(Integer Value);
  const String &BindAddress() const noexcept { return FBindAddress; }
  void SetBindAddress(String Value);
  const String &Host() const noexcept { return FHostName; }
  void SetHost(String Value);
  Integer Port() const noexcept { return FPort; }
  void SetPort(Integer Value);
  TIPVersion IPVersion() const noexcept { return FIPVersion; }
  void SetIPVersion(TIPVersion Value);

 protected:
  // AcquireSocket: a reference to the open socket, or null.
  std::shared_ptr<TSocketRef> AcquireSocket() const;
  // ApplySocketOptions: the time-outs and buffer sizes of a new socket (see the writers).
  void ApplySocketOptions();
  [[noreturn]] void RaiseNotConnected() const;

  String FBindAddress;
  String FHostName;
  Integer FPort = 0;
  Integer FConnectionTimeout = 0;
  Integer FSendTimeout = 0;
  Integer FReceiveTimeout = 30;
  Integer FSendBuffer = DefaultBufferSize;
  Integer FReceiveBuffer = DefaultBufferSize;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  // Guards FSocket, FAborted and every cached address of descendants.
  mutable std::mutex FLockSd;
  std::shared_ptr<TSocketRef> FSocket;
  bool FAborted = false;

 private:
  void RefuseWhileConnected(const char *Message);
};

}  // namespace qn
