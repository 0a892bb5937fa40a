// The parameter members of the statement: the steps of an execution that carry parameter
// values in and out, and data at execution through SQLParamData and SQLPutData.
#include <vector>

#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCParamTransfer.h"
#include "odbc/handles/ODBCStatement.h"

namespace qn {

namespace {

bool IsWideTextKind(Word Kind) noexcept { return Kind == dtWStr || Kind == dtExtWStr || Kind == dtWideMemo; }

// JoinOddBytes: a wide-text piece of any byte count as whole code units. Clients cut a long
// text where their buffer ends (pyodbc sends 65535 bytes at a time): the odd byte the piece
// before left goes first, and an odd last byte waits for the next piece.
void JoinOddBytes(TPutDataInfo &Info, SQLULEN Row, SQLPOINTER &Data, SQLLEN &Length, std::vector<Byte> &Joined) {
  const bool Carried = Info.HasOddByte && Info.OddByteDescNo == Info.DescNo && Info.OddByteRow == Row;
  Info.HasOddByte = false;
  if (Data == nullptr || Length < 0 || (!Carried && Length % 2 == 0)) {
    return;
  }
  const auto *Bytes = static_cast<const Byte *>(Data);
  Joined.reserve(static_cast<size_t>(Length) + 1);
  if (Carried) {
    Joined.push_back(Info.OddByte);
  }
  Joined.insert(Joined.end(), Bytes, Bytes + Length);
  if (Joined.size() % 2 != 0) {
    Info.HasOddByte = true;
    Info.OddByte = Joined.back();
    Info.OddByteDescNo = Info.DescNo;
    Info.OddByteRow = Row;
    Joined.pop_back();
  }
  Data = Joined.data();
  Length = static_cast<SQLLEN>(Joined.size());
}

}  // namespace

TODBCParamTransfer TODBCStatement::ParamTransfer() {
  return TODBCParamTransfer(*this, Apd(), Ipd(), RecordSet(), Connection().FormatSettings(), FNativeBatch);
}

void TODBCStatement::BindParams() {
  // A batch would run every row: rows the operation array skips need the row-by-row path.
  if (FNativeBatch && Apd().ArrayStatusPtr != nullptr) {
    for (SQLULEN Row = 0; Row < Apd().ArraySize; ++Row) {
      const SQLUSMALLINT Operation = Apd().ArrayStatusPtr[Row];
      if (Operation != SQL_PARAM_PROCEED && Operation != 6) {
        FNativeBatch = false;
        break;
      }
    }
  }
  if (HasRecordSet() && Command().Params().Count() > 0) {
    ParamTransfer().BindParams(Apd().ArraySize, VarCharSizeExcludesTerminator());
  }
  ResetNeedPutData();
  ResetGetParamData();
}

void TODBCStatement::PutParamValues() {
  if (!HasRecordSet()) {
    return;
  }
  switch (ParamTransfer().PutParamValues(FCurIteration, FPutDataInfo)) {
    case TODBCParamTransfer::TPutResult::prNeedData:
      SetState(TStatementState::ssNeedParamData);
      break;
    case TODBCParamTransfer::TPutResult::prDone:
      if (State() != TStatementState::ssNeedParamData) {
        SetState(TStatementState::ssBoundParams);
      }
      break;
    case TODBCParamTransfer::TPutResult::prFailed:
      // The state stays, so that the next execution puts the values again.
      break;
  }
}

void TODBCStatement::GetOutParamValues() {
  if (HasRecordSet()) {
    ParamTransfer().GetOutParamValues(FCurIteration);
  }
}

bool TODBCStatement::FindNotSuppliedDataAtExecutionDescriptor(SQLPOINTER &DataPtr) {
  TODBCParamTransfer Transfer = ParamTransfer();
  for (;;) {
    if (Transfer.FindNotSuppliedData(FCurIteration, FPutDataInfo, DataPtr)) {
      return !ErrorRecorded();
    }
    if (ErrorRecorded() || !FNativeBatch) {
      return false;
    }
    // A native batch supplies every row's values before it runs.
    FPutDataInfo.DescNo = 0;
    if (FCurIteration + 1 >= Apd().ArraySize) {
      FCurIteration = 0;
      SetState(TStatementState::ssBoundParams);
      return false;
    }
    ++FCurIteration;
  }
}

SQLRETURN TODBCStatement::ApiParamData(SQLPOINTER *Value) {
  TCallGuard Guard(*this);
  const TStatementState S = State();
  if (S == TStatementState::ssParamDataAvailable) {
    // No streamed output parameter can be bound, so none is ever waiting.
    SetState(TStatementState::ssExecuted);
    return SQL_NO_DATA;
  }
  if (S == TStatementState::ssNeedColumnData || S == TStatementState::ssBoundColumns) {
    // The column side: the values of a row operation's columns.
    SQLPOINTER DataPtr = nullptr;
    if (S == TStatementState::ssNeedColumnData && FindNotSuppliedColumnData(DataPtr)) {
      if (Value != nullptr) {
        *Value = DataPtr;
      }
      return SQL_NEED_DATA;
    }
    return FinishColumnData();
  }
  if (S != TStatementState::ssNeedParamData) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  SQLPOINTER DataPtr = nullptr;
  auto Offer = [&]() {
    if (Value != nullptr) {
      *Value = DataPtr;
    }
    return SQL_NEED_DATA;
  };
  if (FindNotSuppliedDataAtExecutionDescriptor(DataPtr)) {
    return Offer();
  }
  if (ErrorRecorded()) {
    return SQL_ERROR;
  }
  if (State() == TStatementState::ssNeedParamData) {
    SetState(TStatementState::ssBoundParams);
  }
  SQLRETURN Result = RunExecute();
  if (Result == SQL_NEED_DATA) {
    if (FindNotSuppliedDataAtExecutionDescriptor(DataPtr)) {
      return Offer();
    }
    Result = ErrorRecorded() ? SQL_ERROR : ReturnCode();
  }
  return Result;
}

SQLRETURN TODBCStatement::ApiPutData(SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
  TCallGuard Guard(*this);
  if (State() == TStatementState::ssNeedColumnData && FPutDataInfo.DescNo != 0) {
    const Integer Column = FPutDataInfo.DescNo;
    if (StrLen_or_Ind != SQL_NULL_DATA && StrLen_or_Ind < 0 && StrLen_or_Ind != SQL_NTS) {
      AddError(TSQLState::ssHY090);
      return SQL_ERROR;
    }
    std::vector<Byte> Joined;
    if (IsWideTextKind(Ard().GetAppItem(Column).GetInternalType())) {
      JoinOddBytes(FPutDataInfo, FCurRecNo, Data, StrLen_or_Ind, Joined);
    }
    try {
      PutColumnValue(Column, Data, StrLen_or_Ind);
    } catch (const Exception &E) {
      AddRowError(static_cast<Int64>(FCurRecNo) + 1, Column, TSQLState::ssHY000, ExceptionMessage(E));
    }
    return ReturnCode();
  }
  // A piece belongs to the value SQLParamData asked for last.
  if (State() != TStatementState::ssNeedParamData || FPutDataInfo.DescNo == 0) {
    AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  std::vector<Byte> Joined;
  if (IsWideTextKind(Apd().GetAppItem(FPutDataInfo.DescNo).GetInternalType())) {
    JoinOddBytes(FPutDataInfo, FCurIteration, Data, StrLen_or_Ind, Joined);
  }
  ParamTransfer().PutParamValue(FPutDataInfo.DescNo, FCurIteration, Data, StrLen_or_Ind, FPutDataInfo);
  return ReturnCode();
}

bool TODBCStatement::GetDataFromParam(Integer ParamNo, SmallInt CType, void *DataPtr, SQLLEN OctetLength,
                                      SQLLEN &Length, bool &NoData) {
  NoData = false;
  return ParamTransfer().GetDataFromParam(ParamNo, FCurIteration, CType, DataPtr, OctetLength, true, Length,
                                          FGetParamDataInfo);
}

void TODBCStatement::CheckParamDesc(Integer ParamNo) {
  TIPDesc &IPD = Ipd().GetIPItem(ParamNo);
  if (IPD.GetConciseType() == SQL_UNKNOWN_TYPE) {
    IPD.SetConciseType(SQL_WVARCHAR);
    IPD.SetLength(Ipd().Catalog().GetColumnSize(SQL_WVARCHAR, 0, 0, true));
  }
}

}  // namespace qn
