// The statement handle object: its record sets, descriptors, state machine, SQL text
// preparation, execution, results, closing and cancelling.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <sql.h>
#include <sqlext.h>
#include <utility>
#include <vector>

#include "odbc/ctype/ODBCColumnConversion.h"
#include "odbc/handles/ODBCBookmarks.h"
#include "odbc/handles/ODBCDescServices.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCObject.h"
#include "rowstore/ItemHeader.h"
#include "session/RkRecordSet.h"
#include "session/RkSQLGenerator.h"

namespace qn {

class TODBCConnection;
class TODBCParamTransfer;
class TODBCMacros;
class TSQLParser;

// TStatementState: where a statement stands; the entry points admit calls by it.
enum class TStatementState : uint8_t {
  ssInactive = 0,
  ssSqlParsed = 1,
  ssPrepared = 2,
  ssNeedParamData = 3,
  ssBoundParams = 4,
  ssExecuted = 5,
  ssParamDataAvailable = 6,
  ssFetching = 7,
  ssNeedColumnData = 8,
  ssBoundColumns = 9,
  ssFetched = 10
};

// TCursorType: the cursor type asked for, or substituted.
enum class TCursorType : uint8_t { ctForwardOnly = 0, ctStatic = 1, ctKeysetDriven = 2, ctDynamic = 3 };

enum class TFetchOrientation : uint8_t {
  foNext = 0,
  foPrior = 1,
  foFirst = 2,
  foLast = 3,
  foAbsolute = 4,
  foRelative = 5,
  foBookmark = 6
};

enum class TUseBookmarks : uint8_t { ubOff = 0, ubOn = 1, ubVariable = 2 };

// TCompareOperator: how a catalog filter compares.
enum class TCompareOperator : uint8_t { coEqual = 0, coLike = 1 };

// TBindInfo: the row operation in progress.
struct TBindInfo {
  SQLUSMALLINT Operation = 0;
  bool IsBulk = false;
  SQLULEN StartRow = 0;
  SQLULEN EndRow = 0;
};

// TGetDataInfo: progress of a piecewise SQLGetData on a column.
struct TGetDataInfo {
  SQLULEN CurIteration = 0;
  Integer FieldNo = 0;
  SQLLEN DataOffset = 0;
  bool IsReturned = false;
  // The value's text, made once for the pieces after the first.
  TPieceText Text;
};

// TPutDataInfo: progress of SQLPutData.
struct TPutDataInfo {
  Integer DescNo = 0;
  SQLLEN DataOffset = 0;
  // The bytes past a piece's last whole unit (a wide code unit, a hexadecimal digit pair),
  // waiting to begin the next piece of the same value (parameter or column CarryDescNo,
  // row CarryRow).
  Byte Carry[3] = {};
  Byte CarryCount = 0;
  Integer CarryDescNo = 0;
  SQLULEN CarryRow = 0;
};

// TGetParamDataInfo: progress of SQLGetData on a streamed output parameter.
struct TGetParamDataInfo {
  Integer DescNo = 0;
  SQLLEN DataOffset = 0;
  bool IsReturned = false;
};

struct TPositionInfo {
  SQLULEN RecNo = 0;
  PItemHeader Item = nullptr;
};

// TRowStatus: one rowset row: the row-store item shown there (nullptr for none) and its
// ODBC row status.
struct TRowStatus {
  PItemHeader Item = nullptr;
  SQLUSMALLINT Status = SQL_ROW_SUCCESS;
};
using TRowStatuses = std::vector<TRowStatus>;

// ODBCSQLGeneratorServiceClass: the service a statement's SQL generator is built with: it
// hands the generator the statement's old and new record buffers of the current row.
TSQLGeneratorServiceClass ODBCSQLGeneratorServiceClass();

// IsCursorState: a result is open (SQLFetch territory).
constexpr bool IsCursorState(TStatementState State) noexcept { return State >= TStatementState::ssFetching; }

// TODBCStatement: an ODBC statement handle; its parent is its connection. It owns its
// record set (which sends the SQL text and holds the result rows), a second record set for
// generated row changes, and its four descriptors (ARD, APD, IRD, IPD), whose parent is
// the connection too; they are live handles from construction to destruction.
//
// Objects are built in two steps: the constructor, then Init, which runs the virtual
// operations a derived class replaces (New does both).
class TODBCStatement : public TODBCObject, public TODBCDescStatement {
 public:
  explicit TODBCStatement(TODBCConnection &Owner);
  ~TODBCStatement() override;

