// Positioned updates and bulk operations through the real unixODBC Driver Manager against
// the role posing as Redshift: SQLSetPos positions, refreshes, updates and deletes rows of a
// static cursor over a table with a primary key; SQLBulkOperations adds rows (with column
// data at execution) and works by bookmark. Each case checks what reached the server with
// psql, the row statuses, the row counts and the diagnostics.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

struct TDmRowOps {
  static const TDmRowOps &Get() {
    static const TDmRowOps *F = [] {
      auto *D = new TDmRowOps();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
#define QN_DM_LOAD(Name) \
  D->Name = Library != nullptr ? reinterpret_cast<decltype(&::Name)>(dlsym(Library, #Name)) : nullptr;
      QN_DM_LOAD(SQLBindCol)
      QN_DM_LOAD(SQLFetchScroll)
      QN_DM_LOAD(SQLGetData)
      QN_DM_LOAD(SQLSetPos)
      QN_DM_LOAD(SQLBulkOperations)
      QN_DM_LOAD(SQLParamData)
      QN_DM_LOAD(SQLPutData)
      QN_DM_LOAD(SQLGetFunctions)
      QN_DM_LOAD(SQLGetInfoW)
      QN_DM_LOAD(SQLGetCursorNameW)
      QN_DM_LOAD(SQLSetCursorNameW)
      QN_DM_LOAD(SQLGetDiagFieldW)
#undef QN_DM_LOAD
      return D;
    }();
    return *F;
  }
#define QN_DM_FUNCTION(Name) decltype(&::Name) Name = nullptr;
  QN_DM_FUNCTION(SQLBindCol)
  QN_DM_FUNCTION(SQLFetchScroll)
  QN_DM_FUNCTION(SQLGetData)
  QN_DM_FUNCTION(SQLSetPos)
  QN_DM_FUNCTION(SQLBulkOperations)
  QN_DM_FUNCTION(SQLParamData)
  QN_DM_FUNCTION(SQLPutData)
  QN_DM_FUNCTION(SQLGetFunctions)
  QN_DM_FUNCTION(SQLGetInfoW)
  QN_DM_FUNCTION(SQLGetCursorNameW)
  QN_DM_FUNCTION(SQLSetCursorNameW)
  QN_DM_FUNCTION(SQLGetDiagFieldW)
#undef QN_DM_FUNCTION
};

constexpr int Rows = 10;

class TSetPosTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    T = "setpos_" + std::to_string(getpid());
    Psql("DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T +
         " (id int PRIMARY KEY, name varchar(20), n int); INSERT INTO " + T +
         " SELECT g, 'r' || g, g * 10 FROM generate_series(1, 12) g");
    // Rows change only through a cursor that says so, as applications that change them ask.
    SetAttr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES);
  }
  void TearDown() override {
    if (!T.empty() && Stmt != nullptr) {
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      Psql("DROP TABLE IF EXISTS " + T);
    }
    test::TDmStatementTest::TearDown();
  }
  void SetAttr(SQLINTEGER Attribute, SQLULEN Value) {
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, Attribute, reinterpret_cast<SQLPOINTER>(Value), 0))) << Diag();
  }
  void SetAttrPtr(SQLINTEGER Attribute, void *Value) {
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, Attribute, Value, 0))) << Diag();
  }
  // Open: a static cursor of Rows rows a rowset over the table, its columns bound, the
  // first rowset fetched.
  void Open(SQLULEN CursorType = SQL_CURSOR_STATIC, bool WithBookmarks = false) {
    SetCursor(CursorType, WithBookmarks);
    Select(CursorType, WithBookmarks);
  }
  // SetCursor: the cursor's attributes, set before the statement runs.
  void SetCursor(SQLULEN CursorType, bool WithBookmarks = false) {
    SetAttr(SQL_ATTR_CURSOR_TYPE, CursorType);
    SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, Rows);
    SetAttrPtr(SQL_ATTR_ROW_STATUS_PTR, Status);
    SetAttrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched);
    if (WithBookmarks) {
      SetAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    }
  }
  // Select: the table's rows through the cursor SetCursor set.
  void Select(SQLULEN CursorType, bool WithBookmarks = false) {
    ASSERT_EQ(ExecDirect(Utf8ToString("SELECT id, name, n FROM " + T + " ORDER BY id")), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids, 0, IdInd), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Names, sizeof Names[0], NameInd), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 3, SQL_C_SLONG, Ns, 0, NInd), SQL_SUCCESS) << Diag();
    if (WithBookmarks) {
      ASSERT_EQ(F.SQLBindCol(Stmt, 0, SQL_C_VARBOOKMARK, Marks, sizeof Marks[0], MarkInd), SQL_SUCCESS) << Diag();
    }
    if (CursorType == SQL_CURSOR_FORWARD_ONLY) {
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    } else {
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
    }
    ASSERT_EQ(Fetched, static_cast<SQLULEN>(Rows));
  }
  void SetName(int Row, const char *Text) {
    std::strcpy(reinterpret_cast<char *>(Names[Row]), Text);
    NameInd[Row] = SQL_NTS;
  }
  std::string Table() const {
    return Psql("SELECT string_agg(id || ':' || name || ':' || n, ',' ORDER BY id) FROM " + T);
  }
  std::string Statuses() const {
    std::string Out;
    for (int I = 0; I < Rows; ++I) {
      Out += std::to_string(Status[I]);
    }
    return Out;
  }
  // DiagRows: "STATE row" of every record.
  std::vector<std::string> DiagRows() const {
    std::vector<std::string> Out;
    for (SQLSMALLINT I = 1;; ++I) {
      SQLWCHAR State[6] = {0};
      SQLINTEGER Native = 0;
      SQLSMALLINT Length = 0;
      SQLWCHAR Message[512];
      if (!SQL_SUCCEEDED(Dm.SQLGetDiagRecW(SQL_HANDLE_STMT, Stmt, I, State, &Native, Message, 512, &Length))) {
        return Out;
      }
      SQLLEN Row = 0;
      F.SQLGetDiagFieldW(SQL_HANDLE_STMT, Stmt, I, SQL_DIAG_ROW_NUMBER, &Row, 0, nullptr);
      Out.push_back(Utf8(FromWide(State)) + " " + std::to_string(Row));
    }
  }

  const TDmRowOps &F = TDmRowOps::Get();
  std::string T;
  SQLINTEGER Ids[Rows] = {};
  SQLLEN IdInd[Rows] = {};
  SQLCHAR Names[Rows][24] = {};
  SQLLEN NameInd[Rows] = {};
  SQLINTEGER Ns[Rows] = {};
  SQLLEN NInd[Rows] = {};
  SQLUSMALLINT Status[Rows] = {};
  SQLULEN Fetched = 0;
  SQLCHAR Marks[Rows][8] = {};
  SQLLEN MarkInd[Rows] = {};
};

