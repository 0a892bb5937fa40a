// The answer to a server's (or proxy's) authentication challenge on arbitrary header text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckDigestChallenge: Data (as UTF-8) is the challenge. A challenge that is not answered
// leaves the request untouched; an answer is one "Digest ..." header without a line break
// (none can come from a challenge that has none). Returns the first broken rule, or empty.
std::string CheckDigestChallenge(const uint8_t *Data, size_t Size);

}  // namespace qn::test
