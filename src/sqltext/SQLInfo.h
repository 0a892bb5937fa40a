// SQLInfo: the description of a provider's SQL dialect: identifier quoting and case, name
// normalisation and splitting, string constants, and the parsing of a query's table list
// and select list.
#pragma once

#include <memory>
#include <vector>

#include "runtime/SysUtils.h"
#include "sqltext/RkParser.h"
#include "sqltext/RkTablesInfo.h"

namespace qn {

enum class TIdentCase : uint8_t { icUpper, icLower, icMixed, icMixedCaseSensitive };

// TSQLObjectInfo: the parts of a qualified object name.
struct TSQLObjectInfo {
  String Name;
  String Schema;
  String Catalog;
  String DBLink;
  String Synonym;
  Byte Flag = 0;
};

class TSQLInfo;

// TSQLInfoClass: creates a dialect object of a class over a parser class.
using TSQLInfoClass = std::unique_ptr<TSQLInfo> (*)(const TSQLParserClass *ParserClass);

template <class T>
TSQLInfoClass SQLInfoClass() {
  return
      [](const TSQLParserClass *ParserClass) -> std::unique_ptr<TSQLInfo> { return std::make_unique<T>(ParserClass); };
}

// TSQLInfo: the base dialect (double-quote identifiers, mixed case). The object holds no
// state besides its parser class, so one instance may serve several threads.
//
// Quoting: a quoted name is LeftQuote + text + RightQuote with every RightQuote of the text
// doubled, so that a name can never end its own quotes early; IsQuoted and UnQuote accept
// only that form.
class TSQLInfo {
 public:
  explicit TSQLInfo(const TSQLParserClass *ParserClass) : FParserClass(ParserClass) {}
  virtual ~TSQLInfo() = default;
  TSQLInfo(const TSQLInfo &) = delete;
  TSQLInfo &operator=(const TSQLInfo &) = delete;

  // SkipTypeCast: called with the current lexem while a select list is parsed; a dialect
  // with a postfix cast moves past it (Code and Lexem become the lexem after it).
  virtual void SkipTypeCast(TSQLParser &Parser, Integer &Code, String &Lexem) const;
  virtual bool FirstCharNeedsQuotes(WideChar Ch, TIdentCase Case) const;
  virtual bool NextCharNeedsQuotes(WideChar Ch, TIdentCase Case) const;
  virtual bool AsBeforeAliasAllowed() const { return true; }
  virtual bool OnlyBeforeTableAllowed() const { return false; }
  // ParseTableNameTail: called after a table name of a FROM list was read, with the
  // current lexem; a dialect with a suffix to table names reads it here.
  virtual void ParseTableNameTail(TSQLParser &Parser, Integer &Code, String &Lexem, String &Name) const;

  virtual WideChar LeftQuote() const { return u'"'; }
  virtual WideChar RightQuote() const { return u'"'; }
  virtual TIdentCase IdentCase() const { return TIdentCase::icMixed; }
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual WideChar ProcedureOverloadSeparator() const { return u':'; }
  virtual bool IsCursorSQLType(Integer) const { return false; }
  virtual bool DetectReturningSQLType() const { return false; }

  // Quote: Value unchanged when IsQuoted; else LeftQ + Value (each RightQ doubled) + RightQ.
  virtual String Quote(StringView Value, WideChar LeftQ, WideChar RightQ) const;
  // UnQuote: the text of a quoted Value (doubled RightQuotes made single); else Value.
  virtual String UnQuote(StringView Value) const;
  // IsQuoted: Value is LeftQuote, a text whose RightQuotes are all doubled, RightQuote.
  virtual bool IsQuoted(StringView Value) const;
  // QuotesNeeded: whether Value is no plain identifier under IdentCase (reserved words are
  // not considered; a quoted value needs quotes).
  virtual bool QuotesNeeded(StringView Value) const;
  virtual String NormalizeName(StringView Value, bool QuoteNames, bool UnQuoteNames) const;
  // NormalizeName: each dot-separated part of Value normalised: with both flags false a
  // plain part is case-folded per IdentCase and left unquoted, a quoted part stays quoted
  // and a part that needs quotes gets them; UnQuoteNames gives unquoted parts (quoted again
  // only when QuoteNames and needed); QuoteNames alone quotes every part.
  virtual String NormalizeName(StringView Value, WideChar LeftQ, WideChar RightQ, bool QuoteNames,
                               bool UnQuoteNames) const;
  // SplitObjectName: Name, Schema and Catalog from the last three dot-separated parts of
  // Name (dots inside quotes do not count; parts keep their quotes); DBLink is cleared.
  virtual void SplitObjectName(StringView Name, TSQLObjectInfo &Info) const;
  // ParseTablesInfo: adds the tables of the main SELECT's FROM list of SQL to TablesInfo
  // (derived tables and function calls add nothing). Throws EAssertionFailed without a
  // parser class; otherwise never fails on unexpected SQL.
  virtual void ParseTablesInfo(StringView SQL, TRkTablesInfo &TablesInfo) const;
  // ParseColumnsInfo: adds one item per column of the main SELECT's select list.
  virtual void ParseColumnsInfo(StringView SQL, TRkColumnsInfo &ColumnsInfo) const;
  virtual String NamesFromList(const std::vector<String> &List, bool NormalizedName, StringView Delimiter) const;
  // NamesToList: List := the non-empty trimmed pieces of Value split at ',' and ';'.
  virtual void NamesToList(StringView Value, std::vector<String> &List, bool NormalizedName) const;

  String Quote(StringView Value) const { return Quote(Value, LeftQuote(), RightQuote()); }
  String QuoteIfNeed(StringView Value) const;
  // ToStringConst: Value as an SQL string literal; single quotes and backslashes are
  // doubled, so the literal holds Value whether or not the server treats backslashes as
  // escapes.
  static String ToStringConst(StringView Value);

  const TSQLParserClass *ParserClass() const { return FParserClass; }

 private:
  void ParseTablesList(TSQLParser &Parser, Integer &Code, String &Lexem, Integer Depth,
                       TRkTablesInfo &TablesInfo) const;

  const TSQLParserClass *FParserClass;
};

}  // namespace qn
