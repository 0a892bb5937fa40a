// TPgSQLRecordSet: the record set of the PostgreSQL client. It executes its
// TPgSQLCommand, turns the result description into field descriptors and reads the result
// rows straight from the protocol's receive buffer (or from the statement's read-ahead
// stream) into the row store, one column at a time. It also keeps the PostgreSQL value
// objects (numerics, dates and times, intervals, geometric values) in record buffers.
#pragma once

#include <memory>
#include <vector>

#include "pg/PgBufferConverter.h"
#include "pg/PgCatalogCache.h"
#include "pg/PgSQLCommand.h"
#include "session/RkRecordSet.h"

namespace qn {

class TPgSQLConnection;
class TPgSQLProtocol;

// TPgSQLFieldDesc: a result column with its wire format and its table of origin.
class TPgSQLFieldDesc : public TRkFieldDesc {
 public:
  using TRkFieldDesc::TRkFieldDesc;

  bool IsTextMode() const noexcept { return FIsTextMode; }
  void SetIsTextMode(bool Value) noexcept { FIsTextMode = Value; }
  Cardinal TableOID() const noexcept { return FTableOID; }
  void SetTableOID(Cardinal Value) noexcept { FTableOID = Value; }
  SmallInt TableCol() const noexcept { return FTableCol; }
  void SetTableCol(SmallInt Value) noexcept { FTableCol = Value; }
  bool IsGenerated() const noexcept { return FIsGenerated; }
  void SetIsGenerated(bool Value) noexcept { FIsGenerated = Value; }

 private:
  bool FIsTextMode = false;
  Cardinal FTableOID = 0;
  SmallInt FTableCol = 0;
  bool FIsGenerated = false;
};

// TNeedExtFieldsInfo: whether extended field information is pending, and since when.
enum class TNeedExtFieldsInfo : uint8_t {
  efiNotNeed = 0,         // nothing pending
  efiOnPrepare = 1,       // the query was opened when the command was prepared
  efiOnCreateFields = 2,  // asked for while the fields were described
  efiOnDemand = 3,        // read when EnsureExtFieldsInfo asks for it
};

// TPgSQLDataClass: the row-store traits of the PostgreSQL record set: which kinds live in
// value objects outside the record.
class TPgSQLDataClass : public TDataClass {
 public:
  static const TPgSQLDataClass &Instance() noexcept;
  // IsBlobDataType: the base's blob kinds and dtPgLargeObject.
  bool IsBlobDataType(Word DataType) const noexcept override;
  // IsObjectDataType: dtObject.
  bool IsObjectDataType(Word DataType) const noexcept override;
  // IsSharedObjectDataType: blobs, objects, cursors and the PostgreSQL value objects.
  bool IsSharedObjectDataType(Word DataType) const noexcept override;
  // GetBufferSize: an object reference (8 bytes) for the value-object kinds.
  Integer GetBufferSize(Word DataType, Integer DataLen) const noexcept override;
};

class TPgSQLRecordSet : public TRkRecordSet {
 public:
  TPgSQLRecordSet();
  ~TPgSQLRecordSet() override;

  const TDataClass &DataClass() const noexcept override { return TPgSQLDataClass::Instance(); }
  TPgSQLCommand &PgCommand() const noexcept { return static_cast<TPgSQLCommand &>(*FCommand); }
  // PgConnection: the connection of the command (null without one).
  TPgSQLConnection *PgConnection() const noexcept { return PgCommand().PgConnection(); }

  // ---- Life cycle ----------------------------------------------------------------------
  // Prepare: prepared by the user of the record set (the statement stays prepared after
  // a close).
  void Prepare() override;
  // ExecCommand: prepares when needed, sets the statement's fetch sizes and executes; a
  // statement that returns no rows is closed (or unprepared when prepared only for it).
  void ExecCommand(Integer Iters = 1, Integer Offset = 0) override;
  // ExecFetch: executes and fetches the first block under the protocol lock.
  void ExecFetch(bool DisableInitFields) override;
  // FetchAll: every remaining row; each further result set of a simple query replaces
  // the rows of the one before.
  void FetchAll() override;
  void SetToEnd() override;
  void Reopen() override;
  bool SetProp(Integer Prop, const Variant &Value) override;
  bool GetProp(Integer Prop, Variant &Value) override;
  // CanDisconnect: false while extended field information is pending.
  bool CanDisconnect() override;
  // DetectIdentityField: the system oid column of the updating table.
  void DetectIdentityField() override;

