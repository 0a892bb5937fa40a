// TRkConnection: the database-neutral connection: login values, the transport option
// objects, the internal transaction, the dialect object, the user's data-type mapping
// rules, one cached internal command and record set, the error and reconnect protocol and
// the numbered connection properties. A database layer derives the working class.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>

#include "convert/MapRules.h"
#include "net/RkVioHandler.h"
#include "net/RkVioOptions.h"
#include "rowstore/SortColumn.h"
#include "runtime/SyncObjs.h"
#include "runtime/System.h"
#include "runtime/Variants.h"
#include "session/RkCommand.h"
#include "session/RkRecordSet.h"
#include "session/RkTransaction.h"
#include "sqltext/SQLInfo.h"

namespace qn {

class TDBObject;
class TRkConnection;
class TRkConnector;

// TConnLostCause: what was running when the connection was lost.
enum class TConnLostCause : uint8_t {
  clUnknown,
  clExecute,
  clOpen,
  clRefresh,
  clApply,
  clServiceQuery,
  clTransStart,
  clConnectionApply,
  clConnect
};

enum class TTimeKind : uint8_t { tkLocal, tkUTC };

// TErrorProc: the error handler. It may clear Fail to suppress the error, and set
// Reconnect (with Reexecute to have the operation repeated); ReconnectAttempt counts the
// attempts made so far.
using TErrorProc = std::function<void(const Exception &E, bool &Fail, bool &Reconnect, bool &Reexecute,
                                      Integer ReconnectAttempt, TConnLostCause &ConnLostCause)>;
using TInfoMessageProc = std::function<void(const Exception &E)>;
using TReconnectProc = std::function<void()>;
using TGetPooledConnection = std::function<TRkConnection *()>;

// EFailOver: raised after a successful reconnect so that the caller repeats its operation.
class EFailOver : public Exception {
 public:
  explicit EFailOver(TConnLostCause Cause) : Exception(String()), FConnLostCause(Cause) {}
  TConnLostCause ConnLostCause() const noexcept { return FConnLostCause; }

 private:
  TConnLostCause FConnLostCause;
};

// TRkConnectionClass: the class reference of a connection class and its class operations,
// usable without an instance.
struct TRkConnectionClass {
  std::unique_ptr<TRkConnection> (*Create)();
  const TRkCommandClass &(*GetCommandClass)();
  TRkRecordSetClass (*GetRecordSetClass)();
  TRkTransactionClass (*GetTransactionClass)();
  TRkMapRulesClass (*GetMapRulesClass)();
};

template <class T>
const TRkConnectionClass &RkConnectionClass() {
  static const TRkConnectionClass Class{[]() -> std::unique_ptr<TRkConnection> {
                                          if constexpr (std::is_abstract_v<T>) {
                                            return nullptr;
                                          } else {
                                            return std::make_unique<T>();
                                          }
                                        },
                                        &T::GetCommandClass, &T::GetRecordSetClass, &T::GetTransactionClass,
                                        &T::GetMapRulesClass};
  return Class;
}

// TRkConnection. A derived class passes its class reference to the constructor, which
// creates the internal transaction and the mapping rules from it, and disconnects in its
// own destructor (the base's destructor can no longer reach the derived Disconnect).
//
// Thread safety: FCommandLock guards only the two cache slots; everything else is used by
// the thread that owns the connection.
// TPropValue: the kind of value a property takes and gives.
enum class TPropValue : Byte { vkNone, vkText, vkBoolean, vkInteger };

// TPropEntry: one SetProp/GetProp property of a connection class TConn: its id, its
// value kind, and what setting and reading it do (null: the class does not take it,
// and leaves it to its base).
template <class TConn>
struct TPropEntry {
  Integer Prop;
  TPropValue Value;
  void (*Set)(TConn &C, const Variant &V);
  void (*Get)(TConn &C, Variant &V);
};

template <class TConn, size_t N>
constexpr bool PropTableIsSorted(const TPropEntry<TConn> (&Table)[N]) {
  for (size_t I = 1; I < N; ++I) {
    if (Table[I - 1].Prop >= Table[I].Prop) {
      return false;
    }
  }
  return true;
}

// FindProp: the entry of Prop in a table sorted by id, or nullptr.
template <class TConn, size_t N>
const TPropEntry<TConn> *FindProp(const TPropEntry<TConn> (&Table)[N], Integer Prop) noexcept {
  const TPropEntry<TConn> *Found =
      std::lower_bound(Table, Table + N, Prop, [](const TPropEntry<TConn> &E, Integer P) { return E.Prop < P; });
  return Found != Table + N && Found->Prop == Prop ? Found : nullptr;
}

class TRkConnection {
  friend struct TRkConnectionProps;

