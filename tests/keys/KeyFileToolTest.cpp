// Key files read and written against the real tools: openssl, ssh-keygen and puttygen make
// files in a temporary folder that ImportFrom must read, and read back the files ExportTo
// writes.
#include <gtest/gtest.h>

#include "keys/Key.h"
#include "keys/KeyUtils.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::TToolDir;
using SA = TNvSymmetricAlgorithm;
using KF = TNvKeyFormat;

const String kPass = u"s3cret p\u00e4ss";
const std::string kPassUtf8 = "s3cret p\xC3\xA4ss";

struct TKind {
  const char *Name;
  const char *SshKeygen;
  const char *Puttygen;
  const char *Openssl;
  bool Curve;  // no SSH2 private block, no CryptoAPI blob
};

const TKind kKinds[] = {
    {"RSA", "-t rsa -b 2048", "-t rsa -b 2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", false},
    {"DSA", "-t dsa", "-t dsa -b 2048", "", false},
    {"P-256", "-t ecdsa -b 256", "-t ecdsa -b 256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", true},
    {"P-384", "-t ecdsa -b 384", "-t ecdsa -b 384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", true},
    {"P-521", "-t ecdsa -b 521", "-t ecdsa -b 521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521", true},
    {"Ed25519", "-t ed25519", "-t ed25519", "-algorithm ED25519", true},
};

// Material: the private number (RSA d and the primes in either order, DSA x, the EC scalar
// or Ed25519 seed) and the public key, as text that two reads of one key agree on.
std::string Material(const TNvKey &K) {
  std::string S = test::ToHex(K.ExportPublicKeyInfo()) + "/";
  if (!K.IsPrivate())
    return S + "public";
  switch (K.Algorithm()) {
    case TNvAsymmetricAlgorithm::aaRSA: {
      const TNvRSAData D = K.GetRSAData();
      const TBigInteger &Lo = D.P.Less(D.Q) ? D.P : D.Q, &Hi = D.P.Less(D.Q) ? D.Q : D.P;
      return S + D.D.ToString(16) + "/" + Lo.ToString(16) + "/" + Hi.ToString(16);
    }
    case TNvAsymmetricAlgorithm::aaDSA:
      return S + K.GetDSAData().X.ToString(16);
    default:
      return S + test::ToHex(K.ECData().PrivateKoef.Bytes());
  }
}

// FirstTwoFields: "<type> <base64>" of an OpenSSH public-key line.
std::string FirstTwoFields(const std::string &Line) {
  const size_t A = Line.find(' ');
  const size_t B = Line.find_first_of(" \r\n", A + 1);
  return Line.substr(0, B);
}

class KeyFilesWithTools : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("pass.txt", kPassUtf8);
    Dir.Write("empty.txt", std::string());
    Dir.Write("wrong.txt", std::string("not it"));
  }

  std::unique_ptr<TNvKey> Read(const std::string &File, StringView Password = {}) {
    auto K = std::make_unique<TNvKey>();
    K->ImportFrom(Dir.ReadBytes(File), Password);
    EXPECT_TRUE(K->Ready()) << File;
    return K;
  }

  void Write(const std::string &File, const TNvKey &K, bool PublicOnly, StringView Password, SA Algorithm, KF Format,
             StringView Comment = {}) {
    Dir.Write(File, K.ExportTo(PublicOnly, Password, Algorithm, Format, Comment));
  }

  // ExpectOpensslAgrees: our PKCS#8 export passes openssl's key check and openssl derives the
  // same public key from it.
  void ExpectOpensslAgrees(const TNvKey &K) {
    Write("check.pem", K, false, {}, SA::saAES256_cbc, KF::kfPKCS8);
    EXPECT_TRUE(Dir.Run("openssl pkey -in check.pem -check -noout"));
    ASSERT_TRUE(Dir.Run("openssl pkey -in check.pem -pubout -out check.pub"));
    EXPECT_EQ(Dir.ReadText("check.pub"), K.ExportPEM(true));
  }

  // SSHLine: the key's public line as OpenSSH writes it, without comment.
  static std::string SSHLine(const TNvKey &K) {
    const TBytes L = K.ExportTo(true, {}, SA::saAES256_cbc, KF::kfOpenSSH, {});
    return FirstTwoFields(std::string(L.begin(), L.end()));
  }

  TToolDir Dir;
};

