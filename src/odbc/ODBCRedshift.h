// The Redshift environment and driver-info classes: the ones the driver registers.
#pragma once

#include "odbc/ODBCPostgreSQL.h"

namespace qn {

class TODBCRedshiftDriverInfo : public TODBCDriverInfo {
 public:
  static const TODBCRedshiftDriverInfo &Instance();
  String ProductCoreName() const override { return u"Amazon Redshift"; }
  String ProductVersion() const override { return u"3.4.1"; }
};

class TODBCRedshiftEnvironmentClass : public TODBCPostgreSQLEnvironmentClass {
 public:
  static const TODBCRedshiftEnvironmentClass &Instance();
  const TODBCDriverInfo &DriverInfo() const override { return TODBCRedshiftDriverInfo::Instance(); }
  String DbmsName() const override { return u"Redshift"; }
};

}  // namespace qn
