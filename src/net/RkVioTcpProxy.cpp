// Proxy handshakes of the TCP transport: HTTP CONNECT (RFC 7231 section 4.3.6), SOCKS4 and
// SOCKS5 (RFC 1928, user/password RFC 1929), client side, and the SOCKS server side.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "crypto/Base64.h"
#include "net/RkVioTcp.h"
#include "net/internal.h"

namespace qn {

using namespace net_internal;

namespace {

// Bounds one whole inbound request on the server side. The longest SOCKS5 request takes 262 bytes
// (4 + 1 + 255 + 2), so in practice only a long SOCKS4 user id can fill the buffer.
constexpr Integer SocksBufferSize = 1024;
constexpr uint8_t Socks4Version = 4;
constexpr uint8_t Socks5Version = 5;
constexpr uint8_t SocksCmdConnect = 1;
constexpr uint8_t Socks4Granted = 90;
constexpr uint8_t Socks5MethodNone = 0;
constexpr uint8_t Socks5MethodUserPassword = 2;
constexpr uint8_t Socks5MethodRefused = 255;
constexpr uint8_t Socks5AuthVersion = 1;
constexpr uint8_t SocksAtypIPv4 = 1;
constexpr uint8_t SocksAtypDomain = 3;
constexpr uint8_t SocksAtypIPv6 = 4;

const char *const SSocksAccessDenied = "Socks access denided";

// True for an empty string as well. Control characters count as blank, because everything up to
// and including the space does.
bool IsBlank(const String &S) {
  for (char16_t Ch : S) {
    if (Ch > u' ') {
      return false;
    }
  }
  return true;
}

bool HasControlChar(const String &S) {
  for (char16_t Ch : S) {
    if (Ch < u' ' || Ch == 0x7F) {
      return true;
    }
  }
  return false;
}

void AppendText(TBytes &To, const AnsiString &S) { To.insert(To.end(), S.begin(), S.end()); }

// Network byte order, high byte first: port 3306 is 0x0CEA and goes out as 0C EA.
void AppendPort(TBytes &To, Integer Port) {
  To.push_back(static_cast<uint8_t>((Port >> 8) & 0xFF));
  To.push_back(static_cast<uint8_t>(Port & 0xFF));
}

String DottedText(const uint8_t *B) {
  char Buf[20];
  std::snprintf(Buf, sizeof Buf, "%u.%u.%u.%u", B[0], B[1], B[2], B[3]);
  return AsciiToString(Buf);
}

// Writes all eight groups in full, without the "::" short form, so the loopback address ends in
// ":0000:0001". That makes 39 characters plus the terminator, within the 48 bytes.
String IPv6Text(const uint8_t *B) {
  char Buf[48];
  std::snprintf(Buf, sizeof Buf, "%.4X:%.4X:%.4X:%.4X:%.4X:%.4X:%.4X:%.4X", (B[0] << 8) | B[1], (B[2] << 8) | B[3],
                (B[4] << 8) | B[5], (B[6] << 8) | B[7], (B[8] << 8) | B[9], (B[10] << 8) | B[11], (B[12] << 8) | B[13],
                (B[14] << 8) | B[15]);
  return AsciiToString(Buf);
}

}  // namespace

// SendAll: one send of the whole request; a short send is the transport's failure.
void TRkVioTcp::SendAll(const TBytes &Data) {
  Integer N = WriteNoWait(Data.data(), 0, static_cast<Integer>(Data.size()));
  if (N != static_cast<Integer>(Data.size())) {
    throw SocketException(LastError(), LastErrorCode());
  }
}

// ReceiveExactly: Count bytes, never more, so whatever follows a reply stays unread for the
// protocol; the peer closing or failing first raises the transport's error.
void TRkVioTcp::ReceiveExactly(Byte *Buffer, Integer Count) {
  // A stream may deliver a reply in pieces, so each pass asks only for the part still missing and
  // stores it behind what is already there.
  Integer Have = 0;
  while (Have < Count) {
    Integer N = ReadNoWait(Buffer, Have, Count - Have);
    if (N <= 0) {
      throw SocketException(LastError(), LastErrorCode());
    }
    Have += N;
  }
}

// ReceiveMore: one receive appended after the Have bytes of Buffer (up to its size);
// answers the new count; raises the transport's error when nothing arrived.
Integer TRkVioTcp::ReceiveMore(TBytes &Buffer, Integer Have) {
  // Buffer keeps the size the caller gave it and is never grown here. A full buffer must raise
  // before the read, since a request for 0 bytes would look like a closed connection.
  Integer Room = static_cast<Integer>(Buffer.size()) - Have;
  if (Room <= 0) {
    throw SocketException("Socks request is too large");
  }
  Integer N = ReadNoWait(Buffer.data(), Have, Room);
  if (N <= 0) {
    throw SocketException(LastError(), LastErrorCode());
  }
  return Have + N;
}

// ---------------------------------------------------------------------------------------
// HTTP CONNECT

AnsiString TRkVioTcp::ReadHttpResponse() {
  constexpr Integer Size = 1024;
  Byte Buf[Size];
  // 16 bytes is the shortest useful answer: "HTTP/1.0 200" is 12 characters and the blank line
  // adds 4. A longer first read could swallow bytes the server sends right behind such a header.
  Integer Count = ReadNoWait(Buf, 0, 16);
  if (Count <= 0) {
    throw SocketException(LastError(), LastErrorCode());
  }
  // State k: how many characters of CR LF CR LF have matched so far.
  int State = 0;
  auto Scan = [&State](const Byte *P, Integer N) {
    for (Integer I = 0; I < N && State < 4; ++I) {
      if (P[I] == '\r') {
        // A CR advances only where one is expected. Anywhere else it may itself begin the
        // terminator, so the match restarts at 1 and not at 0: in CR CR LF CR LF the second CR
        // keeps State at 1 and the sequence still completes.
        State = (State == 0 || State == 2) ? State + 1 : 1;
      } else if (P[I] == '\n' && (State == 1 || State == 3)) {
        ++State;
      } else {
        State = 0;
      }
    }
  };
  Scan(Buf, Count);
  while (State < 4) {
    // A read adds at most 4 bytes, so stopping once Count reaches 1020 keeps every read inside
    // Buf.
    if (Count + 4 >= Size) {
      throw SocketException("HTTP response is too large");
    }
    // Never more than the rest of the terminator: nothing after the header is consumed.
    Integer Want = 4 - State;
    Integer N = ReadNoWait(Buf, Count, Want);
    if (N <= 0) {
      throw SocketException(LastError(), LastErrorCode());
    }
    Scan(Buf + Count, N);
    Count += N;
  }
  // The last four bytes are the CR LF CR LF itself and are left out. A reply with no header lines
  // therefore comes back as a bare status line without a line break.
  return AnsiString(reinterpret_cast<const char *>(Buf), static_cast<size_t>(Count - 4));
}

// Asks an HTTP proxy for a tunnel to FHostName:FPort and returns once it answers 200.
// ReadHttpResponse stops at the blank line, so the next read on the transport starts with the
// server's own data.
void TRkVioTcp::HttpConnect() {
  // A line break in the target would let it add lines to the request.
  if (HasControlChar(FHostName) || HasControlChar(FProviderName)) {
    throw SocketException("Invalid host name for the proxy request");
  }
  // An IPv6 literal takes brackets in the request target (RFC 3986 section 3.2.2).
  String Host = FHostName;
  if (Host.find(u':') != String::npos && (Host.empty() || Host.front() != u'[')) {
    Host = u"[" + Host + u"]";
  }
  // The line break comes first because this text is put directly behind the HTTP version; the
  // closing breaks of the request then end the header line. A blank provider name leaves the
  // header out.
  String UserAgent = IsBlank(FProviderName) ? String() : u"\r\nUser-Agent: " + FProviderName;
  String Request = u"CONNECT " + Host + u":" + IntText(FPort);
  // Only a non-empty user name brings in the Proxy-Authorization header, and with it HTTP/1.1; a
  // password alone is not sent.
  if (!FProxyOptions.Username().empty()) {
    AnsiString Credentials = StringToUtf8(FProxyOptions.Username() + u":" + FProxyOptions.Password());
    TBytes Encoded = TBase64::Encode(TBytes(Credentials.begin(), Credentials.end()));
    std::fill(Credentials.begin(), Credentials.end(), '\0');
    Request += u" HTTP/1.1" + UserAgent + u"\r\nProxy-Authorization: Basic " +
               AsciiToString(AnsiStringView(reinterpret_cast<const char *>(Encoded.data()), Encoded.size())) +
               u"\r\n\r\n";
    std::fill(Encoded.begin(), Encoded.end(), 0);
  } else {
    Request += u" HTTP/1.0" + UserAgent + u"\r\n\r\n";
  }
  AnsiString Bytes = StringToUtf8(Request);
  // Request and the byte copies made from it may hold the encoded password, so each is overwritten
  // as soon as the next form exists. Data is needed until the send ends and is cleared on both the
  // normal and the failing path.
  std::fill(Request.begin(), Request.end(), u'\0');
  TBytes Data(Bytes.begin(), Bytes.end());
  std::fill(Bytes.begin(), Bytes.end(), '\0');
  try {
    SendAll(Data);
  } catch (...) {
    std::fill(Data.begin(), Data.end(), 0);
    throw;
  }
  std::fill(Data.begin(), Data.end(), 0);

  String Header = Utf8ToString(ReadHttpResponse());
  // Nine characters take in the space after the version. Once this check has passed, Header is at
  // least 9 long, which the compare at position 9 relies on.
  String Version = Header.substr(0, 9);
  if (Version != u"HTTP/1.1 " && Version != u"HTTP/1.0 ") {
    throw SocketException(u"Unknown HTTP version: " + Version);
  }
  if (Header.compare(9, 3, u"200") != 0) {
    // The status line alone: the other header lines are the proxy's business (and may echo
    // what it was sent).
    String Status = Header.substr(9, Header.find_first_of(u"\r\n") - 9);
    // The status text comes from the proxy and ends up in an error message, so control characters
    // are replaced by question marks.
    for (char16_t &C : Status) {
      if (C < u' ' || C == 0x7f) {
        C = u'?';
      }
    }
    throw SocketException(u"HTTP error: " + Status);
  }
}

// ---------------------------------------------------------------------------------------
// SOCKS client

void TRkVioTcp::Socks4Connect() {
  // The SOCKS4 request has room for an IPv4 address only. A host name is therefore resolved here,
  // with IPv4 forced, whatever FIPVersion or the ResolveDNS option say.
  uint8_t Address[4];
  AnsiString Host = StringToUtf8(FHostName);
  if (!ParseIPv4Address(Host, Address)) {
    TAddrInfoList List;
    int R = ResolveHost(FHostName, TIPVersion::ivIPv4, List);
    if (R != 0) {
      SetLastError(UnknownHostText(FHostName, R), R);
      throw SocketException(LastError(), R);
    }
    const auto *In = reinterpret_cast<const sockaddr_in *>(List.First()->ai_addr);
    std::memcpy(Address, &In->sin_addr, 4);
  }
  // Layout: version, command, port, address, then the user id closed by a 0 byte. The port comes
  // before the address, the reverse of SOCKS5. Without a user name the 0 byte alone remains, 9
  // bytes in all.
  TBytes Request{Socks4Version, SocksCmdConnect};
  AppendPort(Request, FPort);
  Request.insert(Request.end(), Address, Address + 4);
  AppendText(Request, StringToUtf8(FProxyOptions.Username()));
  Request.push_back(0);
  SendAll(Request);

  Byte Reply[8];
  // The reply has a fixed 8 bytes and all are read, although only the status in the second one
  // matters; leftovers would be taken for server data.
  ReceiveExactly(Reply, 8);
  if (Reply[1] != Socks4Granted) {
    throw SocketException(SSocksAccessDenied);
  }
}

TBytes TRkVioTcp::SocksAddress(const String &Host, Integer Port) {
  TBytes Out;
  uint8_t V4[4];
  AnsiString HostBytes = StringToUtf8(Host);
  if (ParseIPv4Address(HostBytes, V4)) {
    Out.push_back(SocksAtypIPv4);
    Out.insert(Out.end(), V4, V4 + 4);
  } else if (!FProxyOptions.ResolveDNS()) {
    // The length travels in a single byte, so this has to be checked before the cast below would
    // cut it off.
    if (HostBytes.size() > 255) {
      throw SocketException("Socks host name is too long");
    }
    Out.push_back(SocksAtypDomain);
    Out.push_back(static_cast<uint8_t>(HostBytes.size()));
    AppendText(Out, HostBytes);
  } else {
    TAddrInfoList List;
    int R = ResolveHost(Host, FIPVersion, List);
    if (R != 0) {
      SetLastError(UnknownHostText(Host, R), R);
      throw SocketException(LastError(), R);
    }
    // The first address found decides the type; the others in the list are not tried.
    const addrinfo *First = List.First();
    if (First->ai_family == AF_INET6) {
      const auto *In6 = reinterpret_cast<const sockaddr_in6 *>(First->ai_addr);
      Out.push_back(SocksAtypIPv6);
      Out.insert(Out.end(), In6->sin6_addr.s6_addr, In6->sin6_addr.s6_addr + 16);
    } else {
      const auto *In = reinterpret_cast<const sockaddr_in *>(First->ai_addr);
      const auto *B = reinterpret_cast<const uint8_t *>(&In->sin_addr);
      Out.push_back(SocksAtypIPv4);
      Out.insert(Out.end(), B, B + 4);
    }
  }
  AppendPort(Out, Port);
  return Out;
}

// Runs the client handshake in its fixed order: offer methods, log in if the proxy picks
// user/password, send the connect request, read the reply. Each answer is read to its exact length
// before the next message goes out.
void TRkVioTcp::Socks5Connect() {
  const String &User = FProxyOptions.Username();
  // The second byte counts the methods that follow. User/password is offered only when there is a
  // user name, next to "no authentication", and the proxy chooses.
  TBytes Greeting = User.empty() ? TBytes{Socks5Version, 1, Socks5MethodNone}
                                 : TBytes{Socks5Version, 2, Socks5MethodNone, Socks5MethodUserPassword};
  SendAll(Greeting);
  Byte Method[2];
  ReceiveExactly(Method, 2);
  if (Method[0] != Socks5Version || Method[1] == Socks5MethodRefused) {
    throw SocketException(SSocksAccessDenied);
  }
  if (Method[1] == Socks5MethodUserPassword) {
    AnsiString U = StringToUtf8(User);
    AnsiString P = StringToUtf8(FProxyOptions.Password());
    // Both lengths are sent as single bytes. The user name may have 255 bytes in UTF-8, which can
    // be fewer than 255 characters.
    if (U.size() > 255 || P.size() > 255) {
      std::fill(P.begin(), P.end(), '\0');
      throw SocketException("Socks user name or password is too long");
    }
    TBytes Auth{Socks5AuthVersion, static_cast<uint8_t>(U.size())};
    AppendText(Auth, U);
    Auth.push_back(static_cast<uint8_t>(P.size()));
    AppendText(Auth, P);
    std::fill(P.begin(), P.end(), '\0');
    try {
      SendAll(Auth);
    } catch (...) {
      std::fill(Auth.begin(), Auth.end(), 0);
      throw;
    }
    std::fill(Auth.begin(), Auth.end(), 0);
    Byte Status[2];
    ReceiveExactly(Status, 2);
    // In the login answer 0 means success; any other value ends the attempt.
    if (Status[1] != 0) {
      throw SocketException(SSocksAccessDenied);
    }
  }

  TBytes Request{Socks5Version, SocksCmdConnect, 0};
  TBytes Address = SocksAddress(FHostName, FPort);
  Request.insert(Request.end(), Address.begin(), Address.end());
  SendAll(Request);

  // Version, status, reserved, address type and the first address byte fix the length.
  Byte Reply[4 + 1 + 255 + 2];
  // Five bytes can be read for every address type, and they are enough to work out the rest: for a
  // domain the fifth is its length, for the others it is already part of the address.
  ReceiveExactly(Reply, 5);
  if (Reply[1] != 0) {
    throw SocketException(AsciiToString(SSocksAccessDenied) + u" [" + IntText(Reply[1]) + u"]");
  }
  Integer Expected;
  switch (Reply[3]) {
    case SocksAtypIPv4:
      // Head 4, address 4, port 2. A domain takes 4 + 1 + length + 2, and IPv6 takes 4 + 16 + 2 =
      // 22.
      Expected = 10;
      break;
    case SocksAtypDomain:
      Expected = 7 + Reply[4];
      break;
    case SocksAtypIPv6:
      Expected = 22;
      break;
    default:
      throw SocketException(u"Unknown Socks address type [" + IntText(Reply[3]) + u"]");
  }
  // The address the proxy reports is not used, but it must be taken off the stream so that the
  // next read begins with the tunnelled protocol.
  ReceiveExactly(Reply + 5, Expected - 5);
}

// ---------------------------------------------------------------------------------------
// SOCKS server side

void TRkVioTcp::ReadSocksRequest(String &AHostname, Integer &APort) {
  // Reads a client's request and hands back its target. FSocksVersion is recorded on the way
  // because WriteSocksResponse picks its reply format from it, so that call has to come after this
  // one. SOCKS4 needs one message; SOCKS5 has a greeting to answer first.
  TBytes Buf(SocksBufferSize);
  Integer Count = ReadNoWait(Buf.data(), 0, SocksBufferSize);
  if (Count < 2) {
    throw SocketException(LastError(), LastErrorCode());
  }
  if (Buf[0] == Socks4Version) {
    FSocksVersion = TRkSocksVersion::svSocks4;
    // Eight fixed bytes plus at least the 0 that ends the user id.
    while (Count < 9) {
      Count = ReceiveMore(Buf, Count);
    }
    // The user id ends with a 0 byte; it may arrive in pieces.
    Integer Pos = 8;
    // Pos is kept between receives, so each new piece is searched from where the last one ended.
    // An id that never ends is stopped by ReceiveMore when the buffer is full.
    for (;;) {
      while (Pos < Count && Buf[Pos] != 0) {
        ++Pos;
      }
      if (Pos < Count) {
        break;
      }
      Count = ReceiveMore(Buf, Count);
    }
    if (Buf[1] != SocksCmdConnect) {
      throw SocketException("Unsupported Socks command type");
    }
    APort = (Buf[2] << 8) | Buf[3];
    AHostname = DottedText(&Buf[4]);
    return;
  }
  if (Buf[0] != Socks5Version) {
    throw SocketException("Unknown Socks version");
  }
  FSocksVersion = TRkSocksVersion::svSocks5;
  Integer Methods = Buf[1];
  if (Count < 2 + Methods) {
    Count = ReceiveMore(Buf, Count);
    if (Count < 2 + Methods) {
      throw SocketException(LastError(), LastErrorCode());
    }
  }
  bool Acceptable = false;
  for (Integer I = 0; I < Methods; ++I) {
    Acceptable = Acceptable || Buf[2 + I] == Socks5MethodNone || Buf[2 + I] == Socks5MethodUserPassword;
  }
  if (!Acceptable) {
    throw SocketException("Unsupported Socks auth type");
  }
  // No authentication is asked for, whatever was offered.
  SendAll(TBytes{Socks5Version, Socks5MethodNone});

  // The greeting is finished with, so the request is read over it from the start of Buf. At least
  // 5 bytes are needed, since Buf[3] and Buf[4] fix the full length.
  Count = ReadNoWait(Buf.data(), 0, SocksBufferSize);
  if (Count < 5) {
    throw SocketException(LastError(), LastErrorCode());
  }
  if (Buf[0] != Socks5Version) {
    throw SocketException("Unknown Socks version");
  }
  if (Buf[1] != SocksCmdConnect) {
    throw SocketException("Unsupported Socks command type");
  }
  Integer Expected;
  switch (Buf[3]) {
    case SocksAtypIPv4:
      Expected = 10;
      break;
    case SocksAtypDomain:
      Expected = 7 + Buf[4];
      break;
    case SocksAtypIPv6:
      Expected = 22;
      break;
    default:
      throw SocketException("Unknown Socks address type");
  }
  if (Count < Expected) {
    Count = ReceiveMore(Buf, Count);
    if (Count < Expected) {
      throw SocketException(LastError(), LastErrorCode());
    }
  }
  switch (Buf[3]) {
    case SocksAtypIPv4:
      AHostname = DottedText(&Buf[4]);
      break;
    case SocksAtypDomain:
      AHostname = Utf8ToString(AnsiStringView(reinterpret_cast<const char *>(&Buf[5]), Buf[4]));
      break;
    default:
      AHostname = IPv6Text(&Buf[4]);
      break;
  }
  // The port is the last two bytes for every address type. For the domain "db" Expected is 7 + 2 =
  // 9, so it sits in bytes 7 and 8.
  APort = (Buf[Expected - 2] << 8) | Buf[Expected - 1];
}

// Reports success to the client in the version ReadSocksRequest found. The SOCKS4 form has zeros
// for port and address and ignores both arguments; the SOCKS5 form carries them through
// SocksAddress.
void TRkVioTcp::WriteSocksResponse(const String &AHostname, Integer APort) {
  TBytes Reply;
  switch (FSocksVersion) {
    case TRkSocksVersion::svSocks4:
      Reply = {0, Socks4Granted, 0, 0, 0, 0, 0, 0};
      break;
    case TRkSocksVersion::svSocks5: {
      Reply = {Socks5Version, 0, 0};
      TBytes Address = SocksAddress(AHostname, APort);
      Reply.insert(Reply.end(), Address.begin(), Address.end());
      break;
    }
    case TRkSocksVersion::svNoSocks:
      throw SocketException("Unknown Socks version");
  }
  SendAll(Reply);
}

}  // namespace qn
