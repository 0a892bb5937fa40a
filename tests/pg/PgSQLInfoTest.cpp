// The PostgreSQL dialect: lower-case identifiers, ONLY and CROSS JOIN in table lists,
// "::" casts in select lists, and schema search paths.
#include <gtest/gtest.h>

#include "pg/PgParser.h"
#include "pg/PgSQLInfo.h"

namespace qn {
namespace {

// Tests compare in UTF-8, so results match narrow literals and can be streamed into SCOPED_TRACE.
std::string U8(StringView S) { return StringToUtf8(S); }

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The table and column helpers below share this one object, while the identifier tests go through
// PgSQLInfo().
const TPgSQLInfo &Dialect() {
  static const TPgSQLInfo Info(SQLParserClass<TPgParser>());
  return Info;
}

TEST(PgSQLInfo, LowerCaseIdentifiers) {
  const TPgSQLInfo &Info = PgSQLInfo();
  EXPECT_EQ(Info.IdentCase(), TIdentCase::icLower);
  EXPECT_TRUE(Info.OnlyBeforeTableAllowed());
  struct Case {
    const char16_t *Value;
    bool QuotesNeeded;
    const char16_t *Normalized;  // NormalizeName(Value, False, False)
    const char16_t *Plain;       // NormalizeName(Value, False, True)
  };
  // An unquoted name folds to lower case, so Orders needs quotes to keep its capital, and without
  // them it normalizes to orders. A quoted part keeps its case, and the last argument decides
  // whether its quotes stay. Each part of a dotted name is handled by itself: in Public."T x" only
  // the first part folds. A quote inside a name is doubled when the name is wrapped, so a"b
  // becomes "a""b".
  static const Case Cases[] = {
      {u"orders", false, u"orders", u"orders"},
      {u"Orders", true, u"orders", u"orders"},
      {u"\"Orders\"", true, u"\"Orders\"", u"Orders"},
      {u"Public.\"T x\"", true, u"public.\"T x\"", u"public.T x"},
      {u"t$1", false, u"t$1", u"t$1"},
      {u"a\"b", true, u"\"a\"\"b\"", u"a\"b"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Value));
    EXPECT_EQ(Info.QuotesNeeded(C.Value), C.QuotesNeeded);
    EXPECT_EQ(U8(Info.NormalizeName(C.Value, false, false)), U8(C.Normalized));
    EXPECT_EQ(U8(Info.NormalizeName(C.Value, false, true)), U8(C.Plain));
  }
  // Unlike NormalizeName, this takes the text as the exact name: the capitals are kept by quoting,
  // not folded away.
  EXPECT_EQ(Info.QuoteIfNeed(u"MyTable"), u"\"MyTable\"");
}

TEST(PgSQLInfo, QuoteSchemasIfNeed) {
  struct Case {
    const char16_t *Value;
    const char16_t *Path;
    std::vector<String> Values;
  };
  // The returned path quotes a name only where it must, while the list receives the bare names: S2
  // appears as "S2" in the path and as S2 in the list. Blanks and comments around a name are
  // dropped, and keywords such as select pass as plain names.
  const Case Cases[] = {
      {u"s1, S2", u"s1,\"S2\"", {u"s1", u"S2"}},
      {u"\"$user\", public", u"\"$user\",public", {u"$user", u"public"}},
      {u" a /* c */ , \"My Schema\" ", u"a,\"My Schema\"", {u"a", u"My Schema"}},
      {u"select, from", u"select,from", {u"select", u"from"}},
      {u"", u"", {}},
      // Anything that is no plain name ends up inside one quoted name.
      {u"x; DROP TABLE t", u"\"x;DROPTABLEt\"", {u"x;DROPTABLEt"}},
      {u"\"a\"; drop", u"\"\"\"a\"\";drop\"", {u"\"a\";drop"}},
      {u"'lit'", u"\"'lit'\"", {u"'lit'"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Value));
    // The leftover entry shows that the list is replaced, not appended to, even when the path is
    // empty.
    std::vector<String> Values{u"stale"};
    EXPECT_EQ(U8(PgSQLInfo().QuoteSchemasIfNeed(C.Value, Values)), U8(C.Path));
    EXPECT_EQ(Values, C.Values);
  }
}

std::string Tables(StringView SQL) {
  TRkTablesInfo T;
  Dialect().ParseTablesInfo(SQL, T);
  std::string S;
  for (Integer I = 0; I < T.Count(); ++I) {
    S += (I ? "; " : "") + U8(T[I]->TableName());
    if (!T[I]->TableAlias().empty()) {
      S += " " + U8(T[I]->TableAlias());
    }
  }
  return S;
}

TEST(PgSQLInfo, ParseTablesInfo) {
  struct Case {
    const char16_t *SQL;
    const char *Expected;
  };
  // Words such as CROSS, LIMIT, WINDOW, EXCEPT and FOR must not be taken for aliases. Function
  // calls, subqueries and dollar-quoted texts in the list yield no table, and a FROM inside a
  // string literal starts no new list.
  static const Case Cases[] = {
      {u"SELECT * FROM ONLY Parent p CROSS JOIN child", "parent p; child"},
      {u"SELECT * FROM a JOIN b ON a.id::int = b.id::int LIMIT 10", "a; b"},
      {u"SELECT * FROM t WINDOW w AS (PARTITION BY x)", "t"},
      {u"SELECT * FROM t1 EXCEPT SELECT * FROM t2", "t1"},
      {u"SELECT * FROM t FOR UPDATE", "t"},
      {u"SELECT * FROM s.\"Mixed\" AS m, generate_series(1, 3) g", "s.\"Mixed\" m"},
      {u"SELECT * FROM (SELECT * FROM hidden) AS d, $$FROM x$$::text y, t", "t"},
      {u"SELECT * FROM t WHERE s = E'it\\'s FROM u'", "t"},
      {u"SELECT * FROM tab_1 \"Alias\" LEFT JOIN tab_2 ON TRUE", "tab_1 \"Alias\"; tab_2"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    EXPECT_EQ(Tables(C.SQL), C.Expected);
  }
}

std::string Columns(StringView SQL) {
  TRkColumnsInfo C;
  Dialect().ParseColumnsInfo(SQL, C);
  std::string S;
  for (Integer I = 0; I < C.Count(); ++I) {
    const TRkColumnInfo *Col = C.GetItem(I);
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

TEST(PgSQLInfo, ParseColumnsInfoReadsCastColumnsAsPlainColumns) {
  struct Case {
    const char16_t *SQL;
    const char *Expected;
  };
  // The whole type is skipped with the cast, including a second word or a size: in c::double
  // precision y the alias is y, not precision. Only a cast on a bare column is dropped; a + 1::int
  // stays an expression, as does a single colon. An escaped quote in an E string keeps the
  // following comma and FROM inside the literal, so k is the second column.
  static const Case Cases[] = {
      {u"SELECT a::int, t.b::text AS x, c::double precision y, d::numeric(10,2), e::character varying(5) f FROM t",
       "a | t.b as x | c as y | d | e as f"},
      {u"SELECT \"Id\"::int8, Name FROM t", "Id | name"},
      {u"SELECT a: b FROM t", "expr a:b"},
      {u"SELECT a + 1::int AS s FROM t", "expr a+1::INT as s"},
      {u"SELECT E'x\\', FROM', k FROM t", "expr E'x\\', FROM' | k"},
      {u"SELECT $$a, b$$ AS v, w FROM t", "expr $$a, b$$ as v | w"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.SQL));
    EXPECT_EQ(Columns(C.SQL), C.Expected);
  }
}

}  // namespace
}  // namespace qn
