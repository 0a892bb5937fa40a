// Fetching and column data through the real unixODBC Driver Manager against the test
// server: every orientation with its row arithmetic, row statuses, bookmarks, row-wise and
// column-wise binding, conversion problems per row and column, SQLGetData in pieces and
// for every C type, Unicode text, and the column and descriptor entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run time's count of live heap bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <fstream>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

// TDmFetch: the Driver Manager's column, fetch and descriptor functions.
struct TDmFetch {
  // The lambda runs once, on the first call, and the static pointer keeps its table for later
  // calls. A library that does not load leaves the members null instead of failing here, so a test
  // calling through one of them would crash rather than report a missing Driver Manager.
  static const TDmFetch &Get() {
    static const TDmFetch *F = [] {
      auto *D = new TDmFetch();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
// Name serves three times: as the member to fill, as the global function whose type the cast
// takes, and, turned into text by #, as the symbol dlsym looks up. A symbol the library lacks
// gives null.
#define QN_DM_LOAD(Name) \
  D->Name = Library != nullptr ? reinterpret_cast<decltype(&::Name)>(dlsym(Library, #Name)) : nullptr;
      // This list and the member declarations at the end of the struct go together. A name only in
      // this list does not compile; a name only among the members stays null and fails at its
      // first call.
      QN_DM_LOAD(SQLBindCol)
      QN_DM_LOAD(SQLFetchScroll)
      QN_DM_LOAD(SQLExtendedFetch)
      QN_DM_LOAD(SQLGetData)
      QN_DM_LOAD(SQLDescribeColW)
      QN_DM_LOAD(SQLColAttributeW)
      QN_DM_LOAD(SQLGetDescFieldW)
      QN_DM_LOAD(SQLSetDescFieldW)
      QN_DM_LOAD(SQLGetDescRecW)
      QN_DM_LOAD(SQLSetDescRec)
      QN_DM_LOAD(SQLCopyDesc)
      QN_DM_LOAD(SQLGetDiagFieldW)
      QN_DM_LOAD(SQLAllocHandle)
      QN_DM_LOAD(SQLDescribeParam)
#undef QN_DM_LOAD
      return D;
    }();
    return *F;
  }
// The leading :: is needed because the member takes the same name as the ODBC function. Inside the
// struct the plain name would mean the member being declared, not the function whose pointer type
// is wanted.
#define QN_DM_FUNCTION(Name) decltype(&::Name) Name = nullptr;
  QN_DM_FUNCTION(SQLBindCol)
  QN_DM_FUNCTION(SQLFetchScroll)
  QN_DM_FUNCTION(SQLExtendedFetch)
  QN_DM_FUNCTION(SQLGetData)
  QN_DM_FUNCTION(SQLDescribeColW)
  QN_DM_FUNCTION(SQLColAttributeW)
  QN_DM_FUNCTION(SQLGetDescFieldW)
  QN_DM_FUNCTION(SQLSetDescFieldW)
  QN_DM_FUNCTION(SQLGetDescRecW)
  QN_DM_FUNCTION(SQLSetDescRec)
  QN_DM_FUNCTION(SQLCopyDesc)
  QN_DM_FUNCTION(SQLGetDiagFieldW)
  QN_DM_FUNCTION(SQLAllocHandle)
  QN_DM_FUNCTION(SQLDescribeParam)
#undef QN_DM_FUNCTION
};

// Adds to the statement fixture the calls held in F and helpers that act on the fixture's Stmt.
// Attributes, bindings and an open cursor stay on that statement between the steps of a test, so a
// test that runs several queries closes, unbinds or resets them itself.
class TFetchTest : public test::TDmStatementTest {
 protected:
  // For attributes whose value is a number: ODBC takes it in the pointer argument itself, hence
  // the cast. ASSERT_TRUE leaves this helper and not the test, so a refused attribute marks the
  // test failed while its next lines still run. SQL_SUCCESS_WITH_INFO passes, so a value the
  // driver replaced is not noticed here.
  void SetAttr(SQLINTEGER Attribute, SQLULEN Value) {
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, Attribute, reinterpret_cast<SQLPOINTER>(Value), 0))) << Diag();
  }
  // For attributes that hold an address. The driver keeps the address and reads or writes through
  // it at later fetches, so the variable has to live as long as the statement is fetched from, or
  // until another address is set.
  void SetAttrPtr(SQLINTEGER Attribute, void *Value) {
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetStmtAttrW(Stmt, Attribute, Value, 0))) << Diag();
  }
  // Series: SELECT over generate_series(1, N) with the id and its text.
  void OpenSeries(int N) {
    // The ORDER BY makes position and content agree: row 11 has id 11 and text "r11". The tests
    // rely on this to tell from an id which row a fetch landed on.
    ASSERT_EQ(ExecDirect(Utf8ToString("SELECT g AS id, 'r' || g AS t FROM generate_series(1, " + std::to_string(N) +
                                      ") g ORDER BY g")),
              SQL_SUCCESS)
        << Diag();
  }
  // DiagRows: "STATE row column" of every record.
  std::vector<std::string> DiagRows() const {
    std::vector<std::string> Out;
    // Records are numbered from 1, and the first number without a record ends the loop. With three
    // records the call for number 4 fails and the three strings are returned.
    for (SQLSMALLINT I = 1;; ++I) {
      SQLWCHAR State[6] = {0};
      SQLINTEGER Native = 0;
      SQLSMALLINT Length = 0;
      SQLWCHAR Message[512];
      if (!SQL_SUCCEEDED(Dm.SQLGetDiagRecW(SQL_HANDLE_STMT, Stmt, I, State, &Native, Message, 512, &Length))) {
        return Out;
      }
      // ODBC defines the row number field as SQLLEN and the column number as SQLINTEGER, so the
      // two variables differ in width on purpose. The results are not checked: a field that cannot
      // be read leaves 0. A bad value in row 2, column 2 gives "22018 2 2".
      SQLLEN Row = 0;
      SQLINTEGER Column = 0;
      F.SQLGetDiagFieldW(SQL_HANDLE_STMT, Stmt, I, SQL_DIAG_ROW_NUMBER, &Row, 0, nullptr);
      F.SQLGetDiagFieldW(SQL_HANDLE_STMT, Stmt, I, SQL_DIAG_COLUMN_NUMBER, &Column, 0, nullptr);
      Out.push_back(Utf8(FromWide(State)) + " " + std::to_string(Row) + " " + std::to_string(Column));
    }
  }

  const TDmFetch &F = TDmFetch::Get();
};

// ---- Orientations ----

struct TScrollStep {
  SQLSMALLINT Orientation;
  // Counts for the absolute and relative steps; the other orientations ignore it, and their steps
  // give 0.
  SQLLEN Offset;
  SQLRETURN Expected;
  // Zero in the steps that end in SQL_NO_DATA, where it is not compared because Rows is 0 too.
  SQLINTEGER FirstId;  // first row of the rowset (when rows came)
  // Also splits the status array: entries below this number must say success, the others up to 10
  // must say no row.
  SQLULEN Rows;
};

