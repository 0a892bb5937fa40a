// unixODBC's own clients, isql (ANSI calls) and iusql (wide calls), scripted through their
// standard input against the driver registered in a private odbcinst.ini and odbc.ini.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/support/ClientProcess.h"
#include "driver/support/ClientTestFixture.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::RunClient;
using test::TClientConfig;

// Replaced: Text with every "$T" replaced by Table.
std::string Replaced(std::string Text, const std::string &Table) {
  for (size_t Pos; (Pos = Text.find("$T")) != std::string::npos;) {
    Text.replace(Pos, 2, Table);
  }
  return Text;
}

// ContainsInOrder: whether every line of Expected appears as a whole line of Out, in order.
::testing::AssertionResult ContainsInOrder(const std::string &Out, const std::vector<std::string> &Expected) {
  size_t From = 0;
  for (const std::string &Line : Expected) {
    size_t At = From;
    for (;;) {
      At = Out.find(Line, At);
      if (At == std::string::npos) {
        return ::testing::AssertionFailure() << "missing line \"" << Line << "\" (in order) in:\n" << Out;
      }
      bool Starts = At == 0 || Out[At - 1] == '\n';
      bool Ends = At + Line.size() == Out.size() || Out[At + Line.size()] == '\n' || Out[At + Line.size()] == '\r';
      if (Starts && Ends) {
        break;
      }
      ++At;
    }
    From = At + Line.size();
  }
  return ::testing::AssertionSuccess();
}

class TIsqlTest : public test::TClientTest {
 protected:
  void SetUp() override {
    test::TClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (!test::InPath("isql") || !test::InPath("iusql")) {
      if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
        FAIL() << "isql and iusql are missing (Debian package unixodbc)";
      }
      GTEST_SKIP() << "isql and iusql are missing (Debian package unixodbc)";
    }
  }
};

// The rows come back through the client's own text conversion: UTF-8 text, the numeric's
// scale, ISO dates.
const char *const CreateAndQuery =
    "DROP TABLE IF EXISTS $T\n"
    "CREATE TABLE $T (id int4, name varchar(40), amount numeric(10,2), day date)\n"
    "INSERT INTO $T VALUES (1, 'Zürich', 421878.5, '2024-02-29'), (2, 'Kraków', -0.25, '1999-12-31')\n"
    "SELECT id, name, amount, day FROM $T ORDER BY id\n"
    "DROP TABLE $T\n";
const std::vector<std::string> CreateAndQueryRows = {"1|Zürich|421878.50|2024-02-29", "2|Kraków|-0.25|1999-12-31"};

TEST_F(TIsqlTest, ClientsRunAScriptThroughTheDataSourceAndAConnectionString) {
  struct TCase {
    const char *Name;
    std::vector<std::string> Args;  // "$DSN" is the data source's name
  };
  // SQLConnect with the data source, or (isql -k) SQLDriverConnect with a connection string
  // naming it; -e runs each statement with SQLExecDirect instead of SQLPrepare and SQLExecute.
  const TCase Cases[] = {
      {"isql data source, prepared", {"isql", "-b", "-v", "-d|", "$DSN"}},
      {"isql connection string, direct", {"isql", "-b", "-v", "-d|", "-e", "-k", "DSN=$DSN"}},
      {"iusql data source, prepared", {"iusql", "-b", "-v", "-d|", "$DSN"}},
      {"iusql data source, direct", {"iusql", "-b", "-v", "-d|", "-e", "$DSN"}},
  };
  int Index = 0;
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<std::string> Args;
    for (std::string A : Case.Args) {
      if (size_t At = A.find("$DSN"); At != std::string::npos) {
        A.replace(At, 4, TClientConfig::DataSource());
      }
      Args.push_back(A);
    }
    std::string Table = "qn_isql_" + std::to_string(Index++);
    test::TClientResult R = RunClient(Args, Replaced(CreateAndQuery, Table), Config->Env());
    EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
    EXPECT_TRUE(ContainsInOrder(R.Out, CreateAndQueryRows));
    EXPECT_EQ(R.Out.find("[ISQL]ERROR"), std::string::npos) << R.Out;
  }
}

TEST_F(TIsqlTest, AServerErrorShowsTheServersMessageAndTheSessionGoesOn) {
  for (const char *Program : {"isql", "iusql"}) {
    SCOPED_TRACE(Program);
    test::TClientResult R = RunClient({Program, "-b", "-v", "-d|", TClientConfig::DataSource()},
                                      "SELECT * FROM qn_no_such_table\nSELECT 40 + 2 AS answer\n", Config->Env());
    std::string All = R.Out + R.Err;
    EXPECT_NE(All.find("relation \"qn_no_such_table\" does not exist"), std::string::npos) << All;
    EXPECT_TRUE(ContainsInOrder(R.Out, {"42"}));
  }
}

