/*
 * Runs a query to its end and keeps its values in one flat vector, row after row, filled by the
 * callback that Open hands to the protocol. GetValue then finds a value by arithmetic alone, so it
 * relies on that order.
 */
#include "pg/PgSQLResultSet.h"

namespace qn {

void TPgSQLResultSet::Open(const String &SQL) {
  constexpr Integer BlockRows = 25;
  FValues.clear();
  FRecordsCount = 0;
  FFieldsCount = 0;
  TPgSQLStatement Stmt;
  TFetchFieldProc Store = [this](TPgBufferProvider &Source, Integer Size, void *, Integer, Integer) {
    FValues.push_back(Size > 0 ? Source.ReadString(Size) : String());
  };
  try {
    FProtocol.SimpleQuery(Stmt, SQL, true);
    FFieldsCount = Stmt.FieldsCount();
    while (!TPgSQLProtocol::NoData(Stmt)) {
      FValues.reserve(FValues.size() + static_cast<size_t>(BlockRows) * static_cast<size_t>(FFieldsCount));
      FRecordsCount += FProtocol.FetchStmt(Stmt, BlockRows, 0, nullptr, Store);
    }
  } catch (...) {
    FProtocol.CloseStmt(Stmt);
    throw;
  }
  FProtocol.CloseStmt(Stmt);
}

const String &TPgSQLResultSet::GetValue(Integer FieldNo, Integer RecordNo) const {
  if (FieldNo < 0 || FieldNo >= FFieldsCount || RecordNo < 0 || RecordNo >= FRecordsCount) {
    throw EArgumentOutOfRangeException("Argument out of range");
  }
  // With 3 columns, column 1 of row 2 is at 2 * 3 + 1 = 7.
  return FValues[static_cast<size_t>(RecordNo) * static_cast<size_t>(FFieldsCount) + static_cast<size_t>(FieldNo)];
}

}  // namespace qn
