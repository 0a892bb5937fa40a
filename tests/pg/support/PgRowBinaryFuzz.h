// Checks run on arbitrary bytes read as the binary form of a composite value, by the
// row fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/System.h"

namespace qn::test {

// CheckPgRowBinary: reads Data as the binary value of a composite column of a type with
// an attribute of most kinds and a nested row. Only the server-error and conversion
// exceptions may come out; a value that reads writes a row text that, when it reads
// back, writes the same text, and a copy of the row writes it too. Returns the first
// broken rule, or empty.
std::string CheckPgRowBinary(const uint8_t *Data, size_t Size);

// PgRowBinarySeeds: well-formed values of that type.
std::vector<TBytes> PgRowBinarySeeds();

}  // namespace qn::test
