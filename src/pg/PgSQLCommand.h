// TPgSQLCommand: the PostgreSQL command: rewrites ":name" and "?" markers into "$n",
// classifies statements, chooses between the simple and the extended query protocol, binds
// parameter values (text or binary) or writes them as literals, and runs statements
// through its connection's protocol engine, on a swap connection when one is needed.
// Routine calls and output parameters are in PgSQLCommandProc.cpp, batches in
// PgSQLCommandBatch.cpp.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "pg/PgBufferConverter.h"
#include "pg/PgSQLStatement.h"
#include "session/RkCommand.h"

namespace qn {

class TPgSQLConnection;
class TPgSQLProtocol;
class TPgSQLNet;
class TPgSQLRecordSet;

// TProtocolVersion: the protocol a connection speaks (pvAuto: 3.0) or a command forces.
enum class TProtocolVersion : uint8_t { pv20 = 0, pv30 = 1, pvAuto = 2 };

// TPgCursor: the protocol statement a command works with and its state; shared, so that a
// REFCURSOR value can be handed from one command to another.
class TPgCursor : public TRkCursor {
 public:
  TPgCursor() = default;
  ~TPgCursor() override;

  TPgSQLStatement *StmtHandle() const noexcept { return FStmtHandle; }
  // CreateStatement: a new statement owned by the cursor.
  void CreateStatement();
  // FreeStatement: frees an owned statement; the reference is cleared in any case.
  void FreeStatement();
  // SetStmtHandle: borrows Handle (an owned statement is freed first).
  void SetStmtHandle(TPgSQLStatement *Handle);
  TCursorState State() const noexcept { return FState; }
  void SetState(TCursorState Value) noexcept { FState = Value; }
  virtual bool CanFetch() const noexcept {
    return FState != TCursorState::csInactive && FState != TCursorState::csFetched;
  }

 private:
  TPgSQLStatement *FStmtHandle = nullptr;
  bool FNativeStatement = true;
  // Read by BreakExec from another thread.
  std::atomic<TCursorState> FState{TCursorState::csInactive};
};

// TPgRefCursor: a named server cursor (a REFCURSOR value) on a connection.
class TPgRefCursor : public TPgCursor {
 public:
  void Assign(TPgSQLConnection *Connection, const String &CursorName) {
    FConnection = Connection;
    FCursorName = CursorName;
  }
  TPgSQLConnection *Connection() const noexcept { return FConnection; }
  const String &CursorName() const noexcept { return FCursorName; }

 private:
  TPgSQLConnection *FConnection = nullptr;
  String FCursorName;
};

// TPgSQLParamDesc: a parameter whose null flag also drops a single stored value.
class TPgSQLParamDesc : public TParamDesc {
 public:
  void SetNull(bool Value) override;
  // GetAsCursor: the cursor the parameter holds (null when none); another object is an
  // invalid cast.
  TPgCursor *GetAsCursor();
  void SetAsCursor(TPgCursor *Value);
};

// TProcParamsInfo: the signature of a server routine as the catalogue gives it.
struct TProcParamsInfo {
  Cardinal RetTypeOID = 0;
  bool IsReturnSet = false;
  std::vector<Cardinal> TypeOIDs;
  std::vector<String> Modes;
  std::vector<String> Names;
  bool NamesFromServer = false;  // Names are the catalogue's, not made up for unnamed ones
  String Schema;
  bool IsProcedure = false;  // a procedure (CALL), not a function
};

// TRoutineSignature: one routine of a catalogue listing with its signature.
struct TRoutineSignature {
  String Catalog;
  String Name;
  TProcParamsInfo Info;
};

// ReadRoutineSignatures: runs SQL on Connection, a catalogue query whose columns are, in
// order: catalog, schema, name, kind ("p" for a procedure), return type OID, "t" for a
// set, the argument type vector, and the arrays of all argument types, modes and names
// (NULL where the catalogue has none); one entry per row, in the query's order. A server
// error passes through the connection's error handling.
std::vector<TRoutineSignature> ReadRoutineSignatures(TPgSQLConnection &Connection, const String &SQL);

class TPgSQLCommand : public TRkCommand {
 public:
  TPgSQLCommand();
  ~TPgSQLCommand() override;

  // MaxParameterCount: the most parameters one statement can carry (Parse and Bind count
  // them in 16 bits); ParseSQL refuses more.
  static constexpr Integer MaxParameterCount = 65535;

