// The TLS chain check over test CAs made by the openssl tool, with the system's trusted
// certificates read from a bundle the test writes (SSL_CERT_FILE).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "keys/Certificate.h"
#include "keys/support/TestPki.h"
#include "nvbase/NvConsts.h"
#include "tls/CertificateChainCheck.h"
#include "tls/NvSSLExtensions.h"

namespace qn {
namespace {

using test::kCaExt;
using test::kLeafExt;
using test::TCertPlan;
using test::TTestPki;
using test::TToolDir;
using S = TNvCertificateStatus;
using Chk = TNvTLSCertificateChain;

std::string StatusText(TNvCertificateStatusSet Set) {
  static const char *const Names[] = {"csValid",
                                      "csOtherError",
                                      "csExpired",
                                      "csInsecureSignature",
                                      "csForbiddenSignature",
                                      "csInvalidPolicies",
                                      "csUnknownCriticalExtension",
                                      "csCRLNotFound",
                                      "csCRLIsNotValid",
                                      "csCertificateIsRevoked",
                                      "csInvalidBasicConstraints",
                                      "csInvalidKeyUsage",
                                      "csIssuerNotEqualSubject",
                                      "csInvalidSubjectName",
                                      "csUntrustedRoot",
                                      "csInvalidSignature",
                                      "csInvalidEndEntityUsage"};
  std::string Out = "[";
  for (uint32_t I = 0; I < 17; ++I) {
    if (Set.Contains(static_cast<S>(I))) {
      Out += std::string(Out.size() > 1 ? "," : "") + Names[I];
    }
  }
  return Out + "]";
}

// TEnvVar: sets (or unsets) a variable for the scope, then restores it.
class TEnvVar {
 public:
  TEnvVar(const char *Name, const char *Value) : FName(Name) {
    if (const char *Old = std::getenv(Name)) {
      FOld = Old;
    }
    if (Value != nullptr) {
      ::setenv(Name, Value, 1);
    } else {
      ::unsetenv(Name);
    }
  }
  ~TEnvVar() {
    if (FOld) {
      ::setenv(FName, FOld->c_str(), 1);
    } else {
      ::unsetenv(FName);
    }
  }

 private:
  const char *FName;
  std::optional<std::string> FOld;
};

TEST(TlsChainCheckTest, HostNamesMatchAsRfc6125Says) {
  struct {
    const char *Name, *Mask;
    bool Match;
  } const Cases[] = {
      {"a.b.c", "a.b.c", true},
      {"A.B.C", "a.b.c", true},
      {"a.b.c.", "a.b.c", true},
      {"a.b.c", "a.b.c.", true},
      {"a.b.c", "*.b.c", true},
      {"A.B.C", "*.b.c", true},
      {"redshift.eu-west-1.amazonaws.com", "*.eu-west-1.amazonaws.com", true},
      {"x.a.b.c", "*.b.c", false},  // one label only
      {"b.c", "*.b.c", false},
      {"a.com", "*.com", false},  // too wide
      {"a.b", "*.*", false},
      {"a.b.c", "*.*.c", false},
      {"a.b.c", "a.*.c", false},    // not the left-most label
      {"d7.b.c", "d*.b.c", false},  // partial wildcard
      {"d7.b.c", "*7.b.c", false},
      {"a.b.c", "?.b.c", false},
      {"a.b.c", "[a-z].b.c", false},
      {"a.b.c", "[!x].b.c", false},
      {"a..b.c", "a.b.c", false},  // empty labels are not dropped
      {"a.b.c", "a..b.c", false},
      {"*.b.c", "*.b.c", false},  // the reference name is no pattern
      {"a.b.c", "", false},
      {"", "*.b.c", false},
      {"a.b.cd", "a.b.c", false},
      {"xn--bcher-kva.b.c", "*.b.c", true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " / " + C.Mask);
    const std::string N = C.Name, M = C.Mask;
    EXPECT_EQ(Chk::MatchesDomainName(String(N.begin(), N.end()), String(M.begin(), M.end())), C.Match);
  }
}

TEST(TlsChainCheckTest, IdentityAgainstNamesAndAddresses) {
  TToolDir Dir;
  TTestPki Pki(Dir);
  const std::string Ext = kLeafExt;
  struct {
    const char *Cert, *Subject, *San, *Identity;
    bool Match;
  } const Cases[] = {
      {"dns", "/CN=other.test", "DNS:host.test,DNS:*.wild.test", "host.test", true},
      {"dns", "", "", "a.wild.test", true},
      {"dns", "", "", "other.test", false},  // DNS entries present: the common name is not consulted
      {"ip", "/CN=host.test", "IP:127.0.0.1,IP:::1", "127.0.0.1", true},
      {"ip", "", "", "::1", true},
      {"ip", "", "", "[::1]", true},
      {"ip", "", "", "127.0.0.2", false},
      {"ip", "", "", "host.test", true},                               // no DNS entry: the common name
      {"ipasdns", "/CN=x.test", "DNS:127.0.0.1", "127.0.0.1", false},  // an address is no DNS name
      {"cnip", "/CN=127.0.0.1", "", "127.0.0.1", false},               // nor a common name
      {"cnonly", "/CN=*.b.test", "", "a.b.test", true},
  };
  std::map<std::string, std::unique_ptr<TNvCertificate>> Certs;
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Cert) + " " + C.Identity);
    if (!Certs.count(C.Cert)) {
      const std::string San = *C.San ? "subjectAltName=" + std::string(C.San) + "\n" : "";
      ASSERT_TRUE(Pki.Make(C.Cert, TCertPlan{C.Subject, "", Ext + San}));
      Certs[C.Cert] = Pki.Load(C.Cert);
    }
    const std::string Id = C.Identity;
    EXPECT_EQ(Chk::MatchesIdentity(*Certs[C.Cert], String(Id.begin(), Id.end())), C.Match);
  }
}

