// An ODBC Redshift connection signs in to the test server with each of its roles and
// refuses a server that is plain PostgreSQL.
#include <gtest/gtest.h>

#include "odbc/dialect/ODBCRedshift.h"
#include "pg/PgSQLConnection.h"
#include "runtime/SysUtils.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

// Builds driver connections for the test server's roles and checks how sign-in ends. Open only
// creates a connection and gives it its string; signing in is left to Connect, so a test can first
// look at the PostgreSQL connection beneath through RkConnection. Env is a member of the fixture
// and outlives the connections, which are locals of the tests.
class TRedshiftConnectTest : public test::TTestServerTest {
 protected:
  TRedshiftConnectTest() : Env(TODBCRedshiftEnvironmentClass::Instance()) {}
  std::unique_ptr<TODBCConnection> Open(const test::TTestRole &Role) {
    auto Conn = TODBCRedshiftConnectionClass::Instance().Create(Env);
    Conn->SetConnectionString(Utf8ToString("Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) +
                                           ";Database=" + Server().Database + ";User ID=" + Role.User +
                                           ";Password=" + Role.Password + ";SSL Mode=disable"));
    return Conn;
  }
  TODBCEnvironment Env;
};

TEST_F(TRedshiftConnectTest, EachRoleConnectsAndDisconnects) {
  const test::TTestRole *Roles[] = {&Server().Scram, &Server().Md5, &Server().Password};
  for (const test::TTestRole *Role : Roles) {
    SCOPED_TRACE(Role->User);
    auto Conn = Open(*Role);
    auto *Pg = dynamic_cast<TPgSQLConnection *>(Conn->RkConnection());
    ASSERT_NE(Pg, nullptr);
    // This must hold before Connect, so it cannot depend on the server's answer.
    EXPECT_TRUE(Pg->RedshiftConnection());
    ASSERT_NO_THROW(Conn->Connect());
    EXPECT_TRUE(Conn->Connected());
    EXPECT_NE(Pg->GetServerVersionFull().find(u"Redshift"), String::npos);
    Conn->Disconnect();
    EXPECT_FALSE(Conn->Connected());
  }
}

TEST_F(TRedshiftConnectTest, PlainPostgreSQLServerIsRefused) {
  auto Conn = Open(Server().Plain);
  try {
    Conn->Connect();
    // FAIL leaves the test at once. An exception of a type other than Exception passes the catch
    // and fails the test too.
    FAIL() << "connected to a plain PostgreSQL server";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"PostgreSQL servers are not supported");
  }
  EXPECT_FALSE(Conn->Connected());
}

TEST_F(TRedshiftConnectTest, PortZeroMeansTheRedshiftPort) {
  auto Conn = Open(Server().Scram);
  // Replaces the string set by Open. The port is read without connecting, so nothing has to listen
  // on it.
  Conn->SetConnectionString(u"Server=127.0.0.1;Port=0");
  auto *Pg = dynamic_cast<TPgSQLConnection *>(Conn->RkConnection());
  ASSERT_NE(Pg, nullptr);
  EXPECT_EQ(Pg->EffectivePort(), 5439);
}

}  // namespace
}  // namespace qn
