// Checks run on arbitrary protocol 2.0 backend bytes by the 2.0 message fuzzer and by the
// unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckPg20Messages: a simple query on a 2.0 engine over an in-memory transport, Data as
// the server's answer (in receives of varying size), every row fetched (directly and
// through the read-ahead stream); then an empty-query ping on the rest. Only the engine's
// own errors may come out, no value may be handed on with a size the bytes did not
// declare, and a broken engine must refuse the next request. Returns the first broken
// rule, or empty.
std::string CheckPg20Messages(const uint8_t *Data, size_t Size);

}  // namespace qn::test
