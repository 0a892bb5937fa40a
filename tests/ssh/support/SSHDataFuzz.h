// Checks run on arbitrary bytes by the SSH data fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckSSHData: the first byte picks a sequence of reads (two bits per read, repeated) that
// run over the remaining bytes until one fails. Only ENvError(seUnexpectedEOP) may come out; a
// failed read must leave the offset where it was; a read that succeeds must consume exactly
// the bytes its value takes, and writing the value back must give those bytes (mpints and
// booleans in their canonical form read back equal). Returns the first broken rule, or empty.
std::string CheckSSHData(const uint8_t *Data, size_t Size);

}  // namespace qn::test
