// What a connection string that cannot be applied as written does, through the unixODBC
// Driver Manager against the test server: a failing value stops the connect (it never falls
// back to other settings), an SSL Mode that demands encryption never ends in a connection in
// clear, and no diagnostic or output string repeats a password.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/DriverManagerFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

class ConnectionStringSafety : public test::TDriverManagerTest {
 protected:
  // Login: the test server's address and Role's login, without an SSL Mode.
  std::u16string Login(const test::TTestRole &Role) const {
    return Utf8ToString("DRIVER={" + std::string(test::TestDriverName) + "};Server=" + Server().Host +
                        ";Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database +
                        ";UID=" + Role.User + ";PWD=" + Role.Password);
  }
  // LoginAt: as Login, to Host.
  std::u16string LoginAt(const std::string &Host, const test::TTestRole &Role) const {
    return Utf8ToString("DRIVER={" + std::string(test::TestDriverName) + "};Server=" + Host +
                        ";Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database +
                        ";UID=" + Role.User + ";PWD=" + Role.Password);
  }
  // Encrypted: the session's own row of pg_stat_ssl says TLS (a division by zero otherwise).
  bool Encrypted() const {
    const test::TDm &Dm = test::TDm::Get();
    SQLHANDLE Stmt = nullptr;
    EXPECT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    const std::u16string Sql =
        u"SELECT 1 / (CASE WHEN ssl THEN 1 ELSE 0 END) FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
    const SQLRETURN R =
        Dm.SQLExecDirectW(Stmt, reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(Sql.c_str())), SQL_NTS);
    Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
    return SQL_SUCCEEDED(R);
  }
  // ConnectAndLeave: a successful connect as the SCRAM role, disconnected again: the
  // handle's settings now name that role.
  void ConnectAndLeave() {
    ASSERT_EQ(DriverConnect(Dbc, Login(Server().Scram) + u";SSL Mode=disable"), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  }
  // Connected: the handle holds a live connection (the Driver Manager refuses the question
  // on a handle it knows is not connected). Replaces the handle's records.
  bool Connected() const {
    SQLUINTEGER Dead = SQL_CD_TRUE;
    return SQL_SUCCEEDED(GetConnectAttrW(Dbc, SQL_ATTR_CONNECTION_DEAD, &Dead, 0, nullptr)) && Dead == SQL_CD_FALSE;
  }
  // NoSecretIn: Text holds none of the test server's passwords.
  ::testing::AssertionResult NoSecretIn(const std::string &Text) const {
    for (const test::TTestRole *Role : {&Server().Scram, &Server().Md5, &Server().Password, &Server().Plain}) {
      if (Text.find(Role->Password) != std::string::npos) {
        return ::testing::AssertionFailure() << "the password of " << Role->User << " in: " << Text;
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(ConnectionStringSafety, AFailingValueStopsTheConnectAndNamesOnlyTheKeyword) {
  struct TCase {
    const char *Name;
    std::u16string Tail;  // after the md5 role's login
    std::string Keyword;
    std::string Accepted;  // what the message lists as accepted, or empty
  };
  const std::u16string Md5Password = Utf8ToString(Server().Md5.Password);
  const TCase Cases[] = {
      // Without "=", the keyword takes the next pair, a password here, as its value.
      {"keyword without a value", u";SSL Mode=disable;Use SSL;PWD=" + Md5Password, "Use SSL", "true, false, 1, 0"},
      {"a switch that is neither word nor 1 or 0", u";SSL Mode=disable;Use SSL=2", "Use SSL", "true, false, 1, 0"},
      {"unknown SSL Mode", u";SSL Mode=bogus", "SSL Mode", "disable, allow, prefer, require, verify-ca, verify-full"},
      {"port not a number", u";SSL Mode=disable;Port=54x32", "Port", ""},
      {"timeout not a number", u";SSL Mode=disable;Connection Timeout=" + Md5Password, "Connection Timeout", ""},
      // A mistyped sign-in method never signs in another way; a port is a TCP port.
      {"unknown Authentication", u";SSL Mode=disable;Authentication=Frobnicate", "Authentication",
       "Default, PingOneBrowserBased"},
      {"negative port", u";SSL Mode=disable;Port=-1", "Port", ""},
      {"port beyond 65535", u";SSL Mode=disable;Port=70000", "Port", ""},
      {"SSH port beyond 65535", u";SSL Mode=disable;SSH Port=65536", "SSH Port", ""},
      {"negative proxy port", u";SSL Mode=disable;Proxy Port=-8080", "Proxy Port", ""},
      // Values the keywords cannot take are refused, not read as the default.
      {"unknown address family", u";SSL Mode=disable;IP Version=xyz", "IP Version", "ivIPv4, ivIPv6, ivIPBoth"},
      {"address family by number", u";SSL Mode=disable;IPVersion=7", "IP Version", "ivIPv4, ivIPv6, ivIPBoth"},
      {"unknown string types", u";SSL Mode=disable;String Types=Wide", "String Types", "Default, Ansi, Unicode"},
      {"callback port beyond 65535", u";SSL Mode=disable;CallbackPort=70000", "CallbackPort", ""},
      {"negative connection timeout", u";SSL Mode=disable;Connection Timeout=-1", "Connection Timeout", ""},
      {"negative minimum fetch rows", u";SSL Mode=disable;MinFetchRows=-5", "MinFetchRows", ""},
      {"empty SSL Mode", u";SSL Mode=", "SSL Mode", "disable, allow, prefer, require, verify-ca, verify-full"},
      // A later pair is not applied, but a mistake in it is still one.
      {"a later pair with a bad value", u";SSL Mode=disable;sslmode=bogus", "SSL Mode",
       "disable, allow, prefer, require, verify-ca, verify-full"},
      // Every port takes decimal digits only: no run-time hexadecimal forms ("x1", "$1", "0x1").
      {"proxy port not a number", u";SSL Mode=disable;Proxy Port=x1", "Proxy Port", ""},
      {"proxy port in hexadecimal", u";SSL Mode=disable;Proxy Port=0x1F90", "Proxy Port", ""},
      {"port in hexadecimal", u";SSL Mode=disable;Port=$1538", "Port", ""},
      {"SSH port not a number", u";SSL Mode=disable;SSH Port=x16", "SSH Port", ""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ConnectAndLeave();
    // The string names another role: falling back to the handle's earlier settings, or to
    // the defaults, would connect someone else.
    std::vector<SQLWCHAR> In = Wide(Login(Server().Md5) + C.Tail);
    SQLWCHAR Out[1024] = {0};
    SQLSMALLINT OutLength = -1;
    EXPECT_EQ(DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 1024, &OutLength, SQL_DRIVER_NOPROMPT), SQL_ERROR);
    const std::string Records = Diag();
    EXPECT_FALSE(Connected());
    const std::string Expected = "08001 [Mavrel][ODBC]Invalid value for the connection string keyword \"" + C.Keyword +
                                 "\"" + (C.Accepted.empty() ? "" : "; accepted values are: " + C.Accepted);
    EXPECT_EQ(Records, Expected + "\n");
    EXPECT_TRUE(NoSecretIn(Records));
    EXPECT_TRUE(NoSecretIn(Utf8(FromWide(Out))));
  }

  // A data source with a failing value, through SQLConnectW.
  ConnectAndLeave();
  std::vector<SQLWCHAR> DSN = Wide(Utf8ToString(test::BadValueDSN));
  EXPECT_EQ(ConnectW(Dbc, DSN.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  const std::string Records = Diag();
  EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
  EXPECT_NE(Records.find("]Invalid value for the connection string keyword \"SSL Mode\"; accepted values are: "),
            std::string::npos)
      << Records;
  EXPECT_TRUE(NoSecretIn(Records));
  EXPECT_FALSE(Connected());
}

// A connection string of a hundred thousand pairs (a keyword given again and again, unknown
// keywords, empty values) is read in linear time, and the first value of a keyword applies.
// The driver's entry point is called as the Driver Manager calls it: the Driver Manager's
// own reading of such a text is not the driver's.
TEST_F(ConnectionStringSafety, ManyPairsAreReadInLinearTime) {
  const test::TLoadedLibrary Driver(QN_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(Driver.Loaded()) << Driver.Error();
  const auto Alloc = Driver.Get<decltype(&::SQLAllocHandle)>("SQLAllocHandle");
  const auto SetEnv = Driver.Get<decltype(&::SQLSetEnvAttr)>("SQLSetEnvAttr");
  const auto Connect = Driver.Get<decltype(&::SQLDriverConnectW)>("SQLDriverConnectW");
  const auto Leave = Driver.Get<decltype(&::SQLDisconnect)>("SQLDisconnect");
  const auto Free = Driver.Get<decltype(&::SQLFreeHandle)>("SQLFreeHandle");
  SQLHANDLE DriverEnv = nullptr;
  SQLHANDLE DriverDbc = nullptr;
  ASSERT_EQ(Alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &DriverEnv), SQL_SUCCESS);
  ASSERT_EQ(SetEnv(DriverEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  ASSERT_EQ(Alloc(SQL_HANDLE_DBC, DriverEnv, &DriverDbc), SQL_SUCCESS);

  std::u16string Text = Login(Server().Scram) + u";SSL Mode=disable";
  const std::u16string Port = Utf8ToString(";Port=" + std::to_string(Server().Port));
  for (int I = 0; I < 40000; ++I) {
    Text += I % 2 == 0 ? u";Port=1" : Port;
    Text += Utf8ToString(";Unknown" + std::to_string(I % 30000) + "=x");
    if (I < 20000) {
      Text += u";Empty=";
    }
  }
  Text += Port;
  std::vector<SQLWCHAR> In = Wide(Text);
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Connect(DriverDbc, nullptr, In.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(60));
  EXPECT_EQ(Leave(DriverDbc), SQL_SUCCESS);
  Free(SQL_HANDLE_DBC, DriverDbc);
  Free(SQL_HANDLE_ENV, DriverEnv);
}

TEST_F(ConnectionStringSafety, AnUnknownKeywordWarnsWithoutItsValueAndTheRestApplies) {
  // The unknown keyword's value is a password: the warning's text must not repeat it.
  const std::u16string Text =
      Login(Server().Md5) + u";SSL Mode=disable;Passwort=" + Utf8ToString(Server().Scram.Password);
  std::vector<SQLWCHAR> In = Wide(Text);
  SQLWCHAR Out[1024] = {0};
  SQLSMALLINT OutLength = 0;
  ASSERT_EQ(DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 1024, &OutLength, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO)
      << Diag();
  const std::string Records = Diag();
  EXPECT_EQ(Records, "01S00 [Mavrel][ODBC]Invalid connection string attribute\n");
  EXPECT_EQ(InfoText(Dbc, SQL_USER_NAME), Server().Md5.User);
  EXPECT_TRUE(NoSecretIn(Utf8(FromWide(Out))));
  EXPECT_NE(Utf8(FromWide(Out)).find("User ID=" + Server().Md5.User), std::string::npos) << Utf8(FromWide(Out));
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
}

// What the TLS keys ask for is what the session gets, as the server's own pg_stat_ssl row
// shows: a mode that demands TLS turns it on by itself (in any spelling of the keyword), a
// string without TLS keys tries TLS first, the first pair of a keyword wins, and only
// Use SSL=false beside a demanding mode is a conflict.
TEST_F(ConnectionStringSafety, AnSSLModeThatDemandsEncryptionNeverConnectsInClear) {
  if (Server().Tls.CA.empty()) {
    GTEST_SKIP() << "the test server runs without TLS";
  }
  const std::u16string CA = Utf8ToString(";SSL CA Cert=" + Server().Tls.CA);
  struct TCase {
    std::u16string Tail;
    const char *Outcome;  // "tls", "clear", or the start of the refusal
  };
  const TCase Cases[] = {
      {u"", "tls"},  // neither key: TLS first
      {u";SSL Mode=require", "tls"},
      {u";sslmode=verify-full" + CA, "tls"},
      {u";SSLmode=verify-ca" + CA, "tls"},
      {u";SSLMode=REQUIRE", "tls"},
      {u";SSL Mode=prefer", "tls"},
      {u";SSL Mode=allow", "clear"},
      {u";SSL Mode=disable", "clear"},
      {u";Use SSL=false", "clear"},
      {u";Use SSL=0;SSL Mode=prefer", "clear"},
      {u";Use SSL=true", "tls"},
      {u";Use SSL=1;SSL Mode=disable", "clear"},
      // Text appended later cannot undo what the string set.
      {u";SSL Mode=verify-full" + CA + u";SSL Mode=disable", "tls"},
      {u";SSL Mode=require;SSL Mode=allow", "tls"},
      {u";Use SSL=true;UseSSL=false", "tls"},
      {u";SSL Mode=disable;sslmode=require", "clear"},
      {u";Use SSL=false;SSL Mode=REQUIRE",
       "08001 [Mavrel][ODBC]SSL Mode=REQUIRE demands an encrypted connection, but Use SSL=false turns encryption off"},
      {u";sslmode=verify-full" + CA + u";UseSSL=0",
       "08001 [Mavrel][ODBC]SSL Mode=verify-full demands an encrypted connection, but Use SSL=false"},
      {u";SSL Mode=", "08001 [Mavrel][ODBC]Invalid value for the connection string keyword \"SSL Mode\""},
      {u";SSL Mode=verify-full;SSL Mode=",
       "08001 [Mavrel][ODBC]Invalid value for the connection string keyword \"SSL Mode\""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Tail));
    const SQLRETURN R = DriverConnect(Dbc, LoginAt("localhost", Server().Scram) + C.Tail);
    const std::string Outcome = C.Outcome;
    if (Outcome == "tls" || Outcome == "clear") {
      ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
      EXPECT_EQ(Encrypted(), Outcome == "tls");
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
      continue;
    }
    EXPECT_EQ(R, SQL_ERROR);
    const std::string Records = Diag();
    EXPECT_EQ(Records.substr(0, Outcome.size()), Outcome) << Records;
    EXPECT_EQ(Records.find('\n'), Records.size() - 1) << Records;
    EXPECT_FALSE(Connected());
  }

  // The same from data sources through SQLConnectW: SSL Mode=require alone, stored, turns TLS
  // on; and the connection string's keys win over the stored ones.
  std::vector<SQLWCHAR> DSN = Wide(Utf8ToString(test::RequireInClearDSN));
  ASSERT_EQ(ConnectW(Dbc, DSN.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS) << Diag();
  EXPECT_TRUE(Encrypted());
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
  ASSERT_EQ(DriverConnect(Dbc, Utf8ToString("DSN=" + std::string(test::RequireInClearDSN) + ";SSL Mode=disable")),
            SQL_SUCCESS)
      << Diag();
  EXPECT_FALSE(Encrypted());
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
  ASSERT_EQ(DriverConnect(Dbc, Utf8ToString("DSN=" + std::string(test::ScramDSN) + ";sslmode=require")), SQL_SUCCESS)
      << Diag();
  EXPECT_TRUE(Encrypted());
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
}

// The browser sign-in's credentials always travel over TLS: without an SSL Mode it runs under
// require, and a mode that may log in in clear is refused rather than overridden.
TEST_F(ConnectionStringSafety, BrowserSignInNeverLogsInInClear) {
  if (Server().Tls.CA.empty()) {
    GTEST_SKIP() << "the test server runs without TLS";
  }
  // Without a prompt the sign-in's user and password are the ones the string holds.
  const std::u16string SignIn = Utf8ToString(
      "DRIVER={" + std::string(test::TestDriverName) + "};Server=localhost;Port=" + std::to_string(Server().Port) +
      ";Database=" + Server().Database + ";Authentication=PingOneBrowserBased;IAMUserID=" + Server().Scram.User +
      ";IAMPassword=" + Server().Scram.Password);
  struct TCase {
    std::u16string Tail;
    const char *Refusal;  // nullptr: connects over TLS
  };
  const TCase Cases[] = {
      {u"", nullptr},
      {u";Use SSL=false", nullptr},
      {u";SSL Mode=require", nullptr},
      {u";sslmode=verify-full;SSL CA Cert=" + Utf8ToString(Server().Tls.CA), nullptr},
      {u";SSL Mode=disable", "SSL Mode=disable allows a connection in clear"},
      {u";SSLMode=allow", "SSL Mode=allow allows a connection in clear"},
      {u";SSL Mode=prefer", "SSL Mode=prefer allows a connection in clear"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Tail));
    const SQLRETURN R = DriverConnect(Dbc, SignIn + C.Tail);
    if (C.Refusal == nullptr) {
      ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
      EXPECT_TRUE(Encrypted());
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
      continue;
    }
    EXPECT_EQ(R, SQL_ERROR);
    const std::string Records = Diag();
    EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
    EXPECT_NE(Records.find(C.Refusal), std::string::npos) << Records;
    EXPECT_TRUE(NoSecretIn(Records));
    EXPECT_FALSE(Connected());
  }
}

}  // namespace
}  // namespace qn
