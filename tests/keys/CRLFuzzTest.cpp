// The revocation-list fuzzer's check on a list made by the openssl tool, cut short and with
// bytes flipped.
#include <gtest/gtest.h>

#include "keys/support/CRLFuzz.h"
#include "keys/support/TestPki.h"

namespace qn {
namespace {

TEST(CRLFuzzTest, SeedsAndTheirDamagedForms) {
  test::TToolDir Dir;
  test::TTestPki Pki(Dir);
  ASSERT_TRUE(Pki.Make("ca", {"/CN=Fuzz CA", "", test::kCaExt}));
  ASSERT_TRUE(Pki.Make("leaf", {"/CN=leaf", "ca", test::kLeafExt}));
  ASSERT_TRUE(Pki.Revoke("ca", "leaf", "keyCompromise"));
  ASSERT_TRUE(Pki.MakeCRL("ca", "ca.crl", 3600, "authorityKeyIdentifier=keyid\n"));
  const TBytes Der = Dir.ReadBytes("ca.crl");
  const TBytes Pem = Dir.ReadBytes("ca.crl.pem");
  std::vector<TBytes> Seeds = {Der, Pem, {}, {0x30, 0x00}};
  for (size_t N = 0; N < Der.size(); N += 7) {
    Seeds.emplace_back(Der.begin(), Der.begin() + static_cast<std::ptrdiff_t>(N));
  }
  for (size_t I = 0; I < Der.size(); I += 3) {
    TBytes Flipped = Der;
    Flipped[I] ^= 0x5A;
    Seeds.push_back(std::move(Flipped));
  }
  for (const TBytes &S : Seeds) {
    EXPECT_EQ(test::CheckCRLInput(S.data(), S.size()), "") << test::ToHex(S);
  }
}

}  // namespace
}  // namespace qn
