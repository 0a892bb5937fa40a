// The driver through the real Driver Manager against the fake server, for answers a real
// server does not give: messages out of place, huge row counts, a text value holding a zero
// byte, no BackendKeyData, a connection the server closes, and servers that trickle their
// answers or ask for endless key derivation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>

#include "odbc/support/FakeServerFixture.h"
#include "pg/support/PgFakeServer.h"

namespace qn {
namespace {

using namespace test;
TEST_F(TFakeServerTest, MessagesOutOfPlaceEndTheStatementAndTheSessionGoesOn) {
  struct TCase {
    const char *Name;
    TFakeAnswer Answer;
    const char *Message;
  };
  TFakeAnswer RowsAfterComplete = TFakeAnswer::Result({"a"}, {});
  RowsAfterComplete.Raw =
      TextRow({"1"}) + TextRow({"2"}) + TextRow({"3"}) + CommandComplete("SELECT 3") + TextRow({"4"}) + TextRow({"5"});
  const TCase Cases[] = {
      {"rows after CommandComplete", RowsAfterComplete, "Unexpected server response : D"},
      {"CopyInResponse", TFakeAnswer::Bytes(PgMessage('G', std::string(1, '\0') + Int16BE(0))),
       "Unexpected server response : G"},
      {"FunctionCallResponse", TFakeAnswer::Bytes(PgMessage('V', Int32BE(1) + "x")), "Unexpected server response : V"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeServer Server(Responder(C.Answer));
    ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
    SQLRETURN R = Exec("SELECT bad");
    int Rows = 0;
    while (SQL_SUCCEEDED(R)) {
      R = Fetch(Stmt);
      Rows += SQL_SUCCEEDED(R) ? 1 : 0;
    }
    EXPECT_EQ(R, SQL_ERROR) << "the statement does not end well";
    EXPECT_LE(Rows, 3);
    EXPECT_NE(StmtDiag().find(C.Message), std::string::npos) << StmtDiag();
    CloseCursor(Stmt);
    EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello") << "the session is in step again";
    Finish(Server);
    if (std::string(C.Name) == "CopyInResponse") {
      EXPECT_EQ(Server.CopyFailures.size(), 1u) << "the copy was failed, not left hanging";
    }
  }
}

TEST_F(TFakeServerTest, RowCountsBeyond32BitsAreKept) {
  TFakeServer Server([](const std::string &SQL) -> std::optional<TFakeAnswer> {
    if (SQL.rfind("UPDATE", 0) == 0) {
      return TFakeAnswer::Command("UPDATE 4294967297");
    }
    return std::nullopt;
  });
  ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Exec("UPDATE t SET a = 1"), SQL_SUCCESS) << StmtDiag();
  SQLLEN Count = 0;
  ASSERT_EQ(RowCount(Stmt, &Count), SQL_SUCCESS);
  EXPECT_EQ(Count, SQLLEN{4294967297});
  Finish(Server);
}

TEST_F(TFakeServerTest, TextWithAZeroByteIsDeliveredWhole) {
  const std::string Value("a\0b", 3);
  TFakeServer Server(Responder(TFakeAnswer::Result({"t"}, {{Value}, {std::string("after")}})));
  ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Exec("SELECT bad"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(Fetch(Stmt), SQL_SUCCESS) << StmtDiag();
  char Buf[16];
  std::memset(Buf, 'x', sizeof Buf);
  SQLLEN Len = 0;
  ASSERT_EQ(GetData(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Len, 3);
  EXPECT_EQ(std::string(Buf, 4), std::string("a\0b\0", 4));
  ASSERT_EQ(Fetch(Stmt), SQL_SUCCESS) << StmtDiag();
  SQLWCHAR Wide[16] = {0};
  ASSERT_EQ(GetData(Stmt, 1, SQL_C_WCHAR, Wide, sizeof Wide, &Len), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Utf8(FromWide(Wide)), "after") << "the rows after it are read in step";
  EXPECT_EQ(Fetch(Stmt), SQL_NO_DATA) << StmtDiag();
  Finish(Server);
}

TEST_F(TFakeServerTest, AServerWithoutBackendKeyDataIsReadyAtOnce) {
  TFakeStartup Startup;
  Startup.BackendKeyData = false;
  TFakeServer Server(Hello, Startup);
  const Clock::time_point Start = Clock::now();
  ASSERT_EQ(Connect(Server.Port(), ";Connection Timeout=15"), SQL_SUCCESS) << Diag();
  EXPECT_LT(SecondsSince(Start), 5.0) << "no wait for a key that never comes";
  EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello");
  Finish(Server);
}

TEST_F(TFakeServerTest, AConnectionTheServerClosesIsACommunicationLinkFailure) {
  TFakeAnswer Close;
  Close.Raw = std::string();
  Close.Close = true;
  TFakeServer Server(Responder(Close));
  ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Exec("SELECT bad"), SQL_ERROR);
  const std::string D = StmtDiag();
  EXPECT_EQ(D.substr(0, 5), "08S01") << D;
  // The driver's own words: its tag only, not the data source's.
  EXPECT_NE(D.find("[Mavrel][ODBC]The server closed the connection"), std::string::npos) << D;
  Finish(Server);
}

// A server that closes the connection during the login: the driver's own explanation, with
// its tag only, and the connection is not made.
TEST_F(TFakeServerTest, AServerClosingDuringTheLoginIsExplainedInTheDriversWords) {
  TPgFakeServer Server([](TPgFakeConnection &Conn, int) { Conn.ReadStartup(); });
  EXPECT_EQ(Connect(Server.Port()), SQL_ERROR);
  const std::string D = Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_NE(D.find("[Mavrel][ODBC]The server forcibly closed the connection"), std::string::npos) << D;
  EXPECT_EQ(D.find("[Redshift]"), std::string::npos) << D;
  Server.Join();
}

TEST_F(TFakeServerTest, AnAuthenticationRequestAfterTheLoginSucceededFailsTheConnect) {
  struct TCase {
    const char *Name;
    std::string After;
  };
  const TCase Cases[] = {{"a password request", AuthRequest(3)},
                         {"a second AuthenticationOk", AuthRequest(0)},
                         {"an md5 request", AuthRequest(5, "salt")}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeStartup Startup;
    Startup.AfterAuthOk = C.After;
    TFakeServer Server(Hello, Startup);
    EXPECT_EQ(Connect(Server.Port()), SQL_ERROR);
    const std::string D = Diag();
    EXPECT_EQ(D.substr(0, 5), "08P01") << D;
    EXPECT_NE(D.find("an authentication request after the login succeeded"), std::string::npos) << D;
    Server.Server.Join();
  }
}

// A catalog query answered with a result of another shape is no answer to the catalog
// function: it fails with what came instead of handing out a result of the wrong columns.
TEST_F(TFakeServerTest, ACatalogQueryAnsweredWithTheWrongColumnsFailsItsFunction) {
  std::atomic<bool> Armed{false};
  TFakeServer Server([&Armed](const std::string &SQL) -> std::optional<TFakeAnswer> {
    if (Armed && SQL != "SELECT 'hello'") {
      return TFakeAnswer::Result({"only"}, {{std::string("x")}});
    }
    return Hello(SQL);
  });
  ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
  Armed = true;
  const auto Tables = Dm.Get<decltype(&::SQLTablesW)>("SQLTablesW");
  const auto Columns = Dm.Get<decltype(&::SQLColumnsW)>("SQLColumnsW");
  const auto PrimaryKeys = Dm.Get<decltype(&::SQLPrimaryKeysW)>("SQLPrimaryKeysW");
  const auto ForeignKeys = Dm.Get<decltype(&::SQLForeignKeysW)>("SQLForeignKeysW");
  const auto Statistics = Dm.Get<decltype(&::SQLStatisticsW)>("SQLStatisticsW");
  const auto TablePrivileges = Dm.Get<decltype(&::SQLTablePrivilegesW)>("SQLTablePrivilegesW");
  std::vector<SQLWCHAR> Schema = Wide(u"public");
  std::vector<SQLWCHAR> Table = Wide(u"t");
  std::vector<SQLWCHAR> Any = Wide(u"%");
  SQLWCHAR *S = Schema.data();
  SQLWCHAR *T = Table.data();
  SQLWCHAR *A = Any.data();
  struct TCase {
    const char *Name;
    std::function<SQLRETURN()> Call;
  };
  const TCase Cases[] = {
      {"SQLTables", [&] { return Tables(Stmt, nullptr, 0, S, SQL_NTS, A, SQL_NTS, nullptr, 0); }},
      {"SQLColumns", [&] { return Columns(Stmt, nullptr, 0, S, SQL_NTS, T, SQL_NTS, A, SQL_NTS); }},
      {"SQLPrimaryKeys", [&] { return PrimaryKeys(Stmt, nullptr, 0, S, SQL_NTS, T, SQL_NTS); }},
      {"SQLForeignKeys",
       [&] { return ForeignKeys(Stmt, nullptr, 0, S, SQL_NTS, T, SQL_NTS, nullptr, 0, S, SQL_NTS, nullptr, 0); }},
      {"SQLStatistics", [&] { return Statistics(Stmt, nullptr, 0, S, SQL_NTS, T, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); }},
      {"SQLTablePrivileges", [&] { return TablePrivileges(Stmt, nullptr, 0, S, SQL_NTS, T, SQL_NTS); }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(C.Call(), SQL_ERROR);
    const std::string D = StmtDiag();
    EXPECT_EQ(D.substr(0, 5), "08P01") << D;
    EXPECT_NE(D.find("The server answered a catalog query with 1 column(s)"), std::string::npos) << D;
    CloseCursor(Stmt);
    EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello") << "the session goes on";
  }
  Finish(Server);
}

// Browser sign-in needs the user: without a prompt and without an IAM user it is refused at
// once, rather than tried as a password login of the system's user. The server accepts
// nobody, so a connect that goes on ends at its time-out instead.
TEST_F(TFakeServerTest, BrowserSignInWithoutAPromptNeedsAUser) {
  struct TCase {
    const char *Name;
    const char *Extra;
    bool Refused;
  };
  const TCase Cases[] = {
      {"browser sign-in, no user", ";Authentication=PingOneBrowserBased", true},
      {"browser sign-in, a blank user", ";Authentication=PingOneBrowserBased;IAMUserID= ", true},
      {"browser sign-in with its user", ";Authentication=PingOneBrowserBased;IAMUserID=someone", false},
      {"password sign-in", ";Authentication=Default", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeServer Server(Hello, TFakeStartup(), 0);
    const Clock::time_point Start = Clock::now();
    EXPECT_EQ(Connect(Server.Port(), std::string(C.Extra) + ";Connection Timeout=2"), SQL_ERROR);
    const std::string D = Diag();
    if (C.Refused) {
      EXPECT_EQ(D.substr(0, 5), "08001") << D;
      EXPECT_NE(D.find("Browser sign-in (Authentication=PingOneBrowserBased) needs a prompt"), std::string::npos) << D;
      EXPECT_LT(SecondsSince(Start), 1.0) << "nothing is tried";
    } else {
      EXPECT_EQ(D.find("needs a prompt"), std::string::npos) << D;
    }
  }
}

// A server that falls silent inside a DataRow: the statement's limit, one cancel and its
// grace (10 s), then a time-out; no second wait, and a stall is no malformed message.
TEST_F(TFakeServerTest, AQueryTimeoutInsideARowWaitsOnce) {
  struct TCase {
    const char *Name;
    std::string Raw;
  };
  const TCase Cases[] = {
      {"a row announcing 2 GB",
       PgMessage('D', Int16BE(1) + Int32BE(5) + "abcde").substr(0, 1) + Int32BE(0x7fffffff) + Int16BE(1)},
      {"a row cut in half", PgMessage('D', Int16BE(1) + Int32BE(10) + "0123456789").substr(0, 12)},
  };
  for (const char *SQL : {"SELECT bad", "SELECT bad; SELECT 1"}) {
    for (const TCase &C : Cases) {
      SCOPED_TRACE(std::string(SQL) + ": " + C.Name);
      TFakeAnswer Stall = TFakeAnswer::Result({"a"}, {});
      Stall.Raw = C.Raw;
      Stall.Stall = true;
      TFakeServer Server([&](const std::string &Text) -> std::optional<TFakeAnswer> {
        if (Text.rfind("SELECT bad", 0) == 0) {
          return Stall;
        }
        return Hello(Text);
      });
      ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
      ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
      const Clock::time_point Start = Clock::now();
      SQLRETURN R = Exec(SQL);
      while (SQL_SUCCEEDED(R)) {
        R = Fetch(Stmt);
      }
      const double Took = SecondsSince(Start);
      EXPECT_EQ(R, SQL_ERROR);
      const std::string D = StmtDiag();
      EXPECT_EQ(D.substr(0, 5), "HYT00") << D;
      EXPECT_EQ(D.find("Malformed"), std::string::npos) << D;
      EXPECT_GE(Took, 2.5);
      EXPECT_LT(Took, 3.0 + 10.0 + 1.0) << "one wait for the limit and one for the cancel's answer";
      Finish(Server);
      EXPECT_EQ(Server.Cancels.size(), 1u) << "one cancel";
    }
  }
}

TEST_F(TFakeServerTest, QueryTimeoutBoundsAWholeTricklingAnswer) {
  // About 30 s of answer at 100 ms a byte; the time-out is 1 s.
  TFakeAnswer Slow = TFakeAnswer::Result({"a"}, {{std::string(300, 'x')}});
  Slow.PaceMs = 100;
  for (bool KeyData : {true, false}) {
    SCOPED_TRACE(KeyData ? "cancelled on the server" : "no cancel without BackendKeyData");
    TFakeStartup Startup;
    Startup.BackendKeyData = KeyData;
    TFakeServer Server(Responder(Slow), Startup);
    ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    const Clock::time_point Start = Clock::now();
    SQLRETURN R = Exec("SELECT bad");
    while (SQL_SUCCEEDED(R)) {
      R = Fetch(Stmt);
    }
    const double Took = SecondsSince(Start);
    EXPECT_EQ(R, SQL_ERROR);
    EXPECT_EQ(StmtDiag().substr(0, 5), "HYT00") << StmtDiag();
    EXPECT_LT(Took, 8.0);
    if (KeyData) {
      CloseCursor(Stmt);
      EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello") << "the cancelled request was read to its end";
    }
    Finish(Server);
    EXPECT_EQ(Server.Cancels.size(), KeyData ? 1u : 0u);
  }
}

TEST_F(TFakeServerTest, ConnectionTimeoutBoundsTheWholeLogin) {
  struct TCase {
    const char *Name;
    TFakeStartup Startup;
  };
  TFakeStartup Trickle;
  Trickle.PaceMs = 200;  // over 20 s for the startup answer
  Trickle.Parameters.emplace_back("application_name", std::string(40, 'a'));
  TFakeStartup Scram;
  Scram.Auth = TFakeAuth::Scram;
  Scram.ScramIterations = 999999999;
  const TCase Cases[] = {{"a trickling startup answer", Trickle}, {"a huge SCRAM iteration count", Scram}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeServer Server(Hello, C.Startup);
    const Clock::time_point Start = Clock::now();
    EXPECT_EQ(Connect(Server.Port(), ";Connection Timeout=2"), SQL_ERROR);
    const double Took = SecondsSince(Start);
    EXPECT_EQ(Diag().substr(0, 5), "HYT00") << Diag();
    EXPECT_LT(Took, 8.0);
  }
}

TEST_F(TFakeServerTest, QueryTimeoutBoundsTheCatalogQueryOfAPreparedSelect) {
  // The catalog query that completes the prepared SELECT's columns (keys, defaults,
  // nullability) trickles for about 30 s, as behind a locked catalog; the statement's limit
  // is 2 s. It runs when the application first asks for what only it knows (here the
  // nullability SQLDescribeColW reports), not at the prepare or the column count.
  TFakeAnswer Slow = TFakeAnswer::Result({"a"}, {{std::string(300, 'x')}});
  Slow.PaceMs = 100;
  TFakeServer Server([&](const std::string &SQL) -> std::optional<TFakeAnswer> {
    if (SQL.find("pg_attribute") != std::string::npos) {
      return Slow;
    }
    return Hello(SQL);
  });
  ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
  ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  auto PrepareW = Dm.Get<decltype(&::SQLPrepareW)>("SQLPrepareW");
  auto NumResultCols = Dm.Get<decltype(&::SQLNumResultCols)>("SQLNumResultCols");
  auto DescribeColW = Dm.Get<decltype(&::SQLDescribeColW)>("SQLDescribeColW");
  std::vector<SQLWCHAR> W = Wide(u"SELECT a FROM t");
  const Clock::time_point Start = Clock::now();
  SQLRETURN R = PrepareW(Stmt, W.data(), SQL_NTS);
  SQLSMALLINT Columns = 0;
  if (SQL_SUCCEEDED(R)) {
    // The application sizes its buffers from the description before it executes.
    R = NumResultCols(Stmt, &Columns);
    EXPECT_EQ(R, SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Columns, 1);
  }
  if (SQL_SUCCEEDED(R)) {
    SQLWCHAR Name[32] = {0};
    SQLSMALLINT NameLength = 0;
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    SQLSMALLINT Nullable = 0;
    R = DescribeColW(Stmt, 1, Name, 32, &NameLength, &Type, &Size, &Digits, &Nullable);
  }
  const double Took = SecondsSince(Start);
  EXPECT_EQ(R, SQL_ERROR);
  EXPECT_EQ(StmtDiag().substr(0, 5), "HYT00") << StmtDiag();
  // Room for a loaded machine under the sanitizers; without the limit it takes about 30 s.
  EXPECT_LT(Took, 6.0) << "the catalog query stops at the statement's limit";
  Finish(Server);
  EXPECT_EQ(Server.Cancels.size(), 1u);
}

}  // namespace
}  // namespace qn
