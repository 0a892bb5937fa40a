// The TLS client's own rules, short of a handshake: the setters refused while connected,
// the certificates taken from its storage, and the revocation lists its chain check asks for.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "keys/CRL.h"
#include "keys/Certificate.h"
#include "keys/Storage.h"
#include "keys/support/OpensslTool.h"
#include "keys/support/TestPki.h"
#include "runtime/SysUtils.h"
#include "tls/NvSSLClient.h"

namespace qn {
namespace {

using E = TNvErrorCode;
using test::kCaExt;
using test::kLeafExt;
using test::TTestPki;
using test::TToolDir;

TNvErrorCode ErrorOf(const std::function<void()> &F) {
  try {
    F();
  } catch (const ENvError &Error) {
    return Error.ErrorCode();
  }
  return E::seSuccess;
}

// A client over callbacks is connected at once (not yet secure).
void ConnectOverCallbacks(TNvSSLClient &Client) {
  Client.SetIOHandler([](uint8_t *, Integer, Integer) { return Integer(0); }, [](const uint8_t *, Integer, Integer) {});
}

TEST(SSLClient, TransportSettersAreRefusedWhileConnected) {
  TProxyOptions Proxy;
  const std::pair<const char *, std::function<void(TNvSSLClient &)>> Setters[] = {
      {"HostName", [](TNvSSLClient &C) { C.SetHostName(u" db.test "); }},
      {"Port", [](TNvSSLClient &C) { C.SetPort(5439); }},
      {"IPVersion", [](TNvSSLClient &C) { C.SetIPVersion(TIPVersion::ivIPv6); }},
      {"ProxyOptions", [&Proxy](TNvSSLClient &C) { C.SetProxyOptions(&Proxy); }},
  };
  // Settings of the session may still change until TLS starts.
  const std::pair<const char *, std::function<void(TNvSSLClient &)>> SessionSetters[] = {
      {"Protocols", [](TNvSSLClient &C) { C.SetProtocols({TNvSSLProtocol::spTls12}); }},
      {"CipherSuites", [](TNvSSLClient &C) { C.SetCipherSuites({TNvSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA}); }},
      {"DisableInsertEmptyFragment", [](TNvSSLClient &C) { C.SetDisableInsertEmptyFragment(true); }},
      {"SecurityOptions", [](TNvSSLClient &C) { C.SetSecurityOptions(TNvSSLSecurityOptions{}); }},
      {"CertName", [](TNvSSLClient &C) { C.SetCertName(u"client"); }},
      {"CACertName", [](TNvSSLClient &C) { C.SetCACertName(u"ca"); }},
  };
  for (const auto &[Name, Set] : Setters) {
    SCOPED_TRACE(Name);
    TNvSSLClient Client;
    EXPECT_EQ(ErrorOf([&] { Set(Client); }), E::seSuccess);
    ConnectOverCallbacks(Client);
    EXPECT_EQ(ErrorOf([&] { Set(Client); }), E::seClientOpened);
    Client.Disconnect();
    EXPECT_EQ(ErrorOf([&] { Set(Client); }), E::seSuccess);
  }
  for (const auto &[Name, Set] : SessionSetters) {
    SCOPED_TRACE(Name);
    TNvSSLClient Client;
    ConnectOverCallbacks(Client);
    EXPECT_EQ(ErrorOf([&] { Set(Client); }), E::seSuccess);
  }
  TNvSSLClient Client;
  Client.SetHostName(u"  db.test\t");
  EXPECT_EQ(Client.HostName(), u"db.test");
}

class SSLClientStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string Dp = "crlDistributionPoints=URI:http://crl.test/root.crl\n";
    ASSERT_TRUE(Pki.Make("root", {"/O=Test/CN=Test Root", "", kCaExt}));
    ASSERT_TRUE(Pki.Make("leaf", {"/CN=db.test", "root", std::string(kLeafExt) + "subjectAltName=DNS:db.test\n" + Dp}));
    ASSERT_TRUE(
        Pki.Make("revoked", {"/CN=db.test", "root", std::string(kLeafExt) + "subjectAltName=DNS:db.test\n" + Dp}));
    ASSERT_TRUE(Pki.Revoke("root", "revoked", "keyCompromise"));
    ASSERT_TRUE(Pki.MakeCRL("root", "root.crl"));
    CRL.ImportFrom(Dir.ReadBytes("root.crl"));
  }
  // Add: the certificate Name into the storage under Name, with its private key when asked.
  void Add(const std::string &Name, bool WithKey) {
    auto Cert = std::make_unique<TNvCertificate>();
    Cert->ImportFromFile(Utf8ToString(Dir.Path(Name + ".pem")));
    if (WithKey) {
      Cert->Key().ImportFrom(Utf8ToString(Dir.Path(Name + ".key")), StringView());
    }
    Cert->SetCertName(Utf8ToString(Name));
    Storage.Certificates().Add(Cert.get(), true);
    Cert.release();
  }
  std::vector<TBytes> Sent(const std::string &Name) { return {Pki.Load(Name)->GetRawData()}; }

