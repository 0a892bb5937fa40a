// `openssl s_server` on loopback for the TLS client's tests: a fresh self-signed
// certificate for localhost, TLS 1.2, its output in a file; stopped (by its own process id)
// when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "keys/support/OpensslTool.h"

namespace qn::test {

class TServer {
 public:
  explicit TServer(const TToolDir &Dir) : TServer(Dir, {"-tls1_2"}) {}
  // Options: s_server's protocol options (and any others) in place of -tls1_2.
  TServer(const TToolDir &Dir, const std::vector<std::string> &Options);
  ~TServer();
  TServer(const TServer &) = delete;
  TServer &operator=(const TServer &) = delete;
  std::string Output() const;
  // WaitFor: whether Text shows in the output within five seconds.
  bool WaitFor(const std::string &Text) const;
  bool Started() const { return FPid > 0 && WaitFor("ACCEPT"); }
  int Port() const { return FPort; }
  // Send: Text typed into s_server, which sends it to the connected client.
  bool Send(const std::string &Text) const;

 private:
  std::string FOut;
  int FPort = 0;
  pid_t FPid = -1;
  int FStdin = -1;
};

}  // namespace qn::test