// The steps form one walk over 25 rows: prior, next and relative moves start from where the step
// before left the cursor, so inserting or reordering a step changes what the following ones must
// expect.
TEST_F(TFetchTest, EveryOrientationMovesByTheRowArithmetic) {
  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 10);
  // Thirty places although the walk fetches ten rows at a time: the last fetch of the test raises
  // the rowset to 30 and still writes through these bindings.
  SQLINTEGER Ids[30] = {};
  SQLLEN Ind[30] = {};
  SQLUSMALLINT Status[30] = {};
  SQLULEN Fetched = 0;
  SetAttrPtr(SQL_ATTR_ROW_STATUS_PTR, Status);
  SetAttrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched);
  OpenSeries(25);
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids, 0, Ind), SQL_SUCCESS) << Diag();
  // With 25 rows and a rowset of 10, next starts at 1, 11 and 21, the last with 5 rows, then runs
  // past the end. Prior from there and last both start at 25 - 10 + 1 = 16. Absolute -3 starts at
  // 23, while -30 lies before the start by more than a rowset. Prior from row 5 would start at -5
  // and is moved to row 1. Relative 7 from 1 gives 8, and -3 gives 5.
  const TScrollStep Steps[] = {
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 10},      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 11, 10},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 21, 5},      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 16, 10},    {SQL_FETCH_LAST, 0, SQL_SUCCESS, 16, 10},
      {SQL_FETCH_ABSOLUTE, -3, SQL_SUCCESS, 23, 3}, {SQL_FETCH_ABSOLUTE, -30, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5, 10},  {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 10},
      {SQL_FETCH_RELATIVE, 7, SQL_SUCCESS, 8, 10},  {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS, 5, 10},
      {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, 5, 10},  {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 10},
      {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0},   {SQL_FETCH_ABSOLUTE, 26, SQL_NO_DATA, 0, 0},
  };
  for (const TScrollStep &S : Steps) {
    SCOPED_TRACE(testing::Message() << "orientation " << S.Orientation << " offset " << S.Offset);
    // Clears the ids of the step before, so that a fetch that wrote nothing cannot pass with
    // values left over.
    std::fill(std::begin(Ids), std::end(Ids), 0);
    EXPECT_EQ(F.SQLFetchScroll(Stmt, S.Orientation, S.Offset), S.Expected) << Diag();
    EXPECT_EQ(Fetched, S.Rows);
    for (SQLULEN R = 0; R < 10; ++R) {
      if (R < S.Rows) {
        EXPECT_EQ(Ids[R], S.FirstId + static_cast<SQLINTEGER>(R)) << R;
        EXPECT_EQ(Status[R], SQL_ROW_SUCCESS) << R;
      } else {
        // A short or empty rowset must still overwrite the rest of the status array. After the
        // third step, entries 5 to 9 say no row although the step before set them to success.
        EXPECT_EQ(Status[R], SQL_ROW_NOROW) << R;
      }
    }
  }
  // A rowset larger than what lies before the start: the first rows.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 30);
  // 27 is more than the 25 rows but not more than the rowset of 30, so the fetch begins at row 1.
  // In the walk above, -30 with a rowset of 10 failed the second condition and gave SQL_NO_DATA.
  EXPECT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, -27), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Fetched, 25u);
  EXPECT_EQ(Ids[0], 1);
}

// SQL_ATTR_ROW_NUMBER is the current row's number in the whole result (as Qt reads it after
// SQLFetchScroll LAST to learn the result's size), not its place in the rowset; a forward-only
// cursor that let its first rows go keeps counting.
TEST_F(TFetchTest, RowNumberIsThePlaceInTheWholeResult) {
  const auto RowNumber = [this] {
    // A start value no step expects, so that a call which succeeds without writing is caught.
    SQLULEN N = 9999;
    EXPECT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_ROW_NUMBER, &N, 0, nullptr), SQL_SUCCESS) << Diag();
    return N;
  };
  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  OpenSeries(25);
  // The rowset is still one row here, so each number is simply the row reached: absolute 7, next
  // 8, relative -3 gives 5, absolute -2 counts from the end to 24, prior gives 23.
  const struct {
    SQLSMALLINT Orientation;
    SQLLEN Offset;
    SQLULEN Number;
  } Steps[] = {{SQL_FETCH_LAST, 0, 25}, {SQL_FETCH_FIRST, 0, 1},     {SQL_FETCH_ABSOLUTE, 7, 7},
               {SQL_FETCH_NEXT, 0, 8},  {SQL_FETCH_RELATIVE, -3, 5}, {SQL_FETCH_ABSOLUTE, -2, 24},
               {SQL_FETCH_PRIOR, 0, 23}};
  for (const auto &S : Steps) {
    SCOPED_TRACE(testing::Message() << "orientation " << S.Orientation << " offset " << S.Offset);
    ASSERT_EQ(F.SQLFetchScroll(Stmt, S.Orientation, S.Offset), SQL_SUCCESS) << Diag();
    EXPECT_EQ(RowNumber(), S.Number);
  }
  // With a rowset of several rows, the first row of the rowset is the current one.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 10);
  // The last rowset of 10 covers rows 16 to 25, so the current row is 16 and not 25.
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowNumber(), 16u);
  // The cursor type cannot be changed while a cursor is open, so the static one is closed first.
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);

  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
  // Back to one row per fetch; otherwise the loop counter below would not equal the row number.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 1);
  OpenSeries(3000);
  for (SQLULEN N = 1; N <= 2500; ++N) {
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    // Samples rows 1 and 2 and every 500th. The loop stops at 2500 of 3000 rows, so the cursor
    // still stands on a row at the last check.
    if (N % 500 == 0 || N < 3) {
      EXPECT_EQ(RowNumber(), N);
    }
  }
}

// No cursor type is set: the test relies on forward-only being the default of a new statement.
TEST_F(TFetchTest, AForwardOnlyCursorOnlyMovesForward) {
  SQLINTEGER Id = 0;
  SQLLEN Ind = 0;
  OpenSeries(3);
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, &Id, 0, &Ind), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  // HY106 is the state for a fetch orientation the cursor does not allow.
  EXPECT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY106");
  // The position did not change.
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  // Id 2 shows that the refused call used up no row; 3 would mean that it had moved the cursor.
  EXPECT_EQ(Id, 2);
}

TEST_F(TFetchTest, MaxRowsStopsTheResult) {
  // The limit of 5 is no multiple of the rowset of 3, so it has to cut the second rowset short:
  // the fetches bring 3 rows, then 2, then SQL_NO_DATA.
  SetAttr(SQL_ATTR_MAX_ROWS, 5);
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
  SQLINTEGER Ids[3] = {};
  SQLULEN Fetched = 0;
  SetAttrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched);
  OpenSeries(100);
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids, 0, nullptr), SQL_SUCCESS) << Diag();
  std::vector<SQLINTEGER> Seen;
  SQLRETURN R;
  while ((R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
    // Fetched bounds the copy. After the second fetch Ids[2] is beyond the rows returned, and
    // taking the whole array would add a value that is not part of the rowset.
    Seen.insert(Seen.end(), Ids, Ids + Fetched);
  }
  EXPECT_EQ(R, SQL_NO_DATA) << Diag();
  EXPECT_EQ(Seen, (std::vector<SQLINTEGER>{1, 2, 3, 4, 5}));
}

// A rowset larger than one block of the row store is filled from several blocks.
TEST_F(TFetchTest, ARowsetBeyondOneBlockIsFilled) {
  // The result has ten rows more than this, so the second fetch must bring exactly those ten, the
  // last with id 70010, and the third none.
  constexpr SQLULEN Size = 70000;
  for (SQLULEN Cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
    SCOPED_TRACE(testing::Message() << "cursor " << Cursor);
    // The statement is used again for the second cursor type: the open cursor must go before the
    // type can change.
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    // Ids and Fetched are locals of one pass. Unbinding drops the column address of the finished
    // pass, and the rows-fetched address is replaced below before the next fetch.
    Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
    SetAttr(SQL_ATTR_CURSOR_TYPE, Cursor);
    SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, Size);
    std::vector<SQLINTEGER> Ids(Size);
    SQLULEN Fetched = 0;
    SetAttrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched);
    OpenSeries(static_cast<int>(Size) + 10);
    ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids.data(), 0, nullptr), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Fetched, Size);
    EXPECT_EQ(Ids[0], 1);
    EXPECT_EQ(Ids[Size - 1], static_cast<SQLINTEGER>(Size));
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Fetched, 10u);
    EXPECT_EQ(Ids[9], static_cast<SQLINTEGER>(Size) + 10);
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_NO_DATA) << Diag();
  }
}

