// The protocol engine against the fake server: session start and Terminate, the version
// text, server errors with every field, notices, protocol faults that break the
// connection, long strings, the simple-query and cursor paths, SSL request modes and the
// reconnects of the connect loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "pg/PgSQLResultSet.h"
#include "pg/support/MemoryVio.h"
#include "pg/support/PgTestClient.h"
#include "platform/UserName.h"

namespace qn {
namespace {

using namespace test;

// Runs the client engine against scripted servers that read its messages and answer with prepared
// bytes, then checks rows, error fields, state and what was sent. A successful connect includes a
// version query after the startup answers, so scripts that let one succeed also return a one-row
// version result. TScriptedSession covers tests that begin after login: it hands out one reply per
// client message, so the reply list must match the requests in number and order. Tests of startup,
// SSL and reconnects script the connection by hand, using the connection index where a second
// attempt is expected.
const std::string RedshiftVersion = "PostgreSQL 8.0.2 on i686-pc-linux-gnu, compiled by GCC 3.4.2, Redshift 1.0.77";

// Plays a whole session: startup with parameters and a notice mixed into the login answers, the
// version query, and the Terminate message followed by the close of the socket.
TEST(PgSQLProtocol, SessionStartAndTerminate) {
  std::map<std::string, std::string> Startup;
  std::string Terminate;
  bool Closed = false;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Startup = Conn.ReadStartup();
    // All of this arrives before the first ReadyForQuery, so the engine has to sort out
    // parameters, key data and a notice while it is still logging in.
    Conn.Send(AuthRequest(0) + ParameterStatus("server_version", "15.4") + ParameterStatus("TimeZone", "UTC") +
              ParameterStatus("TimeZone", "Europe/Paris") + BackendKeyData(4242, -7) +
              ErrorFields('N', {{'S', "NOTICE"}, {'M', "welcome"}}) + ReadyForQuery());
    Conn.ReadQuery();
    Conn.Send(QueryResult({"version"}, {{RedshiftVersion}}));
    TFrontendMessage M = Conn.ReadMessage();
    Terminate = std::string(1, M.Type) + M.Body;
    Closed = Conn.WaitClosed();
  });
  TPgSQLProtocol30 P;
  int Notices = 0;
  // Installed before the connect, because the notice comes during the login.
  P.SetOnNotice([&](TPgErrors &E) { Notices += E.Count(); });
  TConnectArgs Args;
  Args.ApplicationName = u"app";
  ConnectTo(P, Server.Port(), Args);
  // The whole map is compared, so an additional startup parameter fails the test as well as a
  // missing one.
  EXPECT_EQ(Startup,
            (std::map<std::string, std::string>{{"user", "user"}, {"database", "db"}, {"application_name", "app"}}));
  EXPECT_EQ(P.GetBackendPID(), 4242);
  EXPECT_EQ(P.GetServerParameter(u"timezone"), u"Europe/Paris") << "a later value replaces an earlier one";
  EXPECT_EQ(P.GetServerParameter(u"server_version"), u"15.4");
  EXPECT_EQ(P.GetServerParameter(u"missing"), u"");
  EXPECT_EQ(Notices, 1);
  EXPECT_EQ(P.ServerVersionFull(), String(RedshiftVersion.begin(), RedshiftVersion.end()));
  EXPECT_EQ(P.ServerVersion(), u"8.0.2");
  EXPECT_EQ(P.MajorServerVersion(), 8);
  EXPECT_EQ(P.MinorServerVersion(), 0);
  EXPECT_TRUE(P.IsRedshiftServer());
  EXPECT_EQ(P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  P.Disconnect();
  Server.Join();
  // 58 is the letter X in hex. The body was appended to the type, so this also shows that the body
  // is empty.
  EXPECT_EQ(ToHex(Terminate), "58");
  EXPECT_TRUE(Closed);
  EXPECT_EQ(Server.Error(), "");
}

// Each ParameterStatus costs the same however many came before: 100,000 distinct names
// (a scan of the earlier names per message would take hours here) and repeats of one.
TEST(PgSQLProtocol, ManyParameterStatusMessagesCostConstantTimeEach) {
  constexpr int Count = 100000;
  std::string Burst;
  // The burst holds 200,000 messages, a new name and a repeated one in turn, so adding an entry
  // and replacing a value are both exercised while the table grows.
  for (int I = 0; I < Count; ++I) {
    Burst += ParameterStatus("p" + std::to_string(I), "v" + std::to_string(I));
    Burst += ParameterStatus("Repeated", std::to_string(I));
  }
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Conn.ReadStartup();
    Conn.Send(AuthRequest(0) + Burst + BackendKeyData(1, 2) + ReadyForQuery());
    Conn.ReadQuery();
    Conn.Send(QueryResult({"version"}, {{RedshiftVersion}}));
    Conn.WaitClosed();
  });
  TPgSQLProtocol30 P;
  ConnectTo(P, Server.Port());
  EXPECT_EQ(P.GetServerParameter(u"P99999"), u"v99999") << "names compare without case";
  EXPECT_EQ(P.GetServerParameter(u"p0"), u"v0");
  // The last round of the loop has I = 99999, and that value must be the one kept.
  EXPECT_EQ(P.GetServerParameter(u"repeated"), u"99999");
  P.Disconnect();
  Server.Join();
  EXPECT_EQ(Server.Error(), "");
}

// Only the startup packet matters here, so the server refuses the login as soon as it has read it.
TEST(PgSQLProtocol, EmptyUserNameSendsTheLoginName) {
  std::map<std::string, std::string> Startup;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Startup = Conn.ReadStartup();
    Conn.Send(ServerError("FATAL", "28000", "no"));
  });
  TPgSQLProtocol30 P;
  TConnectArgs Args;
  Args.User = u"";
  Args.Database = u"";
  // The refusal is expected; it is caught so that the recorded packet can still be checked.
  Catch([&] { ConnectTo(P, Server.Port(), Args); });
  Server.Join();
  EXPECT_EQ(Startup["user"], GetLoginUserName());
  // An empty database name still sends the database key, while an application name that was not
  // set is left out altogether.
  EXPECT_EQ(Startup.count("database"), 1u);
  EXPECT_EQ(Startup.count("application_name"), 0u);
}

