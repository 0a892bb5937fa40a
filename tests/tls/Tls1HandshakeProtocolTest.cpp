// The TLS 1.0 to 1.2 pseudo-random functions against published vectors, the stream reading
// of P_hash, and the key block the services cut for the record layer.
#include <gtest/gtest.h>

#include "crypto/Hashes.h"
#include "tls/Tls1HandshakeProtocol.h"
#include "tls/support/TlsTestSupport.h"

namespace qn {
namespace {

using H = TNvHashAlgorithm;
using E = TNvErrorCode;
using CA = TNvSSLCipherAlgorithm;
using test::Hex;
using test::ToHex;

struct TPrfVector {
  const char *Name;
  bool Tls12;
  H Hash;
  const char *Secret;
  const char *Label;
  const char *Seed;
  const char *Output;
};

// The TLS 1.2 vectors circulated on the IETF TLS list for P_SHA256 and P_SHA384, and the
// "PRF Testvector" of the TLS 1.0 and 1.1 function.
const TPrfVector kPrfVectors[] = {
    {"P_SHA256", true, H::haSHA256, "9bbe436ba940f017b17652849a71db35", "test label",
     "a0ba9f936cda311827a6f796ffd5198c",
     "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14baf9af0fa022f7077def17"
     "abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff70187347b66"},
    {"P_SHA384", true, H::haSHA384, "b80b733d6ceefcdc71566ea48e5567df", "test label",
     "cd665cf6a8447dd6ff8b27555edb7465",
     "7b0c18e9ced410ed1804f2cfa34a336a1c14dffb4900bb5fd7942107e81c83cde9ca0faa60be9fe34f82b1233c9146a0e534cb400fed2700"
     "884f9dc236f80edd8bfa961144c9e8d792eca722a7b32fc3d416d473ebc2c5fd4abfdad05d9184259b5bf8cd4d90fa0d31e2dec479e4f1a2"
     "6066f2eea9a69236a3e52655c9e9aee691c8f3a26854308d5eaa3be85e0990703d73e56f"},
    {"TLS 1.0 PRF", false, H::haSHA256,
     "abababababababababababababababababababababababababababababababababababababababababababababababab",
     "PRF Testvector",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcdcdcdcdcdcdcdcd",
     "d3d4d1e349b5d515044666d51de32bab258cb521b6b053463e354832fd976754443bcf9a296519bc289abcbc1187e4ebd31e602353776c"
     "408aafb74cbc85eff69255f9788faa184cbb957a9819d84a5d7eb006eb459d3ae8de9810454b8b2d8f1afbc655a8c9a013"},
};

std::unique_ptr<TPseudoRandomDeriveBytes> MakePrf(bool Tls12, const TBytes &Secret, AnsiStringView Label,
                                                  const TBytes &Seed, H Hash) {
  if (Tls12) {
    return std::make_unique<TPseudoRandomDeriveBytes12>(Secret, Label, Seed, Hash);
  }
  return std::make_unique<TPseudoRandomDeriveBytes1>(Secret, Label, Seed, Hash);
}

TEST(TlsPrfTest, PublishedVectors) {
  for (const TPrfVector &V : kPrfVectors) {
    SCOPED_TRACE(V.Name);
    const TBytes Expected = Hex(V.Output);
    auto Prf = MakePrf(V.Tls12, Hex(V.Secret), V.Label, Hex(V.Seed), V.Hash);
    EXPECT_EQ(ToHex(Prf->GetBytes(static_cast<Integer>(Expected.size()))), V.Output);
    // The stream read in uneven pieces gives the same bytes as one read.
    auto Pieces = MakePrf(V.Tls12, Hex(V.Secret), V.Label, Hex(V.Seed), V.Hash);
    TBytes Joined;
    for (const Integer Count : {20, 20, 16, 0, 16, 1, 27}) {
      const TBytes Part = Pieces->GetBytes(Count);
      Joined.insert(Joined.end(), Part.begin(), Part.end());
    }
    EXPECT_EQ(ToHex(Joined), ToHex(TBytes(Expected.begin(), Expected.begin() + 100)));
  }
}

TEST(TlsPrfTest, OddSecretSharesItsMiddleByteAndTls12PicksItsHash) {
  // An independent reading of RFC 2246 and RFC 5246 section 5 (the test support's).
  const TBytes Seed = Hex("00112233445566778899aabbccddeeff");
  for (const size_t Length : {size_t{1}, size_t{47}, size_t{48}, size_t{49}}) {
    SCOPED_TRACE(Length);
    TBytes Secret(Length);
    for (size_t I = 0; I < Length; ++I) {
      Secret[I] = static_cast<uint8_t>(I * 37 + 11);
    }
    EXPECT_EQ(ToHex(TPseudoRandomDeriveBytes1(Secret, "key expansion", Seed, H::haSHA384).GetBytes(72)),
              ToHex(test::TlsPrf(H::haNone, Secret, "key expansion", Seed, 72)));
    // SHA-1 and MD5 suites run P_SHA256 under TLS 1.2; only SHA-384 suites change the hash.
    for (const H Hash : {H::haSHA1, H::haMD5, H::haSHA256}) {
      EXPECT_EQ(ToHex(TPseudoRandomDeriveBytes12(Secret, "master secret", Seed, Hash).GetBytes(48)),
                ToHex(test::TlsPrf(H::haSHA256, Secret, "master secret", Seed, 48)));
    }
    EXPECT_EQ(ToHex(TPseudoRandomDeriveBytes12(Secret, "master secret", Seed, H::haSHA384).GetBytes(48)),
              ToHex(test::TlsPrf(H::haSHA384, Secret, "master secret", Seed, 48)));
  }
}

TEST(TlsPrfTest, BadArgumentsAreRefused) {
  const TBytes Seed = Hex("01");
  EXPECT_EQ(test::ErrorOf([&] { TPseudoRandomDeriveBytes12(Seed, "", Seed, H::haSHA256); }), E::seInvalidInputArgs);
  EXPECT_EQ(test::ErrorOf([&] { TPseudoRandomDeriveBytes1(Seed, "", Seed, H::haSHA256); }), E::seInvalidInputArgs);
  EXPECT_EQ(test::ErrorOf([&] { TExpansionDeriveBytes(nullptr, Seed, Seed); }), E::seInvalidInputArgs);
  EXPECT_EQ(test::ErrorOf([&] { TExpansionDeriveBytes(THash_SHA2_256::ClassType(), Seed, TBytes()); }),
            E::seInvalidInputArgs);
  TPseudoRandomDeriveBytes12 Prf(Seed, "x", Seed, H::haSHA256);
  EXPECT_EQ(test::ErrorOf([&] { Prf.GetBytes(-1); }), E::seInvalidInputArgs);
  // An empty secret is allowed (RFC 5246 keys HMAC with any length).
  EXPECT_EQ(Prf.GetBytes(0).size(), 0U);
  EXPECT_EQ(ToHex(TPseudoRandomDeriveBytes12(TBytes(), "x", Seed, H::haSHA256).GetBytes(12)),
            ToHex(test::TlsPrf(H::haSHA256, TBytes(), "x", Seed, 12)));
}

}  // namespace
}  // namespace qn
