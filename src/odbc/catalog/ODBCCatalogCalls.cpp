/*
 * Carries out the ODBC catalog functions on a statement. Each entry point makes a TCatalogCall,
 * which refuses an open cursor and, where there are text arguments, reads them into Variants; Run
 * then makes the statement inactive and calls the connection's catalog object. That object works
 * on the statement through TODBCCatalogStatement, which lets it either build a local result or
 * execute a query. A refused argument is recorded as a state on the statement and the call returns
 * normally, while failures during the work travel as exceptions.
 */
#include "odbc/catalog/ODBCCatalogCalls.h"

#include <sqlext.h>

#include "odbc/api/ODBCArgs.h"
#include "odbc/dialect/ODBCPostgreSQL.h"
#include "odbc/handles/ODBCConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "session/RkRecordSet.h"

namespace qn {

// ---- The statement as the catalog object uses it ----

std::unique_ptr<TRkRecordSet> TODBCCatalogStatement::CreateRecordSet() {
  // Gives the catalog object an extra record set of the kind the statement itself uses; the caller
  // owns it.
  std::unique_ptr<TRkRecordSet> Result = FStatement.CreateRecordSet();
  if (Result == nullptr) {
    throw EAssertionFailed(u"Internal error: the statement has no record set class");
  }
  // The new set takes over the statement's trimming of fixed-length text, so both treat such
  // values alike.
  Result->SetTrimFixedChar(FStatement.RecordSet().TrimFixedChar());
  return Result;
}

void TODBCCatalogStatement::CreateField(const String &Name, Word DataType, Integer Length, Word SubType) {
  FStatement.CreateField(Name, DataType, Length, SubType);
}

// Sets up the fields of a result that is built locally. Outer-buffer fetching stays off after the
// return; only the automatic field setup is switched back on.
void TODBCCatalogStatement::InitLocalFields() {
  TRkRecordSet &RS = FStatement.RecordSet();
  RS.SetFetchToOuterBuffer(false);
  RS.SetAutoInitFields(false);
  try {
    RS.InitFields();
  } catch (...) {
    // Needed on the failure path too, or the record set would go on to its next use with automatic
    // field setup still off. Both paths set it to true and do not restore an earlier value.
    RS.SetAutoInitFields(true);
    throw;
  }
  RS.SetAutoInitFields(true);
}

// Opens the result without setting or executing any SQL here: the statement is flagged as virtual,
// the record set is marked active, and only then is it moved to its beginning.
void TODBCCatalogStatement::OpenLocalResult() {
  TRkRecordSet &RS = FStatement.RecordSet();
  FStatement.SetIsVirtualRecordset(true);
  RS.MarkActive();
  RS.SetToBegin();
}

// Replaces the statement's SQL text with the query and runs it there, so the query's result
// becomes the result of the catalog call. Run has already made the statement inactive by this
// point.
void TODBCCatalogStatement::ExecuteQuery(const String &SQL) {
  FStatement.SetSQL(SQL);
  // The driver's own query over the system catalogs: its columns are described by the
  // result alone, with no catalog query about them.
  FStatement.RecordSet().SetProp(prExtendedFieldsInfo, Variant(false));
  // Comes last, since the text and the property both have to be in place when the query runs.
  FStatement.Execute();
}

// Leaves the type mapping to the PostgreSQL record set, so catalog rows describe a column by the
// same rules as that record set. The database type, its length, the fixed flag and the object type
// are also detected, but are dropped here.
void TODBCCatalogStatement::DetectFieldType(const String &FieldName, Integer TableCol, Cardinal TypeOid,
                                            Integer TypeModifier, Word &DataType, Word &SubDataType, Integer &Length,
                                            Integer &Scale, Integer &Size) {
  auto *RS = dynamic_cast<TPgSQLRecordSet *>(&FStatement.RecordSet());
  if (RS == nullptr) {
    throw EAssertionFailed(u"Internal error: the statement has no PostgreSQL record set");
  }
  Word DBType = 0;
  Integer DBLength = 0;
  bool Fixed = false;
  TObjectType *ObjectType = nullptr;
  // TableCol is narrowed to 16 bits, the width of PostgreSQL's own column numbers.
  RS->DetectFieldType(FieldName, static_cast<SmallInt>(TableCol), TypeOid, TypeModifier, DBType, DBLength, DataType,
                      SubDataType, Length, Scale, Size, Fixed, ObjectType);
  // Callers get 0 in place of a negative length or scale, so -1 becomes 0. Size is handed on
  // exactly as detected.
  if (Length < 0) {
    Length = 0;
  }
  if (Scale < 0) {
    Scale = 0;
  }
}

// ---- Entry points ----

namespace ODBCCatalog {

namespace {

// The kind decides what a null pointer means and whether support is tested. akTable must be given;
// akName may be absent unless the metadata-identifier mode forbids it; akTableType may be absent
// in either mode. Only akCatalog and akSchema are tested for support.
enum class TArgKind : uint8_t { akCatalog, akSchema, akName, akTable, akTableType };

// TCatalogCall: the frame shared by the catalog entry points.
class TCatalogCall {
 public:
  explicit TCatalogCall(TODBCStatement &S) : FStatement(S), FConnection(S.Connection()) {}

