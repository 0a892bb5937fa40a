// Keyset-driven and dynamic cursors through the real unixODBC Driver Manager against the
// test server (posing as Redshift): the keys of every row are read at once, the rows
// themselves window by window as the cursor reaches them. A table of 100,000 rows is
// scrolled in every direction with the values checked; rows deleted on the server after
// the open leave the result; a dynamic cursor holds one window of data; a table without a
// key gives a static cursor and 01S02.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

constexpr int TableRows = 100000;
constexpr SQLULEN RowsetSize = 10;

struct TDmScroll {
  static const TDmScroll &Get() {
    static const TDmScroll *F = [] {
      auto *D = new TDmScroll();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
      if (Library != nullptr) {
        D->SQLBindCol = reinterpret_cast<decltype(&::SQLBindCol)>(dlsym(Library, "SQLBindCol"));
        D->SQLFetchScroll = reinterpret_cast<decltype(&::SQLFetchScroll)>(dlsym(Library, "SQLFetchScroll"));
        D->SQLBindParameter = reinterpret_cast<decltype(&::SQLBindParameter)>(dlsym(Library, "SQLBindParameter"));
        D->SQLGetData = reinterpret_cast<decltype(&::SQLGetData)>(dlsym(Library, "SQLGetData"));
      }
      return D;
    }();
    return *F;
  }
  decltype(&::SQLBindCol) SQLBindCol = nullptr;
  decltype(&::SQLFetchScroll) SQLFetchScroll = nullptr;
  decltype(&::SQLBindParameter) SQLBindParameter = nullptr;
  decltype(&::SQLGetData) SQLGetData = nullptr;
};

class TSmartFetchTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_NE(F.SQLFetchScroll, nullptr);
  }
  void TearDown() override {
    for (const std::string &Drop : Drops) {
      Psql(Drop);
    }
    test::TDmStatementTest::TearDown();
  }
  std::string Table(const std::string &Base) {
    const std::string T = Base + "_" + std::to_string(getpid());
    Drops.push_back("DROP TABLE IF EXISTS " + T);
    return T;
  }
  void SetAttr(SQLINTEGER Attribute, SQLULEN Value) {
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, Attribute, reinterpret_cast<SQLPOINTER>(Value), 0))) << Diag();
  }
  SQLULEN CursorType() const {
    SQLULEN Type = 99;
    EXPECT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_CURSOR_TYPE, &Type, 0, nullptr), SQL_SUCCESS) << Diag();
    return Type;
  }
  // Bind: ids and texts of a rowset of RowsetSize rows, with their statuses.
  void Bind() {
    SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, RowsetSize);
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0))) << Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROW_STATUS_PTR, Statuses, 0))) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids, 0, nullptr), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Texts, sizeof(Texts[0]), TextLengths), SQL_SUCCESS) << Diag();
  }
  // Rowset: the ids fetched; every text must be "r" followed by its id.
  std::vector<int> Rowset() {
    std::vector<int> Out;
    for (SQLULEN I = 0; I < Fetched; ++I) {
      Out.push_back(Ids[I]);
      EXPECT_EQ(std::string(Texts[I]), "r" + std::to_string(Ids[I])) << "row " << I;
      EXPECT_EQ(Statuses[I], SQL_ROW_SUCCESS) << "row " << I;
    }
    return Out;
  }
  static std::vector<int> Range(int From, int Count) {
    std::vector<int> Out;
    for (int I = 0; I < Count; ++I) {
      Out.push_back(From + I);
    }
    return Out;
  }
  std::string MakeTable(const std::string &Base, int Rows, bool PrimaryKey) {
    const std::string T = Table(Base);
    Psql("CREATE TABLE " + T + " (id int" + (PrimaryKey ? " PRIMARY KEY" : "") +
         ", t varchar(20), pad varchar(200)); INSERT INTO " + T + " SELECT g, 'r' || g, repeat('p', 150) FROM " +
         "generate_series(1, " + std::to_string(Rows) + ") g");
    return T;
  }

  const TDmScroll &F = TDmScroll::Get();
  std::vector<std::string> Drops;
  SQLINTEGER Ids[RowsetSize] = {};
  char Texts[RowsetSize][24] = {};
  SQLLEN TextLengths[RowsetSize] = {};
  SQLUSMALLINT Statuses[RowsetSize] = {};
  SQLULEN Fetched = 0;
};

