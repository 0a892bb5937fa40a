// The catalog object of a connection: the type-information table, the column-attribute
// rules, and the catalog entry points that normalise their arguments and let a dialect
// fill the statement's result.
#pragma once

#include <initializer_list>
#include <memory>
#include <sql.h>
#include <vector>

#include "odbc/handles/ODBCDescServices.h"
#include "odbc/handles/ODBCStatement.h"
#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

class TODBCConnection;
class TODBCDescriptors;
class TRkRecordSet;
class TStrings;

// MaxNumericPrecision: the most digits a server numeric has (Redshift's NUMERIC(38, s)).
constexpr Integer MaxNumericPrecision = 38;

// TODBCMetaDataKind: the kinds of catalog request Supports answers for.
enum class TODBCMetaDataKind : uint8_t {
  mkSchemas,
  mkTables,
  mkTablePrivileges,
  mkColumnPrivileges,
  mkColumns,
  mkPrimaryKeys,
  mkForeignKeys,
  mkSpecialColumns,
  mkStatistics,
  mkProcedures,
  mkProcedureColumns
};

// TODBCTypeInfo: one row of the type-information table (the SQLGetTypeInfo columns in
// order, then the internal sub-types the row stands for).
struct TODBCTypeInfo {
  String TypeName;
  SmallInt ConciseType = 0;
  Variant ColumnSize;
  Variant LiteralPrefix;
  Variant LiteralSuffix;
  Variant CreateParams;
  SmallInt Nullable = 0;
  SmallInt CaseSensitive = 0;
  SmallInt Searchable = 0;
  Variant UnsignedAttribute;
  Variant FixedPrecScale;
  Variant AutoUniqueValue;
  Variant LocalTypeName;
  Variant MinimumScale;
  Variant MaximumScale;
  SmallInt SqlType = 0;
  Variant SqlDatetimeSub;
  Variant NumPrecRadix;
  Variant IntervalPrecision;
  std::vector<Word> InternalSubTypes;
};

// TODBCMetaDataStatement: what the catalog needs of the statement whose result it builds.
// The statement's record set holds every catalog result.
class TODBCMetaDataStatement {
 public:
  virtual ~TODBCMetaDataStatement() = default;
  // MetadataID: the statement's SQL_ATTR_METADATA_ID.
  virtual bool MetadataID() const = 0;
  // MaxRows: the statement's row limit, 0 for none.
  virtual SQLULEN MaxRows() const = 0;
  // RecordSet: the statement's own record set.
  virtual TRkRecordSet &RecordSet() = 0;
  // CreateRecordSet: a new record set of the statement's class on the same connection; the
  // caller owns it.
  virtual std::unique_ptr<TRkRecordSet> CreateRecordSet() = 0;
  // CreateField: adds a result column to the record set (its place is the field count + 1)
  // and grows the implementation row descriptor to it.
  virtual void CreateField(const String &Name, Word DataType, Integer Length, Word SubType) = 0;
  // InitLocalFields: once every column of a driver-built result is created, lays out the
  // record buffers for them without looking at any query.
  virtual void InitLocalFields() = 0;
  // OpenLocalResult: the driver-built rows become the statement's open result, positioned
  // before the first row.
  virtual void OpenLocalResult() = 0;
  // ExecuteQuery: SQL (after the statement's usual rewrites) becomes the statement's text
  // and runs; its result is the statement's result. Server errors pass on.
  virtual void ExecuteQuery(const String &SQL) = 0;
  // DetectFieldType: the internal type, length, scale and buffer size the statement's
  // record set gives a result column of that type OID and modifier.
  virtual void DetectFieldType(const String &FieldName, Integer TableCol, Cardinal TypeOid, Integer TypeModifier,
                               Word &DataType, Word &SubDataType, Integer &Length, Integer &Scale, Integer &Size) = 0;
};

// QuoteCatalogValue: Value as an SQL literal: in single quotes, single quotes and
// backslashes doubled (the server may read a backslash as an escape).
String QuoteCatalogValue(StringView Value);

