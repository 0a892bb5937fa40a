// The entry points that read diagnostics. They neither clear nor add records; truncation
// and bad buffer lengths show only in the return code.
#pragma once

#include <sql.h>

namespace qn {

// SQLGetDiagRecW: record RecNumber of a live handle of HandleType: its SQLSTATE (five
// characters and a terminator), its native code (0 when it has none) and its message
// counted in characters. SQL_NO_DATA when there is no such record; SQL_SUCCESS_WITH_INFO
// when the message was cut; SQL_ERROR for a RecNumber below 1, a negative BufferLength
// (with or without a buffer) or an unknown handle type.
SQLRETURN OdbcGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLWCHAR *SQLState,
                         SQLINTEGER *NativeError, SQLWCHAR *MessageText, SQLSMALLINT BufferLength,
                         SQLSMALLINT *TextLength) noexcept;

// SQLGetDiagFieldW: one header or record field; texts are counted in bytes (a negative
// BufferLength for a text is SQL_ERROR), numbers are written whatever BufferLength says
// (nothing is written through a null DiagInfo).
// SQL_ERROR for SQL_DIAG_RETURNCODE, unknown fields, statement fields on other handles
// and record fields with RecNumber below 1; SQL_NO_DATA when the record does not exist.
SQLRETURN OdbcGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                           SQLPOINTER DiagInfo, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) noexcept;

}  // namespace qn
