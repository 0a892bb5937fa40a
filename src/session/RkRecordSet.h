// TRkRecordSet: the database-neutral record set. A row store that owns one command,
// executes it, describes the result columns and pulls the rows from the database layer
// block by block into its item list. A database layer derives the working class: it
// supplies the command (through the command class it passes in), the field descriptions
// (CreateFieldDescs) and the reading of rows into a block (FetchToBlock).
//
// Records carry, after the values and null flags, a changed-bit area (InsertAllSetFields),
// an encryption-state area (fields with a decryptor) and the smart-fetch state; the record
// size is the end of the last area rounded up to even.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "convert/ConverterManager.h"
#include "convert/MapRules.h"
#include "rowstore/MemDataStore.h"
#include "runtime/System.h"
#include "runtime/Variants.h"
#include "session/RkCommand.h"
#include "session/RkEncryptor.h"
#include "sqltext/RkTablesInfo.h"

namespace qn {

class TRkConnection;
class TRkTransaction;
class TRkMapRules;
class TRkMapRule;
class TRkEncryptor;
class TDASQLGenerator;
struct TSmartFetchInfo;

// Record-set property ids (shared with the connection-string keywords).
constexpr Integer prUniDirectional = 10;
constexpr Integer prFetchRows = 11;
constexpr Integer prIndexFieldNames = 17;
constexpr Integer prReadOnly = 30;
constexpr Integer prLockFetchAll = 33;
constexpr Integer prExtendedFieldsInfo = 37;
constexpr Integer prDefaultValues = 38;
constexpr Integer prFieldOrigins = 39;
constexpr Integer prRecordSetReserved41 = 41;
constexpr Integer prEncryptedFields = 42;
constexpr Integer prFullRefresh = 81;
constexpr Integer prSetFieldsReadOnly = 82;
constexpr Integer prKeyFields = 83;
constexpr Integer prUpdatingTable = 84;
constexpr Integer prPrefetchedFields = 86;
constexpr Integer prLiveBlockOnSmartFetch = 87;
constexpr Integer prInsertAllSetFields = 91;

enum class TFieldOrigins : Byte { foNone = 0, foField = 1, foTableAndField = 2, foTableAliasAndField = 3 };
enum class TSmartFetchState : Byte { sfNone = 0, sfMetaInfo = 1, sfKeyOnly = 2, sfDataByKey = 3 };

using TBeforeFetchProc = std::function<void(bool &Cancel)>;
// TGetDBKeyListProc: the key column names of table TableName (of index IndexName when
// given), separated by ";"; empty when none is known.
using TGetDBKeyListProc = std::function<String(const String &TableName, const String &IndexName)>;
using TFillExtFieldsInfoProc = std::function<void()>;
using TFieldDescArray = std::vector<TFieldDesc *>;

// TKeyAndDataFields: the fields that identify a row and the fields that can be written.
struct TKeyAndDataFields {
  TFieldDescArray KeyFieldDescs;
  TFieldDescArray DataFieldDescs;
};
using TAfterFetchProc = std::function<void()>;
using TDataChangeProc = std::function<void()>;

// TRkFieldDesc: a result column with its database type and the mapping chosen for it.
class TRkFieldDesc : public TFieldDesc {
 public:
  explicit TRkFieldDesc(TRecordSetClass RecordSetClass) : TFieldDesc(RecordSetClass) {}

  // GetMapLength / GetMapDataType: the mapped length and type while a converter is set,
  // else the stored ones.
  Integer GetMapLength() const override { return FOnDemandConverter != nullptr ? FMapLength : FLength; }
  Word GetMapDataType() const override {
    return FOnDemandConverter != nullptr ? FOnDemandConverter->DestDataType() : FDataType;
  }
  // Assign: the source must be a TRkFieldDesc (else an assertion failure).
  void Assign(const TFieldDesc &Source) override;

