// The TCP connection object and the listening thread on loopback (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "nvbase/NvConsts.h"
#include "nvio/NvTcpConnection.h"

namespace qn {
namespace {

// Upper limit handed to each wait in these tests. Loopback normally answers far sooner, so the
// whole limit is spent only when something hangs or fails.
constexpr Cardinal Generous = 20000;

// The tests bind to port 0, which lets the system pick a free port, so the real number has to be
// asked for afterwards. The address is read as sockaddr_in, so the socket must be IPv4. ntohs
// turns network order into host order: the bytes 0x15 0x3F come back as 5439. A failed lookup
// gives 0, which is not a port a client can use.
Integer BoundPort(TRkVioTcp &Vio) {
  sockaddr_storage A{};
  socklen_t L = sizeof A;
  if (getsockname(Vio.GetSocket(), reinterpret_cast<sockaddr *>(&A), &L) != 0) {
    return 0;
  }
  return ntohs(reinterpret_cast<sockaddr_in *>(&A)->sin_port);
}

// The port must already be listening when this is called. The system completes the handshake from
// the backlog, so the client can be connected before anybody calls Accept.
std::unique_ptr<TRkVioTcp> ConnectTo(Integer Port) {
  auto Vio = std::make_unique<TRkVioTcp>(nullptr, u"", u"127.0.0.1", Port, TIPVersion::ivIPv4);
  Vio->Connect();
  return Vio;
}

// TLoopback: a listening transport and one client connected to it, accepted on the same
// thread (the connect completes from the backlog).
struct TLoopback {
  TRkVioTcp Listener;
  std::unique_ptr<TRkVioTcp> Client;
  std::unique_ptr<TRkVioTcp> Server;
  // The order matters: the port is known only after Bind, the client needs a listening socket to
  // connect to, and Accept finds that client already queued, so one thread can play both sides
  // without blocking itself.
  TLoopback() {
    Listener.SetBindAddress(u"127.0.0.1");
    Listener.SetPort(0);
    Listener.Bind();
    Listener.Listen(4);
    Client = ConnectTo(BoundPort(Listener));
    TSocketHandle Sd;
    std::unique_ptr<TSockAddrBlock> From;
    // Accept fills in the new socket handle and the peer's address. CreateNew turns the pair into
    // a transport and takes over the address block, so From is empty afterwards.
    Listener.Accept(Sd, From);
    Server = Listener.CreateNew(Sd, std::move(From));
  }
};

TEST(NvTCPConnection, ANullTransportIsRefused) {
  try {
    TNvTCPConnection C(nullptr, false);
    // Reached only if the constructor returned normally; the expected path leaves through the
    // exception.
    FAIL() << "accepted a null transport";
  } catch (const ENvError &E) {
    EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seInvalidInputArgs);
  }
  // Built without a transport, the connection supplies its own. It starts closed, and a port set
  // on the connection shows up on that transport.
  TNvTCPConnection Own;
  EXPECT_TRUE(Own.IsClosed());
  Own.SetPort(5439);
  EXPECT_EQ(Own.Vio().Port(), 5439);
}

TEST(NvTCPConnection, ForwardsReadsAndWritesToTheTransport) {
  TLoopback L;
  // The second argument tells whether the wrapper owns the transport. With false, L.Client keeps
  // ownership and must outlive C.
  TNvTCPConnection C(L.Client.get(), false);
  EXPECT_FALSE(C.IsClosed());
  EXPECT_EQ(C.Write("hello", 5), 5);
  // An assertion rather than an expectation: if nothing arrived, going on to the Read below could
  // block the test.
  ASSERT_TRUE(L.Server->WaitForData(static_cast<Integer>(Generous)));
  Byte Buf[16];
  EXPECT_EQ(L.Server->Read(Buf, 0, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Buf), 5), "hello");
  const TBytes Reply{'o', 'k'};
  EXPECT_EQ(L.Server->Write(Reply.data(), 0, 2), 2);
  ASSERT_TRUE(C.WaitForData(static_cast<Integer>(Generous)));
  TBytes In(4);
  // Offset 1 and room for 3 bytes, but only the 2 bytes of the reply are there, so the result is 2
  // and 'o' lands in In[1], not In[0].
  EXPECT_EQ(C.Read(In, 1, 3), 2);
  EXPECT_EQ(In[1], 'o');
  // Seen from the client, the remote port is the one the listener is bound to, not the client's
  // own port.
  EXPECT_EQ(C.GetRemotePort(), BoundPort(L.Listener));
  EXPECT_EQ(C.GetRemoteIP(), u"127.0.0.1");
}

