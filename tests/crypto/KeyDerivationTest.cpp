// PBKDF2 against the published vectors: RFC 6070 (HMAC-SHA-1) and RFC 7914 section 11
// (HMAC-SHA-256), including inputs with zero bytes and outputs longer than one block.
#include <gtest/gtest.h>

#include "crypto/Hashes.h"
#include "crypto/KeyDerivation.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Bytes;
using test::ToHex;

TEST(KeyDerivation, PBKDF2MatchesPublishedVectors) {
  struct TCase {
    const char *Name;
    THashAlgorithmClass Hash;
    // Password and Salt are std::string so that a row can hold zero bytes. Such a row passes the
    // length explicitly, since building from a plain literal would stop at the first zero.
    std::string Password;
    std::string Salt;
    Cardinal Iterations;
    // Hex of the expected key; its length also sets how many bytes are requested.
    const char *Key;
  };
  const TCase Cases[] = {
      {"rfc6070 1 round", THash_SHA1::ClassType(), "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"rfc6070 4096 rounds", THash_SHA1::ClassType(), "password", "salt", 4096,
       "4b007901b765489abead49d926f721d065a429c1"},
      {"rfc6070 two blocks", THash_SHA1::ClassType(), "passwordPASSWORDpassword",
       "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"rfc6070 zero bytes", THash_SHA1::ClassType(), std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      {"rfc7914 1 round", THash_SHA2_256::ClassType(), "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"rfc7914 80000 rounds", THash_SHA2_256::ClassType(), "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const TBytes P = Bytes(C.Password);
    const TBytes S = Bytes(C.Salt);
    // Two hex digits make one byte, so 40 digits ask for 20 bytes, one SHA-1 output. The "two
    // blocks" row has 50 digits, so its 25 bytes need a second block cut to 5.
    EXPECT_EQ(ToHex(PBKDF2HMAC(C.Hash, P, S, C.Iterations, std::string(C.Key).size() / 2)), C.Key);
  }
}

// The last two arguments are the iteration count and the key length in bytes. Zero is refused for
// either.
TEST(KeyDerivation, PBKDF2RefusesWhatItCannotDerive) {
  const TBytes P = Bytes("password");
  EXPECT_THROW(PBKDF2HMAC(THash_SHA2_256::ClassType(), P, P, 0, 32), EArgumentException);
  EXPECT_THROW(PBKDF2HMAC(THash_SHA2_256::ClassType(), P, P, 1, 0), EArgumentException);
  // The same count and length are accepted with SHA-256 below, so it is the hash class that is
  // refused here.
  EXPECT_THROW(PBKDF2HMAC(THash_SHA2_224::ClassType(), P, P, 1, 32), EArgumentException);
  EXPECT_THROW(PBKDF2HMAC(nullptr, P, P, 1, 32), EArgumentException);
  // An empty password and salt are legal inputs.
  EXPECT_EQ(PBKDF2HMAC(THash_SHA2_256::ClassType(), TBytes(), TBytes(), 1, 32).size(), 32u);
}

}  // namespace
}  // namespace qn
