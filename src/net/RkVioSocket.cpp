/*
 * Keeps the settings and the one open descriptor of a socket transport. The descriptor sits in a
 * shared reference under FLockSd; methods that make system calls copy it through AcquireSocket,
 * drop the lock and then make the call. AbortSocket takes the reference away and shuts the socket
 * down, so blocked calls wake. The option writers store a value and pass it to an open socket,
 * while ApplySocketOptions replays the stored values on a socket that has just been created.
 */
#include "net/RkVioSocket.h"

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include "net/internal.h"

namespace qn {

using namespace net_internal;

socklen_t GetSockAddrSize(const TSockAddrBlock *SockAddr) noexcept {
  return SockAddr != nullptr && SockAddr->Family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

TSocketRef::~TSocketRef() {
  if (FFd >= 0) {
    close(FFd);
  }
}

TRkVioSocket::TRkVioSocket() = default;

TRkVioSocket::TRkVioSocket(String Hostname, Integer Port, TIPVersion IPVersion)
    : FHostName(std::move(Hostname)), FPort(Port), FIPVersion(IPVersion) {}

TRkVioSocket::~TRkVioSocket() = default;

std::shared_ptr<TSocketRef> TRkVioSocket::AcquireSocket() const {
  std::lock_guard<std::mutex> L(FLockSd);
  return FSocket;
}

// The bare number carries no reference, so another thread may close the descriptor as soon as this
// returns. Code that makes a call on the socket holds the result of AcquireSocket instead.
TSocketHandle TRkVioSocket::GetSocket() const {
  std::lock_guard<std::mutex> L(FLockSd);
  return FSocket ? FSocket->Fd() : InvalidSocketHandle;
}

void TRkVioSocket::RaiseNotConnected() const { throw SocketException("Socket not connected"); }

Integer TRkVioSocket::GetConnectionTimeout() { return FConnectionTimeout; }
void TRkVioSocket::SetConnectionTimeout(Integer Value) { FConnectionTimeout = Value; }
Integer TRkVioSocket::GetSendTimeout() { return FSendTimeout; }
Integer TRkVioSocket::GetReceiveTimeout() { return FReceiveTimeout; }

void TRkVioSocket::SetSendTimeout(Integer Value) {
  if (Value == FSendTimeout) {
    return;
  }
  FSendTimeout = Value;
  auto S = AcquireSocket();
  // Without a socket the value is only stored and reaches the next one through ApplySocketOptions.
  // The product is widened to 64 bits first, so 30 is passed as 30000 and a large value does not
  // overflow.
  if (S && Value > 0) {
    if (int E = SetSocketTimeoutOption(S->Fd(), SO_SNDTIMEO, static_cast<int64_t>(Value) * 1000)) {
      RaiseLastOSError(E);
    }
  }
}

void TRkVioSocket::SetReceiveTimeout(Integer Value) {
  if (Value == FReceiveTimeout) {
    return;
  }
  FReceiveTimeout = Value;
  auto S = AcquireSocket();
  if (S) {
    // 0 (or less) removes the limit.
    if (int E = SetSocketTimeoutOption(S->Fd(), SO_RCVTIMEO, static_cast<int64_t>(Value) * 1000)) {
      RaiseLastOSError(E);
    }
  }
}

void TRkVioSocket::SetSendBuffer(Integer Value) {
  if (Value == FSendBuffer) {
    return;
  }
  FSendBuffer = Value;
  auto S = AcquireSocket();
  if (S && Value > 0) {
    if (int E = SetSocketIntOption(S->Fd(), SOL_SOCKET, SO_SNDBUF, Value)) {
      RaiseLastOSError(E);
    }
  }
}

void TRkVioSocket::SetReceiveBuffer(Integer Value) {
  if (Value == FReceiveBuffer) {
    return;
  }
  FReceiveBuffer = Value;
  auto S = AcquireSocket();
  if (S) {
    if (int E = SetSocketIntOption(S->Fd(), SOL_SOCKET, SO_RCVBUF, Value)) {
      RaiseLastOSError(E);
    }
  }
}

void TRkVioSocket::ApplySocketOptions() {
  // Each writer sees a change, so the kept value reaches the new socket; the field holds the
  // kept value afterwards even when the writer raises.
  auto Apply = [](Integer &Field, auto &&Writer) {
    const Integer Kept = Field;
    // The writers return early when the value equals the field, so the field gets -1 first: a kept
    // 30 then differs from -1, is stored again and is passed to the socket.
    Field = -1;
    try {
      Writer(Kept);
    } catch (...) {
      Field = Kept;
      throw;
    }
  };
  if (FSendTimeout != 0) {
    Apply(FSendTimeout, [this](Integer V) { SetSendTimeout(V); });
  }
  Apply(FReceiveTimeout, [this](Integer V) { SetReceiveTimeout(V); });
  // A size still at 8192 is not passed on, which leaves the new socket with the buffer the system
  // chose.
  if (FSendBuffer != DefaultBufferSize) {
    Apply(FSendBuffer, [this](Integer V) { SetSendBuffer(V); });
  }
  if (FReceiveBuffer != DefaultBufferSize) {
    Apply(FReceiveBuffer, [this](Integer V) { SetReceiveBuffer(V); });
  }
}

bool TRkVioSocket::GetConnected() {
  std::lock_guard<std::mutex> L(FLockSd);
  return FSocket != nullptr;
}

void TRkVioSocket::HalfClose() {
  if (auto S = AcquireSocket()) {
    ShutdownSocket(S->Fd(), SHUT_WR);
  }
}

void TRkVioSocket::Abort() { AbortSocket(); }

void TRkVioSocket::AbortSocket() {
  std::shared_ptr<TSocketRef> Old;
  {
    std::lock_guard<std::mutex> L(FLockSd);
    FAborted = true;
    // Moving empties FSocket under the lock, so GetConnected turns false at once and a second
    // abort finds nothing to shut down.
    Old = std::move(FSocket);
  }
  if (Old) {
    // Wakes any call blocked on it; the descriptor closes with its last user.
    ShutdownSocket(Old->Fd(), SHUT_RDWR);
  }
}

bool TRkVioSocket::WaitForData(Integer MillisecondsTimeout) {
  auto S = AcquireSocket();
  if (!S) {
    RaiseNotConnected();
  }
  ClearLastError();
  // Any negative time-out becomes -1, the poll value for waiting without limit.
  int R = PollSocket(S->Fd(), POLLIN, MillisecondsTimeout < 0 ? -1 : MillisecondsTimeout);
  // A socket closed meanwhile is no data, not an error.
  if (AcquireSocket() != S) {
    return false;
  }
  if (R < 0) {
    int Code = SocketLastError();
    SetLastError(ErrorWithCode(u"Error on data waiting from the connection", Code), Code);
    throw SocketException(LastError(), Code);
  }
  SetLastError({}, 0);
  // A hang-up or error counts as data because the next read then returns at once and reports it; a
  // result of 0 gives false.
  return (R & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void TRkVioSocket::RefuseWhileConnected(const char *Message) {
  if (GetConnected()) {
    SetLastError(AsciiToString(Message), 0);
    throw SocketException(Message);
  }
}

void TRkVioSocket::SetBindAddress(String Value) {
  // Storing the same value again is allowed even while connected; only a real change is refused.
  if (Value == FBindAddress) {
    return;
  }
  RefuseWhileConnected("Cannot change host for the active connection");
  FBindAddress = std::move(Value);
}

void TRkVioSocket::SetHost(String Value) {
  if (Value == FHostName) {
    return;
  }
  RefuseWhileConnected("Cannot change host for the active connection");
  FHostName = std::move(Value);
}

void TRkVioSocket::SetPort(Integer Value) {
  if (Value == FPort) {
    return;
  }
  RefuseWhileConnected("Cannot change port for the active connection");
  FPort = Value;
}

void TRkVioSocket::SetIPVersion(TIPVersion Value) {
  if (Value == FIPVersion) {
    return;
  }
  RefuseWhileConnected("Cannot change TCP/IP version for the active connection");
  FIPVersion = Value;
}

}  // namespace qn
