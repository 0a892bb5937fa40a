// Checks run on arbitrary row texts by the row-text fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckPgRowText: reads Data (UTF-8) as the text of a row with an integer, a text and a
// nested row attribute. Only conversion errors may come out; a text that reads must read
// the same again from what the row writes. Returns the first broken rule, or empty.
std::string CheckPgRowText(const uint8_t *Data, size_t Size);

}  // namespace qn::test
