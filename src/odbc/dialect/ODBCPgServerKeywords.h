// The server keyword tables of the PostgreSQL family: server, login, network, TLS, HTTP
// tunnel, proxy and SSH keywords, and the PostgreSQL-only keywords.
#pragma once

#include "session/RkConnectionString.h"

namespace qn {

// MaxPortNumber: the largest TCP port; Port, SSH Port and Proxy Port refuse values outside
// 0 (the default port) to it.
inline constexpr Int64 MaxPortNumber = 65535;
// MaxCountValue: the largest count or time a keyword takes (Connection Timeout,
// MinFetchRows); negative ones are refused.
inline constexpr Int64 MaxCountValue = 2147483647;

// Enumerations of the tables, as member names in ordinal order.
// TIPVersion: ivIPv4, ivIPv6, ivIPBoth.
const TEnumTypeInfo &IPVersionTypeInfo();
// TSSLMode: smDisable, smRequire, smPrefer, smAllow, smVerifyCA, smVerifyFull. The libpq
// spellings (disable, allow, prefer, require, verify-ca, verify-full) are accepted too; any
// other text except the empty one (the default) is refused, so that a mistyped mode never
// changes the connection silently.
const TEnumTypeInfo &SSLModeTypeInfo();
// TProtocolVersion: pv20, pv30, pvAuto.
const TEnumTypeInfo &ProtocolVersionTypeInfo();

// TCustomPgConnectionStringBuilder: the keywords every PostgreSQL-family connection takes.
class TCustomPgConnectionStringBuilder : public TRkConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 protected:
  TCustomPgConnectionStringBuilder() = default;
  void InitParams() override;
};

// TPgConnectionStringBuilder: adds the PostgreSQL keywords (protocol, port 5432, schema,
// character set, Unicode, multiple connections, UUID braces).
class TPgConnectionStringBuilder : public TCustomPgConnectionStringBuilder {
  friend class TConnectionStringBuilder;

 protected:
  TPgConnectionStringBuilder() = default;
  void InitParams() override;
};

}  // namespace qn
