// PgSQLInfo: the PostgreSQL dialect description: lower-case identifiers, "::" casts, ONLY
// before a table name, and schema search paths.
#pragma once

#include <vector>

#include "sqltext/SQLInfo.h"

namespace qn {

class TPgSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;

  // SkipTypeCast: on "::" moves past the type name (with its other type words and a
  // bracketed modifier, as in "::double precision" or "::numeric(10,2)").
  void SkipTypeCast(TSQLParser &Parser, Integer &Code, String &Lexem) const override;
  bool OnlyBeforeTableAllowed() const override { return true; }
  TIdentCase IdentCase() const override { return TIdentCase::icLower; }

  // QuoteSchemasIfNeed: the comma-separated parts of Value as a search path in SQL form
  // (no blanks; each part quoted when it needs quotes) and, in Values, their plain names.
  String QuoteSchemasIfNeed(StringView Value, std::vector<String> &Values) const;
};

// PgSQLInfo: the process-wide PostgreSQL dialect object (no parser class) for quoting and
// name handling.
const TPgSQLInfo &PgSQLInfo();

}  // namespace qn
