/*
 * Rewrites ODBC escape clauses into Redshift SQL, handling the forms that differ here and passing
 * other functions and types on to the PostgreSQL class.
 */
#include "odbc/dialect/ODBC_RedshiftMacros.h"

#include <sqlext.h>

namespace qn {

String TODBCRedshiftMacros::TranslateFunction(const String &Name, const String &Params) const {
  const String Upper = UpperCase(Name);
  // The name is matched without regard to case and Params is dropped: NOW() becomes
  // CURRENT_TIMESTAMP::timestamp, and a precision argument has no effect.
  if (Upper == u"CURRENT_TIMESTAMP" || Upper == u"NOW") {
    return u"CURRENT_TIMESTAMP::timestamp";
  }
  return TODBCPostgreSQLMacros::TranslateFunction(Name, Params);
}

String TODBCRedshiftMacros::TranslateConvert(const String &Value, const String &DataType) const {
  String TypeParams;
  switch (GetSqlTypeByName(DataType, TypeParams)) {
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      // The format reads whole seconds, and the cast takes the time zone off TO_TIMESTAMP's
      // result.
      return u"TO_TIMESTAMP(" + Value + u", 'YYYY-MM-DD HH24:MI:SS')::timestamp";
    case SQL_GUID:
      return u"CAST(" + Value + u" AS CHARACTER(38))";
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return u"CAST(" + Value + u" AS VARBYTE)";  // the server has no BYTEA
    default:
      return TODBCPostgreSQLMacros::TranslateConvert(Value, DataType);
  }
}

String TODBCRedshiftMacros::ProcessGuid(TSQLParser &Parser) const {
  // A GUID travels as its 38-character text with braces.
  return u"CAST(" + ParseContent(Parser, false) + u" AS CHARACTER(38))";
}

}  // namespace qn
