/*
 * Checks how TSQLInfo handles names, string constants and the tables and columns of a query. Small
 * subclasses fix the identifier case or the quote characters, so the same calls can be compared
 * between dialects. Rows of input and expected text drive the larger tests, and U8 turns strings
 * into UTF-8 for comparison and messages. For the parsing tests, Tables and Columns run the parse
 * and write the result as one line of text.
 */
#include <gtest/gtest.h>

#include "sqltext/SQLInfo.h"

namespace qn {
namespace {

// One class per identifier case, chosen at compile time; apart from IdentCase it keeps what
// TSQLInfo does.
template <TIdentCase Case>
class TCaseSQLInfo : public TSQLInfo {
 public:
  TCaseSQLInfo() : TSQLInfo(SQLParserClass<TSQLParser>()) {}
  TIdentCase IdentCase() const override { return Case; }
};

// A dialect with bracket quotes, to tell the left quote from the right one.
class TBracketSQLInfo : public TSQLInfo {
 public:
  TBracketSQLInfo() : TSQLInfo(SQLParserClass<TSQLParser>()) {}
  WideChar LeftQuote() const override { return u'['; }
  WideChar RightQuote() const override { return u']'; }
};

std::string U8(StringView S) { return StringToUtf8(S); }

TEST(SQLInfo, QuoteDoublesTheQuoteInsideAndUnQuoteUndoes) {
  TSQLInfo Info(nullptr);
  struct Case {
    const char16_t *Value;
    bool Quoted;
    const char16_t *Quote;
    const char16_t *UnQuote;
  };
  // Quoting wraps the value and doubles the quotes inside it, while a value already quoted is left
  // as it is: a"b becomes "a""b", and "My Table" stays. A lone quote does not count as quoted, as
  // one character cannot both open and close a name.
  static const Case Cases[] = {
      {u"abc", false, u"\"abc\"", u"abc"},
      {u"\"My Table\"", true, u"\"My Table\"", u"My Table"},
      {u"a\"b", false, u"\"a\"\"b\"", u"a\"b"},
      {u"\"a\"\"b\"", true, u"\"a\"\"b\"", u"a\"b"},
      // Starts and ends with a quote, but the inner one would end the name: not quoted.
      {u"\"x\"; DROP TABLE t; --\"", false, u"\"\"\"x\"\"; DROP TABLE t; --\"\"\"", u"\"x\"; DROP TABLE t; --\""},
      {u"\"\"", true, u"\"\"", u""},
      {u"\"", false, u"\"\"\"\"", u"\""},
      {u"", false, u"\"\"", u""},
      {u"\"abc", false, u"\"\"\"abc\"", u"\"abc"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Value));
    EXPECT_EQ(Info.IsQuoted(C.Value), C.Quoted);
    EXPECT_EQ(U8(Info.Quote(C.Value)), U8(C.Quote));
    EXPECT_EQ(U8(Info.UnQuote(C.Value)), U8(C.UnQuote));
    // Quoting then unquoting gives the name back whenever it was not quoted already.
    if (!C.Quoted) {
      // Values already quoted are left out, since Quote keeps them and UnQuote would strip the
      // quotes they came with.
      EXPECT_EQ(U8(Info.UnQuote(Info.Quote(C.Value))), U8(C.Value));
    }
  }

  TBracketSQLInfo Brackets;
  // Only the right quote is doubled, as it alone could end the name; the left one inside stays
  // single.
  EXPECT_EQ(Brackets.Quote(u"a]b[c"), u"[a]]b[c]");
  EXPECT_EQ(Brackets.UnQuote(u"[a]]b[c]"), u"a]b[c");
  EXPECT_FALSE(Brackets.IsQuoted(u"[a]b]"));
  EXPECT_EQ(Info.Quote(u"x", u'`', u'`'), u"`x`");
}

TEST(SQLInfo, QuotesNeededFollowsTheIdentifierCase) {
  TCaseSQLInfo<TIdentCase::icUpper> Upper;
  TCaseSQLInfo<TIdentCase::icLower> Lower;
  TCaseSQLInfo<TIdentCase::icMixed> Mixed;
  struct Case {
    const char16_t *Value;
    bool Upper, Lower, Mixed;
  };
  // The columns are Upper, Lower and Mixed. Quotes are needed when the name does not fit the
  // dialect's case, so abc needs them under Upper and ABC under Lower. They are also needed when
  // it starts with a digit or underscore, or holds a blank, a hyphen, a quote or a letter outside
  // ASCII. A $ inside is allowed, and an empty name needs none.
  static const Case Cases[] = {
      {u"", false, false, false},   {u"abc", true, false, false}, {u"ABC", false, true, false},
      {u"Abc", true, true, false},  {u"x$1", true, false, false}, {u"X_1$", false, true, false},
      {u"_x", true, true, true},    {u"1a", true, true, true},    {u"my table", true, true, true},
      {u"\"x\"", true, true, true}, {u"a-b", true, true, true},   {u"\u00e9t\u00e9", true, true, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Value));
    EXPECT_EQ(Upper.QuotesNeeded(C.Value), C.Upper);
    EXPECT_EQ(Lower.QuotesNeeded(C.Value), C.Lower);
    EXPECT_EQ(Mixed.QuotesNeeded(C.Value), C.Mixed);
  }
  EXPECT_EQ(Mixed.QuoteIfNeed(u"my table"), u"\"my table\"");
  EXPECT_EQ(Mixed.QuoteIfNeed(u"abc"), u"abc");
}

