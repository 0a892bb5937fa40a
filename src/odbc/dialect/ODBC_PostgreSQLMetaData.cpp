/*
 * Answers the ODBC catalog functions for PostgreSQL and Redshift from the server's system tables.
 * The functions in PgCatalogSQL turn the caller's names, patterns and version flags into query
 * text, filling fixed templates through FormatTemplate. Simple results are the server's own
 * answer, run by ExecuteCatalogQuery, or by ExecuteRetyped where integer columns must become
 * narrower. Results that need ODBC type data are built here instead: the fields are created first,
 * an inner query or a list of routine signatures is walked, DescribeType works out sizes and
 * codes, rows are added, and OpenResult comes last. The inner queries are read by column number,
 * so the select lists and the reading loops must change together.
 */
#include "odbc/dialect/ODBC_PostgreSQLMetaData.h"

#include <algorithm>
#include <sqlext.h>
#include <utility>

#include "odbc/api/ODBCArgs.h"
#include "odbc/handles/ODBCConnection.h"
#include "pg/PgError.h"
#include "pg/PgProps.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLMetaData.h"
#include "pg/PgSQLTypes.h"
#include "rowstore/Data.h"
#include "rowstore/DataHelper.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkCommand.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"
#include "sqltext/SQLInfo.h"

namespace qn {

namespace {

// The catalog query texts. "%s" takes the pieces each operation names, "%%" is a "%".
const char16_t TableTypesText[] =
    uR"SQL(SELECT DISTINCT cast(NULL as character varying(1)) AS "TABLE_CAT", cast(NULL as character varying(1)) AS "TABLE_SCHEM", cast(NULL as character varying(1)) AS "TABLE_NAME", CASE   WHEN c.relkind = 'r' THEN 'TABLE'   WHEN c.relkind = 'v' THEN 'VIEW'   WHEN c.relkind = 'm' THEN 'MATVIEW' END::varchar(7) AS "TABLE_TYPE", cast(NULL as character varying(1)) AS "REMARKS" FROM pg_class c WHERE c.relkind IN ('r', 'v') ORDER BY 4)SQL";

// GetSchemas runs this text as it stands, without FormatTemplate, so the doubled percent signs
// reach the server doubled. In LIKE two in a row match the same names as one.
const char16_t SchemasText[] =
    uR"SQL(SELECT cast(NULL as character varying(1)) AS "TABLE_CAT", n.nspname AS "TABLE_SCHEM", cast(NULL as character varying(1)) AS "TABLE_NAME", cast(NULL as character varying(1)) AS "TABLE_TYPE", cast(NULL as character varying(1)) AS "REMARKS" FROM pg_namespace n WHERE n.nspname not in ('pg_catalog', 'information_schema')  and n.nspname NOT LIKE 'pg_toast%%' and n.nspname NOT LIKE 'pg_temp_%%' ORDER BY 1,2)SQL";

// The first piece is either empty or a list of conditions ending in AND, so the fixed relkind test
// can follow it in both cases. The second piece is the quoted list that RelKinds builds, such as
// 'r','v'.
const char16_t TablesText[] =
    uR"SQL(SELECT current_database() AS "TABLE_CAT", n.nspname AS "TABLE_SCHEM", c.relname AS "TABLE_NAME", CASE   WHEN c.relkind = 'r' THEN 'TABLE'   WHEN c.relkind = 'v' THEN 'VIEW'   WHEN c.relkind = 'm' THEN 'MATVIEW' END::varchar(7) AS "TABLE_TYPE", cast(NULL as character varying(1)) AS "REMARKS" FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace WHERE %s c.relkind IN (%s)  and n.nspname NOT IN ('pg_catalog', 'information_schema')  and n.nspname NOT LIKE 'pg_toast%%' and n.nspname NOT LIKE 'pg_temp_%%' ORDER BY "TABLE_TYPE", "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME")SQL";

// TablesText with the system catalogue's relations as well: the first "%s" labels its views
// before its tables are labelled SYSTEM TABLE, the last names its relation kinds.
const char16_t TablesWithSystemText[] =
    uR"SQL(SELECT current_database() AS "TABLE_CAT", n.nspname AS "TABLE_SCHEM", c.relname AS "TABLE_NAME", CASE   %sWHEN n.nspname IN ('pg_catalog', 'information_schema') THEN 'SYSTEM TABLE'   WHEN c.relkind = 'r' THEN 'TABLE'   WHEN c.relkind = 'v' THEN 'VIEW'   WHEN c.relkind = 'm' THEN 'MATVIEW' END::varchar(12) AS "TABLE_TYPE", cast(NULL as character varying(1)) AS "REMARKS" FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace WHERE %s ((c.relkind IN (%s)  and n.nspname NOT IN ('pg_catalog', 'information_schema')  and n.nspname NOT LIKE 'pg_toast%%' and n.nspname NOT LIKE 'pg_temp_%%') OR (c.relkind %s AND n.nspname IN ('pg_catalog', 'information_schema'))) ORDER BY "TABLE_TYPE", "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME")SQL";

// There is no WHERE in the text: the piece brings its own, so that a call without restrictions
// leaves a valid statement.
const char16_t TablePrivilegesText[] =
    uR"SQL(SELECT table_catalog AS "TABLE_CAT",   table_schema AS "TABLE_SCHEM",   table_name AS "TABLE_NAME",   grantor AS "GRANTOR",   grantee AS "GRANTEE",   privilege_type AS "PRIVILEGE",   is_grantable AS "IS_GRANTABLE" FROM information_schema.table_privileges %s ORDER BY "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "PRIVILEGE", "GRANTEE")SQL";

// WHERE stands in the text here, so the piece must hold at least one condition; ColumnPrivileges
// adds a catalog and a schema condition whatever its arguments are.
const char16_t ColumnPrivilegesText[] =
    uR"SQL(SELECT table_catalog As "TABLE_CAT", table_schema As "TABLE_SCHEM", table_name As "TABLE_NAME", column_name As "COLUMN_NAME", grantor As "GRANTOR", grantee As "GRANTEE", privilege_type As "PRIVILEGE", is_grantable As "IS_GRANTABLE" FROM information_schema.column_privileges WHERE %s ORDER BY "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "PRIVILEGE")SQL";

// GetColumns reads this list by number from 0: own type name 6, NOTNULL 9, default 10, modifier
// 11. The first piece is a whole select item with its trailing comma. For a column of a domain,
// DATA_TYPE and MODIFIER come from the domain's definition while DOMAIN_DATA_TYPE stays the domain
// itself; for other columns the two type OIDs are equal. The outer joins keep a column that has no
// default.
const char16_t ColumnsText[] =
    uR"SQL(SELECT current_database() AS "TABLE_CAT", n.nspname AS "TABLE_SCHEM", c.relname AS "TABLE_NAME", a.attname AS "COLUMN_NAME", case when t.typbasetype=0 then a.atttypid else t.typbasetype end AS "DATA_TYPE", a.atttypid AS "DOMAIN_DATA_TYPE", t.typname AS "TYPE_NAME", a.attnum AS "ORDINAL_POSITION", a.attlen AS "BUFFER_LENGTH", %s pg_get_expr(ad.adbin, ad.adrelid) AS "DEFAULT_VALUE", case when t.typbasetype=0 then a.atttypmod else t.typtypmod end AS "MODIFIER" FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = c.oid   LEFT JOIN pg_attrdef ad ON a.attrelid = ad.adrelid and a.attnum = ad.adnum   LEFT JOIN pg_type t ON t.oid = a.atttypid WHERE %s c.relkind IN ('r', 'v', 'm') AND a.attnum > 0 AND not a.attisdropped ORDER BY "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "ORDINAL_POSITION")SQL";

// The pieces are the KEY_SEQ expression, the test that ties an attribute to the index key, and
// further conditions, which must start with AND because the fixed ones stand before them.
const char16_t PrimaryKeysText[] =
    uR"SQL(SELECT current_database() AS "TABLE_CAT", n.nspname AS "TABLE_SCHEM", t.relname AS "TABLE_NAME", a.attname AS "COLUMN_NAME", %s AS "KEY_SEQ", c.relname AS "PK_NAME" FROM pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = i.indrelid and %s  WHERE i.indisprimary = 't'   AND n.nspname NOT IN ('pg_catalog', 'information_schema')  AND n.nspname NOT LIKE 'pg_toast%%' and n.nspname NOT LIKE 'pg_temp_%%'   %s ORDER BY "TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "KEY_SEQ")SQL";

// The rule numbers are ODBC's own codes: 0 cascade, 1 restrict, 2 set null, 3 no action, 4 set
// default; the 7 is SQL_NOT_DEFERRABLE. The first piece pairs the columns of the two keys, the
// second holds WHERE and, if a table was named, ORDER BY.
const char16_t ForeignKeysText[] =
    uR"SQL(SELECT DISTINCT cast(y.constraint_catalog as character varying(64)) as "PKTABLE_CAT", cast(y.constraint_schema as character varying(64)) as "PKTABLE_SCHEM", cast(y.table_name as character varying(64)) as "PKTABLE_NAME", cast(y.column_name as character varying(64)) as "PKCOLUMN_NAME", cast(x.constraint_catalog as character varying(64)) as "FKTABLE_CAT", cast(x.constraint_schema as character varying(64)) as "FKTABLE_SCHEM", cast(x.table_name as character varying(64)) as "FKTABLE_NAME", cast(x.column_name as character varying(64)) as "FKCOLUMN_NAME", cast(y.ordinal_position as smallint) as "KEY_SEQ", cast(case c.update_rule when 'CASCADE' then 0 when 'RESTRICT' then 1 when 'SET NULL' then 2 when 'NO ACTION' then 3 when 'SET DEFAULT' then 4 end as smallint) as "UPDATE_RULE", cast(case c.delete_rule when 'CASCADE' then 0 when 'RESTRICT' then 1 when 'SET NULL' then 2 when 'NO ACTION' then 3 when 'SET DEFAULT' then 4 end as smallint) as "DELETE_RULE", cast(x.constraint_name as character varying(64)) as "FK_NAME", cast(y.constraint_name as character varying(64)) as "PK_NAME", cast(7 as smallint) as "DEFERRABILITY" from information_schema.referential_constraints c join information_schema.key_column_usage x on x.constraint_name = c.constraint_name join information_schema.key_column_usage y on %s and y.constraint_name = c.unique_constraint_name %s)SQL";