  static TSQLInfoClass GetSQLInfoClass();
  static const TSQLParserClass *GetParserClass();
  static TParamDescClass GetParamDescClass();
  // GetMapRulesClass: the PostgreSQL rules, whose registry holds the driver's converters.
  static TRkMapRulesClass GetMapRulesClass();

  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return GetCursorState() > TCursorState::csParsed; }
  // Execute: runs the statement once; a server error goes through the connection's
  // error handling. Starts the connection's internal transaction first when AutoCommit is
  // off and the statement changes data or calls a routine.
  void Execute() override;
  // ExecuteBatch: only while the command is not executing or fetching.
  void ExecuteBatch(Integer Iters = 1, Integer Offset = 0) override;
  void Close() override;
  void SetConnection(TRkConnection *Value) override;
  TCursorState GetCursorState() override { return FCursorRef->State(); }
  void SetCursorState(TCursorState Value) override { FCursorRef->SetState(Value); }
  // ParseSQL: SQL with each marker replaced by "$n"; with DistinctParams one number per
  // distinct name (case-insensitive). "\?" stands for a literal "?"; markers inside
  // strings, dollar-quoted bodies, quoted names and comments are not seen; "::" stays.
  String ParseSQL(StringView SQL, TParamDescs *Params, StringView RenamePrefix) override;
  void ParseSQLType(StringView SQL) override;
  using TRkCommand::ParseSQLType;
  bool IsValidBatchSQL() override;
  // CreateProcCall: the calling SQL of routine Name (":n" after it picks an overload);
  // with NeedDescribe the parameters become the routine's.
  String CreateProcCall(const String &Name, bool NeedDescribe, bool IsQuery) override;
  // CreateProcCall: the same for the argument texts of a call escape ("?" for a marker,
  // anything else copied as it stands).
  String CreateProcCall(const String &Name, const std::vector<String> &ParsedParams, bool &HasOutParam);
  bool ForceCreateSPParams() override { return true; }
  TRkCursor *GetCursor() override { return FCursorRef; }
  void SetCursor(TRkCursor *Value) override;
  bool SetProp(Integer Prop, const Variant &Value) override;
  bool GetProp(Integer Prop, Variant &Value) override;
  // BreakExec: asks the server to cancel the running statement (any thread).
  void BreakExec() override;

  // UseSimpleProtocol: whether the statement goes out as a simple query.
  bool UseSimpleProtocol();
  // GetFormatCode: 0 (text) or 1 (binary) for a parameter or a field of an internal kind.
  SmallInt GetFormatCode(Word DataType, bool IsField);
  // GetSQLWithValues: the statement text with every marker replaced by its value as a
  // literal (the simple protocol's form).
  String GetSQLWithValues();

  // Routine calls and output parameters.
  void GetProcParamsInfo(const String &Schema, const String &Name, Integer Overload, TProcParamsInfo &Info);
  bool IsProcedure(const String &Name, Integer Overload);
  // RoutineSchema: the schema a routine name is looked up in: the one written, else the
  // connection's own when it has several, else empty for the server's search path.
  String RoutineSchema(TPgSQLConnection &U, const String &Written);
  // CallTakesOutArgs: whether CALL takes a value for an OUT argument (a PostgreSQL 14 or
  // later engine); Redshift takes the IN and INOUT arguments only.
  bool CallTakesOutArgs();
  void InitProcParams(const String &Name, Integer Overload);
  // CountOutParams: how many parameters carry a value out, counted up to 2.
  Integer CountOutParams();
  // StartProcCall: "CALL Plain(" for a procedure, else "SELECT Plain(" for a single output
  // value or "SELECT * FROM Plain("; sets the statement type and clears the marker positions.
  String StartProcCall(const String &Plain, bool Call, Integer Outs);
  // AddProcMarker: Param's ":name" to User and its "$Number" (with its position) to Server.
  void AddProcMarker(TParamDesc &Param, Integer Number, String &User, String &Server);
  bool ResultIsOutParams();
  // RoutineGivesRows: the routine InitProcParams described returns a value, a row or a
  // set (true as well when none was described: the call's row is then its result).
  bool RoutineGivesRows() const noexcept { return FRoutineGivesRows; }
  // IsVoidCall: Stmt is a routine call (MarkRoutineCall, or built by CreateProcCall) whose
  // only column is void: it returns nothing. A query that selects a void value returns its
  // row.
  void MarkRoutineCall() noexcept { FRoutineCall = true; }
  bool IsVoidCall(const TPgSQLStatement &Stmt) const noexcept;
  bool HasResultSet();
  bool ReturnsRows();

  TPgCursor *GetFirstCursor();
  TPgCursor *GetNextCursor();

