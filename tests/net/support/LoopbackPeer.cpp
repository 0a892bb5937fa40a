/*
 * Plays the far end of a TCP connection for tests, using plain POSIX sockets on the loopback
 * address. A listener binds to a port the kernel picks and publishes it; a scripted server accepts
 * one connection on its own thread and hands the descriptor to a callback, which can use the send
 * and receive helpers. The receiving helpers fix a deadline on entry and give each poll only the
 * time left, so a slow trickle of bytes cannot stretch the limit.
 */
#include "net/support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace qn::test {

TLoopbackListener::TLoopbackListener(bool IPv6, int Backlog) {
  FFd = socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) {
    throw std::runtime_error("socket");
  }
  int One = 1;
  setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  if (IPv6) {
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    A.sin6_addr = in6addr_loopback;
    if (bind(FFd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) {
      throw std::runtime_error("bind ::1");
    }
    // bind was given port zero, so the kernel chose a free one; getsockname reads it back in
    // network byte order.
    socklen_t L = sizeof A;
    getsockname(FFd, reinterpret_cast<sockaddr *>(&A), &L);
    FPort = ntohs(A.sin6_port);
  } else {
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(FFd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) {
      throw std::runtime_error("bind 127.0.0.1");
    }
    socklen_t L = sizeof A;
    getsockname(FFd, reinterpret_cast<sockaddr *>(&A), &L);
    FPort = ntohs(A.sin_port);
  }
  if (listen(FFd, Backlog) != 0) {
    throw std::runtime_error("listen");
  }
}

TLoopbackListener::~TLoopbackListener() {
  if (FFd >= 0) {
    close(FFd);
  }
}

int TLoopbackListener::Accept(int TimeoutMs) {
  // The waiting happens in poll, so a time-out and a poll error both give -1. The caller owns the
  // descriptor that accept4 returns.
  pollfd P{FFd, POLLIN, 0};
  if (poll(&P, 1, TimeoutMs) <= 0) {
    return -1;
  }
  return accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
}

TSilentListener::TSilentListener() {
  // Fill the accept queue (backlog 0 keeps one entry) until a connect stays pending.
  for (int I = 0; I < 16; ++I) {
    // Non-blocking, so connect returns at once and the poll below can tell a finished handshake
    // from a pending one.
    int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<uint16_t>(Port()));
    connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A);
    FFillers.push_back(Fd);
    pollfd P{Fd, POLLOUT, 0};
    if (poll(&P, 1, 100) == 0) {
      return;  // this one is not answered: the queue is full
    }
  }
  throw std::runtime_error("accept queue never filled");
}

TSilentListener::~TSilentListener() {
  for (int Fd : FFillers) {
    close(Fd);
  }
}

TScriptedServer::TScriptedServer(TScript Script, bool IPv6) : FListener(IPv6) {
  FThread = std::thread([this, S = std::move(Script)] {
    // Without a client the thread gives up after 10 seconds, the script never runs and Accepted
    // stays false.
    int Fd = FListener.Accept(10000);
    if (Fd < 0) {
      return;
    }
    FAccepted = true;
    try {
      // An exception that left the thread function would end the process through std::terminate.
      S(Fd);
    } catch (...) {
    }
    close(Fd);
  });
}

// The thread uses the listener and the flag through this, so it must finish before the members are
// destroyed.
TScriptedServer::~TScriptedServer() { Join(); }

void TScriptedServer::Join() {
  if (FThread.joinable()) {
    FThread.join();
  }
}

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point Deadline) {
  auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
  // Clamped at zero because poll takes a negative time-out as "wait forever".
  return Left > 0 ? static_cast<int>(Left) : 0;
}

}  // namespace

std::string RecvExactly(int Fd, size_t N, int TimeoutMs) {
  std::string Out;
  auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (Out.size() < N) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, MsLeft(Deadline)) <= 0) {
      break;
    }
    char Buf[4096];
    // Never asks for more than is still missing: for N = 5000 at most 4096 bytes, then at most
    // 904. Later bytes stay in the socket.
    ssize_t R = recv(Fd, Buf, std::min(sizeof Buf, N - Out.size()), 0);
    if (R <= 0) {
      break;
    }
    Out.append(Buf, static_cast<size_t>(R));
  }
  return Out;
}

std::string RecvUntil(int Fd, const std::string &Terminator, int TimeoutMs) {
  std::string Out;
  auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (Out.size() < Terminator.size() ||
         Out.compare(Out.size() - Terminator.size(), Terminator.size(), Terminator) != 0) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, MsLeft(Deadline)) <= 0) {
      break;
    }
    char Ch;
    // One byte at a time, so nothing behind the terminator is consumed.
    if (recv(Fd, &Ch, 1, 0) != 1) {
      break;
    }
    Out.push_back(Ch);
  }
  return Out;
}

bool SendText(int Fd, const std::string &Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    ssize_t R = send(Fd, Data.data() + Done, Data.size() - Done, MSG_NOSIGNAL);
    if (R <= 0) {
      return false;
    }
    Done += static_cast<size_t>(R);
  }
  return true;
}

bool WaitClosed(int Fd, int TimeoutMs) {
  auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, MsLeft(Deadline)) <= 0) {
      return false;
    }
    char Buf[256];
    ssize_t R = recv(Fd, Buf, sizeof Buf, 0);
    // A receive error, such as a reset, counts as closed too.
    if (R <= 0) {
      return true;
    }
  }
}

}  // namespace qn::test
