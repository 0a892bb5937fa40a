// Every connection attribute through the real unixODBC Driver Manager against the test
// server: set and read back, or the SQLSTATE it is refused with, on a connected handle,
// inside an open transaction (where only the isolation level is held back) and set before
// connecting (the Driver Manager hands those to the driver's unconnected handle).
#include <gtest/gtest.h>

#include "odbc/support/DriverManagerFixture.h"
#include "runtime/SysUtils.h"
#include "support/Psql.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

// Both halves set, so that a 32-bit write into a pointer-sized value shows.
constexpr SQLULEN Untouched = 0xDEADBEEFCAFEF00DULL;

// How an attribute's value is read back.
enum class TRead : uint8_t {
  Number32,   // a 32-bit number
  NumberLen,  // a pointer-sized number
  Nothing,    // succeeds and writes nothing
};

class TConnectAttrTest : public test::TDriverManagerTest {
 protected:
  void SetUp() override {
    test::TDriverManagerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ExecDirectW = Dm.Get<decltype(ExecDirectW)>("SQLExecDirectW");
    ASSERT_NE(ExecDirectW, nullptr);
  }
  void TearDown() override {
    if (Stmt != nullptr) {
      FreeHandle(SQL_HANDLE_STMT, Stmt);
      // A transaction left open would hold the disconnect.
      EndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK);
    }
    test::TDriverManagerTest::TearDown();
  }

  SQLRETURN Connect(std::u16string_view Text) {
    SQLRETURN R = DriverConnect(Dbc, Text);
    if (SQL_SUCCEEDED(R)) {
      EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS) << Diag();
    }
    return R;
  }
  SQLRETURN Connect() { return Connect(ConnectionString(Server().Scram.User, Server().Scram.Password)); }
  SQLRETURN Exec(std::u16string_view SQL) const {
    std::vector<SQLWCHAR> Text = Wide(SQL);
    return ExecDirectW(Stmt, Text.data(), SQL_NTS);
  }
  // Scalar: the first column of SQL's first row as text.
  std::string Scalar(std::u16string_view SQL) const {
    auto Fetch = Dm.Get<decltype(&::SQLFetch)>("SQLFetch");
    auto GetData = Dm.Get<decltype(&::SQLGetData)>("SQLGetData");
    auto CloseCursor = Dm.Get<decltype(&::SQLCloseCursor)>("SQLCloseCursor");
    if (!SQL_SUCCEEDED(Exec(SQL)) || !SQL_SUCCEEDED(Fetch(Stmt))) {
      ADD_FAILURE() << Diag(SQL_HANDLE_STMT, Stmt);
      return std::string();
    }
    SQLCHAR Buffer[128] = {0};
    SQLLEN Indicator = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(GetData(Stmt, 1, SQL_C_CHAR, Buffer, sizeof Buffer, &Indicator)));
    EXPECT_EQ(CloseCursor(Stmt), SQL_SUCCESS);
    return reinterpret_cast<const char *>(Buffer);
  }
  static SQLPOINTER Int(SQLULEN V) { return reinterpret_cast<SQLPOINTER>(V); }
  SQLRETURN Set(SQLINTEGER Attribute, SQLULEN Value) const { return SetConnectAttrW(Dbc, Attribute, Int(Value), 0); }
  // State: the first record's SQLSTATE; empty without one.
  std::string State() const { return Diag().substr(0, Diag().empty() ? 0 : 5); }
  // Read: the attribute's value as Kind writes it (Untouched when nothing was written);
  // the call's result in Result.
  SQLULEN Read(SQLINTEGER Attribute, TRead Kind, SQLRETURN &Result) const {
    if (Kind == TRead::Number32) {
      SQLUINTEGER Value = static_cast<SQLUINTEGER>(Untouched);
      Result = GetConnectAttrW(Dbc, Attribute, &Value, 0, nullptr);
      return Value == static_cast<SQLUINTEGER>(Untouched) ? Untouched : Value;
    }
    SQLULEN Value = Untouched;
    Result = GetConnectAttrW(Dbc, Attribute, &Value, 0, nullptr);
    return Value;
  }
  SQLULEN Read(SQLINTEGER Attribute, TRead Kind = TRead::Number32) const {
    SQLRETURN Result = SQL_ERROR;
    SQLULEN Value = Read(Attribute, Kind, Result);
    EXPECT_EQ(Result, SQL_SUCCESS) << Attribute << ": " << Diag();
    return Value;
  }
  std::string ReadText(SQLINTEGER Attribute, SQLINTEGER BufferBytes, SQLRETURN &Result, SQLINTEGER &Length) const {
    std::vector<SQLWCHAR> Buffer(64, u'#');
    Length = -1;
    Result = GetConnectAttrW(Dbc, Attribute, Buffer.data(), BufferBytes, &Length);
    return Utf8(FromWide(Buffer.data()));
  }

  decltype(&::SQLExecDirectW) ExecDirectW = nullptr;
  SQLHANDLE Stmt = nullptr;
};

