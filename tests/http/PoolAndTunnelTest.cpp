// The connection pool's bookkeeping over real loopback connections, and the tunnel
// transport's URL and reply handling.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "http/RkVioHttp.h"
#include "http/support/TunnelReplyFuzz.h"
#include "net/RkVioTcp.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

// TListener: a loopback listener that accepts (and keeps) every connection in the backlog.
class TListener {
 public:
  // A.sin_port stays zero, so bind lets the kernel choose a free port and getsockname reads it
  // back. If a step fails, FPort keeps 0. No code here calls accept: the kernel completes
  // handshakes for up to the backlog by itself, which is enough for a client's connect to succeed.
  TListener() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof(A);
    if (bind(FSocket, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0 && listen(FSocket, 64) == 0 &&
        getsockname(FSocket, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
      FPort = ntohs(A.sin_port);
    }
  }
  ~TListener() { close(FSocket); }
  int Port() const { return FPort; }

 private:
  int FSocket = -1;
  int FPort = 0;
};

TNvSecureConnectionParameters Params(int Port, Integer MaxPoolSize = 100) {
  TNvSecureConnectionParameters P;
  P.Hostname = u"127.0.0.1";
  P.Port = Port;
  P.MaxPoolSize = MaxPoolSize;
  P.Timeout = 5;
  return P;
}

// Lend: a connected connection from the pool.
TNvSecureConnection *Lend(TNvConnectionPool &Pool) {
  TNvSecureConnection *C = Pool.GetConnection();
  // GetConnection may hand out an idle connection that is still open or a new one that is not yet
  // connected, so Connect runs just for the latter.
  if (!C->IsConnected()) {
    C->Connect();
  }
  return C;
}

TEST(ConnectionPool, FullPoolWaitsThenFailsAndAReturnLetsItProceed) {
  TListener L;
  ASSERT_GT(L.Port(), 0);
  TNvConnectionPool Pool(nullptr, Params(L.Port(), 2));
  // With both places of the pool lent, the third GetConnection has to sit out this wait of 300 ms
  // before it throws. The check below asks for 250 ms, which leaves room for timer slack.
  Pool.SetBusyWait(300);
  TNvSecureConnection *A = Lend(Pool);
  TNvSecureConnection *B = Lend(Pool);
  const auto Began = std::chrono::steady_clock::now();
  try {
    Pool.GetConnection();
    FAIL() << "a third connection was lent";
  } catch (const Exception &E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Maximum connections reached in pool");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - Began, 250ms);
  // A return from another thread while the third waits.
  Pool.SetBusyWait(5000);
  // The waiter below may block for up to 5000 ms, far longer than the 100 ms pause here, so it is
  // the return of A that ends its wait and not the time-out.
  std::thread Returner([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Pool.PutConnection(A));
  });
  TNvSecureConnection *C = Pool.GetConnection();
  Returner.join();
  EXPECT_EQ(C, A) << "the idle connection is reused";
  EXPECT_TRUE(Pool.PutConnection(C));
  EXPECT_TRUE(Pool.PutConnection(B));
  EXPECT_EQ(Pool.PooledConnectionsCount(), 2);
  // Still 2 after three successful loans: C took over A's place and no third connection was made.
  EXPECT_EQ(Pool.TotalConnectionsCount(), 2);
}

TEST(ConnectionPool, DisconnectedOldAndProbedConnectionsAreNotReused) {
  TListener L;
  TNvSecureConnectionParameters P = Params(L.Port(), 4);
  {
    // Disconnect hands the connection back; it is discarded and its slot is free.
    TNvConnectionPool Pool(nullptr, P);
    TNvSecureConnection *A = Lend(Pool);
    A->Disconnect();
    EXPECT_EQ(Pool.TotalConnectionsCount(), 0);
  }
  {
    // The 100 ms sleep outlasts this lifetime of 50, so PutConnection answers false and the
    // connection no longer counts towards the total. A is not touched after that.
    P.ConnectionLifeTime = 50;
    TNvConnectionPool Pool(nullptr, P);
    TNvSecureConnection *A = Lend(Pool);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(Pool.PutConnection(A)) << "an old connection was pooled";
    EXPECT_EQ(Pool.TotalConnectionsCount(), 0);
  }
  {
    // After Invalidate an idle connection whose transport was closed is probed and dropped.
    P.ConnectionLifeTime = 0;
    // The lifetime is back at 0 here, so age does not turn A away and its return to the pool
    // succeeds.
    TNvConnectionPool Pool(nullptr, P);
    TNvSecureConnection *A = Lend(Pool);
    ASSERT_TRUE(Pool.PutConnection(A));
    // The transport is closed underneath the pool while A lies idle in it, so the pool's own
    // records still list A as usable. Invalidate is what makes the next GetConnection look at the
    // transport itself.
    A->Vio()->Close();
    Pool.Invalidate();
    TNvSecureConnection *B = Pool.GetConnection();
    EXPECT_NE(B, A);
    EXPECT_FALSE(B->IsConnected());
    // The dropped connection has left the count and the new one is in it, although it is lent and
    // not yet connected.
    EXPECT_EQ(Pool.TotalConnectionsCount(), 1);
    B->Disconnect();
  }
}

TEST(ConnectionPool, ValidationClosesWhatWasNotUsedForEightPasses) {
  TListener L;
  TNvConnectionPool Pool(nullptr, Params(L.Port(), 4));
  TNvSecureConnection *A = Lend(Pool);
  ASSERT_TRUE(Pool.PutConnection(A));
  // Validate is called directly, so the passes are counted without timers. The connection must
  // survive passes 1 to 8 and go in the ninth.
  for (int Pass = 1; Pass <= 8; ++Pass) {
    Pool.Validate();
    EXPECT_EQ(Pool.PooledConnectionsCount(), 1) << "pass " << Pass;
  }
  Pool.Validate();
  EXPECT_EQ(Pool.PooledConnectionsCount(), 0) << "the ninth pass after its return closes it";
}

TEST(ConnectionPool, ManyThreadsLendAndReturnWhileValidationRuns) {
  TListener L;
  TNvConnectionPool Pool(nullptr, Params(L.Port(), 3));
  std::atomic<bool> Stop{false};
  std::atomic<int> Lent{0};
  std::atomic<int> Peak{0};
  std::thread Validator([&] {
    while (!Stop) {
      Pool.Validate();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> Users;
  for (int T = 0; T < 6; ++T) {
    Users.emplace_back([&] {
      for (int I = 0; I < 40; ++I) {
        TNvSecureConnection *C = Lend(Pool);
        const int Now = ++Lent;
        int Seen = Peak.load();
        // Raises Peak to Now unless another thread has already stored more. A failed exchange
        // reloads Seen: with Now 2 and Seen 1, if another thread stores 3 first, Seen becomes 3
        // and the loop ends without lowering the peak.
        while (Now > Seen && !Peak.compare_exchange_weak(Seen, Now)) {
        }
        std::this_thread::sleep_for(100us);
        // The count drops before the connection goes back. In the other order another thread could
        // borrow it while it was still counted here, and Peak could show 4 for a pool of 3.
        --Lent;
        // Turns 0, 5, 10 and so on to 35 discard the connection, the others return it, so both
        // ways of giving a place back run against the waiting threads and the validator.
        if (I % 5 == 0) {
          C->Disconnect();
        } else {
          Pool.PutConnection(C);
        }
      }
    });
  }
  for (auto &U : Users) {
    U.join();
  }
  // The validator runs until the last user has finished and is joined before the counts are read,
  // so no pass can change them between the two calls below.
  Stop = true;
  Validator.join();
  EXPECT_LE(Peak.load(), 3) << "more connections lent than the pool holds";
  EXPECT_LE(Pool.TotalConnectionsCount(), 3);
  EXPECT_EQ(Pool.TotalConnectionsCount(), Pool.PooledConnectionsCount()) << "none lent any more";
}

TEST(ConnectionPool, ParametersThatShareAPool) {
  // No connection is opened in this test, so the port needs no listener.
  const TNvSecureConnectionParameters Base = Params(5439);
  struct TCase {
    const char *Name;
    void (*Change)(TNvSecureConnectionParameters &);
    bool Same;
  };
  const TCase Cases[] = {
      {"host case", [](TNvSecureConnectionParameters &P) { P.Hostname = u"127.0.0.1"; }, true},
      {"group case", [](TNvSecureConnectionParameters &P) { P.ConnectionGroupName = u""; }, true},
      {"port", [](TNvSecureConnectionParameters &P) { P.Port = 5440; }, false},
      {"secure", [](TNvSecureConnectionParameters &P) { P.IsSecure = true; }, false},
      {"time-out", [](TNvSecureConnectionParameters &P) { P.Timeout = 30; }, false},
      {"relaxed trust", [](TNvSecureConnectionParameters &P) { P.SSLOptions.SetTrustServerCertificate(true); }, false},
      {"proxy password", [](TNvSecureConnectionParameters &P) { P.ProxyOptions.SetPassword(u"other"); }, false},
      {"proxy user case", [](TNvSecureConnectionParameters &P) { P.ProxyOptions.SetUsername(u"USER"); }, false},
  };
  for (const TCase &C : Cases) {
    // Each row starts from a fresh copy of Base, so one change is tested at a time and earlier
    // rows leave no trace.
    TNvSecureConnectionParameters P = Base;
    C.Change(P);
    EXPECT_EQ(Base.Equals(&P), C.Same) << C.Name;
  }
  // Base's host consists of digits and dots, which have no letter case, so two copies with a host
  // name are needed to show that case is ignored.
  TNvSecureConnectionParameters Upper = Base;
  Upper.Hostname = u"LOCALHOST";
  TNvSecureConnectionParameters Lower = Base;
  Lower.Hostname = u"localhost";
  EXPECT_TRUE(Upper.Equals(&Lower));
  EXPECT_FALSE(Base.Equals(nullptr));
}

TEST(ConnectionPool, SecureWithoutHandlerAndSecondTransportAreRefused) {
  TNvSecureConnectionParameters P = Params(5439);
  P.IsSecure = true;
  TNvSecureConnection *C = new TNvSecureConnection();
  try {
    C->CreateVio(P);
    FAIL();
  } catch (const Exception &E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Secure connection is not available");
  }
  P.IsSecure = false;
  // The refused attempt must have left no transport behind, otherwise this call on the same object
  // would fail as the next one does.
  C->CreateVio(P);
  EXPECT_THROW(C->CreateVio(P), Exception);
  TRkWebHandler::Release(C);
}

// An open TCP transport is adopted as the connection's channel, once; a missing one, a
// second transport and a secure set over it are refused.
TEST(ConnectionPool, AdoptedTransportServesTheConnection) {
  TListener L;
  TNvSecureConnectionParameters P = Params(L.Port());
  TNvSecureConnection *C = new TNvSecureConnection();
  // Runs Call and gives back the text of the Exception it throws, or a marker when it throws none,
  // so that each refusal can be compared by its message.
  auto Message = [&](auto &&Call) {
    try {
      Call();
    } catch (const Exception &E) {
      return StringToUtf8(E.Message());
    }
    return std::string("<no exception>");
  };
  EXPECT_EQ(Message([&] { C->InitVio(P, nullptr); }), "Invalid input arguments");
  P.IsSecure = true;
  auto Tcp = std::make_unique<TRkVioTcp>(nullptr, u"", u"127.0.0.1", L.Port(), TIPVersion::ivIPv4);
  Tcp->Connect();
  // InitVio takes ownership of the transport it is given, so the refusals are tried with throwaway
  // ones. The connected Tcp is kept for the one call that should succeed.
  EXPECT_EQ(Message([&] { C->InitVio(P, std::make_unique<TRkVioTcp>()); }), "Secure connection is not available");
  EXPECT_FALSE(C->IsValid());
  P.IsSecure = false;
  C->InitVio(P, std::move(Tcp));
  EXPECT_TRUE(C->IsValid());
  EXPECT_FALSE(C->IsSecure());
  EXPECT_EQ(Message([&] { C->InitVio(P, std::make_unique<TRkVioTcp>()); }), "Secure connection is already created");
  EXPECT_EQ(Message([&] { C->CreateVio(P); }), "Secure connection is already created");
  const Byte Ping[] = {'p', 'i', 'n', 'g'};
  // The listener does not read, but the kernel's socket buffers take the four bytes, so the write
  // reports them all.
  EXPECT_EQ(C->InternalWrite(Ping, 0, 4), 4);
  TRkWebHandler::Release(C);
}

// ---- Tunnel transport ---------------------------------------------------------------------

TEST(HttpTunnel, ScriptUrlNormalisation) {
  // Blanks around the URL are cut off. A slash is added unless the URL already ends in one or in
  // .php, and that ending is matched with its case: tunnel.PHP gets a slash.
  const std::pair<const char16_t *, const char *> Cases[] = {
      {u"http://h/tunnel", "http://h/tunnel/"},
      {u"  http://h/tunnel.php ", "http://h/tunnel.php"},
      {u"http://h/dir/", "http://h/dir/"},
      {u"http://h/tunnel.PHP", "http://h/tunnel.PHP/"},
  };
  for (const auto &[In, Out] : Cases) {
    EXPECT_EQ(StringToUtf8(TRkVioHttp::NormaliseUrl(In)), Out);
  }
  THttpOptions O;
  O.SetUrl(u"http://h/t.php");
  TRkVioHttp V(nullptr, &O, nullptr, u"db host", 5439, TIPVersion::ivIPv4);
  const std::string Start = StringToUtf8(V.StartUrl());
  // rfind with position 0 matches at the very start, so this is a prefix test that stops before
  // the variable id. The blank in the host name must arrive as a plus sign.
  EXPECT_EQ(Start.rfind("http://h/t.php?a=c&s=db+host&p=5439&id=", 0), 0u) << Start;
  EXPECT_NE(Start.find("&port=0"), std::string::npos) << Start;
  EXPECT_FALSE(V.Connected());
  Byte Buf[4];
  EXPECT_EQ(V.ReadNoWait(Buf, 0, 4), 0) << "closed: nothing is sent";
  EXPECT_FALSE(V.WaitForData(0));
}

TEST(HttpTunnel, TestReplyGivesSessionAndKeepAliveInterval) {
  struct TCase {
    const char *Payload;
    Integer ReceiveTimeout;
    Integer Port;      // -1: malformed
    Integer Interval;  // milliseconds
  };
  // The second number of the reply and the receive time-out together give the interval: 30 with a
  // time-out of 30 gives 15000, with 10 it gives 20000, and a small number such as 1 or 2 gives
  // 1000. A missing final line feed, a missing line or a non-number is refused, while a leading
  // empty line is skipped.
  const TCase Cases[] = {
      {"17\n30\n", 30, 17, 15000}, {"17\n30\n", 10, 17, 20000}, {"17\n1\n", 30, 17, 1000}, {"5\n100\n", 0, 5, 93000},
      {"17\n30", 30, -1, 0},       {"1\n", 30, -1, 0},          {"x\n30\n", 30, -1, 0},    {"\n1\n2\n", 30, 1, 1000},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Payload);
    TRkVioHttp V(nullptr, nullptr, nullptr, u"h", 1, TIPVersion::ivIPv4);
    V.SetReceiveTimeout(C.ReceiveTimeout);
    if (C.Port < 0) {
      EXPECT_THROW(V.ParseConnectResponse(C.Payload), HttpException);
    } else {
      V.ParseConnectResponse(C.Payload);
      EXPECT_EQ(V.PortID(), C.Port);
      EXPECT_EQ(V.ScriptNotificationTime(), C.Interval);
    }
  }
}

TEST(HttpTunnel, ReplyFuzzerSeeds) {
  // The literals are split after the hex escape because such an escape swallows all hex digits
  // that follow: \x1e and 17 in one literal would be one escape. The second seed starts with a
  // zero byte, so it needs its length: 1 + 2 + 10 + 1 = 14. Without it the string would end up
  // empty.
  const std::string Seeds[] = {std::string("\x1e"
                                           "17\n30\n"),
                               std::string("\x00"
                                           "1\n2147483647\n",
                                           14),
                               std::string("\xff"
                                           "1\n-5\n"),
                               std::string("\x80"
                                           "9\n99999999\n"),
                               std::string("\x1e\n\n\n\n"),
                               std::string()};
  for (const std::string &S : Seeds) {
    // CheckTunnelReply answers with an empty text when it has nothing to report, so a failure
    // prints its finding next to the seed.
    EXPECT_EQ(test::CheckTunnelReply(reinterpret_cast<const uint8_t *>(S.data()), S.size()), "") << S;
  }
}

}  // namespace
}  // namespace qn
