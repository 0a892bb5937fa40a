/*
 * Builds the text a request sends before its body and answers Basic and Digest authentication.
 * SetAddress splits the URL into the parts that RequestTarget, HostName and HeaderBlock later
 * read, so it comes before them. Head joins the request line to HeaderBlock, which turns the
 * public properties, the connection state and the extra headers into lines through AddLine.
 * ProcessAuthenticationChallenge hashes the method and target that Head will send and stores its
 * answer among the extra headers, so the next Head carries it.
 */
#include "http/NvHttpHeaders.h"

#include <openssl/evp.h>

#include "base/RkFunctions.h"
#include "crypto/Base64.h"
#include "crypto/Hashes.h"
#include "crypto/Random.h"

namespace qn {

namespace {

// SHA-512/256 (FIPS 180-4), which Digest names "SHA-512-256".
class THash_SHA2_512_256 final : public TEvpHash {
 public:
  THash_SHA2_512_256() : TEvpHash(EVP_sha512_256()) {}
};

INvRandom &NonceRandom() {
  static TNvRandomLFSR Random;
  return Random;
}

String LowerHex(const TBytes &Bytes) {
  static const char16_t Digits[] = u"0123456789abcdef";
  String R;
  R.reserve(Bytes.size() * 2);
  for (uint8_t B : Bytes) {
    R += Digits[B >> 4];
    R += Digits[B & 15];
  }
  return R;
}

// QuotedValue: the inside of an RFC 7230 quoted-string.
String QuotedValue(StringView S) {
  String R;
  for (WideChar C : S) {
    // The backslash is escaped as well as the quote, or a value ending in one would swallow the
    // closing quote.
    if (C == u'"' || C == u'\\') {
      R += u'\\';
    }
    R += C;
  }
  return R;
}

// HeaderBlock writes these lines itself, so a copy among the extra headers could be sent twice.
// Authorization is absent from the table, which lets ProcessAuthenticationChallenge store its
// answer there.
constexpr const char16_t *ReservedRequestHeaders[] = {
    u"Accept",    u"Cache-Control",    u"Connection", u"Content-Length", u"Content-Type",      u"Cookie",
    u"Date",      u"Expect",           u"From",       u"Host",           u"If-Modified-Since", u"Port",
    u"Pragma",    u"Proxy-Connection", u"Range",      u"Referer",        u"Transfer-Encoding", u"Upgrade",
    u"User-Agent"};

bool HasLineBreak(StringView S) noexcept {
  return S.find(u'\r') != StringView::npos || S.find(u'\n') != StringView::npos || S.find(u'\0') != StringView::npos;
}

// AddLine: a CR, LF or NUL taken from outside text would end the line early and let the
// text add header lines or a second request of its own: such a line is refused.
void AddLine(String &Block, StringView Name, StringView Value) {
  if (HasLineBreak(Name) || HasLineBreak(Value)) {
    throw HttpException(u"Line break in the \"" + String(HasLineBreak(Name) ? StringView(u"?") : Name) +
                        u"\" header is not allowed");
  }
  Block += Name;
  Block += u": ";
  Block += Value;
  Block += u"\r\n";
}

}  // namespace

// ---- TNvRequestCachePolicy ----------------------------------------------------------

std::unique_ptr<TNvPersistent> TNvRequestCachePolicy::Clone() const {
  auto R = std::make_unique<TNvRequestCachePolicy>();
  R->Assign(this);
  return R;
}

void TNvRequestCachePolicy::Assign(const TNvPersistent *Source) {
  // A null Source or one of another class gives null here; RaiseAssignError must throw, since P is
  // read right after.
  const auto *P = dynamic_cast<const TNvRequestCachePolicy *>(Source);
  if (P == nullptr) {
    RaiseAssignError(Source);
  }
  Level = P->Level;
}

// ---- Header collections ---------------------------------------------------------------

String TNvWebHeaderCollection::ToString() const {
  String R;
  R.reserve(1024);
  for (Integer I = 0; I < Count(); ++I) {
    AddLine(R, Item(I).Key, Item(I).Value);
  }
  return R;
}

String TNvWebHeaderCollection::Text() const {
  String R;
  R.reserve(1024);
  for (Integer I = 0; I < Count(); ++I) {
    R += Item(I).Key + u"=" + Item(I).Value + u"\r\n";
  }
  return R;
}

// Lines are cut at LF and a CR before it is dropped; the last line needs no line end. The first
// "=" splits, so "a=b=c" gives name "a" and value "b=c". The old pairs go first, so when Add
// refuses a name, the list keeps just the lines before it.
void TNvWebHeaderCollection::SetText(StringView Value) {
  Clear();
  size_t Start = 0;
  while (Start < Value.size()) {
    size_t End = Value.find(u'\n', Start);
    const size_t Next = End == StringView::npos ? Value.size() : End + 1;
    if (End == StringView::npos) {
      End = Value.size();
    }
    StringView Line = Value.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == u'\r') {
      Line.remove_suffix(1);
    }
    const size_t Eq = Line.find(u'=');
    if (Eq == StringView::npos) {
      Add(String(Line), String());
    } else {
      Add(String(Line.substr(0, Eq)), String(Line.substr(Eq + 1)));
    }
    Start = Next;
  }
}

