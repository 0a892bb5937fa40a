/*
 * Finds ODBC escape clauses in SQL text and replaces them with their translation. ParseMacro reads
 * a clause's keyword and passes the parser to the matching translator, which reads the rest with
 * ParseContent; clauses inside that text come back through NestedMacro, so nesting is handled by
 * recursion. All these methods share one parser, and its current token tells the caller where the
 * reading stopped. They also switch its blank mode, so each reading loop sets the mode again after
 * a nested clause. NumberClauseMarkers works on a whole statement and gives its parameter markers
 * explicit numbers.
 */
#include "odbc/escapes/ODBC_Macros.h"

#include <sqlext.h>

#include "base/StringBuilder.h"

namespace qn {

namespace {

bool IsSymbolLexem(Integer Code, const String &Lexem, WideChar Ch) {
  return Code == lexSymbol && Lexem.size() == 1 && Lexem[0] == Ch;
}

bool IsOpenBrace(Integer Code, const String &Lexem) { return IsSymbolLexem(Code, Lexem, u'{'); }

bool IsCloseBrace(Integer Code, const String &Lexem) { return IsSymbolLexem(Code, Lexem, u'}'); }

bool AtCloseBrace(const TSQLParser &Parser) { return IsCloseBrace(Parser.Token(), Parser.Lexem()); }

// Codes from lxSQLFirst up are accepted beside plain identifiers, so a name that the lexer knows
// as a keyword still counts as a word.
bool IsWordLexem(Integer Code) { return Code == lexIdent || Code >= lxSQLFirst; }

// Clauses and brackets inside a clause nest by recursion; this bounds the stack a
// statement text can claim.
constexpr Integer MaxNesting = 200;
// The driver's thread-locals live in static TLS: LeakSanitizer's walk of a loaded
// library's dynamic TLS blocks crashes at process exit.
[[gnu::tls_model("initial-exec")]] thread_local Integer GNesting = 0;
// How the statement's lexer reads backslashes in literals, for the lexers a translator
// makes of argument texts while it works on one clause.
[[gnu::tls_model("initial-exec")]] thread_local bool GBackslashEscapes = false;

// Sets the escape mode for one clause and puts the former value back on leaving, also when an
// exception is thrown, so a nested clause does not change the mode of the one around it.
class TEscapeModeGuard {
 public:
  explicit TEscapeModeGuard(bool Value) : FSaved(GBackslashEscapes) { GBackslashEscapes = Value; }
  ~TEscapeModeGuard() { GBackslashEscapes = FSaved; }
  TEscapeModeGuard(const TEscapeModeGuard &) = delete;
  TEscapeModeGuard &operator=(const TEscapeModeGuard &) = delete;

