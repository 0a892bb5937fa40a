// Our TLS 1.3 client against a real `openssl s_server -tls1_3` on loopback: each suite with
// X25519 and P-256, RSA-PSS, ECDSA and Ed25519 server keys, a HelloRetryRequest, resumption
// by ticket, key updates both ways, a client certificate, and one asked for after the handshake.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/ToolPolicy.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/support/TlsRelay.h"

// Runs handshakes between an in-process client and a spawned s_server process and judges them from
// both ends: by the client's error code and handshake layer state, and by text the server writes
// to an output file. The fixture makes keys and certificates once per suite in a temporary
// directory, which later holds the server output files too. A test starts a TServer, waits for
// Ready, fills in a TClient's options, extensions and callbacks, and only then calls Start, which
// builds the controller. RoundTrip then proves that application data passes both ways. Waits on
// the server poll its output file, and socket reads have a time limit, so a stuck peer fails the
// test instead of hanging it.
extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;
using CA = TNvSSLCipherAlgorithm;
using P = TNvSSLProtocol;
using E = TNvErrorCode;

// Counts only the exact value "true", so CI=1 is treated as a local run. SetUp uses the answer to
// choose between failing and skipping when the tool is missing.
bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

// Goes through the shell, so callers quote their paths, and the redirection is appended after the
// last argument. True means exit status 0; a missing program makes the shell return a nonzero
// status and so gives false.
bool RunQuietly(const std::string &Cmd) { return std::system((Cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that does not exist yet gives an empty string and no error. The polling in TServer relies
// on this, because it may look before the child has created its output file.
std::string ReadFile(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

TBytes ReadBytes(const std::string &Path) {
  const std::string Text = ReadFile(Path);
  return TBytes(Text.begin(), Text.end());
}

// Checks every 20 ms and returns as soon as the condition holds. The extra check after the loop
// catches a condition that came true during the last sleep. The steady clock keeps the limit right
// when the wall clock is changed.
bool WaitFor(const std::function<bool()> &Condition, std::chrono::milliseconds Limit = 15000ms) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  while (std::chrono::steady_clock::now() < End) {
    if (Condition()) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return Condition();
}

// Binds to port 0, which lets the kernel pick an unused port, and reads the choice back with
// getsockname. The socket never listens or connects, so closing it leaves nothing behind that
// would hold up the server's own bind. Returns 0 if either call fails.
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

// TServer: an `openssl s_server` child with its standard input on a pipe (s_server's
// one-letter commands and data to send) and its output in a file; stopped with the object.
class TServer {
 public:
  // Puts the program name, subcommand and loopback address in front of the caller's arguments,
  // then spawns the child. A constructor cannot return a failure, so after a failed pipe or spawn
  // FPid stays at or goes back to -1 and Ready reports false.
  TServer(std::vector<std::string> Args, const std::string &OutFile) : FOutFile(OutFile) {
    FPort = FreePort();
    Args.insert(Args.begin(), {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(FPort)});
    int Pipe[2];
    if (pipe(Pipe) != 0) {
      return;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The actions run in the child in the order they are added. The pipe's read end becomes
    // standard input, then the child's copy of the write end is closed; if it stayed open, the
    // child would itself be a writer on the pipe and would never see end of file.
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1. Standard error then shares that open file and its
    // offset, so error messages and normal output land in one file without overwriting each other.
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    std::vector<char *> Argv;
    for (const std::string &A : Args) {
      // The spawn call wants non-const pointers but does not change the strings. The pointers
      // refer into Args, which must stay unmodified until the spawn has returned.
      Argv.push_back(const_cast<char *>(A.c_str()));
    }
    Argv.push_back(nullptr);
    // The pid variable's content is unspecified after a failed spawn, so it is set back to -1, the
    // value that Ready and the destructor test for.
    if (posix_spawnp(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    // The parent needs only the write end, which it keeps in FStdin for Send and Drained.
    close(Pipe[0]);
    FStdin = Pipe[1];
  }
  ~TServer() {
    if (FStdin >= 0) {
      close(FStdin);
    }
    // The test for a positive pid matters: kill with -1 would signal every process this user may
    // signal. The waitpid afterwards reaps the child, so no zombie is left and the server has
    // really ended before the object is gone.
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
  }
  TServer(const TServer &) = delete;
  TServer &operator=(const TServer &) = delete;
  bool Ready() const {
    // The server prints ACCEPT once it is listening, so a client may connect after this returns
    // true. A failed spawn returns false at once instead of waiting out the 15 seconds.
    return FPid > 0 && WaitFor([&] { return Output().find("ACCEPT") != std::string::npos; });
  }
  int Port() const { return FPort; }
  std::string Output() const { return ReadFile(FOutFile); }
  void Send(const std::string &Text) {
    // A failed write is not reported here; the caller notices it when the text it waits for does
    // not arrive.
    if (write(FStdin, Text.data(), Text.size()) < 0) {
      return;
    }
  }
  // Drained: s_server has read everything sent to it, so the next line comes in a read of
  // its own (a command merged with the data after it would swallow that data).
  bool Drained() const {
    // FIONREAD on the pipe gives the number of bytes written but not yet read, so 0 means the
    // child has taken everything. A failing ioctl counts as not drained.
    return WaitFor([&] {
      int Pending = 0;
      return ioctl(FStdin, FIONREAD, &Pending) == 0 && Pending == 0;
    });
  }
  // Saw: the output holds Text (waits for it).
  bool Saw(const std::string &Text) const {
    // Searches the output from its beginning, so text from an earlier step matches too. Callers
    // therefore use a different tag for each exchange with the same server, such as "before" and
    // "settle".
    return WaitFor([&] { return Output().find(Text) != std::string::npos; });
  }

 private:
  std::string FOutFile;
  int FPort = 0;
  pid_t FPid = -1;
  int FStdin = -1;
};

using test::ConnectLoopback;
using test::SendAll;

// The client offers the three TLS 1.3 suites and TLS 1.2 ones behind them.
const TNvSSLCipherAlgorithmArray kOffered = {CA::caAES_128_GCM_SHA256, CA::caAES_256_GCM_SHA384,
                                             CA::caCHACHA20_POLY1305_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256,
                                             CA::caECDHE_ECDSA_AES_128_GCM_SHA256};

// TClient: our client over a loopback socket; the validation trusts exactly one leaf
// certificate for "localhost".
class TClient {
 public:
  // Options gets pointers to this object's own extension lists, which is why copying is deleted. A
  // test can add to ClientExtensions before Start and read the server's answers from
  // ServerExtensions afterwards. No key share is added here; a test that needs a particular one
  // adds it itself.
  TClient(int Port, TNvSSLProtocols Protocols) {
    Options.Protocols = Protocols;
    Options.CipherAlgorithms = kOffered;
    Options.DisableInsertEmptyFragment = true;
    Options.Timeout = 15000;
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    ClientExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    ClientExtensions.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    auto Name = std::make_unique<TTLSServerNameExtension>();
    Name->ServerNames.push_back(u"localhost");
    ClientExtensions.Add(std::move(Name));
    ClientExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    FFd = ConnectLoopback(Port);
  }
  ~TClient() {
    // The controller goes first because its callbacks capture this object and use FFd. Anything it
    // sends while being destroyed still finds the socket open.
    Controller.reset();
    if (FFd >= 0) {
      close(FFd);
    }
  }
  TClient(const TClient &) = delete;
  TClient &operator=(const TClient &) = delete;

  // Builds the controller from Options, Validation and SelectCertificate, so a test sets these
  // beforehand. An ENvError from the handshake becomes the return value, which lets tests compare
  // codes directly; other exceptions pass through to the test framework.
  TNvErrorCode Start() {
    Controller = std::make_unique<TSecureController>(Options, ClientHandshakeLayerClass(Validation, SelectCertificate));
    Controller->OnSendDataToRemote = [this](const uint8_t *Data, Integer Offset, Integer Count) {
      SendAll(FFd, Data + Offset, static_cast<size_t>(Count));
    };
    Controller->OnReceiveDataFromRemote = [this](uint8_t *Data, Integer Offset, Integer Count) -> Integer {
      pollfd Fd{FFd, POLLIN, 0};
      // Limits each wait to 15 seconds. A timeout or a poll error returns 0, the same value recv
      // gives when the peer has closed, so the controller sees a silent server as a closed
      // connection.
      if (poll(&Fd, 1, 15000) != 1) {
        return 0;
      }
      return static_cast<Integer>(recv(FFd, Data + Offset, static_cast<size_t>(Count), 0));
    };
    try {
      Controller->StartTLS();
    } catch (const ENvError &Error) {
      return Error.ErrorCode();
    }
    return E::seSuccess;
  }
  TClientHandshakeLayer &Layer() const {
    // The downcast is valid because Start creates the controller with the client handshake layer
    // class. It needs an existing controller, so it can be used only after Start.
    return static_cast<TClientHandshakeLayer &>(Controller->RecordLayer().HandshakeLayer());
  }
  void Write(const std::string &Text) {
    Controller->WriteData(reinterpret_cast<const uint8_t *>(Text.data()), 0, static_cast<Integer>(Text.size()));
  }
  // ReadUntil: decrypted text until it holds Wanted (or the peer stops).
  std::string ReadUntil(const std::string &Wanted) {
    // FRead keeps everything received since the client was made and is never trimmed. Text that
    // arrived together with an earlier line is therefore found without another read, but a
    // repeated line would match its old copy.
    while (FRead.find(Wanted) == std::string::npos) {
      uint8_t Buf[4096];
      Integer N = 0;
      try {
        N = Controller->ReadData(Buf, 0, sizeof Buf);
      } catch (const std::exception &) {
        // An error while reading only ends the loop. The caller sees it as missing text in the
        // result, which is why callers search the returned string again.
        break;
      }
      if (N <= 0) {
        break;
      }
      FRead.append(reinterpret_cast<const char *>(Buf), static_cast<size_t>(N));
    }
    return FRead;
  }
  // RoundTrip: a line each way; both arrive.
  bool RoundTrip(TServer &Server, const std::string &Tag) {
    // The upward line goes first and is awaited in the server's output. Its arrival there shows
    // that the server has accepted the client's side of the handshake before anything is typed
    // into its input.
    const std::string Up = "up " + Tag + "\n";
    Write(Up);
    if (!Server.Saw(Up)) {
      return false;
    }
    // The server treats certain first letters of its input as commands, such as k, K and c. A line
    // beginning with "down" is passed on as data.
    const std::string Down = "down " + Tag + "\n";
    Server.Send(Down);
    return ReadUntil(Down).find(Down) != std::string::npos;
  }

  TNvSecurityOptions Options;
  TTLSHelloExtensions ClientExtensions;
  TTLSHelloExtensions ServerExtensions;
  TNvRemoteChainValidation Validation;
  TNvSelectCertificateEvent SelectCertificate;
  // Null until Start has run, so Layer, Write, ReadUntil and RoundTrip need a started client.
  std::unique_ptr<TSecureController> Controller;

 private:
  int FFd = -1;
  std::string FRead;
};

// Shares one set of certificates among all tests, since making keys is slow. Two static members
// carry the outcome of the suite setup: a null Dir means no tool or no temporary directory, and a
// false Ready means that one of the openssl commands failed.
class Tls13ClientHandshakeTest : public ::testing::Test {
 protected:
  // Returns silently on failure and leaves the verdict to SetUp, which can skip or fail each test
  // separately.
  static void SetUpTestSuite() {
    if (!RunQuietly("openssl version")) {
      return;
    }
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char Template[] = "/tmp/qn-tls13client-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      return;
    }
    Dir = new std::string(Template);
    const std::string D = *Dir;
    const std::string Req =
        "openssl req -x509 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost ";
    // The chain stops at the first command that fails. The certificates are self-signed, and
    // -nodes leaves the keys unencrypted so that nothing prompts for a password. The two client
    // keys are also converted to unencrypted PKCS#8 in DER, the form the tests pass to
    // ImportPrivateKeyInfo.
    Ready = RunQuietly(Req + "-newkey rsa:2048 -keyout '" + D + "/rsa.key' -out '" + D + "/rsa.pem'") &&
            RunQuietly(Req + "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout '" + D + "/ec.key' -out '" + D +
                       "/ec.pem'") &&
            RunQuietly(Req + "-newkey ed25519 -keyout '" + D + "/ed.key' -out '" + D + "/ed.pem'") &&
            RunQuietly("openssl req -x509 -nodes -days 2 -subj /CN=client -newkey rsa:2048 -keyout '" + D +
                       "/client.key' -out '" + D + "/client.pem'") &&
            RunQuietly("openssl pkcs8 -topk8 -nocrypt -in '" + D + "/client.key' -outform DER -out '" + D +
                       "/client.key.der'") &&
            RunQuietly(
                "openssl req -x509 -nodes -days 2 -subj /CN=client-ec -newkey ec -pkeyopt "
                "ec_paramgen_curve:prime256v1 -keyout '" +
                D + "/client-ec.key' -out '" + D + "/client-ec.pem'") &&
            RunQuietly("openssl pkcs8 -topk8 -nocrypt -in '" + D + "/client-ec.key' -outform DER -out '" + D +
                       "/client-ec.key.der'");
  }
  static void TearDownTestSuite() {
    if (Dir != nullptr) {
      RunQuietly("rm -rf '" + *Dir + "'");
      delete Dir;
      Dir = nullptr;
    }
  }
  void SetUp() override {
    // Dir is tested before Ready because Path dereferences it. Under CI a missing tool is a
    // failure, so the suite cannot pass there by skipping everything.
    if (Dir == nullptr) {
      if (UnderCI()) {
        FAIL() << "the openssl tool is missing (Debian package openssl)";
      }
      GTEST_SKIP() << "the openssl tool is missing: install the Debian package openssl";
    }
    ASSERT_TRUE(Ready) << "making the test certificates failed";
  }

  static std::string Path(const std::string &Name) { return *Dir + "/" + Name; }
  static TBytes CertificateDer(const std::string &Name) {
    return TTlsCertificate::FromPem(ReadFile(Path(Name + ".pem")))->Der();
  }
  // Builds a validation that compares the first certificate of the chain byte for byte with the
  // named one. A different or absent certificate gives seCertNotTrusted; the right certificate
  // with a server name other than localhost gives seInvalidSubjectName. The expected bytes are
  // captured by value because the callback outlives this function.
  static TNvRemoteChainValidation Expecting(const std::string &Name) {
    const TBytes Expected = CertificateDer(Name);
    return [Expected](THandshakeLayer &, const std::vector<TBytes> &Chain, const String &ServerName) {
      if (Chain.empty() || Chain.front() != Expected) {
        return E::seCertNotTrusted;
      }
      return ServerName == u"localhost" ? E::seSuccess : E::seInvalidSubjectName;
    };
  }
  // Key is the base name shared by a .pem and a .key file in Dir. For example, ServerArgs("rsa",
  // {"-trace"}) gives -cert rsa.pem -key rsa.key -tls1_3 -trace, with full paths. The server then
  // speaks TLS 1.3 only, so a TLS 1.2 test has to write its own list.
  static std::vector<std::string> ServerArgs(const std::string &Key, std::vector<std::string> More = {}) {
    std::vector<std::string> Args = {"-cert", Path(Key + ".pem"), "-key", Path(Key + ".key"), "-tls1_3"};
    Args.insert(Args.end(), More.begin(), More.end());
    return Args;
  }

  static std::string *Dir;
  static bool Ready;
};

std::string *Tls13ClientHandshakeTest::Dir = nullptr;
bool Tls13ClientHandshakeTest::Ready = false;

// Used where the client also offers TLS 1.2. As those servers accept TLS 1.3 only, the handshake
// must settle on the higher version.
const TNvSSLProtocols kTls12And13 = TNvSSLProtocols::Range(P::spTls12, P::spTls13);

// The server is held to one suite and one group while the client offers all of kOffered. The
// negotiated suite is therefore the server's choice, and a client that ignored it would fail the
// comparison with Expected.
TEST_F(Tls13ClientHandshakeTest, EachSuiteOverX25519AndP256) {
  struct TCase {
    const char *Suite;
    CA Expected;
    TNvECName Share;  // the group of the client's one key share
  };
  const TCase Cases[] = {
      {"TLS_AES_128_GCM_SHA256", CA::caAES_128_GCM_SHA256, TNvECName::x25519},
      {"TLS_AES_256_GCM_SHA384", CA::caAES_256_GCM_SHA384, TNvECName::x25519},
      {"TLS_CHACHA20_POLY1305_SHA256", CA::caCHACHA20_POLY1305_SHA256, TNvECName::x25519},
      {"TLS_AES_128_GCM_SHA256", CA::caAES_128_GCM_SHA256, TNvECName::secp256r1},
      {"TLS_AES_256_GCM_SHA384", CA::caAES_256_GCM_SHA384, TNvECName::secp256r1},
      {"TLS_CHACHA20_POLY1305_SHA256", CA::caCHACHA20_POLY1305_SHA256, TNvECName::secp256r1},
  };
  for (const TCase &C : Cases) {
    const std::string Group = C.Share == TNvECName::x25519 ? "X25519" : "P-256";
    SCOPED_TRACE(std::string(C.Suite) + " " + Group);
    TServer Server(ServerArgs("rsa", {"-ciphersuites", C.Suite, "-groups", Group}),
                   Path(std::string("server-") + C.Suite + Group));
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    TClient Client(Server.Port(), kTls12And13);
    Client.ClientExtensions.Add(std::make_unique<TTLSKeyShareExtension>());
    // Add took ownership of the extension, so it is looked up again to receive its group. It holds
    // one share, in the same group the server is held to, and that is why zero retries are
    // expected below.
    Client.ClientExtensions.Find<TTLSKeyShareExtension>()->Add(C.Share);
    Client.Validation = Expecting("rsa");
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    TClientHandshakeLayer &Layer = Client.Layer();
    EXPECT_EQ(Layer.GetProtocol(), P::spTls13);
    EXPECT_EQ(Layer.SessionInfo().CipherAlgorithm, C.Expected);
    EXPECT_EQ(Layer.HelloRetryRequests(), 0);
    EXPECT_TRUE(Client.RoundTrip(Server, C.Suite)) << Server.Output();
    const auto *Answer = Client.ServerExtensions.Find<TTLSKeyShareExtension>();
    ASSERT_NE(Answer, nullptr);
    ASSERT_EQ(Answer->Count(), 1);
    // The answer must be in the group the client shared. The two enums use the same number for a
    // curve, so the value is converted through int.
    EXPECT_EQ(Answer->GetKExNamedGroup(0), static_cast<TNvKExNamedGroupType>(static_cast<int>(C.Share)));
    Client.Controller->Shutdown();
  }
}

// Each server is limited to one signature scheme, so a successful handshake shows that the client
// offered that scheme and verified a signature made with it. The same RSA key serves three hash
// sizes. The largest, SHA-512 with a 64-byte salt, needs 64 + 64 + 2 = 130 bytes and fits the 256
// bytes of a 2048-bit key.
TEST_F(Tls13ClientHandshakeTest, EachServerKeyKindSignsItsCertificateVerify) {
  struct TCase {
    const char *Key;
    const char *SigAlgs;
  };
  const TCase Cases[] = {
      {"rsa", "rsa_pss_rsae_sha256"},
      {"rsa", "rsa_pss_rsae_sha384"},
      {"rsa", "rsa_pss_rsae_sha512"},
      {"ec", "ecdsa_secp256r1_sha256"},
      {"ed", "ed25519"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Key) + " " + C.SigAlgs);
    TServer Server(ServerArgs(C.Key, {"-sigalgs", C.SigAlgs}), Path(std::string("server-sig-") + C.SigAlgs));
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    TClient Client(Server.Port(), TNvSSLProtocols{P::spTls13});
    Client.Validation = Expecting(C.Key);
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    EXPECT_EQ(Client.Layer().GetProtocol(), P::spTls13);
    EXPECT_TRUE(Client.RoundTrip(Server, C.SigAlgs)) << Server.Output();
  }
}

// The server shows the ec certificate while the validation expects the rsa one. The code returned
// by the callback must come out of Start unchanged, not as a general handshake failure.
TEST_F(Tls13ClientHandshakeTest, AnUntrustedCertificateEndsTheHandshake) {
  TServer Server(ServerArgs("ec"), Path("server-untrusted"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  TClient Client(Server.Port(), TNvSSLProtocols{P::spTls13});
  Client.Validation = Expecting("rsa");
  EXPECT_EQ(Client.Start(), E::seCertNotTrusted);
}

TEST_F(Tls13ClientHandshakeTest, AHelloRetryRequestAsksForTheServersGroup) {
  // The client shares X25519 only; the server takes another group alone and asks again.
  struct TCase {
    const char *Group;
    TNvKExNamedGroupType Asked;
  };
  const TCase Cases[] = {
      {"P-256", static_cast<TNvKExNamedGroupType>(static_cast<int>(TNvECName::secp256r1))},
      {"P-384", static_cast<TNvKExNamedGroupType>(static_cast<int>(TNvECName::secp384r1))},
      {"ffdhe2048", TNvKExNamedGroupType::kex_ffDHE2048},
  };
  test::TSkippedCases Skipped;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Group);
    const std::vector<std::string> Probe = {"-tls1_3", "-groups", C.Group};
    // The local openssl may lack a group, so a probe with the same options for both its ends runs
    // first. A skipped case moves on before a server is started, and Skipped is handed to the
    // reporting macro after the loop.
    if (Skipped.Skip(C.Group, test::OpensslHandshakeGap(std::string("the TLS 1.3 group ") + C.Group, Probe, Probe))) {
      continue;
    }
    TServer Server(ServerArgs("rsa", {"-groups", C.Group}), Path(std::string("server-hrr-") + C.Group));
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    TClient Client(Server.Port(), kTls12And13);
    Client.Validation = Expecting("rsa");
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    EXPECT_EQ(Client.Layer().GetProtocol(), P::spTls13);
    EXPECT_EQ(Client.Layer().HelloRetryRequests(), 1);
    const auto *Shares = Client.ClientExtensions.Find<TTLSKeyShareExtension>();
    ASSERT_NE(Shares, nullptr);
    // The retry replaces the client's X25519 share and does not add to it, so the list holds one
    // share, in the group the server asked for.
    ASSERT_EQ(Shares->Count(), 1);
    EXPECT_EQ(Shares->GetKExNamedGroup(0), C.Asked);
    EXPECT_TRUE(Client.RoundTrip(Server, "after retry")) << Server.Output();
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

// All three connections use one server process, because its tickets are protected with a key that
// lives only in that process. Session is declared outside the blocks, since it outlives the first
// client and later clients hold a pointer to it.
TEST_F(Tls13ClientHandshakeTest, ATicketResumesTheSessionWithoutTheCertificate) {
  TServer Server(ServerArgs("rsa"), Path("server-resume"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  TNvSSLSessionInfo Session;
  {
    TClient Client(Server.Port(), kTls12And13);
    Client.Validation = Expecting("rsa");
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    // The tickets come after the handshake, before the server's data.
    ASSERT_TRUE(Client.RoundTrip(Server, "first")) << Server.Output();
    TClientHandshakeLayer &Layer = Client.Layer();
    EXPECT_FALSE(Layer.WasResumed());
    ASSERT_TRUE(Layer.SessionInfo().Initialized());
    ASSERT_GE(Layer.SessionInfo().NewSessionTickets().Count(), 1);
    EXPECT_EQ(Layer.SessionInfo().Protocol, P::spTls13);
    // Carries the session over into the test's own object before the client that received the
    // ticket is destroyed.
    Layer.SessionInfo().AssignTo(Session);
    // The server handles one connection at a time, so this one has to end before the next client
    // can be served.
    Client.Controller->Shutdown();
  }
  {
    TClient Client(Server.Port(), kTls12And13);
    // No certificate comes in a resumption: a validation that trusts nothing is never asked.
    Client.Validation = [](THandshakeLayer &, const std::vector<TBytes> &, const String &) {
      return E::seCertNotTrusted;
    };
    Client.Options.AssignedSessionInfo = &Session;
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    EXPECT_TRUE(Client.Layer().WasResumed());
    EXPECT_EQ(Client.Layer().RemoteCertificate(), nullptr);
    EXPECT_TRUE(Client.RoundTrip(Server, "resumed")) << Server.Output();
  }
  {
    // A ticket whose master secret is not the one it was issued with fails the binder.
    Session.SetMasterSecret(TBytes(Session.MasterSecret().size(), 0x5A));
    TClient Client(Server.Port(), kTls12And13);
    Client.Validation = Expecting("rsa");
    Client.Options.AssignedSessionInfo = &Session;
    // The validation here would accept the server's certificate, so falling back to a full
    // handshake would succeed. The failure thus shows that the server rejected the binder itself.
    EXPECT_NE(Client.Start(), E::seSuccess) << Server.Output();
  }
}

TEST_F(Tls13ClientHandshakeTest, TheFirstHelloNamesPskDheKeSoTicketsComeAndResume) {
  // The server reads a first hello that holds no ticket yet names the key exchange mode a
  // later resumption will use.
  TServer Server(ServerArgs("rsa", {"-trace"}), Path("server-pskmodes"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  TNvSSLSessionInfo Session;
  {
    TClient Client(Server.Port(), kTls12And13);
    Client.Validation = Expecting("rsa");
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    ASSERT_TRUE(Client.RoundTrip(Server, "first")) << Server.Output();
    // Taken while only one connection has been made, so the first ClientHello in the text is the
    // one without a ticket.
    const std::string Trace = Server.Output();
    const size_t Hello = Trace.find("ClientHello");
    ASSERT_NE(Hello, std::string::npos) << Trace;
    // A length of 2 is one byte for the size of the list and one for a single mode, so this also
    // checks that no second mode is offered.
    const size_t Modes = Trace.find("extension_type=psk_key_exchange_modes(45), length=2", Hello);
    ASSERT_NE(Modes, std::string::npos) << Trace;
    const size_t NextLine = Trace.find('\n', Modes);
    // The trace prints the mode on the next line, indented. The search skips the spaces, then
    // compares exactly the 14 characters of "psk_dhe_ke (1)".
    EXPECT_EQ(Trace.compare(Trace.find_first_not_of(' ', NextLine + 1), 14, "psk_dhe_ke (1)"), 0) << Trace;
    EXPECT_EQ(Trace.find("extension_type=pre_shared_key", Hello), std::string::npos) << Trace;
    ASSERT_GE(Client.Layer().SessionInfo().NewSessionTickets().Count(), 1);
    Client.Layer().SessionInfo().AssignTo(Session);
    Client.Controller->Shutdown();
  }
  TClient Client(Server.Port(), kTls12And13);
  Client.Validation = Expecting("rsa");
  Client.Options.AssignedSessionInfo = &Session;
  ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
  // This validation would also accept a full handshake, so it is this check that shows the ticket
  // was used.
  EXPECT_TRUE(Client.Layer().WasResumed());
  EXPECT_TRUE(Client.RoundTrip(Server, "resumed")) << Server.Output();
}

TEST_F(Tls13ClientHandshakeTest, ATicketResumesAfterAHelloRetryRequest) {
  // The server takes P-384 alone; the client shares X25519, so each handshake is retried and
  // the second hello carries the ticket with a binder over the retry's transcript.
  TServer Server(ServerArgs("rsa", {"-groups", "P-384"}), Path("server-resume-hrr"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  TNvSSLSessionInfo Session;
  {
    TClient Client(Server.Port(), kTls12And13);
    Client.Validation = Expecting("rsa");
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    ASSERT_TRUE(Client.RoundTrip(Server, "first")) << Server.Output();
    EXPECT_EQ(Client.Layer().HelloRetryRequests(), 1);
    ASSERT_GE(Client.Layer().SessionInfo().NewSessionTickets().Count(), 1);
    Client.Layer().SessionInfo().AssignTo(Session);
    Client.Controller->Shutdown();
  }
  TClient Client(Server.Port(), kTls12And13);
  Client.Validation = [](THandshakeLayer &, const std::vector<TBytes> &, const String &) {
    return E::seCertNotTrusted;  // a resumption shows no certificate
  };
  Client.Options.AssignedSessionInfo = &Session;
  ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
  // The resumed handshake still makes a fresh key exchange, so the client's X25519 share meets the
  // same refusal and one retry is needed again.
  EXPECT_EQ(Client.Layer().HelloRetryRequests(), 1);
  EXPECT_TRUE(Client.Layer().WasResumed());
  EXPECT_EQ(Client.Layer().RemoteCertificate(), nullptr);
  EXPECT_TRUE(Client.RoundTrip(Server, "resumed")) << Server.Output();
}

TEST_F(Tls13ClientHandshakeTest, KeyUpdatesBothWays) {
  TServer Server(ServerArgs("rsa"), Path("server-keyupdate"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  TClient Client(Server.Port(), TNvSSLProtocols{P::spTls13});
  Client.Validation = Expecting("rsa");
  ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
  ASSERT_TRUE(Client.RoundTrip(Server, "before")) << Server.Output();
  TClientHandshakeLayer &Layer = Client.Layer();
  const TRecordLayer &Records = Client.Controller->RecordLayer();
  // The count has to be above 1 here. Otherwise the value 1 expected after an update could be a
  // counter that never moved and not one that was reset.
  ASSERT_GT(Records.InputSequenceNumber(), 1);  // the tickets and a line
  // Fresh keys start their sequence numbers at 0: after an update only the one line of the
  // round trip has gone under them.
  struct TCase {
    const char *Command;  // s_server's: 'k' updates its keys, 'K' also asks the client to
    bool ClientUpdates;
  };
  for (const TCase &C : {TCase{"k\n", false}, TCase{"K\n", true}}) {
    SCOPED_TRACE(C.Command);
    const Int64 Sent = Records.OutputSequenceNumber();
    Server.Send(C.Command);
    ASSERT_TRUE(Server.Drained());
    // The server's line comes after its KeyUpdate, the client's after its answer to it.
    const std::string Down = std::string("down after ") + C.Command[0] + "\n";
    Server.Send(Down);
    // The client handles the server's KeyUpdate while reading, so it must read this line before
    // its counters and its last request are checked.
    ASSERT_NE(Client.ReadUntil(Down).find(Down), std::string::npos) << Server.Output();
    const std::string Up = std::string("up after ") + C.Command[0] + "\n";
    Client.Write(Up);
    ASSERT_TRUE(Server.Saw(Up)) << Server.Output();
    EXPECT_EQ(Records.InputSequenceNumber(), 1);
    // With k the client keeps its keys, so its one line takes the counter from Sent to Sent + 1.
    // With K its KeyUpdate answer still goes out under the old keys, the counter restarts at 0,
    // and the line makes it 1.
    EXPECT_EQ(Records.OutputSequenceNumber(), C.ClientUpdates ? 1 : Sent + 1);
    EXPECT_EQ(Layer.LastKeyUpdateRequest(),
              C.ClientUpdates ? TNvKeyUpdateRequest::kurUpdateRequested : TNvKeyUpdateRequest::kurUpdateNotRequested);
  }
  // The client asks for one: its own keys change and the server answers with new keys too.
  ASSERT_TRUE(Client.RoundTrip(Server, "settle")) << Server.Output();
  // The "settle" exchange has raised both counters from 1 to 2, so finding 1 again later proves a
  // change of keys. This call only queues the request: the flag is set at once and is cleared by
  // the time the next round trip is done.
  Client.Controller->QueueRenegotiate();
  EXPECT_TRUE(Layer.IsRenegotiationStarted());
  ASSERT_TRUE(Client.RoundTrip(Server, "client update")) << Server.Output();
  EXPECT_EQ(Records.OutputSequenceNumber(), 1);
  EXPECT_EQ(Records.InputSequenceNumber(), 1);
  EXPECT_FALSE(Layer.IsRenegotiationStarted());
}

TEST_F(Tls13ClientHandshakeTest, AClientCertificateWhenTheServerAsks) {
  struct TCase {
    const char *Name;
    const char *Key;
  };
  const TCase Cases[] = {{"RSA-PSS", "client"}, {"ECDSA", "client-ec"}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TServer Server(ServerArgs("rsa", {"-Verify", "1", "-CAfile", Path(std::string(C.Key) + ".pem")}),
                   Path(std::string("server-mutual-") + C.Key));
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    auto Own = TTlsCertificate::FromPem(ReadFile(Path(std::string(C.Key) + ".pem")));
    // The PEM file holds the certificate alone. The private key is imported separately, because
    // the client needs it to sign its CertificateVerify.
    Own->Key().ImportPrivateKeyInfo(ReadBytes(Path(std::string(C.Key) + ".key.der")));
    TClient Client(Server.Port(), TNvSSLProtocols{P::spTls13});
    Client.Validation = Expecting("rsa");
    bool Asked = false;
    Client.SelectCertificate = [&](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &List) {
      Asked = true;
      // The list takes a raw pointer, so the certificate stays owned by the test. Own is declared
      // before Client and is therefore destroyed after it.
      List.push_back(Own.get());
    };
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    EXPECT_TRUE(Asked);
    EXPECT_TRUE(Client.Layer().MutualAuthentication());
    EXPECT_TRUE(Client.RoundTrip(Server, C.Name)) << Server.Output();
    EXPECT_TRUE(Server.Saw(std::string("subject=CN = ") + (C.Key == std::string("client") ? "client" : "client-ec")))
        << Server.Output();
  }
  // Without a certificate the server that requires one refuses the handshake.
  TServer Server(ServerArgs("rsa", {"-Verify", "1", "-CAfile", Path("client.pem")}), Path("server-mutual-none"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  TClient Client(Server.Port(), TNvSSLProtocols{P::spTls13});
  Client.Validation = Expecting("rsa");
  // Under TLS 1.3 the client is finished once it has sent its own Finished, before the server has
  // judged the empty certificate. Start may therefore report success even though the server is
  // about to refuse.
  TNvErrorCode Ended = Client.Start();
  if (Ended == E::seSuccess) {
    // The server's alert follows the client's Finished: the next read meets it.
    try {
      Client.Write("nobody\n");
      uint8_t Buf[64];
      const Integer Got = Client.Controller->ReadData(Buf, 0, sizeof Buf);
      Ended = Got > 0 ? E::seSuccess : E::seConnectionClosed;
      // ReadData may return without throwing although an alert came in; this call then raises the
      // stored error, and the handler replaces the provisional value. A connection that closed
      // without an alert stays seConnectionClosed and fails the check below.
      Client.Controller->RaiseLastException();
    } catch (const ENvError &Error) {
      Ended = Error.ErrorCode();
    }
  }
  const bool Refused = Ended == E::seFailureAlert;
  EXPECT_TRUE(Refused) << Server.Output();
}

// Under TLS 1.2 the client signs its CertificateVerify with a scheme of the server's request,
// never a SHA-1 one (RFC 9155): it passes over SHA-1 listed first, and a request listing only
// SHA-1 leaves it nothing to sign with.
TEST_F(Tls13ClientHandshakeTest, OurTls12CertificateVerifyNeverSignsWithSha1) {
  struct TCase {
    const char *Asked;
    E Result;
  };
  const TCase Cases[] = {
      {"RSA+SHA1:RSA+SHA256", E::seSuccess},
      {"RSA+SHA1", E::seCertificateNotCorrespondToCertificateRequest},
  };
  auto Own = TTlsCertificate::FromPem(ReadFile(Path("client.pem")));
  Own->Key().ImportPrivateKeyInfo(ReadBytes(Path("client.key.der")));
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Asked);
    // The arguments are written out because ServerArgs would force TLS 1.3. Security level 0 lets
    // the server list SHA-1 at all, and -client_sigalgs sets the schemes, in order, that its
    // certificate request names.
    TServer Server({"-cert", Path("rsa.pem"), "-key", Path("rsa.key"), "-tls1_2", "-cipher", "ECDHE:@SECLEVEL=0",
                    "-Verify", "1", "-CAfile", Path("client.pem"), "-client_sigalgs", C.Asked, "-trace"},
                   Path(std::string("server-sha1-request-") + C.Asked));
    // Some systems forbid SHA-1 by policy, and the server then exits with this message instead of
    // listening. The skip leaves the whole test, so no later case runs either.
    if (!Server.Ready() && Server.Output().find("SSL_CONF_cmd") != std::string::npos) {
      GTEST_SKIP() << "the crypto policy keeps openssl s_server from asking for " << C.Asked << ": " << Server.Output();
    }
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    TClient Client(Server.Port(), TNvSSLProtocols{P::spTls12});
    Client.Validation = Expecting("rsa");
    Client.SelectCertificate = [&](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &List) {
      List.push_back(Own.get());
    };
    // When only SHA-1 is requested, the client stops by itself with its own error code, before it
    // signs anything.
    ASSERT_EQ(Client.Start(), C.Result) << Server.Output();
    if (C.Result == E::seSuccess) {
      EXPECT_TRUE(Client.RoundTrip(Server, "signed")) << Server.Output();
      const std::string Trace = Server.Output();
      // In TLS 1.2 only the client sends a CertificateVerify, so the first one in the trace is the
      // client's.
      const size_t At = Trace.find("CertificateVerify");
      ASSERT_NE(At, std::string::npos) << Trace;
      // The search starts at that message because the server's earlier key exchange message prints
      // a signature algorithm line as well, which could match by accident.
      EXPECT_NE(Trace.find("Signature Algorithm: rsa_pkcs1_sha256 (0x0401)", At), std::string::npos) << Trace;
    }
  }
}

TEST_F(Tls13ClientHandshakeTest, ACertificateAskedForAfterTheHandshake) {
  // s_server's "c" asks for a certificate after the handshake; it trusts only "client".
  struct TCase {
    const char *Name;
    const char *Key;
    bool KeepOffer;  // the list still holds post_handshake_auth when the request comes
    bool Answered;
    E Ended;  // what the client's reads end with
  };
  const TCase Cases[] = {
      {"a trusted certificate", "client", true, true, E::seSuccess},
      {"an untrusted certificate", "client-ec", true, true, E::seFailureAlert},
      {"the offer withdrawn", "client", false, false, E::seUnexpectedPacketType},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // With -verify_return_error the server breaks off when verification fails. Without it, it
    // would report the error and carry on, and the untrusted case would not end in an alert.
    TServer Server(ServerArgs("rsa", {"-verify_return_error", "-CAfile", Path("client.pem")}),
                   Path(std::string("server-pha-") + C.Key + (C.KeepOffer ? "" : "-withdrawn")));
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    auto Own = TTlsCertificate::FromPem(ReadFile(Path(std::string(C.Key) + ".pem")));
    Own->Key().ImportPrivateKeyInfo(ReadBytes(Path(std::string(C.Key) + ".key.der")));
    TClient Client(Server.Port(), TNvSSLProtocols{P::spTls13});
    // A TLS 1.3 server may ask for a certificate after the handshake only if the client's hello
    // offered this extension.
    Client.ClientExtensions.Add(std::make_unique<TTLSPostHandshakeAuthExtension>());
    Client.Validation = Expecting("rsa");
    int Asked = 0;
    Client.SelectCertificate = [&](const TNvDistinguishedNameList *, std::vector<TTlsCertificate *> &List) {
      ++Asked;
      List.push_back(Own.get());
    };
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    ASSERT_TRUE(Client.RoundTrip(Server, "before")) << Server.Output();
    EXPECT_EQ(Asked, 0);
    if (!C.KeepOffer) {
      // Removed after the handshake, so the server still relies on the offer it saw. The client no
      // longer finds it in its list and treats the request as an unexpected message, without
      // asking for a certificate.
      Client.ClientExtensions.RemoveIfExists<TTLSPostHandshakeAuthExtension>();
    }
    Server.Send("c\n");
    ASSERT_TRUE(Server.Drained());
    // The request comes before this line; the client answers it while reading. After a
    // trusted certificate the server answers a line; otherwise the connection ends.
    Server.Send("down after c\n");
    // In the failing cases no sent line contains "never", so the loop can end only through an
    // error or a closed connection.
    const std::string Wanted = C.Ended == E::seSuccess ? "down after c\nup after c\n" : "never";
    std::string Got;
    TNvErrorCode Ended = E::seSuccess;
    bool WroteUp = false;
    try {
      while (Got.find(Wanted) == std::string::npos) {
        // WroteUp makes the client write once, although the condition stays true on later passes.
        // The client's certificate messages precede this line on the connection, so seeing it in
        // the server's output means the certificate was accepted. The test then types the same
        // text into the server, which completes Wanted.
        if (C.Ended == E::seSuccess && !WroteUp && Got.find("down after c\n") != std::string::npos) {
          WroteUp = true;
          Client.Write("up after c\n");
          if (Server.Saw("up after c\n")) {
            Server.Send("up after c\n");
          }
        }
        uint8_t Buf[4096];
        const Integer N = Client.Controller->ReadData(Buf, 0, sizeof Buf);
        if (N <= 0) {
          // Raises the error kept by the controller, if there is one, and the handler stores its
          // code. Otherwise the end counts as a plain close, which matches none of the expected
          // results.
          Client.Controller->RaiseLastException();
          Ended = E::seConnectionClosed;
          break;
        }
        Got.append(reinterpret_cast<const char *>(Buf), static_cast<size_t>(N));
      }
    } catch (const ENvError &Error) {
      Ended = Error.ErrorCode();
    }
    // The untrusted case also expects 1: the client does answer, and the refusal comes from the
    // server afterwards.
    EXPECT_EQ(Asked, C.Answered ? 1 : 0);
    EXPECT_EQ(Ended, C.Ended) << Server.Output();
    if (C.Ended == E::seSuccess) {
      EXPECT_TRUE(Server.Saw("verify return:1")) << Server.Output();
      EXPECT_TRUE(Server.Saw("CN = client")) << Server.Output();
    }
  }
}

}  // namespace
}  // namespace qn
