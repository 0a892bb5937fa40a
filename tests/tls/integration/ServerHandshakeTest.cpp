// Our TLS server against a real `openssl s_client` on loopback, and against our own client:
// full handshakes for each key exchange and version, resumption from tickets and from the
// session cache, client certificates, secure renegotiation from either side, and the
// refusals a server owes (no common suite, a missing or untrusted client certificate, a
// refused renegotiation).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "keys/Certificate.h"
#include "support/ToolPolicy.h"
#include "tls/CipherSuites.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/NvSSLClient.h"
#include "tls/ServerHandshakeLayer.h"
#include "tls/Ssl3HandshakeProtocol.h"
#include "tls/Tls13HandshakeProtocol.h"
#include "tls/support/TlsRelay.h"
#include "tls/support/TlsTestSupport.h"

// posix_spawnp takes the child's environment as an argument, and POSIX leaves the declaration of
// environ to the program. TSClient passes it on so that openssl runs with this process's PATH and
// settings.
extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;
using CA = TNvSSLCipherAlgorithm;
using P = TNvSSLProtocol;
using E = TNvErrorCode;

// Compares with exactly "true": CI=1 or an unset CI both count as a developer's machine. SetUp
// uses the answer to turn a missing openssl tool from a skip into a failure.
bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

// std::system returns 0 when the shell ran and the command exited with 0, so a missing program and
// a failing one both give false. The redirections are appended at the end and so cover the last
// command of Cmd. Cmd goes through a shell, so callers put paths in single quotes.
bool RunQuietly(const std::string &Cmd) { return std::system((Cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that does not exist or cannot be opened gives an empty string and no error.
// TSClient::Shows relies on this while it polls, and the session cache test reads "empty" as
// "s_client stored no session".
std::string ReadFile(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

// Tests Condition about every 20 ms and stops at the first true, so a condition with a side
// effect, such as the waitpid in WaitExit, is not run again once it has succeeded. Limit bounds
// the waiting between tests, not the time Condition itself takes.
bool WaitFor(const std::function<bool()> &Condition, std::chrono::milliseconds Limit = 15000ms) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  while (std::chrono::steady_clock::now() < End) {
    if (Condition()) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and a Limit of zero still tests once.
  return Condition();
}

// Loops because send may take fewer bytes than it was given. MSG_NOSIGNAL is needed since a peer
// that refuses a handshake closes early, and a plain send to it would raise SIGPIPE and end the
// whole test process. An error just ends the loop: the caller is not told and the rest of the data
// is dropped.
void SendAll(int Fd, const uint8_t *Data, size_t Count) {
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = send(Fd, Data + Done, Count - Done, MSG_NOSIGNAL);
    if (N <= 0) {
      return;
    }
    Done += static_cast<size_t>(N);
  }
}

// Wire: a controller's two transport events over a socket.
void Wire(TSecureController &Controller, int Fd) {
  // The lambda keeps the descriptor number, not ownership. The descriptor must therefore stay open
  // until the controller is gone, which is why both TOurServer::Run and ~TOurClient end the
  // controller before they close it.
  Controller.OnSendDataToRemote = [Fd](const uint8_t *Data, Integer Offset, Integer Count) {
    SendAll(Fd, Data + Offset, static_cast<size_t>(Count));
  };
  Controller.OnReceiveDataFromRemote = [Fd](uint8_t *Data, Integer Offset, Integer Count) -> Integer {
    pollfd Poll{Fd, POLLIN, 0};
    // A peer that stays silent for 15 seconds is reported as 0 bytes, the same value recv gives at
    // the end of the stream. Without this bound a stuck handshake would block the server thread,
    // and Join with it.
    if (poll(&Poll, 1, 15000) != 1) {
      return 0;
    }
    return static_cast<Integer>(recv(Fd, Data + Offset, static_cast<size_t>(Count), 0));
  };
}

// ServerSuites: every suite with a certificate-based key exchange, and the TLS 1.3 suites;
// the client's order decides.
TNvSSLCipherAlgorithmArray ServerSuites() {
  TNvSSLCipherAlgorithmArray Suites;
  // Walks the enumeration by number, so it needs the suites to be numbered from 0 to
  // kCipherAlgorithmCount - 1 without gaps. The result is in enumeration order.
  for (int I = 0; I < kCipherAlgorithmCount; ++I) {
    const auto Suite = static_cast<CA>(I);
    const TNvKeyExchangeKind Kind = CipherSuiteRow(Suite).KeyExchange;
    // The accepted kinds are listed by hand. The suites of a kind that is not named here do not
    // get into Options.CipherAlgorithms, so our server cannot choose them even when the client
    // offers nothing else.
    if (Kind == TNvKeyExchangeKind::kxRSA || Kind == TNvKeyExchangeKind::kxDHE_RSA ||
        Kind == TNvKeyExchangeKind::kxECDHE_RSA || Kind == TNvKeyExchangeKind::kxECDHE_ECDSA ||
        Kind == TNvKeyExchangeKind::kxKeyShare) {
      Suites.push_back(Suite);
    }
  }
  return Suites;
}

// TOurServer: our server for one connection at a time on a loopback port; each accepted
// connection runs the handshake, then answers every line with "echo: " and the line.
class TOurServer {
 public:
  using TConfigure = std::function<void(TNvSecurityOptions &)>;

  // A is zeroed, so bind gets port 0 and the kernel picks a free port, which getsockname then
  // reads back. The socket listens from here on: a client that connects before the server thread
  // reaches accept waits in the backlog. If a step fails, FPort stays 0 and the clients have
  // nothing to connect to.
  TOurServer(std::vector<TNvCertificate *> Certificates, TConfigure Configure = nullptr)
      : FCertificates(std::move(Certificates)), FConfigure(std::move(Configure)) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (bind(FListen, reinterpret_cast<sockaddr *>(&A), L) == 0 && listen(FListen, 4) == 0 &&
        getsockname(FListen, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
      FPort = ntohs(A.sin_port);
    }
  }
  ~TOurServer() {
    // The thread may still be polling or accepting on FListen and uses this object's fields, so it
    // has to end before the socket is closed and the members are destroyed.
    Join();
    close(FListen);
  }
  int Port() const { return FPort; }

  // Serve: takes the next connection in a thread.
  void Serve() {
    // Ends the connection before this one first. Assigning to a std::thread that is still joinable
    // calls std::terminate, and two threads would write the same result fields.
    Join();
    // Starts from a failure, which Run replaces at its end. If no client connects, Run returns
    // early and this value stays, so a test expecting seSuccess or a particular refusal does not
    // pass by accident.
    Result = E::seFailureAlert;
    Done = false;
    FThread = std::thread([this] { Run(); });
  }
  // Join: waits for the connection to end.
  void Join() {
    // False before the first Serve and after an earlier Join, so calling this repeatedly does no
    // harm; tests call it and the destructor calls it again. The join is also what makes the plain
    // result fields readable from the test's thread.
    if (FThread.joinable()) {
      FThread.join();
    }
  }

  // Run reads the settings from here to DHParameters on its own thread without a lock, so they are
  // set before Serve. The cache is borrowed: the tests declare it ahead of the server, and it is
  // therefore destroyed after the server's thread has been joined.
  TNvServerSessionCache *Cache = nullptr;
  TNvRemoteChainValidation Validation;
  // Allowing a version in Options.Protocols is not enough to run it. The TLS 1.3 tests also
  // replace this factory with TlsAllProtocolServiceFactory, and the SSL 3.0 test wraps it with
  // Ssl3ProtocolServiceFactory.
  TProtocolServiceFactory Factory = TlsProtocolServiceFactory();
  // RenegotiateAfterFirstLine: the server asks for a new handshake once it answered a line.
  bool RenegotiateAfterFirstLine = false;
  // DHParameters: the server layer's own DHE prime and generator (none: RFC 7919 groups).
  TNvDHData DHParameters;

  // What the last connection showed.
  std::atomic<E> Result{E::seSuccess};
  std::atomic<bool> Done{false};
  // Client hellos seen on the current connection: 1 after the first handshake, 2 once a
  // renegotiation has begun. It is atomic because the renegotiation tests poll it while the server
  // thread is still running.
  std::atomic<int> Hellos{0};
  // The plain fields from here on are written by the server thread and may be read after Join. Run
  // fills them once StartTLS has returned, so a refused handshake leaves the values of the
  // connection before it. They describe the first handshake of a connection and are not updated by
  // a renegotiation.
  P Protocol = P::spSsl3;
  CA Suite = CA::caNone;
  bool Resumed = false;
  bool ExtendedMasterSecret = false;
  TNvKExNamedGroupType Group = TNvKExNamedGroupType::kex_x25519;
  Integer MaxRecordLength = 0;
  std::vector<TBytes> ClientChain;
  std::string Lines;

 private:
  void Run() {
    pollfd Accept{FListen, POLLIN, 0};
    // Waits at most 20 seconds for a client, so Join comes back even when the client could not be
    // started. Result then keeps the failure Serve put there.
    if (poll(&Accept, 1, 20000) != 1) {
      Done = true;
      return;
    }
    const int Fd = accept(FListen, nullptr, nullptr);
    TNvSecurityOptions Options;
    // Options holds pointers to these two lists, so they must outlive the controller. As locals of
    // Run declared ahead of the inner block, they do.
    TTLSHelloExtensions ClientExtensions, ServerExtensions;
    Options.Entity = TNvSSLConnectionEnd::ceServer;
    // The default range is TLS 1.0 to 1.2. A test that wants SSL 3.0 or TLS 1.3 widens it in its
    // configure function.
    Options.Protocols = TNvSSLProtocols::Range(P::spTls1, P::spTls12);
    Options.CipherAlgorithms = ServerSuites();
    Options.DisableInsertEmptyFragment = true;
    Options.Timeout = 15000;
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    std::vector<TNvCertificate *> Certificates = FCertificates;
    // The event hands out a copy of the pointer list. The certificates themselves belong to the
    // fixture's map and live until the test suite is torn down.
    Options.OnCertificateRequest = [Certificates](void *, const TNvDistinguishedNameList *,
                                                  std::vector<TNvCertificate *> &List) { List = Certificates; };
    if (FConfigure) {
      // Runs after the defaults, so whatever the test sets wins. It is called on the server thread
      // for each connection, so what a configure lambda captures by reference has to live until
      // Join.
      FConfigure(Options);
    }
    Hellos = 0;
    // The controller builds its handshake layer through this function, which is where the test's
    // cache, validation and DHE parameters are put on the layer before the handshake runs.
    auto LayerClass = [this](TRecordLayer &Layer, TNvSecurityOptions &O) -> std::unique_ptr<THandshakeLayer> {
      auto Server = std::make_unique<TServerHandshakeLayer>(Layer, O, Factory);
      Server->SessionCache = Cache;
      Server->OnValidateRemoteChain = Validation;
      Server->OnAfterClientHello = [this](THandshakeLayer &, bool &) { ++Hellos; };
      Server->DHParameters = DHParameters;
      return Server;
    };
    E Code = E::seSuccess;
    {
      // The inner block destroys the controller while Fd is still open, so anything it sends on
      // its way out still reaches the client. Closing the descriptor first would also leave its
      // number free for another socket in this process.
      TSecureController Controller(Options, LayerClass);
      Wire(Controller, Fd);
      try {
        Controller.StartTLS();
        // The static_cast holds because LayerClass above builds a TServerHandshakeLayer and
        // nothing else. A refused handshake throws out of StartTLS, so the lines from here on see
        // a finished one.
        auto &Layer = static_cast<TServerHandshakeLayer &>(Controller.RecordLayer().HandshakeLayer());
        Protocol = Layer.GetProtocol();
        Suite = Layer.SessionInfo().CipherAlgorithm;
        Resumed = Layer.WasResumed();
        ExtendedMasterSecret = Layer.UseExtendedMasterSecret();
        Group = Layer.KeyExchangeGroup();
        MaxRecordLength = Controller.RecordLayer().MaxRecordLength();
        ClientChain = Layer.RemoteCertificateList();
        // A read can end in the middle of a line or carry several lines, so bytes wait here until
        // their newline arrives. Reading "a\nb" answers "a\n" and keeps "b"; the 3001-byte line of
        // the fragment length test comes in over several records and is answered once.
        std::string Pending;
        bool Renegotiated = false;
        for (;;) {
          uint8_t Buf[4096];
          const Integer N = Controller.ReadData(Buf, 0, sizeof Buf);
          // The end of the stream, a close by the client and a read timeout all leave the loop
          // normally, so Code stays seSuccess. That is why the tests close the client's side
          // before they call Join.
          if (N <= 0) {
            break;
          }
          Pending.append(reinterpret_cast<const char *>(Buf), static_cast<size_t>(N));
          size_t End;
          while ((End = Pending.find('\n')) != std::string::npos) {
            const std::string Line = Pending.substr(0, End + 1);
            Pending.erase(0, End + 1);
            Lines += Line;
            const std::string Answer = "echo: " + Line;
            Controller.WriteData(reinterpret_cast<const uint8_t *>(Answer.data()), 0,
                                 static_cast<Integer>(Answer.size()));
            // The answer has been written before the new handshake is asked for, so the client can
            // read its echo under the old keys. The local flag limits this to one request per
            // connection; otherwise the line sent after the renegotiation would start another.
            if (RenegotiateAfterFirstLine && !Renegotiated) {
              Renegotiated = true;
              Controller.QueueRenegotiate();
            }
          }
        }
      } catch (const ENvError &Error) {
        // Covers the handshake and the reading and writing after it alike, so a renegotiation
        // refused in the middle of the connection also ends up in Result.
        Code = Error.ErrorCode();
      }
      Options.DisableCloseOnDestroy = false;
    }
    close(Fd);
    Result = Code;
    Done = true;
  }

  std::vector<TNvCertificate *> FCertificates;
  TConfigure FConfigure;
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
};

// TSClient: an `openssl s_client` child with its standard input on a pipe and its output in a
// file.
class TSClient {
 public:
  // Args is taken by value because the program name and the address are put in front of it. Argv
  // then points into these strings, so Args must not change between filling Argv and the return of
  // posix_spawnp.
  TSClient(int Port, std::vector<std::string> Args, const std::string &OutFile) : FOutFile(OutFile) {
    Args.insert(Args.begin(), {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(Port)});
    int Pipe[2];
    // Without a pipe no child is started and both FPid and FStdin stay -1. Send then does nothing,
    // WaitExit returns true at once, and the test fails at its first Shows.
    if (pipe(Pipe) != 0) {
      return;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    // The child must not keep a copy of the write end. With one open in the child itself, closing
    // ours in CloseInput would not give s_client an end of input, and it would not quit.
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    // O_TRUNC matters because the rounds of a test reuse one file name: the output of the round
    // before must not satisfy this round's Shows.
    posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added. This one comes after the open, so standard
    // error lands in the same file, and the tests search both streams at once.
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    std::vector<char *> Argv;
    for (const std::string &A : Args) {
      Argv.push_back(const_cast<char *>(A.c_str()));
    }
    Argv.push_back(nullptr);
    if (posix_spawnp(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
      // Marks that there is no child to wait for or to signal.
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[0]);
    FStdin = Pipe[1];
  }
  ~TSClient() {
    // The end of input is the ordinary way to stop s_client. A child still running 5 seconds later
    // gets SIGTERM, and the blocking waitpid then collects it so that no zombie is left.
    CloseInput();
    if (FPid > 0 && !WaitExit(5000ms)) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
  }
  std::string Output() const { return ReadFile(FOutFile); }
  // Reads the whole file again on each try, for up to 15 seconds, since the child writes while we
  // look. The text may stand anywhere in the output, so a test that needs to tell rounds or lines
  // apart sends different text in them.
  bool Shows(const std::string &Text) const {
    return WaitFor([&] { return Output().find(Text) != std::string::npos; });
  }
  void Send(const std::string &Text) {
    if (FStdin >= 0 && write(FStdin, Text.data(), Text.size()) < 0) {
      return;
    }
  }
  void CloseInput() {
    if (FStdin >= 0) {
      close(FStdin);
      // Makes a second call harmless: the tests close the input themselves and the destructor does
      // it again. Closing the same number twice could hit a descriptor opened in between. Send
      // checks the same value and writes nothing afterwards.
      FStdin = -1;
    }
  }
  // WaitExit: true once the child has ended.
  bool WaitExit(std::chrono::milliseconds Limit = 15000ms) {
    // No child was started, or an earlier call has already collected it.
    if (FPid <= 0) {
      return true;
    }
    const bool Ended = WaitFor(
        [&] {
          int Status = 0;
          // WNOHANG returns 0 while the child runs and its pid once it has ended, which also
          // collects it. The exit status is dropped: the tests judge s_client by its output.
          return waitpid(FPid, &Status, WNOHANG) == FPid;
        },
        Limit);
    if (Ended) {
      // The child has been collected, so the system may give its pid to another process.
      // Forgetting it here keeps the destructor from signalling that process.
      FPid = -1;
    }
    return Ended;
  }

 private:
  std::string FOutFile;
  pid_t FPid = -1;
  int FStdin = -1;
};

// The fixture makes four self-signed certificates with the openssl tool, once per test suite and
// not once per test. The parameterized classes below inherit the static functions, so googletest
// runs the set-up and tear-down again for each of those suites, and Dir and Certificates() are
// filled and emptied each time.
class ServerHandshakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!RunQuietly("openssl version")) {
      // Dir stays null, which SetUp reads as "no openssl tool". Skipping is left to SetUp, where
      // it applies to each test by name.
      return;
    }
    // Must be a writable array: mkdtemp replaces the six X characters in place.
    char Template[] = "/tmp/qn-tlsserver-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      return;
    }
    Dir = new std::string(Template);
    const std::string D = *Dir;
    // -x509 makes the certificates self-signed, so a chain is one certificate long and can be
    // compared as a whole. -nodes leaves the keys unencrypted, so ImportPEM needs no password.
    const std::string Req =
        "openssl req -x509 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost ";
    // The commands run in order and stop at the first failure. "rsa" and "ec" are the server's
    // certificates, one for each kind of signature; "client" is the one the servers trust and
    // "stranger" the one they refuse.
    Ready = RunQuietly(Req + "-newkey rsa:2048 -keyout '" + D + "/rsa.key' -out '" + D + "/rsa.pem'") &&
            RunQuietly(Req + "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout '" + D + "/ec.key' -out '" + D +
                       "/ec.pem'") &&
            RunQuietly("openssl req -x509 -nodes -days 2 -subj /CN=client -newkey rsa:2048 -keyout '" + D +
                       "/client.key' -out '" + D + "/client.pem'") &&
            RunQuietly(
                "openssl req -x509 -nodes -days 2 -subj /CN=stranger -newkey ec -pkeyopt "
                "ec_paramgen_curve:prime256v1 -keyout '" +
                D + "/stranger.key' -out '" + D + "/stranger.pem'");
    if (Ready) {
      for (const char *Name : {"rsa", "ec", "client", "stranger"}) {
        auto Certificate = std::make_unique<TNvCertificate>();
        const std::string Pem = ReadFile(D + "/" + Name + ".pem");
        Certificate->ImportFrom(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Pem.data()), Pem.size()));
        // The tool writes certificate and key to separate files, so the key is attached here. The
        // server needs it to sign its key exchange or to decrypt the client's premaster secret.
        Certificate->Key().ImportPEM(ReadFile(D + "/" + Name + ".key"));
        Certificates()[Name] = std::move(Certificate);
      }
    }
  }
  static void TearDownTestSuite() {
    Certificates().clear();
    if (Dir != nullptr) {
      RunQuietly("rm -rf '" + *Dir + "'");
      delete Dir;
      // Back to null so that the next suite's SetUp does not take a deleted directory for a usable
      // one.
      Dir = nullptr;
    }
  }
  void SetUp() override {
    if (Dir == nullptr) {
      // On the build server a missing tool must not pass as a row of skipped tests. Elsewhere it
      // is a skip with a hint what to install.
      if (UnderCI()) {
        FAIL() << "the openssl tool is missing (Debian package openssl)";
      }
      GTEST_SKIP() << "the openssl tool is missing: install the Debian package openssl";
    }
    // The tool exists here, so a certificate that could not be made is a failure on any machine
    // and not a reason to skip.
    ASSERT_TRUE(Ready) << "making the test certificates failed";
  }

  // A static inside the function is built on first use, so it does not depend on the order in
  // which the program's globals are initialized. It owns the certificates; Cert and the servers
  // hold plain pointers into it.
  static std::map<std::string, std::unique_ptr<TNvCertificate>> &Certificates() {
    static std::map<std::string, std::unique_ptr<TNvCertificate>> Map;
    return Map;
  }
  // at() throws for a name that SetUpTestSuite did not make, so a typing error in a test table
  // shows up at once instead of as a null certificate.
  static TNvCertificate *Cert(const std::string &Name) { return Certificates().at(Name).get(); }
  static std::string Path(const std::string &Name) { return *Dir + "/" + Name; }
  static TBytes Der(const std::string &Name) { return Cert(Name)->GetRawData(); }
  // Trusting: a validation that accepts exactly one client certificate.
  static TNvRemoteChainValidation Trusting(const std::string &Name) {
    // The DER bytes are copied into the lambda, which runs later on the server thread. Trust is
    // plain byte equality with the first certificate of the chain: no issuer, date or name is
    // looked at.
    const TBytes Expected = Der(Name);
    return [Expected](THandshakeLayer &, const std::vector<TBytes> &Chain, const String &) {
      return !Chain.empty() && Chain.front() == Expected ? E::seSuccess : E::seCertNotTrusted;
    };
  }
  static std::vector<std::string> ClientArgs(const std::string &Version, const std::string &Cipher) {
    // @SECLEVEL=0 lifts OpenSSL's security level, which would otherwise keep TLS 1.0 and 1.1 and
    // some of the older suites from being offered. The order is relied on:
    // RefusalsReachTheClientAsAlerts takes the version from element 0 and the cipher from element
    // 2.
    return {Version, "-cipher", Cipher + ":@SECLEVEL=0"};
  }

  static std::string *Dir;
  static bool Ready;
};

