/*
 * Reads PostgreSQL type casts and schema lists by token, so that brackets, quotes and comments are
 * left to the parser. Callers reach the quoting rules through one shared dialect object.
 */
#include "pg/PgSQLInfo.h"

#include "pg/PgParser.h"

namespace qn {

void TPgSQLInfo::SkipTypeCast(TSQLParser &Parser, Integer &Code, String &Lexem) const {
  if (Code != lxColon) {
    return;
  }
  String Next;
  // A single colon is no cast: the token read ahead is given back, and Code and Lexem stay as they
  // were.
  if (Parser.GetNext(Next) != lxColon) {
    Parser.Back();
    return;
  }
  Integer TypeCode = Parser.GetNext(Next);
  Code = Parser.GetNext(Lexem);
  // Type names of more than one word ("double precision", "character varying").
  while (IsPgTypeLexem(TypeCode) && IsPgTypeLexem(Code)) {
    Code = Parser.GetNext(Lexem);
  }
  // Depth follows nested brackets; the end of the text also stops the loop, so an unclosed
  // modifier cannot hang it.
  if (TypeCode != lexEnd && Code == lxLeftBracket) {
    Integer Depth = 1;
    while (Depth > 0 && Code != lexEnd) {
      Code = Parser.GetNext(Lexem);
      if (Code == lxLeftBracket) {
        ++Depth;
      } else if (Code == lxRightBracket) {
        --Depth;
      }
    }
    if (Code != lexEnd) {
      Code = Parser.GetNext(Lexem);
    }
  }
}

String TPgSQLInfo::QuoteSchemasIfNeed(StringView Value, std::vector<String> &Values) const {
  Values.clear();
  auto Parser = TParser::Create<TPgParser>(Value);
  Parser->SetOmitBlank(true);
  Parser->SetOmitComment(true);
  Parser->SetOmitKeywords(true);
  Parser->SetQuotedString(true);
  String Result;
  String Part;
  bool HavePart = false;
  // Empty parts are dropped: "a,,b" gives "a,b" and two names.
  auto Flush = [&] {
    if (!HavePart) {
      return;
    }
    if (!Values.empty()) {
      Result += u',';
    }
    Result += QuoteIfNeed(Part);
    Values.push_back(UnQuote(Part));
    Part.clear();
    HavePart = false;
  };
  String Lexem;
  for (Integer Code; (Code = Parser->GetNext(Lexem)) != lexEnd;) {
    if (Code == lxComma) {
      Flush();
    } else {
      Part += Lexem;
      HavePart = true;
    }
  }
  Flush();
  return Result;
}

const TPgSQLInfo &PgSQLInfo() {
  // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
  static const TPgSQLInfo *Info = new TPgSQLInfo(nullptr);
  return *Info;
}

}  // namespace qn
