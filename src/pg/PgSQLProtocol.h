// The client side of the PostgreSQL frontend/backend protocol for one connection: the
// transport choice, SSL request and startup, authentication, the message loop that reads
// backend messages and dispatches them by type, cancel requests, and the simple-query and
// fetch path of statements.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/RkVioHandler.h"
#include "net/RkVioOptions.h"
#include "pg/PgCatalogCache.h"
#include "pg/PgError.h"
#include "pg/PgSQLFunc.h"
#include "pg/PgSQLNet.h"
#include "pg/PgSQLStatement.h"
#include "runtime/ByteReader.h"
#include "runtime/SyncObjs.h"

namespace qn {

class TPgScramSha256;
class TPgSQLReader;
class TPgSQLReadStream;

enum class TPgProtocolState : uint8_t {
  psNone = 0,
  psError = 1,
  psAuthenticating = 2,
  psAuthenticated = 3,
  psBackendParemeters = 4,  // never entered
  psIsReadyForQuery = 5,
  psStmtPreparing = 6,
  psStmtBinding = 7,  // never entered
  psStmtExecuting = 8,
  psStmtFetching = 9,
  psFunctionExecuting = 10,
  psFunctionExecuted = 11,
  psCopyIn = 12,
};

// TPgSSLMode: the SSL mode, in the order of the connection's own mode.
enum class TPgSSLMode : uint8_t {
  smDisable = 0,
  smRequire = 1,
  smPrefer = 2,
  smAllow = 3,
  smVerifyCA = 4,
  smVerifyFull = 5,
};

// The steps of authentication; see PgSQLProtocolAuth.cpp.
enum class TPgAuthState : uint8_t {
  ReadRequest,
  AnswerRequest,
  ReadSASLContinue,
  AnswerSASLContinue,
  ReadSASLFinal,
  CheckSASLFinal,
  ReadSSPIContinue,
  AnswerSSPIContinue,
};
// StateName: the step's name for logs.
const char *StateName(TPgAuthState State) noexcept;
// TPgAuthWait: what a step waits for before the next one runs: an AuthenticationRequest
// (any other message but an error ends the exchange), any messages up to the next
// AuthenticationRequest (failures become "Authentication failed" for the final SASL
// message), the send of what it wrote, nothing, or the end of the exchange.
enum class TPgAuthWait : uint8_t { Request, Messages, FinalMessages, Write, Nothing, Done };

using TPgProtocolNoticeEvent = std::function<void(TPgErrors &Errors)>;
using TPgProtocolNotificationEvent = std::function<void(const String &Name, Integer PID, const String &PayLoad)>;

// Server character sets by Windows code page.
// GetCodePageByCharset: the code page of a PostgreSQL character-set name (any case); 0 for
// an empty or unknown name.
Cardinal GetCodePageByCharset(StringView Name) noexcept;
// GetCharsetByCodePage: the PostgreSQL name of a code page; empty when none.
String GetCharsetByCodePage(Cardinal CodePage);
// GetSystemCharset: the name of the process code page (UTF8 here).
String GetSystemCharset();

// TPgIOHandlerFactory: makes the TLS and SSH handlers and the HTTP tunnel transport the
// engine runs its transports through; the driver layer supplies it.
class TPgIOHandlerFactory {
 public:
  virtual ~TPgIOHandlerFactory() = default;
  // CreateSSLHandler: a TLS handler; given an SSH handler, TLS runs inside its channel and
  // the TLS handler owns it.
  virtual std::unique_ptr<TRkIOHandler> CreateSSLHandler(std::unique_ptr<TRkIOHandler> SSHHandler) = 0;
  virtual std::unique_ptr<TRkIOHandler> CreateSSHHandler() = 0;
  // CreateHttpVio: the HTTP tunnel transport over Handler (not connected yet).
  virtual std::unique_ptr<TRkVio> CreateHttpVio(TRkIOHandler &Handler, const THttpOptions *HttpOptions,
                                                const TProxyOptions *ProxyOptions, const String &Server, Integer Port,
                                                TIPVersion IPVersion) = 0;
};

// TPgSQLCriticalSection: the engine's lock; re-entrant, so a request may run inside another
// one of the same thread.
class TPgSQLCriticalSection : public TCriticalSection {};

class TPgSQLProtocol {
 public:
  virtual ~TPgSQLProtocol();
  TPgSQLProtocol(const TPgSQLProtocol &) = delete;
  TPgSQLProtocol &operator=(const TPgSQLProtocol &) = delete;

