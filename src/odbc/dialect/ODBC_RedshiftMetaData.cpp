/*
 * Describes Redshift's types and answers its catalog calls. InitTypeInfos fills the table of
 * listed types; GetTypeInfoIndex looks a column's type up there and, failing that, in the fixed
 * list ServerTypeNames. Both share one index range: an index below TypeInfos().size() is a table
 * row, and one from there on is a position in ServerTypeNames, which GetDescTypeInfo and
 * TypeNameOf resolve by the same split. The catalog overrides at the end choose the Redshift query
 * or routine reader and leave running it to the PostgreSQL class.
 */
#include "odbc/dialect/ODBC_RedshiftMetaData.h"

#include <iterator>
#include <sqlext.h>

#include "pg/PgClasses.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/MemData.h"
#include "session/RkRecordSet.h"

namespace qn {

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
  // Clearing first keeps a repeated call from doubling the rows. The UNKNOWN row has to be added
  // before the others, because GetTypeInfoIndex takes row 0 to mean that nothing matched.
  ClearTypeInfos();
  const Variant N = Variant::Null();
  const Variant Q(u"'");
  const Variant Z(SmallInt(0));
  const Variant Len(u"length");
  const Variant MaxLen(u"max length");
  const Variant PS(u"precision,scale");
  const Variant Ten(SmallInt(10));
  // Rows of one SQL type come closest first: a tool that takes the first row for a type
  // gets the type that holds every value of it (TEXT is VARCHAR(256) on this server, so
  // it comes after the varchar that takes a length). Text rows name the internal kinds
  // they describe, so that a column goes by its server type.
  AddTypeInfoDerived(u"UNKNOWN", 0, N, N, N, 1, 0, 0, N, Z, N, N, N, N);
  // Adds the rows of one character type: a single character row for the fixed types, otherwise
  // character varying followed by text. Wide only decides which internal kind is named first, so
  // SQL_WVARCHAR lists dtWStr before dtAStr and SQL_VARCHAR the reverse.
  const auto AddText = [&](SmallInt Type, bool Wide) {
    const bool Fixed = Type == SQL_CHAR || Type == SQL_WCHAR;
    if (Fixed) {
      AddTypeInfo(u"character", Type, Integer(4096), Q, Q, Len, 1, 1, 3, N, Z, N, u"bpchar", N, N, Type, N, N, N,
                  {Wide ? dtFixedWideChar : dtFixedChar, Wide ? dtFixedChar : dtFixedWideChar});
      return;
    }
    AddTypeInfo(u"character varying", Type, Integer(65535), Q, Q, MaxLen, 1, 1, 3, N, Z, N, u"varchar", N, N, Type, N,
                N, N, {Wide ? dtWStr : dtAStr, Wide ? dtAStr : dtWStr});
    AddTypeInfo(u"text", Type, Integer(256), Q, Q, N, 1, 1, 3, N, Z, N, u"text", N, N, Type, N, N, N,
                {Wide ? dtWideMemo : dtMemo, Wide ? dtMemo : dtWideMemo});
  };
  AddText(SQL_WVARCHAR, true);
  AddText(SQL_WCHAR, true);
  AddTypeInfo(u"boolean", SQL_BIT, Integer(1), N, N, N, 1, 0, 2, N, Z, N, u"bool", N, N, SQL_BIT, N, N, N);
  AddTypeInfo(u"bigint", SQL_BIGINT, Integer(19), N, N, N, 1, 0, 2, Z, Z, Z, u"int8", Z, Z, SQL_BIGINT, N, Ten, N);
  AddText(SQL_CHAR, false);
  // numeric and decimal share SQL_DECIMAL and the same limits; numeric stands first, so a search
  // by SQL type meets it first.
  AddTypeInfo(u"numeric", SQL_DECIMAL, Integer(38), N, N, PS, 1, 0, 2, Z, Z, Z, u"numeric", Z, SmallInt(37),
              SQL_DECIMAL, N, Ten, N);
  AddTypeInfo(u"decimal", SQL_DECIMAL, Integer(38), N, N, PS, 1, 0, 2, Z, Z, Z, u"numeric", Z, SmallInt(37),
              SQL_DECIMAL, N, Ten, N);
  AddTypeInfo(u"integer", SQL_INTEGER, Integer(10), N, N, N, 1, 0, 2, Z, Z, Z, u"int4", Z, Z, SQL_INTEGER, N, Ten, N);
  AddTypeInfo(u"smallint", SQL_SMALLINT, Integer(5), N, N, N, 1, 0, 2, Z, Z, Z, u"int2", Z, Z, SQL_SMALLINT, N, Ten, N);
  AddTypeInfoDerived(u"real", SQL_REAL, N, N, N, 1, 0, 2, Z, Z, Z, Z, SmallInt(6), N);
  AddTypeInfo(u"double precision", SQL_DOUBLE, Integer(15), N, N, N, 1, 0, 2, Z, Z, Z, u"float8", Z, SmallInt(15),
              SQL_DOUBLE, N, Ten, N);
  AddText(SQL_VARCHAR, false);
  AddTypeInfoDerived(u"date", SQL_TYPE_DATE, Q, Q, N, 1, 0, 2, N, Z, N, N, N, N);
  // The server keeps microseconds: the sizes and scales say so, or clients drop the
  // fraction of the values they send.
  const Variant Six(SmallInt(6));
  // Size counts the characters of the text form with six fraction digits: a time is 8 for hh:mm:ss
  // plus 1 for the point plus 6, giving 15, and a timestamp adds 10 for the date and 1 for the
  // separator, giving 26. Kind ties the row to one server type, which is what tells time from
  // timetz and timestamp from timestamptz, as each pair has the same SQL type.
  const auto AddDateTime = [&](StringView Name, SmallInt Type, Integer Size, Word Kind) {
    Variant Sub;
    // This call has to come before AddTypeInfo, since both its result and Sub go into the row.
    const SmallInt SqlType = GetSqlType(Type, Sub);
    AddTypeInfo(Name, Type, Integer(Size), Q, Q, N, 1, 0, 2, N, Z, N, Name, Z, Six, SqlType, Sub, GetNumPrecRadix(Type),
                N, {Kind});
  };
  AddDateTime(u"time", SQL_TYPE_TIME, 15, dtPgTime);
  AddDateTime(u"timetz", SQL_TYPE_TIME, 15, dtPgTimeTZ);
  AddDateTime(u"timestamp", SQL_TYPE_TIMESTAMP, 26, dtPgTimeStamp);
  AddDateTime(u"timestamptz", SQL_TYPE_TIMESTAMP, 26, dtPgTimeStampTZ);
}