// ---- openssl ------------------------------------------------------------------------------

TEST_F(KeyFilesWithTools, OpensslPkcs8AndTraditionalFormsRead) {
  struct TForm {
    const char *Command;  // from key.pem to out
    bool Encrypted;
  };
  const TForm Forms[] = {
      {"openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out out", false},
      {"openssl pkcs8 -topk8 -v2 aes-256-cbc -v2prf hmacWithSHA256 -in key.pem -passout file:pass.txt -out out", true},
      {"openssl pkcs8 -topk8 -v2 aes-128-cbc -v2prf hmacWithSHA1 -in key.pem -passout file:pass.txt -out out", true},
      {"openssl pkcs8 -topk8 -v2 aes-192-cbc -v2prf hmacWithSHA512 -in key.pem -passout file:pass.txt -out out", true},
      {"openssl pkcs8 -topk8 -v2 des3 -in key.pem -passout file:pass.txt -outform DER -out out", true},
      {"openssl pkcs8 -topk8 -v1 PBE-SHA1-3DES -in key.pem -passout file:pass.txt -out out", true},
      {"openssl pkcs8 -topk8 -v1 PBE-SHA1-2DES -in key.pem -passout file:pass.txt -out out", true},
      {"openssl pkey -in key.pem -pubout -out out", false},
      {"openssl pkey -in key.pem -pubout -outform DER -out out", false},
      {"openssl pkey -in key.pem -traditional -out out", false},
      {"openssl pkey -in key.pem -traditional -outform DER -out out", false},
      {"openssl pkey -in key.pem -traditional -aes-128-cbc -passout file:pass.txt -out out", true},
      {"openssl pkey -in key.pem -traditional -des3 -passout file:pass.txt -out out", true},
      {"openssl pkey -in key.pem -traditional -aes256 -passout file:pass.txt -out out", true},
  };
  for (const TKind &Kind : kKinds) {
    if (*Kind.Openssl == 0)
      continue;
    SCOPED_TRACE(Kind.Name);
    ASSERT_TRUE(Dir.Run(std::string("openssl genpkey ") + Kind.Openssl + " -out key.pem"));
    const auto Ref = Read("key.pem");
    const std::string Public = test::ToHex(Ref->ExportPublicKeyInfo()) + "/public";
    for (const TForm &F : Forms) {
      SCOPED_TRACE(F.Command);
      const bool Traditional = std::string(F.Command).find("-traditional") != std::string::npos;
      if (!Dir.Run(F.Command)) {
        // Ed25519 has no traditional form
        EXPECT_TRUE(Traditional && std::string(Kind.Name) == "Ed25519");
        continue;
      }
      const auto K = Read("out", F.Encrypted ? StringView(kPass) : StringView());
      const bool PublicOnly = std::string(F.Command).find("-pubout") != std::string::npos;
      EXPECT_EQ(Material(*K), PublicOnly ? Public : Material(*Ref));
    }
  }
}

// A key after other blocks: "EC PARAMETERS" before the key, a certificate before the key.
TEST_F(KeyFilesWithTools, KeyBlockAfterOtherBlocksReads) {
  ASSERT_TRUE(Dir.Run("openssl ecparam -name prime256v1 -genkey -out withparams.pem"));
  ASSERT_TRUE(Dir.Run("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=test -days 1 -keyout k.pem -out c.pem"));
  ASSERT_TRUE(Dir.Run("cat c.pem k.pem > bundle.pem"));
  EXPECT_NE(Dir.ReadText("withparams.pem").find("BEGIN EC PARAMETERS"), std::string::npos);
  ASSERT_TRUE(Dir.Run("openssl pkey -in withparams.pem -pubout -out wp.pub"));
  const auto WithParams = Read("withparams.pem");
  EXPECT_TRUE(WithParams->IsPrivate());
  EXPECT_EQ(WithParams->ExportPEM(true), Dir.ReadText("wp.pub"));
  EXPECT_EQ(Material(*Read("bundle.pem")), Material(*Read("k.pem")));
}

