// What a connection string that cannot be applied as written does, through the unixODBC
// Driver Manager against the test server: a failing value stops the connect (it never falls
// back to other settings), an SSL Mode that demands encryption never ends in a connection in
// clear, and no diagnostic or output string repeats a password.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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
      {"keyword without a value", u";SSL Mode=disable;Use SSL;PWD=" + Md5Password, "Use SSL", "true, false"},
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
// keywords, empty values) is read in linear time, and the last value of a keyword applies.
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

TEST_F(ConnectionStringSafety, AnSSLModeThatDemandsEncryptionNeverConnectsInClear) {
  struct TCase {
    std::u16string Tail;
    bool Refused;
  };
  // The test server has no TLS: every connection it accepts travels in clear.
  const TCase Cases[] = {
      {u";SSL Mode=require", true},
      {u";SSL Mode=verify-ca", true},
      {u";SSL Mode=verify-full", true},
      {u";Use SSL=false;SSL Mode=REQUIRE", true},
      {u";SSL Mode=disable;SSL Mode=require", true},  // the last one applies
      {u";SSL Mode=require;SSL Mode=disable", false},
      {u";SSL Mode=prefer", false},
      {u";SSL Mode=allow", false},
      {u";SSL Mode=disable", false},
      {u"", false},  // no SSL Mode: Use SSL is false, and the README says so
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Tail));
    const SQLRETURN R = DriverConnect(Dbc, Login(Server().Scram) + C.Tail);
    if (!C.Refused) {
      EXPECT_EQ(R, SQL_SUCCESS) << Diag();
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
      continue;
    }
    EXPECT_EQ(R, SQL_ERROR);
    const std::string Records = Diag();
    EXPECT_EQ(Records.substr(0, 26), "08001 [Mavrel][ODBC]SSL Mo") << Records;
    EXPECT_NE(Records.find("Use SSL=true"), std::string::npos) << Records;
    EXPECT_EQ(Records.find('\n'), Records.size() - 1) << Records;
    EXPECT_FALSE(Connected());
  }

  // The same from a data source through SQLConnectW.
  std::vector<SQLWCHAR> DSN = Wide(Utf8ToString(test::RequireInClearDSN));
  EXPECT_EQ(ConnectW(Dbc, DSN.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  const std::string Records = Diag();
  EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
  EXPECT_NE(
      Records.find("]SSL Mode=require demands an encrypted connection, but Use SSL is not true: set Use SSL=true, "
                   "or choose an SSL Mode that allows a connection in clear\n"),
      std::string::npos)
      << Records;
  EXPECT_FALSE(Connected());
}

}  // namespace
}  // namespace qn