std::string *ServerHandshakeTest::Dir = nullptr;
bool ServerHandshakeTest::Ready = false;

// Cipher and Version tell s_client what to offer, Protocol and Suite are what the server must
// report for it, and Key names the server certificate. The key must suit the suite's
// authentication: an ECDSA suite needs "ec", the others here need "rsa".
struct TSuiteCase {
  const char *Cipher;  // OpenSSL's name
  const char *Version;
  P Protocol;
  CA Suite;
  const char *Key;
};

// Some cipher names appear under two versions, such as AES256-SHA for TLS 1.2 and TLS 1.0. A
// cipher name alone therefore does not identify a row, and the test names and file names below
// contain the version too.
const TSuiteCase kSuites[] = {
    {"ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, "rsa"},
    {"ECDHE-RSA-AES256-GCM-SHA384", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_256_GCM_SHA384, "rsa"},
    {"ECDHE-RSA-CHACHA20-POLY1305", "-tls1_2", P::spTls12, CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, "rsa"},
    {"ECDHE-RSA-AES128-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_128_CBC_SHA256, "rsa"},
    {"ECDHE-ECDSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_128_GCM_SHA256, "ec"},
    {"ECDHE-ECDSA-AES256-GCM-SHA384", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_256_GCM_SHA384, "ec"},
    {"ECDHE-ECDSA-AES128-SHA", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_128_CBC_SHA, "ec"},
    {"DHE-RSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caDHE_RSA_AES_128_GCM_SHA256, "rsa"},
    {"DHE-RSA-AES256-SHA256", "-tls1_2", P::spTls12, CA::caDHE_RSA_AES_256_CBC_SHA256, "rsa"},
    {"AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caRSA_AES_128_GCM_SHA256, "rsa"},
    {"AES256-SHA", "-tls1_2", P::spTls12, CA::caRSA_AES_256_CBC_SHA, "rsa"},
    {"ECDHE-RSA-AES256-SHA", "-tls1_1", P::spTls11, CA::caECDHE_RSA_AES_256_CBC_SHA, "rsa"},
    {"ECDHE-ECDSA-AES256-SHA", "-tls1_1", P::spTls11, CA::caECDHE_ECDSA_AES_256_CBC_SHA, "ec"},
    {"DHE-RSA-AES128-SHA", "-tls1_1", P::spTls11, CA::caDHE_RSA_AES_128_CBC_SHA, "rsa"},
    {"AES128-SHA", "-tls1_1", P::spTls11, CA::caRSA_AES_128_CBC_SHA, "rsa"},
    {"ECDHE-RSA-AES128-SHA", "-tls1", P::spTls1, CA::caECDHE_RSA_AES_128_CBC_SHA, "rsa"},
    {"ECDHE-ECDSA-AES128-SHA", "-tls1", P::spTls1, CA::caECDHE_ECDSA_AES_128_CBC_SHA, "ec"},
    {"DHE-RSA-AES256-SHA", "-tls1", P::spTls1, CA::caDHE_RSA_AES_256_CBC_SHA, "rsa"},
    {"AES256-SHA", "-tls1", P::spTls1, CA::caRSA_AES_256_CBC_SHA, "rsa"},
};

// How ctest and gtest show a row (the default prints its bytes, pointers included).
void PrintTo(const TSuiteCase &C, std::ostream *Out) { *Out << C.Cipher << " " << C.Version; }

// One test per suite and version, so that ctest names each one the machine cannot serve.
class ServerHandshakeSuiteTest : public ServerHandshakeTest, public ::testing::WithParamInterface<TSuiteCase> {};

// Runs two connections against one server object. The first stores the session s_client was given,
// the second offers it. No session cache is set on the server, so "Reused" in the second round can
// come from the ticket alone.
TEST_P(ServerHandshakeSuiteTest, FullHandshakeAndTicketResumption) {
  const TSuiteCase &C = GetParam();
  QN_SKIP_IF_NOT_SERVED(test::OpensslSuiteGap(C.Cipher, C.Version));
  // One ticket per full handshake is enough for the second round.
  TOurServer Server({Cert(C.Key)}, [](TNvSecurityOptions &O) { O.NewSessionTicketDistributedCount = 1; });
  // Both rounds use this file, and its name holds cipher and version so that rows do not read each
  // other's sessions: "session-AES256-SHA-tls1" stands beside "session-AES256-SHA-tls1_2".
  const std::string Session = Path(std::string("session-") + C.Cipher + C.Version);
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round == 0 ? "full" : "resumed from the ticket");
    Server.Serve();
    std::vector<std::string> Args = ClientArgs(C.Version, C.Cipher);
    Args.insert(Args.end(), {Round == 0 ? "-sess_out" : "-sess_in", Session});
    TSClient Client(Server.Port(), Args, Path(std::string("client-") + C.Cipher + C.Version));
    // The round number is part of the line, so the echo waited for belongs to this connection.
    const std::string Line = std::string("line ") + C.Cipher + " " + std::to_string(Round) + "\n";
    Client.Send(Line);
    EXPECT_TRUE(Client.Shows("echo: " + Line)) << Client.Output();
    EXPECT_TRUE(Client.Shows(Round == 0 ? "New, " : "Reused, ")) << Client.Output();
    // The order matters: the end of input makes s_client quit, its closing ends the server's read
    // loop, and Join can then return. Joining first would wait for the server's read to time out.
    Client.CloseInput();
    EXPECT_TRUE(Client.WaitExit());
    // The checks below read plain fields that the server thread wrote, so they have to follow the
    // join.
    Server.Join();
    EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
    EXPECT_EQ(Server.Protocol, C.Protocol);
    EXPECT_EQ(Server.Suite, C.Suite);
    EXPECT_EQ(Server.Resumed, Round == 1);
    // Holds in both rounds: s_client offers the extended master secret and the server keeps to it
    // when it resumes.
    EXPECT_TRUE(Server.ExtendedMasterSecret);
  }
}

// googletest accepts letters, digits and underscores in a parameter name and wants each name to be
// unique within the suite, hence the joined cipher and version passed through ParamName.
INSTANTIATE_TEST_SUITE_P(EachSuiteAndVersion, ServerHandshakeSuiteTest, ::testing::ValuesIn(kSuites),
                         [](const ::testing::TestParamInfo<TSuiteCase> &Info) {
                           return test::ParamName(std::string(Info.param.Cipher) + Info.param.Version);
                         });

TEST_F(ServerHandshakeTest, SessionsResumeByIdFromTheCache) {
  for (const bool UseCache : {true, false}) {
    SCOPED_TRACE(UseCache ? "with a session cache" : "without one: nothing to resume");
    // Declared ahead of the server that borrows it, so the server's thread has been joined before
    // the cache goes away. A fresh one for each pass keeps the count at the end exact.
    TNvServerSessionCache Cache;
    TOurServer Server({Cert("rsa")});
    Server.Cache = UseCache ? &Cache : nullptr;
    const std::string Session = Path(std::string("cache-session-") + std::to_string(UseCache));
    for (int Round = 0; Round < 2; ++Round) {
      Server.Serve();
      std::vector<std::string> Args = ClientArgs("-tls1_2", "ECDHE-RSA-AES128-GCM-SHA256");
      // Without the ticket extension the session id is the one way left to resume, so a resumption
      // here proves the cache.
      Args.push_back("-no_ticket");
      // s_client keeps only a session it could resume: without a cache there is none.
      if (Round == 0 || !ReadFile(Session).empty()) {
        Args.insert(Args.end(), {Round == 0 ? "-sess_out" : "-sess_in", Session});
      }
      TSClient Client(Server.Port(), Args, Path("client-cache"));
      Client.Send("x\n");
      EXPECT_TRUE(Client.Shows("echo: x\n")) << Client.Output();
      Client.CloseInput();
      EXPECT_TRUE(Client.WaitExit());
      Server.Join();
      EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
      // Of the four connections one resumes: the second with a cache. The second without a cache
      // has no stored session to offer and is a full handshake again.
      const bool Resumed = UseCache && Round == 1;
      EXPECT_EQ(Server.Resumed, Resumed);
      EXPECT_NE(Client.Output().find(Resumed ? "Reused, " : "New, "), std::string::npos) << Client.Output();
      if (Round == 0) {
        EXPECT_EQ(ReadFile(Session).empty(), !UseCache);
      }
    }
    // Still one entry after two connections: the resumed handshake uses the stored session and
    // does not add another.
    EXPECT_EQ(Cache.Count(), UseCache ? 1u : 0u);
  }
}

TEST_F(ServerHandshakeTest, AMaxFragmentLengthIsEchoedAndKept) {
  // The client takes no record longer than it asked for (RFC 6066 section 4): a long answer
  // must come back in pieces.
  for (const char *Length : {"512", "2048"}) {
    SCOPED_TRACE(Length);
    TOurServer Server({Cert("rsa")});
    Server.Serve();
    std::vector<std::string> Args = ClientArgs("-tls1_2", "ECDHE-RSA-AES128-GCM-SHA256");
    Args.insert(Args.end(), {"-maxfraglen", Length});
    TSClient Client(Server.Port(), Args, Path("client-maxfrag"));
    // With its newline the line is 3001 bytes and the answer "echo: " plus the line is 3007. At a
    // limit of 512 that takes at least 6 records, at 2048 at least 2, so both limits really split
    // the answer.
    const std::string Line = std::string(3000, 'm') + "\n";
    Client.Send(Line);
    // The output holds the long line, so the failure message is cut to its first 2000 characters.
    EXPECT_TRUE(Client.Shows("echo: " + Line)) << Client.Output().substr(0, 2000);
    Client.CloseInput();
    EXPECT_TRUE(Client.WaitExit());
    Server.Join();
    EXPECT_EQ(Server.Result, E::seSuccess);
    // The limit must also be what the server's record layer works with afterwards, not just a
    // value echoed in its hello.
    EXPECT_EQ(Server.MaxRecordLength, std::stoi(Length));
  }
}

// One test per row: a client certificate asked for by our server, sent (or not) by s_client.
struct TClientCertCase {
  const char *Name;
  const char *ClientCert;  // null: none sent
  const char *Cipher;
  const char *Version;
  E Result;
};
const TClientCertCase kClientCertCases[] = {
    {"trusted certificate, TLS 1.2", "client", "ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", E::seSuccess},
    {"trusted certificate, TLS 1.1", "client", "AES128-SHA", "-tls1_1", E::seSuccess},
    {"trusted certificate, TLS 1.0 DHE", "client", "DHE-RSA-AES128-SHA", "-tls1", E::seSuccess},
    {"untrusted certificate", "stranger", "ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", E::seCertNotTrusted},
    {"no certificate", nullptr, "ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", E::sePeerCertificateNotReceived},
};

void PrintTo(const TClientCertCase &C, std::ostream *Out) { *Out << C.Name; }

class ServerHandshakeClientCertTest : public ServerHandshakeTest,
                                      public ::testing::WithParamInterface<TClientCertCase> {};

TEST_P(ServerHandshakeClientCertTest, IsRequestedAndJudged) {
  const TClientCertCase &C = GetParam();
  QN_SKIP_IF_NOT_SERVED(test::OpensslSuiteGap(C.Cipher, C.Version));
  // With this set the server asks for a certificate and treats a missing one as an error, which is
  // what the "no certificate" row checks.
  TOurServer Server({Cert("rsa")}, [](TNvSecurityOptions &O) { O.IsClientCertificateRequired = true; });
  Server.Validation = Trusting("client");
  Server.Serve();
  std::vector<std::string> Args = ClientArgs(C.Version, C.Cipher);
  // Without -cert s_client has nothing to send. The refusal then comes from the requirement itself
  // and is sePeerCertificateNotReceived, not the seCertNotTrusted that Trusting would return.
  if (C.ClientCert != nullptr) {
    Args.insert(Args.end(),
                {"-cert", Path(std::string(C.ClientCert) + ".pem"), "-key", Path(std::string(C.ClientCert) + ".key")});
  }
  TSClient Client(Server.Port(), Args, Path("client-cert"));
  Client.Send("who\n");
  // In the refused rows no echo can come, and waiting for one would cost the full 15 seconds of
  // Shows. There the server's result code alone decides.
  if (C.Result == E::seSuccess) {
    EXPECT_TRUE(Client.Shows("echo: who\n")) << Client.Output();
  }
  Client.CloseInput();
  EXPECT_TRUE(Client.WaitExit());
  Server.Join();
  EXPECT_EQ(Server.Result, C.Result) << Client.Output();
  if (C.Result == E::seSuccess) {
    // The certificate is self-signed and s_client is given no other, so the chain holds it alone.
    ASSERT_EQ(Server.ClientChain.size(), 1u);
    EXPECT_EQ(Server.ClientChain.front(), Der("client"));
  }
}

INSTANTIATE_TEST_SUITE_P(ClientCertificates, ServerHandshakeClientCertTest, ::testing::ValuesIn(kClientCertCases),
                         [](const ::testing::TestParamInfo<TClientCertCase> &Info) {
                           return test::ParamName(Info.param.Name);
                         });

TEST_F(ServerHandshakeTest, RefusalsReachTheClientAsAlerts) {
  struct TCase {
    const char *Name;
    std::vector<std::string> Args;
    TOurServer::TConfigure Configure;
    E Result;
    const char *ClientSees;
  };
  // Args is what s_client offers, Result the precise reason our server records, and ClientSees the
  // text s_client prints for the alert. The two differ on purpose: both suite rows end in
  // seVerifyEncAlgFailed here and reach the client as a general "handshake failure".
  const std::vector<TCase> Cases = {
      {"no suite in common", ClientArgs("-tls1_2", "CAMELLIA128-SHA"), nullptr, E::seVerifyEncAlgFailed,
       "handshake failure"},
      {"an ECDSA suite offered to an RSA certificate", ClientArgs("-tls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256"), nullptr,
       E::seVerifyEncAlgFailed, "handshake failure"},
      {"a version the server does not run", ClientArgs("-tls1", "AES128-SHA"),
       [](TNvSecurityOptions &O) { O.Protocols = TNvSSLProtocols::Range(P::spTls11, P::spTls12); },
       E::seNotAgreeOnProtocol, "protocol version"},
  };
  test::TSkippedCases Skipped;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The client's offer must be one its tool makes.
    if (Skipped.Skip(C.Name, test::OpensslSuiteGap(C.Args[2].substr(0, C.Args[2].find(':')), C.Args[0]))) {
      continue;
    }
    // The server holds an RSA certificate only, which is what makes the ECDSA row fail although
    // its suite is in ServerSuites.
    TOurServer Server({Cert("rsa")}, C.Configure);
    Server.Serve();
    TSClient Client(Server.Port(), C.Args, Path("client-refused"));
    Client.Send("x\n");
    EXPECT_TRUE(Client.Shows(C.ClientSees)) << Client.Output();
    Client.CloseInput();
    EXPECT_TRUE(Client.WaitExit());
    Server.Join();
    EXPECT_EQ(Server.Result, C.Result) << Client.Output();
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

TEST_F(ServerHandshakeTest, ClientRenegotiationRunsOnlyWhenAllowed) {
  for (const bool Allowed : {true, false}) {
    SCOPED_TRACE(Allowed ? "allowed" : "refused");
    TOurServer Server({Cert("rsa")},
                      [Allowed](TNvSecurityOptions &O) { O.ClientInitiatedRenegotiationIsAllowed = Allowed; });
    Server.Serve();
    TSClient Client(Server.Port(), ClientArgs("-tls1_2", "ECDHE-RSA-AES128-GCM-SHA256"), Path("client-reneg"));
    Client.Send("one\n");
    EXPECT_TRUE(Client.Shows("echo: one\n")) << Client.Output();
    // s_client takes a line holding just R as its own command to renegotiate and does not send it,
    // so no echo belongs to it.
    Client.Send("R\n");
    EXPECT_TRUE(Client.Shows("RENEGOTIATING")) << Client.Output();
    if (Allowed) {
      // Waits until the second hello has reached the server before the next line is typed, so that
      // "two" follows the start of the renegotiation and cannot be answered ahead of it.
      EXPECT_TRUE(WaitFor([&] { return Server.Hellos == 2; })) << Client.Output();
      Client.Send("two\n");
      EXPECT_TRUE(Client.Shows("echo: two\n")) << Client.Output();
    } else {
      // This is how s_client prints the no_renegotiation alert, the answer TLS has for a
      // renegotiation that one side does not want.
      EXPECT_TRUE(Client.Shows("no renegotiation")) << Client.Output();
    }
    Client.CloseInput();
    EXPECT_TRUE(Client.WaitExit());
    Server.Join();
    EXPECT_EQ(Server.Hellos, Allowed ? 2 : 1);
    // The refused case fixes no result code: what matters there is the alert and that a second
    // hello was not counted.
    if (Allowed) {
      EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
    }
  }
}

TEST_F(ServerHandshakeTest, ServerRenegotiationIsAnsweredByTheClient) {
  TOurServer Server({Cert("rsa")});
  // The first answered line makes the server ask for a new handshake. s_client replies to the
  // request by itself, so the test types no command for it.
  Server.RenegotiateAfterFirstLine = true;
  Server.Serve();
  TSClient Client(Server.Port(), ClientArgs("-tls1_2", "ECDHE-RSA-AES128-GCM-SHA256"), Path("client-hello-request"));
  Client.Send("one\n");
  EXPECT_TRUE(Client.Shows("echo: one\n")) << Client.Output();
  // The request went out after the echo, so the echo alone does not show that the client has
  // answered it. The second hello does.
  EXPECT_TRUE(WaitFor([&] { return Server.Hellos == 2; })) << Client.Output();
  Client.Send("two\n");
  EXPECT_TRUE(Client.Shows("echo: two\n")) << Client.Output();
  Client.CloseInput();
  EXPECT_TRUE(Client.WaitExit());
  Server.Join();
  EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
}

// TOurClient: our client on a loopback connection to our server; it trusts any server
// certificate whose DER it was given.
class TOurClient {
 public:
  // Prepares the options and connects the socket but does not start TLS. Between construction and
  // Start a test may still add extensions or assign a session. Options points at this object's own
  // extension lists, so the object has to stay where it is.
  TOurClient(int Port, TNvSSLProtocols Protocols, const TNvSSLCipherAlgorithmArray &Suites, bool Ems = true,
             bool RenegotiationInfo = true) {
    Options.Protocols = Protocols;
    Options.CipherAlgorithms = Suites;
    Options.DisableInsertEmptyFragment = true;
    Options.Timeout = 15000;
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    if (RenegotiationInfo) {
      ClientExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    }
    ClientExtensions.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    // Leaving the extension out is how a test plays a client that does not know the extended
    // master secret.
    if (Ems) {
      ClientExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    }
    // Tries up to 200 times with 25 ms between, about 5 seconds in all. Each try makes a new
    // socket, because the state of one whose connect failed is not specified. If none succeeds FFd
    // stays -1 and the handshake in Start fails.
    for (int I = 0; I < 200 && FFd < 0; ++I) {
      const int S = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in A{};
      A.sin_family = AF_INET;
      A.sin_port = htons(static_cast<uint16_t>(Port));
      A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0) {
        FFd = S;
      } else {
        close(S);
        std::this_thread::sleep_for(25ms);
      }
    }
  }
  ~TOurClient() {
    // The controller goes first, while the socket its events write to is still open. Resetting it
    // a second time after a test has done so has no effect.
    Controller.reset();
    if (FFd >= 0) {
      close(FFd);
    }
  }
  // Returns the error code instead of throwing, so that tests can compare it with a table. The
  // controller is kept after a failure, and with it the connection, until the test resets it or
  // the client is destroyed.
  E Start(const TBytes &ServerDer, TNvSelectCertificateEvent Certificates = nullptr,
          TProtocolServiceFactory Factory = TlsProtocolServiceFactory()) {
    auto Validation = [ServerDer](THandshakeLayer &, const std::vector<TBytes> &Chain, const String &) {
      return !Chain.empty() && Chain.front() == ServerDer ? E::seSuccess : E::seCertNotTrusted;
    };
    auto LayerClass = [Validation, Certificates, Factory](TRecordLayer &Layer,
                                                          TNvSecurityOptions &O) -> std::unique_ptr<THandshakeLayer> {
      auto Client = std::make_unique<TClientHandshakeLayer>(Layer, O, Factory);
      Client->OnValidateRemoteChain = Validation;
      Client->OnSelectCertificate = Certificates;
      return Client;
    };
    // Built here and not in the constructor, so it sees what the test changed in Options and
    // ClientExtensions meanwhile.
    Controller = std::make_unique<TSecureController>(Options, LayerClass);
    Wire(*Controller, FFd);
    try {
      Controller->StartTLS();
    } catch (const ENvError &Error) {
      return Error.ErrorCode();
    }
    return E::seSuccess;
  }
  TClientHandshakeLayer &Layer() const {
    // Needs a controller, so it is for use after Start and before a reset. The cast holds because
    // LayerClass in Start builds just this type.
    return static_cast<TClientHandshakeLayer &>(Controller->RecordLayer().HandshakeLayer());
  }
  // Ask: writes Line and returns what came back once it holds the echo (or the peer stopped).
  std::string Ask(const std::string &Line) {
    Controller->WriteData(reinterpret_cast<const uint8_t *>(Line.data()), 0, static_cast<Integer>(Line.size()));
    std::string Read;
    // Reads until the full echo has arrived, since an answer may be spread over several records.
    // On a close or an error it returns what there is, with the error's text added, so callers
    // search the result for the echo and can print it when the search fails.
    while (Read.find("echo: " + Line) == std::string::npos) {
      uint8_t Buf[4096];
      Integer N = 0;
      try {
        N = Controller->ReadData(Buf, 0, sizeof Buf);
      } catch (const std::exception &Error) {
        Read += std::string("[error: ") + Error.what() + "]";
        break;
      }
      if (N <= 0) {
        break;
      }
      Read.append(reinterpret_cast<const char *>(Buf), static_cast<size_t>(N));
    }
    return Read;
  }

  // RunHandshakeTheServerAsked: reads until the handshake a HelloRequest (or this side)
  // started has ended; false when it fails.
  // Our record layer takes no application data inside a handshake, so the caller writes
  // nothing meanwhile.
  bool RunHandshakeTheServerAsked() {
    // This side may already be negotiating, for instance after its own QueueRenegotiate. Otherwise
    // the loop has to wait for the start first, because IsNegotiating is false both before a
    // handshake and after it.
    bool Started = Layer().IsNegotiating();
    try {
      while (!Started || Layer().IsNegotiating()) {
        Controller->ReceiveFromRemote(0);
        Controller->ProcessReceivedAndFlush();
        // Once set it stays set. The loop then ends at the first moment the layer is no longer
        // negotiating, which from here on means that the handshake has ended.
        Started = Started || Layer().IsNegotiating();
      }
    } catch (const std::exception &) {
      return false;
    }
    return true;
  }

  // These members are public so that tests can adjust them before Start. Controller is declared
  // after the options and the extension lists and is therefore destroyed ahead of them.
  TNvSecurityOptions Options;
  TTLSHelloExtensions ClientExtensions;
  TTLSHelloExtensions ServerExtensions;
  std::unique_ptr<TSecureController> Controller;

 private:
  int FFd = -1;
};

TEST_F(ServerHandshakeTest, ARecordSizeLimitCountsTheContentTypeUnderTls13) {
  // Both sides name the same limit; under TLS 1.3 it counts the inner content type byte, so
  // one byte less of data fits a record (RFC 8449 section 4).
  struct TCase {
    const char *Name;
    P Protocol;
    CA Suite;
    // Limit is the value both hellos carry. In the 64 rows TLS 1.2 keeps 64 bytes of data and TLS
    // 1.3 keeps 63. In the 16385 rows TLS 1.2 is capped at the protocol's 16384, and TLS 1.3
    // reaches the same number as 16385 - 1.
    Word Limit;
    Integer Data;  // the data a record may carry
  };
  const TCase Cases[] = {
      {"TLS 1.2, 64", P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 64, 64},
      {"TLS 1.2, 16385 is 16384", P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 16385, 16384},
      {"TLS 1.3, 64", P::spTls13, CA::caAES_128_GCM_SHA256, 64, 63},
      {"TLS 1.3, the largest, 16385", P::spTls13, CA::caAES_128_GCM_SHA256, 16385, 16384},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert("rsa")}, [&C](TNvSecurityOptions &O) {
      O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
      O.RecordSizeLimit = C.Limit;
    });
    Server.Factory = TlsAllProtocolServiceFactory();
    Server.Serve();
    // The server allows TLS 1.2 and 1.3 in each case; the upper end of the client's range picks
    // the version under test.
    TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls12, C.Protocol), {C.Suite});
    auto Limit = std::make_unique<TTLSRecordSizeLimitExtension>();
    Limit->SetRecordSizeLimit(C.Limit);
    Client.ClientExtensions.Add(std::move(Limit));
    ASSERT_EQ(Client.Start(Der("rsa"), nullptr, TlsAllProtocolServiceFactory()), E::seSuccess);
    EXPECT_EQ(Client.Layer().GetProtocol(), C.Protocol);
    EXPECT_EQ(Client.Controller->RecordLayer().MaxRecordLength(), C.Data);
    // A line longer than a record goes both ways in pieces.
    const std::string Line = std::string(600, 'r') + "\n";
    EXPECT_NE(Client.Ask(Line).find("echo: " + Line), std::string::npos);
    // The shutdown lets the server's read loop end in an orderly way, so its result is seSuccess
    // and Join returns without waiting for a timeout.
    Client.Controller->Shutdown();
    Client.Controller.reset();
    Server.Join();
    EXPECT_EQ(Server.Result, E::seSuccess);
    EXPECT_EQ(Server.MaxRecordLength, C.Data);
  }
}

