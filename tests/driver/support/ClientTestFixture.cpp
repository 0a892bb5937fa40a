#include "driver/support/ClientTestFixture.h"

#include <cctype>
#include <cstdlib>

namespace qn::test {

namespace {

// Debian's interpreter, where python3-pyodbc installs; not whichever python3 comes first.
constexpr const char *Python = "/usr/bin/python3";
// The scripts' exit status when a module they need is missing.
constexpr int MissingStatus = 77;

bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

}  // namespace

void TClientTest::SetUp() {
  TTestServerTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  Config = std::make_unique<TClientConfig>(Server());
  ASSERT_TRUE(Config->Ready());
}

void TScriptCaseTest::RunCase(const std::string &Script) const {
  std::vector<std::string> Env = Config->Env();
  // The connection string carries the password: through the environment, not the command line.
  Env.push_back("QN_CLIENT_CONNECT=" + Config->ConnectionString());
  Env.push_back(std::string("QN_CLIENT_DSN=") + TClientConfig::DataSource());
  Env.push_back("QN_CLIENT_USER=" + Server().Scram.User);
  Env.push_back("QN_CLIENT_DATABASE=" + Server().Database);
  Env.emplace_back("PYTHONDONTWRITEBYTECODE=1");
  TClientResult R = RunClient({Python, Script, GetParam()}, "", Env);
  if (R.ExitCode == MissingStatus && !UnderCI()) {
    GTEST_SKIP() << R.Err;
  }
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
}

std::string CaseName(const ::testing::TestParamInfo<const char *> &Info) {
  std::string Name;
  bool Upper = true;
  for (const char *P = Info.param; *P != 0; ++P) {
    if (*P == '_') {
      Upper = true;
    } else {
      Name += Upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*P))) : *P;
      Upper = false;
    }
  }
  return Name;
}

}  // namespace qn::test
