// The escape-clause translator: scanning (nesting, blanks, braces in literals, unclosed
// clauses, procedure calls left to the statement), argument lists, and the PostgreSQL and
// Redshift translations of every function, CONVERT type and literal clause.
#include <gtest/gtest.h>

#include "odbc/dialect/ODBC_RedshiftMacros.h"
#include "odbc/support/EscapeClauseFuzz.h"
#include "odbc/support/EscapeText.h"
#include "pg/PgParser.h"

namespace qn {
namespace {

// Comparisons go through UTF-8 so that a failure prints readable text and not a list of char16_t
// codes.
std::string U8(StringView S) { return StringToUtf8(S); }

const TSQLParserClass *Lexer() { return SQLParserClass<TPgParser>(); }

struct TTextCase {
  const char16_t *In;
  const char16_t *Out;
};

// The base class strips the braces and the clause keyword but renames no function, so these rows
// show scanning alone. Only escape keeps its keyword, since LIKE needs it in the SQL too.
TEST(ODBCMacros, BaseScanning) {
  TODBCMacros Macros(Lexer());
  // Blanks between fn and the function name go, while the blank after d, t, ts, guid, oj or escape
  // stays, hence the leading blank before the date. Comments inside a clause are dropped; outside
  // they stay. Join keywords read within a clause come out in upper case.
  static const TTextCase Cases[] = {
      {u"SELECT {fn ABS(x)} FROM t", u"SELECT ABS(x) FROM t"},
      {u"{FN abs(x)}|{Fn abs(x)}|{ fn abs(x) }", u"abs(x)|abs(x)|abs(x) "},
      {u"{fnx(1)} {f(1)}", u"{fnx(1)} {f(1)}"},
      {u"{fn ABS(x) + 1}", u"ABS(x) + 1"},
      {u"{fn ABS(/* c */ x)}", u"ABS( x)"},
      {u"{fn UCASE({fn LCASE('A')})}", u"UCASE(LCASE('A'))"},
      {u"SELECT * FROM {oj t1 left outer join t2 on t1.a = t2.a}",
       u"SELECT * FROM  t1 LEFT OUTER JOIN t2 ON t1.a = t2.a"},
      {u"{d '2024-01-31'}{t '12:00:00'}{ts '2024-01-31 12:00:00'}{guid 'x'}",
       u" '2024-01-31' '12:00:00' '2024-01-31 12:00:00' 'x'"},
      {u"a LIKE 'x!_%' {escape '!'}", u"a LIKE 'x!_%' ESCAPE  '!'"},
      // Braces in literals, quoted names, comments and dollar-quoted bodies are no clauses.
      {u"SELECT '{fn x}', \"{fn y}\" /* {fn z} */, $${fn w}$$, E'\\'{fn v}' -- {fn u}",
       u"SELECT '{fn x}', \"{fn y}\" /* {fn z} */, $${fn w}$$, E'\\'{fn v}' -- {fn u}"},
      // A clause that is never closed runs to the end of the text.
      {u"SELECT {fn ABS(x) FROM t", u"SELECT ABS(x) FROM t"},
      {u"SELECT {d '2024-01-31'", u"SELECT  '2024-01-31'"},
      // A clause this translator does not know keeps its text inside another one.
      {u"{fn f({xyz 1}, 2)}", u"f({xyz 1}, 2)"},
      {u"{fn}", u"{fn}"},
  };
  for (const TTextCase &C : Cases) {
    SCOPED_TRACE(U8(C.In));
    EXPECT_EQ(U8(test::TranslateEscapes(Macros, C.In)), U8(C.Out));
  }
}

class TKeepSyntaxMacros : public TODBCMacros {
 public:
  using TODBCMacros::TODBCMacros;
  // With this on, the translator writes the clause back with its braces and keyword in place of
  // bare SQL.
  bool KeepOdbcSyntax() const override { return true; }
};

TEST(ODBCMacros, KeepOdbcSyntaxReemitsTheBraces) {
  TKeepSyntaxMacros Macros(Lexer());
  // Two blanks follow d, escape and oj because one is written after the keyword and the clause
  // text still starts with its own.
  static const TTextCase Cases[] = {
      {u"{fn ABS(x)}", u"{fn ABS(x)}"},
      {u"{fn CONVERT(x, SQL_INTEGER)}", u"{fn CONVERT(x, SQL_INTEGER)}"},
      {u"{d '2024-01-31'}", u"{d  '2024-01-31'}"},
      {u"{escape '!'}", u"{escape  '!'}"},
      {u"{oj a LEFT JOIN b ON 1=1}", u"{oj  a LEFT JOIN b ON 1=1}"},
  };
  for (const TTextCase &C : Cases) {
    SCOPED_TRACE(U8(C.In));
    EXPECT_EQ(U8(test::TranslateEscapes(Macros, C.In)), U8(C.Out));
  }
}

// An empty result from ParseMacro means that the clause is not its own to translate. The lexer is
// then left on the first token after the brace that is not blank, so the caller can go on from
// there.
TEST(ODBCMacros, ProcedureCallsAreLeftToTheStatement) {
  TODBCMacros Macros(Lexer());
  struct Case {
    const char16_t *In;
    Integer Token;  // where ParseMacro leaves the lexer
    const char16_t *Lexem;
  };
  // Call comes back as the upper-case keyword, while an unknown word keeps its spelling. A quoted
  // "fn" is a name and so starts no function clause.
  static const Case Cases[] = {
      {u"{call p(1, 'a')}", lxPgCALL, u"CALL"}, {u"{ CALL p}", lxPgCALL, u"CALL"},
      {u"{?= call p(?)}", lxQuestion, u"?"},    {u"{xyz 1}", lexIdent, u"xyz"},
      {u"{\"fn\" x}", lexIdent, u"\"fn\""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.In));
    auto P = Lexer()->Create(C.In);
    P->SetOmitBlank(false);
    P->SetQuotedString(true);
    String L;
    // ParseMacro expects the opening brace to be the current token, so the caller reads it first.
    ASSERT_EQ(P->GetNext(L), lexSymbol);
    EXPECT_EQ(Macros.ParseMacro(*P), u"");
    EXPECT_EQ(P->Token(), C.Token);
    EXPECT_EQ(P->Lexem(), C.Lexem);
  }
  // The statement then reads the procedure name and its arguments.
  auto P = Lexer()->Create(u"{call p(1, 'a', {fn UCASE(x)})}");
  P->SetQuotedString(true);
  String L;
  P->GetNext(L);
  ASSERT_EQ(Macros.ParseMacro(*P), u"");
  ASSERT_EQ(P->GetNext(L), lexIdent);
  std::vector<String> Params;
  // The procedure name is the current token here, and the list is read from behind it. Arguments
  // keep their leading blank and their quotes, and a clause inside one is already translated.
  EXPECT_TRUE(Macros.ParseParams(*P, Params));
  EXPECT_EQ(Params, (std::vector<String>{u"1", u" 'a'", u" UCASE(x)"}));
}

// Translation may swap or repeat arguments: RIGHT writes both of its arguments twice, and LOCATE
// puts the second first. With bare markers the copies would count as further parameters, so once a
// clause holds a marker, the bare markers of the whole statement are numbered.
TEST(ODBCMacros, MarkersOfClausesAreNumbered) {
  struct TCase {
    const char16_t *In;
    bool BackslashEscapes;
    const char16_t *Out;
  };
  // The last two rows differ just in the flag. With it, 'it\'s ?' is one literal and the marker
  // after it is number 2. Without it the literal ends at the quote after the backslash, the ?
  // behind s is number 2, and the next quote opens a literal that hides the last marker. In
  // ?123456 the added blank keeps the new number apart from the digits after it.
  static const TCase Cases[] = {
      {u"SELECT ?, {fn RIGHT(?, ?)}, ?", false, u"SELECT ?1, {fn RIGHT(?2, ?3)}, ?4"},
      {u"SELECT {fn X({fn Y(?)}, ?)}", false, u"SELECT {fn X({fn Y(?1)}, ?2)}"},
      // Nothing to number: no clause holds a marker, or a call's markers are the call's.
      {u"SELECT ?, ?, '{fn X(?)}'", false, u"SELECT ?, ?, '{fn X(?)}'"},
      {u"SELECT {fn X(1)}, ?", false, u"SELECT {fn X(1)}, ?"},
      {u"{call p(?, {fn X(?)})}", false, u"{call p(?, {fn X(?)})}"},
      {u"{? = call p({fn X(?)})}", false, u"{? = call p({fn X(?)})}"},
      // Numbers already written are left alone.
      {u"SELECT {fn X(?2, ?1)}", false, u"SELECT {fn X(?2, ?1)}"},
      // A marker after a backslash is a character; a long run of digits is no number.
      {u"SELECT {fn X(\\?, ?)}", false, u"SELECT {fn X(\\?, ?1)}"},
      {u"SELECT {fn X(?123456)}", false, u"SELECT {fn X(?1 123456)}"},
      // Literals are read as the server reads them.
      {u"SELECT ?, {fn X('it\\'s ?', ?)}", true, u"SELECT ?1, {fn X('it\\'s ?', ?2)}"},
      {u"SELECT ?, {fn X('it\\'s ?', ?)}", false, u"SELECT ?1, {fn X('it\\'s ?2', ?)}"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(U8(C.In));
    EXPECT_EQ(U8(NumberClauseMarkers(C.In, SQLParserClass<TPgParser>(), C.BackslashEscapes)), U8(C.Out));
  }
}

TEST(ODBCMacros, SplitParams) {
  TODBCMacros Macros(Lexer());
  struct Case {
    const char16_t *Args;
    std::vector<String> Params;
  };
  // Text around the list is ignored, and commas inside nested parentheses, quotes or dollar quotes
  // do not split. An empty place beside a comma becomes NULL, but () has no arguments and ( ) has
  // a single blank one. A list that is never closed gives none, even if some arguments were
  // complete.
  const Case Cases[] = {
      {u"()", {}},
      {u"(a, b)", {u"a", u" b"}},
      {u"(a,)", {u"a", u"NULL"}},
      {u"(,a)", {u"NULL", u"a"}},
      {u"(,)", {u"NULL", u"NULL"}},
      {u"( )", {u" "}},
      {u"(g(x, y), z)", {u"g(x, y)", u" z"}},
      {u" x (a) + 1", {u"a"}},
      {u"('a,b', \"c,d\", $$e,f$$)", {u"'a,b'", u" \"c,d\"", u" $$e,f$$"}},
      {u"(a /* , */, b)", {u"a ", u" b"}},
      {u"(a, b", {}},
      {u"(f(a, b)", {}},
      {u"(f(a", {}},
      {u"", {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Args));
    EXPECT_EQ(Macros.SplitParams(C.Args), C.Params);
  }
}

TEST(ODBCMacros, SplitByKeyword) {
  TODBCMacros Macros(Lexer());
  struct Case {
    const char16_t *Text;
    std::vector<String> Parts;
  };
  // The split is made at the first IN outside quotes, and later ones stay in the second part:
  // inner in c in d gives INNER and c in d. Both parts are trimmed, a missing side becomes NULL,
  // and without the keyword there is a single part.
  const Case Cases[] = {
      {u"'b' IN name", {u"'b'", u"name"}},
      {u" 'b'  in  name ", {u"'b'", u"name"}},
      {u"x", {u"x"}},
      {u"IN name", {u"NULL", u"name"}},
      {u"a in", {u"a", u"NULL"}},
      {u"'a in b' in c", {u"'a in b'", u"c"}},
      {u"\"IN\" in c", {u"\"IN\"", u"c"}},
      {u"inner in c in d", {u"INNER", u"c in d"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    EXPECT_EQ(Macros.SplitByKeyword(C.Text, u"IN"), C.Parts);
  }
}

TEST(ODBCMacros, GetSqlTypeByName) {
  struct Case {
    const char16_t *Text;
    SmallInt Code;
    const char16_t *Params;
  };
  // The name must match as a whole word, in either case, so SQL_VARCHAR1 is not SQL_VARCHAR; an
  // unknown name gives 0. What follows a known name is returned trimmed but unchecked, as the lone
  // parenthesis after SQL_CHAR shows.
  static const Case Cases[] = {
      {u" sql_varchar (20) ", 12, u"(20)"},
      {u"SQL_VARCHAR1", 0, u""},
      {u"SQL_BIT", -7, u""},
      {u"SQL_TINYINT", -6, u""},
      {u"SQL_GUID", -11, u""},
      {u"SQL_TYPE_TIMESTAMP", 93, u""},
      {u"SQL_DATE", 9, u""},
      {u"SQL_INTERVAL_YEAR", 101, u""},
      {u"SQL_INTERVAL_DAY_TO_SECOND", 110, u""},
      {u"SQL_INTERVAL_MINUTE_TO_SECOND", 113, u""},
      {u"SQL_WLONGVARCHAR", -10, u""},
      {u"SQL_LONGVARBINARY", -4, u""},
      {u"SQL_NUMERIC(10, 2)", 2, u"(10, 2)"},
      {u"SQL_CHAR(", 1, u"("},
      {u"", 0, u""},
      {u"VARCHAR", 0, u""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    String Params = u"stale";
    EXPECT_EQ(TODBCMacros::GetSqlTypeByName(C.Text, Params), C.Code);
    EXPECT_EQ(U8(Params), U8(C.Params));
  }
}

struct TDialectCase {
  const char16_t *In;
  const char16_t *Pg;
  const char16_t *Redshift;  // null: as PostgreSQL
};

// With too few arguments for its rewrite, a function is at most renamed and keeps what it has:
// LOCATE(x) becomes STRPOS(x). ODBC's LOG is the natural logarithm, which PostgreSQL calls LN, and
// its LENGTH leaves out trailing blanks, hence the RTRIM.
TEST(ODBCMacros, PostgreSQLAndRedshiftTranslations) {
  TODBCPostgreSQLMacros Pg(Lexer());
  // Redshift differs in NOW and current_timestamp, which it casts to timestamp, and in GUIDs,
  // which become CHARACTER(38) since it has no UUID type.
  TODBCRedshiftMacros Rs(Lexer());
  // INSERT on 'abcdef' with 2, 3 and 'x' keeps one character, adds x and goes on at 2 + 3 = 5,
  // giving 'axef'. RIGHT of 2 from a text of length 5 starts at 5 - 2 + 1 = 4. LOCATE from 5
  // searches the tail, so a hit at 3 there is 3 + 5 - 1 = 7 overall, while 0 must stay 0, hence
  // the CASE. DAYOFWEEK adds 1 because dow counts Sunday as 0 and ODBC as 1. SECOND truncates
  // first because the cast to int would round 59.7 to 60.
  static const TDialectCase Cases[] = {
      {u"{fn DATABASE()}", u"CURRENT_DATABASE()", nullptr},
      {u"{fn USER()}", u"CURRENT_USER", nullptr},
      {u"{fn IFNULL(a, b)}", u"COALESCE(a, b)", nullptr},
      {u"{fn CHAR(65)}", u"CHR(65)", nullptr},
      {u"{fn LENGTH(s)}", u"LENGTH(RTRIM(s))", nullptr},
      {u"{fn CONCAT(a, b)}", u"a ||  b", nullptr},
      {u"{fn CONCAT(a, b, c)}", u"a ||  b", nullptr},
      {u"{fn CONCAT(a)}", u"CONCAT(a)", nullptr},
      {u"{fn INSERT(s, 2, 3, 'x')}", u"SUBSTR(s,1, 2-1)|| 'x'||SUBSTR(s, 2+ 3)", nullptr},
      {u"{fn INSERT(s, 2)}", u"SUBSTR(s, 2)", nullptr},
      {u"{fn LCASE(s)}", u"LOWER(s)", nullptr},
      {u"{fn LEFT(name, 3)}", u"SUBSTR(name,1, 3)", nullptr},
      {u"{fn left(name)}", u"SUBSTR(name)", nullptr},
      {u"{fn LOCATE(s1, s2, 5)}",
       u"CASE STRPOS(SUBSTR( s2,  5), s1) WHEN 0 THEN 0 ELSE STRPOS(SUBSTR( s2,  5), s1) + ( 5) - 1 END", nullptr},
      {u"{fn LOCATE('b', name)}", u"STRPOS( name, 'b')", nullptr},
      {u"{fn LOCATE(x)}", u"STRPOS(x)", nullptr},
      {u"{fn OCTET_LENGTH(s)}", u"OCTET_LENGTH(s)", nullptr},
      {u"{fn POSITION('b' IN name)}", u"STRPOS(name,'b')", nullptr},
      {u"{fn POSITION(x)}", u"STRPOS(x)", nullptr},
      {u"{fn RIGHT(s, 2)}", u"SUBSTR(s, LENGTH(s) -  2 + 1,  2)", nullptr},
      {u"{fn RIGHT(s)}", u"SUBSTR(s)", nullptr},
      {u"{fn SPACE(3)}", u"' ' || ' ' || ' '", nullptr},
      {u"{fn SPACE( 2, 9)}", u"' ' || ' '", nullptr},
      {u"{fn SPACE(1)}{fn SPACE(0)}{fn SPACE(-4)}", u"' '' '' '", nullptr},
      {u"{fn SPACE(1001)}", u"REPEAT(' ', 1001)", nullptr},
      {u"{fn SPACE()}", u"SPACE()", nullptr},
      {u"{fn SUBSTRING(s, 1, 2)}", u"SUBSTR(s, 1, 2)", nullptr},
      {u"{fn UCASE(s)}", u"UPPER(s)", nullptr},
      {u"{fn PI()}", u"ACOS(-1)", nullptr},
      {u"{fn LOG(x)}", u"LN(x)", nullptr},
      {u"{fn LOG10(x)}", u"LOG(x)", nullptr},
      {u"{fn RAND(5)}", u"RANDOM()", nullptr},
      {u"{fn TRUNCATE(x, 1)}", u"TRUNC(x, 1)", nullptr},
      {u"{fn DIFFERENCE(a, b)}", u"DIFFERENCE(a, b)", nullptr},
      {u"{fn CURDATE()}{fn CURRENT_DATE()}", u"CURRENT_DATECURRENT_DATE", nullptr},
      {u"{fn CURTIME()}{fn CURRENT_TIME()}", u"CURRENT_TIMECURRENT_TIME", nullptr},
      {u"{fn NOW()}", u"CURRENT_TIMESTAMP", u"CURRENT_TIMESTAMP::timestamp"},
      {u"{fn current_timestamp()}", u"CURRENT_TIMESTAMP", u"CURRENT_TIMESTAMP::timestamp"},
      {u"{fn DAYNAME(d)}", u"TO_CHAR(d, 'Day')", nullptr},
      {u"{fn DAYNAME()}", u"TO_CHAR()", nullptr},
      {u"{fn DAYOFWEEK(d)}", u"(DATE_PART('dow', d)::int + 1)", nullptr},
      {u"{fn DAYOFWEEK(d, e)}", u"DATE_PART(d, e)", nullptr},
      {u"{fn DAYOFMONTH(d)}", u"TO_CHAR(d, 'DD')::int", nullptr},
      {u"{fn DAYOFYEAR(d)}", u"DATE_PART('doy', d)::int", nullptr},
      {u"{fn EXTRACT(YEAR FROM d)}", u"TRUNC(EXTRACT(YEAR FROM d))::int", nullptr},
      {u"{fn YEAR(d)}", u"EXTRACT(YEAR FROM(d))::int", nullptr},
      {u"{fn QUARTER(d)}", u"EXTRACT(QUARTER FROM(d))::int", nullptr},
      {u"{fn Month(d)}", u"EXTRACT(MONTH FROM(d))::int", nullptr},
      {u"{fn WEEK(d)}", u"EXTRACT(WEEK FROM(d))::int", nullptr},
      {u"{fn HOUR(d)}", u"EXTRACT(HOUR FROM(d))::int", nullptr},
      {u"{fn MINUTE(d)}", u"EXTRACT(MINUTE FROM(d))::int", nullptr},
      {u"{fn SECOND(d)}", u"TRUNC(EXTRACT(SECOND FROM(d)))::int", nullptr},
      {u"{fn MONTHNAME(d)}", u"TO_CHAR((d), 'Month')", nullptr},
      {u"{fn abs(x)}", u"abs(x)", nullptr},
      {u"{fn MyFunc(x, y) }", u"MyFunc(x, y) ", nullptr},
      // Nested clauses are translated first.
      {u"{fn LEFT({fn UCASE(name)}, 2)}", u"SUBSTR(UPPER(name),1, 2)", nullptr},
      {u"{fn CONCAT({fn SPACE(2)}, 'a')}", u"' ' || ' ' ||  'a'", nullptr},
      {u"{fn CONVERT({fn NOW()}, SQL_VARCHAR)}", u"CAST(CURRENT_TIMESTAMP AS VARCHAR)",
       u"CAST(CURRENT_TIMESTAMP::TIMESTAMP AS VARCHAR)"},
      // Literals, GUIDs, outer joins and LIKE escapes.
      {u"{d '2024-01-31'}", u"CAST( '2024-01-31' AS DATE)", nullptr},
      {u"{t '12:34:56'}", u"CAST( '12:34:56' AS TIME)", nullptr},
      {u"{ts '2024-01-31 12:34:56.5'}", u"CAST( '2024-01-31 12:34:56.5' AS TIMESTAMP)", nullptr},
      {u"{guid '6f9619ff-8b86-d011-b42d-00c04fc964ff'}", u"CAST( '6f9619ff-8b86-d011-b42d-00c04fc964ff' AS UUID)",
       u"CAST( '6f9619ff-8b86-d011-b42d-00c04fc964ff' AS CHARACTER(38))"},
      {u"{oj a left join b on a.x = b.x}", u" a LEFT JOIN b ON a.x = b.x", nullptr},
      {u"{escape '!'}", u"ESCAPE  '!'", nullptr},
  };
  for (const TDialectCase &C : Cases) {
    SCOPED_TRACE(U8(C.In));
    EXPECT_EQ(U8(test::TranslateEscapes(Pg, C.In)), U8(C.Pg));
    EXPECT_EQ(U8(test::TranslateEscapes(Rs, C.In)), U8(C.Redshift != nullptr ? C.Redshift : C.Pg));
  }

  // SPACE(300) is one blank literal and 299 more joined to it.
  String Many = test::TranslateEscapes(Pg, u"{fn SPACE(300)}");
  String Expected = u"' '";
  for (int I = 1; I < 300; ++I) {
    Expected += u" || ' '";
  }
  EXPECT_EQ(Many, Expected);
}

TEST(ODBCMacros, ConvertToEachType) {
  TODBCPostgreSQLMacros Pg(Lexer());
  TODBCRedshiftMacros Rs(Lexer());
  // CHAR without a length becomes VARCHAR because a bare CHAR is one character long and would cut
  // the value. NUMERIC and DECIMAL get 38,4 by default; on Redshift a bare one has scale 0 and
  // would lose the fraction. TINYINT becomes SMALLINT, as the server has no one-byte integer.
  // TO_TIMESTAMP returns a value with time zone, which the Redshift cast takes off. An unknown
  // type raises no error here but is written through after a comma.
  static const TDialectCase Cases[] = {
      {u"SQL_CHAR", u"CAST(x AS VARCHAR)", nullptr},
      {u"sql_char", u"CAST(x AS VARCHAR)", nullptr},
      {u"SQL_CHAR(3)", u"CAST(x AS CHAR(3))", nullptr},
      {u"SQL_WCHAR(3)", u"CAST(x AS CHAR(3))", nullptr},
      {u"SQL_VARCHAR(20)", u"CAST(x AS VARCHAR(20))", nullptr},
      {u"SQL_WVARCHAR", u"CAST(x AS VARCHAR)", nullptr},
      {u"SQL_NUMERIC", u"CAST(x AS NUMERIC(38,4))", nullptr},
      {u"SQL_NUMERIC(10,2)", u"CAST(x AS NUMERIC(10,2))", nullptr},
      {u"SQL_DECIMAL", u"CAST(x AS DECIMAL(38,4))", nullptr},
      {u"SQL_DECIMAL(5)", u"CAST(x AS DECIMAL(5))", nullptr},
      {u"SQL_INTEGER", u"CAST(x AS INT)", nullptr},
      {u"SQL_SMALLINT", u"CAST(x AS SMALLINT)", nullptr},
      {u"SQL_TINYINT", u"CAST(x AS SMALLINT)", nullptr},
      {u"SQL_FLOAT", u"CAST(x AS FLOAT)", nullptr},
      {u"SQL_REAL", u"CAST(x AS REAL)", nullptr},
      {u"SQL_DOUBLE", u"CAST(x AS FLOAT)", nullptr},
      {u"SQL_BIGINT", u"CAST(x AS BIGINT)", nullptr},
      {u"SQL_BIT", u"CAST(x AS BIT)", nullptr},
      {u"SQL_DATE", u"TO_DATE(x, 'YYYY-MM-DD')", nullptr},
      {u"SQL_TYPE_DATE", u"TO_DATE(x, 'YYYY-MM-DD')", nullptr},
      {u"SQL_TIME", u"TO_TIMESTAMP(x, 'HH24:MI:SS')::time", nullptr},
      {u"SQL_TYPE_TIME", u"TO_TIMESTAMP(x, 'HH24:MI:SS')::time", nullptr},
      {u"SQL_TIMESTAMP", u"TO_TIMESTAMP(x, 'YYYY-MM-DD HH24:MI:SS')",
       u"TO_TIMESTAMP(x, 'YYYY-MM-DD HH24:MI:SS')::timestamp"},
      {u"SQL_TYPE_TIMESTAMP", u"TO_TIMESTAMP(x, 'YYYY-MM-DD HH24:MI:SS')",
       u"TO_TIMESTAMP(x, 'YYYY-MM-DD HH24:MI:SS')::timestamp"},
      {u"SQL_LONGVARCHAR", u"CAST(x AS TEXT)", nullptr},
      {u"SQL_WLONGVARCHAR", u"CAST(x AS TEXT)", nullptr},
      {u"SQL_GUID", u"CAST(x AS TEXT)", u"CAST(x AS CHARACTER(38))"},
      {u"SQL_BINARY", u"CAST(x AS BYTEA)", u"CAST(x AS VARBYTE)"},
      {u"SQL_VARBINARY", u"CAST(x AS BYTEA)", u"CAST(x AS VARBYTE)"},
      {u"SQL_LONGVARBINARY", u"CAST(x AS BYTEA)", u"CAST(x AS VARBYTE)"},
      {u"SQL_INTERVAL_YEAR", u"CAST(x AS INTERVAL YEAR)", nullptr},
      {u"SQL_INTERVAL_MONTH", u"CAST(x AS INTERVAL MONTH)", nullptr},
      {u"SQL_INTERVAL_DAY", u"CAST(x AS INTERVAL DAY)", nullptr},
      {u"SQL_INTERVAL_HOUR", u"CAST(x AS INTERVAL HOUR)", nullptr},
      {u"SQL_INTERVAL_MINUTE", u"CAST(x AS INTERVAL MINUTE)", nullptr},
      {u"SQL_INTERVAL_SECOND", u"CAST(x AS INTERVAL SECOND)", nullptr},
      {u"SQL_INTERVAL_YEAR_TO_MONTH", u"CAST(x AS INTERVAL YEAR TO MONTH)", nullptr},
      {u"SQL_INTERVAL_DAY_TO_HOUR", u"CAST(x AS INTERVAL DAY TO HOUR)", nullptr},
      {u"SQL_INTERVAL_DAY_TO_MINUTE", u"CAST(x AS INTERVAL DAY TO MINUTE)", nullptr},
      {u"SQL_INTERVAL_DAY_TO_SECOND", u"CAST(x AS INTERVAL DAY TO SECOND)", nullptr},
      {u"SQL_INTERVAL_HOUR_TO_MINUTE", u"CAST(x AS INTERVAL HOUR TO MINUTE)", nullptr},
      {u"SQL_INTERVAL_HOUR_TO_SECOND", u"CAST(x AS INTERVAL HOUR TO SECOND)", nullptr},
      {u"SQL_INTERVAL_MINUTE_TO_SECOND", u"CAST(x AS INTERVAL MINUTE TO SECOND)", nullptr},
      {u"SQL_FOO", u"CAST(x,SQL_FOO)", nullptr},
      {u" SQL_FOO (1) ", u"CAST(x, SQL_FOO (1) )", nullptr},
  };
  for (const TDialectCase &C : Cases) {
    SCOPED_TRACE(U8(C.In));
    EXPECT_EQ(U8(Pg.TranslateConvert(u"x", C.In)), U8(C.Pg));
    EXPECT_EQ(U8(Rs.TranslateConvert(u"x", C.In)), U8(C.Redshift != nullptr ? C.Redshift : C.Pg));
  }

  // A missing type is written as UNKNOWN and a missing value as NULL, and a third argument is
  // ignored. In the interval rows just the plain numbers are put in quotes; the column a.b and the
  // literal '1-2' go through as they are.
  static const TDialectCase Clauses[] = {
      {u"{fn CONVERT(x, SQL_VARCHAR(20))}", u"CAST(x AS VARCHAR(20))", nullptr},
      {u"{fn CONVERT(x, sql_char)}", u"CAST(x AS VARCHAR)", nullptr},
      {u"{fn CONVERT(x)}", u"CAST(x,UNKNOWN)", nullptr},
      {u"{fn CONVERT()}", u"CAST(NULL,UNKNOWN)", nullptr},
      {u"{fn CONVERT(x, SQL_FOO)}", u"CAST(x, SQL_FOO)", nullptr},
      {u"{fn CONVERT(x, SQL_INTEGER, 1)}", u"CAST(x AS INT)", nullptr},
      {u"{fn CONVERT(x, SQL_TIMESTAMP)}", u"TO_TIMESTAMP(x, 'YYYY-MM-DD HH24:MI:SS')",
       u"TO_TIMESTAMP(x, 'YYYY-MM-DD HH24:MI:SS')::timestamp"},
      // A number becomes a literal, which the server reads by the interval's fields.
      {u"{fn CONVERT( -2.5, SQL_INTERVAL_SECOND)}", u"CAST('-2.5' AS INTERVAL SECOND)", nullptr},
      {u"{fn CONVERT(5, SQL_INTERVAL_DAY)}", u"CAST('5' AS INTERVAL DAY)", nullptr},
      {u"{fn CONVERT('1-2', SQL_INTERVAL_YEAR_TO_MONTH)}", u"CAST('1-2' AS INTERVAL YEAR TO MONTH)", nullptr},
      {u"{fn CONVERT(a.b, SQL_INTERVAL_DAY)}", u"CAST(a.b AS INTERVAL DAY)", nullptr},
  };
  for (const TDialectCase &C : Clauses) {
    SCOPED_TRACE(U8(C.In));
    EXPECT_EQ(U8(test::TranslateEscapes(Pg, C.In)), U8(C.Pg));
    EXPECT_EQ(U8(test::TranslateEscapes(Rs, C.In)), U8(C.Redshift != nullptr ? C.Redshift : C.Pg));
  }
}

// The count is expanded while translating, so it must be known by then: a marker or a column is
// refused and not sent on to the server.
TEST(ODBCMacros, SpaceCountMustBeADecimalInteger) {
  TODBCRedshiftMacros Rs(Lexer());
  // 2147483648 is one more than a signed 32-bit integer holds. In (,) the first argument is empty
  // and reaches the conversion as NULL. A trailing blank is refused, while the leading one in
  // SPACE( 2, 9) of the translation table is accepted.
  static const TTextCase Cases[] = {
      {u"SELECT {fn SPACE(3 )}", u"'3 ' is not a valid integer value"},
      {u"SELECT {fn SPACE(x)}", u"'x' is not a valid integer value"},
      {u"SELECT {fn SPACE(?)}", u"'?' is not a valid integer value"},
      {u"SELECT {fn SPACE($1)}", u"'$1' is not a valid integer value"},
      {u"SELECT {fn SPACE(0x10)}", u"'0x10' is not a valid integer value"},
      {u"SELECT {fn SPACE(2147483648)}", u"'2147483648' is not a valid integer value"},
      {u"SELECT {fn SPACE(,)}", u"'NULL' is not a valid integer value"},
      {u"SELECT {fn CONCAT({fn SPACE(-)}, 'a')}", u"'-' is not a valid integer value"},
  };
  for (const TTextCase &C : Cases) {
    SCOPED_TRACE(U8(C.In));
    try {
      String Out = test::TranslateEscapes(Rs, C.In);
      ADD_FAILURE() << "translated to " << U8(Out);
    } catch (const EConvertError &E) {
      EXPECT_EQ(U8(E.Message()), U8(C.Out));
    }
  }
}

TEST(ODBCMacros, DeepNestingIsRefusedNotACrash) {
  TODBCRedshiftMacros Rs(Lexer());
  // Puts Levels openings and as many closings round the inner text: two levels of parentheses
  // round x give ((x)).
  auto Nested = [](int Levels, StringView Open, StringView Inner, StringView Close) {
    String S;
    for (int I = 0; I < Levels; ++I) {
      S += Open;
    }
    S += Inner;
    for (int I = 0; I < Levels; ++I) {
      S += Close;
    }
    return S;
  };
  // Real statements nest far less than the limit.
  EXPECT_EQ(test::TranslateEscapes(Rs, Nested(50, u"{fn UCASE(", u"x", u")}")), Nested(50, u"UPPER(", u"x", u")"));
  EXPECT_EQ(test::TranslateEscapes(Rs, u"{fn ABS" + Nested(150, u"(", u"x", u")") + u"}"),
            u"ABS" + Nested(150, u"(", u"x", u")"));
  // A thousand levels must raise an exception before the nesting can exhaust the stack. The limit
  // lies somewhere between 50 and 1000 for clauses and between 150 and 1000 for parentheses; these
  // tests do not fix it closer.
  EXPECT_THROW(test::TranslateEscapes(Rs, Nested(1000, u"{fn UCASE(", u"x", u")}")), Exception);
  EXPECT_THROW(test::TranslateEscapes(Rs, u"{fn ABS" + Nested(1000, u"(", u"x", u")") + u"}"), Exception);
  EXPECT_THROW((void)Rs.SplitParams(Nested(1000, u"(", u"x", u")")), Exception);
}

TEST(ODBCMacros, FuzzCheckOnSeeds) {
  // Clauses cut off at different points, braces in odd places, literals with backslashes and
  // markers already numbered. The translation may be meaningless, but the checker's rules must
  // hold, and an empty string means that they do.
  static const char16_t *Seeds[] = {
      u"",
      u"SELECT 1",
      u"{",
      u"}",
      u"{fn",
      u"{fn ABS(",
      u"{fn CONVERT(x, SQL_INTERVAL_DAY",
      u"{fn LOCATE(a, b, {fn SPACE(2)})}",
      u"{oj {d '2024-01-01'} {",
      u"{fn f({x}}})}",
      u"{call p({fn x()}, ?)}",
      u"SELECT E'\\' || $a$}$a$ || '{' /* { */ -- {",
      u"{fn POSITION((a IN b) IN c)}",
      u"{fn SPACE(99999999)}",
      u"SELECT ?, {fn RIGHT(?, ?5)}, '\\'?', ?1",
      u"SELECT {fn LOCATE(?, 'it\\'s ?')} ?7, \\?, ?",
      u"\u0001",
  };
  for (const char16_t *Seed : Seeds) {
    SCOPED_TRACE(U8(Seed));
    EXPECT_EQ(test::CheckEscapeClauses(Seed), "");
  }
}

}  // namespace
}  // namespace qn
