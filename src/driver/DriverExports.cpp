// The driver library's exported ODBC entry points. Each runs its work through OdbcCall on
// the objects of the odbc area; nothing else lives here.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCCall.h"
#include "odbc/api/ODBCColumnEntries.h"
#include "odbc/api/ODBCConnectEntries.h"
#include "odbc/api/ODBCDescEntries.h"
#include "odbc/api/ODBCDiagnostics.h"
#include "odbc/api/ODBCDriver.h"
#include "odbc/catalog/ODBCCatalogCalls.h"
#include "odbc/handles/ODBCParamTransfer.h"

// C linkage keeps the names unmangled, and the visibility attribute keeps them in the dynamic
// symbol table even in a build that hides symbols by default. The Driver Manager looks entry
// points up by these plain names.
#define QN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qn;

// Library start-up, before the Driver Manager's first call.
__attribute__((constructor)) static void QuillonarLoad() { StartDriver(); }

// Functions not offered yet take their arguments unread.
#pragma GCC diagnostic ignored "-Wunused-parameter"

QN_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE *OutputHandle) {
  // There is no object yet for the handle being made, and the kind of InputHandle depends on
  // HandleType (an environment for a connection, a connection for a statement), so the raw
  // arguments go on without OdbcCall.
  return OdbcAllocHandle(HandleType, InputHandle, OutputHandle);
}

// The target and length pointers are deferred buffers: later fetches write to them, so the
// application must keep them valid until the column is unbound or bound again. The lambda's
// parameter type says which object the handle must stand for; ODBC handles are plain pointers, so
// the compiler would not notice a statement lambda paired with a connection handle.
QN_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                       SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN *StrLen_or_Ind) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) {
    return StmtBindCol(S, ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
  });
}

// One call describes both ends of a parameter: C type, buffer and indicator belong to the
// application's descriptor (APD), direction, SQL type, size and scale to the implementation's
// (IPD), so BindParameter gets both. The buffers are deferred until execution. The lambda returns
// nothing, which leaves the return code to OdbcCall.
QN_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                                             SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                             SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                             SQLLEN *pcbValue) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    TODBCParamTransfer::BindParameter(S, S.Apd(), S.Ipd(), ipar, fParamType, fCType, fSqlType, cbColDef, ibScale,
                                      rgbValue, cbValueMax, pcbValue);
  });
}

QN_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) { return S.ApiBulkOperations(Operation); });
}

QN_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  return OdbcCall(StatementHandle, [](TODBCStatement &S) { return S.ApiCancel(); });
}

// ODBC tells this call from SQLFreeStmt with SQL_CLOSE when no cursor is open (an error here, no
// effect there), so the two reach the statement through separate methods.
QN_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  return OdbcCall(StatementHandle, [](TODBCStatement &S) { return S.ApiCloseCursor(); });
}

// Depending on iField the answer is text in pCharAttr or a number in pNumAttr, so both outputs go
// on together. cbCharAttrMax and pcbCharAttr count bytes even for wide text: 20 bytes hold nine
// UTF-16 units and the terminator.
QN_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField,
                                             SQLPOINTER pCharAttr, SQLSMALLINT cbCharAttrMax, SQLSMALLINT *pcbCharAttr,
                                             SQLLEN *pNumAttr) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    return StmtColAttribute(S, iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr);
  });
}

// Names go on as the pointer and length received, because ODBC gives a null pointer and an empty
// string different meanings and a conversion here could lose the difference. The catalog lambdas
// return nothing: the rows become the statement's result set and the return code comes from
// OdbcCall.
QN_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT hstmt, SQLWCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                                 SQLWCHAR *szSchemaName, SQLSMALLINT cbSchemaName,
                                                 SQLWCHAR *szTableName, SQLSMALLINT cbTableName, SQLWCHAR *szColumnName,
                                                 SQLSMALLINT cbColumnName) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::ColumnPrivileges(S, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                                  szColumnName, cbColumnName);
  });
}

QN_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                        SQLWCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR *szTableName,
                                        SQLSMALLINT cbTableName, SQLWCHAR *szColumnName, SQLSMALLINT cbColumnName) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::Columns(S, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                         szColumnName, cbColumnName);
  });
}

