// A small reader of whole query results as text, for the engine's own queries.
#pragma once

#include <vector>

#include "pg/PgSQLProtocol.h"

namespace qn {

class TPgSQLResultSet {
 public:
  explicit TPgSQLResultSet(TPgSQLProtocol &Protocol) : FProtocol(Protocol) {}

  // Open: runs SQL as a simple query and keeps every value as text (NULL and empty values
  // as empty strings). Raises the query's error after closing its statement.
  void Open(const String &SQL);
  Integer RecordsCount() const noexcept { return FRecordsCount; }
  Integer FieldsCount() const noexcept { return FFieldsCount; }
  // GetValue: the value of column FieldNo in row RecordNo (both from 0);
  // EArgumentOutOfRangeException outside the result.
  const String &GetValue(Integer FieldNo, Integer RecordNo) const;

 private:
  TPgSQLProtocol &FProtocol;
  std::vector<String> FValues;
  Integer FRecordsCount = 0;
  Integer FFieldsCount = 0;
};

}  // namespace qn
