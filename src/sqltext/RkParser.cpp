/*
 * Splits text into lexem codes and, on top of that, finds and rewrites the WHERE and ORDER BY
 * parts of a SELECT. GetNextToken saves the position for Back, lets ReadLexem move Pos over one
 * lexem and record its span, then copies the text and looks an identifier up among the keywords.
 * Subclasses change the character tests and tables. Parser positions are 1-based and string
 * indexes 0-based, hence the many steps of one. The clause functions open a parser on the SQL, go
 * to the main SELECT and use the positions found there to cut and insert in a copy.
 */
#include "sqltext/RkParser.h"

#include <algorithm>
#include <array>

namespace qn {

namespace {

constexpr WideChar UpperAscii(WideChar C) { return (C >= u'a' && C <= u'z') ? WideChar(C - 32) : C; }

// Compares the upper-cased Span with an upper-case Key by code unit.
int CompareUpper(StringView Span, StringView Key) {
  // Key is read at the same index as Span, so it must be at least as long; FindLexem sees to that
  // by passing only keys of Span's length.
  for (size_t I = 0; I < Span.size(); ++I) {
    WideChar A = UpperAscii(Span[I]);
    WideChar B = Key[I];
    if (A != B) {
      return A < B ? -1 : 1;
    }
  }
  return 0;
}

String HexWord(unsigned V) {
  static constexpr char16_t Digits[] = u"0123456789ABCDEF";
  String S(4, u'0');
  for (int I = 3; I >= 0; --I) {
    // Fills the digits from the right, four bits at a time, and keeps leading zeros: 167 gives 7,
    // then A, then two zeros, so 00A7.
    S[static_cast<size_t>(I)] = Digits[V & 15U];
    V >>= 4;
  }
  return S;
}

void FillList(TLexemList &L, std::initializer_list<std::pair<const char16_t *, Integer>> Items) {
  for (const auto &[Key, Code] : Items) {
    L.Add(Key, Code);
  }
  L.Sort();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TLexemList

void TLexemList::Changed() {
  // The next lookup builds the index anew. The lock only keeps this apart from BuildIndex; lookups
  // read FIndexes without it, so a list is to be filled before other threads use it.
  std::lock_guard<std::mutex> G(FLock);
  FIndexValid.store(false, std::memory_order_release);
  FIndexes.clear();
  FMaxLength = 0;
}

void TLexemList::BuildIndex() const {
  // The acquire load pairs with the release store at the end: a thread that sees the flag set also
  // sees the finished index. The second test, under the lock, stops a thread that had to wait from
  // building it again.
  if (FIndexValid.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard<std::mutex> G(FLock);
  if (FIndexValid.load(std::memory_order_relaxed)) {
    return;
  }
  size_t MaxLen = 0;
  for (Integer I = 0; I < Count(); ++I) {
    MaxLen = std::max(MaxLen, Keys(I).size());
  }
  // Entry N holds the list positions of the keys of length N, so one more entry than the longest
  // key is needed. Keys "<", ">" and "<=" give three entries with 0, 2 and 1 positions.
  std::vector<std::vector<Integer>> Index(MaxLen + 1);
  for (Integer I = 0; I < Count(); ++I) {
    Index[Keys(I).size()].push_back(I);
  }
  // Bisection compares code units, so order each entry that way whatever the list's own
  // sort order is.
  for (auto &Entry : Index) {
    std::sort(Entry.begin(), Entry.end(), [this](Integer A, Integer B) { return Keys(A) < Keys(B); });
  }
  FIndexes = std::move(Index);
  FMaxLength = static_cast<Integer>(MaxLen);
  FIndexValid.store(true, std::memory_order_release);
}

const std::vector<Integer> *TLexemList::GetIndex(size_t Len) const {
  BuildIndex();
  // No key is this long. The pointer returned otherwise holds only until Changed clears the index.
  if (Len > static_cast<size_t>(FMaxLength)) {
    return nullptr;
  }
  return &FIndexes[Len];
}

Integer TLexemList::MaxLength() const {
  BuildIndex();
  return FMaxLength;
}

// Returns a position in the list, or -1, and not a code; callers pass it on to Values. The
// bisection runs within the keys of the span's own length.
Integer TLexemList::FindLexem(StringView Span) const {
  const std::vector<Integer> *Entry = GetIndex(Span.size());
  if (Entry == nullptr || Entry->empty()) {
    return -1;
  }
  size_t Lo = 0;
  size_t Hi = Entry->size();
  while (Lo < Hi) {
    size_t Mid = (Lo + Hi) / 2;
    Integer Item = (*Entry)[Mid];
    int C = CompareUpper(Span, Keys(Item));
    if (C == 0) {
      return Item;
    }
    if (C > 0) {
      Lo = Mid + 1;
    } else {
      Hi = Mid;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------------------
// TClauseList

Integer TClauseList::IndexOf(Integer Item) const {
  auto It = std::find(FItems.begin(), FItems.end(), Item);
  return It == FItems.end() ? -1 : static_cast<Integer>(It - FItems.begin());
}

// ---------------------------------------------------------------------------------------
// Shared tables. Built on first use and never freed: a parser on a thread that outlives
// static destruction may still read them.

const TLexemList &BaseSymbolLexems() {
  static const TLexemList *List = [] {
    auto *L = new TLexemList();
    Integer Code = 1;
    for (WideChar C = 33; C <= 96; ++C) {
      // Codes run on across the gaps left by digits and letters: "!" is 1, "/" is 15, ":" is 16
      // and "[" is 23. SQLSymbolLexems gives its symbols the same numbers, such as 8 for "(", so
      // keep the two in step.
      if ((C >= 33 && C <= 47) || (C >= 58 && C <= 64) || C >= 91) {
        L->Add(String(1, C), Code++);
      }
    }
    L->Sort();
    return L;
  }();
  return *List;
}

const TLexemList &BaseKeywordLexems() {
  static const TLexemList *List = [] {
    auto *L = new TLexemList();
    FillList(*L, {{u"AND", lxAND}, {u"NOT", lxNOT}, {u"OR", lxOR}});
    return L;
  }();
  return *List;
}

const TLexemList &SQLSymbolLexems() {
  static const TLexemList *List = [] {
    auto *L = new TLexemList();
    FillList(*L, {{u"*", 10},
                  {u",", 12},
                  {u".", 14},
                  {u"/", 15},
                  {u":", 16},
                  {u";", 17},
                  {u"=", 19},
                  {u"(", 8},
                  {u")", 9},
                  {u"@", 22},
                  {u"?", 21}});
    return L;
  }();
  return *List;
}

const TLexemList &SQLKeywordLexems() {
  static const TLexemList *List = [] {
    auto *L = new TLexemList();
    FillList(*L, {{u"ALL", 100},       {u"AND", 101},    {u"AS", 102},       {u"BEGIN", 103},       {u"BY", 104},
                  {u"CASE", 105},      {u"COMMIT", 106}, {u"DELETE", 108},   {u"DESC", 109},        {u"DISTINCT", 110},
                  {u"ELSE", 111},      {u"END", 112},    {u"EXECUTE", 113},  {u"FETCH", 114},       {u"FOR", 115},
                  {u"FROM", 116},      {u"FULL", 117},   {u"GROUP", 118},    {u"HAVING", 119},      {u"INNER", 120},
                  {u"INSERT", 121},    {u"INTO", 123},   {u"IS", 124},       {u"JOIN", 125},        {u"LEFT", 126},
                  {u"LIMIT", 127},     {u"LOCK", 128},   {u"MINUS", 129},    {u"NOT", 130},         {u"OFFSET", 131},
                  {u"ON", 132},        {u"OR", 134},     {u"ORDER", 135},    {u"OUTER", 137},       {u"RELEASE", 142},
                  {u"RETURNING", 143}, {u"RIGHT", 144},  {u"ROLLBACK", 145}, {u"SAVEPOINT", 146},   {u"SELECT", 147},
                  {u"SET", 148},       {u"THEN", 149},   {u"TO", 150},       {u"TRANSACTION", 151}, {u"UNION", 152},
                  {u"UPDATE", 153},    {u"WHEN", 154},   {u"WHERE", 155},    {u"WITH", 156},        {u"VALUES", 157},
                  {u"CONFLICT", 161}});
    return L;
  }();
  return *List;
}

const TClauseList &SQLClauses() {
  // The order counts, as CompareClauseLexems ranks clauses by their place here. FROM is absent, so
  // a search for WHERE reads past it instead of stopping.
  static const TClauseList List{lxWHERE, lxGROUP, lxHAVING, lxUNION, lxClause122, lxMINUS, lxORDER};
  return List;
}

// ---------------------------------------------------------------------------------------
// TParser

void TParser::AssignText(StringView Text) {
  // The margin of 2 lets Pos go past the end without overflow: a backslash as last character takes
  // SkipToQuote to TextLength + 2, at most INT32_MAX. The test precedes the assignment, so on
  // failure the old text stays.
  if (Text.size() > static_cast<size_t>(INT32_MAX) - 2) {
    throw EArgumentOutOfRangeException("Parser: text too long");
  }
  FText.assign(Text);
  TextLength = static_cast<Integer>(FText.size());
}

// An override calls this first and then replaces the tables it wants. Reading restarts at the
// beginning of the text, which itself is left alone.
void TParser::InitParser() {
  FSymbolLexems = &BaseSymbolLexems();
  FKeywordLexems = &BaseKeywordLexems();
  FCommentBegin = u"/*";
  FCommentEnd = u"*/";
  FDecSeparator = u'.';  // the invariant format settings' separator
  FOmitBlank = true;
  FUppered = true;
  FQuotedString = false;
  ToBegin();
}

// Works with IsAlpha and IsNumber: "_" and everything from 128 up count as letters. Control
// characters below 32 fit none of the three, so ReadLexem raises an error on those it has not
// skipped as blanks.
bool TParser::IsSymbol(WideChar Ch) const {
  return (Ch >= 33 && Ch <= 47) || (Ch >= 58 && Ch <= 64) || (Ch >= 91 && Ch <= 94) || Ch == 96 ||
         (Ch >= 123 && Ch <= 127);
}

bool TParser::IsAlpha(WideChar Ch) const {
  return !(Ch <= 64 || (Ch >= 91 && Ch <= 94) || Ch == 96 || (Ch >= 123 && Ch <= 127));
}

bool TParser::IsNumber(WideChar Ch) const { return Ch >= u'0' && Ch <= u'9'; }

bool TParser::IsStringQuote(WideChar Ch) const { return Ch == u'"' || Ch == u'\''; }

bool TParser::IsIdentQuote(WideChar) const { return false; }

bool TParser::IsInlineComment(WideChar Ch, Integer AtPos) const {
  return Ch == u'/' && AtPos < TextLength && At(AtPos + 1) == u'/';
}

void TParser::RaiseUnknownSymbol(WideChar Ch) {
  throw Exception(u"Parser: The unknown symbol $" + HexWord(Ch) + u"  '" + String(1, Ch) + u"'");
}

void TParser::SkipToQuote(WideChar Quote) {
  // Backslashes escape only inside strings; in a quoted identifier they are plain characters. Pos
  // is left on the closing quote, not after it.
  const bool Escapes = FBackslashEscapes && IsStringQuote(Quote);
  while (Pos <= TextLength && At(Pos) != Quote) {
    Pos += Escapes && At(Pos) == u'\\' ? 2 : 1;
  }
  // Skipping an escaped pair can overshoot by one. Callers take Pos <= TextLength as "closed" and
  // use Pos as the end of the span, so it is brought back to TextLength + 1.
  if (Pos > TextLength) {
    Pos = TextLength + 1;
  }
}

void TParser::SkipToQuoteCountingLines(WideChar Quote) {
  // The start is kept first because SkipToQuote moves Pos.
  Integer From = Pos;
  SkipToQuote(Quote);
  CountLines(From, Pos);
}

void TParser::CountLines(Integer From, Integer To) {
  for (Integer P = From; P < To; ++P) {
    WideChar C = At(P);
    if (C == u'\n') {
      ++FCurrLine;
      FCurrBegLine = P + 1;
    } else if (C == u'\r') {
      // CR LF is one break: in a, CR, LF, b the line count grows by one and the new line begins at
      // position 4. To is exclusive.
      if (P + 1 < To && At(P + 1) == u'\n') {
        ++P;
      }
      ++FCurrLine;
      FCurrBegLine = P + 1;
    }
  }
}

void TParser::ToBegin() {
  Pos = 1;
  OldPos = 1;
  OldOldPos = 1;
  FCurrLine = 0;
  FPrevLine = 0;
  FCurrBegLine = 1;
  FPrevBegLine = 1;
  FSavedPos = -1;
  FLexemPos = -1;
  FLexemLength = 0;
  FToken = lexBlank;
  FLexem.clear();
}

void TParser::SetText(StringView Text) {
  AssignText(Text);
  ToBegin();
}

Integer TParser::GetNext(String &Lexem) {
  Integer Code = GetNextToken();
  Lexem = FLexem;
  return Code;
}

void TParser::Back() {
  // Undoes one lexem only: OldPos stays, so a second call in a row changes nothing. FToken and
  // FLexem still describe the lexem given back.
  Pos = OldPos;
  FCurrLine = FPrevLine;
  FCurrBegLine = FPrevBegLine;
}

Integer TParser::GetNextToken() {
  // Two starting points are kept, not one, so that a caller who has met the end can still tell
  // where the lexem before it began, as GetClause does with a final semicolon.
  OldOldPos = OldPos;
  OldPos = Pos;
  FPrevLine = FCurrLine;
  FPrevBegLine = FCurrBegLine;
  FSavedPos = -1;
  FLexemPos = -1;
  FLexemLength = 0;

  Integer Code = ReadLexem();

  FToken = Code;
  // A symbol found in the list has a code of at least 1 and its FLexem is already set by
  // ReadLexem; the rest take their text from the recorded span. A span position below zero means
  // there is none.
  if (Code <= 0) {
    if (FLexemPos < 0) {
      FLexem.clear();
    } else {
      FLexem.assign(FText, static_cast<size_t>(FLexemPos - 1), static_cast<size_t>(FLexemLength));
    }
  }
  // The lookup ignores ASCII case, and only FLexem is raised to upper case; the span still points
  // at the text as written. A name in identifier quotes cannot match a plain keyword, since its
  // span includes the quotes.
  if (!FOmitKeywords && Code == lexIdent && FKeywordLexems != nullptr && FLexemLength > 0) {
    Integer Item = FKeywordLexems->FindLexem(
        StringView(FText).substr(static_cast<size_t>(FLexemPos - 1), static_cast<size_t>(FLexemLength)));
    if (Item >= 0) {
      FToken = FKeywordLexems->Values(Item);
      if (FUppered) {
        for (WideChar &C : FLexem) {
          C = UpperAscii(C);
        }
      }
    }
  }
  return FToken;
}

Integer TParser::ReadLexem() {
  auto SetSpan = [this](Integer From, Integer To) {
    FLexemPos = From;
    FLexemLength = To - From;
  };

  for (;;) {
    if (Pos > TextLength) {
      return lexEnd;
    }
    // Line breaks are counted while blanks are skipped, and this start is taken anew after each
    // omitted comment, so a comment between two blank runs splits them into two lexBlank lexems.
    Integer BlankStart = Pos;
    while (Pos <= TextLength) {
      WideChar C = At(Pos);
      if (C == u'\t' || C == u' ') {
        ++Pos;
      } else if (C == u'\n') {
        ++Pos;
        ++FCurrLine;
        FCurrBegLine = Pos;
      } else if (C == u'\r') {
        ++Pos;
        if (Pos <= TextLength && At(Pos) == u'\n') {
          ++Pos;
        }
        ++FCurrLine;
        FCurrBegLine = Pos;
      } else {
        break;
      }
    }
    if (!FOmitBlank && Pos > BlankStart) {
      SetSpan(BlankStart, Pos);
      return lexBlank;
    }
    if (Pos > TextLength) {
      return lexEnd;
    }

    WideChar Ch = At(Pos);
    bool IsComment = false;
    // A set FOmitInlineComment turns recognition off, so the comment's characters are read as
    // ordinary lexems; dropping comments from the output is the work of FOmitComment. The line
    // break is left for the blank loop, which counts it.
    if (!FOmitInlineComment && IsInlineComment(Ch, Pos)) {
      Integer Start = Pos;
      while (Pos <= TextLength && At(Pos) != u'\r' && At(Pos) != u'\n') {
        ++Pos;
      }
      SetSpan(Start, Pos);
      IsComment = true;
    } else if (!FCommentBegin.empty() &&
               static_cast<Int64>(Pos) + static_cast<Int64>(FCommentBegin.size()) - 1 <= TextLength &&
               StringView(FText).substr(static_cast<size_t>(Pos - 1), FCommentBegin.size()) == FCommentBegin) {
      Integer Start = Pos;
      size_t EndAt = FCommentEnd.empty() ? String::npos : FText.find(FCommentEnd, static_cast<size_t>(Pos - 1));
      Integer Stop = (EndAt == String::npos) ? TextLength + 1 : static_cast<Integer>(EndAt + FCommentEnd.size()) + 1;
      CountLines(Start, Stop);
      Pos = Stop;
      SetSpan(Start, Pos);
      IsComment = true;
    }
    if (IsComment) {
      if (!FOmitComment) {
        return lexComment;
      }
      continue;
    }

    Integer Start = Pos;
    // Letters are tested before symbols, so a character that an override of IsAlpha accepts begins
    // an identifier even if IsSymbol accepts it too.
    if (IsAlpha(Ch)) {
      ++Pos;
      while (Pos <= TextLength && (IsAlpha(At(Pos)) || IsNumber(At(Pos)) || At(Pos) == u'$')) {
        ++Pos;
      }
      SetSpan(Start, Pos);
      return lexIdent;
    }
    if (IsNumber(Ch)) {
      ++Pos;
      while (Pos <= TextLength && IsNumber(At(Pos))) {
        ++Pos;
      }
      // The separator joins the number only if a digit follows: 12.5 is one lexem, while "12."
      // gives 12 and then the symbol. Pos < TextLength guards the look ahead.
      if (Pos < TextLength && At(Pos) == FDecSeparator && IsNumber(At(Pos + 1))) {
        Pos += 2;
        while (Pos <= TextLength && IsNumber(At(Pos))) {
          ++Pos;
        }
      }
      SetSpan(Start, Pos);
      return lexNumber;
    }
    if (!IsSymbol(Ch)) {
      RaiseUnknownSymbol(Ch);
    }
    if (IsStringQuote(Ch)) {
      ++Pos;
      Integer BodyStart = Pos;
      SkipToQuote(Ch);
      // An unclosed string is no error: it takes the rest of the text and still comes back as
      // lexString.
      bool Closed = Pos <= TextLength;
      // For 'ab' at position 1 the span is 1 to 4 with quotes kept and 2 to 3 without. The empty
      // string '' has a valid position and length 0.
      if (FQuotedString) {
        SetSpan(Start, Closed ? Pos + 1 : Pos);
      } else {
        SetSpan(BodyStart, Pos);
      }
      if (Closed) {
        ++Pos;
      }
      return lexString;
    }
    if (IsIdentQuote(Ch)) {
      ++Pos;
      SkipToQuote(Ch);
      // A doubled quote is a quote inside the name, not its end.
      while (Pos < TextLength && At(Pos + 1) == Ch) {
        Pos += 2;
        SkipToQuote(Ch);
      }
      if (Pos <= TextLength) {
        ++Pos;
      }
      // The quotes stay in the span whatever FQuotedString says, which sets a quoted name apart
      // from a keyword.
      SetSpan(Start, Pos);
      return lexIdent;
    }
    // A digit after "$", as in $1, does not open a quoted string. The branch is reached only if
    // IsAlpha rejects "$", because identifiers are tried earlier.
    if (FDollarQuoting && Ch == u'$' && Pos < TextLength && !IsNumber(At(Pos + 1))) {
      ReadDollarQuoted();
      return lexString;
    }

    // A symbol: the longest run of symbol characters that the list knows.
    Integer MaxLen = FSymbolLexems != nullptr ? FSymbolLexems->MaxLength() : 0;
    Integer Best = -1;
    Integer BestLen = 0;
    // A length without a match does not stop the search, so a longer key is found even if its
    // beginning is no key. With the expression symbols, "<=5" matches "<" and then "<=", and the
    // longer one gives code 5.
    for (Integer Len = 1; Len <= MaxLen; ++Len) {
      Integer Item =
          FSymbolLexems->FindLexem(StringView(FText).substr(static_cast<size_t>(Pos - 1), static_cast<size_t>(Len)));
      if (Item >= 0) {
        Best = Item;
        BestLen = Len;
      }
      if (Pos + Len > TextLength || !IsSymbol(At(Pos + Len))) {
        break;
      }
    }
    if (Best >= 0) {
      Integer Code = FSymbolLexems->Values(Best);
      // GetNextToken tells list symbols from other lexems by a code above zero, so a smaller one
      // would mix the two.
      if (Code < 1) {
        throw EAssertionFailed("Parser: symbol list entry without a code");
      }
      FLexem = FSymbolLexems->Keys(Best);
      SetSpan(Pos, Pos + BestLen);
      Pos += BestLen;
      return Code;
    }
    // A symbol the list lacks is returned one character at a time, and so is each symbol when
    // there is no list.
    SetSpan(Pos, Pos + 1);
    ++Pos;
    return lexSymbol;
  }
}

void TParser::ReadDollarQuoted() {
  // $tag$ body $tag$; Pos is on the opening "$".
  Integer Open = Pos;
  StringView Text(FText);
  // Open is 1-based, so used as an index it already names the character after the "$". For
  // $t$ab$t$ at position 1, TagEnd is 2, the tag is t, the body begins at index 3 and Pos ends at
  // 9.
  size_t TagEnd = Text.find(u'$', static_cast<size_t>(Open));  // 0-based index of the "$" after the tag
  if (TagEnd == StringView::npos) {
    // No tag end: the string runs to the end of the text with an empty body.
    Pos = TextLength + 1;
    if (FQuotedString) {
      FLexemPos = Open;
      FLexemLength = Pos - Open;
    } else {
      FLexemPos = Pos;
      FLexemLength = 0;
    }
    return;
  }
  StringView Tag = Text.substr(static_cast<size_t>(Open), TagEnd - static_cast<size_t>(Open));
  size_t BodyStart = TagEnd + 1;  // 0-based
  size_t Close = StringView::npos;
  size_t CloseEnd = 0;
  size_t Q = Text.find(u'$', BodyStart);
  while (Q != StringView::npos) {
    size_t R = Text.find(u'$', Q + 1);
    if (R == StringView::npos) {
      break;
    }
    if (Text.substr(Q + 1, R - Q - 1) == Tag) {
      Close = Q;
      CloseEnd = R + 1;
      break;
    }
    // The "$" that ended a wrong tag may begin the right one. In $t$a$b$t$ the pair around b
    // fails, and its second "$" then opens the closing $t$, so the body is a$b.
    Q = R;
  }
  // Without a closing tag the body is the rest of the text, the same treatment an unclosed string
  // gets.
  size_t BodyEnd = Close == StringView::npos ? Text.size() : Close;
  Pos = Close == StringView::npos ? TextLength + 1 : static_cast<Integer>(CloseEnd) + 1;
  if (FQuotedString) {
    FLexemPos = Open;
    FLexemLength = Pos - Open;
  } else {
    FLexemPos = static_cast<Integer>(BodyStart) + 1;
    FLexemLength = static_cast<Integer>(BodyEnd - BodyStart);
  }
}

// Reads on until Code has been consumed or the text ends. With SkipSubQueries a match counts only
// at the bracket level where the call began, so a SELECT inside brackets is passed over.
Integer TParser::ToLexem(Integer Code, bool SkipSubQueries) {
  Integer Depth = 0;
  for (;;) {
    Integer C = GetNextToken();
    if (C == lexEnd) {
      return lexEnd;
    }
    if (SkipSubQueries) {
      if (C == lxLeftBracket) {
        ++Depth;
      } else if (C == lxRightBracket) {
        --Depth;
      }
    }
    if (C == Code && (!SkipSubQueries || Depth == 0)) {
      return C;
    }
  }
}

Integer TParser::ToLexem(std::span<const Integer> Codes, bool IsNestedQuery) {
  Integer Depth = 0;
  for (;;) {
    Integer C = GetNextToken();
    if (C == lexEnd) {
      return lexEnd;
    }
    // Brackets are handled before Codes is searched, so a bracket code listed there is not matched
    // as such.
    if (C == lxLeftBracket) {
      ++Depth;
    } else if (C == lxRightBracket) {
      --Depth;
      // Depth below zero means that the bracket around the nested query has closed; going on would
      // read the outer query's lexems as its own.
      if (IsNestedQuery && Depth < 0) {
        return C;
      }
    } else if (Depth == 0 && std::find(Codes.begin(), Codes.end(), C) != Codes.end()) {
      return C;
    }
  }
}

String TParser::GetSymbolByCode(Integer Code) const {
  if (FSymbolLexems == nullptr) {
    return String();
  }
  // The list is indexed by key, not by code, so this is a linear search; the first entry with the
  // code wins.
  for (Integer I = 0; I < FSymbolLexems->Count(); ++I) {
    if (FSymbolLexems->Values(I) == Code) {
      return FSymbolLexems->Keys(I);
    }
  }
  return String();
}

// ---------------------------------------------------------------------------------------
// TSQLParser

void TSQLParser::InitParser() {
  // Must come first, because it sets the base tables that the lines below replace.
  TParser::InitParser();
  FKeywordLexems = &SQLKeywordLexems();
  FSymbolLexems = &SQLSymbolLexems();
  FClauses = &SQLClauses();
  FDecSeparator = u'.';
}

// Lets names such as #tmp and $x be read as one identifier rather than a symbol and a name.
bool TSQLParser::IsAlpha(WideChar Ch) const { return TParser::IsAlpha(Ch) || Ch == u'#' || Ch == u'$'; }

bool TSQLParser::IsStringQuote(WideChar Ch) const { return Ch == u'\''; }

bool TSQLParser::IsIdentQuote(WideChar Ch) const { return Ch == u'"'; }

bool TSQLParser::IsInlineComment(WideChar Ch, Integer AtPos) const {
  // The last character of the text has no neighbour to look at, so a single "-" there is a symbol.
  return Ch == u'-' && AtPos < TextLength && At(AtPos + 1) == u'-';
}

bool TSQLParser::IsJoinLexem(Integer Code) const {
  return Code == lxFULL || Code == lxINNER || Code == lxJOIN || Code == lxLEFT || Code == lxOUTER || Code == lxRIGHT;
}

bool TSQLParser::IsMacroAllowed(Integer Code) const { return Code != lexString; }

bool TSQLParser::IsSelectModifier(Integer Code) const { return Code == lxALL || Code == lxDISTINCT; }

bool TSQLParser::IsFunctionOrConst(StringView UpperedName) { return UpperedName == u"NULL"; }

bool TSQLParser::IsClauseLexem(Integer Code) const { return FClauses != nullptr && FClauses->IndexOf(Code) >= 0; }

// Gives 1 if Code1 has the later place in the clause list, -1 if the earlier, 0 if the same, and
// -2 if either is not a clause. WHERE against ORDER is place 0 against 6, so -1.
Integer TSQLParser::CompareClauseLexems(Integer Code1, Integer Code2) const {
  if (FClauses == nullptr) {
    return -2;
  }
  Integer I1 = FClauses->IndexOf(Code1);
  Integer I2 = FClauses->IndexOf(Code2);
  if (I1 < 0 || I2 < 0) {
    return -2;
  }
  return I1 > I2 ? 1 : (I1 < I2 ? -1 : 0);
}

// ---------------------------------------------------------------------------------------
// Clause functions

namespace {

std::unique_ptr<TSQLParser> OpenParser(StringView SQL, const TSQLParserClass *ParserClass, bool OmitComment) {
  std::unique_ptr<TSQLParser> P = ParserClass->Create(SQL);
  P->SetOmitBlank(true);
  P->SetOmitComment(OmitComment);
  return P;
}

// Moves the parser to the main SELECT: past WITH and its queries when the text starts so.
bool FindMainSelect(TParser &P) {
  static constexpr std::array<Integer, 2> Starts{lxWITH, lxSELECT};
  Integer Code = P.ToLexem(Starts, false);
  if (Code == lxWITH) {
    // In WITH q AS (SELECT 1) SELECT * FROM q the first SELECT is inside brackets and is passed
    // over; the search stops at the second.
    Code = P.ToLexem(lxSELECT, true);
  }
  return Code == lxSELECT;
}

// An empty MacroChar turns macro handling off. A string whose text equals the mark is not one.
bool IsMacroMark(Integer Code, const String &Lexem, StringView MacroChar) {
  return !MacroChar.empty() && Code != lexString && Lexem == MacroChar;
}

// Copy of the 1-based characters From..To of S.
String Copy1(StringView S, Int64 From, Int64 To) {
  // Positions outside the string are clamped, and a range that ends before it starts gives an
  // empty string, so callers can pass an empty clause as it is.
  if (From < 1) {
    From = 1;
  }
  if (To > static_cast<Int64>(S.size())) {
    To = static_cast<Int64>(S.size());
  }
  if (To < From) {
    return String();
  }
  return String(S.substr(static_cast<size_t>(From - 1), static_cast<size_t>(To - From + 1)));
}

void Insert1(String &S, StringView What, Int64 At) {
  // At is the position the new text will begin at; beyond the end it appends.
  size_t I = At < 1 ? 0 : std::min(static_cast<size_t>(At - 1), S.size());
  S.insert(I, What);
}

void Delete1(String &S, Int64 From, Int64 To) {
  if (From < 1) {
    From = 1;
  }
  if (To > static_cast<Int64>(S.size())) {
    To = static_cast<Int64>(S.size());
  }
  if (To >= From) {
    S.erase(static_cast<size_t>(From - 1), static_cast<size_t>(To - From + 1));
  }
}

}  // namespace

String GetClause(StringView SQL, const TSQLParserClass *ParserClass, bool OmitComment, Integer Clause,
                 StringView MacroChar) {
  auto P = OpenParser(SQL, ParserClass, OmitComment);
  if (!FindMainSelect(*P)) {
    return String();
  }
  Integer Depth = 0;
  bool AfterMacro = false;
  Integer Start = 0;
  Integer Prev = lexEnd;
  Integer Code;
  Int64 End = -1;
  while ((Code = P->GetNextToken()) != lexEnd) {
    if (Code == lxLeftBracket) {
      ++Depth;
    } else if (Code == lxRightBracket) {
      --Depth;
    } else if (Depth == 0 && !AfterMacro) {
      if (Code == Clause) {
        // CurrPos is the last character of the keyword, so +2 passes the blank after it. In SELECT
        // a FROM t WHERE x=1 the keyword ends at 21 and the condition starts at 23.
        Start = P->CurrPos() + 2;
      } else if (P->IsClauseLexem(Code)) {
        P->Back();
        End = P->CurrPos();
        break;
      }
    }
    // The lexem after a macro mark is a macro name: with the mark "&", the WHERE of &WHERE opens
    // no clause.
    AfterMacro = IsMacroMark(Code, P->Lexem(), MacroChar);
    Prev = Code;
  }
  if (Start == 0) {
    return String();
  }
  if (End < 0) {
    // A statement terminator at the end is no part of the clause.
    End = Prev == lxSemicolon ? P->PrevPrevPos() : P->CurrPos();
  }
  return Copy1(SQL, Start, End);
}

String GetFromClause(StringView SQL, const TSQLParserClass *ParserClass, bool OmitComment, StringView MacroChar) {
  return GetClause(SQL, ParserClass, OmitComment, lxFROM, MacroChar);
}

String GetWhereClause(StringView SQL, const TSQLParserClass *ParserClass, bool OmitComment, StringView MacroChar) {
  return GetClause(SQL, ParserClass, OmitComment, lxWHERE, MacroChar);
}

void FindWherePosition(StringView SQL, String &Condition, const TSQLParserClass *ParserClass, bool OmitComment,
                       StringView MacroChar, Integer &StartPos, Integer &EndPos) {
  auto P = OpenParser(SQL, ParserClass, OmitComment);
  // Both stay -1 if there is no main SELECT. Otherwise they bound the present condition, both ends
  // included, and EndPos < StartPos says there is none; Condition then becomes the text to insert.
  StartPos = -1;
  EndPos = -1;
  if (!FindMainSelect(*P)) {
    return;
  }
  Integer Depth = 0;
  bool AfterMacro = false;
  bool HasWhere = false;
  bool HasFrom = false;
  Integer WhereStart = 0;
  Integer Prev = lexEnd;
  Integer Code;
  for (;;) {
    Code = P->GetNextToken();
    if (Code == lexEnd) {
      break;
    }
    if (Code == lxLeftBracket) {
      ++Depth;
    } else if (Code == lxRightBracket) {
      --Depth;
    } else if (Depth == 0 && !AfterMacro) {
      if (Code == lxWHERE) {
        HasWhere = true;
        WhereStart = P->CurrPos() + 2;
      } else if (Code == lxFROM) {
        HasFrom = true;
      } else if (HasFrom && P->IsClauseLexem(Code)) {
        break;
      }
    }
    AfterMacro = IsMacroMark(Code, P->Lexem(), MacroChar);
    Prev = Code;
  }
  if (Code == lexEnd && Prev == lxSemicolon) {
    EndPos = static_cast<Integer>(P->PrevPrevPos());
  } else {
    // Taken from the start of the last read, this is the end of the lexem before it, so blanks
    // ahead of the next clause or the end of text stay outside.
    EndPos = P->PrevPos();
  }
  String Cond = Condition;
  if (HasWhere) {
    StartPos = WhereStart;
    // The bracket goes on a new line, or a comment that runs to the end of its line would swallow
    // it.
    if (Prev == lexComment) {
      Condition = u"\r\n) AND " + Cond + u" ";
    } else if (EndPos < StartPos) {
      Condition = u" " + Cond;
      StartPos = EndPos + 1;
    } else {
      Condition = u") AND " + Cond + u" ";
    }
  } else {
    Condition = u"\r\nWHERE " + Cond + u" ";
    StartPos = EndPos + 1;
  }
}

String AddWhereCondition(StringView SQL, StringView Condition, const TSQLParserClass *ParserClass, bool OmitComment,
                         StringView MacroChar) {
  String Result(SQL);
  if (TrimView(Condition).empty()) {
    return Result;
  }
  String Cond(Condition);
  Integer StartPos;
  Integer EndPos;
  FindWherePosition(SQL, Cond, ParserClass, OmitComment, MacroChar, StartPos, EndPos);
  if (StartPos == -1) {
    return Result;
  }
  // The end is changed first, so that StartPos still fits when the "(" goes in. Adding y=2 to
  // WHERE x=1 gives WHERE (x=1) AND y=2.
  Insert1(Result, Cond, static_cast<Int64>(EndPos) + 1);
  if (EndPos >= StartPos) {
    Insert1(Result, u"(", StartPos);
  }
  return Result;
}

String SetWhereCondition(StringView SQL, StringView Condition, const TSQLParserClass *ParserClass, bool OmitComment,
                         StringView MacroChar) {
  String Result(SQL);
  if (TrimView(Condition).empty()) {
    return Result;
  }
  // Built before FindWherePosition turns Cond into text meant for adding, with its ") AND" in
  // front.
  String Replacement = u" " + String(Condition);
  String Cond(Condition);
  Integer StartPos;
  Integer EndPos;
  FindWherePosition(SQL, Cond, ParserClass, OmitComment, MacroChar, StartPos, EndPos);
  if (StartPos == -1) {
    return Result;
  }
  // With no old condition to delete, Cond is the right text: it carries the WHERE keyword if the
  // statement lacks one.
  if (EndPos < StartPos) {
    Replacement = Cond;
  } else {
    Delete1(Result, StartPos, EndPos);
  }
  Insert1(Result, Replacement, StartPos);
  return Result;
}

String SetOrderByFields(StringView SQL, StringView FieldsIn, const TSQLParserClass *ParserClass) {
  String Fields(FieldsIn);
  std::replace(Fields.begin(), Fields.end(), u';', u',');
  String Result(SQL);
  std::unique_ptr<TSQLParser> P = ParserClass->Create(SQL);
  // Blanks are read as lexems here so that the cuts can take in or leave out the blank next to a
  // keyword.
  P->SetOmitBlank(false);
  P->SetOmitComment(true);
  if (!FindMainSelect(*P)) {
    return Result;
  }

  // The last two lexems other than blanks: the code of the last, and where each ends
  // (1-based index of its last character). The list or the new clause ends after LastEnd.
  Integer LastCode = lxSELECT;
  Int64 LastEnd = P->CurrPos();
  Int64 BeforeLastEnd = LastEnd;
  auto NoteLexem = [&](Integer Code) {
    BeforeLastEnd = LastEnd;
    LastCode = Code;
    LastEnd = P->CurrPos();
  };

  Int64 Start = 0;
  Integer Depth = 0;
  Integer Prev = lxSELECT;
  bool AtEnd = false;
  for (;;) {
    Integer Code = P->GetNextToken();
    if (Code == lexEnd) {
      AtEnd = true;
      break;
    }
    if (Code == lexBlank) {
      Prev = Code;
      continue;
    }
    // SQLClauses ends with ORDER, so this can be true only for a parser whose own clause list goes
    // on after it.
    if (Depth == 0 && P->CompareClauseLexems(Code, lxORDER) == 1) {
      break;  // a clause that follows ORDER BY: the list goes before it
    }
    if (Code == lxLeftBracket) {
      ++Depth;
    } else if (Code == lxRightBracket) {
      // A stray ")" must not take Depth below zero, or a later ORDER would not be seen as top
      // level.
      Depth = std::max(0, Depth - 1);
    } else if (Code == lxORDER && Depth == 0) {
      // A blank before ORDER belongs to the clause, so that removing it leaves no gap: in SELECT a
      // FROM t ORDER BY b the cut starts at 16, not 17.
      Int64 OrderStart = Prev == lexBlank ? P->PrevPrevPos() + 1 : P->PrevPos() + 1;
      NoteLexem(Code);
      Integer Next = P->GetNextToken();
      if (Next == lexBlank) {
        Next = P->GetNextToken();
      }
      if (Next != lxBY) {
        if (Next == lexEnd) {
          AtEnd = true;
          break;
        }
        // ORDER without BY is no clause. The lexem after it goes back to the main loop, which must
        // still count it if it is a bracket.
        P->Back();
        Prev = lexBlank;
        continue;
      }
      NoteLexem(Next);
      // An empty field list means the whole clause goes, ORDER BY included; otherwise the keywords
      // stay and only the list after them is replaced.
      if (Fields.empty()) {
        Start = OrderStart;
      } else {
        Integer Blank = P->GetNextToken();
        if (Blank == lexBlank) {
          Start = P->CurrPos() + 1;
        } else {
          Start = P->PrevPos() + 1;
          P->Back();
        }
      }
      // The old list runs to the end of the text or to a keyword outside brackets and CASE.
      Integer ListDepth = 0;
      Integer CaseDepth = 0;
      for (;;) {
        Integer L = P->GetNextToken();
        if (L == lexEnd) {
          AtEnd = true;
          break;
        }
        if (L == lexBlank) {
          continue;
        }
        if (L == lxLeftBracket) {
          ++ListDepth;
        } else if (L == lxRightBracket) {
          ListDepth = std::max(0, ListDepth - 1);
        } else if (L == lxCASE) {
          ++CaseDepth;
        } else if (L == lxEND && CaseDepth > 0) {
          // DESC belongs to the list, and WHEN, THEN or ELSE within a CASE do not end it. The
          // keyword that does, such as LIMIT, is not noted, so LastEnd stays on the last list
          // item.
          --CaseDepth;
        } else if (L >= lxSQLFirst && L != lxDESC && ListDepth == 0 && CaseDepth == 0) {
          break;
        }
        NoteLexem(L);
      }
      break;
    }
    NoteLexem(Code);
    Prev = Code;
  }

  // A statement terminator at the end stays at the end.
  Int64 End = (AtEnd && LastCode == lxSemicolon) ? BeforeLastEnd : LastEnd;
  if (Start > 0) {
    Delete1(Result, Start, End);
  }
  if (!Fields.empty()) {
    if (Start == 0) {
      // There was no ORDER BY, so the new clause goes right after the last lexem and before a
      // final semicolon.
      Start = End + 1;
      String Prefix = u" ORDER BY ";
      // In a text that already has line breaks the clause gets a line of its own.
      if (Copy1(Result, 1, Start - 1).find(u'\r') != String::npos) {
        Prefix = u"\r\n " + Prefix;
      }
      Fields = Prefix + Fields;
    }
    Insert1(Result, Fields, Start);
  }
  return Result;
}

}  // namespace qn