// The three lengths are counts of characters or SQL_NTS; when the call arrives through SQLConnect
// they are counts of bytes instead, and they are passed on unresolved in both cases.
QN_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR *szDSN, SQLSMALLINT cbDSN, SQLWCHAR *szUID,
                                        SQLSMALLINT cbUID, SQLWCHAR *szAuthStr, SQLSMALLINT cbAuthStr) {
  return OdbcConnect(hdbc, szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
}

// Two descriptor handles take part, while the OdbcCall pattern used here turns one handle into one
// object, so DescCopy gets both raw. Order matters: the first is read, the second is changed.
QN_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  return DescCopy(SourceDescHandle, TargetDescHandle);
}

// Unlike in SQLColAttributeW, cbColNameMax and pcbColName count characters: for a column named
// PRICE the length is 5, and the buffer needs 6 units to take the terminator too.
QN_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLWCHAR *szColName,
                                            SQLSMALLINT cbColNameMax, SQLSMALLINT *pcbColName, SQLSMALLINT *pfSqlType,
                                            SQLULEN *pcbColDef, SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    return StmtDescribeCol(S, icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale, pfNullable);
  });
}

// With no text among the arguments, this one export serves ANSI and Unicode applications alike.
// Functions that carry text have a W body in this half and an ANSI wrapper further down.
QN_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT *pfSqlType,
                                             SQLULEN *pcbParamDef, SQLSMALLINT *pibScale, SQLSMALLINT *pfNullable) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    return StmtDescribeParam(S, ipar, pfSqlType, pcbParamDef, pibScale, pfNullable);
  });
}

QN_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) { return OdbcDisconnect(ConnectionHandle); }

QN_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR *szConnStrIn,
                                              SQLSMALLINT cbConnStrIn, SQLWCHAR *szConnStrOut,
                                              SQLSMALLINT cbConnStrOutMax, SQLSMALLINT *pcbConnStrOut,
                                              SQLUSMALLINT fDriverCompletion) {
  return OdbcDriverConnect(hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
                           fDriverCompletion);
}

// Handle is an environment or a connection according to HandleType, and on an environment ODBC
// applies the commit or rollback to its connections. A lambda for one object class could not cover
// both, so the pair goes on unresolved.
QN_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
  return OdbcEndTran(HandleType, Handle, CompletionType);
}

QN_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR *szSqlStr, SQLINTEGER cbSqlStr) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) { return S.ApiExecDirect(szSqlStr, cbSqlStr); });
}

// Runs what an earlier SQLPrepareW left on the statement. A result of SQL_NEED_DATA starts the
// exchange of SQLParamData and SQLPutData calls that supplies the remaining parameter values.
QN_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  return OdbcCall(StatementHandle, [](TODBCStatement &S) { return S.ApiExecute(); });
}

// The ODBC 2 form of a scrolling fetch: row count and row status go to the pointers given in this
// call, whereas SQLFetchScroll takes their addresses from the statement's settings.
QN_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN *pcrow,
                                             SQLUSMALLINT *rgfRowStatus) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) { return S.ApiExtendedFetch(fFetchType, irow, pcrow, rgfRowStatus); });
}

QN_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return OdbcCall(StatementHandle, [](TODBCStatement &S) { return S.ApiFetch(); });
}

// What FetchOffset means depends on the orientation. For SQL_FETCH_RELATIVE it is a signed
// distance: from a rowset starting at row 11, an offset of -5 starts the next one at row 6.
QN_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) { return S.ApiFetchScroll(FetchOrientation, FetchOffset); });
}

// The primary key table's three names must stay ahead of the foreign key table's: both groups have
// the same types, so swapped arguments would compile and turn the question round.
QN_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR *szPkCatalogName, SQLSMALLINT cbPkCatalogName,
                                            SQLWCHAR *szPkSchemaName, SQLSMALLINT cbPkSchemaName,
                                            SQLWCHAR *szPkTableName, SQLSMALLINT cbPkTableName,
                                            SQLWCHAR *szFkCatalogName, SQLSMALLINT cbFkCatalogName,
                                            SQLWCHAR *szFkSchemaName, SQLSMALLINT cbFkSchemaName,
                                            SQLWCHAR *szFkTableName, SQLSMALLINT cbFkTableName) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::ForeignKeys(S, szPkCatalogName, cbPkCatalogName, szPkSchemaName, cbPkSchemaName, szPkTableName,
                             cbPkTableName, szFkCatalogName, cbFkCatalogName, szFkSchemaName, cbFkSchemaName,
                             szFkTableName, cbFkTableName);
  });
}

