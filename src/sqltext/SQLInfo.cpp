/*
 * Handles SQL names for a dialect and reads the tables and columns out of a query's main SELECT.
 * The quoting functions decide by character and identifier case whether a name needs marks, and
 * NormalizeName applies them part by part to bring a dotted name to one form. Both Parse functions
 * create a parser from FParserClass, move to the main SELECT and walk the lexems from there. Code
 * and Lexem hold the lexem already read but not yet used, and each helper leaves them where its
 * caller goes on. Results are appended to the caller's list.
 */
#include "sqltext/SQLInfo.h"

#include <array>

namespace qn {

namespace {

// Bracket levels of a FROM list that are searched for tables.
constexpr Integer MaxBracketDepth = 64;

// The keyword ONLY, in the lexem codes of the dialects that accept it before a table name.
constexpr Integer OnlyLexem = 133;

bool IsKeyword(Integer Code) { return Code >= lxSQLFirst; }

// Keywords count as names because a column or alias may be spelled like one; callers rule out
// those that carry meaning at their place.
bool IsNameLexem(Integer Code) { return Code == lexIdent || IsKeyword(Code); }

bool IsWordLexem(Integer Code) { return IsNameLexem(Code) || Code == lexNumber || Code == lexString; }

// Moves to the main SELECT of a query (past WITH and its queries); false when none.
bool ToMainSelect(TSQLParser &Parser, bool StepBack) {
  // The first search stops at WITH or SELECT. After WITH, the second skips bracketed queries, so
  // in WITH a AS (SELECT 1) SELECT b it stops at the SELECT before b. With StepBack a SELECT just
  // read is put back and read again; either way the parser ends just after it.
  static constexpr std::array<Integer, 2> Starts{lxWITH, lxSELECT};
  Integer Code = Parser.ToLexem(Starts, false);
  if (Code != lxWITH) {
    if (!StepBack) {
      return Code == lxSELECT;
    }
    Parser.Back();
  }
  return Parser.ToLexem(lxSELECT, true) == lxSELECT;
}

// Reads past a bracket group whose "(" is the current lexem; Code is then its ")" or the end.
void SkipBracketGroup(TSQLParser &Parser, Integer &Code, String &Lexem) {
  // Starts at 1 for the "(" already read, so (a, (b)) goes 1, 2, 1, 0 and stops on the last ")"
  // without reading past it.
  Integer Depth = 1;
  while (Depth > 0) {
    Code = Parser.GetNext(Lexem);
    if (Code == lexEnd) {
      return;
    }
    if (Code == lxLeftBracket) {
      ++Depth;
    } else if (Code == lxRightBracket) {
      --Depth;
    }
  }
}

// Reads to the ")" that closes the bracket group Code is in; Code (already read) counts.
void SkipRestOfGroup(TSQLParser &Parser, Integer &Code, String &Lexem) {
  Integer Depth = 1;
  while (Code != lexEnd) {
    if (Code == lxLeftBracket) {
      ++Depth;
    } else if (Code == lxRightBracket && --Depth == 0) {
      return;
    }
    Code = Parser.GetNext(Lexem);
  }
}

// Keeps an update of the table list open for one scope, so that an early return or a lexer
// exception still reaches EndUpdate and its rebuild.
class TUpdateGuard {
 public:
  explicit TUpdateGuard(TRkTablesInfo &Info) : FInfo(Info) { FInfo.BeginUpdate(); }
  ~TUpdateGuard() { FInfo.EndUpdate(); }
  TUpdateGuard(const TUpdateGuard &) = delete;
  TUpdateGuard &operator=(const TUpdateGuard &) = delete;

