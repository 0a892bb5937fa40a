// URL splitting, header-value tokens, versions and the small value classes.
#include <gtest/gtest.h>

#include "http/NvHttpParser.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

// Converts to UTF-8 so that the checks compare with narrow literals and a failed one prints
// readable text.
std::string U8(const String &S) { return StringToUtf8(S); }

// The table fixes which parts keep their delimiter: the scheme keeps its colon, the port its
// leading colon, and parameters, query and fragment their first sign, while user and password come
// bare. Without "//" there is no scheme, so "mailto:x" gives host "mailto" and port ":x". An empty
// path becomes "/" once there is a host.
TEST(HttpParser, ParseUrlSplitsEveryPart) {
  struct Case {
    const char16_t *Url;
    // The rows fill these members by position, so their order must match the columns of the table.
    const char16_t *Scheme, *User, *Password, *Host, *Port, *Path, *Resource, *Parameters, *Query, *Fragment;
  };
  // A dot anywhere in the path goes with splitting off the last segment, even if that segment has
  // none: "/dir.x/sub" gives "/dir.x/" and "sub", while "/a/b" stays whole as the path.
  static const Case Cases[] = {
      {u"https://u:p@h:8443/dir/file.txt;p=1?q=2#f", u"https:", u"u", u"p", u"h", u":8443", u"/dir/", u"file.txt",
       u";p=1", u"?q=2", u"#f"},
      {u"h", u"", u"", u"", u"h", u"", u"/", u"", u"", u"", u""},
      {u"/a/b", u"", u"", u"", u"", u"", u"/a/b", u"", u"", u"", u""},
      {u"http://h/dir.x/sub", u"http:", u"", u"", u"h", u"", u"/dir.x/", u"sub", u"", u"", u""},
      {u"http://h", u"http:", u"", u"", u"h", u"", u"/", u"", u"", u"", u""},
      {u"h:8080/path", u"", u"", u"", u"h", u":8080", u"/path", u"", u"", u"", u""},
      {u"mailto:x", u"", u"", u"", u"mailto", u":x", u"/", u"", u"", u"", u""},
      {u"http://user@h/a?x=1", u"http:", u"user", u"", u"h", u"", u"/a", u"", u"", u"?x=1", u""},
      {u"HTTP://h:81?#frag", u"HTTP:", u"", u"", u"h", u":81", u"/", u"", u"", u"?", u"#frag"},
      // A bracketed IPv6 literal is one host; the port follows the bracket.
      {u"http://[::1]:8080/x", u"http:", u"", u"", u"[::1]", u":8080", u"/x", u"", u"", u"", u""},
      {u"http://[fe80::1:2]/x", u"http:", u"", u"", u"[fe80::1:2]", u"", u"/x", u"", u"", u"", u""},
      {u"http://u:p@[::1]:9/", u"http:", u"u", u"p", u"[::1]", u":9", u"/", u"", u"", u"", u""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Url));
    const auto R = TNvHttpParser::ParseURL(C.Url);
    EXPECT_EQ(U8(R.Scheme), U8(C.Scheme));
    EXPECT_EQ(U8(R.User), U8(C.User));
    EXPECT_EQ(U8(R.Password), U8(C.Password));
    // NetworkLocation is the host alone, since credentials and port have members of their own.
    EXPECT_EQ(U8(R.NetworkLocation), U8(C.Host));
    EXPECT_EQ(U8(R.Port), U8(C.Port));
    EXPECT_EQ(U8(R.Path), U8(C.Path));
    EXPECT_EQ(U8(R.Resource), U8(C.Resource));
    EXPECT_EQ(U8(R.Parameters), U8(C.Parameters));
    EXPECT_EQ(U8(R.Query), U8(C.Query));
    EXPECT_EQ(U8(R.Fragment), U8(C.Fragment));
  }
}

