// The PostgreSQL connection, its transaction and command against the real server posing
// as Redshift: the connect sequence, the refusal of a plain PostgreSQL server (its
// session is closed at once), the schema, server errors through the error handler, the
// transaction statements and the internal command's simple queries. The server's
// statement log and psql check what the driver sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/RkError.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLTransaction.h"
#include "runtime/Abort.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::TTestRole;

// The tests drive a connection and check it from two sides: the driver's own state, and what the
// server saw. Make prepares a connection without opening it, so a test can still change properties
// before Connect. LogOf then finds the session's statements by process id, which has to be read
// while the session is open, and Psql looks at the server through a separate session. Logs are
// compared as whole lists, so any additional statement a test causes on a logged session belongs
// in its expected list too.
std::string Utf8(const String &S) { return StringToUtf8(S); }

class PgConnection : public test::TTestServerTest {
 protected:
  // The Redshift default has to match the role: a plain role needs false, or Connect refuses the
  // server. Character set and protocol version are set only for Redshift, so a plain connection
  // starts with the driver's own defaults.
  std::unique_ptr<TPgSQLConnection> Make(const TTestRole &Role, bool Redshift = true, const String &AppName = {}) {
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Role.User));
    C->SetPassword(Utf8ToString(Role.Password));
    C->SetProp(prConnectionTimeout, 15);
    C->SetProp(prApplicationName, AppName);
    if (Redshift) {
      C->SetProp(prRedshiftConnection, true);
      C->SetProp(prUseUnicode, true);
      C->SetProp(prCharset, u"UTF8");
      C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    }
    return C;
  }

  // LogOf: the statements the server logged for a backend, in order. A process id comes
  // back on a busy machine: only the last session with it counts.
  std::vector<std::string> LogOf(Integer Pid, size_t Least = 1) {
    std::vector<std::string> Result;
    // The server writes its log on its own schedule, so the file is read again up to 200 times, 50
    // ms apart. When the time runs out the incomplete list is returned, and the caller's
    // comparison shows what is absent.
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
      Result.clear();
      std::ifstream In(Server().ServerLog);
      std::string Line;
      // The brackets keep process 12 from matching the lines of process 123.
      const std::string Tag = "[" + std::to_string(Pid) + "]";
      while (std::getline(In, Line)) {
        if (Line.find(Tag) == std::string::npos) {
          continue;
        }
        const size_t At = Line.find("statement: ");
        // This line opens a session, so whatever was collected before it belongs to an earlier
        // process with the same id.
        if (Line.find("LOG:  connection received") != std::string::npos) {
          Result.clear();
        } else if (At != std::string::npos) {
          // 11 is the length of "statement: ". PostgreSQL logs extended-protocol runs as "execute"
          // instead, so those do not appear in the result.
          Result.push_back(Line.substr(At + 11));
        }
      }
      // Least should be the number of statements expected. With a smaller number the loop can stop
      // while later ones are still unwritten.
      if (Result.size() >= Least) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return Result;
  }

  // Runs in a session of its own, so it sees committed data only and no temporary tables of the
  // connection under test.
  std::string Psql(const std::string &SQL) { return test::RunPsql(Server(), Server().Scram, SQL).Out; }
};

TEST_F(PgConnection, ConnectsToARedshiftServer) {
  auto C = Make(Server().Scram);
  C->Connect(String());
  ASSERT_TRUE(C->GetConnected());
  EXPECT_EQ(Utf8(C->GetServerVersion()), "8.0.2");
  EXPECT_NE(Utf8(C->GetServerVersionFull()).find("Redshift"), std::string::npos);
  EXPECT_EQ(C->GetMajorServerVersion(), 8);
  // Version 8.0.2 satisfies 8.0 but not 8.1.
  EXPECT_TRUE(C->VersionIsEqualOrHigher(8, 0));
  EXPECT_FALSE(C->VersionIsEqualOrHigher(8, 1));
  EXPECT_TRUE(C->IntegerDateTimes());
  EXPECT_TRUE(C->ByteaOutputAsHex());
  EXPECT_EQ(C->DateStyle(), TDateStyle::dsISO) << "from the server's \"ISO, MDY\"";
  // ISO output puts the year first, whatever the MDY part of the server's setting says.
  EXPECT_EQ(C->DateOrder(), TDateOrder::doYMD);
  EXPECT_TRUE(C->UnicodeServer());
  EXPECT_EQ(C->CharLength(), 1);
  // This call sends SELECT CURRENT_SCHEMA(), the second entry expected in the log below;
  // CheckIsValid has no entry there.
  EXPECT_EQ(Utf8(C->GetCachedSchema()), "public");
  EXPECT_TRUE(C->CheckIsValid());
  const Integer Pid = C->GetProcessID();
  EXPECT_GT(Pid, 0);
  C->Disconnect();
  EXPECT_FALSE(C->GetConnected());

  // The engine's version check, then no SET client_encoding (the server reports UTF8) and
  // no search path on Redshift.
  const auto Log = LogOf(Pid, 2);
  EXPECT_EQ(Log, (std::vector<std::string>{"SELECT VERSION()", "SELECT CURRENT_SCHEMA()"}));
}