// The word is the text between the first separator, a space or a comma, and the next one. A number
// counts only if another character follows it inside the word: 9.6.24 gives 9 and 6, 15.4 gives 15
// and 0, and 10 gives 0 and 0. A text without a separator has no word at all.
TEST(PgSQLProtocol, VersionTextGivesWordNumbersAndRedshiftFlag) {
  struct TCase {
    const char *Version;
    const char16_t *Word;
    Integer Major;
    Integer Minor;
    bool Redshift;
  };
  const TCase Cases[] = {
      {"PostgreSQL 8.0.2 on i686-pc-linux-gnu, compiled by GCC 3.4.2, Redshift 1.0.77", u"8.0.2", 8, 0, true},
      {"PostgreSQL 15.4 (Debian 15.4-1) on x86_64", u"15.4", 15, 0, false},  // no non-digit after 4
      {"PostgreSQL 9.6.24, compiled", u"9.6.24", 9, 6, false},
      {"PostgreSQL 10 on x", u"10", 0, 0, false},
      {"PostgreSQL,12.3,x redshift", u"12.3", 12, 0, false},  // the flag is case-sensitive
      {"Single", u"", 0, 0, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Version);
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) { Conn.Handshake(C.Version); });
    TPgSQLProtocol30 P;
    ConnectTo(P, Server.Port());
    EXPECT_EQ(P.ServerVersion(), C.Word);
    EXPECT_EQ(P.MajorServerVersion(), C.Major);
    EXPECT_EQ(P.MinorServerVersion(), C.Minor);
    EXPECT_EQ(P.IsRedshiftServer(), C.Redshift);
  }
}

// The reply describes the version column but carries no row. The login itself has succeeded by
// then, yet the connect must fail.
TEST(PgSQLProtocol, VersionQueryMustAnswerOneRow) {
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Conn.ReadStartup();
    Conn.Send(SessionStart());
    Conn.ReadQuery();
    Conn.Send(QueryResult({"version"}, {}));
  });
  TPgSQLProtocol30 P;
  EXPECT_EQ(Catch([&] { ConnectTo(P, Server.Port()); }).Message, u"Unable to get server version");
}

// TScriptedSession: a fake server that completes the handshake and then answers each
// query the client sends with the next reply of a list (an empty reply closes).
struct TScriptedSession {
  // The server script captures this and uses only Seen; the connect waits for the constructor
  // body, when P exists too.
  explicit TScriptedSession(std::vector<std::string> Replies)
      : Server([this, R = std::move(Replies)](TPgFakeConnection &Conn, int) {
          Conn.Handshake(RedshiftVersion);
          for (const std::string &Reply : R) {
            // One reply answers one message, whatever its type. Type 0 is taken as the end of the
            // connection and is not recorded.
            TFrontendMessage M = Conn.ReadMessage();
            if (M.Type == 0) {
              return;
            }
            Seen.push_back(std::string(1, M.Type) + M.Body);
            if (Reply.empty()) {
              return;
            }
            Conn.Send(Reply);
          }
          // With the replies used up, one more message is recorded but not answered. In a test
          // that used its whole list this is the Terminate of the disconnect; a request too many
          // would end up here and wait for an answer that never comes.
          TFrontendMessage Last = Conn.ReadMessage();
          if (Last.Type != 0) {
            Seen.push_back(std::string(1, Last.Type) + Last.Body);
          }
        }) {
    ConnectTo(P, Server.Port());
  }
  // Query: a simple query on a fetch-all statement, rows kept as text.
  std::vector<std::vector<String>> Query(const String &SQL, TPgSQLStatement *Stmt = nullptr) {
    TPgSQLStatement Own;
    TPgSQLStatement &S = Stmt != nullptr ? *Stmt : Own;
    std::vector<std::vector<String>> Rows;
    P.SimpleQuery(S, SQL, true);
    // A row is added before each fetch, so NoData has to turn true together with the last row: one
    // fetch too many would leave an empty row at the end and the comparisons in the tests would
    // fail.
    while (!TPgSQLProtocol::NoData(S)) {
      Rows.emplace_back();
      P.FetchStmt(S, 1, 0, nullptr, [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
        // A size below zero marks NULL, which has no bytes to read; an empty string has size 0.
        Rows.back().push_back(Size < 0 ? u"<null>" : Src.ReadString(Size));
      });
    }
    return Rows;
  }
  ~TScriptedSession() {
    // Disconnect comes first because the script may still be waiting for a message; a join ahead
    // of it would wait for a script that cannot end. A test may already have made both calls
    // itself, so they must bear being repeated.
    P.Disconnect();
    Server.Join();
  }

  // The order of the members matters: Seen has to exist before Server, whose script appends to it,
  // and it is destroyed after Server for the same reason. P comes last, so it goes first.
  std::vector<std::string> Seen;
  TPgFakeServer Server;
  TPgSQLProtocol30 P;
};

