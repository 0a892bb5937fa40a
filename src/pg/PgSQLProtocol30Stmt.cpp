// Protocol 3.0 statements: the extended-query messages (Parse, Bind, Describe, Execute,
// Close, Flush, Sync), preparation, binding and execution with a row limit, and the
// release of prepared statements after their last row.
#include <algorithm>
#include <limits>

#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLReader.h"

namespace qn {

namespace {

bool UsesUnnamedPortal(TParsedSQLType T) noexcept {
  return T == TParsedSQLType::qtInsert || T == TParsedSQLType::qtUpdate || T == TParsedSQLType::qtDelete;
}

bool ReturnsRowsType(TParsedSQLType T) noexcept {
  return T == TParsedSQLType::qtSelect || T == TParsedSQLType::qtCursor || T == TParsedSQLType::qtSelectProc;
}

// CheckedCount: a count field; the server reads it unsigned, so it holds up to 65535.
SmallInt CheckedCount(size_t N) {
  if (N > std::numeric_limits<uint16_t>::max()) {
    throw EPgError(TPgSeverity::sError, u"Too many parameters or columns for one statement");
  }
  return static_cast<SmallInt>(static_cast<uint16_t>(N));
}

}  // namespace

// ---- Message writers ---------------------------------------------------------------------

void TPgSQLProtocol30::WriteParse(const String &StatementName, const String &SQL,
                                  const std::vector<Integer> &ParamTypes) {
  SmallInt Count = CheckedCount(ParamTypes.size());
  BeginMessage('P');
  FNet->WriteString(StatementName);
  FNet->WriteString(SQL);
  FNet->WriteInt16(Count);
  for (Integer Oid : ParamTypes) {
    FNet->WriteInt32(Oid);
  }
  EndMessage();
}

void TPgSQLProtocol30::WriteDescribeStatement(const String &StatementName) {
  BeginMessage('D');
  FNet->WriteAnsiChar('S');
  FNet->WriteString(StatementName);
  EndMessage();
}

void TPgSQLProtocol30::WriteFormatCodes(const TPgSQLItemDescs &Items) {
  bool AllBinary = true;
  for (const TPgSQLItemDesc &I : Items) {
    AllBinary = AllBinary && I.FormatCode != 0;
  }
  if (AllBinary) {
    FNet->WriteInt16(1);
    FNet->WriteInt16(1);
    return;
  }
  FNet->WriteInt16(CheckedCount(Items.size()));
  for (const TPgSQLItemDesc &I : Items) {
    FNet->WriteInt16(I.FormatCode);
  }
}

void TPgSQLProtocol30::WriteBind(TPgSQLStatement &Stmt, const TBindParamProc &BindParamProc) {
  if (Stmt.FParamsCount < 0 || static_cast<size_t>(Stmt.FParamsCount) > Stmt.FParams.size()) {
    throw EAssertionFailed("Assertion failure");
  }
  const Integer OpenBlocks = FNet->OpenSizeBlocks();
  BeginMessage('B');
  try {
    FNet->WriteString(Stmt.FPortalName);
    FNet->WriteString(Stmt.FStatementName);
    WriteFormatCodes(Stmt.FParams);
    FNet->WriteInt16(CheckedCount(static_cast<size_t>(Stmt.FParamsCount)));
    for (Integer I = 0; I < Stmt.FParamsCount; ++I) {
      if (!BindParamProc) {
        FNet->WriteInt32(-1);
        continue;
      }
      BindParamProc(*FNet, I, Stmt.FParams[static_cast<size_t>(I)]);
    }
    WriteFormatCodes(Stmt.FFields);
  } catch (...) {
    // Nothing of this request may go out: a half-written Bind would desynchronise the
    // stream, and the messages before it belong to the same request.
    while (FNet->OpenSizeBlocks() > OpenBlocks) {
      FNet->LeaveSizeBlock(true);
    }
    FNet->ClearWriteBuffer();
    throw;
  }
  EndMessage();
}

void TPgSQLProtocol30::WriteExecute(const String &PortalName, Integer MaxRows) {
  BeginMessage('E');
  FNet->WriteString(PortalName);
  FNet->WriteInt32(MaxRows);
  EndMessage();
  FRowsAllowed = true;
}

void TPgSQLProtocol30::WriteClosePortal(const String &PortalName) {
  BeginMessage('C');
  FNet->WriteAnsiChar('P');
  FNet->WriteString(PortalName);
  EndMessage();
}

void TPgSQLProtocol30::WriteCloseStatement(const String &StatementName) {
  BeginMessage('C');
  FNet->WriteAnsiChar('S');
  FNet->WriteString(StatementName);
  EndMessage();
}

void TPgSQLProtocol30::WriteFlush() {
  BeginMessage('H');
  EndMessage();
}

void TPgSQLProtocol30::WriteSync() {
  BeginMessage('S');
  EndMessage();
}

// ---- Requests ------------------------------------------------------------------------------

namespace {

// KeepsOnServer: the statements parsed once per session under a name kept for their text.
bool KeepsOnServer(TParsedSQLType T) noexcept {
  return T == TParsedSQLType::qtSelect || T == TParsedSQLType::qtInsert || T == TParsedSQLType::qtUpdate ||
         T == TParsedSQLType::qtDelete;
}

}  // namespace

void TPgSQLProtocol30::WritePendingCloses() {
  FWrittenCloses = 0;
  if (FTransactionStatus == 'E') {
    return;
  }
  for (const auto &[Kind, Name] : FPendingCloses) {
    if (Kind == 'P') {
      WriteClosePortal(Name);
    } else {
      WriteCloseStatement(Name);
    }
  }
  FWrittenCloses = FPendingCloses.size();
}

void TPgSQLProtocol30::SyncAndWait() {
  WriteSync();
  FlushMessage();
  ClosesSent();
  ProcessMessageQueue(0, false, false);
}

bool TPgSQLProtocol30::WriteClosesAhead() {
  if (FPendingCloses.empty()) {
    return false;
  }
  WritePendingCloses();
  if (FWrittenCloses == 0) {
    return false;
  }
  WriteSync();
  return true;
}

void TPgSQLProtocol30::NewNames(TPgSQLStatement &Stmt) {
  Stmt.FStatementID = NewStatementID();
  Stmt.FStatementName = u"PRSTMT" + Stmt.FStatementID;
  Stmt.FPortalName = UsesUnnamedPortal(Stmt.FParsedSQLType) ? String() : u"PORTAL" + Stmt.FStatementID;
  Stmt.FPortalOpen = false;
  Stmt.FSharesKeptName = false;
}

void TPgSQLProtocol30::ClearNames(TPgSQLStatement &Stmt) noexcept {
  Stmt.FStatementID.clear();
  Stmt.FStatementName.clear();
  Stmt.FPortalName.clear();
  Stmt.FPortalOpen = false;
  Stmt.FSharesKeptName = false;
}

void TPgSQLProtocol30::PrepareStmt(TPgSQLStatement &Stmt, const String &SQL, TParsedSQLType ParsedSQLType,
                                   const std::vector<Integer> &ParamTypes) {
  if (!Stmt.FStatementID.empty()) {
    throw EAssertionFailed("Assertion failure");
  }
  CheckUsable();
  Stmt.FSimpleQueryExecute = false;
  Stmt.FFinalSQL = ParsedSQLType == TParsedSQLType::qtCursor ? u"FETCH ALL FROM " + SQL : SQL;
  Stmt.FParamTypes = ParamTypes;
  Stmt.FParsedSQLType = ParsedSQLType;
  const bool Keep = !FIsQuestDBServer && KeepsOnServer(ParsedSQLType);
  String Key;
  if (Keep) {
    Key = KeptStatementKey(Stmt.FFinalSQL, ParamTypes);
    if (const TPgKeptStatement *Kept = FindKeptStatement(Key)) {
      // Parsed and described before on this session: nothing to ask the server.
      NewNames(Stmt);
      Stmt.FStatementName = Kept->Name;
      Stmt.FSharesKeptName = true;
      Stmt.FParamsCount = Kept->ParamsCount;
      Stmt.FParams = Kept->Params;
      Stmt.FFieldsCount = Kept->FieldsCount;
      Stmt.FFields = Kept->Fields;
      return;
    }
  }
  SetProtocolState(TPgProtocolState::psStmtPreparing, &Stmt);
  NewNames(Stmt);
  try {
    WritePendingCloses();
    WriteParse(Stmt.FStatementName, Stmt.FFinalSQL, Stmt.FParamTypes);
    WriteDescribeStatement(Stmt.FStatementName);
    if (!FIsQuestDBServer && !Keep && ReturnsRowsType(ParsedSQLType)) {
      WriteClosePortal(Stmt.FPortalName);
      WriteCloseStatement(Stmt.FStatementName);
    }
    SyncAndWait();
    ProcessMessageQueue(0, false, false);
    ProcessMessageQueue(0, false, false);
  } catch (...) {
    FNet->ClearWriteBuffer();
    CloseStmt(Stmt);
    // The server dropped the statement with the failed request: the names would only stop
    // the statement from being prepared again.
    ClearNames(Stmt);
    throw;
  }
  if (Keep) {
    KeepStatement(Key, Stmt);
    Stmt.FSharesKeptName = true;
  }
  SetProtocolState(TPgProtocolState::psIsReadyForQuery);
}

void TPgSQLProtocol30::ReleaseOnServer(TPgSQLStatement &Stmt) {
  if (!FIsQuestDBServer) {
    if (Stmt.FPortalOpen) {
      QueueClose('P', Stmt.FPortalName);
    }
    if (!IsKeptStatementName(Stmt.FStatementName)) {
      QueueClose('S', Stmt.FStatementName);
    }
  }
  ClearNames(Stmt);
}

void TPgSQLProtocol30::UnPrepareStmt(TPgSQLStatement &Stmt) {
  if (Stmt.FSimpleQueryExecute || Stmt.FStatementID.empty()) {
    return;
  }
  try {
    ReleaseOnServer(Stmt);
  } catch (...) {
    ClearNames(Stmt);
  }
}

void TPgSQLProtocol30::BindPreparedStmt(TPgSQLStatement &Stmt, const TBindParamProc &BindParamProc) {
  CheckUsable();
  WritePendingCloses();
  WriteClosePortal(Stmt.FPortalName);
  WriteBind(Stmt, BindParamProc);
  Stmt.FPortalOpen = !Stmt.FPortalName.empty();
  SyncAndWait();
  ProcessMessageQueue(0, false, false);
}

void TPgSQLProtocol30::ExecutePreparedStmt(TPgSQLStatement &Stmt) {
  ExecuteRound(Stmt, Stmt.FFetchAll ? 0 : Stmt.FFetchSize + Stmt.FPrefetchSize);
}

void TPgSQLProtocol30::ExecuteRound(TPgSQLStatement &Stmt, Integer MaxRows) {
  if (Stmt.FSimpleQueryExecute) {
    TPgSQLProtocol::ExecuteRound(Stmt, MaxRows);
    return;
  }
  CheckUsable();
  SetProtocolState(TPgProtocolState::psStmtExecuting, &Stmt);
  Stmt.FSuspended = false;
  WritePendingCloses();
  WriteExecute(Stmt.FPortalName, MaxRows);
  SyncAndWait();
}

void TPgSQLProtocol30::ReExecuteStmt(TPgSQLStatement &Stmt) {
  if (Stmt.FSimpleQueryExecute) {
    TPgSQLProtocol::ReExecuteStmt(Stmt);
  } else {
    ExecutePreparedStmt(Stmt);
  }
}

void TPgSQLProtocol30::BindExecutePreparedStmt(TPgSQLStatement &Stmt, const TBindParamProc &BindParamProc,
                                               bool IsCursor) {
  CheckUsable();
  FStalePlan = false;
  // A statement whose name the engine keeps is on the server already; one whose kept name
  // was dropped since (after DDL, say) is parsed again under a name of its own.
  const bool Kept = !Stmt.FStatementName.empty() && IsKeptStatementName(Stmt.FStatementName);
  const bool Reparse = !Kept && (IsCursor || Stmt.FSharesKeptName);
  // The row description of the new parse must not replace the columns the caller set up.
  struct TRestoreFields {
    TPgSQLStatement &S;
    bool Active;
    TPgSQLItemDescs Fields;
    Integer Count;
    ~TRestoreFields() {
      if (Active) {
        S.FFields = std::move(Fields);
        S.FFieldsCount = Count;
      }
    }
  } Restore{Stmt, Reparse, Reparse ? Stmt.FFields : TPgSQLItemDescs(), Stmt.FFieldsCount};
  try {
    WritePendingCloses();
    if (!Reparse && !FIsQuestDBServer && !Stmt.FPortalName.empty() && (!IsCursor || Stmt.FPortalOpen)) {
      WriteClosePortal(Stmt.FPortalName);
    }
    SetProtocolState(TPgProtocolState::psStmtExecuting, &Stmt);
    Stmt.FSuspended = false;
    if (Reparse) {
      if (Stmt.FPortalOpen) {
        WriteClosePortal(Stmt.FPortalName);
      }
      if (!Stmt.FSharesKeptName && !Stmt.FStatementName.empty()) {
        WriteCloseStatement(Stmt.FStatementName);
      }
      NewNames(Stmt);
      WriteParse(Stmt.FStatementName, Stmt.FFinalSQL, Stmt.FParamTypes);
      WriteDescribeStatement(Stmt.FStatementName);
    }
    WriteBind(Stmt, BindParamProc);
    WriteExecute(Stmt.FPortalName, Stmt.FFetchAll ? 0 : Stmt.FFetchSize + Stmt.FPrefetchSize);
    Stmt.FPortalOpen = !Stmt.FPortalName.empty();
  } catch (...) {
    FNet->ClearWriteBuffer();
    SetProtocolState(TPgProtocolState::psIsReadyForQuery);
    if (Reparse) {
      ClearNames(Stmt);
    }
    throw;
  }
  try {
    SyncAndWait();
    if (Reparse) {
      ProcessMessageQueue(0, false, false);
      ProcessMessageQueue(0, false, false);
    }
    ProcessMessageQueue(0, false, false);
  } catch (const EPgError &E) {
    // A kept text whose tables another session changed under it ("cached plan must not
    // change result type") is parsed anew from the next prepare on. Outside a transaction
    // block the failed execution changed nothing, so the caller may run it again.
    if (Kept && E.ErrorCode() == u"0A000") {
      ForgetKeptStatement(Stmt.FStatementName);
      FStalePlan = FTransactionStatus == 'I';
    }
    if (Reparse) {
      ClearNames(Stmt);
    }
    throw;
  } catch (...) {
    // The server has dropped the statement with the failed request.
    if (Reparse) {
      ClearNames(Stmt);
    }
    throw;
  }
}

void TPgSQLProtocol30::ParseBindExecuteStmt(TPgSQLStatement &Stmt, const String &SQL, TParsedSQLType ParsedSQLType) {
  if (!Stmt.FStatementID.empty() || !KeepsOnServer(ParsedSQLType) || FIsQuestDBServer) {
    throw EAssertionFailed("Assertion failure");
  }
  CheckUsable();
  const String Key = KeptStatementKey(SQL, {});
  if (FindKeptStatement(Key) != nullptr) {
    PrepareStmt(Stmt, SQL, ParsedSQLType, {});
    BindExecutePreparedStmt(Stmt, nullptr, false);
    return;
  }
  Stmt.FSimpleQueryExecute = false;
  Stmt.FFinalSQL = SQL;
  Stmt.FParamTypes.clear();
  Stmt.FParsedSQLType = ParsedSQLType;
  Stmt.FParamsCount = 0;
  Stmt.FParams.clear();
  Stmt.FFieldsCount = 0;
  Stmt.FFields.clear();
  NewNames(Stmt);
  try {
    SetProtocolState(TPgProtocolState::psStmtExecuting, &Stmt);
    Stmt.FSuspended = false;
    WritePendingCloses();
    WriteParse(Stmt.FStatementName, Stmt.FFinalSQL, Stmt.FParamTypes);
    WriteDescribeStatement(Stmt.FStatementName);
    WriteBind(Stmt, nullptr);
    WriteExecute(Stmt.FPortalName, 0);
    Stmt.FPortalOpen = !Stmt.FPortalName.empty();
  } catch (...) {
    FNet->ClearWriteBuffer();
    SetProtocolState(TPgProtocolState::psIsReadyForQuery);
    ClearNames(Stmt);
    throw;
  }
  try {
    // ParseComplete; the descriptions; BindComplete; the command's end.
    SyncAndWait();
    ProcessMessageQueue(0, false, false);
    ProcessMessageQueue(0, false, false);
    ProcessMessageQueue(0, false, false);
  } catch (...) {
    // A Parse that succeeded before the failure left its statement behind.
    QueueClose('S', Stmt.FStatementName);
    ClearNames(Stmt);
    throw;
  }
  KeepStatement(Key, Stmt);
  Stmt.FSharesKeptName = true;
}

Integer TPgSQLProtocol30::FetchStmt(TPgSQLStatement &Stmt, Integer Rows, Integer PrefetchedRows, void *FetchBlock,
                                    const TFetchFieldProc &FetchFieldProc) {
  Integer Count = TPgSQLProtocol::FetchStmt(Stmt, Rows, PrefetchedRows, FetchBlock, FetchFieldProc);
  if (Stmt.FNoData && !Stmt.FStatementID.empty() && FProtocolState == TPgProtocolState::psIsReadyForQuery) {
    if (Stmt.FSimpleQueryExecute) {
      // A cursor the engine declared (WITH HOLD ones outlive the transaction) is closed;
      // an application's own cursor is left to it.
      if (Stmt.FParsedSQLType == TParsedSQLType::qtSelect && !Stmt.FFetchAll) {
        TPgSQLProtocol::CloseStmt(Stmt);
      }
      Stmt.FStatementID.clear();
    } else if (IsKeptStatementName(Stmt.FStatementName)) {
      // The statement stays for the next execution; only its portal is done.
      if (Stmt.FPortalOpen && !FIsQuestDBServer) {
        QueueClose('P', Stmt.FPortalName);
      }
      Stmt.FPortalOpen = false;
    } else {
      ReleaseOnServer(Stmt);
    }
  }
  return Count;
}

// ---- COPY in ------------------------------------------------------------------------------

namespace {

void CheckCopyIn(TPgProtocolState State) {
  if (State != TPgProtocolState::psCopyIn) {
    throw EAssertionFailed("Assertion failure");
  }
}

}  // namespace

TPgSQLNet &TPgSQLProtocol30::BeginCopyDataBlock() {
  CheckCopyIn(FProtocolState);
  BeginMessage('d');
  return *FNet;
}

void TPgSQLProtocol30::EndCopyDataBlock() {
  CheckCopyIn(FProtocolState);
  EndMessage();
  FlushMessage();
}

void TPgSQLProtocol30::PutCopyEnd() {
  CheckCopyIn(FProtocolState);
  BeginMessage('c');
  EndMessage();
  // No Sync: after a COPY run as a simple query the server would answer it with a second
  // ReadyForQuery that the next request would take for its own.
  FlushMessage();
  ProcessMessageQueue(0, false, false);
}

namespace {
// Rows up to this size are checked in a scratch copy; longer ones go to the stream column
// by column, so a huge value is never held twice.
constexpr Integer MaxRowBodyInOneWrite = 65536;
}  // namespace

void TPgSQLProtocol30::ReadDataRowToStream(TPgSQLStatement &Stmt, TPgSQLReadStream &Stream) {
  CheckUsable();
  FDataRowAnnounced = false;
  try {
    Integer Length = ReadMessageLength();
    if (Length < 6) {
      Malformed('D');
    }
    if (FNet->ReadInt16() != Stmt.FFieldsCount) {
      Malformed('D');
    }
    // Each size is checked against the message, so a bad row cannot run into the next one.
    Integer Left = Length - 6;
    if (Left <= MaxRowBodyInOneWrite) {
      // The columns reach the stream as received (sizes big-endian): one read, one check,
      // one write, and nothing of a bad row is handed on.
      FRowBody.resize(static_cast<size_t>(Left));
      FNet->ReadBytes(FRowBody.data(), 0, Left);
      const Byte *P = FRowBody.data();
      for (Integer FieldNo = 0; FieldNo < Stmt.FFieldsCount; ++FieldNo) {
        if (Left < 4) {
          Malformed('D');
        }
        const auto Size = static_cast<Integer>((Cardinal(P[0]) << 24) | (Cardinal(P[1]) << 16) | (Cardinal(P[2]) << 8) |
                                               Cardinal(P[3]));
        Left -= 4;
        if (Size < -1 || Size > Left) {
          Malformed('D');
        }
        const Integer Skip = Size > 0 ? Size : 0;
        P += 4 + Skip;
        Left -= Skip;
      }
      if (Left != 0) {
        Malformed('D');
      }
      Stream.WriteBytes(FRowBody.data(), static_cast<Integer>(FRowBody.size()));
      return;
    }
    for (Integer FieldNo = 0; FieldNo < Stmt.FFieldsCount; ++FieldNo) {
      if (Left < 4) {
        Malformed('D');
      }
      Integer Size = FNet->ReadInt32();
      Left -= 4;
      if (Size < -1 || Size > Left) {
        Malformed('D');
      }
      Integer Wire = SwapInt32(Size);
      Stream.WriteBytes(&Wire, 4);
      if (Size > 0) {
        Stream.WriteFromNet(*FNet, Size);
        Left -= Size;
      }
    }
    if (Left != 0) {
      Malformed('D');
    }
  } catch (const EPgError &E) {
    if (FNet->Failed()) {
      NoteFailure(E);
    }
    throw;
  }
}

}  // namespace qn
