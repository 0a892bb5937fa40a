// Checks run on arbitrary value text by the value-text fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckPgValueText: reads Data (UTF-8) as a numeric, a timestamp (free-form and in each
// date style), a date, a time, an interval and each geometric value. Only conversion
// errors may come out; text that reads must read back the same from its own text form.
// Returns the first broken rule, or empty.
std::string CheckPgValueText(const uint8_t *Data, size_t Size);

}  // namespace qn::test
