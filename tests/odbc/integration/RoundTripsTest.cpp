// What one ODBC call costs at the server: the messages and round trips a counting relay
// between the driver and the test server sees, so an added wait fails here on any machine.
#include <functional>
#include <memory>

#include "odbc/support/DmStatementFixture.h"
#include "support/PgCountingRelay.h"

namespace qn::test {
namespace {

constexpr const char16_t *Table = u"qn_round_trips";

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
    ExecDirect(u"DROP TABLE IF EXISTS qn_round_trips");
    ASSERT_EQ(ExecDirect(u"CREATE TABLE qn_round_trips (id INTEGER PRIMARY KEY, name VARCHAR(40))"), SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(ExecDirect(u"INSERT INTO qn_round_trips VALUES (1, 'one'), (2, 'two'), (5, 'five')"), SQL_SUCCESS)
        << Diag();
  }

  void TearDown() override {
    if (Stmt != nullptr) {
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
      ExecDirect(u"DROP TABLE IF EXISTS qn_round_trips");
    }
    TDmStatementTest::TearDown();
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

TEST_F(TRoundTripsTest, Probe) {
  SQLINTEGER Id = 10;
  SQLLEN IdLen = 0;
  char Name[41] = "ten";
  SQLLEN NameLen = SQL_NTS;
  ASSERT_EQ(Dm.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLen), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, Name, 41, &NameLen),
            SQL_SUCCESS);
  for (int I = 0; I < 3; ++I) {
    ++Id;
    TPgTraffic T = Traffic([&] { EXPECT_EQ(ExecDirect(u"INSERT INTO qn_round_trips (id, name) VALUES (?, ?)"), SQL_SUCCESS) << Diag(); });
    printf("insert2: %s\n", T.Describe().c_str());
  }
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(Dm.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, Name, 41, &NameLen),
            SQL_SUCCESS);
  for (int I = 0; I < 3; ++I) {
    TPgTraffic T = Traffic([&] { EXPECT_EQ(ExecDirect(u"SELECT id FROM qn_round_trips WHERE name = ?"), SQL_SUCCESS) << Diag(); FetchAll(); });
    printf("select1: %s\n", T.Describe().c_str());
  }
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  for (int I = 0; I < 3; ++I) {
    TPgTraffic T = Traffic([&] { EXPECT_EQ(ExecDirect(u"SELECT 1 FROM qn_round_trips WHERE id = 5"), SQL_SUCCESS) << Diag(); FetchAll(); });
    printf("select0: %s\n", T.Describe().c_str());
  }
  TPgTraffic T = Traffic([&] { EXPECT_EQ(Prepare(u"SELECT id, name FROM qn_round_trips WHERE id = 5"), SQL_SUCCESS) << Diag(); });
  printf("prepare: %s\n", T.Describe().c_str());
  T = Traffic([&] { SQLWCHAR N[64]; SQLSMALLINT L, Ty, D, Nu; SQLULEN Sz; Dm.SQLDescribeColW(Stmt, 1, N, 64, &L, &Ty, &Sz, &D, &Nu); });
  printf("describecol: %s\n", T.Describe().c_str());
  for (int I = 0; I < 3; ++I) {
    T = Traffic([&] { EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag(); FetchAll(); });
    printf("execute: %s\n", T.Describe().c_str());
  }
  T = Traffic([&] { SQLWCHAR N[64]; SQLSMALLINT L, Ty, D, Nu; SQLULEN Sz; Dm.SQLDescribeColW(Stmt, 1, N, 64, &L, &Ty, &Sz, &D, &Nu); });
  printf("describecol2: %s\n", T.Describe().c_str());
  Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
  ASSERT_EQ(Dm.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLen), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, Name, 41, &NameLen),
            SQL_SUCCESS);
  T = Traffic([&] { EXPECT_EQ(Prepare(u"INSERT INTO qn_round_trips (id, name) VALUES (?, ?)"), SQL_SUCCESS) << Diag(); });
  printf("prepare ins: %s\n", T.Describe().c_str());
  for (int I = 0; I < 3; ++I) {
    ++Id;
    T = Traffic([&] { EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag(); });
    printf("execute ins: %s\n", T.Describe().c_str());
  }
}

}  // namespace
}  // namespace qn::test