// Runs from Add before the pair is stored, so throwing keeps it out. An installed handler replaces
// the table check entirely and refuses a pair by throwing.
void TNvWebRequestHeaderCollection::CheckNewPair(const String &Key, const String &Value) {
  if (FOnCheckNewHeader) {
    FOnCheckNewHeader(Key, Value);
    return;
  }
  for (const char16_t *Name : ReservedRequestHeaders) {
    if (AnsiSameText(Key, Name)) {
      throw Exception(Format(u"The '%s' header must be modified using the appropriate property or method", Key));
    }
  }
}

// HeaderBlock also refreshes the owner's Connection value, so even this const call can change the
// request.
String TNvWebRequestHeaderCollection::ToString() const {
  return FOwner != nullptr ? FOwner->HeaderBlock() : TNvWebHeaderCollection::ToString();
}

// The pair is joined before encoding: "a" and "b" give the bytes 61 3A 62 and the token "YTpi".
String BasicToken(StringView UserName, StringView Password) {
  const AnsiString Plain = StringToUtf8(String(UserName) + u":" + String(Password));
  const TBytes Encoded = TBase64::Encode(reinterpret_cast<const uint8_t *>(Plain.data()), Plain.size());
  return AsciiToString(AnsiStringView(reinterpret_cast<const char *>(Encoded.data()), Encoded.size()));
}

// ---- TNvHttpRequestHead ---------------------------------------------------------------

TNvHttpRequestHead::TNvHttpRequestHead() {
  // Sixteen random bytes become 32 hexadecimal characters, which are then hashed with the
  // challenge's own algorithm, so the nonce is as long as that digest.
  FClientNonce = [](const THashText &H) {
    TBytes Random(16);
    NonceRandom().Random(Random, 0, Random.size());
    return H(LowerHex(Random));
  };
}

void TNvHttpRequestHead::SetAddress(StringView URL) {
  FAddress = Trim(URL);
  FUrl = TNvHttpParser::ParseURL(FAddress);
  for (WideChar C : FUrl.NetworkLocation + FUrl.Port) {
    if (C < 0x20 || C == 0x7F) {
      throw HttpException("Invalid host name in the URL");
    }
  }
  if (FUrl.Scheme.empty()) {
    FUrl.Scheme = u"http:";
  }
  // A URL with neither part leaves the credentials alone; with either one present both are
  // replaced, so "u@h" clears the password.
  if (!FUrl.User.empty() || !FUrl.Password.empty()) {
    Credentials.UserName = FUrl.User;
    Credentials.Password = FUrl.Password;
  }
  // A port that is not a number raises EConvertError rather than quietly taking the default.
  FPortNo = FUrl.Port.empty() ? StrToInt(GetDefaultPort(FUrl.Scheme)) : StrToInt(StringView(FUrl.Port).substr(1));
}

