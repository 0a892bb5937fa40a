// What the driver tells about columns, parameters and types, through the real unixODBC
// Driver Manager against the test server: column type names by server type and their
// agreement with the type table, the type table's order and attributes, parameter
// descriptions from the server, values read as text, parameter text conversions and the
// table-type list.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/OdbcTestSupport.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

// The Driver Manager's entry points the shared fixture does not load.
struct TDmMore {
  // The object is built on the first call and never deleted, so no destructor can unload the
  // library or invalidate the function pointers while the process is still exiting.
  static const TDmMore &Get() {
    static const auto *M = new TDmMore();  // kept for the process, as the fixture's
    return *M;
  }
  // RTLD_NOW resolves the library's symbols at load time rather than at first call, and RTLD_LOCAL
  // keeps them out of the lookup for other libraries.
  TDmMore() : Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL) {}
  // This member must stay above the function pointers: members are initialised in declaration
  // order, and each pointer's initialiser looks its symbol up in Library.
  test::TLoadedLibrary Library;
// The prototype comes from the ODBC header through decltype, which does not evaluate its operand,
// so the test needs no link-time reference to the function. The leading :: picks the global
// function rather than the member of the same name, and #Name gives the symbol text to look up.
#define QN_MORE(Name) decltype(&::Name) Name = Library.Get<decltype(&::Name)>(#Name);
  QN_MORE(SQLColumnsW)
  QN_MORE(SQLTablesW)
  QN_MORE(SQLGetTypeInfoW)
  QN_MORE(SQLGetData)
  QN_MORE(SQLDescribeColW)
  QN_MORE(SQLColAttributeW)
  QN_MORE(SQLDescribeParam)
  QN_MORE(SQLBindParameter)
  QN_MORE(SQLBindCol)
  QN_MORE(SQLGetDescFieldW)
#undef QN_MORE
};

using TRow = std::vector<std::optional<std::string>>;

// Turns an SQL NULL into a printable marker, so expected tables can hold plain strings and a
// failed comparison shows which side was NULL.
std::string Opt(const std::optional<std::string> &V) { return V ? *V : "<null>"; }

// Adds three things to the shared statement fixture: a table name of its own for each test, extra
// connections with other options, and readers that fetch results as text. Tests use the inherited
// Stmt for default options and Open for the rest. Connections made by Open are recorded in Others
// and released in TearDown.
class TDescriptionsTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before this one goes on.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_NE(M.SQLColumnsW, nullptr);
    // The table is named after the running test, so tests do not share a table. The same string
    // goes unquoted into SQL and as plain text into SQLColumns; lower case lets it match on a
    // server that folds unquoted names to lower case.
    Table = "qn_desc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (char &C : Table) {
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF.
      C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    }
  }
  void TearDown() override {
    // ODBC wants this order: the statement first, then the disconnect, then the connection handle.
    // It runs before the base TearDown because these connections were allocated under the
    // fixture's Env.
    for (auto &[OtherDbc, OtherStmt] : Others) {
      Dm.SQLFreeHandle(SQL_HANDLE_STMT, OtherStmt);
      Dm.SQLDisconnect(OtherDbc);
      Dm.SQLFreeHandle(SQL_HANDLE_DBC, OtherDbc);
    }
    test::TDmStatementTest::TearDown();
  }

  // Open: a statement on a second connection with Options added to the connection string.
  SQLHANDLE Open(const std::string &Options) {
    // The checks in this method are EXPECT, not ASSERT, because a fatal assertion cannot be used
    // in a function that returns a value. A failed connect is therefore reported, and the caller
    // still gets a handle whose later calls fail.
    SQLHANDLE OtherDbc = nullptr;
    SQLHANDLE OtherStmt = nullptr;
    EXPECT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_DBC, Env, &OtherDbc), SQL_SUCCESS);
    std::vector<SQLWCHAR> In =
        Wide(Utf8ToString("DRIVER={Quillonar Test};Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) +
                          ";Database=" + Server().Database + ";User ID=" + Server().Scram.User +
                          ";Password=" + Server().Scram.Password + ";SSL Mode=disable;" + Options));
    SQLWCHAR Out[1024] = {0};
    SQLSMALLINT OutLength = 0;
    const SQLRETURN R =
        Dm.SQLDriverConnectW(OtherDbc, nullptr, In.data(), SQL_NTS, Out, 1024, &OutLength, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_DBC, OtherDbc);
    EXPECT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, OtherDbc, &OtherStmt), SQL_SUCCESS);
    // The pair is recorded even when connecting failed, so the connection handle is still released
    // later.
    Others.emplace_back(OtherDbc, OtherStmt);
    return OtherStmt;
  }

  // Rows: every row of the handle's open result as text (SQL_C_WCHAR), then the cursor closed.
  std::vector<TRow> Rows(SQLHANDLE H) const {
    // Values come back in column order and zero-based, so ODBC's column 4 is Row[3]. Closing the
    // cursor at the end is what lets callers run the next catalog call or query on the same
    // handle.
    std::vector<TRow> Out;
    SQLSMALLINT Count = 0;
    EXPECT_EQ(Dm.SQLNumResultCols(H, &Count), SQL_SUCCESS);
    for (;;) {
      const SQLRETURN R = Dm.SQLFetch(H);
      if (R == SQL_NO_DATA) {
        break;
      }
      EXPECT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_STMT, H);
      // The EXPECT above only records the failure; without this break a fetch that keeps failing
      // would loop for ever.
      if (!SQL_SUCCEEDED(R)) {
        break;
      }
      TRow Row;
      // Columns are read from left to right, the order SQLGetData requires unless a driver offers
      // more. The buffer holds 511 characters and a terminator; a longer value would come back cut
      // with SQL_SUCCESS_WITH_INFO, which this check accepts.
      for (SQLUSMALLINT C = 1; C <= Count; ++C) {
        SQLWCHAR Buffer[512] = {0};
        SQLLEN Ind = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(M.SQLGetData(H, C, SQL_C_WCHAR, Buffer, sizeof Buffer, &Ind)));
        Row.push_back(Ind == SQL_NULL_DATA ? std::nullopt : std::optional<std::string>(Utf8(FromWide(Buffer))));
      }
      Out.push_back(std::move(Row));
    }
    Dm.SQLCloseCursor(H);
    return Out;
  }

  // Text: column 1 of the first row of Sql read as C type CType (SQL_C_CHAR or SQL_C_WCHAR),
  // with the length the driver reported; "<null>" for NULL.
  std::pair<std::string, SQLLEN> Text(SQLHANDLE H, std::u16string_view Sql, SQLSMALLINT CType) const {
    EXPECT_TRUE(SQL_SUCCEEDED(ExecDirect(H, Sql))) << Diag(SQL_HANDLE_STMT, H);
    EXPECT_TRUE(SQL_SUCCEEDED(Dm.SQLFetch(H))) << Diag(SQL_HANDLE_STMT, H);
    char Buffer[256] = {0};
    SQLLEN Ind = 0;
    // The driver is told the buffer is two bytes shorter than it is. As the buffer starts zeroed,
    // those last bytes stay zero and end the string for narrow and wide text alike.
    EXPECT_TRUE(SQL_SUCCEEDED(M.SQLGetData(H, 1, CType, Buffer, sizeof Buffer - 2, &Ind))) << Diag(SQL_HANDLE_STMT, H);
    Dm.SQLCloseCursor(H);
    if (Ind == SQL_NULL_DATA) {
      // NULL is tested before the buffer is decoded, since for a NULL only the indicator carries
      // the answer.
      return {"<null>", Ind};
    }
    if (CType == SQL_C_WCHAR) {
      return {Utf8(FromWide(reinterpret_cast<SQLWCHAR *>(Buffer))), Ind};
    }
    return {std::string(Buffer), Ind};
  }

  const TDmMore &M = TDmMore::Get();
  std::string Table;
  // Each pair is the connection handle, then its statement handle.
  std::vector<std::pair<SQLHANDLE, SQLHANDLE>> Others;
  // Environments made by the type-table test. That test frees them itself, after the connections
  // under them.
  std::vector<SQLHANDLE> OldEnvs;
};

