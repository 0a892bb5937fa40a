// Local port forwarding against Debian's OpenSSH server: every connection accepted on the
// loopback listener reaches the destination through a channel of its own, bytes go both
// ways, connections run at once and end on their own, and stopping the forward ends them all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ssh/NvSSHClient.h"
#include "ssh/NvSSHForwarding.h"
#include "ssh/support/LoopbackPeer.h"
#include "ssh/support/SshAuth.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::TLoopbackPeer;
using test::TPeerMode;
using test::TSshd;
using test::TSshdHostKeys;

// TFd: a test socket closed with the object.
struct TFd {
  int Fd = -1;
  explicit TFd(int F) : Fd(F) {}
  ~TFd() {
    if (Fd >= 0) {
      close(Fd);
    }
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
};

int ConnectTo(const char *Address, int Port) {
  int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<uint16_t>(Port));
  inet_pton(AF_INET, Address, &A.sin_addr);
  if (connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) {
    close(Fd);
    return -1;
  }
  timeval Tv{10, 0};
  setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
  return Fd;
}

bool SendAll(int Fd, const std::string &Data) {
  size_t Sent = 0;
  while (Sent < Data.size()) {
    ssize_t W = send(Fd, Data.data() + Sent, Data.size() - Sent, MSG_NOSIGNAL);
    if (W <= 0) {
      return false;
    }
    Sent += static_cast<size_t>(W);
  }
  return true;
}

// ReadSome: up to Count bytes, fewer at the end of data or after the 10 s time-out.
std::string ReadSome(int Fd, size_t Count) {
  std::string Out;
  char Buf[16384];
  while (Out.size() < Count) {
    ssize_t R = recv(Fd, Buf, std::min(sizeof Buf, Count - Out.size()), 0);
    if (R <= 0) {
      break;
    }
    Out.append(Buf, static_cast<size_t>(R));
  }
  return Out;
}

// EndsWithin: the peer closed (recv answers 0 or an error other than the time-out).
bool EndsWithin(int Fd) {
  char B;
  ssize_t R = recv(Fd, &B, 1, 0);
  return R == 0 || (R < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

template <typename F>
bool WaitUntil(F Cond) {
  for (int I = 0; I < 500; ++I) {
    if (Cond()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return Cond();
}

class SshdLocalForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::FindSshd().empty() || test::FindSshKeygen().empty()) {
      if (test::UnderCI()) {
        FAIL() << "sshd or ssh-keygen is missing (Debian packages openssh-server, openssh-client)";
      }
      GTEST_SKIP() << "sshd is missing: install the Debian package openssh-server";
    }
    ASSERT_NE(TSshdHostKeys::Get(), nullptr);
    ASSERT_TRUE(Server.Ready()) << Server.Log();
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetUser(test::LoginName());
    Client.SetAuthentication(TNvSSHAuthentication::atPublicKey);
    Client.SetClientKey(&test::TestClientKey());
    HostKey = TSshdHostKeys::Get()->PublicKey("rsa");
    Client.SetHostKey(HostKey.get());
    Client.SetTimeout(10);
  }
  void Forward(TNvSSHLocalForward &F, int DestPort) {
    F.SetClient(&Client);
    F.SetDestHost(u"127.0.0.1");
    F.SetDestPort(DestPort);
    F.SetTimeout(10);
    F.Start();
  }

  TSshd Server;
  std::unique_ptr<TNvKey> HostKey;
  TNvSSHClient Client;
};

TEST_F(SshdLocalForwardTest, ConnectionsAtOnceCarryTheirOwnBytesBothWaysAndStopEndsThem) {
  TLoopbackPeer Echo(TPeerMode::Echo);
  TNvSSHLocalForward F;
  EXPECT_EQ(F.ListenedPort(), -1);
  Forward(F, Echo.Port());
  ASSERT_GT(F.ListenedPort(), 0);
  EXPECT_TRUE(Client.Connected());
  EXPECT_THROW(F.SetDestPort(1), ENvError);  // settings are fixed while listening

  // Three connections open together, each with its own payload; one larger than a channel
  // window and the relay buffer, so the window must be reopened while both threads run.
  std::vector<std::string> Payloads = {"first connection", std::string(300000, 'x'), "third"};
  for (size_t I = 0; I < Payloads[1].size(); ++I) {
    Payloads[1][I] = static_cast<char>('a' + I * 7 % 26);
  }
  std::vector<std::unique_ptr<TFd>> Conns;
  for (size_t I = 0; I < Payloads.size(); ++I) {
    Conns.push_back(std::make_unique<TFd>(ConnectTo("127.0.0.1", F.ListenedPort())));
    ASSERT_GE(Conns.back()->Fd, 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return F.FlowCount() == 3; })) << F.FlowCount();
  std::vector<std::thread> Writers;
  for (size_t I = 0; I < Payloads.size(); ++I) {
    Writers.emplace_back([&, I] { EXPECT_TRUE(SendAll(Conns[I]->Fd, Payloads[I])); });
  }
  for (size_t I = Payloads.size(); I-- > 0;) {
    EXPECT_EQ(ReadSome(Conns[I]->Fd, Payloads[I].size()), Payloads[I]) << "connection " << I;
  }
  for (auto &W : Writers) {
    W.join();
  }
  EXPECT_EQ(Client.ChannelCount(), 3);

  // Closing one local socket ends its flow alone; the others still relay.
  Conns[0].reset();
  EXPECT_TRUE(WaitUntil([&] { return F.FlowCount() == 2; })) << F.FlowCount();
  EXPECT_TRUE(SendAll(Conns[2]->Fd, "again"));
  EXPECT_EQ(ReadSome(Conns[2]->Fd, 5), "again");

  // Stop ends the remaining connections and the listener.
  const int Port = F.ListenedPort();
  const auto Start = std::chrono::steady_clock::now();
  F.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  EXPECT_EQ(F.FlowCount(), 0);
  EXPECT_EQ(F.ListenedPort(), -1);
  EXPECT_TRUE(EndsWithin(Conns[1]->Fd));
  EXPECT_TRUE(EndsWithin(Conns[2]->Fd));
  EXPECT_EQ(TFd(ConnectTo("127.0.0.1", Port)).Fd, -1);
  EXPECT_TRUE(WaitUntil([&] { return Client.ChannelCount() == 0; })) << Client.ChannelCount();
  EXPECT_TRUE(Client.Connected());  // the session outlives the forward
}

