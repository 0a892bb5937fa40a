// The browser sign-in's loopback listener, driven by a socket client of the test's own on
// loopback: what it binds, which requests hand a result on (once), the reply page, the
// address it opens, and stopping while a browser connection is still open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/RedshiftPingAuthorization.h"
#include "setup/WebAuthorization.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

std::string U8(const String &S) { return StringToUtf8(S); }

int ConnectTo(const char *Address, int Port) {
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<uint16_t>(Port));
  inet_pton(AF_INET, Address, &A.sin_addr);
  if (connect(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

// ReadToEnd: what the listener sends until it closes (at most 10 s).
std::string ReadToEnd(int Fd) {
  std::string Got;
  const auto Until = std::chrono::steady_clock::now() + 10s;
  char Buffer[4096];
  while (std::chrono::steady_clock::now() < Until) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, 100) <= 0) {
      continue;
    }
    const ssize_t N = recv(Fd, Buffer, sizeof Buffer, 0);
    if (N <= 0) {
      break;
    }
    Got.append(Buffer, static_cast<size_t>(N));
  }
  return Got;
}

// Browse: one connection sending Chunks (20 ms apart), optionally ending its sending side,
// then reading the answer to the end.
std::string Browse(int Port, const std::vector<std::string> &Chunks, bool EndSending = false) {
  const int Fd = ConnectTo("127.0.0.1", Port);
  if (Fd < 0) {
    return "(no connection)";
  }
  for (size_t I = 0; I < Chunks.size(); ++I) {
    if (I > 0) {
      std::this_thread::sleep_for(20ms);
    }
    (void)send(Fd, Chunks[I].data(), Chunks[I].size(), MSG_NOSIGNAL);
  }
  if (EndSending) {
    shutdown(Fd, SHUT_WR);
  }
  std::string Answer = ReadToEnd(Fd);
  close(Fd);
  return Answer;
}

std::string Post(const std::string &Body, const std::string &Extra = "") {
  return "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n" + Extra +
         "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// TResults: what the listener handed on.
struct TResults {
  std::mutex Lock;
  std::vector<std::string> Texts;
  TOAuthCallbackProc Proc() {
    return [this](const String &Text) {
      std::lock_guard<std::mutex> L(Lock);
      Texts.push_back(U8(Text));
    };
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> L(Lock);
    return Texts;
  }
};

const String BackUrl = u"https://example.test/back";

TEST(SignInListener, BindsTheLoopbackAddressOnly) {
  auto L = TOAuthThread::CreateInstance(BackUrl, {}, TPingAuthCallbackThread::Class());
  ASSERT_NE(L, nullptr);
  ASSERT_GT(L->LocalPort(), 0);
  sockaddr_in A{};
  socklen_t Len = sizeof A;
  ASSERT_EQ(getsockname(L->ListenSocket().GetSocket(), reinterpret_cast<sockaddr *>(&A), &Len), 0);
  char Text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &A.sin_addr, Text, sizeof Text), "127.0.0.1");
  EXPECT_EQ(ntohs(A.sin_port), L->LocalPort());
  // Another address of this machine does not reach it.
  ifaddrs *List = nullptr;
  ASSERT_EQ(getifaddrs(&List), 0);
  for (ifaddrs *I = List; I != nullptr; I = I->ifa_next) {
    if (I->ifa_addr == nullptr || I->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const auto *In = reinterpret_cast<const sockaddr_in *>(I->ifa_addr);
    if ((ntohl(In->sin_addr.s_addr) >> 24) == 127) {
      continue;
    }
    inet_ntop(AF_INET, &In->sin_addr, Text, sizeof Text);
    SCOPED_TRACE(Text);
    const int Fd = ConnectTo(Text, L->LocalPort());
    EXPECT_LT(Fd, 0);
    if (Fd >= 0) {
      close(Fd);
    }
  }
  freeifaddrs(List);
}

