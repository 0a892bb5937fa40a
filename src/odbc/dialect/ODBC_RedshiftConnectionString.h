// The connection-string builder of the driver's Redshift ODBC connection.
#pragma once

#include "odbc/dialect/ODBC_PostgreSQLConnectionString.h"

namespace qn {

// TRedshiftAuthentication: raDefault (user and password), raPingOneBrowserBased.
const TEnumTypeInfo &RedshiftAuthenticationTypeInfo();

// TODBCRedshiftConnectionStringBuilder: the PostgreSQL ODBC keywords and the Redshift
// sign-in keywords; the server keywords live in its extension builder
// (TRsConnectionStringBuilder). The IAM password is a secret too.
class TODBCRedshiftConnectionStringBuilder : public TODBCPostgreSQLConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 public:
  bool IsSecretParam(Integer Code) const override;

 protected:
  TODBCRedshiftConnectionStringBuilder() = default;
  using TODBCPostgreSQLConnectionStringBuilder::Construct;
  void Construct(TGetConnectionStringParamMethod GetPropMethod, TSetConnectionStringParamMethod SetPropMethod) override;
  void InitParams() override;
};

}  // namespace qn
