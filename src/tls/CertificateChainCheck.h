// The server's certificate chain in a TLS handshake: ordered, completed with a trust anchor
// (the connection's CA certificate, the system's trusted certificates or the connection's
// CA storage), verified, and checked for the connection's host name and the server purpose.
#pragma once

#include <functional>
#include <vector>

#include "keys/CertificateChain.h"
#include "runtime/System.h"

namespace qn {

class TNvCertificate;
class TNvSecurityOptions;

// TNvRemoteCertificateValidation: the application's last word on the result; it may change
// StatusSet. Chain is the verified chain, leaf first.
using TNvRemoteCertificateValidation =
    std::function<void(void *Sender, TNvCertificate &Leaf, const std::vector<TNvCertificate *> &Chain,
                       TNvCertificateStatusSet &StatusSet)>;

// TNvChainCheckEvents: the callbacks of a chain check (both may be empty).
struct TNvChainCheckEvents {
  TNvObtainCRLEvent OnObtainCRL;
  TNvRemoteCertificateValidation OnRemoteCertificateValidation;
};

class TNvTLSCertificateChain {
 public:
  // VerifyChain: the status set of the received certificates (leaf first, as sent; with
  // Options.CertificateListIsUnsorted the list itself is reordered so that the chain comes
  // first). The empty set means trusted. Reads CertificateListIsUnsorted, CACertificate,
  // TrustedStorage, CAStorage, TrustSelfSignedCertificate and IdentityDNSName. A CA
  // certificate given by the caller is only a trust anchor: the chain is still verified
  // against it. Without one the chain is completed, issuer by issuer up to a self-signed
  // root, from TrustedStorage or else the system's trusted certificates (then CAStorage).
  // Whatever the options, every issuer must be a CA (see TNvCertificateChain); the server's
  // own key usage and extended key usage count as csInvalidEndEntityUsage. An empty list
  // raises ENvError(seCertificateNotExists).
  static TNvCertificateStatusSet VerifyChain(std::vector<TNvCertificate *> &CertificateList,
                                             const TNvSecurityOptions &Options, const TNvChainCheckEvents &Events = {});
  // MatchesDomainName: whether the reference host name DNSName is covered by the name
  // DNSMask presented in a certificate (RFC 6125 section 6.4): labels compare without
  // regard to ASCII case, one trailing dot is ignored, and "*" is a wildcard only as the
  // whole left-most label of a name with at least two more labels, standing for exactly one
  // label. Partial wildcards, "?", sets, empty labels and characters outside letters,
  // digits, "-" and "_" never match.
  static bool MatchesDomainName(StringView DNSName, StringView DNSMask);
  // MatchesIdentity: whether Leaf is a certificate for Identity: an IP address literal
  // (IPv4, or IPv6 with or without brackets) only against the subjectAltName IP entries; a
  // host name against its DNS entries, or its subject's common name when it has none.
  static bool MatchesIdentity(TNvCertificate &Leaf, StringView Identity);
  // IdentityMismatch: in words, the names Leaf is for (its subjectAltName DNS names and IP
  // addresses, or its common name when it has no DNS name) against the host Identity asked
  // for; empty when Leaf matches Identity or Identity is empty.
  static String IdentityMismatch(TNvCertificate &Leaf, StringView Identity);
};

}  // namespace qn
