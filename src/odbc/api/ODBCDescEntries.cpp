#include "odbc/api/ODBCDescEntries.h"

#include <cstring>

#include "odbc/api/ODBCArgs.h"
#include "odbc/handles/ODBCDescRecords.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/api/ODBCCall.h"

namespace qn {

namespace {

using TKind = TODBCDescriptorType;

bool IsAppKind(TKind Kind) noexcept {
  return Kind == TKind::dtCustom || Kind == TKind::dtARD || Kind == TKind::dtAPD;
}

SQLRETURN Fail(TODBCObject &Obj, TSQLState State) {
  Obj.AddError(State);
  return SQL_ERROR;
}

template <class T>
void Put(SQLPOINTER Value, T V) {
  CheckOutPointer(Value, "ValuePtr");
  std::memcpy(Value, &V, sizeof(V));
}

void PutText(TODBCDescriptors &D, StringView Text, SQLPOINTER Value, SQLINTEGER BufferLength,
             SQLINTEGER *StringLength) {
  Int64 Length = 0;
  D.CheckError(PutWideStringArg(Text, Value, BufferLength, Length, true));
  if (StringLength != nullptr) {
    *StringLength = ClampToInteger(Length);
  }
}

// ReadyToRead: an implementation row descriptor is read only for a statement that has
// left its inactive state; a delayed preparation runs first. SQL_SUCCESS to go on.
SQLRETURN ReadyToRead(TODBCDescriptors &D) {
  if (D.DescType() != TKind::dtIRD || D.Statement() == nullptr) {
    return SQL_SUCCESS;
  }
  TODBCStatement &S = *D.Statement();
  if (S.State() == TStatementState::ssInactive) {
    return Fail(D, TSQLState::ssHY007);
  }
  if (S.NeedToPrepare() && S.RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// RecordFor: the record RecNumber names (0: the bookmark record), or nullptr after
// recording 07009. Numbers above the count are the caller's to handle.
TODBCBaseDescriptor *RecordFor(TODBCDescriptors &D, SQLSMALLINT RecNumber) {
  if (RecNumber == 0) {
    if (D.DescType() == TKind::dtAPD || D.DescType() == TKind::dtIPD || D.Bookmark() == nullptr) {
      D.AddError(TSQLState::ss07009);
      return nullptr;
    }
    return D.Bookmark();
  }
  return &D.GetItem(RecNumber);
}

Integer LowInteger(SQLPOINTER Value) noexcept {
  return static_cast<Integer>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Value)));
}

SmallInt LowSmallInt(SQLPOINTER Value) noexcept {
  return static_cast<SmallInt>(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Value)));
}

SQLLEN WholeLen(SQLPOINTER Value) noexcept { return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(Value)); }

