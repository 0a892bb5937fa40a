// Checks run on arbitrary bytes by the secure-library input fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckNvInput: feeds Data to the record decompressor (in small output spaces), to the
// stream decompressor, to the line reader, and (as UTF-8 "mask\0text") to the mask
// compiler and matcher. Only the documented errors may come out, counts must add up and
// matching must agree with a plain recursive matcher. Returns the first broken rule, or
// empty.
std::string CheckNvInput(const uint8_t *Data, size_t Size);

// ReferenceMaskMatch: a direct recursive matcher for masks of literals, "?" and "*".
bool ReferenceMaskMatch(std::u16string_view Mask, std::u16string_view Text);

}  // namespace qn::test
