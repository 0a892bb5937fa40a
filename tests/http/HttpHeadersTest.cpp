// The request head a request sends, its header list, and the Basic and Digest answers.
#include <gtest/gtest.h>

#include <cstring>

#include "http/NvHttpHeaders.h"
#include "http/support/DigestChallengeFuzz.h"

namespace qn {
namespace {

std::string U8(const String &S) { return StringToUtf8(S); }

TEST(HttpRequestHead, HeadsByteForByte) {
  struct Case {
    const char *Name;
    std::function<void(TNvHttpRequestHead &)> Setup;
    const char *Head;
  };
  const Case Cases[] = {
      {"plain GET keeps the connection",
       [](TNvHttpRequestHead &R) { R.SetAddress(u"http://example.org/a/b.txt?x=1#frag"); },
       "GET /a/b.txt?x=1 HTTP/1.1\r\nHost: example.org\r\nConnection: keep-alive\r\n\r\n"},
      {"port and no keep-alive with Upgrade",
       [](TNvHttpRequestHead &R) {
         R.SetAddress(u"example.org:8080");
         R.SetConnection(u"Upgrade");
         R.SetKeepAlive(false);
         R.Upgrade = u"websocket";
       },
       "GET / HTTP/1.1\r\nHost: example.org:8080\r\nUpgrade: websocket\r\nConnection: Upgrade, close\r\n\r\n"},
      {"every property in its place",
       [](TNvHttpRequestHead &R) {
         R.SetAddress(u"https://h/p;x=1");
         R.Method = TNvRequestMethod::rmPOST;
         R.ProtocolVersion = TNvVersion(1, 0);
         R.Host = u"virtual";
         R.CachePolicy.Level = TNvRequestCacheLevel::clNoCacheNoStore;
         R.Credentials.UserName = u"Aladdin";
         R.Credentials.Password = u"open sesame";
         R.Date = 34644.0 + 32029.5 / 86400.0;  // 1994-11-06 08:53:49.5
         R.TransferEncoding = u"gzip";
         R.Accept = u"*/*";
         R.Expect = u"100-continue";
         R.From = u"me@h";
         R.IfModifiedSince = 34644.0 + 32029.5 / 86400.0;
         R.Range = u"bytes=0-9";
         R.Referer = u"http://r/";
         R.Cookies = {u"a=1", u"b=2"};
         R.ContentType = u"text/plain";
         R.ContentLength = 5;
         R.Headers.Add(u"X-One", u"1");
         R.Headers.Add(u"X-One", u"2");
         R.UserAgent = u"agent/1";
       },
       "POST /p;x=1 HTTP/1.0\r\nHost: virtual\r\nCache-Control: no-store,no-cache\r\nPragma: no-cache\r\n"
       "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nConnection: keep-alive\r\n"
       "Date: Sun, 06 Nov 1994 08:53:49 GMT\r\nTransfer-Encoding: gzip\r\nAccept: */*\r\nExpect: 100-continue\r\n"
       "From: me@h\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:53:49 GMT\r\nRange: bytes=0-9\r\nReferer: http://r/\r\n"
       "Cookie: a=1;b=2\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nX-One: 1\r\nX-One: 2\r\n"
       "User-Agent: agent/1\r\n\r\n"},
      {"GET never carries Content-Type or Content-Length",
       [](TNvHttpRequestHead &R) {
         R.SetAddress(u"http://h/");
         R.ContentType = u"text/plain";
         R.ContentLength = 3;
         R.CachePolicy.Level = TNvRequestCacheLevel::clReload;
       },
       "GET / HTTP/1.1\r\nHost: h\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: keep-alive\r\n\r\n"},
      {"chunked sending leaves Content-Length out",
       [](TNvHttpRequestHead &R) {
         R.SetAddress(u"http://h/up");
         R.Method = TNvRequestMethod::rmPUT;
         R.ContentLength = 10;
         R.SendChunked = true;
         R.TransferEncoding = u"chunked";
       },
       "PUT /up HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"URL credentials become Basic", [](TNvHttpRequestHead &R) { R.SetAddress(u"http://user:pw@h/"); },
       "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpwdw==\r\nConnection: keep-alive\r\n\r\n"},
      {"spaces and bytes outside ASCII are percent-encoded",
       [](TNvHttpRequestHead &R) { R.SetAddress(u"http://h/a b/c\u00e9.txt?q=x y#no frag"); },
       "GET /a%20b/c%C3%A9.txt?q=x%20y HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"},
      {"a CR LF in the URL cannot start a header",
       [](TNvHttpRequestHead &R) { R.SetAddress(u"http://h/x\r\nEvil: 1"); },
       "GET /x%0D%0AEvil:%201 HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"},
      {"IPv6 literal host", [](TNvHttpRequestHead &R) { R.SetAddress(u"http://[::1]:8080/x"); },
       "GET /x HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: keep-alive\r\n\r\n"},
      {"through an HTTP proxy",
       [](TNvHttpRequestHead &R) {
         R.SetAddress(u"https://h:443/x");
         R.Proxy.Address = u"proxy";
         R.Proxy.Credentials().UserName = u"pu";
         R.Proxy.Credentials().Password = u"pp";
         R.UserAgent = u"ua";
         R.Accept = u"*/*";
       },
       "GET /x HTTP/1.1\r\nHost: h:443\r\nProxy-Connection: keep-alive\r\nPort: 443\r\n"
       "Proxy-Authorization: Basic cHU6cHA=\r\nConnection: keep-alive\r\nAccept: */*\r\nUser-Agent: ua\r\n\r\n"},
      {"the request's own CONNECT to the proxy",
       [](TNvHttpRequestHead &R) {
         R.SetAddress(u"https://h/x");
         R.Proxy.Address = u"proxy";
         R.Proxy.Credentials().UserName = u"pu";
         R.Proxy.Credentials().Password = u"pp";
         R.UserAgent = u"ua";
         R.Accept = u"*/*";
         R.SavedMethod = TNvRequestMethod::rmGET;
         R.Method = TNvRequestMethod::rmCONNECT;
       },
       "CONNECT h:443 HTTP/1.1\r\nHost: h\r\nProxy-Connection: keep-alive\r\nPort: 443\r\n"
       "Proxy-Authorization: Basic cHU6cHA=\r\nUser-Agent: ua\r\n\r\n"},
      {"a SOCKS proxy adds nothing",
       [](TNvHttpRequestHead &R) {
         R.SetAddress(u"http://h/");
         R.Proxy.Address = u"proxy";
         R.Proxy.SocksVersion = TRkSocksVersion::svSocks5;
       },
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvHttpRequestHead R;
    C.Setup(R);
    EXPECT_EQ(R.Head(), C.Head);
    // The header list's text form is the same block.
    EXPECT_EQ(U8(R.Headers.ToString()), U8(R.HeaderBlock()));
  }
}

TEST(HttpRequestHead, ConnectionItems) {
  TNvHttpRequestHead R;
  R.SetAddress(u"http://h/");
  R.UpdateConnectionHeader();
  EXPECT_EQ(U8(R.Connection()), "keep-alive");
  R.SetKeepAlive(false);
  EXPECT_EQ(U8(R.Connection()), "close");
  R.SetConnection(u"Upgrade, keep-alive");
  R.UpdateConnectionHeader();
  EXPECT_EQ(U8(R.Connection()), "Upgrade, close");
  R.SetKeepAlive(true);
  EXPECT_EQ(U8(R.Connection()), "Upgrade, keep-alive");
  EXPECT_EQ(U8(R.HostName()), "h");
  R.SetAddress(u"https://[fe80::1]/");
  EXPECT_EQ(U8(R.HostName()), "fe80::1");
  EXPECT_EQ(R.PortNo(), 443);
  R.SetAddress(u"h");
  EXPECT_EQ(U8(R.Url().Scheme), "http:");
  EXPECT_EQ(R.PortNo(), 80);
  R.SetAddress(u"https://h:8443/");
  EXPECT_EQ(R.PortNo(), 8443);
  EXPECT_THROW(R.SetAddress(u"http://h:port/"), EConvertError);
}

// Every method's word on the request line, and whether its request carries a body (a body
// sent with GET or CONNECT breaks servers and proxies; one left out of PUT loses data).
TEST(HttpRequestMethod, WordsAndBodies) {
  struct TCase {
    TNvRequestMethod Method;
    const char *Word;
    bool Body;
  };
  static const TCase Cases[] = {
      {TNvRequestMethod::rmGET, "GET", false},        {TNvRequestMethod::rmHEAD, "HEAD", false},
      {TNvRequestMethod::rmOPTIONS, "OPTIONS", true}, {TNvRequestMethod::rmPOST, "POST", true},
      {TNvRequestMethod::rmPUT, "PUT", true},         {TNvRequestMethod::rmDELETE, "DELETE", true},
      {TNvRequestMethod::rmTRACE, "TRACE", true},     {TNvRequestMethod::rmCONNECT, "CONNECT", false},
      {TNvRequestMethod::rmPATCH, "PATCH", true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Word);
    EXPECT_EQ(U8(RequestMethodText(C.Method)), C.Word);
    EXPECT_EQ(MethodSendsBody(C.Method), C.Body);
  }
}

TEST(HttpHeaders, ReservedRequestHeaders) {
  TNvHttpRequestHead R;
  for (const char16_t *Name : {u"content-type", u"Host", u"USER-AGENT", u"Port", u"Proxy-Connection", u"Cookie"}) {
    SCOPED_TRACE(U8(Name));
    try {
      R.Headers.Add(Name, u"x");
      ADD_FAILURE() << "accepted";
    } catch (const Exception &E) {
      EXPECT_EQ(std::string(E.what()),
                "The '" + U8(Name) + "' header must be modified using the appropriate property or method");
    }
  }
  EXPECT_EQ(R.Headers.Count(), 0);
  R.Headers.Add(u"Authorization", u"Bearer t");
  R.Headers.Add(u"X-Custom", u"1");
  EXPECT_EQ(R.Headers.Count(), 2);

  std::vector<std::string> Seen;
  R.Headers.SetOnCheckNewHeader([&Seen](const String &Key, const String &) {
    Seen.push_back(U8(Key));
    if (Key == u"X-Refused") {
      throw Exception("refused");
    }
  });
  R.Headers.Add(u"content-type", u"text/plain");
  EXPECT_THROW(R.Headers.Add(u"X-Refused", u"1"), Exception);
  EXPECT_EQ(Seen, (std::vector<std::string>{"content-type", "X-Refused"}));
  EXPECT_EQ(R.Headers.Count(), 3);
}

TEST(HttpHeaders, TextForm) {
  TNvWebResponseHeaderCollection H;
  H.SetText(u"A=1\r\nA=2\nNoValue\r\nB=x=y\r\n");
  ASSERT_EQ(H.Count(), 4);
  EXPECT_EQ(U8(H.Item(0).Value), "1");
  EXPECT_EQ(U8(H.Item(1).Value), "2");
  EXPECT_EQ(U8(H.Item(2).Key), "NoValue");
  EXPECT_EQ(U8(H.Item(3).Value), "x=y");
  EXPECT_EQ(U8(H.Text()), "A=1\r\nA=2\r\nNoValue=\r\nB=x=y\r\n");
  EXPECT_EQ(U8(H.ToString()), "A: 1\r\nA: 2\r\nNoValue: \r\nB: x=y\r\n");
  EXPECT_EQ(U8(H.GetName(u"a")), "1");
}

TEST(HttpAuth, BasicToken) {
  EXPECT_EQ(U8(BasicToken(u"Aladdin", u"open sesame")), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(U8(BasicToken(u"test", u"123\u00a3")), "dGVzdDoxMjPCow==");  // RFC 7617 section 2.1
}

// RFC 7616 section 3.9: the server's challenge, the client's pinned nonce and the answer.
TEST(HttpAuth, DigestAnswersMatchRfc7616) {
  struct Case {
    const char *Name;
    const char16_t *Url;
    const char16_t *User;
    const char16_t *Password;
    const char16_t *Challenge;
    const char16_t *CNonce;
    const char *Authorization;
  };
  const Case Cases[] = {
      {"MD5", u"http://www.example.org/dir/index.html", u"Mufasa", u"Circle of Life",
       u"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
       u"nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
       u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       u"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", qop=auth, nc=00000001, "
       "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", response=\"8ca523f5e9506fed4657c9700eebdbec\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", algorithm=MD5"},
      {"SHA-256", u"http://www.example.org/dir/index.html", u"Mufasa", u"Circle of Life",
       u"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
       u"nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
       u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       u"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", qop=auth, nc=00000001, "
       "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
       "response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", algorithm=SHA-256"},
      // Section 3.9.2 prints hashes that do not follow from its own inputs (a reported erratum);
      // these are the values its inputs give under section 3.4.4, checked with Python's hashlib.
      {"SHA-512-256 with userhash", u"http://api.example.org/doe.json", u"J\u00e4s\u00f8n Doe", u"Secret, or not?",
       u"Digest realm=\"api@example.org\", qop=\"auth\", algorithm=SHA-512-256, "
       u"nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
       u"opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", charset=UTF-8, userhash=true",
       u"NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v",
       "Digest username=\"793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b\", "
       "realm=\"api@example.org\", uri=\"/doe.json\", nonce=\"5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK\", "
       "qop=auth, nc=00000001, cnonce=\"NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v\", "
       "response=\"3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5\", "
       "opaque=\"HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS\", algorithm=SHA-512-256, userhash=true"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TNvHttpRequestHead R;
    R.SetAddress(C.Url);
    R.Credentials.UserName = C.User;
    R.Credentials.Password = C.Password;
    const String CNonce = C.CNonce;
    R.SetClientNonce([CNonce](const TNvHttpRequestHead::THashText &) { return CNonce; });
    ASSERT_TRUE(R.ProcessAuthenticationChallenge(C.Challenge));
    EXPECT_EQ(U8(R.Headers.GetName(u"Authorization")), C.Authorization);
    EXPECT_EQ(R.Credentials.AuthenticationType, TNvWebAuthenticationType::watDigest);
    // No Basic header any more; the Digest answer goes out as an added header.
    const std::string Block = U8(R.HeaderBlock());
    EXPECT_EQ(Block.find("Basic"), std::string::npos);
    EXPECT_NE(Block.find(std::string("Authorization: ") + C.Authorization + "\r\n"), std::string::npos);
  }
}

TEST(HttpAuth, DigestUriIsTheWholeTarget) {
  TNvHttpRequestHead R;
  R.SetAddress(u"http://h/dir/file.html;p=1?q=a b#frag");
  R.Credentials.UserName = u"u";
  R.Credentials.Password = u"p";
  R.SetClientNonce([](const TNvHttpRequestHead::THashText &H) { return H(u"fixed"); });
  ASSERT_TRUE(R.ProcessAuthenticationChallenge(u"Digest realm=\"r\", nonce=\"n\", qop=auth"));
  const std::string A = U8(R.Headers.GetName(u"Authorization"));
  EXPECT_NE(A.find("uri=\"/dir/file.html;p=1?q=a%20b\""), std::string::npos) << A;
  // MD5 of "fixed" as the client nonce; no algorithm item when the challenge named none.
  EXPECT_NE(A.find("cnonce=\"cec315e3d0975e5cc2811d5d8725f149\""), std::string::npos) << A;
  EXPECT_EQ(A.find("algorithm"), std::string::npos);
  EXPECT_EQ(A.find("userhash"), std::string::npos);
  // A second challenge replaces the answer in place.
  ASSERT_TRUE(R.ProcessAuthenticationChallenge(u"Digest realm=\"r2\", nonce=\"n2\", qop=auth"));
  EXPECT_EQ(R.Headers.Count(), 1);
  EXPECT_NE(U8(R.Headers.GetName(u"Authorization")).find("realm=\"r2\""), std::string::npos);
  // The random client nonce is the hash of random bytes: 32 hexadecimal digits for MD5.
  TNvHttpRequestHead Random;
  Random.SetAddress(u"http://h/");
  ASSERT_TRUE(Random.ProcessAuthenticationChallenge(u"Digest realm=\"r\", nonce=\"n\", qop=auth"));
  const std::string RA = U8(Random.Headers.GetName(u"Authorization"));
  const size_t P = RA.find("cnonce=\"");
  ASSERT_NE(P, std::string::npos);
  EXPECT_EQ(RA.find('"', P + 8) - (P + 8), 32u);
}

TEST(HttpAuth, ChallengesNotAnswered) {
  for (const char16_t *Challenge :
       {u"Basic realm=\"r\"", u"Digest", u"Digest   ", u"Digest realm=\"r\", nonce=\"n\"",
        u"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int, auth\"", u"Digest realm=\"r\", qop=auth, algorithm=SHA-1",
        u"Digest realm=\"r\", qop=auth, algorithm=MD5-sess", u"Bearer x"}) {
    SCOPED_TRACE(U8(Challenge));
    TNvHttpRequestHead R;
    R.SetAddress(u"http://h/");
    R.Credentials.UserName = u"u";
    R.Credentials.Password = u"p";
    EXPECT_FALSE(R.ProcessAuthenticationChallenge(Challenge));
    EXPECT_EQ(R.Headers.Count(), 0);
    EXPECT_EQ(R.Credentials.AuthenticationType, TNvWebAuthenticationType::watBasic);
  }
  TNvHttpRequestHead R;
  R.SetAddress(u"http://h/");
  EXPECT_TRUE(R.ProcessAuthenticationChallenge(u"DIGEST realm=\"r\", qop=AUTH, algorithm=sha-256"));
}

// The fuzz target's seeds: answered and refused challenges, quoting and escapes, broken
// lists and repeated or empty items.
TEST(HttpAuth, DigestChallengeFuzzSeeds) {
  const char *const Seeds[] = {
      "Digest realm=\"r\", nonce=\"n\", qop=auth",
      "Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=SHA-256, opaque=\"o\", userhash=true",
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\", algorithm=SHA-512-256",
      "Digest realm=\"a\\\"b\", nonce=\"\\\\\", qop=auth",
      "Digest realm=\"unterminated, nonce=n, qop=auth",
      "Digest realm=, nonce=, qop=auth",
      "Digest ,,,, qop=auth,,",
      "Digest qop=auth qop=auth",
      "Digest realm=\"r\"\r\nX-Injected: 1, nonce=\"n\", qop=auth",
      "Digest realm=\"\xff\xfe\", nonce=\"\xc3\x28\", qop=auth",
      "Basic realm=\"r\"",
      "Digest",
      "",
      "=",
      "Digest =\"\"",
  };
  for (const char *S : Seeds) {
    SCOPED_TRACE(S);
    EXPECT_EQ(test::CheckDigestChallenge(reinterpret_cast<const uint8_t *>(S), std::strlen(S)), "");
  }
}

}  // namespace
}  // namespace qn
