// The real unixODBC Driver Manager over private odbcinst.ini / odbc.ini files that register
// the driver under test and data sources of the test server.
#pragma once

#include <filesystem>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string>

#include "odbc/support/OdbcTestSupport.h"
#include "support/TestServerEnv.h"

namespace qn::test {

// Driver names of the private odbcinst.ini.
inline constexpr const char *TestDriverName = "Quillonar Test";
// A copy of the driver with the tests' login-prompt library beside it.
inline constexpr const char *PromptDriverName = "Quillonar Prompt";
// A copy of the driver without a setup library.
inline constexpr const char *NoSetupDriverName = "Quillonar No Setup";

// Data sources of the private odbc.ini (all on the test server, TLS off):
inline constexpr const char *ScramDSN = "QnScram";                // the SCRAM role with its password
inline constexpr const char *Md5WrongPasswordDSN = "QnMd5Wrong";  // the md5 role, a wrong password
inline constexpr const char *PromptDSN = "QnPrompt";              // prompt driver, no user or password
inline constexpr const char *NoSetupDSN = "QnNoSetup";            // no-setup driver, no user or password
// Raw keys for the data-source reader: "Driver", "Server = x", "lower key = kept",
// "Semi = a;b", "Empty =".
inline constexpr const char *PairsDSN = "QnPairs";
// The md5 role with its right password, and "SSL Mode = bogus".
inline constexpr const char *BadValueDSN = "QnBadValue";
// The SCRAM role with its password, and "SSL Mode = require" without "Use SSL".
inline constexpr const char *RequireInClearDSN = "QnRequireInClear";

// PrivateOdbcConfig: the folder of the configuration files, written and pointed to by
// ODBCSYSINI / ODBCINSTINI / ODBCINI once per process (the Driver Manager caches what it
// read); removed at exit. Empty on failure.
const std::filesystem::path &PrivateOdbcConfig(const TTestServerEnv &Server);
// PrepareDriverCopies: copies the driver for the prompt and no-setup drivers into their
// subfolders (once per process; only the tests that use them pay for the copies).
bool PrepareDriverCopies(const TTestServerEnv &Server);

// TDriverManagerTest: the Driver Manager's entry points and one environment (ODBC 3) and
// connection handle, freed at the end.
class TDriverManagerTest : public TTestServerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // ConnectionString: DRIVER=Driver with the test server's address and the login.
  std::u16string ConnectionString(const std::string &User, const std::string &Password,
                                  const char *Driver = TestDriverName) const;
  // Diag: every record on the handle as "STATE message" lines.
  std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle) const;
  std::string Diag() const { return Diag(SQL_HANDLE_DBC, Dbc); }
  // InfoText: a text answer of SQLGetInfoW through the Driver Manager.
  std::string InfoText(SQLHANDLE Connection, SQLUSMALLINT Type) const;
  // DriverConnect: SQLDriverConnectW with Text, no output.
  SQLRETURN DriverConnect(SQLHANDLE Connection, std::u16string_view Text,
                          SQLUSMALLINT Completion = SQL_DRIVER_NOPROMPT) const;

 public:
  TDriverManagerTest();

  const TLoadedLibrary &Dm;
  decltype(&::SQLAllocHandle) AllocHandle;
  decltype(&::SQLFreeHandle) FreeHandle;
  decltype(&::SQLSetEnvAttr) SetEnvAttr;
  decltype(&::SQLConnectW) ConnectW;
  decltype(&::SQLDriverConnectW) DriverConnectW;
  decltype(&::SQLDisconnect) Disconnect;
  decltype(&::SQLGetDiagRecW) GetDiagRecW;
  decltype(&::SQLGetInfoW) GetInfoW;
  decltype(&::SQLGetConnectAttrW) GetConnectAttrW;
  decltype(&::SQLSetConnectAttrW) SetConnectAttrW;
  decltype(&::SQLEndTran) EndTran;
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
};

}  // namespace qn::test
