#pragma once

// Runs SQL on the test server through the real PostgreSQL client, a second implementation
// to check the server (and later the driver) against.

#include <string>

#include "support/TestServerEnv.h"

namespace qn::test {

struct TPsqlResult {
  int ExitCode = -1;  // psql's exit status; -1 when it did not run or died from a signal
  std::string Out;    // unaligned, tuples-only output without the final newline
  std::string Err;    // psql's messages (errors, notices)
};

// RunPsql runs Sql (one -c string) as Role on Server's database over TCP, with
// ON_ERROR_STOP, no psqlrc and no password prompt. The password goes through the child's
// environment only, never its command line. Waits at most about a minute.
TPsqlResult RunPsql(const TTestServerEnv &Server, const TTestRole &Role, const std::string &Sql);

}  // namespace qn::test