  // New: a T built and initialised, not yet registered.
  template <class T>
  static std::unique_ptr<T> New(TODBCConnection &Owner) {
    auto S = std::make_unique<T>(Owner);
    S->Init();
    return S;
  }
  // Init: record sets, options, timeout and the initial fields.
  virtual void Init();

  TODBCConnection &Connection() const noexcept;
  // ApiCalls: the entry-point calls on this statement running now, from any thread.
  int ApiCalls() const noexcept { return FApiCalls.load(); }
  void EnterApiCall() noexcept { FApiCalls.fetch_add(1); }
  void LeaveApiCall() noexcept {
    FApiCalls.fetch_sub(1);
    FApiCalls.notify_all();
  }
  // WaitForOtherCalls: returns once no more than Own calls run on the statement: a free,
  // close or unbind from another thread waits for the running call instead of taking its
  // result or buffers away under it.
  void WaitForOtherCalls(int Own) noexcept {
    for (int Running = FApiCalls.load(); Running > Own; Running = FApiCalls.load()) {
      FApiCalls.wait(Running);
    }
  }
  // The statement's own descriptors; ARDs()/APDs() are the ones in use.
  TODBCDescriptors &Ard() const noexcept { return *FCurrARDs; }
  TODBCDescriptors &Apd() const noexcept { return *FCurrAPDs; }
  TODBCDescriptors &Ird() const noexcept { return *FOrigIRDs; }
  TODBCDescriptors &Ipd() const noexcept { return *FOrigIPDs; }
  TODBCDescriptors &OrigARDs() const noexcept { return *FOrigARDs; }
  TODBCDescriptors &OrigAPDs() const noexcept { return *FOrigAPDs; }
  TODBCDescriptors &IRDs() const noexcept { return *FOrigIRDs; }
  TODBCDescriptors &IPDs() const noexcept { return *FOrigIPDs; }

  // ---- TODBCDescStatement ----
  TODBCDescriptors *GetARDs() const override { return FCurrARDs; }
  // SetARDs / SetAPDs: nullptr returns to the own descriptor; a descriptor of another
  // connection throws "Internal error on set ARDs" ("... APDs").
  void SetARDs(TODBCDescriptors *Value) override;
  TODBCDescriptors *GetAPDs() const override { return FCurrAPDs; }
  void SetAPDs(TODBCDescriptors *Value) override;
  void InitExtFieldsInfo() override;
  void EnsureExtFieldsInfo() override;
  bool GetFieldNullable(const TFieldDesc &Field) override;
  bool GetFieldTableName(const TFieldDesc &Field, String &TableNameFull) override;
  const TSQLInfo &GetSQLInfo() override;

