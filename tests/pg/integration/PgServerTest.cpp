// The protocol engine against the real PostgreSQL 15 server posing as Redshift: logins
// with each password method, the version, simple queries with rows and counts, errors and
// notices, a cursor fetched in blocks, and a cancel request from another thread. The real
// client (psql) checks what the server saw.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pg/PgSQLProtocol30.h"
#include "pg/PgSQLResultSet.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::TTestRole;
using test::TTestServerEnv;
using namespace std::chrono_literals;

// Tests of the engine through its public calls, each on a connection of its own, with psql as the
// second observer where the server's view matters.
class PgServer : public test::TTestServerTest {
 protected:
  std::unique_ptr<TPgSQLProtocol30> Connect(const TTestRole &Role, const String &ApplicationName = String()) {
    auto P = std::make_unique<TPgSQLProtocol30>();
    P->Connect(Utf8ToString(Server().Host), Server().Port, 15, Utf8ToString(Server().Database), Utf8ToString(Role.User),
               Utf8ToString(Role.Password), ApplicationName, TIPVersion::ivIPv4);
    return P;
  }

  // Rows: all rows of a simple query as text ("<null>" for NULL).
  static std::vector<std::vector<String>> Rows(TPgSQLProtocol &P, const String &SQL, TPgSQLStatement *Stmt = nullptr) {
    // A caller that passes its own statement can inspect it afterwards; otherwise a local one
    // serves. If the query fails, the exception discards the rows gathered so far.
    TPgSQLStatement Own;
    TPgSQLStatement &S = Stmt != nullptr ? *Stmt : Own;
    std::vector<std::vector<String>> Result;
    P.SimpleQuery(S, SQL, true);
    auto Store = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer FieldNo) {
      // Field 0 opens a new row, so this relies on fields arriving in order from 0: Result.back()
      // has no row to add to before that.
      if (FieldNo == 0) {
        Result.emplace_back();
      }
      Result.back().push_back(Size < 0 ? u"<null>" : Src.ReadString(Size));
    };
    while (!TPgSQLProtocol::NoData(S)) {
      P.FetchStmt(S, 100, 0, nullptr, Store);
    }
    return Result;
  }

  // BackendCount: sessions with that process id, seen by psql.
  std::string BackendCount(Integer Pid) {
    // The count comes back as psql's text, which is why callers compare it with "1" and "0".
    return test::RunPsql(Server(), Server().Scram,
                         "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(Pid))
        .Out;
  }
};

TEST_F(PgServer, LoginsWithEachPasswordMethodAndTerminate) {
  struct TCase {
    const char *Name;
    // A pointer to member lets the table name a role without holding a copy; Server().*C.Role
    // picks it from the environment inside the loop.
    TTestRole TTestServerEnv::*Role;
  };
  const TCase Cases[] = {{"scram-sha-256", &TTestServerEnv::Scram},
                         {"md5", &TTestServerEnv::Md5},
                         {"password", &TTestServerEnv::Password}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto P = Connect(Server().*C.Role, u"quillonar-test");
    EXPECT_EQ(P->ProtocolState(), TPgProtocolState::psIsReadyForQuery);
    EXPECT_TRUE(P->IsRedshiftServer());
    // The engine reports the Redshift version, split into 8 and 0, while the server_version
    // parameter below still carries the real 15.
    EXPECT_EQ(P->ServerVersion(), u"8.0.2");
    EXPECT_EQ(P->MajorServerVersion(), 8);
    EXPECT_EQ(P->MinorServerVersion(), 0);
    EXPECT_EQ(P->GetServerParameter(u"server_version").substr(0, 3), u"15.") << "the server's real version";
    EXPECT_EQ(P->GetServerParameter(u"application_name"), u"quillonar-test");
    EXPECT_EQ(P->GetServerParameter(u"client_encoding"), u"UTF8");
    // Taken before Disconnect, since the id is needed to look for the backend afterwards.
    Integer Pid = P->GetBackendPID();
    ASSERT_GT(Pid, 0);
    EXPECT_EQ(BackendCount(Pid), "1");
    P->Disconnect();
    std::string Count;
    // The backend ends in its own time, so psql asks up to 600 times with 50 ms between, at least
    // 30 seconds. Count is assigned in the condition, so the last answer is the one checked below.
    for (int I = 0; I < 600 && (Count = BackendCount(Pid)) != "0"; ++I) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(Count, "0") << "Terminate ends the backend";
  }
}

