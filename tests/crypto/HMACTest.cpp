/*
 * Checks THMAC over several hash classes with vectors from the HMAC RFCs and a few extra cases.
 * Cases builds one flat table, and the main test computes each MAC in one call, in two streamed
 * parts and through the IHashTransform interface, expecting the same value. An object keeps its
 * key between messages, so it can be reused until SetKey replaces it. The remaining tests cover
 * dropping a started message, changing the key and a missing hash class.
 */
#include <gtest/gtest.h>

#include "crypto/Blake2b.h"
#include "crypto/HMAC.h"
#include "crypto/Hashes.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Bytes;
using test::Hex;
using test::ToHex;

// Mac is lower-case hex, and its length decides how much of the result is compared.
struct THMACCase {
  const char *Name;
  THashAlgorithmClass Class;
  TBytes Key;
  TBytes Data;
  const char *Mac;  // may be a prefix (truncated MAC of RFC 4231 case 5)
};

// At 131 bytes the key is longer than both the 64-byte and the 128-byte block, so it is hashed
// first for each SHA-2 size. An 80-byte key would do that only for the 64-byte ones.
const TBytes kKey131(131, 0xaa);
const char kLongKeyText[] = "Test Using Larger Than Block-Size Key - Hash Key First";
const char kLongDataText[] =
    "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
    "before being used by the HMAC algorithm.";

