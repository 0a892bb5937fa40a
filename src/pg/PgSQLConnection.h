// TPgSQLConnection: a connection to a PostgreSQL-family server (Redshift, PostgreSQL,
// QuestDB) over the protocol engine: the connect sequence (handshake, server-kind check,
// client encoding, server parameters, date style, search path), server versions, the spare
// "swap" connection and the PostgreSQL command and transaction classes.
#pragma once

#include <memory>
#include <vector>

#include "pg/PgBufferConverter.h"
#include "pg/PgCatalogCache.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLProtocol.h"
#include "pg/PgSQLTypes.h"
#include "pg/PgTypesConnection.h"
#include "session/RkConnection.h"

namespace qn {

class TPgSQLNotificationsHandler;
class TPgExtFieldsInfoThread;

// TDateStyle and TDateOrder come with the PostgreSQL value classes.

// ParseDateStyle: the style and order of an upper-cased DateStyle setting.
void ParseDateStyle(StringView Value, TDateStyle &Style, TDateOrder &Order);

class TPgSQLConnection : public TRkConnection, public TPgTypesConnection {
  friend struct TPgSQLConnectionProps;

 public:
  TPgSQLConnection();
  ~TPgSQLConnection() override;

  static const TRkCommandClass &GetCommandClass();
  // GetRecordSetClass: the PostgreSQL record set.
  static TRkRecordSetClass GetRecordSetClass();
  static TRkTransactionClass GetTransactionClass();
  // GetMapRulesClass: the PostgreSQL command's rules class, for the connection's own rules.
  static TRkMapRulesClass GetMapRulesClass();

  // Connect: nothing when connected. Raises EPgError (through DoError) for server errors,
  // "PostgreSQL servers are not supported" / "Redshift servers are not supported" when the
  // server is not of the expected kind (the session is closed again).
  void Connect(const String &ConnectString) override;
  void Disconnect() override;
  void Ping() override;
  void Assign(const TRkConnection &Source) override;
  void AssignConnect(TRkConnection &Source) override;
  void SetServer(const String &Value) override;
  // CheckIsValid: pings a connection marked valid; a failing ping clears the mark.
  bool CheckIsValid() override;
  String GetServerVersion() override;
  String GetServerVersionFull() override;
  String GetClientVersion() override { return u"8.0 Direct"; }
  bool CanChangeDatabase() override { return false; }
  // SupportsSavepoints: not on Redshift, where a failed statement aborts the whole
  // transaction anyway.
  bool SupportsSavepoints() override { return !FRedshiftConnection; }
  bool SetProp(Integer Prop, const Variant &Value) override;
  bool GetProp(Integer Prop, Variant &Value) override;

  // ProcessServerError: E again, through DoError; raises it, or a silent EAbort when the
  // error handler cleared Fail.
  [[noreturn]] void ProcessServerError(const EPgError &E);
  // BreakExec: asks the server to cancel the running statement (any thread).
  void BreakExec();
  // GetCurrentSchema: the answer of "SELECT CURRENT_SCHEMA()"; empty without a row.
  // CreateObject: a new row without a row type for dtObject; "Invalid object type" else.
  TDBObject *CreateObject(Word DataType, TRkTransaction *Transaction) override;
  String GetCurrentSchema() override;
  String GetCachedSchema() override;
  // SetCurrentSchema: sets the search path (empty: "public").
  void SetCurrentSchema(const String &Value);
  Integer GetMajorServerVersion() const noexcept;
  Integer GetMinorServerVersion() const noexcept;
  bool VersionIsEqualOrHigher(Integer MajorVer, Integer MinorVer) const noexcept;
  Integer GetProcessID() const;

  // GetSwapConnection: a spare connected sibling (created and connected when none is
  // kept); give it back with ReleaseSwapConnection, which clears the reference.
  // The sibling comes from the pooled-connection callback when one is set.
  TPgSQLConnection *GetSwapConnection() override;
  void ReleaseSwapConnection(TPgSQLConnection *&Connection);
  void ReleaseSwapConnection(TPgTypesConnection *&Connection) override;

