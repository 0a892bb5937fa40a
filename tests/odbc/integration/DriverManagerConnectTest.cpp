// Connecting to the test server through the real unixODBC Driver Manager with a
// connection string, registered in a private odbcinst.ini (ODBCSYSINI).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/DriverManagerFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

class TDriverManagerConnectTest : public test::TDriverManagerTest {
 protected:
  // Holds: Condition is true in the session (a division by zero otherwise).
  bool Holds(const std::string &Condition) const {
    const test::TDm &D = test::TDm::Get();
    SQLHANDLE Stmt = nullptr;
    EXPECT_EQ(D.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    const std::u16string Sql = Utf8ToString("SELECT 1 / (CASE WHEN " + Condition + " THEN 1 ELSE 0 END)");
    const SQLRETURN R =
        D.SQLExecDirectW(Stmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(Sql.c_str())), SQL_NTS);
    D.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
    return SQL_SUCCEEDED(R);
  }
  // OutPairs: the keys of an output connection string, upper-cased, with their values.
  static std::vector<std::pair<std::string, std::string>> OutPairs(const std::string &Text) {
    std::vector<std::pair<std::string, std::string>> Pairs;
    std::stringstream In(Text);
    for (std::string Pair; std::getline(In, Pair, ';');) {
      const size_t Eq = Pair.find('=');
      std::string Key = Pair.substr(0, Eq);
      for (char &C : Key) {
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      }
      Pairs.emplace_back(Key, Eq == std::string::npos ? std::string() : Pair.substr(Eq + 1));
    }
    return Pairs;
  }
};

TEST_F(TDriverManagerConnectTest, ConnectsWithAConnectionStringAndDisconnects) {
  std::vector<SQLWCHAR> In = Wide(ConnectionString(Server().Scram.User, Server().Scram.Password));
  SQLWCHAR Out[1024] = {0};
  SQLSMALLINT OutLength = 0;
  SQLRETURN R = DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 1024, &OutLength, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
  std::string Written = Utf8(FromWide(Out));
  EXPECT_EQ(static_cast<size_t>(OutLength), FromWide(Out).size());
  EXPECT_NE(Written.find(Server().Database), std::string::npos) << Written;
  // The password never comes back in clear.
  EXPECT_EQ(Written.find(Server().Scram.Password), std::string::npos) << Written;
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();

  // A buffer too small for the completed string: connected, the text cut, 01004.
  SQLWCHAR Small[8] = {0};
  R = DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Small, 8, &OutLength, SQL_DRIVER_NOPROMPT);
  EXPECT_EQ(R, SQL_SUCCESS_WITH_INFO);
  EXPECT_NE(Diag().find("01004 "), std::string::npos) << Diag();
  EXPECT_GT(OutLength, 7);
  EXPECT_EQ(FromWide(Small).size(), 7u);
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
}

TEST_F(TDriverManagerConnectTest, WrongPasswordGives08001WithTheServersMessage) {
  // Every authentication method gives the server's own refusal.
  const test::TTestRole *Roles[] = {&Server().Scram, &Server().Md5, &Server().Password};
  for (const test::TTestRole *Role : Roles) {
    SCOPED_TRACE(Role->User);
    EXPECT_EQ(DriverConnect(Dbc, ConnectionString(Role->User, "not-the-password")), SQL_ERROR);
    std::string Records = Diag();
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    EXPECT_NE(Records.find("password authentication failed for user \"" + Role->User + "\""), std::string::npos)
        << Records;
  }
}