QN_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return OdbcFreeHandle(HandleType, Handle);
}

QN_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  // SQL_DROP releases the handle itself, so it takes the path of SQLFreeHandle. The other options
  // (SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS) act on a statement that stays alive and run as an
  // ordinary call on it.
  if (Option == SQL_DROP) {
    return OdbcFreeHandle(SQL_HANDLE_STMT, StatementHandle);
  }
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) { return S.ApiFreeStmt(Option); });
}

// rgbValue is typeless: fAttribute decides whether an integer or text is written there. For text,
// cbValueMax and pcbValue count bytes, not characters.
QN_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                               SQLINTEGER cbValueMax, SQLINTEGER *pcbValue) {
  return OdbcGetConnectAttr(hdbc, fAttribute, rgbValue, cbValueMax, pcbValue);
}

// Cursor names are not offered. The lambda captures nothing, so szCursor and pcbCursor keep
// whatever the caller had in them, and only the statement is given to NotSupported.
QN_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT hstmt, SQLWCHAR *szCursor, SQLSMALLINT cbCursorMax,
                                              SQLSMALLINT *pcbCursor) {
  return OdbcCall(hstmt, [](TODBCStatement &S) { NotSupported(S); });
}

// Reads one column of the current row into a buffer given now, not one bound earlier. ODBC lets a
// long value be fetched in pieces by repeating the call: with a 4-byte character buffer, ABCDE
// arrives as ABC and then DE. The position between calls must live in the statement, as nothing is
// kept here.
QN_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                       SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN *StrLen_or_Ind) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) {
    return S.ApiGetData(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
  });
}

// Record 0 stands for the header or the bookmark column; ordinary columns and parameters count
// from 1. iField settles what rgbValue points to, so the pointer goes on without a cast.
QN_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLSMALLINT iField,
                                             SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER *pcbValue) {
  return OdbcCall(
      hdesc, [&](TODBCDescriptors &D) { return DescGetField(D, iRecord, iField, rgbValue, cbValueMax, pcbValue); });
}

QN_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLWCHAR *szName, SQLSMALLINT cbNameMax,
                                           SQLSMALLINT *pcbName, SQLSMALLINT *pfType, SQLSMALLINT *pfSubType,
                                           SQLLEN *pLength, SQLSMALLINT *pPrecision, SQLSMALLINT *pScale,
                                           SQLSMALLINT *pNullable) {
  return OdbcCall(hdesc, [&](TODBCDescriptors &D) {
    return DescGetRec(D, iRecord, szName, cbNameMax, pcbName, pfType, pfSubType, pLength, pPrecision, pScale,
                      pNullable);
  });
}

// Diagnostics are read by handle and type, not through OdbcCall. ODBC wants them left as the
// previous call made them, so a change here must not let reading clear or add records.
QN_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                             SQLSMALLINT fDiagField, SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                                             SQLSMALLINT *pcbDiagInfo) {
  return OdbcGetDiagField(fHandleType, handle, iRecord, fDiagField, rgbDiagInfo, cbDiagInfoMax, pcbDiagInfo);
}

// Callers ask for records 1, 2, 3 and so on until SQL_NO_DATA. szSqlState has no length argument
// and needs room for six units, five characters and a terminator; cbErrorMsgMax counts characters.
QN_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                           SQLWCHAR *szSqlState, SQLINTEGER *pfNativeError, SQLWCHAR *szErrorMsg,
                                           SQLSMALLINT cbErrorMsgMax, SQLSMALLINT *pcbErrorMsg) {
  return OdbcGetDiagRec(fHandleType, handle, iRecord, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                        pcbErrorMsg);
}

// Only the attribute and the value pointer reach the environment. The standard environment
// attributes are integers, for which the two length arguments have no use.
QN_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                          SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  return OdbcCall(EnvironmentHandle, [&](TODBCEnvironment &E) { E.GetAttr(Attribute, Value); });
}