// The words of a host name refusal: the names the certificate is for (DNS names and
// addresses, else its common name; the first eight of many) and the host asked for.
TEST(TlsChainCheckTest, AMismatchNamesTheCertificatesNamesAndTheHost) {
  TToolDir Dir;
  TTestPki Pki(Dir);
  std::string Many = "DNS:n1.test";
  for (int I = 2; I <= 10; ++I) {
    Many += ",DNS:n" + std::to_string(I) + ".test";
  }
  struct {
    const char *Cert, *Subject;
    std::string San;
    const char *Identity;
    const char *Words;
  } const Cases[] = {
      {"two", "/CN=other.test", "DNS:db.test,DNS:*.wild.test", "elsewhere.test",
       "server certificate for \"db.test\", \"*.wild.test\" does not match host name \"elsewhere.test\""},
      {"ips", "/CN=db.test", "IP:127.0.0.1,IP:::1", "10.0.0.1",
       "server certificate for \"127.0.0.1\", \"::1\", \"db.test\" does not match host name \"10.0.0.1\""},
      {"cn", "/O=Test/CN=db.test", "", "localhost",
       "server certificate for \"db.test\" does not match host name \"localhost\""},
      {"many", "/CN=x.test", Many, "y.test",
       "server certificate for \"n1.test\", \"n2.test\", \"n3.test\", \"n4.test\", \"n5.test\", \"n6.test\", "
       "\"n7.test\", \"n8.test\" (and 2 other names) does not match host name \"y.test\""},
      {"two", "", "", "db.test", ""},  // a match: nothing to say
  };
  std::map<std::string, std::unique_ptr<TNvCertificate>> Certs;
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::string(C.Cert) + " " + C.Identity);
    if (!Certs.count(C.Cert)) {
      const std::string San = !C.San.empty() ? "subjectAltName=" + C.San + "\n" : "";
      ASSERT_TRUE(Pki.Make(C.Cert, TCertPlan{C.Subject, "", std::string(kLeafExt) + San}));
      Certs[C.Cert] = Pki.Load(C.Cert);
    }
    EXPECT_EQ(StringToUtf8(Chk::IdentityMismatch(*Certs[C.Cert], Utf8ToString(C.Identity))), C.Words);
  }
}