// One column of the test table: its DDL type and what SQLColumns says of it.
struct TColumnCase {
  const char *Name;
  const char *Ddl;
  int DataType;
  const char *TypeName;
  const char *ColumnSize;
  const char *DecimalDigits;
};

const TColumnCase ColumnCases[] = {
    {"c_varchar", "varchar(300)", SQL_VARCHAR, "character varying", "300", "<null>"},
    {"c_char", "char(5)", SQL_CHAR, "character", "5", "<null>"},
    {"c_text", "text", SQL_VARCHAR, "text", "65535", "<null>"},
    {"c_num", "numeric(12,4)", SQL_DECIMAL, "numeric", "12", "4"},
    {"c_wide_num", "numeric(38,10)", SQL_DECIMAL, "numeric", "38", "10"},
    {"c_bool", "boolean", SQL_BIT, "boolean", "1", "<null>"},
    {"c_int2", "smallint", SQL_SMALLINT, "smallint", "5", "0"},
    {"c_int4", "integer", SQL_INTEGER, "integer", "10", "0"},
    {"c_int8", "bigint", SQL_BIGINT, "bigint", "19", "0"},
    {"c_real", "real", SQL_REAL, "real", "7", "<null>"},
    {"c_double", "double precision", SQL_DOUBLE, "double precision", "15", "<null>"},
    {"c_date", "date", SQL_TYPE_DATE, "date", "10", "<null>"},
    {"c_time", "time", SQL_TYPE_TIME, "time", "15", "6"},
    {"c_timetz", "timetz", SQL_TYPE_TIME, "timetz", "15", "6"},
    {"c_ts", "timestamp", SQL_TYPE_TIMESTAMP, "timestamp", "26", "6"},
    {"c_tstz", "timestamptz", SQL_TYPE_TIMESTAMP, "timestamptz", "26", "6"},
};

// Builds the drop and the create as one script. Comparing addresses finds the last entry, which
// closes the parenthesis where the others add a comma.
std::string CreateTableSql(const std::string &Table) {
  std::string Sql = "DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (";
  for (const TColumnCase &C : ColumnCases) {
    Sql += std::string(C.Name) + " " + C.Ddl + (&C == &ColumnCases[std::size(ColumnCases) - 1] ? ")" : ", ");
  }
  return Sql;
}

