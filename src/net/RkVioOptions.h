// The option objects a connection hands to its transport: proxy, HTTP tunnel, TLS and SSH.
#pragma once

#include "net/RkVio.h"

namespace qn {

// TOptionsPersistent: value objects with assignment. Dest.Assign(Source) asks the source to
// copy itself into Dest (AssignTo); a source that does not know the destination fails with
// "Cannot assign a %s to a %s" (EConvertError).
class TOptionsPersistent {
 public:
  // Virtual because descendants wipe their passwords in their destructors, and a delete through a
  // base pointer has to reach them.
  virtual ~TOptionsPersistent() = default;
  // ClassName: the class's own name; descendants answer theirs.
  virtual String ClassName() const = 0;
  // Source must not be null: that raises EConvertError with "nil" as the source name. Assigning an
  // object of one of the classes below to itself changes nothing.
  void Assign(const TOptionsPersistent *Source);

 protected:
  // Protected copying keeps callers from assigning through a base reference, which would skip the
  // derived fields; they use Assign instead.
  TOptionsPersistent() = default;
  TOptionsPersistent(const TOptionsPersistent &) = default;
  TOptionsPersistent &operator=(const TOptionsPersistent &) = default;
  // This version throws. An override copies into the destination types it knows and passes the
  // others on to its base.
  virtual void AssignTo(TOptionsPersistent &Dest) const;
  // Called on the destination, with the object that was to be copied as Source; null is allowed
  // here and reads as "nil".
  [[noreturn]] void AssignError(const TOptionsPersistent *Source) const;
};

// Proxy address, login and SOCKS settings as plain values: the setters check nothing, so a port
// outside the valid range is stored as given. A new field needs a line in AssignTo, and one in
// Equals if it should count there.
class TProxyOptions : public TOptionsPersistent {
 public:
  TProxyOptions() = default;
  // With copy operations and a destructor declared, the class has no move operations, so std::move
  // on an object makes a full copy.
  TProxyOptions(const TProxyOptions &) = default;
  TProxyOptions &operator=(const TProxyOptions &) = default;
  ~TProxyOptions() override;
  // AssignTo compares this name with a literal to refuse descendants as destinations, so a
  // descendant that does not override it would be accepted as a TProxyOptions.
  String ClassName() const override { return u"TProxyOptions"; }
  // Equals: all but ResolveDNS compared; False for null.
  bool Equals(const TProxyOptions *Other) const;

  const String &Hostname() const noexcept { return FHostname; }
  void SetHostname(String Value) { FHostname = std::move(Value); }
  Integer Port() const noexcept { return FPort; }
  void SetPort(Integer Value) noexcept { FPort = Value; }
  const String &Username() const noexcept { return FUsername; }
  void SetUsername(String Value) { FUsername = std::move(Value); }
  // The reference points at the live field, and SetPassword overwrites the characters behind it,
  // so copy the value first if it is needed after a change.
  const String &Password() const noexcept { return FPassword; }
  void SetPassword(String Value);
  TRkSocksVersion SocksVersion() const noexcept { return FSocksVersion; }
  void SetSocksVersion(TRkSocksVersion Value) noexcept { FSocksVersion = Value; }
  // ResolveDNS: SOCKS5 only: True resolves the target locally, False lets the proxy do it.
  bool ResolveDNS() const noexcept { return FResolveDNS; }
  void SetResolveDNS(bool Value) noexcept { FResolveDNS = Value; }
  // DenyHttp: with svNoSocks, the transport ignores the proxy and connects directly.
  bool DenyHttp() const noexcept { return FDenyHttp; }
  void SetDenyHttp(bool Value) noexcept { FDenyHttp = Value; }

 protected:
  void AssignTo(TOptionsPersistent &Dest) const override;

