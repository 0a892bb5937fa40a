// Which SQLGetInfoW calls reach the driver through the unixODBC Driver Manager, found with
// the driver's own client detection: FileMaker's sequence (23, 24, 81, 52, 105, 17) must be
// exactly the first calls the driver sees after a connect, and once recognised it turns
// SQL_DBMS_NAME into "MySQL". A call that reaches the driver in between spoils it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "odbc/support/DriverManagerFixture.h"
#include "support/Psql.h"

namespace qn {
namespace {

class DriverManagerGetInfo : public test::TDriverManagerTest {
 protected:
  // Probe: a connection on a fresh environment; after the connect Between runs, then
  // the FileMaker sequence with Inserted after its first call. Returns the DBMS name the
  // sequence's last call answered.
  std::string Probe(const std::vector<SQLUSMALLINT> &Inserted, const std::function<void(SQLHANDLE)> &Between = {}) {
    SQLHANDLE E = nullptr;
    SQLHANDLE C = nullptr;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &E), SQL_SUCCESS);
    EXPECT_EQ(SetEnvAttr(E, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    EXPECT_EQ(AllocHandle(SQL_HANDLE_DBC, E, &C), SQL_SUCCESS);
    std::string Name;
    if (SQL_SUCCEEDED(DriverConnect(C, ConnectionString(Server().Scram.User, Server().Scram.Password)))) {
      if (Between) {
        Between(C);
      }
      Name = FileMakerCalls(C, Inserted);
      Disconnect(C);
    } else {
      ADD_FAILURE() << Diag(SQL_HANDLE_DBC, C);
    }
    FreeHandle(SQL_HANDLE_DBC, C);
    FreeHandle(SQL_HANDLE_ENV, E);
    return Name;
  }
  std::string FileMakerCalls(SQLHANDLE C, const std::vector<SQLUSMALLINT> &Inserted) {
    std::vector<SQLUSMALLINT> Calls = {SQL_CURSOR_COMMIT_BEHAVIOR};
    Calls.insert(Calls.end(), Inserted.begin(), Inserted.end());
    Calls.insert(Calls.end(),
                 {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_GETDATA_EXTENSIONS, SQL_TIMEDATE_FUNCTIONS, SQL_MAX_STATEMENT_LEN});
    for (SQLUSMALLINT T : Calls) {
      SQLWCHAR Buffer[256];
      SQLSMALLINT Length = 0;
      GetInfoW(C, T, Buffer, sizeof(Buffer), &Length);
    }
    return InfoText(C, SQL_DBMS_NAME);
  }
};

TEST_F(DriverManagerGetInfo, TheDriverManagerAsksNothingAfterAConnect) {
  // Recognised: between the connect and the application's first call the Driver Manager
  // sent the driver no SQLGetInfoW of its own, neither do allocating a statement and
  // reading a connection attribute; so it neither spoils nor completes a sequence.
  EXPECT_EQ(Probe({}), "MySQL");
  EXPECT_EQ(Probe({},
                  [this](SQLHANDLE C) {
                    SQLHANDLE S = nullptr;
                    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, C, &S), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, C);
                    FreeHandle(SQL_HANDLE_STMT, S);
                    SQLUINTEGER Value = 0;
                    EXPECT_EQ(GetConnectAttrW(C, SQL_ATTR_AUTOCOMMIT, &Value, 0, nullptr), SQL_SUCCESS);
                  }),
            "MySQL");
}

TEST_F(DriverManagerGetInfo, InfoTypesTheDriverManagerAnswersItself) {
  struct TCase {
    SQLUSMALLINT Type;
    bool ReachesDriver;
  };
  // The handles, the library, the versions of ODBC and of the Driver Manager, the X/Open
  // year and the data-source name never reach the driver: an application asking for them
  // does not disturb a detection. Everything else is passed on.
  static const TCase Cases[] = {
      {SQL_DATA_SOURCE_NAME, false},   {SQL_DRIVER_HENV, false},
      {SQL_DRIVER_HDBC, false},        {SQL_DRIVER_HSTMT, false},
      {SQL_ODBC_VER, false},           {SQL_DRIVER_HLIB, false},
      {SQL_DRIVER_HDESC, false},       {SQL_DM_VER, false},
      {SQL_XOPEN_CLI_YEAR, false},     {SQL_DRIVER_NAME, true},
      {SQL_DRIVER_VER, true},          {SQL_DBMS_NAME, true},
      {SQL_DRIVER_ODBC_VER, true},     {SQL_MAX_DRIVER_CONNECTIONS, true},
      {SQL_ACTIVE_ENVIRONMENTS, true}, {SQL_FETCH_DIRECTION, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Type);
    EXPECT_EQ(Probe({C.Type}), C.ReachesDriver ? "Redshift" : "MySQL");
  }
}

