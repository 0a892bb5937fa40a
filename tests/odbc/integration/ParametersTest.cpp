// Parameters through the real unixODBC Driver Manager against the test server: every
// mapped C type into the server's column types (checked with the PostgreSQL client),
// parameter arrays with their status, processed and operation arrays, data at execution
// in pieces, output parameters of routine calls, the parameter errors, long values and
// a value that tries to escape its literal.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/OdbcTestSupport.h"
#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {
namespace {

using test::Wide;
using test::Utf8;

// The Driver Manager's parameter entry points.
struct TDmParams {
  // The library is loaded once per process, on the first call, since a function-local static is
  // initialised a single time. The fixture objects that follow share these pointers, so a test
  // pays no loading cost of its own.
  static const TDmParams &Get() {
    static const TDmParams P;
    return P;
  }
  // RTLD_NOW resolves the library's undefined symbols at load time, so a broken installation shows
  // up here and not in the middle of a test. RTLD_LOCAL keeps its symbols from satisfying lookups
  // of libraries loaded later.
  TDmParams() : Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL) {}
  // This member must stay declared ahead of the pointers below: members are initialised in the
  // order of their declaration, and each pointer's initialiser calls Library.Get.
  test::TLoadedLibrary Library;
  // The decltype only takes the function's type from the ODBC header. It is never evaluated, so
  // the test needs no link-time reference to the function; the address comes from the loaded
  // library by name.
  decltype(&::SQLBindParameter) BindParameter = Library.Get<decltype(&::SQLBindParameter)>("SQLBindParameter");
  decltype(&::SQLParamData) ParamData = Library.Get<decltype(&::SQLParamData)>("SQLParamData");
  decltype(&::SQLPutData) PutData = Library.Get<decltype(&::SQLPutData)>("SQLPutData");
  decltype(&::SQLGetInfoW) GetInfo = Library.Get<decltype(&::SQLGetInfoW)>("SQLGetInfoW");
  decltype(&::SQLGetData) GetData = Library.Get<decltype(&::SQLGetData)>("SQLGetData");
};

// Fixture for the parameter tests. It adds a table for the running test, thin wrappers that work
// on the inherited statement handle, and a way to read a stored value back through the PostgreSQL
// client instead of through the driver under test.
class TParametersTest : public test::TDmStatementTest {
 protected:
  // The base class goes first because it provides the connection and handles that the rest uses. A
  // skip or a fatal failure in there only returns from the base method, so it has to be asked for
  // here before anything touches the server.
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_NE(P.BindParameter, nullptr);
    // A table of its own: the tests run side by side.
    TableName = "qn_param_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // PostgreSQL folds unquoted names to lower case, so the lowered name is the one the catalogue
    // holds, and the hostile text in the literal test spells it that way. By default the server
    // also cuts names to 63 bytes: after the nine characters of the prefix, test names must differ
    // within their first 54. The cast to unsigned char is needed because std::tolower is undefined
    // for negative values.
    for (char &C : TableName) {
      C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    }
    // Table points into TableName's buffer, so TableName must not be changed after this. Being a
    // plain pointer, it cannot be added to a string literal, which is why the SQL texts below
    // start from a std::string.
    Table = TableName.c_str();
    // Dropping first lets a test start from an empty table even when an earlier run left one
    // behind. The order of the columns matters too: one insert in the array test names no columns
    // and counts on c_bool being the eighth.
    Psql(std::string("DROP TABLE IF EXISTS ") + Table + "; CREATE TABLE " + Table +
         " (id integer, c_int2 smallint, c_int4 integer, c_int8 bigint, c_num numeric(38,10), c_real real,"
         " c_float double precision, c_bool boolean, c_char char(10), c_varchar varchar(100), c_text text,"
         " c_date date, c_time time, c_ts timestamp, c_bytea bytea)");
  }

  // Binding stores addresses, not values: Data and Ind are read when the statement executes. The
  // buffers must therefore outlive the execution, and changing them between two executions changes
  // what is sent without a new bind. Several tests build on that.
  SQLRETURN Bind(SQLUSMALLINT N, SQLSMALLINT IOType, SQLSMALLINT CType, SQLSMALLINT SqlType, SQLULEN ColumnSize,
                 SQLSMALLINT Digits, SQLPOINTER Data, SQLLEN BufferLength, SQLLEN *Ind) const {
    return P.BindParameter(Stmt, N, IOType, CType, SqlType, ColumnSize, Digits, Data, BufferLength, Ind);
  }
  SQLRETURN SetAttr(SQLINTEGER Attribute, SQLPOINTER Value) const {
    return Dm.SQLSetStmtAttrW(Stmt, Attribute, Value, 0);
  }
  // Integer attributes travel in the pointer argument itself, hence the cast. Callers pass SQLULEN
  // values or typed pointers so that the overload is clear; a literal 0 would fit both overloads
  // equally and not compile.
  SQLRETURN SetAttr(SQLINTEGER Attribute, SQLULEN Value) const {
    return SetAttr(Attribute, reinterpret_cast<SQLPOINTER>(Value));
  }
  // Column: the column's value in the row with that id, as the PostgreSQL client shows it.
  std::string Column(const std::string &Name, int Id) const {
    return Psql("SELECT " + Name + " FROM " + Table + " WHERE id = " + std::to_string(Id));
  }

  const TDmParams &P = TDmParams::Get();
  std::string TableName;
  const char *Table = nullptr;
};

// Copies the object's bytes as they lie in memory, which is what a bound C buffer holds. T has to
// be trivially copyable for that, as the ODBC structures and numbers used here are.
template <class T>
std::vector<Byte> Raw(const T &Value) {
  std::vector<Byte> Out(sizeof(T));
  std::memcpy(Out.data(), &Value, sizeof(T));
  return Out;
}
// The extra byte is the terminating zero. It must be in the buffer because these values are bound
// with SQL_NTS, which makes the reader look for the end itself: "1.5" becomes four bytes.
std::vector<Byte> Text(const char *S) { return std::vector<Byte>(S, S + std::strlen(S) + 1); }
// Two bytes for each UTF-16 unit in the machine's own order, plus a zero unit as the end mark for
// SQL_NTS. The vector starts out zeroed, so only the text is copied: u"ab" gives six bytes, the
// last two zero.
std::vector<Byte> WText(std::u16string_view S) {
  std::vector<Byte> Out((S.size() + 1) * 2, 0);
  std::memcpy(Out.data(), S.data(), S.size() * 2);
  return Out;
}

// Builds the structure whose value is Mantissa divided by ten to the power of Scale. ODBC uses
// sign 1 for positive and 0 for negative, so Numeric(12, 2, 0, 5) is -0.05.
SQL_NUMERIC_STRUCT Numeric(SQLCHAR Precision, SQLSCHAR Scale, SQLCHAR Sign, unsigned long long Mantissa) {
  SQL_NUMERIC_STRUCT N{};
  N.precision = Precision;
  N.scale = Scale;
  N.sign = Sign;
  // The mantissa is stored with its lowest byte first, whatever the machine's order. 123456789 is
  // 0x075BCD15, so val starts 15 CD 5B 07. The array has sixteen bytes; the upper eight stay zero
  // from the initialiser, which limits this helper to 64-bit mantissas.
  for (int I = 0; I < 8; ++I) {
    N.val[I] = static_cast<SQLCHAR>(Mantissa >> (8 * I));
  }
  return N;
}

// One value to bind and the text the server should show for it. Length is handed over as the
// length/indicator: SQL_NTS for terminated text, the byte count for binary, and 0 for the
// fixed-size C types, where ODBC ignores it.
struct TValueCase {
  const char *Column;
  SQLSMALLINT CType;
  SQLSMALLINT SqlType;
  SQLULEN ColumnSize;
  SQLSMALLINT Digits;
  std::vector<Byte> Value;
  SQLLEN Length;
  std::string Stored;  // as psql shows it
};

