// The TLS client's own rules, short of a handshake: the setters refused while connected,
// the certificates taken from its storage, and the revocation lists its chain check asks for.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <iterator>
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

// Turns the outcome of F into a value a table row can compare: the code carried by a thrown
// ENvError, or seSuccess when F returns. Another exception type is not caught here and leaves
// through the test body, which gtest reports as a failure.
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
  // SetIOHandler itself opens the connection, so it can throw; callers that expect a refusal wrap
  // this helper in ErrorOf. The read callback returns 0 bytes and the write callback drops its
  // data, so no peer is needed.
  Client.SetIOHandler([](uint8_t *, Integer, Integer) { return Integer(0); }, [](const uint8_t *, Integer, Integer) {});
}

// Runs each transport setter before, during and after a connection, and each session setter during
// one. The refusal has to follow the connection's state: accepted, then seClientOpened, then
// accepted again after Disconnect.
TEST(SSLClient, TransportSettersAreRefusedWhileConnected) {
  // Declared ahead of the table because the ProxyOptions row captures it by reference and passes
  // its address to the clients made in the loop.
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
      {"Compression", [](TNvSSLClient &C) { C.SetCompression(TNvCompression::csAllowed); }},
      {"MinDHEKeyLength", [](TNvSSLClient &C) { C.SetMinDHEKeyLength(2048); }},
      {"SecurityOptions", [](TNvSSLClient &C) { C.SetSecurityOptions(TNvSSLSecurityOptions{}); }},
      {"CertName", [](TNvSSLClient &C) { C.SetCertName(u"client"); }},
      {"CACertName", [](TNvSSLClient &C) { C.SetCACertName(u"ca"); }},
  };
  for (const auto &[Name, Set] : Setters) {
    SCOPED_TRACE(Name);
    // A new client for each row, so a value left by one setter cannot influence the result of the
    // next.
    TNvSSLClient Client;
    EXPECT_EQ(ErrorOf([&] { Set(Client); }), E::seSuccess);
    ConnectOverCallbacks(Client);
    // The very call that succeeded two lines up must now fail, which shows that the open
    // connection causes the refusal and not the value passed.
    EXPECT_EQ(ErrorOf([&] { Set(Client); }), E::seClientOpened);
    Client.Disconnect();
    EXPECT_EQ(ErrorOf([&] { Set(Client); }), E::seSuccess);
  }
  for (const auto &[Name, Set] : SessionSetters) {
    SCOPED_TRACE(Name);
    TNvSSLClient Client;
    ConnectOverCallbacks(Client);
    // The client is connected but TLS has not started, so the same state that blocks the transport
    // setters must let these through.
    EXPECT_EQ(ErrorOf([&] { Set(Client); }), E::seSuccess);
  }
  TNvSSLClient Client;
  // Blanks are trimmed at both ends, tabs included: two leading spaces and a trailing tab leave
  // "db.test".
  Client.SetHostName(u"  db.test\t");
  EXPECT_EQ(Client.HostName(), u"db.test");
}