// One numeric attribute on a connected handle: the value set and what the call answers,
// then what reading it answers.
struct TNumberCase {
  const char *Name;
  SQLINTEGER Attribute;
  SQLULEN Value;
  SQLRETURN SetResult;
  const char *SetState;  // "" for none
  TRead Kind;
  SQLRETURN GetResult;
  const char *GetState;
  SQLULEN Expected;  // read back after the set (Untouched: nothing written)
};

constexpr SQLINTEGER AttrNoStandardName1204 = 1204;

const TNumberCase ConnectedCases[] = {
    {"query timeout", SQL_QUERY_TIMEOUT, 12, SQL_SUCCESS, "", TRead::NumberLen, SQL_SUCCESS, "", 12},
    {"max rows is taken without effect", SQL_MAX_ROWS, 5, SQL_SUCCESS, "", TRead::Nothing, SQL_SUCCESS, "", Untouched},
    {"async off", SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, SQL_SUCCESS, "", TRead::NumberLen, SQL_SUCCESS, "",
     SQL_ASYNC_ENABLE_OFF},
    {"async on is not offered", SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_ERROR, "HYC00", TRead::NumberLen,
     SQL_SUCCESS, "", SQL_ASYNC_ENABLE_OFF},
    {"read-write access", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "",
     SQL_MODE_READ_WRITE},
    {"read-only access is not kept", SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_SUCCESS_WITH_INFO, "01S02",
     TRead::Number32, SQL_SUCCESS, "", SQL_MODE_READ_WRITE},
    {"manual commit", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "",
     SQL_AUTOCOMMIT_OFF},
    {"auto-commit", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "",
     SQL_AUTOCOMMIT_ON},
    {"login timeout", SQL_ATTR_LOGIN_TIMEOUT, 30, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "", 30},
    {"serializable", SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "",
     SQL_TXN_SERIALIZABLE},
    {"read committed", SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS,
     "", SQL_TXN_READ_COMMITTED},
    {"quiet mode is taken, not read", SQL_ATTR_QUIET_MODE, 0, SQL_SUCCESS, "", TRead::NumberLen, SQL_ERROR, "HYC00",
     Untouched},
    {"connection timeout", SQL_ATTR_CONNECTION_TIMEOUT, 20, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "", 20},
    {"login timeout is the same setting", SQL_ATTR_LOGIN_TIMEOUT, 20, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "",
     20},
    {"unnamed 1204 is taken, not read", AttrNoStandardName1204, 1, SQL_SUCCESS, "", TRead::Number32, SQL_ERROR, "HY092",
     Untouched},
    {"connection dead is read-only", SQL_ATTR_CONNECTION_DEAD, SQL_CD_TRUE, SQL_ERROR, "HYC00", TRead::Number32,
     SQL_SUCCESS, "", SQL_CD_FALSE},
    {"automatic IPD is read-only", SQL_ATTR_AUTO_IPD, SQL_TRUE, SQL_ERROR, "HYC00", TRead::Number32, SQL_SUCCESS, "",
     SQL_FALSE},
    {"metadata id", SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "", SQL_TRUE},
    {"metadata id off", SQL_ATTR_METADATA_ID, SQL_FALSE, SQL_SUCCESS, "", TRead::Number32, SQL_SUCCESS, "", SQL_FALSE},
    {"translation option is not offered", SQL_ATTR_TRANSLATE_OPTION, 1, SQL_ERROR, "HYC00", TRead::Number32, SQL_ERROR,
     "HYC00", Untouched},
    {"a distributed transaction ends without a coordinator", SQL_ATTR_ENLIST_IN_DTC, SQL_DTC_DONE, SQL_ERROR, "HYC00",
     TRead::NumberLen, SQL_ERROR, "HYC00", Untouched},
};

