// Channels against Debian's OpenSSH server: direct-tcpip channels that sshd forwards to a
// loopback peer the test runs, carrying megabytes both ways through many window adjustments;
// end-of-file and close in either order; refused opens; keep-alive both ways; and a
// forwarded port whose channels the server opens.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ssh/SSH2Channel.h"
#include "ssh/support/LoopbackPeer.h"
#include "ssh/support/SshAuth.h"
#include "ssh/support/SshClient.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using test::TLoopbackPeer;
using test::TPeerMode;
using test::TSshClientSetup;
using test::TSshd;
using test::TSshdHostKeys;
using test::WaitUntil;

// Makes sure of the tools and the host keys before a test body runs. The tests start their own
// servers, since several need different options.
class SshdChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::FindSshd().empty() || test::FindSshKeygen().empty()) {
      if (test::UnderCI()) {
        FAIL() << "sshd or ssh-keygen is missing (Debian packages openssh-server, openssh-client)";
      }
      GTEST_SKIP() << "sshd is missing: install the Debian package openssh-server";
    }
    // TSession uses the result of Get() without a check of its own, so a null has to stop the test
    // here.
    ASSERT_NE(TSshdHostKeys::Get(), nullptr) << "ssh-keygen could not make the host keys";
  }
};

// TSession: a logged-in connection; the transport outlives the connection.
struct TSession {
  // Tests may change Client.Params up to the call of Open, which hands them to the connection.
  // Window sizes, keep-alive settings and the forwarding callback are set that way.
  TSshClientSetup Client;
  // Params.ServerKey is a bare pointer to this key. Declared before Connection, the key is
  // destroyed after it.
  std::unique_ptr<TNvKey> HostKey = TSshdHostKeys::Get()->PublicKey("rsa");
  std::unique_ptr<TRkVioTcp> Vio;
  std::unique_ptr<TSsh2Connection> Connection;

  TSession() {
    Client.Params.ServerKey = HostKey.get();
    Client.Params.UserName = test::LoginName();
    Client.Params.AuthenticationType = TNvSSHAuthentication::atPublicKey;
    Client.Params.ClientKey = &test::TestClientKey();
    // The callback captures this, so a session must stay where it was built. It runs on the
    // receive thread, hence the lock around Errors.
    Client.Params.OnError = [this](void *, const std::exception_ptr &E) {
      try {
        std::rethrow_exception(E);
      } catch (const Exception &X) {
        std::lock_guard<std::mutex> G(ErrorLock);
        Errors += StringToUtf8(X.Message()) + "\n";
      } catch (...) {
      }
    };
  }
  // An error reported in the background fails the test even if its own expectations held.
  ~TSession() { EXPECT_EQ(Errors, "") << "errors on the receive thread"; }
  std::mutex ErrorLock;
  std::string Errors;
  // Turns a failed login into a false result, with the server's log in the message, so that
  // callers can stop with ASSERT_TRUE.
  bool Open(const TSshd &Server) {
    Vio = test::NewLoopbackVio(Server.Port());
    Vio->Connect();
    Connection = std::make_unique<TSsh2Connection>(Client.Params);
    try {
      Connection->Connect(*Vio);
      return true;
    } catch (const Exception &E) {
      ADD_FAILURE() << StringToUtf8(E.Message()) << "\n" << Server.Log();
      return false;
    }
  }
  // Returns once the server has answered, whatever the answer was. WaitForReady is true for a
  // refused open too, so callers look at Ready() to tell the two apart.
  std::unique_ptr<TSsh2Channel> Forward(int Port) {
    auto Channel = Connection->ForwardPort(u"127.0.0.1", Port, u"127.0.0.1", 50000);
    EXPECT_TRUE(Channel->WaitForReady(10000));
    return Channel;
  }
};

