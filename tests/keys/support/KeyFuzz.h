// Checks run on arbitrary bytes by the key-import fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckKeyInput: feeds Data to every key reader (public-key info, PKCS#8, PKCS#1, SSH blob,
// PEM text). Only the library's coded errors may come out, a failed read leaves no ready
// key, and a key that reads must export its public part and read back as an equal key.
// Returns the first broken rule, or empty.
std::string CheckKeyInput(const uint8_t *Data, size_t Size);

}  // namespace qn::test
