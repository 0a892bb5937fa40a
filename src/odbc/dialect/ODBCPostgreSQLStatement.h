// The PostgreSQL and Redshift statement and descriptor classes: procedure calls as
// SELECT * FROM, "$n" markers, bracketed names as quoted identifiers, rows per fetch from
// the minimum fetch rows, and PostgreSQL type codes in descriptors.
#pragma once

#include <map>

#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCStatement.h"

namespace qn {

class TODBCPostgreSQLStatement : public TODBCStatement {
 public:
  using TODBCStatement::TODBCStatement;
  ~TODBCPostgreSQLStatement() override;

  // AddWhere: the value compared as given (neither trimmed nor normalised), quoted.
  void AddWhere(String &WhereClause, StringView Name, StringView Value, TCompareOperator Operator) override;
  using TODBCStatement::AddWhere;

  bool IsOutParam() const noexcept { return FIsOutParam; }
  // PrefetchRows: the read-ahead count the last rows-per-fetch computation chose (-1: none).
  Integer PrefetchRows() const noexcept { return FPrefetchRows; }
  // DescribeParamFromServer: the type, size and digits the catalog gives a column of the
  // parameter's type as the prepared statement's parameter description names it.
  bool DescribeParamFromServer(Integer ParamNo, SmallInt &DataType, SQLULEN &Size, SmallInt &Digits) override;
  // GetTableKeyList: the primary key, else the first unique constraint, from the
  // connection's catalog object.
  String GetTableKeyList(const String &Catalog, const String &Schema, const String &Table) override;

 protected:
  TRkRecordSetClass GetRecordSetClass() const override;
  std::unique_ptr<TDASQLGenerator> CreateSQLGenerator() override;
  bool QuoteBracketedNames() const override { return true; }
  void SetRecordSetSQL(const String &SQL) override;
  void DetectSQLType() override;
  void ScanParamMarkers() override {}
  String GetProcCallSQL(const String &CallText, bool UseIPD) override;
  String GetProcParamMarker(Integer Index) const override;
  void InitRecordSetOptions() override;
  void PrepareProcCall() override;
  void InitSmartFetch() override;
  Integer GetFetchRows() override;
  void Execute() override;
  void CloseAfterCallSP() override;
  bool CallGivesRows() override;
  // HasNextResult / OpenNext: the further results of a text of several statements, in
  // order: a row count or a result set each.
  bool HasNextResult() override;
  void OpenNext() override;

  bool FIsOutParam = false;
  Integer FPrefetchRows = -1;

 private:
  // DescribeParamOnce: what DescribeParamFromServer answers, worked out afresh.
  bool DescribeParamOnce(Integer ParamNo, SmallInt &DataType, SQLULEN &Size, SmallInt &Digits);
  // TParamAnswer: a marker's description, kept for the text (FParamAnswersSQL) as the
  // server typed the marker (TypeOid) while the catalog stays as it was (generation).
  struct TParamAnswer {
    Cardinal TypeOid = 0;
    bool Described = false;
    SmallInt DataType = 0;
    SQLULEN Size = 0;
    SmallInt Digits = 0;
  };
  std::map<Integer, TParamAnswer> FParamAnswers;
  String FParamAnswersSQL;
  UInt64 FParamAnswersGeneration = 0;
};

class TODBCRedshiftStatement : public TODBCPostgreSQLStatement {
 public:
  using TODBCPostgreSQLStatement::TODBCPostgreSQLStatement;
};

// TODBCPostgreSQLDescriptors: numerics, geometric, date and time and other PostgreSQL
// kinds reported with their ODBC type codes.
class TODBCPostgreSQLDescriptors : public TODBCDescriptors {
 public:
  using TODBCDescriptors::TODBCDescriptors;
  String ClassName() const override { return u"TODBCPostgreSQLDescriptors"; }
  SmallInt ConvertInternalTypeToCType(Word InternalType, Word InternalSubType) const override;
  SmallInt ConvertInternalTypeToConciseType(Word InternalType, Word InternalSubType) const override;
};

class TODBCRedshiftDescriptors : public TODBCPostgreSQLDescriptors {
 public:
  using TODBCPostgreSQLDescriptors::TODBCPostgreSQLDescriptors;
  String ClassName() const override { return u"TODBCRedshiftDescriptors"; }
  // ConvertInternalTypeToConciseType: a text column is a varchar, as the type table names
  // it (the server's TEXT is a VARCHAR).
  SmallInt ConvertInternalTypeToConciseType(Word InternalType, Word InternalSubType) const override;
};

// The descriptor classes, as the connection classes name them.
class TODBCPostgreSQLDescriptorsClass : public TODBCDescriptorsClass {
 public:
  static const TODBCPostgreSQLDescriptorsClass &Instance();
  std::unique_ptr<TODBCDescriptors> Create(TODBCConnection &Owner, TODBCDescriptorType DescType) const override;
};

class TODBCRedshiftDescriptorsClass : public TODBCDescriptorsClass {
 public:
  static const TODBCRedshiftDescriptorsClass &Instance();
  std::unique_ptr<TODBCDescriptors> Create(TODBCConnection &Owner, TODBCDescriptorType DescType) const override;
};

}  // namespace qn