// A xorshift generator that keeps the low byte of each state. It gives the same bytes in each run,
// without the short repeats that could hide a lost, doubled or swapped block. The start value must
// not be zero, because zero would stay zero.
std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> Out(Size);
  uint32_t X = 2463534242u;
  for (uint8_t &B : Out) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    B = static_cast<uint8_t>(X);
  }
  return Out;
}

// ReadExactly: up to Size bytes from the channel, waiting up to Milliseconds in all.
std::vector<uint8_t> ReadExactly(TSsh2Channel &Channel, size_t Size, int Milliseconds) {
  std::vector<uint8_t> Out;
  Out.reserve(Size);
  std::vector<uint8_t> Chunk(65536);
  // The time budget is spent only in rounds that bring no data, 50 for each. A limit of 10000 thus
  // allows 200 empty rounds, and a long transfer that keeps flowing does not use it up.
  for (int Waited = 0; Out.size() < Size && Waited < Milliseconds;) {
    const Integer N = Channel.Read(Chunk.data(), static_cast<Integer>(Chunk.size()));
    if (N > 0) {
      Out.insert(Out.end(), Chunk.begin(), Chunk.begin() + N);
      continue;
    }
    // End of file alone is not enough to stop, since bytes that came before it may still be
    // buffered. The result is then shorter than asked for, and callers find out by comparing it.
    if (Channel.IsEOF() && Channel.DataLength() == 0) {
      break;
    }
    Channel.Readable(1, 50);
    Waited += 50;
  }
  return Out;
}

// Sends more than either side's window at once through an echoing peer and compares what comes
// back. Small receive windows force this side to grant new room again and again.
TEST_F(SshdChannelTest, DirectTcpipCarriesMegabytesBothWaysThroughWindowAdjustments) {
  struct TCase {
    const char *Name;
    Integer WindowSize;  // the window this side grants
    Integer MaxPacketSize;
    size_t Bytes;
  };
  // sshd grants 2 MiB at first, so each case also needs its window adjustments.
  const TCase Cases[] = {
      {"default window", 1048576, 131072, 6u << 20},
      {"small window and packets", 65536, 16384, 3u << 20},
      {"window of 40 KiB", 40960, 32768, 3u << 20},
  };
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TSession S;
    // Both sizes must be set before Open, which builds the connection from these parameters.
    S.Client.Params.WindowSize = C.WindowSize;
    S.Client.Params.MaxPacketSize = C.MaxPacketSize;
    ASSERT_TRUE(S.Open(Server));
    auto Channel = S.Forward(Echo.Port());
    ASSERT_TRUE(Channel->Ready()) << StringToUtf8(Channel->ErrorMsg());
    const Cardinal FirstWindow = Channel->SendWindowSize();
    // If the first window covered all the data, the sending side would never have to wait for an
    // adjustment. The smallest case has 3 << 20 = 3145728 bytes against the 2097152 that sshd
    // grants.
    EXPECT_LT(FirstWindow, C.Bytes) << "the data must outgrow the server's first window";
    const std::vector<uint8_t> Data = Pattern(C.Bytes);
    // The writer thread sets Sent and WriteError, and they are read after the join, so they need
    // no lock.
    Integer Sent = 0;
    String WriteError;
    // Writing and reading have to go on together. If one thread wrote everything first, the echo
    // would fill the way back, the peer would stop reading, and the write would wait for a window
    // that does not open.
    std::thread Writer([&] {
      // An exception that left the thread function would end the whole process, so its text is
      // kept for the check after the join.
      try {
        for (size_t Off = 0; Off < Data.size(); Off += 100000) {
          // The last piece is shorter: 3145728 bytes are 31 pieces of 100000 and one of 45728.
          const size_t N = std::min<size_t>(100000, Data.size() - Off);
          Sent += Channel->Transmit(std::span<const uint8_t>(Data).subspan(Off, N));
        }
      } catch (const Exception &E) {
        WriteError = E.Message();
      }
    });
    const std::vector<uint8_t> Back = ReadExactly(*Channel, Data.size(), 60000);
    Writer.join();
    // On failure the last 3000 characters of the server's log are shown, or the whole log if it is
    // shorter.
    EXPECT_EQ(WriteError, u"") << Server.Log().substr(Server.Log().size() > 3000 ? Server.Log().size() - 3000 : 0);
    EXPECT_EQ(static_cast<size_t>(Sent), Data.size()) << StringToUtf8(Channel->ErrorMsg());
    // Stops here on a short read, so that a difference reported below means wrong bytes and not
    // missing ones.
    ASSERT_EQ(Back.size(), Data.size());
    EXPECT_TRUE(Back == Data) << "the echo differs";
    // The receive window was reopened as the data came, never left to run dry.
    EXPECT_GT(Channel->GetRemainedWindowSize(), 16384);
    EXPECT_FALSE(S.Connection->IsClosed());
  }
}

