// Our TLS client against a real `openssl s_server` on loopback: full handshakes for each suite
// family and version, resumption, extended master secret, secure renegotiation, RSA-PSS,
// ALPN and SNI; and the refusals: a certificate or host name the validation does not accept,
// no validation at all, a downgrade, and a ServerKeyExchange whose signature a relay broke.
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
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/ToolPolicy.h"
#include "tls/ClientHandshakeLayer.h"
#include "tls/support/TlsRelay.h"
#include "tls/support/TlsTestSupport.h"

// The tests run a TClient against a freshly spawned TServer, straight or through a relay that
// edits records on the way, and compare the error code that ends the handshake with the one
// expected. The fixture makes the keys and certificates once per test suite in a temporary
// directory, and each server writes its log there. That log is also a signal: it tells when the
// server is listening and which application text reached it. A client connects when it is built,
// takes its Options, extensions and Validation from the test, and only then runs Start; Layer,
// Write and ReadUntil need a Start before them.
extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;
using CA = TNvSSLCipherAlgorithm;
using P = TNvSSLProtocol;
using E = TNvErrorCode;
using SS = TNvSSLSignatureScheme;

// Only the exact value "true" counts, so CI=1 is treated as a local machine. SetUp uses the answer
// to choose between failing and skipping when the fixture has no directory to work in.
bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

