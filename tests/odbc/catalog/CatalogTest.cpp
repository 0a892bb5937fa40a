// The catalog object's type tables, column-attribute rules and the texts of its catalog
// queries (filters, quoting, patterns and the server-version forms).
#include <gtest/gtest.h>

#include <sqlext.h>

#include "odbc/dialect/ODBC_RedshiftMetaData.h"
#include "odbc/support/DescTestSupport.h"
#include "pg/PgClasses.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::TDescFixture;

// Comparing as UTF-8 std::string lets a failed check print readable text.
std::string U8(const String &S) { return StringToUtf8(S); }

// Creates the metadata of one dialect on the fixture's connection. The tests declare the fixture
// first, so the metadata is destroyed before the connection it was made from.
template <class T>
std::unique_ptr<TODBCMetaData> MakeMetaData(TDescFixture &F) {
  return TODBCMetaData::Create<T>(F.Connection());
}

// The marker keeps a null apart from an empty string, which AsString alone might not show.
String NameOr(const Variant &V) { return V.IsNull() ? String(u"<null>") : V.AsString(); }

TEST(CatalogTypeInfo, RedshiftTableRowsInOrder) {
  TDescFixture F;
  auto M = MakeMetaData<TODBCRedshiftMetaData>(F);
  // The order is part of the expectation. After UNKNOWN at row 0 the rows ascend by concise type,
  // and the checks after the loop address rows by position, so a row added in the middle shifts
  // them. Type and SqlType differ for dates and times: date has 91 as its concise type but 9 as
  // its SQL type, with the kind told by the datetime sub-code.
  static const struct {
    const char16_t *Name;
    SmallInt Type;
    Integer Size;
    const char16_t *Local;
    SmallInt SqlType;
    SmallInt Nullable;
    const char16_t *Radix;
  } Rows[] = {
      {u"UNKNOWN", 0, 2147483647, u"UNKNOWN", 0, 1, u"<null>"},
      {u"character varying", -9, 65535, u"varchar", -9, 1, u"<null>"},
      {u"text", -9, 256, u"text", -9, 1, u"<null>"},
      {u"character", -8, 4096, u"bpchar", -8, 1, u"<null>"},
      {u"boolean", -7, 1, u"bool", -7, 1, u"<null>"},
      {u"bigint", -5, 19, u"int8", -5, 1, u"10"},
      {u"character", 1, 4096, u"bpchar", 1, 1, u"<null>"},
      {u"numeric", 3, 38, u"numeric", 3, 1, u"10"},
      {u"decimal", 3, 38, u"numeric", 3, 1, u"10"},
      {u"integer", 4, 10, u"int4", 4, 1, u"10"},
      {u"smallint", 5, 5, u"int2", 5, 1, u"10"},
      {u"real", 7, 7, u"real", 7, 1, u"10"},
      {u"double precision", 8, 15, u"float8", 8, 1, u"10"},
      {u"character varying", 12, 65535, u"varchar", 12, 1, u"<null>"},
      {u"text", 12, 256, u"text", 12, 1, u"<null>"},
      {u"date", 91, 10, u"date", 9, 1, u"<null>"},
      {u"time", 92, 15, u"time", 9, 1, u"<null>"},
      {u"timetz", 92, 15, u"timetz", 9, 1, u"<null>"},
      {u"timestamp", 93, 26, u"timestamp", 9, 1, u"<null>"},
      {u"timestamptz", 93, 26, u"timestamptz", 9, 1, u"<null>"},
  };
  // A different count has to stop the test here, because the loop indexes both tables with the
  // same number.
  ASSERT_EQ(M->TypeInfos().size(), std::size(Rows));
  for (size_t I = 0; I < std::size(Rows); ++I) {
    SCOPED_TRACE(I);
    const TODBCTypeInfo &R = M->TypeInfos()[I];
    EXPECT_EQ(U8(R.TypeName), U8(Rows[I].Name));
    EXPECT_EQ(R.ConciseType, Rows[I].Type);
    EXPECT_EQ(R.ColumnSize.AsInteger(), Rows[I].Size);
    EXPECT_EQ(U8(NameOr(R.LocalTypeName)), U8(Rows[I].Local));
    EXPECT_EQ(R.SqlType, Rows[I].SqlType);
    EXPECT_EQ(R.Nullable, Rows[I].Nullable);
    EXPECT_EQ(U8(NameOr(R.NumPrecRadix)), U8(Rows[I].Radix));
    // Text comparisons on the server tell case; text and time rows name the kinds they describe.
    const bool Text = R.LiteralPrefix.IsNull() ? false : R.SqlDatetimeSub.IsNull();
    // Text is true for a row with a literal prefix and no datetime sub-code. The bigint row fails
    // the first condition, having no prefix, and the date row fails the second, having sub-code 1.
    EXPECT_EQ(R.CaseSensitive, Text ? 1 : 0);
    // The list of internal sub-types is empty exactly where a row is neither text nor of type 92
    // or 93. So integer and date rows list none, while time and timestamp rows must list some.
    EXPECT_EQ(R.InternalSubTypes.empty(), !Text && (R.ConciseType != 92 && R.ConciseType != 93));
  }
  // The numbers are positions in Rows above: 15 is date, 1 and 13 are the two character varying
  // rows, 5 is bigint, 14 is text and 6 is character. Character varying asks for "max length" and
  // character for "length", while text takes no parameter.
  EXPECT_EQ(U8(NameOr(M->TypeInfos()[15].SqlDatetimeSub)), "1");
  EXPECT_EQ(U8(NameOr(M->TypeInfos()[1].LiteralPrefix)), "'");
  EXPECT_TRUE(M->TypeInfos()[5].LiteralPrefix.IsNull());
  EXPECT_EQ(U8(NameOr(M->TypeInfos()[13].CreateParams)), "max length");
  EXPECT_EQ(U8(NameOr(M->TypeInfos()[14].CreateParams)), "<null>");
  EXPECT_EQ(U8(NameOr(M->TypeInfos()[6].CreateParams)), "length");
}

