// ODBC_PostgreSQLMacros: escape clauses in PostgreSQL syntax: the ODBC scalar functions,
// CONVERT, and the date, time, timestamp and GUID literals.
#pragma once

#include "odbc/escapes/ODBC_Macros.h"

namespace qn {

class TODBCPostgreSQLMacros : public TODBCMacros {
 public:
  using TODBCMacros::TODBCMacros;

  // TranslateFunction: throws EConvertError "'%s' is not a valid integer value" for a
  // SPACE count that is no decimal integer.
  String TranslateFunction(const String &Name, const String &Params) const override;
  String TranslateConvert(const String &Value, const String &DataType) const override;
  String ProcessDate(TSQLParser &Parser) const override;
  String ProcessTime(TSQLParser &Parser) const override;
  String ProcessTimestamp(TSQLParser &Parser) const override;
  String ProcessGuid(TSQLParser &Parser) const override;

  // SpaceConcatLimit: up to this count SPACE is a chain of ' ' literals; a larger count
  // uses REPEAT, so that a short clause cannot ask for a huge statement text.
  static constexpr Integer SpaceConcatLimit = 1000;
};

}  // namespace qn
