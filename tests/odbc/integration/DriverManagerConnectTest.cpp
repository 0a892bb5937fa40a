// Connecting to the test server through the real unixODBC Driver Manager with a
// connection string, registered in a private odbcinst.ini (ODBCSYSINI).
#include <gtest/gtest.h>

#include "odbc/support/DriverManagerFixture.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

using TDriverManagerConnectTest = test::TDriverManagerTest;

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

}  // namespace
}  // namespace qn
