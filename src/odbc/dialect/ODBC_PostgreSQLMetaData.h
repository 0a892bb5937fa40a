// The PostgreSQL catalog dialect: its type-information table and the catalog queries
// against pg_catalog and information_schema.
#pragma once

#include <vector>

#include "odbc/catalog/ODBC_MetaData.h"

namespace qn {

// The texts of the catalog queries, built from normalised arguments ("%" stands for any
// value, an empty text for a value not given). MetadataID is the statement's attribute;
// the Vxy flags say whether the server is at least version x.y.
namespace PgCatalogSQL {

extern const StringView TableTypes;
extern const StringView Schemas;
extern const StringView Catalogs;

// FormatTemplate: each "%s" of Template replaced by the next of Args, "%%" by "%".
String FormatTemplate(StringView Template, std::initializer_list<StringView> Args);

// RelKinds: the relation kinds of the user's relations a table-type list asks for.
String RelKinds(const std::vector<String> &Types);
String Tables(const String &Catalog, const String &Schema, const String &Table, const std::vector<String> &Types,
              bool MetadataID);
String TablePrivileges(const String &Catalog, const String &Schema, const String &Table, bool MetadataID);
String ColumnPrivileges(const String &Catalog, const String &Schema, const String &Table, const String &Column,
                        bool MetadataID);
String Columns(const String &Catalog, const String &Schema, const String &Table, const String &Column, bool MetadataID,
               bool V81);
String PrimaryKeys(const String &Catalog, const String &Schema, const String &Table, bool MetadataID, bool V83);
String ForeignKeys(const String &PKCatalog, const String &PKSchema, const String &PKTable, const String &FKCatalog,
                   const String &FKSchema, const String &FKTable, bool MetadataID, bool V82);
String SpecialColumns(const String &Catalog, const String &Schema, const String &Table, Integer Nullable,
                      bool MetadataID, bool V83);
String Statistics(const String &Catalog, const String &Schema, const String &Table, Word Unique, bool MetadataID,
                  bool V83);
String Procedures(const String &Catalog, const String &Schema, const String &Proc, bool MetadataID, bool V110);
String ProcedureColumns(const String &Catalog, const String &Schema, const String &Proc, const String &Column,
                        bool MetadataID);

// RedshiftRoutines: Redshift's routines (procedures and functions) with their signatures,
// in the column order ReadRoutineSignatures reads.
String RedshiftRoutines(const String &Catalog, const String &Schema, const String &Proc, bool MetadataID);

// RedshiftForeignKeys: the Redshift form of the foreign-key query; only given arguments
// filter, with no current-schema default.
String RedshiftForeignKeys(const String &PKCatalog, const String &PKSchema, const String &PKTable,
                           const String &FKCatalog, const String &FKSchema, const String &FKTable, bool MetadataID);

}  // namespace PgCatalogSQL

class TODBCPostgreSQLMetaData : public TODBCMetaData {
 public:
  using TODBCMetaData::GetConciseType;
  using TODBCMetaData::TODBCMetaData;

  Integer GetMaxCharLength() const override { return 255; }
  Integer GetMaxVarCharLength() const override { return 4000; }
  bool UnknownAsLongVarChar() const override { return true; }

  String GetTableKeyList(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                         const String &Table) override;

 protected:
  void InitTypeInfos() override;
  void GetTableTypes(TODBCMetaDataStatement &Statement) override;
  void GetCatalogsQuery(String &SQL, String &IndexFieldNames, Integer &NameIndex) override;
  void GetSchemas(TODBCMetaDataStatement &Statement) override;
  void GetTables(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema, const String &Table,
                 const std::vector<String> &Types) override;
  void GetTablePrivileges(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                          const String &Table) override;
  void GetColumns(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema, const String &Table,
                  const String &Column) override;
  void GetColumnPrivileges(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                           const String &Table, const String &Column) override;
  void GetPrimaryKeys(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                      const String &Table) override;
  void GetForeignKeys(TODBCMetaDataStatement &Statement, const String &PKCatalog, const String &PKSchema,
                      const String &PKTable, const String &FKCatalog, const String &FKSchema,
                      const String &FKTable) override;
  void GetSpecialColumns(TODBCMetaDataStatement &Statement, Word IdentifierType, const String &Catalog,
                         const String &Schema, const String &Table, Integer Scope, Integer Nullable) override;
  void GetStatistics(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                     const String &Table, Word Unique, Word Reserved) override;
  void GetProcedures(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                     const String &Proc) override;
  void GetProcedureColumns(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                           const String &Proc, const String &Column) override;

  // GetRoutines / GetRoutineColumns: the SQLProcedures and SQLProcedureColumns results
  // built from Redshift's pg_proc_info, one query for every routine and its arguments.
  void GetRoutines(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema, const String &Proc);
  void GetRoutineColumns(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                         const String &Proc, const String &Column);

  // ExecuteCatalogQuery: runs SQL as the statement's result; an answer with fewer than
  // Columns columns (the function's result set) raises EPgError 08P01 saying what came.
  static void ExecuteCatalogQuery(TODBCMetaDataStatement &Statement, const String &SQL, Integer Columns);
  // ExecuteRetyped: ExecuteCatalogQuery, the named integer columns presented as 16-bit
  // and 32-bit values.
  void ExecuteRetyped(TODBCMetaDataStatement &Statement, const String &SQL, Integer Columns,
                      std::initializer_list<const char16_t *> Int16s, std::initializer_list<const char16_t *> Int32s);
  // VersionIsEqualOrHigher: the server version of the statement's connection.
  bool VersionIsEqualOrHigher(Integer Major, Integer Minor) const;
  // ServerTypeNameForUnknown: whether a column whose type fits no row of the table is
  // named by the server's type name rather than "UNKNOWN".
  virtual bool ServerTypeNameForUnknown() const { return true; }
};

}  // namespace qn