// The lookup expects the scheme as ParseURL returns it, with the colon. "https" without one is
// treated like an unknown scheme and gives 80 instead of 443.
TEST(HttpParser, DefaultPortsBySchemeIgnoreCase) {
  const std::pair<const char16_t *, const char *> Cases[] = {
      {u"HTTPS:", "443"},  {u"gopher:", "70"}, {u"http:", "80"}, {u"wss:", "443"}, {u"ldap:", "389"},
      {u"whois++:", "63"}, {u"imap3:", "220"}, {u"foo:", "80"},  {u"", "80"},      {u"https", "80"}};
  for (const auto &[Scheme, Port] : Cases) {
    SCOPED_TRACE(U8(Scheme));
    EXPECT_EQ(U8(GetDefaultPort(Scheme)), Port);
  }
}

TEST(HttpParser, WordsAndTokens) {
  // Words are numbered from 1. Number 0 and numbers past the last word give an empty string, not
  // an error.
  EXPECT_EQ(U8(TNvHttpParser::NthWord(u"a,b,c", u',', 2)), "b");
  EXPECT_EQ(U8(TNvHttpParser::NthWord(u"a,b,c", u',', 3)), "c");
  EXPECT_EQ(U8(TNvHttpParser::NthWord(u"a,b,c", u',', 4)), "");
  EXPECT_EQ(U8(TNvHttpParser::NthWord(u"a,b,c", u',', 0)), "");
  EXPECT_EQ(U8(TNvHttpParser::NthWord(u"abc", u',', 1)), "abc");
  // NthWord cuts at the separator and trims nothing, unlike ParseTokens below.
  EXPECT_EQ(U8(TNvHttpParser::NthWord(u"a, b", u',', 2)), " b");
  // An empty word after a trailing separator counts, so "a," has two words, yet an empty text has
  // none.
  EXPECT_EQ(TNvHttpParser::WordsCount(u"a,", u','), 2);
  EXPECT_EQ(TNvHttpParser::WordsCount(u"", u','), 0);
  EXPECT_EQ(TNvHttpParser::WordsCount(u"abc", u','), 1);

  struct Case {
    const char16_t *Text;
    std::vector<std::string> Tokens;
  };
  // Tokens are trimmed, and empty ones at the start or between separators are kept. Nothing is
  // added after a final separator, so "a,b," gives two tokens, but the space in "a, " is enough to
  // make a last, empty one.
  const Case Cases[] = {{u"a,b,", {"a", "b"}},   {u",a", {"", "a"}},        {u"", {}},
                        {u" a ; b ", {"a ; b"}}, {u"a,,b", {"a", "", "b"}}, {u"a, ", {"a", ""}}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    std::vector<std::string> Got;
    for (const String &T : TNvHttpParser::ParseTokens(C.Text, u',')) {
      Got.push_back(U8(T));
    }
    EXPECT_EQ(Got, C.Tokens);
  }
  // The item comes first and the list second. Case is ignored and the list's items are trimmed,
  // but the item sought is not, so " close" does not match "close".
  EXPECT_TRUE(TNvHttpParser::ContainsItem(u"Close", u"keep-alive, close"));
  EXPECT_TRUE(TNvHttpParser::ContainsItem(u"chunked", u"gzip, Chunked "));
  EXPECT_FALSE(TNvHttpParser::ContainsItem(u"chunked", u"gzip"));
  EXPECT_FALSE(TNvHttpParser::ContainsItem(u" close", u"close"));
  EXPECT_FALSE(TNvHttpParser::ContainsItem(u"close", u""));

  String Key, Value;
  TNvHttpParser::ParseKeyValue(u"Content-Type :  text/html ", Key, Value);
  // Only the value is trimmed; the blank before the colon stays in the key, and a later lookup by
  // name has to include it.
  EXPECT_EQ(U8(Key), "Content-Type ");
  EXPECT_EQ(U8(Value), "text/html");
  // Key and Value still hold the last result here, so the empty Value shows that a line without a
  // colon clears it.
  TNvHttpParser::ParseKeyValue(u"NoColon", Key, Value);
  EXPECT_EQ(U8(Key), "NoColon");
  EXPECT_EQ(U8(Value), "");
  // The first colon ends the key, so those inside the URL stay in the value.
  TNvHttpParser::ParseKeyValue(u"Location: http://h:1/", Key, Value);
  EXPECT_EQ(U8(Value), "http://h:1/");
}