TEST_F(PgConnection, ClientEncodingAndSearchPathOnAPlainServer) {
  // A Redshift connection keeps UTF8 whatever character set is asked for: nothing is sent.
  auto R = Make(Server().Scram);
  R->Connect(String());
  R->SetProp(prCharset, u"LATIN1");
  R->ExecuteSQL(u"SELECT 'marker'");
  const Integer RedshiftPid = R->GetProcessID();
  R->Disconnect();
  EXPECT_EQ(LogOf(RedshiftPid, 2), (std::vector<std::string>{"SELECT VERSION()", "SELECT 'marker'"}));

  // A PostgreSQL connection asks for its character set and sets its search path.
  auto P = Make(Server().Plain, false);
  // Set before Connect, so the encoding is requested during the connect sequence, right after the
  // version check.
  P->SetProp(prCharset, u"LATIN1");
  P->Connect(String());
  EXPECT_TRUE(P->UnicodeServer()) << "the server's own encoding is UTF8";
  // On an open connection each change of the schema property sends one SET search_path. The list
  // is split into names, so the blank after the comma is gone from the statement, and the quotes
  // are off the name in Schemas().
  P->SetProp(prSchema, u"public, \"My Schema\"");
  EXPECT_EQ(Utf8(P->Schema()), "public, \"My Schema\"") << "the value as given is kept";
  EXPECT_TRUE(P->MultipleSchema());
  ASSERT_EQ(P->Schemas().size(), 2u);
  EXPECT_EQ(Utf8(P->Schemas()[1]), "My Schema");
  P->SetProp(prSchema, u"");
  EXPECT_EQ(Utf8(P->Schema()), "");
  EXPECT_EQ(Utf8(P->GetCachedSchema()), "public");
  const Integer PlainPid = P->GetProcessID();
  P->Disconnect();
  // PostgreSQL 15 does not report bytea_output at startup: it is asked for.
  EXPECT_EQ(LogOf(PlainPid, 6),
            (std::vector<std::string>{"SELECT VERSION()", "SET client_encoding='LATIN1'", "show bytea_output",
                                      "SET search_path TO public,\"My Schema\"", "SET search_path TO public",
                                      "SELECT CURRENT_SCHEMA()"}));
}

