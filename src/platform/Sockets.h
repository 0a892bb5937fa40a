// POSIX sockets and the name resolver, as the transport uses them.
//
// Every socket is created close-on-exec, every send passes MSG_NOSIGNAL, waits use poll,
// and a socket is shut down (waking any blocked call on it) before it is closed.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "runtime/System.h"

struct addrinfo;

namespace qn {

using TSocketHandle = int;
constexpr TSocketHandle InvalidSocketHandle = -1;

// SocketLastError: the calling thread's errno.
int SocketLastError() noexcept;

// SocketErrorText: the system's message for an error code; a negative code is a resolver
// (getaddrinfo) code. Never empty.
AnsiString SocketErrorText(int Code);

// TAddrInfoList: owns a resolver result list.
class TAddrInfoList {
 public:
  TAddrInfoList() = default;
  ~TAddrInfoList();
  TAddrInfoList(const TAddrInfoList &) = delete;
  TAddrInfoList &operator=(const TAddrInfoList &) = delete;

  // First: the first entry, or null for an empty list.
  const addrinfo *First() const noexcept { return FList; }
  bool Empty() const noexcept { return FList == nullptr; }
  void Reset(addrinfo *List) noexcept;

 private:
  addrinfo *FList = nullptr;
};

// ResolveStreamHost: getaddrinfo for a TCP stream to Host with the address family given
// (AF_INET, AF_INET6 or AF_UNSPEC) and no service. Answers 0, or the error code: errno for a
// system failure, else the resolver's (negative) code. Blocks; cannot be interrupted.
int ResolveStreamHost(const AnsiString &Host, int Family, TAddrInfoList &Result);

// ParseIPv4Address: true when Text is a dotted IPv4 address; the 4 bytes in network order.
bool ParseIPv4Address(const AnsiString &Text, uint8_t (&Address)[4]) noexcept;

// CreateStreamSocket: a close-on-exec TCP socket of the family, or InvalidSocketHandle with
// the error in Error.
TSocketHandle CreateStreamSocket(int Family, int &Error) noexcept;

// SetSocketKeepAlive: SO_KEEPALIVE on or off; when on, probes after 15 s idle, every 1 s.
// Failures are ignored.
void SetSocketKeepAlive(TSocketHandle Sd, bool On) noexcept;

// SetSocketNoDelay: TCP_NODELAY on; failures are ignored.
void SetSocketNoDelay(TSocketHandle Sd) noexcept;

// TWakeEvent: an eventfd that a blocked ConnectSocket also waits on; signalled once, it
// stays signalled.
class TWakeEvent {
 public:
  TWakeEvent() noexcept;
  ~TWakeEvent();
  TWakeEvent(const TWakeEvent &) = delete;
  TWakeEvent &operator=(const TWakeEvent &) = delete;

  void Signal() noexcept;
  int Fd() const noexcept { return FFd; }

 private:
  int FFd;
};

// ConnectSocket: connects Sd to Addr, waiting without limit until the connect ends or Wake is
// signalled (Wake may be null). Answers 0, ECANCELED when woken, or the connect's errno.
// The socket is left in blocking mode.
int ConnectSocket(TSocketHandle Sd, const sockaddr *Addr, socklen_t AddrLen, const TWakeEvent *Wake) noexcept;

// PollSocket: waits up to TimeoutMs (negative: no limit) for Events on Sd. Answers the ready
// events (0 on time-out), or -1 with errno set. EINTR is retried with the remaining time.
int PollSocket(TSocketHandle Sd, short Events, int TimeoutMs) noexcept;

// RecvSocket / SendSocket: one recv / one send (MSG_NOSIGNAL); -1 with errno on failure.
ssize_t RecvSocket(TSocketHandle Sd, void *Buffer, size_t Count) noexcept;
ssize_t SendSocket(TSocketHandle Sd, const void *Buffer, size_t Count) noexcept;

// SetSocketTimeoutOption: SO_RCVTIMEO or SO_SNDTIMEO in milliseconds (0: no limit).
// Answers 0 or errno.
int SetSocketTimeoutOption(TSocketHandle Sd, int Option, int64_t Milliseconds) noexcept;

// SetSocketIntOption / GetSocketIntOption: 4-byte options. Answer 0 or errno.
int SetSocketIntOption(TSocketHandle Sd, int Level, int Name, int32_t Value) noexcept;
int GetSocketIntOption(TSocketHandle Sd, int Level, int Name, int32_t &Value) noexcept;

// ShutdownSocket: shutdown(how), errors ignored.
void ShutdownSocket(TSocketHandle Sd, int How) noexcept;

// CloseSocket: shuts both directions down (waking blocked calls), then closes.
void CloseSocket(TSocketHandle Sd) noexcept;

// SocketBytesAvailable: FIONREAD. Answers 0 or errno.
int SocketBytesAvailable(TSocketHandle Sd, int32_t &Count) noexcept;

// AcceptSocket: accept4 with SOCK_CLOEXEC, retrying EINTR; -1 with errno on failure.
TSocketHandle AcceptSocket(TSocketHandle Sd, sockaddr *From, socklen_t *FromLen) noexcept;

}  // namespace qn
