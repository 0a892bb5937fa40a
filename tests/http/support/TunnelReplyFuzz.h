// The tunnel's test-reply parser on arbitrary script bytes: it raises HttpException or
// yields a keep-alive interval of at least one second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckTunnelReply: empty when the parser behaved, else what went wrong.
std::string CheckTunnelReply(const uint8_t *Data, size_t Size);

}  // namespace qn::test