  // ---- Extended field information --------------------------------------------------------
  // The table, real name, default, key, nullability and identity of the result columns of
  // a SELECT, from one catalog query over the tables its text names.
  // NeedExtFieldsInfo: ExtendedFieldsInfo, DefaultValues or FieldOrigins asks for it.
  bool NeedExtFieldsInfo() const noexcept {
    return FExtendedFieldsInfo || FDefaultValues || FFieldOrigins != TFieldOrigins::foNone;
  }
  TNeedExtFieldsInfo ExtFieldsInfoNeed() const noexcept { return FExtNeedInfo; }
  // OpenExtFieldsInfoOnPrepare: called by the command once it has described its prepared
  // SELECT: the tables of its text parsed and their information read now, while the
  // connection is idle; the answer waits for the fields. Nothing with
  // prExtFieldsInfoOnDemand.
  void OpenExtFieldsInfoOnPrepare();
  // ReadExtFieldsInfo: the rows of the tables of FTablesInfo, from the connection's catalog
  // cache or, for the tables it does not hold (every table with Fresh), from one catalog
  // query; false (and nothing pending) when no table is known. A failing query passes on.
  bool ReadExtFieldsInfo(bool Fresh);
  // ApplyExtFieldsInfo: the rows assigned to the fields, then released (also on failure).
  // A column of a table the kept rows do not know has the tables read afresh once.
  void ApplyExtFieldsInfo();
  // ReleaseExtFieldsInfo: nothing pending; the rows read are dropped.
  void ReleaseExtFieldsInfo();
  // EnsureExtFieldsInfo: the information read and applied now when it waits to be asked for.
  void EnsureExtFieldsInfo() override;
  // AssignExtFieldsInfo: matches the rows of Info to Fields through the select list
  // Columns (of TablesInfo), by table OID and column number with UseTableOids, else by
  // name. Redshift: an expression column of a one-table select belongs to that table.
  static void AssignExtFieldsInfo(TRkRecordSet &Info, TRkColumnsInfo &Columns, TRkTablesInfo &TablesInfo,
                                  TFieldDescs &Fields, bool UseTableOids, bool Redshift);
  static void AssignExtFieldsInfo(const TPgExtInfoRows &Rows, TRkColumnsInfo &Columns, TRkTablesInfo &TablesInfo,
                                  TFieldDescs &Fields, bool UseTableOids, bool Redshift);
  // BuildExtFieldsInfoSQL: the query over TablesInfo; IndKeyAny for servers 8.1 or later,
  // Version10 for 10.0 or later (identity and generated columns). Every name is a literal.
  static String BuildExtFieldsInfoSQL(const TSQLInfo &SQLInfo, const TRkTablesInfo &TablesInfo, bool IndKeyAny,
                                      bool Version10);

  // IsFetchAllMode: every row is fetched at once (FetchAll, or the key-only smart fetch).
  bool IsFetchAllMode() const noexcept { return FFetchAll || FSmartFetchState == TSmartFetchState::sfKeyOnly; }
  bool CursorWithHold() const noexcept { return FCursorWithHold; }
  bool ExplicitlyPrepared() const noexcept { return FExplicitlyPrepared; }
  bool DescribeExecute() const noexcept { return FDescribeExecute; }
  Integer PrefetchRows() const noexcept { return FPrefetchRows; }
  // NoFetchData: no further row can come from the current result.
  bool NoFetchData() const noexcept { return FNoFetchData; }

  // DetectFieldType: the layout of a result column from its type OID and modifier.
  void DetectFieldType(const String &FieldName, SmallInt TableCol, Cardinal TypeOID, Integer TypeModifier, Word &DBType,
                       Integer &DBLength, Word &DataType, Word &SubDataType, Integer &Length, Integer &Scale,
                       Integer &Size, bool &Fixed, TObjectType *&ObjectType);
  static void DecodeTypeLength(Cardinal TypeOID, Integer TypeModifier, Integer &Length, Integer &Scale) noexcept;

  // ---- Values in record buffers --------------------------------------------------------
  bool GetNull(TFieldDesc &Field, void *RecBuf) override;
  bool NullFlagDecides(const TFieldDesc &Field) const override;
  void GetFieldData(TFieldDesc &Field, void *DataBuf, Word &DataLen, void *Dest, bool NeedConvert) override;
  void GetMappedFieldAsVariant(TFieldDesc &Field, void *RecBuf, Variant &Value, bool UseRollback = false,
                               bool FlatRecBuf = false) override;
  bool GetMappedFieldType(TFieldDesc &FieldDesc, Word &DataType, String &TypeName, Integer &Length,
                          Integer &Scale) override;
  void CreateComplexField(void *RecBuf, TFieldDesc &Field) override;
  // InternalCreateComplexField: the value object of a value of DataType at Offset of Buf
  // (a record or the buffer of a composite row): a blob, a row of ObjectType (a row type),
  // a cursor, a large object on Connection (cached with CacheBlobs), a numeric, a date,
  // time, time stamp or interval, a geometric value. The reference goes to Buf + Offset;
  // other kinds get nothing.
  static void InternalCreateComplexField(void *Buf, TPgSQLConnection *Connection, Integer Offset, Word DataType,
                                         Word SubDataType, TObjectType *ObjectType, bool CacheBlobs);
  void FreeComplexField(void *RecBuf, TFieldDesc &Field) override;
  void CopyComplexField(void *SourceRecBuf, void *DestRecBuf, TFieldDesc &Field) override;
  TCompareOptions GetSortOptions(const TSortColumn &SortColumn) const override;
  // CompareValueWithData: the PostgreSQL value objects compare themselves; a text given
  // for one becomes a temporary object of the field's kind first.
  Integer CompareValueWithData(const void *ValuePtr, Word ValueLen, Word ValueType, const void *DataBuf, Word DataLen,
                               Word DataType, bool HasParent, bool IsFixed, TCompareOptions Options) override;
  bool IsKnownDataType(Word DataType) override;

