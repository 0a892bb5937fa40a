// The fixture script itself, started on a folder the server's own user cannot enter: a
// checkout in root's home folder (mode 0700) must still get a working server, with its log
// readable by the caller and nothing left behind by the stop.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Fixture: runs the fixture script with Command on Dir (from the folder Cwd when given); the
// exit status (-1 when it did not run) and what it printed.
int Fixture(const std::string &Command, const fs::path &Dir, std::string &Output, const fs::path &Cwd = {}) {
  const std::string Line = (Cwd.empty() ? std::string() : "cd '" + Cwd.string() + "' && ") + "'" +
                           QN_TEST_SERVER_SCRIPT + "' " + Command + " '" + Dir.string() + "' 2>&1";
  FILE *Pipe = popen(Line.c_str(), "r");
  if (Pipe == nullptr) {
    return -1;
  }
  char Buffer[512];
  size_t Read = 0;
  while ((Read = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Output.append(Buffer, Read);
  }
  const int Status = pclose(Pipe);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

TEST(FixtureFolder, AServerStartsForAFolderItsUserCannotEnter) {
  // A 0700 folder of the caller, as root's home folder is; the server folder lies below it.
  std::string Template = (fs::temp_directory_path() / "qn-fixture-home.XXXXXX").string();
  ASSERT_NE(mkdtemp(Template.data()), nullptr);
  const fs::path Home = Template;
  const fs::path Dir = Home / "checkout" / "build" / "server";
  // Whatever fails, the server is stopped and the folders removed.
  struct TCleanup {
    fs::path Home, Dir;
    ~TCleanup() {
      std::string Ignored;
      Fixture("stop", Dir, Ignored);
      std::error_code Error;
      fs::remove_all(Home, Error);
    }
  } Cleanup{Home, Dir};
  ASSERT_EQ(chmod(Home.c_str(), 0700), 0);

  std::string Output;
  const int Started = Fixture("start", Dir, Output);
  if (Started == 77) {
    GTEST_SKIP() << Output;
  }
  ASSERT_EQ(Started, 0) << Output;

  std::string Error;
  const std::optional<TTestServerEnv> Env = ParseTestServerEnv(ReadFile(Dir / "server.env"), Error);
  ASSERT_TRUE(Env.has_value()) << Error;
  // Every role logs in over TCP; the log names them, and the caller reads it.
  for (const TTestRole *Role : {&Env->Scram, &Env->Md5, &Env->Password, &Env->Plain}) {
    SCOPED_TRACE(Role->User);
    const TPsqlResult R = RunPsql(*Env, *Role, "SELECT current_user");
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out, Role->User);
  }
  const std::string Log = ReadFile(Env->ServerLog);
  EXPECT_NE(Log.find("connection authorized: user=" + Env->Plain.User), std::string::npos) << Env->ServerLog;
  // The data folder and the socket live outside the caller's private folder.
  EXPECT_FALSE(fs::exists(Dir / "data"));
  EXPECT_NE(Env->ServerLog.rfind(Home.string(), 0), 0u) << Env->ServerLog;

  Output.clear();
  EXPECT_EQ(Fixture("stop", Dir, Output), 0) << Output;
  // Stopped: the private folder is gone, the log stays beside the env file's place.
  EXPECT_FALSE(fs::exists(fs::path(Env->ServerLog).parent_path()));
  EXPECT_FALSE(fs::exists(Dir / "server.env"));
  EXPECT_NE(ReadFile(Dir / "server.log").find("SELECT current_user"), std::string::npos);
  const TPsqlResult After = RunPsql(*Env, Env->Scram, "SELECT 1");
  EXPECT_NE(After.ExitCode, 0);
}

// Started from a 0700 folder (a checkout in root's home folder), the server's tools run from
// elsewhere and say nothing about it; --main-only starts no side cluster, plain start all.
TEST(FixtureFolder, FromAFolderItsUserCannotEnterTheStartIsQuietAndMainOnlyHasNoSideClusters) {
  const struct {
    const char *Command;
    bool SideClusters;
  } Cases[] = {{"start", true}, {"start --main-only", false}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Command);
    std::string Template = (fs::temp_directory_path() / "qn-fixture-cwd.XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    const fs::path Home = Template;
    const fs::path Dir = Home / "server";
    struct TCleanup {
      fs::path Home, Dir;
      ~TCleanup() {
        std::string Ignored;
        Fixture("stop", Dir, Ignored);
        std::error_code Error;
        fs::remove_all(Home, Error);
      }
    } Cleanup{Home, Dir};
    ASSERT_EQ(chmod(Home.c_str(), 0700), 0);

    std::string Output;
    const int Started = Fixture(C.Command, Dir, Output, Home);
    if (Started == 77) {
      GTEST_SKIP() << Output;
    }
    ASSERT_EQ(Started, 0) << Output;
    EXPECT_EQ(Output.find("could not change directory"), std::string::npos) << Output;
    std::string Error;
    const std::optional<TTestServerEnv> Env = ParseTestServerEnv(ReadFile(Dir / "server.env"), Error);
    ASSERT_TRUE(Env.has_value()) << Error;
    EXPECT_EQ(RunPsql(*Env, Env->Scram, "SELECT current_user").Out, Env->Scram.User);
    for (const uint16_t Port : {Env->Tls.ClearPort, Env->Tls.ExpiredPort, Env->Tls.MisusedPort, Env->Tls.RevokedPort,
                                Env->Tls.ForgedPort, Env->Tls.ChainedPort, Env->Tls.WeakPort, Env->Tls.EcdsaPort}) {
      EXPECT_EQ(Port != 0, C.SideClusters) << Port;
    }
    // The side clusters' data folders sit beside the main one.
    int Sides = 0;
    for (const auto &Entry : fs::directory_iterator(fs::path(Env->ServerLog).parent_path())) {
      Sides += Entry.is_directory() && Entry.path().filename().string().rfind("side-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(Sides, C.SideClusters ? 8 : 0);
    Output.clear();
    EXPECT_EQ(Fixture("stop", Dir, Output, Home), 0) << Output;
    EXPECT_EQ(Output.find("could not change directory"), std::string::npos) << Output;
  }
}

}  // namespace
}  // namespace qn::test
