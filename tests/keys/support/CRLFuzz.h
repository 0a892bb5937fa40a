// Checks run on arbitrary bytes by the revocation-list fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckCRLInput: imports Data as a revocation list (PEM or DER) and reads every field, the
// revoked entries and the export. Only the library's coded errors may come out, a failed
// import leaves the list empty, and the DER export of an accepted list is the bytes read.
// Returns the first broken rule, or empty.
std::string CheckCRLInput(const uint8_t *Data, size_t Size);

}  // namespace qn::test
