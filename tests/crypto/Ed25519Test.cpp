/*
 * Checks Ed25519 key derivation, signing and verification against RFC 8032 vectors. Signing is
 * deterministic, so the signature can be compared byte for byte before it is verified and then
 * damaged in several ways. Verify answers false for bad input, while PublicKey and Sign throw on a
 * secret of the wrong length.
 */
#include <gtest/gtest.h>

#include "crypto/Ed25519.h"
#include "crypto/Hashes.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Bytes;
using test::Hex;
using test::ToHex;

// Secret is the 32-byte seed, not the 64-byte form that has the public key appended. Signature is
// 64 bytes written as 128 hex digits.
struct TEdCase {
  const char *Name;
  const char *Secret;
  const char *Public;
  TBytes Message;
  const char *Signature;
};

// The last case signs a SHA-512 digest computed on the spot, so a fault in THash_SHA2_512 would
// also show up here as a wrong signature.
TEST(Ed25519, Rfc8032Vectors) {
  TEdCase Cases[] = {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", TBytes(),
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", Hex("72"),
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", Hex("af82"),
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
      {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", THash_SHA2_512().ComputeHash(Bytes("abc")),
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac1"
       "7ad9bef1177331a704"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBytes Secret = Hex(C.Secret);
    TBytes Public = Hex(C.Public);
    EXPECT_EQ(ToHex(TEd25519::PublicKey(Secret)), C.Public);
    TBytes Signature = TEd25519::Sign(Secret, C.Message);
    EXPECT_EQ(ToHex(Signature), C.Signature);
    EXPECT_TRUE(TEd25519::Verify(Public, C.Message, Signature));

    // Any change to the message, the signature or the key fails verification.
    TBytes Longer = C.Message;
    // Also works for TEST 1, where the empty message becomes a single zero byte.
    Longer.push_back(0);
    EXPECT_FALSE(TEd25519::Verify(Public, Longer, Signature));
    TBytes BadSig = Signature;
    BadSig[10] ^= 1;
    EXPECT_FALSE(TEd25519::Verify(Public, C.Message, BadSig));
    TBytes BadKey = Public;
    BadKey[0] ^= 1;
    EXPECT_FALSE(TEd25519::Verify(BadKey, C.Message, Signature));
    // A 63-byte signature and, below, a 31-byte key must return false and not throw, so callers
    // can pass received data straight to Verify.
    EXPECT_FALSE(TEd25519::Verify(Public, C.Message, TBytes(Signature.begin(), Signature.end() - 1)));
    EXPECT_FALSE(TEd25519::Verify(TBytes(31), C.Message, Signature));
  }
  EXPECT_THROW(TEd25519::PublicKey(TBytes(64)), EArgumentException);
  EXPECT_THROW(TEd25519::Sign(TBytes(16), TBytes()), EArgumentException);
}

}  // namespace
}  // namespace qn
