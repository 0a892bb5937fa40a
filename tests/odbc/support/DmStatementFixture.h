// A statement on a connection to the test server, opened through the real unixODBC Driver
// Manager with the driver registered in a private odbcinst.ini.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string>

#include "odbc/support/OdbcTestSupport.h"
#include "support/TestServerEnv.h"

namespace qn::test {

// TDm: the Driver Manager's entry points, loaded once per process.
struct TDm {
  static const TDm &Get();
  bool Loaded = false;
  std::string Error;
#define QN_DM_FUNCTION(Name) decltype(&::Name) Name = nullptr;
  QN_DM_FUNCTION(SQLAllocHandle)
  QN_DM_FUNCTION(SQLFreeHandle)
  QN_DM_FUNCTION(SQLSetEnvAttr)
  QN_DM_FUNCTION(SQLDriverConnectW)
  QN_DM_FUNCTION(SQLDisconnect)
  QN_DM_FUNCTION(SQLGetDiagRecW)
  QN_DM_FUNCTION(SQLExecDirectW)
  QN_DM_FUNCTION(SQLPrepareW)
  QN_DM_FUNCTION(SQLExecute)
  QN_DM_FUNCTION(SQLRowCount)
  QN_DM_FUNCTION(SQLNumResultCols)
  QN_DM_FUNCTION(SQLNumParams)
  QN_DM_FUNCTION(SQLNativeSqlW)
  QN_DM_FUNCTION(SQLCancel)
  QN_DM_FUNCTION(SQLCloseCursor)
  QN_DM_FUNCTION(SQLFreeStmt)
  QN_DM_FUNCTION(SQLMoreResults)
  QN_DM_FUNCTION(SQLGetStmtAttrW)
  QN_DM_FUNCTION(SQLSetStmtAttrW)
  QN_DM_FUNCTION(SQLSetConnectAttrW)
  QN_DM_FUNCTION(SQLEndTran)
  QN_DM_FUNCTION(SQLFetch)
  QN_DM_FUNCTION(SQLBindParameter)
  QN_DM_FUNCTION(SQLBindCol)
  QN_DM_FUNCTION(SQLDescribeColW)
  QN_DM_FUNCTION(SQLGetData)
  QN_DM_FUNCTION(SQLTablesW)
  QN_DM_FUNCTION(SQLColumnsW)
#undef QN_DM_FUNCTION
};

// TDmStatementTest: SetUp connects as the scram role under the ODBC version OdbcVersion()
// gives and allocates Stmt; TearDown frees everything.
class TDmStatementTest : public TTestServerTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual SQLINTEGER OdbcVersion() const { return SQL_OV_ODBC3; }
  // ConnectPort: where the connection goes (a relay in front of the server, say); 0 for the
  // server itself.
  virtual uint16_t ConnectPort() const { return 0; }

  // Diag: every diagnostic record of the handle, one "STATE message" line each.
  std::string Diag(SQLSMALLINT HandleType, SQLHANDLE Handle) const;
  std::string Diag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  // State: the first record's SQLSTATE, empty without one.
  std::string State(SQLSMALLINT HandleType, SQLHANDLE Handle) const;
  std::string State() const { return State(SQL_HANDLE_STMT, Stmt); }
  // ExecDirect / Prepare: the text through the W functions.
  SQLRETURN ExecDirect(std::u16string_view SQL) const;
  SQLRETURN ExecDirect(SQLHANDLE Handle, std::u16string_view SQL) const;
  SQLRETURN Prepare(std::u16string_view SQL) const;
  // RowCount: SQLRowCount's answer (-2 when it fails).
  SQLLEN RowCount() const;
  // Psql: Sql run by the real PostgreSQL client as the same role; its output.
  std::string Psql(const std::string &Sql) const;

  const TDm &Dm = TDm::Get();
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
  SQLHANDLE Stmt = nullptr;
};

}  // namespace qn::test
