#include "pg/PgSQLCommand.h"

#include "core/RkProps.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgParser.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLInfo.h"
#include "pg/PgSQLProtocol.h"
#include "pg/PgSQLRecordSet.h"

namespace qn {

namespace {

bool IsReturningType(TParsedSQLType Type) {
  return Type == TParsedSQLType::qtInsertReturning || Type == TParsedSQLType::qtUpdateReturning ||
         Type == TParsedSQLType::qtDeleteReturning || Type == TParsedSQLType::qtInsertOnConflictReturning;
}

std::unique_ptr<TSQLParser> NewParser(StringView SQL, bool KeepBlanks) {
  std::unique_ptr<TSQLParser> Parser = SQLParserClass<TPgParser>()->Create(SQL);
  Parser->SetOmitBlank(!KeepBlanks);
  Parser->SetOmitComment(!KeepBlanks);
  Parser->SetQuotedString(true);
  Parser->SetDecSeparator(u'.');
  return Parser;
}

}  // namespace

TPgSQLCommand::TPgSQLCommand() : TRkCommand(RkCommandClass<TPgSQLCommand>()) {}

TPgSQLCommand::~TPgSQLCommand() {
  try {
    Close();
  } catch (...) {
    // Closing a cursor is best effort when the command goes away.
  }
}

TSQLInfoClass TPgSQLCommand::GetSQLInfoClass() { return SQLInfoClass<TPgSQLInfo>(); }
const TSQLParserClass *TPgSQLCommand::GetParserClass() { return SQLParserClass<TPgParser>(); }
TRkMapRulesClass TPgSQLCommand::GetMapRulesClass() { return RkMapRulesClass<TPgMapRules>(); }

void TPgSQLCommand::SetConnection(TRkConnection *Value) {
  if (Value == FConnection) {
    return;
  }
  TRkCommand::SetConnection(Value);
  FPgConnection = dynamic_cast<TPgSQLConnection *>(Value);
}

String TPgSQLCommand::ParseSQL(StringView SQL, TParamDescs *Params, StringView) {
  QN_ASSERT(Params != nullptr, u"Params must be given");
  FParamsInfo.Clear();
  if (FScanParams) {
    Params->Clear();
  }
  ParseSQLType(SQL);
  FLeftmostBracket = 0;
  FRightmostBracket = 0;

  WideStringBuilder Builder(static_cast<Integer>(SQL.size() + SQL.size() / 2));
  std::unique_ptr<TSQLParser> Parser = NewParser(SQL, true);
  Parser->SetUppered(false);
  const WideChar LeftQuote = GetSQLInfo().LeftQuote();
  const WideChar RightQuote = GetSQLInfo().RightQuote();

  Integer Unnamed = 0;
  Integer Depth = 0;
  bool TrackBrackets = true;
  bool PendingBackslash = false;
  String Lexem;
  String NameLexem;

  auto AddMarker = [&](String Name) {
    if (Name.size() >= 2 && Name.front() == LeftQuote && Name.back() == RightQuote) {
      Name = Name.substr(1, Name.size() - 2);
    }
    TParamDesc *Param = nullptr;
    Integer Number = 0;
    Integer Index = FDistinctParams ? Params->IndexByName(Name) : -1;
    if (Index >= 0) {
      Param = Params->Items(Index);
      Number = Index + 1;
    } else if (FScanParams) {
      Param = AddParam();
      Param->SetName(Name);
      Number = Params->Count();
    } else {
      Number = FParamsInfo.Count() + 1;
    }
    const Integer Start = Builder.Length() + 1;
    Builder.Append(u'$');
    Builder.Append(IntToStr(Number));
    AddParamPosition(Name, Start, Builder.Length() + 1, Param);
  };

  for (;;) {
    const size_t Start = static_cast<size_t>(Parser->CurrPos());
    const Integer Code = Parser->GetNext(Lexem);
    if (Code == lexEnd) {
      break;
    }
    const StringView Text = SQL.substr(Start, static_cast<size_t>(Parser->CurrPos()) - Start);
    const bool IsBackslash = Text == u"\\";
    if (PendingBackslash) {
      PendingBackslash = false;
      if (Code == lxQuestion) {
        Builder.Append(u'?');
        continue;
      }
      Builder.Append(u'\\');
    }
    if (IsBackslash) {
      PendingBackslash = true;
      continue;
    }
    if (Code == lxQuestion) {
      ++Unnamed;
      AddMarker(u"p" + IntToStr(Unnamed));
      continue;
    }
    if (Code == lxColon) {
      const size_t NextStart = static_cast<size_t>(Parser->CurrPos());
      const Integer Next = Parser->GetNext(NameLexem);
      const StringView NextText = SQL.substr(NextStart, static_cast<size_t>(Parser->CurrPos()) - NextStart);
      if ((Next >= 100 && Next <= 1099) || Next == lexIdent) {
        AddMarker(String(NextText));
        continue;
      }
      // Not a marker (a "::" cast, for one): both stay as they are.
      Builder.Append(Text);
      if (Next != lexEnd) {
        Parser->Back();
      }
      continue;
    }
    if (Code == lxRETURNING) {
      switch (FParsedSQLType) {
        case TParsedSQLType::qtInsert:
          FParsedSQLType = TParsedSQLType::qtInsertReturning;
          break;
        case TParsedSQLType::qtUpdate:
          FParsedSQLType = TParsedSQLType::qtUpdateReturning;
          break;
        case TParsedSQLType::qtDelete:
          FParsedSQLType = TParsedSQLType::qtDeleteReturning;
          break;
        case TParsedSQLType::qtInsertOnConflict:
          FParsedSQLType = TParsedSQLType::qtInsertOnConflictReturning;
          break;
        default:
          break;
      }
    } else if (Code == lxCONFLICT) {
      if (FParsedSQLType == TParsedSQLType::qtInsert) {
        FParsedSQLType = TParsedSQLType::qtInsertOnConflict;
      }
      TrackBrackets = false;
    } else if (TrackBrackets && Code == lxLeftBracket) {
      if (Depth == 0) {
        FLeftmostBracket = Builder.Length() + 1;
      }
      ++Depth;
    } else if (TrackBrackets && Code == lxRightBracket) {
      if (Depth > 0 && --Depth == 0) {
        FRightmostBracket = Builder.Length() + 1;
      }
    }
    Builder.Append(Text);
  }
  if (PendingBackslash) {
    Builder.Append(u'\\');
  }
  return Builder.ToString();
}

void TPgSQLCommand::ParseSQLType(StringView SQL) {
  FParsedSQLType = TParsedSQLType::qtUnknown;
  std::unique_ptr<TSQLParser> Parser = NewParser(SQL, false);
  String Lexem;
  const Integer Code = Parser->GetNext(Lexem);
  auto Rest = [&](size_t From) { TRkCommand::ParseSQLType(SQL.substr(From)); };
  auto LexemStart = [&]() { return static_cast<size_t>(Parser->CurrPos()) - Lexem.size(); };
  switch (Code) {
    case lxEXECUTE:
      FParsedSQLType = TParsedSQLType::qtExecuteBlock;
      return;
    case lxPgCALL:
      FParsedSQLType = TParsedSQLType::qtCallProc;
      return;
    case lxWITH: {
      FParsedSQLType = TParsedSQLType::qtSelect;
      for (;;) {
        if (Parser->ToLexem(lxAS) != lxAS) {
          return;
        }
        Integer C = Parser->GetNext(Lexem);
        if (C == lexIdent || (C >= lxSQLFirst && Lexem != u"(")) {
          // AS [NOT] MATERIALIZED (
          while (C != lexEnd && C != lxLeftBracket) {
            C = Parser->GetNext(Lexem);
          }
        }
        if (C != lxLeftBracket) {
          return;
        }
        Integer Depth = 1;
        while (Depth > 0) {
          C = Parser->GetNext(Lexem);
          if (C == lexEnd) {
            return;
          }
          if (C == lxLeftBracket) {
            ++Depth;
          } else if (C == lxRightBracket) {
            --Depth;
          }
        }
        C = Parser->GetNext(Lexem);
        if (C == lxComma) {
          continue;
        }
        if (C != lexEnd) {
          Rest(LexemStart());
        }
        return;
      }
    }
    case lxPgSHOW: {
      FParsedSQLType = TParsedSQLType::qtSelect;
      const Integer Next = Parser->GetNext(Lexem);
      if (Next == lexEnd) {
        return;
      }
      if (Next == lexIdent) {
        if (Parser->GetNext(Lexem) != lexEnd) {
          Rest(LexemStart());
        }
      } else {
        Rest(LexemStart());
      }
      return;
    }
    default:
      TRkCommand::ParseSQLType(SQL);
      return;
  }
}

bool TPgSQLCommand::UseSimpleProtocol() {
  const TProtocolVersion V = FPgConnection != nullptr ? FPgConnection->GetProtocolVersion() : TProtocolVersion::pvAuto;
  if (V == TProtocolVersion::pv20 || FForcedProtocol == TProtocolVersion::pv20) {
    return true;
  }
  if (V == TProtocolVersion::pv30 || FForcedProtocol == TProtocolVersion::pv30) {
    return false;
  }
  const TParsedSQLType Type = FParsedSQLType;
  if (Type == TParsedSQLType::qtSelect || Type == TParsedSQLType::qtCursor || Type == TParsedSQLType::qtSelectProc ||
      FCommandType == TCommandType::ctCursor) {
    return false;
  }
  if (Type == TParsedSQLType::qtExecuteBlock) {
    return true;
  }
  for (Integer I = 0; I < FParams.Count(); ++I) {
    const Word DataType = FParams.Items(I)->GetDataType();
    if (DataType == dtFloat || DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo) {
      return false;
    }
  }
  return true;
}

TPgSQLProtocol &TPgSQLCommand::GetProtocol() {
  if (FPgConnection == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  TPgSQLProtocol *P = FPgConnection->GetProtocol();
  if (P == nullptr || !FPgConnection->GetConnected()) {
    throw Exception(u"Operation is not allowed when the connection is closed");
  }
  return *P;
}

void TPgSQLCommand::Prepare() {
  if (FCursorState > TCursorState::csInactive) {
    return;
  }
  if (Trim(FSQL).empty()) {
    throw Exception(u"No SQL statement provided");
  }
  FStmt = std::make_unique<TPgSQLStatement>();
  FUseSimpleProtocol = UseSimpleProtocol();
  if (FUseSimpleProtocol) {
    FCursorState = TCursorState::csPrepared;
    return;
  }
  TPgSQLProtocol &P = GetProtocol();
  TCriticalSectionGuard Guard(P.Lock());
  try {
    P.PrepareStmt(*FStmt, FSQL, FParsedSQLType, {});
    FStmt->SetPrepared(true);
    if (FStmt->ParamsCount() != FParams.Count()) {
      throw Exception(u"Invalid parameters specified");
    }
  } catch (const EPgError &E) {
    FStmt.reset();
    FPgConnection->ProcessServerError(E);
  } catch (...) {
    FStmt.reset();
    throw;
  }
  FCursorState = TCursorState::csPrepared;
}

void TPgSQLCommand::Unprepare() {
  if (FStmt && FStmt->Prepared() && FPgConnection != nullptr && FPgConnection->GetProtocol() != nullptr) {
    TPgSQLProtocol &P = *FPgConnection->GetProtocol();
    TCriticalSectionGuard Guard(P.Lock());
    P.UnPrepareStmt(*FStmt);
  }
  FStmt.reset();
  TRkCommand::Unprepare();
}

void TPgSQLCommand::Close() {
  if (FStmt && FPgConnection != nullptr && FPgConnection->GetConnected() && FPgConnection->GetProtocol() != nullptr) {
    TPgSQLProtocol &P = *FPgConnection->GetProtocol();
    // Rows nobody reads are drained so the engine is ready for the next statement.
    while (!TPgSQLProtocol::NoData(*FStmt) && P.ProtocolState() == TPgProtocolState::psStmtFetching) {
      P.FetchStmt(*FStmt, 1000, 0, nullptr, nullptr);
    }
    P.CloseStmt(*FStmt);
  }
  if (FCursorState > TCursorState::csPrepared) {
    FCursorState = FStmt && FStmt->Prepared() ? TCursorState::csPrepared : TCursorState::csInactive;
  }
}

void TPgSQLCommand::Execute() {
  if (FCursorState > TCursorState::csPrepared) {
    return;
  }
  const bool ReturnsRows = FParsedSQLType == TParsedSQLType::qtSelect ||
                           FParsedSQLType == TParsedSQLType::qtCursor ||
                           FParsedSQLType == TParsedSQLType::qtSelectProc || FCommandType == TCommandType::ctCursor;
  const bool Proc = FParsedSQLType == TParsedSQLType::qtCallProc || FParsedSQLType == TParsedSQLType::qtSelectProc;
  if (FPgConnection != nullptr && (Proc || !ReturnsRows) && !FPgConnection->GetInTransaction() &&
      !FPgConnection->AutoCommit()) {
    FPgConnection->GetInternalTransaction().StartTransaction();
  }
  try {
    InternalExecute();
  } catch (...) {
    if (FAfterExecute) {
      FAfterExecute(false);
    }
    throw;
  }
  if (FAfterExecute) {
    FAfterExecute(true);
  }
}

void TPgSQLCommand::InternalExecute() {
  FRowsAffected = 0;
  const bool AutoPrepared = !GetPrepared();
  if (AutoPrepared) {
    Prepare();
  }
  TPgSQLProtocol &P = GetProtocol();
  TCriticalSectionGuard Guard(P.Lock());
  const TCursorState Before = FCursorState;
  try {
    if (FCommandTimeout > 0) {
      P.SetTimeout(FCommandTimeout);
    }
    TPgSQLProtocol::SetRowsAffected(*FStmt, 0);
    if (FParams.Count() > 0) {
      // Parameter values are not sent yet: no statement may run with them unbound.
      throw Exception(u"Operation is not supported by the database");
    }
    if (FUseSimpleProtocol) {
      P.ExecuteStmt(*FStmt, FSQL, FParsedSQLType);
    } else {
      const bool ReturnsRows = FParsedSQLType == TParsedSQLType::qtSelect ||
                               FParsedSQLType == TParsedSQLType::qtCursor ||
                               FParsedSQLType == TParsedSQLType::qtSelectProc ||
                               FCommandType == TCommandType::ctCursor;
      P.BindExecutePreparedStmt(*FStmt, TBindParamProc(), ReturnsRows);
    }
    FCursorState = TCursorState::csExecuted;
    FLastInsertOID = TPgSQLProtocol::LastInsertOID(*FStmt);
    FRowsAffected = FParsedSQLType == TParsedSQLType::qtSelect ? 0 : TPgSQLProtocol::GetRowsAffected(*FStmt);
    // A record set closes a result it does not read itself.
    if (FCommandType != TCommandType::ctCursor && FRecordSet == nullptr) {
      Close();
    }
    FPgConnection->SetProp(prLastInsertId, FLastInsertOID);
  } catch (const EPgError &E) {
    FRowsAffected = 0;
    if (FUseSimpleProtocol) {
      FCursorState = TCursorState::csInactive;
      FStmt.reset();
    } else {
      FCursorState = Before;
    }
    FPgConnection->ProcessServerError(E);
  } catch (...) {
    FRowsAffected = 0;
    if (FUseSimpleProtocol) {
      FCursorState = TCursorState::csInactive;
      FStmt.reset();
    } else {
      FCursorState = Before;
    }
    throw;
  }
  if (AutoPrepared && FCursorState <= TCursorState::csPrepared) {
    Unprepare();
  }
}

String TPgSQLCommand::CreateProcCall(const String &, bool, bool) {
  throw Exception(u"Operation is not supported by the database");
}

bool TPgSQLCommand::SetProp(Integer Prop, const Variant &Value) {
  switch (Prop) {
    case prCommandTimeout:
      FCommandTimeout = Value.AsInteger();
      return true;
    case prSimpleQueryExecute:
      FForcedProtocol = Value.AsBoolean() ? TProtocolVersion::pv20 : TProtocolVersion::pvAuto;
      return true;
    case prOIDAsInt:
      FOIDAsInt = Value.AsBoolean();
      return true;
    case prFieldsAsText:
      FFieldsAsText = Value.AsBoolean();
      return true;
    case prUseParamTypes:
      FUseParamTypes = Value.AsBoolean();
      return true;
    case prDistinctParams: {
      const bool V = Value.AsBoolean();
      if (V != FDistinctParams) {
        FDistinctParams = V;
        SetSQL(FUserSQL);
      }
      return true;
    }
    case prForcedProtocol:
      FForcedProtocol = static_cast<TProtocolVersion>(Value.AsInteger());
      return true;
    default:
      return TRkCommand::SetProp(Prop, Value);
  }
}

bool TPgSQLCommand::GetProp(Integer Prop, Variant &Value) {
  switch (Prop) {
    case prRowsAffected:
      Value = FRowsAffected;
      return true;
    case prIsReturning:
      Value = IsReturningType(FParsedSQLType);
      return true;
    case prLastInsertId:
      Value = FLastInsertOID;
      return true;
    case prCommandTimeout:
      Value = FCommandTimeout;
      return true;
    case prUseParamTypes:
      Value = FUseParamTypes;
      return true;
    case prDistinctParams:
      Value = FDistinctParams;
      return true;
    case prUseSimpleProtocol:
      Value = FUseSimpleProtocol;
      return true;
    case prOIDAsInt:
      Value = FOIDAsInt;
      return true;
    case prFieldsAsText:
      Value = FFieldsAsText;
      return true;
    default:
      return TRkCommand::GetProp(Prop, Value);
  }
}

bool TPgSQLCommand::CanUseReader() {
  if (FRecordSet == nullptr || FPgConnection == nullptr || FParsedSQLType != TParsedSQLType::qtSelect) {
    return false;
  }
  TPgSQLProtocol *P = FPgConnection->GetProtocol();
  if (P == nullptr || !P->IsReaderSupported() || FPgConnection->GetInTransaction()) {
    return false;
  }
  return FPgConnection->RedshiftConnection() || (!FRecordSet->IsFetchAllMode() && !FRecordSet->CursorWithHold());
}

SmallInt TPgSQLCommand::GetFieldFormatCode(Word DataType) {
  if (FUseSimpleProtocol || FFieldsAsText) {
    return 0;
  }
  const bool Text = DataType == 0 || DataType == dtAStr || DataType == dtGuid || DataType == dtPgVoid ||
                    DataType == dtPgName || DataType == dtPgChar || DataType == dtPgBit || DataType == dtPgVarBit ||
                    DataType == dtPgGis;
  if (Text) {
    return 0;
  }
  if (DataType == dtObject) {
    return FPgConnection != nullptr && FPgConnection->EnableComposites() ? 1 : 0;
  }
  if (DataType == dtPgInterval) {
    return FPgConnection != nullptr && FPgConnection->IntervalAsString() ? 0 : 1;
  }
  if (IsPgGeometricDataType(DataType)) {
    return FPgConnection != nullptr && FPgConnection->EnableGeometrics() ? 1 : 0;
  }
  if (DataType == dtPgReal) {
    const bool Binary = FPgConnection != nullptr && (FPgConnection->RedshiftConnection() ||
                                                     FPgConnection->GetProtocolVersion() == TProtocolVersion::pv30);
    return Binary ? 1 : 0;
  }
  return 1;
}

void TPgSQLCommand::BreakExec() {
  if (FCursorState != TCursorState::csInactive && FPgConnection != nullptr) {
    FPgConnection->BreakExec();
  }
}

}  // namespace qn