// A long forward-only result lets go of the rows already read.
TEST_F(TFetchTest, AForwardOnlyResultReadsInFlatMemory) {
  // Gives the process's memory in KiB: normally the resident size Linux reports for it, under the
  // address sanitizer the live heap. It returns 0 if the status file has no such line.
  auto ResidentKiB = [] {
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory waits in the sanitizer's quarantine: count the live heap instead.
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#endif
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line)) {
      // rfind with position 0 tests for a prefix without searching the rest of the line. The 6
      // below skips the label, and atol skips the blanks before the number and stops at the unit.
      if (Line.rfind("VmRSS:", 0) == 0) {
        return std::atol(Line.c_str() + 6);
      }
    }
    return 0L;
  };
  // 500 divides both 50000 and 300000, so the row count hits each multiple of 50000 exactly and
  // the memory is sampled six times. Another rowset size could miss these points and leave Peak at
  // 0.
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 500);
  SQLULEN Fetched = 0;
  SetAttrPtr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched);
  // About 75 MB of rows: kept in memory they would show many times the limit below.
  ASSERT_EQ(ExecDirect(u"SELECT g, repeat('x', 250) FROM generate_series(1, 300000) g"), SQL_SUCCESS) << Diag();
  std::vector<SQLINTEGER> Ids(500);
  // One text takes 250 characters and a terminator. Column-wise binding places row n at n times
  // the 251 given as buffer length, so the array size and that length must change together.
  std::vector<char> Text(500 * 251);
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids.data(), 0, nullptr), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Text.data(), 251, nullptr), SQL_SUCCESS) << Diag();
  long Start = 0;
  long Peak = 0;
  long long Rows = 0;
  SQLINTEGER Last = 0;
  for (SQLRETURN R; (R = Dm.SQLFetch(Stmt)) != SQL_NO_DATA;) {
    ASSERT_EQ(R, SQL_SUCCESS) << Diag();
    // The starting point is taken after the first rowset, so the buffers above and what the driver
    // needs to begin reading do not count as growth.
    if (Rows == 0) {
      Start = ResidentKiB();
    }
    Rows += static_cast<long long>(Fetched);
    // A successful fetch returned at least one row, so the index is valid. The last id reaching
    // 300000 shows that the end of the result arrived and not just the right number of rows.
    Last = Ids[Fetched - 1];
    if (Rows % 50000 == 0) {
      Peak = std::max(Peak, ResidentKiB());
    }
  }
  EXPECT_EQ(Rows, 300000);
  EXPECT_EQ(Last, 300000);
  // Both figures are in KiB, so the limit is 24 MiB, against 300000 x 250 = 75,000,000 bytes of
  // text alone.
  EXPECT_LT(Peak - Start, 24 * 1024) << "resident growth in KiB";
}

TEST_F(TFetchTest, DescribeParamAnswersFromTheParameterRecord) {
  // Two markers, one with a cast that names its type and one without. The second, for which the
  // text gives no type, is the one described below.
  ASSERT_EQ(Prepare(u"SELECT ?::int4 + 1, ?"), SQL_SUCCESS) << Diag();
  SQLSMALLINT Type = 0;
  SQLULEN Size = 0;
  SQLSMALLINT Digits = -1;
  SQLSMALLINT Nullable = -1;
  EXPECT_EQ(F.SQLDescribeParam(Stmt, 2, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS) << Diag();
  // Zero is SQL_UNKNOWN_TYPE. The test asks for some definite type but does not fix which one.
  EXPECT_NE(Type, 0);
  EXPECT_EQ(Nullable, SQL_NULLABLE);
  // One number below and one above the valid range 1 to 2; both must give the state for an invalid
  // descriptor index.
  for (SQLUSMALLINT Bad : {0, 3}) {
    EXPECT_EQ(F.SQLDescribeParam(Stmt, Bad, &Type, &Size, &Digits, &Nullable), SQL_ERROR);
    EXPECT_EQ(State(), "07009");
  }
}

// ---- Bookmarks ----

TEST_F(TFetchTest, BookmarksNameRowsAndFetchThemAgain) {
  SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  // Bookmarks have to be switched on before the cursor opens; column 0, bound below, exists only
  // with them.
  SetAttr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 4);
  OpenSeries(20);
  UInt64 Marks[4] = {};
  SQLLEN MarkLen[4] = {};
  SQLINTEGER Ids[4] = {};
  ASSERT_EQ(F.SQLBindCol(Stmt, 0, -27 /* SQL_C_BOOKMARK */, Marks, 8, MarkLen), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, Ids, 0, nullptr), SQL_SUCCESS) << Diag();
  // The rowset holds rows 9 to 12. Their marks are 1 to 4: marks are handed out in the order rows
  // are first asked for and are not row numbers.
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 9), SQL_SUCCESS) << Diag();
  // The first row asked for gets 1.
  EXPECT_EQ(Marks[0], 1u);
  EXPECT_EQ(Marks[3], 4u);
  EXPECT_EQ(MarkLen[0], 8);
  // Copied because the next fetch writes over Marks. It is the mark of row 11, the third row of
  // the rowset, and its value is 3.
  UInt64 Row11 = Marks[2];
  // SQLGetData on column 0 reads the current row's bookmark.
  UInt64 Got = 0;
  SQLLEN GotLen = 0;
  EXPECT_EQ(F.SQLGetData(Stmt, 0, -27, &Got, 8, &GotLen), SQL_SUCCESS) << Diag();
  // The current row after a rowset fetch is its first one, row 9, so the value equals Marks[0].
  EXPECT_EQ(Got, 1u);

  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Diag();
  // Rows 1 to 4 had no marks yet, so numbering goes on after the four already given.
  EXPECT_EQ(Marks[0], 5u);
  SetAttrPtr(SQL_ATTR_FETCH_BOOKMARK_PTR, &Row11);
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Ids[0], 11);
  // The offset counts rows from the marked one, 11 - 2 = 9. The attribute still points at Row11,
  // so it need not be set again.
  ASSERT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_BOOKMARK, -2), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Ids[0], 9);
  // Neither value was ever handed out: marks begin at 1, and a 20-row result cannot reach 1000.
  for (UInt64 Bad : {UInt64{0}, UInt64{1000}}) {
    UInt64 Mark = Bad;
    SetAttrPtr(SQL_ATTR_FETCH_BOOKMARK_PTR, &Mark);
    EXPECT_EQ(F.SQLFetchScroll(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
    EXPECT_EQ(State(), "HY111");
  }
}

// ---- Binding ----

TEST_F(TFetchTest, RowWiseBindingWithABindOffset) {
  // One application row. Value and indicator of each column lie side by side, and sizeof, padding
  // included, is the step from one row to the next.
  struct TRow {
    SQLINTEGER Id;
    SQLLEN IdInd;
    char Text[8];
    SQLLEN TextLen;
  };
  // Zeroed and larger than the two rowsets need, so that a write past the sixth row would show.
  TRow Rows[8] = {};
  SetAttr(SQL_ATTR_ROW_BIND_TYPE, sizeof(TRow));
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
  // The driver reads this variable at every fetch and adds it to the bound addresses, so changing
  // it moves the target without binding again.
  SQLLEN Offset = 0;
  SetAttrPtr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &Offset);
  OpenSeries(7);
  // Just the members of the first element are bound; the row size set above leads the driver to
  // the other elements.
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, &Rows[0].Id, 0, &Rows[0].IdInd), SQL_SUCCESS) << Diag();
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Rows[0].Text, sizeof(Rows[0].Text), &Rows[0].TextLen), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  Offset = 3 * static_cast<SQLLEN>(sizeof(TRow));  // the second rowset lands three rows on
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  for (int I = 0; I < 6; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Rows[I].Id, I + 1);
    // Indicators follow the same step and offset as the values: 4 bytes for the integer and,
    // below, 2 for texts such as "r1", without the terminator.
    EXPECT_EQ(Rows[I].IdInd, 4);
    EXPECT_EQ(std::string(Rows[I].Text), "r" + std::to_string(I + 1));
    EXPECT_EQ(Rows[I].TextLen, 2);
  }
  // The seventh row of the result was not fetched, so its element must still be zero.
  EXPECT_EQ(Rows[6].Id, 0);
}

