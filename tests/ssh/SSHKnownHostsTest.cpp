// Host-key trust against OpenSSH's own tools: fingerprints as ssh-keygen -l prints them,
// known-hosts files as ssh-keygen -H hashes them, and the pins a user may write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "crypto/Base64.h"
#include "runtime/StreamErrors.h"
#include "ssh/SSHKnownHosts.h"
#include "ssh/support/KnownHostsFuzz.h"
#include "ssh/support/Sshd.h"

namespace qn {
namespace {

using test::TSshdHostKeys;

// Run: a command's standard output.
std::string RunCommand(const std::string &Command) {
  // An empty result can mean that the command did not start or that it printed nothing, and the
  // exit status is dropped. Callers therefore check the text they get for what they expect in it.
  std::string Out;
  FILE *P = popen(Command.c_str(), "r");
  if (P == nullptr) {
    return Out;
  }
  char Buf[4096];
  size_t N;
  while ((N = fread(Buf, 1, sizeof Buf, P)) > 0) {
    Out.append(Buf, N);
  }
  pclose(P);
  return Out;
}

// Gives the key type, a blank and the Base64 blob, without a comment behind. The tests use the
// same text as a pin and as the key part of a known-hosts line.
std::string PublicLine(const TNvKey &Key) {
  const TBytes B = TBase64::Encode(Key.ExportSSHPublicKey());
  return StringToUtf8(TSshHostKeys::KeyTypeName(Key)) + " " + std::string(B.begin(), B.end());
}

// These names serve twice: as part of the key file names, such as ssh_host_rsa_key.pub, and as the
// argument of PublicKey.
const char *const Kinds[] = {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"};

// Gives each test the shared host keys and a temporary directory of its own. Keys is a borrowed
// pointer that the fixture does not free, while Dir is removed after the test.
class SSHKnownHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the tool the tests are skipped on a developer's machine but fail under CI, so that a
    // CI run cannot pass by skipping them.
    if (test::FindSshKeygen().empty()) {
      if (test::UnderCI()) {
        FAIL() << "ssh-keygen is missing (Debian package openssh-client)";
      }
      GTEST_SKIP() << "ssh-keygen is missing";
    }
    Keys = TSshdHostKeys::Get();
    ASSERT_NE(Keys, nullptr);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char Tmpl[] = "/tmp/qn-known-XXXXXX";
    ASSERT_NE(mkdtemp(Tmpl), nullptr);
    Dir = Tmpl;
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped or failed before the directory was made. Dir is still
    // empty then and there is nothing to remove.
    if (!Dir.empty()) {
      RunCommand("rm -rf '" + Dir + "'");
    }
  }
  TSshdHostKeys *Keys = nullptr;
  std::string Dir;
};

TEST_F(SSHKnownHostsTest, FingerprintIsTheOneSshKeygenPrints) {
  for (const char *Kind : Kinds) {
    const std::string Pub = Keys->Dir() + "/ssh_host_" + Kind + "_key.pub";
    // "256 SHA256:xxxx comment (ED25519)"
    const std::string Line = RunCommand(test::FindSshKeygen() + " -l -E sha256 -f '" + Pub + "'");
    // Cuts from the SHA256: prefix to the next blank, which drops the key size in front and the
    // comment and type behind.
    const size_t At = Line.find("SHA256:");
    ASSERT_NE(At, std::string::npos) << Line;
    const std::string Expected = Line.substr(At, Line.find(' ', At) - At);
    auto Key = Keys->PublicKey(Kind);
    EXPECT_EQ(StringToUtf8(TSshHostKeys::Fingerprint(*Key)), Expected) << Kind;
  }
}

TEST_F(SSHKnownHostsTest, PinsByFingerprintOrKeyLine) {
  auto Ed = Keys->PublicKey("ed25519");
  auto Rsa = Keys->PublicKey("rsa");
  const std::string Fp = StringToUtf8(TSshHostKeys::Fingerprint(*Ed));
  const std::string Line = PublicLine(*Ed);
  // Valid tells whether the constructor takes the text, MatchesEd whether the pin then fits the
  // Ed25519 key. A SHA-256 hash of 32 bytes makes 43 Base64 characters without padding, so 43
  // times A is a well-formed fingerprint that simply belongs to neither key.
  struct TCase {
    std::string Text;
    bool Valid;
    bool MatchesEd;
  } Cases[] = {
      {Fp, true, true},
      {"  " + Fp + "=  ", true, true},  // padded and blank around, as pasted
      {Line, true, true},
      {Line + " root@host", true, true},
      {Line.substr(Line.find(' ') + 1), true, true},  // the Base64 blob alone
      {PublicLine(*Rsa), true, false},
      {StringToUtf8(TSshHostKeys::Fingerprint(*Rsa)), true, false},
      {"SHA256:" + std::string(43, 'A'), true, false},
      {"SHA256:abc", false, false},                                  // too short for SHA-256
      {"MD5:12:34", false, false},                                   // not taken: MD5 is too weak to pin
      {"ssh-rsa " + Line.substr(Line.find(' ') + 1), false, false},  // type and blob disagree
      {"", false, false},
      {"not a key", false, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    // Bad text is refused on construction, so there is no pin object left to ask.
    if (!C.Valid) {
      EXPECT_THROW(TSshHostKeyPin(Utf8ToString(C.Text)), EArgumentException);
      continue;
    }
    const TSshHostKeyPin Pin(Utf8ToString(C.Text));
    EXPECT_EQ(Pin.Matches(*Ed), C.MatchesEd);
    // Fails only if a pin meant for the Ed25519 key fits the RSA key as well.
    EXPECT_FALSE(C.MatchesEd && Pin.Matches(*Rsa));
  }
}

TEST_F(SSHKnownHostsTest, LookupsInPlainAndHashedFiles) {
  auto Ed = Keys->PublicKey("ed25519");
  auto Ec = Keys->PublicKey("ecdsa256");
  auto Rsa = Keys->PublicKey("rsa");
  const std::string Plain = Dir + "/known_hosts";
  {
    // The inner block closes the stream at its end. Without it the copy and the load below could
    // see a file that is not fully written.
    std::ofstream F(Plain);
    F << "# comment line\n"
      << "\n"
      << "db.example.com,10.0.0.5 " << PublicLine(*Ed) << "\n"
      << "[db.example.com]:2222 " << PublicLine(*Ec) << "\n"
      << "Mixed.Case.Example " << PublicLine(*Rsa) << "\r\n"
      << "broken.example ssh-ed25519 !!!notbase64\n"
      << "@cert-authority *.example.com " << PublicLine(*Rsa) << "\n";
  }
  const std::string Hashed = Dir + "/hashed";
  // ssh-keygen -H replaces the file it is given, so it works on a copy and the plain file stays
  // for the first round of the loop.
  ASSERT_EQ(std::system(("cp '" + Plain + "' '" + Hashed + "' && " + test::FindSshKeygen() + " -H -f '" + Hashed +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  // Had the names stayed plain, the second round would repeat the first and hashed lookups would
  // go untested.
  ASSERT_NE(RunCommand("cat '" + Hashed + "'").find("|1|"), std::string::npos) << "ssh-keygen did not hash the names";

  // The port is part of the entry's name: a port other than 22 is listed as [host]:port. For
  // db.example.com, port 2222 has its own key, so the key of port 22 is a mismatch there, while
  // port 2223 has no entry and gives khUnknown.
  struct TCase {
    const char16_t *Host;
    Integer Port;
    const TNvKey *Key;
    TKnownHostAnswer Want;
  } Cases[] = {
      {u"db.example.com", 22, Ed.get(), TKnownHostAnswer::khMatch},
      {u"10.0.0.5", 22, Ed.get(), TKnownHostAnswer::khMatch},
      {u"db.example.com", 22, Rsa.get(), TKnownHostAnswer::khMismatch},
      {u"db.example.com", 2222, Ec.get(), TKnownHostAnswer::khMatch},
      {u"db.example.com", 2222, Ed.get(), TKnownHostAnswer::khMismatch},  // the port names another entry
      {u"db.example.com", 2223, Ed.get(), TKnownHostAnswer::khUnknown},
      {u"other.example.com", 22, Ed.get(), TKnownHostAnswer::khUnknown},  // the CA line trusts no key
      {u"broken.example", 22, Ed.get(), TKnownHostAnswer::khUnknown},
  };
  // ssh-keygen -H writes one hashed line per name of a plain line.
  for (const auto &[File, Entries] : {std::pair<std::string, size_t>{Plain, 3}, {Hashed, 4}}) {
    TSshKnownHosts Known;
    Known.LoadFromFile(Utf8ToString(File));
    // Plain gives 3: the db line, the entry for port 2222 and the mixed-case host. Hashing splits
    // the two names of the db line, which makes 4. The broken line and the CA line do not count.
    EXPECT_EQ(Known.Count(), Entries) << File;
    for (const TCase &C : Cases) {
      EXPECT_EQ(Known.Check(C.Host, C.Port, *C.Key), C.Want) << File << " " << StringToUtf8(C.Host) << ":" << C.Port;
    }
  }
  // Host names compare without case in plain lines (hashed ones hash the name as written).
  TSshKnownHosts Known;
  Known.LoadFromFile(Utf8ToString(Plain));
  EXPECT_EQ(Known.Check(u"mixed.case.example", 22, *Rsa), TKnownHostAnswer::khMatch);
  // A missing file raises an error, so it cannot pass for an empty list of hosts.
  EXPECT_THROW(Known.LoadFromFile(Utf8ToString(Dir + "/missing")), EFOpenError);
}

TEST_F(SSHKnownHostsTest, PatternsNegationAndRevokedKeys) {
  auto Ed = Keys->PublicKey("ed25519");
  auto Rsa = Keys->PublicKey("rsa");
  // A star also spans dots, so a.b.corp.example matches, but corp.example lacks the dot the
  // pattern asks for. The question mark stands for exactly one character: db1.lan fits, db12.lan
  // does not. A negated name takes the host out of its line even though the star in front matches
  // it.
  const std::string Text = "*.corp.example,!bad.corp.example " + PublicLine(*Ed) + "\n" + "db?.lan " + PublicLine(*Ed) +
                           "\n" + "@revoked * " + PublicLine(*Rsa) + "\n" + "legacy.lan " + PublicLine(*Rsa) + "\n";
  TSshKnownHosts Known;
  Known.Parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Text.data()), Text.size()));
  struct TCase {
    const char16_t *Host;
    const TNvKey *Key;
    TKnownHostAnswer Want;
  } Cases[] = {
      {u"a.corp.example", Ed.get(), TKnownHostAnswer::khMatch},
      {u"a.b.corp.example", Ed.get(), TKnownHostAnswer::khMatch},
      {u"bad.corp.example", Ed.get(), TKnownHostAnswer::khUnknown},  // negated
      {u"corp.example", Ed.get(), TKnownHostAnswer::khUnknown},
      {u"db1.lan", Ed.get(), TKnownHostAnswer::khMatch},
      {u"db12.lan", Ed.get(), TKnownHostAnswer::khUnknown},
      {u"legacy.lan", Rsa.get(), TKnownHostAnswer::khRevoked},  // revoked wins over a listed key
  };
  for (const TCase &C : Cases) {
    EXPECT_EQ(Known.Check(C.Host, 22, *C.Key), C.Want) << StringToUtf8(C.Host);
  }
  // The row with five stars against a long run of a, without the final b, is there for speed: a
  // matcher that went back over each star in turn would try a huge number of splits before it gave
  // up.
  struct TPattern {
    const char *Pattern, *Name;
    bool Want;
  } Patterns[] = {{"*", "", true},
                  {"*", "x", true},
                  {"a*b*c", "aXXbYYc", true},
                  {"a*b*c", "aXXbYY", false},
                  {"?", "", false},
                  {"**a", "bba", true},
                  {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}};
  for (const TPattern &P : Patterns) {
    EXPECT_EQ(TSshKnownHosts::PatternMatches(P.Pattern, P.Name), P.Want) << P.Pattern << " " << P.Name;
  }
}

TEST(KnownHostsFuzz, SeedCasesHoldTheRules) {
  // Mostly lines that stop early or have empty fields: a marker with nothing behind it, hashed
  // names without salt or hash, and a host list of bare commas and exclamation marks. A bare
  // fingerprint and a lone key type are in the list too.
  const char *Seeds[] = {"",
                         "\n\n\n",
                         "host ssh-ed25519 AAAA\n",
                         "@revoked\n",
                         "@revoked * ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\n",
                         "|1|abc|def ssh-rsa AAAA\n",
                         "|1|\n",
                         "|1||| ssh-rsa AAAA",
                         "!,!!,,* ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA",
                         "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
                         "ssh-ed25519",
                         "\xff\xfe\x00\x01 ssh-ed25519 AAAA"};
  for (const char *S : Seeds) {
    EXPECT_EQ(test::CheckKnownHosts(reinterpret_cast<const uint8_t *>(S), std::strlen(S)), "") << S;
  }
  EXPECT_EQ(test::CheckKnownHosts(nullptr, 0), "");
}

}  // namespace
}  // namespace qn
