// Key files that must not import: wrong and missing passphrases, damaged files, and work
// factors beyond the limits.
#include <gtest/gtest.h>

#include <functional>

#include "asn1/Der.h"
#include "crypto/Base64.h"
#include "keys/Key.h"
#include "keys/KeyFiles.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::TToolDir;
using SA = TNvSymmetricAlgorithm;
using KF = TNvKeyFormat;

// Raised: the coded error of Fn, or seSuccess when it returns.
ENvError Raised(const std::function<void()> &Fn) {
  try {
    Fn();
  } catch (const ENvError &E) {
    return E.Clone();
  }
  return ENvError(TNvErrorCode::seSuccess);
}

std::string Utf8(const ENvError &E) { return StringToUtf8(E.Message()); }

bool SaysWrongPassphrase(const ENvError &E) {
  return E.ErrorCode() == TNvErrorCode::seBadKeyData && Utf8(E).find("wrong passphrase") != std::string::npos;
}

std::string Text(const TBytes &B) { return std::string(B.begin(), B.end()); }
TBytes Bytes(const std::string &S) { return TBytes(S.begin(), S.end()); }

std::string Replace(std::string S, const std::string &From, const std::string &To) {
  const size_t At = S.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  if (At != std::string::npos)
    S.replace(At, From.size(), To);
  return S;
}

class KeyFileErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir.Write("pw.txt", std::string("right"));
    Dir.Write("empty.txt", std::string());
  }
  // a ready key that a failed import must leave not ready
  static std::unique_ptr<TNvKey> ReadyKey() {
    auto K = std::make_unique<TNvKey>();
    K->Load25519(TBytes(32, 9), true, true);
    return K;
  }
  TToolDir Dir;
};

TEST_F(KeyFileErrors, WrongOrMissingPassphraseIsSaidSoInEveryEncipheredForm) {
  const struct {
    const char *Command;
    const char *File;
  } Cases[] = {
      {"openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem", nullptr},
      {"openssl pkcs8 -topk8 -v2 aes-256-cbc -in ec.pem -passout file:pw.txt -out a", "a"},
      {"openssl pkcs8 -topk8 -v2 des3 -in ec.pem -passout file:pw.txt -outform DER -out b", "b"},
      {"openssl pkcs8 -topk8 -v1 PBE-SHA1-3DES -in ec.pem -passout file:pw.txt -out c", "c"},
      {"openssl pkey -in ec.pem -traditional -aes128 -passout file:pw.txt -out d", "d"},
      {"ssh-keygen -q -t ed25519 -N right -a 2 -f e", "e"},
      {"ssh-keygen -q -t ed25519 -N right -a 2 -Z aes256-gcm@openssh.com -f f", "f"},
      {"ssh-keygen -q -t ed25519 -N right -a 2 -Z chacha20-poly1305@openssh.com -f g", "g"},
      {"ssh-keygen -q -t ed25519 -N right -a 2 -Z 3des-cbc -f h", "h"},
      {"puttygen -q -t rsa -b 1024 --ppk-param version=2 --new-passphrase pw.txt -o i", "i"},
      {"puttygen -q -t ed25519 --ppk-param version=3,kdf=argon2id,memory=64,passes=1 --new-passphrase pw.txt -o j",
       "j"},
      {"puttygen i --old-passphrase pw.txt -O private-sshcom --new-passphrase pw.txt -o k", "k"},
      {"openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out r.pem", nullptr},
      {"openssl rsa -provider legacy -provider default -in r.pem -outform PVK -passout file:pw.txt -out l", "l"},
  };
  for (const auto &C : Cases) {
    ASSERT_TRUE(Dir.Run(C.Command)) << C.Command;
    if (C.File == nullptr)
      continue;
    SCOPED_TRACE(C.File);
    const TBytes Data = Dir.ReadBytes(C.File);
    auto K = ReadyKey();
    const ENvError Wrong = Raised([&] { K->ImportFrom(Data, u"wrong"); });
    EXPECT_TRUE(SaysWrongPassphrase(Wrong)) << Utf8(Wrong);
    EXPECT_FALSE(K->Ready());
    K = ReadyKey();
    const ENvError Missing = Raised([&] { K->ImportFrom(Data, {}); });
    EXPECT_EQ(Missing.ErrorCode(), TNvErrorCode::sePasswordNotSpecified) << Utf8(Missing);
    EXPECT_FALSE(K->Ready());
    EXPECT_NO_THROW(K->ImportFrom(Data, u"right"));
    EXPECT_TRUE(K->Ready());
  }
}

