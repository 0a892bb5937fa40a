// The TLS client's socket against `openssl s_server` on loopback: the addresses of both
// ends, socket options reaching the real socket, and options assigned before TLS starts.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>

#include "keys/support/OpensslTool.h"
#include "net/RkVioTcp.h"
#include "tls/NvSSLClient.h"
#include "tls/support/SServer.h"

namespace qn {
namespace {

using E = TNvErrorCode;

using test::TServer;

E ErrorOf(const std::function<void()> &F) {
  try {
    F();
  } catch (const ENvError &Error) {
    return Error.ErrorCode();
  }
  return E::seSuccess;
}

TRkVioTcp &Tcp(TNvSSLClient &Client) {
  return dynamic_cast<TRkVioTcp &>(dynamic_cast<TSecureSocket &>(*Client.Connection()).Vio());
}

TEST(SSLClientSocket, AddressesAndSocketOptionsAreTheLiveSockets) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();

  TNvSSLClient Client;
  Client.SetHostName(u"127.0.0.1");
  Client.SetPort(Server.Port());
  TNvSSLSecurityOptions Options;
  Options.TrustServerCertificate = true;
  Client.SetSecurityOptions(Options);
  Client.Connect();
  for (bool Secure : {false, true}) {
    SCOPED_TRACE(Secure ? "secure" : "plain");
    if (Secure) {
      ASSERT_NO_THROW(Client.SetIsSecure(true)) << Server.Output();
    }
    EXPECT_EQ(Client.GetRemoteIP(), u"127.0.0.1");
    EXPECT_EQ(Client.GetRemotePort(), Server.Port());
    EXPECT_EQ(Client.GetLocalIP(), u"127.0.0.1");
    // The local end is the port the kernel chose for this socket.
    EXPECT_GT(Client.GetLocalPort(), 0);
    EXPECT_NE(Client.GetLocalPort(), Server.Port());
  }
  struct TCase {
    const char *Name;
    int Option;
    int Value;
    bool AtLeast;  // the kernel may round the size up
  };
  const TCase Cases[] = {
      {"keep-alive on", SO_KEEPALIVE, 1, false},
      {"keep-alive off", SO_KEEPALIVE, 0, false},
      {"receive buffer", SO_RCVBUF, 65536, true},
      {"send buffer", SO_SNDBUF, 32768, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Client.SetSocketOption(SOL_SOCKET, C.Option, C.Value);
    const Integer Got = Tcp(Client).GetSocketOption(SOL_SOCKET, C.Option);
    if (C.AtLeast) {
      EXPECT_GE(Got, C.Value);
    } else {
      EXPECT_EQ(Got, C.Value);
    }
  }
  // TLS still carries data after the options changed.
  const std::string Up = "after the socket options\n";
  EXPECT_EQ(Client.WriteBuffer(reinterpret_cast<const Byte *>(Up.data()), 0, static_cast<Integer>(Up.size())),
            static_cast<Integer>(Up.size()));
  EXPECT_TRUE(Server.WaitFor(Up)) << Server.Output();

  // Options are locked while TLS runs.
  TNvSSLClientOptions Locked;
  EXPECT_EQ(ErrorOf([&] { Client.AssignOptions(Locked); }), E::seClientOpened);
  Client.Disconnect();
  EXPECT_EQ(Client.GetRemoteIP(), String());
  EXPECT_EQ(Client.GetRemotePort(), 0);
  EXPECT_EQ(Client.GetLocalPort(), 0);
  EXPECT_EQ(ErrorOf([&] { Client.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1); }), E::seSuccess);
}

// Trust settings given through options decide the handshake as the client's own do.
TEST(SSLClientSocket, AssignedOptionsDecideTheHandshake) {
  test::TToolDir Dir;
  TServer Server(Dir);
  ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
  struct TCase {
    const char *Name;
    bool TrustServer;
    bool TrustSelfSigned;
    const char16_t *Identity;
    E Expected;
  };
  const TCase Cases[] = {
      {"self-signed refused", false, false, u"localhost", E::seCertNotTrusted},
      {"self-signed trusted", false, true, u"localhost", E::seSuccess},
      {"wrong name", false, true, u"other.test", E::seInvalidSubjectName},
      {"no check at all", true, false, u"other.test", E::seSuccess},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLClientOptions Options;
    Options.Protocols = {TNvSSLProtocol::spTls12};
    Options.TrustServerCertificate = C.TrustServer;
    Options.TrustSelfSignedCertificate = C.TrustSelfSigned;
    Options.IdentityDNSName = C.Identity;
    TNvSSLClient Client;
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    Client.Connect();
    // Allowed while connected without TLS.
    ASSERT_EQ(ErrorOf([&] { Client.AssignOptions(Options); }), E::seSuccess);
    EXPECT_EQ(ErrorOf([&] { Client.SetIsSecure(true); }), C.Expected) << Server.Output();
    EXPECT_EQ(Client.IsSecure(), C.Expected == E::seSuccess);
    Client.Disconnect();
  }
}

}  // namespace
}  // namespace qn
