// Checks run on arbitrary bytes by the geometry binary-form fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// PgGisBinaryReaders: how many readers the first byte of an input chooses from.
size_t PgGisBinaryReaders();

// CheckPgGisBinary: the first byte picks a reader (the value wrapper's text or binary
// setter, or one class's AsBinary); the rest, each byte one character, is read by it as
// hexadecimal (E)WKB. Only Exception may come out of a read; a geometry that was read must
// write its digits, those digits must read back, by the same reader, to a geometry writing
// the same digits, and its text must write without anything but Exception. Returns the
// first broken rule, or empty.
std::string CheckPgGisBinary(const uint8_t *Data, size_t Size);

}  // namespace qn::test
