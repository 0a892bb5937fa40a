// Checks run on arbitrary bytes by the SSH channel fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckSSHChannelMessages: a connection without a transport, with a direct-tcpip channel
// (confirmed or still opening, as the first byte says) and a session channel, is fed the
// messages the remaining bytes make (each: a selector byte, a 16-bit length and the body)
// as if the server had sent them: channel messages, channel opens and global requests. Only
// ENvError may come out of the dispatch; the receive window never goes below zero and the
// buffered data never exceeds the data sent. Returns the first broken rule, or empty.
std::string CheckSSHChannelMessages(const uint8_t *Data, size_t Size);

}  // namespace qn::test
