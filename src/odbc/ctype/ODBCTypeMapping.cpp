/*
 * Translates type codes between ODBC C types, concise and verbose SQL types and the row store's
 * internal codes, by switches that keep no state. The interval types are not listed in the
 * switches: the default branches recognise them by range and shift them by a constant. The
 * directions are not inverses, because several internal codes share one ODBC type. dtCurrency, for
 * example, goes out as SQL_DOUBLE, which comes back as dtFloat.
 */
#include "odbc/ctype/ODBCTypeMapping.h"

#include <sql.h>
#include <sqlext.h>

#include "rowstore/MemData.h"

namespace qn {

namespace {

// The interval kinds of the row store follow the ODBC interval codes in order.
constexpr Integer IntervalCodeDelta = 59;
// The range tests below rely on the thirteen ODBC interval codes being consecutive, and on the row
// store's kinds keeping the same order; one constant then converts both ways.
constexpr Integer FirstIntervalType = SQL_INTERVAL_YEAR;                   // 101
constexpr Integer LastIntervalType = SQL_INTERVAL_MINUTE_TO_SECOND;        // 113
constexpr Word FirstIntervalKind = FirstIntervalType + IntervalCodeDelta;  // 160
constexpr Word LastIntervalKind = LastIntervalType + IntervalCodeDelta;    // 172

// DefBufferSize reports this size for every interval type, so a platform with another layout must
// stop the build rather than give wrong buffer lengths.
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "the ODBC interval structure is 28 bytes");

constexpr bool IsIntervalType(Integer Code) noexcept { return Code >= FirstIntervalType && Code <= LastIntervalType; }
constexpr bool IsIntervalKind(Word Code) noexcept { return Code >= FirstIntervalKind && Code <= LastIntervalKind; }

}  // namespace

Integer CTypeToInternalType(Integer CType) noexcept {
  switch (CType) {
    case SQL_C_CHAR:
      return dtAStr;
    case SQL_C_WCHAR:
      return dtWStr;
    case SQL_C_NUMERIC:
      return dtODBCNumeric;
    // SQL_C_LONG and SQL_C_SLONG are different codes. The form that does not state a sign is read
    // as signed, here and for the short and tiny integers below.
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return dtInt32;
    case SQL_C_ULONG:
      return dtUInt32;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return dtInt16;
    case SQL_C_USHORT:
      return dtUInt16;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return dtInt8;
    case SQL_C_UTINYINT:
      return dtUInt8;
    case SQL_C_SBIGINT:
    // SQL_BIGINT is an SQL type code whose value differs from SQL_C_SBIGINT; it is accepted here
    // as the signed 64-bit integer too.
    case SQL_BIGINT:
      return dtInt64;
    case SQL_C_UBIGINT:
      return dtUInt64;
    case SQL_C_FLOAT:
      return dtSingle;
    case SQL_C_DOUBLE:
      return dtFloat;
    case SQL_C_BIT:
      return dtODBCBit;
    case SQL_C_BINARY:
      return dtBytes;
    case SQL_C_GUID:
      return dtODBCGuid;
    // The older and the newer code of each date and time type meet in one internal type, so
    // BaseInternalTypeToCType can give back only the newer one.
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return dtODBCDate;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return dtODBCTime;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return dtSQLTimeStamp;
    case SQL_C_DEFAULT:
      // Zero is a valid answer and differs from the -1 of an unknown code, so a caller has to tell
      // the two apart.
      return 0;
    default:
      // SQL_INTERVAL_DAY, 103, becomes 103 + 59 = 162.
      return IsIntervalType(CType) ? CType + IntervalCodeDelta : -1;
  }
}

