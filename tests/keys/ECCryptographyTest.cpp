/*
 * Checks the elliptic-curve arithmetic against results from elsewhere: libcrypto for the curves in
 * the table, and a published value for X25519. Both tests go from Create through BasePoint and
 * MulPoint to an encoded point and compare bytes, so the encoder is tested along with the
 * arithmetic. The first test then decodes its own bytes again and expects damaged ones to raise
 * ENvError.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <algorithm>

#include "keys/ECCryptography.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

// Our curves, built from the table, against libcrypto's built-in curve of the same OID:
// k * G agrees, the group order takes G to infinity, and points survive their encoding.
TEST(ECCryptography, MultiplesAgreeWithLibcryptoOnEveryCurve) {
  // Starts at 1, so the enumerator with number 0 is left out.
  for (int I = 1; I < kECNameCount; ++I) {
    const auto Name = static_cast<TNvECName>(I);
    const auto &C = ECParameters(Name);
    SCOPED_TRACE(C.OID);
    auto Ec = TNvCustomECCryptography::Create(Name);
    EXPECT_EQ(Ec->Size(), C.Size);
    EXPECT_EQ(C.Arithmetic == TNvECArithmetic::ecF2m, dynamic_cast<TNvECCryptographyF2m *>(Ec.get()) != nullptr);
    const TBigInteger N(AnsiStringView(C.N), 16);
    // One byte shorter than the group order, which keeps K below N: an order of 256 bits gives
    // (256 + 7) / 8 - 1 = 31 bytes.
    TBytes KBytes(static_cast<size_t>((N.BitCount() + 7) / 8 - 1));
    for (size_t J = 0; J < KBytes.size(); ++J)
      KBytes[J] = static_cast<uint8_t>(J * 37 + I);
    const TBigInteger K(KBytes);

    auto Ours = Ec->MulPoint(*Ec->BasePoint(), K);
    TBytes Encoded;
    Ec->EncodePointToOctetString(Encoded, *Ours);
    // One leading format byte and two coordinates of Size bytes each.
    ASSERT_EQ(Encoded.size(), static_cast<size_t>(2 * C.Size + 1));

    EC_GROUP *G = EC_GROUP_new_by_curve_name(OBJ_txt2nid(C.OID));
    ASSERT_NE(G, nullptr);
    EC_POINT *R = EC_POINT_new(G);
    BIGNUM *KB = BN_bin2bn(KBytes.data(), static_cast<int>(KBytes.size()), nullptr);
    ASSERT_EQ(EC_POINT_mul(G, R, KB, nullptr, nullptr, nullptr), 1);
    TBytes Theirs(Encoded.size());
    ASSERT_EQ(EC_POINT_point2oct(G, R, POINT_CONVERSION_UNCOMPRESSED, Theirs.data(), Theirs.size(), nullptr),
              Theirs.size());
    EXPECT_EQ(ToHex(Encoded), ToHex(Theirs));
    BN_free(KB);
    EC_POINT_free(R);
    EC_GROUP_free(G);

    auto Back = Ec->DecodePointFromOctetString(Encoded, 0, Encoded.size());
    TBytes Again;
    Ec->EncodePointToOctetString(Again, *Back);
    EXPECT_EQ(Again, Encoded);
    auto AtInfinity = Ec->MulPoint(*Ec->BasePoint(), N);
    EXPECT_TRUE(static_cast<TNvECPointBI &>(*AtInfinity).Infinity);
    TBytes Off = Encoded;
    // Changing the lowest bit of the last coordinate gives a point that is not on the curve.
    Off.back() ^= 1;
    EXPECT_THROW(Ec->DecodePointFromOctetString(Off, 0, Off.size()), ENvError);
    EXPECT_THROW(Ec->DecodePointFromOctetString(Encoded, 0, Encoded.size() - 1), ENvError);
  }
}

// RFC 7748 6.1: Alice's public key is her scalar times the base point u = 9.
TEST(ECCryptography, X25519BasePointMultiple) {
  auto Ec = TNvCustomECCryptography::Create(TNvECName::x25519);
  EXPECT_EQ(Ec->Size(), 32);
  TBytes Scalar = Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // The RFC writes the scalar with its lowest byte first, while TBigInteger takes the highest byte
  // first.
  std::reverse(Scalar.begin(), Scalar.end());
  auto P = Ec->MulPoint(*Ec->BasePoint(), TBigInteger(Scalar));
  TBytes Out;
  Ec->EncodePointToOctetString(Out, *P);
  EXPECT_EQ(ToHex(Out), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_THROW(Ec->DecodePointFromOctetString(Out, 1, 31), ENvError);
  // A point of another class than this curve works with must be refused.
  TNvECPointBI Wrong;
  EXPECT_THROW(Ec->MulPoint(Wrong, TBigInteger(1)), ENvError);
}

}  // namespace
}  // namespace qn