// A column is named by its server type, and SQLColumns, the result descriptors and the
// type table agree on its type, name, size and digits; under every string-type mode.
TEST_F(TDescriptionsTest, ColumnsGoByTheirServerTypeAndAgreeWithTheTypeTable) {
  Psql(CreateTableSql(Table));
  for (const std::string Options : {"", "String Types=Unicode", "String Types=Ansi"}) {
    SCOPED_TRACE("options: " + Options);
    // The first round uses the fixture's own statement; the other two each open a connection, as
    // the string type is a connection option.
    SQLHANDLE H = Options.empty() ? Stmt : Open(Options);
    std::vector<SQLWCHAR> Name = Wide(Utf8ToString(Table));
    ASSERT_TRUE(SQL_SUCCEEDED(M.SQLColumnsW(H, nullptr, 0, nullptr, 0, Name.data(), SQL_NTS, nullptr, 0)))
        << Diag(SQL_HANDLE_STMT, H);
    const std::vector<TRow> Cols = Rows(H);
    // This has to be fatal, because the loop below indexes Cols by the position in ColumnCases.
    ASSERT_EQ(Cols.size(), std::size(ColumnCases));
    ASSERT_TRUE(SQL_SUCCEEDED(M.SQLGetTypeInfoW(H, SQL_ALL_TYPES))) << Diag(SQL_HANDLE_STMT, H);
    // A multimap is needed because one type code can have several names: code 12 is listed for
    // both character varying and text.
    std::multimap<std::string, std::string> TypeTable;  // DATA_TYPE -> TYPE_NAME
    for (const TRow &R : Rows(H)) {
      TypeTable.emplace(Opt(R[1]), Opt(R[0]));
    }
    // The table is empty, but its result still describes every column. The cursor stays open
    // through the loop below, which reads only that description.
    std::vector<SQLWCHAR> Select = Wide(Utf8ToString("SELECT * FROM " + Table));
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecDirectW(H, Select.data(), SQL_NTS))) << Diag(SQL_HANDLE_STMT, H);
    for (size_t I = 0; I < std::size(ColumnCases); ++I) {
      const TColumnCase &C = ColumnCases[I];
      const TRow &R = Cols[I];
      SCOPED_TRACE(C.Name);
      EXPECT_EQ(Opt(R[3]), C.Name);
      EXPECT_EQ(Opt(R[5]), C.TypeName);
      EXPECT_EQ(Opt(R[6]), C.ColumnSize);
      EXPECT_EQ(Opt(R[8]), C.DecimalDigits);
      const int DataType = std::stoi(Opt(R[4]));
      // Unicode mode changes just the character types: varchar and text go from 12 to -9, and char
      // from 1 to -8. The type name, size and digits are expected to be the same in every mode.
      if (Options == "String Types=Unicode" && (C.DataType == SQL_VARCHAR || C.DataType == SQL_CHAR)) {
        EXPECT_EQ(DataType, C.DataType == SQL_VARCHAR ? SQL_WVARCHAR : SQL_WCHAR);
      } else {
        EXPECT_EQ(DataType, C.DataType);
      }
      // The type table has a row of that name for that type.
      bool Listed = false;
      // The lookup uses the type code SQLColumns returned, not the one in the case. In Unicode
      // mode c_text therefore needs a row named text under -9, and a row under 12 would not do.
      for (auto [It, End] = TypeTable.equal_range(Opt(R[4])); It != End; ++It) {
        Listed = Listed || It->second == C.TypeName;
      }
      EXPECT_TRUE(Listed) << "no type-table row " << C.TypeName << " of type " << DataType;
      // The result column says the same.
      const auto Col = static_cast<SQLUSMALLINT>(I + 1);
      SQLWCHAR TypeName[128] = {0};
      SQLSMALLINT Length = 0;
      // SQLColAttributeW takes the buffer size in bytes, hence sizeof, while SQLDescribeColW below
      // takes it in characters, hence 128.
      ASSERT_TRUE(
          SQL_SUCCEEDED(M.SQLColAttributeW(H, Col, SQL_DESC_TYPE_NAME, TypeName, sizeof TypeName, &Length, nullptr)));
      EXPECT_EQ(Utf8(FromWide(TypeName)), C.TypeName);
      SQLWCHAR ColName[128] = {0};
      SQLSMALLINT NameLength = 0;
      SQLSMALLINT Type = 0;
      SQLULEN Size = 0;
      SQLSMALLINT Digits = 0;
      SQLSMALLINT Nullable = 0;
      ASSERT_TRUE(
          SQL_SUCCEEDED(M.SQLDescribeColW(H, Col, ColName, 128, &NameLength, &Type, &Size, &Digits, &Nullable)));
      EXPECT_EQ(Type, DataType);
      EXPECT_EQ(std::to_string(Size), C.ColumnSize);
      // SQLDescribeCol returns digits as a plain number and cannot say NULL, so they are compared
      // only where the case expects a number.
      if (std::string(C.DecimalDigits) != "<null>") {
        EXPECT_EQ(std::to_string(Digits), C.DecimalDigits);
      }
    }
    Dm.SQLCloseCursor(H);
  }
}

