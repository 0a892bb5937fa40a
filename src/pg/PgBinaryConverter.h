// TPgBinaryConverter: parameter values into Bind messages and column values in binary
// format into record-buffer slots. Numbers are big-endian; times count from
// 2000-01-01 00:00:00, as 64-bit microseconds or as Double seconds. Stateless.
#pragma once

#include "pg/PgBufferConverter.h"

namespace qn {

class TPgBinaryConverter : public TPgBufferConverter {
 public:
  // WriteValue: appends one parameter: a signed 32-bit length, then the value in the
  // form of its kind; NULL, Empty and cursors as the length -1 alone. The length is
  // patched even when writing the value raises (the caller drops the message then).
  // UseBinaryFormat: the parameter goes with the binary format code (matters for real
  // and uuid values, which otherwise go as text).
  static void WriteValue(const Variant &Value, TPgSQLNet &Dest, Word DataType, Word SubDataType,
                         const TPgWireSettings &Settings, bool UseBinaryFormat);

  // ReadValue: reads one binary column value of Size bytes into the slot at Dest; the
  // slot contents are those of the text reader.
  static void ReadValue(TPgBufferProvider &Source, Integer &Size, void *Dest, Word DataType, Word SubDataType,
                        bool Trim, const TPgWireSettings &Settings);

  // StoreTimeStampMicros: a time stamp of 64-bit microseconds since 2000-01-01 as the
  // time stamp record at Dest, as ReadValue stores one without a zone.
  static void StoreTimeStampMicros(void *Dest, Int64 Micros);

  // CurrencyToHundredths: the currency value (scaled by 10,000) in hundredths, halves
  // to even.
  static Int64 CurrencyToHundredths(Int64 Scaled) noexcept;
};

}  // namespace qn