// Gives each test a small PKI on disk: a root, a good leaf, a revoked leaf and the root's
// revocation list. Storage starts empty, and a test adds only the certificates its cases need, so
// what the client can find there is under the test's control.
class SSLClientStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both leaves carry this address, and the CRLLoader in the revocation test expects to be
    // called with exactly this URL. The closing newline ends the line in the extension text it is
    // appended to.
    const std::string Dp = "crlDistributionPoints=URI:http://crl.test/root.crl\n";
    // The root comes first because both leaves name it as their issuer. A failed ASSERT in SetUp
    // keeps gtest from running the test body, so no case works on a half-built PKI.
    ASSERT_TRUE(Pki.Make("root", {"/O=Test/CN=Test Root", "", kCaExt}));
    ASSERT_TRUE(Pki.Make("leaf", {"/CN=db.test", "root", std::string(kLeafExt) + "subjectAltName=DNS:db.test\n" + Dp}));
    // Same subject, issuer and extensions as "leaf", so a different validation result for the two
    // can be put down to revocation alone.
    ASSERT_TRUE(
        Pki.Make("revoked", {"/CN=db.test", "root", std::string(kLeafExt) + "subjectAltName=DNS:db.test\n" + Dp}));
    // Has to precede MakeCRL, otherwise the list would be written without the revoked leaf and the
    // seCertificateIsRevoked cases would not get their result.
    ASSERT_TRUE(Pki.Revoke("root", "revoked", "keyCompromise"));
    ASSERT_TRUE(Pki.MakeCRL("root", "root.crl"));
    CRL.ImportFrom(Dir.ReadBytes("root.crl"));
  }
  // Add: the certificate Name into the storage under Name, with its private key when asked.
  void Add(const std::string &Name, bool WithKey) {
    // The unique_ptr frees the certificate if importing it, importing the key or adding it throws.
    auto Cert = std::make_unique<TNvCertificate>();
    Cert->ImportFromFile(Utf8ToString(Dir.Path(Name + ".pem")));
    if (WithKey) {
      Cert->Key().ImportFrom(Utf8ToString(Dir.Path(Name + ".key")), StringView());
    }
    // This name is what SetCertName and SetCACertName are matched against, so the file name
    // without its extension doubles as the lookup name.
    Cert->SetCertName(Utf8ToString(Name));
    Storage.Certificates().Add(Cert.get(), true);
    // Let go only after Add has returned: from here the storage holds the certificate, and
    // deleting it here as well would leave the storage with a dangling pointer.
    Cert.release();
  }
  // The chain as a server would present it, holding just the one certificate. The root is left
  // out, so the client has to find the issuer on its own side.
  std::vector<TBytes> Sent(const std::string &Name) { return {Pki.Load(Name)->GetRawData()}; }

  // Pki is built from Dir, so Dir must stay declared before it; members are constructed in this
  // order and destroyed in reverse.
  TToolDir Dir;
  TTestPki Pki{Dir};
  TNvMemoryStorage Storage;
  TNvCRL CRL;
};

// Checks the rules for named certificates twice per row, by calling CheckStorageCertificates
// directly and by connecting, and expects the same code from both.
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
  // The last row names "root" as the client certificate because it was added without its key,
  // which gives seCertificateMustBePrivate. The same keyless root is accepted as the CA in "both
  // present", so the key is demanded of the client certificate only. A name that is not found is
  // no error, but a name with no storage to search is.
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
    // A refused check must leave the client unconnected; only the rows expecting seSuccess end up
    // open.
    EXPECT_EQ(Client.Connected(), C.Result == E::seSuccess);
  }
}

// Validates the same leaf against the same storage in each row and varies only how the client may
// use that storage, so the result shows where the trust anchor came from.
TEST_F(SSLClientStorageTest, TheStorageGivesTheTrustAnchor) {
  Add("root", false);
  struct TCase {
    const char *Name;
    const char16_t *CACertName;
    bool TrustStorage;
    E Result;
  };
  // The root is in the storage for all four rows. It counts as an anchor when named as the CA or
  // when TrustStorageCertificates is on; with "absent" or no name and the switch off, its mere
  // presence does not help and the result is seCertNotTrusted.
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
    // The leaf names a distribution point but no list is supplied here, so with revocation
    // checking on, a missing list could hide the trust result being tested.
    Options.DisableCRLValidation = true;
    Client.SetSecurityOptions(Options);
    // Runs on a client that was never connected. The host name equals the leaf's subjectAltName,
    // so a name mismatch cannot be the cause of a failure.
    EXPECT_EQ(Client.ValidateServerChain(Sent("leaf"), u"db.test"), C.Result);
  }
}

// Combines the two switches with the two sources of a list, and checks both the verdict and how
// often the loader was called.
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
  // In "loading not allowed" the loader could supply the list, but AllowHttp is false, so it stays
  // uncalled and the result is seCRLNotFound. A missing list is thus a failure even though nothing
  // shows the leaf as revoked. In the last row the revoked leaf passes with both sources
  // available, because DisableCRLValidation stops the lookup: 0 loads.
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
    // With a cache shared between rows, the list loaded in the third row could answer the later
    // rows that expect seCRLNotFound.
    TNvCRLCache Cache{AnsiString()};  // in memory, this case's own
    Client.CRLCache = &Cache;
    int Loads = 0;
    if (C.Loader) {
      // Returns a newly parsed list on each call and hands its ownership to the client. The
      // reference to Loads lets the count be compared after validation.
      Client.CRLLoader = [&](const String &Url) {
        ++Loads;
        EXPECT_EQ(Url, u"http://crl.test/root.crl");
        auto List = std::make_unique<TNvCRL>();
        List->ImportFrom(Dir.ReadBytes("root.crl"));
        return List;
      };
    }
    if (C.Fallback) {
      // Lends the fixture's own CRL by pointer; it is a member, so the receiver must not delete
      // it. This differs from CRLLoader, which gives its list away.
      Client.OnObtainCRL = [this](TNvCertificate &, const TNvGeneralNames &, bool, TNvCRL *&List) { List = &CRL; };
    }
    EXPECT_EQ(Client.ValidateServerChain(Sent(C.Leaf), u"db.test"), C.Result);
    EXPECT_EQ(Loads, C.Loads);
  }
}