// FunctionId may name one function or ask for the whole table, so Supported points to a single
// value or to an array large enough for that request. Nothing here derives the answer from the
// exports, so whoever adds an entry point must look at GetFunctions as well.
QN_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                            SQLUSMALLINT *Supported) {
  return OdbcCall(ConnectionHandle, [&](TODBCConnection &C) { C.GetFunctions(FunctionId, Supported); });
}

// fInfoType decides whether rgbInfoValue takes text or a number and of what width. cbInfoValueMax
// counts bytes for wide text too: the four characters of ODBC need 10 bytes with the terminator.
QN_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                                        SQLSMALLINT cbInfoValueMax, SQLSMALLINT *pcbInfoValue) {
  return OdbcCall(hdbc, [&](TODBCConnection &C) { C.GetInfo(fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue); });
}

// Only the attribute and the destination go on, so the statement has to know the size of the value
// from fAttribute alone.
QN_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                            SQLINTEGER cbValueMax, SQLINTEGER *pcbValue) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) { return S.GetStmtAttr(fAttribute, rgbValue); });
}

QN_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) { ODBCCatalog::GetTypeInfo(S, DataType); });
}

QN_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  return OdbcCall(hstmt, [](TODBCStatement &S) { return S.ApiMoreResults(); });
}

// The lambda does the work itself: it reads the text, writes it out and records failures on the
// connection. As it returns nothing, a failure reaches OdbcCall only through AddError, so each
// failing path must call it.
QN_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR *szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLWCHAR *szSqlStr,
                                          SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr) {
  return OdbcCall(hdbc, [&](TODBCConnection &C) {
    // The text comes back as given: no escape clause is translated.
    String Text;
    // A text argument that cannot be read ends the call here, before szSqlStr and pcbSqlStr are
    // touched. The bare return suffices because the state has just been recorded.
    if (TSQLState State = GetWideStringArg(szSqlStrIn, cbSqlStrIn, Text, false); State != TSQLState::ssSuccess) {
      C.AddError(State);
      return;
    }
    // Held in 64 bits and narrowed by ClampToInteger only when stored, as pcbSqlStr is a 32-bit
    // output.
    Int64 Length = 0;
    TSQLState State = PutWideStringArg(Text, szSqlStr, cbSqlStrMax, Length, false);
    // Stored before State is looked at, so the caller gets a length even when writing the text
    // ended in a diagnostic. pcbSqlStr may be null when the caller does not want it.
    if (pcbSqlStr != nullptr) {
      *pcbSqlStr = ClampToInteger(Length);
    }
    if (State != TSQLState::ssSuccess) {
      C.AddError(State);
    }
  });
}

QN_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT *pcpar) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) { return S.ApiNumParams(pcpar); });
}

QN_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT *ColumnCount) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) { return S.ApiNumResultCols(ColumnCount); });
}

// Second step of the data-at-execution exchange: after SQL_NEED_DATA, each call names the
// parameter wanted next by returning in Value the pointer the application gave at binding time.
// The call after the last value lets execution go on.
QN_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER *Value) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) { return S.ApiParamData(Value); });
}

// Leaves the prepared statement where SQLExecute, SQLNumParams and SQLDescribeParam expect it.
// cbSqlStr is a count of characters or SQL_NTS and goes on unresolved, so the ANSI wrapper can use
// the same path with bytes.
QN_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR *szSqlStr, SQLINTEGER cbSqlStr) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) { return S.ApiPrepare(szSqlStr, cbSqlStr); });
}

QN_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                            SQLWCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR *szTableName,
                                            SQLSMALLINT cbTableName) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::PrimaryKeys(S, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName);
  });
}

QN_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                                 SQLWCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR *szProcName,
                                                 SQLSMALLINT cbProcName, SQLWCHAR *szColumnName,
                                                 SQLSMALLINT cbColumnName) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::ProcedureColumns(S, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName, cbProcName,
                                  szColumnName, cbColumnName);
  });
}

QN_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                           SQLWCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR *szProcName,
                                           SQLSMALLINT cbProcName) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::Procedures(S, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName, cbProcName);
  });
}

