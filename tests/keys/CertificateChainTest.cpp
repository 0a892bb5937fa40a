// Chains of certificates made by the openssl tool, checked link by link and as a path.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "keys/Certificate.h"
#include "keys/CertificateChain.h"
#include "keys/support/TestPki.h"
#include "support/ToolPolicy.h"

namespace qn {
namespace {

using test::kCaExt;
using test::kLeafExt;
using test::TCertPlan;
using test::TTestPki;
using test::TToolDir;
using S = TNvCertificateStatus;

// Writes the set as bracketed names in numeric order, so a failed comparison shows names and not
// bits. Names is indexed by the status number: a set of numbers 2 and 15 gives
// "[csExpired,csInvalidSignature]", and an empty set gives "[]".
std::string StatusText(TNvCertificateStatusSet Set) {
  static const char *const Names[] = {"csValid",
                                      "csOtherError",
                                      "csExpired",
                                      "csInsecureSignature",
                                      "csForbiddenSignature",
                                      "csInvalidPolicies",
                                      "csUnknownCriticalExtension",
                                      "csCRLNotFound",
                                      "csCRLIsNotValid",
                                      "csCertificateIsRevoked",
                                      "csInvalidBasicConstraints",
                                      "csInvalidKeyUsage",
                                      "csIssuerNotEqualSubject",
                                      "csInvalidSubjectName",
                                      "csUntrustedRoot",
                                      "csInvalidSignature",
                                      "csInvalidEndEntityUsage"};
  std::string Out = "[";
  // The bound equals the length of Names. A status numbered 17 or above would be dropped from both
  // sides of a comparison, so a new status needs a name here and a higher bound.
  for (uint32_t I = 0; I < 17; ++I) {
    if (Set.Contains(static_cast<S>(I))) {
      // Out holds just "[" (size 1) until the first name is added, so no comma comes before that
      // name.
      Out += std::string(Out.size() > 1 ? "," : "") + Names[I];
    }
  }
  return Out + "]";
}

// One case: a root, an intermediate and a leaf, with what differs from a sound chain, and
// which of them make up the chain handed to the check.
struct TChainCase {
  const char *Name;
  // All three are issued in each case, even when Chain leaves one out, because a certificate can
  // only be signed once its issuer exists.
  TCertPlan Root, Inter, Leaf;
  std::vector<std::string> Chain;  // names, leaf first
  // Compared as the exact set: an extra status fails the case just as a lacking one does.
  TNvCertificateStatusSet Expected;
};

// With no issuer named, the signer lookup in the first test falls through to the certificate's own
// key, which fits a self-signed root.
TCertPlan Root(std::string Ext = kCaExt) { return {"/O=Test/CN=Test Root", "", std::move(Ext)}; }
// Digest is the one used in the signature on the intermediate, which the root's key makes. It has
// no effect on how the leaf is signed.
TCertPlan Inter(std::string Ext = kCaExt, std::string Digest = "sha256") {
  TCertPlan S{"/O=Test/CN=Test Intermediate", "root", std::move(Ext)};
  S.Digest = std::move(Digest);
  return S;
}
// Changes the signature on the leaf, not the one on the intermediate: the leaf is signed by this
// RSA key, while the intermediate is still signed by the root's key.
TCertPlan RsaInter() {
  TCertPlan S = Inter();
  S.KeyAlg = "rsa";
  return S;
}
// The default extensions carry a DNS name. Cases about other names pass the whole text themselves,
// so that their subjectAltName replaces this one and does not become a second.
TCertPlan Leaf(std::string Ext = std::string(kLeafExt) + "subjectAltName=DNS:host.good.test\n") {
  return {"/CN=host.good.test", "inter", std::move(Ext)};
}
// Sets both dates and the digest whatever they were before. Used on a plan that already has
// another digest, it would put sha256 back unless the digest is passed again.
TCertPlan With(TCertPlan S, const char *Start, const char *End, const char *Digest = "sha256") {
  S.StartDate = Start;
  S.EndDate = End;
  S.Digest = Digest;
  return S;
}

const std::vector<std::string> kFull = {"leaf", "inter", "root"};

// Each case issues its own three certificates, loads the ones listed in Chain, and compares the
// statuses VerifyChain reports with the expected set.
TEST(CertificateChainTest, StatusesOfChainsAsOpensslMakesThem) {
  const std::string Ca = kCaExt;
  const std::string LeafExt = kLeafExt;
  const std::vector<TChainCase> Cases = {
      {"sound chain", Root(), Inter(), Leaf(), kFull, {}},
      {"leaf expired", Root(), Inter(), With(Leaf(), "20200101000000Z", "20210101000000Z"), kFull, {S::csExpired}},
      {"leaf not yet valid",
       Root(),
       Inter(),
       With(Leaf(), "20990101000000Z", "20991231000000Z"),
       kFull,
       {S::csExpired}},
      {"intermediate expired",
       Root(),
       With(Inter(), "20200101000000Z", "20210101000000Z"),
       Leaf(),
       kFull,
       {S::csExpired}},
      {"wrong issuer: the intermediate left out",
       Root(),
       Inter(),
       Leaf(),
       {"leaf", "root"},
       {S::csIssuerNotEqualSubject, S::csInvalidSignature}},
      {"no root: untrusted", Root(), Inter(), Leaf(), {"leaf", "inter"}, {S::csUntrustedRoot}},
      {"issuer without basic constraints",
       Root(),
       Inter("keyUsage=critical,keyCertSign,cRLSign\n"),
       Leaf(),
       kFull,
       {S::csInvalidBasicConstraints}},
      {"issuer that is no CA",
       Root(),
       Inter("basicConstraints=critical,CA:FALSE\nkeyUsage=keyCertSign\n"),
       Leaf(),
       kFull,
       {S::csInvalidBasicConstraints}},
      {"path length 0 at the root, one intermediate below",
       Root("basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"),
       Inter(),
       Leaf(),
       kFull,
       {S::csInvalidBasicConstraints}},
      {"path length 1 at the root is enough",
       Root("basicConstraints=critical,CA:TRUE,pathlen:1\nkeyUsage=critical,keyCertSign,cRLSign\n"),
       Inter(),
       Leaf(),
       kFull,
       {}},
      {"issuer key usage without keyCertSign",
       Root(),
       Inter("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature,cRLSign\n"),
       Leaf(),
       kFull,
       {S::csInvalidKeyUsage}},
      {"issuer without key usage", Root(), Inter("basicConstraints=critical,CA:TRUE\n"), Leaf(), kFull, {}},
      {"name constraints met",
       Root(),
       Inter(Ca + "nameConstraints=critical,permitted;DNS:good.test\n"),
       Leaf(),
       kFull,
       {}},
      {"name outside the permitted subtree",
       Root(),
       Inter(Ca + "nameConstraints=critical,permitted;DNS:good.test\n"),
       Leaf(LeafExt + "subjectAltName=DNS:host.evil.test\n"),
       kFull,
       {S::csInvalidSubjectName}},
      {"name inside an excluded subtree",
       Root(),
       Inter(Ca + "nameConstraints=critical,excluded;DNS:bad.good.test\n"),
       Leaf(LeafExt + "subjectAltName=DNS:www.bad.good.test\n"),
       kFull,
       {S::csInvalidSubjectName}},
      {"suffix that is no label boundary",
       Root(),
       Inter(Ca + "nameConstraints=critical,permitted;DNS:good.test\n"),
       Leaf(LeafExt + "subjectAltName=DNS:notgood.test\n"),
       kFull,
       {S::csInvalidSubjectName}},
      {"address inside the permitted range",
       Root(),
       Inter(Ca + "nameConstraints=critical,permitted;IP:10.0.0.0/255.0.0.0\n"),
       Leaf(LeafExt + "subjectAltName=IP:10.1.2.3\n"),
       kFull,
       {}},
      {"address outside the permitted range",
       Root(),
       Inter(Ca + "nameConstraints=critical,permitted;IP:10.0.0.0/255.0.0.0\n"),
       Leaf(LeafExt + "subjectAltName=IP:192.168.1.1\n"),
       kFull,
       {S::csInvalidSubjectName}},
      {"directory name outside the permitted subtree",
       Root(),
       Inter(Ca + "nameConstraints=critical,permitted;dirName:dir_sect\n[dir_sect]\nO=Other\n"),
       Leaf(LeafExt),
       kFull,
       {S::csInvalidSubjectName}},
      {"leaf signed with SHA-1 by an EC key",
       Root(),
       Inter(),
       With(Leaf(), "", "", "sha1"),
       kFull,
       {S::csInsecureSignature}},
      {"leaf signed with SHA-1 by an RSA key",
       Root(),
       RsaInter(),
       With(Leaf(), "", "", "sha1"),
       kFull,
       {S::csInsecureSignature}},
      {"leaf signed with MD5 by an RSA key",
       Root(),
       RsaInter(),
       With(Leaf(), "", "", "md5"),
       kFull,
       {S::csForbiddenSignature}},
      {"intermediate signed with SHA-1", Root(), Inter(kCaExt, "sha1"), Leaf(), kFull, {S::csInsecureSignature}},
      {"unknown critical extension",
       Root(),
       Inter(),
       Leaf(LeafExt + "1.2.3.4=critical,ASN1:NULL\n"),
       kFull,
       {S::csUnknownCriticalExtension}},
      {"unknown extension not critical", Root(), Inter(), Leaf(LeafExt + "1.2.3.4=ASN1:NULL\n"), kFull, {}},
      {"critical policy the issuer does not list",
       Root(),
       Inter(Ca + "certificatePolicies=1.2.3.5\n"),
       Leaf(LeafExt + "certificatePolicies=critical,1.2.3.4\n"),
       kFull,
       {S::csInvalidPolicies}},
      {"critical policy under an issuer allowing any",
       Root(),
       Inter(Ca + "certificatePolicies=2.5.29.32.0\n"),
       Leaf(LeafExt + "certificatePolicies=critical,1.2.3.4\n"),
       kFull,
       {}},
      {"policy not critical is not checked",
       Root(),
       Inter(Ca + "certificatePolicies=1.2.3.5\n"),
       Leaf(LeafExt + "certificatePolicies=1.2.3.4\n"),
       kFull,
       {}},
  };
  test::TSkippedCases Skipped;
  for (const TChainCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A weak digest is one the machine's tool may refuse to sign with.
    std::string Gap;
    // Whether the tool can make a signature depends on the signer's key, not on the key inside the
    // certificate. For the MD5 leaf under RsaInter the issuer is "inter", so the question asked is
    // "md5" with "rsa".
    for (const TCertPlan *Plan : {&C.Root, &C.Inter, &C.Leaf}) {
      const std::string &Signer = Plan->Issuer == "inter"  ? C.Inter.KeyAlg
                                  : Plan->Issuer == "root" ? C.Root.KeyAlg
                                                           : Plan->KeyAlg;
      // The first gap found is kept as the reason, and plans with sha256 are not asked about.
      if (Gap.empty() && Plan->Digest != "sha256") {
        Gap = test::OpensslSignatureGap(Plan->Digest, Signer);
      }
    }
    // Decided before the tool runs, since a refused signature would otherwise stop the whole test
    // at one of the ASSERTs below and the later cases would not run.
    if (Skipped.Skip(C.Name, Gap)) {
      continue;
    }
    // A new directory for each case, because the names root, inter and leaf are used again every
    // time.
    TToolDir Dir;
    TTestPki Pki(Dir);
    // The order is fixed from the top down: the root must exist to sign the intermediate, and the
    // intermediate to sign the leaf. The names must match the issuer names in the plans.
    ASSERT_TRUE(Pki.Make("root", C.Root));
    ASSERT_TRUE(Pki.Make("inter", C.Inter));
    ASSERT_TRUE(Pki.Make("leaf", C.Leaf));
    // Certs owns the certificates and Chain only points at them. Adding entries to the map does
    // not move the objects, so the earlier pointers stay valid through VerifyChain.
    std::map<std::string, std::unique_ptr<TNvCertificate>> Certs;
    std::vector<TNvCertificate *> Chain;
    for (const std::string &N : C.Chain) {
      Certs[N] = Pki.Load(N);
      Chain.push_back(Certs[N].get());
    }
    // No case expects csOtherError, so a VerifyChain that left the set alone, or only added to it,
    // would fail every case.
    TNvCertificateStatusSet Status{S::csOtherError};  // overwritten
    TNvCertificateChain::VerifyChain(nullptr, Chain, Status);
    EXPECT_EQ(StatusText(Status), StatusText(C.Expected));
  }
  QN_REPORT_SKIPPED_CASES(Skipped);
}

// Chains of one certificate and of none. A lone self-signed root passes without csUntrustedRoot,
// so that status depends on how the chain ends and not on its length.
TEST(CertificateChainTest, LoneCertificates) {
  TToolDir Dir;
  TTestPki Pki(Dir);
  ASSERT_TRUE(Pki.Make("root", Root()));
  ASSERT_TRUE(Pki.Make("inter", Inter()));
  // A second self-signed certificate with the root's subject, whose validity ended in 2021.
  ASSERT_TRUE(Pki.Make("old", With(Root(), "20200101000000Z", "20210101000000Z")));
  struct {
    // Serves both as the name to load and as the trace text, so it must equal a name given to Make
    // above.
    const char *Name;
    TNvCertificateStatusSet Expected;
  } const Cases[] = {
      {"root", {}},
      {"old", {S::csExpired}},
      // not self-signed: stays untrusted, and its own checks still run
      {"inter", {S::csUntrustedRoot}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Cert = Pki.Load(C.Name);
    TNvCertificateStatusSet Status;
    TNvCertificateChain::VerifyChain(nullptr, {Cert.get()}, Status);
    EXPECT_EQ(StatusText(Status), StatusText(C.Expected));
  }
  // Starts with a status that is not expected, which shows that the empty chain replaces the set
  // with csUntrustedRoot and does not return early with the old content.
  TNvCertificateStatusSet Status{S::csExpired};
  TNvCertificateChain::VerifyChain(nullptr, {}, Status);
  EXPECT_EQ(StatusText(Status), StatusText({S::csUntrustedRoot}));
}

// The set's bits are the members' numbers, which the driver's handler receives as they are.
TEST(CertificateChainTest, StatusBitsAreMemberNumbers) {
  // The values are 2, 512, 16384 and 32768. If a member's number shifted, the bits would change
  // for the handler, and the names in StatusText, which are indexed by the same numbers, would no
  // longer fit.
  EXPECT_EQ(TNvCertificateStatusSet({S::csOtherError}).Bits(), 1u << 1);
  EXPECT_EQ(TNvCertificateStatusSet({S::csCertificateIsRevoked}).Bits(), 1u << 9);
  EXPECT_EQ(TNvCertificateStatusSet({S::csUntrustedRoot}).Bits(), 1u << 14);
  EXPECT_EQ(TNvCertificateStatusSet({S::csInvalidSignature}).Bits(), 1u << 15);
}

}  // namespace
}  // namespace qn
