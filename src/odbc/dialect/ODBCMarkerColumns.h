// ODBCMarkerColumns: the table column a parameter marker of a statement stands for, read
// from the statement's text, so that the marker can be described with that column's
// declared length.
#pragma once

#include <vector>

#include "runtime/SysUtils.h"

namespace qn {

// TMarkerTable: a table the statement names, with the alias it goes by (empty without one).
// Names are as the server folds them: unquoted ones in lower case, quoted ones as written.
struct TMarkerTable {
  String Schema;
  String Name;
  String Alias;
};

// TMarkerColumn: the column a marker stands for; Qualifier is the table or alias written
// before it (empty without one); Tables are the statement's candidate tables in order.
struct TMarkerColumn {
  std::vector<TMarkerTable> Tables;
  String Qualifier;
  String Column;
};

// FindMarkerColumn: true, with Found filled, when the ParamNo-th "?" (1-based) of SQL is a
// value of INSERT INTO t (columns) VALUES (...), the right side of "column = ?" (UPDATE ...
// SET, WHERE, ON) or the left side of "? = column"; false for any other marker, or when
// the text cannot be read. Never throws for a text of any content.
bool FindMarkerColumn(StringView SQL, Integer ParamNo, TMarkerColumn &Found) noexcept;

// CandidateTables: the tables of Found that the column may belong to: the one its
// qualifier names, else every table of the statement.
std::vector<TMarkerTable> CandidateTables(const TMarkerColumn &Found);

}  // namespace qn
