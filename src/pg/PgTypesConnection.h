// TPgTypesConnection: what the type cache needs of its PostgreSQL connection: the
// options that steer type detection, the choice of a connection for catalogue queries
// and the catalogue description of a data type. The PostgreSQL connection implements it.
#pragma once

#include <vector>

#include "runtime/System.h"

namespace qn {

// TPgTypesOptions: the connection's options read by type detection.
struct TPgTypesOptions {
  // CharLength: bytes per character of the client encoding (1 with Unicode).
  Integer CharLength = 1;
  bool UseUnicode = false;
  bool IntervalAsString = false;
  bool EnableGeometrics = false;
  bool EnablePgGis = false;
  bool EnableNumerics = false;
  bool EnablePgTimeStamps = false;
  bool EnableComposites = false;
  bool EnableDomains = false;
  // BCDPrecision / BCDScale: 0 unless the BCDPrecision option gives them.
  Integer BCDPrecision = 0;
  Integer BCDScale = 0;
  bool RedshiftConnection = false;
  bool MultipleConnections = false;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
};

// TPgDataTypeDesc: one row of the server's data-type catalogue.
struct TPgDataTypeDesc {
  Cardinal TypeOID = 0;
  Cardinal TableOID = 0;     // the relation behind a composite type
  Cardinal BaseTypeOID = 0;  // the base type of a domain
  String Schema;
  String Name;
};

// TPgAttributeDesc: one column of a relation, as the columns catalogue gives it.
struct TPgAttributeDesc {
  String Name;
  Cardinal TypeOID = 0;
  Integer TypeModifier = -1;
};

class TPgSQLTypes;

class TPgTypesConnection {
 public:
  TPgTypesConnection() = default;
  virtual ~TPgTypesConnection() = default;
  TPgTypesConnection(const TPgTypesConnection &) = delete;
  TPgTypesConnection &operator=(const TPgTypesConnection &) = delete;

  virtual const TPgTypesOptions &GetTypesOptions() const = 0;
  // IsReadyForQuery: no statement is running or fetching on the connection.
  virtual bool IsReadyForQuery() const = 0;
  // GetSwapConnection: a second, connected connection for catalogue queries; hand it
  // back with ReleaseSwapConnection, which sets the variable to null.
  virtual TPgTypesConnection *GetSwapConnection() = 0;
  virtual void ReleaseSwapConnection(TPgTypesConnection *&Connection) = 0;
  // GetCachedSchema: the schema that qualifies unqualified type names.
  virtual String GetCachedSchema() = 0;
  // GetCurrentSchema: the server's current schema.
  virtual String GetCurrentSchema() = 0;
  // DescribeDataType: runs the data-type catalogue query with the restriction lines
  // (Name=Value, joined by CR LF; the first line of a name counts) and gives its first
  // row; false when there is none. Server and network errors raise.
  virtual bool DescribeDataType(StringView Restrictions, TPgDataTypeDesc &Desc) = 0;
  // DescribeColumns: the live columns of relation TableOID in their order (none by
  // default). Server and network errors raise.
  virtual void DescribeColumns(Cardinal TableOID, std::vector<TPgAttributeDesc> &Columns) {
    (void)TableOID;
    Columns.clear();
  }
  // TypesCache: the type cache that lays out the attributes of row types; null when the
  // connection has none.
  virtual TPgSQLTypes *TypesCache() { return nullptr; }
};

}  // namespace qn