// May be called several times for one character or binary parameter, each piece following the
// last: AB and then CD send ABCD. StrLen_or_Ind is the byte length of this piece alone, or a
// marker such as SQL_NULL_DATA. The next SQLParamData call ends the value.
QN_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) { return S.ApiPutData(Data, StrLen_or_Ind); });
}

QN_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN *RowCount) {
  return OdbcCall(StatementHandle, [&](TODBCStatement &S) { return S.ApiRowCount(RowCount); });
}

// fAttribute decides whether rgbValue is an address or the integer itself stored in the pointer,
// so it must not be dereferenced before the attribute is known.
QN_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                               SQLINTEGER cbValue) {
  return OdbcSetConnectAttr(hdbc, fAttribute, rgbValue, cbValue);
}

QN_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT hstmt, SQLWCHAR *szCursor, SQLSMALLINT cbCursor) {
  return OdbcCall(hstmt, [](TODBCStatement &S) { NotSupported(S); });
}

QN_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                             SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength) {
  return OdbcCall(DescriptorHandle, [&](TODBCDescriptors &D) {
    return DescSetField(D, RecNumber, FieldIdentifier, Value, BufferLength);
  });
}

// Data, StringLength and Indicator are deferred: later fetches or executions use these addresses,
// so the memory must outlive this call. The other arguments are taken by value, and none is text,
// so there is no W form.
QN_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                          SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale,
                                          SQLPOINTER Data, SQLLEN *StringLength, SQLLEN *Indicator) {
  return OdbcCall(DescriptorHandle, [&](TODBCDescriptors &D) {
    return DescSetRec(D, RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength, Indicator);
  });
}

// An integer attribute such as SQL_ATTR_ODBC_VERSION travels inside Value itself, not behind it.
// Applications set the version before they allocate a connection, so this is among an
// environment's first calls.
QN_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                          SQLINTEGER StringLength) {
  return OdbcCall(EnvironmentHandle, [&](TODBCEnvironment &E) { E.SetAttr(Attribute, Value); });
}

// irow counts from 1 within the current rowset, not within the result, and 0 stands for the whole
// rowset. In a rowset starting at row 21, irow 3 is row 23.
QN_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption, SQLUSMALLINT fLock) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) { return S.ApiSetPos(irow, fOption, fLock); });
}

// rgbValue can be the integer itself: a row array size of 100 arrives as a pointer whose value is
// 100. cbValueMax is not passed on, so the statement works from the attribute and this value
// alone.
QN_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                            SQLINTEGER cbValueMax) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) { return S.SetStmtAttr(fAttribute, rgbValue); });
}

QN_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT fColType, SQLWCHAR *szCatalogName,
                                               SQLSMALLINT cbCatalogName, SQLWCHAR *szSchemaName,
                                               SQLSMALLINT cbSchemaName, SQLWCHAR *szTableName, SQLSMALLINT cbTableName,
                                               SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::SpecialColumns(S, fColType, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                cbTableName, fScope, fNullable);
  });
}

QN_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                           SQLWCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR *szTableName,
                                           SQLSMALLINT cbTableName, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::Statistics(S, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                            fUnique, fAccuracy);
  });
}

QN_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT hstmt, SQLWCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                                SQLWCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR *szTableName,
                                                SQLSMALLINT cbTableName) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::TablePrivileges(S, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName);
  });
}

// szTableType is a list of values such as TABLE,VIEW and not a pattern. ODBC also gives a lone %
// in one argument with empty strings in the others a special meaning (list the catalogs, schemas
// or table types), so no argument may be trimmed or given a default here.
QN_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                       SQLWCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR *szTableName,
                                       SQLSMALLINT cbTableName, SQLWCHAR *szTableType, SQLSMALLINT cbTableType) {
  return OdbcCall(hstmt, [&](TODBCStatement &S) {
    ODBCCatalog::Tables(S, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                        szTableType, cbTableType);
  });
}

// The installer's configuration entry point: data sources are configured by the setup
// library, so the driver refuses every request.
QN_EXPORT BOOL INSTAPI ConfigDSNW(HWND hwndParent, WORD fRequest, LPCWSTR lpszDriver, LPCWSTR lpszAttributes) {
  // None of the arguments is read, so requests to add, change or remove a data source get the same
  // answer.
  return 0;  // FALSE
}