  TPgSQLConnection *PgConnection() const noexcept { return FPgConnection; }
  TPgSQLConnection *UsedConnection() const noexcept { return FUsedConnection; }
  // DoAfterExecute: the after-execute event, for the record set that runs this command.
  void DoAfterExecute(bool Success) {
    if (FAfterExecute) {
      FAfterExecute(Success);
    }
  }
  TPgSQLStatement *Statement() const noexcept { return FCursorRef->StmtHandle(); }
  // ---- What the owning record set reads and sets.
  TPgSQLRecordSet *RecordSet() const noexcept { return FRecordSet; }
  void SetRecordSet(TPgSQLRecordSet *Value) noexcept { FRecordSet = Value; }
  bool FieldsAsText() const noexcept { return FFieldsAsText; }
  bool OIDAsInt() const noexcept { return FOIDAsInt; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }
  bool ChosenSimpleProtocol() const noexcept { return FUseSimpleProtocol; }
  TProtocolVersion ForcedProtocol() const noexcept { return FForcedProtocol; }
  // CanUseReader: the rows of the statement may be read ahead in the background: the
  // command runs on its own connection, the engine has a reader and the statement is a
  // SELECT of a record set that reads forward (or any on Redshift), outside a transaction.
  bool CanUseReader();
  // ReaderAvailable: the engine's background reader can serve this command (its own
  // engine, with a reader), whatever the statement.
  bool ReaderAvailable();
  // HasSeveralStatements: with separate results on, the text holds more than one statement
  // (a semicolon outside literals, identifiers and comments with another statement after
  // it); such a text runs over the simple protocol and gives its results one at a time.
  bool HasSeveralStatements();
  // SetPrepareForOneRun: the next prepare is for one execution only (the owner unprepares
  // after it), so a command without markers and rows may be described and run at once.
  void SetPrepareForOneRun(bool Value) noexcept { FPrepareForOneRun = Value; }
  // DescribeFirstStatement: for a text of several statements that begins with a query,
  // the columns of that query's result, from the server's description of it alone.
  void DescribeFirstStatement();
  // SetSeparateResults: off (the default), further result sets of a simple query replace
  // the rows of the one before.
  void SetSeparateResults(bool Value) noexcept { FSeparateResults = Value; }
  // Results of a text of several statements: the first comes with the execution; each
  // further one is taken by TakeNextBatchResult and comes with the next execution, which
  // does not reach the server.
  bool HasNextBatchResult() const noexcept { return FBatchNext < FBatchResults.size(); }
  bool NextBatchResultHasRows() const noexcept { return HasNextBatchResult() && FBatchResults[FBatchNext].HasRows; }
  void TakeNextBatchResult() noexcept { FReplayBatch = HasNextBatchResult(); }
  bool RanSeveralStatements() const noexcept { return !FBatchResults.empty(); }
  // SetSQL: a new text drops the results left of the one before.
  void SetSQL(const String &Value) override;
  // GetFieldFormatCode: the wire format (0 text, 1 binary) asked for a result column of
  // an internal kind.
  SmallInt GetFieldFormatCode(Word DataType) { return GetFormatCode(DataType, true); }
  Int64 RowsAffected() const noexcept { return FRowsAffected; }
  // LastCommandTag: the first word of the server's completion tag of the last execution
  // ("COMMIT", or "ROLLBACK" for a commit of a failed transaction).
  const String &LastCommandTag() const noexcept { return FLastCommandTag; }
  Int64 LastInsertOID() const noexcept { return FLastInsertOID; }
  Integer LeftmostBracket() const noexcept { return FLeftmostBracket; }
  Integer RightmostBracket() const noexcept { return FRightmostBracket; }
  // GetColumnsInfo: the select list of the rewritten text, each column with a table prefix
  // pointed at the first of TablesInfo whose alias, or (without one) name, the prefix is.
  std::unique_ptr<TRkColumnsInfo> GetColumnsInfo(const TRkTablesInfo &TablesInfo);
  // BuildBatchSQL: the statement for Count rows from row Offset, with "$n" markers or,
  // with ValuesAsText, literal values.
  String BuildBatchSQL(bool ValuesAsText, Integer Count, Integer Offset);

 protected:
  Integer GetBatchIters(Integer Iters) override;
  void InternalExecuteBatch(Integer Iters, Integer Offset) override;

