/*
 * Signs a user in through PingOne and trades the SAML answer for a temporary Redshift database
 * login. StartInternalAuthorization sends the PingOne credentials; the callback thread class cuts
 * the SAMLResponse field out of the posted form; ProcessOAuthParams exchanges it for AWS
 * credentials, and those for the database user and password, left in FAuthResult as
 * connection-string text. FAuthStage tells which exchange is running and selects how answers are
 * read, so it is set before a request is sent. SetRedshiftServerName has to run before the
 * exchange, since it supplies the region and the cluster.
 */
#include "setup/RedshiftPingAuthorization.h"

#include <algorithm>
#include <array>

#include "crypto/HMAC.h"
#include "crypto/Hashes.h"
#include "http/NvHttpParser.h"
#include "odbc/dialect/ODBC_RedshiftConnectionString.h"
#include "setup/RkXml.h"

namespace qn {

namespace {

constexpr const char *Service = "redshift";
// Seven days, the longest life Signature Version 4 allows a presigned request.
constexpr Integer PresignExpiresSeconds = 604800;

// The answer elements the exchange reads (compared without regard to case).
constexpr std::array<const char16_t *, 5> ElementNames = {u"AccessKeyId", u"SecretAccessKey", u"SessionToken",
                                                          u"DbUser", u"DbPassword"};

bool IsElementName(StringView Name) {
  return std::any_of(ElementNames.begin(), ElementNames.end(), [Name](const char16_t *E) { return SameText(E, Name); });
}

void Wipe(String &S) noexcept {
  // The volatile writes keep the compiler from dropping the overwrite as useless; clear() alone
  // would leave the characters in memory.
  volatile char16_t *P = S.data();
  for (size_t I = 0; I < S.size(); ++I) {
    P[I] = 0;
  }
  S.clear();
}

void Wipe(TBytes &B) noexcept {
  volatile uint8_t *P = B.data();
  for (size_t I = 0; I < B.size(); ++I) {
    P[I] = 0;
  }
  B.clear();
}

TBytes Bytes(StringView Text) {
  const AnsiString U = StringToUtf8(Text);
  return TBytes(U.begin(), U.end());
}

String LowerHex(const TBytes &B) {
  static const char16_t Digits[] = u"0123456789abcdef";
  String R;
  R.reserve(B.size() * 2);
  for (uint8_t V : B) {
    R += Digits[V >> 4];
    R += Digits[V & 15];
  }
  return R;
}

String Sha256Hex(StringView Text) {
  THash_SHA2_256 H;
  return LowerHex(H.ComputeHash(Bytes(Text)));
}

TBytes HmacSha256(const TBytes &Key, StringView Text) {
  THMAC M(THash_SHA2_256::ClassType(), Key);
  return M.ComputeHash(Bytes(Text));
}

// Gives -1 for anything but a hex digit, by which PercentDecode recognises a malformed escape such
// as "%G1" and leaves it as it stands.
int HexValue(char16_t C) noexcept {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  return -1;
}

// PercentDecode: %XX escapes as bytes, the result read as UTF-8; with Plus "+" is a blank.
String PercentDecode(StringView Text, bool Plus) {
  // Bytes are gathered first and read as UTF-8 only at the end, because one character may span
  // several escapes: "%C3%A9" adds 0xC3 and 0xA9, which together become one "é".
  AnsiString Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'%' && I + 2 < Text.size() && HexValue(Text[I + 1]) >= 0 && HexValue(Text[I + 2]) >= 0) {
      Out += static_cast<char>(HexValue(Text[I + 1]) * 16 + HexValue(Text[I + 2]));
      I += 2;
    } else if (Plus && C == u'+') {
      Out += ' ';
    } else {
      Out += StringToUtf8(Text.substr(I, 1));
    }
  }
  return Utf8ToString(Out);
}

// UtcStamp: "YYYYMMDDTHHMMSSZ" and "YYYYMMDD" of Time.
void UtcStamp(std::time_t Time, String &DateTime, String &Date) {
  std::tm T{};
  gmtime_r(&Time, &T);
  char Buffer[80];
  std::snprintf(Buffer, sizeof Buffer, "%04d%02d%02dT%02d%02d%02dZ", T.tm_year + 1900, T.tm_mon + 1, T.tm_mday,
                T.tm_hour, T.tm_min, T.tm_sec);
  DateTime = AsciiToString(Buffer);
  Date = DateTime.substr(0, 8);
}