// The sort order matters to GetSpecialColumns, which keeps the first index it meets: within a
// table the primary key's index comes first, then the unique indexes by name. The index name must
// stay the last column, number 6.
const char16_t SpecialColumnsText[] =
    uR"SQL(SELECT a.attname AS "COLUMN_NAME", case when tt.typbasetype=0 then a.atttypid else tt.typbasetype end AS "DATA_TYPE", a.atttypid AS "DOMAIN_DATA_TYPE", case when tt.typbasetype=0 then a.atttypmod else tt.typtypmod end AS "MODIFIER", tt.typname AS "TYPE_NAME", a.attlen AS "BUFFER_LENGTH", c.relname AS "IND_NAME" FROM pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = i.indrelid and %s   LEFT JOIN pg_type tt ON tt.oid = a.atttypid   WHERE (i.indisprimary = 't' OR i.indisunique = 't') %s  ORDER BY n.nspname, t.relname, i.indisprimary DESC, c.relname, a.attnum)SQL";

// TYPE uses ODBC's codes, 1 for a clustered index and 3 for another kind. The pieces are the whole
// NON_UNIQUE item, the attribute test, and the conditions with their own WHERE.
const char16_t StatisticsText[] =
    uR"SQL(SELECT current_database() AS "TABLE_CAT", n.nspname AS "TABLE_SCHEM", t.relname AS "TABLE_NAME", %s, cast(NULL as character varying(1)) AS "INDEX_QUALIFIER", c.relname AS "INDEX_NAME", CASE WHEN i.indisclustered=TRUE THEN 1 ELSE 3 END AS "TYPE", a.attnum AS "ORDINAL_POSITION", a.attname AS "COLUMN_NAME", cast('A' as character(1)) AS "ASC_OR_DESC", cast(NULL as integer) AS "CARDINALITY", cast(NULL as integer) AS "PAGES", cast(NULL as character varying(1)) AS "FILTER_CONDITION" FROM pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = i.indrelid and %s %s ORDER BY "NON_UNIQUE", "TYPE", "INDEX_QUALIFIER", "INDEX_NAME", "ORDINAL_POSITION")SQL";

// The first piece is the fourth column, PROC_IND, which GetProcedures reads as number 3 and turns
// into the ODBC procedure type. An overloaded routine gives one row for each overload.
const char16_t ProceduresText[] =
    uR"SQL(SELECT current_database() AS "PROCEDURE_CAT", n.nspname AS "PROCEDURE_SCHEM", p.proname AS "PROCEDURE_NAME", %s FROM pg_proc p   INNER JOIN pg_namespace n ON n.oid = p.pronamespace   WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')    and n.nspname NOT LIKE 'pg_toast%%' and n.nspname NOT LIKE 'pg_temp_%%' %s ORDER BY "PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME")SQL";

// COLUMN_TYPE holds ODBC's parameter codes: 1 input, 4 output, 2 for the remaining modes. The type
// is looked up by name within its schema, since a type name alone may occur in several; the outer
// joins keep a parameter whose type is not found, with a NULL DATA_TYPE.
const char16_t ProcedureColumnsText[] =
    uR"SQL(SELECT P.specific_catalog AS "PROCEDURE_CAT", P.specific_schema AS "PROCEDURE_SCHEM", ISR.routine_name AS "PROCEDURE_NAME", CASE WHEN P.parameter_name IS NULL then '' ELSE P.parameter_name END AS "COLUMN_NAME", CAST (CASE WHEN P.parameter_mode = 'IN' THEN 1   WHEN P.parameter_mode = 'OUT' THEN 4   ELSE 2 END AS smallint) AS "COLUMN_TYPE", P.udt_name AS "TYPE_NAME", cast(pt.oid AS integer) AS "DATA_TYPE", P.ordinal_position AS "ORDINAL_POSITION" FROM information_schema.parameters P   LEFT JOIN information_schema.routines ISR ON ISR.specific_name = P.specific_name   LEFT JOIN pg_catalog.pg_namespace pn ON pn.nspname = p.udt_schema  LEFT Join pg_catalog.pg_type pt ON pt.typname = P.udt_name AND pt.typnamespace = pn.oid WHERE P.specific_schema NOT IN ('pg_catalog', 'information_schema')  and P.specific_schema NOT LIKE 'pg_toast%%' and P.specific_schema NOT LIKE 'pg_temp_%%' %s ORDER BY "PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_TYPE")SQL";

// The two attribute joins alone would give each referencing column once with each referenced
// column. The equality of the two position expressions keeps the true pairs: for a two-column key
// it leaves 2 of the 4 combinations. The ORDER BY at the end may receive an empty piece, and
// RedshiftForeignKeys then cuts it off.
const char16_t RedshiftForeignKeysText[] =
    uR"SQL(SELECT cast(c.unique_constraint_catalog as character varying(64)) as "PKTABLE_CAT", cast(n1.nspname as character varying(64)) as "PKTABLE_SCHEM", cast(r1.relname as character varying(64)) as "PKTABLE_NAME", cast(a1.attname as character varying(64)) as "PKCOLUMN_NAME", cast(c.constraint_catalog as character varying(64)) as "FKTABLE_CAT", cast(n.nspname as character varying(64)) as "FKTABLE_SCHEM", cast(r.relname as character varying(64)) as "FKTABLE_NAME", cast(a.attname as character varying(64)) as "FKCOLUMN_NAME", cast(%s as smallint) as "KEY_SEQ", cast(case c.update_rule when 'CASCADE' then 0 when 'RESTRICT' then 1 when 'SET NULL' then 2 when 'NO ACTION' then 3 when 'SET DEFAULT' then 4 end as smallint) as "UPDATE_RULE", cast(case c.delete_rule when 'CASCADE' then 0 when 'RESTRICT' then 1 when 'SET NULL' then 2 when 'NO ACTION' then 3 when 'SET DEFAULT' then 4 end as smallint) as "DELETE_RULE", cast(c.constraint_name as character varying(64)) as "FK_NAME", cast(c.unique_constraint_name as character varying(64)) as "PK_NAME", cast(7 as smallint) as "DEFERRABILITY" from information_schema.referential_constraints c join pg_constraint cc ON cc.conname = c.constraint_name join pg_namespace n ON n.oid = cc.connamespace join pg_class r ON r.oid = cc.conrelid join pg_attribute a ON a.attrelid = cc.conrelid AND a.attnum in (cc.conkey[0], cc.conkey[1], cc.conkey[2], cc.conkey[3], cc.conkey[4], cc.conkey[5], cc.conkey[6], cc.conkey[7], cc.conkey[8], cc.conkey[9], cc.conkey[10], cc.conkey[11], cc.conkey[12], cc.conkey[13], cc.conkey[14], cc.conkey[15]) join pg_constraint cc1 ON cc1.conname = c.unique_constraint_name join pg_namespace n1 ON n1.oid = cc1.connamespace join pg_class r1 ON r1.oid = cc.confrelid join pg_attribute a1 ON a1.attrelid = cc.confrelid AND a1.attnum in (cc1.conkey[0], cc1.conkey[1], cc1.conkey[2], cc1.conkey[3], cc1.conkey[4], cc1.conkey[5], cc1.conkey[6], cc1.conkey[7], cc1.conkey[8], cc1.conkey[9], cc1.conkey[10], cc1.conkey[11], cc1.conkey[12], cc1.conkey[13], cc1.conkey[14], cc1.conkey[15]) WHERE cc1.contype IN ('p', 'u') AND cc.contype = 'f' AND n.nspname = c.constraint_schema AND n1.nspname = c.unique_constraint_schema AND cc1.conrelid = cc.confrelid AND %s = %s %s ORDER BY %s)SQL";

// Redshift's routines with their signatures, from pg_proc_info (Redshift's pg_proc holds no
// argument modes, all-argument types or kind of routine).
const char16_t RedshiftRoutinesText[] =
    uR"SQL(SELECT current_database(), n.nspname, p.proname, p.prokind, p.prorettype, p.proretset, p.proargtypes, p.proallargtypes, p.proargmodes, p.proargnames FROM pg_proc_info p   INNER JOIN pg_namespace n ON n.oid = p.pronamespace   WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')    and n.nspname NOT LIKE 'pg_toast%%' and n.nspname NOT LIKE 'pg_temp_%%' %s ORDER BY 2, 3, p.prooid)SQL";

// Template databases such as template1 are left out. The name is the single column, which is why
// GetCatalogsQuery reports index 0.
const char16_t CatalogsText[] = u"SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY 1";

// Both forms give 1 for a NOT NULL column and 0 otherwise and end in a comma, since they stand in
// the middle of the select list. The cast form is chosen from server 8.1 on.
const char16_t NotNullV81[] = uR"SQL((a.attnotnull)::integer AS "NOTNULL", )SQL";
const char16_t NotNullV80[] = uR"SQL(CASE WHEN a.attnotnull=TRUE THEN 1 ELSE 0 END AS "NOTNULL", )SQL";
// Pairs by the place of the referenced column in the unique key, not by the order written in the
// foreign key. With a key (x, y) and a foreign key (a, b) referencing (y, x), a has position 2 and
// so meets y.
const char16_t FKJoinV82[] = u"y.ordinal_position = x.position_in_unique_constraint";
const char16_t FKJoinV80[] = u"y.ordinal_position = x.ordinal_position";
// An index part that is an expression has 0 in indkey, and no pg_attribute row has number 0, so
// such a part yields no row in either form of this test.
const char16_t IndexColumnsV83[] = u"a.attnum = any(i.indkey)";
// Spells out the first 16 entries of the key array for servers below 8.3. An entry beyond the end
// of the array reads as NULL, which matches nothing, so short keys need no special case.
const char16_t IndexColumnsV80[] =
    u"a.attnum in (i.indkey[0], i.indkey[1], i.indkey[2], i.indkey[3], i.indkey[4], i.indkey[5], i.indkey[6], "
    u"i.indkey[7],                i.indkey[8], i.indkey[9], i.indkey[10], i.indkey[11], i.indkey[12], "
    u"i.indkey[13], i.indkey[14], i.indkey[15])";
// A unique index gives 1 - 1 = 0, another 1 - 0 = 1, the same values as the CASE form for servers
// below 8.3.
const char16_t NonUniqueV83[] = uR"SQL(1 - i.indisunique::integer AS "NON_UNIQUE")SQL";
const char16_t NonUniqueV80[] = uR"SQL(CASE WHEN i.indisunique=TRUE THEN 0 ELSE 1 END AS "NON_UNIQUE")SQL";
// The prokind column exists from server 11 on. For older servers the constant 'f' takes its place,
// so GetProcedures reports their routines as functions.
const char16_t ProcIndV110[] = uR"SQL(p.prokind as "PROC_IND")SQL";
const char16_t ProcIndV80[] = uR"SQL('f' as "PROC_IND")SQL";

