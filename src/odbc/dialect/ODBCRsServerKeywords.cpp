/*
 * Extends the PostgreSQL family's keyword table with the port and connection switch of a Redshift
 * server.
 */
#include "odbc/dialect/ODBCRsServerKeywords.h"

#include "odbc/handles/ODBCProps.h"

namespace qn {

void TRsConnectionStringBuilder::InitParams() {
  using enum TConnectionStringParamPriotity;
  using enum TConnectionStringParamType;
  TCustomPgConnectionStringBuilder::InitParams();
  // 0 is listed as a skip value although the range set below admits it.
  AddParamWithSkipValues(ppNormal, u"Port", {}, prPort, ptInteger, Variant(Integer(5439)), {Variant(Integer(0))});
  SetParamRange(prPort, 0, MaxPortNumber);
  AddParam(ppNormal, u"Multiple Connections", {u"MultipleConnections"}, prMultipleConnections, ptBoolean,
           Variant(false));
}

}  // namespace qn
