// The server a PostgreSQL benchmark runs against: the one the environment names, or a test
// server started for the run from this tree's fixture and stopped at exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/TestServerEnv.h"

namespace qn::bench {

class TBenchServer {
 public:
  // Prefix names the run's server folder under the temporary folder.
  explicit TBenchServer(const char *Prefix) {
    std::string Error;
    bool Missing = false;
    Env = test::LoadTestServerEnv(Error, Missing);
    if (Env || !Missing) {
      return;
    }
    std::error_code Ec;
    Dir = std::filesystem::temp_directory_path(Ec) / (Prefix + std::to_string(::getpid()));
    if (std::system((Fixture() + " start " + Dir.string() + " >/dev/null 2>&1").c_str()) != 0) {
      return;
    }
    Started = true;
    ::setenv("QUILLONAR_TEST_SERVER_ENV", (Dir / "server.env").c_str(), 1);
    Env = test::LoadTestServerEnv(Error, Missing);
  }
  ~TBenchServer() {
    if (Started) {
      [[maybe_unused]] int Rc = std::system((Fixture() + " stop " + Dir.string() + " >/dev/null 2>&1").c_str());
      std::error_code Ec;
      std::filesystem::remove_all(Dir, Ec);
    }
  }
  TBenchServer(const TBenchServer &) = delete;
  TBenchServer &operator=(const TBenchServer &) = delete;

  std::optional<test::TTestServerEnv> Env;

 private:
  // Fixture: the test server script of this source tree.
  static std::string Fixture() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
            "tests/fixtures/redshift-server")
        .string();
  }

  std::filesystem::path Dir;
  bool Started = false;
};

}  // namespace qn::bench