TEST_F(PgServer, WrongPasswordsAreRefused) {
  struct TCase {
    const char *Name;
    TTestRole TTestServerEnv::*Role;
    // True in each case, so a login that ends in the plain Exception handler fails at its
    // EXPECT_FALSE.
    bool ServerMessage;  // the server's own error
  };
  const TCase Cases[] = {{"scram-sha-256", &TTestServerEnv::Scram, true},
                         {"md5", &TTestServerEnv::Md5, true},
                         {"password", &TTestServerEnv::Password, true}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A copy, so the shared environment keeps the right password for the other tests.
    TTestRole Wrong = Server().*C.Role;
    Wrong.Password += "x";
    try {
      Connect(Wrong);
      ADD_FAILURE() << "logged in";
    } catch (const EPgError &E) {
      EXPECT_TRUE(C.ServerMessage);
      EXPECT_EQ(E.Severity(), TPgSeverity::sFatal);
      // PostgreSQL's code for an invalid password.
      EXPECT_EQ(E.ErrorCode(), u"28P01");
      EXPECT_EQ(E.Message(), u"password authentication failed for user \"" + Utf8ToString(Wrong.User) + u"\"");
    } catch (const Exception &E) {
      EXPECT_FALSE(C.ServerMessage);
      EXPECT_EQ(E.Message(), u"Authentication failed");
    }
  }
}

TEST_F(PgServer, PlainPostgreSQLIsNotRedshift) {
  auto P = Connect(Server().Plain);
  EXPECT_FALSE(P->IsRedshiftServer());
  EXPECT_EQ(P->MajorServerVersion(), 15);
  // Compares the 14 characters up to the dot, so that any minor release of 15 passes.
  EXPECT_EQ(P->ServerVersionFull().substr(0, 14), u"PostgreSQL 15.");
}

TEST_F(PgServer, SimpleQueriesReturnRowsAndCounts) {
  auto P = Connect(Server().Scram);
  TPgSQLStatement Stmt;
  P->SimpleQuery(Stmt, u"CREATE TEMP TABLE t(a int, b text)", true);
  EXPECT_EQ(TPgSQLProtocol::StatementType(Stmt), u"CREATE");
  // Two commands in one request: the counts add up, 2 inserted and 2 updated, while the statement
  // type is that of the last command.
  P->SimpleQuery(Stmt, u"INSERT INTO t VALUES (1, 'x'), (2, NULL); UPDATE t SET a = a + 10", true);
  EXPECT_EQ(TPgSQLProtocol::GetRowsAffected(Stmt), 4) << "INSERT 0 2 and UPDATE 2";
  EXPECT_EQ(TPgSQLProtocol::StatementType(Stmt), u"UPDATE");
  // The accented letter takes 2 bytes in UTF-8 and the Chinese one 3, so this also shows that 5
  // bytes become 2 characters. The update turned 1 and 2 into 11 and 12.
  EXPECT_EQ(Rows(*P, u"SELECT a, b, '\u00e9\u4e2d' FROM t ORDER BY a"),
            (std::vector<std::vector<String>>{{u"11", u"x", u"\u00e9\u4e2d"}, {u"12", u"<null>", u"\u00e9\u4e2d"}}));

  // Many rows and a long value: reads across many 64 KiB receives.
  TPgSQLResultSet Series(*P);
  // The repeated text alone is 5000 times 100 bytes, 500000 in all, more than seven receives of 64
  // KiB.
  Series.Open(u"SELECT g, repeat('r', 100) FROM generate_series(1, 5000) g");
  ASSERT_EQ(Series.RecordsCount(), 5000);
  // Column first, then row, both from 0: row 4999 is the last.
  EXPECT_EQ(Series.GetValue(0, 4999), u"5000");
  auto Long = Rows(*P, u"SELECT repeat('x', 200000)");
  ASSERT_EQ(Long.size(), 1u);
  // One value of 200000 bytes is longer than three full receives (196608), so it has to be put
  // together from several.
  EXPECT_EQ(Long[0][0], String(200000, u'x'));
}