TEST_F(ServerHandshakeTest, OurClientResumesFromTheCacheForEachKeyExchangeAndVersion) {
  const struct {
    CA Suite;
    P Protocol;
    const char *Key;
  } Cases[] = {
      {CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls12, "rsa"}, {CA::caECDHE_ECDSA_AES_256_GCM_SHA384, P::spTls12, "ec"},
      {CA::caDHE_RSA_AES_128_GCM_SHA256, P::spTls12, "rsa"},   {CA::caRSA_AES_256_CBC_SHA256, P::spTls12, "rsa"},
      {CA::caECDHE_ECDSA_AES_128_CBC_SHA, P::spTls11, "ec"},   {CA::caDHE_RSA_AES_256_CBC_SHA, P::spTls11, "rsa"},
      {CA::caECDHE_RSA_AES_256_CBC_SHA, P::spTls1, "rsa"},     {CA::caRSA_AES_128_CBC_SHA, P::spTls1, "rsa"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(TCipherSuites::CipherAlgorithmToName(C.Suite)));
    TNvServerSessionCache Cache;
    TOurServer Server({Cert(C.Key)});
    Server.Cache = &Cache;
    // Carries the session from the first round to the second. It is declared outside the loop
    // because the second client's options point at it.
    TNvSSLSessionInfo Session;
    for (int Round = 0; Round < 2; ++Round) {
      SCOPED_TRACE(Round == 0 ? "full" : "resumed");
      Server.Serve();
      // The client's upper version limit selects the protocol of the case, since our server takes
      // anything from TLS 1.0 to 1.2.
      TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls1, C.Protocol), {C.Suite});
      if (Round == 1) {
        Client.Options.AssignedSessionInfo = &Session;
      }
      const E Started = Client.Start(Der(C.Key));
      if (Started != E::seSuccess) {
        // Ends both sides before failing, so that the server's code is final and the message can
        // show what each side saw. FAIL leaves the test, so no further cases run.
        Client.Controller.reset();
        Server.Join();
        FAIL() << "client " << static_cast<int>(Started) << " server " << static_cast<int>(Server.Result.load());
      }
      EXPECT_EQ(Client.Layer().WasResumed(), Round == 1);
      EXPECT_NE(Client.Ask("hi\n").find("echo: hi\n"), std::string::npos);
      if (Round == 0) {
        // Copies the session out while the layer still exists; the client and its layer are gone
        // at the end of the round.
        Client.Layer().SessionInfo().AssignTo(Session);
      }
      Client.Controller->Shutdown();
      Server.Join();
      EXPECT_EQ(Server.Result, E::seSuccess);
      EXPECT_EQ(Server.Suite, C.Suite);
      EXPECT_EQ(Server.Protocol, C.Protocol);
      EXPECT_EQ(Server.Resumed, Round == 1);
    }
  }
}