// One row updated from its bound buffers: only that row changes on the server, only its
// status says so, the row count is 1, and the cursor shows the new values when the row is
// positioned on and read, or refreshed.
TEST_F(TSetPosTest, UpdateOfOneRowSendsThatRowOnly) {
  Open();
  SetName(2, "it's \\ new");
  Ns[2] = 777;
  SetName(4, "not sent");  // changed in the buffer but not asked for
  ASSERT_EQ(F.SQLSetPos(Stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Statuses(), "0020000000");
  EXPECT_EQ(RowCount(), 1);
  EXPECT_EQ(Table(),
            "1:r1:10,2:r2:20,3:it's \\ new:777,4:r4:40,5:r5:50,6:r6:60,7:r7:70,8:r8:80,9:r9:90,10:r10:100,"
            "11:r11:110,12:r12:120");
  // The row store took the change: SQLGetData on the positioned row and a refresh of the
  // rowset both read it back without the server.
  SetName(2, "scratch");
  Ns[2] = 0;
  ASSERT_EQ(F.SQLSetPos(Stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  SQLCHAR Text[32] = {};
  SQLLEN Len = 0;
  ASSERT_EQ(F.SQLGetData(Stmt, 2, SQL_C_CHAR, Text, sizeof Text, &Len), SQL_SUCCESS) << Diag();
  EXPECT_STREQ(reinterpret_cast<char *>(Text), "it's \\ new");
  ASSERT_EQ(F.SQLSetPos(Stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_STREQ(reinterpret_cast<char *>(Names[2]), "it's \\ new");
  EXPECT_EQ(Ns[2], 777);
  EXPECT_STREQ(reinterpret_cast<char *>(Names[4]), "r5");
  EXPECT_EQ(Statuses(), "0000000000");
  // Scrolling away and back reads the changed row from the cursor too.
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
  EXPECT_STREQ(reinterpret_cast<char *>(Names[2]), "it's \\ new");
}

// Deleting a row removes it on the server and marks it deleted; the same row cannot be
// deleted or positioned on again, and the rowset's other rows stay reachable.
TEST_F(TSetPosTest, DeleteMarksTheRowAndRefusesItAfterwards) {
  Open();
  ASSERT_EQ(F.SQLSetPos(Stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Statuses(), "0100000000");
  EXPECT_EQ(RowCount(), 1);
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + T), "1,3,4,5,6,7,8,9,10,11,12");
  struct TCase {
    SQLSETPOSIROW Row;
    SQLUSMALLINT Operation;
    const char *State;
  } Cases[] = {
      {2, SQL_DELETE, "24000"},   {2, SQL_UPDATE, "24000"},  {2, SQL_POSITION, "24000"},
      {0, SQL_POSITION, "HY109"}, {11, SQL_UPDATE, "HY107"}, {1, 9, "HY092"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Row) + " " + std::to_string(C.Operation));
    EXPECT_EQ(F.SQLSetPos(Stmt, C.Row, C.Operation, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), C.State) << Diag();
  }
  EXPECT_EQ(Statuses(), "0100000000");
  ASSERT_EQ(F.SQLSetPos(Stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + T), "1,4,5,6,7,8,9,10,11,12");
  // The cursor no longer holds the deleted rows.
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Ids[0], 1);
  EXPECT_EQ(Ids[1], 4);
}

// SQLSetPos over the whole rowset skips the rows the operation array ignores (their status
// entries read as after the fetch) and leaves a column whose length buffer says
// SQL_COLUMN_IGNORE out of the statement.
TEST_F(TSetPosTest, BulkUpdateSkipsIgnoredRowsAndColumns) {
  Open();
  SQLUSMALLINT Operations[Rows];
  for (int I = 0; I < Rows; ++I) {
    Operations[I] = I == 1 ? SQL_ROW_IGNORE : SQL_ROW_PROCEED;
    Ns[I] = -Ids[I];
    NameInd[I] = SQL_COLUMN_IGNORE;
    std::strcpy(reinterpret_cast<char *>(Names[I]), "never");
  }
  SetAttrPtr(SQL_ATTR_ROW_OPERATION_PTR, Operations);
  ASSERT_EQ(F.SQLSetPos(Stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Statuses(), "2022222222");
  EXPECT_EQ(RowCount(), 9);
  EXPECT_EQ(Table(),
            "1:r1:-1,2:r2:20,3:r3:-3,4:r4:-4,5:r5:-5,6:r6:-6,7:r7:-7,8:r8:-8,9:r9:-9,10:r10:-10,"
            "11:r11:110,12:r12:120");
}

// A row that vanished on the server since the fetch (or had its key changed) is not
// reported as updated or deleted: the row fails with 01001, its status says so, and the
// cursor keeps the row as it was.
TEST_F(TSetPosTest, ARowGoneOnTheServerFailsItsRow) {
  Open();
  Psql("DELETE FROM " + T + " WHERE id = 4; UPDATE " + T + " SET id = 105 WHERE id = 5");
  SetName(3, "lost");
  EXPECT_EQ(F.SQLSetPos(Stmt, 4, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(DiagRows(), std::vector<std::string>{"01001 4"});
  EXPECT_EQ(Status[3], SQL_ROW_ERROR);
  EXPECT_EQ(F.SQLSetPos(Stmt, 5, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(DiagRows(), std::vector<std::string>{"01001 5"});
  EXPECT_EQ(Status[4], SQL_ROW_ERROR);
  // In a whole-rowset update the rows still there change; the gone ones report.
  for (int I = 0; I < Rows; ++I) {
    Ns[I] = 1;
  }
  EXPECT_EQ(F.SQLSetPos(Stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(DiagRows(), (std::vector<std::string>{"01001 4", "01001 5"}));
  EXPECT_EQ(Statuses(), "2225522222");
  EXPECT_EQ(RowCount(), 8);
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || n, ',' ORDER BY id) FROM " + T),
            "1:1,2:1,3:1,6:1,7:1,8:1,9:1,10:1,11:110,12:120,105:50");
  ASSERT_EQ(F.SQLSetPos(Stmt, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  SQLCHAR Text[32] = {};
  SQLLEN Len = 0;
  ASSERT_EQ(F.SQLGetData(Stmt, 2, SQL_C_CHAR, Text, sizeof Text, &Len), SQL_SUCCESS) << Diag();
  EXPECT_STREQ(reinterpret_cast<char *>(Text), "r4");
}

// A row whose other values changed on the server since the fetch is neither overwritten nor
// deleted: the operation reports the row with 01001, whichever value changed (a text, a
// number, one set to NULL).
TEST_F(TSetPosTest, ARowChangedOnTheServerIsNotOverwritten) {
  Psql("UPDATE " + T + " SET name = NULL WHERE id = 6");
  Open();
  Psql("UPDATE " + T + " SET name = 'theirs' WHERE id = 2; UPDATE " + T + " SET n = 0 WHERE id = 3; UPDATE " + T +
       " SET name = NULL WHERE id = 4");
  struct TCase {
    SQLSETPOSIROW Row;
    SQLUSMALLINT Operation;
  } Cases[] = {{2, SQL_UPDATE}, {3, SQL_UPDATE}, {4, SQL_DELETE}, {2, SQL_DELETE}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Row) + " " + std::to_string(C.Operation));
    SetName(static_cast<int>(C.Row) - 1, "mine");
    EXPECT_EQ(F.SQLSetPos(Stmt, C.Row, C.Operation, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(DiagRows(), std::vector<std::string>{"01001 " + std::to_string(C.Row)});
    EXPECT_EQ(Status[C.Row - 1], SQL_ROW_ERROR);
  }
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || coalesce(name, '-') || ':' || n, ',' ORDER BY id) FROM " + T +
                 " WHERE id <= 5"),
            "1:r1:10,2:theirs:20,3:r3:0,4:-:40,5:r5:50");
  // A NULL as fetched is matched as NULL: that row updates.
  EXPECT_EQ(NameInd[5], SQL_NULL_DATA);
  Ns[5] = 66;
  ASSERT_EQ(F.SQLSetPos(Stmt, 6, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT coalesce(name, '-') || ':' || n FROM " + T + " WHERE id = 6"), "-:66");
}

// New values of every common column type, given as text and as the type's own C type, reach
// the server as the server prints them, for an update and for an added row.
TEST_F(TSetPosTest, ValuesOfEachTypeArriveAsGiven) {
  const std::string K = T + "_types";
  Psql("DROP TABLE IF EXISTS " + K + "; CREATE TABLE " + K +
       " (id int PRIMARY KEY, num numeric(12,3), f8 float8, b boolean, d date, ts timestamp, big bigint,"
       " sm smallint, txt varchar(256), wide numeric(30,10)); INSERT INTO " +
       K + " VALUES (1, 1, 1, false, '2000-01-01', '2000-01-01 00:00:00', 1, 1, 'a', 0)");
  struct TColumn {
    const char *Name;
    const char *Text;    // the value given as SQL_C_CHAR
    const char *Server;  // what psql prints afterwards
  } Columns[] = {
      {"num", "-1234.567", "-1234.567"},
      {"f8", "0.1", "0.1"},
      {"b", "1", "true"},
      {"d", "2024-02-29", "2024-02-29"},
      {"ts", "2024-02-29 23:59:58.123456", "2024-02-29 23:59:58.123456"},
      {"big", "-9223372036854775807", "-9223372036854775807"},
      {"sm", "-32768", "-32768"},
      {"txt", "O'Brien \\ \xC3\xA9\xE2\x82\xAC", "O'Brien \\ \xC3\xA9\xE2\x82\xAC"},
      {"wide", "12345678901234567890.0123456789", "12345678901234567890.0123456789"},
  };
  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  std::string Select = "SELECT id";
  for (const TColumn &C : Columns) {
    Select += std::string(", ") + C.Name;
  }
  ASSERT_EQ(ExecDirect(Utf8ToString(Select + " FROM " + K)), SQL_SUCCESS) << Diag();
  constexpr size_t N = sizeof Columns / sizeof Columns[0];
  SQLCHAR Text[N][64] = {};
  SQLLEN Len[N] = {};
  SQLINTEGER Id = 0;
  SQLLEN IdLen = 0;
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, &Id, 0, &IdLen), SQL_SUCCESS) << Diag();
  for (size_t I = 0; I < N; ++I) {
    ASSERT_EQ(F.SQLBindCol(Stmt, static_cast<SQLUSMALLINT>(I + 2), SQL_C_CHAR, Text[I], 64, &Len[I]), SQL_SUCCESS);
  }
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag();
  for (size_t I = 0; I < N; ++I) {
    std::strcpy(reinterpret_cast<char *>(Text[I]), Columns[I].Text);
    Len[I] = SQL_NTS;
  }
  ASSERT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  Id = 2;
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_ADD), SQL_SUCCESS) << Diag();
  for (size_t I = 0; I < N; ++I) {
    SCOPED_TRACE(Columns[I].Name);
    EXPECT_EQ(Psql(std::string("SELECT string_agg(") + Columns[I].Name + "::text, '|' ORDER BY id) FROM " + K),
              std::string(Columns[I].Server) + "|" + Columns[I].Server);
  }
  // The native C types of the same columns.
  ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT id, f8, b, d, ts, big FROM " + K + " WHERE id = 1")), SQL_SUCCESS)
      << Diag();
  SQLDOUBLE F8 = 0;
  SQLCHAR B = 0;
  SQL_DATE_STRUCT D = {};
  SQL_TIMESTAMP_STRUCT Ts = {};
  SQLBIGINT Big = 0;
  SQLLEN Ind[6] = {};
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, &Id, 0, &Ind[0]), SQL_SUCCESS);
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_DOUBLE, &F8, 0, &Ind[1]), SQL_SUCCESS);
  ASSERT_EQ(F.SQLBindCol(Stmt, 3, SQL_C_BIT, &B, 0, &Ind[2]), SQL_SUCCESS);
  ASSERT_EQ(F.SQLBindCol(Stmt, 4, SQL_C_TYPE_DATE, &D, 0, &Ind[3]), SQL_SUCCESS);
  ASSERT_EQ(F.SQLBindCol(Stmt, 5, SQL_C_TYPE_TIMESTAMP, &Ts, 0, &Ind[4]), SQL_SUCCESS);
  ASSERT_EQ(F.SQLBindCol(Stmt, 6, SQL_C_SBIGINT, &Big, 0, &Ind[5]), SQL_SUCCESS);
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Ts.fraction, 123456000u);
  F8 = -2.5e-300;
  B = 0;
  D = SQL_DATE_STRUCT{1999, 12, 31};
  Ts = SQL_TIMESTAMP_STRUCT{1970, 1, 2, 3, 4, 5, 600000000};
  Big = 42;
  ASSERT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT f8 || '|' || b || '|' || d || '|' || ts || '|' || big FROM " + K + " WHERE id = 1"),
            "-2.5e-300|false|1999-12-31|1970-01-02 03:04:05.6|42");
  Psql("DROP TABLE " + K);
}