// The type table: by DATA_TYPE, the closest type first; each type's own creation
// parameters; every type nullable; a row for booleans.
TEST_F(TDescriptionsTest, TypeTableComesByTypeWithItsCreationParameters) {
  for (const SQLINTEGER Version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    SCOPED_TRACE(Version);
    SQLHANDLE H = Stmt;
    if (Version == SQL_OV_ODBC2) {
      SQLHANDLE OldEnv = nullptr;
      ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &OldEnv), SQL_SUCCESS);
      // The version must be set before a connection is allocated under the environment. It is an
      // integer attribute, so the number itself travels in the pointer argument.
      ASSERT_EQ(Dm.SQLSetEnvAttr(OldEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0),
                SQL_SUCCESS);
      // Open allocates its connection under the member Env, so the ODBC 2 environment takes that
      // place for one call. The second swap puts the fixture's environment back and leaves the
      // ODBC 2 one in OldEnv, ready to be kept for cleanup.
      std::swap(OldEnv, Env);
      H = Open("");
      std::swap(OldEnv, Env);
      OldEnvs.push_back(OldEnv);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(M.SQLGetTypeInfoW(H, SQL_ALL_TYPES))) << Diag(SQL_HANDLE_STMT, H);
    const std::vector<TRow> All = Rows(H);
    ASSERT_FALSE(All.empty());
    std::map<std::string, std::vector<std::string>> ByName;  // name -> DATA_TYPE, CREATE_PARAMS, NULLABLE
    for (size_t I = 0; I < All.size(); ++I) {
      SCOPED_TRACE(Opt(All[I][0]));
      if (I > 0) {
        // The codes are compared as numbers, because as text "12" would sort before "3". Equal
        // neighbours are allowed, since several names share a code.
        EXPECT_LE(std::stoi(Opt(All[I - 1][1])), std::stoi(Opt(All[I][1])));
      }
      EXPECT_EQ(Opt(All[I][6]), "1");  // NULLABLE
      // The key is the name and the type code, such as "text/12", because a name like character
      // varying occurs under both 12 and -9. The value holds the creation parameters at 0 and the
      // column size at 1.
      ByName.emplace(Opt(All[I][0]) + "/" + Opt(All[I][1]), std::vector<std::string>{Opt(All[I][5]), Opt(All[I][2])});
    }
    // ODBC 2 and ODBC 3 number the time stamp type differently, 11 and 93, and the driver must
    // answer with the code of the version the application asked for.
    const std::string Stamp = Version == SQL_OV_ODBC2 ? "11" : "93";
    static const struct {
      std::string Key;
      std::string CreateParams;
      std::string Size;
    } Expected[] = {
        {"character varying/12", "max length", "65535"},
        {"text/12", "<null>", "256"},
        {"character/1", "length", "4096"},
        {"numeric/3", "precision,scale", "38"},
        {"boolean/-7", "<null>", "1"},
        {"character varying/-9", "max length", "65535"},
        {"character/-8", "length", "4096"},
    };
    for (const auto &E : Expected) {
      SCOPED_TRACE(E.Key);
      ASSERT_EQ(ByName.count(E.Key), 1u);
      EXPECT_EQ(ByName[E.Key][0], E.CreateParams);
      EXPECT_EQ(ByName[E.Key][1], E.Size);
    }
    ASSERT_EQ(ByName.count("timestamp/" + Stamp), 1u);
    // The first row of a type is the closest to it.
    static const struct {
      SQLSMALLINT Type;
      const char *First;
    } Firsts[] = {{SQL_VARCHAR, "character varying"},
                  {SQL_WVARCHAR, "character varying"},
                  {SQL_CHAR, "character"},
                  {SQL_DECIMAL, "numeric"},
                  {SQL_BIT, "boolean"},
                  {SQL_NUMERIC, nullptr}};
    for (const auto &F : Firsts) {
      SCOPED_TRACE(F.Type);
      ASSERT_TRUE(SQL_SUCCEEDED(M.SQLGetTypeInfoW(H, F.Type))) << Diag(SQL_HANDLE_STMT, H);
      const std::vector<TRow> Of = Rows(H);
      if (F.First == nullptr) {
        EXPECT_TRUE(Of.empty());
      } else {
        ASSERT_FALSE(Of.empty());
        EXPECT_EQ(Opt(Of[0][0]), F.First);
      }
    }
  }
  // An environment can be freed only when no connection is left under it, so the extra connections
  // go first.
  for (SQLHANDLE E : OldEnvs) {
    for (auto &[OtherDbc, OtherStmt] : Others) {
      Dm.SQLFreeHandle(SQL_HANDLE_STMT, OtherStmt);
      Dm.SQLDisconnect(OtherDbc);
      Dm.SQLFreeHandle(SQL_HANDLE_DBC, OtherDbc);
    }
    // Without this, TearDown would free the same handles a second time.
    Others.clear();
    Dm.SQLFreeHandle(SQL_HANDLE_ENV, E);
  }
}

