/*
 * Forwards one loopback TCP connection in both directions, handing whole TLS records to a callback
 * while a direction is still unencrypted. The constructor binds and listens before starting the
 * thread, so a client may connect as soon as the object exists. The thread accepts that client,
 * dials the server and copies bytes until a side closes, the deadline passes or the destructor
 * raises the stop flag. In the paired arrays, slot 0 is for bytes from the client and slot 1 for
 * bytes from the server.
 */
#include "tls/support/TlsRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace qn::test {

using namespace std::chrono_literals;

int ConnectLoopback(int Port) {
  for (int I = 0; I < 200; ++I) {
    // Each try takes a new socket, since one whose connect failed cannot portably be used again.
    const int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(Port));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0) {
      return S;
    }
    close(S);
    std::this_thread::sleep_for(25ms);
  }
  return -1;
}

void SendAll(int Fd, const uint8_t *Data, size_t Count) {
  size_t Done = 0;
  while (Done < Count) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // process.
    const ssize_t N = send(Fd, Data + Done, Count - Done, MSG_NOSIGNAL);
    if (N <= 0) {
      return;
    }
    Done += static_cast<size_t>(N);
  }
}

TRelay::TRelay(int ServerPort, TChange ClientToServer, TChange ServerToClient)
    : FServerPort(ServerPort), FChange{std::move(ClientToServer), std::move(ServerToClient)} {
  FListen = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 so that the system picks a free one, which getsockname then reads back.
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  if (bind(FListen, reinterpret_cast<sockaddr *>(&A), L) == 0 && listen(FListen, 2) == 0 &&
      getsockname(FListen, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
    FPort = ntohs(A.sin_port);
  }
  FThread = std::thread([this] { Run(); });
}

TRelay::~TRelay() {
  FStop = true;
  FThread.join();
  close(FListen);
}

void TRelay::Run() {
  pollfd Accept{FListen, POLLIN, 0};
  if (poll(&Accept, 1, 10000) != 1) {
    return;
  }
  const int Client = accept(FListen, nullptr, nullptr);
  const int Server = ConnectLoopback(FServerPort);
  const int Fds[2] = {Client, Server};
  TBytes Pending[2];
  bool Plain[2] = {true, true};
  uint8_t Buf[65536];
  const auto Deadline = std::chrono::steady_clock::now() + 20s;
  while (!FStop && std::chrono::steady_clock::now() < Deadline) {
    pollfd P[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
    if (poll(P, 2, 100) <= 0) {
      continue;
    }
    bool Closed = false;
    for (int I = 0; I < 2; ++I) {
      if ((P[I].revents & (POLLIN | POLLHUP)) == 0) {
        continue;
      }
      const ssize_t N = recv(Fds[I], Buf, sizeof Buf, 0);
      if (N <= 0) {
        Closed = true;
        continue;
      }
      if (!Plain[I]) {
        SendAll(Fds[1 - I], Buf, static_cast<size_t>(N));
        continue;
      }
      TBytes &In = Pending[I];
      In.insert(In.end(), Buf, Buf + N);
      // Bytes 3 and 4 are the big-endian body length: 0x01 0x02 means 258, so 263 bytes must be
      // present. A shorter remainder waits for the next read.
      while (Plain[I] && In.size() >= 5 && In.size() >= 5 + static_cast<size_t>((In[3] << 8) | In[4])) {
        const size_t Length = 5 + static_cast<size_t>((In[3] << 8) | In[4]);
        TBytes Record(In.begin(), In.begin() + static_cast<std::ptrdiff_t>(Length));
        In.erase(In.begin(), In.begin() + static_cast<std::ptrdiff_t>(Length));
        // Type 20 is ChangeCipherSpec. The type is read before the callback can alter the record.
        Plain[I] = Record[0] != 20;
        if (FChange[I]) {
          FChange[I](Record);
        }
        SendAll(Fds[1 - I], Record.data(), Record.size());
      }
      // Encrypted bytes that came in the same read as ChangeCipherSpec must leave now, because
      // later reads bypass Pending.
      if (!Plain[I] && !In.empty()) {
        SendAll(Fds[1 - I], In.data(), In.size());
        In.clear();
      }
    }
    if (Closed) {
      break;
    }
  }
  close(Client);
  close(Server);
}

void FlipServerKeyExchangeSignature(TBytes &Record) {
  if (Record[0] != 22) {
    return;
  }
  size_t Pos = 5;
  while (Pos + 4 <= Record.size()) {
    // One record may hold several messages, each with a type byte and a 3-byte length. A message
    // that runs past the record is left unchanged.
    const size_t Length = (static_cast<size_t>(Record[Pos + 1]) << 16) | (Record[Pos + 2] << 8) | Record[Pos + 3];
    if (Record[Pos] == 12 && Pos + 4 + Length <= Record.size()) {
      Record[Pos + 4 + Length - 1] ^= 0x01;
    }
    Pos += 4 + Length;
  }
}

}  // namespace qn::test
