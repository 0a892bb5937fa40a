// The HTTP tunnel transport end to end: the driver, loaded by the real unixODBC Driver
// Manager, reaches the test server only through the tests' own tunnel server
// (tests/fixtures/http-tunnel/tunnel_server.py), started here on a loopback port; and
// through a real HTTP proxy (Debian's tinyproxy), with the tunnel and without it.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/NvHttpRequest.h"
#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/DriverManagerFixture.h"
#include "odbc/support/Tinyproxy.h"

extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::Wide;

// TTunnelServer: the Python tunnel server relaying to one target; stopped at the end.
class TTunnelServer {
 public:
  TTunnelServer(const std::string &Host, int Port, const std::vector<std::string> &Extra) {
    int Pipe[2];
    if (pipe(Pipe) != 0) {
      return;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    std::vector<std::string> Args = {"python3", QN_HTTP_TUNNEL_SERVER, Host, std::to_string(Port)};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    std::vector<char *> Argv;
    for (auto &A : Args) {
      Argv.push_back(A.data());
    }
    Argv.push_back(nullptr);
    if (posix_spawnp(&FPid, "python3", &Actions, nullptr, Argv.data(), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Line;
    char C;
    while (FPid > 0 && read(Pipe[0], &C, 1) == 1 && C != '\n') {
      Line += C;
    }
    close(Pipe[0]);
    FPort = std::atoi(Line.c_str());
  }
  ~TTunnelServer() { Stop(); }
  void Stop() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      int Status = 0;
      waitpid(FPid, &Status, 0);
      FPid = -1;
    }
  }
  int Port() const { return FPort; }
  // Stats: the requests served per action, e.g. "c=1 l=2 r=5 t=1 w=4".
  std::string Stats() const {
    TNvHttpWebRequest R(u"http://127.0.0.1:" + IntToStr(FPort) + u"/stats");
    return StringToUtf8(R.GetResponse()->ReadAsString());
  }
  // Count: one action's number in Stats.
  int Count(char Action) const {
    const std::string S = " " + Stats();
    const size_t At = S.find(std::string(" ") + Action + "=");
    return At == std::string::npos ? 0 : std::atoi(S.c_str() + At + 3);
  }

 private:
  pid_t FPid = -1;
  int FPort = 0;
};

struct TDmMore {
  decltype(&::SQLBindParameter) SQLBindParameter = nullptr;
  decltype(&::SQLGetData) SQLGetData = nullptr;
  static const TDmMore &Get() {
    static const TDmMore *M = [] {
      auto *D = new TDmMore();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
      if (Library != nullptr) {
        D->SQLBindParameter = reinterpret_cast<decltype(&::SQLBindParameter)>(dlsym(Library, "SQLBindParameter"));
        D->SQLGetData = reinterpret_cast<decltype(&::SQLGetData)>(dlsym(Library, "SQLGetData"));
      }
      return D;
    }();
    return *M;
  }
};

class HttpTunnelTest : public test::TTestServerTest {
 protected:
  void TearDown() override {
    Disconnect();
    if (Env != nullptr) {
      Dm.SQLFreeHandle(SQL_HANDLE_ENV, Env);
    }
    TTestServerTest::TearDown();
  }

  // Start: the tunnel server for the test server (or another port).
  void Start(std::vector<std::string> Extra = {}, int TargetPort = 0) {
    Tunnel = std::make_unique<TTunnelServer>(Server().Host, TargetPort != 0 ? TargetPort : Server().Port, Extra);
    ASSERT_GT(Tunnel->Port(), 0) << "the tunnel server did not start (python3)";
  }