// TPeerPki: a root in the test bundle, an intermediate and leaves under it, an unrelated
// root, and a self-signed server certificate.
class TlsChainVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string Ca = kCaExt;
    const std::string Leaf = std::string(kLeafExt) + "subjectAltName=DNS:db.test\n";
    ASSERT_TRUE(Pki.Make("root", {"/O=Test/CN=Test Root", "", Ca}));
    ASSERT_TRUE(Pki.Make("other", {"/O=Test/CN=Other Root", "", Ca}));
    ASSERT_TRUE(Pki.Make("inter", {"/O=Test/CN=Test Intermediate", "root", Ca}));
    ASSERT_TRUE(Pki.Make("leaf", {"/CN=db.test", "inter", Leaf}));
    ASSERT_TRUE(Pki.Make("client", {"/CN=db.test", "inter",
                                    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                    "extendedKeyUsage=critical,clientAuth\nsubjectAltName=DNS:db.test\n"}));
    ASSERT_TRUE(Pki.Make("clientnc", {"/CN=db.test", "inter",
                                      "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                      "extendedKeyUsage=clientAuth\nsubjectAltName=DNS:db.test\n"}));
    ASSERT_TRUE(
        Pki.Make("anypurpose", {"/CN=db.test", "inter",
                                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                "extendedKeyUsage=clientAuth,anyExtendedKeyUsage\nsubjectAltName=DNS:db.test\n"}));
    ASSERT_TRUE(Pki.Make("encipher", {"/CN=db.test", "inter",
                                      "basicConstraints=CA:FALSE\nkeyUsage=keyEncipherment\n"
                                      "subjectAltName=DNS:db.test\n"}));
    ASSERT_TRUE(
        Pki.Make("expired", {"/CN=db.test", "inter", Leaf, "ec", "sha256", "20200101000000Z", "20210101000000Z"}));
    ASSERT_TRUE(Pki.Make("self", {"/CN=db.test", "", Leaf}));
    for (const char *N :
         {"root", "other", "inter", "leaf", "client", "clientnc", "anypurpose", "encipher", "expired", "self"}) {
      Certs[N] = Pki.Load(N);
    }
    WriteBundle({"root"});
  }
  void WriteBundle(const std::vector<std::string> &Names) {
    std::string Text = "# test bundle\n";
    for (const std::string &N : Names) {
      Text += Pki.Pem(N);
    }
    Dir.Write("bundle.pem", Text);
  }
  std::vector<TNvCertificate *> List(const std::vector<std::string> &Names) {
    std::vector<TNvCertificate *> Out;
    for (const std::string &N : Names) {
      Out.push_back(Certs.at(N).get());
    }
    return Out;
  }

  TToolDir Dir;
  TTestPki Pki{Dir};
  std::map<std::string, std::unique_ptr<TNvCertificate>> Certs;
  TEnvVar CertFile{"SSL_CERT_FILE", Dir.Path("bundle.pem").c_str()};
  TEnvVar CertDir{"SSL_CERT_DIR", nullptr};
};

TEST_F(TlsChainVerifyTest, ChainsAgainstTheSystemStore) {
  struct TCase {
    const char *Name;
    std::vector<std::string> Sent;
    std::vector<std::string> Bundle;
    const char *CACertificate;  // nullptr: none
    bool TrustSelfSigned;
    const char *Identity;
    TNvCertificateStatusSet Expected;
  };
  const TCase Cases[] = {
      {"leaf and intermediate, root in the store", {"leaf", "inter"}, {"root"}, nullptr, false, "db.test", {}},
      {"the peer's own root is left out", {"leaf", "inter", "root"}, {"root"}, nullptr, false, "db.test", {}},
      {"root absent from the store",
       {"leaf", "inter", "root"},
       {"other"},
       nullptr,
       false,
       "db.test",
       {S::csUntrustedRoot}},
      {"host name mismatch", {"leaf", "inter"}, {"root"}, nullptr, false, "other.test", {S::csInvalidSubjectName}},
      {"empty identity skips the host name", {"leaf", "inter"}, {"root"}, nullptr, false, "", {}},
      {"expired leaf", {"expired", "inter"}, {"root"}, nullptr, false, "db.test", {S::csExpired}},
      {"critical purpose without serverAuth",
       {"client", "inter"},
       {"root"},
       nullptr,
       false,
       "db.test",
       {S::csInvalidEndEntityUsage}},
      {"purpose not critical, without serverAuth",
       {"clientnc", "inter"},
       {"root"},
       nullptr,
       false,
       "db.test",
       {S::csInvalidEndEntityUsage}},
      {"any purpose stands for serverAuth", {"anypurpose", "inter"}, {"root"}, nullptr, false, "db.test", {}},
      {"key usage without digitalSignature",
       {"encipher", "inter"},
       {"root"},
       nullptr,
       false,
       "db.test",
       {S::csInvalidEndEntityUsage}},
      {"lone self-signed", {"self"}, {"root"}, nullptr, false, "db.test", {S::csOtherError, S::csUntrustedRoot}},
      {"lone self-signed, wrong name",
       {"self"},
       {"root"},
       nullptr,
       false,
       "x.test",
       {S::csOtherError, S::csUntrustedRoot, S::csInvalidSubjectName}},
      {"lone self-signed trusted", {"self"}, {}, nullptr, true, "db.test", {}},
      {"CA certificate as the anchor", {"leaf", "inter"}, {}, "root", false, "db.test", {}},
      // a CA file switches nothing off: a chain it did not issue still fails
      {"unrelated CA certificate",
       {"leaf", "inter"},
       {"root"},
       "other",
       false,
       "db.test",
       {S::csIssuerNotEqualSubject, S::csInvalidSignature}},
      {"CA certificate, expired leaf", {"expired", "inter"}, {}, "root", false, "db.test", {S::csExpired}},
      {"CA certificate, wrong name", {"leaf", "inter"}, {}, "root", false, "x.test", {S::csInvalidSubjectName}},
      {"CA certificate equal to the lone self-signed one", {"self"}, {}, "self", false, "db.test", {}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBundle(C.Bundle);
    TNvSecurityOptions Options;
    Options.CertificateListIsUnsorted = true;
    Options.TrustSelfSignedCertificate = C.TrustSelfSigned;
    Options.CACertificate = C.CACertificate ? Certs.at(C.CACertificate).get() : nullptr;
    const std::string Id = C.Identity;
    Options.IdentityDNSName = String(Id.begin(), Id.end());
    std::vector<TNvCertificate *> Received = List(C.Sent);
    EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options)), StatusText(C.Expected));
  }
}