TEST_F(TConnectAttrTest, EveryNumericAttributeOnAConnectedHandle) {
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag();
  for (const TNumberCase &C : ConnectedCases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Set(C.Attribute, C.Value), C.SetResult) << Diag();
    EXPECT_EQ(State(), C.SetState) << Diag();
    SQLRETURN Result = SQL_ERROR;
    EXPECT_EQ(Read(C.Attribute, C.Kind, Result), C.Expected);
    EXPECT_EQ(Result, C.GetResult);
    EXPECT_EQ(State(), C.GetState) << Diag();
  }
  // The connection still works after the whole walk.
  EXPECT_EQ(Scalar(u"SELECT 1"), "1");
}

TEST_F(TConnectAttrTest, TextAttributesOnAConnectedHandle) {
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag();
  const std::vector<SQLWCHAR> Catalog = Wide(Utf8ToString(Server().Database));
  EXPECT_EQ(SetConnectAttrW(Dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR *>(Catalog.data()), SQL_NTS),
            SQL_SUCCESS)
      << Diag();
  SQLRETURN Result = SQL_ERROR;
  SQLINTEGER Length = 0;
  EXPECT_EQ(ReadText(SQL_ATTR_CURRENT_CATALOG, 128, Result, Length), Server().Database);
  EXPECT_EQ(Result, SQL_SUCCESS) << Diag();
  EXPECT_EQ(Length, static_cast<SQLINTEGER>(2 * Server().Database.size()));
  // Cut to three characters and the terminator: 01004, the full length in bytes.
  EXPECT_EQ(ReadText(SQL_ATTR_CURRENT_CATALOG, 8, Result, Length), Server().Database.substr(0, 3));
  EXPECT_EQ(Result, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01004") << Diag();
  EXPECT_EQ(Length, static_cast<SQLINTEGER>(2 * Server().Database.size()));
  // A length that is neither a count nor SQL_NTS is refused before anything changes.
  EXPECT_EQ(SetConnectAttrW(Dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR *>(Catalog.data()), -7), SQL_ERROR);
  EXPECT_EQ(State(), "HY090") << Diag();

  // The name an application gives itself is taken and reads back empty.
  const std::vector<SQLWCHAR> Name = Wide(u"Quillonar attribute test");
  EXPECT_EQ(SetConnectAttrW(Dbc, 30002, const_cast<SQLWCHAR *>(Name.data()), SQL_NTS), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ReadText(30002, 128, Result, Length), "");
  EXPECT_EQ(Result, SQL_SUCCESS) << Diag();
  EXPECT_EQ(Length, 0);
  EXPECT_EQ(Scalar(u"SELECT current_database()"), Server().Database);
}

TEST_F(TConnectAttrTest, AnOpenTransactionHoldsBackOnlyTheIsolationLevel) {
  const std::string Table = "qn_connect_attr_txn";
  test::TPsqlResult Made = test::RunPsql(Server(), Server().Scram,
                                         "DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id int)");
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  ASSERT_TRUE(SQL_SUCCEEDED(Connect())) << Diag();
  ASSERT_EQ(Set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Exec(Utf8ToString("INSERT INTO " + Table + " VALUES (1)")), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Stmt);

  // The isolation level cannot change under the open transaction; it keeps its value.
  EXPECT_EQ(Set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);
  EXPECT_EQ(State(), "HY011") << Diag();
  EXPECT_EQ(Read(SQL_ATTR_TXN_ISOLATION), static_cast<SQLULEN>(SQL_TXN_READ_COMMITTED));
  // The other attributes behave as outside a transaction.
  struct TCase {
    SQLINTEGER Attribute;
    SQLULEN Value;
    SQLRETURN Result;
    SQLULEN Expected;
  };
  const TCase Cases[] = {
      {SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, SQL_TRUE},
      {SQL_ATTR_CONNECTION_TIMEOUT, 25, SQL_SUCCESS, 25},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_SUCCESS_WITH_INFO, SQL_MODE_READ_WRITE},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, SQL_AUTOCOMMIT_OFF},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Attribute);
    EXPECT_EQ(Set(C.Attribute, C.Value), C.Result) << Diag();
    EXPECT_EQ(Read(C.Attribute), C.Expected);
  }
  auto Committed = [&] {
    test::TPsqlResult R = test::RunPsql(Server(), Server().Scram, "SELECT count(*) FROM " + Table);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out;
  };
  EXPECT_EQ(Committed().find('1'), std::string::npos) << Committed();
  // Auto-commit on commits the transaction; then the level can change.
  EXPECT_EQ(Set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS) << Diag();
  EXPECT_NE(Committed().find('1'), std::string::npos) << Committed();
  EXPECT_EQ(Set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Read(SQL_ATTR_TXN_ISOLATION), static_cast<SQLULEN>(SQL_TXN_SERIALIZABLE));
  test::RunPsql(Server(), Server().Scram, "DROP TABLE IF EXISTS " + Table);
}

