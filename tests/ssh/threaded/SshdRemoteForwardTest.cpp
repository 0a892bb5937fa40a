// Remote port forwarding against Debian's OpenSSH server: sshd listens on its side, every
// connection it accepts comes back through our client and is relayed to a destination on
// this machine; refusals, time-outs and cancels; and what the flows report, in order.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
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

struct TFd {
  int Fd = -1;
  explicit TFd(int F) : Fd(F) {
    if (Fd >= 0) {
      timeval Tv{10, 0};
      setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
    }
  }
  ~TFd() {
    if (Fd >= 0) {
      close(Fd);
    }
  }
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
};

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

// Served: a connection to the port carries an echoed line (sshd accepts and then closes a
// connection it cannot forward, so a connect alone proves nothing).
bool Served(int Port) {
  TFd C(test::ConnectLoopback(Port));
  return C.Fd >= 0 && SendAll(C.Fd, "probe") && ReadSome(C.Fd, 5) == "probe";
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

int UnusedPort() {
  TLoopbackPeer Gone(TPeerMode::Echo);
  return Gone.Port();
}

// TEventLog: the flow events as one line each, in the order they came.
struct TEventLog {
  std::mutex Lock;
  std::vector<std::string> Lines;
  void Add(const std::string &L) {
    std::lock_guard<std::mutex> G(Lock);
    Lines.push_back(L);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> G(Lock);
    return Lines;
  }
  size_t Count() {
    std::lock_guard<std::mutex> G(Lock);
    return Lines.size();
  }
  TNvFlowEvents Events(std::atomic<int> *PeerPort = nullptr) {
    TNvFlowEvents E;
    E.OnSocketConnect = [this, PeerPort](const String &Host, Integer Port) {
      if (PeerPort != nullptr) {
        *PeerPort = Port;
      }
      Add("connect " + StringToUtf8(Host));
    };
    E.OnSocketDisconnect = [this](const String &, Integer) { Add("disconnect"); };
    E.OnError = [this](const std::exception_ptr &X) {
      try {
        std::rethrow_exception(X);
      } catch (const ENvError &) {
        Add("error ssh");
      } catch (const SocketException &) {
        Add("error socket");
      } catch (...) {
        Add("error other");
      }
      // A handler that raises does not take its thread down.
      throw std::runtime_error("handler failure");
    };
    return E;
  }
};

class SshdRemoteForwardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::FindSshd().empty() || test::FindSshKeygen().empty()) {
      if (test::UnderCI()) {
        FAIL() << "sshd or ssh-keygen is missing (Debian packages openssh-server, openssh-client)";
      }
      GTEST_SKIP() << "sshd is missing: install the Debian package openssh-server";
    }
    ASSERT_NE(TSshdHostKeys::Get(), nullptr);
    HostKey = TSshdHostKeys::Get()->PublicKey("rsa");
  }
  void Login(TNvSSHClient &C, const TSshd &Server) {
    C.SetHostName(u"127.0.0.1");
    C.SetPort(Server.Port());
    C.SetUser(test::LoginName());
    C.SetAuthentication(TNvSSHAuthentication::atPublicKey);
    C.SetClientKey(&test::TestClientKey());
    C.SetHostKey(HostKey.get());
    C.SetTimeout(10);
  }
  void Forward(TNvSSHRemoteForward &F, TNvSSHClient &C, int DestPort, int SourcePort = 0) {
    F.SetClient(&C);
    F.SetSourcePort(SourcePort);
    F.SetDestHost(u"127.0.0.1");
    F.SetDestPort(DestPort);
    F.SetTimeout(10);
    F.Start();
  }

  std::unique_ptr<TNvKey> HostKey;
};