  Word DBType() const noexcept { return FDBType; }
  void SetDBType(Word Value) noexcept { FDBType = Value; }
  Integer DBLength() const noexcept { return FDBLength; }
  void SetDBLength(Integer Value) noexcept { FDBLength = Value; }
  Integer DBScale() const noexcept { return FDBScale; }
  void SetDBScale(Integer Value) noexcept { FDBScale = Value; }
  TRkMapRule *MapRule() const noexcept { return FMapRule; }
  void SetMapRule(TRkMapRule *Value) noexcept { FMapRule = Value; }
  Integer MapScale() const noexcept { return FMapScale; }
  void SetMapLength(Integer Value) noexcept { FMapLength = Value; }
  void SetMapScale(Integer Value) noexcept { FMapScale = Value; }
  bool MapHasValueLen() const noexcept { return FMapHasValueLen; }
  void SetMapHasValueLen(bool Value) noexcept { FMapHasValueLen = Value; }
  // OnDemandConverter: the registry's converter (not owned), or nullptr.
  const TOnDemandConverter *OnDemandConverter() const noexcept { return FOnDemandConverter; }
  void SetOnDemandConverter(const TOnDemandConverter *Value) noexcept { FOnDemandConverter = Value; }
  const TEncryptionMethod &Encryptor() const noexcept { return FEncryptor; }
  void SetEncryptor(TEncryptionMethod Value) { FEncryptor = std::move(Value); }
  const TDecryptionMethod &Decryptor() const noexcept { return FDecryptor; }
  void SetDecryptor(TDecryptionMethod Value) { FDecryptor = std::move(Value); }
  Integer EncryptState() const noexcept { return FEncryptState; }
  void SetEncryptState(Integer Value) noexcept { FEncryptState = Value; }
  bool IsNational() const noexcept { return FIsNational; }
  void SetIsNational(bool Value) noexcept { FIsNational = Value; }
  TRkTableInfo *TableInfo() const noexcept { return FTableInfo; }
  void SetTableInfo(TRkTableInfo *Value) noexcept { FTableInfo = Value; }
  const String &DefaultExpr() const noexcept { return FDefaultExpr; }
  void SetDefaultExpr(String Value) { FDefaultExpr = std::move(Value); }
  bool Nullable() const noexcept { return FNullable; }
  void SetNullable(bool Value) noexcept { FNullable = Value; }
  bool IsPrefetched() const noexcept { return FIsPrefetched; }
  // IsImplicityPrefetched: the key-only rows of a smart fetch carry the field.
  bool IsImplicityPrefetched() const noexcept { return FIsImplicityPrefetched; }
  void SetIsImplicityPrefetched(bool Value) noexcept { FIsImplicityPrefetched = Value; }
  // Ignore: the generator leaves the field out of the statements it writes.
  bool Ignore() const noexcept { return FIgnore; }
  void SetIgnore(bool Value) noexcept { FIgnore = Value; }
  void SetIsPrefetched(bool Value) noexcept { FIsPrefetched = Value; }
  // SetReadOnlyForTable: for a data field, with SetFieldsReadOnly: read-only unless it
  // comes from UpdatingTable; without: writable, and not required unless it comes from it.
  void SetReadOnlyForTable(bool SetFieldsReadOnly, const TRkTableInfo *UpdatingTable);

 protected:
  Word FDBType = 0;
  Integer FDBLength = 0;
  Integer FDBScale = 0;
  bool FIsImplicityPrefetched = false;
  bool FIsPrefetched = false;
  TRkMapRule *FMapRule = nullptr;
  Integer FMapLength = -1;
  Integer FMapScale = -1;
  bool FMapHasValueLen = false;
  const TOnDemandConverter *FOnDemandConverter = nullptr;
  TEncryptionMethod FEncryptor;
  TDecryptionMethod FDecryptor;
  Integer FEncryptState = -1;
  bool FIgnore = false;
  bool FIsNational = false;
  TRkTableInfo *FTableInfo = nullptr;
  String FDefaultExpr;
  bool FNullable = true;
};

class TRkRecordSet : public TMemData {
 public:
  // TRkRecordSet: creates the command of CommandClass, the tables list of its table-info
  // class and the mapping rules of its rules class.
  explicit TRkRecordSet(const TRkCommandClass &CommandClass);
  ~TRkRecordSet() override;

  // ---- Life cycle ----------------------------------------------------------------------
  void Prepare() override;
  void UnPrepare() override;
  void Disconnect();
  // ExecCommand: one execution, or a batch of Iters parameter rows from Offset.
  virtual void ExecCommand(Integer Iters = 1, Integer Offset = 0);
  // ExecFetch: executes, describes the fields when needed and fetches the first block
  // (every row with FetchAll); AfterExecFetch hears the outcome.
  virtual void ExecFetch(bool DisableInitFields);
  virtual void FetchAll();
  // BreakFetch: may be called from another thread; the next fetch attempt fails.
  void BreakFetch() noexcept { FWaitForFetchBreak = true; }
  virtual bool CanDisconnect();
  bool RowsReturn() const { return FCommand->CommandType() == TCommandType::ctCursor; }
  bool IsFullReopen() override { return FSmartFetchState != TSmartFetchState::sfNone; }
  void Reopen() override;
  // FreePrevBlocks: releases the blocks fetched before the current row's block.
  void FreePrevBlocks();

