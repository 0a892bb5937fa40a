// The TLS client's socket against `openssl s_server` on loopback: the addresses of both
// ends, socket options reaching the real socket, and options assigned before TLS starts.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>

#include "keys/support/OpensslTool.h"
#include "net/RkVioTcp.h"
#include "support/ToolPolicy.h"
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

// MinDHEKeyLength reaches the handshake: a server whose DHE prime is shorter is refused, one
// at least as long is taken, and the data it then sends is counted by InCount.
// (Against our own server on every machine: ServerHandshakeTest.MinDHEKeyLengthJudgesThePrimeOfOurServer.)
TEST(SSLClientSocket, AShorterDhePrimeThanMinDHEKeyLengthIsRefused) {
  QN_SKIP_IF_NOT_SERVED(test::OpensslSuiteGap("DHE-RSA-AES128-GCM-SHA256", "-tls1_2"));
  test::TToolDir Dir;
  ASSERT_TRUE(
      Dir.Run("openssl genpkey -genparam -algorithm DH -pkeyopt dh_paramgen_prime_len:1024 -out dh1024.pem "
              ">/dev/null 2>&1"));
  ASSERT_TRUE(Dir.Run("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh2048.pem"));
  struct TCase {
    const char *Name;
    const char *Group;
    Integer MinBits;
    E Expected;
  };
  const TCase Cases[] = {
      {"1024-bit group, default minimum", "dh1024.pem", 1024, E::seSuccess},
      {"1024-bit group, 2048 wanted", "dh1024.pem", 2048, E::seErrorDiffieHelmanKeyLength},
      {"2048-bit group, 2048 wanted", "dh2048.pem", 2048, E::seSuccess},
      {"2048-bit group, 3072 wanted", "dh2048.pem", 3072, E::seErrorDiffieHelmanKeyLength},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Only DHE, so that the server cannot fall back to another key exchange.
    TServer Server(Dir, {"-tls1_2", "-dhparam", Dir.Path(C.Group), "-cipher", "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0"});
    ASSERT_TRUE(Server.Started()) << "openssl s_server did not start (Debian package openssl): " << Server.Output();
    TNvSSLClient Client;
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    TNvSSLSecurityOptions Options;
    Options.TrustServerCertificate = true;
    Client.SetSecurityOptions(Options);
    Client.SetProtocols({TNvSSLProtocol::spTls12});
    Client.SetCipherSuites({TNvSSLCipherAlgorithm::caDHE_RSA_AES_128_GCM_SHA256});
    Client.SetMinDHEKeyLength(C.MinBits);
    Client.Connect();
    EXPECT_EQ(ErrorOf([&] { Client.SetIsSecure(true); }), C.Expected) << Server.Output();
    EXPECT_EQ(Client.IsSecure(), C.Expected == E::seSuccess);
    if (C.Expected == E::seSuccess) {
      ASSERT_NE(Client.SessionInfo(), nullptr);
      EXPECT_EQ(Client.SessionInfo()->CipherAlgorithm, TNvSSLCipherAlgorithm::caDHE_RSA_AES_128_GCM_SHA256);
      EXPECT_EQ(Client.InCount(), 0);
      ASSERT_TRUE(Server.Send("seven!\n"));
      ASSERT_TRUE(Client.WaitForData(5000));
      // The record may still be on its way when the first bytes show.
      for (int I = 0; I < 100 && Client.InCount() < 7; ++I) {
        Client.WaitForData(50);
      }
      EXPECT_EQ(Client.InCount(), 7);
      EXPECT_EQ(Client.OutCount(), 0);
      Byte Buffer[16];
      EXPECT_EQ(Client.ReadBuffer(Buffer, 0, 7), 7);
      EXPECT_EQ(Client.InCount(), 0);
    }
    Client.Disconnect();
  }
}

}  // namespace
}  // namespace qn
