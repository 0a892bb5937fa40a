// The request head and the response reader against a real HTTP/1.1 server: Python's
// http.server, run here on a free loopback port (tests/http/integration/http_peer.py).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/NvHttpResponse.h"
#include "net/RkVioTcp.h"

extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;

std::string U8(const String &S) { return StringToUtf8(S); }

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
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    const char *Argv[] = {"python3", QN_HTTP_PEER_SCRIPT, IPv6 ? "--ipv6" : nullptr, nullptr};
    if (posix_spawnp(&FPid, "python3", &Actions, nullptr, const_cast<char **>(Argv), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Line;
    char C;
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
      for (int I = 0; I < 100 && waitpid(FPid, &Status, WNOHANG) == 0; ++I) {
        std::this_thread::sleep_for(20ms);
      }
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
    EXPECT_EQ(X.Response.ReadBuffer(Buffer.data(), 0, 100000), 5);
    EXPECT_EQ(std::string(Buffer.begin(), Buffer.begin() + 5), "pedia");
    EXPECT_EQ(X.Response.ReadBuffer(Buffer.data(), 0, 100000), 40000);
    EXPECT_EQ(X.Response.ReadBuffer(Buffer.data(), 0, 100000), 0);
    EXPECT_EQ(U8(X.Response.GetResponseHeader(u"X-Trailer")), "done");
    EXPECT_EQ(X.Response.ContentLength(), 40009);
  }
  {
    TNvHttpRequestHead R;
    R.SetAddress(Url("/close"));
    R.SetKeepAlive(false);
    TExchange X(R);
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
      TExchange First(R);
      ASSERT_EQ(First.Response.StatusNumber(), 401);
      Challenge = First.Response.WWWAuthenticate();
    }
    ASSERT_TRUE(R.ProcessAuthenticationChallenge(Challenge)) << U8(Challenge);
    TExchange Second(R);
    EXPECT_EQ(U8(Second.Response.ReadAsString()), std::string("digest ok ") + Alg);
    EXPECT_EQ(Second.Response.StatusNumber(), 200);
  }
}

TEST(HttpPeerIPv6, BracketedLiteralHost) {
  TPeer Peer(true);
  if (!Peer.Started() || Peer.Port() == 0) {
    if (UnderCI() && !Peer.Started()) {
      FAIL() << "python3 is missing (Debian package python3)";
    }
    GTEST_SKIP() << "no IPv6 loopback to listen on";
  }
  TNvHttpRequestHead R;
  R.SetAddress(u"http://[::1]:" + IntToStr(Peer.Port()) + u"/echo");
  EXPECT_EQ(U8(R.HostName()), "::1");
  TExchange X(R, TIPVersion::ivIPv6);
  ASSERT_EQ(X.Response.StatusNumber(), 200);
  const std::string Echo = U8(X.Response.ReadAsString());
  EXPECT_NE(Echo.find("\r\nHost: [::1]:" + std::to_string(Peer.Port()) + "\r\n"), std::string::npos) << Echo;
}

}  // namespace
}  // namespace qn