// Each case inserts a row of its own, filling just the id and the column under test, and then
// compares the stored value as psql prints it. Reading through a second client keeps a fault in
// the driver's fetching from hiding one in its sending.
TEST_F(TParametersTest, EveryCTypeIntoTheServersColumnsReadsBackEqual) {
  const SQL_DATE_STRUCT Date{2024, 2, 29};
  const SQL_TIME_STRUCT Time{23, 59, 58};
  // The fraction of a timestamp structure counts billionths of a second, so 123456000 is .123456,
  // the finest a PostgreSQL timestamp holds.
  const SQL_TIMESTAMP_STRUCT Stamp{1999, 12, 31, 23, 59, 59, 123456000};
  const SQL_TIMESTAMP_STRUCT Whole{2000, 1, 2, 3, 4, 5, 0};
  SQL_INTERVAL_STRUCT Days{};
  Days.interval_type = SQL_IS_DAY;
  Days.intval.day_second.day = 3;
  SQL_INTERVAL_STRUCT DayToSecond{};
  // The fields are day, hour, minute, second and fraction. The sign stands apart from them, so the
  // digits stay positive and the minus appears in front of the quoted text: -'3 4:5:6.7'.
  DayToSecond.interval_type = SQL_IS_DAY_TO_SECOND;
  DayToSecond.interval_sign = SQL_TRUE;
  DayToSecond.intval.day_second = {3, 4, 5, 6, 7};
  // Expected texts follow the column, not the parameter. c_num has ten decimals, so 5 with scale 2
  // and a negative sign reads -0.0500000000, and c_char pads "fixed" to ten characters. For a
  // timestamp sent as text the column size decides the fraction: "1999-12-31 23:59:59." takes 20
  // characters, so a size of 22 leaves room for the digits 12 only.
  const TValueCase Cases[] = {
      // Text into every column type.
      {"c_int2", SQL_C_CHAR, SQL_SMALLINT, 0, 0, Text("-32768"), SQL_NTS, "-32768"},
      {"c_int4", SQL_C_CHAR, SQL_INTEGER, 0, 0, Text("2147483647"), SQL_NTS, "2147483647"},
      {"c_int8", SQL_C_CHAR, SQL_BIGINT, 0, 0, Text("-9223372036854775808"), SQL_NTS, "-9223372036854775808"},
      {"c_num", SQL_C_CHAR, SQL_NUMERIC, 38, 10, Text("-1234567890123456789012345678.0123456789"), SQL_NTS,
       "-1234567890123456789012345678.0123456789"},
      {"c_real", SQL_C_CHAR, SQL_REAL, 0, 0, Text("1.5"), SQL_NTS, "1.5"},
      {"c_float", SQL_C_CHAR, SQL_DOUBLE, 0, 0, Text("-2.5e-300"), SQL_NTS, "-2.5e-300"},
      {"c_bool", SQL_C_CHAR, SQL_BIT, 0, 0, Text("1"), SQL_NTS, "t"},
      {"c_char", SQL_C_CHAR, SQL_CHAR, 10, 0, Text("fixed"), SQL_NTS, "fixed     "},
      {"c_varchar", SQL_C_CHAR, SQL_VARCHAR, 100, 0, Text("gr\xc3\xbc\xc3\x9f"), SQL_NTS, "gr\xc3\xbc\xc3\x9f"},
      {"c_text", SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, Text("long text"), SQL_NTS, "long text"},
      {"c_date", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, Text("2024-02-29"), SQL_NTS, "2024-02-29"},
      {"c_time", SQL_C_CHAR, SQL_TYPE_TIME, 8, 0, Text("23:59:58"), SQL_NTS, "23:59:58"},
      {"c_ts", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0, Text("1999-12-31 23:59:59"), SQL_NTS, "1999-12-31 23:59:59"},
      // The value's own C type.
      {"c_varchar", SQL_C_WCHAR, SQL_WVARCHAR, 100, 0, WText(u"Überall ☃"), SQL_NTS, "Überall ☃"},
      {"c_text", SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, WText(u"wide long"), SQL_NTS, "wide long"},
      {"c_int2", SQL_C_SSHORT, SQL_SMALLINT, 0, 0, Raw<SQLSMALLINT>(32767), 0, "32767"},
      {"c_int4", SQL_C_USHORT, SQL_INTEGER, 0, 0, Raw<SQLUSMALLINT>(65535), 0, "65535"},
      {"c_int2", SQL_C_STINYINT, SQL_SMALLINT, 0, 0, Raw<SQLSCHAR>(-128), 0, "-128"},
      {"c_int2", SQL_C_UTINYINT, SQL_SMALLINT, 0, 0, Raw<SQLCHAR>(255), 0, "255"},
      {"c_int4", SQL_C_SLONG, SQL_INTEGER, 0, 0, Raw<SQLINTEGER>(INT32_MIN), 0, "-2147483648"},
      {"c_int8", SQL_C_ULONG, SQL_BIGINT, 0, 0, Raw<SQLUINTEGER>(UINT32_MAX), 0, "4294967295"},
      {"c_int8", SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Raw<SQLBIGINT>(INT64_MAX), 0, "9223372036854775807"},
      {"c_num", SQL_C_UBIGINT, SQL_NUMERIC, 20, 0, Raw<SQLUBIGINT>(UINT64_MAX), 0, "18446744073709551615.0000000000"},
      {"c_real", SQL_C_FLOAT, SQL_REAL, 0, 0, Raw<SQLREAL>(-0.25f), 0, "-0.25"},
      {"c_float", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Raw<SQLDOUBLE>(1.7976931348623157e308), 0, "1.7976931348623157e+308"},
      {"c_float", SQL_C_DOUBLE, SQL_FLOAT, 0, 0, Raw<SQLDOUBLE>(-1e-300), 0, "-1e-300"},
      {"c_bool", SQL_C_BIT, SQL_BIT, 0, 0, Raw<SQLCHAR>(0), 0, "f"},
      {"c_num", SQL_C_NUMERIC, SQL_NUMERIC, 12, 4, Raw(Numeric(12, 4, 1, 123456789)), 0, "12345.6789000000"},
      {"c_num", SQL_C_NUMERIC, SQL_DECIMAL, 12, 2, Raw(Numeric(12, 2, 0, 5)), 0, "-0.0500000000"},
      {"c_bytea", SQL_C_BINARY, SQL_VARBINARY, 10, 0, std::vector<Byte>{0, 0xFF, 0x27, 0x5C, 0x3B}, 5, "\\x00ff275c3b"},
      {"c_bytea", SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, std::vector<Byte>{1, 2, 3}, 3, "\\x010203"},
      // Text for a binary parameter is hexadecimal digit pairs, in either case.
      {"c_bytea", SQL_C_CHAR, SQL_VARBINARY, 16, 0, Text("0123456789ABCDEFabcdef"), SQL_NTS,
       "\\x0123456789abcdefabcdef"},
      {"c_bytea", SQL_C_WCHAR, SQL_LONGVARBINARY, 0, 0, WText(u"FEDCBAfedcba9876"), SQL_NTS, "\\xfedcbafedcba9876"},
      {"c_date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, Raw(Date), 0, "2024-02-29"},
      {"c_time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, Raw(Time), 0, "23:59:58"},
      {"c_ts", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, Raw(Stamp), 0, "1999-12-31 23:59:59.123456"},
      {"c_varchar", SQL_C_SLONG, SQL_VARCHAR, 20, 0, Raw<SQLINTEGER>(-5), 0, "-5"},
      // Structures as text: every digit of the fraction the column has room for, and the
      // interval's qualifier.
      {"c_varchar", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, 40, 0, Raw(Stamp), 0, "1999-12-31 23:59:59.123456"},
      {"c_varchar", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, 22, 0, Raw(Stamp), 0, "1999-12-31 23:59:59.12"},
      {"c_varchar", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, 40, 0, Raw(Whole), 0, "2000-01-02 03:04:05"},
      {"c_varchar", SQL_C_INTERVAL_DAY, SQL_VARCHAR, 40, 0, Raw(Days), 0, "{INTERVAL '3' DAY}"},
      {"c_varchar", SQL_C_INTERVAL_DAY_TO_SECOND, SQL_VARCHAR, 40, 0, Raw(DayToSecond), 0,
       "{INTERVAL -'3 4:5:6.7' DAY TO SECOND}"},
  };
  int Id = 0;
  for (const TValueCase &C : Cases) {
    ++Id;
    SCOPED_TRACE(std::string(C.Column) + " C type " + std::to_string(C.CType) + " id " + std::to_string(Id));
    // The cases are const while binding takes a writable pointer, so each round binds its own
    // copy. The copy, IdValue and Length all live for this round only.
    std::vector<Byte> Buffer = C.Value;
    SQLINTEGER IdValue = Id;
    SQLLEN Length = C.Length;
    ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, " + C.Column + ") VALUES (?, ?)")),
              SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &IdValue, 0, nullptr), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, C.CType, C.SqlType, C.ColumnSize, C.Digits, Buffer.data(),
                   static_cast<SQLLEN>(Buffer.size()), &Length),
              SQL_SUCCESS)
        << Diag();
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
    EXPECT_EQ(RowCount(), 1);
    EXPECT_EQ(Column(C.Column, Id), C.Stored);
    // The bound addresses are locals of this round. Releasing them here keeps the statement from
    // holding pointers to dead variables when the next case is prepared.
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  }
}

// Three rows that are easy to confuse or to break: a null, an empty text and a text full of
// quoting characters. They go in once by single executions and once as an array, and both ways
// must leave the same table.
TEST_F(TParametersTest, NullsEmptyTextAndAValueThatTriesToLeaveItsLiteral) {
  // The text closes a quote and a parenthesis, names this test's own table in a DROP, and adds a
  // comment mark, backslashes, dollar quoting and a parameter marker. Had any of it run as SQL,
  // the SELECT after the inserts would find no table. It is 95 characters long, so it still fits
  // varchar(100); a longer test name would use up that margin.
  const std::string Hostile =
      "x'); DROP TABLE qn_param_nullsemptytextandavaluethattriestoleaveitsliteral; -- \\' \\\\ ;\" $$ $1 ?";
  // Layout for row-wise binding: the id, the text and its length of one row lie together, and the
  // next row begins sizeof(TRow) bytes later.
  struct TRow {
    SQLINTEGER Id;
    char Text[160];
    SQLLEN TextLength;
  };
  std::vector<TRow> Rows(3);
  Rows[0] = {1, {}, SQL_NULL_DATA};
  Rows[1] = {2, {}, 0};
  Rows[2] = {3, {}, SQL_NTS};
  std::memcpy(Rows[2].Text, Hostile.c_str(), Hostile.size() + 1);
  // Row by row and as one batch: the batch joins literal values into one statement.
  for (SQLULEN ArraySize : {SQLULEN{1}, SQLULEN{3}}) {
    SCOPED_TRACE(ArraySize);
    Psql(std::string("DELETE FROM ") + Table);
    ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, c_varchar) VALUES (?, ?)")),
              SQL_SUCCESS);
    // A bind type other than by-column is the distance between rows. The driver then finds row n
    // at each bound address plus n times sizeof(TRow), for the values and the length indicators
    // alike.
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, sizeof(TRow)), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, ArraySize), SQL_SUCCESS) << Diag();
    // With an array size of 1 this runs three times and binds another row each time; with 3 it
    // runs once, and the stride leads from row 0 to the others.
    for (SQLULEN Start = 0; Start < 3; Start += ArraySize) {
      ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Rows[Start].Id, 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(
          Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0, Rows[Start].Text, 160, &Rows[Start].TextLength),
          SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
    }
    // A null shows as t with an empty length and the empty text as f with length 0, so the two
    // cannot be mistaken for each other. The third length shows that nothing of the hostile text
    // was cut off or doubled.
    EXPECT_EQ(Psql(std::string("SELECT id, c_varchar IS NULL, length(c_varchar) FROM ") + Table + " ORDER BY id"),
              "1|t|\n2|f|0\n3|f|" + std::to_string(Hostile.size()));
    EXPECT_EQ(Column("c_varchar", 3), Hostile);
  }
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  // The bind type and the set size belong to the statement handle and survive SQL_RESET_PARAMS, so
  // they are put back separately.
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, SQLULEN{SQL_PARAM_BIND_BY_COLUMN}), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
}

