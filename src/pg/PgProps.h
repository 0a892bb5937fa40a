// Numbered properties of the PostgreSQL connection and command.
#pragma once

#include "runtime/System.h"

namespace qn {

// Connection.
constexpr Integer prSchema = 1001;
constexpr Integer prCharset = 1003;
constexpr Integer prEnablePgTimeStamps = 1005;
constexpr Integer prIntervalAsString = 1006;
constexpr Integer prEnableGeometrics = 1007;
constexpr Integer prEnableComposites = 1008;
constexpr Integer prProtocolVersion = 1017;
constexpr Integer prSSLMode = 1018;
constexpr Integer prApplicationName = 1029;
constexpr Integer prBCDPrecision = 1030;
constexpr Integer prEnableDomains = 1031;
constexpr Integer prImmediateNotices = 1033;
constexpr Integer prMessagesCharset = 1034;
constexpr Integer prRedshiftConnection = 1035;
constexpr Integer prQuestDBConnection = 1038;
constexpr Integer prEnablePgGis = 1040;
constexpr Integer prEnableNumerics = 1043;

// Command.
constexpr Integer prRowsAffected = 9;
constexpr Integer prIsReturning = 32;
constexpr Integer prSimpleQueryExecute = 1009;
constexpr Integer prOIDAsInt = 1010;
constexpr Integer prUseParamTypes = 1027;
constexpr Integer prDistinctParams = 1032;
constexpr Integer prForcedProtocol = 1041;
constexpr Integer prUseSimpleProtocol = 1042;
constexpr Integer prFieldsAsText = 1023;

// Record set.
constexpr Integer prPrefetchRows = 48;
constexpr Integer prCacheBlobs = 1011;
constexpr Integer prDeferredBlobRead = 1012;
constexpr Integer prCursorAsString = 1014;
constexpr Integer prUnknownAsString = 1015;
constexpr Integer prCursorWithHold = 1028;
// prExtFieldsInfoOnDemand: the extended field information of a plain SELECT is read only
// when EnsureExtFieldsInfo asks for it, not while the statement runs.
constexpr Integer prExtFieldsInfoOnDemand = 1050;

}  // namespace qn
