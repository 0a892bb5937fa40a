#include "net/support/ProxyReplyFuzz.h"

#include <sys/socket.h>
#include <unistd.h>

#include <exception>

#include "net/RkVioTcp.h"
#include "net/support/LoopbackPeer.h"

namespace qn::test {

namespace {

// Larger peer input says nothing new: every reply the handshakes read is bounded well below.
constexpr size_t MaxPeerBytes = 4096;

// TPeer: sends the bytes, ends its side and drains what the handshake wrote until the
// transport closes.
struct TPeer {
  std::string Bytes;
  void operator()(int Fd) const {
    SendText(Fd, Bytes);
    ::shutdown(Fd, SHUT_WR);
    WaitClosed(Fd, 5000);
  }
};

// ReadRest: what the transport still has to read after the handshake.
std::string ReadRest(TRkVio &V) {
  std::string Rest;
  Byte Buf[512];
  for (;;) {
    Integer N = V.ReadNoWait(Buf, 0, sizeof Buf);
    if (N <= 0) {
      return Rest;
    }
    Rest.append(reinterpret_cast<const char *>(Buf), static_cast<size_t>(N));
  }
}

// The bytes that a successful handshake of each client kind may not read.
std::string ExpectedRest(uint8_t Mode, const std::string &Peer) {
  if (Mode == 0) {
    size_t End = Peer.find("\r\n\r\n");
    return End == std::string::npos ? std::string() : Peer.substr(End + 4);
  }
  return Mode == 1 && Peer.size() >= 8 ? Peer.substr(8) : std::string();
}

std::string CheckClient(uint8_t Mode, const std::string &Peer) {
  TScriptedServer Server(TPeer{Peer});
  TProxyOptions P;
  P.SetHostname(u"127.0.0.1");
  P.SetPort(Server.Port());
  P.SetSocksVersion(Mode == 0   ? TRkSocksVersion::svNoSocks
                    : Mode == 1 ? TRkSocksVersion::svSocks4
                                : TRkSocksVersion::svSocks5);
  if (Mode == 3) {
    P.SetUsername(u"user");
    P.SetPassword(u"secret");
  }
  P.SetResolveDNS(false);  // the target goes to the proxy as a name: no lookup here
  TRkVioTcp V(&P, u"fuzz", Mode == 2 ? u"db.example" : u"127.0.0.1", 5439, TIPVersion::ivIPv4);
  std::string Broken;
  try {
    V.Connect();
    if (Mode <= 1) {
      std::string Rest = ReadRest(V);
      if (Rest != ExpectedRest(Mode, Peer)) {
        Broken = "the handshake read " + std::to_string(Peer.size() - Rest.size()) + " of " +
                 std::to_string(Peer.size()) + " peer bytes";
      }
    }
  } catch (const SocketException &) {
  } catch (const std::exception &E) {
    Broken = std::string("unexpected exception: ") + E.what();
  }
  V.Close();
  Server.Join();
  return Broken;
}

std::string CheckServer(const std::string &Peer) {
  int Fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, Fds) != 0) {
    return "no socket pair";
  }
  // The whole input fits the pair's buffer, so it is written before the reads start.
  if (!SendText(Fds[1], Peer)) {
    ::close(Fds[0]);
    ::close(Fds[1]);
    return "the peer bytes did not fit the socket pair";
  }
  ::shutdown(Fds[1], SHUT_WR);
  TRkVioTcp Maker;
  std::unique_ptr<TRkVioTcp> V = Maker.CreateNew(Fds[0], nullptr);
  V->ProxyOptions().SetResolveDNS(false);
  std::string Broken;
  try {
    String Host;
    Integer Port = -1;
    V->ReadSocksRequest(Host, Port);
    if (Port < 0 || Port > 0xFFFF) {
      Broken = "port out of range: " + std::to_string(Port);
    }
    V->WriteSocksResponse(Host, Port);
  } catch (const SocketException &) {
  } catch (const std::exception &E) {
    Broken = std::string("unexpected exception: ") + E.what();
  }
  V->Close();
  ::close(Fds[1]);
  return Broken;
}

}  // namespace

std::string CheckProxyReply(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return {};
  }
  const uint8_t Mode = Data[0] % 5;
  std::string Peer(reinterpret_cast<const char *>(Data + 1), std::min(Size - 1, MaxPeerBytes));
  try {
    return Mode < 4 ? CheckClient(Mode, Peer) : CheckServer(Peer);
  } catch (const std::exception &E) {
    return std::string("raised outside the handshake: ") + E.what();
  }
}

}  // namespace qn::test
