// Transactions of manual-commit mode against the test server, through the driver's own
// entry points (in this process): the steps a statement takes around its work (implicit
// start, on PostgreSQL a savepoint, rollback of a failed step), SQLEndTran on a connection
// and on an environment, SQLDisconnect inside a transaction and switching auto-commit back
// on. What was committed is read back with psql.
#include <gtest/gtest.h>

#include <sqlext.h>

#include "odbc/api/ODBCConnectEntries.h"
#include "odbc/api/ODBCDriver.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCPostgreSQL.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::Wide;

class ConnectionTransactions : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    Env = std::make_unique<test::TTestEnvironment>(TODBCRedshiftEnvironmentClass::Instance());
    Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id int); GRANT ALL ON " + Table +
         " TO PUBLIC");
  }
  void TearDown() override {
    if (Env != nullptr) {
      Env.reset();
      Psql("DROP TABLE IF EXISTS " + Table);
    }
  }
  std::string Psql(const std::string &Sql) const {
    test::TPsqlResult R = test::RunPsql(Server(), Server().Scram, Sql);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out;
  }
  // Committed: the ids other sessions see, in order.
  std::string Committed() const { return Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + Table); }
  // Open: a connected connection in manual-commit mode, by default a Redshift one.
  TODBCConnection &Open() { return Open(*Env, Server().Scram); }
  TODBCConnection &Open(const test::TTestEnvironment &Owner, const test::TTestRole &Role) {
    SQLHANDLE Dbc = Owner.Alloc(SQL_HANDLE_DBC, Owner.Handle());
    std::vector<SQLWCHAR> In = Wide(Utf8ToString("Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) +
                                                 ";Database=" + Server().Database + ";User ID=" + Role.User +
                                                 ";Password=" + Role.Password + ";SSL Mode=disable"));
    EXPECT_EQ(OdbcDriverConnect(Dbc, nullptr, In.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(OdbcSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    return *TLiveHandleList::Instance().Find<TODBCConnection>(Dbc);
  }
  // Step: what a statement does around one execution of SQL: start the implicit
  // transaction (or a savepoint), run, and on failure roll the step back. False when
  // the step failed.
  static bool Step(TODBCConnection &C, const std::string &SQL) {
    const bool Started = C.StartImplicitTransaction();
    try {
      C.RkConnection()->ExecuteSQL(Utf8ToString(SQL));
    } catch (const Exception &) {
      if (Started) {
        C.RollbackImplicitTransaction();
      }
      return false;
    }
    C.CommitImplicitTransaction();
    return true;
  }
  static std::string States(const TODBCObject &C) {
    std::string Out;
    TODBCError Record;
    for (Integer I = 1; C.GetErrorInfo(I, Record); ++I) {
      Out += test::Utf8(SQLStateText(Record.Code, 3)) + ";";
    }
    return Out;
  }
  std::string Insert(int Id) const { return "INSERT INTO " + Table + " VALUES (" + std::to_string(Id) + ")"; }

  const std::string Table = "qn_tx_" + std::to_string(::getpid());
  std::unique_ptr<test::TTestEnvironment> Env;
};

TEST_F(ConnectionTransactions, ManualCommitEndsWithEndTran) {
  TODBCConnection &C = Open();
  SQLHANDLE Dbc = C.Handle();
  ASSERT_TRUE(Step(C, Insert(1)));
  EXPECT_TRUE(C.InTransaction());
  // Inside a transaction: no disconnect, no new isolation level.
  EXPECT_EQ(OdbcDisconnect(Dbc), SQL_ERROR);
  EXPECT_EQ(States(C), "25000;");
  EXPECT_TRUE(C.Connected());
  EXPECT_EQ(OdbcSetConnectAttr(Dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
            SQL_ERROR);
  EXPECT_EQ(States(C), "HY011;");
  EXPECT_EQ(Committed(), "");

  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_FALSE(C.InTransaction());
  EXPECT_EQ(Committed(), "");

  // Redshift has no savepoints: a failed step aborts the transaction, later steps are
  // refused, and a commit is reported as the rollback the server made of it.
  ASSERT_TRUE(Step(C, Insert(2)));
  EXPECT_FALSE(Step(C, "INSERT INTO qn_no_such_table VALUES (1)"));
  EXPECT_TRUE(C.InTransaction());
  EXPECT_FALSE(Step(C, Insert(3)));
  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(States(C), "25S03;");
  EXPECT_FALSE(C.InTransaction());
  EXPECT_EQ(Committed(), "");
  // After the application's rollback the next transaction keeps its work.
  ASSERT_TRUE(Step(C, Insert(2)));
  EXPECT_FALSE(Step(C, "INSERT INTO qn_no_such_table VALUES (1)"));
  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_TRUE(Step(C, Insert(3)));
  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Committed(), "3");
  // Nothing open: SQLEndTran still succeeds.
  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);

  // A failed first step rolls its transaction back.
  EXPECT_FALSE(Step(C, "INSERT INTO qn_no_such_table VALUES (1)"));
  EXPECT_FALSE(C.InTransaction());

  // Switching auto-commit on commits what is open.
  ASSERT_TRUE(Step(C, Insert(4)));
  EXPECT_EQ(OdbcSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);
  EXPECT_EQ(Committed(), "3,4");
  EXPECT_FALSE(C.InTransaction());
  EXPECT_EQ(OdbcDisconnect(Dbc), SQL_SUCCESS);
  EXPECT_FALSE(C.Connected());
}

TEST_F(ConnectionTransactions, OnPostgreSQLAFailedStepUndoesOnlyItselfAndEachSavepointIsReleased) {
  test::TTestEnvironment PgEnv(TODBCPostgreSQLEnvironmentClass::Instance());
  TODBCConnection &C = Open(PgEnv, Server().Plain);
  // Each open savepoint keeps its transaction id locked until the end of the transaction;
  // a released one gives it up, so only the transaction's own id stays locked.
  const auto LockedIds = [&C] {
    return test::Utf8(VarToStr(C.SelectValue(
        u"SELECT count(*) FROM pg_locks WHERE pid = pg_backend_pid() AND locktype = 'transactionid'", 1)));
  };
  for (int Id = 1; Id <= 20; ++Id) {
    ASSERT_TRUE(Step(C, Insert(Id)));
  }
  EXPECT_EQ(LockedIds(), "1");
  EXPECT_FALSE(Step(C, "INSERT INTO qn_no_such_table VALUES (1)"));
  ASSERT_TRUE(Step(C, Insert(21)));
  EXPECT_EQ(LockedIds(), "1");
  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_DBC, C.Handle(), SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Psql("SELECT count(*), sum(id) FROM " + Table), "21|231");
}