TEST_F(ServerHandshakeTest, ExtendedMasterSecretRulesForOurClient) {
  struct TCase {
    const char *Name;
    bool ClientEms;
    TNvExtendedMasterSecretMode Mode;
    E Result;
    bool SecondResumed;
  };
  const TCase Cases[] = {
      {"both sides: resumed", true, TNvExtendedMasterSecretMode::emsmAllow, E::seSuccess, true},
      {"client without it: never resumed", false, TNvExtendedMasterSecretMode::emsmAllow, E::seSuccess, false},
      {"required by the server", false, TNvExtendedMasterSecretMode::emsmRequire, E::seExtendedMasterSecretModeRequired,
       false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvServerSessionCache Cache;
    TOurServer Server({Cert("rsa")}, [&C](TNvSecurityOptions &O) { O.ExtendedMasterSecretMode = C.Mode; });
    Server.Cache = &Cache;
    TNvSSLSessionInfo Session;
    for (int Round = 0; Round < 2; ++Round) {
      Server.Serve();
      TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls1, P::spTls12),
                        {CA::caECDHE_RSA_AES_128_GCM_SHA256}, C.ClientEms);
      if (Round == 1) {
        Client.Options.AssignedSessionInfo = &Session;
      }
      const E Started = Client.Start(Der("rsa"));
      if (Started == E::seSuccess) {
        EXPECT_EQ(Client.Layer().WasResumed(), Round == 1 && C.SecondResumed);
        if (Round == 0) {
          Client.Layer().SessionInfo().AssignTo(Session);
        }
        Client.Controller->Shutdown();
      }
      Client.Controller.reset();
      Server.Join();
      EXPECT_EQ(Server.Result, C.Result);
      // The refusing side knows the reason; the other one just receives an alert. So the server
      // reports the specific code and our client seFailureAlert.
      EXPECT_EQ(Started, C.Result == E::seSuccess ? E::seSuccess : E::seFailureAlert);
      if (C.Result != E::seSuccess) {
        // A refused first handshake leaves no session, so there is nothing for a second round to
        // offer.
        break;
      }
      EXPECT_EQ(Server.Resumed, Round == 1 && C.SecondResumed);
    }
  }
}