TEST(PgSQLProtocol, ServerErrorsCarryEveryField) {
  // Each field is a type letter and a text. Position and line travel as digits and come out as the
  // integers 15 and 1392; the other fields checked below keep their text.
  const std::string Full = ErrorFields('E', {{'S', "ERROR"},
                                             {'V', "ERROR"},
                                             {'C', "42P01"},
                                             {'M', "relation \"t\" does not exist"},
                                             {'D', "detail"},
                                             {'H', "hint"},
                                             {'P', "15"},
                                             {'W', "context"},
                                             {'F', "parse_relation.c"},
                                             {'L', "1392"},
                                             {'R', "parserOpenTable"},
                                             {'q', "internal"}});
  TScriptedSession S({Full + ReadyForQuery()});
  try {
    S.Query(u"SELECT * FROM t");
    FAIL() << "no error";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.Severity(), TPgSeverity::sError);
    EXPECT_EQ(E.ErrorCode(), u"42P01");
    // The code contains a letter, so it has no plain integer value, and 0 is expected.
    EXPECT_EQ(E.IntErrorCode(), 0);
    EXPECT_EQ(E.Message(), u"relation \"t\" does not exist");
    EXPECT_EQ(E.DetailMsg(), u"detail");
    EXPECT_EQ(E.Hint(), u"hint");
    EXPECT_EQ(E.Position(), 15);
    EXPECT_EQ(E.CallStack(), u"context");
    EXPECT_EQ(E.FileName(), u"parse_relation.c");
    EXPECT_EQ(E.LineNumber(), 1392);
    EXPECT_EQ(E.ProcedureName(), u"parserOpenTable");
    EXPECT_FALSE(E.IsFatalError());
  }
  EXPECT_FALSE(S.P.IsBroken()) << "the error was read up to ReadyForQuery";
}

// The fields are applied in the order they arrive. An unknown severity word counts as an error and
// a later 28000 raises that to fatal; with 28000 first, the word that follows sets it back to
// error. Without a word the state alone decides. An ErrorResponse that calls itself a warning is
// still raised, with the severity it names.
TEST(PgSQLProtocol, SeverityRules) {
  struct TCase {
    const char *Name;
    std::vector<std::pair<char, std::string>> Fields;
    TPgSeverity Severity;
  };
  const TCase Cases[] = {
      {"no S, 28000", {{'C', "28000"}, {'M', "m"}}, TPgSeverity::sFatal},
      {"no S, another state", {{'C', "42000"}, {'M', "m"}}, TPgSeverity::sError},
      {"translated word", {{'S', "FEHLER"}, {'C', "42000"}, {'M', "m"}}, TPgSeverity::sError},
      {"translated word, 28000", {{'S', "FEHLER"}, {'C', "28000"}, {'M', "m"}}, TPgSeverity::sFatal},
      {"28000 before a translated word", {{'C', "28000"}, {'S', "FEHLER"}, {'M', "m"}}, TPgSeverity::sError},
      {"warning", {{'S', "WARNING"}, {'C', "01000"}, {'M', "m"}}, TPgSeverity::sWarning},
  };
  std::vector<std::string> Replies;
  for (const TCase &C : Cases) {
    // A fatal error ends the loop at once: a server sends nothing after it.
    Replies.push_back(ErrorFields('E', C.Fields) + (C.Severity == TPgSeverity::sFatal ? "" : ReadyForQuery()));
  }
  // All cases share one session, so a fatal error from the server must not stop the engine from
  // sending the next query. A ReadyForQuery added to a fatal reply would stay unread and be taken
  // for the answer to that query.
  TScriptedSession S(Replies);
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TCaught E = Catch([&] { S.Query(u"SELECT 1"); });
    EXPECT_TRUE(E.IsPgError);
    EXPECT_EQ(E.Severity, C.Severity);
  }
}

// No ReadyForQuery follows the error. An engine that waited for one would hang, since the script
// is itself waiting for the next client message.
TEST(PgSQLProtocol, FatalErrorEndsTheLoopAtOnce) {
  TScriptedSession S({ServerError("FATAL", "57P01", "terminating connection due to administrator command")});
  TCaught E = Catch([&] { S.Query(u"SELECT 1"); });
  EXPECT_EQ(E.Severity, TPgSeverity::sFatal);
  EXPECT_EQ(E.SqlState, u"57P01");
}

// The server reports an empty query with a message of its own, not with an error; the engine turns
// it into one. The second query shows that the ReadyForQuery of the first was consumed.
TEST(PgSQLProtocol, EmptyQueryIsAnErrorAndTheSessionGoesOn) {
  TScriptedSession S({PgMessage('I', "") + ReadyForQuery(), QueryResult({"a"}, {{"1"}})});
  TCaught E = Catch([&] { S.Query(u""); });
  EXPECT_EQ(E.Message, u"No SQL statement provided");
  EXPECT_EQ(E.Severity, TPgSeverity::sError);
  EXPECT_EQ(S.Query(u"SELECT 1"), (std::vector<std::vector<String>>{{u"1"}}));
}

TEST(PgSQLProtocol, NoticesTogetherOrEachAtOnce) {
  const std::string TwoNotices = ErrorFields('N', {{'S', "NOTICE"}, {'M', "a"}}) +
                                 ErrorFields('N', {{'S', "WARNING"}, {'M', "b"}}) + CommandComplete("DO") +
                                 ReadyForQuery();
  TScriptedSession S({TwoNotices, TwoNotices});
  // One inner list per call of the handler. This shape tells the two modes apart: both deliver a
  // and b, once in a single call and once in two.
  std::vector<std::vector<String>> Calls;
  S.P.SetOnNotice([&](TPgErrors &E) {
    Calls.emplace_back();
    for (Integer I = 0; I < E.Count(); ++I) {
      Calls.back().push_back(E.GetError(I).Message());
    }
  });
  S.Query(u"DO 1");
  EXPECT_EQ(Calls, (std::vector<std::vector<String>>{{u"a", u"b"}}));
  Calls.clear();
  S.P.SetImmediateNotices(true);
  S.Query(u"DO 2");
  EXPECT_EQ(Calls, (std::vector<std::vector<String>>{{u"a"}, {u"b"}}));
}

