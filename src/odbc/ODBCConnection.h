// The connection handle object and the class side of connection types.
#pragma once

#include <sql.h>

#include <atomic>
#include <memory>

#include "odbc/ClientDetection.h"
#include "odbc/ODBCConnectionInfo.h"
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
class TODBCConnection : public TODBCObject, public TODBCConnectionInfo {
 public:
  TODBCConnection(const TODBCConnectionClass &Class, TODBCEnvironment &Owner);
  ~TODBCConnection() override;

  const TODBCConnectionClass &ClassType() const noexcept { return FClass; }
  TODBCEnvironment &Environment() const noexcept;

  virtual bool Connected() const { return false; }
  // The connected answers: empty until connection settings and the server connection exist.
  String DataSourceName() const override { return String(); }
  String Server() const override { return String(); }
  String CurrentCatalog() const override { return String(); }
  String ServerVersion() const override { return String(); }
  String Username() const override { return String(); }
  String DefaultCollation() override { return String(); }

  // The SQLGetInfoW answers a server-specific connection class may change, by info type:
  // numbers of the SQL dialect (0 for a type it does not answer), cursor and transaction
  // numbers, terms (empty for others), yes/no answers, and the SQL_KEYWORDS list.
  virtual Cardinal GetSqlLanguageInfo(SQLUSMALLINT InfoType);
  virtual Cardinal GetExecutingInfo(SQLUSMALLINT InfoType);
  virtual String GetSqlLanguageTerm(SQLUSMALLINT InfoType);
  virtual bool IsDatabaseSupport(SQLUSMALLINT InfoType);
  virtual String GetReservedKeywords();

  // GetDbmsName: the SQL_DBMS_NAME answer: the environment class's name for SQL Server
  // Management Studio or FileMaker once one of them was detected, else its DBMS name.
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
  // that completes sets its flag on the environment.
  void DetectClients(SQLUSMALLINT InfoType);
  // DetectMicrosoftJet: connection attribute 30002 was set to Value; exactly
  // "Microsoft Jet" sets the environment's IsMicrosoftJet.
  void DetectMicrosoftJet(StringView Value);
  // ResetClientDetection: detection starts again with the next SQLGetInfoW call; run when
  // the connection is created and at every disconnect. The environment's flags stay.
  void ResetClientDetection() noexcept { FDetectors.Reset(); }
  const TClientDetectors &Detectors() const noexcept { return FDetectors; }

  // The flag setters: write the flag on the environment; IsMicrosoftJet, IsMicrosoftSMS
  // and IsDBeaver rebuild the data-type mapping rules when the flag changes.
  void SetIsMicrosoftJet();
  void SetIsMicrosoftSMS_0();
  void SetIsMicrosoftSMS();
  void SetIsTableau();
  void SetIsAlteryx();
  void SetIsFileMaker();
  void SetIsDBeaver();
  void SetIsAltovaMapForce();

 protected:
  // InitDataTypeMapRules: rebuilds the data-type mapping rules of the server connection;
  // nothing to rebuild until that connection exists.
  virtual void InitDataTypeMapRules() {}

 private:
  const TODBCConnectionClass &FClass;
  std::atomic<Integer> FBehavior{0};
  TClientDetectors FDetectors;
};

}  // namespace qn