  // Connect: through the tunnel (or, without Tunnel, straight to the server but for what
  // More adds); the answer of SQLDriverConnectW.
  SQLRETURN Connect(const std::string &More = "", bool UseTunnel = true) {
    const test::TDm &D = Dm;
    if (Env == nullptr) {
      EXPECT_FALSE(test::PrivateOdbcConfig(Server()).empty());
      EXPECT_TRUE(D.Loaded) << D.Error;
      D.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
      D.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_OV_ODBC3}), 0);
    }
    D.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
    std::vector<SQLWCHAR> In = Wide(Utf8ToString(
        "DRIVER={Quillonar Test};Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) +
        ";Database=" + Server().Database + ";User ID=" + Server().Scram.User + ";Password=" + Server().Scram.Password +
        ";SSL Mode=disable" +
        (UseTunnel ? ";Use Http=True;Http Url=" + Scheme + "://" + UrlHost + ":" +
                         std::to_string(TunnelPort != 0 ? TunnelPort : Tunnel->Port()) + "/tunnel.php"
                   : "") +
        More));
    SQLSMALLINT OutLength = 0;
    SQLWCHAR Out[2048] = {0};
    const SQLRETURN R =
        D.SQLDriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 2048, &OutLength, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(R)) {
      D.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
    }
    return R;
  }
  void Disconnect() {
    if (Stmt != nullptr) {
      Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
      Stmt = nullptr;
    }
    if (Dbc != nullptr) {
      Dm.SQLDisconnect(Dbc);
      Dm.SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
      Dbc = nullptr;
    }
  }
  std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle) const {
    std::string R;
    SQLWCHAR State[6], Text[1024];
    SQLINTEGER Native;
    SQLSMALLINT Len;
    for (SQLSMALLINT I = 1; Dm.SQLGetDiagRecW(Type, Handle, I, State, &Native, Text, 1024, &Len) == SQL_SUCCESS; ++I) {
      R += StringToUtf8(test::FromWide(State) + u" " + test::FromWide(Text)) + "\n";
    }
    return R;
  }
  // Text: the first column of the first row of Sql, read in pieces with SQLGetData.
  std::string Text(std::u16string_view Sql) {
    std::vector<SQLWCHAR> W(Sql.begin(), Sql.end());
    W.push_back(0);
    EXPECT_TRUE(SQL_SUCCEEDED(Dm.SQLExecDirectW(Stmt, W.data(), SQL_NTS))) << Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Stmt);
    std::string R;
    std::vector<char> Piece(1 << 20);
    for (;;) {
      SQLLEN Ind = 0;
      const SQLRETURN Rc = More.SQLGetData(Stmt, 1, SQL_C_CHAR, Piece.data(), static_cast<SQLLEN>(Piece.size()), &Ind);
      if (Rc == SQL_NO_DATA || !SQL_SUCCEEDED(Rc)) {
        EXPECT_TRUE(Rc == SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, Stmt);
        break;
      }
      R += std::string(Piece.data(), strnlen(Piece.data(), Piece.size() - 1));
      if (Rc == SQL_SUCCESS) {
        break;
      }
    }
    Dm.SQLCloseCursor(Stmt);
    return R;
  }

  const test::TDm &Dm = test::TDm::Get();
  const TDmMore &More = TDmMore::Get();
  std::unique_ptr<TTunnelServer> Tunnel;
  // TunnelPort: the port of another tunnel server than Tunnel (0: Tunnel's).
  int TunnelPort = 0;
  std::string Scheme = "http";
  // UrlHost: the host the tunnel URL names (the server listens on 127.0.0.1).
  std::string UrlHost = "127.0.0.1";
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
  SQLHANDLE Stmt = nullptr;
};

TEST_F(HttpTunnelTest, QueriesTravelThroughTheTunnelOnly) {
  Start();
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Text(u"SELECT 'through ' || 'the tunnel'"), "through the tunnel");
  EXPECT_EQ(Tunnel->Count('c'), 1);
  EXPECT_GE(Tunnel->Count('t'), 1);
  EXPECT_GE(Tunnel->Count('w'), 2);
  EXPECT_GE(Tunnel->Count('r'), 2);
  Disconnect();
  // Closing the connection ends the session with one close request.
  EXPECT_EQ(Tunnel->Count('x'), 1);
}

