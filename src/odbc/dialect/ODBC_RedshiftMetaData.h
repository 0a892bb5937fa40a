// The Redshift catalog dialect: the PostgreSQL queries with Redshift's own type table,
// foreign-key query and routine lists (from pg_proc_info); result column names in upper case.
#pragma once

#include "odbc/dialect/ODBC_PostgreSQLMetaData.h"

namespace qn {

class TRkRecordSet;

// UpperCaseFieldNames: every field name of RecordSet with "a" to "z" made upper case.
void UpperCaseFieldNames(TRkRecordSet &RecordSet);

class TODBCRedshiftMetaData : public TODBCPostgreSQLMetaData {
 public:
  using TODBCPostgreSQLMetaData::TODBCPostgreSQLMetaData;

  // GetMaxVarCharLength: the longest VARCHAR the server has, in bytes; text without a
  // declared length (an expression, a parameter) is described with it so it arrives whole.
  Integer GetMaxVarCharLength() const override { return 65535; }
  Integer GetMaxVarBinaryLength() const override { return TODBCPostgreSQLMetaData::GetMaxVarCharLength(); }

  // GetTypeInfoIndex: the row of the table, or for a wide character type that no row has,
  // the row of its narrow counterpart (the table names no wide types); a type of no row at
  // all is named by the server's name for it (an index past the listed rows), never
  // "UNKNOWN".
  Integer GetTypeInfoIndex(Integer ConciseType, Word InternalSubType, UInt64 Size) override;
  TODBCDescTypeInfo GetDescTypeInfo(Integer Index) override;
  String TypeNameOf(Integer Index) const override;

 protected:
  void InitTypeInfos() override;
  void GetForeignKeys(TODBCMetaDataStatement &Statement, const String &PKCatalog, const String &PKSchema,
                      const String &PKTable, const String &FKCatalog, const String &FKSchema,
                      const String &FKTable) override;
  void GetProcedures(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                     const String &Proc) override;
  void GetProcedureColumns(TODBCMetaDataStatement &Statement, const String &Catalog, const String &Schema,
                           const String &Proc, const String &Column) override;
  // FinishCatalogResult: every column name in upper case.
  void FinishCatalogResult(TODBCMetaDataStatement &Statement) override;
};

}  // namespace qn
