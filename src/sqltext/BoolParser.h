// TBoolParser: the lexer of filter and constraint expressions and of index field names:
// the base lexer over the expression symbol and keyword lists.
#pragma once

#include "sqltext/RkParser.h"

namespace qn {

// Lexem codes of the expression language.
namespace BoolLex {
constexpr Integer Equal = 1;
constexpr Integer More = 2;
constexpr Integer Less = 3;
constexpr Integer MoreEqual = 4;
constexpr Integer LessEqual = 5;
constexpr Integer NoEqual = 6;
constexpr Integer LeftBracket = 7;
constexpr Integer InListBracket = 8;  // the "(" that opens an IN list; given by the parser
constexpr Integer RightBracket = 9;
constexpr Integer Minus = 10;
constexpr Integer Plus = 11;
constexpr Integer Mul = 12;
constexpr Integer Div = 13;
constexpr Integer LeftSquare = 14;
constexpr Integer RightSquare = 15;
constexpr Integer AND = 16;
constexpr Integer FALSE_ = 17;
constexpr Integer IS = 18;
constexpr Integer LIKE = 19;
constexpr Integer NOT = 20;
constexpr Integer NULL_ = 21;
constexpr Integer OR = 22;
constexpr Integer TRUE_ = 23;
constexpr Integer IN = 24;
constexpr Integer LOWER = 25;
constexpr Integer UPPER = 26;
constexpr Integer BETWEEN = 27;
constexpr Integer YEAR = 28;
constexpr Integer MONTH = 29;
constexpr Integer DAY = 30;
constexpr Integer HOUR = 31;
constexpr Integer MINUTE = 32;
constexpr Integer SECOND = 33;
constexpr Integer GETDATE = 34;
constexpr Integer DATE = 35;
constexpr Integer TIME = 36;
constexpr Integer TRIM = 37;
constexpr Integer TRIMLEFT = 38;
constexpr Integer TRIMRIGHT = 39;
}  // namespace BoolLex

const TLexemList &BoolSymbolLexems();
const TLexemList &BoolKeywordLexems();

class TBoolParser : public TParser {
  friend class TParser;

 public:
  void InitParser() override;
  // IsStringQuote: False while OmitStringQuote is set (quotes inside a bracketed name are
  // ordinary characters).
  bool IsStringQuote(WideChar Ch) const override;
  // SkipToQuote: two quotes in a row do not end the string; both stay in its text.
  void SkipToQuote(WideChar Quote) override;

  bool OmitStringQuote() const noexcept { return FOmitStringQuote; }
  void SetOmitStringQuote(bool V) noexcept { FOmitStringQuote = V; }

 protected:
  TBoolParser() = default;

 private:
  bool FOmitStringQuote = false;
};

}  // namespace qn
