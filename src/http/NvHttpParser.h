// The small value classes and text helpers the HTTP client is built from: URL splitting,
// header-value tokens, protocol versions, credentials and the proxy description.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "net/RkVio.h"
#include "nvbase/NvUtils.h"
#include "runtime/SysUtils.h"

namespace qn {

// TNvHttpPairList (not the core string list: both live in one driver): an ordered list of name/value pairs; names
// compare without regard to the case of ASCII letters. Every insertion first runs CheckNewPair, which may raise.
class TNvHttpPairList {
 public:
  struct TPair {
    String Key;
    String Value;
  };

  TNvHttpPairList() = default;
  virtual ~TNvHttpPairList() = default;
  TNvHttpPairList(const TNvHttpPairList &) = delete;
  TNvHttpPairList &operator=(const TNvHttpPairList &) = delete;

  Integer Count() const noexcept { return static_cast<Integer>(FItems.size()); }
  const TPair &Item(Integer Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // Add: appends the pair after CheckNewPair.
  void Add(const String &Key, const String &Value);
  // IndexOf: the first pair of that name, or -1.
  Integer IndexOf(StringView Key) const noexcept;
  bool Contains(StringView Key) const noexcept { return IndexOf(Key) >= 0; }
  // GetName: the first matching pair's value; empty when absent.
  String GetName(StringView Key) const;
  // SetName: replaces the first matching pair's value in place (no check), else Add.
  void SetName(const String &Key, const String &Value);
  void Clear() noexcept { FItems.clear(); }

 protected:
  // CheckNewPair: runs before every insertion; the base accepts everything.
  virtual void CheckNewPair(const String & /*Key*/, const String & /*Value*/) {}

 private:
  std::vector<TPair> FItems;
};

// TNvHttpParser: URL and header-value splitting. The operations never fail on malformed text.
class TNvHttpParser {
 public:
  // TUrlParts: what ParseURL cuts out of a URL, each piece with its delimiter where it has one
  // (Scheme "http:", Port ":8443", Parameters ";p=1", Query "?q=2", Fragment "#f").
  struct TUrlParts {
    String Scheme, User, Password, NetworkLocation, Port, Path, Resource, Parameters, Query, Fragment;
  };

  // ParseScheme: cuts a leading "scheme:" off ParseString when a "/" follows the colon, and
  // answers it with its colon; otherwise empty and ParseString unchanged.
  static String ParseScheme(String &ParseString);
  // ParseURL: splits URL. A bracketed IPv6 literal host ("[::1]:8080") stays one host; its
  // port is looked for after the closing bracket.
  static TUrlParts ParseURL(StringView URL);
  // NthWord: word Number (from 1) between Delimiter characters, untrimmed; empty when absent.
  static String NthWord(StringView InputString, WideChar Delimiter, Integer Number);
  // WordsCount: 0 for an empty text, else 1 plus the delimiters in it.
  static Integer WordsCount(StringView InputString, WideChar Delimiter) noexcept;
  // ParseKeyValue: Key before the first ":" (untrimmed), Value after it, trimmed.
  static void ParseKeyValue(StringView Token, String &Key, String &Value);
  // ParseTokens: the trimmed tokens between delimiters; a non-empty rest after the last
  // delimiter is the last token.
  static std::vector<String> ParseTokens(StringView Tokens, WideChar Delimiter);
  // ContainsItem: one of the comma-separated trimmed items equals Token, case-insensitively.
  static bool ContainsItem(StringView Token, StringView Tokens);
  // AppendOrReplaceHeaderItem: Header with the first item equal to OldItem replaced by
  // NewItem (removed when NewItem is empty), or NewItem appended when none matches.
  static String AppendOrReplaceHeaderItem(StringView Header, StringView OldItem, StringView NewItem);
  // ParseJSONArray: the name/value pairs of a flat list ("a=1, b=\"x,y\"" or "{"a":1}"),
  // quotation marks around names and values removed; the caller owns the list.
  static std::unique_ptr<TNvHttpPairList> ParseJSONArray(StringView JSON);
};

// GetDefaultPort: the port of a scheme with its colon as text ("443" for "https:"); "80" for
// an empty or unknown scheme.
String GetDefaultPort(StringView Scheme);

// TNvVersion: a protocol version; Build and Revision are -1 when absent.
class TNvVersion : public TNvPersistent {
 public:
  TNvVersion() = default;
  TNvVersion(Integer AMajor, Integer AMinor, Integer ABuild = -1, Integer ARevision = -1)
      : Major(AMajor), Minor(AMinor), Build(ABuild), Revision(ARevision) {}

  std::unique_ptr<TNvPersistent> Clone() const override;
  void Assign(const TNvPersistent *Source) override;
  bool IsEqual(const TNvVersion &Obj) const noexcept;
  // Parse: "1.1", "1.2.3"; raises EConvertError "Invalid version format" for text without a
  // dot, with a fourth dot, a character other than digits and dots, or a part above
  // 134217727. Fields stored before the error keep their new values.
  void Parse(StringView Value);
  String ToString() const;

  Integer Major = 0;
  Integer Minor = 0;
  Integer Build = -1;
  Integer Revision = -1;
};

enum class TNvWebAuthenticationType : uint8_t { watBasic = 0, watDigest = 1, watOther = 2 };

// TNvNetworkCredential: user name, password and domain for server or proxy authentication.
class TNvNetworkCredential : public TNvPersistent {
 public:
  std::unique_ptr<TNvPersistent> Clone() const override;
  void Assign(const TNvPersistent *Source) override;

  TNvWebAuthenticationType AuthenticationType = TNvWebAuthenticationType::watBasic;
  String Domain;
  String Password;
  String UserName;
};

// TNvWebProxy: the proxy of a request; an empty Address means none.
class TNvWebProxy : public TNvPersistent {
 public:
  std::unique_ptr<TNvPersistent> Clone() const override;
  void Assign(const TNvPersistent *Source) override;

  const TNvNetworkCredential &Credentials() const noexcept { return FCredentials; }
  TNvNetworkCredential &Credentials() noexcept { return FCredentials; }
  // SetCredentials: copies Value into the owned credentials; the caller keeps Value.
  void SetCredentials(const TNvNetworkCredential &Value) { FCredentials.Assign(&Value); }

  String Address;
  Integer Port = 8080;
  TRkSocksVersion SocksVersion = TRkSocksVersion::svNoSocks;

 private:
  TNvNetworkCredential FCredentials;
};

}  // namespace qn
