// The catalog functions through the real unixODBC Driver Manager against the test server,
// over a schema laid out for the test: their rows, order, result columns, argument rules,
// and the SQL they send as the server logged it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "odbc/support/OdbcTestSupport.h"
#include "runtime/SysUtils.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::FromWide;
using test::TLoadedLibrary;
using test::Utf8;
using test::Wide;

using TRow = std::vector<std::optional<std::string>>;

// Loads the Driver Manager once per process, with its symbols kept local. The object is allocated
// and never deleted, so the function pointers taken from it by each fixture stay valid until the
// process ends.
const TLoadedLibrary &DriverManagerLibrary() {
  static const auto *Library = new TLoadedLibrary("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  return *Library;
}

// Lays out a private unixODBC configuration on the first call and returns the same folder
// afterwards. SetUp calls it before allocating the environment handle, so the variables are in
// place when the Driver Manager looks for its files. An empty path means that the folder could not
// be made.
const std::filesystem::path &ConfigFolder() {
  static const std::filesystem::path Folder = [] {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string; afterwards it holds the real folder name.
    std::string Pattern = (std::filesystem::temp_directory_path() / "quillonar-catalog-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) {
      return std::filesystem::path();
    }
    std::filesystem::path Path = Pattern;
    // The section name must equal the DRIVER value that Connect sends. The stream is a temporary,
    // so the file is flushed and closed at the end of this statement.
    std::ofstream(Path / "odbcinst.ini") << "[Quillonar Test]\nDriver = " << QN_DRIVER_PATH << "\n";
    std::ofstream(Path / "odbc.ini") << "";
    setenv("ODBCSYSINI", Path.c_str(), 1);
    // unixODBC takes this one as a file name inside the ODBCSYSINI folder, while ODBCINI below is
    // a full path.
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (Path / "odbc.ini").c_str(), 1);
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(ConfigFolder(), Ignored);
    });
    return Path;
  }();
  return Folder;
}

// Null becomes a visible word, so that an expected "" and an expected Null stay different when
// rows are compared as text.
std::string Opt(const std::optional<std::string> &V) { return V ? *V : "<null>"; }

