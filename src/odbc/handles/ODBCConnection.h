// The connection handle object and the class side of connection types.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <sql.h>
#include <vector>

#include "odbc/dsn/ODBC_ConnectionString.h"
#include "odbc/escapes/ODBC_Macros.h"
#include "odbc/handles/ODBCClientDetection.h"
#include "odbc/handles/ODBCConnectionInfo.h"
#include "odbc/handles/ODBCObject.h"
#include "runtime/FormatSettings.h"
#include "session/RkConnection.h"

namespace qn {

class TODBCConnection;
class TODBCDescriptors;
class TODBCDescriptorsClass;
class TODBCEnvironment;
class TODBCStatement;

// TConnectType: how the last connection string named its source.
enum class TConnectType : uint8_t { ctDriver, ctDSN, ctFileDSN, ctSaveFile };

// TStringTypesMode: the "String Types" option: the server's text types as the mapping
// defaults give them, or all as 8-bit or all as UTF-16 kinds.
enum class TStringTypesMode : Integer { stmDefault, stmAnsi, stmUnicode };

// TODBCConnectionClass: a connection type, named by an environment class.
class TODBCConnectionClass {
 public:
  virtual ~TODBCConnectionClass() = default;
  // Create: a new connection of this class under Owner, not yet registered.
  virtual std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const;
  // CreateRkConnection: the data-access connection a new connection owns; none for a
  // class that cannot reach a server.
  virtual std::unique_ptr<TRkConnection> CreateRkConnection() const { return nullptr; }
  // CreateConnectionStringBuilder: the keyword tables of this class's connections.
  virtual std::unique_ptr<TODBCConnectionStringBuilder> CreateConnectionStringBuilder(
      TGetConnectionStringParamMethod Get, TSetConnectionStringParamMethod Set,
      TCheckConnectionStringParamDefValueMethod Check) const;
  // CreateStatement: a new, initialised statement of this class's statement type under
  // Owner, not yet registered. GetDescriptorsClass: the type of its descriptors.
  virtual std::unique_ptr<TODBCStatement> CreateStatement(TODBCConnection &Owner) const;
  virtual const TODBCDescriptorsClass &GetDescriptorsClass() const;
  // GetMacrosClass: the escape-clause translator of this class's connections.
  virtual TODBCMacrosClass GetMacrosClass() const;
};

// TODBCConnection: an ODBC connection handle; its parent is the environment and its
// children are its statements and descriptors. Until the server connection exists it is
// never connected, so statements and descriptors cannot be allocated on it.
class TODBCConnection : public TODBCObject, public TODBCConnectionInfo {
 public:
  TODBCConnection(const TODBCConnectionClass &Class, TODBCEnvironment &Owner);
  ~TODBCConnection() override;

  const TODBCConnectionClass &ClassType() const noexcept { return FClass; }
  TODBCEnvironment &Environment() const noexcept;

  virtual bool Connected() const { return FConnection != nullptr && FConnection->GetConnected(); }
  // SetConnectionLost: the session ended under a request (the server ended it or the
  // transport failed). The handle stays connected until SQLDisconnect; Connect and
  // Disconnect clear the mark.
  void SetConnectionLost() noexcept { FConnectionLost.store(true, std::memory_order_relaxed); }
  // ConnectionDead: what SQL_ATTR_CONNECTION_DEAD reports: not connected, or the session
  // was lost.
  virtual bool ConnectionDead() const { return !Connected() || FConnectionLost.load(std::memory_order_relaxed); }

  // ---- Server notices ----
  // AddNotice: keeps a notice of the server (its text) for the handle whose call is running;
  // beyond MaxDiagRecords waiting notices, it is only counted.
  void AddNotice(String Msg);
  // TakeNotices: moves the kept notices onto Target as 01000 records; answers whether
  // there were any.
  bool TakeNotices(TODBCObject &Target);
  // HasNotices: notices wait for TakeNotices; the look every call ends with.
  bool HasNotices() const noexcept { return FHasNotices.load(std::memory_order_acquire); }
  void DiscardNotices() noexcept;

