// Session resumption through the TLS client against `openssl s_server` on loopback: a
// session taken over from another client is resumed, as the server itself reports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "keys/support/OpensslTool.h"
#include "tls/NvSSLClient.h"

extern char **environ;

namespace qn {
namespace {

using E = TNvErrorCode;

// TSServer: `openssl s_server` with a fresh self-signed certificate, its output in a file;
// stopped (by its own process id) when the object goes.
class TSServer {
 public:
  // NoCache: the server keeps no sessions by id, so only a ticket resumes one.
  TSServer(const test::TToolDir &Dir, int Port, bool NoCache = false) : FOut(Dir.Path("s_server.out")) {
    if (!Dir.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout s.key -out s.pem -days 2 -subj /CN=localhost")) {
      return;
    }
    std::vector<std::string> Args = {"openssl", "s_server",        "-accept", "127.0.0.1:" + std::to_string(Port),
                                     "-cert",   Dir.Path("s.pem"), "-key",    Dir.Path("s.key"),
                                     "-tls1_2"};
    if (NoCache) {
      Args.push_back("-no_cache");
    }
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
  ~TSServer() {
    if (FStdin >= 0) {
      close(FStdin);
    }
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
  }
  std::string Output() const {
    FILE *F = std::fopen(FOut.c_str(), "rb");
    std::string Text;
    if (F != nullptr) {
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
  bool WaitFor(const std::string &Text, size_t Times = 1) const {
    for (int I = 0; I < 100; ++I) {
      const std::string Out = Output();
      size_t Found = 0;
      for (size_t At = Out.find(Text); At != std::string::npos; At = Out.find(Text, At + 1)) {
        ++Found;
      }
      if (Found >= Times) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool Started() const { return FPid > 0 && WaitFor("ACCEPT"); }

 private:
  std::string FOut;
  pid_t FPid = -1;
  int FStdin = -1;
};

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

E ErrorOf(const std::function<void()> &F) {
  try {
    F();
  } catch (const ENvError &Error) {
    return Error.ErrorCode();
  }
  return E::seSuccess;
}

void Start(TNvSSLClient &Client, int Port) {
  Client.SetHostName(u"127.0.0.1");
  Client.SetPort(Port);
  TNvSSLSecurityOptions Options;
  Options.TrustServerCertificate = true;
  Client.SetSecurityOptions(Options);
  Client.Connect();
  Client.SetIsSecure(true);
}

TEST(SSLClientResumption, AnAssignedSessionIsResumed) {
  test::TToolDir Dir;
  const int Port = FreePort();
  TSServer Server(Dir, Port);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();

  TNvSSLClient First;
  ASSERT_NO_THROW(Start(First, Port)) << Server.Output();
  ASSERT_TRUE(First.IsSecure());
  ASSERT_NE(First.SessionInfo(), nullptr);
  const TNvSSLCipherAlgorithm Suite = First.SessionInfo()->CipherAlgorithm;
  ASSERT_TRUE(Server.WaitFor("CIPHER is")) << Server.Output();

  TNvSSLClient Second;
  Second.AssignSession(&First);
  EXPECT_EQ(Second.CipherSuites(), TNvSSLCipherAlgorithmArray{Suite});
  EXPECT_EQ(Second.Protocols(), TNvSSLProtocols{TNvSSLProtocol::spTls12});
  First.Disconnect();
  ASSERT_NO_THROW(Start(Second, Port)) << Server.Output();
  EXPECT_TRUE(Second.IsSecure());
  // The server reports the second connection as a resumed one.
  EXPECT_TRUE(Server.WaitFor("Reused session-id")) << Server.Output();
  const std::string Up = "resumed and talking\n";
  EXPECT_EQ(Second.WriteBuffer(reinterpret_cast<const Byte *>(Up.data()), 0, static_cast<Integer>(Up.size())),
            static_cast<Integer>(Up.size()));
  EXPECT_TRUE(Server.WaitFor(Up)) << Server.Output();
  // Taking over a session is refused while the taker's own session runs.
  EXPECT_EQ(ErrorOf([&] { Second.AssignSession(&Second); }), E::seClientOpened);
  Second.Disconnect();

  // Without an assigned session the third connection is a full handshake.
  TNvSSLClient Third;
  ASSERT_NO_THROW(Start(Third, Port)) << Server.Output();
  EXPECT_TRUE(Third.IsSecure());
  Third.Disconnect();
  EXPECT_TRUE(Server.WaitFor("CIPHER is", 3)) << Server.Output();
  EXPECT_FALSE(Server.WaitFor("Reused session-id", 2)) << Server.Output();
}

// A server without a session cache resumes only by the ticket it handed out.
TEST(SSLClientResumption, ATicketResumesWhereTheServerKeepsNoSessions) {
  test::TToolDir Dir;
  const int Port = FreePort();
  TSServer Server(Dir, Port, true);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  struct TCase {
    const char *Name;
    bool OfferTicket;    // the first connection asks for a ticket
    size_t ReusedAfter;  // "Reused session-id" lines the server has printed after the case
  };
  const TCase Cases[] = {
      {"with a ticket", true, 1},
      // without a ticket the server names no session: there is nothing to take
      {"without one", false, 1},
  };
  size_t Handshakes = 0;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLClient First;
    if (C.OfferTicket) {
      First.ClientHelloExtensions.FindOrCreate<TTLSSessionTicketExtension>();
    }
    ASSERT_NO_THROW(Start(First, Port)) << Server.Output();
    ASSERT_TRUE(Server.WaitFor("CIPHER is", ++Handshakes)) << Server.Output();
    ASSERT_NE(First.SessionInfo(), nullptr);
    EXPECT_EQ(First.SessionInfo()->NewSessionTickets().Count() > 0, C.OfferTicket);
    TNvSSLClient Second;
    if (!C.OfferTicket) {
      EXPECT_TRUE(First.SessionInfo()->SessionID.empty());
      EXPECT_EQ(ErrorOf([&] { Second.AssignSession(&First); }), E::seSourceSessionTicketAbsent);
      continue;
    }
    Second.AssignSession(&First);
    First.Disconnect();
    ASSERT_NO_THROW(Start(Second, Port)) << Server.Output();
    ASSERT_TRUE(Server.WaitFor("CIPHER is", ++Handshakes)) << Server.Output();
    const std::string Up = "after handshake " + std::to_string(Handshakes) + "\n";
    Second.WriteBuffer(reinterpret_cast<const Byte *>(Up.data()), 0, static_cast<Integer>(Up.size()));
    ASSERT_TRUE(Server.WaitFor(Up)) << Server.Output();
    const std::string Out = Server.Output();
    size_t Reused = 0;
    for (size_t At = Out.find("Reused session-id"); At != std::string::npos;
         At = Out.find("Reused session-id", At + 1)) {
      ++Reused;
    }
    EXPECT_EQ(Reused, C.ReusedAfter) << Out;
    Second.Disconnect();
  }
}

TEST(SSLClientResumption, OnlyASessionThatExistsCanBeTaken) {
  TNvSSLClient Client;
  TNvSSLClient NeverConnected;
  EXPECT_EQ(ErrorOf([&] { Client.AssignSession(static_cast<const TNvSSLClient *>(nullptr)); }), E::seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { Client.AssignSession(static_cast<const TNvSSLSessionInfo *>(nullptr)); }),
            E::seInvalidInputArgs);
  EXPECT_EQ(ErrorOf([&] { Client.AssignSession(&NeverConnected); }), E::seSourceConnectionNotSecure);
  EXPECT_EQ(Client.AssignedSessionInfo(), nullptr);
}

}  // namespace
}  // namespace qn