  // ---- Properties ----
  TRkRecordSet &RecordSet() const;
  TRkRecordSet *UpdateRecordSet() const noexcept { return FUpdateRecordSet.get(); }
  // State is read without a lock by SQLCancel on another thread.
  TStatementState State() const noexcept { return FState.load(std::memory_order_acquire); }
  void SetState(TStatementState Value) noexcept { FState.store(Value, std::memory_order_release); }
  // CancelRequested: SQLCancel reached the call running on another thread; cleared when the
  // next call starts.
  bool CancelRequested() const noexcept { return FCancelRequested.load(std::memory_order_acquire); }
  // CancelReaches: a cancel the application sent may have ended this call: it came during
  // this call, or just before it started (during a call that ended before the server acted
  // on the cancel, which then met this call's statement).
  bool CancelReaches() const noexcept {
    if (CancelRequested()) {
      return true;
    }
    const Int64 Sent = FCancelSentAt.load(std::memory_order_acquire);
    const Int64 Started = FCallStartedAt.load(std::memory_order_acquire);
    return Sent != 0 && Started >= Sent && Started - Sent < CancelReachNs;
  }
  SQLLEN RowsProcessed() const noexcept { return FRowsProcessed; }
  void SetRowsProcessed(SQLLEN Value) noexcept { FRowsProcessed = Value; }
  TRowStatuses &RowStatuses() noexcept { return FRowStatuses; }
  SQLULEN FetchErrorCount() const noexcept { return FFetchErrorCount; }
  SQLULEN RowsFetched() const noexcept { return FRowsFetched; }
  SQLULEN CurRecNo() const noexcept { return FCurRecNo; }
  // CurrentRowNumber: the current row's number in the whole result (from 1); 0 without a
  // current row or when its place is not known.
  SQLULEN CurrentRowNumber();
  SQLULEN CurIteration() const noexcept { return FCurIteration; }
  void *OldRecBuf() const noexcept { return FOldRecBuf; }
  // RowCount: the record set's record count.
  Integer RowCount() const;
  // ParamCount: the number of parameters of the record set's command.
  Integer ParamCount() const;
  Integer NewRecBufCount() const noexcept { return static_cast<Integer>(FNewRecBufList.size()); }
  void *NewRecBuf(Integer Index) const noexcept;
  void *BookmarkPtr() const noexcept { return FBookmarkPtr; }
  void SetBookmarkPtr(void *Value) noexcept { FBookmarkPtr = Value; }
  SQLULEN MaxRows() const noexcept { return FMaxRows; }
  void SetMaxRows(SQLULEN Value) noexcept { FMaxRows = Value; }
  TCursorType CursorType() const noexcept { return FCursorType; }
  void SetCursorType(TCursorType Value) noexcept { FCursorType = Value; }
  // Concurrency: SQL_CONCUR_READ_ONLY, or SQL_CONCUR_VALUES when rows may be changed.
  SQLULEN Concurrency() const noexcept { return FConcurrency; }
  void SetConcurrency(SQLULEN Value) noexcept { FConcurrency = Value; }
  TBindInfo &BindInfo() noexcept { return FBindInfo; }
  bool NeedToPrepare() const noexcept { return FNeedToPrepare; }
  void SetNeedToPrepare(bool Value) noexcept { FNeedToPrepare = Value; }
  bool MetadataID() const noexcept { return FMetadataID; }
  void SetMetadataID(bool Value) noexcept { FMetadataID = Value; }
  bool RetrieveData() const noexcept { return FRetrieveData; }
  void SetRetrieveData(bool Value) noexcept { FRetrieveData = Value; }
  bool IsSelectSQL() const noexcept { return FIsSelectSQL; }
  bool IsUpdateSQL() const noexcept { return FIsUpdateSQL; }
  bool IsStoredProc() const noexcept { return FIsStoredProc; }
  bool StoredProcHasResult() const noexcept { return FStoredProcHasResult; }
  const String &StoredProcName() const noexcept { return FStoredProcName; }
  const std::vector<String> &StoredProcParams() const noexcept { return FStoredProcParams; }
  TUseBookmarks UseBookmarks() const noexcept { return FUseBookmarks; }
  // SetUseBookmarks: on (or variable) creates the IRD's bookmark record; off releases the
  // bookmark records of the current ARD and of the IRD.
  void SetUseBookmarks(TUseBookmarks Value);
  Integer Timeout() { return GetTimeout(); }
  void SetTimeout(Integer Value) { SetTimeoutValue(Value); }
  // SetIsVirtualRecordset: a catalog function filled the record set itself: the result is
  // open for fetching (state ssFetching). False does nothing.
  void SetIsVirtualRecordset(bool Value);
  // ReadRestOfResult: a result still read from the server in blocks reads its remaining
  // rows now, so that it outlives the end of the transaction (the server's cursor does
  // not); a result wholly read, or none, is left alone.
  void ReadRestOfResult();

  // ---- SQL text ----
  // SetSQL: rewrites escape clauses, bracketed names, virtual prefixes and VARCHAR casts,
  // hands the text to the record set, classifies it and counts its markers; ssSqlParsed.
  // Throws when the parser, the translator or the record set throws (state ssInactive).
  void SetSQL(StringView SQL);
  // AddWhere: Condition appended with " AND " between.
  static void AddWhere(String &WhereClause, StringView Condition);
  // AddWhere: one catalog filter; Value becomes a quoted literal (quotes and backslashes
  // doubled).
  virtual void AddWhere(String &WhereClause, StringView Name, StringView Value, TCompareOperator Operator);

