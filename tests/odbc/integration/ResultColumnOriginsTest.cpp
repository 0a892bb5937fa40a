// Where result columns come from, as SQLDescribeColW and SQLColAttributeW report it through
// the real unixODBC Driver Manager: NOT NULL and key columns are not nullable, a column has
// its base table and base column (an alias keeps its label), server-filled columns are
// auto-unique, a join makes every column nullable and a view's columns are the view's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/OdbcTestSupport.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

// Creates small tables through psql, runs or prepares selects on them through the Driver Manager
// and compares the column descriptions with the table definitions. TDmColumns loads the two
// describing functions that the tests call beside those in the base fixture's Dm. Table hands out
// a name and notes its drop, and Columns executes a select, gathers a TColumn for each result
// column, fetches a row and closes the cursor. Tests that describe before execution or during
// streaming make these calls themselves. TearDown closes the statement and then runs the noted
// drops in order.
struct TDmColumns {
  static const TDmColumns &Get() {
    static const auto *M = new TDmColumns();  // kept for the process, as the fixture's
    return *M;
  }
  TDmColumns() : Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL) {}
  // Must stay above the function pointers: members are initialised in the order of declaration,
  // and the pointers are looked up in Library.
  test::TLoadedLibrary Library;
  decltype(&::SQLDescribeColW) SQLDescribeColW = Library.Get<decltype(&::SQLDescribeColW)>("SQLDescribeColW");
  decltype(&::SQLColAttributeW) SQLColAttributeW = Library.Get<decltype(&::SQLColAttributeW)>("SQLColAttributeW");
};

// TColumn: what the driver says of one result column.
struct TColumn {
  std::string Label;
  // ODBC's answers here are 0, 1 and 2, so -1 shows that nothing was stored.
  SQLSMALLINT Nullable = -1;  // SQLDescribeColW
  std::string BaseTable;
  std::string BaseColumn;
  std::string Schema;
  SQLLEN AutoUnique = -1;
  SQLLEN NullableAttr = -1;  // SQLColAttributeW
};

class TResultColumnOriginsTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    Suffix = std::to_string(getpid());
  }
  void TearDown() override {
    // Drops is empty when the set-up was skipped or no table was named, and then the statement is
    // left alone.
    if (!Drops.empty()) {
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      for (const std::string &D : Drops) {
        Psql(D);
      }
    }
    test::TDmStatementTest::TearDown();
  }
  // The drop is noted before the table exists, so a test that fails halfway still cleans up; IF
  // EXISTS covers a table never made, and CASCADE takes dependent views along.
  std::string Table(const std::string &Base) {
    const std::string T = Base + "_" + Suffix;
    Drops.push_back("DROP TABLE IF EXISTS " + T + " CASCADE");
    return T;
  }

  std::string Text(SQLUSMALLINT Col, SQLUSMALLINT Field) const {
    SQLWCHAR Buffer[256] = {0};
    SQLSMALLINT Length = 0;
    // SQLColAttributeW takes the buffer's size in bytes, whereas SQLDescribeColW takes it in
    // characters.
    EXPECT_TRUE(SQL_SUCCEEDED(M.SQLColAttributeW(Stmt, Col, Field, Buffer, sizeof Buffer, &Length, nullptr))) << Diag();
    return Utf8(FromWide(Buffer));
  }
  // Numeric fields come back through the last pointer, so no text buffer is given. A failed call
  // is recorded and leaves -1.
  SQLLEN Number(SQLUSMALLINT Col, SQLUSMALLINT Field) const {
    SQLLEN Value = -1;
    EXPECT_TRUE(SQL_SUCCEEDED(M.SQLColAttributeW(Stmt, Col, Field, nullptr, 0, nullptr, &Value))) << Diag();
    return Value;
  }

  // Columns: every column of Sql's result as the driver describes it.
  std::vector<TColumn> Columns(const std::string &Sql) {
    std::vector<TColumn> Out;
    EXPECT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString(Sql)))) << Diag();
    SQLSMALLINT Count = 0;
    EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &Count), SQL_SUCCESS);
    for (SQLUSMALLINT C = 1; C <= Count; ++C) {
      TColumn Col;
      SQLWCHAR Name[128] = {0};
      SQLSMALLINT NameLength = 0;
      SQLSMALLINT Type = 0;
      SQLULEN Size = 0;
      SQLSMALLINT Digits = 0;
      EXPECT_TRUE(
          SQL_SUCCEEDED(M.SQLDescribeColW(Stmt, C, Name, 128, &NameLength, &Type, &Size, &Digits, &Col.Nullable)))
          << Diag();
      Col.Label = Text(C, SQL_DESC_LABEL);
      Col.BaseTable = Text(C, SQL_DESC_BASE_TABLE_NAME);
      Col.BaseColumn = Text(C, SQL_DESC_BASE_COLUMN_NAME);
      Col.Schema = Text(C, SQL_DESC_SCHEMA_NAME);
      Col.AutoUnique = Number(C, SQL_DESC_AUTO_UNIQUE_VALUE);
      Col.NullableAttr = Number(C, SQL_DESC_NULLABLE);
      Out.push_back(Col);
    }
    // Describing must leave the result readable. The fetch expects a row, so a table passed
    // through here needs at least one.
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    Dm.SQLCloseCursor(Stmt);
    return Out;
  }

  const TDmColumns &M = TDmColumns::Get();
  std::string Suffix;
  std::vector<std::string> Drops;
};