TEST_F(SshdChannelTest, EndOfFileAndCloseInEitherOrder) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  TLoopbackPeer Greeter(TPeerMode::GreetAndClose, "hello and goodbye");
  const std::vector<uint8_t> Hello = {'a', 'b', 'c'};
  enum class TOrder { ClientEOFFirst, ServerClosesFirst, ClientClosesFirst };
  for (TOrder Order : {TOrder::ClientEOFFirst, TOrder::ServerClosesFirst, TOrder::ClientClosesFirst}) {
    SCOPED_TRACE(static_cast<int>(Order));
    TSession S;
    ASSERT_TRUE(S.Open(Server));
    // The greeter sends its text and closes by itself, which makes the far side the first to end.
    // The other two orders need a peer that waits for this side.
    auto Channel = S.Forward(Order == TOrder::ServerClosesFirst ? Greeter.Port() : Echo.Port());
    ASSERT_TRUE(Channel->Ready()) << StringToUtf8(Channel->ErrorMsg());
    switch (Order) {
      case TOrder::ClientEOFFirst: {
        // The peer sees the end, echoes what came and ends too: data, EOF, close.
        ASSERT_EQ(Channel->Transmit(Hello), 3);
        // Ends only the sending direction; the echo can still come back and is read next.
        Channel->SendEOF();
        EXPECT_EQ(ReadExactly(*Channel, 3, 10000), Hello);
        // The count falls to 0 when the connection has let go of the channel. The Channel object
        // belongs to the test and can still be asked about its final state.
        EXPECT_TRUE(WaitUntil([&] { return S.Connection->ChannelCount() == 0; }, 10000));
        EXPECT_TRUE(Channel->PeerEOF());
        EXPECT_TRUE(Echo.SawEOF());
        break;
      }
      case TOrder::ServerClosesFirst: {
        const std::vector<uint8_t> Got = ReadExactly(*Channel, 100, 10000);
        EXPECT_EQ(std::string(Got.begin(), Got.end()), "hello and goodbye");
        EXPECT_TRUE(WaitUntil([&] { return S.Connection->ChannelCount() == 0; }, 10000));
        EXPECT_TRUE(Channel->IsEOF());
        break;
      }
      case TOrder::ClientClosesFirst:
        ASSERT_EQ(Channel->Transmit(Hello), 3);
        Channel->Close();
        Channel->Close();  // a second close sends nothing more
        EXPECT_TRUE(WaitUntil([&] { return S.Connection->ChannelCount() == 0; }, 10000));
        // This side closed before the peer had ended its stream, so no end of file had come from
        // there.
        EXPECT_FALSE(Channel->PeerEOF());
        break;
    }
    // Closed channels take no data; the connection goes on with a new channel.
    EXPECT_EQ(Channel->Transmit(Hello), 0);
    EXPECT_FALSE(S.Connection->IsClosed());
    auto Next = S.Forward(Echo.Port());
    ASSERT_TRUE(Next->Ready());
    ASSERT_EQ(Next->Transmit(Hello), 3);
    EXPECT_EQ(ReadExactly(*Next, 3, 10000), Hello);
    // Channel numbers go up by one and the number of a closed channel is not given out again at
    // once, so a late message for the old channel would not reach the new one.
    EXPECT_EQ(Next->LocalID(), Channel->LocalID() + 1);
  }
}

