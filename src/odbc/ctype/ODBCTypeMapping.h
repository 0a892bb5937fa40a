// The tables between the three type vocabularies of the driver: the ODBC C types of the
// application's buffers, the ODBC SQL types (concise codes, and verbose codes with a
// sub-code) and the internal data-type codes of the row store. The descriptor object
// offers them as its operations; these are the version-independent cores.
#pragma once

#include "runtime/System.h"

namespace qn {

// CTypeToInternalType: the internal code of a C type (C types are always the ODBC 3
// codes); SQL_C_DEFAULT gives 0 (take the column's or parameter's own type), a code without
// a mapping -1.
Integer CTypeToInternalType(Integer CType) noexcept;

// BaseInternalTypeToCType: the default C type of an internal code; false for a code
// without a mapping. The sub-type does not matter.
bool BaseInternalTypeToCType(Word InternalType, SmallInt &CType) noexcept;

// ConciseTypeToInternalType: the internal code and sub-type of a concise SQL type;
// InternalType -1 (sub-type 0) for a code without a mapping.
void ConciseTypeToInternalType(Integer ConciseType, Integer &InternalType, Word &InternalSubType) noexcept;

// BaseInternalTypeToConciseType: the concise SQL type of an internal code and sub-type,
// with the ODBC 3 date and time codes; false for a code without a mapping.
bool BaseInternalTypeToConciseType(Word InternalType, Word InternalSubType, SmallInt &ConciseType) noexcept;

// ConciseTypeByVersion: 91, 92, 93 become 9, 10, 11 for an ODBC 2 application (Version
// 2); for any other version 9, 10, 11 become 91, 92, 93. Other codes pass unchanged.
SmallInt ConciseTypeByVersion(SmallInt ConciseType, Integer Version) noexcept;

// ConciseTypeToSqlType: the verbose type of a concise type. The date and time codes of
// either version give SQL_DATETIME with sub-code 1 to 3, the intervals SQL_INTERVAL with
// ConciseType - 100; HasSubCode is false (SubCode 0) for every other type, which is its
// own verbose type.
SmallInt ConciseTypeToSqlType(SmallInt ConciseType, SmallInt &SubCode, bool &HasSubCode) noexcept;

// DefBufferSize: the byte size of a value of a fixed-size type (C or SQL code); 0 for the
// variable-length types and SQL_C_DEFAULT. An interval is a whole SQL_INTERVAL_STRUCT.
Integer DefBufferSize(Integer ConciseType) noexcept;

}  // namespace qn
