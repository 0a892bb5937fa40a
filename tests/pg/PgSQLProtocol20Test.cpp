// The protocol 2.0 engine against the scripted 2.0 server: the fixed-size startup packet and
// password answers, rows with a null bitmap, cursor responses, notices and notifications
// between messages, plain-text errors with their severities, the empty query, a cancel
// request from another thread, the connection on the 2.0 engine, and stream faults: every
// size and count the server declares is checked before it is used.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pg/PgCrypt.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLProtocol20.h"
#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLResultSet.h"
#include "pg/support/PgFakeServer20.h"
#include "pg/support/PgMessage20Fuzz.h"
#include "pg/support/PgTestClient.h"
#include "session/RkProps.h"

namespace qn {
namespace {

using namespace test;
using namespace std::chrono_literals;

// An absent value is NULL, which keeps it apart from an empty string.
struct TFetched {
  std::vector<std::vector<std::optional<std::string>>> Rows;
};

// FetchAll: the rows of a query as (NULL or bytes).
TFetched FetchAll(TPgSQLProtocol20 &P, const String &SQL) {
  TFetched F;
  TPgSQLStatement Stmt;
  P.SimpleQuery(Stmt, SQL, true);
  // Fetches up to ten rows at a time until the statement has no more data. The callback runs once
  // for each value, with row and column numbers that count from zero.
  while (!TPgSQLProtocol::NoData(Stmt)) {
    P.FetchStmt(Stmt, 10, 0, nullptr, [&](TPgBufferProvider &Src, Integer Size, void *, Integer RowNo, Integer Col) {
      if (static_cast<size_t>(RowNo) >= F.Rows.size()) {
        F.Rows.resize(static_cast<size_t>(RowNo) + 1);
      }
      auto &Row = F.Rows.back();
      // Relies on the columns of a row arriving in ascending order: a lower column after a higher
      // one would cut off values already stored.
      Row.resize(static_cast<size_t>(Col) + 1);
      // A negative Size means NULL. It has no bytes to read, and the new element is already empty.
      if (Size >= 0) {
        std::string V(static_cast<size_t>(Size), '\0');
        Src.ReadBytes(V.data(), 0, Size);
        Row[static_cast<size_t>(Col)] = V;
      }
    });
  }
  return F;
}

TEST(PgSQLProtocol20, StartupPacketMd5AnswerAndSession) {
  std::optional<pg20::TStartup20> Startup;
  std::string Password;
  std::vector<std::string> Queries;
  // The script plays the server's side of the dialogue. The variables it fills are only read after
  // Server.Join(), when it can no longer write to them.
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    Startup = pg20::ReadStartup20(Conn);
    Conn.Send(pg20::Auth(5, "salt"));
    Password = pg20::ReadPassword20(Conn);
    // The notice arrives between the accepted login and the ready message, so it must be reported
    // during connecting without disturbing the startup.
    Conn.Send(pg20::Auth(0) + pg20::Notice("NOTICE:  hello\n") + pg20::BackendKey(31, -9) + pg20::Ready());
    Queries = pg20::Serve20(Conn);
  });
  TPgSQLProtocol20 P;
  int Notices = 0;
  P.SetOnNotice([&](TPgErrors &E) { Notices += E.Count(); });
  TConnectArgs Args;
  // Six characters longer than the packet's database field, to show the cut.
  Args.Database = String(70, u'd');
  Args.User = u"";
  Args.Password = u"secret";
  Args.ApplicationName = u"app";
  ConnectTo(P, Server.Port(), Args);
  // The client disconnects before the join, so that the script's serving of queries can come to an
  // end.
  P.Disconnect();
  Server.Join();
  ASSERT_TRUE(Startup);
  // The packet has a fixed size: 4 bytes of length, 4 of version, 64 of database, 32 of user and
  // 192 for the rest make 296. The version is the major number in the upper half: 2 * 65536 =
  // 131072.
  EXPECT_EQ(Startup->Length, 296);
  EXPECT_EQ(Startup->Version, 131072);
  EXPECT_EQ(Startup->Database, std::string(64, 'd')) << "cut to 64 bytes without a terminator";
  EXPECT_EQ(Startup->User, std::string(32, '\0'));
  EXPECT_EQ(Startup->Rest, std::string(192, '\0')) << "no application name in 2.0";
  // The answer is computed with the same salt the script sent, and goes out with a terminating
  // zero.
  TBytes Md5 = TPgSQLProtocol30::ComputeMD5Password(u"", u"secret", TBytes{'s', 'a', 'l', 't'});
  EXPECT_EQ(Password, std::string(Md5.begin(), Md5.end()) + std::string(1, '\0'));
  EXPECT_EQ(P.GetBackendPID(), 31);
  EXPECT_EQ(Notices, 1);
  EXPECT_EQ(P.ServerVersion(), u"7.3.4");
  EXPECT_EQ(P.MajorServerVersion(), 7);
  EXPECT_FALSE(P.IsRedshiftServer());
  // Connecting sends this one query by itself; the server version checked above comes from its
  // answer.
  EXPECT_EQ(Queries, std::vector<std::string>{"SELECT VERSION()"});
}