  // ---- Execution ----
  // CheckCursorType: a keyset-driven or dynamic cursor on a table without key fields
  // falls back to static with 01S02.
  void CheckCursorType();
  // RunPrepare: the delayed preparation; the return code from the diagnostics.
  SQLRETURN RunPrepare();
  // RunExecute: Execute and its return code (SQL_NEED_DATA, SQL_PARAM_DATA_AVAILABLE,
  // SQL_NO_DATA for a data change that touched no row under ODBC 3, else the diagnostics).
  SQLRETURN RunExecute();
  // RowsReturn: whether the statement yields rows.
  bool RowsReturn() const;
  // ExecRecordSet: runs the record set's command for Iters rows, inside a read-only
  // transaction on a read-only connection.
  void ExecRecordSet(Integer Iters);
  void Close();
  // CheckInactive: before a catalog function runs its own query.
  void CheckInactive();
  // BreakExec: cancels a running execution or fetch; may come from another thread.
  void BreakExec();
  void CancelNeedPutData();
  void ResetNeedGetData() noexcept { FGetDataInfo = TGetDataInfo(); }
  void ResetNeedPutData() noexcept { FPutDataInfo = TPutDataInfo(); }
  void ResetGetParamData() noexcept { FGetParamDataInfo = TGetParamDataInfo(); }
  void ResetRowset();
  void FillIRD();
  void FillIPD();
  // CreateField: a field of a result built by hand (catalog functions); the IRD grows with it.
  TFieldDesc &CreateField(StringView Name, Word InternalType, Integer Length, Word InternalSubType = 0);

  // TCallGuard: marks a call that works on the record set as running, for the whole of the
  // entry point; SQLCancel from another thread then only cancels it rather than closing
  // the result under it.
  class TCallGuard {
   public:
    explicit TCallGuard(TODBCStatement &S) noexcept : FS(S) {
      if (FS.FRunningCalls.fetch_add(1) == 0) {
        FS.FCancelRequested.store(false, std::memory_order_release);
        FS.FCallStartedAt.store(SteadyNs(), std::memory_order_release);
      }
    }
    ~TCallGuard() { FS.FRunningCalls.fetch_sub(1); }
    TCallGuard(const TCallGuard &) = delete;
    TCallGuard &operator=(const TCallGuard &) = delete;

   private:
    TODBCStatement &FS;
  };

  // ---- Entry points (states are checked here; errors recorded on the statement) ----
  SQLRETURN ApiPrepare(SQLWCHAR *Text, SQLINTEGER TextLength);
  SQLRETURN ApiExecDirect(SQLWCHAR *Text, SQLINTEGER TextLength);
  // TakeStatementText: the text of SQLPrepare and SQLExecDirect through SetSQL; false, with
  // the error recorded, on an open cursor (24000), a bad length or text that cannot be taken.
  bool TakeStatementText(SQLWCHAR *Text, SQLINTEGER TextLength);
  SQLRETURN ApiExecute();
  SQLRETURN ApiNumResultCols(SQLSMALLINT *ColumnCount);
  SQLRETURN ApiRowCount(SQLLEN *RowCount);
  SQLRETURN ApiNumParams(SQLSMALLINT *ParameterCount);
  SQLRETURN ApiCancel();
  SQLRETURN ApiCloseCursor();
  // ApiFreeStmt: SQL_DROP is handled by the caller (it frees the handle).
  SQLRETURN ApiFreeStmt(SQLUSMALLINT Option);
  SQLRETURN ApiMoreResults();
  SQLRETURN GetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value);
  SQLRETURN SetStmtAttr(SQLINTEGER Attribute, SQLPOINTER Value);