// KeyPosition: the 1-based place of Column in the key array Key of 16 entries starting at
// First (an index key counts from 0, a constraint key from 1); NULL when it is not there.
String KeyPosition(StringView Column, StringView Key, Integer First) {
  // For i.indkey from 0 the text begins CASE a.attnum WHEN i.indkey[0] THEN 1 WHEN i.indkey[1]
  // THEN 2. A key over table columns 3 and 1 thus gives column 3 the place 1 and column 1 the
  // place 2.
  String Result = u"CASE " + String(Column);
  for (Integer I = 0; I < 16; ++I) {
    Result += u" WHEN " + String(Key) + u"[" + IntToStr(First + I) + u"] THEN " + IntToStr(I + 1);
  }
  // Without an ELSE the CASE yields NULL for a column that matches no entry. RedshiftForeignKeys
  // counts on this: NULL is equal to nothing, so such a pair drops out.
  Result += u" END";
  return Result;
}

}  // namespace

namespace PgCatalogSQL {

// These three texts take no pieces and are sent without going through FormatTemplate.
const StringView TableTypes = TableTypesText;
const StringView Schemas = SchemasText;
const StringView Catalogs = CatalogsText;

// Copies Template in one pass, replacing each %s by the next argument and %% by a single percent
// sign: "a %s b%%" with x gives "a x b%". The argument text is appended without being scanned
// again, so a percent sign in a caller's LIKE pattern survives. A %s beyond the last argument
// becomes nothing, surplus arguments are ignored, and any other percent sign is copied as it is.
String FormatTemplate(StringView Template, std::initializer_list<StringView> Args) {
  String Result;
  // The extra 256 characters are room for the pieces and no limit; longer text makes the string
  // grow.
  Result.reserve(Template.size() + 256);
  auto Arg = Args.begin();
  for (size_t I = 0; I < Template.size(); ++I) {
    const char16_t C = Template[I];
    if (C == u'%' && I + 1 < Template.size()) {
      if (Template[I + 1] == u'%') {
        Result += u'%';
        ++I;
        continue;
      }
      if (Template[I + 1] == u's') {
        if (Arg != Args.end()) {
          Result += *Arg;
          ++Arg;
        }
        // Skips the s as well, whether or not an argument was left for it.
        ++I;
        continue;
      }
    }
    Result += C;
  }
  return Result;
}

// Gives the inside of an IN list of relkind letters for the requested table types. TABLE and
// MATVIEW give 'r','m'; an empty list, or one whose first entry is %, asks for all three kinds.
String RelKinds(const std::vector<String> &Types) {
  if (Types.empty() || Types.front() == u"%") {
    return u"'r', 'v', 'm'";
  }
  const auto Has = [&Types](StringView T) {
    for (const String &E : Types) {
      if (E == T) {
        return true;
      }
    }
    return false;
  };
  String Result;
  const auto Add = [&Result](StringView K) {
    if (!Result.empty()) {
      Result += u",";
    }
    Result += K;
  };
  if (Has(u"TABLE")) {
    Add(u"'r'");
  }
  if (Has(u"VIEW")) {
    Add(u"'v'");
  }
  if (Has(u"MATVIEW")) {
    Add(u"'m'");
  }
  // The letter z is no relation kind, so a list of unknown types finds nothing, while an empty IN
  // list would be a syntax error. It also serves a request for system relations alone: the half of
  // the query for user relations then finds nothing.
  return Result.empty() ? String(u"'z'") : Result;
}

// Builds the query for a table listing from one of two templates: the plain one leaves the system
// schemas out, the other is taken as soon as SYSTEM TABLE or SYSTEM VIEW is among the types. The
// name conditions stand in front of the bracketed pair of alternatives in the second template and
// so restrict both.
String Tables(const String &Catalog, const String &Schema, const String &Table, const std::vector<String> &Types,
              bool MetadataID) {
  String Where;
  // An empty catalog and % both mean no restriction. The query sees the connected database alone,
  // so another catalog name yields an empty result and no listing of that database.
  if (!Catalog.empty() && Catalog != u"%") {
    AddWhere(Where, u"current_database()", Catalog, TCompareOperator::coLike, MetadataID);
  }
  if (Schema != u"%") {
    AddWhere(Where, u"n.nspname", Schema, TCompareOperator::coLike, MetadataID);
  }
  if (Table != u"%") {
    AddWhere(Where, u"c.relname", Table, TCompareOperator::coLike, MetadataID);
  }
  // The fixed conditions follow the piece directly, so it must end in AND when it holds something
  // and be empty otherwise.
  if (!Where.empty()) {
    Where += u" AND ";
  }
  const bool SystemTables = std::find(Types.begin(), Types.end(), u"SYSTEM TABLE") != Types.end();
  const bool SystemViews = std::find(Types.begin(), Types.end(), u"SYSTEM VIEW") != Types.end();
  if (!SystemTables && !SystemViews) {
    return FormatTemplate(TablesText, {Where, RelKinds(Types)});
  }
  // The catalogue's views are SYSTEM VIEW, never the user's views (VIEW).
  const StringView ViewLabel =
      SystemViews ? u"WHEN n.nspname IN ('pg_catalog', 'information_schema') AND c.relkind = 'v' THEN 'SYSTEM VIEW'   "
                  : u"";
  // The kinds must agree with the labels. With SYSTEM VIEW alone, just the catalogue's views are
  // read; with SYSTEM TABLE alone, just its tables, so the missing view label never mislabels a
  // view as SYSTEM TABLE; with both, 'r' and 'v' are read and the view label is tested first.
  const StringView SystemKinds = SystemTables && SystemViews ? u"IN ('r', 'v')" : SystemViews ? u"= 'v'" : u"= 'r'";
  return FormatTemplate(TablesWithSystemText, {ViewLabel, Where, RelKinds(Types), SystemKinds});
}

// The catalog is compared for equality, the schema and table as patterns. A schema or table of %
// adds no condition.
String TablePrivileges(const String &Catalog, const String &Schema, const String &Table, bool MetadataID) {
  String Where;
  AddWhere(Where, u"table_catalog", Catalog, TCompareOperator::coEqual, MetadataID);
  if (Schema != u"%") {
    AddWhere(Where, u"table_schema", Schema, TCompareOperator::coLike, MetadataID);
  }
  if (Table != u"%") {
    AddWhere(Where, u"table_name", Table, TCompareOperator::coLike, MetadataID);
  }
  if (!Where.empty()) {
    Where = u"WHERE " + Where;
  }
  return FormatTemplate(TablePrivilegesText, {Where});
}

// The column name is the one pattern here; the catalog, schema and table must be equal. An empty
// catalog or schema stands for the current one, which also means the WHERE of the template is
// never left without a condition.
String ColumnPrivileges(const String &Catalog, const String &Schema, const String &Table, const String &Column,
                        bool MetadataID) {
  String Where;
  if (Catalog.empty()) {
    AddWhere(Where, u"table_catalog = current_database()");
  } else {
    AddWhere(Where, u"table_catalog", Catalog, TCompareOperator::coEqual, MetadataID);
  }
  if (Schema.empty()) {
    AddWhere(Where, u"table_schema = current_schema()");
  } else {
    AddWhere(Where, u"table_schema", Schema, TCompareOperator::coEqual, MetadataID);
  }
  AddWhere(Where, u"table_name", Table, TCompareOperator::coEqual, MetadataID);
  AddWhere(Where, u"column_name", Column, TCompareOperator::coLike, MetadataID);
  return FormatTemplate(ColumnPrivilegesText, {Where});
}

// V81 says that the server is 8.1 or newer and picks the form of the NOTNULL item. Schema, table
// and column are patterns, and % adds no condition for them.
String Columns(const String &Catalog, const String &Schema, const String &Table, const String &Column, bool MetadataID,
               bool V81) {
  String Where;
  AddWhere(Where, u"current_database()", Catalog, TCompareOperator::coEqual, MetadataID);
  if (Schema != u"%") {
    AddWhere(Where, u"n.nspname", Schema, TCompareOperator::coLike, MetadataID);
  }
  if (Table != u"%") {
    AddWhere(Where, u"c.relname", Table, TCompareOperator::coLike, MetadataID);
  }
  if (Column != u"%") {
    AddWhere(Where, u"a.attname", Column, TCompareOperator::coLike, MetadataID);
  }
  // The template goes on with the relkind test, so the conditions need a closing AND.
  if (!Where.empty()) {
    Where += u" AND ";
  }
  return FormatTemplate(ColumnsText, {V81 ? NotNullV81 : NotNullV80, Where});
}

// The catalog, schema and table are exact names here, not patterns, and an empty schema means the
// current one. V83 chooses how the join finds the key's attributes; the sequence expression is the
// same for both forms.
String PrimaryKeys(const String &Catalog, const String &Schema, const String &Table, bool MetadataID, bool V83) {
  String Where;
  AddWhere(Where, u"current_database()", Catalog, TCompareOperator::coEqual, MetadataID);
  if (Schema.empty()) {
    AddWhere(Where, u"n.nspname = current_schema()");
  } else {
    AddWhere(Where, u"n.nspname", Schema, TCompareOperator::coEqual, MetadataID);
  }
  AddWhere(Where, u"t.relname", Table, TCompareOperator::coEqual, MetadataID);
  if (!Where.empty()) {
    Where = u"AND " + Where;
  }
  // KEY_SEQ is the column's place in the key, not its place in the table.
  return FormatTemplate(PrimaryKeysText, {u"cast(" + KeyPosition(u"a.attnum", u"i.indkey", 0) + u" as smallint)",
                                          V83 ? IndexColumnsV83 : IndexColumnsV80, Where});
}

// Either side may be restricted by a table: naming the referenced one lists the keys that point to
// it, naming the referencing one lists the keys it holds, and naming both lists the keys between
// them.
String ForeignKeys(const String &PKCatalog, const String &PKSchema, const String &PKTable, const String &FKCatalog,
                   const String &FKSchema, const String &FKTable, bool MetadataID, bool V82) {
  String Where;
  String Order;
  // One side of the key: y is the referenced (primary) key, x the referencing one.
  const auto AddSide = [&](const String &Alias, const String &Prefix, const String &Catalog, const String &Schema,
                           const String &Table) {
    // An empty catalog or schema stands for the current one, even for a side whose table is not
    // named. Each side therefore adds conditions, and the WHERE below can be written without a
    // test.
    if (Catalog.empty()) {
      AddWhere(Where, Alias + u".constraint_catalog = current_database()");
    } else {
      AddWhere(Where, Alias + u".constraint_catalog", Catalog, TCompareOperator::coEqual, MetadataID);
    }
    if (Schema.empty()) {
      AddWhere(Where, Alias + u".constraint_schema = current_schema()");
    } else {
      AddWhere(Where, Alias + u".constraint_schema", Schema, TCompareOperator::coEqual, MetadataID);
    }
    if (!Table.empty()) {
      AddWhere(Where, Alias + u".table_name", Table, TCompareOperator::coEqual, MetadataID);
      // The second call overwrites the first one's order. With both tables named, the rows are
      // sorted by the referencing table; with none named, there is no ORDER BY.
      Order = u" ORDER BY \"" + Prefix + u"TABLE_CAT\", \"" + Prefix + u"TABLE_SCHEM\", \"" + Prefix +
              u"TABLE_NAME\", \"KEY_SEQ\"";
    }
  };
  AddSide(u"y", u"PK", PKCatalog, PKSchema, PKTable);
  AddSide(u"x", u"FK", FKCatalog, FKSchema, FKTable);
  return FormatTemplate(ForeignKeysText, {V82 ? FKJoinV82 : FKJoinV80, u"WHERE " + Where + Order});
}

// Lists the columns of the table's primary key and unique indexes; picking one of them is left to
// GetSpecialColumns, which relies on the order in the template.
String SpecialColumns(const String &Catalog, const String &Schema, const String &Table, Integer Nullable,
                      bool MetadataID, bool V83) {
  String Where;
  AddWhere(Where, u"current_database()", Catalog, TCompareOperator::coEqual, MetadataID);
  if (Schema.empty()) {
    AddWhere(Where, u"n.nspname = current_schema()");
  } else {
    AddWhere(Where, u"n.nspname", Schema, TCompareOperator::coEqual, MetadataID);
  }
  AddWhere(Where, u"t.relname", Table, TCompareOperator::coEqual, MetadataID);
  // SQL_NO_NULLS keeps the columns declared NOT NULL. For other values of Nullable the columns
  // that may be NULL are listed too.
  if (Nullable == SQL_NO_NULLS) {
    AddWhere(Where, u"a.attnotnull", u"t", TCompareOperator::coEqual, MetadataID);
  }
  if (!Where.empty()) {
    Where = u" AND " + Where;
  }
  return FormatTemplate(SpecialColumnsText, {V83 ? IndexColumnsV83 : IndexColumnsV80, Where});
}

// Lists the index columns of one table, an empty schema meaning the current one. SQL_INDEX_UNIQUE
// limits the list to unique indexes; any other value of Unique lists them all.
String Statistics(const String &Catalog, const String &Schema, const String &Table, Word Unique, bool MetadataID,
                  bool V83) {
  String Where;
  AddWhere(Where, u"current_database()", Catalog, TCompareOperator::coEqual, MetadataID);
  if (Schema.empty()) {
    AddWhere(Where, u"n.nspname = current_schema()");
  } else {
    AddWhere(Where, u"n.nspname", Schema, TCompareOperator::coEqual, MetadataID);
  }
  AddWhere(Where, u"t.relname", Table, TCompareOperator::coEqual, MetadataID);
  if (Unique == SQL_INDEX_UNIQUE) {
    AddWhere(Where, u"i.indisunique");
  }
  // The template ends in the attribute join without a WHERE, so the word comes with the
  // conditions.
  if (!Where.empty()) {
    Where = u"WHERE " + Where;
  }
  return FormatTemplate(StatisticsText,
                        {V83 ? NonUniqueV83 : NonUniqueV80, V83 ? IndexColumnsV83 : IndexColumnsV80, Where});
}

namespace {

// RoutineWhere: the conditions on a routine's database, schema (n) and name (p), led by AND.
String RoutineWhere(const String &Catalog, const String &Schema, const String &Proc, bool MetadataID) {
  String Where;
  AddWhere(Where, u"current_database()", Catalog, TCompareOperator::coEqual, MetadataID);
  if (Schema != u"%") {
    AddWhere(Where, u"n.nspname", Schema, TCompareOperator::coLike, MetadataID);
  }
  if (Proc != u"%") {
    AddWhere(Where, u"p.proname", Proc, TCompareOperator::coLike, MetadataID);
  }
  // Both templates that take this text have fixed conditions before it, hence the leading AND;
  // with nothing to restrict it stays empty.
  if (!Where.empty()) {
    Where = u"AND " + Where;
  }
  return Where;
}

}  // namespace

String Procedures(const String &Catalog, const String &Schema, const String &Proc, bool MetadataID, bool V110) {
  return FormatTemplate(ProceduresText,
                        {V110 ? ProcIndV110 : ProcIndV80, RoutineWhere(Catalog, Schema, Proc, MetadataID)});
}

// The routine name is tested on the joined routines row, the other names on the parameter row. As
// in the other listings, % adds no condition.
String ProcedureColumns(const String &Catalog, const String &Schema, const String &Proc, const String &Column,
                        bool MetadataID) {
  String Where;
  AddWhere(Where, u"P.specific_catalog", Catalog, TCompareOperator::coEqual, MetadataID);
  if (Schema != u"%") {
    AddWhere(Where, u"P.specific_schema", Schema, TCompareOperator::coLike, MetadataID);
  }
  if (Proc != u"%") {
    AddWhere(Where, u"ISR.routine_name", Proc, TCompareOperator::coLike, MetadataID);
  }
  if (Column != u"%") {
    AddWhere(Where, u"P.parameter_name", Column, TCompareOperator::coLike, MetadataID);
  }
  if (!Where.empty()) {
    Where = u"AND " + Where;
  }
  return FormatTemplate(ProcedureColumnsText, {Where});
}

String RedshiftRoutines(const String &Catalog, const String &Schema, const String &Proc, bool MetadataID) {
  return FormatTemplate(RedshiftRoutinesText, {RoutineWhere(Catalog, Schema, Proc, MetadataID)});
}

// Unlike in ForeignKeys, an empty catalog or schema adds no condition here, so keys from all
// schemas can appear. The aliases split by side: c1-style names ending in 1 belong to the
// referenced table, those without it to the referencing one.
String RedshiftForeignKeys(const String &PKCatalog, const String &PKSchema, const String &PKTable,
                           const String &FKCatalog, const String &FKSchema, const String &FKTable, bool MetadataID) {
  // Each referencing column is paired with the referenced column at the same place of the
  // constraint, and that place is the key sequence.
  const String FKPos = KeyPosition(u"a.attnum", u"cc.conkey", 1);
  // The column is looked up in confkey, the list of referenced columns in the order of the foreign
  // key. For (a, b) referencing (y, x), y has place 1 there and so meets a, whatever the order of
  // the unique key.
  const String PKPos = KeyPosition(u"a1.attnum", u"cc.confkey", 1);
  String Where;
  String Order;
  if (!PKCatalog.empty()) {
    AddWhere(Where, u"c.unique_constraint_catalog", PKCatalog, TCompareOperator::coEqual, MetadataID);
  }
  if (!PKSchema.empty()) {
    AddWhere(Where, u"n1.nspname", PKSchema, TCompareOperator::coEqual, MetadataID);
  }
  if (!PKTable.empty()) {
    AddWhere(Where, u"r1.relname", PKTable, TCompareOperator::coEqual, MetadataID);
    Order = uR"SQL(c.unique_constraint_catalog, n1.nspname, r1.relname, "KEY_SEQ")SQL";
  }
  if (!FKCatalog.empty()) {
    AddWhere(Where, u"c.constraint_catalog", FKCatalog, TCompareOperator::coEqual, MetadataID);
  }
  if (!FKSchema.empty()) {
    AddWhere(Where, u"n.nspname", FKSchema, TCompareOperator::coEqual, MetadataID);
  }
  if (!FKTable.empty()) {
    AddWhere(Where, u"r.relname", FKTable, TCompareOperator::coEqual, MetadataID);
    const String FKOrder = uR"SQL(c.constraint_catalog, n.nspname, r.relname, "KEY_SEQ")SQL";
    // With both tables named the referenced side sorts first and the referencing side breaks ties,
    // while ForeignKeys sorts by the referencing side alone.
    Order = Order.empty() ? FKOrder : Order + u", " + FKOrder;
  }
  if (!Where.empty()) {
    Where = u"AND " + Where;
  }
  // FKPos is used twice, once as KEY_SEQ and once on the left of the equality with PKPos, so the
  // reported sequence is the place that paired the columns.
  String Result = FormatTemplate(RedshiftForeignKeysText, {FKPos, FKPos, PKPos, Where, Order});
  // With no table named, the last %s became nothing and the statement ends in a bare ORDER BY,
  // which the server would reject. The tail must match the end of the template to the letter,
  // including the closing space, or it stays in place.
  if (Order.empty()) {
    const StringView Tail = u" ORDER BY ";
    if (Result.size() >= Tail.size() && StringView(Result).substr(Result.size() - Tail.size()) == Tail) {
      Result.resize(Result.size() - Tail.size());
    }
  }
  return Result;
}

}  // namespace PgCatalogSQL