  virtual void SetConnection(TRkConnection *Value) { FCommand->SetConnection(Value); }
  virtual void SetTransaction(TRkTransaction *Value) { FCommand->SetTransaction(Value); }
  virtual void SetSQL(const String &Value) { FCommand->SetSQL(Value); }
  // SetProp / GetProp: True for a known id; any other id fails an assertion whose text is
  // the id, and nothing changes.
  virtual bool SetProp(Integer Prop, const Variant &Value);
  virtual bool GetProp(Integer Prop, Variant &Value);
  virtual bool IsCaseSensitive() { return true; }

  TRkCommand &GetCommand() const noexcept { return *FCommand; }
  TRkConnection *GetConnection() const noexcept { return FCommand->GetConnection(); }

  // ---- Smart fetch ---------------------------------------------------------------------
  // A smart fetch (SmartFetchState sfMetaInfo before the open) describes the query, reads
  // the key fields of every row and fetches the full rows later by their keys, FetchRows
  // rows at a time, when a row is first read. Its failures raise ESmartFetchError.
  //
  // GetFetchState: 0 = the record holds its key values only, 1 = complete, 2 = released
  // while a copy still refers to it; always 1 outside a smart fetch.
  Byte GetFetchState(const void *RecBuf) const noexcept;
  // EnsureRecordFetched: in the data-by-key state, fetches the row of RecBuf (an item's
  // record or a copy carrying its item) with its window unless Field (any field when
  // nullptr) is at hand. ESmartFetchError "Record is not found" when the row vanished on
  // the server and PrefetchedFields is set.
  void EnsureRecordFetched(void *RecBuf, TFieldDesc *Field);
  // EnsureItemFetched: Item's row fetched with its window. Rows that vanished on the
  // server leave the record set; Item then moves to its next (else previous) neighbour.
  // False when no row is left there.
  bool EnsureItemFetched(PItemHeader &Item);
  // RefreshByKey: the rows of Count items from Item are read again by their keys, also
  // those already fetched; rows gone from the server leave the record set, and Item then
  // moves to the first row left (nullptr when none).
  void RefreshByKey(PItemHeader &Item, Integer Count);
  // KeepAsHole: Item's row was deleted through the cursor; its item stays where it is (a
  // keyset keeps the row's place) and its window is never read again.
  void KeepAsHole(PItemHeader Item) { FHoles.insert(Item); }
  bool IsHole(PItemHeader Item) const { return !FHoles.empty() && FHoles.count(Item) != 0; }
  void EnsureRecordData(void *RecBuf, bool Flag) override;
  // AddRef / ReleaseRef: a copy of a record (a buffer the caller keeps) takes and gives
  // back its hold on the record's outside values. In the data-by-key state a record and
  // its copies share a reference slot: the item keeps its data while a copy holds it,
  // even when its window is released (fetch state 2), and gives it up with the last one.
  // In other states the copy adds and drops real references.
  void AddRef(void *RecBuf) override;
  void ReleaseRef(void *RecBuf, bool IsResync, bool WithBlob) override;
  // RefSlotCount: the count of a record's reference slot (101 for the first holder), 0
  // without one.
  Integer RefSlotCount(const void *RecBuf) const noexcept;
  const String &PrefetchedFields() const noexcept { return FPrefetchedFields; }
  bool NotFetchPrefetchedFields() const noexcept { return FNotFetchPrefetchedFields; }
  void SetNotFetchPrefetchedFields(bool Value) noexcept { FNotFetchPrefetchedFields = Value; }
  void SetGetKeyValuesSQL(std::function<String()> Value) { FGetKeyValuesSQL = std::move(Value); }
  void SetOnConnectRequest(TDataChangeProc Value) { FOnConnectRequest = std::move(Value); }
  void SetOnDisconnectRequest(TDataChangeProc Value) { FOnDisconnectRequest = std::move(Value); }
  // FirstFetchedItem: the first item of the window fetched last.
  PItemHeader FirstFetchedItem() const noexcept { return FFirstFetchedItem; }

