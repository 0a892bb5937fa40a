/*
 * Wraps TCP socket calls for blocking use: resolve a host, create a socket, connect, then poll,
 * send and receive. Sockets are non-blocking only inside ConnectSocket, where a TWakeEvent can end
 * the wait. Connecting and the option calls return 0 or an errno value; polling, transfers and
 * accepting return -1 and leave the cause in errno. Interrupted polls, transfers and accepts are
 * resumed here, so callers do not see EINTR from them.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qn {

int SocketLastError() noexcept { return errno; }

AnsiString SocketErrorText(int Code) {
  // glibc's resolver codes are negative and errno values positive, so one int carries both and the
  // sign picks the text.
  if (Code < 0) {
    const char *Text = gai_strerror(Code);
    return Text != nullptr ? AnsiString(Text) : AnsiString("Unknown resolver error");
  }
  char Buf[256];
  // GNU strerror_r answers the text, which need not be in Buf.
  const char *Text = strerror_r(Code, Buf, sizeof Buf);
  if (Text == nullptr || *Text == '\0') {
    return "Unknown error";
  }
  return Text;
}

TAddrInfoList::~TAddrInfoList() { Reset(nullptr); }

// Takes ownership of List and frees the one held before; null just frees.
void TAddrInfoList::Reset(addrinfo *List) noexcept {
  if (FList != nullptr) {
    freeaddrinfo(FList);
  }
  FList = List;
}

int ResolveStreamHost(const AnsiString &Host, int Family, TAddrInfoList &Result) {
  addrinfo Hints;
  std::memset(&Hints, 0, sizeof Hints);
  Hints.ai_family = Family;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_protocol = IPPROTO_TCP;
  addrinfo *List = nullptr;
  int R = getaddrinfo(Host.c_str(), nullptr, &Hints, &List);
  if (R != 0) {
    // EAI_SYSTEM means the real cause is in errno. It is read before Reset, which may free a list
    // and disturb errno.
    int Code = R == EAI_SYSTEM && errno != 0 ? errno : R;
    Result.Reset(nullptr);
    return Code;
  }
  Result.Reset(List);
  return 0;
}

bool ParseIPv4Address(const AnsiString &Text, uint8_t (&Address)[4]) noexcept {
  in_addr A;
  if (inet_pton(AF_INET, Text.c_str(), &A) != 1) {
    return false;
  }
  std::memcpy(Address, &A, 4);
  return true;
}

TSocketHandle CreateStreamSocket(int Family, int &Error) noexcept {
  int Sd = socket(Family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  Error = Sd < 0 ? errno : 0;
  return Sd < 0 ? InvalidSocketHandle : Sd;
}

void SetSocketKeepAlive(TSocketHandle Sd, bool On) noexcept {
  int V = On ? 1 : 0;
  (void)setsockopt(Sd, SOL_SOCKET, SO_KEEPALIVE, &V, sizeof V);
  if (On) {
    int Idle = 15;  // seconds before the first probe
    int Interval = 1;
    (void)setsockopt(Sd, IPPROTO_TCP, TCP_KEEPIDLE, &Idle, sizeof Idle);
    (void)setsockopt(Sd, IPPROTO_TCP, TCP_KEEPINTVL, &Interval, sizeof Interval);
  }
}

void SetSocketNoDelay(TSocketHandle Sd) noexcept {
  int V = 1;
  (void)setsockopt(Sd, IPPROTO_TCP, TCP_NODELAY, &V, sizeof V);
}

// Non-blocking, so that Signal cannot hang on a full counter. If eventfd fails, FFd is negative,
// Signal does nothing and ConnectSocket waits without the event.
TWakeEvent::TWakeEvent() noexcept : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWakeEvent::~TWakeEvent() {
  if (FFd >= 0) {
    close(FFd);
  }
}

void TWakeEvent::Signal() noexcept {
  if (FFd >= 0) {
    uint64_t One = 1;
    ssize_t R = write(FFd, &One, sizeof One);
    (void)R;
  }
}

static bool SetNonBlocking(TSocketHandle Sd, bool On) noexcept {
  int Flags = fcntl(Sd, F_GETFL, 0);
  if (Flags < 0) {
    return false;
  }
  Flags = On ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK);
  return fcntl(Sd, F_SETFL, Flags) == 0;
}

// Starts the connect in non-blocking mode so that the wait happens in poll, where Wake can
// interrupt it. The wait has no time limit of its own. Sd stays open whatever the result; closing
// it is up to the caller.
int ConnectSocket(TSocketHandle Sd, const sockaddr *Addr, socklen_t AddrLen, const TWakeEvent *Wake) noexcept {
  if (!SetNonBlocking(Sd, true)) {
    return errno;
  }
  int Result = 0;
  if (connect(Sd, Addr, AddrLen) != 0) {
    Result = errno;
    // After EINTR the connect goes on in the background, and a second call would give EALREADY, so
    // it is awaited like EINPROGRESS.
    if (Result == EINPROGRESS || Result == EINTR) {
      pollfd Fds[2];
      Fds[0] = {Sd, POLLOUT, 0};
      nfds_t N = 1;
      if (Wake != nullptr && Wake->Fd() >= 0) {
        Fds[1] = {Wake->Fd(), POLLIN, 0};
        N = 2;
      }
      for (;;) {
        int R = poll(Fds, N, -1);
        if (R < 0 && errno == EINTR) {
          continue;
        }
        if (R < 0) {
          Result = errno;
        } else if (N == 2 && (Fds[1].revents & POLLIN) != 0) {
          Result = ECANCELED;
        } else {
          int Err = 0;
          socklen_t Len = sizeof Err;
          // POLLOUT reports failure as well as success; SO_ERROR holds the outcome, 0 when
          // connected.
          Result = getsockopt(Sd, SOL_SOCKET, SO_ERROR, &Err, &Len) != 0 ? errno : Err;
        }
        break;
      }
    }
  }
  // A connect error takes precedence over a failure to restore blocking mode.
  if (!SetNonBlocking(Sd, false) && Result == 0) {
    Result = errno;
  }
  return Result;
}

// Returns the ready events, which may include POLLERR or POLLHUP unasked, 0 on timeout or -1 on
// error. A negative TimeoutMs waits without limit.
int PollSocket(TSocketHandle Sd, short Events, int TimeoutMs) noexcept {
  pollfd Fd{Sd, Events, 0};
  using Clock = std::chrono::steady_clock;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  int Wait = TimeoutMs;
  for (;;) {
    int R = poll(&Fd, 1, Wait);
    if (R >= 0) {
      return R == 0 ? 0 : Fd.revents;
    }
    if (errno != EINTR) {
      return -1;
    }
    if (TimeoutMs >= 0) {
      // Only the rest of the time is waited after a signal: of 1000 ms, interrupted after 300,
      // about 700 remain.
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      Wait = Left > 0 ? static_cast<int>(Left) : 0;
    }
  }
}

ssize_t RecvSocket(TSocketHandle Sd, void *Buffer, size_t Count) noexcept {
  for (;;) {
    ssize_t R = recv(Sd, Buffer, Count, 0);
    if (R >= 0 || errno != EINTR) {
      return R;
    }
  }
}

ssize_t SendSocket(TSocketHandle Sd, const void *Buffer, size_t Count) noexcept {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
    // end the process. R may be less than Count.
    ssize_t R = send(Sd, Buffer, Count, MSG_NOSIGNAL);
    if (R >= 0 || errno != EINTR) {
      return R;
    }
  }
}

int SetSocketTimeoutOption(TSocketHandle Sd, int Option, int64_t Milliseconds) noexcept {
  // A zero timeval means no timeout to the kernel, so negative values switch the limit off too.
  // 1500 ms becomes 1 s and 500000 us.
  if (Milliseconds < 0) {
    Milliseconds = 0;
  }
  timeval Tv;
  Tv.tv_sec = static_cast<time_t>(Milliseconds / 1000);
  Tv.tv_usec = static_cast<suseconds_t>((Milliseconds % 1000) * 1000);
  return setsockopt(Sd, SOL_SOCKET, Option, &Tv, sizeof Tv) == 0 ? 0 : errno;
}

int SetSocketIntOption(TSocketHandle Sd, int Level, int Name, int32_t Value) noexcept {
  return setsockopt(Sd, Level, Name, &Value, sizeof Value) == 0 ? 0 : errno;
}

int GetSocketIntOption(TSocketHandle Sd, int Level, int Name, int32_t &Value) noexcept {
  Value = 0;
  socklen_t Len = sizeof Value;
  return getsockopt(Sd, Level, Name, &Value, &Len) == 0 ? 0 : errno;
}

void ShutdownSocket(TSocketHandle Sd, int How) noexcept { (void)shutdown(Sd, How); }

void CloseSocket(TSocketHandle Sd) noexcept {
  // Negative handles are ignored. For others, shutdown ends the connection even if a duplicate
  // descriptor still holds the socket.
  if (Sd < 0) {
    return;
  }
  (void)shutdown(Sd, SHUT_RDWR);
  (void)close(Sd);
}

int SocketBytesAvailable(TSocketHandle Sd, int32_t &Count) noexcept {
  int N = 0;
  if (ioctl(Sd, FIONREAD, &N) != 0) {
    Count = 0;
    return errno;
  }
  Count = N;
  return 0;
}

TSocketHandle AcceptSocket(TSocketHandle Sd, sockaddr *From, socklen_t *FromLen) noexcept {
  for (;;) {
    // Accepted sockets do not inherit close-on-exec from the listener, so it is asked for here.
    int R = accept4(Sd, From, FromLen, SOCK_CLOEXEC);
    if (R >= 0 || errno != EINTR) {
      return R;
    }
  }
}

}  // namespace qn
