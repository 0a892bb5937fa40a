// What one ODBC call costs at the server: the messages and round trips a counting relay
// between the driver and the test server sees, so an added wait fails here on any machine.
#include <cctype>
#include <cstring>
#include <string_view>
#include <functional>
#include <memory>

#include "odbc/support/DmStatementFixture.h"
#include "support/PgCountingRelay.h"

namespace qn::test {
namespace {

class TRoundTripsTest : public TDmStatementTest {
 protected:
  uint16_t ConnectPort() const override {
    if (!FRelay) {
      FRelay = std::make_unique<TPgCountingRelay>();
      std::string Error;
      if (!FRelay->Start(Server().Host, Server().Port, Error)) {
        ADD_FAILURE() << "relay: " << Error;
        return 0;
      }
    }
    return FRelay->Port();
  }

  void SetUp() override {
    TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ExecDirect(Sql(u"DROP TABLE IF EXISTS qn_round_trips"));
    ASSERT_EQ(ExecDirect(Sql(u"CREATE TABLE qn_round_trips (id INTEGER PRIMARY KEY, name VARCHAR(40))")), SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(ExecDirect(Sql(u"INSERT INTO qn_round_trips VALUES (1, 'one'), (2, 'two'), (5, 'five')")), SQL_SUCCESS)
        << Diag();
  }

  void TearDown() override {
    if (Stmt != nullptr) {
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
      ExecDirect(Sql(u"DROP TABLE IF EXISTS qn_round_trips"));
    }
    TDmStatementTest::TearDown();
  }

  // Sql: Text on this test's own table (tests may run side by side).
  std::u16string Sql(std::u16string_view Text) const {
    const std::u16string Own =
        u"qn_rt_" + Wide16(std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 30));
    std::u16string Out(Text);
    const std::u16string_view Base = u"qn_round_trips";
    for (size_t At = Out.find(Base); At != std::u16string::npos; At = Out.find(Base, At + Own.size())) {
      Out.replace(At, Base.size(), Own);
    }
    return Out;
  }
  static std::u16string Wide16(std::string_view Ascii) {
    std::u16string Out;
    for (char C : Ascii) {
      Out += static_cast<char16_t>(std::tolower(static_cast<unsigned char>(C)));
    }
    return Out;
  }

  // Traffic: what Call sent, counted once the call has returned.
  TPgTraffic Traffic(const std::function<void()> &Call) {
    FRelay->Reset();
    Call();
    return FRelay->Traffic();
  }

  // FetchAll: every row of the open result, then the cursor closed; the rows read.
  int FetchAll() {
    int Rows = 0;
    SQLRETURN R;
    while ((R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS || R == SQL_SUCCESS_WITH_INFO) {
      ++Rows;
    }
    EXPECT_EQ(R, SQL_NO_DATA) << Diag();
    EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
    return Rows;
  }

  mutable std::unique_ptr<TPgCountingRelay> FRelay;
};

// ExtendedWaits: the round trips of the statement itself; the catalog queries of extended
// column information (simple queries) are counted by their own tests.
int ExtendedWaits(const TPgTraffic &T) { return T.Waits - T.Count('Q'); }

TEST_F(TRoundTripsTest, StatementRunAgainIsOneRoundTripWithoutParseOrClose) {
  SQLINTEGER Id = 100;
  SQLLEN IdLen = 0;
  char Name[41] = "five";
  char NewName[41] = "inserted";
  SQLLEN NameLen = SQL_NTS;
  auto BindIdAndName = [&] {
    ASSERT_EQ(Dm.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLen),
              SQL_SUCCESS);
    ASSERT_EQ(Dm.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, NewName, 41, &NameLen),
              SQL_SUCCESS);
  };
  auto BindName = [&] {
    ASSERT_EQ(Dm.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, Name, 41, &NameLen),
              SQL_SUCCESS);
  };
  struct TCase {
    const char *Name;
    std::function<void()> Setup;  // run once, not counted
    std::function<void()> Call;   // counted at each run
  };
  const TCase Cases[] = {
      {"direct INSERT with two markers", BindIdAndName,
       [&] {
         ++Id;
         ASSERT_EQ(ExecDirect(Sql(u"INSERT INTO qn_round_trips (id, name) VALUES (?, ?)")), SQL_SUCCESS) << Diag();
         EXPECT_EQ(RowCount(), 1);
       }},
      {"direct SELECT with a text marker, read and closed", BindName,
       [&] {
         ASSERT_EQ(ExecDirect(Sql(u"SELECT id FROM qn_round_trips WHERE name = ?")), SQL_SUCCESS) << Diag();
         EXPECT_EQ(FetchAll(), 1);
       }},
      {"direct SELECT without markers, read and closed", nullptr,
       [&] {
         ASSERT_EQ(ExecDirect(Sql(u"SELECT 1 FROM qn_round_trips WHERE id = 5")), SQL_SUCCESS) << Diag();
         EXPECT_EQ(FetchAll(), 1);
       }},
      {"prepared SELECT executed, read and closed",
       [&] {
         BindName();
         ASSERT_EQ(Prepare(Sql(u"SELECT id, name FROM qn_round_trips WHERE name = ?")), SQL_SUCCESS) << Diag();
       },
       [&] {
         ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
         EXPECT_EQ(FetchAll(), 1);
       }},
      {"prepared INSERT executed",
       [&] {
         BindIdAndName();
         ASSERT_EQ(Prepare(Sql(u"INSERT INTO qn_round_trips (id, name) VALUES (?, ?)")), SQL_SUCCESS) << Diag();
       },
       [&] {
         Id += 1000;
         ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
         EXPECT_EQ(RowCount(), 1);
       }},
      {"prepared SELECT closed before its last row",
       [&] { ASSERT_EQ(Prepare(Sql(u"SELECT id FROM qn_round_trips ORDER BY id")), SQL_SUCCESS) << Diag(); },
       [&] {
         ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
         ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
         ASSERT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
       }},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
    if (C.Setup) {
      C.Setup();
    }
    // The first run may describe the text; every later one reuses what it learnt.
    TPgTraffic First = Traffic(C.Call);
    EXPECT_LE(ExtendedWaits(First), 2) << First.Describe();
    for (int Run = 0; Run < 3; ++Run) {
      SCOPED_TRACE("run " + std::to_string(Run + 2));
      TPgTraffic T = Traffic(C.Call);
      EXPECT_EQ(ExtendedWaits(T), 1) << T.Describe();
      EXPECT_EQ(T.Count('P'), 0) << T.Describe();
      EXPECT_EQ(T.Count('D'), 0) << T.Describe();
      EXPECT_EQ(T.Count('B'), 1) << T.Describe();
    }
  }
}

