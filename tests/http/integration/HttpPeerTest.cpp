// The request head and the response reader against a real HTTP/1.1 server: Python's
// http.server, run here on a free loopback port (tests/http/integration/http_peer.py).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "http/NvHttpRequest.h"
#include "http/NvHttpResponse.h"
#include "net/RkVioTcp.h"

// POSIX leaves it to the program to declare this variable. The spawn calls below pass it on, so
// the child processes get the environment of the test.
extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;

std::string U8(const String &S) { return StringToUtf8(S); }

// Decides what a missing tool means: under CI the test fails, elsewhere it is skipped. The
// variable must read exactly "true".
bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

// TPeer: the Python server, stopped (and waited for) at the end. Port 0: it could not listen.
class TPeer {
 public:
  explicit TPeer(bool IPv6) {
    int Pipe[2];
    if (pipe(Pipe) != 0) {
      return;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The child's standard output becomes the write end of the pipe, which is how the script
    // reports its port.
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    // Without IPv6 the third entry is null and ends the argument list there, so the script gets no
    // option.
    const char *Argv[] = {"python3", QN_HTTP_PEER_SCRIPT, IPv6 ? "--ipv6" : nullptr, nullptr};
    if (posix_spawnp(&FPid, "python3", &Actions, nullptr, const_cast<char **>(Argv), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    // The parent has to give up its own write end. As long as it stayed open, the read below would
    // not see the end of the pipe if the child died without printing a line, and the constructor
    // would hang.
    close(Pipe[1]);
    std::string Line;
    char C;
    // Blocks until the script has printed its first line or closed its output. A byte at a time is
    // enough for a short port number, and an empty line turns into port 0 in atoi.
    while (FPid > 0 && read(Pipe[0], &C, 1) == 1 && C != '\n') {
      Line += C;
    }
    close(Pipe[0]);
    FPort = std::atoi(Line.c_str());
  }
  ~TPeer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      // Gives the server up to 100 times 20 ms, about two seconds, to end after SIGTERM. The loop
      // stops as soon as waitpid has collected it.
      for (int I = 0; I < 100 && waitpid(FPid, &Status, WNOHANG) == 0; ++I) {
        std::this_thread::sleep_for(20ms);
      }
      // Zero means that the child is still running. If the loop has already collected it, waitpid
      // answers -1 here, so no signal goes to a process number that is no longer ours.
      if (waitpid(FPid, &Status, WNOHANG) == 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &Status, 0);
      }
    }
  }
  bool Started() const { return FPid > 0; }
  int Port() const { return FPort; }

 private:
  pid_t FPid = -1;
  int FPort = 0;
};

// TExchange: one connection to the peer, one request head sent, the reply's head read.
struct TExchange {
  TExchange(TNvHttpRequestHead &Request, TIPVersion IPVersion = TIPVersion::ivIPv4) {
    auto Vio = std::make_unique<TRkVioTcp>(nullptr, u"", Request.HostName(), Request.PortNo(), IPVersion);
    Vio->SetTimeout(10);
    Conn = new TRkVioWebHandler(std::move(Vio));
    Response.SetConnection(Conn);
    // Gives up the reference that came with new. Conn is still used below and by the tests, which
    // relies on Response holding the handler from SetConnection on.
    TRkWebHandler::Release(Conn);
    Conn->Connect();
    Conn->Write(reinterpret_cast<const Byte *>(Request.Head().data()), 0, static_cast<Integer>(Request.Head().size()));
    Response.RetrieveHeaders();
  }
  TRkVioWebHandler *Conn;
  TNvHttpWebResponse Response;
};

class HttpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Peer = std::make_unique<TPeer>(false);
    // Both FAIL and GTEST_SKIP return from SetUp, and the test body does not run after either. A
    // server that started but could not listen is caught by the port check below.
    if (!Peer->Started()) {
      if (UnderCI()) {
        FAIL() << "python3 is missing (Debian package python3)";
      }
      GTEST_SKIP() << "python3 is missing: install the Debian package python3";
    }
    ASSERT_GT(Peer->Port(), 0) << "the HTTP peer did not start";
  }
  String Url(const char *Path) const { return u"http://127.0.0.1:" + IntToStr(Peer->Port()) + AsciiToString(Path); }

  std::unique_ptr<TPeer> Peer;
};