 public:
  explicit TRkConnection(const TRkConnectionClass &Class);
  virtual ~TRkConnection();
  TRkConnection(const TRkConnection &) = delete;
  TRkConnection &operator=(const TRkConnection &) = delete;

  // GetMapRulesClass: the base gives the base command class's, TRkMapRules.
  static TRkMapRulesClass GetMapRulesClass() { return TRkCommand::GetMapRulesClass(); }

  const TRkConnectionClass &ClassType() const noexcept { return *FClass; }

  // CreateObject: "Operation is not supported by the database".
  virtual TDBObject *CreateObject(Word DataType, TRkTransaction *Transaction);
  // DoError: asks the error handler about E and carries out the reconnects it requests;
  // raises EFailOver when a reconnect succeeded and the handler wants the operation
  // repeated. Without a handler nothing changes.
  virtual void DoError(const Exception &E, bool &Fail);
  // Connect: the base part, called by a derived class after its own connect: notes the
  // connection time and marks the connection valid.
  virtual void Connect(const String &ConnectString);
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  // Assign: login values, the BCD and UUID switches, the time kind, the error handler, the
  // transport handler, and copies of the four option objects.
  virtual void Assign(const TRkConnection &Source);
  virtual void AssignConnect(TRkConnection &Source) = 0;
  virtual TRkTransaction &GetInternalTransaction() { return *FInternalTransaction; }
  virtual void SetIsolationLevel(TRkIsolationLevel Value) { FIsolationLevel = Value; }
  virtual void SetUsername(const String &Value) { FUsername = Value; }
  virtual void SetPassword(const String &Value) { FPassword = Value; }
  virtual void SetServer(const String &Value) { FServer = Value; }
  virtual bool CheckIsValid() = 0;
  virtual String GetServerVersion() = 0;
  virtual String GetServerVersionFull() = 0;
  virtual String GetClientVersion() = 0;
  virtual TRkConnector *GetConnector() { return nullptr; }
  virtual bool CanChangeDatabase() { return true; }
  // SupportsSavepoints: the server runs SAVEPOINT, RELEASE and ROLLBACK TO, so a failed
  // step inside an open transaction can be undone alone.
  virtual bool SupportsSavepoints() { return true; }
  virtual bool GetIdentityOnDemand() { return false; }
  // BackslashEscapes: whether the server reads a backslash in a string literal as an
  // escape, so that the statement text is scanned the same way.
  virtual bool BackslashEscapes() const { return false; }
  // SetProp / GetProp: True for the ids the connection handles; any other id fails an
  // assertion whose text is the id.
  virtual bool SetProp(Integer Prop, const Variant &Value);
  virtual bool GetProp(Integer Prop, Variant &Value);

  // GetSQLInfo: the dialect object, created on first use.
  const TSQLInfo &GetSQLInfo();

