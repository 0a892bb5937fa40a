// Reading results through the real unixODBC Driver Manager as bulk readers and scrolling
// applications do: every row of a long result whatever the order of rowset size, binding
// and execute in either commit mode, results of statements without FROM in autocommit,
// moving before the first rowset, columns of types without a binary form, and texts of
// several statements read one result at a time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run time's count of live heap bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;

struct TDmRead {
  static const TDmRead &Get() {
    static const TDmRead *F = [] {
      auto *D = new TDmRead();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
#define QN_DM_LOAD(Name) \
  D->Name = Library != nullptr ? reinterpret_cast<decltype(&::Name)>(dlsym(Library, #Name)) : nullptr;
      QN_DM_LOAD(SQLBindCol)
      QN_DM_LOAD(SQLFetchScroll)
      QN_DM_LOAD(SQLGetData)
      QN_DM_LOAD(SQLDescribeColW)
      QN_DM_LOAD(SQLGetInfoW)
      QN_DM_LOAD(SQLBindParameter)
#undef QN_DM_LOAD
      return D;
    }();
    return *F;
  }
  decltype(&::SQLBindCol) SQLBindCol = nullptr;
  decltype(&::SQLFetchScroll) SQLFetchScroll = nullptr;
  decltype(&::SQLGetData) SQLGetData = nullptr;
  decltype(&::SQLDescribeColW) SQLDescribeColW = nullptr;
  decltype(&::SQLGetInfoW) SQLGetInfoW = nullptr;
  decltype(&::SQLBindParameter) SQLBindParameter = nullptr;
};

// LiveKiB: the process's memory in use: the live heap under the sanitizer (freed blocks wait
// in its quarantine), the resident size otherwise.
long LiveKiB() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    if (Line.rfind("VmRSS:", 0) == 0) {
      return std::atol(Line.c_str() + 6);
    }
  }
  return 0L;
#endif
}

class TResultReadingTest : public test::TDmStatementTest {
 protected:
  void SetAttr(SQLINTEGER Attribute, SQLULEN Value) {
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, Attribute, reinterpret_cast<SQLPOINTER>(Value), 0))) << Diag();
  }
  void SetAutoCommit(bool On) {
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetConnectAttrW(
        Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(On ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0)))
        << Diag(SQL_HANDLE_DBC, Dbc);
  }
  // ColumnText: column Col of the current row as text ("NULL" for a null).
  std::string ColumnText(SQLUSMALLINT Col) {
    char Buffer[512] = {0};
    SQLLEN Ind = 0;
    const SQLRETURN R = F.SQLGetData(Stmt, Col, SQL_C_CHAR, Buffer, sizeof Buffer, &Ind);
    EXPECT_TRUE(SQL_SUCCEEDED(R)) << Diag();
    return Ind == SQL_NULL_DATA ? "NULL" : std::string(Buffer);
  }
  // ScalarText: the first column of the only row of Sql, read as text.
  std::string ScalarText(std::u16string_view Sql) {
    EXPECT_EQ(ExecDirect(Sql), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    std::string Text = ColumnText(1);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    return Text;
  }

  const TDmRead &F = TDmRead::Get();
};

// ---- Every row of a long result ----

enum class TSizeAt { BeforeExecute, AfterExecute, AfterBind };

struct TBulkCase {
  bool AutoCommit;
  TSizeAt SizeAt;
  SQLULEN RowsetSize;
  int Rows;
};

