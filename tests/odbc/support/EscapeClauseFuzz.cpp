#include "odbc/support/EscapeClauseFuzz.h"

#include "odbc/ODBC_RedshiftMacros.h"
#include "odbc/support/EscapeText.h"
#include "pg/PgParser.h"

namespace qn::test {

std::string CheckEscapeClauses(StringView Text) {
  for (int Mode = 0; Mode < 2; ++Mode) {
    auto P = TParser::Create<TPgParser>(Text);
    P->SetOmitBlank(Mode == 0);
    P->SetQuotedString(Mode == 1);
    Integer Last = P->CurrPos();
    try {
      for (;;) {
        if (P->GetNextToken() == lexEnd) {
          break;
        }
        if (P->CurrPos() <= Last || P->CurrPos() > static_cast<Integer>(Text.size())) {
          return "a read did not move forward inside the text";
        }
        Last = P->CurrPos();
      }
    } catch (const Exception &) {
      // an unknown character: refused input
    }
  }

  TODBCRedshiftMacros Macros(SQLParserClass<TPgParser>());
  try {
    String Out = TranslateEscapes(Macros, Text);
    if (Text.find(u'{') == StringView::npos && Out != Text) {
      return "a text without clauses changed";
    }
  } catch (const Exception &) {
    // refused: an unknown character, a SPACE count that is no integer, too deep nesting
  }
  try {
    (void)Macros.SplitParams(Text);
    (void)Macros.SplitByKeyword(Text, u"IN");
  } catch (const Exception &) {
  }
  return std::string();
}

}  // namespace qn::test
