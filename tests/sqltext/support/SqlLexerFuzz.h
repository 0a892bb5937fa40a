// Checks run on arbitrary SQL text by the lexer fuzzer and by the unit tests.
#pragma once

#include <string>

#include "runtime/System.h"

namespace qn::test {

// CheckSqlLexer: lexes Text with several option sets and runs the clause functions on it.
// Every read must move forward inside the text, the end must be reached, and the clause
// functions must keep the text they do not change. Returns the first broken rule, or empty.
std::string CheckSqlLexer(StringView Text);

}  // namespace qn::test