  TToolDir Dir;
  TTestPki Pki{Dir};
  TNvMemoryStorage Storage;
  TNvCRL CRL;
};

TEST_F(SSLClientStorageTest, NamedCertificatesMustBeInAStorageAndTheClientsPrivate) {
  Add("root", false);
  Add("leaf", true);
  struct TCase {
    const char *Name;
    bool WithStorage;
    const char16_t *CertName;
    const char16_t *CACertName;
    E Result;
  };
  const TCase Cases[] = {
      {"no names, no storage", false, u"", u"", E::seSuccess},
      {"CA name without a storage", false, u"", u"root", E::seStorageNoSet},
      {"client name without a storage", false, u"leaf", u"", E::seStorageNoSet},
      {"both present", true, u"leaf", u"root", E::seSuccess},
      {"absent names are passed over", true, u"nobody", u"nothing", E::seSuccess},
      {"client certificate without its key", true, u"root", u"", E::seCertificateMustBePrivate},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLClient Client;
    Client.SetStorage(C.WithStorage ? &Storage : nullptr);
    Client.SetCertName(C.CertName);
    Client.SetCACertName(C.CACertName);
    EXPECT_EQ(ErrorOf([&] { Client.CheckStorageCertificates(); }), C.Result);
    // Going over callbacks checks the same before anything is set up.
    EXPECT_EQ(ErrorOf([&] { ConnectOverCallbacks(Client); }), C.Result);
    EXPECT_EQ(Client.Connected(), C.Result == E::seSuccess);
  }
}

TEST_F(SSLClientStorageTest, TheStorageGivesTheTrustAnchor) {
  Add("root", false);
  struct TCase {
    const char *Name;
    const char16_t *CACertName;
    bool TrustStorage;
    E Result;
  };
  const TCase Cases[] = {
      {"the CA named in the storage", u"root", false, E::seSuccess},
      {"a name the storage lacks: the system store", u"absent", false, E::seCertNotTrusted},
      {"no name, the storage not trusted", u"", false, E::seCertNotTrusted},
      {"no name, the storage's certificates trusted", u"", true, E::seSuccess},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLClient Client;
    Client.SetStorage(&Storage);
    Client.SetCACertName(C.CACertName);
    TNvSSLSecurityOptions Options;
    Options.TrustStorageCertificates = C.TrustStorage;
    Options.DisableCRLValidation = true;
    Client.SetSecurityOptions(Options);
    EXPECT_EQ(Client.ValidateServerChain(Sent("leaf"), u"db.test"), C.Result);
  }
}

TEST_F(SSLClientStorageTest, RevocationListsAreAskedForUnlessDisabled) {
  Add("root", false);
  struct TCase {
    const char *Name;
    const char *Leaf;
    bool Disable;
    bool AllowHttp;
    bool Loader;    // CRLLoader gives the list
    bool Fallback;  // OnObtainCRL gives the list
    E Result;
    int Loads;
  };
  const TCase Cases[] = {
      {"good leaf, list from the fallback", "leaf", false, true, false, true, E::seSuccess, 0},
      {"revoked leaf, list from the fallback", "revoked", false, true, false, true, E::seCertificateIsRevoked, 0},
      {"revoked leaf, list from the loader", "revoked", false, true, true, false, E::seCertificateIsRevoked, 1},
      {"loading not allowed, no list", "revoked", false, false, true, false, E::seCRLNotFound, 0},
      {"no list anywhere", "leaf", false, true, false, false, E::seCRLNotFound, 0},
      {"revocation not checked", "revoked", true, true, true, true, E::seSuccess, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvSSLClient Client;
    Client.SetStorage(&Storage);
    Client.SetCACertName(u"root");
    TNvSSLSecurityOptions Options;
    Options.DisableCRLValidation = C.Disable;
    Options.AllowLoadCRLByHttp = C.AllowHttp;
    Client.SetSecurityOptions(Options);
    TNvCRLCache Cache{AnsiString()};  // in memory, this case's own
    Client.CRLCache = &Cache;
    int Loads = 0;
    if (C.Loader) {
      Client.CRLLoader = [&](const String &Url) {
        ++Loads;
        EXPECT_EQ(Url, u"http://crl.test/root.crl");
        auto List = std::make_unique<TNvCRL>();
        List->ImportFrom(Dir.ReadBytes("root.crl"));
        return List;
      };
    }
    if (C.Fallback) {
      Client.OnObtainCRL = [this](TNvCertificate &, const TNvGeneralNames &, bool, TNvCRL *&List) { List = &CRL; };
    }
    EXPECT_EQ(Client.ValidateServerChain(Sent(C.Leaf), u"db.test"), C.Result);
    EXPECT_EQ(Loads, C.Loads);
  }
}

}  // namespace
}  // namespace qn