// ---- ANSI forms ----
// An ANSI application's text is UTF-8, its lengths and buffer sizes bytes. Left to itself,
// unixODBC widens such text for the W entry points byte by byte outside the Basic
// Multilingual Plane; exporting the ANSI forms keeps it from converting at all (it calls
// the form that matches the application). Each runs its W body with the text arguments read
// and written in the ANSI form (TAnsiTextScope).

namespace {

// Ansi: an ANSI text argument passed through a W body's text parameter; only the argument
// readers and writers look at it, in the ANSI form. Every other argument passes as it is.
SQLWCHAR *Ansi(SQLCHAR *Text) noexcept { return reinterpret_cast<SQLWCHAR *>(Text); }
// Takes the arguments that are not SQLCHAR pointers; for those the plain overload above wins, as a
// non-template is preferred on an equal match. A SQLPOINTER that may hold text also comes through
// here unchanged, since the W bodies declare it as SQLPOINTER too.
template <class T>
T Ansi(T Value) noexcept {
  return Value;
}

// AnsiForm: the W body WForm with the text arguments read and written in the ANSI form.
template <auto WForm, class... TArgs>
SQLRETURN AnsiForm(TArgs... Args) {
  // Must be declared before the call; it lives until WForm has returned, so the readers and
  // writers of text run within it. Without it, UTF-8 bytes would be taken for UTF-16 units.
  TAnsiTextScope Scope;
  // Number, order and values of the arguments stay as given; only the static type of SQLCHAR
  // pointers changes. Each wrapper names WForm explicitly and lets TArgs be deduced, so a missing
  // argument fails to compile.
  return WForm(Ansi(Args)...);
}

}  // namespace

// CharacterAttribute is a SQLPOINTER and is not cast; the scope alone decides the form of the
// text. BufferLength counts bytes in both forms and needs no conversion.
QN_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                            SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute,
                                            SQLSMALLINT BufferLength, SQLSMALLINT *StringLength,
                                            SQLLEN *NumericAttribute) {
  return AnsiForm<SQLColAttributeW>(StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                                    StringLength, NumericAttribute);
}

QN_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                                SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szTableName,
                                                SQLSMALLINT cbTableName, SQLCHAR *szColumnName,
                                                SQLSMALLINT cbColumnName) {
  return AnsiForm<SQLColumnPrivilegesW>(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                        cbTableName, szColumnName, cbColumnName);
}

// Parameter names differ from those of the W form, but AnsiForm goes by position: each name must
// be followed directly by its own length.
QN_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR *CatalogName, SQLSMALLINT NameLength1,
                                       SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName,
                                       SQLSMALLINT NameLength3, SQLCHAR *ColumnName, SQLSMALLINT NameLength4) {
  return AnsiForm<SQLColumnsW>(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName,
                               NameLength3, ColumnName, NameLength4);
}

QN_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR *ServerName, SQLSMALLINT NameLength1,
                                       SQLCHAR *UserName, SQLSMALLINT NameLength2, SQLCHAR *Authentication,
                                       SQLSMALLINT NameLength3) {
  return AnsiForm<SQLConnectW>(ConnectionHandle, ServerName, NameLength1, UserName, NameLength2, Authentication,
                               NameLength3);
}

// BufferLength and NameLength count bytes here but characters in the W form: a column named Größe
// has 5 characters and takes 7 bytes of UTF-8.
QN_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR *ColumnName,
                                           SQLSMALLINT BufferLength, SQLSMALLINT *NameLength, SQLSMALLINT *DataType,
                                           SQLULEN *ColumnSize, SQLSMALLINT *DecimalDigits, SQLSMALLINT *Nullable) {
  return AnsiForm<SQLDescribeColW>(StatementHandle, ColumnNumber, ColumnName, BufferLength, NameLength, DataType,
                                   ColumnSize, DecimalDigits, Nullable);
}

QN_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR *szConnStrIn, SQLSMALLINT cbConnStrIn,
                                             SQLCHAR *szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                             SQLSMALLINT *pcbConnStrOut, SQLUSMALLINT fDriverCompletion) {
  return AnsiForm<SQLDriverConnectW>(hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
                                     fDriverCompletion);
}