  // ---- Settings and connection string ----
  // GetProp / SetProp: the numbered properties the keyword tables bind. The ODBC layer's
  // own codes are kept here; every other code goes to the data-access connection (an
  // EAssertionFailed when there is none).
  virtual Variant GetProp(Integer Code);
  virtual void SetProp(Integer Code, const Variant &Value);
  // CheckPropDefValue: attributes set before connecting stand in for keyword defaults.
  virtual void CheckPropDefValue(Integer Code, Variant &Value);
  // GetConnectionString: the current settings as the builder writes them (secrets in
  // their scrambled form).
  String GetConnectionString();
  // SetConnectionString: nothing when Value is the current text; else disconnects, reads
  // Value and records 01S00 when it held an unknown keyword.
  virtual void SetConnectionString(StringView Value);
  TODBCConnectionStringBuilder &ConnectionStringBuilder() const noexcept { return *FConnectionStringBuilder; }
  TRkConnection *RkConnection() const noexcept { return FConnection.get(); }
  TConnectType ConnectType() const noexcept { return FConnectType; }
  const String &DSN() const noexcept { return FDSN; }
  const String &FileDSN() const noexcept { return FFileDSN; }
  const String &Driver() const noexcept { return FDriver; }
  const String &SaveFile() const noexcept { return FSaveFile; }

  // Connect / Disconnect: open or close the data-access connection. Connect then takes
  // the format settings and rebuilds the data-type mapping rules; Disconnect forgets the
  // client detection and the collation, frees the statements and descriptors and closes
  // the server connection even when freeing them failed.
  virtual void Connect();
  virtual void Disconnect();
  virtual void PrepareDisconnect() {}
  // NoPromptRefusal: why the settings cannot connect without a prompt (a sign-in that
  // needs the user); empty when they can.
  virtual String NoPromptRefusal() const { return String(); }

  // FormatSettings: the connection's settings for values converted to text: the
  // regional settings, with the number and date-time groups fixed unless the
  // RegionalNumberSettings / RegionalDateTimeSettings options keep them regional.
  const TFormatSettings &FormatSettings() const noexcept { return FCustomFormatSettings; }
  // Macros: the escape-clause translator; null for a connection without a data-access
  // connection.
  const TODBCMacros *Macros() const noexcept { return FMacros.get(); }
  // GetSQLParserClass: the SQL lexer class of the data-access connection's commands.
  const TSQLParserClass *GetSQLParserClass() const;

  // ---- Attributes (SQLGetConnectAttrW / SQLSetConnectAttrW) ----
  // GetAttr: writes Attribute's value; HYC00 for an attribute it does not know.
  void GetAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength, SQLINTEGER *StringLength);
  // SetAttr: false (and nothing recorded) for SQL_ATTR_ANSI_APP = SQL_AA_TRUE; errors are
  // recorded on the connection.
  bool SetAttr(SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength);

  Integer Timeout();
  void SetTimeout(Integer Value);
  Cardinal QueryTimeout() const noexcept { return FQueryTimeout; }
  void SetQueryTimeout(Cardinal Value) noexcept { FQueryTimeout = Value; }
  bool AutoCommit() const noexcept { return FAutoCommit; }
  // SetAutoCommit: switching it on commits an open transaction first.
  void SetAutoCommit(bool Value);
  bool ReadOnly() const noexcept { return IsReadOnlySupported() && FReadOnly; }
  bool MetadataID() const noexcept { return FMetadataID; }
  void SetMetadataID(bool Value) noexcept { FMetadataID = Value; }
  Cardinal TransactionIsolation() const noexcept { return FTransactionIsolation; }
  // SetTransactionIsolation: an unsupported value throws "Internal error: unsupported
  // transaction isolation level" and the previous value is kept.
  void SetTransactionIsolation(Cardinal Value);
  void SetAttrAccessMode(Cardinal Value);
  void SetAttrCurrentCatalog(const String &Value);
  void SetAttrConnectionTimeout(Cardinal Value);
  Integer MinFetchRows() const noexcept { return FMinFetchRows; }
  Integer MinSmartFetchRows() const noexcept { return FMinSmartFetchRows; }
  TStringTypesMode StringTypesMode() const noexcept { return static_cast<TStringTypesMode>(FStringTypesMode); }
  bool AllowNullStringsInMetadata() const noexcept { return FAllowNullStringsInMetadata; }
  bool EmptyStringsAsNullInMetadata() const noexcept { return FEmptyStringsAsNullInMetadata; }
  bool ReturnForeignKeys() const noexcept { return FReturnForeignKeys; }
  bool RegionalNumberSettings() const noexcept { return FRegionalNumberSettings; }
  bool RegionalDateTimeSettings() const noexcept { return FRegionalDateTimeSettings; }

