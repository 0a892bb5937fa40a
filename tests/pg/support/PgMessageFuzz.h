// Checks run on arbitrary backend bytes by the message fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckPgMessages: sends a query on an engine over an in-memory transport, feeds Data as
// the server's answer (in receives of varying size) and fetches every row, once for a
// simple query and once for an extended-protocol execution with a row limit; also parses
// Data as a SCRAM server-first-message and as the answer to a server function call. Only the engine's own errors may
// come out, the engine must end ready, broken or at the end of the input, and a broken engine must refuse the next
// request. Returns the first broken rule, or empty.
std::string CheckPgMessages(const uint8_t *Data, size_t Size);
// CheckOneRequest: the engine part of CheckPgMessages for one kind of request.
std::string CheckOneRequest(const uint8_t *Data, size_t Size, bool Extended);

}  // namespace qn::test