TEST_F(KeyFilesWithTools, OpensslLegacySchemesRead) {
  // PKCS#5 v1.5 with DES and the PKCS#12 RC4 schemes need openssl's legacy provider
  ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem"));
  const auto Ref = Read("key.pem");
  for (const char *Scheme : {"PBE-MD5-DES", "PBE-SHA1-DES", "PBE-SHA1-RC4-128", "PBE-SHA1-RC4-40"}) {
    SCOPED_TRACE(Scheme);
    ASSERT_TRUE(Dir.Run(std::string("openssl pkcs8 -topk8 -provider legacy -provider default -v1 ") + Scheme +
                        " -in key.pem -passout file:pass.txt -out out"));
    EXPECT_EQ(Material(*Read("out", kPass)), Material(*Ref));
  }
}

TEST_F(KeyFilesWithTools, OurPemFormsReadByOpenssl) {
  struct TCase {
    KF Format;
    SA Algorithm;
    bool UsePassword;
  };
  const TCase Cases[] = {
      {KF::kfPKCS8, SA::saAES256_cbc, false},   {KF::kfPKCS8enc, SA::saAES256_cbc, true},
      {KF::kfPKCS8enc, SA::saAES128_ctr, true}, {KF::kfPKCS8enc, SA::saTripleDES_cbc, true},
      {KF::kfDefault, SA::saAES192_cbc, true},  {KF::kfPKCS1, SA::saAES256_cbc, false},
      {KF::kfPKCS1, SA::saAES128_cbc, true},    {KF::kfPKCS1, SA::saTripleDES_cbc, true},
  };
  for (const TKind &Kind : kKinds) {
    if (*Kind.Openssl == 0)
      continue;
    SCOPED_TRACE(Kind.Name);
    ASSERT_TRUE(Dir.Run(std::string("openssl genpkey ") + Kind.Openssl + " -out key.pem"));
    const auto Ref = Read("key.pem");
    for (const TCase &C : Cases) {
      SCOPED_TRACE(static_cast<int>(C.Format) * 100 + static_cast<int>(C.Algorithm) + (C.UsePassword ? 1000 : 0));
      if (C.Format == KF::kfPKCS1 && std::string(Kind.Name) == "Ed25519") {
        EXPECT_THROW(Ref->ExportTo(false, {}, C.Algorithm, C.Format, {}), ENvError);
        continue;
      }
      Write("ours.pem", *Ref, false, C.UsePassword ? StringView(kPass) : StringView(), C.Algorithm, C.Format);
      ASSERT_TRUE(Dir.Run("openssl pkey -in ours.pem -passin file:pass.txt -out back.pem"));
      EXPECT_EQ(Material(*Read("back.pem")), Material(*Ref));
      EXPECT_EQ(Material(*Read("ours.pem", kPass)), Material(*Ref));
    }
    // public forms: SubjectPublicKeyInfo, and PKCS#1 for RSA
    Write("ours.pub", *Ref, true, {}, SA::saAES256_cbc, KF::kfPKCS8);
    ASSERT_TRUE(Dir.Run("openssl pkey -pubin -in ours.pub -out back.pub"));
    EXPECT_EQ(Dir.ReadText("back.pub"), Ref->ExportPEM(true));
    if (Ref->Algorithm() == TNvAsymmetricAlgorithm::aaRSA) {
      Write("ours.pub", *Ref, true, {}, SA::saAES256_cbc, KF::kfPKCS1);
      ASSERT_TRUE(Dir.Run("openssl rsa -RSAPublicKey_in -in ours.pub -pubout -out back.pub"));
      EXPECT_EQ(Dir.ReadText("back.pub"), Ref->ExportPEM(true));
      EXPECT_EQ(Material(*Read("ours.pub")), test::ToHex(Ref->ExportPublicKeyInfo()) + "/public");
    }
  }
}

