// Parameter arrays on the PostgreSQL dialect against the test server's plain PostgreSQL role,
// through the driver's own entry points in this process (the Driver Manager loads the
// Redshift dialect only): an array on a statement with RETURNING, and arrays whose markers
// pass the server's limit of 65,535 parameters a statement.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/api/ODBCCall.h"
#include "odbc/api/ODBCConnectEntries.h"
#include "odbc/api/ODBCDiagnostics.h"
#include "odbc/api/ODBCDriver.h"
#include "odbc/dialect/ODBCPostgreSQL.h"
#include "odbc/handles/ODBCParamTransfer.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"
#include "runtime/SysUtils.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::Wide;

// Drives the PostgreSQL dialect's statement handle directly and checks the effects through psql, a
// second session that sees just what the driver has committed. SetUp connects with the plain role,
// allocates one statement and makes a table named after the process id; the helpers pass each ODBC
// step to that statement through OdbcCall. An array goes through SetSize, Bind and an execute. The
// size and the bound addresses stay on the handle after Close, so a test has to set them back
// before it runs something else.
class TPostgreSQLArraysTest : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    // A skipped or failed base set-up leaves Env null, which is how TearDown knows that there is
    // no table to drop.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    Env = std::make_unique<test::TTestEnvironment>(TODBCPostgreSQLEnvironmentClass::Instance());
    Dbc = Env->Alloc(SQL_HANDLE_DBC, Env->Handle());
    const std::vector<SQLWCHAR> In = Wide(Utf8ToString(
        "Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database +
        ";User ID=" + Server().Plain.User + ";Password=" + Server().Plain.Password + ";SSL Mode=disable"));
    ASSERT_EQ(OdbcDriverConnect(Dbc, nullptr, const_cast<SQLWCHAR *>(In.data()), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    Stmt = Env->Alloc(SQL_HANDLE_STMT, Dbc);
    Table = "qn_pg_arrays_" + std::to_string(getpid());
    Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
         " (id int, v varchar(20), n int, seq bigserial)");
  }
  void TearDown() override {
    if (Env != nullptr) {
      // The handles go before the drop, so that a result left open by a failed assertion holds no
      // lock that the psql session would wait for.
      Env.reset();
      Psql("DROP TABLE IF EXISTS " + Table);
    }
  }
  // A failing psql is recorded as a test failure, but the test goes on with whatever output there
  // was.
  std::string Psql(const std::string &Sql) const {
    const test::TPsqlResult R = test::RunPsql(Server(), Server().Plain, Sql);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out;
  }
  SQLRETURN ExecDirect(const std::string &Sql) const {
    std::vector<SQLWCHAR> Text = Wide(Utf8ToString(Sql));
    return OdbcCall(Stmt, [&](TODBCStatement &S) { return S.ApiExecDirect(Text.data(), SQL_NTS); });
  }
  SQLRETURN Prepare(const std::string &Sql) const {
    std::vector<SQLWCHAR> Text = Wide(Utf8ToString(Sql));
    return OdbcCall(Stmt, [&](TODBCStatement &S) { return S.ApiPrepare(Text.data(), SQL_NTS); });
  }
  SQLRETURN Execute() const {
    return OdbcCall(Stmt, [](TODBCStatement &S) { return S.ApiExecute(); });
  }
  SQLRETURN Fetch() const {
    return OdbcCall(Stmt, [](TODBCStatement &S) { return S.ApiFetch(); });
  }
  SQLRETURN Close() const {
    return OdbcCall(Stmt, [](TODBCStatement &S) { return S.ApiFreeStmt(SQL_CLOSE); });
  }
  SQLRETURN SetAttr(SQLINTEGER Attribute, SQLPOINTER Value) const {
    return OdbcCall(Stmt, [&](TODBCStatement &S) { return S.SetStmtAttr(Attribute, Value); });
  }
  // The attribute takes an integer in the pointer argument. From then on each bound address is
  // read as an array of Rows elements.
  SQLRETURN SetSize(SQLULEN Rows) const { return SetAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(Rows)); }
  // Only the addresses are bound: Data and Ind are read at the execute, so the caller's buffers
  // must live until then.
  SQLRETURN Bind(SQLUSMALLINT N, SQLSMALLINT CType, SQLSMALLINT SqlType, SQLULEN ColumnSize, SQLPOINTER Data,
                 SQLLEN BufferLength, SQLLEN *Ind) const {
    return OdbcCall(Stmt, [&](TODBCStatement &S) {
      TODBCParamTransfer::BindParameter(S, S.Apd(), S.Ipd(), N, SQL_PARAM_INPUT, CType, SqlType, ColumnSize, 0, Data,
                                        BufferLength, Ind);
    });
  }
  SQLLEN RowCount() const {
    // ODBC uses -1 for a count that is not known, so -2 shows a call that stored nothing.
    SQLLEN Rows = -2;
    OdbcCall(Stmt, [&](TODBCStatement &S) { return S.ApiRowCount(&Rows); });
    return Rows;
  }
  // Diag: every record of the statement, "STATE message" each.
  std::string Diag() const {
    std::string Out;
    for (SQLSMALLINT I = 1;; ++I) {
      SQLWCHAR State[6] = {0};
      SQLWCHAR Message[512] = {0};
      SQLINTEGER Native = 0;
      SQLSMALLINT Length = 0;
      // Records are numbered from 1, and the first number without a record ends the loop. A
      // message longer than 511 characters is cut but still counts as read.
      if (!SQL_SUCCEEDED(OdbcGetDiagRec(SQL_HANDLE_STMT, Stmt, I, State, &Native, Message, 512, &Length))) {
        return Out;
      }
      Out += test::Utf8(test::FromWide(State)) + " " + test::Utf8(test::FromWide(Message)) + "\n";
    }
  }
  // A SQLSTATE has five characters, so this is the state of the first record, or an empty string
  // when there is none.
  std::string State() const { return Diag().substr(0, 5); }
  // Gives, for example, "1:r1,2:r2" in the order of id. A row whose v is null would be left out,
  // since the joined text is then null.
  std::string Rows() const { return Psql("SELECT string_agg(id || ':' || v, ',' ORDER BY id) FROM " + Table); }

  std::unique_ptr<test::TTestEnvironment> Env;
  SQLHANDLE Dbc = nullptr;
  SQLHANDLE Stmt = nullptr;
  std::string Table;
};