// AddWhere: appends " AND " (when Where is not empty) and one condition. With MetadataID
// the value is upper-cased and compared with UPPER(Name) by "="; otherwise coLike gives
// "Name LIKE value" and coEqual "Name = value". Value is quoted by QuoteCatalogValue.
void AddWhere(String &Where, StringView Name, StringView Value, TCompareOperator Operator, bool MetadataID);
// AddWhere: appends " AND " (when Where is not empty) and a ready-made Condition.
void AddWhere(String &Where, StringView Condition);

// TODBCMetaData: the dialect-neutral catalog object; the connection owns one.
class TODBCMetaData : public TODBCDescCatalog {
 public:
  // The constructor does not build the table: the owner calls Init once the object exists,
  // so that the dialect's limits apply to the derived rows.
  explicit TODBCMetaData(TODBCConnection &Connection);
  ~TODBCMetaData() override;
  TODBCMetaData(const TODBCMetaData &) = delete;
  TODBCMetaData &operator=(const TODBCMetaData &) = delete;

  // Create: a catalog object of class T over Connection, with its type table built.
  template <class T>
  static std::unique_ptr<TODBCMetaData> Create(TODBCConnection &Connection) {
    std::unique_ptr<TODBCMetaData> Result = std::make_unique<T>(Connection);
    Result->InitTypeInfos();
    return Result;
  }

  TODBCConnection &Connection() const noexcept { return FConnection; }
  const std::vector<TODBCTypeInfo> &TypeInfos() const noexcept { return FTypeInfos; }

  // ---- Catalog entry points: Null arguments were not given ----
  bool SQLGetTypeInfo(TODBCMetaDataStatement &Statement, SmallInt DataType);
  void SQLCatalogs(TODBCMetaDataStatement &Statement);
  void SQLSchemas(TODBCMetaDataStatement &Statement);
  void SQLTableTypes(TODBCMetaDataStatement &Statement);
  void SQLTables(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema, const Variant &Table,
                 const Variant &Type);
  void SQLTablePrivileges(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                          const Variant &Table);
  void SQLColumns(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                  const Variant &Table, const Variant &Column);
  void SQLColumnPrivileges(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                           const Variant &Table, const Variant &Column);
  void SQLPrimaryKeys(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                      const Variant &Table);
  void SQLForeignKeys(TODBCMetaDataStatement &Statement, const Variant &PKCatalog, const Variant &PKSchema,
                      const Variant &PKTable, const Variant &FKCatalog, const Variant &FKSchema,
                      const Variant &FKTable);
  void SQLSpecialColumns(TODBCMetaDataStatement &Statement, Word IdentifierType, const Variant &Catalog,
                         const Variant &Schema, const Variant &Table, Integer Scope, Integer Nullable);
  void SQLStatistics(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                     const Variant &Table, Word Unique, Word Reserved);
  void SQLProcedures(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                     const Variant &Proc);
  void SQLProcedureColumns(TODBCMetaDataStatement &Statement, const Variant &Catalog, const Variant &Schema,
                           const Variant &Proc, const Variant &Column);

  virtual bool Supports(TODBCMetaDataKind Kind) const;
  // GetTableKeyList: the key columns of a table, separated by ";"; empty when none is known.
  virtual String GetTableKeyList(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                                 const String &Table);
  static String GetVirtualCatalogName() { return u"default"; }
  static String GetVirtualSchemaName() { return u"default"; }

  // ---- Type information ----
  // GetTypeInfoIndex: the row describing a value; 0 ("UNKNOWN") when none fits.
  Integer GetTypeInfoIndex(Integer ConciseType, Word InternalSubType, UInt64 Size) override;
  TODBCDescTypeInfo GetDescTypeInfo(Integer Index) override;
  // TypeNameOf: the type name of the row GetTypeInfoIndex answered.
  virtual String TypeNameOf(Integer Index) const { return FTypeInfos.at(static_cast<size_t>(Index)).TypeName; }
  SmallInt GetConciseTypeByVer(SmallInt ConciseType) const;
  // GetConciseType: the concise type of an internal type (dialect descriptors' rules).
  SmallInt GetConciseType(Word InternalType, Word InternalSubType) const;
  static SmallInt GetSqlType(SmallInt ConciseType, Variant &SubType);
  static Integer GetDefBufferSize(SmallInt ConciseType);

