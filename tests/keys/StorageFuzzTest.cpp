/*
 * Checks that the storage readers withstand damaged input. It builds valid samples with the
 * openssl tool and the library's own writers, adds cut and bit-flipped copies to the same list,
 * and passes the whole list to CheckStorageInput, which returns an empty text when no rule is
 * broken. A failure prints the input in hex, so it can be replayed.
 */
#include <gtest/gtest.h>

#include "keys/FileStorage.h"
#include "keys/User.h"
#include "keys/support/OpensslTool.h"
#include "keys/support/StorageFuzz.h"

namespace qn {
namespace {

using test::TToolDir;

// Real certificates, PKCS #12 files, wallets, user records and containers, and damaged
// variants of them: every reader must fail with a coded error or read what reads back.
TEST(StorageFuzz, SeedCasesHoldTheRules) {
  TToolDir Dir;
  ASSERT_TRUE(
      Dir.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem "
              "-subj /CN=Fuzz -days 2 -out c.pem"));
  ASSERT_TRUE(Dir.Run("openssl x509 -in c.pem -outform DER -out c.der"));
  ASSERT_TRUE(Dir.Run("openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass:pw -iter 16 -out a.p12"));
  ASSERT_TRUE(Dir.Run("openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass: -legacy -iter 16 -out b.p12"));
  // a MAC that asks for more iterations than allowed: refused without the work
  ASSERT_TRUE(
      Dir.Run("openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass:pw -maciter -iter 100000 "
              "-out slow.p12"));
  std::vector<TBytes> Seeds = {TBytes(),
                               TBytes{0x30, 0x00},
                               Dir.ReadBytes("c.pem"),
                               Dir.ReadBytes("c.der"),
                               Dir.ReadBytes("a.p12"),
                               Dir.ReadBytes("b.p12"),
                               Dir.ReadBytes("slow.p12")};
  TBytes Wallet{0xA1, 0xF8, 0x4E, '6', 0, 0, 0, 6, 0, 0, 0, 0x21, 0x06};
  Wallet.resize(45, 0x11);
  // Seeds[4] is a.p12, so the order of the list above matters here.
  Wallet.insert(Wallet.end(), Seeds[4].begin(), Seeds[4].end());
  Seeds.push_back(Wallet);
  TNvUser U;
  U.SetUserName(u"u");
  U.SetHomePath(u"/home/u");
  U.SetPassword(u"secret");
  U.SetAuthentications({TNvUserAuthentication::uaPublicKey});
  TNvKey Ed;
  Ed.GenerateEd25519();
  U.SetKey(Ed);
  Seeds.push_back(U.EncodeUserRecord(true, true));
  for (const char16_t *Password : {u"", u"pw"}) {
    Seeds.push_back(TNvStorage::WriteItemToStream(U, TNvSymmetricAlgorithm::saAES128_cbc, Password));
  }
  // Fixed before the loop, so the damaged copies appended below are not damaged again.
  const size_t Real = Seeds.size();
  for (size_t I = 0; I < Real; ++I) {
    // A copy, because appending to Seeds can reallocate it and would leave a reference dangling.
    const TBytes S = Seeds[I];
    if (S.size() < 4)
      continue;
    Seeds.emplace_back(S.begin(), S.begin() + static_cast<std::ptrdiff_t>(S.size() / 2));
    Seeds.emplace_back(S.begin(), S.end() - 1);
    for (size_t Pos : {size_t{1}, size_t{5}, S.size() / 3, S.size() / 2, S.size() - 2}) {
      TBytes Flip = S;
      // XOR with a non-zero mask changes the byte whatever its value; with the two cuts, a seed
      // gives seven variants.
      Flip[Pos] ^= 0x41;
      Seeds.push_back(Flip);
    }
  }
  for (const auto &S : Seeds)
    EXPECT_EQ(test::CheckStorageInput(S.data(), S.size()), "") << test::ToHex(S);
}

}  // namespace
}  // namespace qn
