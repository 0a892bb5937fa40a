// The database-neutral metadata reader: the metadata kinds, their restriction names and
// result columns, the dispatch by kind, and the helpers a database's reader builds its
// catalog queries with.
#pragma once

#include <memory>
#include <vector>

#include "rowstore/MemDataStore.h"
#include "runtime/System.h"

namespace qn {

class TData;
class TRkConnection;
class TRkRecordSet;
class TRkTransaction;

// TRkMetaDataRestrictions: restriction lines "NAME=value"; names match ignoring case.
using TRkMetaDataRestrictions = std::vector<String>;

// RestrictionValue: the value of restriction Name, trimmed; empty when absent.
String RestrictionValue(const TRkMetaDataRestrictions &Restrictions, StringView Name);

class TRkMetaData {
 public:
  TRkMetaData();
  virtual ~TRkMetaData();
  TRkMetaData(const TRkMetaData &) = delete;
  TRkMetaData &operator=(const TRkMetaData &) = delete;

  // GetMetaData: the result of Kind (trimmed, any case) on Connection; the reader owns it
  // and it stays valid until the next request. Throws "Unsupported metadata kind".
  TData &GetMetaData(TRkConnection *Connection, TRkTransaction *Transaction, StringView Kind,
                     const TRkMetaDataRestrictions &Restrictions);
  // GetMetaDataKindsList / GetRestrictionsList: the kinds in case-insensitive order, and
  // the restriction names of one kind.
  void GetMetaDataKindsList(std::vector<String> &List);
  void GetRestrictionsList(std::vector<String> &List, StringView Kind);

 protected:
  virtual std::unique_ptr<TRkRecordSet> CreateRecordSet() = 0;
  virtual TData &InternalGetMetaData(const String &Kind, const TRkMetaDataRestrictions &Restrictions);
  virtual void InternalGetMetaDataKindsList(std::vector<String> &List);
  virtual void InternalGetRestrictionsList(std::vector<String> &List, const String &Kind);
  TData &GetMetaDataKinds();
  TData &GetRestrictions(const TRkMetaDataRestrictions &Restrictions);

  // The readers of the kinds; a database's reader answers those it knows.
  virtual TData &GetTables(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetColumns(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetProcedures(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetProcedureParameters(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetIndexes(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetIndexColumns(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetConstraints(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetConstraintColumns(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetDatabases(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetDataTypes(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetUsers(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetRoles(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetUserDefinedTypes(const TRkMetaDataRestrictions &Restrictions);
  virtual TData &GetPackages(const TRkMetaDataRestrictions &Restrictions);

  // AddField: a column of the in-memory result.
  void AddField(StringView Name, Word DataType, Integer Length);
  // BeginMemResult / OpenMemResult: the in-memory result emptied, then opened once its
  // columns are added.
  void BeginMemResult();
  void OpenMemResult();
  // AddMemRow: a row of the in-memory result (Null values allowed).
  void AddMemRow(const std::vector<Variant> &Values);
  // AddWhere: nothing for an empty Value unless Force; otherwise Name, FOperator and the
  // value normalised as a name and quoted (or "Name IS NULL" for an empty forced value),
  // after " AND " when WhereClause is not empty.
  void AddWhere(String &WhereClause, StringView Name, StringView Value, bool Force);
  // NormalizeName: Value as an identifier of the record set's dialect.
  virtual String NormalizeName(StringView Value) const;
  // QuoteValue: Value as an SQL literal (quotes and backslashes doubled).
  static String QuoteValue(StringView Value);
  // OpenQuery: the internal record set opened on SQL.
  TData &OpenQuery(const String &SQL);

  TRkRecordSet &RecordSet();
  TMemData &MemData() noexcept { return FMemData; }

  TMemData FMemData;
  std::unique_ptr<TRkRecordSet> FRecordSet;
  String FOperator = u"=";
};

}  // namespace qn