// Results the statements are built for in other ways: a table without a key finds its row
// by every value; a result of no table has no statement to run (01001); a value too long for
// its column fails its row before anything is sent.
TEST_F(TSetPosTest, ResultsWithoutKeyOrTable) {
  const std::string K = T + "_nokey";
  Psql("DROP TABLE IF EXISTS " + K + "; CREATE TABLE " + K + " (a int, s varchar(5)); INSERT INTO " + K +
       " VALUES (1, 'x'), (1, 'y'), (2, NULL)");
  struct TCase {
    std::string Select;
    SQLRETURN Expected;
    std::vector<std::string> Diags;
    SQLUSMALLINT RowStatus;
    const char *After;  // the table afterwards
  } Cases[] = {
      {"SELECT a, s FROM " + K + " ORDER BY s", SQL_SUCCESS, {}, SQL_ROW_UPDATED, "1:y,1:y2,2:-"},
      {"SELECT 1 AS a, 'q'::varchar(5) AS s", SQL_SUCCESS_WITH_INFO, {"01001 1"}, SQL_ROW_ERROR, "1:y,1:y2,2:-"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Select);
    SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
    SetAttrPtr(SQL_ATTR_ROW_STATUS_PTR, Status);
    ASSERT_EQ(ExecDirect(Utf8ToString(C.Select)), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Names, sizeof Names[0], NameInd), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
    SetName(0, "y2");
    EXPECT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), C.Expected) << Diag();
    EXPECT_EQ(DiagRows(), C.Diags);
    EXPECT_EQ(Status[0], C.RowStatus);
    EXPECT_EQ(Psql("SELECT string_agg(a || ':' || coalesce(s, '-'), ',' ORDER BY a, s) FROM " + K), C.After);
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
  }
  // Too long for varchar(5): the server's refusal fails the row, with its state.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT a, s FROM " + K + " ORDER BY s")), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Names, sizeof Names[0], NameInd), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
  SetName(0, "abcdefgh");
  EXPECT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(DiagRows(), std::vector<std::string>{"22001 1"}) << Diag();
  EXPECT_EQ(Status[0], SQL_ROW_ERROR);
  // With the column unbound nothing is left to write.
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS) << Diag();
  EXPECT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(DiagRows(), std::vector<std::string>{"01001 1"});
  EXPECT_EQ(Psql("SELECT string_agg(a || ':' || coalesce(s, '-'), ',' ORDER BY a, s) FROM " + K), "1:y,1:y2,2:-");
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  Psql("DROP TABLE " + K);
}

