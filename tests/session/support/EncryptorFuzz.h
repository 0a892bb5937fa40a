// Checks run on arbitrary stored values by the encryptor fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn::test {

// CheckEncryptedValue: the first byte picks the value's form, the layout, cipher, digest and
// the reaction to a bad digest; the rest is decrypted as a stored value with a key set
// directly (in place, and as a blob spread over small pieces). Decryption may refuse the
// value but must stay inside it, never grow it, leave a value it does not recognise as it
// was, and agree between the flat and the blob form; the rest also encrypts and decrypts
// back to itself. Returns the first broken rule, or empty.
std::string CheckEncryptedValue(const uint8_t *Data, size_t Size);

}  // namespace qn::test