TEST(CatalogTypeInfo, PostgreSQLTableDerivedRowsAndVersions) {
  // Row positions stay the same between ODBC versions and the codes change: row 17 is date in
  // both, with 91 for ODBC 3 and 9 for ODBC 2. The bigserial row has size 20 where bigint has 19,
  // as one more digit is allowed for an unsigned value.
  static const struct {
    Integer Version;
    size_t Row;
    const char16_t *Name;
    SmallInt Type;
    Integer Size;
  } Cases[] = {
      {SQL_OV_ODBC3, 11, u"bigserial", -5, 20},
      {SQL_OV_ODBC3, 7, u"bigint", -5, 19},
      {SQL_OV_ODBC3, 17, u"date", 91, 10},
      {SQL_OV_ODBC2, 17, u"date", 9, 10},
      {SQL_OV_ODBC2, 18, u"time", 10, 8},
      {SQL_OV_ODBC2, 19, u"timestamp", 11, 26},
      {SQL_OV_ODBC3, 1, u"text", -1, 2147483647},
      {SQL_OV_ODBC3, 29, u"interval day to second", 110, 15},
      {SQL_OV_ODBC3, 32, u"interval minute to second", 113, 9},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(U8(C.Name));
    // The type codes follow the ODBC version given to the fixture, so each case builds its own
    // fixture and metadata.
    TDescFixture F(C.Version);
    auto M = MakeMetaData<TODBCPostgreSQLMetaData>(F);
    // The highest row read by the cases is 32, so the count is asserted before indexing.
    ASSERT_EQ(M->TypeInfos().size(), 33U);
    const TODBCTypeInfo &R = M->TypeInfos()[C.Row];
    EXPECT_EQ(U8(R.TypeName), U8(C.Name));
    EXPECT_EQ(R.ConciseType, C.Type);
    EXPECT_EQ(R.ColumnSize.AsInteger(), C.Size);
  }
  TDescFixture F;
  auto M = MakeMetaData<TODBCPostgreSQLMetaData>(F);
  // Serial is reported as unsigned and auto-unique, unlike a plain integer column.
  EXPECT_EQ(M->TypeInfos()[10].UnsignedAttribute.AsInteger(), 1);  // serial
  EXPECT_EQ(M->TypeInfos()[10].AutoUniqueValue.AsInteger(), 1);
  // The SQL type of double precision is SQL_FLOAT here, although the Redshift table above gives 8
  // for its row.
  EXPECT_EQ(M->TypeInfos()[16].SqlType, SQL_FLOAT);  // double precision
  EXPECT_EQ(M->TypeInfos()[25].SqlDatetimeSub.AsInteger(), 6);
}