  // GetExtFieldsInfoThread: no background worker is handed out: the record set runs the
  // extended field information query itself.
  TPgExtFieldsInfoThread *GetExtFieldsInfoThread(const TRkTablesInfo &, bool, bool) { return nullptr; }
  // ReleaseExtFieldsInfoThread: nothing for none; the connection's own worker is made ready
  // again (stopped when that fails, and the error passes on); another one is stopped (its
  // owner frees it). Thread is cleared.
  void ReleaseExtFieldsInfoThread(TPgExtFieldsInfoThread *&Thread);
  // SetExtFieldsInfoThread: the connection's own worker (owned), or none.
  void SetExtFieldsInfoThread(std::unique_ptr<TPgExtFieldsInfoThread> Thread);
  TPgExtFieldsInfoThread *ExtFieldsInfoThread() const noexcept { return FExtFieldInfoThread.get(); }

  // The type cache and what it asks of the connection.
  TPgSQLTypes &GetTypes() noexcept { return *FTypes; }
  const TPgTypesOptions &GetTypesOptions() const override;
  bool IsReadyForQuery() const override;
  // DescribeDataType: the first pg_type row matching the restriction lines.
  bool DescribeDataType(StringView Restrictions, TPgDataTypeDesc &Desc) override;
  void DescribeColumns(Cardinal TableOID, std::vector<TPgAttributeDesc> &Columns) override;
  TPgSQLTypes *TypesCache() override { return FTypes.get(); }
  // GetWireSettings: how values are read from and written to the wire on this connection.
  // The money width follows the version the backend reports in its parameters, which is
  // the format it speaks, not the version text the server kind check reads.
  TPgWireSettings GetWireSettings() const;

  TPgSQLProtocol *GetProtocol() const noexcept { return FProtocol.get(); }
  TProtocolVersion GetProtocolVersion() const noexcept { return FProtocolVersion; }
  bool GetInTransaction() const noexcept { return FInTransaction; }
  void SetInTransaction(bool Value) noexcept { FInTransaction = Value; }
  bool RedshiftConnection() const noexcept { return FRedshiftConnection; }
  bool QuestDBConnection() const noexcept { return FQuestDBConnection; }
  bool MultipleConnections() const noexcept { return FMultipleConnections; }
  bool UseUnicode() const noexcept { return FUseUnicode; }
  bool UnicodeServer() const noexcept { return FUnicodeServer; }
  Integer CharLength() const noexcept { return FCharLength; }
  bool IntegerDateTimes() const noexcept { return FIntegerDateTimes; }
  bool IntervalAsString() const noexcept { return FIntervalAsString; }
  bool EnableGeometrics() const noexcept { return FEnableGeometrics; }
  bool EnableComposites() const noexcept { return FEnableComposites; }
  bool EnablePgGis() const noexcept { return FEnablePgGis; }
  bool EnablePgTimeStamps() const noexcept { return FEnablePgTimeStamps; }
  const Encoding *ClientEncoding() const noexcept { return FEncoding; }
  bool ByteaOutputAsHex() const noexcept { return FByteaOutputAsHex; }
  TDateStyle DateStyle() const noexcept { return FDateStyle; }
  TDateOrder DateOrder() const noexcept { return FDateOrder; }
  const String &Schema() const noexcept { return FSchema; }
  const std::vector<String> &Schemas() const noexcept { return FSchemas; }
  bool MultipleSchema() const noexcept { return FMultipleSchema; }
  // StandardConformingStrings: whether the server reads a backslash in a plain string
  // literal as itself (its standard_conforming_strings is on). Redshift and servers that do
  // not report the setting read it as an escape.
  bool StandardConformingStrings() const;
  // BackslashEscapes: true on a connected server whose strings are not standard conforming.
  bool BackslashEscapes() const override;
  // BinaryTypeOID: the server's type for byte strings: VARBYTE on Redshift where the
  // catalogue has it (looked up once per connection), bytea otherwise.
  Cardinal BinaryTypeOID();
  // Port: the port Connect uses (0 chooses by server kind).
  Integer EffectivePort() const noexcept;
  void SetOnNotice(TPgProtocolNoticeEvent Value) { FOnNotice = std::move(Value); }
  void SetOnNotification(TPgProtocolNotificationEvent Value) { FOnNotification = std::move(Value); }
  // GetNotificationsHandler: the LISTEN/NOTIFY handler of this connection, made on first use.
  TPgSQLNotificationsHandler &GetNotificationsHandler();

