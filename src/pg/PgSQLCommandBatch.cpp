// TPgSQLCommand, array execution: the rows of a batch go to the server in chunks, each as
// one multi-row INSERT or as repeated statements, with bound or literal values.
#include "base/RkFunctions.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"

namespace qn {

namespace {

bool IsMultiRowInsert(TParsedSQLType Type) noexcept {
  return Type == TParsedSQLType::qtInsert || Type == TParsedSQLType::qtInsertReturning ||
         Type == TParsedSQLType::qtInsertOnConflictReturning;
}

bool IsRepeated(TParsedSQLType Type) noexcept {
  switch (Type) {
    case TParsedSQLType::qtUpdate:
    case TParsedSQLType::qtDelete:
    case TParsedSQLType::qtUpdateReturning:
    case TParsedSQLType::qtCallProc:
    case TParsedSQLType::qtSelectProc:
    case TParsedSQLType::qtDeleteReturning:
    case TParsedSQLType::qtInsertOnConflict:
      return true;
    default:
      return false;
  }
}

bool IsReturning(TParsedSQLType Type) noexcept {
  return Type == TParsedSQLType::qtInsertReturning || Type == TParsedSQLType::qtUpdateReturning ||
         Type == TParsedSQLType::qtDeleteReturning || Type == TParsedSQLType::qtInsertOnConflictReturning;
}

}  // namespace

bool TPgSQLCommand::IsValidBatchSQL() {
  if (FParsedSQLType == TParsedSQLType::qtUnparsed) {
    ParseSQLType();
  }
  bool Valid = false;
  switch (FParsedSQLType) {
    case TParsedSQLType::qtInsert:
    case TParsedSQLType::qtUpdate:
    case TParsedSQLType::qtDelete:
    case TParsedSQLType::qtInsertReturning:
    case TParsedSQLType::qtCallProc:
    case TParsedSQLType::qtSelectProc:
    case TParsedSQLType::qtDeleteReturning:
    case TParsedSQLType::qtInsertOnConflict:
    case TParsedSQLType::qtInsertOnConflictReturning:
      Valid = true;
      break;
    default:
      break;
  }
  if (Valid && UpperCase(FSQL).find(u"ON CONFLICT") != String::npos) {
    Valid = FPgConnection != nullptr && FPgConnection->VersionIsEqualOrHigher(9, 5);
  }
  return Valid;
}

bool TPgSQLCommand::HasValuesList() const {
  const Integer Size = static_cast<Integer>(FSQL.size());
  if (FParamsInfo.Count() == 0 || FLeftmostBracket < 1 || FRightmostBracket < FLeftmostBracket ||
      FRightmostBracket > Size) {
    return false;
  }
  // Positions are 1-based; the brackets' own positions are those of '(' and ')'.
  for (Integer I = 0; I < FParamsInfo.Count(); ++I) {
    const TDAParamInfo &Info = *FParamsInfo.Items(I);
    if (Info.StartPosition < FLeftmostBracket || Info.EndPosition > FRightmostBracket + 1) {
      return false;
    }
  }
  // The list must be the VALUES list, not a column list or a function's arguments of an
  // INSERT ... SELECT.
  size_t End = static_cast<size_t>(FLeftmostBracket - 1);
  while (End > 0 && FSQL[End - 1] <= u' ') {
    --End;
  }
  constexpr StringView Keyword = u"VALUES";
  if (End < Keyword.size() || !SameText(StringView(FSQL).substr(End - Keyword.size(), Keyword.size()), Keyword)) {
    return false;
  }
  if (End == Keyword.size()) {
    return true;
  }
  const char16_t Before = FSQL[End - Keyword.size() - 1];
  const bool NamePart = Before == u'_' || Before == u'"' || (Before >= u'0' && Before <= u'9') ||
                        (Before >= u'a' && Before <= u'z') || (Before >= u'A' && Before <= u'Z');
  return !NamePart;
}

Integer TPgSQLCommand::GetBatchIters(Integer Iters) {
  const Integer Markers = FParamsInfo.Count();
  const Integer Max = Markers > 0 ? 65535 / Markers : 65535;
  if (Max > Iters) {
    return Iters;
  }
  if (Max <= 1 || Max == Iters) {
    return Max;
  }
  const Integer D = GetMaxDivisor(Iters, Max);
  return D > 1 && D >= Max / 5 ? D : Max;
}

String TPgSQLCommand::BuildBatchSQL(bool ValuesAsText, Integer Count, Integer Offset) {
  // Positions are 1-based in FSQL; Lead is what trimming cuts at the front.
  size_t Lead = 0;
  while (Lead < FSQL.size() && FSQL[Lead] <= u' ') {
    ++Lead;
  }
  const String S = Trim(FSQL);
  const TParsedSQLType Type = FParsedSQLType;
  Integer Number = 0;
  // Copy: S[From, To) with each marker in it replaced by its value for row Row.
  auto Copy = [&](WideStringBuilder &Out, size_t From, size_t To, Integer Row) {
    size_t Pos = From;
    for (Integer I = 0; I < FParamsInfo.Count(); ++I) {
      const TDAParamInfo &Info = *FParamsInfo.Items(I);
      const Integer StartAt = Info.StartPosition - 1 - static_cast<Integer>(Lead);
      const Integer EndAt = Info.EndPosition - 1 - static_cast<Integer>(Lead);
      if (StartAt < static_cast<Integer>(Pos) || EndAt > static_cast<Integer>(To)) {
        continue;
      }
      Out.Append(StringView(S).substr(Pos, static_cast<size_t>(StartAt) - Pos));
      if (ValuesAsText) {
        TParamDesc *Param =
            Info.ParamRef != nullptr ? Info.ParamRef : (I < FParams.Count() ? FParams.Items(I) : nullptr);
        if (Param == nullptr) {
          throw Exception(u"Invalid parameters specified");
        }
        Out.Append(LiteralValue(*Param, Row, true));
      } else {
        Out.Append(u"$" + IntToStr(++Number));
      }
      Pos = static_cast<size_t>(EndAt);
    }
    Out.Append(StringView(S).substr(Pos, To - Pos));
  };
  const bool EndsWithSemicolon = !S.empty() && S.back() == u';';
  WideStringBuilder Out(static_cast<Integer>(S.size()) * (Count > 0 ? Count : 1) + 16);
  if (IsMultiRowInsert(Type)) {
    const Integer L = FLeftmostBracket - static_cast<Integer>(Lead);
    const Integer R = FRightmostBracket - static_cast<Integer>(Lead);
    if (HasValuesList() && L >= 1 && R >= L && R <= static_cast<Integer>(S.size())) {
      const bool MultiValues = FPgConnection != nullptr && FPgConnection->VersionIsEqualOrHigher(8, 2);
      const StringView Head = StringView(S).substr(0, static_cast<size_t>(L - 1));
      const StringView Tail = StringView(S).substr(static_cast<size_t>(R));
      Out.Append(Head);
      for (Integer Row = 0; Row < Count; ++Row) {
        if (Row > 0) {
          if (MultiValues) {
            Out.Append(u',');
          } else {
            // Each statement keeps what follows its values (a RETURNING list, for one).
            Out.Append(Tail);
            Out.Append(u';');
            Out.Append(Head);
          }
        }
        Copy(Out, static_cast<size_t>(L - 1), static_cast<size_t>(R), Row + Offset);
      }
      Out.Append(Tail);
      return Out.ToString();
    }
  }
  // Otherwise (INSERT ... SELECT, or no markers) the statement repeats, once per row.
  if (IsMultiRowInsert(Type) || IsRepeated(Type)) {
    for (Integer Row = 0; Row < Count; ++Row) {
      Copy(Out, 0, S.size(), Row + Offset);
      if (!EndsWithSemicolon) {
        Out.Append(u';');
      }
    }
    return Out.ToString();
  }
  return String();
}

void TPgSQLCommand::InternalExecuteBatch(Integer Iters, Integer Offset) {
  QN_ASSERT(FBatchCommand != nullptr, u"No batch command");
  auto &B = static_cast<TPgSQLCommand &>(*FBatchCommand);
  const TParsedSQLType Type = FParsedSQLType;
  const TCursorState Before = GetCursorState();
  if (IsMultiRowInsert(Type) && HasValuesList()) {
    B.FForcedProtocol = FPgConnection != nullptr && FPgConnection->VersionIsEqualOrHigher(8, 2)
                            ? TProtocolVersion::pv30
                            : TProtocolVersion::pv20;
  } else {
    // Statements repeated in one text: only the simple protocol runs several at once.
    B.FForcedProtocol = TProtocolVersion::pv20;
  }
  B.FParsedSQLType = Type;
  FRowsAffected = 0;
  FParamsProcessed = 0;
  // The batch command reads the output parameters' window from these counts.
  InitBindParams();
  const Integer N = GetBatchIters(Iters);
  const bool Reuse = !B.UseSimpleProtocol();
  Integer Done = 0;
  while (Done < Iters) {
    const Integer Chunk = std::min(N, Iters - Done);
    if (!Reuse || !B.GetPrepared() || B.FUserSQL != FUserSQL || B.FLastBatchIters != Chunk) {
      if (B.GetPrepared()) {
        B.Unprepare();
      }
      B.SetSQL(BuildBatchSQL(!Reuse, Chunk, Offset + Done));
      B.FUserSQL = FUserSQL;
      B.FLastBatchIters = Chunk;
      B.FParsedSQLType = Type;
      if (Reuse) {
        B.Prepare();
      }
    }
    if (FCommandType == TCommandType::ctCursor && B.GetPrepared() && B.Statement() != nullptr &&
        Statement() != nullptr) {
      B.Statement()->SetFetchAll(Statement()->FetchAll());
      B.Statement()->SetWithHold(Statement()->WithHold());
      B.Statement()->SetFetchRows(Statement()->FetchRows());
    }
    B.FBatchIters = 1;
    B.FBatchOffset = Offset + Done;
    B.FCommandType = FCommandType;
    if (IsReturning(Type)) {
      B.FRecordSet = FRecordSet;
      if (FRecordSet != nullptr) {
        B.Prepare();
      }
    }
    // Rows a record set did not read of the chunk before must not stop this one.
    if (B.GetCursorState() > TCursorState::csPrepared) {
      B.Close();
    }
    B.Execute();
    FRowsAffected += B.FRowsAffected;
    FParamsProcessed += Chunk;
    FLastInsertOID = B.FLastInsertOID;
    Done += Chunk;
  }
  // A command without a record set has nothing to fetch: it stays ready for the next run.
  SetCursorState(FRecordSet != nullptr ? TCursorState::csExecuted : Before);
  if (Reuse && !GetPrepared() && B.GetPrepared()) {
    B.Unprepare();
  }
}

}  // namespace qn