SQLRETURN GetRecordField(TODBCDescriptors &D, TODBCBaseDescriptor &Rec, SQLSMALLINT FieldIdentifier,
                         SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  const TKind Kind = D.DescType();
  const bool IsIRD = Kind == TKind::dtIRD;
  const bool IsIPD = Kind == TKind::dtIPD;
  auto *Row = dynamic_cast<TIRDesc *>(&Rec);
  auto *Param = dynamic_cast<TIPDesc *>(&Rec);
  auto *App = dynamic_cast<TAppDesc *>(&Rec);
  switch (FieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE:
      Put<SQLSMALLINT>(Value, Rec.GetConciseType());
      break;
    case SQL_DESC_DISPLAY_SIZE:
      if (Row != nullptr) {
        Put<SQLLEN>(Value, Row->GetDisplaySize());
      }
      break;
    case SQL_DESC_UNSIGNED:
      if (IsIRD || IsIPD) {
        Put<SQLSMALLINT>(Value, Rec.GetUnsigned());
      }
      break;
    case SQL_DESC_FIXED_PREC_SCALE:
      if (Row != nullptr) {
        Put<SQLSMALLINT>(Value, Row->GetFixedPrecScale());
      } else if (Param != nullptr) {
        Put<SQLSMALLINT>(Value, Param->GetFixedPrecScale());
      }
      break;
    case SQL_DESC_UPDATABLE:
      if (Row != nullptr) {
        Put<SQLSMALLINT>(Value, Row->GetUpdatable());
      }
      break;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      if (Row != nullptr) {
        Put<SQLINTEGER>(Value, Row->GetAutoUniqueValue());
      }
      break;
    case SQL_DESC_CASE_SENSITIVE:
      if (Row != nullptr) {
        Put<SQLINTEGER>(Value, Row->GetCaseSensitive());
      } else if (Param != nullptr) {
        Put<SQLINTEGER>(Value, Param->GetCaseSensitive());
      }
      break;
    case SQL_DESC_SEARCHABLE:
      if (Row != nullptr) {
        Put<SQLSMALLINT>(Value, Row->GetSearchable());
      }
      break;
    case SQL_DESC_TYPE_NAME:
      if (Row != nullptr) {
        PutText(D, Row->GetTypeName(), Value, BufferLength, StringLength);
      } else if (Param != nullptr) {
        PutText(D, Param->GetTypeName(), Value, BufferLength, StringLength);
      }
      break;
    case SQL_DESC_LOCAL_TYPE_NAME:
      if (Row != nullptr) {
        PutText(D, Row->GetLocalTypeName(), Value, BufferLength, StringLength);
      } else if (Param != nullptr) {
        PutText(D, Param->GetLocalTypeName(), Value, BufferLength, StringLength);
      }
      break;
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
      if (Row != nullptr) {
        String Text;
        switch (FieldIdentifier) {
          case SQL_DESC_TABLE_NAME:
            Text = Row->GetTableName();
            break;
          case SQL_DESC_BASE_TABLE_NAME:
            Text = Row->GetBaseTableName();
            break;
          case SQL_DESC_SCHEMA_NAME:
            Text = Row->GetSchemaName();
            break;
          case SQL_DESC_CATALOG_NAME:
            Text = Row->GetCatalogName();
            break;
          case SQL_DESC_LABEL:
            Text = Row->GetLabel();
            break;
          case SQL_DESC_BASE_COLUMN_NAME:
            Text = Row->GetBaseColumnName();
            break;
          case SQL_DESC_LITERAL_PREFIX:
            Text = Row->GetLiteralPrefix();
            break;
          default:
            Text = Row->GetLiteralSuffix();
            break;
        }
        PutText(D, Text, Value, BufferLength, StringLength);
      }
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      Put<SQLINTEGER>(Value, Rec.GetDatetimeIntervalPrecision());
      break;
    case SQL_DESC_NUM_PREC_RADIX:
      Put<SQLINTEGER>(Value, Rec.GetNumPrecRadix());
      break;
    case SQL_DESC_PARAMETER_TYPE:
      if (Param != nullptr) {
        Put<SQLSMALLINT>(Value, Param->GetParameterType());
      }
      break;
    case SQL_DESC_ROWVER:
      if (Row != nullptr) {
        Put<SQLSMALLINT>(Value, Row->GetRowver());
      } else if (Param != nullptr) {
        Put<SQLSMALLINT>(Value, Param->GetRowver());
      }
      break;
    case SQL_DESC_TYPE:
      Put<SQLSMALLINT>(Value, Rec.GetType());
      break;
    case SQL_DESC_LENGTH:
      Put<SQLLEN>(Value, Rec.GetColumnSize());
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
      Put<SQLLEN *>(Value, App != nullptr ? App->OctetLengthPtr() : nullptr);
      break;
    case SQL_DESC_PRECISION:
      Put<SQLSMALLINT>(Value, Rec.GetPrecision());
      break;
    case SQL_DESC_SCALE:
      Put<SQLSMALLINT>(Value, Rec.GetScale());
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      Put<SQLSMALLINT>(Value, Rec.GetDatetimeIntervalCode());
      break;
    case SQL_DESC_NULLABLE:
      if (Row != nullptr) {
        Put<SQLSMALLINT>(Value, Row->GetNullable());
      } else if (Param != nullptr) {
        Put<SQLSMALLINT>(Value, Param->GetNullable());
      }
      break;
    case SQL_DESC_INDICATOR_PTR:
      Put<SQLLEN *>(Value, App != nullptr ? App->IndicatorPtr() : nullptr);
      break;
    case SQL_DESC_DATA_PTR:
      Put<SQLPOINTER>(Value, App != nullptr ? App->DataPtr() : nullptr);
      break;
    case SQL_DESC_NAME:
      if (Row != nullptr) {
        PutText(D, Row->GetName(), Value, BufferLength, StringLength);
      } else if (Param != nullptr) {
        PutText(D, Param->GetName(), Value, BufferLength, StringLength);
      }
      break;
    case SQL_DESC_UNNAMED:
      if (Row != nullptr) {
        Put<SQLSMALLINT>(Value, Row->GetUnnamed());
      } else if (Param != nullptr) {
        Put<SQLSMALLINT>(Value, Param->GetUnnamed());
      }
      break;
    case SQL_DESC_OCTET_LENGTH:
      Put<SQLLEN>(Value, Rec.GetOctetLength());
      break;
    default:
      return Fail(D, TSQLState::ssHY091);
  }
  return D.ReturnCode();
}