 private:
  TRkTablesInfo &FInfo;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Quoting

void TSQLInfo::SkipTypeCast(TSQLParser &, Integer &, String &) const {}

// The base reads nothing. An override may extend the name and must leave the code and lexem at the
// first one it did not use, as the caller tests them next for an alias.
void TSQLInfo::ParseTableNameTail(TSQLParser &, Integer &, String &, String &) const {}

// Only a letter that Case allows can start an unquoted name; a digit, _ or $ needs quotes here,
// though NextCharNeedsQuotes lets those pass later in the name. With icLower, a1 passes and A1
// does not.
bool TSQLInfo::FirstCharNeedsQuotes(WideChar Ch, TIdentCase Case) const {
  const bool Upper = Ch >= u'A' && Ch <= u'Z';
  const bool Lower = Ch >= u'a' && Ch <= u'z';
  switch (Case) {
    case TIdentCase::icUpper:
      return !Upper;
    case TIdentCase::icLower:
      return !Lower;
    case TIdentCase::icMixed:
    case TIdentCase::icMixedCaseSensitive:
      return !(Upper || Lower);
  }
  return true;
}

bool TSQLInfo::NextCharNeedsQuotes(WideChar Ch, TIdentCase Case) const {
  if (Ch == u'$' || Ch == u'_' || (Ch >= u'0' && Ch <= u'9')) {
    return false;
  }
  const bool Upper = Ch >= u'A' && Ch <= u'Z';
  const bool Lower = Ch >= u'a' && Ch <= u'z';
  switch (Case) {
    case TIdentCase::icUpper:
      return !Upper;
    case TIdentCase::icLower:
      return !Lower;
    case TIdentCase::icMixed:
    case TIdentCase::icMixedCaseSensitive:
      return !(Upper || Lower);
  }
  return true;
}

// True only for one quoted name from end to end. With " as both marks, "a""b" passes, while
// "a"."b" fails at the quote after a, since a dot follows it.
bool TSQLInfo::IsQuoted(StringView Value) const {
  const WideChar LQ = LeftQuote();
  const WideChar RQ = RightQuote();
  if (Value.size() < 2 || Value.front() != LQ || Value.back() != RQ) {
    return false;
  }
  StringView Body = Value.substr(1, Value.size() - 2);
  for (size_t I = 0; I < Body.size(); ++I) {
    if (Body[I] == RQ) {
      if (I + 1 >= Body.size() || Body[I + 1] != RQ) {
        return false;  // a lone quote would have ended the name here
      }
      ++I;
    }
  }
  return true;
}

// A value already quoted in the dialect's marks is returned as it is. Otherwise each RightQ inside
// is doubled, the form UnQuote reduces again: a"b becomes "a""b".
String TSQLInfo::Quote(StringView Value, WideChar LeftQ, WideChar RightQ) const {
  if (IsQuoted(Value)) {
    return String(Value);
  }
  String Result;
  Result.reserve(Value.size() + 2);
  Result += LeftQ;
  for (WideChar C : Value) {
    Result += C;
    if (C == RightQ) {
      Result += C;
    }
  }
  Result += RightQ;
  return Result;
}

String TSQLInfo::UnQuote(StringView Value) const {
  if (!IsQuoted(Value)) {
    return String(Value);
  }
  const WideChar RQ = RightQuote();
  StringView Body = Value.substr(1, Value.size() - 2);
  String Result;
  Result.reserve(Body.size());
  // IsQuoted has established that each RQ met here is the first of a pair, so the skip stays
  // within Body.
  for (size_t I = 0; I < Body.size(); ++I) {
    Result += Body[I];
    if (Body[I] == RQ) {
      ++I;  // the second of a doubled pair
    }
  }
  return Result;
}

bool TSQLInfo::QuotesNeeded(StringView Value) const {
  if (Value.empty()) {
    return false;
  }
  const TIdentCase Case = IdentCase();
  if (FirstCharNeedsQuotes(Value[0], Case)) {
    return true;
  }
  for (size_t I = 1; I < Value.size(); ++I) {
    if (NextCharNeedsQuotes(Value[I], Case)) {
      return true;
    }
  }
  return false;
}

String TSQLInfo::QuoteIfNeed(StringView Value) const { return QuotesNeeded(Value) ? Quote(Value) : String(Value); }

String TSQLInfo::ToStringConst(StringView Value) {
  String Result;
  Result.reserve(Value.size() + 2);
  Result += u'\'';
  for (WideChar C : Value) {
    Result += C;
    if (C == u'\'' || C == u'\\') {
      Result += C;
    }
  }
  Result += u'\'';
  return Result;
}

// ---------------------------------------------------------------------------------------
// Names

String TSQLInfo::NormalizeName(StringView Value, bool QuoteNames, bool UnQuoteNames) const {
  return NormalizeName(Value, LeftQuote(), RightQuote(), QuoteNames, UnQuoteNames);
}

String TSQLInfo::NormalizeName(StringView Value, WideChar LeftQ, WideChar RightQ, bool QuoteNames,
                               bool UnQuoteNames) const {
  if (Value.empty()) {
    return String();
  }
  // The separator dot: after a leading quoted part the first RightQ followed by ".", where
  // a doubled RightQ inside the part does not count; else the first ".".
  size_t Dot = StringView::npos;
  if (Value.front() == LeftQ) {
    size_t I = 1;
    while (I < Value.size()) {
      if (Value[I] == RightQ) {
        if (I + 1 < Value.size() && Value[I + 1] == RightQ && RightQ == LeftQ) {
          I += 2;
          continue;
        }
        if (I + 1 < Value.size() && Value[I + 1] == u'.') {
          Dot = I + 1;
          break;
        }
      }
      ++I;
    }
  } else {
    Dot = Value.find(u'.');
  }
  // Each side is normalised on its own, and the right one may hold more dots: a.b.c gives a and
  // b.c, then b and c. In "a.b".c the dot inside the quotes is passed over, so the parts are "a.b"
  // and c.
  if (Dot != StringView::npos) {
    return NormalizeName(Value.substr(0, Dot), LeftQ, RightQ, QuoteNames, UnQuoteNames) + u"." +
           NormalizeName(Value.substr(Dot + 1), LeftQ, RightQ, QuoteNames, UnQuoteNames);
  }

  String Result(Value);
  // Only an unquoted part is folded, since quotes keep the spelling as written. With icLower and
  // both flags false, MyTab becomes mytab and "MyTab" stays as it is.
  if (!QuoteNames && !IsQuoted(Result)) {
    switch (IdentCase()) {
      case TIdentCase::icUpper:
        Result = AnsiUpperCase(Result);
        break;
      case TIdentCase::icLower:
        Result = AnsiLowerCase(Result);
        break;
      case TIdentCase::icMixed:
      case TIdentCase::icMixedCaseSensitive:
        break;
    }
  }
  // UnQuoteNames strips the marks first; with QuoteNames as well, they come back only where the
  // characters demand them. With both false, my tab fails the character test and is quoted below,
  // while mytab stays bare.
  if (UnQuoteNames || (!QuoteNames && !QuotesNeeded(Result))) {
    Result = UnQuote(Result);
    if (QuoteNames && QuotesNeeded(Result)) {
      Result = Quote(Result, LeftQ, RightQ);
    }
  } else {
    Result = Quote(Result, LeftQ, RightQ);
  }
  return Result;
}

void TSQLInfo::SplitObjectName(StringView Name, TSQLObjectInfo &Info) const {
  Info.Name.clear();
  Info.Schema.clear();
  Info.Catalog.clear();
  Info.DBLink.clear();
  const WideChar LQ = LeftQuote();
  const WideChar RQ = RightQuote();
  bool InQuotes = false;
  Integer Part = 0;
  size_t End = Name.size();  // one past the last character of the part being scanned
  // Scans from the right, because the last part is the object name however many come before it:
  // c.s.t fills Name with t, Schema with s and Catalog with c, and further parts are dropped.
  // Going backwards, RQ opens a quoted part and LQ closes it, so s."a.b" gives Name "a.b", quotes
  // kept, and Schema s.
  for (size_t I = Name.size(); I-- > 0;) {
    WideChar C = Name[I];
    if (InQuotes) {
      if (C == LQ) {
        InQuotes = false;
      }
    } else if (C == RQ) {
      InQuotes = true;
    }
    if ((!InQuotes && C == u'.') || I == 0) {
      size_t Start = (C == u'.' && !InQuotes) ? I + 1 : I;
      String Text(Name.substr(Start, End - Start));
      if (Part == 0) {
        Info.Name = std::move(Text);
      } else if (Part == 1) {
        Info.Schema = std::move(Text);
      } else if (Part == 2) {
        Info.Catalog = std::move(Text);
      }
      ++Part;
      End = I;
    }
  }
}

String TSQLInfo::NamesFromList(const std::vector<String> &List, bool NormalizedName, StringView Delimiter) const {
  String Result;
  for (size_t I = 0; I < List.size(); ++I) {
    if (I > 0) {
      Result += Delimiter;
    }
    Result += NormalizedName ? NormalizeName(List[I], false, false) : List[I];
  }
  return Result;
}

void TSQLInfo::NamesToList(StringView Value, std::vector<String> &List, bool NormalizedName) const {
  List.clear();
  StringView Text = TrimView(Value);
  size_t Start = 0;
  // The pass at I == Text.size() closes the last piece, which has no separator after it. Empty
  // pieces are dropped, so a, b;;c gives three names.
  for (size_t I = 0; I <= Text.size(); ++I) {
    if (I < Text.size() && Text[I] != u',' && Text[I] != u';') {
      continue;
    }
    String Piece = Trim(Text.substr(Start, I - Start));
    if (NormalizedName) {
      Piece = NormalizeName(Piece, false, true);
    }
    if (!Piece.empty()) {
      List.push_back(std::move(Piece));
    }
    Start = I + 1;
  }
}

// ---------------------------------------------------------------------------------------
// Table list

void TSQLInfo::ParseTablesInfo(StringView SQL, TRkTablesInfo &TablesInfo) const {
  QN_ASSERT(FParserClass != nullptr, u"The dialect has no parser class");
  std::unique_ptr<TSQLParser> Parser = FParserClass->Create(SQL);
  Parser->SetOmitBlank(true);
  Parser->SetOmitComment(true);
  // Spares a rebuild of the sorted lists at each setter call below. The list is not cleared, so
  // tables it already holds count in the duplicate test.
  TUpdateGuard Guard(TablesInfo);
  // Bracketed text is skipped on the way to FROM, so a subquery in the select list, or
  // extract(year from d), does not supply it.
  if (!ToMainSelect(*Parser, false) || Parser->ToLexem(lxFROM, true) != lxFROM) {
    return;
  }
  String Lexem;
  Integer Code = Parser->GetNext(Lexem);
  ParseTablesList(*Parser, Code, Lexem, 0, TablesInfo);
}

// ParseTablesList: Code is the first lexem of a FROM list (or of a bracketed part of one,
// Depth brackets deep); returns with Code on the ")" that ends a bracketed list, the clause
// keyword that ends the FROM list, or the end of the text.
void TSQLInfo::ParseTablesList(TSQLParser &Parser, Integer &Code, String &Lexem, Integer Depth,
                               TRkTablesInfo &TablesInfo) const {
  const bool InBrackets = Depth > 0;
  auto Next = [&] { Code = Parser.GetNext(Lexem); };
  auto EndsList = [&] {
    return Code == lexEnd || Code == lxRightBracket || (!InBrackets && Parser.IsClauseLexem(Code));
  };
  while (!EndsList()) {
    if (Parser.IsJoinLexem(Code) || Code == lxComma) {
      Next();
      continue;
    }
    if (Code == lxLeftBracket) {
      Next();
      if (Code == lxSELECT || Code == lxWITH || Depth >= MaxBracketDepth) {
        // A derived table: nothing in it names a table of this query. Brackets nested
        // deeper than any real query are passed over too, to bound the recursion.
        SkipRestOfGroup(Parser, Code, Lexem);
      } else {
        ParseTablesList(Parser, Code, Lexem, Depth + 1, TablesInfo);
      }
      if (Code == lexEnd) {
        return;
      }
      if (Code == lxRightBracket) {
        Next();
      }
    } else {
      if (OnlyBeforeTableAllowed() && Code == OnlyLexem) {
        Next();
      }
      String Name;
      while (IsNameLexem(Code)) {
        Name += Lexem;
        Next();
        if (Code != lxPoint) {
          break;
        }
        Name += u'.';
        Next();
      }
      if (!Name.empty()) {
        if (AsBeforeAliasAllowed() && Code == lxAS) {
          Next();
        }
        ParseTableNameTail(Parser, Code, Lexem, Name);
        String Alias;
        // ON is excluded by name because it can follow a table directly: in t ON t.a = u.a it
        // starts the join condition.
        if (Code == lexIdent ||
            (IsKeyword(Code) && !Parser.IsJoinLexem(Code) && Code != lxON && !Parser.IsClauseLexem(Code))) {
          Alias = Lexem;
          Next();
        }
        if (Code != lxLeftBracket) {  // a "(" makes it a function call, not a table
          String TableName = NormalizeName(Name, false, false);
          String TableAlias = NormalizeName(Alias, false, false);
          // The non-strict search also matches an entry without an alias: after plain t, t x adds
          // nothing, while t after t x is added.
          if (TablesInfo.FindByNameAndAlias(TableName, TableAlias, false) == nullptr) {
            TRkTableInfo *Info = TablesInfo.Add();
            Info->SetTableName(TableName);
            Info->SetTableAlias(TableAlias);
          }
        }
      }
    }
    // Pass over the rest of the item (an alias of a derived table, a join condition) up to
    // the next join keyword or comma.
    while (!EndsList() && !Parser.IsJoinLexem(Code) && Code != lxComma) {
      // A group is passed over whole, so the comma in ON f(a, b) = 1 does not start a new item and
      // a clause keyword of a subquery does not end the list.
      if (Code == lxLeftBracket) {
        SkipBracketGroup(Parser, Code, Lexem);
        if (Code == lexEnd) {
          return;
        }
      }
      Next();
    }
  }
}

// ---------------------------------------------------------------------------------------
// Select list

void TSQLInfo::ParseColumnsInfo(StringView SQL, TRkColumnsInfo &ColumnsInfo) const {
  QN_ASSERT(FParserClass != nullptr, u"The dialect has no parser class");
  std::unique_ptr<TSQLParser> Parser = FParserClass->Create(SQL);
  Parser->SetOmitBlank(true);
  Parser->SetOmitComment(true);
  Parser->SetQuotedString(true);
  if (!ToMainSelect(*Parser, true)) {
    return;
  }
  String Lexem;
  Integer Code = lxSELECT;
  Integer Prev = lexEnd;
  // Prev lets the expression loop tell a word after an operand, a possible alias, from a word
  // after an operator.
  auto Next = [&] {
    Prev = Code;
    Code = Parser->GetNext(Lexem);
  };

  for (;;) {
    Next();
    while (Parser->IsSelectModifier(Code)) {
      Next();
    }
    String Name;
    String Table;
    String Alias;
    String Expr;
    bool IsExpr = false;
    if (Code == lexIdent || Code == lxAsterisk || (IsKeyword(Code) && Code != lxFROM)) {
      Name = Lexem;
      Next();
      // Each further part pushes the former name into Table: a.b.c.d takes Table through a, a.b
      // and a.b.c and ends with Name d.
      for (Integer Dots = 0; Code == lxPoint && Dots < 3; ++Dots) {
        String Part;
        Integer PartCode = Parser->GetNext(Part);
        if (PartCode != lexIdent && PartCode != lxAsterisk && !IsKeyword(PartCode)) {
          Prev = Code;
          Code = PartCode;
          Lexem = std::move(Part);
          break;
        }
        Table = Table.empty() ? Name : Table + u"." + Name;
        Name = std::move(Part);
        Prev = PartCode;
        Code = Parser->GetNext(Lexem);
      }
      // The base hook does nothing; an override that moves past a cast here keeps the column out
      // of the expression loop.
      SkipTypeCast(*Parser, Code, Lexem);
      if (Code == lxAS) {
        Next();
      }
      if (Code == lexIdent || (IsKeyword(Code) && Code != lxFROM)) {
        Alias = Lexem;
        Next();
      }
    }

    // Anything more before "," or FROM makes the column an expression.
    Integer Depth = 0;
    // A word after another word or a ")" may be the alias, so it is held back until the next lexem
    // shows whether the expression goes on. In a + b c, c is still held when the column ends and
    // becomes the alias, leaving a+b as Expr.
    String Pending;
    bool HasPending = false;
    // Words are kept apart by a blank; nothing goes before a string, which could be the
    // body of a prefixed literal.
    bool BlankBefore = false;
    auto Append = [&](const String &Text, Integer TextCode) {
      if (BlankBefore && (IsNameLexem(TextCode) || TextCode == lexNumber)) {
        Expr += u' ';
      }
      Expr += Text;
      BlankBefore = IsWordLexem(TextCode) || TextCode == lxRightBracket;
    };
    // A comma or FROM ends the column only at depth 0, so f(a, b) and extract(year from d) each
    // stay one column.
    while (Code != lexEnd && !(Depth == 0 && (Code == lxComma || Code == lxFROM))) {
      if (!IsExpr) {
        IsExpr = true;
        Expr = Table.empty() ? Name : Table + u"." + Name;
        BlankBefore = !Expr.empty();
        Alias.clear();
      }
      if (Code == lxLeftBracket) {
        ++Depth;
      } else if (Code == lxRightBracket) {
        --Depth;
      }
      if (Depth == 0 && Code == lxAS) {
        // Leaving out AS makes a + b as c read like a + b c: Prev is still b, so c is held as a
        // possible alias. Inside brackets AS is kept, as in cast(a as int).
        Code = Parser->GetNext(Lexem);  // Prev stays the lexem before AS
        continue;
      }
      if (HasPending) {
        Append(Pending, lexIdent);
        HasPending = false;
      }
      if (IsNameLexem(Code) && (IsWordLexem(Prev) || Prev == lxRightBracket)) {
        Pending = Lexem;
        HasPending = true;
      } else {
        Append(Lexem, Code);
      }
      Next();
    }
    if (HasPending) {
      Alias = Pending;
    }

    // A lone name may be a function or constant of the dialect; the test expects upper case, but
    // Expr keeps the spelling as written.
    if (!IsExpr && Table.empty() && !Name.empty() && FParserClass->IsFunctionOrConst(UpperCase(Name))) {
      IsExpr = true;
      Expr = Name;
    }
    // An empty slot, as between the commas of a,,b, adds no column, and the loop goes on at the
    // next comma.
    if (IsExpr ? !Expr.empty() : !Name.empty()) {
      auto Column = std::make_unique<TRkColumnInfo>();
      if (IsExpr) {
        Column->Expr = std::move(Expr);
      } else {
        Column->Name = NormalizeName(Name, false, true);
        Column->Table = NormalizeName(Table, false, true);
      }
      Column->TableIndex = -1;
      Column->Alias = NormalizeName(Alias, false, true);
      ColumnsInfo.Add(std::move(Column));
    }
    if (Code != lxComma) {
      break;
    }
  }
}

}  // namespace qn