// Follows the status and processed values of one array through three executions: a full insert, an
// update with one row ignored, and an update that stops at a bad length. The same bound buffers
// serve throughout; only their contents change.
TEST_F(TParametersTest, ParameterArraysReportEachRow) {
  constexpr SQLULEN Rows = 5;
  SQLINTEGER Ids[Rows] = {1, 2, 3, 4, 5};
  // Column-wise binding steps by the buffer length given to Bind, so the 8 there must equal the
  // width of a row here. Row 3 is read at Names plus 24 bytes.
  char Names[Rows][8] = {"a", "bb", "ccc", "dddd", "eeeee"};
  SQLLEN NameLengths[Rows] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT Statuses[Rows];
  SQLULEN Processed = 0;
  SQLUSMALLINT Operations[Rows] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED,
                                   SQL_PARAM_PROCEED};
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, Rows), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Statuses), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, Names, 8, NameLengths), SQL_SUCCESS);

  // As one batch: every row in one command.
  std::memset(Statuses, 0xFF, sizeof(Statuses));
  // The explicit length beats the terminating zero: of "eeeee" only four characters go out, hence
  // "eeee" in the expected list. The change reaches the driver although the array is already
  // bound, since lengths are read at execution.
  NameLengths[4] = 4;
  ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, c_varchar) VALUES (?, ?)")), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(RowCount(), 5);
  EXPECT_EQ(Processed, Rows);
  for (SQLUSMALLINT S : Statuses) {
    EXPECT_EQ(S, SQL_PARAM_SUCCESS);
  }
  EXPECT_EQ(Psql(std::string("SELECT string_agg(c_varchar, ',' ORDER BY id) FROM ") + Table), "a,bb,ccc,dddd,eeee");

  // Row by row with an operation array: the ignored row is skipped.
  Psql(std::string("DELETE FROM ") + Table + "; INSERT INTO " + Table + " (id) SELECT generate_series(1, 5)");
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, Operations), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Prepare(Utf8ToString(std::string("UPDATE ") + Table + " SET c_varchar = ? WHERE id = ?")), SQL_SUCCESS);
  // The UPDATE has its markers the other way round, name first and id second, so both parameters
  // are bound anew before it runs.
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, Names, 8, NameLengths), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
  // 0xFFFF is none of the status values, so an entry that the driver did not write cannot pass for
  // a success left over from the execution before.
  std::memset(Statuses, 0xFF, sizeof(Statuses));
  ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
  // The ignored row counts as processed: the number tells how far through the array the driver
  // came, not how many rows it sent.
  EXPECT_EQ(Processed, Rows);
  EXPECT_EQ(Statuses[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(Statuses[4], SQL_PARAM_SUCCESS);
  // Row 2 was ignored and keeps its null, which coalesce shows as a dash.
  EXPECT_EQ(Psql(std::string("SELECT string_agg(coalesce(c_varchar, '-'), ',' ORDER BY id) FROM ") + Table),
            "a,-,ccc,dddd,eeee");

  // A length the driver refuses stops the execution at its row.
  NameLengths[4] = -7;
  std::memset(Statuses, 0xFF, sizeof(Statuses));
  // -7 is none of ODBC's special lengths: SQL_NULL_DATA is -1, SQL_DATA_AT_EXEC -2, SQL_NTS -3,
  // and the codes for data at execution with a length start at -100. It can therefore only be
  // taken as a bad length.
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "HY090") << Diag();
  // The fifth row is the one refused, so four were dealt with before it, counting the ignored
  // second one.
  EXPECT_EQ(Processed, 4u);
  EXPECT_EQ(Statuses[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(Statuses[4], SQL_PARAM_ERROR);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
}

// Checks that the driver behaves as its two SQLGetInfo answers say: one summed row count for an
// array, and no array on a query. It then covers integers sent to columns of another type and a
// batch that the server turns down.
TEST_F(TParametersTest, ArraysGiveTheResultsTheInfoAnswersPromise) {
  SQLUINTEGER Counts = 0;
  SQLUINTEGER Selects = 0;
  ASSERT_EQ(P.GetInfo(Dbc, SQL_PARAM_ARRAY_ROW_COUNTS, &Counts, sizeof Counts, nullptr), SQL_SUCCESS);
  ASSERT_EQ(P.GetInfo(Dbc, SQL_PARAM_ARRAY_SELECTS, &Selects, sizeof Selects, nullptr), SQL_SUCCESS);
  // One row count for the array, the rows of every set added up.
  EXPECT_EQ(Counts, static_cast<SQLUINTEGER>(SQL_PARC_NO_BATCH));
  Psql(std::string("INSERT INTO ") + Table + " (id) SELECT g % 4 FROM generate_series(1, 12) g");
  constexpr SQLULEN Rows = 3;
  // The table holds three rows for each id from 0 to 3. Ids 1 and 2 match three rows each and 7
  // matches none, so the summed count is 3 + 3 + 0 = 6, and a set without a match does not turn
  // the result into SQL_NO_DATA.
  SQLINTEGER Ids[Rows] = {1, 2, 7};
  SQLUSMALLINT Statuses[Rows];
  SQLUSMALLINT Operations[Rows] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, Rows), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Statuses), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
  for (const bool RowByRow : {false, true}) {
    SCOPED_TRACE(RowByRow ? "row by row" : "as one batch");
    // An operation array keeps the rows apart.
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, RowByRow ? Operations : nullptr), SQL_SUCCESS);
    ASSERT_EQ(Prepare(Utf8ToString(std::string("UPDATE ") + Table + " SET c_int4 = 1 WHERE id = ?")), SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(RowCount(), 6);
    // The extra condition deletes only rows that the UPDATE just changed. A second count of 6 thus
    // also shows that the update was really stored.
    ASSERT_EQ(Prepare(Utf8ToString(std::string("DELETE FROM ") + Table + " WHERE id = ? AND c_int4 = 1")), SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(RowCount(), 6);
    // Puts back the six deleted rows and clears c_int4, so the row-by-row round starts from the
    // same data as the batch round and can expect the same counts.
    Psql(std::string("UPDATE ") + Table + " SET c_int4 = NULL; INSERT INTO " + Table +
         " (id) SELECT g % 4 FROM generate_series(1, 12) g WHERE g % 4 IN (1, 2)");
  }
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, nullptr), SQL_SUCCESS);

  // A query would give only one set's rows: it takes no array, and says so.
  EXPECT_EQ(Selects, static_cast<SQLUINTEGER>(SQL_PAS_NO_SELECT));
  ASSERT_EQ(Prepare(Utf8ToString(std::string("SELECT count(*) FROM ") + Table + " WHERE id = ?")), SQL_SUCCESS);
  // The refusal comes at execution; preparing the same text went through. The first set carries
  // the error and the sets after it are marked unused.
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00") << Diag();
  EXPECT_EQ(Statuses[0], SQL_PARAM_ERROR);
  EXPECT_EQ(Statuses[1], SQL_PARAM_UNUSED);

  // Integers written into the text of a batch take the type of their place, as bound ones
  // do: 64-bit integers into a boolean column, in a list of values and in INSERT ... SELECT.
  SQLBIGINT Flags[Rows] = {1, 0, 1};
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Flags, 0, nullptr), SQL_SUCCESS);
  // The third form names no columns, so its values go by position: the id, six nulls for c_int2 to
  // c_float, and the last marker for c_bool in eighth place.
  for (const char *Insert : {"INSERT INTO %s (id, c_bool) VALUES (?, ?)", "INSERT INTO %s (id, c_bool) SELECT ?, ?",
                             "INSERT INTO %s SELECT ?, NULL, NULL, NULL, NULL, NULL, NULL, ?"}) {
    SCOPED_TRACE(Insert);
    Psql(std::string("DELETE FROM ") + Table);
    char Sql[200];
    // Each text in the list serves as the format string, so it must hold exactly one %s for the
    // table and no other percent sign.
    std::snprintf(Sql, sizeof Sql, Insert, Table);
    std::memset(Statuses, 0xFF, sizeof Statuses);
    ASSERT_EQ(Prepare(Utf8ToString(Sql)), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(RowCount(), 3);
    EXPECT_EQ(Psql(std::string("SELECT string_agg(id || ':' || c_bool, ',' ORDER BY id) FROM ") + Table),
              "1:true,2:false,7:true");
    for (SQLUSMALLINT S : Statuses) {
      EXPECT_EQ(S, SQL_PARAM_SUCCESS);
    }
  }

  // A batch the server refuses keeps none of its rows, and every row says so.
  Psql(std::string("DELETE FROM ") + Table);
  // smallint ends at 32767, so only the middle value is out of range. As the batch is refused as a
  // whole, the two good rows are reported as errors as well and the table stays empty.
  SQLBIGINT Small[Rows] = {1, 100000, 2};
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Small, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, c_int2) VALUES (?, ?)")), SQL_SUCCESS);
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_NE(Diag().find("out of range"), std::string::npos) << Diag();
  for (SQLUSMALLINT S : Statuses) {
    EXPECT_EQ(S, SQL_PARAM_ERROR);
  }
  EXPECT_EQ(Psql(std::string("SELECT count(*) FROM ") + Table), "0");
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
}

