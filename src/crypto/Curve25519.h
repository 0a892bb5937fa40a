// X25519 of RFC 7748: Diffie-Hellman over Curve25519 on 32-byte little-endian strings.
#pragma once

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

class TCurve25519 {
 public:
  static constexpr size_t KeySize = 32;

  // ScalarMult: X25519(Scalar, U), the scalar clamped and the top bit of U ignored as RFC 7748
  // section 5 says. A U of small order gives 32 zero bytes, which key agreements must refuse.
  // Throws EArgumentException unless both inputs are 32 bytes.
  static TBytes ScalarMult(const TBytes &Scalar, const TBytes &U);
  // ScalarBaseMult: X25519(Scalar, 9), the public key of a private scalar.
  static TBytes ScalarBaseMult(const TBytes &Scalar);
};

}  // namespace qn
