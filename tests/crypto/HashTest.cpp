/*
 * Checks the hash classes against published digests, then checks the rules for calling them. A
 * table pairs a class reference with a message and its hex digest, and the first test runs each
 * row through one object twice, in one shot and in pieces. Later tests cover reuse of an object,
 * copying while absorbing, range checks, and Blake2b's output size and last block. Streamed
 * digests follow a fixed order: TransformBlock for the pieces, TransformFinalBlock to close, then
 * Hash to read the result. ComputeHash does all of that in one call.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/Blake2b.h"
#include "crypto/Hashes.h"
#include "crypto/MD2.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Bytes;
using test::Hex;
using test::ToHex;

const std::string kAbc = "abc";
// 56 bytes, or 448 bits. With 64-byte blocks the padding needs at least 9 more bytes (a marker and
// an 8-byte length), and 56 + 9 = 65, so it spills into a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the matching case for 128-byte blocks: a marker byte and a 16-byte length make 129,
// one too many for a single block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
// A million bytes is exactly 15625 blocks of 64, so there the padding gets a block of its own;
// with 128-byte blocks 64 bytes are left over.
const std::string kMillionA(1000000, 'a');
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// Message points at a namespace-scope string, so copying a row never copies the million-byte text
// and the pointer stays valid for the whole run.
struct THashCase {
  THashAlgorithmClass Class;
  const std::string *Message;
  // Must be lowercase, because it is compared as text with the output of ToHex.
  const char *Digest;
};

// FIPS 180-4 examples, RFC 1319/1320/1321 appendix suites, RFC 7693 appendix A.
const std::string kEmpty;
const std::string kA = "a";
const std::string kMsgDigest = "message digest";
const std::string kAlpha = "abcdefghijklmnopqrstuvwxyz";

// The rows are built on each call, so ClassType() runs inside the test and not during static
// initialization. Long digests are split into adjacent literals, which the compiler joins into one
// string.
std::vector<THashCase> Cases() {
  return {
      {THash_MD2::ClassType(), &kEmpty, "8350e5a3e24c153df2275c9f80692773"},
      {THash_MD2::ClassType(), &kA, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {THash_MD2::ClassType(), &kAbc, "da853b0d3f88d99b30283a69e6ded6bb"},
      {THash_MD2::ClassType(), &kMsgDigest, "ab4f496bfb2a530b219ff33031fe06b0"},
      {THash_MD2::ClassType(), &kAlpha, "4e8ddff3650292ab5a4108c3aa47940b"},
      {THash_MD2::ClassType(), &kAlnum, "da33def2a42df13975352846c30338cd"},
      {THash_MD2::ClassType(), &kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
      {THash_MD4::ClassType(), &kEmpty, "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {THash_MD4::ClassType(), &kA, "bde52cb31de33e46245e05fbdbd6fb24"},
      {THash_MD4::ClassType(), &kAbc, "a448017aaf21d8525fc10ae87aa6729d"},
      {THash_MD4::ClassType(), &kMsgDigest, "d9130a8164549fe818874806e1c7014b"},
      {THash_MD4::ClassType(), &kAlpha, "d79e1c308aa5bbcdeea8ed63df412da9"},
      {THash_MD4::ClassType(), &kAlnum, "043f8582f241db351ce627e153e7f0e4"},
      {THash_MD4::ClassType(), &kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
      {THash_MD5::ClassType(), &kEmpty, "d41d8cd98f00b204e9800998ecf8427e"},
      {THash_MD5::ClassType(), &kA, "0cc175b9c0f1b6a831c399e269772661"},
      {THash_MD5::ClassType(), &kAbc, "900150983cd24fb0d6963f7d28e17f72"},
      {THash_MD5::ClassType(), &kMsgDigest, "f96b697d7cb7938d525a2f31aaf161d0"},
      {THash_MD5::ClassType(), &kAlpha, "c3fcd3d76192e4007dfb496cca67e13b"},
      {THash_MD5::ClassType(), &kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {THash_MD5::ClassType(), &kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
      {THash_SHA1::ClassType(), &kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {THash_SHA1::ClassType(), &k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {THash_SHA1::ClassType(), &kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {THash_SHA2_224::ClassType(), &kAbc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {THash_SHA2_224::ClassType(), &k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {THash_SHA2_224::ClassType(), &kMillionA, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {THash_SHA2_256::ClassType(), &kEmpty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {THash_SHA2_256::ClassType(), &kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {THash_SHA2_256::ClassType(), &k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {THash_SHA2_256::ClassType(), &kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {THash_SHA2_384::ClassType(), &kAbc,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {THash_SHA2_384::ClassType(), &k896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {THash_SHA2_384::ClassType(), &kMillionA,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
      {THash_SHA2_512::ClassType(), &kAbc,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
       "e2a"
       "9ac94fa54ca49f"},
      {THash_SHA2_512::ClassType(), &k896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd265"
       "4"
       "5e96e55b874be909"},
      {THash_SHA2_512::ClassType(), &kMillionA,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2"
       "e"
       "4eadb217ad8cc09b"},
      {THash_Blake2b::ClassType(), &kEmpty,
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b75"
       "5"
       "d56f701afe9be2ce"},
      {THash_Blake2b::ClassType(), &kAbc,
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925"
       "a"
       "b92386edd4009923"},
  };
}

TEST(HashAlgorithm, PublishedVectorsOneShotAndStreamed) {
  for (const auto &C : Cases()) {
    SCOPED_TRACE(std::string(C.Class->ClassName) + " of " + std::to_string(C.Message->size()) + " bytes");
    auto H = C.Class->Create();
    // The size is known before any data is absorbed and must agree with the one in the class
    // reference.
    EXPECT_EQ(H->HashSize(), C.Class->HashSize);
    TBytes Msg = Bytes(*C.Message);
    TBytes Digest = H->ComputeHash(Msg);
    EXPECT_EQ(ToHex(Digest), C.Digest);
    // The digest stays readable through Hash after ComputeHash has returned it.
    EXPECT_EQ(H->Hash(), Digest);
    EXPECT_EQ(Digest.size(), static_cast<size_t>(H->HashSize()));

    // The same digest fed in uneven pieces that straddle block boundaries.
    size_t Pos = 0;
    // Steps grow as 1, 4, 13, 40, 121, so pieces end at 1, 5, 18, 58 and 179 bytes. An 80-byte
    // message ends with a piece of 22, and the million bytes need only 13 pieces. For the empty
    // message the loop doesn't run, and the final call alone must give the digest.
    for (size_t Step = 1; Pos < Msg.size(); Step = Step * 3 + 1) {
      size_t Take = std::min(Step, Msg.size() - Pos);
      H->TransformBlock(Msg, Pos, Take);
      Pos += Take;
    }
    // An offset equal to the size is legal with a count of zero; the call adds no bytes and only
    // closes the digest.
    H->TransformFinalBlock(Msg, Msg.size(), 0);
    EXPECT_EQ(ToHex(H->Hash()), C.Digest);
  }
}

TEST(HashAlgorithm, ObjectIsReusableAfterEachDigest) {
  THash_SHA2_256 H;
  TBytes Abc = Bytes("abc");
  const char *AbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

  // Bytes absorbed before ComputeHash do not leak into its result.
  H.TransformBlock(Bytes("junk"), 0, 4);
  // Had the earlier bytes been kept, this would be the digest of "junkabc".
  EXPECT_EQ(ToHex(H.ComputeHash(Abc)), AbcDigest);
  EXPECT_EQ(ToHex(H.ComputeHash(Abc)), AbcDigest);

  // TransformFinalBlock leaves the object ready for the next digest.
  H.TransformBlock(Abc, 0, 2);
  // Offset 2 and count 1 add the final "c" to the "ab" already absorbed.
  H.TransformFinalBlock(Abc, 2, 1);
  EXPECT_EQ(ToHex(H.Hash()), AbcDigest);
  // The two-argument form takes a count from the start of the buffer. No Initialize comes before
  // it, so state left from the previous digest would show up here.
  H.TransformFinalBlock(Abc, 3);
  EXPECT_EQ(ToHex(H.Hash()), AbcDigest);

  // Initialize discards what was absorbed.
  H.TransformBlock(Bytes("junk"), 0, 4);
  H.Initialize();
  H.TransformFinalBlock(Abc, 3);
  EXPECT_EQ(ToHex(H.Hash()), AbcDigest);

  // A range inside a larger buffer, and the pointer form.
  TBytes Framed = Bytes("xxabcyy");
  // Offset 2 and count 3 pick "abc" out of "xxabcyy".
  EXPECT_EQ(ToHex(H.ComputeHash(Framed, 2, 3)), AbcDigest);
  // A bare pointer carries no length, so keeping the range inside the buffer is up to the caller.
  EXPECT_EQ(ToHex(H.ComputeHash(Framed.data(), 2, 3)), AbcDigest);
}

TEST(HashAlgorithm, TransformBlockCopiesToAnotherBuffer) {
  THash_MD5 H;
  TBytes In = Bytes("xxabcxx");
  // The dots make a write outside the target range visible.
  TBytes Out(6, '.');
  // Bytes 2 to 4 of In land at 1 to 3 of Out, and the return value is the number of bytes taken.
  EXPECT_EQ(H.TransformBlock(In, 2, 3, Out, 1), 3u);
  EXPECT_EQ(Out, Bytes(".abc.."));
  // Same place: nothing to copy, bytes still absorbed.
  EXPECT_EQ(H.TransformBlock(In.data(), 0, 0, nullptr, 0), 0u);
  H.TransformFinalBlock(In, 0, 0);
  // This is the MD5 of "abc", so only the selected range was absorbed, not the surrounding x
  // characters.
  EXPECT_EQ(ToHex(H.Hash()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HashAlgorithm, RangesOutsideTheBufferThrow) {
  THash_SHA1 H;
  TBytes Data(4);
  TBytes Small(2);
  // 3 + 2 = 5 runs past the 4 bytes.
  EXPECT_THROW(H.ComputeHash(Data, 3, 2), EArgumentOutOfRangeException);
  // An offset beyond the end is refused even when no bytes are asked for.
  EXPECT_THROW(H.ComputeHash(Data, 5, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(H.TransformBlock(Data, 0, 5), EArgumentOutOfRangeException);
  // The input range is valid here; it is the 2-byte output that can't hold 4 bytes.
  EXPECT_THROW(H.TransformBlock(Data, 0, 4, Small, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(H.TransformFinalBlock(Data, 5), EArgumentOutOfRangeException);
  // The end of the buffer itself is a legal offset for an empty range.
  EXPECT_NO_THROW(H.ComputeHash(Data, 4, 0));
}

TEST(Blake2b, InitSizeSelectsOutputLengthAndRestarts) {
  // Variable-length outputs are distinct functions (the length is in the parameter block).
  struct {
    Integer Size;
    const char *Digest;
  } Cases[] = {
      {1, "6b"},
      {20, "384264f676f39536840523f284921cdc68b6846b"},
      {32, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {48, "6f56a82c8e7ef526dfe182eb5212f7db9df1317e57815dbda46083fc30f54ee6c66ba83be64b302d7cba6ce15bb556f4"},
  };
  // One object goes through all the sizes, so each InitSize must also undo the size set before it.
  THash_Blake2b H;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Size);
    // InitSize has to drop these bytes, or the digest would cover "junkabc".
    H.TransformBlock(Bytes("junk"), 0, 4);
    H.InitSize(C.Size);
    EXPECT_EQ(H.HashSize(), C.Size);
    H.TransformFinalBlock(Bytes("abc"), 3);
    EXPECT_EQ(ToHex(H.Hash()), C.Digest);
  }
  // 0 and 65 lie just outside the 1 to 64 bytes that BLAKE2b can produce.
  EXPECT_THROW(H.InitSize(0), EArgumentOutOfRangeException);
  EXPECT_THROW(H.InitSize(65), EArgumentOutOfRangeException);
}

TEST(Blake2b, ExactBlockMultiplesKeepTheFinalBlock) {
  // 128 bytes must be compressed once, as the final block; 129 and 256 cross the boundary.
  TBytes Data(256);
  // Each of the 256 bytes gets a different value, so swapping or repeating a block changes the
  // digest.
  for (size_t I = 0; I < Data.size(); ++I) {
    Data[I] = static_cast<uint8_t>(I);
  }
  struct {
    size_t Count;
    const char *Digest;
  } Cases[] = {
      {128,
       "2319e3789c47e2daa5fe807f61bec2a1a6537fa03f19ff32e87eecbfd64b7e0e8ccff439ac333b040f19b0c4ddd11a61e24ac1fe0f10a03"
       "9"
       "806c5dcc0da3d115"},
      {129,
       "f59711d44a031d5f97a9413c065d1e614c417ede998590325f49bad2fd444d3e4418be19aec4e11449ac1a57207898bc57d76a1bcf35662"
       "9"
       "2c20c683a5c4648f"},
      {256,
       "1ecc896f34d3f9cac484c73f75f6a5fb58ee6784be41b35f46067b9c65c63a6794d3d744112c653f73dd7deb6666204c5a9bfa5b46081fc"
       "1"
       "0fdbe7884fa5cbf8"},
  };
  THash_Blake2b H;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Count);
    EXPECT_EQ(ToHex(H.ComputeHash(Data, 0, C.Count)), C.Digest);
    H.TransformBlock(Data, 0, 64);
    // For 128 this fills the block exactly (64 + 64). The full block must be held back, because
    // BLAKE2b marks the last block as final and the closing call below brings no bytes of its own.
    // Each Count is at least 128, so the subtraction can't wrap.
    H.TransformBlock(Data, 64, C.Count - 64);
    H.TransformFinalBlock(Data, 0, 0);
    EXPECT_EQ(ToHex(H.Hash()), C.Digest);
  }
}

}  // namespace
}  // namespace qn