// Values the row store may hold other than the server does (a numeric of no declared
// scale, binary floats, times finer than milliseconds) do not stop their row from being
// found.
TEST_F(TSetPosTest, InexactValuesStillFindTheirRow) {
  const std::string K = T + "_inexact";
  Psql("DROP TABLE IF EXISTS " + K + "; CREATE TABLE " + K +
       " (id int PRIMARY KEY, u numeric, r real, f float8, t time, ts timestamp, s varchar(5)); INSERT INTO " + K +
       " VALUES (1, -0.000000000000123456789, 0.1, 1e-310, '01:02:03.456789', '2001-02-03 04:05:06.789123', 'a')");
  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT id, u, r, f, t, ts, s FROM " + K)), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 7, SQL_C_CHAR, Names, sizeof Names[0], NameInd), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag();
  SetName(0, "b");
  ASSERT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT s || '|' || u FROM " + K), "b|-0.000000000000123456789");
  ASSERT_EQ(F.SQLSetPos(Stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + K), "0");
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  Psql("DROP TABLE " + K);
}

// A keyset-driven cursor changes rows it read window by window: its own update and delete
// show when the rowset is read again (the deleted row keeps its place as a hole), and an update
// made through it checks the values it holds, so a row another session changed meanwhile
// is reported.
TEST_F(TSetPosTest, AKeysetCursorSeesItsUpdateAndDelete) {
  Open(SQL_CURSOR_KEYSET_DRIVEN);
  SQLULEN Type = 0;
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_CURSOR_TYPE, &Type, 0, nullptr), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Type, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  SetName(1, "keyset");
  ASSERT_EQ(F.SQLSetPos(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLSetPos(Stmt, 4, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Statuses(), "0201000000");
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM " + T + " WHERE id <= 5"),
            "1:r1,2:keyset,3:r3,5:r5");
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
  EXPECT_STREQ(reinterpret_cast<char *>(Names[1]), "keyset");
  EXPECT_EQ(Ids[4], 5);
  EXPECT_EQ(Statuses(), "0001000000");
  Psql("UPDATE " + T + " SET n = 0 WHERE id = 6");
  SetName(5, "mine");
  EXPECT_EQ(F.SQLSetPos(Stmt, 6, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(DiagRows(), std::vector<std::string>{"01001 6"});
  EXPECT_EQ(Psql("SELECT name || ':' || n FROM " + T + " WHERE id = 6"), "r6:0");
}

// Scrolling after rows were changed through the cursor: every fetch orientation finds the
// rowset the cursor's position names. A keyset keeps a deleted row's place as a hole that
// reads SQL_ROW_DELETED; a static cursor (which reports that it drops deleted rows) lets the
// row go. Neither moves its position: an application that deletes the first row of each
// rowset still walks the whole result. Steps: N(ext) F(irst) L(ast) P(rior) A(bsolute) n
// R(elative) n give the rowset ("D" a hole, "*" a row updated through the cursor, "" no
// data); D(elete) / U(pdate) n change rowset row n, I adds a rowset of new rows.
TEST_F(TSetPosTest, EveryOrientationKeepsItsPlaceAfterChanges) {
  constexpr int Most = 16;
  struct TStep {
    char Kind;
    int N;
    const char *Rowset;
  };
  struct TCase {
    const char *Name;
    SQLULEN Type;
    SQLULEN Size;
    std::vector<TStep> Steps;
  };
  const SQLULEN Keyset = SQL_CURSOR_KEYSET_DRIVEN;
  const SQLULEN Static = SQL_CURSOR_STATIC;
  const TCase Cases[] = {
      {"keyset, first of each rowset deleted",
       Keyset,
       4,
       {{'N', 0, "1,2,3,4"}, {'D', 1, nullptr}, {'N', 0, "5,6,7,8"}, {'D', 1, nullptr},
        {'N', 0, "9,10,11,12"}, {'D', 1, nullptr}, {'N', 0, ""}, {'F', 0, "D,2,3,4"},
        {'A', 5, "D,6,7,8"}, {'L', 0, "D,10,11,12"}, {'P', 0, "D,6,7,8"}, {'R', 1, "6,7,8,D"},
        {'R', 0, "6,7,8,D"}, {'A', -1, "12"}, {'P', 0, "8,D,10,11"}}},
      {"keyset, a row inside the rowset deleted",
       Keyset,
       4,
       {{'F', 0, "1,2,3,4"}, {'N', 0, "5,6,7,8"}, {'D', 2, nullptr}, {'R', 0, "5,D,7,8"},
        {'P', 0, "1,2,3,4"}, {'N', 0, "5,D,7,8"}, {'D', 4, nullptr}, {'N', 0, "9,10,11,12"},
        {'A', -5, "D,9,10,11"}, {'R', 2, "10,11,12"}, {'A', -6, "7,D,9,10"}}},
      {"keyset, rowsets of one",
       Keyset,
       1,
       {{'N', 0, "1"}, {'D', 1, nullptr}, {'N', 0, "2"}, {'U', 1, nullptr}, {'N', 0, "3"}, {'P', 0, "2*"},
        {'P', 0, "D"}, {'P', 0, ""}, {'N', 0, "D"}, {'A', 3, "3"}, {'R', -1, "2*"}, {'L', 0, "12"},
        {'R', 0, "12"}, {'N', 0, ""}}},
      {"keyset, a rowset larger than the result",
       Keyset,
       Most,
       {{'F', 0, "1,2,3,4,5,6,7,8,9,10,11,12"}, {'D', 3, nullptr}, {'D', 12, nullptr}, {'U', 1, nullptr},
        {'R', 0, "1*,2,D,4,5,6,7,8,9,10,11,D"}, {'N', 0, ""}, {'L', 0, "1*,2,D,4,5,6,7,8,9,10,11,D"},
        {'A', 2, "2,D,4,5,6,7,8,9,10,11,D"}}},
      {"keyset, updates and added rows",
       Keyset,
       4,
       {{'F', 0, "1,2,3,4"}, {'U', 1, nullptr}, {'N', 0, "5,6,7,8"}, {'U', 4, nullptr}, {'I', 0, nullptr},
        {'N', 0, "9,10,11,12"}, {'P', 0, "5,6,7,8*"}, {'F', 0, "1*,2,3,4"}}},
      {"static, first of each rowset deleted",
       Static,
       4,
       {{'N', 0, "1,2,3,4"}, {'D', 1, nullptr}, {'N', 0, "5,6,7,8"}, {'D', 1, nullptr},
        {'N', 0, "9,10,11,12"}, {'D', 1, nullptr}, {'N', 0, ""}, {'F', 0, "2,3,4,6"},
        {'L', 0, "8,10,11,12"}, {'A', 2, "3,4,6,7"}, {'P', 0, "2,3,4,6"}}},
      {"static, last of a rowset deleted",
       Static,
       4,
       {{'F', 0, "1,2,3,4"}, {'D', 4, nullptr}, {'N', 0, "5,6,7,8"}, {'P', 0, "1,2,3,5"}}},
      {"static, rowsets of one",
       Static,
       1,
       {{'N', 0, "1"}, {'D', 1, nullptr}, {'N', 0, "2"}, {'U', 1, nullptr}, {'N', 0, "3"}, {'D', 1, nullptr},
        {'N', 0, "4"}, {'P', 0, "2*"}, {'F', 0, "2*"}, {'L', 0, "12"}, {'D', 1, nullptr}, {'N', 0, ""},
        {'L', 0, "11"}}},
      {"static, a rowset larger than the result",
       Static,
       Most,
       {{'F', 0, "1,2,3,4,5,6,7,8,9,10,11,12"}, {'D', 3, nullptr}, {'U', 1, nullptr}, {'N', 0, ""},
        {'F', 0, "1*,2,4,5,6,7,8,9,10,11,12"}}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
    Psql("DELETE FROM " + T + "; INSERT INTO " + T + " SELECT g, 'r' || g, g * 10 FROM generate_series(1, 12) g");
    SQLINTEGER Id[Most] = {};
    SQLLEN IdLen[Most] = {};
    SQLCHAR Name[Most][24] = {};
    SQLLEN NameLen[Most] = {};
    SQLUSMALLINT Rowset[Most] = {};
    SQLULEN Got = 0;
    SetAttr(SQL_ATTR_CURSOR_TYPE, C.Type);
    SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, C.Size);
    SetAttrPtr(SQL_ATTR_ROW_STATUS_PTR, Rowset);
    SetAttrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &Got);
    ASSERT_EQ(ExecDirect(Utf8ToString("SELECT id, name FROM " + T + " ORDER BY id")), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Id, 0, IdLen), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Name, sizeof Name[0], NameLen), SQL_SUCCESS) << Diag();
    int Added = 0;
    for (size_t I = 0; I < C.Steps.size(); ++I) {
      const TStep &S = C.Steps[I];
      SCOPED_TRACE("step " + std::to_string(I + 1) + " " + S.Kind + std::to_string(S.N));
      if (S.Kind == 'D' || S.Kind == 'U') {
        if (S.Kind == 'U') {
          std::snprintf(reinterpret_cast<char *>(Name[S.N - 1]), sizeof Name[0], "u%d", Id[S.N - 1]);
          NameLen[S.N - 1] = SQL_NTS;
        }
        ASSERT_EQ(F.SQLSetPos(Stmt, static_cast<SQLSETPOSIROW>(S.N), S.Kind == 'D' ? SQL_DELETE : SQL_UPDATE,
                              SQL_LOCK_NO_CHANGE),
                  SQL_SUCCESS)
            << Diag();
        continue;
      }
      if (S.Kind == 'I') {
        for (SQLULEN R = 0; R < C.Size; ++R) {
          Id[R] = 100 + Added++;
          IdLen[R] = 0;
          std::strcpy(reinterpret_cast<char *>(Name[R]), "a");
          NameLen[R] = SQL_NTS;
        }
        ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_ADD), SQL_SUCCESS) << Diag();
        continue;
      }
      const SQLSMALLINT Orientation = S.Kind == 'N'   ? SQL_FETCH_NEXT
                                      : S.Kind == 'F' ? SQL_FETCH_FIRST
                                      : S.Kind == 'L' ? SQL_FETCH_LAST
                                      : S.Kind == 'P' ? SQL_FETCH_PRIOR
                                      : S.Kind == 'A' ? SQL_FETCH_ABSOLUTE
                                                      : SQL_FETCH_RELATIVE;
      std::fill(std::begin(Id), std::end(Id), -1);
      const SQLRETURN Rc = F.SQLFetchScroll(Stmt, Orientation, S.N);
      std::string Seen;
      if (Rc != SQL_NO_DATA) {
        ASSERT_EQ(Rc, SQL_SUCCESS) << Diag();
        for (SQLULEN R = 0; R < Got; ++R) {
          Seen += R == 0 ? "" : ",";
          if (Rowset[R] == SQL_ROW_DELETED) {
            Seen += "D";
            EXPECT_EQ(Id[R], -1) << "a hole's buffers are left alone";
            continue;
          }
          EXPECT_EQ(Rowset[R], SQL_ROW_SUCCESS) << R;
          Seen += std::to_string(Id[R]) + (Name[R][0] == 'u' ? "*" : "");
        }
      }
      EXPECT_EQ(Seen, S.Rowset);
    }
    // Each delete took the one row it named, each add its rowset: nothing more reached the server.
    int Deletes = 0;
    for (const TStep &S : C.Steps) {
      Deletes += S.Kind == 'D' ? 1 : 0;
    }
    EXPECT_EQ(Psql("SELECT count(*) FROM " + T), std::to_string(12 - Deletes + Added));
  }
}

