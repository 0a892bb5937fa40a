// Checks run on arbitrary parameter text by the literal-text fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckPgLiteralText: writes Data as a parameter's text (8-bit, and as UTF-16 units two
// bytes at a time) into a literal after other text, under every setting of the writer:
// the text before stays as it was, 8-bit text reads as its characters do, and a quoted
// literal cannot end early (every quote inside doubled, every backslash doubled or starting
// a numeric escape). Returns the first broken rule, or empty.
std::string CheckPgLiteralText(const uint8_t *Data, size_t Size);

}  // namespace qn::test