TEST_F(TResultReadingTest, EveryRowArrivesWhateverTheOrderOfRowsetSizeBindingAndExecute) {
  const TBulkCase Cases[] = {
      {false, TSizeAt::AfterExecute, 1000, 30000},   {false, TSizeAt::AfterBind, 1000, 30000},
      {false, TSizeAt::AfterExecute, 70000, 150000}, {false, TSizeAt::BeforeExecute, 1000, 30000},
      {false, TSizeAt::AfterExecute, 7, 3000},       {true, TSizeAt::AfterExecute, 1000, 30000},
      {true, TSizeAt::AfterBind, 70000, 150000},     {true, TSizeAt::BeforeExecute, 300, 30000},
  };
  for (const TBulkCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << "autocommit " << C.AutoCommit << " size at " << static_cast<int>(C.SizeAt)
                                    << " rowset " << C.RowsetSize);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
    SetAutoCommit(C.AutoCommit);
    SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
    if (!C.AutoCommit) {
      // An earlier statement of the transaction: the read runs inside it.
      ASSERT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
    std::vector<SQLINTEGER> Ids(C.RowsetSize);
    SQLULEN Fetched = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0)));
    if (C.SizeAt == TSizeAt::BeforeExecute) {
      SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, C.RowsetSize);
    }
    ASSERT_EQ(ExecDirect(Utf8ToString("SELECT g FROM generate_series(1, " + std::to_string(C.Rows) + ") g")),
              SQL_SUCCESS)
        << Diag();
    if (C.SizeAt == TSizeAt::AfterExecute) {
      SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, C.RowsetSize);
    }
    ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids.data(), 0, nullptr), SQL_SUCCESS) << Diag();
    if (C.SizeAt == TSizeAt::AfterBind) {
      SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, C.RowsetSize);
    }
    long long Rows = 0;
    bool InOrder = true;
    SQLRETURN R;
    while ((R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
      for (SQLULEN I = 0; I < Fetched; ++I) {
        InOrder = InOrder && Ids[I] == Rows + 1;
        ++Rows;
      }
    }
    EXPECT_EQ(R, SQL_NO_DATA) << Diag();
    EXPECT_EQ(Rows, C.Rows);
    EXPECT_TRUE(InOrder);
    if (!C.AutoCommit) {
      ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
    }
  }
}

// A million rows read in a transaction, the rowset size set after execute: every row, in
// memory that does not grow with the result.
TEST_F(TResultReadingTest, AMillionRowsReadAfterExecuteInFlatMemory) {
  constexpr int Total = 1000000;
  constexpr SQLULEN Size = 1000;
  SetAutoCommit(false);
  ASSERT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT g, 'row ' || g FROM generate_series(1, " + std::to_string(Total) + ") g")),
            SQL_SUCCESS)
      << Diag();
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, Size);
  SQLULEN Fetched = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0)));
  std::vector<SQLINTEGER> Ids(Size);
  std::vector<char> Text(Size * 16);
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids.data(), 0, nullptr), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Text.data(), 16, nullptr), SQL_SUCCESS) << Diag();
  long long Rows = 0;
  long Start = 0;
  long Peak = 0;
  SQLINTEGER Last = 0;
  std::string LastText;
  SQLRETURN R;
  while ((R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
    Rows += static_cast<long long>(Fetched);
    Last = Ids[Fetched - 1];
    LastText = &Text[(Fetched - 1) * 16];
    if (Rows == static_cast<long long>(Size) * 10) {
      Start = LiveKiB();
    } else if (Rows % 100000 == 0) {
      Peak = std::max(Peak, LiveKiB());
    }
  }
  EXPECT_EQ(R, SQL_NO_DATA) << Diag();
  EXPECT_EQ(Rows, Total);
  EXPECT_EQ(Last, Total);
  EXPECT_EQ(LastText, "row " + std::to_string(Total));
  // The rows themselves take some 30 MB; kept, they would show far beyond this bound.
  EXPECT_LT(Peak - Start, 8 * 1024) << "memory growth in KiB";
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
}

// A statement without FROM runs on the server as a function call; its long result is read
// whole in either commit mode, row by row and in rowsets.
TEST_F(TResultReadingTest, AResultWithoutFromIsReadWhole) {
  for (bool AutoCommit : {true, false}) {
    for (SQLULEN Size : {SQLULEN{1}, SQLULEN{150}}) {
      SCOPED_TRACE(testing::Message() << "autocommit " << AutoCommit << " rowset " << Size);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
      SetAutoCommit(AutoCommit);
      SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, Size);
      std::vector<SQLINTEGER> Ids(Size);
      SQLULEN Fetched = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0)));
      ASSERT_EQ(ExecDirect(u"SELECT generate_series(1, 300)"), SQL_SUCCESS) << Diag();
      ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids.data(), 0, nullptr), SQL_SUCCESS) << Diag();
      std::vector<SQLINTEGER> Seen;
      SQLRETURN R;
      while ((R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
        Seen.insert(Seen.end(), Ids.begin(), Ids.begin() + static_cast<long>(Fetched));
      }
      EXPECT_EQ(R, SQL_NO_DATA) << Diag();
      ASSERT_EQ(Seen.size(), 300u);
      EXPECT_EQ(Seen.front(), 1);
      EXPECT_EQ(Seen.back(), 300);
      // The connection serves the next statement.
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
      EXPECT_EQ(ScalarText(u"SELECT 41 + 1"), "42");
      if (!AutoCommit) {
        ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
      }
    }
  }
}

