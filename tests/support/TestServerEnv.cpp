/*
 * Turns the env file that describes the test server into a TTestServerEnv and decides what a test
 * does when there is none. The text is first split into a map of keys and values, then tables
 * pairing keys with field pointers copy the values out, so a malformed line is reported before a
 * missing key, and a missing key before a bad port. Loading adds file access and the Missing flag,
 * which SetUp uses to choose between skipping and failing.
 */
#include "support/TestServerEnv.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace qn::test {
namespace {

constexpr const char *EnvVariable = "QUILLONAR_TEST_SERVER_ENV";
constexpr const char *ServerPackages = "postgresql-15 and postgresql-client-15";

bool IsKeyChar(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
}

// UnquoteShellWord: the value of one shell word made of bare characters, backslash escapes
// and '...' parts, as the fixture writes it. Anything needing more of the shell (double
// quotes, expansions, unquoted blanks) is refused rather than guessed.
bool UnquoteShellWord(std::string_view Word, std::string &Out) {
  Out.clear();
  size_t I = 0;
  while (I < Word.size()) {
    const char C = Word[I];
    if (C == '\'') {
      const size_t Close = Word.find('\'', I + 1);
      if (Close == std::string_view::npos) {
        return false;
      }
      Out.append(Word.substr(I + 1, Close - I - 1));
      I = Close + 1;
    } else if (C == '\\') {
      // A final backslash has nothing to escape, and Word[I + 1] would lie outside the view.
      if (I + 1 == Word.size()) {
        return false;
      }
      Out.push_back(Word[I + 1]);
      I += 2;
    } else if (C == '"' || C == '$' || C == '`' || C == ' ' || C == '\t') {
      return false;
    } else {
      Out.push_back(C);
      ++I;
    }
  }
  return true;
}

bool MissingServerIsFailure() {
  const char *Ci = std::getenv("CI");
  // The comparison is exact: with CI=1 a missing server is still a skip.
  return Ci != nullptr && std::string_view(Ci) == "true";
}

}  // namespace

