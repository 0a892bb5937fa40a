// The rules by which UTF-16 text arguments enter and leave the driver, and the data-type
// checks shared by the binding functions. SQLWCHAR is 2-byte UTF-16.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "odbc/api/ODBCSQLState.h"
#include "runtime/System.h"

namespace qn {

// TAnsiTextScope: while one lives on a thread, the text arguments read and written by
// GetWideStringArg and PutWideStringArg on that thread are in the ANSI form: UTF-8 bytes
// (the process's ANSI code page), every length and buffer size counted in bytes. An ANSI
// entry point opens one around the call of its W body; nothing else does, so only the
// call's own arguments change form.
class TAnsiTextScope {
 public:
  TAnsiTextScope() noexcept;
  ~TAnsiTextScope();
  TAnsiTextScope(const TAnsiTextScope &) = delete;
  TAnsiTextScope &operator=(const TAnsiTextScope &) = delete;

 private:
  bool FOuter;
};

// AnsiTextArgs: a TAnsiTextScope is open on this thread.
bool AnsiTextArgs() noexcept;

// GetWideStringArg: reads an input text argument into Text (empty first). Source null
// gives HY009; a negative Length other than SQL_NTS gives HY090; SQL_NTS reads up to the
// zero terminator; otherwise Length counts code units, or bytes when LengthInBytes (an odd
// last byte is ignored). Returns ssSuccess when Text was read. In the ANSI form Source
// holds UTF-8 and Length counts bytes either way; an invalid sequence reads as U+FFFD.
TSQLState GetWideStringArg(const SQLWCHAR *Source, Int64 Length, String &Text, bool LengthInBytes);

// PutWideStringArg: writes Text to an output buffer of BufferLength code units, or bytes
// when LengthInBytes (rounded down to even). Length receives the full length of Text in
// the same unit, also when it does not fit. A null Buffer only reports the length. A
// negative BufferLength gives HY090; BufferLength 0, or a text cut to fit (always with a
// zero terminator when there is room for one), gives 01004; else ssSuccess. In the ANSI
// form Text is written as UTF-8 into BufferLength bytes and Length is its full length in
// bytes; a cut falls between characters, never inside one (a lone surrogate is U+FFFD).
TSQLState PutWideStringArg(StringView Text, SQLPOINTER Buffer, Int64 BufferLength, Int64 &Length,
                           bool LengthInBytes) noexcept;

// ClampToSmallInt / ClampToInteger: a length narrowed for a 16-bit or 32-bit length output.
constexpr SQLSMALLINT ClampToSmallInt(Int64 Value) noexcept {
  return static_cast<SQLSMALLINT>(Value > 32767 ? 32767 : (Value < -32768 ? -32768 : Value));
}
constexpr SQLINTEGER ClampToInteger(Int64 Value) noexcept {
  return static_cast<SQLINTEGER>(Value > INT32_MAX ? INT32_MAX : (Value < INT32_MIN ? INT32_MIN : Value));
}

// IsValidCType: Code is one of the C data types the driver accepts.
bool IsValidCType(SQLSMALLINT Code) noexcept;
// IsValidSQLType: Code is one of the SQL data types the driver accepts.
bool IsValidSQLType(SQLSMALLINT Code) noexcept;
// IsCharOrBinarySQLType: a character or binary SQL type, whose column size is a length.
bool IsCharOrBinarySQLType(SQLSMALLINT Code) noexcept;
// IsNumericDataType: an internal numeric data-type code (7 to 10, 15 to 20) or one of the
// ODBC numeric structures (153, 154).
bool IsNumericDataType(Word DataType) noexcept;

}  // namespace qn