// A marker is described as the server sees it once the statement is prepared: the type,
// size and digits a column of that type gets, a time stamp with its microseconds. Values
// bound as described are stored exactly.
TEST_F(TDescriptionsTest, ParametersAreDescribedFromTheServersDescription) {
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
       " (n numeric(12,4), ts timestamp, v varchar(20), i integer, b boolean, d double precision, s smallint)");
  // The expected values need not repeat the column's declaration: n is numeric(12,4) but its
  // marker is described as 38 and 6, while v keeps its length of 20. A bare SELECT ? has no column
  // to go by and is described as varchar of 65535.
  static const struct {
    const char *Sql;
    std::vector<std::vector<int>> Params;  // type, size, digits
  } Cases[] = {
      {"INSERT INTO %t (n, ts, v, i, b, d, s) VALUES (?, ?, ?, ?, ?, ?, ?)",
       {{SQL_DECIMAL, 38, 6},
        {SQL_TYPE_TIMESTAMP, 26, 6},
        {SQL_VARCHAR, 20, 0},
        {SQL_INTEGER, 10, 0},
        {SQL_BIT, 1, 0},
        {SQL_DOUBLE, 15, 0},
        {SQL_SMALLINT, 5, 0}}},
      {"SELECT n FROM %t WHERE i = ? AND ts < ?", {{SQL_INTEGER, 10, 0}, {SQL_TYPE_TIMESTAMP, 26, 6}}},
      {"SELECT 1 > ?", {{SQL_INTEGER, 10, 0}}},
      {"SELECT ?", {{SQL_VARCHAR, 65535, 0}}},
  };
  for (const auto &C : Cases) {
    std::string Sql = C.Sql;
    // %t stands for the table name and occurs at most once in a case; the cases without a table
    // have none, so the search may find nothing.
    const size_t At = Sql.find("%t");
    if (At != std::string::npos) {
      Sql.replace(At, 2, Table);
    }
    SCOPED_TRACE(Sql);
    ASSERT_EQ(Prepare(Utf8ToString(Sql)), SQL_SUCCESS) << Diag();
    for (size_t I = 0; I < C.Params.size(); ++I) {
      SCOPED_TRACE(I + 1);
      SQLSMALLINT Type = 0;
      SQLULEN Size = 0;
      // The start value of -1 makes a call that leaves the digits unwritten fail the comparison,
      // where 0 would pass unnoticed. Nullable likewise starts at a value other than SQL_NULLABLE.
      SQLSMALLINT Digits = -1;
      SQLSMALLINT Nullable = 0;
      ASSERT_EQ(M.SQLDescribeParam(Stmt, static_cast<SQLUSMALLINT>(I + 1), &Type, &Size, &Digits, &Nullable),
                SQL_SUCCESS)
          << Diag();
      EXPECT_EQ(Type, C.Params[I][0]);
      EXPECT_EQ(Size, static_cast<SQLULEN>(C.Params[I][1]));
      EXPECT_EQ(Digits, C.Params[I][2]);
      EXPECT_EQ(Nullable, SQL_NULLABLE);
    }
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  }
  // Bound as described, a decimal and a time stamp with their fractions are stored exactly.
  ASSERT_EQ(Prepare(Utf8ToString("INSERT INTO " + Table + " (n, ts, i) VALUES (?, ?, ?)")), SQL_SUCCESS) << Diag();
  SQLSMALLINT Types[3] = {0};
  SQLULEN Sizes[3] = {0};
  SQLSMALLINT Digits[3] = {0};
  for (SQLUSMALLINT N = 1; N <= 3; ++N) {
    ASSERT_EQ(M.SQLDescribeParam(Stmt, N, &Types[N - 1], &Sizes[N - 1], &Digits[N - 1], nullptr), SQL_SUCCESS)
        << Diag();
  }
  SQL_NUMERIC_STRUCT Num{};
  // Precision and scale are taken from the description, 38 and 6, so the mantissa below has to be
  // written for scale 6.
  Num.precision = static_cast<SQLCHAR>(Sizes[0]);
  Num.scale = static_cast<SQLSCHAR>(Digits[0]);
  Num.sign = 1;
  unsigned long long Mantissa = 12345678123400ULL;  // 12345678.1234 at scale 6
  // The value array is little-endian, lowest byte first. Eight bytes hold this mantissa, and the
  // upper half of the array stays zero from the initialiser.
  for (int I = 0; I < 8; ++I) {
    Num.val[I] = static_cast<SQLCHAR>(Mantissa >> (8 * I));
  }
  // The last field counts billionths of a second, so 123456000 is .123456, which fits the six
  // digits described.
  SQL_TIMESTAMP_STRUCT Stamp{2024, 2, 29, 23, 59, 58, 123456000};
  SQLINTEGER Id = 7;
  SQLLEN NumLen = sizeof Num;
  SQLLEN StampLen = sizeof Stamp;
  SQLLEN IdLen = sizeof Id;
  ASSERT_TRUE(SQL_SUCCEEDED(M.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, Types[0], Sizes[0], Digits[0],
                                               &Num, sizeof Num, &NumLen)))
      << Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(M.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, Types[1], Sizes[1],
                                               Digits[1], &Stamp, sizeof Stamp, &StampLen)))
      << Diag();
  ASSERT_TRUE(SQL_SUCCEEDED(
      M.SQLBindParameter(Stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, Types[2], Sizes[2], Digits[2], &Id, sizeof Id, &IdLen)))
      << Diag();
  // The driver reads the bound addresses now, not when they were bound, so the structures and
  // their lengths must live until this call.
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  // The row is read back outside the tested statement, so an error in the driver's own reading
  // cannot hide one in its writing. The value uses all twelve digits of numeric(12,4), so a lost
  // or shifted digit would show.
  EXPECT_EQ(Psql("SELECT n, ts FROM " + Table + " WHERE i = 7"), "12345678.1234|2024-02-29 23:59:58.123456");
}

