// The PostgreSQL environment and driver-info classes, the bases of the Redshift ones.
#pragma once

#include "odbc/ODBCEnvironment.h"

namespace qn {

// The Redshift driver info derives from TODBCDriverInfo directly, so the name and version here do
// not reach it.
class TODBCPostgreSQLDriverInfo : public TODBCDriverInfo {
 public:
  static const TODBCPostgreSQLDriverInfo &Instance();
  String ProductCoreName() const override { return u"PostgreSQL"; }
  String ProductVersion() const override { return u"4.5.1"; }
};

class TODBCPostgreSQLEnvironmentClass : public TODBCEnvironmentClass {
 public:
  static const TODBCPostgreSQLEnvironmentClass &Instance();
  String FileMakerDbmsName() const override { return u"MySQL"; }
  // TODBCRedshiftEnvironmentClass does not override this, so a change of connection class here
  // changes Redshift connections too.
  const TODBCConnectionClass &GetConnectionClass() const override;
  const TODBCDriverInfo &DriverInfo() const override { return TODBCPostgreSQLDriverInfo::Instance(); }
  String DbmsName() const override { return u"PostgreSQL"; }
};

}  // namespace qn