TEST_F(TResultColumnOriginsTest, ColumnsOfOneTable) {
  const std::string T = Table("origin_one");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, code varchar(10) NOT NULL, note varchar(20), s serial); " +
       "INSERT INTO " + T + " (id, code) VALUES (1, 'a')");
  const std::vector<TColumn> Cols = Columns("SELECT id, code AS c, note, s FROM " + T);
  ASSERT_EQ(Cols.size(), 4u);
  // The primary key forbids nulls in id without a written NOT NULL, and serial makes s both NOT
  // NULL and filled from a sequence. Label and base column differ only for c, the alias of code.
  static const struct {
    const char *Label;
    const char *BaseColumn;
    SQLSMALLINT Nullable;
    SQLLEN AutoUnique;
  } Expected[] = {
      {"id", "id", SQL_NO_NULLS, SQL_FALSE},
      {"c", "code", SQL_NO_NULLS, SQL_FALSE},
      {"note", "note", SQL_NULLABLE, SQL_FALSE},
      {"s", "s", SQL_NO_NULLS, SQL_TRUE},
  };
  for (size_t I = 0; I < Cols.size(); ++I) {
    SCOPED_TRACE(Expected[I].Label);
    EXPECT_EQ(Cols[I].Label, Expected[I].Label);
    EXPECT_EQ(Cols[I].BaseColumn, Expected[I].BaseColumn);
    EXPECT_EQ(Cols[I].BaseTable, T);
    EXPECT_EQ(Cols[I].Schema, "public");
    EXPECT_EQ(Cols[I].Nullable, Expected[I].Nullable);
    // The two functions must agree on whether a column may be null.
    EXPECT_EQ(Cols[I].NullableAttr, Expected[I].Nullable);
    EXPECT_EQ(Cols[I].AutoUnique, Expected[I].AutoUnique);
  }
}

