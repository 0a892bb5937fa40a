// Real ODBC clients (isql, iusql, python3 with pyodbc) run as child processes against the
// driver under test, registered in a private odbcinst.ini and odbc.ini.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/TestServerEnv.h"

namespace qn::test {

struct TClientResult {
  int ExitCode = -1;  // -1 when it did not start, died from a signal or ran out of time
  std::string Out;
  std::string Err;
};

// RunClient runs Args[0] (looked up in PATH) with Input on its standard input and returns
// what it wrote. The child gets this process's environment plus Env ("NAME=value"); when this
// process runs under AddressSanitizer the child preloads its runtime, so the instrumented
// driver loads into an uninstrumented client. Killed after Limit.
TClientResult RunClient(const std::vector<std::string> &Args, const std::string &Input,
                        const std::vector<std::string> &Env, std::chrono::seconds Limit = std::chrono::seconds(60));

// TClientConfig: a private folder with odbcinst.ini (driver "Quillonar Test") and odbc.ini
// (data source DataSource() for the scram role, password included: the folder is the
// process's own and removed at exit). Env() points a client at it.
class TClientConfig {
 public:
  explicit TClientConfig(const TTestServerEnv &Server);
  ~TClientConfig();
  TClientConfig(const TClientConfig &) = delete;
  TClientConfig &operator=(const TClientConfig &) = delete;

  bool Ready() const { return !FFolder.empty(); }
  static const char *DataSource() { return "QnClientTest"; }
  // ConnectionString: the driver by name and the server's keys, password included.
  std::string ConnectionString() const;
  std::vector<std::string> Env() const;

 private:
  const TTestServerEnv &FServer;
  std::string FFolder;
};

// InPath: whether Program is found in PATH.
bool InPath(const std::string &Program);

}  // namespace qn::test