  // ---- Fetching and column data ----
  // ApiFetch / ApiFetchScroll / ApiExtendedFetch / ApiGetData: SQLFetch, SQLFetchScroll,
  // SQLExtendedFetch and SQLGetData after the frame: state checks, the work and the call's
  // return code.
  SQLRETURN ApiFetch();
  SQLRETURN ApiFetchScroll(SQLSMALLINT Orientation, SQLLEN Offset);
  SQLRETURN ApiExtendedFetch(SQLUSMALLINT Orientation, SQLLEN Offset, SQLULEN *RowCount, SQLUSMALLINT *RowStatusArray);
  SQLRETURN ApiGetData(SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType, SQLPOINTER TargetValue, SQLLEN BufferLength,
                       SQLLEN *StrLenOrInd);
  // Fetch: moves to the rowset Orientation and Offset name and fills the bound buffers,
  // row statuses and the rows-fetched count; false when the fetch was refused (its state
  // recorded) before any row moved.
  bool Fetch(TFetchOrientation Orientation, SQLLEN Offset);
  // CheckFieldDescriptors: plans the conversion of every bound column whose record
  // changed; false once a diagnostic was recorded.
  bool CheckFieldDescriptors();
  // ConvertRow: the bound columns of Item into rowset row Row; the most severe state.
  TSQLState ConvertRow(const TColumnContext &Ctx, PItemHeader Item, SQLULEN Row);
  // PutBookmarkColumn: Item's bookmark into the bound bookmark column of row Row.
  TSQLState PutBookmarkColumn(PItemHeader Item, SQLULEN Row);
  // ReadBookmark: a bookmark value from an application buffer (0 for a null); HY003 for a
  // type that cannot hold one.
  UInt64 ReadBookmark(SQLSMALLINT CType, const void *Data, const SQLLEN *Length, const SQLLEN *Indicator);
  // GetDataFromField: SQLGetData on column FieldNo of the current row, in pieces.
  void GetDataFromField(Integer FieldNo, SQLSMALLINT CType, SQLPOINTER DataPtr, SQLLEN OctetLength,
                        SQLLEN *IndicatorPtr, bool &NoData);
  // ColumnContext: what column conversions of this statement work with.
  TColumnContext ColumnContext();
  TODBCBookmarks &Bookmarks() noexcept { return FBookmarks; }

  // ---- Row operations ----
  // ApiSetPos / ApiBulkOperations: SQLSetPos and SQLBulkOperations after the frame. The
  // changes run as generated INSERT, UPDATE and DELETE statements on the second record
  // set; the row store then shows them. Each row reports through the row status array.
  SQLRETURN ApiSetPos(SQLULEN RowNumber, SQLUSMALLINT Operation, SQLUSMALLINT LockType);
  SQLRETURN ApiBulkOperations(SQLSMALLINT Operation);
  // MayChangeRows: false, with HY092 recorded, when Operation would change rows through a
  // read-only cursor.
  bool MayChangeRows(SQLUSMALLINT Operation);

 protected:
  SQLRETURN FetchScroll(SQLSMALLINT Orientation, SQLLEN Offset, bool &Fetched);
  // PlaceOnRowset: the record set on the first row of the current rowset that it still
  // holds; that row's index, -1 when there is none.
  Integer PlaceOnRowset();
  // PlaceOnRowsetEnd: the same for the last row of the rowset still held.
  Integer PlaceOnRowsetEnd();
  // EnsureRowFetched: the full row of Item at hand (a smart fetch reads it by key with
  // its window). A row gone from the server leaves the result and Item moves to its
  // neighbour, the record set with it; False when none is left there.
  bool EnsureRowFetched(PItemHeader &Item);

  std::vector<TColumnPlan> FColumnPlans;  // by column number; 0 unused
  Integer FBoundColumnCount = 0;
  // TGetDataPlan: SQLGetData's scratch record and plan for one column, with the inputs of
  // the call the plan was made for.
  struct TGetDataPlan {
    std::unique_ptr<TAppDesc> Scratch;
    TColumnPlan Plan;
    bool Valid = false;
    SQLSMALLINT CType = 0;
    SQLLEN OctetLength = 0;
    bool FromBound = false;
    SmallInt Precision = 0;
    SmallInt Scale = 0;
    TFieldDesc *Field = nullptr;
    bool OuterBuffer = false;
  };
  // Plans of SQLGetData by column number (0 unused), dropped with the result, so reading
  // the columns of a row in turn plans each column once per result, not once per call.
  std::vector<TGetDataPlan> FGetDataPlans;
  SQLLEN FGetDataLength = 0;  // the length target of SQLGetData without one
  // The registry of the record set's data type map, looked up once per map.
  const void *FRegistryMap = nullptr;
  const TConverterManager *FRegistry = nullptr;
  TODBCBookmarks FBookmarks;

