// The TLS handler's subject check: which expected names match which certificate subjects.
#include <gtest/gtest.h>

#include "odbc/transport/ODBC_SSLIOHandler.h"

namespace qn {
namespace {

// A row matches when both names hold the same parts, whatever their order. Comma and semicolon
// both separate, S counts as ST, and blanks around a part are dropped: CN=db.test;O=Acme;S=Nowhere
// equals O=Acme,ST=Nowhere,CN=db.test. A part present on one side only, whichever side, is a
// mismatch.
TEST(ODBCSSLIOHandler, ServerCertDNComparesPartsInAnyOrder) {
  struct TCase {
    const char16_t *Subject;
    const char16_t *Expected;
    bool Matches;
  };
  const TCase Cases[] = {
      {u"CN=db.test,O=Acme,ST=Nowhere", u"CN=db.test, O=Acme, ST=Nowhere", true},
      {u"CN=db.test;O=Acme;S=Nowhere", u"O=Acme,ST=Nowhere,CN=db.test", true},
      {u"CN=db.test,O=Acme,ST=Nowhere", u" S=Nowhere , CN=db.test ,O=Acme", true},
      {u"CN=db.test,O=Acme,ST=Nowhere", u"CN=db.test, O=Acme", false},
      {u"CN=db.test,O=Acme", u"CN=db.test, O=Acme, ST=Nowhere", false},
      {u"CN=db.test,O=Acme", u"CN=DB.test, O=Acme", false},  // exact, case and all
      {u"CN=a\\,b,O=Acme", u"O=Acme, CN=a\\,b", true},       // an escaped comma is no separator
      {u"CN=a\\,b,O=Acme", u"O=Acme, CN=a, b", false},
  };
  for (const TCase &C : Cases) {
    // The range constructor narrows each char16_t to a char, which loses nothing because the table
    // holds ASCII only.
    SCOPED_TRACE(std::string(C.Expected, C.Expected + std::char_traits<char16_t>::length(C.Expected)));
    EXPECT_EQ(TODBCSSLIOHandler::DistinguishedNameMatches(C.Subject, C.Expected), C.Matches);
  }
}

// Findings are added to the caller's set, and both calls share one set: the first must leave it
// empty for the second to show that an expected name with two null pointers yields
// csInvalidSubjectName.
TEST(ODBCSSLIOHandler, ServerCertDNFindings) {
  TNvCertificateStatusSet Errors;
  TODBCSSLIOHandler::CheckServerCertDN(u"", nullptr, nullptr, Errors);
  EXPECT_TRUE(Errors.Empty());  // nothing expected: nothing compared
  TODBCSSLIOHandler::CheckServerCertDN(u"CN=x", nullptr, nullptr, Errors);
  EXPECT_TRUE(Errors.Contains(TNvCertificateStatus::csInvalidSubjectName));
}

// Each switch excuses its own findings, and what remains picks the code. With csExpired and
// csUntrustedRoot and all three switches set, expiry drops out and the untrusted root still gives
// seCertNotTrusted.
TEST(ODBCSSLIOHandler, VerdictExcusesOnlyWhatEachSwitchCovers) {
  using S = TNvCertificateStatus;
  using E = TNvErrorCode;
  struct TCase {
    const char *Name;
    TNvCertificateStatusSet Errors;
    bool Validity, Constraints, Insecurity;
    E Expected;
  };
  // csInvalidKeyUsage and csInvalidEndEntityUsage give the same code, but the constraints switch
  // excuses only the second, so the two statuses must stay separate. The three flags in a row are
  // validity, constraints and insecurity, in that order.
  const TCase Cases[] = {
      {"none", {}, false, false, false, E::seSuccess},
      {"expired", {S::csExpired}, false, false, false, E::seCertNotValidityPeriod},
      {"expired, validity ignored", {S::csExpired}, true, false, false, E::seSuccess},
      {"expired and untrusted, validity ignored",
       {S::csExpired, S::csUntrustedRoot},
       true,
       true,
       true,
       E::seCertNotTrusted},
      {"key usage", {S::csInvalidKeyUsage}, true, false, true, E::seCertKeyUsageNotValid},
      {"the server's own usage", {S::csInvalidEndEntityUsage}, true, false, true, E::seCertKeyUsageNotValid},
      {"the server's own usage, constraints ignored", {S::csInvalidEndEntityUsage}, false, true, false, E::seSuccess},
      // an issuer that is no CA makes a forgery: no switch excuses it
      {"issuer without keyCertSign or CA, constraints ignored",
       {S::csInvalidKeyUsage, S::csInvalidBasicConstraints},
       false,
       true,
       false,
       E::seCertKeyUsageNotValid},
      {"path length, every switch set", {S::csInvalidBasicConstraints}, true, true, true, E::seCertCANotValid},
      {"weak hash", {S::csInsecureSignature}, true, true, false, E::seInsecureSignature},
      {"weak hash, insecurity ignored", {S::csInsecureSignature}, false, false, true, E::seSuccess},
      {"host name is never excused", {S::csInvalidSubjectName}, true, true, true, E::seInvalidSubjectName},
      {"the gravest decides", {S::csExpired, S::csInvalidSignature}, false, false, false, E::seCertSignatureNotValid},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Fresh options for each row keep a switch from carrying over into the next.
    TNvSSLSecurityOptions Options;
    Options.IgnoreServerCertificateValidity = C.Validity;
    Options.IgnoreServerCertificateConstraints = C.Constraints;
    Options.IgnoreServerCertificateInsecurity = C.Insecurity;
    EXPECT_EQ(TNvSSLClient::Verdict(C.Errors, Options), C.Expected);
  }
}

}  // namespace
}  // namespace qn