// CType is written only when the result is true; after false it still holds the caller's value.
bool BaseInternalTypeToCType(Word InternalType, SmallInt &CType) noexcept {
  switch (InternalType) {
    // Fixed, variable and long text share one C type, since a C buffer type does not express that
    // difference; only the character width decides.
    case dtAStr:
    case dtExtAStr:
    case dtFixedChar:
    case dtMemo:
      CType = SQL_C_CHAR;
      return true;
    case dtWStr:
    case dtExtWStr:
    case dtFixedWideChar:
    case dtWideMemo:
      CType = SQL_C_WCHAR;
      return true;
    case dtInt8:
      CType = SQL_C_STINYINT;
      return true;
    case dtInt16:
      CType = SQL_C_SSHORT;
      return true;
    case dtInt32:
      CType = SQL_C_SLONG;
      return true;
    case dtInt64:
      CType = SQL_C_SBIGINT;
      return true;
    case dtUInt8:
      CType = SQL_C_UTINYINT;
      return true;
    case dtUInt16:
      CType = SQL_C_USHORT;
      return true;
    case dtUInt32:
      CType = SQL_C_ULONG;
      return true;
    case dtUInt64:
      CType = SQL_C_UBIGINT;
      return true;
    case dtSingle:
      CType = SQL_C_FLOAT;
      return true;
    case dtFloat:
    // dtExtended and dtCurrency have no C type of their own here and are delivered as doubles.
    case dtExtended:
    case dtCurrency:
      CType = SQL_C_DOUBLE;
      return true;
    case dtBCD:
    case dtFMTBCD:
    case dtODBCNumeric:
    case dtODBCDecimal:
      CType = SQL_C_NUMERIC;
      return true;
    case dtDate:
    case dtODBCDate:
      CType = SQL_C_TYPE_DATE;
      return true;
    case dtTime:
    case dtODBCTime:
      CType = SQL_C_TYPE_TIME;
      return true;
    case dtDateTime:
    case dtSQLTimeStamp:
    // The ODBC timestamp structure has no field for a zone offset, so the offset is not part of
    // the default C form.
    case dtSQLTimeStampOffset:
      CType = SQL_C_TYPE_TIMESTAMP;
      return true;
    case dtBool:
    case dtODBCBit:
      CType = SQL_C_BIT;
      return true;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
      CType = SQL_C_BINARY;
      return true;
    case dtGuid:
    case dtODBCGuid:
      CType = SQL_C_GUID;
      return true;
    default:
      if (IsIntervalKind(InternalType)) {
        // The shift is undone: 172 - 59 = 113, SQL_INTERVAL_MINUTE_TO_SECOND. The range test
        // ensures that the result fits a SmallInt.
        CType = static_cast<SmallInt>(InternalType - IntervalCodeDelta);
        return true;
      }
      return false;
  }
}

void ConciseTypeToInternalType(Integer ConciseType, Integer &InternalType, Word &InternalSubType) noexcept {
  // Cleared up front, so that only the fixed-length text types below have to set a sub-type and
  // every other path returns 0.
  InternalSubType = 0;
  switch (ConciseType) {
    case SQL_UNKNOWN_TYPE:
      InternalType = 0;
      return;
    case SQL_CHAR:
      // The internal type is the same as for SQL_VARCHAR; the sub-type alone records the fixed
      // length. If it is lost, BaseInternalTypeToConciseType answers SQL_VARCHAR.
      InternalType = dtAStr;
      InternalSubType = dtFixedChar;
      return;
    case SQL_VARCHAR:
      InternalType = dtAStr;
      return;
    case SQL_LONGVARCHAR:
      InternalType = dtMemo;
      return;
    case SQL_WCHAR:
      InternalType = dtWStr;
      InternalSubType = dtFixedWideChar;
      return;
    case SQL_WVARCHAR:
      InternalType = dtWStr;
      return;
    case SQL_WLONGVARCHAR:
      InternalType = dtWideMemo;
      return;
    // Both exact numeric types become dtFMTBCD, which maps back to SQL_DECIMAL, so SQL_NUMERIC
    // does not survive a round trip.
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      InternalType = dtFMTBCD;
      return;
    case SQL_INTEGER:
      InternalType = dtInt32;
      return;
    case SQL_SMALLINT:
      InternalType = dtInt16;
      return;
    case SQL_TINYINT:
      InternalType = dtInt8;
      return;
    case SQL_BIGINT:
      InternalType = dtInt64;
      return;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      InternalType = dtFloat;
      return;
    case SQL_REAL:
      InternalType = dtSingle;
      return;
    case SQL_BIT:
      InternalType = dtBool;
      return;
    case SQL_BINARY:
      // No sub-type is needed here, as dtBytes by itself maps back to SQL_BINARY.
      InternalType = dtBytes;
      return;
    case SQL_VARBINARY:
      InternalType = dtVarBytes;
      return;
    case SQL_LONGVARBINARY:
      InternalType = dtBlob;
      return;
    case SQL_GUID:
      InternalType = dtGuid;
      return;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      InternalType = dtDate;
      return;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      InternalType = dtTime;
      return;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      InternalType = dtSQLTimeStamp;
      return;
    default:
      InternalType = IsIntervalType(ConciseType) ? ConciseType + IntervalCodeDelta : -1;
      return;
  }
}

