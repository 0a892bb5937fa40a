// RkParser: the lexer every text-processing part of the system uses, its shared lexem
// tables, and the clause functions that find, add or replace WHERE and ORDER BY clauses.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/IntValueStringList.h"
#include "runtime/SysUtils.h"

namespace qn {

// Lexem codes that are not list entries.
constexpr Integer lexEnd = 0;
constexpr Integer lexSymbol = -102;  // a symbol character not in the symbol list
constexpr Integer lexIdent = -103;   // identifier, quoted identifiers included
constexpr Integer lexNumber = -105;
constexpr Integer lexString = -106;  // string literal or dollar-quoted string
constexpr Integer lexBlank = -107;
constexpr Integer lexComment = -108;

// Symbol codes of the base list (characters 33 to 47, 58 to 64, 91 to 96 in order).
constexpr Integer lxLeftBracket = 8;   // (
constexpr Integer lxRightBracket = 9;  // )
constexpr Integer lxAsterisk = 10;
constexpr Integer lxComma = 12;
constexpr Integer lxPoint = 14;
constexpr Integer lxSlash = 15;
constexpr Integer lxColon = 16;
constexpr Integer lxSemicolon = 17;
constexpr Integer lxEqual = 19;
constexpr Integer lxQuestion = 21;
constexpr Integer lxAt = 22;
constexpr Integer lxMaxSymbol = 28;

// Base keywords.
constexpr Integer lxAND = 29;
constexpr Integer lxNOT = 30;
constexpr Integer lxOR = 31;

// SQL keywords.
constexpr Integer lxSQLFirst = 100;
constexpr Integer lxALL = 100;
constexpr Integer lxSQLAND = 101;
constexpr Integer lxAS = 102;
constexpr Integer lxBEGIN = 103;
constexpr Integer lxBY = 104;
constexpr Integer lxCASE = 105;
constexpr Integer lxCOMMIT = 106;
constexpr Integer lxDELETE = 108;
constexpr Integer lxDESC = 109;
constexpr Integer lxDISTINCT = 110;
constexpr Integer lxELSE = 111;
constexpr Integer lxEND = 112;
constexpr Integer lxEXECUTE = 113;
constexpr Integer lxFETCH = 114;
constexpr Integer lxFOR = 115;
constexpr Integer lxFROM = 116;
constexpr Integer lxFULL = 117;
constexpr Integer lxGROUP = 118;
constexpr Integer lxHAVING = 119;
constexpr Integer lxINNER = 120;
constexpr Integer lxINSERT = 121;
constexpr Integer lxClause122 = 122;  // a clause slot that no keyword of the base list fills
constexpr Integer lxINTO = 123;
constexpr Integer lxIS = 124;
constexpr Integer lxJOIN = 125;
constexpr Integer lxLEFT = 126;
constexpr Integer lxLIMIT = 127;
constexpr Integer lxLOCK = 128;
constexpr Integer lxMINUS = 129;
constexpr Integer lxSQLNOT = 130;
constexpr Integer lxOFFSET = 131;
constexpr Integer lxON = 132;
constexpr Integer lxSQLOR = 134;
constexpr Integer lxORDER = 135;
constexpr Integer lxOUTER = 137;
constexpr Integer lxRELEASE = 142;
constexpr Integer lxRETURNING = 143;
constexpr Integer lxRIGHT = 144;
constexpr Integer lxROLLBACK = 145;
constexpr Integer lxSAVEPOINT = 146;
constexpr Integer lxSELECT = 147;
constexpr Integer lxSET = 148;
constexpr Integer lxTHEN = 149;
constexpr Integer lxTO = 150;
constexpr Integer lxTRANSACTION = 151;
constexpr Integer lxUNION = 152;
constexpr Integer lxUPDATE = 153;
constexpr Integer lxWHEN = 154;
constexpr Integer lxWHERE = 155;
constexpr Integer lxWITH = 156;
constexpr Integer lxVALUES = 157;
constexpr Integer lxCONFLICT = 161;

// TLexemList: a keyed list of lexem texts (upper-case) and codes with a per-length index,
// so that a lookup only bisects the keys of the span's length. Any change of the list
// drops the index; GetIndex rebuilds it on next use under FLock.
class TLexemList : public TIntValueStringList {
 public:
  TLexemList() = default;
  ~TLexemList() override = default;