  // CatalogCache: the answers of the driver's own catalog queries on this session, as they
  // hold since the last command that changed the catalog.
  TPgCatalogCache &CatalogCache();

  // QueryValue: the first value of an internal query, as text; empty without a row.
  // Throws the server's error.
  String QueryValue(const String &SQL);

 protected:
  void InitCommandProp(TRkCommand &Command) override;
  void InitRecordSetProp(TRkRecordSet &RecordSet) override;

 private:
  void ConnectProtocol();
  std::unique_ptr<TPgSQLConnection> CreateSwapConnection();
  void SetupClientEncoding();
  // CloseExtFieldsInfoConnection: the own worker's connection closed, after its request.
  void CloseExtFieldsInfoConnection();
  String FPgDatabase;
  Integer FPort = 0;
  TProtocolVersion FProtocolVersion = TProtocolVersion::pvAuto;
  Integer FConnectionTimeout = 0;
  String FApplicationName;
  TPgSSLMode FSSLMode = TPgSSLMode::smDisable;
  bool FUseUnicode = false;
  bool FUnicodeServer = false;
  String FCharset;
  String FMessagesCharset;
  Integer FCharLength = 1;
  String FSchema;
  bool FMultipleSchema = false;
  std::vector<String> FSchemas;
  String FCachedSchema;
  Cardinal FBinaryTypeOID = 0;
  bool FEnablePgTimeStamps = false;
  bool FIntervalAsString = false;
  bool FEnableGeometrics = false;
  bool FEnableComposites = false;
  bool FEnableDomains = false;
  bool FEnablePgGis = false;
  bool FEnableNumerics = false;
  bool FImmediateNotices = false;
  TCriticalSection FLock;
  std::unique_ptr<TPgSQLProtocol> FProtocol;
  // FSharedProtocol: the engine of the connection this one shares (AssignConnect).
  TPgSQLProtocol *FSharedProtocol = nullptr;
  bool FInTransaction = false;
  bool FIntegerDateTimes = false;
  bool FByteaOutputAsHex = false;
  TDateStyle FDateStyle = TDateStyle::dsISO;
  TDateOrder FDateOrder = TDateOrder::doYMD;
  Integer FBCDPrecision = 0;
  Integer FBCDScale = 0;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  Int64 FLastInsertId = 0;
  bool FRedshiftConnection = false;
  bool FQuestDBConnection = false;
  bool FMultipleConnections = false;
  std::unique_ptr<TPgSQLConnection> FSwapConnection;
  TPgCatalogCache FCatalogCache;
  const Encoding *FEncoding = nullptr;
  std::unique_ptr<TPgSQLTypes> FTypes;
  mutable TPgTypesOptions FTypesOptions;
  TPgProtocolNoticeEvent FOnNotice;
  TPgProtocolNotificationEvent FOnNotification;
  // Guarded by FLock.
  std::unique_ptr<TPgExtFieldsInfoThread> FExtFieldInfoThread;
  // Last: its listening connection copies this one's settings until it is freed.
  std::unique_ptr<TPgSQLNotificationsHandler> FNotificationsHandler;
};

}  // namespace qn
