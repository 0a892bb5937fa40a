// Checks run on arbitrary bytes by the geometry text fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// PgGisTextReaders: how many readers the first byte of an input chooses from.
size_t PgGisTextReaders();

// CheckPgGisText: the first byte picks a reader (the class from the keyword, the text read
// into a new object of one class, or one class's constructor from a text); the rest, as
// UTF-8, is read by it. Only Exception may come out of a read; a geometry that was read
// must write its text, and that text (unless "[null]") must read back, by the same
// reader, to a geometry writing the same text. A geometry read from hexadecimal digits may
// instead be read back by the reader that picks the class, and one with a point NaN in
// some ordinates must refuse its text with the model's own error. Returns the first broken
// rule, or empty.
std::string CheckPgGisText(const uint8_t *Data, size_t Size);

}  // namespace qn::test