TEST_F(ServerHandshakeTest, OurClientCertificateAndServerRenegotiation) {
  struct TCase {
    const char *Name;
    const char *ClientCert;
    E Result;
  };
  const TCase Cases[] = {
      {"trusted RSA certificate", "client", E::seSuccess},
      {"untrusted EC certificate", "stranger", E::seCertNotTrusted},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert("rsa")}, [](TNvSecurityOptions &O) { O.IsClientCertificateRequired = true; });
    Server.Validation = Trusting("client");
    Server.RenegotiateAfterFirstLine = true;
    Server.Serve();
    // Our client takes its own certificate as a TTlsCertificate, so it is read from the fixture's
    // files again instead of coming from Cert. Own is declared ahead of Client because the
    // selection event hands out a plain pointer to it.
    auto Own = TTlsCertificate::FromPem(ReadFile(Path(std::string(C.ClientCert) + ".pem")));
    Own->Key().ImportPEM(ReadFile(Path(std::string(C.ClientCert) + ".key")));
    TTlsCertificate *OwnPtr = Own.get();
    TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls1, P::spTls12),
                      {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    const E Started = Client.Start(Der("rsa"), [OwnPtr](const TNvDistinguishedNameList *,
                                                        std::vector<TTlsCertificate *> &List) { List = {OwnPtr}; });
    if (C.Result == E::seSuccess) {
      ASSERT_EQ(Started, E::seSuccess);
      // The server asks for a new handshake after its first answer; the client runs it with
      // the renegotiation_info of the first one and the connection carries on.
      const std::string One = Client.Ask("one\n");
      EXPECT_NE(One.find("echo: one\n"), std::string::npos) << One;
      // The server's request follows its first echo. The handshake is run to its end here before
      // "two" is written, because no application data may be sent during it.
      EXPECT_TRUE(Client.RunHandshakeTheServerAsked());
      const std::string Two = Client.Ask("two\n");
      EXPECT_NE(Two.find("echo: two\n"), std::string::npos) << Two;
      EXPECT_EQ(Server.Hellos, 2);
      Client.Controller->Shutdown();
    }
    Server.Join();
    EXPECT_EQ(Server.Result, C.Result);
    if (C.Result == E::seSuccess) {
      // The chain that is compared comes from the first handshake, as the server stores it once
      // per connection.
      ASSERT_FALSE(Server.ClientChain.empty());
      EXPECT_EQ(Server.ClientChain.front(), Der("client"));
    }
  }
}

TEST_F(ServerHandshakeTest, OurClientRenegotiatesOnlyWithTheRenegotiationIndication) {
  for (const bool Indication : {true, false}) {
    SCOPED_TRACE(Indication ? "with renegotiation_info" : "without it (RFC 5746 section 4.4)");
    TOurServer Server({Cert("rsa")}, [](TNvSecurityOptions &O) { O.ClientInitiatedRenegotiationIsAllowed = true; });
    Server.Serve();
    TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls1, P::spTls12),
                      {CA::caECDHE_RSA_AES_128_GCM_SHA256}, true, Indication);
    ASSERT_EQ(Client.Start(Der("rsa")), E::seSuccess);
    EXPECT_NE(Client.Ask("one\n").find("echo: one\n"), std::string::npos);
    // Asks for a new handshake from this side. The function called next works for that case as
    // well, in spite of its name.
    Client.Controller->QueueRenegotiate();
    // Without the indication the server ends the connection instead of negotiating, which the loop
    // reports as false. Nothing more can be asked on that connection, so "two" is sent in the
    // other case only.
    EXPECT_EQ(Client.RunHandshakeTheServerAsked(), Indication);
    if (Indication) {
      EXPECT_NE(Client.Ask("two\n").find("echo: two\n"), std::string::npos);
      Client.Controller->Shutdown();
    }
    Client.Controller.reset();
    Server.Join();
    // The denied hello is not counted: the refusal comes before the server's OnAfterClientHello
    // event.
    EXPECT_EQ(Server.Hellos, Indication ? 2 : 1);
    EXPECT_EQ(Server.Result, Indication ? E::seSuccess : E::seRenegotiationDenied);
  }
}

TEST_F(ServerHandshakeTest, Ssl3RunsOnlyWhereBothSidesAreBuiltForIt) {
  // Adds SSL 3.0 on top of the factory for the TLS versions. Client and server each need it, and
  // the last case gives it to the client alone.
  const TProtocolServiceFactory WithSsl3 = Ssl3ProtocolServiceFactory(TlsProtocolServiceFactory());
  struct TCase {
    const char *Name;
    CA Suite;
    bool ServerHasSsl3;
    const char *ClientCert;
    E Result;
  };
  const TCase Cases[] = {
      {"RSA, AES-CBC", CA::caRSA_AES_128_CBC_SHA, true, nullptr, E::seSuccess},
      {"RSA, 3DES", CA::caRSA_3DES_168_CBC_SHA, true, nullptr, E::seSuccess},
      {"RSA, RC4 and MD5 (no IVs)", CA::caRSA_RC4_128_MD5, true, nullptr, E::seSuccess},
      {"DHE, AES-256-CBC", CA::caDHE_RSA_AES_256_CBC_SHA, true, nullptr, E::seSuccess},
      {"ECDHE, AES-CBC", CA::caECDHE_RSA_AES_128_CBC_SHA, true, nullptr, E::seSuccess},
      {"with a client certificate", CA::caRSA_AES_256_CBC_SHA, true, "client", E::seSuccess},
      {"a server built without it", CA::caRSA_AES_128_CBC_SHA, false, nullptr, E::seNotAgreeOnProtocol},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert("rsa")}, [&C](TNvSecurityOptions &O) {
      // The option allows SSL 3.0 even in the row for the server without it. That refusal
      // therefore comes from what the factory can build and not from the allowed range.
      O.Protocols = TNvSSLProtocols::Range(P::spSsl3, P::spTls12);
      O.IsClientCertificateRequired = C.ClientCert != nullptr;
    });
    if (C.ServerHasSsl3) {
      Server.Factory = WithSsl3;
    }
    Server.Validation = Trusting("client");
    Server.Serve();
    TTlsCertificate *OwnPtr = nullptr;
    std::unique_ptr<TTlsCertificate> Own;
    if (C.ClientCert != nullptr) {
      Own = TTlsCertificate::FromPem(ReadFile(Path(std::string(C.ClientCert) + ".pem")));
      Own->Key().ImportPEM(ReadFile(Path(std::string(C.ClientCert) + ".key")));
      OwnPtr = Own.get();
    }
    // The client offers SSL 3.0 and nothing newer, so the server cannot settle on another version.
    // The extended master secret is left out.
    TOurClient Client(Server.Port(), TNvSSLProtocols{P::spSsl3}, {C.Suite}, false);
    const E Started = Client.Start(
        Der("rsa"),
        [OwnPtr](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &List) {
          // Leaves the list empty when the case has no client certificate, so a null pointer does
          // not get into it.
          if (OwnPtr != nullptr) {
            List = {OwnPtr};
          }
        },
        WithSsl3);
    if (Started == E::seSuccess) {
      EXPECT_EQ(Client.Layer().GetProtocol(), P::spSsl3);
      EXPECT_NE(Client.Ask("old\n").find("echo: old\n"), std::string::npos);
      Client.Controller->Shutdown();
    }
    Client.Controller.reset();
    Server.Join();
    EXPECT_EQ(Started, C.Result == E::seSuccess ? E::seSuccess : E::seFailureAlert);
    EXPECT_EQ(Server.Result, C.Result);
    if (C.Result == E::seSuccess) {
      EXPECT_EQ(Server.Protocol, P::spSsl3);
      EXPECT_EQ(Server.Suite, C.Suite);
      EXPECT_EQ(Server.ClientChain.empty(), C.ClientCert == nullptr);
    }
  }
}

