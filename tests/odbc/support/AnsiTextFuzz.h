// Checks run on arbitrary bytes by the ANSI text fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckAnsiText: reads Data as an ANSI text argument (UTF-8, length in bytes), writes the
// text back into buffers of every size from 0 to one past its length, and returns the first
// broken rule, or empty: the read succeeds; the full write reads back as the same text;
// every cut write holds a prefix of the full one that ends between characters, is as long
// as the room allows, is terminated, writes nothing after the terminator, and gives 01004
// with the full length.
std::string CheckAnsiText(const uint8_t *Data, size_t Size);

}  // namespace qn::test