std::optional<TTestServerEnv> ParseTestServerEnv(std::string_view Text, std::string &Error) {
  // std::less<> lets find take a const char * key without building a string for it.
  std::map<std::string, std::string, std::less<>> Values;
  size_t LineNo = 0;
  while (!Text.empty()) {
    const size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    // Counted before blank and comment lines are skipped, so the number in an error is the line's
    // place in the file.
    ++LineNo;
    // Stripped before the empty test, so a blank line ending in CRLF is skipped too.
    if (!Line.empty() && Line.back() == '\r') {
      Line.remove_suffix(1);
    }
    if (Line.empty() || Line.front() == '#') {
      continue;
    }
    const size_t Eq = Line.find('=');
    bool Ok = Eq != std::string_view::npos && Eq > 0;
    for (size_t I = 0; Ok && I < Eq; ++I) {
      Ok = IsKeyChar(Line[I]);
    }
    std::string Value;
    // !Ok must come first: without a '=', Eq + 1 wraps to 0 and the whole line would be read as a
    // value.
    if (!Ok || !UnquoteShellWord(Line.substr(Eq + 1), Value)) {
      Error = "malformed line " + std::to_string(LineNo);
      return std::nullopt;
    }
    Values[std::string(Line.substr(0, Eq))] = std::move(Value);
  }

  TTestServerEnv Env;
  std::string PortText;
  // The port goes to PortText first, because it needs a range check before it becomes a number.
  const std::pair<const char *, std::string *> Fields[] = {
      {"QN_PGHOST", &Env.Host},
      {"QN_PGPORT", &PortText},
      {"QN_PGDATABASE", &Env.Database},
      {"QN_SCRAM_USER", &Env.Scram.User},
      {"QN_SCRAM_PASSWORD", &Env.Scram.Password},
      {"QN_MD5_USER", &Env.Md5.User},
      {"QN_MD5_PASSWORD", &Env.Md5.Password},
      {"QN_PASSWORD_USER", &Env.Password.User},
      {"QN_PASSWORD_PASSWORD", &Env.Password.Password},
      {"QN_PLAIN_USER", &Env.Plain.User},
      {"QN_PLAIN_PASSWORD", &Env.Plain.Password},
      {"QN_PSQL", &Env.Psql},
      {"QN_SERVER_LOG", &Env.ServerLog},
  };
  for (const auto &[Key, Field] : Fields) {
    const auto It = Values.find(Key);
    // An empty value counts as missing for these keys, while the optional ones below may be empty.
    if (It == Values.end() || It->second.empty()) {
      Error = std::string("missing ") + Key;
      return std::nullopt;
    }
    *Field = It->second;
  }
  const std::pair<const char *, std::string *> Optional[] = {
      {"QN_GIS_DATABASE", &Env.GisDatabase},
      {"QN_CERT_USER", &Env.Tls.CertUser},
      {"QN_TLS_CA", &Env.Tls.CA},
      {"QN_TLS_OTHER_CA", &Env.Tls.OtherCA},
      {"QN_TLS_SERVER_CERT", &Env.Tls.ServerCert},
      {"QN_TLS_CLIENT_CERT", &Env.Tls.ClientCert},
      {"QN_TLS_CLIENT_KEY", &Env.Tls.ClientKey},
      {"QN_TLS_PKI", &Env.Tls.Pki},
  };
  for (const auto &[Key, Field] : Optional) {
    if (const auto It = Values.find(Key); It != Values.end()) {
      *Field = It->second;
    }
  }
  if (const auto It = Values.find("QN_NOSSL_USER"); It != Values.end()) {
    Env.Tls.NoSslUser = It->second;
  }
  auto ParsePort = [&Error](const char *Key, const std::string &Text, uint16_t &Out) {
    unsigned Port = 0;
    const char *First = Text.data();
    const char *Last = First + Text.size();
    const auto [Ptr, Ec] = std::from_chars(First, Last, Port);
    // Port is wider than the result, so 65536 is refused here and not cut to 0. For "25x"
    // from_chars stops at the x after reading 25, which Ptr != Last catches.
    if (Ec != std::errc() || Ptr != Last || Port == 0 || Port > 65535) {
      Error = std::string("bad ") + Key + " '" + Text + "'";
      return false;
    }
    Out = static_cast<uint16_t>(Port);
    return true;
  };
  if (!ParsePort("QN_PGPORT", PortText, Env.Port)) {
    return std::nullopt;
  }
  const std::pair<const char *, uint16_t *> SidePorts[] = {
      {"QN_CLEAR_PGPORT", &Env.Tls.ClearPort},
      {"QN_TLS_EXPIRED_PGPORT", &Env.Tls.ExpiredPort},
      {"QN_TLS_MISUSED_PGPORT", &Env.Tls.MisusedPort},
      {"QN_TLS_REVOKED_PGPORT", &Env.Tls.RevokedPort},
      {"QN_TLS_FORGED_PGPORT", &Env.Tls.ForgedPort},
      {"QN_TLS_CHAINED_PGPORT", &Env.Tls.ChainedPort},
      {"QN_TLS_WEAK_PGPORT", &Env.Tls.WeakPort},
      {"QN_TLS_ECDSA_PGPORT", &Env.Tls.EcdsaPort},
  };
  // An absent or empty port leaves the field at 0; one that is present but bad refuses the whole
  // file.
  for (const auto &[Key, Field] : SidePorts) {
    if (const auto It = Values.find(Key);
        It != Values.end() && !It->second.empty() && !ParsePort(Key, It->second, *Field)) {
      return std::nullopt;
    }
  }
  return Env;
}

std::optional<TTestServerEnv> LoadTestServerEnv(std::string &Error, bool &Missing) {
  // Holds for both early returns below and is cleared only once the file is open, so a parse error
  // counts as a broken file.
  Missing = true;
  const char *Path = std::getenv(EnvVariable);
  if (Path == nullptr || *Path == '\0') {
    Error = std::string(EnvVariable) + " is not set (run the integration tests through ctest)";
    return std::nullopt;
  }
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Error = std::string("no test server env file at ") + Path;
    return std::nullopt;
  }
  Missing = false;
  std::ostringstream Text;
  Text << In.rdbuf();
  auto Env = ParseTestServerEnv(Text.str(), Error);
  if (!Env) {
    Error = std::string(Path) + ": " + Error;
  }
  return Env;
}

// Server() dereferences FServer, which is sound because GoogleTest does not run the test body
// after a skip or a fatal failure in SetUp.
void TTestServerTest::SetUp() {
  std::string Error;
  bool Missing = false;
  FServer = LoadTestServerEnv(Error, Missing);
  if (FServer) {
    return;
  }
  if (!Missing || MissingServerIsFailure()) {
    GTEST_FAIL() << "test server unavailable: " << Error;
  }
  GTEST_SKIP() << "test server unavailable: " << Error << "; install the Debian packages " << ServerPackages
               << " (scripts/install-deps)";
}

}  // namespace qn::test