TEST_F(KeyFilesWithTools, CryptoAPIBlobsAndPvkBothWays) {
  ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem"));
  ASSERT_TRUE(
      Dir.Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
              "-pkeyopt dsa_paramgen_q_bits:160 -out params.pem"));
  ASSERT_TRUE(Dir.Run("openssl genpkey -paramfile params.pem -out dsa.pem"));
  for (const char *Alg : {"rsa", "dsa"}) {
    SCOPED_TRACE(Alg);
    const std::string A(Alg);
    const auto Ref = Read(A + ".pem");
    // the tool's blobs
    ASSERT_TRUE(Dir.Run("openssl " + A + " -in " + A + ".pem -outform MSBLOB -out priv.blob"));
    ASSERT_TRUE(Dir.Run("openssl " + A + " -in " + A + ".pem -pubout -outform MSBLOB -out pub.blob"));
    ASSERT_TRUE(Dir.Run("openssl " + A + " -in " + A + ".pem -outform PVK -pvk-none -out plain.pvk"));
    EXPECT_EQ(Material(*Read("priv.blob")), Material(*Ref));
    EXPECT_EQ(Material(*Read("pub.blob")), test::ToHex(Ref->ExportPublicKeyInfo()) + "/public");
    EXPECT_EQ(Material(*Read("plain.pvk")), Material(*Ref));
    TNvKey ViaUtils;
    TNvKeyUtils::LoadKeyFromPVKFormat(ViaUtils, Dir.ReadBytes("priv.blob"));
    EXPECT_EQ(Material(ViaUtils), Material(*Ref));
    // ours, read by the tool
    Dir.Write("ours.blob", TNvKeyUtils::SaveKeyToCryptoAPIFormat(*Ref));
    ASSERT_TRUE(Dir.Run("openssl " + A + " -inform MSBLOB -in ours.blob -out back.pem"));
    EXPECT_EQ(Material(*Read("back.pem")), Material(*Ref));
    TNvKey Public;
    Public.ImportPublicKeyInfo(Ref->ExportPublicKeyInfo());
    Dir.Write("ours-pub.blob", TNvKeyUtils::SaveKeyToCryptoAPIFormat(Public));
    ASSERT_TRUE(Dir.Run("openssl " + A + " -pubin -inform MSBLOB -in ours-pub.blob -pubout -out back.pub"));
    EXPECT_EQ(Dir.ReadText("back.pub"), Ref->ExportPEM(true));
  }
}

TEST_F(KeyFilesWithTools, EncipheredPvkReads) {
  ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem"));
  const auto Ref = Read("rsa.pem");
  for (const char *Strength : {"-pvk-strong", "-pvk-weak"}) {
    SCOPED_TRACE(Strength);
    ASSERT_TRUE(Dir.Run(std::string("openssl rsa -provider legacy -provider default -in rsa.pem -outform PVK ") +
                        Strength + " -passout file:pass.txt -out enc.pvk"));
    EXPECT_EQ(Material(*Read("enc.pvk", kPass)), Material(*Ref));
  }
}

// ---- ssh-keygen ---------------------------------------------------------------------------