TEST(PgSQLProtocol20, PasswordAnswersAndRefusedMethods) {
  struct TCase {
    int32_t Code;
    std::string Salt;
    std::string Expected;  // the password packet body; empty: refused before an answer
  };
  const TBytes Crypt = TUnixCrypt::Crypt(TBytes{'a', 'b'}, TBytes{'p', 'w'});
  // Code 3 asks for the password as plain text and code 4 for a crypt hash made with the two salt
  // bytes. The last two methods are not supported here.
  const std::vector<TCase> Cases = {
      {3, "", std::string("pw\0", 3)},
      {4, "ab", std::string(Crypt.begin(), Crypt.end()) + std::string(1, '\0')},
      {10, "SCRAM-SHA-256", ""},
      {9, "", ""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Code);
    std::string Got;
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      pg20::ReadStartup20(Conn);
      Conn.Send(pg20::Auth(C.Code, C.Salt));
      // For a refused method no password packet will come. The script waits for the client to
      // close instead of trying to read one.
      if (C.Expected.empty()) {
        Conn.WaitClosed();
        return;
      }
      Got = pg20::ReadPassword20(Conn);
      Conn.Send(pg20::Auth(0) + pg20::Ready());
      pg20::Serve20(Conn);
    });
    TPgSQLProtocol20 P;
    TConnectArgs Args;
    Args.Password = u"pw";
    TCaught E = Catch([&] { ConnectTo(P, Server.Port(), Args); });
    P.Disconnect();
    Server.Join();
    if (C.Expected.empty()) {
      EXPECT_TRUE(E.Raised);
      // Both refused codes give the same message, whatever data follows the code.
      EXPECT_EQ(E.Message, u"Unknown auth method");
    } else {
      EXPECT_FALSE(E.Raised) << StringToUtf8(E.Message);
      EXPECT_EQ(Got, C.Expected);
    }
  }
}

