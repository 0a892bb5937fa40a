/*
 * Asks for the column of each marker number up to one beyond the count of question marks and
 * checks each answer by itself, the first broken rule ending the run.
 */
#include "odbc/support/MarkerColumnsFuzz.h"

#include "odbc/dialect/ODBCMarkerColumns.h"

namespace qn::test {

std::string CheckMarkerColumns(StringView SQL) {
  Integer Markers = 0;
  for (char16_t C : SQL) {
    if (C == u'?') {
      ++Markers;
    }
  }
  // Question marks inside literals and comments were counted too, so Markers is an upper bound,
  // and a number within it may rightly find nothing. With two of them the numbers 1 to 3 are
  // asked, and 3 must not find a column.
  for (Integer ParamNo = 1; ParamNo <= Markers + 1; ++ParamNo) {
    TMarkerColumn Found;
    if (!FindMarkerColumn(SQL, ParamNo, Found)) {
      if (!Found.Column.empty() || !Found.Tables.empty()) {
        return "a marker without a column left a result behind";
      }
      continue;
    }
    if (ParamNo > Markers) {
      return "a marker past the last names a column";
    }
    if (Found.Column.empty() || Found.Tables.empty()) {
      return "a column without a name or a table";
    }
    for (const TMarkerTable &T : Found.Tables) {
      if (T.Name.empty()) {
        return "a table without a name";
      }
    }
    for (const TMarkerTable &C : CandidateTables(Found)) {
      bool Listed = false;
      for (const TMarkerTable &T : Found.Tables) {
        Listed = Listed || (T.Name == C.Name && T.Schema == C.Schema && T.Alias == C.Alias);
      }
      if (!Listed) {
        return "a candidate table the statement does not name";
      }
    }
  }
  return "";
}

}  // namespace qn::test