TEST_F(TRoundTripsTest, DescriptionsAndClosesCostNoRoundTrip) {
  ASSERT_EQ(Prepare(Sql(u"SELECT id, name FROM qn_round_trips WHERE id = 5")), SQL_SUCCESS) << Diag();
  auto DescribeBoth = [&] {
    SQLSMALLINT Columns = 0;
    ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Columns, 2);
    for (SQLUSMALLINT I = 1; I <= 2; ++I) {
      SQLWCHAR ColName[64];
      SQLSMALLINT Length = 0, Type = 0, Digits = 0, Nullable = 0;
      SQLULEN Size = 0;
      ASSERT_EQ(Dm.SQLDescribeColW(Stmt, I, ColName, 64, &Length, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS)
          << Diag();
    }
  };
  TPgTraffic First = Traffic(DescribeBoth);
  EXPECT_EQ(ExtendedWaits(First), 1) << First.Describe();
  TPgTraffic Again = Traffic(DescribeBoth);
  EXPECT_EQ(Again.Waits, 0) << Again.Describe();
  TPgTraffic Run = Traffic([&] {
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(FetchAll(), 1);
  });
  EXPECT_EQ(ExtendedWaits(Run), 1) << Run.Describe();
  EXPECT_EQ(Run.Count('P'), 0) << Run.Describe();
  TPgTraffic Described = Traffic(DescribeBoth);
  EXPECT_EQ(Described.Waits, 0) << Described.Describe();
  // The portal closed after the last row goes out with the next request, not on its own.
  TPgTraffic Freed = Traffic([&] { ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS) << Diag(); });
  EXPECT_EQ(Freed.Waits, 0) << Freed.Describe();
  TPgTraffic Next = Traffic([&] {
    ASSERT_EQ(ExecDirect(Sql(u"INSERT INTO qn_round_trips VALUES (7, 'seven')")), SQL_SUCCESS) << Diag();
  });
  EXPECT_GE(Next.Count('C'), 1) << Next.Describe();
}

// Another session changing the table of a kept text: the text works again by the next
// call at the latest (the server refuses the kept plan once when its columns changed).
TEST_F(TRoundTripsTest, KeptTextRecoversFromAnotherSessionsChange) {
  const std::u16string Select = Sql(u"SELECT * FROM qn_round_trips WHERE id = 1");
  for (int I = 0; I < 2; ++I) {
    ASSERT_EQ(ExecDirect(Select), SQL_SUCCESS) << Diag();
    EXPECT_EQ(FetchAll(), 1);
  }
  Psql(Utf8(Sql(u"ALTER TABLE qn_round_trips ADD COLUMN other INTEGER")));
  if (ExecDirect(Select) == SQL_SUCCESS) {
    EXPECT_EQ(FetchAll(), 1);
  } else {
    EXPECT_FALSE(State().empty()) << "a failure is reported";
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }
  for (int I = 0; I < 2; ++I) {
    ASSERT_EQ(ExecDirect(Select), SQL_SUCCESS) << Diag();
    SQLSMALLINT Columns = 0;
    ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Columns, 3);
    EXPECT_EQ(FetchAll(), 1);
  }
}

