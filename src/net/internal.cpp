#include "net/internal.h"

#include <arpa/inet.h>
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

namespace {

// LiteralFamily: the family of an address literal (AF_INET, AF_INET6), AF_UNSPEC for a name.
int LiteralFamily(const String &Host) {
  const AnsiString Text = StringToUtf8(Host);
  in_addr V4{};
  in6_addr V6{};
  if (inet_pton(AF_INET, Text.c_str(), &V4) == 1) {
    return AF_INET;
  }
  // A zone ("fe80::1%eth0") is not for inet_pton: the colon tells the family.
  if (inet_pton(AF_INET6, Text.c_str(), &V6) == 1 || (IsIPv6Address(Host) && Host.find(u'%') != String::npos)) {
    return AF_INET6;
  }
  return AF_UNSPEC;
}

}  // namespace

int ResolveHost(const String &Host, TIPVersion IPVersion, TAddrInfoList &List) {
  // An address literal names its own family, whatever the setting says.
  int Family = LiteralFamily(Host);
  if (Family == AF_UNSPEC) {
    switch (IPVersion) {
      case TIPVersion::ivIPv4:
        Family = AF_INET;
        break;
      case TIPVersion::ivIPv6:
      case TIPVersion::ivIPBoth:
        break;
    }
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
