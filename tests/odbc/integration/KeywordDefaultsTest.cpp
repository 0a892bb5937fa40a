// What the README's keyword table says a connection takes when a key is left out, and which
// of two ways of setting the connect time limit wins.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/support/LoopbackPeer.h"
#include "odbc/support/DriverManagerFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using Clock = std::chrono::steady_clock;
using test::TSilentListener;

class TKeywordDefaultsTest : public test::TDriverManagerTest {
 protected:
  std::u16string Login(const std::string &Keys) const {
    return Utf8ToString("DRIVER={" + std::string(test::TestDriverName) + "};User ID=" + Server().Scram.User +
                        ";Password=" + Server().Scram.Password + ";SSL Mode=disable;" + Keys);
  }
  double Seconds(Clock::time_point Start) const {
    return std::chrono::duration<double>(Clock::now() - Start).count();
  }
};

TEST_F(TKeywordDefaultsTest, WithoutServerTheHostIsLocalhostAndWithoutDatabaseTheUsersName) {
  // The test server listens on 127.0.0.1, which localhost names.
  ASSERT_EQ(DriverConnect(Dbc, Login("Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database)),
            SQL_SUCCESS)
      << Diag();
  EXPECT_EQ(InfoText(Dbc, SQL_DATABASE_NAME), Server().Database);
  Disconnect(Dbc);
  // No database of the role's name exists: the server's refusal names the one asked for.
  EXPECT_EQ(DriverConnect(Dbc, Login("Server=" + Server().Host + ";Port=" + std::to_string(Server().Port))),
            SQL_ERROR);
  EXPECT_NE(Diag().find("\"" + Server().Scram.User + "\""), std::string::npos) << Diag();
  // Under verify-full the certificate is judged for that localhost too.
  ASSERT_EQ(DriverConnect(Dbc, Utf8ToString("DRIVER={" + std::string(test::TestDriverName) +
                                            "};User ID=" + Server().Scram.User + ";Password=" +
                                            Server().Scram.Password + ";SSL Mode=verify-full;SSL CA Cert=" +
                                            Server().Tls.CA + ";Port=" + std::to_string(Server().Port) +
                                            ";Database=" + Server().Database)),
            SQL_SUCCESS)
      << Diag();
}

TEST_F(TKeywordDefaultsTest, ConnectionTimeoutInTheStringWinsOverTheLoginTimeoutAttribute) {
  TSilentListener Silent;
  const std::string Target = "Server=127.0.0.1;Port=" + std::to_string(Silent.Port()) + ";";
  // The attribute alone bounds the connect.
  ASSERT_TRUE(SQL_SUCCEEDED(SetConnectAttrW(Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0)));
  Clock::time_point Start = Clock::now();
  EXPECT_EQ(DriverConnect(Dbc, Login(Target)), SQL_ERROR);
  EXPECT_LT(Seconds(Start), 6.0) << Diag();
  EXPECT_GE(Seconds(Start), 1.5) << Diag();
  // The string's key replaces it.
  ASSERT_TRUE(SQL_SUCCEEDED(SetConnectAttrW(Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(60), 0)));
  Start = Clock::now();
  EXPECT_EQ(DriverConnect(Dbc, Login(Target + "Connection Timeout=2")), SQL_ERROR);
  EXPECT_LT(Seconds(Start), 6.0) << Diag();
  EXPECT_GE(Seconds(Start), 1.5) << Diag();
}

}  // namespace
}  // namespace qn
