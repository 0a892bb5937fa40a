/*
 * Holds the single shared instances of the Redshift classes, each built on first use and kept
 * until exit.
 */
#include "odbc/ODBCRedshift.h"

namespace qn {

const TODBCRedshiftDriverInfo &TODBCRedshiftDriverInfo::Instance() {
  static const auto *Info = new TODBCRedshiftDriverInfo();
  return *Info;
}

const TODBCRedshiftEnvironmentClass &TODBCRedshiftEnvironmentClass::Instance() {
  static const auto *Class = new TODBCRedshiftEnvironmentClass();
  return *Class;
}

}  // namespace qn