  // ---- Settings.
  // SetSSLOptions: the mode and option objects for the next transports (not owned; they
  // must outlive the engine's use of them). IOHandler is not used: the engine makes its own
  // handlers through the factory.
  void SetSSLOptions(TPgSSLMode SSLMode, TRkIOHandler *IOHandler, THttpOptions *HttpOptions,
                     TProxyOptions *ProxyOptions, TSSLOptions *SSLOptions, TSSHOptions *SSHOptions);
  TPgSSLMode SSLMode() const noexcept { return FSSLMode; }
  // SetIOHandlerFactory: not owned.
  void SetIOHandlerFactory(TPgIOHandlerFactory *Factory) noexcept { FIOHandlerFactory = Factory; }
  // SetDefaultIOHandlerFactory: the factory of every engine that was given none (not owned;
  // the driver layer installs its own once).
  static void SetDefaultIOHandlerFactory(TPgIOHandlerFactory *Factory) noexcept;
  void SetUseUnicode(bool Value);
  void SetClientEncoding(Encoding *Value) { FNet->SetClientEncoding(Value); }
  void SetImmediateNotices(bool Value) noexcept { FImmediateNotices = Value; }
  Integer GetBackendPID() const noexcept { return FProcessID; }
  // GetServerParameter: the value of a ParameterStatus name (any case); empty when none.
  String GetServerParameter(StringView Name) const;
  bool HasMoreResultSets() const noexcept { return FHasMoreResultSets; }
  // TransactionStatus: the server's transaction state at its last ReadyForQuery: 'I' idle,
  // 'T' in a transaction block, 'E' in a failed one.
  AnsiChar TransactionStatus() const noexcept { return FTransactionStatus; }
  // TransactionEnds: how many times the server reported itself outside a transaction; a
  // value that changed means every transaction-bound handle (a large-object descriptor)
  // has ended.
  UInt64 TransactionEnds() const noexcept { return FTransactionEnds; }
  // CatalogChanges: grows with every command that may have changed the catalog or the
  // search path, and again with a rollback in the transaction that ran one; answers kept
  // from catalog queries hold while it stays the same.
  UInt64 CatalogChanges() const noexcept { return FCatalogChanges.load(std::memory_order_acquire); }
  // SetCatalogNeutral: while set (under the protocol's lock), the commands that complete are
  // known to change nothing kept (the driver's own SET TRANSACTION).
  void SetCatalogNeutral(bool Value) noexcept { FCatalogNeutral = Value; }
  // SetTimeout: the attached transport's time-out in seconds; EAssertionFailed without one.
  void SetTimeout(Integer Value);
  // Reset: a new message buffer (the transport of the old one is closed and freed).
  void Reset();

  // ---- Connection.
  // Connect: opens the session; on return the engine is ready for queries and the server
  // version is known. Raises EPgError for transport and server failures.
  void Connect(const String &Server, Integer Port, Integer ConnectionTimeout, const String &Database,
               const String &UserName, const String &Password, const String &ApplicationName, TIPVersion IPVersion);
  // Disconnect: sends Terminate and drops the transport.
  void Disconnect();
  // RequestCancel: asks the server, on a second transport, to cancel the running
  // statement. Meant to be called from another thread; touches only the settings and the
  // backend key. With WaitForServer it returns once the server has passed the request on
  // (it closes that transport then; bounded to 2 s), so the request cannot reach a
  // statement sent after it.
  void RequestCancel(bool WaitForServer = false);

