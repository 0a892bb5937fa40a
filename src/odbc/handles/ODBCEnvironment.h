// The environment handle object, the class side of environment types (operations callable
// without an instance) and the driver-info classes that name and number the driver.
#pragma once

#include <atomic>
#include <memory>
#include <sql.h>

#include "odbc/dsn/ODBC_DSN.h"
#include "odbc/handles/ODBCClientDetection.h"
#include "odbc/handles/ODBCObject.h"

namespace qn {

class TSQLODBCConverterManager;

class TODBCConnection;
class TODBCConnectionClass;
class TODBCEnvironment;

// TODBCDriverInfo: the product name and version of a driver; used only through its one
// constant instance per class.
class TODBCDriverInfo {
 public:
  virtual ~TODBCDriverInfo() = default;
  virtual String ProductCoreName() const = 0;
  virtual String ProductVersion() const = 0;
};

// DriverVersionText: the SQL_DRIVER_VER text of a product version "a.b.c[.d]": four
// numbers (0 for a missing or non-numeric part), each with at least two digits, joined as
// "aa.bb.ccdd"; so "3.4.1" gives "03.04.0100".
String DriverVersionText(StringView ProductVersion);

// TODBCEnvironmentClass: an environment type. The driver registers one at start-up; every
// environment is created from it, and the class chain (environment -> connection -> ...)
// can be walked without creating instances.
class TODBCEnvironmentClass {
 public:
  virtual ~TODBCEnvironmentClass() = default;

  // DBMS names for clients that need the server's own name (StrictDbmsName) or the name
  // of a DBMS whose SQL dialect they then write (DialectDbmsName).
  virtual String StrictDbmsName() const { return DbmsName(); }
  virtual String DialectDbmsName() const { return DbmsName(); }
  // Create: a new environment of this class, not yet registered.
  virtual std::unique_ptr<TODBCEnvironment> Create() const;
  virtual const TODBCConnectionClass &GetConnectionClass() const = 0;
  virtual const TODBCDriverInfo &DriverInfo() const = 0;
  // DbmsName: the DBMS name; every registered class supplies one (the base throws
  // EAssertionFailed).
  virtual String DbmsName() const;
  // DriverName: the file name of the driver library as the loader opened it, without its
  // folder.
  virtual String DriverName() const;

  // SQLODBCConverterManager: the table of the ODBC structure converters that start-up
  // enters into the PostgreSQL registry.
  virtual const TSQLODBCConverterManager &SQLODBCConverterManager() const;

  String DriverVersion() const { return DriverVersionText(DriverInfo().ProductVersion()); }
  static String OdbcVersion() { return u"03.51"; }
};

// TODBCEnvironment: an ODBC environment handle; its children are its connections.
class TODBCEnvironment : public TODBCObject {
 public:
  explicit TODBCEnvironment(const TODBCEnvironmentClass &Class);
  ~TODBCEnvironment() override;

  const TODBCEnvironmentClass &ClassType() const noexcept { return FClass; }

  // Version: the ODBC version the application set (2, 3 or 380); 0 until set.
  Integer Version() const noexcept { return FVersion.load(std::memory_order_relaxed); }
  Integer OdbcVersion() const override { return Version(); }

  Integer ConnectionsCount() const { return ChildCount(); }
  TODBCConnection *GetConnection(Integer Index) const;
  // CreateConnection: a new registered connection of the class's connection class.
  TODBCConnection *CreateConnection();

  // SQLGetEnvAttr: writes the 32-bit value of Attribute to Value; HYC00 for an attribute
  // it does not know.
  void GetAttr(SQLINTEGER Attribute, SQLPOINTER Value);
  // SQLSetEnvAttr: Value taken as a 32-bit integer. SQL_ATTR_ODBC_VERSION accepts 2, 3
  // and 380 (HY024 otherwise, the version unchanged); SQL_ATTR_CP_MATCH and
  // SQL_ATTR_OUTPUT_NTS are accepted and ignored; anything else gives HYC00.
  void SetAttr(SQLINTEGER Attribute, SQLPOINTER Value);

  // Clients: marked by the client detection of any connection of this environment and
  // never cleared. MarkClient is true when Client was not marked before.
  bool IsClient(TClientFlag Client) const noexcept { return (FClients.load() & ClientBit(Client)) != 0; }
  bool MarkClient(TClientFlag Client) noexcept {
    return (FClients.fetch_or(ClientBit(Client)) & ClientBit(Client)) == 0;
  }
  // ClientBehaviour: what the clients marked so far ask of the driver.
  TClientBehaviour ClientBehaviour() const noexcept { return qn::ClientBehaviour(FClients.load()); }

  // ODBCDSN / ODBCSetup: the installer and setup libraries, shared by the environment's
  // connections and loaded on first use.
  TODBCDSN &ODBCDSN() noexcept { return FODBCDSN; }
  TODBCSetup &ODBCSetup() noexcept { return FODBCSetup; }

 private:
  const TODBCEnvironmentClass &FClass;
  TODBCDSN FODBCDSN;
  TODBCSetup FODBCSetup;
  std::atomic<Integer> FVersion{0};
  std::atomic<TClientSet> FClients{0};
};

}  // namespace qn
