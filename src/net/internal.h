// Helpers shared by the transport's own units; not for use outside src/net.
#pragma once

#include "net/RkVio.h"
#include "platform/Sockets.h"
#include "runtime/SysUtils.h"

namespace qn::net_internal {

// CodeText: a code in decimal and hexadecimal, "%d($%X)" (negative codes as 32-bit).
String CodeText(Integer Code);

// SystemText: the system's message for a socket or resolver error code.
String SystemText(Integer Code);

// ErrorWithCode: Prefix, ":\r\n", the system text, ".\r\nSocket Error Code: " and CodeText.
String ErrorWithCode(const String &Prefix, Integer Code);

// UnknownHostText: "Unknown host '%s'.\r\nSocket Error Code: %d($%X)".
String UnknownHostText(const String &Host, Integer Code);

// ResolveHost: the resolver list for Host with the family the IP version asks for; 0 or the
// error code (never 0 with an empty list).
int ResolveHost(const String &Host, TIPVersion IPVersion, TAddrInfoList &List);

// IntText: decimal text of a number.
String IntText(int64_t Value);

}  // namespace qn::net_internal