TEST_F(SshdLocalForwardTest, DestinationEndingItsSideEndsTheLocalConnection) {
  TLoopbackPeer Greeter(TPeerMode::GreetAndClose, "hello, then the close");
  TNvSSHLocalForward F;
  Forward(F, Greeter.Port());
  for (int Round = 0; Round < 2; ++Round) {
    TFd C(ConnectTo("127.0.0.1", F.ListenedPort()));
    ASSERT_GE(C.Fd, 0);
    EXPECT_EQ(ReadSome(C.Fd, 100), "hello, then the close") << "round " << Round;
    EXPECT_TRUE(WaitUntil([&] { return F.FlowCount() == 0; })) << F.FlowCount();
  }
  EXPECT_EQ(Greeter.Served(), 2);
}

TEST_F(SshdLocalForwardTest, HalfClosedConnectionStillReceivesTheReply) {
  // The destination answers only once it saw the end of the request, as many request and
  // response protocols do; the client ends its writing side and then reads.
  TLoopbackPeer Replier(TPeerMode::ReplyAfterEOF, "seen: ");
  TNvSSHLocalForward F;
  Forward(F, Replier.Port());
  const std::string Request(100000, 'r');
  for (int Round = 0; Round < 2; ++Round) {
    TFd C(ConnectTo("127.0.0.1", F.ListenedPort()));
    ASSERT_GE(C.Fd, 0);
    ASSERT_TRUE(SendAll(C.Fd, Request));
    ASSERT_EQ(shutdown(C.Fd, SHUT_WR), 0);
    const std::string Reply = ReadSome(C.Fd, 6 + Request.size() + 1);
    EXPECT_EQ(Reply.size(), 6 + Request.size()) << "round " << Round;
    EXPECT_TRUE(Reply == "seen: " + Request) << "round " << Round;
    EXPECT_TRUE(WaitUntil([&] { return F.FlowCount() == 0; })) << F.FlowCount();
  }
  EXPECT_TRUE(Replier.SawEOF());
}

TEST_F(SshdLocalForwardTest, RefusedDestinationClosesTheConnectionAndTheListenerGoesOn) {
  // A port nothing listens on: sshd refuses the channel.
  int Unused = 0;
  {
    TLoopbackPeer Gone(TPeerMode::Echo);
    Unused = Gone.Port();
  }
  TNvSSHLocalForward F;
  Forward(F, Unused);
  {
    TFd C(ConnectTo("127.0.0.1", F.ListenedPort()));
    ASSERT_GE(C.Fd, 0);
    EXPECT_TRUE(EndsWithin(C.Fd));
  }
  EXPECT_TRUE(WaitUntil([&] { return F.FlowCount() == 0; })) << F.FlowCount();
  EXPECT_TRUE(F.Active());
  TFd C2(ConnectTo("127.0.0.1", F.ListenedPort()));
  EXPECT_GE(C2.Fd, 0);
  EXPECT_TRUE(EndsWithin(C2.Fd));
}

