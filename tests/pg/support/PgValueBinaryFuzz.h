// Checks run on arbitrary binary column values by the binary-value fuzzer and by the unit
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// BinaryValueKindCount: the number of reader kinds the first byte of the input selects
// (its value modulo this count).
size_t BinaryValueKindCount();

// CheckPgBinaryValue: reads Data[1..] as one binary column value of the kind Data[0]
// selects (every kind with a binary reader, with integer and double-precision time
// stamps), from a buffer that goes on past the value. Only value errors (EPgError,
// EConvertError) may come out; nothing past the value may be read, and a value that
// reads must have been read whole. Returns the first broken rule, or empty.
std::string CheckPgBinaryValue(const uint8_t *Data, size_t Size);

}  // namespace qn::test
