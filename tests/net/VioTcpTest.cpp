// The TCP transport against real loopback peers: connect, resolve failures, connect
// time-outs, aborts from another thread, IPv4 and IPv6, the server side and the options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "net/RkVioTcp.h"
#include "net/support/LoopbackPeer.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::RecvExactly;
using test::SendText;
using test::TLoopbackListener;
using test::TScriptedServer;
using test::TSilentListener;
using Clock = std::chrono::steady_clock;

// A name of the reserved ".invalid" domain that the resolver refuses locally (an empty
// label), so the test sends no query to any name server.
const char16_t *const UnresolvableHost = u"no-such-host..invalid";

// A short or failed read gives a shorter or empty string, so the comparison that follows reports
// it.
std::string ReadText(TRkVio &V, Integer Count) {
  std::string S(static_cast<size_t>(Count), '\0');
  Integer N = V.Read(reinterpret_cast<Byte *>(S.data()), 0, Count);
  S.resize(static_cast<size_t>(std::max<Integer>(N, 0)));
  return S;
}

Integer WriteText(TRkVio &V, const std::string &S) {
  return V.Write(reinterpret_cast<const Byte *>(S.data()), 0, static_cast<Integer>(S.size()));
}

// Returns the message of the SocketException so that tests can compare failures as values, also
// across threads. Success gives a marker text.
String ConnectError(TRkVioTcp &V) {
  try {
    V.Connect();
  } catch (const SocketException &E) {
    return E.Message();
  }
  return u"<connected>";
}

TEST(VioTcp, ConnectsToLoopbackAndExchangesData) {
  // The handler returns after its answer, and the test relies on the connection then being closed
  // to see the end of the stream.
  TScriptedServer Server([](int Fd) {
    std::string Got = RecvExactly(Fd, 5);
    SendText(Fd, "echo:" + Got);
  });
  TRkVioTcp V(nullptr, u"", u"127.0.0.1", Server.Port(), TIPVersion::ivIPv4);
  EXPECT_FALSE(V.Connected());
  V.Connect();
  EXPECT_TRUE(V.Connected());
  EXPECT_EQ(WriteText(V, "hello"), 5);
  EXPECT_EQ(ReadText(V, 10), "echo:hello");
  EXPECT_EQ(V.GetRemoteIP(), u"127.0.0.1");
  EXPECT_EQ(V.GetRemotePort(), Server.Port());
  EXPECT_EQ(V.GetLocalIP(), u"127.0.0.1");
  EXPECT_GT(V.GetLocalPort(), 0);
  EXPECT_EQ(V.GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1) << "no delay after connect";
  EXPECT_NE(V.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 0) << "keep-alive on every socket";
  // The descriptor must be marked close-on-exec, or a program started by this process would
  // inherit the open connection.
  int Flags = fcntl(V.GetSocket(), F_GETFD);
  EXPECT_NE(Flags & FD_CLOEXEC, 0);
  // The peer closes after its answer: end of stream, no error.
  Byte B;
  EXPECT_EQ(V.ReadNoWait(&B, 0, 1), 0);
  EXPECT_EQ(V.LastErrorCode(), 0);
  EXPECT_TRUE(V.LastError().empty());
  V.Close();
  EXPECT_FALSE(V.Connected());
  // After Close the two directions behave differently: Write returns 0 and leaves its reason in
  // LastError with code 0, while ReadNoWait raises a SocketException.
  EXPECT_EQ(V.Write(&B, 0, 1), 0);
  EXPECT_EQ(V.LastError(), u"Error on data writing to the connection: Invalid socket");
  EXPECT_EQ(V.LastErrorCode(), 0);
  try {
    V.ReadNoWait(&B, 0, 1);
    ADD_FAILURE();
  } catch (const SocketException &E) {
    EXPECT_EQ(E.Message(), u"Socket not connected");
  }
}