TEST_F(SshdChannelTest, RefusedOpensCarryTheServersReason) {
  TLoopbackPeer Echo(TPeerMode::Echo);
  // The peer takes a port and gives it up at the end of the block, which leaves a number that was
  // in use a moment ago and on which nothing should be listening now.
  int ClosedPort;
  {
    TLoopbackPeer Gone(TPeerMode::Echo);
    ClosedPort = Gone.Port();
  }
  struct TCase {
    const char *Name;
    std::string SshdOption;
    int Port;
  };
  const TCase Cases[] = {
      {"nothing listens", "", ClosedPort},
      {"forwarding switched off", "AllowTcpForwarding=no", Echo.Port()},
      {"target not permitted", "PermitOpen=127.0.0.1:1", Echo.Port()},
  };
  // Each case starts its own server because the refusal comes from its options. An empty option
  // string means a server with the defaults of TSshd.
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Options;
    if (!C.SshdOption.empty()) {
      Options.push_back(C.SshdOption);
    }
    TSshd Server(Options);
    ASSERT_TRUE(Server.Ready()) << Server.Log();
    TSession S;
    ASSERT_TRUE(S.Open(Server));
    auto Channel = S.Forward(C.Port);
    // A refusal is an ordinary result and not an exception: the channel is closed, keeps a reason
    // and takes no data, while the connection stays usable.
    EXPECT_FALSE(Channel->Ready());
    EXPECT_FALSE(Channel->ErrorMsg().empty());
    EXPECT_TRUE(Channel->IsClosed());
    EXPECT_EQ(Channel->Transmit(std::vector<uint8_t>{1, 2}), 0);
    EXPECT_FALSE(S.Connection->IsClosed());
  }
}

TEST_F(SshdChannelTest, KeepAliveRequestsAreAnsweredBothWays) {
  // sshd asks every second and hangs up after two unanswered requests; this side asks every
  // second too and would hang up after three unanswered.
  TSshd Server({"ClientAliveInterval=1", "ClientAliveCountMax=2"});
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  TLoopbackPeer Echo(TPeerMode::Echo);
  TSession S;
  // Has to be set before Open, like the other connection parameters.
  S.Client.Params.AliveInterval = 1;
  S.Client.Params.AliveCountMax = 3;
  ASSERT_TRUE(S.Open(Server));
  // Without a channel sshd asks with a global request, with one on the channel.
  Sleep(3500);
  // The wait covers three intervals of one second, more than the two unanswered requests sshd puts
  // up with. A connection that is still open shows that the answers went out.
  EXPECT_FALSE(S.Connection->IsClosed()) << Server.Log();
  auto Channel = S.Forward(Echo.Port());
  ASSERT_TRUE(Channel->Ready());
  // Sends a request on the channel itself, in addition to those the interval brings.
  Channel->SendAlive();
  Sleep(3500);
  EXPECT_FALSE(S.Connection->IsClosed()) << Server.Log();
  // One request may be on its way at the moment of the check, so 1 is allowed. A growing count
  // would mean that answers are not being credited.
  EXPECT_LE(S.Connection->ServerAliveCount(), 1);
  // Ordinary data must still pass after the keep-alive traffic.
  const std::vector<uint8_t> Hello = {'k', 'a'};
  ASSERT_EQ(Channel->Transmit(Hello), 2);
  EXPECT_EQ(ReadExactly(*Channel, 2, 10000), Hello);
  EXPECT_NE(Server.Log().find("keepalive"), std::string::npos) << "sshd saw this side's keep-alive";
}