namespace {

// RaiseTooFewColumns: a catalog query answered with Got columns where Wanted were asked
// for is no answer to it (08P01).
[[noreturn]] void RaiseTooFewColumns(Integer Got, Integer Wanted) {
  throw EPgError::Own(u"08P01", Format(u"The server answered a catalog query with %d column(s), %d expected",
                                       {TFormatArg(Got), TFormatArg(Wanted)}));
}

// TInnerQuery: a catalog query read row by row in a record set of its own.
class TInnerQuery {
 public:
  // Opens the query at once on a record set made by the statement, separate from the statement's
  // own result. The properties must be set before Open, the row buffer must exist before the first
  // Next, and SetToBegin puts the position before the first row.
  TInnerQuery(TODBCMetaDataStatement &Statement, const String &SQL) : FRecordSet(Statement.CreateRecordSet()) {
    FRecordSet->SetProp(prOIDAsInt, true);
    FRecordSet->SetProp(prFetchAll, true);
    FRecordSet->SetSQL(SQL);
    FRecordSet->Open();
    FRows = std::make_unique<TDataHelper>(*FRecordSet);
    FRows->AllocBuffer();
    FRecordSet->SetToBegin();
    FColumns = FRecordSet->Fields().Count();
  }
  ~TInnerQuery() {
    // The row helper refers to the record set, so it goes first. An exception from Close must not
    // leave a destructor, as it would end the program.
    FRows.reset();
    try {
      FRecordSet->Close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the inner result is dropped either way
    }
  }
  TInnerQuery(const TInnerQuery &) = delete;
  TInnerQuery &operator=(const TInnerQuery &) = delete;

  // Must return true before Value, Text or Int is called; false means that there are no more rows.
  bool Next() { return FRows->NextRecord(); }
  // Index counts from 0 like the select list, the row helper counts fields from 1. Asking for
  // column 11 of an answer with 10 columns raises 08P01 with the numbers 10 and 12.
  Variant Value(Integer Index) const {
    if (Index >= FColumns) {
      RaiseTooFewColumns(FColumns, Index + 1);
    }
    return FRows->GetFieldValue(Index + 1);
  }
  // NULL becomes an empty string, so a caller that must tell the two apart has to use Value, as
  // GetColumns does for the default.
  String Text(Integer Index) const {
    const Variant V = Value(Index);
    return V.IsNull() ? String() : V.AsString();
  }
  // NULL becomes 0, which for a type modifier or an ordinal reads the same as a real 0. OIDs do
  // not go through here but through AsInt64.
  Integer Int(Integer Index) const {
    const Variant V = Value(Index);
    return V.IsNull() ? 0 : V.AsInteger();
  }
  // Gives access to the PostgreSQL calls of the query's command; GetProcedures uses it to look up
  // parameters. The reference is valid as long as this object lives.
  TPgSQLCommand &Command() const {
    auto *C = dynamic_cast<TPgSQLCommand *>(&FRecordSet->GetCommand());
    QN_ASSERT(C != nullptr, u"Internal error: the catalog query has no PostgreSQL command");
    return *C;
  }