TEST_F(PgServer, ErrorsAreRaisedAfterTheRequestEnds) {
  auto P = Connect(Server().Scram);
  try {
    Rows(*P, u"SELECT * FROM missing_table");
    ADD_FAILURE() << "no error";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.Severity(), TPgSeverity::sError);
    EXPECT_EQ(E.ErrorCode(), u"42P01");
    EXPECT_EQ(E.Message(), u"relation \"missing_table\" does not exist");
    // Positions count from 1: "SELECT * FROM " has 14 characters, so the table name starts at 15.
    EXPECT_EQ(E.Position(), 15);
    // The place in the server's own source differs between releases, so the test asks only that it
    // is there.
    EXPECT_FALSE(E.FileName().empty());
    EXPECT_GT(E.LineNumber(), 0);
  }
  try {
    Rows(*P, u"");
    ADD_FAILURE() << "no error";
  } catch (const EPgError &E) {
    // PostgreSQL itself answers an empty query without an error, so this message comes from the
    // engine.
    EXPECT_EQ(E.Message(), u"No SQL statement provided");
  }
  // A long error text, longer than the receive buffer.
  try {
    Rows(*P, u"DO $$BEGIN RAISE EXCEPTION '%', repeat('y', 100000); END$$");
    ADD_FAILURE() << "no error";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.Message(), String(100000, u'y'));
    // The code PostgreSQL gives a RAISE EXCEPTION that names none.
    EXPECT_EQ(E.ErrorCode(), u"P0001");
  }
  // An error in the middle of a result, after some rows.
  TPgSQLStatement Stmt;
  std::vector<std::vector<String>> Got;
  try {
    // g from 1 to 4 gives 2, 3, 5 and 10; at g = 5 the divisor is 0 and the server stops with
    // 22012, division by zero.
    Got = Rows(*P, u"SELECT 10 / (5 - g) FROM generate_series(1, 10) g", &Stmt);
    ADD_FAILURE() << "no error";
  } catch (const EPgError &E) {
    EXPECT_EQ(E.ErrorCode(), u"22012");
  }
  EXPECT_FALSE(P->IsBroken());
  // The session must answer the next query cleanly, with no rows left over from the broken result.
  EXPECT_EQ(Rows(*P, u"SELECT 1"), (std::vector<std::vector<String>>{{u"1"}}));
}

TEST_F(PgServer, NoticesAndParameterStatus) {
  auto P = Connect(Server().Scram);
  std::vector<Integer> Calls;
  std::vector<String> Texts;
  // Calls records how many notices each call of the handler brought, Texts their order, so both
  // ways of delivery can be compared.
  P->SetOnNotice([&](TPgErrors &E) {
    Calls.push_back(E.Count());
    for (Integer I = 0; I < E.Count(); ++I) {
      Texts.push_back(E.GetError(I).Message());
      EXPECT_EQ(E.GetError(I).Severity(), TPgSeverity::sNotice);
    }
  });
  const String Sql = u"DO $$BEGIN RAISE NOTICE 'first'; RAISE NOTICE 'second'; END$$";
  Rows(*P, Sql);
  // By default the notices of a request are gathered: one call with both.
  EXPECT_EQ(Calls, (std::vector<Integer>{2}));
  P->SetImmediateNotices(true);
  Rows(*P, Sql);
  // With immediate notices each one brings its own call, which adds 1 and 1 to the earlier 2.
  EXPECT_EQ(Calls, (std::vector<Integer>{2, 1, 1}));
  EXPECT_EQ(Texts, (std::vector<String>{u"first", u"second", u"first", u"second"}));

  Rows(*P, u"SET application_name = 'changed'");
  // The server reports a changed application_name unasked, so the engine's copy is current without
  // a query.
  EXPECT_EQ(P->GetServerParameter(u"application_name"), u"changed");
}