TEST_F(HttpTunnelTest, TenMegabyteResultAndOneMegabyteParameterBothWays) {
  Start();
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag(SQL_HANDLE_DBC, Dbc);
  const std::string Big = Text(u"SELECT repeat('0123456789', 1048576)");
  ASSERT_EQ(Big.size(), 10485760u);
  EXPECT_EQ(Big.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(Big.substr(10485750), "0123456789");

  std::string Param(1048576, 'a');
  for (size_t I = 0; I < Param.size(); ++I) {
    Param[I] = static_cast<char>('a' + (I * 7) % 26);
  }
  SQLLEN Len = static_cast<SQLLEN>(Param.size());
  ASSERT_TRUE(SQL_SUCCEEDED(More.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, Param.size(),
                                                  0, Param.data(), Len, &Len)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  EXPECT_EQ(Text(u"SELECT ?"), Param);
}

TEST_F(HttpTunnelTest, KeepAliveHoldsAnIdleSessionOpen) {
  // The server ends sessions idle for 2 s; the driver keeps alive about every second.
  Start({"--idle", "2"});
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Text(u"SELECT 1"), "1");
  std::this_thread::sleep_for(4s);
  EXPECT_GE(Tunnel->Count('l'), 2);
  EXPECT_EQ(Text(u"SELECT 2"), "2");
}

// An https tunnel runs over the driver's TLS client: the tunnel server's certificate is
// self-signed, so only Http Trust Server Certificate lets the connection through.
TEST_F(HttpTunnelTest, AnHttpsTunnelRunsOverTls) {
  char Folder[] = "/tmp/qn-https-tunnel.XXXXXX";
  ASSERT_NE(mkdtemp(Folder), nullptr);
  const std::string Dir = Folder;
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + Dir +
                         "/t.key' -out '" + Dir + "/t.pem' >/dev/null 2>&1")
                            .c_str()),
            0)
      << "openssl (Debian package openssl)";
  Start({"--cert", Dir + "/t.pem", "--key", Dir + "/t.key"});
  Scheme = "https";
  EXPECT_FALSE(SQL_SUCCEEDED(Connect()));
  Disconnect();
  const SQLRETURN R = Connect(";Http Trust Server Certificate=true");
  EXPECT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_DBC, Dbc);
  if (SQL_SUCCEEDED(R)) {
    EXPECT_EQ(Text(u"SELECT 'over ' || 'https'"), "over https");
    EXPECT_EQ(Text(u"SELECT repeat('x', 300000)"), std::string(300000, 'x'));
  }
  Disconnect();
  Tunnel.reset();
  EXPECT_EQ(std::system(("rm -rf '" + Dir + "'").c_str()), 0);
}

// An https tunnel's certificate must name the URL's host, a DNS name or an address, as the
// database's must under verify-full; SSL CA Cert names the CAs it is judged against, and
// Http Trust Server Certificate alone skips the judgement.
TEST_F(HttpTunnelTest, AnHttpsTunnelsCertificateMustNameTheUrlsHost) {
  char Folder[] = "/tmp/qn-https-names.XXXXXX";
  ASSERT_NE(mkdtemp(Folder), nullptr);
  const std::string Dir = Folder;
  const std::string Openssl = "openssl";
  ASSERT_EQ(std::system(("cd '" + Dir + "' && " + Openssl +
                         " req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tunnel Test CA' -keyout ca.key "
                         "-out ca.pem -addext basicConstraints=critical,CA:TRUE "
                         "-addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1")
                            .c_str()),
            0)
      << "openssl (Debian package openssl)";
  // Leaf: a certificate of the test CA for the subject alternative names Names.
  auto Leaf = [&](const std::string &Name, const std::string &Names) {
    const std::string Ext = Dir + "/" + Name + ".ext";
    std::ofstream(Ext) << "subjectAltName=" << Names
                       << "\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    const std::string Command = "cd '" + Dir + "' && " + Openssl + " req -new -newkey rsa:2048 -nodes -subj /CN=" +
                                Name + " -keyout " + Name + ".key -out " + Name + ".csr >/dev/null 2>&1 && " +
                                Openssl + " x509 -req -in " + Name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial " +
                                "-days 2 -extfile " + Ext + " -out " + Name + ".pem >/dev/null 2>&1";
    EXPECT_EQ(std::system(Command.c_str()), 0) << Name;
    return std::vector<std::string>{"--cert", Dir + "/" + Name + ".pem", "--key", Dir + "/" + Name + ".key"};
  };
  const std::vector<std::string> ForLocalhost = Leaf("localhost", "DNS:localhost");
  const std::vector<std::string> ForAddress = Leaf("address", "IP:127.0.0.1");
  const std::vector<std::string> ForOther = Leaf("wronghost.example", "DNS:wronghost.example");
  const std::string CA = ";SSL CA Cert=" + Dir + "/ca.pem";
  struct TCase {
    const char *Name;
    const std::vector<std::string> &Cert;
    std::string UrlHost;
    std::string More;
    std::string Refusal;  // a part of the refusal; empty: the tunnel works
  } Cases[] = {
      {"DNS name matches", ForLocalhost, "localhost", CA, ""},
      {"address matches", ForAddress, "127.0.0.1", CA, ""},
      {"another name for an address", ForOther, "127.0.0.1", CA, "subject name"},
      {"another name for a DNS name", ForOther, "localhost", CA, "subject name"},
      {"a DNS name for an address", ForLocalhost, "127.0.0.1", CA, "subject name"},
      {"an address for a DNS name", ForAddress, "localhost", CA, "subject name"},
      {"the right name, but the system's CAs", ForLocalhost, "localhost", "", "not trusted"},
      {"another name, trusted unjudged", ForOther, "127.0.0.1", CA + ";Http Trust Server Certificate=true", ""},
  };
  Scheme = "https";
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Start(C.Cert);
    UrlHost = C.UrlHost;
    const SQLRETURN R = Connect(C.More);
    if (C.Refusal.empty()) {
      ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_DBC, Dbc);
      EXPECT_EQ(Text(u"SELECT 'named ' || 'right'"), "named right");
    } else {
      EXPECT_EQ(R, SQL_ERROR);
      const std::string Records = Diag(SQL_HANDLE_DBC, Dbc);
      EXPECT_NE(Records.find("Cannot establish HTTP connection"), std::string::npos) << Records;
      EXPECT_NE(Records.find(C.Refusal), std::string::npos) << Records;
    }
    Disconnect();
    Tunnel.reset();
  }
  std::filesystem::remove_all(Dir);
}