// RETURNING gives the rows of each set of parameters: the array is refused before anything
// is sent, batch or row by row, and the connection goes on; one set gives its rows.
TEST_F(TPostgreSQLArraysTest, AnArrayOnAStatementWithReturningIsRefusedAndTheConnectionGoesOn) {
  // Ids 1 to 3 exist, so a DELETE or UPDATE that did reach the server would change Before: the
  // first set alone would delete row 1 or move it to id 11.
  Psql("INSERT INTO " + Table + " (id, v) SELECT g, 'r' || g FROM generate_series(1, 4) g");
  const std::string Before = Rows();
  constexpr SQLULEN N = 3;
  SQLINTEGER Ids[N] = {1, 2, 3};
  char Names[N][8] = {"x", "y", "z"};
  SQLLEN NameLengths[N] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT Statuses[N];
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Statuses), SQL_SUCCESS);
  const std::string Cases[] = {
      "INSERT INTO " + Table + " (id, v) VALUES (?, ?) RETURNING id",
      "INSERT INTO " + Table + " (id, v) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING id",
      "DELETE FROM " + Table + " WHERE id = ? OR v = ? RETURNING id",
      "UPDATE " + Table + " SET id = id + 10 WHERE id = ? AND v <> ? RETURNING id",
  };
  for (const std::string &Sql : Cases) {
    for (bool Prepared : {false, true}) {
      SCOPED_TRACE(Sql + (Prepared ? " prepared" : " direct"));
      ASSERT_EQ(SetSize(N), SQL_SUCCESS);
      ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, Ids, 0, nullptr), SQL_SUCCESS);
      // For text, the buffer length 8 is also the step from one row's value to the next; the
      // column size 7 leaves out the terminating zero.
      ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 7, Names, 8, NameLengths), SQL_SUCCESS);
      // Each status becomes 0xFFFF, which is no SQL_PARAM value, so the checks below pass only if
      // the driver wrote the statuses itself.
      std::memset(Statuses, 0xFF, sizeof Statuses);
      SQLRETURN R = SQL_SUCCESS;
      if (Prepared) {
        // Preparing has to succeed although the array size is already 3: the refusal belongs to
        // the execute.
        ASSERT_EQ(Prepare(Sql), SQL_SUCCESS) << Diag();
        R = Execute();
      } else {
        R = ExecDirect(Sql);
      }
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(State(), "HYC00") << Diag();
      // The error is charged to the first set, and the last one is marked as not processed.
      EXPECT_EQ(Statuses[0], SQL_PARAM_ERROR);
      EXPECT_EQ(Statuses[2], SQL_PARAM_UNUSED);
      EXPECT_EQ(Rows(), Before);
      Close();
      // Close keeps the array size, so without this the SELECT would run with an array of three
      // sets.
      ASSERT_EQ(SetSize(1), SQL_SUCCESS);
      ASSERT_EQ(ExecDirect("SELECT count(*) FROM " + Table), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Fetch(), SQL_SUCCESS) << Diag();
      Close();
    }
  }
  // The size is 1 after the loop, so the same buffers now give the single row (9, 'x'), with an id
  // not yet in the table.
  Ids[0] = 9;
  ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, Ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 7, Names, 8, NameLengths), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(Cases[0]), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Fetch(), SQL_SUCCESS) << Diag();
  Close();
  EXPECT_EQ(Psql("SELECT v FROM " + Table + " WHERE id = 9"), "x");
}

