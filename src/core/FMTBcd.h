// TBcd: the decimal value of up to 64 digits held in record buffers (dtFMTBCD) and
// exchanged with the ODBC numeric structure.
#pragma once

#include "runtime/System.h"

namespace qn {

// TBcd (34 bytes): Precision is the number of digits; SignSpecialPlaces has bit 7 set
// for a negative value and the decimal places in bits 0 to 5; Fraction holds the digits
// packed two per byte, high nibble first, most significant digit first. A plain record:
// value-initialise it (TBcd B{}).
struct TBcd {
  Byte Precision;
  Byte SignSpecialPlaces;
  Byte Fraction[32];
};

static_assert(sizeof(TBcd) == 34);
static_assert(alignof(TBcd) == 1);

constexpr Byte BcdNegativeBit = 0x80;
constexpr Byte BcdPlacesMask = 0x3F;
constexpr Integer BcdMaxDigits = 64;

}  // namespace qn