// Another session adding a column behind a kept SELECT: outside a transaction block the
// call that meets the changed columns answers with them (nothing ran, so it runs again);
// inside one the server has aborted the transaction, and the error stands.
TEST_F(TRoundTripsTest, KeptSelectMeetsChangedColumnsOfAnotherSession) {
  struct TCase {
    const char *Name;
    bool Prepared;  // SQLPrepare once, SQLExecute each time; else SQLExecDirect
    bool Marker;
    bool Block;  // run inside the application's own transaction block
  };
  const TCase Cases[] = {
      {"direct", false, false, false},
      {"direct with a marker", false, true, false},
      {"prepared", true, false, false},
      {"prepared with a marker", true, true, false},
      {"direct, in a transaction block", false, false, true},
      {"prepared, in a transaction block", true, true, true},
  };
  int Round = 0;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ++Round;
    ASSERT_EQ(ExecDirect(Sql(u"DROP TABLE IF EXISTS qn_round_trips")), SQL_SUCCESS) << Diag();
    ASSERT_EQ(ExecDirect(Sql(u"CREATE TABLE qn_round_trips (id INTEGER, name VARCHAR(40))")), SQL_SUCCESS) << Diag();
    ASSERT_EQ(ExecDirect(Sql(u"INSERT INTO qn_round_trips VALUES (1, 'one')")), SQL_SUCCESS) << Diag();
    // Each round its own text: a kept plan of an earlier round must not answer.
    std::u16string Text = Sql(u"SELECT * FROM qn_round_trips WHERE id ") + (C.Marker ? u"= ?" : u"= 1") + u" AND " +
                          std::u16string(static_cast<size_t>(Round), u'1') + u" <> '0'";
    SQLINTEGER Id = 1;
    SQLLEN IdLen = 0;
    if (C.Marker) {
      ASSERT_EQ(Dm.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLen),
                SQL_SUCCESS);
    }
    if (C.Prepared) {
      ASSERT_EQ(Prepare(Text), SQL_SUCCESS) << Diag();
    }
    auto Run = [&] { return C.Prepared ? Dm.SQLExecute(Stmt) : ExecDirect(Text); };
    auto Columns = [&] {
      SQLSMALLINT N = -1;
      EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &N), SQL_SUCCESS) << Diag();
      return N;
    };
    for (int I = 0; I < 2; ++I) {
      ASSERT_EQ(Run(), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Columns(), 2);
      EXPECT_EQ(FetchAll(), 1);
    }
    Psql(Utf8(Sql(u"ALTER TABLE qn_round_trips ADD COLUMN other INTEGER DEFAULT 7")));
    if (!C.Block) {
      ASSERT_EQ(Run(), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Columns(), 3);
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      SQLINTEGER Other = 0;
      SQLLEN OtherLen = 0;
      ASSERT_EQ(Dm.SQLGetData(Stmt, 3, SQL_C_SLONG, &Other, 0, &OtherLen), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Other, 7);
      EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_NO_DATA);
      EXPECT_EQ(Dm.SQLCloseCursor(Stmt), SQL_SUCCESS) << Diag();
    } else {
      // Inside a transaction block the failure has lost what the block did before it.
      SQLHANDLE Other = nullptr;
      ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
      EXPECT_EQ(ExecDirect(Other, u"BEGIN"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Other);
      EXPECT_EQ(ExecDirect(Other, Sql(u"INSERT INTO qn_round_trips (id, name) VALUES (2, 'two')")), SQL_SUCCESS)
          << Diag(SQL_HANDLE_STMT, Other);
      EXPECT_EQ(Run(), SQL_ERROR);
      EXPECT_EQ(State(), "0A000") << Diag();
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      EXPECT_EQ(ExecDirect(Other, u"ROLLBACK"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Other);
      EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Other), SQL_SUCCESS);
      EXPECT_EQ(Psql(Utf8(Sql(u"SELECT count(*) FROM qn_round_trips WHERE id = 2"))), "0");
    }
    // The text goes on working with the new columns.
    ASSERT_EQ(Run(), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Columns(), 3);
    EXPECT_EQ(FetchAll(), 1);
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  }
}