TEST_F(TConnectAttrTest, AttributesSetBeforeConnectingReachTheConnection) {
  struct TCase {
    SQLINTEGER Attribute;
    SQLULEN Value;
    SQLULEN Expected;
  };
  const TCase Cases[] = {
      {SQL_ATTR_LOGIN_TIMEOUT, 9, 9},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_AUTOCOMMIT_OFF},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_TXN_SERIALIZABLE},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_MODE_READ_WRITE},
      {SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_TRUE},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Attribute);
    EXPECT_TRUE(SQL_SUCCEEDED(Set(C.Attribute, C.Value))) << Diag();
  }
  // The catalog stands in for a connection string that names no database.
  const std::vector<SQLWCHAR> Catalog = Wide(Utf8ToString(Server().Database));
  EXPECT_TRUE(
      SQL_SUCCEEDED(SetConnectAttrW(Dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<SQLWCHAR *>(Catalog.data()), SQL_NTS)))
      << Diag();
  ASSERT_TRUE(
      SQL_SUCCEEDED(Connect(Utf8ToString("DRIVER={" + std::string(test::TestDriverName) + "};Server=" + Server().Host +
                                         ";Port=" + std::to_string(Server().Port) + ";User ID=" + Server().Scram.User +
                                         ";Password=" + Server().Scram.Password + ";SSL Mode=disable"))))
      << Diag();
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Attribute);
    EXPECT_EQ(Read(C.Attribute), C.Expected);
  }
  EXPECT_EQ(Scalar(u"SELECT current_database()"), Server().Database);
  // Manual commit from the start: the first statement opened a transaction at the level set.
  EXPECT_EQ(Set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_ERROR);
  EXPECT_EQ(State(), "HY011") << Diag();
  EXPECT_EQ(Scalar(u"SHOW transaction_isolation"), "serializable");
}

}  // namespace
}  // namespace qn
