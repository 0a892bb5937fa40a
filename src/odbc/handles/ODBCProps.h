// Property ids that the connection-string keywords of the ODBC layer bind: the ODBC
// connection's own ids, and the Redshift connection's (the session's ids are in session/RkProps.h,
// the PostgreSQL connection's in pg/PgProps.h).
#pragma once

#include "pg/PgProps.h"
#include "session/RkProps.h"

namespace qn {

// ODBC connection.
constexpr Integer prODBCDriver = 10001;
constexpr Integer prODBCDSN = 10002;
constexpr Integer prODBCFileDSN = 10003;
constexpr Integer prODBCSaveFile = 10004;
constexpr Integer prODBCConnectionString = 10005;
constexpr Integer prODBCDescription = 10006;
constexpr Integer prODBCReadOnly = 10007;
constexpr Integer prAllowNullStringsInMetadata = 10009;
constexpr Integer prEmptyStringsAsNullInMetadata = 10010;
constexpr Integer prReturnForeignKeys = 10011;
constexpr Integer prRegionalNumberSettings = 10012;
constexpr Integer prRegionalDateTimeSettings = 10013;
constexpr Integer prMinFetchRows = 10014;  // PostgreSQL ODBC connection
constexpr Integer prMinSmartFetchRows = 10015;
constexpr Integer prStringTypes = 10018;
constexpr Integer prODBCBehavior = 10019;

// Redshift ODBC connection.
constexpr Integer prAuthentication = 60001;
constexpr Integer prInitiateSSOURL = 60002;
constexpr Integer prAWSAccountID = 60003;
constexpr Integer prIAMProvider = 60004;
constexpr Integer prIAMRole = 60005;
constexpr Integer prIAMUserID = 60006;
constexpr Integer prIAMPassword = 60007;
constexpr Integer prSaveIAMPassword = 60008;
constexpr Integer prCallbackPort = 60009;

}  // namespace qn
