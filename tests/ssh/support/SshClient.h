// A client set-up for the connection tests: the default algorithm lists, a random generator
// and connection information, and a loopback transport.
#pragma once

#include <memory>

#include "crypto/Random.h"
#include "net/RkVioTcp.h"
#include "ssh/SSH2Connection.h"

namespace qn::test {

struct TSshClientSetup {
  TSshClientSetup();
  TNvRandomLFSR Random;
  TNvSSHClientInfo Info;
  TSshConnectionParameters Params;
};

// NewLoopbackVio: an unconnected TCP transport to 127.0.0.1:Port with a receive time-out.
std::unique_ptr<TRkVioTcp> NewLoopbackVio(int Port, Integer TimeoutSeconds = 20);

// WaitUntil: polls Condition every 10 ms for up to Milliseconds; its last answer.
template <class TCondition>
bool WaitUntil(TCondition Condition, int Milliseconds) {
  for (int Waited = 0; Waited < Milliseconds; Waited += 10) {
    if (Condition()) {
      return true;
    }
    Sleep(10);
  }
  return Condition();
}

}  // namespace qn::test
