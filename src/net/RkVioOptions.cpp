/*
 * Copies, compares and wipes the option objects. Assign on the destination calls the source's
 * AssignTo, which tests the destination's type and copies the values, or falls back to the base
 * version, which throws EConvertError, when the type does not fit. Passwords are replaced through
 * setters that overwrite the old characters first, and the classes with such setters wipe them
 * again on destruction.
 */
#include "net/RkVioOptions.h"

#include <string.h>

namespace qn {

namespace {

// Secrets are overwritten before their memory goes back to the allocator.
void WipeString(String &S) noexcept {
  if (!S.empty()) {
    // The size counts UTF-16 units, so a password of 8 units clears 16 bytes. This must precede
    // clear(), after which the size is 0; explicit_bzero is a call the optimizer does not drop.
    explicit_bzero(S.data(), S.size() * sizeof(char16_t));
  }
  S.clear();
}

// Value is a string object of its own before Field is wiped, so passing the field's own contents
// works.
void ReplaceSecret(String &Field, String Value) {
  WipeString(Field);
  Field = std::move(Value);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TOptionsPersistent

void TOptionsPersistent::Assign(const TOptionsPersistent *Source) {
  if (Source == nullptr) {
    // AssignError does not return, so a null source ends here and the next line can dereference
    // Source.
    AssignError(nullptr);
  }
  Source->AssignTo(*this);
}

// The roles swap: the error is raised on the destination so that its ClassName fills the last
// place, as in "Cannot assign a TSSLOptions to a TSSHOptions".
void TOptionsPersistent::AssignTo(TOptionsPersistent &Dest) const { Dest.AssignError(this); }

void TOptionsPersistent::AssignError(const TOptionsPersistent *Source) const {
  String SourceName = Source != nullptr ? Source->ClassName() : String(u"nil");
  throw EConvertError(u"Cannot assign a " + SourceName + u" to a " + ClassName());
}

// ---------------------------------------------------------------------------------------
// TProxyOptions

TProxyOptions::~TProxyOptions() { WipeString(FPassword); }

void TProxyOptions::SetPassword(String Value) { ReplaceSecret(FPassword, std::move(Value)); }

void TProxyOptions::AssignTo(TOptionsPersistent &Dest) const {
  // Only the exact class takes the values: a descendant answers another name.
  auto *P = dynamic_cast<TProxyOptions *>(&Dest);
  if (P == nullptr || Dest.ClassName() != u"TProxyOptions") {
    TOptionsPersistent::AssignTo(Dest);
    return;
  }
  auto &D = *P;
  if (&D == this) {
    return;
  }
  D.FHostname = FHostname;
  D.FPort = FPort;
  D.FUsername = FUsername;
  D.SetPassword(FPassword);
  D.FSocksVersion = FSocksVersion;
  D.FResolveDNS = FResolveDNS;
  D.FDenyHttp = FDenyHttp;
}

bool TProxyOptions::Equals(const TProxyOptions *Other) const {
  return Other != nullptr && FHostname == Other->FHostname && FPort == Other->FPort && FUsername == Other->FUsername &&
         FPassword == Other->FPassword && FSocksVersion == Other->FSocksVersion && FDenyHttp == Other->FDenyHttp;
}

// ---------------------------------------------------------------------------------------
// THttpOptions

THttpOptions::~THttpOptions() { WipeString(FPassword); }

void THttpOptions::SetPassword(String Value) { ReplaceSecret(FPassword, std::move(Value)); }

TProxyOptions &THttpOptions::ProxyOptions() const {
  if (FProxyOptions == nullptr) {
    throw ArgumentException("ProxyOptions");
  }
  return *FProxyOptions;
}

void THttpOptions::AssignTo(TOptionsPersistent &Dest) const {
  // The cast alone decides here, so a descendant of THttpOptions is accepted whatever ClassName it
  // answers, unlike in the other three classes.
  auto *D = dynamic_cast<THttpOptions *>(&Dest);
  if (D == nullptr) {
    TOptionsPersistent::AssignTo(Dest);
    return;
  }
  if (D == this) {
    return;
  }
  D->FEnabled = FEnabled;
  D->FUrl = FUrl;
  D->FUsername = FUsername;
  D->SetPassword(FPassword);
  D->FTrustServerCertificate = FTrustServerCertificate;
  D->FCA = FCA;
  // The proxy objects are borrowed, so values are copied between them and the pointer is left
  // alone. When either side has none, the destination's proxy stays as it was.
  if (FProxyOptions != nullptr && D->FProxyOptions != nullptr) {
    D->FProxyOptions->Assign(FProxyOptions);
  }
}

bool THttpOptions::Equals(const THttpOptions *Other) const {
  // FEnabled and the referenced proxy options stay out of the comparison, so two objects that
  // differ in these alone are equal.
  return Other != nullptr && FUrl == Other->FUrl && FUsername == Other->FUsername && FPassword == Other->FPassword &&
         FTrustServerCertificate == Other->FTrustServerCertificate && FCA == Other->FCA;
}

// ---------------------------------------------------------------------------------------
// TSSLOptions

void TSSLOptions::AssignTo(TOptionsPersistent &Dest) const {
  auto *P = dynamic_cast<TSSLOptions *>(&Dest);
  if (P == nullptr || Dest.ClassName() != u"TSSLOptions") {
    TOptionsPersistent::AssignTo(Dest);
    return;
  }
  auto &D = *P;
  if (&D != this) {
    // Whole-object assignment picks up new fields by itself, whereas Equals lists its fields and
    // needs a new one added by hand.
    D = *this;
  }
}

bool TSSLOptions::Equals(const TSSLOptions *Other) const {
  return Other != nullptr && FEnabled == Other->FEnabled && FCA == Other->FCA && FCert == Other->FCert &&
         FKey == Other->FKey && FCipher == Other->FCipher &&
         FIgnoreServerCertificateValidity == Other->FIgnoreServerCertificateValidity &&
         FIgnoreServerCertificateConstraints == Other->FIgnoreServerCertificateConstraints &&
         FIgnoreServerCertificateInsecurity == Other->FIgnoreServerCertificateInsecurity &&
         FTrustServerCertificate == Other->FTrustServerCertificate &&
         FTrustSelfSignedCertificate == Other->FTrustSelfSignedCertificate && FWalletPath == Other->FWalletPath &&
         FWalletReg == Other->FWalletReg && FServerCertDN == Other->FServerCertDN &&
         FIdentityDNSName == Other->FIdentityDNSName;
}

// ---------------------------------------------------------------------------------------
// TSSHOptions

TSSHOptions::~TSSHOptions() {
  WipeString(FPassword);
  WipeString(FClientKeyPassword);
}

void TSSHOptions::SetPassword(String Value) { ReplaceSecret(FPassword, std::move(Value)); }

void TSSHOptions::SetClientKeyPassword(String Value) { ReplaceSecret(FClientKeyPassword, std::move(Value)); }

void TSSHOptions::AssignTo(TOptionsPersistent &Dest) const {
  auto *P = dynamic_cast<TSSHOptions *>(&Dest);
  if (P == nullptr || Dest.ClassName() != u"TSSHOptions") {
    TOptionsPersistent::AssignTo(Dest);
    return;
  }
  auto &D = *P;
  if (&D == this) {
    return;
  }
  D.FEnabled = FEnabled;
  D.FHostname = FHostname;
  D.FPort = FPort;
  D.FUsername = FUsername;
  // Both passwords go through their setters so that the destination's old characters are wiped;
  // plain assignment would skip that.
  D.SetPassword(FPassword);
  D.FClientKey = FClientKey;
  D.SetClientKeyPassword(FClientKeyPassword);
  D.FServerKey = FServerKey;
  D.FPath = FPath;
  D.FHostKey = FHostKey;
  D.FKnownHosts = FKnownHosts;
}

}  // namespace qn
