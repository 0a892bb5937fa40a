// The TLS client's socket against `openssl s_server` on loopback: the addresses of both
// ends, socket options reaching the real socket, and options assigned before TLS starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "keys/support/OpensslTool.h"
#include "net/RkVioTcp.h"
#include "runtime/Abort.h"
#include "tls/NvSSLClient.h"

extern char **environ;

namespace qn {
namespace {

using E = TNvErrorCode;

// TServer: `openssl s_server` on 127.0.0.1 with a fresh self-signed certificate for
// localhost; stopped (by its own process id) when the object goes.
class TServer {
 public:
  explicit TServer(const test::TToolDir &Dir) : FOut(Dir.Path("s_server.out")) {
    FPort = FreePort();
    if (FPort == 0 ||
        !Dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout s.key -out s.pem -days 2 -subj /CN=localhost "
                 "-addext subjectAltName=DNS:localhost")) {
      return;
    }
    std::vector<std::string> Args = {"openssl", "s_server",        "-accept", "127.0.0.1:" + std::to_string(FPort),
                                     "-cert",   Dir.Path("s.pem"), "-key",    Dir.Path("s.key"),
                                     "-tls1_2"};
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // s_server ends at the end of its input: the input is a pipe held open until the end.
    int Pipe[2];
    if (pipe(Pipe) != 0) {
      return;
    }
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
    posix_spawn_file_actions_addopen(&Actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    std::vector<char *> Argv;
    for (const std::string &A : Args) {
      Argv.push_back(const_cast<char *>(A.c_str()));
    }
    Argv.push_back(nullptr);
    if (posix_spawnp(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[0]);
    FStdin = Pipe[1];
  }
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
  TServer(const TServer &) = delete;
  TServer &operator=(const TServer &) = delete;
  std::string Output() const {
    std::string Text;
    if (FILE *F = std::fopen(FOut.c_str(), "rb")) {
      char Buf[4096];
      size_t N = 0;
      while ((N = std::fread(Buf, 1, sizeof Buf, F)) > 0) {
        Text.append(Buf, N);
      }
      std::fclose(F);
    }
    return Text;
  }
  // WaitFor: whether Text shows in the output within five seconds.
  bool WaitFor(const std::string &Text) const {
    for (int I = 0; I < 100; ++I) {
      if (Output().find(Text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool Started() const { return FPid > 0 && WaitFor("ACCEPT"); }
  int Port() const { return FPort; }
  // Send: Text typed into s_server, which sends it to the connected client.
  bool Send(const std::string &Text) const {
    return write(FStdin, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  }

 private:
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
  std::string FOut;
  int FPort = 0;
  pid_t FPid = -1;
  int FStdin = -1;
};

E ErrorOf(const std::function<void()> &F) {
  try {
    F();
  } catch (const ENvError &Error) {
    return Error.ErrorCode();
  }
  return E::seSuccess;
}

TRkVioTcp &Tcp(TNvSSLClient &Client) {
  return dynamic_cast<TRkVioTcp &>(dynamic_cast<TSecureSocket &>(*Client.Connection()).Vio());
}

TEST(SSLClientSocket, AddressesAndSocketOptionsAreTheLiveSockets) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();

  TNvSSLClient Client;
  Client.SetHostName(u"127.0.0.1");
  Client.SetPort(Server.Port());
  TNvSSLSecurityOptions Options;
  Options.TrustServerCertificate = true;
  Client.SetSecurityOptions(Options);
  Client.Connect();
  for (bool Secure : {false, true}) {
    SCOPED_TRACE(Secure ? "secure" : "plain");
    if (Secure) {
      ASSERT_NO_THROW(Client.SetIsSecure(true)) << Server.Output();
    }
    EXPECT_EQ(Client.GetRemoteIP(), u"127.0.0.1");
    EXPECT_EQ(Client.GetRemotePort(), Server.Port());
    EXPECT_EQ(Client.GetLocalIP(), u"127.0.0.1");
    // The local end is the port the kernel chose for this socket.
    EXPECT_GT(Client.GetLocalPort(), 0);
    EXPECT_NE(Client.GetLocalPort(), Server.Port());
  }
  struct TCase {
    const char *Name;
    int Option;
    int Value;
    bool AtLeast;  // the kernel may round the size up
  };
  const TCase Cases[] = {
      {"keep-alive on", SO_KEEPALIVE, 1, false},
      {"keep-alive off", SO_KEEPALIVE, 0, false},
      {"receive buffer", SO_RCVBUF, 65536, true},
      {"send buffer", SO_SNDBUF, 32768, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Client.SetSocketOption(SOL_SOCKET, C.Option, C.Value);
    const Integer Got = Tcp(Client).GetSocketOption(SOL_SOCKET, C.Option);
    if (C.AtLeast) {
      EXPECT_GE(Got, C.Value);
    } else {
      EXPECT_EQ(Got, C.Value);
    }
  }
  // TLS still carries data after the options changed.
  const std::string Up = "after the socket options\n";
  EXPECT_EQ(Client.WriteBuffer(reinterpret_cast<const Byte *>(Up.data()), 0, static_cast<Integer>(Up.size())),
            static_cast<Integer>(Up.size()));
  EXPECT_TRUE(Server.WaitFor(Up)) << Server.Output();

  // Options are locked while TLS runs.
  TNvSSLClientOptions Locked;
  EXPECT_EQ(ErrorOf([&] { Client.AssignOptions(Locked); }), E::seClientOpened);
  Client.Disconnect();
  EXPECT_EQ(Client.GetRemoteIP(), String());
  EXPECT_EQ(Client.GetRemotePort(), 0);
  EXPECT_EQ(Client.GetLocalPort(), 0);
  EXPECT_EQ(ErrorOf([&] { Client.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1); }), E::seSuccess);
}

// Trust settings given through options decide the handshake as the client's own do.
TEST(SSLClientSocket, AssignedOptionsDecideTheHandshake) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  struct TCase {
    const char *Name;
    bool TrustServer;
    bool TrustSelfSigned;
    const char16_t *Identity;
    E Expected;
  };
  const TCase Cases[] = {
      {"self-signed refused", false, false, u"localhost", E::seCertNotTrusted},
      {"self-signed trusted", false, true, u"localhost", E::seSuccess},
      {"wrong name", false, true, u"other.test", E::seInvalidSubjectName},
      {"no check at all", true, false, u"other.test", E::seSuccess},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLClientOptions Options;
    Options.Protocols = {TNvSSLProtocol::spTls12};
    Options.TrustServerCertificate = C.TrustServer;
    Options.TrustSelfSignedCertificate = C.TrustSelfSigned;
    Options.IdentityDNSName = C.Identity;
    TNvSSLClient Client;
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    Client.Connect();
    // Allowed while connected without TLS.
    ASSERT_EQ(ErrorOf([&] { Client.AssignOptions(Options); }), E::seSuccess);
    EXPECT_EQ(ErrorOf([&] { Client.SetIsSecure(true); }), C.Expected) << Server.Output();
    EXPECT_EQ(Client.IsSecure(), C.Expected == E::seSuccess);
    Client.Disconnect();
  }
}

// Where the data-received notification runs, and what becomes of an error it raises, by
// the client's event mode. The reading thread is the one that decrypts.
TEST(SSLClientSocket, EventModesDeliverTheReceiveNotification) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  using M = TNvEventCallMode;
  enum class TRaise { None, Error, Abort };
  struct TCase {
    const char *Name;
    M Mode;
    TRaise Raise;
    bool OnReader;       // runs on the reading thread
    bool BeforeReturn;   // has run when the read returns
    bool ReadRaises;     // the error reaches the reader
    bool ErrorReported;  // OnAsyncError saw it
  };
  const TCase Cases[] = {
      {"directly", M::ecDirectly, TRaise::None, true, true, false, false},
      {"synchronous", M::ecSynchronous, TRaise::None, false, true, false, false},
      {"asynchronous", M::ecAsynchronous, TRaise::None, false, false, false, false},
      {"directly, error", M::ecDirectly, TRaise::Error, true, true, true, true},
      {"synchronous, error", M::ecSynchronous, TRaise::Error, false, true, false, true},
      {"asynchronous, error", M::ecAsynchronous, TRaise::Error, false, false, false, true},
      {"directly, abort", M::ecDirectly, TRaise::Abort, true, true, false, false},
      {"asynchronous, abort", M::ecAsynchronous, TRaise::Abort, false, false, false, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLClient Client;
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    TNvSSLSecurityOptions Options;
    Options.TrustServerCertificate = true;
    Client.SetSecurityOptions(Options);
    Client.SetEventsCallMode(C.Mode);
    std::atomic<int> Calls{0};
    std::atomic<int> Errors{0};
    std::atomic<bool> SawData{false};
    std::thread::id Where;
    std::atomic<bool> WhereSet{false};
    Client.SetOnAsyncReceive([&](TNvSSLClient &Sender) {
      if (!WhereSet.exchange(true)) {
        Where = std::this_thread::get_id();
      }
      // The data is in the buffer before the notification runs.
      SawData = SawData || Sender.Connection()->Available() > 0;
      ++Calls;
      if (C.Raise == TRaise::Error) {
        throw Exception("handler failed");
      }
      if (C.Raise == TRaise::Abort) {
        Abort();
      }
    });
    Client.OnAsyncError = [&](TNvSSLClient &, const std::exception &E) {
      if (std::string(E.what()) == "handler failed") {
        ++Errors;
      }
    };
    Client.Connect();
    EXPECT_EQ(ErrorOf([&] { Client.SetEventsCallMode(M::ecDirectly); }), E::seClientOpened);
    ASSERT_NO_THROW(Client.SetIsSecure(true)) << Server.Output();
    const std::string Text = std::string("to the client: ") + C.Name + "\n";
    ASSERT_TRUE(Server.Send(Text));
    std::string Got(Text.size(), '\0');
    bool Raised = false;
    try {
      Got.resize(static_cast<size_t>(
          Client.ReadBuffer(reinterpret_cast<Byte *>(Got.data()), 0, static_cast<Integer>(Got.size()))));
    } catch (const Exception &E) {
      Raised = std::string(E.what()) == "handler failed";
    }
    EXPECT_EQ(Raised, C.ReadRaises);
    if (!C.ReadRaises) {
      EXPECT_EQ(Got, Text);
    }
    if (C.BeforeReturn) {
      EXPECT_GT(Calls.load(), 0);
    }
    for (int I = 0; I < 200 && Calls.load() == 0; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(Calls.load(), 0);
    for (int I = 0; I < 200 && C.ErrorReported && Errors.load() == 0; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (C.BeforeReturn) {
      // A queued notification may run after the reader took the data.
      EXPECT_TRUE(SawData.load());
    }
    EXPECT_EQ(Where == std::this_thread::get_id(), C.OnReader);
    EXPECT_EQ(Errors.load() > 0, C.ErrorReported);
    Client.Disconnect();
  }
}

}  // namespace
}  // namespace qn