TEST_F(TlsChainVerifyTest, UnsortedListIsReordered) {
  TNvSecurityOptions Options;
  Options.CertificateListIsUnsorted = true;
  std::vector<TNvCertificate *> Received = List({"leaf", "root", "inter"});
  std::vector<TNvCertificate *> Seen;
  TNvChainCheckEvents Events;
  Events.OnRemoteCertificateValidation = [&](void *, TNvCertificate &Leaf, const std::vector<TNvCertificate *> &Chain,
                                             TNvCertificateStatusSet &Status) {
    EXPECT_EQ(&Leaf, Certs["leaf"].get());
    Seen = Chain;
    Status.Include(S::csOtherError);  // the event has the last word
  };
  EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options, Events)), StatusText({S::csOtherError}));
  EXPECT_EQ(Received, List({"leaf", "inter", "root"}));
  // leaf, intermediate and the root from the store (another object than the peer's copy)
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_EQ(Seen[1], Certs["inter"].get());
  EXPECT_EQ(Seen[2]->GetRawData(), Certs["root"]->GetRawData());

  // without reordering, the peer's root stays in the chain as received
  Options.CertificateListIsUnsorted = false;
  Received = List({"leaf", "root", "inter"});
  EXPECT_FALSE(Chk::VerifyChain(Received, Options).Empty());
}

TEST_F(TlsChainVerifyTest, AnchorFromTheConnectionsCAStorage) {
  WriteBundle({"other"});
  TNvMemoryStorage Store;
  auto Root = std::make_unique<TNvCertificate>();
  Root->ImportFrom(Dir.ReadBytes("root.pem"));
  Root->SetCertName(u"root");
  Store.Certificates().Add(Root.get(), true);
  Root.release();
  TNvSecurityOptions Options;
  Options.CertificateListIsUnsorted = true;
  std::vector<TNvCertificate *> Received = List({"leaf", "inter"});
  EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options)), StatusText({S::csUntrustedRoot}));
  Options.CAStorage = &Store;
  EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options)), StatusText({}));
}