 public:
  // ---- Parameters ----
  // ApiParamData: SQLParamData: the next value to supply at execution (SQL_NEED_DATA with
  // its bound pointer in Value), else the execution goes on.
  SQLRETURN ApiParamData(SQLPOINTER *Value);
  // ApiPutData: SQLPutData: the next piece of the value being supplied.
  SQLRETURN ApiPutData(SQLPOINTER Data, SQLLEN StrLen_or_Ind);
  // GetDataFromParam: output parameter ParamNo of the current row as C type CType into
  // DataPtr (OctetLength bytes); Length receives its length or SQL_NULL_DATA.
  bool GetDataFromParam(Integer ParamNo, SmallInt CType, void *DataPtr, SQLLEN OctetLength, SQLLEN &Length,
                        bool &NoData);
  // CheckParamDesc: an IPD record without a type is described as SQL_WVARCHAR of the
  // largest size.
  void CheckParamDesc(Integer ParamNo);
  // DescribeParamFromServer: the SQL type, size and digits of parameter ParamNo as the
  // server described it when the statement was prepared; false when it described none
  // (a dialect without parameter descriptions never does).
  virtual bool DescribeParamFromServer(Integer /*ParamNo*/, SmallInt &DataType, SQLULEN &Size, SmallInt &Digits) {
    DataType = SQL_UNKNOWN_TYPE;
    Size = 0;
    Digits = 0;
    return false;
  }
  // ParamTransfer: the parameter work on the current APD, the IPD and the record set.
  TODBCParamTransfer ParamTransfer();

 protected:
  // The catalog functions run their queries through the protected operations.
  friend class TODBCCatalogStatement;

  // ---- Virtual operations ----
  // GetRecordSetClass: the class of both record sets; none in the generic statement, which
  // then has no record set to run text on.
  virtual TRkRecordSetClass GetRecordSetClass() const { return nullptr; }
  virtual Integer GetTimeout();
  virtual void SetTimeoutValue(Integer Value);
  virtual bool QuoteBracketedNames() const { return false; }
  virtual void SetRecordSetSQL(const String &SQL);
  virtual void DetectSQLType();
  virtual void ScanParamMarkers();
  virtual String GetProcCallSQL(const String &CallText, bool UseIPD);
  virtual String GetProcCallParams(bool UseIPD);
  virtual String GetProcParamMarker(Integer Index) const;
  virtual bool ProcParamsInParens() const { return true; }
  virtual bool NeedExtFieldsInfo() const { return false; }
  // DoGetDBKeyList: the record set's question for the key columns of a table: the name
  // split and unquoted, the connection's current catalog and schema where it names none.
  String DoGetDBKeyList(const String &TableName, const String &IndexName);
  // GetTableKeyList: the key columns of the table, ";"-separated; none in the generic
  // statement, which has no catalog object.
  virtual String GetTableKeyList(const String &, const String &, const String &) { return String(); }
  virtual void SetParamDataType(TParamDesc &ParamDesc, Word DataType, Word SubType);
  virtual void InitRecordSetOptions();
  virtual void PrepareProcCall() {}
  virtual void InitSmartFetch();
  virtual void InitCursorOptions();
  virtual void InitFetchRows();
  virtual Integer GetFetchRows();
  virtual String GetLikeEscape() const { return String(); }
  virtual bool NormalizeFilterNames() const { return true; }
  virtual bool VarCharSizeExcludesTerminator() const { return false; }
  virtual bool PrepareIsDelayed() const { return true; }
  virtual bool AllowToPrepare() const { return true; }
  virtual void Prepare();
  virtual void Execute();
  virtual void CloseAfterCallSP() {}
  // CallGivesRows: the text is a routine call whose row or rows are its result (not
  // output parameters), so that each set of an array would replace the one before.
  virtual bool CallGivesRows() { return false; }
  virtual bool HasNextResult();
  virtual void OpenNext() {}
  virtual bool RowsProcess() const { return FIsUpdateSQL; }
  virtual std::unique_ptr<TRkRecordSet> CreateRecordSet();

  // RunCommand: one execution of the record set's command for Iters parameter rows.
  void RunCommand(Integer Iters);
  // DropPlanOfOtherParamTypes: a record set prepared for other parameter types than the
  // ones bound now is unprepared, so that it is parsed again with them; true when so.
  bool DropPlanOfOtherParamTypes();
  // The parameter steps of an execution (they record their diagnostics).
  void BindParams();
  void PutParamValues();
  void GetOutParamValues();
  // FindNotSuppliedDataAtExecutionDescriptor: the next parameter value to supply at
  // execution, moving across rows in a native batch.
  bool FindNotSuppliedDataAtExecutionDescriptor(SQLPOINTER &DataPtr);
  // FindNotSuppliedColumnData: the next bound column of the row operation's rows whose
  // length asks for data at execution; ssBoundColumns after the last.
  bool FindNotSuppliedColumnData(SQLPOINTER &DataPtr);
  // FinishColumnData: the row operation waiting for column data runs.
  SQLRETURN FinishColumnData();

