// Handshake message writers and bounds-checked readers, the receive buffer, and the MD5 and
// SHA-1 combined hash with the SSL 3.0 MACs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

#include "crypto/Hashes.h"
#include "tls/HandshakeMessage.h"
#include "tls/MD5SHA1.h"
#include "tls/Ssl3Mac.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;
using E = TNvErrorCode;

// The body adds up to 31 bytes, the 0x1f in the header: 18 for the five integers, 3 for each of
// the three prefixed buffers, 2 skipped and 2 raw. The header's own four bytes are not counted.
TEST(HandshakeMessage, WritersProduceTheWireForm) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htServerHello);
  M.WriteInt8(0x01);
  M.WriteInt16(0x0203);
  M.WriteInt24(0x040506);
  M.WriteInt32(0x0708090A);
  M.WriteInt64(0x0B0C0D0E0F101112ull);
  M.WriteBuf8(Hex("aabb"));
  M.WriteBuf16(Hex("cc"));
  M.WriteBuf24(TBytes());
  // The skipped bytes still belong to the body and show up as 0000 in the expected bytes.
  M.SkipWrite(2);
  // WriteBuf0 puts no length in front; start 1 and count 2 take 11 22 out of 00 11 22 33.
  M.WriteBuf0(Hex("00112233"), 1, 2);
  M.Complete();
  EXPECT_EQ(ToHex(M.ToBytes()), ToHex(Hex("0200001f"
                                          "01 0203 040506 0708090a 0b0c0d0e0f101112 02aabb 0001cc 000000 0000 1122")));
}

TEST(HandshakeMessage, LengthPrefixesTakeTheLengthModuloTheirRange) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htCertificate);
  M.WriteBuf8(TBytes(300, 0x7E));
  // 300 mod 256 = 44 bytes follow the prefix 44.
  EXPECT_EQ(M.BodyLength(), 1 + 44);
  // Index 4 is the first body byte, after the one-byte type and the three-byte length.
  EXPECT_EQ(M.Fragment()[4], 44);
}

// The write position starts at 4, after the header. The first write needs 20004 bytes, 1572 more
// than 18432, so the step of 8192 wins and gives 26624. The second needs 40004, which is 13380
// more than 26624, so the buffer grows to exactly that size.
TEST(HandshakeMessage, TheBufferGrowsByTheExcessButAtLeast8192) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htCertificate);
  EXPECT_EQ(M.Capacity(), 18432);
  M.WriteBuf0(TBytes(20000, 1));
  EXPECT_EQ(M.Capacity(), 26624);
  M.WriteBuf0(TBytes(20000, 2));
  EXPECT_EQ(M.Capacity(), 40004);
  EXPECT_EQ(M.WriteOffset(), 40004);
}

TEST(HandshakeMessage, OverwritesMustLieInWhatWasWritten) {
  THandshakeMessage M;
  M.Init(TNvHandshakeType::htClientHello);
  // The header and these four bytes put the write position at 8. An overwrite has to start at 0 or
  // later and end at 8 or before: 16 bits fit at offset 6 but not at 7.
  M.WriteInt32(0);
  struct TCase {
    const char *Name;
    std::function<void()> Call;
    E Expected;
  };
  const TCase Cases[] = {
      {"16 bits at the write position", [&] { M.WriteInt16ByOffset(1, M.WriteOffset()); }, E::seInvalidInputArgs},
      {"16 bits straddling the end", [&] { M.WriteInt16ByOffset(1, M.WriteOffset() - 1); }, E::seInvalidInputArgs},
      {"24 bits straddling the end", [&] { M.WriteInt24ByOffset(1, M.WriteOffset() - 2); }, E::seInvalidInputArgs},
      {"a negative offset", [&] { M.WriteInt8ByOffset(1, -1); }, E::seInvalidInputArgs},
      {"16 bits ending at the end", [&] { M.WriteInt16ByOffset(0xBEEF, M.WriteOffset() - 2); }, E::seSuccess},
      {"8 bits in the header", [&] { M.WriteInt8ByOffset(0x55, 0); }, E::seSuccess},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(test::ErrorOf(C.Call), C.Expected);
  }
  // Only the two successful cases leave a mark, 55 over the type byte and beef at offset 6, so the
  // refused ones wrote nothing. The length still reads 0 because Complete was not called.
  EXPECT_EQ(ToHex(M.ToBytes()), "550000000000beef");
}