TEST(PgSQLProtocol20, RowsWithNullBitmapNoticesAndNotifications) {
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    pg20::StartSession20(Conn);
    pg20::Serve20(Conn, [](const std::string &SQL) -> std::optional<std::string> {
      // No answer from the callback leaves the query to Serve20's own replies, which the version
      // query sent on connecting depends on.
      if (SQL != "SELECT rows") {
        return std::nullopt;
      }
      std::vector<std::optional<std::string>> Wide(10);
      Wide[0] = "first";
      Wide[9] = "tenth";
      // The first row's bitmap byte is 0xA0: columns 1 and 3 present, column 2 NULL.
      return pg20::Cursor() + pg20::RowDescription({"a", "b", "c"}) + pg20::AsciiRow({"x", std::nullopt, ""}) +
             pg20::Notice("NOTICE:  between rows\n") + pg20::Notification(77, "chan") +
             pg20::AsciiRow({std::nullopt, std::string(70000, 'y'), "z"}) + pg20::Complete("SELECT");
    });
  });
  TPgSQLProtocol20 P;
  std::vector<std::pair<std::string, Integer>> Notified;
  // The starting text lets the test tell an empty payload that was delivered from a callback that
  // never ran.
  std::string Payload = "unset";
  P.SetOnNotification([&](const String &Name, Integer Pid, const String &PayLoad) {
    Notified.emplace_back(StringToUtf8(Name), Pid);
    Payload = StringToUtf8(PayLoad);
  });
  int Notices = 0;
  P.SetOnNotice([&](TPgErrors &E) { Notices += E.Count(); });
  ConnectTo(P, Server.Port());
  TFetched F = FetchAll(P, u"SELECT rows");
  ASSERT_EQ(F.Rows.size(), 2u);
  EXPECT_EQ(F.Rows[0], (std::vector<std::optional<std::string>>{"x", std::nullopt, ""}));
  EXPECT_EQ(F.Rows[1], (std::vector<std::optional<std::string>>{std::nullopt, std::string(70000, 'y'), "z"}));
  // The bitmap is that of the last row: column 1 is NULL and columns 2 and 3 are present, so the
  // bits are 011 from the top, which is 0x60. Its 70000-byte value is also longer than one 64 KiB
  // receive.
  EXPECT_EQ(P.NullBitmap(), std::vector<uint8_t>{0x60});
  // The notification arrived between two rows, yet both rows were read whole and it was reported
  // once.
  EXPECT_EQ(Notified, (std::vector<std::pair<std::string, Integer>>{{"chan", 77}}));
  EXPECT_EQ(Payload, "") << "2.0 notifications carry no payload";
  EXPECT_EQ(Notices, 1);
  EXPECT_EQ(P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);

  // The same rows through the result set, and the empty query.
  TPgSQLResultSet R(P);
  R.Open(u"SELECT rows");
  ASSERT_EQ(R.RecordsCount(), 2);
  // The column comes first, then the row: column c of the second row.
  EXPECT_EQ(R.GetValue(2, 1), u"z");
  P.Ping(true);
  // The reply to the empty query must be read to its end, or the next query would find the engine
  // not ready.
  EXPECT_EQ(P.ProtocolState(), TPgProtocolState::psIsReadyForQuery);
  P.Disconnect();
  Server.Join();
}

TEST(PgSQLProtocol20, ErrorsAreTextsWithTheirSeverity) {
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    pg20::StartSession20(Conn);
    pg20::Serve20(Conn, [](const std::string &SQL) -> std::optional<std::string> {
      if (SQL == "SELECT bad") {
        // The error comes after the cursor response, so the statement has already begun when it
        // fails. The severity word and the line end are stripped from the text, leaving only the
        // message.
        return pg20::Cursor() + pg20::Error("ERROR:  Relation \"bad\" does not exist\n");
      }
      if (SQL == "SELECT fatal") {
        // Here the error is the first answer to the query, with no cursor response before it.
        return pg20::Error("FATAL:  terminating connection\n");
      }
      return std::nullopt;
    });
  });
  TPgSQLProtocol20 P;
  ConnectTo(P, Server.Port());
  TCaught E = Catch([&] { FetchAll(P, u"SELECT bad"); });
  EXPECT_TRUE(E.IsPgError);
  EXPECT_EQ(E.Severity, TPgSeverity::sError);
  EXPECT_EQ(E.Message, u"Relation \"bad\" does not exist");
  // The session goes on after an error.
  EXPECT_EQ(FetchAll(P, u"SELECT 1").Rows.size(), 1u);
  E = Catch([&] { FetchAll(P, u"SELECT fatal"); });
  EXPECT_EQ(E.Severity, TPgSeverity::sFatal);
  EXPECT_EQ(E.Message, u"terminating connection");
  P.Disconnect();
  Server.Join();
}

