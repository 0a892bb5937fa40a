// Proxy handshakes: HTTP CONNECT against a scripted proxy, SOCKS4 and SOCKS5 against
// scripted peers and against the transport's own server side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "net/RkVioTcp.h"
#include "net/support/LoopbackPeer.h"
#include "net/support/ProxyReplyFuzz.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::RecvExactly;
using test::RecvUntil;
using test::SendText;
using test::TScriptedServer;

// Reads up to Count bytes and cuts the string to what arrived. A negative result counts as 0, so a
// failed read gives an empty string and the comparison in the test shows the difference.
std::string ReadText(TRkVio &V, Integer Count) {
  std::string S(static_cast<size_t>(Count), '\0');
  Integer N = V.Read(reinterpret_cast<Byte *>(S.data()), 0, Count);
  S.resize(static_cast<size_t>(std::max<Integer>(N, 0)));
  return S;
}

Integer WriteText(TRkVio &V, const std::string &S) {
  return V.Write(reinterpret_cast<const Byte *>(S.data()), 0, static_cast<Integer>(S.size()));
}

// Builds the options for a proxy on loopback. With the default svNoSocks the transport speaks HTTP
// CONNECT; a SOCKS version selects that handshake instead. Callers keep the result in a local
// variable and pass its address to the transport.
TProxyOptions Proxy(Integer Port, TRkSocksVersion Version = TRkSocksVersion::svNoSocks, String User = {},
                    String Password = {}) {
  TProxyOptions P;
  P.SetHostname(u"127.0.0.1");
  P.SetPort(Port);
  P.SetSocksVersion(Version);
  P.SetUsername(std::move(User));
  P.SetPassword(std::move(Password));
  return P;
}

// Connect: the message of the SocketException, or "<connected>".
std::string Connect(TRkVioTcp &V) {
  // Only SocketException is turned into text. An exception of another type leaves the helper and
  // fails the test.
  try {
    V.Connect();
  } catch (const SocketException &E) {
    return E.what();
  }
  // The marker cannot be confused with a failure whose message is empty, which is what a proxy
  // that closes without answering produces.
  return "<connected>";
}

// THttpProxyScript: records the request head, then sends Answer.
struct THttpProxyScript {
  explicit THttpProxyScript(std::string Answer) : FAnswer(std::move(Answer)) {}
  // Runs as the server's handler with the accepted socket: it takes the head up to the blank line,
  // stores it, answers, and then keeps the connection open until the client closes or the wait
  // runs out.
  void operator()(int Fd) {
    std::string Head = RecvUntil(Fd, "\r\n\r\n");
    {
      // The lock covers the store alone. If it were held during the answer and the wait below, a
      // test calling Request would be blocked until the client had gone.
      std::lock_guard<std::mutex> L(FLock);
      FRequest = Head;
    }
    if (FAnswer.empty()) {
      return;  // closes without answering
    }
    SendText(Fd, FAnswer);
    // Waiting here means the proxy does not hang up right after its answer, so a client that ends
    // up disconnected closed the socket itself.
    test::WaitClosed(Fd, 2000);
  }
  std::string Request() {
    std::lock_guard<std::mutex> L(FLock);
    return FRequest;
  }
  std::string FAnswer;
  std::mutex FLock;
  std::string FRequest;
};