  // ---- Data-type mapping --------------------------------------------------------------
  // GetMapRule: the rule that applies to a column: a field-name rule of the record set,
  // then of the connection, then a database-type rule of the record set, then of the
  // connection; nullptr when none.
  TRkMapRule *GetMapRule(const TRkFieldDesc &Field) const {
    return GetMapRule(Field.Name(), Field.DBType(), Field.DBLength(), Field.DBScale());
  }
  TRkMapRule *GetMapRule(StringView FieldName, Word DBType, Integer DBLength, Integer DBScale) const;
  // GetMapFetchConverter: the converter to store a column as its rule's type while
  // fetching; nullptr for no rule, no converter or an encrypted field.
  const TFetchConverter *GetMapFetchConverter(StringView FieldName, Word DBType, Integer DBLength,
                                              Integer DBScale) const;
  virtual const TOnDemandConverter *GetMapOnDemandConverter(TRkFieldDesc &Field, TRkMapRule *&MapRule);
  virtual const TOnDemandConverter *GetMapOnDemandConverter(StringView FieldName, Word DataType, Word DBType,
                                                            Integer DBLength, Integer DBScale, TRkMapRule *&MapRule);
  // IsEqualDataTypes: the rule asks for what the field already is.
  static bool IsEqualDataTypes(const TFieldDesc &Field, const TRkMapRule &MapRule);
  // GetBufForDataMappingConverter: for dates and times a new buffer in the converters'
  // form (filled from Source with NeedConvert), else Source; the caller frees a new one
  // with Marshal::FreeHGlobal.
  void *GetBufForDataMappingConverter(void *Source, Word DataType, bool HasParent, bool NeedConvert);
  void PutBufAfterDataMappingConverter(const void *Source, void *Dest, Word DataType, bool HasParent);
  void GetFieldData(TFieldDesc &Field, void *DataBuf, Word &DataLen, void *Dest, bool NeedConvert) override;
  void PutFieldData(TFieldDesc &Field, void *DataBuf, void *DataLenPtr, void *ValuePtr, Word ValueLen, bool NeedConvert,
                    bool IsDatabaseValue = false) override;
  void *GetMappedDataBuf(TFieldDesc &Field, void *DataBuf, Word &DataLen, Word &DataType, bool &HasParent,
                         bool &IsFixed, bool &NativeBuffer) override;

  // ---- Field encryption ----------------------------------------------------------------
  virtual bool IsEncryptableDataType(Word DataType);
  virtual Word GetDecryptDataType(Word DataType) { return DataType; }
  // IsEncryptedField: an encryptor is set and the name is listed in EncryptedFields.
  bool IsEncryptedField(StringView FieldName) const;
  // GetEncrypted / SetEncrypted: the field's encryption-state bit in the record: its value is
  // the clear text of an encrypted column and is to be encrypted when written. Always False
  // (and nothing set) for a field that is not encrypted.
  bool GetEncrypted(TFieldDesc &Field, void *RecBuf);
  void SetEncrypted(TFieldDesc &Field, void *RecBuf, bool Value);
  // DecryptRecord: decrypts the encrypted fields of a fetched record in place and sets their
  // bits; a value not stored encrypted is kept with its bit clear, one whose digest failed
  // under ihSkipData becomes null. Needs an encryptor.
  void DecryptRecord(void *RecBuf);
  void SetNull(TFieldDesc &Field, void *RecBuf, bool Value) override;

  // ---- Row store overrides -------------------------------------------------------------
  void SetTrimFixedChar(bool Value) override;
  std::unique_ptr<TFieldDesc> CreateFieldDesc() const override;
  void ClearFields() override;
  void InitRecordSize() override;
  void InitRecord(void *RecBuf) override;
  bool GetChanged(TFieldDesc &Field, void *RecBuf) override;
  void SetChanged(TFieldDesc &Field, void *RecBuf, bool Value) override;
  bool NeedConvertEOL() override;
  void GetNextRecord(void *RecBuf) override;
  void GetPriorRecord(void *RecBuf) override;
  // DeleteRecord: forward-only, the last row of the block gives way to the next block.
  void DeleteRecord() override;
  void FilterUpdated() override;
  void CheckIndexFieldsAllowed() override;
  void InitSortColumn(TSortColumn &SortColumn) override;
  bool Fetch(bool FetchBack) override;
  void SortItems() override;