TEST_F(TFetchTest, UnbindingKeepsOrDropsRecords) {
  OpenSeries(1);
  SQLINTEGER A = 0;
  SQLHDESC Ard = nullptr;
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_APP_ROW_DESC, &Ard, 0, nullptr), SQL_SUCCESS);
  // Reads the count in the header of the application row descriptor, which is where SQLBindCol
  // keeps its bindings. N starts at -1, so a call that fails cannot look like a count.
  auto Count = [&] {
    SQLSMALLINT N = -1;
    F.SQLGetDescFieldW(Ard, 0, SQL_DESC_COUNT, &N, 0, nullptr);
    return N;
  };
  struct TCase {
    std::vector<SQLUSMALLINT> Unbind;
    SQLSMALLINT Count;
  };
  // The count is the highest column still bound. From columns 1, 2 and 3: dropping 3 leaves 2;
  // dropping 2 and then 3 leaves 1, because 2 is already gone; dropping 2 alone leaves 3; dropping
  // 5, never bound, changes nothing.
  const TCase Cases[] = {{{3}, 2}, {{2, 3}, 1}, {{2}, 3}, {{5}, 3}};
  for (const TCase &C : Cases) {
    for (SQLUSMALLINT Col : {1, 2, 3}) {
      ASSERT_EQ(F.SQLBindCol(Stmt, Col, SQL_C_SLONG, &A, 0, nullptr), SQL_SUCCESS) << Diag();
    }
    for (SQLUSMALLINT Col : C.Unbind) {
      EXPECT_EQ(F.SQLBindCol(Stmt, Col, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS) << Diag();
    }
    EXPECT_EQ(Count(), C.Count);
    // Removes the remaining bindings so that the next case starts from an empty descriptor.
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_UNBIND), SQL_SUCCESS);
  }
  // A fixed-size type takes its own size; a code that is no C type is refused.
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_LONG, &A, 1, nullptr), SQL_SUCCESS) << Diag();
  SQLLEN Octets = 0;
  F.SQLGetDescFieldW(Ard, 1, SQL_DESC_OCTET_LENGTH, &Octets, 0, nullptr);
  EXPECT_EQ(Octets, 4);
  // 3 is the code of SQL_DECIMAL, an SQL type with no C type of the same number.
  EXPECT_EQ(F.SQLBindCol(Stmt, 1, 3, &A, 4, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY003");
}

// ---- Conversion problems ----

TEST_F(TFetchTest, ConversionProblemsAreReportedPerRowAndColumn) {
  SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, 4);
  SQLUSMALLINT Status[4] = {};
  SetAttrPtr(SQL_ATTR_ROW_STATUS_PTR, Status);
  ASSERT_EQ(ExecDirect(u"SELECT * FROM (VALUES (1, '12', 'ab'), (2, 'zz', 'abcdef'), (3, '300', 'ok'), "
                       u"(4, NULL, 'ok')) v(n, s, t) ORDER BY n"),
            SQL_SUCCESS)
      << Diag();
  // The three columns are bound so that rows 2 to 4 each meet a problem of their own while row 1
  // converts: 'zz' is no number, 300 does not fit an unsigned byte, and the null has no indicator
  // to go to.
  SQLINTEGER N[4];
  SQLCHAR Tiny[4];
  SQLLEN TinyInd[4];
  char T[4][4];
  SQLLEN TLen[4];
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, N, 0, nullptr), SQL_SUCCESS);
  // Column 2 into a one-byte integer without an indicator for row 4's null.
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_UTINYINT, Tiny, 0, nullptr), SQL_SUCCESS);
  // Four bytes hold three characters and the terminator, so 'abcdef' arrives as "abc" while its
  // length entry still says 6.
  ASSERT_EQ(F.SQLBindCol(Stmt, 3, SQL_C_CHAR, T, 4, TLen), SQL_SUCCESS);
  (void)TinyInd;
  // One good row is enough to keep the fetch from failing as a whole; the bad rows are told
  // through their status and records.
  EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS_WITH_INFO) << Diag();
  const std::vector<std::string> Rows = DiagRows();
  // Looks for a record anywhere in the list, so the test does not depend on the order in which the
  // driver reports them.
  auto Has = [&](const std::string &Record) { return std::find(Rows.begin(), Rows.end(), Record) != Rows.end(); };
  EXPECT_TRUE(Has("22018 2 2")) << Diag();
  EXPECT_TRUE(Has("01004 2 3")) << Diag();
  EXPECT_TRUE(Has("22003 3 2")) << Diag();
  EXPECT_TRUE(Has("22002 4 2")) << Diag();
  EXPECT_EQ(Status[0], SQL_ROW_SUCCESS);
  // Row 2 has both an error in column 2 and a mere truncation in column 3; the error decides its
  // status.
  EXPECT_EQ(Status[1], SQL_ROW_ERROR);
  EXPECT_EQ(Status[2], SQL_ROW_ERROR);
  EXPECT_EQ(Status[3], SQL_ROW_ERROR);
  EXPECT_EQ(Tiny[0], 12);
  EXPECT_EQ(std::string(T[1]), "abc");
  EXPECT_EQ(TLen[1], 6);
}

// Neither 'a' nor 'b' converts to an integer, so no row succeeds. SQLFetch then answers with an
// error, while SQLExtendedFetch keeps the ODBC 2 manner: success with information and 01S01 for
// errors in rows.
TEST_F(TFetchTest, EveryRowFailingFailsTheFetchButNotExtendedFetch) {
  SQLINTEGER N[2];
  SQLLEN Ind[2];
  for (bool Extended : {false, true}) {
    SCOPED_TRACE(Extended ? "SQLExtendedFetch" : "SQLFetch");
    // The second pass needs a fresh cursor, since the two fetch functions may not be mixed on one.
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
    // Each function has its own attribute for the rowset size; SQLExtendedFetch does not look at
    // SQL_ATTR_ROW_ARRAY_SIZE.
    SetAttr(Extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE, 2);
    ASSERT_EQ(ExecDirect(u"SELECT * FROM (VALUES ('a'), ('b')) v(s)"), SQL_SUCCESS) << Diag();
    ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, N, 0, Ind), SQL_SUCCESS);
    if (!Extended) {
      EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_ERROR);
      EXPECT_EQ(State(), "22018");
      continue;
    }
    SQLULEN Count = 0;
    SQLUSMALLINT Status[2] = {};
    EXPECT_EQ(F.SQLExtendedFetch(Stmt, SQL_FETCH_NEXT, 0, &Count, Status), SQL_SUCCESS_WITH_INFO) << Diag();
    EXPECT_EQ(Count, 2u);
    EXPECT_EQ(Status[0], SQL_ROW_ERROR);
    EXPECT_NE(Diag().find("01S01"), std::string::npos) << Diag();
  }
}

TEST_F(TFetchTest, AColumnWithoutAConverterFailsBeforeAnyRowMoves) {
  OpenSeries(3);
  SQLGUID Guid;
  // The binding itself succeeds, because it does not weigh the C type against the column. That an
  // integer cannot become a GUID comes out at the fetch, as 07006.
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_GUID, &Guid, sizeof(Guid), nullptr), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "07006");
  SQLINTEGER Id = 0;
  // Binding the same column again replaces the GUID binding, so no unbind is needed.
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_SLONG, &Id, 0, nullptr), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  // Id 1 shows that the failed fetch left the cursor before the first row.
  EXPECT_EQ(Id, 1);
}

// ---- SQLGetData ----

