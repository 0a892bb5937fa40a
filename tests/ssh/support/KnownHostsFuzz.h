// Checks run on arbitrary bytes by the known-hosts fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckKnownHosts: the bytes as a known-hosts file and as a host-key pin. Reading and
// looking up never raise; the file keeps no more entries than it has lines; a line naming
// "fuzz.example" with a fixed key, appended after the bytes, makes that key match the host
// (or be revoked by the bytes); a pin is either read or refused with EArgumentException.
// Returns the first broken rule, or empty.
std::string CheckKnownHosts(const uint8_t *Data, size_t Size);

}  // namespace qn::test