  // Fail: records State; the call stops.
  bool Fail(TSQLState State) {
    FStatement.AddError(State);
    // The constant false lets a check record and refuse in one return statement, and it stops the
    // || chains of the entry points at the first refusal, so later arguments are neither read nor
    // reported.
    return false;
  }

  // CheckCursor: an open result refuses a catalog call.
  bool CheckCursor() {
    const TStatementState State = FStatement.State();
    // These four states count as an open result and give 24000. Any other state passes, and Run
    // deals with it through CheckInactive.
    if (State == TStatementState::ssFetching || State == TStatementState::ssNeedColumnData ||
        State == TStatementState::ssBoundColumns || State == TStatementState::ssFetched) {
      return Fail(TSQLState::ss24000);
    }
    return true;
  }

  bool CatalogsSupported() { return FConnection.IsDatabaseSupport(SQL_CATALOG_NAME); }
  // Goes through MetaData, so on a connection that is not a PostgreSQL one this throws. Read can
  // therefore throw for a given schema before Run is reached.
  bool SchemasSupported() { return MetaData().Supports(TODBCMetaDataKind::mkSchemas); }

  // Read: one argument judged by its kind into Value (Null when not given). PreCheck off
  // skips the support test made before reading a given catalog or schema.
  bool Read(TArgKind Kind, const SQLWCHAR *Text, SQLSMALLINT Length, Variant &Value, bool PreCheck = true) {
    // Set first, so every refusal below leaves Value Null.
    Value = Variant::Null();
    const bool MetadataId = FStatement.MetadataID();
    if (Text == nullptr) {
      switch (Kind) {
        case TArgKind::akCatalog:
          // In metadata-identifier mode a missing catalog is an error only if catalogs are
          // supported at all.
          if (MetadataId && CatalogsSupported()) {
            return Fail(TSQLState::ssHY009);
          }
          return true;
        case TArgKind::akSchema:
        case TArgKind::akName:
          // The connection option lifts the ban on null pointers for schemas and names; it has no
          // effect on akCatalog or akTable.
          if (MetadataId && !FConnection.AllowNullStringsInMetadata()) {
            return Fail(TSQLState::ssHY009);
          }
          return true;
        case TArgKind::akTable:
          return Fail(TSQLState::ssHY009);
        case TArgKind::akTableType:
          return true;
      }
      return true;
    }
    // Stays true for names, tables and table types, so neither support test below can refuse them.
    bool Supported = true;
    if (Kind == TArgKind::akCatalog) {
      Supported = CatalogsSupported();
    } else if (Kind == TArgKind::akSchema) {
      Supported = SchemasSupported();
    }
    // Judges the mere presence of the argument, before its text is known. With support missing and
    // the empty-as-null option off, even "" is refused here; with the option on, "" gets through
    // and only real text is refused further down.
    if (PreCheck && !Supported && !FConnection.EmptyStringsAsNullInMetadata()) {
      return Fail(TSQLState::ssHYC00);
    }
    String S;
    const TSQLState State = GetWideStringArg(Text, Length, S, false);
    // The state from reading the text is recorded as it is, and Value remains Null.
    if (State != TSQLState::ssSuccess) {
      return Fail(State);
    }
    // Applies even with PreCheck off: a catalog of "abc" is refused when catalogs are not
    // supported, while "" is left for the caller to judge.
    if (!Supported && !S.empty()) {
      return Fail(TSQLState::ssHYC00);
    }
    // A given empty string becomes an empty text, not Null, so the caller can still tell "given
    // but empty" from "not given".
    Value = Variant(std::move(S));
    return true;
  }