TEST_F(TFetchTest, LongValuesComeInPieces) {
  ASSERT_EQ(ExecDirect(u"SELECT 'abcdefghijklmnopqrstuvwxy'::varchar(100), 'abcdefghijklmnopqrstuvwxy'::varbyte"),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  struct TCase {
    SQLUSMALLINT Column;
    SQLSMALLINT CType;
    // What each call must report: the bytes left before that call. The number of entries is also
    // the number of calls the value takes.
    std::vector<SQLLEN> Lengths;
    std::string Whole;
  };
  // The same 25 letters as little-endian UTF-16: for these characters each unit is the letter
  // followed by a zero byte.
  std::string Wide;
  for (char C : std::string("abcdefghijklmnopqrstuvwxy")) {
    Wide += C;
    Wide += '\0';
  }
  // The buffer has 10 bytes. Narrow text loses one to the terminator, so 9 go per call: 25, 16, 7.
  // Binary has no terminator: 25, 15, 5. Wide text needs two bytes for it and moves 8 at a time,
  // from 50 down to 2.
  const TCase Cases[] = {
      {1, SQL_C_CHAR, {25, 16, 7}, "abcdefghijklmnopqrstuvwxy"},
      // A column read to its end answers SQL_NO_DATA; another column in between starts it again.
      {2, SQL_C_BINARY, {25, 15, 5}, "abcdefghijklmnopqrstuvwxy"},
      {1, SQL_C_WCHAR, {50, 42, 34, 26, 18, 10, 2}, Wide},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.CType);
    std::vector<SQLLEN> Lengths;
    std::string Whole;
    for (size_t I = 0; I < C.Lengths.size(); ++I) {
      char Buffer[10];
      SQLLEN Len = 0;
      const SQLRETURN R = F.SQLGetData(Stmt, C.Column, C.CType, Buffer, sizeof(Buffer), &Len);
      // Every call but the last is a truncation and says so; the last one must be a plain success.
      EXPECT_EQ(R, I + 1 < C.Lengths.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << Diag();
      Lengths.push_back(Len);
      const size_t Room = C.CType == SQL_C_BINARY ? 10 : (C.CType == SQL_C_CHAR ? 9 : 8);
      // Len counts all that was left, which is more than a cut piece holds. The smaller of the two
      // is what the buffer really contains, for example 7 in the last narrow call.
      Whole.append(Buffer, std::min<size_t>(Room, static_cast<size_t>(Len)));
    }
    EXPECT_EQ(Lengths, C.Lengths);
    EXPECT_EQ(Whole, C.Whole);
    char Buffer[10];
    SQLLEN Len = 0;
    EXPECT_EQ(F.SQLGetData(Stmt, C.Column, C.CType, Buffer, sizeof(Buffer), &Len), SQL_NO_DATA);
  }
}

// Utf16Bytes: Text (UTF-8) as the UTF-16 bytes a wide buffer holds.
std::string Utf16Bytes(const std::string &Text) {
  // size() counts UTF-16 units of two bytes, so a character outside the basic plane adds four
  // bytes. No terminator is included, as the caller compares values alone.
  const String Wide = Utf8ToString(Text);
  return std::string(reinterpret_cast<const char *>(Wide.data()), Wide.size() * 2);
}

TEST_F(TFetchTest, LongTextsReadInPiecesArriveWholeWhateverThePieceSize) {
  // Two rows of long text with one-, two-, three- and four-byte characters: every piece
  // continues where the last one ended, and a new row or column starts its value again.
  const std::string Unit = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
  // Unit takes 1 + 2 + 3 + 4 = 10 bytes in UTF-8 and, with its surrogate pair, 5 units or again 10
  // bytes in UTF-16. The rows therefore hold 300000 and 500010 bytes in either form.
  constexpr int Repeats[] = {30000, 50001};
  // The rows must come in the order of Repeats, since the loop below builds the expected text from
  // the row's index.
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT repeat('" + Unit + "', g) AS t, repeat('x', 3) AS s FROM (SELECT " +
                                    std::to_string(Repeats[0]) + " AS g UNION ALL SELECT " +
                                    std::to_string(Repeats[1]) + ") q ORDER BY g")),
            SQL_SUCCESS)
      << Diag();
  struct TCase {
    SQLSMALLINT CType;
    SQLLEN Room;  // the buffer's bytes
  };
  // The small rooms are the hard ones: 4 bytes carry one UTF-16 unit per call and so cut surrogate
  // pairs, and 7 bytes leave 6 for characters of up to four bytes.
  const TCase Cases[] = {
      {SQL_C_WCHAR, 256}, {SQL_C_WCHAR, 4096}, {SQL_C_WCHAR, 4}, {SQL_C_CHAR, 256}, {SQL_C_CHAR, 7},
      {SQL_C_BINARY, 255},
  };
  for (int Row = 0; Row < 2; ++Row) {
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    std::string Text;
    for (int I = 0; I < Repeats[Row]; ++I) {
      Text += Unit;
    }
    for (const TCase &C : Cases) {
      SCOPED_TRACE("row " + std::to_string(Row) + ", C type " + std::to_string(C.CType) + ", room " +
                   std::to_string(C.Room));
      const std::string Expected = C.CType == SQL_C_WCHAR ? Utf16Bytes(Text) : Text;
      const size_t Terminator = C.CType == SQL_C_WCHAR ? 2 : (C.CType == SQL_C_CHAR ? 1 : 0);
      std::string Whole;
      std::vector<char> Buffer(static_cast<size_t>(C.Room));
      for (int Calls = 0;; ++Calls) {
        // Guards against a driver that returns pieces without advancing. The most calls a case
        // needs is far lower: 500010 bytes at 2 per call are 250005.
        ASSERT_LT(Calls, 3000000) << "the pieces do not move on";
        SQLLEN Len = 0;
        const SQLRETURN R = F.SQLGetData(Stmt, 1, C.CType, Buffer.data(), C.Room, &Len);
        if (R == SQL_NO_DATA) {
          break;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
        // Each piece reports what is left of the value, this piece included.
        ASSERT_EQ(Len, static_cast<SQLLEN>(Expected.size() - Whole.size()));
        // A cut piece fills the room but its terminator (a narrow one ends on a whole
        // character); the last one holds what was left.
        size_t Piece = static_cast<size_t>(Len);
        // Len tells what was left and not what was delivered, so a cut piece has to be measured.
        // Narrow text may stop early to keep a character whole, hence strlen, which works as the
        // text has no zero byte. Wide pieces give 254 bytes for a room of 256, binary ones the
        // full 255.
        if (R == SQL_SUCCESS_WITH_INFO) {
          Piece = C.CType == SQL_C_CHAR    ? std::strlen(Buffer.data())
                  : C.CType == SQL_C_WCHAR ? (static_cast<size_t>(C.Room) - Terminator) / 2 * 2
                                           : static_cast<size_t>(C.Room);
        }
        Whole.append(Buffer.data(), Piece);
        if (R == SQL_SUCCESS) {
          break;
        }
      }
      EXPECT_EQ(Whole.size(), Expected.size());
      // Comparing inside EXPECT_TRUE keeps texts of up to 500010 bytes out of the failure output.
      EXPECT_TRUE(Whole == Expected) << "the value read in pieces differs";
      // The column in between starts its own value, and the long one starts again after it.
      char Small[8];
      SQLLEN SmallLen = 0;
      // This read matters to the next case: SQLGetData goes on where it stopped as long as the
      // column stays the same, so without it the long value would answer SQL_NO_DATA.
      ASSERT_EQ(F.SQLGetData(Stmt, 2, SQL_C_CHAR, Small, sizeof(Small), &SmallLen), SQL_SUCCESS) << Diag();
      EXPECT_EQ(std::string(Small), "xxx");
    }
  }
}