// Both scrollable cursors that fetch by key keep their type and read the right rows in
// every direction over a 100,000-row table.
TEST_F(TSmartFetchTest, KeysetAndDynamicCursorsScrollALargeTable) {
  const std::string T = MakeTable("sf_big", TableRows, true);
  struct TStep {
    const char *Name;
    SQLSMALLINT Orientation;
    SQLLEN Offset;
    std::vector<int> Expected;
  };
  const TStep Steps[] = {
      {"first", SQL_FETCH_FIRST, 0, Range(1, 10)},
      {"next", SQL_FETCH_NEXT, 0, Range(11, 10)},
      {"absolute into the middle", SQL_FETCH_ABSOLUTE, 50001, Range(50001, 10)},
      {"relative backwards", SQL_FETCH_RELATIVE, -5, Range(49996, 10)},
      {"prior", SQL_FETCH_PRIOR, 0, Range(49986, 10)},
      {"relative forwards over a window", SQL_FETCH_RELATIVE, 40, Range(50026, 10)},
      {"last", SQL_FETCH_LAST, 0, Range(TableRows - 9, 10)},
      {"prior from the end", SQL_FETCH_PRIOR, 0, Range(TableRows - 19, 10)},
      {"absolute from the end", SQL_FETCH_ABSOLUTE, -3, Range(TableRows - 2, 3)},
      {"absolute near the start", SQL_FETCH_ABSOLUTE, 77, Range(77, 10)},
      {"first again", SQL_FETCH_FIRST, 0, Range(1, 10)},
  };
  for (SQLULEN Cursor : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    SCOPED_TRACE(Cursor == SQL_CURSOR_DYNAMIC ? "dynamic" : "keyset");
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    SetAttr(SQL_ATTR_CURSOR_TYPE, Cursor);
    Bind();
    ASSERT_EQ(ExecDirect(Utf8ToString("SELECT id, t, pad FROM " + T + " ORDER BY id")), SQL_SUCCESS) << Diag();
    EXPECT_EQ(CursorType(), Cursor);
    for (const TStep &Step : Steps) {
      SCOPED_TRACE(Step.Name);
      ASSERT_EQ(F.SQLFetchScroll(Stmt, Step.Orientation, Step.Offset), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Rowset(), Step.Expected);
    }
    // A walk forwards over many windows and back again.
    ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 1000), SQL_SUCCESS) << Diag();
    int Expected = 1000;
    for (int I = 0; I < 100; ++I) {
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Diag();
      Expected += 10;
      ASSERT_EQ(Rowset(), Range(Expected, 10));
    }
    for (int I = 0; I < 100; ++I) {
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << Diag();
      Expected -= 10;
      ASSERT_EQ(Rowset(), Range(Expected, 10));
    }
    // SQLGetData reads the row a window fetched.
    ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 31337), SQL_SUCCESS) << Diag();
    char Pad[256] = {};
    SQLLEN PadLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
    ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 31337), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLGetData(Stmt, 3, SQL_C_CHAR, Pad, sizeof(Pad), &PadLength), SQL_SUCCESS) << Diag();
    EXPECT_EQ(std::string(Pad), std::string(150, 'p'));
    EXPECT_EQ(Ids[0], 31337);
    EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  }
}

// Parameters of the query stay bound through every statement the cursor sends, also
// when a prepared statement runs again with another value.
TEST_F(TSmartFetchTest, AQueryWithAParameterKeepsItInEveryWindow) {
  const std::string T = MakeTable("sf_param", 300, true);
  SQLINTEGER Above = 0;
  SQLLEN AboveLength = 0;
  for (SQLULEN Cursor : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    SCOPED_TRACE(Cursor);
    // A prepared statement keeps its cursor type: each type gets a statement of its own.
    ASSERT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
    Stmt = nullptr;
    ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
    ASSERT_EQ(F.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Above, 0, &AboveLength),
              SQL_SUCCESS)
        << Diag();
    SetAttr(SQL_ATTR_CURSOR_TYPE, Cursor);
    Bind();
    ASSERT_EQ(Prepare(Utf8ToString("SELECT id, t FROM " + T + " WHERE id > ? ORDER BY id")), SQL_SUCCESS) << Diag();
    for (SQLINTEGER Low : {120, 250}) {
      SCOPED_TRACE(Low);
      Above = Low;
      ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
      EXPECT_EQ(CursorType(), Cursor);
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Rowset(), Range(Low + 1, 10));
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 30), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Rowset(), Range(Low + 30, 10));
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Rowset(), Range(291, 10));
      EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
    }
  }
  // What went to the server is plain SELECTs Redshift runs: the keys, then rows by key
  // with the query's own parameter first; nothing locks and no savepoint is set.
  std::ifstream Log(Server().ServerLog);
  ASSERT_TRUE(Log.good()) << Server().ServerLog;
  int KeyOnly = 0;
  int ByKey = 0;
  for (std::string Line; std::getline(Log, Line);) {
    if (Line.find(T) == std::string::npos) {
      continue;
    }
    EXPECT_EQ(Line.find("FOR UPDATE"), std::string::npos) << Line;
    EXPECT_EQ(Line.find("SAVEPOINT"), std::string::npos) << Line;
    KeyOnly += Line.find("SELECT id FROM " + T + " WHERE id > $1 ORDER BY id") != std::string::npos;
    ByKey += Line.find("SELECT id, t FROM " + T + " WHERE (id > $1) AND ((id=$2) OR (id=$3) OR") != std::string::npos;
  }
  EXPECT_EQ(KeyOnly, 4);
  EXPECT_GE(ByKey, 8);
}

