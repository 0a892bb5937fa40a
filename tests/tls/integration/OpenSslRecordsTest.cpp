// The record layer between a real `openssl s_client` and a real `openssl s_server` on loopback.
// A relay made here sits between them: it passes the handshake through, learns the session's
// master secret from the client's key log (SSLKEYLOGFILE format), and from each
// ChangeCipherSpec on opens every record of that direction with our record layer and seals it
// again with our record layer before passing it on. The handshake completes and the data
// arrives only if OpenSSL accepts every record we wrote and we read every record it wrote.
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
#include <sstream>
#include <string>
#include <thread>

#include "support/ToolPolicy.h"
#include "tls/support/TlsTestSupport.h"

// Runs one TLS session for each entry of a cipher table and checks that text fed to either openssl
// process comes out of the other one unchanged. TProcess starts the two tools and writes their
// input. TRelay forwards between them on its own thread, with one TDirection holding the state of
// each way. The test thread learns of progress only by polling the relay's accessors and the
// tools' output files. The order is fixed: the server must be accepting before the relay starts,
// and the relay must have its port before the client is told to connect to it.
extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;
using CA = TNvSSLCipherAlgorithm;
using P = TNvSSLProtocol;

bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

bool RunQuietly(const std::string &Cmd) { return std::system((Cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that does not exist yet reads as an empty string, which the polling callers rely on: they
// simply look again later.
std::string ReadFile(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

// TProcess: a child with its standard input on a pipe we hold and its output in a file.
class TProcess {
 public:
  // Any failure leaves FPid at -1, which Started reports; nothing is thrown.
  TProcess(const std::vector<std::string> &Args, const std::string &OutFile) {
    int Pipe[2];
    if (pipe(Pipe) != 0) {
      return;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    // Without this the child would hold a write end of its own input and could never read end of
    // file from it.
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so standard error joins the output file only
    // because descriptor 1 was opened just before.
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    std::vector<char *> Argv;
    for (const std::string &A : Args) {
      Argv.push_back(const_cast<char *>(A.c_str()));
    }
    Argv.push_back(nullptr);
    // posix_spawnp returns an error number and may leave the pid unspecified on failure, hence the
    // reset to -1: the destructor must not signal a stray pid.
    if (posix_spawnp(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[0]);
    FStdin = Pipe[1];
  }
  // waitpid follows the signal so that no zombie is left; it blocks until the child has ended.
  ~TProcess() {
    if (FStdin >= 0) {
      close(FStdin);
    }
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
  }
  bool Started() const { return FPid > 0; }
  // A pipe may take only part of the text, so the loop goes on from Done. An error ends it
  // silently, and the caller notices only because the text never arrives.
  void Send(const std::string &Text) {
    size_t Done = 0;
    while (Done < Text.size()) {
      const ssize_t N = write(FStdin, Text.data() + Done, Text.size() - Done);
      if (N <= 0) {
        return;
      }
      Done += static_cast<size_t>(N);
    }
  }

 private:
  pid_t FPid = -1;
  int FStdin = -1;
};

// The port in the address stays zero, so the kernel picks a free one and getsockname reads it
// back. On failure the result is -1 and Port keeps its old value.
int ListenLoopback(int &Port) {
  const int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  if (bind(S, reinterpret_cast<sockaddr *>(&A), L) != 0 || listen(S, 4) != 0 ||
      getsockname(S, reinterpret_cast<sockaddr *>(&A), &L) != 0) {
    close(S);
    return -1;
  }
  Port = ntohs(A.sin_port);
  return S;
}

// The socket is closed again before returning, because s_server has to bind the port itself.
int FreePort() {
  int Port = 0;
  const int S = ListenLoopback(Port);
  close(S);
  return Port;
}

// Tries for about five seconds (200 times 25 ms). Each try takes a new socket, since the state of
// one whose connect failed is unspecified.
int ConnectLoopback(int Port) {
  for (int I = 0; I < 200; ++I) {
    const int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(Port));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0) {
      return S;
    }
    close(S);
    std::this_thread::sleep_for(25ms);
  }
  return -1;
}

void SendAll(int Fd, const TBytes &B) {
  size_t Done = 0;
  while (Done < B.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE would end
    // the whole test program.
    const ssize_t N = send(Fd, B.data() + Done, B.size() - Done, MSG_NOSIGNAL);
    if (N <= 0) {
      return;
    }
    Done += static_cast<size_t>(N);
  }
}

// TDirection: one direction through the relay.
struct TDirection {
  explicit TDirection(bool AFromClient) : FromClient(AFromClient) {}
  bool FromClient;
  TBytes Raw;  // bytes before this direction's ChangeCipherSpec
  // Set once, at the end of OpenDirection. From then on Raw is no longer used and all bytes go
  // through Layer.
  bool Encrypted = false;
  TNvSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage In;
  TReceiveBuffer Out{16384};
  TBytes Plain;  // application data opened on the way
  int Finished = 0;
};

class TRelay {
 public:
  // Listening starts here and not in Start, so Port is valid at once and a client that connects
  // early waits in the backlog.
  TRelay(std::string KeyLog, P Protocol) : FKeyLog(std::move(KeyLog)), FProtocol(Protocol) {
    FListen = ListenLoopback(FPort);
  }
  // The thread is joined before FListen is closed because Run still uses that socket. The
  // forwarding loop sees FStop within about 100 ms, but the wait for a client does not look at it
  // and can last ten seconds.
  ~TRelay() {
    FStop = true;
    if (FThread.joinable()) {
      FThread.join();
    }
    if (FListen >= 0) {
      close(FListen);
    }
  }
  int Port() const { return FPort; }
  void Start(int ServerPort) {
    FThread = std::thread([this, ServerPort] { Run(ServerPort); });
  }
  bool HandshakeDone() const { return FHandshakeDone; }
  std::string Error() {
    std::lock_guard<std::mutex> G(FLock);
    return FError;
  }
  TBytes Plain(bool FromClient) {
    std::lock_guard<std::mutex> G(FLock);
    return FromClient ? FC2S.Plain : FS2C.Plain;
  }
  // Read without the lock: the relay thread writes FSuite before it sets the atomic
  // FHandshakeDone, so the value is settled once HandshakeDone has returned true.
  CA Suite() const { return FSuite; }

 private:
  // Only the first error is kept, as later ones tend to follow from it. Stopping the loop also
  // closes both connections.
  void Fail(const std::string &E) {
    std::lock_guard<std::mutex> G(FLock);
    if (FError.empty()) {
      FError = E;
    }
    FStop = true;
  }

  // Looks for the key log line "CLIENT_RANDOM <client random> <master secret>" of this session,
  // both in hex. The client writes the file on its own schedule, so it is read again for up to
  // about two seconds; an empty result means the line never came. Taking the secret from the log
  // spares the relay any knowledge of the key exchange.
  TBytes MasterSecret() {
    const std::string Want = "CLIENT_RANDOM " + test::ToHex(FClientRandom) + " ";
    for (int I = 0; I < 200; ++I) {
      std::istringstream Lines(ReadFile(FKeyLog));
      std::string Line;
      while (std::getline(Lines, Line)) {
        if (Line.rfind(Want, 0) == 0) {
          return test::Hex(Line.substr(Want.size()));
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  // The same keys are installed for opening and for sealing. The relay stands in for the sender:
  // what the client sealed with its write keys must reach the server sealed with those keys again.
  // Both random values and the suite must have been read from the hellos before this runs.
  void OpenDirection(TDirection &D) {
    const TBytes Master = MasterSecret();
    // A master secret is 48 bytes long in TLS 1.0 to 1.2. On failure Encrypted stays false.
    if (Master.size() != 48) {
      Fail("the key log has no master secret for this session");
      return;
    }
    const test::TKeyBlock K = test::KeyBlock(FSuite, FProtocol, Master, FClientRandom, FServerRandom);
    const test::TDirectionKeys &Keys = D.FromClient ? K.Client : K.Server;
    D.Options.Protocols = TNvSSLProtocols{FProtocol};
    D.Layer = std::make_unique<TRecordLayer>(D.Options, test::TestLayerClass());
    test::InstallRemote(*D.Layer, FSuite, Keys);
    test::InstallLocal(*D.Layer, FSuite, Keys);
    D.Layer->SetIsNegotiating(false);
    TRecordLayer *Layer = D.Layer.get();
    TDirection *Dir = &D;
    // Runs from inside ProcessRecords for a handshake message that arrived encrypted and seals it
    // again at once. The captured pointers stay good because D owns the layer and lives as long as
    // the relay.
    test::TestLayer(*Layer).OnMessage = [Layer, Dir](test::TTestHandshakeLayer &, THandshakeMessage &M) {
      Layer->EncryptAndStoreMessage(M);
      if (M.HandshakeType() == TNvHandshakeType::htFinished) {
        ++Dir->Finished;
      }
    };
    D.Encrypted = true;
  }

  // Forward: what arrived for D, passed on to Peer (the socket of the other side).
  void Forward(TDirection &D, int Peer, const uint8_t *Data, size_t Count) {
    if (!D.Encrypted) {
      D.Raw.insert(D.Raw.end(), Data, Data + Count);
      while (D.Raw.size() >= 5) {
        // A record header is five bytes: type, two of version, two of length, high byte first.
        // With 0x01 0x2C in the last two the length is 300, and the record is taken out once 305
        // bytes are there; until then it waits in Raw.
        const size_t Length = (D.Raw[3] << 8) | D.Raw[4];
        if (D.Raw.size() < 5 + Length) {
          return;
        }
        const TBytes Record(D.Raw.begin(), D.Raw.begin() + static_cast<std::ptrdiff_t>(5 + Length));
        D.Raw.erase(D.Raw.begin(), D.Raw.begin() + static_cast<std::ptrdiff_t>(5 + Length));
        // Type 22 is a handshake record, and its first body byte is 1 for ClientHello or 2 for
        // ServerHello. The random starts at 5 + 4 + 2 = 11, after record header, handshake header
        // and version; 38 body bytes are what it takes to reach its end at 43.
        if (Record[0] == 22 && Length >= 38 && (Record[5] == 1 || Record[5] == 2)) {
          const TBytes Random(Record.begin() + 11, Record.begin() + 43);
          if (Record[5] == 1) {
            FClientRandom = Random;
          } else {
            FServerRandom = Random;
            // The session id has a variable length and stands before the suite: with 32 bytes of
            // id the suite is at bytes 76 and 77.
            const size_t SessionId = Record[43];
            FSuite = TCipherSuites::ToCipherAlgorithm(
                static_cast<Word>((Record[44 + SessionId] << 8) | Record[45 + SessionId]));
          }
        }
        SendAll(Peer, Record);
        // Type 20 is ChangeCipherSpec. It has itself gone out unchanged; what follows it in this
        // direction is encrypted.
        if (Record[0] == 20) {
          OpenDirection(D);
          // One read can bring the ChangeCipherSpec together with the encrypted Finished. Those
          // bytes must not be parsed as clear records, so they are taken out of Raw and go through
          // Forward again, now on the encrypted path. They are dropped if the keys could not be
          // set up.
          const TBytes Rest = std::move(D.Raw);
          D.Raw.clear();
          if (D.Encrypted && !Rest.empty()) {
            Forward(D, Peer, Rest.data(), Rest.size());
          }
          return;
        }
      }
      return;
    }
    D.In.Append(Data, static_cast<Integer>(Count));
    Integer Missing = 0;
    try {
      D.Layer->ProcessRecords(D.In, D.Out, Missing);
      // Out is emptied after each call, so App holds just what this call opened. Handshake
      // messages do not come this way; the OnMessage callback has sealed them already.
      const TBytes App = test::ReadAll(D.Out);
      if (!App.empty()) {
        D.Layer->EncryptAndStore(App.data(), static_cast<Integer>(App.size()), TNvContentType::ctApplicationData);
        std::lock_guard<std::mutex> G(FLock);
        D.Plain.insert(D.Plain.end(), App.begin(), App.end());
      }
    } catch (const std::exception &E) {
      // An exception leaving the thread function would terminate the test program, so it becomes
      // an error text that names the sending side.
      Fail(std::string(D.FromClient ? "client" : "server") + " record: " + E.what());
    }
    SendAll(Peer, test::DrainPipe(*D.Layer));
    // Each side sends its Finished under its new keys, so both counts above zero mean that records
    // were opened in both directions.
    if (FC2S.Finished > 0 && FS2C.Finished > 0) {
      FHandshakeDone = true;
    }
  }

  void Run(int ServerPort) {
    pollfd Accept{FListen, POLLIN, 0};
    if (poll(&Accept, 1, 10000) != 1) {
      Fail("s_client did not connect");
      return;
    }
    const int Client = accept(FListen, nullptr, nullptr);
    const int Server = ConnectLoopback(ServerPort);
    if (Client < 0 || Server < 0) {
      Fail("no connection to s_server");
      return;
    }
    // Bounds the whole session, so the thread ends even if both peers stay connected and silent.
    const auto Deadline = std::chrono::steady_clock::now() + 30s;
    uint8_t Buf[65536];
    while (!FStop && std::chrono::steady_clock::now() < Deadline) {
      pollfd Fds[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
      if (poll(Fds, 2, 100) <= 0) {
        continue;
      }
      bool Closed = false;
      for (int I = 0; I < 2; ++I) {
        if ((Fds[I].revents & (POLLIN | POLLHUP)) == 0) {
          continue;
        }
        const ssize_t N = recv(Fds[I].fd, Buf, sizeof Buf, 0);
        if (N <= 0) {
          // The loop over the sockets goes on, so data waiting on the other one is still forwarded
          // in this round before the relay ends.
          Closed = true;
          continue;
        }
        if (I == 0) {
          Forward(FC2S, Server, Buf, static_cast<size_t>(N));
        } else {
          Forward(FS2C, Client, Buf, static_cast<size_t>(N));
        }
      }
      if (Closed) {
        break;
      }
    }
    close(Client);
    close(Server);
  }

  std::string FKeyLog;
  P FProtocol;
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FHandshakeDone{false};
  // Guards FError and the Plain bytes of both directions, which the test thread reads while the
  // relay runs. The randoms and the rest of the direction state belong to the relay thread alone.
  std::mutex FLock;
  std::string FError;
  TBytes FClientRandom;
  TBytes FServerRandom;
  CA FSuite = CA::caNone;
  TDirection FC2S{true};
  TDirection FS2C{false};
};

class OpenSslRecordsTest : public ::testing::Test {
 protected:
  // Makes one directory and one certificate for the whole suite. Failures are not reported here
  // but left for SetUp to read: Dir is null if there is no tool or no directory, Ready is false if
  // the certificate could not be made.
  static void SetUpTestSuite() {
    if (!RunQuietly("openssl version")) {
      return;
    }
    // mkdtemp writes the final name into its argument, so this has to be a modifiable array.
    char Template[] = "/tmp/qn-tlsrec-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      return;
    }
    Dir = new std::string(Template);
    Ready = RunQuietly("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + *Dir +
                       "/key.pem' -out '" + *Dir + "/cert.pem'");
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
      // A missing tool skips the test on a developer's machine but fails it under CI, where a skip
      // could go unnoticed.
      if (UnderCI()) {
        FAIL() << "the openssl tool is missing (Debian package openssl)";
      }
      GTEST_SKIP() << "the openssl tool is missing: install the Debian package openssl";
    }
    ASSERT_TRUE(Ready) << "making the test certificate failed";
  }

  static bool WaitFor(const std::function<bool()> &Condition, std::chrono::milliseconds Limit = 15000ms) {
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (std::chrono::steady_clock::now() < End) {
      if (Condition()) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return Condition();
  }

  static std::string *Dir;
  static bool Ready;
};

std::string *OpenSslRecordsTest::Dir = nullptr;
bool OpenSslRecordsTest::Ready = false;

// Builds text whose numbers differ from word to word, so a lost, repeated or swapped piece breaks
// the comparison. 'c' gives "c0 c7919 c15838 ", with a line break after every eleventh word. The
// text is cut to exactly Size bytes, the last a line break; Size must be at least 1.
std::string Payload(char Lead, size_t Size) {
  std::string S;
  for (size_t I = 0; S.size() < Size; ++I) {
    S += Lead;
    S += std::to_string(I * 7919 % 100003);
    S += (I % 11 == 10) ? '\n' : ' ';
  }
  S.resize(Size - 1);
  S += '\n';
  return S;
}

struct TCase {
  const char *Cipher;
  const char *Version;
  P Protocol;
  CA Suite;
};

// The entries cover different record formats: AEAD suites, CBC with HMAC, the explicit IV of TLS
// 1.1, and TLS 1.0, where each record's IV is the end of the record before it.
const TCase kCases[] = {
    {"ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256},
    {"ECDHE-RSA-AES256-GCM-SHA384", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_256_GCM_SHA384},
    {"ECDHE-RSA-CHACHA20-POLY1305", "-tls1_2", P::spTls12, CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256},
    {"ECDHE-RSA-AES128-SHA", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_128_CBC_SHA},
    {"ECDHE-RSA-AES256-SHA384", "-tls1_2", P::spTls12, CA::caECDHE_RSA_AES_256_CBC_SHA384},
    {"AES128-SHA256", "-tls1_2", P::spTls12, CA::caRSA_AES_128_CBC_SHA256},
    {"ECDHE-RSA-AES256-SHA", "-tls1_1", P::spTls11, CA::caECDHE_RSA_AES_256_CBC_SHA},
    {"ECDHE-RSA-AES128-SHA", "-tls1", P::spTls1, CA::caECDHE_RSA_AES_128_CBC_SHA},
};

TEST_F(OpenSslRecordsTest, RecordsWeSealAndOpenPassBetweenOpensslPeers) {
  test::TSkippedCases Skipped;
  for (const TCase &C : kCases) {
    SCOPED_TRACE(std::string(C.Cipher) + " " + C.Version);
    const std::string Name = std::string(C.Cipher).substr(0, std::string(C.Cipher).find(':'));
    if (Skipped.Skip(Name + " " + C.Version, test::OpensslSuiteGap(Name, C.Version))) {
      continue;
    }
    // Security level 0 lets OpenSSL agree to the old protocol versions and SHA-1 suites that its
    // higher levels refuse.
    const std::string Cipher = std::string(C.Cipher) + "@SECLEVEL=0";
    const std::string KeyLog = *Dir + "/keys-" + C.Cipher + C.Version + ".log";
    const std::string ServerOut = *Dir + "/server-" + C.Cipher + C.Version + ".out";
    const std::string ClientOut = *Dir + "/client-" + C.Cipher + C.Version + ".out";
    const int Port = FreePort();
    TProcess Server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(Port), "-cert", *Dir + "/cert.pem",
                     "-key", *Dir + "/key.pem", C.Version, "-cipher", Cipher},
                    ServerOut);
    ASSERT_TRUE(Server.Started());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(ServerOut).find("ACCEPT") != std::string::npos; }))
        << ReadFile(ServerOut);
    // Declared between the two processes, so on leaving the scope the client stops first, then the
    // relay, then the server.
    TRelay Relay(KeyLog, C.Protocol);
    Relay.Start(Port);
    // With -no_etm, CBC records keep the MAC inside the encryption; the relay does not look at
    // hello extensions and would not notice the other format. -nocommands keeps letters in the
    // payload from being taken as s_client commands.
    TProcess Client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(Relay.Port()), C.Version,
                     "-cipher", Cipher, "-no_etm", "-keylogfile", KeyLog, "-quiet", "-nocommands"},
                    ClientOut);
    ASSERT_TRUE(Client.Started());
    // Waiting for an error as well lets a failed handshake show its cause at once instead of after
    // the full time limit.
    ASSERT_TRUE(WaitFor([&] { return Relay.HandshakeDone() || !Relay.Error().empty(); }))
        << "client:\n"
        << ReadFile(ClientOut) << "\nserver:\n"
        << ReadFile(ServerOut);
    ASSERT_EQ(Relay.Error(), "");
    EXPECT_EQ(Relay.Suite(), C.Suite);

    // More than two records' worth each way, so our layer cuts records of its own.
    const std::string Up = Payload('c', 40000);
    Client.Send(Up);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(ServerOut).find(Up) != std::string::npos; }))
        << Relay.Error() << "\nclient:\n"
        << ReadFile(ClientOut);
    // A record holds at most 16384 bytes of plaintext, so 20000 bytes need at least two.
    const std::string Down = Payload('s', 20000);
    Server.Send(Down);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(ClientOut).find(Down) != std::string::npos; }))
        << Relay.Error() << "\nserver:\n"
        << ReadFile(ServerOut);
    EXPECT_EQ(Relay.Error(), "");
    // Forward stores the plaintext before it sends the sealed records, so once a peer has printed
    // the text it is complete here. Comparing for equality also catches application data that
    // nobody sent.
    const TBytes UpPlain = Relay.Plain(true);
    const TBytes DownPlain = Relay.Plain(false);
    EXPECT_EQ(std::string(UpPlain.begin(), UpPlain.end()), Up);
    EXPECT_EQ(std::string(DownPlain.begin(), DownPlain.end()), Down);
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

}  // namespace
}  // namespace qn
