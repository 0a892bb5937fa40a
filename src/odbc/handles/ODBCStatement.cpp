#include "odbc/handles/ODBCStatement.h"

#include <algorithm>
#include <cstdlib>

#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "pg/PgProps.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/ParamDesc.h"
#include "session/RkProps.h"
#include "session/RkSQLGenerator.h"

namespace qn {

namespace {

// ReturnsRowsOfItsChange: a data change whose RETURNING clause gives rows.
bool ReturnsRowsOfItsChange(TParsedSQLType Type) noexcept {
  return Type == TParsedSQLType::qtInsertReturning || Type == TParsedSQLType::qtUpdateReturning ||
         Type == TParsedSQLType::qtDeleteReturning || Type == TParsedSQLType::qtInsertOnConflictReturning;
}

}  // namespace

TODBCStatement::TODBCStatement(TODBCConnection &Owner) : TODBCObject(&Owner) {
  const TODBCDescriptorsClass &DescClass = Owner.ClassType().GetDescriptorsClass();
  FOrigARDs = DescClass.Create(Owner, TODBCDescriptorType::dtARD);
  FOrigAPDs = DescClass.Create(Owner, TODBCDescriptorType::dtAPD);
  FOrigIRDs = DescClass.Create(Owner, TODBCDescriptorType::dtIRD);
  FOrigIPDs = DescClass.Create(Owner, TODBCDescriptorType::dtIPD);
  FCurrARDs = FOrigARDs.get();
  FCurrAPDs = FOrigAPDs.get();
  FOrigIRDs->SetStatement(this);
  FOrigIPDs->SetStatement(this);
  try {
    for (TODBCDescriptors *D : {FOrigARDs.get(), FOrigAPDs.get(), FOrigIRDs.get(), FOrigIPDs.get()}) {
      TODBCObject::Publish(*D);
    }
  } catch (...) {
    WithdrawDescriptors();  // the destructor does not run for a half-built object
    throw;
  }
}

void TODBCStatement::Init() {
  FRecordSet = CreateRecordSet();
  if (FRecordSet != nullptr) {
    FRecordSet->SetProp(prFetchAll, Variant(false));
    FRecordSet->DataTypeMap().SetEnabled(false);
    FRecordSet->SetGetDBKeyList(
        [this](const String &TableName, const String &IndexName) { return DoGetDBKeyList(TableName, IndexName); });
    FUpdateRecordSet = CreateRecordSet();
    InitRecordSetOptions();
    SetTimeoutValue(static_cast<Integer>(Connection().QueryTimeout()));
  }
  FRowsProcessed = -1;
  SetState(TStatementState::ssInactive);
  FCursorType = TCursorType::ctForwardOnly;
  FRetrieveData = true;
  FMetadataID = Connection().MetadataID();
}

TODBCStatement::~TODBCStatement() {
  // The row buffers' values are released by the fields they were made for.
  FreeRecBufs();
  if (FRecordSet != nullptr) {
    try {
      FRecordSet->Close();
      FRecordSet->UnPrepare();
    } catch (...) {  // the server may be gone; the statement goes anyway
    }
  }
  WithdrawDescriptors();
}

void TODBCStatement::WithdrawDescriptors() noexcept {
  for (TODBCDescriptors *D : {FOrigARDs.get(), FOrigAPDs.get(), FOrigIRDs.get(), FOrigIPDs.get()}) {
    if (D != nullptr) {
      TODBCObject::Withdraw(*D);
    }
  }
}

void TODBCStatement::FreeRecBufs() noexcept { FreeRecordBuffers(); }

TODBCConnection &TODBCStatement::Connection() const noexcept { return *static_cast<TODBCConnection *>(Parent()); }

TRkRecordSet &TODBCStatement::RecordSet() const {
  if (FRecordSet == nullptr) {
    throw EAssertionFailed(u"Internal error: the statement has no record set");
  }
  return *FRecordSet;
}

std::unique_ptr<TRkRecordSet> TODBCStatement::CreateRecordSet() {
  TRkRecordSetClass Class = GetRecordSetClass();
  if (Class == nullptr) {
    return nullptr;
  }
  std::unique_ptr<TRkRecordSet> RecordSet = Class();
  RecordSet->SetConnection(Connection().RkConnection());
  return RecordSet;
}

const TODBCDescriptorsClass &TODBCConnectionClass::GetDescriptorsClass() const {
  return TODBCDescriptorsClass::Instance();
}

std::unique_ptr<TODBCStatement> TODBCConnectionClass::CreateStatement(TODBCConnection &Owner) const {
  return TODBCStatement::New<TODBCStatement>(Owner);
}

TODBCMacrosClass TODBCConnectionClass::GetMacrosClass() const { return ODBCMacrosClass<TODBCMacros>(); }

// ---- Descriptors in use ----

void TODBCStatement::SetARDs(TODBCDescriptors *Value) {
  if (Value == nullptr) {
    FCurrARDs = FOrigARDs.get();
    return;
  }
  if (Value->Parent() != Parent()) {
    throw Exception(u"Internal error on set ARDs");
  }
  FCurrARDs = Value;
}

void TODBCStatement::SetAPDs(TODBCDescriptors *Value) {
  if (Value == nullptr) {
    FCurrAPDs = FOrigAPDs.get();
    return;
  }
  if (Value->Parent() != Parent()) {
    throw Exception(u"Internal error on set APDs");
  }
  FCurrAPDs = Value;
}

void TODBCStatement::InitExtFieldsInfo() {
  if (FRecordSet != nullptr) {
    FRecordSet->InitExtFieldsInfo();
  }
}

void TODBCStatement::EnsureExtFieldsInfo() {
  if (FRecordSet != nullptr) {
    FRecordSet->EnsureExtFieldsInfo();
  }
}

String TODBCStatement::DoGetDBKeyList(const String &TableName, const String &) {
  const TSQLInfo &Info = GetSQLInfo();
  TSQLObjectInfo Parts;
  Info.SplitObjectName(TableName, Parts);
  String Catalog = Info.UnQuote(Parts.Catalog);
  String Schema = Info.UnQuote(Parts.Schema);
  const String Name = Info.UnQuote(Parts.Name);
  if (auto *C = dynamic_cast<TODBCDescConnection *>(&Connection())) {
    if (Catalog.empty()) {
      Catalog = C->GetCurrentCatalog();
    }
    if (Schema.empty()) {
      Schema = C->GetCurrentSchema();
    }
  }
  return GetTableKeyList(Catalog, Schema, Name);
}

bool TODBCStatement::GetFieldNullable(const TFieldDesc &Field) {
  EnsureExtFieldsInfo();
  const auto *F = dynamic_cast<const TRkFieldDesc *>(&Field);
  return F == nullptr || F->Nullable();
}

bool TODBCStatement::GetFieldTableName(const TFieldDesc &Field, String &TableNameFull) {
  const auto *F = dynamic_cast<const TRkFieldDesc *>(&Field);
  if (F == nullptr || F->TableInfo() == nullptr) {
    return false;
  }
  TableNameFull = F->TableInfo()->TableName();
  return !TableNameFull.empty();
}

const TSQLInfo &TODBCStatement::GetSQLInfo() { return Command().GetSQLInfo(); }

// ---- Properties ----

Integer TODBCStatement::RowCount() const { return FRecordSet != nullptr ? FRecordSet->GetRecordCount() : 0; }

Integer TODBCStatement::ParamCount() const { return FRecordSet != nullptr ? Command().Params().Count() : 0; }

void *TODBCStatement::NewRecBuf(Integer Index) const noexcept {
  return Index >= 0 && Index < NewRecBufCount() ? FNewRecBufList[static_cast<size_t>(Index)] : nullptr;
}

void TODBCStatement::SetUseBookmarks(TUseBookmarks Value) {
  if (Value == TUseBookmarks::ubOff) {
    Ard().ReleaseBookmark();
    Ird().ReleaseBookmark();
  } else {
    Ird().AllocBookmark();
  }
  FUseBookmarks = Value;
}

void TODBCStatement::SetIsVirtualRecordset(bool Value) {
  if (!Value) {
    return;
  }
  ResetRowset();
  RecordSet().SetFetchToOuterBuffer(false);
  RecordSet().SetProp(prUniDirectional, Variant(false));
  SetState(TStatementState::ssFetching);
}

Integer TODBCStatement::GetTimeout() {
  Variant Value;
  Command().GetProp(prCommandTimeout, Value);
  return Value.AsInteger();
}

void TODBCStatement::SetTimeoutValue(Integer Value) { Command().SetProp(prCommandTimeout, Variant(Value)); }

void TODBCStatement::SetRecordSetSQL(const String &SQL) {
  Command().SetProp(prDisableParamScan, Variant(true));
  RecordSet().SetProp(prKeyFields, Variant(String()));
  RecordSet().SetSQL(SQL);
}

void TODBCStatement::SetParamDataType(TParamDesc &ParamDesc, Word DataType, Word SubType) {
  switch (DataType) {
    case dtExtAStr:
      DataType = dtAStr;
      break;
    case dtExtWStr:
      DataType = dtWStr;
      break;
    case dtExtVarBytes:
      DataType = dtVarBytes;
      break;
    default:
      break;
  }
  ParamDesc.SetDataType(DataType);
  ParamDesc.SetSubDataType(SubType);
}

void TODBCStatement::InitRecordSetOptions() {
  FRecordSet->SetProp(prFlatBuffers, Variant(false));
  FUpdateRecordSet->SetProp(prFlatBuffers, Variant(false));
}

// ---- Rows per fetch ----

void TODBCStatement::InitSmartFetch() {
  TRkRecordSet &RS = RecordSet();
  if (FCursorType == TCursorType::ctKeysetDriven || FCursorType == TCursorType::ctDynamic) {
    RS.SetSmartFetchState(TSmartFetchState::sfMetaInfo);
    RS.SetProp(prLiveBlockOnSmartFetch, Variant(FCursorType == TCursorType::ctDynamic));
  } else {
    RS.SetSmartFetchState(TSmartFetchState::sfNone);
  }
  RS.SetFetchToOuterBuffer(FUseBookmarks == TUseBookmarks::ubOff && FCursorType == TCursorType::ctForwardOnly);
}

void TODBCStatement::InitCursorOptions() {
  TRkRecordSet &RS = RecordSet();
  RS.SetProp(prUniDirectional, Variant(FCursorType == TCursorType::ctForwardOnly && FMaxRows == 0));
  RS.SetProp(prFetchAll, Variant(FCursorType == TCursorType::ctStatic));
  if (FMaxRows != 0) {
    RS.SetOnBeforeFetch([this](bool &Cancel) {
      if (FMaxRows < 1 || FMaxRows > 2147483647 || RecordSet().SmartFetchState() == TSmartFetchState::sfDataByKey) {
        return;
      }
      const SQLULEN Count = static_cast<SQLULEN>(RecordSet().GetRecordCount());
      if (Count >= FMaxRows) {
        Cancel = true;
      } else if (FMaxRows - Count < static_cast<SQLULEN>(RecordSet().FetchRows())) {
        RecordSet().SetProp(prFetchRows, Variant(static_cast<Integer>(FMaxRows - Count)));
      }
    });
  } else {
    RS.SetOnBeforeFetch(nullptr);
  }
}

void TODBCStatement::InitFetchRows() {
  TRkRecordSet &RS = RecordSet();
  // A block of the row store holds at most MaxBlockRows rows; a larger rowset is filled
  // from several blocks.
  constexpr Integer MaxBlockRows = 0xFFFF;
  const Integer N = GetFetchRows();
  // Every SQLFetch passes here: a property that already holds its value is left alone.
  if (N >= 0 && N <= MaxBlockRows) {
    if (RS.FetchRows() != N) {
      RS.SetProp(prFetchRows, Variant(N));
    }
    if (static_cast<SQLULEN>(N) != Ard().ArraySize) {
      RS.SetFetchToOuterBuffer(false);
    }
  } else {
    if (RS.FetchRows() != MaxBlockRows) {
      RS.SetProp(prFetchRows, Variant(MaxBlockRows));
    }
    RS.SetFetchToOuterBuffer(false);
  }
  if (!RS.FetchToOuterBuffer() && RS.UniDirectional()) {
    RS.SetProp(prUniDirectional, Variant(false));
  }
}

Integer TODBCStatement::GetFetchRows() {
  const SQLULEN ArraySize = Ard().ArraySize;
  SQLULEN Rows = ArraySize;
  if (FCursorType == TCursorType::ctKeysetDriven || FCursorType == TCursorType::ctDynamic) {
    const Integer Min = Connection().MinSmartFetchRows();
    if (Min > 0 && static_cast<SQLULEN>(Min) >= ArraySize) {
      Rows = static_cast<SQLULEN>(Min);
    }
  }
  // A count beyond 32 bits reads as "every row"
  return Rows > 2147483647u ? -1 : static_cast<Integer>(Rows);
}

// ---- Preparation and execution ----

bool TODBCStatement::ErrorRecorded() const { return MaxErrorCode() > TSQLState::ss02000; }

void TODBCStatement::Prepare() {
  if (State() != TStatementState::ssSqlParsed) {
    throw Exception(u"Internal error on prepare not parsed SQL");
  }
  BindParams();
  if (ErrorCount() > 0) {
    return;
  }
  DropPlanOfOtherParamTypes();
  InitSmartFetch();
  PrepareProcCall();
  // Preparing changes nothing: it begins no transaction (the execution does, and undoes
  // what it began when it fails), but inside an open one it is a step of its own.
  const bool Started = Connection().InTransaction() && Connection().StartImplicitTransaction();
  try {
    RecordSet().Prepare();
  } catch (...) {
    if (Started) {
      Connection().RollbackImplicitTransaction();
    }
    throw;
  }
  if (Started) {
    Connection().CommitImplicitTransaction();
  }
  SetState(TStatementState::ssPrepared);
  if (Command().CommandType() == TCommandType::ctCursor) {
    FillIRD();
  }
  FNeedToPrepare = false;
}

SQLRETURN TODBCStatement::RunPrepare() {
  FNeedToPrepare = false;
  Prepare();
  return ReturnCode();
}

void TODBCStatement::AdvanceIteration() {
  ++FCurIteration;
  if (Ipd().RowsProcessedPtr != nullptr) {
    *Ipd().RowsProcessedPtr = FCurIteration;
  }
}

void TODBCStatement::ReadRestOfResult() {
  if (!HasRecordSet() || !IsCursorState(State())) {
    return;
  }
  TRkRecordSet &RS = RecordSet();
  const TCursorState Cursor = Command().GetCursorState();
  if (!RS.Active() || Cursor == TCursorState::csInactive || Cursor == TCursorState::csFetched) {
    return;
  }
  // Reading one block at a time reuses the block: every row read now must stay.
  RS.SetProp(prUniDirectional, Variant(false));
  RS.FetchAll();
}

void TODBCStatement::SetParamStatus(SQLULEN From, SQLULEN To, SQLUSMALLINT Status) {
  SQLUSMALLINT *Statuses = Ipd().ArrayStatusPtr;
  if (Statuses == nullptr) {
    return;
  }
  for (SQLULEN Row = From; Row < To && Row < Apd().ArraySize; ++Row) {
    Statuses[Row] = Status;
  }
}

void TODBCStatement::FailParamRows(SQLULEN Failed, bool Undone) {
  const SQLUSMALLINT *Operations = Apd().ArrayStatusPtr;
  SQLUSMALLINT *Statuses = Ipd().ArrayStatusPtr;
  if (Statuses == nullptr) {
    return;
  }
  for (SQLULEN Row = 0; Row < Apd().ArraySize; ++Row) {
    const bool Ignored = Operations != nullptr && Operations[Row] != SQL_PARAM_PROCEED && Operations[Row] != 6;
    if (Ignored || Row > Failed) {
      Statuses[Row] = SQL_PARAM_UNUSED;
    } else if (Row == Failed || Undone) {
      Statuses[Row] = SQL_PARAM_ERROR;
    }
  }
}

void TODBCStatement::Execute() {
  if (State() == TStatementState::ssExecuted) {
    SetState(TStatementState::ssPrepared);
  }
  bool Started = false;
  bool Replan = false;
  if (State() == TStatementState::ssSqlParsed || State() == TStatementState::ssPrepared) {
    FNeedToPrepare = false;
    // Bindings beyond this text's markers are left for later texts.
    if (std::min(Apd().Count(), Ipd().Count()) < ParamCount()) {
      AddError(TSQLState::ss07002);
      return;
    }
    FCurIteration = 0;
    FArrayRowsAffected = 0;
    FNativeBatch = Apd().ArraySize > 1 && Command().IsValidBatchSQL();
    // Each row would replace the result of the row before: a result set comes from one
    // set of parameters only. So too for the rows a RETURNING clause gives, batch or not,
    // and for a query the application wrote: a SELECT without FROM would go as a batch.
    const TParsedSQLType Type = Command().ParsedSQLType();
    const bool Query =
        !FIsStoredProc && FStoredProcName.empty() && (FIsSelectSQL || Type == TParsedSQLType::qtSelectProc);
    if (Apd().ArraySize > 1 &&
        (Query || CallGivesRows() || (!FNativeBatch && RowsReturn()) || ReturnsRowsOfItsChange(Type))) {
      AddError(TSQLState::ssHYC00, u"A statement that returns rows cannot run with an array of parameters");
      FailParamRows(0, true);
      return;
    }
    BindParams();
    if (ErrorCount() > 0) {
      return;
    }
    // A statement prepared before its parameters were bound (to describe them, say) is
    // prepared again once, with their types, and stays so for the executions after this.
    Replan = DropPlanOfOtherParamTypes();
    InitSmartFetch();
    // Without an open transaction such a statement runs on its own, as in auto-commit mode;
    // inside one the server refuses it.
    Started = !FOutsideTransaction && Connection().StartImplicitTransaction();
  }
  // A failure on the server inside an open transaction without savepoints aborts that
  // transaction: the rows done before it are lost with it.
  const bool ServerFailureUndoes = Started || (Connection().InTransaction() && Connection().RkConnection() != nullptr &&
                                               !Connection().RkConnection()->SupportsSavepoints());
  // An execution stopped by an error takes back the transaction it started, as one that
  // throws does; otherwise a manual-commit connection keeps the rows done before the error.
  auto Stop = [&] {
    if (Started && ErrorRecorded()) {
      Started = false;
      Connection().RollbackImplicitTransaction();
    }
  };
  try {
    if (Replan) {
      RecordSet().Prepare();
    }
    const SQLULEN ArraySize = Apd().ArraySize;
    if (!FNativeBatch) {
      while (FCurIteration < ArraySize) {
        const SQLUSMALLINT *Operations = Apd().ArrayStatusPtr;
        if (Operations != nullptr && Operations[FCurIteration] != SQL_PARAM_PROCEED && Operations[FCurIteration] != 6) {
          SetParamStatus(FCurIteration, FCurIteration + 1, SQL_PARAM_UNUSED);
          AdvanceIteration();
          continue;
        }
        if (RecordSet().Active()) {
          RecordSet().Close();
        }
        if (State() != TStatementState::ssBoundParams) {
          PutParamValues();
          // A warning (decimals cut) leaves the value to send; only an error stops.
          if (ErrorRecorded()) {
            FailParamRows(FCurIteration, Started);
            Stop();
            return;
          }
        }
        if (State() == TStatementState::ssNeedParamData) {
          return;
        }
        try {
          RunCommand(1);
        } catch (...) {
          FailParamRows(FCurIteration, ServerFailureUndoes);
          throw;
        }
        // One count for the whole array: the rows of every set added up.
        if (ArraySize > 1 && !RowsReturn()) {
          FArrayRowsAffected += std::max<SQLLEN>(FRowsProcessed, 0);
          FRowsProcessed = FArrayRowsAffected;
        }
        GetOutParamValues();
        if (ErrorRecorded()) {
          FailParamRows(FCurIteration, ServerFailureUndoes);
        }
        if (ErrorRecorded() || State() == TStatementState::ssParamDataAvailable) {
          Stop();
          return;
        }
        AdvanceIteration();
      }
      Connection().CommitImplicitTransaction();
    } else {
      if (RecordSet().Active()) {
        RecordSet().Close();
      }
      if (State() != TStatementState::ssBoundParams) {
        while (FCurIteration < ArraySize) {
          PutParamValues();
          if (ErrorRecorded()) {
            // Nothing went to the server.
            FailParamRows(FCurIteration, false);
            SetParamStatus(0, FCurIteration, SQL_PARAM_UNUSED);
            Stop();
            return;
          }
          AdvanceIteration();
        }
      }
      if (State() == TStatementState::ssNeedParamData) {
        FCurIteration = 0;
        return;
      }
      // The rows go as one statement (or chunks undone together): a failure keeps none.
      try {
        RunCommand(static_cast<Integer>(ArraySize));
      } catch (...) {
        SetParamStatus(0, ArraySize, SQL_PARAM_ERROR);
        throw;
      }
      if (ErrorRecorded()) {
        SetParamStatus(0, ArraySize, SQL_PARAM_ERROR);
      }
      FCurIteration = 0;
      while (FCurIteration < ArraySize) {
        GetOutParamValues();
        if (ErrorCount() > 0) {
          break;
        }
        ++FCurIteration;
      }
      if (!ErrorRecorded()) {
        Connection().CommitImplicitTransaction();
      } else {
        Stop();
      }
    }
  } catch (...) {
    SetState(TStatementState::ssExecuted);
    if (Started) {
      try {
        Connection().RollbackImplicitTransaction();
      } catch (...) {  // the execution's own error is the one to report
      }
    }
    throw;
  }
}

bool TODBCStatement::RowsReturn() const {
  if (State() < TStatementState::ssParamDataAvailable) {
    switch (Command().CommandType()) {
      case TCommandType::ctUnknown:
        return FIsSelectSQL;
      case TCommandType::ctCursor:
        return true;
      case TCommandType::ctStatement:
        return false;
    }
  }
  return RecordSet().RowsReturn();
}

void TODBCStatement::ExecRecordSet(Integer Iters) {
  TODBCConnection &C = Connection();
  if (!C.ReadOnly() || FIsVacuum || !C.StartReadOnlyTransaction()) {
    RecordSet().ExecCommand(Iters, 0);
    return;
  }
  try {
    RecordSet().ExecCommand(Iters, 0);
  } catch (...) {
    try {
      C.RollbackReadOnlyTransaction();
    } catch (...) {  // the execution's own error is the one to report
    }
    throw;
  }
  C.RollbackReadOnlyTransaction();
}

void TODBCStatement::RunCommand(Integer Iters) {
  TRkRecordSet &RS = RecordSet();
  if (!RowsReturn()) {
    ExecRecordSet(Iters);
    SetState(TStatementState::ssExecuted);
    Variant Rows;
    Command().GetProp(prRowsAffected, Rows);
    FRowsProcessed = static_cast<SQLLEN>(Rows.AsInt64());
  }
  if (State() != TStatementState::ssExecuted || Command().CommandType() == TCommandType::ctCursor) {
    if (FCursorType == TCursorType::ctKeysetDriven || FCursorType == TCursorType::ctDynamic) {
      if (RS.Active()) {
        RS.Close();
      }
      if (RS.Prepared()) {
        RS.UnPrepare();
      }
    }
    ResetRowset();
    InitCursorOptions();
    CheckCursorType();
    try {
      RS.Open();
    } catch (const ESmartFetchError &) {
      // Rows cannot be fetched again by key: the result opens as a static cursor.
      RS.SetSmartFetchState(TSmartFetchState::sfNone);
      FCursorType = TCursorType::ctStatic;
      InitCursorOptions();
      RS.Open();
      AddError(TSQLState::ss01S02);
    }
    FillIRD();
    SetState(TStatementState::ssFetching);
  }
}

bool TODBCStatement::DropPlanOfOtherParamTypes() {
  bool Dropped = false;
  std::vector<std::pair<Word, Word>> Types;
  if (HasRecordSet()) {
    const TParamDescs &Params = Command().Params();
    Types.reserve(static_cast<size_t>(Params.Count()));
    for (Integer I = 0; I < Params.Count(); ++I) {
      Types.emplace_back(Params.Items(I)->GetDataType(), Params.Items(I)->GetSubDataType());
    }
    // The server typed the parameters the text leaves open, and the result columns that
    // follow them, by the types bound at the parse: a value bound now with another type
    // would be converted to the old one. A routine call's parameters are typed by the
    // routine's description instead.
    TRkRecordSet &RS = RecordSet();
    if (Types != FPlanParamTypes && RS.Prepared() && !FIsStoredProc) {
      if (RS.Active()) {
        RS.Close();
      }
      RS.UnPrepare();
      Dropped = true;
    }
  }
  FPlanParamTypes = std::move(Types);
  return Dropped;
}

void TODBCStatement::CheckCursorType() {
  if (FCursorType != TCursorType::ctKeysetDriven && FCursorType != TCursorType::ctDynamic) {
    return;
  }
  TRkRecordSet &RS = RecordSet();
  // Before the open the updating table is seldom known; the open's smart fetch then finds
  // the key itself, or fails and the cursor becomes static there.
  if (!RS.KeyFields().empty() || RS.UpdatingTableInfo() == nullptr) {
    return;
  }
  TFieldDescArray Keys;
  RS.GetKeyFieldDescs(Keys);
  if (Keys.empty()) {
    RS.SetSmartFetchState(TSmartFetchState::sfNone);
    FCursorType = TCursorType::ctStatic;
    AddError(TSQLState::ss01S02);
    return;
  }
  // Names are separated by ";": a "," may be part of a name.
  String Names;
  for (const TFieldDesc *Field : Keys) {
    if (!Names.empty()) {
      Names += u";";
    }
    Names += Field->Name();
  }
  RS.SetProp(prKeyFields, Variant(Names));
}

SQLRETURN TODBCStatement::RunExecute() {
  Execute();
  const TStatementState S = State();
  if (S != TStatementState::ssNeedParamData && S != TStatementState::ssParamDataAvailable) {
    CloseAfterCallSP();
  }
  if (ErrorRecorded()) {
    return SQL_ERROR;
  }
  if (S == TStatementState::ssNeedParamData) {
    return SQL_NEED_DATA;
  }
  if (S == TStatementState::ssParamDataAvailable) {
    return SQL_PARAM_DATA_AVAILABLE;
  }
  if (!RowsReturn() && RowsProcess() && FRowsProcessed <= 0 && Connection().Behavior() >= 3) {
    return SQL_NO_DATA;
  }
  return ReturnCode();
}

bool TODBCStatement::HasNextResult() {
  if (RecordSet().Active()) {
    Close();
  }
  return false;
}

// ---- Results, closing and cancelling ----

void TODBCStatement::ResetRowset() {
  FFirstItem = nullptr;
  FCurrentItem = nullptr;
  FCurRecNo = 0;
  FRowsFetched = 0;
  FRowsProcessed = -1;
  FRowStatuses.clear();
  FRowsetSize = 0;
  FExtendedFetchStatuses = nullptr;
  FBookmarks.Clear();
  FGetDataPlans.clear();
}

void TODBCStatement::FillIRD() {
  FGetDataPlans.clear();  // planned for the fields of the result before
  TRkRecordSet &RS = RecordSet();
  if (NeedExtFieldsInfo()) {
    InitExtFieldsInfo();
  }
  TFieldDescs &Fields = RS.Fields();
  Ird().SetCount(Fields.Count());
  Integer Filled = 0;
  for (Integer I = 0; I < Fields.Count(); ++I) {
    TFieldDesc *Field = Fields[I];
    if (Field == nullptr || Field->Hidden()) {
      continue;
    }
    ++Filled;
    Ird().GetIRItem(Filled).SetFieldDesc(Field);
  }
  Ird().SetCount(Filled);
}

void TODBCStatement::FillIPD() {
  // The records of the application's bindings stay for the texts after this one, whatever
  // their markers; the others follow this text's markers.
  Ipd().SetCount(std::max(ParamCount(), std::min(Ipd().Count(), Apd().Count())));
}

TFieldDesc &TODBCStatement::CreateField(StringView Name, Word InternalType, Integer Length, Word InternalSubType) {
  TRkRecordSet &RS = RecordSet();
  std::unique_ptr<TFieldDesc> Field = RS.CreateFieldDesc();
  const Integer Count = RS.Fields().Count();
  Field->SetFieldNo(static_cast<Word>(Count + 1));
  Field->SetActualFieldNo(Count);
  Field->SetName(String(Name));
  Field->SetActualName(String(Name));
  Field->SetDataType(InternalType);
  Field->SetSubDataType(InternalSubType);
  const Integer Size = RS.GetBufferSize(InternalType, Length);
  Field->SetSize(Size);
  auto *RkField = dynamic_cast<TRkFieldDesc *>(Field.get());
  if (RS.HasValueLen(InternalType)) {
    Field->SetLength(static_cast<Word>(Length));
    if (RkField != nullptr) {
      RkField->SetMapLength(Length);
    }
  } else {
    Field->SetLength(0);
    if (RkField != nullptr) {
      RkField->SetMapLength(Size);
    }
  }
  TFieldDesc &Result = *Field;
  RS.Fields().Add(std::move(Field));
  Ird().SetCount(RS.Fields().Count());
  Ird().GetIRItem(Ird().Count()).SetFieldDesc(&Result);
  return Result;
}

void TODBCStatement::Close() {
  // Before the result goes: the row buffers' values are released by its fields.
  FreeRecBufs();
  try {
    RecordSet().Close();
  } catch (...) {
    ResetRowset();
    SetState(TStatementState::ssSqlParsed);
    throw;
  }
  ResetRowset();
  if (!RecordSet().Prepared()) {
    Ird().SetCount(0);
  }
  for (Integer I = 1; I <= Ard().Count(); ++I) {
    if (auto *Rec = dynamic_cast<TAppDesc *>(&Ard().GetItem(I)); Rec != nullptr) {
      Rec->SetChanged(true);
    }
  }
  SetState(TStatementState::ssSqlParsed);
  RecordSet().SetIndexFieldNames(String());
}

void TODBCStatement::CheckInactive() {
  TRkRecordSet &RS = RecordSet();
  if (RS.Active()) {
    RS.Close();
  }
  if (RS.Prepared()) {
    RS.UnPrepare();
  }
  SetState(TStatementState::ssInactive);
}

void TODBCStatement::BreakExec() {
  if (FRecordSet == nullptr) {
    return;
  }
  FRecordSet->GetCommand().BreakExec();
  FRecordSet->BreakFetch();
}

void TODBCStatement::CancelNeedPutData() {
  ResetNeedGetData();
  ResetNeedPutData();
  ResetGetParamData();
  switch (State()) {
    case TStatementState::ssParamDataAvailable:
      SetState(TStatementState::ssExecuted);
      break;
    case TStatementState::ssNeedParamData:
      SetState(TStatementState::ssPrepared);
      break;
    case TStatementState::ssNeedColumnData:
      SetState(TStatementState::ssFetching);
      FreeRecordBuffers();
      if (FRowOpStarted) {
        FRowOpStarted = false;
        Connection().RollbackImplicitTransaction();
      }
      break;
    default:
      break;
  }
}

}  // namespace qn
