// Checks run on arbitrary bytes by the SSH packet fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckSSH2Packets: the first byte picks the receive keys (none, cipher and MAC with and
// without encrypt-then-MAC, AES-GCM, ChaCha20-Poly1305) and the size of the pieces the rest
// arrives in; the rest is cut into packets. Only ENvError with a packet code
// (seInvalidPacketSize, seInvalidPaddingSize, seHashVerificationNotCorrespond,
// seInvalidMessage) may come out; the bytes asked for stay within the packet limit and the
// payloads within the bytes given. Then the same bytes, taken as payloads, must come back
// unchanged through a sender and a receiver with those keys. Returns the first broken rule,
// or empty.
std::string CheckSSH2Packets(const uint8_t *Data, size_t Size);

}  // namespace qn::test
