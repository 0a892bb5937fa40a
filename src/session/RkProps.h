// Property ids of the data-access core: the codes that connections, commands and record sets
// take in SetProp/GetProp, shared with the connection-string keywords that set them.
#pragma once

#include "runtime/System.h"

namespace qn {

// These ids share one number space with the record-set ids in RkRecordSet.h, such as 10, 11, 17
// and 30, so a new id must differ from both sets. TRkRecordSet::SetProp switches over ids from
// both headers, where two equal case labels would not compile; a clash between ids that meet in no
// common switch would go unnoticed.
constexpr Integer prUsername = 1;
constexpr Integer prPassword = 2;
constexpr Integer prServer = 3;
constexpr Integer prConnectionTimeout = 4;
constexpr Integer prAutoCommit = 5;
constexpr Integer prScanParams = 7;
// TRkRecordSet ignores a new value while prLockFetchAll is on, and stores False while it is
// forward-only, so GetProp can return something other than what was set.
constexpr Integer prFetchAll = 12;
constexpr Integer prLongStrings = 14;
constexpr Integer prFlatBuffers = 15;
constexpr Integer prConvertEOL = 16;
// A record set does not keep this value: its SetProp hands it to the command and returns the
// command's answer.
constexpr Integer prCompressBlobMode = 18;
constexpr Integer prDisconnectedMode = 19;
constexpr Integer prDisableParamScan = 20;
constexpr Integer prQuoteNames = 21;
constexpr Integer prIsolationLevel = 22;
constexpr Integer prTransactionReadOnly = 23;
constexpr Integer prDatabase = 24;
constexpr Integer prPort = 25;
constexpr Integer prMaxStringSize = 26;
constexpr Integer prEnableBCD = 27;
constexpr Integer prEnableFMTBCD = 28;
constexpr Integer prDefaultSortType = 34;
constexpr Integer prLastInsertId = 35;
constexpr Integer prMultipleConnections = 46;
constexpr Integer prUuidWithBraces = 47;
constexpr Integer prUseHttp = 50;
constexpr Integer prHttpUrl = 51;
constexpr Integer prHttpUsername = 52;
constexpr Integer prHttpPassword = 53;
constexpr Integer prHttpTrustServerCertificate = 54;
constexpr Integer prProxyHostname = 55;
constexpr Integer prProxyPort = 56;
constexpr Integer prProxyUsername = 57;
constexpr Integer prProxyPassword = 58;
constexpr Integer prProxySocksVersion = 59;
constexpr Integer prProxyResolveDNS = 60;
constexpr Integer prUseSSL = 61;
constexpr Integer prSSLCACert = 62;
constexpr Integer prSSLCert = 63;
constexpr Integer prSSLKey = 64;
constexpr Integer prSSLCipher = 65;
constexpr Integer prSSLIgnoreServerCertificateValidity = 66;
constexpr Integer prSSLIgnoreServerCertificateConstraints = 67;
constexpr Integer prSSLTrustServerCertificate = 68;
constexpr Integer prSSLIgnoreServerCertificateInsecurity = 69;
constexpr Integer prUseSSH = 71;
constexpr Integer prSSHHostname = 72;
constexpr Integer prSSHPort = 73;
constexpr Integer prSSHUsername = 74;
constexpr Integer prSSHPassword = 75;
constexpr Integer prSSHClientKey = 76;
constexpr Integer prSSHServerKey = 77;
constexpr Integer prSSHStoragePath = 78;
constexpr Integer prSSHClientKeyPassword = 79;
constexpr Integer prIPVersion = 80;
constexpr Integer prParamsProcessed = 88;
constexpr Integer prCommandTimeout = 89;
constexpr Integer prUseUnicode = 90;
// TRkRecordSet::ExecCommand sets this to 1 and prBatchOffset to 0 before a plain execution.
constexpr Integer prBatchIters = 93;
constexpr Integer prBatchOffset = 94;
constexpr Integer prSSHHostKey = 96;
constexpr Integer prSSHKnownHosts = 97;
constexpr Integer prTimeKind = 98;

}  // namespace qn
