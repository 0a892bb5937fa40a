// A loopback TCP relay between a client and a PostgreSQL server that reads the client's
// side of the stream as protocol 3 messages and counts them by type, and counts the
// client's waits: each time the server answers after the client has sent something, the
// client has waited once. Tests point a connection at Port() and assert how many messages
// and round trips one call costs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qn::test {

// TPgTraffic: what the clients sent since the last Reset.
struct TPgTraffic {
  // Frontend messages by type byte ('P' Parse, 'B' Bind, 'D' Describe, 'E' Execute, 'C'
  // Close, 'S' Sync, 'Q' Query, 'H' Flush, ...). Untyped startup messages are not counted.
  std::map<char, int> Messages;
  // Waits: client bursts the server answered.
  int Waits = 0;
  // Connections accepted.
  int Connections = 0;

  int Count(char Type) const {
    auto It = Messages.find(Type);
    return It == Messages.end() ? 0 : It->second;
  }
  // Describe: "waits=N P=.. B=.." for failure messages.
  std::string Describe() const;
};

class TPgCountingRelay {
 public:
  TPgCountingRelay() = default;
  ~TPgCountingRelay();
  TPgCountingRelay(const TPgCountingRelay &) = delete;
  TPgCountingRelay &operator=(const TPgCountingRelay &) = delete;

  // Start: listens on 127.0.0.1 on a free port and relays each accepted connection to
  // Host:Port. False with Error set when the listener cannot be made.
  bool Start(const std::string &Host, uint16_t Port, std::string &Error);
  uint16_t Port() const noexcept { return FPort; }
  // Traffic: a copy of the counts so far. A client that has its answer has been counted
  // up to the request that answer belongs to.
  TPgTraffic Traffic() const;
  void Reset();
  // Stop: closes every connection and the listener; also done by the destructor.
  void Stop();

 private:
  void Run();

  int FListener = -1;
  int FWakeRead = -1;
  int FWakeWrite = -1;
  uint16_t FPort = 0;
  std::string FHost;
  uint16_t FServerPort = 0;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  TPgTraffic FTraffic;
};

}  // namespace qn::test
