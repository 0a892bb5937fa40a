/*
 * Accepts loopback connections on one background thread, opens a server connection for each and
 * copies bytes both ways while tallying the client's messages and waits. Start makes the listener
 * and a wake pipe before the thread enters Run, which alone holds the pairs; Stop wakes and joins
 * it, then closes the descriptors. Client bytes pass through a small stream parser before they are
 * sent on. A mutex guards the counts, which callers may read or reset while the thread runs.
 */
#include "support/PgCountingRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace qn::test {

namespace {

constexpr uint32_t SslRequestCode = 80877103;
constexpr uint32_t GssRequestCode = 80877104;
constexpr uint32_t CancelRequestCode = 80877102;

bool SendAll(int Fd, const uint8_t *Data, size_t Count) {
  while (Count > 0) {
    // send may take only part of the data. MSG_NOSIGNAL makes a closed peer an error return
    // instead of a SIGPIPE that could end the test process.
    ssize_t N = ::send(Fd, Data, Count, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N <= 0) {
      return false;
    }
    Data += N;
    Count -= static_cast<size_t>(N);
  }
  return true;
}

int ConnectTo(const std::string &Host, uint16_t Port) {
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo *Found = nullptr;
  if (::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &Hints, &Found) != 0) {
    return -1;
  }
  int Fd = -1;
  // Tries the resolved addresses in turn until one connects, since a name may resolve to both IPv6
  // and IPv4 with the server on one only.
  for (addrinfo *A = Found; A != nullptr && Fd < 0; A = A->ai_next) {
    Fd = ::socket(A->ai_family, A->ai_socktype | SOCK_CLOEXEC, A->ai_protocol);
    if (Fd >= 0 && ::connect(Fd, A->ai_addr, A->ai_addrlen) != 0) {
      ::close(Fd);
      Fd = -1;
    }
  }
  ::freeaddrinfo(Found);
  if (Fd >= 0) {
    int One = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
  }
  return Fd;
}

uint32_t BigEndian32(const uint8_t *P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}

// TClientStream: reads the client's bytes as they come, message by message, without
// keeping more than a header.
struct TClientStream {
  bool Startup = true;       // untyped messages until the startup packet
  bool AwaitSslAnswer = false;
  bool Opaque = false;       // TLS or a cancel request: nothing more to read
  std::array<uint8_t, 8> Header{};
  // HeaderLen and Skip carry over between calls, because a read may end inside a header or a body.
  size_t HeaderLen = 0;
  uint64_t Skip = 0;

  // Feed: counts every message whose header is complete in Data.
  void Feed(const uint8_t *Data, size_t Count, std::map<char, int> &Messages) {
    while (Count > 0 && !Opaque) {
      if (Skip > 0) {
        size_t N = Skip < Count ? static_cast<size_t>(Skip) : Count;
        Skip -= N;
        Data += N;
        Count -= N;
        continue;
      }
      // A startup header is a four-byte length and a four-byte code; later ones are a type byte
      // and then the length.
      const size_t Want = Startup ? 8 : 5;
      while (HeaderLen < Want && Count > 0) {
        Header[HeaderLen++] = *Data++;
        --Count;
      }
      if (HeaderLen < Want) {
        return;
      }
      HeaderLen = 0;
      if (Startup) {
        const uint32_t Length = BigEndian32(Header.data());
        const uint32_t Code = BigEndian32(Header.data() + 4);
        // The length counts the header itself, so an SSL request of length 8 leaves nothing to
        // skip. A shorter value gives 0 instead of wrapping round to a huge unsigned number.
        Skip = Length >= 8 ? Length - 8 : 0;
        // Startup stays true: a client refused encryption goes on with another untyped packet on
        // the same connection.
        if (Code == SslRequestCode || Code == GssRequestCode) {
          AwaitSslAnswer = true;
        } else if (Code == CancelRequestCode) {
          Opaque = true;
        } else {
          Startup = false;
        }
        continue;
      }
      ++Messages[static_cast<char>(Header[0])];
      const uint32_t Length = BigEndian32(Header.data() + 1);
      // The length counts its own four bytes but not the type: a Query for SELECT 1 carries 13, so
      // 9 bytes are skipped, the text and its final zero.
      Skip = Length >= 4 ? Length - 4 : 0;
    }
  }
};

struct TPair {
  int Client = -1;
  int Server = -1;
  TClientStream Stream;
  // Set by client data and cleared by the server's next data, so an answer split over several
  // reads counts as one wait.
  bool ClientSpoke = false;
  ~TPair() {
    if (Client >= 0) {
      ::close(Client);
    }
    if (Server >= 0) {
      ::close(Server);
    }
  }
};

}  // namespace

std::string TPgTraffic::Describe() const {
  std::string Out = "waits=" + std::to_string(Waits);
  for (const auto &[Type, N] : Messages) {
    Out += ' ';
    Out += Type;
    Out += '=' + std::to_string(N);
  }
  return Out;
}

TPgCountingRelay::~TPgCountingRelay() { Stop(); }

