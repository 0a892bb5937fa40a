#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include "crypto/BigInteger.h"
#include "keys/ECCurves.h"

namespace qn {
namespace {

TBigInteger FromHex(const char *Text) { return TBigInteger(AnsiStringView(Text), 16); }

// Every prime and binary curve's parameters against libcrypto's built-in curve of the same OID.
TEST(ECCurves, ParametersMatchLibcryptoByOid) {
  for (int I = 1; I < kECNameCount; ++I) {
    const auto &C = ECParameters(static_cast<TNvECName>(I));
    const int Nid = OBJ_txt2nid(C.OID);
    ASSERT_NE(Nid, NID_undef) << C.OID;
    EC_GROUP *G = EC_GROUP_new_by_curve_name(Nid);
    ASSERT_NE(G, nullptr) << C.OID;
    BIGNUM *P = BN_new(), *A = BN_new(), *B = BN_new(), *X = BN_new(), *Y = BN_new();
    ASSERT_EQ(EC_GROUP_get_curve(G, P, A, B, nullptr), 1);
    ASSERT_EQ(EC_POINT_get_affine_coordinates(G, EC_GROUP_get0_generator(G), X, Y, nullptr), 1);
    EXPECT_EQ(BN_cmp(P, FromHex(C.P).Handle()), 0) << C.OID;
    EXPECT_EQ(BN_cmp(A, FromHex(C.A).Handle()), 0) << C.OID;
    EXPECT_EQ(BN_cmp(B, FromHex(C.B).Handle()), 0) << C.OID;
    EXPECT_EQ(BN_cmp(X, FromHex(C.Gx).Handle()), 0) << C.OID;
    EXPECT_EQ(BN_cmp(Y, FromHex(C.Gy).Handle()), 0) << C.OID;
    EXPECT_EQ(BN_cmp(EC_GROUP_get0_order(G), FromHex(C.N).Handle()), 0) << C.OID;
    EXPECT_EQ((EC_GROUP_get_degree(G) + 7) / 8, C.Size) << C.OID;
    const bool Binary = EC_GROUP_get_field_type(G) == NID_X9_62_characteristic_two_field;
    EXPECT_EQ(Binary, C.Arithmetic == TNvECArithmetic::ecF2m) << C.OID;
    BN_free(P);
    BN_free(A);
    BN_free(B);
    BN_free(X);
    BN_free(Y);
    EC_GROUP_free(G);
  }
}

// RFC 7748: p = 2^255 - 19, A = 486662, base point u = 9, order 2^252 + 27742317777372353535851937790883648493.
TEST(ECCurves, Curve25519Row) {
  const auto &C = ECParameters(TNvECName::x25519);
  EXPECT_EQ(C.Arithmetic, TNvECArithmetic::ecX25519);
  EXPECT_EQ(FromHex(C.P).ToString(10), "57896044618658097711785492504343953926634992332820282019728792003956564819949");
  EXPECT_EQ(FromHex(C.A).ToString(10), "486662");
  EXPECT_EQ(FromHex(C.Gx).ToString(10), "9");
  EXPECT_EQ(FromHex(C.Gy).ToString(10),
            "14781619447589544791020593568409986887264606134616475288964881837755586237401");
  EXPECT_EQ(FromHex(C.N).ToString(10), "7237005577332262213973186563042994240857116359379907606001950938285454250989");
  EXPECT_EQ(C.TlsGroup, 29);
  EXPECT_EQ(ECParameters(TNvECName::sect571k1).TlsGroup, 13);
}

}  // namespace
}  // namespace qn