  // GetIndex: the positions (ascending by key) of the keys Len characters long, or nullptr
  // when no key is that long. The pointer is valid until the list changes.
  const std::vector<Integer> *GetIndex(size_t Len) const;
  // MaxLength: the longest key length (builds the index when missing).
  Integer MaxLength() const;
  // FindLexem: the list position of the key equal to Span with a-z upper-cased, or -1.
  Integer FindLexem(StringView Span) const;

 protected:
  void Changed() override;

 private:
  void BuildIndex() const;

  mutable std::vector<std::vector<Integer>> FIndexes;
  mutable Integer FMaxLength = 0;
  mutable std::atomic<bool> FIndexValid{false};
  mutable std::mutex FLock;
};

// TClauseList: lexem codes of the clause keywords in their order within a statement.
class TClauseList {
 public:
  TClauseList() = default;
  TClauseList(std::initializer_list<Integer> Items) : FItems(Items) {}
  Integer Get(Integer Index) const { return FItems.at(static_cast<size_t>(Index)); }
  void Put(Integer Index, Integer Item) { FItems.at(static_cast<size_t>(Index)) = Item; }
  Integer Add(Integer Item) {
    FItems.push_back(Item);
    return static_cast<Integer>(FItems.size()) - 1;
  }
  Integer IndexOf(Integer Item) const;
  Integer Count() const { return static_cast<Integer>(FItems.size()); }

 private:
  std::vector<Integer> FItems;
};

// Process-wide lexem tables, built once on first use and never changed afterwards.
const TLexemList &BaseSymbolLexems();
const TLexemList &BaseKeywordLexems();
const TLexemList &SQLSymbolLexems();
const TLexemList &SQLKeywordLexems();
const TClauseList &SQLClauses();

// TParser: splits a text into lexems. Create one with TParser::Create<T>(Text), which runs
// the class's InitParser. Positions are 1-based; CurrPos and friends report 0-based counts.
class TParser {
 public:
  virtual ~TParser() = default;
  TParser(const TParser &) = delete;
  TParser &operator=(const TParser &) = delete;

  // Create: a parser of class T over Text, initialised by T's InitParser.
  template <class T>
  static std::unique_ptr<T> Create(StringView Text) {
    std::unique_ptr<T> P(new T());
    P->AssignText(Text);
    P->InitParser();
    return P;
  }

  virtual void InitParser();
  virtual bool IsSymbol(WideChar Ch) const;
  virtual bool IsAlpha(WideChar Ch) const;
  virtual bool IsNumber(WideChar Ch) const;
  virtual bool IsStringQuote(WideChar Ch) const;
  // SkipToQuoteCountingLines: as SkipToQuote, counting the line breaks passed over.
  virtual void SkipToQuoteCountingLines(WideChar Quote);
  // SkipToQuote: moves Pos to the next Quote at or after Pos, or just past the end (with
  // BackslashEscapes, a string quote after a backslash does not count). String literals and
  // quoted identifiers are scanned through it, so a dialect with escape strings overrides it.
  virtual void SkipToQuote(WideChar Quote);
  virtual bool IsIdentQuote(WideChar Ch) const;
  virtual bool IsInlineComment(WideChar Ch, Integer AtPos) const;
  virtual void ToBegin();
  // GetNext: reads the next lexem; returns its code and its text in Lexem.
  virtual Integer GetNext(String &Lexem);

  // SetText: replaces the text and restarts; options stay.
  void SetText(StringView Text);
  // GetNextToken: reads the next lexem and returns its code. Throws Exception
  // ("Parser: The unknown symbol ...") on a character that no class accepts; Pos stays.
  Integer GetNextToken();
  // Back: undoes the last read (one step only).
  void Back();
  // ToLexem: reads until a lexem of Code (at bracket depth 0 with SkipSubQueries) or the
  // end; returns the last code read.
  Integer ToLexem(Integer Code, bool SkipSubQueries = false);
  // ToLexem: reads until a lexem at depth 0 whose code is in Codes, the end, or (with
  // IsNestedQuery) a ")" that closes a bracket opened before the search (returns 9).
  Integer ToLexem(std::span<const Integer> Codes, bool IsNestedQuery = false);