TEST_F(ServerHandshakeTest, TheKeyExchangeGroupIsTheClientsFirstChoice) {
  using G = TNvKExNamedGroupType;
  struct TCase {
    const char *Groups;
    G Group;
    const char *TempKey;  // how s_client names the server's ephemeral key
  };
  // The expected group is the first one in the client's list: "P-384:X25519" gives secp384r1
  // although the server also takes X25519, as the row before shows. TempKey checks the same choice
  // from s_client's side.
  const TCase Cases[] = {
      {"X25519:P-256", G::kex_x25519, "Server Temp Key: X25519"},
      {"P-384:X25519", G::kex_secp384r1, "Server Temp Key: ECDH, secp384r1"},
      {"P-521", G::kex_secp521r1, "Server Temp Key: ECDH, secp521r1"},
      {"P-256", G::kex_secp256r1, "Server Temp Key: ECDH, prime256v1"},
  };
  test::TSkippedCases Skipped;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Groups);
    std::vector<std::string> Args = ClientArgs("-tls1_2", "ECDHE-RSA-AES128-GCM-SHA256");
    Args.insert(Args.end(), {"-groups", C.Groups});
    if (Skipped.Skip(C.Groups, test::OpensslHandshakeGap(std::string("the groups ") + C.Groups, Args, Args))) {
      continue;
    }
    TOurServer Server({Cert("rsa")});
    Server.Serve();
    TSClient Client(Server.Port(), Args, Path("client-groups"));
    Client.Send("g\n");
    EXPECT_TRUE(Client.Shows("echo: g\n")) << Client.Output();
    // No waiting is needed here: the echo has been seen, and s_client prints its handshake summary
    // before that.
    EXPECT_NE(Client.Output().find(C.TempKey), std::string::npos) << Client.Output();
    Client.CloseInput();
    EXPECT_TRUE(Client.WaitExit());
    Server.Join();
    EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
    EXPECT_EQ(Server.Group, C.Group);
  }
  // s_client lists no finite-field group below TLS 1.3, so our client names them: the first
  // one it lists is used, and without one ffdhe2048.
  const struct {
    std::vector<G> Groups;
    G Group;
  } Dhe[] = {
      {{G::kex_x25519, G::kex_ffDHE3072, G::kex_ffDHE2048}, G::kex_ffDHE3072},
      {{G::kex_ffDHE4096}, G::kex_ffDHE4096},
      {{G::kex_x25519}, G::kex_ffDHE2048},
  };
  for (const auto &C : Dhe) {
    SCOPED_TRACE(static_cast<int>(C.Group));
    TOurServer Server({Cert("rsa")});
    Server.Serve();
    // Our client sends supported_groups only when it also offers an ECDHE suite; the server
    // takes the client's first suite.
    TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls1, P::spTls12),
                      {CA::caDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256});
    auto List = std::make_unique<TTLSSupportedGroupsExtension>();
    // The list goes out in this order, and the order decides. In the first row X25519 cannot serve
    // a DHE suite and is passed over, so ffDHE3072 is taken although ffDHE2048 is listed as well.
    for (const G Group : C.Groups) {
      List->Add(Group);
    }
    Client.ClientExtensions.Add(std::move(List));
    ASSERT_EQ(Client.Start(Der("rsa")), E::seSuccess);
    EXPECT_NE(Client.Ask("dh\n").find("echo: dh\n"), std::string::npos);
    Client.Controller->Shutdown();
    Client.Controller.reset();
    Server.Join();
    EXPECT_EQ(Server.Result, E::seSuccess);
    // Confirms that DHE was really used. With the ECDHE suite, which is offered just to get the
    // groups sent, the group check would say nothing about the finite fields.
    EXPECT_EQ(Server.Suite, CA::caDHE_RSA_AES_128_GCM_SHA256);
    EXPECT_EQ(Server.Group, C.Group);
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

TEST_F(ServerHandshakeTest, Tls13HandshakesWithSClient) {
  using G = TNvKExNamedGroupType;
  struct TCase {
    const char *Suite;  // OpenSSL's TLS 1.3 name
    const char *Groups;
    const char *Key;
    CA Expected;
    G Group;
    // Narrowing the server's groups is how a test forces a HelloRetryRequest: the client then has
    // no share for a group the server accepts.
    TNvKExNamedGroupTypes ServerGroups;  // empty: the server's defaults
  };
  const TCase Cases[] = {
      {"TLS_AES_128_GCM_SHA256", "X25519", "rsa", CA::caAES_128_GCM_SHA256, G::kex_x25519, {}},
      // s_client sends a share for its first group only; the server, taking X25519 alone,
      // asks for it in a HelloRetryRequest.
      {"TLS_AES_128_GCM_SHA256", "P-256:X25519", "rsa", CA::caAES_128_GCM_SHA256, G::kex_x25519, {G::kex_x25519}},
      {"TLS_AES_256_GCM_SHA384", "P-256", "rsa", CA::caAES_256_GCM_SHA384, G::kex_secp256r1, {}},
      {"TLS_CHACHA20_POLY1305_SHA256", "X25519", "ec", CA::caCHACHA20_POLY1305_SHA256, G::kex_x25519, {}},
      {"TLS_AES_128_GCM_SHA256", "P-384", "ec", CA::caAES_128_GCM_SHA256, G::kex_secp384r1, {}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Suite) + " " + C.Groups + " " + C.Key);
    TOurServer Server({Cert(C.Key)}, [&C](TNvSecurityOptions &O) {
      O.Protocols = TNvSSLProtocols::Range(P::spTls1, P::spTls13);
      O.SupportedKExNamedGroups = C.ServerGroups;
    });
    Server.Factory = TlsAllProtocolServiceFactory();
    Server.Serve();
    // TLS 1.3 suites have their own option, -ciphersuites; the -cipher list built by ClientArgs
    // covers the older versions.
    TSClient Client(Server.Port(), {"-tls1_3", "-ciphersuites", C.Suite, "-groups", C.Groups}, Path("client-tls13"));
    Client.Send("thirteen\n");
    EXPECT_TRUE(Client.Shows("echo: thirteen\n")) << Client.Output();
    // s_client's "K" sends a KeyUpdate asking for ours; data flows on under the new keys.
    Client.Send("K\n");
    EXPECT_TRUE(Client.Shows("KEYUPDATE")) << Client.Output();
    Client.Send("after\n");
    EXPECT_TRUE(Client.Shows("echo: after\n")) << Client.Output();
    EXPECT_TRUE(Client.Shows(std::string("New, TLSv1.3, Cipher is ") + C.Suite)) << Client.Output();
    Client.CloseInput();
    EXPECT_TRUE(Client.WaitExit());
    Server.Join();
    EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
    EXPECT_EQ(Server.Protocol, P::spTls13);
    EXPECT_EQ(Server.Suite, C.Expected);
    // In the retry row this is X25519 although s_client lists P-256 first: it is the group finally
    // agreed on and not the first one shared.
    EXPECT_EQ(Server.Group, C.Group);
  }
}

TEST_F(ServerHandshakeTest, Tls13WithOurClient) {
  struct TCase {
    const char *Name;
    CA Suite;
    const char *Key;
    TNvKExNamedGroupTypes ServerGroups;  // empty: the server's defaults
    E Result;
  };
  using G = TNvKExNamedGroupType;
  const TCase Cases[] = {
      {"AES-128-GCM, RSA certificate", CA::caAES_128_GCM_SHA256, "rsa", {}, E::seSuccess},
      {"ChaCha20, EC certificate", CA::caCHACHA20_POLY1305_SHA256, "ec", {}, E::seSuccess},
      // The client's shares miss the server's only group: a HelloRetryRequest asks for it.
      {"a retry request for P-521", CA::caAES_128_GCM_SHA256, "rsa", {G::kex_secp521r1}, E::seSuccess},
      // A group the client does not list at all cannot be asked for.
      {"no group in common", CA::caAES_128_GCM_SHA256, "rsa", {G::kex_secp160r1}, E::seVerifyKeyExAlgFailed},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert(C.Key)}, [&C](TNvSecurityOptions &O) {
      O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
      O.SupportedKExNamedGroups = C.ServerGroups;
    });
    Server.Factory = TlsAllProtocolServiceFactory();
    Server.Serve();
    TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls12, P::spTls13), {C.Suite});
    // The factory is given to both sides. With the default one on either side, the wider protocol
    // range alone would not be enough for TLS 1.3.
    const E Started = Client.Start(Der(C.Key), nullptr, TlsAllProtocolServiceFactory());
    if (Started == E::seSuccess) {
      EXPECT_EQ(Client.Layer().GetProtocol(), P::spTls13);
      EXPECT_NE(Client.Ask("one\n").find("echo: one\n"), std::string::npos);
      // The client asks for a key update; the server answers with its own and data flows on.
      Client.Controller->QueueRenegotiate();
      EXPECT_NE(Client.Ask("two\n").find("echo: two\n"), std::string::npos);
      Client.Controller->Shutdown();
    }
    Client.Controller.reset();
    Server.Join();
    // In the row without a common group our server stops with seVerifyKeyExAlgFailed, and the
    // client learns of it as an alert.
    EXPECT_EQ(Started, C.Result == E::seSuccess ? E::seSuccess : E::seFailureAlert);
    EXPECT_EQ(Server.Result, C.Result);
    if (C.Result == E::seSuccess) {
      EXPECT_EQ(Server.Protocol, P::spTls13);
      EXPECT_EQ(Server.Suite, C.Suite);
    }
  }
}

TEST_F(ServerHandshakeTest, Tls13ClientCertificatesAreRequestedAndJudged) {
  // A server that requires a client certificate still answers TLS 1.3: it asks in a
  // CertificateRequest and checks the certificate, its CertificateVerify and the Finished
  // that now covers both.
  struct TCase {
    const char *Name;
    const char *ClientCert;  // null: none sent
    const char *Suite;
    E Result;
  };
  const TCase Cases[] = {
      {"trusted RSA certificate", "client", "TLS_AES_128_GCM_SHA256", E::seSuccess},
      {"trusted RSA certificate, SHA-384 suite", "client", "TLS_AES_256_GCM_SHA384", E::seSuccess},
      {"untrusted EC certificate", "stranger", "TLS_AES_128_GCM_SHA256", E::seCertNotTrusted},
      {"no certificate", nullptr, "TLS_CHACHA20_POLY1305_SHA256", E::sePeerCertificateNotReceived},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert("rsa")}, [](TNvSecurityOptions &O) {
      O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
      O.IsClientCertificateRequired = true;
    });
    Server.Factory = TlsAllProtocolServiceFactory();
    Server.Validation = Trusting("client");
    Server.Serve();
    // Built without ClientArgs because a TLS 1.3 suite is named. The certificate and key options
    // are added for the rows that have them.
    std::vector<std::string> Args = {"-tls1_3", "-ciphersuites", C.Suite};
    if (C.ClientCert != nullptr) {
      Args.insert(Args.end(), {"-cert", Path(std::string(C.ClientCert) + ".pem"), "-key",
                               Path(std::string(C.ClientCert) + ".key")});
    }
    TSClient Client(Server.Port(), Args, Path("client-13-cert"));
    Client.Send("who\n");
    if (C.Result == E::seSuccess) {
      EXPECT_TRUE(Client.Shows("echo: who\n")) << Client.Output();
      EXPECT_TRUE(Client.Shows(std::string("New, TLSv1.3, Cipher is ") + C.Suite)) << Client.Output();
    }
    Client.CloseInput();
    EXPECT_TRUE(Client.WaitExit());
    Server.Join();
    EXPECT_EQ(Server.Result, C.Result) << Client.Output();
    if (C.Result == E::seSuccess) {
      EXPECT_EQ(Server.Protocol, P::spTls13);
      // One certificate, as sent. The server records the chain after the handshake, so it has
      // passed Trusting by then.
      ASSERT_EQ(Server.ClientChain.size(), 1u);
      EXPECT_EQ(Server.ClientChain.front(), Der("client"));
    }
  }
}

TEST_F(ServerHandshakeTest, Tls13ClientCertificateFromOurClient) {
  struct TCase {
    const char *Name;
    const char *ClientCert;
    E Result;
  };
  const TCase Cases[] = {
      {"trusted RSA certificate", "client", E::seSuccess},
      {"untrusted EC certificate", "stranger", E::seCertNotTrusted},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert("rsa")}, [](TNvSecurityOptions &O) {
      O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
      O.IsClientCertificateRequired = true;
    });
    Server.Factory = TlsAllProtocolServiceFactory();
    Server.Validation = Trusting("client");
    Server.Serve();
    auto Own = TTlsCertificate::FromPem(ReadFile(Path(std::string(C.ClientCert) + ".pem")));
    Own->Key().ImportPEM(ReadFile(Path(std::string(C.ClientCert) + ".key")));
    TTlsCertificate *OwnPtr = Own.get();
    TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls12, P::spTls13), {CA::caAES_128_GCM_SHA256});
    const E Started = Client.Start(
        Der("rsa"),
        [OwnPtr](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &List) { List = {OwnPtr}; },
        TlsAllProtocolServiceFactory());
    // Started is not compared for the untrusted row, because a TLS 1.3 client can finish its side
    // before the refusal arrives. The server's result is what decides there.
    if (C.Result == E::seSuccess && Started == E::seSuccess) {
      EXPECT_EQ(Client.Layer().GetProtocol(), P::spTls13);
      EXPECT_NE(Client.Ask("one\n").find("echo: one\n"), std::string::npos);
      Client.Controller->Shutdown();
    } else if (Started == E::seSuccess) {
      // The client finishes its side before the server judges its certificate; the refusal
      // arrives as an alert on the first read.
      Client.Ask("one\n");
    }
    Client.Controller.reset();
    Server.Join();
    EXPECT_EQ(Server.Result, C.Result);
    if (C.Result == E::seSuccess) {
      EXPECT_EQ(Started, E::seSuccess);
      EXPECT_EQ(Server.Protocol, P::spTls13);
      ASSERT_EQ(Server.ClientChain.size(), 1u);
      EXPECT_EQ(Server.ClientChain.front(), Der("client"));
    }
  }
}