TEST(SQLInfo, NormalizeNameByCaseAndFlags) {
  TCaseSQLInfo<TIdentCase::icUpper> Upper;
  TCaseSQLInfo<TIdentCase::icLower> Lower;
  TCaseSQLInfo<TIdentCase::icMixed> Mixed;
  enum Dialect { U, L, M };
  struct Case {
    Dialect D;
    const char16_t *Value;
    bool QuoteNames, UnQuoteNames;
    const char16_t *Expected;
  };
  // Names are split at points outside quotes and treated part by part: under Upper, "a.b".c gives
  // "a.b".C. QuoteNames alone quotes plain parts as well, and UnQuoteNames alone drops quotes.
  // Both together keep quotes only where they are needed, so s.t stays bare and "My Table" stays
  // quoted.
  static const Case Cases[] = {
      {M, u"", false, false, u""},
      {M, u"\"My Table\"", false, false, u"\"My Table\""},
      {M, u"\"My Table\"", false, true, u"My Table"},
      {M, u"\"My Table\"", true, true, u"\"My Table\""},
      {U, u"s.t", false, false, u"S.T"},
      {M, u"s.t", false, false, u"s.t"},
      {L, u"S.T", false, false, u"s.t"},
      {M, u"my table", false, false, u"\"my table\""},
      {M, u"my table", false, true, u"my table"},
      {M, u"s.t", true, false, u"\"s\".\"t\""},
      {M, u"s.t", true, true, u"s.t"},
      {U, u"s.\"t x\"", false, false, u"S.\"t x\""},
      {U, u"\"a.b\".c", false, false, u"\"a.b\".C"},
      {U, u"\"a.b\".c", false, true, u"a.b.C"},
      {M, u"\"a\"\".b\".c", false, true, u"a\".b.c"},
      {M, u"c.s.t", false, false, u"c.s.t"},
      {U, u"\u00e9t\u00e9", false, false, u"\"\u00c9T\u00c9\""},
      // A quote inside a name that gets quoted is doubled.
      {M, u"a\"b", false, false, u"\"a\"\"b\""},
      {M, u"x.a\"b", true, false, u"\"x\".\"a\"\"b\""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Value) + " quote=" + std::to_string(C.QuoteNames) + " unquote=" + std::to_string(C.UnQuoteNames));
    // The dialects have unrelated types, so the casts give the conditional a common base type.
    const TSQLInfo &Info =
        C.D == U ? static_cast<const TSQLInfo &>(Upper) : (C.D == L ? static_cast<const TSQLInfo &>(Lower) : Mixed);
    EXPECT_EQ(U8(Info.NormalizeName(C.Value, C.QuoteNames, C.UnQuoteNames)), U8(C.Expected));
  }
}

TEST(SQLInfo, SplitObjectNameFromTheEnd) {
  TSQLInfo Info(nullptr);
  struct Case {
    const char16_t *Value;
    const char16_t *Name, *Schema, *Catalog;
  };
  // Parts are taken from the right: x.c.s.t gives name t, schema s and catalog c, and the extra x
  // is dropped. Quotes stay on, and a point inside them does not split.
  static const Case Cases[] = {
      {u"t", u"t", u"", u""},
      {u"s.t", u"t", u"s", u""},
      {u"c.s.\"q.x\"", u"\"q.x\"", u"s", u"c"},
      {u"\"c.1\".\"s\".t", u"t", u"\"s\"", u"\"c.1\""},
      {u"x.c.s.t", u"t", u"s", u"c"},
      {u"", u"", u"", u""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Value));
    TSQLObjectInfo O;
    // Old values are put in to show that the call clears what the new name does not supply.
    O.Name = u"old";
    O.DBLink = u"old";
    Info.SplitObjectName(C.Value, O);
    EXPECT_EQ(U8(O.Name), U8(C.Name));
    EXPECT_EQ(U8(O.Schema), U8(C.Schema));
    EXPECT_EQ(U8(O.Catalog), U8(C.Catalog));
    EXPECT_TRUE(O.DBLink.empty());
  }
}