// Checks the exact bytes of the request. The target's name and port go into the CONNECT line as
// given, without being resolved, while the socket itself leads to the proxy.
TEST(HttpConnect, RequestBytes) {
  struct TCase {
    const char *Name;
    String Host;
    String User;
    String Password;
    String Provider;
    std::string Expected;
  };
  // Rows without a user get a bare HTTP/1.0 request; rows with a user get HTTP/1.1 plus headers.
  // An agent of blanks only counts as none. User and password are joined by a colon and encoded as
  // UTF-8 before Base64, so é contributes the two bytes C3 A9. An IPv6 literal needs brackets to
  // keep its colons apart from the one before the port.
  const TCase Cases[] = {
      {"no user", u"db.example", u"", u"", u"", "CONNECT db.example:5439 HTTP/1.0\r\n\r\n"},
      {"user and agent", u"db.example", u"u", u"p", u"Quillonar",
       "CONNECT db.example:5439 HTTP/1.1\r\nUser-Agent: Quillonar\r\nProxy-Authorization: Basic dTpw\r\n\r\n"},
      {"blank agent", u"db.example", u"", u"", u"   ", "CONNECT db.example:5439 HTTP/1.0\r\n\r\n"},
      {"utf-8 credentials", u"db.example", u"\u00e9", u"x", u"",
       "CONNECT db.example:5439 HTTP/1.1\r\nProxy-Authorization: Basic w6k6eA==\r\n\r\n"},
      {"ipv6 literal in brackets", u"::1", u"", u"", u"", "CONNECT [::1]:5439 HTTP/1.0\r\n\r\n"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    THttpProxyScript Script("HTTP/1.1 200 Connection established\r\n\r\n");
    // The script is passed by reference because its mutex makes it impossible to copy, and because
    // the test reads the request from this same object afterwards. Script is declared first, so it
    // outlives Server.
    TScriptedServer Server(std::ref(Script));
    TProxyOptions P = Proxy(Server.Port(), TRkSocksVersion::svNoSocks, C.User, C.Password);
    TRkVioTcp V(&P, C.Provider, C.Host, 5439, TIPVersion::ivIPv4);
    EXPECT_EQ(Connect(V), "<connected>");
    EXPECT_EQ(V.GetRemoteIP(), u"127.0.0.1") << "the TCP connection goes to the proxy";
    EXPECT_EQ(V.GetRemotePort(), Server.Port());
    // Close comes before Join because the handler is still waiting for the client to go; in the
    // other order Join would last until that wait gave up.
    V.Close();
    Server.Join();
    EXPECT_EQ(Script.Request(), C.Expected);
  }
}

// The proxy sends its header and the first 21 bytes of the target's data together. The client must
// stop reading exactly at the blank line, otherwise part of the greeting would be swallowed by the
// handshake.
TEST(HttpConnect, ServerBytesAfterTheHeaderStayUnread) {
  THttpProxyScript Script("HTTP/1.0 200 OK\r\nVia: test\r\n\r\nHELLO from the server");
  TScriptedServer Server(std::ref(Script));
  TProxyOptions P = Proxy(Server.Port());
  TRkVioTcp V(&P, u"", u"db.example", 5439, TIPVersion::ivIPv4);
  ASSERT_EQ(Connect(V), "<connected>");
  EXPECT_EQ(ReadText(V, 21), "HELLO from the server");
}

TEST(HttpConnect, Refusals) {
  struct TCase {
    const char *Name;
    std::string Answer;
    std::string Message;
  };
  // The message keeps the status code and reason but drops the HTTP version and the later header
  // lines. For an answer that is not HTTP it shows the first nine characters, here "SSH-2.0-O".
  // The oversized answer has 17 + 1100 = 1117 bytes and no blank line, so it is refused although
  // its status is 200. A close without an answer gives an empty message.
  const TCase Cases[] = {
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
       "HTTP error: 407 Proxy Authentication Required"},
      {"401 with more header lines", "HTTP/1.1 401 Unauthorized\r\nServer: p/1.0\r\nX-Seen: secret\r\n\r\n",
       "HTTP error: 401 Unauthorized"},
      {"403", "HTTP/1.0 403 Forbidden\r\n\r\n", "HTTP error: 403 Forbidden"},
      {"not http", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "Unknown HTTP version: SSH-2.0-O"},
      {"header too large", "HTTP/1.1 200 OK\r\n" + std::string(1100, 'x'), "HTTP response is too large"},
      {"closed without answer", "", ""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    THttpProxyScript Script(C.Answer);
    TScriptedServer Server(std::ref(Script));
    TProxyOptions P = Proxy(Server.Port());
    // V is declared last and so destroyed first, which ends the connection before Server and
    // Script go away.
    TRkVioTcp V(&P, u"", u"db.example", 5439, TIPVersion::ivIPv4);
    EXPECT_EQ(Connect(V), C.Message);
    EXPECT_FALSE(V.Connected()) << "a failed handshake closes the socket";
  }
}

// The scripted proxy would answer 200, so the refusal has to come from the client's own check of
// the host name. The name is written straight into the CONNECT line, where a line break would end
// the line early and start extra header lines.
TEST(HttpConnect, LineBreakInTargetIsRefused) {
  THttpProxyScript Script("HTTP/1.1 200 OK\r\n\r\n");
  TScriptedServer Server(std::ref(Script));
  TProxyOptions P = Proxy(Server.Port());
  TRkVioTcp V(&P, u"", u"db.example:1 HTTP/1.0\r\nX-Injected: 1\r\n\r\n", 5439, TIPVersion::ivIPv4);
  EXPECT_EQ(Connect(V), "Invalid host name for the proxy request");
  // No request head was recorded, so the name was rejected before the request went out.
  EXPECT_EQ(Script.Request(), "");
}

TEST(HttpConnect, DenyHttpGoesDirect) {
  TScriptedServer Target([](int Fd) { SendText(Fd, "direct"); });
  // The proxy port is one where a connection attempt would fail, so a successful connect proves
  // that the proxy was not used.
  TProxyOptions P = Proxy(1);  // nothing listens there
  P.SetDenyHttp(true);
  TRkVioTcp V(&P, u"", u"127.0.0.1", Target.Port(), TIPVersion::ivIPv4);
  ASSERT_EQ(Connect(V), "<connected>");
  EXPECT_EQ(ReadText(V, 6), "direct");
  // With DenyHttp set and no SOCKS version, the transport reports proxy options without a host
  // name, even though P names 127.0.0.1.
  EXPECT_TRUE(V.ProxyOptions().Hostname().empty());
}

// A SOCKS proxy made of the transport's own server side: it reads the request, answers
// success and then echoes with a prefix.
struct TOwnSocksServer {
  // Binding and listening are done before the thread starts, so Port is valid and a client may
  // connect as soon as the constructor returns. Port 0 lets the system choose a free port. The
  // thread starts in the constructor's body, when the members declared after it are already built.
  TOwnSocksServer() : Listener(nullptr, u"", u"", 0, TIPVersion::ivIPv4) {
    Listener.SetBindAddress(u"127.0.0.1");
    Listener.Bind();
    Listener.Listen(4);
    Thread = std::thread([this] {
      // An exception that left the thread function would end the whole program, so its text is
      // stored in Error for the test to check.
      try {
        TSocketHandle Sd;
        std::unique_ptr<TSockAddrBlock> From;
        Listener.Accept(Sd, From);
        std::unique_ptr<TRkVioTcp> Peer = Listener.CreateNew(Sd, std::move(From));
        String Host;
        Integer Port = 0;
        // The request must be read before the response is written: WriteSocksResponse needs the
        // SOCKS version found here and raises an error without it.
        Peer->ReadSocksRequest(Host, Port);
        {
          std::lock_guard<std::mutex> L(Lock);
          SeenHost = Host;
          SeenPort = Port;
        }
        Peer->WriteSocksResponse(u"127.0.0.1", 1080);
        std::string In = ReadText(*Peer, 4);
        WriteText(*Peer, "echo:" + In);
        Byte B;
        // Keeps Peer alive until the client closes; returning at once would destroy it and close
        // the connection from this side.
        Peer->ReadNoWait(&B, 0, 1);  // until the client closes
      } catch (const std::exception &E) {
        std::lock_guard<std::mutex> L(Lock);
        Error = E.what();
      }
    });
  }
  // Joins before the members are destroyed, because the thread uses them and because destroying a
  // joinable std::thread ends the program. A test that has already joined leaves nothing to do
  // here.
  ~TOwnSocksServer() {
    if (Thread.joinable()) {
      Thread.join();
    }
  }
  // Asks the socket for the port the system chose, since the constructor passed 0.
  Integer Port() { return Listener.GetLocalPort(); }

  TRkVioTcp Listener;
  std::thread Thread;
  std::mutex Lock;
  String SeenHost;
  Integer SeenPort = 0;
  std::string Error;
};

// Runs both ends of the handshake from the same transport class and checks what the server side
// understood. Afterwards "ping" must come back as "echo:ping", which shows that neither side left
// handshake bytes in the stream.
TEST(Socks, RoundTripAgainstOwnServerSide) {
  struct TCase {
    const char *Name;
    TRkSocksVersion Version;
    String User;
    bool ResolveDNS;
    String Target;
    String Seen;
  };
  const TCase Cases[] = {
      {"socks4 address", TRkSocksVersion::svSocks4, u"", true, u"127.0.0.1", u"127.0.0.1"},
      {"socks4 name resolved locally", TRkSocksVersion::svSocks4, u"someone", true, u"localhost", u"127.0.0.1"},
      {"socks5 address", TRkSocksVersion::svSocks5, u"", true, u"127.0.0.1", u"127.0.0.1"},
      {"socks5 name resolved locally", TRkSocksVersion::svSocks5, u"", true, u"localhost", u"127.0.0.1"},
      {"socks5 name for the proxy", TRkSocksVersion::svSocks5, u"", false, u"db.example", u"db.example"},
      {"socks5 dotted address ignores ResolveDNS", TRkSocksVersion::svSocks5, u"", false, u"127.0.0.2", u"127.0.0.2"},
      // The server side answers method 0 to a client that also offered user/password: the
      // client then sends no sub-negotiation.
      {"socks5 user offered, none asked", TRkSocksVersion::svSocks5, u"user", true, u"127.0.0.1", u"127.0.0.1"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each row needs its own server because the thread accepts one connection and then ends.
    TOwnSocksServer Server;
    TProxyOptions P = Proxy(Server.Port(), C.Version, C.User, u"secret");
    P.SetResolveDNS(C.ResolveDNS);
    TRkVioTcp V(&P, u"", C.Target, 5439, TIPVersion::ivIPv4);
    ASSERT_EQ(Connect(V), "<connected>");
    EXPECT_EQ(WriteText(V, "ping"), 4);
    EXPECT_EQ(ReadText(V, 9), "echo:ping");
    // The close ends the server's last read and lets its thread finish. Only after the join below
    // are Error, SeenHost and SeenPort read, so no lock is needed for them.
    V.Close();
    if (Server.Thread.joinable()) {
      Server.Thread.join();
    }
    EXPECT_EQ(Server.Error, "");
    EXPECT_EQ(Server.SeenHost, C.Seen);
    // This is the target's port from the request, not the port of the proxy.
    EXPECT_EQ(Server.SeenPort, 5439);
  }
}

// Builds a binary string from numbers. Zero bytes are kept, which a plain C string would cut off,
// and values up to 255 can be written without a cast at the call.
std::string Bytes(std::initializer_list<int> L) {
  std::string S;
  for (int B : L) {
    S.push_back(static_cast<char>(B));
  }
  return S;
}

TEST(Socks, Socks4RequestBytesAndRefusal) {
  std::string Request;
  TScriptedServer Server([&](int Fd) {
    // The request has 13 bytes: 8 fixed ones, the 4 of "user" and the closing zero. The port
    // 0x1538 travels high byte first, as 0x15 and 0x38.
    Request = RecvExactly(Fd, 13);
    // The second byte is the reply code; 90 would grant the request and 91 refuses it. The reply
    // has the full 8 bytes, so the error comes from the code and not from a short read.
    SendText(Fd, Bytes({0, 91, 0, 0, 0, 0, 0, 0}));
  });
  TProxyOptions P = Proxy(Server.Port(), TRkSocksVersion::svSocks4, u"user");
  TRkVioTcp V(&P, u"", u"127.0.0.1", 0x1538, TIPVersion::ivIPv4);
  EXPECT_EQ(Connect(V), "Socks access denided");
  // The handler writes Request on the server's thread, so the test joins before reading it.
  Server.Join();
  EXPECT_EQ(Request, Bytes({4, 1, 0x15, 0x38, 127, 0, 0, 1, 'u', 's', 'e', 'r', 0}));
  EXPECT_FALSE(V.Connected());
}

TEST(Socks, Socks5ClientAnswersAndRefusals) {
  // A complete success reply of 10 bytes: version, result, a reserved zero, address type 1, four
  // address bytes and two port bytes. The client must consume all of them before handing the
  // stream to its caller.
  const std::string Granted = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
  struct TCase {
    const char *Name;
    std::string MethodReply;
    std::string AuthReply;  // sent after the sub-negotiation when method 2 was chosen
    std::string ConnectReply;
    std::string Expected;
  };
  // The peer's answers decide how far the handshake gets. A refused connect adds the reply code in
  // brackets, and an unknown address type is named the same way. In the domain reply the length
  // byte 4 tells the client to skip "host" and the two port bytes, so that "TAIL" is the first
  // thing left to read.
  const TCase Cases[] = {
      {"user/password accepted", Bytes({5, 2}), Bytes({1, 0}), Granted + "TAIL", "<connected>"},
      {"user/password rejected", Bytes({5, 2}), Bytes({1, 1}), "", "Socks access denided"},
      {"no acceptable method", Bytes({5, 255}), "", "", "Socks access denided"},
      {"wrong version", Bytes({4, 0}), "", "", "Socks access denided"},
      {"connect refused", Bytes({5, 0}), "", Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "Socks access denided [5]"},
      {"unknown address type", Bytes({5, 0}), "", Bytes({5, 0, 0, 9, 0, 0, 0}), "Unknown Socks address type [9]"},
      {"domain reply", Bytes({5, 0}), "", Bytes({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0, 1}) + "TAIL", "<connected>"},
      {"closed early", Bytes({5}), "", "", ""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Greeting, Auth, Request;
    TScriptedServer Server([&](int Fd) {
      // The greeting offers two methods, none (0) and user/password (2), because the options carry
      // a user name.
      Greeting = RecvExactly(Fd, 4);
      SendText(Fd, C.MethodReply);
      // The "closed early" row sends a single byte and hangs up, so the client has to cope with
      // half a method reply.
      if (C.MethodReply.size() < 2) {
        return;
      }
      if (C.MethodReply == Bytes({5, 2})) {
        // The sub-negotiation takes 13 bytes: version, length 4, "user", length 6, "secret".
        Auth = RecvExactly(Fd, 1 + 1 + 4 + 1 + 6);
        SendText(Fd, C.AuthReply);
      }
      // Rows without a connect reply end here, since the client is expected to give up before it
      // sends a request.
      if (C.ConnectReply.empty()) {
        return;
      }
      // The request has 17 bytes: three for version, command and reserved, one for the address
      // type, one for the length, ten for "db.example" and two for the port. 5439 is 0x153F, sent
      // as 0x15 and 0x3F.
      Request = RecvExactly(Fd, 3 + 1 + 1 + 10 + 2);
      SendText(Fd, C.ConnectReply);
      test::WaitClosed(Fd, 2000);
    });
    TProxyOptions P = Proxy(Server.Port(), TRkSocksVersion::svSocks5, u"user", u"secret");
    // The name must reach the proxy unresolved; otherwise the request would carry an address and
    // have a different length from the one the script reads.
    P.SetResolveDNS(false);
    TRkVioTcp V(&P, u"", u"db.example", 5439, TIPVersion::ivIPv4);
    EXPECT_EQ(Connect(V), C.Expected);
    if (C.Expected == "<connected>") {
      EXPECT_EQ(ReadText(V, 4), "TAIL") << "bytes after the reply belong to the target";
      EXPECT_EQ(Request, Bytes({5, 1, 0, 3, 10}) + "db.example" + Bytes({0x15, 0x3F}));
    } else {
      EXPECT_FALSE(V.Connected());
    }
    V.Close();
    // The handler fills Greeting, Auth and Request through references, so they are compared only
    // after its thread has ended.
    Server.Join();
    EXPECT_EQ(Greeting, Bytes({5, 2, 0, 2}));
    if (C.MethodReply == Bytes({5, 2})) {
      EXPECT_EQ(Auth, Bytes({1, 4}) + "user" + Bytes({6}) + "secret");
    }
  }
}

// The server side, driven by a raw client.
struct TServerSideCase {
  const char *Name;
  std::vector<std::string> Pieces;  // sent one by one, 50 ms apart
  std::string Error;                // empty: the request is read
  String Host;
  Integer Port;
  std::string Reply;  // the bytes the server side answers before the request is read
};

TEST(Socks, ServerSideReadsRequests) {
  // In the SOCKS5 rows the first piece is the greeting and the second the request, with the method
  // answer in between. That answer is method 0 even if the client offered only user/password. The
  // SOCKS4 user id arrives in three pieces, so the reader must go on until the closing zero. An
  // IPv6 address is returned as eight groups of four upper-case digits, and the port bytes 0x1F,
  // 0x90 give 8080.
  const TServerSideCase Cases[] = {
      {"socks4 user id in pieces",
       {Bytes({4, 1, 0, 80, 127, 0, 0, 1}) + "us", "er", Bytes({'!', 0})},
       "",
       u"127.0.0.1",
       80,
       ""},
      {"socks5 only user/password offered",
       {Bytes({5, 1, 2}), Bytes({5, 1, 0, 1, 127, 0, 0, 3, 0x1F, 0x90})},
       "",
       u"127.0.0.3",
       8080,
       Bytes({5, 0})},
      {"socks5 name",
       {Bytes({5, 1, 0}), Bytes({5, 1, 0, 3, 7}) + "db.host" + Bytes({0, 22})},
       "",
       u"db.host",
       22,
       Bytes({5, 0})},
      {"socks5 ipv6",
       {Bytes({5, 1, 0}), Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1})},
       "",
       u"2001:0DB8:0000:0000:0000:0000:0000:0001",
       1,
       Bytes({5, 0})},
      {"unknown version", {Bytes({6, 1, 0})}, "Unknown Socks version", u"", 0, ""},
      {"socks4 bind command", {Bytes({4, 2, 0, 80, 127, 0, 0, 1, 0})}, "Unsupported Socks command type", u"", 0, ""},
      {"socks5 gssapi only", {Bytes({5, 1, 1})}, "Unsupported Socks auth type", u"", 0, ""},
      {"socks5 udp command",
       {Bytes({5, 1, 0}), Bytes({5, 3, 0, 1, 127, 0, 0, 1, 0, 1})},
       "Unsupported Socks command type",
       u"",
       0,
       Bytes({5, 0})},
      {"socks5 bad address type",
       {Bytes({5, 1, 0}), Bytes({5, 1, 0, 7, 127, 0, 0, 1, 0, 1})},
       "Unknown Socks address type",
       u"",
       0,
       Bytes({5, 0})},
  };
  for (const TServerSideCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TRkVioTcp Listener(nullptr, u"", u"", 0, TIPVersion::ivIPv4);
    Listener.SetBindAddress(u"127.0.0.1");
    Listener.Bind();
    Listener.Listen(1);
    std::string Reply;
    // The client needs its own thread because Accept and ReadSocksRequest block this one. The
    // listener is already listening, so the connect cannot come too early.
    std::thread Client([&] {
      TRkVioTcp Raw(nullptr, u"", u"127.0.0.1", Listener.GetLocalPort(), TIPVersion::ivIPv4);
      Raw.Connect();
      for (size_t I = 0; I < C.Pieces.size(); ++I) {
        WriteText(Raw, C.Pieces[I]);
        // Waits for the method answer before sending the next piece, as a real client does. Rows
        // that fail on their first piece expect no answer and skip this.
        if (I == 0 && !C.Reply.empty()) {
          Reply = ReadText(Raw, static_cast<Integer>(C.Reply.size()));
        }
        // The pause makes it likely that the pieces arrive as separate reads instead of being
        // joined by TCP.
        std::this_thread::sleep_for(50ms);
      }
      Byte B;
      // The last read holds the client's socket open until the server side closes; the time-out of
      // 2 seconds ends it if that close does not come.
      Raw.SetReceiveTimeout(2);
      Raw.ReadNoWait(&B, 0, 1);
    });
    TSocketHandle Sd;
    std::unique_ptr<TSockAddrBlock> From;
    Listener.Accept(Sd, From);
    auto Peer = Listener.CreateNew(Sd, std::move(From));
    String Host;
    // Starts at -1, a value no row expects, so a port that was never filled in fails the check.
    Integer Port = -1;
    std::string Error;
    try {
      Peer->ReadSocksRequest(Host, Port);
    } catch (const SocketException &E) {
      Error = E.what();
    }
    // Closing the peer ends the client's final read, which lets the join return. Reply belongs to
    // the client's thread until then.
    Peer->Close();
    Client.join();
    EXPECT_EQ(Error, C.Error);
    EXPECT_EQ(Reply, C.Reply);
    if (C.Error.empty()) {
      EXPECT_EQ(StringToUtf8(Host), StringToUtf8(C.Host));
      EXPECT_EQ(Port, C.Port);
    }
  }
}

// The form of the response depends on the SOCKS version learned from a request. A fresh object has
// read none, so it raises an error instead of choosing a version.
TEST(Socks, WriteSocksResponseNeedsARequestFirst) {
  TRkVioTcp V;
  try {
    V.WriteSocksResponse(u"127.0.0.1", 1);
    ADD_FAILURE();
  } catch (const SocketException &E) {
    EXPECT_STREQ(E.what(), "Unknown Socks version");
  }
}

// The fuzz target's seeds: each handshake with a good reply followed by bytes it must leave
// unread, cut replies, wrong versions and address types, and oversized or endless input.
TEST(ProxyReplyFuzz, SeedCases) {
  using namespace std::string_literals;
  // The first byte selects the handshake: 0 HTTP, 1 SOCKS4, 2 SOCKS5, 3 SOCKS5 with user/password,
  // 4 the server side. The rest is what the peer sends. The s suffix keeps the zero bytes. The
  // literal before "abc" is split because a hex escape takes every hex digit that follows it, so
  // "\x03abc" would be read as one number.
  const std::string Seeds[] = {
      // HTTP CONNECT
      "\x00HTTP/1.1 200 Connection established\r\n\r\nafter"s,
      "\x00HTTP/1.0 200\r\n\r\n"s,
      "\x00HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"s,
      "\x00HTTP/2 200\r\n\r\n"s,
      "\x00HTTP/1.1 200 no end\r\n"s,
      "\x00HTTP/1.1 "s,
      "\x00\r\n\r\n"s,
      "\x00"s + std::string(3000, 'h'),
      // SOCKS4
      "\x01\x00\x5a\x00\x00\x00\x00\x00\x00rest"s,
      "\x01\x00\x5b\x00\x00\x00\x00\x00\x00"s,
      "\x01\x00\x5a\x00"s,
      // SOCKS5 without and with user/password
      "\x02\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x15\x38tail"s,
      "\x02\x05\x00\x05\x00\x00\x03\x03"s + "abc\x00\x50"s,
      "\x02\x05\x00\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x00\x50"s,
      "\x02\x05\x00\x05\x00\x00\x03\xff"s,
      "\x02\x05\x00\x05\x01\x00\x01"s,
      "\x02\x05\x00\x05\x00\x00\x07\x00"s,
      "\x02\x05\xff"s,
      "\x02\x04\x00"s,
      "\x03\x05\x02\x01\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x15\x38"s,
      "\x03\x05\x02\x01\x01"s,
      "\x03\x05\x02"s,
      // SOCKS server side
      "\x04\x04\x01\x15\x38\x7f\x00\x00\x01user\x00"s,
      "\x04\x04\x01\x15\x38\x7f\x00\x00\x01"s + std::string(1100, 'u'),
      "\x04\x04\x02\x15\x38\x7f\x00\x00\x01\x00"s,
      "\x04\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01\x15\x38"s,
      "\x04\x05\x02\x00\x02\x05\x01\x00\x03\x09localhost\x15\x38"s,
      "\x04\x05\x01\x00\x05\x01\x00\x04"s + std::string(16, '\xfe') + "\x15\x38"s,
      "\x04\x05\x01\x00\x05\x01\x00\x03\xff"s,
      "\x04\x05\x01\x00\x05\x01\x00\x09"s,
      "\x04\x05\x01\x01"s,
      "\x04\x05\xff"s,
      "\x04\x06"s,
      ""s,
  };
  for (const std::string &S : Seeds) {
    // The trace shows only the first 24 bytes, escaped, because one seed is 3001 bytes long.
    SCOPED_TRACE(testing::PrintToString(S.substr(0, 24)));
    // The checker returns an empty text when all is well and otherwise describes what went wrong.
    // The size is passed along because the data may hold zeros or be empty.
    EXPECT_EQ(test::CheckProxyReply(reinterpret_cast<const uint8_t *>(S.data()), S.size()), "");
  }
}

}  // namespace
}  // namespace qn
