// Hex text helpers for the crypto tests.
#pragma once

#include <string>
#include <string_view>

#include "runtime/System.h"

namespace qn::test {

// Hex: bytes of a hex text; blanks are ignored.
TBytes Hex(std::string_view Text);
// ToHex: lowercase hex text of bytes.
std::string ToHex(const TBytes &Data);
// Bytes: the characters of a text as bytes.
TBytes Bytes(std::string_view Text);

}  // namespace qn::test