// A row deleted on the server after the open leaves the result when its window is read.
TEST_F(TSmartFetchTest, ARowDeletedAfterTheOpenLeavesTheResult) {
  for (SQLULEN Cursor : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    SCOPED_TRACE(Cursor);
    const std::string T = MakeTable(Cursor == SQL_CURSOR_DYNAMIC ? "sf_del_d" : "sf_del_k", 1000, true);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    SetAttr(SQL_ATTR_CURSOR_TYPE, Cursor);
    Bind();
    ASSERT_EQ(ExecDirect(Utf8ToString("SELECT id, t FROM " + T + " ORDER BY id")), SQL_SUCCESS) << Diag();
    Psql("DELETE FROM " + T + " WHERE id IN (504, 505, 1000)");
    ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 501), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Rowset(), (std::vector<int>{501, 502, 503, 506, 507, 508, 509, 510, 511, 512}));
    ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Rowset(), Range(990, 10));
  }
}

// A dynamic cursor keeps the data of one window only: walking a result whose rows would
// take far more memory than their keys, the live heap stays flat.
TEST_F(TSmartFetchTest, ADynamicCursorHoldsTheDataOfOneWindow) {
  auto LiveKiB = [] {
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory waits in the sanitizer's quarantine: count the live heap instead.
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#endif
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line)) {
      if (Line.rfind("VmRSS:", 0) == 0) {
        return std::atol(Line.c_str() + 6);
      }
    }
    return 0L;
  };
  constexpr int N = 20000;
  const std::string T = Table("sf_wide");
  // About 36 MB of text in the rows, kept as UTF-16: well above the limit below.
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, t varchar(20), wide varchar(4000)); INSERT INTO " + T +
       " SELECT g, 'r' || g, repeat('w', 900) FROM generate_series(1, " + std::to_string(N) + ") g");
  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC);
  Bind();
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT id, t, wide FROM " + T + " ORDER BY id")), SQL_SUCCESS) << Diag();
  long Start = 0;
  long Peak = 0;
  int Seen = 0;
  for (SQLRETURN R; (R = F.SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA;) {
    ASSERT_EQ(R, SQL_SUCCESS) << Diag();
    ASSERT_EQ(Rowset(), Range(Seen + 1, 10));
    Seen += static_cast<int>(Fetched);
    if (Seen == 100) {
      Start = LiveKiB();
    }
    if (Seen % 2000 == 0) {
      Peak = std::max(Peak, LiveKiB());
    }
  }
  EXPECT_EQ(Seen, N);
  EXPECT_LT(Peak - Start, 8 * 1024) << "heap growth in KiB";
}

// Rows that cannot be fetched again by key give a static cursor, with 01S02, that reads
// every row: a table without a key, a union.
TEST_F(TSmartFetchTest, RowsWithoutAKeyGiveAStaticCursor) {
  const std::string Keyless = MakeTable("sf_nokey", 50, false);
  const std::string Keyed = MakeTable("sf_union", 50, true);
  struct TCase {
    const char *Name;
    std::string SQL;
  };
  const TCase Cases[] = {
      {"a table without a key", "SELECT id, t FROM " + Keyless + " ORDER BY id"},
      {"a union", "SELECT id, t FROM " + Keyed + " WHERE id <= 20 UNION ALL SELECT id, t FROM " + Keyed +
                      " WHERE id > 20 ORDER BY 1"},
  };
  for (const TCase &Case : Cases) {
    for (SQLULEN Cursor : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
      SCOPED_TRACE(Case.Name + std::string(Cursor == SQL_CURSOR_DYNAMIC ? ", dynamic" : ", keyset"));
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      SetAttr(SQL_ATTR_CURSOR_TYPE, Cursor);
      Bind();
      ASSERT_EQ(ExecDirect(Utf8ToString(Case.SQL)), SQL_SUCCESS_WITH_INFO) << Diag();
      EXPECT_EQ(State(), "01S02") << Diag();
      EXPECT_EQ(CursorType(), static_cast<SQLULEN>(SQL_CURSOR_STATIC));
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Rowset(), Range(41, 10));
      ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 7), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Rowset(), Range(7, 10));
    }
  }
}

}  // namespace
}  // namespace qn