TEST(SignInListener, PortsInUseAreSkippedAndNoneFreeGivesNoListener) {
  auto Busy = TOAuthThread::CreateInstance(BackUrl, {}, TPingAuthCallbackThread::Class());
  ASSERT_NE(Busy, nullptr);
  const Integer Taken = Busy->LocalPort();
  EXPECT_EQ(TOAuthThread::CreateInstance(BackUrl, {Taken}, TPingAuthCallbackThread::Class()), nullptr);
  // A port that is free now: a listener of our own, stopped.
  Integer Free = 0;
  {
    auto Probe = TOAuthThread::CreateInstance(BackUrl, {}, TPingAuthCallbackThread::Class());
    ASSERT_NE(Probe, nullptr);
    Free = Probe->LocalPort();
  }
  auto Second = TOAuthThread::CreateInstance(BackUrl, {Taken, Free}, TPingAuthCallbackThread::Class());
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Second->LocalPort(), Free);
}

TEST(SignInListener, OnlyThePostedSamlResponseIsHandedOnOnce) {
  auto L = TOAuthThread::CreateInstance(BackUrl, {}, TPingAuthCallbackThread::Class());
  ASSERT_NE(L, nullptr);
  TResults Results;
  std::vector<String> Opened;
  L->StartOAuth(u"https://idp.test/start", Results.Proc(), [&Opened](const String &Url) { Opened.push_back(Url); });
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(U8(Opened[0]), "https://idp.test/start");
  const std::string Page = TOAuthCallbackThread::ReplyPage(BackUrl);
  EXPECT_EQ(Page,
            "HTTP/1.1 200 OK\r\n\r\n<html><head><meta http-equiv='refresh' content='10;url=https://example.test/back'>"
            "</head><body>Please return to the application.</body></html>");
  struct TCase {
    const char *What;
    std::vector<std::string> Chunks;
    bool EndSending;
  };
  // None of these is the request the sign-in waits for: each gets the page, none hands on.
  const TCase Ignored[] = {
      {"not HTTP", {"HELLO THERE\r\n\r\n"}, false},
      {"another method", {"PUT / HTTP/1.1\r\nContent-Length: 16\r\n\r\nSAMLResponse=abc"}, false},
      {"fewer than four bytes", {"GE"}, true},
      {"a GET with the field in its query", {"GET /?SAMLResponse=abc HTTP/1.1\r\nHost: localhost\r\n\r\n"}, false},
      {"an icon", {"GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n"}, false},
      {"the field in a header only", {Post("a=1", "X-Note: SAMLResponse=abc\r\n")}, false},
      {"the field name inside another", {Post("NotSAMLResponse=abc")}, false},
      {"a body cut short", {Post("SAMLResponse=abcdef").substr(0, Post("SAMLResponse=abcdef").size() - 3)}, true},
      {"a head that never ends", {"POST / HTTP/1.1\r\nHost: localhost\r\n"}, true},
  };
  for (const TCase &C : Ignored) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Browse(L->LocalPort(), C.Chunks, C.EndSending), Page);
    EXPECT_TRUE(Results.Take().empty());
  }
  // The form post, its head and body arriving in chunks.
  const std::string Body = "RelayState=r%2B1&SAMLResponse=PHNhbWw%2BPC9zYW1sPg%3D%3D&x=1";
  const std::string Request = Post(Body);
  const size_t Cut = Request.find("\r\n\r\n") + 2;
  EXPECT_EQ(Browse(L->LocalPort(), {Request.substr(0, Cut), Request.substr(Cut, 10), Request.substr(Cut + 10)}), Page);
  EXPECT_EQ(Results.Take(), std::vector<std::string>{"SAMLResponse=PHNhbWw%2BPC9zYW1sPg%3D%3D&x=1"});
  // A second post finds the result used up.
  EXPECT_EQ(Browse(L->LocalPort(), {Post("SAMLResponse=second")}), Page);
  EXPECT_EQ(Results.Take().size(), 1u);
}

