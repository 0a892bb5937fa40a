/*
 * Rewrites a statement's ":name" and "?" markers into "?" placeholders, works out what kind of
 * statement it is, and can run it for many parameter rows at once. SetSQL keeps the text as
 * written in FUserSQL and the text to send in FSQL; ParseSQL fills FParams and FParamsInfo on the
 * way. ExecuteBatch relies on the statement type found there, or finds it late, then hands the
 * rows to a second command that it creates once and keeps. It also decides whether a transaction
 * or a savepoint must surround those rows. The dialect comes from the connection, so the
 * connection has to be set before a batch runs.
 */
#include "session/RkCommand.h"

#include <array>

#include "convert/MapRules.h"
#include "rowstore/MemData.h"
#include "session/RkConnection.h"
#include "session/RkProps.h"
#include "session/RkTransaction.h"

namespace qn {

namespace {

[[noreturn]] void RaiseNotSupported() { throw Exception(u"Operation is not supported by the database"); }

// Whether the lexem after a marker makes the marker a parameter.
bool IsParamNameLexem(Integer Code) {
  // Keywords count as names too, through the lxSQLFirst test, so ":select" is a parameter.
  return Code == lexIdent || Code == lexNumber || Code >= lxSQLFirst || Code == lxComma || Code == lxRightBracket ||
         Code == lexBlank || Code == lexEnd;
}

// Whether a parameter named by that lexem gets a positional name ("p" and the ordinal).
bool IsPositionalLexem(Integer Code) {
  // These codes must stay a subset of those in IsParamNameLexem, because ParseSQL asks this
  // question only after that one said yes.
  return Code == lxComma || Code == lxRightBracket || Code == lexBlank || Code == lexEnd;
}

}  // namespace

// Only the address is kept, so the class reference must outlive the command; RkCommandClass
// returns a static one.
TRkCommand::TRkCommand(const TRkCommandClass &Class) : FClass(&Class) {}

TRkCommand::~TRkCommand() {
  // The batch command holds a plain pointer back to this command in FBatchOwner, so it goes before
  // anything else here is torn down.
  FBatchCommand.reset();
  FParams.Clear();
  FParamsInfo.Clear();
  FSQLInfo.reset();
}

TRkTableInfoClass TRkCommand::GetTableInfoClass() { return RkTableInfoClass<TRkTableInfo>(); }

TSQLInfoClass TRkCommand::GetSQLInfoClass() { return SQLInfoClass<TSQLInfo>(); }

const TSQLParserClass *TRkCommand::GetParserClass() { AssertFailed(u"Must be overrided", __FILE__, __LINE__); }

TParamDescClass TRkCommand::GetParamDescClass() { return ParamDescClass<TParamDesc>(); }

TRkMapRulesClass TRkCommand::GetMapRulesClass() { return RkMapRulesClass<TRkMapRules>(); }

bool TRkCommand::IsAllowedArrayType(Word DataType) { return DataType <= dtWideMemo; }

std::unique_ptr<TSQLInfo> TRkCommand::CreateSQLInfo() {
  return ClassType().GetSQLInfoClass()(ClassType().GetParserClass());
}

const TSQLInfo &TRkCommand::GetSQLInfo() {
  if (FConnection != nullptr) {
    return FConnection->GetSQLInfo();
  }
  // Made on first use and kept, so later calls without a connection get the same object.
  if (!FSQLInfo) {
    FSQLInfo = CreateSQLInfo();
  }
  return *FSQLInfo;
}

void TRkCommand::Prepare() { SetCursorState(TCursorState::csPrepared); }

void TRkCommand::Unprepare() {
  SetCursorState(TCursorState::csInactive);
  if (FBatchCommand && FBatchCommand->GetPrepared()) {
    FBatchCommand->Unprepare();
  }
}

void TRkCommand::SetCursor(TRkCursor *) { RaiseNotSupported(); }

TParamDesc *TRkCommand::AddParam() {
  std::unique_ptr<TParamDesc> Param = ClassType().GetParamDescClass()();
  Param->SetCommand(this);
  // The plain pointer is taken before the move, which leaves Param empty. FParams owns the
  // descriptor, so the result is good only until the list is cleared.
  TParamDesc *Result = Param.get();
  FParams.Add(std::move(Param));
  return Result;
}

void TRkCommand::AddParamPosition(StringView Name, Integer StartPosition, Integer EndPosition, TParamDesc *Param) {
  TDAParamInfo &Info = FParamsInfo.Add();
  Info.ParamName.assign(Name);
  Info.StartPosition = StartPosition;
  Info.EndPosition = EndPosition;
  // Param is not owned, and it is null when the text has more markers than there are parameters.
  Info.ParamRef = Param;
}

void TRkCommand::SetSQL(const String &Value) {
  // ParseSQL changes this only when the text holds a marker character; otherwise the type stays
  // unparsed until IsValidBatchSQL asks for it.
  FParsedSQLType = TParsedSQLType::qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  FLastBatchIters = 0;
  FUserSQL = Value;
  // With the scan disabled, neither FParams nor FParamsInfo is touched here.
  if (FDisableParamScan) {
    FSQL = Value;
  } else {
    FSQL = ParseSQL(Value, &FParams, u"");
  }
}

void TRkCommand::SetSQLKeepingParams(const String &Value) {
  const bool Saved = FScanParams;
  FScanParams = false;
  try {
    SetSQL(Value);
  } catch (...) {
    // The flag is put back on both paths, otherwise a failed parse would leave the scan off for
    // later texts.
    FScanParams = Saved;
    throw;
  }
  FScanParams = Saved;
}

String TRkCommand::ParseSQL(StringView SQL, TParamDescs *Params, StringView RenamePrefix) {
  // Cleared before the early return below, so a text without markers does not keep the occurrences
  // of the previous one.
  FParamsInfo.Clear();
  if (FScanParams && Params != nullptr) {
    Params->Clear();
  }
  // Without either character there can be no marker, so the text is returned whole and the parser
  // is not started. The statement type is then left as it was.
  if (SQL.find_first_of(u":?") == StringView::npos) {
    return String(SQL);
  }

  FParsedSQLType = TParsedSQLType::qtUnknown;
  const TSQLInfo &Info = GetSQLInfo();
  const WideChar LeftQuote = Info.LeftQuote();
  const WideChar RightQuote = Info.RightQuote();
  WideStringBuilder Builder(static_cast<Integer>(SQL.size() + SQL.size() / 2));
  std::unique_ptr<TSQLParser> Parser = ClassType().GetParserClass()->Create(SQL);
  // This decides where a string literal ends, and so whether a marker behind it is seen.
  Parser->SetBackslashEscapes(FConnection != nullptr && FConnection->BackslashEscapes());
  // Blanks must be reported here: a blank right after a marker makes it positional, and it
  // separates ":1 abc" from ":1abc".
  Parser->SetOmitBlank(false);
  // Skipped comments still reach the output, since the text between markers is copied by position
  // and not lexem by lexem.
  Parser->SetOmitComment(true);
  Parser->SetQuotedString(true);
  Parser->SetDecSeparator(u'.');

  // CopyStart is the offset of the first source character not yet dealt with; everything before it
  // is already in Builder in its final form.
  size_t CopyStart = static_cast<size_t>(Parser->CurrPos());
  Integer Ordinal = 0;
  Integer PrevCode = 0;
  String Lexem;
  for (;;) {
    Integer Code = Parser->GetNext(Lexem);
    if (Code == lexEnd) {
      break;
    }
    if (Code == lxColon || Code == lxQuestion) {
      // The marker is the one character just read.
      const size_t MarkerStart = static_cast<size_t>(Parser->CurrPos()) - 1;
      Builder.Append(SQL.substr(CopyStart, MarkerStart - CopyStart));

      Integer Next = Parser->GetNext(Lexem);
      bool At = false;
      // The code of the last lexem consumed, for the marker test of the next marker.
      Integer LastCode = Code;
      if (Next == lxAt) {
        // The "@" becomes part of the name, so ":@x" gives the parameter "@x".
        At = true;
        LastCode = Next;
        Next = Parser->GetNext(Lexem);
      }
      if (IsParamNameLexem(Next) && !IsMarkerLiteral(Next, PrevCode)) {
        String Name;
        if (IsPositionalLexem(Next)) {
          // The lexem after the marker is copied with the text that follows.
          Name = u"p" + IntToStr(Ordinal);
          Parser->Back();
        } else {
          Name = At ? u"@" + Lexem : Lexem;
          LastCode = Next;
          // A name that starts with digits arrives as two lexems: ":1abc" is read as the number 1
          // and the identifier abc, then joined. Any other lexem after the number is put back.
          if (Next == lexNumber) {
            String Tail;
            Integer TailCode = Parser->GetNext(Tail);
            if (TailCode == lexIdent) {
              Name += Tail;
              LastCode = TailCode;
            } else {
              Parser->Back();
            }
          }
        }
        // Quotes of the dialect are not part of the name. The size test keeps a single character
        // from being taken as both the opening and the closing quote.
        if (Name.size() >= 2 && Name.front() == LeftQuote && Name.back() == RightQuote) {
          Name = Name.substr(1, Name.size() - 2);
        }

        if (Params != nullptr) {
          TParamDesc *Param = nullptr;
          if (FScanParams) {
            // Each marker gets a descriptor of its own here, even when a name occurs twice.
            Param = AddParam();
            Param->SetName(Name);
          } else if (FParamsInfo.Count() < Params->Count()) {
            // The count of recorded occurrences is the index of this marker, because
            // AddParamPosition has not run for it yet. The third marker therefore takes Items(2).
            Param = Params->Items(FParamsInfo.Count());
          }
          // Positions are one-based, refer to the rewritten text and end past the placeholder. For
          // "a=:x" the builder holds two characters, so the occurrence is 3 to 4.
          const Integer Start = Builder.Length() + 1;
          Builder.Append(u'?');
          AddParamPosition(Name, Start, Start + 1, Param);
          // Called after the occurrence is recorded; text that an override appends is counted in
          // the next Start, which is read from the builder afresh.
          AfterParseParam(Builder, *Parser, Param);
        } else {
          Builder.Append(RenamePrefix);
          Builder.Append(Name);
        }
      } else {
        // Not a parameter: the marker and what was read after it stay as they are.
        Builder.Append(SQL.substr(MarkerStart, static_cast<size_t>(Parser->CurrPos()) - MarkerStart));
        LastCode = Next;
      }
      // Markers left as text count as well, so a positional parameter that follows one such marker
      // is named p1, not p0.
      ++Ordinal;
      CopyStart = static_cast<size_t>(Parser->CurrPos());
      PrevCode = LastCode;
      continue;
    }

    // The first lexem that matches a case decides. One that matches none leaves the type unknown,
    // so an opening bracket before SELECT does not prevent qtSelect.
    if (FParsedSQLType == TParsedSQLType::qtUnknown) {
      switch (Code) {
        case lxDELETE:
          FParsedSQLType = TParsedSQLType::qtDelete;
          break;
        case lxINSERT:
          FParsedSQLType = TParsedSQLType::qtInsert;
          break;
        case lxSELECT:
        case lxWITH:
          FParsedSQLType = TParsedSQLType::qtSelect;
          break;
        case lxUPDATE:
          FParsedSQLType = TParsedSQLType::qtUpdate;
          break;
        default:
          if (Info.IsCursorSQLType(Code)) {
            FParsedSQLType = TParsedSQLType::qtCursor;
          }
          break;
      }
    } else if (Code == lxRETURNING && Info.DetectReturningSQLType()) {
      if (FParsedSQLType == TParsedSQLType::qtInsert) {
        FParsedSQLType = TParsedSQLType::qtInsertReturning;
      } else if (FParsedSQLType == TParsedSQLType::qtUpdate) {
        FParsedSQLType = TParsedSQLType::qtUpdateReturning;
      }
    }
    PrevCode = Code;
  }
  if (CopyStart < SQL.size()) {
    Builder.Append(SQL.substr(CopyStart));
  }
  return Builder.ToString();
}

// Unlike the classification inside ParseSQL, this looks at the first lexem only, and it tells the
// kinds of SELECT apart.
void TRkCommand::ParseSQLType(StringView SQL) {
  FParsedSQLType = TParsedSQLType::qtUnknown;
  std::unique_ptr<TSQLParser> Parser = ClassType().GetParserClass()->Create(SQL);
  Parser->SetBackslashEscapes(FConnection != nullptr && FConnection->BackslashEscapes());
  Parser->SetOmitBlank(true);
  Parser->SetOmitComment(true);
  Parser->SetQuotedString(true);
  Parser->SetDecSeparator(u'.');
  const TSQLInfo &Info = GetSQLInfo();

  String Lexem;
  const Integer Code = Parser->GetNext(Lexem);
  switch (Code) {
    case lxDELETE:
      FParsedSQLType = TParsedSQLType::qtDelete;
      break;
    case lxINSERT:
    case lxUPDATE: {
      const bool Insert = Code == lxINSERT;
      FParsedSQLType = Insert ? TParsedSQLType::qtInsert : TParsedSQLType::qtUpdate;
      // The search runs forward through the rest of the statement and is made only for dialects
      // that ask for it.
      if (Info.DetectReturningSQLType() && Parser->ToLexem(lxRETURNING) == lxRETURNING) {
        FParsedSQLType = Insert ? TParsedSQLType::qtInsertReturning : TParsedSQLType::qtUpdateReturning;
      }
      break;
    }
    case lxWITH:
      FParsedSQLType = TParsedSQLType::qtSelect;
      break;
    case lxSELECT: {
      FParsedSQLType = TParsedSQLType::qtSelect;
      static constexpr std::array<Integer, 2> FromOrInto{lxFROM, lxINTO};
      // Whichever word comes first decides. "SELECT a INTO b FROM t" stops at INTO, "SELECT a FROM
      // t INTO b" needs the second search, and a SELECT with neither word, such as "SELECT f(1)",
      // becomes qtSelectProc.
      const Integer Found = Parser->ToLexem(FromOrInto);
      if (Found == lxINTO) {
        FParsedSQLType = TParsedSQLType::qtSelectInto;
      } else if (Found == lxFROM) {
        if (Parser->ToLexem(lxINTO) == lxINTO) {
          FParsedSQLType = TParsedSQLType::qtSelectInto;
        }
      } else {
        FParsedSQLType = TParsedSQLType::qtSelectProc;
      }
      break;
    }
    default:
      if (Info.IsCursorSQLType(Code)) {
        FParsedSQLType = TParsedSQLType::qtCursor;
      }
      break;
  }
}

bool TRkCommand::IsValidBatchSQL() {
  // This happens when SetSQL found no marker or did not scan; the type is then taken from FSQL.
  if (FParsedSQLType == TParsedSQLType::qtUnparsed) {
    ParseSQLType();
  }
  switch (FParsedSQLType) {
    case TParsedSQLType::qtInsert:
    case TParsedSQLType::qtUpdate:
    case TParsedSQLType::qtDelete:
    case TParsedSQLType::qtInsertReturning:
    case TParsedSQLType::qtUpdateReturning:
      return true;
    default:
      return false;
  }
}

void TRkCommand::CreateBatchCommand() {
  if (FBatchCommand) {
    return;
  }
  QN_ASSERT(FConnection != nullptr, u"A batch needs a connection");
  // The class comes from the connection, not from this command's own ClassType().
  const TRkCommandClass &Class = FConnection->ClassType().GetCommandClass();
  QN_ASSERT(Class.Create != nullptr, u"Abstract command class");
  FBatchCommand = Class.Create();
  FBatchCommand->FBatchOwner = this;
  FBatchCommand->SetConnection(FConnection);
  // The text from GetBatchSQL is sent as it is; a scan would rewrite its placeholders again.
  FBatchCommand->SetProp(prDisableParamScan, true);
  FBatchCommand->FTrimFixedChar = FTrimFixedChar;
}

void TRkCommand::InternalExecuteBatch(Integer Iters, Integer Offset) {
  QN_ASSERT(FBatchCommand != nullptr, u"No batch command");
  // SetSQL resets the batch counters to 1 and 0, so it has to come before the two assignments
  // below.
  FBatchCommand->SetSQL(GetBatchSQL(Iters, Offset));
  FBatchCommand->FBatchIters = Iters;
  FBatchCommand->FBatchOffset = Offset;
  FBatchCommand->FParamsProcessed = 0;
  FBatchCommand->Execute();
}

String TRkCommand::BatchSavepointName() const {
  // The address keeps the names of commands alive in the same process apart. With 16 hex digits
  // the name is 29 characters long on a 64-bit platform.
  return u"SAVEPOINT_BU_" + IntToHex(static_cast<UInt64>(reinterpret_cast<uintptr_t>(this)), 16);
}

void TRkCommand::ExecuteBatch(Integer Iters, Integer Offset) {
  if (!IsValidBatchSQL()) {
    throw Exception(u"The SQL statement is not allowable for a bulk operation");
  }
  // The sum is formed in 64 bits so that large values cannot overflow. Iters 2 from Offset 3 needs
  // 5 rows.
  if (FParams.Count() > 0 &&
      static_cast<Int64>(FParams.Items(0)->GetArraySize()) < static_cast<Int64>(Iters) + static_cast<Int64>(Offset)) {
    throw Exception(u"Invalid batch parameters count");
  }
  CreateBatchCommand();

  TRkTransaction &Transaction = FConnection->GetInternalTransaction();
  // Remembered before anything is started, because only a transaction begun by this method may be
  // committed or rolled back by it.
  const bool WasActive = Transaction.Active();
  // Inside an open transaction nobody else may use it until the batch is done.
  struct TLockGuard {
    TRkTransaction *Locked = nullptr;
    ~TLockGuard() {
      if (Locked != nullptr) {
        Locked->Unlock();
      }
    }
  } Guard;
  if (WasActive) {
    Transaction.Lock();
    // Set only after Lock returned, so the guard does not unlock what was never locked.
    Guard.Locked = &Transaction;
  }

  // If the dialect takes fewer rows than asked, say 300 of 1000, the batch becomes several
  // statements, and a late failure would leave the earlier rows in place without a transaction or
  // savepoint.
  const bool Split = GetBatchIters(Iters) != Iters;
  const bool OwnTransaction = NeedsBatchTransaction() || Split;
  const bool Protect = OwnTransaction || NeedsBatchSavepoint();
  if (OwnTransaction && !WasActive) {
    Transaction.StartTransaction();
  }
  bool SavepointSet = false;
  const String Savepoint = BatchSavepointName();
  // Without savepoints a failure inside an open transaction ends it on the server; the
  // caller hears of it and rolls back.
  if ((NeedsBatchSavepoint() || Split) && WasActive && Transaction.Active() && FConnection->SupportsSavepoints()) {
    Transaction.Savepoint(Savepoint);
    SavepointSet = true;
  }

  try {
    InternalExecuteBatch(Iters, Offset);
    // A savepoint kept to the end of the transaction holds server resources per batch.
    if (SavepointSet) {
      Transaction.ReleaseSavepoint(Savepoint);
    }
    // A transaction that was open on entry is left for the caller to finish.
    if (Transaction.Active() && !WasActive) {
      Transaction.Commit();
    }
  } catch (...) {
    if (Protect && Transaction.Active()) {
      // The batch's own error is the one the caller needs; a failing undo must not hide it.
      try {
        // With a savepoint only the batch's rows are undone and the caller's earlier work stays. A
        // full rollback is made only for a transaction started here.
        if (SavepointSet) {
          Transaction.RollbackToSavepoint(Savepoint);
        } else if (!WasActive) {
          Transaction.Rollback();
        }
      } catch (...) {
      }
    }
    // On failure the callback runs before the transaction lock is released, which happens as the
    // exception leaves this method.
    if (FAfterExecute) {
      FAfterExecute(false);
    }
    throw;
  }
  // Released before the success callback; clearing Locked keeps the guard from unlocking a second
  // time.
  if (Guard.Locked != nullptr) {
    Guard.Locked->Unlock();
    Guard.Locked = nullptr;
  }
  if (FAfterExecute) {
    FAfterExecute(true);
  }
}

bool TRkCommand::SetProp(Integer Prop, const Variant &Value) {
  switch (Prop) {
    case prAutoCommit:
      FAutoCommit = Value.AsBoolean();
      return true;
    case prScanParams: {
      const bool Scan = Value.AsBoolean();
      if (Scan != FScanParams) {
        FScanParams = Scan;
        // Turning the scan on parses FUserSQL again, since FSQL has already lost the parameter
        // names. Turning it off leaves the present parameters alone.
        if (Scan && !FUserSQL.empty()) {
          FSQL = ParseSQL(FUserSQL, &FParams, u"");
        }
      }
      return true;
    }
    case prCompressBlobMode:
      FCompressBlob = static_cast<TCompressBlobMode>(Value.AsInteger());
      return true;
    case prDisableParamScan:
      FDisableParamScan = Value.AsBoolean();
      return true;
    case prQuoteNames:
      FQuoteNames = Value.AsBoolean();
      return true;
    case prEnableBCD:
      FEnableBCD = Value.AsBoolean();
      return true;
    case prEnableFMTBCD:
      FEnableFMTBCD = Value.AsBoolean();
      return true;
    // These ids are accepted without effect, so setting them does not fail the assertion below.
    case 29:
    case 31:
    case prParamsProcessed:
    case prCommandTimeout:
    case 92:
      return true;
    case prBatchIters:
      FBatchIters = Value.AsInteger();
      return true;
    case prBatchOffset:
      FBatchOffset = Value.AsInteger();
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

bool TRkCommand::GetProp(Integer Prop, Variant &Value) {
  switch (Prop) {
    case prScanParams:
      Value = FScanParams;
      return true;
    case prDisableParamScan:
      Value = FDisableParamScan;
      return true;
    case prQuoteNames:
      Value = FQuoteNames;
      return true;
    // The numbered ids and the command time-out are answered with constants; no field stands
    // behind them.
    case 29:
      Value = true;
      return true;
    case 32:
    case 40:
    case 92:
      Value = false;
      return true;
    case prParamsProcessed:
      Value = FParamsProcessed;
      return true;
    case prCommandTimeout:
      Value = 0;
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

}  // namespace qn