// A command without markers and without rows costs one round trip even the first time its
// text is seen; a failing one reports its error and leaves the next one working.
TEST_F(TRoundTripsTest, NewTextWithoutMarkersIsOneRoundTrip) {
  struct TCase {
    const char16_t *Text;
    SQLRETURN Result;
    const char *State;
    SQLLEN Rows;
  };
  const TCase Cases[] = {
      {u"INSERT INTO qn_round_trips VALUES (30, 'thirty')", SQL_SUCCESS, "", 1},
      {u"INSERT INTO qn_round_trips VALUES (31, 'thirty-one')", SQL_SUCCESS, "", 1},
      {u"UPDATE qn_round_trips SET name = 'updated' WHERE id >= 30", SQL_SUCCESS, "", 2},
      {u"INSERT INTO qn_round_trips VALUES (30, 'again')", SQL_ERROR, "23505", -1},
      {u"INSERT INTO qn_round_trips VALUES (32, 'a name far longer than the forty characters it may take')",
       SQL_ERROR, "22001", -1},
      {u"INSERT INTO qn_round_trips_missing VALUES (1)", SQL_ERROR, "42P01", -1},
      {u"DELETE FROM qn_round_trips WHERE id = 31", SQL_SUCCESS, "", 1},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Text));
    TPgTraffic T = Traffic([&] { EXPECT_EQ(ExecDirect(Sql(C.Text)), C.Result) << Diag(); });
    EXPECT_EQ(T.Waits, 1) << T.Describe();
    if (C.Result == SQL_SUCCESS) {
      EXPECT_EQ(RowCount(), C.Rows);
    } else {
      EXPECT_EQ(State(), C.State) << Diag();
    }
  }
  EXPECT_EQ(Psql(Utf8(Sql(u"SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM qn_round_trips WHERE id >= 30"))),
            "30:updated");
}

// A text kept on the server means what it means now: a change of the table on the same
// connection is seen by the next run, and a failed run leaves the next one working.
TEST_F(TRoundTripsTest, KeptTextFollowsTableChangesAndFailures) {
  auto Columns = [&] {
    SQLSMALLINT N = -1;
    EXPECT_EQ(Dm.SQLNumResultCols(Stmt, &N), SQL_SUCCESS) << Diag();
    return N;
  };
  ASSERT_EQ(ExecDirect(Sql(u"SELECT * FROM qn_round_trips WHERE id = 1")), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns(), 2);
  EXPECT_EQ(FetchAll(), 1);
  ASSERT_EQ(ExecDirect(Sql(u"SELECT * FROM qn_round_trips WHERE id = 1")), SQL_SUCCESS) << Diag();
  EXPECT_EQ(FetchAll(), 1);
  // A statement prepared before the change runs after it too.
  SQLHANDLE Prepared = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Prepared), SQL_SUCCESS);
  std::vector<SQLWCHAR> Update = Wide(Sql(u"UPDATE qn_round_trips SET name = 'changed' WHERE id = 2"));
  ASSERT_EQ(Dm.SQLPrepareW(Prepared, Update.data(), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Prepared);
  ASSERT_EQ(Dm.SQLExecute(Prepared), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Prepared);
  ASSERT_EQ(ExecDirect(Sql(u"ALTER TABLE qn_round_trips ADD COLUMN extra INTEGER")), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Dm.SQLExecute(Prepared), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Prepared);
  EXPECT_EQ(Dm.SQLExecute(Prepared), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Prepared);
  EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Prepared), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(Sql(u"SELECT * FROM qn_round_trips WHERE id = 1")), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns(), 3);
  EXPECT_EQ(FetchAll(), 1);

  char Name[64] = "a name far longer than the forty characters the column takes";
  SQLLEN NameLen = SQL_NTS;
  SQLINTEGER Id = 50;
  SQLLEN IdLen = 0;
  ASSERT_EQ(Dm.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLen), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, Name, 64, &NameLen),
            SQL_SUCCESS);
  const std::u16string Insert = Sql(u"INSERT INTO qn_round_trips (id, name) VALUES (?, ?)");
  ASSERT_EQ(ExecDirect(Insert), SQL_ERROR);
  EXPECT_EQ(State(), "22001") << Diag();
  std::strcpy(Name, "fits");
  TPgTraffic T = Traffic([&] { ASSERT_EQ(ExecDirect(Insert), SQL_SUCCESS) << Diag(); });
  EXPECT_EQ(ExtendedWaits(T), 1) << T.Describe();
  EXPECT_EQ(Psql(Utf8(Sql(u"SELECT name FROM qn_round_trips WHERE id = 50"))), "fits");
}

}  // namespace
}  // namespace qn::test
