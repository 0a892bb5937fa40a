/*
 * Runs one text through the lexer under four option sets and then through the clause functions,
 * returning a description of the first broken rule. An Exception ends just the stage that raised
 * it, so a text refused in one mode is still tried in the next.
 */
#include "sqltext/support/SqlLexerFuzz.h"

#include "sqltext/RkParser.h"

namespace qn::test {

std::string CheckSqlLexer(StringView Text) {
  for (int Mode = 0; Mode < 4; ++Mode) {
    auto P = TParser::Create<TSQLParser>(Text);
    P->SetOmitBlank((Mode & 1) != 0);
    P->SetOmitComment((Mode & 2) != 0);
    P->SetQuotedString(Mode == 1);
    P->SetDollarQuoting(Mode == 2);
    P->SetBackslashEscapes(Mode == 3);
    // Taken before the first read, so that one must advance too.
    Integer Last = P->CurrPos();
    try {
      for (size_t Reads = 0;; ++Reads) {
        Integer Code = P->GetNextToken();
        if (Code == lexEnd) {
          break;
        }
        if (P->CurrPos() <= Last || P->CurrPos() > static_cast<Integer>(Text.size())) {
          return "a read did not move forward inside the text";
        }
        if (Code > 0 && P->Lexem().empty()) {
          return "a listed lexem without text";
        }
        Last = P->CurrPos();
        // Reads counts from zero, so a text of n characters gets n + 1 reads before this can fire.
        if (Reads > Text.size()) {
          return "more lexems than characters";
        }
      }
    } catch (const Exception &) {
      // an unknown character: refused input
    }
  }
  const TSQLParserClass *Class = SQLParserClass<TSQLParser>();
  try {
    String Added = AddWhereCondition(Text, u"x=1", Class, false, u"&");
    if (Added.size() < Text.size()) {
      return "AddWhereCondition lost text";
    }
    SetWhereCondition(Text, u"x=1", Class, true, u"&");
    GetWhereClause(Text, Class, false, u"&");
    SetOrderByFields(Text, u"a", Class);
    SetOrderByFields(Text, u"", Class);
  } catch (const Exception &) {
    // an unknown character
  }
  return std::string();
}

}  // namespace qn::test