// The unknown message sits between a RowDescription and ReadyForQuery, so a reader that simply
// skipped it could have finished the query. The engine must instead give up the connection and
// keep the reason for later requests.
TEST(PgSQLProtocol, UnknownMessageBreaksTheConnection) {
  TScriptedSession S({RowDescription({"a"}) + PgMessage('W', "xyz") + ReadyForQuery()});
  TCaught E = Catch([&] { S.Query(u"SELECT 1"); });
  EXPECT_EQ(E.Message, u"Unexpected server response : W");
  EXPECT_EQ(E.Severity, TPgSeverity::sFatal);
  EXPECT_TRUE(S.P.IsBroken());
  // The next request reports the same failure and sends nothing.
  TCaught Next = Catch([&] { S.Query(u"SELECT 2"); });
  EXPECT_EQ(Next.Message, u"Unexpected server response : W");
  // Joined here so that Seen is complete before it is read. The query sent is Seen[0], so a second
  // query, had it gone out, would stand at Seen[1] in place of Terminate.
  S.P.Disconnect();
  S.Server.Join();
  ASSERT_EQ(S.Seen.size(), 2u);
  EXPECT_EQ(S.Seen[1], "X") << "only Terminate followed the failed request";
}

TEST(PgSQLProtocol, MalformedMessagesBreakTheConnection) {
  struct TCase {
    const char *Name;
    std::string Reply;
    String Message;
  };
  // A length counts its own 4 bytes, so 3 is impossible, and ReadyForQuery has a body of exactly
  // one byte. The message announcing 40000 bytes comes without them, so it has to be refused from
  // its header alone. The row description stops after the table OID, 14 bytes short of a full
  // column. A bad number in an error field also breaks the connection, though its text is that of
  // a conversion error.
  const TCase Cases[] = {
      {"length below 4", "Z" + Int32BE(3) + "I", u"Malformed server message : Z"},
      {"ReadyForQuery too long", PgMessage('Z', "II"), u"Malformed server message : Z"},
      {"short message over its limit", "S" + Int32BE(40000), u"Malformed server message : S"},
      {"unterminated string", PgMessage('C', "SELECT 1"), u"Malformed server message : C"},
      {"row description cut short", PgMessage('T', Int16BE(1) + CStr("a") + Int32BE(0)),
       u"Malformed server message : T"},
      {"value larger than its row", RowDescription({"a"}) + PgMessage('D', Int16BE(1) + Int32BE(100) + "abc"),
       u"Malformed server message : D"},
      {"row with another column count", RowDescription({"a"}) + TextRow({"1", "2"}), u"Malformed server message : D"},
      {"position not a number", ErrorFields('E', {{'S', "ERROR"}, {'P', "x"}}) + ReadyForQuery(),
       u"'x' is not a valid integer value"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new session for each case, because the one before is broken for good.
    TScriptedSession S({C.Reply});
    TCaught E = Catch([&] { S.Query(u"SELECT 1"); });
    EXPECT_EQ(E.Message, C.Message);
    EXPECT_TRUE(S.P.IsBroken());
  }
}

// Texts beyond 64 KB pass through an error, a notice and a column value. The value has 3 * 65536 +
// 7 = 196615 bytes, so a reader working in blocks of a power of two ends on a partial one. If any
// text were read short, the next reply would start in the middle of it.
TEST(PgSQLProtocol, LongStringsKeepTheStreamInStep) {
  const std::string LongMessage(100000, 'y');
  const std::string LongValue(3 * 65536 + 7, 'v');
  // The error and the notice share the first reply, so the notice has to be read to its end before
  // the error can be raised at ReadyForQuery.
  TScriptedSession S(
      {ServerError("ERROR", "P0001", LongMessage) + ErrorFields('N', {{'M', LongMessage}}) + ReadyForQuery(),
       QueryResult({"v"}, {{LongValue}}), QueryResult({"a"}, {{"after"}})});
  TCaught E = Catch([&] { S.Query(u"DO x"); });
  EXPECT_EQ(E.Message, String(LongMessage.begin(), LongMessage.end()));
  auto Rows = S.Query(u"SELECT v");
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Rows[0][0].size(), LongValue.size());
  // The last short query shows that nothing of the long value was left in the stream.
  EXPECT_EQ(S.Query(u"SELECT a"), (std::vector<std::vector<String>>{{u"after"}}));
}

// The reader takes the only byte of the first value and then throws. The second value is still
// unread, so the engine has to skip it, or the next fetch would start inside the old row.
TEST(PgSQLProtocol, FailingFieldReaderSkipsTheRestOfItsRow) {
  TScriptedSession S({QueryResult({"a", "b"}, {{"1", "2"}, {"3", "4"}})});
  TPgSQLStatement Stmt;
  S.P.SimpleQuery(Stmt, u"SELECT", true);
  auto Throwing = [](TPgBufferProvider &Src, Integer, void *, Integer, Integer FieldNo) {
    Src.ReadByte();
    if (FieldNo == 0) {
      throw EConvertError("not a number");
    }
  };
  // The reader's own exception comes through with its type, and it says nothing about the stream,
  // so the connection stays usable.
  EXPECT_THROW(S.P.FetchStmt(Stmt, 1, 0, nullptr, Throwing), EConvertError);
  EXPECT_FALSE(S.P.IsBroken());
  std::vector<String> Values;
  S.P.FetchStmt(Stmt, 1, 0, nullptr, [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
    Values.push_back(Src.ReadString(Size));
  });
  EXPECT_EQ(Values, (std::vector<String>{u"3", u"4"}));
}

