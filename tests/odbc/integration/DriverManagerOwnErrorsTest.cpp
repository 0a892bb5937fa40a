// Errors the driver raises itself, through the real unixODBC Driver Manager against the
// test server: values an application binds that the server's type cannot take, a routine
// that {call} cannot pass arguments to, a C type the driver cannot send, and the driver's
// checks of a call. Each says in words what is wrong, with the SQLSTATE of its class and the
// driver's tag alone (no data source tag, no source file or line), and the connection goes on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::Wide;

struct TDmParams {
  static const TDmParams &Get() {
    static const TDmParams *T = new TDmParams();  // kept for the process, as the Driver Manager is
    return *T;
  }
  TDmParams() : Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL) {}
  test::TLoadedLibrary Library;
  decltype(&::SQLBindParameter) BindParameter = Library.Get<decltype(&::SQLBindParameter)>("SQLBindParameter");
  decltype(&::SQLGetDescFieldW) GetDescFieldW = Library.Get<decltype(&::SQLGetDescFieldW)>("SQLGetDescFieldW");
};

constexpr const char *DriverTag = "[Mavrel][ODBC]";
constexpr const char *ServerTag = "[Mavrel][ODBC][Redshift]";

class TOwnErrorsTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    T = "own_errors_" + std::to_string(getpid());
    Psql("DROP TABLE IF EXISTS " + T + "; CREATE TABLE " + T +
         " (id int, n int, s smallint, b boolean, d date, tm time, ts timestamp)");
  }
  void TearDown() override {
    if (!T.empty() && Stmt != nullptr) {
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      Psql("DROP TABLE IF EXISTS " + T + "; DROP FUNCTION IF EXISTS " + T + "_v(VARIADIC int[])");
    }
    test::TDmStatementTest::TearDown();
  }
  // ExpectOwnRecord: one record of State whose message has the driver's tag alone, starts
  // with Text after it, and names no source file or line.
  void ExpectOwnRecord(const std::string &State, const std::string &Text) {
    const std::string Records = Diag();
    EXPECT_EQ(Records.substr(0, 6), State + " ") << Records;
    EXPECT_EQ(Records.substr(6, std::strlen(DriverTag) + Text.size()), DriverTag + Text) << Records;
    EXPECT_EQ(Records.find(ServerTag), std::string::npos) << Records;
    EXPECT_EQ(Records.find(".cpp"), std::string::npos) << Records;
    EXPECT_EQ(Records.find(", line "), std::string::npos) << Records;
    EXPECT_EQ(Records.find("variant"), std::string::npos) << Records;
    EXPECT_EQ(Records.find('\n'), Records.size() - 1) << Records;
  }
  // ExpectConnectionGoesOn: the next statement on the handle runs.
  void ExpectConnectionGoesOn() {
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }

  const TDmParams &P = TDmParams::Get();
  std::string T;
};

// Text bound as wide text (as Qt binds a QString) into a typed column: the server's type
// decides, and a value it cannot take is the application's error of its class.
TEST_F(TOwnErrorsTest, BoundTextTheColumnsTypeCannotTakeIsRefusedWithItsState) {
  struct TCase {
    const char *Column;
    const char *Text;
    const char *State;
    const char *Message;
  };
  static const TCase Cases[] = {
      {"n", "99999999999", "22003",
       "Numeric value out of range: a parameter's value does not fit the server's type for it (integer)"},
      {"s", "70000", "22003",
       "Numeric value out of range: a parameter's value does not fit the server's type for it (smallint)"},
      {"n", "abc", "22018",
       "Invalid character value for cast specification: a parameter's value is not a valid value of the server's "
       "type for it (integer)"},
      {"b", "maybe", "22018",
       "Invalid character value for cast specification: a parameter's value is not a valid value of the server's "
       "type for it (boolean)"},
      {"d", "2020-13-45", "22007", "Invalid datetime format: a parameter's text is not a valid date"},
      {"d", "hello", "22007", "Invalid datetime format: a parameter's text is not a valid date"},
      {"tm", "25:99:00", "22007", "Invalid datetime format: a parameter's text is not a valid time"},
      {"ts", "2020-01-01 25:00:00", "22007", "Invalid datetime format: a parameter's text is not a valid timestamp"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Column) + " = " + C.Text);
    const String Text = Utf8ToString(C.Text);
    std::vector<SQLWCHAR> Value = Wide(Text);
    SQLLEN Length = SQL_NTS;
    ASSERT_EQ(Prepare(Utf8ToString("INSERT INTO " + T + " (id, " + C.Column + ") VALUES (1, ?)")), SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(P.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, Value.data(), 0, &Length),
              SQL_SUCCESS);
    EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
    ExpectOwnRecord(C.State, C.Message);
    ExpectConnectionGoesOn();
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM " + T), "0");
}

