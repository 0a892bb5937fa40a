// What the machine's crypto tools will do. A hardened machine's crypto policy may leave out
// finite-field DH, DSS, SHA-1 signatures, old TLS versions or some groups in the openssl tool
// (and in libssl, which PostgreSQL and Python use). A test that leans on such a capability asks
// first, runs the cases the tool serves and reports the others as skipped, naming what is
// missing; the driver's own TLS server side covers those paths on every machine.
//
// Each answer is asked of the tool once per process. A tool that does not run at all gives no
// gap here: the test then starts it and fails (under CI) or skips as it did before.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qn::test {

// RunningUnderCI: CI=true, where a missing tool is a failure, not a skip.
bool RunningUnderCI();

// OpensslToolRuns: `openssl version` answers.
bool OpensslToolRuns();

// OpensslSuiteGap: empty when `openssl ciphers -s` lists Suite (OpenSSL's name, such as
// "DHE-RSA-AES128-SHA") for Version ("-tls1", "-tls1_1", "-tls1_2", "-tls1_3" or empty for
// any); otherwise why not, naming the suite and the version.
std::string OpensslSuiteGap(const std::string &Suite, const std::string &Version);

// OpensslHandshakeGap: empty when `openssl s_server` with ServerArgs and `openssl s_client`
// with ClientArgs complete a handshake on loopback (the server holds a fresh self-signed key of
// KeyKind, "rsa" or "ec"); otherwise why not, naming What. ServerArgs and ClientArgs should
// set the version and cipher list the test itself uses.
std::string OpensslHandshakeGap(const std::string &What, const std::vector<std::string> &ServerArgs,
                                const std::vector<std::string> &ClientArgs, const std::string &KeyKind = "rsa");

// OpensslSignatureGap: empty when `openssl dgst -Digest -sign` signs with a key of KeyKind
// ("rsa" or "ec"); otherwise why not, naming the digest.
std::string OpensslSignatureGap(const std::string &Digest, const std::string &KeyKind);

// SshAlgorithmGap: empty when OpenSSH (`ssh -Q`) knows the algorithm an sshd option such as
// "KexAlgorithms=diffie-hellman-group14-sha1" forces, or when OpenSSH's ssh is not there to ask;
// otherwise why not.
std::string SshAlgorithmGap(const std::string &Option);

// ParamName: Text as part of a test name (letters and digits; anything else becomes '_'), for
// tables split into one test per row.
std::string ParamName(const std::string &Text);

// TSkippedCases: the rows of a table test that the machine cannot serve. Each skip is
// printed at once; ReportSkippedCases (below) ends a test that skipped rows as skipped, with
// every reason, unless it failed.
class TSkippedCases {
 public:
  // Skip: true (the row is to be left out) when Gap is not empty; keeps Case and Gap.
  bool Skip(const std::string &Case, const std::string &Gap);
  bool Any() const { return !FReasons.empty(); }
  std::string Summary() const;

 private:
  std::vector<std::string> FReasons;
};

}  // namespace qn::test

// QN_REPORT_SKIPPED_CASES(Skipped): the test is reported as skipped (ctest lists it so) when
// rows were left out and nothing failed; a failure stays a failure.
#define QN_REPORT_SKIPPED_CASES(Skipped)                     \
  do {                                                       \
    if ((Skipped).Any() && !::testing::Test::HasFailure()) { \
      GTEST_SKIP() << (Skipped).Summary();                   \
    }                                                        \
  } while (false)

// QN_SKIP_IF_NOT_SERVED(Gap): the whole test is left out when Gap is not empty.
#define QN_SKIP_IF_NOT_SERVED(Gap)   \
  do {                               \
    const std::string QnGap = (Gap); \
    if (!QnGap.empty()) {            \
      GTEST_SKIP() << QnGap;         \
    }                                \
  } while (false)
