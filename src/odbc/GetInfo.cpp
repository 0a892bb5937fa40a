/*
 * Answers the driver's name, its version and its ODBC version from the environment's class, and
 * records HYC00 for other types.
 */
#include <sqlext.h>

#include <cstring>

#include "odbc/ODBCArgs.h"
#include "odbc/ODBCConnection.h"
#include "odbc/ODBCEnvironment.h"

namespace qn {

void TODBCConnection::GetInfo(SQLUSMALLINT InfoType, SQLPOINTER InfoValue, SQLSMALLINT BufferLength,
                              SQLSMALLINT *StringLength) {
  const TODBCEnvironmentClass &Env = Environment().ClassType();
  String Text;
  switch (InfoType) {
    case SQL_DRIVER_NAME:
      Text = Env.DriverName();
      break;
    case SQL_DRIVER_VER:
      Text = Env.DriverVersion();
      break;
    case SQL_DRIVER_ODBC_VER:
      Text = TODBCEnvironmentClass::OdbcVersion();
      break;
    default:
      AddError(TSQLState::ssHYC00);
      return;
  }
  Int64 Length = 0;
  // Length is the full size in bytes even when the text is cut: 5 characters give 10, whatever
  // BufferLength is.
  CheckError(PutWideStringArg(Text, InfoValue, BufferLength, Length, true));
  if (StringLength != nullptr) {
    *StringLength = ClampToSmallInt(Length);
  }
}

}  // namespace qn