  static bool IsSymbolCode(Integer Code) { return Code >= 1 && Code <= lxMaxSymbol; }
  String GetSymbolByCode(Integer Code) const;

  Integer CurrPos() const { return Pos - 1; }
  Integer PrevPos() const { return OldPos - 1; }
  Int64 PrevPrevPos() const { return OldOldPos - 1; }
  Int64 CurrLine() const { return FCurrLine; }
  Int64 PrevLine() const { return FPrevLine; }
  Integer CurrCol() const { return Pos - FCurrBegLine; }
  Integer PrevCol() const { return OldPos - FPrevBegLine; }

  Integer Token() const { return FToken; }
  const String &Lexem() const { return FLexem; }
  const String &Text() const { return FText; }

  bool OmitBlank() const { return FOmitBlank; }
  void SetOmitBlank(bool V) { FOmitBlank = V; }
  bool OmitComment() const { return FOmitComment; }
  void SetOmitComment(bool V) { FOmitComment = V; }
  bool OmitInlineComment() const { return FOmitInlineComment; }
  void SetOmitInlineComment(bool V) { FOmitInlineComment = V; }
  bool OmitKeywords() const { return FOmitKeywords; }
  void SetOmitKeywords(bool V) { FOmitKeywords = V; }
  bool Uppered() const { return FUppered; }
  void SetUppered(bool V) { FUppered = V; }
  bool QuotedString() const { return FQuotedString; }
  void SetQuotedString(bool V) { FQuotedString = V; }
  bool DollarQuoting() const { return FDollarQuoting; }
  void SetDollarQuoting(bool V) { FDollarQuoting = V; }
  // BackslashEscapes: whether a backslash inside a string literal escapes the character
  // after it (a server reading literals without standard conforming strings).
  bool BackslashEscapes() const { return FBackslashEscapes; }
  void SetBackslashEscapes(bool V) { FBackslashEscapes = V; }
  WideChar DecSeparator() const { return FDecSeparator; }
  void SetDecSeparator(WideChar V) { FDecSeparator = V; }
  const String &CommentBegin() const { return FCommentBegin; }
  void SetCommentBegin(StringView V) { FCommentBegin = V; }
  const String &CommentEnd() const { return FCommentEnd; }
  void SetCommentEnd(StringView V) { FCommentEnd = V; }
  const TLexemList *SymbolLexems() const { return FSymbolLexems; }
  void SetSymbolLexems(const TLexemList *V) { FSymbolLexems = V; }
  const TLexemList *KeywordLexems() const { return FKeywordLexems; }
  void SetKeywordLexems(const TLexemList *V) { FKeywordLexems = V; }

 protected:
  TParser() = default;

  WideChar At(Integer P) const { return FText[static_cast<size_t>(P - 1)]; }
  // RaiseUnknownSymbol: throws the lexer's error for a character no class accepts.
  [[noreturn]] static void RaiseUnknownSymbol(WideChar Ch);
  // CountLines: counts the line breaks in [From, To) (CR LF as one) and moves the line start.
  void CountLines(Integer From, Integer To);

  bool FOmitBlank = true;
  bool FOmitComment = false;
  bool FOmitInlineComment = false;
  bool FUppered = true;
  bool FQuotedString = false;
  WideChar FDecSeparator = u'.';
  String FCommentBegin;
  String FCommentEnd;
  Integer OldPos = 1;
  Int64 OldOldPos = 1;
  Int64 FCurrLine = 0;
  Int64 FPrevLine = 0;
  Integer FCurrBegLine = 1;
  Integer FPrevBegLine = 1;
  Integer FSavedPos = -1;
  Integer FLexemPos = -1;
  Integer FLexemLength = 0;
  Integer FToken = lexBlank;
  String FLexem;
  bool FDollarQuoting = false;
  bool FBackslashEscapes = false;
  Integer TextLength = 0;
  Integer Pos = 1;
  const TLexemList *FSymbolLexems = nullptr;
  const TLexemList *FKeywordLexems = nullptr;
  bool FOmitKeywords = false;
  String FText;

