// TBoolParser and its lexem lists.
#include "sqltext/BoolParser.h"

namespace qn {

namespace {

// Allocates a new list on each call and leaves it to the caller, so it belongs in the
// function-local statics below, whose initialiser runs once even if several threads arrive
// together.
TLexemList *BuildList(std::initializer_list<std::pair<const char16_t *, Integer>> Items) {
  auto *L = new TLexemList();
  for (const auto &[Key, Code] : Items) {
    L->Add(Key, Code);
  }
  L->Sort();
  return L;
}

}  // namespace

// Built on first use and never freed, like the base lexer's tables.
const TLexemList &BoolSymbolLexems() {
  static const TLexemList *List = BuildList({{u"=", 1},
                                             {u">", 2},
                                             {u"<", 3},
                                             {u">=", 4},
                                             {u"<=", 5},
                                             {u"<>", 6},
                                             {u"(", 7},
                                             {u")", 9},
                                             {u"-", 10},
                                             {u"+", 11},
                                             {u"*", 12},
                                             {u"/", 13},
                                             {u"[", 14},
                                             {u"]", 15}});
  return *List;
}

const TLexemList &BoolKeywordLexems() {
  static const TLexemList *List = BuildList(
      {{u"AND", 16},     {u"FALSE", 17}, {u"IS", 18},   {u"LIKE", 19},  {u"NOT", 20},      {u"NULL", 21},
       {u"OR", 22},      {u"TRUE", 23},  {u"IN", 24},   {u"LOWER", 25}, {u"UPPER", 26},    {u"BETWEEN", 27},
       {u"YEAR", 28},    {u"MONTH", 29}, {u"DAY", 30},  {u"HOUR", 31},  {u"MINUTE", 32},   {u"SECOND", 33},
       {u"GETDATE", 34}, {u"DATE", 35},  {u"TIME", 36}, {u"TRIM", 37},  {u"TRIMLEFT", 38}, {u"TRIMRIGHT", 39}});
  return *List;
}

void TBoolParser::InitParser() {
  // The base call comes first: it points both lists at the base tables, so run last it would undo
  // the two assignments below.
  TParser::InitParser();
  FSymbolLexems = &BoolSymbolLexems();
  FKeywordLexems = &BoolKeywordLexems();
}

// With the flag set, ReadLexem no longer opens a string at a quote; the symbol list has no quote
// either, so the character comes back alone as lexSymbol.
bool TBoolParser::IsStringQuote(WideChar Ch) const { return !FOmitStringQuote && TParser::IsStringQuote(Ch); }

void TBoolParser::SkipToQuote(WideChar Quote) {
  while (Pos <= TextLength) {
    if (At(Pos) == Quote) {
      // For a''b' the scan passes the middle pair and stops on the last quote, which ReadLexem
      // steps over. Without a closing quote Pos ends at TextLength + 1.
      if (Pos < TextLength && At(Pos + 1) == Quote) {
        Pos += 2;
        continue;
      }
      return;
    }
    ++Pos;
  }
}

}  // namespace qn
