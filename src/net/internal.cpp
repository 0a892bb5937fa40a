#include "net/internal.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>

#include "net/RkVioTcp.h"
#include "platform/Sockets.h"

namespace qn::net_internal {

String CodeText(Integer Code) {
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "%d($%X)", static_cast<int>(Code), static_cast<unsigned>(static_cast<uint32_t>(Code)));
  return AsciiToString(Buf);
}

String SystemText(Integer Code) { return Utf8ToString(SocketErrorText(Code)); }

String ErrorWithCode(const String &Prefix, Integer Code) {
  return Prefix + u":\r\n" + SystemText(Code) + u".\r\nSocket Error Code: " + CodeText(Code);
}

String UnknownHostText(const String &Host, Integer Code) {
  return u"Unknown host '" + Host + u"'.\r\nSocket Error Code: " + CodeText(Code);
}

int ResolveHost(const String &Host, TIPVersion IPVersion, TAddrInfoList &List) {
  int Family = AF_UNSPEC;
  switch (IPVersion) {
    case TIPVersion::ivIPv4:
      Family = AF_INET;
      break;
    case TIPVersion::ivIPv6:
      Family = IsIPv6Address(Host) ? AF_INET6 : AF_UNSPEC;
      break;
    case TIPVersion::ivIPBoth:
      Family = AF_UNSPEC;
      break;
  }
  int R = ResolveStreamHost(StringToUtf8(Host), Family, List);
  if (R == 0 && List.Empty()) {
    R = EAI_NONAME;
  }
  return R;
}

String IntText(int64_t Value) {
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "%lld", static_cast<long long>(Value));
  return AsciiToString(Buf);
}

}  // namespace qn::net_internal