String TNvHttpRequestHead::HostName() const {
  const String &NL = FUrl.NetworkLocation;
  // The size check comes first because front and back need a non-empty string. "[::1]" gives
  // "::1"; the brackets stay in the URL part for the Host line and CONNECT.
  if (NL.size() >= 2 && NL.front() == u'[' && NL.back() == u']') {
    return NL.substr(1, NL.size() - 2);
  }
  return NL;
}

void TNvHttpRequestHead::SetKeepAlive(bool Value) {
  if (Value == FKeepAlive) {
    return;
  }
  FKeepAlive = Value;
  UpdateConnectionHeader();
}

// The opposite word is removed first, then the wanted one is replaced by itself or appended, so
// repeated calls add nothing. With keep-alive on, "Upgrade, close" becomes "Upgrade" and then
// "Upgrade, keep-alive".
void TNvHttpRequestHead::UpdateConnectionHeader() {
  if (FKeepAlive) {
    FConnection = TNvHttpParser::AppendOrReplaceHeaderItem(FConnection, u"close", u"");
    FConnection = TNvHttpParser::AppendOrReplaceHeaderItem(FConnection, u"keep-alive", u"keep-alive");
  } else {
    FConnection = TNvHttpParser::AppendOrReplaceHeaderItem(FConnection, u"keep-alive", u"");
    FConnection = TNvHttpParser::AppendOrReplaceHeaderItem(FConnection, u"close", u"close");
  }
}

bool TNvHttpRequestHead::HttpProxy() const noexcept {
  return !Proxy.Address.empty() && Proxy.SocksVersion == TRkSocksVersion::svNoSocks;
}

// The URL parts keep their delimiters, so joining them restores the text. A percent sign passes
// unchanged, which leaves escapes already in the URL alone, while "é" goes out as its UTF-8 bytes,
// "%C3%A9". The Digest hash uses this same text.
String TNvHttpRequestHead::RequestTarget() const {
  const String Target = Method == TNvRequestMethod::rmCONNECT
                            ? FUrl.NetworkLocation + u":" + IntToStr(FPortNo)
                            : FUrl.Path + FUrl.Resource + FUrl.Parameters + FUrl.Query;
  // Bytes that cannot stand in a request line are sent percent-encoded (RFC 3986 2.1).
  static const char16_t Digits[] = u"0123456789ABCDEF";
  String R;
  for (uint8_t B : StringToUtf8(Target)) {
    if (B <= 0x20 || B >= 0x7F) {
      R += u'%';
      R += Digits[B >> 4];
      R += Digits[B & 15];
    } else {
      R += static_cast<WideChar>(B);
    }
  }
  return R;
}

