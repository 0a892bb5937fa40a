// SQLConnectW, SQLDriverConnectW with data sources and the login prompt, and the
// connection attributes, through the unixODBC Driver Manager against the test server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/dsn/ODBC_DSN.h"
#include "odbc/support/DriverManagerFixture.h"
#include "runtime/SysUtils.h"
#include "support/Psql.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

// Adds a three-argument connect and the login prompt's log path to the Driver Manager fixture. The
// prompt is steered through environment variables, so the fixture also has to clear them.
class ConnectEntries : public test::TDriverManagerTest {
 protected:
  // The variables belong to the whole process, so an answer left set would reach the next test run
  // in it. Clearing them here also covers a test that an ASSERT ended early.
  void TearDown() override {
    unsetenv("QN_TEST_PROMPT_ANSWER");
    unsetenv("QN_TEST_PROMPT_LOG");
    test::TDriverManagerTest::TearDown();
  }
  // Connect: SQLConnectW; a null text stays a null argument.
  SQLRETURN Connect(const char *DSN, const char *User, const char *Password) {
    // The three buffers are named locals because the call takes raw pointers into them. User and
    // Password are replaced by "" when null, only so that the conversion has a text to read; the
    // call below still passes nullptr for them.
    std::vector<SQLWCHAR> D = Wide(Utf8ToString(DSN));
    std::vector<SQLWCHAR> U = Wide(Utf8ToString(User != nullptr ? User : ""));
    std::vector<SQLWCHAR> P = Wide(Utf8ToString(Password != nullptr ? Password : ""));
    return ConnectW(Dbc, D.data(), SQL_NTS, User != nullptr ? U.data() : nullptr, SQL_NTS,
                    Password != nullptr ? P.data() : nullptr, SQL_NTS);
  }
  // Only builds the path. The prompt learns it through QN_TEST_PROMPT_LOG, which the prompt test
  // sets.
  std::filesystem::path PromptLog() const { return test::PrivateOdbcConfig(Server()) / "prompt.log"; }
};

