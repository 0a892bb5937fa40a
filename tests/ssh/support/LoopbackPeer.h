// A plain TCP server on a loopback port for the channel tests: sshd forwards channels to it.
// Each accepted connection is served on a thread of its own; the server stops (and joins)
// when the object goes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qn::test {

enum class TPeerMode : uint8_t {
  Echo,           // sends back every byte; after the client's end-of-file it ends its side too
  GreetAndClose,  // sends Greeting, then closes at once
  ReplyAfterEOF,  // reads to the client's end-of-file, then sends Greeting and what it read, and closes
};

class TLoopbackPeer {
 public:
  explicit TLoopbackPeer(TPeerMode Mode, std::string Greeting = {});
  ~TLoopbackPeer();
  TLoopbackPeer(const TLoopbackPeer &) = delete;
  TLoopbackPeer &operator=(const TLoopbackPeer &) = delete;

  int Port() const { return FPort; }
  // Served / BytesEchoed / SawEOF: what the connections did so far.
  int Served() const { return FServed.load(); }
  long long BytesEchoed() const { return FBytes.load(); }
  bool SawEOF() const { return FSawEOF.load(); }

 private:
  void Accept();
  void Serve(int Fd);

  TPeerMode FMode;
  std::string FGreeting;
  int FListenFd = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FServed{0};
  std::atomic<long long> FBytes{0};
  std::atomic<bool> FSawEOF{false};
  std::mutex FLock;
  std::vector<std::thread> FWorkers;
  std::vector<int> FOpen;
  std::thread FAcceptor;
};

// ConnectLoopback: a connected socket to 127.0.0.1:Port, or -1.
int ConnectLoopback(int Port);

}  // namespace qn::test