SQLRETURN SetRecordField(TODBCDescriptors &D, TODBCDescriptor &Rec, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                         SQLINTEGER BufferLength) {
  auto *App = dynamic_cast<TAppDesc *>(&Rec);
  auto *Param = dynamic_cast<TIPDesc *>(&Rec);
  switch (FieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE:
      if (!Rec.CheckConciseType(LowSmallInt(Value))) {
        return Fail(D, TSQLState::ssHY021);
      }
      Rec.SetConciseType(LowSmallInt(Value));
      break;
    case SQL_DESC_TYPE:
      if (!Rec.CheckType(LowSmallInt(Value))) {
        return Fail(D, TSQLState::ssHY021);
      }
      Rec.SetType(LowSmallInt(Value));
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      Rec.SetDatetimeIntervalCode(LowSmallInt(Value));
      break;
    case SQL_DESC_LENGTH:
      Rec.SetLength(WholeLen(Value));
      break;
    case SQL_DESC_OCTET_LENGTH:
      Rec.SetOctetLength(WholeLen(Value));
      break;
    case SQL_DESC_PRECISION:
      Rec.SetPrecision(LowSmallInt(Value));
      break;
    case SQL_DESC_SCALE:
      Rec.SetScale(LowSmallInt(Value));
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      Rec.SetDatetimeIntervalPrecision(LowInteger(Value));
      break;
    case SQL_DESC_NUM_PREC_RADIX:
      break;
    case SQL_DESC_PARAMETER_TYPE: {
      if (Param == nullptr) {
        return Fail(D, TSQLState::ssHY091);
      }
      const SmallInt Type = LowSmallInt(Value);
      if (Type != SQL_PARAM_INPUT && Type != SQL_PARAM_INPUT_OUTPUT && Type != SQL_PARAM_OUTPUT) {
        return Fail(D, TSQLState::ssHY105);
      }
      Param->SetParameterType(Type);
      break;
    }
    case SQL_DESC_OCTET_LENGTH_PTR:
      if (App == nullptr) {
        return Fail(D, TSQLState::ssHY091);
      }
      App->SetOctetLengthPtr(static_cast<SQLLEN *>(Value));
      break;
    case SQL_DESC_INDICATOR_PTR:
      if (App == nullptr) {
        return Fail(D, TSQLState::ssHY091);
      }
      App->SetIndicatorPtr(static_cast<SQLLEN *>(Value));
      break;
    case SQL_DESC_DATA_PTR:
      if (!Rec.SetDataPtr(Value)) {
        return Fail(D, TSQLState::ssHY021);
      }
      break;
    case SQL_DESC_NAME: {
      if (Param == nullptr) {
        return Fail(D, TSQLState::ssHY091);
      }
      String Name;
      const TSQLState State = GetWideStringArg(static_cast<const SQLWCHAR *>(Value), BufferLength, Name, true);
      if (State != TSQLState::ssSuccess) {
        return Fail(D, State);
      }
      Param->SetName(std::move(Name));
      break;
    }
    case SQL_DESC_UNNAMED:
      if (Param == nullptr) {
        return Fail(D, TSQLState::ssHY091);
      }
      Param->SetUnnamed(LowSmallInt(Value));
      break;
    default:
      return Fail(D, TSQLState::ssHY091);
  }
  return D.ReturnCode();
}

}  // namespace