TEST_F(TlsChainVerifyTest, EmptyListRaises) {
  TNvSecurityOptions Options;
  std::vector<TNvCertificate *> Received;
  try {
    (void)Chk::VerifyChain(Received, Options);
    FAIL() << "no error";
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seCertificateNotExists);
  }
}

// A server that still sends ISRG Root X1 cross-signed by the expired DST Root CA X3: the
// cross-signed copy is cut and the chain ends at the store's self-signed ISRG Root X1.
TEST_F(TlsChainVerifyTest, CrossSignedIsrgRootIsCut) {
  const std::string Ca = kCaExt;
  ASSERT_TRUE(Pki.Make("dst", {"/O=Digital Signature Trust Co./CN=DST Root CA X3", "", Ca, "ec", "sha256",
                               "20000101000000Z", "20211001000000Z"}));
  ASSERT_TRUE(Pki.Make("isrg", {"/C=US/O=Internet Security Research Group/CN=ISRG Root X1", "", Ca}));
  TCertPlan Cross{"/C=US/O=Internet Security Research Group/CN=ISRG Root X1", "dst", Ca};
  Cross.KeyFrom = "isrg";
  ASSERT_TRUE(Pki.Make("isrgx", Cross));
  ASSERT_TRUE(Pki.Make("r3", {"/C=US/O=Let's Encrypt/CN=R3", "isrg", Ca}));
  ASSERT_TRUE(Pki.Make("le", {"/CN=db.test", "r3", std::string(kLeafExt) + "subjectAltName=DNS:db.test\n"}));
  for (const char *N : {"dst", "isrg", "isrgx", "r3", "le"}) {
    Certs[N] = Pki.Load(N);
  }
  WriteBundle({"isrg"});
  TNvSecurityOptions Options;
  Options.CertificateListIsUnsorted = true;
  Options.IdentityDNSName = u"db.test";
  std::vector<TNvCertificate *> Received = List({"le", "r3", "isrgx"});
  EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options)), StatusText({}));
  // ISRG Root X1 signed by another root (not in the store) stands for the same root as well:
  // the chain ends at the first certificate a trust anchor stands for by name and key
  TCertPlan ByOther{"/C=US/O=Internet Security Research Group/CN=ISRG Root X1", "other", Ca};
  ByOther.KeyFrom = "isrg";
  ASSERT_TRUE(Pki.Make("isrgo", ByOther));
  Certs["isrgo"] = Pki.Load("isrgo");
  Received = List({"le", "r3", "isrgo"});
  EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options)), StatusText({}));
}