TEST(NvTCPConnection, CloseRunsTheWholeChainEvenWhenAStepRaises) {
  TLoopback L;
  std::vector<String> Calls;
  TRkVio *OldSender = nullptr;
  // Installed before the wrapper exists, so this is the handler the wrapper has to remember and
  // pass the close on to.
  L.Client->SetOnClose([&](TRkVio &Sender) {
    Calls.push_back(u"old");
    OldSender = &Sender;
  });
  TNvTCPConnection C(L.Client.get(), false);
  TNvTCPConnection *Seen = nullptr;
  C.SetOnInternalClose([&](TNvTCPConnection &) {
    Calls.push_back(u"internal");
    // The first step of the chain raises. The two later handlers must still run, and Close must
    // keep the exception to itself, or it would end this test.
    throw Exception(u"internal failed");
  });
  C.SetOnClose([&](TNvTCPConnection &Sender) {
    Calls.push_back(u"close");
    Seen = &Sender;
  });
  C.Close();
  EXPECT_EQ(Calls, (std::vector<String>{u"internal", u"close", u"old"}));
  // Each handler gets the object it was registered on: the wrapper's handlers see C, the older one
  // sees the transport.
  EXPECT_EQ(Seen, &C);
  EXPECT_EQ(OldSender, L.Client.get());
  EXPECT_TRUE(C.IsClosed());
}

// A borrowed transport outlives its wrapper: it stays open, and a later close reaches only
// the handler it had before (never the freed wrapper).
TEST(NvTCPConnection, ABorrowedTransportOutlivesItsWrapper) {
  TLoopback L;
  int OldCalls = 0;
  int WrapperCalls = 0;
  L.Client->SetOnClose([&](TRkVio &) { ++OldCalls; });
  {
    TNvTCPConnection C(L.Client.get(), false);
    C.SetOnClose([&](TNvTCPConnection &) { ++WrapperCalls; });
  }
  // Leaving the block destroyed only the wrapper; because ownership was false, the connection is
  // still up.
  EXPECT_TRUE(L.Client->Connected());
  L.Client->Close();
  EXPECT_EQ(OldCalls, 1);
  EXPECT_EQ(WrapperCalls, 0);

  // Also when the wrapper's handler was copied out before the wrapper went.
  TLoopback L2;
  TVioNotifyEvent Installed;
  {
    TNvTCPConnection C(L2.Client.get(), false);
    C.SetOnClose([&](TNvTCPConnection &) { ++WrapperCalls; });
    // Takes a copy of the handler that the wrapper put on the transport. Restoring the old handler
    // on destruction cannot reach such a copy, so the copy itself has to notice that the wrapper
    // is gone.
    Installed = L2.Client->OnClose();
  }
  // Called directly instead of through Close, so that the stale copy is what runs.
  Installed(*L2.Client);
  EXPECT_EQ(WrapperCalls, 0);
}

TEST(NvTCPConnection, AnOwnedTransportGoesWithItsWrapper) {
  TLoopback L;
  // The unique_ptr must give up the transport before C takes it over with true; otherwise both
  // would delete it.
  auto *Raw = L.Client.release();
  int Closed = 0;
  {
    TNvTCPConnection C(Raw, true);
    C.SetOnClose([&](TNvTCPConnection &) { ++Closed; });
  }
  // The transport was freed (ASan would report a leak otherwise); its close on the way
  // out no longer reaches the freed wrapper.
  EXPECT_EQ(Closed, 0);
}

// TServerLog: what the listening thread's events saw.
struct TServerLog {
  // Guards Events and Accepted, which the listening thread fills while the test thread may be
  // reading.
  std::mutex M;
  std::vector<std::string> Events;
  // Holds accepted transports open until the log is destroyed. If the handler let them go, the
  // server side would close as soon as it returned.
  std::vector<std::unique_ptr<TRkVioTcp>> Accepted;
  void Add(std::string E) {
    std::lock_guard<std::mutex> G(M);
    Events.push_back(std::move(E));
  }
  // Returns a copy made under the lock, so the caller can compare it while the listening thread
  // goes on adding.
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> G(M);
    return Events;
  }
};