TEST_F(HttpTunnelTest, FailuresAreReportedNotSwallowed) {
  {
    // The tunnel server refuses to relay anywhere but its own target.
    Start({}, Server().Port + 1);
    const SQLRETURN R = Connect();
    EXPECT_FALSE(SQL_SUCCEEDED(R));
    EXPECT_NE(Diag(SQL_HANDLE_DBC, Dbc).find("Cannot establish HTTP connection"), std::string::npos)
        << Diag(SQL_HANDLE_DBC, Dbc);
    Disconnect();
  }
  {
    // Basic credentials of the tunnel URL.
    Start({"--user", "tu", "--password", "tp"});
    EXPECT_FALSE(SQL_SUCCEEDED(Connect()));
    Disconnect();
    ASSERT_TRUE(SQL_SUCCEEDED(Connect(";Http User Name=tu;Http Password=tp"))) << Diag(SQL_HANDLE_DBC, Dbc);
    EXPECT_EQ(Text(u"SELECT 'authorised'"), "authorised");
    // The tunnel goes away under an open connection: the next statement fails cleanly.
    Tunnel->Stop();
    std::vector<SQLWCHAR> W = Wide(u"SELECT 1");
    const SQLRETURN R = Dm.SQLExecDirectW(Stmt, W.data(), SQL_NTS);
    EXPECT_FALSE(SQL_SUCCEEDED(R));
    // The failed request breaks the stream for good, saying why, rather than letting later
    // requests read a stream with a hole in it.
    EXPECT_NE(Diag(SQL_HANDLE_STMT, Stmt).find("HTTP tunnel failed"), std::string::npos) << Diag(SQL_HANDLE_STMT, Stmt);
  }
}

TEST_F(HttpTunnelTest, QueryTimeoutHoldsThroughTheTunnel) {
  Start();
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag(SQL_HANDLE_DBC, Dbc);
  ASSERT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  std::vector<SQLWCHAR> W = Wide(u"SELECT pg_sleep(8)");
  const auto Begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Dm.SQLExecDirectW(Stmt, W.data(), SQL_NTS), SQL_ERROR);
  const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, Stmt).substr(0, 5), "HYT00") << Diag(SQL_HANDLE_STMT, Stmt);
  EXPECT_GE(Took, 2.5);
  EXPECT_LT(Took, 5.0) << "the statement stops at its limit, as over TCP";
  // The cancelled statement was read to its end: the session goes on.
  EXPECT_EQ(Text(u"SELECT 'after'"), "after");
}

// A long-poll script that keeps answering reads with empty replies: each wait keeps the
// statement's limit, so the statement ends as a time-out, not as a broken link or never.
TEST_F(HttpTunnelTest, EmptyReadRepliesDoNotHoldAStatementPastItsLimit) {
  Start({"--empty-after-stall"});
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag(SQL_HANDLE_DBC, Dbc);
  ASSERT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  std::vector<SQLWCHAR> W = Wide(u"SELECT 'stall-tunnel'");
  const auto Begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Dm.SQLExecDirectW(Stmt, W.data(), SQL_NTS), SQL_ERROR);
  const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, Stmt).substr(0, 5), "HYT00") << Diag(SQL_HANDLE_STMT, Stmt);
  EXPECT_GE(Took, 2.5);
  // The limit, then the wait for the cancelled request's answer (10 s).
  EXPECT_LT(Took, 14.5) << "the empty replies held the statement";
}

TEST_F(HttpTunnelTest, ConnectionTimeoutBoundsTheConnectToASilentTunnelServer) {
  // A listener that never accepts: the kernel completes the connections, nobody answers.
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof A;
  ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A), 0);
  ASSERT_EQ(listen(Fd, 16), 0);
  ASSERT_EQ(getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &Len), 0);
  TunnelPort = ntohs(A.sin_port);
  const auto Begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(SQL_SUCCEEDED(Connect(";Connection Timeout=3")));
  const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
  EXPECT_GE(Took, 2.5);
  EXPECT_LT(Took, 5.0) << "one connection time-out in all, not one per attempt";
  close(Fd);
}

