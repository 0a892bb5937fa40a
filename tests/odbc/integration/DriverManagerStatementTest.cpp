// Statements through the real unixODBC Driver Manager against the test server: execution,
// row counts, the state rules of the entry points, SQL text rewriting, attributes and
// cancelling.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

class TStatementTest : public test::TDmStatementTest {
 protected:
  // UniqueTable: a table name no other test run uses.
  static std::string UniqueTable(const char *Stem) {
    return std::string(Stem) + "_" + std::to_string(getpid()) + "_" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  }
  // WaitForSleep: true once a second client sees the server sleeping in a query whose text
  // holds Marker; false when Stop() or a minute passes first.
  template <class TStop>
  bool WaitForSleep(const std::string &Marker, TStop Stop) const {
    const auto Start = std::chrono::steady_clock::now();
    while (!Stop() && std::chrono::steady_clock::now() - Start < std::chrono::seconds(60)) {
      if (Psql("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND wait_event = 'PgSleep' "
               "AND query LIKE '%" +
               Marker + "%'") == "1") {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

class TStatementOdbc2Test : public TStatementTest {
 protected:
  SQLINTEGER OdbcVersion() const override { return SQL_OV_ODBC2; }
};

TEST_F(TStatementTest, DataChangesRunDirectlyAndPreparedWithTheirRowCounts) {
  const std::u16string T = Utf8ToString(UniqueTable("stmt_rows"));
  struct TCase {
    std::u16string SQL;
    bool Prepared;
    SQLRETURN Expected;
    SQLLEN Rows;
  };
  const TCase Cases[] = {
      {u"CREATE TABLE " + T + u" (id int PRIMARY KEY, name varchar(20))", false, SQL_SUCCESS, 0},
      {u"INSERT INTO " + T + u" VALUES (1, 'a'), (2, 'b'), (3, 'c')", false, SQL_SUCCESS, 3},
      {u"INSERT INTO " + T + u" VALUES (4, 'd')", true, SQL_SUCCESS, 1},
      {u"UPDATE " + T + u" SET name = 'x' WHERE id >= 3", true, SQL_SUCCESS, 2},
      {u"DELETE FROM " + T + u" WHERE id = 1", false, SQL_SUCCESS, 1},
      {u"UPDATE " + T + u" SET name = 'y' WHERE id = 99", false, SQL_NO_DATA, 0},
      {u"DELETE FROM " + T + u" WHERE id = 99", true, SQL_NO_DATA, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    if (C.Prepared) {
      ASSERT_EQ(Prepare(C.SQL), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Dm.SQLExecute(Stmt), C.Expected) << Diag();
    } else {
      EXPECT_EQ(ExecDirect(C.SQL), C.Expected) << Diag();
    }
    EXPECT_EQ(RowCount(), C.Rows) << Diag();
  }
  // A second execution of the prepared DELETE runs the same text again.
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_NO_DATA) << Diag();
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM " + Utf8(T)), "2:b,3:x,4:x");
  EXPECT_EQ(ExecDirect(u"DROP TABLE " + T), SQL_SUCCESS) << Diag();
}

TEST_F(TStatementOdbc2Test, AnUpdateOfNoRowSucceedsUnderOdbc2) {
  ASSERT_EQ(ExecDirect(u"CREATE TEMP TABLE t2 (id int)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ExecDirect(u"UPDATE t2 SET id = 1 WHERE id = 2"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(TStatementTest, ServerErrorsAndTextsTheStatementCannotTake) {
  EXPECT_EQ(ExecDirect(u"INSERT INTO no_such_table_here VALUES (1)"), SQL_ERROR);
  std::string Records = Diag();
  EXPECT_EQ(Records.substr(0, 6), "42P01 ") << Records;
  EXPECT_NE(Records.find("no_such_table_here"), std::string::npos) << Records;
  // The statement is usable again afterwards.
  EXPECT_EQ(ExecDirect(u"CREATE TEMP TABLE after_error (id int)"), SQL_SUCCESS) << Diag();
  // A clause the translator cannot read is refused before anything reaches the server.
  EXPECT_EQ(ExecDirect(u"SELECT {fn SPACE(x)}"), SQL_ERROR);
  EXPECT_EQ(State(), "42000") << Diag();
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "HY010") << Diag();
}

TEST_F(TStatementTest, CopyStatementsAreRefusedAndTheConnectionStays) {
  const std::u16string T = Utf8ToString(UniqueTable("stmt_copy"));
  ASSERT_EQ(ExecDirect(u"CREATE TABLE " + T + u" (id int)"), SQL_SUCCESS) << Diag();
  struct TCase {
    std::u16string SQL;
    const char *Message;
  };
  const TCase Cases[] = {
      {u"COPY " + T + u" TO STDOUT", "COPY TO STDOUT is not supported"},
      {u"COPY " + T + u" FROM STDIN", "COPY FROM STDIN the request did not ask for"},
  };
  for (const TCase &C : Cases) {
    for (bool Prepared : {false, true}) {
      SCOPED_TRACE(StringToUtf8(C.SQL) + (Prepared ? " prepared" : " direct"));
      SQLRETURN Rc = SQL_ERROR;
      if (Prepared) {
        ASSERT_EQ(Prepare(C.SQL), SQL_SUCCESS) << Diag();
        Rc = Dm.SQLExecute(Stmt);
      } else {
        Rc = ExecDirect(C.SQL);
      }
      EXPECT_EQ(Rc, SQL_ERROR);
      const std::string Records = Diag();
      EXPECT_NE(Records.find(C.Message), std::string::npos) << Records;
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      // The same connection runs the next statement.
      ASSERT_EQ(ExecDirect(u"INSERT INTO " + T + u" VALUES (3)"), SQL_SUCCESS) << Diag();
      SQLLEN Rows = 0;
      EXPECT_EQ(Dm.SQLRowCount(Stmt, &Rows), SQL_SUCCESS);
      EXPECT_EQ(Rows, 1);
      ASSERT_EQ(ExecDirect(u"SELECT id FROM " + T), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM " + StringToUtf8(T)), "4") << "each insert after a refusal arrived";
  EXPECT_EQ(ExecDirect(u"DROP TABLE " + T), SQL_SUCCESS) << Diag();
}

TEST_F(TStatementTest, EntryPointsRefuseCallsOutOfSequence) {
  struct TCase {
    const char *Name;
    SQLRETURN (*Call)(const test::TDm &Dm, SQLHANDLE Stmt);
    SQLRETURN Expected;
    const char *State;
  };
  // On a fresh statement.
  const TCase Fresh[] = {
      {"SQLRowCount",
       [](const test::TDm &Dm, SQLHANDLE S) {
         SQLLEN C = 0;
         return Dm.SQLRowCount(S, &C);
       },
       SQL_ERROR, "HY010"},
      {"SQLExecute", [](const test::TDm &Dm, SQLHANDLE S) { return Dm.SQLExecute(S); }, SQL_ERROR, "HY010"},
      {"SQLNumParams",
       [](const test::TDm &Dm, SQLHANDLE S) {
         SQLSMALLINT P = 0;
         return Dm.SQLNumParams(S, &P);
       },
       SQL_ERROR, "HY010"},
      {"SQLCloseCursor", [](const test::TDm &Dm, SQLHANDLE S) { return Dm.SQLCloseCursor(S); }, SQL_ERROR, "24000"},
      {"SQLMoreResults", [](const test::TDm &Dm, SQLHANDLE S) { return Dm.SQLMoreResults(S); }, SQL_NO_DATA, ""},
      {"SQLFreeStmt(4)", [](const test::TDm &Dm, SQLHANDLE S) { return Dm.SQLFreeStmt(S, 4); }, SQL_ERROR, "HY092"},
      // Closing a statement without text leaves it without: SQLExecute is still refused.
      {"SQLFreeStmt(SQL_CLOSE)", [](const test::TDm &Dm, SQLHANDLE S) { return Dm.SQLFreeStmt(S, SQL_CLOSE); },
       SQL_SUCCESS, ""},
      {"SQLExecute after SQL_CLOSE", [](const test::TDm &Dm, SQLHANDLE S) { return Dm.SQLExecute(S); }, SQL_ERROR,
       "HY010"},
  };
  for (const TCase &C : Fresh) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Call(Dm, Stmt), C.Expected);
    EXPECT_EQ(State(), C.State) << Diag();
  }
  // After a prepared data change: a row count, no cursor to close, no further result.
  ASSERT_EQ(ExecDirect(u"CREATE TEMP TABLE seq (id int)"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Prepare(u"INSERT INTO seq VALUES (1)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLRowCount(Stmt, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY010") << Diag();
  ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowCount(), 1);
  EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000") << Diag();
  EXPECT_EQ(Dm.SQLMoreResults(Stmt), SQL_NO_DATA);
  // SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS keep the prepared text: it runs again.
  for (SQLUSMALLINT Option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS}) {
    EXPECT_EQ(Dm.SQLFreeStmt(Stmt, Option), SQL_SUCCESS) << Option << Diag();
  }
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowCount(), 1);
}

TEST_F(TStatementTest, MarkersAreCountedOutsideStringsCommentsAndDollarQuotes) {
  struct TCase {
    std::u16string SQL;
    SQLSMALLINT Count;
  };
  const TCase Cases[] = {
      {u"SELECT 1", 0},
      {u"SELECT ?, ?", 2},
      {u"SELECT '?', \"a?\" FROM t WHERE x = ?", 1},
      {u"SELECT ? /* ? */ -- ?\n, $$?$$, $q$ ? $q$", 1},
      {u"INSERT INTO t VALUES (?, '?''?', ?)", 2},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    ASSERT_EQ(Prepare(C.SQL), SQL_SUCCESS) << Diag();
    SQLSMALLINT Count = -1;
    EXPECT_EQ(Dm.SQLNumParams(Stmt, &Count), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Count, C.Count);
  }
}

TEST_F(TStatementTest, EscapeClausesAndProcedureCallsAreRewritten) {
  const std::string T = UniqueTable("stmt_esc");
  const std::u16string WT = Utf8ToString(T);
  ASSERT_EQ(ExecDirect(u"CREATE TABLE " + WT + u" (n int, s varchar(40), d date)"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (1, {fn UCASE('abc')}, {d '2024-02-29'})"), SQL_SUCCESS)
      << Diag();
  // Brackets name columns; a subscript right after a name stays one.
  ASSERT_EQ(ExecDirect(u"INSERT INTO " + WT + u" ([n], s) SELECT a[2], '[x]' FROM (SELECT ARRAY[7,8] AS a) q"),
            SQL_SUCCESS)
      << Diag();
  // A procedure call becomes SELECT * FROM the function.
  ASSERT_EQ(ExecDirect(u"CREATE FUNCTION " + WT + u"_p(v int) RETURNS int AS $$ INSERT INTO " + WT +
                       u" (n, s) VALUES (v, 'call') RETURNING n $$ LANGUAGE sql"),
            SQL_SUCCESS)
      << Diag();
  EXPECT_EQ(ExecDirect(u"{call " + WT + u"_p(5)}"), SQL_SUCCESS) << Diag();
  SQLSMALLINT Columns = -1;
  EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns, 1);
  EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT string_agg(n || ':' || s || ':' || coalesce(d::text, '-'), ',' ORDER BY n) FROM " + T),
            "1:ABC:2024-02-29,5:call:-,8:[x]:-");
  EXPECT_EQ(ExecDirect(u"DROP FUNCTION " + WT + u"_p(int)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ExecDirect(u"DROP TABLE " + WT), SQL_SUCCESS) << Diag();
}

TEST_F(TStatementTest, NativeSqlGivesTheTextBackUntranslated) {
  std::vector<SQLWCHAR> In = Wide(u"SELECT {fn NOW()}");
  SQLWCHAR Out[64] = {0};
  SQLINTEGER Length = 0;
  EXPECT_EQ(Dm.SQLNativeSqlW(Dbc, In.data(), SQL_NTS, Out, 64, &Length), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(FromWide(Out), u"SELECT {fn NOW()}");
  EXPECT_EQ(Length, 17);
  SQLWCHAR Small[8] = {0};
  EXPECT_EQ(Dm.SQLNativeSqlW(Dbc, In.data(), SQL_NTS, Small, 8, &Length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "01004");
  EXPECT_EQ(FromWide(Small), u"SELECT ");
  EXPECT_EQ(Length, 17);
}

TEST_F(TStatementTest, StatementAttributesFollowTheirStateRules) {
  auto Set = [&](SQLINTEGER Attr, SQLULEN Value) {
    return Dm.SQLSetStmtAttrW(Stmt, Attr, reinterpret_cast<SQLPOINTER>(Value), 0);
  };
  auto Get = [&](SQLINTEGER Attr) {
    SQLULEN Value = 0xDEAD;
    SQLRETURN R = Dm.SQLGetStmtAttrW(Stmt, Attr, &Value, 0, nullptr);
    return SQL_SUCCEEDED(R) ? static_cast<SQLLEN>(Value) : -static_cast<SQLLEN>(1000 - R);
  };
  struct TCase {
    SQLINTEGER Attr;
    SQLULEN Value;
    SQLRETURN Expected;
    const char *State;
    SQLINTEGER ReadAttr;
    SQLLEN ReadBack;
  };
  const TCase Cases[] = {
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "01S02", SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES},
      {SQL_ATTR_CONCURRENCY, 5, SQL_ERROR, "HY024", SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, SQL_SUCCESS, "", SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
      {SQL_ATTR_CURSOR_TYPE, 9, SQL_ERROR, "HY024", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, SQL_SUCCESS, "", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_SUCCESS, "", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, SQL_SUCCESS, "", SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE},
      {SQL_ATTR_MAX_LENGTH, 10, SQL_SUCCESS_WITH_INFO, "01S02", SQL_ATTR_MAX_LENGTH, 0},
      {SQL_ATTR_MAX_ROWS, 7, SQL_SUCCESS, "", SQL_ATTR_MAX_ROWS, 7},
      {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "", SQL_ATTR_QUERY_TIMEOUT, 30},
      {SQL_ATTR_ROW_ARRAY_SIZE, 20, SQL_SUCCESS, "", SQL_ATTR_ROW_ARRAY_SIZE, 20},
      {SQL_ATTR_METADATA_ID, 1, SQL_SUCCESS, "", SQL_ATTR_METADATA_ID, 1},
      {SQL_ATTR_USE_BOOKMARKS, 3, SQL_ERROR, "HY024", SQL_ATTR_USE_BOOKMARKS, 0},
      {SQL_ATTR_IMP_ROW_DESC, 0, SQL_ERROR, "HY017", SQL_ATTR_USE_BOOKMARKS, 0},
      {SQL_ATTR_ENABLE_AUTO_IPD, 1, SQL_ERROR, "HYC00", SQL_ATTR_ENABLE_AUTO_IPD, 0},
      {12345, 1, SQL_ERROR, "HYC00", SQL_ATTR_USE_BOOKMARKS, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Attr) + "=" + std::to_string(C.Value));
    EXPECT_EQ(Set(C.Attr, C.Value), C.Expected);
    EXPECT_EQ(State(), C.State) << Diag();
    EXPECT_EQ(Get(C.ReadAttr), C.ReadBack) << Diag();
  }
  // Unknown for reading too; asynchronous execution reads as off; the row number needs a
  // current row.
  EXPECT_EQ(Get(12345), -(1000 - SQL_ERROR));
  EXPECT_EQ(State(), "HYC00");
  EXPECT_EQ(Get(SQL_ATTR_ASYNC_ENABLE), static_cast<SQLLEN>(SQL_ASYNC_ENABLE_OFF));
  EXPECT_EQ(Get(SQL_ATTR_ROW_NUMBER), -(1000 - SQL_ERROR));
  EXPECT_EQ(State(), "24000");

  // With an open result, cursor attributes are refused.
  ASSERT_EQ(ExecDirect(u"SELECT 1 AS a"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_ERROR);
  EXPECT_EQ(State(), "24000") << Diag();
  EXPECT_EQ(Dm.SQLMoreResults(Stmt), SQL_NO_DATA) << Diag();
  // SQLMoreResults closed the cursor.
  EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000") << Diag();
}

TEST_F(TStatementTest, NumResultColsPreparesOnlyTextThatIsNoDataChange) {
  ASSERT_EQ(ExecDirect(u"CREATE TEMP TABLE cols (a int, b text)"), SQL_SUCCESS) << Diag();
  SQLSMALLINT Columns = -1;
  // An INSERT is not prepared: a broken one shows no error until it runs.
  ASSERT_EQ(Prepare(u"INSERT INTO cols VALUES (1, 'x', 'too many')"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns, 0);
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "42601");
  // A query is prepared at once and reports its columns; closing its cursor leaves the
  // prepared text to run again.
  ASSERT_EQ(Prepare(u"SELECT a, b, 3 AS c FROM cols"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns, 3);
  for (int Run = 0; Run < 2; ++Run) {
    SCOPED_TRACE(Run);
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(RowCount(), -1);
    EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  }
  // SQLMoreResults closes the cursor: nothing left to fetch.
  ASSERT_EQ(ExecDirect(u"SELECT 1 UNION ALL SELECT 2"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  SQLULEN RowNumber = 99;
  EXPECT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_ROW_NUMBER, &RowNumber, 0, nullptr), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowNumber, 1u) << "the first row of the result";
  EXPECT_EQ(Dm.SQLMoreResults(Stmt), SQL_NO_DATA) << Diag();
  EXPECT_EQ(ExecDirect(u"SELECT 3"), SQL_SUCCESS) << Diag();  // no cursor was left open
  EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  // A query is prepared by the server, which reports its errors then.
  ASSERT_EQ(Prepare(u"SELECT nope FROM cols"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_ERROR);
  EXPECT_NE(Diag().find("nope"), std::string::npos) << Diag();
}

TEST_F(TStatementTest, APreparedTextRunsWithTheParameterTypesBoundForEachExecution) {
  test::TLoadedLibrary Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  const auto BindParameter = Library.Get<decltype(&::SQLBindParameter)>("SQLBindParameter");
  const auto DescribeCol = Library.Get<decltype(&::SQLDescribeColW)>("SQLDescribeColW");
  const auto GetData = Library.Get<decltype(&::SQLGetData)>("SQLGetData");
  ASSERT_TRUE(BindParameter != nullptr && DescribeCol != nullptr && GetData != nullptr) << Library.Error();
  // The text leaves the parameter's type open: the server types it, and the column, by the
  // type bound. Each execution rebinds without preparing again, as pyodbc does for a text
  // it runs twice.
  struct TCase {
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    std::string Value;
    SQLSMALLINT ColumnType;
    std::string Text;
  };
  const TCase Cases[] = {
      {SQL_C_BINARY, SQL_VARBINARY, std::string("\0\1", 2), SQL_LONGVARBINARY, "0001"},
      {SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_VARCHAR, "abc"},
      {SQL_C_LONG, SQL_INTEGER, "", SQL_INTEGER, "5"},
      {SQL_C_CHAR, SQL_VARCHAR, "five", SQL_VARCHAR, "five"},
      {SQL_C_CHAR, SQL_VARCHAR, "again", SQL_VARCHAR, "again"},
  };
  ASSERT_EQ(Prepare(u"SELECT ? AS v"), SQL_SUCCESS) << Diag();
  SQLINTEGER Number = 5;
  std::string Buffer;
  SQLLEN Length = 0;
  auto Bind = [&](const TCase &C) {
    Buffer = C.Value;
    Length = C.CType == SQL_C_LONG ? 0 : static_cast<SQLLEN>(Buffer.size());
    SQLPOINTER Data = C.CType == SQL_C_LONG ? static_cast<SQLPOINTER>(&Number) : Buffer.data();
    return BindParameter(Stmt, 1, SQL_PARAM_INPUT, C.CType, C.SqlType, 40, 0, Data, static_cast<SQLLEN>(Buffer.size()),
                         &Length);
  };
  // The first binding is prepared at once; the later ones run on that prepared text.
  ASSERT_EQ(Bind(Cases[0]), SQL_SUCCESS) << Diag();
  SQLSMALLINT Columns = 0;
  ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    ASSERT_EQ(Bind(C), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    SQLWCHAR Name[16] = {};
    SQLSMALLINT NameLength = 0, Type = 0, Digits = 0, Nullable = 0;
    SQLULEN Size = 0;
    EXPECT_EQ(DescribeCol(Stmt, 1, Name, 16, &NameLength, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Type, C.ColumnType);
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    char Text[64] = {};
    SQLLEN TextLength = 0;
    EXPECT_EQ(GetData(Stmt, 1, SQL_C_CHAR, Text, sizeof Text, &TextLength), SQL_SUCCESS) << Diag();
    EXPECT_EQ(std::string(Text), C.Text);
    EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  }
}

TEST_F(TStatementTest, CancelFromAnotherThreadStopsASleepingQuery) {
  // The marker tells this run's query from any other client's.
  const std::string Marker = UniqueTable("cancel");
  const std::string Sql = "SELECT pg_sleep(120), '" + Marker + "'";
  std::atomic<bool> Done{false};
  SQLRETURN Result = SQL_SUCCESS;
  std::thread Runner([&] {
    Result = ExecDirect(Utf8ToString(Sql));
    Done = true;
  });
  // Cancel once the server sleeps in the query, as a second client sees it.
  EXPECT_TRUE(WaitForSleep(Marker, [&] { return Done.load(); }));
  const auto Cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(Dm.SQLCancel(Stmt), SQL_SUCCESS) << Diag();
  Runner.join();
  EXPECT_LT(std::chrono::steady_clock::now() - Cancelled, std::chrono::seconds(60));
  EXPECT_EQ(Result, SQL_ERROR);
  std::string Records = Diag();
  EXPECT_NE(Records.find("canceling statement"), std::string::npos) << Records;
  EXPECT_EQ(State(), "HY008") << Records;
  // The connection still works.
  EXPECT_EQ(ExecDirect(u"CREATE TEMP TABLE after_cancel (id int)"), SQL_SUCCESS) << Diag();
}

// A cancel that meets a statement at its very end: the statement either completes or ends
// cancelled (HY008), never with another error. Each round the canceller waits for the
// statement to start, then cancels after a random pause around the statement's own length.
TEST_F(TStatementTest, ACancelRacingTheEndOfAStatementCompletesItOrCancelsIt) {
  std::atomic<int> Go{0};
  std::atomic<int> Done{0};
  std::atomic<bool> Stop{false};
  std::thread Canceller([&] {
    std::mt19937 Random(12345);
    std::uniform_int_distribution<int> Pause(0, 1500);
    for (int Round = 1; !Stop; ++Round) {
      while (!Stop && Go.load() < Round) {
        std::this_thread::yield();
      }
      if (Stop) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(Pause(Random)));
      Dm.SQLCancel(Stmt);
      Done = Round;
    }
  });
  std::map<std::string, int> Outcomes;
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  for (int Round = 1; Round <= 300 && std::chrono::steady_clock::now() < Until; ++Round) {
    Go = Round;
    const SQLRETURN R = ExecDirect(u"SELECT 1");
    const std::string Outcome = SQL_SUCCEEDED(R) ? std::string("completed") : State();
    if (Outcome != "completed" && Outcome != "HY008") {
      ADD_FAILURE() << "round " << Round << ": " << Diag();
    }
    ++Outcomes[Outcome];
    while (Done.load() < Round) {
      std::this_thread::yield();
    }
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }
  Stop = true;
  Canceller.join();
  std::string Seen;
  for (const auto &[Outcome, Count] : Outcomes) {
    Seen += Outcome + "=" + std::to_string(Count) + " ";
  }
  EXPECT_GT(Outcomes["completed"], 0) << Seen;
  EXPECT_EQ(ExecDirect(u"SELECT 2"), SQL_SUCCESS) << Diag();
}

TEST_F(TStatementTest, AQueryTimeoutCancelsTheQueryOnTheServerAndTheConnectionGoesOn) {
  const std::string Marker = UniqueTable("timeout");
  ASSERT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
      << Diag();
  const auto Started = std::chrono::steady_clock::now();
  EXPECT_EQ(ExecDirect(Utf8ToString("SELECT pg_sleep(120), '" + Marker + "'")), SQL_ERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(60));
  EXPECT_EQ(State(), "HYT00") << Diag();
  // The server's statement ended with the timeout, not after its two minutes.
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + Marker +
                 "%' AND pid <> pg_backend_pid()"),
            "0");
  // The same connection answers at once, within the same limit.
  ASSERT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ExecDirect(u"CREATE TEMP TABLE after_timeout (id int)"), SQL_SUCCESS) << Diag();
}

TEST_F(TStatementTest, InManualCommitAFailedStatementAbortsTheTransactionForTheApplicationToEnd) {
  const std::string T = UniqueTable("stmt_tx");
  const std::u16string WT = Utf8ToString(T);
  ASSERT_EQ(ExecDirect(u"CREATE TABLE " + WT + u" (id int PRIMARY KEY)"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, Dbc);
  // Every statement of the transaction runs, not just the first (Redshift has no savepoints).
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (1)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (2)"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Prepare(u"INSERT INTO " + WT + u" VALUES (3)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T), "0");  // nothing committed yet
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + T), "1,2,3");

  // A failure aborts the transaction: the server refuses what follows until it ends, and
  // a commit says that it became a rollback.
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (4)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (1)"), SQL_ERROR);  // duplicate key
  EXPECT_NE(Diag().find("duplicate key"), std::string::npos) << Diag();
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (5)"), SQL_ERROR);
  EXPECT_NE(Diag().find("current transaction is aborted"), std::string::npos) << Diag();
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "25S03") << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + T), "1,2,3");
  // The transaction is over: the next one runs and ends as asked.
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (4)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(ExecDirect(u"DELETE FROM " + WT), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + T), "1,2,3,4");
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(ExecDirect(u"DROP TABLE " + WT), SQL_SUCCESS) << Diag();
}

// In manual-commit mode the statements the server refuses inside a transaction block run on
// their own when no transaction is open; the server's log shows whether a BEGIN came before
// each. Inside an open transaction the server refuses them, and Redshift (no savepoints)
// aborts that transaction.
TEST_F(TStatementTest, InManualCommitStatementsRefusedInATransactionBlockRunOnTheirOwn) {
  void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Library, nullptr);
  const auto GetData = reinterpret_cast<decltype(&::SQLGetData)>(dlsym(Library, "SQLGetData"));
  ASSERT_NE(GetData, nullptr);
  const std::string T = UniqueTable("stmt_vacuum");
  const std::u16string WT = Utf8ToString(T);
  ASSERT_EQ(ExecDirect(u"CREATE TABLE " + WT + u" (id int)"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(ExecDirect(u"SELECT pg_backend_pid()"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  SQLINTEGER Pid = 0;
  ASSERT_EQ(GetData(Stmt, 1, SQL_C_SLONG, &Pid, 0, nullptr), SQL_SUCCESS) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, Dbc);
  // BegunBefore: whether this connection's last log line before the one of Sql began a
  // transaction block.
  const std::string Mine = "[" + std::to_string(Pid) + "] ";
  auto BegunBefore = [&](const std::string &Sql) -> std::optional<bool> {
    for (int Try = 0; Try < 250; ++Try) {
      std::ifstream Log(Server().ServerLog);
      std::string Line;
      std::string Previous;
      std::optional<bool> Found;
      while (std::getline(Log, Line)) {
        // A statement the server could not parse shows only as the STATEMENT of its error.
        const bool Logged = Line.find(" LOG:  ") != std::string::npos;
        if (Line.find(Mine) == std::string::npos || (!Logged && Line.find(" STATEMENT:  ") == std::string::npos)) {
          continue;
        }
        if (Line.size() >= Sql.size() && Line.compare(Line.size() - Sql.size(), Sql.size(), Sql) == 0) {
          Found = Previous.find("statement: BEGIN") != std::string::npos;
        }
        if (Logged) {
          Previous = Line;
        }
      }
      if (Found) {
        return Found;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  };
  struct TCase {
    std::string SQL;
    bool Prepared;
    const char *State;  // empty when it succeeds
    bool InTransaction;
  };
  const TCase Cases[] = {
      {"VACUUM", false, "", false},
      {"vacuum analyze " + T, true, "", false},
      {"/* first */ VACUUM public." + T, false, "", false},
      {"DROP DATABASE IF EXISTS qn_no_such_database", false, "", false},
      {"DROP TABLESPACE IF EXISTS qn_no_such_space", false, "", false},
      // The server's own refusal (the role may not create one), not the transaction block's.
      {"CREATE DATABASE qn_stmt_database", false, "42501", false},
      // Redshift's own statements: the test server reads none of them.
      {"ALTER TABLE public." + T + " APPEND FROM " + T + "_staging", false, "42601", false},
      {"CREATE EXTERNAL TABLE spectrum.qn_events (id int) STORED AS PARQUET LOCATION 's3://qn/'", false, "42601",
       false},
      {"DROP EXTERNAL TABLE spectrum.qn_events", false, "42601", false},
      // Others run in the transaction as before.
      {"ANALYZE " + T, false, "", true},
      {"ALTER TABLE " + T + " ALTER COLUMN id SET DEFAULT 0", false, "", true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.SQL);
    SQLRETURN Rc = SQL_ERROR;
    if (C.Prepared) {
      ASSERT_EQ(Prepare(Utf8ToString(C.SQL)), SQL_SUCCESS) << Diag();
      Rc = Dm.SQLExecute(Stmt);
    } else {
      Rc = ExecDirect(Utf8ToString(C.SQL));
    }
    if (*C.State == 0) {
      EXPECT_TRUE(SQL_SUCCEEDED(Rc)) << Diag();
    } else {
      EXPECT_EQ(Rc, SQL_ERROR);
      EXPECT_EQ(State(), C.State) << Diag();
    }
    EXPECT_EQ(BegunBefore(C.SQL), C.InTransaction);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  }
  // Statements around it keep their transactions.
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (1)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(ExecDirect(u"VACUUM " + WT))) << Diag();
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (2)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T), "1");
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T), "2");
  // Inside an open transaction the server refuses it and the transaction is aborted.
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (3)"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ExecDirect(u"VACUUM " + WT), SQL_ERROR);
  EXPECT_EQ(State(), "25001") << Diag();
  EXPECT_EQ(ExecDirect(u"INSERT INTO " + WT + u" VALUES (4)"), SQL_ERROR);
  EXPECT_EQ(State(), "25P02") << Diag();
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T), "2");
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(ExecDirect(u"DROP TABLE " + WT), SQL_SUCCESS) << Diag();
}

