// The PostgreSQL environment and driver-info classes, the bases of the Redshift ones.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "odbc/catalog/ODBC_MetaData.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescServices.h"
#include "odbc/handles/ODBCEnvironment.h"

namespace qn {

class TODBCPostgreSQLDriverInfo : public TODBCDriverInfo {
 public:
  static const TODBCPostgreSQLDriverInfo &Instance();
  String ProductCoreName() const override { return u"PostgreSQL"; }
  String ProductVersion() const override { return u"4.5.1"; }
};

class TODBCPostgreSQLEnvironmentClass : public TODBCEnvironmentClass {
 public:
  static const TODBCPostgreSQLEnvironmentClass &Instance();
  String DialectDbmsName() const override { return u"MySQL"; }
  const TODBCConnectionClass &GetConnectionClass() const override;
  const TODBCDriverInfo &DriverInfo() const override { return TODBCPostgreSQLDriverInfo::Instance(); }
  String DbmsName() const override { return u"PostgreSQL"; }
};

// TODBCPostgreSQLConnectionClass: connections over the PostgreSQL client.
class TODBCPostgreSQLConnectionClass : public TODBCConnectionClass {
 public:
  static const TODBCPostgreSQLConnectionClass &Instance();
  std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const override;
  // CreateRkConnection: a PostgreSQL-protocol connection.
  std::unique_ptr<TRkConnection> CreateRkConnection() const override;
  std::unique_ptr<TODBCConnectionStringBuilder> CreateConnectionStringBuilder(
      TGetConnectionStringParamMethod Get, TSetConnectionStringParamMethod Set,
      TCheckConnectionStringParamDefValueMethod Check) const override;
  // The statement and descriptor types of the connections.
  std::unique_ptr<TODBCStatement> CreateStatement(TODBCConnection &Owner) const override;
  const TODBCDescriptorsClass &GetDescriptorsClass() const override;
  TODBCMacrosClass GetMacrosClass() const override;
};

// TODBCPostgreSQLConnection: answers the minimum fetch rows itself and, where the server
// has savepoints, protects each statement inside an open transaction with one.
class TODBCPostgreSQLConnection : public TODBCConnection, public TODBCDescConnection {
 public:
  TODBCPostgreSQLConnection(const TODBCConnectionClass &Class, TODBCEnvironment &Owner);
  ~TODBCPostgreSQLConnection() override;

  Variant GetProp(Integer Code) override;
  void SetProp(Integer Code, const Variant &Value) override;
  String GetDefaultCollationSQL() const override { return u"SHOW LC_COLLATE"; }
  // ConnectionDead: also when the stream to the server has failed.
  bool ConnectionDead() const override;

  // StartImplicitTransaction: inside an open transaction sets a savepoint "ODBC_<n>" and
  // returns true, or, without savepoints (Redshift), returns false: a failed statement
  // then aborts the transaction and the application rolls it back. Otherwise the generic
  // start. A savepoint an earlier step left open is released first.
  bool StartImplicitTransaction() override;
  // CommitImplicitTransaction / RollbackImplicitTransaction: the protected step ended; a
  // commit releases its savepoint (thousands of open ones exhaust the server's lock
  // table), a rollback goes back to it and releases it. Either way the savepoint is forgotten, so a later
  // step never rolls back to a savepoint of an earlier one.
  void CommitImplicitTransaction() override;
  void RollbackImplicitTransaction() override;
  const String &SavepointName() const noexcept { return FSavepointName; }

  // MetaData: the connection's catalog object, made by CreateMetaData on first use; it
  // lives as long as the connection.
  TODBCMetaData &MetaData();
  TODBCDescCatalog &GetDescCatalog() override;
  String GetCurrentCatalog() override;
  // GetCurrentSchema: the server's current schema while connected, else empty.
  String GetCurrentSchema() override;

  // SetConnectionString: as the generic one, then settles TLS from the keys the text gives
  // itself: neither Use SSL nor SSL Mode means prefer; an SSL Mode alone turns Use SSL on
  // (off for disable); an SSL Mode that demands encryption beside Use SSL=false is kept as
  // a refusal for Connect.
  void SetConnectionString(StringView Value) override;
  // Connect: refused with 08001 when the text's TLS keys conflict (see above).
  void Connect() override;

 protected:
  virtual std::unique_ptr<TODBCMetaData> CreateMetaData();
  // SSLModeGiven: the SSL Mode the last connection string gave itself, as written (empty:
  // none). SetTlsRefusal: a reason the connect is refused with 08001.
  const String &SSLModeGiven() const noexcept { return FSSLModeGiven; }
  void SetTlsRefusal(String Reason) { FTlsRefusal = std::move(Reason); }
  // InitDataTypeMapRules: numeric by precision and scale (precision 10 to 18 stays a
  // numeric for a client that misreads 64-bit integers), timestamps as SQL timestamps, and with the "String Types"
  // option the text types as 8-bit or UTF-16 kinds.
  void InitDataTypeMapRules() override;

 private:
  void ReleaseStepSavepoint();

  String FSavepointName;
  UInt64 FSavepointCount = 0;
  std::mutex FMetaDataLock;
  std::unique_ptr<TODBCMetaData> FMetaData;
  // FSSLModeGiven, FUseSSLGiven: the TLS keys the connection string itself gave.
  String FSSLModeGiven;
  std::optional<bool> FUseSSLGiven;
  // FTlsRefusal: why the text's TLS keys cannot be served (empty: they can).
  String FTlsRefusal;
  // FExplicitSSLKeys: the certificate-check keywords the connection string itself set.
  std::vector<Integer> FExplicitSSLKeys;
};

}  // namespace qn