// Values read as text: binary data as hexadecimal digits, a real as the server prints it,
// a character value without a length as its text under every string-type mode.
TEST_F(TDescriptionsTest, ValuesReadAsTextShowTheServersValue) {
  // Each case runs as narrow and as wide text. The nine bytes of the binary value give 18 digits,
  // and 'xy' as char(3) keeps its padding blank, giving a length of 3.
  static const struct {
    const char *Options;
    const char16_t *Sql;
    const char *Text;
    SQLLEN Length;  // in characters
  } Cases[] = {
      {"", u"SELECT '\\\\x0102030405060708ff'::varbyte", "0102030405060708FF", 18},
      {"", u"SELECT 1.234::real", "1.234", 5},
      {"", u"SELECT -0.1::real", "-0.1", 4},
      {"", u"SELECT 3.4028235e38::real", "3.4028235e+38", 13},
      {"", u"SELECT N'ab'", "ab", 2},
      {"String Types=Ansi", u"SELECT N'ab'", "ab", 2},
      {"String Types=Unicode", u"SELECT N'ab'", "ab", 2},
      {"String Types=Ansi", u"SELECT 'abc'::varchar", "abc", 3},
      {"String Types=Unicode", u"SELECT 'abc'::varchar", "abc", 3},
      {"String Types=Unicode", u"SELECT 'xy'::char(3)", "xy ", 3},
      {"String Types=Unicode", u"SELECT 1.5::real", "1.5", 3},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Options) + " " + Utf8(C.Sql));
    SQLHANDLE H = std::string(C.Options).empty() ? Stmt : Open(C.Options);
    for (const SQLSMALLINT CType : {SQL_C_CHAR, SQL_C_WCHAR}) {
      SCOPED_TRACE(CType);
      const auto [Got, Length] = Text(H, C.Sql, CType);
      EXPECT_EQ(Got, C.Text);
      // The reported length is in bytes, so a wide character counts two: "ab" gives 2 as
      // SQL_C_CHAR and 4 as SQL_C_WCHAR.
      EXPECT_EQ(Length, CType == SQL_C_WCHAR ? C.Length * 2 : C.Length);
    }
  }
}

// Text parameters into numbers: the digits go whole whatever size was bound and the server
// judges them against its column; a value that is no number is 22018.
TEST_F(TDescriptionsTest, TextParametersIntoNumbers) {
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id integer, n numeric(14,4))");
  // The bound size is often too small on purpose: 123456789 has nine digits against a size of 8
  // and is still stored, because numeric(14,4) has room for ten before the point. 123456789012 has
  // twelve, so it fails with 22003 although the bound size of 20 would allow it.
  static const struct {
    const char *Value;
    SQLSMALLINT SqlType;
    SQLULEN Size;
    SQLSMALLINT Digits;
    SQLRETURN Return;
    const char *State;
    const char *Stored;
  } Cases[] = {
      {"1234.567", SQL_DECIMAL, 8, 0, SQL_SUCCESS, "", "1234.5670"},
      {"1234.567", SQL_NUMERIC, 8, 3, SQL_SUCCESS, "", "1234.5670"},
      {"-98.5", SQL_DECIMAL, 4, 0, SQL_SUCCESS, "", "-98.5000"},
      {"123456789", SQL_DECIMAL, 8, 0, SQL_SUCCESS, "", "123456789.0000"},
      {"123456789012", SQL_DECIMAL, 20, 0, SQL_ERROR, "22003", ""},
      {"12.5x", SQL_DECIMAL, 8, 2, SQL_ERROR, "22018", ""},
  };
  int Id = 0;
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Value) + " as " + std::to_string(C.SqlType) + "(" + std::to_string(C.Size) + "," +
                 std::to_string(C.Digits) + ")");
    // Each case inserts under its own id, so the check below sees that case's row alone, or
    // nothing when the insert failed.
    ++Id;
    ASSERT_EQ(Prepare(Utf8ToString("INSERT INTO " + Table + " (id, n) VALUES (" + std::to_string(Id) + ", ?)")),
              SQL_SUCCESS)
        << Diag();
    char Value[32] = {0};
    std::strcpy(Value, C.Value);
    // SQL_NTS makes the driver take the length from the terminator, which the copy into the zeroed
    // buffer provides.
    SQLLEN Len = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(M.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, C.SqlType, C.Size, C.Digits,
                                                 Value, sizeof Value, &Len)))
        << Diag();
    EXPECT_EQ(Dm.SQLExecute(Stmt), C.Return) << Diag();
    EXPECT_EQ(State(), C.State) << Diag();
    EXPECT_EQ(Psql("SELECT n FROM " + Table + " WHERE id = " + std::to_string(Id)), std::string(C.Stored));
    // The binding holds the addresses of Value and Len, which end with this pass of the loop, so
    // it is dropped before they go.
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  }
  // A comparison with text that is no number.
  ASSERT_EQ(Prepare(u"SELECT 1 > ?"), SQL_SUCCESS) << Diag();
  char Text[8] = "abc";
  SQLLEN Len = SQL_NTS;
  ASSERT_TRUE(
      SQL_SUCCEEDED(M.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 3, 0, Text, sizeof Text, &Len)))
      << Diag();
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22018") << Diag();
}