TEST(PgSQLProtocol, AValueReadAtAnotherSizeFailsAloneAndTheRowsGoOn) {
  // Readers that take less, and more, than the value's bytes, within the row.
  const std::function<void(TPgBufferProvider &, Integer)> Readers[] = {
      [](TPgBufferProvider &Src, Integer) { Src.ReadByte(); },
      [](TPgBufferProvider &Src, Integer Size) {
        // The bound is inclusive, so for abc this reads 4 bytes: the value and the first byte of
        // the next value's length. That is still inside the row, so only a comparison with the
        // value's own size can notice it.
        for (Integer I = 0; I <= Size; ++I) {
          Src.ReadByte();
        }
      },
  };
  for (const auto &Misread : Readers) {
    TScriptedSession S({QueryResult({"a", "b"}, {{"abc", "xyz"}, {"3", "4"}}), QueryResult({"a"}, {{"after"}})});
    TPgSQLStatement Stmt;
    S.P.SimpleQuery(Stmt, u"SELECT", true);
    TCaught E = Catch([&] {
      S.P.FetchStmt(Stmt, 1, 0, nullptr, [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer FieldNo) {
        if (FieldNo == 0) {
          Misread(Src, Size);
        } else {
          Src.ReadString(Size);
        }
      });
    });
    // The message counts columns from one, so field 0 is column 1.
    EXPECT_NE(E.Message.find(u"column 1"), String::npos) << StringToUtf8(E.Message);
    EXPECT_FALSE(S.P.IsBroken());
    std::vector<String> Values;
    S.P.FetchStmt(Stmt, 1, 0, nullptr, [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
      Values.push_back(Src.ReadString(Size));
    });
    // The next row has to start at its own boundary, whether the misread took too few bytes or too
    // many.
    EXPECT_EQ(Values, (std::vector<String>{u"3", u"4"}));
    // Both rows are taken by now; a fetch past the last one must not disturb the query that
    // follows.
    S.P.FetchStmt(Stmt, 1, 0, nullptr, nullptr);
    EXPECT_EQ(S.Query(u"SELECT a"), (std::vector<std::vector<String>>{{u"after"}}));
  }
}

TEST(PgSQLProtocol, FreedStatementIsForgottenByTheEngine) {
  TScriptedSession S({QueryResult({"a"}, {{"1"}, {"2"}}), ReadyForQuery()});
  {
    // The block ends the life of the statement while its rows are still unread.
    TPgSQLStatement Stmt;
    S.P.SimpleQuery(Stmt, u"SELECT", true);
    EXPECT_EQ(S.P.ProtocolState(), TPgProtocolState::psStmtFetching);
  }
  // Rows of the freed statement are still coming: reading them must not touch it.
  S.P.Ping(true);
  EXPECT_EQ(S.P.ProtocolState(), TPgProtocolState::psStmtFetching);
}

// Unlike the malformed messages above, these are well formed and merely come at the wrong point.
// The engine still knows where each message ends, so it can skip to ReadyForQuery, raise an
// ordinary error with state 08P01 and keep the connection.
TEST(PgSQLProtocol, MessagesOutOfPlaceEndTheQueryAndTheSessionStaysInStep) {
  struct TCase {
    const char *Name;
    std::string Reply;
    const char16_t *Message;
  };
  const TCase Cases[] = {
      {"rows after CommandComplete",
       RowDescription({"a"}) + TextRow({"1"}) + CommandComplete("SELECT 1") + TextRow({"2"}) + TextRow({"3"}) +
           ReadyForQuery(),
       u"Unexpected server response : D (a row outside a result)"},
      {"a row without a RowDescription", TextRow({"1"}) + CommandComplete("SELECT 1") + ReadyForQuery(),
       u"Unexpected server response : D (a row outside a result)"},
      {"a function result", PgMessage('V', Int32BE(-1)) + ReadyForQuery(),
       u"Unexpected server response : V (a function result without a function call)"},
      // What follows the fault is skipped up to ReadyForQuery, a new result included.
      {"a new result after the fault",
       CommandComplete("SELECT 0") + TextRow({"1"}) + RowDescription({"b"}) + TextRow({"2"}) +
           CommandComplete("SELECT 1") + ReadyForQuery(),
       u"Unexpected server response : D (a row outside a result)"},
  };
  std::vector<std::string> Replies;
  // Each faulty reply is followed by a good one. If part of the faulty answer were left unread,
  // the second query would get that instead of ok.
  for (const TCase &C : Cases) {
    Replies.push_back(C.Reply);
    Replies.push_back(QueryResult({"a"}, {{"ok"}}));
  }
  TScriptedSession S(Replies);
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::vector<String>> Rows;
    TCaught E = Catch([&] { Rows = S.Query(u"SELECT 1"); });
    EXPECT_TRUE(E.IsPgError);
    EXPECT_EQ(E.Message, C.Message);
    EXPECT_EQ(E.SqlState, u"08P01");
    EXPECT_EQ(E.Severity, TPgSeverity::sError);
    EXPECT_FALSE(S.P.IsBroken());
    EXPECT_EQ(S.P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
    EXPECT_EQ(S.Query(u"SELECT 2"), (std::vector<std::vector<String>>{{u"ok"}})) << "no answer is left over";
  }
}

// The row count is the last number of a tag, and the counts of several tags add up: 2 and 3 give
// 5. A tag without a count, such as BEGIN, sets the sum back to 0. The type is the first word of
// the last tag, spelled as sent, although insert and INSERT are counted alike. The middle number
// of an INSERT tag is the OID.
TEST(PgSQLProtocol, CommandCompleteTagsCountRows) {
  struct TCase {
    std::vector<std::string> Tags;
    Int64 Rows;
    const char16_t *Type;
    Int64 Oid;
  };
  // 4294967297 is 2^32 + 1, which would shrink to 1 in 32 bits. 9223372036854775807 is the largest
  // 64-bit count, so adding 5 has to stop there instead of turning negative.
  const TCase Cases[] = {
      {{"INSERT 0 2", "UPDATE 3"}, 5, u"UPDATE", 0},
      {{"INSERT 0 1"}, 1, u"INSERT", 0},
      {{"INSERT 16385 1"}, 1, u"INSERT", 16385},
      {{"insert 0 4", "delete 1"}, 5, u"delete", 0},
      {{"INSERT 0 2", "BEGIN"}, 0, u"BEGIN", 0},
      {{"SELECT 7"}, 7, u"SELECT", 0},
      {{"SELECT 99999999999"}, 99999999999, u"SELECT", 0},  // counts beyond 32 bits are kept
      {{"UPDATE 4294967297"}, 4294967297, u"UPDATE", 0},
      {{"UPDATE 9223372036854775807", "UPDATE 5"}, 9223372036854775807, u"UPDATE", 0},  // the sum saturates
      {{"CREATE TABLE"}, 0, u"CREATE", 0},
  };
  std::vector<std::string> Replies;
  for (const TCase &C : Cases) {
    std::string R;
    for (const std::string &T : C.Tags) {
      R += CommandComplete(T);
    }
    Replies.push_back(R + ReadyForQuery());
  }
  TScriptedSession S(Replies);
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Tags[0]);
    TPgSQLStatement Stmt;
    S.P.SimpleQuery(Stmt, u"X", true);
    EXPECT_EQ(TPgSQLProtocol::GetRowsAffected(Stmt), C.Rows);
    EXPECT_EQ(TPgSQLProtocol::StatementType(Stmt), C.Type);
    EXPECT_EQ(TPgSQLProtocol::LastInsertOID(Stmt), C.Oid);
  }
}