 private:
  std::unique_ptr<TRkRecordSet> FRecordSet;
  std::unique_ptr<TDataHelper> FRows;
  Integer FColumns = 0;
};

// Cut: a text value fitted to a result column of Length characters.
Variant Cut(const String &Value, size_t Length = 128) {
  // Counts char16_t units: a text of exactly Length is kept whole, and a longer one loses its end
  // without an error.
  return Variant(Value.size() > Length ? Value.substr(0, Length) : Value);
}

// Keeps NULL apart from an empty text, which matters for a column default: NULL means there is
// none, while an empty text would be a value.
Variant CutOrNull(const Variant &Value, size_t Length = 128) {
  return Value.IsNull() ? Variant::Null() : Cut(Value.AsString(), Length);
}

// TColumnType: what a column of a type OID and modifier looks like to the application.
struct TColumnType {
  // The first five fields come from DetectFieldType, with Length and Scale corrected afterwards;
  // those from ConciseType on are derived from them. A later change of Length therefore does not
  // alter ColumnSize or OctetLength.
  Word DataType = 0;
  Word SubDataType = 0;
  Integer Length = 0;
  Integer Scale = 0;
  Integer Size = 0;
  SmallInt ConciseType = 0;
  SmallInt SqlType = 0;
  Variant SqlDatetimeSub;
  Integer ColumnSize = 0;
  Variant DecimalDigits;
  Variant Radix;
  Variant OctetLength;
};

}  // namespace

// ---- Type-information table ----

void TODBCPostgreSQLMetaData::InitTypeInfos() {
  TODBCMetaData::InitTypeInfos();
  const Variant N = Variant::Null();
  const Variant Q(u"'");
  const Variant Z(SmallInt(0));
  const Variant One(SmallInt(1));
  const Variant Len(u"length");
  const Variant PS(u"precision,scale");
  const Variant P(u"precision");
  const Variant Six(SmallInt(6));
  AddTypeInfoDerived(u"text", SQL_LONGVARCHAR, Q, Q, N, 1, 0, 3, N, Z, N, N, N, N, {dtMemo, dtWideMemo});
  AddTypeInfo(u"character varying", SQL_VARCHAR, Integer(65535), Q, Q, Len, 1, 0, 3, N, Z, N, u"varchar", N, N,
              SQL_VARCHAR, N, N, N, {dtAStr, dtWStr});
  AddTypeInfo(u"character", SQL_CHAR, Integer(255), Q, Q, Len, 1, 0, 3, N, Z, N, u"bpchar", N, N, SQL_VARCHAR, N, N, N,
              {dtFixedChar, dtFixedWideChar});
  AddTypeInfoDerived(u"bit", SQL_BIT, N, N, N, 1, 0, 2, Z, Z, Z, Z, Z, N);
  // The sizes are the decimal digits of the largest value: 5 for 32767, 10 for 2147483647 and 19
  // for 9223372036854775807.
  AddTypeInfo(u"smallint", SQL_SMALLINT, Integer(5), N, N, N, 1, 0, 2, Z, Z, Z, u"int2", Z, Z, SQL_SMALLINT, N,
              SmallInt(10), N);
  AddTypeInfo(u"integer", SQL_INTEGER, Integer(10), N, N, N, 1, 0, 2, Z, Z, Z, u"int4", Z, Z, SQL_INTEGER, N,
              SmallInt(10), N);
  AddTypeInfo(u"bigint", SQL_BIGINT, Integer(19), N, N, N, 1, 0, 2, Z, Z, Z, u"int8", Z, Z, SQL_BIGINT, N, SmallInt(10),
              N);
  AddTypeInfoDerived(u"oid", SQL_INTEGER, N, N, N, 1, 0, 2, Z, Z, Z, Z, Z, N);
  // The serial types use the ODBC codes of the plain integers and differ from them in two flags
  // set to 1: unsigned, and auto-unique, by which an application can tell that the server supplies
  // the value.
  AddTypeInfoDerived(u"smallserial", SQL_SMALLINT, N, N, N, 1, 0, 2, One, Z, One, Z, Z, N);
  AddTypeInfoDerived(u"serial", SQL_INTEGER, N, N, N, 1, 0, 2, One, Z, One, Z, Z, N);
  AddTypeInfoDerived(u"bigserial", SQL_BIGINT, N, N, N, 1, 0, 2, One, Z, One, Z, Z, N);
  AddTypeInfoDerived(u"bytea", SQL_LONGVARBINARY, N, N, N, 1, 0, 3, N, Z, N, N, N, N);
  // The scale may go from 0 to 16383, the most digits the server keeps after the decimal point.
  AddTypeInfoDerived(u"numeric", SQL_NUMERIC, N, N, PS, 1, 0, 2, Z, Z, Z, Z, SmallInt(16383), N);
  AddTypeInfoDerived(u"decimal", SQL_DECIMAL, N, N, PS, 1, 0, 2, Z, Z, Z, Z, SmallInt(16383), N);
  AddTypeInfoDerived(u"real", SQL_REAL, N, N, N, 1, 0, 2, Z, Z, Z, Z, Six, N);
  AddTypeInfo(u"double precision", SQL_DOUBLE, Integer(15), N, N, N, 1, 0, 2, Z, Z, Z, u"float8", Z, SmallInt(15),
              SQL_FLOAT, N, SmallInt(10), N);
  AddTypeInfoDerived(u"date", SQL_TYPE_DATE, Q, Q, N, 1, 0, 2, N, Z, N, N, N, N);
  AddTypeInfoDerived(u"time", SQL_TYPE_TIME, Q, Q, N, 1, 0, 2, N, Z, N, N, N, N);
  // The server keeps microseconds: the size and scales say so, or clients drop the fraction
  // of the values they send.
  Variant StampSub;
  const SmallInt StampSqlType = GetSqlType(SQL_TYPE_TIMESTAMP, StampSub);
  // The size 26 is the length of the text form: 19 characters for yyyy-mm-dd hh:mm:ss, one for the
  // point and 6 for the fraction. The highest scale of 6 states the same precision and must change
  // with it.
  AddTypeInfo(u"timestamp", SQL_TYPE_TIMESTAMP, Integer(26), Q, Q, N, 0, 0, 2, N, Z, N, u"timestamp", Z, Six,
              StampSqlType, StampSub, GetNumPrecRadix(SQL_TYPE_TIMESTAMP), N);
  static const struct {
    const char16_t *Name;
    SmallInt Type;
  } Intervals[] = {{u"interval year", SQL_INTERVAL_YEAR},
                   {u"interval month", SQL_INTERVAL_MONTH},
                   {u"interval day", SQL_INTERVAL_DAY},
                   {u"interval hour", SQL_INTERVAL_HOUR},
                   {u"interval minute", SQL_INTERVAL_MINUTE},
                   {u"interval second", SQL_INTERVAL_SECOND},
                   {u"interval year to month", SQL_INTERVAL_YEAR_TO_MONTH},
                   {u"interval day to hour", SQL_INTERVAL_DAY_TO_HOUR},
                   {u"interval day to minute", SQL_INTERVAL_DAY_TO_MINUTE},
                   {u"interval day to second", SQL_INTERVAL_DAY_TO_SECOND},
                   {u"interval hour to minute", SQL_INTERVAL_HOUR_TO_MINUTE},
                   {u"interval hour to second", SQL_INTERVAL_HOUR_TO_SECOND},
                   {u"interval minute to second", SQL_INTERVAL_MINUTE_TO_SECOND}};
  // The thirteen interval kinds differ in name and code alone. They share quoted literals, a
  // precision as the create parameter, and up to 6 fraction digits as the interval precision.
  for (const auto &I : Intervals) {
    AddTypeInfoDerived(I.Name, I.Type, Q, Q, P, 1, 0, 2, N, Z, N, N, N, Six);
  }
}

// ---- Helpers ----

bool TODBCPostgreSQLMetaData::VersionIsEqualOrHigher(Integer Major, Integer Minor) const {
  const auto *C = dynamic_cast<const TPgSQLConnection *>(Connection().RkConnection());
  return C != nullptr && C->VersionIsEqualOrHigher(Major, Minor);
}

// Runs SQL as the statement's own result and checks its width afterwards. Columns is the length of
// the template's select list, so adding or removing a column there means changing the number in
// the caller. A wider answer is accepted.
void TODBCPostgreSQLMetaData::ExecuteCatalogQuery(TODBCMetaDataStatement &Statement, const String &SQL,
                                                  Integer Columns) {
  Statement.ExecuteQuery(SQL);
  TRkRecordSet &RS = Statement.RecordSet();
  const Integer Got = RS.Fields().Count();
  if (Got < Columns) {
    RaiseTooFewColumns(Got, Columns);
  }
}

// Runs the query like ExecuteCatalogQuery and then relabels the named integer fields, so that the
// application sees the widths ODBC gives these columns. The names must be spelled as in the select
// list; one that is not found is passed over.
void TODBCPostgreSQLMetaData::ExecuteRetyped(TODBCMetaDataStatement &Statement, const String &SQL, Integer Columns,
                                             std::initializer_list<const char16_t *> Int16s,
                                             std::initializer_list<const char16_t *> Int32s) {
  ExecuteCatalogQuery(Statement, SQL, Columns);
  TRkRecordSet &RS = Statement.RecordSet();
  // The server's wider integers hold small values; little-endian, their first bytes are
  // the narrower value, so the field is read as the narrower type in place, once every row
  // has arrived in the wider layout.
  bool Fetched = false;
  const auto Narrow = [&RS, &Fetched](const char16_t *Name, Word Type) {
    TFieldDesc *F = RS.Fields().FindField(Name);
    if (F == nullptr) {
      return;
    }
    const Word Old = F->DataType();
    // Fields that already have the wanted type or a narrower one are left alone. For the others,
    // the 32-bit value 5 lies in memory as 05 00 00 00, and its first two bytes read as a 16-bit
    // 5. A value such as 70000 would come out as 4464, so just columns known to hold small numbers
    // may be named.
    const bool Wider = (Old == dtInt32 && Type == dtInt16) || (Old == dtInt64 && (Type == dtInt16 || Type == dtInt32));
    if (Wider) {
      // One fetch serves all the fields. Rows stored after the type change would be laid out for
      // the narrower type, so nothing may still be outstanding when the first field changes.
      if (!Fetched && RS.Active()) {
        RS.FetchAll();
        Fetched = true;
      }
      F->SetDataType(Type);
      // The size has to follow the type, since the field's data would otherwise still be described
      // with the wider length.
      F->SetSize(RS.GetBufferSize(Type, 0));
    }
  };
  for (const char16_t *Name : Int16s) {
    Narrow(Name, dtInt16);
  }
  for (const char16_t *Name : Int32s) {
    Narrow(Name, dtInt32);
  }
}