TEST_F(TStatementTest, InManualCommitACursorReadInBlocksKeepsEveryRowAcrossEndTran) {
  void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Library, nullptr);
  const auto BindCol = reinterpret_cast<decltype(&::SQLBindCol)>(dlsym(Library, "SQLBindCol"));
  const auto GetInfo = reinterpret_cast<decltype(&::SQLGetInfoW)>(dlsym(Library, "SQLGetInfoW"));
  ASSERT_NE(BindCol, nullptr);
  ASSERT_NE(GetInfo, nullptr);
  // Cursors are said to stay open across commit and rollback.
  for (SQLUSMALLINT Info : {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR}) {
    SQLUSMALLINT Behavior = 99;
    ASSERT_EQ(GetInfo(Dbc, Info, &Behavior, sizeof Behavior, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Behavior, SQL_CB_PRESERVE);
  }
  const std::string T = UniqueTable("stmt_keep");
  ASSERT_EQ(ExecDirect(Utf8ToString("CREATE TABLE " + T + " (id int)")), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  SQLHANDLE Other = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  constexpr int Total = 3210;  // many blocks of rows
  for (const SQLSMALLINT Completion : {SQL_COMMIT, SQL_ROLLBACK}) {
    SCOPED_TRACE(Completion == SQL_COMMIT ? "commit" : "rollback");
    ASSERT_EQ(ExecDirect(u"SELECT g FROM generate_series(1, " + Utf8ToString(std::to_string(Total)) + u") g"),
              SQL_SUCCESS)
        << Diag();
    SQLINTEGER Value = 0;
    SQLLEN Indicator = 0;
    ASSERT_EQ(BindCol(Stmt, 1, SQL_C_SLONG, &Value, 0, &Indicator), SQL_SUCCESS);
    int Expected = 1;
    SQLRETURN R = SQL_SUCCESS;
    // Another statement of the connection ends the transaction now and then while the
    // cursor is read.
    while ((R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
      ASSERT_EQ(Value, Expected) << "row " << Expected;
      if (Expected % 1000 == 10) {
        ASSERT_EQ(ExecDirect(Other, Utf8ToString("INSERT INTO " + T + " VALUES (" + std::to_string(Expected) + ")")),
                  SQL_SUCCESS)
            << Diag(SQL_HANDLE_STMT, Other);
        ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, Completion), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
      }
      ++Expected;
    }
    EXPECT_EQ(R, SQL_NO_DATA) << Diag();
    EXPECT_EQ(Expected - 1, Total);
    EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
    Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
  }
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + T), "10,1010,2010,3010");
  Dm.SQLFreeHandle(SQL_HANDLE_STMT, Other);
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);
  EXPECT_EQ(ExecDirect(Utf8ToString("DROP TABLE " + T)), SQL_SUCCESS) << Diag();
  dlclose(Library);
}