// Every row uses the same Dbc. A row that connects must disconnect before the next one, while a
// refused row leaves nothing to disconnect.
TEST_F(ConnectEntries, ConnectReadsTheDataSourceAndTheArgumentsOverrideItsLogin) {
  const std::string Md5User = Server().Md5.User;
  const std::string Md5Password = Server().Md5.Password;
  struct TCase {
    const char *Name;
    const char *DSN;
    const char *User;
    const char *Password;
    std::string ConnectedAs;  // empty: the connect fails with the server's refusal
  };
  // A null argument leaves the stored value in force, one by one: "password given" passes no user,
  // so the data source's user is joined with the new password and the login succeeds. With "" for
  // both, the result must be the same refusal as in the last row, where both are null.
  const TCase Cases[] = {
      {"stored login", test::ScramDSN, nullptr, nullptr, Server().Scram.User},
      {"user and password given", test::ScramDSN, Md5User.c_str(), Md5Password.c_str(), Md5User},
      {"password given", test::Md5WrongPasswordDSN, nullptr, Md5Password.c_str(), Md5User},
      {"empty texts change nothing", test::Md5WrongPasswordDSN, "", "", ""},
      {"stored wrong password", test::Md5WrongPasswordDSN, nullptr, nullptr, ""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    SQLRETURN R = Connect(C.DSN, C.User, C.Password);
    if (C.ConnectedAs.empty()) {
      EXPECT_EQ(R, SQL_ERROR);
      const std::string Records = Diag();
      // Six characters are the five of the SQLSTATE and the space after it, so this checks the
      // state of the first record only.
      EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
      EXPECT_NE(Records.find("password authentication failed"), std::string::npos) << Records;
      continue;
    }
    ASSERT_EQ(R, SQL_SUCCESS) << Diag();
    EXPECT_EQ(InfoText(Dbc, SQL_USER_NAME), C.ConnectedAs);
    EXPECT_EQ(InfoText(Dbc, SQL_DATABASE_NAME), Server().Database);
    EXPECT_EQ(InfoText(Dbc, SQL_SERVER_NAME), Server().Host);
    EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  }
}

// Three connects in a row on one handle: a stored password overridden, an unknown keyword, and a
// data source that does not exist.
TEST_F(ConnectEntries, DriverConnectPutsTheApplicationsKeysAfterTheStoredOnes) {
  const std::u16string Md5Password = Utf8ToString(Server().Md5.Password);
  // The data source's stored password is wrong; the application's wins.
  std::vector<SQLWCHAR> In = Wide(u"DSN=" + Utf8ToString(test::Md5WrongPasswordDSN) + u";PWD=" + Md5Password);
  SQLWCHAR Out[1024] = {0};
  SQLSMALLINT Length = 0;
  ASSERT_EQ(DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 1024, &Length, SQL_DRIVER_NOPROMPT), SQL_SUCCESS)
      << Diag();
  // The connection string named no user, so this one can only have come from the data source.
  EXPECT_EQ(InfoText(Dbc, SQL_USER_NAME), Server().Md5.User);
  const std::string Written = Utf8(FromWide(Out));
  // rfind with position 0 is a prefix test. The completed string must start with the data source,
  // carry the user that was read from it, and leave out the password, although the application
  // passed that itself.
  EXPECT_EQ(Written.rfind(std::string("DSN=") + test::Md5WrongPasswordDSN + ";", 0), 0u) << Written;
  EXPECT_NE(Written.find("User ID=" + Server().Md5.User), std::string::npos) << Written;
  EXPECT_EQ(Written.find(Server().Md5.Password), std::string::npos) << Written;
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);

  // An unknown keyword: 01S00, and the rest applies.
  EXPECT_EQ(DriverConnect(Dbc, ConnectionString(Server().Scram.User, Server().Scram.Password) + u";No Such Key=1"),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Diag().substr(0, 6), "01S00 ") << Diag();
  EXPECT_EQ(InfoText(Dbc, SQL_USER_NAME), Server().Scram.User);
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);

  // A data source the driver cannot find: its own IM002, and no connect.
  EXPECT_EQ(DriverConnect(Dbc, u"DRIVER={" + Utf8ToString(test::TestDriverName) + u"};DSN=NoSuchQuillonarDSN"),
            SQL_ERROR);
  const std::string Records = Diag();
  EXPECT_EQ(Records.substr(0, 6), "IM002 ") << Records;
}

TEST_F(ConnectEntries, TheDataSourceReaderKeepsStoredKeysAsTheyAre) {
  // The driver's own reader over the installer library, on the same odbc.ini.
  TODBCEnvironment E(TODBCRedshiftEnvironmentClass::Instance());
  // The connection is never opened; it only supplies the connection string builder that the reader
  // needs. E is declared first, so C is destroyed before it.
  std::unique_ptr<TODBCConnection> C = TODBCRedshiftConnectionClass::Instance().Create(E);
  TODBCDSN Reader;
  String Pairs;
  ASSERT_TRUE(Reader.GetDSNConnectionString(Utf8ToString(test::PairsDSN), Pairs, C->ConnectionStringBuilder()));
  // DRIVER and empty values left out, the names' letter case kept, ";" quoted.
  EXPECT_EQ(Utf8(Pairs), "Server=x;lower key=kept;Semi=\"a;b\";");
  // Pairs still holds the text of the successful read, so the check after this one shows that a
  // failed lookup empties it.
  EXPECT_FALSE(Reader.GetDSNConnectionString(u"NoSuchQuillonarDSN", Pairs, C->ConnectionStringBuilder()));
  EXPECT_EQ(Pairs, u"");
}

