// scripts/install as the README gives it: both libraries land in PREFIX/lib without debug
// sections, the driver is registered with its Setup line, a client connects through the
// registration, a second install replaces the first, and --uninstall removes it all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/support/ClientProcess.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::RunClient;
using test::TClientResult;

std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Count: how often Needle stands in Text.
size_t Count(const std::string &Text, const std::string &Needle) {
  size_t N = 0;
  for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + Needle.size())) {
    ++N;
  }
  return N;
}

class TInstallScriptTest : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    char Template[] = "/tmp/qn-install-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    FRoot = Template;
    fs::create_directories(FRoot / "etc");
    std::ofstream(FRoot / "etc" / "odbcinst.ini") << "";
    std::ofstream(FRoot / "etc" / "odbc.ini") << "";
  }
  void TearDown() override {
    if (!FRoot.empty()) {
      std::error_code Ignored;
      fs::remove_all(FRoot, Ignored);
    }
  }

  // Env: the Driver Manager's files in the private folder, never the system's.
  std::vector<std::string> Env() const {
    return {"ODBCSYSINI=" + (FRoot / "etc").string(), "ODBCINSTINI=odbcinst.ini",
            "ODBCINI=" + (FRoot / "etc" / "odbc.ini").string()};
  }
  fs::path Prefix() const { return FRoot / "prefix"; }
  fs::path LibDir() const { return Prefix() / "lib"; }

  TClientResult Install(const std::vector<std::string> &Options) const {
    std::vector<std::string> Args = {"bash", std::string(QN_SOURCE_DIR) + "/scripts/install", "--prefix",
                                     Prefix().string()};
    Args.insert(Args.end(), Options.begin(), Options.end());
    return RunClient(Args, "", Env(), std::chrono::seconds(120));
  }

  fs::path FRoot;
};

TEST_F(TInstallScriptTest, InstallsStrippedLibrariesRegistersThemAndRemovesThemAgain) {
  TClientResult R = Install({"--no-build", "--build-dir", QN_BUILD_DIR});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;

  const fs::path Driver = LibDir() / "libQuillonar.so";
  const fs::path Setup = LibDir() / "libQuillonarSetup.so";
  for (const fs::path &Library : {Driver, Setup}) {
    SCOPED_TRACE(Library.string());
    ASSERT_TRUE(fs::is_regular_file(Library));
    TClientResult Sections = RunClient({"readelf", "-S", "-W", Library.string()}, "", {});
    ASSERT_EQ(Sections.ExitCode, 0) << Sections.Err;
    EXPECT_NE(Sections.Out.find(".text"), std::string::npos) << Sections.Out;
    EXPECT_EQ(Sections.Out.find(".debug_"), std::string::npos) << "debug sections left in: " << Sections.Out;
  }

  const std::string Registered = ReadFile(FRoot / "etc" / "odbcinst.ini");
  EXPECT_NE(Registered.find("[Quillonar]"), std::string::npos) << Registered;
  EXPECT_NE(Registered.find("Driver=" + Driver.string()), std::string::npos) << Registered;
  EXPECT_NE(Registered.find("Setup=" + Setup.string()), std::string::npos) << Registered;

  // A client reaches the server through the registered name; the password goes through the
  // private odbc.ini, not the command line.
  std::ofstream(FRoot / "etc" / "odbc.ini") << "[QnInstalled]\nDriver = Quillonar\nServer = " << Server().Host
                                            << "\nPort = " << Server().Port << "\nDatabase = " << Server().Database
                                            << "\nUser ID = " << Server().Scram.User
                                            << "\nPassword = " << Server().Scram.Password << "\nSSL Mode = disable\n";
  if (test::InPath("isql")) {
    TClientResult Query = RunClient({"isql", "-b", "-v", "-d|", "QnInstalled"}, "SELECT 40 + 2\n", Env());
    EXPECT_EQ(Query.ExitCode, 0) << Query.Out << Query.Err;
    EXPECT_NE(("\n" + Query.Out).find("\n42"), std::string::npos) << Query.Out << Query.Err;
  }

  // Installing again replaces the registration instead of counting a second one.
  R = Install({"--no-build", "--build-dir", QN_BUILD_DIR});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_EQ(Count(ReadFile(FRoot / "etc" / "odbcinst.ini"), "[Quillonar]"), 1U);
  R = Install({"--uninstall"});
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  EXPECT_FALSE(fs::exists(Driver));
  EXPECT_FALSE(fs::exists(Setup));
  EXPECT_EQ(ReadFile(FRoot / "etc" / "odbcinst.ini").find("[Quillonar]"), std::string::npos);
  TClientResult Query = RunClient({"odbcinst", "-q", "-d", "-n", "Quillonar"}, "", Env());
  EXPECT_NE(Query.ExitCode, 0) << Query.Out;
}

}  // namespace
}  // namespace qn
