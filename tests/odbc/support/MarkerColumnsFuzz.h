// Checks run on arbitrary statement text by the marker-column fuzzer and by the unit tests.
#pragma once

#include <string>

#include "runtime/SysUtils.h"

namespace qn::test {

// CheckMarkerColumns: asks for the column of every marker of SQL (and one past the last)
// and returns the first broken rule, or empty: a marker past the last names no column; a
// column found has a name and at least one table, each with a name; the candidate tables
// are tables of the statement.
std::string CheckMarkerColumns(StringView SQL);

}  // namespace qn::test