TEST_F(DriverManagerGetInfo, FlagsLastAsLongAsTheDriverManagerKeepsTheDriverEnvironment) {
  // The Driver Manager shares one driver environment among the connected handles of an
  // application environment and frees it when the last of them disconnects: a client
  // recognised on one connection holds for a second one opened meanwhile, but not after
  // both disconnected, even on the same handle.
  const std::u16string Login = ConnectionString(Server().Scram.User, Server().Scram.Password);
  ASSERT_TRUE(SQL_SUCCEEDED(DriverConnect(Dbc, Login))) << Diag();
  EXPECT_EQ(FileMakerCalls(Dbc, {}), "MySQL");
  SQLHANDLE Second = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, Env, &Second), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(DriverConnect(Second, Login))) << Diag(SQL_HANDLE_DBC, Second);
  EXPECT_EQ(InfoText(Second, SQL_DBMS_NAME), "MySQL");
  Disconnect(Second);
  FreeHandle(SQL_HANDLE_DBC, Second);
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(DriverConnect(Dbc, Login))) << Diag();
  EXPECT_EQ(InfoText(Dbc, SQL_DBMS_NAME), "Redshift");
}

TEST_F(DriverManagerGetInfo, ConnectedAnswersComeFromTheServer) {
  ASSERT_EQ(DriverConnect(Dbc, ConnectionString(Server().Scram.User, Server().Scram.Password)), SQL_SUCCESS) << Diag();
  const test::TPsqlResult Collation = test::RunPsql(Server(), Server().Scram, "SHOW LC_COLLATE");
  ASSERT_EQ(Collation.ExitCode, 0) << Collation.Err;
  struct TCase {
    SQLUSMALLINT Type;
    std::string Answer;
  };
  const TCase Cases[] = {
      // The server's version text ends in "Redshift 1.0.77467".
      {SQL_DBMS_VER, "01.00.77467"},          {SQL_DBMS_NAME, "Redshift"},
      {SQL_COLLATION_SEQ, Collation.Out},     {SQL_USER_NAME, Server().Scram.User},
      {SQL_DATABASE_NAME, Server().Database}, {SQL_SERVER_NAME, Server().Host},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Type);
    EXPECT_EQ(InfoText(Dbc, C.Type), C.Answer);
  }
}

// The answers the README gives as the driver's main ones.
TEST_F(DriverManagerGetInfo, TheReadmesMainAnswersHold) {
  ASSERT_EQ(DriverConnect(Dbc, ConnectionString(Server().Scram.User, Server().Scram.Password)), SQL_SUCCESS) << Diag();
  EXPECT_EQ(InfoText(Dbc, SQL_DRIVER_VER), "03.04.0100");
  EXPECT_EQ(InfoText(Dbc, SQL_DRIVER_ODBC_VER), "03.51");
  struct TCase {
    SQLUSMALLINT Type;
    SQLUINTEGER Answer;
  };
  const TCase Cases[] = {
      {SQL_ODBC_INTERFACE_CONFORMANCE, SQL_OIC_LEVEL2},
      {SQL_SQL_CONFORMANCE, SQL_SC_SQL92_INTERMEDIATE},
      {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC | SQL_SO_KEYSET_DRIVEN | SQL_SO_DYNAMIC},
      {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES},
      {SQL_TXN_CAPABLE, SQL_TC_ALL},
      {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED},
      {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE},
      {SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_COLUMN | SQL_GD_BLOCK | SQL_GD_OUTPUT_PARAMS},
      {SQL_ASYNC_MODE, SQL_AM_NONE},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Type);
    SQLUINTEGER Value = 0;
    SQLSMALLINT Length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(GetInfoW(Dbc, C.Type, &Value, sizeof(Value), &Length))) << Diag();
    // Some answers are SQLUSMALLINT: only the bytes the driver wrote count.
    if (Length == sizeof(SQLUSMALLINT)) {
      SQLUSMALLINT Small = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(GetInfoW(Dbc, C.Type, &Small, sizeof(Small), &Length))) << Diag();
      Value = Small;
    }
    EXPECT_EQ(Value, C.Answer);
  }
}

}  // namespace
}  // namespace qn