 private:
  // DrainUnreadRows: reads what is left of the answer to Stmt before it is closed; rows of
  // a single result nobody reads are stopped at the server first. The wait is bounded by
  // the statement's Query Timeout (a few seconds without one); past it the connection is
  // given up (a fatal EPgError).
  void DrainUnreadRows(TPgSQLProtocol &P, TPgSQLStatement &Stmt);
  TPgSQLProtocol &GetProtocol();
  TPgSQLProtocol &UsedProtocol();
  TParsedSQLType EffectiveType() const;
  bool OwnCursor() const noexcept { return FCursorRef == FCursor; }
  void InitBindParams();
  void InternalPrepare();
  // RetypedParams: the parameter types to prepare Stmt with again: the bound type of each
  // parameter the server described as text for want of a type, 0 for the others; empty
  // when no parameter changes.
  std::vector<Integer> RetypedParams(TPgSQLStatement &Stmt);
  void InternalExecute();
  void InternalUnprepare();
  bool NeedsOwnConnection();
  void AcquireUsedConnection();
  void ReleaseUsedConnection(bool Rollback);
  void BindParam(TPgSQLNet &Dest, Integer ParamNo, TPgSQLItemDesc &ItemDesc);
  // ParamOfPosition: the parameter and row of marker I (a batch command asks its owner).
  TParamDesc *ParamOfPosition(Integer I, Integer &Row);
  // LiteralValue: the value of Param in row Row as SQL text. With UntypedIntegers an
  // integer goes quoted, so the server reads it as the type its place needs (a boolean
  // column takes 1), as it reads a value bound without a type.
  String LiteralValue(TParamDesc &Param, Integer Row, bool UntypedIntegers = false);
  // The connection's settings a literal is written with, taken once per text.
  struct TLiteralSettings {
    bool UseUnicode = false;
    bool UnicodeServer = true;
    bool EscapeSign = false;
    const Encoding *ClientEncoding = nullptr;
  };
  TLiteralSettings LiteralSettings() const;
  // AppendLiteralValue: as LiteralValue, written at the end of Out.
  void AppendLiteralValue(String &Out, TParamDesc &Param, Integer Row, bool UntypedIntegers,
                          const TLiteralSettings &Settings);
  // SetBatchText: Text as the statement of this batch command, taken over; it holds no
  // markers to scan.
  void SetBatchText(String &&Text);
  // HasValuesList: every marker is inside the one bracketed list after VALUES, so rows can
  // go as more lists of the same statement.
  bool HasValuesList() const;
  void ReadOutParams();
  void DescribeParam(TPgSQLItemDesc &Desc);

  TPgSQLConnection *FPgConnection = nullptr;
  TPgSQLConnection *FUsedConnection = nullptr;
  // FSwapInUse: FUsedConnection is a swap connection taken by this command.
  bool FSwapInUse = false;
  TPgSQLRecordSet *FRecordSet = nullptr;
  Integer FCommandTimeout = 0;
  bool FOIDAsInt = false;
  bool FFieldsAsText = false;
  bool FUseParamTypes = false;
  bool FRoutineIsProcedure = false;  // the routine InitProcParams described
  bool FRoutineGivesRows = true;     // its call returns a row or a set (not void)
  bool FRoutineCall = false;         // the text calls a routine (until the next SetSQL)
  bool FDistinctParams = true;
  bool FExplicitlyPrepared = false;
  // FAutoPreparing: Execute prepares the statement for this one run.
  bool FAutoPreparing = false;
  bool FPrepareForOneRun = false;
  // FDeferredPrepare: the prepare goes out with the execution, in the same request.
  bool FDeferredPrepare = false;
  TPgCursor *FCursor = nullptr;
  TPgCursor *FCursorRef = nullptr;
  Integer FNextCursorIndex = -1;
  bool FNativePreparation = false;
  TProtocolVersion FForcedProtocol = TProtocolVersion::pvAuto;
  bool FUseSimpleProtocol = false;
  Int64 FLastInsertOID = 0;
  Int64 FRowsAffected = 0;
  String FLastCommandTag;
  std::vector<TParamDesc *> FBindParamRefs;
  Integer FBindParamsCount = 0;
  Integer FOutParamsCount = 0;
  Integer FLeftmostBracket = 0;
  Integer FRightmostBracket = 0;
  // The used connection's wire settings, taken once per execution.
  TPgWireSettings FWireSettings;
  std::vector<TPgBatchResult> FBatchResults;
  size_t FBatchNext = 0;
  bool FReplayBatch = false;
  String FSeveralCheckedSQL;
  bool FSeveralStatements = false;
  bool FSeparateResults = false;
  // The length per row of the last batch text, to size the next at once.
  size_t FBatchTextPerRow = 0;
};

}  // namespace qn