 private:
  bool FSaved;
};

class TNestingGuard {
 public:
  TNestingGuard() {
    // Tested before counting: when a constructor throws, its destructor does not run, so the count
    // stays balanced. 200 levels may be open at once and the next one throws.
    if (GNesting >= MaxNesting) {
      throw Exception(u"Escape clauses or brackets are nested too deeply");
    }
    ++GNesting;
  }
  ~TNestingGuard() { --GNesting; }
  TNestingGuard(const TNestingGuard &) = delete;
  TNestingGuard &operator=(const TNestingGuard &) = delete;
};

struct TSqlTypeName {
  const char16_t *Name;
  SmallInt Code;
};

constexpr TSqlTypeName SqlTypeNames[] = {
    {u"SQL_BIT", SQL_BIT},
    {u"SQL_TINYINT", SQL_TINYINT},
    {u"SQL_SMALLINT", SQL_SMALLINT},
    {u"SQL_INTEGER", SQL_INTEGER},
    {u"SQL_BIGINT", SQL_BIGINT},
    {u"SQL_REAL", SQL_REAL},
    {u"SQL_FLOAT", SQL_FLOAT},
    {u"SQL_DOUBLE", SQL_DOUBLE},
    {u"SQL_DECIMAL", SQL_DECIMAL},
    {u"SQL_NUMERIC", SQL_NUMERIC},
    {u"SQL_CHAR", SQL_CHAR},
    {u"SQL_VARCHAR", SQL_VARCHAR},
    {u"SQL_LONGVARCHAR", SQL_LONGVARCHAR},
    {u"SQL_WCHAR", SQL_WCHAR},
    {u"SQL_WVARCHAR", SQL_WVARCHAR},
    {u"SQL_WLONGVARCHAR", SQL_WLONGVARCHAR},
    {u"SQL_BINARY", SQL_BINARY},
    {u"SQL_VARBINARY", SQL_VARBINARY},
    {u"SQL_LONGVARBINARY", SQL_LONGVARBINARY},
    {u"SQL_DATE", SQL_DATE},
    {u"SQL_TYPE_DATE", SQL_TYPE_DATE},
    {u"SQL_TIME", SQL_TIME},
    {u"SQL_TYPE_TIME", SQL_TYPE_TIME},
    {u"SQL_TIMESTAMP", SQL_TIMESTAMP},
    {u"SQL_TYPE_TIMESTAMP", SQL_TYPE_TIMESTAMP},
    {u"SQL_INTERVAL_YEAR", SQL_INTERVAL_YEAR},
    {u"SQL_INTERVAL_MONTH", SQL_INTERVAL_MONTH},
    {u"SQL_INTERVAL_DAY", SQL_INTERVAL_DAY},
    {u"SQL_INTERVAL_HOUR", SQL_INTERVAL_HOUR},
    {u"SQL_INTERVAL_MINUTE", SQL_INTERVAL_MINUTE},
    {u"SQL_INTERVAL_SECOND", SQL_INTERVAL_SECOND},
    {u"SQL_INTERVAL_YEAR_TO_MONTH", SQL_INTERVAL_YEAR_TO_MONTH},
    {u"SQL_INTERVAL_DAY_TO_HOUR", SQL_INTERVAL_DAY_TO_HOUR},
    {u"SQL_INTERVAL_DAY_TO_MINUTE", SQL_INTERVAL_DAY_TO_MINUTE},
    {u"SQL_INTERVAL_DAY_TO_SECOND", SQL_INTERVAL_DAY_TO_SECOND},
    {u"SQL_INTERVAL_HOUR_TO_MINUTE", SQL_INTERVAL_HOUR_TO_MINUTE},
    {u"SQL_INTERVAL_HOUR_TO_SECOND", SQL_INTERVAL_HOUR_TO_SECOND},
    {u"SQL_INTERVAL_MINUTE_TO_SECOND", SQL_INTERVAL_MINUTE_TO_SECOND},
    {u"SQL_GUID", SQL_GUID},
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Scanning

String TODBCMacros::ParseMacro(TSQLParser &Parser) const {
  // Called with the "{" already read. An empty result means that no translation was made; the
  // parser then still stands on the last lexem read, which NestedMacro needs to rebuild the text.
  const TEscapeModeGuard EscapeMode(Parser.BackslashEscapes());
  // Blanks are skipped so that "{ fn" finds its keyword. The mode stays on afterwards, which is
  // why callers switch it off again.
  Parser.SetOmitBlank(true);
  String Lexem;
  if (Parser.GetNext(Lexem) != lexIdent) {
    return String();  // CALL, "?" and anything else that is no clause keyword
  }
  const String Key = UpperCase(Lexem);
  String Result;
  if (Key == u"OJ") {
    Result = ProcessOuterJoin(Parser);
  } else if (Key == u"ESCAPE") {
    Result = ProcessEscape(Parser);
  } else if (Key == u"D") {
    Result = ProcessDate(Parser);
  } else if (Key == u"T") {
    Result = ProcessTime(Parser);
  } else if (Key == u"TS") {
    Result = ProcessTimestamp(Parser);
  } else if (Key == u"GUID") {
    Result = ProcessGuid(Parser);
  } else if (Key == u"FN") {
    Result = ProcessFunction(Parser);
  } else {
    return String();
  }
  // A translator may stop early, for example at the ")" that ends its arguments. The rest up to
  // the clause's "}" is then appended, so no text is lost and the closing brace is consumed.
  if (!Result.empty() && Parser.Token() != lexEnd && !AtCloseBrace(Parser)) {
    Result += ParseContent(Parser, false);
  }
  return Result;
}

String TODBCMacros::NestedMacro(TSQLParser &Parser, Integer &OpenUnknown) const {
  String Result = ParseMacro(Parser);
  if (!Result.empty()) {
    return Result;
  }
  // Not a clause of this translator: keep its text, and its "}" later on.
  if (Parser.Token() == lexEnd) {
    return u"{";
  }
  if (AtCloseBrace(Parser)) {
    return u"{}";
  }
  // The "{" is put back into the text, so its "}" must be kept as well. For "{call p}" this
  // returns "{call" and counts one open brace; the caller's loop copies " p" and then writes "}"
  // when it meets it.
  ++OpenUnknown;
  return u"{" + Parser.Lexem();
}

String TODBCMacros::ParseContent(TSQLParser &Parser, bool InBrackets) const {
  // Reads up to the "}" that closes the current clause. That brace is left out of the result but
  // stays the parser's current token, so callers can test for it. With InBrackets the "(" has
  // already been read, and the text ends with the matching ")", which is included.
  TNestingGuard Guard;
  WideStringBuilder Text(256);
  Parser.SetOmitBlank(false);
  Integer OpenUnknown = 0;
  String Lexem;
  for (;;) {
    Integer Code = Parser.GetNext(Lexem);
    if (Code == lexEnd) {
      break;
    }
    if (IsOpenBrace(Code, Lexem)) {
      Text.Append(NestedMacro(Parser, OpenUnknown));
      // ParseMacro turned the skipping of blanks on, and without this the text after a nested
      // clause would lose them.
      Parser.SetOmitBlank(false);
      continue;
    }
    if (IsCloseBrace(Code, Lexem)) {
      // With no unknown clause open, this brace belongs to the clause being read. Otherwise it
      // closes a "{" that NestedMacro copied, and it is copied too.
      if (OpenUnknown == 0) {
        break;
      }
      --OpenUnknown;
      Text.Append(u'}');
      continue;
    }
    Text.Append(Lexem);
    if (InBrackets) {
      if (Code == lxLeftBracket) {
        // The inner call has already appended its ")", so only the parser's token is checked here
        // to see whether the brackets were closed.
        Text.Append(ParseContent(Parser, true));
        if (Parser.Token() != lxRightBracket) {
          break;  // the clause or the text ended inside the brackets
        }
      } else if (Code == lxRightBracket) {
        break;
      }
    }
  }
  return Text.ToString();
}

bool TODBCMacros::ParseParams(TSQLParser &Parser, std::vector<String> &Params) const {
  // Reads a bracketed argument list and returns true only when its ")" is reached; after false,
  // Params may hold the arguments read so far. Blanks within an argument are kept, so "(a, b)"
  // gives "a" and " b".
  Params.clear();
  Parser.SetOmitBlank(false);
  String Arg;
  bool Opened = false;
  bool CommaSeen = false;
  bool AfterSeparator = false;  // the last lexem other than a blank was "(" or ","
  Integer OpenUnknown = 0;
  String Lexem;
  for (;;) {
    Integer Code = Parser.GetNext(Lexem);
    if (Code == lexEnd) {
      return false;
    }
    if (IsCloseBrace(Code, Lexem)) {
      // A "}" before the list opens, or one that matches no copied "{", means the clause ended
      // without its ")".
      if (!Opened || OpenUnknown == 0) {
        return false;
      }
      --OpenUnknown;
      Arg += u'}';
      AfterSeparator = false;
      continue;
    }
    if (!Opened) {
      // Whatever stands before the first "(" is skipped.
      if (Code == lxLeftBracket) {
        Opened = true;
        AfterSeparator = true;
      }
      continue;
    }
    if (Code == lxLeftBracket) {
      Arg += u'(';
      Arg += ParseContent(Parser, true);
      Parser.SetOmitBlank(false);
      // ParseContent also returns when the text or the clause ends, so the token shows whether the
      // inner bracket was really closed.
      if (Parser.Token() != lxRightBracket) {
        return false;
      }
      AfterSeparator = false;
      continue;
    }
    if (Code == lxComma || Code == lxRightBracket) {
      if (Code == lxComma) {
        CommaSeen = true;
      }
      // A gap beside a comma becomes NULL, even if it holds blanks: "(a, ,b)" gives "a", "NULL",
      // "b" and "(a,)" gives "a", "NULL". Without a comma nothing is added, so "()" gives no
      // arguments.
      if (CommaSeen && AfterSeparator) {
        Params.push_back(u"NULL");
      } else if (!Arg.empty()) {
        Params.push_back(std::move(Arg));
      }
      // The argument may have just been moved from, and clearing it gives it a known state again.
      Arg.clear();
      if (Code == lxRightBracket) {
        return true;
      }
      AfterSeparator = true;
      continue;
    }
    if (IsOpenBrace(Code, Lexem)) {
      Arg += NestedMacro(Parser, OpenUnknown);
      Parser.SetOmitBlank(false);
      AfterSeparator = false;
      continue;
    }
    Arg += Lexem;
    if (Code != lexBlank) {
      AfterSeparator = false;
    }
  }
}

std::vector<String> TODBCMacros::SplitParams(StringView Args) const {
  std::unique_ptr<TSQLParser> Parser = FParserClass->Create(Args);
  // This parser sees only the argument text, so the statement's way of reading backslashes has to
  // come from the mode that ParseMacro stored.
  Parser->SetBackslashEscapes(GBackslashEscapes);
  Parser->SetQuotedString(true);
  Parser->SetOmitComment(true);
  std::vector<String> Params;
  if (!ParseParams(*Parser, Params)) {
    // A partial list is dropped, so a malformed text looks the same to the caller as one without
    // arguments.
    Params.clear();
  }
  return Params;
}

std::vector<String> TODBCMacros::SplitByKeyword(StringView Text, StringView Keyword) const {
  std::unique_ptr<TSQLParser> Parser = FParserClass->Create(Text);
  Parser->SetBackslashEscapes(GBackslashEscapes);
  Parser->SetOmitBlank(false);
  Parser->SetQuotedString(true);
  const String Key = UpperCase(Keyword);
  String Parts[2];
  bool Found = false;
  String Lexem;
  for (Integer Code; (Code = Parser->GetNext(Lexem)) != lexEnd;) {
    // Only the first match splits the text; later ones are copied into the second part. "a FROM b"
    // split by FROM gives "a" and "b".
    if (!Found && IsWordLexem(Code) && UpperCase(Lexem) == Key) {
      Found = true;
      continue;
    }
    Parts[Found ? 1 : 0] += Lexem;
  }
  std::vector<String> Result;
  for (int I = 0; I < (Found ? 2 : 1); ++I) {
    String Part = Trim(Parts[I]);
    // A part with nothing in it becomes NULL: "FROM b" gives "NULL" and "b". Without the keyword
    // there is one part only, so callers must check the count.
    Result.push_back(Part.empty() ? String(u"NULL") : std::move(Part));
  }
  return Result;
}

SmallInt TODBCMacros::GetSqlTypeByName(StringView TypeText, String &TypeParams) {
  StringView Name = TypeText;
  TypeParams.clear();
  size_t Bracket = TypeText.find(u'(');
  // "sql_decimal (10,2)" is cut at the bracket, giving the name "sql_decimal" and the parameters
  // "(10,2)". The parameters are set even when the name is then not found and the result is 0.
  if (Bracket != StringView::npos) {
    Name = TypeText.substr(0, Bracket);
    TypeParams = Trim(TypeText.substr(Bracket));
  }
  const String Upper = UpperCase(TrimView(Name));
  for (const TSqlTypeName &T : SqlTypeNames) {
    if (Upper == T.Name) {
      return T.Code;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Numbered markers

namespace {

constexpr Integer MaxMarkerNumber = 65535;  // the protocol's limit of parameters

}  // namespace

Integer ReadMarkerNumber(TSQLParser &Parser) {
  // Must be called right after a "?" was read, as this position is what the number has to touch.
  const Integer After = Parser.CurrPos();
  String Lexem;
  Integer Number = 0;
  // The number's start is the position after it less its length. In "?12" that is 3 - 2 = 1, right
  // after the marker; in "? 12" it is 4 - 2 = 2, so it does not count. "?0" and "?70000" fail the
  // range test.
  if (Parser.GetNext(Lexem) == lexNumber && Parser.CurrPos() - static_cast<Integer>(Lexem.size()) == After &&
      Lexem.size() <= 5 && TryStrToInt(Lexem, Number) && Number >= 1 && Number <= MaxMarkerNumber) {
    return Number;
  }
  if (Parser.Token() != lexEnd) {
    // The lexem is put back so that the caller's loop still sees it.
    Parser.Back();
  }
  return 0;
}

String NumberClauseMarkers(StringView SQL, const TSQLParserClass *ParserClass, bool BackslashEscapes) {
  // Without a marker or a brace there can be no marker inside a clause, so parsing is not needed.
  if (SQL.find(u'?') == StringView::npos || SQL.find(u'{') == StringView::npos) {
    return String(SQL);
  }
  std::unique_ptr<TSQLParser> Parser = ParserClass->Create(SQL);
  Parser->SetBackslashEscapes(BackslashEscapes);
  Parser->SetOmitBlank(true);
  Parser->SetOmitComment(true);
  Parser->SetQuotedString(true);
  std::vector<size_t> Markers;  // 0-based positions of the markers
  // Numbers follow the order of the statement as written, so "{fn ABS(?)} + ?" becomes "{fn
  // ABS(?1)} + ?2". Each marker then stays tied to its parameter wherever a translator puts the
  // argument.
  Integer Depth = 0;            // escape clauses open around the lexem
  bool InClause = false;        // a marker stands inside a clause
  size_t BackslashEnd = StringView::npos;
  String Lexem;
  for (Integer Code; (Code = Parser->GetNext(Lexem)) != lexEnd;) {
    const size_t End = static_cast<size_t>(Parser->CurrPos());
    if (IsOpenBrace(Code, Lexem)) {
      String Next;
      const Integer NextCode = Parser->GetNext(Next);
      // A procedure call, as "{call" or "{?", leaves the whole statement as it was.
      if (NextCode == lxQuestion || (IsWordLexem(NextCode) && UpperCase(Next) == u"CALL")) {
        return String(SQL);
      }
      if (NextCode != lexEnd) {
        // The lexem was only peeked at. It may itself be a brace or a marker, which the loop has
        // to count.
        Parser->Back();
      }
      ++Depth;
    } else if (IsCloseBrace(Code, Lexem)) {
      // A "}" without a "{" must not take the depth below zero, or a later clause would seem to be
      // closed.
      Depth = Depth > 0 ? Depth - 1 : 0;
    } else if (Code == lxQuestion && BackslashEnd != End - 1) {
      // Once a single marker already has a number, or there are more than the protocol allows,
      // nothing is numbered and the text is returned unchanged.
      if (ReadMarkerNumber(*Parser) != 0 || Markers.size() >= static_cast<size_t>(MaxMarkerNumber)) {
        return String(SQL);
      }
      Markers.push_back(End - 1);
      InClause = InClause || Depth > 0;
    }
    BackslashEnd = Lexem == u"\\" ? End : StringView::npos;
  }
  // Numbering is all or nothing: one marker inside a clause causes those outside to be numbered
  // too, and none inside leaves the text alone.
  if (!InClause) {
    return String(SQL);
  }
  WideStringBuilder Result(static_cast<Integer>(SQL.size() + Markers.size() * 3));
  size_t Copied = 0;
  for (size_t I = 0; I < Markers.size(); ++I) {
    const size_t At = Markers[I] + 1;
    Result.Append(SQL.substr(Copied, At - Copied));
    Result.Append(IntToStr(static_cast<Integer>(I + 1)));
    // Reached for digits that ReadMarkerNumber turned down: if the first marker is written "?0",
    // the result is "?1 0" and not "?10".
    if (At < SQL.size() && SQL[At] >= u'0' && SQL[At] <= u'9') {
      Result.Append(u' ');  // a digit written after the marker stays apart from its number
    }
    Copied = At;
  }
  Result.Append(SQL.substr(Copied));
  return Result.ToString();
}

// ---------------------------------------------------------------------------------------
// Base translators: the clause's text without braces and keyword.

String TODBCMacros::Wrap(const char16_t *Keyword, const String &Text) const {
  // Adds the braces and keyword again only when the ODBC form is to be kept; otherwise the bare
  // text is the translation.
  if (!KeepOdbcSyntax()) {
    return Text;
  }
  return u"{" + String(Keyword) + u" " + Text + u"}";
}

String TODBCMacros::TranslateFunction(const String &Name, const String &Params) const {
  return Wrap(u"fn", Name + Params);
}

String TODBCMacros::TranslateConvert(const String &Value, const String &DataType) const {
  return Wrap(u"fn", u"CONVERT(" + Value + u"," + DataType + u")");
}

String TODBCMacros::ProcessOuterJoin(TSQLParser &Parser) const { return Wrap(u"oj", ParseContent(Parser, false)); }

String TODBCMacros::ProcessEscape(TSQLParser &Parser) const {
  String Content = ParseContent(Parser, false);
  // ESCAPE is a word of SQL itself, so it must stay when the braces go; without it the LIKE
  // pattern would lose its escape clause.
  return KeepOdbcSyntax() ? Wrap(u"escape", Content) : u"ESCAPE " + Content;
}

String TODBCMacros::ProcessDate(TSQLParser &Parser) const { return Wrap(u"d", ParseContent(Parser, false)); }

String TODBCMacros::ProcessTime(TSQLParser &Parser) const { return Wrap(u"t", ParseContent(Parser, false)); }

String TODBCMacros::ProcessTimestamp(TSQLParser &Parser) const { return Wrap(u"ts", ParseContent(Parser, false)); }

String TODBCMacros::ProcessGuid(TSQLParser &Parser) const { return Wrap(u"guid", ParseContent(Parser, false)); }

String TODBCMacros::ProcessFunction(TSQLParser &Parser) const {
  String Name;
  // Blanks are still being skipped here, since ParseMacro turned that on, so Name is the first
  // real lexem after "fn".
  Integer Code = Parser.GetNext(Name);
  if (IsWordLexem(Code)) {
    // Everything up to the clause's "}" is taken, so the arguments arrive with their brackets and
    // with nested clauses already translated.
    String Args = ParseContent(Parser, false);
    return TranslateFunction(Name, Args);
  }
  if (Code == lexEnd || IsCloseBrace(Code, Name)) {
    return String();  // an empty clause: nothing to translate
  }
  // The lexem after "fn" is not a word, so no function can be looked up; it is put back in front
  // of the remaining text.
  return Wrap(u"fn", Name + ParseContent(Parser, false));
}

}  // namespace qn
