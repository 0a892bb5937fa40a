/*
 * Pins the factory's mappings between algorithm ids, sizes, working objects and SSH names. Digests
 * and cipher blocks are compared with fixed values or with the openssl tool's output, so an id
 * tied to the wrong size, mode or implementation shows up as differing bytes. Ids and names that
 * have no match are expected to raise ENvError rather than fall back to a default.
 */
#include <gtest/gtest.h>

#include "keys/AlgorithmFactory.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;
using H = TNvHashAlgorithm;
using SA = TNvSymmetricAlgorithm;

// Each size is checked by two routes, GetHashSize and the class's own HashSize, so the two sources
// cannot drift apart unnoticed.
TEST(AlgorithmFactory, Hashes) {
  const std::string Abc = "abc";
  const TBytes Data(Abc.begin(), Abc.end());
  struct {
    H Hash;
    Integer Size;
    const char *Digest;
  } Cases[] = {{H::haSHA1, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
               {H::haSHA256, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
               {H::haSHA224, 28, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
               {H::haMD5, 16, "900150983cd24fb0d6963f7d28e17f72"},
               {H::haMD2, 16, "da853b0d3f88d99b30283a69e6ded6bb"}};
  for (const auto &C : Cases) {
    EXPECT_EQ(CipherFactory::GetHashSize(C.Hash), C.Size);
    auto Hash = CipherFactory::CreateHash(C.Hash);
    EXPECT_EQ(ToHex(Hash->ComputeHash(Data)), C.Digest);
    EXPECT_EQ(CipherFactory::HashClass(C.Hash)->HashSize, C.Size);
  }
  EXPECT_EQ(CipherFactory::GetHashSize(H::haSHA512), 64);
  // haNone has a size of 0 but no object: CreateHash refuses it below. The value 200, outside the
  // known ids, is refused by both calls.
  EXPECT_EQ(CipherFactory::GetHashSize(H::haNone), 0);
  for (H Bad : {H::haNone, static_cast<H>(200)}) {
    try {
      CipherFactory::CreateHash(Bad);
      FAIL();
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seInvalidHashAlgorithm);
      EXPECT_EQ(StringToUtf8(E.Message()), "Invalid hash algorithm");
    }
  }
  EXPECT_THROW(CipherFactory::GetHashSize(static_cast<H>(200)), ENvError);
  EXPECT_EQ(CipherFactory::OidToHashAlgorithm("2.16.840.1.101.3.4.2.1"), H::haSHA256);
}

// SP 800-38A F.2.1 and F.5.1 for AES-128 CBC and CTR; the rest against the openssl tool.
TEST(AlgorithmFactory, CiphersMatchPublishedVectorsAndTheTool) {
  const TBytes Key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const TBytes Plain = Hex("6bc1bee22e409f96e93d7e117393172a");
  TBytes Out(16);
  auto Cbc = CipherFactory::CreateCipher(SA::saAES128_cbc, Key, Hex("000102030405060708090a0b0c0d0e0f"));
  Cbc->EncodeBuffer(Plain, 0, 16, Out, 0);
  EXPECT_EQ(ToHex(Out), "7649abac8119b246cee98e9b12e9197d");
  // In counter mode the last argument is the first counter block rather than a chaining value. Out
  // can be reused because each call overwrites all 16 bytes.
  auto Ctr = CipherFactory::CreateCipher(SA::saAES128_ctr, Key, Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  Ctr->EncodeBuffer(Plain, 0, 16, Out, 0);
  EXPECT_EQ(ToHex(Out), "874d6191b620e3261bef6864990db6ce");

  test::TToolDir Dir;
  // 48 bytes fill three AES blocks or six triple DES blocks exactly, which -nopad needs. With more
  // than one block, errors in chaining or in stepping the counter show, and the equal plaintext
  // blocks must still encrypt differently.
  const TBytes Data(48, 0x5A);
  Dir.Write("plain", Data);
  struct {
    SA Algorithm;
    const char *Tool;
  } Cases[] = {
      {SA::saAES256_ctr, "aes-256-ctr"}, {SA::saAES192_cbc, "aes-192-cbc"}, {SA::saTripleDES_cbc, "des-ede3-cbc"}};
  for (const auto &C : Cases) {
    const Integer KeySize = CipherFactory::GetKeySize(C.Algorithm), Block = CipherFactory::GetBlockSize(C.Algorithm);
    TBytes K(static_cast<size_t>(KeySize)), IV(static_cast<size_t>(Block));
    // The bytes run 1, 8, 15 and so on, up to 218 for a 32-byte key, without wrapping. As all
    // differ, a misplaced key byte changes the result, and the three parts of a triple DES key are
    // distinct.
    for (size_t I = 0; I < K.size(); ++I)
      K[I] = static_cast<uint8_t>(I * 7 + 1);
    for (size_t I = 0; I < IV.size(); ++I)
      IV[I] = static_cast<uint8_t>(0xA0 + I);
    // Must stop the test on failure, because tool.enc could otherwise still hold the previous
    // case's output.
    ASSERT_TRUE(Dir.Run(std::string("openssl enc -") + C.Tool + " -nopad -K " + ToHex(K) + " -iv " + ToHex(IV) +
                        " -in plain -out tool.enc"))
        << C.Tool;
    auto Cipher = CipherFactory::CreateCipher(C.Algorithm, K, IV);
    TBytes Enc(Data.size());
    Cipher->EncodeBuffer(Data, 0, Data.size(), Enc, 0);
    EXPECT_EQ(ToHex(Enc), ToHex(Dir.ReadBytes("tool.enc"))) << C.Tool;
    // The round trip shows only that the two name tables agree; the 3des-cbc check below pins an
    // actual spelling.
    EXPECT_EQ(CipherFactory::SSH2NameToCipherAlgorithm(CipherFactory::CipherAlgorithmToSSH2Name(C.Algorithm)),
              C.Algorithm);
  }
  EXPECT_EQ(CipherFactory::GetKeySize(SA::saBlowfish_ctr), 32);
  EXPECT_EQ(CipherFactory::GetKeySize(SA::saCast128_cbc), 16);
  EXPECT_EQ(CipherFactory::GetBlockSize(SA::saCast128_cbc), 8);
  EXPECT_EQ(CipherFactory::CipherAlgorithmToSSH2Name(SA::saTripleDES_cbc), "3des-cbc");
  try {
    // Well formed but without a match, as AES keys end at 256 bits.
    CipherFactory::SSH2NameToCipherAlgorithm("aes512-ctr");
    FAIL();
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seInvalidCipherAlgorithm);
  }
}

// For aaEC the curve picks the name, and x25519 yields ssh-ed25519. For aaRSA the curve has no
// effect, so the same x25519 argument still gives ssh-rsa.
TEST(AlgorithmFactory, SshPublicKeyNames) {
  using A = TNvAsymmetricAlgorithm;
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2FullName(A::aaEC, TNvECName::secp384r1), "ecdsa-sha2-nistp384");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2FullName(A::aaEC, TNvECName::x25519), "ssh-ed25519");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2FullName(A::aaRSA, TNvECName::x25519), "ssh-rsa");
  EXPECT_EQ(CipherFactory::SSH2NameToPublicKeyAlgorithm("rsa-sha2-512"), A::aaRSA);
  EXPECT_EQ(CipherFactory::SSH2NameToPublicKeyAlgorithm("ecdsa-sha2-nistp256"), A::aaEC);
  // One SSH name answers two lookups: rsa-sha2-512 gives aaRSA above and haSHA512 here. For ECDSA
  // the hash follows the curve size, with nistp521 paired with SHA-512.
  EXPECT_EQ(CipherFactory::SSH2NameToHashAlgorithm("ssh-rsa"), H::haSHA1);
  EXPECT_EQ(CipherFactory::SSH2NameToHashAlgorithm("rsa-sha2-256"), H::haSHA256);
  EXPECT_EQ(CipherFactory::SSH2NameToHashAlgorithm("rsa-sha2-512"), H::haSHA512);
  EXPECT_EQ(CipherFactory::SSH2NameToHashAlgorithm("ecdsa-sha2-nistp256"), H::haSHA256);
  EXPECT_EQ(CipherFactory::SSH2NameToHashAlgorithm("ecdsa-sha2-nistp384"), H::haSHA384);
  EXPECT_EQ(CipherFactory::SSH2NameToHashAlgorithm("ecdsa-sha2-nistp521"), H::haSHA512);
  EXPECT_THROW(CipherFactory::SSH2NameToHashAlgorithm("ecdsa-sha2-nistp999"), ENvError);
  // SSH name lists run in order of preference, so the order inside these strings matters: ssh-rsa,
  // which uses SHA-1, comes last.
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2ListName(A::aaRSA), "rsa-sha2-256,rsa-sha2-512,ssh-rsa");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2ListName(A::aaEC),
            "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519");
  EXPECT_THROW(CipherFactory::PublicKeyAlgorithmToSSH2ListName(A::aaNone), ENvError);
}

}  // namespace
}  // namespace qn
