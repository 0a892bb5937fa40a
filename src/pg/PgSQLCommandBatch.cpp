// TPgSQLCommand, array execution: the rows of a batch go to the server in chunks, each as
// one multi-row INSERT or as repeated statements, with bound or literal values.
#include <algorithm>
#include <vector>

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
  const StringView S = TrimView(FSQL);
  const TParsedSQLType Type = FParsedSQLType;
  const TLiteralSettings Settings = ValuesAsText ? LiteralSettings() : TLiteralSettings();
  // Each marker's parameter and its place in S, resolved once for every row.
  struct TMarker {
    TParamDesc *Param;
    Integer StartAt;
    Integer EndAt;
  };
  std::vector<TMarker> Markers;
  Markers.reserve(static_cast<size_t>(FParamsInfo.Count()));
  for (Integer I = 0; I < FParamsInfo.Count(); ++I) {
    const TDAParamInfo &Info = *FParamsInfo.Items(I);
    TParamDesc *Param = Info.ParamRef != nullptr ? Info.ParamRef : (I < FParams.Count() ? FParams.Items(I) : nullptr);
    Markers.push_back({Param, Info.StartPosition - 1 - static_cast<Integer>(Lead),
                       Info.EndPosition - 1 - static_cast<Integer>(Lead)});
  }
  Integer Number = 0;
  // Copy: S[From, To) with each marker in it replaced by its value for row Row.
  auto Copy = [&](String &Out, size_t From, size_t To, Integer Row) {
    size_t Pos = From;
    for (const TMarker &M : Markers) {
      if (M.StartAt < static_cast<Integer>(Pos) || M.EndAt > static_cast<Integer>(To)) {
        continue;
      }
      Out.append(S.substr(Pos, static_cast<size_t>(M.StartAt) - Pos));
      if (ValuesAsText) {
        if (M.Param == nullptr) {
          throw Exception(u"Invalid parameters specified");
        }
        AppendLiteralValue(Out, *M.Param, Row, true, Settings);
      } else {
        Out.push_back(u'$');
        const String Digits = IntToStr(++Number);
        Out.append(Digits);
      }
      Pos = static_cast<size_t>(M.EndAt);
    }
    Out.append(S.substr(Pos, To - Pos));
  };
  const bool EndsWithSemicolon = !S.empty() && S.back() == u';';
  String Out;
  // The rows' values make the text longer than the statement: the last text's length per
  // row is the better guess.
  const size_t Rows = static_cast<size_t>(Count > 0 ? Count : 1);
  Out.reserve(std::max(S.size() * Rows, FBatchTextPerRow * Rows) + 16);
  const auto Done = [&]() -> String {
    FBatchTextPerRow = Out.size() / Rows + 1;
    return std::move(Out);
  };
  if (IsMultiRowInsert(Type)) {
    const Integer L = FLeftmostBracket - static_cast<Integer>(Lead);
    const Integer R = FRightmostBracket - static_cast<Integer>(Lead);
    if (HasValuesList() && L >= 1 && R >= L && R <= static_cast<Integer>(S.size())) {
      const bool MultiValues = FPgConnection != nullptr && FPgConnection->VersionIsEqualOrHigher(8, 2);
      const StringView Head = S.substr(0, static_cast<size_t>(L - 1));
      const StringView Tail = S.substr(static_cast<size_t>(R));
      Out.append(Head);
      for (Integer Row = 0; Row < Count; ++Row) {
        if (Row > 0) {
          if (MultiValues) {
            Out.push_back(u',');
          } else {
            // Each statement keeps what follows its values (a RETURNING list, for one).
            Out.append(Tail);
            Out.push_back(u';');
            Out.append(Head);
          }
        }
        Copy(Out, static_cast<size_t>(L - 1), static_cast<size_t>(R), Row + Offset);
      }
      Out.append(Tail);
      return Done();
    }
  }
  // Otherwise (INSERT ... SELECT, or no markers) the statement repeats, once per row.
  if (IsMultiRowInsert(Type) || IsRepeated(Type)) {
    for (Integer Row = 0; Row < Count; ++Row) {
      Copy(Out, 0, S.size(), Row + Offset);
      if (!EndsWithSemicolon) {
        Out.push_back(u';');
      }
    }
    return Done();
  }
  return String();
}

void TPgSQLCommand::SetBatchText(String &&Text) {
  if (!FDisableParamScan) {
    SetSQL(Text);
    return;
  }
  // What SetSQL does for a text it does not scan, without copying the text twice.
  FBatchResults.clear();
  FBatchNext = 0;
  FReplayBatch = false;
  FParsedSQLType = TParsedSQLType::qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  FLastBatchIters = 0;
  FUserSQL.clear();
  FSQL = std::move(Text);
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
      B.SetBatchText(BuildBatchSQL(!Reuse, Chunk, Offset + Done));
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
