/*
 * Runs a small TCP server on the loopback address, with one accepting thread and one worker thread
 * for each connection. Accept records a descriptor in FOpen and starts Serve, which plays the
 * chosen mode, removes the descriptor and closes it. FLock guards FOpen between these threads and
 * the destructor, while the flags and counters are atomic.
 */
#include "ssh/support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qn::test {

TLoopbackPeer::TLoopbackPeer(TPeerMode Mode, std::string Greeting) : FMode(Mode), FGreeting(std::move(Greeting)) {
  FListenFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof(A);
  // The port is still zero here, so the system picks a free one and getsockname reads it back. On
  // failure FPort stays 0 and no thread starts.
  if (bind(FListenFd, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0 || listen(FListenFd, 16) != 0 ||
      getsockname(FListenFd, reinterpret_cast<sockaddr *>(&A), &Len) != 0) {
    return;
  }
  FPort = ntohs(A.sin_port);
  FAcceptor = std::thread([this] { Accept(); });
}

TLoopbackPeer::~TLoopbackPeer() {
  // The order matters: once the acceptor is joined, no worker can be added. Shutting the sockets
  // down then wakes blocked workers. They are joined without FLock, because each takes it before
  // ending.
  FStop = true;
  if (FAcceptor.joinable()) {
    FAcceptor.join();
  }
  {
    std::lock_guard<std::mutex> G(FLock);
    for (int Fd : FOpen) {
      shutdown(Fd, SHUT_RDWR);
    }
  }
  for (std::thread &T : FWorkers) {
    T.join();
  }
  if (FListenFd >= 0) {
    close(FListenFd);
  }
}

void TLoopbackPeer::Accept() {
  while (!FStop) {
    pollfd P{FListenFd, POLLIN, 0};
    // The 50 ms timeout lets the loop notice FStop when nobody connects.
    if (poll(&P, 1, 50) <= 0) {
      continue;
    }
    const int Fd = accept(FListenFd, nullptr, nullptr);
    if (Fd < 0) {
      continue;
    }
    std::lock_guard<std::mutex> G(FLock);
    FOpen.push_back(Fd);
    FWorkers.emplace_back([this, Fd] { Serve(Fd); });
  }
}

void TLoopbackPeer::Serve(int Fd) {
  FServed.fetch_add(1);
  if (FMode == TPeerMode::GreetAndClose) {
    (void)send(Fd, FGreeting.data(), FGreeting.size(), MSG_NOSIGNAL);
    shutdown(Fd, SHUT_RDWR);
  } else {
    char Buffer[65536];
    std::string Read;
    for (;;) {
      pollfd P{Fd, POLLIN, 0};
      const int Ready = poll(&P, 1, 100);
      if (FStop) {
        break;
      }
      if (Ready <= 0) {
        continue;
      }
      const ssize_t N = recv(Fd, Buffer, sizeof(Buffer), 0);
      if (N <= 0) {
        // Zero is the client's end-of-file, a negative result an error. The flag reflects
        // whichever connection ended its reading last.
        FSawEOF = N == 0;
        if (N == 0 && FMode == TPeerMode::ReplyAfterEOF) {
          const std::string Reply = FGreeting + Read;
          (void)send(Fd, Reply.data(), Reply.size(), MSG_NOSIGNAL);
        }
        shutdown(Fd, SHUT_WR);
        break;
      }
      if (FMode == TPeerMode::ReplyAfterEOF) {
        Read.append(Buffer, static_cast<size_t>(N));
        continue;
      }
      // send may take fewer bytes than asked, so the rest is sent again from Done.
      for (ssize_t Done = 0; Done < N;) {
        const ssize_t W = send(Fd, Buffer + Done, static_cast<size_t>(N - Done), MSG_NOSIGNAL);
        if (W <= 0) {
          break;
        }
        Done += W;
      }
      FBytes.fetch_add(N);
    }
  }
  // The descriptor leaves FOpen before it is closed; otherwise the destructor could shut down an
  // unrelated socket that was given the same number.
  std::lock_guard<std::mutex> G(FLock);
  for (auto It = FOpen.begin(); It != FOpen.end(); ++It) {
    if (*It == Fd) {
      FOpen.erase(It);
      break;
    }
  }
  close(Fd);
}

int ConnectLoopback(int Port) {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  if (connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

}  // namespace qn::test