// Work done in manual-commit mode keeps the connection from being closed, even after the statement
// is freed, until SQLEndTran ends the transaction either way.
TEST_F(ConnectEntries, AStatementsTransactionHoldsTheDisconnectUntilEndTran) {
  // The process id keeps test runs at the same time from sharing a table.
  const std::string Table = "qn_dm_tx_" + std::to_string(::getpid());
  // Runs in a session of its own, so it sees only what the ODBC connection has committed. A
  // failing command is recorded, but the test goes on.
  auto Psql = [this](const std::string &Sql) {
    test::TPsqlResult R = test::RunPsql(Server(), Server().Scram, Sql);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out;
  };
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id int)");
  auto ExecDirectW = Dm.Get<decltype(&::SQLExecDirectW)>("SQLExecDirectW");
  ASSERT_EQ(DriverConnect(Dbc, ConnectionString(Server().Scram.User, Server().Scram.Password)), SQL_SUCCESS) << Diag();
  // With auto-commit left on, each INSERT would commit by itself and there would be no open
  // transaction to hold the disconnect.
  ASSERT_EQ(SetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  // Row 2 is rolled back, row 1 committed.
  for (SQLSMALLINT Completion : {SQL_ROLLBACK, SQL_COMMIT}) {
    SCOPED_TRACE(Completion);
    SQLHANDLE Stmt = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS) << Diag();
    // The first pass inserts 2 and rolls back, the second inserts 1 and commits. Were the rollback
    // to do nothing, row 2 would be committed with row 1 and show up in the final list.
    std::vector<SQLWCHAR> Insert =
        Wide(Utf8ToString("INSERT INTO " + Table + " VALUES (" + (Completion == SQL_COMMIT ? "1" : "2") + ")"));
    EXPECT_TRUE(SQL_SUCCEEDED(ExecDirectW(Stmt, Insert.data(), SQL_NTS))) << Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
    // The refusal must leave the session usable, since SQLEndTran runs on it next.
    EXPECT_EQ(Disconnect(Dbc), SQL_ERROR);
    EXPECT_EQ(Diag().substr(0, 6), "25000 ") << Diag();
    // Zero in both passes: the new row is not yet committed, and the first pass leaves none
    // behind.
    EXPECT_EQ(Psql("SELECT count(*) FROM " + Table), "0");
    EXPECT_EQ(EndTran(SQL_HANDLE_DBC, Dbc, Completion), SQL_SUCCESS) << Diag();
  }
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',') FROM " + Table), "1");
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
  Psql("DROP TABLE " + Table);
}

TEST_F(ConnectEntries, ThePlainPostgreSQLServerIsRefused) {
  // The whole diagnostic text is compared below, so a second record would fail the test as well.
  EXPECT_EQ(DriverConnect(Dbc, ConnectionString(Server().Plain.User, Server().Plain.Password)), SQL_ERROR);
  // A server of the wrong kind is a failed connect, as the README says: 08001.
  EXPECT_EQ(Diag(), "08001 [Mavrel][ODBC]PostgreSQL servers are not supported\n");
  // InfoText returns the failure as text, and 08003 is the state for a connection that is not
  // open.
  EXPECT_EQ(InfoText(Dbc, SQL_USER_NAME).rfind("<error 08003", 0), 0u) << "left unconnected";
}

