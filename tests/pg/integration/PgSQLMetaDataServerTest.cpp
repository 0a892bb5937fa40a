// The metadata reader against the test server: the constraint kinds the catalog uses to
// find a table's key, and the index columns.
#include <gtest/gtest.h>
#include <unistd.h>

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLMetaData.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

// Checks the rows the metadata reader returns for a pair of tables whose keys and constraints are
// known. SetUp creates the tables through psql and then opens a connection flagged as Redshift;
// Rows asks the reader for one kind of metadata and flattens the chosen fields into strings that
// the tests compare in order. TearDown drops the tables again, using the name kept in the fixture.
std::string U8(const String &S) { return StringToUtf8(S); }

class PgMetaData : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    // The base SetUp may skip or fail the test. Returning here leaves T empty, which tells
    // TearDown that there is nothing to drop.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    // Set before the tables are created, so TearDown also cleans up when a later step of SetUp
    // fails.
    T = "qm" + std::to_string(getpid());
    // The referencing table is dropped first, because its foreign key would block dropping the
    // other. The key is declared as (b, a), against the column order, so the two orders can be
    // told apart.
    const test::TPsqlResult Made =
        test::RunPsql(Server(), Server().Scram,
                      "DROP TABLE IF EXISTS " + T + "_c; DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T +
                          " (a integer, b integer, c text UNIQUE, CONSTRAINT " + T +
                          "_pk PRIMARY KEY (b, a), CHECK (a > 0)); "
                          "CREATE TABLE " +
                          T + "_c (x integer, y integer, FOREIGN KEY (y, x) REFERENCES " + T + " (b, a));");
    ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
    C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Scram.User));
    C->SetPassword(Utf8ToString(Server().Scram.Password));
    C->SetProp(prRedshiftConnection, true);
    C->SetProp(prUseUnicode, true);
    C->SetProp(prCharset, u"UTF8");
    C->SetProp(prAutoCommit, true);
    C->Connect(String());
  }
  void TearDown() override {
    if (!T.empty()) {
      test::RunPsql(Server(), Server().Scram, "DROP TABLE IF EXISTS " + T + "_c; DROP TABLE IF EXISTS " + T + ";");
    }
  }

  // Rows: columns Columns of every row of a kind, joined by "|".
  std::vector<std::string> Rows(StringView Kind, const TRkMetaDataRestrictions &Restrictions,
                                std::initializer_list<Integer> Columns) {
    // The reader hands out a reference, so the data set is not freed here; only the record buffer
    // belongs to this method.
    TData &D = M.GetMetaData(C.get(), nullptr, Kind, Restrictions);
    std::vector<std::string> Result;
    void *RecBuf = D.AllocRecBuf();
    D.SetToBegin();
    // The end is known only after a read, so each record is fetched before GetEof is asked.
    for (D.GetNextRecord(RecBuf); !D.GetEof(); D.GetNextRecord(RecBuf)) {
      std::string Line;
      for (Integer Col : Columns) {
        Variant V;
        D.GetFieldAsVariant(*D.Fields()[Col], RecBuf, V);
        // NULL gets a visible mark, which keeps it apart from an empty string.
        Line += (Line.empty() ? "" : "|") + (V.IsNull() ? std::string("<null>") : U8(V.AsString()));
      }
      Result.push_back(Line);
    }
    TData::FreeRecBuf(RecBuf);
    return Result;
  }

  std::string T;
  std::unique_ptr<TPgSQLConnection> C;
  // Declared after the connection and therefore destroyed before it.
  TPgSQLMetaData M;
};

TEST_F(PgMetaData, ConstraintsAndTheirColumns) {
  const String Table = Utf8ToString(T);
  // Only the primary key was named by hand; the server derives the other two names from table and
  // column.
  EXPECT_EQ(Rows(u"constraints", {u"table_name=" + Table, u"table_schema=public"}, {4, 5}),
            (std::vector<std::string>{T + "_a_check|CHECK", T + "_c_key|UNIQUE", T + "_pk|PRIMARY KEY"}));
  // The lower-case value still finds PRIMARY KEY.
  EXPECT_EQ(Rows(u"constraints", {u"table_name=" + Table, u"constraint_type=primary key"}, {4}),
            (std::vector<std::string>{T + "_pk"}));
  // The columns come back as a, b although the key was declared as (b, a).
  EXPECT_EQ(Rows(u"constraintcolumns", {u"table_name=" + Table, u"constraint_name=" + Table + u"_pk"}, {5}),
            (std::vector<std::string>{"a", "b"}));
  // A quote in a restriction stays inside its literal.
  EXPECT_TRUE(Rows(u"constraints", {u"table_name=x' OR 'a'='a"}, {4}).empty());
}

TEST_F(PgMetaData, TablesColumnsAndIndexColumns) {
  const String Table = Utf8ToString(T);
  // The kind and the restriction names are accepted in any mix of case.
  EXPECT_EQ(Rows(u"Tables", {u"TABLE_NAME=" + Table, u"table_type=table"}, {2, 4}),
            (std::vector<std::string>{T + "|TABLE"}));
  // The second field is the position, counted from 1. The last is 0 for the two key columns and 1
  // for c.
  EXPECT_EQ(Rows(u"columns", {u"table_name=" + Table}, {4, 5, 11}),
            (std::vector<std::string>{"a|1|0", "b|2|0", "c|3|1"}));
  // No index was created explicitly: the primary key and the UNIQUE constraint each bring a unique
  // index of the same name.
  EXPECT_EQ(Rows(u"indexcolumns", {u"table_name=" + Table, u"unique=1"}, {6, 8}),
            (std::vector<std::string>{T + "_pk|a", T + "_pk|b", T + "_c_key|c"}));
}

}  // namespace
}  // namespace qn
