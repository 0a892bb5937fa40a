// An ANSI application through unixODBC: a C program calling only the ANSI entry points
// (ansi_client.c) stores and reads back Latin, CJK and emoji text exactly, gets every
// length in bytes, and sees text cut between characters with 01004.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/support/ClientProcess.h"
#include "driver/support/ClientTestFixture.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::TClientConfig;

// 11 characters, 19 bytes: a Latin letter of 2 bytes, two CJK ones of 3, an emoji of 4.
const std::string Text = "Krak\xC3\xB3w \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x99\x82";
const std::string Alias = "\xE5\x90\x8D\xE5\x89\x8D\xF0\x9F\x99\x82";  // two CJK characters, an emoji

struct TStep {
  std::string Rc, State, Length, Text;
};

// Steps: the client's report lines by step name (the last line of a name wins).
std::map<std::string, TStep> Steps(const std::string &Out) {
  std::map<std::string, TStep> Result;
  std::istringstream In(Out);
  for (std::string Line; std::getline(In, Line);) {
    std::vector<std::string> Fields;
    size_t From = 0;
    for (int I = 0; I < 4; ++I) {
      const size_t Bar = Line.find('|', From);
      if (Bar == std::string::npos) {
        break;
      }
      Fields.push_back(Line.substr(From, Bar - From));
      From = Bar + 1;
    }
    if (Fields.size() == 4) {
      Result[Fields[0]] = {Fields[1], Fields[2], Fields[3], Line.substr(From)};
    }
  }
  return Result;
}

class TAnsiClientTest : public test::TClientTest {};

TEST_F(TAnsiClientTest, TextArrivesExactlyAndIsCutBetweenCharacters) {
#ifndef QN_ANSI_CLIENT
  FAIL() << "the ANSI client was not built (libodbc.so from the Debian package unixodbc-dev is missing)";
#else
  std::vector<std::string> Env = Config->Env();
  Env.push_back("QN_ANSI_CONNECT=" + Config->ConnectionString());
  const std::string Table = "qn_ansi_client";
  test::TClientResult R = test::RunClient({QN_ANSI_CLIENT, Table, Text}, "", Env);
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  std::map<std::string, TStep> S = Steps(R.Out);
  auto Step = [&](const char *Name) -> const TStep & {
    EXPECT_TRUE(S.count(Name)) << "no step " << Name << " in:\n" << R.Out;
    return S[Name];
  };

  // The output string cut to 15 bytes; its full length is the byte length of the whole.
  const TStep &Connect = Step("connect");
  EXPECT_EQ(Connect.Rc, "1");
  EXPECT_EQ(Connect.State, "01004");
  EXPECT_EQ(Connect.Text.size(), 15u) << Connect.Text;
  EXPECT_GT(std::stoi(Connect.Length), 15);
  EXPECT_EQ(Step("prepared insert").Rc, "0") << R.Out;

  // Both rows hold the text exactly: 19 bytes, 11 characters for the server.
  for (const char *Row : {"row 1", "row 2"}) {
    SCOPED_TRACE(Row);
    EXPECT_EQ(Step(Row).Text, Text);
    EXPECT_EQ(Step(Row).Length, "19");
  }
  EXPECT_EQ(Step("length 1").Text, "11");
  EXPECT_EQ(Step("length 2").Text, "11");

  // Column names: whole, then cut before a character that does not fit, with the full
  // length in bytes and 01004.
  EXPECT_EQ(Step("describe").Text, Alias);
  EXPECT_EQ(Step("describe").Length, "10");
  EXPECT_EQ(Step("describe").Rc, "0");
  const TStep &Cut = Step("describe cut");
  EXPECT_EQ(Cut.Text, Alias.substr(0, 3));
  EXPECT_EQ(Cut.Length, "10");
  EXPECT_EQ(Cut.Rc, "1");
  EXPECT_EQ(Cut.State, "01004");
  const TStep &Label = Step("label cut");
  EXPECT_EQ(Label.Text, Alias.substr(0, 6));
  EXPECT_EQ(Label.Length, "10");
  EXPECT_EQ(Label.Rc, "1");
  EXPECT_EQ(Label.State, "01004");

  // SQLNativeSql: the text unchanged, then cut before the emoji.
  const std::string Select = "SELECT '" + Text + "'";
  EXPECT_EQ(Step("native").Text, Select);
  EXPECT_EQ(Step("native").Length, std::to_string(Select.size()));
  EXPECT_EQ(Step("native cut").Text, Select.substr(0, Select.find("\xF0\x9F")));
  EXPECT_EQ(Step("native cut").Length, std::to_string(Select.size()));
  EXPECT_EQ(Step("native cut").Rc, "1");
  EXPECT_EQ(Step("native cut").State, "01004");

  // The server's message names the relation in UTF-8.
  EXPECT_EQ(Step("error").Rc, "0");
  EXPECT_EQ(Step("error").State.size(), 5u);
  EXPECT_NE(Step("error").Text.find("relation \"" + Text + "\" does not exist"), std::string::npos)
      << Step("error").Text;
  EXPECT_EQ(Step("error").Length, std::to_string(Step("error").Text.size()));

  // The catalog found the table by its UTF-8 name.
  EXPECT_EQ(Step("column table").Text, Table + "_" + Alias);
  EXPECT_EQ(Step("column name").Text, Alias);

  // A second implementation reads what the client stored.
  test::TPsqlResult Stored =
      test::RunPsql(Server(), Server().Scram, "SELECT v, length(v) FROM " + Table + " ORDER BY id");
  EXPECT_EQ(Stored.Out, Text + "|11\n" + Text + "|11") << Stored.Err;
  EXPECT_EQ(test::RunPsql(Server(), Server().Scram, "DROP TABLE " + Table).ExitCode, 0);
#endif
}

}  // namespace
}  // namespace qn