// The scope ends when this call returns, so it covers the reading of the statement text but not
// later calls that fetch the rows.
QN_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR *StatementText, SQLINTEGER TextLength) {
  return AnsiForm<SQLExecDirectW>(StatementHandle, StatementText, TextLength);
}

// A null name stays null through the cast, so a table the caller left out is still recognisable as
// left out in SQLForeignKeysW.
QN_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR *szPkCatalogName, SQLSMALLINT cbPkCatalogName,
                                           SQLCHAR *szPkSchemaName, SQLSMALLINT cbPkSchemaName, SQLCHAR *szPkTableName,
                                           SQLSMALLINT cbPkTableName, SQLCHAR *szFkCatalogName,
                                           SQLSMALLINT cbFkCatalogName, SQLCHAR *szFkSchemaName,
                                           SQLSMALLINT cbFkSchemaName, SQLCHAR *szFkTableName,
                                           SQLSMALLINT cbFkTableName) {
  return AnsiForm<SQLForeignKeysW>(hstmt, szPkCatalogName, cbPkCatalogName, szPkSchemaName, cbPkSchemaName,
                                   szPkTableName, cbPkTableName, szFkCatalogName, cbFkCatalogName, szFkSchemaName,
                                   cbFkSchemaName, szFkTableName, cbFkTableName);
}

QN_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  return AnsiForm<SQLGetConnectAttrW>(ConnectionHandle, Attribute, Value, BufferLength, StringLength);
}

QN_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR *CursorName, SQLSMALLINT BufferLength,
                                             SQLSMALLINT *NameLength) {
  return AnsiForm<SQLGetCursorNameW>(StatementHandle, CursorName, BufferLength, NameLength);
}

QN_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                            SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                                            SQLINTEGER *StringLength) {
  return AnsiForm<SQLGetDescFieldW>(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, StringLength);
}

QN_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR *Name,
                                          SQLSMALLINT BufferLength, SQLSMALLINT *StringLength, SQLSMALLINT *Type,
                                          SQLSMALLINT *SubType, SQLLEN *Length, SQLSMALLINT *Precision,
                                          SQLSMALLINT *Scale, SQLSMALLINT *Nullable) {
  return AnsiForm<SQLGetDescRecW>(DescriptorHandle, RecNumber, Name, BufferLength, StringLength, Type, SubType, Length,
                                  Precision, Scale, Nullable);
}

QN_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                            SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                            SQLSMALLINT *StringLength) {
  return AnsiForm<SQLGetDiagFieldW>(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength,
                                    StringLength);
}

// Does not use AnsiForm, because the state is written as wide units even within the scope: casting
// Sqlstate would let 12 bytes land in a buffer meant for 6.
QN_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                          SQLCHAR *Sqlstate, SQLINTEGER *NativeError, SQLCHAR *MessageText,
                                          SQLSMALLINT BufferLength, SQLSMALLINT *TextLength) {
  TAnsiTextScope Scope;
  // The five-character state is written as it is read: in UTF-16, narrowed here.
  SQLWCHAR State[6] = {0};
  // A null Sqlstate goes on as null rather than being replaced by State, so the W body still sees
  // that the caller does not want it. MessageText alone needs the cast.
  SQLRETURN R = SQLGetDiagRecW(HandleType, Handle, RecNumber, Sqlstate != nullptr ? State : nullptr, NativeError,
                               Ansi(MessageText), BufferLength, TextLength);
  // On SQL_NO_DATA or an error the caller's buffer stays as it was. SQL_SUCCESS_WITH_INFO passes
  // the test, so a message that was cut short still comes with its state.
  if (Sqlstate != nullptr && SQL_SUCCEEDED(R)) {
    // Six units include the terminator: for 42S02 the first five are the characters and State[5],
    // which is 0, ends the string.
    for (size_t I = 0; I < 6; ++I) {
      // A unit of 0x80 or more is not a single byte in UTF-8, so it becomes a question mark; this
      // keeps one byte per unit and the output at six bytes.
      Sqlstate[I] = static_cast<SQLCHAR>(State[I] < 0x80 ? State[I] : u'?');
    }
  }
  return R;
}

// InfoType alone tells whether the answer is text. If it is, the ODBC of the W form's example
// needs 5 bytes here with its terminator, not 10.
QN_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                                       SQLSMALLINT BufferLength, SQLSMALLINT *StringLength) {
  return AnsiForm<SQLGetInfoW>(ConnectionHandle, InfoType, InfoValue, BufferLength, StringLength);
}