// The table-type list alone names the types and nothing else.
TEST_F(TDescriptionsTest, EveryRecordFieldAnswersByDescriptorKind) {
  // A bound column of a result and a bound parameter of a prepared statement: the four
  // descriptors of the statement each have record 1.
  SQLINTEGER Data = 0;
  // Parameter and column share these two variables, so the application descriptors for rows and
  // for parameters are both expected to show the same two addresses. Nothing is fetched, so the
  // column binding never writes to them.
  SQLLEN Indicator = 0;
  ASSERT_EQ(Prepare(u"SELECT CAST(? AS NUMERIC(10,3)) AS amount"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(M.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_NUMERIC, 10, 3, &Data, 0, &Indicator),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
  ASSERT_EQ(M.SQLBindCol(Stmt, 1, SQL_C_SLONG, &Data, 0, &Indicator), SQL_SUCCESS) << Diag();
  SQLHANDLE Descs[4] = {};
  // The order here is the order of the four answers in each case below and of the names in the
  // failure message.
  const SQLINTEGER DescAttrs[4] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                                   SQL_ATTR_IMP_PARAM_DESC};
  for (int I = 0; I < 4; ++I) {
    ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, DescAttrs[I], &Descs[I], 0, nullptr), SQL_SUCCESS) << Diag();
  }
  // Answer: "-" when nothing is written, the state of an error, "tN:text" for a text of N
  // bytes, else the width and the number ("data" and "ind" for the bound addresses).
  auto Answer = [&](SQLHANDLE Desc, SQLSMALLINT Field) -> std::string {
    std::string Seen[2];
    // Two passes with different fill bytes show how many bytes the driver wrote. A written byte
    // that happens to equal the fill looks untouched in one pass, but not in the other.
    for (int Pass = 0; Pass < 2; ++Pass) {
      unsigned char Buffer[64];
      std::memset(Buffer, Pass == 0 ? 0xAB : 0xCD, sizeof(Buffer));
      // A length the driver would not report, used as a mark: if it has changed, the field is
      // taken as text and the length is in bytes. Numeric fields are expected to leave it alone.
      SQLINTEGER Length = -77;
      const SQLRETURN R = M.SQLGetDescFieldW(Desc, 1, Field, Buffer, sizeof(Buffer), &Length);
      if (!SQL_SUCCEEDED(R)) {
        return State(SQL_HANDLE_DESC, Desc);
      }
      if (Length != -77) {
        return "t" + std::to_string(Length) + ":" + Utf8(FromWide(reinterpret_cast<SQLWCHAR *>(Buffer)));
      }
      size_t Width = 0;
      for (size_t I = 0; I < sizeof(Buffer); ++I) {
        if (Buffer[I] != (Pass == 0 ? 0xAB : 0xCD)) {
          Width = I + 1;
        }
      }
      Seen[Pass] = std::to_string(Width);
    }
    // The larger width is the true one, since a matching fill byte can only make a pass look
    // narrower.
    const size_t Width = std::max(std::stoul(Seen[0]), std::stoul(Seen[1]));
    if (Width == 0) {
      return "-";
    }
    // The field is read once more into zeroed bytes, so no fill pattern gets into the number.
    unsigned char Buffer[8] = {};
    SQLINTEGER Length = 0;
    M.SQLGetDescFieldW(Desc, 1, Field, Buffer, sizeof(Buffer), &Length);
    Int64 Number = 0;
    // Reading through a type of the right width keeps the sign: the two bytes of -16 taken as part
    // of a zeroed 64-bit number would give 65520.
    if (Width <= 2) {
      SQLSMALLINT V;
      std::memcpy(&V, Buffer, 2);
      Number = V;
    } else if (Width <= 4) {
      SQLINTEGER V;
      std::memcpy(&V, Buffer, 4);
      Number = V;
    } else {
      std::memcpy(&Number, Buffer, 8);
    }
    // Addresses differ from run to run, so they are replaced by fixed words that the table can
    // name.
    if (Number == static_cast<Int64>(reinterpret_cast<intptr_t>(&Data))) {
      return "8:data";
    }
    if (Number == static_cast<Int64>(reinterpret_cast<intptr_t>(&Indicator))) {
      return "8:ind";
    }
    return std::to_string(Width <= 2 ? 2 : Width <= 4 ? 4 : 8) + ":" + std::to_string(Number);
  };
  struct TCase {
    SQLSMALLINT Field;
    const char *Expected[4];  // ARD, APD, IRD, IPD
  };
  // Numeric answers are the width in bytes and the value. The text lengths count two bytes a
  // character, so numeric is t14 and amount is t12. The result column is SQL_DECIMAL, 3, while the
  // parameter keeps the SQL_NUMERIC, 2, it was bound with. A display size of 12 is ten digits, a
  // sign and a point. The unknown field 9999 must fail with HY091 on all four descriptors.
  const TCase Cases[] = {
      {SQL_DESC_CONCISE_TYPE, {"2:-16", "2:-16", "2:3", "2:2"}},
      {SQL_DESC_DISPLAY_SIZE, {"-", "-", "8:12", "-"}},
      {SQL_DESC_UNSIGNED, {"-", "-", "2:0", "2:0"}},
      {SQL_DESC_FIXED_PREC_SCALE, {"-", "-", "2:0", "2:1"}},
      {SQL_DESC_UPDATABLE, {"-", "-", "2:1", "-"}},
      {SQL_DESC_AUTO_UNIQUE_VALUE, {"-", "-", "4:0", "-"}},
      {SQL_DESC_CASE_SENSITIVE, {"-", "-", "4:0", "4:0"}},
      {SQL_DESC_SEARCHABLE, {"-", "-", "2:2", "-"}},
      {SQL_DESC_TYPE_NAME, {"-", "-", "t14:numeric", "t14:numeric"}},
      {SQL_DESC_TABLE_NAME, {"-", "-", "t0:", "-"}},
      {SQL_DESC_SCHEMA_NAME, {"-", "-", "t0:", "-"}},
      {SQL_DESC_CATALOG_NAME, {"-", "-", "t0:", "-"}},
      {SQL_DESC_LABEL, {"-", "-", "t12:amount", "-"}},
      {SQL_DESC_BASE_COLUMN_NAME, {"-", "-", "t12:amount", "-"}},
      {SQL_DESC_BASE_TABLE_NAME, {"-", "-", "t0:", "-"}},
      {SQL_DESC_LITERAL_PREFIX, {"-", "-", "t0:", "-"}},
      {SQL_DESC_LITERAL_SUFFIX, {"-", "-", "t0:", "-"}},
      {SQL_DESC_LOCAL_TYPE_NAME, {"-", "-", "t14:numeric", "t14:numeric"}},
      {SQL_DESC_DATETIME_INTERVAL_PRECISION, {"4:0", "4:0", "4:0", "4:0"}},
      {SQL_DESC_NUM_PREC_RADIX, {"4:0", "4:0", "4:10", "4:10"}},
      {SQL_DESC_PARAMETER_TYPE, {"-", "-", "-", "2:1"}},
      {SQL_DESC_ROWVER, {"-", "-", "2:0", "2:0"}},
      {SQL_DESC_TYPE, {"2:-16", "2:-16", "2:3", "2:2"}},
      {SQL_DESC_LENGTH, {"8:4", "8:4", "8:10", "8:38"}},
      {SQL_DESC_OCTET_LENGTH_PTR, {"8:ind", "8:ind", "8:0", "8:0"}},
      {SQL_DESC_PRECISION, {"2:0", "2:0", "2:10", "2:10"}},
      {SQL_DESC_SCALE, {"2:0", "2:0", "2:3", "2:3"}},
      {SQL_DESC_DATETIME_INTERVAL_CODE, {"2:0", "2:0", "2:0", "2:0"}},
      {SQL_DESC_NULLABLE, {"-", "-", "2:1", "2:1"}},
      {SQL_DESC_INDICATOR_PTR, {"8:ind", "8:ind", "8:0", "8:0"}},
      {SQL_DESC_DATA_PTR, {"8:data", "8:data", "8:0", "8:0"}},
      {SQL_DESC_NAME, {"-", "-", "t12:amount", "t0:"}},
      {SQL_DESC_UNNAMED, {"-", "-", "2:0", "2:1"}},
      {SQL_DESC_OCTET_LENGTH, {"8:4", "8:4", "8:12", "8:0"}},
      {9999, {"HY091", "HY091", "HY091", "HY091"}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Field);
    for (int I = 0; I < 4; ++I) {
      const std::string Got = Answer(Descs[I], C.Field);
      EXPECT_EQ(Got, C.Expected[I]) << (I == 0 ? "ARD" : I == 1 ? "APD" : I == 2 ? "IRD" : "IPD");
    }
  }
}