  TODBCMetaData &MetaData() {
    // The catalog object is reached through the PostgreSQL connection class, so another connection
    // type is treated as an internal error, not as an unsupported feature.
    auto *C = dynamic_cast<TODBCPostgreSQLConnection *>(&FConnection);
    if (C == nullptr) {
      throw EAssertionFailed(u"Internal error: the connection has no catalog object");
    }
    return C->MetaData();
  }

  // Run: the statement is made inactive and the catalog object fills it.
  template <class F>
  void Run(F &&Operation) {
    // Comes before the adapter is used, so the operation starts with no earlier result open.
    FStatement.CheckInactive();
    // Lives only for this call; the operation must not keep a reference to it.
    TODBCCatalogStatement Adapter(FStatement);
    try {
      Operation(MetaData(), Adapter);
    } catch (...) {
      // A failed call leaves no half-made result open on the statement.
      try {
        FStatement.CheckInactive();
      } catch (...) {  // NOLINT(bugprone-empty-catch): the call's own failure is what is reported
      }
      // The inner handler has ended by now, so this rethrows the operation's failure and not one
      // from the cleanup.
      throw;
    }
  }

 private:
  // Both are references, so the statement and its connection have to outlive the call object,
  // which the entry points ensure by keeping it on the stack.
  TODBCStatement &FStatement;
  TODBCConnection &FConnection;
};

// IsText: Value was given as exactly Text.
bool IsText(const Variant &Value, StringView Text) { return !Value.IsNull() && Value.AsString() == Text; }

}  // namespace

// Has no text arguments, so the cursor check is the only one made here; DataType goes to the
// catalog object as given.
void GetTypeInfo(TODBCStatement &S, SQLSMALLINT DataType) {
  TCatalogCall Call(S);
  if (!Call.CheckCursor()) {
    return;
  }
  // Capturing by reference works because Run calls the lambda before it returns. The other entry
  // points rely on this too.
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLGetTypeInfo(A, DataType); });
}