// Addresses are reported in full, as eight groups of four digits, so "::1" comes back in its long
// form and must not be compared with the short one.
TEST(VioTcp, ConnectsOverIPv6WithFullAddressText) {
  TScriptedServer Server([](int Fd) { SendText(Fd, "six"); }, /*IPv6=*/true);
  TRkVioTcp V(nullptr, u"", u"::1", Server.Port(), TIPVersion::ivIPv6);
  V.Connect();
  EXPECT_EQ(ReadText(V, 3), "six");
  EXPECT_EQ(V.GetRemoteIP(), u"0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(V.GetRemotePort(), Server.Port());
  EXPECT_EQ(V.GetLocalIP(), u"0000:0000:0000:0000:0000:0000:0000:0001");
}

// The time-out is given in seconds: 3,000,000 of them make 3,000,000,000 ms, more than the
// 2,147,483,647 a signed 32-bit value can hold.
TEST(VioTcp, EmptyHostIsLocalhostAndHugeTimeoutDoesNotWrap) {
  TLoopbackListener L;
  TRkVioTcp V(nullptr, u"", u"", L.Port(), TIPVersion::ivIPv4);
  V.SetConnectionTimeout(3000000);  // 3e9 ms: capped, not wrapped to a negative wait
  V.Connect();
  // The empty host passed to the constructor is reported as "localhost" once the connection is
  // made.
  EXPECT_EQ(V.Host(), u"localhost");
  EXPECT_EQ(V.GetRemoteIP(), u"127.0.0.1");
}

TEST(VioTcp, FailuresLeaveNoSocketAndTellWhy) {
  // Nothing listens on the port of a listener that was closed.
  int RefusedPort;
  {
    // The listener closes at the end of this block, which leaves a port number that was valid a
    // moment ago and now has no listener.
    TLoopbackListener Temp;
    RefusedPort = Temp.Port();
  }
  struct TCase {
    const char *Name;
    String Host;
    Integer Port;
    TIPVersion IPVersion;
    Integer Timeout;
    String Prefix;
  };
  // Each failure runs twice: with time-out 0 the connect happens on the calling thread, otherwise
  // on a separate connector thread. Both paths must give the same text. For the unknown host the
  // expected text stops before the resolver's error number; for a refused connection it includes
  // 111, which is hexadecimal 6F.
  const TCase Cases[] = {
      {"unknown host, no time-out", UnresolvableHost, 5432, TIPVersion::ivIPv4, 0,
       u"Unknown host 'no-such-host..invalid'.\r\nSocket Error Code: "},
      {"unknown host on the connector", UnresolvableHost, 5432, TIPVersion::ivIPBoth, 2,
       u"Unknown host 'no-such-host..invalid'.\r\nSocket Error Code: "},
      {"refused", u"127.0.0.1", RefusedPort, TIPVersion::ivIPv4, 0,
       u"Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket Error Code: 111($6F)"},
      {"refused on the connector", u"127.0.0.1", RefusedPort, TIPVersion::ivIPv4, 2,
       u"Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket Error Code: 111($6F)"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TRkVioTcp V(nullptr, u"", C.Host, C.Port, C.IPVersion);
    V.SetConnectionTimeout(C.Timeout);
    String Message = ConnectError(V);
    EXPECT_EQ(Message.substr(0, C.Prefix.size()), C.Prefix) << StringToUtf8(Message);
    EXPECT_FALSE(V.Connected());
    // A failed connect must also reset the handle, so that nothing later uses a descriptor that
    // was already closed.
    EXPECT_EQ(V.GetSocket(), InvalidSocketHandle);
    // These failures carry an error code from the system or the resolver, unlike the connect
    // time-out tested next, whose code is 0.
    EXPECT_NE(V.LastErrorCode(), 0);
  }
}

TEST(VioTcp, ConnectTimeoutAgainstSilentPeer) {
  TSilentListener Silent;
  TRkVioTcp V(nullptr, u"", u"127.0.0.1", Silent.Port(), TIPVersion::ivIPv4);
  V.SetTimeout(1);  // sets the connect time-out too
  auto Start = Clock::now();
  String Message = ConnectError(V);
  auto Elapsed = Clock::now() - Start;
  EXPECT_EQ(Message, u"Cannot connect to server on host '127.0.0.1': Connection timed out");
  EXPECT_EQ(V.LastErrorCode(), 0);
  // The limit is 1 second. The lower bound leaves 100 ms for timer differences, and the upper one
  // allows for a busy machine while still showing that the limit ended the wait.
  EXPECT_GE(Elapsed, 900ms);
  EXPECT_LT(Elapsed, 2500ms);
  EXPECT_FALSE(V.Connected());
  // The abandoned connector was told to stop; it ends by itself.
  EXPECT_TRUE(WaitForConnectors(2000));
  EXPECT_EQ(RunningConnectors(), 0);
}

TEST(VioTcp, CloseFromAnotherThreadAbortsConnect) {
  // Time-out 0 connects on the calling thread and 10 uses the connector, so Close is tested
  // against both ways of waiting.
  for (Integer Timeout : {0, 10}) {
    SCOPED_TRACE(Timeout == 0 ? "on the calling thread" : "on the connector");
    TSilentListener Silent;
    TRkVioTcp V(nullptr, u"", u"127.0.0.1", Silent.Port(), TIPVersion::ivIPv4);
    V.SetConnectionTimeout(Timeout);
    auto Start = Clock::now();
    // Connect blocks, so it runs on another thread. Result is declared after V and Silent, and the
    // future of std::async waits for its task when destroyed, so both objects outlive the connect.
    auto Result = std::async(std::launch::async, [&] { return ConnectError(V); });
    // Gives the other thread time to get into Connect; a Close that came first would find nothing
    // to abort.
    std::this_thread::sleep_for(200ms);
    V.Close();
    ASSERT_EQ(Result.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(Result.get(), u"Socket was aborted");
    // The bound of 2 seconds is far below the 10 second time-out, so the connect was ended by
    // Close and not by its own limit.
    EXPECT_LT(Clock::now() - Start, 2s);
    EXPECT_FALSE(V.Connected());
  }
  EXPECT_TRUE(WaitForConnectors(2000));
}

TEST(VioTcp, UnloadStopsRunningConnectors) {
  TSilentListener Silent;
  TRkVioTcp V(nullptr, u"", u"127.0.0.1", Silent.Port(), TIPVersion::ivIPv4);
  V.SetConnectionTimeout(10);
  auto Result = std::async(std::launch::async, [&] { return ConnectError(V); });
  // Polls for up to about 1 second (100 times 10 ms) until the connector is counted as running,
  // since the thread may start late.
  for (int I = 0; I < 100 && RunningConnectors() == 0; ++I) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(RunningConnectors(), 1);
  auto Start = Clock::now();
  // WaitForConnectors does more than wait: the connect had 10 seconds left, yet the connector ends
  // within one second and Connect reports an abort.
  EXPECT_TRUE(WaitForConnectors(2000));
  EXPECT_LT(Clock::now() - Start, 1s);
  ASSERT_EQ(Result.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(Result.get(), u"Socket was aborted");
}

TEST(VioTcp, CloseFromAnotherThreadWakesBlockedRead) {
  TScriptedServer Server([](int Fd) { test::WaitClosed(Fd); });
  TRkVioTcp V(nullptr, u"", u"127.0.0.1", Server.Port(), TIPVersion::ivIPv4);
  // Must be set so that no receive limit can end the read; otherwise the test could pass without
  // Close waking anything.
  V.SetReceiveTimeout(0);  // no limit: only the close can end the read
  V.Connect();
  auto Reader = std::async(std::launch::async, [&] {
    Byte B[16];
    return V.ReadNoWait(B, 0, 16);
  });
  // The reader has to be blocked before Close is called. On a socket that is already closed,
  // ReadNoWait raises an error, and Reader.get would pass it on.
  std::this_thread::sleep_for(100ms);
  V.Close();
  ASSERT_EQ(Reader.wait_for(2s), std::future_status::ready);
  // A read woken by Close returns 0, the same as at the end of the stream, and raises nothing.
  EXPECT_EQ(Reader.get(), 0);
}

TEST(VioTcp, ReceiveTimeoutEndsAQuietRead) {
  TScriptedServer Server([](int Fd) { test::WaitClosed(Fd); });
  TRkVioTcp V(nullptr, u"", u"127.0.0.1", Server.Port(), TIPVersion::ivIPv4);
  V.SetReceiveTimeout(1);
  V.Connect();
  EXPECT_FALSE(V.WaitForData(50));
  auto Start = Clock::now();
  Byte B[4];
  // A read that times out also returns 0. LastErrorCode tells the cases apart: it is EAGAIN here
  // and 0 when the peer has closed.
  EXPECT_EQ(V.ReadNoWait(B, 0, 4), 0);
  EXPECT_GE(Clock::now() - Start, 900ms);
  EXPECT_EQ(V.LastErrorCode(), EAGAIN);
  // The first 44 characters are the fixed text with its line break; the system's own wording after
  // it is not compared.
  EXPECT_EQ(V.LastError().substr(0, 44), u"Error on data reading from the connection:\r\n");
  // 0 lifts the limit on the open socket.
  V.SetReceiveTimeout(0);
  // For SO_RCVTIMEO a zero timeval means that reads wait without limit.
  timeval Tv{};
  socklen_t Len = sizeof Tv;
  getsockopt(V.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &Tv, &Len);
  EXPECT_EQ(Tv.tv_sec, 0);
  EXPECT_EQ(Tv.tv_usec, 0);
}

TEST(VioTcp, WaitForDataAndAvailable) {
  TScriptedServer Server([](int Fd) {
    SendText(Fd, "12345");
    test::WaitClosed(Fd);
  });
  TRkVioTcp V(nullptr, u"", u"127.0.0.1", Server.Port(), TIPVersion::ivIPv4);
  V.Connect();
  EXPECT_TRUE(V.WaitForData(2000));
  // WaitForData may answer true when only part of the data is there, so the loop gives the rest up
  // to 100 times 5 ms to arrive. Waiting takes nothing from the stream, and all 5 bytes are still
  // available.
  for (int I = 0; I < 100 && V.Available() < 5; ++I) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(V.Available(), 5);
}

TEST(VioTcp, OptionsApplyToTheNewSocket) {
  TLoopbackListener L;
  TRkVioTcp V(nullptr, u"", u"127.0.0.1", L.Port(), TIPVersion::ivIPv4);
  // The options are set while no socket exists. The object has to remember them and apply them
  // when Connect creates one, which the getsockopt calls below confirm on the real socket.
  V.SetSendTimeout(3);
  V.SetReceiveTimeout(4);
  V.SetReceiveBuffer(65536);
  V.Connect();
  timeval Tv{};
  socklen_t Len = sizeof Tv;
  getsockopt(V.GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &Tv, &Len);
  EXPECT_EQ(Tv.tv_sec, 3);
  getsockopt(V.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &Tv, &Len);
  EXPECT_EQ(Tv.tv_sec, 4);
  // Linux doubles the requested buffer size for its own bookkeeping, so the socket may report more
  // than 65536. ReceiveBuffer returns the requested number.
  EXPECT_GE(V.GetSocketOption(SOL_SOCKET, SO_RCVBUF), 65536);
  EXPECT_EQ(V.GetSendTimeout(), 3);
  EXPECT_EQ(V.ReceiveBuffer(), 65536);
}

TEST(VioTcp, AddressWritersRefuseWhileConnected) {
  TLoopbackListener L;
  TRkVioTcp V(nullptr, u"", u"127.0.0.1", L.Port(), TIPVersion::ivIPv4);
  V.Connect();
  struct TCase {
    const char *Name;
    std::function<void()> Write;
    String Message;
  };
  // The rows capture V by reference and all run on the same open connection. The bind address
  // shares its message with the host.
  const TCase Cases[] = {
      {"host", [&] { V.SetHost(u"other"); }, u"Cannot change host for the active connection"},
      {"bind address", [&] { V.SetBindAddress(u"0.0.0.0"); }, u"Cannot change host for the active connection"},
      {"port", [&] { V.SetPort(1); }, u"Cannot change port for the active connection"},
      {"ip version", [&] { V.SetIPVersion(TIPVersion::ivIPv6); },
       u"Cannot change TCP/IP version for the active connection"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      C.Write();
      ADD_FAILURE();
    } catch (const SocketException &E) {
      EXPECT_EQ(E.Message(), C.Message);
      // The refusal is both raised and kept in LastError, so code that looks only at LastError
      // sees it too.
      EXPECT_EQ(V.LastError(), C.Message);
    }
  }
  // A refused change must leave the old value in place. After Close the same writer works again.
  EXPECT_EQ(V.Port(), L.Port());
  EXPECT_EQ(V.Host(), u"127.0.0.1");
  V.Close();
  V.SetPort(1);
  EXPECT_EQ(V.Port(), 1);
}

TEST(VioTcp, ServerSideBindListenAcceptAndCreateNew) {
  // With no bind address and both IP versions allowed, Bind chooses "::", and the listener also
  // accepts the IPv4 client below. Port 0 lets the system pick a port.
  TRkVioTcp Server(nullptr, u"", u"", 0, TIPVersion::ivIPBoth);
  Server.Bind();
  EXPECT_EQ(Server.BindAddress(), u"::");
  try {
    // The socket is already bound, so a second attempt must raise an error.
    Server.TryBind();
    ADD_FAILURE();
  } catch (const SocketException &E) {
    EXPECT_EQ(E.Message(), u"Socket error");
  }
  Server.Listen(4);
  const Integer Port = Server.GetLocalPort();
  ASSERT_GT(Port, 0);

  TRkVioTcp Client(nullptr, u"", u"127.0.0.1", Port, TIPVersion::ivIPv4);
  // Connect and Accept can run one after the other on a single thread because the system completes
  // the connection in the listen queue before Accept is called.
  Client.Connect();
  TSocketHandle NewSd;
  std::unique_ptr<TSockAddrBlock> From;
  Server.Accept(NewSd, From);
  ASSERT_NE(NewSd, InvalidSocketHandle);
  // CreateNew takes over the address block by move, so From is empty afterwards. The new object
  // works on the accepted socket, while Server goes on listening.
  std::unique_ptr<TRkVioTcp> Peer = Server.CreateNew(NewSd, std::move(From));
  EXPECT_TRUE(Peer->Connected());
  EXPECT_EQ(Peer->GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
  // The two ends describe the same connection, so the peer's remote port is the client's local
  // port.
  EXPECT_EQ(Peer->GetRemotePort(), Client.GetLocalPort());
  EXPECT_EQ(WriteText(*Peer, "from server"), 11);
  EXPECT_EQ(ReadText(Client, 11), "from server");
  EXPECT_EQ(WriteText(Client, "from client"), 11);
  EXPECT_EQ(ReadText(*Peer, 11), "from client");
  Peer->Close();
  Byte B;
  EXPECT_EQ(Client.ReadNoWait(&B, 0, 1), 0);
}

TEST(VioTcp, BindToAnAddressInUseFails) {
  TLoopbackListener L;
  TRkVioTcp V(nullptr, u"", u"", L.Port(), TIPVersion::ivIPv4);
  V.SetBindAddress(u"127.0.0.1");
  try {
    // Both calls stand in the try block, so an address conflict is caught whichever of them raises
    // it. The message must still speak of binding.
    V.Bind();
    V.Listen(1);
    ADD_FAILURE() << "bound twice";
  } catch (const SocketException &E) {
    String Prefix = u"Cannot bind to address '127.0.0.1':\r\n";
    EXPECT_EQ(E.Message().substr(0, Prefix.size()), Prefix);
    EXPECT_EQ(E.ErrorCode(), EADDRINUSE);
  }
  // A failed bind leaves the object without an open socket, as a failed connect does.
  EXPECT_FALSE(V.Connected());
}

TEST(VioTcp, IsIPv6AddressRules) {
  struct TCase {
    const char16_t *Text;
    bool Expected;
  };
  // A zone after "%" and a prefix length after "/" are accepted. A dotted IPv4 tail is refused,
  // and a colon alone is not enough, as "a-b:c" shows.
  static const TCase Cases[] = {
      {u"::1", true},        {u"fe80::1%lo", true}, {u"2001:db8::/32", true},   {u"", false},
      {u"localhost", false}, {u"127.0.0.1", false}, {u"::ffff:1.2.3.4", false}, {u"a-b:c", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text));
    EXPECT_EQ(IsIPv6Address(C.Text), C.Expected);
  }
}

// An address literal names its family whatever the IP Version says; a host name follows the
// setting: the IPv4 choice never reaches a server that listens on IPv6 only.
TEST(VioTcp, AnAddressLiteralPicksItsOwnFamily) {
  {
    TScriptedServer Server([](int) {}, /*IPv6=*/true);
    // The setting says IPv4, but the literal "::1" still connects over IPv6. The next block checks
    // the opposite pair.
    TRkVioTcp V(nullptr, u"", u"::1", Server.Port(), TIPVersion::ivIPv4);
    EXPECT_EQ(ConnectError(V), u"<connected>");
  }
  {
    TScriptedServer Server([](int) {}, /*IPv6=*/false);
    TRkVioTcp V(nullptr, u"", u"127.0.0.1", Server.Port(), TIPVersion::ivIPv6);
    EXPECT_EQ(ConnectError(V), u"<connected>");
  }
  TScriptedServer Server([](int) {}, /*IPv6=*/true);
  // Here the host is a name, so the IPv4 setting decides which addresses are tried, and the server
  // listens only on IPv6.
  TRkVioTcp V(nullptr, u"", u"localhost", Server.Port(), TIPVersion::ivIPv4);
  EXPECT_NE(ConnectError(V), u"<connected>");
  // Let the server thread finish: connect once over IPv6.
  TRkVioTcp V6(nullptr, u"", u"::1", Server.Port(), TIPVersion::ivIPBoth);
  V6.Connect();
}

}  // namespace
}  // namespace qn