// If Old is in the list, New takes its place, or Old is removed when New is empty. If Old is
// missing, a non-empty New is appended after ", ", and an empty one leaves the header as it was.
TEST(HttpParser, AppendOrReplaceHeaderItem) {
  struct Case {
    const char16_t *Header, *Old, *New;
    const char *Result;
  };
  // Old is matched without regard to case, and the text around it is not tidied: removing "a" from
  // "a, b, c" leaves the blank before "b", and a trailing comma survives a replacement.
  static const Case Cases[] = {
      {u"", u"close", u"keep-alive", "keep-alive"},
      {u"Upgrade", u"close", u"keep-alive", "Upgrade, keep-alive"},
      {u"close", u"close", u"", ""},
      {u"a, b, c", u"b", u"", "a, c"},
      {u"a, b, c", u"a", u"", " b, c"},
      {u"a, b, c", u"b", u"X", "a, X, c"},
      {u"a, b, c", u"A", u"X", "X, b, c"},
      {u"a, b", u"b", u"", "a"},
      {u"a, b", u"B", u"X", "a, X"},
      {u"close", u"close", u"keep-alive", "keep-alive"},
      {u"a, b,", u"b", u"X", "a, X,"},
      {u"a,", u"x", u"", "a,"},
      {u"a", u"x", u"", "a"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Header) + " / " + U8(C.Old) + " / " + U8(C.New));
    EXPECT_EQ(U8(TNvHttpParser::AppendOrReplaceHeaderItem(C.Header, C.Old, C.New)), C.Result);
  }
}