// A "[" after a type name is array syntax, not a bracketed name: the casts reach the server
// as written and give their arrays, while a bracketed name still becomes a quoted one.
TEST_F(TPostgreSQLArraysTest, ArrayTypesAfterACastReachTheServerAsWritten) {
  // The second case has both meanings in one text: "[ ]" after a type and "[my col]" after AS. In
  // the fourth the bracket is a subscript, and element 2 of {4,5} is 5.
  const struct {
    const char *Sql;
    const char *Value;
  } Cases[] = {
      {"SELECT '{1,2}'::int[]", "{1,2}"},
      {"SELECT CAST('{3}' AS bigint [ ]) AS [my col]", "{3}"},
      {"SELECT '{a,b}'::character varying(5)[]", "{a,b}"},
      {"SELECT ('{4,5}'::integer[])[2]", "5"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Sql);
    ASSERT_EQ(ExecDirect(C.Sql), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Fetch(), SQL_SUCCESS) << Diag();
    char Text[32] = {};
    SQLLEN Length = 0;
    ASSERT_EQ(OdbcCall(Stmt, [&](TODBCStatement &S) { return S.ApiGetData(1, SQL_C_CHAR, Text, sizeof Text, &Length); }),
              SQL_SUCCESS)
        << Diag();
    EXPECT_STREQ(Text, C.Value);
    Close();
  }
}

// Markers past the limit go in several statements: with marker counts that divide 65,536,
// and row counts a chunk of the largest size must take, every row is stored once, in the
// order of the array.
TEST_F(TPostgreSQLArraysTest, AnArrayPastTheParameterLimitStoresEveryRowOnceInOrder) {
  struct TCase {
    int Markers;
    SQLULEN Rows;
  };
  // One statement holds at most 65,535 rows of one marker, or 32,767 rows of two (65,534 markers);
  // a chunk of 65,536 or 32,768 rows would be one marker too many. Each case therefore needs a
  // second statement: filled to the limit, the first leaves 4,465, 7,233, 2 and 4 rows over.
  const TCase Cases[] = {{1, 70000}, {2, 40000}, {1, 65537}, {2, 32771}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Markers) + " markers x " + std::to_string(C.Rows) + " rows");
    Psql("TRUNCATE " + Table);
    std::vector<SQLINTEGER> Ids(C.Rows);
    std::vector<SQLINTEGER> Values(C.Rows);
    for (SQLULEN I = 0; I < C.Rows; ++I) {
      Ids[I] = static_cast<SQLINTEGER>(I + 1);
      // Each value is three times its id, so a value stored with another row's id shows.
      Values[I] = static_cast<SQLINTEGER>((I + 1) * 3);
    }
    ASSERT_EQ(SetSize(C.Rows), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, Ids.data(), 0, nullptr), SQL_SUCCESS);
    std::string Sql = "INSERT INTO " + Table + " (id) VALUES (?)";
    if (C.Markers == 2) {
      ASSERT_EQ(Bind(2, SQL_C_SLONG, SQL_INTEGER, 0, Values.data(), 0, nullptr), SQL_SUCCESS);
      Sql = "INSERT INTO " + Table + " (id, n) VALUES (?, ?)";
    }
    ASSERT_EQ(Prepare(Sql), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Execute(), SQL_SUCCESS) << Diag();
    // The count has to be the sum over all the statements sent, not that of the last one.
    EXPECT_EQ(RowCount(), static_cast<SQLLEN>(C.Rows));
    // IS DISTINCT FROM also counts a null n as wrong, where <> would give null and the filter
    // would pass over it. With one marker n is not inserted and must stay null.
    const std::string Wrong = C.Markers == 2 ? "n IS DISTINCT FROM 3 * id" : "n IS NOT NULL";
    // The total, the distinct ids and the largest id all equal the row count and the smallest is
    // 1, so each id from 1 up is there once. TRUNCATE does not restart the sequence behind seq, so
    // the order is checked by the row number over seq: a row whose id differs from it is out of
    // place. For 32,771 rows the answer is "32771|32771|1|32771|0|0".
    EXPECT_EQ(Psql("SELECT count(*), count(DISTINCT id), min(id), max(id), count(*) FILTER (WHERE " + Wrong +
                   "), count(*) FILTER (WHERE id <> r) FROM (SELECT *, row_number() OVER (ORDER BY seq) AS r FROM " +
                   Table + ") s"),
              std::to_string(C.Rows) + "|" + std::to_string(C.Rows) + "|1|" + std::to_string(C.Rows) + "|0|0");
    // The vectors end with this pass, so their bindings must go first; the second binding would
    // also remain for a following case with one marker.
    OdbcCall(Stmt, [](TODBCStatement &S) { return S.ApiFreeStmt(SQL_RESET_PARAMS); });
  }
  ASSERT_EQ(SetSize(1), SQL_SUCCESS);
}

}  // namespace
}  // namespace qn