// A handle is reused for another kind of statement: whatever it ran last (rows, a count, a
// command without either), a cursor of each type opens on it, and a keyset cursor then
// updates a row and adds one.
TEST_F(TSetPosTest, EveryCursorTypeOpensOnAHandleWhateverItRanBefore) {
  struct TBefore {
    const char *Name;
    std::string SQL;
    bool Prepared;
  };
  const TBefore Befores[] = {
      {"insert", "INSERT INTO " + T + " SELECT greatest(max(id), 1000) + 1, 'before', 0 FROM " + T, false},
      {"prepared insert", "INSERT INTO " + T + " VALUES (999, 'before', 0)", true},
      {"set", "SET datestyle TO 'ISO, MDY'", false},
      {"create", "CREATE TABLE " + T + "_made (a int)", false},
      {"delete of nothing", "DELETE FROM " + T + " WHERE id < 0", false},
      {"select", "SELECT 1", false},
  };
  const SQLULEN Types[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC};
  int Added = 0;
  for (const TBefore &B : Befores) {
    for (SQLULEN Type : Types) {
      SCOPED_TRACE(std::string(B.Name) + ", cursor type " + std::to_string(Type));
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
      // As applications do: the cursor is set once, then the handle runs what comes.
      SetCursor(Type);
      Psql("DROP TABLE IF EXISTS " + T + "_made; DELETE FROM " + T + " WHERE id = 999");
      if (B.Prepared) {
        ASSERT_EQ(Prepare(Utf8ToString(B.SQL)), SQL_SUCCESS) << Diag();
        ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
      } else {
        const SQLRETURN Rc = ExecDirect(Utf8ToString(B.SQL));
        ASSERT_TRUE(SQL_SUCCEEDED(Rc) || Rc == SQL_NO_DATA) << Diag();
      }
      ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag();
      Select(Type);
      if (HasFatalFailure()) {
        return;
      }
      EXPECT_EQ(Ids[0], 1);
      EXPECT_EQ(Ids[Rows - 1], Rows);
      if (Type != SQL_CURSOR_KEYSET_DRIVEN) {
        continue;
      }
      const std::string Name = "ks" + std::to_string(Added);
      SetName(1, Name.c_str());
      ASSERT_EQ(F.SQLSetPos(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Psql("SELECT name FROM " + T + " WHERE id = 2"), Name);
      SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
      Ids[0] = 600 + Added;
      IdInd[0] = 0;
      SetName(0, "added");
      Ns[0] = Added;
      NInd[0] = 0;
      ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_ADD), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Psql("SELECT name || ':' || n FROM " + T + " WHERE id = " + std::to_string(600 + Added)),
                "added:" + std::to_string(Added));
      ++Added;
    }
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T + " WHERE id BETWEEN 600 AND 998"), std::to_string(Added));
  Psql("DROP TABLE IF EXISTS " + T + "_made");
}