  // GetCommand: the cached internal command, or a new one; the caller owns it until it
  // hands it back with ReleaseCommand, which keeps one command cached and frees others.
  std::unique_ptr<TRkCommand> GetCommand();
  void ReleaseCommand(std::unique_ptr<TRkCommand> &Command);
  // ExecuteSQL: one statement on an internal command.
  void ExecuteSQL(const String &SQL);
  // GetRecordSet / ReleaseRecordSet: the same for the internal record set; releasing
  // closes it first (a failing close frees it and passes the error on).
  std::unique_ptr<TRkRecordSet> GetRecordSet();
  void ReleaseRecordSet(std::unique_ptr<TRkRecordSet> &RecordSet);
  // OpenRecordSet: an internal record set opened on SQL; null when the query returned no
  // rows. A record set returned must be given back with ReleaseRecordSet.
  std::unique_ptr<TRkRecordSet> OpenRecordSet(const String &SQL);

  bool GetConnected() const noexcept { return FConnected; }
  // SetConnected: Connect with an empty connect string, or Disconnect.
  void SetConnected(bool Value);
  const String &GetUsername() const noexcept { return FUsername; }
  const String &GetPassword() const noexcept { return FPassword; }
  const String &GetServer() const noexcept { return FServer; }
  const String &GetDatabase() const noexcept { return FDatabase; }

  TRkMapRules &DataTypeMap() noexcept { return *FDataTypeMap; }
  THttpOptions &HttpOptions() noexcept { return *FHttpOptions; }
  TProxyOptions &ProxyOptions() noexcept { return *FProxyOptions; }
  TSSLOptions &SSLOptions() noexcept { return *FSSLOptions; }
  TSSHOptions &SSHOptions() noexcept { return *FSSHOptions; }
  TRkIOHandler *IOHandler() const noexcept { return FIOHandler; }
  void SetIOHandler(TRkIOHandler *Value) noexcept { FIOHandler = Value; }

  void SetOnError(TErrorProc Value) { FOnError = std::move(Value); }
  void SetOnInfoMessage(TInfoMessageProc Value) { FOnInfoMessage = std::move(Value); }
  void SetOnReconnectError(TReconnectProc Value) { FOnReconnectError = std::move(Value); }
  void SetOnReconnectSuccess(TReconnectProc Value) { FOnReconnectSuccess = std::move(Value); }
  void SetGetPooledConnection(TGetPooledConnection Value) { FGetPooledConnection = std::move(Value); }

  Cardinal ConnectionTime() const noexcept { return FConnectionTime; }
  bool IsValid() const noexcept { return FIsValid; }
  bool Reconnected() const noexcept { return FReconnected; }
  bool AutoCommit() const noexcept { return FAutoCommit; }
  bool ConvertEOL() const noexcept { return FConvertEOL; }
  bool DisconnectedMode() const noexcept { return FDisconnectedMode; }
  TRkIsolationLevel IsolationLevel() const noexcept { return FIsolationLevel; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }
  bool UuidWithBraces() const noexcept { return FUuidWithBraces; }
  TTimeKind TimeKind() const noexcept { return FTimeKind; }
  TSortType DefaultSortType() const noexcept { return FDefaultSortType; }
  bool NativeConnection() const noexcept { return FNativeConnection; }
  void *Component() const noexcept { return FComponent; }
  void SetComponent(void *Value) noexcept { FComponent = Value; }

 protected:
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual std::unique_ptr<TRkMapRules> CreateMapRules();
  friend class TMTSTransaction;
  // Enlist / UnEnlist: "MS DTC transactions not supported".
  virtual void Enlist(TRkTransaction *Transaction);
  virtual void UnEnlist(TRkTransaction *Transaction);
  virtual const TRkCommandClass &GetInternalCommandClass() { return ClassType().GetCommandClass(); }
  virtual bool IsCommandReusable(TRkCommand &) { return true; }
  virtual void InitCommandProp(TRkCommand &) {}
  virtual bool IsRecordSetReusable(TRkRecordSet &) { return true; }
  // InitRecordSetProp: plain buffers, long strings, fetch everything.
  virtual void InitRecordSetProp(TRkRecordSet &RecordSet);
  std::unique_ptr<TRkCommand> CreateCommand();
  std::unique_ptr<TRkRecordSet> CreateRecordSet();