// ---- Moving before the first rowset ----

TEST_F(TResultReadingTest, PriorFromTheFirstRowsetEndsBeforeTheStart) {
  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 10);
  SQLINTEGER Ids[10] = {};
  SQLULEN Fetched = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0)));
  ASSERT_EQ(ExecDirect(u"SELECT g FROM generate_series(1, 35) g ORDER BY g"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids, 0, nullptr), SQL_SUCCESS) << Diag();
  struct TStep {
    SQLSMALLINT Orientation;
    SQLRETURN Expected;
    SQLINTEGER FirstId;
  };
  const TStep Steps[] = {
      {SQL_FETCH_NEXT, SQL_SUCCESS, 1},  {SQL_FETCH_PRIOR, SQL_NO_DATA, 0}, {SQL_FETCH_PRIOR, SQL_NO_DATA, 0},
      {SQL_FETCH_NEXT, SQL_SUCCESS, 1},  {SQL_FETCH_NEXT, SQL_SUCCESS, 11}, {SQL_FETCH_PRIOR, SQL_SUCCESS, 1},
      {SQL_FETCH_PRIOR, SQL_NO_DATA, 0}, {SQL_FETCH_FIRST, SQL_SUCCESS, 1}, {SQL_FETCH_PRIOR, SQL_NO_DATA, 0},
  };
  for (const TStep &S : Steps) {
    SCOPED_TRACE(testing::Message() << "orientation " << S.Orientation);
    EXPECT_EQ(F.SQLFetchScroll(Stmt, S.Orientation, 0), S.Expected) << Diag();
    if (S.Expected == SQL_SUCCESS) {
      EXPECT_EQ(Ids[0], S.FirstId);
    } else {
      EXPECT_EQ(Fetched, 0u);
    }
  }
  // Reading backwards from the end ends.
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Ids[0], 26);
  std::vector<SQLINTEGER> Starts{Ids[0]};
  for (int Guard = 0; Guard < 10 && SQL_SUCCEEDED(F.SQLFetchScroll(Stmt, SQL_FETCH_PRIOR, 0)); ++Guard) {
    Starts.push_back(Ids[0]);
  }
  EXPECT_EQ(Starts, (std::vector<SQLINTEGER>{26, 16, 6, 1}));
}

// ---- Columns of types without a binary form ----

TEST_F(TResultReadingTest, ColumnsOfTypesWithoutABinaryReaderReadAsTheServersText) {
  const char16_t *Expressions[] = {
      u"'{a,\"b c\"}'::_text",
      u"current_schemas(true)",
      u"'1 2'::int2vector",
      u"'3 4'::oidvector",
      u"'now'::regproc",
      u"'(0,1)'::tid",
      u"'42'::xid",
      u"'7'::cid",
      u"'192.0.2.1/24'::inet",
      u"'192.0.2.0/24'::cidr",
      u"'08:00:2b:01:02:03'::macaddr",
      u"B'101'",
      u"'{\"a\": 1}'::jsonb",
      u"'{1,NULL,3}'::_int4",
  };
  for (const char16_t *Expression : Expressions) {
    SCOPED_TRACE(Utf8(Expression));
    // Several rows, so a misread value would run into the next one.
    const std::u16string Sql =
        u"SELECT v, v::text FROM (SELECT " + std::u16string(Expression) + u" AS v) s, generate_series(1, 3)";
    ASSERT_EQ(ExecDirect(Sql), SQL_SUCCESS) << Diag();
    for (int Row = 0; Row < 3; ++Row) {
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      const std::string Server = ColumnText(2);
      EXPECT_EQ(ColumnText(1), Server);
    }
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_NO_DATA) << Diag();
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }
  // The connection serves the next statement.
  EXPECT_EQ(ScalarText(u"SELECT 6 * 7"), "42");
}