// No values are bound here, only tokens. Execution stops with SQL_NEED_DATA, and SQLParamData and
// SQLPutData then take turns until the values of both rows have arrived. The second half cancels
// such an exchange and checks that the handle leaves that state.
TEST_F(TParametersTest, DataAtExecutionAcrossRowsAndParametersInPieces) {
  SQLINTEGER Ids[2] = {1, 2};
  // Both ways of announcing data at execution are used: SQL_LEN_DATA_AT_EXEC(0), which is -100,
  // for the text and plain SQL_DATA_AT_EXEC, which is -2, for the binary value.
  SQLLEN Lengths[2][2] = {{SQL_LEN_DATA_AT_EXEC(0), SQL_DATA_AT_EXEC}, {SQL_LEN_DATA_AT_EXEC(0), SQL_DATA_AT_EXEC}};
  // Tokens the application recognises its parameters by.
  char Tokens[2] = {'T', 'B'};
  // Lengths is laid out by row and parameter, but column-wise binding wants one array per
  // parameter with an entry for each row, so the values are regrouped.
  SQLLEN TextLengths[2] = {Lengths[0][0], Lengths[1][0]};
  SQLLEN BinLengths[2] = {Lengths[0][1], Lengths[1][1]};
  ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, c_text, c_bytea) VALUES (?, ?, ?)")),
            SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{2}), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
  // Column-wise arrays of tokens: each row's pointer is the token plus the row times the
  // buffer length, which is 0 here, so every row offers the same token.
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, &Tokens[0], 0, TextLengths), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, &Tokens[1], 0, BinLengths), SQL_SUCCESS);
  SQLRETURN R = Dm.SQLExecute(Stmt);
  ASSERT_EQ(R, SQL_NEED_DATA) << Diag();
  std::string Offered;
  int Row = 0;
  // Each SQLParamData call finishes the parameter before it and names the next one through its
  // token. The call after the last value returns something other than SQL_NEED_DATA; that is the
  // outcome of the whole execution, and R keeps it for the check after the loop.
  for (;;) {
    SQLPOINTER Token = nullptr;
    R = P.ParamData(Stmt, &Token);
    if (R != SQL_NEED_DATA) {
      break;
    }
    const char Which = *static_cast<char *>(Token);
    Offered += Which;
    // PutData's with a piece at a time; the second row's values differ.
    if (Which == 'T') {
      // The quote in the second row's first piece shows that text sent in pieces is protected like
      // bound text: the pieces join to it'scd.
      const std::string Piece1 = Row == 0 ? "ab" : "it's";
      ASSERT_EQ(P.PutData(Stmt, const_cast<char *>(Piece1.c_str()), static_cast<SQLLEN>(Piece1.size())), SQL_SUCCESS)
          << Diag();
      ASSERT_EQ(P.PutData(Stmt, const_cast<char *>("cd"), SQL_NTS), SQL_SUCCESS) << Diag();
    } else {
      // The binary value holds zero bytes and a byte that is not valid UTF-8, so neither a text
      // end nor a conversion may interfere. Three bytes and then the first one again give 0000fe00
      // for row 0 and 0100fe01 for row 1.
      Byte Piece[3] = {static_cast<Byte>(Row), 0x00, 0xFE};
      ASSERT_EQ(P.PutData(Stmt, Piece, 3), SQL_SUCCESS) << Diag();
      ASSERT_EQ(P.PutData(Stmt, Piece, 1), SQL_SUCCESS) << Diag();
      // The binary value is the last awaited parameter of a row, so the row ends here. The offered
      // order TBTB confirms that the driver asks for one row's values before it turns to the next
      // row.
      ++Row;
    }
  }
  EXPECT_TRUE(SQL_SUCCEEDED(R)) << Diag();
  EXPECT_EQ(Offered, "TBTB");
  EXPECT_EQ(Psql(std::string("SELECT id, c_text, c_bytea FROM ") + Table + " ORDER BY id"),
            "1|abcd|\\x0000fe00\n2|it'scd|\\x0100fe01");

  // SQLCancel while values are awaited gives the statement back; SQLPutData out of turn
  // is a sequence error.
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, &Tokens[0], 0, TextLengths), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, &Tokens[1], 0, BinLengths), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_NEED_DATA) << Diag();
  // After the cancel the statement no longer waits for data, which is why the SQLPutData that
  // follows is out of sequence. The count at the end is still 2, so the cancelled insert sent no
  // row.
  EXPECT_EQ(Dm.SQLCancel(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(P.PutData(Stmt, const_cast<char *>("x"), 1), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(Psql(std::string("SELECT count(*) FROM ") + Table), "2");
}

// Wide text is converted as it comes in, so a piece that ends inside a code unit or between the
// halves of a surrogate pair must be carried over to the next piece of the same value, and never
// into the value of the next row.
TEST_F(TParametersTest, WideTextInPiecesOfAnyByteCount) {
  // A client may cut a wide text where its buffer ends, in the middle of a code unit:
  // pyodbc sends 65535 bytes at a time.
  const std::u16string Unit = u"a\u00E4\u20AC\U0001F600";  // one, two, three and four UTF-8 bytes
  std::u16string Long;
  // One Unit is five UTF-16 units, the last character taking two, so it is ten bytes. The long
  // text is 200000 bytes: three pieces of 65535 and one of 3395, which puts cuts in the middle of
  // code units.
  for (int I = 0; I < 20000; ++I) {
    Long += Unit;
  }
  struct TCase {
    int Id;
    std::u16string Text;
    SQLLEN Piece;        // bytes per SQLPutData; the last piece takes the rest
    const char *Repeat;  // the text in SQL: repeat(unit, count)
  };
  const TCase Cases[] = {
      {1, Long, 65535, "20000"},
      {2, Unit, 1, "1"},
      {3, Unit + Unit + Unit, 7, "3"},
  };
  ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, c_text) VALUES (?, ?)")), SQL_SUCCESS);
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Id);
    SQLINTEGER Id = C.Id;
    SQLLEN Length = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr), SQL_SUCCESS);
    // The address of Length serves twice, as the indicator that asks for data at execution and as
    // the token. The token only has to come back from SQLParamData; this test never looks behind
    // it.
    ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, C.Text.size(), 0, &Length, 0, &Length),
              SQL_SUCCESS);
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_NEED_DATA) << Diag();
    SQLPOINTER Token = nullptr;
    ASSERT_EQ(P.ParamData(Stmt, &Token), SQL_NEED_DATA) << Diag();
    const auto *Bytes = reinterpret_cast<const char *>(C.Text.data());
    const auto Total = static_cast<SQLLEN>(C.Text.size() * 2);
    // The last piece is whatever remains: the 30 bytes of the third case go as 7, 7, 7, 7 and 2.
    // With a piece size of 1, each code unit is split.
    for (SQLLEN At = 0; At < Total; At += C.Piece) {
      ASSERT_EQ(P.PutData(Stmt, const_cast<char *>(Bytes + At), std::min(C.Piece, Total - At)), SQL_SUCCESS) << Diag();
    }
    // This second SQLParamData says that the value is complete and runs the insert, so the row can
    // only be looked up afterwards.
    EXPECT_EQ(P.ParamData(Stmt, &Token), SQL_SUCCESS) << Diag();
    // The server builds the expected text itself from UTF-8 and compares there, so the check
    // covers the characters and does not depend on how the client would print a long value.
    EXPECT_EQ(Psql("SELECT c_text = repeat('" + std::string("a\u00E4\u20AC\U0001F600") + "', " + C.Repeat + ") FROM " +
                   Table + " WHERE id = " + std::to_string(C.Id)),
              "t");
  }

  // In an array, a value's odd last byte is no part of the next row's value.
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  SQLINTEGER Ids[2] = {4, 5};
  SQLLEN Lengths[2] = {SQL_LEN_DATA_AT_EXEC(0), SQL_LEN_DATA_AT_EXEC(0)};
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{2}), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 10, 0, Lengths, 0, Lengths), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_NEED_DATA) << Diag();
  const std::u16string Rows[2] = {u"ab", u"cd"};
  // Both rows send their four bytes as 1 and 3. The first row then adds a single stray byte, five
  // in all. Were that byte kept, it would pair with the first byte of "cd" and shift the whole
  // second row.
  for (const std::u16string &Row : Rows) {
    SQLPOINTER Token = nullptr;
    ASSERT_EQ(P.ParamData(Stmt, &Token), SQL_NEED_DATA) << Diag();
    const auto *Bytes = reinterpret_cast<const char *>(Row.data());
    ASSERT_EQ(P.PutData(Stmt, const_cast<char *>(Bytes), 1), SQL_SUCCESS) << Diag();
    ASSERT_EQ(P.PutData(Stmt, const_cast<char *>(Bytes + 1), 3), SQL_SUCCESS) << Diag();
    // Comparing addresses tells the first row apart, since the loop walks the array by reference.
    if (&Row == &Rows[0]) {
      ASSERT_EQ(P.PutData(Stmt, const_cast<char *>("X"), 1), SQL_SUCCESS) << Diag();
    }
  }
  SQLPOINTER Token = nullptr;
  EXPECT_TRUE(SQL_SUCCEEDED(P.ParamData(Stmt, &Token))) << Diag();
  EXPECT_EQ(Psql(std::string("SELECT id, c_text FROM ") + Table + " WHERE id > 3 ORDER BY id"), "4|ab\n5|cd");
}