// A wrong password leaves valid-looking padding about once in 256 tries: the key must still
// never come out, whatever the password.
TEST_F(KeyFileErrors, NoWrongPasswordGivesKeyMaterial) {
  TNvKey Key;
  Key.GenerateEC(TNvECName::secp256r1);
  const TBytes Pkcs8 = EncryptPrivateKeyInfo(Key.ExportPrivateKeyInfo(), u"right", SA::saAES128_cbc, 1);
  const TBytes Traditional = Key.ExportTo(false, u"right", SA::saTripleDES_cbc, KF::kfPKCS1, {});
  int PaddingLooked = 0;
  for (int I = 0; I < 1500; ++I) {
    const String Password = u"wrong" + Utf8ToString(std::to_string(I));
    for (const TBytes *Data : {&Pkcs8, &Traditional}) {
      TNvKey K;
      const ENvError E = Raised([&] { K.ImportFrom(*Data, Password); });
      ASSERT_TRUE(SaysWrongPassphrase(E)) << I << ": " << Utf8(E);
      ASSERT_FALSE(K.Ready());
    }
    // how often the padding alone would have let the attempt through
    try {
      DecryptPrivateKeyInfo(Pkcs8, Password);
      ++PaddingLooked;
    } catch (const ENvError &) {
    }
  }
  // about 1500 / 256 attempts pass the padding check; the test must have met some
  EXPECT_GT(PaddingLooked, 0);
}

TEST_F(KeyFileErrors, DamagedFilesAreRefused) {
  ASSERT_TRUE(Dir.Run("puttygen -q -t ed25519 --new-passphrase empty.txt -o plain.ppk"));
  ASSERT_TRUE(Dir.Run("ssh-keygen -q -t ed25519 -N '' -f plain"));
  ASSERT_TRUE(Dir.Run("ssh-keygen -q -t ed25519 -N '' -f other"));
  ASSERT_TRUE(Dir.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem"));

  // PuTTY: a changed private line fails the MAC
  const std::string Ppk = Dir.ReadText("plain.ppk");
  const size_t Priv = Ppk.find("Private-Lines: 1\n") + 17;
  std::string Tampered = Ppk;
  Tampered[Priv + 5] = Tampered[Priv + 5] == 'A' ? 'B' : 'A';
  ENvError E = Raised([&] { TNvKey().ImportFrom(Bytes(Tampered), {}); });
  EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seBadKeyData);
  EXPECT_NE(Utf8(E).find("MAC"), std::string::npos) << Utf8(E);
  // ... and so does a changed comment, which the MAC covers too
  E = Raised([&] { TNvKey().ImportFrom(Bytes(Replace(Ppk, "Comment: ", "Comment: x")), {}); });
  EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seBadKeyData);

  // OpenSSH: the check integers must agree, and the public key must belong to the private one
  const auto Body = [&](const std::string &File) {
    std::string T = Dir.ReadText(File);
    T = T.substr(T.find('\n') + 1);
    T = T.substr(0, T.find("-----END"));
    return TBase64::Decode(Bytes(T));
  };
  const auto Armour = [](const TBytes &B) {
    return Bytes("-----BEGIN OPENSSH PRIVATE KEY-----\n" + Text(TBase64::Encode(B)) +
                 "\n-----END OPENSSH PRIVATE KEY-----\n");
  };
  TBytes Mine = Body("plain"), Theirs = Body("other");
  // layout of an unenciphered file: magic (15), "none", "none", empty options, count, the
  // public key (51 bytes for Ed25519), the private section's length, then the check integers
  const size_t PublicAt = 15 + 8 + 8 + 4 + 4, CheckAt = PublicAt + 4 + 51 + 4;
  TBytes BadCheck = Mine;
  BadCheck[CheckAt] ^= 1;
  EXPECT_EQ(Raised([&] { TNvKey().ImportFrom(Armour(BadCheck), {}); }).ErrorCode(), TNvErrorCode::seBrokenKey);
  TBytes Swapped = Mine;
  std::copy(Theirs.begin() + PublicAt, Theirs.begin() + PublicAt + 55, Swapped.begin() + PublicAt);
  EXPECT_EQ(Raised([&] { TNvKey().ImportFrom(Armour(Swapped), {}); }).ErrorCode(), TNvErrorCode::seBrokenKey);
  EXPECT_NO_THROW(TNvKey().ImportFrom(Armour(Mine), {}));

  // PKCS#1: a prime that does not divide the modulus
  TNvKey Rsa;
  Rsa.ImportFrom(Dir.ReadBytes("rsa.pem"), {});
  TNvRSAData D = Rsa.GetRSAData();
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.AddInteger(0);
  // q in the place of p
  for (const TBigInteger *V : {&D.PublicModulus, &D.PublicExponent, &D.D, &D.Q, &D.Q, &D.DP, &D.DQ, &D.Qinv})
    W.AddUnsignedInteger(V->GetBytes());
  W.End();
  TBytes Der;
  ASSERT_TRUE(W.Finish(Der));
  EXPECT_EQ(Raised([&] { TNvKey().ImportFrom(Der, {}); }).ErrorCode(), TNvErrorCode::seBrokenKey);
}