 private:
  void AssignText(StringView Text);
  Integer ReadLexem();
  void ReadDollarQuoted();
};

class TSQLParser;

// TSQLParserClass: a class reference for SQL parsers: how to create one and its class
// operations. SQLParserClass<T>() gives the one of class T.
struct TSQLParserClass {
  std::unique_ptr<TSQLParser> (*Create)(StringView Text);
  bool (*IsNumericMacroNameAllowed)();
  bool (*IsFunctionOrConst)(StringView UpperedName);
  bool (*IsQuasiColumn)(StringView UpperedName);
};

// TSQLParser: the lexer for SQL: single-quoted strings, double-quoted identifiers, "--"
// line comments, the SQL keyword and symbol tables and the clause order.
class TSQLParser : public TParser {
  friend class TParser;

 public:
  void InitParser() override;
  bool IsAlpha(WideChar Ch) const override;
  bool IsStringQuote(WideChar Ch) const override;
  bool IsIdentQuote(WideChar Ch) const override;
  bool IsInlineComment(WideChar Ch, Integer AtPos) const override;

  virtual bool IsJoinLexem(Integer Code) const;
  virtual bool IsMacroAllowed(Integer Code) const;
  virtual bool IsSelectModifier(Integer Code) const;
  static bool IsNumericMacroNameAllowed() { return false; }
  static bool IsFunctionOrConst(StringView UpperedName);
  static bool IsQuasiColumn(StringView) { return false; }

  bool IsClauseLexem(Integer Code) const;
  // CompareClauseLexems: -2 when either code is no clause; else 1, -1 or 0 as Code1
  // stands later than, earlier than or at the place of Code2 in the clause order.
  Integer CompareClauseLexems(Integer Code1, Integer Code2) const;

  const TClauseList *Clauses() const { return FClauses; }
  void SetClauses(const TClauseList *V) { FClauses = V; }

 protected:
  TSQLParser() = default;

  const TClauseList *FClauses = nullptr;
};

template <class T>
const TSQLParserClass *SQLParserClass() {
  static const TSQLParserClass Class{
      [](StringView Text) -> std::unique_ptr<TSQLParser> { return TParser::Create<T>(Text); },
      &T::IsNumericMacroNameAllowed, &T::IsFunctionOrConst, &T::IsQuasiColumn};
  return &Class;
}

// Clause functions. Each creates one parser of ParserClass over SQL. MacroChar is the text
// of the macro mark: a clause keyword right after it is a macro name, not a clause.

// GetClause: the text of the main SELECT's Clause (a keyword code), empty when absent.
String GetClause(StringView SQL, const TSQLParserClass *ParserClass, bool OmitComment, Integer Clause,
                 StringView MacroChar);
String GetFromClause(StringView SQL, const TSQLParserClass *ParserClass, bool OmitComment, StringView MacroChar);
String GetWhereClause(StringView SQL, const TSQLParserClass *ParserClass, bool OmitComment, StringView MacroChar);
// FindWherePosition: where a condition goes in the main SELECT (1-based StartPos and
// EndPos, both -1 when there is none) and, in Condition, the text to insert there.
void FindWherePosition(StringView SQL, String &Condition, const TSQLParserClass *ParserClass, bool OmitComment,
                       StringView MacroChar, Integer &StartPos, Integer &EndPos);
// AddWhereCondition: SQL with Condition joined to its WHERE by AND (or a new WHERE).
String AddWhereCondition(StringView SQL, StringView Condition, const TSQLParserClass *ParserClass, bool OmitComment,
                         StringView MacroChar);
// SetWhereCondition: SQL with its WHERE condition replaced by Condition.
String SetWhereCondition(StringView SQL, StringView Condition, const TSQLParserClass *ParserClass, bool OmitComment,
                         StringView MacroChar);
// SetOrderByFields: SQL with its ORDER BY list replaced by Fields (";" separates like ","),
// removed when Fields is empty, or added when missing.
String SetOrderByFields(StringView SQL, StringView Fields, const TSQLParserClass *ParserClass);

}  // namespace qn
