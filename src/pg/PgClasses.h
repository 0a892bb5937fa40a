// The PostgreSQL layer's internal data-type codes and its reading of the server's
// DateStyle setting.
//
// The codes share the 16-bit space of the row store's common codes (1 to 40) and the
// ODBC structure codes (from 151); their numbers are fixed because converter keys and
// field descriptors carry them.
#pragma once

#include "rowstore/MemData.h"

namespace qn {

constexpr Word dtPgVoid = 100;         // void: sub-type of an empty string field
constexpr Word dtPgName = 101;         // name: sub-type of a string field
constexpr Word dtPgChar = 102;         // "char": sub-type of a one-character string
constexpr Word dtPgNumeric = 105;      // numeric: a TPgNumeric, or sub-type of a number field
constexpr Word dtPgReal = 106;         // float4: sub-type of a dtFloat field
constexpr Word dtPgOID = 107;          // oid: sub-type of dtInt32 or dtPgLargeObject
constexpr Word dtPgLargeObject = 108;  // oid read as a large object
constexpr Word dtPgDate = 109;         // a TPgDate
constexpr Word dtPgTime = 110;         // a TPgTime (time and timetz)
constexpr Word dtPgTimeStamp = 111;    // a TPgTimeStamp (timestamp and timestamptz)
constexpr Word dtPgInterval = 112;     // a TPgInterval
constexpr Word dtPgTimeStampTZ = 113;  // timestamptz: sub-type
constexpr Word dtPgTimeTZ = 114;       // timetz: sub-type
constexpr Word dtPgPoint = 115;        // the geometric objects
constexpr Word dtPgLSeg = 116;
constexpr Word dtPgBox = 117;
constexpr Word dtPgPath = 118;
constexpr Word dtPgPolygon = 119;
constexpr Word dtPgCircle = 120;
constexpr Word dtPgBit = 121;                   // bit: sub-type of a string field
constexpr Word dtPgVarBit = 122;                // varbit: sub-type of a string field
constexpr Word dtPgNumericUnconstrained = 123;  // numeric without precision: sub-type
constexpr Word dtPgJsonb = 124;                 // jsonb: sub-type of a text blob
constexpr Word dtPgLine = 125;
constexpr Word dtPgGis = 200;  // PostGIS geometry or geography

// IsPgGeometricDataType: the built-in geometric kinds (point to circle, and line).
constexpr bool IsPgGeometricDataType(Word DataType) noexcept {
  return (DataType >= dtPgPoint && DataType <= dtPgCircle) || DataType == dtPgLine;
}

// TDateStyle / TDateOrder: the server's DateStyle as the connection reads it. Text the
// driver parses on its own behalf uses dsUnknown (the process's settings) and doYMD.
enum class TDateStyle : Byte { dsUnknown, dsISO, dsSQL, dsPostgres, dsGerman, dsRedwood };
enum class TDateOrder : Byte { doMDY, doDMY, doYMD, doShowTime, doHideTime };

}  // namespace qn
