#include <gtest/gtest.h>

#include "keys/Key.h"
#include "keys/KeyUtils.h"
#include "keys/support/KeyFileFuzz.h"
#include "keys/support/OpensslTool.h"

namespace qn {
namespace {

// Files of every form from the tools and from ourselves, whole and damaged: each must import
// cleanly or fail with a coded error, and what imports must round-trip.
TEST(KeyFileFuzz, SeedFilesHoldTheRules) {
  test::TToolDir Dir;
  Dir.Write("pw.txt", std::string("pw"));
  Dir.Write("empty.txt", std::string());
  const char *Commands[] = {
      "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem",
      "openssl pkcs8 -topk8 -v2 aes-128-cbc -iter 16 -in rsa.pem -passout file:pw.txt -out rsa-p8.pem",
      "openssl pkcs8 -topk8 -v1 PBE-SHA1-3DES -iter 16 -in rsa.pem -passout file:pw.txt -outform DER -out rsa-p12.der",
      "openssl pkey -in rsa.pem -traditional -aes128 -passout file:pw.txt -out rsa-trad.pem",
      "openssl rsa -in rsa.pem -outform MSBLOB -out rsa.blob",
      "openssl rsa -in rsa.pem -outform PVK -pvk-none -out rsa.pvk",
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out ec.der",
      "ssh-keygen -q -t ed25519 -N pw -a 2 -C c -f ed",
      "ssh-keygen -q -t ecdsa -b 384 -N '' -f ec384",
      "(ssh-keygen -e -f ed.pub > ed.4716)",
      "puttygen -q -t ed25519 --new-passphrase empty.txt -o ed3.ppk",
      "puttygen -q -t rsa -b 1024 --ppk-param version=2 --new-passphrase pw.txt -o rsa2.ppk",
      "puttygen -q -t ecdsa -b 256 --ppk-param version=3,kdf=argon2id,memory=32,passes=1,parallelism=1 "
      "--new-passphrase pw.txt -o ec3.ppk",
      "puttygen rsa2.ppk --old-passphrase pw.txt -O private-sshcom --new-passphrase pw.txt -o rsa.sshcom",
  };
  for (const char *C : Commands)
    ASSERT_TRUE(Dir.Run(C)) << C;
  std::vector<TBytes> Seeds;
  for (const char *F : {"rsa.pem", "rsa-p8.pem", "rsa-p12.der", "rsa-trad.pem", "rsa.blob", "rsa.pvk", "ec.der", "ed",
                        "ed.pub", "ec384", "ed.4716", "ed3.ppk", "rsa2.ppk", "ec3.ppk", "rsa.sshcom"})
    Seeds.push_back(Dir.ReadBytes(F));
  {
    TNvKey Rsa;
    Rsa.ImportFrom(Dir.ReadBytes("rsa.pem"), {});
    Seeds.push_back(Rsa.ExportSSHPublicKey());
    Seeds.push_back(Rsa.ExportTo(false, {}, TNvSymmetricAlgorithm::saAES256_cbc, TNvKeyFormat::kfIETF, {}));
    Seeds.push_back(TNvKeyUtils::SaveKeyToCryptoAPIFormat(Rsa));
  }
  const size_t Real = Seeds.size();
  // the undamaged seeds all hold a key (a password is ignored by the plain forms)
  for (size_t I = 0; I < Real; ++I) {
    TNvKey K;
    EXPECT_NO_THROW(K.ImportFrom(Seeds[I], u"pw")) << I;
    EXPECT_TRUE(K.Ready()) << I;
  }
  for (size_t I = 0; I < Real; ++I) {
    const TBytes S = Seeds[I];
    Seeds.emplace_back(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(S.size() / 2));
    for (size_t Pos : {size_t{9}, S.size() / 3, S.size() / 2, S.size() - 3}) {
      TBytes Flip = S;
      // in text forms a letter becomes another letter, so the damage reaches the decoded bytes
      Flip[Pos] = Flip[Pos] == 'A' ? 'B' : (Flip[Pos] >= 'a' && Flip[Pos] < 'z' ? Flip[Pos] + 1 : Flip[Pos] ^ 0x41);
      Seeds.push_back(Flip);
    }
  }
  for (const auto &S : Seeds) {
    EXPECT_EQ(test::CheckKeyFile(S.data(), S.size()), "")
        << std::string(S.begin(), S.begin() + std::min<size_t>(S.size(), 60));
  }
}

}  // namespace
}  // namespace qn