// Serves four requests: the lists of catalogs, schemas and table types, and the ordinary table
// list. Which one is meant shows only once all four arguments have been read.
void Tables(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
            SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen, const SQLWCHAR *Type,
            SQLSMALLINT TypeLen) {
  TCatalogCall Call(S);
  Variant Cat;
  Variant Sch;
  Variant Tab;
  Variant Typ;
  // PreCheck is off for catalog and schema because an empty string is part of the special forms.
  // An early refusal would block, for instance, the schema list asked for with catalog "", schema
  // "%" and table "" on a source without catalogs.
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat, false) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch, false) ||
      !Call.Read(TArgKind::akName, Table, TableLen, Tab) || !Call.Read(TArgKind::akTableType, Type, TypeLen, Typ)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) {
    // The order settles overlaps: catalog "%" with empty schema and table lists the catalogs, even
    // if the type is "%" as well.
    if (IsText(Cat, u"%") && IsEmptyText(Sch) && IsEmptyText(Tab)) {
      M.SQLCatalogs(A);
    } else if (IsText(Sch, u"%") && IsEmptyText(Cat) && IsEmptyText(Tab)) {
      M.SQLSchemas(A);
    } else if (IsText(Typ, u"%") && IsEmptyText(Cat) && IsEmptyText(Sch) && IsEmptyText(Tab)) {
      M.SQLTableTypes(A);
    } else {
      const bool EmptyAsNull = S.Connection().EmptyStringsAsNullInMetadata();
      // Makes up for the test skipped in Read, now that no special form applies. Read has already
      // refused non-empty text, so this catches "": with catalogs unsupported and the option off,
      // catalog "" with table "t" gives HYC00.
      if (!EmptyAsNull && !Cat.IsNull() && !Call.CatalogsSupported()) {
        Call.Fail(TSQLState::ssHYC00);
        // Leaves only the lambda. Run then ends normally, with the state recorded and the
        // statement inactive.
        return;
      }
      if (!EmptyAsNull && !Sch.IsNull() && !Call.SchemasSupported()) {
        Call.Fail(TSQLState::ssHYC00);
        return;
      }
      M.SQLTables(A, Cat, Sch, Tab, Typ);
    }
  });
}

// Table and column are both akName, so either may be a null pointer unless metadata-identifier
// mode forbids it.
void Columns(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
             SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen, const SQLWCHAR *Column,
             SQLSMALLINT ColumnLen) {
  TCatalogCall Call(S);
  Variant Cat;
  Variant Sch;
  Variant Tab;
  Variant Col;
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch) || !Call.Read(TArgKind::akName, Table, TableLen, Tab) ||
      !Call.Read(TArgKind::akName, Column, ColumnLen, Col)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLColumns(A, Cat, Sch, Tab, Col); });
}

void ColumnPrivileges(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                      SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen, const SQLWCHAR *Column,
                      SQLSMALLINT ColumnLen) {
  TCatalogCall Call(S);
  // Tested before the cursor, so a missing table gives HY009 even while a result is open.
  // PrimaryKeys, SpecialColumns and Statistics keep the same order.
  if (Table == nullptr) {
    Call.Fail(TSQLState::ssHY009);
    return;
  }
  Variant Cat;
  Variant Sch;
  Variant Tab;
  Variant Col;
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch) || !Call.Read(TArgKind::akTable, Table, TableLen, Tab) ||
      !Call.Read(TArgKind::akName, Column, ColumnLen, Col)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLColumnPrivileges(A, Cat, Sch, Tab, Col); });
}

void PrimaryKeys(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                 SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen) {
  TCatalogCall Call(S);
  if (Table == nullptr) {
    Call.Fail(TSQLState::ssHY009);
    return;
  }
  Variant Cat;
  Variant Sch;
  Variant Tab;
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch) || !Call.Read(TArgKind::akTable, Table, TableLen, Tab)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLPrimaryKeys(A, Cat, Sch, Tab); });
}

void ForeignKeys(TODBCStatement &S, const SQLWCHAR *PKCatalog, SQLSMALLINT PKCatalogLen, const SQLWCHAR *PKSchema,
                 SQLSMALLINT PKSchemaLen, const SQLWCHAR *PKTable, SQLSMALLINT PKTableLen, const SQLWCHAR *FKCatalog,
                 SQLSMALLINT FKCatalogLen, const SQLWCHAR *FKSchema, SQLSMALLINT FKSchemaLen, const SQLWCHAR *FKTable,
                 SQLSMALLINT FKTableLen) {
  TCatalogCall Call(S);
  // One of the two tables is enough. Both are then read as akName, so in metadata-identifier mode
  // the absent one is still refused unless the connection allows null strings.
  if (PKTable == nullptr && FKTable == nullptr) {
    Call.Fail(TSQLState::ssHY009);
    return;
  }
  Variant PC;
  Variant PS;
  Variant PT;
  Variant FC;
  Variant FS;
  Variant FT;
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, PKCatalog, PKCatalogLen, PC) ||
      !Call.Read(TArgKind::akSchema, PKSchema, PKSchemaLen, PS) ||
      !Call.Read(TArgKind::akName, PKTable, PKTableLen, PT) ||
      !Call.Read(TArgKind::akCatalog, FKCatalog, FKCatalogLen, FC) ||
      !Call.Read(TArgKind::akSchema, FKSchema, FKSchemaLen, FS) ||
      !Call.Read(TArgKind::akName, FKTable, FKTableLen, FT)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLForeignKeys(A, PC, PS, PT, FC, FS, FT); });
}

