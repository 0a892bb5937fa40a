// Bulk inserts through pyodbc's fast_executemany (Debian python3-pyodbc) and pandas'
// to_sql over it (python3-pandas, python3-sqlalchemy), one case of pyodbc_bulk.py per run,
// against the driver registered in private unixODBC files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "driver/support/ClientProcess.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::TClientConfig;

// Debian's interpreter, where python3-pyodbc installs; not whichever python3 comes first.
constexpr const char *Python = "/usr/bin/python3";
constexpr int MissingStatus = 77;

bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

class TPyodbcBulkTest : public test::TTestServerTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    Config = std::make_unique<TClientConfig>(Server());
    ASSERT_TRUE(Config->Ready());
  }
  std::unique_ptr<TClientConfig> Config;
};

// RunCase: the script's case Name; skipped when a module is missing outside CI.
void RunCase(const test::TTestServerEnv &Server, const TClientConfig &Config, const char *Name) {
  std::vector<std::string> Env = Config.Env();
  // The connection string carries the password: through the environment, not the command line.
  Env.push_back("QN_CLIENT_CONNECT=" + Config.ConnectionString());
  Env.push_back(std::string("QN_CLIENT_DSN=") + TClientConfig::DataSource());
  Env.push_back("QN_CLIENT_USER=" + Server.Scram.User);
  Env.push_back("QN_CLIENT_DATABASE=" + Server.Database);
  Env.emplace_back("PYTHONDONTWRITEBYTECODE=1");
  test::TClientResult R =
      test::RunClient({Python, QN_CLIENT_SCRIPTS_DIR "/pyodbc_bulk.py", Name}, "", Env);
  if (R.ExitCode == MissingStatus && !UnderCI()) {
    GTEST_SKIP() << R.Err;
  }
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
}

TEST_P(TPyodbcBulkTest, CaseHolds) { RunCase(Server(), *Config, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Bulk, TPyodbcBulkTest,
                         ::testing::Values("fast_executemany_stores_decimals_and_microseconds",
                                           "pandas_to_sql_with_fast_executemany"),
                         [](const ::testing::TestParamInfo<const char *> &Info) {
                           std::string Name;
                           bool Upper = true;
                           for (const char *P = Info.param; *P != 0; ++P) {
                             if (*P == '_') {
                               Upper = true;
                             } else {
                               Name += Upper ? static_cast<char>(std::toupper(*P)) : *P;
                               Upper = false;
                             }
                           }
                           return Name;
                         });

}  // namespace
}  // namespace qn
