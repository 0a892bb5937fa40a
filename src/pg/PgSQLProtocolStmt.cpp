// Statements on the simple path: the Query message, server-side cursors for block fetches,
// the fetch loop shared with prepared statements and the CommandComplete tags.
#include <algorithm>
#include <limits>

#include "pg/PgSQLProtocol.h"
#include "pg/PgSQLReader.h"

namespace qn {

namespace {

constexpr Cardinal VoidTypeOid = 2278;

bool IsCountedCommand(StringView Word) {
  return SameText(Word, u"INSERT") || SameText(Word, u"UPDATE") || SameText(Word, u"DELETE") ||
         SameText(Word, u"SELECT");
}

// LeadingNumber: the decimal digits at the start of Text; 0 when there are none.
Int64 LeadingNumber(StringView Text) noexcept {
  Int64 V = 0;
  for (WideChar C : Text) {
    if (C < u'0' || C > u'9') {
      break;
    }
    if (V > (std::numeric_limits<Int64>::max() - 9) / 10) {
      return std::numeric_limits<Int64>::max();
    }
    V = V * 10 + (C - u'0');
  }
  return V;
}

[[noreturn]] void NotSupported() { throw EAssertionFailed("Supported in 3.0 protocol only"); }

}  // namespace

String TPgSQLProtocol::NewStatementID() {
  String Id = u"ST" + UIntToStr(FEngineNumber) + IntToStr(FStmtCounter);
  FStmtCounter = FStmtCounter == std::numeric_limits<Int64>::max() ? 0 : FStmtCounter + 1;
  return Id;
}

// ---- Statements kept on the server ----------------------------------------------------------

namespace {

// WireDesc: what the server said of a column or parameter, without what a command or
// record set derived from it (its pointers would outlive their owners here).
TPgSQLItemDesc WireDesc(const TPgSQLItemDesc &D) {
  TPgSQLItemDesc Out;
  Out.FieldName = D.FieldName;
  Out.TableOid = D.TableOid;
  Out.TableCol = D.TableCol;
  Out.TypeOid = D.TypeOid;
  Out.TypeSize = D.TypeSize;
  Out.TypeModifier = D.TypeModifier;
  Out.FormatCode = D.FormatCode;
  return Out;
}

// KeepsStatements: a completion tag after which what a kept text means is unchanged; any
// other command (DDL, SET, DISCARD, ROLLBACK ...) drops the kept statements.
bool KeepsStatements(StringView Word) {
  static constexpr std::u16string_view Kept[] = {u"SELECT", u"INSERT", u"UPDATE", u"DELETE", u"FETCH",
                                                 u"MOVE",   u"BEGIN",  u"START",  u"COMMIT", u"CLOSE",
                                                 u"DECLARE", u"COPY",  u"SHOW",   u"EXPLAIN", u"LOCK"};
  for (std::u16string_view K : Kept) {
    if (SameText(Word, K)) {
      return true;
    }
  }
  return false;
}

}  // namespace

String TPgSQLProtocol::KeptStatementKey(const String &SQL, const std::vector<Integer> &ParamTypes) {
  String Key;
  Key.reserve(SQL.size() + 1 + ParamTypes.size() * 4);
  for (Integer Oid : ParamTypes) {
    Key += UIntToStr(static_cast<Cardinal>(Oid));
    Key += u',';
  }
  Key += u'\0';
  Key += SQL;
  return Key;
}

const TPgSQLProtocol::TPgKeptStatement *TPgSQLProtocol::FindKeptStatement(const String &Key) {
  auto It = FKeptIndex.find(Key);
  if (It == FKeptIndex.end()) {
    return nullptr;
  }
  FKept.splice(FKept.begin(), FKept, It->second);
  return &*It->second;
}

void TPgSQLProtocol::KeepStatement(const String &Key, const TPgSQLStatement &Stmt) {
  if (FKeptIndex.count(Key) != 0) {
    return;
  }
  TPgKeptStatement E;
  E.Key = Key;
  E.Name = Stmt.FStatementName;
  E.ParamsCount = Stmt.FParamsCount;
  for (const TPgSQLItemDesc &D : Stmt.FParams) {
    E.Params.push_back(WireDesc(D));
  }
  E.FieldsCount = Stmt.FFieldsCount;
  for (const TPgSQLItemDesc &D : Stmt.FFields) {
    E.Fields.push_back(WireDesc(D));
  }
  FKept.push_front(std::move(E));
  FKeptIndex[Key] = FKept.begin();
  while (FKept.size() > MaxKeptStatements) {
    QueueClose('S', FKept.back().Name);
    FKeptIndex.erase(FKept.back().Key);
    FKept.pop_back();
  }
}

bool TPgSQLProtocol::IsKeptStatementName(const String &Name) const {
  if (Name.empty()) {
    return false;
  }
  for (const TPgKeptStatement &E : FKept) {
    if (E.Name == Name) {
      return true;
    }
  }
  return false;
}

void TPgSQLProtocol::ForgetKeptStatement(const String &Name) {
  for (auto It = FKept.begin(); It != FKept.end(); ++It) {
    if (It->Name == Name) {
      QueueClose('S', It->Name);
      FKeptIndex.erase(It->Key);
      FKept.erase(It);
      return;
    }
  }
}

void TPgSQLProtocol::DropKeptStatements() {
  for (const TPgKeptStatement &E : FKept) {
    QueueClose('S', E.Name);
  }
  FKept.clear();
  FKeptIndex.clear();
}

void TPgSQLProtocol::QueueClose(AnsiChar Kind, const String &Name) {
  // The unnamed ones are replaced by the next Parse or Bind anyway.
  if (!Name.empty()) {
    FPendingCloses.emplace_back(Kind, Name);
  }
}

void TPgSQLProtocol::ClosesSent() noexcept {
  if (FWrittenCloses > 0) {
    const size_t N = std::min(FWrittenCloses, FPendingCloses.size());
    FPendingCloses.erase(FPendingCloses.begin(), FPendingCloses.begin() + static_cast<std::ptrdiff_t>(N));
    FWrittenCloses = 0;
  }
}

void TPgSQLProtocol::ForgetServerState() noexcept {
  FKept.clear();
  FKeptIndex.clear();
  FPendingCloses.clear();
  FWrittenCloses = 0;
}

String TPgSQLProtocol::FetchCursorSQL(const String &Name, bool FetchAll, Integer Count) {
  if (FetchAll) {
    return u"FETCH ALL FROM " + Name;
  }
  return u"FETCH FORWARD " + IntToStr(Count) + u" FROM " + Name;
}

void TPgSQLProtocol::SimpleQuery(TPgSQLStatement &Stmt, const String &SQL, bool Process) {
  CheckUsable();
  const bool Closes = WriteClosesAhead();
  SetProtocolState(TPgProtocolState::psStmtExecuting, &Stmt);
  Stmt.FSimpleQueryExecute = true;
  FRowsAllowed = false;
  BeginMessage('Q');
  FNet->WriteString(SQL);
  EndMessage();
  FlushMessage();
  if (Closes) {
    ClosesSent();
    ProcessMessageQueue(0, false, false);
    SetProtocolState(TPgProtocolState::psStmtExecuting, &Stmt);
    FRowsAllowed = false;
  }
  if (Process) {
    ProcessMessageQueue(0, false, false);
  }
}

void TPgSQLProtocol::ExecuteBatch(TPgSQLStatement &Stmt, const String &SQL, std::vector<TPgBatchResult> &Results) {
  Results.clear();
  Stmt.FStatementID.clear();
  Stmt.FFetchAll = true;
  Stmt.FSplitResults = true;
  struct TEndSplit {
    TPgSQLStatement &S;
    ~TEndSplit() { S.FSplitResults = false; }
  } EndSplit{Stmt};
  TPgBatchResult Current;
  auto StartResult = [&] {
    Stmt.FFields.clear();
    Stmt.FFieldsCount = 0;
    Stmt.FRowsAffected = 0;
    Stmt.FResultDone = false;
    Current = TPgBatchResult();
  };
  StartResult();
  struct TDropOnFailure {
    std::vector<TPgBatchResult> &R;
    bool Done = false;
    ~TDropOnFailure() {
      if (!Done) {
        R.clear();
      }
    }
  } Drop{Results};
  SimpleQuery(Stmt, SQL, false);
  for (;;) {
    ProcessMessageQueue(0, false, false);
    if (FDataRowAnnounced && FActiveStmt == &Stmt) {
      if (!Current.Rows) {
        Current.Rows = std::make_unique<TPgSQLReadStream>(Stmt);
        Current.Rows->SetClientEncoding(FNet->ClientEncoding());
      }
      ReadDataRowToStream(Stmt, *Current.Rows);
      ++Current.RowCount;
      continue;
    }
    if (Stmt.FResultDone) {
      Current.HasRows = Stmt.FFieldsCount > 0;
      Current.Fields = std::move(Stmt.FFields);
      Current.RowsAffected = Stmt.FRowsAffected;
      Current.StmtType = Stmt.FStmtType;
      if (Current.Rows) {
        Current.Rows->SetIsLastRow(true);
      }
      Results.push_back(std::move(Current));
      StartResult();
      continue;
    }
    if (FProtocolState == TPgProtocolState::psIsReadyForQuery || FActiveStmt != &Stmt) {
      break;
    }
  }
  Drop.Done = true;
  Stmt.FNoData = true;
}

void TPgSQLProtocol::ApplyBatchResult(TPgSQLStatement &Stmt, TPgBatchResult &R) {
  Stmt.FStatementID.clear();
  Stmt.FSimpleQueryExecute = true;
  Stmt.FFetchAll = true;
  Stmt.FNoData = true;
  Stmt.FFields = std::move(R.Fields);
  Stmt.FFieldsCount = static_cast<Integer>(Stmt.FFields.size());
  Stmt.FRowsAffected = R.RowsAffected;
  Stmt.FStmtType = R.StmtType;
  Stmt.FLastInsertOID = 0;
  Stmt.FBatchRows = -1;
  if (R.HasRows) {
    if (!R.Rows) {
      R.Rows = std::make_unique<TPgSQLReadStream>(Stmt);
      R.Rows->SetIsLastRow(true);
    }
    R.Rows->Rebind(Stmt);
    Stmt.FReadStream = std::move(R.Rows);
    Stmt.FBatchRows = R.RowCount;
  }
}

TPgBatchResult::TPgBatchResult() = default;
TPgBatchResult::~TPgBatchResult() = default;
TPgBatchResult::TPgBatchResult(TPgBatchResult &&) noexcept = default;
TPgBatchResult &TPgBatchResult::operator=(TPgBatchResult &&) noexcept = default;

void TPgSQLProtocol::ExecuteStmt(TPgSQLStatement &Stmt, const String &SQL, TParsedSQLType ParsedSQLType) {
  Stmt.FStatementID.clear();
  String Text;
  if (ParsedSQLType == TParsedSQLType::qtCursor) {
    Stmt.FStatementID = SQL;
  } else if (ParsedSQLType == TParsedSQLType::qtSelect && !Stmt.FFetchAll) {
    Stmt.FParsedSQLType = ParsedSQLType;
    Stmt.FStatementID = NewStatementID();
    Text = u"DECLARE " + Stmt.FStatementID + u" CURSOR " + (Stmt.FWithHold ? u"WITH HOLD " : u"") + u"FOR " + SQL +
           u"\r\n;";
  } else {
    // The text as it stands, without a copy: a parameter array's rows make it long.
    Stmt.FRoundLimit = 0;
    SimpleQuery(Stmt, SQL, true);
    Stmt.FSuspended = false;
    return;
  }
  if (!Stmt.FStatementID.empty()) {
    // A block fetch starts with FETCH FORWARD 0: the row description without rows.
    Text += FetchCursorSQL(Stmt.FStatementID, Stmt.FFetchAll, 0);
  }
  Stmt.FRoundLimit = 0;
  SimpleQuery(Stmt, Text, true);
  Stmt.FSuspended = !Stmt.FStatementID.empty() && !Stmt.FFetchAll;
}

void TPgSQLProtocol::ReExecuteStmt(TPgSQLStatement &Stmt) {
  Stmt.FRoundLimit = 0;
  SimpleQuery(Stmt, FetchCursorSQL(Stmt.FStatementID, Stmt.FFetchAll, 0), true);
  Stmt.FSuspended = !Stmt.FFetchAll;
}

void TPgSQLProtocol::ExecuteRound(TPgSQLStatement &Stmt, Integer MaxRows) {
  Stmt.FSuspended = false;
  Stmt.FRoundLimit = MaxRows;
  SimpleQuery(Stmt, FetchCursorSQL(Stmt.FStatementID, false, MaxRows), true);
}

void TPgSQLProtocol::CloseStmt(TPgSQLStatement &Stmt) {
  if (Stmt.FStatementID.empty()) {
    return;
  }
  try {
    TPgSQLStatement Closer;
    SimpleQuery(Closer, u"CLOSE " + Stmt.FStatementID, true);
  } catch (...) {
    // Closing is best effort: the cursor ends with its transaction anyway.
  }
  Stmt.FStatementID.clear();
}

void TPgSQLProtocol::PrepareStmt(TPgSQLStatement &, const String &, TParsedSQLType, const std::vector<Integer> &) {
  NotSupported();
}

void TPgSQLProtocol::UnPrepareStmt(TPgSQLStatement &) { NotSupported(); }

void TPgSQLProtocol::BindPreparedStmt(TPgSQLStatement &, const TBindParamProc &) { NotSupported(); }

void TPgSQLProtocol::ExecutePreparedStmt(TPgSQLStatement &) { NotSupported(); }

void TPgSQLProtocol::BindExecutePreparedStmt(TPgSQLStatement &, const TBindParamProc &, bool) { NotSupported(); }

void TPgSQLProtocol::ParseBindExecuteStmt(TPgSQLStatement &, const String &, TParsedSQLType) { NotSupported(); }

Integer TPgSQLProtocol::FetchStmt(TPgSQLStatement &Stmt, Integer Rows, Integer PrefetchedRows, void *FetchBlock,
                                  const TFetchFieldProc &FetchFieldProc) {
  CheckUsable();
  Integer Count = PrefetchedRows;
  FHasMoreResultSets = false;
  // Each fetch call has the whole time limit for its rows.
  FNet->RestartTimeLimit();
  if (FProtocolState != TPgProtocolState::psStmtFetching && Suspended(Stmt) && Count < Rows) {
    // The next round asks for the statement's rows, or for what the block still lacks when
    // that is more: the row limit of an earlier round says nothing about this one.
    ExecuteRound(Stmt, std::max(Stmt.FFetchSize + Stmt.FPrefetchSize, Rows - Count));
  }
  while (Count < Rows && FProtocolState == TPgProtocolState::psStmtFetching) {
    if (FActiveStmt != &Stmt) {
      throw EAssertionFailed("Assertion failure");
    }
    // After a row the caller failed to take, the next message has not been read yet.
    if (FDataRowAnnounced) {
      ReadDataRow(Stmt, Count, FetchBlock, FetchFieldProc);
      ++Count;
    }
    ProcessMessageQueue(0, false, false);
    if (FHasMoreResultSets) {
      break;
    }
  }
  if (Stmt.FFetchAll) {
    Stmt.FNoData = FProtocolState != TPgProtocolState::psStmtFetching || FHasMoreResultSets;
  } else {
    // The result ends where the server says so, not where a block happens to be short.
    Stmt.FNoData = FProtocolState != TPgProtocolState::psStmtFetching && !Stmt.FSuspended;
  }
  return Count;
}

void TPgSQLProtocol::ReadCommandComplete() {
  TByteReader Body = ReadMessageBody('C');
  std::span<const uint8_t> TagBytes;
  ExpectEnd(Body.CString(TagBytes), Body, 'C');
  NoteCatalogChange(ClassifyCommandTag(TagBytes));
  String Tag = DecodeText(TagBytes, ClientEncodingOrDefault());
  size_t Space = Tag.find(u' ');
  StringView Word = StringView(Tag).substr(0, Space);
  if (!FKept.empty() && !KeepsStatements(Word)) {
    DropKeptStatements();
  }
  if (FActiveStmt == nullptr) {
    return;
  }
  TPgSQLStatement &Stmt = *FActiveStmt;
  Stmt.FStmtType = String(Word);
  size_t CountAt = Space == String::npos ? Tag.size() : Space + 1;
  if (SameText(Word, u"INSERT")) {
    size_t Second = Space == String::npos ? String::npos : Tag.find(u' ', Space + 1);
    Stmt.FLastInsertOID = LeadingNumber(StringView(Tag).substr(CountAt));
    CountAt = Second == String::npos ? Tag.size() : Second + 1;
  } else {
    Stmt.FLastInsertOID = 0;
  }
  if (SameText(Word, u"FETCH")) {
    // A FETCH that returned every row it asked for may have more behind it.
    Stmt.FSuspended = Stmt.FRoundLimit > 0 && LeadingNumber(StringView(Tag).substr(CountAt)) >= Stmt.FRoundLimit;
  }
  if (IsCountedCommand(Word)) {
    // Summed over the commands of one query (saturating).
    Int64 Count = LeadingNumber(StringView(Tag).substr(CountAt));
    Int64 Sum = std::max<Int64>(Stmt.FRowsAffected, 0);
    Stmt.FRowsAffected =
        Count > std::numeric_limits<Int64>::max() - Sum ? std::numeric_limits<Int64>::max() : Sum + Count;
  } else {
    Stmt.FRowsAffected = 0;
  }
}

bool TPgSQLProtocol::RowsReturn(const TPgSQLStatement &Stmt) noexcept {
  return !Stmt.FFields.empty() || Stmt.FParsedSQLType == TParsedSQLType::qtSelect ||
         Stmt.FParsedSQLType == TParsedSQLType::qtSelectProc;
}

bool TPgSQLProtocol::IsVoidFunc(const TPgSQLStatement &Stmt) noexcept {
  return Stmt.FFields.size() == 1 && Stmt.FFields[0].TypeOid == VoidTypeOid;
}

}  // namespace qn

namespace qn {

TPgSQLStatement::TPgSQLStatement() = default;

TPgSQLStatement::~TPgSQLStatement() {
  // The stream goes first: a reader filling it is stopped before the statement is gone.
  FReadStream.reset();
  if (FEngine != nullptr) {
    FEngine->SetActiveStmt(nullptr);
  }
}

TPgSQLReadStream &TPgSQLStatement::ReadStream() {
  if (!FReadStream) {
    FReadStream = std::make_unique<TPgSQLReadStream>(*this);
  }
  return *FReadStream;
}

}  // namespace qn