TEST_F(HttpPeerTest, BodiesByLengthChunksAndConnectionEnd) {
  {
    TNvHttpRequestHead R;
    R.SetAddress(Url("/length"));
    TExchange X(R);
    EXPECT_EQ(X.Response.StatusNumber(), 200);
    EXPECT_EQ(U8(X.Response.ProtocolVersion().ToString()), "1.1");
    EXPECT_EQ(X.Response.ContentLength(), 19);
    EXPECT_EQ(U8(X.Response.ContentType()), "text/plain");
    EXPECT_EQ(U8(X.Response.ReadAsString()), "hello from the peer");
  }
  {
    TNvHttpRequestHead R;
    R.SetAddress(Url("/chunked"));
    TExchange X(R);
    ASSERT_TRUE(X.Response.Chunked());
    std::vector<Byte> Buffer(100000);
    // One read per chunk, however large the read.
    EXPECT_EQ(X.Response.ReadBuffer(Buffer.data(), 0, 100000), 4);
    // The buffer has room for 100000 bytes, yet the read stops at the end of the 5-byte chunk.
    EXPECT_EQ(X.Response.ReadBuffer(Buffer.data(), 0, 100000), 5);
    EXPECT_EQ(std::string(Buffer.begin(), Buffer.begin() + 5), "pedia");
    EXPECT_EQ(X.Response.ReadBuffer(Buffer.data(), 0, 100000), 40000);
    // Zero marks the end of the body. The trailer follows the last chunk on the wire, so it is
    // asked for after this read.
    EXPECT_EQ(X.Response.ReadBuffer(Buffer.data(), 0, 100000), 0);
    EXPECT_EQ(U8(X.Response.GetResponseHeader(u"X-Trailer")), "done");
    // A chunked reply announces no length. Once it has been read, the length is the sum of its
    // chunks: 4 + 5 + 40000.
    EXPECT_EQ(X.Response.ContentLength(), 40009);
  }
  {
    TNvHttpRequestHead R;
    R.SetAddress(Url("/close"));
    R.SetKeepAlive(false);
    TExchange X(R);
    // With neither a length nor chunks the length is -1, and ReadAsString takes the peer's closing
    // of the connection as the end of the body.
    EXPECT_EQ(X.Response.ContentLength(), -1);
    EXPECT_EQ(U8(X.Response.ReadAsString()), "until the peer closes");
  }
}

TEST_F(HttpPeerTest, CookiesAndRetryAfter) {
  TNvHttpRequestHead R;
  R.SetAddress(Url("/cookies"));
  TExchange X(R);
  EXPECT_EQ(X.Response.StatusCode(), TNvHttpStatusCode::scServiceUnavailable);
  EXPECT_EQ(X.Response.RetryAfter(), 3);
  std::vector<std::string> Cookies;
  for (const String &C : X.Response.Cookies()) {
    Cookies.push_back(U8(C));
  }
  EXPECT_EQ(Cookies, (std::vector<std::string>{"first=1", "Path=/"}));
  // Repeated header lines stay separate items in Headers, so the two Set-Cookie lines are counted
  // one by one.
  Integer SetCookies = 0;
  for (Integer I = 0; I < X.Response.Headers().Count(); ++I) {
    SetCookies += SameText(X.Response.Headers().Item(I).Key, u"Set-Cookie") ? 1 : 0;
  }
  EXPECT_EQ(SetCookies, 2);
}

TEST_F(HttpPeerTest, ServerSeesTheHeadAsBuilt) {
  TNvHttpRequestHead R;
  R.SetAddress(Url("/echo/a b/c.txt;p=1?q=x y#fragment"));
  R.Accept = u"*/*";
  R.UserAgent = u"quillonar-test";
  R.Cookies = {u"a=1", u"b=2"};
  R.Headers.Add(u"X-Extra", u"yes");
  TExchange X(R);
  ASSERT_EQ(X.Response.StatusNumber(), 200);
  const std::string Echo = U8(X.Response.ReadAsString());
  // The whole head is compared, so the order of the lines matters as well. Blanks in path and
  // query become %20, the semicolon part stays as it is, the fragment is not sent, and the cookies
  // are joined by a semicolon without a blank.
  EXPECT_EQ(Echo, "GET /echo/a%20b/c.txt;p=1?q=x%20y HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Peer->Port()) +
                      "\r\nConnection: keep-alive\r\nAccept: */*\r\nCookie: a=1;b=2\r\nX-Extra: yes\r\n"
                      "User-Agent: quillonar-test\r\n\r\n");
}

