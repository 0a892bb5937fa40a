/*
 * Checks that secret bytes are overwritten with zeros when cleared or released, by keeping a raw
 * pointer to the buffer, and that ConstantTimeEquals gives the right answers.
 */
#include <gtest/gtest.h>

#include "keys/Key.h"
#include "keys/SecretBytes.h"

namespace qn {
namespace {

bool AllZero(const uint8_t *P, size_t N) {
  for (size_t I = 0; I < N; ++I)
    if (P[I] != 0)
      return false;
  return true;
}

// Clearing keeps the vector's buffer, so the bytes it held can be inspected afterwards.
TEST(SecretBytes, WipedWhenCleared) {
  TBytes V(40, 0xAB);
  const uint8_t *P = V.data();
  WipeBytes(V);
  EXPECT_TRUE(V.empty());
  // The capacity shows that the buffer is still held, so P can be read.
  ASSERT_GE(V.capacity(), 40u);
  EXPECT_TRUE(AllZero(P, 40));

  TSecretBytes S(TBytes(24, 0x5C));
  const uint8_t *Q = S.data();
  S.Clear();
  EXPECT_TRUE(AllZero(Q, 24));
}

TEST(SecretBytes, KeyMaterialIsWipedOnRelease) {
  TNvKey Key;
  Key.Load25519(TBytes(32, 0x42), true, true);
  const uint8_t *Seed = Key.ECData().PrivateKoef.data();
  // Without a nonzero seed beforehand, the later check would prove nothing.
  ASSERT_FALSE(AllZero(Seed, 32));
  Key.SetReady(false);  // frees the key's data
  EXPECT_FALSE(Key.IsPrivate());
  EXPECT_TRUE(AllZero(Seed, 32));
}

TEST(SecretBytes, ConstantTimeEquals) {
  const TBytes A{1, 2, 3, 4}, B{1, 2, 3, 5}, C{1, 2, 3};
  EXPECT_TRUE(ConstantTimeEquals(A, A));
  // B differs in its last byte, while C is a shorter prefix of A.
  EXPECT_FALSE(ConstantTimeEquals(A, B));
  EXPECT_FALSE(ConstantTimeEquals(A, C));
  EXPECT_TRUE(ConstantTimeEquals(TBytes(), TBytes()));
}

}  // namespace
}  // namespace qn