// QuotedResult: the result text as the form's connection-string reader takes it back, so
// that a password holding ";" or "=" arrives whole.
String QuotedResult(const String &User, const String &Password) {
  // The builder is needed for its quoting rules alone, so its two value callbacks are stubs that
  // read and store nothing.
  auto Builder = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(
      [](Integer) { return Variant(); }, [](Integer, const Variant &) {});
  return u"IAMUserID=" + Builder->QuoteValue(User) + u";IAMPassword=" + Builder->QuoteValue(Password);
}

// EndpointPrefix: "scheme://host[:port]" of an endpoint address.
String EndpointPrefix(StringView Url, String *Host) {
  // A path in Url is dropped and a missing scheme becomes https. Host keeps the port, because the
  // signature covers the Host header as it is sent.
  const TNvHttpParser::TUrlParts P = TNvHttpParser::ParseURL(Url);
  const String HostPart = P.NetworkLocation + P.Port;
  if (Host != nullptr) {
    *Host = HostPart;
  }
  return (P.Scheme.empty() ? String(u"https:") : P.Scheme) + u"//" + HostPart;
}

}  // namespace

TAwsCredentials::~TAwsCredentials() {
  Wipe(AccessKeyId);
  Wipe(SecretAccessKey);
  Wipe(SessionToken);
}

