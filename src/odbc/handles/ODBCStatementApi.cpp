// The statement entry points that check the state machine and answer from the statement,
// and the statement attributes.
#include <cstdint>

#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/api/ODBCArgs.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/api/ODBCCall.h"

namespace qn {

namespace {

using S = TStatementState;

bool In(TStatementState State, std::initializer_list<TStatementState> States) {
  for (TStatementState Each : States) {
    if (Each == State) {
      return true;
    }
  }
  return false;
}

// Attribute values are pointer-sized; enumerated ones are read from their low 32 bits.
SQLULEN AsULen(SQLPOINTER Value) { return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(Value)); }
SQLUINTEGER AsEnum(SQLPOINTER Value) { return static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(Value)); }

SQLULEN CursorTypeCode(TCursorType Type) {
  switch (Type) {
    case TCursorType::ctForwardOnly:
      return SQL_CURSOR_FORWARD_ONLY;
    case TCursorType::ctKeysetDriven:
      return SQL_CURSOR_KEYSET_DRIVEN;
    case TCursorType::ctDynamic:
      return SQL_CURSOR_DYNAMIC;
    case TCursorType::ctStatic:
      return SQL_CURSOR_STATIC;
  }
  return SQL_CURSOR_FORWARD_ONLY;
}

constexpr SQLINTEGER AttrNoStandardName1227 = 1227;
constexpr SQLINTEGER AttrNoStandardName1228 = 1228;
constexpr SQLINTEGER AttrNoStandardName1230 = 1230;

}  // namespace

