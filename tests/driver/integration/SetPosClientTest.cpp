// An ODBC 2 application through unixODBC (setpos_client.c): a rowset of SQL_ROWSET_SIZE
// rows from SQLExtendedFetch is changed with SQLSetPos, one row and the whole rowset, and
// the row statuses land in the status array SQLExtendedFetch was given.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/support/ClientProcess.h"
#include "driver/support/ClientTestFixture.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

class TSetPosClientTest : public test::TClientTest {};

TEST_F(TSetPosClientTest, AnOdbc2ApplicationChangesItsRowset) {
#ifndef QN_SETPOS_CLIENT
  FAIL() << "the client was not built (libodbc.so from the Debian package unixodbc-dev is missing)";
#else
  const std::string Table = "qn_setpos_client_" + std::to_string(getpid());
  ASSERT_EQ(test::RunPsql(Server(), Server().Scram,
                          "CREATE TABLE " + Table + " (id int PRIMARY KEY, name varchar(20)); INSERT INTO " + Table +
                              " SELECT g, 'r' || g FROM generate_series(1, 6) g")
                .ExitCode,
            0);
  std::vector<std::string> Env = Config->Env();
  Env.push_back("QN_SETPOS_CONNECT=" + Config->ConnectionString());
  test::TClientResult R = test::RunClient({QN_SETPOS_CLIENT, Table}, "", Env);
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  std::map<std::string, std::string> Steps;
  std::istringstream In(R.Out);
  for (std::string Line; std::getline(In, Line);) {
    const size_t Bar = Line.find('|');
    if (Bar != std::string::npos) {
      Steps[Line.substr(0, Bar)] = Line.substr(Bar + 1);
    }
  }
  // return code | first SQLSTATE | the rowset's statuses
  const std::map<std::string, std::string> Expected = {
      {"execute", "0|-|0000"},    {"fetch", "0|-|0000"},       {"update_row", "0|-|0200"},
      {"update_all", "0|-|2222"}, {"delete_row", "0|-|2212"},  {"position_deleted", "-1|24000|2212"},
      {"refresh", "0|-|0010"},    {"names", "all0,all1,all3"}, {"cursor_name", "-1|IM001|0010"},
  };
  for (const auto &[Step, Line] : Expected) {
    EXPECT_EQ(Steps[Step], Line) << Step << "\n" << R.Out;
  }
  test::TPsqlResult Stored =
      test::RunPsql(Server(), Server().Scram, "SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM " + Table);
  EXPECT_EQ(Stored.Out, "1:all0,2:all1,4:all3,5:r5,6:r6") << Stored.Err;
  EXPECT_EQ(test::RunPsql(Server(), Server().Scram, "DROP TABLE " + Table).ExitCode, 0);
#endif
}

}  // namespace
}  // namespace qn