 private:
  String FHostname;
  Integer FPort = 0;
  String FUsername;
  String FPassword;
  TRkSocksVersion FSocksVersion = TRkSocksVersion::svNoSocks;
  // Copied by AssignTo though Equals passes over it, so two objects that compare equal can still
  // differ here.
  bool FResolveDNS = true;
  bool FDenyHttp = false;
};

class THttpOptions : public TOptionsPersistent {
 public:
  THttpOptions() = default;
  ~THttpOptions() override;
  // Copying is deleted, so a duplicate is made by default construction followed by Assign, as the
  // handler transport does for its own copy. Such a duplicate has no proxy options, since Assign
  // fills an existing proxy object and does not pass the pointer on.
  THttpOptions(const THttpOptions &) = delete;
  THttpOptions &operator=(const THttpOptions &) = delete;
  String ClassName() const override { return u"THttpOptions"; }
  // Equals: Url, Username, Password, TrustServerCertificate and CA; False for null.
  bool Equals(const THttpOptions *Other) const;

  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  const String &Url() const noexcept { return FUrl; }
  void SetUrl(String Value) { FUrl = std::move(Value); }
  const String &Username() const noexcept { return FUsername; }
  void SetUsername(String Value) { FUsername = std::move(Value); }
  const String &Password() const noexcept { return FPassword; }
  void SetPassword(String Value);
  bool TrustServerCertificate() const noexcept { return FTrustServerCertificate; }
  void SetTrustServerCertificate(bool Value) noexcept { FTrustServerCertificate = Value; }
  // CA: the file of the CAs an https tunnel's certificate is judged against instead of the
  // system's (empty: the system's).
  const String &CA() const noexcept { return FCA; }
  void SetCA(String Value) { FCA = std::move(Value); }
  // ProxyOptions: the referenced (not owned) proxy options; reading while none is set raises
  // ArgumentException "ProxyOptions".
  TProxyOptions &ProxyOptions() const;
  bool HasProxyOptions() const noexcept { return FProxyOptions != nullptr; }
  // The object pointed to must outlive its use here, including an Assign from or to this object;
  // null detaches it without freeing anything.
  void SetProxyOptions(TProxyOptions *Value) noexcept { FProxyOptions = Value; }

 protected:
  void AssignTo(TOptionsPersistent &Dest) const override;

 private:
  bool FEnabled = false;
  String FUrl;
  String FUsername;
  String FPassword;
  bool FTrustServerCertificate = false;
  String FCA;
  TProxyOptions *FProxyOptions = nullptr;
};

// TLS settings held as plain values, stored without checks or any effect on one another: setting
// TrustServerCertificate, for example, leaves the three Ignore flags as they were.
class TSSLOptions : public TOptionsPersistent {
 public:
  TSSLOptions() = default;
  TSSLOptions(const TSSLOptions &) = default;
  // AssignTo relies on this memberwise assignment to copy the fourteen fields, so it has to stay
  // complete if it is ever written by hand.
  TSSLOptions &operator=(const TSSLOptions &) = default;
  String ClassName() const override { return u"TSSLOptions"; }
  // Equals: all fourteen fields; False for null.
  bool Equals(const TSSLOptions *Other) const;

  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  const String &CA() const noexcept { return FCA; }
  void SetCA(String Value) { FCA = std::move(Value); }
  const String &Cert() const noexcept { return FCert; }
  void SetCert(String Value) { FCert = std::move(Value); }
  const String &Key() const noexcept { return FKey; }
  void SetKey(String Value) { FKey = std::move(Value); }
  const String &Cipher() const noexcept { return FCipher; }
  void SetCipher(String Value) { FCipher = std::move(Value); }
  bool IgnoreServerCertificateValidity() const noexcept { return FIgnoreServerCertificateValidity; }
  void SetIgnoreServerCertificateValidity(bool Value) noexcept { FIgnoreServerCertificateValidity = Value; }
  bool IgnoreServerCertificateConstraints() const noexcept { return FIgnoreServerCertificateConstraints; }
  void SetIgnoreServerCertificateConstraints(bool Value) noexcept { FIgnoreServerCertificateConstraints = Value; }
  bool IgnoreServerCertificateInsecurity() const noexcept { return FIgnoreServerCertificateInsecurity; }
  void SetIgnoreServerCertificateInsecurity(bool Value) noexcept { FIgnoreServerCertificateInsecurity = Value; }
  bool TrustServerCertificate() const noexcept { return FTrustServerCertificate; }
  void SetTrustServerCertificate(bool Value) noexcept { FTrustServerCertificate = Value; }
  bool TrustSelfSignedCertificate() const noexcept { return FTrustSelfSignedCertificate; }
  void SetTrustSelfSignedCertificate(bool Value) noexcept { FTrustSelfSignedCertificate = Value; }
  const String &WalletPath() const noexcept { return FWalletPath; }
  void SetWalletPath(String Value) { FWalletPath = std::move(Value); }
  const String &WalletReg() const noexcept { return FWalletReg; }
  void SetWalletReg(String Value) { FWalletReg = std::move(Value); }
  const String &ServerCertDN() const noexcept { return FServerCertDN; }
  void SetServerCertDN(String Value) { FServerCertDN = std::move(Value); }
  const String &IdentityDNSName() const noexcept { return FIdentityDNSName; }
  void SetIdentityDNSName(String Value) { FIdentityDNSName = std::move(Value); }

