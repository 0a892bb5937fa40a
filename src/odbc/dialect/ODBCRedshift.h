// The Redshift environment and driver-info classes: the ones the driver registers.
#pragma once

#include "odbc/dialect/ODBCPostgreSQL.h"

namespace qn {

class TODBCRedshiftDriverInfo : public TODBCDriverInfo {
 public:
  static const TODBCRedshiftDriverInfo &Instance();
  String ProductCoreName() const override { return u"Amazon Redshift"; }
  String ProductVersion() const override { return u"3.4.1"; }
};

// FormatRedshiftServerVersion: the SQL_DBMS_VER text: the version after "Redshift " in
// FullVersion, or ShortVersion when FullVersion lacks "Redshift", as three dot-separated
// numbers of at least two digits (a missing or non-numeric part is 0): "1.0.12345" gives
// "01.00.12345".
String FormatRedshiftServerVersion(StringView FullVersion, StringView ShortVersion);

// TRedshiftAuthentication: how a connection signs in.
enum class TRedshiftAuthentication : uint8_t { raDefault, raPingOneBrowserBased };

class TODBCRedshiftConnectionClass : public TODBCPostgreSQLConnectionClass {
 public:
  static const TODBCRedshiftConnectionClass &Instance();
  std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const override;
  // CreateRkConnection: a PostgreSQL-protocol connection marked as a Redshift one (its
  // default port and server check).
  std::unique_ptr<TRkConnection> CreateRkConnection() const override;
  std::unique_ptr<TODBCConnectionStringBuilder> CreateConnectionStringBuilder(
      TGetConnectionStringParamMethod Get, TSetConnectionStringParamMethod Set,
      TCheckConnectionStringParamDefValueMethod Check) const override;
  // The statement and descriptor types of the connections.
  std::unique_ptr<TODBCStatement> CreateStatement(TODBCConnection &Owner) const override;
  const TODBCDescriptorsClass &GetDescriptorsClass() const override;
  TODBCMacrosClass GetMacrosClass() const override;
};

// TODBCRedshiftConnection: keeps the Redshift sign-in keywords, and after every connection
// string forces the client's character set and protocol (and, for browser sign-in, the
// IAM user, its password and TLS).
class TODBCRedshiftConnection : public TODBCPostgreSQLConnection {
 public:
  using TODBCPostgreSQLConnection::TODBCPostgreSQLConnection;

  Variant GetProp(Integer Code) override;
  void SetProp(Integer Code, const Variant &Value) override;
  void SetConnectionString(StringView Value) override;
  String ServerVersion() const override;
  // NoPromptRefusal: browser sign-in without an IAM user cannot go on without a prompt (it
  // would sign in as the system's user with a password instead).
  String NoPromptRefusal() const override;

  TRedshiftAuthentication Authentication() const noexcept { return FAuthentication; }

 protected:
  std::unique_ptr<TODBCMetaData> CreateMetaData() override;
  // InitDataTypeMapRules: the PostgreSQL rules, and real columns as single floats.
  void InitDataTypeMapRules() override;

 private:
  TRedshiftAuthentication FAuthentication = TRedshiftAuthentication::raDefault;
  String FInitiateSsoUrl;
  String FAwsAccountId;
  String FIamProvider;
  String FIamRole;
  String FIamUserId;
  String FIamPassword;
  bool FSaveIamPassword = false;
  Integer FCallbackPort = 0;
};

class TODBCRedshiftEnvironmentClass : public TODBCPostgreSQLEnvironmentClass {
 public:
  static const TODBCRedshiftEnvironmentClass &Instance();
  const TODBCConnectionClass &GetConnectionClass() const override { return TODBCRedshiftConnectionClass::Instance(); }
  const TODBCDriverInfo &DriverInfo() const override { return TODBCRedshiftDriverInfo::Instance(); }
  String DbmsName() const override { return u"Redshift"; }
};

}  // namespace qn
