#include "tls/CertificateChainCheck.h"

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "keys/Certificate.h"
#include "keys/SystemStorage.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"
#include "tls/NvSSLExtensions.h"

namespace qn {

namespace {

using S = TNvCertificateStatus;

constexpr const char *kCommonName = "2.5.4.3";
constexpr const char *kServerAuth = "1.3.6.1.5.5.7.3.1";
constexpr const char *kAnyExtendedKeyUsage = "2.5.29.37.0";

char16_t LowerAscii(char16_t C) { return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C - u'A' + u'a') : C; }

bool HostChar(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') || C == u'-' || C == u'_'; }

// Labels: the lower-cased labels of Name without one trailing dot; false for an empty
// label or a character a host name cannot hold (the wildcard is let through for the caller).
bool Labels(StringView Name, std::vector<String> &Out) {
  if (!Name.empty() && Name.back() == u'.') {
    Name.remove_suffix(1);
  }
  if (Name.empty()) {
    return false;
  }
  String Cur;
  for (size_t I = 0; I <= Name.size(); ++I) {
    if (I == Name.size() || Name[I] == u'.') {
      if (Cur.empty()) {
        return false;
      }
      Out.push_back(std::move(Cur));
      Cur.clear();
      continue;
    }
    const char16_t C = LowerAscii(Name[I]);
    if (!HostChar(C) && C != u'*') {
      return false;
    }
    Cur += C;
  }
  return true;
}

// IpLiteral: the address bytes of an IPv4 or IPv6 literal ("[...]" allowed), else empty.
TBytes IpLiteral(StringView Text) {
  if (Text.size() >= 2 && Text.front() == u'[' && Text.back() == u']') {
    Text = Text.substr(1, Text.size() - 2);
  }
  AnsiString A;
  for (char16_t C : Text) {
    if (C > 0x7F) {
      return {};
    }
    A += static_cast<char>(C);
  }
  uint8_t Buf[16];
  if (::inet_pton(AF_INET, A.c_str(), Buf) == 1) {
    return TBytes(Buf, Buf + 4);
  }
  if (::inet_pton(AF_INET6, A.c_str(), Buf) == 1) {
    return TBytes(Buf, Buf + 16);
  }
  return {};
}

// FindIssuer: in Storage, a certificate whose subject is Child's issuer, preferring one
// whose key verifies Child's signature (a store may hold several with one name).
TNvCertificate *FindIssuer(TNvStorage &Storage, TNvCertificate &Child) {
  TNvCertificateList &List = Storage.Certificates();
  TNvCertificate *ByName = nullptr;
  const Integer Count = List.Count();
  for (Integer I = 0; I < Count; ++I) {
    TNvCertificate *C = nullptr;
    try {
      C = List.GetCertificate(I);
      if (C == nullptr || !C->SubjectName().Equals(Child.IssuerName())) {
        continue;
      }
      if (Child.IsSignedBy(*C)) {
        return C;
      }
    } catch (const Exception &) {
      continue;  // an entry that does not load or verify is not the issuer
    }
    if (ByName == nullptr) {
      ByName = C;
    }
  }
  return ByName;
}

// kMaxChainLength: the longest chain completed from a store; a loop of issuers ends there.
constexpr size_t kMaxChainLength = 10;

// CompleteChain: appends issuers from Store until a self-signed certificate, an issuer the
// store lacks, or the length cap.
void CompleteChain(TNvStorage &Store, std::vector<TNvCertificate *> &Chain) {
  while (Chain.size() < kMaxChainLength && !Chain.back()->IsSelfSigned()) {
    TNvCertificate *Issuer = FindIssuer(Store, *Chain.back());
    if (Issuer == nullptr || std::find(Chain.begin(), Chain.end(), Issuer) != Chain.end()) {
      return;
    }
    Chain.push_back(Issuer);
  }
}

// Holds: Store has a certificate with Cert's bytes.
bool Holds(TNvStorage &Store, TNvCertificate &Cert) {
  TNvCertificateList &List = Store.Certificates();
  for (Integer I = 0; I < List.Count(); ++I) {
    try {
      if (TNvCertificate *C = List.GetCertificate(I); C != nullptr && C->GetRawData() == Cert.GetRawData()) {
        return true;
      }
    } catch (const Exception &) {
      continue;
    }
  }
  return false;
}

// SameNameAndKey: A and B name the same subject with the same public key (one CA, however
// many certificates it has).
bool SameNameAndKey(TNvCertificate &A, TNvCertificate &B) {
  if (!A.SubjectName().Equals(B.SubjectName())) {
    return false;
  }
  const TNvLexemInfo *KeyA = A.Element("SubjectPublicKeyInfo");
  const TNvLexemInfo *KeyB = B.Element("SubjectPublicKeyInfo");
  return KeyA != nullptr && KeyB != nullptr && std::ranges::equal(KeyA->EncodedView(), KeyB->EncodedView());
}

// AnchorFor: the self-signed certificate of Store with Cert's name and key, else nil.
TNvCertificate *AnchorFor(TNvStorage &Store, TNvCertificate &Cert) {
  TNvCertificateList &List = Store.Certificates();
  for (Integer I = 0; I < List.Count(); ++I) {
    try {
      if (TNvCertificate *C = List.GetCertificate(I); C != nullptr && C->IsSelfSigned() && SameNameAndKey(*C, Cert)) {
        return C;
      }
    } catch (const Exception &) {
      continue;
    }
  }
  return nullptr;
}

// CutAtAnchor: the chain ends at the first certificate above the leaf that a trust anchor
// stands for by name and key, the anchor in its place: a root the server sends cross-signed
// by another root is trusted as the root itself, and the cross certificate (its issuer, its
// validity) plays no part. Whether the chain was cut.
bool CutAtAnchor(std::vector<TNvCertificate *> &Chain, const std::function<TNvCertificate *(TNvCertificate &)> &Find) {
  for (size_t I = 1; I < Chain.size(); ++I) {
    if (TNvCertificate *Anchor = Find(*Chain[I])) {
      Chain.resize(I);
      Chain.push_back(Anchor);
      return true;
    }
  }
  return false;
}

// ExtendedKeyUsageAllowsServer: Cert has no extended key usage, or one that names serverAuth
// or anyExtendedKeyUsage.
bool ExtendedKeyUsageAllowsServer(TNvCertificate &Cert) {
  const auto *Eku = Cert.Extensions().FindExtensionByClass<TNvCertExtendedKeyUsageExtension>();
  if (Eku == nullptr) {
    return true;
  }
  for (const AnsiString &U : Eku->FExtendedKeyUsages) {
    if (U == kServerAuth || U == kAnyExtendedKeyUsage) {
      return true;
    }
  }
  return false;
}

bool IsCrossSignedIsrg(TNvCertificate &Cert) {
  return AnsiSameText(Cert.Issuer(), u"DST Root CA X3") && AnsiSameText(Cert.Subject(), u"ISRG Root X1");
}

std::vector<TNvCertificate *> BuildChain(std::vector<TNvCertificate *> &Received, bool Unsorted) {
  if (!Unsorted) {
    return Received;
  }
  std::vector<TNvCertificate *> Chain{Received[0]};
  if (Received[0]->IssuerName().Equals(Received[0]->SubjectName())) {
    return Chain;
  }
  for (size_t I = 1; I < Received.size(); ++I) {
    size_t Found = Received.size();
    for (size_t J = I; J < Received.size(); ++J) {
      if (Received[J]->SubjectName().Equals(Chain.back()->IssuerName())) {
        Found = J;
        break;
      }
    }
    if (Found == Received.size()) {
      break;
    }
    TNvCertificate *C = Received[Found];
    Received.erase(Received.begin() + static_cast<std::ptrdiff_t>(Found));
    Received.insert(Received.begin() + static_cast<std::ptrdiff_t>(I), C);
    if (C->IssuerName().Equals(C->SubjectName())) {
      break;  // the peer's own root: the anchor must come from our side
    }
    Chain.push_back(C);
  }
  return Chain;
}

}  // namespace

bool TNvTLSCertificateChain::MatchesDomainName(StringView DNSName, StringView DNSMask) {
  std::vector<String> Name;
  std::vector<String> Mask;
  if (!Labels(DNSName, Name) || !Labels(DNSMask, Mask) || Name.size() != Mask.size()) {
    return false;
  }
  for (const String &L : Name) {
    if (L.find(u'*') != String::npos) {
      return false;  // the reference name is never a pattern
    }
  }
  for (size_t I = 0; I < Mask.size(); ++I) {
    const String &M = Mask[I];
    if (M.find(u'*') != String::npos) {
      // only "*" as the whole left-most label, with at least two labels after it
      if (I != 0 || M != u"*" || Mask.size() < 3) {
        return false;
      }
      continue;
    }
    if (M != Name[I]) {
      return false;
    }
  }
  return true;
}

bool TNvTLSCertificateChain::MatchesIdentity(TNvCertificate &Leaf, StringView Identity) {
  const TBytes Ip = IpLiteral(Identity);
  const auto *San = Leaf.Extensions().FindExtensionByClass<TNvCertSubjectAltNameExtension>();
  if (!Ip.empty()) {
    if (San == nullptr) {
      return false;
    }
    for (size_t I = 0; I < San->Names.Count(); ++I) {
      const TNvGeneralName &G = San->Names.GetGeneralName(I);
      if (G.Kind == TNvGeneralNameKind::IPAddress && G.Raw == Ip) {
        return true;
      }
    }
    return false;
  }
  bool HasDns = false;
  if (San != nullptr) {
    for (size_t I = 0; I < San->Names.Count(); ++I) {
      const TNvGeneralName &G = San->Names.GetGeneralName(I);
      if (G.Kind != TNvGeneralNameKind::DNSName) {
        continue;
      }
      HasDns = true;
      if (MatchesDomainName(Identity, G.Value)) {
        return true;
      }
    }
  }
  if (HasDns) {
    return false;
  }
  const TNvDistinguishedName &Subject = Leaf.SubjectName();
  for (size_t I = 0; I < Subject.Count(); ++I) {
    const TNvNameAttribute &A = Subject.Attribute(I);
    if (A.OID == kCommonName && MatchesDomainName(Identity, A.Value)) {
      return true;
    }
  }
  return false;
}

String TNvTLSCertificateChain::IdentityMismatch(TNvCertificate &Leaf, StringView Identity) {
  if (Identity.empty() || MatchesIdentity(Leaf, Identity)) {
    return String();
  }
  std::vector<String> Names;
  bool HasDns = false;
  if (const auto *San = Leaf.Extensions().FindExtensionByClass<TNvCertSubjectAltNameExtension>()) {
    for (size_t I = 0; I < San->Names.Count(); ++I) {
      const TNvGeneralName &G = San->Names.GetGeneralName(I);
      if (G.Kind == TNvGeneralNameKind::DNSName) {
        HasDns = true;
        Names.push_back(G.Value);
      } else if (G.Kind == TNvGeneralNameKind::IPAddress && (G.Raw.size() == 4 || G.Raw.size() == 16)) {
        char Text[INET6_ADDRSTRLEN] = {};
        if (::inet_ntop(G.Raw.size() == 4 ? AF_INET : AF_INET6, G.Raw.data(), Text, sizeof Text) != nullptr) {
          Names.push_back(Utf8ToString(Text));
        }
      }
    }
  }
  if (!HasDns) {
    const TNvDistinguishedName &Subject = Leaf.SubjectName();
    for (size_t I = 0; I < Subject.Count(); ++I) {
      if (Subject.Attribute(I).OID == kCommonName) {
        Names.push_back(Subject.Attribute(I).Value);
      }
    }
  }
  // a certificate may carry many names: the first few are enough to see the mistake
  constexpr size_t kShown = 8;
  String Text;
  for (size_t I = 0; I < Names.size() && I < kShown; ++I) {
    Text += (I == 0 ? u"\"" : u", \"") + Names[I] + u"\"";
  }
  if (Names.size() > kShown) {
    Text += u" (and " + IntToStr(static_cast<Int64>(Names.size() - kShown)) + u" other names)";
  }
  const String Host = u"host name \"" + String(Identity) + u"\"";
  return Names.empty() ? u"server certificate names no host, which does not match " + Host
                       : u"server certificate for " + Text + u" does not match " + Host;
}

TNvCertificateStatusSet TNvTLSCertificateChain::VerifyChain(std::vector<TNvCertificate *> &CertificateList,
                                                            const TNvSecurityOptions &Options,
                                                            const TNvChainCheckEvents &Events) {
  if (CertificateList.empty()) {
    throw ENvError(TNvErrorCode::seCertificateNotExists);
  }
  std::vector<TNvCertificate *> Chain = BuildChain(CertificateList, Options.CertificateListIsUnsorted);
  if (Chain.size() > 1 && IsCrossSignedIsrg(*Chain.back())) {
    Chain.pop_back();
  }
  TNvCertificate &Leaf = *Chain.front();
  TNvCertificateStatusSet Status;
  // the system's trust anchors, held for the whole check
  std::shared_ptr<TNvSystemCertStorage> Roots;
  if (Chain.size() == 1 && Leaf.IsSelfSigned()) {
    const bool Pinned =
        Options.CACertificate != nullptr
            ? Options.CACertificate->GetRawData() == Leaf.GetRawData()
            : Options.TrustedStorage != nullptr && Holds(*Options.TrustedStorage, Leaf);
    if (Options.TrustSelfSignedCertificate || Pinned) {
      // trusted as its own anchor, but still only within its validity period
      TNvCertificateChain::VerifyChain(nullptr, Chain, Status);
    } else {
      Status = TNvCertificateStatusSet{S::csOtherError, S::csUntrustedRoot};
    }
  } else if (Options.CACertificate != nullptr) {
    TNvCertificate &Anchor = *Options.CACertificate;
    const bool Cut = Anchor.IsSelfSigned() && CutAtAnchor(Chain, [&Anchor](TNvCertificate &C) {
                       return SameNameAndKey(Anchor, C) ? &Anchor : nullptr;
                     });
    if (!Cut) {
      Chain.push_back(&Anchor);
    }
    TNvCertificateChain::VerifyChain(Events.OnObtainCRL, Chain, Status);
    Chain.pop_back();
  } else {
    // the store serves as both the root and the intermediate store, as libpq's root file
    TNvStorage *Store = Options.TrustedStorage;
    if (Store == nullptr) {
      Roots = TNvSystemCertStorage::Current();
      Store = Roots.get();
    }
    const size_t Received = Chain.size();
    const bool Cut = CutAtAnchor(Chain, [Store](TNvCertificate &C) { return AnchorFor(*Store, C); });
    CompleteChain(*Store, Chain);
    if (!Cut && Chain.size() == Received && Options.TrustedStorage == nullptr && Options.CAStorage != nullptr) {
      if (TNvCertificate *Ca = FindIssuer(*Options.CAStorage, *Chain.back())) {
        Chain.push_back(Ca);
        CompleteChain(*Store, Chain);
      }
    }
    TNvCertificateChain::VerifyChain(Events.OnObtainCRL, Chain, Status);
  }

  if (!Options.IdentityDNSName.empty() && !MatchesIdentity(Leaf, Options.IdentityDNSName)) {
    Status.Include(S::csInvalidSubjectName);
  }
  const TNvExtensions &Ext = Leaf.Extensions();
  if (const auto *Ku = Ext.FindExtensionByClass<TNvCertKeyUsageExtension>();
      Ku != nullptr && !Ku->KeyUsage.Contains(TNvKeyUsageFlag::kfDigitalSignature)) {
    Status.Include(S::csInvalidEndEntityUsage);
  }
  // An extended key usage limits the key to its purposes whether or not it is marked
  // critical (RFC 5280 section 4.2.1.12): a client certificate of the same CA must not pass
  // for the server.
  if (!ExtendedKeyUsageAllowsServer(Leaf)) {
    Status.Include(S::csInvalidEndEntityUsage);
  }
  // An issuer's extended key usage bounds what it may issue: one for client authentication
  // only cannot vouch for a server (as OpenSSL, NSS and Windows judge it). Any switch that
  // excuses the server's own certificate leaves this standing.
  for (size_t I = 1; I < Chain.size(); ++I) {
    if (!Chain[I]->IsSelfSigned() && !ExtendedKeyUsageAllowsServer(*Chain[I])) {
      Status.Include(S::csInvalidKeyUsage);
    }
  }
  if (Events.OnRemoteCertificateValidation) {
    Events.OnRemoteCertificateValidation(nullptr, Leaf, Chain, Status);
  }
  return Status;
}

}  // namespace qn