TEST(PgSQLProtocol20, CancelRequestFromAnotherThread) {
  int32_t Pid = 0;
  int32_t Key = 0;
  bool Cancelled = false;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    // These two numbers are handed out at login; the cancel request has to bring the same pair
    // back.
    pg20::StartSession20(Conn, 5150, 6160);
    pg20::Serve20(Conn, [&](const std::string &SQL) -> std::optional<std::string> {
      if (SQL != "SELECT slow") {
        return std::nullopt;
      }
      // Holds back the answer until the cancel request has come in over its own connection, for up
      // to ten seconds. The query can therefore only end through the cancel or through this wait
      // running out.
      Cancelled = Conn.Server()->AcceptCancelRequest(10000, Pid, Key);
      return pg20::Cursor() + pg20::Error("ERROR:  Query was cancelled.\n");
    });
  });
  TPgSQLProtocol20 P;
  ConnectTo(P, Server.Port());
  std::thread Canceller([&] {
    // Gives the main thread time to send the query and block on its answer before the cancel goes
    // out.
    std::this_thread::sleep_for(200ms);
    P.RequestCancel();
  });
  TCaught E = Catch([&] { FetchAll(P, u"SELECT slow"); });
  // The second thread uses P, so it must be finished before P is used further or disconnected.
  Canceller.join();
  EXPECT_EQ(E.Message, u"Query was cancelled.");
  // Only the query was cancelled; the session itself goes on.
  EXPECT_EQ(FetchAll(P, u"SELECT 1").Rows.size(), 1u);
  P.Disconnect();
  Server.Join();
  // These values are set on the server's side and are read only after the join.
  EXPECT_TRUE(Cancelled);
  EXPECT_EQ(Pid, 5150);
  EXPECT_EQ(Key, 6160);
}

TEST(PgSQLProtocol20, ConnectionRunsOnTheOldEngine) {
  std::vector<std::string> Queries;
  TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
    pg20::StartSession20(Conn);
    Queries = pg20::Serve20(Conn, [](const std::string &SQL) -> std::optional<std::string> {
      if (SQL == "SELECT x") {
        return pg20::Result({"x"}, {{"42"}});
      }
      return std::nullopt;
    });
  });
  TPgSQLConnection C;
  C.SetServer(u"127.0.0.1");
  C.SetProp(prPort, Server.Port());
  C.SetProp(prDatabase, String(u"db"));
  C.SetUsername(u"user");
  // The version has to be set before Connect, which creates the engine that the cast below checks.
  C.SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv20));
  C.Connect(String());
  ASSERT_NE(dynamic_cast<TPgSQLProtocol20 *>(C.GetProtocol()), nullptr);
  EXPECT_EQ(C.GetServerVersion(), u"7.3.4");
  TPgSQLResultSet R(*C.GetProtocol());
  R.Open(u"SELECT x");
  ASSERT_EQ(R.RecordsCount(), 1);
  EXPECT_EQ(R.GetValue(0, 0), u"42");
  C.Disconnect();
  Server.Join();
  ASSERT_FALSE(Queries.empty());
  EXPECT_EQ(Queries.front(), "SELECT VERSION()");
}

// Faults: each breaks the engine with a protocol error before a size or count is used.
TEST(PgSQLProtocol20, DeclaredSizesAndCountsAreCheckedBeforeUse) {
  struct TCase {
    const char *Name;
    std::string Answer;
  };
  // A valid start with one column. The byte 0x80 that follows it in several cases marks that
  // column as present, so a size has to come next.
  const std::string Desc = pg20::Cursor() + pg20::RowDescription({"a"});
  // A text value's size includes its own four bytes: 4 stands for an empty value, so 3 cannot
  // occur. The overlong error text has no terminator and must be stopped by the length limit. A
  // row needs a description first, since the number of columns sets the length of its bitmap.
  const std::vector<TCase> Cases = {
      {"value size below its own four bytes", Desc + "D" + std::string(1, '\x80') + Int32BE(3) + "abc"},
      {"negative value size", Desc + "D" + std::string(1, '\x80') + Int32BE(-1)},
      {"value size beyond the field limit", Desc + "D" + std::string(1, '\x80') + Int32BE(0x7FFFFFFF) + "abc"},
      {"text without its end", "E" + std::string(TPgSQLProtocol20::MaxTextLength + 1, 'x')},
      {"row before a description", pg20::AsciiRow({"1"})},
      {"binary row", Desc + "B" + std::string(1, '\x80') + Int32BE(5) + "a"},
      {"a 3.0 message", "S" + CStr("a") + CStr("b")},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPgFakeServer Server([&](TPgFakeConnection &Conn, int) {
      pg20::StartSession20(Conn);
      pg20::Serve20(Conn, [&](const std::string &SQL) -> std::optional<std::string> {
        if (SQL == "SELECT fault") {
          // The bytes are sent as they are, and the connection then stays open until the client
          // closes it or the wait ends. The engine must thus fail on the content itself, not on an
          // end of stream. The empty answer returned afterwards adds nothing.
          Conn.Send(C.Answer);
          Conn.WaitClosed(2000);
          return "";
        }
        return std::nullopt;
      });
    });
    TPgSQLProtocol20 P;
    ConnectTo(P, Server.Port());
    TCaught E = Catch([&] { FetchAll(P, u"SELECT fault"); });
    EXPECT_TRUE(E.IsPgError);
    EXPECT_EQ(E.Severity, TPgSeverity::sFatal) << StringToUtf8(E.Message);
    // A fatal error leaves the engine marked as broken, because the position in the stream is no
    // longer known.
    EXPECT_TRUE(P.IsBroken());
    // Drops the transport directly, which ends the script's wait for the close.
    P.Net().SetVio(nullptr);
    Server.Join();
  }
}

