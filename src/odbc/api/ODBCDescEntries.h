// The descriptor entry points: SQLGetDescFieldW, SQLSetDescFieldW, SQLGetDescRecW,
// SQLSetDescRec and SQLCopyDesc. Each runs inside the API frame on its descriptor handle,
// records its states on it and returns the call's code.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace qn {

class TODBCDescriptors;

SQLRETURN DescGetField(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                       SQLINTEGER BufferLength, SQLINTEGER *StringLength);
SQLRETURN DescSetField(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                       SQLINTEGER BufferLength);
SQLRETURN DescGetRec(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLWCHAR *Name, SQLSMALLINT BufferLength,
                     SQLSMALLINT *StringLength, SQLSMALLINT *Type, SQLSMALLINT *SubType, SQLLEN *Length,
                     SQLSMALLINT *Precision, SQLSMALLINT *Scale, SQLSMALLINT *Nullable);
SQLRETURN DescSetRec(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                     SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN *StringLength,
                     SQLLEN *Indicator);
// DescCopy: the whole call, handle checks included: SQL_INVALID_HANDLE when either handle
// is not a live descriptor; both have their diagnostics cleared; an exception of the copy
// becomes HY000 on the target.
SQLRETURN DescCopy(SQLHDESC SourceHandle, SQLHDESC TargetHandle) noexcept;

}  // namespace qn
