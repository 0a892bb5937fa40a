/*
 * Runs external OpenSSH programs to give tests real keys and a live server on loopback. Host keys
 * are made once per process and shared by the servers started in it, while each server and client
 * key has a temporary folder that its destructor removes. Starting a server writes its
 * configuration and authorized keys first, then spawns it and polls until it accepts a connection
 * or stops. Failures are reported through state and not thrown, so callers check readiness before
 * using the port. Stopping signals the child, reaps it and only then removes the folder.
 */
#include "ssh/support/Sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "crypto/Base64.h"
#include "ssh/support/SshAuth.h"

extern char **environ;

namespace qn::test {

namespace {

using namespace std::chrono_literals;

// Paths are tried in order and the first executable one wins; PATH is not searched. An empty
// result means none was found.
std::string FindProgram(std::initializer_list<const char *> Paths) {
  for (const char *P : Paths) {
    if (access(P, X_OK) == 0) {
      return P;
    }
  }
  return {};
}

// RunQuiet: runs a program to its end with its output discarded; true on exit status 0.
bool RunQuiet(const std::vector<std::string> &Args) {
  // Argv only borrows the characters held by Args, so Args must outlive the spawn. Argv[0] has to
  // be a full path, because posix_spawn does not search PATH.
  std::vector<char *> Argv;
  for (const std::string &A : Args) {
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t Pid = -1;
  const int Rc = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) {
    return false;
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  // A program ended by a signal has no exit status and counts as failed.
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

std::string MakeTempDir(const char *Prefix) {
  std::string Template = std::string("/tmp/") + Prefix + "-XXXXXX";
  // mkdtemp replaces the six X characters inside Template itself, so the same string then holds
  // the real path.
  if (mkdtemp(Template.data()) == nullptr) {
    return {};
  }
  return Template;
}

void RemoveTree(const std::string &Dir) {
  // MakeTempDir gives an empty name on failure, and the destructors still pass it here; there is
  // then nothing to remove.
  if (!Dir.empty()) {
    RunQuiet({"/bin/rm", "-rf", Dir});
  }
}

// FreePort: a port taken from a loopback listener that is closed right away.
int FreePort() {
  int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof(A);
  int Port = 0;
  // sin_port is still 0 here, which lets the kernel choose the port; getsockname then writes the
  // choice back into A. If either call fails, the result is 0.
  if (bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0 &&
      getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &Len) == 0) {
    Port = ntohs(A.sin_port);
  }
  close(Fd);
  return Port;
}

bool Accepts(int Port) {
  int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  const bool Ok = connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0;
  close(Fd);
  return Ok;
}

// Kind serves both as part of the key's file name and as the name PublicKey is asked for: "rsa"
// gives ssh_host_rsa_key and ssh_host_rsa_key.pub. Make, Files and PublicKey must build that name
// alike.
struct TKeyKind {
  const char *Kind;
  std::vector<std::string> Args;
};

const std::vector<TKeyKind> &KeyKinds() {
  static const std::vector<TKeyKind> Kinds = {
      {"ed25519", {"-t", "ed25519"}},
      {"ecdsa256", {"-t", "ecdsa", "-b", "256"}},
      {"ecdsa384", {"-t", "ecdsa", "-b", "384"}},
      {"ecdsa521", {"-t", "ecdsa", "-b", "521"}},
      {"rsa", {"-t", "rsa", "-b", "2048"}},
  };
  return Kinds;
}

}  // namespace

bool UnderCI() {
  const char *CI = std::getenv("CI");
  // Only the exact value "true" counts; "1" or "TRUE" does not.
  return CI != nullptr && std::string(CI) == "true";
}

std::string FindSshd() { return FindProgram({"/usr/sbin/sshd", "/usr/local/sbin/sshd"}); }

std::string FindSshKeygen() { return FindProgram({"/usr/bin/ssh-keygen", "/usr/local/bin/ssh-keygen"}); }

// ---- Client keys ------------------------------------------------------------------------------

TClientKeyFile::TClientKeyFile(const std::vector<std::string> &TypeArgs, const std::string &Passphrase,
                               const std::vector<std::string> &Extra) {
  const std::string Keygen = FindSshKeygen();
  FDir = MakeTempDir("qn-client-key");
  // An early return leaves FMade false and FPath empty.
  if (Keygen.empty() || FDir.empty()) {
    return;
  }
  FPath = FDir + "/id_key";
  std::vector<std::string> Args = {Keygen, "-q", "-N", Passphrase, "-C", "qn-test-user", "-f", FPath};
  Args.insert(Args.end(), TypeArgs.begin(), TypeArgs.end());
  Args.insert(Args.end(), Extra.begin(), Extra.end());
  FMade = RunQuiet(Args);
}

TClientKeyFile::~TClientKeyFile() { RemoveTree(FDir); }

std::string TClientKeyFile::PublicLine() const {
  std::ifstream In(FPath + ".pub");
  std::string Line;
  std::getline(In, Line);
  return Line;
}

// ---- Host keys --------------------------------------------------------------------------------

TSshdHostKeys *TSshdHostKeys::Get() {
  static std::once_flag Once;
  static TSshdHostKeys *Keys = nullptr;
  // The attempt is made once, even when it fails: later calls then return null without running
  // ssh-keygen again.
  std::call_once(Once, [] {
    const std::string Keygen = FindSshKeygen();
    if (Keygen.empty()) {
      return;
    }
    auto *K = new TSshdHostKeys();
    if (K->Make(Keygen)) {
      Keys = K;
      // The folder goes with the process.
      std::atexit([] { delete Keys; });
    } else {
      delete K;
    }
  });
  return Keys;
}

TSshdHostKeys::~TSshdHostKeys() { RemoveTree(FDir); }

bool TSshdHostKeys::Make(const std::string &Keygen) {
  FDir = MakeTempDir("qn-sshd-keys");
  if (FDir.empty()) {
    return false;
  }
  for (const TKeyKind &K : KeyKinds()) {
    std::vector<std::string> Args = {
        Keygen, "-q", "-N", "", "-C", std::string("qn-test-") + K.Kind, "-f", FDir + "/ssh_host_" + K.Kind + "_key"};
    Args.insert(Args.end(), K.Args.begin(), K.Args.end());
    // One failed kind fails the whole set; Get then deletes the object, whose destructor removes
    // the keys already made.
    if (!RunQuiet(Args)) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> TSshdHostKeys::Files() const {
  std::vector<std::string> Out;
  for (const TKeyKind &K : KeyKinds()) {
    Out.push_back(FDir + "/ssh_host_" + K.Kind + "_key");
  }
  return Out;
}

std::unique_ptr<TNvKey> TSshdHostKeys::PublicKey(const std::string &Kind) const {
  std::ifstream In(FDir + "/ssh_host_" + Kind + "_key.pub");
  std::string Type, Blob;
  // A .pub line reads "type base64 comment"; the two extractions stop at white space, so the
  // comment is left out.
  In >> Type >> Blob;
  const TBytes Raw = TBase64::Decode(reinterpret_cast<const uint8_t *>(Blob.data()), Blob.size());
  auto Key = std::make_unique<TNvKey>();
  Key->ImportSSHPublicKey(Raw);
  return Key;
}

// ---- sshd ---------------------------------------------------------------------------------------

namespace {

// PasswordHash: the SHA-512 crypt form of Password, made by openssl.
std::string PasswordHash(const std::string &Password) {
  std::string Out;
  const std::string Command = "openssl passwd -6 -salt qnsshdsalt '" + Password + "'";
  FILE *P = popen(Command.c_str(), "r");
  if (P == nullptr) {
    return Out;
  }
  char Buf[256];
  while (fgets(Buf, sizeof Buf, P) != nullptr) {
    Out += Buf;
  }
  pclose(P);
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) {
    Out.pop_back();
  }
  // Output that is not a "$6$" hash, including none at all, becomes empty, which the TSshd
  // constructor treats as a failed start.
  return Out.rfind("$6$", 0) == 0 ? Out : std::string();
}

}  // namespace

// Each early return leaves FReady false, and the destructor still cleans up whatever was made by
// then.
TSshd::TSshd(const std::vector<std::string> &Options, const std::string &LoginPassword) {
  const std::string Binary = FindSshd();
  TSshdHostKeys *Keys = TSshdHostKeys::Get();
  if (Binary.empty() || Keys == nullptr) {
    return;
  }
  // The privilege-separation folder sshd insists on; made when missing, left in place.
  mkdir("/run/sshd", 0755);
  FDir = MakeTempDir("qn-sshd");
  if (FDir.empty()) {
    return;
  }
  FPort = FreePort();
  const std::string Conf = FDir + "/sshd_config";
  {
    // The enclosing block closes the stream, so the configuration is fully written before sshd
    // starts.
    std::ofstream C(Conf);
    C << "Port " << FPort << "\n"
      << "ListenAddress 127.0.0.1\n";
    for (const std::string &F : Keys->Files()) {
      C << "HostKey " << F << "\n";
    }
    C << "PidFile " << FDir << "/sshd.pid\n"
      << "UsePAM no\n"
      << "StrictModes no\n"
      << "PermitRootLogin yes\n"
      << "PasswordAuthentication yes\n"
      << "KbdInteractiveAuthentication no\n"
      << "PubkeyAuthentication yes\n"
      << "AuthorizedKeysFile " << FDir << "/authorized_keys\n"
      << "LoginGraceTime 60\n"
      << "MaxStartups 50\n"
      << "LogLevel DEBUG2\n";
  }
  std::ofstream(FDir + "/authorized_keys") << AuthorizedKeyLine() << "\n";
  std::vector<std::string> Args;
  std::string Program = Binary;
  if (!LoginPassword.empty()) {
    const std::string Hash = PasswordHash(LoginPassword);
    if (Hash.empty()) {
      return;
    }
    const std::string Shadow = FDir + "/shadow";
    std::ofstream(Shadow) << StringToUtf8(LoginName()) << ":" << Hash << ":19000:0:99999:7:::\n";
    chmod(Shadow.c_str(), 0600);
    // The bind mount lives in sshd's own namespace only, and goes with it.
    Program = "/usr/bin/unshare";
    // sh takes Shadow as $0 and the sshd command line appended below as "$@". Both unshare and sh
    // replace themselves by exec, so FPid ends up naming sshd itself and the destructor's signals
    // reach it.
    Args = {Program,
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind \"$0\" /etc/shadow && exec \"$@\"",
            Shadow};
  }
  for (const std::string &A : {Binary, std::string("-D"), std::string("-e"), std::string("-f"), Conf}) {
    Args.push_back(A);
  }
  // For settings that take a single value, -o wins over the file: "PasswordAuthentication=no"
  // overrides the "yes" written above.
  for (const std::string &O : Options) {
    Args.push_back("-o");
    Args.push_back(O);
  }
  std::vector<char *> Argv;
  for (const std::string &A : Args) {
    Argv.push_back(const_cast<char *>(A.c_str()));
  }
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  const std::string LogFile = FDir + "/sshd.log";
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  // With -e sshd logs to standard error, so this file is what Log() reads.
  posix_spawn_file_actions_addopen(&Actions, 2, LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  const int Rc = posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) {
    FPid = -1;
    return;
  }
  // Waits up to about 5 s (200 rounds of 25 ms). When that runs out FReady stays false but FPid is
  // kept, so the destructor still stops the process.
  for (int I = 0; I < 200; ++I) {
    int Status = 0;
    if (waitpid(FPid, &Status, WNOHANG) == FPid) {
      // The child has been reaped, so its number may be reused; -1 keeps the destructor from
      // signalling it.
      FPid = -1;  // it stopped: a bad option or configuration; the log tells
      return;
    }
    if (Accepts(FPort)) {
      FReady = true;
      return;
    }
    std::this_thread::sleep_for(25ms);
  }
}

TSshd::~TSshd() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    int Status = 0;
    // SIGTERM gets about 2 s (100 rounds of 20 ms) to work.
    for (int I = 0; I < 100 && waitpid(FPid, &Status, WNOHANG) == 0; ++I) {
      std::this_thread::sleep_for(20ms);
    }
    // If the loop already reaped the child, waitpid answers -1 here and not 0, so SIGKILL goes
    // only to a child still running.
    if (waitpid(FPid, &Status, WNOHANG) == 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &Status, 0);
    }
  }
  RemoveTree(FDir);
}

void TSshd::Authorize(const std::string &Line) {
  // Appending keeps the line the constructor wrote, so the default test key goes on working.
  std::ofstream(FDir + "/authorized_keys", std::ios::app) << Line << "\n";
}

std::string TSshd::Log() const {
  std::ifstream In(FDir + "/sshd.log");
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

}  // namespace qn::test