// A statement that does not fetch everything goes through a server cursor: declared when executed,
// read in blocks, closed at the end. Each step is one simple query and takes one entry of the
// reply list.
TEST(PgSQLProtocol, CursorStatementsFetchInBlocks) {
  TScriptedSession S(
      {RowDescription({"a"}) + CommandComplete("DECLARE CURSOR") + CommandComplete("FETCH 0") + ReadyForQuery(),
       RowDescription({"a"}) + TextRow({"1"}) + TextRow({"2"}) + CommandComplete("FETCH 2") + ReadyForQuery(),
       RowDescription({"a"}) + TextRow({"3"}) + CommandComplete("FETCH 1") + ReadyForQuery(),
       CommandComplete("CLOSE CURSOR") + ReadyForQuery()});
  TPgSQLStatement Stmt;
  Stmt.SetFetchAll(false);
  Stmt.SetWithHold(true);
  // The block size is the sum of the two settings: 1 + 1 gives the FETCH FORWARD 2 checked below.
  Stmt.SetFetchRows(1);
  Stmt.SetPrefetchRows(1);
  S.P.ExecuteStmt(Stmt, u"SELECT a FROM t", TParsedSQLType::qtSelect);
  // Copied now, because the statement gives up its identifier once its cursor is closed, and the
  // checks below need it.
  String Id = Stmt.StatementID();
  EXPECT_EQ(Id.substr(0, 2), u"ST");
  std::vector<String> Values;
  auto Store = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
    Values.push_back(Src.ReadString(Size));
  };
  // Two rows came for two asked, so there may be more and the end is not known yet. The next block
  // brings one of two, which settles it without another round trip.
  EXPECT_EQ(S.P.FetchStmt(Stmt, 2, 0, nullptr, Store), 2);
  EXPECT_FALSE(TPgSQLProtocol::NoData(Stmt));
  EXPECT_EQ(S.P.FetchStmt(Stmt, 2, 0, nullptr, Store), 1);
  EXPECT_TRUE(TPgSQLProtocol::NoData(Stmt)) << "fewer rows than asked for";
  S.P.CloseStmt(Stmt);
  EXPECT_EQ(Values, (std::vector<String>{u"1", u"2", u"3"}));
  std::string IdText = StringToUtf8(Id);
  ASSERT_GE(S.Seen.size(), 4u);
  // Declaration and a fetch of no rows share one query: the fetch makes the server describe the
  // columns before any row is asked for.
  EXPECT_EQ(S.Seen[0], "Q" + CStr("DECLARE " + IdText +
                                  " CURSOR WITH HOLD FOR SELECT a FROM t\r\n;FETCH FORWARD 0 FROM " + IdText));
  EXPECT_EQ(S.Seen[1], "Q" + CStr("FETCH FORWARD 2 FROM " + IdText));
  EXPECT_EQ(S.Seen[3], "Q" + CStr("CLOSE " + IdText));
  TPgSQLStatement Other;
  EXPECT_NE(S.P.NewStatementID(), Id) << "identifiers differ";
}

TEST(PgSQLProtocol, SecondResultSetStopsTheFetch) {
  // ReadyForQuery takes 6 bytes: the type, a 4-byte length and the state. Cutting it off the first
  // result lets the second follow inside the same answer, as for two statements in one query.
  TScriptedSession S({QueryResult({"a"}, {{"1"}}).substr(0, QueryResult({"a"}, {{"1"}}).size() - 6) +
                      RowDescription({"b"}) + TextRow({"2"}) + CommandComplete("SELECT 1") + ReadyForQuery()});
  TPgSQLStatement Stmt;
  S.P.SimpleQuery(Stmt, u"SELECT 1; SELECT 2", true);
  // Ten rows are asked for, but the fetch ends at the next RowDescription with the one row of the
  // first result.
  EXPECT_EQ(S.P.FetchStmt(Stmt, 10, 0, nullptr, nullptr), 1);
  EXPECT_TRUE(S.P.HasMoreResultSets());
  EXPECT_TRUE(TPgSQLProtocol::NoData(Stmt));
  // The columns already belong to the second result, so a caller has to finish with those of the
  // first before this point. NoData speaks of the first result only, and the next fetch goes on
  // with the second.
  EXPECT_EQ(Stmt.Fields()[0].FieldName, u"b");
  EXPECT_EQ(S.P.FetchStmt(Stmt, 10, 0, nullptr, nullptr), 1);
  EXPECT_FALSE(S.P.HasMoreResultSets());
}

TEST(PgSQLProtocol, ResultSetKeepsTextValues) {
  // The two rows cover a NULL, an empty string and a character that takes two bytes in UTF-8 but a
  // single unit once decoded.
  TScriptedSession S({RowDescription({"a", "b"}) + DataRow({{true, "x"}, {false, ""}}) +
                      DataRow({{true, ""}, {true, "\xc3\xa9"}}) + CommandComplete("SELECT 2") + ReadyForQuery()});
  TPgSQLResultSet R(S.P);
  R.Open(u"SELECT");
  ASSERT_EQ(R.RecordsCount(), 2);
  EXPECT_EQ(R.FieldsCount(), 2);
  EXPECT_EQ(R.GetValue(0, 0), u"x");
  EXPECT_EQ(R.GetValue(1, 0), u"") << "NULL";
  EXPECT_EQ(R.GetValue(1, 1), u"\u00e9");
  // There are two rows and two columns, so the valid indexes are 0 and 1.
  EXPECT_THROW(R.GetValue(2, 0), EArgumentOutOfRangeException);
}

