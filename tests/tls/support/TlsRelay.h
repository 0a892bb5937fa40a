// A relay on loopback between a TLS client and a TLS server (openssl's or ours) that may
// change the handshake records on their way, for the refusals a broken record owes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "runtime/System.h"

namespace qn::test {

// TRelay: takes one connection and passes its bytes to the server on ServerPort and back;
// until each direction's ChangeCipherSpec every whole record goes through that direction's
// Change first (null: unchanged). Stops after 20 seconds or when either side closes.
class TRelay {
 public:
  using TChange = std::function<void(TBytes &Record)>;
  TRelay(int ServerPort, TChange ClientToServer, TChange ServerToClient);
  ~TRelay();
  TRelay(const TRelay &) = delete;
  TRelay &operator=(const TRelay &) = delete;
  int Port() const { return FPort; }

 private:
  void Run();

  int FServerPort;
  TChange FChange[2];
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// ConnectLoopback: a TCP connection to Port on 127.0.0.1, trying for up to 5 s while the
// server starts; -1 when none is made.
int ConnectLoopback(int Port);
// SendAll: Count bytes of Data on Fd, stopping at the first failed send.
void SendAll(int Fd, const uint8_t *Data, size_t Count);

// FlipServerKeyExchangeSignature: changes the last byte of a ServerKeyExchange (its signature)
// wherever it lies in a handshake record.
void FlipServerKeyExchangeSignature(TBytes &Record);

}  // namespace qn::test
