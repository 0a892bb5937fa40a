// PgParser: the PostgreSQL lexer: PostgreSQL keywords and type words, clause order, "/* */"
// comments, dollar-quoted strings, escape-string literals and PostgreSQL identifiers.
#pragma once

#include "sqltext/RkParser.h"

namespace qn {

// Keyword codes the PostgreSQL lexer adds to the SQL keyword list.
constexpr Integer lxPgONLY = 133;
constexpr Integer lxPgCALL = 158;
constexpr Integer lxPgCREATE = 159;
constexpr Integer lxPgALTER = 1000;
constexpr Integer lxPgBETWEEN = 1001;
constexpr Integer lxPgCROSS = 1002;
constexpr Integer lxPgEXCEPT = 1003;
constexpr Integer lxPgILIKE = 1004;
constexpr Integer lxPgLIKE = 1005;
constexpr Integer lxPgSHOW = 1006;
constexpr Integer lxPgWINDOW = 1007;
// Type words (BIGINT ... XML) have the codes from lxPgFirstType to lxPgLastType.
constexpr Integer lxPgFirstType = 1100;
constexpr Integer lxPgLastType = 1156;

inline bool IsPgTypeLexem(Integer Code) { return Code >= lxPgFirstType && Code <= lxPgLastType; }

// Process-wide tables of the PostgreSQL lexer, built once on first use.
const TLexemList &PgKeywordLexems();
const TClauseList &PgClauses();

// TPgParser: a TSQLParser for PostgreSQL. Create it with TParser::Create<TPgParser>(Text)
// or through SQLParserClass<TPgParser>().
class TPgParser : public TSQLParser {
  friend class TParser;

 public:
  void InitParser() override;
  // IsAlpha: A-Z, a-z, "_", "#" and every character from U+0080 up.
  bool IsAlpha(WideChar Ch) const override;
  // SkipToQuote: in an escape string (E'...' or e'...') a backslash escapes the next
  // character and a doubled quote stays inside; elsewhere the base rule.
  void SkipToQuote(WideChar Quote) override;
  bool IsJoinLexem(Integer Code) const override;

 protected:
  TPgParser() = default;
};

}  // namespace qn