TEST_F(ConnectEntries, LoginPromptByCompletionMode) {
  const std::string Scram = ";User ID=" + Server().Scram.User + ";Password=" + Server().Scram.Password;
  const std::string Answer =
      Utf8(ConnectionString(Server().Scram.User, Server().Scram.Password, test::PromptDriverName));
  // Valid apart from its length: the 4200 extra characters must make the driver treat the answer
  // like a cancelled prompt, with SQL_NO_DATA.
  const std::string TooLong = Answer + ";Description=" + std::string(4200, 'x');
  struct TCase {
    const char *Name;
    const char *DSN;
    std::string Login;  // appended to "DSN=..."
    SQLUSMALLINT Completion;
    const std::string *PromptAnswer;  // null: the user cancels
    bool Prompted;
    SQLRETURN Result;
    const char *State;  // first record's state, or empty
  };
  // SQL_DRIVER_COMPLETE prompts only when the login is missing, SQL_DRIVER_PROMPT even when it is
  // there. SQL_DRIVER_NOPROMPT goes ahead without a login, and the connect fails with 08001
  // although an answer was ready.
  const TCase Cases[] = {
      {"complete with a login", test::PromptDSN, Scram, SQL_DRIVER_COMPLETE, nullptr, false, SQL_SUCCESS, ""},
      {"complete without one", test::PromptDSN, "", SQL_DRIVER_COMPLETE, &Answer, true, SQL_SUCCESS, ""},
      {"complete required without one", test::PromptDSN, "", SQL_DRIVER_COMPLETE_REQUIRED, &Answer, true, SQL_SUCCESS,
       ""},
      {"prompt always", test::PromptDSN, Scram, SQL_DRIVER_PROMPT, &Answer, true, SQL_SUCCESS, ""},
      {"prompt cancelled", test::PromptDSN, Scram, SQL_DRIVER_PROMPT, nullptr, true, SQL_NO_DATA, ""},
      {"answer too long", test::PromptDSN, "", SQL_DRIVER_COMPLETE, &TooLong, true, SQL_NO_DATA, ""},
      {"no prompt", test::PromptDSN, "", SQL_DRIVER_NOPROMPT, &Answer, false, SQL_ERROR, "08001"},
      {"no setup library", test::NoSetupDSN, "", SQL_DRIVER_COMPLETE, &Answer, false, SQL_ERROR, "HY000"},
  };
  ASSERT_TRUE(test::PrepareDriverCopies(Server()));
  const std::filesystem::path Log = PromptLog();
  setenv("QN_TEST_PROMPT_LOG", Log.c_str(), 1);
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The log's existence is the proof that the prompt ran, so one left by an earlier row would
    // count as a prompt here.
    std::filesystem::remove(Log);
    if (C.PromptAnswer != nullptr) {
      setenv("QN_TEST_PROMPT_ANSWER", C.PromptAnswer->c_str(), 1);
    } else {
      unsetenv("QN_TEST_PROMPT_ANSWER");
    }
    std::vector<SQLWCHAR> In = Wide(Utf8ToString(std::string("DSN=") + C.DSN + C.Login));
    // The '#' fill and the -7 are values the driver would not write, so the SQL_NO_DATA branch can
    // tell that both outputs were left alone.
    std::vector<SQLWCHAR> Out(512, u'#');
    SQLSMALLINT Length = -7;
    // The Driver Manager refuses SQL_DRIVER_PROMPT without a window (HY092); the tests'
    // prompt shows none, so any value serves.
    SQLRETURN R = DriverConnectW(Dbc, reinterpret_cast<SQLHWND>(&Out), In.data(), SQL_NTS, Out.data(), 512, &Length,
                                 C.Completion);
    EXPECT_EQ(R, C.Result) << Diag();
    EXPECT_EQ(std::filesystem::exists(Log), C.Prompted);
    const std::string Records = Diag();
    // Five characters, without the space: an empty State then matches only when there are no
    // records at all.
    EXPECT_EQ(Records.substr(0, 5), C.State) << Records;
    if (R == SQL_NO_DATA) {
      // Nothing written, no connect.
      EXPECT_EQ(Out[0], u'#');
      EXPECT_EQ(Length, -7);
      EXPECT_EQ(InfoText(Dbc, SQL_USER_NAME).rfind("<error 08003", 0), 0u) << "left unconnected";
    }
    if (C.Prompted) {
      // The prompt is shown the settings with the password scrambled.
      std::stringstream Shown;
      Shown << std::ifstream(Log).rdbuf();
      EXPECT_NE(Shown.str().find(C.DSN), std::string::npos) << Shown.str();
      EXPECT_EQ(Shown.str().find(Server().Scram.Password), std::string::npos) << Shown.str();
      // The password key is shown exactly when the row supplied a login: "prompt always" has it,
      // "complete without one" does not.
      EXPECT_EQ(!C.Login.empty(), Shown.str().find("Password=") != std::string::npos) << Shown.str();
    }
    if (SQL_SUCCEEDED(R)) {
      // Stored answer and typed-in login name the same user, so one check serves prompted and
      // unprompted rows.
      EXPECT_EQ(InfoText(Dbc, SQL_USER_NAME), Server().Scram.User);
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
    }
    if (std::string(C.DSN) == test::NoSetupDSN) {
      EXPECT_NE(Records.find("libQuillonarSetup.nosetup.so can't be loaded"), std::string::npos) << Records;
    }
  }
}