TEST_F(HttpPeerTest, BasicCredentials) {
  const std::pair<const char16_t *, Integer> Cases[] = {{u"pw", 200}, {u"wrong", 401}};
  for (const auto &[Password, Status] : Cases) {
    SCOPED_TRACE(U8(Password));
    TNvHttpRequestHead R;
    R.SetAddress(Url("/basic"));
    // The credentials are set before the first request and go out with it. There is one exchange
    // and no challenge to answer, so a 200 shows that the server received them unasked.
    R.Credentials.UserName = u"user";
    R.Credentials.Password = Password;
    TExchange X(R);
    EXPECT_EQ(X.Response.StatusNumber(), Status);
  }
}

TEST_F(HttpPeerTest, DigestAnswersTheServersChallenge) {
  for (const char *Alg : {"MD5", "SHA-256", "SHA-512-256"}) {
    SCOPED_TRACE(Alg);
    // The target carries a resource, parameters and a query: the server checks uri against it.
    const String Address = Url((std::string("/digest/") + Alg + "/index.html;v=2?x=1&y=a b").c_str());
    TNvHttpRequestHead R;
    R.SetAddress(Address);
    R.Credentials.UserName = u"Mufasa";
    R.Credentials.Password = u"Circle of Life";
    String Challenge;
    {
      // The first exchange has a scope of its own, so just the challenge text outlives it and the
      // second request runs over a new connection.
      TExchange First(R);
      ASSERT_EQ(First.Response.StatusNumber(), 401);
      Challenge = First.Response.WWWAuthenticate();
    }
    // Takes the challenge into R, so the head built for the second exchange carries the digest
    // answer. The server's reply names the algorithm it checked.
    ASSERT_TRUE(R.ProcessAuthenticationChallenge(Challenge)) << U8(Challenge);
    TExchange Second(R);
    EXPECT_EQ(U8(Second.Response.ReadAsString()), std::string("digest ok ") + Alg);
    EXPECT_EQ(Second.Response.StatusNumber(), 200);
  }
}

TEST(HttpPeerIPv6, BracketedLiteralHost) {
  TPeer Peer(true);
  if (!Peer.Started() || Peer.Port() == 0) {
    // Under CI a missing python3 is a failure, but a host without an IPv6 loopback is skipped
    // there too. That is why the two causes are told apart here.
    if (UnderCI() && !Peer.Started()) {
      FAIL() << "python3 is missing (Debian package python3)";
    }
    GTEST_SKIP() << "no IPv6 loopback to listen on";
  }
  TNvHttpRequestHead R;
  R.SetAddress(u"http://[::1]:" + IntToStr(Peer.Port()) + u"/echo");
  // The brackets belong to the URL and not to the address, so HostName drops them for the connect.
  // The Host line has to show them again.
  EXPECT_EQ(U8(R.HostName()), "::1");
  TExchange X(R, TIPVersion::ivIPv6);
  ASSERT_EQ(X.Response.StatusNumber(), 200);
  const std::string Echo = U8(X.Response.ReadAsString());
  EXPECT_NE(Echo.find("\r\nHost: [::1]:" + std::to_string(Peer.Port()) + "\r\n"), std::string::npos) << Echo;
}

// ---- The client request against the peer -------------------------------------------------

std::string Body(TNvHttpWebResponse &R) { return U8(R.ReadAsString()); }

TEST_F(HttpPeerTest, RequestFollowsRedirectsUpToTheLimit) {
  {
    TNvHttpWebRequest R(Url("/redirect/50"));
    auto Resp = R.GetResponse();
    EXPECT_EQ(Resp->StatusNumber(), 200);
    EXPECT_EQ(Body(*Resp), "arrived");
    // A path-only Location keeps scheme, host and the explicit port.
    EXPECT_EQ(U8(Resp->ResponseUri), U8(Url("/redirect/0")));
  }
  {
    TNvHttpWebRequest R(Url("/redirect/51"));
    try {
      R.GetResponse();
      FAIL() << "the fifty-first redirect was followed";
    } catch (const HttpException &E) {
      // Fifty redirects are followed and the next one is raised as an error that carries the
      // status of the reply that was not followed.
      EXPECT_EQ(E.Code(), 302);
    }
    // A request that ended in an exception must not be left marked as running.
    EXPECT_FALSE(R.Executing());
  }
}