// SQLGetData keeps a plan per column: reading the columns in turn, changing a column's C
// type or buffer between rows, taking the type from the bound record, and a next result on
// the same statement with other column types must each give what a lone call gives.
TEST_F(TResultReadingTest, GetDataPerColumnFollowsEveryChangeOfTypeBufferAndResult) {
  ASSERT_EQ(
      ExecDirect(u"SELECT g AS n, 'text-' || g AS t, (g * 1.25)::numeric(6, 2) AS d FROM generate_series(1, 4) g"),
      SQL_SUCCESS)
      << Diag();
  for (int Row = 1; Row <= 4; ++Row) {
    SCOPED_TRACE(Row);
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    SQLLEN Ind = 0;
    if (Row % 2 == 1) {
      SQLINTEGER N = 0;
      ASSERT_EQ(F.SQLGetData(Stmt, 1, SQL_C_SLONG, &N, 0, &Ind), SQL_SUCCESS) << Diag();
      EXPECT_EQ(N, Row);
      // A buffer too small for the text: the first piece, then the rest.
      char Small[4] = {0};
      ASSERT_EQ(F.SQLGetData(Stmt, 2, SQL_C_CHAR, Small, sizeof Small, &Ind), SQL_SUCCESS_WITH_INFO) << Diag();
      EXPECT_STREQ(Small, "tex");
      EXPECT_EQ(Ind, 6);
      EXPECT_EQ(ColumnText(2), "t-" + std::to_string(Row));
      double D = 0;
      ASSERT_EQ(F.SQLGetData(Stmt, 3, SQL_C_DOUBLE, &D, 0, &Ind), SQL_SUCCESS) << Diag();
      EXPECT_DOUBLE_EQ(D, Row * 1.25);
    } else {
      // The same columns as other C types and out of order.
      EXPECT_EQ(ColumnText(3), std::to_string(Row * 5 / 4) + "." + (Row % 4 == 2 ? "50" : "00"));
      SQLWCHAR Wide[32] = {0};
      ASSERT_EQ(F.SQLGetData(Stmt, 2, SQL_C_WCHAR, Wide, sizeof Wide, &Ind), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Ind, static_cast<SQLLEN>(6 * sizeof(SQLWCHAR)));
      EXPECT_EQ(Utf8(FromWide(Wide)), "text-" + std::to_string(Row));
      SQLBIGINT Big = -1;  // all bits set: a four-byte write would show
      ASSERT_EQ(F.SQLGetData(Stmt, 1, SQL_C_SBIGINT, &Big, 0, &Ind), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Big, Row);
      EXPECT_EQ(Ind, static_cast<SQLLEN>(sizeof Big));
    }
  }
  EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_NO_DATA) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);

  // The C type from the bound record of a column that is not read by the fetch.
  SQLINTEGER Unused = 0;
  SQLLEN UnusedInd = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(F.SQLBindCol(Stmt, 2, SQL_C_SLONG, &Unused, 0, &UnusedInd))) << Diag();
  ASSERT_EQ(ExecDirect(u"SELECT 'abc' AS n, 7 AS t"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Unused, 7);
  SQLINTEGER ByArd = 0;
  SQLLEN Ind = 0;
  ASSERT_EQ(F.SQLGetData(Stmt, 2, SQL_ARD_TYPE, &ByArd, 0, &Ind), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ByArd, 7);
  // Column 1, an integer in the result before, is text now: refused as a number, then read.
  SQLINTEGER NotANumber = 0;
  EXPECT_EQ(F.SQLGetData(Stmt, 1, SQL_C_SLONG, &NotANumber, 0, &Ind), SQL_ERROR);
  EXPECT_EQ(ColumnText(1), "abc");
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
}