TEST_F(KeyFilesWithTools, SshKeygenFilesRead) {
  const char *Ciphers[] = {"aes256-ctr", "aes128-cbc", "3des-cbc", "aes256-gcm@openssh.com",
                           "chacha20-poly1305@openssh.com"};
  for (const TKind &Kind : kKinds) {
    SCOPED_TRACE(Kind.Name);
    ASSERT_TRUE(
        Dir.Run(std::string("rm -f k k.pub && ssh-keygen -q -N '' -C 'a comment' ") + Kind.SshKeygen + " -f k"));
    const auto Plain = Read("k");
    ASSERT_TRUE(Plain->IsPrivate());
    EXPECT_EQ(SSHLine(*Plain), FirstTwoFields(Dir.ReadText("k.pub")));
    ExpectOpensslAgrees(*Plain);
    // the .pub line and its RFC 4716 form
    EXPECT_EQ(Material(*Read("k.pub")), test::ToHex(Plain->ExportPublicKeyInfo()) + "/public");
    ASSERT_TRUE(Dir.Run("(ssh-keygen -e -f k.pub > k.4716)"));
    EXPECT_EQ(Material(*Read("k.4716")), test::ToHex(Plain->ExportPublicKeyInfo()) + "/public");
    for (const char *Cipher : Ciphers) {
      SCOPED_TRACE(Cipher);
      ASSERT_TRUE(
          Dir.Run(std::string("cp k e && ssh-keygen -q -p -P '' -N \"$(cat pass.txt)\" -a 3 -Z ") + Cipher + " -f e"));
      EXPECT_EQ(Material(*Read("e", kPass)), Material(*Plain));
    }
    // the PEM forms ssh-keygen writes (it has none for Ed25519)
    if (std::string(Kind.Name) != "Ed25519") {
      for (const char *Form : {"PEM", "PKCS8"}) {
        SCOPED_TRACE(Form);
        ASSERT_TRUE(
            Dir.Run(std::string("cp k m && ssh-keygen -q -p -P '' -N \"$(cat pass.txt)\" -m ") + Form + " -f m"));
        EXPECT_EQ(Material(*Read("m", kPass)), Material(*Plain));
      }
    }
  }
}

TEST_F(KeyFilesWithTools, OurOpenSSHFilesReadBySshKeygen) {
  for (const TKind &Kind : kKinds) {
    SCOPED_TRACE(Kind.Name);
    ASSERT_TRUE(Dir.Run(std::string("rm -f k k.pub && ssh-keygen -q -N '' ") + Kind.SshKeygen + " -f k"));
    const auto Ref = Read("k");
    const std::string Line = FirstTwoFields(Dir.ReadText("k.pub"));
    struct TCase {
      bool UsePassword;
      SA Algorithm;
    };
    for (const TCase C : {TCase{false, SA::saAES256_ctr}, TCase{true, SA::saAES256_ctr}}) {
      SCOPED_TRACE(C.UsePassword);
      Write("ours", *Ref, false, C.UsePassword ? StringView(kPass) : StringView(), C.Algorithm, KF::kfOpenSSH,
            u"our key");
      ASSERT_TRUE(Dir.Run("chmod 600 ours"));
      ASSERT_TRUE(Dir.Run("(ssh-keygen -y -P \"$(cat pass.txt)\" -f ours > ours.pub)"));
      EXPECT_EQ(FirstTwoFields(Dir.ReadText("ours.pub")), Line);
      // ssh-keygen deciphers and rewrites it without a passphrase
      ASSERT_TRUE(Dir.Run("cp ours back && ssh-keygen -q -p -P \"$(cat pass.txt)\" -N '' -f back"));
      EXPECT_EQ(Material(*Read("back")), Material(*Ref));
      EXPECT_EQ(Material(*Read("ours", kPass)), Material(*Ref));
    }
    // the public line and the RFC 4716 block
    Write("ours.pub", *Ref, true, {}, SA::saAES256_cbc, KF::kfOpenSSH, u"our comment");
    EXPECT_EQ(Dir.ReadText("ours.pub"), Line + " our comment\n");
    ASSERT_TRUE(Dir.Run("(ssh-keygen -l -f ours.pub > fp.ours && ssh-keygen -l -f k.pub > fp.tool)"));
    EXPECT_EQ(FirstTwoFields(Dir.ReadText("fp.ours")), FirstTwoFields(Dir.ReadText("fp.tool")));
    Write("ours.4716", *Ref, true, {}, SA::saAES256_cbc, KF::kfIETF,
          u"a comment long enough to need a continuation line, "
          u"since RFC 4716 lines stop at seventy-two bytes");
    ASSERT_TRUE(Dir.Run("(ssh-keygen -i -f ours.4716 > back.pub)"));
    EXPECT_EQ(FirstTwoFields(Dir.ReadText("back.pub")), Line);
  }
}

