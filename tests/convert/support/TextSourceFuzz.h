// Text read as a value (integers, floats, BCD, Booleans, dates, time stamps, GUIDs) on
// arbitrary bytes, as 8-bit text and as UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckTextSource: the first byte picks the target kind and the Ignore switch, the rest is
// the text. Each converter must write within the target's size, and a conversion that
// succeeds must give the same value whatever the destination held before. Returns the
// first broken rule, or empty.
std::string CheckTextSource(const uint8_t *Data, size_t Size);

}  // namespace qn::test
