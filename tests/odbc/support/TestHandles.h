// Handle trees for the odbc unit tests, built through the core's allocation entry point.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"

namespace qn::test {

// ConnectedEnvironmentClass: the Redshift environment class, except that its connections
// report themselves connected, so statements and descriptors can be allocated without a
// server.
const TODBCEnvironmentClass &ConnectedEnvironmentClass();

// TTestEnvironment: a registered environment, freed (with everything under it) at the end
// of the test unless the test freed it.
class TTestEnvironment {
 public:
  explicit TTestEnvironment(const TODBCEnvironmentClass &Class, Integer Version = SQL_OV_ODBC3);
  ~TTestEnvironment();
  TTestEnvironment(const TTestEnvironment &) = delete;
  TTestEnvironment &operator=(const TTestEnvironment &) = delete;

  SQLHANDLE Handle() const { return FHandle; }
  TODBCEnvironment &Object() const;
  // Alloc: SQLAllocHandle of HandleType on Input; fails the test unless it succeeds.
  SQLHANDLE Alloc(SQLSMALLINT HandleType, SQLHANDLE Input) const;
  // Forget: the test freed the environment itself.
  void Forget() { FHandle = nullptr; }

 private:
  SQLHANDLE FHandle = nullptr;
};

}  // namespace qn::test
