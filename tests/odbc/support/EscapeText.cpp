/*
 * Rewrites a statement piecewise: one parser walks the text, the translator consumes each clause
 * from that same parser, and the stretches between translations are copied from the source text,
 * not from the lexems.
 */
#include "odbc/support/EscapeText.h"

namespace qn::test {

String TranslateEscapes(const TODBCMacros &Macros, StringView SQL, bool BackslashEscapes) {
  std::unique_ptr<TSQLParser> Parser = Macros.ParserClass()->Create(SQL);
  Parser->SetBackslashEscapes(BackslashEscapes);
  Parser->SetOmitBlank(false);
  Parser->SetOmitComment(true);
  Parser->SetQuotedString(true);
  String Result;
  size_t Copied = 0;  // SQL[0, Copied) is in Result
  String Lexem;
  for (Integer Code; (Code = Parser->GetNext(Lexem)) != lexEnd;) {
    if (Code != lexSymbol || Lexem != u"{") {
      continue;
    }
    const size_t Start = static_cast<size_t>(Parser->CurrPos()) - 1;
    String Translation = Macros.ParseMacro(*Parser);
    Parser->SetOmitBlank(false);
    // With no translation Copied stays where it was, so the clause goes out later as written,
    // together with the text around it.
    if (Translation.empty()) {
      continue;
    }
    Result.append(SQL.substr(Copied, Start - Copied));
    Result += Translation;
    Copied = static_cast<size_t>(Parser->CurrPos());
    if (Parser->Token() == lexEnd) {
      Copied = SQL.size();
      break;
    }
  }
  if (Copied < SQL.size()) {
    Result.append(SQL.substr(Copied));
  }
  return Result;
}

}  // namespace qn::test