String TNvHttpRequestHead::HeaderBlock() {
  String B;
  B.reserve(1024);
  // Port holds its colon, so "h" and ":81" give "h:81"; a URL without a port sends the host alone.
  AddLine(B, u"Host", !Host.empty() ? Host : FUrl.NetworkLocation + FUrl.Port);
  if (HttpProxy() && !Tunnelled) {
    if (FKeepAlive) {
      AddLine(B, u"Proxy-Connection", u"keep-alive");
    }
    AddLine(B, u"Port", IntToStr(FPortNo));
    const TNvNetworkCredential &PC = Proxy.Credentials();
    if (!PC.UserName.empty() && !PC.Password.empty()) {
      AddLine(B, u"Proxy-Authorization", u"Basic " + BasicToken(PC.UserName, PC.Password));
    }
  }
  // True for a CONNECT that merely opens the tunnel for another request. It is addressed to the
  // proxy, so the real request's credentials, cookies and extra headers stay out of it. When
  // CONNECT is the request itself, SavedMethod must be CONNECT too, and the full block is sent.
  const bool OwnConnect = Method == TNvRequestMethod::rmCONNECT && SavedMethod != TNvRequestMethod::rmCONNECT;
  if (!OwnConnect) {
    switch (CachePolicy.Level) {
      case TNvRequestCacheLevel::clNoCacheNoStore:
        AddLine(B, u"Cache-Control", u"no-store,no-cache");
        AddLine(B, u"Pragma", u"no-cache");
        break;
      case TNvRequestCacheLevel::clReload:
        AddLine(B, u"Cache-Control", u"no-cache");
        AddLine(B, u"Pragma", u"no-cache");
        break;
      case TNvRequestCacheLevel::clDefault:
        break;
    }
    // After a Digest answer the type is no longer Basic, so this line does not join the stored
    // Authorization header.
    if (Credentials.AuthenticationType == TNvWebAuthenticationType::watBasic && !Credentials.UserName.empty() &&
        !Credentials.Password.empty()) {
      AddLine(B, u"Authorization", u"Basic " + BasicToken(Credentials.UserName, Credentials.Password));
    }
    if (!Upgrade.empty()) {
      AddLine(B, u"Upgrade", Upgrade);
    }
    // Recomputed here because SetConnection may have replaced the text and dropped the keep-alive
    // or close word.
    UpdateConnectionHeader();
    if (!FConnection.empty()) {
      AddLine(B, u"Connection", FConnection);
    }
    if (Date != 0) {
      AddLine(B, u"Date", DateTimeToHttpDate(Date));
    }
    if (!TransferEncoding.empty()) {
      AddLine(B, u"Transfer-Encoding", TransferEncoding);
    }
    if (!Accept.empty()) {
      AddLine(B, u"Accept", Accept);
    }
    if (!Expect.empty()) {
      AddLine(B, u"Expect", Expect);
    }
    if (!From.empty()) {
      AddLine(B, u"From", From);
    }
    if (IfModifiedSince != 0) {
      AddLine(B, u"If-Modified-Since", DateTimeToHttpDate(IfModifiedSince));
    }
    if (!Range.empty()) {
      AddLine(B, u"Range", Range);
    }
    if (!Referer.empty()) {
      AddLine(B, u"Referer", Referer);
    }
    if (!Cookies.empty()) {
      String Joined;
      for (size_t I = 0; I < Cookies.size(); ++I) {
        if (I > 0) {
          Joined += u';';
        }
        Joined += Cookies[I];
      }
      AddLine(B, u"Cookie", Joined);
    }
    if (MethodSendsBody(Method)) {
      if (!ContentType.empty()) {
        AddLine(B, u"Content-Type", ContentType);
      }
      // Minus one means no length is known, while 0 is sent as "Content-Length: 0". A chunked body
      // carries its own sizes, so no length goes with it.
      if (ContentLength >= 0 && !SendChunked) {
        AddLine(B, u"Content-Length", IntToStr(ContentLength));
      }
    }
    // The items are read directly: Headers.ToString would call HeaderBlock again without end.
    for (Integer I = 0; I < Headers.Count(); ++I) {
      AddLine(B, Headers.Item(I).Key, Headers.Item(I).Value);
    }
  }
  if (!UserAgent.empty()) {
    AddLine(B, u"User-Agent", UserAgent);
  }
  return B;
}

// HeaderBlock ends with the CR LF of its last line, so the extra one makes the empty line that
// closes the head.
AnsiString TNvHttpRequestHead::Head() {
  const String Text = RequestMethodText(Method) + u" " + RequestTarget() + u" HTTP/" + ProtocolVersion.ToString() +
                      u"\r\n" + HeaderBlock() + u"\r\n";
  return StringToUtf8(Text);
}

