// Checks run on arbitrary server bytes by the response fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckHttpResponse: reads Data as a server's reply (status line, headers, body by length,
// chunks or connection end), served in receives whose sizes the first byte picks, with
// reads of varying size. Only the run time's exceptions may come out; no read delivers more
// than asked or more than the input holds; a finished body stays finished. Returns the first
// broken rule, or empty.
std::string CheckHttpResponse(const uint8_t *Data, size_t Size);

}  // namespace qn::test
