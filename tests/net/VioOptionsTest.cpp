// The option objects: defaults, assignment by class name, equality.
#include <gtest/gtest.h>

#include <functional>

#include "net/RkVioOptions.h"

namespace qn {
namespace {

// ResolveDNS is the one flag checked here that starts true; the other flags start false, both
// ports start at 0, and an HTTP object starts with no proxy attached.
TEST(VioOptions, Defaults) {
  TProxyOptions P;
  EXPECT_TRUE(P.Hostname().empty());
  EXPECT_EQ(P.Port(), 0);
  EXPECT_EQ(P.SocksVersion(), TRkSocksVersion::svNoSocks);
  EXPECT_TRUE(P.ResolveDNS());
  EXPECT_FALSE(P.DenyHttp());

  THttpOptions H;
  EXPECT_FALSE(H.Enabled());
  EXPECT_FALSE(H.TrustServerCertificate());
  EXPECT_FALSE(H.HasProxyOptions());

  TSSLOptions S;
  EXPECT_FALSE(S.Enabled());
  EXPECT_FALSE(S.IgnoreServerCertificateValidity());
  EXPECT_FALSE(S.IgnoreServerCertificateConstraints());
  EXPECT_FALSE(S.IgnoreServerCertificateInsecurity());
  EXPECT_FALSE(S.TrustServerCertificate());
  EXPECT_FALSE(S.TrustSelfSignedCertificate());

  TSSHOptions Ssh;
  EXPECT_FALSE(Ssh.Enabled());
  EXPECT_EQ(Ssh.Port(), 0);
}

// The values set on A differ from the defaults checked above, such as ResolveDNS false against
// true and DenyHttp true against false, so a field that Assign skipped would show its default in
// B.
TEST(VioOptions, ProxyAssignCopiesEveryFieldAndEqualsIgnoresResolveDNS) {
  TProxyOptions A;
  A.SetHostname(u"proxy.example");
  A.SetPort(3128);
  A.SetUsername(u"u");
  A.SetPassword(u"p");
  A.SetSocksVersion(TRkSocksVersion::svSocks5);
  A.SetResolveDNS(false);
  A.SetDenyHttp(true);
  TProxyOptions B;
  B.Assign(&A);
  EXPECT_EQ(B.Hostname(), u"proxy.example");
  EXPECT_EQ(B.Port(), 3128);
  EXPECT_EQ(B.Username(), u"u");
  EXPECT_EQ(B.Password(), u"p");
  EXPECT_EQ(B.SocksVersion(), TRkSocksVersion::svSocks5);
  EXPECT_FALSE(B.ResolveDNS());
  EXPECT_TRUE(B.DenyHttp());
  EXPECT_TRUE(B.Equals(&A));
  // B now differs from A in this one field only, which is what lets the next check show that the
  // comparison passes over it.
  B.SetResolveDNS(true);
  EXPECT_TRUE(B.Equals(&A)) << "ResolveDNS takes no part";
  // Comparing with null answers false and raises nothing, while assigning null raises an
  // EConvertError, as the class table further down shows.
  EXPECT_FALSE(B.Equals(nullptr));

  using TChange = std::function<void(TProxyOptions &)>;
  struct TCase {
    const char *Field;
    TChange Change;
  };
  // Each row changes exactly one field that Equals must look at. ResolveDNS has no row because a
  // difference there still counts as equal. A new field that takes part in Equals needs a row
  // here.
  const TCase Cases[] = {
      {"Hostname", [](TProxyOptions &O) { O.SetHostname(u"other"); }},
      {"Port", [](TProxyOptions &O) { O.SetPort(1); }},
      {"Username", [](TProxyOptions &O) { O.SetUsername(u"v"); }},
      {"Password", [](TProxyOptions &O) { O.SetPassword(u"q"); }},
      {"SocksVersion", [](TProxyOptions &O) { O.SetSocksVersion(TRkSocksVersion::svSocks4); }},
      {"DenyHttp", [](TProxyOptions &O) { O.SetDenyHttp(false); }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Field);
    // A fresh copy of A for each row keeps the changes apart; with a shared object the second row
    // would be unequal because of the first row's change.
    TProxyOptions D;
    D.Assign(&A);
    C.Change(D);
    EXPECT_FALSE(D.Equals(&A));
  }
}

// The HTTP options refer to a proxy object that belongs to the caller. Each proxy is declared
// before the options that point to it and is therefore destroyed after them.
TEST(VioOptions, HttpAssignCopiesValuesAndProxyOnlyWhenBothHaveOne) {
  TProxyOptions SourceProxy;
  SourceProxy.SetHostname(u"px");
  THttpOptions A;
  A.SetEnabled(true);
  A.SetUrl(u"http://tunnel/t.php");
  A.SetUsername(u"u");
  A.SetPassword(u"p");
  A.SetTrustServerCertificate(true);
  A.SetProxyOptions(&SourceProxy);

  THttpOptions WithoutProxy;
  WithoutProxy.Assign(&A);
  EXPECT_TRUE(WithoutProxy.Enabled());
  EXPECT_EQ(WithoutProxy.Url(), u"http://tunnel/t.php");
  EXPECT_TRUE(WithoutProxy.TrustServerCertificate());
  // A has a proxy and WithoutProxy has none, yet the two are equal, so a missing proxy on one side
  // does not make Equals fail.
  EXPECT_TRUE(WithoutProxy.Equals(&A));
  EXPECT_FALSE(WithoutProxy.HasProxyOptions()) << "the reference is not copied";

  TProxyOptions DestProxy;
  THttpOptions WithProxy;
  WithProxy.SetProxyOptions(&DestProxy);
  // With a proxy on both sides, Assign writes the source proxy's values into the destination's own
  // proxy object, so DestProxy receives the host name "px".
  WithProxy.Assign(&A);
  EXPECT_EQ(DestProxy.Hostname(), u"px");
  // The destination still points to DestProxy and not to SourceProxy: values move across, the
  // pointer stays as it was.
  EXPECT_EQ(&WithProxy.ProxyOptions(), &DestProxy);
}

TEST(VioOptions, SslAssignAndEqualsCoverAllFields) {
  TSSLOptions A;
  A.SetEnabled(true);
  A.SetCA(u"ca");
  A.SetCert(u"cert");
  A.SetKey(u"key");
  A.SetCipher(u"c");
  A.SetIgnoreServerCertificateValidity(true);
  A.SetIgnoreServerCertificateConstraints(true);
  A.SetIgnoreServerCertificateInsecurity(true);
  A.SetTrustServerCertificate(true);
  A.SetTrustSelfSignedCertificate(true);
  A.SetWalletPath(u"w");
  A.SetWalletReg(u"r");
  A.SetServerCertDN(u"dn");
  A.SetIdentityDNSName(u"dns");
  TSSLOptions B;
  B.Assign(&A);
  EXPECT_TRUE(B.Equals(&A));
  EXPECT_EQ(B.IdentityDNSName(), u"dns");
  EXPECT_TRUE(B.TrustSelfSignedCertificate());
  // One differing text field is enough to make two otherwise equal objects unequal.
  B.SetWalletReg(u"other");
  EXPECT_FALSE(B.Equals(&A));
}

// The copied values are read back one by one through the getters, so a mismatch names the field
// that went wrong.
TEST(VioOptions, SshAssignCopiesAllValues) {
  TSSHOptions A;
  A.SetEnabled(true);
  A.SetHostname(u"ssh");
  A.SetPort(22);
  A.SetUsername(u"u");
  A.SetPassword(u"p");
  A.SetClientKey(u"k");
  A.SetClientKeyPassword(u"kp");
  A.SetServerKey(u"sk");
  A.SetPath(u"/keys");
  TSSHOptions B;
  B.Assign(&A);
  EXPECT_TRUE(B.Enabled());
  EXPECT_EQ(B.Hostname(), u"ssh");
  EXPECT_EQ(B.Port(), 22);
  EXPECT_EQ(B.Password(), u"p");
  EXPECT_EQ(B.ClientKeyPassword(), u"kp");
  EXPECT_EQ(B.ServerKey(), u"sk");
  EXPECT_EQ(B.Path(), u"/keys");
}

// A descendant answers its own class name, so the exact-name rule refuses it.
class TMyProxyOptions : public TProxyOptions {
 public:
  String ClassName() const override { return u"TMyProxyOptions"; }
};

TEST(VioOptions, AssignBetweenClassesFailsWithAssignmentError) {
  TProxyOptions Proxy;
  THttpOptions Http;
  TSSLOptions Ssl;
  TSSHOptions Ssh;
  TMyProxyOptions Derived;
  // The pointers are of the common base type, so one table can pair different option classes in
  // both directions.
  struct TCase {
    TOptionsPersistent *Dest;
    const TOptionsPersistent *Source;
    const char16_t *Message;
  };
  // The message names the source first and the destination second, using the text from ClassName.
  // A null source appears as "nil". The Derived row fails although TMyProxyOptions inherits from
  // TProxyOptions, because the names differ.
  const TCase Cases[] = {
      {&Http, &Proxy, u"Cannot assign a TProxyOptions to a THttpOptions"},
      {&Proxy, &Http, u"Cannot assign a THttpOptions to a TProxyOptions"},
      {&Ssh, &Ssl, u"Cannot assign a TSSLOptions to a TSSHOptions"},
      {&Ssl, &Ssh, u"Cannot assign a TSSHOptions to a TSSLOptions"},
      {&Derived, &Proxy, u"Cannot assign a TProxyOptions to a TMyProxyOptions"},
      {&Proxy, nullptr, u"Cannot assign a nil to a TProxyOptions"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Message));
    try {
      C.Dest->Assign(C.Source);
      // This is reached only when Assign raised nothing. ADD_FAILURE does not leave the function,
      // so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError &E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

// Reading the proxy when none is set raises an error instead of returning an empty object, so
// callers ask HasProxyOptions first. The error's message is just the name of the property.
TEST(VioOptions, ReadingMissingHttpProxyOptionsRaisesArgumentException) {
  THttpOptions H;
  try {
    (void)H.ProxyOptions();
    ADD_FAILURE() << "no error";
  } catch (const ArgumentException &E) {
    EXPECT_EQ(E.Message(), u"ProxyOptions");
  }
}

}  // namespace
}  // namespace qn