// The first errors appear only at execution, because the length is a value read then; the later
// ones are raised by the bind call itself. The test ends with a case that looks like an error but
// is left to the server.
TEST_F(TParametersTest, ParameterErrors) {
  SQLINTEGER Id = 1;
  char Text[16] = "toolongvalue";
  SQLLEN Length = SQL_NTS;
  ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, c_varchar) VALUES (?, ?)")), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr), SQL_SUCCESS);

  // Length is the address to bind, while LengthValue is what is written there just before the
  // execution. ColumnSize is valid in each case, so only the data pointer or the length can cause
  // the expected state.
  struct TCase {
    const char *Name;
    SQLPOINTER Data;
    SQLLEN *Length;
    SQLLEN LengthValue;
    SQLULEN ColumnSize;
    const char *State;
  };
  const TCase Cases[] = {
      {"no data with a length", nullptr, &Length, 4, 20, "HY009"},
      {"a negative length", Text, &Length, -7, 20, "HY090"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Length = C.LengthValue;
    ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, C.ColumnSize, 0, C.Data, 16, C.Length), SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
    EXPECT_EQ(State(), C.State) << Diag();
  }
  // A marker without a bound parameter.
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  // The prepared INSERT still has two markers and now just one binding, which gives 07002.
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "07002") << Diag();
  // The checks of the binding itself.
  EXPECT_EQ(Bind(0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  // A negative buffer length is refused while binding. The earlier binding of parameter 1 has to
  // survive this refusal, because the successful insert at the end relies on it for the id.
  EXPECT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, Text, -1, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  EXPECT_EQ(Psql(std::string("SELECT count(*) FROM ") + Table), "0");
  // Text longer than the size bound is no error: the server judges it against its column.
  Length = SQL_NTS;
  // The text has 12 characters against a bound size of 5 and is stored whole, since the column
  // allows 100.
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, Text, 16, &Length), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Psql(std::string("SELECT c_varchar FROM ") + Table), "toolongvalue");
}

// Text for an integer parameter is a number or it is refused with 22018: a hexadecimal form
// or digits among other characters are no number, prepared or direct, and nothing is stored.
TEST_F(TParametersTest, TextThatIsNoNumberIsRefusedForAnIntegerParameter) {
  SQLINTEGER Id = 1;
  char Text[16] = {};
  SQLLEN Length = SQL_NTS;
  // Both parameters are bound once. The loop only rewrites Text and Length, which the driver reads
  // anew at each execution, whether the statement is prepared or run directly.
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, Text, sizeof Text, &Length), SQL_SUCCESS);
  const std::string Sql = std::string("INSERT INTO ") + Table + " (id, c_int4) VALUES (?, ?)";
  for (const char *Value : {"x1", "$1", "0x1", "1x", "1 2"}) {
    for (bool Prepared : {false, true}) {
      SCOPED_TRACE(std::string(Value) + (Prepared ? " prepared" : " direct"));
      std::strcpy(Text, Value);
      Length = SQL_NTS;
      SQLRETURN R = SQL_SUCCESS;
      if (Prepared) {
        ASSERT_EQ(Prepare(Utf8ToString(Sql)), SQL_SUCCESS) << Diag();
        R = Dm.SQLExecute(Stmt);
      } else {
        R = ExecDirect(Utf8ToString(Sql));
      }
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(State(), "22018") << Diag();
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
  }
  EXPECT_EQ(Psql(std::string("SELECT count(*) FROM ") + Table), "0");
  // A number in text is stored.
  std::strcpy(Text, " 12 ");
  // Blanks around the digits are accepted, unlike the blank between digits in "1 2". Length still
  // holds SQL_NTS from the last round.
  ASSERT_EQ(ExecDirect(Utf8ToString(Sql)), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Column("c_int4", 1), "12");
}

// Sends a counted text, the same text with SQL_NTS and a binary value, each of several megabytes,
// in one row. The server compares the two texts with each other, and samples from known places tie
// them to the original.
TEST_F(TParametersTest, ValuesOfSeveralMegabytes) {
  std::string Text(4 * 1024 * 1024 + 3, 'q');
  // The text is almost uniform, so a lost or repeated block could go unseen but for these marks.
  // Their distance of 997 puts them at changing offsets within blocks whose size is a power of
  // two.
  for (size_t I = 0; I < Text.size(); I += 997) {
    Text[I] = static_cast<char>('a' + I % 26);
  }
  std::vector<Byte> Binary(3 * 1024 * 1024 + 1);
  for (size_t I = 0; I < Binary.size(); ++I) {
    Binary[I] = static_cast<Byte>(I * 31 + 7);
  }
  SQLINTEGER Id = 1;
  SQLLEN TextLength = static_cast<SQLLEN>(Text.size());
  // c_text and c_varchar are bound to one buffer, once with its size and once with SQL_NTS. This
  // works because std::string keeps a terminating zero after its data and the text contains no
  // other.
  SQLLEN VarLength = SQL_NTS;
  SQLLEN BinaryLength = static_cast<SQLLEN>(Binary.size());
  ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table +
                                 " (id, c_text, c_varchar, c_bytea) VALUES (?, ?, ?, ?)")),
            SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, Text.data(), 0, &TextLength), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, Text.size(), 0, Text.data(), 0, &VarLength), SQL_SUCCESS);
  ASSERT_EQ(Bind(4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, Binary.data(), 0, &BinaryLength),
            SQL_SUCCESS);
  // varchar(100) would refuse four megabytes, so the column is widened. This has to happen before
  // the execution; the statement was prepared against the old type.
  Psql(std::string("ALTER TABLE ") + Table + " ALTER c_varchar TYPE text");
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  // The server's digests of what it stored, against the same digests computed by it from
  // the expected values' lengths and a second copy sent through the client.
  EXPECT_EQ(
      Psql(std::string("SELECT length(c_text), length(c_varchar), length(c_bytea), c_text = c_varchar FROM ") + Table),
      std::to_string(Text.size()) + "|" + std::to_string(Text.size()) + "|" + std::to_string(Binary.size()) + "|t");
  std::string Sample;
  // SQL counts characters from 1, so index 997 here is position 998 in substr. The sample is
  // "ajq": 997 % 26 is 9, a j, and the last character is no mark. Both checked bytes of the binary
  // value are 7, because 3145728 * 31 is a multiple of 256.
  for (size_t I : {size_t{0}, size_t{997}, Text.size() - 1}) {
    Sample += Text[I];
  }
  EXPECT_EQ(Psql(std::string("SELECT substr(c_text, 1, 1) || substr(c_text, 998, 1) || right(c_text, 1),"
                             " get_byte(c_bytea, 0), get_byte(c_bytea, ") +
                 std::to_string(Binary.size() - 1) + ") FROM " + Table),
            Sample + "|" + std::to_string(Binary[0]) + "|" + std::to_string(Binary.back()));
}

