/*
 * Checks the symmetric cipher classes against published vectors, and against results the tests
 * rebuild themselves from single ECB block encryptions. The tables are turned into live objects by
 * Keyed, which sets mode, key and optionally an IV on an object created from a class reference.
 * Cipher objects are stateful: a call that processes data moves the CBC feedback, the counter or
 * the RC4 stream on, so a test that needs the starting state builds a new object or sets the IV
 * again. Transforms made from a cipher begin at its current state and then advance separately.
 * Authenticated modes work differently, with nonce, additional data and received tag set first and
 * one call handling one whole message.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/Ciphers.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Bytes;
using test::Hex;
using test::ToHex;

// Turns the outcome of F into text so that a test can compare the exact message. When F throws
// nothing, the fixed text comes back and the comparison fails readably. An exception type not
// derived from Exception passes through to the caller.
std::string ExceptionText(const std::function<void()> &F) {
  try {
    F();
  } catch (const Exception &E) {
    return E.what();
  }
  return "(no exception)";
}

// An empty IV means that SetIV is not called at all, because a block cipher such as
// TCipher_Rijndael refuses a zero-length vector. ECB cases depend on this, and so do the
// authenticated cases, which set their nonce later for each message.
std::unique_ptr<TSymmetricAlgorithm> Keyed(TSymmetricAlgorithmClass Class, TCipherMode Mode, const TBytes &Key,
                                           const TBytes &IV = TBytes()) {
  auto C = Class->Create();
  C->SetMode(Mode);
  C->SetKey(Key);
  if (!IV.empty()) {
    C->SetIV(IV, 0, IV.size());
  }
  return C;
}

// Four 16-byte blocks, 64 bytes in all, shared by the AES vectors. Other tests cut prefixes of 16,
// 21 or 7 bytes from it, so changing it invalidates their expected values too.
const TBytes kSp800Plain =
    Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

// Cipher holds the raw result with no padding, so it must be as long as Plain. IV stays empty for
// the ECB cases and for RC4.
struct TBlockCase {
  const char *Name;
  TSymmetricAlgorithmClass Class;
  TCipherMode Mode;
  TBytes Key;
  TBytes IV;
  TBytes Plain;
  TBytes Cipher;
};

// Apart from the RC4 entries, each Plain is a whole number of cipher blocks. The test that walks
// the table relies on this when it splits the data at a block boundary and expects ECB to accept
// both parts.
std::vector<TBlockCase> BlockCases() {
  const TBytes K128 = Hex("2b3f4c92420bce57e3989dce43c2c7c5");
  const TBytes K192 = Hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
  const TBytes K256 = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const TBytes Iv = Hex("000102030405060708090a0b0c0d0e0f");
  // The last byte is already ff, so moving to the second block has to carry: the tail fe ff
  // becomes ff 00.
  const TBytes Ctr = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // One class covers the three AES sizes; the length of the key passed to SetKey (16, 24 or 32
  // bytes) selects between them.
  auto Aes = TCipher_Rijndael::ClassType();
  return {
      // SP 800-38A F.1, F.2 and F.5.
      {"ECB-AES128",
       Aes,
       TCipherMode::cmECB,
       K128,
       {},
       kSp800Plain,
       Hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed030688"
           "7b0c785e27e8ad3f8223207104725dd4")},
      {"ECB-AES192",
       Aes,
       TCipherMode::cmECB,
       K192,
       {},
       kSp800Plain,
       Hex("bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e"
           "9a4b41ba738d6c72fb16691603c18e0e")},
      {"ECB-AES256",
       Aes,
       TCipherMode::cmECB,
       K256,
       {},
       kSp800Plain,
       Hex("f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d"
           "23304b7a39f9f3ff067d8d8f9e24ecc7")},
      {"CBC-AES128", Aes, TCipherMode::cmCBC, K128, Iv, kSp800Plain,
       Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516"
           "3ff1caa1681fac09120eca307586e1a7")},
      {"CBC-AES192", Aes, TCipherMode::cmCBC, K192, Iv, kSp800Plain,
       Hex("4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e0"
           "08b0e27988598881d920a9e64f5615cd")},
      {"CBC-AES256", Aes, TCipherMode::cmCBC, K256, Iv, kSp800Plain,
       Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461"
           "b2eb05e2c39be9fcda6c19078c6a9d1b")},
      {"CTR-AES128", Aes, TCipherMode::cmCTR, K128, Ctr, kSp800Plain,
       Hex("874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab"
           "1e031dda2fbe03d1792170a0f3009cee")},
      {"CTR-AES192", Aes, TCipherMode::cmCTR, K192, Ctr, kSp800Plain,
       Hex("1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf7"
           "4f78a7f6d29809585a97daec58c6b050")},
      {"CTR-AES256", Aes, TCipherMode::cmCTR, K256, Ctr, kSp800Plain,
       Hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988d"
           "dfc9c58db67aada613c2dd08457941a6")},
      // SP 800-67 Rev. 1 example (three keys; "qufck" as published).
      {"3DES-ECB",
       TCipher_3DES::ClassType(),
       TCipherMode::cmECB,
       Hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"),
       {},
       Bytes("The qufck brown fox jump"),
       Hex("A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900")},
      // The classic DES example (FIPS 46 walkthrough).
      {"DES-ECB",
       TCipher_1DES::ClassType(),
       TCipherMode::cmECB,
       Hex("133457799BBCDFF1"),
       {},
       Hex("0123456789ABCDEF"),
       Hex("85E813540F0AB405")},
      // Blowfish reference vectors (Schneier): ECB, variable key lengths, CBC.
      {"BF-ECB zero",
       TCipher_Blowfish::ClassType(),
       TCipherMode::cmECB,
       Hex("0000000000000000"),
       {},
       Hex("0000000000000000"),
       Hex("4EF997456198DD78")},
      {"BF-ECB",
       TCipher_Blowfish::ClassType(),
       TCipherMode::cmECB,
       Hex("3000000000000000"),
       {},
       Hex("1000000000000001"),
       Hex("7D856F9A613063F2")},
      {"BF-ECB 1-byte key",
       TCipher_Blowfish::ClassType(),
       TCipherMode::cmECB,
       Hex("F0"),
       {},
       Hex("FEDCBA9876543210"),
       Hex("F9AD597C49DB005E")},
      {"BF-ECB 24-byte key",
       TCipher_Blowfish::ClassType(),
       TCipherMode::cmECB,
       Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677"),
       {},
       Hex("FEDCBA9876543210"),
       Hex("05044B62FA52D080")},
      {"BF-CBC", TCipher_Blowfish::ClassType(), TCipherMode::cmCBC, Hex("0123456789ABCDEFF0E1D2C3B4A59687"),
       Hex("FEDCBA9876543210"), Hex("37363534333231204E6F77206973207468652074696D6520666F722000000000"),
       Hex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC")},
      // RFC 2144 appendix B.1: 128-, 80- and 40-bit keys.
      // RC2 (RFC 2268 section 5), the effective key bits being the key's length.
      {"RC2 64-bit",
       TCipher_RC2::ClassType(),
       TCipherMode::cmECB,
       Hex("ffffffffffffffff"),
       {},
       Hex("ffffffffffffffff"),
       Hex("278b27e42e2f0d49")},
      {"RC2 64-bit other",
       TCipher_RC2::ClassType(),
       TCipherMode::cmECB,
       Hex("3000000000000000"),
       {},
       Hex("1000000000000001"),
       Hex("30649edf9be7d2c2")},
      {"RC2 128-bit",
       TCipher_RC2::ClassType(),
       TCipherMode::cmECB,
       Hex("88bca90e90875a7f0f79c384627bafb2"),
       {},
       Hex("0000000000000000"),
       Hex("2269552ab0f85ca6")},
      {"CAST-128 128-bit",
       TCipher_Cast128::ClassType(),
       TCipherMode::cmECB,
       Hex("0123456712345678234567893456789A"),
       {},
       Hex("0123456789ABCDEF"),
       Hex("238B4FE5847E44B2")},
      {"CAST-128 80-bit",
       TCipher_Cast128::ClassType(),
       TCipherMode::cmECB,
       Hex("01234567123456782345"),
       {},
       Hex("0123456789ABCDEF"),
       Hex("EB6A711A2C02271B")},
      {"CAST-128 40-bit",
       TCipher_Cast128::ClassType(),
       TCipherMode::cmECB,
       Hex("0123456712"),
       {},
       Hex("0123456789ABCDEF"),
       Hex("7AC816D16E9B302E")},
      // RC4 (stream: any length, the mode does not apply).
      {"RC4 Key",
       TCipher_RC4::ClassType(),
       TCipherMode::cmECB,
       Bytes("Key"),
       {},
       Bytes("Plaintext"),
       Hex("BBF316E8D940AF0AD3")},
      {"RC4 Secret",
       TCipher_RC4::ClassType(),
       TCipherMode::cmCBC,
       Bytes("Secret"),
       {},
       Bytes("Attack at dawn"),
       Hex("45A01F645FC35B383552544B9BF5")},
      {"RC4 RFC 6229 40-bit key stream",
       TCipher_RC4::ClassType(),
       TCipherMode::cmECB,
       Hex("0102030405"),
       {},
       TBytes(16, 0),
       Hex("b2396305f03dc027ccc3524a0a1118a8")},
  };
}

// Runs each vector through in-place calls, split calls with offsets, and transforms. New objects
// are built between the stages because the earlier calls have already moved the chain or stream
// on.
TEST(Cipher, PublishedVectorsEncodeDecodeAndSplit) {
  for (const auto &C : BlockCases()) {
    SCOPED_TRACE(C.Name);
    // One call, in place.
    auto Enc = Keyed(C.Class, C.Mode, C.Key, C.IV);
    // Buf is source and destination at once, so the cipher must read a block before overwriting
    // it. The encrypted Buf is then the input of the decoding step below.
    TBytes Buf = C.Plain;
    Enc->EncodeBuffer(Buf, 0, Buf.size(), Buf, 0);
    EXPECT_EQ(ToHex(Buf), ToHex(C.Cipher));

    // Decoding needs its own object. Enc has advanced past the message, so its CBC feedback is now
    // the last ciphertext block and no longer the IV.
    auto Dec = Keyed(C.Class, C.Mode, C.Key, C.IV);
    Dec->DecodeBuffer(Buf.data(), Buf.data(), Buf.size());
    EXPECT_EQ(ToHex(Buf), ToHex(C.Plain));

    // Across calls into another buffer, at block boundaries (the chain or stream continues).
    size_t Block = static_cast<size_t>(C.Class->BlockSize);
    // 64 bytes of AES data split into 16 and 48. A message of just one block, such as the 8-byte
    // DES case, gets Split 0, so the first call receives no data and must leave the state
    // untouched.
    size_t Split = C.Plain.size() > Block ? Block : 0;
    // RC4 reports a block size of 32, longer than its test messages, so the rule above would give
    // 0. Cutting at 3 turns "Plaintext" into "Pla" and "intext" and checks that the key stream
    // goes on in mid-word.
    if (C.Class == TCipher_RC4::ClassType()) {
      Split = 3;
    }
    Enc = Keyed(C.Class, C.Mode, C.Key, C.IV);
    // One guard byte of 0xEE stands on either side of the result, which starts at offset 1. A
    // write that strays by one byte at either end shows up in the two guard checks below.
    TBytes Out(C.Plain.size() + 2, 0xEE);
    Enc->EncodeBuffer(C.Plain, 0, Split, Out, 1);
    Enc->EncodeBuffer(C.Plain, Split, C.Plain.size() - Split, Out, 1 + Split);
    EXPECT_EQ(Out.front(), 0xEE);
    EXPECT_EQ(Out.back(), 0xEE);
    EXPECT_EQ(ToHex(TBytes(Out.begin() + 1, Out.end() - 1)), ToHex(C.Cipher));

    Dec = Keyed(C.Class, C.Mode, C.Key, C.IV);
    TBytes Back(C.Plain.size());
    // The first part goes through the overload taking whole buffers with offsets, the second
    // through the one taking raw pointers with offsets. Both must share one running state for the
    // second part to decode correctly.
    Dec->DecodeBuffer(Out, 1, Split, Back, 0);
    Dec->DecodeBuffer(Out.data(), 1 + Split, C.Plain.size() - Split, Back.data(), Split);
    EXPECT_EQ(ToHex(Back), ToHex(C.Plain));

    // The same through independent transforms.
    auto Cipher = Keyed(C.Class, C.Mode, C.Key, C.IV);
    // Cipher itself processes no data here, so both transforms start from the original IV although
    // they come from the same object.
    auto E = Cipher->CreateEncryptor();
    auto D = Cipher->CreateDecryptor();
    EXPECT_EQ(E->BlockSize(), C.Class->BlockSize);
    Buf = C.Plain;
    E->TransformBlock(Buf, 0, Split);
    E->TransformBlock(Buf, Split, Buf.size() - Split);
    EXPECT_EQ(ToHex(Buf), ToHex(C.Cipher));
    // Decrypts in one call what was encrypted in two, so the position of the split must leave no
    // trace in the ciphertext.
    D->TransformBlock(Buf.data(), 0, Buf.size());
    EXPECT_EQ(ToHex(Buf), ToHex(C.Plain));
  }
}

// Rebuilds the counter-mode key stream from ECB encryptions of a counter kept by the test, then
// feeds the cipher pieces of uneven length. Agreement shows that unused key stream bytes survive
// from one call to the next.
TEST(Cipher, CounterModeCarriesPartialBlocksAndWrapsTheWholeBlock) {
  const TBytes Key = Hex("2b3f4c92420bce57e3989dce43c2c7c5");
  auto Ecb = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmECB, Key);
  // The first start value carries out of its last byte at once. The second is all ones, so the
  // counter after the first block is sixteen zero bytes.
  for (const char *IvHex : {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "ffffffffffffffffffffffffffffffff"}) {
    SCOPED_TRACE(IvHex);
    // Reference key stream: E(counter), E(counter + 1), ... with carries through all 16 bytes.
    TBytes Counter = Hex(IvHex);
    TBytes Stream;
    for (int B = 0; B < 40; ++B) {
      // Works on a copy, because the in-place encryption would otherwise destroy the counter that
      // the next round has to increment.
      TBytes Block = Counter;
      Ecb->EncodeBuffer(Block, 0, 16, Block, 0);
      Stream.insert(Stream.end(), Block.begin(), Block.end());
      // Adds one to a big-endian number, visiting indexes 15 down to 0; testing before the
      // decrement keeps the unsigned index from running below zero. A byte that becomes 0 has
      // overflowed and passes the carry to its left neighbour, while any other result ends the
      // loop. With all bytes ff the loop runs out and leaves zero.
      for (size_t I = 16; I-- > 0;) {
        if (++Counter[I] != 0) {
          break;
        }
      }
    }
    TBytes Plain(Stream.size());
    for (size_t I = 0; I < Plain.size(); ++I) {
      // The cast keeps the low eight bits, so index 37 gives 259 and is stored as 3.
      Plain[I] = static_cast<uint8_t>(I * 7);
    }
    TBytes Expected(Plain.size());
    for (size_t I = 0; I < Plain.size(); ++I) {
      Expected[I] = Plain[I] ^ Stream[I];
    }

    auto Ctr = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmCTR, Key, Hex(IvHex));
    // A decryptor is deliberately given plaintext. Counter mode XORs the same key stream in both
    // directions, so its output must equal the encrypted text. It is created before Ctr processes
    // data, so both begin at the same counter.
    auto T = Ctr->CreateDecryptor();
    TBytes ViaCalls = Plain;
    TBytes ViaTransform = Plain;
    size_t Pos = 0;
    // The pieces are 1, 5, 13, 29, 61, 125 and 253 bytes, then the 153 left of the 640. The cuts
    // fall at 1, 6, 19, 48, 109, 234 and 487, and only 48 lies on a block boundary, so partly used
    // blocks occur again and again.
    for (size_t Step = 1; Pos < Plain.size(); Step = Step * 2 + 3) {
      size_t Take = std::min(Step, Plain.size() - Pos);
      Ctr->EncodeBuffer(ViaCalls, Pos, Take, ViaCalls, Pos);
      T->TransformBlock(ViaTransform, Pos, Take);
      Pos += Take;
    }
    EXPECT_EQ(ToHex(ViaCalls), ToHex(Expected));
    EXPECT_EQ(ToHex(ViaTransform), ToHex(Expected));

    // The feedback register holds the next unused counter: after 20 bytes (block 1 partly used),
    // a transform and the other direction both go on with block 2.
    auto Fresh = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmCTR, Key, Hex(IvHex));
    // Twenty bytes use block 0 completely and 4 bytes of block 1, leaving 12 key stream bytes of
    // block 1 unused by this direction.
    TBytes Head(Plain.begin(), Plain.begin() + 20);
    Fresh->EncodeBuffer(Head, 0, Head.size(), Head, 0);
    // Bytes 32 to 47 are block 2 of the reference. Bytes 20 to 31 are skipped because neither of
    // the two continuations below picks up the rest of block 1.
    TBytes Next(Plain.begin() + 32, Plain.begin() + 48);
    TBytes NextByDecoder = Next;
    // The transform has to be created before the DecodeBuffer call, which moves the register of
    // Fresh on. Running the transform leaves Fresh alone, so both calls encrypt with the same
    // block 2.
    Fresh->CreateEncryptor()->TransformBlock(Next, 0, 16);
    Fresh->DecodeBuffer(NextByDecoder, 0, 16, NextByDecoder, 0);
    EXPECT_EQ(ToHex(Next), ToHex(TBytes(Expected.begin() + 32, Expected.begin() + 48)));
    EXPECT_EQ(ToHex(NextByDecoder), ToHex(Next));
  }

  // 8-byte block ciphers count over their 8-byte block.
  const TBytes BfKey = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  auto BfEcb = Keyed(TCipher_Blowfish::ClassType(), TCipherMode::cmECB, BfKey);
  // The two counter values 0xff and 0x100 written out as blocks. Encrypting them with ECB gives
  // the expected key stream across a carry out of the last byte.
  TBytes Counters = Hex("00000000000000ff 0000000000000100");
  BfEcb->EncodeBuffer(Counters, 0, 16, Counters, 0);
  auto BfCtr = Keyed(TCipher_Blowfish::ClassType(), TCipherMode::cmCTR, BfKey, Hex("00000000000000ff"));
  // XOR with zeros returns the key stream itself, so the output can be compared directly with the
  // encrypted counters. Thirteen bytes take one full block and 5 bytes of the next.
  TBytes Zero(13, 0);
  BfCtr->EncodeBuffer(Zero, 0, Zero.size(), Zero, 0);
  EXPECT_EQ(ToHex(Zero), ToHex(TBytes(Counters.begin(), Counters.begin() + 13)));
}

// Full blocks are chained as usual and a shorter rest is XORed with a mask, so the ciphertext is
// as long as the plaintext and no padding is added. The expected values are put together here from
// a known CBC block and ECB encryptions.
TEST(Cipher, CbcShortLastPartUsesTheEnciphermentOfTheFeedback) {
  const TBytes Key = Hex("2b3f4c92420bce57e3989dce43c2c7c5");
  const TBytes Iv = Hex("000102030405060708090a0b0c0d0e0f");
  auto Ecb = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmECB, Key);
  // Takes Block by value, so the caller's feedback stays unchanged. ECB keeps no chain, which lets
  // one Ecb object serve both cases.
  auto Mask = [&](TBytes Block) {
    Ecb->EncodeBuffer(Block, 0, Block.size(), Block, 0);
    return Block;
  };
  TBytes Cbc1 = Hex("7649abac8119b246cee98e9b12e9197d");  // first CBC block of the vector above

  struct {
    const char *Name;
    size_t Length;
  } Cases[] = {{"one block and 5 bytes", 21}, {"no full block: the IV is the feedback", 7}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBytes Plain(kSp800Plain.begin(), kSp800Plain.begin() + static_cast<std::ptrdiff_t>(C.Length));
    // For 21 bytes the feedback at the short part is the first ciphertext block. For 7 bytes no
    // block has been enciphered yet, so it is still the IV.
    TBytes Feedback = C.Length >= 16 ? Cbc1 : Iv;
    TBytes M = Mask(Feedback);
    TBytes Expected = C.Length >= 16 ? Cbc1 : TBytes();
    for (size_t I = Expected.size(); I < C.Length; ++I) {
      // The mask is indexed from the start of the short part: in the 21-byte case plaintext bytes
      // 16 to 20 meet mask bytes 0 to 4, and in the 7-byte case both indexes run from 0 to 6.
      Expected.push_back(Plain[I] ^ M[I - (C.Length >= 16 ? 16 : 0)]);
    }

    auto Enc = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, Key, Iv);
    TBytes Buf = Plain;
    Enc->EncodeBuffer(Buf, 0, Buf.size(), Buf, 0);
    EXPECT_EQ(ToHex(Buf), ToHex(Expected));

    // Deciphering uses the same rule (the enciphered feedback), not the inverse cipher.
    auto Dec = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, Key, Iv);
    Dec->DecodeBuffer(Buf, 0, Buf.size(), Buf, 0);
    EXPECT_EQ(ToHex(Buf), ToHex(Plain));

    // The cipher returned by Keyed is a temporary destroyed at the end of this statement. T is
    // used afterwards, so a transform must own its key schedule and feedback and must not point
    // back into its creator.
    auto T = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmCBC, Key, Iv)->CreateEncryptor();
    Buf = Plain;
    T->TransformBlock(Buf, 0, Buf.size());
    EXPECT_EQ(ToHex(Buf), ToHex(Expected));
  }
}

// The tag is kept apart from Cipher, matching the interface, where it is read through AEADTag and
// supplied through SetReceivedTag and is not appended to the data.
struct TAeadCase {
  const char *Name;
  TSymmetricAlgorithmClass Class;
  TBytes Key;
  TBytes Nonce;
  TBytes AAD;
  TBytes Plain;
  TBytes Cipher;
  TBytes Tag;
};

// The table covers a message with no data at all, whole blocks, a 60-byte text whose last block
// has only 12 bytes, and empty as well as non-empty additional data. The 8-byte nonce matters
// because GCM derives its first counter by hashing when a nonce is not 12 bytes long.
std::vector<TAeadCase> AeadCases() {
  const TBytes K = Hex("feffe9928665731c6d6a8f9467308308");
  const TBytes P =
      Hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  // Case 4 may use the first 60 bytes of this as its ciphertext because it has the same key and
  // nonce as case 3, and GCM encrypts by XOR with a key stream. Only the tag changes with the
  // shorter text and the added data.
  const TBytes C =
      Hex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
          "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985");
  const TBytes A = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  auto Aes = TCipher_Rijndael::ClassType();
  return {
      // The GCM test cases published with SP 800-38D's validation vectors.
      {"GCM case 1", Aes, TBytes(16, 0), TBytes(12, 0), {}, {}, {}, Hex("58e2fccefa7e3061367f1d57a4e7455a")},
      {"GCM case 2",
       Aes,
       TBytes(16, 0),
       TBytes(12, 0),
       {},
       TBytes(16, 0),
       Hex("0388dace60b6a392f328c2b971b2fe78"),
       Hex("ab6e47d42cec13bdf53a67b21257bddf")},
      {"GCM case 3", Aes, K, Hex("cafebabefacedbaddecaf888"), {}, P, C, Hex("4d5c2af327cd64a62cf35abd2ba6fab4")},
      {"GCM case 4", Aes, K, Hex("cafebabefacedbaddecaf888"), A, TBytes(P.begin(), P.begin() + 60),
       TBytes(C.begin(), C.begin() + 60), Hex("5bc94fbc3221a5db94fae95ae7121a47")},
      {"GCM case 5 (8-byte IV)", Aes, K, Hex("cafebabefacedbad"), A, TBytes(P.begin(), P.begin() + 60),
       Hex("61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
           "4989b5e1ebac0f07c23f4598"),
       Hex("3612d2e79e3b0785561be14aaca2fccb")},
      {"GCM case 14 (AES-256)",
       Aes,
       TBytes(32, 0),
       TBytes(12, 0),
       {},
       TBytes(16, 0),
       Hex("cea7403d4d606b6e074ec5d3baf39d18"),
       Hex("d0d1c8a799996bf0265b98b5d48ab919")},
      // RFC 8439 section 2.8.2.
      {"ChaCha20-Poly1305", TCipher_Chacha20Poly1305::ClassType(),
       Hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"), Hex("070000004041424344454647"),
       Hex("50515253c0c1c2c3c4c5c6c7"),
       Bytes("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
             "sunscreen would be it."),
       Hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
           "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
           "3ff4def08e4b7a9de576d26586cec64b6116"),
       Hex("1ae10b594f09e26a7e902ecbd0600691")},
  };
}

TEST(Cipher, AeadVectorsAndTagCheck) {
  for (const auto &C : AeadCases()) {
    SCOPED_TRACE(C.Name);
    // ChaCha20-Poly1305 is run under cmGCM as well: this mode value selects authenticated
    // encryption for it, and the class rejects cmCBC.
    auto Alg = Keyed(C.Class, TCipherMode::cmGCM, C.Key);
    // Two messages in a row on one object: each call is a complete message.
    for (int Round = 0; Round < 2; ++Round) {
      // Nonce and additional data are in place before the data call, since that single call also
      // computes the tag. Repeating the message must give the same tag, which fails if anything of
      // the first authentication is left over.
      Alg->SetIV(C.Nonce, 0, C.Nonce.size());
      Alg->FAAD = C.AAD;
      TBytes Buf = C.Plain;
      Alg->EncodeBuffer(Buf.data(), 0, Buf.size(), Buf.data(), 0);
      EXPECT_EQ(ToHex(Buf), ToHex(C.Cipher));
      EXPECT_EQ(ToHex(Alg->AEADTag()), ToHex(C.Tag));
    }

    auto Dec = Keyed(C.Class, TCipherMode::cmGCM, C.Key);
    Dec->SetIV(C.Nonce, 0, C.Nonce.size());
    Dec->FAAD = C.AAD;
    // The expected tag must be handed over before DecodeBuffer, which does the comparison itself
    // and throws when the tags differ.
    Dec->SetReceivedTag(C.Tag, 0, C.Tag.size());
    TBytes Buf = C.Cipher;
    Dec->DecodeBuffer(Buf.data(), Buf.data(), Buf.size());
    EXPECT_EQ(ToHex(Buf), ToHex(C.Plain));

    // A flipped bit in the tag, the data or the additional data fails and wipes the output.
    for (int Fault = 0; Fault < 3; ++Fault) {
      SCOPED_TRACE(Fault);
      TBytes Tag = C.Tag;
      TBytes Data = C.Cipher;
      TBytes AAD = C.AAD;
      if (Fault == 0) {
        Tag[3] ^= 1;
      } else if (Fault == 1) {
        // GCM case 1 has no ciphertext to damage, so only this fault is skipped and the loop goes
        // on to the additional data.
        if (Data.empty()) {
          continue;
        }
        Data[Data.size() / 2] ^= 0x80;
      } else {
        // Appending a zero byte also works when the additional data is empty. It is a fine test as
        // well: 20 bytes and 21 bytes are both zero-padded to the same 32, so the two inputs
        // differ only in the length that is authenticated with them.
        AAD.push_back(0);
      }
      Dec->FAAD = AAD;
      Dec->SetReceivedTag(Tag, 0, Tag.size());
      // The 0x55 filling makes the wipe visible: zeros after the failed call can only have been
      // written by DecodeBuffer.
      TBytes Out(Data.size(), 0x55);
      EXPECT_EQ(ExceptionText([&] { Dec->DecodeBuffer(Data, 0, Data.size(), Out, 0); }), "Encrypted data is corrupt");
      EXPECT_EQ(Out, TBytes(Data.size(), 0));
    }
  }
}

// Checks what a cipher reports before it has a key, which key lengths it accepts, and that data
// calls and transforms are refused until a key is set.
TEST(Cipher, ClassFactsAndKeySizes) {
  struct {
    TSymmetricAlgorithmClass Class;
    const char *Name;
    // The value expected before a key is set, which equals the longest length in GoodKeys, such as
    // 56 for Blowfish. After SetKey, KeySize reports the actual length instead.
    Integer KeySize;
    Integer BlockSize;
    std::vector<size_t> GoodKeys;
    std::vector<size_t> BadKeys;
  } Cases[] = {
      {TCipher_Rijndael::ClassType(), "TCipher_Rijndael", 32, 16, {16, 24, 32}, {0, 8, 20, 33}},
      {TCipher_3DES::ClassType(), "TCipher_3DES", 24, 8, {16, 24}, {8, 23, 32}},
      {TCipher_1DES::ClassType(), "TCipher_1DES", 8, 8, {8}, {7, 16}},
      {TCipher_Blowfish::ClassType(), "TCipher_Blowfish", 56, 8, {1, 16, 32, 56}, {0, 57}},
      {TCipher_Cast128::ClassType(), "TCipher_Cast128", 16, 8, {5, 10, 16}, {4, 17}},
      {TCipher_RC4::ClassType(), "TCipher_RC4", 256, 32, {1, 16, 256}, {0, 257}},
      {TCipher_Chacha20Poly1305::ClassType(), "TCipher_Chacha20Poly1305", 32, 16, {32}, {16, 31}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto A = C.Class->Create();
    EXPECT_STREQ(A->ClassName(), C.Name);
    EXPECT_EQ(A->GetClass(), C.Class);
    EXPECT_EQ(A->Mode(), TCipherMode::cmCBC);
    EXPECT_FALSE(A->Initialized());
    EXPECT_EQ(A->KeySize(), C.KeySize);
    EXPECT_EQ(A->BlockSize(), C.BlockSize);
    TBytes Data(16);
    EXPECT_EQ(ExceptionText([&] { A->EncodeBuffer(Data, 0, 16, Data, 0); }),
              std::string(C.Name) + " is not initialized. Set Key first");
    EXPECT_EQ(ExceptionText([&] { A->DecodeBuffer(Data.data(), Data.data(), 16); }),
              std::string(C.Name) + " is not initialized. Set Key first");
    EXPECT_THROW(A->CreateEncryptor(), Exception);
    // The refused lengths have to be tried first, while the object has not yet had a key. After
    // one good key, Initialized would no longer show whether a bad key had been taken.
    for (size_t Len : C.BadKeys) {
      SCOPED_TRACE(Len);
      EXPECT_THROW(A->SetKey(TBytes(Len, 1)), EArgumentException);
      EXPECT_FALSE(A->Initialized());
    }
    // The same object is given one key after another, so a new key must fully replace the previous
    // one even when the length changes.
    for (size_t Len : C.GoodKeys) {
      SCOPED_TRACE(Len);
      A->SetKey(TBytes(Len, 1));
      EXPECT_TRUE(A->Initialized());
      EXPECT_EQ(A->KeySize(), static_cast<Integer>(Len));
      EXPECT_EQ(A->Key(), TBytes(Len, 1));
    }
  }
  // A key from the middle of a buffer.
  TCipher_Rijndael Aes;
  TBytes Framed = Hex("ffff 2b3f4c92420bce57e3989dce43c2c7c5 ffff");
  // The arguments are offset and count. Framed has 20 bytes: 2 plus 16 ends inside it, whereas 10
  // plus 16 below reaches 26 and must be rejected as a range error, not as a bad key length.
  Aes.SetKey(Framed, 2, 16);
  EXPECT_EQ(ToHex(Aes.Key()), "2b3f4c92420bce57e3989dce43c2c7c5");
  EXPECT_THROW(Aes.SetKey(Framed, 10, 16), EArgumentOutOfRangeException);
}

// Separates two pieces of state: the vector set by SetIV, and the running feedback that starts
// from it and changes with each block.
TEST(Cipher, InitialisationVectorRegisters) {
  const TBytes Key = Hex("2b3f4c92420bce57e3989dce43c2c7c5");
  TCipher_Rijndael Aes;
  Aes.SetKey(Key);
  TBytes Iv = Hex("000102030405060708090a0b0c0d0e0f");
  // Lengths just outside the accepted 1 to 16. The buffer really holds 17 bytes, so the message
  // concerns the vector length and not a range beyond the buffer.
  for (size_t Bad : {size_t{0}, size_t{17}}) {
    TBytes Long(17);
    EXPECT_EQ(ExceptionText([&] { Aes.SetIV(Long, 0, Bad); }), "Invalid Initialization Vector");
  }

  // Encrypts a fixed block and thereby advances the chain of A. Equal results from two calls
  // therefore mean that the feedback was put back in between.
  auto FirstBlock = [&](TSymmetricAlgorithm &A) {
    TBytes B(kSp800Plain.begin(), kSp800Plain.begin() + 16);
    A.EncodeBuffer(B, 0, 16, B, 0);
    return ToHex(B);
  };
  // A short IV fills the start of the vector register; the rest keeps its content.
  Aes.SetIV(Iv, 0, 16);
  std::string Full = FirstBlock(Aes);
  EXPECT_EQ(Full, "7649abac8119b246cee98e9b12e9197d");
  // Writes only bytes 0 to 3, with the values already there. Getting Full again shows that bytes 4
  // to 15 still hold the original vector, and not the ciphertext that the previous call left as
  // feedback.
  Aes.SetIV(Iv, 0, 4);
  EXPECT_EQ(FirstBlock(Aes), Full);
  // SetIV restarts the chain; ClearIV zeroes the registers.
  Aes.SetIV(Iv, 0, 16);
  EXPECT_EQ(FirstBlock(Aes), Full);
  Aes.ClearIV();
  // Has a key but has never been given a vector, so it stands for the starting state that ClearIV
  // must restore.
  TCipher_Rijndael ZeroIv;
  ZeroIv.SetKey(Key);
  EXPECT_EQ(FirstBlock(Aes), FirstBlock(ZeroIv));
  Aes.SetIV(Hex("ffff 000102030405060708090a0b0c0d0e0f"), 2, 16);
  EXPECT_EQ(FirstBlock(Aes), Full);

  // A transform starts from the current feedback and then goes its own way.
  Aes.SetIV(Iv, 0, 16);
  // T is taken before the next call moves Aes on. Its later result is still the first CBC block,
  // so it holds its own copy of the feedback.
  auto T = Aes.CreateEncryptor();
  FirstBlock(Aes);
  TBytes B(kSp800Plain.begin(), kSp800Plain.begin() + 16);
  T->TransformBlock(B, 0, 16);
  EXPECT_EQ(ToHex(B), Full);

  // A stream cipher has no IV: an empty one is accepted and changes nothing.
  TCipher_RC4 Rc4;
  Rc4.SetKey(Bytes("Key"));
  EXPECT_NO_THROW(Rc4.SetIV(TBytes(), 0, 0));
  TBytes P = Bytes("Plaintext");
  Rc4.EncodeBuffer(P, 0, P.size(), P, 0);
  EXPECT_EQ(ToHex(P), "bbf316e8d940af0ad3");
}

// Covers requests that must fail with a definite error: modes a class lacks, lengths a mode cannot
// take, and ranges outside the given buffers.
TEST(Cipher, UnsupportedModesAndLengths) {
  const TBytes Key16(16, 7);
  auto Aes = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmECB, Key16);
  TBytes Data(20);
  // Twenty bytes are one AES block and 4 more. Unlike CBC, ECB has no feedback from which to make
  // a mask for a short rest, so it refuses the call.
  EXPECT_EQ(ExceptionText([&] { Aes->EncodeBuffer(Data, 0, 20, Data, 0); }),
            "ECB data must be a whole number of blocks");

  // Setting mode and key succeeds here, outside the checked call. The unsupported combination is
  // reported only when data is processed, so code that configures a cipher gets no early warning.
  auto Des3 = Keyed(TCipher_3DES::ClassType(), TCipherMode::cmGCM, TBytes(24, 7));
  EXPECT_EQ(ExceptionText([&] { Des3->EncodeBuffer(Data, 0, 16, Data, 0); }),
            "TCipher_3DES does not support the GCM mode");

  auto Chacha = Keyed(TCipher_Chacha20Poly1305::ClassType(), TCipherMode::cmCBC, TBytes(32, 7));
  EXPECT_EQ(ExceptionText([&] { Chacha->EncodeBuffer(Data, 0, 16, Data, 0); }),
            "TCipher_Chacha20Poly1305 does not support the CBC mode");

  auto Gcm = Keyed(TCipher_Rijndael::ClassType(), TCipherMode::cmGCM, Key16);
  // A transform takes a message in pieces, while GCM here treats one call as a complete message
  // with its own tag, so creating one is refused in both directions.
  EXPECT_THROW(Gcm->CreateEncryptor(), EInvalidOperation);
  EXPECT_THROW(Gcm->CreateDecryptor(), EInvalidOperation);
  // Received tags may have 1 to 16 bytes at most. The buffers are large enough in both calls, so
  // it is the count of 17 or 0 that is refused.
  EXPECT_THROW(Gcm->SetReceivedTag(TBytes(17), 0, 17), EArgumentException);
  EXPECT_THROW(Gcm->SetReceivedTag(TBytes(16), 0, 0), EArgumentException);

  // Ranges outside the buffers.
  TBytes Small(8);
  // Source range first: 8 plus 16 is 24, beyond the 20 bytes of Data. The next call has a valid
  // source but only 8 bytes of room for 16 bytes of output.
  EXPECT_THROW(Aes->EncodeBuffer(Data, 8, 16, Data, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(Aes->DecodeBuffer(Data, 0, 16, Small, 0), EArgumentOutOfRangeException);
}

}  // namespace
}  // namespace qn