// Pins the size and order of the default suite list: 33 suites, the first 11 being those
// AddDefaultCipherSuites yields when its second argument is true.
TEST(SSLClientOptions, TheDefaultSuitesPutAeadFirst) {
  TNvSSLClientOptions Options;
  EXPECT_TRUE(IsDefaultCipherSuites(Options.CipherSuites));
  EXPECT_EQ(Options.CipherSuites.size(), 33u);
  TNvSSLCipherAlgorithmArray Aead;
  AddDefaultCipherSuites(Aead, true);
  // Fatal on purpose: std::equal below takes its length from Aead alone and would read past the
  // end of the options' list if Aead were the longer one.
  ASSERT_EQ(Aead.size(), 11u);
  EXPECT_TRUE(std::equal(Aead.begin(), Aead.end(), Options.CipherSuites.begin()));
  // The flag selects which default is compared: the 11 suites are not the full default list, but
  // they are the default for the restricted one.
  EXPECT_FALSE(IsDefaultCipherSuites(Aead));
  EXPECT_TRUE(IsDefaultCipherSuites(Aead, true));
  // Same suites in another order are not the default list.
  TNvSSLCipherAlgorithmArray Swapped = Options.CipherSuites;
  // Exchanging the first and last entries keeps the same 33 suites, so only a comparison that
  // respects order can tell the lists apart.
  std::swap(Swapped.front(), Swapped.back());
  EXPECT_FALSE(IsDefaultCipherSuites(Swapped));
}

// Builds an extension with a one-byte payload, which is enough for the tests to tell which
// instance ended up in a list. The caller owns the result.
std::unique_ptr<TTLSUnknownExtension> Unknown(Word TypeCode, Byte Data) {
  auto Item = std::make_unique<TTLSUnknownExtension>();
  Item->TypeCode = TypeCode;
  Item->Data = TBytes{Data};
  return Item;
}

// TBytes of the unknown extension with TypeCode in List, empty when none.
TBytes UnknownData(const TTLSHelloExtensions &List, Word TypeCode) {
  for (Integer I = 0; I < List.Count(); ++I) {
    const TTLSHelloExtension &E = List.GetExtension(I);
    // The class is compared exactly, and the static_cast depends on it: the type code alone would
    // not prove that the item has a Data member.
    if (E.ClassType() == TTLSUnknownExtension::StaticClass() && E.GetTypeCode() == TypeCode) {
      return static_cast<const TTLSUnknownExtension &>(E).Data;
    }
  }
  return {};
}