// The same answers once the statement is prepared, before it runs.
TEST_F(TResultColumnOriginsTest, APreparedSelectIsDescribedBeforeItRuns) {
  const std::string T = Table("origin_prep");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, v int)");
  // The select turns the table's order round, so result column 2 is id. A description by position
  // in the table would swap the two answers.
  ASSERT_TRUE(SQL_SUCCEEDED(Prepare(Utf8ToString("SELECT v, id FROM " + T)))) << Diag();
  SQLSMALLINT Nullable = -1;
  SQLWCHAR Name[64] = {0};
  SQLSMALLINT NameLength = 0;
  SQLSMALLINT Type = 0;
  SQLULEN Size = 0;
  SQLSMALLINT Digits = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(M.SQLDescribeColW(Stmt, 2, Name, 64, &NameLength, &Type, &Size, &Digits, &Nullable)))
      << Diag();
  EXPECT_EQ(Nullable, SQL_NO_NULLS);
  EXPECT_EQ(Text(2, SQL_DESC_BASE_TABLE_NAME), T);
  ASSERT_TRUE(SQL_SUCCEEDED(M.SQLDescribeColW(Stmt, 1, Name, 64, &NameLength, &Type, &Size, &Digits, &Nullable)))
      << Diag();
  EXPECT_EQ(Nullable, SQL_NULLABLE);
}

TEST_F(TResultColumnOriginsTest, AJoinMakesEveryColumnNullable) {
  const std::string A = Table("origin_a");
  const std::string B = Table("origin_b");
  Psql("CREATE TABLE " + A + " (id int PRIMARY KEY); CREATE TABLE " + B + " (id int PRIMARY KEY, a_id int NOT NULL); " +
       "INSERT INTO " + A + " VALUES (1); INSERT INTO " + B + " VALUES (1, 1)");
  const std::vector<TColumn> Cols =
      Columns("SELECT p.id, c.a_id FROM " + A + " p LEFT JOIN " + B + " c ON c.a_id = p.id");
  ASSERT_EQ(Cols.size(), 2u);
  // The base table is the real name, not the alias p or c used in the query.
  EXPECT_EQ(Cols[0].BaseTable, A);
  EXPECT_EQ(Cols[1].BaseTable, B);
  EXPECT_EQ(Cols[1].BaseColumn, "a_id");
  // Both columns are NOT NULL in their tables. The LEFT JOIN can give a null only for a_id, yet id
  // is expected to be nullable too: the join decides, not the side a column comes from.
  for (const TColumn &C : Cols) {
    EXPECT_EQ(C.Nullable, SQL_NULLABLE) << C.Label;
  }
}

TEST_F(TResultColumnOriginsTest, ViewColumnsAreTheViewsAndNullable) {
  const std::string T = Table("origin_base");
  const std::string V = "origin_view_" + Suffix;
  // The view goes to the front so that it is dropped before its table. Its name does not come from
  // Table, whose DROP TABLE would fail on a view.
  Drops.insert(Drops.begin(), "DROP VIEW IF EXISTS " + V);
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY); CREATE VIEW " + V + " AS SELECT id FROM " + T + "; INSERT INTO " +
       T + " VALUES (1)");
  const std::vector<TColumn> Cols = Columns("SELECT id FROM " + V);
  ASSERT_EQ(Cols.size(), 1u);
  EXPECT_EQ(Cols[0].BaseTable, V);
  // The id is a primary key in the table beneath, but the view's own column carries no such
  // constraint.
  EXPECT_EQ(Cols[0].Nullable, SQL_NULLABLE);
}