TEST(PgSQLProtocol20, MessageFuzzSeedsAndMutationsKeepTheRules) {
  const std::string Desc = pg20::Cursor() + pg20::RowDescription({"a", "b", "c"});
  // The seeds cover rows with NULLs, errors, notices, notifications, an empty query, several
  // results in one answer and backend keys. The row with twenty columns needs a bitmap of three
  // bytes.
  const std::vector<std::string> Seeds = {
      Desc + pg20::AsciiRow({"x", std::nullopt, ""}) + pg20::AsciiRow({std::nullopt, "yy", "z"}) +
          pg20::Complete("SELECT") + pg20::Ready(),
      pg20::Error("ERROR:  bad\n") + pg20::Ready(),
      pg20::Notice("NOTICE:  n\n") + pg20::Notification(3, "ch") + pg20::Complete("INSERT 0 2") + pg20::Ready(),
      pg20::EmptyQuery() + pg20::Ready(),
      pg20::Complete("INSERT 0 1") + Desc + pg20::AsciiRow({"1", "2", "3"}) + pg20::Complete("SELECT") +
          pg20::Cursor() + pg20::RowDescription({"d"}) + pg20::Complete("SELECT") + pg20::Ready(),
      pg20::Cursor() + pg20::RowDescription(std::vector<std::string>(20, "w")) +
          pg20::AsciiRow(std::vector<std::optional<std::string>>(20, "v")) + pg20::Ready(),
      pg20::BackendKey(1, 2) + pg20::Ready(),
  };
  // A linear congruential generator with a fixed start gives the same mutations on each run, so a
  // failure can be repeated. The low bits of such a generator have short periods, so the shift
  // drops eight of them.
  uint32_t State = 12345;
  auto Next = [&] {
    State = State * 1103515245u + 12345u;
    return State >> 8;
  };
  for (const std::string &Seed : Seeds) {
    SCOPED_TRACE(Seed.substr(0, 30));
    // An empty result means that no rule was broken. The unchanged seed is checked first, so a
    // failure there does not come from a mutation.
    EXPECT_EQ(CheckPg20Messages(reinterpret_cast<const uint8_t *>(Seed.data()), Seed.size()), "");
    for (int I = 0; I < 60; ++I) {
      std::string M = Seed;
      // Each mutant gets one to three edits. An erase can empty a short message, and the test for
      // that keeps the modulo below from dividing by zero.
      for (int E = 0, Edits = 1 + static_cast<int>(Next() % 3); E < Edits && !M.empty(); ++E) {
        const size_t At = Next() % M.size();
        // Overwrites one byte, erases one to four, or inserts one. An erase that reaches past the
        // end stops there.
        switch (Next() % 3) {
          case 0:
            M[At] = static_cast<char>(Next());
            break;
          case 1:
            M.erase(At, 1 + Next() % 4);
            break;
          default:
            M.insert(At, 1, static_cast<char>(Next()));
        }
      }
      // A mutant may be malformed or still valid; in both cases the check must come back empty.
      // Seven seeds with 60 mutants each give 420 of them.
      EXPECT_EQ(CheckPg20Messages(reinterpret_cast<const uint8_t *>(M.data()), M.size()), "");
    }
  }
}

}  // namespace
}  // namespace qn
