// The catalog object of PostgreSQL and Redshift connections.
#include "odbc/dialect/ODBCPostgreSQL.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/dialect/ODBC_RedshiftMetaData.h"
#include "pg/PgSQLConnection.h"

namespace qn {

TODBCPostgreSQLConnection::~TODBCPostgreSQLConnection() {
  // Statements describe their results through the catalog object: they go first.
  FreeChildren();
}

// Creates the catalog object on first use. The lock keeps two threads from each creating one; it
// is released on return and does not cover what callers do with the reference.
TODBCMetaData &TODBCPostgreSQLConnection::MetaData() {
  std::lock_guard<std::mutex> Guard(FMetaDataLock);
  if (FMetaData == nullptr) {
    FMetaData = CreateMetaData();
  }
  return *FMetaData;
}

TODBCDescCatalog &TODBCPostgreSQLConnection::GetDescCatalog() { return MetaData(); }

String TODBCPostgreSQLConnection::GetCurrentCatalog() {
  return IsCatalogSupported() ? ConnectionDatabase(*this) : String();
}

String TODBCPostgreSQLConnection::GetCurrentSchema() {
  auto *C = dynamic_cast<TPgSQLConnection *>(RkConnection());
  // A missing connection or one of another class makes the cast null, which must be tested before
  // C is used. Like an unconnected one, it gives an empty name.
  return C != nullptr && C->GetConnected() ? C->GetCurrentSchema() : String();
}

std::unique_ptr<TODBCMetaData> TODBCPostgreSQLConnection::CreateMetaData() {
  return TODBCMetaData::Create<TODBCPostgreSQLMetaData>(*this);
}

std::unique_ptr<TODBCMetaData> TODBCRedshiftConnection::CreateMetaData() {
  return TODBCMetaData::Create<TODBCRedshiftMetaData>(*this);
}

}  // namespace qn