  // ---- Row operation steps ----
  // CreateSQLGenerator: the generator of the row statements; none in the generic statement.
  virtual std::unique_ptr<TDASQLGenerator> CreateSQLGenerator();
  TDASQLGenerator &SQLGenerator();
  bool MoveToPosition(SQLULEN RowNum, SQLUSMALLINT Operation);
  bool SetToPosition(SQLULEN RowNum, SQLUSMALLINT Operation);
  bool SetToBookmark(SQLULEN Row, TAppDesc &BookmarkRecord);
  bool EnterRow(SQLULEN Row, SQLUSMALLINT Operation, TAppDesc *BookmarkRecord);
  bool IgnoreRecord() const;
  void UpdateRecordStatus(SQLULEN Row);
  void StorePosition(TPositionInfo &Saved) const noexcept;
  void RestorePosition(const TPositionInfo &Saved) noexcept;
  void *InitNewRecBuf(SQLULEN Row);
  void FreeNewRecBuf(SQLULEN Row) noexcept;
  void FreeRecordBuffers() noexcept;
  void SaveOldRecord();
  // MarkIgnoredFields: the fields the statements of row Row leave out: those of columns
  // not bound, bound without buffers, or whose length says SQL_COLUMN_IGNORE, and the
  // hidden ones.
  void MarkIgnoredFields(SQLULEN Row);
  void ClearIgnoredFields() noexcept;
  // PutRowValues: false when a value of the row failed.
  bool PutRowValues();
  bool PutColumnValue(Integer Column, const void *Data, SQLLEN Length);
  // RecordRowFailure: inside a handler, the exception as the row's diagnostic: a server's
  // refusal with its SQLSTATE, anything else HY000; a lost session goes on up.
  void RecordRowFailure(Int64 RowNo);
  void RefreshRecords();
  void FetchRecords(TAppDesc &BookmarkRecord);
  void AddOrUpdateRecords(SQLUSMALLINT Operation);
  bool PostAddedRecords();
  bool PostUpdatedRecords(TAppDesc *BookmarkRecord);
  bool DeleteRecords(TAppDesc *BookmarkRecord);
  // RemoveDeletedRow: a row deleted through a cursor that keeps no holes leaves the row
  // store, its bookmark and the rowset.
  void RemoveDeletedRow(PItemHeader Gone);
  // RunRowStatement: the statement of StatementType for the current row on the second
  // record set; the rows it touched, -1 when no statement could be built (01001).
  Int64 RunRowStatement(Byte StatementType);
  // RowOperation: one SQLSetPos or SQLBulkOperations operation after its checks, with
  // the position saved and restored and the completion rules.
  SQLRETURN RowOperation(SQLUSMALLINT Operation, TAppDesc *BookmarkRecord);
  SQLRETURN CompleteRowOperation(bool Affected, bool Started);

  TRkCommand &Command() const { return RecordSet().GetCommand(); }
  bool HasRecordSet() const noexcept { return FRecordSet != nullptr; }
  // ErrorRecorded: an error state (07001 or later) is recorded.
  bool ErrorRecorded() const;
  void AdvanceIteration();
  // SetParamStatus: rows [From, To) of the application's parameter status array (when it
  // gave one) become Status.
  void SetParamStatus(SQLULEN From, SQLULEN To, SQLUSMALLINT Status);
  // FailParamRows: the status of every row after an execution of an array failed at row
  // Failed: that row an error, the rows after it unused, and the rows before it errors too
  // when their work is undone (Undone).
  void FailParamRows(SQLULEN Failed, bool Undone);

  // ---- SQL text passes ----
  String TranslateEscapes(const String &SQL);
  String RemoveVirtualPrefixes(const String &SQL);
  String ReplaceVarcharCasts(const String &SQL);
  void ParseProcCall(TSQLParser &Parser, const TODBCMacros &Macros);

