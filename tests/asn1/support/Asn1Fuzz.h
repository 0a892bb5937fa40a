// Checks run on arbitrary bytes by the DER fuzzer and by the unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qn::test {

// CheckDer: reads Data with the element reader, compiles it with every built-in
// description and decodes names, algorithm identifiers and extensions from whatever
// compiles, reading every value of the tree. Only the library's coded errors may come out;
// a name that decodes must encode back to the bytes it came from. Returns the first broken
// rule, or empty.
std::string CheckDer(const uint8_t *Data, size_t Size);

// SeedCertificate: a small self-signed certificate (P-256, subject alternative names, basic
// constraints, key usage, key identifiers) made by the openssl tool.
std::vector<uint8_t> SeedCertificate();

}  // namespace qn::test
