// The server keyword table of a Redshift connection: the PostgreSQL-family keywords with
// the Redshift port.
#pragma once

#include "odbc/dialect/ODBCPgServerKeywords.h"

namespace qn {

// TRsConnectionStringBuilder: the common keywords, then "Port" (5439) and "Multiple
// Connections".
class TRsConnectionStringBuilder : public TCustomPgConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 protected:
  TRsConnectionStringBuilder() = default;
  void InitParams() override;
};

}  // namespace qn