 protected:
  // Takes an exact TSSLOptions as destination and throws EConvertError for other types,
  // descendants with their own name included.
  void AssignTo(TOptionsPersistent &Dest) const override;

 private:
  bool FEnabled = false;
  String FCA;
  String FCert;
  String FKey;
  String FCipher;
  bool FIgnoreServerCertificateValidity = false;
  bool FIgnoreServerCertificateConstraints = false;
  bool FIgnoreServerCertificateInsecurity = false;
  bool FTrustServerCertificate = false;
  bool FTrustSelfSignedCertificate = false;
  String FWalletPath;
  String FWalletReg;
  String FServerCertDN;
  String FIdentityDNSName;
};

// SSH settings with two secrets, the login password and the client key's password, both wiped on
// replacement and on destruction. A field added here must also be added to AssignTo, or Assign
// would silently leave the destination's old value in place.
class TSSHOptions : public TOptionsPersistent {
 public:
  TSSHOptions() = default;
  TSSHOptions(const TSSHOptions &) = default;
  TSSHOptions &operator=(const TSSHOptions &) = default;
  ~TSSHOptions() override;
  String ClassName() const override { return u"TSSHOptions"; }

  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  const String &Hostname() const noexcept { return FHostname; }
  void SetHostname(String Value) { FHostname = std::move(Value); }
  Integer Port() const noexcept { return FPort; }
  void SetPort(Integer Value) noexcept { FPort = Value; }
  const String &Username() const noexcept { return FUsername; }
  void SetUsername(String Value) { FUsername = std::move(Value); }
  const String &Password() const noexcept { return FPassword; }
  void SetPassword(String Value);
  const String &ClientKey() const noexcept { return FClientKey; }
  void SetClientKey(String Value) { FClientKey = std::move(Value); }
  // As with Password, SetClientKeyPassword overwrites the characters this reference shows.
  const String &ClientKeyPassword() const noexcept { return FClientKeyPassword; }
  void SetClientKeyPassword(String Value);
  const String &ServerKey() const noexcept { return FServerKey; }
  void SetServerKey(String Value) { FServerKey = std::move(Value); }
  const String &Path() const noexcept { return FPath; }
  void SetPath(String Value) { FPath = std::move(Value); }
  // HostKey: the server key the user pins, as a fingerprint or a public-key line.
  const String &HostKey() const noexcept { return FHostKey; }
  void SetHostKey(String Value) { FHostKey = std::move(Value); }
  // KnownHosts: a known-hosts file that names the trusted server keys.
  const String &KnownHosts() const noexcept { return FKnownHosts; }
  void SetKnownHosts(String Value) { FKnownHosts = std::move(Value); }

 protected:
  void AssignTo(TOptionsPersistent &Dest) const override;

 private:
  bool FEnabled = false;
  String FHostname;
  Integer FPort = 0;
  String FUsername;
  // Change FPassword and FClientKeyPassword through their setters, inside the class too; direct
  // assignment skips the wipe of the old characters.
  String FPassword;
  String FClientKey;
  String FClientKeyPassword;
  String FServerKey;
  String FPath;
  // FHostKey and FKnownHosts are independent strings: both may be set, and neither is parsed or
  // tested here.
  String FHostKey;
  String FKnownHosts;
};

}  // namespace qn