  virtual bool IsCatalogSupported() const { return true; }
  virtual bool IsReadOnlySupported() const { return IsReadOnlyTransactionSupported(); }
  virtual bool HasAutoCommitSupport() const { return false; }
  virtual bool IsReadOnlyTransactionSupported() const { return false; }
  virtual bool IsMultipleTransactionsSupported() const { return false; }
  virtual bool CanDescribeParamAfterPrepare() const { return false; }
  virtual Integer GetDefaultLoginTimeout() const { return 15; }
  virtual Cardinal GetDefaultQueryTimeout() const { return 0; }
  // What the statement's text rewriting asks of the connection: the identifier quote, the
  // virtual catalog and schema levels (with their names) and the type that replaces
  // VARCHAR in casts for a client that needs it (empty: none).
  virtual String GetIdentifierQuoteChar() const { return u"\""; }
  virtual bool IsVirtualCatalogRequired() const { return false; }
  virtual bool IsVirtualSchemaRequired() const { return false; }
  virtual String GetVirtualCatalogName() const { return u"default"; }
  virtual String GetVirtualSchemaName() const { return u"default"; }
  virtual String GetVarcharCastReplacement() const { return String(); }

  // ---- Transactions ----
  virtual bool InTransaction();
  void StartTransaction();
  // Commit / Rollback: results still read from the server read their remaining rows
  // first, as cursors are kept across the end of a transaction. A commit the server turned
  // into a rollback raises 25S03; a failure to read the rest stops a commit (the
  // transaction stays for the application to end) but not a rollback (the result's next
  // fetch reports the loss).
  void Commit();
  void Rollback();
  // StartImplicitTransaction: in manual-commit mode with nothing open, starts a
  // transaction and returns true; the caller rolls it back when its step fails.
  virtual bool StartImplicitTransaction();
  virtual void CommitImplicitTransaction();
  virtual void RollbackImplicitTransaction();
  // StartReadOnlyTransaction: a read-only transaction at the connection's isolation level;
  // RollbackReadOnlyTransaction ends it.
  bool StartReadOnlyTransaction();
  void RollbackReadOnlyTransaction();
  TRkIsolationLevel ToIsolationLevel() const;

  // The connected answers (nothing here opens a connection).
  // DataSourceName: the DSN, FILEDSN or SAVEFILE value by how the last connection string
  // named its source; empty for DRIVER= alone.
  String DataSourceName() const override;
  String Server() const override { return FConnection != nullptr ? FConnection->GetServer() : String(); }
  // CurrentCatalog: the database of the settings (the data-access connection's property 24).
  String CurrentCatalog() const override;
  // ServerVersion: the data-access connection's server version while connected.
  String ServerVersion() const override;
  // Username: the user name of the settings, or while connected the answer of
  // GetCurrentUserSQL when there is one (a failing query keeps the settings' name).
  String Username() const override;
  // DefaultCollation: while connected, the first answer of GetDefaultCollationSQL, asked
  // once and kept until the disconnect; empty when unconnected or the query fails.
  String DefaultCollation() override;
  virtual String GetCurrentUserSQL() const { return String(); }
  // GetDefaultCollationSQL: every server-specific class names its query; the base fails
  // an assertion.
  virtual String GetDefaultCollationSQL() const;
  // SelectValue: column Column (from 1) of the first row of SQL on the data-access
  // connection's internal record set; Null when there is no row or the value is null.
  Variant SelectValue(const String &SQL, Integer Column) const;

  // The SQLGetInfoW answers a server-specific connection class may change, by info type:
  // numbers of the SQL dialect (0 for a type it does not answer), cursor and transaction
  // numbers, terms (empty for others), yes/no answers, and the SQL_KEYWORDS list.
  virtual Cardinal GetSqlLanguageInfo(SQLUSMALLINT InfoType);
  virtual Cardinal GetExecutingInfo(SQLUSMALLINT InfoType);
  virtual String GetSqlLanguageTerm(SQLUSMALLINT InfoType);
  virtual bool IsDatabaseSupport(SQLUSMALLINT InfoType);
  virtual String GetReservedKeywords();

  // GetDbmsName: the SQL_DBMS_NAME answer: the environment class's name in the form the
  // clients seen ask for (TClientBehaviour::DbmsName).
  String GetDbmsName() const;

  // Behavior: the "ODBC Behavior" option when set (2 or 3), else the environment's version.
  Integer Behavior() const noexcept;
  // SetBehavior: 0, 2 or 3; anything else throws "Invalid ODBC version".
  void SetBehavior(Integer Value);
  Integer OdbcVersion() const override { return Behavior(); }