// A text of two statements goes as one simple query: the first result is described once
// it has run, while its rows stream, and every row still arrives.
TEST_F(TResultColumnOriginsTest, TheFirstResultOfSeveralStatementsIsDescribedWhileItStreams) {
  const std::string T = Table("origin_many");
  // Two thousand rows of 300 characters make some 600,000 characters, so that rows are still on
  // their way when the columns are described.
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, pad varchar(300) NOT NULL); INSERT INTO " + T +
       " SELECT g, repeat('p', 300) FROM generate_series(1, 2000) g");
  for (const bool AutoCommit : {true, false}) {
    SCOPED_TRACE(AutoCommit ? "autocommit" : "in a transaction");
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLSetConnectAttrW(
        Dbc, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(AutoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString("SELECT id, pad FROM " + T + " ORDER BY id; SELECT 2"))))
        << Diag();
    SQLSMALLINT Nullable = -1;
    SQLWCHAR Name[64] = {0};
    SQLSMALLINT NameLength = 0;
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    // This comes between the execute and the first fetch. Whatever the driver does to answer must
    // not lose rows, which the count of 2000 below checks.
    ASSERT_TRUE(SQL_SUCCEEDED(M.SQLDescribeColW(Stmt, 2, Name, 64, &NameLength, &Type, &Size, &Digits, &Nullable)))
        << Diag();
    EXPECT_EQ(Nullable, SQL_NO_NULLS);
    EXPECT_EQ(Text(1, SQL_DESC_BASE_TABLE_NAME), T);
    int Rows = 0;
    // An error ends this loop just as the end of the rows does; the count tells them apart.
    while (Dm.SQLFetch(Stmt) == SQL_SUCCESS) {
      ++Rows;
    }
    EXPECT_EQ(Rows, 2000);
    // The second result, SELECT 2, must still be there after the first has been read to its end.
    EXPECT_EQ(Dm.SQLMoreResults(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    Dm.SQLCloseCursor(Stmt);
    // With autocommit off, the selects leave a transaction open, which is ended here before the
    // mode changes.
    if (!AutoCommit) {
      EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
    }
  }
  ASSERT_TRUE(SQL_SUCCEEDED(
      Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
}

// A prepared text of several statements is described by its first result before it runs:
// the columns SQLExecute will give first, whatever follows.
TEST_F(TResultColumnOriginsTest, APreparedTextOfSeveralStatementsIsDescribedByItsFirstResult) {
  const std::string T = Table("origin_multi");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, v varchar(7))");
  // The first result differs from a later one in its number of columns or in their names, so a
  // description taken from the wrong statement fails.
  const struct {
    std::string Sql;
    std::vector<std::string> Names;
  } Cases[] = {
      {"SELECT id, v FROM " + T + "; SELECT 1 AS x", {"id", "v"}},
      {"SELECT 1 AS a, 'b' AS b, 3 AS c; SELECT 2 AS z", {"a", "b", "c"}},
      {"SELECT 'first' AS only; INSERT INTO " + T + " VALUES (1, 'x'); SELECT 4", {"only"}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Sql);
    ASSERT_TRUE(SQL_SUCCEEDED(Prepare(Utf8ToString(C.Sql)))) << Diag();
    SQLSMALLINT Count = -1;
    ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Count), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Count, static_cast<SQLSMALLINT>(C.Names.size()));
    for (SQLUSMALLINT Col = 1; Col <= C.Names.size(); ++Col) {
      SQLWCHAR Name[64] = {0};
      SQLSMALLINT NameLength = 0;
      SQLSMALLINT Type = 0;
      SQLULEN Size = 0;
      SQLSMALLINT Digits = 0;
      SQLSMALLINT Nullable = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(M.SQLDescribeColW(Stmt, Col, Name, 64, &NameLength, &Type, &Size, &Digits, &Nullable)))
          << Diag();
      EXPECT_EQ(Utf8(FromWide(Name)), C.Names[Col - 1]);
    }
    // The third case inserts id 1, and an empty table rules out a duplicate key there.
    Psql("DELETE FROM " + T);
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
    // The count given before the run must still hold after it.
    ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Count), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Count, static_cast<SQLSMALLINT>(C.Names.size()));
    // Closing drops the results not yet read, so the statement is free for the next prepare.
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }
}

// A select without a table has no base table; its columns may be null.
TEST_F(TResultColumnOriginsTest, AConstantHasNoOrigin) {
  const std::vector<TColumn> Cols = Columns("SELECT 1 AS one");
  ASSERT_EQ(Cols.size(), 1u);
  // The driver has to answer with an empty name and not with an error, since Text also checks that
  // the call succeeds.
  EXPECT_EQ(Cols[0].BaseTable, "");
  EXPECT_EQ(Cols[0].Schema, "");
  EXPECT_EQ(Cols[0].Nullable, SQL_NULLABLE);
}

}  // namespace
}  // namespace qn
