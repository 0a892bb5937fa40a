// A peer written in Python for the Driver Manager tests: started with its arguments, it
// prints the loopback port it listens on; stopped (by its own process id) when the object
// goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qn::test {

class TPythonPeer {
 public:
  TPythonPeer(const std::string &Script, const std::vector<std::string> &Args);
  ~TPythonPeer() { Stop(); }
  TPythonPeer(const TPythonPeer &) = delete;
  TPythonPeer &operator=(const TPythonPeer &) = delete;
  void Stop();
  // Port: the port the script printed; 0 when it did not start.
  int Port() const { return FPort; }

 private:
  pid_t FPid = -1;
  int FPort = 0;
};

// TestCertificate: a fresh self-signed certificate for localhost and its key in a temporary
// folder (removed when the object goes); empty paths when the openssl tool failed.
class TTestCertificate {
 public:
  TTestCertificate();
  ~TTestCertificate();
  TTestCertificate(const TTestCertificate &) = delete;
  TTestCertificate &operator=(const TTestCertificate &) = delete;
  const std::string &Cert() const { return FCert; }
  const std::string &Key() const { return FKey; }

 private:
  std::string FDir;
  std::string FCert;
  std::string FKey;
};

}  // namespace qn::test