// A root the server sends cross-signed by another root: where the store (or the one CA
// certificate) holds the self-signed root of that name and key, the chain ends there, so
// the cross certificate's issuer and validity play no part; where it does not, the cross
// certificate is an intermediate like any other.
TEST_F(TlsChainVerifyTest, AChainEndsAtTheFirstCertificateATrustAnchorStandsFor) {
  const std::string Ca = kCaExt;
  TCertPlan Cross{"/O=Test/CN=Test Root", "other", Ca, "ec", "sha256", "20200101000000Z", "20210101000000Z"};
  Cross.KeyFrom = "root";
  ASSERT_TRUE(Pki.Make("rootx", Cross));  // expired
  TCertPlan Fresh{"/O=Test/CN=Test Root", "other", Ca};
  Fresh.KeyFrom = "root";
  ASSERT_TRUE(Pki.Make("rootxf", Fresh));
  // the same name, another key: no stand-in for the root
  ASSERT_TRUE(Pki.Make("imposter", {"/O=Test/CN=Test Root", "other", Ca}));
  for (const char *N : {"rootx", "rootxf", "imposter"}) {
    Certs[N] = Pki.Load(N);
  }
  struct TCase {
    const char *Name;
    std::vector<std::string> Received;
    std::vector<std::string> Store;  // the bundle
    const char *Anchor;              // the one CA certificate in place of the bundle; nullptr: none
    TNvCertificateStatusSet Expected;
  };
  const TCase Cases[] = {
      {"expired cross certificate, the root in the store", {"leaf", "inter", "rootx"}, {"root"}, nullptr, {}},
      {"expired cross certificate, the root as the CA certificate", {"leaf", "inter", "rootx"}, {}, "root", {}},
      {"cross certificate, both roots in the store", {"leaf", "inter", "rootx"}, {"other", "root"}, nullptr, {}},
      {"expired cross certificate, only its issuer in the store", {"leaf", "inter", "rootx"}, {"other"}, nullptr,
       {S::csExpired}},
      {"fresh cross certificate, only its issuer in the store", {"leaf", "inter", "rootxf"}, {"other"}, nullptr, {}},
      // an imposter is an intermediate like any other: its key did not sign the one below
      {"the root's name on another key", {"leaf", "inter", "imposter"}, {"root"}, nullptr,
       {S::csUntrustedRoot, S::csInvalidSignature}},
      {"the root's name on another key, the root as the CA certificate", {"leaf", "inter", "imposter"}, {}, "root",
       {S::csIssuerNotEqualSubject, S::csInvalidSignature}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBundle(C.Store);
    TNvSecurityOptions Options;
    Options.CertificateListIsUnsorted = true;
    Options.IdentityDNSName = u"db.test";
    if (C.Anchor != nullptr) {
      Options.CACertificate = Certs.at(C.Anchor).get();
    }
    std::vector<TNvCertificate *> Received = List(C.Received);
    EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options)), StatusText(C.Expected));
  }
}

// An intermediate whose extended key usage leaves out serverAuth cannot vouch for a server,
// whatever the server's own certificate says; one that names serverAuth or
// anyExtendedKeyUsage, or has no extended key usage, can.
TEST_F(TlsChainVerifyTest, AnIssuerForClientAuthenticationOnlyCannotVouchForAServer) {
  const std::string Ca = kCaExt;
  const std::string Leaf = std::string(kLeafExt) + "subjectAltName=DNS:db.test\n";
  struct TCase {
    const char *Name;
    const char *Usage;  // the intermediate's extendedKeyUsage line
    bool Refused;
  };
  const TCase Cases[] = {
      {"clientAuth only", "extendedKeyUsage=clientAuth\n", true},
      {"clientAuth only, critical", "extendedKeyUsage=critical,clientAuth\n", true},
      {"emailProtection and codeSigning", "extendedKeyUsage=emailProtection,codeSigning\n", true},
      {"serverAuth and clientAuth", "extendedKeyUsage=serverAuth,clientAuth\n", false},
      {"anyExtendedKeyUsage", "extendedKeyUsage=anyExtendedKeyUsage\n", false},
      {"none", "", false},
  };
  int N = 0;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Inter = "eku-inter" + std::to_string(N);
    const std::string Server = "eku-leaf" + std::to_string(N++);
    ASSERT_TRUE(Pki.Make(Inter, {"/O=Test/CN=Usage Intermediate " + Inter, "root", Ca + C.Usage}));
    ASSERT_TRUE(Pki.Make(Server, {"/CN=db.test", Inter, Leaf}));
    Certs[Inter] = Pki.Load(Inter);
    Certs[Server] = Pki.Load(Server);
    TNvSecurityOptions Options;
    Options.CertificateListIsUnsorted = true;
    Options.IdentityDNSName = u"db.test";
    std::vector<TNvCertificate *> Received = List({Server, Inter});
    EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options)),
              StatusText(C.Refused ? TNvCertificateStatusSet{S::csInvalidKeyUsage} : TNvCertificateStatusSet{}));
    // a pinned CA certificate judges the intermediate the same way
    Options.CACertificate = Certs.at("root").get();
    Received = List({Server, Inter});
    EXPECT_EQ(StatusText(Chk::VerifyChain(Received, Options)),
              StatusText(C.Refused ? TNvCertificateStatusSet{S::csInvalidKeyUsage} : TNvCertificateStatusSet{}));
  }
}

}  // namespace
}  // namespace qn