// The fixture for all catalog tests. SetUp builds the schema through psql and connects through the
// Driver Manager; a test then makes a catalog call on Stmt, may look at Columns while the result
// is open, and reads it with Result, which closes the cursor and frees Stmt for the next call.
class TCatalogFunctionsTest : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    // A skip or a fatal failure in the base SetUp leaves only that function, so it must be checked
    // here before the server is used.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_FALSE(ConfigFolder().empty());
    ASSERT_TRUE(Dm.Loaded()) << Dm.Error() << " (Debian package unixodbc)";
    // The process id keeps test processes on one server apart. Tests within one process share the
    // prefix, which works because each drops the schemas when it ends and again before it creates
    // them.
    P = "qc" + std::to_string(getpid());
    const test::TPsqlResult Made = test::RunPsql(Server(), Server().Scram, FixtureSql());
    ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_SUCCESS);
    // The version has to be declared before a connection handle can be allocated. The number
    // itself travels in the pointer argument; the same holds for the integer statement attributes
    // set in the tests.
    ASSERT_EQ(SetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
    // The assertions inside Connect leave only Connect, so it stands last here: nothing after it
    // could run on a missing handle, and a fatal failure keeps the test body from starting.
    Connect("");
  }
  // Connect: the connection and its statement, with Extra added to the connection string.
  void Connect(const std::string &Extra) {
    // Names the driver and no data source, so the empty odbc.ini is enough. Extra is appended as
    // it is and must therefore bring its own leading semicolon, as in
    // ";AllowNullStringsInMetadata=false".
    std::vector<SQLWCHAR> In =
        Wide(Utf8ToString("DRIVER={Quillonar Test};Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) +
                          ";Database=" + Server().Database + ";User ID=" + Server().Scram.User +
                          ";Password=" + Server().Scram.Password + ";SSL Mode=disable" + Extra));
    SQLSMALLINT OutLength = 0;
    // No window and no prompting: a missing or wrong setting comes back as an error with its
    // diagnostic records, not as a dialog.
    ASSERT_TRUE(
        SQL_SUCCEEDED(DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, nullptr, 0, &OutLength, SQL_DRIVER_NOPROMPT)))
        << Diag(SQL_HANDLE_DBC, Dbc);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }
  void Reconnect(const std::string &Extra) {
    // The statement goes before the connection it belongs to, and the pointer is cleared so that
    // TearDown does not free it twice if Connect then fails. The connection handle itself is kept
    // and reused. Statement attributes set earlier, such as the metadata id, are lost with the old
    // statement.
    FreeHandle(SQL_HANDLE_STMT, Stmt);
    Stmt = nullptr;
    Disconnect(Dbc);
    Connect(Extra);
  }
  // Also runs after a skipped or half-finished SetUp, so every handle is tested for null first.
  // The order is child before parent: statement, disconnect, connection, environment.
  void TearDown() override {
    if (Stmt != nullptr) {
      FreeHandle(SQL_HANDLE_STMT, Stmt);
    }
    if (Dbc != nullptr) {
      Disconnect(Dbc);
      FreeHandle(SQL_HANDLE_DBC, Dbc);
    }
    if (Env != nullptr) {
      FreeHandle(SQL_HANDLE_ENV, Env);
    }
    // P is still empty when SetUp stopped before naming the schema, and then there is nothing to
    // drop. The keyed table stands in public, outside both schemas, and needs its own DROP.
    if (!P.empty()) {
      test::RunPsql(Server(), Server().Scram,
                    "DROP SCHEMA IF EXISTS " + P + "_a CASCADE; DROP SCHEMA IF EXISTS " + P + "_b CASCADE; " +
                        "DROP TABLE IF EXISTS public." + P + "_keyed;");
    }
  }

  // The schema: two schemas with tables, a view, a two-column primary key whose columns
  // stand in the table in the other order, a two-column foreign key, an index, a table with
  // columns of many types, a function, and a keyed table in the current schema.
  std::string FixtureSql() const {
    const std::string A = P + "_a";
    const std::string B = P + "_b";
    // The tests rely on the order of the columns here. The rows of alltypes are addressed by
    // position, so c_integer is row 1 and c_default row 12; a column added in the middle would
    // shift those numbers, the ordinals and the count of 13. The drops come first in case an
    // earlier run with the same prefix left its objects behind.
    return "DROP SCHEMA IF EXISTS " + A + " CASCADE; DROP SCHEMA IF EXISTS " + B + " CASCADE; CREATE SCHEMA " + A +
           "; CREATE SCHEMA " + B + "; CREATE TABLE " + A +
           ".parent (a integer NOT NULL, b integer NOT NULL, name varchar(40), CONSTRAINT parent_pk PRIMARY KEY (b, "
           "a)); "
           "CREATE TABLE " +
           A +
           ".child (id integer CONSTRAINT child_pk PRIMARY KEY, pa integer, pb integer, note text, "
           "CONSTRAINT child_fk FOREIGN KEY (pb, pa) REFERENCES " +
           A +
           ".parent (b, a) ON DELETE CASCADE); "
           "CREATE INDEX child_note_idx ON " +
           A + ".child (note); CREATE VIEW " + A + ".parent_names AS SELECT name FROM " + A + ".parent; CREATE TABLE " +
           B +
           ".alltypes (c_smallint smallint, c_integer integer NOT NULL, c_bigint bigint, c_numeric numeric(12,3), "
           "c_real real, c_double double precision, c_bool boolean, c_char char(5), c_varchar varchar(30), c_text "
           "text, "
           "c_date date, c_timestamp timestamp, c_default integer DEFAULT 42); CREATE FUNCTION " +
           B + ".add_one(x integer) RETURNS integer LANGUAGE sql AS 'SELECT x + 1'; DROP TABLE IF EXISTS public." + P +
           "_keyed; CREATE TABLE public." + P + "_keyed (k1 integer, k2 varchar(10), v text, PRIMARY KEY (k2, k1));";
  }

  // Collects all diagnostic records of a handle, one line each as state, blank and message.
  // Records are numbered from 1, and the first number without a record ends the loop. A message
  // longer than the buffer is cut but still counts as read.
  std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle) const {
    std::string Out;
    for (SQLSMALLINT I = 1;; ++I) {
      SQLWCHAR State[6] = {0};
      SQLWCHAR Message[1024] = {0};
      SQLINTEGER Native = 0;
      SQLSMALLINT Length = 0;
      if (!SQL_SUCCEEDED(GetDiagRecW(Type, Handle, I, State, &Native, Message, 1024, &Length))) {
        return Out;
      }
      Out += Utf8(FromWide(State)) + " " + Utf8(FromWide(Message)) + "\n";
    }
  }
  // Relies on Diag putting the five-character SQLSTATE of the first record at the front. Without
  // any record the result is empty and matches no expected state. Read it right after the failing
  // call, since the next call on the statement replaces the records.
  std::string State() const { return Diag(SQL_HANDLE_STMT, Stmt).substr(0, 5); }

  // W: a wide argument, kept alive for the call.
  SQLWCHAR *W(const std::string &Text) {
    // Several W calls may stand in one catalog call. When Args grows, the inner vectors are moved
    // and keep their buffers, so pointers handed out earlier stay valid. Nothing is removed until
    // the fixture is destroyed.
    Args.push_back(Wide(Utf8ToString(Text)));
    return Args.back().data();
  }

  // Result: every row of the open result as text (Null as nullopt), then the cursor closed.
  std::vector<TRow> Result() {
    std::vector<TRow> Rows;
    SQLSMALLINT Count = 0;
    EXPECT_EQ(NumResultCols(Stmt, &Count), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Stmt);
    for (;;) {
      // SQL_NO_DATA is the normal end. Any other failure is recorded and must also leave the loop,
      // or a fetch that keeps failing would repeat without end.
      const SQLRETURN R = Fetch(Stmt);
      if (R == SQL_NO_DATA) {
        break;
      }
      EXPECT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_STMT, Stmt);
      if (!SQL_SUCCEEDED(R)) {
        break;
      }
      TRow Row;
      // Columns are read once each and in ascending order, the order that SQLGetData supports with
      // every driver.
      for (SQLUSMALLINT C = 1; C <= static_cast<SQLUSMALLINT>(Count); ++C) {
        SQLWCHAR Buffer[600] = {0};
        SQLLEN Indicator = 0;
        // The buffer length is in bytes here, while DescribeColW and GetDiagRecW take it in
        // characters. A value of 600 characters or more would arrive cut with
        // SQL_SUCCESS_WITH_INFO, which the check below accepts.
        const SQLRETURN G = GetData(Stmt, C, SQL_C_WCHAR, Buffer, sizeof(Buffer), &Indicator);
        EXPECT_TRUE(SQL_SUCCEEDED(G)) << Diag(SQL_HANDLE_STMT, Stmt);
        // Only the indicator tells Null from an empty string; the zeroed buffer looks the same for
        // both.
        if (Indicator == SQL_NULL_DATA) {
          Row.emplace_back(std::nullopt);
        } else {
          Row.emplace_back(Utf8(FromWide(Buffer)));
        }
      }
      Rows.push_back(std::move(Row));
    }
    // Without this the next catalog call on the same statement would meet an open cursor. It runs
    // after a failed fetch as well.
    EXPECT_EQ(CloseCursor(Stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Stmt);
    return Rows;
  }

  // Columns: name and SQL type of each result column.
  std::vector<std::pair<std::string, SQLSMALLINT>> Columns() {
    // Call it after the catalog call and before Result, because the description belongs to the
    // open result. It fetches nothing, so the rows are still all there for Result. The local
    // variable hides the method of the same name.
    std::vector<std::pair<std::string, SQLSMALLINT>> Result;
    SQLSMALLINT Count = 0;
    EXPECT_EQ(NumResultCols(Stmt, &Count), SQL_SUCCESS);
    for (SQLUSMALLINT C = 1; C <= static_cast<SQLUSMALLINT>(Count); ++C) {
      SQLWCHAR Name[128] = {0};
      SQLSMALLINT NameLength = 0;
      SQLSMALLINT Type = 0;
      SQLULEN Size = 0;
      SQLSMALLINT Digits = 0;
      SQLSMALLINT Nullable = 0;
      EXPECT_EQ(DescribeColW(Stmt, C, Name, 128, &NameLength, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS)
          << Diag(SQL_HANDLE_STMT, Stmt);
      Result.emplace_back(Utf8(FromWide(Name)), Type);
    }
    return Result;
  }

  // Logged: whether the server logged a statement holding Part (the log is written
  // asynchronously, so it is read a few times).
  bool Logged(const std::string &Part) const {
    // Up to 200 readings with a pause of 50 ms, so a missing text costs about 10 seconds before
    // false comes back. The file is opened anew each time to see what was added. Part must lie
    // within one log line, and the search starts at the top of the log, so earlier statements
    // count as well; a Part that contains P ties the match to this process.
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
      std::ifstream In(Server().ServerLog);
      std::string Line;
      while (std::getline(In, Line)) {
        if (Line.find(Part) != std::string::npos) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Must stay ahead of the function pointers: members are initialised in the order of their
  // declaration, and each pointer below is looked up through Dm.
  const TLoadedLibrary &Dm = DriverManagerLibrary();
  // decltype only borrows the prototype from the ODBC headers. The address comes from the loaded
  // library by name, so the test calls the Driver Manager's entry point and needs no link to it.
  // The other pointers follow the same pattern.
  decltype(&::SQLAllocHandle) AllocHandle = Dm.Get<decltype(&::SQLAllocHandle)>("SQLAllocHandle");
  decltype(&::SQLFreeHandle) FreeHandle = Dm.Get<decltype(&::SQLFreeHandle)>("SQLFreeHandle");
  decltype(&::SQLSetEnvAttr) SetEnvAttr = Dm.Get<decltype(&::SQLSetEnvAttr)>("SQLSetEnvAttr");
  decltype(&::SQLDriverConnectW) DriverConnectW = Dm.Get<decltype(&::SQLDriverConnectW)>("SQLDriverConnectW");
  decltype(&::SQLDisconnect) Disconnect = Dm.Get<decltype(&::SQLDisconnect)>("SQLDisconnect");
  decltype(&::SQLGetDiagRecW) GetDiagRecW = Dm.Get<decltype(&::SQLGetDiagRecW)>("SQLGetDiagRecW");
  decltype(&::SQLFetch) Fetch = Dm.Get<decltype(&::SQLFetch)>("SQLFetch");
  decltype(&::SQLGetData) GetData = Dm.Get<decltype(&::SQLGetData)>("SQLGetData");
  decltype(&::SQLNumResultCols) NumResultCols = Dm.Get<decltype(&::SQLNumResultCols)>("SQLNumResultCols");
  decltype(&::SQLDescribeColW) DescribeColW = Dm.Get<decltype(&::SQLDescribeColW)>("SQLDescribeColW");
  decltype(&::SQLCloseCursor) CloseCursor = Dm.Get<decltype(&::SQLCloseCursor)>("SQLCloseCursor");
  decltype(&::SQLSetStmtAttrW) SetStmtAttrW = Dm.Get<decltype(&::SQLSetStmtAttrW)>("SQLSetStmtAttrW");
  decltype(&::SQLExecDirectW) ExecDirectW = Dm.Get<decltype(&::SQLExecDirectW)>("SQLExecDirectW");
  decltype(&::SQLColAttributeW) ColAttributeW = Dm.Get<decltype(&::SQLColAttributeW)>("SQLColAttributeW");
  decltype(&::SQLGetTypeInfoW) GetTypeInfoW = Dm.Get<decltype(&::SQLGetTypeInfoW)>("SQLGetTypeInfoW");
  decltype(&::SQLTablesW) TablesW = Dm.Get<decltype(&::SQLTablesW)>("SQLTablesW");
  decltype(&::SQLColumnsW) ColumnsW = Dm.Get<decltype(&::SQLColumnsW)>("SQLColumnsW");
  decltype(&::SQLPrimaryKeysW) PrimaryKeysW = Dm.Get<decltype(&::SQLPrimaryKeysW)>("SQLPrimaryKeysW");
  decltype(&::SQLForeignKeysW) ForeignKeysW = Dm.Get<decltype(&::SQLForeignKeysW)>("SQLForeignKeysW");
  decltype(&::SQLStatisticsW) StatisticsW = Dm.Get<decltype(&::SQLStatisticsW)>("SQLStatisticsW");
  decltype(&::SQLSpecialColumnsW) SpecialColumnsW = Dm.Get<decltype(&::SQLSpecialColumnsW)>("SQLSpecialColumnsW");
  decltype(&::SQLProceduresW) ProceduresW = Dm.Get<decltype(&::SQLProceduresW)>("SQLProceduresW");
  decltype(&::SQLProcedureColumnsW) ProcedureColumnsW =
      Dm.Get<decltype(&::SQLProcedureColumnsW)>("SQLProcedureColumnsW");
  decltype(&::SQLTablePrivilegesW) TablePrivilegesW = Dm.Get<decltype(&::SQLTablePrivilegesW)>("SQLTablePrivilegesW");
  decltype(&::SQLColumnPrivilegesW) ColumnPrivilegesW =
      Dm.Get<decltype(&::SQLColumnPrivilegesW)>("SQLColumnPrivilegesW");
  // The three handles are filled in this order, each allocated under the one before it. Null means
  // not allocated, which is what TearDown goes by.
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
  SQLHANDLE Stmt = nullptr;
  std::string P;
  std::vector<std::vector<SQLWCHAR>> Args;
};

// Takes one column out of the rows by its index from 0, whereas ODBC counts columns from 1:
// TABLE_NAME, the third column of SQLTables, is index 2. Nulls become "<null>", and a row that is
// too short throws from at().
std::vector<std::string> Column(const std::vector<TRow> &Rows, size_t Index) {
  std::vector<std::string> Result;
  for (const TRow &R : Rows) {
    Result.push_back(Opt(R.at(Index)));
  }
  return Result;
}

TEST_F(TCatalogFunctionsTest, TypeInfoListsTheRedshiftTypesInTableOrder) {
  ASSERT_TRUE(SQL_SUCCEEDED(GetTypeInfoW(Stmt, SQL_ALL_TYPES))) << Diag(SQL_HANDLE_STMT, Stmt);
  const auto Cols = Columns();
  ASSERT_EQ(Cols.size(), 19u);
  EXPECT_EQ(Cols[0].first, "TYPE_NAME");
  EXPECT_EQ(Cols[1], std::make_pair(std::string("DATA_TYPE"), SQLSMALLINT(SQL_SMALLINT)));
  EXPECT_EQ(Cols[2], std::make_pair(std::string("COLUMN_SIZE"), SQLSMALLINT(SQL_INTEGER)));
  EXPECT_EQ(Cols[18].first, "INTERVAL_PRECISION");
  const auto Rows = Result();
  // The list follows the driver's own table, not the type codes or the alphabet. "character
  // varying", "text" and "character" each stand in it twice, so a name alone does not identify a
  // row; the checks below go by position.
  EXPECT_EQ(Column(Rows, 0), (std::vector<std::string>{"character varying", "text", "character", "boolean", "bigint",
                                                       "character", "numeric", "decimal", "integer", "smallint", "real",
                                                       "double precision", "character varying", "text", "date", "time",
                                                       "timetz", "timestamp", "timestamptz"}));
  // Guards the fixed indexes that follow. That the rows number 19 like the columns is a
  // coincidence.
  ASSERT_EQ(Rows.size(), 19u);
  // Row 17 is timestamp, and 93 is SQL_TYPE_TIMESTAMP, the ODBC 3 code.
  EXPECT_EQ(Opt(Rows[17][1]), "93");
  EXPECT_EQ(Opt(Rows[17][6]), "1");   // timestamp: NULLABLE 1
  EXPECT_EQ(Opt(Rows[11][15]), "8");  // double precision: SQL_DATA_TYPE 8

  // The row limit holds for rows the driver builds itself.
  ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, Stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(GetTypeInfoW(Stmt, SQL_ALL_TYPES)));
  EXPECT_EQ(Column(Result(), 0), (std::vector<std::string>{"character varying", "text"}));
  // 0 lifts the limit again. It is a statement attribute and outlives the closed cursor, and each
  // list below has at most two names, so a limit of 2 left in place would hide surplus rows.
  ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);

  // A request is matched against the type code, not the name: numeric and decimal are both listed
  // under SQL_DECIMAL, so SQL_NUMERIC finds nothing. SQL_DATE is the ODBC 2 code and finds nothing
  // either. SQL_VARCHAR brings just one of the two pairs of character varying and text.
  static const struct {
    SQLSMALLINT Type;
    std::vector<std::string> Names;
  } ByType[] = {{SQL_VARCHAR, {"character varying", "text"}},
                {SQL_NUMERIC, {}},
                {SQL_DECIMAL, {"numeric", "decimal"}},
                {SQL_DATE, {}}};
  for (const auto &C : ByType) {
    SCOPED_TRACE(C.Type);
    ASSERT_TRUE(SQL_SUCCEEDED(GetTypeInfoW(Stmt, C.Type))) << Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(Column(Result(), 0), C.Names);
  }
}

