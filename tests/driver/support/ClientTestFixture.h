// Fixtures of the tests that run real ODBC clients against the test server: the private
// client configuration, and one case of a Python script per run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/support/ClientProcess.h"
#include "support/TestServerEnv.h"

namespace qn::test {

// TClientTest: the test server and Config, a private client configuration for it, made in
// SetUp.
class TClientTest : public TTestServerTest {
 protected:
  void SetUp() override;
  std::unique_ptr<TClientConfig> Config;
};

// TScriptCaseTest: the parameter names one case of a Python script.
class TScriptCaseTest : public TClientTest, public ::testing::WithParamInterface<const char *> {
 protected:
  // RunCase: the case of Script under Debian's interpreter (where python3-pyodbc installs),
  // the connection settings in its environment; skipped when a module it needs is missing
  // outside CI.
  void RunCase(const std::string &Script) const;
};

// CaseName: a script case as a test name ("insert_every_type" becomes "InsertEveryType").
std::string CaseName(const ::testing::TestParamInfo<const char *> &Info);

}  // namespace qn::test