TEST_F(ServerHandshakeTest, Tls13TicketResumptionWithSClient) {
  struct TCase {
    const char *Suite;
    const char *Key;
    bool ClientCertRequired;  // then no ticket is issued and the second round is full too
  };
  const TCase Cases[] = {
      {"TLS_AES_128_GCM_SHA256", "rsa", false},
      {"TLS_AES_256_GCM_SHA384", "ec", false},
      {"TLS_CHACHA20_POLY1305_SHA256", "rsa", false},
      {"TLS_AES_128_GCM_SHA256", "rsa", true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Suite) + (C.ClientCertRequired ? " with a client certificate" : ""));
    TOurServer Server({Cert(C.Key)}, [&C](TNvSecurityOptions &O) {
      O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
      O.NewSessionTicketDistributedCount = 2;
      O.IsClientCertificateRequired = C.ClientCertRequired;
    });
    Server.Factory = TlsAllProtocolServiceFactory();
    Server.Validation = Trusting("client");
    // The suffix keeps the two AES-128 rows apart. Without it the row with a client certificate
    // would find the session file of the first row, and the check that no file exists would fail.
    const std::string Session = Path(std::string("session-13-") + C.Suite + (C.ClientCertRequired ? "-cert" : ""));
    for (int Round = 0; Round < 2; ++Round) {
      SCOPED_TRACE(Round == 0 ? "full" : "from the ticket");
      const bool Resumes = Round == 1 && !C.ClientCertRequired;
      Server.Serve();
      std::vector<std::string> Args = {"-tls1_3", "-ciphersuites", C.Suite, Round == 0 ? "-sess_out" : "-sess_in",
                                       Session};
      if (C.ClientCertRequired) {
        Args.insert(Args.end(), {"-cert", Path("client.pem"), "-key", Path("client.key")});
      }
      TSClient Client(Server.Port(), Args, Path("client-13-resume"));
      const std::string Line = "round " + std::to_string(Round) + "\n";
      Client.Send(Line);
      EXPECT_TRUE(Client.Shows("echo: " + Line)) << Client.Output();
      EXPECT_TRUE(Client.Shows(std::string(Resumes ? "Reused, " : "New, ") + "TLSv1.3, Cipher is " + C.Suite))
          << Client.Output();
      Client.CloseInput();
      EXPECT_TRUE(Client.WaitExit());
      Server.Join();
      EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
      EXPECT_EQ(Server.Protocol, P::spTls13);
      EXPECT_EQ(Server.Resumed, Resumes);
      if (C.ClientCertRequired) {
        ASSERT_EQ(Server.ClientChain.size(), 1u);
        EXPECT_EQ(Server.ClientChain.front(), Der("client"));
        // s_client keeps a TLS 1.3 session only once it holds a ticket.
        EXPECT_FALSE(std::filesystem::exists(Session));
        // The case ends after its first round, as there is no session file for -sess_in to read.
        break;
      }
    }
  }
}

TEST_F(ServerHandshakeTest, Tls13TicketsFromOurClient) {
  // What is damaged in the client's saved session before the second round. Ticket changes a bit of
  // the opaque ticket, which the server then cannot accept as its own. Secret changes the key the
  // client computes its binder from and leaves the ticket intact.
  enum class TSpoil { None, Ticket, Secret };
  struct TCase {
    const char *Name;
    TSpoil Spoil;
    E Result;
    bool Resumed;
  };
  const TCase Cases[] = {
      {"a ticket resumes", TSpoil::None, E::seSuccess, true},
      // A ticket this side did not make is passed over: a full handshake follows.
      {"a forged ticket", TSpoil::Ticket, E::seSuccess, false},
      // A real ticket with a binder made from another secret ends the handshake.
      {"a wrong binder", TSpoil::Secret, E::seHashVerificationNotCorrespond, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert("rsa")}, [](TNvSecurityOptions &O) {
      O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
      O.NewSessionTicketDistributedCount = 1;
    });
    Server.Factory = TlsAllProtocolServiceFactory();
    TNvSSLSessionInfo Session;
    for (int Round = 0; Round < 2; ++Round) {
      SCOPED_TRACE(Round == 0 ? "full" : "second");
      Server.Serve();
      TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls12, P::spTls13), {CA::caAES_128_GCM_SHA256});
      if (Round == 1) {
        Client.Options.AssignedSessionInfo = &Session;
      }
      const E Started = Client.Start(Der("rsa"), nullptr, TlsAllProtocolServiceFactory());
      // A second round that must fail skips all that needs a connection and just checks the alert.
      // The first round has to succeed in each case, since it supplies the ticket.
      if (Round == 0 || C.Result == E::seSuccess) {
        ASSERT_EQ(Started, E::seSuccess);
        EXPECT_EQ(Client.Layer().GetProtocol(), P::spTls13);
        // The ticket comes after the handshake and is read along with the echo.
        EXPECT_NE(Client.Ask("hi\n").find("echo: hi\n"), std::string::npos);
        if (Round == 0) {
          Client.Layer().SessionInfo().AssignTo(Session);
          // Stops here when no ticket arrived: the lines below index the first one. The count
          // matches the single ticket the server was told to send.
          ASSERT_EQ(Session.NewSessionTickets().Count(), 1);
          if (C.Spoil == TSpoil::Ticket) {
            // Flips one bit well inside the ticket, so its length and its start stay as they were.
            // The index needs a ticket of more than 40 bytes.
            Session.NewSessionTickets().NewSessionTicket(0).Ticket[40] ^= 1;
          } else if (C.Spoil == TSpoil::Secret) {
            // The secret is fetched, changed and set again, so the change certainly ends up in the
            // session that the second client is given.
            TBytes Secret = Session.MasterSecret();
            Secret[0] ^= 1;
            Session.SetMasterSecret(Secret);
          }
        } else {
          EXPECT_EQ(Client.Layer().WasResumed(), C.Resumed);
        }
        Client.Controller->Shutdown();
      } else {
        EXPECT_EQ(Started, E::seFailureAlert);
      }
      Client.Controller.reset();
      Server.Join();
      EXPECT_EQ(Server.Result, Round == 0 ? E::seSuccess : C.Result);
      // False after the wrong binder too: the refused handshake does not write the field, which
      // still holds the first round's false.
      EXPECT_EQ(Server.Resumed, Round == 1 && C.Resumed);
    }
  }
}

TEST_F(ServerHandshakeTest, Tls13TicketResumesAfterAHelloRetryRequest) {
  // The server takes X25519 alone; s_client shares P-256 first, so every handshake, the
  // resumed one too, runs through a HelloRetryRequest.
  TOurServer Server({Cert("rsa")}, [](TNvSecurityOptions &O) {
    O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
    O.NewSessionTicketDistributedCount = 1;
    O.SupportedKExNamedGroups = {TNvKExNamedGroupType::kex_x25519};
  });
  Server.Factory = TlsAllProtocolServiceFactory();
  const std::string Session = Path("session-13-hrr");
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round == 0 ? "full" : "from the ticket");
    Server.Serve();
    // The group list is given in both rounds. With X25519 first s_client would share the right key
    // at once and the retry would not take place.
    TSClient Client(Server.Port(),
                    {"-tls1_3", "-groups", "P-256:X25519", Round == 0 ? "-sess_out" : "-sess_in", Session},
                    Path("client-13-hrr"));
    Client.Send("retry\n");
    EXPECT_TRUE(Client.Shows("echo: retry\n")) << Client.Output();
    EXPECT_TRUE(Client.Shows(std::string(Round == 1 ? "Reused, " : "New, ") + "TLSv1.3")) << Client.Output();
    Client.CloseInput();
    EXPECT_TRUE(Client.WaitExit());
    Server.Join();
    EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
    // s_client shared no X25519 key at first: the group was asked for.
    EXPECT_EQ(Server.Group, TNvKExNamedGroupType::kex_x25519);
    // The ticket has to survive the retry: s_client sends its hello a second time, and the
    // resumption is settled on that one.
    EXPECT_EQ(Server.Resumed, Round == 1);
  }
}

TEST_F(ServerHandshakeTest, Tls13TicketFromOurClientAfterAHelloRetryRequest) {
  enum class TSpoil { None, Ticket, Secret };
  struct TCase {
    const char *Name;
    TSpoil Spoil;
    E Result;
    bool Resumed;
  };
  const TCase Cases[] = {
      {"the ticket resumes in the second hello", TSpoil::None, E::seSuccess, true},
      {"a forged ticket: a full handshake", TSpoil::Ticket, E::seSuccess, false},
      {"a wrong binder", TSpoil::Secret, E::seHashVerificationNotCorrespond, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Our client shares X25519; the server takes P-384 alone and asks for it every time.
    TOurServer Server({Cert("rsa")}, [](TNvSecurityOptions &O) {
      O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
      O.NewSessionTicketDistributedCount = 1;
      O.SupportedKExNamedGroups = {TNvKExNamedGroupType::kex_secp384r1};
    });
    Server.Factory = TlsAllProtocolServiceFactory();
    TNvSSLSessionInfo Session;
    for (int Round = 0; Round < 2; ++Round) {
      SCOPED_TRACE(Round == 0 ? "full" : "second");
      Server.Serve();
      TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls12, P::spTls13), {CA::caAES_128_GCM_SHA256});
      if (Round == 1) {
        Client.Options.AssignedSessionInfo = &Session;
      }
      const E Started = Client.Start(Der("rsa"), nullptr, TlsAllProtocolServiceFactory());
      if (Round == 0 || C.Result == E::seSuccess) {
        ASSERT_EQ(Started, E::seSuccess);
        // Proves for both rounds that exactly one retry took place; without this check the test
        // could pass on an ordinary handshake.
        EXPECT_EQ(Client.Layer().HelloRetryRequests(), 1);
        EXPECT_NE(Client.Ask("hi\n").find("echo: hi\n"), std::string::npos);
        if (Round == 0) {
          Client.Layer().SessionInfo().AssignTo(Session);
          ASSERT_EQ(Session.NewSessionTickets().Count(), 1);
          if (C.Spoil == TSpoil::Ticket) {
            // As in the test without a retry: one bit of the ticket is changed, and the server
            // falls back to a full handshake.
            Session.NewSessionTickets().NewSessionTicket(0).Ticket[40] ^= 1;
          } else if (C.Spoil == TSpoil::Secret) {
            TBytes Secret = Session.MasterSecret();
            Secret[0] ^= 1;
            Session.SetMasterSecret(Secret);
          }
        } else {
          EXPECT_EQ(Client.Layer().WasResumed(), C.Resumed);
          // A TLS 1.3 handshake resumed from a ticket carries no certificate, so the client has
          // none to show. After the forged ticket the full handshake brings one.
          EXPECT_EQ(Client.Layer().RemoteCertificate() == nullptr, C.Resumed);
        }
        Client.Controller->Shutdown();
      } else {
        EXPECT_EQ(Started, E::seFailureAlert);
      }
      Client.Controller.reset();
      Server.Join();
      EXPECT_EQ(Server.Result, Round == 0 ? E::seSuccess : C.Result);
      EXPECT_EQ(Server.Resumed, Round == 1 && C.Resumed);
    }
  }
}

