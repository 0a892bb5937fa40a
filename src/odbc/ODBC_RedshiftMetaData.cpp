/*
 * Adapts the PostgreSQL catalog functions to Redshift. Each catalog method first lets a base class
 * or a query of its own fill the statement's record set, then turns the field names to upper case.
 * Type lookups work on one index space made of two parts: the rows InitTypeInfos adds, followed by
 * the entries of ServerTypeNames. GetTypeInfoIndex hands out such an index, and GetDescTypeInfo
 * and TypeNameOf split it again by comparing it with the current row count.
 */
#include "odbc/ODBC_RedshiftMetaData.h"

#include <sqlext.h>

#include <iterator>

#include "core/FieldDesc.h"
#include "core/RkRecordSet.h"

namespace qn {

// Works on a copy of each name and stores it back through SetName. Only a to z change, by plain
// arithmetic and free of any locale: table_name becomes TABLE_NAME, while digits, underscores and
// letters outside ASCII stay as they are.
void UpperCaseFieldNames(TRkRecordSet &RecordSet) {
  TFieldDescs &Fields = RecordSet.Fields();
  for (Integer I = 0; I < Fields.Count(); ++I) {
    TFieldDesc &F = *Fields[I];
    String Name = F.Name();
    for (char16_t &C : Name) {
      if (C >= u'a' && C <= u'z') {
        C = static_cast<char16_t>(C - u'a' + u'A');
      }
    }
    F.SetName(std::move(Name));
  }
}

void TODBCRedshiftMetaData::InitTypeInfos() {
  // Clearing first keeps a second call from adding the rows twice.
  ClearTypeInfos();
  const Variant N = Variant::Null();
  const Variant Q(u"'");
  const Variant Z(SmallInt(0));
  const Variant Len(u"length");
  const Variant PS(u"precision,scale");
  const Variant Ten(SmallInt(10));
  // This row must stay first: GetTypeInfoIndex takes index 0 to mean that no type was found, so a
  // real type placed here could not be told from a miss.
  AddTypeInfoDerived(u"UNKNOWN", 0, N, N, N, 1, 0, 0, N, Z, N, N, N, N);
  // The AddTypeInfo rows state their size as the third argument. The AddTypeInfoDerived rows, such
  // as numeric and date, pass none.
  AddTypeInfo(u"text", SQL_VARCHAR, Integer(256), Q, Q, Len, 1, 0, 3, N, Z, N, u"varchar", N, N, SQL_VARCHAR, N, N,
              N);
  AddTypeInfo(u"character varying", SQL_VARCHAR, Integer(65535), Q, Q, Len, 1, 0, 3, N, Z, N, u"varchar", N, N,
              SQL_VARCHAR, N, N, N);
  AddTypeInfo(u"character", SQL_CHAR, Integer(65535), Q, Q, Len, 1, 0, 3, N, Z, N, u"character", N, N, SQL_VARCHAR,
              N, N, N);
  AddTypeInfo(u"nchar", SQL_CHAR, Integer(65535), Q, Q, Len, 1, 0, 3, N, Z, N, u"nchar", N, N, SQL_VARCHAR, N, N, N);
  AddTypeInfo(u"bpchar", SQL_CHAR, Integer(65535), Q, Q, Len, 1, 0, 3, N, Z, N, u"bpchar", N, N, SQL_VARCHAR, N, N,
              N);
  AddTypeInfo(u"smallint", SQL_SMALLINT, Integer(5), N, N, N, 1, 0, 2, Z, Z, Z, u"smallint", Z, Z, SQL_SMALLINT, N,
              Ten, N);
  AddTypeInfo(u"integer", SQL_INTEGER, Integer(10), N, N, N, 1, 0, 2, Z, Z, Z, u"integer", Z, Z, SQL_INTEGER, N, Ten,
              N);
  AddTypeInfo(u"bigint", SQL_BIGINT, Integer(19), N, N, N, 1, 0, 2, Z, Z, Z, u"bigint", Z, Z, SQL_BIGINT, N, Ten, N);
  AddTypeInfoDerived(u"numeric", SQL_DECIMAL, N, N, PS, 1, 0, 2, Z, Z, Z, Z, SmallInt(16383), N);
  AddTypeInfoDerived(u"decimal", SQL_DECIMAL, N, N, PS, 1, 0, 2, Z, Z, Z, Z, SmallInt(16383), N);
  AddTypeInfoDerived(u"real", SQL_REAL, N, N, N, 1, 0, 2, Z, Z, Z, Z, SmallInt(6), N);
  AddTypeInfo(u"double precision", SQL_DOUBLE, Integer(15), N, N, N, 1, 0, 2, Z, Z, Z, u"double precision", Z,
              SmallInt(15), SQL_FLOAT, N, Ten, N);
  AddTypeInfoDerived(u"date", SQL_TYPE_DATE, Q, Q, N, 1, 0, 2, N, Z, N, N, N, N);
  // The server keeps microseconds: the size and scales say so, or clients drop the fraction
  // of the values they send.
  Variant StampSub;
  // GetSqlType also fills StampSub. It is called in its own statement because C++ does not fix the
  // order in which arguments are evaluated, and the row below needs both values.
  const SmallInt StampSqlType = GetSqlType(SQL_TYPE_TIMESTAMP, StampSub);
  // The size 26 is the length of yyyy-mm-dd hh:mm:ss.ffffff: 19 characters up to the seconds, the
  // point, and 6 digits of fraction, which match the scale of 6.
  AddTypeInfo(u"timestamp", SQL_TYPE_TIMESTAMP, Integer(26), Q, Q, N, 0, 0, 2, N, Z, N, u"timestamp", Z, Variant(SmallInt(6)),
              StampSqlType, StampSub, GetNumPrecRadix(SQL_TYPE_TIMESTAMP), N);
}

namespace {

// The server's names of the types the table does not list, by concise type.
struct TServerTypeName {
  SmallInt ConciseType;
  const char16_t *Name;
  SmallInt Searchable;
};

// The position of an entry is part of the index given to callers, so both the order and the row
// count of the type table must stay the same between a lookup and the use of its result. Several
// concise types may share one server name, as the interval types do.
const TServerTypeName ServerTypeNames[] = {
    {SQL_BIT, u"bool", 2},
    {SQL_NUMERIC, u"numeric", 2},
    {SQL_TYPE_TIME, u"time", 2},
    {SQL_TIME, u"time", 2},
    {SQL_TINYINT, u"smallint", 2},
    {SQL_FLOAT, u"double precision", 2},
    {SQL_BINARY, u"bytea", 3},
    {SQL_VARBINARY, u"bytea", 3},
    {SQL_LONGVARBINARY, u"bytea", 3},
    {SQL_GUID, u"uuid", 2},
    {SQL_INTERVAL_YEAR, u"interval", 2},
    {SQL_INTERVAL_MONTH, u"interval", 2},
    {SQL_INTERVAL_DAY, u"interval", 2},
    {SQL_INTERVAL_HOUR, u"interval", 2},
    {SQL_INTERVAL_MINUTE, u"interval", 2},
    {SQL_INTERVAL_SECOND, u"interval", 2},
    {SQL_INTERVAL_YEAR_TO_MONTH, u"interval", 2},
    {SQL_INTERVAL_DAY_TO_HOUR, u"interval", 2},
    {SQL_INTERVAL_DAY_TO_MINUTE, u"interval", 2},
    {SQL_INTERVAL_DAY_TO_SECOND, u"interval", 2},
    {SQL_INTERVAL_HOUR_TO_MINUTE, u"interval", 2},
    {SQL_INTERVAL_HOUR_TO_SECOND, u"interval", 2},
    {SQL_INTERVAL_MINUTE_TO_SECOND, u"interval", 2},
};

}  // namespace

// Tries three sources in order: the type table, a listed type close to the one asked for, and
// ServerTypeNames. A listed row therefore wins over an entry here with the same concise type. The
// result is 0 when all of them fail.
Integer TODBCRedshiftMetaData::GetTypeInfoIndex(Integer ConciseType, Word InternalSubType, UInt64 Size) {
  const Integer Row = TODBCMetaData::GetTypeInfoIndex(ConciseType, InternalSubType, Size);
  if (Row != 0) {
    return Row;
  }
  // The table has no rows for wide or long character types, so they borrow the varchar or
  // character rows. Size is passed on, so the base lookup can still use it to pick among them.
  switch (ConciseType) {
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARCHAR:
      return TODBCMetaData::GetTypeInfoIndex(SQL_VARCHAR, InternalSubType, Size);
    case SQL_WCHAR:
      return TODBCMetaData::GetTypeInfoIndex(SQL_CHAR, InternalSubType, Size);
    default:
      break;
  }
  for (size_t I = 0; I < std::size(ServerTypeNames); ++I) {
    if (ServerTypeNames[I].ConciseType == ConciseType) {
      // Entries are numbered after the listed rows. With the 15 rows of InitTypeInfos, SQL_BIT at
      // position 0 gets index 15 and SQL_FLOAT at position 5 gets index 20.
      return static_cast<Integer>(TypeInfos().size() + I);
    }
  }
  return 0;
}

// Index must come from GetTypeInfoIndex, as the upper end is not checked here.
TODBCDescTypeInfo TODBCRedshiftMetaData::GetDescTypeInfo(Integer Index) {
  const auto Listed = static_cast<Integer>(TypeInfos().size());
  if (Index < Listed) {
    return TODBCMetaData::GetDescTypeInfo(Index);
  }
  // Undoes the numbering of GetTypeInfoIndex: with 15 listed rows, index 20 gives 20 - 15 = 5, the
  // double precision entry.
  const TServerTypeName &N = ServerTypeNames[static_cast<size_t>(Index - Listed)];
  TODBCDescTypeInfo Result;
  Result.TypeName = N.Name;
  Result.LocalTypeName = Variant(String(N.Name));
  // The literal prefix and suffix are Null for every type found here, and the fields not set below
  // keep the defaults of TODBCDescTypeInfo.
  Result.LiteralPrefix = Variant::Null();
  Result.LiteralSuffix = Variant::Null();
  Result.Searchable = N.Searchable;
  return Result;
}

String TODBCRedshiftMetaData::TypeNameOf(Integer Index) const {
  const auto Listed = static_cast<Integer>(TypeInfos().size());
  // Uses the same split as GetDescTypeInfo; the two must change together, or a type's name and its
  // description would come from different entries.
  return Index < Listed ? TODBCMetaData::TypeNameOf(Index) : String(ServerTypeNames[static_cast<size_t>(Index - Listed)].Name);
}

void TODBCRedshiftMetaData::GetTableTypes(TODBCMetaDataStatement &Statement) {
  TODBCPostgreSQLMetaData::GetTableTypes(Statement);
  // The renaming has to follow the base call, which fills the record set whose fields are changed.
  // The methods below keep the same order.
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetCatalogs(TODBCMetaDataStatement &Statement) {
  // Calls TODBCMetaData itself, unlike the neighbouring methods, so nothing the PostgreSQL class
  // may do for catalogs takes part.
  TODBCMetaData::GetCatalogs(Statement);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetSchemas(TODBCMetaDataStatement &Statement) {
  TODBCPostgreSQLMetaData::GetSchemas(Statement);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetTables(TODBCMetaDataStatement &Statement, const String &Catalog,
                                      const String &Schema, const String &Table, const std::vector<String> &Types) {
  TODBCPostgreSQLMetaData::GetTables(Statement, Catalog, Schema, Table, Types);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetTablePrivileges(TODBCMetaDataStatement &Statement, const String &Catalog,
                                               const String &Schema, const String &Table) {
  TODBCPostgreSQLMetaData::GetTablePrivileges(Statement, Catalog, Schema, Table);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetColumns(TODBCMetaDataStatement &Statement, const String &Catalog,
                                       const String &Schema, const String &Table, const String &Column) {
  TODBCPostgreSQLMetaData::GetColumns(Statement, Catalog, Schema, Table, Column);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetColumnPrivileges(TODBCMetaDataStatement &Statement, const String &Catalog,
                                                const String &Schema, const String &Table, const String &Column) {
  TODBCPostgreSQLMetaData::GetColumnPrivileges(Statement, Catalog, Schema, Table, Column);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetPrimaryKeys(TODBCMetaDataStatement &Statement, const String &Catalog,
                                           const String &Schema, const String &Table) {
  TODBCPostgreSQLMetaData::GetPrimaryKeys(Statement, Catalog, Schema, Table);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetForeignKeys(TODBCMetaDataStatement &Statement, const String &PKCatalog,
                                           const String &PKSchema, const String &PKTable, const String &FKCatalog,
                                           const String &FKSchema, const String &FKTable) {
  // Runs a Redshift query instead of the PostgreSQL method. MetadataID goes into the building of
  // the query along with the six name arguments, and the four columns listed are the ones handed
  // over for retyping.
  ExecuteRetyped(Statement,
                 PgCatalogSQL::RedshiftForeignKeys(PKCatalog, PKSchema, PKTable, FKCatalog, FKSchema, FKTable,
                                                   Statement.MetadataID()),
                 {u"KEY_SEQ", u"UPDATE_RULE", u"DELETE_RULE", u"DEFERRABILITY"}, {});
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetSpecialColumns(TODBCMetaDataStatement &Statement, Word IdentifierType,
                                              const String &Catalog, const String &Schema, const String &Table,
                                              Integer Scope, Integer Nullable) {
  TODBCPostgreSQLMetaData::GetSpecialColumns(Statement, IdentifierType, Catalog, Schema, Table, Scope, Nullable);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetStatistics(TODBCMetaDataStatement &Statement, const String &Catalog,
                                          const String &Schema, const String &Table, Word Unique, Word Reserved) {
  TODBCPostgreSQLMetaData::GetStatistics(Statement, Catalog, Schema, Table, Unique, Reserved);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetProcedures(TODBCMetaDataStatement &Statement, const String &, const String &,
                                          const String &) {
  // The filters are unnamed because nothing reads them: the result is the same whatever procedure
  // is asked for. It still needs a record set, as its fields are renamed next.
  EmptyProceduresResult(Statement);
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetProcedureColumns(TODBCMetaDataStatement &Statement, const String &, const String &,
                                                const String &, const String &) {
  // As in GetProcedures, the arguments have no effect, but the column names still go through the
  // upper-casing.
  EmptyProcedureColumnsResult(Statement);
  UpperCaseFieldNames(Statement.RecordSet());
}

}  // namespace qn
