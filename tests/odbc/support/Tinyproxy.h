// Debian's tinyproxy for the Driver Manager tests: in the foreground on a free loopback port
// with Basic authentication, logging every request; stopped (and waited for) at the end.
#pragma once

#include <sys/types.h>

#include <string>

namespace qn::test {

class TTinyproxy {
 public:
  TTinyproxy(const std::string &User, const std::string &Password);
  ~TTinyproxy();
  TTinyproxy(const TTinyproxy &) = delete;
  TTinyproxy &operator=(const TTinyproxy &) = delete;
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }
  // Log: what tinyproxy logged so far.
  std::string Log() const;

 private:
  std::string FDir;
  int FPort = 0;
  pid_t FPid = -1;
  bool FReady = false;
};

}  // namespace qn::test
