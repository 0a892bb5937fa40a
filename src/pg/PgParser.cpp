/*
 * Adapts the general SQL lexer to PostgreSQL by giving it other tables and overriding a few
 * character rules. InitParser points a parser at a keyword list and a clause list that exist once
 * per process, so parsers share them and must not change them. SkipToQuote relies on IsAlpha to
 * tell an escape string from an ordinary literal that follows an identifier.
 */
#include "pg/PgParser.h"

#include <initializer_list>
#include <iterator>
#include <utility>

namespace qn {

// The lambda runs once, under the language's guard for local statics, so threads asking at the
// same moment get the same finished list.
const TLexemList &PgKeywordLexems() {
  // Never freed: a parser on a thread that outlives static destruction may still read it.
  static const TLexemList *List = [] {
    auto *L = new TLexemList();
    L->Assign(SQLKeywordLexems());
    for (const auto &[Key, Code] :
         std::initializer_list<std::pair<const char16_t *, Integer>>{{u"ALTER", lxPgALTER},
                                                                     {u"BETWEEN", lxPgBETWEEN},
                                                                     {u"CREATE", lxPgCREATE},
                                                                     {u"CROSS", lxPgCROSS},
                                                                     {u"EXCEPT", lxPgEXCEPT},
                                                                     {u"ONLY", lxPgONLY},
                                                                     {u"ILIKE", lxPgILIKE},
                                                                     {u"LIKE", lxPgLIKE},
                                                                     {u"SHOW", lxPgSHOW},
                                                                     {u"WINDOW", lxPgWINDOW},
                                                                     {u"CALL", lxPgCALL}}) {
      L->Add(Key, Code);
    }
    static constexpr const char16_t *TypeWords[] = {
        u"BIGINT",   u"INT8",   u"BIGSERIAL",   u"SERIAL8",     u"BIT",     u"VARYING",  u"VARBIT",        u"BOOLEAN",
        u"BOOL",     u"BOX",    u"BYTEA",       u"CHARACTER",   u"CHAR",    u"VARCHAR",  u"CIDR",          u"CIRCLE",
        u"DATE",     u"DOUBLE", u"PRECISION",   u"FLOAT8",      u"INET",    u"INTEGER",  u"INT",           u"INT4",
        u"INTERVAL", u"JSON",   u"JSONB",       u"LINE",        u"SEG",     u"MACADDR",  u"MACADDR8",      u"MONEY",
        u"DECIMAL",  u"PATH",   u"PG_LSN",      u"PG_SNAPSHOT", u"POINT",   u"POLYGON",  u"REAL",          u"FLOAT4",
        u"SMALLINT", u"INT2",   u"SMALLSERIAL", u"SERIAL2",     u"SERIAL",  u"SERIAL4",  u"TEXT",          u"TIME",
        u"ZONE",     u"TIMETZ", u"TIMESTAMP",   u"TIMESTAMPTZ", u"TSQUERY", u"TSVECTOR", u"TXID_SNAPSHOT", u"UUID",
        u"XML"};
    static_assert(std::size(TypeWords) == lxPgLastType - lxPgFirstType + 1);
    // Codes follow the array order: BIGINT gets 1100, INT8 1101 and XML, the 57th word, 1156.
    // Moving a word changes its code, and a new one needs lxPgLastType raised.
    Integer Code = lxPgFirstType;
    for (const char16_t *Word : TypeWords) {
      L->Add(Word, Code++);
    }
    L->Sort();
    return L;
  }();
  return *List;
}

const TClauseList &PgClauses() {
  static const TClauseList List{lxWHERE,    lxGROUP, lxHAVING, lxPgWINDOW, lxUNION, lxClause122,
                                lxPgEXCEPT, lxORDER, lxLIMIT,  lxOFFSET,   lxFOR};
  return List;
}

void TPgParser::InitParser() {
  // The base goes first so that the tables and comment marks set below are the ones that remain.
  TSQLParser::InitParser();
  FKeywordLexems = &PgKeywordLexems();
  FClauses = &PgClauses();
  FCommentBegin = u"/*";
  FCommentEnd = u"*/";
  FDollarQuoting = true;
}

bool TPgParser::IsAlpha(WideChar Ch) const {
  return (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z') || Ch == u'_' || Ch == u'#' || Ch >= 128;
}

// For E'a' at the start of the text Pos is 3 and At(1) is the E, so backslashes count. In nameE'a'
// the letter before the E makes it part of an identifier, and the base rule applies.
void TPgParser::SkipToQuote(WideChar Quote) {
  // Pos is just after the opening quote. An escape string has an E right before it that
  // is a word of its own (not the end of a longer identifier).
  const bool Escape = Quote == u'\'' && Pos >= 3 && (At(Pos - 2) == u'E' || At(Pos - 2) == u'e') &&
                      (Pos < 4 || !(IsAlpha(At(Pos - 3)) || IsNumber(At(Pos - 3)) || At(Pos - 3) == u'$'));
  if (!Escape) {
    TSQLParser::SkipToQuote(Quote);
    return;
  }
  while (Pos <= TextLength) {
    WideChar C = At(Pos);
    if (C == u'\\') {
      // Steps over the escaped character too, so the inner quote of E'it\'s' does not end the
      // literal. A backslash at the very end can carry Pos too far; the assignment after the loop
      // corrects that.
      Pos += 2;
    } else if (C == Quote) {
      if (Pos < TextLength && At(Pos + 1) == Quote) {
        Pos += 2;
      } else {
        // Pos stays on the closing quote, not after it.
        return;
      }
    } else {
      ++Pos;
    }
  }
  Pos = TextLength + 1;
}

bool TPgParser::IsJoinLexem(Integer Code) const { return TSQLParser::IsJoinLexem(Code) || Code == lxPgCROSS; }

}  // namespace qn