  // ---- Key fields, updating table and extended field information -----------------------
  // UpdatingTableInfo: the table rows are written to, or nullptr (none known yet, or no
  // tables).
  TRkTableInfo *UpdatingTableInfo() const;
  Integer UpdatingTableInfoIdx() const noexcept { return FUpdatingTableInfoIdx; }
  bool UpdTableIsArtificial() const noexcept { return FUpdTableIsArtificial; }
  // InitUpdatingTableIdx: the table named by UpdatingTable (by name, then alias), the first
  // parsed table when it is empty; without parsed tables a named one is added and marked
  // artificial. "Wrong UpdatingTable value - table %s is unknown" for another name.
  void InitUpdatingTableIdx();
  // DetectIdentityField: the first auto-increment data field of the updating table.
  virtual void DetectIdentityField();
  // DetectKeyGeneratorField: the field of the first KeyFields name, or none.
  virtual void DetectKeyGeneratorField();
  void ClearKeyGeneratorField() noexcept { FKeyGeneratorField = nullptr; }
  void SetIdentityField(TRkFieldDesc *Value) noexcept { FIdentityField = Value; }
  TRkFieldDesc *IdentityField() const noexcept { return FIdentityField; }
  TRkFieldDesc *KeyGeneratorField() const noexcept { return FKeyGeneratorField; }
  bool IdentityIsPartOfComplexPK() const noexcept { return FIdentityIsPartOfComplexPK; }
  // SetFieldsReadOnly: every field's SetReadOnlyForTable with the updating table.
  void SetFieldsReadOnly();
  // GetKeyFieldDescs: the fields that identify a row: those KeyFields names, else the
  // identity field, else the catalog's key of the updating table (FillKeyFieldDescs);
  // kept until KeyFields changes or the caches are cleared. The fields stay owned by the
  // record set.
  void GetKeyFieldDescs(TFieldDescArray &KeyFieldDescs, bool ForceUseAllFields = false);
  // GetDataFieldDescs: the writable fields (of the updating table unless ForceUseAllFields).
  void GetDataFieldDescs(TFieldDescArray &DataFieldDescs, bool ForceUseAllFields = false);
  void GetKeyAndDataFields(TKeyAndDataFields &KeyAndDataFields, bool ForceUseAllFields = false);
  // ClearCachedFieldDescs: forgets both caches, the updating table and the identity field.
  void ClearCachedFieldDescs();
  // InitExtFieldsInfo: once per open: the updating table, the column origins and the
  // identity field.
  void InitExtFieldsInfo();
  // EnsureExtFieldsInfo: a record set that reads the information only when asked reads it
  // now; nothing in the base.
  virtual void EnsureExtFieldsInfo() {}
  // GetExtFieldsInfo: column origins from the SQL text (nothing while
  // ExtFieldsInfoIsInternal); with Request, RequestFieldsInfo is asked for what the text
  // leaves open.
  void GetExtFieldsInfo(bool Request);
  // FieldDescsByNames: the fields of the ";"-separated Names (a "," does not separate);
  // Required: Exception "Field %s not found" for a missing one, else it is skipped.
  TFieldDescArray FieldDescsByNames(StringView Names, bool Required);
  void SetGetDBKeyList(TGetDBKeyListProc Value) { FGetDBKeyList = std::move(Value); }
  const TGetDBKeyListProc &GetDBKeyList() const noexcept { return FGetDBKeyList; }
  void SetFillExtFieldsInfo(TFillExtFieldsInfoProc Value) { FFillExtFieldsInfo = std::move(Value); }
  bool ExtFieldsInfoInited() const noexcept { return FExtFieldsInfoInited; }
  // ClearTablesInfo: the parsed tables forgotten, and with them every field's table and
  // the lists that rest on them.
  void ClearTablesInfo();