// ---- Query results ----

void TODBCPostgreSQLMetaData::GetTableTypes(TODBCMetaDataStatement &Statement) {
  ExecuteCatalogQuery(Statement, String(PgCatalogSQL::TableTypes), 5);
}

// Hands back the query instead of running it. No index fields are wanted because the text already
// sorts the names, and the name is column 0.
void TODBCPostgreSQLMetaData::GetCatalogsQuery(String &SQL, String &IndexFieldNames, Integer &NameIndex) {
  SQL = String(PgCatalogSQL::Catalogs);
  IndexFieldNames.clear();
  NameIndex = 0;
}

void TODBCPostgreSQLMetaData::GetSchemas(TODBCMetaDataStatement &Statement) {
  ExecuteCatalogQuery(Statement, String(PgCatalogSQL::Schemas), 5);
}

void TODBCPostgreSQLMetaData::GetTables(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                                        const String &Table, const std::vector<String> &Types) {
  ExecuteCatalogQuery(Statement, PgCatalogSQL::Tables(Catalog, Schema, Table, Types, Statement.MetadataID()), 5);
}

void TODBCPostgreSQLMetaData::GetTablePrivileges(TODBCMetaDataStatement &Statement, const String &Catalog,
                                                 const String &Schema, const String &Table) {
  ExecuteCatalogQuery(Statement, PgCatalogSQL::TablePrivileges(Catalog, Schema, Table, Statement.MetadataID()), 7);
}

void TODBCPostgreSQLMetaData::GetColumnPrivileges(TODBCMetaDataStatement &Statement, const String &Catalog,
                                                  const String &Schema, const String &Table, const String &Column) {
  ExecuteCatalogQuery(Statement, PgCatalogSQL::ColumnPrivileges(Catalog, Schema, Table, Column, Statement.MetadataID()),
                      8);
}

// The version flag picks the test that ties attributes to the key: any(indkey) from 8.3 on, the
// spelled-out list before. KEY_SEQ is cast to smallint in the text, and ExecuteRetyped narrows it
// should the answer still be wider.
void TODBCPostgreSQLMetaData::GetPrimaryKeys(TODBCMetaDataStatement &Statement, const String &Catalog,
                                             const String &Schema, const String &Table) {
  ExecuteRetyped(
      Statement,
      PgCatalogSQL::PrimaryKeys(Catalog, Schema, Table, Statement.MetadataID(), VersionIsEqualOrHigher(8, 3)), 6,
      {u"KEY_SEQ"}, {});
}

// The flag for 8.2 chooses how the columns of the two keys are paired. The 14 is the number of
// columns in the foreign key template.
void TODBCPostgreSQLMetaData::GetForeignKeys(TODBCMetaDataStatement &Statement, const String &PKCatalog,
                                             const String &PKSchema, const String &PKTable, const String &FKCatalog,
                                             const String &FKSchema, const String &FKTable) {
  ExecuteRetyped(Statement,
                 PgCatalogSQL::ForeignKeys(PKCatalog, PKSchema, PKTable, FKCatalog, FKSchema, FKTable,
                                           Statement.MetadataID(), VersionIsEqualOrHigher(8, 2)),
                 14, {u"KEY_SEQ", u"UPDATE_RULE", u"DELETE_RULE", u"DEFERRABILITY"}, {});
}

// The last argument, the accuracy wanted for the statistics, has no effect: cardinality and pages
// are NULL in the text in any case.
void TODBCPostgreSQLMetaData::GetStatistics(TODBCMetaDataStatement &Statement, const String &Catalog,
                                            const String &Schema, const String &Table, Word Unique, Word) {
  ExecuteRetyped(
      Statement,
      PgCatalogSQL::Statistics(Catalog, Schema, Table, Unique, Statement.MetadataID(), VersionIsEqualOrHigher(8, 3)),
      13, {u"NON_UNIQUE", u"TYPE", u"ORDINAL_POSITION"}, {u"CARDINALITY", u"PAGES"});
}

// ---- Driver-built results ----

