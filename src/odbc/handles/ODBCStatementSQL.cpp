// The statement's SQL text: escape clauses, procedure calls and bracketed names rewritten,
// virtual prefixes and VARCHAR casts replaced, the text classified and its markers
// counted; and the catalog filters.
#include <algorithm>

#include "odbc/escapes/ODBC_Macros.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "odbc/handles/ODBCStatement.h"
#include "runtime/SysUtils.h"
#include "session/RkConnection.h"
#include "sqltext/RkParser.h"

namespace qn {

namespace {

// TTextRange: [Start, End) of the text, 0-based, replaced by Text.
struct TTextRange {
  size_t Start;
  size_t End;
  String Text;
};

// Rebuild: SQL with the ranges (in text order, not overlapping) replaced.
String Rebuild(const String &SQL, const std::vector<TTextRange> &Ranges) {
  if (Ranges.empty()) {
    return SQL;
  }
  String Result;
  Result.reserve(SQL.size());
  size_t Copied = 0;
  for (const TTextRange &R : Ranges) {
    Result.append(SQL, Copied, R.Start - Copied);
    Result += R.Text;
    Copied = R.End;
  }
  Result.append(SQL, Copied, String::npos);
  return Result;
}

bool IsSymbol(Integer Code, const String &Lexem, char16_t Ch) {
  return Code == lexSymbol && Lexem.size() == 1 && Lexem[0] == Ch;
}

// NewParser: a lexer over SQL that reads literals as the server of Command does.
std::unique_ptr<TSQLParser> NewParser(const TSQLParserClass *Class, StringView SQL, TRkCommand &Command) {
  std::unique_ptr<TSQLParser> Parser = Class->Create(SQL);
  const TRkConnection *Server = Command.GetConnection();
  Parser->SetBackslashEscapes(Server != nullptr && Server->BackslashEscapes());
  Parser->SetOmitBlank(false);
  Parser->SetOmitComment(true);
  Parser->SetQuotedString(true);
  return Parser;
}

// QuoteLiteral: Value as an SQL string literal. Backslashes are doubled as well as single
// quotes, since the server reads a backslash in a literal as an escape.
String QuoteLiteral(StringView Value) {
  String Result;
  Result.reserve(Value.size() + 2);
  Result += u'\'';
  for (char16_t Ch : Value) {
    if (Ch == u'\'' || Ch == u'\\') {
      Result += Ch;
    }
    Result += Ch;
  }
  Result += u'\'';
  return Result;
}

// RefusedInTransactionBlock: whether SQL starts with a statement the server runs only
// outside a transaction block: VACUUM; CREATE or DROP of a database, a tablespace or an
// external table; ALTER TABLE ... APPEND. Vacuum tells a VACUUM, which changes no data.
bool RefusedInTransactionBlock(const TSQLParserClass *Class, StringView SQL, TRkCommand &Command, bool &Vacuum) {
  std::unique_ptr<TSQLParser> Parser = NewParser(Class, SQL, Command);
  Parser->SetOmitBlank(true);
  String Lexem;
  Integer Code = lexEnd;
  auto Next = [&] { return Code = Parser->GetNext(Lexem); };
  auto Word = [&](StringView Expected) { return Code != lexEnd && SameText(Lexem, Expected); };
  Next();
  Vacuum = Word(u"VACUUM");
  if (Vacuum) {
    return true;
  }
  if (Word(u"CREATE") || Word(u"DROP")) {
    Next();
    if (Word(u"DATABASE") || Word(u"TABLESPACE")) {
      return true;
    }
    return Word(u"EXTERNAL") && (Next(), Word(u"TABLE"));
  }
  if (!Word(u"ALTER") || (Next(), !Word(u"TABLE"))) {
    return false;
  }
  // The table's name, qualified or not, then APPEND.
  for (int Part = 0; Part < 3; ++Part) {
    if (Next() != lexIdent) {
      return false;
    }
    if (Next() == lexEnd || Lexem != u".") {
      return Word(u"APPEND");
    }
  }
  return false;
}

}  // namespace

void TODBCStatement::SetSQL(StringView SQL) {
  String Text = Trim(SQL);
  TRkRecordSet &RS = RecordSet();
  if (RS.Active()) {
    Close();
  }
  if (RS.Prepared()) {
    RS.UnPrepare();
  }
  // The old result's columns are gone with it; a statement without a result leaves none.
  Ird().SetCount(0);
  // A statement without rows keeps its kind after it ran; the new text's kind is its own.
  Command().SetCommandType(TCommandType::ctUnknown);
  FNeedToPrepare = false;
  SetState(TStatementState::ssInactive);
  FIsStoredProc = false;
  FStoredProcHasResult = false;
  FStoredProcName.clear();
  FStoredProcParams.clear();
  const TRkConnection *Server = Command().GetConnection();
  Text = TranslateEscapes(NumberClauseMarkers(Text, Command().ClassType().GetParserClass(),
                                              Server != nullptr && Server->BackslashEscapes()));
  Text = RemoveVirtualPrefixes(Text);
  Text = ReplaceVarcharCasts(Text);
  SetRecordSetSQL(Text);
  DetectSQLType();
  ScanParamMarkers();
  FillIPD();
  SetState(TStatementState::ssSqlParsed);
}

namespace {

// IsArrayableTypeWord: a word that ends a built-in type name, so that a "[" after it is
// array syntax.
bool IsArrayableTypeWord(const String &Word) {
  static const char16_t *const Words[] = {
      u"BIGINT",  u"BOOL",      u"BOOLEAN",  u"BYTEA",     u"CHAR",        u"CHARACTER", u"DATE",
      u"DECIMAL", u"DOUBLE",    u"FLOAT",    u"FLOAT4",    u"FLOAT8",      u"INT",       u"INT2",
      u"INT4",    u"INT8",      u"INTEGER",  u"INTERVAL",  u"JSON",        u"JSONB",     u"NUMERIC",
      u"PRECISION", u"REAL",    u"SMALLINT", u"TEXT",      u"TIME",        u"TIMESTAMP", u"TIMESTAMPTZ",
      u"TIMETZ",  u"UUID",      u"VARCHAR",  u"VARYING",   u"ZONE",
  };
  const String Upper = UpperCase(Word);
  for (const char16_t *W : Words) {
    if (Upper == W) {
      return true;
    }
  }
  return false;
}

}  // namespace

String TODBCStatement::TranslateEscapes(const String &SQL) {
  if (SQL.find_first_of(u"{[") == String::npos) {
    return SQL;
  }
  const String Quote = Connection().GetIdentifierQuoteChar();
  const bool BracketMode = QuoteBracketedNames() && !Trim(Quote).empty();
  const TODBCMacros *Macros = Connection().Macros();
  std::unique_ptr<TODBCMacros> OwnMacros;  // a connection without a server connection has none
  if (Macros == nullptr) {
    OwnMacros = Connection().ClassType().GetMacrosClass()(Command().ClassType().GetParserClass());
    Macros = OwnMacros.get();
  }
  std::unique_ptr<TSQLParser> Parser = NewParser(Command().ClassType().GetParserClass(), SQL, Command());
  std::vector<TTextRange> Ranges;
  bool NameMayStart = true;
  Integer Depth = 0;
  Integer SubscriptDepth = 0;  // "[" left as written and not yet closed
  bool AfterTypeWord = false;
  String Lexem;
  for (Integer Code; (Code = Parser->GetNext(Lexem)) != lexEnd;) {
    if (IsSymbol(Code, Lexem, u'{')) {
      const size_t Start = static_cast<size_t>(Parser->CurrPos()) - 1;
      String Translation = Macros->ParseMacro(*Parser);
      if (Translation.empty() && Parser->Token() != lexEnd && !IsSymbol(Parser->Token(), Parser->Lexem(), u'}')) {
        ParseProcCall(*Parser, *Macros);
        if (!FStoredProcName.empty()) {
          const size_t End = Parser->Token() == lexEnd ? SQL.size() : static_cast<size_t>(Parser->CurrPos()) - 1;
          Translation = GetProcCallSQL(SQL.substr(Start, End - Start), false);
        }
      }
      if (!Translation.empty()) {
        const size_t End = Parser->Token() == lexEnd ? SQL.size() : static_cast<size_t>(Parser->CurrPos());
        Ranges.push_back({Start, End, std::move(Translation)});
      }
      Parser->SetOmitBlank(true);
      continue;
    }
    if (IsSymbol(Code, Lexem, u'[')) {
      // Inside a subscript or an array's elements a "[" opens another one, never a name.
      if (BracketMode && NameMayStart && (Depth > 0 || SubscriptDepth == 0)) {
        if (Depth == 0) {
          const size_t At = static_cast<size_t>(Parser->CurrPos()) - 1;
          Ranges.push_back({At, At + 1, Quote});
        }
        ++Depth;
        continue;
      }
      if (Depth == 0) {
        ++SubscriptDepth;
      }
      NameMayStart = true;
      AfterTypeWord = false;
      continue;
    }
    if (IsSymbol(Code, Lexem, u']')) {
      if (Depth > 0) {
        if (--Depth == 0) {
          const size_t At = static_cast<size_t>(Parser->CurrPos()) - 1;
          Ranges.push_back({At, At + 1, Quote});
        }
      } else if (SubscriptDepth > 0) {
        --SubscriptDepth;
      }
      NameMayStart = false;
      AfterTypeWord = false;
      continue;
    }
    // A "[" right after a name, a literal or a closing bracket is a subscript; after a type
    // name (a keyword to the parser) it makes the type an array, as in '{1,2}'::int[].
    if ((Code == lexBlank || Code == lexComment) && AfterTypeWord) {
      continue;
    }
    AfterTypeWord = Code >= lxSQLFirst && IsArrayableTypeWord(Lexem);
    NameMayStart =
        Code != lexIdent && Code != lexNumber && Code != lexString && Code != lxRightBracket && !AfterTypeWord;
  }
  return Rebuild(SQL, Ranges);
}

void TODBCStatement::ParseProcCall(TSQLParser &Parser, const TODBCMacros &Macros) {
  Command().ClearParams();
  Parser.SetOmitBlank(true);
  Parser.SetOmitComment(true);
  String Lexem = Parser.Lexem();
  Integer Code = Parser.Token();
  if (Code == lxQuestion) {
    if (Parser.GetNext(Lexem) != lxEqual) {
      return;
    }
    FStoredProcHasResult = true;
    Code = Parser.GetNext(Lexem);
  }
  if ((Code != lexIdent && Code < lxSQLFirst) || UpperCase(Lexem) != u"CALL") {
    return;
  }
  FStoredProcName.clear();
  for (Code = Parser.GetNext(Lexem); Code != lexEnd && !IsSymbol(Code, Lexem, u'}'); Code = Parser.GetNext(Lexem)) {
    if (Code == lxLeftBracket) {
      Parser.Back();
      FStoredProcParams.clear();
      Macros.ParseParams(Parser, FStoredProcParams);
      Parser.SetOmitBlank(true);
      if (Parser.Token() != lexEnd && !IsSymbol(Parser.Token(), Parser.Lexem(), u'}')) {
        Macros.ParseContent(Parser, false);
      }
      break;
    }
    FStoredProcName += Lexem;
    FIsStoredProc = true;
  }
}

String TODBCStatement::GetProcCallSQL(const String &CallText, bool /*UseIPD*/) { return CallText; }

String TODBCStatement::GetProcCallParams(bool UseIPD) {
  String Result;
  Result.reserve(1024);
  const bool Parens = ProcParamsInParens();
  if (Parens) {
    Result += u'(';
  }
  Integer Number = 0;
  bool First = true;
  for (const String &Param : FStoredProcParams) {
    String Item;
    if (Trim(Param) != u"?") {
      Item = Param;
    } else {
      ++Number;
      if (!UseIPD) {
        Item = u"?";
      } else {
        if (Ipd().Count() < Number) {
          return String();
        }
        const SmallInt Type = Ipd().GetIPItem(Number).GetParameterType();
        if (Type != SQL_PARAM_INPUT && Type != SQL_PARAM_INPUT_OUTPUT) {
          break;
        }
        Item = GetProcParamMarker(Number);
      }
    }
    if (!First) {
      Result += u',';
    }
    First = false;
    Result += Item;
  }
  if (Parens) {
    Result += u')';
  }
  return Result;
}

String TODBCStatement::GetProcParamMarker(Integer /*Index*/) const { return u"?"; }

String TODBCStatement::RemoveVirtualPrefixes(const String &SQL) {
  const bool Catalog = Connection().IsVirtualCatalogRequired();
  const bool Schema = Connection().IsVirtualSchemaRequired();
  if (!Catalog && !Schema) {
    return SQL;
  }
  std::vector<String> Names;
  for (const auto &[Required, Name] : {std::pair{Catalog, Connection().GetVirtualCatalogName()},
                                       std::pair{Schema, Connection().GetVirtualSchemaName()}}) {
    if (Required) {
      Names.push_back(AnsiLowerCase(Name));
      Names.push_back(u"\"" + AnsiLowerCase(Name) + u"\"");
    }
  }
  std::unique_ptr<TSQLParser> Parser = NewParser(SQLParserClass<TSQLParser>(), SQL, Command());
  std::vector<TTextRange> Ranges;
  Integer Mark = -1;  // start of a virtual name just read
  String Lexem;
  for (Integer Code; (Code = Parser->GetNext(Lexem)) != lexEnd;) {
    if (Mark >= 0 && Code == lxPoint) {
      Ranges.push_back({static_cast<size_t>(Mark), static_cast<size_t>(Parser->CurrPos()), String()});
      Mark = -1;
      continue;
    }
    Mark = -1;
    if (Code == lexIdent && std::find(Names.begin(), Names.end(), AnsiLowerCase(Lexem)) != Names.end()) {
      Mark = Parser->CurrPos() - static_cast<Integer>(Lexem.size());
    }
  }
  return Rebuild(SQL, Ranges);
}

String TODBCStatement::ReplaceVarcharCasts(const String &SQL) {
  const TODBCEnvironment *Env = Connection().RootEnvironment();
  if (Env == nullptr || !Env->ClientBehaviour().ReplacesVarcharCasts) {
    return SQL;
  }
  const String Replacement = Connection().GetVarcharCastReplacement();
  if (Replacement.empty()) {
    return SQL;
  }
  std::unique_ptr<TSQLParser> Parser = NewParser(SQLParserClass<TSQLParser>(), SQL, Command());
  std::vector<TTextRange> Ranges;
  String Lexem;
  for (Integer Code = Parser->GetNext(Lexem); Code != lexEnd;) {
    if (Code != lxAS) {
      Code = Parser->GetNext(Lexem);
      continue;
    }
    if ((Code = Parser->GetNext(Lexem)) != lexBlank) {
      continue;
    }
    if ((Code = Parser->GetNext(Lexem)) != lexIdent || UpperCase(Lexem) != u"VARCHAR") {
      continue;
    }
    const size_t Start = static_cast<size_t>(Parser->CurrPos()) - Lexem.size();
    const size_t WordEnd = static_cast<size_t>(Parser->CurrPos());
    Code = Parser->GetNext(Lexem);
    if (Code == lxRightBracket) {
      Ranges.push_back({Start, WordEnd, Replacement});
      Code = Parser->GetNext(Lexem);
      continue;
    }
    if (Code != lxLeftBracket) {
      continue;
    }
    if ((Code = Parser->GetNext(Lexem)) != lexNumber) {
      continue;
    }
    if ((Code = Parser->GetNext(Lexem)) != lxRightBracket) {
      continue;
    }
    Ranges.push_back({Start, static_cast<size_t>(Parser->CurrPos()), Replacement});
    Code = Parser->GetNext(Lexem);
  }
  return Rebuild(SQL, Ranges);
}

void TODBCStatement::DetectSQLType() {
  TRkCommand &Cmd = Command();
  if (Cmd.ParsedSQLType() == TParsedSQLType::qtUnparsed) {
    Cmd.ParseSQLType();
  }
  const TParsedSQLType Type = Cmd.ParsedSQLType();
  FIsSelectSQL = Type == TParsedSQLType::qtSelect || Type == TParsedSQLType::qtCursor;
  FIsVacuum = false;
  FOutsideTransaction = Type == TParsedSQLType::qtUnknown &&
                        RefusedInTransactionBlock(Cmd.ClassType().GetParserClass(), Cmd.SQL(), Cmd, FIsVacuum);
  FIsUpdateSQL = Type == TParsedSQLType::qtInsert || Type == TParsedSQLType::qtUpdate ||
                 Type == TParsedSQLType::qtDelete || Type == TParsedSQLType::qtInsertReturning ||
                 Type == TParsedSQLType::qtUpdateReturning;
}

void TODBCStatement::ScanParamMarkers() {
  TRkCommand &Cmd = Command();
  Cmd.ClearParams();
  std::unique_ptr<TSQLParser> Parser = NewParser(Cmd.ClassType().GetParserClass(), Cmd.SQL(), Cmd);
  Parser->SetOmitBlank(true);
  // A numbered marker ("?2", written for an escape clause's arguments) stands for the
  // parameter of its number, as often as it occurs.
  Integer Plain = 0;
  Integer Numbered = 0;
  String Lexem;
  for (Integer Code; (Code = Parser->GetNext(Lexem)) != lexEnd;) {
    if (Code == lxQuestion) {
      const Integer Number = ReadMarkerNumber(*Parser);
      if (Number > 0) {
        Numbered = std::max(Numbered, Number);
      } else {
        ++Plain;
      }
    }
  }
  for (Integer I = std::max(Plain, Numbered); I > 0; --I) {
    Cmd.AddParam();
  }
}

void TODBCStatement::AddWhere(String &WhereClause, StringView Condition) {
  if (!WhereClause.empty()) {
    WhereClause += u" AND ";
  }
  WhereClause += Condition;
}

void TODBCStatement::AddWhere(String &WhereClause, StringView Name, StringView Value, TCompareOperator Operator) {
  String V = Trim(Value);
  if (NormalizeFilterNames()) {
    V = GetSQLInfo().NormalizeName(V, false, true);
  }
  String N(Name);
  if (FMetadataID) {
    V = AnsiUpperCase(V);
    N = u"UPPER(" + N + u")";
  }
  if (Operator == TCompareOperator::coLike && !FMetadataID) {
    AddWhere(WhereClause, N + u" LIKE " + QuoteLiteral(V) + GetLikeEscape());
  } else {
    AddWhere(WhereClause, N + u" = " + QuoteLiteral(V));
  }
}

}  // namespace qn