TEST_F(HttpTunnelTest, AReadReplyWithAnEndlessChunkedBodyDoesNotHoldTheDriver) {
  Start({"--endless-chunked"});
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag(SQL_HANDLE_DBC, Dbc);
  const auto Begin = std::chrono::steady_clock::now();
  std::vector<SQLWCHAR> W = Wide(u"SELECT 'endless-body'");
  Dm.SQLExecDirectW(Stmt, W.data(), SQL_NTS);
  Dm.SQLCloseCursor(Stmt);
  // What follows the answer in the reply is no protocol: the next statement fails.
  std::vector<SQLWCHAR> Next = Wide(u"SELECT 1");
  EXPECT_FALSE(SQL_SUCCEEDED(Dm.SQLExecDirectW(Stmt, Next.data(), SQL_NTS)));
  Disconnect();
  const double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
  EXPECT_LT(Took, 15.0) << "the endless reply was not read to its end";
}

TEST_F(HttpTunnelTest, ThroughAnHttpProxyWithTheTunnelAndWithout) {
  test::TTinyproxy Proxy("pxuser", "pxsecret");
  if (!Proxy.Ready()) {
    const char *CI = std::getenv("CI");
    if (CI != nullptr && std::string(CI) == "true") {
      FAIL() << "tinyproxy is missing or did not start (Debian package tinyproxy)";
    }
    GTEST_SKIP() << "tinyproxy is missing: install the Debian package tinyproxy";
  }
  Start();
  const std::string Via = ";Proxy Host Name=127.0.0.1;Proxy Port=" + std::to_string(Proxy.Port());
  const std::string Credentials = ";Proxy User Name=pxuser;Proxy Password=pxsecret";
  struct TCase {
    const char *Name;
    bool UseTunnel;
    std::string More;
    bool Works;
    // the proxy's refusal when it does not work, else a part of the proxy's log that shows
    // the traffic went through it
    std::string Expected;
  };
  // The tunnel's requests reach the tunnel server through CONNECT as well.
  const std::string TunnelHost = "127.0.0.1:" + std::to_string(Tunnel->Port());
  const std::string Target = Server().Host + ":" + std::to_string(Server().Port);
  const TCase Cases[] = {
      {"tunnel, no proxy credentials", true, Via, false, "Proxy Authentication Required"},
      // tinyproxy answers a wrong password with 401
      {"tunnel, wrong proxy password", true, Via + ";Proxy User Name=pxuser;Proxy Password=pxbadpass", false,
       "Unauthorized"},
      {"tunnel through the proxy", true, Via + Credentials, true, "CONNECT " + TunnelHost},
      {"CONNECT, no proxy credentials", false, Via, false, "Proxy Authentication Required"},
      {"CONNECT, wrong proxy password", false, Via + ";Proxy User Name=pxuser;Proxy Password=pxbadpass", false,
       "Unauthorized"},
      {"CONNECT through the proxy", false, Via + Credentials, true, "CONNECT " + Target},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const int TunnelCalls = Tunnel->Count('c');
    const SQLRETURN R = Connect(C.More, C.UseTunnel);
    if (!C.Works) {
      EXPECT_FALSE(SQL_SUCCEEDED(R));
      const std::string Records = Diag(SQL_HANDLE_DBC, Dbc);
      EXPECT_NE(Records.find(C.Expected), std::string::npos) << Records;
      // The proxy's status line, none of its other header lines.
      for (const char *Line : {"Server:", "Proxy-Authenticate:", "Content-Type:", "\r"}) {
        EXPECT_EQ(Records.find(Line), std::string::npos) << Line << "\n" << Records;
      }
      // The proxy password never shows in a diagnostic.
      EXPECT_EQ(Records.find("pxbadpass"), std::string::npos) << Records;
      Disconnect();
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_DBC, Dbc);
    EXPECT_EQ(Text(u"SELECT 'via ' || 'the proxy'"), "via the proxy");
    EXPECT_EQ(Tunnel->Count('c'), TunnelCalls + (C.UseTunnel ? 1 : 0));
    Disconnect();
    const std::string Log = Proxy.Log();
    EXPECT_NE(Log.find(C.Expected), std::string::npos) << Log;
  }
}

}  // namespace
}  // namespace qn