// A timestamp structure with a field out of range is a datetime field overflow; a value the
// driver itself cannot read keeps its state and has the driver's tag too, while a refusal
// of the server keeps the data source's tag.
TEST_F(TOwnErrorsTest, StructuresAndReadValuesTellTheirOwnState) {
  SQL_TIMESTAMP_STRUCT Stamp = {2020, 1, 1, 25, 0, 0, 0};
  SQLLEN Length = 0;
  ASSERT_EQ(
      P.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &Stamp, 0, &Length),
      SQL_SUCCESS);
  EXPECT_EQ(ExecDirect(Utf8ToString("INSERT INTO " + T + " (id, ts) VALUES (2, ?)")), SQL_ERROR);
  ExpectOwnRecord("22008", "Datetime field overflow: a field of a parameter's timestamp is outside its range");
  ExpectConnectionGoesOn();

  SQLRETURN R = ExecDirect(u"SELECT 'NaN'::numeric");
  if (SQL_SUCCEEDED(R)) {
    R = Dm.SQLFetch(Stmt);
  }
  EXPECT_EQ(R, SQL_ERROR);
  ExpectOwnRecord("22003", "Numeric value out of range: NaN has no decimal form");
  ExpectConnectionGoesOn();

  EXPECT_EQ(ExecDirect(u"SELECT 1/0"), SQL_ERROR);
  EXPECT_EQ(Diag(), std::string("22012 ") + ServerTag + "division by zero\n");
}

// The driver's checks of a call (an output pointer that is null) name the driver alone: the
// data source raised nothing. A notice and an error of the server keep the data source's tag.
TEST_F(TOwnErrorsTest, TheDriversOwnChecksCarryItsTagAlone) {
  SQLHANDLE Ard = nullptr;
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_APP_ROW_DESC, &Ard, 0, nullptr), SQL_SUCCESS) << Diag();
  struct TCase {
    const char *Name;
    std::function<SQLRETURN()> Call;
    SQLSMALLINT HandleType;
    SQLHANDLE Handle;
    std::string Record;  // the one record, "STATE message"
  };
  const TCase Cases[] = {
      {"SQLGetStmtAttr without a value buffer",
       [&] { return Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0, nullptr); }, SQL_HANDLE_STMT, Stmt,
       std::string("HY009 ") + DriverTag + "Invalid null pointer for argument ValuePtr"},
      {"SQLGetDescField without a value buffer",
       [&] { return P.GetDescFieldW(Ard, 0, SQL_DESC_ARRAY_SIZE, nullptr, 0, nullptr); }, SQL_HANDLE_DESC, Ard,
       std::string("HY009 ") + DriverTag + "Invalid null pointer for argument ValuePtr"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Call(), SQL_ERROR);
    EXPECT_EQ(Diag(C.HandleType, C.Handle), C.Record + "\n");
    ExpectConnectionGoesOn();
  }

  // The server's words: its notice and its error.
  EXPECT_EQ(ExecDirect(Utf8ToString("DROP TABLE IF EXISTS " + T + "_none")), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Diag(), std::string("01000 ") + ServerTag + "table \"" + T + "_none\" does not exist, skipping\n");
  EXPECT_EQ(ExecDirect(Utf8ToString("SELECT no_such_column FROM " + T)), SQL_ERROR);
  EXPECT_EQ(Diag(), std::string("42703 ") + ServerTag + "column \"no_such_column\" does not exist\n");
}

// A routine with a variadic argument takes any number of values, which the markers of a
// {call} cannot stand for: the call is refused before anything runs.
TEST_F(TOwnErrorsTest, AVariadicRoutineInACallIsRefusedInWords) {
  Psql("CREATE FUNCTION " + T + "_v(VARIADIC xs int[]) RETURNS int LANGUAGE sql AS 'SELECT 1'");
  SQLINTEGER V = 5;
  SQLLEN Length = 0;
  ASSERT_EQ(P.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &V, 0, &Length), SQL_SUCCESS);
  EXPECT_EQ(ExecDirect(Utf8ToString("{call " + T + "_v(?)}")), SQL_ERROR);
  ExpectOwnRecord("HYC00", "Optional feature not implemented: the routine \"" + T +
                               "_v\" takes a variable number of arguments (VARIADIC), which a procedure call cannot "
                               "pass");
  ExpectConnectionGoesOn();
}

// An interval structure bound for an interval parameter: the driver has no value form for
// it, and says so instead of naming its internal type number.
TEST_F(TOwnErrorsTest, ACTypeTheDriverCannotSendIsARestrictedType) {
  SQL_INTERVAL_STRUCT Interval = {};
  Interval.interval_type = SQL_IS_SECOND;
  Interval.intval.day_second.second = 5;
  SQLLEN Length = 0;
  ASSERT_EQ(P.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_INTERVAL_SECOND, SQL_INTERVAL_SECOND, 10, 0, &Interval, 0,
                            &Length),
            SQL_SUCCESS);
  EXPECT_EQ(ExecDirect(u"SELECT ?"), SQL_ERROR);
  const std::string Records = Diag();
  EXPECT_EQ(Records.substr(0, 6), "07006 ") << Records;
  EXPECT_EQ(Records.substr(6, std::strlen(DriverTag) + 1), DriverTag + std::string("R")) << Records;
  EXPECT_NE(Records.find("the driver cannot send a value of the parameter's C type as its SQL type"), std::string::npos)
      << Records;
  EXPECT_EQ(Records.find("Cannot convert type"), std::string::npos) << Records;
  ExpectConnectionGoesOn();
}

}  // namespace
}  // namespace qn
