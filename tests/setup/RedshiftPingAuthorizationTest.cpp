// The exchange's own parts: the AWS URI encoding, the Signature Version 4 presigned query
// checked by an independent signer written here over libcrypto, the cluster and region of a
// server name, and the reading of the AWS answers.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "setup/RedshiftPingAuthorization.h"
#include "setup/RkXml.h"

namespace qn {
namespace {

std::string U8(const String &S) { return StringToUtf8(S); }

// ---- An independent Signature Version 4 check, as AWS documents it -------------------------

std::string HexOf(const unsigned char *Data, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string R;
  for (size_t I = 0; I < Size; ++I) {
    // High half first: the byte 0xAF becomes "af". Signature Version 4 wants lower-case hex here,
    // unlike the escapes made by Encode.
    R += Digits[Data[I] >> 4];
    R += Digits[Data[I] & 15];
  }
  return R;
}

std::string Sha256(const std::string &Text) {
  unsigned char D[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(Text.data()), Text.size(), D);
  return HexOf(D, sizeof D);
}

// Returns the raw digest, not hex, because the key derivation feeds each result in as the next
// key.
std::string Hmac(const std::string &Key, const std::string &Text) {
  // Room for the largest digest OpenSSL has; Len tells how much is used, 32 bytes for SHA-256.
  unsigned char D[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  HMAC(EVP_sha256(), Key.data(), static_cast<int>(Key.size()), reinterpret_cast<const unsigned char *>(Text.data()),
       Text.size(), D, &Len);
  return std::string(reinterpret_cast<const char *>(D), Len);
}

// Encode: RFC 3986 unreserved characters stay, every other byte is %XX.
std::string Encode(const std::string &S) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string R;
  // Unsigned, because isalnum is undefined for negative values, which bytes of a UTF-8 sequence
  // could be as plain char.
  for (unsigned char C : S) {
    if (isalnum(C) || C == '-' || C == '_' || C == '.' || C == '~') {
      R += static_cast<char>(C);
    } else {
      R += '%';
      R += Digits[C >> 4];
      R += Digits[C & 15];
    }
  }
  return R;
}

// Decode: as a server reads a query: %XX escapes, and "+" a blank.
std::string Decode(const std::string &S) {
  std::string R;
  for (size_t I = 0; I < S.size(); ++I) {
    // An escape needs two hex digits after the sign; a lone or malformed one is kept as it stands.
    if (S[I] == '%' && I + 2 < S.size() && isxdigit(static_cast<unsigned char>(S[I + 1])) &&
        isxdigit(static_cast<unsigned char>(S[I + 2]))) {
      R += static_cast<char>(std::stoi(S.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      R += S[I] == '+' ? ' ' : S[I];
    }
  }
  return R;
}

// TSigned: a presigned query taken apart and checked the way the service checks it.
struct TSigned {
  std::map<std::string, std::string> Params;  // decoded
  std::string Signature;
  std::string Expected;
  std::string CanonicalQuery;
  std::string SentQuery;  // without the signature
};

// Takes the query apart, rebuilds the canonical request from the decoded values and signs it with
// Secret. The result is compared by the caller, not here: Signature is what was sent, Expected
// what it ought to be.
TSigned Verify(const std::string &Query, const std::string &Host, const std::string &Secret) {
  TSigned S;
  std::vector<std::pair<std::string, std::string>> Pairs;
  size_t Start = 0;
  // For "a=1&b=2", of length 7, Start runs 0, 4, 8 and then stops. Since End becomes the size at
  // the last item, Start always ends up past it.
  while (Start <= Query.size()) {
    size_t End = Query.find('&', Start);
    if (End == std::string::npos) {
      End = Query.size();
    }
    const std::string Item = Query.substr(Start, End - Start);
    const size_t Eq = Item.find('=');
    const std::string Name = Decode(Item.substr(0, Eq));
    const std::string Value = Eq == std::string::npos ? "" : Decode(Item.substr(Eq + 1));
    // The signature cannot cover itself, so it stays out of both the canonical and the sent query.
    if (Name == "X-Amz-Signature") {
      S.Signature = Value;
    } else {
      S.Params[Name] = Value;
      // Encoded afresh from the decoded text, so a wrong escape in the query shows up as a
      // different canonical string and is not copied along.
      Pairs.emplace_back(Encode(Name), Encode(Value));
      S.SentQuery += (S.SentQuery.empty() ? "" : "&") + Item;
    }
    Start = End + 1;
  }
  // Sorted after encoding, since the signature is defined over the order of the encoded names,
  // with the value deciding between equal names.
  std::sort(Pairs.begin(), Pairs.end());
  for (const auto &P : Pairs) {
    S.CanonicalQuery += (S.CanonicalQuery.empty() ? "" : "&") + P.first + "=" + P.second;
  }
  const std::string Credential = S.Params["X-Amz-Credential"];
  const std::string Scope = Credential.substr(Credential.find('/') + 1);
  const std::string Date = Scope.substr(0, 8);
  // For ASIAEXAMPLE/20150830/us-west-2/redshift/aws4_request the scope starts at the date. The
  // date takes 8 characters and a slash, so the region starts at 9 and runs to the slash at 18,
  // which gives us-west-2.
  const std::string Region = Scope.substr(9, Scope.find('/', 9) - 9);
  // Method, path, query, the one signed header, a blank line, the list of signed headers and the
  // hash of an empty body, each on its own line. A single missing line break changes the
  // signature.
  const std::string Canonical = "GET\n/\n" + S.CanonicalQuery + "\nhost:" + Host + "\n\nhost\n" + Sha256("");
  const std::string ToSign = "AWS4-HMAC-SHA256\n" + S.Params["X-Amz-Date"] + "\n" + Scope + "\n" + Sha256(Canonical);
  // The order date, region, service, terminator is fixed. The service is written out, so this
  // check fits only queries signed for redshift.
  std::string Key = Hmac("AWS4" + Secret, Date);
  Key = Hmac(Key, Region);
  Key = Hmac(Key, "redshift");
  Key = Hmac(Key, "aws4_request");
  const std::string Mac = Hmac(Key, ToSign);
  S.Expected = HexOf(reinterpret_cast<const unsigned char *>(Mac.data()), Mac.size());
  return S;
}

TEST(AwsSigning, UriEncodingKeepsOnlyTheUnreservedCharacters) {
  // Text is escaped by its UTF-8 bytes. The last character before the empty row is a surrogate
  // pair in UTF-16 and must be joined first: it gives four bytes, not two groups of three.
  const std::pair<const char16_t *, const char *> Cases[] = {
      {u"AZaz09-._~", "AZaz09-._~"},
      {u"a b", "a%20b"},
      {u"!$'()*@", "%21%24%27%28%29%2A%40"},
      {u"+/=&%#?:", "%2B%2F%3D%26%25%23%3F%3A"},
      {u"\u00e9\u20ac", "%C3%A9%E2%82%AC"},
      {u"\U0001F600", "%F0%9F%98%80"},
      {u"", ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.second);
    EXPECT_EQ(U8(AwsUriEncode(C.first)), C.second);
  }
}

// Checks the key derivation alone against the published AWS example, so a fault in it can be told
// from one in building the query.
TEST(AwsSigning, SigningKeyOfTheDocumentedExample) {
  const TBytes Key = SigV4SigningKey(u"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", u"20150830", u"us-east-1", u"iam");
  EXPECT_EQ(HexOf(Key.data(), Key.size()), "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

TEST(AwsSigning, PresignedQueryRecomputedIndependently) {
  TAwsCredentials C;
  C.AccessKeyId = u"ASIAEXAMPLE";
  // Secret and token hold slashes, plus signs and equals signs. The secret must be used as it is,
  // while the token travels in the query and must be escaped.
  C.SecretAccessKey = u"wJal/K7+bPx=secret";
  C.SessionToken = u"FwoG+ZXIvYXdz/EJr=//token==";
  struct TCase {
    const char16_t *User;
    const char16_t *Database;
  };
  // Values that the form encoding or a looser set of kept characters would sign wrongly.
  const TCase Cases[] = {
      {u"joe", u"dev"},
      {u"joe doe", u"my db"},
      {u"o'neil!$(x)*@corp", u"d~b"},
      {u"j\u00f6rg+1/2=3&4", u"\u6570\u636e"},
  };
  for (const TCase &T : Cases) {
    SCOPED_TRACE(U8(T.User));
    // The parameters are given out of order, with ClusterIdentifier last, so the function has to
    // sort them itself. The time 1440938160 is 2015-08-30 12:36:00 UTC, and 604800 seconds are
    // seven days.
    const String Query =
        SigV4PresignedQuery({{u"Action", u"GetClusterCredentials"},
                             {u"DbUser", T.User},
                             {u"DbName", T.Database},
                             {u"ClusterIdentifier", u"examplecluster"}},
                            u"redshift.us-west-2.amazonaws.com", u"us-west-2", u"redshift", C, 1440938160, 604800);
    // The host is signed too, so it must be the same text as in the call above.
    const TSigned S = Verify(U8(Query), "redshift.us-west-2.amazonaws.com", U8(C.SecretAccessKey));
    EXPECT_EQ(S.Signature, S.Expected);
    // The query must be sent just as it was signed, with the same order and escapes; the signature
    // check alone would not show a difference, because Verify sorts and encodes again.
    EXPECT_EQ(S.SentQuery, S.CanonicalQuery);
    EXPECT_EQ(S.Params.at("DbUser"), U8(T.User));
    EXPECT_EQ(S.Params.at("DbName"), U8(T.Database));
    EXPECT_EQ(S.Params.at("X-Amz-Security-Token"), U8(C.SessionToken));
    EXPECT_EQ(S.Params.at("X-Amz-Date"), "20150830T123600Z");
    EXPECT_EQ(S.Params.at("X-Amz-Credential"), "ASIAEXAMPLE/20150830/us-west-2/redshift/aws4_request");
    EXPECT_EQ(S.Params.at("X-Amz-Expires"), "604800");
    EXPECT_EQ(S.Params.at("X-Amz-SignedHeaders"), "host");
    EXPECT_EQ(S.Params.at("X-Amz-Algorithm"), "AWS4-HMAC-SHA256");
    const std::string Q = U8(Query);
    EXPECT_NE(Q.find("X-Amz-Credential=ASIAEXAMPLE%2F20150830%2Fus-west-2%2Fredshift%2Faws4_request"),
              std::string::npos);
    EXPECT_NE(Q.find("X-Amz-Security-Token=FwoG%2BZXIvYXdz%2FEJr%3D%2F%2Ftoken%3D%3D"), std::string::npos);
  }
}

TEST(PingAuthProvider, ClusterAndRegionOfTheServerName) {
  struct TCase {
    const char16_t *Server;
    const char *Cluster;
    const char *Region;
    const char *Host;
  };
  const TCase Cases[] = {
      {u"examplecluster.abc123xyz789.us-west-2.redshift.amazonaws.com", "examplecluster", "us-west-2",
       "redshift.us-west-2.amazonaws.com"},
      {u"c1.x.eu-central-1.REDSHIFT.amazonaws.com", "c1", "eu-central-1", "redshift.eu-central-1.amazonaws.com"},
      {u"cluster.example.com", "cluster", "", "redshift..amazonaws.com"},
      {u"a.redshift.amazonaws.com", "a", "", "redshift..amazonaws.com"},
      {u"localhost", "", "", "redshift..amazonaws.com"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(U8(C.Server));
    TPingAuthProvider P;
    P.SetRedshiftServerName(C.Server);
    EXPECT_EQ(U8(P.RedshiftCluster()), C.Cluster);
    EXPECT_EQ(U8(P.RedshiftRegion()), C.Region);
    EXPECT_EQ(U8(P.RedshiftHost()), C.Host);
  }
  TPingAuthProvider P;
  P.SetRedshiftServerName(u"c.x.us-east-1.redshift.amazonaws.com");
  // A set endpoint takes the place of the host built from the region; its scheme is dropped and
  // its port kept.
  P.Endpoints.Redshift = u"http://127.0.0.1:8123";
  EXPECT_EQ(U8(P.RedshiftHost()), "127.0.0.1:8123");
}

// Picks the credential elements at any depth and in document order, and skips the rest, such as
// Expiration or Code. Names match in any letter case but keep their spelling, repeats are all
// kept, and an empty element gives an empty value. An empty answer gives no pairs and no
// exception.
TEST(PingAuthProvider, ReadsTheAnswerElements) {
  struct TCase {
    const char *Answer;
    std::vector<std::string> Pairs;
  };
  const TCase Cases[] = {
      {"<AssumeRoleWithSAMLResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">\r\n"
       "<AssumeRoleWithSAMLResult><Credentials>\r\n"
       "  <AccessKeyId>ASIA1</AccessKeyId>\r\n  <SecretAccessKey>s/e+c=</SecretAccessKey>\r\n"
       "  <SessionToken>t&amp;k</SessionToken>\r\n  <Expiration>2030-01-01T00:00:00Z</Expiration>\r\n"
       "</Credentials><Subject>someone</Subject></AssumeRoleWithSAMLResult></AssumeRoleWithSAMLResponse>",
       {"AcklqaVrpMx=WOHP0", "SecretAccessKey=s/e+c=", "SessionToken=t&k"}},
      // Blanks inside a value belong to it.
      {"<R><DbUser>IAM:joe doe</DbUser><DbPassword>p;w=&quot;d&quot;</DbPassword></R>",
       {"DbUser=IAM:joe doe", "DbPassword=p;w=\"d\""}},
      {"<R><DbUser>a</DbUser><DbUser>b</DbUser></R>", {"DbUser=a", "DbUser=b"}},
      {"<R><dbuser>x</dbuser><DbPassword></DbPassword></R>", {"dbuser=x", "DbPassword="}},
      {"<ErrorResponse><Error><Code>Denied</Code></Error></ErrorResponse>", {}},
      {"", {}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Answer);
    TPingAuthProvider P;
    std::vector<std::string> Got;
    for (const String &S : P.ParseOAuthResponse(Utf8ToString(C.Answer), true)) {
      Got.push_back(U8(S));
    }
    EXPECT_EQ(Got, C.Pairs);
  }
  TPingAuthProvider P;
  const std::vector<String> Two = P.ParseOAuthResponse(u"<R><DbUser>a</DbUser><DbUser>b</DbUser></R>", true);
  // With a repeated name the first pair wins.
  EXPECT_EQ(ParamValue(Two, u"DbUser"), u"a");
  // A comment that never ends is an error, so a cut-off answer is not taken for one without
  // credentials.
  EXPECT_THROW(P.ParseOAuthResponse(u"<R><!-- cut", true), XmlException);
}

TEST(PingAuthProvider, FormDecoding) {
  // Decoding is one pass: %2B becomes a plus sign and is not turned into a blank afterwards.
  // %C3%A9 has to be gathered as two bytes before it is read as one character. Incomplete or
  // non-hex escapes stay as they are.
  const std::pair<const char16_t *, const char16_t *> Cases[] = {
      {u"PHNh%2BbWw%3D", u"PHNh+bWw="}, {u"a+b", u"a b"}, {u"%C3%A9", u"\u00e9"}, {u"100%", u"100%"}, {u"%zz", u"%zz"},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(FormDecode(C.first), C.second);
  }
}

}  // namespace
}  // namespace qn