  // ---- Requests.
  // Lock: enters the engine's lock and answers it, once the background reader has stopped;
  // Unlock leaves it.
  TPgSQLCriticalSection &Lock();
  void Unlock();
  // ProcessMessageQueue: the message loop. With WhileEqual false it runs until a message of
  // type RequiredResponse has been handled or a handler stops it (0: only handlers stop
  // it); with WhileEqual true it handles at least one message and goes on while the one
  // just handled had that type; with Wait it runs until TerminateMessageLoop. Collected
  // notices go to OnNotice, then a pending server error is raised.
  void ProcessMessageQueue(AnsiChar RequiredResponse, bool WhileEqual, bool Wait);
  // TerminateMessageLoop: ends a waiting loop (from another thread).
  void TerminateMessageLoop();

  // ---- Message level.
  virtual void BeginMessage(AnsiChar Type);
  virtual void EndMessage();
  // FlushMessage: sends what is buffered; false when nothing was.
  virtual bool FlushMessage();
  // ProcessMessage: handles one backend message whose type byte has been read; answers
  // whether the loop goes on.
  virtual bool ProcessMessage(AnsiChar Type);
  virtual Integer ReadMessageLength() = 0;
  // ReadError: reads an ErrorResponse (IsError) or NoticeResponse body.
  virtual std::unique_ptr<EPgError> ReadError(bool IsError, bool UseClientEncoding) = 0;
  virtual void SendStartupMessage(const String &Database, const String &UserName, const String &ApplicationName) = 0;
  virtual void ReadRowDescription() = 0;
  virtual void ReadParameterDescription() = 0;
  virtual void ReadNotification() = 0;
  // ReadDataRow: reads the announced DataRow, handing each column to FetchFieldProc (the
  // row is skipped without one).
  virtual void ReadDataRow(TPgSQLStatement &Stmt, Integer RowNo, void *FetchBlock,
                           const TFetchFieldProc &FetchFieldProc) = 0;
  // ReadDataRowToStream: hands the announced DataRow's columns, as received, to Stream.
  virtual void ReadDataRowToStream(TPgSQLStatement &Stmt, TPgSQLReadStream &Stream) = 0;
  virtual void ReadCommandComplete();
  // NoteCatalogChange: counts a command that may have changed the catalog, and a rollback
  // of a transaction that ran one.
  void NoteCatalogChange(TPgCommandTagKind Kind) noexcept {
    if (Kind == TPgCommandTagKind::tkCatalog && !FCatalogNeutral) {
      FCatalogChangeOpen = true;
      FCatalogChanges.fetch_add(1, std::memory_order_acq_rel);
    } else if (Kind == TPgCommandTagKind::tkRollback && FCatalogChangeOpen) {
      FCatalogChanges.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  virtual bool IsReaderSupported() { return false; }
  // Reader: the background row reader of this engine.
  TPgSQLReader &Reader() noexcept { return *FReader; }

  // ---- Statements.
  virtual void CloseStmt(TPgSQLStatement &Stmt);
  virtual void ExecuteStmt(TPgSQLStatement &Stmt, const String &SQL, TParsedSQLType ParsedSQLType);
  virtual void ReExecuteStmt(TPgSQLStatement &Stmt);
  virtual void PrepareStmt(TPgSQLStatement &Stmt, const String &SQL, TParsedSQLType ParsedSQLType,
                           const std::vector<Integer> &ParamTypes);
  virtual void UnPrepareStmt(TPgSQLStatement &Stmt);
  virtual void BindPreparedStmt(TPgSQLStatement &Stmt, const TBindParamProc &BindParamProc);
  virtual void ExecutePreparedStmt(TPgSQLStatement &Stmt);
  virtual void BindExecutePreparedStmt(TPgSQLStatement &Stmt, const TBindParamProc &BindParamProc, bool IsCursor);
  // TakeStalePlan: true, once, after an execution of a kept statement failed only because
  // another session changed its result columns, with no transaction block open: nothing
  // ran, and the text may be described and run again.
  bool TakeStalePlan() noexcept {
    const bool Stale = FStalePlan;
    FStalePlan = false;
    return Stale;
  }
  // LostKeptPlan: Stmt was prepared under a kept name that has been dropped since (after a
  // change of the session or a refused plan); its columns may differ now.
  bool LostKeptPlan(const TPgSQLStatement &Stmt) const {
    return Stmt.FSharesKeptName && !IsKeptStatementName(Stmt.FStatementName);
  }
  // ParseBindExecuteStmt: a statement without parameters that returns no rows, prepared and
  // run in one request; on return it is prepared as by PrepareStmt.
  virtual void ParseBindExecuteStmt(TPgSQLStatement &Stmt, const String &SQL, TParsedSQLType ParsedSQLType);
  virtual void Ping(bool ProcessResponse) = 0;
  // FetchStmt: reads up to Rows rows into the block (PrefetchedRows are there already);
  // answers the new number of rows in the block.
  virtual Integer FetchStmt(TPgSQLStatement &Stmt, Integer Rows, Integer PrefetchedRows, void *FetchBlock,
                            const TFetchFieldProc &FetchFieldProc);

  // ---- Server functions and large objects (PgSQLProtocolFunc.cpp).
  // CallServerFunc: calls the function FuncOID with binary arguments and a binary result of
  // OutParam.DataType; a server error is raised once the server is ready again. A result
  // larger than a buffer result's capacity is a protocol failure. Refused on Redshift,
  // which has no function calls.
  virtual void CallServerFunc(Integer FuncOID, const TPgSQLFuncParams &InParams, TPgSQLFuncParam &OutParam);
  // CallServerFuncInt: integer arguments and an integer result.
  void CallServerFuncInt(Integer FuncOID, std::initializer_list<Integer> InParams, Integer &OutParam);
  // Large-object operations; the first one looks the function OIDs up once per engine.
  Integer lo_create(Integer Mode);
  Integer lo_open(Integer ObjOID, Integer Mode);
  Integer lo_write(Integer ObjHandle, const void *Buffer, Integer Count);
  // lo_read: up to Count bytes into Buffer; answers their number.
  Integer lo_read(Integer ObjHandle, void *Buffer, Integer Count);
  Integer lo_lseek(Integer ObjHandle, Integer Offset, Integer Origin);
  Integer lo_tell(Integer ObjHandle);
  Integer lo_close(Integer ObjHandle);
  Integer lo_unlink(Integer ObjOID);
  // lo_truncate: 0 without a call when the server has no lo_truncate.
  Integer lo_truncate(Integer ObjHandle, Integer Size);
  // LargeObjectsAPI: the OIDs found (null before the first large-object operation).
  const TPgSQLLargeObjectsAPI *LargeObjectsAPI() const noexcept { return FLargeObjectsAPI.get(); }

  // MaxKeptStatements: how many texts a session keeps parsed on the server.
  static constexpr size_t MaxKeptStatements = 64;

  // NewStatementID: "ST" + a number unique to this engine + the statement counter.
  String NewStatementID();
  static String FetchCursorSQL(const String &Name, bool FetchAll, Integer Count);
  // SimpleQuery: sends one Query message; with Process, reads up to the first DataRow or to
  // ReadyForQuery.
  void SimpleQuery(TPgSQLStatement &Stmt, const String &SQL, bool Process);
  // ExecuteBatch: runs a text of several statements as one Query and reads every result to
  // ReadyForQuery into Results, in order; a server error of any of them is raised.
  void ExecuteBatch(TPgSQLStatement &Stmt, const String &SQL, std::vector<TPgBatchResult> &Results);
  // ApplyBatchResult: Stmt describes R (taken from it) as if it had just run: its columns, row
  // count and, for a result set, its rows in the read stream.
  static void ApplyBatchResult(TPgSQLStatement &Stmt, TPgBatchResult &R);

  static Int64 LastInsertOID(const TPgSQLStatement &Stmt) noexcept { return Stmt.FLastInsertOID; }
  static Int64 GetRowsAffected(const TPgSQLStatement &Stmt) noexcept { return Stmt.FRowsAffected; }
  static void SetRowsAffected(TPgSQLStatement &Stmt, Int64 Value) noexcept { Stmt.FRowsAffected = Value; }
  static const String &StatementType(const TPgSQLStatement &Stmt) noexcept { return Stmt.FStmtType; }
  static bool NoData(const TPgSQLStatement &Stmt) noexcept { return Stmt.FNoData; }
  // Suspended: the result of a row-limited statement may go on past the rows read so far.
  static bool Suspended(const TPgSQLStatement &Stmt) noexcept { return !Stmt.FFetchAll && Stmt.FSuspended; }
  static bool RowsReturn(const TPgSQLStatement &Stmt) noexcept;
  static bool IsVoidFunc(const TPgSQLStatement &Stmt) noexcept;

  // ---- Properties.
  TPgSQLNet &Net() noexcept { return *FNet; }
  TPgProtocolState ProtocolState() const noexcept { return FProtocolState; }
  const String &ServerVersionFull() const noexcept { return FServerVersionFull; }
  const String &ServerVersion() const noexcept { return FServerVersion; }
  Integer MajorServerVersion() const noexcept { return FMajorServerVersion; }
  Integer MinorServerVersion() const noexcept { return FMinorServerVersion; }
  const String &MessagesCharset() const noexcept { return FMessagesCharset; }
  void SetMessagesCharset(const String &Value);
  bool IsRedshiftServer() const noexcept { return FIsRedshiftServer; }
  bool IsQuestDBServer() const noexcept { return FIsQuestDBServer; }
  void SetIsQuestDBServer(bool Value) noexcept { FIsQuestDBServer = Value; }
  void SetOnNotice(TPgProtocolNoticeEvent Value) { FOnNotice = std::move(Value); }
  void SetOnNotification(TPgProtocolNotificationEvent Value) { FOnNotification = std::move(Value); }
  TPgBufferProvider &BufferProvider() noexcept { return FBufferProvider; }
  // LastMessageBody: the body of the last message read whole (for instance the
  // FunctionCallResponse the loop stopped at); valid until the next message.
  TByteReader LastMessageBody() const noexcept { return TByteReader(FMessage.data(), FMessageLen); }
  // IsBroken: a transport or protocol failure left the stream unusable; every further
  // request raises that failure until the engine is reset or reconnected.
  bool IsBroken() const noexcept { return FBrokenError != nullptr; }
  // GiveUpStream: the rest of the server's answer cannot be read in time, so the stream is
  // out of step for good: marks the engine broken and raises EPgError (sFatal, Msg).
  [[noreturn]] void GiveUpStream(const String &Msg) { ProtocolFault(Msg); }

 protected:
  TPgSQLProtocol();

  void SetProtocolState(TPgProtocolState State, TPgSQLStatement *Stmt = nullptr);
  // SetActiveStmt: a statement knows while it is the active one, so freeing it clears the
  // engine's reference.
  void SetActiveStmt(TPgSQLStatement *Stmt) noexcept;
  // ExecuteRound: asks a suspended result for up to MaxRows more rows (a FETCH of the
  // cursor here; an Execute of the portal on the extended protocol).
  virtual void ExecuteRound(TPgSQLStatement &Stmt, Integer MaxRows);
  TPgSQLStatement *ActiveStmt() const noexcept { return FActiveStmt; }

  // ReadMessageBody: reads the length and the whole body of a message of Type; answers a
  // reader over it. A length below 4, or above the limit of a short message type, is a
  // protocol failure.
  virtual TByteReader ReadMessageBody(AnsiChar Type);
  // SkipAnnouncedDataRow: reads past a row nobody fetched.
  virtual void SkipAnnouncedDataRow();
  TByteReader ReadMessageBodyOfLength(AnsiChar Type, Integer Length);
  // ExpectEnd: a protocol failure unless the reader is exhausted (and Ok).
  void ExpectEnd(bool Ok, const TByteReader &Body, AnsiChar Type);
  // Malformed: the protocol failure for a message of Type that does not parse.
  [[noreturn]] void Malformed(AnsiChar Type);
  // UnexpectedMessage: a well-framed message of Type (its body read) that the request did
  // not allow: the request ends with a protocol-violation error once the server is ready.
  void UnexpectedMessage(AnsiChar Type, const String &What);
  // ProtocolFault: marks the engine broken and raises EPgError (sFatal, Msg).
  [[noreturn]] void ProtocolFault(const String &Msg);
  // NoteFailure: called with an exception escaping the stream: marks the engine broken.
  void NoteFailure(const std::exception &E);
  void CheckUsable() const;
  // DecodeText: bytes of a message in an encoding.
  static String DecodeText(std::span<const uint8_t> Bytes, const Encoding &Enc);
  const Encoding &ClientEncodingOrDefault() const noexcept;

  // ---- Statements kept on the server between requests.
  // TPgKeptStatement: a statement parsed once under its own name and described, kept for
  // every later statement of the same text and parameter types on this session.
  struct TPgKeptStatement {
    String Key;
    String Name;
    Integer ParamsCount = 0;
    TPgSQLItemDescs Params;
    Integer FieldsCount = 0;
    TPgSQLItemDescs Fields;
  };
  static String KeptStatementKey(const String &SQL, const std::vector<Integer> &ParamTypes);
  // FindKeptStatement: the entry of Key, made the most recent; null when none.
  const TPgKeptStatement *FindKeptStatement(const String &Key);
  // KeepStatement: enters what Stmt's prepare learnt under Key; the least recent entry
  // beyond the limit is closed with the next request.
  void KeepStatement(const String &Key, const TPgSQLStatement &Stmt);
  bool IsKeptStatementName(const String &Name) const;
  // ForgetKeptStatement: the entry named Name goes, and its statement is closed with the
  // next request.
  void ForgetKeptStatement(const String &Name);
  // DropKeptStatements: every entry goes (the session ran something that may change what
  // a text means); their statements are closed with the next request.
  void DropKeptStatements();
  // QueueClose: a Close of portal ('P') or statement ('S') Name, sent ahead of the next
  // extended request instead of in a round trip of its own.
  void QueueClose(AnsiChar Kind, const String &Name);
  // WriteClosesAhead: before a simple query, the queued closes with a Sync of their own, in
  // the same write as the query; true when there were any (their answer, up to its
  // ReadyForQuery, comes first).
  virtual bool WriteClosesAhead() { return false; }
  // ClosesSent: the closes written with the request have gone out.
  void ClosesSent() noexcept;
  // ForgetServerState: a new session has no statements and nothing to close.
  void ForgetServerState() noexcept;

  std::list<TPgKeptStatement> FKept;  // most recent first
  std::unordered_map<String, std::list<TPgKeptStatement>::iterator> FKeptIndex;
  std::vector<std::pair<AnsiChar, String>> FPendingCloses;
  // FWrittenCloses: how many of FPendingCloses the request being written carries; they
  // leave the queue once it has gone out.
  size_t FWrittenCloses = 0;
  bool FStalePlan = false;

  // Authentication answers (3.0 message forms).
  virtual void SendPassword(const String &Password) = 0;
  virtual void SendCryptPassword(const String &Password, std::span<const uint8_t> Salt) = 0;
  virtual void SendMD5Password(const String &UserName, const String &Password, std::span<const uint8_t> Salt) = 0;
  virtual void SendSASLInitialResponse(const TPgScramSha256 &Scram) = 0;
  virtual void SendSASLResponse(const AnsiString &ClientFinal) = 0;
  // StartSSPI / ContinueSSPI: the two client tokens of integrated authentication.
  virtual void StartSSPI() = 0;
  virtual void ContinueSSPI(std::span<const uint8_t> ServerToken) = 0;

  // Authenticate: runs the authentication exchange until AuthenticationOk.
  void Authenticate(const String &UserName, const String &Password);

  TPgSQLCriticalSection FLock;
  String FServer;
  Integer FPort = 0;
  Integer FConnectionTimeout = 0;
  // FConnectUntil: while a connect runs, the deadline every stage of it shares.
  TRkIOHandler::TConnectDeadline FConnectUntil;
  Integer FKey = 0;
  Integer FProcessID = 0;
  // FServerDefaults: ParameterStatus values by name upper-cased in ASCII (names compare
  // without case), so each message costs the same however many came before.
  std::unordered_map<String, String> FServerDefaults;
  const Encoding *FMessagesEncoding = nullptr;
  String FServerVersionFull;
  String FServerVersion;
  Integer FMajorServerVersion = 0;
  Integer FMinorServerVersion = 0;
  bool FIsRedshiftServer = false;
  bool FIsQuestDBServer = false;
  Int64 FStmtCounter = 0;
  TPgProtocolNoticeEvent FOnNotice;
  TPgProtocolNotificationEvent FOnNotification;
  std::atomic<bool> FTerminated{false};
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  String FMessagesCharset;
  THttpOptions *FHttpOptions = nullptr;
  TProxyOptions *FProxyOptions = nullptr;
  TSSLOptions *FSSLOptions = nullptr;
  TSSHOptions *FSSHOptions = nullptr;
  TPgSSLMode FSSLMode = TPgSSLMode::smDisable;
  TPgIOHandlerFactory *FIOHandlerFactory = nullptr;
  // Declared before FNet: the transports FNet owns use it until they are freed.
  std::unique_ptr<TRkIOHandler> FNewIOHandler;
  std::unique_ptr<TPgSQLNet> FNet;
  TPgNetBufferProvider FBufferProvider;
  // Freed first: its thread reads through FNet.
  std::unique_ptr<TPgSQLReader> FReader;
  TPgProtocolState FProtocolState = TPgProtocolState::psNone;
  TPgSQLStatement *FActiveStmt = nullptr;
  bool FHasMoreResultSets = false;
  AnsiChar FTransactionStatus = 'I';
  UInt64 FTransactionEnds = 0;
  std::atomic<UInt64> FCatalogChanges{0};
  bool FCatalogChangeOpen = false;  // a catalog change in the transaction not yet ended
  bool FCatalogNeutral = false;
  // A DataRow has been announced and its body not read yet.
  bool FDataRowAnnounced = false;
  // Rows may come now: a RowDescription or an Execute opened a result that no
  // CommandComplete, PortalSuspended or ReadyForQuery has ended yet.
  bool FRowsAllowed = false;
  // A message the request did not allow came: the rest of its answer is skipped up to
  // ReadyForQuery, so the session stays in step, and the request ends with an error.
  bool FDrainToReady = false;
  std::unique_ptr<EPgError> FActiveError;
  std::unique_ptr<TPgErrors> FActiveNotices;
  bool FImmediateNotices = false;
  std::unique_ptr<EPgError> FBrokenError;
  // Kept from the first large-object operation on, across reconnects.
  std::unique_ptr<TPgSQLLargeObjectsAPI> FLargeObjectsAPI;
  // The body of the last message read whole; FMessageLen bytes of it are valid.
  TBytes FMessage;
  size_t FMessageLen = 0;

 private:
  void InstallReceiveTimeout();
  struct TAuthContext;

  std::unique_ptr<TRkVio> CreateVio();
  // RequestSSL: true when the session runs TLS from here on.
  bool RequestSSL(TPgSQLNet &Net);
  // TPgTlsTry: how a login attempt starts: as the SSL mode says, or, trying again after a
  // refusal, with TLS (allow) or in clear (prefer).
  enum class TPgTlsTry { ttAsMode, ttWithTls, ttInClear };
  // StartSession: true when the session runs TLS.
  bool StartSession(TPgTlsTry Try, const String &Database, const String &UserName, const String &ApplicationName);
  void ReadServerVersion();
  void InitLargeObjectsAPI();
  TPgIOHandlerFactory &Factory();
  bool SSLEnabled() const noexcept;
  void ReadParameterStatus();
  void ReadNotice();
  void DeliverNotices();
  void SkipEmptyBody(AnsiChar Type);

  TPgAuthWait DoReadRequest(TAuthContext &Ctx);
  TPgAuthWait DoAnswerRequest(TAuthContext &Ctx);
  TPgAuthWait DoReadSASLContinue(TAuthContext &Ctx);
  TPgAuthWait DoAnswerSASLContinue(TAuthContext &Ctx);
  TPgAuthWait DoReadSASLFinal(TAuthContext &Ctx);
  TPgAuthWait DoCheckSASLFinal(TAuthContext &Ctx);
  TPgAuthWait DoReadSSPIContinue(TAuthContext &Ctx);
  TPgAuthWait DoAnswerSSPIContinue(TAuthContext &Ctx);
  void ReadAuthenticationRequest(TAuthContext &Ctx);
  void TakeAuthenticationRequest(TAuthContext &Ctx);

  UInt64 FEngineNumber;

  friend class TPgSQLStatement;
};

}  // namespace qn
