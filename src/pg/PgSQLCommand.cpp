/*
 * Takes one SQL text from its markers to its result on a PostgreSQL server. ParseSQL rewrites the
 * markers as $1, $2 and notes their places; Prepare then chooses between the simple protocol,
 * where GetSQLWithValues writes the values into the text as literals, and the extended one, where
 * the server describes the statement and BindParam writes each value in the described type. The
 * cursor's state and statement handle carry the progress between Prepare, Execute, Close and
 * Unprepare. FUsedConnection is the connection the statement runs on: the command's own, or a swap
 * connection held from AcquireUsedConnection to ReleaseUsedConnection. Closing and unpreparing
 * have to come before that release, since they talk to the server through it.
 */
#include "pg/PgSQLCommand.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "pg/PgBinaryConverter.h"
#include "pg/PgBufferConverter.h"
#include "pg/PgClasses.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgParser.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLInfo.h"
#include "pg/PgSQLProtocol.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgSQLTypes.h"
#include "pg/PgTextConverter.h"
#include "rowstore/Blob.h"
#include "session/RkProps.h"
#include "session/RkTransaction.h"

namespace qn {

namespace {

bool IsReturningType(TParsedSQLType Type) {
  return Type == TParsedSQLType::qtInsertReturning || Type == TParsedSQLType::qtUpdateReturning ||
         Type == TParsedSQLType::qtDeleteReturning || Type == TParsedSQLType::qtInsertOnConflictReturning;
}

// With KeepBlanks the parser also returns blanks and comments, which ParseSQL needs to copy the
// text through unchanged and to tell "?1" from "? 1". Without it just the meaningful lexemes come,
// which suits the scans that classify or split a text.
std::unique_ptr<TSQLParser> NewParser(StringView SQL, bool KeepBlanks) {
  std::unique_ptr<TSQLParser> Parser = SQLParserClass<TPgParser>()->Create(SQL);
  Parser->SetOmitBlank(!KeepBlanks);
  Parser->SetOmitComment(!KeepBlanks);
  Parser->SetQuotedString(true);
  Parser->SetDecSeparator(u'.');
  return Parser;
}

// The sub kind is tested first: a numeric may be carried under a float kind, and it must go
// through the text writer and not be written as a double.
bool IsFloatKind(Word DataType, Word SubDataType) noexcept {
  if (SubDataType == dtPgNumeric || SubDataType == dtPgNumericUnconstrained) {
    return false;
  }
  return DataType == dtFloat || DataType == dtSingle || DataType == dtPgReal;
}

bool IsIntegerKind(Word DataType) noexcept {
  switch (DataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
      return true;
    default:
      return false;
  }
}

// LiteralKind: the kind a literal is written as: byte strings as bytea, and kinds the text
// writer has no form for as quoted text.
Word LiteralKind(Word DataType) noexcept {
  switch (DataType) {
    case dtBytes:
    case dtVarBytes:
    case dtExtBytes:
    case dtExtVarBytes:
      return dtBlob;
    case 0:
    case dtAStr:
    case dtExtAStr:
    case dtWStr:
    case dtExtWStr:
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtSingle:
    case dtFloat:
    case dtPgReal:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD:
    case dtDate:
    case dtPgDate:
    case dtODBCDate:
    case dtTime:
    case dtPgTime:
    case dtPgTimeTZ:
    case dtODBCTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
    case dtBool:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtGuid:
    case dtPgNumeric:
    case dtPgLargeObject:
    case dtPgInterval:
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
    case dtPgGis:
      return DataType;
    default:
      return 0;
  }
}

// AppendFloatLiteral: the shortest text that reads back as the same double; the special
// values as the quoted words the server reads.
void AppendFloatLiteral(String &Out, double Value) {
  // Not-a-number and the infinities are taken out first, because to_chars would write them as bare
  // words, which SQL reads as names.
  if (std::isnan(Value)) {
    Out.append(u"'NaN'");
    return;
  }
  if (std::isinf(Value)) {
    Out.append(Value > 0 ? u"'Infinity'" : u"'-Infinity'");
    return;
  }
  // The shortest form of a double needs at most 24 characters, so the conversion cannot run out of
  // room and its error code is not looked at. The decimal point does not depend on the locale.
  char Buffer[64];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
  Out.append(Buffer, Result.ptr);  // ASCII
}

// RangeChecked: an integer value that the target kind can hold; the binary writer would
// otherwise cut it silently.
void CheckIntegerRange(const Variant &Value, Word DataType) {
  // Kinds other than the two narrow integers pass unchecked. For dtInt16, 32767 passes and 32768
  // throws; BindParam turns that error into SQLSTATE 22003 through RefuseParamValue.
  if (DataType != dtInt16 && DataType != dtInt32) {
    return;
  }
  const Int64 V = Value.AsInt64();
  const Int64 Low = DataType == dtInt16 ? -32768 : -2147483648LL;
  const Int64 High = DataType == dtInt16 ? 32767 : 2147483647LL;
  if (V < Low || V > High) {
    throw EVariantOverflowError(u"Value out of range for the parameter's type");
  }
}

// KindWords: the server type a parameter of DataType is sent as, in words.
const char16_t *KindWords(Word DataType) {
  // Null for a kind without words; RefuseParamValue then leaves the type out of its message.
  switch (DataType) {
    case dtInt16:
      return u"smallint";
    case dtInt32:
      return u"integer";
    case dtInt64:
      return u"bigint";
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      return u"floating-point number";
    case dtBCD:
    case dtFMTBCD:
    case dtPgNumeric:
      return u"numeric";
    case dtBool:
      return u"boolean";
    case dtDate:
    case dtPgDate:
      return u"date";
    case dtTime:
    case dtPgTime:
      return u"time";
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
    case dtPgTimeStamp:
      return u"timestamp";
    case dtPgInterval:
      return u"interval";
    default:
      return nullptr;
  }
}

// Each kind listed here needs words in KindWords too: RefuseParamValue builds a String from them
// for these kinds without testing for null.
bool IsDateTimeKind(Word DataType) {
  switch (DataType) {
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
    case dtPgDate:
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgInterval:
      return true;
    default:
      return false;
  }
}

// RefuseParamValue: called while a failure to write a parameter's value as the server's
// type for it is handled; raises it again as the application's error with the SQLSTATE of
// what is wrong with the value (a number out of range 22003, a text that is no value of the
// type 22018 or, for a date or time, 22007, a date or time field out of range 22008).
// Other failures pass unchanged. The value itself stays out of the message.
[[noreturn]] void RefuseParamValue(const Variant &Value, Word DataType) {
  const char16_t *Kind = KindWords(DataType);
  const String Type = Kind != nullptr ? String(u" (") + Kind + u")" : String();
  const TVarType Held = Value.VarType();
  const bool Text = Held == varUString || Held == varString || Held == varOleStr;
  // The failure being handled is raised again here just to sort it by class, so this works inside
  // a catch block alone; elsewhere a bare throw ends the program. The function is declared not to
  // return, which rests on ValueOutOfRange raising its error.
  try {
    throw;
  } catch (const EVariantOverflowError &) {
    TPgBufferConverter::ValueOutOfRange(
        u"22003", u"Numeric value out of range: a parameter's value does not fit the server's type for it" + Type);
  } catch (const EVariantTypeCastError &) {
    if (IsDateTimeKind(DataType)) {
      TPgBufferConverter::ValueOutOfRange(
          u"22007", u"Invalid datetime format: a parameter's value is not a valid " + String(Kind));
    }
    TPgBufferConverter::ValueOutOfRange(
        u"22018",
        u"Invalid character value for cast specification: a parameter's value is not a valid value of the "
        u"server's type for it" +
            Type);
  } catch (const EConvertError &) {
    // A conversion failure is judged by the target and by what the value holds: a text for an
    // integer gives 22018, a text for a date 22007, a non-text value for a date 22008. A non-text
    // value for any other kind keeps its own error.
    if (!IsDateTimeKind(DataType) && !Text) {
      throw;
    }
    if (!IsDateTimeKind(DataType)) {
      TPgBufferConverter::ValueOutOfRange(
          u"22018",
          u"Invalid character value for cast specification: a parameter's text is not a valid value of the "
          u"server's type for it" +
              Type);
    }
    if (Text) {
      TPgBufferConverter::ValueOutOfRange(
          u"22007", u"Invalid datetime format: a parameter's text is not a valid " + String(Kind));
    }
    TPgBufferConverter::ValueOutOfRange(
        u"22008", u"Datetime field overflow: a field of a parameter's " + String(Kind) + u" is outside its range");
  }
}

// TProtocolGuard: holds the engine's lock for one statement operation.
struct TProtocolGuard {
  // A null engine makes the guard do nothing, which is how statements on a swap connection go
  // without the owner's lock. The lock must be one the same thread can take again: InternalExecute
  // holds it while its error path calls Unprepare, and InternalUnprepare takes it once more.
  TPgSQLProtocol *Locked = nullptr;
  explicit TProtocolGuard(TPgSQLProtocol *P) : Locked(P) {
    if (Locked != nullptr) {
      Locked->Lock();
    }
  }
  ~TProtocolGuard() {
    if (Locked != nullptr) {
      Locked->Unlock();
    }
  }
  TProtocolGuard(const TProtocolGuard &) = delete;
  TProtocolGuard &operator=(const TProtocolGuard &) = delete;
};

}  // namespace

// ---- Cursor ---------------------------------------------------------------------------

TPgCursor::~TPgCursor() { FreeStatement(); }

// The new handle belongs to the cursor, which deletes it in FreeStatement. A handle held before is
// freed or let go first, so pointers to the earlier statement must not be kept across this call.
void TPgCursor::CreateStatement() {
  FreeStatement();
  FStmtHandle = new TPgSQLStatement();
  FNativeStatement = true;
}

// Deletes a handle the cursor made and merely forgets one lent to it by SetStmtHandle. The cursor
// counts as owner again afterwards, which is harmless with a null handle.
void TPgCursor::FreeStatement() {
  if (FNativeStatement) {
    delete FStmtHandle;
  }
  FStmtHandle = nullptr;
  FNativeStatement = true;
}

// Lends the cursor a statement that stays with its real owner, who must keep it alive while the
// cursor uses it. Setting the same handle again returns early: otherwise FreeStatement could
// delete the very statement that is then stored.
void TPgCursor::SetStmtHandle(TPgSQLStatement *Handle) {
  if (Handle == FStmtHandle) {
    return;
  }
  FreeStatement();
  FStmtHandle = Handle;
  FNativeStatement = false;
}

// ---- Parameter ------------------------------------------------------------------------

void TPgSQLParamDesc::SetNull(bool Value) {
  // The stored data is cleared just for a single value held directly. For an array or a
  // by-reference value the flag alone changes and the data stays in place.
  FIsNull = Value;
  if (FArraySize == 1 && FData.VarType() != varByRef) {
    FData.Clear();
  }
}

// Null when the parameter holds no object; an object of another class raises an error, so callers
// can use the result without a further class check.
TPgCursor *TPgSQLParamDesc::GetAsCursor() {
  TSharedObject *Obj = GetObject();
  if (Obj == nullptr) {
    return nullptr;
  }
  auto *Cursor = dynamic_cast<TPgCursor *>(Obj);
  if (Cursor == nullptr) {
    throw Exception(u"Invalid class typecast");
  }
  return Cursor;
}

void TPgSQLParamDesc::SetAsCursor(TPgCursor *Value) {
  SetItemObject(0, Value);
  FIsNull = Value == nullptr;
}

// ---- Command --------------------------------------------------------------------------

TPgSQLCommand::TPgSQLCommand() : TRkCommand(RkCommandClass<TPgSQLCommand>()) {
  // FCursorRef starts as a second pointer to the command's own cursor without a second reference.
  // That is why the destructor and SetCursor release FCursorRef just when it differs from FCursor.
  FCursor = new TPgCursor();
  FCursorRef = FCursor;
}

// Close comes first because it needs the statement and the connection that runs it; the swap
// connection goes back next, and the cursors are released last. Errors stop here, since one
// leaving a destructor would end the program.
TPgSQLCommand::~TPgSQLCommand() {
  try {
    Close();
  } catch (...) {
    // Closing a cursor is best effort when the command goes away.
  }
  try {
    ReleaseUsedConnection(false);
  } catch (...) {
    // The swap connection is given back even when its commit fails.
  }
  FBatchCommand.reset();
  if (FCursorRef != FCursor) {
    FCursorRef->Release();
  }
  FCursorRef = nullptr;
  FCursor->Release();
}

TSQLInfoClass TPgSQLCommand::GetSQLInfoClass() { return SQLInfoClass<TPgSQLInfo>(); }
const TSQLParserClass *TPgSQLCommand::GetParserClass() { return SQLParserClass<TPgParser>(); }
TParamDescClass TPgSQLCommand::GetParamDescClass() { return ParamDescClass<TPgSQLParamDesc>(); }
TRkMapRulesClass TPgSQLCommand::GetMapRulesClass() { return RkMapRulesClass<TPgMapRules>(); }

// The swap connection is returned before FPgConnection changes, because it has to go back to the
// connection it was borrowed from. A connection of another class leaves both pointers null, and
// later calls then fail with "Connection is not defined".
void TPgSQLCommand::SetConnection(TRkConnection *Value) {
  if (Value == FConnection) {
    return;
  }
  ReleaseUsedConnection(false);
  TRkCommand::SetConnection(Value);
  FPgConnection = dynamic_cast<TPgSQLConnection *>(Value);
  FUsedConnection = FPgConnection;
}

// Returns the text to send and records each marker's place in that new text, counted from 1, with
// the end just past the marker. "a=:x" becomes "a=$1" with start 3 and end 5; GetSQLWithValues
// later cuts at exactly these places, so the text must not be altered afterwards.
String TPgSQLCommand::ParseSQL(StringView SQL, TParamDescs *Params, StringView) {
  QN_ASSERT(Params != nullptr, u"Params must be given");
  FParamsInfo.Clear();
  // Without FScanParams the caller's parameter list is kept and the markers are matched to it.
  if (FScanParams) {
    Params->Clear();
  }
  // The first words give a provisional type; the loop below refines it when it meets CONFLICT or
  // RETURNING.
  ParseSQLType(SQL);
  FLeftmostBracket = 0;
  FRightmostBracket = 0;

  WideStringBuilder Builder(static_cast<Integer>(SQL.size() + SQL.size() / 2));
  std::unique_ptr<TSQLParser> Parser = NewParser(SQL, true);
  Parser->SetBackslashEscapes(FConnection != nullptr && FConnection->BackslashEscapes());
  Parser->SetUppered(false);
  const WideChar LeftQuote = GetSQLInfo().LeftQuote();
  const WideChar RightQuote = GetSQLInfo().RightQuote();

  Integer Unnamed = 0;
  Integer Depth = 0;
  bool TrackBrackets = true;
  // A backslash is held back for one lexeme, because "\?" stands for a plain question mark and not
  // for a marker: "a \? b" is sent as "a ? b".
  bool PendingBackslash = false;
  String Lexem;
  String NameLexem;

  // The parameters by name, upper-cased in ASCII as names compare: the first index of
  // each, so a statement of many markers is read in linear time.
  std::unordered_map<String, Integer> Named;
  auto NameKey = [](StringView Name) {
    String Key(Name);
    for (char16_t &C : Key) {
      if (C >= u'a' && C <= u'z') {
        C = static_cast<char16_t>(C - (u'a' - u'A'));
      }
    }
    return Key;
  };
  if (FDistinctParams) {
    for (Integer I = 0; I < Params->Count(); ++I) {
      if (const TParamDesc *P = Params->Items(I)) {
        Named.emplace(NameKey(P->GetName()), I);
      }
    }
  }
  // Gives a named marker its number. With FDistinctParams a name seen before keeps its first
  // number, so ":a, :b, :A" becomes "$1, $2, $1"; without it each marker gets a number of its own.
  // A quoted name loses its quotes before it is looked up. When the parameters are not scanned and
  // none is found by name, the position is stored without a parameter and is resolved by its index
  // later.
  auto AddMarker = [&](String Name) {
    if (Name.size() >= 2 && Name.front() == LeftQuote && Name.back() == RightQuote) {
      Name = Name.substr(1, Name.size() - 2);
    }
    TParamDesc *Param = nullptr;
    Integer Number = 0;
    Integer Index = -1;
    if (FDistinctParams) {
      const auto Found = Named.find(NameKey(Name));
      Index = Found != Named.end() ? Found->second : -1;
    }
    if (Index >= 0) {
      Param = Params->Items(Index);
      Number = Index + 1;
    } else if (FScanParams) {
      Param = AddParam();
      Param->SetName(Name);
      Number = Params->Count();
      if (FDistinctParams) {
        Named.emplace(NameKey(Name), Number - 1);
      }
    } else {
      // No parameter is added here, so the number follows the count of markers recorded so far.
      Number = FParamsInfo.Count() + 1;
    }
    // Parse and Bind count parameters in 16 bits: a statement with more is refused here,
    // before anything is sent.
    if (Number > MaxParameterCount) {
      throw Exception(u"The statement has more than " + IntToStr(MaxParameterCount) +
                      u" parameters, the most the server's protocol can carry");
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
    // The piece of the source between the two positions is what gets copied, not the lexeme, so
    // quotes, blanks and letter case reach the server as written.
    const StringView Text = SQL.substr(Start, static_cast<size_t>(Parser->CurrPos()) - Start);
    const bool IsBackslash = Text == u"\\";
    // Any lexeme but a question mark first gets the held backslash written before it and is then
    // handled as usual. A second backslash is held in its turn, so "\\?" comes out as "\?".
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
      // "?n" (no blank between) is the marker of parameter n, as often as it is written.
      String Digits;
      Integer Number = 0;
      if (Parser->GetNext(Digits) == lexNumber && Digits.size() <= 5 && TryStrToInt(Digits, Number) && Number >= 1 &&
          Number <= 65535) {
        // A number beyond the list adds the parameters up to it: "?3" in a text without others
        // adds p1, p2 and p3 and writes "$3". AddParam runs before the count is read, so the first
        // name is p1 and not p0.
        while (FScanParams && Params->Count() < Number) {
          AddParam()->SetName(u"p" + IntToStr(Params->Count()));
        }
        TParamDesc *Param = Number <= Params->Count() ? Params->Items(Number - 1) : nullptr;
        const Integer At = Builder.Length() + 1;
        Builder.Append(u'$');
        Builder.Append(IntToStr(Number));
        AddParamPosition(u"p" + IntToStr(Number), At, Builder.Length() + 1, Param);
        continue;
      }
      // The lexeme read in search of digits belongs to the text that follows and is put back for
      // the next turn of the loop.
      if (Parser->Token() != lexEnd) {
        Parser->Back();
      }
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
      // Not a marker (a "::" cast, for one): both stay as they are, so the second colon
      // of a cast never starts a marker.
      Builder.Append(Text);
      // A question mark or a backslash after the colon has a meaning of its own and is left to the
      // main loop; any other lexeme is copied here and so cannot start a marker.
      if (Next == lxQuestion || NextText == u"\\") {
        Parser->Back();
      } else {
        Builder.Append(NextText);
      }
      continue;
    }
    if (Code == lxRETURNING) {
      // The values list comes before RETURNING; brackets of its expressions do not count.
      TrackBrackets = false;
      // The type can move twice: INSERT becomes qtInsertOnConflict at CONFLICT and
      // qtInsertOnConflictReturning at RETURNING. Types not listed stay as they are.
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
      // Marks the outermost brackets in the new text, counted from 1. A later outer pair replaces
      // an earlier one, so "INSERT INTO t(a) VALUES (:x)", sent as "INSERT INTO t(a) VALUES ($1)",
      // ends with 25 and 28, the values list and not the column list.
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
  // A backslash that ends the text had no lexeme after it to write it out.
  if (PendingBackslash) {
    Builder.Append(u'\\');
  }
  return Builder.ToString();
}

// Classifies a text by its first word and leaves what it does not know to the base class. For WITH
// and SHOW it steps over the leading part and passes on the remainder, so a data-changing
// statement behind a WITH list is not taken for a query.
void TPgSQLCommand::ParseSQLType(StringView SQL) {
  FParsedSQLType = TParsedSQLType::qtUnknown;
  std::unique_ptr<TSQLParser> Parser = NewParser(SQL, false);
  Parser->SetBackslashEscapes(FConnection != nullptr && FConnection->BackslashEscapes());
  String Lexem;
  const Integer Code = Parser->GetNext(Lexem);
  auto Rest = [&](size_t From) { TRkCommand::ParseSQLType(SQL.substr(From)); };
  // Steps back from the parser's position by the lexeme's length, to the place where the lexeme
  // starts.
  auto LexemStart = [&]() { return static_cast<size_t>(Parser->CurrPos()) - Lexem.size(); };
  switch (Code) {
    case lxEXECUTE:
      FParsedSQLType = TParsedSQLType::qtExecuteBlock;
      return;
    case lxPgCALL:
      FParsedSQLType = TParsedSQLType::qtCallProc;
      return;
    // Each turn of the loop skips one named query: up to AS, past an optional MATERIALIZED, and
    // over its brackets with nesting counted. A comma starts the next turn. "WITH a AS (SELECT 1)
    // DELETE FROM t" passes "DELETE FROM t" to the base class; a text that breaks off on the way
    // stays a select.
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
    // SHOW with a single name gives a row and counts as a select. Text after the name, or
    // something other than a name after SHOW, is classified by that remainder instead.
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

// While another cursor is attached, the command's own text does not count and the statement is
// treated as a cursor fetch.
TParsedSQLType TPgSQLCommand::EffectiveType() const {
  return FCursorRef == FCursor ? FParsedSQLType : TParsedSQLType::qtCursor;
}

// The results kept from a text of several statements belong to the old text and are dropped before
// the new one is parsed.
void TPgSQLCommand::SetSQL(const String &Value) {
  FRoutineCall = false;
  FRoutineGivesRows = true;
  FBatchResults.clear();
  FBatchNext = 0;
  FReplayBatch = false;
  TRkCommand::SetSQL(Value);
}

// Looks for anything after a semicolon: "SELECT 1;" is one statement, "SELECT 1; SELECT 2" is
// several. The answer is kept with the text it was found for, since one execution asks for it
// several times.
bool TPgSQLCommand::HasSeveralStatements() {
  // The rows of a parameter array joined into one text count as one statement.
  if (!FSeparateResults || FBatchOwner != nullptr) {
    return false;
  }
  if (FSQL == FSeveralCheckedSQL && !FSQL.empty()) {
    return FSeveralStatements;
  }
  FSeveralCheckedSQL = FSQL;
  FSeveralStatements = false;
  std::unique_ptr<TSQLParser> Parser = NewParser(FSQL, false);
  String Lexem;
  bool AfterSemicolon = false;
  for (Integer Code = Parser->GetNext(Lexem); Code != lexEnd; Code = Parser->GetNext(Lexem)) {
    if (Code == lxSemicolon) {
      AfterSemicolon = true;
    } else if (AfterSemicolon) {
      FSeveralStatements = true;
      break;
    }
  }
  return FSeveralStatements;
}

void TPgSQLCommand::DescribeFirstStatement() {
  // A text of several statements runs whole over the simple protocol; a query first in it
  // is described alone, so that its columns are known before the text runs.
  if (!OwnCursor() || FParams.Count() > 0 || !HasSeveralStatements()) {
    return;
  }
  TPgSQLConnection &U = FUsedConnection != nullptr ? *FUsedConnection : *FPgConnection;
  TPgSQLProtocol *P = U.GetProtocol();
  TPgSQLStatement *Target = Statement();
  // Without a live connection, or under the older protocol, nothing is described and the columns
  // become known when the text runs.
  if (P == nullptr || !U.GetConnected() || Target == nullptr || U.GetProtocolVersion() == TProtocolVersion::pv20 ||
      FForcedProtocol == TProtocolVersion::pv20) {
    return;
  }
  std::unique_ptr<TSQLParser> Parser = NewParser(FSQL, false);
  Parser->SetOmitBlank(true);
  Parser->SetOmitComment(true);
  String Lexem;
  size_t End = 0;
  Integer Code = Parser->GetNext(Lexem);
  // Other first words start statements that are not plain queries; those are left undescribed.
  if (Code == lexEnd || !(SameText(Lexem, u"SELECT") || SameText(Lexem, u"WITH") || SameText(Lexem, u"VALUES") ||
                          SameText(Lexem, u"TABLE"))) {
    return;
  }
  for (; Code != lexEnd; Code = Parser->GetNext(Lexem)) {
    if (Code == lxSemicolon) {
      // The parser stands just past the semicolon, so one less is its offset and also the length
      // of the first statement: in "SELECT 1; SELECT 2" that is 8. Zero therefore means that no
      // semicolon was found.
      End = static_cast<size_t>(Parser->CurrPos()) - 1;
      break;
    }
  }
  if (End == 0) {
    return;
  }
  TProtocolGuard Guard(FSwapInUse ? nullptr : &GetProtocol());
  TPgSQLStatement First;
  P->SetTimeout(FCommandTimeout);
  // A query's description closes its statement on the server in the same round trip.
  P->PrepareStmt(First, FSQL.substr(0, End), TParsedSQLType::qtSelect, {});
  Target->TakeFields(First);
  for (TPgSQLItemDesc &Field : Target->Fields()) {
    Field.FormatCode = 0;  // a simple query answers text
  }
}

// The tests run from binding to optional. The older protocol and a text of several statements
// settle for simple at once, as does a held cursor read in parts. A connection set to pv30 then
// settles for extended. What remains is automatic: prepared statements and those with rows go
// extended, the others simple unless a parameter speaks against it. The answer depends on
// FExplicitlyPrepared and the record set, so InternalExecute asks again before each run.
bool TPgSQLCommand::UseSimpleProtocol() {
  const TProtocolVersion V =
      FUsedConnection != nullptr ? FUsedConnection->GetProtocolVersion() : TProtocolVersion::pvAuto;
  if (V == TProtocolVersion::pv20 || FForcedProtocol == TProtocolVersion::pv20) {
    return true;
  }
  // The extended protocol takes one statement per Parse.
  if (OwnCursor() && HasSeveralStatements()) {
    return true;
  }
  if (FRecordSet != nullptr && FRecordSet->CursorWithHold() && !FRecordSet->IsFetchAllMode()) {
    return true;
  }
  if (V == TProtocolVersion::pv30 || (V == TProtocolVersion::pvAuto && FForcedProtocol == TProtocolVersion::pv30)) {
    return false;
  }
  if (FExplicitlyPrepared || (FRecordSet != nullptr && FRecordSet->ExplicitlyPrepared())) {
    return false;
  }
  if (ReturnsRows()) {
    return false;
  }
  if (EffectiveType() == TParsedSQLType::qtExecuteBlock) {
    return true;
  }
  for (Integer I = 0; I < FParams.Count(); ++I) {
    const Word DataType = FParams.Items(I)->GetDataType();
    // A parameter of one of these kinds keeps the statement on the extended protocol, where
    // BindParam sends it apart from the text instead of as a literal inside it.
    if (DataType == dtFloat || DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo) {
      return false;
    }
  }
  return true;
}

// Answers 0 for text and 1 for binary, the codes the protocol uses for parameters and columns.
// Under the simple protocol it is 0 throughout; FFieldsAsText forces text for columns but leaves
// parameters alone.
SmallInt TPgSQLCommand::GetFormatCode(Word DataType, bool IsField) {
  if (FUseSimpleProtocol || (IsField && FFieldsAsText)) {
    return 0;
  }
  const TPgSQLConnection *U = FUsedConnection;
  switch (DataType) {
    case 0:
    case dtAStr:
    case dtGuid:
    case dtPgVoid:
    case dtPgName:
    case dtPgChar:
    case dtPgBit:
    case dtPgVarBit:
    case dtPgGis:
      return 0;
    // Composites, and likewise the geometric kinds below, are binary just when the connection is
    // set to give them as objects; otherwise they travel as the server's text.
    case dtObject:
      return U != nullptr && U->EnableComposites() ? 1 : 0;
    case dtPgInterval:
      return U != nullptr && U->IntervalAsString() ? 0 : 1;
    case dtPgTimeStampTZ:
      // In the session's TimeZone, as the server prints and reads text: the binary form is
      // UTC, which only the client machine's zone could give.
      return 0;
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine:
      return U != nullptr && U->EnableGeometrics() ? 1 : 0;
    case dtPgReal: {
      const TProtocolVersion V = U != nullptr ? U->GetProtocolVersion() : TProtocolVersion::pvAuto;
      // As a parameter this kind is binary except under pv20. As a column it is binary on Redshift
      // or under pv30 and text otherwise, so automatic choice reads it as text.
      if (!IsField) {
        return V == TProtocolVersion::pv20 ? 0 : 1;
      }
      if (FPgConnection != nullptr && FPgConnection->RedshiftConnection()) {
        return 1;
      }
      return V == TProtocolVersion::pv30 ? 1 : 0;
    }
    default:
      return 1;
  }
}

// The engine of the command's own connection, whose lock TProtocolGuard takes. It throws instead
// of returning null, so callers need no test.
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

// The engine that carries the statement's traffic. It differs from GetProtocol's while a swap
// connection is in use, so requests go through this one and the lock through the other.
TPgSQLProtocol &TPgSQLCommand::UsedProtocol() {
  if (FUsedConnection == nullptr) {
    throw Exception(u"Connection is not defined");
  }
  TPgSQLProtocol *P = FUsedConnection->GetProtocol();
  if (P == nullptr || !FUsedConnection->GetConnected()) {
    throw Exception(u"Operation is not allowed when the connection is closed");
  }
  return *P;
}

// True for a single query whose record set reads its rows in parts, or any such query on Redshift,
// since unread rows would keep the connection busy. Inside a transaction it is false: another
// session would not see that transaction's uncommitted changes.
bool TPgSQLCommand::NeedsOwnConnection() {
  if (EffectiveType() != TParsedSQLType::qtSelect || FRecordSet == nullptr || FPgConnection == nullptr ||
      HasSeveralStatements()) {
    return false;
  }
  const bool Streams = !FRecordSet->IsFetchAllMode() && !FRecordSet->CursorWithHold();
  return (Streams || FPgConnection->RedshiftConnection()) && !FPgConnection->GetInTransaction();
}

bool TPgSQLCommand::CanUseReader() { return ReaderAvailable() && NeedsOwnConnection(); }

bool TPgSQLCommand::ReaderAvailable() {
  return !FSwapInUse && FPgConnection != nullptr && FPgConnection->GetProtocol() != nullptr &&
         FPgConnection->GetProtocol()->IsReaderSupported();
}

void TPgSQLCommand::AcquireUsedConnection() {
  // With a swap already held the call does nothing, so Prepare and Execute can both make it.
  if (FSwapInUse || FPgConnection == nullptr || !FPgConnection->MultipleConnections() || !NeedsOwnConnection()) {
    return;
  }
  TPgSQLConnection *Swap = FPgConnection->GetSwapConnection();
  try {
    // The transaction is opened before the swap is taken into use: outside one the server would
    // end the portal with the first request, and rows could not be read in parts. If it cannot
    // start, the swap goes back and the command stays on its own connection.
    Swap->GetInternalTransaction().StartTransaction();
  } catch (...) {
    FPgConnection->ReleaseSwapConnection(Swap);
    throw;
  }
  FUsedConnection = Swap;
  FSwapInUse = true;
}

// Ends the swap's transaction and gives the connection back; without a swap it does nothing.
// Rollback is asked for after a failure, a commit in the ordinary case.
void TPgSQLCommand::ReleaseUsedConnection(bool Rollback) {
  if (!FSwapInUse) {
    return;
  }
  TPgSQLConnection *Swap = FUsedConnection;
  // The command is put back on its own connection before the commit or rollback, which may throw,
  // so a failure there cannot leave it pointing at a connection it no longer holds.
  FSwapInUse = false;
  FUsedConnection = FPgConnection;
  // Runs when the function is left in either way, after the transaction has ended or failed to.
  // Without an owner to take the swap back it is deleted.
  struct TGiveBack {
    TPgSQLConnection *Owner;
    TPgSQLConnection *&Swap;
    ~TGiveBack() {
      if (Owner != nullptr) {
        Owner->ReleaseSwapConnection(Swap);
      } else {
        delete Swap;
      }
    }
  } GiveBack{FPgConnection, Swap};
  TRkTransaction &T = Swap->GetInternalTransaction();
  if (T.Active()) {
    if (Rollback) {
      T.Rollback();
    } else {
      T.Commit();
    }
  }
}

// Picks the parameters that are sent to the server, in their order, and counts those that bring
// something back. Outside a call, one input and one output give one bound parameter and one
// output. InternalPrepare compares the bound count with the number of markers the server found, so
// the two must follow the same rules.
void TPgSQLCommand::InitBindParams() {
  FBindParamRefs.clear();
  FBindParamsCount = 0;
  FOutParamsCount = 0;
  const bool Call = FParsedSQLType == TParsedSQLType::qtCallProc;
  for (Integer I = 0; I < FParams.Count(); ++I) {
    TParamDesc *Param = FParams.Items(I);
    bool Bound = false;
    switch (Param->GetParamType()) {
      case TParamDirection::pdUnknown:
      case TParamDirection::pdInput:
        Bound = true;
        break;
      case TParamDirection::pdInputOutput:
        Bound = true;
        ++FOutParamsCount;
        break;
      case TParamDirection::pdOutput:
        Bound = Call && CallTakesOutArgs();
        ++FOutParamsCount;
        break;
      case TParamDirection::pdResult:
        Bound = Call;
        ++FOutParamsCount;
        break;
    }
    if (Bound) {
      FBindParamRefs.push_back(Param);
      ++FBindParamsCount;
    }
  }
}

void TPgSQLCommand::Prepare() {
  const TCursorState State = GetCursorState();
  TPgSQLStatement *Existing = Statement();
  // The prepared state alone is not enough to return: the simple protocol and a deferred prepare
  // set it without a statement on the server, and for those the preparation is done again.
  if (State > TCursorState::csPrepared ||
      (State > TCursorState::csInactive && Existing != nullptr && Existing->Prepared())) {
    return;
  }
  if (OwnCursor() && TrimView(FSQL).empty()) {
    throw Exception(u"No SQL statement provided");
  }
  // Has to come before InternalPrepare, which takes the parameter types and the expected count
  // from this list.
  InitBindParams();
  FCursorRef->CreateStatement();
  try {
    FUseSimpleProtocol = UseSimpleProtocol();
    if (FUseSimpleProtocol) {
      DescribeFirstStatement();
      SetCursorState(TCursorState::csPrepared);
      return;
    }
    AcquireUsedConnection();
    if (FUsedConnection == nullptr) {
      throw Exception(u"Connection is not defined");
    }
    // A server cursor that is not held ends with its transaction, so without one there would be
    // nothing to fetch from.
    if (!OwnCursor() && !FUsedConnection->GetInTransaction()) {
      throw Exception(u"Active transaction is required for operations with REFCURSOR");
    }
    InternalPrepare();
  } catch (const EPgError &E) {
    // The local statement is dropped and the swap rolled back before the error is passed on, and
    // it is passed to the command's own connection, because the swap has already been given back.
    FCursorRef->FreeStatement();
    ReleaseUsedConnection(true);
    FPgConnection->ProcessServerError(E);
  } catch (...) {
    FCursorRef->FreeStatement();
    try {
      ReleaseUsedConnection(true);
    } catch (...) {
      // The failure of the prepare is the one to report.
    }
    throw;
  }
  // The described statement has not run yet: the connection is idle for the catalog query
  // that completes its fields.
  if (FRecordSet != nullptr && FRecordSet->SmartFetchState() == TSmartFetchState::sfNone) {
    FRecordSet->ReleaseExtFieldsInfo();
    if (!FPgConnection->MultipleConnections() && EffectiveType() == TParsedSQLType::qtSelect &&
        FRecordSet->NeedExtFieldsInfo()) {
      FRecordSet->OpenExtFieldsInfoOnPrepare();
    }
  }
}

// Links each column that names its table to that table's index. A column without a table name, or
// one that matches no table, keeps the index it came with.
std::unique_ptr<TRkColumnsInfo> TPgSQLCommand::GetColumnsInfo(const TRkTablesInfo &TablesInfo) {
  auto Columns = std::make_unique<TRkColumnsInfo>();
  const TSQLInfo &Info = GetSQLInfo();
  Info.ParseColumnsInfo(FSQL, *Columns);
  for (Integer I = 0; I < Columns->Count(); ++I) {
    TRkColumnInfo &C = *Columns->GetItem(I);
    if (C.Table.empty()) {
      continue;
    }
    for (Integer T = 0; T < TablesInfo.Count(); ++T) {
      const TRkTableInfo &Table = *TablesInfo[T];
      bool Same = false;
      if (!Table.TableAlias().empty()) {
        // An alias hides the table's own name, as in SQL: for "FROM public.orders o" the column
        // o.id matches and orders.id does not. Without the alias both public.orders and orders
        // would match.
        Same = Info.NormalizeName(Table.TableAlias(), false, true) == C.Table;
      } else {
        // A table named with its schema may be referred to by its name alone.
        TSQLObjectInfo Parts;
        Info.SplitObjectName(Table.TableName(), Parts);
        Same = Info.NormalizeName(Table.TableName(), false, true) == C.Table ||
               Info.NormalizeName(Parts.Name, false, true) == C.Table;
      }
      if (Same) {
        C.TableIndex = T;
        break;
      }
    }
  }
  return Columns;
}

namespace {

constexpr Cardinal OidText = 25;
constexpr Cardinal OidUnknown = 705;

// IsScalarMarkerKind: the kinds of the markers that take a value, not a text or bytes: the
// numbers, the Boolean, the dates and times.
bool IsScalarMarkerKind(Word DataType) noexcept {
  switch (DataType) {
    case dtPgNumeric:
    case dtPgDate:
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
    case dtPgTimeTZ:
    case dtPgInterval:
      return true;
    default:
      // The first part is a range over the kind numbers and depends on their order; a kind added
      // between these two would be counted as a scalar.
      return (DataType >= dtInt8 && DataType <= dtBool) || DataType == dtGuid;
  }
}

// BoundTypeOID: the server type of a parameter bound as DataType, or 0 for kinds that stay
// untyped (text of every kind, GUIDs, intervals), as an SQL literal would.
Cardinal BoundTypeOID(Word DataType, Cardinal BinaryOID) noexcept {
  // The server has no unsigned integers, so each unsigned kind goes to a type that holds its whole
  // range: dtUInt16 reaches 65535, past the 32767 of smallint (21), and goes to integer (23). By
  // the same rule dtUInt32 becomes bigint (20) and dtUInt64 numeric (1700).
  switch (DataType) {
    case dtInt8:
    case dtInt16:
    case dtUInt8:
      return 21;
    case dtInt32:
    case dtUInt16:
      return 23;
    case dtInt64:
    case dtUInt32:
      return 20;
    case dtUInt64:
    case dtBCD:
    case dtFMTBCD:
      return 1700;
    case dtSingle:
      return 700;
    case dtFloat:
      return 701;
    case dtBool:
      return 16;
    case dtDate:
      return 1082;
    case dtTime:
      return 1083;
    case dtDateTime:
    case dtSQLTimeStamp:
      return 1114;
    case dtBytes:
    case dtVarBytes:
    case dtExtBytes:
    case dtExtVarBytes:
    case dtBlob:
      return BinaryOID;
    default:
      return 0;
  }
}

}  // namespace

// Returns the types for a second prepare, or an empty list when none is needed. A zero leaves that
// marker to the server. For "SELECT $1" with a dtInt32 parameter the server answers text (25), so
// the list is 23; where a column already makes the marker an integer nothing changes.
std::vector<Integer> TPgSQLCommand::RetypedParams(TPgSQLStatement &Stmt) {
  std::vector<Integer> Types;
  if (FUsedConnection == nullptr || !OwnCursor()) {
    return Types;
  }
  bool Changed = false;
  const std::vector<TPgSQLItemDesc> &Described = Stmt.Params();
  for (size_t I = 0; I < Described.size(); ++I) {
    Integer Row = 0;
    const TParamDesc *Param = ParamOfPosition(static_cast<Integer>(I), Row);
    Cardinal Bound = 0;
    if (Param != nullptr && Param->GetParamType() != TParamDirection::pdOutput &&
        Param->GetParamType() != TParamDirection::pdResult) {
      const Word DataType = Param->GetDataType();
      const bool Binary = DataType == dtBytes || DataType == dtVarBytes || DataType == dtExtBytes ||
                          DataType == dtExtVarBytes || DataType == dtBlob;
      Bound = BoundTypeOID(DataType, Binary ? FUsedConnection->BinaryTypeOID() : 0);
    }
    const Cardinal Server = Described[I].TypeOid;
    // Only where the statement left the type open (the server fell back to text) does the
    // bound type decide; a type the statement gives (a column, an operator) stays.
    if (Bound != 0 && Bound != Server && (Server == OidText || Server == OidUnknown)) {
      Types.push_back(static_cast<Integer>(Bound));
      Changed = true;
    } else {
      Types.push_back(0);
    }
  }
  if (!Changed) {
    Types.clear();
  }
  return Types;
}

// Has the statement described by the server and sets the format of each parameter and column from
// that description. A run that can be deferred ends early. Otherwise the order is fixed: prepare,
// prepare again where parameters need a type, then compare the counts and choose formats, which
// all read the final description.
void TPgSQLCommand::InternalPrepare() {
  TPgSQLProtocol &P = UsedProtocol();
  TProtocolGuard Guard(FSwapInUse ? nullptr : &GetProtocol());
  TPgSQLStatement &Stmt = *Statement();
  std::vector<Integer> ParamTypes;
  if (FUseParamTypes && OwnCursor()) {
    for (TParamDesc *Param : FBindParamRefs) {
      ParamTypes.push_back(TPgSQLTypes::DataTypeToOID(Param->GetDataType(), Param->GetSubDataType()));
    }
  }
  String Text = FSQL;
  // For an attached cursor the text to prepare is the cursor's quoted name, not the command's SQL.
  if (!OwnCursor()) {
    auto *Ref = dynamic_cast<TPgRefCursor *>(FCursorRef);
    Text = Ref != nullptr ? PgSQLInfo().NormalizeName(Ref->CursorName(), true, false) : String();
  }
  const TParsedSQLType Type = EffectiveType();
  // A command run once without markers and without rows has nothing to learn from the
  // description before it runs: it is described and run in one request.
  FDeferredPrepare = (FAutoPreparing || FPrepareForOneRun) && OwnCursor() && FBatchOwner == nullptr &&
                     FParams.Count() == 0 && FBindParamsCount == 0 && ParamTypes.empty() && !P.IsQuestDBServer() &&
                     (Type == TParsedSQLType::qtInsert || Type == TParsedSQLType::qtUpdate ||
                      Type == TParsedSQLType::qtDelete);
  // The state says prepared although the server knows nothing of the statement yet;
  // InternalExecute sees FDeferredPrepare and sends everything at once.
  if (FDeferredPrepare) {
    SetCursorState(TCursorState::csPrepared);
    return;
  }
  // The statement's time limit bounds its description too, not the one of the request before.
  P.SetTimeout(FCommandTimeout);
  P.PrepareStmt(Stmt, Text, EffectiveType(), ParamTypes);
  Stmt.SetPrepared(true);
  if (ParamTypes.empty()) {
    // A parameter bound with a type the statement leaves open is prepared once more with it.
    const std::vector<Integer> Retyped = RetypedParams(Stmt);
    if (!Retyped.empty()) {
      // The first statement is removed from the server before the second takes its place in Stmt.
      // The flag follows each step, so a failure in between leaves it saying what the server
      // really holds.
      P.UnPrepareStmt(Stmt);
      Stmt.SetPrepared(false);
      P.PrepareStmt(Stmt, Text, EffectiveType(), Retyped);
      Stmt.SetPrepared(true);
    }
  }
  // From here on the server holds the statement. A failure has to remove it there, since Prepare's
  // own handler frees just the local handle.
  try {
    TPgSQLTypes &Types = FUsedConnection->GetTypes();
    TObjectType *ObjectType = nullptr;
    if (OwnCursor()) {
      // A batch is left out of the check: its markers run over several rows of the owner's
      // parameters, so their number is not this command's own.
      if (FBatchOwner == nullptr && Stmt.ParamsCount() != FBindParamsCount) {
        throw Exception(u"Invalid parameters specified");
      }
      for (TPgSQLItemDesc &Desc : Stmt.Params()) {
        Word Kind = Types.GetInternalType(Desc.TypeOid, ObjectType);
        // The server's binary type (Redshift's VARBYTE) takes the bytes as they are.
        if (Kind == 0 && Desc.TypeOid != 0 && Desc.TypeOid == FUsedConnection->BinaryTypeOID()) {
          Kind = dtBlob;
        }
        Desc.FormatCode = GetFormatCode(Kind, false);
        // The full description of a parameter is left for BindParam to fetch at the first value
        // that is not null.
        Desc.Described = false;
      }
    }
    for (TPgSQLItemDesc &Field : Stmt.Fields()) {
      Field.DataType = Types.GetInternalType(Field.TypeOid, Field.ObjectType);
      // Without a record set only the output parameters read the row, and they read text.
      Field.FormatCode = FRecordSet != nullptr ? GetFormatCode(Field.DataType, true) : 0;
    }
  } catch (...) {
    P.UnPrepareStmt(Stmt);
    Stmt.SetPrepared(false);
    throw;
  }
  SetCursorState(TCursorState::csPrepared);
}

// A cursor that was already prepared when it was attached is left as it was; its own holder frees
// it. The statement goes before the connection is released, because removing it from the server
// needs that connection.
void TPgSQLCommand::Unprepare() {
  FDeferredPrepare = false;
  if (OwnCursor() || FNativePreparation) {
    FBindParamRefs.clear();
    FBindParamsCount = 0;
    FOutParamsCount = 0;
    InternalUnprepare();
  }
  FExplicitlyPrepared = false;
  ReleaseUsedConnection(false);
  TRkCommand::Unprepare();
}

// Closes the open result and then removes the statement from the server, both under one lock so
// that no other request comes between. Without an engine just the local handle is freed.
void TPgSQLCommand::InternalUnprepare() {
  TPgSQLStatement *Stmt = Statement();
  if (Stmt != nullptr && FUsedConnection != nullptr && FUsedConnection->GetProtocol() != nullptr) {
    TProtocolGuard Guard(FSwapInUse || FPgConnection->GetProtocol() == nullptr ? nullptr
                                                                               : FPgConnection->GetProtocol());
    Close();
    if (Stmt->Prepared()) {
      FUsedConnection->GetProtocol()->UnPrepareStmt(*Stmt);
    }
  }
  FCursorRef->FreeStatement();
}

// Ends a bound or running statement and leaves it prepared for another run. Unread rows are taken
// off the stream first, as the answer to the next request would otherwise be looked for among
// them. With the connection gone just the state changes.
void TPgSQLCommand::Close() {
  TPgSQLStatement *Stmt = Statement();
  if (GetCursorState() < TCursorState::csBound) {
    return;
  }
  if (Stmt != nullptr && FUsedConnection != nullptr && FUsedConnection->GetConnected() &&
      FUsedConnection->GetProtocol() != nullptr) {
    TPgSQLProtocol &P = *FUsedConnection->GetProtocol();
    DrainUnreadRows(P, *Stmt);
    P.CloseStmt(*Stmt);
  }
  SetCursorState(TCursorState::csPrepared);
}

// The time a result nobody reads any more may take to end once the server is asked to
// stop it, when the statement has no time limit of its own.
constexpr Integer AbandonedResultSeconds = 5;

void TPgSQLCommand::DrainUnreadRows(TPgSQLProtocol &P, TPgSQLStatement &Stmt) {
  // Rows are still due while the engine is fetching and either this result has not ended or
  // another one follows it.
  const auto Unread = [&] {
    return P.ProtocolState() == TPgProtocolState::psStmtFetching &&
           (!TPgSQLProtocol::NoData(Stmt) || P.HasMoreResultSets());
  };
  // A stream already out of step (a time-out or a failure inside the answer) has nothing
  // left that can be read, nor a request the server could still stop.
  if (!Unread() || P.IsBroken() || P.Net().Failed()) {
    return;
  }
  if (P.HasMoreResultSets()) {
    // The further results of a query of several statements are read whole: the server
    // runs them all.
    while (Unread()) {
      P.FetchStmt(Stmt, 1000, 0, nullptr, nullptr);
    }
    return;
  }
  // Rows of a single result nobody reads are stopped at the server instead of read to
  // their end, which may never come; what has arrived already may hold that end, and then
  // the server is not asked.
  TPgSQLNet &Net = P.Net();
  // The statement's own limit bounds the clean-up where it has one, otherwise the five seconds of
  // AbandonedResultSeconds. It is one deadline for the whole of it, not one per read.
  const Integer Seconds = FCommandTimeout > 0 ? FCommandTimeout : AbandonedResultSeconds;
  Net.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(Seconds));
  bool Cancelled = false;
  try {
    // Rows are taken one at a time here, so that reading stops as soon as the buffer is empty and
    // does not wait on the network for a larger block.
    while (Unread() && Net.GetReadBufferAvailable() > 0) {
      P.FetchStmt(Stmt, 1, 0, nullptr, nullptr);
    }
    if (Unread()) {
      // The result may end on its own meanwhile: the request must not outlive it.
      P.RequestCancel(true);
      Cancelled = true;
    }
    // After the cancel, the rows already on their way and the server's final answer still have to
    // be read, or the stream would be out of step for the next statement.
    while (Unread()) {
      P.FetchStmt(Stmt, 1000, 0, nullptr, nullptr);
    }
  } catch (const EPgError &E) {
    Net.ClearDeadline();
    // The cancel's own answer ends the result as asked; any other failure stands.
    if (!Cancelled || E.ServerState() != u"57014") {
      throw;
    }
  } catch (const ERkTimeoutError &) {
    Net.ClearDeadline();
    P.GiveUpStream(u"The server went on sending the rows of a closed result for " + IntToStr(Seconds) +
                   u" s after it was asked to stop; the connection is given up");
  }
  Net.ClearDeadline();
}

// Attaches another cursor with one reference added, or returns to the command's own for null or
// that cursor itself. The early return for the same cursor also keeps its reference from being
// released before it is added again.
void TPgSQLCommand::SetCursor(TRkCursor *Value) {
  if (Value == FCursorRef) {
    return;
  }
  auto *Cursor = dynamic_cast<TPgCursor *>(Value);
  QN_ASSERT(Value == nullptr || Cursor != nullptr, u"Invalid cursor class");
  if (FCursorRef != FCursor) {
    FCursorRef->Release();
  }
  if (Cursor != nullptr && Cursor != FCursor) {
    Cursor->AddRef();
    FCursorRef = Cursor;
    // A cursor that arrives unprepared is prepared, and later unprepared, by this command; one
    // that arrives prepared stays in its holder's care.
    FNativePreparation = Cursor->State() < TCursorState::csPrepared;
    FExplicitlyPrepared = !FNativePreparation;
  } else {
    FCursorRef = FCursor;
    FNativePreparation = false;
  }
}

// Finds the first output parameter of kind dtCursor that holds a cursor and remembers the index of
// the next such parameter for GetNextCursor. The direction test relies on pdUnknown and pdInput
// being the lowest values of their type.
TPgCursor *TPgSQLCommand::GetFirstCursor() {
  FNextCursorIndex = -1;
  TPgCursor *First = nullptr;
  for (Integer I = 0; I < FParams.Count(); ++I) {
    TParamDesc *Param = FParams.Items(I);
    if (Param->GetParamType() <= TParamDirection::pdInput || Param->GetDataType() != dtCursor) {
      continue;
    }
    if (First == nullptr) {
      First = static_cast<TPgSQLParamDesc *>(Param)->GetAsCursor();
      if (First == nullptr) {
        continue;
      }
    } else {
      FNextCursorIndex = I;
      break;
    }
  }
  return First;
}

// Hands out the remembered cursor and looks ahead for the following one that can be fetched, so
// each call moves one further. It answers null at the end, and also when GetFirstCursor found no
// second one.
TPgCursor *TPgSQLCommand::GetNextCursor() {
  if (FNextCursorIndex < 0 || FNextCursorIndex >= FParams.Count()) {
    return nullptr;
  }
  TPgCursor *Result = static_cast<TPgSQLParamDesc *>(FParams.Items(FNextCursorIndex))->GetAsCursor();
  const Integer From = FNextCursorIndex + 1;
  FNextCursorIndex = -1;
  for (Integer I = From; I < FParams.Count(); ++I) {
    TParamDesc *Param = FParams.Items(I);
    if (Param->GetParamType() > TParamDirection::pdInput && Param->GetDataType() == dtCursor) {
      TPgCursor *Next = static_cast<TPgSQLParamDesc *>(Param)->GetAsCursor();
      if (Next != nullptr && Next->CanFetch()) {
        FNextCursorIndex = I;
        break;
      }
    }
  }
  return Result;
}

// A command already executed is left alone; Close has to come before another run. AfterExecute is
// told of success or failure here just when there is no record set.
void TPgSQLCommand::Execute() {
  if (GetCursorState() > TCursorState::csPrepared) {
    return;
  }
  try {
    AcquireUsedConnection();
    const TParsedSQLType Type = EffectiveType();
    const bool Proc = Type == TParsedSQLType::qtCallProc || Type == TParsedSQLType::qtSelectProc;
    // Without autocommit, a statement that changes something or calls a procedure needs an open
    // transaction, and it is started on the command's own connection before anything is sent.
    // Plain queries do not start one.
    if (FPgConnection != nullptr && (Proc || !ReturnsRows()) && !FPgConnection->GetInTransaction() &&
        !FPgConnection->AutoCommit()) {
      FPgConnection->GetInternalTransaction().StartTransaction();
    }
    InternalExecute();
  } catch (...) {
    try {
      // Rolls back and returns the swap, if one is still held, before the failure is reported.
      ReleaseUsedConnection(true);
    } catch (...) {
      // The statement's own failure is the one to report.
    }
    if (FRecordSet == nullptr && FAfterExecute) {
      FAfterExecute(false);
    }
    throw;
  }
  if (FRecordSet == nullptr && FAfterExecute) {
    FAfterExecute(true);
  }
}

// Prepares where needed, sends the statement in the way its protocol asks for, reads output
// parameters and counts, and closes what nobody will read. A statement prepared just for this run
// is dropped again at the end. FReplayBatch means that the next stored result is to be shown, so
// the stored results are kept and nothing is sent.
void TPgSQLCommand::InternalExecute() {
  FRowsAffected = 0;
  FLastCommandTag.clear();
  if (!FReplayBatch) {
    FBatchResults.clear();
    FBatchNext = 0;
  }
  const bool AutoPrepared = !GetPrepared();
  if (AutoPrepared) {
    FDeferredPrepare = false;
    FAutoPreparing = true;
    // Resets the flag even when Prepare throws; left standing, it could make a later explicit
    // Prepare defer its work.
    struct TEndAutoPrepare {
      bool &Flag;
      ~TEndAutoPrepare() { Flag = false; }
    } EndAutoPrepare{FAutoPreparing};
    Prepare();
  } else {
    // Set before UseSimpleProtocol is asked, because that answer depends on it.
    FExplicitlyPrepared = FRecordSet == nullptr;
    TPgSQLStatement *Stmt = Statement();
    const bool Simple = UseSimpleProtocol();
    // The settings may have changed since the prepare. The work is redone when the extended
    // protocol is wanted but no statement exists on the server, or when one exists and the simple
    // protocol is wanted. A deferred prepare is no mismatch.
    if (Stmt == nullptr || (!Stmt->Prepared() && !Simple && !FDeferredPrepare) || (Stmt->Prepared() && Simple)) {
      // Unprepare clears this flag, and the Prepare after it would then choose its protocol as if
      // for a single run.
      const bool Explicit = FExplicitlyPrepared;
      Unprepare();
      FExplicitlyPrepared = Explicit;
      Prepare();
    }
  }
  // Taken after the preparation, which may have moved the command to a swap connection.
  TPgSQLProtocol &P = UsedProtocol();
  TProtocolGuard Guard(FSwapInUse ? nullptr : &GetProtocol());
  TPgSQLStatement &Stmt = *Statement();
  const TCursorState Before = GetCursorState();
  try {
    P.SetTimeout(FCommandTimeout);
    TPgSQLProtocol::SetRowsAffected(Stmt, 0);
    bool Batch = false;
    if (FUseSimpleProtocol && FReplayBatch) {
      // The next result of a text of several statements, read with the first.
      FReplayBatch = false;
      Batch = true;
      TPgSQLProtocol::ApplyBatchResult(Stmt, FBatchResults[FBatchNext++]);
    } else if (FUseSimpleProtocol && OwnCursor() && HasSeveralStatements()) {
      Batch = true;
      FBatchNext = 0;
      P.ExecuteBatch(Stmt, GetSQLWithValues(), FBatchResults);
      if (HasNextBatchResult()) {
        TPgSQLProtocol::ApplyBatchResult(Stmt, FBatchResults[FBatchNext++]);
      }
    } else if (FUseSimpleProtocol) {
      // A text without markers (a batch's, say) goes as it stands, without a copy.
      if (FParamsInfo.Count() == 0 && OwnCursor()) {
        P.ExecuteStmt(Stmt, FSQL, EffectiveType());
      } else {
        P.ExecuteStmt(Stmt, GetSQLWithValues(), EffectiveType());
      }
    } else {
      FWireSettings = FUsedConnection->GetWireSettings();
      if (!Stmt.FetchAll() && P.TransactionStatus() == 'I') {
        // Outside a transaction block the Sync after Execute ends the implicit transaction
        // and the portal with it: a row limit would lose the rest of the result.
        Stmt.SetFetchAll(true);
        Stmt.SetPrefetchRows(0);
      }
      if (FDeferredPrepare) {
        // Cleared before sending: if the request fails, the next run finds no statement on the
        // server and prepares in the ordinary way.
        FDeferredPrepare = false;
        P.ParseBindExecuteStmt(Stmt, FSQL, EffectiveType());
        Stmt.SetPrepared(true);
      } else {
        P.BindExecutePreparedStmt(
            Stmt, [this](TPgSQLNet &Dest, Integer ParamNo, TPgSQLItemDesc &Desc) { BindParam(Dest, ParamNo, Desc); },
            ReturnsRows());
      }
    }
    SetCursorState(TCursorState::csExecuted);
    // The output parameters come from the result's row, so they are read before Close takes the
    // result away.
    if (FCommandType != TCommandType::ctCursor && ResultIsOutParams()) {
      ReadOutParams();
    }
    if (FRecordSet == nullptr && FCommandType != TCommandType::ctCursor) {
      Close();
    }
    FLastInsertOID = TPgSQLProtocol::LastInsertOID(Stmt);
    FLastCommandTag = TPgSQLProtocol::StatementType(Stmt);
    FUsedConnection->SetProp(prLastInsertId, FLastInsertOID);
    // A single query reports 0 rows affected. A result out of several statements reports its own
    // count, unless it has columns, in which case it too becomes 0.
    FRowsAffected = EffectiveType() == TParsedSQLType::qtSelect && !Batch ? 0 : TPgSQLProtocol::GetRowsAffected(Stmt);
    if (Batch && Stmt.FieldsCount() > 0) {
      FRowsAffected = 0;
    }
  } catch (...) {
    FRowsAffected = 0;
    // A statement prepared by the caller survives the failure and gets its earlier state back, so
    // it can be run again. One prepared here, or run over the simple protocol, is dropped.
    const bool Drop = FUseSimpleProtocol || AutoPrepared;
    if (!Drop) {
      SetCursorState(Before);
    }
    // The failure is kept while Unprepare runs and then raised again to separate the cases: a
    // server error goes through ProcessServerError, anything else leaves unchanged. The connection
    // is looked up after Unprepare, which may have given the swap back.
    std::exception_ptr Failure = std::current_exception();
    if (Drop) {
      try {
        Unprepare();
      } catch (...) {
        // The failure of the statement is the one to report.
      }
    }
    try {
      std::rethrow_exception(Failure);
    } catch (const EPgError &E) {
      TPgSQLConnection *U = FUsedConnection != nullptr ? FUsedConnection : FPgConnection;
      U->ProcessServerError(E);
    }
  }
  // With a record set still reading, the state is above csPrepared and the statement has to stay;
  // it goes later with Unprepare.
  if (AutoPrepared && GetCursorState() <= TCursorState::csPrepared) {
    Unprepare();
  }
}

// Turns the server's type of a marker into the kind, length and scale the binary writer needs.
// Described is set last, so further values for the same marker skip the work.
void TPgSQLCommand::DescribeParam(TPgSQLItemDesc &Desc) {
  Integer Length = 0;
  Integer Scale = 0;
  // A modifier of 0 is passed on as -1, PostgreSQL's value for a type without one.
  TPgSQLTypes::DecodeTypeLength(Desc.TypeOid, Desc.TypeModifier == 0 ? -1 : Desc.TypeModifier, Length, Scale);
  Integer Size = 0;
  bool Fixed = false;
  TObjectType *ObjectType = nullptr;
  FUsedConnection->GetTypes().DetectDataType(Desc.TypeOid, nullptr, Desc.DataType, Desc.SubDataType, Length, Length,
                                             Scale, Size, Fixed, ObjectType, true, false, FOIDAsInt, FEnableBCD,
                                             FEnableFMTBCD, false, false, false);
  Desc.Length = Length;
  Desc.Scale = Scale;
  Desc.Size = Size;
  Desc.Fixed = Fixed;
  Desc.ObjectType = ObjectType;
  Desc.Described = true;
}

// Finds the parameter, and the row of its array, for a marker counted from 0. In a batch the
// markers run row after row over the owner's list: with 3 markers per row and FBatchOffset 100,
// position 7 is row 102 (7 / 3 + 100) and marker 1 (7 % 3). Outside a batch the row is 0 and
// InitBindParams' list gives the parameter. Null means that there is none.
TParamDesc *TPgSQLCommand::ParamOfPosition(Integer I, Integer &Row) {
  Row = 0;
  if (FBatchOwner != nullptr) {
    auto &Owner = static_cast<TPgSQLCommand &>(*FBatchOwner);
    const Integer Count = Owner.FParamsInfo.Count();
    if (Count == 0) {
      return nullptr;
    }
    Row = I / Count + FBatchOffset;
    const TDAParamInfo &Info = *Owner.FParamsInfo.Items(I % Count);
    if (Info.ParamRef != nullptr) {
      return Info.ParamRef;
    }
    return I % Count < Owner.FParams.Count() ? Owner.FParams.Items(I % Count) : nullptr;
  }
  return static_cast<size_t>(I) < FBindParamRefs.size() ? FBindParamRefs[static_cast<size_t>(I)] : nullptr;
}

// Writes one value for Bind in the server's type for the marker, not in the kind the parameter was
// bound with. It is called once per marker while the message is being built.
void TPgSQLCommand::BindParam(TPgSQLNet &Dest, Integer ParamNo, TPgSQLItemDesc &Desc) {
  Integer Row = 0;
  TParamDesc *Param = ParamOfPosition(ParamNo, Row);
  if (Param == nullptr) {
    throw Exception(u"Invalid parameters specified");
  }
  if (Param->GetItemNull(Row)) {
    // A length of -1 is the protocol's null, and no bytes follow it.
    Dest.WriteInt32(-1);
    return;
  }
  if (!Desc.Described) {
    DescribeParam(Desc);
  }
  Variant Value = Param->GetItemValue(Row);
  const Word Kind = Param->GetDataType();
  if ((Kind == dtMemo || Kind == dtWideMemo) && IsScalarMarkerKind(Desc.DataType)) {
    // A long text for a marker the server types as a number, a date or a Boolean converts
    // as the same text bound as a string does.
    if (auto *Blob = dynamic_cast<TBlob *>(Param->GetItemObject(Row))) {
      Value = Variant::FromOleStr(Blob->AsWideString());
    }
  }
  try {
    // The range is checked before the writer starts. RefuseParamValue must stay inside the
    // handler, since it raises the current exception again.
    CheckIntegerRange(Value, Desc.DataType);
    TPgBinaryConverter::WriteValue(Value, Dest, Desc.DataType, Desc.SubDataType, FWireSettings, Desc.FormatCode == 1);
  } catch (const Exception &) {
    RefuseParamValue(Value, Desc.DataType);
  }
}

// Gathers what the literals need from the connection. GetSQLWithValues fetches it once for a whole
// text instead of once per value.
TPgSQLCommand::TLiteralSettings TPgSQLCommand::LiteralSettings() const {
  const TPgSQLConnection *U = FUsedConnection != nullptr ? FUsedConnection : FPgConnection;
  // Without a connection: a UTF-8 server of the oldest kind, so no escape-string prefix.
  TLiteralSettings Settings;
  Settings.UseUnicode = U != nullptr && U->UseUnicode();
  Settings.UnicodeServer = U == nullptr || U->UnicodeServer();
  Settings.EscapeSign = U != nullptr && U->VersionIsEqualOrHigher(8, 2);
  Settings.ClientEncoding = U != nullptr ? U->ClientEncoding() : nullptr;
  return Settings;
}

String TPgSQLCommand::LiteralValue(TParamDesc &Param, Integer Row, bool UntypedIntegers) {
  String Text;
  AppendLiteralValue(Text, Param, Row, UntypedIntegers, LiteralSettings());
  return Text;
}

// Adds one value to Out as an SQL literal. Null, empty and cursor parameters become the word null.
// With UntypedIntegers an integer is quoted, '5' and not 5, so that the server takes its type from
// the place where it stands. A value starting with a minus is bracketed: "a-$1" with -5 becomes
// "a-(-5)".
void TPgSQLCommand::AppendLiteralValue(String &Out, TParamDesc &Param, Integer Row, bool UntypedIntegers,
                                       const TLiteralSettings &Settings) {
  if (Param.GetItemNull(Row) || Param.GetDataType() == dtCursor) {
    Out.append(u"null");
    return;
  }
  const Variant &Value = *Param.GetItemPtr(Row);
  if (Value.IsEmpty() || Value.IsNull()) {
    Out.append(u"null");
    return;
  }
  const Word DataType = LiteralKind(Param.GetDataType());
  const Word SubDataType = Param.GetSubDataType();
  const size_t Start = Out.size();
  if (IsFloatKind(DataType, SubDataType)) {
    AppendFloatLiteral(Out, Value.AsDouble());
  } else {
    const bool Quoted = UntypedIntegers && IsIntegerKind(DataType);
    if (Quoted) {
      Out.push_back(u'\'');
    }
    TPgTextConverter::AppendValueText(Out, Value, DataType, SubDataType, Settings.UseUnicode, Settings.UnicodeServer,
                                      true, false, Settings.EscapeSign, false, Settings.ClientEncoding);
    if (Quoted) {
      Out.push_back(u'\'');  // digits and a sign only: nothing to escape
      return;
    }
  }
  // A negative number after a minus sign would start a comment.
  if (Out.size() > Start && Out[Start] == u'-') {
    Out.insert(Start, 1, u'(');
    Out.push_back(u')');
  }
}

// Builds the text for the simple protocol by copying the pieces between the markers and writing
// each value in a marker's place. For "a=$1" with 7 it copies "a=", adds 7 and goes on behind the
// marker. An attached cursor gives its quoted name instead.
String TPgSQLCommand::GetSQLWithValues() {
  if (!OwnCursor()) {
    auto *Ref = dynamic_cast<TPgRefCursor *>(FCursorRef);
    return Ref != nullptr ? PgSQLInfo().NormalizeName(Ref->CursorName(), true, false) : String();
  }
  if (FParamsInfo.Count() == 0) {
    return FSQL;
  }
  String Builder;
  Builder.reserve(FSQL.size() + FSQL.size() / 2);
  const TLiteralSettings Settings = LiteralSettings();
  size_t Pos = 0;
  for (Integer I = 0; I < FParamsInfo.Count(); ++I) {
    const TDAParamInfo &Info = *FParamsInfo.Items(I);
    // The recorded places count from 1, the text from 0.
    const size_t Start = static_cast<size_t>(Info.StartPosition - 1);
    const size_t End = static_cast<size_t>(Info.EndPosition - 1);
    // The markers have to come in rising order without overlap and lie inside the text; places
    // that do not fit FSQL are refused before a wrong piece is cut out.
    if (Start < Pos || End > FSQL.size()) {
      throw Exception(u"Invalid parameters specified");
    }
    TParamDesc *Param = Info.ParamRef != nullptr ? Info.ParamRef : (I < FParams.Count() ? FParams.Items(I) : nullptr);
    if (Param == nullptr) {
      throw Exception(u"Invalid parameters specified");
    }
    Builder.append(StringView(FSQL).substr(Pos, Start - Pos));
    AppendLiteralValue(Builder, *Param, 0, false, Settings);
    Pos = End;
  }
  Builder.append(StringView(FSQL).substr(Pos));
  return Builder;
}

// Nothing happens while an earlier execution is still open; it has to be closed first.
void TPgSQLCommand::ExecuteBatch(Integer Iters, Integer Offset) {
  if (GetCursorState() <= TCursorState::csPrepared) {
    TRkCommand::ExecuteBatch(Iters, Offset);
  }
}

bool TPgSQLCommand::SetProp(Integer Prop, const Variant &Value) {
  switch (Prop) {
    case prCommandTimeout:
      FCommandTimeout = Value.AsInteger();
      return true;
    case prSimpleQueryExecute:
      // This shares one field with prForcedProtocol, so whichever of the two is set last decides.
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
      // The numbering of the markers was fixed when the text was parsed, so a change parses the
      // user's text again, from the form with its original markers. Setting the same value again
      // leaves the text and its parameters untouched.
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
      // The choice made by the latest Prepare, not a setting; it may change with the next run.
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

// The request goes to the connection the statement runs on, the swap while one is in use; stopping
// the command's own connection would not reach it. An inactive cursor has nothing to stop.
void TPgSQLCommand::BreakExec() {
  if (GetCursorState() != TCursorState::csInactive && FUsedConnection != nullptr) {
    FUsedConnection->BreakExec();
  }
}

}  // namespace qn
