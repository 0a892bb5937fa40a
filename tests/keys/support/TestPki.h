// Test certificate authorities made with the openssl tool: roots, intermediates and leaves
// with chosen extensions, validity periods and digests, revocations and revocation lists.
#pragma once

#include <memory>
#include <string>

#include "keys/support/OpensslTool.h"

namespace qn {
class TNvCertificate;
class TNvCRL;
}  // namespace qn

namespace qn::test {

struct TCertPlan {
  std::string Subject;        // "/CN=leaf"
  std::string Issuer;         // the issuing CA's name; empty for a self-signed certificate
  std::string Extensions;     // openssl extension lines, one per line
  std::string KeyAlg = "ec";  // "ec" (P-256) or "rsa" (2048 bits)
  std::string Digest = "sha256";
  std::string StartDate = std::string();  // YYYYMMDDHHMMSSZ, empty for now
  std::string EndDate = std::string();    // empty for 30 days on
  std::string KeyFrom = std::string();    // reuse the key of this certificate
};

// TTestPki: every certificate Name lives in Dir as Name.pem with its key Name.key; a CA
// keeps its openssl database in the folder Name.ca.
class TTestPki {
 public:
  explicit TTestPki(const TToolDir &Dir) : FDir(Dir) {}
  // Make: issues the certificate; false when openssl refuses.
  [[nodiscard]] bool Make(const std::string &Name, const TCertPlan &Plan);
  // Revoke: Cert (made by Issuer) enters Issuer's database as revoked for Reason
  // ("keyCompromise", "certificateHold", ...).
  [[nodiscard]] bool Revoke(const std::string &Issuer, const std::string &Cert, const std::string &Reason);
  // MakeCRL: Issuer's revocation list as Out (DER), valid for Seconds.
  [[nodiscard]] bool MakeCRL(const std::string &Issuer, const std::string &Out, int Seconds = 86400,
                             const std::string &Extensions = "");
  std::unique_ptr<TNvCertificate> Load(const std::string &Name) const;
  std::string Pem(const std::string &Name) const { return FDir.ReadText(Name + ".pem"); }

 private:
  bool EnsureCA(const std::string &Name);
  const TToolDir &FDir;
};

// Standard extension sets.
extern const char *const kCaExt;    // basicConstraints=critical,CA:TRUE; keyCertSign, cRLSign
extern const char *const kLeafExt;  // CA:FALSE; digitalSignature; serverAuth

}  // namespace qn::test
