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

// TClientKeyFile: a user key made by ssh-keygen for one test, in a folder of its own that
// goes with the object.
class TClientKeyFile {
 public:
  // TypeArgs: ssh-keygen's type options ("-t", "rsa", "-b", "2048"); Extra: more options
  // ("-m", "PEM" for the traditional form). An empty Passphrase leaves the file plain.
  TClientKeyFile(const std::vector<std::string> &TypeArgs, const std::string &Passphrase,
                 const std::vector<std::string> &Extra = {});
  ~TClientKeyFile();
  TClientKeyFile(const TClientKeyFile &) = delete;
  TClientKeyFile &operator=(const TClientKeyFile &) = delete;

  bool Made() const { return FMade; }
  const std::string &Path() const { return FPath; }
  // PublicLine: the authorized_keys line of the .pub file.
  std::string PublicLine() const;

 private:
  std::string FDir;
  std::string FPath;
  bool FMade = false;
};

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

// TSshd: one sshd. Options are extra "-o Name=Value" settings. With a LoginPassword, sshd
// runs in a mount namespace of its own where the password database it reads holds only the
// test user with that password (the system's files are neither read nor changed).
class TSshd {
 public:
  explicit TSshd(const std::vector<std::string> &Options = {}, const std::string &LoginPassword = {});
  ~TSshd();
  TSshd(const TSshd &) = delete;
  TSshd &operator=(const TSshd &) = delete;

  bool Ready() const { return FReady; }
  int Port() const { return FPort; }
  // Log: what sshd wrote so far (for failure messages).
  std::string Log() const;
  // Authorize: adds an authorized_keys line; sshd reads the file at each login.
  void Authorize(const std::string &Line);

 private:
  std::string FDir;
  int FPort = 0;
  pid_t FPid = -1;
  bool FReady = false;
};

}  // namespace qn::test
