// Header lists of requests and responses, the header block a request sends, the cache
// policy, and the Basic and Digest answers (RFC 7617, RFC 7616).
#pragma once

#include <functional>
#include <vector>

#include "http/NvHttpParser.h"
#include "http/NvHttpTypes.h"

namespace qn {

enum class TNvRequestCacheLevel : uint8_t { clDefault = 0, clNoCacheNoStore = 1, clReload = 2 };

class TNvRequestCachePolicy : public TNvPersistent {
 public:
  TNvRequestCachePolicy() = default;
  explicit TNvRequestCachePolicy(TNvRequestCacheLevel ALevel) : Level(ALevel) {}
  std::unique_ptr<TNvPersistent> Clone() const override;
  void Assign(const TNvPersistent *Source) override;

  TNvRequestCacheLevel Level = TNvRequestCacheLevel::clDefault;
};

// TNvWebHeaderCollection: header name/value pairs in arrival or insertion order.
class TNvWebHeaderCollection : public TNvHttpPairList {
 public:
  using TOnCheckNewHeader = std::function<void(const String &Key, const String &Value)>;

  // ToString: every pair as "name: value" CR LF.
  virtual String ToString() const;
  // Text: every pair as "name=value" CR LF.
  String Text() const;
  // SetText: clears the list and adds one pair per line (CR LF or LF); a line without "="
  // is a name with an empty value.
  void SetText(StringView Value);

  void SetOnCheckNewHeader(TOnCheckNewHeader Handler) { FOnCheckNewHeader = std::move(Handler); }
  const TOnCheckNewHeader &OnCheckNewHeader() const noexcept { return FOnCheckNewHeader; }

 protected:
  TOnCheckNewHeader FOnCheckNewHeader;
};

class TNvHttpRequestHead;

// TNvWebRequestHeaderCollection: the additional headers of a request. Names the request sets
// from its own properties are refused unless an OnCheckNewHeader handler decides.
class TNvWebRequestHeaderCollection final : public TNvWebHeaderCollection {
 public:
  explicit TNvWebRequestHeaderCollection(TNvHttpRequestHead *AOwner) : FOwner(AOwner) {}
  // ToString: the request's whole header block.
  String ToString() const override;

 protected:
  // CheckNewPair: raises Exception "The '<name>' header must be modified using the
  // appropriate property or method" for a reserved name.
  void CheckNewPair(const String &Key, const String &Value) override;

 private:
  TNvHttpRequestHead *FOwner;
};

class TNvWebResponseHeaderCollection final : public TNvWebHeaderCollection {};

// BasicToken: Base64 of "user:password" in UTF-8 (RFC 7617).
String BasicToken(StringView UserName, StringView Password);

// TNvHttpRequestHead: what a request sends before its body: the request line and the
// header block built from the request's properties in a fixed order.
class TNvHttpRequestHead {
 public:
  // TClientNonce: the client nonce of a Digest answer for the hash function H (lower-case
  // hexadecimal of the digest of UTF-8 text).
  using THashText = std::function<String(StringView)>;
  using TClientNonce = std::function<String(const THashText &H)>;

  TNvHttpRequestHead();
  TNvHttpRequestHead(const TNvHttpRequestHead &) = delete;
  TNvHttpRequestHead &operator=(const TNvHttpRequestHead &) = delete;

  // SetAddress: the URL requested; no scheme means "http:"; the port is the URL's or the
  // scheme's default (EConvertError for a port that is not a number). User and password
  // in the URL replace the credentials'.
  void SetAddress(StringView URL);
  const String &Address() const noexcept { return FAddress; }
  const TNvHttpParser::TUrlParts &Url() const noexcept { return FUrl; }
  Integer PortNo() const noexcept { return FPortNo; }
  // HostName: the URL's host as a resolver takes it (an IPv6 literal without brackets).
  String HostName() const;

  bool KeepAlive() const noexcept { return FKeepAlive; }
  // SetKeepAlive: recomputes Connection when the value changes.
  void SetKeepAlive(bool Value);
  const String &Connection() const noexcept { return FConnection; }
  void SetConnection(StringView Value) { FConnection = String(Value); }
  // UpdateConnectionHeader: "keep-alive" or "close" added to (or replacing the other in)
  // Connection; other items stay.
  void UpdateConnectionHeader();

  // RequestTarget: for CONNECT "host:port"; otherwise path, resource, parameters and query
  // of the address. Spaces, control and non-ASCII characters are percent-encoded; the
  // fragment is never sent.
  String RequestTarget() const;
  // HeaderBlock: every header line, each ending in CR LF (without the empty line).
  String HeaderBlock();
  // Head: request line, header block and the empty line, as bytes.
  AnsiString Head();

  // ProcessAuthenticationChallenge: prepares the "Authorization" header answering a Digest
  // challenge (qop auth; MD5, SHA-256 or SHA-512-256) and switches the credentials to
  // Digest. False for a challenge it cannot answer.
  bool ProcessAuthenticationChallenge(StringView Challenge);
  // SetClientNonce: replaces the random client nonce (tests pin it).
  void SetClientNonce(TClientNonce Source) { FClientNonce = std::move(Source); }

  // Properties the header block reads.
  String Accept;
  TNvRequestCachePolicy CachePolicy;
  Int64 ContentLength = -1;
  String ContentType;
  std::vector<String> Cookies;
  TNvNetworkCredential Credentials;
  TDateTime Date = 0;
  String Expect;
  String From;
  TNvWebRequestHeaderCollection Headers{this};
  String Host;
  TDateTime IfModifiedSince = 0;
  TNvRequestMethod Method = TNvRequestMethod::rmGET;
  // SavedMethod: the method of the request proper while the head of the request's own proxy
  // CONNECT is built.
  TNvRequestMethod SavedMethod = TNvRequestMethod::rmGET;
  // Tunnelled: the request goes through a proxy tunnel already open, so the proxy lines
  // (and the proxy's credentials) stay out of its head.
  bool Tunnelled = false;
  TNvVersion ProtocolVersion{1, 1};
  TNvWebProxy Proxy;
  String Range;
  String Referer;
  bool SendChunked = false;
  String TransferEncoding;
  String Upgrade;
  String UserAgent;

 private:
  bool HttpProxy() const noexcept;

  String FAddress;
  TNvHttpParser::TUrlParts FUrl;
  Integer FPortNo = 80;
  bool FKeepAlive = true;
  String FConnection;
  TClientNonce FClientNonce;
};

}  // namespace qn
