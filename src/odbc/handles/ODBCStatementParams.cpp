// The parameter members of the statement: the steps of an execution that carry parameter
// values in and out, and data at execution through SQLParamData and SQLPutData.
#include <algorithm>
#include <vector>

#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCParamTransfer.h"
#include "odbc/handles/ODBCStatement.h"

namespace qn {

namespace {

bool IsWideTextKind(Word Kind) noexcept { return Kind == dtWStr || Kind == dtExtWStr || Kind == dtWideMemo; }

// TextBytes: the bytes of a text of code units of Width bytes up to its terminator.
size_t TextBytes(const void *Data, size_t Width) noexcept {
  const auto *Bytes = static_cast<const Byte *>(Data);
  size_t N = 0;
  while (!std::all_of(Bytes + N, Bytes + N + Width, [](Byte B) { return B == 0; })) {
    N += Width;
  }
  return N;
}

// HexPairBytes: the bytes of a hexadecimal digit pair where character data of Kind goes to
// a binary parameter of type Concise; 0 elsewhere.
size_t HexPairBytes(Word Kind, SmallInt Concise) noexcept {
  if (Concise != SQL_BINARY && Concise != SQL_VARBINARY && Concise != SQL_LONGVARBINARY) {
    return 0;
  }
  return Kind == dtAStr ? 2 : Kind == dtWStr ? 4 : 0;
}

// JoinPieces: a text piece of any byte count as whole units of Unit bytes (a wide code
// unit; a hexadecimal digit pair for a binary parameter). Clients cut a long value where
// their buffer ends (pyodbc sends 65535 bytes at a time): the bytes the piece before left
// go first, and the bytes past the last whole unit wait for the next piece.
void JoinPieces(TPutDataInfo &Info, SQLULEN Row, SQLPOINTER &Data, SQLLEN &Length, std::vector<Byte> &Joined,
                size_t Unit) {
  if (Data == nullptr || Length < 0) {
    return;  // no bytes: what waits keeps waiting
  }
  const size_t Carried = Info.CarryDescNo == Info.DescNo && Info.CarryRow == Row ? Info.CarryCount : 0;
  Info.CarryCount = 0;
  if (Carried == 0 && static_cast<size_t>(Length) % Unit == 0) {
    return;
  }
  const auto *Bytes = static_cast<const Byte *>(Data);
  Joined.reserve(static_cast<size_t>(Length) + Carried);
  Joined.insert(Joined.end(), Info.Carry, Info.Carry + Carried);
  Joined.insert(Joined.end(), Bytes, Bytes + Length);
  const size_t Rest = Joined.size() % Unit;
  if (Rest != 0) {
    std::copy(Joined.end() - static_cast<std::ptrdiff_t>(Rest), Joined.end(), Info.Carry);
    Info.CarryCount = static_cast<Byte>(Rest);
    Info.CarryDescNo = Info.DescNo;
    Info.CarryRow = Row;
    Joined.resize(Joined.size() - Rest);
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
  // A hexadecimal digit left over from the last piece ends the value unpaired: it converts
  // alone, refused as an odd count is.
  if (FPutDataInfo.CarryCount != 0 && FPutDataInfo.CarryDescNo == FPutDataInfo.DescNo &&
      FPutDataInfo.CarryRow == FCurIteration &&
      HexPairBytes(Apd().GetAppItem(FPutDataInfo.DescNo).GetInternalType(),
                   Ipd().GetIPItem(FPutDataInfo.DescNo).GetConciseType()) != 0) {
    Byte Rest[sizeof FPutDataInfo.Carry];
    std::copy(FPutDataInfo.Carry, FPutDataInfo.Carry + FPutDataInfo.CarryCount, Rest);
    const SQLLEN Count = FPutDataInfo.CarryCount;
    FPutDataInfo.CarryCount = 0;
    ParamTransfer().PutParamValue(FPutDataInfo.DescNo, FCurIteration, Rest, Count, FPutDataInfo);
    if (ErrorRecorded()) {
      return SQL_ERROR;
    }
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
      JoinPieces(FPutDataInfo, FCurRecNo, Data, StrLen_or_Ind, Joined, 2);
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
  const Word Kind = Apd().GetAppItem(FPutDataInfo.DescNo).GetInternalType();
  const size_t Hex = HexPairBytes(Kind, Ipd().GetIPItem(FPutDataInfo.DescNo).GetConciseType());
  if (Hex != 0 && StrLen_or_Ind == SQL_NTS && Data != nullptr) {
    StrLen_or_Ind = static_cast<SQLLEN>(TextBytes(Data, Hex / 2));
  }
  if (Hex != 0 || IsWideTextKind(Kind)) {
    JoinPieces(FPutDataInfo, FCurIteration, Data, StrLen_or_Ind, Joined, Hex != 0 ? Hex : 2);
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
