/*
 * Multiplies, decodes and encodes elliptic-curve points, using libcrypto for the Weierstrass
 * curves and TCurve25519 for X25519. Create picks the class from the curve's table row, and the
 * Weierstrass constructor builds the EC_GROUP that later multiplications and decodings share.
 * Points pass between methods as TNvECPoint; a method that takes one casts it to its own point
 * class and refuses a foreign one. Weierstrass coordinates enter libcrypto as BIGNUM copies and
 * come back through big-endian byte arrays.
 */
#include "keys/ECCryptography.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <algorithm>

#include "crypto/Curve25519.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

// The memory is cleared as it is freed, since a BIGNUM here can hold a secret scalar.
struct TBnFree {
  void operator()(BIGNUM *P) const { BN_clear_free(P); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;
struct TPointFree {
  void operator()(EC_POINT *P) const { EC_POINT_clear_free(P); }
};
using TPoint = std::unique_ptr<EC_POINT, TPointFree>;

// B starts null, so BN_hex2bn allocates the number itself and the returned TBn then owns it. A
// return of 0 means that nothing was parsed.
TBn HexBn(const char *Text) {
  BIGNUM *B = nullptr;
  if (BN_hex2bn(&B, Text) == 0)
    throw ENvError(TNvErrorCode::seInternalError);
  return TBn(B);
}

TBn ToBn(const TBigInteger &V) {
  BIGNUM *B = BN_dup(V.Handle());
  if (B == nullptr)
    throw ENvError(TNvErrorCode::seInternalError);
  return TBn(B);
}

[[noreturn]] void BadPoint() { throw ENvError(TNvErrorCode::seInvalidInputArg); }

}  // namespace

std::unique_ptr<TNvCustomECCryptography> TNvCustomECCryptography::Create(TNvECName Name) {
  switch (ECParameters(Name).Arithmetic) {
    case TNvECArithmetic::ecX25519:
      return std::make_unique<TNvECCryptographyX25519>();
    case TNvECArithmetic::ecFp:
      return std::make_unique<TNvECCryptographyFp>(Name);
    case TNvECArithmetic::ecF2m:
      return std::make_unique<TNvECCryptographyF2m>(Name);
  }
  throw ENvError(TNvErrorCode::seInvalidEllipticCurveName);
}

TNvECCryptographyWeierstrass::TNvECCryptographyWeierstrass(TNvECName Name, bool Binary)
    : TNvCustomECCryptography(Name) {
  const auto &C = ECParameters(Name);
  TBn P = HexBn(C.P), A = HexBn(C.A), B = HexBn(C.B), X = HexBn(C.Gx), Y = HexBn(C.Gy), N = HexBn(C.N);
  FGroup = Binary ? EC_GROUP_new_curve_GF2m(P.get(), A.get(), B.get(), nullptr)
                  : EC_GROUP_new_curve_GFp(P.get(), A.get(), B.get(), nullptr);
  if (FGroup == nullptr)
    throw ENvError(TNvErrorCode::seInvalidEllipticCurveName);
  TPoint G(EC_POINT_new(FGroup));
  // the cofactor is derived from the order by libcrypto
  if (!G || EC_POINT_set_affine_coordinates(FGroup, G.get(), X.get(), Y.get(), nullptr) != 1 ||
      EC_GROUP_set_generator(FGroup, G.get(), N.get(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the group must be freed here
    // before the exception leaves.
    EC_GROUP_free(FGroup);
    throw ENvError(TNvErrorCode::seInvalidEllipticCurveName);
  }
}

TNvECCryptographyWeierstrass::~TNvECCryptographyWeierstrass() { EC_GROUP_free(FGroup); }

std::unique_ptr<TNvECPoint> TNvECCryptographyWeierstrass::BasePoint() const {
  const auto &C = ECParameters(FName);
  return std::make_unique<TNvECPointBI>(TBigInteger(AnsiStringView(C.Gx), 16), TBigInteger(AnsiStringView(C.Gy), 16));
}

std::unique_ptr<TNvECPoint> TNvECCryptographyWeierstrass::MulPoint(const TNvECPoint &Point,
                                                                   const TBigInteger &Scalar) const {
  const auto *In = dynamic_cast<const TNvECPointBI *>(&Point);
  if (In == nullptr || Scalar.IsNegative())
    BadPoint();
  TPoint P(EC_POINT_new(FGroup)), R(EC_POINT_new(FGroup));
  if (!P || !R)
    throw ENvError(TNvErrorCode::seInternalError);
  // Infinity has no affine coordinates, so it is set separately. For other points libcrypto
  // refuses coordinates that do not satisfy the curve equation, which ends in seInvalidInputArg.
  if (In->Infinity) {
    EC_POINT_set_to_infinity(FGroup, P.get());
  } else {
    TBn X = ToBn(In->X), Y = ToBn(In->Y);
    if (EC_POINT_set_affine_coordinates(FGroup, P.get(), X.get(), Y.get(), nullptr) != 1)
      BadPoint();
  }
  TBn K = ToBn(Scalar);
  // The null generator scalar leaves just K * P. A scalar of 0, or a multiple of the point's
  // order, gives infinity, which is returned below with only the flag set.
  if (EC_POINT_mul(FGroup, R.get(), nullptr, P.get(), K.get(), nullptr) != 1)
    throw ENvError(TNvErrorCode::seInternalError);
  auto Out = std::make_unique<TNvECPointBI>();
  if (EC_POINT_is_at_infinity(FGroup, R.get()) == 1) {
    Out->Infinity = true;
    return Out;
  }
  TBn X(BN_new()), Y(BN_new());
  if (EC_POINT_get_affine_coordinates(FGroup, R.get(), X.get(), Y.get(), nullptr) != 1)
    throw ENvError(TNvErrorCode::seInternalError);
  // BN_num_bytes leaves out leading zero bytes, so a coordinate can be shorter than the field:
  // 0x00AB takes one byte. EncodePointToOctetString asks for the fixed width again.
  TBytes XB(static_cast<size_t>(BN_num_bytes(X.get()))), YB(static_cast<size_t>(BN_num_bytes(Y.get())));
  BN_bn2bin(X.get(), XB.data());
  BN_bn2bin(Y.get(), YB.data());
  Out->X = TBigInteger(XB);
  Out->Y = TBigInteger(YB);
  return Out;
}

std::unique_ptr<TNvECPoint> TNvECCryptographyWeierstrass::DecodePointFromOctetString(const TBytes &Buffer,
                                                                                     size_t Offset,
                                                                                     size_t Count) const {
  // Offset is tested first so that the subtraction cannot wrap. With 65 bytes and Offset 1, 64
  // remain, so a Count of 65 is refused.
  if (Offset > Buffer.size() || Count > Buffer.size() - Offset || Count == 0)
    BadPoint();
  TPoint P(EC_POINT_new(FGroup));
  if (!P || EC_POINT_oct2point(FGroup, P.get(), Buffer.data() + Offset, Count, nullptr) != 1)
    BadPoint();
  // The single byte 00 is a valid encoding of infinity for libcrypto, so it has to be refused
  // separately.
  if (EC_POINT_is_at_infinity(FGroup, P.get()) == 1)
    BadPoint();
  TBn X(BN_new()), Y(BN_new());
  if (EC_POINT_get_affine_coordinates(FGroup, P.get(), X.get(), Y.get(), nullptr) != 1)
    BadPoint();
  TBytes XB(static_cast<size_t>(BN_num_bytes(X.get()))), YB(static_cast<size_t>(BN_num_bytes(Y.get())));
  BN_bn2bin(X.get(), XB.data());
  BN_bn2bin(Y.get(), YB.data());
  return std::make_unique<TNvECPointBI>(TBigInteger(XB), TBigInteger(YB));
}

void TNvECCryptographyWeierstrass::EncodePointToOctetString(TBytes &Result, const TNvECPoint &Point) const {
  const auto *In = dynamic_cast<const TNvECPointBI *>(&Point);
  if (In == nullptr || In->Infinity)
    BadPoint();
  // Each coordinate is requested at the field width S, so a reader can split the result by length
  // alone: with S = 32 it has 1 + 32 + 32 = 65 bytes.
  const Integer S = Size();
  Result.clear();
  Result.push_back(4);
  const TBytes X = In->X.GetBytes(S), Y = In->Y.GetBytes(S);
  Result.insert(Result.end(), X.begin(), X.end());
  Result.insert(Result.end(), Y.begin(), Y.end());
}

std::unique_ptr<TNvECPoint> TNvECCryptographyX25519::BasePoint() const {
  TBytes U(32, 0);
  U[0] = 9;
  return std::make_unique<TNvECPointX25519>(std::move(U));
}

std::unique_ptr<TNvECPoint> TNvECCryptographyX25519::MulPoint(const TNvECPoint &Point,
                                                              const TBigInteger &Scalar) const {
  const auto *In = dynamic_cast<const TNvECPointX25519 *>(&Point);
  // A scalar above 256 bits would not fit the 32 bytes taken below.
  if (In == nullptr || In->U.size() != 32 || Scalar.IsNegative() || Scalar.BitCount() > 256)
    BadPoint();
  TBytes K = Scalar.GetBytes(32);
  std::reverse(K.begin(), K.end());  // little-endian scalar bytes
  auto Out = std::make_unique<TNvECPointX25519>(TCurve25519::ScalarMult(K, In->U));
  // K is a plain copy of the scalar, so it is cleared once the product exists.
  WipeBytes(K);
  return Out;
}

// Any 32 bytes count as a u coordinate, so just the range is checked: in a 40-byte buffer Offset 8
// leaves exactly 32 and passes, while 9 leaves 31 and is refused.
std::unique_ptr<TNvECPoint> TNvECCryptographyX25519::DecodePointFromOctetString(const TBytes &Buffer, size_t Offset,
                                                                                size_t Count) const {
  if (Offset > Buffer.size() || Count != 32 || Buffer.size() - Offset < 32)
    BadPoint();
  return std::make_unique<TNvECPointX25519>(TBytes(Buffer.begin() + static_cast<std::ptrdiff_t>(Offset),
                                                   Buffer.begin() + static_cast<std::ptrdiff_t>(Offset + 32)));
}

void TNvECCryptographyX25519::EncodePointToOctetString(TBytes &Result, const TNvECPoint &Point) const {
  const auto *In = dynamic_cast<const TNvECPointX25519 *>(&Point);
  if (In == nullptr)
    BadPoint();
  Result = In->U;
}

}  // namespace qn