// In the {? = call ...} form the first marker is the return value, so the arguments start at
// parameter 2. The results are in the bound buffers as soon as SQLExecute returns, without a
// fetch.
TEST_F(TParametersTest, OutputParametersOfRoutineCalls) {
  Psql(
      "CREATE OR REPLACE FUNCTION qn_param_add(a integer, b integer) RETURNS integer LANGUAGE sql AS "
      "'SELECT a + b';"
      "CREATE OR REPLACE FUNCTION qn_param_null(a integer) RETURNS text LANGUAGE sql AS 'SELECT NULL::text'");
  SQLINTEGER Result = 0;
  SQLLEN ResultLength = 0;
  SQLINTEGER A = 40;
  SQLINTEGER B = 2;
  ASSERT_EQ(Prepare(u"{? = call qn_param_add(?, ?)}"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Bind(1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Result, 0, &ResultLength), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &A, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &B, 0, nullptr), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(Result, 42);
  // The indicator receives the size of the value written, four bytes for an SQLINTEGER.
  EXPECT_EQ(ResultLength, 4);

  // A null result: SQL_NULL_DATA in the indicator, 22002 without one.
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  char Text[16] = "unchanged";
  SQLLEN TextLength = 0;
  ASSERT_EQ(Prepare(u"{? = call qn_param_null(?)}"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Bind(1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0, Text, 16, &TextLength), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &A, 0, nullptr), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(TextLength, SQL_NULL_DATA);
  // The same call with no indicator bound: there is nowhere to report the null, so the execution
  // fails instead of leaving the application with the old text.
  ASSERT_EQ(Bind(1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 16, 0, Text, 16, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22002") << Diag();
}

// Without a return marker, the output parameters are matched to the routine's OUT arguments by
// position. One argument and two are covered, together with a second execution on the same
// bindings.
TEST_F(TParametersTest, OutParametersOfACallWithoutReturnValue) {
  Psql(
      "CREATE OR REPLACE FUNCTION qn_param_twice(a integer, OUT b integer) LANGUAGE sql AS 'SELECT a * 2';"
      "CREATE OR REPLACE FUNCTION qn_param_split(a integer, OUT q integer, OUT r text) LANGUAGE sql AS "
      "'SELECT a / 10, (a % 10)::text'");
  SQLINTEGER A = 21;
  SQLINTEGER B = 0;
  SQLLEN BLength = 0;
  ASSERT_EQ(Prepare(u"{call qn_param_twice(?, ?)}"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &A, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &B, 0, &BLength), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(B, 42);
  EXPECT_EQ(BLength, 4);
  // Executed again with a new input, the output follows.
  A = -4;
  // Nothing is bound or prepared again: the input is read from A anew and B is overwritten, -4 * 2
  // = -8.
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(B, -8);

  // Two output arguments after the input, filled from the one row.
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  // Closing ends the call's result, and the reset drops the old bindings, which point to B and
  // BLength, before a call with three parameters is bound.
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  A = 73;
  SQLINTEGER Q = 0;
  char R[8] = "";
  SQLLEN RLength = 0;
  // For 73 the routine gives 73 / 10 = 7 and 73 % 10 = 3, the latter as text. Q is bound without
  // an indicator, which is fine as long as its value is not null.
  ASSERT_EQ(Prepare(u"{call qn_param_split(?, ?, ?)}"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &A, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Q, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, R, sizeof(R), &RLength), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(Q, 7);
  EXPECT_STREQ(R, "3");
  EXPECT_EQ(RLength, 1);
}

// Only a routine call fills output parameters: after a call ran on the handle, later
// statements there (prepared or direct, with the binding kept or reset) give their rows.
TEST_F(TParametersTest, AStatementAfterARoutineCallGivesItsRows) {
  Psql("CREATE OR REPLACE FUNCTION qn_param_seven() RETURNS integer LANGUAGE sql AS 'SELECT 7'");
  struct TCase {
    const char *Name;
    bool Reset;
    bool Prepared;
  };
  const TCase Cases[] = {
      {"binding kept, prepared", false, true},
      {"binding kept, direct", false, false},
      {"parameters reset, prepared", true, true},
      {"parameters reset, direct", true, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    SQLINTEGER Result = 0;
    SQLLEN ResultLength = 0;
    ASSERT_EQ(Prepare(u"{? = call qn_param_seven()}"), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Bind(1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Result, 0, &ResultLength), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
    EXPECT_EQ(Result, 7);
    // SQL_CLOSE ends the call's result but keeps the bindings, so the cases that do not reset
    // reach the SELECT with an output parameter still bound.
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    if (C.Reset) {
      ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    }
    // A value the routine never returns. If the SELECT were treated like a call, its first column,
    // 42, would land here, and the check at the end of the round would notice.
    Result = -1;
    const std::u16string Sql = u"SELECT 40 + 2 AS v, 'x' AS w";
    if (C.Prepared) {
      ASSERT_EQ(Prepare(Sql), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    } else {
      ASSERT_EQ(ExecDirect(Sql), SQL_SUCCESS) << Diag();
    }
    SQLSMALLINT Columns = 0;
    // Both columns must be described and the row fetched as usual. Had the row been used up to
    // fill output parameters, the fetch would find nothing.
    ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Columns, 2);
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    SQLINTEGER Got = 0;
    ASSERT_EQ(P.GetData(Stmt, 1, SQL_C_SLONG, &Got, 0, nullptr), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Got, 42);
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_NO_DATA);
    EXPECT_EQ(Result, -1) << "the kept output binding is left alone";
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    // Result and ResultLength end with this round, so the binding must not outlive it, least of
    // all in the cases that kept it on purpose.
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  }
}

// A parameter array on a call of a routine that returns rows is refused before anything is
// sent, as for other statements that return rows; the connection goes on.
TEST_F(TParametersTest, AnArrayOnACallOfARowReturningRoutineIsRefused) {
  // The second routine inserts a row before it returns the id. That side effect makes it visible
  // in the table if any set of the refused array had run after all.
  Psql("CREATE OR REPLACE FUNCTION qn_param_rows(a integer) RETURNS SETOF integer LANGUAGE sql AS "
       "'SELECT g FROM generate_series(1, a) g';"
       "CREATE OR REPLACE FUNCTION qn_param_note(a integer) RETURNS integer LANGUAGE sql AS "
       "'INSERT INTO " + TableName + " (id) VALUES (a) RETURNING id'");
  constexpr SQLULEN Rows = 3;
  SQLINTEGER Values[Rows] = {1, 2, 3};
  SQLUSMALLINT Statuses[Rows];
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Statuses), SQL_SUCCESS);
  for (const char16_t *Sql : {u"{call qn_param_rows(?)}", u"{call qn_param_note(?)}"}) {
    for (bool Prepared : {false, true}) {
      SCOPED_TRACE(Utf8(Sql) + (Prepared ? " prepared" : " direct"));
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, Rows), SQL_SUCCESS);
      std::memset(Statuses, 0xFF, sizeof Statuses);
      ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Values, 0, nullptr), SQL_SUCCESS);
      SQLRETURN R = SQL_SUCCESS;
      if (Prepared) {
        ASSERT_EQ(Prepare(Sql), SQL_SUCCESS) << Diag();
        R = Dm.SQLExecute(Stmt);
      } else {
        R = ExecDirect(Sql);
      }
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(State(), "HYC00") << Diag();
      EXPECT_EQ(Statuses[0], SQL_PARAM_ERROR);
      EXPECT_EQ(Statuses[2], SQL_PARAM_UNUSED);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
      // Nothing ran; the handle and the connection run the next statement.
      EXPECT_EQ(Psql(std::string("SELECT count(*) FROM ") + Table), "0");
      // The same text with one set of parameters is allowed and uses the binding made before the
      // refusal. It reads Values[0], so both routines give 1 as their first row.
      ASSERT_EQ(ExecDirect(Sql), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      SQLINTEGER Got = 0;
      ASSERT_EQ(P.GetData(Stmt, 1, SQL_C_SLONG, &Got, 0, nullptr), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Got, 1);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      // The single run of qn_param_note has stored a row. It must go before the next round, which
      // expects to find the table empty after its refusal.
      Psql(std::string("DELETE FROM ") + Table);
    }
  }
  // A routine that returns nothing runs once for each set.
  Psql("CREATE OR REPLACE FUNCTION qn_param_put(a integer) RETURNS void LANGUAGE sql AS "
       "'INSERT INTO " + TableName + " (id) VALUES (a)'");
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, Rows), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Values, 0, nullptr), SQL_SUCCESS);
  EXPECT_TRUE(SQL_SUCCEEDED(ExecDirect(u"{call qn_param_put(?)}"))) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  EXPECT_EQ(Psql(std::string("SELECT string_agg(id::text, ',' ORDER BY id) FROM ") + Table), "1,2,3");
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
}

// Row 1 is good, row 2 fails either on the server (100 divided by 0) or in the driver (a bad
// length), and row 3 is ignored. What stays in the table, and what the status array says of row 1,
// then depends on auto-commit and on whether the application already had a transaction open.
TEST_F(TParametersTest, ARowByRowArrayThatFailsPartwayEndsItsTransaction) {
  struct TCase {
    SQLULEN AutoCommit;
    SQLINTEGER Divisor;    // 0 fails on the server
    const char *Text;      // "badlen" is sent with a length the driver refuses
    bool Earlier;          // a row inserted before, in the same transaction
    bool RollBack;         // the application rolls back after the failure
    const char *Expected;  // the rows another session sees afterwards
    std::array<SQLUSMALLINT, 3> Statuses;
  };
  constexpr SQLUSMALLINT Ok = SQL_PARAM_SUCCESS, Failed = SQL_PARAM_ERROR, Unused = SQL_PARAM_UNUSED;
  // In the expected rows, 1 is the good row of the array, 5 the row inserted earlier and 9 the row
  // added after the failure. Where row 1 is undone along with its transaction, its status must
  // read as failed too, although the server had accepted it.
  static const TCase Cases[] = {
      {SQL_AUTOCOMMIT_ON, 0, "ok", false, false, "1\n9", {Ok, Failed, Unused}},
      {SQL_AUTOCOMMIT_ON, 1, "badlen", false, false, "1\n9", {Ok, Failed, Unused}},
      // Without auto-commit the failed execution takes back the transaction it started.
      {SQL_AUTOCOMMIT_OFF, 0, "ok", false, false, "9", {Failed, Failed, Unused}},
      {SQL_AUTOCOMMIT_OFF, 1, "badlen", false, false, "9", {Failed, Failed, Unused}},
      // Inside the application's transaction a server error aborts it (Redshift has no
      // savepoints): none of its rows stays, and the application rolls back.
      {SQL_AUTOCOMMIT_OFF, 0, "ok", true, true, "9", {Failed, Failed, Unused}},
      // A value the driver refuses never reaches the server: the rows before it stand.
      {SQL_AUTOCOMMIT_OFF, 1, "badlen", true, false, "1\n5\n9", {Ok, Failed, Unused}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.AutoCommit == SQL_AUTOCOMMIT_ON ? "auto-commit " : "manual ") + C.Text +
                 (C.Earlier ? " after a row" : ""));
    Psql(std::string("DELETE FROM ") + Table);
    ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(C.AutoCommit), 0),
              SQL_SUCCESS);
    // This insert opens the application's own transaction, since auto-commit is off in the cases
    // that use it. The driver then may not end that transaction by itself when the array fails.
    if (C.Earlier) {
      ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString(std::string("INSERT INTO ") + Table + " (id) VALUES (5)"))))
          << Diag();
    }
    SQLINTEGER Ids[3] = {1, 2, 3};
    SQLINTEGER Divisors[3] = {1, C.Divisor, 1};
    char Texts[3][8] = {"a", "", "c"};
    std::strcpy(Texts[1], C.Text);
    // Only the text "badlen" gets the invalid length. With "ok" the driver has nothing to object
    // to, and the row fails on the server through its divisor.
    SQLLEN TextLengths[3] = {SQL_NTS, std::strcmp(C.Text, "badlen") == 0 ? SQLLEN{-7} : SQL_NTS, SQL_NTS};
    // An ignored row keeps the array row by row.
    SQLUSMALLINT Operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
    std::array<SQLUSMALLINT, 3> Statuses;
    Statuses.fill(0xFFFF);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Statuses.data()), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{3}), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, Operations), SQL_SUCCESS);
    ASSERT_EQ(
        Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, c_int4, c_varchar) VALUES (?, 100 / ?, ?)")),
        SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Divisors, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(Bind(3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, Texts, 8, TextLengths), SQL_SUCCESS);
    EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
    EXPECT_EQ(Statuses, C.Statuses);
    // An aborted PostgreSQL transaction refuses each further statement until it is rolled back.
    // The insert here proves that state; without the rollback, the insert of 9 further down would
    // fail as well.
    if (C.RollBack) {
      EXPECT_EQ(ExecDirect(Utf8ToString(std::string("INSERT INTO ") + Table + " (id) VALUES (9)")), SQL_ERROR);
      EXPECT_NE(Diag().find("current transaction is aborted"), std::string::npos) << Diag();
      ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
    }
    // The arrays are locals of this round, and the set size is still 3. All of that has to be
    // undone before the next insert, which is meant to run once and without parameters.
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
    // The connection goes on: the next statement runs and ends as the mode says.
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString(std::string("INSERT INTO ") + Table + " (id) VALUES (9)"))))
        << Diag();
    // Psql reads through another session, which sees only committed rows. Committing also ends the
    // transaction before the next case switches auto-commit.
    if (C.AutoCommit == SQL_AUTOCOMMIT_OFF) {
      ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
    }
    EXPECT_EQ(Psql(std::string("SELECT id FROM ") + Table + " ORDER BY id"), C.Expected);
  }
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);
}

