// A result closed after its first rows, as BI tools close a preview: the server is asked to
// stop instead of the whole rest being read off the wire, whichever call closes it, and the
// session goes on with the next statement.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "odbc/support/DmStatementFixture.h"

namespace qn {
namespace {

using Clock = std::chrono::steady_clock;

// 10^8 rows of 100 characters: about 10 GB to read were the rest drained.
constexpr char16_t Endless[] = u"SELECT g, repeat('x', 100) FROM generate_series(1, 100000000) g";

class TEarlyCloseTest : public test::TDmStatementTest {
 protected:
  void ReadTenRows() {
    ASSERT_EQ(ExecDirect(Endless), SQL_SUCCESS) << Diag();
    for (int I = 0; I < 10; ++I) {
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    }
  }
  // Runs: whether Sql runs on Stmt and gives its row (a cancel meant for an earlier result
  // would fail it).
  bool Runs(const std::u16string &Sql) {
    const bool Ok = ExecDirect(Sql) == SQL_SUCCESS && Dm.SQLFetch(Stmt) == SQL_SUCCESS;
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    return Ok;
  }
};

TEST_F(TEarlyCloseTest, EveryWayOfClosingAResultAfterItsFirstRowsEndsAtOnce) {
  struct TCase {
    const char *Name;
    bool ManualCommit;
    std::function<SQLRETURN()> Close;
  };
  const TCase Cases[] = {
      {"SQLFreeStmt(SQL_CLOSE)", false, [this] { return Dm.SQLFreeStmt(Stmt, SQL_CLOSE); }},
      {"SQLCloseCursor", false, [this] { return Dm.SQLCloseCursor(Stmt); }},
      {"SQLMoreResults", false,
       [this] {
         const SQLRETURN R = Dm.SQLMoreResults(Stmt);
         return R == SQL_NO_DATA ? SQL_SUCCESS : R;
       }},
      {"SQLExecDirect on the handle", false,
       [this] {
         Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
         return ExecDirect(u"SELECT 1");
       }},
      {"SQLFreeStmt(SQL_CLOSE) in a transaction", true, [this] { return Dm.SQLFreeStmt(Stmt, SQL_CLOSE); }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.ManualCommit) {
      ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT,
                                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    }
    ReadTenRows();
    const Clock::time_point Start = Clock::now();
    EXPECT_EQ(C.Close(), SQL_SUCCESS) << Diag();
    // Reading the rest would take minutes; stopping it takes a moment.
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(15));
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    // The session goes on: the next statement is neither lost nor cancelled.
    EXPECT_TRUE(Runs(u"SELECT 40 + 2")) << Diag();
    if (C.ManualCommit) {
      EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT,
                                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
    }
  }
}

TEST_F(TEarlyCloseTest, TheStopAskedForAClosedResultNeverReachesTheStatementsAfterIt) {
  // A result that ends on its own just as it is closed, again and again: the request to stop
  // it must not end the statement that follows instead.
  for (int I = 0; I < 20; ++I) {
    SCOPED_TRACE(I);
    ASSERT_EQ(ExecDirect(u"SELECT g FROM generate_series(1, 2000) g"), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag();
    ASSERT_TRUE(Runs(u"SELECT pg_sleep(0.05)")) << Diag();
  }
}

TEST_F(TEarlyCloseTest, DisconnectingWithAResultOpenEndsAtOnce) {
  ReadTenRows();
  const Clock::time_point Start = Clock::now();
  EXPECT_TRUE(SQL_SUCCEEDED(Dm.SQLDisconnect(Dbc)));
  // The Driver Manager freed the statement with the connection.
  Stmt = nullptr;
  EXPECT_LT(Clock::now() - Start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace qn