// Rows added with SQLBulkOperations: one column's value comes at execution, in pieces;
// the rows reach the server once every value has come, and the statuses say added.
TEST_F(TSetPosTest, BulkAddTakesColumnDataAtExecution) {
  Open();
  const int Added = 3;
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, Added);
  for (int I = 0; I < Added; ++I) {
    Ids[I] = 100 + I;
    Ns[I] = I;
    NInd[I] = 0;
    NameInd[I] = SQL_LEN_DATA_AT_EXEC(0);
    // The value pointer names the row, so the pieces can be checked against it.
    Names[I][0] = static_cast<SQLCHAR>('a' + I);
  }
  NInd[2] = SQL_NULL_DATA;
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_ADD), SQL_NEED_DATA) << Diag();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T + " WHERE id >= 100"), "0");
  for (int I = 0; I < Added; ++I) {
    SQLPOINTER Value = nullptr;
    ASSERT_EQ(F.SQLParamData(Stmt, &Value), SQL_NEED_DATA) << Diag();
    ASSERT_EQ(Value, Names[I]);
    const std::string First = std::string("piece ") + static_cast<char>('a' + I);
    ASSERT_EQ(F.SQLPutData(Stmt, const_cast<char *>(First.c_str()), SQL_NTS), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLPutData(Stmt, const_cast<char *>("+two"), 4), SQL_SUCCESS) << Diag();
  }
  SQLPOINTER Value = nullptr;
  ASSERT_EQ(F.SQLParamData(Stmt, &Value), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Statuses().substr(0, Added), "444");
  EXPECT_EQ(RowCount(), Added);
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || name || ':' || coalesce(n::text, '-'), ',' ORDER BY id) FROM " + T +
                 " WHERE id >= 100"),
            "100:piece a+two:0,101:piece b+two:1,102:piece c+two:-");
  // The cursor holds the added rows too.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, Rows);
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 13), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Fetched, 3u);
}

// A multirow operation whose rows all fail is an error, not a success with information; one
// with some rows carried out succeeds with information. Each row's status says which, and
// the rows refused by the driver (a text for a number) or the server (a key it has) change
// nothing there.
TEST_F(TSetPosTest, AMultirowOperationWhoseRowsAllFailIsAnError) {
  struct TCase {
    const char *Name;
    bool Add;  // SQLBulkOperations(SQL_ADD), else SQLSetPos(0, SQL_UPDATE) of the first rows
    std::vector<int> Ids;
    std::vector<const char *> Ns;
    SQLRETURN Expected;
    std::vector<std::string> Diags;
    std::string Statuses;
    std::string After;  // the rows of ids 1, 2 and from 100 afterwards
  };
  const std::string Before = "1:r1:10,2:r2:20";
  const TCase Cases[] = {
      {"one row added with a text for a number", true, {100}, {"abc"}, SQL_ERROR, {"22018 1"}, "5", Before},
      {"two rows added, each with a text for a number",
       true,
       {100, 101},
       {"abc", "def"},
       SQL_ERROR,
       {"22018 1", "22018 2"},
       "55",
       Before},
      {"one row added with a key the table has", true, {1}, {"5"}, SQL_ERROR, {"23505 1"}, "5", Before},
      {"two rows added, one with a text for a number",
       true,
       {100, 101},
       {"abc", "7"},
       SQL_SUCCESS_WITH_INFO,
       {"22018 1"},
       "54",
       Before + ",101:added:7"},
      {"a rowset updated with texts for numbers",
       false,
       {1, 2},
       {"abc", "def"},
       SQL_ERROR,
       {"22018 1", "22018 2"},
       "55",
       Before},
      {"a rowset updated, one row with a text for a number",
       false,
       {1, 2},
       {"abc", "22"},
       SQL_SUCCESS_WITH_INFO,
       {"22018 1"},
       "52",
       "1:r1:10,2:added:22"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Psql("DELETE FROM " + T + " WHERE id >= 100; UPDATE " + T + " SET name = 'r' || id, n = id * 10");
    SetAttr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES);
    Open();
    const int Size = static_cast<int>(C.Ids.size());
    SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, static_cast<SQLULEN>(Size));
    SQLCHAR NText[Rows][8] = {};
    SQLLEN NTextInd[Rows] = {};
    ASSERT_EQ(F.SQLBindCol(Stmt, 3, SQL_C_CHAR, NText, sizeof NText[0], NTextInd), SQL_SUCCESS) << Diag();
    // The rowset of the operation: the first rows, as many as the values.
    ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
    for (int I = 0; I < Size; ++I) {
      Ids[I] = C.Ids[static_cast<size_t>(I)];
      IdInd[I] = 0;
      SetName(I, "added");
      std::strcpy(reinterpret_cast<char *>(NText[I]), C.Ns[static_cast<size_t>(I)]);
      NTextInd[I] = SQL_NTS;
      Status[I] = 99;
    }
    EXPECT_EQ(C.Add ? F.SQLBulkOperations(Stmt, SQL_ADD) : F.SQLSetPos(Stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
              C.Expected)
        << Diag();
    EXPECT_EQ(DiagRows(), C.Diags) << Diag();
    EXPECT_EQ(Statuses().substr(0, static_cast<size_t>(Size)), C.Statuses);
    EXPECT_EQ(Psql("SELECT string_agg(id || ':' || name || ':' || n, ',' ORDER BY id) FROM " + T +
                   " WHERE id <= 2 OR id >= 100"),
              C.After);
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
  }
}

// Text bound for a number column is a number or nothing: text that only holds digits
// somewhere (or a hexadecimal form) fails its row with 22018, whether the row is added or
// updated, and the server's row keeps its value.
TEST_F(TSetPosTest, TextThatIsNoNumberFailsItsRow) {
  for (const char *Text : {"x1", "$1", "0x1", "1x", "1 2"}) {
    for (bool Add : {true, false}) {
      SCOPED_TRACE(std::string(Text) + (Add ? " added" : " updated"));
      Psql("DELETE FROM " + T + " WHERE id >= 100; UPDATE " + T + " SET name = 'r' || id, n = id * 10");
      const std::string Before = Table();
      Open();
      SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
      SQLCHAR NText[8] = {};
      SQLLEN NTextInd = SQL_NTS;
      ASSERT_EQ(F.SQLBindCol(Stmt, 3, SQL_C_CHAR, NText, sizeof NText, &NTextInd), SQL_SUCCESS) << Diag();
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
      Ids[0] = Add ? 100 : 1;
      std::strcpy(reinterpret_cast<char *>(NText), Text);
      NTextInd = SQL_NTS;
      EXPECT_EQ(Add ? F.SQLBulkOperations(Stmt, SQL_ADD) : F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                SQL_ERROR);
      EXPECT_EQ(DiagRows(), std::vector<std::string>{"22018 1"}) << Diag();
      EXPECT_EQ(Table(), Before);
      ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
      ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
    }
  }
}

