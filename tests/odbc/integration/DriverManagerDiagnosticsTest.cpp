// Diagnostics through the real unixODBC Driver Manager against the test server: the
// server's own SQLSTATEs and texts, a session that ends under a statement, server notices
// as warnings, the native code, and the answers to unknown information types and
// attributes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

// The Driver Manager's entry points the statement fixture does not load.
struct TDmExtra {
  static const TDmExtra &Get() {
    static const TDmExtra *Extra = new TDmExtra();  // kept, like the fixture's own
    return *Extra;
  }
  TDmExtra() {
    // Never closed: the Driver Manager stays loaded for the process anyway.
    static const auto *Library = new test::TLoadedLibrary("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    GetInfoW = Library->Get<decltype(GetInfoW)>("SQLGetInfoW");
    GetConnectAttrW = Library->Get<decltype(GetConnectAttrW)>("SQLGetConnectAttrW");
    GetDiagFieldW = Library->Get<decltype(GetDiagFieldW)>("SQLGetDiagFieldW");
    GetData = Library->Get<decltype(GetData)>("SQLGetData");
    BindParameter = Library->Get<decltype(BindParameter)>("SQLBindParameter");
  }
  decltype(&::SQLGetInfoW) GetInfoW = nullptr;
  decltype(&::SQLGetConnectAttrW) GetConnectAttrW = nullptr;
  decltype(&::SQLGetDiagFieldW) GetDiagFieldW = nullptr;
  decltype(&::SQLGetData) GetData = nullptr;
  decltype(&::SQLBindParameter) BindParameter = nullptr;
};

// One diagnostic record as the application reads it.
struct TRecord {
  SQLRETURN Result = SQL_ERROR;
  std::string State;
  std::string Message;
  SQLINTEGER Native = 0;
};

class TDiagnosticsTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_NE(X.GetInfoW, nullptr);
    ASSERT_NE(X.GetConnectAttrW, nullptr);
    ASSERT_NE(X.GetDiagFieldW, nullptr);
    ASSERT_NE(X.GetData, nullptr);
    ASSERT_NE(X.BindParameter, nullptr);
  }
  TRecord Record(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber) const {
    SQLWCHAR StateText[6] = {0};
    SQLWCHAR Message[1024] = {0};
    SQLSMALLINT Length = 0;
    TRecord R;
    R.Native = -12345;  // what a caller's stack may hold
    R.Result = Dm.SQLGetDiagRecW(HandleType, Handle, RecNumber, StateText, &R.Native, Message, 1024, &Length);
    R.State = Utf8(FromWide(StateText));
    R.Message = Utf8(FromWide(Message));
    return R;
  }
  TRecord Record(SQLSMALLINT RecNumber = 1) const { return Record(SQL_HANDLE_STMT, Stmt, RecNumber); }
  SQLUINTEGER ConnectionDead() const {
    SQLUINTEGER Value = 0xDEAD;
    EXPECT_EQ(X.GetConnectAttrW(Dbc, SQL_ATTR_CONNECTION_DEAD, &Value, 0, nullptr), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DBC, Dbc);
    return Value;
  }
  std::string Scalar(std::u16string_view SQL) const {
    if (!SQL_SUCCEEDED(ExecDirect(SQL)) || !SQL_SUCCEEDED(Dm.SQLFetch(Stmt))) {
      ADD_FAILURE() << Diag();
      return std::string();
    }
    SQLCHAR Buffer[64] = {0};
    SQLLEN Indicator = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(X.GetData(Stmt, 1, SQL_C_CHAR, Buffer, sizeof(Buffer), &Indicator))) << Diag();
    EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
    return reinterpret_cast<const char *>(Buffer);
  }

  const TDmExtra &X = TDmExtra::Get();
};

constexpr const char *Prefix = "[Mavrel][ODBC][Redshift]";