TEST_F(KeyFilesWithTools, OurOpenSSHCiphersReadBySshKeygen) {
  ASSERT_TRUE(Dir.Run("ssh-keygen -q -N '' -t ed25519 -f k"));
  const auto Ref = Read("k");
  for (const SA Algorithm : {SA::saAES128_ctr, SA::saAES192_cbc, SA::saAES256_cbc, SA::saTripleDES_cbc}) {
    SCOPED_TRACE(static_cast<int>(Algorithm));
    Write("ours", *Ref, false, kPass, Algorithm, KF::kfOpenSSH);
    ASSERT_TRUE(Dir.Run("chmod 600 ours && cp ours back && ssh-keygen -q -p -P \"$(cat pass.txt)\" -N '' -f back"));
    EXPECT_EQ(Material(*Read("back")), Material(*Ref));
  }
  EXPECT_THROW(Ref->ExportTo(false, kPass, SA::saCast128_cbc, KF::kfOpenSSH, {}), ENvError);
}

// ---- puttygen -----------------------------------------------------------------------------

TEST_F(KeyFilesWithTools, PuttygenFilesRead) {
  struct TForm {
    const char *Args;  // puttygen k.ppk <Args> -o out
    bool Encrypted;
  };
  const TForm Forms[] = {
      {"-P -O private --ppk-param version=2 --new-passphrase pass.txt", true},
      {"-P -O private --ppk-param version=2 --new-passphrase empty.txt", false},
      {"-P -O private --ppk-param version=3,kdf=argon2id,memory=256,passes=2,parallelism=1 --new-passphrase pass.txt",
       true},
      {"-P -O private --ppk-param version=3,kdf=argon2i,memory=64,passes=3,parallelism=2 --new-passphrase pass.txt",
       true},
      {"-P -O private --ppk-param version=3,kdf=argon2d,memory=128,passes=1,parallelism=3 --new-passphrase pass.txt",
       true},
      {"-P -O private --ppk-param version=3 --new-passphrase empty.txt", false},
      {"-O public", false},
      {"-O public-openssh", false},
      {"-O private-openssh --new-passphrase pass.txt", true},
      {"-O private-openssh-new --new-passphrase pass.txt", true},
      {"-O private-sshcom --new-passphrase pass.txt", true},
      {"-O private-sshcom --new-passphrase empty.txt", false},
  };
  for (const TKind &Kind : kKinds) {
    SCOPED_TRACE(Kind.Name);
    ASSERT_TRUE(
        Dir.Run(std::string("puttygen -q ") + Kind.Puttygen + " -C 'a comment' --new-passphrase empty.txt -o k.ppk"));
    const auto Plain = Read("k.ppk");
    ASSERT_TRUE(Plain->IsPrivate());
    ExpectOpensslAgrees(*Plain);
    ASSERT_TRUE(Dir.Run("puttygen k.ppk -O public-openssh -o k.pub"));
    EXPECT_EQ(SSHLine(*Plain), FirstTwoFields(Dir.ReadText("k.pub")));
    for (const TForm &F : Forms) {
      SCOPED_TRACE(F.Args);
      const bool Public = std::string(F.Args).find("public") != std::string::npos;
      if (!Dir.Run(std::string("rm -f out && puttygen k.ppk ") + F.Args + " -o out")) {
        // the SSH2 private form has no elliptic-curve keys
        EXPECT_TRUE(Kind.Curve && std::string(F.Args).find("sshcom") != std::string::npos);
        continue;
      }
      const auto K = Read("out", F.Encrypted ? StringView(kPass) : StringView());
      EXPECT_EQ(Material(*K), Public ? test::ToHex(Plain->ExportPublicKeyInfo()) + "/public" : Material(*Plain));
    }
  }
}