// A data-at-execution row operation that is cancelled sends nothing and leaves the cursor
// usable.
TEST_F(TSetPosTest, CancelledColumnDataSendsNothing) {
  Open();
  NameInd[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Diag();
  EXPECT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  ASSERT_EQ(Dm.SQLCancel(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT name FROM " + T + " WHERE id = 1"), "r1");
  SetName(0, "after");
  ASSERT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT name FROM " + T + " WHERE id = 1"), "after");
}

// Bookmark operations: update, delete and fetch the rows the bookmark column names; a
// bookmark of 0 names no row.
TEST_F(TSetPosTest, BookmarkOperationsFindTheirRows) {
  Open(SQL_CURSOR_STATIC, true);
  SQLCHAR Saved[Rows][8];
  std::memcpy(Saved, Marks, sizeof Saved);
  // Rows 2 and 7 by their bookmarks, placed in rowset rows 1 and 2.
  const int Size = 2;
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, Size);
  std::memcpy(Marks[0], Saved[1], 8);
  std::memcpy(Marks[1], Saved[6], 8);
  Ids[0] = 2;
  Ids[1] = 7;
  SetName(0, "bm2");
  SetName(1, "bm7");
  Ns[0] = 2;
  Ns[1] = 7;
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Statuses().substr(0, Size), "22");
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || name || ':' || n, ',' ORDER BY id) FROM " + T + " WHERE id IN (2, 7)"),
            "2:bm2:2,7:bm7:7");
  // Fetch by bookmark reads the rows as they are now, in the bookmarks' order.
  std::memcpy(Marks[0], Saved[6], 8);
  std::memcpy(Marks[1], Saved[0], 8);
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Ids[0], 7);
  EXPECT_STREQ(reinterpret_cast<char *>(Names[0]), "bm7");
  EXPECT_EQ(Ids[1], 1);
  // Delete by bookmark; a zero bookmark names no row.
  std::memcpy(Marks[0], Saved[2], 8);
  std::memset(Marks[1], 0, 8);
  EXPECT_EQ(F.SQLBulkOperations(Stmt, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO) << Diag();
  EXPECT_EQ(DiagRows(), std::vector<std::string>{"01S01 2"});
  EXPECT_EQ(Status[0], SQL_ROW_DELETED);
  EXPECT_EQ(Status[1], SQL_ROW_NOROW);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T + " WHERE id = 3"), "0");
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T), "11");
  // A row added after the delete gets a bookmark of its own; the deleted row's names no row.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
  Ids[0] = 50;
  SetName(0, "added");
  Ns[0] = 5;
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_ADD), SQL_SUCCESS) << Diag();
  EXPECT_NE(std::memcmp(Marks[0], Saved[2], 8), 0);
  std::memcpy(Marks[0], Saved[2], 8);
  EXPECT_EQ(F.SQLBulkOperations(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO) << Diag();
  EXPECT_EQ(DiagRows(), std::vector<std::string>{"01S01 1"});
  EXPECT_EQ(Status[0], SQL_ROW_ERROR);
}

// Rows added through row-wise bound buffers get their bookmarks written back, and those
// bookmarks find the new rows for an update and a fetch.
TEST_F(TSetPosTest, AddedRowsGetBookmarksThatFindThem) {
  struct TRow {
    SQLCHAR Mark[8];
    SQLLEN MarkLen;
    SQLINTEGER Id;
    SQLLEN IdLen;
    SQLCHAR Name[24];
    SQLLEN NameLen;
  };
  TRow Buf[2] = {};
  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  SetAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  SetAttr(SQL_ATTR_ROW_BIND_TYPE, sizeof(TRow));
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 2);
  SetAttrPtr(SQL_ATTR_ROW_STATUS_PTR, Status);
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT id, name FROM " + T + " ORDER BY id")), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 0, SQL_C_VARBOOKMARK, Buf[0].Mark, 8, &Buf[0].MarkLen), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, &Buf[0].Id, 0, &Buf[0].IdLen), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Buf[0].Name, 24, &Buf[0].NameLen), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag();
  const std::vector<std::string> Fetched = {std::string(reinterpret_cast<char *>(Buf[0].Mark), 8),
                                            std::string(reinterpret_cast<char *>(Buf[1].Mark), 8)};
  for (int I = 0; I < 2; ++I) {
    Buf[I].Id = 200 + I;
    std::strcpy(reinterpret_cast<char *>(Buf[I].Name), I == 0 ? "new0" : "new1");
    Buf[I].NameLen = SQL_NTS;
  }
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_ADD), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Status[0], SQL_ROW_ADDED);
  EXPECT_EQ(Status[1], SQL_ROW_ADDED);
  const std::string NewMark0(reinterpret_cast<char *>(Buf[0].Mark), 8);
  const std::string NewMark1(reinterpret_cast<char *>(Buf[1].Mark), 8);
  EXPECT_NE(NewMark0, Fetched[0]);
  EXPECT_NE(NewMark0, Fetched[1]);
  EXPECT_NE(NewMark0, NewMark1);
  // Update the second added row by its bookmark, then fetch both by theirs.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
  std::memcpy(Buf[0].Mark, NewMark1.data(), 8);
  Buf[0].Id = 201;
  std::strcpy(reinterpret_cast<char *>(Buf[0].Name), "changed");
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM " + T + " WHERE id >= 200"),
            "200:new0,201:changed");
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 2);
  std::memcpy(Buf[0].Mark, NewMark1.data(), 8);
  std::memcpy(Buf[1].Mark, NewMark0.data(), 8);
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Buf[0].Id, 201);
  EXPECT_STREQ(reinterpret_cast<char *>(Buf[0].Name), "changed");
  EXPECT_EQ(Buf[1].Id, 200);
  EXPECT_STREQ(reinterpret_cast<char *>(Buf[1].Name), "new0");
}