TEST(HttpParser, ParseJSONArrayPairs) {
  struct Case {
    const char16_t *Text;
    std::vector<std::pair<std::string, std::string>> Pairs;
  };
  // Commas inside quotes do not split, and "a=1=2" divides at the last equals sign. An unclosed
  // quote drops its item and what follows but keeps earlier pairs. An item with an empty key is
  // dropped, one with an empty value is kept.
  const Case Cases[] = {
      {u"realm=\"r\", nonce=\"n1\"", {{"realm", "r"}, {"nonce", "n1"}}},
      {u"qop=\"auth, auth-int\", a=1", {{"qop", "auth, auth-int"}, {"a", "1"}}},
      {u"a=\"x\" , b=2", {{"a", "x\" "}, {"b", "2"}}},
      {u"{ \"a\": \"1\", \"b\":2 }", {{"a", "1"}, {"b", "2"}}},
      {u"\"a\" : 1", {{"a\" ", "1"}}},
      {u"{realm=\"r\", nonce=\"n1\"}", {{"realm", "r"}, {"nonce", "n1"}}},
      {u"", {}},
      {u"flag, x=1", {{"flag", ""}, {"x", "1"}}},
      {u"a=1=2", {{"a=1", "2"}}},
      {u"a=\"open, b=2", {}},
      {u"a=1, b=\"open", {{"a", "1"}}},
      {u"=1, b=2", {{"b", "2"}}},
      {u"a=, b=", {{"a", ""}, {"b", ""}}},
      {u"a=1, a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(U8(C.Text));
    const auto List = TNvHttpParser::ParseJSONArray(C.Text);
    // Copying the list into a vector compares count, order and repeated keys in one check.
    std::vector<std::pair<std::string, std::string>> Got;
    for (Integer I = 0; I < List->Count(); ++I) {
      Got.emplace_back(U8(List->Item(I).Key), U8(List->Item(I).Value));
    }
    EXPECT_EQ(Got, C.Pairs);
  }
}

TEST(HttpParser, VersionParseAndText) {
  struct Case {
    const char16_t *Text;
    Integer Major, Minor, Build, Revision;
    const char *Back;
  };
  // Parts that are not given stay -1, while a part given as empty reads as 0: "1..2" has minor 0
  // and build 2, and so prints as "1.0.2".
  static const Case Good[] = {{u"1.1", 1, 1, -1, -1, "1.1"},   {u"1.0", 1, 0, -1, -1, "1.0"},
                              {u"1..2", 1, 0, 2, -1, "1.0.2"}, {u"1.2.3.4", 1, 2, 3, 4, "1.2.3.4"},
                              {u".", 0, 0, -1, -1, "0.0"},     {u"134217727.0", 134217727, 0, -1, -1, "134217727.0"}};
  for (const Case &C : Good) {
    SCOPED_TRACE(U8(C.Text));
    TNvVersion V;
    V.Parse(C.Text);
    EXPECT_EQ(V.Major, C.Major);
    EXPECT_EQ(V.Minor, C.Minor);
    EXPECT_EQ(V.Build, C.Build);
    EXPECT_EQ(V.Revision, C.Revision);
    EXPECT_EQ(U8(V.ToString()), C.Back);
  }
  // Two to four parts made of digits are required. 134217728 is one above the largest value
  // accepted in the table above.
  for (const char16_t *Bad : {u"2", u"1.2.3.4.5", u"1.a", u"1.134217728", u"", u" 1.1", u"-1.1"}) {
    SCOPED_TRACE(U8(Bad));
    TNvVersion V;
    try {
      V.Parse(Bad);
      // Without this line a Parse that accepts the text would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError &E) {
      EXPECT_STREQ(E.what(), "Invalid version format");
    }
  }
  // ToString leaves out a part that is -1 but goes on to the next, so revision 5 follows minor 2
  // directly.
  EXPECT_EQ(U8(TNvVersion(1, 2, -1, 5).ToString()), "1.2.5");
  EXPECT_TRUE(TNvVersion(1, 1).IsEqual(TNvVersion(1, 1, -1, -1)));
  // An unset build is -1 and differs from a build of 0, so 1.1 and 1.1.0 are not equal.
  EXPECT_FALSE(TNvVersion(1, 1).IsEqual(TNvVersion(1, 1, 0)));
}

TEST(HttpParser, ValueClassesAssign) {
  TNvWebProxy Proxy;
  EXPECT_EQ(Proxy.Port, 8080);
  EXPECT_TRUE(Proxy.Address.empty());
  EXPECT_EQ(Proxy.SocksVersion, TRkSocksVersion::svNoSocks);
  TNvNetworkCredential Mine;
  Mine.UserName = u"u";
  Mine.Password = u"p";
  Mine.Domain = u"d";
  Mine.AuthenticationType = TNvWebAuthenticationType::watDigest;
  Proxy.SetCredentials(Mine);
  // Changing the source after SetCredentials shows that the proxy holds its own copy.
  Mine.UserName = u"changed";
  EXPECT_EQ(U8(Proxy.Credentials().UserName), "u");
  EXPECT_EQ(Proxy.Credentials().AuthenticationType, TNvWebAuthenticationType::watDigest);

  TNvWebProxy Copy;
  Proxy.Address = u"proxy";
  Proxy.Port = 3128;
  Copy.Assign(&Proxy);
  EXPECT_EQ(U8(Copy.Address), "proxy");
  EXPECT_EQ(Copy.Port, 3128);
  EXPECT_EQ(U8(Copy.Credentials().Domain), "d");
  auto Clone = Proxy.Clone();
  // The cast to a reference throws if the clone is not a TNvWebProxy, so this checks its type as
  // well as its port.
  EXPECT_EQ(dynamic_cast<TNvWebProxy &>(*Clone).Port, 3128);

  TNvVersion V;
  // Assign refuses an object of an unrelated class, and a null pointer, with ENvError.
  EXPECT_THROW(V.Assign(&Proxy), ENvError);
  EXPECT_THROW(Copy.Assign(&V), ENvError);
  EXPECT_THROW(Mine.Assign(nullptr), ENvError);
}

}  // namespace
}  // namespace qn
