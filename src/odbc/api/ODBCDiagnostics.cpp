/*
 * Answers the two diagnostic queries of ODBC from the error records kept on a handle. Both public
 * functions go through OdbcCallByType, which resolves the handle and hands the object to
 * GetDiagRec or GetDiagField. These validate the arguments, fetch a copy of the record with
 * GetErrorInfo and write its parts into the caller's buffers through PutText, PutNumber or
 * PutWideStringArg. Problems are told by the return code alone, so reading diagnostics leaves the
 * records as they were.
 */
#include "odbc/api/ODBCDiagnostics.h"

#include <cstring>
#include <sqlext.h>

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCCall.h"

namespace qn {

namespace {

// Maps the outcome of a text copy to a return code, because nothing may be recorded here: 01004, a
// cut text, becomes SQL_SUCCESS_WITH_INFO, and a state without its own case becomes SQL_ERROR.
SQLRETURN TextResult(TSQLState State) noexcept {
  switch (State) {
    case TSQLState::ssSuccess:
      return SQL_SUCCESS;
    case TSQLState::ss01004:
      return SQL_SUCCESS_WITH_INFO;
    default:
      return SQL_ERROR;
  }
}

// Length is counted in bytes (the final true), as SQLGetDiagFieldW requires. StringLength is
// filled in before the result is decided, so it is set for a cut text and for a negative
// BufferLength too.
SQLRETURN PutText(StringView Text, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) {
  Int64 Length = 0;
  TSQLState State = PutWideStringArg(Text, DiagInfo, BufferLength, Length, true);
  if (StringLength != nullptr) {
    *StringLength = ClampToSmallInt(Length);
  }
  // A negative length is refused even without a buffer: the call is malformed either way.
  return BufferLength < 0 ? SQL_ERROR : TextResult(State);
}

// T fixes how many bytes land in the caller's variable, so each call names the type ODBC
// prescribes for the field: 4 bytes for SQLINTEGER, the wider SQLLEN on 64-bit platforms for row
// numbers and counts.
template <class T>
SQLRETURN PutNumber(T Value, SQLPOINTER DiagInfo) {
  if (DiagInfo != nullptr) {
    // Copying bytes puts no alignment demand on the caller's untyped pointer.
    std::memcpy(DiagInfo, &Value, sizeof(Value));
  }
  return SQL_SUCCESS;
}

// The connection a diagnostic field reports on: the handle itself or its parent; none for
// an environment.
const TODBCConnection *ConnectionOf(const TODBCObject &Obj) {
  // The cast tests the object's real class, so a connection answers for itself before its parent
  // is considered.
  if (const auto *C = dynamic_cast<const TODBCConnection *>(&Obj)) {
    return C;
  }
  // Looks one level up only. A parent that is not a connection makes the cast yield nullptr, which
  // callers must handle.
  return Obj.Parent() != nullptr ? dynamic_cast<const TODBCConnection *>(Obj.Parent()) : nullptr;
}

constexpr StringView DiagOrigin = u"ODBC 3.0";

// The outputs are independent: each pointer may be null and is then skipped. Arguments are checked
// before the record is looked up, so a negative BufferLength gives SQL_ERROR even when the record
// does not exist.
SQLRETURN GetDiagRec(TODBCObject &Obj, SQLSMALLINT RecNumber, SQLWCHAR *SQLState, SQLINTEGER *NativeError,
                     SQLWCHAR *MessageText, SQLSMALLINT BufferLength, SQLSMALLINT *TextLength) {
  if (RecNumber < 1 || BufferLength < 0) {
    return SQL_ERROR;
  }
  TODBCError Record;
  if (!Obj.GetErrorInfo(RecNumber, Record)) {
    return SQL_NO_DATA;
  }
  if (NativeError != nullptr) {
    *NativeError = Record.NativeError;
  }
  if (SQLState != nullptr) {
    // The text depends on the ODBC version of the handle, so one record can show different codes
    // to different applications.
    StringView Code = RecordStateText(Record, Obj.OdbcVersion());
    // Exactly five characters are written, padded with blanks if the code is shorter; with the
    // terminator the caller's buffer must hold six SQLWCHAR.
    for (size_t I = 0; I < 5; ++I) {
      SQLState[I] = static_cast<SQLWCHAR>(I < Code.size() ? Code[I] : u' ');
    }
    SQLState[5] = 0;
  }
  Int64 Length = 0;
  // The final false makes the lengths count characters here, unlike the bytes of PutText.
  TSQLState State = PutWideStringArg(Record.Msg, MessageText, BufferLength, Length, false);
  if (TextLength != nullptr) {
    *TextLength = ClampToSmallInt(Length);
  }
  return TextResult(State);
}

// Header fields describe the handle as a whole and are answered first, without looking at
// RecNumber. Record fields leave the first switch by break and go on to the record lookup.
SQLRETURN GetDiagField(TODBCObject &Obj, SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                       SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) {
  // Null for handles other than statements; the statement-only header fields below turn that into
  // SQL_ERROR.
  const auto *Stmt = dynamic_cast<const TODBCStatement *>(&Obj);
  // Header fields.
  switch (DiagIdentifier) {
    case SQL_DIAG_RETURNCODE:
      // The driver manager answers this field itself, so the driver has no value for it.
      return SQL_ERROR;
    case SQL_DIAG_NUMBER:
      return PutNumber<SQLINTEGER>(Obj.ErrorCount(), DiagInfo);
    case SQL_DIAG_ROW_COUNT:
      return Stmt != nullptr ? PutNumber<SQLLEN>(Stmt->RowsProcessed(), DiagInfo) : SQL_ERROR;
    case SQL_DIAG_CURSOR_ROW_COUNT:
      return Stmt != nullptr ? PutNumber<SQLLEN>(Stmt->RowCount(), DiagInfo) : SQL_ERROR;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      // An empty text still goes through PutText, so the buffer and the length are handled as for
      // other texts.
      return Stmt != nullptr ? PutText(StringView(), DiagInfo, BufferLength, StringLength) : SQL_ERROR;
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      return Stmt != nullptr ? PutNumber<SQLINTEGER>(0, DiagInfo) : SQL_ERROR;
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
      break;
    default:
      return SQL_ERROR;
  }
  // Record fields.
  if (RecNumber < 1) {
    return SQL_ERROR;
  }
  TODBCError Record;
  if (!Obj.GetErrorInfo(RecNumber, Record)) {
    return SQL_NO_DATA;
  }
  const TODBCConnection *Connection = ConnectionOf(Obj);
  switch (DiagIdentifier) {
    case SQL_DIAG_SQLSTATE:
      return PutText(RecordStateText(Record, Obj.OdbcVersion()), DiagInfo, BufferLength, StringLength);
    case SQL_DIAG_NATIVE:
      return PutNumber<SQLINTEGER>(Record.NativeError, DiagInfo);
    case SQL_DIAG_MESSAGE_TEXT:
      return PutText(Record.Msg, DiagInfo, BufferLength, StringLength);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return PutText(DiagOrigin, DiagInfo, BufferLength, StringLength);
    case SQL_DIAG_CONNECTION_NAME:
      // The string passed lives until the end of this statement, long enough for PutText to copy
      // it. An environment has no connection and gives an empty text.
      return PutText(Connection != nullptr ? Connection->Server() : String(), DiagInfo, BufferLength, StringLength);
    case SQL_DIAG_SERVER_NAME:
      return PutText(Connection != nullptr ? Connection->DataSourceName() : String(), DiagInfo, BufferLength,
                     StringLength);
    case SQL_DIAG_ROW_NUMBER:
      return PutNumber<SQLLEN>(Record.RowNo, DiagInfo);
    case SQL_DIAG_COLUMN_NUMBER:
      return PutNumber<SQLINTEGER>(Record.ColumnNo, DiagInfo);
    // Reached only if a field is added to the list above without a case here.
    default:
      return SQL_ERROR;
  }
}

}  // namespace

SQLRETURN OdbcGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLWCHAR *SQLState,
                         SQLINTEGER *NativeError, SQLWCHAR *MessageText, SQLSMALLINT BufferLength,
                         SQLSMALLINT *TextLength) noexcept {
  return OdbcCallByType(
      HandleType, Handle,
      [&](TODBCObject &Obj) {
        return GetDiagRec(Obj, RecNumber, SQLState, NativeError, MessageText, BufferLength, TextLength);
      },
      TApiFrame::Diagnostics);
}

SQLRETURN OdbcGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                           SQLPOINTER DiagInfo, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) noexcept {
  return OdbcCallByType(
      HandleType, Handle,
      [&](TODBCObject &Obj) {
        return GetDiagField(Obj, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
      },
      TApiFrame::Diagnostics);
}

}  // namespace qn