bool TPgCountingRelay::Start(const std::string &Host, uint16_t Port, std::string &Error) {
  FHost = Host;
  FServerPort = Port;
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListener < 0) {
    Error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof Address;
  if (::bind(FListener, reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0 ||
      ::listen(FListener, 16) != 0 ||
      ::getsockname(FListener, reinterpret_cast<sockaddr *>(&Address), &Len) != 0) {
    Error = std::string("listen: ") + std::strerror(errno);
    ::close(FListener);
    FListener = -1;
    return false;
  }
  FPort = ntohs(Address.sin_port);
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    Error = std::string("pipe: ") + std::strerror(errno);
    ::close(FListener);
    FListener = -1;
    return false;
  }
  FWakeRead = Pipe[0];
  FWakeWrite = Pipe[1];
  FStop = false;
  FThread = std::thread([this] { Run(); });
  return true;
}

void TPgCountingRelay::Stop() {
  if (FThread.joinable()) {
    FStop = true;
    const char One = 1;
    // Run may be blocked in poll with no time limit, where it cannot see FStop; the byte makes the
    // read end ready.
    [[maybe_unused]] ssize_t N = ::write(FWakeWrite, &One, 1);
    FThread.join();
  }
  // Closed only after the join, as Run uses them until it returns. The -1 left in each makes a
  // repeated Stop harmless, such as the destructor's.
  for (int *Fd : {&FListener, &FWakeRead, &FWakeWrite}) {
    if (*Fd >= 0) {
      ::close(*Fd);
      *Fd = -1;
    }
  }
}

TPgTraffic TPgCountingRelay::Traffic() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FTraffic;
}

void TPgCountingRelay::Reset() {
  std::lock_guard<std::mutex> Guard(FLock);
  FTraffic = TPgTraffic();
}

void TPgCountingRelay::Run() {
  std::vector<std::unique_ptr<TPair>> Pairs;
  std::vector<uint8_t> Buffer(65536);
  while (!FStop) {
    std::vector<pollfd> Fds;
    Fds.push_back({FWakeRead, POLLIN, 0});
    Fds.push_back({FListener, POLLIN, 0});
    for (const auto &P : Pairs) {
      Fds.push_back({P->Client, POLLIN, 0});
      Fds.push_back({P->Server, POLLIN, 0});
    }
    if (::poll(Fds.data(), Fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (Fds[0].revents != 0) {
      return;
    }
    if (Fds[1].revents & POLLIN) {
      int Client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (Client >= 0) {
        int Server = ConnectTo(FHost, FServerPort);
        if (Server < 0) {
          ::close(Client);
        } else {
          int One = 1;
          ::setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
          auto P = std::make_unique<TPair>();
          P->Client = Client;
          P->Server = Server;
          Pairs.push_back(std::move(P));
          std::lock_guard<std::mutex> Guard(FLock);
          ++FTraffic.Connections;
        }
      }
    }
    std::vector<size_t> Closed;
    // A pair accepted in this round has no entry in Fds yet, and the second condition leaves it
    // for the next poll. With one older pair Fds has 4 entries; index 1 would need entry 5, so the
    // loop ends.
    for (size_t I = 0; I < Pairs.size() && 2 + 2 * I + 1 < Fds.size(); ++I) {
      TPair &P = *Pairs[I];
      bool Done = false;
      if (Fds[2 + 2 * I].revents != 0) {
        ssize_t N = ::recv(P.Client, Buffer.data(), Buffer.size(), 0);
        if (N <= 0) {
          Done = true;
        } else {
          {
            // Counted before the bytes go to the server, so a client that has its answer finds the
            // request already in the tallies.
            std::lock_guard<std::mutex> Guard(FLock);
            P.Stream.Feed(Buffer.data(), static_cast<size_t>(N), FTraffic.Messages);
            P.ClientSpoke = true;
          }
          Done = !SendAll(P.Server, Buffer.data(), static_cast<size_t>(N));
        }
      }
      if (!Done && Fds[2 + 2 * I + 1].revents != 0) {
        ssize_t N = ::recv(P.Server, Buffer.data(), Buffer.size(), 0);
        if (N <= 0) {
          Done = true;
        } else {
          {
            std::lock_guard<std::mutex> Guard(FLock);
            if (P.Stream.AwaitSslAnswer) {
              P.Stream.AwaitSslAnswer = false;
              // An answer of S means TLS follows, which cannot be read as messages. The flag is
              // set before the answer is passed on, so the client's first TLS bytes already find
              // it.
              P.Stream.Opaque = Buffer[0] == 'S';
            }
            if (P.ClientSpoke) {
              ++FTraffic.Waits;
              P.ClientSpoke = false;
            }
          }
          Done = !SendAll(P.Client, Buffer.data(), static_cast<size_t>(N));
        }
      }
      if (Done) {
        Closed.push_back(I);
      }
    }
    // Erased from the highest index down, so the lower indexes still to come stay right.
    // Destroying a pair closes both its sockets.
    for (auto It = Closed.rbegin(); It != Closed.rend(); ++It) {
      Pairs.erase(Pairs.begin() + static_cast<std::ptrdiff_t>(*It));
    }
  }
}

}  // namespace qn::test