TEST_F(ConnectEntries, ConnectionAttributes) {
  // Before the connect the Driver Manager answers SQL_ATTR_CONNECTION_DEAD itself (08003).
  SQLUINTEGER Value = 0xDEAD;
  ASSERT_EQ(DriverConnect(Dbc, ConnectionString(Server().Scram.User, Server().Scram.Password)), SQL_SUCCESS) << Diag();
  EXPECT_EQ(GetConnectAttrW(Dbc, SQL_ATTR_CONNECTION_DEAD, &Value, 0, nullptr), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Value, static_cast<SQLUINTEGER>(SQL_CD_FALSE));

  struct TCase {
    SQLINTEGER Attribute;
    SQLULEN Set;
    SQLUINTEGER Read;
  };
  // The rows run in order on one open connection. Auto-commit and isolation are each set to one
  // value and then another, so a getter with a fixed answer would fail one of the two.
  static const TCase Cases[] = {
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_AUTOCOMMIT_OFF},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_ON},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_TXN_SERIALIZABLE},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, SQL_TXN_READ_COMMITTED},
      {SQL_ATTR_LOGIN_TIMEOUT, 30, 30},
      {SQL_ATTR_CONNECTION_TIMEOUT, 20, 20},
      // Read-only access is not supported: the mode stays read-write, and the call says so.
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_MODE_READ_WRITE},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Attribute);
    // A row whose Set and Read differ expects the value to be replaced: success with info and
    // 01S02. For the others the diagnostics must be empty.
    const bool Changed = C.Set != C.Read;
    EXPECT_EQ(SetConnectAttrW(Dbc, C.Attribute, reinterpret_cast<SQLPOINTER>(C.Set), 0),
              Changed ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(Diag().substr(0, 6), Changed ? "01S02 " : "") << Diag();
    // Reset for each row, so that a call that succeeds without writing cannot pass on the previous
    // row's value.
    Value = 0xDEAD;
    EXPECT_EQ(GetConnectAttrW(Dbc, C.Attribute, &Value, 0, nullptr), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Value, C.Read);
  }
  SQLWCHAR Catalog[64] = {0};
  SQLINTEGER Length = 0;
  // Buffer size and returned length are in bytes, not characters: a four-letter ASCII name gives
  // 8. The check below doubles the UTF-8 size, which holds for ASCII database names.
  EXPECT_EQ(GetConnectAttrW(Dbc, SQL_ATTR_CURRENT_CATALOG, Catalog, sizeof(Catalog), &Length), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Catalog)), Server().Database);
  EXPECT_EQ(Length, static_cast<SQLINTEGER>(2 * Server().Database.size()));

  // Attributes the driver does not offer.
  EXPECT_EQ(SetConnectAttrW(Dbc, SQL_ATTR_ENLIST_IN_DTC, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
  EXPECT_EQ(Diag().substr(0, 6), "HYC00 ") << Diag();
  // Microsoft Jet names itself through attribute 30002, a text.
  std::vector<SQLWCHAR> Jet = Wide(u"Microsoft Jet");
  // The value is a pointer to text here, not a number in a pointer as above, hence SQL_NTS as the
  // length.
  EXPECT_EQ(SetConnectAttrW(Dbc, 30002, Jet.data(), SQL_NTS), SQL_SUCCESS) << Diag();
}

}  // namespace
}  // namespace qn