TEST_F(TDiagnosticsTest, ServerErrorsKeepTheServersStateAndText) {
  ASSERT_EQ(ExecDirect(u"CREATE TEMP TABLE diag_t (id int NOT NULL PRIMARY KEY, v int)"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(ExecDirect(u"INSERT INTO diag_t VALUES (1, 1)"), SQL_SUCCESS) << Diag();
  struct TCase {
    const char16_t *SQL;
    const char *State;
    const char *Message;  // after the prefix
  };
  const TCase Cases[] = {
      {u"INSERT INTO diag_t VALUES (NULL, 2)", "23502",
       "null value in column \"id\" of relation \"diag_t\" violates not-null constraint\n"
       "DETAIL: Failing row contains (null, 2)."},
      {u"INSERT INTO diag_t VALUES (1, 3)", "23505",
       "duplicate key value violates unique constraint \"diag_t_pkey\"\nDETAIL: Key (id)=(1) already exists."},
      {u"SELECT * FROM diag_no_such_table", "42P01", "relation \"diag_no_such_table\" does not exist"},
      {u"SELECT no_such_column FROM diag_t", "42703", "column \"no_such_column\" does not exist"},
      {u"SELEC 1", "42601", "syntax error at or near \"SELEC\""},
      {u"SELECT 1 / 0", "22012", "division by zero"},
      {u"SELECT 'x'::int", "22P02", "invalid input syntax for type integer: \"x\""},
      {u"DO $$ BEGIN RAISE EXCEPTION USING ERRCODE = '40001', MESSAGE = 'could not serialize access', "
       u"HINT = 'Retry the transaction.'; END $$",
       "40001", "could not serialize access\nHINT: Retry the transaction."},
      {u"SELECT pg_cancel_backend(pg_backend_pid()), pg_sleep(5)", "57014", "canceling statement due to user request"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    EXPECT_EQ(ExecDirect(C.SQL), SQL_ERROR);
    TRecord R = Record();
    EXPECT_EQ(R.Result, SQL_SUCCESS);
    EXPECT_EQ(R.State, C.State) << R.Message;
    EXPECT_EQ(R.Message, std::string(Prefix) + C.Message);
    EXPECT_EQ(R.Native, 0);  // written: the server sends no native code
    EXPECT_EQ(Record(2).Result, SQL_NO_DATA);
    // The statement is usable again.
    EXPECT_EQ(Scalar(u"SELECT 6 * 7"), "42");
  }
  // An error the server sends among the rows comes with the fetch that meets it.
  SQLRETURN Result =
      ExecDirect(u"SELECT CASE WHEN x = 50000 THEN 1 / (x - x) ELSE x END FROM generate_series(1, 60000) x");
  int Rows = 0;
  while (Result == SQL_SUCCESS) {
    Result = Dm.SQLFetch(Stmt);
    Rows += Result == SQL_SUCCESS ? 1 : 0;
  }
  EXPECT_EQ(Result, SQL_ERROR);
  EXPECT_LT(Rows, 50000);
  EXPECT_EQ(Record().State, "22012") << Diag();
  EXPECT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Scalar(u"SELECT 6 * 7"), "42");

  // The same through a prepared statement and its execution.
  ASSERT_EQ(Prepare(u"INSERT INTO diag_t VALUES (?, 4)"), SQL_SUCCESS) << Diag();
  SQLINTEGER Id = 1;
  SQLLEN IdLength = 0;
  ASSERT_EQ(X.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLength), SQL_SUCCESS)
      << Diag();
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(Record().State, "23505") << Diag();
  // A text refused before it reaches the server keeps the driver's own state.
  EXPECT_EQ(ExecDirect(u"SELECT {fn SPACE(x)}"), SQL_ERROR);
  EXPECT_EQ(Record().State, "42000") << Diag();
}

TEST_F(TDiagnosticsTest, GetDiagRecWritesTheNativeCodeAndRefusesANegativeLength) {
  EXPECT_EQ(ExecDirect(u"SELECT * FROM diag_no_such_table"), SQL_ERROR);
  SQLWCHAR StateText[6] = {0};
  SQLWCHAR Message[256] = {0};
  SQLINTEGER Native = 1901901552;
  SQLSMALLINT Length = 0;
  EXPECT_EQ(Dm.SQLGetDiagRecW(SQL_HANDLE_STMT, Stmt, 1, StateText, &Native, Message, 256, &Length), SQL_SUCCESS);
  EXPECT_EQ(Native, 0);
  EXPECT_EQ(Utf8(FromWide(StateText)), "42P01");
  for (SQLWCHAR *Buffer : {Message, static_cast<SQLWCHAR *>(nullptr)}) {
    SCOPED_TRACE(Buffer != nullptr ? "with a buffer" : "without a buffer");
    EXPECT_EQ(Dm.SQLGetDiagRecW(SQL_HANDLE_STMT, Stmt, 1, StateText, &Native, Buffer, -3, &Length), SQL_ERROR);
    SQLSMALLINT FieldLength = 0;
    EXPECT_EQ(X.GetDiagFieldW(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_MESSAGE_TEXT, Buffer, -3, &FieldLength), SQL_ERROR);
  }
  // SQLGetDiagField agrees with the record.
  SQLWCHAR FieldState[6] = {0};
  SQLSMALLINT FieldLength = 0;
  EXPECT_EQ(X.GetDiagFieldW(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_SQLSTATE, FieldState, sizeof(FieldState), &FieldLength),
            SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(FieldState)), "42P01");
  Native = 77;
  EXPECT_EQ(X.GetDiagFieldW(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_NATIVE, &Native, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Native, 0);
}

TEST_F(TDiagnosticsTest, ASessionEndedUnderTheConnectionIsACommunicationLinkFailure) {
  EXPECT_EQ(ConnectionDead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
  const std::string Pid = Scalar(u"SELECT pg_backend_pid()");
  ASSERT_FALSE(Pid.empty());
  EXPECT_EQ(Psql("SELECT pg_terminate_backend(" + Pid + ")"), "t");
  EXPECT_EQ(ExecDirect(u"SELECT 1"), SQL_ERROR);
  TRecord R = Record();
  EXPECT_EQ(R.State, "08S01") << R.Message;
  EXPECT_EQ(R.Message.substr(0, std::string(Prefix).size()), Prefix);
  EXPECT_EQ(ConnectionDead(), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  // Every further request says the same; a new statement too.
  EXPECT_EQ(ExecDirect(u"SELECT 2"), SQL_ERROR);
  EXPECT_EQ(Record().State, "08S01") << Record().Message;
  SQLHANDLE Other = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  EXPECT_EQ(ExecDirect(Other, u"SELECT 3"), SQL_ERROR);
  EXPECT_EQ(Record(SQL_HANDLE_STMT, Other, 1).State, "08S01");
  EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Other), SQL_SUCCESS);
  // The dead connection still disconnects, and a new connect on the handle is alive.
  EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  Stmt = nullptr;
  EXPECT_EQ(Dm.SQLDisconnect(Dbc), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
}

TEST_F(TDiagnosticsTest, ACommitOnAnEndedSessionIsACommunicationLinkFailure) {
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, Dbc);
  ASSERT_EQ(ExecDirect(u"CREATE TEMP TABLE diag_tx (id int)"), SQL_SUCCESS) << Diag();
  const std::string Pid = Scalar(u"SELECT pg_backend_pid()");
  ASSERT_FALSE(Pid.empty());
  EXPECT_EQ(Psql("SELECT pg_terminate_backend(" + Pid + ")"), "t");
  EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "08S01") << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(ConnectionDead(), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  // The session took its transaction with it: the disconnect is not held for it.
  EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  Stmt = nullptr;
  EXPECT_EQ(Dm.SQLDisconnect(Dbc), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
}

TEST_F(TDiagnosticsTest, ServerNoticesAreWarningsOfTheCallThatCausedThem) {
  struct TCase {
    const char16_t *SQL;
    SQLRETURN Expected;
    std::vector<std::string> Records;  // "STATE message" after the prefix
  };
  const TCase Cases[] = {
      {u"DROP TABLE IF EXISTS diag_missing_table",
       SQL_SUCCESS_WITH_INFO,
       {"01000 table \"diag_missing_table\" does not exist, skipping"}},
      {u"DO $$ BEGIN RAISE NOTICE 'first %', 1; RAISE INFO 'second'; "
       u"RAISE WARNING 'third' USING DETAIL = 'more', HINT = 'advice'; END $$",
       SQL_SUCCESS_WITH_INFO,
       {"01000 first 1", "01000 second", "01000 third\nDETAIL: more\nHINT: advice"}},
      {u"CREATE TEMP TABLE diag_quiet (id int)", SQL_SUCCESS, {}},
      {u"DO $$ BEGIN RAISE NOTICE 'before the error'; RAISE EXCEPTION 'the error'; END $$",
       SQL_ERROR,
       {"P0001 the error", "01000 before the error"}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.SQL));
    EXPECT_EQ(ExecDirect(C.SQL), C.Expected) << Diag();
    std::vector<std::string> Got;
    for (SQLSMALLINT I = 1;; ++I) {
      TRecord R = Record(I);
      if (!SQL_SUCCEEDED(R.Result)) {
        break;
      }
      EXPECT_EQ(R.Message.substr(0, std::string(Prefix).size()), Prefix);
      Got.push_back(R.State + " " + R.Message.substr(std::string(Prefix).size()));
    }
    EXPECT_EQ(Got, C.Records);
  }

  // A procedure's notices come with its call; a query's with its execution, before its rows.
  ASSERT_EQ(ExecDirect(u"CREATE PROCEDURE pg_temp.diag_proc() LANGUAGE plpgsql AS $$ BEGIN "
                       u"RAISE INFO 'from the procedure'; END $$"),
            SQL_SUCCESS)
      << Diag();
  EXPECT_EQ(ExecDirect(u"CALL pg_temp.diag_proc()"), SQL_SUCCESS_WITH_INFO) << Diag();
  EXPECT_EQ(Record().Message, std::string(Prefix) + "from the procedure");
  ASSERT_EQ(ExecDirect(u"CREATE FUNCTION pg_temp.diag_fn() RETURNS int LANGUAGE plpgsql AS $$ BEGIN "
                       u"RAISE NOTICE 'from the function'; RETURN 5; END $$"),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(Prepare(u"SELECT pg_temp.diag_fn()"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS_WITH_INFO) << Diag();
  EXPECT_EQ(Record().State, "01000");
  EXPECT_EQ(Record().Message, std::string(Prefix) + "from the function");
  EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
  // A notice raised by a statement the connection ran belongs to that call only.
  EXPECT_EQ(ExecDirect(u"SELECT 1"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Record().Result, SQL_NO_DATA);
}

TEST_F(TDiagnosticsTest, UnknownInformationTypesAndAttributesAreInvalidNotUnsupported) {
  SQLWCHAR Text[64] = {0};
  SQLSMALLINT Length = 0;
  // A type no ODBC version defines, and a driver-specific one this driver has not.
  for (SQLUSMALLINT Type : {4711, 1999}) {
    SCOPED_TRACE(Type);
    EXPECT_EQ(X.GetInfoW(Dbc, Type, Text, sizeof(Text), &Length), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "HY096") << Diag(SQL_HANDLE_DBC, Dbc);
  }
  for (SQLINTEGER Attribute : {4711, SQL_DRIVER_CONN_ATTR_BASE + 7}) {
    SCOPED_TRACE(Attribute);
    EXPECT_EQ(Dm.SQLSetConnectAttrW(Dbc, Attribute, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "HY092") << Diag(SQL_HANDLE_DBC, Dbc);
    SQLUINTEGER Value = 0;
    EXPECT_EQ(X.GetConnectAttrW(Dbc, Attribute, &Value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "HY092") << Diag(SQL_HANDLE_DBC, Dbc);
  }
  // Asynchronous execution: off is the setting there is; on is not offered.
  SQLULEN Async = 99;
  EXPECT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(X.GetConnectAttrW(Dbc, SQL_ATTR_ASYNC_ENABLE, &Async, 0, nullptr), SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Async, static_cast<SQLULEN>(SQL_ASYNC_ENABLE_OFF));
  EXPECT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "HYC00") << Diag(SQL_HANDLE_DBC, Dbc);
  Async = 99;
  EXPECT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
            SQL_SUCCESS)
      << Diag();
  EXPECT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_ASYNC_ENABLE, &Async, 0, nullptr), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Async, static_cast<SQLULEN>(SQL_ASYNC_ENABLE_OFF));
  EXPECT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_ERROR);
  EXPECT_EQ(State(), "HYC00") << Diag();
  // Read-only access is not kept: 01S02, and the mode reads back as read-write.
  EXPECT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(SQL_HANDLE_DBC, Dbc), "01S02") << Diag(SQL_HANDLE_DBC, Dbc);
  SQLUINTEGER Mode = 99;
  EXPECT_EQ(X.GetConnectAttrW(Dbc, SQL_ATTR_ACCESS_MODE, &Mode, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Mode, static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
  EXPECT_EQ(ExecDirect(u"CREATE TEMP TABLE diag_still_writable (id int)"), SQL_SUCCESS) << Diag();
}

// Joining the application's distributed transaction needs the coordinator's helper library,
// which no Linux host has: the attribute is refused with the binding's own reason.
TEST_F(TDiagnosticsTest, EnlistingInADistributedTransactionFindsNoCoordinator) {
  int Transaction = 0;  // what would be the application's ITransaction
  EXPECT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_ENLIST_IN_DTC, &Transaction, SQL_IS_POINTER), SQL_ERROR);
  const TRecord R = Record(SQL_HANDLE_DBC, Dbc, 1);
  EXPECT_EQ(R.State, "HYC00");
  EXPECT_NE(R.Message.find("Can not find xolehlp.dll"), std::string::npos) << R.Message;
  // Ending an enlistment needs no coordinator: there never is one to end.
  EXPECT_EQ(
      Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_ENLIST_IN_DTC, reinterpret_cast<SQLPOINTER>(SQL_DTC_DONE), SQL_IS_POINTER),
      SQL_ERROR);
  const TRecord Done = Record(SQL_HANDLE_DBC, Dbc, 1);
  EXPECT_EQ(Done.State, "HYC00");
  EXPECT_NE(Done.Message.find("MS DTC transactions not supported"), std::string::npos) << Done.Message;
  // The connection is as good as before.
  EXPECT_EQ(Scalar(u"SELECT 1"), "1");
}

}  // namespace
}  // namespace qn