// A line of several statements: isql prepares and executes it, then shows each result with
// the columns it has (-c prints the names).
TEST_F(TIsqlTest, EachResultOfALineOfSeveralStatementsShowsItsOwnColumns) {
  for (const char *Program : {"isql", "iusql"}) {
    for (bool Direct : {false, true}) {
      SCOPED_TRACE(std::string(Program) + (Direct ? " direct" : " prepared"));
      std::vector<std::string> Args = {Program, "-b", "-v", "-c", "-d|"};
      if (Direct) {
        Args.emplace_back("-e");
      }
      Args.push_back(TClientConfig::DataSource());
      test::TClientResult R = RunClient(Args,
                                        "SELECT 1 AS a, 2 AS b; SELECT 'x' AS c, 5 AS d, 'y' AS e;\n"
                                        "SELECT 'long text' AS t; SELECT 7 AS n\n",
                                        Config->Env());
      EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
      EXPECT_TRUE(ContainsInOrder(R.Out, {"a|b", "1|2", "c|d|e", "x|5|y", "t", "long text", "n", "7"}));
      EXPECT_EQ(R.Out.find("[ISQL]ERROR"), std::string::npos) << R.Out;
    }
  }
}

// isql's "help" runs SQLTables and "help TABLE" SQLColumns; rows come back delimited.
TEST_F(TIsqlTest, HelpListsTablesAndColumnsThroughTheCatalog) {
  for (const char *Program : {"isql", "iusql"}) {
    SCOPED_TRACE(Program);
    std::string Table = std::string("qn_isql_help_") + Program;
    test::TClientResult R = RunClient({Program, "-b", "-v", "-d|", TClientConfig::DataSource()},
                                      Replaced("DROP TABLE IF EXISTS $T\n"
                                               "CREATE TABLE $T (id int4 NOT NULL, label varchar(20))\n"
                                               "help\nhelp $T\nDROP TABLE $T\n",
                                               Table),
                                      Config->Env());
    EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
    const std::string Prefix = Server().Database + "|public|" + Table + "|";
    // Catalog, schema, table, then the table type or the column's name, ODBC type and size.
    std::vector<std::string> Lines;
    for (size_t From = 0, To; From < R.Out.size(); From = To + 1) {
      To = R.Out.find('\n', From);
      if (To == std::string::npos) {
        To = R.Out.size();
      }
      std::string Line = R.Out.substr(From, To - From);
      if (Line.rfind(Prefix, 0) == 0) {
        Lines.push_back(Line.substr(Prefix.size()));
      }
    }
    ASSERT_EQ(Lines.size(), 3u) << R.Out << R.Err;
    EXPECT_EQ(Lines[0].substr(0, 6), "TABLE|") << Lines[0];
    EXPECT_EQ(Lines[1].substr(0, 16), "id|4|integer|10|") << Lines[1];
    EXPECT_EQ(Lines[2].substr(0, 9), "label|12|") << Lines[2];
    EXPECT_NE(Lines[2].find("|20|"), std::string::npos) << Lines[2];
  }
}

// isql is an ANSI application: its text reaches the driver's ANSI entry points as UTF-8
// and must arrive intact, characters outside the Basic Multilingual Plane included.
TEST_F(TIsqlTest, LatinCjkAndEmojiTextIsStoredAndReadBackExactly) {
  // 11 characters: a Latin letter of 2 bytes, two CJK ones of 3, an emoji of 4.
  const std::string Text = "Krak\xC3\xB3w \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x99\x82";
  struct TCase {
    const char *Name;
    std::vector<std::string> Args;
  };
  const TCase Cases[] = {
      {"isql prepared", {"isql", "-b", "-v", "-d|", TClientConfig::DataSource()}},
      {"isql direct", {"isql", "-b", "-v", "-d|", "-e", TClientConfig::DataSource()}},
  };
  int Index = 0;
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Table = "qn_isql_text_" + std::to_string(Index++);
    test::TClientResult R = RunClient(Case.Args,
                                      Replaced("DROP TABLE IF EXISTS $T\n"
                                               "CREATE TABLE $T (v varchar(40))\n"
                                               "INSERT INTO $T VALUES ('" +
                                                   Text +
                                                   "')\n"
                                                   "SELECT v, length(v), octet_length(v) FROM $T\n",
                                               Table),
                                      Config->Env());
    EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
    EXPECT_TRUE(ContainsInOrder(R.Out, {Text + "|11|19"}));
    // The real PostgreSQL client reads what was stored.
    test::TPsqlResult Stored = test::RunPsql(Server(), Server().Scram, "SELECT v, length(v) FROM " + Table);
    EXPECT_EQ(Stored.Out, Text + "|11") << Stored.Err;
    EXPECT_EQ(test::RunPsql(Server(), Server().Scram, "DROP TABLE " + Table).ExitCode, 0);
  }
}

}  // namespace
}  // namespace qn
