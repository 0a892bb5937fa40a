// Checks run on arbitrary input by the server-certificate subject fuzzer and by the unit
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/System.h"

namespace qn::test {

// CheckServerCertDN: compares the subject and expected texts held in Data (UTF-16 code
// units, low byte first; the first U+0000 separates subject from expected) with the
// transport's subject comparison, which must not throw, and checks the rules that hold
// whatever the text: an expected text matches itself, its parts in reverse order, with
// "ST=" written "S=" and, as a subject, with ";" in place of its separating commas; the
// comparison of two texts without ";" does not depend on which is the subject. Returns a
// description of the first broken rule, or an empty text.
std::string CheckServerCertDN(const uint8_t *Data, size_t Size);

}  // namespace qn::test