TEST_F(TCatalogFunctionsTest, TablesByPatternTypeAndTheSpecialLists) {
  const std::string A = P + "_a";
  // A null pointer means that the argument was not given, which is different from an empty string;
  // the calls further down depend on that difference.
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W(A), SQL_NTS, W("%"), SQL_NTS, nullptr, 0)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  const auto Cols = Columns();
  ASSERT_EQ(Cols.size(), 5u);
  EXPECT_EQ(Cols[3].first, "TABLE_TYPE");
  auto Rows = Result();
  // Rows come sorted by table type before name. The view is last because VIEW follows TABLE; its
  // name would put it there too, so the tests of the system types show the rule more clearly.
  EXPECT_EQ(Column(Rows, 2), (std::vector<std::string>{"child", "parent", "parent_names"}));
  EXPECT_EQ(Column(Rows, 3), (std::vector<std::string>{"TABLE", "TABLE", "VIEW"}));
  EXPECT_EQ(Opt(Rows.at(0)[0]), Server().Database);
  EXPECT_TRUE(Logged("WHERE n.nspname LIKE '" + A + "' AND  c.relkind IN ('r', 'v', 'm')  and n.nspname NOT IN"));

  // Table types with quotes and blanks; a view only.
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W(A), SQL_NTS, nullptr, 0, W("'VIEW' , 'SYNONYM'"), SQL_NTS)));
  // SYNONYM is no type the driver lists. It adds nothing and does not spoil the VIEW beside it.
  EXPECT_EQ(Column(Result(), 2), (std::vector<std::string>{"parent_names"}));

  // An empty table name matches nothing.
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W(A), SQL_NTS, W(""), SQL_NTS, nullptr, 0)));
  EXPECT_TRUE(Result().empty());

  // Catalogs, schemas and table types.
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, W("%"), SQL_NTS, W(""), 0, W(""), 0, nullptr, 0)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  // In the catalog list only the first column is filled and the other four are Null. The server
  // may hold other databases, so the test looks for its own row and does not compare the whole
  // list.
  Rows = Result();
  EXPECT_NE(std::find(Rows.begin(), Rows.end(),
                      TRow{Server().Database, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
            Rows.end());
  // "%" in one argument with empty strings in the others asks for a list: in the catalog place for
  // catalogs, here for schemas, and in the type place below for table types. The empty strings are
  // real pointers with length 0, not null pointers.
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, W(""), 0, W("%"), SQL_NTS, W(""), 0, nullptr, 0)));
  const auto Schemas = Column(Result(), 1);
  EXPECT_NE(std::find(Schemas.begin(), Schemas.end(), A), Schemas.end());
  EXPECT_EQ(std::find(Schemas.begin(), Schemas.end(), "pg_catalog"), Schemas.end());
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, W(""), 0, W(""), 0, W(""), 0, W("%"), SQL_NTS)));
  // Materialized views have a label in the query below, but its WHERE lets only kinds 'r' and 'v'
  // through, so two types come back.
  EXPECT_EQ(Column(Result(), 3), (std::vector<std::string>{"TABLE", "VIEW"}));
  // The fixed lists go out as written, their "%%" included.
  EXPECT_TRUE(Logged(
      "SELECT cast(NULL as character varying(1)) AS \"TABLE_CAT\", n.nspname AS \"TABLE_SCHEM\", cast(NULL as "
      "character varying(1)) AS \"TABLE_NAME\", cast(NULL as character varying(1)) AS \"TABLE_TYPE\", cast(NULL as "
      "character varying(1)) AS \"REMARKS\" FROM pg_namespace n WHERE n.nspname not in ('pg_catalog', "
      "'information_schema')  and n.nspname NOT LIKE 'pg_toast%%' and n.nspname NOT LIKE 'pg_temp_%%' ORDER BY 1,2"));
  EXPECT_TRUE(Logged(
      "SELECT DISTINCT cast(NULL as character varying(1)) AS \"TABLE_CAT\", cast(NULL as character varying(1)) AS "
      "\"TABLE_SCHEM\", cast(NULL as character varying(1)) AS \"TABLE_NAME\", CASE   WHEN c.relkind = 'r' THEN 'TABLE' "
      "  WHEN "
      "c.relkind = 'v' THEN 'VIEW'   WHEN c.relkind = 'm' THEN 'MATVIEW' END::varchar(7) AS \"TABLE_TYPE\", "
      "cast(NULL as character varying(1)) AS \"REMARKS\" FROM pg_class c WHERE c.relkind IN ('r', 'v') ORDER BY 4"));
  EXPECT_TRUE(Logged("SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY 1"));

  // A nil schema is not an empty one: schema "%" with nil catalog and table lists tables.
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W("%"), SQL_NTS, W(P + "_keyed"), SQL_NTS, nullptr, 0)));
  EXPECT_EQ(Column(Result(), 2), (std::vector<std::string>{P + "_keyed"}));
}

