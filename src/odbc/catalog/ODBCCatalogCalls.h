// The catalog entry points: the checks of their handles' state and name arguments, and
// the hand-over to the connection's catalog object, which builds the result in the
// statement's record set.
#pragma once

#include <sql.h>

#include "odbc/catalog/ODBC_MetaData.h"
#include "odbc/handles/ODBCStatement.h"

namespace qn {

// TODBCCatalogStatement: a statement as the catalog object uses it.
class TODBCCatalogStatement : public TODBCMetaDataStatement {
 public:
  // Only a reference is kept, so the statement must outlive this adapter.
  explicit TODBCCatalogStatement(TODBCStatement &Statement) : FStatement(Statement) {}

  bool MetadataID() const override { return FStatement.MetadataID(); }
  // Zero means no limit: TODBCMetaData::AddRow compares the row count with this value only when it
  // is not zero, and then drops rows beyond it.
  SQLULEN MaxRows() const override { return FStatement.MaxRows(); }
  // This is the record set that AddRow appends to and whose rows SQLGetTypeInfo counts, so it must
  // stay the same object while one result is built.
  TRkRecordSet &RecordSet() override { return FStatement.RecordSet(); }
  // Hands the caller a second record set to own. GetCatalogs runs its inner query there while the
  // fields of the result already stand in RecordSet().
  std::unique_ptr<TRkRecordSet> CreateRecordSet() override;
  // Called once for each result column in result order, because AddRow later fills the fields by
  // position. Integer columns pass a Length of -1.
  void CreateField(const String &Name, Word DataType, Integer Length, Word SubType) override;
  // Belongs after the last CreateField and before the first row; CreateFields in the catalog
  // object ends with it.
  void InitLocalFields() override;
  // Comes after the rows are appended. A result without rows is opened too, so the application
  // still sees its columns.
  void OpenLocalResult() override;
  void ExecuteQuery(const String &SQL) override;
  void DetectFieldType(const String &FieldName, Integer TableCol, Cardinal TypeOid, Integer TypeModifier,
                       Word &DataType, Word &SubDataType, Integer &Length, Integer &Scale, Integer &Size) override;

 private:
  TODBCStatement &FStatement;
};

// The entry points (arguments as the application passed them; lengths in characters).
// Each records its diagnostics on the statement; the caller's frame turns them into the
// return code.
namespace ODBCCatalog {

// The catalog object takes a DataType of 0 as a request for all the types it lists.
void GetTypeInfo(TODBCStatement &S, SQLSMALLINT DataType);
// The catalog object splits Type at commas and ignores single quotes, so 'TABLE','VIEW' asks for
// TABLE and VIEW.
void Tables(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
            SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen, const SQLWCHAR *Type,
            SQLSMALLINT TypeLen);
void Columns(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
             SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen, const SQLWCHAR *Column,
             SQLSMALLINT ColumnLen);
// Column is handled as a pattern, but Schema and Table are plain names here, unlike in Columns.
void ColumnPrivileges(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                      SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen, const SQLWCHAR *Column,
                      SQLSMALLINT ColumnLen);
void PrimaryKeys(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                 SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen);
// The two sides are separate filters; with the empty-text checks on, giving both table names as
// empty text yields an empty result.
void ForeignKeys(TODBCStatement &S, const SQLWCHAR *PKCatalog, SQLSMALLINT PKCatalogLen, const SQLWCHAR *PKSchema,
                 SQLSMALLINT PKSchemaLen, const SQLWCHAR *PKTable, SQLSMALLINT PKTableLen, const SQLWCHAR *FKCatalog,
                 SQLSMALLINT FKCatalogLen, const SQLWCHAR *FKSchema, SQLSMALLINT FKSchemaLen, const SQLWCHAR *FKTable,
                 SQLSMALLINT FKTableLen);
void SpecialColumns(TODBCStatement &S, SQLUSMALLINT IdentifierType, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen,
                    const SQLWCHAR *Schema, SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen,
                    SQLUSMALLINT Scope, SQLUSMALLINT Nullable);
void Statistics(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen, SQLUSMALLINT Unique,
                SQLUSMALLINT Reserved);
void TablePrivileges(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                     SQLSMALLINT SchemaLen, const SQLWCHAR *Table, SQLSMALLINT TableLen);
void Procedures(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                SQLSMALLINT SchemaLen, const SQLWCHAR *Proc, SQLSMALLINT ProcLen);
void ProcedureColumns(TODBCStatement &S, const SQLWCHAR *Catalog, SQLSMALLINT CatalogLen, const SQLWCHAR *Schema,
                      SQLSMALLINT SchemaLen, const SQLWCHAR *Proc, SQLSMALLINT ProcLen, const SQLWCHAR *Column,
                      SQLSMALLINT ColumnLen);

}  // namespace ODBCCatalog

}  // namespace qn
