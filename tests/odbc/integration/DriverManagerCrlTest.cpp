// Revocation lists the driver downloads while it judges the server's certificate, through
// the real Driver Manager: a TLS peer (tests/fixtures/tls-fault-peer) shows a certificate of
// a test CA whose list point is a loopback HTTP server of the test's own
// (tests/fixtures/crl-server), which answers at once, late, without end, or with a list
// dated in the future; tinyproxy carries the download when a proxy is configured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "keys/support/OpensslTool.h"
#include "keys/support/TestPki.h"
#include "odbc/support/FakeServerFixture.h"
#include "odbc/support/PythonPeer.h"
#include "odbc/support/Tinyproxy.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using namespace test;

class DriverManagerCrlTest : public TFakeServerTest {
 protected:
  void SetUp() override {
    TFakeServerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) {
      return;
    }
    ASSERT_GT(Lists.Port(), 0) << "the list server did not start (python3)";
    Base = "http://127.0.0.1:" + std::to_string(Lists.Port()) + "/";
    ASSERT_TRUE(Pki.Make("root", {"/O=Test/CN=List Test Root", "", kCaExt, "rsa"}))
        << "the openssl tool made no CA (Debian package openssl)";
    ASSERT_TRUE(Pki.MakeCRL("root", "good.crl"));
    // thisUpdate tomorrow, nextUpdate the day after
    ASSERT_TRUE(
        Dir.Run("cat root.ca/ca.cnf > future.cnf && openssl ca -batch -gencrl -config future.cnf -cert "
                "root.pem -keyfile root.key -crl_lastupdate $(date -u -d tomorrow +%Y%m%d%H%M%SZ) "
                "-crl_nextupdate $(date -u -d '2 days' +%Y%m%d%H%M%SZ) -out future.pem && "
                "openssl crl -in future.pem -outform DER -out future.crl"));
  }

  // Leaf: a certificate for 127.0.0.1 of the test CA whose list lies at Path on the server.
  std::string Leaf(const std::string &Name, const std::string &Path) {
    const std::string Ext = std::string(kLeafExt) + "subjectAltName=DNS:localhost,IP:127.0.0.1\n" +
                            "crlDistributionPoints=URI:" + Base + Path + "\n";
    EXPECT_TRUE(Pki.Make(Name, {"/CN=localhost", "root", Ext, "rsa"})) << Name;
    return Name;
  }

  // ConnectVia: through a TLS peer showing the certificate Name in front of the test server,
  // the certificate judged under verify-full, with Extra appended.
  SQLRETURN ConnectVia(const std::string &Name, const std::string &Extra) {
    Peer = std::make_unique<TPythonPeer>(QN_TLS_FAULT_PEER,
                                         std::vector<std::string>{"cut-record", std::to_string(Server().Port),
                                                                  Dir.Path(Name + ".pem"), Dir.Path(Name + ".key")});
    EXPECT_GT(Peer->Port(), 0) << "the TLS peer did not start (python3)";
    const std::string Text =
        "DRIVER={" + std::string(TestDriverName) + "};Server=127.0.0.1;Port=" + std::to_string(Peer->Port()) +
        ";Database=" + Server().Database + ";User ID=" + Server().Scram.User + ";Password=" + Server().Scram.Password +
        ";Use SSL=true;SSL Mode=verify-full;SSL CA Cert=" + Dir.Path("root.pem") + Extra;
    const SQLRETURN R = DriverConnect(Dbc, Utf8ToString(Text));
    if (SQL_SUCCEEDED(R)) {
      AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
    }
    return R;
  }
  void End() {
    if (Stmt != nullptr) {
      FreeHandle(SQL_HANDLE_STMT, Stmt);
      Stmt = nullptr;
    }
    Disconnect(Dbc);
    Peer.reset();
  }
  // Sent: the bytes the list server's endless answer of Kind ("endless", "declared") sent.
  long long Sent(const std::string &Kind) {
    const std::string File = Dir.Path("stats.txt");
    EXPECT_TRUE(Dir.Run("python3 -c \"import urllib.request;print(urllib.request.urlopen('" + Base +
                        "stats').read().decode())\" > stats.txt"));
    const std::string Text = Dir.ReadText("stats.txt");
    const size_t At = Text.find(Kind + "=");
    return At == std::string::npos ? -1 : std::atoll(Text.c_str() + At + Kind.size() + 1);
  }

  TToolDir Dir;
  TTestPki Pki{Dir};
  TPythonPeer Lists{QN_CRL_SERVER, {Dir.Path("")}};
  std::string Base;
  std::unique_ptr<TPythonPeer> Peer;
};