  const TRkConnectionClass *FClass;
  TErrorProc FOnError;
  TInfoMessageProc FOnInfoMessage;
  TReconnectProc FOnReconnectError;
  TReconnectProc FOnReconnectSuccess;
  Cardinal FConnectionTime = 0;
  std::unique_ptr<TSQLInfo> FSQLInfo;
  std::unique_ptr<TRkMapRules> FDataTypeMap;
  TGetPooledConnection FGetPooledConnection;
  bool FAdditional = false;
  std::unique_ptr<TRkCommand> FCommand;
  std::unique_ptr<TRkRecordSet> FRecordSet;
  TCriticalSection FCommandLock;
  std::unique_ptr<TRkTransaction> FInternalTransaction;
  bool FConnected = false;
  bool FNativeConnection = true;
  String FUsername;
  String FPassword;
  String FServer;
  String FDatabase;
  bool FAutoCommit = false;
  bool FConvertEOL = false;
  bool FIsValid = true;
  void *FPool = nullptr;
  Integer FPoolVersion = 0;
  void *FComponent = nullptr;
  bool FDisconnectedMode = false;
  TRkIsolationLevel FIsolationLevel = TRkIsolationLevel::ilReadCommitted;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FUuidWithBraces = true;
  TTimeKind FTimeKind = TTimeKind::tkLocal;
  bool FInProcessError = false;
  bool FReconnected = false;
  TSortType FDefaultSortType = TSortType::stCaseSensitive;
  TRkIOHandler *FIOHandler = nullptr;
  std::unique_ptr<THttpOptions> FHttpOptions;
  std::unique_ptr<TProxyOptions> FProxyOptions;
  std::unique_ptr<TSSHOptions> FSSHOptions;
  std::unique_ptr<TSSLOptions> FSSLOptions;
};

// TRkConnector: base of connectors built on a client library; no class of the system
// derives from it. The option objects are referenced, not owned.
class TRkConnector {
 public:
  explicit TRkConnector(TRkConnection *Owner) : FOwner(Owner) {}
  virtual ~TRkConnector() = default;
  TRkConnector(const TRkConnector &) = delete;
  TRkConnector &operator=(const TRkConnector &) = delete;

  // CloneException: a new plain exception carrying E's message.
  static std::unique_ptr<Exception> CloneException(const Exception &E) {
    return std::make_unique<Exception>(E.Message());
  }
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetDatabase(const String &Value) = 0;
  // Enlist / UnEnlist: "MS DTC transactions not supported".
  virtual void Enlist(TRkTransaction *Transaction);
  virtual void UnEnlist(TRkTransaction *Transaction);
  virtual String GetClientVersionFull() { return String(); }
  virtual String GetClientVersion() = 0;
  virtual Integer GetClientMajorVersion() = 0;

  void SetSecureOptions(THttpOptions *HttpOptions, TProxyOptions *ProxyOptions, TSSLOptions *SSLOptions,
                        TSSHOptions *SSHOptions) noexcept {
    FHttpOptions = HttpOptions;
    FProxyOptions = ProxyOptions;
    FSSLOptions = SSLOptions;
    FSSHOptions = SSHOptions;
  }

 protected:
  TRkConnection *FOwner;
  THttpOptions *FHttpOptions = nullptr;
  TProxyOptions *FProxyOptions = nullptr;
  TSSLOptions *FSSLOptions = nullptr;
  TSSHOptions *FSSHOptions = nullptr;
  String FServerName;
  String FServerVersion;
  Integer FServerMajorVersion = 0;
  Integer FServerMinorVersion = 0;
};

// ExtractListItem: the blank-trimmed text from the 1-based position Pos up to the next
// ";" (or the end); Pos moves past that ";" (or to the length of List plus one).
String ExtractListItem(StringView List, Integer &Pos);

}  // namespace qn
