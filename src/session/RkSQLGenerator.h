// The SQL generator: writes the statements that change, lock or re-read one row of a record
// set (INSERT, UPDATE, DELETE, lock, three kinds of refresh), a few statements about a whole
// query or table (record count, table SELECT, table delete), and the statements of smart
// fetch (meta information, keys only, data by key).
//
// Every value goes into the text as a parameter marker with one TDAParamInfo occurrence;
// names go in as the dialect quotes them. A statement is the concatenation of six builders:
// header, fields, middle, field parameters, conditions, footer.
#pragma once

#include <memory>

#include "base/StringBuilder.h"
#include "rowstore/ItemHeader.h"
#include "session/ParamDesc.h"
#include "session/RkRecordSet.h"
#include "sqltext/SQLInfo.h"

namespace qn {

class TRkCommand;
class TRkRecordSet;

enum class _TStatementType : Byte {
  _stQuery = 0,
  _stInsert = 1,
  _stUpdate = 2,
  _stDelete = 3,
  _stLock = 4,
  _stRefresh = 5,
  _stCustom = 6,
  _stRefreshQuick = 7,
  _stRefreshCheckDeleted = 8,
  _stBatchUpdate = 9,
  _stRecCount = 10,
};

// ESmartFetchError: smart fetch cannot be set up or go on; the ODBC statement then opens
// the query as a static cursor.
class ESmartFetchError : public Exception {
 public:
  using Exception::Exception;
};

// TSmartFetchInfo: what the data-by-key query of a smart fetch is built from: the key
// fields, the parameter occurrences of the user's query and its text around the point
// where the key condition goes.
struct TSmartFetchInfo {
  TFieldDescArray KeyFieldDescs;
  TDAParamsInfo ParamsInfo;
  String SqlBeforeWhere;
  String SqlAfterWhere;
  bool Generated = false;
};

// TSQLGeneratorService: what the generator asks of its owner. RaiseError carries every
// error of the generator, so an owner may substitute its own exception.
class TSQLGeneratorService {
 public:
  TSQLGeneratorService() = default;
  virtual ~TSQLGeneratorService() = default;
  TSQLGeneratorService(const TSQLGeneratorService &) = delete;
  TSQLGeneratorService &operator=(const TSQLGeneratorService &) = delete;

  [[noreturn]] virtual void RaiseError(const String &Message);
  // The record buffers with the old and the new values of the row.
  virtual void *GetOldRecBuf() = 0;
  virtual void *GetNewRecBuf() = 0;
  virtual bool BlobFieldModified(TFieldDesc &) { return false; }
  virtual TRkCommand *GetUpdateCommand() { return nullptr; }
  virtual String GetDBKeyList(const String &, const String &) { return String(); }
  virtual bool ParamExists(const String &) { return false; }
  // The query as written, as sent (filters and macros applied) and the filter condition.
  virtual String BaseSQL() = 0;
  virtual String FinalSQL() = 0;
  virtual String FilterSQL() = 0;
};

using TSQLGeneratorServiceClass = std::unique_ptr<TSQLGeneratorService> (*)();

template <class T>
TSQLGeneratorServiceClass SQLGeneratorServiceClass() {
  return []() -> std::unique_ptr<TSQLGeneratorService> { return std::make_unique<T>(); };
}

// TRecordSetGeneratorService: a service over a record set alone: both buffers are the
// current row as fetched, the query is the command's text. What a record set's own
// generator (smart fetch, counts) uses.
class TRecordSetGeneratorService : public TSQLGeneratorService {
 public:
  void SetRecordSet(TRkRecordSet *Value) noexcept { FRecordSet = Value; }
  void *GetOldRecBuf() override;
  void *GetNewRecBuf() override { return GetOldRecBuf(); }
  String BaseSQL() override;
  String FinalSQL() override { return BaseSQL(); }
  String FilterSQL() override { return String(); }

 private:
  TRkRecordSet *FRecordSet = nullptr;
};

class TDASQLGenerator {
 public:
  explicit TDASQLGenerator(TSQLGeneratorServiceClass ServiceClass);
  virtual ~TDASQLGenerator();
  TDASQLGenerator(const TDASQLGenerator &) = delete;
  TDASQLGenerator &operator=(const TDASQLGenerator &) = delete;