namespace {

// The server's names of the types the table does not list, by concise type.
struct TServerTypeName {
  SmallInt ConciseType;
  const char16_t *Name;
  SmallInt Searchable;
};

// An entry's position is part of the index GetTypeInfoIndex returns, so indexes obtained before a
// reordering would name other types. The search stops at the first entry with a given concise
// type; a second one would never be reached.
const TServerTypeName ServerTypeNames[] = {
    {SQL_BIT, u"bool", 2},
    {SQL_NUMERIC, u"numeric", 2},
    {SQL_TYPE_TIME, u"time", 2},
    {SQL_TIME, u"time", 2},
    {SQL_TINYINT, u"smallint", 2},
    {SQL_FLOAT, u"double precision", 2},
    {SQL_BINARY, u"varbyte", 3},
    {SQL_VARBINARY, u"varbyte", 3},
    {SQL_LONGVARBINARY, u"varbyte", 3},
    {SQL_GUID, u"character", 2},  // no uuid: a GUID travels as its text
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

// Tries the table, then the narrow counterpart of a character type, then ServerTypeNames. The
// order matters: a listed row carries more detail than an entry of the list, which has only a name
// and the searchable value.
Integer TODBCRedshiftMetaData::GetTypeInfoIndex(Integer ConciseType, Word InternalSubType, UInt64 Size) {
  if (InternalSubType == dtPgInterval) {
    ConciseType = SQL_INTERVAL_YEAR;  // an interval read as text still goes by its own name
  }
  const Integer Row = TODBCMetaData::GetTypeInfoIndex(ConciseType, InternalSubType, Size);
  // Row 0 is UNKNOWN, so it counts as no match and the search goes on.
  if (Row != 0) {
    return Row;
  }
  // The long narrow type goes to SQL_VARCHAR too. These lookups return directly, so a character
  // type without a narrow row ends at 0 and does not reach ServerTypeNames.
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
      // Positions follow on from the table: with 20 rows listed, SQL_BINARY at position 6 gets
      // index 26.
      return static_cast<Integer>(TypeInfos().size() + I);
    }
  }
  // A type in neither list falls back to row 0.
  return 0;
}