bool BaseInternalTypeToConciseType(Word InternalType, Word InternalSubType, SmallInt &ConciseType) noexcept {
  // Either fixed sub-type counts for either character width, because the width is taken from
  // InternalType.
  const bool Fixed = InternalSubType == dtFixedChar || InternalSubType == dtFixedWideChar;
  switch (InternalType) {
    case dtAStr:
    case dtExtAStr:
      ConciseType = Fixed ? SQL_CHAR : SQL_VARCHAR;
      return true;
    case dtFixedChar:
      ConciseType = SQL_CHAR;
      return true;
    case dtWStr:
    case dtExtWStr:
      ConciseType = Fixed ? SQL_WCHAR : SQL_WVARCHAR;
      return true;
    case dtFixedWideChar:
      ConciseType = SQL_WCHAR;
      return true;
    case dtInt8:
    // The concise codes used here carry no sign, so unsigned types fall in with the signed ones:
    // dtUInt8 gives SQL_TINYINT, which maps back to dtInt8.
    case dtUInt8:
      ConciseType = SQL_TINYINT;
      return true;
    case dtInt16:
    case dtUInt16:
      ConciseType = SQL_SMALLINT;
      return true;
    case dtInt32:
    case dtUInt32:
      ConciseType = SQL_INTEGER;
      return true;
    case dtInt64:
    case dtUInt64:
      ConciseType = SQL_BIGINT;
      return true;
    case dtSingle:
      ConciseType = SQL_REAL;
      return true;
    case dtFloat:
      // A dtFloat whose sub-type is dtSingle is described as the 4-byte SQL_REAL, though its
      // internal type is the 8-byte one.
      ConciseType = InternalSubType == dtSingle ? SQL_REAL : SQL_DOUBLE;
      return true;
    case dtExtended:
    case dtCurrency:
      ConciseType = SQL_DOUBLE;
      return true;
    case dtBCD:
    case dtFMTBCD:
    case dtODBCDecimal:
      ConciseType = SQL_DECIMAL;
      return true;
    case dtODBCNumeric:
      ConciseType = SQL_NUMERIC;
      return true;
    case dtDate:
    case dtODBCDate:
      ConciseType = SQL_TYPE_DATE;
      return true;
    case dtTime:
    case dtODBCTime:
      ConciseType = SQL_TYPE_TIME;
      return true;
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
      ConciseType = SQL_TYPE_TIMESTAMP;
      return true;
    case dtBool:
    case dtODBCBit:
      ConciseType = SQL_BIT;
      return true;
    case dtBytes:
      ConciseType = SQL_BINARY;
      return true;
    case dtVarBytes:
    case dtExtVarBytes:
      // The sub-type marks fixed-length binary data in the same way as Fixed does for text.
      ConciseType = InternalSubType == dtBytes ? SQL_BINARY : SQL_VARBINARY;
      return true;
    case dtBlob:
      ConciseType = SQL_LONGVARBINARY;
      return true;
    case dtMemo:
      ConciseType = SQL_LONGVARCHAR;
      return true;
    case dtWideMemo:
      ConciseType = SQL_WLONGVARCHAR;
      return true;
    case dtGuid:
    case dtODBCGuid:
      ConciseType = SQL_GUID;
      return true;
    default:
      if (IsIntervalKind(InternalType)) {
        ConciseType = static_cast<SmallInt>(InternalType - IntervalCodeDelta);
        return true;
      }
      return false;
  }
}