// A forward-only block cursor is positioned on a row of its rowset to read that row's
// columns with SQLGetData, as clients reading a rowset in blocks do; the next rowset goes on
// from where the rowset ended.
TEST_F(TSetPosTest, PositionInAForwardOnlyRowsetReadsThatRow) {
  Open(SQL_CURSOR_FORWARD_ONLY);
  for (SQLSETPOSIROW Row : {3, 1, 10, 7}) {
    SCOPED_TRACE(Row);
    ASSERT_EQ(F.SQLSetPos(Stmt, Row, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
    SQLCHAR Text[16] = {};
    SQLLEN Len = 0;
    ASSERT_EQ(F.SQLGetData(Stmt, 2, SQL_C_CHAR, Text, sizeof Text, &Len), SQL_SUCCESS) << Diag();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(Text)), "r" + std::to_string(Row));
    SQLINTEGER N = 0;
    ASSERT_EQ(F.SQLGetData(Stmt, 3, SQL_C_SLONG, &N, 0, &Len), SQL_SUCCESS) << Diag();
    EXPECT_EQ(N, static_cast<SQLINTEGER>(Row * 10));
  }
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Fetched, 2u);
  EXPECT_EQ(Ids[0], 11);
  ASSERT_EQ(F.SQLSetPos(Stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  SQLINTEGER Id = 0;
  SQLLEN Len = 0;
  ASSERT_EQ(F.SQLGetData(Stmt, 1, SQL_C_SLONG, &Id, 0, &Len), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Id, 12);
  EXPECT_EQ(F.SQLSetPos(Stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(State(), "HY107");
  // Rows can still be added through it.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
  Ids[0] = 300;
  SetName(0, "fwd");
  Ns[0] = 3;
  ASSERT_EQ(F.SQLBulkOperations(Stmt, SQL_ADD), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Status[0], SQL_ROW_ADDED);
  EXPECT_EQ(Psql("SELECT name || ':' || n FROM " + T + " WHERE id = 300"), "fwd:3");
}

// Without a bound bookmark column the bookmark operations are refused; a forward-only
// cursor cannot be positioned on.
TEST_F(TSetPosTest, RefusalsOfTheOperations) {
  Open(SQL_CURSOR_FORWARD_ONLY);
  for (SQLSMALLINT Op : {SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK, SQL_FETCH_BY_BOOKMARK}) {
    SCOPED_TRACE(Op);
    EXPECT_EQ(F.SQLBulkOperations(Stmt, Op), SQL_ERROR);
    EXPECT_EQ(State(), "HY092") << Diag();
  }
  for (SQLUSMALLINT Op : {SQL_REFRESH, SQL_UPDATE, SQL_DELETE}) {
    SCOPED_TRACE(Op);
    EXPECT_EQ(F.SQLSetPos(Stmt, 1, Op, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(State(), "HY109") << Diag();
  }
  EXPECT_EQ(Table().substr(0, 8), "1:r1:10,");
}

// A read-only cursor (the default, or asked for) changes nothing: SQLSetPos and
// SQLBulkOperations refuse every operation that writes with HY092 on every cursor type,
// while positioning, refreshing and fetching by bookmark still work.
TEST_F(TSetPosTest, AReadOnlyCursorWritesNothing) {
  SQLHANDLE Fresh = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Fresh), SQL_SUCCESS);
  SQLULEN Concurrency = 0;
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Fresh, SQL_ATTR_CONCURRENCY, &Concurrency, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
  Dm.SQLFreeHandle(SQL_HANDLE_STMT, Fresh);

  const std::string Before = Table();
  for (SQLULEN Type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC, SQL_CURSOR_FORWARD_ONLY}) {
    SCOPED_TRACE("cursor type " + std::to_string(Type));
    SetAttr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY);
    Open(Type, Type != SQL_CURSOR_FORWARD_ONLY);
    Concurrency = 0;
    ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_CONCURRENCY, &Concurrency, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
    for (int I = 0; I < Rows; ++I) {
      Ids[I] = 500 + I;
      SetName(I, "written");
      Ns[I] = -1;
    }
    if (Type != SQL_CURSOR_FORWARD_ONLY) {
      for (SQLUSMALLINT Op : {SQL_UPDATE, SQL_DELETE, SQL_ADD}) {
        for (SQLSETPOSIROW Row : {0, 1}) {
          SCOPED_TRACE("SQLSetPos " + std::to_string(Op) + " row " + std::to_string(Row));
          EXPECT_EQ(F.SQLSetPos(Stmt, Row, Op, SQL_LOCK_NO_CHANGE), SQL_ERROR);
          EXPECT_EQ(State(), "HY092") << Diag();
        }
      }
    }
    for (SQLSMALLINT Op : {SQL_ADD, SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK}) {
      SCOPED_TRACE("SQLBulkOperations " + std::to_string(Op));
      EXPECT_EQ(F.SQLBulkOperations(Stmt, Op), SQL_ERROR);
      EXPECT_EQ(State(), "HY092") << Diag();
    }
    EXPECT_EQ(Table(), Before);
    if (Type != SQL_CURSOR_FORWARD_ONLY) {
      EXPECT_EQ(F.SQLSetPos(Stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Ids[0], 1);
      EXPECT_EQ(F.SQLBulkOperations(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Ids[0], 1);
    }
    EXPECT_EQ(F.SQLSetPos(Stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
    SetAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF);
  }
  // Asked for locks or row versions, the cursor changes rows by their values and says so.
  for (SQLULEN Asked : {SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER}) {
    SCOPED_TRACE(Asked);
    EXPECT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(Asked), 0),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01S02");
    ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_CONCURRENCY, &Concurrency, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Concurrency, static_cast<SQLULEN>(SQL_CONCUR_VALUES));
  }
  Open();
  Ns[0] = 11;
  ASSERT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT n FROM " + T + " WHERE id = 1"), "11");
}

// In manual-commit mode a row change belongs to the application's transaction: a rollback
// takes it back, a commit keeps it; in auto-commit mode it is there at once.
TEST_F(TSetPosTest, ChangesFollowTheCommitMode) {
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  Open();
  Ns[0] = 1000;
  ASSERT_EQ(F.SQLSetPos(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT n FROM " + T + " WHERE id = 1"), "10") << "seen before the commit";
  ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Psql("SELECT n FROM " + T + " WHERE id = 1"), "10");
  Ns[1] = 2000;
  ASSERT_EQ(F.SQLSetPos(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Psql("SELECT n FROM " + T + " WHERE id = 2"), "2000");
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);
  Ns[2] = 3000;
  ASSERT_EQ(F.SQLSetPos(Stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql("SELECT n FROM " + T + " WHERE id = 3"), "3000");
}

// What the driver says of itself matches what works: the functions, the operations and
// the static cursor's attributes; cursor names are not offered.
TEST_F(TSetPosTest, TheDriverTellsWhatItDoes) {
  for (SQLUSMALLINT Id : {SQL_API_SQLSETPOS, SQL_API_SQLBULKOPERATIONS}) {
    SQLUSMALLINT Supported = SQL_FALSE;
    ASSERT_EQ(F.SQLGetFunctions(Dbc, Id, &Supported), SQL_SUCCESS);
    EXPECT_EQ(Supported, SQL_TRUE) << Id;
  }
  const struct {
    SQLUSMALLINT Info;
    SQLUINTEGER Has;
    SQLUINTEGER Lacks;
  } Cases[] = {
      {SQL_POS_OPERATIONS, SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD, 0},
      {SQL_STATIC_CURSOR_ATTRIBUTES1,
       SQL_CA1_POS_POSITION | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH | SQL_CA1_BULK_ADD |
           SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK | SQL_CA1_BULK_FETCH_BY_BOOKMARK,
       SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE},
      {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT | SQL_CA1_POS_POSITION | SQL_CA1_BULK_ADD,
       SQL_CA1_POS_UPDATE | SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE},
      // Read-only or found by values: never locked, never by row version.
      {SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES, SQL_SCCO_LOCK | SQL_SCCO_OPT_ROWVER},
      {SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY,
       SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_ROWVER_CONCURRENCY},
      {SQL_KEYSET_CURSOR_ATTRIBUTES2, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY,
       SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_ROWVER_CONCURRENCY},
      {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY,
       SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_ROWVER_CONCURRENCY},
      {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY,
       SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_ROWVER_CONCURRENCY},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Info);
    SQLUINTEGER Value = 0;
    ASSERT_EQ(F.SQLGetInfoW(Dbc, C.Info, &Value, sizeof Value, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Value & C.Has, C.Has);
    EXPECT_EQ(Value & C.Lacks, 0u);
  }
  SQLWCHAR Name[32];
  SQLSMALLINT Length = 0;
  EXPECT_EQ(F.SQLGetCursorNameW(Stmt, Name, 32, &Length), SQL_ERROR);
  EXPECT_EQ(State(), "IM001");
  std::vector<SQLWCHAR> Cursor = Wide(u"c1");
  EXPECT_EQ(F.SQLSetCursorNameW(Stmt, Cursor.data(), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(), "IM001");
}

}  // namespace
}  // namespace qn