String AwsUriEncode(StringView Text) {
  static const char16_t Digits[] = u"0123456789ABCDEF";
  String R;
  // Works on UTF-8 bytes, not characters, and writes upper-case hex as Signature Version 4
  // demands: "a b/é" becomes "a%20b%2F%C3%A9". A blank must be "%20" here; the form style "+"
  // would break the signature.
  for (uint8_t B : StringToUtf8(Text)) {
    if ((B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || (B >= '0' && B <= '9') || B == '-' || B == '.' ||
        B == '_' || B == '~') {
      R += static_cast<char16_t>(B);
    } else {
      R += u'%';
      R += Digits[B >> 4];
      R += Digits[B & 15];
    }
  }
  return R;
}

String FormDecode(StringView Text) { return PercentDecode(Text, true); }

TBytes SigV4SigningKey(StringView SecretAccessKey, StringView Date, StringView Region, StringView Service) {
  TBytes Key = Bytes(u"AWS4" + String(SecretAccessKey));
  // Each HMAC becomes the key of the next step, in the fixed order date, region, service,
  // "aws4_request", which ties the final key to one day, region and service. Key is wiped only
  // after Next has been computed with it.
  for (StringView Part : {Date, Region, Service, StringView(u"aws4_request")}) {
    TBytes Next = HmacSha256(Key, Part);
    Wipe(Key);
    Key = std::move(Next);
  }
  return Key;
}

String SigV4PresignedQuery(std::vector<std::pair<String, String>> Params, StringView Host, StringView Region,
                           StringView ServiceName, const TAwsCredentials &Credentials, std::time_t Time,
                           Integer ExpiresSeconds) {
  String DateTime;
  String Date;
  // The scope's date is cut from the same stamp that goes into X-Amz-Date, so the two cannot
  // disagree when midnight passes.
  UtcStamp(Time, DateTime, Date);
  const String Scope = Date + u"/" + String(Region) + u"/" + String(ServiceName) + u"/aws4_request";
  Params.emplace_back(u"X-Amz-Algorithm", u"AWS4-HMAC-SHA256");
  Params.emplace_back(u"X-Amz-Credential", Credentials.AccessKeyId + u"/" + Scope);
  Params.emplace_back(u"X-Amz-Date", DateTime);
  Params.emplace_back(u"X-Amz-Expires", IntToStr(ExpiresSeconds));
  Params.emplace_back(u"X-Amz-Security-Token", Credentials.SessionToken);
  Params.emplace_back(u"X-Amz-SignedHeaders", u"host");
  // The canonical query: encoded names and values, sorted by name (then value) byte-wise.
  std::vector<std::pair<String, String>> Encoded;
  Encoded.reserve(Params.size());
  for (const auto &P : Params) {
    Encoded.emplace_back(AwsUriEncode(P.first), AwsUriEncode(P.second));
  }
  // Sorting follows encoding because the order is defined on the encoded text, which can sort
  // differently from the raw one. The server rebuilds this sequence, and another order would give
  // another signature.
  std::sort(Encoded.begin(), Encoded.end());
  String Query;
  for (const auto &P : Encoded) {
    if (!Query.empty()) {
      Query += u'&';
    }
    Query += P.first + u"=" + P.second;
  }
  // One part per line: method, path, query, the host header, an empty line that ends the headers,
  // the signed header names and the hash of the empty body. Method, path and host must stay the
  // same as in the request ProcessOAuthParams sends.
  const String Canonical = u"GET\n/\n" + Query + u"\nhost:" + String(Host) + u"\n\nhost\n" + Sha256Hex(u"");
  const String ToSign = u"AWS4-HMAC-SHA256\n" + DateTime + u"\n" + Scope + u"\n" + Sha256Hex(Canonical);
  TBytes Key = SigV4SigningKey(Credentials.SecretAccessKey, Date, Region, ServiceName);
  const String Signature = LowerHex(HmacSha256(Key, ToSign));
  Wipe(Key);
  // The signature is appended last, outside the sorted query, because it is computed over the
  // query without it.
  return Query + u"&X-Amz-Signature=" + Signature;
}

// ---- The connection thread ----------------------------------------------------------------

String TPingAuthCallbackThread::ExtractQuery(const TOAuthRequest &Request) {
  // PingOne posts a form; its SAMLResponse field counts only in the body, at a field start.
  if (Request.Type != TOAuthRequestType::rtPOST) {
    return String();
  }
  const String Body = Utf8ToString(Request.Body());
  static constexpr StringView Field = u"SAMLResponse=";
  for (size_t At = Body.find(Field); At != String::npos; At = Body.find(Field, At + 1)) {
    // A hit inside a longer name such as "XSAMLResponse=" is passed over, while
    // "RelayState=1&SAMLResponse=ab" yields "SAMLResponse=ab". The text runs to the end of the
    // body and is still form-encoded; ProcessOAuthParams decodes it.
    if (At == 0 || Body[At - 1] == u'&') {
      return Body.substr(At);
    }
  }
  return String();
}

TOAuthCallbackThreadClass TPingAuthCallbackThread::Class() {
  return [](std::shared_ptr<TOAuthThreadManager> Manager, std::unique_ptr<TRkVioTcp> Vio,
            const String &WebRedirectUrl) -> std::shared_ptr<TOAuthCallbackThread> {
    return std::make_shared<TPingAuthCallbackThread>(std::move(Manager), std::move(Vio), WebRedirectUrl);
  };
}

// ---- The provider -------------------------------------------------------------------------

TPingAuthProvider::~TPingAuthProvider() {
  // The exchange on a connection thread reads the fields below: it ends first.
  StopOAuth();
  Wipe(PingIdPassword);
}

TOAuthCallbackThreadClass TPingAuthProvider::GetOAuthThreadClass() const { return TPingAuthCallbackThread::Class(); }

void TPingAuthProvider::SetRedshiftServerName(StringView Name) {
  const String Lower = LowerCase(Name);
  const size_t Mark = Lower.find(u".redshift.");
  FRedshiftRegion.clear();
  if (Mark != String::npos && Mark > 0) {
    // Mark is above zero here, so Mark - 1 cannot wrap. For
    // "demo.abc.us-west-2.redshift.amazonaws.com" the dot found is the one before "us-west-2",
    // which becomes the region, and the cluster below becomes "demo". Without a dot before the
    // region, as in "us-west-2.redshift.amazonaws.com", the region stays empty.
    const size_t Dot = Lower.rfind(u'.', Mark - 1);
    if (Dot != String::npos) {
      FRedshiftRegion = String(Name.substr(Dot + 1, Mark - Dot - 1));
    }
  }
  const size_t First = Name.find(u'.');
  FRedshiftCluster = First == StringView::npos ? String() : String(Name.substr(0, First));
}

String TPingAuthProvider::RedshiftHost() const {
  String Host;
  (void)EndpointPrefix(StringReplace(Endpoints.Redshift, u"{region}", FRedshiftRegion, rfReplaceAll), &Host);
  return Host;
}

void TPingAuthProvider::FillRequestHeader(TRequestHeader &Header) {
  Header.ContentType = u"application/x-www-form-urlencoded;charset=utf-8";
}

// Nothing is judged at this point; ProcessOAuthParams throws when the SAML response is missing or
// empty.
void TPingAuthProvider::CheckOAuthError(const std::vector<String> & /*CallbackParams*/) {}

String TPingAuthProvider::GetResponseText(TNvHttpWebResponse &Response) {
  // The AWS answers are read from the response text, but in the PingOne stage the wanted answer is
  // the response's address. A "+" in that address stays a plus.
  if (FAuthStage == TRedshiftAuthStage::asAws) {
    return TWebOAuthProvider::GetResponseText(Response);
  }
  return PercentDecode(Response.ResponseUri, false);
}

std::vector<String> TPingAuthProvider::ParseOAuthResponse(StringView ResponseStr, bool RemoveSpaces) {
  String Text;
  for (char16_t C : ResponseStr) {
    // Blanks stay in an XML answer: the reader skips those between elements, and those in a
    // value belong to it.
    if (C == u'\r' || C == u'\n' || (RemoveSpaces && C == u' ' && FAuthStage == TRedshiftAuthStage::asPing)) {
      continue;
    }
    Text += C;
  }
  std::vector<String> Result;
  // The PingOne answer is an address, not XML, so it is passed on whole as a single entry under a
  // name that StartInternalAuthorization looks up.
  if (FAuthStage == TRedshiftAuthStage::asPing) {
    Result.push_back(u"PingAuthURI=" + Text);
    return Result;
  }
  XmlTextReader Reader(Text, true);
  while (!Reader.Eof() && Reader.Read()) {
    if (Reader.NodeType() != XmlNodeType::ntStartElement || !IsElementName(Reader.Name())) {
      continue;
    }
    // The name is taken before the reader moves on to the element's content:
    // "<DbUser>bob</DbUser>" becomes the entry "DbUser=bob".
    const String Name = Reader.Name();
    if (!Reader.Read()) {
      break;
    }
    Result.push_back(Name + u"=" + (Reader.NodeType() == XmlNodeType::ntText ? Reader.Value() : String()));
    if (!Reader.Read()) {
      break;
    }
  }
  return Result;
}

String TPingAuthProvider::ServerErrorText(const String &ServerMessage) {
  // Text without any "<" cannot be an XML error, and the empty result says that no code or message
  // was found.
  if (ServerMessage.find(u'<') == String::npos) {
    return String();
  }
  String Code;
  String Message;
  XmlTextReader Reader(ServerMessage, true);
  while (!Reader.Eof() && Reader.Read()) {
    if (Reader.NodeType() != XmlNodeType::ntStartElement) {
      continue;
    }
    const bool IsCode = Reader.Name() == u"Code";
    if ((!IsCode && Reader.Name() != u"Message") || !Reader.Read()) {
      continue;
    }
    if (Reader.NodeType() == XmlNodeType::ntText) {
      (IsCode ? Code : Message) = Reader.Value();
    }
  }
  // With both parts the text reads like "AccessDenied: Not authorized"; with one of them that part
  // stands alone, without the colon.
  return Code.empty() || Message.empty() ? Code + Message : Code + u": " + Message;
}

void TPingAuthProvider::ProcessOAuthParams(const std::vector<String> &CallbackParams) {
  // Switched before the first request, since GetResponseText and ParseOAuthResponse would
  // otherwise treat the XML answer as a PingOne address.
  FAuthStage = TRedshiftAuthStage::asAws;
  // The assertion is base64 in a form field, so its "+" arrives as "%2B". It is decoded once here
  // and encoded afresh for the query below; skipping the decoding would escape it twice.
  const String Saml = FormDecode(ParamValue(CallbackParams, u"SAMLResponse"));
  if (Saml.empty()) {
    throw Exception("The sign-in gave no SAML response");
  }
  const String Arn = u"arn:aws:iam::" + AwsAccountId;
  // The role and the identity provider both belong to the account AwsAccountId, and 43200 seconds
  // asks for a session of twelve hours.
  const String StsQuery = u"Version=2011-06-15&Action=AssumeRoleWithSAML&DurationSeconds=43200&RoleArn=" +
                          AwsUriEncode(Arn + u":role/" + AwsRoleName) + u"&PrincipalArn=" +
                          AwsUriEncode(Arn + u":saml-provider/" + AwsProviderName) + u"&SAMLAssertion=" +
                          AwsUriEncode(Saml);
  TAwsCredentials Aws;
  {
    std::vector<String> Answer = SendOAuthRequest(
        TNvRequestMethod::rmGET, EndpointPrefix(Endpoints.SecurityTokenService, nullptr) + u"/?" + StsQuery, {});
    Aws.AccessKeyId = ParamValue(Answer, u"AccessKeyId");
    Aws.SecretAccessKey = ParamValue(Answer, u"SecretAccessKey");
    Aws.SessionToken = ParamValue(Answer, u"SessionToken");
    // Wiped only after the three values have been taken out; Aws wipes its own copies when it goes
    // out of scope, also when an exception leaves the method.
    for (String &A : Answer) {
      Wipe(A);
    }
  }
  // Signing with empty credentials could only earn a refusal that hides the real cause.
  if (Aws.AccessKeyId.empty() || Aws.SecretAccessKey.empty() || Aws.SessionToken.empty()) {
    throw Exception("The answer of AssumeRoleWithSAML holds no AWS credentials");
  }
  // Clock, when set, replaces the system time, which makes the signature reproducible.
  const std::time_t Now = Clock ? Clock() : std::time(nullptr);
  const String Address = StringReplace(Endpoints.Redshift, u"{region}", FRedshiftRegion, rfReplaceAll);
  String Host;
  const String Prefix = EndpointPrefix(Address, &Host);
  const String Query =
      SigV4PresignedQuery({{u"Action", u"GetClusterCredentials"},
                           {u"AutoCreate", u"true"},
                           {u"ClusterIdentifier", FRedshiftCluster},
                           {u"DbName", RedshiftDatabaseName},
                           {u"DbUser", RedshiftUserName},
                           {u"DurationSeconds", u"3600"},
                           {u"SignatureMethod", u"HmacSHA256"},
                           {u"SignatureVersion", u"4"},
                           {u"Version", u"2012-12-01"}},
                          Host, FRedshiftRegion, AsciiToString(Service), Aws, Now, PresignExpiresSeconds);
  std::vector<String> Answer = SendOAuthRequest(TNvRequestMethod::rmGET, Prefix + u"/?" + Query, {});
  String DbUser = ParamValue(Answer, u"DbUser");
  String DbPassword = ParamValue(Answer, u"DbPassword");
  for (String &A : Answer) {
    Wipe(A);
  }
  // Both values are required: a half-filled login is refused here and does not reach FAuthResult.
  if (DbUser.empty() || DbPassword.empty()) {
    Wipe(DbPassword);
    throw Exception("The answer of GetClusterCredentials holds no database user name or password");
  }
  FAuthResult = QuotedResult(DbUser, DbPassword);
  Wipe(DbPassword);
  // The base class takes over only once FAuthResult is complete; every exception thrown above
  // leaves without reaching this call.
  TWebOAuthProvider::ProcessOAuthParams(CallbackParams);
}

void TPingAuthProvider::StartInternalAuthorization(StringView OAuthUrl, StringView /*WebRedirectUrl*/,
                                                   const std::vector<Integer> & /*Ports*/) {
  FAuthStage = TRedshiftAuthStage::asPing;
  // Two steps: the first request yields the sign-in address, the second posts the user name and
  // password there. Both are form-encoded so that "&" or "=" in a password cannot split the field.
  // The answer to the post is not used.
  const String SignInAddress = ParamValue(SendOAuthRequest(TNvRequestMethod::rmGET, OAuthUrl, {}), u"PingAuthURI");
  (void)SendOAuthRequest(TNvRequestMethod::rmPOST, SignInAddress,
                         u"dummypassword=&username=" + TNvHttpWebRequest::FormEncode(PingIdUserName) + u"&password=" +
                             TNvHttpWebRequest::FormEncode(PingIdPassword));
}

}  // namespace qn