TEST_F(ConnectionTransactions, EndTranOnTheEnvironmentStopsAtTheFirstFailure) {
  TODBCConnection &First = Open();
  TODBCConnection &Second = Open();
  TODBCConnection &Third = Open();
  ASSERT_TRUE(Step(First, Insert(1)));
  ASSERT_TRUE(Step(Second, Insert(2)));
  ASSERT_TRUE(Step(Third, Insert(3)));
  // The second connection's session ends under it: its commit fails.
  const String Pid = VarToStr(Second.SelectValue(u"SELECT pg_backend_pid()", 1));
  ASSERT_FALSE(Pid.empty());
  Psql("SELECT pg_terminate_backend(" + test::Utf8(Pid) + ")");
  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_ENV, Env->Handle(), SQL_COMMIT), SQL_ERROR);
  TODBCEnvironment &E = Env->Object();
  ASSERT_EQ(E.ErrorCount(), 1);
  TODBCError Record;
  ASSERT_TRUE(E.GetErrorInfo(1, Record));
  EXPECT_EQ(Record.Code, TSQLState::ss25S01);
  EXPECT_NE(Record.Msg, E.FormatErrorMessage(TODBCError{-1, -1, TSQLState::ss25S01, String()})) << "its own message";
  // The first was committed, the third is still open.
  EXPECT_EQ(Committed(), "1");
  EXPECT_FALSE(First.InTransaction());
  EXPECT_TRUE(Third.InTransaction());
  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_DBC, Third.Handle(), SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Committed(), "1,3");
  // Another handle type is refused without a record.
  EXPECT_EQ(OdbcEndTran(SQL_HANDLE_STMT, Third.Handle(), SQL_COMMIT), SQL_ERROR);
}

}  // namespace
}  // namespace qn
