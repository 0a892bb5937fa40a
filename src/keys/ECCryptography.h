// Elliptic-curve arithmetic over the named curves: prime fields, characteristic-two fields
// and Curve25519, with the octet-string forms of points.
#pragma once

#include <memory>

#include "crypto/BigInteger.h"
#include "keys/ECCurves.h"

struct ec_group_st;

namespace qn {

class TNvECPoint {
 public:
  virtual ~TNvECPoint() = default;
};

// TNvECPointBI: an affine point of a Weierstrass curve; Infinity marks the neutral element.
class TNvECPointBI final : public TNvECPoint {
 public:
  TNvECPointBI() = default;
  TNvECPointBI(TBigInteger AX, TBigInteger AY) : X(std::move(AX)), Y(std::move(AY)) {}
  TBigInteger X, Y;
  bool Infinity = false;
};

// TNvECPointX25519: a Montgomery u coordinate, 32 bytes little-endian.
class TNvECPointX25519 final : public TNvECPoint {
 public:
  explicit TNvECPointX25519(TBytes AU) : U(std::move(AU)) {}
  TBytes U;
};

class TNvCustomECCryptography {
 public:
  // Create: the arithmetic of a named curve, built from its table parameters.
  static std::unique_ptr<TNvCustomECCryptography> Create(TNvECName Name);
  virtual ~TNvCustomECCryptography() = default;

  TNvECName ECName() const { return FName; }
  // Size: bytes of a field element.
  Integer Size() const { return ECParameters(FName).Size; }
  // BasePoint: the curve's generator.
  virtual std::unique_ptr<TNvECPoint> BasePoint() const = 0;
  // MulPoint: Scalar * Point; a point of another class raises ENvError(seInvalidInputArg).
  virtual std::unique_ptr<TNvECPoint> MulPoint(const TNvECPoint &Point, const TBigInteger &Scalar) const = 0;
  // DecodePointFromOctetString: a point from its encoding; one that is malformed or not on
  // the curve raises ENvError(seInvalidInputArg).
  virtual std::unique_ptr<TNvECPoint> DecodePointFromOctetString(const TBytes &Buffer, size_t Offset,
                                                                 size_t Count) const = 0;
  // EncodePointToOctetString: the uncompressed point (04 X Y), or 32 bytes for X25519.
  virtual void EncodePointToOctetString(TBytes &Result, const TNvECPoint &Point) const = 0;

  // IsSSHFormat: signatures of keys on this curve use the SSH form.
  bool FIsSSHFormat = false;

 protected:
  explicit TNvCustomECCryptography(TNvECName Name) : FName(Name) {}
  TNvECName FName;
};

// TNvECCryptographyWeierstrass: the prime-field and characteristic-two arithmetic.
class TNvECCryptographyWeierstrass : public TNvCustomECCryptography {
 public:
  ~TNvECCryptographyWeierstrass() override;
  std::unique_ptr<TNvECPoint> BasePoint() const override;
  std::unique_ptr<TNvECPoint> MulPoint(const TNvECPoint &Point, const TBigInteger &Scalar) const override;
  std::unique_ptr<TNvECPoint> DecodePointFromOctetString(const TBytes &Buffer, size_t Offset,
                                                         size_t Count) const override;
  void EncodePointToOctetString(TBytes &Result, const TNvECPoint &Point) const override;

 protected:
  TNvECCryptographyWeierstrass(TNvECName Name, bool Binary);

 private:
  ec_group_st *FGroup = nullptr;
};

class TNvECCryptographyFp final : public TNvECCryptographyWeierstrass {
 public:
  explicit TNvECCryptographyFp(TNvECName Name) : TNvECCryptographyWeierstrass(Name, false) {}
};

class TNvECCryptographyF2m final : public TNvECCryptographyWeierstrass {
 public:
  explicit TNvECCryptographyF2m(TNvECName Name) : TNvECCryptographyWeierstrass(Name, true) {}
};

class TNvECCryptographyX25519 final : public TNvCustomECCryptography {
 public:
  TNvECCryptographyX25519() : TNvCustomECCryptography(TNvECName::x25519) {}
  std::unique_ptr<TNvECPoint> BasePoint() const override;
  // MulPoint: the scalar's 32 little-endian bytes, clamped as RFC 7748 says.
  std::unique_ptr<TNvECPoint> MulPoint(const TNvECPoint &Point, const TBigInteger &Scalar) const override;
  std::unique_ptr<TNvECPoint> DecodePointFromOctetString(const TBytes &Buffer, size_t Offset,
                                                         size_t Count) const override;
  void EncodePointToOctetString(TBytes &Result, const TNvECPoint &Point) const override;
};

}  // namespace qn