// Table type SYSTEM TABLE lists the system catalogue's tables under that label, never the
// user's tables; together with TABLE it gives both, each under its own label.
TEST_F(TCatalogFunctionsTest, SystemTablesAreTheCataloguesOwn) {
  const std::string A = P + "_a";
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, nullptr, 0, W("pg_class"), SQL_NTS, W("SYSTEM TABLE"), SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  auto Rows = Result();
  // One row also shows that the pattern "pg_class" did not bring in other relations, although its
  // "_" stands for any character.
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Opt(Rows[0][1]), "pg_catalog");
  EXPECT_EQ(Opt(Rows[0][3]), "SYSTEM TABLE");

  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, nullptr, 0, W("%"), SQL_NTS, W("'SYSTEM TABLE'"), SQL_NTS)));
  Rows = Result();
  // The exact number depends on the server's version, so only a lower bound is checked, and then
  // every row for its schema and label.
  EXPECT_GT(Rows.size(), 10u);
  for (const TRow &R : Rows) {
    SCOPED_TRACE(Opt(R[2]));
    EXPECT_TRUE(Opt(R[1]) == "pg_catalog" || Opt(R[1]) == "information_schema");
    EXPECT_EQ(Opt(R[3]), "SYSTEM TABLE");
  }

  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W(A), SQL_NTS, W("%"), SQL_NTS, W("SYSTEM TABLE"), SQL_NTS)));
  EXPECT_TRUE(Result().empty()) << "the user's tables are no system tables";

  ASSERT_TRUE(
      SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W("%"), SQL_NTS, W("p%"), SQL_NTS, W("TABLE, SYSTEM TABLE"), SQL_NTS)));
  Rows = Result();
  // Two known relations are picked out of a result that holds many more. Their order is part of
  // the check: rows are sorted by type, so "SYSTEM TABLE" comes before "TABLE" although "parent"
  // sorts before "pg_proc". The type list is given here without quotes and with a blank after the
  // comma.
  std::vector<std::string> Found;
  for (const TRow &R : Rows) {
    if ((Opt(R[1]) == A && Opt(R[2]) == "parent") || (Opt(R[1]) == "pg_catalog" && Opt(R[2]) == "pg_proc")) {
      Found.push_back(Opt(R[2]) + " " + Opt(R[3]));
    }
  }
  EXPECT_EQ(Found, (std::vector<std::string>{"pg_proc SYSTEM TABLE", "parent TABLE"}));
}

// Table type SYSTEM VIEW lists the system catalogue's views under that label, never the
// user's views; beside VIEW and SYSTEM TABLE each relation keeps its own label.
TEST_F(TCatalogFunctionsTest, SystemViewsAreTheCataloguesOwn) {
  const std::string A = P + "_a";
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, nullptr, 0, W("pg_tables"), SQL_NTS, W("SYSTEM VIEW"), SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  auto Rows = Result();
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Opt(Rows[0][1]), "pg_catalog");
  EXPECT_EQ(Opt(Rows[0][3]), "SYSTEM VIEW");
  EXPECT_TRUE(Logged("WHEN n.nspname IN ('pg_catalog', 'information_schema') AND c.relkind = 'v' THEN 'SYSTEM VIEW'"));

  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W("%"), SQL_NTS, W("%"), SQL_NTS, W("'SYSTEM VIEW'"), SQL_NTS)));
  Rows = Result();
  EXPECT_GT(Rows.size(), 10u);
  // Set once information_schema.tables has been seen. Without it the loop would also pass if all
  // the rows came from pg_catalog.
  bool Tables = false;
  for (const TRow &R : Rows) {
    SCOPED_TRACE(Opt(R[1]) + "." + Opt(R[2]));
    EXPECT_TRUE(Opt(R[1]) == "pg_catalog" || Opt(R[1]) == "information_schema");
    EXPECT_EQ(Opt(R[3]), "SYSTEM VIEW");
    Tables = Tables || (Opt(R[1]) == "information_schema" && Opt(R[2]) == "tables");
  }
  EXPECT_TRUE(Tables) << "information_schema.tables is a view of the catalogue";

  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W(A), SQL_NTS, W("%"), SQL_NTS, W("SYSTEM VIEW"), SQL_NTS)));
  EXPECT_TRUE(Result().empty()) << "the user's views are no system views";

  ASSERT_TRUE(SQL_SUCCEEDED(
      TablesW(Stmt, nullptr, 0, W("%"), SQL_NTS, W("p%"), SQL_NTS, W("VIEW,SYSTEM VIEW,SYSTEM TABLE"), SQL_NTS)));
  // Four relations are looked for and three expected: "parent" is an ordinary table, and TABLE is
  // not among the requested types, so it must be absent. The rest come in the order of their
  // labels, SYSTEM TABLE, SYSTEM VIEW, VIEW.
  std::vector<std::string> Found;
  for (const TRow &R : Result()) {
    const std::string Name = Opt(R[1]) + "." + Opt(R[2]);
    if (Name == A + ".parent" || Name == A + ".parent_names" || Name == "pg_catalog.pg_tables" ||
        Name == "pg_catalog.pg_proc") {
      Found.push_back(Opt(R[2]) + " " + Opt(R[3]));
    }
  }
  EXPECT_EQ(Found, (std::vector<std::string>{"pg_proc SYSTEM TABLE", "pg_tables SYSTEM VIEW", "parent_names VIEW"}));
}

