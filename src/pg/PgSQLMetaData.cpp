/*
 * Answers metadata requests for PostgreSQL by reading the system catalogs. A request is matched by
 * kind, its restrictions are gathered into a condition text, and Fill puts that text into a query
 * template that OpenQuery runs. Where the catalogs differ between server versions, the version of
 * the connection picks the template or its middle part. Procedure parameters take another path:
 * the command object describes the routine and the rows are built in memory. The connection comes
 * from the record set, so it must be a PostgreSQL one before a version, a local scope or
 * parameters are asked for.
 */
#include "pg/PgSQLMetaData.h"

#include "pg/PgProps.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkCommand.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"

namespace qn {

namespace {

// The query texts; each %s takes the condition text.
const char16_t T1[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, c.relname AS TABLE_NAME, c.oid AS TABLE_OID, CASE   WHEN c.relkind = 'r' THEN 'TABLE'   WHEN c.relkind = 'v' THEN 'VIEW' END::varchar(5) AS TABLE_TYPE FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace WHERE %s c.relkind IN (%s) ORDER BY n.nspname, c.relname)SQL";

// C1, then C2 or C3, then C4 make one statement. C1 ends without a comma because both middle parts
// begin and end with one. TYPE_MODIFIER carries the raw atttypmod, while DATA_PRECISION and
// DATA_SCALE are constant 0 in the query.
const char16_t C1[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, c.relname AS TABLE_NAME, c.oid AS TABLE_OID, a.attname AS COLUMN_NAME, a.attnum AS POSITION, a.atttypid AS DATA_TYPE, a.attlen AS DATA_LENGTH, 0 AS DATA_PRECISION, 0 AS DATA_SCALE, a.atttypmod AS TYPE_MODIFIER )SQL";

// The cast turns the boolean into a number: a nullable column reads 1, a NOT NULL column 0.
const char16_t C2[] = uR"SQL(, (not a.attnotnull)::integer AS NULLABLE, )SQL";

const char16_t C3[] = uR"SQL(, CASE WHEN a.attnotnull=TRUE THEN 1 ELSE 0 END AS NULLABLE, )SQL";

// System columns have attnum below 1 and dropped columns keep their row in pg_attribute, so both
// are filtered out here. The left join keeps columns without a default, with a null DEFAULT_VALUE.
// The %s stands before this fixed condition, so its text must end in AND or be empty.
const char16_t C4[] =
    uR"SQL(pg_get_expr(ad.adbin, ad.adrelid) AS DEFAULT_VALUE FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = c.oid   LEFT JOIN pg_attrdef ad ON a.attrelid = ad.adrelid and a.attnum = ad.adnum WHERE %s a.attnum > 0 AND not a.attisdropped ORDER BY n.nspname, c.relname, a.attnum)SQL";

// Reads prokind, which pg_proc has from server 11 on; on an older server this query would fail,
// hence P2.
const char16_t P1[] =
    uR"SQL(SELECT current_database() AS PROCEDURE_CATALOG, n.nspname AS PROCEDURE_SCHEMA, p.proname AS PROCEDURE_NAME, case when p.prokind = 'f' then 'FUNCTION' else 'PROCEDURE' end::CHARACTER VARYING(50) as PROCEDURE_TYPE FROM pg_proc p   INNER JOIN pg_namespace n ON n.oid = p.pronamespace %s ORDER BY n.nspname, p.proname)SQL";

const char16_t P2[] =
    uR"SQL(SELECT current_database() AS PROCEDURE_CATALOG, n.nspname AS PROCEDURE_SCHEMA, p.proname AS PROCEDURE_NAME, 'FUNCTION'::CHARACTER VARYING(50) AS PROCEDURE_TYPE FROM pg_proc p   INNER JOIN pg_namespace n ON n.oid = p.pronamespace %s ORDER BY n.nspname, p.proname)SQL";

// Two rows of pg_class take part: t is the table and c is the index. The schema of the table also
// serves as INDEX_SCHEMA, since PostgreSQL keeps an index in the schema of its table.
const char16_t I1[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, t.relname AS TABLE_NAME, t.oid AS TABLE_OID, current_database() AS INDEX_CATALOG, n.nspname AS INDEX_SCHEMA, c.relname AS INDEX_NAME, c.oid AS INDEX_OID )SQL";

// I2 and I3 give the same values, 1 for a unique index and 0 otherwise; only I2 needs the cast
// from boolean to integer.
const char16_t I2[] = uR"SQL(, i.indisunique::integer AS UNIQUE )SQL";

const char16_t I3[] = uR"SQL(, CASE WHEN i.indisunique=TRUE THEN 1 ELSE 0 END AS UNIQUE )SQL";

const char16_t I4[] =
    uR"SQL(FROM pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace %s ORDER BY n.nspname, t.relname, c.relname)SQL";

// The subquery gives one row per key position, from 0 to indnatts - 1, and indkey[index] is the
// column number at that position. Bit 0 of indoption marks a descending key. For an index on (b
// DESC, a) of a table (a, b), indkey is 2 1 and indoption 3 0, so b gives 3 & 1 = 1 and a gives 0.
// Expression keys have number 0 in indkey, match no pg_attribute row and drop out. Primary keys
// sort first.
const char16_t K1[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, t.relname AS TABLE_NAME, t.oid AS TABLE_OID, current_database() AS INDEX_CATALOG, n.nspname AS INDEX_SCHEMA, c.relname AS INDEX_NAME, c.oid AS INDEX_OID, a.attname AS COLUMN_NAME, a.attnum AS COLUMN_POSITION,indoption[index] & 1 AS DESCENDING FROM   (SELECT generate_series(0, indnatts - 1), indrelid, indexrelid, indkey,   indoption, indisunique, indisprimary FROM pg_index i)   i(index, indrelid, indexrelid, indkey, indoption, indisunique, indisprimary)  INNER JOIN pg_class c ON c.oid = indexrelid   INNER JOIN pg_class t ON t.oid = indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = indrelid and a.attnum = indkey[index] %s ORDER BY indisprimary::integer DESC, n.nspname, t.relname, c.relname, a.attnum)SQL";

// Without indoption there is no direction to read, so DESCENDING is the constant 0. The join on
// any(i.indkey) gives one row for each table column the index uses.
const char16_t K2[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, t.relname AS TABLE_NAME, t.oid AS TABLE_OID, current_database() AS INDEX_CATALOG, n.nspname AS INDEX_SCHEMA, c.relname AS INDEX_NAME, c.oid AS INDEX_OID, a.attname AS COLUMN_NAME, a.attnum AS COLUMN_POSITION, 0 AS DESCENDING FROM pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = i.indrelid and a.attnum = any(i.indkey) %s ORDER BY indisprimary::integer DESC, n.nspname, t.relname, c.relname, a.attnum)SQL";

// Spells out the slots of indkey one by one instead of using any(). A slot that holds no column
// matches no pg_attribute row, so short indexes need no special case. The CASE in ORDER BY puts
// primary keys first without casting a boolean.
const char16_t K3[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, t.relname AS TABLE_NAME, t.oid AS TABLE_OID, current_database() AS INDEX_CATALOG, n.nspname AS INDEX_SCHEMA, c.relname AS INDEX_NAME, c.oid AS INDEX_OID, a.attname AS COLUMN_NAME, a.attnum AS COLUMN_POSITION, 0 AS DESCENDING FROM pg_index i   INNER JOIN pg_class c ON c.oid = i.indexrelid   INNER JOIN pg_class t ON t.oid = i.indrelid   INNER JOIN pg_namespace n ON n.oid = t.relnamespace   INNER JOIN pg_attribute a ON a.attrelid = i.indrelid and   a.attnum in (i.indkey[0], i.indkey[1], i.indkey[2], i.indkey[3], i.indkey[4], i.indkey[5], i.indkey[6], i.indkey[7],                i.indkey[8], i.indkey[9], i.indkey[10], i.indkey[11], i.indkey[12], i.indkey[13], i.indkey[14], i.indkey[15]) %s ORDER BY CASE WHEN indisprimary THEN 0 ELSE 1 END, n.nspname, t.relname, c.relname, a.attnum)SQL";

// A contype outside the four listed codes gives a null CONSTRAINT_TYPE, but the row is still
// returned. Constraints of domains have no table, so the join on conrelid leaves them out.
const char16_t N1[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, c.relname AS TABLE_NAME, c.oid AS TABLE_OID, con.conname AS CONSTRAINT_NAME, CASE con.contype   WHEN 'c' THEN 'CHECK'   WHEN 'f' THEN 'FOREIGN KEY'   WHEN 'p' THEN 'PRIMARY KEY'   WHEN 'u' THEN 'UNIQUE' END::varchar(11) AS CONSTRAINT_TYPE FROM pg_constraint con   INNER JOIN pg_class c ON c.oid = con.conrelid   INNER JOIN pg_namespace n ON n.oid = c.relnamespace %s ORDER BY n.nspname, c.relname, con.conname )SQL";

// conkey is an array of column numbers, so a constraint over two columns gives two rows.
const char16_t N2[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS TABLE_SCHEMA, c.relname AS TABLE_NAME, c.oid AS TABLE_OID, con.conname AS CONSTRAINT_NAME, a.attname  AS COLUMN_NAME FROM pg_constraint con INNER JOIN pg_class c ON c.oid = con.conrelid INNER JOIN pg_namespace n ON n.oid = c.relnamespace INNER JOIN pg_attribute a ON (con.conrelid = a.attrelid AND (a.attnum = any(con.conkey)))  %s ORDER BY n.nspname, c.relname, con.conname )SQL";

// A typtype outside the listed codes, such as 'r' for a range, gives a null DATATYPE_TYPE rather
// than losing the row.
const char16_t D1[] =
    uR"SQL(SELECT current_database() AS DATATYPE_CATALOG, n.nspname AS DATATYPE_SCHEMA, t.typname AS DATATYPE_NAME, t.oid AS DATATYPE_OID, t.typlen AS DATATYPE_LENGTH, CASE   WHEN t.typtype = 'b' THEN 'base'   WHEN t.typtype = 'c' THEN 'composite'   WHEN t.typtype = 'd' THEN 'domain'   WHEN t.typtype = 'e' THEN 'enum'   WHEN t.typtype = 'p' THEN 'pseudo' END::varchar(9) AS DATATYPE_TYPE, t.typrelid AS TABLE_OID, t.typbasetype as DATATYPE_BASETYPE FROM pg_type t   INNER JOIN pg_namespace n ON n.oid = t.typnamespace %s ORDER BY n.nspname, t.typname)SQL";

// Sequences are pg_class rows with relkind 'S'. That condition is fixed, so the %s before it needs
// text ending in AND, or none.
const char16_t S1[] =
    uR"SQL(SELECT current_database() AS TABLE_CATALOG, n.nspname AS SEQUENCE_SCHEMA, c.relname AS SEQUENCE_NAME, c.oid AS SEQUENCE_OID FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace WHERE %s c.relkind = 'S' ORDER BY n.nspname, c.relname)SQL";

const char16_t S2[] =
    uR"SQL(SELECT current_database() AS SCHEMA_CATALOG, n.nspname AS SCHEMA_NAME, n.oid AS SCHEMA_OID FROM pg_namespace n ORDER BY n.nspname)SQL";

const char16_t B1[] =
    uR"SQL(SELECT datname AS DATABASE_NAME, pg_encoding_to_char(encoding) AS DATABASE_CHARSET FROM pg_database ORDER BY datname)SQL";

const char16_t U1[] = uR"SQL(SELECT usename AS USER_NAME FROM pg_user ORDER BY usename)SQL";

// Replaces each %s with the next argument, left to right. Inserted text is not scanned again, so a
// %s inside a restriction value stays as it is. With more markers than arguments the spare markers
// vanish; spare arguments are ignored. A % not followed by s is copied.
String Fill(StringView Template, std::initializer_list<StringView> Args) {
  String Result;
  auto Arg = Args.begin();
  for (size_t I = 0; I < Template.size(); ++I) {
    if (Template[I] == u'%' && I + 1 < Template.size() && Template[I + 1] == u's') {
      if (Arg != Args.end()) {
        Result += *Arg++;
      }
      // Skips the s; the loop step then moves past the marker.
      ++I;
      continue;
    }
    Result += Template[I];
  }
  return Result;
}

}  // namespace

// The properties are set before the record set is handed over, because the query methods below set
// none themselves. A change here therefore reaches all catalog queries run through it.
std::unique_ptr<TRkRecordSet> TPgSQLMetaData::CreateRecordSet() {
  std::unique_ptr<TRkRecordSet> RS = RkRecordSetClass<TPgSQLRecordSet>()();
  RS->SetProp(prOIDAsInt, true);
  RS->SetProp(prExtendedFieldsInfo, false);
  RS->SetProp(prSimpleQueryExecute, true);
  return RS;
}

TPgSQLConnection &TPgSQLMetaData::Connection() {
  auto *C = dynamic_cast<TPgSQLConnection *>(RecordSet().GetConnection());
  // dynamic_cast gives null both for no connection and for one of another kind, so this one check
  // covers the two cases.
  QN_ASSERT(C != nullptr, u"Ulmo\\PostgreSQL\\Source\\PgClasses");
  return *C;
}

bool TPgSQLMetaData::VersionIsEqualOrHigher(Integer Major, Integer Minor) {
  return Connection().VersionIsEqualOrHigher(Major, Minor);
}

// Kind is compared exactly and in lower case, although the kinds list shows names such as
// Sequences with a capital, so it must arrive in lower case. GetSequences and GetSchemas are not
// overrides, so this is where they are reached. Other kinds go to the base.
TData &TPgSQLMetaData::InternalGetMetaData(const String &Kind, const TRkMetaDataRestrictions &Restrictions) {
  if (Kind == u"sequences") {
    return GetSequences(Restrictions);
  }
  if (Kind == u"schemas") {
    return GetSchemas(Restrictions);
  }
  if (Kind == u"databases") {
    return GetDatabases(Restrictions);
  }
  return TRkMetaData::InternalGetMetaData(Kind, Restrictions);
}

// The base fills the list first and the PostgreSQL kinds are appended, so its entries must not be
// cleared here.
void TPgSQLMetaData::InternalGetMetaDataKindsList(std::vector<String> &List) {
  TRkMetaData::InternalGetMetaDataKindsList(List);
  for (const char16_t *K : {u"Databases", u"DataTypes", u"Users", u"Sequences", u"Schemas"}) {
    List.emplace_back(K);
  }
}

// The names listed for a kind must be spelled as its query method reads them, since
// RestrictionValue looks them up by that text. A new restriction needs a change in both places.
void TPgSQLMetaData::InternalGetRestrictionsList(std::vector<String> &List, const String &Kind) {
  List.clear();
  if (Kind == u"datatypes") {
    List = {u"DATATYPE_SCHEMA", u"DATATYPE_NAME", u"DATATYPE_OID", u"DATATYPE_TYPE"};
  } else if (Kind == u"sequences") {
    List = {u"SEQUENCE_SCHEMA", u"SEQUENCE_NAME", u"SEQUENCE_OID"};
  } else if (Kind == u"procedures") {
    List = {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PROCEDURE_TYPE", u"PROCEDURE_OVERLOAD"};
  } else {
    TRkMetaData::InternalGetRestrictionsList(List, Kind);
  }
}

void TPgSQLMetaData::AddScope(String &Where, const TRkMetaDataRestrictions &R) {
  // Without SCOPE LOCAL the schema comes from the caller. One method serves table and procedure
  // kinds, so TABLE_SCHEMA is tried first and PROCEDURE_SCHEMA only when that is empty.
  if (UpperCase(RestrictionValue(R, u"SCOPE")) != u"LOCAL") {
    AddWhere(Where, u"n.nspname",
             RestrictionValue(R, u"TABLE_SCHEMA").empty() ? RestrictionValue(R, u"PROCEDURE_SCHEMA")
                                                          : RestrictionValue(R, u"TABLE_SCHEMA"),
             false);
    return;
  }
  TPgSQLConnection &C = Connection();
  // With several schemas the condition is an IN list: for a and b it is (n.nspname in (a,b)) with
  // each name quoted as a value.
  if (C.MultipleSchema()) {
    String List;
    for (const String &S : C.Schemas()) {
      if (!List.empty()) {
        List += u",";
      }
      List += QuoteValue(S);
    }
    // This condition is written by hand rather than by AddWhere, so the AND after an earlier
    // condition has to be added here.
    if (!Where.empty()) {
      Where += u" AND ";
    }
    Where += u"(n.nspname in (" + List + u"))";
  } else {
    AddWhere(Where, u"n.nspname", C.GetCachedSchema(), false);
  }
}

// With the condition x = 1, Fixed gives "x = 1 AND " for a template that already has its WHERE,
// and otherwise "WHERE x = 1". An empty condition gives empty text in both cases, which leaves
// either kind of template valid. The flag must match the template: T1, C4 and S1 need true.
String TPgSQLMetaData::Place(const String &Where, bool Fixed) {
  if (Where.empty()) {
    return String();
  }
  return Fixed ? Where + u" AND " : u"WHERE " + Where;
}

TData &TPgSQLMetaData::GetTables(const TRkMetaDataRestrictions &R) {
  String Where;
  AddScope(Where, R);
  AddWhere(Where, u"c.relname", RestrictionValue(R, u"TABLE_NAME"), false);
  AddWhere(Where, u"c.oid", RestrictionValue(R, u"TABLE_OID"), false);
  const String Type = UpperCase(RestrictionValue(R, u"TABLE_TYPE"));
  // Without a TABLE_TYPE both ordinary tables and views are listed. TABLE narrows this to 'r' and
  // VIEW to 'v'.
  String Kinds = u"'r', 'v'";
  if (!Type.empty()) {
    Kinds = QuoteValue(Type == u"TABLE" ? u"r" : Type == u"VIEW" ? u"v" : StringView(Type));
  }
  // T1 has two markers, filled in order: first the conditions, then the list of kinds.
  return OpenQuery(Fill(T1, {Place(Where, true), Kinds}));
}

TData &TPgSQLMetaData::GetColumns(const TRkMetaDataRestrictions &R) {
  String Where;
  AddScope(Where, R);
  AddWhere(Where, u"c.relname", RestrictionValue(R, u"TABLE_NAME"), false);
  AddWhere(Where, u"c.oid", RestrictionValue(R, u"TABLE_OID"), false);
  AddWhere(Where, u"a.attname", RestrictionValue(R, u"COLUMN_NAME"), false);
  // The parts are joined before Fill runs, so the single %s in C4 is found whichever middle part
  // was taken.
  const String Text = String(C1) + (VersionIsEqualOrHigher(8, 0) ? C2 : C3) + C4;
  return OpenQuery(Fill(Text, {Place(Where, true)}));
}

TData &TPgSQLMetaData::GetProcedures(const TRkMetaDataRestrictions &R) {
  String Where;
  AddScope(Where, R);
  AddWhere(Where, u"p.proname", RestrictionValue(R, u"PROCEDURE_NAME"), false);
  const bool V11 = VersionIsEqualOrHigher(11, 0);
  const String Type = UpperCase(RestrictionValue(R, u"PROCEDURE_TYPE"));
  // The type can only be filtered where prokind exists, so before server 11 this restriction has
  // no effect on the query. Other type texts add no condition.
  if (V11 && (Type == u"PROCEDURE" || Type == u"FUNCTION")) {
    if (!Where.empty()) {
      Where += u" AND ";
    }
    Where += Type == u"PROCEDURE" ? u"p.prokind = 'p'" : u"p.prokind = 'f'";
  }
  String SQL = Fill(V11 ? P1 : P2, {Place(Where, false)});
  // A missing or non-numeric overload gives -1, which leaves the full list.
  const Integer Overload = StrToIntDef(RestrictionValue(R, u"PROCEDURE_OVERLOAD"), -1);
  if (Overload >= 0) {
    // Both templates end in ORDER BY, so the clause can simply be appended and picks its row from
    // the sorted list.
    SQL += u" OFFSET " + IntToStr(Overload) + u" LIMIT 1";
  }
  return OpenQuery(SQL);
}

// Needs one routine, not a pattern: a name is required, and an overload number chooses among
// routines of the same name. No catalog query is opened here; the command fills Info and the rows
// are made from it.
TData &TPgSQLMetaData::GetProcedureParameters(const TRkMetaDataRestrictions &R) {
  TPgSQLConnection &C = Connection();
  String Schema = RestrictionValue(R, u"PROCEDURE_SCHEMA");
  if (!Schema.empty()) {
    Schema = NormalizeName(Schema);
  } else if (C.MultipleSchema()) {
    // Schema becomes a comma-separated list of quoted names here, while the other branches leave a
    // single name. The rows below therefore report Info.Schema, not this variable.
    for (const String &S : C.Schemas()) {
      if (!Schema.empty()) {
        Schema += u",";
      }
      Schema += QuoteValue(S);
    }
  } else {
    Schema = C.GetCachedSchema();
  }
  const String Name = NormalizeName(RestrictionValue(R, u"PROCEDURE_NAME"));
  // Checked before the command is asked, so a request without a name ends in an exception, not in
  // an empty result.
  if (Name.empty()) {
    throw Exception(u"PROCEDURE_NAME restriction must be set");
  }
  const String OverloadText = RestrictionValue(R, u"PROCEDURE_OVERLOAD");
  // Overloads count from 1 here: a missing, zero or negative number means the first. Text that is
  // not a number raises an exception in StrToInt.
  Integer Overload = OverloadText.empty() ? 0 : StrToInt(OverloadText);
  if (Overload <= 0) {
    Overload = 1;
  }
  TProcParamsInfo Info;
  auto *Command = dynamic_cast<TPgSQLCommand *>(&RecordSet().GetCommand());
  QN_ASSERT(Command != nullptr, u"Ulmo\\PostgreSQL\\Source\\PgClasses");
  Command->GetProcParamsInfo(Schema, Name, Overload, Info);

  // The order matters: begin, declare the fields, open, then add rows. The rows below give their
  // values in field order, seven of the ten, ending with DATA_TYPE.
  BeginMemResult();
  for (const char16_t *F : {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"}) {
    AddField(F, dtAStr, 100);
  }
  AddField(u"POSITION", dtInt32, 0);
  AddField(u"DIRECTION", dtAStr, 10);
  for (const char16_t *F : {u"DATA_TYPE", u"DATA_LENGTH", u"DATA_PRECISION", u"DATA_SCALE"}) {
    AddField(F, dtInt32, 0);
  }
  OpenMemResult();
  Variant Database;
  C.GetProp(prDatabase, Database);
  // A parameter without a recorded mode counts as input. PostgreSQL stores no modes when all
  // parameters are inputs, so Modes may be shorter than TypeOIDs or empty.
  const auto ModeOf = [&Info](size_t J) {
    return J < Info.Modes.size() && !Info.Modes[J].empty() ? Info.Modes[J][0] : u'i';
  };
  bool AllIn = true;
  for (size_t J = 0; J < Info.Modes.size(); ++J) {
    AllIn = AllIn && ModeOf(J) == u'i';
  }
  // The return value gets its own row, at position 0 with no name and direction OUT, only when no
  // mode differs from 'i'; an empty Modes also qualifies. A function with two inputs gives three
  // rows, at positions 0, 1 and 2.
  if (AllIn) {
    AddMemRow({Database, Variant(Info.Schema), Variant(Name), Variant::Null(), Variant(Integer(0)), Variant(u"OUT"),
               Variant(static_cast<Integer>(Info.RetTypeOID))});
  }
  for (size_t J = 0; J < Info.TypeOIDs.size(); ++J) {
    const char16_t M = ModeOf(J);
    // Variadic and table modes are passed in like inputs.
    const char16_t *Direction = M == u'b' ? u"IN/OUT" : M == u'o' ? u"OUT" : u"IN";
    Variant ParamName = Variant::Null();
    // An unnamed parameter may show as a missing entry, an empty one or a pair of double quotes;
    // all three become a null name.
    if (J < Info.Names.size() && !Info.Names[J].empty() && Info.Names[J] != u"\"\"") {
      ParamName = Variant(Info.Names[J]);
    }
    AddMemRow({Database, Variant(Info.Schema), Variant(Name), ParamName, Variant(static_cast<Integer>(J + 1)),
               Variant(Direction), Variant(static_cast<Integer>(Info.TypeOIDs[J]))});
  }
  // Moves back to the start so that the caller reads from the first row, not from after the last
  // one added.
  FMemData.SetToBegin();
  return FMemData;
}

// SCOPE is not read here; only TABLE_SCHEMA limits the schema. Table restrictions go to t or
// indrelid and index restrictions to c or indexrelid, following the aliases in I4.
TData &TPgSQLMetaData::GetIndexes(const TRkMetaDataRestrictions &R) {
  String Where;
  AddWhere(Where, u"n.nspname", RestrictionValue(R, u"TABLE_SCHEMA"), false);
  AddWhere(Where, u"t.relname", RestrictionValue(R, u"TABLE_NAME"), false);
  AddWhere(Where, u"i.indrelid", RestrictionValue(R, u"TABLE_OID"), false);
  AddWhere(Where, u"c.relname", RestrictionValue(R, u"INDEX_NAME"), false);
  AddWhere(Where, u"i.indexrelid", RestrictionValue(R, u"INDEX_OID"), false);
  const String Text = String(I1) + (VersionIsEqualOrHigher(8, 1) ? I2 : I3) + I4;
  return OpenQuery(Fill(Text, {Place(Where, false)}));
}

TData &TPgSQLMetaData::GetIndexColumns(const TRkMetaDataRestrictions &R) {
  String Where;
  AddWhere(Where, u"n.nspname", RestrictionValue(R, u"TABLE_SCHEMA"), false);
  AddWhere(Where, u"t.relname", RestrictionValue(R, u"TABLE_NAME"), false);
  AddWhere(Where, u"i.indrelid", RestrictionValue(R, u"TABLE_OID"), false);
  AddWhere(Where, u"c.relname", RestrictionValue(R, u"INDEX_NAME"), false);
  AddWhere(Where, u"i.indexrelid", RestrictionValue(R, u"INDEX_OID"), false);
  const String Unique = RestrictionValue(R, u"UNIQUE");
  // Only the exact texts 1 and 0 filter; anything else leaves both unique and other indexes in.
  if (Unique == u"1" || Unique == u"0") {
    if (!Where.empty()) {
      Where += u" AND ";
    }
    // The alias i must offer indisunique, indrelid and indexrelid in all three templates. In K1 it
    // names the subquery, which is why that passes these columns through.
    Where += Unique == u"1" ? u"i.indisunique" : u"not i.indisunique";
  }
  // Tested from the newest version down: K1 needs indoption, present from 8.3, K2 serves 8.1 and
  // 8.2, and K3 anything older.
  const char16_t *Text = VersionIsEqualOrHigher(8, 3) ? K1 : VersionIsEqualOrHigher(8, 1) ? K2 : K3;
  return OpenQuery(Fill(Text, {Place(Where, false)}));
}

TData &TPgSQLMetaData::GetConstraints(const TRkMetaDataRestrictions &R) {
  String Where;
  AddScope(Where, R);
  // Under LOCAL, AddScope uses the schemas of the connection and does not look at TABLE_SCHEMA, so
  // that restriction is added here. Both then apply, and a row must meet the two.
  if (UpperCase(RestrictionValue(R, u"SCOPE")) == u"LOCAL") {
    AddWhere(Where, u"n.nspname", RestrictionValue(R, u"TABLE_SCHEMA"), false);
  }
  AddWhere(Where, u"c.relname", RestrictionValue(R, u"TABLE_NAME"), false);
  AddWhere(Where, u"con.conrelid", RestrictionValue(R, u"TABLE_OID"), false);
  AddWhere(Where, u"con.conname", RestrictionValue(R, u"CONSTRAINT_NAME"), false);
  const String Type = LowerCase(RestrictionValue(R, u"CONSTRAINT_TYPE"));
  if (!Type.empty()) {
    // Maps the readable names to contype codes: "Primary Key" is lower-cased and becomes p. Text
    // that matches no name is used as the code, so p itself works too.
    const String Code = Type == u"check"         ? String(u"c")
                        : Type == u"foreign key" ? String(u"f")
                        : Type == u"primary key" ? String(u"p")
                        : Type == u"unique"      ? String(u"u")
                                                 : Type;
    if (!Where.empty()) {
      Where += u" AND ";
    }
    Where += u"con.contype = " + QuoteValue(Code);
  }
  return OpenQuery(Fill(N1, {Place(Where, false)}));
}

// The scope works as in GetConstraints. COLUMN_NAME filters the joined rows, so a constraint over
// a and b, asked for with a, returns only its row for a.
TData &TPgSQLMetaData::GetConstraintColumns(const TRkMetaDataRestrictions &R) {
  String Where;
  AddScope(Where, R);
  if (UpperCase(RestrictionValue(R, u"SCOPE")) == u"LOCAL") {
    AddWhere(Where, u"n.nspname", RestrictionValue(R, u"TABLE_SCHEMA"), false);
  }
  AddWhere(Where, u"c.relname", RestrictionValue(R, u"TABLE_NAME"), false);
  AddWhere(Where, u"con.conrelid", RestrictionValue(R, u"TABLE_OID"), false);
  AddWhere(Where, u"con.conname", RestrictionValue(R, u"CONSTRAINT_NAME"), false);
  AddWhere(Where, u"a.attname", RestrictionValue(R, u"COLUMN_NAME"), false);
  return OpenQuery(Fill(N2, {Place(Where, false)}));
}

TData &TPgSQLMetaData::GetDataTypes(const TRkMetaDataRestrictions &R) {
  String Where;
  AddWhere(Where, u"n.nspname", RestrictionValue(R, u"DATATYPE_SCHEMA"), false);
  AddWhere(Where, u"t.typname", RestrictionValue(R, u"DATATYPE_NAME"), false);
  AddWhere(Where, u"t.oid", RestrictionValue(R, u"DATATYPE_OID"), false);
  const String Type = LowerCase(RestrictionValue(R, u"DATATYPE_TYPE"));
  if (!Type.empty()) {
    // As with constraints, a name becomes its code, such as enum to e, and a code given directly
    // passes through.
    const String Code = Type == u"base"        ? String(u"b")
                        : Type == u"composite" ? String(u"c")
                        : Type == u"domain"    ? String(u"d")
                        : Type == u"enum"      ? String(u"e")
                        : Type == u"pseudo"    ? String(u"p")
                                               : Type;
    if (!Where.empty()) {
      Where += u" AND ";
    }
    Where += u"t.typtype = " + QuoteValue(Code);
  }
  return OpenQuery(Fill(D1, {Place(Where, false)}));
}

TData &TPgSQLMetaData::GetSequences(const TRkMetaDataRestrictions &R) {
  String Where;
  // AddScope is not used because it does not read SEQUENCE_SCHEMA. Under LOCAL the cached schema
  // takes the place of that restriction.
  if (UpperCase(RestrictionValue(R, u"SCOPE")) == u"LOCAL") {
    AddWhere(Where, u"n.nspname", u"\"" + Connection().GetCachedSchema() + u"\"", false);
  } else {
    AddWhere(Where, u"n.nspname", RestrictionValue(R, u"SEQUENCE_SCHEMA"), false);
  }
  AddWhere(Where, u"c.relname", RestrictionValue(R, u"SEQUENCE_NAME"), false);
  AddWhere(Where, u"c.oid", RestrictionValue(R, u"SEQUENCE_OID"), false);
  return OpenQuery(Fill(S1, {Place(Where, true)}));
}

// These three kinds ignore all restrictions. Their texts hold no %s, so they go to OpenQuery
// without Fill; adding a condition would need both a marker and a Fill call.
TData &TPgSQLMetaData::GetSchemas(const TRkMetaDataRestrictions &) { return OpenQuery(String(S2)); }
TData &TPgSQLMetaData::GetDatabases(const TRkMetaDataRestrictions &) { return OpenQuery(String(B1)); }
TData &TPgSQLMetaData::GetUsers(const TRkMetaDataRestrictions &) { return OpenQuery(String(U1)); }

}  // namespace qn