  std::unique_ptr<TFieldDesc> CreateFieldDesc() const override;

 protected:
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool DisableInitFields) override;
  void InternalClose() override;
  void CreateFieldDescs() override;
  void FetchToBlock(PBlockHeader Block, bool FetchBack, Integer &RowsObtained) override;
  bool ProcessFetchError(const std::exception &E) override;
  void DoBeforeFetch(bool &Cancel) override;
  bool NeedUnPrepareAfterFetch() override { return !Prepared(); }
  // NeedInitFieldsOnFetch: each result of a text of several statements has its own columns,
  // even when the command was prepared with the first result's.
  bool NeedInitFieldsOnFetch() override;
  std::unique_ptr<TDASQLGenerator> CreateSQLGenerator() override;
  void ResetReceivedFields() override;
  void AssignReceivedField(TRkFieldDesc &Field, TRkFieldDesc &Received) override;

 private:
  TPgSQLProtocol &Protocol() const;
  TPgSQLStatement &FetchStatement() const;
  void DetectCommandType();
  void UpdatePrefetchSize(TPgSQLStatement &Stmt);
  // SetFieldFormats: the wire format of each result column, asked in Bind.
  void SetFieldFormats();
  // TFetchKind: how a wire column's values are placed: a fixed-size binary value read
  // straight into its slot, or the general path for everything else.
  enum class TFetchKind : uint8_t { fkGeneral, fkInt32, fkInt64, fkFloat, fkBool, fkDate, fkTimeStamp };
  // TFetchColumn: a wire column's descriptor (null for none) and its kind, resolved
  // before each block of rows, with the slot's offsets in the record.
  struct TFetchColumn {
    TPgSQLFieldDesc *Field = nullptr;
    TFetchKind Kind = TFetchKind::fkGeneral;
    Integer DataOffset = 0;
    Integer NullOffset = 0;
  };
  // ResolveFetchColumns: the kind of each wire column for the fields as they stand.
  void ResolveFetchColumns();
  // ReadFetchedField: places one column value of row Row of Block (Size -1: NULL); a
  // value of a fixed-size kind at its own size goes straight to its slot, the others (and
  // NULLs) take ReadFetchedFieldGeneral.
  void ReadFetchedField(TPgBufferProvider &Source, Integer Size, void *Block, Integer Row, Integer Column);
  void ReadFetchedFieldGeneral(TPgBufferProvider &Source, Integer Size, void *Block, Integer Row, Integer Column);
  // ReadInlineText: checks a text, "char" or uuid value against the room of its slot in
  // the record (a longer one is refused); a UTF-16 value that may not fit is decoded aside
  // and stored here (true), otherwise the caller reads it (false).
  bool ReadInlineText(TPgBufferProvider &Source, Integer &Size, void *Target, TPgSQLFieldDesc &Field, bool Trim);
  // StartReadAhead: the rows after the first block go to the statement's read stream.
  void StartReadAhead(TPgSQLStatement &Stmt, TPgSQLProtocol &P);
  // StopReadAhead: the engine's reader stops filling this statement's stream.
  void StopReadAhead();
  // CloseCursor: the command's cursor closed, rows left on the wire read off.
  void CloseCursor();
  void MarkFetchEnd(TPgSQLProtocol &P);
  // ParseExtFieldsInfoTables: the tables of the command's text, looked up case-sensitively.
  void ParseExtFieldsInfoTables();
  // ExtFieldsInfoAtCreateFields: what the end of the description does with the information.
  void ExtFieldsInfoAtCreateFields();

  std::vector<Integer> FActualFields;
  // FFetchFields: the descriptor of each wire column (null for one without), for the
  // per-value path.
  std::vector<TPgSQLFieldDesc *> FFetchFields;
  std::vector<TFetchColumn> FFetchColumns;
  TFetchFieldProc FFieldProc;
  TPgWireSettings FWireSettings;
  TBytes FWideScratch;
  // An interval's text read ahead of its string slot, to be checked first.
  TBytes FIntervalText;
  bool FDescribeExecute = false;
  bool FIsFetchStart = false;
  Integer FPrefetchRows = 0;
  Integer FPrefetchedRowCount = 0;
  bool FAllRowsPrefetched = false;
  bool FCacheBlobs = false;
  bool FDeferredBlobRead = false;
  bool FCursorAsString = false;
  bool FUnknownAsString = false;
  bool FCursorWithHold = false;
  bool FNoFetchData = false;
  bool FExplicitlyPrepared = false;
  bool FUseReader = false;
  TNeedExtFieldsInfo FExtNeedInfo = TNeedExtFieldsInfo::efiNotNeed;
  bool FExtFieldsInfoOnDemand = false;
  // The rows read for the pending information; FExtRowsCached: some came from the cache.
  TPgExtInfoRows FExtRows;
  bool FExtRowsRead = false;
  bool FExtRowsCached = false;
};

}  // namespace qn