TEST(CatalogTypeInfo, TypeInfoIndexPicksRows) {
  TDescFixture F;
  auto Pg = MakeMetaData<TODBCPostgreSQLMetaData>(F);
  auto Rs = MakeMetaData<TODBCRedshiftMetaData>(F);
  // Type, internal sub-type and size together select a row. Redshift has two rows for SQL_VARCHAR,
  // and the sub-type decides between them: dtMemo gives text, dtAStr gives character varying. A
  // size that matches no row does not prevent a result, as integer with size 99 shows. The code
  // 555 ends at UNKNOWN, but SQL_NUMERIC still gets a name although the Redshift table lists
  // numeric under 3.
  static const struct {
    bool Redshift;
    Integer Type;
    Word Sub;
    UInt64 Size;
    const char16_t *Name;
  } Cases[] = {
      {false, SQL_VARCHAR, dtWStr, 0, u"character varying"},
      {false, SQL_LONGVARCHAR, dtWStr, 0, u"character varying"},  // a row of another type lists the sub-type
      {false, SQL_INTEGER, 0, 10, u"integer"},
      {false, SQL_INTEGER, 0, 99, u"integer"},  // the first row of the type
      {false, 555, 0, 0, u"UNKNOWN"},
      {true, SQL_VARCHAR, 0, 65535, u"character varying"},
      {true, SQL_VARCHAR, dtAStr, 12, u"character varying"},
      {true, SQL_VARCHAR, dtMemo, 0, u"text"},  // a text column goes by its own name
      {true, SQL_WVARCHAR, dtWStr, 100, u"character varying"},
      {true, SQL_WVARCHAR, dtWideMemo, 0, u"text"},
      {true, SQL_WCHAR, 0, 0, u"character"},
      {true, SQL_CHAR, dtFixedChar, 5, u"character"},
      {true, SQL_BIT, 0, 1, u"boolean"},
      {true, SQL_TYPE_TIMESTAMP, dtPgTimeStampTZ, 0, u"timestamptz"},
      {true, SQL_TYPE_TIME, 0, 0, u"time"},
      {true, SQL_NUMERIC, 0, 0, u"numeric"},  // a type of no row goes by the server's name
      {true, 555, 0, 0, u"UNKNOWN"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(U8(C.Name));
    TODBCMetaData &M = C.Redshift ? *Rs : *Pg;
    const Integer Row = M.GetTypeInfoIndex(C.Type, C.Sub, C.Size);
    // The index is turned into a name in two ways that must agree, also for a type without a row.
    // Going through these methods and not through TypeInfos() directly is what makes that case
    // work.
    EXPECT_EQ(U8(M.TypeNameOf(Row)), U8(C.Name));
    EXPECT_EQ(U8(M.GetDescTypeInfo(Row).TypeName), U8(C.Name));
  }
}

TEST(CatalogTypeInfo, ColumnAttributeRules) {
  TDescFixture F;
  auto M = MakeMetaData<TODBCRedshiftMetaData>(F);
  // A timestamp takes 19 characters, plus a point and six digits at scale 6: 26. A bigint shows 19
  // digits and a sign, while the unsigned one shows 20 digits and no sign. DECIMAL(12,2) needs 12
  // digits, a sign and a point: 14. Wide text counts two bytes per character, so 10 gives 20, but
  // doubling 1073741824 would pass the largest Integer, and the result stays at 2147483647. A
  // length of 0 selects the type's default size.
  static const struct {
    SmallInt Type;
    Integer Length;
    Integer Scale;
    bool Unsigned;
    Integer ColumnSize;
    Integer DisplaySize;
    Integer Octet;  // -1: null
  } Cases[] = {
      {SQL_TYPE_TIMESTAMP, 0, 6, false, 26, 26, 16},
      {SQL_TYPE_TIMESTAMP, 0, 0, false, 19, 19, 16},
      {SQL_VARBINARY, 10, 0, false, 10, 10, 10},
      {SQL_VARBINARY, 0, 0, false, 4000, 8000, 4000},
      {SQL_WVARCHAR, 10, 0, false, 10, 10, 20},
      {SQL_WLONGVARCHAR, 0, 0, false, 1073741823, 1073741823, 2147483646},
      {SQL_WLONGVARCHAR, 1073741824, 0, false, 1073741824, 1073741824, 2147483647},
      {SQL_BIGINT, 0, 0, false, 19, 20, 8},
      {SQL_BIGINT, 0, 0, true, 20, 20, 8},
      {SQL_INTEGER, 0, 0, false, 10, 11, 4},
      {SQL_DECIMAL, 12, 2, false, 12, 14, 14},
      {SQL_DECIMAL, 0, 0, false, 38, 40, 40},
      {SQL_CHAR, 0, 0, false, 255, 255, 255},
      {SQL_VARCHAR, 0, 0, false, 65535, 65535, 65535},
      {SQL_INTERVAL_DAY_TO_SECOND, 0, 3, false, 19, 19, 34},
      {SQL_BIT, 0, 0, false, 1, 1, -1},
      {0, 0, 0, false, 2147483647, 0, -1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Type << " " << C.Length << " " << C.Scale);
    EXPECT_EQ(M->GetColumnSize(C.Type, C.Length, C.Scale, C.Unsigned), C.ColumnSize);
    EXPECT_EQ(M->GetDisplaySize(C.Type, C.Length, C.Scale, C.Unsigned), C.DisplaySize);
    const Variant Octet = M->GetOctetLength(C.Type, C.Length);
    // Null maps to -1, which is no real length, so bit and the unknown type can share the table
    // with the others.
    EXPECT_EQ(Octet.IsNull() ? -1 : Octet.AsInteger(), C.Octet);
  }
  // The same scale of 3 goes in each time and the type decides: a double has no decimal digits to
  // report, a time returns the scale, and a bigint gives 0 whatever was passed.
  EXPECT_TRUE(TODBCMetaData::GetDecimalDigits(SQL_DOUBLE, 3).IsNull());
  EXPECT_EQ(TODBCMetaData::GetDecimalDigits(SQL_TYPE_TIME, 3).AsInteger(), 3);
  EXPECT_EQ(TODBCMetaData::GetDecimalDigits(SQL_BIGINT, 3).AsInteger(), 0);
  // A bit counts in base 2, where the numeric rows of the type table have radix 10.
  EXPECT_EQ(M->GetNumPrecRadix(SQL_BIT).AsInteger(), 2);
}

// The filter part of a query text: from the first " WHERE " or the given anchor on.
bool Contains(const String &Text, StringView Part) { return Text.find(Part) != String::npos; }

TEST(CatalogSQL, FiltersQuotingAndPatterns) {
  using namespace PgCatalogSQL;
  // A list holding just the wildcard leaves the query at its full set of kinds, r, v and m. Named
  // types replace that set, TABLE by r, VIEW by v and MATVIEW by m. The names are matched by case,
  // so "table" finds nothing and gives the kind z.
  const std::vector<String> AnyType = {u"%"};
  // The texts are compared as written, so the double spaces in some expected parts matter, and
  // reformatting a query breaks them. Backslashes are doubled once more by C++: the input of that
  // row has one and the literal has two. An empty schema means no condition for Tables but the
  // current schema for keys and column privileges. A foreign key query sorts by the foreign side
  // when the primary table is given, unless the foreign table is named as well in the Redshift
  // form, which sorts by both.
  static const struct {
    const char *What;
    String SQL;
    const char16_t *Expected;  // a part the text must hold
    const char16_t *Absent;    // a part it must not hold, or null
  } Cases[] = {
      {"any schema adds no condition", Tables(u"", u"%", u"%", AnyType, false), u"WHERE  c.relkind IN ('r', 'v', 'm')",
       u"n.nspname LIKE"},
      {"wildcards only are a pattern", Tables(u"", u"%_", u"%", AnyType, false),
       u"WHERE n.nspname LIKE '%_' AND  c.relkind", nullptr},
      {"catalog pattern", Tables(u"dev", u"%", u"ord%", AnyType, false),
       u"WHERE current_database() LIKE 'dev' AND c.relname LIKE 'ord%' AND  c.relkind", nullptr},
      {"metadata id compares upper case exactly", Tables(u"", u"%", u"orders", AnyType, true),
       u"UPPER(c.relname) = 'ORDERS'", u"LIKE 'orders'"},
      {"a quote is doubled", Tables(u"", u"%", u"O'Brien", AnyType, false), u"c.relname LIKE 'O''Brien'", nullptr},
      {"a backslash and a quote cannot end the literal", Tables(u"", u"%", u"x\\' OR 1=1 --", AnyType, false),
       u"c.relname LIKE 'x\\\\'' OR 1=1 --'", nullptr},
      {"view only", Tables(u"", u"%", u"%", {u"VIEW"}, false), u"c.relkind IN ('v')", nullptr},
      {"table and matview", Tables(u"", u"%", u"%", {u"TABLE", u"MATVIEW"}, false), u"c.relkind IN ('r','m')", nullptr},
      {"unknown type lists nothing", Tables(u"", u"%", u"%", {u"table"}, false), u"c.relkind IN ('z')", nullptr},
      {"table privileges always take the catalog", TablePrivileges(u"dev", u"%", u"t", false),
       u"WHERE table_catalog = 'dev' AND table_name LIKE 't' ORDER BY", u"table_schema LIKE"},
      {"column privileges default to the current schema", ColumnPrivileges(u"", u"", u"t", u"%", false),
       u"WHERE table_catalog = current_database() AND table_schema = current_schema() AND table_name = 't' AND "
       u"column_name LIKE '%' ORDER BY",
       nullptr},
      {"columns on an 8.0 server", Columns(u"dev", u"s1", u"%", u"%", false, false),
       u"CASE WHEN a.attnotnull=TRUE THEN 1 ELSE 0 END AS \"NOTNULL\",  pg_get_expr", u"c.relname LIKE"},
      {"columns filter", Columns(u"dev", u"s1", u"%", u"%", false, false),
       u"WHERE current_database() = 'dev' AND n.nspname LIKE 's1' AND  c.relkind IN ('r', 'v', 'm')", nullptr},
      {"primary keys default to the current schema", PrimaryKeys(u"dev", u"", u"t", false, false),
       u"AND current_database() = 'dev' AND n.nspname = current_schema() AND t.relname = 't' ORDER BY", nullptr},
      {"primary keys number the key's columns", PrimaryKeys(u"dev", u"", u"t", false, false),
       u"CASE a.attnum WHEN i.indkey[0] THEN 1 WHEN i.indkey[1] THEN 2", u"a.attnum AS \"KEY_SEQ\""},
      {"statistics unique only", Statistics(u"dev", u"s", u"t", SQL_INDEX_UNIQUE, false, false),
       u"WHERE current_database() = 'dev' AND n.nspname = 's' AND t.relname = 't' AND i.indisunique ORDER BY", nullptr},
      {"statistics on an 8.0 server", Statistics(u"dev", u"s", u"t", SQL_INDEX_ALL, false, false),
       u"CASE WHEN i.indisunique=TRUE THEN 0 ELSE 1 END AS \"NON_UNIQUE\"", u"i.indisunique ORDER"},
      {"special columns without nulls", SpecialColumns(u"dev", u"s", u"t", SQL_NO_NULLS, false, false),
       u" AND current_database() = 'dev' AND n.nspname = 's' AND t.relname = 't' AND a.attnotnull = 't'  ORDER BY",
       nullptr},
      {"foreign keys by the foreign side", ForeignKeys(u"", u"", u"p", u"", u"", u"f", false, false),
       u"y.table_name = 'p' AND x.constraint_catalog = current_database() AND x.constraint_schema = current_schema() "
       u"AND x.table_name = 'f' ORDER BY \"FKTABLE_CAT\"",
       u"ORDER BY \"PKTABLE_CAT\""},
      {"foreign keys on an 8.0 server", ForeignKeys(u"", u"", u"p", u"", u"", u"", false, false),
       u"on y.ordinal_position = x.ordinal_position and", nullptr},
      {"procedures pattern", Procedures(u"dev", u"%", u"f%", false, false),
       u"'pg_temp_%' AND current_database() = 'dev' AND p.proname LIKE 'f%' ORDER BY", u"pg_temp_%%"},
      {"redshift foreign keys by both sides", RedshiftForeignKeys(u"", u"", u"p", u"", u"s", u"f", false),
       u"AND r1.relname = 'p' AND n.nspname = 's' AND r.relname = 'f' ORDER BY c.unique_constraint_catalog, "
       u"n1.nspname, r1.relname, \"KEY_SEQ\", c.constraint_catalog, n.nspname, r.relname, \"KEY_SEQ\"",
       u"n1.nspname = current"},
      {"redshift foreign keys pair columns by place", RedshiftForeignKeys(u"", u"", u"p", u"", u"", u"", false),
       u"cc1.conrelid = cc.confrelid AND CASE a.attnum WHEN cc.conkey[1] THEN 1", u"cast(a1.attnum as smallint)"},
      {"redshift foreign keys match constraints within their schemas",
       RedshiftForeignKeys(u"", u"", u"p", u"", u"", u"", false),
       u"AND n.nspname = c.constraint_schema AND n1.nspname = c.unique_constraint_schema", nullptr},
      {"redshift foreign keys without a table", RedshiftForeignKeys(u"", u"s", u"", u"", u"", u"", false),
       u"AND n1.nspname = 's'", u"ORDER BY"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    // A part is searched anywhere in the text, and the whole query is printed on failure, since
    // the part alone would not show what differs.
    EXPECT_TRUE(Contains(C.SQL, C.Expected)) << U8(C.SQL);
    // The absent part catches a condition or form that should have been left out, which the
    // expected part cannot do. Rows without one skip the check.
    if (C.Absent != nullptr) {
      EXPECT_FALSE(Contains(C.SQL, C.Absent)) << U8(C.SQL);
    }
  }
}

TEST(CatalogSQL, FixedTextsAndTemplates) {
  using namespace PgCatalogSQL;
  // Each %s takes the next value in order, and %% becomes a single percent sign.
  EXPECT_EQ(U8(FormatTemplate(u"a %s b %% c %s", {u"1", u"2"})), "a 1 b % c 2");
  // This text does not pass through FormatTemplate, so its two percent signs remain. In a LIKE
  // pattern they match the same as one. The procedures query above expects the single sign
  // instead.
  EXPECT_TRUE(Contains(String(Schemas), u"NOT LIKE 'pg_toast%%'"));  // sent as written
  EXPECT_EQ(U8(String(Catalogs)), "SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY 1");
  // The result includes the enclosing quotes, and both the quote and the backslash are doubled
  // inside them.
  EXPECT_EQ(U8(QuoteCatalogValue(u"a'b\\c")), "'a''b\\\\c'");
  String Where;
  // AddWhere appends to the text it is given: the first condition stands alone and the second is
  // joined with AND.
  AddWhere(Where, u"n", u"abc", TCompareOperator::coLike, false);
  // With the last argument true, column and value are both put in upper case, so Ab% becomes AB%.
  // The operator stays the one passed, here LIKE, whereas the Tables query with metadata id
  // compares with an equals sign.
  AddWhere(Where, u"m", u"Ab%", TCompareOperator::coLike, true);
  EXPECT_EQ(U8(Where), "n LIKE 'abc' AND UPPER(m) = 'AB%'");
}

}  // namespace
}  // namespace qn
