// A Python user session through pyodbc (Debian python3-pyodbc), one case of
// pyodbc_session.py per run, against the driver registered in private unixODBC files.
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

class TPyodbcSessionTest : public test::TTestServerTest, public ::testing::WithParamInterface<const char *> {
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

// RunCase: the session script's case Name; skipped when pyodbc is missing outside CI.
void RunCase(const test::TTestServerEnv &Server, const TClientConfig &Config, const char *Name) {
  std::vector<std::string> Env = Config.Env();
  // The connection string carries the password: through the environment, not the command line.
  Env.push_back("QN_CLIENT_CONNECT=" + Config.ConnectionString());
  Env.push_back(std::string("QN_CLIENT_DSN=") + TClientConfig::DataSource());
  Env.push_back("QN_CLIENT_USER=" + Server.Scram.User);
  Env.push_back("QN_CLIENT_DATABASE=" + Server.Database);
  Env.emplace_back("PYTHONDONTWRITEBYTECODE=1");
  test::TClientResult R =
      test::RunClient({Python, QN_CLIENT_SCRIPTS_DIR "/pyodbc_session.py", Name}, "", Env);
  if (R.ExitCode == MissingStatus && !UnderCI()) {
    GTEST_SKIP() << R.Err;
  }
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
}

TEST_P(TPyodbcSessionTest, CaseHolds) { RunCase(Server(), *Config, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Session, TPyodbcSessionTest,
                         ::testing::Values("connect_by_string_and_by_data_source", "insert_and_select_every_type",
                                           "text_outside_the_basic_plane", "tables_and_columns",
                                           "server_error_with_its_sqlstate", "query_cancelled_by_a_timeout",
                                           "ten_statements_one_failing_in_a_transaction",
                                           "statement_text_as_the_server_reads_it"),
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