  // CreateStatement / CreateDescriptors: a new registered statement, or an explicitly
  // allocated descriptor, owned by this connection.
  TODBCStatement *CreateStatement();
  TODBCDescriptors *CreateDescriptors();

  // SQLGetFunctions: FunctionId SQL_API_ODBC3_ALL_FUNCTIONS fills a 250-word bitmap,
  // SQL_API_ALL_FUNCTIONS a 100-entry array, any other id one SQL_TRUE/SQL_FALSE word.
  void GetFunctions(SQLUSMALLINT FunctionId, SQLUSMALLINT *Supported);

  // GetInfo: SQLGetInfoW. Runs the client detectors first, for every InfoType; then writes
  // a 16-bit or 32-bit number (when InfoValue is not null) or a text counted in bytes
  // (01004 when cut, HY090 for a negative BufferLength), and its length to StringLength.
  // An unsupported InfoType records HYC00 and writes nothing.
  void GetInfo(SQLUSMALLINT InfoType, SQLPOINTER InfoValue, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength);

  // DetectClients: feeds one SQLGetInfoW info type to the client detectors; a detector
  // that completes marks its client on the environment.
  void DetectClients(SQLUSMALLINT InfoType);
  // DetectApplicationName: connection attribute 30002 was set to Value, the name a client
  // application may give itself; a known name marks its client.
  void DetectApplicationName(StringView Value);
  // ResetClientDetection: detection starts again with the next SQLGetInfoW call; run when
  // the connection is created and at every disconnect. The environment's flags stay.
  void ResetClientDetection() noexcept { FDetectors.Reset(); }
  const TClientDetectors &Detectors() const noexcept { return FDetectors; }

  // MarkClient: marks Client on the environment; a client whose behaviour touches the
  // data-type mapping rebuilds the rules when it was not marked before.
  void MarkClient(TClientFlag Client);

  // Calls running now on the connection's statements and descriptors, from any thread.
  // EnterChildCall counts one in (false, counting nothing, while a disconnect holds the
  // connection); BeginClose holds the connection for a disconnect or free when no such call
  // runs (false otherwise), EndClose lets calls in again.
  bool EnterChildCall() noexcept;
  void LeaveChildCall() noexcept { FChildCalls.fetch_sub(1); }
  bool BeginClose() noexcept;
  void EndClose() noexcept { FClosing.store(false); }
  int ChildCalls() const noexcept { return FChildCalls.load(); }

 protected:
  void ReadOpenResults(bool Strict);
  // InitDataTypeMapRules: rebuilds the data-type mapping rules of the data-access
  // connection; the base clears them (nothing without a data-access connection).
  virtual void InitDataTypeMapRules();
  // InitFormatSettings: FormatSettings from the regional settings and the options.
  void InitFormatSettings();

  TRkConnection &Rk() const;
  void SetDatabase(const String &Value);

 private:
  const TODBCConnectionClass &FClass;
  String FDSN;
  String FFileDSN;
  String FDriver;
  String FSaveFile;
  String FConnectionString;
  TConnectType FConnectType = TConnectType::ctDriver;
  std::unique_ptr<TODBCConnectionStringBuilder> FConnectionStringBuilder;
  Cardinal FTransactionIsolation = SQL_TXN_READ_COMMITTED;
  bool FAutoCommit = true;
  bool FReadOnly = false;
  bool FMetadataID = false;
  Cardinal FQueryTimeout = 0;
  Cardinal FAttrAccessMode = 0;
  String FAttrCurrentCatalog;
  Cardinal FAttrConnectionTimeout = 15;
  std::unique_ptr<TRkConnection> FConnection;
  bool FAllowNullStringsInMetadata = true;
  bool FEmptyStringsAsNullInMetadata = false;
  bool FReturnForeignKeys = true;
  bool FRegionalNumberSettings = false;
  bool FRegionalDateTimeSettings = false;
  TFormatSettings FCustomFormatSettings;
  String FDefaultCollation;
  std::unique_ptr<TODBCMacros> FMacros;
  Integer FMinSmartFetchRows = 25;
  Integer FStringTypesMode = 0;

 protected:
  Integer FMinFetchRows = 0;

 private:
  std::atomic<Integer> FBehavior{0};
  TClientDetectors FDetectors;
  std::atomic<bool> FConnectionLost{false};
  std::mutex FNoticeLock;
  std::atomic<int> FChildCalls{0};
  std::atomic<bool> FClosing{false};
  std::vector<String> FNotices;
  Int64 FDroppedNotices = 0;
  std::atomic<bool> FHasNotices{false};
};

}  // namespace qn
