// Driver start-up and the entry points that create and free handles.
#pragma once

#include <sql.h>

#include "odbc/handles/ODBCEnvironment.h"

namespace qn {

// InitDriver: enters the ODBC structure converters of the class into the process-wide
// PostgreSQL registry (once per process), then registers the environment class that every
// new environment is created from. A registration failure propagates.
void InitDriver(const TODBCEnvironmentClass &EnvironmentClass);
// RegisteredEnvironmentClass: the registered class; nullptr before InitDriver or after a
// failed start-up.
const TODBCEnvironmentClass *RegisteredEnvironmentClass() noexcept;

// StartDriver: the library's start-up: the module initialisations in order, then
// InitDriver with the Redshift environment class. A failure is swallowed; the start-up
// ends there and every later allocation fails cleanly. Runs once however often called.
void StartDriver() noexcept;

// SQLAllocHandle. ENV: a new environment of the registered class (SQL_ERROR, nothing
// recorded, for a null OutputHandle or a failure). DBC on a live environment, STMT and
// DESC on a live connection: HY009 for a null OutputHandle, HY010 before the environment
// has an ODBC version, 08003 on a connection that is not connected, HY013 when creating
// the object fails. *OutputHandle is set to null unless the allocation succeeds.
SQLRETURN OdbcAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE *OutputHandle) noexcept;

// SQLFreeHandle: destroys a live handle of HandleType with its subtree, without checking
// the ODBC state; a descriptor a statement allocated for itself is refused with HY017.
SQLRETURN OdbcFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) noexcept;

}  // namespace qn
