// Checks run on arbitrary input by the connection-string fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/System.h"

namespace qn::test {

// BytesToText: the input as UTF-16 code units, two bytes each (low byte first).
String BytesToText(const uint8_t *Data, size_t Size);

// CheckConnectionString: reads Text with the driver's connection builder; when that
// succeeds, the written text must read back to the same values. Also checks that
// unscrambling never throws and that scrambling round-trips. Returns a description of the
// first broken rule, or an empty text.
std::string CheckConnectionString(StringView Text);

}  // namespace qn::test
