#include <gtest/gtest.h>

#include "keys/Key.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"
#include "support/ToolPolicy.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;
using test::TToolDir;
using H = TNvHashAlgorithm;
using PM = TNvPaddingMode;

const std::string kMessage = "The quick brown fox jumps over the lazy dog, signed by two implementations.";

TBytes MessageBytes() { return TBytes(kMessage.begin(), kMessage.end()); }

// Loads a PEM file written by the tool into a key.
void LoadPem(TNvKey &Key, const TToolDir &Dir, const std::string &File) { Key.ImportPEM(Dir.ReadText(File)); }

class KeyWithTool : public ::testing::Test {
 protected:
  void SetUp() override { Dir.Write("msg", MessageBytes()); }
  // Generates a key with the tool and loads it (private) into Key; also writes pub.pem.
  void Generate(const std::string &GenArgs) {
    ASSERT_TRUE(Dir.Run("openssl genpkey " + GenArgs + " -out key.pem")) << GenArgs;
    ASSERT_TRUE(Dir.Run("openssl pkey -in key.pem -pubout -out pub.pem"));
    LoadPem(Key, Dir, "key.pem");
    ASSERT_TRUE(Key.Ready());
    ASSERT_TRUE(Key.IsPrivate());
  }
  TToolDir Dir;
  TNvKey Key;
};

