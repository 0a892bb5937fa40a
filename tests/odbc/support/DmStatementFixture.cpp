/*
 * Loads the Driver Manager's functions by name and runs statements through them against the test
 * server. SetUp goes from environment to connection to statement, and TearDown goes back the other
 * way. The helpers use the handles SetUp left and convert text to and from SQLWCHAR; ExecDirect
 * and Prepare hand the return code to the test without judging it.
 */
#include "odbc/support/DmStatementFixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "odbc/support/DriverManagerFixture.h"
#include "runtime/SysUtils.h"
#include "support/Psql.h"

namespace qn::test {

const TDm &TDm::Get() {
  // The initialiser runs once, even with several threads. A failed load is kept too: later calls
  // get the same object with Loaded false and null function pointers, so check Loaded before
  // calling through it.
  static const TDm *Dm = [] {
    auto *D = new TDm();  // kept for the process: the Driver Manager's caches are never freed
    // Never closed: the leak checker names the Driver Manager's own leftovers by module.
    static const auto *LibraryPtr = new TLoadedLibrary("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    const TLoadedLibrary &Library = *LibraryPtr;
    D->Loaded = Library.Loaded();
    D->Error = Library.Error();
    if (!D->Loaded) {
      return D;
    }
// QN_DM_LOAD(SQLFetch) sets D->SQLFetch from the symbol "SQLFetch", cast to the type sqlext.h or
// sql.h declares, so each name here needs a field in TDm.
#define QN_DM_LOAD(Name) D->Name = Library.Get<decltype(&::Name)>(#Name);
    QN_DM_LOAD(SQLAllocHandle)
    QN_DM_LOAD(SQLFreeHandle)
    QN_DM_LOAD(SQLSetEnvAttr)
    QN_DM_LOAD(SQLDriverConnectW)
    QN_DM_LOAD(SQLDisconnect)
    QN_DM_LOAD(SQLGetDiagRecW)
    QN_DM_LOAD(SQLExecDirectW)
    QN_DM_LOAD(SQLPrepareW)
    QN_DM_LOAD(SQLExecute)
    QN_DM_LOAD(SQLRowCount)
    QN_DM_LOAD(SQLNumResultCols)
    QN_DM_LOAD(SQLNumParams)
    QN_DM_LOAD(SQLNativeSqlW)
    QN_DM_LOAD(SQLCancel)
    QN_DM_LOAD(SQLCloseCursor)
    QN_DM_LOAD(SQLFreeStmt)
    QN_DM_LOAD(SQLMoreResults)
    QN_DM_LOAD(SQLGetStmtAttrW)
    QN_DM_LOAD(SQLSetStmtAttrW)
    QN_DM_LOAD(SQLSetConnectAttrW)
    QN_DM_LOAD(SQLEndTran)
    QN_DM_LOAD(SQLFetch)
    QN_DM_LOAD(SQLBindParameter)
    QN_DM_LOAD(SQLBindCol)
    QN_DM_LOAD(SQLDescribeColW)
    QN_DM_LOAD(SQLGetData)
    QN_DM_LOAD(SQLTablesW)
    QN_DM_LOAD(SQLColumnsW)
#undef QN_DM_LOAD
    return D;
  }();
  return *Dm;
}

void TDmStatementTest::SetUp() {
  TTestServerTest::SetUp();
  // A skip or fatal assertion in the base SetUp only leaves that method, so it has to be tested
  // here.
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  // Sets the variables that lead to the private odbcinst.ini, so it precedes the first call
  // through Dm.
  ASSERT_FALSE(PrivateOdbcConfig(Server()).empty());
  ASSERT_TRUE(Dm.Loaded) << Dm.Error << " (Debian package unixodbc)";
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_SUCCESS);
  // The version travels in the pointer argument itself, and ODBC wants it set before a connection
  // handle is allocated.
  ASSERT_EQ(Dm.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{OdbcVersion()}), 0),
            SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
  std::vector<SQLWCHAR> In =
      Wide(Utf8ToString("DRIVER={Quillonar Test};Server=" + (ConnectPort() != 0 ? std::string("127.0.0.1") : Server().Host) +
                        ";Port=" +
                        std::to_string(ConnectPort() != 0 ? ConnectPort() : Server().Port) +
                        ";Database=" + Server().Database + ";User ID=" + Server().Scram.User +
                        ";Password=" + Server().Scram.Password + ";SSL Mode=disable"));
  SQLSMALLINT OutLength = 0;
  SQLWCHAR Out[1024] = {0};
  SQLRETURN R = Dm.SQLDriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 1024, &OutLength, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_DBC, Dbc);
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
}

// Also runs after a SetUp that stopped halfway, so each handle is tested for null.
void TDmStatementTest::TearDown() {
  if (Stmt != nullptr) {
    EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  }
  if (Dbc != nullptr) {
    // The result is ignored: without an open connection this call fails, and the handle must still
    // be freed.
    Dm.SQLDisconnect(Dbc);
    EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  }
  if (Env != nullptr) {
    EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
  }
}

std::string TDmStatementTest::Diag(SQLSMALLINT HandleType, SQLHANDLE Handle) const {
  std::string Out;
  for (SQLSMALLINT I = 1;; ++I) {
    SQLWCHAR StateText[6] = {0};
    SQLWCHAR Message[1024] = {0};
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    SQLRETURN R = Dm.SQLGetDiagRecW(HandleType, Handle, I, StateText, &Native, Message, 1024, &Length);
    // Records count from 1; SQL_NO_DATA after the last one ends the loop, and so does an error. A
    // message too long for the buffer comes cut with SQL_SUCCESS_WITH_INFO and is kept.
    if (R != SQL_SUCCESS && R != SQL_SUCCESS_WITH_INFO) {
      return Out;
    }
    Out += Utf8(FromWide(StateText)) + " " + Utf8(FromWide(Message)) + "\n";
  }
}

std::string TDmStatementTest::State(SQLSMALLINT HandleType, SQLHANDLE Handle) const {
  SQLWCHAR StateText[6] = {0};
  SQLWCHAR Message[1024] = {0};
  SQLINTEGER Native = 0;
  SQLSMALLINT Length = 0;
  SQLRETURN R = Dm.SQLGetDiagRecW(HandleType, Handle, 1, StateText, &Native, Message, 1024, &Length);
  return SQL_SUCCEEDED(R) ? Utf8(FromWide(StateText)) : std::string();
}

SQLRETURN TDmStatementTest::ExecDirect(SQLHANDLE Handle, std::u16string_view SQL) const {
  std::vector<SQLWCHAR> Text = Wide(SQL);
  return Dm.SQLExecDirectW(Handle, Text.data(), SQL_NTS);
}

SQLRETURN TDmStatementTest::ExecDirect(std::u16string_view SQL) const { return ExecDirect(Stmt, SQL); }

SQLRETURN TDmStatementTest::Prepare(std::u16string_view SQL) const {
  std::vector<SQLWCHAR> Text = Wide(SQL);
  return Dm.SQLPrepareW(Stmt, Text.data(), SQL_NTS);
}

SQLLEN TDmStatementTest::RowCount() const {
  // A failed call stays distinct from -1, which ODBC uses for an unknown row count.
  SQLLEN Count = -2;
  return SQL_SUCCEEDED(Dm.SQLRowCount(Stmt, &Count)) ? Count : -2;
}

std::string TDmStatementTest::Psql(const std::string &Sql) const {
  TPsqlResult R = RunPsql(Server(), Server().Scram, Sql);
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  return R.Out;
}

}  // namespace qn::test
