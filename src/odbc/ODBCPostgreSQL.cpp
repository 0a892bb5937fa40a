#include "odbc/ODBCPostgreSQL.h"

#include "odbc/ODBCConnection.h"

namespace qn {

// The class objects are never destroyed: environments refer to them until process exit.

const TODBCPostgreSQLDriverInfo &TODBCPostgreSQLDriverInfo::Instance() {
  static const auto *Info = new TODBCPostgreSQLDriverInfo();
  return *Info;
}

const TODBCPostgreSQLEnvironmentClass &TODBCPostgreSQLEnvironmentClass::Instance() {
  static const auto *Class = new TODBCPostgreSQLEnvironmentClass();
  return *Class;
}

const TODBCConnectionClass &TODBCPostgreSQLEnvironmentClass::GetConnectionClass() const {
  static const auto *Class = new TODBCConnectionClass();
  return *Class;
}

}  // namespace qn
