// The named elliptic curves: domain parameters, object identifiers, SSH identifiers and TLS
// named-group codes.
#pragma once

#include <cstdint>

#include "runtime/System.h"

namespace qn {

// TNvECName: the named curves, in table order.
enum class TNvECName : uint8_t {
  x25519,
  secp160r1,
  secp160r2,
  secp160k1,
  secp192r1,
  secp192k1,
  secp224r1,
  secp224k1,
  secp256r1,
  secp256k1,
  secp384r1,
  secp521r1,
  sect163r1,
  sect163r2,
  sect163k1,
  sect193r1,
  sect193r2,
  sect233r1,
  sect233k1,
  sect239k1,
  sect283r1,
  sect283k1,
  sect409r1,
  sect409k1,
  sect571r1,
  sect571k1
};
constexpr int kECNameCount = 26;

// TNvECArithmetic: the arithmetic a curve needs.
enum class TNvECArithmetic : uint8_t { ecX25519, ecFp, ecF2m };

// TNvECParameters: one named curve. For prime curves P is the field prime; for
// characteristic-two curves it is the reduction polynomial; for Curve25519 A is the Montgomery
// coefficient and Gx, Gy the base point's u and v. Numbers are upper-case hexadecimal text.
struct TNvECParameters {
  TNvECName ECName;
  TNvECArithmetic Arithmetic;
  Integer Size;  // bytes of a field element
  const char *P;
  const char *A;
  const char *B;
  const char *Gx;
  const char *Gy;
  const char *N;
  const char *OID;
  const char *SSHName;
  uint16_t TlsGroup;
};

// ECParameters: the row of a curve; an ordinal outside the enumeration raises
// ENvError(seInvalidEllipticCurveName).
const TNvECParameters &ECParameters(TNvECName Name);

}  // namespace qn