TEST_F(HttpPeerTest, CredentialsAndCookiesStayWithTheirOrigin) {
  // "localhost" is another origin than "127.0.0.1", though the same peer answers.
  TNvHttpWebRequest R(Url("/away/") + IntToStr(Peer->Port()));
  R.Head().Credentials.UserName = u"user";
  R.Head().Credentials.Password = u"pw";
  R.Head().Cookies.push_back(u"mine=1");
  // A header set by hand has to be dropped at the change of origin just like the one made from
  // Credentials.
  R.Head().Headers.Add(u"Authorization", u"Bearer token-for-the-first-origin");
  auto Resp = R.GetResponse();
  ASSERT_EQ(Resp->StatusNumber(), 200);
  const std::string Echo = Body(*Resp);
  // Shows first that the redirected request did arrive at the second origin. Without it the two
  // checks for missing headers could pass on an unrelated reply.
  EXPECT_NE(Echo.find("GET /echo-away HTTP/1.1"), std::string::npos) << Echo;
  EXPECT_EQ(Echo.find("Authorization"), std::string::npos) << Echo;
  EXPECT_EQ(Echo.find("Cookie"), std::string::npos) << Echo;
}

TEST_F(HttpPeerTest, UseProxyIsNotFollowed) {
  TNvHttpWebRequest R(Url("/useproxy"));
  try {
    R.GetResponse();
    FAIL() << "305 was followed";
  } catch (const HttpException &E) {
    EXPECT_EQ(E.Code(), 305);
  }
  // The address named by the reply must not have become the proxy of the request either.
  EXPECT_TRUE(R.Head().Proxy.Address.empty());
}

TEST_F(HttpPeerTest, RequestReconnectsOnGatewayErrors) {
  struct TCase {
    const char *Path;
    Integer MaxReconnects;
    Integer Expected;  // 200 or the status raised
  };
  // Rows a and b have reconnections to spare and succeed. Row c is allowed a single one, gets a
  // gateway error again and has it raised as 502.
  const TCase Cases[] = {
      {"/flaky/a/1/502", 10, 200},
      {"/flaky/b/1/504", 10, 200},
      {"/flaky/c/2/502", 1, 502},
      {"/busy/d", 10, 200},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Path);
    TNvHttpWebRequest R(Url(C.Path));
    R.MaximumAutomaticReconnections = C.MaxReconnects;
    try {
      auto Resp = R.GetResponse();
      // Reached when GetResponse returned normally, so a row that expects an error fails here
      // instead of passing unnoticed.
      EXPECT_EQ(C.Expected, 200);
      EXPECT_EQ(Resp->StatusNumber(), 200);
      EXPECT_EQ(Body(*Resp).rfind("after ", 0), 0u);
    } catch (const HttpException &E) {
      EXPECT_EQ(E.Code(), C.Expected);
    }
  }
  // A Retry-After longer than the read/write time-out is not waited for.
  TNvHttpWebRequest R(Url("/busy/e"));
  // With a time-out of 0 the wait that the server asks for is too long, so the 503 is raised at
  // once. Row /busy/d above keeps the default time-out and is retried.
  R.SetReadWriteTimeout(0);
  try {
    R.GetResponse();
    FAIL() << "503 was retried";
  } catch (const HttpException &E) {
    EXPECT_EQ(E.Code(), 503);
  }
}

TEST_F(HttpPeerTest, RequestAnswersDigestOnceAndReportsTheServerMessage) {
  {
    TNvHttpWebRequest R(Url("/digest/SHA-256"));
    R.Head().Credentials.UserName = u"Mufasa";
    R.Head().Credentials.Password = u"Circle of Life";
    // One call covers the whole exchange: the 401, the answer to its challenge and the final
    // reply.
    auto Resp = R.GetResponse();
    EXPECT_EQ(Body(*Resp), "digest ok SHA-256");
  }
  {
    // A wrong password: the second 401 is not answered again.
    TNvHttpWebRequest R(Url("/digest/MD5"));
    R.Head().Credentials.UserName = u"Mufasa";
    R.Head().Credentials.Password = u"wrong";
    try {
      R.GetResponse();
      FAIL();
    } catch (const HttpException &E) {
      // The refusal reaches the caller as 403 and not as 401, together with the server's own
      // explanation.
      EXPECT_EQ(E.Code(), 403);
      EXPECT_EQ(U8(E.ServerMessage()), "response differs");
    }
  }
  {
    TNvHttpWebRequest R(Url("/missing"));
    // A status on this list comes back as an ordinary response whose body can be read, instead of
    // being raised as an exception.
    R.SetAllowedStatuses({404});
    auto Resp = R.GetResponse();
    EXPECT_EQ(Resp->StatusNumber(), 404);
    EXPECT_EQ(Body(*Resp), "no such path");
  }
}

