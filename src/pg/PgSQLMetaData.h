// The PostgreSQL metadata reader: each metadata kind as one catalog query.
#pragma once

#include "session/RkMetaData.h"

namespace qn {

class TPgSQLConnection;

class TPgSQLMetaData : public TRkMetaData {
 public:
  TPgSQLMetaData() = default;

 protected:
  std::unique_ptr<TRkRecordSet> CreateRecordSet() override;
  TData &InternalGetMetaData(const String &Kind, const TRkMetaDataRestrictions &Restrictions) override;
  void InternalGetMetaDataKindsList(std::vector<String> &List) override;
  void InternalGetRestrictionsList(std::vector<String> &List, const String &Kind) override;
  TData &GetTables(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetColumns(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetProcedures(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetProcedureParameters(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetIndexes(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetIndexColumns(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetConstraints(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetConstraintColumns(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetDatabases(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetDataTypes(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetUsers(const TRkMetaDataRestrictions &Restrictions) override;
  TData &GetSequences(const TRkMetaDataRestrictions &Restrictions);
  TData &GetSchemas(const TRkMetaDataRestrictions &Restrictions);

 private:
  TPgSQLConnection &Connection();
  bool VersionIsEqualOrHigher(Integer Major, Integer Minor);
  // AddScope: the schema condition of a kind (SCOPE LOCAL: the connection's schemas).
  void AddScope(String &Where, const TRkMetaDataRestrictions &Restrictions);
  // Place: the conditions for a template whose %s stands before a fixed condition
  // (Fixed) or alone.
  static String Place(const String &Where, bool Fixed);
};

}  // namespace qn
