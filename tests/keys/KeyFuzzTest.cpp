#include <gtest/gtest.h>

#include "keys/Key.h"
#include "keys/support/KeyFuzz.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

using test::Hex;

// Real keys of each kind and damaged variants of them: every reader must fail cleanly or
// read a key that exports and reads back equal.
TEST(KeyFuzz, SeedCasesHoldTheRules) {
  std::vector<TBytes> Seeds = {TBytes(), Hex("3000"), Hex("3080"), Hex("00000007 7373682d727361"),
                               Hex("00000007 7373682d727361 00000001 03 00000001 ff")};
  test::TToolDir Dir;
  for (const char *Gen :
       {"-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256",
        "-algorithm ED25519", "-algorithm X25519"}) {
    ASSERT_TRUE(Dir.Run(std::string("openssl genpkey ") + Gen + " -out k.pem"));
    TNvKey K;
    K.ImportPEM(Dir.ReadText("k.pem"));
    Seeds.push_back(K.ExportPrivateKeyInfo());
    Seeds.push_back(K.ExportPublicKeyInfo());
    const std::string Pem = Dir.ReadText("k.pem");
    Seeds.emplace_back(Pem.begin(), Pem.end());
    if (K.Algorithm() != TNvAsymmetricAlgorithm::aaEC || K.ECData().PreHash)
      Seeds.push_back(K.ExportSSHPublicKey());
  }
  const size_t Real = Seeds.size();
  for (size_t I = 0; I < Real; ++I) {
    const TBytes S = Seeds[I];
    if (S.size() < 4)
      continue;
    TBytes Cut(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(S.size() / 2));
    Seeds.push_back(Cut);
    for (size_t Pos : {size_t{1}, S.size() / 3, S.size() - 1}) {
      TBytes Flip = S;
      Flip[Pos] ^= 0x81;
      Seeds.push_back(Flip);
    }
  }
  // an EC private key whose scalar is zero, and one equal to the group order
  Seeds.push_back(
      Hex("3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420"
          "0000000000000000000000000000000000000000000000000000000000000000"));
  Seeds.push_back(
      Hex("3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420"
          "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"));
  for (const auto &S : Seeds)
    EXPECT_EQ(test::CheckKeyInput(S.data(), S.size()), "") << test::ToHex(S);

  TNvKey Zero;
  EXPECT_THROW(Zero.ImportPrivateKeyInfo(Seeds[Seeds.size() - 2]), ENvError);
  EXPECT_THROW(Zero.ImportPrivateKeyInfo(Seeds.back()), ENvError);
}

}  // namespace
}  // namespace qn
