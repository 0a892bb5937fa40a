/*
 * Registers the connection-string keywords of the PostgreSQL family, giving each a name, aliases,
 * property code, value type and default. The tables build up along the class chain: each
 * InitParams runs its parent's first and then adds its own entries, so a PostgreSQL builder ends
 * up with the shared keywords plus the PostgreSQL-only ones. Enumerated keywords also point to a
 * type description that translates between text and ordinals. The defaults are only a starting
 * point for TLS, since the connection class adjusts those properties after reading the text.
 */
#include "odbc/dialect/ODBCPgServerKeywords.h"

#include "odbc/handles/ODBCProps.h"

namespace qn {

namespace {
using enum TConnectionStringParamPriotity;
using enum TConnectionStringParamType;
}  // namespace

// Built on the first call and kept in static storage, because InitParams hands out its address and
// the keyword table may outlive that call.
const TEnumTypeInfo &IPVersionTypeInfo() {
  // A mistyped family must not quietly pick another one.
  static const TEnumTypeInfo Info{u"TIPVersion", {u"ivIPv4", u"ivIPv6", u"ivIPBoth"}, {}, true};
  return Info;
}

// Callers cast the resulting ordinal straight to TPgSSLMode, so the member list must stay in the
// order of that enumeration.
const TEnumTypeInfo &SSLModeTypeInfo() {
  // The aliases carry explicit ordinals because they are listed in another order than the members:
  // "allow" gives 3, which is smAllow, and "verify-ca" gives 4, which is smVerifyCA. Reordering
  // the members means renumbering these pairs.
  static const TEnumTypeInfo Info{
      u"TSSLMode",
      {u"smDisable", u"smRequire", u"smPrefer", u"smAllow", u"smVerifyCA", u"smVerifyFull"},
      {{u"disable", 0}, {u"allow", 3}, {u"prefer", 2}, {u"require", 1}, {u"verify-ca", 4}, {u"verify-full", 5}},
      true};
  return Info;
}

// The flag that makes the other two enumerations refuse unknown text is off here.
const TEnumTypeInfo &ProtocolVersionTypeInfo() {
  static const TEnumTypeInfo Info{u"TProtocolVersion", {u"pv20", u"pv30", u"pvAuto"}, {}, false};
  return Info;
}

void TCustomPgConnectionStringBuilder::InitParams() {
  TRkConnectionStringBuilder::InitParams();
  const Variant Empty(u"");
  // Aliases share the property code of their keyword. Code that scans the text can therefore
  // compare codes, as SetConnectionString does when it keeps the first non-empty pair: in
  // "SSLMode=prefer;SSL Mode=require" it takes prefer.
  AddParam(ppNormal, u"Data Source", {u"Server", u"Host"}, prServer, ptString, Empty);
  AddParam(ppNormal, u"Database", {}, prDatabase, ptString, Empty);
  AddParam(ppNormal, u"User ID", {u"UserID", u"UID", u"User", u"User Name", u"UserName"}, prUsername, ptString, Empty);
  AddParam(ppNormal, u"Password", {u"PWD"}, prPassword, ptString, Empty);
  AddParam(ppNormal, u"Connection Timeout", {u"ConnectionTimeout", u"Connect Timeout", u"ConnectTimeout"},
           prConnectionTimeout, ptInteger, Variant(Integer(15)));
  // Ordinal 0 is ivIPv4, so IPv6 has to be asked for.
  AddParam(ppNormal, u"IP Version", {u"IPVersion"}, prIPVersion, ptEnumeration, Variant(Integer(0)),
           &IPVersionTypeInfo());
  AddParam(ppNormal, u"EnablePgGIS", {}, prEnablePgGis, ptBoolean, Variant(false));
  // This default holds only until SetConnectionString settles TLS: with neither Use SSL nor SSL
  // Mode in the text, the PostgreSQL connection sets this to true and the mode to smPrefer.
  AddParam(ppNormal, u"Use SSL", {u"UseSSL"}, prUseSSL, ptBoolean, Variant(false));
  AddParam(ppNormal, u"SSL CA Cert", {u"SSL CACert"}, prSSLCACert, ptString, Empty);
  AddParam(ppNormal, u"SSL Cert", {}, prSSLCert, ptString, Empty);
  AddParam(ppNormal, u"SSL Key", {}, prSSLKey, ptString, Empty);
  // Ordinal 1 is smRequire. It matters when the text gives Use SSL=true alone, as
  // SetConnectionString then leaves the mode untouched.
  AddParam(ppNormal, u"SSL Mode", {u"SSLMode"}, prSSLMode, ptEnumeration, Variant(Integer(1)), &SSLModeTypeInfo());
  // This and the constraints switch below start as true, which suits modes that do not judge the
  // certificate. For verify-ca and verify-full, Connect turns each off unless the text set it.
  AddParam(ppNormal, u"Ignore Server Certificate Validity", {u"SSLIgnoreServerCertificateValidity"},
           prSSLIgnoreServerCertificateValidity, ptBoolean, Variant(true));
  AddParam(ppNormal, u"Ignore Server Certificate Constraints", {u"SSLIgnoreServerCertificateConstraints"},
           prSSLIgnoreServerCertificateConstraints, ptBoolean, Variant(true));
  // Connect overrides this default when TLS is on: verifying modes force it to false even if the
  // text says true, while the others set it to true unless the text gives a value.
  AddParam(ppNormal, u"Trust Server Certificate", {u"SSLTrustServerCertificate"}, prSSLTrustServerCertificate,
           ptBoolean, Variant(false));
  AddParam(ppNormal, u"Ignore Server Certificate Insecurity", {u"SSLIgnoreServerCertificateInsecurity"},
           prSSLIgnoreServerCertificateInsecurity, ptBoolean, Variant(false));
  AddParam(ppNormal, u"Use Http", {u"UseHttp"}, prUseHttp, ptBoolean, Variant(false));
  AddParam(ppNormal, u"Http Url", {}, prHttpUrl, ptString, Empty);
  AddParam(ppNormal, u"Http User Name", {u"Http Username"}, prHttpUsername, ptString, Empty);
  AddParam(ppNormal, u"Http Password", {}, prHttpPassword, ptString, Empty);
  AddParam(ppNormal, u"Http Trust Server Certificate", {u"HttpTrustServerCertificate"}, prHttpTrustServerCertificate,
           ptBoolean, Variant(false));
  AddParam(ppNormal, u"Proxy Host Name", {u"Proxy Hostname"}, prProxyHostname, ptString, Empty);
  AddParam(ppNormal, u"Proxy Port", {}, prProxyPort, ptInteger, Variant(Integer(0)));
  AddParam(ppNormal, u"Proxy User Name", {u"Proxy Username"}, prProxyUsername, ptString, Empty);
  AddParam(ppNormal, u"Proxy Password", {}, prProxyPassword, ptString, Empty);
  AddParam(ppNormal, u"Use SSH", {u"UseSSH"}, prUseSSH, ptBoolean, Variant(false));
  AddParam(ppNormal, u"SSH Host name", {u"SSH Hostname"}, prSSHHostname, ptString, Empty);
  AddParam(ppNormal, u"SSH Port", {}, prSSHPort, ptInteger, Variant(Integer(22)));
  AddParam(ppNormal, u"SSH User Name", {u"SSH Username"}, prSSHUsername, ptString, Empty);
  AddParam(ppNormal, u"SSH Password", {}, prSSHPassword, ptString, Empty);
  AddParam(ppNormal, u"SSH Client Key", {u"SSH ClientKey"}, prSSHClientKey, ptString, Empty);
  AddParam(ppNormal, u"SSH Client Key Password", {u"SSH ClientKeyPassword"}, prSSHClientKeyPassword, ptString, Empty);
  AddParam(ppNormal, u"SSH Server Key", {u"SSH ServerKey"}, prSSHServerKey, ptString, Empty);
  AddParam(ppNormal, u"SSH Storage Path", {u"SSH StoragePath", u"SSHStoragePath"}, prSSHStoragePath, ptString, Empty);
  AddParam(ppNormal, u"SSH Host Key", {u"SSH HostKey", u"SSHHostKey"}, prSSHHostKey, ptString, Empty);
  AddParam(ppNormal, u"SSH Known Hosts", {u"SSH KnownHosts", u"SSHKnownHosts"}, prSSHKnownHosts, ptString, Empty);
  // Ranges refer to parameters by code, so they follow the AddParam calls that introduce those
  // codes. Both bounds are accepted: 65535 is a valid port and 65536 is not.
  SetParamRange(prConnectionTimeout, 0, MaxCountValue);
  SetParamRange(prProxyPort, 0, MaxPortNumber);
  SetParamRange(prSSHPort, 0, MaxPortNumber);
}

void TPgConnectionStringBuilder::InitParams() {
  TCustomPgConnectionStringBuilder::InitParams();
  const Variant Empty(u"");
  // Ordinal 2 is pvAuto, so inserting a member before it would silently change the default.
  AddParam(ppNormal, u"Protocol", {u"Protocol Version", u"ProtocolVersion"}, prProtocolVersion, ptEnumeration,
           Variant(Integer(2)), &ProtocolVersionTypeInfo());
  // Zero is listed as a skip value yet stays inside the range set below, so Port=0 is not refused
  // as out of range.
  AddParamWithSkipValues(ppNormal, u"Port", {}, prPort, ptInteger, Variant(Integer(5432)), {Variant(Integer(0))});
  SetParamRange(prPort, 0, MaxPortNumber);
  AddParam(ppNormal, u"Schema", {u"Initial Schema", u"InitialSchema"}, prSchema, ptString, Empty);
  AddParam(ppNormal, u"Character Set", {u"CharacterSet", u"Charset"}, prCharset, ptString, Empty);
  AddParam(ppNormal, u"Use Unicode", {u"UseUnicode"}, prUseUnicode, ptBoolean, Variant(false));
  AddParam(ppNormal, u"Multiple Connections", {u"MultipleConnections"}, prMultipleConnections, ptBoolean,
           Variant(false));
  AddParam(ppNormal, u"Uuid With Braces", {u"UuidWithBraces"}, prUuidWithBraces, ptBoolean, Variant(true));
}

}  // namespace qn