// RETURNING gives rows of each set of parameters, as a query would: an array on such a
// statement is refused before anything reaches the server, whether its rows would go as
// one batch or one by one, and the connection goes on.
TEST_F(TParametersTest, AReturningArrayIsRefusedAndTheConnectionGoesOn) {
  Psql(std::string("INSERT INTO ") + Table + " (id, c_varchar) SELECT g, 'r' || g FROM generate_series(1, 4) g");
  // A snapshot of keys and texts, 1r1,2r2,3r3,4r4. Comparing with it after each refusal shows that
  // no insert, delete or update of the cases took effect.
  const std::string Before = Psql(std::string("SELECT string_agg(id || c_varchar, ',' ORDER BY id) FROM ") + Table);
  constexpr SQLULEN Rows = 3;
  SQLINTEGER Ids[Rows] = {1, 2, 3};
  char Names[Rows][8] = {"x", "y", "z"};
  SQLLEN NameLengths[Rows] = {SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT Statuses[Rows];
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Statuses), SQL_SUCCESS);
  // Bound before each execution, as pyodbc binds.
  auto BindAll = [&] {
    // A failed ASSERT inside a lambda leaves only the lambda, so the calling test goes on and its
    // later checks report the consequences.
    ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, Names, 8, NameLengths), SQL_SUCCESS);
  };
  const std::string T = Table;
  // The plain INSERT, the one with ON CONFLICT, the DELETE and the UPDATE must all be refused
  // alike, so the RETURNING clause decides and not the kind of statement. Each has two markers to
  // match the two bindings.
  const std::string Cases[] = {
      "INSERT INTO " + T + " (id, c_varchar) VALUES (?, ?) RETURNING id",
      "INSERT INTO " + T + " (id, c_varchar) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING id",
      "DELETE FROM " + T + " WHERE id = ? OR c_varchar = ? RETURNING id",
      "UPDATE " + T + " SET id = id + 10 WHERE id = ? AND c_varchar <> ? RETURNING id",
  };
  for (const std::string &Sql : Cases) {
    for (bool Prepared : {false, true}) {
      SCOPED_TRACE(Sql + (Prepared ? " prepared" : " direct"));
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, Rows), SQL_SUCCESS);
      std::memset(Statuses, 0xFF, sizeof Statuses);
      SQLRETURN R = SQL_SUCCESS;
      BindAll();
      if (Prepared) {
        ASSERT_EQ(Prepare(Utf8ToString(Sql)), SQL_SUCCESS) << Diag();
        R = Dm.SQLExecute(Stmt);
      } else {
        R = ExecDirect(Utf8ToString(Sql));
      }
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(State(), "HYC00") << Diag();
      EXPECT_EQ(Statuses[0], SQL_PARAM_ERROR);
      EXPECT_EQ(Statuses[2], SQL_PARAM_UNUSED);
      EXPECT_EQ(Psql(std::string("SELECT string_agg(id || c_varchar, ',' ORDER BY id) FROM ") + T), Before);
      // The same handle and connection run the next statements.
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
      ASSERT_EQ(ExecDirect(Utf8ToString("SELECT count(*) FROM " + T)), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
  }
  // One set of parameters gives its rows.
  Ids[0] = 9;
  // The set size is back at 1 from the last round, so only the first elements count: id 9 and the
  // name "x".
  BindAll();
  ASSERT_EQ(ExecDirect(Utf8ToString(Cases[0])), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  EXPECT_EQ(Psql(std::string("SELECT c_varchar FROM ") + T + " WHERE id = 9"), "x");
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
}

// A query gives rows for each set of parameters: an array on one is refused with its
// message before anything reaches the server, whether its text would go as one batch or
// one set at a time, and the connection runs the next statement.
TEST_F(TParametersTest, AQueryArrayIsRefusedWithItsMessageAndTheConnectionGoesOn) {
  constexpr SQLULEN Rows = 3;
  SQLINTEGER Values[Rows] = {1, 2, 3};
  SQLUSMALLINT Statuses[Rows];
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Statuses), SQL_SUCCESS);
  const std::string T = Table;
  // Queries in different shapes: a bare marker, a marker with a cast, one in a WHERE clause and
  // one inside a WITH. Each takes a single marker, so the one binding fits them all.
  const std::string Cases[] = {
      "SELECT ? AS v",
      "SELECT ?::integer + 1 AS v",
      "SELECT id FROM " + T + " WHERE id = ?",
      "WITH w AS (SELECT ? AS v) SELECT v FROM w",
  };
  for (const std::string &Sql : Cases) {
    for (bool Prepared : {false, true}) {
      SCOPED_TRACE(Sql + (Prepared ? " prepared" : " direct"));
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, Rows), SQL_SUCCESS);
      std::memset(Statuses, 0xFF, sizeof Statuses);
      ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Values, 0, nullptr), SQL_SUCCESS);
      SQLRETURN R = SQL_SUCCESS;
      if (Prepared) {
        ASSERT_EQ(Prepare(Utf8ToString(Sql)), SQL_SUCCESS) << Diag();
        R = Dm.SQLExecute(Stmt);
      } else {
        R = ExecDirect(Utf8ToString(Sql));
      }
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(State(), "HYC00") << Diag();
      // The driver's own message must reach the application along with the state, not an error of
      // the server about the text.
      EXPECT_NE(Diag().find("array of parameters"), std::string::npos) << Diag();
      EXPECT_EQ(Statuses[0], SQL_PARAM_ERROR);
      EXPECT_EQ(Statuses[2], SQL_PARAM_UNUSED);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
      // The same handle, then the same connection, run the next statement.
      ASSERT_EQ(ExecDirect(Utf8ToString("SELECT 41 + 1")), SQL_SUCCESS) << Diag();
      SQLINTEGER Got = 0;
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      ASSERT_EQ(P.GetData(Stmt, 1, SQL_C_SLONG, &Got, 0, nullptr), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Got, 42);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      // One set of parameters gives its row.
      ASSERT_EQ(ExecDirect(Utf8ToString("SELECT ? AS v")), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      // Got still holds 42 from the query before, so reading 1 proves that the bound first value
      // went out and came back.
      ASSERT_EQ(P.GetData(Stmt, 1, SQL_C_SLONG, &Got, 0, nullptr), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Got, 1);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
  }
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
}

// An array whose markers pass the server's limit of 65,535 parameters a statement goes in
// several statements: with marker counts that divide 65,536 and row counts around the
// split, every row is stored once, in the order of the array.
TEST_F(TParametersTest, AnArrayPastTheParameterLimitStoresEveryRowOnceInOrder) {
  // The serial column numbers the rows in the order the server stores them, which is the only way
  // to check afterwards that splitting the array kept its order.
  Psql(std::string("ALTER TABLE ") + Table + " ADD COLUMN seq bigserial");
  struct TCase {
    int Markers;
    SQLULEN Rows;
  };
  // With one marker a statement can take 65535 rows, with two markers 32767, as 32768 rows would
  // need 65536 parameters. Each case is therefore past the limit: 65537 rows by two parameters,
  // and 32771 rows with 65542 parameters by seven.
  const TCase Cases[] = {{1, 70000}, {2, 40000}, {1, 65537}, {2, 32771}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Markers) + " markers x " + std::to_string(C.Rows) + " rows");
    // TRUNCATE does not set the serial back, so seq goes on counting from case to case. That is
    // why the check numbers the rows with row_number() over seq instead of comparing seq itself.
    Psql(std::string("TRUNCATE ") + Table);
    std::vector<SQLINTEGER> Ids(C.Rows);
    std::vector<SQLINTEGER> Values(C.Rows);
    for (SQLULEN I = 0; I < C.Rows; ++I) {
      Ids[I] = static_cast<SQLINTEGER>(I + 1);
      Values[I] = static_cast<SQLINTEGER>((I + 1) * 3);
    }
    SQLULEN Processed = 0;
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, C.Rows), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids.data(), 0, nullptr), SQL_SUCCESS);
    std::string Sql = std::string("INSERT INTO ") + Table + " (id) VALUES (?)";
    if (C.Markers == 2) {
      ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Values.data(), 0, nullptr), SQL_SUCCESS);
      Sql = std::string("INSERT INTO ") + Table + " (id, c_int4) VALUES (?, ?)";
    }
    ASSERT_EQ(Prepare(Utf8ToString(Sql)), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Processed, C.Rows);
    // The split must not show: the row count is the sum over the statements sent, and the
    // processed count covers the whole array.
    EXPECT_EQ(RowCount(), static_cast<SQLLEN>(C.Rows));
    // Row N of the array is the Nth row stored, with its own values.
    const std::string Wrong = C.Markers == 2 ? "c_int4 IS DISTINCT FROM 3 * id" : "c_int4 IS NOT NULL";
    // The total and the distinct count together rule out lost and repeated rows, and the lowest
    // and highest id show the range is complete. The first case gives 70000|70000|1|70000|0|0.
    EXPECT_EQ(Psql("SELECT count(*), count(DISTINCT id), min(id), max(id), count(*) FILTER (WHERE " + Wrong +
                   "), count(*) FILTER (WHERE id <> n) FROM (SELECT *, row_number() OVER (ORDER BY seq) AS n FROM " +
                   Table + ") s"),
              std::to_string(C.Rows) + "|" + std::to_string(C.Rows) + "|1|" + std::to_string(C.Rows) + "|0|0");
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr), SQL_SUCCESS);
  }
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
}

