// The column entry points of a statement: SQLDescribeColW, SQLColAttributeW, SQLBindCol
// and SQLDescribeParam. Each runs inside the API frame on its statement handle, records
// its states there and returns the call's code.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace qn {

class TODBCStatement;

SQLRETURN StmtDescribeCol(TODBCStatement &S, SQLUSMALLINT ColumnNumber, SQLWCHAR *ColumnName, SQLSMALLINT BufferLength,
                          SQLSMALLINT *NameLength, SQLSMALLINT *DataType, SQLULEN *ColumnSize,
                          SQLSMALLINT *DecimalDigits, SQLSMALLINT *Nullable);
SQLRETURN StmtColAttribute(TODBCStatement &S, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                           SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength,
                           SQLLEN *NumericAttribute);
// StmtBindCol: binds (TargetValue set) or unbinds column ColumnNumber of the current ARD.
SQLRETURN StmtBindCol(TODBCStatement &S, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                      SQLLEN BufferLength, SQLLEN *StrLenOrInd);
SQLRETURN StmtDescribeParam(TODBCStatement &S, SQLUSMALLINT ParameterNumber, SQLSMALLINT *DataType,
                            SQLULEN *ParameterSize, SQLSMALLINT *DecimalDigits, SQLSMALLINT *Nullable);

}  // namespace qn