// The answer is bound to the current Method, address and credentials, so these must be set before
// the call, and a change to them needs a new answer. A false return leaves the request unchanged.
bool TNvHttpRequestHead::ProcessAuthenticationChallenge(StringView Challenge) {
  const size_t Space = Challenge.find(u' ');
  if (Space == StringView::npos || !AnsiSameText(Challenge.substr(0, Space), u"digest")) {
    return false;
  }
  const StringView Params = Challenge.substr(Space + 1);
  if (TrimView(Params).empty()) {
    return false;
  }
  const std::unique_ptr<TNvHttpPairList> Pairs = TNvHttpParser::ParseJSONArray(Params);
  const String QopList = Pairs->GetName(u"qop");
  // The first entry of the list decides: "auth,auth-int" passes, while "auth-int,auth" or a
  // missing qop is refused.
  if (!AnsiSameText(Trim(StringView(QopList).substr(0, QopList.find(u','))), u"auth")) {
    return false;
  }
  const bool HasAlgorithm = Pairs->Contains(u"algorithm");
  const String Algorithm = AnsiUpperCase(Trim(Pairs->GetName(u"algorithm")));
  std::unique_ptr<THashAlgorithm> Hash;
  if (Algorithm == u"SHA-256") {
    Hash = std::make_unique<THash_SHA2_256>();
  } else if (Algorithm == u"SHA-512-256") {
    Hash = std::make_unique<THash_SHA2_512_256>();
  } else if (Algorithm == u"MD5" || Algorithm.empty()) {
    Hash = std::make_unique<THash_MD5>();
  } else {
    return false;
  }
  // Holds Hash by reference, so it must not outlive this call.
  const THashText H = [&Hash](StringView Text) {
    const AnsiString Bytes = StringToUtf8(Text);
    return LowerHex(Hash->ComputeHash(reinterpret_cast<const uint8_t *>(Bytes.data()), 0, Bytes.size()));
  };
  const String Realm = Pairs->GetName(u"realm");
  const String Nonce = Pairs->GetName(u"nonce");
  const String Opaque = Pairs->GetName(u"opaque");
  const bool UserHash = AnsiSameText(Trim(Pairs->GetName(u"userhash")), u"true");
  // With userhash only the username field is hashed; A1 keeps the user name (RFC 7616 3.4.4).
  const String User = UserHash ? H(Credentials.UserName + u":" + Realm) : Credentials.UserName;
  const String Uri = RequestTarget();
  const String HA1 = H(Credentials.UserName + u":" + Realm + u":" + Credentials.Password);
  const String HA2 = H(RequestMethodText(Method) + u":" + Uri);
  const String CNonce = FClientNonce(H);
  // The same count text must stand in the hash and in the header, or the server computes another
  // response.
  const String NC = u"00000001";
  const String Response = H(HA1 + u":" + Nonce + u":" + NC + u":" + CNonce + u":auth:" + HA2);
  String Answer = u"Digest username=\"" + QuotedValue(User) + u"\", realm=\"" + Realm + u"\", uri=\"" + Uri +
                  u"\", nonce=\"" + Nonce + u"\", qop=auth, nc=" + NC + u", cnonce=\"" + CNonce + u"\", response=\"" +
                  Response + u"\", opaque=\"" + Opaque + u"\"";
  // A server that offered another algorithm than MD5 needs to be told which one answers.
  if (HasAlgorithm) {
    Answer += u", algorithm=" + Pairs->GetName(u"algorithm");
  }
  if (UserHash) {
    Answer += u", userhash=true";
  }
  // SetName replaces an earlier answer, so a second challenge does not leave two headers. It runs
  // before the type changes, so if a check handler throws, the credentials keep their old type.
  Headers.SetName(u"Authorization", Answer);
  Credentials.AuthenticationType = TNvWebAuthenticationType::watDigest;
  return true;
}

}  // namespace qn