TEST_F(KeyFileErrors, WorkFactorsBeyondTheLimitsAreRefusedBeforeTheWork) {
  ASSERT_TRUE(
      Dir.Run("puttygen -q -t ed25519 --ppk-param version=3,kdf=argon2id,memory=64,passes=1,parallelism=1 "
              "--new-passphrase pw.txt -o k.ppk"));
  const std::string Ppk = Dir.ReadText("k.ppk");
  // a hostile file asking for 4 GiB would otherwise be allocated before the MAC is checked
  const struct {
    const char *From;
    const char *To;
    const char *Said;
  } Argon[] = {
      {"Argon2-Memory: 64", "Argon2-Memory: 4194304", "memory"},
      {"Argon2-Passes: 1", "Argon2-Passes: 100000", "passes"},
      {"Argon2-Parallelism: 1", "Argon2-Parallelism: 4096", "parallelism"},
  };
  for (const auto &A : Argon) {
    SCOPED_TRACE(A.To);
    const ENvError E = Raised([&] { TNvKey().ImportFrom(Bytes(Replace(Ppk, A.From, A.To)), u"right"); });
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seBadKeyData);
    EXPECT_NE(Utf8(E).find(A.Said), std::string::npos) << Utf8(E);
  }
  // missing Argon2 lines count as zero, which Argon2 itself refuses
  std::string NoLines = Ppk;
  for (const char *Name : {"Argon2-Memory: ", "Argon2-Passes: ", "Argon2-Parallelism: "}) {
    const size_t At = NoLines.find(Name);
    NoLines.erase(At, NoLines.find('\n', At) - At + 1);
  }
  const ENvError E = Raised([&] { TNvKey().ImportFrom(Bytes(NoLines), u"right"); });
  EXPECT_NE(Utf8(E).find("Cannot perform an Argon2 Hash with out at least 1 iteration"), std::string::npos) << Utf8(E);

  // the caller's own limits: bcrypt rounds and PBKDF2 iterations
  ASSERT_TRUE(Dir.Run("ssh-keygen -q -t ed25519 -N right -a 3 -f ssh"));
  ASSERT_TRUE(
      Dir.Run("openssl genpkey -algorithm ED25519 -out ed.pem && openssl pkcs8 -topk8 -v2 aes-128-cbc -iter 3000 "
              "-in ed.pem -passout file:pw.txt -out p8.pem"));
  TNvKeyImportLimits Tight;
  Tight.MaxBcryptRounds = 2;
  Tight.MaxIterations = 2999;
  EXPECT_EQ(Raised([&] { TNvKey().ImportFrom(Dir.ReadBytes("ssh"), u"right", Tight); }).ErrorCode(),
            TNvErrorCode::seUnsupportedBCryptParameters);
  EXPECT_EQ(Raised([&] { TNvKey().ImportFrom(Dir.ReadBytes("p8.pem"), u"right", Tight); }).ErrorCode(),
            TNvErrorCode::seBadKeyData);
  Tight.MaxBcryptRounds = 3;
  Tight.MaxIterations = 3000;
  EXPECT_NO_THROW(TNvKey().ImportFrom(Dir.ReadBytes("ssh"), u"right", Tight));
  EXPECT_NO_THROW(TNvKey().ImportFrom(Dir.ReadBytes("p8.pem"), u"right", Tight));
}