// The handlers capture Log by reference, so the log must outlive the server thread. The tests
// declare it before the server, which makes it the last to be destroyed.
TNvTCPServerThreadEvents LoggingEvents(TServerLog &Log) {
  TNvTCPServerThreadEvents E;
  E.BeforeBind = [&Log](TNvTCPServerThread &) { Log.Add("bind"); };
  E.BeforeExecute = [&Log](TNvTCPServerThread &) { Log.Add("execute"); };
  E.AfterExecute = [&Log](TNvTCPServerThread &) { Log.Add("after"); };
  E.AfterAccept = [&Log](TNvTCPServerThread &, std::unique_ptr<TRkVioTcp> Vio) {
    const Byte Hello = 'A';
    Vio->Write(&Hello, 0, 1);
    // Locks the mutex directly instead of calling Add, because both lists change under one lock
    // and a std::mutex cannot be locked twice by the same thread. The greeting went out earlier,
    // so a client may read 'A' before "accept" is in the log.
    std::lock_guard<std::mutex> G(Log.M);
    Log.Events.push_back("accept");
    Log.Accepted.push_back(std::move(Vio));
  };
  E.OnError = [&Log](TNvTCPServerThread &, const Exception &X) { Log.Add("error:" + std::string(X.what())); };
  return E;
}

// Gives 0 on a timeout, at end of stream or on a failed read. The greeting is 'A', so 0 cannot be
// mistaken for it.
Byte ReadOne(TRkVioTcp &Vio) {
  Byte B = 0;
  if (!Vio.WaitForData(static_cast<Integer>(Generous)) || Vio.ReadNoWait(&B, 0, 1) != 1) {
    return 0;
  }
  return B;
}

TEST(NvTCPServerThread, AcceptsUpToItsLimitThenClosesAndFinishes) {
  TServerLog Log;
  // The last argument is the number of connections to accept, here 2; the true before the 5 turns
  // keep-alive on. The constructor already binds, which is why the port can be read before
  // StartListen.
  TNvTCPServerThread Server(LoggingEvents(Log), u"127.0.0.1", 0, TIPVersion::ivIPv4, 30, true, 5, 2);
  const Integer Port = BoundPort(Server.ListenSocket());
  ASSERT_NE(Port, 0);
  EXPECT_EQ(Server.ListenSocket().GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 1);
  Server.StartListen();
  auto A = ConnectTo(Port);
  EXPECT_EQ(ReadOne(*A), 'A');
  auto B = ConnectTo(Port);
  EXPECT_EQ(ReadOne(*B), 'A');
  ASSERT_TRUE(Server.WaitFinished(Generous));
  EXPECT_TRUE(Server.Finished());
  EXPECT_EQ(Server.AcceptedCount(), 2);
  EXPECT_FALSE(Server.ListenSocket().Connected());
  // The snapshot is taken after WaitFinished, so "after" is already logged and the whole sequence
  // can be compared.
  EXPECT_EQ(Log.Snapshot(), (std::vector<std::string>{"bind", "execute", "accept", "accept", "after"}));
  // Nobody listens any more.
  auto Late = std::make_unique<TRkVioTcp>(nullptr, u"", u"127.0.0.1", Port, TIPVersion::ivIPv4);
  EXPECT_FALSE(Late->TryConnect());
}

TEST(NvTCPServerThread, WithoutAHandlerAnAcceptedConnectionIsClosedAndCounts) {
  TServerLog Log;
  TNvTCPServerThreadEvents E = LoggingEvents(Log);
  // Empties the handler, so nobody takes over the accepted transport.
  E.AfterAccept = nullptr;
  TNvTCPServerThread Server(E, u"127.0.0.1", 0, TIPVersion::ivIPv4, 30, false, 5, 1);
  EXPECT_EQ(Server.ListenSocket().GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 0);
  Server.StartListen();
  auto A = ConnectTo(BoundPort(Server.ListenSocket()));
  // End of stream: the server side was closed at once.
  ASSERT_TRUE(A->WaitForData(static_cast<Integer>(Generous)));
  Byte B;
  // WaitForData also reports a closed peer as readable; a read of 0 bytes is what tells end of
  // stream from data.
  EXPECT_EQ(A->ReadNoWait(&B, 0, 1), 0);
  ASSERT_TRUE(Server.WaitFinished(Generous));
  EXPECT_EQ(Server.AcceptedCount(), 1);
}