// The command goes through the shell, which is why callers put single quotes around paths. The
// redirection is appended as text, so it covers only the last command of a compound Cmd. A command
// that can't be found also gives false, because the shell then returns a nonzero status.
bool RunQuietly(const std::string &Cmd) { return std::system((Cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that does not exist yet gives an empty string, not an error, so the waiting loops may
// poll a log before the child has created it.
std::string ReadFile(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

bool WaitFor(const std::function<bool()> &Condition, std::chrono::milliseconds Limit = 15000ms) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  while (std::chrono::steady_clock::now() < End) {
    if (Condition()) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline counts a condition that became true during the final sleep,
  // and makes sure that even a zero Limit tests it once.
  return Condition();
}

// TServer: an `openssl s_server` child with its standard input on a pipe and its output in a
// file; stopped when the object goes.
class TServer {
 public:
  // Every early failure leaves FPid at -1, so the constructor reports nothing itself; a test
  // learns of it from Ready, which it must call before it connects.
  TServer(std::vector<std::string> Args, const std::string &OutFile) : FOutFile(OutFile) {
    FPort = FreePort();
    Args.insert(Args.begin(), {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(FPort)});
    int Pipe[2];
    if (pipe(Pipe) != 0) {
      return;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    // The child must not keep the write end of its own input pipe: it would then hold the pipe
    // open itself and never see end of input when the destructor closes FStdin.
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // This has to follow the open of descriptor 1. Both streams then share one open file and one
    // offset, so error text and normal output follow each other in the log instead of overwriting
    // each other.
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    std::vector<char *> Argv;
    // Argv holds bare pointers into the strings of Args, so Args must not change between this loop
    // and the spawn. The null pointer added after the loop marks the end of the list for
    // posix_spawnp.
    for (const std::string &A : Args) {
      Argv.push_back(const_cast<char *>(A.c_str()));
    }
    Argv.push_back(nullptr);
    // posix_spawnp returns an error number and need not leave a usable pid behind, so FPid goes
    // back to -1, the value that keeps Ready and the destructor from acting on a process that
    // isn't there.
    if (posix_spawnp(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[0]);
    FStdin = Pipe[1];
  }
  // The wait after the signal reaps the child, so no zombie stays behind and the server has really
  // ended before the test goes on. Both guards allow for an object whose constructor stopped
  // halfway.
  ~TServer() {
    if (FStdin >= 0) {
      close(FStdin);
    }
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
  }
  // s_server prints ACCEPT once it is listening. A child that exits early, for instance over a
  // refused option, never prints it, so the call then takes the full 15 seconds before it gives
  // false; Output still holds the reason.
  bool Ready() const {
    return FPid > 0 && WaitFor([&] { return ReadFile(FOutFile).find("ACCEPT") != std::string::npos; });
  }
  int Port() const { return FPort; }
  std::string Output() const { return ReadFile(FOutFile); }
  // The text goes to the standard input of s_server, which passes it on to the connected client. A
  // failed write is not reported here; it shows up as text missing on the client's side.
  void Send(const std::string &Text) {
    if (write(FStdin, Text.data(), Text.size()) < 0) {
      return;
    }
  }

  // The port in the zeroed address is 0, which asks the kernel for an unused one; getsockname then
  // reads back the number it chose. The result is 0 if either call fails.
  static int FreePort() {
    const int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    int Port = 0;
    if (bind(S, reinterpret_cast<sockaddr *>(&A), L) == 0 &&
        getsockname(S, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
      Port = ntohs(A.sin_port);
    }
    close(S);
    return Port;
  }

 private:
  std::string FOutFile;
  int FPort = 0;
  pid_t FPid = -1;
  int FStdin = -1;
};

using test::ConnectLoopback;
using test::SendAll;

// ListFirstScheme: a ClientHello record with Code in place of the first scheme of its
// signature_algorithms (the server then believes the client offered it).
std::function<void(TBytes &)> ListFirstScheme(uint16_t Code) {
  // Code is captured by value because the returned function outlives this call. The smallest
  // accepted size is 44 bytes: 5 of record header, 4 of handshake header, 2 of version, 32 of
  // random and the session id's length byte. Records that are not a handshake (22) starting with a
  // ClientHello (1) pass unchanged.
  return [Code](TBytes &Record) {
    if (Record.size() < 5 + 4 + 35 || Record[0] != 22 || Record[5] != 1) {
      return;
    }
    // Position 43 is the session id's length byte. With an empty session id, two suites and one
    // compression method the steps below go 43, 44, 50, 52 and end at 54, the first extension.
    size_t Pos = 5 + 4 + 34;
    Pos += 1 + Record[Pos];                                                  // session id
    Pos += 2 + ((static_cast<size_t>(Record[Pos]) << 8) | Record[Pos + 1]);  // suites
    Pos += 1 + Record[Pos];                                                  // compression
    Pos += 2;                                                                // extensions' length
    while (Pos + 4 <= Record.size()) {
      const uint16_t Type = static_cast<uint16_t>((Record[Pos] << 8) | Record[Pos + 1]);
      const size_t Length = (static_cast<size_t>(Record[Pos + 2]) << 8) | Record[Pos + 3];
      // Type 13 is signature_algorithms. Its body is a two-byte list length followed by two-byte
      // schemes, so a Length of at least 4 means that one scheme is present, and that scheme
      // starts at Pos + 6. For Code 0x0201 the bytes written are 02 and 01. Overwriting in place
      // leaves every length field in the record valid.
      if (Type == 13 && Length >= 4 && Pos + 4 + Length <= Record.size()) {
        Record[Pos + 6] = static_cast<uint8_t>(Code >> 8);
        Record[Pos + 7] = static_cast<uint8_t>(Code & 0xFF);
        return;
      }
      Pos += 4 + Length;
    }
  };
}

// Every suite the client offers: the families OpenSSL 3 still runs, strongest first.
const TNvSSLCipherAlgorithmArray kOffered = {CA::caECDHE_ECDSA_AES_256_GCM_SHA384,
                                             CA::caECDHE_RSA_AES_256_GCM_SHA384,
                                             CA::caECDHE_ECDSA_AES_128_GCM_SHA256,
                                             CA::caECDHE_RSA_AES_128_GCM_SHA256,
                                             CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
                                             CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256,
                                             CA::caECDHE_ECDSA_AES_256_CBC_SHA384,
                                             CA::caECDHE_RSA_AES_256_CBC_SHA384,
                                             CA::caECDHE_ECDSA_AES_128_CBC_SHA256,
                                             CA::caECDHE_RSA_AES_128_CBC_SHA256,
                                             CA::caECDHE_ECDSA_AES_256_CBC_SHA,
                                             CA::caECDHE_RSA_AES_256_CBC_SHA,
                                             CA::caECDHE_ECDSA_AES_128_CBC_SHA,
                                             CA::caECDHE_RSA_AES_128_CBC_SHA,
                                             CA::caDHE_RSA_AES_256_GCM_SHA384,
                                             CA::caDHE_RSA_AES_128_GCM_SHA256,
                                             CA::caDHE_RSA_CHACHA20_POLY1305_SHA256,
                                             CA::caDHE_RSA_AES_256_CBC_SHA256,
                                             CA::caDHE_RSA_AES_128_CBC_SHA256,
                                             CA::caDHE_RSA_AES_256_CBC_SHA,
                                             CA::caDHE_RSA_AES_128_CBC_SHA,
                                             CA::caRSA_AES_256_GCM_SHA384,
                                             CA::caRSA_AES_128_GCM_SHA256,
                                             CA::caRSA_AES_256_CBC_SHA256,
                                             CA::caRSA_AES_128_CBC_SHA256,
                                             CA::caRSA_AES_256_CBC_SHA,
                                             CA::caRSA_AES_128_CBC_SHA};

// TClient: our client over a loopback socket. The validation accepts exactly the expected
// leaf certificate for the expected host name.
class TClient {
 public:
  TClient(int Port, P Max, const std::string &ServerName) {
    // Max caps the versions offered, with TLS 1.0 as the fixed floor. Tests that need an older
    // version leave Max at TLS 1.2 and restrict the server or change the hello in the relay
    // instead.
    Options.Protocols = TNvSSLProtocols::Range(P::spTls1, Max);
    Options.CipherAlgorithms = kOffered;
    Options.DisableInsertEmptyFragment = true;
    Options.Timeout = 15000;
    // Options points at lists that are members of this object, so a TClient must stay where it was
    // built: in a copy or a moved object these pointers would still lead to the old one.
    Options.ClientHelloExtensions = &ClientExtensions;
    Options.ServerHelloExtensions = &ServerExtensions;
    ClientExtensions.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    ClientExtensions.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    if (!ServerName.empty()) {
      auto Name = std::make_unique<TTLSServerNameExtension>();
      Name->ServerNames.push_back(Utf8ToString(ServerName));
      ClientExtensions.Add(std::move(Name));
    }
    ClientExtensions.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    FFd = ConnectLoopback(Port);
  }
  ~TClient() {
    // The controller goes first because its callbacks use FFd; whatever it might still send or
    // read while being destroyed must find the descriptor open.
    Controller.reset();
    if (FFd >= 0) {
      close(FFd);
    }
  }

  // Start: the handshake; the error code it ends with (seSuccess when it completes).
  TNvErrorCode Start() {
    // The controller is built here and not in the constructor, so that a test can first set
    // Validation, change Options or swap extensions. Such changes belong before this call.
    Controller = std::make_unique<TSecureController>(Options, ClientHandshakeLayerClass(Validation));
    Controller->OnSendDataToRemote = [this](const uint8_t *Data, Integer Offset, Integer Count) {
      SendAll(FFd, Data + Offset, static_cast<size_t>(Count));
    };
    Controller->OnReceiveDataFromRemote = [this](uint8_t *Data, Integer Offset, Integer Count) -> Integer {
      pollfd Fd{FFd, POLLIN, 0};
      // A peer silent for 15 seconds, or a failing poll, yields 0, the same value recv gives when
      // the peer has closed. A stalled handshake therefore ends in an error and not in a hanging
      // test.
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
    // The cast is unchecked; it holds because Start builds the controller with the client
    // handshake layer class. Before Start the Controller is null and this must not be called, and
    // the reference is good only as long as the controller lives.
    return static_cast<TClientHandshakeLayer &>(Controller->RecordLayer().HandshakeLayer());
  }
  void Write(const std::string &Text) {
    Controller->WriteData(reinterpret_cast<const uint8_t *>(Text.data()), 0, static_cast<Integer>(Text.size()));
  }
  // ReadUntil: decrypted text until it holds Wanted (or the peer stops).
  std::string ReadUntil(const std::string &Wanted) {
    // The search runs over everything received so far, so text split across records, such as "dow"
    // and "n 0", is still found. FRead is never cleared, which means a later call needs a Wanted
    // that has not occurred before. On an error or end of data the partial text is returned, so
    // callers must search the result themselves.
    while (FRead.find(Wanted) == std::string::npos) {
      uint8_t Buf[4096];
      Integer N = 0;
      try {
        N = Controller->ReadData(Buf, 0, sizeof Buf);
      } catch (const std::exception &) {
        break;
      }
      if (N <= 0) {
        break;
      }
      FRead.append(reinterpret_cast<const char *>(Buf), static_cast<size_t>(N));
    }
    return FRead;
  }

  TNvSecurityOptions Options;
  TTLSHelloExtensions ClientExtensions;
  // After the handshake this holds the server's answers; the ALPN test reads the chosen protocol
  // from it.
  TTLSHelloExtensions ServerExtensions;
  TNvRemoteChainValidation Validation;
  std::unique_ptr<TSecureController> Controller;

 private:
  int FFd = -1;
  std::string FRead;
};

// The parameterized classes below derive from this one, and gtest treats each of them as a suite
// of its own. Setup and teardown therefore run for each, with certificates made anew, which is why
// teardown has to put Dir back to null.
class ClientHandshakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!RunQuietly("openssl version")) {
      return;
    }
    char Template[] = "/tmp/qn-tlsclient-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      return;
    }
    // Dir is set before any certificate is made. Teardown can then remove the directory even if a
    // later command fails, and SetUp can tell two cases apart: a null Dir means no tool or no
    // directory, a false Ready means that openssl could not make the certificates.
    Dir = new std::string(Template);
    const std::string D = *Dir;
    // The certificates are self-signed and share one subject, so only their bytes distinguish
    // them. The -nodes option leaves the keys unencrypted, so that s_server can load them without
    // asking for a passphrase. The "other" pair is never served; it is the wrong expectation in
    // the validation test.
    const std::string Req =
        "openssl req -x509 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost ";
    Ready = RunQuietly(Req + "-newkey rsa:2048 -keyout '" + D + "/rsa.key' -out '" + D + "/rsa.pem'") &&
            RunQuietly(Req + "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -keyout '" + D + "/ec.key' -out '" + D +
                       "/ec.pem'") &&
            RunQuietly(Req + "-newkey rsa:2048 -keyout '" + D + "/other.key' -out '" + D + "/other.pem'");
  }
  static void TearDownTestSuite() {
    if (Dir != nullptr) {
      RunQuietly("rm -rf '" + *Dir + "'");
      delete Dir;
      Dir = nullptr;
    }
  }
  void SetUp() override {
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
  // Expecting: a validation that trusts the one leaf certificate for the one host name.
  static TNvRemoteChainValidation Expecting(const std::string &Name, const std::string &Host) {
    const TBytes Expected = CertificateDer(Name);
    const String ExpectedHost = Utf8ToString(Host);
    // Both values are captured by copy, as the function lives on after Expecting returns. The leaf
    // is compared first, so a chain that is wrong in certificate and in name reports
    // seCertNotTrusted; seInvalidSubjectName means that the certificate did match.
    return [Expected, ExpectedHost](THandshakeLayer &, const std::vector<TBytes> &Chain, const String &ServerName) {
      if (Chain.empty() || Chain.front() != Expected) {
        return E::seCertNotTrusted;
      }
      return ServerName == ExpectedHost ? E::seSuccess : E::seInvalidSubjectName;
    };
  }
  static std::vector<std::string> ServerArgs(const std::string &Key, const std::string &Version,
                                             const std::string &Cipher) {
    // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0, so the level is lowered for every
    // server here. Version is simply one more option and may also be an exclusion, such as
    // -no_tls1_3 in the downgrade test.
    return {"-cert", Path(Key + ".pem"), "-key", Path(Key + ".key"), Version, "-cipher", Cipher + ":@SECLEVEL=0"};
  }

  static std::string *Dir;
  static bool Ready;
};

std::string *ClientHandshakeTest::Dir = nullptr;
bool ClientHandshakeTest::Ready = false;

// Cipher and Version restrict the server, in the spelling of the openssl tool; Suite and Protocol
// are what our client must report afterwards. Key is the base name of the certificate and key
// files and has to suit the suite: "ec" for ECDSA, "rsa" for the others.
struct THandshakeCase {
  const char *Cipher;
  const char *Version;
  P Protocol;
  CA Suite;
  const char *Key;
};

// The client offers all of kOffered up to TLS 1.2 for each row, so the server's limits alone
// decide the outcome. The TLS 1.1 and 1.0 rows use only CBC suites with SHA-1, since the GCM,
// ChaCha20 and SHA-2 suites need TLS 1.2.
const THandshakeCase kHandshakes[] = {
    {"ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, "rsa"},
    {"ECDHE-RSA-AES256-GCM-SHA384", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_256_GCM_SHA384, "rsa"},
    {"ECDHE-RSA-CHACHA20-POLY1305", "-tls1_2", P::spTls12, CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, "rsa"},
    {"ECDHE-RSA-AES128-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_128_CBC_SHA256, "rsa"},
    {"ECDHE-RSA-AES256-SHA384", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_256_CBC_SHA384, "rsa"},
    {"ECDHE-RSA-AES128-SHA", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_128_CBC_SHA, "rsa"},
    {"ECDHE-ECDSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_128_GCM_SHA256, "ec"},
    {"ECDHE-ECDSA-AES256-GCM-SHA384", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_256_GCM_SHA384, "ec"},
    {"ECDHE-ECDSA-CHACHA20-POLY1305", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, "ec"},
    {"ECDHE-ECDSA-AES128-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_128_CBC_SHA256, "ec"},
    {"ECDHE-ECDSA-AES256-SHA384", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_256_CBC_SHA384, "ec"},
    {"ECDHE-ECDSA-AES256-SHA", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_256_CBC_SHA, "ec"},
    {"DHE-RSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caDHE_RSA_AES_128_GCM_SHA256, "rsa"},
    {"DHE-RSA-AES256-GCM-SHA384", "-tls1_2", P::spTls12, CA::caDHE_RSA_AES_256_GCM_SHA384, "rsa"},
    {"DHE-RSA-CHACHA20-POLY1305", "-tls1_2", P::spTls12, CA::caDHE_RSA_CHACHA20_POLY1305_SHA256, "rsa"},
    {"DHE-RSA-AES256-SHA256", "-tls1_2", P::spTls12, CA::caDHE_RSA_AES_256_CBC_SHA256, "rsa"},
    {"DHE-RSA-AES128-SHA", "-tls1_2", P::spTls12, CA::caDHE_RSA_AES_128_CBC_SHA, "rsa"},
    {"AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caRSA_AES_128_GCM_SHA256, "rsa"},
    {"AES256-GCM-SHA384", "-tls1_2", P::spTls12, CA::caRSA_AES_256_GCM_SHA384, "rsa"},
    {"AES128-SHA256", "-tls1_2", P::spTls12, CA::caRSA_AES_128_CBC_SHA256, "rsa"},
    {"AES256-SHA", "-tls1_2", P::spTls12, CA::caRSA_AES_256_CBC_SHA, "rsa"},
    {"ECDHE-RSA-AES256-SHA", "-tls1_1", P::spTls11, CA::caECDHE_RSA_AES_256_CBC_SHA, "rsa"},
    {"ECDHE-ECDSA-AES128-SHA", "-tls1_1", P::spTls11, CA::caECDHE_ECDSA_AES_128_CBC_SHA, "ec"},
    {"DHE-RSA-AES256-SHA", "-tls1_1", P::spTls11, CA::caDHE_RSA_AES_256_CBC_SHA, "rsa"},
    {"AES128-SHA", "-tls1_1", P::spTls11, CA::caRSA_AES_128_CBC_SHA, "rsa"},
    {"ECDHE-RSA-AES128-SHA", "-tls1", P::spTls1, CA::caECDHE_RSA_AES_128_CBC_SHA, "rsa"},
    {"ECDHE-ECDSA-AES256-SHA", "-tls1", P::spTls1, CA::caECDHE_ECDSA_AES_256_CBC_SHA, "ec"},
    {"DHE-RSA-AES128-SHA", "-tls1", P::spTls1, CA::caDHE_RSA_AES_128_CBC_SHA, "rsa"},
    {"AES256-SHA", "-tls1", P::spTls1, CA::caRSA_AES_256_CBC_SHA, "rsa"},
};

// How ctest and gtest show a row (the default prints its bytes, pointers included).
void PrintTo(const THandshakeCase &C, std::ostream *Out) { *Out << C.Cipher << " " << C.Version; }

// One test per suite and version, so that ctest names each one the machine cannot serve.
class ClientHandshakeSuiteTest : public ClientHandshakeTest, public ::testing::WithParamInterface<THandshakeCase> {};

// The version is part of the name because gtest needs unique names and some ciphers occur twice:
// AES256-SHA is there with -tls1_2 and with -tls1.
std::string SuiteCaseName(const ::testing::TestParamInfo<THandshakeCase> &Info) {
  return test::ParamName(std::string(Info.param.Cipher) + Info.param.Version);
}

TEST_P(ClientHandshakeSuiteTest, FullHandshakeAndResumption) {
  const THandshakeCase &C = GetParam();
  QN_SKIP_IF_NOT_SERVED(test::OpensslSuiteGap(C.Cipher, C.Version));
  TServer Server(ServerArgs(C.Key, C.Version, C.Cipher), Path(std::string("server-") + C.Cipher + C.Version));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  // Session and the server both live outside the loop: the second client needs the session the
  // first one saved, and only the server that issued it can resume it.
  TNvSSLSessionInfo Session;
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round == 0 ? "full" : "resumed");
    TClient Client(Server.Port(), P::spTls12, "localhost");
    Client.Validation = Expecting(C.Key, "localhost");
    if (Round == 1) {
      Client.Options.AssignedSessionInfo = &Session;
    }
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    TClientHandshakeLayer &Layer = Client.Layer();
    EXPECT_EQ(Layer.SessionInfo().CipherAlgorithm, C.Suite);
    EXPECT_EQ(Layer.GetProtocol(), C.Protocol);
    EXPECT_EQ(Layer.WasResumed(), Round == 1);
    EXPECT_TRUE(Layer.UseExtendedMasterSecret());
    EXPECT_TRUE(Client.ClientExtensions.Find<TTLSRenegotiationIndicationExtension>()->IsRemoteSupport());
    // The round number keeps the second search from matching the first round's line, which is
    // still in the same log.
    const std::string Up = std::string("up ") + C.Cipher + " " + std::to_string(Round) + "\n";
    Client.Write(Up);
    EXPECT_TRUE(WaitFor([&] { return Server.Output().find(Up) != std::string::npos; })) << Server.Output();
    // s_server takes certain first letters of an input line, such as Q or r, as commands, so text
    // sent this way needs a harmless start.
    const std::string Down = std::string("down ") + std::to_string(Round) + "\n";
    Server.Send(Down);
    EXPECT_NE(Client.ReadUntil(Down).find(Down), std::string::npos);
    if (Round == 0) {
      ASSERT_TRUE(Layer.SessionInfo().Initialized());
      // The session is taken over while the first client still exists, because the layer that
      // holds it goes away at the end of this round.
      Layer.SessionInfo().AssignTo(Session);
    }
    // The connection has to end before the next round, since s_server serves one client at a time.
    Client.Controller->Shutdown();
  }
}

INSTANTIATE_TEST_SUITE_P(EachSuiteAndVersion, ClientHandshakeSuiteTest, ::testing::ValuesIn(kHandshakes),
                         SuiteCaseName);

TEST_F(ClientHandshakeTest, OnlyTheValidatedCertificateAndHostPass) {
  struct TCase {
    const char *Name;
    const char *Expected;  // the certificate the validation trusts; null: no validation
    const char *ServerName;
    E Result;
  };
  const TCase Cases[] = {
      {"right certificate and host", "rsa", "localhost", E::seSuccess},
      {"another certificate", "other", "localhost", E::seCertNotTrusted},
      {"another host name", "rsa", "wrong.example", E::seInvalidSubjectName},
      {"no validation at all", nullptr, "localhost", E::seCertNotTrusted},
  };
  TServer Server(ServerArgs("rsa", "-tls1_2", "ECDHE-RSA-AES128-GCM-SHA256"), Path("server-validation"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TClient Client(Server.Port(), P::spTls12, C.ServerName);
    // With a null Expected the Validation stays as default-constructed, and the handshake must
    // still end in seCertNotTrusted: without a validation nothing is accepted.
    if (C.Expected != nullptr) {
      // The expected host is "localhost" in every row while the client asks for C.ServerName, so
      // "wrong.example" meets the right certificate and fails on the name alone.
      Client.Validation = Expecting(C.Expected, "localhost");
    }
    EXPECT_EQ(Client.Start(), C.Result);
  }
}

TEST_F(ClientHandshakeTest, ServerSignatureSchemesAndAlpn) {
  struct TCase {
    const char *Key;
    const char *SigAlgs;
    const char *Version;
  };
  // The server signs its key exchange with the scheme it is held to; each must verify.
  const TCase Cases[] = {
      {"rsa", "rsa_pss_rsae_sha256", "-tls1_2"}, {"rsa", "rsa_pss_rsae_sha384", "-tls1_2"},
      {"rsa", "rsa_pss_rsae_sha512", "-tls1_2"}, {"rsa", "RSA+SHA256", "-tls1_2"},
      {"rsa", "RSA+SHA512", "-tls1_2"},          {"ec", "ECDSA+SHA256", "-tls1_2"},
      {"ec", "ECDSA+SHA384", "-tls1_2"},
  };
  test::TSkippedCases Skipped;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Key) + " " + C.SigAlgs);
    const std::vector<std::string> Probe = {C.Version, "-cipher", "ECDHE:@SECLEVEL=0", "-sigalgs", C.SigAlgs};
    // A scheme this machine's openssl can't use is noted and passed over, so the remaining rows
    // still run; a plain gtest skip would end the whole test here.
    if (Skipped.Skip(
            std::string(C.Key) + " " + C.SigAlgs,
            test::OpensslHandshakeGap(std::string("the signature scheme ") + C.SigAlgs, Probe, Probe, C.Key))) {
      continue;
    }
    std::vector<std::string> Args = ServerArgs(C.Key, C.Version, "ECDHE:@SECLEVEL=0");
    // ALPN: the server picks the one protocol both sides know.
    const std::vector<std::string> More = {"-sigalgs", C.SigAlgs, "-alpn", "qn2,qn1"};
    Args.insert(Args.end(), More.begin(), More.end());
    TServer Server(Args, Path(std::string("server-sigalgs-") + C.SigAlgs));
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    TClient Client(Server.Port(), P::spTls12, "localhost");
    Client.Validation = Expecting(C.Key, "localhost");
    auto Alpn = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
    // The server knows qn2 and qn1, the client qn1 and qn9, so qn1 is the only possible choice and
    // the result does not depend on whose preference wins.
    Alpn->ProtocolNames = {u"qn1", u"qn9"};
    Client.ClientExtensions.Add(std::move(Alpn));
    ASSERT_EQ(Client.Start(), E::seSuccess) << Server.Output();
    const auto *Chosen = Client.ServerExtensions.Find<TTLSApplicationLayerProtocolNegotiationExtension>();
    ASSERT_NE(Chosen, nullptr);
    EXPECT_EQ(Chosen->ProtocolNames, std::vector<String>{u"qn1"});
    Client.Write("signed\n");
    EXPECT_TRUE(WaitFor([&] { return Server.Output().find("signed\n") != std::string::npos; })) << Server.Output();
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

// No SHA-1 in TLS 1.2 handshake signatures, and none with a scheme the client did not list:
// a relay makes the server believe the client listed one, and the server, held to it, signs
// its key exchange with it; the client refuses at that message. The hello as sent lists
// neither SHA-1 scheme, so the same server finds nothing to sign with.
TEST_F(ClientHandshakeTest, AKeyExchangeSignedWithSha1OrAnUnlistedSchemeIsRefused) {
  using SS = TNvSSLSignatureScheme;
  struct TCase {
    const char *Name;
    const char *Key;
    const char *SigAlgs;
    uint16_t Listed;     // put first into the hello the server sees; 0: the hello as sent
    bool WithoutSha512;  // the client lists no rsa_pkcs1_sha512
    E Result;
  };
  // A TLS 1.2 key exchange signature covers the two randoms and the parameters, not the hello, so
  // it stays valid although the relay edited the hello; what the client refuses is the scheme. The
  // last row is the control for the one before: the same server and scheme succeed when the
  // client's own list has it.
  const TCase Cases[] = {
      {"rsa_pkcs1_sha1", "rsa", "RSA+SHA1", 0x0201, false, E::seInvalidHashAlgorithm},
      {"ecdsa_sha1", "ec", "ECDSA+SHA1", 0x0203, false, E::seInvalidHashAlgorithm},
      {"rsa_pkcs1_sha512, not listed", "rsa", "RSA+SHA512", 0x0601, true, E::seInvalidSignatureSchemeAlgorithm},
      {"rsa_pkcs1_sha512, listed", "rsa", "RSA+SHA512", 0, false, E::seSuccess},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Args = ServerArgs(C.Key, "-tls1_2", "ECDHE:@SECLEVEL=0");
    Args.insert(Args.end(), {"-sigalgs", C.SigAlgs});
    TServer Server(Args, Path(std::string("server-refused-") + C.SigAlgs + (C.Listed != 0 ? "-relayed" : "")));
    // Only a server that rejected its own options leads to a skip; one that fails to start for
    // another reason still fails the assertion below.
    if (!Server.Ready() && Server.Output().find("SSL_CONF_cmd") != std::string::npos) {
      GTEST_SKIP() << "the crypto policy keeps openssl s_server from signing with " << C.SigAlgs << ": "
                   << Server.Output();
    }
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    test::TRelay Relay(Server.Port(), C.Listed != 0 ? ListFirstScheme(C.Listed) : nullptr, nullptr);
    TClient Client(Relay.Port(), P::spTls12, "localhost");
    Client.Validation = Expecting(C.Key, "localhost");
    if (C.WithoutSha512) {
      Client.ClientExtensions.RemoveIfExists<TTLSSignatureAlgorithmsExtension>();
      auto List = std::make_unique<TTLSSignatureAlgorithmsExtension>();
      // The relay overwrites the first entry, so the server sees rsa_pkcs1_sha512 where the client
      // wrote rsa_pkcs1_sha256. The client must judge the signature by the three schemes it listed
      // itself.
      for (SS Scheme : {SS::ssRSA_PKCS1_SHA256, SS::ssRSA_PSS_RSAE_SHA256, SS::ssECDSA_SECP256r1_SHA256}) {
        List->Add(Scheme);
      }
      Client.ClientExtensions.Add(std::move(List));
    }
    EXPECT_EQ(Client.Start(), C.Result) << Server.Output();
  }
  // The hello as sent: the server held to SHA-1 finds no scheme in it.
  for (const char *SigAlgs : {"RSA+SHA1", "ECDSA+SHA1"}) {
    SCOPED_TRACE(SigAlgs);
    const char *Key = SigAlgs[0] == 'R' ? "rsa" : "ec";
    std::vector<std::string> Args = ServerArgs(Key, "-tls1_2", "ECDHE:@SECLEVEL=0");
    Args.insert(Args.end(), {"-sigalgs", SigAlgs});
    TServer Server(Args, Path(std::string("server-unshared-") + SigAlgs));
    ASSERT_TRUE(Server.Ready()) << Server.Output();
    TClient Client(Server.Port(), P::spTls12, "localhost");
    Client.Validation = Expecting(Key, "localhost");
    // How the server breaks off is left open; the test requires only that the handshake does not
    // complete.
    EXPECT_NE(Client.Start(), E::seSuccess);
  }
}

TEST_F(ClientHandshakeTest, TheServerSeesTheNameSniCarries) {
  // The server refuses a name other than its own (its second certificate serves that name).
  std::vector<std::string> Args = ServerArgs("rsa", "-tls1_2", "ECDHE-RSA-AES128-GCM-SHA256");
  // Without -servername_fatal a mismatched name would only cause a warning. Both certificates are
  // the same file, so the client's certificate check gives the same result whichever one the
  // server picks.
  const std::vector<std::string> More = {"-servername",   "localhost", "-servername_fatal", "-cert2",
                                         Path("rsa.pem"), "-key2",     Path("rsa.key")};
  Args.insert(Args.end(), More.begin(), More.end());
  TServer Server(Args, Path("server-sni"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  const struct {
    const char *Name;
    E Result;
  } Cases[] = {{"localhost", E::seSuccess}, {"elsewhere.example", E::seFailureAlert}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TClient Client(Server.Port(), P::spTls12, C.Name);
    // The validation expects the very name the client sends, so it would accept
    // "elsewhere.example" too. The failure in that row can therefore come only from the server's
    // alert.
    Client.Validation = Expecting("rsa", C.Name);
    EXPECT_EQ(Client.Start(), C.Result) << Server.Output();
  }
}

// A relay flips the last byte of the server's ServerKeyExchange: one test per suite and version.
const THandshakeCase kBrokenSignatureCases[] = {
    {"ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, "rsa"},
    {"ECDHE-ECDSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_ECDSA_AES_128_GCM_SHA256, "ec"},
    {"DHE-RSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caDHE_RSA_AES_128_GCM_SHA256, "rsa"},
    {"ECDHE-RSA-AES128-SHA", "-tls1", P::spTls1, CA::caECDHE_RSA_AES_128_CBC_SHA, "rsa"},
    {"ECDHE-ECDSA-AES128-SHA", "-tls1_1", P::spTls11, CA::caECDHE_ECDSA_AES_128_CBC_SHA, "ec"},
};

// A class of its own gives these cases their own parameter table. Plain RSA suites have no place
// in it, because they send no ServerKeyExchange.
class ClientHandshakeBrokenSignatureTest : public ClientHandshakeTest,
                                           public ::testing::WithParamInterface<THandshakeCase> {};

TEST_P(ClientHandshakeBrokenSignatureTest, IsRefused) {
  const THandshakeCase &C = GetParam();
  QN_SKIP_IF_NOT_SERVED(test::OpensslSuiteGap(C.Cipher, C.Version));
  TServer Server(ServerArgs(C.Key, C.Version, C.Cipher), Path(std::string("server-flip-") + C.Cipher + C.Version));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  // The first function edits what the client sends, the second what the server sends. The
  // signature comes last in the ServerKeyExchange, so flipping the final byte damages it and
  // leaves the key parameters intact.
  test::TRelay Relay(Server.Port(), nullptr, test::FlipServerKeyExchangeSignature);
  TClient Client(Relay.Port(), P::spTls12, "localhost");
  Client.Validation = Expecting(C.Key, "localhost");
  EXPECT_EQ(Client.Start(), E::seHashVerificationNotCorrespond);
}

INSTANTIATE_TEST_SUITE_P(KeyExchangeSignature, ClientHandshakeBrokenSignatureTest,
                         ::testing::ValuesIn(kBrokenSignatureCases), SuiteCaseName);

TEST_F(ClientHandshakeTest, ADowngradedHelloIsRefusedByTheServersSentinel) {
  // A relay lowers the offered version to TLS 1.1; the server, able to run TLS 1.2, marks its
  // random (RFC 8446 section 4.1.3) and the client, which offered TLS 1.2, must notice.
  QN_SKIP_IF_NOT_SERVED(test::OpensslSuiteGap("ECDHE-RSA-AES128-SHA", "-tls1_1"));
  // The server must still support TLS 1.2, as it marks its random only when it negotiates less
  // than it could; pinned to -tls1_1 it would send no mark. The suite is one that both versions
  // can run.
  TServer Server(ServerArgs("rsa", "-no_tls1_3", "ECDHE-RSA-AES128-SHA"), Path("server-downgrade"));
  ASSERT_TRUE(Server.Ready()) << Server.Output();
  test::TRelay Relay(
      Server.Port(),
      [](TBytes &Record) {
        // The hello's version is at bytes 9 and 10, after the 5-byte record header and the 4-byte
        // handshake header, so setting byte 10 turns 0x0303 into 0x0302.
        if (Record[0] == 22 && Record.size() > 10 && Record[5] == 1) {
          Record[10] = 0x02;
        }
      },
      nullptr);
  TClient Client(Relay.Port(), P::spTls12, "localhost");
  Client.Validation = Expecting("rsa", "localhost");
  // The edited hello would also make the Finished messages disagree, so the exact code matters: it
  // shows that the client stopped because of the marked random.
  EXPECT_EQ(Client.Start(), E::seIllegalRandomParameter);
}

}  // namespace
}  // namespace qn