  // ---- Properties ----------------------------------------------------------------------
  bool UniDirectional() const noexcept { return FUniDirectional; }
  Integer FetchRows() const noexcept { return FFetchRows; }
  bool FetchAllSet() const noexcept { return FFetchAll; }
  Integer LastRowsObtained() const noexcept { return FLastRowsObtained; }
  bool FetchToOuterBuffer() const noexcept { return FFetchToOuterBuffer; }
  void SetFetchToOuterBuffer(bool Value) noexcept { FFetchToOuterBuffer = Value; }
  bool ForceInitFieldsOnFetch() const noexcept { return FForceInitFieldsOnFetch; }
  void SetForceInitFieldsOnFetch(bool Value) noexcept { FForceInitFieldsOnFetch = Value; }
  bool InsertAllSetFields() const noexcept { return FInsertAllSetFields; }
  bool NoCountData() const noexcept { return FNoCountData; }
  TSmartFetchState SmartFetchState() const noexcept { return FSmartFetchState; }
  void SetSmartFetchState(TSmartFetchState Value) noexcept { FSmartFetchState = Value; }
  // OriginalSQL: the user's query while a smart fetch runs its own statements; else empty.
  const String &OriginalSQL() const noexcept { return FOriginalSQL; }
  const String &KeyFields() const noexcept { return FKeyFields; }
  const String &UpdatingTable() const noexcept { return FUpdatingTable; }
  const String &EncryptedFields() const noexcept { return FEncryptedFields; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool LongStrings() const noexcept { return FLongStrings; }
  bool FlatBuffers() const noexcept { return FFlatBuffers; }
  TFieldOrigins FieldOrigins() const noexcept { return FFieldOrigins; }
  TRkTablesInfo &TablesInfo() const noexcept { return *FTablesInfo; }
  TRkMapRules &DataTypeMap() const noexcept { return *FDataTypeMap; }
  TRkEncryptor *Encryptor() const noexcept { return FEncryptor; }
  // SetEncryptor: not owned. Without one, nothing is encrypted or decrypted.
  void SetEncryptor(TRkEncryptor *Value) noexcept { FEncryptor = Value; }
  void *FetchBuffer() const noexcept { return FFetchBuffer; }
  Integer ChangedIndicatorOffset() const noexcept { return FChangedIndicatorOffset; }
  Integer EncryptStateOffset() const noexcept { return FEncryptStateOffset; }
  Integer FetchStateOffset() const noexcept { return FFetchStateOffset; }
  Integer RefCountOffset() const noexcept { return FRefCountOffset; }
  Integer ItemPtrOffset() const noexcept { return FItemPtrOffset; }

  void SetAfterExecFetch(TBoolProc Value) { FAfterExecFetch = std::move(Value); }
  void SetAfterFetchAll(TBoolProc Value) { FAfterFetchAll = std::move(Value); }
  void SetOnBeforeFetch(TBeforeFetchProc Value) { FOnBeforeFetch = std::move(Value); }
  void SetOnAfterFetch(TAfterFetchProc Value) { FOnAfterFetch = std::move(Value); }
  void SetOnDataChanged(TDataChangeProc Value) { FOnDataChanged = std::move(Value); }
  void SetOnReopen(TDataChangeProc Value) { FOnReopen = std::move(Value); }

 protected:
  void InternalPrepare() override { FCommand->Prepare(); }
  void InternalUnPrepare() override { FCommand->Unprepare(); }
  void InternalOpen(bool DisableInitFields) override;
  void InternalClose() override;
  void FreeData() override;
  void InternalInitFieldDescs() override;
  // InitEncryptedFields: binds the encryptor to the fields EncryptedFields lists (by name or
  // actual name); a calculated or child field, or one of a type that cannot be encrypted,
  // raises "Data type can't be encrypted: <database type>".
  void InitEncryptedFields();
  // MappingError: EDataMappingError for Field with the text of the value that failed.
  [[noreturn]] void RaiseMappingError(TRkFieldDesc &Field, TConvertStatus Status, const void *Value, Word Length,
                                      Word DataType);

  // ---- Slots for the database layer ----------------------------------------------------
  virtual void SetCommand(std::unique_ptr<TRkCommand> Command) { FCommand = std::move(Command); }
  virtual bool IsCursorCommand() { return FCommand->CommandType() == TCommandType::ctCursor; }
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // FetchToBlock: reads up to Block's ItemCount rows into its item records (record data
  // only) and reports how many in RowsObtained; sets the command's cursor state to
  // csFetched when no rows are left.
  virtual void FetchToBlock(PBlockHeader, bool, Integer &RowsObtained) { RowsObtained = 0; }
  virtual void ProcessFetchedBlock(PBlockHeader, bool) {}
  virtual void ProcessFetchEnd(bool) {}
  // ProcessFetchError: True swallows the fetch error (the fetch then returns False).
  virtual bool ProcessFetchError(const std::exception &) { return false; }
  virtual bool CanFetchBlock(bool) { return true; }
  virtual bool FetchBlock(bool FetchBack);
  virtual void InitBlockComplexFields(PBlockHeader Block);
  virtual bool IsSingleBlockFetch() { return false; }
  virtual void CountFetchedRows(PBlockHeader Block, Integer Rows, bool FetchBack);
  virtual void DoBeforeFetch(bool &Cancel);
  virtual void DoAfterFetch();
  virtual bool NeedInitFieldsOnFetch() { return FForceInitFieldsOnFetch || Fields().Count() == 0; }
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual bool ForceInitFieldsOnExec() { return false; }
  // CheckFieldDescs: describes the fields of the executed command; in a smart fetch,
  // matches the fields of its key-only and data-by-key results with the described ones.
  virtual void CheckFieldDescs();
  // CreateSQLGenerator: the generator of the smart-fetch statements; none here.
  virtual std::unique_ptr<TDASQLGenerator> CreateSQLGenerator();
  // ResetReceivedFields / AssignReceivedField: the reader forgets the columns of the
  // result just described; Field takes the place of the received column Received.
  virtual void ResetReceivedFields() {}
  virtual void AssignReceivedField(TRkFieldDesc &Field, TRkFieldDesc &Received);
  void InitItem(PItemHeader Item) override;
  void UnlinkItem(PItemHeader Item) override;
  void PutRecord(void *RecBuf) override;
  // Key fields and column origins (see the public operations above).
  virtual void FillKeyFieldDescs(TFieldDescArray &KeyFieldDescs, bool UseAllFields);
  virtual void FillDataFieldDescs(TFieldDescArray &DataFieldDescs, bool ForceUseAllFields);
  virtual bool CanUseAllKeyFields() { return false; }
  virtual bool IdentityFieldIsWritable() { return false; }
  virtual Integer FindUpdatingTableIndex(const String &) { return -1; }
  virtual bool ExtFieldsInfoIsInternal() { return true; }
  // ApplyColumnsInfo: gives each data field the table, real name and expression of its
  // select-list column.
  virtual void ApplyColumnsInfo(TRkColumnsInfo &Columns, bool SeveralTables, Integer DefaultTable);
  // RequestFieldsInfo: asks the database for what the select list leaves open.
  virtual void RequestFieldsInfo(const std::vector<TSQLObjectInfo> &, TRkColumnsInfo &) {}
  void LinkFetchedItems(PBlockHeader Block, Integer Rows, bool FetchBack, bool StandAlone);
  // DecryptRows: runs the field decryptors over the new rows; nothing without an
  // encryptor.
  void DecryptRows(PItemHeader First, PItemHeader Last);
  // ReleaseBlock: frees the outside values of the block's used rows, takes its free slots
  // off the free list and frees it.
  void ReleaseBlock(PBlockHeader Block, bool SlotsInitialised);
  void UnlinkFreeSlots(PBlockHeader Block);
  void FreeBlockComplexFields(PBlockHeader Block);
  void CloseCommand();

  // Smart-fetch steps.
  void OpenSmartFetch();
  void PrepareSmartFetchSQL(PItemHeader FirstItem, Integer Count);
  // PrepareDataByKeyInfo: the key fields and the split of the user's query that every
  // data-by-key statement is built from.
  void PrepareDataByKeyInfo();
  void RemoveSmartFetchParams();
  void RestoreOriginalSQL();
  void SyncKeyFieldDescs(TFieldDescs &Received, TFieldDescs &Fields);
  void SyncDataFieldDescs(TFieldDescs &Received, TFieldDescs &Fields);
  void DescribeReceivedFields(bool KeyOnly);
  bool IsPrefetchedField(TFieldDesc &Field) const;
  void FetchWindowByKey(PItemHeader &Item, bool &Changed);
  void FetchDataByKey(PItemHeader FirstItem, Integer Count);
  void MergeDataByKey(PItemHeader FirstItem, Integer Count);
  bool FetchSmartFetchBlock();
  void ReleaseLiveWindow();
  // ReleaseRecordData: frees the values a data-by-key fetch brought into RecBuf.
  void ReleaseRecordData(void *RecBuf);
  void SetFetchState(void *RecBuf, Byte Value) noexcept;
  int32_t GetRefSlot(const void *RecBuf) const noexcept;
  void SetRefSlot(void *RecBuf, int32_t Slot) noexcept;
  int32_t AllocItemRefIndex();
  void FreeItemRefIndex(int32_t Slot) noexcept;
  // DropItemHold: the item's record lets go of its share of its slot; its values are
  // freed when it was the last holder, else the copies keep them.
  void DropItemHold(void *RecBuf);
  void SetRecordItem(void *RecBuf, PItemHeader Item) noexcept;
  PItemHeader GetRecordItem(const void *RecBuf) const noexcept;
  void FreeSmartFetchBlock();

  const TRkCommandClass *FCommandClass;
  std::unique_ptr<TRkCommand> FCommand;
  std::unique_ptr<TRkTablesInfo> FTablesInfo;
  std::unique_ptr<TRkMapRules> FDataTypeMap;
  bool FUniDirectional = false;
  Integer FFetchRows = 0;
  bool FFetchAll = false;
  bool FLockFetchAll = false;
  bool FNoCountData = false;
  bool FLongStrings = true;
  bool FFlatBuffers = true;
  bool FExtendedFieldsInfo = false;
  bool FDefaultValues = false;
  TFieldOrigins FFieldOrigins = TFieldOrigins::foNone;
  bool FReadOnly = false;
  bool FFullRefresh = false;
  bool FSetFieldsReadOnly = false;
  String FKeyFields;
  String FUpdatingTable;
  void *FFetchBuffer = nullptr;
  Integer FFetchBufferSize = 0;
  TBoolProc FAfterExecFetch;
  TBoolProc FAfterFetchAll;
  TBeforeFetchProc FOnBeforeFetch;
  TAfterFetchProc FOnAfterFetch;
  TDataChangeProc FOnDataChanged;
  TDataChangeProc FOnReopen;
  // Set from another thread by BreakFetch.
  std::atomic<bool> FWaitForFetchBreak = false;
  Integer FLastRowsObtained = 0;
  bool FFetchToOuterBuffer = false;
  bool FInsertAllSetFields = false;
  bool FForceInitFieldsOnFetch = false;
  Integer FChangedIndicatorOffset = 0;
  Integer FEncryptStateOffset = 0;
  Integer FEncryptedFieldCount = 0;  // fields with an encryption state, counted by InitRecordSize
  Integer FFetchStateOffset = 0;
  std::unordered_set<PItemHeader> FHoles;
  Integer FRefCountOffset = 0;
  Integer FItemPtrOffset = 0;
  bool FInFetching = false;
  TRkEncryptor *FEncryptor = nullptr;
  String FEncryptedFields;
  TSmartFetchState FSmartFetchState = TSmartFetchState::sfNone;
  String FPrefetchedFields;
  String FOriginalSQL;
  Integer FOriginalParamsCount = 0;
  bool FLiveBlockOnSmartFetch = true;
  bool FNotFetchPrefetchedFields = false;
  bool FDataFieldsWasSynchronized = false;
  bool FIsFetchingDataByKey = false;
  std::function<String()> FGetKeyValuesSQL;
  TDataChangeProc FOnConnectRequest;
  TDataChangeProc FOnDisconnectRequest;
  std::unique_ptr<TDASQLGenerator> FSQLGenerator;
  std::unique_ptr<TSmartFetchInfo> FSmartFetchInfo;
  std::unique_ptr<TDASQLGenerator> FSmartFetchGenerator;
  PBlockHeader FSmartFetchBlock = nullptr;
  PItemHeader FFirstFetchedItem = nullptr;
  // Reference slots, two bytes each: in use, count.
  std::vector<Byte> FItemRefCounts;
  Integer FLastItemRefInd = 0;
  bool FExtFieldsInfoInited = false;
  TConvertInfo FConvertInfo;
  // Key fields and the updating table. Entry 1 of the caches holds the lists for all
  // fields, entry 0 the normal ones.
  bool FUpdTableIsArtificial = false;
  Integer FUpdatingTableInfoIdx = -1;
  TRkFieldDesc *FIdentityField = nullptr;
  bool FIdentityIsPartOfComplexPK = false;
  TRkFieldDesc *FKeyGeneratorField = nullptr;
  TGetDBKeyListProc FGetDBKeyList;
  TFillExtFieldsInfoProc FFillExtFieldsInfo;
  TFieldDescArray FCachedKeyFieldDescs[2];
  bool FKeyFieldDescsIsCached[2] = {false, false};
  TFieldDescArray FCachedDataFieldDescs[2];
  bool FDataFieldDescsIsCached[2] = {false, false};
};

// TRkRecordSetClass: the class reference through which a connection creates record sets.
using TRkRecordSetClass = std::unique_ptr<TRkRecordSet> (*)();

template <class T>
TRkRecordSetClass RkRecordSetClass() {
  return []() -> std::unique_ptr<TRkRecordSet> { return std::make_unique<T>(); };
}

}  // namespace qn
