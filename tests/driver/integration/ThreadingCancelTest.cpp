// What the README says of SQLCancel from another thread under each Threading line of the
// driver's odbcinst.ini section: the Driver Manager lets it through to the running statement
// unless the line says 3, which holds it back until the statement has ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/support/ClientProcess.h"
#include "driver/support/ClientTestFixture.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

class TThreadingCancelTest : public test::TClientTest {};

TEST_F(TThreadingCancelTest, SQLCancelReachesARunningStatementUnlessThreadingIs3) {
  struct TCase {
    const char *Line;  // the Threading line of the driver's section, or none
    bool Reaches;      // whether the cancel reaches the running statement
  };
  const TCase Cases[] = {
      {"", true}, {"Threading = 0\n", true}, {"Threading = 1\n", true}, {"Threading = 2\n", true},
      {"Threading = 3\n", false},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Line[0] != 0 ? Case.Line : "no Threading line");
    char Template[] = "/tmp/qn-threading-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    const fs::path Folder = Template;
    std::ofstream(Folder / "odbcinst.ini") << "[Quillonar Test]\nDriver = " << QN_DRIVER_PATH << "\n" << Case.Line;
    std::ofstream(Folder / "odbc.ini") << "";
    const std::vector<std::string> Env = {"ODBCSYSINI=" + Folder.string(), "ODBCINSTINI=odbcinst.ini",
                                          "ODBCINI=" + (Folder / "odbc.ini").string(), "LC_ALL=C.UTF-8",
                                          "QN_CLIENT_CONNECT=" + Config->ConnectionString(),
                                          "PYTHONDONTWRITEBYTECODE=1"};
    test::TClientResult R =
        test::RunClient({"/usr/bin/python3", QN_CLIENT_SCRIPTS_DIR "/pyodbc_cancel.py"}, "", Env);
    std::error_code Ignored;
    fs::remove_all(Folder, Ignored);
    if (R.ExitCode == 77 && (std::getenv("CI") == nullptr || std::string(std::getenv("CI")) != "true")) {
      GTEST_SKIP() << R.Err;
    }
    ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
    // The statement sleeps 6 s; the cancel comes after 1 s.
    std::istringstream Out(R.Out);
    std::string State;
    double Seconds = 0;
    ASSERT_TRUE(Out >> State >> Seconds) << R.Out;
    if (Case.Reaches) {
      EXPECT_EQ(State, "HY008") << R.Out;
      EXPECT_LT(Seconds, 4.0) << R.Out;
    } else {
      // Held back: the statement runs to its end; the late cancel then closes its cursor, so
      // pyodbc's next call on it may see HY010.
      EXPECT_NE(State, "HY008") << R.Out;
      EXPECT_GE(Seconds, 5.5) << R.Out;
    }
  }
}

}  // namespace
}  // namespace qn