// A refcursor column, as a procedure's result set comes, is a character column holding the
// cursor's name, which the application fetches from.
TEST_F(TResultReadingTest, ARefcursorColumnIsTheCursorsName) {
  SetAutoCommit(false);
  ASSERT_EQ(ExecDirect(u"DECLARE qn_rc CURSOR FOR SELECT g FROM generate_series(1, 3) g"), SQL_SUCCESS) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  ASSERT_EQ(ExecDirect(u"SELECT 'qn_rc'::refcursor AS r"), SQL_SUCCESS) << Diag();
  SQLWCHAR Name[64] = {0};
  SQLSMALLINT NameLength = 0;
  SQLSMALLINT Type = 0;
  SQLULEN Size = 0;
  SQLSMALLINT Digits = 0;
  SQLSMALLINT Nullable = 0;
  ASSERT_EQ(F.SQLDescribeColW(Stmt, 1, Name, 64, &NameLength, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS) << Diag();
  EXPECT_TRUE(Type == SQL_VARCHAR || Type == SQL_WVARCHAR || Type == SQL_CHAR || Type == SQL_WCHAR) << Type;
  EXPECT_GT(Size, 0u);
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  const std::string Cursor = ColumnText(1);
  EXPECT_EQ(Cursor, "qn_rc");
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  ASSERT_EQ(ExecDirect(Utf8ToString("FETCH ALL FROM " + Cursor)), SQL_SUCCESS) << Diag();
  int Rows = 0;
  while (Dm.SQLFetch(Stmt) == SQL_SUCCESS) {
    EXPECT_EQ(ColumnText(1), std::to_string(++Rows));
  }
  EXPECT_EQ(Rows, 3);
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
}

// ---- Texts of several statements ----

TEST_F(TResultReadingTest, SeveralStatementsComeAsResultsInTurn) {
  SQLWCHAR Answer[4] = {0};
  SQLSMALLINT AnswerLength = 0;
  ASSERT_EQ(F.SQLGetInfoW(Dbc, SQL_MULT_RESULT_SETS, Answer, sizeof Answer, &AnswerLength), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Answer)), "Y");
  auto Columns = [&] {
    SQLSMALLINT N = -1;
    EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &N), SQL_SUCCESS) << Diag();
    return N;
  };
  auto Rows = [&] {
    std::vector<std::string> Out;
    SQLRETURN R;
    while ((R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
      std::string Row;
      for (SQLSMALLINT C = 1, N = Columns(); C <= N; ++C) {
        Row += (C > 1 ? "," : "") + ColumnText(static_cast<SQLUSMALLINT>(C));
      }
      Out.push_back(Row);
    }
    EXPECT_EQ(R, SQL_NO_DATA) << Diag();
    return Out;
  };
  ASSERT_EQ(ExecDirect(u"SELECT 1 AS a; SELECT 'two' AS b, 3 AS c"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1"}));
  ASSERT_EQ(Dm.SQLMoreResults(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns(), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"two,3"}));
  EXPECT_EQ(Dm.SQLMoreResults(Stmt), SQL_NO_DATA) << Diag();

  // DDL, then a row count, then rows.
  ASSERT_EQ(ExecDirect(u"CREATE TEMP TABLE qn_batch (n int); INSERT INTO qn_batch VALUES (1), (2), (3);\n"
                       u"SELECT n FROM qn_batch ORDER BY n"),
            SQL_SUCCESS)
      << Diag();
  EXPECT_EQ(Columns(), 0);
  ASSERT_EQ(Dm.SQLMoreResults(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns(), 0);
  EXPECT_EQ(RowCount(), 3);
  ASSERT_EQ(Dm.SQLMoreResults(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns(), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Dm.SQLMoreResults(Stmt), SQL_NO_DATA) << Diag();

  // Rows left unread, then the counts of each command.
  ASSERT_EQ(ExecDirect(u"SELECT n FROM qn_batch; UPDATE qn_batch SET n = n + 1 WHERE n > 1; DELETE FROM qn_batch"),
            SQL_SUCCESS)
      << Diag();
  EXPECT_EQ(Columns(), 1);
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLMoreResults(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowCount(), 2);
  ASSERT_EQ(Dm.SQLMoreResults(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowCount(), 3);
  EXPECT_EQ(Dm.SQLMoreResults(Stmt), SQL_NO_DATA) << Diag();

  // Prepared, described and executed, the text runs once.
  ASSERT_EQ(Prepare(u"SELECT 1 AS a; INSERT INTO qn_batch VALUES (5)"), SQL_SUCCESS) << Diag();
  Columns();
  ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1"}));
  ASSERT_EQ(Dm.SQLMoreResults(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowCount(), 1);
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  EXPECT_EQ(ScalarText(u"SELECT count(*) FROM qn_batch"), "1");
  ASSERT_EQ(ExecDirect(u"DELETE FROM qn_batch"), SQL_SUCCESS) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);

  // Markers in several statements take their values in order.
  SQLINTEGER Number = 41;
  char Text[] = "it's; here";
  SQLLEN TextLength = SQL_NTS;
  ASSERT_EQ(F.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Number, 0, nullptr),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(F.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, Text, 0, &TextLength),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(ExecDirect(u"INSERT INTO qn_batch VALUES (?); SELECT n + 1, ? FROM qn_batch"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowCount(), 1);
  ASSERT_EQ(Dm.SQLMoreResults(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"42,it's; here"}));
  EXPECT_EQ(Dm.SQLMoreResults(Stmt), SQL_NO_DATA) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(ExecDirect(u"DELETE FROM qn_batch"), SQL_SUCCESS) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);

  // A failing statement fails the text, which runs as one transaction: nothing is kept.
  EXPECT_EQ(ExecDirect(u"INSERT INTO qn_batch VALUES (7); SELECT 1 / 0"), SQL_ERROR);
  EXPECT_NE(Diag().find("division by zero"), std::string::npos) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  EXPECT_EQ(ScalarText(u"SELECT count(*) FROM qn_batch"), "0");
  // A semicolon inside a literal or a comment does not split the text.
  EXPECT_EQ(ScalarText(u"SELECT 'a;b' -- ; SELECT 2\n"), "a;b");
}

// As isql and DBD::ODBC run every statement: SQLPrepare, SQLExecute, then SQLNumResultCols,
// SQLDescribeCol and the values of each result in turn; executed twice, and compared with
// SQLExecDirect of the same text.
TEST_F(TResultReadingTest, EachResultOfAPreparedTextOfSeveralStatementsHasItsOwnColumns) {
  // Results: "names=values" per result, "#count" for one without rows, joined by " | ".
  auto Results = [&] {
    std::string Out;
    for (SQLRETURN More = SQL_SUCCESS; More == SQL_SUCCESS; More = Dm.SQLMoreResults(Stmt)) {
      SQLSMALLINT N = -1;
      EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &N), SQL_SUCCESS) << Diag();
      std::string One;
      if (N <= 0) {
        One = "#" + std::to_string(RowCount());
      }
      for (SQLSMALLINT C = 1; C <= N; ++C) {
        SQLWCHAR Name[64] = {0};
        SQLSMALLINT NameLength = 0;
        SQLSMALLINT Type = 0;
        SQLULEN Size = 0;
        SQLSMALLINT Digits = 0;
        SQLSMALLINT Nullable = 0;
        EXPECT_EQ(F.SQLDescribeColW(Stmt, static_cast<SQLUSMALLINT>(C), Name, 64, &NameLength, &Type, &Size, &Digits,
                                    &Nullable),
                  SQL_SUCCESS)
            << Diag();
        One += (C > 1 ? "," : "") + Utf8(FromWide(Name));
      }
      if (N > 0) {
        One += "=";
        SQLRETURN R;
        for (int Row = 0; (R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS; ++Row) {
          for (SQLSMALLINT C = 1; C <= N; ++C) {
            One += (Row > 0 && C == 1 ? ";" : C > 1 ? "," : "") + ColumnText(static_cast<SQLUSMALLINT>(C));
          }
        }
        EXPECT_EQ(R, SQL_NO_DATA) << Diag();
      }
      Out += (Out.empty() ? "" : " | ") + One;
    }
    return Out;
  };
  struct TCase {
    std::u16string SQL;
    std::string Expected;
  };
  const TCase Cases[] = {
      {u"select 1 as a, 2 as b; select 'x' as c;", "a,b=1,2 | c=x"},
      {u"SELECT 'x' AS c; SELECT 1 AS a, 2 AS b", "c=x | a,b=1,2"},
      {u"SELECT 1 AS n; SELECT repeat('w', 300)::text AS t, 2.5::numeric(4,1) AS d, NULL::int AS z",
       "n=1 | t,d,z=" + std::string(300, 'w') + ",2.5,NULL"},
      {u"SELECT n FROM generate_series(1, 3) n; CREATE TEMP TABLE qn_prep_multi (v text); "
       u"INSERT INTO qn_prep_multi VALUES ('p'), ('q'); SELECT v, length(v) AS l FROM qn_prep_multi ORDER BY v; "
       u"DROP TABLE qn_prep_multi",
       "n=1;2;3 | #0 | #2 | v,l=p,1;q,1 | #0"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    ASSERT_EQ(ExecDirect(C.SQL), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Results(), C.Expected);
    ASSERT_EQ(Prepare(C.SQL), SQL_SUCCESS) << Diag();
    for (int Run = 1; Run <= 2; ++Run) {
      SCOPED_TRACE(Run);
      ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Results(), C.Expected);
    }
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }
}

}  // namespace
}  // namespace qn