// Parameters bound once serve every text run on the handle after them, as C clients bind:
// texts without markers, with fewer markers or other ones in between, directly or prepared,
// with one set of values or an array; SQL_RESET_PARAMS alone ends them.
TEST_F(TParametersTest, BindingsOutliveTheTextsRunOnTheHandle) {
  // What a step does on the handle: run a text directly, prepare and run it, run the text prepared
  // last once more, drop the bindings, or bind the first parameter only.
  enum class TRun { Direct, Prepared, Execute, ResetParams, BindFirst };
  struct TStep {
    TRun Run;
    const char *Sql;  // "@" stands for the table
    SQLRETURN Expected;
    const char *State;
  };
  // A sequence binds two parameters once and then runs its steps in order on the same handle, so
  // each step meets what the steps before it left there.
  struct TSequence {
    const char *Name;
    SQLULEN Rows;  // the parameter set size, set before the binding
    std::vector<TStep> Steps;
    const char *Stored;  // id:c_varchar:c_int4 of each row
  };
  const char *Insert = "INSERT INTO @ (id, c_varchar) VALUES (?, ?)";
  // SQL_NO_DATA is the answer to an UPDATE that finds no rows. In the third sequence, ? + 10
  // stores id 11 from the bound 1, the insert adds 1:a, and the last update sets c_int4 to 1 + 5
  // where the text is a. In the fifth, the insert fails after the reset because only its first
  // marker has a binding again.
  const TSequence Sequences[] = {
      {"a query without markers, then an insert",
       1,
       {{TRun::Direct, "SELECT 1", SQL_SUCCESS, ""}, {TRun::Direct, Insert, SQL_SUCCESS, ""}},
       "1:a:-"},
      {"a prepared change without markers, then a prepared insert",
       1,
       {{TRun::Prepared, "UPDATE @ SET c_int2 = 0", SQL_NO_DATA, ""}, {TRun::Prepared, Insert, SQL_SUCCESS, ""}},
       "1:a:-"},
      {"fewer markers, then more",
       1,
       {{TRun::Prepared, "INSERT INTO @ (id) VALUES (? + 10)", SQL_SUCCESS, ""},
        {TRun::Direct, Insert, SQL_SUCCESS, ""},
        {TRun::Direct, "SELECT count(*) FROM @ WHERE id = ?", SQL_SUCCESS, ""},
        {TRun::Prepared, "UPDATE @ SET c_int4 = ? + 5 WHERE c_varchar = ?", SQL_SUCCESS, ""}},
       "1:a:6,11:-:-"},
      {"an array through texts without markers and with others",
       3,
       {{TRun::Direct, "UPDATE @ SET c_int2 = 0", SQL_NO_DATA, ""},
        {TRun::Prepared, Insert, SQL_SUCCESS, ""},
        {TRun::Direct, "UPDATE @ SET c_int2 = 0", SQL_SUCCESS, ""},
        {TRun::Direct, "DELETE FROM @ WHERE id = ?", SQL_SUCCESS, ""},
        {TRun::Prepared, "INSERT INTO @ (id, c_varchar, c_int4) VALUES (? + 20, ?, 7)", SQL_SUCCESS, ""}},
       "21:a:7,22:bb:7,23:ccc:7"},
      {"reset parameters are gone; a new binding serves the prepared text",
       1,
       {{TRun::Direct, Insert, SQL_SUCCESS, ""},
        {TRun::Prepared, "UPDATE @ SET c_int4 = ? + 1", SQL_SUCCESS, ""},
        {TRun::ResetParams, "", SQL_SUCCESS, ""},
        {TRun::Execute, "", SQL_ERROR, "07002"},
        {TRun::BindFirst, "", SQL_SUCCESS, ""},
        {TRun::Execute, "", SQL_SUCCESS, ""},
        {TRun::Direct, Insert, SQL_ERROR, "07002"},
        {TRun::Direct, "SELECT 1", SQL_SUCCESS, ""}},
       "1:a:2"},
  };
  SQLINTEGER Ids[3] = {1, 2, 3};
  char Names[3][8] = {"a", "bb", "ccc"};
  SQLLEN NameLengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  for (const TSequence &Q : Sequences) {
    SCOPED_TRACE(Q.Name);
    Psql(std::string("DELETE FROM ") + Table);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, Q.Rows), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, Names, 8, NameLengths), SQL_SUCCESS) << Diag();
    for (const TStep &S : Q.Steps) {
      std::string Sql = S.Sql;
      // Only the first @ is replaced, so a step may name the table once.
      if (const size_t At = Sql.find('@'); At != std::string::npos) {
        Sql.replace(At, 1, TableName);
      }
      SCOPED_TRACE(Sql);
      SQLRETURN R = SQL_SUCCESS;
      switch (S.Run) {
        case TRun::Direct:
          R = ExecDirect(Utf8ToString(Sql));
          break;
        case TRun::Prepared:
          ASSERT_EQ(Prepare(Utf8ToString(Sql)), SQL_SUCCESS) << Diag();
          R = Dm.SQLExecute(Stmt);
          break;
        case TRun::Execute:
          R = Dm.SQLExecute(Stmt);
          break;
        case TRun::ResetParams:
          R = Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
          break;
        case TRun::BindFirst:
          R = Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr);
          break;
      }
      EXPECT_EQ(R, S.Expected) << Diag();
      // The state is compared only after an error; the other steps leave it as an empty text in
      // the list.
      if (R == SQL_ERROR) {
        EXPECT_EQ(State(), S.State) << Diag();
      }
      // Closing frees the handle for the next text while the bindings stay, and a prepared text
      // stays as well, which the Execute steps depend on.
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
    EXPECT_EQ(Psql(std::string("SELECT string_agg(id || ':' || coalesce(c_varchar, '-') || ':' || "
                               "coalesce(c_int4::text, '-'), ',' ORDER BY id) FROM ") +
                   Table),
              Q.Stored);
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  }
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
}

// Loads 100000 rows by running one prepared insert 100 times over the same bound arrays. It checks
// totals that can be worked out beforehand and prints the speed, which is not judged.
TEST_F(TParametersTest, PreparedInsertOfManyRowsInArrays) {
  constexpr SQLULEN ArraySize = 1000;
  constexpr int Total = 100000;
  std::vector<SQLINTEGER> Ids(ArraySize);
  std::vector<SQLDOUBLE> Values(ArraySize);
  std::vector<std::array<char, 24>> Names(ArraySize);
  std::vector<SQLLEN> NameLengths(ArraySize, SQL_NTS);
  SQLULEN Processed = 0;
  ASSERT_EQ(Prepare(Utf8ToString(std::string("INSERT INTO ") + Table + " (id, c_float, c_varchar) VALUES (?, ?, ?)")),
            SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, ArraySize), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids.data(), 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Values.data(), 0, nullptr), SQL_SUCCESS);
  // The 24 is the width of one std::array element and so the distance between names; the column
  // size of 23 leaves out the terminating zero.
  ASSERT_EQ(Bind(3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 23, 0, Names.data(), 24, NameLengths.data()),
            SQL_SUCCESS);
  const auto Start = std::chrono::steady_clock::now();
  for (int Base = 0; Base < Total; Base += static_cast<int>(ArraySize)) {
    // The arrays are refilled in place for each execution. They must not be resized, because the
    // bound addresses would then no longer be valid.
    for (SQLULEN I = 0; I < ArraySize; ++I) {
      const int Id = Base + static_cast<int>(I) + 1;
      Ids[I] = Id;
      // Quarters are exact in binary floating point, so the sum has no rounding error and can be
      // compared as text.
      Values[I] = Id / 4.0;
      std::snprintf(Names[I].data(), Names[I].size(), "row %d", Id);
    }
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    // An assertion, not an expectation: if one execution handled fewer rows, the final totals
    // would be wrong anyway.
    ASSERT_EQ(Processed, ArraySize);
  }
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::printf("[ perf     ] prepared INSERT of %d rows in arrays of %zu: %.2f s, %.0f rows/s\n", Total,
              static_cast<size_t>(ArraySize), Seconds, Total / Seconds);
  // The ids from 1 to 100000 add up to 100000 * 100001 / 2 = 5000050000, and a quarter of that is
  // 1250012500. The highest name is "row 99999" and not "row 100000", because the names compare as
  // text.
  EXPECT_EQ(Psql(std::string("SELECT count(*), sum(id), max(c_varchar), sum(c_float) FROM ") + Table),
            std::to_string(Total) + "|5000050000|row 99999|1250012500");
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
}

}  // namespace
}  // namespace qn
