// The connect, disconnect, connection-attribute and transaction entry points. The driver's
// exported functions call these; each runs in the common API frame.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace qn {

// SQLConnectW: the data source ServerName read through the installer library becomes the
// connection string (IM002 when it does not exist; HY000 "Cannot load library: ..." without
// the library); a non-empty UserName and Authentication then replace its user and
// password; then connects. A data-access error while connecting is 08001, anything else
// HY000.
SQLRETURN OdbcConnect(SQLHDBC ConnectionHandle, const SQLWCHAR *ServerName, SQLSMALLINT NameLength1,
                      const SQLWCHAR *UserName, SQLSMALLINT NameLength2, const SQLWCHAR *Authentication,
                      SQLSMALLINT NameLength3) noexcept;

// SQLDriverConnectW: a DSN or FILEDSN named in InConnectionString is read and the
// application's keys are put after the stored ones, so they win; the login prompt is shown
// always for SQL_DRIVER_PROMPT and, for SQL_DRIVER_COMPLETE(_REQUIRED), when the user or
// password is missing (a cancelled prompt gives SQL_NO_DATA, nothing written and no
// connect); the resulting connection string (secrets scrambled) is written to
// OutConnectionString before connecting.
SQLRETURN OdbcDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle, const SQLWCHAR *InConnectionString,
                            SQLSMALLINT StringLength1, SQLWCHAR *OutConnectionString, SQLSMALLINT BufferLength,
                            SQLSMALLINT *StringLength2, SQLUSMALLINT DriverCompletion) noexcept;

// SQLDisconnect: 25000 and the connection kept while a transaction is open; otherwise the
// statements and descriptors are freed and the connection closed. An unconnected
// connection succeeds.
SQLRETURN OdbcDisconnect(SQLHDBC ConnectionHandle) noexcept;

SQLRETURN OdbcGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength,
                             SQLINTEGER *StringLength) noexcept;
// SQLSetConnectAttrW: SQL_ATTR_ANSI_APP = SQL_AA_TRUE returns SQL_ERROR with nothing
// recorded, which tells the Driver Manager that ANSI and Unicode applications are alike.
SQLRETURN OdbcSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                             SQLINTEGER StringLength) noexcept;

// SQLEndTran: commits (SQL_COMMIT) or rolls back (any other value) the open transaction of
// a connection, or of every connection of an environment in creation order, stopping at
// the first failure, which is recorded as 25S01 on the handle. SQL_ERROR for another
// handle type, nothing recorded.
SQLRETURN OdbcEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) noexcept;

}  // namespace qn