TEST_F(ServerHandshakeTest, ApplicationTicketKeysResumeOnAnotherServer) {
  // The application's ticket key, shared by two server objects as by two servers of a fleet.
  const std::string NameText = "fleet-ticket-k01";
  // The name is the text's 16 bytes as they are. The lookup compares it whole.
  const TBytes Name(NameText.begin(), NameText.end());
  const TBytes Password(32, 0x5C);
  // How the second server treats the ticket: its lookup knows the key's name, its lookup answers
  // "not found", or it has no ticket events at all.
  enum class TLookup { Knows, Unknown, Unassigned };
  struct TCase {
    const char *Name;
    const char *Version;
    TLookup Lookup;  // the second server's
    bool Resumed;
  };
  const TCase Cases[] = {
      {"TLS 1.2 on the other server", "-tls1_2", TLookup::Knows, true},
      {"TLS 1.3 on the other server", "-tls1_3", TLookup::Knows, true},
      {"TLS 1.3, a name the lookup does not know", "-tls1_3", TLookup::Unknown, false},
      // The process's own pair cannot read a ticket of the application's key.
      {"TLS 1.2 without the events", "-tls1_2", TLookup::Unassigned, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Both events run on the server threads while the test's thread goes on, so the counter is
    // atomic and the list has a mutex.
    std::atomic<int> Issued{0};
    std::mutex Lock;
    std::vector<TBytes> LookedUp;
    // Captures by reference. Everything it uses is declared ahead of the two servers, whose
    // destructors join their threads before those variables end.
    const auto Issue = [&](void *, TBytes &N, TBytes &Pw) {
      ++Issued;
      N = Name;
      Pw = Password;
    };
    const auto LookUp = [&](void *, const TBytes &N, TBytes &Pw, bool &Found) {
      std::lock_guard<std::mutex> Guard(Lock);
      LookedUp.push_back(N);
      // Found reports whether the password was filled in. The Unknown case answers false even for
      // the right name, and the server must then go on with a full handshake.
      Found = C.Lookup == TLookup::Knows && N == Name;
      if (Found) {
        Pw = Password;
      }
    };
    const auto Configure = [&](bool Second) {
      // Second is captured by value because it is a parameter and ends when Configure returns,
      // while the inner function runs later on the server's thread. The rest lives in the loop
      // body and can be held by reference.
      return [&, Second](TNvSecurityOptions &O) {
        O.Protocols = TNvSSLProtocols::Range(P::spTls12, P::spTls13);
        O.NewSessionTicketDistributedCount = 1;
        // The first server gets the events in every case, so the ticket is made with the
        // application's key. The second one lacks them in the Unassigned case alone.
        if (!Second || C.Lookup != TLookup::Unassigned) {
          O.OnGetTicketNameAndPassword = Issue;
          O.OnGetPasswordByTicketName = LookUp;
        }
      };
    };
    TOurServer First({Cert("rsa")}, Configure(false));
    TOurServer Second({Cert("rsa")}, Configure(true));
    First.Factory = Second.Factory = TlsAllProtocolServiceFactory();
    // Cases of the same version share this file name. That is harmless, because the first round of
    // each case writes the session anew.
    const std::string Session = Path(std::string("session-appkey-") + C.Version);
    for (int Round = 0; Round < 2; ++Round) {
      SCOPED_TRACE(Round == 0 ? "first server" : "second server");
      TOurServer &Server = Round == 0 ? First : Second;
      Server.Serve();
      TSClient Client(Server.Port(), {C.Version, Round == 0 ? "-sess_out" : "-sess_in", Session},
                      Path("client-appkey"));
      Client.Send("ticket\n");
      EXPECT_TRUE(Client.Shows("echo: ticket\n")) << Client.Output();
      Client.CloseInput();
      EXPECT_TRUE(Client.WaitExit());
      Server.Join();
      EXPECT_EQ(Server.Result, E::seSuccess) << Client.Output();
      EXPECT_EQ(Server.Resumed, Round == 1 && C.Resumed);
    }
    // At least one and not exactly one: the second server may ask for the key as well when it
    // issues a ticket of its own.
    EXPECT_GE(Issued.load(), 1);
    // The second server was asked for the key the ticket names, which is the application's.
    if (C.Lookup == TLookup::Unassigned) {
      // The first server is offered no ticket in its round and so has nothing to look up, and the
      // second has no lookup function here.
      EXPECT_TRUE(LookedUp.empty());
    } else {
      ASSERT_FALSE(LookedUp.empty());
      EXPECT_EQ(LookedUp.front(), Name);
    }
  }
}

// The DHE paths between our own two sides, on every machine whatever its openssl offers:
// each DHE suite and version, with and without a client certificate.
TEST_F(ServerHandshakeTest, DheSuitesRunBetweenOurSidesWithAndWithoutAClientCertificate) {
  struct TCase {
    const char *Name;
    CA Suite;
    P Protocol;
    const char *ClientCert;  // null: none asked for
    E Result;
  };
  const TCase Cases[] = {
      {"AES-128-GCM, TLS 1.2", CA::caDHE_RSA_AES_128_GCM_SHA256, P::spTls12, nullptr, E::seSuccess},
      {"AES-256-GCM, TLS 1.2", CA::caDHE_RSA_AES_256_GCM_SHA384, P::spTls12, nullptr, E::seSuccess},
      {"ChaCha20-Poly1305, TLS 1.2", CA::caDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls12, nullptr, E::seSuccess},
      {"AES-128-CBC-SHA256, TLS 1.2", CA::caDHE_RSA_AES_128_CBC_SHA256, P::spTls12, nullptr, E::seSuccess},
      {"AES-256-CBC-SHA256, TLS 1.2", CA::caDHE_RSA_AES_256_CBC_SHA256, P::spTls12, nullptr, E::seSuccess},
      {"AES-128-CBC, TLS 1.1", CA::caDHE_RSA_AES_128_CBC_SHA, P::spTls11, nullptr, E::seSuccess},
      {"AES-256-CBC, TLS 1.0", CA::caDHE_RSA_AES_256_CBC_SHA, P::spTls1, nullptr, E::seSuccess},
      {"trusted client certificate, TLS 1.2", CA::caDHE_RSA_AES_128_GCM_SHA256, P::spTls12, "client", E::seSuccess},
      {"trusted client certificate, TLS 1.0", CA::caDHE_RSA_AES_128_CBC_SHA, P::spTls1, "client", E::seSuccess},
      {"untrusted client certificate", CA::caDHE_RSA_AES_256_GCM_SHA384, P::spTls12, "stranger", E::seCertNotTrusted},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const bool AskCertificate = C.ClientCert != nullptr;
    TOurServer Server({Cert("rsa")},
                      [AskCertificate](TNvSecurityOptions &O) { O.IsClientCertificateRequired = AskCertificate; });
    Server.Validation = Trusting("client");
    Server.Serve();
    std::unique_ptr<TTlsCertificate> Own;
    if (AskCertificate) {
      Own = TTlsCertificate::FromPem(ReadFile(Path(std::string(C.ClientCert) + ".pem")));
      Own->Key().ImportPEM(ReadFile(Path(std::string(C.ClientCert) + ".key")));
    }
    // Null when no certificate is wanted; the selection event then leaves its list empty. Own
    // keeps the certificate alive beyond the client, which is declared after it.
    TTlsCertificate *OwnPtr = Own.get();
    // The client offers one suite and stops at the case's version, so the server has no other
    // choice to fall back on.
    TOurClient Client(Server.Port(), TNvSSLProtocols::Range(P::spTls1, C.Protocol), {C.Suite});
    const E Started =
        Client.Start(Der("rsa"), [OwnPtr](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &List) {
          if (OwnPtr != nullptr) {
            List = {OwnPtr};
          }
        });
    if (C.Result == E::seSuccess) {
      ASSERT_EQ(Started, E::seSuccess);
      EXPECT_EQ(Client.Layer().GetProtocol(), C.Protocol);
      EXPECT_EQ(Client.Layer().SessionInfo().CipherAlgorithm, C.Suite);
      const std::string Answer = Client.Ask("dhe\n");
      EXPECT_NE(Answer.find("echo: dhe\n"), std::string::npos) << Answer;
      Client.Controller->Shutdown();
    }
    Client.Controller.reset();
    Server.Join();
    EXPECT_EQ(Server.Result, C.Result);
    if (C.Result == E::seSuccess) {
      EXPECT_EQ(Server.Suite, C.Suite);
      EXPECT_EQ(Server.Protocol, C.Protocol);
      // The client offers no ECDHE suite and names no groups, so the server uses its default of
      // ffdhe2048, for TLS 1.0 as for 1.2.
      EXPECT_EQ(Server.Group, TNvKExNamedGroupType::kex_ffDHE2048);
      EXPECT_EQ(Server.ClientChain.empty(), !AskCertificate);
    }
  }
}

// A relay changes the last byte of our server's ServerKeyExchange: our client must refuse the
// signature, for DHE in each version's signature form and for ECDHE beside it.
TEST_F(ServerHandshakeTest, ABrokenKeyExchangeSignatureFromOurServerIsRefused) {
  const struct {
    const char *Name;
    CA Suite;
    P Protocol;
  } Cases[] = {
      {"DHE, TLS 1.2", CA::caDHE_RSA_AES_128_GCM_SHA256, P::spTls12},
      {"DHE, TLS 1.1", CA::caDHE_RSA_AES_128_CBC_SHA, P::spTls11},
      {"DHE, TLS 1.0", CA::caDHE_RSA_AES_256_CBC_SHA, P::spTls1},
      {"ECDHE, TLS 1.2", CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls12},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert("rsa")});
    Server.Serve();
    // The client connects to the relay's port and not to the server's. The certificate passes
    // unchanged, so validation succeeds and the signature is what fails. The relay is declared
    // ahead of the client and outlives it.
    test::TRelay Relay(Server.Port(), nullptr, test::FlipServerKeyExchangeSignature);
    TOurClient Client(Relay.Port(), TNvSSLProtocols::Range(P::spTls1, C.Protocol), {C.Suite});
    EXPECT_EQ(Client.Start(Der("rsa")), E::seHashVerificationNotCorrespond);
    Client.Controller.reset();
    Server.Join();
    // Which error the server sees depends on how the client breaks off, so the test asks just that
    // the handshake did not count as a success.
    EXPECT_NE(Server.Result, E::seSuccess);
  }
}

// MinDHEKeyLength of the client object reaches the handshake with our server: a shorter
// prime is refused, one at least as long is taken and carries data.
TEST_F(ServerHandshakeTest, MinDHEKeyLengthJudgesThePrimeOfOurServer) {
  // The 1024-bit MODP group of RFC 2409 section 6.2, generator 2.
  const TBigInteger Modp1024(
      test::Hex("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
                "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF"));
  struct TCase {
    const char *Name;
    bool Short;  // the 1024-bit prime; otherwise the server's own choice, ffdhe2048
    Integer MinBits;
    E Expected;
  };
  const TCase Cases[] = {
      {"1024-bit prime, default minimum", true, 1024, E::seSuccess},
      {"1024-bit prime, 2048 wanted", true, 2048, E::seErrorDiffieHelmanKeyLength},
      {"2048-bit prime, 2048 wanted", false, 2048, E::seSuccess},
      {"2048-bit prime, 3072 wanted", false, 3072, E::seErrorDiffieHelmanKeyLength},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TOurServer Server({Cert("rsa")});
    // The other rows leave DHParameters empty, and the server then picks its standard group. The
    // assignment has to come before Serve, because the server thread reads the field without a
    // lock.
    if (C.Short) {
      Server.DHParameters.P = Modp1024;
      Server.DHParameters.G = TBigInteger(TBytes{2});
    }
    Server.Serve();
    TNvSSLClient Client;
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    TNvSSLSecurityOptions Options;
    // The client object does not know the self-signed certificate. Trusting it outright leaves the
    // length of the prime as the one thing that can fail the handshake.
    Options.TrustServerCertificate = true;
    Client.SetSecurityOptions(Options);
    Client.SetProtocols({P::spTls12});
    Client.SetCipherSuites({CA::caDHE_RSA_AES_128_GCM_SHA256});
    Client.SetMinDHEKeyLength(C.MinBits);
    Client.Connect();
    E Got = E::seSuccess;
    try {
      // Connect above opened the plain connection; this call runs the handshake on it and throws
      // when the prime is shorter than the minimum. The minimum is inclusive: 2048 bits pass a
      // wish for 2048 and fail one for 3072.
      Client.SetIsSecure(true);
    } catch (const ENvError &Error) {
      Got = Error.ErrorCode();
    }
    EXPECT_EQ(Got, C.Expected);
    EXPECT_EQ(Client.IsSecure(), C.Expected == E::seSuccess);
    if (C.Expected == E::seSuccess) {
      ASSERT_NE(Client.SessionInfo(), nullptr);
      EXPECT_EQ(Client.SessionInfo()->CipherAlgorithm, CA::caDHE_RSA_AES_128_GCM_SHA256);
      const std::string Line = "prime\n";
      EXPECT_EQ(Client.WriteBuffer(reinterpret_cast<const Byte *>(Line.data()), 0, static_cast<Integer>(Line.size())),
                static_cast<Integer>(Line.size()));
      const std::string Echo = "echo: " + Line;
      Byte Buffer[32] = {};
      // Asks for exactly the 12 bytes of "echo: prime\n", which fit the 32-byte buffer, and
      // expects them in one call.
      EXPECT_EQ(Client.ReadBuffer(Buffer, 0, static_cast<Integer>(Echo.size())), static_cast<Integer>(Echo.size()));
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(Buffer), Echo.size()), Echo);
    }
    Client.Disconnect();
    Server.Join();
    // In the refused rows the server's code is left open; it is the client that judges the prime.
    if (C.Expected == E::seSuccess) {
      EXPECT_EQ(Server.Result, E::seSuccess);
    }
  }
}

}  // namespace
}  // namespace qn