namespace {

// Turns a type OID and modifier into the ODBC description of a column. TypeOid is the type the
// values have, DomainOid the column's declared type; callers without domain data pass the same OID
// twice, which switches the domain step off. The order is fixed: Length and Scale must be settled
// before the sizes are computed from them.
TColumnType DescribeType(TODBCPostgreSQLMetaData &Self, TODBCMetaDataStatement &Statement, const String &FieldName,
                         Integer TableCol, Cardinal TypeOid, Cardinal DomainOid, Integer Modifier) {
  TColumnType T;
  Statement.DetectFieldType(FieldName, TableCol, TypeOid, Modifier, T.DataType, T.SubDataType, T.Length, T.Scale,
                            T.Size);
  // A range test on the type constants: it holds as long as the text types lie together from
  // dtAStr to dtFixedWideChar. The subtype is tested too, because a column may be delivered as
  // another kind while its values are text.
  const auto IsText = [](Word Kind) { return Kind >= dtAStr && Kind <= dtFixedWideChar; };
  if (IsText(T.DataType) || IsText(T.SubDataType)) {
    // A text column's size is its declared length in characters, not the bytes its buffer
    // holds; a long declared length (kept as a long value) is still that length.
    Integer Declared = 0;
    Integer Unused = 0;
    TPgSQLTypes::DecodeTypeLength(TypeOid, Modifier, Declared, Unused);
    // Text without a declared length keeps the length that DetectFieldType gave.
    if (Declared > 0) {
      T.Length = Declared;
    }
  }
  // Applies to a column of a domain for which no length was found: the modifier is decoded once
  // more under the domain's own OID. Negative results mean no usable value and become 0, so that
  // they do not enter the size calculations.
  if (T.Length == 0 && DomainOid != TypeOid) {
    TPgSQLTypes::DecodeTypeLength(DomainOid, Modifier, T.Length, T.Scale);
    if (T.Length < 0) {
      T.Length = 0;
    }
    if (T.Scale < 0) {
      T.Scale = 0;
    }
  }
  // A type the driver cannot map must not end the whole listing, so the exception is dropped and
  // the column still gets its row.
  try {
    T.ConciseType = Self.GetConciseType(T.DataType, T.SubDataType);
  } catch (const Exception &) {
    T.ConciseType = 0;  // a kind without an ODBC type: described as an unknown type
  }
  T.SqlType = TODBCMetaData::GetSqlType(T.ConciseType, T.SqlDatetimeSub);
  T.ColumnSize = Self.GetColumnSize(T.ConciseType, T.Length, T.Scale, !IsNumericDataType(T.DataType));
  T.DecimalDigits = TODBCMetaData::GetDecimalDigits(T.ConciseType, T.Scale);
  T.Radix = Self.GetNumPrecRadix(T.ConciseType);
  T.OctetLength = Self.GetOctetLength(T.ConciseType, T.Length);
  return T;
}

// IsCharacterType: character or binary data, the types a CHAR_OCTET_LENGTH describes.
bool IsCharacterType(SmallInt Type) noexcept {
  switch (Type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Reads the server's columns in an inner query and adds one described row for each. The block
// closes the inner query before the result is opened.
void TODBCPostgreSQLMetaData::GetColumns(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                                         const String &Table, const String &Column) {
  CreateColumnsFields(Statement);
  {
    TInnerQuery Q(Statement, PgCatalogSQL::Columns(Catalog, Schema, Table, Column, Statement.MetadataID(),
                                                   VersionIsEqualOrHigher(8, 1)));
    while (Q.Next()) {
      const String ColumnName = Q.Text(3);
      // An OID is an unsigned 32-bit number. One such as 3000000000 does not fit a signed Integer,
      // so the value is taken as 64 bits and then narrowed.
      const auto TypeOid = static_cast<Cardinal>(Q.Value(4).AsInt64());
      const auto DomainOid = static_cast<Cardinal>(Q.Value(5).AsInt64());
      const Integer Ordinal = Q.Int(7);
      const bool NotNull = Q.Int(9) != 0;
      const TColumnType T = DescribeType(*this, Statement, ColumnName, Ordinal, TypeOid, DomainOid, Q.Int(11));
      // The row of the type table supplies the name shown to the application, chosen by code,
      // subtype and size. Row 0 stands for a type that was not found.
      const Integer Row = GetTypeInfoIndex(T.ConciseType, T.SubDataType, static_cast<UInt64>(T.Size));
      String TypeName = TypeNameOf(Row);
      if (Row == 0 && ServerTypeNameForUnknown()) {
        TypeName = Q.Text(6);  // a type the table does not list goes by the server's name
      }
      // Types without an octet length still occupy a buffer, so the default transfer size fills
      // BUFFER_LENGTH for them while the octet length column stays NULL.
      const Variant BufferLength = T.OctetLength.IsNull() ? Variant(GetDefBufferSize(T.ConciseType)) : T.OctetLength;
      AddRow(Statement,
             {Cut(Q.Text(0)), Cut(Q.Text(1)), Cut(Q.Text(2)), Cut(ColumnName), Variant(T.ConciseType), Cut(TypeName),
              Variant(T.ColumnSize), BufferLength, T.DecimalDigits, T.Radix, Variant(SmallInt(NotNull ? 0 : 1)),
              Variant::Null(), CutOrNull(Q.Value(10)), Variant(T.SqlType), T.SqlDatetimeSub, T.OctetLength,
              Variant(Ordinal), Variant(String(NotNull ? u"NO" : u"YES"))});
    }
  }
  OpenResult(Statement);
}

void TODBCPostgreSQLMetaData::GetSpecialColumns(TODBCMetaDataStatement &Statement, Word IdentifierType,
                                                const String &Catalog, const String &Schema, const String &Table,
                                                Integer, Integer Nullable) {
  CreateSpecialColumnsFields(Statement);
  // For other identifier types, such as SQL_ROWVER, no row is added and the application gets an
  // empty result with the right columns.
  if (IdentifierType == SQL_BEST_ROWID) {
    TInnerQuery Q(Statement, PgCatalogSQL::SpecialColumns(Catalog, Schema, Table, Nullable, Statement.MetadataID(),
                                                          VersionIsEqualOrHigher(8, 3)));
    bool Taken = false;
    String IndexName;
    while (Q.Next()) {
      const String ThisIndex = Q.Text(6);
      // The rows arrive sorted by index with the primary key first, so the first index name seen
      // is the one to keep. A table with a primary key over two columns and one unique index gives
      // two rows.
      if (Taken && ThisIndex != IndexName) {
        continue;  // only the columns of the first key
      }
      Taken = true;
      IndexName = ThisIndex;
      const String ColumnName = Q.Text(0);
      const auto TypeOid = static_cast<Cardinal>(Q.Value(1).AsInt64());
      const auto DomainOid = static_cast<Cardinal>(Q.Value(2).AsInt64());
      TColumnType T = DescribeType(*this, Statement, ColumnName, 0, TypeOid, DomainOid, Q.Int(3));
      const Integer StorageLength = Q.Int(5);
      // The server stores the byte width for fixed types, 4 for an integer, and a negative number
      // for types of varying length; those keep the length from DescribeType. Since Length may
      // change here, the column size is computed anew in the row below.
      if (StorageLength >= 0) {
        T.Length = StorageLength;
      }
      AddRow(Statement, {Variant(SmallInt(SQL_SCOPE_SESSION)), Cut(ColumnName), Variant(T.ConciseType), Cut(Q.Text(4)),
                         Variant(GetColumnSize(T.ConciseType, T.Length, T.Scale, !IsNumericDataType(T.DataType))),
                         Variant(T.Length), T.DecimalDigits, Variant(SmallInt(SQL_PC_NOT_PSEUDO))});
    }
  }
  OpenResult(Statement);
}

// Adds one row for each routine the query finds, with a further lookup of its parameters through
// the inner query's command. The inner query must therefore stay open during the loop.
void TODBCPostgreSQLMetaData::GetProcedures(TODBCMetaDataStatement &Statement, const String &Catalog,
                                            const String &Schema, const String &Proc) {
  CreateProceduresFields(Statement);
  {
    TInnerQuery Q(Statement, PgCatalogSQL::Procedures(Catalog, Schema, Proc, Statement.MetadataID(),
                                                      VersionIsEqualOrHigher(11, 0)));
    while (Q.Next()) {
      const String ProcSchema = Q.Text(1);
      const String ProcName = Q.Text(2);
      // The parameter counts of the routine's first overload.
      TProcParamsInfo Info;
      Q.Command().GetProcParamsInfo(ProcSchema, ProcName, 1, Info);
      Integer Inputs = 0;
      Integer Outputs = 0;
      for (size_t I = 0; I < Info.TypeOIDs.size(); ++I) {
        // The mode list may be shorter than the type list or empty, as the server stores none when
        // all arguments are inputs; a missing mode counts as input. Modes i, b, o give 2 inputs
        // and 2 outputs, because b counts on both sides; t and v count on neither.
        const char16_t M = I < Info.Modes.size() && !Info.Modes[I].empty() ? Info.Modes[I][0] : u'i';
        if (M == u'b') {
          ++Inputs;
          ++Outputs;
        } else if (M == u'i') {
          ++Inputs;
        } else if (M == u'o') {
          ++Outputs;
        }
      }
      const bool ReturnsSet = Info.IsReturnSet;
      const String Kind = Q.Text(3);
      // Kinds other than f and p, such as aggregates, are reported as unknown.
      const SmallInt Type = Kind == u"f" ? SQL_PT_FUNCTION : Kind == u"p" ? SQL_PT_PROCEDURE : SQL_PT_UNKNOWN;
      AddRow(Statement, {Cut(Q.Text(0)), Cut(ProcSchema), Cut(ProcName), Variant(Inputs), Variant(Outputs),
                         Variant(Integer(ReturnsSet ? 1 : 0)), Variant::Null(), Variant(Type)});
    }
  }
  OpenResult(Statement);
}

void TODBCPostgreSQLMetaData::GetProcedureColumns(TODBCMetaDataStatement &Statement, const String &Catalog,
                                                  const String &Schema, const String &Proc, const String &Column) {
  CreateProcedureColumnsFields(Statement);
  {
    TInnerQuery Q(Statement, PgCatalogSQL::ProcedureColumns(Catalog, Schema, Proc, Column, Statement.MetadataID()));
    while (Q.Next()) {
      const String ColumnName = Q.Text(3);
      // The type is NULL when the outer joins of the query did not find it. OID 0 then stands for
      // no type, and the parameter still gets its row.
      const auto TypeOid = static_cast<Cardinal>(Q.Value(6).IsNull() ? 0 : Q.Value(6).AsInt64());
      const Integer Ordinal = Q.Int(7);
      // The query yields no domain and no modifier, so the same OID is passed twice with modifier
      // 0, and the type is described without a declared length.
      const TColumnType T = DescribeType(*this, Statement, ColumnName, Ordinal, TypeOid, TypeOid, 0);
      const Variant BufferLength = T.OctetLength.IsNull() ? Variant(GetDefBufferSize(T.ConciseType)) : T.OctetLength;
      AddRow(Statement,
             {Cut(Q.Text(0)), Cut(Q.Text(1)), Cut(Q.Text(2)), Cut(ColumnName), Variant(SmallInt(Q.Int(4))),
              Variant(T.ConciseType), Cut(Q.Text(5)), Variant(T.ColumnSize), BufferLength, T.DecimalDigits, T.Radix,
              Variant(SmallInt(SQL_NULLABLE_UNKNOWN)), Variant::Null(), Variant::Null(), Variant(T.SqlType),
              T.SqlDatetimeSub, IsCharacterType(T.ConciseType) ? T.OctetLength : Variant::Null(), Variant(Ordinal),
              Variant(String())});
    }
  }
  OpenResult(Statement);
}

namespace {

// ArrayItemText: one item of a server array text, its double quotes and backslash escapes
// taken away.
String ArrayItemText(const String &Item) {
  if (Item.size() < 2 || Item.front() != u'"' || Item.back() != u'"') {
    return Item;
  }
  String Result;
  for (size_t I = 1; I + 1 < Item.size(); ++I) {
    // The bound keeps a backslash directly before the closing quote as a character of its own, so
    // that the closing quote is never taken into the result.
    if (Item[I] == u'\\' && I + 2 < Item.size()) {
      ++I;
    }
    Result += Item[I];
  }
  return Result;
}

// MatchesPattern: Name satisfies a catalog function's pattern argument: "%" any run, "_"
// one character, "\" takes the next sign as itself; with MetadataID an exact name of any
// letter case.
bool MatchesPattern(StringView Name, StringView Pattern, bool MetadataID) {
  if (MetadataID) {
    return AnsiUpperCase(Name) == AnsiUpperCase(Pattern);
  }
  // Iterative matching with one back-track point for the last "%".
  size_t N = 0;
  size_t P = 0;
  size_t StarP = StringView::npos;
  size_t StarN = 0;
  while (N < Name.size()) {
    if (P < Pattern.size() && Pattern[P] == u'%') {
      // Remembers the place after the percent sign and lets it match nothing at first; a later
      // mismatch widens the run by one character.
      StarP = ++P;
      StarN = N;
      continue;
    }
    if (P < Pattern.size()) {
      const bool Escaped = Pattern[P] == u'\\' && P + 1 < Pattern.size();
      const char16_t Want = Escaped ? Pattern[P + 1] : Pattern[P];
      if ((!Escaped && Want == u'_') || Want == Name[N]) {
        P += Escaped ? 2 : 1;
        ++N;
        continue;
      }
    }
    if (StarP == StringView::npos) {
      return false;
    }
    // Takes up the pattern again after the last percent sign, one character further in the name.
    // For "abcb" and "%b" the b at index 1 fits first, but characters are left over; the run grows
    // until the last b ends both texts.
    P = StarP;
    N = ++StarN;
  }
  // The name is used up, so what remains of the pattern may consist of percent signs alone, each
  // matching nothing.
  while (P < Pattern.size() && Pattern[P] == u'%') {
    ++P;
  }
  return P == Pattern.size();
}

// The cast fails for a missing connection as well as for one of another class, and both are
// reported as a closed connection. The returned signatures are copies that do not depend on an
// open query.
std::vector<TRoutineSignature> ReadRoutines(TODBCConnection &Connection, const String &Catalog, const String &Schema,
                                            const String &Proc, bool MetadataID) {
  auto *C = dynamic_cast<TPgSQLConnection *>(Connection.RkConnection());
  if (C == nullptr) {
    throw Exception(u"Operation is not allowed when the connection is closed");
  }
  return ReadRoutineSignatures(*C, PgCatalogSQL::RedshiftRoutines(Catalog, Schema, Proc, MetadataID));
}

// ArgumentMode: the mode letter of argument I ("i" when the catalogue lists none).
char16_t ArgumentMode(const TProcParamsInfo &Info, size_t I) {
  return I < Info.Modes.size() && !Info.Modes[I].empty() ? Info.Modes[I][0] : u'i';
}

}  // namespace

// Does the work of GetProcedures from the signatures of RedshiftRoutines. These already carry the
// modes, so no lookup per routine is needed, and overloads are counted from their own arguments.
void TODBCPostgreSQLMetaData::GetRoutines(TODBCMetaDataStatement &Statement, const String &Catalog,
                                          const String &Schema, const String &Proc) {
  CreateProceduresFields(Statement);
  for (const TRoutineSignature &R : ReadRoutines(Connection(), Catalog, Schema, Proc, Statement.MetadataID())) {
    Integer Inputs = 0;
    Integer Outputs = 0;
    for (size_t I = 0; I < R.Info.TypeOIDs.size(); ++I) {
      const char16_t M = ArgumentMode(R.Info, I);
      Inputs += M == u'i' || M == u'b' ? 1 : 0;
      Outputs += M == u'o' || M == u'b' ? 1 : 0;
    }
    const SmallInt Type = R.Info.IsProcedure ? SQL_PT_PROCEDURE : SQL_PT_FUNCTION;
    AddRow(Statement, {Cut(R.Catalog), Cut(R.Info.Schema), Cut(R.Name), Variant(Inputs), Variant(Outputs),
                       Variant(Integer(R.Info.IsReturnSet ? 1 : 0)), Variant::Null(), Variant(Type)});
  }
  OpenResult(Statement);
}

// Describes arguments, return values and result columns of the routines found. The type OIDs of
// all the routines are gathered first, so that two queries, one for row types and one for type
// names, serve the whole listing instead of some for each argument.
void TODBCPostgreSQLMetaData::GetRoutineColumns(TODBCMetaDataStatement &Statement, const String &Catalog,
                                                const String &Schema, const String &Proc, const String &Column) {
  CreateProcedureColumnsFields(Statement);
  const std::vector<TRoutineSignature> Routines =
      ReadRoutines(Connection(), Catalog, Schema, Proc, Statement.MetadataID());
  constexpr Cardinal VoidOid = 2278;
  constexpr Cardinal RecordOid = 2249;
  constexpr Cardinal TriggerOid = 2279;
  std::vector<Cardinal> Oids;
  const auto Note = [&Oids](Cardinal Oid) {
    // Keeps the list free of duplicates, so that the IN lists stay short when many routines share
    // a few types.
    if (std::find(Oids.begin(), Oids.end(), Oid) == Oids.end()) {
      Oids.push_back(Oid);
    }
  };
  for (const TRoutineSignature &R : Routines) {
    for (Cardinal Oid : R.Info.TypeOIDs) {
      Note(Oid);
    }
    // A return type of void or record has no columns or single value to describe, so its name is
    // not asked for.
    if (R.Info.RetTypeOID != 0 && R.Info.RetTypeOID != VoidOid && R.Info.RetTypeOID != RecordOid) {
      Note(R.Info.RetTypeOID);
    }
  }
  // Gives the OIDs as decimal numbers, such as 23, 25. An empty list would make IN () and a syntax
  // error, hence the tests for emptiness before both queries.
  const auto InList = [](const std::vector<Cardinal> &List) {
    String In;
    for (Cardinal Oid : List) {
      In += (In.empty() ? u"" : u", ") + IntToStr(static_cast<Int64>(Oid));
    }
    return In;
  };
  // The columns of the row types the routines return (a table's type, say), in order.
  struct TAttribute {
    Cardinal Owner;
    String Name;
    Cardinal Type;
    Integer Modifier;
  };
  std::vector<TAttribute> Attributes;
  if (!Oids.empty()) {
    TInnerQuery Q(Statement, u"SELECT t.oid, a.attname, a.atttypid, a.atttypmod FROM pg_type t INNER JOIN pg_attribute a ON "
                             u"a.attrelid = t.typrelid WHERE t.oid IN (" +
                                 InList(Oids) +
                                 u") AND t.typtype = 'c' AND a.attnum > 0 AND NOT a.attisdropped ORDER BY t.oid, "
                                 u"a.attnum");
    while (Q.Next()) {
      Attributes.push_back({static_cast<Cardinal>(Q.Value(0).AsInt64()), Q.Text(1),
                            static_cast<Cardinal>(Q.Value(2).AsInt64()), Q.Int(3)});
    }
    // The columns of the row types have types of their own, whose names are needed below, so they
    // join the list before the query for names runs. Their own attributes are not read: a row type
    // inside a row type stays one column.
    for (const TAttribute &A : Attributes) {
      Note(A.Type);
    }
  }
  // The server's names of the types, in one query.
  std::vector<std::pair<Cardinal, String>> TypeNames;
  if (!Oids.empty()) {
    TInnerQuery Q(Statement, u"SELECT t.oid, t.typname FROM pg_type t WHERE t.oid IN (" + InList(Oids) + u")");
    while (Q.Next()) {
      TypeNames.emplace_back(static_cast<Cardinal>(Q.Value(0).AsInt64()), Q.Text(1));
    }
  }
  const auto TypeName = [&TypeNames](Cardinal Oid) {
    for (const auto &T : TypeNames) {
      if (T.first == Oid) {
        return T.second;
      }
    }
    // A type the server did not name gets an empty TYPE_NAME, and its row is still added.
    return String();
  };
  for (const TRoutineSignature &R : Routines) {
    // Adds one row unless the Column pattern excludes it. The callers count the ordinal before the
    // call, so positions do not shift when rows are filtered out: the third result column stays
    // number 3 even if it is the only one shown.
    const auto Add = [&](const String &Name, SmallInt ColumnType, Cardinal Oid, Integer Ordinal,
                         Integer Modifier = 0) {
      if (Column != u"%" && !MatchesPattern(Name, Column, Statement.MetadataID())) {
        return;
      }
      const TColumnType T = DescribeType(*this, Statement, Name, Ordinal, Oid, Oid, Modifier);
      // The bytes SQL_C_DEFAULT moves; the octet length only for character and binary data.
      const Variant BufferLength = T.OctetLength.IsNull() ? Variant(GetDefBufferSize(T.ConciseType)) : T.OctetLength;
      AddRow(Statement,
             {Cut(R.Catalog), Cut(R.Info.Schema), Cut(R.Name), Cut(Name), Variant(ColumnType), Variant(T.ConciseType),
              Cut(TypeName(Oid)), Variant(T.ColumnSize), BufferLength, T.DecimalDigits, T.Radix,
              Variant(SmallInt(SQL_NULLABLE_UNKNOWN)), Variant::Null(), Variant::Null(), Variant(T.SqlType),
              T.SqlDatetimeSub, IsCharacterType(T.ConciseType) ? T.OctetLength : Variant::Null(), Variant(Ordinal),
              Variant(String())});
    };
    // True when the modes are all plain or variadic inputs, also for a routine without arguments.
    // Otherwise the output and table arguments describe the result, and the return type must not
    // be listed a second time.
    bool AllIn = true;
    for (size_t I = 0; I < R.Info.TypeOIDs.size(); ++I) {
      const char16_t M = ArgumentMode(R.Info, I);
      AllIn = AllIn && (M == u'i' || M == u'v');
    }
    const Cardinal Ret = R.Info.RetTypeOID;
    const bool RowType = std::any_of(Attributes.begin(), Attributes.end(),
                                     [Ret](const TAttribute &A) { return A.Owner == Ret; });
    // A single value is returned: no procedure, no output arguments, and a return type that is
    // neither void, record, trigger nor a row type.
    const bool Scalar = !R.Info.IsProcedure && AllIn && Ret != 0 && Ret != VoidOid && Ret != RecordOid &&
                        Ret != TriggerOid && !RowType;
    // The return value first, then the arguments in call order, then the result's columns.
    if (Scalar && !R.Info.IsReturnSet) {
      // Ordinal 0 marks the return value, and its name is empty, so a Column pattern that needs at
      // least one character leaves it out.
      Add(String(), SQL_RETURN_VALUE, Ret, 0);
    }
    Integer ResultColumns = 0;
    for (size_t I = 0; I < R.Info.TypeOIDs.size(); ++I) {
      const char16_t M = ArgumentMode(R.Info, I);
      // Table columns come in the same list as the arguments but belong to the result, so they
      // wait for the next loop. The ordinal still counts them: it is the place in the whole list.
      if (M == u't') {
        continue;
      }
      // A name the server does not give stays empty.
      const String Name =
          R.Info.NamesFromServer && I < R.Info.Names.size() ? ArrayItemText(R.Info.Names[I]) : String();
      // Variadic arguments fall through to the input code along with plain ones.
      Add(Name, M == u'o' ? SQL_PARAM_OUTPUT : M == u'b' ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT,
          R.Info.TypeOIDs[I], static_cast<Integer>(I + 1));
    }
    for (size_t I = 0; I < R.Info.TypeOIDs.size(); ++I) {
      if (ArgumentMode(R.Info, I) == u't') {
        const String Name =
            R.Info.NamesFromServer && I < R.Info.Names.size() ? ArrayItemText(R.Info.Names[I]) : String();
        Add(Name, SQL_RESULT_COL, R.Info.TypeOIDs[I], ++ResultColumns);
      }
    }
    // The counter goes on from the loop above without a clash: table arguments make AllIn false,
    // so the two sources of result columns never both contribute.
    if (AllIn && !R.Info.IsProcedure) {
      if (RowType) {
        for (const TAttribute &A : Attributes) {
          if (A.Owner == Ret) {
            Add(A.Name, SQL_RESULT_COL, A.Type, ++ResultColumns, A.Modifier);
          }
        }
      } else if (Scalar && R.Info.IsReturnSet) {
        // A set of single values: one column, named after the routine as the server names it.
        Add(R.Name, SQL_RESULT_COL, Ret, ++ResultColumns);
      }
    }
  }
  OpenResult(Statement);
}

// Returns the column names of the table's key joined by semicolons, such as id;line, or an empty
// string when it has neither a primary key nor a unique constraint. Two metadata reads do this:
// the first picks the constraint, the second lists its columns.
String TODBCPostgreSQLMetaData::GetTableKeyList(TODBCMetaDataStatement &Statement, const String &, const String &Schema,
                                                const String &Table) {
  TRkRecordSet &RS = Statement.RecordSet();
  const TSQLInfo &Info = RS.GetCommand().GetSQLInfo();
  // The names come unquoted and exact; the reader takes restrictions as names, so one the
  // server keeps in mixed case (or with other signs) goes quoted.
  const String S = Schema.empty() ? String() : Info.QuoteIfNeed(Schema);
  const String T = Info.QuoteIfNeed(Table);
  TPgSQLMetaData Reader;
  TRkMetaDataRestrictions Restrictions = {u"table_name=" + T};
  if (!S.empty()) {
    Restrictions.push_back(u"table_schema=" + S);
  }
  // The primary key, else the first unique constraint.
  String Name;
  {
    // The block ends the row helper on this result before the same reader is asked for the next
    // one.
    TData &Constraints =
        Reader.GetMetaData(RS.GetConnection(), RS.GetCommand().GetTransaction(), u"constraints", Restrictions);
    TDataHelper Rows(Constraints);
    Rows.AllocBuffer();
    String Unique;
    Constraints.SetToBegin();
    while (Rows.NextRecord()) {
      const Variant Type = Rows.GetFieldValue(6);
      const String TypeText = Type.IsNull() ? String() : Type.AsString();
      if (TypeText == u"PRIMARY KEY") {
        Name = Rows.GetFieldValue(5).AsString();
        break;
      }
      // Remembers the first unique constraint but reads on, because a primary key may still follow
      // and takes precedence.
      if (TypeText == u"UNIQUE" && Unique.empty()) {
        Unique = Rows.GetFieldValue(5).AsString();
      }
    }
    if (Name.empty()) {
      Name = Unique;
    }
  }
  if (Name.empty()) {
    return String();
  }
  // The constraint name comes from the server as plain text and is quoted like the table name. The
  // table stays among the restrictions, since another table may have a constraint of the same
  // name.
  Restrictions = {u"table_name=" + T, u"constraint_name=" + Info.QuoteIfNeed(Name)};
  if (!S.empty()) {
    Restrictions.push_back(u"table_schema=" + S);
  }
  TData &Columns =
      Reader.GetMetaData(RS.GetConnection(), RS.GetCommand().GetTransaction(), u"constraintcolumns", Restrictions);
  String Result;
  TDataHelper Rows(Columns);
  Rows.AllocBuffer();
  Columns.SetToBegin();
  while (Rows.NextRecord()) {
    if (!Result.empty()) {
      Result += u";";
    }
    Result += Rows.GetFieldValue(6).AsString();
  }
  return Result;
}

}  // namespace qn