SQLRETURN DescGetField(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                       SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  if (ReadyToRead(D) == SQL_ERROR) {
    return SQL_ERROR;
  }
  const TKind Kind = D.DescType();
  const bool Implementation = Kind == TKind::dtIRD || Kind == TKind::dtIPD;
  switch (FieldIdentifier) {
    case SQL_DESC_ARRAY_SIZE:
      Put<SQLULEN>(Value, Implementation ? 0 : D.ArraySize);
      return D.ReturnCode();
    case SQL_DESC_ARRAY_STATUS_PTR:
      Put<SQLUSMALLINT *>(Value, D.ArrayStatusPtr);
      return D.ReturnCode();
    case SQL_DESC_BIND_OFFSET_PTR:
      Put<SQLLEN *>(Value, Implementation ? nullptr : D.BindOffsetPtr);
      return D.ReturnCode();
    case SQL_DESC_BIND_TYPE:
      Put<SQLINTEGER>(Value, Implementation ? 0 : static_cast<SQLINTEGER>(D.BindType));
      return D.ReturnCode();
    case SQL_DESC_ROWS_PROCESSED_PTR:
      Put<SQLULEN *>(Value, Implementation ? D.RowsProcessedPtr : nullptr);
      return D.ReturnCode();
    case SQL_DESC_COUNT:
      Put<SQLSMALLINT>(Value, ClampToSmallInt(D.Count()));
      return D.ReturnCode();
    case SQL_DESC_ALLOC_TYPE:
      Put<SQLSMALLINT>(Value, D.AllocType());
      return D.ReturnCode();
    default:
      break;
  }
  if (RecNumber < 0) {
    return Fail(D, TSQLState::ss07009);
  }
  if (RecNumber > D.Count()) {
    return SQL_NO_DATA;
  }
  TODBCBaseDescriptor *Rec = RecordFor(D, RecNumber);
  if (Rec == nullptr) {
    return SQL_ERROR;
  }
  return GetRecordField(D, *Rec, FieldIdentifier, Value, BufferLength, StringLength);
}

SQLRETURN DescSetField(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                       SQLINTEGER BufferLength) {
  const TKind Kind = D.DescType();
  if (Kind == TKind::dtIRD && FieldIdentifier != SQL_DESC_ARRAY_STATUS_PTR &&
      FieldIdentifier != SQL_DESC_ROWS_PROCESSED_PTR) {
    return Fail(D, TSQLState::ssHY016);
  }
  const bool App = IsAppKind(Kind);
  switch (FieldIdentifier) {
    case SQL_DESC_ARRAY_SIZE:
      if (!App) {
        return Fail(D, TSQLState::ssHY091);
      }
      D.ArraySize = reinterpret_cast<SQLULEN>(Value);
      return D.ReturnCode();
    case SQL_DESC_ARRAY_STATUS_PTR:
      D.ArrayStatusPtr = static_cast<SQLUSMALLINT *>(Value);
      return D.ReturnCode();
    case SQL_DESC_BIND_OFFSET_PTR:
      if (!App) {
        return Fail(D, TSQLState::ssHY091);
      }
      D.BindOffsetPtr = static_cast<SQLLEN *>(Value);
      return D.ReturnCode();
    case SQL_DESC_BIND_TYPE:
      if (!App) {
        return Fail(D, TSQLState::ssHY091);
      }
      D.BindType = LowInteger(Value);
      return D.ReturnCode();
    case SQL_DESC_ROWS_PROCESSED_PTR:
      if (App) {
        return Fail(D, TSQLState::ssHY091);
      }
      D.RowsProcessedPtr = static_cast<SQLULEN *>(Value);
      return D.ReturnCode();
    case SQL_DESC_COUNT: {
      const SmallInt Count = LowSmallInt(Value);
      if (Count < 0) {
        return Fail(D, TSQLState::ss07009);
      }
      D.SetCount(Count);
      return D.ReturnCode();
    }
    case SQL_DESC_ALLOC_TYPE:
      return Fail(D, TSQLState::ssHY091);
    default:
      break;
  }
  if (RecNumber < 0) {
    return Fail(D, TSQLState::ss07009);
  }
  if (RecNumber > D.Count()) {
    D.SetCount(RecNumber);
  }
  TODBCBaseDescriptor *Base = RecordFor(D, RecNumber);
  if (Base == nullptr) {
    return SQL_ERROR;
  }
  auto *Rec = dynamic_cast<TODBCDescriptor *>(Base);
  if (Rec == nullptr) {
    return Fail(D, TSQLState::ssHY016);
  }
  return SetRecordField(D, *Rec, FieldIdentifier, Value, BufferLength);
}

