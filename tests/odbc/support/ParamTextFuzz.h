// Checks run on arbitrary bytes by the parameter text fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckParamText: reads Data as a character parameter value, narrow and widened byte by
// byte, and returns the first broken rule, or empty: the hexadecimal reading succeeds
// exactly for an even count of hexadecimal digits, gives the bytes those digits spell and
// leaves the output as it was otherwise; an escape body is found only for a date, time or
// time-stamp type, lies inside the text between two quotes and holds no quote; both widths
// agree.
std::string CheckParamText(const uint8_t *Data, size_t Size);

}  // namespace qn::test