TEST_F(SshdLocalForwardTest, ListenerBindsLoopbackUnlessGatewayPortsIsSet) {
  TLoopbackPeer Echo(TPeerMode::Echo);
  struct Case {
    bool Gateway;
    bool OtherLoopbackAddressReaches;
  } Cases[] = {{false, false}, {true, true}};
  for (const auto &C : Cases) {
    TNvSSHLocalForward F;
    F.SetGatewayPorts(C.Gateway);
    Forward(F, Echo.Port());
    TFd Main(ConnectTo("127.0.0.1", F.ListenedPort()));
    EXPECT_GE(Main.Fd, 0) << C.Gateway;
    // 127.0.0.2 is this machine too, but not the address a loopback-only listener holds.
    TFd Other(ConnectTo("127.0.0.2", F.ListenedPort()));
    EXPECT_EQ(Other.Fd >= 0, C.OtherLoopbackAddressReaches) << C.Gateway;
    if (Other.Fd >= 0) {
      EXPECT_TRUE(SendAll(Other.Fd, "via all interfaces"));
      EXPECT_EQ(ReadSome(Other.Fd, 18), "via all interfaces");
    }
  }
}

TEST_F(SshdLocalForwardTest, StartWithoutClientIsRefused) {
  TNvSSHLocalForward F;
  EXPECT_THROW(F.Start(), ENvError);
  EXPECT_FALSE(F.Active());
}

std::string Socks4(int Port) {
  std::string R = {4, 1, static_cast<char>(Port >> 8), static_cast<char>(Port & 0xFF), 127, 0, 0, 1};
  return R + "tester" + std::string(1, '\0');
}
std::string Socks5Greeting() { return std::string{5, 1, 0}; }
std::string Socks5IPv4(int Port) {
  return std::string{5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(Port >> 8), static_cast<char>(Port & 0xFF)};
}
std::string Socks5Domain(const std::string &Host, int Port) {
  return std::string{5, 1, 0, 3, static_cast<char>(Host.size())} + Host +
         std::string{static_cast<char>(Port >> 8), static_cast<char>(Port & 0xFF)};
}

TEST_F(SshdLocalForwardTest, DynamicForwardGoesWhereTheSocksRequestSays) {
  TLoopbackPeer Greeter(TPeerMode::GreetAndClose, "greeting from the named destination");
  TLoopbackPeer Echo(TPeerMode::Echo);
  TNvSSHLocalForward F;
  F.SetDynamic(true);
  // The fixed destination is the echo: a dynamic forward must not use it.
  Forward(F, Echo.Port());
  struct Case {
    const char *Name;
    std::vector<std::string> Steps;  // sent in turn, each after the reply to the one before
    std::vector<size_t> ReplySizes;
  } Cases[] = {
      {"SOCKS4", {Socks4(Greeter.Port())}, {8}},
      {"SOCKS5 IPv4", {Socks5Greeting(), Socks5IPv4(Greeter.Port())}, {2, 10}},
      {"SOCKS5 host name", {Socks5Greeting(), Socks5Domain("127.0.0.1", Greeter.Port())}, {2, 10}},
  };
  for (const auto &C : Cases) {
    TFd S(ConnectTo("127.0.0.1", F.ListenedPort()));
    ASSERT_GE(S.Fd, 0);
    for (size_t I = 0; I < C.Steps.size(); ++I) {
      ASSERT_TRUE(SendAll(S.Fd, C.Steps[I])) << C.Name;
      const std::string Reply = ReadSome(S.Fd, C.ReplySizes[I]);
      ASSERT_EQ(Reply.size(), C.ReplySizes[I]) << C.Name;
      EXPECT_EQ(Reply[1], C.Steps.size() == 1 ? 90 : 0) << C.Name << " step " << I;  // granted
    }
    EXPECT_EQ(ReadSome(S.Fd, 100), "greeting from the named destination") << C.Name;
  }
  EXPECT_EQ(Greeter.Served(), 3);
  EXPECT_EQ(Echo.Served(), 0);
}

TEST_F(SshdLocalForwardTest, DynamicForwardClosesABadRequestAndStopsDespiteASilentOne) {
  TLoopbackPeer Echo(TPeerMode::Echo);
  TNvSSHLocalForward F;
  F.SetDynamic(true);
  Forward(F, Echo.Port());
  {
    TFd Bad(ConnectTo("127.0.0.1", F.ListenedPort()));
    ASSERT_TRUE(SendAll(Bad.Fd, std::string{9, 1, 0}));  // no such SOCKS version
    EXPECT_TRUE(EndsWithin(Bad.Fd));
  }
  // A connection that never sends its request holds neither new connections nor the stop.
  TFd Silent(ConnectTo("127.0.0.1", F.ListenedPort()));
  ASSERT_GE(Silent.Fd, 0);
  TFd Good(ConnectTo("127.0.0.1", F.ListenedPort()));
  ASSERT_TRUE(SendAll(Good.Fd, Socks4(Echo.Port())));
  EXPECT_EQ(ReadSome(Good.Fd, 8).size(), 8u);
  EXPECT_TRUE(SendAll(Good.Fd, "still served"));
  EXPECT_EQ(ReadSome(Good.Fd, 12), "still served");
  const auto Start = std::chrono::steady_clock::now();
  F.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
  EXPECT_TRUE(EndsWithin(Silent.Fd));
  EXPECT_TRUE(EndsWithin(Good.Fd));
}

}  // namespace
}  // namespace qn
