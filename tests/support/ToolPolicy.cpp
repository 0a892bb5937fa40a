/*
 * Finds out what the installed openssl and ssh tools will do by running them, and turns a refusal
 * into a sentence for a skip message. An empty string means no gap. The openssl questions first
 * check that the tool runs at all, then probe through a cache shared by the process, keyed by what
 * was asked. Handshake probes start a real server on loopback and connect to it, using
 * certificates made on first need. Tables of test cases collect their gaps in TSkippedCases.
 */
#include "support/ToolPolicy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; posix_spawnp gets it so that the server inherits
// the environment.
extern char **environ;

namespace qn::test {

namespace {

const char *const kPolicy = "left out by this machine's crypto policy";

// Makes the shell take Word literally. A quote inside closes the quoted part, adds an escaped
// quote and opens a new part: it's becomes 'it'\''s'.
std::string Quote(const std::string &Word) {
  std::string Out = "'";
  for (const char C : Word) {
    if (C == '\'') {
      Out += "'\\''";
    } else {
      Out += C;
    }
  }
  return Out + "'";
}

// Capture: the standard output and error of a shell command, and its exit status.
std::string Capture(const std::string &Command, int &Status) {
  std::string Text;
  // The redirection lands at the end of the command, so in a pipeline it covers the last program
  // only.
  FILE *P = popen((Command + " 2>&1").c_str(), "r");
  if (P == nullptr) {
    Status = -1;
    return Text;
  }
  char Buf[4096];
  size_t N = 0;
  while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0) {
    Text.append(Buf, N);
  }
  const int Raw = pclose(P);
  // A command ended by a signal gives -1, as one that could not be started does, so testing for 0
  // is enough for callers.
  Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return Text;
}

// A file that cannot be opened reads as empty text.
std::string ReadText(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

// Binding to port 0 makes the system choose a free port, which getsockname reads back. The socket
// has to be closed before s_server can listen there. Returns 0 on failure.
int FreePort() {
  const int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  int Port = 0;
  if (bind(S, reinterpret_cast<sockaddr *>(&A), L) == 0 && getsockname(S, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
    Port = ntohs(A.sin_port);
  }
  close(S);
  return Port;
}

// TProbeKeys: self-signed RSA and EC certificates for the handshake probes, made once and
// removed when the process ends.
class TProbeKeys {
 public:
  TProbeKeys() {
    // mkdtemp writes the final name over the X's, so it needs this string's own buffer. If it
    // fails, FDir stays empty and the destructor removes nothing.
    std::string Templ = (std::filesystem::temp_directory_path() / "qn-policy-XXXXXX").string();
    if (mkdtemp(Templ.data()) == nullptr) {
      return;
    }
    FDir = Templ;
    const std::string Req =
        "openssl req -x509 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost ";
    // The commands are chained with &&, so FReady is true only when the folder was entered and
    // both key pairs were made.
    FReady =
        std::system(("cd " + Quote(FDir) + " && " + Req + "-newkey rsa:2048 -keyout rsa.key -out rsa.pem && " + Req +
                     "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout ec.key -out ec.pem" + " >/dev/null 2>&1")
                        .c_str()) == 0;
  }
  ~TProbeKeys() {
    if (!FDir.empty()) {
      // The error_code overload keeps a failed removal from throwing out of the destructor.
      std::error_code Ec;
      std::filesystem::remove_all(FDir, Ec);
    }
  }
  // A copy's destructor would delete the folder while the original still uses it.
  TProbeKeys(const TProbeKeys &) = delete;
  TProbeKeys &operator=(const TProbeKeys &) = delete;
  bool Ready() const { return FReady; }
  std::string Path(const std::string &Name) const { return FDir + "/" + Name; }

 private:
  std::string FDir;
  bool FReady = false;
};

// Built on the first call, so a process that never needs a key makes none.
TProbeKeys &ProbeKeys() {
  static TProbeKeys Keys;
  return Keys;
}

std::mutex &CacheLock() {
  static std::mutex Lock;
  return Lock;
}

std::map<std::string, std::string> &Cache() {
  static std::map<std::string, std::string> Answers;
  return Answers;
}

// Cached: the answer kept under Key, asked once.
template <typename TAsk>
std::string Cached(const std::string &Key, TAsk Ask) {
  // Held while Ask runs, so two threads never run the same probe twice. The mutex is not
  // recursive: Ask must not call Cached, which is why the gap functions call OpensslToolRuns
  // before entering it.
  std::lock_guard<std::mutex> Guard(CacheLock());
  auto It = Cache().find(Key);
  if (It == Cache().end()) {
    It = Cache().emplace(Key, Ask()).first;
  }
  return It->second;
}

std::string VersionName(const std::string &Flag) {
  static const std::map<std::string, std::string> Names = {
      {"-tls1", "TLS 1.0"}, {"-tls1_1", "TLS 1.1"}, {"-tls1_2", "TLS 1.2"}, {"-tls1_3", "TLS 1.3"}};
  const auto It = Names.find(Flag);
  return It == Names.end() ? Flag : It->second;
}

// Serves as shell text and as part of a cache key. Quoting keeps the argument bounds, so {"a b"}
// and {"a", "b"} get different keys.
std::string Joined(const std::vector<std::string> &Args) {
  std::string Out;
  for (const std::string &A : Args) {
    Out += (Out.empty() ? "" : " ") + Quote(A);
  }
  return Out;
}

// Handshake: whether s_server and s_client complete a handshake with these arguments.
bool Handshake(const std::vector<std::string> &ServerArgs, const std::vector<std::string> &ClientArgs,
               const std::string &KeyKind, std::string &Seen) {
  TProbeKeys &Keys = ProbeKeys();
  if (!Keys.Ready()) {
    Seen = "making the probe's certificates failed";
    return false;
  }
  const int Port = FreePort();
  const std::string Out = Keys.Path("server-" + std::to_string(Port) + ".out");
  std::vector<std::string> Args = {"openssl",  "s_server",
                                   "-accept",  "127.0.0.1:" + std::to_string(Port),
                                   "-naccept", "1",
                                   "-cert",    Keys.Path(KeyKind + ".pem"),
                                   "-key",     Keys.Path(KeyKind + ".key")};
  Args.insert(Args.end(), ServerArgs.begin(), ServerArgs.end());
  int Pipe[2];
  // Port is tested first, so no pipe is opened on that path.
  if (Port == 0 || pipe(Pipe) != 0) {
    Seen = "no loopback port";
    return false;
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // s_server ends at the end of its input: the pipe stays open until the probe is done.
  posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
  // The child must not keep its own copy of the write end, or its input would not end when the
  // parent closes the pipe.
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added: standard output already points to the file when standard
  // error is made its copy.
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  // These pointers lead into the strings of Args, which must stay unchanged until the spawn.
  std::vector<char *> Argv;
  for (std::string &A : Args) {
    Argv.push_back(A.data());
  }
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  if (posix_spawnp(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
    // The Pid > 0 tests below rely on this; kill with -1 would signal every process the user may
    // signal.
    Pid = -1;
  }
  posix_spawn_file_actions_destroy(&Actions);
  close(Pipe[0]);
  bool Accepting = false;
  // Waits up to about five seconds (100 times 50 ms) for s_server to print ACCEPT. If it does not,
  // its own output becomes Seen and explains why.
  for (int I = 0; Pid > 0 && I < 100 && !Accepting; ++I) {
    Accepting = ReadText(Out).find("ACCEPT") != std::string::npos;
    if (!Accepting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  bool Established = false;
  if (Accepting) {
    int Status = 0;
    // The empty input lets s_client end after the handshake. If timeout stops it, the status is
    // not 0 and the probe counts as failed.
    Seen = Capture("timeout 15 openssl s_client -connect 127.0.0.1:" + std::to_string(Port) + " -brief " +
                       Joined(ClientArgs) + " </dev/null",
                   Status);
    Established = Status == 0 && Seen.find("CONNECTION ESTABLISHED") != std::string::npos;
  } else {
    Seen = ReadText(Out);
  }
  close(Pipe[1]);
  if (Pid > 0) {
    kill(Pid, SIGTERM);
    int Status = 0;
    // Collects the ended server, so it does not stay as a zombie.
    waitpid(Pid, &Status, 0);
  }
  std::remove(Out.c_str());
  return Established;
}

// FirstError: the first line of Text that names an error, for a skip message.
std::string FirstError(const std::string &Text) {
  std::istringstream In(Text);
  std::string Line;
  // OpenSSL's own lines: "<thread>:error:<code>:<library>:<function>:<reason>:<file>:<line>:".
  while (std::getline(In, Line)) {
    // The 7 skips ":error:" itself. From "T:error:0A:lib:fn:bad version:f.c:1:" the fields are 0A,
    // lib, fn, bad version and so on, which gives "fn: bad version".
    if (const size_t At = Line.find(":error:"); At != std::string::npos) {
      std::vector<std::string> Fields;
      std::istringstream Parts(Line.substr(At + 7));
      std::string Field;
      while (std::getline(Parts, Field, ':')) {
        Fields.push_back(Field);
      }
      if (Fields.size() >= 4) {
        return Fields[2] + ": " + Fields[3];
      }
    }
  }
  // The first pass ended with the stream in a failed state, in which seekg would do nothing.
  In.clear();
  In.seekg(0);
  while (std::getline(In, Line)) {
    if (Line.find("error") != std::string::npos || Line.find("Error") != std::string::npos ||
        Line.find("alert") != std::string::npos) {
      return Line;
    }
  }
  // With no such line the first one has to do; text without a newline is returned whole.
  return Text.substr(0, Text.find('\n'));
}

}  // namespace

bool RunningUnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

bool OpensslToolRuns() {
  // The cache holds strings, so the yes or no is kept as "yes" or "". A failure is kept as well.
  return Cached("openssl version", [] {
           int Status = 0;
           Capture("openssl version", Status);
           return std::string(Status == 0 ? "yes" : "");
         }) == "yes";
}

std::string OpensslSuiteGap(const std::string &Suite, const std::string &Version) {
  if (!OpensslToolRuns()) {
    return "";
  }
  return Cached("suite " + Suite + " " + Version, [&] {
    int Status = 0;
    // @SECLEVEL=0 lifts OpenSSL's security level, so a weak suite is not missing merely because of
    // that level.
    const std::string Listed =
        Capture("openssl ciphers -s -stdname " + Version + " " + Quote(Suite + ":@SECLEVEL=0"), Status);
    // With -stdname the OpenSSL name follows " - ". The blank after it keeps DHE-RSA-AES128-SHA
    // from matching DHE-RSA-AES128-SHA256.
    if (Status == 0 && Listed.find(" - " + Suite + " ") != std::string::npos) {
      return std::string();
    }
    return "openssl offers no " + Suite + (Version.empty() ? "" : " under " + VersionName(Version)) + ", " + kPolicy +
           " (openssl ciphers -s: " + FirstError(Listed) + ")";
  });
}

std::string OpensslHandshakeGap(const std::string &What, const std::vector<std::string> &ServerArgs,
                                const std::vector<std::string> &ClientArgs, const std::string &KeyKind) {
  if (!OpensslToolRuns()) {
    return "";
  }
  // What is not in the key: calls with equal arguments share one probe, and its text names the
  // What of the first call.
  return Cached("handshake " + KeyKind + " " + Joined(ServerArgs) + " / " + Joined(ClientArgs), [&] {
    std::string Seen;
    if (Handshake(ServerArgs, ClientArgs, KeyKind, Seen)) {
      return std::string();
    }
    return "openssl s_server and s_client complete no handshake with " + What + ", " + kPolicy + " (" +
           FirstError(Seen) + ")";
  });
}

std::string OpensslSignatureGap(const std::string &Digest, const std::string &KeyKind) {
  if (!OpensslToolRuns()) {
    return "";
  }
  return Cached("sign " + Digest + " " + KeyKind, [&] {
    TProbeKeys &Keys = ProbeKeys();
    int Status = 0;
    // The shell reports the status of a pipeline's last command, so Status is that of openssl and
    // not of printf.
    const std::string Seen = Capture(
        "printf probe | openssl dgst -" + Digest + " -sign " + Quote(Keys.Path(KeyKind + ".key")) + " -out /dev/null",
        Status);
    if (Keys.Ready() && Status == 0) {
      return std::string();
    }
    return "openssl signs nothing with " + Digest + " and an " + KeyKind + " key, " + kPolicy + " (" +
           FirstError(Seen) + ")";
  });
}

std::string SshAlgorithmGap(const std::string &Option) {
  static const std::map<std::string, std::string> Queries = {
      {"KexAlgorithms", "kex"}, {"Ciphers", "cipher"}, {"MACs", "mac"}, {"HostKeyAlgorithms", "HostKeyAlgorithms"}};
  const size_t Equals = Option.find('=');
  if (Equals == std::string::npos) {
    return "";
  }
  const auto Query = Queries.find(Option.substr(0, Equals));
  if (Query == Queries.end()) {
    return "";
  }
  // Looked up as a single name, so Option has to force exactly one algorithm.
  const std::string Name = Option.substr(Equals + 1);
  const std::string Known = Cached("ssh -Q " + Query->second, [&] {
    int Status = 0;
    const std::string Listed = Capture("ssh -Q " + Query->second, Status);
    return Status == 0 ? "\n" + Listed : std::string();
  });
  if (Known.empty() || Known.find("\n" + Name + "\n") != std::string::npos) {
    return "";
  }
  return "OpenSSH offers no " + Name + " (ssh -Q " + Query->second + "), " + kPolicy;
}

// Each other character gives its own '_', so "TLS 1.2" becomes TLS_1_2. Texts such as "a-b" and
// "a.b" become equal, and GoogleTest needs distinct names within a table.
std::string ParamName(const std::string &Text) {
  std::string Name;
  for (const char C : Text) {
    const bool Alnum = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
    Name += Alnum ? C : '_';
  }
  return Name;
}

bool TSkippedCases::Skip(const std::string &Case, const std::string &Gap) {
  if (Gap.empty()) {
    return false;
  }
  std::cout << "[ SKIPPED CASE ] " << Case << ": " << Gap << std::endl;
  FReasons.push_back(Case + ": " + Gap);
  return true;
}

std::string TSkippedCases::Summary() const {
  // "The others passed" is true only if the test has no failure, which QN_REPORT_SKIPPED_CASES
  // checks before it asks for this text.
  std::string Text = std::to_string(FReasons.size()) + " case(s) skipped, the others passed:";
  for (const std::string &R : FReasons) {
    Text += "\n  " + R;
  }
  return Text;
}

}  // namespace qn::test