TEST(NvTCPServerThread, AFailingHandlerReachesOnErrorAndAcceptingGoesOn) {
  TServerLog Log;
  TNvTCPServerThreadEvents E = LoggingEvents(Log);
  std::atomic<int> Seen{0};
  // A copy of the logging handler, taken before the member is replaced. Calling E.AfterAccept from
  // inside its own replacement would recurse.
  auto Keep = E.AfterAccept;
  E.AfterAccept = [&, Keep](TNvTCPServerThread &S, std::unique_ptr<TRkVioTcp> Vio) {
    // The post-increment makes the first connection see 0 and throw, which also drops its
    // transport; the second sees 1 and goes on to the logging handler.
    if (Seen++ == 0) {
      throw Exception(u"handler failed");
    }
    Keep(S, std::move(Vio));
  };
  // Written by the test thread and read by the listening thread, so both sides take StopLock. The
  // flag and its lock are declared before Server and so outlive it.
  bool StopNow = false;
  std::mutex StopLock;
  E.OnCheckIfStopListen = [&](TNvTCPServerThread &, bool &NeedStop) {
    std::lock_guard<std::mutex> G(StopLock);
    NeedStop = StopNow;
  };
  // A limit of 0 means no limit, so only the stop check ends this listener.
  TNvTCPServerThread Server(E, u"127.0.0.1", 0, TIPVersion::ivIPv4, 30, false, 5, 0);
  const Integer Port = BoundPort(Server.ListenSocket());
  Server.StartListen();
  auto A = ConnectTo(Port);
  auto B = ConnectTo(Port);
  EXPECT_EQ(ReadOne(*B), 'A');  // the first connection's handler failed, B's ran
  // The stop test ends an unlimited listener at its next check: right after B, or after
  // one more connection that wakes the wait.
  {
    std::lock_guard<std::mutex> G(StopLock);
    StopNow = true;
  }
  auto C = std::make_unique<TRkVioTcp>(nullptr, u"", u"127.0.0.1", Port, TIPVersion::ivIPv4);
  (void)C->TryConnect();
  ASSERT_TRUE(Server.WaitFinished(Generous));
  const auto Events = Log.Snapshot();
  // Whether the extra connection is accepted depends on timing, so the length is not fixed.
  // Entries 0 and 1 are "bind" and "execute"; only the next two and the last are certain.
  ASSERT_GE(Events.size(), 4u);
  EXPECT_EQ(Events[2], "error:handler failed");
  EXPECT_EQ(Events[3], "accept");
  EXPECT_EQ(Events.back(), "after");
}

// Freed without StartListen or with its socket open: the destructor ends the wait itself.
TEST(NvTCPServerThread, DestroyingAWaitingOrListeningThreadDoesNotHang) {
  TServerLog Log;
  { TNvTCPServerThread NeverStarted(LoggingEvents(Log), u"127.0.0.1", 0, TIPVersion::ivIPv4, 30, false, 5, 0); }
  {
    TNvTCPServerThread Listening(LoggingEvents(Log), u"127.0.0.1", 0, TIPVersion::ivIPv4, 30, false, 5, 0);
    Listening.StartListen();
    auto A = ConnectTo(BoundPort(Listening.ListenSocket()));
    // The greeting proves that the handler was entered before the block ends and the destructor
    // runs.
    EXPECT_EQ(ReadOne(*A), 'A');
  }
  const auto Events = Log.Snapshot();
  // Both servers write to one log. The one never started gives "bind" and "after" without
  // "execute"; the other four entries are from the second.
  EXPECT_EQ(Events, (std::vector<std::string>{"bind", "after", "bind", "execute", "accept", "after"}));
}

TEST(NvTCPServerThread, ABindFailureLeavesTheConstructor) {
  TServerLog Log;
  // First stays alive to the end of the test and keeps its port taken, so binding the same port
  // again must fail.
  TNvTCPServerThread First(LoggingEvents(Log), u"127.0.0.1", 0, TIPVersion::ivIPv4, 30, false, 5, 0);
  const Integer Port = BoundPort(First.ListenSocket());
  EXPECT_THROW(TNvTCPServerThread(LoggingEvents(Log), u"127.0.0.1", Port, TIPVersion::ivIPv4, 30, false, 5, 0),
               SocketException);
}

}  // namespace
}  // namespace qn