SQLRETURN TODBCStatement::ApiPrepare(SQLWCHAR *Text, SQLINTEGER TextLength) {
  TCallGuard Guard(*this);
  if (IsCursorState(State())) {
    AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  String SQL;
  if (TSQLState Arg = GetWideStringArg(Text, TextLength, SQL, false); Arg != TSQLState::ssSuccess) {
    AddError(Arg);
    return SQL_ERROR;
  }
  try {
    SetSQL(SQL);
  } catch (const Exception &E) {
    // The text that could not be taken says why (more markers than a statement carries).
    AddError(TSQLState::ss42000, E.Message());
    return SQL_ERROR;
  } catch (...) {
    AddError(TSQLState::ss42000);
    return SQL_ERROR;
  }
  if (PrepareIsDelayed()) {
    FNeedToPrepare = true;
  } else if (RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  CheckCursorType();
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiExecDirect(SQLWCHAR *Text, SQLINTEGER TextLength) {
  TCallGuard Guard(*this);
  if (IsCursorState(State())) {
    AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  String SQL;
  if (TSQLState Arg = GetWideStringArg(Text, TextLength, SQL, false); Arg != TSQLState::ssSuccess) {
    AddError(Arg);
    return SQL_ERROR;
  }
  try {
    SetSQL(SQL);
  } catch (const Exception &E) {
    // The text that could not be taken says why (more markers than a statement carries).
    AddError(TSQLState::ss42000, E.Message());
    return SQL_ERROR;
  } catch (...) {
    AddError(TSQLState::ss42000);
    return SQL_ERROR;
  }
  return RunExecute();
}

SQLRETURN TODBCStatement::ApiExecute() {
  TCallGuard Guard(*this);
  const TStatementState St = State();
  if (In(St, {S::ssInactive, S::ssNeedParamData, S::ssParamDataAvailable, S::ssNeedColumnData})) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  if (In(St, {S::ssFetching, S::ssBoundColumns, S::ssFetched})) {
    AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  if (FNeedToPrepare && AllowToPrepare() && RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  return RunExecute();
}

SQLRETURN TODBCStatement::ApiNumResultCols(SQLSMALLINT *ColumnCount) {
  TCallGuard Guard(*this);
  if (In(State(), {S::ssInactive, S::ssNeedParamData, S::ssParamDataAvailable, S::ssNeedColumnData})) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  if (FNeedToPrepare && !FIsUpdateSQL && RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  if (ColumnCount != nullptr) {
    *ColumnCount = ClampToSmallInt(Ird().Count());
  }
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiRowCount(SQLLEN *RowCount) {
  if (!In(State(), {S::ssExecuted, S::ssFetching, S::ssFetched})) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  if (RowCount != nullptr) {
    *RowCount = FRowsProcessed;
  }
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiNumParams(SQLSMALLINT *ParameterCount) {
  if (State() == S::ssInactive) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  if (ParameterCount != nullptr) {
    *ParameterCount = ClampToSmallInt(ParamCount());
  }
  return SQL_SUCCESS;
}

SQLRETURN TODBCStatement::ApiCancel() {
  const TStatementState St = State();
  if (FRunningCalls.load() > 0) {
    // Another thread is inside a call on this statement: stop its work on the server and
    // in the fetch, and leave the statement's objects to that thread. The diagnostics are
    // that call's: the cancel's own outcome is success once the request is sent.
    FCancelRequested.store(true, std::memory_order_release);
    BreakExec();
    return SQL_SUCCESS;
  } else if (In(St, {S::ssNeedParamData, S::ssParamDataAvailable, S::ssNeedColumnData})) {
    CancelNeedPutData();
  } else if (In(St, {S::ssFetching, S::ssFetched})) {
    Close();
  } else {
    BreakExec();
  }
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiCloseCursor() {
  TCallGuard Guard(*this);
  if (!IsCursorState(State())) {
    AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  Close();
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiFreeStmt(SQLUSMALLINT Option) {
  TCallGuard Guard(*this);
  switch (Option) {
    case SQL_CLOSE:
      // A statement without text stays without: closing must not make it executable.
      if (State() != S::ssInactive) {
        Close();
      }
      break;
    case SQL_UNBIND:
      Ard().ReleaseBookmark();
      Ard().SetCount(0);
      break;
    case SQL_RESET_PARAMS:
      Apd().SetCount(0);
      break;
    default:
      AddError(TSQLState::ssHY092);
      return SQL_ERROR;
  }
  return ReturnCode();
}

SQLRETURN TODBCStatement::ApiMoreResults() {
  TCallGuard Guard(*this);
  const TStatementState St = State();
  if (St < S::ssExecuted) {
    return SQL_NO_DATA;
  }
  if (St == S::ssParamDataAvailable) {
    return SQL_PARAM_DATA_AVAILABLE;
  }
  if (!HasNextResult()) {
    return SQL_NO_DATA;
  }
  OpenNext();
  return ReturnCode();
}

SQLRETURN TODBCStatement::GetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value) {
  SQLULEN Result = 0;
  switch (Attribute) {
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_SIMULATE_CURSOR:
    case AttrNoStandardName1230:
      return ReturnCode();
    case SQL_ATTR_ROW_NUMBER:
      if (State() != S::ssFetching || FCurrentItem == nullptr) {
        AddError(TSQLState::ss24000);
        return SQL_ERROR;
      }
      Result = FCurRecNo;
      break;
    case SQL_ATTR_QUERY_TIMEOUT:
      Result = static_cast<SQLULEN>(static_cast<Cardinal>(Timeout()));
      break;
    case SQL_ATTR_MAX_ROWS:
      Result = FMaxRows;
      break;
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_KEYSET_SIZE:
      Result = 0;
      break;
    case SQL_BIND_TYPE:
      Result = static_cast<SQLULEN>(Ard().BindType);
      break;
    case SQL_ATTR_CURSOR_TYPE:
      Result = CursorTypeCode(FCursorType);
      break;
    case SQL_ATTR_CONCURRENCY:
      Result = SQL_CONCUR_READ_ONLY;
      break;
    case SQL_ROWSET_SIZE:
      Result = Ard().RowsetSize;
      break;
    case SQL_ATTR_RETRIEVE_DATA:
      Result = FRetrieveData ? 1 : 0;
      break;
    case SQL_ATTR_USE_BOOKMARKS:
      Result = static_cast<SQLULEN>(FUseBookmarks);
      break;
    case SQL_ATTR_ENABLE_AUTO_IPD:
      Result = Connection().CanDescribeParamAfterPrepare() ? 1 : 0;
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      Result = SQL_ASYNC_ENABLE_OFF;
      break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      Result = reinterpret_cast<uintptr_t>(FBookmarkPtr);
      break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      Result = reinterpret_cast<uintptr_t>(Apd().BindOffsetPtr);
      break;
    case SQL_ATTR_PARAM_BIND_TYPE:
      Result = static_cast<SQLULEN>(Apd().BindType);
      break;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      Result = reinterpret_cast<uintptr_t>(Apd().ArrayStatusPtr);
      break;
    case SQL_ATTR_PARAM_STATUS_PTR:
      Result = reinterpret_cast<uintptr_t>(Ipd().ArrayStatusPtr);
      break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      Result = reinterpret_cast<uintptr_t>(Ipd().RowsProcessedPtr);
      break;
    case SQL_ATTR_PARAMSET_SIZE:
      Result = Apd().ArraySize;
      break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      Result = reinterpret_cast<uintptr_t>(Ard().BindOffsetPtr);
      break;
    case SQL_ATTR_ROW_OPERATION_PTR:
      Result = reinterpret_cast<uintptr_t>(Ard().ArrayStatusPtr);
      break;
    case SQL_ATTR_ROW_STATUS_PTR:
      Result = reinterpret_cast<uintptr_t>(Ird().ArrayStatusPtr);
      break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      Result = reinterpret_cast<uintptr_t>(Ird().RowsProcessedPtr);
      break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      Result = Ard().ArraySize;
      break;
    case SQL_ATTR_APP_ROW_DESC:
      Result = reinterpret_cast<uintptr_t>(Ard().Handle());
      break;
    case SQL_ATTR_APP_PARAM_DESC:
      Result = reinterpret_cast<uintptr_t>(Apd().Handle());
      break;
    case SQL_ATTR_IMP_ROW_DESC:
      Result = reinterpret_cast<uintptr_t>(Ird().Handle());
      break;
    case SQL_ATTR_IMP_PARAM_DESC:
      Result = reinterpret_cast<uintptr_t>(Ipd().Handle());
      break;
    case SQL_ATTR_METADATA_ID:
      Result = FMetadataID ? 1 : 0;
      break;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      Result = FCursorType == TCursorType::ctForwardOnly ? SQL_NONSCROLLABLE : SQL_SCROLLABLE;
      break;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      Result = FCursorType == TCursorType::ctForwardOnly || FCursorType == TCursorType::ctStatic ? SQL_INSENSITIVE
                                                                                                  : SQL_SENSITIVE;
      break;
    default:
      AddError(TSQLState::ssHYC00);
      return SQL_ERROR;
  }
  CheckOutPointer(Value, "ValuePtr");
  *static_cast<SQLULEN *>(Value) = Result;
  return ReturnCode();
}

SQLRETURN TODBCStatement::SetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value) {
  switch (Attribute) {
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (State() >= S::ssExecuted) {
        AddError(TSQLState::ss24000);
        return SQL_ERROR;
      }
      if (State() >= S::ssPrepared) {
        AddError(TSQLState::ssHY011);
        return SQL_ERROR;
      }
      break;
    default:
      break;
  }
  switch (Attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      SetTimeout(static_cast<Integer>(AsEnum(Value)));
      break;
    case SQL_ATTR_MAX_ROWS:
      FMaxRows = AsULen(Value);
      if (IsCursorState(State())) {
        AddError(TSQLState::ss01S02);
      }
      break;
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_SIMULATE_CURSOR:
    case AttrNoStandardName1227:
    case AttrNoStandardName1228:
    case AttrNoStandardName1230:
      break;
    case SQL_ATTR_MAX_LENGTH:
      AddError(TSQLState::ss01S02);
      break;
    case SQL_BIND_TYPE:
      Ard().BindType = static_cast<SQLLEN>(AsULen(Value));
      break;
    case SQL_ATTR_CURSOR_TYPE:
      switch (AsEnum(Value)) {
        case SQL_CURSOR_FORWARD_ONLY:
          FCursorType = TCursorType::ctForwardOnly;
          break;
        case SQL_CURSOR_KEYSET_DRIVEN:
          FCursorType = TCursorType::ctKeysetDriven;
          break;
        case SQL_CURSOR_DYNAMIC:
          FCursorType = TCursorType::ctDynamic;
          break;
        case SQL_CURSOR_STATIC:
          FCursorType = TCursorType::ctStatic;
          break;
        default:
          AddError(TSQLState::ssHY024);
          return SQL_ERROR;
      }
      break;
    case SQL_ATTR_CONCURRENCY:
      if (AsEnum(Value) < SQL_CONCUR_READ_ONLY || AsEnum(Value) > SQL_CONCUR_VALUES) {
        AddError(TSQLState::ssHY024);
        return SQL_ERROR;
      }
      break;
    case SQL_ROWSET_SIZE:
      Ard().RowsetSize = AsULen(Value);
      break;
    case SQL_ATTR_RETRIEVE_DATA:
      FRetrieveData = AsEnum(Value) == 1;
      break;
    case SQL_ATTR_USE_BOOKMARKS:
      if (AsEnum(Value) > 2) {
        AddError(TSQLState::ssHY024);
        return SQL_ERROR;
      }
      SetUseBookmarks(static_cast<TUseBookmarks>(AsEnum(Value)));
      break;
    case SQL_ATTR_ENABLE_AUTO_IPD:
      if (!Connection().CanDescribeParamAfterPrepare()) {
        AddError(TSQLState::ssHYC00);
        return SQL_ERROR;
      }
      break;
    case SQL_ATTR_ASYNC_ENABLE:
      // Every call runs synchronously: that setting is the only one there is.
      if (AsULen(Value) != SQL_ASYNC_ENABLE_OFF) {
        AddError(TSQLState::ssHYC00);
        return SQL_ERROR;
      }
      break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      FBookmarkPtr = Value;
      break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      Apd().BindOffsetPtr = static_cast<SQLLEN *>(Value);
      break;
    case SQL_ATTR_PARAM_BIND_TYPE:
      Apd().BindType = static_cast<SQLLEN>(AsULen(Value));
      break;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      Apd().ArrayStatusPtr = static_cast<SQLUSMALLINT *>(Value);
      break;
    case SQL_ATTR_PARAM_STATUS_PTR:
      Ipd().ArrayStatusPtr = static_cast<SQLUSMALLINT *>(Value);
      break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      Ipd().RowsProcessedPtr = static_cast<SQLULEN *>(Value);
      break;
    case SQL_ATTR_PARAMSET_SIZE:
      Apd().SetArraySize(AsULen(Value));
      break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      Ard().BindOffsetPtr = static_cast<SQLLEN *>(Value);
      break;
    case SQL_ATTR_ROW_OPERATION_PTR:
      Ard().ArrayStatusPtr = static_cast<SQLUSMALLINT *>(Value);
      break;
    case SQL_ATTR_ROW_STATUS_PTR:
      Ird().ArrayStatusPtr = static_cast<SQLUSMALLINT *>(Value);
      break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      Ird().RowsProcessedPtr = static_cast<SQLULEN *>(Value);
      break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      Ard().ArraySize = AsULen(Value);
      break;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: {
      const bool Row = Attribute == SQL_ATTR_APP_ROW_DESC;
      TODBCDescriptors *Desc = nullptr;
      if (Value != nullptr) {
        Desc = IsValidHandle<TODBCDescriptors>(Value, true);
        if (Desc == nullptr || Desc->Parent() != Parent()) {
          AddError(TSQLState::ssHY024);
          return SQL_ERROR;
        }
        if (Desc->AllocType() == SQL_DESC_ALLOC_AUTO && Desc != (Row ? &OrigARDs() : &OrigAPDs())) {
          AddError(TSQLState::ssHY017);
          return SQL_ERROR;
        }
      }
      if (Row) {
        SetARDs(Desc);
      } else {
        SetAPDs(Desc);
      }
      break;
    }
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      AddError(TSQLState::ssHY017);
      return SQL_ERROR;
    case SQL_ATTR_METADATA_ID:
      FMetadataID = AsEnum(Value) == 1;
      break;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      switch (AsEnum(Value)) {
        case SQL_NONSCROLLABLE:
          FCursorType = TCursorType::ctForwardOnly;
          break;
        case SQL_SCROLLABLE:
          if (FCursorType == TCursorType::ctForwardOnly) {
            FCursorType = TCursorType::ctStatic;
          }
          break;
        default:
          AddError(TSQLState::ssHY024);
          return SQL_ERROR;
      }
      break;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      switch (AsEnum(Value)) {
        case SQL_UNSPECIFIED:
          break;
        case SQL_INSENSITIVE:
          FCursorType = TCursorType::ctStatic;
          break;
        case SQL_SENSITIVE:
          if (FCursorType != TCursorType::ctKeysetDriven && FCursorType != TCursorType::ctDynamic) {
            FCursorType = TCursorType::ctDynamic;
          }
          break;
        default:
          AddError(TSQLState::ssHY024);
          return SQL_ERROR;
      }
      break;
    default:
      AddError(TSQLState::ssHYC00);
      return SQL_ERROR;
  }
  return ReturnCode();
}

}  // namespace qn