TEST_F(SshdChannelTest, ForwardedPortChannelsOpenedByTheServerAreConfirmed) {
  TSshd Server;
  ASSERT_TRUE(Server.Ready()) << Server.Log();
  // Borrows a port number from a short-lived peer, since sshd is asked for one definite port and
  // that port must be free by then.
  int ListenPort;
  {
    TLoopbackPeer Probe(TPeerMode::Echo);
    ListenPort = Probe.Port();
  }
  TSession S;
  std::mutex Lock;
  std::vector<std::unique_ptr<TSsh2Channel>> Accepted;
  std::vector<TChannelRequest> Requests;
  // Runs when the server opens a channel for the forwarded port, so it must be in place before
  // Open. Confirming the request yields the channel, which the test keeps.
  S.Client.Params.OnEstablishPortForwarding = [&](const TChannelRequest &Request) {
    auto Channel = S.Connection->ConfirmChannel(Request);
    std::lock_guard<std::mutex> G(Lock);
    // Both lists grow under one lock, so once the wait below sees an entry in Accepted, the
    // matching one in Requests is there too.
    Requests.push_back(Request);
    Accepted.push_back(std::move(Channel));
  };
  ASSERT_TRUE(S.Open(Server));
  // The first pair is where sshd listens, the second is the target this side connects with that
  // port. The target name is just a label here: the test answers on the channel itself.
  ASSERT_TRUE(S.Connection->OpenForwardedPort(u"127.0.0.1", ListenPort, u"target.example", 5439, 10000))
      << Server.Log();
  // sshd's own port is taken: that forwarding is refused.
  EXPECT_FALSE(S.Connection->OpenForwardedPort(u"127.0.0.1", Server.Port(), u"x", 1, 10000));

  // Plays the outside client. Its connection to sshd's port is what makes the server open a
  // channel to this side.
  const int Fd = test::ConnectLoopback(ListenPort);
  ASSERT_GE(Fd, 0);
  // With MSG_NOSIGNAL a connection that is already closed gives an error here instead of a signal
  // that would end the test process.
  ASSERT_EQ(send(Fd, "ping", 4, MSG_NOSIGNAL), 4);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> G(Lock);
        return !Accepted.empty();
      },
      10000));
  TSsh2Channel &Channel = *Accepted[0];
  // The request carries the target registered for the port, not the address on which sshd listens.
  EXPECT_EQ(Requests[0].Host, u"target.example");
  EXPECT_EQ(Requests[0].Port, 5439);
  EXPECT_EQ(Channel.ChannelType(), TNvChannelType::ctForwardedRemoteToLocal);
  const std::vector<uint8_t> Got = ReadExactly(Channel, 4, 10000);
  EXPECT_EQ(std::string(Got.begin(), Got.end()), "ping");
  const std::vector<uint8_t> Pong = {'p', 'o', 'n', 'g'};
  ASSERT_EQ(Channel.Transmit(Pong), 4);
  char Buffer[8] = {};
  pollfd P{Fd, POLLIN, 0};
  // Waits for the answer with a limit, so that a lost reply fails the test instead of blocking it
  // in recv.
  ASSERT_EQ(poll(&P, 1, 10000), 1);
  EXPECT_EQ(recv(Fd, Buffer, sizeof(Buffer), 0), 4);
  EXPECT_EQ(std::string(Buffer, 4), "pong");
  close(Fd);
  // Closing the plain socket travels through sshd and arrives on the channel as its end of file.
  EXPECT_TRUE(WaitUntil([&] { return Channel.IsEOF(); }, 10000));

  // After the cancel sshd no longer listens there.
  S.Connection->CancelForwardedPort(u"127.0.0.1", ListenPort);
  // The port may stay open for a moment after the cancel, so a connection that still succeeds is
  // closed and tried again until one is refused.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const int Again = test::ConnectLoopback(ListenPort);
        if (Again >= 0) {
          close(Again);
        }
        return Again < 0;
      },
      10000));
  // Cancelling a forwarding ends the listening, not the SSH connection.
  EXPECT_FALSE(S.Connection->IsClosed());
}

}  // namespace
}  // namespace qn
