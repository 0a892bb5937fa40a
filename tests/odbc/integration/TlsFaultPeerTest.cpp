// TLS peers that misbehave, through the real Driver Manager: a Python peer in front of the
// fake server (tests/fixtures/tls-fault-peer) cuts a record short and closes, or keeps a
// handshake going for ever with HelloRequests or warning alerts; a listener never accepts.
// Each ends in time, with the SQLSTATE that says what happened.
#include <gtest/gtest.h>

#include "net/support/LoopbackPeer.h"
#include "odbc/support/FakeServerFixture.h"
#include "odbc/support/PythonPeer.h"

namespace qn {
namespace {

using namespace test;

class TlsFaultPeerTest : public TFakeServerTest {
 protected:
  void SetUp() override {
    TFakeServerTest::SetUp();
    if (!HasFatalFailure() && !IsSkipped()) {
      ASSERT_FALSE(Certificate.Cert().empty()) << "the openssl tool made no certificate (Debian package openssl)";
    }
  }
  // ConnectTls: through the peer on Port, TLS required, with Extra appended.
  SQLRETURN ConnectTls(int Port, const std::string &Extra) {
    const std::string Text = "DRIVER={" + std::string(TestDriverName) +
                             "};Server=127.0.0.1;Port=" + std::to_string(Port) +
                             ";Database=db;User ID=user;Password=secret;Use SSL=true;" + "SSL Mode=require" + Extra;
    const SQLRETURN R = DriverConnect(Dbc, Utf8ToString(Text));
    if (SQL_SUCCEEDED(R)) {
      AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
    }
    return R;
  }
  std::unique_ptr<TPythonPeer> StartPeer(const std::string &Mode, int TargetPort) {
    auto Peer = std::make_unique<TPythonPeer>(
        QN_TLS_FAULT_PEER,
        std::vector<std::string>{Mode, std::to_string(TargetPort), Certificate.Cert(), Certificate.Key()});
    EXPECT_GT(Peer->Port(), 0) << "the TLS peer did not start (python3)";
    return Peer;
  }

  TTestCertificate Certificate;
};

// A peer that closes in the middle of a TLS record, or of a PostgreSQL message in a whole
// record, ends the data as a server that goes away does in clear: a lost connection in the
// same words, at the next read, whether a time limit arms a timed wait or the read waits
// without one.
TEST_F(TlsFaultPeerTest, APeerThatClosesInTheMiddleIsALostConnectionAtOnce) {
  struct TCase {
    const char *Mode;
    uintptr_t QueryTimeout;
  };
  const TCase Cases[] = {
      {"cut-record", 20},
      {"cut-message", 20},
      {"cut-record", 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Mode) + ", query time-out " + std::to_string(C.QueryTimeout));
    TFakeServer Server(Hello);
    auto Peer = StartPeer(C.Mode, Server.Port());
    ASSERT_EQ(ConnectTls(Peer->Port(), ";Connection Timeout=10"), SQL_SUCCESS) << Diag();
    EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello") << "the session runs over TLS";
    // A query time-out arms the timed wait that used to spin on the ended connection.
    ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(C.QueryTimeout), 0),
              SQL_SUCCESS);
    const Clock::time_point Start = Clock::now();
    EXPECT_EQ(Exec("SELECT 'cut'"), SQL_ERROR);
    const double Took = SecondsSince(Start);
    const std::string Records = StmtDiag();
    EXPECT_EQ(Records.substr(0, 5), "08S01") << Records;
    // Not a TLS error: the end of the stream, as the driver words it for any transport.
    EXPECT_NE(Records.find("The server closed the connection"), std::string::npos) << Records;
    EXPECT_LT(Took, 5.0) << "the end of the connection is seen at the next read, not at the time limit";
    FreeHandle(SQL_HANDLE_STMT, Stmt);
    Stmt = nullptr;
    Disconnect(Dbc);
  }
}

TEST_F(TlsFaultPeerTest, ConnectionTimeoutBoundsAHandshakeThatNeverEnds) {
  for (const char *Mode : {"hello-requests", "warning-alerts"}) {
    SCOPED_TRACE(Mode);
    auto Peer = StartPeer(Mode, 1);
    const Clock::time_point Start = Clock::now();
    EXPECT_EQ(ConnectTls(Peer->Port(), ";Connection Timeout=3"), SQL_ERROR);
    const double Took = SecondsSince(Start);
    EXPECT_EQ(Diag().substr(0, 5), "HYT00") << Diag();
    EXPECT_GE(Took, 2.5);
    EXPECT_LT(Took, 4.5) << "the whole handshake stays within the connection time-out";
  }
}

TEST_F(TlsFaultPeerTest, ConnectionTimeoutBoundsTheWholeConnectNotEachStage) {
  // The SSLRequest's answer takes 3 s of the 5, then the handshake never ends: the handshake
  // had 5 s of its own before (8 s in all).
  auto Peer = StartPeer("late-hello-requests", 1);
  const Clock::time_point Start = Clock::now();
  EXPECT_EQ(ConnectTls(Peer->Port(), ";Connection Timeout=5"), SQL_ERROR);
  const double Took = SecondsSince(Start);
  EXPECT_EQ(Diag().substr(0, 5), "HYT00") << Diag();
  EXPECT_GE(Took, 4.5);
  EXPECT_LT(Took, 7.0) << "the stages share one deadline";
}

TEST_F(TlsFaultPeerTest, ConnectionTimeoutBoundsATlsConnectNobodyAnswers) {
  // The TCP connect of a TLS connection waited for the TLS client's own 30 s before.
  TSilentListener Silent;
  const Clock::time_point Start = Clock::now();
  EXPECT_EQ(ConnectTls(Silent.Port(), ";Connection Timeout=2"), SQL_ERROR);
  const double Took = SecondsSince(Start);
  EXPECT_GE(Took, 1.5);
  EXPECT_LT(Took, 4.0) << Diag();
}

}  // namespace
}  // namespace qn