  // CloneGenerator: a generator of the same class and service class on the same record set.
  virtual std::unique_ptr<TDASQLGenerator> CloneGenerator() const;
  virtual String GenerateTableSQL(const String &TableName, const String &OrderFields);
  // GenerateRecCountSQL: "No SQL statement provided" for an empty query.
  virtual String GenerateRecCountSQL(bool UseBaseSQL);
  virtual String GenerateSelectValues(const String &ValuesList) { return u"SELECT " + ValuesList; }
  virtual String GenerateEmptyTableSQL(const String &TableName);
  // Smart fetch: the user's query returning no rows; its key columns (and PrefetchedFields)
  // of every row; the split of Sql around the key condition; the query of the full rows
  // whose keys are those of RowCount items from FirstItem. ESmartFetchError "Key fields not
  // found" without keys, "Only SELECT statement is allowed" where no condition fits.
  virtual String GenerateSmartFetchMetaInfoSQL();
  virtual String GenerateSmartFetchKeyOnlySQL(const TFieldDescArray &PrefetchedFields);
  virtual void PrepareSmartFetchDataByKeySQL(const String &Sql, TSmartFetchInfo &SmartFetchInfo);
  virtual String GenerateSmartFetchDataByKeySQL(TSmartFetchInfo &SmartFetchInfo, TDAParamsInfo &ParamsInfo,
                                                PItemHeader FirstItem, Integer RowCount);

  // GenerateSQL: the statement of StatementType for the row of the service's buffers;
  // empty when the record set has no updating table.
  virtual String GenerateSQL(TDAParamsInfo &ParamsInfo, _TStatementType StatementType, bool ModifiedFieldsOnly,
                             Integer Index);
  String GenerateSQLforUpdTable(TDAParamsInfo &ParamsInfo, TRkTableInfo *UpdatingTableInfo,
                                const TKeyAndDataFields &KeyAndDataFields, _TStatementType StatementType,
                                bool ModifiedFieldsOnly, Integer Index);
  // DecodeFieldIndex: 12 for "_12"; -1 for anything else.
  virtual Integer DecodeFieldIndex(const String &FieldName);
  static String IndexedPrefix() { return u"P_"; }
  // GetParamOffset: where the builder of the occurrence starts in the full text (0 for an
  // occurrence in the header, where a refresh puts its conditions).
  Integer GetParamOffset(const TDAParamInfo &ParamInfo) const;

  void SetIRecordSet(TRkRecordSet *Value);
  void SetIUpdateRecordSet(TRkRecordSet *Value) noexcept { FIUpdateRecordSet = Value; }
  TRkRecordSet *IRecordSet() const noexcept { return FIRecordSet; }
  TSQLGeneratorService &Service() const noexcept { return *FService; }
  const String &KeySequence() const noexcept { return FKeySequence; }
  void SetKeySequence(String Value) { FKeySequence = std::move(Value); }
  void SetDesignMode(bool Value) noexcept { FDesignMode = Value; }
  void SetDMLRefresh(bool Value) noexcept { FDMLRefresh = Value; }
  void SetSubstituteParamName(bool Value) noexcept { FSubstituteParamName = Value; }
  const String &RefreshSQLFields() const noexcept { return FRefreshSQLFields; }
  bool IsUsedIndexNameForFields() const noexcept { return FIsUsedIndexNameForFields; }

