// TBcd, the decimal value of up to 64 digits held in record buffers (dtFMTBCD) and
// exchanged with the ODBC numeric structure, and the run time's functions over it.
#pragma once

#include "runtime/FormatSettings.h"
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

// TryStrToBcd: optional blanks, an optional sign, digits with at most one decimal
// separator of Settings, optional blanks. Leading integer zeros are dropped, decimals
// are kept as written; at most 64 digits and 63 decimals. Zero is positive.
bool TryStrToBcd(StringView S, TBcd &Value, const TFormatSettings &Settings = DefaultFormatSettings()) noexcept;
// StrToBcd: as above; throws EConvertError "'%s' is not a valid BCD value".
TBcd StrToBcd(StringView S, const TFormatSettings &Settings = DefaultFormatSettings());
// BcdToStr: the digits with the separator before the last Places of them; trailing
// zero decimals (and then the separator) removed, leading zeros removed but one "0"
// before a separator; "-" for a negative non-zero value; Precision 0 gives "0".
// 12.500 gives "12.5", -0.000 gives "0".
String BcdToStr(const TBcd &Value, const TFormatSettings &Settings = DefaultFormatSettings());
// BcdToDouble: the nearest double.
double BcdToDouble(const TBcd &Value) noexcept;
// DoubleToBcd: the value's text with 15 significant digits read as a TBcd; throws
// EConvertError for NaN and infinities.
TBcd DoubleToBcd(double Value);
// TryInt64ToBcd / Int64ToBcd: the integer as a TBcd without decimals.
TBcd Int64ToBcd(Int64 Value) noexcept;
// BcdCompare: -1, 0 or 1 by numeric value (leading and trailing zeros do not matter).
int BcdCompare(const TBcd &A, const TBcd &B) noexcept;
bool BcdIsZero(const TBcd &Value) noexcept;

}  // namespace qn