TEST(HandshakeMessage, ReadsPastTheEndFailAndLeaveThePosition) {
  const TBytes Wire = Hex("0b000005 0102030405");
  struct TCase {
    const char *Name;
    Integer Skip;
    std::function<void(THandshakeMessage &)> Read;
  };
  // Skip consumes part of the five-byte body first; skipping 3, for example, leaves two bytes for
  // a 24-bit read.
  const TCase Cases[] = {
      {"24 bits with two left", 3, [](THandshakeMessage &M) { M.ReadInt24(); }},
      {"16 bits with one left", 4, [](THandshakeMessage &M) { M.ReadInt16(); }},
      {"8 bits with none left", 5, [](THandshakeMessage &M) { M.ReadInt8(); }},
      {"64 bits with five left", 0, [](THandshakeMessage &M) { M.ReadInt64(); }},
      {"six bytes of five", 0, [](THandshakeMessage &M) { M.Read(6); }},
      {"a negative count", 0, [](THandshakeMessage &M) { M.Read(-1); }},
      {"skipping past the end", 2, [](THandshakeMessage &M) { M.SkipRead(4); }},
      {"reading into a buffer", 1,
       [](THandshakeMessage &M) {
         // The target has room for ten bytes, so the failure comes from the message, which has
         // four left of the five asked for.
         TBytes B(10);
         M.ReadTo(B, 0, 5);
       }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    THandshakeMessage M(Wire, 0);
    M.SkipRead(C.Skip);
    const Integer Before = M.ReadOffset();
    EXPECT_EQ(test::ErrorOf([&] { C.Read(M); }), E::seInvalidMessage);
    EXPECT_EQ(M.ReadOffset(), Before);
  }
  THandshakeMessage M(Wire, 0);
  EXPECT_EQ(M.ReadInt24(), 0x010203u);
  EXPECT_EQ(M.RestCount(), 2);
  TBytes B(4, 0);
  // The bytes 04 05 go to index 1 of the target; the zeros on both sides must stay as they are.
  M.ReadTo(B, 1, 2);
  EXPECT_EQ(ToHex(B), "00040500");
  EXPECT_EQ(M.RestCount(), 0);
}

TEST(HandshakeMessage, ParsingNeedsTheWholeAnnouncedBody) {
  struct TCase {
    const char *Wire;
    Integer Offset;
    E Expected;
    TNvHandshakeType Type;
  };
  // The offset says where the four-byte header starts. Both the header and the body length it
  // announces must fit in the rest of the input: 02000004 with three bytes behind it is one short.
  const TCase Cases[] = {
      {"02000003 aabbcc", 0, E::seSuccess, TNvHandshakeType::htServerHello},
      {"ff 02000003 aabbcc", 1, E::seSuccess, TNvHandshakeType::htServerHello},
      {"02000004 aabbcc", 0, E::seInvalidInputArgs, TNvHandshakeType::htNothing},
      {"020000", 0, E::seInvalidInputArgs, TNvHandshakeType::htNothing},
      {"02000000", 5, E::seInvalidInputArgs, TNvHandshakeType::htNothing},
      {"02000000", -1, E::seInvalidInputArgs, TNvHandshakeType::htNothing},
      {"63000000", 0, E::seSuccess, TNvHandshakeType::htNothing},  // unassigned code 99
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Wire);
    const TBytes Wire = Hex(C.Wire);
    // When the constructor throws, the assignment is not reached and Type keeps htNothing. The
    // unassigned code yields the same Type without an error, so only the error code tells the two
    // apart.
    TNvHandshakeType Type = TNvHandshakeType::htNothing;
    EXPECT_EQ(test::ErrorOf([&] { Type = THandshakeMessage(Wire, C.Offset).HandshakeType(); }), C.Expected);
    EXPECT_EQ(Type, C.Type);
  }
}

TEST(RecordMessage, ReduceBufferCompactsOnlyPastTheThreshold) {
  struct TCase {
    Integer Read;
    Integer Write;
    Integer NewRead;
    Integer NewWrite;
  };
  // Unread data moves to the front at read offsets 16384 and 20000 but stays put at 10000. With
  // nothing unread, as in 300/300, both offsets go back to 0 even below the threshold.
  for (const TCase &C : {TCase{20000, 20100, 0, 100}, TCase{10000, 10100, 10000, 10100}, TCase{300, 300, 0, 0},
                         TCase{16384, 16385, 0, 1}}) {
    SCOPED_TRACE(C.Read);
    TRecordMessage M;
    // Marks the last received byte, so the check below shows that the data moved together with the
    // offsets.
    M.Fragment[static_cast<size_t>(C.Write - 1)] = 0x5A;
    M.ReadOffset = C.Read;
    M.WriteOffset = C.Write;
    M.ReduceBuffer();
    EXPECT_EQ(M.ReadOffset, C.NewRead);
    EXPECT_EQ(M.WriteOffset, C.NewWrite);
    if (C.NewWrite > 0) {
      EXPECT_EQ(M.Fragment[static_cast<size_t>(M.WriteOffset - 1)], 0x5A);
    }
  }
}

