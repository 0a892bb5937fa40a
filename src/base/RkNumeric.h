// Conversions of the ODBC numeric structure to text and to and from TBcd.
#pragma once

#include "runtime/FMTBcd.h"
#include "runtime/System.h"

namespace qn {

// TSQLNumericStruct: the 19-byte ODBC numeric layout: Sign 1 positive, 0 negative; Val
// the unsigned magnitude, little-endian. Scale is read as unsigned. A plain record:
// value-initialise it (TSQLNumericStruct N{}).
struct TSQLNumericStruct {
  Byte Precision;
  Byte Scale;
  Byte Sign;
  Byte Val[16];
};

static_assert(sizeof(TSQLNumericStruct) == 19);

// SqlNumericToStr: the decimal text, with the default decimal separator; never fails.
String SqlNumericToStr(const TSQLNumericStruct &Numeric);
// SqlNumericToBcd: the value as TBcd of the structure's precision (widened when the
// magnitude has more digits); zero becomes a positive zero with two places.
TBcd SqlNumericToBcd(const TSQLNumericStruct &Numeric);
// BcdToSqlNumeric: the first Precision digits of Bcd as the magnitude, with its places as
// the scale; "Numeric overflow" when the magnitude needs more than 16 bytes.
void BcdToSqlNumeric(TSQLNumericStruct &Numeric, const TBcd &Bcd);

}  // namespace qn