TEST_F(KeyFilesWithTools, OurPuTTYAndSSH2FilesReadByPuttygen) {
  for (const TKind &Kind : kKinds) {
    SCOPED_TRACE(Kind.Name);
    ASSERT_TRUE(Dir.Run(std::string("puttygen -q ") + Kind.Puttygen + " --new-passphrase empty.txt -o k.ppk"));
    const auto Ref = Read("k.ppk");
    struct TCase {
      KF Format;
      bool UsePassword;
    };
    const TCase Cases[] = {{KF::kfPuTTY, false}, {KF::kfPuTTY, true}, {KF::kfPuTTY3, false},
                           {KF::kfPuTTY3, true}, {KF::kfIETF, false}, {KF::kfIETF, true}};
    for (const TCase &C : Cases) {
      SCOPED_TRACE(static_cast<int>(C.Format) * 10 + (C.UsePassword ? 1 : 0));
      const StringView Password = C.UsePassword ? StringView(kPass) : StringView();
      // Argon2 works the same for every kind; one kind keeps the unoptimised build quick
      if (C.Format == KF::kfPuTTY3 && C.UsePassword && std::string(Kind.Name) != "RSA")
        continue;
      if (C.Format == KF::kfIETF && Kind.Curve) {
        EXPECT_THROW(Ref->ExportTo(false, Password, SA::saTripleDES_cbc, C.Format, {}), ENvError);
        continue;
      }
      Write("ours", *Ref, false, Password, SA::saAES256_cbc, C.Format, u"written by us");
      ASSERT_TRUE(Dir.Run(std::string("rm -f back && puttygen ours --old-passphrase ") +
                          (C.UsePassword ? "pass.txt" : "empty.txt") +
                          " -O private-openssh-new --new-passphrase empty.txt -o back"));
      EXPECT_EQ(Material(*Read("back")), Material(*Ref));
      EXPECT_EQ(Material(*Read("ours", Password)), Material(*Ref));
      ASSERT_TRUE(Dir.Run(std::string("puttygen ours -O public-openssh -o ours.pub --old-passphrase ") +
                          (C.UsePassword ? "pass.txt" : "empty.txt")));
      EXPECT_NE(Dir.ReadText("ours.pub").find(" written by us"), std::string::npos);
    }
    // PuTTY's public output of our RFC 4716 block
    Write("ours.4716", *Ref, true, {}, SA::saAES256_cbc, KF::kfIETF, u"c");
    ASSERT_TRUE(Dir.Run("puttygen ours.4716 -O public-openssh -o back.pub"));
    EXPECT_EQ(FirstTwoFields(Dir.ReadText("back.pub")), SSHLine(*Ref));
  }
}

// PuTTY and the SSH2 form keep p, q and the inverse in their own order: RSA keys with either
// prime the larger must come through.
TEST_F(KeyFilesWithTools, OurRSAFilesReadByPuttygenWhicheverPrimeIsLarger) {
  ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem"));
  const auto Ref = Read("rsa.pem");
  for (const bool Swap : {false, true}) {
    SCOPED_TRACE(Swap);
    TNvRSAData D = Ref->GetRSAData();
    if (Swap)
      std::swap(D.P, D.Q);
    TNvKey K;
    K.LoadRSA(D);
    for (const KF Format : {KF::kfPuTTY, KF::kfPuTTY3, KF::kfIETF}) {
      SCOPED_TRACE(static_cast<int>(Format));
      Write("ours", K, false, {}, SA::saAES256_cbc, Format);
      ASSERT_TRUE(Dir.Run("rm -f back && puttygen ours -O private-openssh-new --new-passphrase empty.txt -o back"));
      EXPECT_EQ(Material(*Read("back")), Material(*Ref));
    }
  }
}

}  // namespace
}  // namespace qn
