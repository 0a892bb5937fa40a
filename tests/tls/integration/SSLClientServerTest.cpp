// The TLS client against the test server (PostgreSQL with ssl = on, a certificate of the
// fixture's test CA, a role that logs in only with a client certificate of that CA): the
// trust anchor and the client certificate come from the client's key storage; the session's
// settings are locked while it runs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "keys/Certificate.h"
#include "keys/Storage.h"
#include "runtime/SysUtils.h"
#include "support/TestServerEnv.h"
#include "tls/NvSSLClient.h"

namespace qn {
namespace {

using E = TNvErrorCode;

class SSLClientServerTest : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (!HasFatalFailure() && !IsSkipped() && Server().Tls.CA.empty()) {
      GTEST_SKIP() << "the test server runs without TLS";
    }
  }
  // Add: a certificate file into Storage under Name, with the private key file when given.
  static void Add(TNvStorage &Storage, const char16_t *Name, const std::string &CertFile,
                  const std::string &KeyFile = std::string()) {
    auto Cert = std::make_unique<TNvCertificate>();
    Cert->ImportFromFile(Utf8ToString(CertFile));
    if (!KeyFile.empty()) {
      Cert->Key().ImportFrom(Utf8ToString(KeyFile), StringView());
    }
    Cert->SetCertName(Name);
    Storage.Certificates().Add(Cert.get(), true);
    Cert.release();
  }
  // Secure: Client connected to the server, the SSL request accepted and TLS running.
  void Secure(TNvSSLClient &Client) {
    Client.SetHostName(u"localhost");
    Client.SetPort(Server().Port);
    TNvSSLSecurityOptions Options;
    Options.IdentityDNSName = u"localhost";
    Client.SetSecurityOptions(Options);
    Client.Connect();
    const Byte Request[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
    ASSERT_EQ(Client.WriteBuffer(Request, 0, 8), 8);
    Byte Answer = 0;
    ASSERT_EQ(Client.ReadBuffer(&Answer, 0, 1), 1);
    ASSERT_EQ(Answer, 'S');
    Client.SetIsSecure(true);
    ASSERT_TRUE(Client.IsSecure());
  }
  // StartupAnswer: the type of the server's first message after a startup message for the
  // certificate role: 'R' (authentication) or 'E' (refused).
  char StartupAnswer(TNvSSLClient &Client) {
    std::string Body;
    Body.append("\x00\x03\x00\x00", 4);
    for (const std::string &Part :
         {std::string("user"), Server().Tls.CertUser, std::string("database"), Server().Database}) {
      Body += Part;
      Body += '\0';
    }
    Body += '\0';
    const uint32_t Length = static_cast<uint32_t>(Body.size() + 4);
    std::string Message = {static_cast<char>(Length >> 24), static_cast<char>(Length >> 16),
                           static_cast<char>(Length >> 8), static_cast<char>(Length)};
    Message += Body;
    if (Client.WriteBuffer(reinterpret_cast<const Byte *>(Message.data()), 0, static_cast<Integer>(Message.size())) !=
        static_cast<Integer>(Message.size())) {
      return '?';
    }
    Byte Type = 0;
    return Client.ReadBuffer(&Type, 0, 1) == 1 ? static_cast<char>(Type) : '?';
  }
};

TEST_F(SSLClientServerTest, TheStorageGivesTheAnchorAndTheCertificateTheServerAsksFor) {
  const auto &Tls = Server().Tls;
  struct TCase {
    const char *Name;
    std::function<void(TNvStorage &)> Fill;
    const char16_t *CertName;
    char Answer;
  };
  const TCase Cases[] = {
      // The CA certificate comes first and is issued under the CA the server names, but has
      // no private key: the client's is the one chosen.
      {"chosen by the server's CA names",
       [&](TNvStorage &S) {
         Add(S, u"ca", Tls.CA);
         Add(S, u"client", Tls.ClientCert, Tls.ClientKey);
       },
       u"", 'R'},
      {"chosen by name",
       [&](TNvStorage &S) {
         Add(S, u"ca", Tls.CA);
         Add(S, u"client", Tls.ClientCert, Tls.ClientKey);
       },
       u"client", 'R'},
      {"no certificate with a private key", [&](TNvStorage &S) { Add(S, u"ca", Tls.CA); }, u"", 'E'},
      {"a certificate without its key is never sent",
       [&](TNvStorage &S) {
         Add(S, u"ca", Tls.CA);
         Add(S, u"client", Tls.ClientCert);
       },
       u"", 'E'},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvMemoryStorage Storage;
    C.Fill(Storage);
    TNvSSLClient Client;
    Client.SetStorage(&Storage);
    Client.SetCACertName(u"ca");
    Client.SetCertName(C.CertName);
    Secure(Client);
    EXPECT_EQ(StartupAnswer(Client), C.Answer);
    Client.Disconnect();
  }
}

TEST_F(SSLClientServerTest, AnAnchorTheChainDoesNotReachIsRefused) {
  TNvMemoryStorage Storage;
  Add(Storage, u"other", Server().Tls.OtherCA);
  TNvSSLClient Client;
  Client.SetStorage(&Storage);
  Client.SetCACertName(u"other");
  try {
    Secure(Client);
    ADD_FAILURE() << "the handshake went through";
  } catch (const ENvError &Error) {
    EXPECT_NE(Error.ErrorCode(), E::seSuccess);
  }
  EXPECT_FALSE(Client.IsSecure());
}

TEST_F(SSLClientServerTest, SessionSettingsAreLockedWhileSecure) {
  TNvMemoryStorage Storage;
  Add(Storage, u"ca", Server().Tls.CA);
  TNvSSLClient Client;
  Client.SetStorage(&Storage);
  Client.SetCACertName(u"ca");
  TNvSSLSecurityOptions Trusting;
  Trusting.TrustServerCertificate = true;
  Secure(Client);
  const std::pair<const char *, std::function<void()>> Setters[] = {
      {"Protocols", [&] { Client.SetProtocols({TNvSSLProtocol::spTls12}); }},
      {"CipherSuites", [&] { Client.SetCipherSuites({TNvSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA}); }},
      {"DisableInsertEmptyFragment", [&] { Client.SetDisableInsertEmptyFragment(true); }},
      {"Compression", [&] { Client.SetCompression(TNvCompression::csAllowed); }},
      {"MinDHEKeyLength", [&] { Client.SetMinDHEKeyLength(2048); }},
      {"SecurityOptions", [&] { Client.SetSecurityOptions(Trusting); }},
      {"CertName", [&] { Client.SetCertName(u"client"); }},
      {"CACertName", [&] { Client.SetCACertName(u"ca"); }},
      {"HostName", [&] { Client.SetHostName(u"elsewhere"); }},
  };
  for (const auto &[Name, Set] : Setters) {
    SCOPED_TRACE(Name);
    try {
      Set();
      ADD_FAILURE() << "accepted while secure";
    } catch (const ENvError &Error) {
      EXPECT_EQ(Error.ErrorCode(), E::seClientOpened);
    }
  }
  // The time-out may change at any time.
  Client.SetTimeout(5);
  EXPECT_EQ(Client.Timeout(), 5);
  Client.Disconnect();
  Client.SetProtocols({TNvSSLProtocol::spTls12});
  EXPECT_EQ(Client.Protocols(), TNvSSLProtocols{TNvSSLProtocol::spTls12});
}

}  // namespace
}  // namespace qn
