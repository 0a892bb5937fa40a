// Hexadecimal test data.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/System.h"

namespace qn::test {

// Hex: bytes from hexadecimal digits; spaces and line breaks are ignored. Throws
// std::invalid_argument for any other character and for an odd number of digits.
TBytes Hex(std::string_view Text);
// ToHex: lowercase hexadecimal text of bytes.
std::string ToHex(std::span<const uint8_t> Data);
// Bytes: the characters of a text as bytes.
TBytes Bytes(std::string_view Text);

}  // namespace qn::test