TEST(SignInListener, StoppingEndsAnOpenBrowserConnection) {
  auto L = TOAuthThread::CreateInstance(BackUrl, {}, TPingAuthCallbackThread::Class());
  ASSERT_NE(L, nullptr);
  TResults Results;
  L->StartOAuth(u"x", Results.Proc(), [](const String &) {});
  const int Fd = ConnectTo("127.0.0.1", L->LocalPort());
  ASSERT_GE(Fd, 0);
  const std::string Head = "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nSAMLResponse=";
  ASSERT_EQ(send(Fd, Head.data(), Head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(Head.size()));
  std::this_thread::sleep_for(100ms);
  const auto Start = std::chrono::steady_clock::now();
  L.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
  // The connection is closed without a result.
  EXPECT_EQ(ReadToEnd(Fd).find("SAMLResponse"), std::string::npos);
  close(Fd);
  EXPECT_TRUE(Results.Take().empty());
}

// Connections that send nothing, as many as the listener serves at once, do not keep the
// browser's post out: the oldest of them makes room and is closed.
TEST(SignInListener, IdleConnectionsDoNotKeepTheBrowserOut) {
  auto L = TOAuthThread::CreateInstance(BackUrl, {}, TPingAuthCallbackThread::Class());
  ASSERT_NE(L, nullptr);
  TResults Results;
  L->StartOAuth(u"x", Results.Proc(), [](const String &) {});
  std::vector<int> Idle;
  for (size_t I = 0; I < TOAuthThreadManager::MaxCallbackThreads; ++I) {
    Idle.push_back(ConnectTo("127.0.0.1", L->LocalPort()));
    ASSERT_GE(Idle.back(), 0);
    std::this_thread::sleep_for(10ms);  // accepted in this order
  }
  std::this_thread::sleep_for(300ms);
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Browse(L->LocalPort(), {Post("SAMLResponse=s")}), TOAuthCallbackThread::ReplyPage(BackUrl));
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  EXPECT_EQ(Results.Take(), std::vector<std::string>{"SAMLResponse=s"});
  // The oldest idle connection was closed without a page; the newest is still open.
  EXPECT_EQ(ReadToEnd(Idle.front()), "");
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
  pollfd P{Idle.back(), POLLIN, 0};
  EXPECT_EQ(poll(&P, 1, 0), 0);
  for (int Fd : Idle) {
    close(Fd);
  }
}

// A connection that sends part of a request and then waits is answered and closed once the
// request's time limit has passed, without a result.
TEST(SignInListener, AHalfSentRequestEndsAtItsTimeLimit) {
  auto L = TOAuthThread::CreateInstance(BackUrl, {}, TPingAuthCallbackThread::Class());
  ASSERT_NE(L, nullptr);
  TResults Results;
  L->StartOAuth(u"x", Results.Proc(), [](const String &) {});
  const int Fd = ConnectTo("127.0.0.1", L->LocalPort());
  ASSERT_GE(Fd, 0);
  const std::string Head = "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\nSAMLResponse=";
  ASSERT_EQ(send(Fd, Head.data(), Head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(Head.size()));
  const auto Start = std::chrono::steady_clock::now();
  const auto Limit = std::chrono::seconds(TOAuthCallbackThread::RequestTimeLimitSeconds);
  std::string Got;
  char Buffer[4096];
  while (std::chrono::steady_clock::now() - Start < Limit + 5s) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, 100) <= 0) {
      continue;
    }
    const ssize_t N = recv(Fd, Buffer, sizeof Buffer, 0);
    if (N <= 0) {
      break;
    }
    Got.append(Buffer, static_cast<size_t>(N));
  }
  const auto Took = std::chrono::steady_clock::now() - Start;
  close(Fd);
  EXPECT_EQ(Got, TOAuthCallbackThread::ReplyPage(BackUrl));
  EXPECT_GT(Took, Limit - 1s);
  EXPECT_LT(Took, Limit + 3s);
  EXPECT_TRUE(Results.Take().empty());
}

// TQueryProvider: the base provider with the base connection threads (the query of a GET).
class TQueryProvider final : public TWebOAuthProvider {
 public:
  ~TQueryProvider() override { StopOAuth(); }

 protected:
  void FillRequestHeader(TRequestHeader &) override {}
  void StartInternalAuthorization(StringView, StringView, const std::vector<Integer> &) override {}
  void ProcessOAuthParams(const std::vector<String> &Params) override {
    FAuthResult = u"code=" + ParamValue(Params, u"code");
    TWebOAuthProvider::ProcessOAuthParams(Params);
  }
};