  void *FOldRecBuf = nullptr;
  std::vector<void *> FNewRecBufList;
  TBindInfo FBindInfo;
  TCursorType FCursorType = TCursorType::ctForwardOnly;
  SQLULEN FConcurrency = SQL_CONCUR_READ_ONLY;
  SQLULEN FCurIteration = 0;
  SQLULEN FCurRecNo = 0;
  TGetDataInfo FGetDataInfo;
  TPutDataInfo FPutDataInfo;
  TGetParamDataInfo FGetParamDataInfo;
  SQLULEN FMaxRows = 0;
  SQLULEN FRowsFetched = 0;
  SQLULEN FFetchErrorCount = 0;
  SQLLEN FRowsProcessed = -1;
  // FRowsDone: the rows the running SQLSetPos or SQLBulkOperations operation carried out.
  SQLULEN FRowsDone = 0;
  // FArrayRowsAffected: the rows the parameter rows run one by one changed so far.
  SQLLEN FArrayRowsAffected = 0;
  // FRowStatuses: the rowset's rows up to the last one fetched or touched by a row
  // operation; the rows after it, up to FRowsetSize, hold no row. FRowsetSize is 0 before
  // the result's first fetch.
  TRowStatuses FRowStatuses;
  SQLULEN FRowsetSize = 0;
  // FCutRecorded: a 01004 has been recorded for the call's conversions (ColumnContext).
  bool FCutRecorded = false;
  bool FNeedToPrepare = false;
  // FPlanParamTypes: the parameter types (type, sub-type) the record set was last prepared
  // or run with.
  std::vector<std::pair<Word, Word>> FPlanParamTypes;
  bool FMetadataID = false;
  bool FRetrieveData = true;
  bool FNativeBatch = false;
  TUseBookmarks FUseBookmarks = TUseBookmarks::ubOff;
  void *FBookmarkPtr = nullptr;
  PItemHeader FFirstItem = nullptr;
  PItemHeader FCurrentItem = nullptr;
  bool FIsSelectSQL = false;
  bool FIsUpdateSQL = false;
  // The server refuses the statement inside a transaction block (VACUUM, CREATE DATABASE).
  bool FOutsideTransaction = false;
  // A VACUUM changes no data: a read-only connection runs it outside a transaction too.
  bool FIsVacuum = false;
  bool FIsStoredProc = false;
  String FStoredProcName;
  bool FStoredProcHasResult = false;
  std::vector<String> FStoredProcParams;
  std::unique_ptr<TRkRecordSet> FRecordSet;
  std::unique_ptr<TRkRecordSet> FUpdateRecordSet;
  std::unique_ptr<TDASQLGenerator> FSQLGenerator;
  // FColumnValues: the values of data at execution put so far, by column (the pieces of
  // one value append here before it goes into the new record).
  std::vector<TBytes> FColumnValues;
  // FRowOpStarted: the row operation waiting for column data began the transaction.
  bool FRowOpStarted = false;
  // FExtendedFetchStatuses: the status array of the SQLExtendedFetch that made the rowset.
  SQLUSMALLINT *FExtendedFetchStatuses = nullptr;

 private:
  void WithdrawDescriptors() noexcept;
  void FreeRecBufs() noexcept;

  std::atomic<TStatementState> FState{TStatementState::ssInactive};
  std::atomic<Integer> FRunningCalls{0};
  std::atomic<int> FApiCalls{0};
  std::atomic<bool> FCancelRequested{false};
  // When the last cancel went to the server, and when the running call started (steady
  // clock, nanoseconds): a cancel reaches the server a little after it is sent.
  static constexpr Int64 CancelReachNs = 1000000000;
  static Int64 SteadyNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::atomic<Int64> FCancelSentAt{0};
  std::atomic<Int64> FCallStartedAt{0};
  std::unique_ptr<TODBCDescriptors> FOrigARDs;
  std::unique_ptr<TODBCDescriptors> FOrigAPDs;
  std::unique_ptr<TODBCDescriptors> FOrigIRDs;
  std::unique_ptr<TODBCDescriptors> FOrigIPDs;
  TODBCDescriptors *FCurrARDs = nullptr;
  TODBCDescriptors *FCurrAPDs = nullptr;
};

}  // namespace qn