// A list that takes too long, is too large or speaks for a time to come refuses the
// certificate (no list, no trust), and never holds the connect beyond Connection Timeout.
TEST_F(DriverManagerCrlTest, ListsLateOutsizedOrNotYetValidRefuseTheCertificateInTime) {
  struct TCase {
    const char *Name;
    std::string Path;
    std::string Extra;
    const char *Says;  // the refusal; null: the connect works
    double MaxSeconds;
  } Cases[] = {
      {"a list that answers at once", "file/good.crl", ";Connection Timeout=10", nullptr, 8},
      {"a list held back 40 s", "slow/40/good.crl", ";Connection Timeout=3", "The CRL is not found", 5.5},
      {"a list without end", "endless", ";Connection Timeout=30", "The CRL is not found", 20},
      {"a list declared as 256 MiB", "declared", ";Connection Timeout=30", "The CRL is not found", 20},
      {"a list dated tomorrow", "file/future.crl", ";Connection Timeout=10", "The CRL is not valid", 8},
  };
  int N = 0;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Name = Leaf("leaf" + std::to_string(++N), C.Path);
    const Clock::time_point Start = Clock::now();
    const SQLRETURN R = ConnectVia(Name, C.Extra);
    const double Took = SecondsSince(Start);
    EXPECT_LT(Took, C.MaxSeconds);
    if (C.Says == nullptr) {
      ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
      EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello");
    } else {
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_EQ(Diag().substr(0, 6), "08001 ") << Diag();
      EXPECT_NE(Diag().find(C.Says), std::string::npos) << Diag();
    }
    End();
  }
  // The outsized answers were not read to their end.
  for (const char *Kind : {"endless", "declared"}) {
    SCOPED_TRACE(Kind);
    const long long Bytes = Sent(Kind);
    EXPECT_GT(Bytes, 0);
    EXPECT_LT(Bytes, 64LL << 20);
  }
}

// Connection Timeout=0 sets no limit: a list that takes longer than a read's usual wait is
// still waited for.
TEST_F(DriverManagerCrlTest, ConnectionTimeoutZeroWaitsForASlowList) {
  const Clock::time_point Start = Clock::now();
  const SQLRETURN R = ConnectVia(Leaf("slowleaf", "slow/17/good.crl"), ";Connection Timeout=0");
  ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
  EXPECT_GE(SecondsSince(Start), 16.5);
  EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello");
  End();
}

// The download goes through the configured HTTP proxy, as the connection does.
TEST_F(DriverManagerCrlTest, TheListComesThroughTheConfiguredProxy) {
  TTinyproxy Proxy("pxuser", "pxsecret");
  if (!Proxy.Ready()) {
    if (UnderCI()) {
      FAIL() << "tinyproxy did not start (Debian package tinyproxy)";
    }
    GTEST_SKIP() << "tinyproxy is missing: install the Debian package tinyproxy";
  }
  const SQLRETURN R =
      ConnectVia(Leaf("proxied", "file/good.crl"),
                 ";Connection Timeout=10;Proxy Host Name=127.0.0.1;Proxy Port=" + std::to_string(Proxy.Port()) +
                     ";Proxy User Name=pxuser;Proxy Password=pxsecret");
  ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
  EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello");
  End();
  const std::string Log = Proxy.Log();
  EXPECT_NE(Log.find("CONNECT 127.0.0.1:" + std::to_string(Lists.Port())), std::string::npos) << Log;
}

}  // namespace
}  // namespace qn
