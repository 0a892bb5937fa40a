/*
 * Supplies the PostgreSQL side of the driver: a chain of shared class objects leading from the
 * environment to a connection, and the connection's own handling of properties and implicit
 * transactions. The environment class names the connection class, which creates the ODBC
 * connection, the TPgSQLConnection under it and the connection string builder. An implicit
 * transaction started inside an open one becomes a savepoint, and FSavepointName carries that
 * choice from start to rollback.
 */
#include "odbc/ODBCPostgreSQL.h"

#include "odbc/ODBCConnection.h"
#include "odbc/ODBCProps.h"
#include "odbc/ODBC_PostgreSQLConnectionString.h"
#include "core/RkTransaction.h"
#include "pg/PgSQLConnection.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace qn {

// The class objects are never destroyed: environments refer to them until process exit.

const TODBCPostgreSQLDriverInfo &TODBCPostgreSQLDriverInfo::Instance() {
  // C++ initialises a local static once, even when several threads make the first call together.
  static const auto *Info = new TODBCPostgreSQLDriverInfo();
  return *Info;
}

const TODBCPostgreSQLEnvironmentClass &TODBCPostgreSQLEnvironmentClass::Instance() {
  static const auto *Class = new TODBCPostgreSQLEnvironmentClass();
  return *Class;
}

const TODBCConnectionClass &TODBCPostgreSQLEnvironmentClass::GetConnectionClass() const {
  return TODBCPostgreSQLConnectionClass::Instance();
}

const TODBCPostgreSQLConnectionClass &TODBCPostgreSQLConnectionClass::Instance() {
  static const auto *Class = new TODBCPostgreSQLConnectionClass();
  return *Class;
}

std::unique_ptr<TODBCConnection> TODBCPostgreSQLConnectionClass::Create(TODBCEnvironment &Owner) const {
  return std::make_unique<TODBCPostgreSQLConnection>(*this, Owner);
}

std::unique_ptr<TRkConnection> TODBCPostgreSQLConnectionClass::CreateRkConnection() const {
  return std::make_unique<TPgSQLConnection>();
}

std::unique_ptr<TODBCConnectionStringBuilder> TODBCPostgreSQLConnectionClass::CreateConnectionStringBuilder(
    TGetConnectionStringParamMethod Get, TSetConnectionStringParamMethod Set,
    TCheckConnectionStringParamDefValueMethod Check) const {
  return TConnectionStringBuilder::Create<TODBCPostgreSQLConnectionStringBuilder>(std::move(Get), std::move(Set),
                                                                                  std::move(Check));
}

TODBCPostgreSQLConnection::TODBCPostgreSQLConnection(const TODBCConnectionClass &Class, TODBCEnvironment &Owner)
    : TODBCConnection(Class, Owner) {
  // This minimum holds until SetProp stores another value under prMinFetchRows.
  FMinFetchRows = 200;
}

Variant TODBCPostgreSQLConnection::GetProp(Integer Code) {
  if (Code == prMinFetchRows) {
    return IntToStr(FMinFetchRows);
  }
  return TODBCConnection::GetProp(Code);
}

void TODBCPostgreSQLConnection::SetProp(Integer Code, const Variant &Value) {
  if (Code == prMinFetchRows) {
    FMinFetchRows = StrToInt(VarToStr(Value));
    return;
  }
  TODBCConnection::SetProp(Code, Value);
}

bool TODBCPostgreSQLConnection::StartImplicitTransaction() {
  // A name left from an earlier start would send a later rollback to the wrong savepoint.
  FSavepointName.clear();
  if (TODBCConnection::InTransaction()) {
    // The counter rises before use, so the names run ODBC_1, ODBC_2 and so on within one
    // connection.
    String Name = u"ODBC_" + UIntToStr(++FSavepointCount);
    Rk().GetInternalTransaction().Savepoint(Name);
    // Stored only once Savepoint has returned: if it throws, the name stays empty and no rollback
    // targets a savepoint that was not set.
    FSavepointName = std::move(Name);
    return true;
  }
  return TODBCConnection::StartImplicitTransaction();
}

void TODBCPostgreSQLConnection::CommitImplicitTransaction() {
  FSavepointName.clear();
  TODBCConnection::CommitImplicitTransaction();
}

void TODBCPostgreSQLConnection::RollbackImplicitTransaction() {
  // The name is taken out before the server is called, so a rollback that throws does not leave it
  // for the next one. An empty name means the base class started the transaction and must undo it.
  String Name = std::move(FSavepointName);
  FSavepointName.clear();
  if (!Name.empty()) {
    Rk().GetInternalTransaction().RollbackToSavepoint(Name);
  } else {
    TODBCConnection::RollbackImplicitTransaction();
  }
}

}  // namespace qn