TEST_F(HttpPeerTest, RequestSendsBodiesByLengthChunksAndForm) {
  {
    TNvHttpWebRequest R(Url("/body"));
    R.Head().Method = TNvRequestMethod::rmPOST;
    R.Head().ContentType = u"application/x-www-form-urlencoded";
    // Each entry is split at its first equals sign and both sides are encoded, so q=a&b=c becomes
    // q=a%26b%3Dc. An entry without that sign gets none. Blanks turn into plus signs, other
    // characters into their UTF-8 bytes, and the tilde is encoded while star, hyphen, dot and
    // underscore are not.
    R.WriteAsStringParams({u"name=J\u00f6rg M\u00fcller", u"q=a&b=c", u"flag", u"emoji=\U0001F600*-._~"});
    // The length is that of the encoded text, so it can be set just after the parameters have been
    // written.
    R.Head().ContentLength = static_cast<Int64>(R.ReadBuffer().size());
    auto Resp = R.GetResponse();
    EXPECT_EQ(Body(*Resp), "name=J%C3%B6rg+M%C3%BCller&q=a%26b%3Dc&flag&emoji=%F0%9F%98%80*-._%7E");
    EXPECT_EQ(U8(Resp->GetResponseHeader(u"X-Content-Type")), "application/x-www-form-urlencoded");
  }
  {
    // 40000 bytes from a stream in pieces of 16384.
    std::string Data(40000, 'x');
    for (size_t I = 0; I < Data.size(); ++I) {
      Data[I] = static_cast<char>('a' + I % 26);
    }
    TNvBytesStream Stream;
    Stream.WriteBuffer(Data.data(), static_cast<Integer>(Data.size()));
    // Writing has moved the position to the end of the data. It goes back to the start so that the
    // request reads all 40000 bytes.
    Stream.SetPosition(0);
    TNvHttpWebRequest R(Url("/body"));
    R.Head().Method = TNvRequestMethod::rmPOST;
    R.SetSendChunked(true);
    R.RequestStream = &Stream;
    auto Resp = R.GetResponse();
    // Two full pieces make 32768 bytes, which leaves 40000 - 32768 = 7232 for the last.
    EXPECT_EQ(U8(Resp->GetResponseHeader(u"X-Framing")), "chunked 16384,16384,7232");
    EXPECT_EQ(Body(*Resp), Data);
  }
  {
    // Pieces from the callback until it hands out none.
    const std::string Parts[] = {"first,", "second,", "third"};
    size_t Next = 0;
    TNvHttpWebRequest R(Url("/body"));
    R.Head().Method = TNvRequestMethod::rmPUT;
    R.SetSendChunked(true);
    // Next is captured by reference and so counts the calls. The pointers handed out lead into
    // Parts, which outlives the request. The fourth call reports a count of 0 and thereby ends the
    // body.
    R.OnGetNextChunkData = [&](TNvHttpWebRequest &, const Byte *&Buffer, Integer &Count) {
      Count = Next < 3 ? static_cast<Integer>(Parts[Next].size()) : 0;
      Buffer = Next < 3 ? reinterpret_cast<const Byte *>(Parts[Next].data()) : nullptr;
      ++Next;
    };
    R.Head().Method = TNvRequestMethod::rmPOST;
    auto Resp = R.GetResponse();
    EXPECT_EQ(U8(Resp->GetResponseHeader(u"X-Framing")), "chunked 6,7,5");
    EXPECT_EQ(Body(*Resp), "first,second,third");
  }
  {
    // A POST without a length fails before anything is sent; so does a GET with one.
    TNvHttpWebRequest Post(Url("/body"));
    Post.Head().Method = TNvRequestMethod::rmPOST;
    EXPECT_THROW(Post.GetResponse(), HttpException);
    TNvHttpWebRequest Get(Url("/length"));
    // A length of 0 is still a length that was set, which a GET may not have. Leaving it unset is
    // a different state.
    Get.Head().ContentLength = 0;
    EXPECT_THROW(Get.GetResponse(), HttpException);
  }
}