TEST_F(TStatementTest, AKeysetCursorBecomesStaticWith01S02) {
  for (SQLULEN Asked : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    SCOPED_TRACE(Asked);
    ASSERT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(Asked), 0), SQL_SUCCESS);
    EXPECT_EQ(ExecDirect(u"SELECT g FROM generate_series(1, 3) g"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01S02") << Diag();
    SQLULEN Type = 99;
    EXPECT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_CURSOR_TYPE, &Type, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  }
}

TEST_F(TStatementTest, CancelDuringAFetchStopsItWithoutClosingTheResultUnderIt) {
  // Row 300 makes the server sleep; the fetching thread waits for it inside SQLFetch. The
  // wide rows make the server send the rows before it as it goes.
  const std::string Marker = UniqueTable("fetch_cancel");
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT g, repeat('x', 2000), pg_sleep(CASE WHEN g = 300 THEN 120 ELSE 0 END), '" +
                                    Marker + "' FROM generate_series(1, 400) g")),
            SQL_SUCCESS)
      << Diag();
  std::atomic<int> Fetched{0};
  std::atomic<bool> Done{false};
  SQLRETURN Last = SQL_SUCCESS;
  std::thread Fetcher([&] {
    while ((Last = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
      ++Fetched;
    }
    Done = true;
  });
  // Cancel once the server sleeps and the fetching thread stopped getting rows: it waits
  // for the server inside SQLFetch.
  EXPECT_TRUE(WaitForSleep(Marker, [&] { return Done.load(); }));
  const auto Start = std::chrono::steady_clock::now();
  for (int Seen = -1; Seen != Fetched && std::chrono::steady_clock::now() - Start < std::chrono::seconds(60);) {
    Seen = Fetched;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  const auto Cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(Dm.SQLCancel(Stmt), SQL_SUCCESS) << Diag();
  Fetcher.join();
  EXPECT_LT(std::chrono::steady_clock::now() - Cancelled, std::chrono::seconds(60));
  EXPECT_EQ(Last, SQL_ERROR) << Diag();
  EXPECT_EQ(State(), "HY008") << Diag();
  EXPECT_LT(Fetched.load(), 300);
  // The fetching thread still owns an intact statement: it closes the cursor itself.
  EXPECT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
}

}  // namespace
}  // namespace qn