TEST(PgSQLProtocol, CancelRequestCarriesTheBackendKey) {
  std::string Packet;
  // A cancel request travels on a connection of its own, so the server accepts two: index 0 is the
  // session whose key data the request repeats, index 1 receives the packet.
  TPgFakeServer Server(
      [&](TPgFakeConnection &Conn, int Index) {
        if (Index == 0) {
          Conn.ReadStartup();
          Conn.Send(AuthRequest(0) + BackendKeyData(0x01020304, -2) + ReadyForQuery());
          Conn.ReadQuery();
          Conn.Send(QueryResult({"version"}, {{RedshiftVersion}}));
          return;
        }
        Packet = Conn.ReadStartupPacket();
        Conn.WaitClosed();
      },
      2);
  TPgSQLProtocol30 P;
  ConnectTo(P, Server.Port());
  P.RequestCancel();
  Server.Join();
  // The first two 16-bit halves, 1234 and 5678, form the request code that takes the place of a
  // protocol version. Then come the process ID and the secret key from BackendKeyData; -2 is ff ff
  // ff fe.
  EXPECT_EQ(ToHex(Packet), "04 d2 16 2e 01 02 03 04 ff ff ff fe");
}

// SSL is enabled in the options for every case, so the mode and the server's one-letter answer
// alone decide. S must switch the handler to secure once; N either lets the session go on in plain
// or ends the connect with an error.
TEST(PgSQLProtocol, SslRequestModes) {
  struct TCase {
    const char *Name;
    TPgSSLMode Mode;
    char Answer;
    bool Requested;
    String Message;
  };
  const TCase Cases[] = {
      {"require, accepted: the handler turns secure", TPgSSLMode::smRequire, 'S', true, u""},
      {"prefer, refused: plain", TPgSSLMode::smPrefer, 'N', true, u""},
      {"require, refused", TPgSSLMode::smRequire, 'N', true, u"SSL connection is not allowed"},
      {"verify-full, refused", TPgSSLMode::smVerifyFull, 'N', true, u"SSL connection is not allowed"},
      {"allow: no request at first", TPgSSLMode::smAllow, 'N', false, u""},
      {"disable with SSL on behaves as allow", TPgSSLMode::smDisable, 'N', false, u""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    bool Requested = false;
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      Conn.ReadStartup(C.Answer);
      Requested = Conn.SawSSLRequest();
      Conn.Send(SessionStart());
      Conn.ReadQuery();
      Conn.Send(QueryResult({"version"}, {{RedshiftVersion}}));
      Conn.WaitClosed();
    });
    TPassthroughFactory Factory;
    THttpOptions Http;
    TProxyOptions Proxy;
    TSSLOptions Ssl;
    TSSHOptions Ssh;
    Ssl.SetEnabled(true);
    auto P = std::make_unique<TPgSQLProtocol30>();
    P->SetIOHandlerFactory(&Factory);
    P->SetSSLOptions(C.Mode, nullptr, &Http, &Proxy, &Ssl, &Ssh);
    TCaught E = Catch([&] { ConnectTo(*P, Server.Port()); });
    // Read before the reset below, which destroys the handler along with the engine.
    int Switches = Factory.Last->SecureSwitches;  // the engine owns the handler
    // Destroying the engine closes the connection. The script may be in WaitClosed, so the join
    // has to come after.
    P.reset();
    Server.Join();
    EXPECT_EQ(E.Message, C.Message);
    EXPECT_EQ(Requested, C.Requested);
    // The handler that can turn secure is created in every case, even when no request is sent.
    EXPECT_EQ(Factory.SSLHandlers, 1);
    EXPECT_EQ(Switches, C.Answer == 'S' ? 1 : 0);
  }
}

// Bytes that arrive together with the answer were sent before any handshake. Taking them into the
// session would treat plain data as if it had come encrypted, so the connect has to fail.
TEST(PgSQLProtocol, SslAnswerWithTrailingPlainBytesIsRefused) {
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Conn.ReadStartupPacket();
    // The answer and the first login message leave in one write, so the client can find both in
    // its buffer.
    Conn.Send("S" + AuthRequest(0));
    Conn.WaitClosed();
  });
  TPassthroughFactory Factory;
  THttpOptions Http;
  TProxyOptions Proxy;
  TSSLOptions Ssl;
  TSSHOptions Ssh;
  Ssl.SetEnabled(true);
  auto P = std::make_unique<TPgSQLProtocol30>();
  P->SetIOHandlerFactory(&Factory);
  P->SetSSLOptions(TPgSSLMode::smRequire, nullptr, &Http, &Proxy, &Ssl, &Ssh);
  TCaught E = Catch([&] { ConnectTo(*P, Server.Port()); });
  EXPECT_EQ(E.Message, u"Unexpected server response : received unencrypted data after SSL response");
  // The refusal must come before the handler turns secure. P is still alive here, so the handler
  // can be read.
  EXPECT_EQ(Factory.Last->SecureSwitches, 0);
}

