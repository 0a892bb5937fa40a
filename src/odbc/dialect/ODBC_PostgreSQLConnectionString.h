// The connection-string builder of a PostgreSQL ODBC connection.
#pragma once

#include "odbc/dsn/ODBC_ConnectionString.h"

namespace qn {

// TODBCPostgreSQLConnectionStringBuilder: the ODBC keywords and "MinFetchRows"; the server
// keywords live in its extension builder (TPgConnectionStringBuilder). User and password
// are required.
class TODBCPostgreSQLConnectionStringBuilder : public TODBCConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 public:
  bool CheckRequiredParams() override;

 protected:
  TODBCPostgreSQLConnectionStringBuilder() = default;
  using TODBCConnectionStringBuilder::Construct;
  void Construct(TGetConnectionStringParamMethod GetPropMethod, TSetConnectionStringParamMethod SetPropMethod) override;
  void InitParams() override;
};

}  // namespace qn