TEST_F(SshdRemoteForwardTest, ConnectionsToTheServersPortReachTheDestinationAndCancelStopsNewOnes) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TNvSSHClient Client;
  Login(Client, Server);
  TEventLog Log;
  Client.SetForwardingEvents(Log.Events());
  TLoopbackPeer Echo(TPeerMode::Echo);
  TNvSSHRemoteForward F;
  EXPECT_EQ(F.ListenedPort(), -1);
  Forward(F, Client, Echo.Port());  // port 0: sshd picks one and says which
  const int Port = F.ListenedPort();
  ASSERT_GT(Port, 0);
  EXPECT_THROW(F.SetDestPort(1), ENvError);  // settings are fixed while forwarding

  // Three connections at once, one larger than a channel window and the relay buffer.
  std::vector<std::string> Payloads = {"first", std::string(300000, 'x'), "third"};
  for (size_t I = 0; I < Payloads[1].size(); ++I) {
    Payloads[1][I] = static_cast<char>('a' + I * 11 % 26);
  }
  std::vector<std::unique_ptr<TFd>> Conns;
  for (size_t I = 0; I < Payloads.size(); ++I) {
    Conns.push_back(std::make_unique<TFd>(test::ConnectLoopback(Port)));
    ASSERT_GE(Conns.back()->Fd, 0);
  }
  std::vector<std::thread> Writers;
  for (size_t I = 0; I < Payloads.size(); ++I) {
    Writers.emplace_back([&, I] { EXPECT_TRUE(SendAll(Conns[I]->Fd, Payloads[I])); });
  }
  for (size_t I = Payloads.size(); I-- > 0;) {
    const std::string Got = ReadSome(Conns[I]->Fd, Payloads[I].size());
    EXPECT_EQ(Got.size(), Payloads[I].size()) << "connection " << I;
    EXPECT_TRUE(Got == Payloads[I]) << "connection " << I;
  }
  for (auto &W : Writers) {
    W.join();
  }
  EXPECT_EQ(Client.ForwardedFlowCount(), 3);
  EXPECT_EQ(Echo.Served(), 3);

  // Closing one ends its flow alone.
  Conns[0].reset();
  EXPECT_TRUE(WaitUntil([&] { return Client.ForwardedFlowCount() == 2; })) << Client.ForwardedFlowCount();

  // Stop cancels: nothing new gets through, the connections relayed go on.
  F.Stop();
  EXPECT_EQ(F.ListenedPort(), -1);
  EXPECT_TRUE(WaitUntil([&] { return !Served(Port); }));
  EXPECT_EQ(Echo.Served(), 3);
  EXPECT_TRUE(SendAll(Conns[2]->Fd, "still here"));
  EXPECT_EQ(ReadSome(Conns[2]->Fd, 10), "still here");

  // Disconnect ends the rest.
  Client.Disconnect();
  EXPECT_EQ(Client.ForwardedFlowCount(), 0);
  EXPECT_TRUE(EndsWithin(Conns[1]->Fd));
  EXPECT_TRUE(EndsWithin(Conns[2]->Fd));
  EXPECT_TRUE(WaitUntil([&] { return Log.Count() == 6; })) << Log.Count();
  const std::vector<std::string> Expected = {"connect 127.0.0.1", "connect 127.0.0.1", "connect 127.0.0.1",
                                             "disconnect",        "disconnect",        "disconnect"};
  EXPECT_EQ(Log.Get(), Expected);
}

TEST_F(SshdRemoteForwardTest, RequestTheServerForbidsIsRefused) {
  const int Allowed = UnusedPort();
  struct Case {
    std::string Option;
    int Port;
  } Cases[] = {
      {"AllowTcpForwarding=local", 0},
      {"PermitListen=none", Allowed},
      {"PermitListen=" + std::to_string(Allowed), UnusedPort()},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Option);
    TSshd Server({C.Option});
    ASSERT_TRUE(Server.Ready()) << Server.Log();
    TNvSSHClient Client;
    Login(Client, Server);
    EXPECT_THROW(Client.OpenForwardedPort(u"127.0.0.1", C.Port, u"127.0.0.1", 1, 10000), ENvError)
        << "not connected yet";
    Client.Connect();
    EXPECT_FALSE(Client.OpenForwardedPort(u"127.0.0.1", C.Port, u"127.0.0.1", 1, 10000));
    TNvSSHRemoteForward F;
    try {
      Forward(F, Client, 1, C.Port);
      ADD_FAILURE() << "the forward started";
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seCannotListenPF);
    }
    EXPECT_FALSE(F.Active());
    EXPECT_TRUE(Client.Connected());  // a refusal leaves the session as it was
  }
}

