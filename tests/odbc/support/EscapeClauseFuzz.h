// Checks run on arbitrary text by the escape-clause fuzzer and by the unit tests.
#pragma once

#include <string>

#include "runtime/System.h"

namespace qn::test {

// CheckEscapeClauses: lexes Text with the PostgreSQL lexer (every read must move forward
// and the end must be reached) and translates its escape clauses for Redshift (a text
// without "{" must come back unchanged). Refusals through Exception are fine; any other
// exception passes on. Returns the first broken rule, or empty.
std::string CheckEscapeClauses(StringView Text);

}  // namespace qn::test
