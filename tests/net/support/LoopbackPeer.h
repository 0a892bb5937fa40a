// Raw POSIX loopback peers for the transport tests: listeners, scripted servers and a
// listener that never answers. Independent of the transport under test.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qn::test {

// TLoopbackListener: a listening TCP socket on 127.0.0.1 (or ::1) with a free port.
class TLoopbackListener {
 public:
  explicit TLoopbackListener(bool IPv6 = false, int Backlog = 16);
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener &) = delete;
  TLoopbackListener &operator=(const TLoopbackListener &) = delete;

  int Port() const { return FPort; }
  int Fd() const { return FFd; }
  // Accept: the next connection, or -1 after TimeoutMs.
  int Accept(int TimeoutMs = 5000);

 private:
  int FFd = -1;
  int FPort = 0;
};

// TSilentListener: a listener whose accept queue is full, so a further connect to it stays
// unanswered (its SYN is dropped) until the client gives up.
class TSilentListener {
 public:
  TSilentListener();
  ~TSilentListener();
  int Port() const { return FListener.Port(); }

 private:
  TLoopbackListener FListener{false, 0};
  std::vector<int> FFillers;
};

// TScriptedServer: accepts one connection on its own thread and runs Script on it; the
// descriptor is closed after the script returns. Join waits for the script.
class TScriptedServer {
 public:
  using TScript = std::function<void(int Fd)>;
  explicit TScriptedServer(TScript Script, bool IPv6 = false);
  ~TScriptedServer();
  int Port() const { return FListener.Port(); }
  void Join();
  bool Accepted() const { return FAccepted.load(); }

 private:
  TLoopbackListener FListener;
  std::atomic<bool> FAccepted{false};
  std::thread FThread;
};

// RecvExactly: N bytes from Fd (less when the peer closes or TimeoutMs passes).
std::string RecvExactly(int Fd, size_t N, int TimeoutMs = 5000);
// RecvUntil: bytes up to and including Terminator (or what arrived before close/time-out).
std::string RecvUntil(int Fd, const std::string &Terminator, int TimeoutMs = 5000);
// SendText: all of Data.
bool SendText(int Fd, const std::string &Data);
// WaitClosed: true when the peer closes within TimeoutMs (data before that is discarded).
bool WaitClosed(int Fd, int TimeoutMs = 5000);

}  // namespace qn::test