  // ---- Size limits of types whose length is unknown ----
  virtual Integer GetMaxCharLength() const { return GetMaxVarCharLength(); }
  virtual Integer GetMaxWideCharLength() const { return GetMaxCharLength(); }
  virtual Integer GetMaxBinaryLength() const { return GetMaxCharLength(); }
  virtual Integer GetMaxVarCharLength() const { return 0; }
  virtual Integer GetMaxWideVarCharLength() const { return GetMaxVarCharLength(); }
  virtual Integer GetMaxVarBinaryLength() const { return GetMaxVarCharLength(); }
  virtual Integer GetMaxLongVarCharLength() const { return 2147483647; }
  virtual Integer GetMaxWideLongVarCharLength() const;
  virtual Integer GetMaxLongVarBinaryLength() const { return GetMaxLongVarCharLength(); }
  virtual bool UnknownAsLongVarChar() const { return false; }

  // ---- Column-attribute rules ----
  Integer GetColumnSize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) override;
  Integer GetDisplaySize(SmallInt ConciseType, Integer Length, Integer Scale, bool Unsigned) override;
  Integer GetMaxColumnSize(SmallInt ConciseType);
  Variant GetOctetLength(SmallInt ConciseType, Integer Length) override;
  static Variant GetDecimalDigits(SmallInt ConciseType, Integer Scale);
  Variant GetNumPrecRadix(SmallInt ConciseType) override;

 protected:
  // InitTypeInfos: the table with the "UNKNOWN" row alone.
  virtual void InitTypeInfos();
  void AddTypeInfo(const TODBCTypeInfo &Row);
  void AddTypeInfo(StringView TypeName, SmallInt ConciseType, const Variant &ColumnSize, const Variant &LiteralPrefix,
                   const Variant &LiteralSuffix, const Variant &CreateParams, SmallInt Nullable, SmallInt CaseSensitive,
                   SmallInt Searchable, const Variant &UnsignedAttribute, const Variant &FixedPrecScale,
                   const Variant &AutoUniqueValue, StringView LocalTypeName, const Variant &MinimumScale,
                   const Variant &MaximumScale, SmallInt SqlType, const Variant &SqlDatetimeSub,
                   const Variant &NumPrecRadix, const Variant &IntervalPrecision,
                   std::initializer_list<Word> InternalSubTypes = {});
  void AddTypeInfoDerived(StringView TypeName, SmallInt ConciseType, const Variant &LiteralPrefix,
                          const Variant &LiteralSuffix, const Variant &CreateParams, SmallInt Nullable,
                          SmallInt CaseSensitive, SmallInt Searchable, const Variant &UnsignedAttribute,
                          const Variant &FixedPrecScale, const Variant &AutoUniqueValue, const Variant &MinimumScale,
                          const Variant &MaximumScale, const Variant &IntervalPrecision,
                          std::initializer_list<Word> InternalSubTypes = {});
  void ClearTypeInfos() noexcept { FTypeInfos.clear(); }

  // ---- Dialect operations (arguments already normalised) ----
  virtual void GetSupportedTableTypes(std::vector<String> &List);
  virtual void GetTableTypes(TODBCMetaDataStatement &Statement);
  virtual void GetCatalogs(TODBCMetaDataStatement &Statement);
  // GetCatalogsQuery: the query listing catalogs and the index of its name column; an
  // empty text lists the connection's database alone.
  virtual void GetCatalogsQuery(String &SQL, String &IndexFieldNames, Integer &NameIndex);
  virtual void GetSchemas(TODBCMetaDataStatement &Statement);
  virtual void GetTables(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                         const String &Table, const std::vector<String> &Types);
  virtual void GetTablePrivileges(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                                  const String &Table);
  virtual void GetColumns(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                          const String &Table, const String &Column);
  virtual void GetColumnPrivileges(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                                   const String &Table, const String &Column);
  virtual void GetPrimaryKeys(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                              const String &Table);
  virtual void GetForeignKeys(TODBCMetaDataStatement &Statement, const String &PKCatalog, const String &PKSchema,
                              const String &PKTable, const String &FKCatalog, const String &FKSchema,
                              const String &FKTable);
  virtual void GetSpecialColumns(TODBCMetaDataStatement &Statement, Word IdentifierType, const String &Catalog,
                                 const String &Schema, const String &Table, Integer Scope, Integer Nullable);
  virtual void GetStatistics(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                             const String &Table, Word Unique, Word Reserved);
  virtual void GetProcedures(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                             const String &Proc);
  virtual void GetProcedureColumns(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                                   const String &Proc, const String &Column);
  // FinishCatalogResult: the dialect's last step on the result of any of the operations
  // above (not on the empty results of unsupported or empty arguments); none here.
  virtual void FinishCatalogResult(TODBCMetaDataStatement &) {}

  // ---- Result helpers ----
  void CreateTablesFields(TODBCMetaDataStatement &Statement);
  void CreateTablePrivilegesFields(TODBCMetaDataStatement &Statement);
  void CreateColumnsFields(TODBCMetaDataStatement &Statement);
  void CreateColumnPrivilegesFields(TODBCMetaDataStatement &Statement);
  void CreatePrimaryKeysFields(TODBCMetaDataStatement &Statement);
  void CreateForeignKeysFields(TODBCMetaDataStatement &Statement);
  void CreateSpecialColumnsFields(TODBCMetaDataStatement &Statement);
  void CreateStatisticsFields(TODBCMetaDataStatement &Statement);
  void CreateProceduresFields(TODBCMetaDataStatement &Statement);
  void CreateProcedureColumnsFields(TODBCMetaDataStatement &Statement);
  void CreateTypeInfoFields(TODBCMetaDataStatement &Statement);
  void EmptyTablesResult(TODBCMetaDataStatement &Statement);
  void EmptyTablePrivilegesResult(TODBCMetaDataStatement &Statement);
  void EmptyColumnsResult(TODBCMetaDataStatement &Statement);
  void EmptyColumnPrivilegesResult(TODBCMetaDataStatement &Statement);
  void EmptyPrimaryKeysResult(TODBCMetaDataStatement &Statement);
  void EmptyForeignKeysResult(TODBCMetaDataStatement &Statement);
  void EmptySpecialColumnsResult(TODBCMetaDataStatement &Statement);
  void EmptyStatisticsResult(TODBCMetaDataStatement &Statement);
  void EmptyProceduresResult(TODBCMetaDataStatement &Statement);
  void EmptyProcedureColumnsResult(TODBCMetaDataStatement &Statement);
  // AddRow: one row of a driver-built result, values in column order (Null allowed);
  // dropped silently once the statement's row limit is reached.
  void AddRow(TODBCMetaDataStatement &Statement, std::initializer_list<Variant> Values);
  void AddRow(TODBCMetaDataStatement &Statement, const std::vector<Variant> &Values);
  void OpenResult(TODBCMetaDataStatement &Statement);

 private:
  // The normalisation of the entry points' arguments.
  String Unquote(const String &Value) const;
  String AsText(const Variant &Value, bool TrimIt) const;
  String NormPattern(const Variant &Value, bool TrimIt = false) const;
  String NormCurrent(const Variant &Value) const;
  String NormPlain(const Variant &Value, bool TrimIt = false) const;
  bool EmptyChecks() const;

  TODBCConnection &FConnection;
  std::unique_ptr<TODBCDescriptors> FDescriptors;
  std::vector<TODBCTypeInfo> FTypeInfos;
};

// ConnectionDatabase: the database the connection names.
String ConnectionDatabase(TODBCConnection &Connection);

// IsEmptyText: Value holds the empty text (a Null value never does).
bool IsEmptyText(const Variant &Value);

}  // namespace qn