TEST_F(TFetchTest, GetDataNeedsARowAndAColumn) {
  OpenSeries(1);
  SQLINTEGER V = 0;
  SQLLEN Len = 0;
  // The query ran but no row was fetched yet, which is an invalid cursor state, 24000.
  EXPECT_EQ(F.SQLGetData(Stmt, 1, SQL_C_SLONG, &V, 0, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  // Column 0 is the bookmark column, and bookmarks were not switched on for this statement. Column
  // 3 below is one past the two the series has.
  EXPECT_EQ(F.SQLGetData(Stmt, 0, SQL_C_SLONG, &V, 0, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  EXPECT_EQ(F.SQLGetData(Stmt, 3, SQL_C_SLONG, &V, 0, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  // A null value: SQL_NULL_DATA, then no more data.
  ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(u"SELECT NULL::int"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(F.SQLGetData(Stmt, 1, SQL_C_LONG, &V, 0, &Len), SQL_SUCCESS) << Diag();
  // The null is told through the length argument alone; the call itself counts as a success.
  EXPECT_EQ(Len, SQL_NULL_DATA);
  EXPECT_EQ(F.SQLGetData(Stmt, 1, SQL_C_LONG, &V, 0, &Len), SQL_NO_DATA);
}

TEST_F(TFetchTest, TextOutsideTheBasicPlaneReadsBackIntact) {
  // Mixes characters of one to four UTF-8 bytes; the last three non-Latin ones need surrogate
  // pairs. In all it is 34 bytes, or 22 UTF-16 units.
  const String Text = u"h\u00e9llo \u03a9 \u4e2d\u6587 \U0001F600\U0001F680 \U00010348 end";
  const AnsiString Utf8Text = StringToUtf8(Text);
  ASSERT_EQ(ExecDirect(u"SELECT '" + Text + u"'::text AS t, '" + Text + u"'::varchar(60) AS v"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  for (SQLUSMALLINT Column : {1, 2}) {
    // 64 bytes take the whole text at once in both forms. 7 bytes leave 6 for narrow text and,
    // being odd, just two units for wide text, so the wide form takes eleven calls.
    for (SQLLEN Piece : {7, 64}) {
      SCOPED_TRACE(testing::Message() << "column " << Column << ", buffer " << Piece);
      std::string Narrow;
      std::u16string WideText;
      for (int Pass = 0; Pass < 2; ++Pass) {
        const SQLSMALLINT CType = Pass == 0 ? SQL_C_CHAR : SQL_C_WCHAR;
        // Another column in between starts this one over.
        SQLINTEGER Other = 0;
        // Its own result does not matter and is not checked. Without it the wide pass would find
        // the column already read to its end by the narrow one.
        F.SQLGetData(Stmt, Column == 1 ? 2 : 1, SQL_C_CHAR, &Other, sizeof(Other), nullptr);
        // The limit ends the loop even if SQL_NO_DATA never comes; a dozen calls are enough for
        // this text, and extra pieces would fail the comparison below.
        for (int Calls = 0; Calls < 100; ++Calls) {
          std::vector<char> Buffer(static_cast<size_t>(Piece), 0);
          SQLLEN Len = 0;
          const SQLRETURN R = F.SQLGetData(Stmt, Column, CType, Buffer.data(), Piece, &Len);
          if (R == SQL_NO_DATA) {
            break;
          }
          ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
          if (CType == SQL_C_CHAR) {
            Narrow += Buffer.data();
          } else {
            // Pieces are joined as UTF-16 before any conversion, so a surrogate pair split between
            // two calls becomes whole again.
            WideText += FromWide(reinterpret_cast<SQLWCHAR *>(Buffer.data()));
          }
        }
      }
      EXPECT_EQ(Narrow, Utf8Text);
      EXPECT_EQ(StringToUtf8(WideText), Utf8Text);
    }
  }
}

TEST_F(TFetchTest, EveryCTypeFromEveryColumnType) {
  // The process id keeps test processes running at the same time from using one table name. The
  // table is an ordinary one and is dropped at the end of the test.
  const std::string T = "fetch_types_" + std::to_string(getpid());
  Psql("CREATE TABLE " + T +
       " (i4 int4, i8 int8, n numeric(18,4), f8 float8, v32 varchar(32), v200 varchar(200), d date, ts timestamp, "
       "b bool, c8 char(8)); INSERT INTO " +
       T +
       " VALUES (-42, 9000000000, 1234.5678, 2.5, 'short', repeat('x', 150), '2024-02-29', "
       "'2024-02-29 13:14:15.25', true, 'abc')");
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT * FROM " + T)), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  // The text of each column as SQL_C_CHAR.
  const char *Texts[] = {"-42",   "9000000000", "1234.5678",  "2.5",
                         "short", nullptr,      "2024-02-29", "2024-02-29 13:14:15.250000",
                         "1",     "abc     "};
  const SQLSMALLINT CTypes[] = {
      SQL_C_CHAR,     SQL_C_WCHAR,        SQL_C_SLONG,   SQL_C_ULONG,     SQL_C_SSHORT,    SQL_C_USHORT,
      SQL_C_STINYINT, SQL_C_UTINYINT,     SQL_C_SBIGINT, SQL_C_UBIGINT,   SQL_C_FLOAT,     SQL_C_DOUBLE,
      SQL_C_BIT,      SQL_C_NUMERIC,      SQL_C_BINARY,  SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP,
      SQL_C_GUID,     SQL_C_INTERVAL_DAY, SQL_C_DEFAULT, SQL_C_LONG};
  // A pair that cannot convert, or loses something, must say so with one of these states, such as
  // 07006 for types that do not go together or 22003 for a number out of range. Any other state
  // fails the test.
  const char *Allowed[] = {"01004", "01S07", "07006", "22003", "22018", "22007", "22008", "22015"};
  for (SQLUSMALLINT Column = 1; Column <= 10; ++Column) {
    for (SQLSMALLINT CType : CTypes) {
      SCOPED_TRACE(testing::Message() << "column " << Column << " as " << CType);
      // The driver writes integers, doubles and structures into this buffer, hence the alignment.
      // The longest value, 150 characters as wide text, needs 302 bytes with its terminator.
      alignas(16) char Buffer[512] = {};
      SQLLEN Len = 0;
      // Reading another column first lets this one be read again from its start.
      F.SQLGetData(Stmt, static_cast<SQLUSMALLINT>(Column % 10 + 1), SQL_C_CHAR, Buffer, sizeof(Buffer), &Len);
      // The read before left another column's text in the buffer, which must not pass for this
      // one's.
      std::memset(Buffer, 0, sizeof(Buffer));
      const SQLRETURN R = F.SQLGetData(Stmt, Column, CType, Buffer, sizeof(Buffer), &Len);
      if (R == SQL_ERROR || R == SQL_SUCCESS_WITH_INFO) {
        const std::string S = State();
        EXPECT_NE(std::find(std::begin(Allowed), std::end(Allowed), S), std::end(Allowed)) << Diag();
      } else {
        EXPECT_EQ(R, SQL_SUCCESS) << Diag();
        // No column of the row is null, so SQL_NULL_DATA, which is negative, would be wrong here.
        EXPECT_GE(Len, 0);
      }
      // Column 6, the 150-character text, has no entry and is left out of the comparison. The
      // padded char(8) must keep its five blanks.
      if (CType == SQL_C_CHAR && Texts[Column - 1] != nullptr) {
        EXPECT_EQ(std::string(Buffer), Texts[Column - 1]);
      }
    }
  }
  // The natural C types give the values themselves.
  SQLINTEGER I4 = 0;
  SQLBIGINT I8 = 0;
  double F8 = 0;
  SQL_TIMESTAMP_STRUCT Ts = {};
  SQL_DATE_STRUCT D = {};
  unsigned char Bit = 0;
  SQL_NUMERIC_STRUCT Num = {};
  SQLLEN Len = 0;
  char Other[64];
  // Moves the read position to another column, so that column 1 starts afresh; the reads that
  // follow each take a column different from the one before.
  F.SQLGetData(Stmt, 10, SQL_C_CHAR, Other, sizeof(Other), &Len);
  EXPECT_EQ(F.SQLGetData(Stmt, 1, SQL_C_LONG, &I4, 0, &Len), SQL_SUCCESS);
  EXPECT_EQ(I4, -42);
  EXPECT_EQ(F.SQLGetData(Stmt, 2, SQL_C_SBIGINT, &I8, 0, &Len), SQL_SUCCESS);
  EXPECT_EQ(I8, 9000000000LL);
  EXPECT_EQ(F.SQLGetData(Stmt, 4, SQL_C_DOUBLE, &F8, 0, &Len), SQL_SUCCESS);
  EXPECT_EQ(F8, 2.5);
  EXPECT_EQ(F.SQLGetData(Stmt, 7, SQL_C_TYPE_DATE, &D, 0, &Len), SQL_SUCCESS) << Diag();
  // Folds the three fields into one number, 2024 x 10000 + 2 x 100 + 29, so one comparison covers
  // them. The time below is folded the same way.
  EXPECT_EQ(D.year * 10000 + D.month * 100 + D.day, 20240229);
  EXPECT_EQ(F.SQLGetData(Stmt, 8, SQL_C_TYPE_TIMESTAMP, &Ts, 0, &Len), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Ts.hour * 10000 + Ts.minute * 100 + Ts.second, 131415);
  // The fraction counts billionths of a second, so .25 is 250000000.
  EXPECT_EQ(Ts.fraction, 250000000u);
  EXPECT_EQ(F.SQLGetData(Stmt, 9, SQL_C_BIT, &Bit, 0, &Len), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Bit, 1);
  EXPECT_EQ(F.SQLGetData(Stmt, 3, SQL_C_NUMERIC, &Num, 0, &Len), SQL_SUCCESS_WITH_INFO) << Diag();
  EXPECT_EQ(State(), "01S07");  // the default scale of SQL_C_NUMERIC is 0
  EXPECT_EQ(Num.sign, 1);
  // The value is stored lowest byte first: 210 + 4 x 256 = 1234. The digits .5678 are cut and not
  // rounded, which would give 1235, and the loss is what 01S07 reports.
  EXPECT_EQ(Num.val[0] | (Num.val[1] << 8), 1234);
  Psql("DROP TABLE " + T);
}

// Values read as text keep what the server's own text shows: the numeric display scale,
// the microseconds of a timestamp and the server's interval wording (an interval read
// in the wrong format broke the connection); the same prepared and executed directly.
TEST_F(TFetchTest, TextOfValuesMatchesTheServersText) {
  struct TCase {
    const char *Expr;
    const char *Text;
  };
  // A numeric with a declared scale is filled up to it, 12.5 at scale 4 giving "12.5000", while
  // one without keeps its own digits. Fractions of a second come back without added zeros, as in
  // "23:59:59.9999".
  static const TCase Cases[] = {
      {"12.5::numeric(18,4)", "12.5000"},
      {"12.50::numeric(10,2)", "12.50"},
      {"(-0.10)::numeric(6,3)", "-0.100"},
      {"0::numeric(5,2)", "0.00"},
      {"10000::numeric(9,1)", "10000.0"},
      {"1.12345678::numeric", "1.12345678"},
      {"timestamp '2024-02-29 13:14:15.123456'", "2024-02-29 13:14:15.123456"},
      {"time '12:34:56.123456'", "12:34:56.123456"},
      {"time '00:00:00.000001'", "00:00:00.000001"},
      {"time '23:59:59.9999'", "23:59:59.9999"},
      {"time '08:09:10'", "08:09:10"},
      {"interval '1 day'", "1 day"},
      {"interval '2 days 03:04:05'", "2 days 03:04:05"},
      {"interval '1 year 1 mon 1 day'", "1 year 1 mon 1 day"},
  };
  // Pass 1 prepares and executes, pass 0 executes directly; both must give the same text.
  for (int Pass : {1, 0}) {
    for (const TCase &C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Expr << (Pass == 0 ? " direct" : " prepared"));
      const String Sql = Utf8ToString(std::string("SELECT ") + C.Expr);
      // Ends the cursor of the case before. On the first round there is none, and the call does no
      // harm.
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      const bool Ran = Pass == 0 ? ExecDirect(Sql) == SQL_SUCCESS
                                 : Prepare(Sql) == SQL_SUCCESS && Dm.SQLExecute(Stmt) == SQL_SUCCESS;
      char Buffer[64] = {};
      SQLLEN Len = 0;
      // The steps run in order and stop at the first that fails, leaving Buffer empty. The checks
      // do not end the test, so one wrong value does not hide the cases after it.
      EXPECT_TRUE(Ran && Dm.SQLFetch(Stmt) == SQL_SUCCESS &&
                  F.SQLGetData(Stmt, 1, SQL_C_CHAR, Buffer, sizeof(Buffer), &Len) == SQL_SUCCESS)
          << Diag();
      EXPECT_EQ(std::string(Buffer), C.Text);
    }
  }
}

// A time of day keeps its microseconds, not only whole milliseconds: as text (narrow and
// wide) and as the fraction of a time stamp. A fraction that rounds up to the next
// millisecond must not carry into the seconds. A time with a zone reads the same clock.
TEST_F(TFetchTest, TimeOfDayKeepsItsMicroseconds) {
  struct TCase {
    const char *Expr;
    const char *Text;
    SQLUSMALLINT Hour, Minute, Second;
    // In billionths of a second: .123456 is 123456000 and a single microsecond is 1000.
    SQLUINTEGER Fraction;
  };
  // 23:59:59.999999 is the sharpest case: rounding to milliseconds would carry through seconds,
  // minutes and hours. In the last case the zone is missing from the text and does not shift the
  // hour.
  static const TCase Cases[] = {
      {"time '12:34:56.123456'", "12:34:56.123456", 12, 34, 56, 123456000},
      {"time '00:00:00.000001'", "00:00:00.000001", 0, 0, 0, 1000},
      {"time '23:59:59.999999'", "23:59:59.999999", 23, 59, 59, 999999000},
      {"time '10:20:30.5'", "10:20:30.5", 10, 20, 30, 500000000},
      {"time '10:20:30'", "10:20:30", 10, 20, 30, 0},
      {"timetz '12:34:56.123456+02'", "12:34:56.123456", 12, 34, 56, 123456000},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Expr);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    const std::string E = C.Expr;
    // The same value stands in three columns, so each of the three readings below starts on an
    // unread column.
    ASSERT_EQ(ExecDirect(Utf8ToString("SELECT " + E + ", " + E + ", " + E)), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    char Text[64] = {};
    SQLLEN Len = 0;
    ASSERT_EQ(F.SQLGetData(Stmt, 1, SQL_C_CHAR, Text, sizeof(Text), &Len), SQL_SUCCESS) << Diag();
    EXPECT_EQ(std::string(Text), C.Text);
    // The length leaves out the terminator: 15 for "12:34:56.123456".
    EXPECT_EQ(Len, static_cast<SQLLEN>(std::strlen(C.Text)));
    SQLWCHAR Wide[64] = {};
    ASSERT_EQ(F.SQLGetData(Stmt, 2, SQL_C_WCHAR, Wide, sizeof(Wide), &Len), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Utf8(FromWide(Wide)), C.Text);
    // Just the time fields are compared below; which date the driver puts in is left open.
    SQL_TIMESTAMP_STRUCT Stamp{};
    ASSERT_EQ(F.SQLGetData(Stmt, 3, SQL_C_TYPE_TIMESTAMP, &Stamp, sizeof(Stamp), &Len), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Stamp.hour, C.Hour);
    EXPECT_EQ(Stamp.minute, C.Minute);
    EXPECT_EQ(Stamp.second, C.Second);
    EXPECT_EQ(Stamp.fraction, C.Fraction);
  }
}

// ---- Describing columns ----

TEST_F(TFetchTest, DescribeColKeepsLongUnicodeNames) {
  // The server keeps 63 bytes of a name: 20 characters of 3 UTF-8 bytes and 3 of one.
  String Name;
  for (int I = 0; I < 20; ++I) {
    Name += u'\u4e2d';
  }
  Name += u"abc";
  // Makes sure the name uses the server's limit exactly: 20 x 3 + 3 = 63. With one byte more the
  // server would cut it, and the comparison below would fail for that reason.
  ASSERT_EQ(StringToUtf8(Name).size(), 63u);
  ASSERT_EQ(ExecDirect(u"SELECT 1 AS \"" + Name + u"\", 'x'::varchar(20) AS v, 2.5::numeric(10,3) AS n"), SQL_SUCCESS)
      << Diag();
  SQLWCHAR Got[128];
  SQLSMALLINT NameLen = 0;
  SQLSMALLINT Type = 0;
  SQLULEN Size = 0;
  SQLSMALLINT Digits = 0;
  SQLSMALLINT Nullable = 0;
  ASSERT_EQ(F.SQLDescribeColW(Stmt, 1, Got, 128, &NameLen, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS) << Diag();
  EXPECT_EQ(FromWide(Got), Name);
  // The length counts characters, 20 + 3, and not the 63 bytes the name takes on the server.
  EXPECT_EQ(NameLen, 23);
  EXPECT_EQ(Type, SQL_INTEGER);
  ASSERT_EQ(F.SQLDescribeColW(Stmt, 2, Got, 128, &NameLen, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS) << Diag();
  EXPECT_EQ(FromWide(Got), u"v");
  ASSERT_EQ(F.SQLDescribeColW(Stmt, 3, Got, 128, &NameLen, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS) << Diag();
  EXPECT_TRUE(Type == SQL_NUMERIC || Type == SQL_DECIMAL) << Type;
  // For numeric(10,3) the size is the precision and the digits are the scale.
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ(Digits, 3);
  // A short buffer cuts the name with 01004.
  EXPECT_EQ(F.SQLDescribeColW(Stmt, 1, Got, 4, &NameLen, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  // SQLDescribeColW takes its buffer length in characters, so 4 leaves three and the terminator.
  EXPECT_EQ(FromWide(Got).size(), 3u);
  // One past the three columns; column 0 below is refused too, as bookmarks are off.
  EXPECT_EQ(F.SQLDescribeColW(Stmt, 4, Got, 128, &NameLen, &Type, &Size, &Digits, &Nullable), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  EXPECT_EQ(F.SQLDescribeColW(Stmt, 0, Got, 128, &NameLen, &Type, &Size, &Digits, &Nullable), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
}

TEST_F(TFetchTest, ColAttributeAnswersFromTheColumn) {
  ASSERT_EQ(ExecDirect(u"SELECT 1::int4 AS a, 'x'::text AS b, 2::int8 AS c"), SQL_SUCCESS) << Diag();
  SQLLEN Number = 0;
  // The count belongs to the whole result, so the column number, here far out of range, must not
  // matter.
  EXPECT_EQ(F.SQLColAttributeW(Stmt, 99, SQL_DESC_COUNT, nullptr, 0, nullptr, &Number), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Number, 3);
  SQLWCHAR Text[64];
  SQLSMALLINT Len = 0;
  EXPECT_EQ(F.SQLColAttributeW(Stmt, 1, SQL_DESC_TYPE_NAME, Text, 64, &Len, nullptr), SQL_SUCCESS) << Diag();
  const std::u16string TypeName = FromWide(Text);
  // The truncation check that follows needs a name longer than the one character that fits.
  ASSERT_GT(TypeName.size(), 1u) << Utf8(TypeName);
  // A 4-byte buffer holds one character and the terminator; the length is the whole name's.
  EXPECT_EQ(F.SQLColAttributeW(Stmt, 1, SQL_DESC_TYPE_NAME, Text, 4, &Len, nullptr), SQL_SUCCESS_WITH_INFO);
  // SQLColAttributeW counts in bytes, unlike SQLDescribeColW, so each character of the name adds
  // two.
  EXPECT_EQ(Len, static_cast<SQLSMALLINT>(2 * TypeName.size()));
  EXPECT_EQ(FromWide(Text).size(), 1u);
  EXPECT_EQ(F.SQLColAttributeW(Stmt, 2, SQL_DESC_NAME, Text, 64, &Len, nullptr), SQL_SUCCESS);
  EXPECT_EQ(FromWide(Text), u"b");
  EXPECT_EQ(F.SQLColAttributeW(Stmt, 3, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &Number), SQL_SUCCESS);
  EXPECT_EQ(Number, SQL_BIGINT);
  EXPECT_EQ(F.SQLColAttributeW(Stmt, 1, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &Number), SQL_SUCCESS);
  EXPECT_EQ(Number, SQL_FALSE);
  // No field has this number, and HY091 is the state for an invalid descriptor field identifier.
  EXPECT_EQ(F.SQLColAttributeW(Stmt, 1, 9999, nullptr, 0, nullptr, &Number), SQL_ERROR);
  EXPECT_EQ(State(), "HY091");
}

// ---- Descriptors ----

TEST_F(TFetchTest, DescriptorFieldsAndRecords) {
  SQLHDESC Ard = nullptr;
  SQLHDESC Apd = nullptr;
  SQLHDESC Ird = nullptr;
  SQLHDESC Ipd = nullptr;
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_APP_ROW_DESC, &Ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_APP_PARAM_DESC, &Apd, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_IMP_ROW_DESC, &Ird, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_IMP_PARAM_DESC, &Ipd, 0, nullptr), SQL_SUCCESS);
  SQLSMALLINT Small = 0;
  // The row descriptor of a statement with no text yet.
  EXPECT_EQ(F.SQLGetDescFieldW(Ird, 1, SQL_DESC_TYPE, &Small, 0, nullptr), SQL_ERROR);
  // HY007 says that the statement behind the descriptor is not prepared: the implementation row
  // descriptor gets its records from a query.
  EXPECT_EQ(State(SQL_HANDLE_DESC, Ird), "HY007");

  // A record number above the count grows an application descriptor.
  EXPECT_EQ(F.SQLSetDescFieldW(Apd, 4, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  EXPECT_EQ(F.SQLGetDescFieldW(Apd, 0, SQL_DESC_COUNT, &Small, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Small, 4);
  // A record above the count is no error when read; it gives SQL_NO_DATA. Reading does not create
  // records as setting does.
  EXPECT_EQ(F.SQLGetDescFieldW(Apd, 5, SQL_DESC_TYPE, &Small, 0, nullptr), SQL_NO_DATA);

  EXPECT_EQ(F.SQLSetDescFieldW(Ard, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_TYPE_DATE), 0),
            SQL_SUCCESS);
  // Setting the concise type also fills the two fields it stands for: the general date-time type
  // and the code that says it is a date.
  EXPECT_EQ(F.SQLGetDescFieldW(Ard, 1, SQL_DESC_TYPE, &Small, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Small, SQL_DATETIME);
  EXPECT_EQ(F.SQLGetDescFieldW(Ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE, &Small, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Small, SQL_CODE_DATE);
  // The type field takes the general type, not a concise date type, so this is an inconsistent
  // descriptor, HY021.
  EXPECT_EQ(F.SQLSetDescFieldW(Ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_TYPE_DATE), 0), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DESC, Ard), "HY021");

  // 3 is the code of a result column, which is no kind of parameter.
  EXPECT_EQ(F.SQLSetDescFieldW(Ipd, 1, SQL_DESC_PARAMETER_TYPE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DESC, Ipd), "HY105");

  // SQLSetDescRec and SQLGetDescRecW on an application record.
  SQLINTEGER Value = 0;
  SQLLEN Ind = 0;
  // Grows the descriptor to two records. Ind serves as both length and indicator, as it does with
  // SQLBindCol.
  EXPECT_EQ(F.SQLSetDescRec(Ard, 2, SQL_C_SLONG, 0, 4, 0, 0, &Value, &Ind, &Ind), SQL_SUCCESS)
      << Diag(SQL_HANDLE_DESC, Ard);
  SQLWCHAR Name[16];
  SQLSMALLINT NameLen = -1;
  SQLSMALLINT Type = 0;
  SQLSMALLINT Sub = -1;
  SQLLEN Length = 0;
  SQLSMALLINT Precision = -1;
  SQLSMALLINT Scale = -1;
  SQLSMALLINT Nullable = -1;
  EXPECT_EQ(F.SQLGetDescRecW(Ard, 2, Name, 16, &NameLen, &Type, &Sub, &Length, &Precision, &Scale, &Nullable),
            SQL_SUCCESS);
  EXPECT_EQ(Type, SQL_C_SLONG);
  EXPECT_EQ(Length, 4);
  // Records of an application descriptor carry no column name, so the length is written as 0 over
  // the starting -1.
  EXPECT_EQ(NameLen, 0);
  EXPECT_EQ(Nullable, 0);

  // Copying onto a row descriptor of the implementation is refused on the target.
  EXPECT_EQ(F.SQLCopyDesc(Ard, Ird), SQL_ERROR);
  // The record is read from Ird, the target, because the error is posted there and not on the
  // source.
  EXPECT_EQ(State(SQL_HANDLE_DESC, Ird), "HY016");
  SQLHDESC Own = nullptr;
  // A descriptor the application allocates belongs to the connection and not to the statement, and
  // is freed by the test below.
  ASSERT_EQ(F.SQLAllocHandle(SQL_HANDLE_DESC, Dbc, &Own), SQL_SUCCESS);
  EXPECT_EQ(F.SQLCopyDesc(Ard, Own), SQL_SUCCESS) << Diag(SQL_HANDLE_DESC, Own);
  EXPECT_EQ(F.SQLGetDescFieldW(Own, 0, SQL_DESC_COUNT, &Small, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Small, 2);
  SQLPOINTER Data = nullptr;
  EXPECT_EQ(F.SQLGetDescFieldW(Own, 2, SQL_DESC_DATA_PTR, &Data, 0, nullptr), SQL_SUCCESS);
  // The copy takes over the bound address itself, so both descriptors now point at the same
  // variable.
  EXPECT_EQ(Data, &Value);
  EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_DESC, Own), SQL_SUCCESS);

  // After a query the row descriptor answers for its columns.
  ASSERT_EQ(ExecDirect(u"SELECT 1::int2 AS s"), SQL_SUCCESS) << Diag();
  // The handle obtained before the query is still good: the statement keeps its descriptor and
  // fills it with the new columns.
  EXPECT_EQ(F.SQLGetDescFieldW(Ird, 1, SQL_DESC_CONCISE_TYPE, &Small, 0, nullptr), SQL_SUCCESS)
      << Diag(SQL_HANDLE_DESC, Ird);
  EXPECT_EQ(Small, SQL_SMALLINT);
  SQLWCHAR Label[16];
  SQLINTEGER LabelLen = 0;
  EXPECT_EQ(F.SQLGetDescFieldW(Ird, 1, SQL_DESC_NAME, Label, sizeof(Label), &LabelLen), SQL_SUCCESS);
  EXPECT_EQ(FromWide(Label), u"s");
  // In bytes, so the single character counts 2.
  EXPECT_EQ(LabelLen, 2);
  // The implementation row descriptor describes what the server sent and cannot be changed by the
  // application, the same HY016 as for the copy above.
  EXPECT_EQ(F.SQLSetDescFieldW(Ird, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DESC, Ird), "HY016");
}

}  // namespace
}  // namespace qn