 protected:
  virtual std::unique_ptr<TDASQLGenerator> NewInstance(TSQLGeneratorServiceClass ServiceClass) const;
  virtual void Clear();
  virtual bool FieldIsNull(TFieldDesc &FieldDesc, bool OldValue, TData &Data, void *OldRecBuf, void *NewRecBuf);
  bool FieldIsNull(TFieldDesc &FieldDesc, bool OldValue);
  virtual bool FieldModified(TFieldDesc &FieldDesc, TData &Data, void *OldRecBuf, void *NewRecBuf);
  bool FieldModified(TFieldDesc &FieldDesc);
  virtual String GetFieldTableName(TFieldDesc &FieldDesc);
  virtual String GetFieldAlias(const String &Index) { return u"_" + Index; }
  virtual Integer GetMaxParamNameLength() { return 2147483647; }
  virtual WideChar GetParamPrefix() { return u':'; }
  virtual bool GetSubstituteParamName() { return FSubstituteParamName; }
  virtual String GetParamMarker(TDAParamsInfo &) { return u"?"; }
  virtual void AddParam(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB, TFieldDesc &FieldDesc,
                        _TStatementType StatementType, TParamDirection ParamType, Integer Index, bool Old,
                        bool AlwaysAdd);
  virtual void AddFieldToInsertSQL(TDAParamsInfo &ParamsInfo, TFieldDesc &FieldDesc, Integer Index);
  virtual void AddFieldToUpdateSQL(TDAParamsInfo &ParamsInfo, TFieldDesc &FieldDesc, bool ModifiedFieldsOnly,
                                   Integer Index);
  virtual void AddFieldToRefreshSQL(TFieldDesc &FieldDesc);
  virtual void AddFieldToCondition(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB, TFieldDesc &FieldDesc,
                                   _TStatementType StatementType, Integer Index);
  virtual void GenerateInsertSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields,
                                 bool ModifiedFieldsOnly, Integer Index);
  virtual void GenerateUpdateSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields,
                                 bool ModifiedFieldsOnly, Integer Index);
  virtual void GenerateDeleteSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields, Integer Index);
  virtual void GenerateLockSQL(TDAParamsInfo &, const TKeyAndDataFields &, Integer) {}
  virtual void GenerateRefreshSelectPart(const TKeyAndDataFields &KeyAndDataFields);
  virtual void GenerateRefreshFromPart();
  virtual void GenerateRefreshSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields);
  virtual void GenerateRefreshQuickSQL(TDAParamsInfo &ParamsInfo, const TKeyAndDataFields &KeyAndDataFields);
  virtual void GenerateRefreshCheckDeletedSQL(const TKeyAndDataFields &KeyAndDataFields);
  virtual void GenerateConditions(TDAParamsInfo &ParamsInfo, WideStringBuilder &SB, _TStatementType StatementType,
                                  const TKeyAndDataFields &KeyAndDataFields, Integer Index);

  // Helpers over the command and the record set.
  const TSQLInfo &GetSQLInfo() const;
  const TSQLParserClass *GetParserClass() const;
  bool GetQuoteNames() const;
  bool IsFullRefresh() const;
  bool IsCachedUpdates() const;
  bool IsInCacheProcessing() const;
  String QuoteName(const String &Name) const;
  String TableNameSQL() const;
  String FieldNameSQL(const TFieldDesc &FieldDesc) const;
  String ConditionFieldName(const TFieldDesc &FieldDesc, bool Qualify) const;
  String AddWhere(const String &SQL, const String &Condition) const;
  String SetWhere(const String &SQL, const String &Condition) const;
  String SetOrderBy(const String &SQL, const String &Fields) const;
  String JoinBuilders() const;
  // MoveConditionsToHeader: the condition occurrences follow their text, Placed (Lead
  // characters before the conditions), into the header.
  void MoveConditionsToHeader(TDAParamsInfo &ParamsInfo, const String &Placed, Integer Lead);
  // OriginalSQL: the user's query the record set saved for smart fetch (else its text).
  String OriginalSQL() const;
  // NumberedMarkers: markers name the parameter by its number, so the parameter list keeps
  // its order whatever the order of the markers in the text.
  virtual bool NumberedMarkers() const { return false; }
  void *OldRecBuf();
  void *NewRecBuf();

  TSQLGeneratorServiceClass FServiceClass;
  std::unique_ptr<TSQLGeneratorService> FService;
  TRkRecordSet *FIRecordSet = nullptr;
  TRkCommand *FICommand = nullptr;
  TRkRecordSet *FIUpdateRecordSet = nullptr;
  TRkTableInfo *FTableInfo = nullptr;
  String FKeySequence;
  WideStringBuilder FHeaderSB{100};
  WideStringBuilder FFldSB{100};
  WideStringBuilder FMiddleSB{100};
  WideStringBuilder FFldParamSB{100};
  WideStringBuilder FCondSB{100};
  WideStringBuilder FFooterSB{100};
  void *FOldRecBuf = nullptr;
  void *FNewRecBuf = nullptr;
  bool FDesignMode = false;
  bool FDMLRefresh = false;
  bool FSubstituteParamName = true;
  String FRefreshSQLFields;
  bool FIsUsedIndexNameForFields = false;
};

}  // namespace qn
