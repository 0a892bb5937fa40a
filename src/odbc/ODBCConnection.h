// The connection handle object and the class side of connection types.
#pragma once

#include <sql.h>

#include <atomic>
#include <memory>

#include "odbc/ODBCObject.h"

namespace qn {

class TODBCConnection;
class TODBCDescriptors;
class TODBCEnvironment;
class TODBCStatement;

// TODBCConnectionClass: a connection type, named by an environment class.
class TODBCConnectionClass {
 public:
  virtual ~TODBCConnectionClass() = default;
  // Create: a new connection of this class under Owner, not yet registered.
  virtual std::unique_ptr<TODBCConnection> Create(TODBCEnvironment &Owner) const;
};

// TODBCConnection: an ODBC connection handle; its parent is the environment and its
// children are its statements and descriptors. Until the server connection exists it is
// never connected, so statements and descriptors cannot be allocated on it.
class TODBCConnection : public TODBCObject {
 public:
  TODBCConnection(const TODBCConnectionClass &Class, TODBCEnvironment &Owner);
  ~TODBCConnection() override;

  const TODBCConnectionClass &ClassType() const noexcept { return FClass; }
  TODBCEnvironment &Environment() const noexcept;

  virtual bool Connected() const { return false; }
  // Server: the server host name; empty until connection settings exist.
  String Server() const { return String(); }
  // DataSourceName: the SQL_DATA_SOURCE_NAME answer; empty for a connection opened
  // without a data source.
  String DataSourceName() const { return String(); }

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

  // SQLGetInfoW for the answers that need no server: the driver's file name, version and
  // ODBC version. Texts are counted in bytes; any other type records HYC00.
  void GetInfo(SQLUSMALLINT InfoType, SQLPOINTER InfoValue, SQLSMALLINT BufferLength, SQLSMALLINT *StringLength);

 private:
  const TODBCConnectionClass &FClass;
  std::atomic<Integer> FBehavior{0};
};

}  // namespace qn
