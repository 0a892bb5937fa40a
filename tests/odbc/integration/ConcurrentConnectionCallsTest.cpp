// Connection-level calls from a second thread while a statement of the connection executes
// (the test driver's Threading = 0, so the Driver Manager lets both through): nothing is freed
// under the running call. A disconnect answers HY010; a free, close or unbind of the statement
// waits for it; the statement ends as it would have alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

class TConcurrentConnectionCallsTest : public test::TDmStatementTest {
 protected:
  // WhileSleeping: runs Call on this thread once the server sleeps in a statement of Stmt that
  // another thread executes; the statement's own result in Result.
  void WhileSleeping(const std::string &Name, const std::function<void()> &Call, SQLRETURN &Result) {
    const std::string Marker = "qn_conc_" + Name + "_" + std::to_string(getpid());
    std::atomic<bool> Done{false};
    std::thread Runner([&] {
      Result = ExecDirect(Utf8ToString("SELECT pg_sleep(2), '" + Marker + "'"));
      Done = true;
    });
    const auto Start = std::chrono::steady_clock::now();
    bool Sleeping = false;
    while (!Done && !Sleeping && std::chrono::steady_clock::now() - Start < std::chrono::seconds(60)) {
      Sleeping = Psql(
                     "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND wait_event = 'PgSleep' "
                     "AND query LIKE '%" +
                     Marker + "%'") == "1";
      if (!Sleeping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    EXPECT_TRUE(Sleeping);
    Call();
    Runner.join();
  }
};

TEST_F(TConcurrentConnectionCallsTest, ADisconnectWhileAStatementRunsIsRefused) {
  SQLRETURN Result = SQL_ERROR;
  SQLRETURN Refused = SQL_SUCCESS;
  WhileSleeping(
      "disconnect", [&] { Refused = Dm.SQLDisconnect(Dbc); }, Result);
  EXPECT_EQ(Refused, SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "HY010") << Diag(SQL_HANDLE_DBC, Dbc);
  // The statement ran to its end on a session that is still there.
  EXPECT_EQ(Result, SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag();
  ASSERT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag();
}

TEST_F(TConcurrentConnectionCallsTest, FreeingClosingOrUnbindingTheRunningStatementWaitsForIt) {
  struct TCase {
    const char *Name;
    std::function<SQLRETURN()> Call;
    bool Frees;
  };
  const TCase Cases[] = {
      {"free_statement", [this] { return Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt); }, true},
      {"drop", [this] { return Dm.SQLFreeStmt(Stmt, SQL_DROP); }, true},
      {"close", [this] { return Dm.SQLFreeStmt(Stmt, SQL_CLOSE); }, false},
      {"unbind", [this] { return Dm.SQLFreeStmt(Stmt, SQL_UNBIND); }, false},
      {"reset_params", [this] { return Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS); }, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    SQLRETURN Result = SQL_ERROR;
    SQLRETURN Answer = SQL_ERROR;
    WhileSleeping(
        C.Name, [&] { Answer = C.Call(); }, Result);
    // The call came while the statement ran and was answered after it ended.
    EXPECT_EQ(Answer, SQL_SUCCESS);
    EXPECT_EQ(Result, SQL_SUCCESS) << (C.Frees ? std::string() : Diag());
    if (C.Frees) {
      Stmt = nullptr;
      ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    }
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag();
    ASSERT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag();
  }
}

TEST_F(TConcurrentConnectionCallsTest, EndingTransactionsAndChangingAttributesWaitForTheRunningStatement) {
  struct TCase {
    const char *Name;
    std::function<SQLRETURN()> Call;
  };
  const TCase Cases[] = {
      {"commit", [this] { return Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT); }},
      {"rollback", [this] { return Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK); }},
      {"manual_commit",
       [this] {
         return Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
       }},
      {"auto_commit",
       [this] {
         return Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
       }},
      {"isolation",
       [this] {
         return Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE),
                                      0);
       }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    SQLRETURN Result = SQL_ERROR;
    SQLRETURN Answer = SQL_ERROR;
    WhileSleeping(
        C.Name, [&] { Answer = C.Call(); }, Result);
    // Either the call waited for the statement or the Driver Manager refused it as out of
    // sequence; never a crash or a lost session.
    EXPECT_TRUE(SQL_SUCCEEDED(Answer) || State(SQL_HANDLE_DBC, Dbc) == "HY010") << Diag(SQL_HANDLE_DBC, Dbc);
    EXPECT_TRUE(SQL_SUCCEEDED(Result)) << Diag();
    Dm.SQLCloseCursor(Stmt);
    Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
    ASSERT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  }
}

}  // namespace
}  // namespace qn
