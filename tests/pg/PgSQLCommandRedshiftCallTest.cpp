// A routine call built for a Redshift server, scripted by the fake server: Redshift's
// CALL takes the IN and INOUT arguments only, and its engine reports version 8.0.2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "pg/PgClasses.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/support/PgFakeServer.h"
#include "session/RkProps.h"

namespace qn {
namespace {

using namespace test;

// Plays the server side of a Redshift session and checks the CALL text that a command builds
// against it. The session function records each simple query under a lock and picks a reply by
// what the lower-cased text contains, so the connection can start up and the command can look up
// the routine. The test then reads the rewritten SQL, the parameter list and the recorded queries.
// The client has to disconnect before the test joins the server, because the session loop ends
// only when the client leaves or an error is thrown.
std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return S;
}

// Answers every simple query of a session until the client leaves: the version, the
// routine's description from pg_proc_info, one plausible value for anything else.
void RedshiftSession(TPgFakeConnection &Conn, std::vector<std::string> &Queries, std::mutex &Lock) {
  Conn.ReadStartup();
  Conn.Send(SessionStart());
  for (;;) {
    const TFrontendMessage M = Conn.ReadMessage();
    // Type 0 is taken as the end of the stream and 'X' is the protocol's Terminate message; both
    // end the session without an error.
    if (M.Type == 0 || M.Type == 'X') {
      return;
    }
    if (M.Type != 'Q') {
      throw std::runtime_error(std::string("unexpected message ") + M.Type);
    }
    // A Query body is a zero-terminated string, so the terminator is cut off before the text is
    // compared.
    const std::string Text = M.Body.substr(0, M.Body.find('\0'));
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Queries.push_back(Text);
    }
    const std::string Low = Lower(Text);
    if (Low.find("version()") != std::string::npos) {
      Conn.Send(QueryResult({"version"}, {{"PostgreSQL 8.0.2 on i686-pc-linux-gnu, Redshift 1.0.77467"}}));
    } else if (Low.find("pg_proc_info") != std::string::npos) {
      // Argument a is IN, b is INOUT and c is OUT: proargtypes holds the two input types, while
      // the all-argument arrays hold three entries.
      Conn.Send(QueryResult({"prorettype", "proretset", "proargtypes", "proallargtypes", "proargmodes", "proargnames",
                             "nspname", "prokind"},
                            {{"2278", "f", "23 23", "{23,23,23}", "{i,b,o}", "{a,b,c}", "public", "p"}}));
    } else if (Low.find("datestyle") != std::string::npos) {
      Conn.Send(QueryResult({"datestyle"}, {{"ISO, MDY"}}));
    } else if (Low.find("current_schema") != std::string::npos) {
      Conn.Send(QueryResult({"current_schema"}, {{"public"}}));
    } else {
      Conn.Send(QueryResult({"value"}, {{"on"}}));
    }
  }
}

TEST(PgSQLCommandRedshiftCall, AnOutArgumentIsLeftOutOfTheCall) {
  std::vector<std::string> Queries;
  std::mutex Lock;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) { RedshiftSession(Conn, Queries, Lock); });
  {
    TPgSQLConnection C;
    C.SetServer(u"127.0.0.1");
    C.SetProp(prPort, static_cast<Integer>(Server.Port()));
    C.SetUsername(u"u");
    C.SetProp(prRedshiftConnection, true);
    C.SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    C.Connect(String());
    TPgSQLCommand Command;
    Command.SetConnection(&C);
    bool HasOut = false;
    Command.CreateProcCall(u"rs_proc", {u"?", u"?", u"?"}, HasOut);
    EXPECT_TRUE(HasOut);
    // With modes i, b and o, a becomes $1, b becomes $2 and c gets no placeholder, yet c keeps its
    // place as the third parameter.
    EXPECT_EQ(StringToUtf8(Command.SQL()), "CALL rs_proc($1, $2)");
    ASSERT_EQ(Command.Params().Count(), 3);
    EXPECT_EQ(Command.Params().Items(1)->GetParamType(), TParamDirection::pdInputOutput);
    EXPECT_EQ(Command.Params().Items(2)->GetParamType(), TParamDirection::pdOutput);
    EXPECT_EQ(Command.ParamsInfo().Count(), 2);
    C.Disconnect();
  }
  Server.Join();
  EXPECT_EQ(Server.Error(), "");
  std::lock_guard<std::mutex> Guard(Lock);
  const bool Described = std::any_of(Queries.begin(), Queries.end(), [](const std::string &Q) {
    return Q.find("FROM pg_proc_info p") != std::string::npos &&
           Q.find("pg_function_is_visible(p.prooid)") != std::string::npos;
  });
  EXPECT_TRUE(Described) << "the description comes from pg_proc_info, by the search path";
}

}  // namespace
}  // namespace qn
