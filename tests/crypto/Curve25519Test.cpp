/*
 * Checks X25519 scalar multiplication against the RFC 7748 vectors, including the iterated one and
 * a complete key agreement. Keys, points and results are 32-byte little-endian strings, compared
 * as lower-case hex. The last test fixes the behaviour for degenerate points, which give a result,
 * and for wrong sizes, which throw.
 */
#include <gtest/gtest.h>

#include "crypto/Curve25519.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

// The inputs are raw, so ScalarMult must do the masking itself. The first scalar begins with a5,
// which is used as a0, and the second point ends in 93, whose top bit is ignored, giving 13.
TEST(Curve25519, Rfc7748FunctionVectors) {
  struct {
    const char *Scalar;
    const char *U;
    const char *Result;
  } Cases[] = {
      // Section 5.2.
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Scalar);
    EXPECT_EQ(ToHex(TCurve25519::ScalarMult(Hex(C.Scalar), Hex(C.U))), C.Result);
  }
}

TEST(Curve25519, Rfc7748IteratedVector) {
  TBytes K = Hex("0900000000000000000000000000000000000000000000000000000000000000");
  TBytes U = K;
  for (int I = 1; I <= 1000; ++I) {
    TBytes R = TCurve25519::ScalarMult(K, U);
    // U must take the old K before K receives the result; swapping these two lines would feed the
    // new value into both inputs of the next round.
    U = K;
    K = R;
    if (I == 1) {
      EXPECT_EQ(ToHex(K), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(ToHex(K), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(Curve25519, Rfc7748DiffieHellman) {
  // Section 6.1.
  TBytes AlicePriv = Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  TBytes BobPriv = Hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  TBytes AlicePub = TCurve25519::ScalarBaseMult(AlicePriv);
  TBytes BobPub = TCurve25519::ScalarBaseMult(BobPriv);
  EXPECT_EQ(ToHex(AlicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(ToHex(BobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char *Shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(ToHex(TCurve25519::ScalarMult(AlicePriv, BobPub)), Shared);
  EXPECT_EQ(ToHex(TCurve25519::ScalarMult(BobPriv, AlicePub)), Shared);
}

TEST(Curve25519, SmallOrderPointsGiveZeroAndSizesAreChecked) {
  TBytes Scalar = Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // These inputs yield 32 zero bytes and no exception, so a caller that must reject such a shared
  // secret has to test for zero itself.
  for (const char *U : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    SCOPED_TRACE(U);
    EXPECT_EQ(TCurve25519::ScalarMult(Scalar, Hex(U)), TBytes(32, 0));
  }
  EXPECT_THROW(TCurve25519::ScalarMult(TBytes(31), TBytes(32)), EArgumentException);
  EXPECT_THROW(TCurve25519::ScalarMult(TBytes(32), TBytes(33)), EArgumentException);
  EXPECT_THROW(TCurve25519::ScalarBaseMult(TBytes()), EArgumentException);
}

}  // namespace
}  // namespace qn