TEST_F(PgConnection, RefusesTheWrongServerKindAndClosesItsSession) {
  struct TCase {
    const char *Name;
    // A pointer to member lets the table name a role without a server object; Server().*Case.Role
    // picks the actual one.
    TTestRole test::TTestServerEnv::*Role;
    bool Redshift;
    const char *Message;
  };
  const TCase Cases[] = {
      {"plain server, Redshift expected", &test::TTestServerEnv::Plain, true, "PostgreSQL servers are not supported"},
      {"Redshift server, PostgreSQL expected", &test::TTestServerEnv::Scram, false,
       "Redshift servers are not supported"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The application name marks the session, so that it can be found in pg_stat_activity without
    // a process id.
    auto C = Make(Server().*Case.Role, Case.Redshift, u"qn-conn-refused");
    try {
      C->Connect(String());
      ADD_FAILURE() << "connected";
    } catch (const Exception &E) {
      EXPECT_EQ(Utf8(E.Message()), Case.Message);
    }
    EXPECT_FALSE(C->GetConnected());
    std::string Count;
    // The server drops a closed session from the view a little later than the client returns,
    // hence the polling. C is still alive here, so a count of 0 shows that the failed Connect
    // closed the session, not the destructor.
    for (int I = 0; I < 600; ++I) {
      Count = Psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'qn-conn-refused'");
      if (Count == "0") {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(Count, "0") << "the refused session is closed at once";
  }
}

TEST_F(PgConnection, ServerErrorsGoThroughTheErrorHandler) {
  auto C = Make(Server().Scram);
  C->Connect(String());
  int Calls = 0;
  bool Suppress = false;
  // The handler answers through its reference arguments. If Fail is left alone the caller gets the
  // server's EPgError; if it is cleared the caller gets EAbort instead. Suppress is captured by
  // reference, so changing it later needs no new handler.
  C->SetOnError([&](const Exception &E, bool &Fail, bool &, bool &, Integer, TConnLostCause &) {
    ++Calls;
    EXPECT_NE(dynamic_cast<const EPgError *>(&E), nullptr);
    if (Suppress) {
      Fail = false;
    }
  });
  try {
    C->ExecuteSQL(u"SELECT * FROM no_such_table");
    ADD_FAILURE();
  } catch (const EPgError &E) {
    // 42P01 is the SQLSTATE for an undefined table.
    EXPECT_EQ(Utf8(E.ErrorCode()), "42P01");
  }
  EXPECT_EQ(Calls, 1);
  Suppress = true;
  // Suppressing the error does not make the statement succeed: control still leaves ExecuteSQL by
  // an exception.
  EXPECT_THROW(C->ExecuteSQL(u"SELECT * FROM no_such_table"), EAbort);
  EXPECT_EQ(Calls, 2);
  // The connection goes on working.
  EXPECT_EQ(Utf8(C->GetCurrentSchema()), "public");

  // A rejected login takes the same path: the handler runs once and, as it leaves the flags alone,
  // EPgError reaches the caller.
  auto Bad = Make(Server().Md5);
  Bad->SetPassword(u"wrong");
  int ConnectCalls = 0;
  Bad->SetOnError([&](const Exception &, bool &, bool &, bool &, Integer, TConnLostCause &) { ++ConnectCalls; });
  EXPECT_THROW(Bad->Connect(String()), EPgError);
  EXPECT_EQ(ConnectCalls, 1);
  EXPECT_EQ(Bad->GetProtocol(), nullptr) << "a failed connect leaves no engine behind";
}

TEST_F(PgConnection, TransactionsSendTheirStatements) {
  // Savepoints: PostgreSQL only.
  auto C = Make(Server().Plain, false);
  C->Connect(String());
  C->ExecuteSQL(u"CREATE TEMP TABLE tx(a int)");
  TRkTransaction &T = C->GetInternalTransaction();
  // The level becomes part of the BEGIN text, so it is set before StartTransaction.
  T.SetProp(prIsolationLevel, static_cast<Integer>(TRkIsolationLevel::ilRepeatableRead));
  T.StartTransaction();
  EXPECT_TRUE(C->GetInTransaction());
  C->ExecuteSQL(u"INSERT INTO tx VALUES (1)");
  T.Savepoint(u"s1");
  C->ExecuteSQL(u"INSERT INTO tx VALUES (2)");
  // Rolling back to a savepoint undoes the second insert but keeps the savepoint itself, so
  // releasing it next is still valid.
  T.RollbackToSavepoint(u"s1");
  T.ReleaseSavepoint(u"s1");
  T.Commit();
  EXPECT_FALSE(C->GetInTransaction());
  try {
    // Refused by the driver before anything is sent: the expected log holds one COMMIT, not two.
    T.Commit();
    ADD_FAILURE() << "Commit after Commit";
  } catch (const Exception &E) {
    EXPECT_EQ(Utf8(E.Message()), "Can't perform operation on inactive transaction");
  }
  // ilSnapshot is sent as SERIALIZABLE, and the read-only property adds READ ONLY to the same
  // statement.
  T.SetProp(prIsolationLevel, static_cast<Integer>(TRkIsolationLevel::ilSnapshot));
  T.SetProp(prTransactionReadOnly, true);
  T.StartTransaction();
  T.Rollback();
  // The property stays with the transaction object. Left on, it would make the next transaction
  // read-only and the insert in it would fail.
  T.SetProp(prTransactionReadOnly, false);

  // With AutoCommit off, a data-changing statement opens the transaction itself.
  C->SetProp(prAutoCommit, false);
  T.SetProp(prIsolationLevel, static_cast<Integer>(TRkIsolationLevel::ilReadCommitted));
  C->ExecuteSQL(u"INSERT INTO tx VALUES (3)");
  EXPECT_TRUE(C->GetInTransaction());
  T.Rollback();
  C->SetProp(prAutoCommit, true);
  const Integer Pid = C->GetProcessID();
  C->Disconnect();

  // BEGIN and its SET TRANSACTION travel as one query and so make one log entry. The list's size
  // is also the number LogOf waits for.
  const std::vector<std::string> Expected{
      "SELECT VERSION()",
      "show bytea_output",
      "CREATE TEMP TABLE tx(a int)",
      "BEGIN; SET TRANSACTION ISOLATION LEVEL REPEATABLE READ",
      "INSERT INTO tx VALUES (1)",
      "SAVEPOINT s1",
      "INSERT INTO tx VALUES (2)",
      "ROLLBACK TO SAVEPOINT s1",
      "RELEASE SAVEPOINT s1",
      "COMMIT",
      "BEGIN; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE READ ONLY",
      "ROLLBACK",
      "BEGIN; SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
      "INSERT INTO tx VALUES (3)",
      "ROLLBACK",
  };
  EXPECT_EQ(LogOf(Pid, Expected.size()), Expected);
}

TEST_F(PgConnection, ARejectedBeginLeavesNoTransaction) {
  auto C = Make(Server().Scram);
  C->Connect(String());
  // Sent as ordinary SQL, this opens a block on the server without going through the transaction
  // object.
  C->ExecuteSQL(u"BEGIN");
  TRkTransaction &T = C->GetInternalTransaction();
  // A failed block refuses every statement until it ends.
  EXPECT_THROW(C->ExecuteSQL(u"SELECT * FROM no_such_table"), EPgError);
  try {
    // The server rejects the BEGIN with 25P02, the state for a failed block. The transaction must
    // then stay inactive, or a later Commit would act on something that never began.
    T.StartTransaction();
    ADD_FAILURE() << "started";
  } catch (const EPgError &E) {
    EXPECT_EQ(Utf8(E.ErrorCode()), "25P02");
  }
  EXPECT_FALSE(C->GetInTransaction());
  EXPECT_FALSE(T.Active());
  // ROLLBACK is accepted even in a failed block and ends it.
  C->ExecuteSQL(u"ROLLBACK");
}

TEST_F(PgConnection, ACommitTheServerTurnsIntoARollbackIsAnError) {
  auto C = Make(Server().Scram);
  C->Connect(String());
  // A real table, because Psql could not see a temporary one. The process id in its name keeps
  // parallel runs apart.
  const std::string Table = "qn_tx_failed_" + std::to_string(::getpid());
  C->ExecuteSQL(Utf8ToString("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (a int)"));
  TRkTransaction &T = C->GetInternalTransaction();
  // The failing round comes first, so the second also shows that the same transaction object works
  // after a lost commit.
  for (const bool Fail : {true, false}) {
    SCOPED_TRACE(Fail ? "failed statement" : "all succeeded");
    T.StartTransaction();
    C->ExecuteSQL(Utf8ToString("INSERT INTO " + Table + " VALUES (1)"));
    if (Fail) {
      EXPECT_THROW(C->ExecuteSQL(u"SELECT * FROM no_such_table"), EPgError);
      // For COMMIT in a failed block the server reports no error but answers that it rolled back.
      // The driver has to notice this, or the caller would believe the row was stored.
      EXPECT_THROW(T.Commit(), ERkTransactionRolledBack);
    } else {
      T.Commit();
    }
    EXPECT_FALSE(T.Active());
    EXPECT_FALSE(C->GetInTransaction());
  }
  // Two rows were inserted, but only the one from the second round was committed.
  EXPECT_EQ(Psql("SELECT count(*) FROM " + Table), "1");
  C->ExecuteSQL(Utf8ToString("DROP TABLE " + Table));
  C->Disconnect();
}

TEST_F(PgConnection, SwapConnectionIsASecondSession) {
  auto C = Make(Server().Scram);
  // Set before Connect; it goes with asking the connection for a second session.
  C->SetProp(prMultipleConnections, true);
  C->Connect(String());
  TPgSQLConnection *Swap = C->GetSwapConnection();
  ASSERT_NE(Swap, nullptr);
  EXPECT_TRUE(Swap->GetConnected());
  EXPECT_NE(Swap->GetProcessID(), C->GetProcessID());
  const Integer Pid = Swap->GetProcessID();
  // Release takes the pointer by reference and clears it, so the process id is read first. The
  // session stays open for the next request, which is why the same id returns below.
  C->ReleaseSwapConnection(Swap);
  EXPECT_EQ(Swap, nullptr);
  TPgSQLConnection *Again = C->GetSwapConnection();
  EXPECT_EQ(Again->GetProcessID(), Pid) << "the spare is reused";
  C->ReleaseSwapConnection(Again);
  C->Disconnect();
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST_F(PgConnection, ApplicationCommandsUseTheExtendedProtocol) {
  auto C = Make(Server().Scram);
  C->Connect(String());
  C->ExecuteSQL(u"CREATE TEMP TABLE ext(a int)");
  TPgSQLCommand Command;
  Command.SetConnection(C.get());
  Command.SetSQL(u"INSERT INTO ext VALUES (1), (2)");
  // Extended protocol is the default for a command the application creates; nothing here asks for
  // it.
  EXPECT_FALSE(Command.UseSimpleProtocol());
  Command.Execute();
  EXPECT_EQ(Command.RowsAffected(), 2);
  Variant V;
  Command.GetProp(prUseSimpleProtocol, V);
  EXPECT_FALSE(V.AsBoolean());
  Command.SetSQL(u"UPDATE ext SET a = a + 1");
  Command.Execute();
  EXPECT_EQ(Command.RowsAffected(), 2);
  Command.SetSQL(u"UPDATE no_such_table SET a = 1");
  EXPECT_THROW(Command.Execute(), EPgError);
  // The failed statement resets the count, so the 2 from the update before it does not linger.
  EXPECT_EQ(Command.RowsAffected(), 0);
  Command.SetSQL(u"UPDATE ext SET a = :a");
  // The :a marker became a parameter when the text was set, so it can be reached by index straight
  // away.
  Command.Params().Items(0)->SetValue(7);
  Command.Execute();
  EXPECT_EQ(Command.RowsAffected(), 2);
  // A simple query on the same connection shows that the extended ones left it ready for use.
  C->ExecuteSQL(u"SELECT 1");
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

TEST_F(PgConnection, BreakExecCancelsARunningStatement) {
  auto C = Make(Server().Scram);
  C->Connect(String());
  TPgSQLCommand Command;
  Command.SetConnection(C.get());
  Command.SetSQL(u"SELECT pg_sleep(120) FROM generate_series(1, 1)");
  // Read before the second thread starts, so that thread needs nothing from the connection except
  // BreakExec.
  const std::string Pid = std::to_string(C->GetProcessID());
  std::atomic<bool> Done{false};
  std::chrono::steady_clock::time_point Started;
  std::thread Canceller([&] {
    // Once the server sleeps in the statement, as a second client sees it.
    const auto Limit = std::chrono::steady_clock::now() + 60s;
    // A cancel that arrives before the statement runs would not stop it, so the thread waits until
    // the server reports the sleep. Done ends the wait early if Execute has already returned, and
    // the limit keeps the thread from waiting forever.
    while (!Done && std::chrono::steady_clock::now() < Limit &&
           Psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND pid = " + Pid) != "1") {
      std::this_thread::sleep_for(20ms);
    }
    Started = std::chrono::steady_clock::now();
    Command.BreakExec();
  });
  try {
    Command.Execute();
    ADD_FAILURE() << "not cancelled";
  } catch (const EPgError &E) {
    // 57014 is the SQLSTATE for a cancelled query.
    EXPECT_EQ(Utf8(E.ErrorCode()), "57014");
  }
  Done = true;
  // Started is written by the other thread without a lock, so it may be read only after this join.
  Canceller.join();
  // Measured from the moment of the cancel. The statement would sleep for 120 s, so an end within
  // 60 s means it was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - Started, 60s);
  EXPECT_EQ(Utf8(C->GetCurrentSchema()), "public") << "the connection goes on working";
}

}  // namespace
}  // namespace qn