// Sends the settings from Options to Copy to Client, then assigns a second, mostly default set to
// the same client. The first pass shows that the values arrive, the second that they are replaced
// and not accumulated.
TEST(SSLClientOptions, AssignOptionsTakesEverySettingAndKeepsTheClientsOwnExtensions) {
  TNvMemoryStorage Store;
  TNvStorage *const Storage = &Store;
  TNvSSLClientOptions Options;
  Options.CipherSuites = {TNvSSLCipherAlgorithm::caRSA_AES_128_GCM_SHA256};
  Options.Protocols = {TNvSSLProtocol::spTls12};
  Options.Storage = Storage;
  Options.ClientCertificateName = u"client";
  Options.CACertificateName = u"ca";
  // False because a fresh options object turns it on, as the end of this test shows; leaving it
  // true would not reveal a setting that was not carried over.
  Options.AllowLoadCRLByHttp = false;
  Options.DisableCRLValidation = true;
  Options.IgnoreServerCertificateConstraints = true;
  Options.IgnoreServerCertificateInsecurity = true;
  Options.IgnoreServerCertificateValidity = true;
  Options.TrustSelfSignedCertificate = true;
  Options.TrustServerCertificate = true;
  Options.TrustStorageCertificates = true;
  Options.UseClientInitiatedRenegotiation = true;
  Options.IdentityDNSName = u"db.test";
  // Shows up on the client as the session ticket extension, which the second assignment, without
  // this setting, removes again.
  Options.UseSecureSessionResumption = true;
  Options.DisableInsertEmptyFragment = true;
  int Validations = 0;
  Options.OnServerCertificateValidation = [&Validations](TNvSSLClient &, TNvCertificate *,
                                                         const std::vector<TNvCertificate *> *,
                                                         TNvCertificateStatusSet &) { ++Validations; };
  // Two unknown extensions: each keeps its own type code and data.
  Options.ClientHelloExtensions.Add(Unknown(0x1234, 1));
  Options.ClientHelloExtensions.Add(Unknown(0x5678, 2));

  // Assigning through an intermediate copy checks AssignTo as well.
  TNvSSLClientOptions Copy;
  Options.AssignTo(Copy);
  // Emptying the source after the copy proves that Copy holds its own extensions; if the two
  // shared them, the lookups of 0x1234 and 0x5678 would come back empty.
  Options.ClientHelloExtensions.Clear();

  TNvSSLClient Client;
  TNvSSLSecurityOptions Own;
  // Has no counterpart in the options, so it must survive the assignment; replacing the security
  // options wholesale would wipe it.
  Own.ServerCertDN = u"CN=db.test";
  Client.SetSecurityOptions(Own);
  Client.AssignOptions(Copy);

  EXPECT_EQ(Client.CipherSuites(), Copy.CipherSuites);
  EXPECT_EQ(Client.Protocols(), Copy.Protocols);
  EXPECT_EQ(Client.Storage(), Storage);
  EXPECT_EQ(Client.CertName(), u"client");
  EXPECT_EQ(Client.CACertName(), u"ca");
  EXPECT_TRUE(Client.DisableInsertEmptyFragment());
  const TNvSSLSecurityOptions &S = Client.SecurityOptions();
  // AllowLoadCRLByHttp is negated because it was set to false, which makes true the expected value
  // throughout the array. The index in the failure message identifies the switch.
  const bool Switches[] = {!S.AllowLoadCRLByHttp,
                           S.DisableCRLValidation,
                           S.IgnoreServerCertificateConstraints,
                           S.IgnoreServerCertificateInsecurity,
                           S.IgnoreServerCertificateValidity,
                           S.TrustSelfSignedCertificate,
                           S.TrustServerCertificate,
                           S.TrustStorageCertificates,
                           S.UseClientInitiatedRenegotiation};
  for (size_t I = 0; I < std::size(Switches); ++I) {
    EXPECT_TRUE(Switches[I]) << "switch " << I;
  }
  EXPECT_EQ(S.IdentityDNSName, u"db.test");
  EXPECT_EQ(S.ServerCertDN, u"CN=db.test");  // not part of the options
  // Fatal, since the handler is called right after. The null arguments do no harm because the
  // handler ignores its parameters and only counts.
  ASSERT_TRUE(Client.OnServerCertificateValidation);
  TNvCertificateStatusSet Errors;
  Client.OnServerCertificateValidation(Client, nullptr, nullptr, Errors);
  EXPECT_EQ(Validations, 1);

  // A reference and not a copy, so the checks after the second assignment see the client's updated
  // list.
  const TTLSHelloExtensions &List = Client.ClientHelloExtensions;
  // The test added only the two unknown extensions; these four must stand beside them in the
  // client's list after the assignment.
  EXPECT_NE(List.Find<TTLSSessionTicketExtension>(), nullptr);
  EXPECT_NE(List.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  EXPECT_NE(List.Find<TTLSRenegotiationIndicationExtension>(), nullptr);
  EXPECT_NE(List.Find<TTLSSignatureAlgorithmsExtension>(), nullptr);
  EXPECT_EQ(UnknownData(List, 0x1234), TBytes{1});
  EXPECT_EQ(UnknownData(List, 0x5678), TBytes{2});

  // A second assignment updates in place: no duplicate, the ticket offer withdrawn.
  TNvSSLClientOptions Again;
  Again.ClientHelloExtensions.Add(Unknown(0x5678, 9));
  const Integer Before = List.Count();
  Client.AssignOptions(Again);
  EXPECT_EQ(List.Find<TTLSSessionTicketExtension>(), nullptr);
  // The ticket extension goes (-1), 0x5678 is overwritten where it stands (0), and 0x1234 stays
  // although Again does not mention it (0). Appending the new 0x5678 would have left the count at
  // Before.
  EXPECT_EQ(List.Count(), Before - 1);
  EXPECT_EQ(UnknownData(List, 0x1234), TBytes{1});
  EXPECT_EQ(UnknownData(List, 0x5678), TBytes{9});
  // Default values are assigned too: the single suite from before gives way to the default list,
  // and the empty handler in Again clears the earlier one.
  EXPECT_TRUE(IsDefaultCipherSuites(Client.CipherSuites()));
  EXPECT_TRUE(Client.SecurityOptions().AllowLoadCRLByHttp);
  EXPECT_FALSE(Client.OnServerCertificateValidation);
}

// AssignTo hands every setting over through the destination's setters: an open
// destination refuses the transport's, and the source's events and connection stay behind.
TEST(SSLClientOptions, AssignToCopiesTheSettingsThroughTheSetters) {
  TNvSSLClient Source;
  Source.SetHostName(u"db.test");
  Source.SetPort(5439);
  Source.SetTimeout(7);
  Source.SetIPVersion(TIPVersion::ivIPBoth);
  Source.SetCipherSuites({TNvSSLCipherAlgorithm::caDHE_RSA_AES_128_GCM_SHA256});
  Source.SetCompression(TNvCompression::csAllowed);
  Source.SetProtocols({TNvSSLProtocol::spTls12});
  Source.SetDisableInsertEmptyFragment(true);
  Source.SetDisableCloseSocketOnShutdownAlert(true);
  // Differs from the default of 1024, so finding 3072 in Dest can only come from the copy.
  // Compression and the shutdown switch are likewise set away from their defaults.
  Source.SetMinDHEKeyLength(3072);
  Source.SetEventsCallMode(TNvEventCallMode::ecDirectly);
  TNvMemoryStorage Storage;
  Source.SetStorage(&Storage);
  Source.SetCertName(u"client");
  Source.SetCACertName(u"ca");
  TProxyOptions Proxy;
  Proxy.SetHostname(u"proxy.test");
  Proxy.SetPort(3128);
  Source.SetProxyOptions(&Proxy);
  TNvSSLSecurityOptions Security;
  Security.TrustSelfSignedCertificate = true;
  Security.IdentityDNSName = u"db.test";
  Source.SetSecurityOptions(Security);
  // Does nothing when called; it exists so that the source has an event that must not turn up in
  // Dest.
  Source.AfterConnect = [](TNvSSLClient &) {};

  TNvSSLClient Dest;
  Source.AssignTo(Dest);
  EXPECT_EQ(Dest.HostName(), u"db.test");
  EXPECT_EQ(Dest.Port(), 5439);
  EXPECT_EQ(Dest.Timeout(), 7);
  EXPECT_EQ(Dest.IPVersion(), TIPVersion::ivIPBoth);
  EXPECT_EQ(Dest.CipherSuites(), Source.CipherSuites());
  EXPECT_EQ(Dest.Compression(), TNvCompression::csAllowed);
  EXPECT_EQ(Dest.Protocols(), TNvSSLProtocols{TNvSSLProtocol::spTls12});
  EXPECT_TRUE(Dest.DisableInsertEmptyFragment());
  EXPECT_TRUE(Dest.DisableCloseSocketOnShutdownAlert());
  EXPECT_EQ(Dest.MinDHEKeyLength(), 3072);
  EXPECT_EQ(Dest.EventsCallMode(), TNvEventCallMode::ecDirectly);
  // The same address, not an equal copy: both clients refer to one storage, which has to outlive
  // their use of it.
  EXPECT_EQ(Dest.Storage(), &Storage);
  EXPECT_EQ(Dest.CertName(), u"client");
  EXPECT_EQ(Dest.CACertName(), u"ca");
  EXPECT_EQ(Dest.ProxyOptions().Hostname(), u"proxy.test");
  EXPECT_EQ(Dest.ProxyOptions().Port(), 3128);
  EXPECT_TRUE(Dest.SecurityOptions().TrustSelfSignedCertificate);
  EXPECT_EQ(Dest.SecurityOptions().IdentityDNSName, u"db.test");
  EXPECT_FALSE(Dest.AfterConnect);
  // Copying the settings opens nothing; Connection() stays null until Dest connects by itself.
  EXPECT_EQ(Dest.Connection(), nullptr);

  // An open destination keeps its transport and refuses the copy.
  TNvSSLClient Open;
  ConnectOverCallbacks(Open);
  EXPECT_EQ(ErrorOf([&] { Source.AssignTo(Open); }), E::seClientOpened);
}

TEST(SSLClientOptions, DefaultsCountsAndTheLiveShutdownSwitch) {
  TNvSSLClient Client;
  EXPECT_EQ(Client.MinDHEKeyLength(), 1024);
  EXPECT_EQ(Client.Compression(), TNvCompression::csNone);
  EXPECT_FALSE(Client.DisableCloseSocketOnShutdownAlert());
  // The counters can be read without a connection and then give 0. They are still 0 after
  // connecting below, as no data has moved.
  EXPECT_EQ(Client.InCount(), 0);
  EXPECT_EQ(Client.OutCount(), 0);
  ConnectOverCallbacks(Client);
  // A running connection takes the switch at once, and starting TLS keeps it.
  Client.SetDisableCloseSocketOnShutdownAlert(true);
  // Read from the connection's own options and not from the client's property, which would change
  // even if the running connection were never told.
  EXPECT_TRUE(Client.Connection()->Options().DisableCloseSocketOnShutdownAlert);
  EXPECT_EQ(Client.InCount(), 0);
  EXPECT_EQ(Client.OutCount(), 0);
  Client.SetDisableCloseSocketOnShutdownAlert(false);
  EXPECT_FALSE(Client.Connection()->Options().DisableCloseSocketOnShutdownAlert);
}

// The connect events wrap a connect that opens something; the disconnect events only
// an open connection's close.
TEST(SSLClientOptions, ConnectAndDisconnectEvents) {
  TNvSSLClient Client;
  std::string Seen;
  Client.BeforeConnect = [&](TNvSSLClient &Sender) {
    EXPECT_EQ(&Sender, &Client);
    Seen += "bc ";
  };
  Client.AfterConnect = [&](TNvSSLClient &) { Seen += "ac "; };
  Client.BeforeDisconnect = [&](TNvSSLClient &Sender) {
    // Fixes the moment of each event: Connected() is still true in BeforeDisconnect and already
    // false in AfterDisconnect.
    EXPECT_TRUE(Sender.Connected());
    Seen += "bd ";
  };
  Client.AfterDisconnect = [&](TNvSSLClient &Sender) {
    EXPECT_FALSE(Sender.Connected());
    Seen += "ad ";
  };
  // No host: BeforeConnect ran, the connect failed, AfterConnect did not.
  EXPECT_EQ(ErrorOf([&] { Client.Connect(); }), E::seWrongHostname);
  EXPECT_EQ(Seen, "bc ");
  Seen.clear();
  // The failed connect left nothing open, so this Disconnect has nothing to close and stays
  // silent.
  Client.Disconnect();
  EXPECT_EQ(Seen, "");
  ConnectOverCallbacks(Client);
  Client.Disconnect();
  // Seen was empty before the callbacks were attached, so the missing "bc ac" also shows that
  // connecting through SetIOHandler does not raise the connect events.
  EXPECT_EQ(Seen, "bd ad ");
  Seen.clear();
  // Closing twice is allowed, and the second call raises no events.
  Client.Disconnect();
  EXPECT_EQ(Seen, "");
}

TEST(SSLClientOptions, NoSocketNoAddresses) {
  // Over callbacks there is no socket: no addresses, socket options go nowhere.
  TNvSSLClient Client;
  // The connect at the end of the body turns the second pass into the "over callbacks" case, so
  // both states go through identical checks on one client.
  for (int Step = 0; Step < 2; ++Step) {
    SCOPED_TRACE(Step == 0 ? "not connected" : "over callbacks");
    EXPECT_EQ(Client.GetLocalIP(), String());
    EXPECT_EQ(Client.GetRemoteIP(), String());
    EXPECT_EQ(Client.GetLocalPort(), 0);
    EXPECT_EQ(Client.GetRemotePort(), 0);
    // With no socket to apply it to, the option is dropped without an error, so callers need not
    // ask first which kind of transport is in use.
    EXPECT_EQ(ErrorOf([&] { Client.SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1); }), E::seSuccess);
    ConnectOverCallbacks(Client);
  }
}

}  // namespace
}  // namespace qn