TEST_F(TCatalogFunctionsTest, AQuotedBackslashCannotInjectIntoAFilter) {
  // The value holds one backslash and one quote. In the filter both are doubled, giving 'x\\'' OR
  // 1=1 --', so the whole text stays a single literal. No table has that name, hence no rows; if
  // the literal ended early, the OR would become a condition and let rows through.
  const std::string Evil = "x\\' OR 1=1 --";
  ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, nullptr, 0, W(Evil), SQL_NTS, nullptr, 0)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  EXPECT_TRUE(Result().empty());
  EXPECT_TRUE(Logged("c.relname LIKE 'x\\\\'' OR 1=1 --' AND  c.relkind"));
  ASSERT_TRUE(SQL_SUCCEEDED(ColumnsW(Stmt, nullptr, 0, W(Evil), SQL_NTS, nullptr, 0, nullptr, 0)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  EXPECT_TRUE(Result().empty());
  ASSERT_TRUE(SQL_SUCCEEDED(PrimaryKeysW(Stmt, nullptr, 0, nullptr, 0, W(Evil), SQL_NTS)));
  EXPECT_TRUE(Result().empty());
}

TEST_F(TCatalogFunctionsTest, ColumnsDescribeEachColumn) {
  const std::string B = P + "_b";
  ASSERT_TRUE(SQL_SUCCEEDED(ColumnsW(Stmt, nullptr, 0, W(B), SQL_NTS, W("alltypes"), SQL_NTS, nullptr, 0)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  const auto Cols = Columns();
  ASSERT_EQ(Cols.size(), 18u);
  EXPECT_EQ(Cols[4], std::make_pair(std::string("DATA_TYPE"), SQLSMALLINT(SQL_SMALLINT)));
  EXPECT_EQ(Cols[16], std::make_pair(std::string("ORDINAL_POSITION"), SQLSMALLINT(SQL_INTEGER)));
  EXPECT_EQ(Cols[17].first, "IS_NULLABLE");
  const auto Rows = Result();
  // One row for each column of alltypes, in the order of CREATE TABLE. The fixed indexes below
  // need this count to hold first.
  ASSERT_EQ(Rows.size(), 13u);
  EXPECT_EQ(Column(Rows, 3).front(), "c_smallint");
  EXPECT_EQ(Column(Rows, 16),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"}));
  // Row is the column's position from 0, and Type the ODBC code as text. Sizes are digits for
  // whole numbers, 5 for smallint and 10 for integer, and characters for dates: "yyyy-mm-dd" is
  // 10, and a timestamp with six decimals is 10 + 1 + 8 + 1 + 6 = 26.
  static const struct {
    size_t Row;
    const char *Type;
    const char *Name;
    const char *Size;
  } Cases[] = {{0, "5", "smallint", "5"},          {1, "4", "integer", "10"}, {2, "-5", "bigint", "19"},
               {5, "8", "double precision", "15"}, {10, "91", "date", "10"},  {11, "93", "timestamp", "26"}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Opt(Rows[C.Row][4]), C.Type);
    EXPECT_EQ(Opt(Rows[C.Row][5]), C.Name);
    EXPECT_EQ(Opt(Rows[C.Row][6]), C.Size);
  }
  // Character and Boolean columns are named, never "UNKNOWN".
  for (size_t I : {6u, 7u, 8u, 9u}) {
    SCOPED_TRACE(Opt(Rows[I][3]));
    EXPECT_NE(Opt(Rows[I][5]), "UNKNOWN");
  }
  EXPECT_EQ(Opt(Rows[8][6]), "30");       // varchar(30): characters, not bytes
  EXPECT_EQ(Opt(Rows[7][6]), "5");        // char(5)
  EXPECT_EQ(Opt(Rows[6][5]), "boolean");  // the type table's row of SQL_BIT
  // NOT NULL: NULLABLE 0 and IS_NULLABLE NO; otherwise 1 and YES.
  EXPECT_EQ(Opt(Rows[1][10]), "0");
  EXPECT_EQ(Opt(Rows[1][17]), "NO");
  EXPECT_EQ(Opt(Rows[0][10]), "1");
  EXPECT_EQ(Opt(Rows[0][17]), "YES");
  // COLUMN_DEF holds the text of the default; c_default is the one column that has one. A column
  // without a default gives Null, not an empty string.
  EXPECT_EQ(Opt(Rows[12][12]), "42");
  EXPECT_EQ(Opt(Rows[0][12]), "<null>");
  EXPECT_TRUE(Logged("CASE WHEN a.attnotnull=TRUE THEN 1 ELSE 0 END AS \"NOTNULL\",  pg_get_expr"));

  // The result descriptors name the types the same way.
  std::vector<SQLWCHAR> Query = Wide(Utf8ToString("SELECT c_bool, c_varchar, c_integer FROM " + B + ".alltypes"));
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirectW(Stmt, Query.data(), SQL_NTS))) << Diag(SQL_HANDLE_STMT, Stmt);
  std::vector<std::string> Names;
  for (SQLUSMALLINT C = 1; C <= 3; ++C) {
    SQLWCHAR Name[64] = {0};
    SQLSMALLINT Length = 0;
    // The length is in bytes, hence sizeof. The last argument receives numeric attributes and may
    // be null, because a type name is text.
    ASSERT_TRUE(SQL_SUCCEEDED(ColAttributeW(Stmt, C, SQL_DESC_TYPE_NAME, Name, sizeof(Name), &Length, nullptr)))
        << Diag(SQL_HANDLE_STMT, Stmt);
    Names.push_back(Utf8(FromWide(Name)));
  }
  EXPECT_EQ(Names[0], "boolean");
  EXPECT_EQ(Names[1], "character varying");
  EXPECT_EQ(Names[2], "integer");
  // The table has no rows; the call is here to close the cursor before the next catalog call uses
  // the statement.
  Result();

  // A column pattern.
  ASSERT_TRUE(SQL_SUCCEEDED(ColumnsW(Stmt, nullptr, 0, W(B), SQL_NTS, W("alltypes"), SQL_NTS, W("c\\_b%"), SQL_NTS)));
  // The backslash makes "_" an ordinary character, while "%" remains a pattern. Of the thirteen
  // columns only these two begin with "c_b".
  EXPECT_EQ(Column(Result(), 3), (std::vector<std::string>{"c_bigint", "c_bool"}));
}

TEST_F(TCatalogFunctionsTest, PrimaryKeysNumberTheKeysColumns) {
  ASSERT_TRUE(SQL_SUCCEEDED(PrimaryKeysW(Stmt, nullptr, 0, W(P + "_a"), SQL_NTS, W("parent"), SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  const auto Cols = Columns();
  ASSERT_EQ(Cols.size(), 6u);
  EXPECT_EQ(Cols[4], std::make_pair(std::string("KEY_SEQ"), SQLSMALLINT(SQL_SMALLINT)));
  const auto Rows = Result();
  // The key is (b, a) while a stands first in the table.
  EXPECT_EQ(Column(Rows, 3), (std::vector<std::string>{"b", "a"}));
  // KEY_SEQ counts the place within the key, not within the table: b has 1 although it is the
  // second column of parent.
  EXPECT_EQ(Column(Rows, 4), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column(Rows, 5), (std::vector<std::string>{"parent_pk", "parent_pk"}));

  // Without a schema: the current schema.
  ASSERT_TRUE(SQL_SUCCEEDED(PrimaryKeysW(Stmt, nullptr, 0, nullptr, 0, W(P + "_keyed"), SQL_NTS)));
  // The table is declared as (k1, k2, v) with the key (k2, k1), so the rows again follow the key.
  EXPECT_EQ(Column(Result(), 3), (std::vector<std::string>{"k2", "k1"}));
  // The current schema is asked for as a function call with parentheses, and the table name is
  // compared with "=", since a key is asked for by name and not by pattern.
  EXPECT_TRUE(
      Logged("WHERE i.indisprimary = 't'   AND n.nspname NOT IN ('pg_catalog', 'information_schema')  AND "
             "n.nspname NOT LIKE 'pg_toast%' and n.nspname NOT LIKE 'pg_temp_%'   AND current_database() = '" +
             Server().Database + "' AND n.nspname = current_schema() AND t.relname = '" + P +
             "_keyed' ORDER BY \"TABLE_CAT\", \"TABLE_SCHEM\", \"TABLE_NAME\", \"KEY_SEQ\""));
}

TEST_F(TCatalogFunctionsTest, AMissingSchemaMeansTheCurrentOne) {
  // The current schema must be asked for in a form Redshift parses (the pose refuses the bare
  // keyword): each call finds the key table of the current schema.
  const std::string T = P + "_keyed";
  // Each case keeps its catalog call as a function, so that it runs inside the loop under its own
  // trace. NameColumn is the index of COLUMN_NAME, which differs between results: 8 for
  // statistics, 1 for special columns, 3 for privileges. An empty Names list means that the number
  // of rows is not fixed.
  struct Case {
    const char *What;
    std::function<SQLRETURN()> Call;
    size_t NameColumn;
    std::vector<std::string> Names;
  } Cases[] = {
      {"statistics",
       [&] { return StatisticsW(Stmt, nullptr, 0, nullptr, 0, W(T), SQL_NTS, SQL_INDEX_ALL, 0); },
       8,
       {"k1", "k2"}},
      {"special columns",
       [&] {
         return SpecialColumnsW(Stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, W(T), SQL_NTS, SQL_SCOPE_SESSION,
                                SQL_NULLABLE);
       },
       1,
       {"k1", "k2"}},
      {"column privileges",
       [&] { return ColumnPrivilegesW(Stmt, nullptr, 0, nullptr, 0, W(T), SQL_NTS, W("k%"), SQL_NTS); },
       3,
       {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_TRUE(SQL_SUCCEEDED(C.Call())) << Diag(SQL_HANDLE_STMT, Stmt);
    auto Names = Column(Result(), C.NameColumn);
    if (!C.Names.empty()) {
      // The calls list the columns in different orders, for instance by index position, where k2
      // is first. Sorting leaves only the question of whether the right table was found.
      std::sort(Names.begin(), Names.end());
      EXPECT_EQ(Names, C.Names);
    } else {
      // Privileges give a row for each column, grantee and privilege, so names repeat. It is
      // enough that there are rows and that each names a key column; v must not appear, as "k%"
      // excludes it.
      ASSERT_FALSE(Names.empty());
      for (const std::string &N : Names) {
        EXPECT_TRUE(N == "k1" || N == "k2") << N;
      }
    }
  }
}

TEST_F(TCatalogFunctionsTest, ForeignKeysPairEachColumnWithItsOwn) {
  const std::string A = P + "_a";
  // The first three name arguments describe the referenced table, the last three the referencing
  // one. Here only the second group is given.
  ASSERT_TRUE(SQL_SUCCEEDED(
      ForeignKeysW(Stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, W(A), SQL_NTS, W("child"), SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  const auto Cols = Columns();
  ASSERT_EQ(Cols.size(), 14u);
  EXPECT_EQ(Cols[0].first, "PKTABLE_CAT");
  EXPECT_EQ(Cols[8], std::make_pair(std::string("KEY_SEQ"), SQLSMALLINT(SQL_SMALLINT)));
  EXPECT_EQ(Cols[13].first, "DEFERRABILITY");
  const auto Rows = Result();
  ASSERT_EQ(Rows.size(), 2u);
  // The constraint reads (pb, pa) REFERENCES parent (b, a), so row 1 pairs b with pb and row 2 a
  // with pa. Matching the columns by their order in the tables, or each with each, would give
  // other pairs or four rows.
  EXPECT_EQ(Column(Rows, 3), (std::vector<std::string>{"b", "a"}));    // PKCOLUMN_NAME
  EXPECT_EQ(Column(Rows, 7), (std::vector<std::string>{"pb", "pa"}));  // FKCOLUMN_NAME
  EXPECT_EQ(Column(Rows, 8), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Opt(Rows[0][2]), "parent");
  EXPECT_EQ(Opt(Rows[0][9]), "3");   // ON UPDATE NO ACTION
  EXPECT_EQ(Opt(Rows[0][10]), "0");  // ON DELETE CASCADE
  EXPECT_EQ(Opt(Rows[0][11]), "child_fk");
  EXPECT_EQ(Opt(Rows[0][12]), "parent_pk");
  // 7 is SQL_NOT_DEFERRABLE, the default for a constraint that says nothing about deferring.
  EXPECT_EQ(Opt(Rows[0][13]), "7");

  // By the referenced table; no schema on the other side adds no condition.
  ASSERT_TRUE(SQL_SUCCEEDED(
      ForeignKeysW(Stmt, nullptr, 0, W(A), SQL_NTS, W("parent"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0)));
  // Two rows for one foreign key, because it has two columns; KEY_SEQ tells them apart.
  EXPECT_EQ(Column(Result(), 6), (std::vector<std::string>{"child", "child"}));
  EXPECT_TRUE(Logged("AND n1.nspname = '" + A + "' AND r1.relname = 'parent' ORDER BY c.unique_constraint_catalog"));

  // Both table names nil: HY009.
  EXPECT_EQ(ForeignKeysW(Stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
}

TEST_F(TCatalogFunctionsTest, StatisticsSpecialColumnsAndPrivileges) {
  const std::string A = P + "_a";
  ASSERT_TRUE(SQL_SUCCEEDED(StatisticsW(Stmt, nullptr, 0, W(A), SQL_NTS, W("child"), SQL_NTS, SQL_INDEX_ALL, 0)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  auto Cols = Columns();
  ASSERT_EQ(Cols.size(), 13u);
  EXPECT_EQ(Cols[3], std::make_pair(std::string("NON_UNIQUE"), SQLSMALLINT(SQL_SMALLINT)));
  EXPECT_EQ(Cols[9].first, "ASC_OR_DESC");
  auto Rows = Result();
  // Rows are ordered by NON_UNIQUE first, so the unique child_pk with 0 comes before
  // child_note_idx with 1, against the alphabet. There is no extra row for the table itself.
  EXPECT_EQ(Column(Rows, 5), (std::vector<std::string>{"child_pk", "child_note_idx"}));
  EXPECT_EQ(Column(Rows, 3), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(Column(Rows, 9), (std::vector<std::string>{"A", "A"}));
  ASSERT_TRUE(
      SQL_SUCCEEDED(StatisticsW(Stmt, nullptr, 0, W(A), SQL_NTS, W("child"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  // The same table with SQL_INDEX_UNIQUE: the index on note is not unique and drops out.
  EXPECT_EQ(Column(Result(), 5), (std::vector<std::string>{"child_pk"}));

  ASSERT_TRUE(SQL_SUCCEEDED(SpecialColumnsW(Stmt, SQL_BEST_ROWID, nullptr, 0, W(A), SQL_NTS, W("parent"), SQL_NTS,
                                            SQL_SCOPE_SESSION, SQL_NULLABLE)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  Cols = Columns();
  ASSERT_EQ(Cols.size(), 8u);
  EXPECT_EQ(Cols[0].first, "SCOPE");
  Rows = Result();
  // The best row id is the primary key, but its columns come in table order here, a before b,
  // where PrimaryKeys gives b before a. The 4 in the next check is SQL_INTEGER.
  EXPECT_EQ(Column(Rows, 1), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Column(Rows, 2), (std::vector<std::string>{"4", "4"}));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SpecialColumnsW(Stmt, SQL_ROWVER, nullptr, 0, W(A), SQL_NTS, W("parent"), SQL_NTS, 0, SQL_NULLABLE)));
  // A request for row version columns succeeds with no rows, yet the result still has its full set
  // of eight columns, so an application can bind them as usual.
  EXPECT_EQ(Columns().size(), 8u);
  EXPECT_TRUE(Result().empty());
  // 3 is neither SQL_BEST_ROWID (1) nor SQL_ROWVER (2), and a column type outside these two is
  // refused with HY097.
  EXPECT_EQ(SpecialColumnsW(Stmt, 3, nullptr, 0, W(A), SQL_NTS, W("parent"), SQL_NTS, 0, SQL_NULLABLE), SQL_ERROR);
  EXPECT_EQ(State(), "HY097");

  ASSERT_TRUE(SQL_SUCCEEDED(TablePrivilegesW(Stmt, nullptr, 0, W(A), SQL_NTS, W("parent"), SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  Cols = Columns();
  ASSERT_EQ(Cols.size(), 7u);
  EXPECT_EQ(Cols[6].first, "IS_GRANTABLE");
  Rows = Result();
  const auto Privileges = Column(Rows, 5);
  EXPECT_NE(std::find(Privileges.begin(), Privileges.end(), "SELECT"), Privileges.end());
  // GRANTEE is the fixture's own login: psql created the table under it, and an owner holds the
  // privileges on its table.
  EXPECT_EQ(Opt(Rows.at(0)[4]), Server().Scram.User);

  ASSERT_TRUE(SQL_SUCCEEDED(ColumnPrivilegesW(Stmt, nullptr, 0, W(A), SQL_NTS, W("parent"), SQL_NTS, W("n%"), SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  Cols = Columns();
  ASSERT_EQ(Cols.size(), 8u);
  Rows = Result();
  ASSERT_FALSE(Rows.empty());
  // Of a, b and name only "name" fits "n%". How many rows there are depends on the privileges, so
  // the expected list is built to the length of the result.
  EXPECT_EQ(Column(Rows, 3), std::vector<std::string>(Rows.size(), "name"));
}

// Redshift's routines come from pg_proc_info, as {call} reads them: procedures and
// functions with their argument names, modes and types, overloads each on a row of its own.
TEST_F(TCatalogFunctionsTest, ProceduresListTheRoutinesAndTheirArguments) {
  const std::string B = P + "_b";
  // These routines exist for this test alone. They live in the second schema and go with it when
  // TearDown drops it. The second add_one, on text, overloads the one on integer from the fixture
  // and returns a set.
  const test::TPsqlResult Made =
      test::RunPsql(Server(), Server().Scram,
                    "CREATE PROCEDURE " + B +
                        ".bump(INOUT v integer, IN \"the step\" varchar(10), OUT note text) LANGUAGE plpgsql AS "
                        "$$ BEGIN v := v + 1; note := 'x'; END $$; CREATE FUNCTION " +
                        B + ".add_one(x text) RETURNS SETOF integer LANGUAGE sql AS 'SELECT 1';");
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  ASSERT_TRUE(SQL_SUCCEEDED(ProceduresW(Stmt, nullptr, 0, W(B), SQL_NTS, W("%"), SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  auto Cols = Columns();
  ASSERT_EQ(Cols.size(), 8u);
  EXPECT_EQ(Cols[2].first, "PROCEDURE_NAME");
  EXPECT_EQ(Cols[7], std::make_pair(std::string("PROCEDURE_TYPE"), SQLSMALLINT(SQL_SMALLINT)));
  // Name, inputs, outputs, result sets, type (2 a function, 1 a procedure).
  std::vector<std::string> Routines;
  for (const TRow &R : Result()) {
    EXPECT_EQ(Opt(R[0]), Server().Database);
    EXPECT_EQ(Opt(R[1]), B);
    Routines.push_back(Opt(R[2]) + " " + Opt(R[3]) + " " + Opt(R[4]) + " " + Opt(R[5]) + " " + Opt(R[7]));
  }
  // An INOUT argument counts on both sides: bump has v and "the step" as inputs, v and note as
  // outputs, which makes 2 and 2. The two add_one rows differ only in the third number, 1 for the
  // overload that returns a set. A function's plain return value is not counted as an output.
  EXPECT_EQ(Routines, (std::vector<std::string>{"add_one 1 0 0 2", "add_one 1 0 1 2", "bump 2 2 0 1"}));
  EXPECT_TRUE(Logged("FROM pg_proc_info p"));

  ASSERT_TRUE(SQL_SUCCEEDED(ProcedureColumnsW(Stmt, nullptr, 0, W(B), SQL_NTS, W("bump"), SQL_NTS, nullptr, 0)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  Cols = Columns();
  ASSERT_EQ(Cols.size(), 19u);
  EXPECT_EQ(Cols[18].first, "IS_NULLABLE");
  // Name, COLUMN_TYPE (1 in, 2 in and out, 4 out), DATA_TYPE, TYPE_NAME, ORDINAL_POSITION.
  std::vector<std::string> Arguments;
  for (const TRow &R : Result()) {
    EXPECT_EQ(Opt(R[2]), "bump");
    Arguments.push_back(Opt(R[3]) + " " + Opt(R[4]) + " " + Opt(R[5]) + " " + Opt(R[6]) + " " + Opt(R[17]));
  }
  // The ordinals follow the declaration, whatever the mode, and a name with a blank arrives
  // without its quotes. 4 is SQL_INTEGER and 12 SQL_VARCHAR, the code that text gets as well.
  EXPECT_EQ(Arguments, (std::vector<std::string>{"v 2 4 int4 1", "the step 1 12 varchar 2", "note 4 12 text 3"}));

  // Column patterns ("_" one sign, escaped itself); the function's arguments by an exact name.
  for (const auto &[Pattern, Names] :
       {std::pair<std::string, std::vector<std::string>>{"the_s%", {"the step"}}, {"the\\_s%", {}}, {"%e", {"note"}}}) {
    // "_" stands for any one character and so matches the blank in "the step"; escaped, it asks
    // for a real underscore and finds nothing. "%e" matches "note" alone, since "the step" ends in
    // p.
    SCOPED_TRACE(Pattern);
    ASSERT_TRUE(
        SQL_SUCCEEDED(ProcedureColumnsW(Stmt, nullptr, 0, W(B), SQL_NTS, W("b%"), SQL_NTS, W(Pattern), SQL_NTS)));
    EXPECT_EQ(Column(Result(), 3), Names);
  }
  ASSERT_TRUE(SQL_SUCCEEDED(ProcedureColumnsW(Stmt, nullptr, 0, W(B), SQL_NTS, W("add_one"), SQL_NTS, nullptr, 0)));
  // The name belongs to two overloads, and their rows come one routine after the other, not mixed.
  const auto Rows = Result();
  // add_one(integer): its value, then x; add_one(text): x, then the column of its set.
  EXPECT_EQ(Column(Rows, 3), (std::vector<std::string>{"", "x", "x", "add_one"}));
  // 5 is SQL_RETURN_VALUE, 1 SQL_PARAM_INPUT and 3 SQL_RESULT_COL. The return value has no name,
  // while the single column of a set of plain values takes the name of its function.
  EXPECT_EQ(Column(Rows, 4), (std::vector<std::string>{"5", "1", "1", "3"}));
  EXPECT_EQ(Column(Rows, 6), (std::vector<std::string>{"int4", "int4", "text", "int4"}));
}

// What each routine's description row says: a function's value comes first as the return
// value, then its arguments in call order (unnamed ones without a name, names with commas
// whole), then the columns of the rows it returns; sizes as SQL_C_DEFAULT moves them, an
// octet length for character data only.
TEST_F(TCatalogFunctionsTest, ProcedureColumnsDescribeValuesArgumentsAndResultColumns) {
  const std::string B = P + "_b";
  // The names are chosen to be hard to split: "a,b" and "y,z" contain a comma, and the tripled
  // quotes declare an argument whose name itself includes the quotes. The table pair gives pairs()
  // a row type with two columns.
  const test::TPsqlResult Made = test::RunPsql(
      Server(), Server().Scram,
      "CREATE TABLE " + B + ".pair (k integer, label varchar(9)); CREATE FUNCTION " + B +
          ".scalar(integer, \"a,b\" varchar(5), \"\"\"q\"\"\" text) RETURNS integer LANGUAGE sql AS 'SELECT 1'; "
          "CREATE FUNCTION " + B + ".tabled(n integer) RETURNS TABLE(x bigint, \"y,z\" text) LANGUAGE sql AS "
          "'SELECT 1::bigint, ''a''::text'; CREATE FUNCTION " + B + ".numbers(n integer) RETURNS SETOF smallint "
          "LANGUAGE sql AS 'SELECT 1::smallint'; CREATE FUNCTION " + B + ".pairs() RETURNS SETOF " + B +
          ".pair LANGUAGE sql AS 'SELECT 1, ''x''::varchar'; CREATE FUNCTION " + B +
          ".nothing(integer) RETURNS void LANGUAGE sql AS 'SELECT 1';");
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  struct TCase {
    const char *Routine;
    // Each row: COLUMN_NAME COLUMN_TYPE TYPE_NAME BUFFER_LENGTH CHAR_OCTET_LENGTH ORDINAL_POSITION
    // (an argument's declared length is not kept by the server: a varchar argument takes any).
    std::vector<std::string> Rows;
  };
  // "|5|int4|4|<null>|0" reads: no name, return value, int4, 4 bytes, no octet length, ordinal 0.
  // Arguments count from 1, and result columns start at 1 again, so n and x in "tabled" both have
  // 1. A void function has no row for a value. The label column of pair keeps its declared length
  // 9, unlike a varchar argument.
  const TCase Cases[] = {
      {"scalar", {"|5|int4|4|<null>|0", "|1|int4|4|<null>|1", "a,b|1|varchar|65535|65535|2", "\"q\"|1|text|"}},
      {"tabled", {"n|1|int4|4|<null>|1", "x|3|int8|8|<null>|1", "y,z|3|text|"}},
      {"numbers", {"n|1|int4|4|<null>|1", "numbers|3|int2|2|<null>|1"}},
      {"pairs", {"k|3|int4|4|<null>|1", "label|3|varchar|9|9|2"}},
      {"nothing", {"|1|int4|4|<null>|1"}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Routine);
    ASSERT_TRUE(SQL_SUCCEEDED(ProcedureColumnsW(Stmt, nullptr, 0, W(B), SQL_NTS, W(C.Routine), SQL_NTS, nullptr, 0)))
        << Diag(SQL_HANDLE_STMT, Stmt);
    std::vector<std::string> Got;
    for (const TRow &R : Result()) {
      std::string Row = Opt(R[3]) + "|" + Opt(R[4]) + "|" + Opt(R[6]) + "|";
      // A text's sizes depend on the server's limit: only its name and kind are compared.
      if (Opt(R[6]) != "text") {
        // For text the row ends after the type name, and the expected strings stop at the same
        // place.
        Row += Opt(R[8]) + "|" + Opt(R[16]) + "|" + Opt(R[17]);
      }
      Got.push_back(Row);
    }
    EXPECT_EQ(Got, C.Rows);
  }
}

TEST_F(TCatalogFunctionsTest, EmptyStringsAsNullTurnEmptyArgumentsIntoAnyValue) {
  // Without the option an empty table or schema matches nothing; with it, an empty argument
  // stands for one not given.
  const std::string A = P + "_a";
  // Plain is expected on the ordinary connection, EmptyAsNull after the reconnect. The calls read
  // Stmt through the fixture when they run, so the same functions work on the statement that
  // Reconnect creates.
  struct Case {
    const char *What;
    std::function<SQLRETURN()> Call;
    size_t NameColumn;
    std::vector<std::string> Plain;
    std::vector<std::string> EmptyAsNull;
  } Cases[] = {
      {"tables",
       [&] { return TablesW(Stmt, nullptr, 0, W(A), SQL_NTS, W(""), SQL_NTS, nullptr, 0); },
       2,
       {},
       {"child", "parent", "parent_names"}},
      {"primary keys",
       [&] { return PrimaryKeysW(Stmt, nullptr, 0, W(""), SQL_NTS, W(P + "_keyed"), SQL_NTS); },
       3,
       {},
       {"k1", "k2"}},
  };
  // The option is part of the connection string, so it takes a new connection. The pass without it
  // comes first and uses the one from SetUp.
  for (const bool EmptyAsNull : {false, true}) {
    if (EmptyAsNull) {
      Reconnect(";EmptyStringsAsNullInMetadata=true");
    }
    for (const auto &C : Cases) {
      SCOPED_TRACE(std::string(C.What) + (EmptyAsNull ? " as null" : ""));
      ASSERT_TRUE(SQL_SUCCEEDED(C.Call())) << Diag(SQL_HANDLE_STMT, Stmt);
      auto Names = Column(Result(), C.NameColumn);
      std::sort(Names.begin(), Names.end());
      // For the tables the empty name becomes no filter at all. For the primary keys the empty
      // schema becomes a missing one, which means the current schema, where the keyed table
      // stands. Both lists are sorted, since the key itself is (k2, k1).
      EXPECT_EQ(Names, EmptyAsNull ? C.EmptyAsNull : C.Plain);
    }
  }
}

TEST_F(TCatalogFunctionsTest, NullNamesUnderMetadataIdFollowAllowNullStringsInMetadata) {
  // With SQL_ATTR_METADATA_ID on, a null schema is any schema unless the switch is off,
  // when it is the null pointer ODBC refuses (HY009).
  const std::string Keyed = P + "_keyed";
  // The pass with true sets no option and so checks the driver's default; only the second pass
  // reconnects with the switch off.
  for (const bool Allow : {true, false}) {
    SCOPED_TRACE(Allow ? "allowed" : "refused");
    if (!Allow) {
      Reconnect(";AllowNullStringsInMetadata=false");
    }
    // Set in each pass, because the reconnect gave a new statement on which the attribute is off
    // again.
    ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
    // A null catalog is refused either way: catalogs are supported.
    const SQLRETURN R = ColumnsW(Stmt, W(Server().Database), SQL_NTS, nullptr, 0, W(Keyed), SQL_NTS, W("k1"), SQL_NTS);
    if (Allow) {
      ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_STMT, Stmt);
      EXPECT_EQ(Column(Result(), 3), (std::vector<std::string>{"k1"}));
    } else {
      // The calls of both passes are the same and the catalog is given in each, so the null schema
      // is what is refused here.
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(Diag(SQL_HANDLE_STMT, Stmt).substr(0, 5), "HY009") << Diag(SQL_HANDLE_STMT, Stmt);
    }
  }
}

TEST_F(TCatalogFunctionsTest, QuotedNamesArriveUnquoted) {
  // Quotes around the whole argument are taken off; a quote at one end only is part of the name.
  const std::string A = P + "_a";
  struct Case {
    std::string Schema;
    std::string Table;
    std::vector<std::string> Names;
  } Cases[] = {
      {"\"" + A + "\"", "\"parent\"", {"parent"}},
      {A, "\"par%\"", {"parent", "parent_names"}},
      {A, "\"parent", {}},
      {A, "parent\"", {}},
      {"\"" + A, "parent", {}},
  };
  // Taking the quotes off does not turn a pattern into a plain name: "par%" in quotes still finds
  // parent and parent_names. With a quote at one end the name keeps it, and no table or schema is
  // called that.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Schema + "." + C.Table);
    ASSERT_TRUE(SQL_SUCCEEDED(TablesW(Stmt, nullptr, 0, W(C.Schema), SQL_NTS, W(C.Table), SQL_NTS, nullptr, 0)))
        << Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(Column(Result(), 2), C.Names);
  }
  // Key columns of a quoted table in a quoted schema.
  ASSERT_TRUE(SQL_SUCCEEDED(PrimaryKeysW(Stmt, nullptr, 0, W("\"" + A + "\""), SQL_NTS, W("\"parent\""), SQL_NTS)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  EXPECT_EQ(Column(Result(), 3), (std::vector<std::string>{"b", "a"}));
}

TEST_F(TCatalogFunctionsTest, ArgumentRules) {
  // A nil required table; both foreign-key tables nil; a negative length other than SQL_NTS.
  EXPECT_EQ(PrimaryKeysW(Stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  // The state is read before the next call, which would replace the diagnostic records.
  EXPECT_EQ(State(), "HY009");
  EXPECT_EQ(StatisticsW(Stmt, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  // SQL_NTS is -3 and marks a text that ends with a zero; -5 has no such meaning and is refused
  // with HY090 before any query is needed.
  EXPECT_EQ(TablesW(Stmt, nullptr, 0, W("x"), -5, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");

  // With the metadata-id attribute a catalog must be given, and names compare as
  // identifiers in upper case.
  ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  // Schema and table would match without regard to case; the null catalog alone causes the error.
  // The same call with the database name filled in succeeds below.
  EXPECT_EQ(TablesW(Stmt, nullptr, 0, W(P + "_A"), SQL_NTS, W("PARENT"), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
  ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS)
      << Diag(SQL_HANDLE_STMT, Stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(
      TablesW(Stmt, W(Server().Database), SQL_NTS, W(P + "_A"), SQL_NTS, W("PARENT"), SQL_NTS, nullptr, 0)))
      << Diag(SQL_HANDLE_STMT, Stmt);
  // The comparison ignores case, but the name comes back as the server stores it.
  EXPECT_EQ(Column(Result(), 2), (std::vector<std::string>{"parent"}));
  EXPECT_TRUE(Logged("UPPER(c.relname) = 'PARENT'"));
  // ... and a pattern character is an ordinary one.
  ASSERT_TRUE(SQL_SUCCEEDED(
      TablesW(Stmt, W(Server().Database), SQL_NTS, W(P + "_A"), SQL_NTS, W("PAR%"), SQL_NTS, nullptr, 0)));
  // As a pattern "PAR%" would have found parent and parent_names; compared as an identifier it
  // would need a table with a percent sign in its name.
  EXPECT_TRUE(Result().empty());
}

}  // namespace
}  // namespace qn
