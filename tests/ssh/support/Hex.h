// Hexadecimal test data.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/System.h"

namespace qn::test {

// Hex: bytes from hexadecimal digits; spaces are ignored.
TBytes Hex(std::string_view Text);
std::string ToHex(std::span<const uint8_t> Data);

}  // namespace qn::test