// In allow mode the first attempt is plain. Only after the fatal 28000 does the engine connect
// again, this time with an SSLRequest; the server answers N and the login then goes on without
// SSL.
TEST(PgSQLProtocol, AllowModeRetriesWithSslAfterAFatalAuthenticationError) {
  std::vector<bool> Requested;
  TPgFakeServer Server(
      [&](TPgFakeConnection &Conn, int Index) {
        Conn.ReadStartup('N');
        Requested.push_back(Conn.SawSSLRequest());
        if (Index == 0) {
          Conn.Send(ServerError("FATAL", "28000", "no pg_hba.conf entry for host"));
          return;
        }
        Conn.Send(SessionStart());
        Conn.ReadQuery();
        Conn.Send(QueryResult({"version"}, {{RedshiftVersion}}));
        Conn.WaitClosed();
      },
      2);
  TPassthroughFactory Factory;
  THttpOptions Http;
  TProxyOptions Proxy;
  TSSLOptions Ssl;
  TSSHOptions Ssh;
  Ssl.SetEnabled(true);
  auto P = std::make_unique<TPgSQLProtocol30>();
  P->SetIOHandlerFactory(&Factory);
  P->SetSSLOptions(TPgSSLMode::smAllow, nullptr, &Http, &Proxy, &Ssl, &Ssh);
  ConnectTo(*P, Server.Port());
  EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  P.reset();
  Server.Join();
  // One entry per connection, so this proves the number of attempts as well as their order.
  EXPECT_EQ(Requested, (std::vector<bool>{false, true}));
  EXPECT_EQ(Factory.SSLHandlers, 1) << "one handler serves both attempts";
}

// State 42704 during the login stands for a startup parameter the server does not know. The engine
// connects again without application_name, and the caller sees no error.
TEST(PgSQLProtocol, RejectedApplicationNameIsDroppedOnce) {
  std::vector<std::map<std::string, std::string>> Startups;
  TPgFakeServer Server(
      [&](TPgFakeConnection &Conn, int Index) {
        Startups.push_back(Conn.ReadStartup());
        if (Index == 0) {
          Conn.Send(AuthRequest(0) + ServerError("FATAL", "42704", "unrecognized configuration parameter"));
          return;
        }
        Conn.Send(SessionStart());
        Conn.ReadQuery();
        Conn.Send(QueryResult({"version"}, {{RedshiftVersion}}));
      },
      2);
  TPgSQLProtocol30 P;
  TConnectArgs Args;
  Args.ApplicationName = u"app";
  ConnectTo(P, Server.Port(), Args);
  Server.Join();
  // Exactly two attempts: the name is sent first and left out the second time.
  ASSERT_EQ(Startups.size(), 2u);
  EXPECT_EQ(Startups[0].count("application_name"), 1u);
  EXPECT_EQ(Startups[1].count("application_name"), 0u);
}

// Two locks by one thread need two unlocks before another thread gets in. The engine is never
// connected, so the lock works without a session.
TEST(PgSQLProtocol, LockIsReentrantAndExclusive) {
  using namespace std::chrono_literals;
  TPgSQLProtocol30 P;
  P.Lock();
  P.Lock();  // a request inside a request of the same thread
  std::atomic<bool> Entered{false};
  std::thread Other([&] {
    P.Lock();
    Entered = true;
    P.Unlock();
  });
  // The sleeps only give the other thread time to get in too early. On a slow machine the checks
  // still pass, so they cannot fail by timing alone.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Entered);
  P.Unlock();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Entered) << "held until the outer request leaves";
  P.Unlock();
  Other.join();
  EXPECT_TRUE(Entered);
}

// One thread waits in the message loop while another ends it. The server sends two notifications
// unasked, then expects the Sync with which TerminateMessageLoop wakes the loop, and finally
// answers an ordinary query on the same connection.
TEST(PgSQLProtocol, WaitingLoopDeliversNotificationsUntilTerminated) {
  using namespace std::chrono_literals;
  std::string Woken;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Conn.Handshake(RedshiftVersion);
    Conn.Send(PgMessage('A', Int32BE(99) + CStr("jobs") + CStr("{\"id\":1}")) +
              PgMessage('A', Int32BE(99) + CStr("jobs") + CStr("")));
    TFrontendMessage Sync = Conn.ReadMessage();
    Woken = std::string(1, Sync.Type) + Sync.Body;
    Conn.Send(ReadyForQuery());
    Conn.ReadQuery();
    Conn.Send(QueryResult({"a"}, {{"1"}}));
    Conn.WaitClosed();
  });
  TPgSQLProtocol30 P;
  ConnectTo(P, Server.Port());
  std::mutex Lock;
  std::vector<std::string> Got;
  P.SetOnNotification([&](const String &Name, Integer Pid, const String &Payload) {
    // The handler runs on the listener thread while the main thread polls the list, so both take
    // the mutex. After the join below the list can be read without it.
    std::lock_guard<std::mutex> G(Lock);
    Got.push_back(StringToUtf8(Name) + "/" + std::to_string(Pid) + "/" + StringToUtf8(Payload));
  });
  std::thread Listener([&] { P.ProcessMessageQueue(0, false, true); });
  // Waits up to 200 * 10 ms, about two seconds. If the notifications do not arrive, the test goes
  // on to end the loop and fails in the comparison instead of hanging.
  for (int I = 0; I < 200; ++I) {
    {
      std::lock_guard<std::mutex> G(Lock);
      if (Got.size() == 2) {
        break;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  P.TerminateMessageLoop();
  Listener.join();
  EXPECT_EQ(Got, (std::vector<std::string>{"jobs/99/{\"id\":1}", "jobs/99/"}));
  EXPECT_EQ(Woken, "S");
  TPgSQLResultSet R(P);
  // The query would go wrong if the ReadyForQuery that answered the Sync were still unread.
  R.Open(u"SELECT 1");
  EXPECT_EQ(R.RecordsCount(), 1);
  P.Disconnect();
}

TEST(PgSQLProtocol, TransportFailureWhileConnecting) {
  int Port;
  {
    // The server exists only to obtain a port. It is gone at the end of the block, so the connect
    // below finds nobody listening there.
    TPgFakeServer Closed([](TPgFakeConnection &, int) {}, 0);
    Port = Closed.Port();
  }
  TPgSQLProtocol30 P;
  TCaught E = Catch([&] { ConnectTo(P, Port); });
  // The failure of the transport has to reach the caller as the engine's own error type, marked
  // fatal and with a text.
  EXPECT_TRUE(E.IsPgError);
  EXPECT_EQ(E.Severity, TPgSeverity::sFatal);
  EXPECT_FALSE(E.Message.empty());
}

}  // namespace
}  // namespace qn