TEST_F(KeyFileErrors, UnknownContentIsABrokenKey) {
  const char *Cases[] = {"", "hello", "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n",
                         "-----BEGIN PRIVATE KEY-----\nMAA=\n", "ssh-rsa AAAA", "PuTTY-User-Key-File-9: ssh-rsa\n",
                         "KXP2AAAA",
                         // a body shorter than the OpenSSH magic
                         "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbg==\n-----END OPENSSH PRIVATE KEY-----\n"};
  for (const char *C : Cases) {
    SCOPED_TRACE(C);
    auto K = ReadyKey();
    const ENvError E = Raised([&] { K->ImportFrom(Bytes(C), {}); });
    EXPECT_NE(E.ErrorCode(), TNvErrorCode::seSuccess);
    EXPECT_FALSE(K->Ready());
  }
  EXPECT_EQ(Raised([&] { TNvKey().ImportFrom(Bytes("hello"), {}); }).ErrorCode(), TNvErrorCode::seBrokenKey);
  EXPECT_EQ(Raised([&] { TNvKey().ImportFrom(Bytes("PuTTY-User-Key-File-1: ssh-rsa\n"), {}); }).ErrorCode(),
            TNvErrorCode::seUnsupportedKeyEncryption);
}

// Writers that give the SEC 1 scalar a sign byte (PuTTY does) or drop its leading zeros.
TEST_F(KeyFileErrors, ECScalarOfAnotherLengthStillReads) {
  TNvKey Key;
  Key.GenerateEC(TNvECName::secp384r1);
  TBytes Scalar = Key.ECData().PrivateKoef.Bytes();
  Scalar[0] = 0;  // any scalar below the order is a key; this one has a zero top byte
  TBytes Signed = Scalar;
  Signed.insert(Signed.begin(), 0);
  TBytes Shortened(Scalar.begin() + 1, Scalar.end());
  for (const TBytes *Written : {&Signed, &Shortened}) {
    TDerWriter W;
    W.Begin(asn1::SequenceTag);
    W.AddInteger(1);
    W.AddOctetString(*Written);
    W.Begin(asn1::Context(0, true));
    W.AddOID("1.3.132.0.34");
    W.End();
    W.End();
    TBytes Der;
    ASSERT_TRUE(W.Finish(Der));
    TNvKey K;
    K.ImportFrom(Der, {});
    EXPECT_EQ(test::ToHex(K.ECData().PrivateKoef.Bytes()), test::ToHex(Scalar));
  }
}

TEST_F(KeyFileErrors, ImportKeepsTheKeysOwnSettings) {
  ASSERT_TRUE(Dir.Run("ssh-keygen -q -t ecdsa -N '' -f ec"));
  TNvKey K;
  K.SetSSHFormat(true);
  K.PSSParams().SaltLength = 7;
  K.ImportFrom(Dir.ReadBytes("ec"), {});
  EXPECT_TRUE(K.ECData().IsSSHFormat);
  EXPECT_EQ(K.PSSParams().SaltLength, 7);
}

}  // namespace
}  // namespace qn