TEST_F(SshdRemoteForwardTest, TimedOutRequestIsWithdrawnAndItsLateAnswerIsNoOtherRequests) {
  // sshd allows one port only; a request for it that gives up at once is answered later.
  const int Allowed = UnusedPort();
  TSshd Server({"PermitListen=" + std::to_string(Allowed)});
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TNvSSHClient Client;
  Login(Client, Server);
  Client.Connect();
  TLoopbackPeer Echo(TPeerMode::Echo);
  EXPECT_FALSE(Client.OpenForwardedPort(u"127.0.0.1", Allowed, u"127.0.0.1", Echo.Port(), 0));
  // The next request is forbidden: the late success of the first must not answer it.
  EXPECT_FALSE(Client.OpenForwardedPort(u"127.0.0.1", UnusedPort(), u"127.0.0.1", Echo.Port(), 10000));
  // The late success was cancelled, so the port is free to ask for again.
  EXPECT_TRUE(Client.OpenForwardedPort(u"127.0.0.1", Allowed, u"127.0.0.1", Echo.Port(), 10000)) << Server.Log();
  EXPECT_TRUE(Served(Allowed)) << Server.Log();
  Client.CancelForwardedPort(u"127.0.0.1", Allowed);
  EXPECT_TRUE(WaitUntil([&] { return !Served(Allowed); }));
  EXPECT_TRUE(Client.Connected());
}

TEST_F(SshdRemoteForwardTest, FlowEventsComeInOrder) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TNvSSHClient Client;
  Login(Client, Server);
  TLoopbackPeer Echo(TPeerMode::Echo);
  struct Case {
    const char *Name;
    bool Remote;
    bool DestinationUp;
    std::vector<std::string> Expected;
  } Cases[] = {
      {"local, relayed", false, true, {"connect 127.0.0.1", "disconnect"}},
      // sshd refuses the channel: the accepted socket was announced, so its end is too.
      {"local, destination down", false, false, {"connect 127.0.0.1", "error ssh", "disconnect"}},
      {"remote, relayed", true, true, {"connect 127.0.0.1", "disconnect"}},
      // Our side cannot reach the destination: no socket was ever connected.
      {"remote, destination down", true, false, {"error socket"}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    TEventLog Log;
    std::atomic<int> PeerPort{0};
    const int Dest = C.DestinationUp ? Echo.Port() : UnusedPort();
    TNvSSHLocalForward Local;
    TNvSSHRemoteForward Remote;
    int Port;
    if (C.Remote) {
      Client.SetForwardingEvents(Log.Events(&PeerPort));
      Forward(Remote, Client, Dest);
      Port = Remote.ListenedPort();
    } else {
      Local.SetEvents(Log.Events(&PeerPort));
      Local.SetClient(&Client);
      Local.SetDestHost(u"127.0.0.1");
      Local.SetDestPort(Dest);
      Local.Start();
      Port = Local.ListenedPort();
    }
    {
      TFd S(test::ConnectLoopback(Port));
      ASSERT_GE(S.Fd, 0);
      if (C.DestinationUp) {
        EXPECT_TRUE(SendAll(S.Fd, "ping"));
        EXPECT_EQ(ReadSome(S.Fd, 4), "ping");
        // The peer the event names: our accepted connection's own end, or the destination.
        if (!C.Remote) {
          sockaddr_in A{};
          socklen_t L = sizeof A;
          getsockname(S.Fd, reinterpret_cast<sockaddr *>(&A), &L);
          EXPECT_EQ(PeerPort.load(), ntohs(A.sin_port));
        } else {
          EXPECT_EQ(PeerPort.load(), Echo.Port());
        }
      } else {
        EXPECT_TRUE(EndsWithin(S.Fd));
      }
    }
    EXPECT_TRUE(WaitUntil([&] { return Log.Count() >= C.Expected.size(); })) << Log.Count();
    std::this_thread::sleep_for(100ms);  // nothing more comes
    EXPECT_EQ(Log.Get(), C.Expected);
    Remote.Stop();
    Local.Stop();
  }
}

}  // namespace
}  // namespace qn