TEST(SQLInfo, NamesToListAndBack) {
  TCaseSQLInfo<TIdentCase::icUpper> Info;
  // The old entry shows that NamesToList replaces the list and does not add to it.
  std::vector<String> List{u"stale"};
  Info.NamesToList(u"  a; b ,,c ; ", List, false);
  EXPECT_EQ(List, (std::vector<String>{u"a", u"b", u"c"}));
  // With true the names are normalised and lose their quotes: x becomes X, while My Col keeps its
  // case.
  Info.NamesToList(u"x.\"My Col\", y", List, true);
  EXPECT_EQ(List, (std::vector<String>{u"X.My Col", u"Y"}));
  Info.NamesToList(u" ,; ", List, false);
  EXPECT_TRUE(List.empty());

  EXPECT_EQ(Info.NamesFromList({u"a", u"b c"}, false, u";"), u"a;b c");
  EXPECT_EQ(Info.NamesFromList({u"a", u"b c"}, true, u", "), u"A, \"B C\"");
  EXPECT_EQ(Info.NamesFromList({}, true, u","), u"");
}

TEST(SQLInfo, ToStringConstDoublesQuotesAndBackslashes) {
  struct Case {
    const char16_t *Value;
    const char16_t *Expected;
  };
  // Quotes and backslashes inside the value are both doubled, so a backslash followed by a quote
  // comes out as two backslashes and two quotes within the outer pair.
  static const Case Cases[] = {
      {u"", u"''"},           {u"it's", u"'it''s'"},
      {u"a\\b", u"'a\\\\b'"}, {u"\\'; DROP TABLE t; --", u"'\\\\''; DROP TABLE t; --'"},
      {u"''", u"''''''"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Value));
    EXPECT_EQ(U8(TSQLInfo::ToStringConst(C.Value)), U8(C.Expected));
  }
}

std::string Tables(const TSQLInfo &Info, StringView SQL) {
  TRkTablesInfo T;
  Info.ParseTablesInfo(SQL, T);
  std::string S;
  for (Integer I = 0; I < T.Count(); ++I) {
    S += (I ? "; " : "") + U8(T[I]->TableName());
    if (!T[I]->TableAlias().empty()) {
      S += " " + U8(T[I]->TableAlias());
    }
  }
  // The lists are built again once the parse is done.
  for (Integer I = 0; I < T.Count(); ++I) {
    EXPECT_GE(T.IndexByName(T[I]->TableName()), 0);
  }
  return S;
}

struct TablesCase {
  const char16_t *SQL;
  const char *Expected;
};

TEST(SQLInfo, ParseTablesInfo) {
  TCaseSQLInfo<TIdentCase::icMixed> Info;
  // Tables come from the outer FROM, joins in brackets included, but not from bracketed selects or
  // functions. The same table with the same alias is listed once, so t a, t a, t b gives t a; t b,
  // and a first t without alias covers a later t a. Unfinished queries give what was read up to
  // their end.
  static const TablesCase Cases[] = {
      {u"SELECT * FROM t1 a JOIN s.t2 ON a.x = t2.y, (SELECT 1) q WHERE x = 1", "t1 a; s.t2"},
      {u"select * from t", "t"},
      {u"SELECT a FROM t AS x ORDER BY a", "t x"},
      {u"SELECT * FROM t1 LEFT OUTER JOIN t2 b ON (t1.a = b.a) INNER JOIN t3 ON t3.x = b.x", "t1; t2 b; t3"},
      {u"SELECT * FROM (t1 JOIN t2 ON t1.a = t2.a) j, t3", "t1; t2; t3"},
      {u"SELECT * FROM ((t1 x)), ((SELECT * FROM hidden) h JOIN t2 ON 1 = 1)", "t1 x; t2"},
      {u"SELECT * FROM f(1, 2) g, t", "t"},
      {u"SELECT * FROM c.s.\"My Table\" m", "c.s.\"My Table\" m"},
      {u"SELECT * FROM \"q\" WHERE a IN (SELECT b FROM inner_t)", "\"q\""},
      {u"SELECT * FROM t a, t a, t b, u, u", "t a; t b; u"},
      {u"SELECT * FROM t, t a", "t"},
      {u"SELECT (SELECT MAX(x) FROM inner_t) FROM outer_t", "outer_t"},
      {u"WITH w AS (SELECT * FROM base) SELECT * FROM w, t2 /* c */ -- x\n GROUP BY 1", "w; t2"},
      {u"SELECT EXTRACT(YEAR FROM d) FROM t", "t"},
      {u"SELECT 1", ""},
      {u"UPDATE t SET a = 1", ""},
      {u"SELECT * FROM", ""},
      {u"SELECT * FROM (t1", "t1"},
      {u"SELECT * FROM (SELECT 1", ""},
      {u"SELECT * FROM t1 JOIN", "t1"},
      {u"SELECT * FROM t1 a UNION SELECT * FROM t2", "t1 a"},
  };
  for (const TablesCase &C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    EXPECT_EQ(Tables(Info, C.SQL), C.Expected);
  }
  // Brackets nested deeper than any real query are passed over without deep recursion.
  String Deep = u"SELECT * FROM " + String(10000, u'(') + u"t" + String(10000, u')') + u", u, (((v)))";
  EXPECT_EQ(Tables(Info, Deep), "u; v");
  // Names are normalised by the dialect's case.
  TCaseSQLInfo<TIdentCase::icUpper> Upper;
  EXPECT_EQ(Tables(Upper, u"SELECT * FROM s.t x, \"Low\""), "S.T X; \"Low\"");
}