TEST_F(HttpPeerTest, LineBreaksFromOutsideNeverReachTheHead) {
  // Text from a connection string or a redirect that tries to add lines of its own.
  const char16_t *Injected[] = {u"x\r\nX-Injected: 1", u"x\nX-Injected: 1", u"x\rX-Injected: 1"};
  for (const char16_t *Value : Injected) {
    TNvHttpWebRequest R(Url("/echo"));
    R.Head().UserAgent = Value;
    EXPECT_THROW(R.GetResponse(), HttpException);
    TNvHttpWebRequest H(Url("/echo"));
    H.Head().Headers.Add(u"X-Ok", Value);
    EXPECT_THROW(H.GetResponse(), HttpException);
  }
  // An address is checked as soon as it is given, so the constructor throws. Values placed
  // directly in the fields are found later, when the request is sent.
  EXPECT_THROW(TNvHttpWebRequest(u"http://127.0.0.1\r\nX-Injected: 1/echo"), HttpException);
  TNvHttpRequestHead Head;
  Head.SetAddress(Url("/echo"));
  // Assigning Host directly goes past the check in SetAddress, so building the head has to check
  // it again.
  Head.Host = u"h\r\nX-Injected: 1";
  EXPECT_THROW(Head.Head(), HttpException);
}

// ---- Through a real proxy -----------------------------------------------------------------

std::string FindTinyproxy() {
  // Tries the usual places in this order and takes the first file that may be executed. An empty
  // result means that none was found.
  for (const char *P : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", "/usr/local/bin/tinyproxy"}) {
    if (access(P, X_OK) == 0) {
      return P;
    }
  }
  return {};
}

