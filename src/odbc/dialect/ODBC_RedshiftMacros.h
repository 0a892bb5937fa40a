// ODBC_RedshiftMacros: escape clauses for Amazon Redshift: the PostgreSQL translation with
// Redshift's timestamp type for the current time and CONVERT, binary values as VARBYTE, and
// GUIDs as text.
#pragma once

#include "odbc/dialect/ODBC_PostgreSQLMacros.h"

namespace qn {

class TODBCRedshiftMacros : public TODBCPostgreSQLMacros {
 public:
  using TODBCPostgreSQLMacros::TODBCPostgreSQLMacros;

  String TranslateFunction(const String &Name, const String &Params) const override;
  String TranslateConvert(const String &Value, const String &DataType) const override;
  String ProcessGuid(TSQLParser &Parser) const override;
};

}  // namespace qn
