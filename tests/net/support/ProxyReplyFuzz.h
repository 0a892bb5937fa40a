// The proxy handshakes on arbitrary peer bytes: the client side of HTTP CONNECT, SOCKS4 and
// SOCKS5 (with and without user/password) against a loopback proxy that sends them, and the
// SOCKS server side reading them as a client's request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckProxyReply: the first byte picks the handshake, the rest is what the peer sends
// before it closes. Empty when the handshake behaved (it succeeded leaving the bytes after
// the reply unread, or raised SocketException), else what went wrong.
std::string CheckProxyReply(const uint8_t *Data, size_t Size);

}  // namespace qn::test
