// The part of a connection that SQLGetInfoW reads from the connection settings and from the
// server itself. The ODBC connection implements it; until the server connection exists
// every answer is the empty text.
#pragma once

#include "runtime/System.h"

namespace qn {

// TODBCConnectionInfo: the connected answers of SQLGetInfoW. None of them may open a
// connection: an unconnected connection answers from its settings, or the empty text.
class TODBCConnectionInfo {
 public:
  virtual ~TODBCConnectionInfo() = default;

  // DataSourceName: by how the connection string named its source: the DSN, FILEDSN or
  // SAVEFILE value; empty for a connection opened with DRIVER= alone.
  virtual String DataSourceName() const = 0;
  // Server: the server host name of the connection settings.
  virtual String Server() const = 0;
  // CurrentCatalog: the database name.
  virtual String CurrentCatalog() const = 0;
  // ServerVersion: the server-version text of the open connection.
  virtual String ServerVersion() const = 0;
  // Username: the user name of the connection settings.
  virtual String Username() const = 0;
  // DefaultCollation: the server's default collation, asked once per connection while
  // connected and cached until the disconnect; empty when not connected.
  virtual String DefaultCollation() = 0;
};

}  // namespace qn