TEST_F(PgServer, CursorFetchesInBlocks) {
  auto P = Connect(Server().Scram);
  // A cursor lives inside a transaction, so the block must stay open until the last fetch and the
  // close.
  Rows(*P, u"BEGIN");
  TPgSQLStatement Stmt;
  Stmt.SetFetchAll(false);
  Stmt.SetFetchRows(3);
  Stmt.SetPrefetchRows(1);
  P->ExecuteStmt(Stmt, u"SELECT g FROM generate_series(1, 10) g", TParsedSQLType::qtSelect);
  ASSERT_EQ(Stmt.FieldsCount(), 1);
  EXPECT_EQ(Stmt.Fields()[0].FieldName, u"g");
  // 23 is PostgreSQL's type id of int4, the type generate_series returns for these bounds.
  EXPECT_EQ(Stmt.Fields()[0].TypeOid, 23u);
  std::vector<String> Values;
  std::vector<Integer> Blocks;
  auto Store = [&](TPgBufferProvider &Src, Integer Size, void *, Integer, Integer) {
    // No check for NULL is needed, as generate_series gives none.
    Values.push_back(Src.ReadString(Size));
  };
  // The cursor's first request returned its description only: fetching starts now.
  do {
    Blocks.push_back(P->FetchStmt(Stmt, 4, 0, nullptr, Store));
  } while (!TPgSQLProtocol::NoData(Stmt));
  // Ten rows in steps of at most 4. The end is known with the short block, so no empty one
  // follows.
  EXPECT_EQ(Blocks, (std::vector<Integer>{4, 4, 2}));
  ASSERT_EQ(Values.size(), 10u);
  EXPECT_EQ(Values[9], u"10");
  P->CloseStmt(Stmt);
  EXPECT_TRUE(Stmt.StatementID().empty());
  Rows(*P, u"COMMIT");
}

TEST_F(PgServer, CancelRequestStopsARunningStatement) {
  auto P = Connect(Server().Scram);
  P->SetTimeout(0);
  // The lambda hands an error back as text, so it reaches the main thread as a plain value. P is
  // declared before Running, so it outlives the thread that uses it; until the result is ready,
  // this thread calls only GetBackendPID and RequestCancel on it.
  auto Running = std::async(std::launch::async, [&] {
    try {
      Rows(*P, u"SELECT pg_sleep(120)");
    } catch (const EPgError &E) {
      return E.ErrorCode() + u" " + E.Message();
    }
    // The explicit String gives both returns the same type, which the lambda's deduced return type
    // requires.
    return String(u"finished");
  });
  // Wait until the server runs it, then cancel from this thread.
  std::string Active;
  // A cancel that arrives before the statement runs has no effect, so psql is asked until the
  // backend is active, up to 1200 times or at least 60 seconds.
  for (int I = 0; I < 1200 && Active != "1"; ++I) {
    std::this_thread::sleep_for(50ms);
    // Only the same role sees the state of its sessions.
    Active = test::RunPsql(Server(), Server().Scram,
                           "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " +
                               std::to_string(P->GetBackendPID()))
                 .Out;
  }
  // If this fails, the test still has to wait for the sleep to end, because the future from
  // std::async joins its thread when destroyed.
  ASSERT_EQ(Active, "1");
  // In PostgreSQL's protocol a cancel travels over a connection of its own, so it can be sent
  // while the other thread is blocked reading this one.
  P->RequestCancel();
  // 60 seconds is half of the sleep, so a result in time means the statement was cut short.
  ASSERT_EQ(Running.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(Running.get(), u"57014 canceling statement due to user request");
  EXPECT_EQ(Rows(*P, u"SELECT 1"), (std::vector<std::vector<String>>{{u"1"}}));
}

}  // namespace
}  // namespace qn