SQLRETURN DescGetRec(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLWCHAR *Name, SQLSMALLINT BufferLength,
                     SQLSMALLINT *StringLength, SQLSMALLINT *Type, SQLSMALLINT *SubType, SQLLEN *Length,
                     SQLSMALLINT *Precision, SQLSMALLINT *Scale, SQLSMALLINT *Nullable) {
  if (ReadyToRead(D) == SQL_ERROR) {
    return SQL_ERROR;
  }
  if (RecNumber < 0) {
    return Fail(D, TSQLState::ss07009);
  }
  if (RecNumber > D.Count()) {
    return SQL_NO_DATA;
  }
  TODBCBaseDescriptor *Rec = RecordFor(D, RecNumber);
  if (Rec == nullptr) {
    return SQL_ERROR;
  }
  auto *Row = dynamic_cast<TIRDesc *>(Rec);
  auto *Param = dynamic_cast<TIPDesc *>(Rec);
  String Text;
  SmallInt Null = 0;
  if (Row != nullptr) {
    Text = Row->GetName();
    Null = Row->GetNullable();
  } else if (Param != nullptr) {
    Text = Param->GetName();
    Null = Param->GetNullable();
  }
  Int64 TextLength = 0;
  D.CheckError(PutWideStringArg(Text, Name, BufferLength, TextLength, false));
  if (StringLength != nullptr) {
    *StringLength = ClampToSmallInt(TextLength);
  }
  if (Type != nullptr) {
    *Type = Rec->GetType();
  }
  if (SubType != nullptr) {
    *SubType = Rec->GetDatetimeIntervalCode();
  }
  if (Length != nullptr) {
    *Length = Rec->GetOctetLength();
  }
  if (Precision != nullptr) {
    *Precision = Rec->GetPrecision();
  }
  if (Scale != nullptr) {
    *Scale = Rec->GetScale();
  }
  if (Nullable != nullptr) {
    *Nullable = Null;
  }
  return D.ReturnCode();
}

SQLRETURN DescSetRec(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                     SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN *StringLength,
                     SQLLEN *Indicator) {
  if (D.DescType() == TKind::dtIRD) {
    return Fail(D, TSQLState::ssHY016);
  }
  if (RecNumber < 0) {
    return Fail(D, TSQLState::ss07009);
  }
  if (RecNumber > D.Count()) {
    D.SetCount(RecNumber);
  }
  TODBCBaseDescriptor *Base = RecordFor(D, RecNumber);
  if (Base == nullptr) {
    return SQL_ERROR;
  }
  auto *Rec = dynamic_cast<TODBCDescriptor *>(Base);
  if (Rec == nullptr) {
    return Fail(D, TSQLState::ssHY016);
  }
  Rec->SetType(Type);
  Rec->SetDatetimeIntervalCode(SubType);
  Rec->SetOctetLength(Length);
  Rec->SetPrecision(Precision);
  Rec->SetScale(Scale);
  const bool Consistent = Rec->SetDataPtr(Data);
  if (auto *App = dynamic_cast<TAppDesc *>(Rec)) {
    App->SetIndicatorPtr(Indicator);
    App->SetOctetLengthPtr(StringLength);
  }
  if (!Consistent) {
    return Fail(D, TSQLState::ssHY021);
  }
  return D.ReturnCode();
}

SQLRETURN DescCopy(SQLHDESC SourceHandle, SQLHDESC TargetHandle) noexcept {
  auto *Source = IsValidHandle<TODBCDescriptors>(SourceHandle, true);
  if (Source == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  return OdbcCall(TargetHandle, [&](TODBCDescriptors &Target) -> SQLRETURN {
    if (Target.DescType() == TKind::dtIRD) {
      return Fail(Target, TSQLState::ssHY016);
    }
    if (ReadyToRead(*Source) == SQL_ERROR) {
      return SQL_ERROR;
    }
    if (!Target.Assign(*Source)) {
      return Fail(Target, TSQLState::ssHY021);
    }
    return SQL_SUCCESS;
  });
}

}  // namespace qn