void SpecialColumns(TODBCStatement &S, SQLUSMALLINT IdentifierType, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen,
                    const SQLWCHAR *Schema, SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen,
                    SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  TCatalogCall Call(S);
  if (Table == nullptr) {
    Call.Fail(TSQLState::ssHY009);
    return;
  }
  if (!Call.CheckCursor()) {
    return;
  }
  // The order of refusals is missing table, open cursor, identifier type, then the text arguments.
  // Scope and Nullable are passed on without a check here.
  if (IdentifierType != SQL_BEST_ROWID && IdentifierType != SQL_ROWVER) {
    Call.Fail(TSQLState::ssHY097);
    return;
  }
  Variant Cat;
  Variant Sch;
  Variant Tab;
  if (!Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch) || !Call.Read(TArgKind::akTable, Table, TableLen, Tab)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) {
    M.SQLSpecialColumns(A, IdentifierType, Cat, Sch, Tab, Scope, Nullable);
  });
}

// Unique and Reserved reach the catalog object as given; only the cursor and the three names are
// checked here.
void Statistics(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen, SQLUSMALLINT Unique,
                SQLUSMALLINT Reserved) {
  TCatalogCall Call(S);
  if (Table == nullptr) {
    Call.Fail(TSQLState::ssHY009);
    return;
  }
  Variant Cat;
  Variant Sch;
  Variant Tab;
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch) || !Call.Read(TArgKind::akTable, Table, TableLen, Tab)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLStatistics(A, Cat, Sch, Tab, Unique, Reserved); });
}

// Unlike ColumnPrivileges, the table is optional here, being read as akName.
void TablePrivileges(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                     SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen) {
  TCatalogCall Call(S);
  Variant Cat;
  Variant Sch;
  Variant Tab;
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch) || !Call.Read(TArgKind::akName, Table, TableLen, Tab)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLTablePrivileges(A, Cat, Sch, Tab); });
}

void Procedures(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                SQLSMALLINT SchemaLen, const SQLWCHAR *Proc, SQLSMALLINT ProcLen) {
  TCatalogCall Call(S);
  Variant Cat;
  Variant Sch;
  Variant Pro;
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch) || !Call.Read(TArgKind::akName, Proc, ProcLen, Pro)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLProcedures(A, Cat, Sch, Pro); });
}

// Procedure and column follow the akName rules, so a null pointer reaches the catalog object as
// Null when it is allowed.
void ProcedureColumns(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                      SQLSMALLINT SchemaLen, const SQLWCHAR *Proc, SQLSMALLINT ProcLen, const SQLWCHAR *Column,
                      SQLSMALLINT ColumnLen) {
  TCatalogCall Call(S);
  Variant Cat;
  Variant Sch;
  Variant Pro;
  Variant Col;
  if (!Call.CheckCursor() || !Call.Read(TArgKind::akCatalog, Catalog, CatalogLen, Cat) ||
      !Call.Read(TArgKind::akSchema, Schema, SchemaLen, Sch) || !Call.Read(TArgKind::akName, Proc, ProcLen, Pro) ||
      !Call.Read(TArgKind::akName, Column, ColumnLen, Col)) {
    return;
  }
  Call.Run([&](TODBCMetaData &M, TODBCCatalogStatement &A) { M.SQLProcedureColumns(A, Cat, Sch, Pro, Col); });
}

}  // namespace ODBCCatalog

}  // namespace qn