// Checks the special form of SQLTables that lists table types instead of tables: every row has a
// value in the type column, and the catalog, schema, name and remarks columns are NULL.
TEST_F(TDescriptionsTest, TableTypeListHasOnlyTheTypes) {
  std::vector<SQLWCHAR> Empty = Wide(u"");
  std::vector<SQLWCHAR> All = Wide(u"%");
  // The three name arguments are passed as strings and not as null pointers, because ODBC
  // recognises this listing only by that form; with null pointers the call would be an ordinary
  // search for tables.
  ASSERT_TRUE(SQL_SUCCEEDED(
      M.SQLTablesW(Stmt, Empty.data(), SQL_NTS, Empty.data(), SQL_NTS, Empty.data(), SQL_NTS, All.data(), SQL_NTS)))
      << Diag();
  const std::vector<TRow> Types = Rows(Stmt);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(Types.empty());
  for (const TRow &R : Types) {
    SCOPED_TRACE(Opt(R[3]));
    EXPECT_EQ(Opt(R[0]), "<null>");
    EXPECT_EQ(Opt(R[1]), "<null>");
    EXPECT_EQ(Opt(R[2]), "<null>");
    EXPECT_TRUE(R[3].has_value());
    EXPECT_EQ(Opt(R[4]), "<null>");
  }
}

}  // namespace
}  // namespace qn
