// ODBC_Macros: the translator of ODBC escape clauses ({fn ...}, {d ...}, {oj ...}, ...)
// into the server's SQL. The base class scans clauses and hands each to one virtual
// translator per keyword; the base translators keep the clause's text.
#pragma once

#include <memory>
#include <vector>

#include "runtime/SysUtils.h"
#include "sqltext/RkParser.h"

namespace qn {

class TODBCMacros;

// TODBCMacrosClass: creates a translator of a class over the connection's SQL lexer class.
using TODBCMacrosClass = std::unique_ptr<TODBCMacros> (*)(const TSQLParserClass *ParserClass);

template <class T>
TODBCMacrosClass ODBCMacrosClass() {
  return [](const TSQLParserClass *ParserClass) -> std::unique_ptr<TODBCMacros> {
    return std::make_unique<T>(ParserClass);
  };
}

// TODBCMacros works on the lexems of the connection's SQL lexer ("{" and "}" arrive as
// single symbols, so braces inside literals, quoted names and comments are never clause
// delimiters). It keeps no state besides the lexer class, so one translator serves every
// statement of a connection as long as each call has its own lexer.
class TODBCMacros {
 public:
  // ParserClass: the connection's SQL lexer class (used for the lexers of its own).
  explicit TODBCMacros(const TSQLParserClass *ParserClass) : FParserClass(ParserClass) {}
  virtual ~TODBCMacros() = default;
  TODBCMacros(const TODBCMacros &) = delete;
  TODBCMacros &operator=(const TODBCMacros &) = delete;

  // ParseMacro: translates one clause; Parser has just read its "{". A non-empty result
  // leaves Parser on the clause's "}" (or at the end of the text). An empty result means
  // the clause is none this translator knows (a procedure call, for one): Parser then
  // stands after the clause's first lexem. Errors of a translator (EConvertError for a
  // SPACE count that is no integer) and of the lexer pass on.
  String ParseMacro(TSQLParser &Parser) const;
  // ParseContent: the text up to the clause's "}" (not included) or the end, blanks kept,
  // nested clauses translated. With InBrackets it also ends after the ")" that closes the
  // bracket level it was called for. Throws Exception when clauses and brackets nest
  // more than 200 deep.
  String ParseContent(TSQLParser &Parser, bool InBrackets) const;
  // ParseParams: the arguments of a bracketed, comma-separated list, each as written
  // (blanks kept; an empty one between commas is "NULL"). False when the list is not
  // closed by its ")" before the clause's "}" or the end.
  bool ParseParams(TSQLParser &Parser, std::vector<String> &Params) const;
  // SplitParams: the arguments of the argument text of a function call; none when the
  // list is not closed.
  std::vector<String> SplitParams(StringView Args) const;
  // SplitByKeyword: Text split around the first word equal to Keyword (ignoring case),
  // both parts trimmed and an empty one "NULL"; one part when the word does not occur.
  std::vector<String> SplitByKeyword(StringView Text, StringView Keyword) const;
  // GetSqlTypeByName: the ODBC SQL type code named by TypeText ("SQL_VARCHAR(20)" gives
  // 12 and "(20)" in TypeParams); 0 for an unknown name.
  static SmallInt GetSqlTypeByName(StringView TypeText, String &TypeParams);

  const TSQLParserClass *ParserClass() const { return FParserClass; }

  virtual bool KeepOdbcSyntax() const { return false; }
  // TranslateFunction: Name as written and Params, the raw text that followed it in the
  // clause (normally the bracketed argument list).
  virtual String TranslateFunction(const String &Name, const String &Params) const;
  virtual String TranslateConvert(const String &Value, const String &DataType) const;
  virtual String ProcessOuterJoin(TSQLParser &Parser) const;
  virtual String ProcessEscape(TSQLParser &Parser) const;
  virtual String ProcessDate(TSQLParser &Parser) const;
  virtual String ProcessTime(TSQLParser &Parser) const;
  virtual String ProcessTimestamp(TSQLParser &Parser) const;
  virtual String ProcessGuid(TSQLParser &Parser) const;
  virtual String ProcessFunction(TSQLParser &Parser) const;

 protected:
  // Wrap: Text, or "{" Keyword " " Text "}" when the class keeps the ODBC syntax.
  String Wrap(const char16_t *Keyword, const String &Text) const;

 private:
  // NestedMacro: the translation of a clause met inside another one; a clause this
  // translator does not know is kept as written (its "}" then counts in OpenUnknown).
  String NestedMacro(TSQLParser &Parser, Integer &OpenUnknown) const;

  const TSQLParserClass *FParserClass;
};

// ReadMarkerNumber: with Parser just past a "?", the number written right after it ("?2"
// is the marker of parameter 2), 1 to 65535; 0 when the next lexem is no such number, which
// is then given back to Parser.
Integer ReadMarkerNumber(TSQLParser &Parser);

// NumberClauseMarkers: SQL with every parameter marker written with its place among the
// markers ("?1", "?2", ...) when an escape clause other than a procedure call holds one:
// a clause may move or repeat its arguments, and each marker must keep its value. SQL as
// it is otherwise, and also when it has a procedure call, a numbered marker already or more
// markers than numbers. A "?" right after a backslash is no marker. Throws the lexer's
// Exception on a character no lexem takes.
String NumberClauseMarkers(StringView SQL, const TSQLParserClass *ParserClass, bool BackslashEscapes);

}  // namespace qn