QN_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                           SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  return AnsiForm<SQLGetStmtAttrW>(StatementHandle, Attribute, Value, BufferLength, StringLength);
}

QN_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return AnsiForm<SQLGetTypeInfoW>(StatementHandle, DataType);
}

// The scope covers both the reading and the writing in the W body, so text goes in and comes out
// as UTF-8 and the lengths are bytes on both sides.
QN_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR *szSqlStrIn, SQLINTEGER cbSqlStrIn, SQLCHAR *szSqlStr,
                                         SQLINTEGER cbSqlStrMax, SQLINTEGER *pcbSqlStr) {
  return AnsiForm<SQLNativeSqlW>(hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
}

// TextLength counts bytes: SELECT 'é' is 10 characters but 11 bytes, and a length of 10 would cut
// off the closing quote.
QN_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR *StatementText, SQLINTEGER TextLength) {
  return AnsiForm<SQLPrepareW>(StatementHandle, StatementText, TextLength);
}

QN_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                           SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szTableName,
                                           SQLSMALLINT cbTableName) {
  return AnsiForm<SQLPrimaryKeysW>(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                   cbTableName);
}

QN_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                                SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szProcName,
                                                SQLSMALLINT cbProcName, SQLCHAR *szColumnName,
                                                SQLSMALLINT cbColumnName) {
  return AnsiForm<SQLProcedureColumnsW>(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName,
                                        cbProcName, szColumnName, cbColumnName);
}

QN_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                          SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szProcName,
                                          SQLSMALLINT cbProcName) {
  return AnsiForm<SQLProceduresW>(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName,
                                  cbProcName);
}

// Value goes on uncast, so an integer stored in the pointer keeps its value, while a text
// attribute is read in the ANSI form with StringLength in bytes.
QN_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER StringLength) {
  return AnsiForm<SQLSetConnectAttrW>(ConnectionHandle, Attribute, Value, StringLength);
}

QN_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR *CursorName, SQLSMALLINT NameLength) {
  return AnsiForm<SQLSetCursorNameW>(StatementHandle, CursorName, NameLength);
}

QN_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                            SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength) {
  return AnsiForm<SQLSetDescFieldW>(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength);
}

QN_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                           SQLINTEGER StringLength) {
  return AnsiForm<SQLSetStmtAttrW>(StatementHandle, Attribute, Value, StringLength);
}

// The parameter named Scope is the ODBC row identifier scope and has nothing to do with the
// TAnsiTextScope that AnsiForm opens.
QN_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                              SQLCHAR *CatalogName, SQLSMALLINT NameLength1, SQLCHAR *SchemaName,
                                              SQLSMALLINT NameLength2, SQLCHAR *TableName, SQLSMALLINT NameLength3,
                                              SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  return AnsiForm<SQLSpecialColumnsW>(StatementHandle, IdentifierType, CatalogName, NameLength1, SchemaName,
                                      NameLength2, TableName, NameLength3, Scope, Nullable);
}

// Reserved is the argument that SQLStatisticsW calls fAccuracy; position, not name, links the two.
QN_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR *CatalogName, SQLSMALLINT NameLength1,
                                          SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName,
                                          SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  return AnsiForm<SQLStatisticsW>(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName,
                                  NameLength3, Unique, Reserved);
}

QN_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR *szCatalogName, SQLSMALLINT cbCatalogName,
                                               SQLCHAR *szSchemaName, SQLSMALLINT cbSchemaName, SQLCHAR *szTableName,
                                               SQLSMALLINT cbTableName) {
  return AnsiForm<SQLTablePrivilegesW>(hstmt, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                       cbTableName);
}

QN_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR *CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR *SchemaName, SQLSMALLINT NameLength2, SQLCHAR *TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR *TableType, SQLSMALLINT NameLength4) {
  return AnsiForm<SQLTablesW>(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName,
                              NameLength3, TableType, NameLength4);
}

QN_EXPORT BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
  // No text is read, so no TAnsiTextScope is needed.
  return 0;  // FALSE, as ConfigDSNW
}
