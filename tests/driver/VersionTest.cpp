// One version: the build's, the one SQLGetInfo(SQL_DRIVER_VER) reports and the README's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

TEST(Version, TheBuildTheDriverAndTheReadmeNameOneVersion) {
  const std::string Product = StringToUtf8(TODBCRedshiftDriverInfo::Instance().ProductVersion());
  // A mismatch here doesn't end the test, so the README is still checked, against the driver's
  // version rather than the build's.
  EXPECT_EQ(Product, QN_PROJECT_VERSION);
  const std::string DriverVer = StringToUtf8(DriverVersionText(TODBCRedshiftDriverInfo::Instance().ProductVersion()));

  std::ifstream In(std::filesystem::path(QN_SOURCE_DIR) / "README.md");
  std::stringstream Readme;
  Readme << In.rdbuf();
  // The whole phrase must stand in the README byte for byte, so a line break inside it fails the
  // search. A README that can't be opened leaves the text empty and fails here too.
  EXPECT_NE(Readme.str().find("version " + Product + " (`SQL_DRIVER_VER` " + DriverVer + ")"), std::string::npos)
      << "the README names another version than " << Product << " / " << DriverVer;
}

}  // namespace
}  // namespace qn