// ---- MD5 and SHA-1 -----------------------------------------------------------------------

TBytes Digest(const EVP_MD *Md, const TBytes &Data) {
  TBytes Out(static_cast<size_t>(EVP_MD_size(Md)));
  unsigned N = 0;
  EVP_Digest(Data.data(), Data.size(), Out.data(), &N, Md, nullptr);
  return Out;
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes R;
  for (const TBytes &P : Parts) {
    R.insert(R.end(), P.begin(), P.end());
  }
  return R;
}

TEST(MD5SHA1, IsTheMd5DigestFollowedByTheSha1Digest) {
  TMD5SHA1CryptoServiceProvider H;
  EXPECT_EQ(H.HashSize(), 36);
  EXPECT_EQ(ToHex(H.ComputeHash(TBytes())),
            "d41d8cd98f00b204e9800998ecf8427e"
            "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const TBytes Abc = test::Bytes("abc");
  // Feeds "a" and then "bc" (offset, count) to show that split input gives the digest of "abc",
  // and that the earlier ComputeHash left no state behind.
  H.TransformBlock(Abc, 0, 1);
  H.TransformFinalBlock(Abc, 1, 2);
  EXPECT_EQ(ToHex(H.Hash()),
            "900150983cd24fb0d6963f7d28e17f72"
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  H.SetProtocol(TNvSSLProtocol::spSsl3);
  EXPECT_EQ(H.HashSize(), 36);
}

// The SSL 3.0 handshake MAC of RFC 6101 section 5.6.9, written out with plain digests.
TEST(MD5SHA1, Ssl3FinishesEachHalfThroughTheHandshakeMac) {
  const TBytes Master =
      Hex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
          "202122232425262728292a2b2c2d2e2f30");
  const TBytes Messages = test::Bytes("handshake messages and the sender CLNT");
  TMD5SHA1CryptoServiceProvider H;
  H.SetProtocol(TNvSSLProtocol::spSsl3);
  H.SetMasterKey(Master);
  const TBytes Got = H.ComputeHash(Messages);
  // The secret follows the messages in the inner digest but leads in the outer one. Swapping
  // either order gives a different MAC.
  auto Mac = [&](const EVP_MD *Md, size_t PadLength) {
    const TBytes Inner = Digest(Md, Concat({Messages, Master, TBytes(PadLength, 0x36)}));
    return Digest(Md, Concat({Master, TBytes(PadLength, 0x5C), Inner}));
  };
  EXPECT_EQ(ToHex(Got), ToHex(Concat({Mac(EVP_md5(), 48), Mac(EVP_sha1(), 40)})));
  // The provider starts afresh after each digest.
  EXPECT_EQ(H.ComputeHash(Messages), Got);
}

// The SSL 3.0 record MAC of RFC 6101 section 5.2.3.1: 48 pad bytes for MD5, 40 for SHA-1.
TEST(Ssl3RecordMac, UsesPadsOfTheHashsLength) {
  const TBytes Key(20, 0x0B);
  // Sequence number, content type, length and the data "hello". The SSL 3.0 record MAC does not
  // cover a protocol version.
  const TBytes Data = Hex("0000000000000001 17 0005 68656c6c6f");
  for (auto [Alg, Md, Pad] : {std::tuple{TNvHashAlgorithm::haMD5, EVP_md5(), size_t{48}},
                              std::tuple{TNvHashAlgorithm::haSHA1, EVP_sha1(), size_t{40}}}) {
    SCOPED_TRACE(Pad);
    TSsl3RecordMAC Mac(Alg, Key);
    const TBytes Inner = Digest(Md, Concat({Key, TBytes(Pad, 0x36), Data}));
    EXPECT_EQ(ToHex(Mac.ComputeHash(Data)), ToHex(Digest(Md, Concat({Key, TBytes(Pad, 0x5C), Inner}))));
  }
  EXPECT_EQ(test::ErrorOf([] { TSsl3RecordMAC(TNvHashAlgorithm::haMD5, TBytes()); }), E::seInvalidInputArgs);
  // An unsupported hash trips an assertion, whereas the empty key above is reported as an ordinary
  // input error.
  EXPECT_THROW(TSsl3RecordMAC(TNvHashAlgorithm::haSHA256, Key), EAssertionFailed);
}

}  // namespace
}  // namespace qn