// Keys and messages of the SHA-2 cases are written once in the loop near the end and combined with
// a per-hash list of results. A new SHA-2 size therefore needs only one more entry in that list.
std::vector<THMACCase> Cases() {
  std::vector<THMACCase> C = {
      // RFC 2104 appendix.
      {"md5-1", THash_MD5::ClassType(), TBytes(16, 0x0b), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {"md5-2", THash_MD5::ClassType(), Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738"},
      {"md5-3", THash_MD5::ClassType(), TBytes(16, 0xaa), TBytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      // RFC 2202 case 6: key longer than the 64-byte block.
      {"sha1-6", THash_SHA1::ClassType(), TBytes(80, 0xaa), Bytes(kLongKeyText),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  // RFC 4231 cases 1 to 7 for each SHA-2 size (SHA-384/512 use the 128-byte block).
  struct {
    THashAlgorithmClass Class;
    const char *Name;
    // Entry n holds the result for case n + 1. The fifth has only 32 hex digits, the first 16
    // bytes of the MAC.
    const char *Mac[7];
  } Sha2[] = {
      {THash_SHA2_224::ClassType(),
       "sha224",
       {"896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
        "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
        "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
        "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a", "0e2aea68a90c8d37c988bcdb9fca6fa8",
        "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
        "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"}},
      {THash_SHA2_256::ClassType(),
       "sha256",
       {"b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
        "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
        "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", "a3b6167473100ee06e0c796c2955552b",
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
        "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}},
      {THash_SHA2_384::ClassType(),
       "sha384",
       {"afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
        "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
        "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
        "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
        "3abf34c3503b2a23a46efc619baef897",
        "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
        "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"}},
      {THash_SHA2_512::ClassType(),
       "sha512",
       {"87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1"
        "702e696c203a126854",
        "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b"
        "4b636e070a38bce737",
        "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee894"
        "2674278859e13292fb",
        "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f"
        "2de2adebeb10a298dd",
        "415fad6271580a531d4179bc891d87a6",
        "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0a"
        "ec8b915a985d786598",
        "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de044"
        "6065c97440fa8c6a58"}},
  };
  // Becomes the 25 bytes 01, 02 and so on up to 19 in hex, the key of case 4.
  TBytes Key4;
  for (uint8_t I = 1; I <= 25; ++I) {
    Key4.push_back(I);
  }
  for (const auto &S : Sha2) {
    std::string N = S.Name;
    C.push_back({"1", S.Class, TBytes(20, 0x0b), Bytes("Hi There"), S.Mac[0]});
    C.push_back({"2", S.Class, Bytes("Jefe"), Bytes("what do ya want for nothing?"), S.Mac[1]});
    C.push_back({"3", S.Class, TBytes(20, 0xaa), TBytes(50, 0xdd), S.Mac[2]});
    C.push_back({"4", S.Class, Key4, TBytes(50, 0xcd), S.Mac[3]});
    // The key is repeated 0c bytes, and S.Mac[4] is the shortened value, so only the start of the
    // computed MAC is checked for this case.
    C.push_back({"5", S.Class, TBytes(20, 0x0c), Bytes("Test With Truncation"), S.Mac[4]});
    C.push_back({"6", S.Class, kKey131, Bytes(kLongKeyText), S.Mac[5]});
    C.push_back({"7", S.Class, kKey131, Bytes(kLongDataText), S.Mac[6]});
  }
  // Empty key; BLAKE2b's 64-byte digest selects the 128-byte block.
  C.push_back({"empty key", THash_SHA2_256::ClassType(), TBytes(), TBytes(),
               "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"});
  C.push_back(
      {"blake2b", THash_Blake2b::ClassType(), Bytes("key"), Bytes("The quick brown fox jumps over the lazy dog"),
       "92294f92c0dfb9b00ec9ae8bd94d7e7d8a036b885a499f149dfe2fd2199394aaaf6b8894a1730cccb2cd050f9bcf5062a38b51b0"
       "dab33207f8ef35ae2c9df51b"});
  return C;
}

// The trace text includes the class name because the case names "1" to "7" occur once for each
// SHA-2 size.
TEST(HMAC, PublishedVectors) {
  for (const auto &C : Cases()) {
    SCOPED_TRACE(std::string(C.Class->ClassName) + " case " + C.Name);
    THMAC Mac(C.Class, C.Key);
    EXPECT_EQ(Mac.HashSize(), C.Class->HashSize);
    std::string Full = ToHex(Mac.ComputeHash(C.Data));
    // Compares as many hex digits as the table gives. The full value in Full, not the prefix, is
    // what the later ways of computing the MAC have to match.
    EXPECT_EQ(Full.substr(0, strlen(C.Mac)), C.Mac);

    // Streamed, then again with the same key after TransformFinalBlock.
    for (int Round = 0; Round < 2; ++Round) {
      // For an empty message both parts have length zero, and the streamed result must still equal
      // the one-call MAC. The second round passes only if TransformFinalBlock leaves the object
      // ready for a new message under the same key.
      size_t Half = C.Data.size() / 2;
      Mac.TransformBlock(C.Data, 0, Half);
      Mac.TransformFinalBlock(C.Data, Half, C.Data.size() - Half);
      EXPECT_EQ(ToHex(Mac.Hash()), Full);
    }
    // Through the transform interface.
    IHashTransform &T = Mac;
    // Calls through the base interface, so the overload with offset and count must reach the keyed
    // computation and not a plain hash.
    EXPECT_EQ(ToHex(T.ComputeHash(C.Data, 0, C.Data.size())), Full);
    EXPECT_EQ(T.HashSize(), C.Class->HashSize);
  }
}

TEST(HMAC, InitializeAndRekeying) {
  THMAC Mac(THash_MD5::ClassType(), Bytes("Jefe"));
  // These bytes must not influence the MAC checked below: Initialize drops the started message but
  // keeps the key "Jefe".
  Mac.TransformBlock(Bytes("junk"), 0, 4);
  Mac.Initialize();
  // This overload takes no offset, only a count from the start; 28 is the full length of the text.
  Mac.TransformFinalBlock(Bytes("what do ya want for nothing?"), 28);
  EXPECT_EQ(ToHex(Mac.Hash()), "750c783e6ab0b503eaa86e310a5db738");

  // Replaces the key after a finished message. The result must match a fresh object with that key,
  // so nothing derived from "Jefe" may remain.
  Mac.SetKey(TBytes(16, 0x0b));
  EXPECT_EQ(Mac.Key(), TBytes(16, 0x0b));
  EXPECT_EQ(ToHex(Mac.ComputeHash(Bytes("Hi There"))), "9294727a3638bb1c13f48ef8158bfc9d");
}

// The constructor itself refuses a null class, so the error appears where the object is created
// and not at the first hash call.
TEST(HMAC, NullHashClassThrows) { EXPECT_THROW(THMAC(nullptr, TBytes()), EArgumentException); }

}  // namespace
}  // namespace qn
