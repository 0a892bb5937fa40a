/*
 * Answers a statement's metadata calls from its descriptors and binds result columns to
 * application buffers. The column calls first check the call sequence and run a pending prepare,
 * and only then look the column up in the IRD; parameters are described from the IPD or by the
 * server, and binding writes to the ARD. States are recorded on the statement, and a call that is
 * not refused outright returns what ReturnCode() makes of them. The diagnostics must therefore be
 * cleared before each call, which OdbcCall does.
 */
#include "odbc/api/ODBCColumnEntries.h"

#include "odbc/api/ODBCArgs.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescRecords.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCStatement.h"

namespace qn {

namespace {

// Gives SQL_ERROR whatever State is, so a refusal does not depend on how ReturnCode() would rate
// it.
SQLRETURN Fail(TODBCObject &Obj, TSQLState State) {
  Obj.AddError(State);
  return SQL_ERROR;
}

// Described: the sequence check of the describing functions and the delayed preparation.
// SQL_SUCCESS to go on.
SQLRETURN Described(TODBCStatement &S) {
  switch (S.State()) {
    // In these states the call is out of sequence, so HY010 is returned before a prepare is tried.
    case TStatementState::ssInactive:
    case TStatementState::ssNeedParamData:
    case TStatementState::ssParamDataAvailable:
    case TStatementState::ssNeedColumnData:
      return Fail(S, TSQLState::ssHY010);
    default:
      break;
  }
  // Only SQL_ERROR stops the call. After any other result the description goes on, and a warning
  // recorded on S still counts in the final ReturnCode().
  if (S.NeedToPrepare() && S.RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// Column: the IRD record of a column (0: the bookmark column), or nullptr after recording
// 07005 or 07009.
TIRDesc *Column(TODBCStatement &S, SQLUSMALLINT ColumnNumber) {
  TODBCDescriptors &Ird = S.Ird();
  // This test comes first, so without a result set even column 0 or an out-of-range number gets
  // 07005 and not 07009.
  if (Ird.Count() == 0) {
    S.AddError(TSQLState::ss07005);
    return nullptr;
  }
  // With 3 columns, 1 to 3 pass and 4 gets 07009; 0 passes only while bookmarks are on.
  if (ColumnNumber > Ird.Count() || (ColumnNumber == 0 && S.UseBookmarks() == TUseBookmarks::ubOff)) {
    S.AddError(TSQLState::ss07009);
    return nullptr;
  }
  if (ColumnNumber == 0) {
    // The cast gives null both for a missing bookmark record and for one of another class; either
    // way the caller gets 07009.
    auto *Bookmark = dynamic_cast<TIRDesc *>(Ird.Bookmark());
    if (Bookmark == nullptr) {
      S.AddError(TSQLState::ss07009);
    }
    return Bookmark;
  }
  return &Ird.GetIRItem(ColumnNumber);
}

// For these types ODBC's decimal digits are the digits of the fractional seconds, which a
// descriptor keeps in its precision and not in its scale.
bool HasFractionalSeconds(SmallInt Concise) noexcept {
  switch (Concise) {
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return true;
    default:
      return false;
  }
}

// Types whose size is a number of digits, so that it is read from the precision. The approximate
// types belong here too.
bool IsDecimalType(SmallInt Concise) noexcept {
  return Concise == SQL_NUMERIC || Concise == SQL_DECIMAL || Concise == SQL_FLOAT || Concise == SQL_REAL ||
         Concise == SQL_DOUBLE;
}

}  // namespace

SQLRETURN StmtDescribeCol(TODBCStatement &S, SQLUSMALLINT ColumnNumber, SQLWCHAR *ColumnName, SQLSMALLINT BufferLength,
                          SQLSMALLINT *NameLength, SQLSMALLINT *DataType, SQLULEN *ColumnSize,
                          SQLSMALLINT *DecimalDigits, SQLSMALLINT *Nullable) {
  if (Described(S) == SQL_ERROR) {
    return SQL_ERROR;
  }
  TIRDesc *Rec = Column(S, ColumnNumber);
  if (Rec == nullptr) {
    return SQL_ERROR;
  }
  Int64 Length = 0;
  // The outcome is not tested: a state from copying the name stays on S, the other outputs are
  // still filled, and ReturnCode() reports it at the end.
  S.CheckError(PutWideStringArg(Rec->GetName(), ColumnName, BufferLength, Length, false));
  // Each output is optional, and a null pointer skips just that value.
  if (NameLength != nullptr) {
    *NameLength = ClampToSmallInt(Length);
  }
  if (DataType != nullptr) {
    *DataType = Rec->GetConciseType();
  }
  if (ColumnSize != nullptr) {
    *ColumnSize = static_cast<SQLULEN>(Rec->GetColumnSize());
  }
  if (DecimalDigits != nullptr) {
    *DecimalDigits = Rec->GetScale();
  }
  if (Nullable != nullptr) {
    *Nullable = Rec->GetNullable();
  }
  return S.ReturnCode();
}

SQLRETURN StmtColAttribute(TODBCStatement &S, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                           SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength,
                           SQLLEN *NumericAttribute) {
  if (Described(S) == SQL_ERROR) {
    return SQL_ERROR;
  }
  auto Number = [&](SQLLEN Value) {
    if (NumericAttribute != nullptr) {
      *NumericAttribute = Value;
    }
    return S.ReturnCode();
  };
  // Answered before the column lookup, so ColumnNumber is ignored and a statement without a result
  // set reports 0 instead of failing with 07005.
  if (FieldIdentifier == SQL_DESC_COUNT || FieldIdentifier == SQL_COLUMN_COUNT) {
    return Number(S.Ird().Count());
  }
  TIRDesc *Rec = Column(S, ColumnNumber);
  if (Rec == nullptr) {
    return SQL_ERROR;
  }
  // Text fields fill only the character buffer and its length; NumericAttribute is left alone,
  // just as Number leaves the text outputs alone.
  auto Text = [&](const String &Value) {
    Int64 Length = 0;
    S.CheckError(PutWideStringArg(Value, CharacterAttribute, BufferLength, Length, true));
    if (StringLength != nullptr) {
      *StringLength = ClampToSmallInt(Length);
    }
    return S.ReturnCode();
  };
  // ODBC 2 identifiers have labels of their own only where their value differs from the ODBC 3
  // one; equal values would be duplicate case labels.
  switch (FieldIdentifier) {
    case SQL_COLUMN_NAME:
    case SQL_DESC_NAME:
      return Text(Rec->GetName());
    case SQL_DESC_CONCISE_TYPE:
      return Number(Rec->GetConciseType());
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_LENGTH:
      return Number(Rec->GetColumnSize());
    case SQL_COLUMN_PRECISION:
      // The ODBC 2 precision is the column size: digits, characters or display length.
      return Number(Rec->GetColumnSize());
    case SQL_DESC_PRECISION:
      return Number(Rec->GetPrecision());
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE:
      return Number(Rec->GetScale());
    case SQL_DESC_DISPLAY_SIZE:
      return Number(Rec->GetDisplaySize());
    case SQL_COLUMN_NULLABLE:
    case SQL_DESC_NULLABLE:
      return Number(Rec->GetNullable());
    case SQL_DESC_UNSIGNED:
      return Number(Rec->GetUnsigned());
    case SQL_DESC_FIXED_PREC_SCALE:
      return Number(Rec->GetFixedPrecScale());
    case SQL_DESC_UPDATABLE:
      return Number(Rec->GetUpdatable());
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      return Number(Rec->GetAutoUniqueValue());
    case SQL_DESC_CASE_SENSITIVE:
      return Number(Rec->GetCaseSensitive());
    case SQL_DESC_SEARCHABLE:
      return Number(Rec->GetSearchable());
    case SQL_DESC_TYPE_NAME:
      return Text(Rec->GetTypeName());
    case SQL_DESC_TABLE_NAME:
      return Text(Rec->GetTableName());
    case SQL_DESC_SCHEMA_NAME:
      return Text(Rec->GetSchemaName());
    case SQL_DESC_CATALOG_NAME:
      return Text(Rec->GetCatalogName());
    case SQL_DESC_LABEL:
      return Text(Rec->GetLabel());
    case SQL_DESC_BASE_COLUMN_NAME:
      return Text(Rec->GetBaseColumnName());
    case SQL_DESC_BASE_TABLE_NAME:
      return Text(Rec->GetBaseTableName());
    case SQL_DESC_LITERAL_PREFIX:
      return Text(Rec->GetLiteralPrefix());
    case SQL_DESC_LITERAL_SUFFIX:
      return Text(Rec->GetLiteralSuffix());
    case SQL_DESC_LOCAL_TYPE_NAME:
      return Text(Rec->GetLocalTypeName());
    case SQL_DESC_NUM_PREC_RADIX:
      return Number(Rec->GetNumPrecRadix());
    case SQL_DESC_TYPE:
      return Number(Rec->GetType());
    case SQL_DESC_UNNAMED:
      return Number(Rec->GetUnnamed());
    case SQL_DESC_OCTET_LENGTH:
      return Number(Rec->GetOctetLength());
    case 1201:
      return Number(256);
    case 1211:
    case 1212:
      return Number(0);
    default:
      return Fail(S, TSQLState::ssHY091);
  }
}

SQLRETURN StmtBindCol(TODBCStatement &S, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                      SQLLEN BufferLength, SQLLEN *StrLenOrInd) {
  // All the refusals up to the bookmark check come before the ARD is touched, so a refused call
  // leaves the existing binding as it was. They apply to unbinding as well.
  if (!IsValidCType(TargetType)) {
    return Fail(S, TSQLState::ssHY003);
  }
  if (BufferLength < 0) {
    return Fail(S, TSQLState::ssHY090);
  }
  if (ColumnNumber == 0 && S.UseBookmarks() == TUseBookmarks::ubOff) {
    return Fail(S, TSQLState::ss07006);
  }
  TODBCDescriptors &Ard = S.Ard();
  if (TargetValue == nullptr) {
    if (ColumnNumber == 0) {
      Ard.ReleaseBookmark();
    } else if (ColumnNumber == Ard.Count()) {
      // The last record goes, then every unbound record below it.
      Integer Count = Ard.Count() - 1;
      // With columns 1, 2 and 5 bound, unbinding 5 starts at 4, passes the unbound 4 and 3 and
      // ends with a count of 2. With nothing bound below, it ends at 0.
      while (Count > 0 && Ard.GetAppItem(Count).DataPtr() == nullptr) {
        --Count;
      }
      Ard.SetCount(Count);
    } else if (ColumnNumber < Ard.Count()) {
      // A record below the last one keeps its place, so the columns after it keep their numbers. A
      // column beyond the count has no binding, and unbinding it succeeds without a change.
      TAppDesc &Rec = Ard.GetAppItem(ColumnNumber);
      Rec.SetDataPtr(nullptr);
      Rec.SetChanged(true);
    }
    return S.ReturnCode();
  }
  TAppDesc *Rec = nullptr;
  if (ColumnNumber == 0) {
    Ard.AllocBookmark();
    Rec = dynamic_cast<TAppDesc *>(Ard.Bookmark());
    QN_ASSERT(Rec != nullptr, u"Bookmark record of an application descriptor");
  } else {
    // The record must exist before it is fetched. Binding column 5 at a count of 2 raises the
    // count to 5, and this call gives columns 3 and 4 no buffer.
    if (ColumnNumber > Ard.Count()) {
      Ard.SetCount(ColumnNumber);
    }
    Rec = &Ard.GetAppItem(ColumnNumber);
  }
  // Type and length go in before the data pointer, because SetDataPtr can refuse the record and
  // should find the new values there. HY021 is ODBC's state for inconsistent descriptor
  // information.
  Rec->SetConciseType(TargetType);
  Rec->SetOctetLength(BufferLength);
  if (!Rec->SetDataPtr(TargetValue)) {
    return Fail(S, TSQLState::ssHY021);
  }
  // SQLBindCol has one argument for both the null indicator and the length, so both descriptor
  // fields point to the same variable.
  Rec->SetIndicatorPtr(StrLenOrInd);
  Rec->SetOctetLengthPtr(StrLenOrInd);
  Rec->SetChanged(true);
  return S.ReturnCode();
}

SQLRETURN StmtDescribeParam(TODBCStatement &S, SQLUSMALLINT ParameterNumber, SQLSMALLINT *DataType,
                            SQLULEN *ParameterSize, SQLSMALLINT *DecimalDigits, SQLSMALLINT *Nullable) {
  // The same sequence check as in Described, but without its prepare: a parameter the application
  // has typed is described without one.
  switch (S.State()) {
    case TStatementState::ssInactive:
    case TStatementState::ssNeedParamData:
    case TStatementState::ssParamDataAvailable:
    case TStatementState::ssNeedColumnData:
      return Fail(S, TSQLState::ssHY010);
    default:
      break;
  }
  TODBCDescriptors &Ipd = S.IPDs();
  // Parameters count from 1 and have no bookmark, so 0 is refused like a number past the last
  // marker.
  if (ParameterNumber == 0 || ParameterNumber > Ipd.Count()) {
    return Fail(S, TSQLState::ss07009);
  }
  // A marker the application has not typed is described as the server sees it: the
  // statement is prepared now (its delayed prepare), so that the server's parameter
  // description is at hand.
  if (Ipd.GetIPItem(ParameterNumber).GetConciseType() == SQL_UNKNOWN_TYPE) {
    if (S.NeedToPrepare() && S.RunPrepare() == SQL_ERROR) {
      return SQL_ERROR;
    }
    SmallInt Type = 0;
    SQLULEN Size = 0;
    SmallInt Digits = 0;
    // When the server gives no description, control falls through to the IPD record, as for a
    // typed parameter.
    if (S.DescribeParamFromServer(ParameterNumber, Type, Size, Digits)) {
      if (DataType != nullptr) {
        *DataType = Type;
      }
      if (ParameterSize != nullptr) {
        *ParameterSize = Size;
      }
      if (DecimalDigits != nullptr) {
        *DecimalDigits = Digits;
      }
      if (Nullable != nullptr) {
        *Nullable = SQL_NULLABLE;
      }
      return S.ReturnCode();
    }
  }
  S.CheckParamDesc(ParameterNumber);
  TIPDesc &Rec = Ipd.GetIPItem(ParameterNumber);
  const SmallInt Concise = Rec.GetConciseType();
  if (DataType != nullptr) {
    *DataType = Concise;
  }
  // A NUMERIC(10,2) parameter reports its precision, 10, while a VARCHAR(50) reports its length,
  // 50.
  if (ParameterSize != nullptr) {
    *ParameterSize = static_cast<SQLULEN>(IsDecimalType(Concise) ? Rec.GetPrecision() : Rec.GetLength());
  }
  // A timestamp with 6 fractional digits reports 6 from its precision; NUMERIC(10,2) reports its
  // scale, 2.
  if (DecimalDigits != nullptr) {
    *DecimalDigits = HasFractionalSeconds(Concise) ? Rec.GetPrecision() : Rec.GetScale();
  }
  if (Nullable != nullptr) {
    *Nullable = SQL_NULLABLE;
  }
  return S.ReturnCode();
}

}  // namespace qn
