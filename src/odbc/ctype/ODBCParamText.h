// Character parameter values that ODBC reads in a form of their own before converting:
// hexadecimal text for a binary parameter and the date and time escape clauses.
#pragma once

#include <string_view>

#include "runtime/System.h"

namespace qn {

// HexTextToBytes: text of hexadecimal digit pairs (either case) as bytes appended to
// Out; false for an odd count or a character that is not a hexadecimal digit.
bool HexTextToBytes(std::string_view Text, TBytes &Out);
bool HexTextToBytes(std::u16string_view Text, TBytes &Out);

// DateTimeEscapeBody: for text of the form {d '...'}, {t '...'} or {ts '...'} (blanks
// around the parts, the keyword in either case) whose keyword suits the concise SQL type
// ConciseType (d: a date or a time stamp; t: a time; ts: any of the three), the quoted
// literal's start and length; false for any other text, which converts as it stands.
bool DateTimeEscapeBody(std::string_view Text, SmallInt ConciseType, size_t &Start, size_t &Count);
bool DateTimeEscapeBody(std::u16string_view Text, SmallInt ConciseType, size_t &Start, size_t &Count);

}  // namespace qn
