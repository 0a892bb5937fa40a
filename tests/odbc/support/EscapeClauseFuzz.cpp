#include "odbc/support/EscapeClauseFuzz.h"

#include "odbc/dialect/ODBC_RedshiftMacros.h"
#include "odbc/support/EscapeText.h"
#include "pg/PgParser.h"

namespace qn::test {

namespace {

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// CheckNumberedMarkers: "" when Out is Text with only numbers 1, 2, ... written, in that
// order, right after some of its "?" (each with a blank after it where a digit follows).
std::string CheckNumberedMarkers(StringView Text, StringView Out) {
  size_t J = 0;
  Integer Next = 1;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (J >= Out.size() || Out[J] != Text[I]) {
      return "numbering markers changed the text";
    }
    ++J;
    const bool DigitAfter = I + 1 < Text.size() && IsDigit(Text[I + 1]);
    if (Text[I] != u'?' || J >= Out.size() || !IsDigit(Out[J]) || (DigitAfter && Out[J] == Text[I + 1])) {
      continue;
    }
    Integer Number = 0;
    while (J < Out.size() && IsDigit(Out[J]) && Number < 100000) {
      Number = Number * 10 + (Out[J++] - u'0');
    }
    if (Number != Next++) {
      return "markers were not numbered in order";
    }
    if (DigitAfter && (J >= Out.size() || Out[J++] != u' ')) {
      return "a marker's number ran into the digits after it";
    }
  }
  return J == Out.size() ? std::string() : "numbering markers added text at the end";
}

}  // namespace

std::string CheckEscapeClauses(StringView Text) {
  for (int Mode = 0; Mode < 4; ++Mode) {
    auto P = TParser::Create<TPgParser>(Text);
    P->SetOmitBlank((Mode & 1) == 0);
    P->SetQuotedString((Mode & 1) == 1);
    P->SetBackslashEscapes(Mode >= 2);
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
  for (const bool Escapes : {false, true}) {
    try {
      String Out = TranslateEscapes(Macros, Text, Escapes);
      if (Text.find(u'{') == StringView::npos && Out != Text) {
        return "a text without clauses changed";
      }
    } catch (const Exception &) {
      // refused: an unknown character, a SPACE count that is no integer, too deep nesting
    }
    try {
      const std::string Broken =
          CheckNumberedMarkers(Text, NumberClauseMarkers(Text, SQLParserClass<TPgParser>(), Escapes));
      if (!Broken.empty()) {
        return Broken;
      }
    } catch (const Exception &) {
      // an unknown character
    }
  }
  try {
    (void)Macros.SplitParams(Text);
    (void)Macros.SplitByKeyword(Text, u"IN");
  } catch (const Exception &) {
  }
  return std::string();
}

}  // namespace qn::test