// The output connection string names the password PWD, the key the Driver Manager leaves out
// of a file it saves; when the application asks for a saved file it holds no secret at all,
// and the file holds none either.
TEST_F(TDriverManagerConnectTest, OutputStringAndSavedFileCarryNoSecretThatTheyShouldNot) {
  char Pattern[] = "/tmp/qn-savefile-XXXXXX";
  ASSERT_NE(mkdtemp(Pattern), nullptr);
  const std::filesystem::path Dir = Pattern;
  struct TRemove {
    std::filesystem::path Dir;
    ~TRemove() { std::filesystem::remove_all(Dir); }
  } Remove{Dir};
  // Secrets of parts this connection does not use still are secrets.
  const std::string Inert =
      ";Http Password=http-secret;Proxy Password=proxy-secret;SSH Password=ssh-secret"
      ";SSH Client Key Password=key-secret;IAMPassword=iam-secret";
  const std::string Login = Utf8(ConnectionString(Server().Scram.User, Server().Scram.Password)) + Inert;
  const char *const SecretKeys[] = {
      "PWD", "PASSWORD", "IAMPASSWORD", "HTTP PASSWORD", "PROXY PASSWORD", "SSH PASSWORD", "SSH CLIENT KEY PASSWORD"};
  auto IsSecretKey = [&](const std::string &Key) {
    return std::find_if(std::begin(SecretKeys), std::end(SecretKeys), [&](const char *K) { return Key == K; }) !=
           std::end(SecretKeys);
  };
  // The Driver Manager saves files for its ANSI entry point (its W one ignores SAVEFILE).
  const auto DriverConnectA = Dm.Get<decltype(&::SQLDriverConnect)>("SQLDriverConnect");
  auto Connect = [&](std::string Text) {
    SQLCHAR Out[2048] = {0};
    SQLSMALLINT Length = 0;
    const SQLRETURN R = DriverConnectA(Dbc, nullptr, reinterpret_cast<SQLCHAR *>(Text.data()), SQL_NTS, Out, 2048,
                                       &Length, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(R)) << Diag();
    EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
    return std::string(reinterpret_cast<char *>(Out));
  };

  // Without a saved file: the password as PWD (scrambled), never as Password.
  const std::string Plain = Connect(Login);
  int Passwords = 0;
  for (const auto &[Key, Value] : OutPairs(Plain)) {
    SCOPED_TRACE(Key);
    EXPECT_NE(Key, "PASSWORD") << Plain;
    Passwords += Key == "PWD" ? 1 : 0;
  }
  EXPECT_EQ(Passwords, 1) << Plain;
  EXPECT_EQ(Plain.find(Server().Scram.Password), std::string::npos) << Plain;

  // With one: no secret in the output, SAVEFILE at most once, and none in the file.
  const std::filesystem::path File = Dir / "saved.dsn";
  const std::string Saved = Connect(Login + ";SAVEFILE=" + File.string());
  int SaveFiles = 0;
  for (const auto &[Key, Value] : OutPairs(Saved)) {
    SCOPED_TRACE(Key);
    EXPECT_FALSE(IsSecretKey(Key)) << Saved;
    SaveFiles += Key == "SAVEFILE" ? 1 : 0;
  }
  EXPECT_LE(SaveFiles, 1) << Saved;
  EXPECT_NE(Saved.find("User ID=" + Server().Scram.User), std::string::npos) << Saved;
  ASSERT_TRUE(std::filesystem::exists(File)) << Saved;
  std::stringstream Text;
  Text << std::ifstream(File).rdbuf();
  const std::string Content = Text.str();
  EXPECT_NE(Content.find(Server().Scram.User), std::string::npos) << Content;
  std::stringstream Lines(Content);
  for (std::string Line; std::getline(Lines, Line);) {
    const size_t Eq = Line.find('=');
    if (Eq == std::string::npos) {
      continue;
    }
    std::string Key = Line.substr(0, Eq);
    while (!Key.empty() && Key.back() == ' ') {
      Key.pop_back();
    }
    for (char &C : Key) {
      C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    }
    EXPECT_FALSE(IsSecretKey(Key)) << Content;
  }
  for (const char *Secret : {"http-secret", "proxy-secret", "ssh-secret", "key-secret", "iam-secret"}) {
    EXPECT_EQ(Content.find(Secret), std::string::npos) << Content;
  }
  EXPECT_EQ(Content.find(Server().Scram.Password), std::string::npos) << Content;
}

// An address literal is reached in its own family whatever IP Version says; the server sees
// the client's address in that family.
TEST_F(TDriverManagerConnectTest, AnAddressLiteralPicksItsOwnFamily) {
  const int Probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 Address{};
  Address.sin6_family = AF_INET6;
  Address.sin6_port = htons(Server().Port);
  Address.sin6_addr = in6addr_loopback;
  const bool Listens = Probe >= 0 && connect(Probe, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0;
  if (Probe >= 0) {
    close(Probe);
  }
  if (!Listens) {
    const char *Ci = std::getenv("CI");
    EXPECT_FALSE(Ci != nullptr && std::string(Ci) == "true") << "the test server does not listen on ::1";
    GTEST_SKIP() << "the test server does not listen on ::1";
  }
  struct TCase {
    const char *Host;
    const char *Tail;
    int Family;
  };
  const TCase Cases[] = {
      {"::1", "", 6},
      {"::1", ";IP Version=ivIPv4", 6},
      {"127.0.0.1", ";IP Version=ivIPv6", 4},
      {"localhost", "", 4},
  };
  const std::string Login = ";Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database +
                            ";UID=" + Server().Scram.User + ";PWD=" + Server().Scram.Password;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Host) + C.Tail);
    const std::string Text = "DRIVER={" + std::string(test::TestDriverName) + "};Server=" + C.Host + Login + C.Tail;
    ASSERT_EQ(DriverConnect(Dbc, Utf8ToString(Text)), SQL_SUCCESS) << Diag();
    EXPECT_TRUE(Holds("family(inet_client_addr()) = " + std::to_string(C.Family)));
    EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  }
}

}  // namespace
}  // namespace qn
