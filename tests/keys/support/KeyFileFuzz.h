// Checks run on arbitrary bytes by the key-file fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckKeyFile: feeds Data to TNvKey::ImportFrom (every key-file form: PEM, DER, OpenSSH,
// PuTTY, the SSH2 blocks, CryptoAPI blobs, PVK, the container) with no password and with one,
// under small work limits. Only the library's coded errors may come out and a failed import
// leaves the key not ready; a key that reads must write itself in every plain form that
// holds it and read each back as an equal key. Returns the first broken rule, or empty.
std::string CheckKeyFile(const uint8_t *Data, size_t Size);

}  // namespace qn::test