TEST(SignInProvider, OpensTheAddressWithTheLocalRedirectAndReportsErrors) {
  TQueryProvider P;
  std::vector<String> Opened;
  std::mutex Lock;
  std::vector<String> Shown;
  std::vector<String> Results;
  P.UrlOpener = [&Opened](const String &Url) { Opened.push_back(Url); };
  P.OnMessage = [&](const String &Text) {
    std::lock_guard<std::mutex> G(Lock);
    Shown.push_back(Text);
  };
  P.OnAuthorization = [&](const String &Text) {
    std::lock_guard<std::mutex> G(Lock);
    Results.push_back(Text);
  };
  // Percent escapes of the address stay; only "%s" takes the local redirect address.
  P.StartOAuth(u"https://idp.test/a%2Fb?redirect_uri=%s&x=%41", BackUrl, {});
  ASSERT_GT(P.LocalPort(), 0);
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(U8(Opened[0]),
            "https://idp.test/a%2Fb?redirect_uri=http://localhost:" + std::to_string(P.LocalPort()) + "&x=%41");
  const std::string Page = TOAuthCallbackThread::ReplyPage(BackUrl);
  // A request without a query hands nothing on and leaves the sign-in waiting.
  EXPECT_EQ(Browse(P.LocalPort(), {"GET /favicon.ico HTTP/1.1\r\n\r\n"}), Page);
  EXPECT_EQ(Browse(P.LocalPort(),
                   {"GET /?error=access_denied&error_description=User+cancelled HTTP/1.1\r\nHost: localhost\r\n\r\n"}),
            Page);
  {
    std::lock_guard<std::mutex> G(Lock);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(U8(Shown[0]), "Authorization error: access denied\r\nUser cancelled");
    // Processing goes on after the error is shown.
    ASSERT_EQ(Results.size(), 1u);
    EXPECT_EQ(U8(Results[0]), "code=");
  }
  // A new sign-in on the same listener takes one more result.
  P.StartOAuth(u"https://idp.test/again", BackUrl, {});
  EXPECT_EQ(Browse(P.LocalPort(), {"GET /cb?code=42&state=s#frag HTTP/1.1\r\n\r\n"}), Page);
  std::lock_guard<std::mutex> G(Lock);
  ASSERT_EQ(Results.size(), 2u);
  EXPECT_EQ(U8(Results[1]), "code=42");
  EXPECT_EQ(U8(P.AuthResult()), "code=42");
}

TEST(SignInProvider, FlatJsonAnswersAndParameterLookUp) {
  TQueryProvider P;
  struct TCase {
    const char16_t *Answer;
    bool RemoveSpaces;
    std::vector<std::string> Pairs;
  };
  const TCase Cases[] = {
      {u"{\"access_token\": \"a b\",\r\n \"expires_in\": 3600}", true, {"access_token=ab", "expires_in=3600"}},
      {u"{\"error\": \"invalid grant\"}", false, {"error= invalid grant"}},
      {u"", true, {""}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(U8(C.Answer));
    std::vector<std::string> Got;
    for (const String &S : P.ParseOAuthResponse(C.Answer, C.RemoveSpaces)) {
      Got.push_back(U8(S));
    }
    EXPECT_EQ(Got, C.Pairs);
  }
  const std::vector<String> Params = {u"error_description=d", u"errorx=1", u"Error=2", u"error=3", u"error=4"};
  EXPECT_EQ(ParamValue(Params, u"error"), u"3");
  EXPECT_EQ(ParamValue(Params, u"error_description"), u"d");
  EXPECT_EQ(ParamValue(Params, u"missing"), u"");
}

TEST(SignInProvider, NoFreePortStartsNothing) {
  auto Busy = TOAuthThread::CreateInstance(BackUrl, {}, TPingAuthCallbackThread::Class());
  ASSERT_NE(Busy, nullptr);
  TPingAuthProvider P;
  int Opened = 0;
  int Shown = 0;
  P.UrlOpener = [&Opened](const String &) { ++Opened; };
  P.OnMessage = [&Shown](const String &) { ++Shown; };
  P.StartOAuth(u"https://idp.test/start", BackUrl, {Busy->LocalPort()});
  EXPECT_EQ(P.LocalPort(), 0);
  EXPECT_EQ(Opened, 0);
  EXPECT_EQ(Shown, 0);
}

}  // namespace
}  // namespace qn