TEST(SQLInfo, ParseNeedsAParserClass) {
  // With a null parser class both parse calls raise an assertion, though quoting and splitting
  // names work.
  TSQLInfo Info(nullptr);
  TRkTablesInfo T;
  TRkColumnsInfo C;
  EXPECT_THROW(Info.ParseTablesInfo(u"SELECT * FROM t", T), EAssertionFailed);
  EXPECT_THROW(Info.ParseColumnsInfo(u"SELECT a FROM t", C), EAssertionFailed);
}

std::string Columns(const TSQLInfo &Info, StringView SQL) {
  TRkColumnsInfo C;
  Info.ParseColumnsInfo(SQL, C);
  std::string S;
  for (Integer I = 0; I < C.Count(); ++I) {
    const TRkColumnInfo *Col = C.GetItem(I);
    // The parse does not link columns to tables, so the index stays at -1.
    EXPECT_EQ(Col->TableIndex, -1);
    S += I ? " | " : "";
    if (!Col->Expr.empty()) {
      S += "expr " + U8(Col->Expr);
    } else {
      S += Col->Table.empty() ? U8(Col->Name) : U8(Col->Table) + "." + U8(Col->Name);
    }
    if (!Col->Alias.empty()) {
      S += " as " + U8(Col->Alias);
    }
  }
  return S;
}

TEST(SQLInfo, ParseColumnsInfo) {
  TCaseSQLInfo<TIdentCase::icMixed> Info;
  // Plain columns and stars come back by name, and the rest, NULL and constants included, as
  // expressions. Blanks in an expression are not copied: a + b becomes a+b, but one stays between
  // words, as in SELECT MAX(q). Quoted names lose their quotes, and an empty entry after the last
  // comma is dropped.
  static const TablesCase Cases[] = {
      {u"SELECT a, t.b AS x, s.t.c y, c.s.t.d, *, t.* FROM t", "a | t.b as x | s.t.c as y | c.s.t.d | * | t.*"},
      {u"SELECT DISTINCT \"My Col\" \"Other\" FROM t", "My Col as Other"},
      {u"SELECT count(*) AS n, a + b total, NULL, NULL AS z, 'it''s' FROM t",
       "expr count(*) as n | expr a+b as total | expr NULL | expr NULL as z | expr 'it''s'"},
      {u"SELECT COALESCE(a, b) FROM t", "expr COALESCE(a,b)"},
      {u"SELECT x.a /* comment */, 1 FROM t x", "x.a | expr 1"},
      {u"WITH w AS (SELECT hidden FROM t) SELECT w.v FROM w", "w.v"},
      {u"SELECT (SELECT MAX(q) FROM u) m, b FROM t", "expr (SELECT MAX(q) FROM u) as m | b"},
      {u"SELECT a", "a"},
      {u"SELECT a, FROM t", "a"},
      {u"INSERT INTO t VALUES (1)", ""},
  };
  for (const TablesCase &C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    EXPECT_EQ(Columns(Info, C.SQL), C.Expected);
  }
}

}  // namespace
}  // namespace qn
