#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include "keys/KeyDerivation.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

using test::ToHex;
using H = TNvHashAlgorithm;
using KP = TNvKeyPurpose;

// Against libcrypto's own derivation, over hashes of both block sizes, salts shorter and
// longer than a block, passwords with and without characters beyond Latin-1, and outputs
// that need several rounds.
TEST(KeyDerivation, Pkcs12MatchesLibcrypto) {
  struct {
    H Hash;
    const EVP_MD *(*Md)();
  } Hashes[] = {{H::haSHA1, EVP_sha1}, {H::haSHA256, EVP_sha256}, {H::haSHA512, EVP_sha512}};
  const String Passwords[] = {u"", u"smeg",
                              u"pass\u00e9\u20ac word that is rather longer than one block of sixty-four"};
  const TBytes Salts[] = {test::Hex("0a58cf64530d823f"), TBytes(70, 0x3c)};
  for (const auto &Hs : Hashes) {
    for (const auto &Pw : Passwords) {
      TBytes Uni;
      if (!Pw.empty()) {
        for (char16_t C : Pw) {
          Uni.push_back(static_cast<uint8_t>(C >> 8));
          Uni.push_back(static_cast<uint8_t>(C));
        }
        Uni.push_back(0);
        Uni.push_back(0);
      }
      for (const auto &Salt : Salts) {
        for (KP Purpose : {KP::kpEncKey, KP::kpIV, KP::kpMacKey}) {
          for (int Iter : {1, 1000}) {
            const int Len = 100;
            TBytes Ref(Len);
            ASSERT_EQ(PKCS12_key_gen_uni(Uni.empty() ? nullptr : Uni.data(), static_cast<int>(Uni.size()),
                                         const_cast<unsigned char *>(Salt.data()), static_cast<int>(Salt.size()),
                                         static_cast<int>(Purpose), Iter, Len, Ref.data(), Hs.Md()),
                      1);
            const auto Ours =
                TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(Hs.Hash, Pw, Salt, Purpose, Iter, Len);
            EXPECT_EQ(ToHex(Ours.Bytes()), ToHex(Ref)) << StringToUtf8(Pw) << " iter " << Iter;
          }
        }
      }
    }
  }
  EXPECT_THROW(TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(H::haSHA1, u"x", TBytes{1}, KP::kpIV, 0, 8),
               ENvError);
}

}  // namespace
}  // namespace qn