int FreePort() {
  int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof(A);
  int Port = 0;
  // Binding to port 0 makes the kernel pick a free port. The socket is then closed so that the
  // proxy can bind the number itself. A failure gives 0.
  if (bind(S, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0 &&
      getsockname(S, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
    Port = ntohs(A.sin_port);
  }
  close(S);
  return Port;
}

// TTinyproxy: tinyproxy in the foreground with Basic authentication.
class TTinyproxy {
 public:
  explicit TTinyproxy(const std::string &Binary) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char Template[] = "/tmp/qn-http-tinyproxy-XXXXXX";
    if (mkdtemp(Template) == nullptr) {
      return;
    }
    FDir = Template;
    FPort = FreePort();
    const std::string Conf = FDir + "/tinyproxy.conf";
    // The temporary stream is closed at the end of this statement, so the file is completely
    // written before the proxy starts and reads it.
    std::ofstream(Conf) << "Port " << FPort << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\nMaxClients 8\n"
                        << "LogLevel Error\nLogFile \"" << FDir << "/tinyproxy.log\"\nDisableViaHeader Yes\n"
                        << "BasicAuth quser qsecret\n";
    // When run as root, tinyproxy is told to switch to the user nobody, who then needs write
    // access to the directory for the log file.
    if (geteuid() == 0) {
      chmod(FDir.c_str(), 0777);
      std::ofstream(Conf, std::ios::app) << "User nobody\nGroup nogroup\n";
    }
    // With -d the proxy does not detach, so FPid is the proxy itself and the SIGTERM in the
    // destructor reaches it.
    const char *Argv[] = {Binary.c_str(), "-d", "-c", Conf.c_str(), nullptr};
    if (posix_spawn(&FPid, Binary.c_str(), nullptr, nullptr, const_cast<char **>(Argv), environ) != 0) {
      FPid = -1;
      return;
    }
    // Tries to connect for up to 600 times 50 ms, about 30 seconds. FReady is set at the first
    // success and stays false if the proxy does not come up.
    for (int I = 0; I < 600; ++I) {
      TRkVioTcp Probe(nullptr, u"", u"127.0.0.1", FPort, TIPVersion::ivIPv4);
      if (Probe.TryConnect()) {
        FReady = true;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~TTinyproxy() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      // Waits for the proxy to end before the directory with its log file is removed.
      waitpid(FPid, &Status, 0);
    }
    if (!FDir.empty()) {
      int R = std::system(("rm -rf '" + FDir + "'").c_str());
      (void)R;
    }
  }
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }

 private:
  std::string FDir;
  int FPort = 0;
  pid_t FPid = -1;
  bool FReady = false;
};

TEST_F(HttpPeerTest, RequestThroughTinyproxyTunnelKeepsProxyCredentialsFromTheOrigin) {
  const std::string Binary = FindTinyproxy();
  if (Binary.empty()) {
    if (UnderCI()) {
      FAIL() << "tinyproxy is missing (Debian package tinyproxy)";
    }
    GTEST_SKIP() << "tinyproxy is missing: install the Debian package tinyproxy";
  }
  TTinyproxy Proxy(Binary);
  ASSERT_TRUE(Proxy.Ready()) << "tinyproxy did not start";
  auto Through = [&](const char *Path, const char16_t *Password) {
    auto R = std::make_unique<TNvHttpWebRequest>(Url(Path));
    R->Head().Proxy.Address = u"127.0.0.1";
    R->Head().Proxy.Port = Proxy.Port();
    R->Head().Proxy.Credentials().UserName = u"quser";
    R->Head().Proxy.Credentials().Password = Password;
    return R;
  };
  {
    auto R = Through("/echo", u"qsecret");
    auto Resp = R->GetResponse();
    ASSERT_EQ(Resp->StatusNumber(), 200);
    const std::string Echo = Body(*Resp);
    // The origin sees a bare path in the request line and not the full URL that a plain proxy
    // request carries.
    EXPECT_EQ(Echo.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << Echo;
    EXPECT_EQ(Echo.find("Proxy-"), std::string::npos) << Echo;
    EXPECT_EQ(Echo.find("Port:"), std::string::npos) << Echo;
  }
  {
    // Redirects and a body through the tunnel too.
    auto R = Through("/redirect/2", u"qsecret");
    EXPECT_EQ(Body(*R->GetResponse()), "arrived");
    auto P = Through("/body", u"qsecret");
    P->Head().Method = TNvRequestMethod::rmPOST;
    P->WriteBuffer(TBytes{'o', 'k'});
    // Has to match the two bytes written above, as a POST without a length is refused.
    P->Head().ContentLength = 2;
    EXPECT_EQ(Body(*P->GetResponse()), "ok");
  }
  {
    auto R = Through("/echo", u"wrong");
    try {
      R->GetResponse();
      FAIL() << "a wrong proxy password passed";
    } catch (const HttpException &E) {
      // Either status counts as a refusal of the proxy password.
      EXPECT_TRUE(E.Code() == 401 || E.Code() == 407) << E.Code();
    }
  }
}

// ---- The pool with real connections ------------------------------------------------------

TEST_F(HttpPeerTest, PooledRequestsReuseOneConnectionPerParameterSet) {
  // The body is read to its end and both the response and the request are gone when Get returns,
  // so the connection is back in its pool before the next call.
  auto Get = [&](const char *Path, bool Trust) {
    TNvHttpWebRequest R(Url(Path));
    R.SetConnectionGroupName(u"pool-test");
    R.SSLOptions.SetTrustServerCertificate(Trust);
    auto Resp = R.GetResponse();
    const std::string Echo = Body(*Resp);
    return Echo;
  };
  Get("/echo", false);
  Get("/echo", false);
  // FindPool compares whole parameter sets, so this one must repeat what a default request uses,
  // down to the time-out and the proxy settings. One field that differs would find no pool.
  TNvSecureConnectionParameters P;
  P.ConnectionGroupName = u"pool-test";
  P.Hostname = u"127.0.0.1";
  P.Port = Peer->Port();
  P.Timeout = 15;
  P.ProxyOptions.SetPort(8080);
  P.ProxyOptions.SetDenyHttp(true);
  TNvConnectionPool *Pool = TNvConnectionPoolManager::FindPool(P);
  ASSERT_NE(Pool, nullptr);
  // Two requests one after the other leave a single idle connection, so the second reused that of
  // the first.
  EXPECT_EQ(Pool->PooledConnectionsCount(), 1);
  // Relaxed trust is a pool of its own: the verified pool's connection is not lent to it.
  Get("/echo", true);
  EXPECT_EQ(TNvConnectionPoolManager::PoolCount(), 2);
  EXPECT_EQ(Pool->PooledConnectionsCount(), 1);
  // Removes the pools, so the pointer in Pool is not used after this.
  TNvConnectionPoolManager::Shutdown();
  EXPECT_EQ(TNvConnectionPoolManager::PoolCount(), 0);
}

}  // namespace
}  // namespace qn