// Index must come from GetTypeInfoIndex with the table unchanged since then, because the split
// point is the current number of rows and the position past it is used without a range check.
TODBCDescTypeInfo TODBCRedshiftMetaData::GetDescTypeInfo(Integer Index) {
  const auto Listed = static_cast<Integer>(TypeInfos().size());
  if (Index < Listed) {
    return TODBCMetaData::GetDescTypeInfo(Index);
  }
  const TServerTypeName &N = ServerTypeNames[static_cast<size_t>(Index - Listed)];
  TODBCDescTypeInfo Result;
  Result.TypeName = N.Name;
  Result.LocalTypeName = Variant(String(N.Name));
  // The listed names get no literal prefix or suffix; fields not assigned here keep the defaults
  // of TODBCDescTypeInfo.
  Result.LiteralPrefix = Variant::Null();
  Result.LiteralSuffix = Variant::Null();
  Result.Searchable = N.Searchable;
  return Result;
}

// Has to split the index exactly as GetDescTypeInfo does, or a column's name and its description
// would disagree.
String TODBCRedshiftMetaData::TypeNameOf(Integer Index) const {
  const auto Listed = static_cast<Integer>(TypeInfos().size());
  return Index < Listed ? TODBCMetaData::TypeNameOf(Index)
                        : String(ServerTypeNames[static_cast<size_t>(Index - Listed)].Name);
}

void TODBCRedshiftMetaData::FinishCatalogResult(TODBCMetaDataStatement &Statement) {
  UpperCaseFieldNames(Statement.RecordSet());
}

void TODBCRedshiftMetaData::GetForeignKeys(TODBCMetaDataStatement &Statement, const String &PKCatalog,
                                           const String &PKSchema, const String &PKTable, const String &FKCatalog,
                                           const String &FKSchema, const String &FKTable) {
  // 14 is the least number of columns accepted; a shorter answer raises an error. The four named
  // columns are presented as 16-bit values, and the empty list means that none become 32-bit.
  ExecuteRetyped(Statement,
                 PgCatalogSQL::RedshiftForeignKeys(PKCatalog, PKSchema, PKTable, FKCatalog, FKSchema, FKTable,
                                                   Statement.MetadataID()),
                 14, {u"KEY_SEQ", u"UPDATE_RULE", u"DELETE_RULE", u"DEFERRABILITY"}, {});
}

void TODBCRedshiftMetaData::GetProcedures(TODBCMetaDataStatement &Statement, const String &Catalog,
                                          const String &Schema, const String &Proc) {
  // Goes to GetRoutines and not to the inherited GetProcedures, so the list comes from
  // pg_proc_info.
  GetRoutines(Statement, Catalog, Schema, Proc);
}

void TODBCRedshiftMetaData::GetProcedureColumns(TODBCMetaDataStatement &Statement, const String &Catalog,
                                                const String &Schema, const String &Proc, const String &Column) {
  // Reads the same source as GetProcedures, which keeps the arguments in step with the routines
  // listed there.
  GetRoutineColumns(Statement, Catalog, Schema, Proc, Column);
}

}  // namespace qn
