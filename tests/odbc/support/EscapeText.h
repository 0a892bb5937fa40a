// Runs an escape translator over a whole statement text, as the statement's escape pass
// does for every clause other than a procedure call.
#pragma once

#include "odbc/escapes/ODBC_Macros.h"

namespace qn::test {

// TranslateEscapes: SQL with every clause the translator knows replaced by its
// translation (scanned with the translator's lexer class: blanks kept, comments omitted,
// strings as whole lexems, backslashes escaping in literals with BackslashEscapes); other
// clauses stay as written. Errors of the translator pass on.
String TranslateEscapes(const TODBCMacros &Macros, StringView SQL, bool BackslashEscapes = false);

}  // namespace qn::test
