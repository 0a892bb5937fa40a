// Debian's OpenSSH server for the tests, run as a black box: its own host keys (made with
// ssh-keygen in a temporary folder), its own configuration, a free loopback port, in the
// foreground (-D -e) as the current user, stopped and waited for at the end. The system's
// sshd and its files are never touched.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "keys/Key.h"

namespace qn::test {

// UnderCI: the tests run in CI (CI=true), where a missing server is a failure, not a skip.
bool UnderCI();

// FindSshd / FindSshKeygen: the programs' paths, empty when not installed.
std::string FindSshd();
std::string FindSshKeygen();

// TSshdHostKeys: one host key of each kind the tests use, made once per process.
class TSshdHostKeys {
 public:
  // Get: the process's keys; null when ssh-keygen is missing or failed.
  static TSshdHostKeys *Get();
  ~TSshdHostKeys();

  const std::string &Dir() const { return FDir; }
  // Files: the private-key files (for HostKey lines).
  std::vector<std::string> Files() const;
  // PublicKey: the public key of a kind ("ed25519", "ecdsa256", "ecdsa384", "ecdsa521",
  // "rsa") as read from its .pub file.
  std::unique_ptr<TNvKey> PublicKey(const std::string &Kind) const;

 private:
  TSshdHostKeys() = default;
  bool Make(const std::string &Keygen);
  std::string FDir;
};

// TSshd: one sshd. Options are extra "-o Name=Value" settings.
class TSshd {
 public:
  explicit TSshd(const std::vector<std::string> &Options = {});
  ~TSshd();
  TSshd(const TSshd &) = delete;
  TSshd &operator=(const TSshd &) = delete;

  bool Ready() const { return FReady; }
  int Port() const { return FPort; }
  // Log: what sshd wrote so far (for failure messages).
  std::string Log() const;

 private:
  std::string FDir;
  int FPort = 0;
  pid_t FPid = -1;
  bool FReady = false;
};

}  // namespace qn::test
