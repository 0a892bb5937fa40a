// Checks run on arbitrary bytes by the storage-item fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckStorageInput: feeds Data to the certificate import and its field readers, the PKCS #12
// reader, the SSO wallet password reader, the user record decoder and the container reader.
// Only the library's coded errors may come out, and a failed read leaves nothing ready.
// Returns the first broken rule, or empty.
std::string CheckStorageInput(const uint8_t *Data, size_t Size);

}  // namespace qn::test