SmallInt ConciseTypeByVersion(SmallInt ConciseType, Integer Version) noexcept {
  if (Version == SQL_OV_ODBC2) {
    switch (ConciseType) {
      case SQL_TYPE_DATE:
        return SQL_DATE;
      case SQL_TYPE_TIME:
        return SQL_TIME;
      case SQL_TYPE_TIMESTAMP:
        return SQL_TIMESTAMP;
      default:
        return ConciseType;
    }
  }
  // Mirror of the switch above. Codes already in the wanted form pass through, so a second call
  // with the same version changes nothing.
  switch (ConciseType) {
    case SQL_DATE:
      return SQL_TYPE_DATE;
    case SQL_TIME:
      return SQL_TYPE_TIME;
    case SQL_TIMESTAMP:
      return SQL_TYPE_TIMESTAMP;
    default:
      return ConciseType;
  }
}

// Takes concise codes only. A verbose result must not be passed in again, because the numbers
// overlap: SQL_INTERVAL and SQL_TIME are both 10, so an interval would come back as a time.
SmallInt ConciseTypeToSqlType(SmallInt ConciseType, SmallInt &SubCode, bool &HasSubCode) noexcept {
  // Assumed true for the date, time and interval branches; only the last path withdraws it.
  HasSubCode = true;
  switch (ConciseType) {
    case SQL_DATE:
    case SQL_TYPE_DATE:
      SubCode = SQL_CODE_DATE;
      return SQL_DATETIME;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      SubCode = SQL_CODE_TIME;
      return SQL_DATETIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      SubCode = SQL_CODE_TIMESTAMP;
      return SQL_DATETIME;
    default:
      if (IsIntervalType(ConciseType)) {
        // SQL_INTERVAL_MINUTE_TO_SECOND, 113, gives sub-code 13.
        SubCode = static_cast<SmallInt>(ConciseType - 100);
        return SQL_INTERVAL;
      }
      HasSubCode = false;
      SubCode = 0;
      return ConciseType;
  }
}

// C and SQL codes can share one switch because they are the same number for many types; an SQL
// code is listed separately where its value differs from the C code of that size.
Integer DefBufferSize(Integer ConciseType) noexcept {
  switch (ConciseType) {
    case SQL_C_NUMERIC:
    case SQL_DECIMAL:
      // SQL_NUMERIC_STRUCT holds precision, scale and sign in one byte each and a 16-byte value: 3
      // + 16 = 19.
      return 19;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_GUID:
      // A timestamp is six 2-byte fields and a 4-byte fraction, 12 + 4 = 16; a GUID is 16 bytes as
      // well.
      return 16;
    case SQL_C_DOUBLE:
    case SQL_FLOAT:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_BIGINT:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      // Date and time structures are three 2-byte fields each.
      return 6;
    case SQL_C_LONG:
    case SQL_C_FLOAT:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_TINYINT:
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    default:
      return IsIntervalType(ConciseType) ? static_cast<Integer>(sizeof(SQL_INTERVAL_STRUCT)) : 0;
  }
}

}  // namespace qn