TEST_F(KeyWithTool, RsaPkcs1SignaturesMatchTheToolByteForByte) {
  Generate("-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
  EXPECT_EQ(Key.Algorithm(), TNvAsymmetricAlgorithm::aaRSA);
  EXPECT_EQ(Key.BitCount(), 2048);
  test::TSkippedCases Skipped;
  for (const auto &[Hash, Name] : {std::pair{H::haSHA1, "sha1"}, {H::haSHA256, "sha256"}, {H::haSHA512, "sha512"}}) {
    if (Skipped.Skip(Name, test::OpensslSignatureGap(Name, "rsa"))) {
      continue;
    }
    const TBytes Ours = Key.Sign(MessageBytes(), Hash, PM::pmPKCS1);
    Dir.Write("ours.sig", Ours);
    EXPECT_TRUE(Dir.Run(std::string("openssl dgst -") + Name + " -verify pub.pem -signature ours.sig msg")) << Name;
    ASSERT_TRUE(Dir.Run(std::string("openssl dgst -") + Name + " -sign key.pem -out tool.sig msg"));
    EXPECT_EQ(ToHex(Ours), ToHex(Dir.ReadBytes("tool.sig"))) << Name;  // PKCS#1 v1.5 is deterministic
    EXPECT_TRUE(Key.VerifySign(MessageBytes(), Dir.ReadBytes("tool.sig"), Hash, PM::pmPKCS1));
  }
  // a public-only key verifies, and refuses a changed message or signature
  TNvKey Pub;
  LoadPem(Pub, Dir, "pub.pem");
  EXPECT_FALSE(Pub.IsPrivate());
  TBytes Sig = Key.Sign(MessageBytes(), H::haSHA256, PM::pmPKCS1);
  EXPECT_TRUE(Pub.VerifySign(MessageBytes(), Sig, H::haSHA256, PM::pmPKCS1));
  TBytes Other = MessageBytes();
  Other[0] ^= 1;
  EXPECT_FALSE(Pub.VerifySign(Other, Sig, H::haSHA256, PM::pmPKCS1));
  Sig[Sig.size() / 2] ^= 0x40;
  EXPECT_FALSE(Pub.VerifySign(MessageBytes(), Sig, H::haSHA256, PM::pmPKCS1));
  EXPECT_THROW(Pub.Sign(MessageBytes(), H::haSHA256, PM::pmPKCS1), ENvError);
  // our export is what the tool writes
  EXPECT_EQ(Key.ExportPEM(true), Dir.ReadText("pub.pem"));
  EXPECT_EQ(Key.ExportPEM(false), Dir.ReadText("key.pem"));
  QN_REPORT_SKIPPED_CASES(Skipped);
}

TEST_F(KeyWithTool, RsaPssBothWays) {
  Generate("-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
  Key.PSSParams().MaskGenHashAlgorithm = H::haSHA256;
  Key.PSSParams().SaltLength = 32;
  const TBytes Ours = Key.Sign(MessageBytes(), H::haSHA256, PM::pmPSS);
  Dir.Write("ours.sig", Ours);
  const std::string Opts = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256";
  EXPECT_TRUE(Dir.Run("openssl dgst -sha256" + Opts + " -verify pub.pem -signature ours.sig msg"));
  ASSERT_TRUE(Dir.Run("openssl dgst -sha256" + Opts + " -sign key.pem -out tool.sig msg"));
  EXPECT_TRUE(Key.VerifySign(MessageBytes(), Dir.ReadBytes("tool.sig"), H::haSHA256, PM::pmPSS));
  // the same signature read as PKCS#1 v1.5, or with another salt length, fails
  EXPECT_FALSE(Key.VerifySign(MessageBytes(), Dir.ReadBytes("tool.sig"), H::haSHA256, PM::pmPKCS1));
  Key.PSSParams().SaltLength = 20;
  EXPECT_FALSE(Key.VerifySign(MessageBytes(), Dir.ReadBytes("tool.sig"), H::haSHA256, PM::pmPSS));
}

TEST_F(KeyWithTool, RsaPkcs1EncryptionBothWays) {
  Generate("-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
  const TBytes Secret =
      Hex("0303 0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e");
  Dir.Write("ours.enc", Key.Encrypt(Secret, PM::pmPKCS2));
  ASSERT_TRUE(
      Dir.Run("openssl pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:pkcs1 -in ours.enc -out ours.dec"));
  EXPECT_EQ(ToHex(Dir.ReadBytes("ours.dec")), ToHex(Secret));
  Dir.Write("plain", Secret);
  ASSERT_TRUE(Dir.Run(
      "openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:pkcs1 -in plain -out tool.enc"));
  EXPECT_EQ(ToHex(Key.Decrypt(Dir.ReadBytes("tool.enc"), PM::pmPKCS2).Bytes()), ToHex(Secret));
  TBytes Bad = Dir.ReadBytes("tool.enc");
  Bad[5] ^= 0xFF;
  EXPECT_THROW(Key.Decrypt(Bad, PM::pmPKCS2), ENvError);
}

TEST_F(KeyWithTool, EcdsaOnNamedCurvesDerAndSshForms) {
  struct {
    const char *Curve;
    TNvECName Name;
    H Hash;
    const char *Dgst;
  } Cases[] = {{"P-256", TNvECName::secp256r1, H::haSHA256, "sha256"},
               {"P-384", TNvECName::secp384r1, H::haSHA384, "sha384"},
               {"P-521", TNvECName::secp521r1, H::haSHA512, "sha512"},
               {"secp256k1", TNvECName::secp256k1, H::haSHA256, "sha256"},
               {"P-224", TNvECName::secp224r1, H::haSHA1, "sha1"}};
  test::TSkippedCases Skipped;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Curve);
    if (Skipped.Skip(C.Curve, test::OpensslSignatureGap(C.Dgst, "ec"))) {
      continue;
    }
    Key.SetSSHFormat(false);
    Generate(std::string("-algorithm EC -pkeyopt ec_paramgen_curve:") + C.Curve);
    EXPECT_EQ(Key.ECData().ECName, C.Name);
    EXPECT_EQ(Key.ExportPEM(true), Dir.ReadText("pub.pem"));
    const TBytes Ours = Key.Sign(MessageBytes(), C.Hash, PM::pmNone);
    Dir.Write("ours.sig", Ours);
    EXPECT_TRUE(Dir.Run(std::string("openssl dgst -") + C.Dgst + " -verify pub.pem -signature ours.sig msg"));
    ASSERT_TRUE(Dir.Run(std::string("openssl dgst -") + C.Dgst + " -sign key.pem -out tool.sig msg"));
    EXPECT_TRUE(Key.VerifySign(MessageBytes(), Dir.ReadBytes("tool.sig"), C.Hash, PM::pmNone));
    TBytes Other = MessageBytes();
    Other.back() ^= 1;
    EXPECT_FALSE(Key.VerifySign(Other, Dir.ReadBytes("tool.sig"), C.Hash, PM::pmNone));

    // SSH form: two mpints, readable by the DER verifier after conversion
    Key.SetSSHFormat(true);
    const TBytes Ssh = Key.Sign(MessageBytes(), C.Hash, PM::pmNone);
    ASSERT_GE(Ssh.size(), 8u);
    const size_t RLen = (size_t{Ssh[0]} << 24) | (size_t{Ssh[1]} << 16) | (size_t{Ssh[2]} << 8) | Ssh[3];
    ASSERT_LT(RLen + 8, Ssh.size() + 1);
    EXPECT_EQ(Ssh[4] & 0x80, 0);  // non-negative mpint
    EXPECT_TRUE(Key.VerifySign(MessageBytes(), Ssh, C.Hash, PM::pmNone));
    EXPECT_FALSE(Key.VerifySign(Other, Ssh, C.Hash, PM::pmNone));
    EXPECT_FALSE(Key.VerifySign(MessageBytes(), Ours, C.Hash, PM::pmNone));  // DER is not the SSH form

    // our PKCS#8 export is read back by the tool as the same key
    Dir.Write("ours.pem", Key.ExportPEM(false));
    ASSERT_TRUE(Dir.Run("openssl pkey -in ours.pem -pubout -out ours.pub"));
    EXPECT_EQ(Dir.ReadText("ours.pub"), Dir.ReadText("pub.pem"));
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

TEST_F(KeyWithTool, Ed25519MatchesTheTool) {
  Generate("-algorithm ED25519");
  EXPECT_EQ(Key.ECData().ECName, TNvECName::x25519);
  EXPECT_TRUE(Key.ECData().PreHash);
  const TBytes Ours = Key.Sign(MessageBytes(), H::haNone, PM::pmNone);
  Dir.Write("ours.sig", Ours);
  EXPECT_TRUE(Dir.Run("openssl pkeyutl -verify -pubin -inkey pub.pem -rawin -in msg -sigfile ours.sig"));
  ASSERT_TRUE(Dir.Run("openssl pkeyutl -sign -inkey key.pem -rawin -in msg -out tool.sig"));
  EXPECT_EQ(ToHex(Ours), ToHex(Dir.ReadBytes("tool.sig")));
  EXPECT_EQ(Key.ExportPEM(true), Dir.ReadText("pub.pem"));
  EXPECT_EQ(Key.ExportPEM(false), Dir.ReadText("key.pem"));
  // SSH blob round trip
  TNvKey FromSsh;
  FromSsh.ImportSSHPublicKey(Key.ExportSSHPublicKey());
  EXPECT_TRUE(FromSsh.Equals(Key));
  EXPECT_TRUE(FromSsh.VerifySign(MessageBytes(), Ours, H::haNone, PM::pmNone));
}

TEST_F(KeyWithTool, KeyAgreementMatchesTheTool) {
  for (const auto &[Gen, Name] : {std::pair<std::string, TNvECName>{"-algorithm X25519", TNvECName::x25519},
                                  {"-algorithm EC -pkeyopt ec_paramgen_curve:P-256", TNvECName::secp256r1},
                                  {"-algorithm EC -pkeyopt ec_paramgen_curve:P-384", TNvECName::secp384r1}}) {
    SCOPED_TRACE(Gen);
    Generate(Gen);  // the tool's side in key.pem
    TNvKey Mine;
    Mine.GenerateEC(Name);
    Dir.Write("mine.pub", Mine.ExportPEM(true));
    ASSERT_TRUE(Dir.Run("openssl pkeyutl -derive -inkey key.pem -peerkey mine.pub -out tool.shared"));
    TNvKey ToolPub;
    LoadPem(ToolPub, Dir, "pub.pem");
    const TSecretBytes Shared = Mine.CalcSharedSecret(ToolPub.ECData().PublicPoint);
    EXPECT_EQ(ToHex(Shared.Bytes()), ToHex(Dir.ReadBytes("tool.shared")));
    EXPECT_EQ(ToHex(Key.CalcSharedSecret(Mine.ECData().PublicPoint).Bytes()), ToHex(Shared.Bytes()));
  }
  // a point off the curve is refused
  TNvKey P256;
  P256.GenerateEC(TNvECName::secp256r1);
  TBytes Bad = P256.ECData().PublicPoint;
  Bad.back() ^= 1;
  EXPECT_THROW(P256.CalcSharedSecret(Bad), ENvError);
  // an X25519 peer of low order gives the all-zero secret, which is refused
  TNvKey X;
  X.GenerateEC(TNvECName::x25519);
  EXPECT_THROW(X.CalcSharedSecret(TBytes(32, 0)), ENvError);
}

TEST_F(KeyWithTool, DsaBothWays) {
  ASSERT_TRUE(
      Dir.Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt "
              "dsa_paramgen_q_bits:256 -out params.pem"));
  Generate("-paramfile params.pem");
  EXPECT_EQ(Key.Algorithm(), TNvAsymmetricAlgorithm::aaDSA);
  EXPECT_EQ(Key.ExportPEM(true), Dir.ReadText("pub.pem"));  // the public value is derived from x
  const TBytes Ours = Key.Sign(MessageBytes(), H::haSHA256, PM::pmNone);
  Dir.Write("ours.sig", Ours);
  EXPECT_TRUE(Dir.Run("openssl dgst -sha256 -verify pub.pem -signature ours.sig msg"));
  ASSERT_TRUE(Dir.Run("openssl dgst -sha256 -sign key.pem -out tool.sig msg"));
  EXPECT_TRUE(Key.VerifySign(MessageBytes(), Dir.ReadBytes("tool.sig"), H::haSHA256, PM::pmNone));
  TNvKey FromSsh;
  FromSsh.ImportSSHPublicKey(Key.ExportSSHPublicKey());
  EXPECT_TRUE(FromSsh.VerifySign(MessageBytes(), Ours, H::haSHA256, PM::pmNone));
}

TEST_F(KeyWithTool, TraditionalPrivateKeyForms) {
  ASSERT_TRUE(Dir.Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out params.pem"));
  for (const char *Gen : {"-algorithm RSA -pkeyopt rsa_keygen_bits:1024",
                          "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "-paramfile params.pem"}) {
    SCOPED_TRACE(Gen);
    Generate(Gen);
    ASSERT_TRUE(Dir.Run("openssl pkey -in key.pem -traditional -out trad.pem"));
    const std::string Trad = Dir.ReadText("trad.pem");
    ASSERT_EQ(Trad.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    TNvKey FromTrad;
    FromTrad.ImportPEM(Trad);
    EXPECT_TRUE(FromTrad.IsPrivate());
    EXPECT_TRUE(FromTrad.Equals(Key));
    EXPECT_EQ(FromTrad.ExportPEM(false), Key.ExportPEM(false));
  }
  // a DSA private key whose public value does not match is broken
  TNvKey Other;
  EXPECT_THROW(Other.ImportDSAPrivateKey(Hex("3011 020100 020117 020111 020102 020105 020103")), ENvError);
}

// RFC 6979 A.2.5: P-256, SHA-256, message "sample".
TEST(KeyVectors, EcdsaP256Rfc6979) {
  const TBytes Priv = Hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  const TBytes Pub =
      Hex("04 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
          "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
  // PKCS#8 around the scalar, with no public key: ours derives it
  const TBytes Pkcs8 = Hex("3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420");
  TBytes Der = Pkcs8;
  Der.insert(Der.end(), Priv.begin(), Priv.end());
  TNvKey Key;
  Key.ImportPrivateKeyInfo(Der);
  EXPECT_EQ(ToHex(Key.ECData().PublicPoint), ToHex(Pub));
  const TBytes Sig =
      Hex("3046022100EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
          "022100F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
  const std::string Sample = "sample";
  const TBytes Msg(Sample.begin(), Sample.end());
  EXPECT_TRUE(Key.VerifySign(Msg, Sig, H::haSHA256, PM::pmNone));
  const std::string Test = "test";
  EXPECT_FALSE(Key.VerifySign(TBytes(Test.begin(), Test.end()), Sig, H::haSHA256, PM::pmNone));
}

// RFC 7748 6.1.
TEST(KeyVectors, X25519Rfc7748) {
  TNvKey Alice, Bob;
  Alice.Load25519(Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"), true, false);
  Bob.Load25519(Hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"), true, false);
  EXPECT_EQ(ToHex(Alice.ECData().PublicPoint), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(ToHex(Bob.ECData().PublicPoint), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char *Shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(ToHex(Alice.CalcSharedSecret(Bob.ECData().PublicPoint).Bytes()), Shared);
  EXPECT_EQ(ToHex(Bob.CalcSharedSecret(Alice.ECData().PublicPoint).Bytes()), Shared);
  EXPECT_THROW(Alice.Sign(TBytes{1}, H::haNone, PM::pmNone), ENvError);  // an agreement key does not sign
}

// RFC 8032 7.1 TEST 1.
TEST(KeyVectors, Ed25519Rfc8032) {
  TNvKey Key;
  Key.Load25519(Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"), true, true);
  EXPECT_EQ(ToHex(Key.ECData().PublicPoint), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(
      ToHex(Key.Sign(TBytes(), H::haNone, PM::pmNone)),
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
      "24655141438e7a100b");
}

TEST(KeyFormats, MalformedInputIsABrokenKey) {
  TNvKey Key;
  const TBytes Cases[] = {TBytes(), Hex("3000"), Hex("30 03 020100"), Hex("300a 3003 0601 2a 0303 00 0102"),
                          Hex("3082ffff")};
  for (const auto &C : Cases) {
    EXPECT_THROW(Key.ImportPublicKeyInfo(C), ENvError) << ToHex(C);
    EXPECT_THROW(Key.ImportPrivateKeyInfo(C), ENvError) << ToHex(C);
  }
  EXPECT_THROW(Key.ImportSSHPublicKey(Hex("00000007 7373682d727361 00000001 03")), ENvError);  // n missing
  EXPECT_THROW(Key.ImportPEM("-----BEGIN PUBLIC KEY-----\nMAA=\n"), ENvError);                 // no END line
  EXPECT_FALSE(Key.Ready());
  try {
    Key.Sign(TBytes{1}, H::haSHA256, PM::pmPKCS1);
    FAIL();
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seKeyNotReady);
  }
}

}  // namespace
}  // namespace qn
