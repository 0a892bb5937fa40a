// The connection object without a server: where keywords go, the attribute tables, the
// isolation levels and the implicit transactions, over a recording data-access connection.
#include <gtest/gtest.h>

#include <map>
#include <sqlext.h>

#include "odbc/api/ODBCSQLState.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/dialect/ODBC_RedshiftConnectionString.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCProps.h"
#include "odbc/support/OdbcTestSupport.h"
#include "pg/PgClasses.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgSQLCommand.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"
#include "session/RkCommand.h"
#include "session/RkProps.h"
#include "session/RkTransaction.h"

namespace qn {
namespace {

// Keeps FActive in step with start, commit and rollback, as a real transaction would, and writes
// each of these calls to Log, so a test can compare the exact order. Savepoint calls leave FActive
// alone.
class TMapTransaction : public TRkTransaction {
 public:
  bool AddConnection(TRkConnection *) override { return true; }
  bool SetProp(Integer Prop, const Variant &Value) override {
    Props[Prop] = Value;
    return true;
  }
  bool GetProp(Integer, Variant &) override { return true; }
  void StartTransaction() override {
    Log += "start;";
    FActive = true;
  }
  void Commit() override {
    Log += "commit;";
    FActive = false;
  }
  void Rollback() override {
    Log += "rollback;";
    FActive = false;
  }
  void CommitRetaining() override { Log += "retain;"; }
  // The name is not logged; tests read it from the connection's SavepointName.
  void Savepoint(const String &) override { Log += "savepoint;"; }
  // Leaves no entry in Log, so an expected log says nothing about releases.
  void ReleaseSavepoint(const String &) override {}
  void RollbackToSavepoint(const String &) override { Log += "rollback-to;"; }
  std::map<Integer, Variant> Props;
  std::string Log;
};

// TMapConnection: keeps every property it is given, so the test sees what reached the
// data-access layer.
class TMapConnection : public TRkConnection {
 public:
  TMapConnection() : TRkConnection(RkConnectionClass<TMapConnection>()) {}
  ~TMapConnection() override { Disconnect(); }
  // The PostgreSQL command class and rules: the connection's SQL lexer and mapping rules.
  static const TRkCommandClass &GetCommandClass() { return RkCommandClass<TPgSQLCommand>(); }
  static TRkRecordSetClass GetRecordSetClass() { return nullptr; }
  // Makes the internal transaction a TMapTransaction, which the cast in Transaction() takes for
  // granted.
  static TRkTransactionClass GetTransactionClass() { return RkTransactionClass<TMapTransaction>(); }
  static TRkMapRulesClass GetMapRulesClass() { return RkMapRulesClass<TPgMapRules>(); }

  void Connect(const String &S) override {
    TRkConnection::Connect(S);
    FConnected = true;
  }
  void Disconnect() override { FConnected = false; }
  void Ping() override {}
  void AssignConnect(TRkConnection &) override {}
  bool CheckIsValid() override { return true; }
  String GetServerVersion() override { return u"1"; }
  String GetServerVersionFull() override { return u"1"; }
  String GetClientVersion() override { return u"1"; }
  bool SetProp(Integer Prop, const Variant &Value) override {
    Props[Prop] = Value;
    // The database name is also copied to FDatabase, so code that reads the name from that field
    // sees the same value as Props.
    if (Prop == prDatabase) {
      FDatabase = VarToStr(Value);
    }
    return true;
  }
  bool GetProp(Integer Prop, Variant &Value) override {
    auto It = Props.find(Prop);
    // A property that was never set reads as Null, and the call still succeeds.
    Value = It != Props.end() ? It->second : Variant::Null();
    return true;
  }
  TMapTransaction &Transaction() { return static_cast<TMapTransaction &>(GetInternalTransaction()); }
  // Indexing this map with a missing code adds an empty entry, so checks that a property never
  // arrived use count() instead.
  std::map<Integer, Variant> Props;
};

// The driver's Redshift connections over the recording data-access connection.
class TMapConnectionClass : public TODBCRedshiftConnectionClass {
 public:
  // The driver connection gets its data-access layer from here, which makes the cast in the
  // fixture's Rk() valid.
  std::unique_ptr<TRkConnection> CreateRkConnection() const override { return std::make_unique<TMapConnection>(); }
};

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() : Env(TODBCRedshiftEnvironmentClass::Instance()), Conn(Class.Create(Env)) {}
  TMapConnection &Rk() { return static_cast<TMapConnection &>(*Conn->RkConnection()); }
  SQLUINTEGER Get32(SQLINTEGER Attribute) {
    // A start value that no attribute read here should return, so a call that writes nothing shows
    // up as a mismatch instead of passing as 0.
    SQLUINTEGER Value = 0xDEAD;
    Conn->GetAttr(Attribute, &Value, 0, nullptr);
    return Value;
  }
  // ODBC passes integer attributes in the pointer argument itself, not through an address.
  static SQLPOINTER Int(SQLULEN V) { return reinterpret_cast<SQLPOINTER>(V); }

  // Declaration order matters: Conn is created from Class and Env, so both must come before it,
  // and it is destroyed before them.
  TMapConnectionClass Class;
  TODBCEnvironment Env;
  std::unique_ptr<TODBCConnection> Conn;
};

TEST_F(ConnectionTest, KeywordsRouteToTheirLayerAndAnUnknownOneGives01S00) {
  Conn->SetConnectionString(
      u"DSN=x;Server=h1;Port=5500;User ID=u;ODBC Behavior=2;AllowNullStringsInMetadata=0;"
      u"No Such Key=1;Min Smart Fetch Rows=7");
  EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ss01S00);
  EXPECT_EQ(Conn->DSN(), u"x");
  EXPECT_EQ(Conn->ConnectType(), TConnectType::ctDSN);
  EXPECT_EQ(Conn->Behavior(), 2);
  EXPECT_FALSE(Conn->AllowNullStringsInMetadata());
  // The string asked for 7, but 25 is what the property reads.
  EXPECT_EQ(Conn->MinSmartFetchRows(), 25);
  // The ODBC layer's codes never reach the data-access connection; the server's do.
  EXPECT_EQ(Rk().Props.count(prODBCDSN), 0u);
  EXPECT_EQ(Rk().Props.count(prODBCBehavior), 0u);
  EXPECT_EQ(VarToStr(Rk().Props[prServer]), u"h1");
  EXPECT_EQ(Rk().Props[prPort].AsInteger(), 5500);
  // The rest of the string applied despite the unknown keyword, and reads back.
  String Written = Conn->GetConnectionString();
  EXPECT_NE(Written.find(u"ODBC Behavior=2"), String::npos);

  // The same text again changes nothing and records nothing.
  Conn->ClearErrors();
  Conn->SetConnectionString(Written);
  // The errors were cleared first, or the earlier 01S00 would still be reported. Success also
  // shows that the written text does not contain the unknown keyword.
  EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ssSuccess);
}

TEST_F(ConnectionTest, AnInvalidBehaviorIsRefused) {
  EXPECT_THROW(Conn->SetProp(prODBCBehavior, 5), Exception);
  // The refused value leaves no trace: until a valid one is set, the behavior is the environment's
  // ODBC version.
  EXPECT_EQ(Conn->Behavior(), Env.Version());
}

TEST_F(ConnectionTest, LoginTimeoutAttributeStandsInForTheKeywordDefault) {
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_LOGIN_TIMEOUT, Int(30), 0));
  Conn->SetConnectionString(u"Server=h");
  // The string has no timeout, so the 30 set before it applies rather than the keyword's own
  // default.
  EXPECT_EQ(Conn->Timeout(), 30);
  EXPECT_EQ(Get32(SQL_ATTR_CONNECTION_TIMEOUT), 30u);
  // An explicit keyword wins over the attribute. The 5 is then read through the login attribute
  // and the 30 above through the connection one, because both report the same timeout.
  Conn->SetConnectionString(u"Server=h;Connection Timeout=5");
  EXPECT_EQ(Get32(SQL_ATTR_LOGIN_TIMEOUT), 5u);
}

TEST_F(ConnectionTest, AttributeTables) {
  struct TCase {
    SQLINTEGER Attribute;
    SQLUINTEGER Expected;
  };
  // These are read before Connect, which is why the connection counts as dead; the same attribute
  // is read again after it.
  static const TCase Cases[] = {
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED},
      {SQL_ATTR_CONNECTION_DEAD, SQL_CD_TRUE},
      {SQL_ATTR_AUTO_IPD, SQL_FALSE},
      {SQL_ATTR_METADATA_ID, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Attribute);
    EXPECT_EQ(Get32(C.Attribute), C.Expected);
  }
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_METADATA_ID, Int(1), 0));
  EXPECT_EQ(Get32(SQL_ATTR_METADATA_ID), 1u);
  // Read-only access is not supported: the mode stays read-write, and the call says so.
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_ACCESS_MODE, Int(SQL_MODE_READ_ONLY), 0));
  // SetAttr returned true all the same: a replaced value is a warning, not a failure.
  EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ss01S02);
  Conn->ClearErrors();
  EXPECT_EQ(Get32(SQL_ATTR_ACCESS_MODE), SQL_MODE_READ_WRITE);
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_ACCESS_MODE, Int(SQL_MODE_READ_WRITE), 0));
  EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ssSuccess);

  Conn->Connect();
  EXPECT_EQ(Get32(SQL_ATTR_CONNECTION_DEAD), SQL_CD_FALSE);

  // ODBC defines this option as SQLULEN, which is wider than the variable in Get32 on 64-bit
  // platforms, so it is read separately. The start value 99 shows that 12 was really written.
  SQLULEN Timeout = 99;
  ASSERT_TRUE(Conn->SetAttr(SQL_QUERY_TIMEOUT, Int(12), 0));
  Conn->GetAttr(SQL_QUERY_TIMEOUT, &Timeout, 0, nullptr);
  EXPECT_EQ(Timeout, 12u);

  // The ANSI-application switch is refused silently; an ODBC attribute the driver does not
  // offer gives HYC00, a number ODBC does not define HY092.
  EXPECT_FALSE(Conn->SetAttr(SQL_ATTR_ANSI_APP, Int(SQL_AA_TRUE), 0));
  EXPECT_EQ(Conn->ErrorCount(), 0);
  EXPECT_TRUE(Conn->SetAttr(SQL_ATTR_ANSI_APP, Int(SQL_AA_FALSE), 0));
  Conn->SetAttr(SQL_ATTR_PACKET_SIZE, Int(4096), 0);
  EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ssHYC00);
  Conn->ClearErrors();
  Conn->GetAttr(SQL_ATTR_TRACE, nullptr, 0, nullptr);
  EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ssHYC00);
  for (SQLINTEGER Unknown : {4711, SQL_DRIVER_CONN_ATTR_BASE + 7, -5}) {
    SCOPED_TRACE(Unknown);
    Conn->ClearErrors();
    Conn->SetAttr(Unknown, Int(1), 0);
    EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ssHY092);
    Conn->ClearErrors();
    SQLUINTEGER Value = 0;
    Conn->GetAttr(Unknown, &Value, 0, nullptr);
    EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ssHY092);
  }
}

TEST_F(ConnectionTest, CurrentCatalogIsTextInBytes) {
  const String Name = u"sales";
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_CURRENT_CATALOG, const_cast<char16_t *>(Name.c_str()), SQL_NTS));
  EXPECT_EQ(VarToStr(Rk().Props[prDatabase]), u"sales");
  SQLWCHAR Buffer[4] = {};
  SQLINTEGER Length = 0;
  Conn->GetAttr(SQL_ATTR_CURRENT_CATALOG, Buffer, sizeof Buffer, &Length);
  // The full length, not the copied one, and in bytes: five letters of two bytes each are 10,
  // although the buffer holds only 8, enough for three letters and the terminator.
  EXPECT_EQ(Length, 10);
  EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ss01004);
  EXPECT_EQ(String(reinterpret_cast<char16_t *>(Buffer)), u"sal");
  // A catalog set before connecting survives a later connection string without one.
  Conn->SetConnectionString(u"Server=h");
  EXPECT_EQ(VarToStr(Rk().Props[prDatabase]), u"sales");
}

TEST_F(ConnectionTest, IsolationLevels) {
  struct TCase {
    SQLUINTEGER Odbc;
    TRkIsolationLevel Level;
  };
  // The order makes each step a real change: the connection starts at read committed, which comes
  // last here, so no case can pass because the level was already right.
  static const TCase Cases[] = {{SQL_TXN_READ_UNCOMMITTED, TRkIsolationLevel::ilReadUnCommitted},
                                {SQL_TXN_REPEATABLE_READ, TRkIsolationLevel::ilRepeatableRead},
                                {SQL_TXN_SERIALIZABLE, TRkIsolationLevel::ilIsolated},
                                {SQL_TXN_READ_COMMITTED, TRkIsolationLevel::ilReadCommitted}};
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Odbc);
    ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_TXN_ISOLATION, Int(C.Odbc), 0));
    EXPECT_EQ(Rk().IsolationLevel(), C.Level);
  }
  // An unsupported level is refused and the previous one stays in force.
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_TXN_ISOLATION, Int(SQL_TXN_SERIALIZABLE), 0));
  // The ODBC level constants are the bits 1, 2, 4 and 8, so 16 names none of them.
  EXPECT_THROW(Conn->SetAttr(SQL_ATTR_TXN_ISOLATION, Int(16), 0), Exception);
  EXPECT_EQ(Get32(SQL_ATTR_TXN_ISOLATION), SQL_TXN_SERIALIZABLE);
  // The start hands the connection's level to the transaction as a property, and the next check
  // reads it there.
  Conn->StartTransaction();
  EXPECT_EQ(Rk().Transaction().Props[prIsolationLevel].AsInteger(),
            static_cast<Integer>(TRkIsolationLevel::ilIsolated));
  // Inside a transaction the level cannot change.
  EXPECT_TRUE(Conn->SetAttr(SQL_ATTR_TXN_ISOLATION, Int(SQL_TXN_READ_COMMITTED), 0));
  // Unlike an unsupported level, this one does not throw: the call returns true, records HY011 and
  // leaves the level as it was.
  EXPECT_EQ(Conn->MaxErrorCode(), TSQLState::ssHY011);
  EXPECT_EQ(Get32(SQL_ATTR_TXN_ISOLATION), SQL_TXN_SERIALIZABLE);
}

TEST_F(ConnectionTest, ImplicitTransactionsAndTheirSavepoints) {
  auto &Pg = static_cast<TODBCPostgreSQLConnection &>(*Conn);
  Conn->Connect();
  EXPECT_FALSE(Conn->StartImplicitTransaction());  // auto-commit on
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_AUTOCOMMIT, Int(SQL_AUTOCOMMIT_OFF), 0));
  // Nothing open: a transaction starts, without a savepoint.
  EXPECT_TRUE(Conn->StartImplicitTransaction());
  EXPECT_TRUE(Pg.SavepointName().empty());
  Conn->CommitImplicitTransaction();  // stays open until the application ends it
  EXPECT_TRUE(Conn->InTransaction());
  // Inside the open transaction each step is protected by its own savepoint; a failed
  // step goes back to it and the transaction stays open.
  EXPECT_TRUE(Conn->StartImplicitTransaction());
  EXPECT_EQ(Pg.SavepointName(), u"ODBC_1");
  Conn->CommitImplicitTransaction();
  EXPECT_TRUE(Pg.SavepointName().empty());
  EXPECT_TRUE(Conn->StartImplicitTransaction());
  // The number goes up with each savepoint, so the second step does not reuse the name of the one
  // already committed.
  EXPECT_EQ(Pg.SavepointName(), u"ODBC_2");
  Conn->RollbackImplicitTransaction();
  EXPECT_TRUE(Pg.SavepointName().empty());
  EXPECT_TRUE(Conn->InTransaction());
  // Switching auto-commit on commits the open transaction.
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_AUTOCOMMIT, Int(SQL_AUTOCOMMIT_ON), 0));
  EXPECT_FALSE(Conn->InTransaction());
  // The first step gives start, the next two give a savepoint each, the failed one adds
  // rollback-to, and the switch to auto-commit adds the only commit. The two
  // CommitImplicitTransaction calls added none.
  EXPECT_EQ(Rk().Transaction().Log, "start;savepoint;savepoint;rollback-to;commit;");
  EXPECT_EQ(Get32(SQL_ATTR_AUTOCOMMIT), SQL_AUTOCOMMIT_ON);

  // A failed step of a transaction it started itself rolls the whole transaction back
  // (no savepoint of an earlier step is used).
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_AUTOCOMMIT, Int(SQL_AUTOCOMMIT_OFF), 0));
  Rk().Transaction().Log.clear();
  EXPECT_TRUE(Conn->StartImplicitTransaction());
  Conn->RollbackImplicitTransaction();
  EXPECT_EQ(Rk().Transaction().Log, "start;rollback;");
  EXPECT_FALSE(Conn->InTransaction());
}

TEST_F(ConnectionTest, MappingRulesFollowTheStringTypesAndMicrosoftJet) {
  // Which kind a column of a database type, precision and scale is delivered as (0: no
  // rule, the column keeps its own kind).
  struct TColumn {
    Word DBType;
    Integer Length;
    Integer Scale;
    Word Default;  // "String Types" Default, no Microsoft Jet
    Word Unicode;
    Word Ansi;
    Word Jet;
  };
  // For numerics of scale 0 the precision picks an integer that holds all the digits: 4 fits
  // Int16, 9 fits Int32, 10 and 18 fit Int64, and 19 stays numeric. A scale of 2 keeps numeric
  // too. Jet differs from Default in just two rows, precision 10 and 18, where it gets numeric
  // instead of Int64. The character types have a rule only under Unicode or Ansi.
  static const TColumn Columns[] = {
      {dbPgNumeric, 4, 0, dtInt16, dtInt16, dtInt16, dtInt16},
      {dbPgNumeric, 9, 0, dtInt32, dtInt32, dtInt32, dtInt32},
      {dbPgNumeric, 10, 0, dtInt64, dtInt64, dtInt64, dtPgNumeric},
      {dbPgNumeric, 18, 0, dtInt64, dtInt64, dtInt64, dtPgNumeric},
      {dbPgNumeric, 19, 0, dtPgNumeric, dtPgNumeric, dtPgNumeric, dtPgNumeric},
      {dbPgNumeric, 10, 2, dtPgNumeric, dtPgNumeric, dtPgNumeric, dtPgNumeric},
      {dbPgTimeStamp, -1, -1, dtSQLTimeStamp, dtSQLTimeStamp, dtSQLTimeStamp, dtSQLTimeStamp},
      {dbPgTimeStampWithTimeZone, -1, -1, dtSQLTimeStamp, dtSQLTimeStamp, dtSQLTimeStamp, dtSQLTimeStamp},
      {dbPgReal, -1, -1, dtSingle, dtSingle, dtSingle, dtSingle},
      {dbPgCharacter, 5, -1, 0, dtFixedWideChar, dtFixedChar, 0},
      {dbPgCharacterVarying, 5, -1, 0, dtWStr, dtAStr, 0},
      {dbPgText, -1, -1, 0, dtWideMemo, dtMemo, 0},
  };
  auto Kind = [this](const TColumn &C) -> Word {
    TRkMapRule *Rule = Rk().DataTypeMap().DetectDBTypeMapRule(C.DBType, C.Length, C.Scale);
    return Rule != nullptr ? Rule->DataType() : 0;
  };
  struct TMode {
    const char16_t *Text;
    // Points at the column of expected results, so one loop can check all three modes against the
    // same rows.
    Word TColumn::*Expected;
  };
  static const TMode Modes[] = {{u"String Types=Default", &TColumn::Default},
                                {u"String Types=Unicode", &TColumn::Unicode},
                                {u"String Types=Ansi", &TColumn::Ansi}};
  for (const TMode &M : Modes) {
    SCOPED_TRACE(test::Utf8(M.Text));
    Conn->SetConnectionString(M.Text);
    Conn->Connect();
    for (const TColumn &C : Columns) {
      SCOPED_TRACE(C.DBType);
      EXPECT_EQ(Kind(C), C.*M.Expected);
    }
  }
  // Microsoft Jet names itself after the connect: the rules are rebuilt at once.
  Conn->SetConnectionString(u"String Types=Default");
  Conn->Connect();
  const String Jet = u"Microsoft Jet";
  // Attribute 30002 takes the application name as null-terminated text. No second Connect follows,
  // so the kinds checked below come from the rebuild this call triggers.
  ASSERT_TRUE(Conn->SetAttr(30002, const_cast<char16_t *>(Jet.c_str()), SQL_NTS));
  EXPECT_TRUE(Env.IsClient(TClientFlag::cfMicrosoftJet));
  for (const TColumn &C : Columns) {
    SCOPED_TRACE(C.DBType);
    EXPECT_EQ(Kind(C), C.Jet);
  }
}

TEST_F(ConnectionTest, FormatSettingsAtConnect) {
  const TFormatSettings &Regional = DefaultFormatSettings();
  const TFormatSettings &Fixed = FixedFormatSettings();
  // If the machine's regional settings matched the fixed ones, the checks below could not tell the
  // two apart; the test stops here instead.
  ASSERT_NE(Regional.ThousandSeparator, Fixed.ThousandSeparator);
  ASSERT_NE(Regional.LongDateFormat, Fixed.LongDateFormat);
  struct TCase {
    const char16_t *Options;
    bool RegionalNumbers;
    bool RegionalDates;
  };
  static const TCase Cases[] = {
      {u"RegionalNumberSettings=False;RegionalDateTimeSettings=False", false, false},
      {u"RegionalNumberSettings=True;RegionalDateTimeSettings=False", true, false},
      {u"RegionalNumberSettings=False;RegionalDateTimeSettings=True", false, true},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(test::Utf8(C.Options));
    Conn->SetConnectionString(C.Options);
    Conn->Connect();
    const TFormatSettings &S = Conn->FormatSettings();
    // Each option switches its own group: the thousand separator for numbers, the long date format
    // and month names for dates. The middle case takes the separator from Regional and the dates
    // from Fixed.
    EXPECT_EQ(S.ThousandSeparator, (C.RegionalNumbers ? Regional : Fixed).ThousandSeparator);
    EXPECT_EQ(S.LongDateFormat, (C.RegionalDates ? Regional : Fixed).LongDateFormat);
    EXPECT_EQ(S.ShortMonthNames[0], (C.RegionalDates ? Regional : Fixed).ShortMonthNames[0]);
    // The currency group always stays regional.
    EXPECT_EQ(S.CurrencyString, Regional.CurrencyString);
  }
}

TEST_F(ConnectionTest, DataSourceNameFollowsHowTheStringNamedItsSource) {
  struct TCase {
    const char16_t *Text;
    const char16_t *Name;
  };
  // File names come back with their full path. A string that names only a driver has no data
  // source, so the result is empty.
  static const TCase Cases[] = {
      {u"DSN=stored", u"stored"},
      {u"FILEDSN=/tmp/f.dsn", u"/tmp/f.dsn"},
      {u"SAVEFILE=/tmp/s.dsn", u"/tmp/s.dsn"},
      {u"DRIVER={Quillonar}", u""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(test::Utf8(C.Text));
    Conn->SetConnectionString(C.Text);
    EXPECT_EQ(Conn->DataSourceName(), C.Name);
  }
  // Unconnected, the collation is empty and no query is sent.
  EXPECT_EQ(Conn->DefaultCollation(), u"");
}

TEST_F(ConnectionTest, ReadOnlyTransactionAtTheConnectionsIsolationLevel) {
  Conn->Connect();
  ASSERT_TRUE(Conn->SetAttr(SQL_ATTR_TXN_ISOLATION, Int(SQL_TXN_REPEATABLE_READ), 0));
  EXPECT_TRUE(Conn->StartReadOnlyTransaction());
  TMapTransaction &T = Rk().Transaction();
  // The transaction gets both properties: read-only, and the level set on the connection above.
  EXPECT_TRUE(T.Props[prTransactionReadOnly].AsBoolean());
  EXPECT_EQ(T.Props[prIsolationLevel].AsInteger(), static_cast<Integer>(TRkIsolationLevel::ilRepeatableRead));
  EXPECT_TRUE(Conn->InTransaction());
  Conn->RollbackReadOnlyTransaction();
  EXPECT_FALSE(Conn->InTransaction());
  EXPECT_EQ(T.Log, "start;rollback;");
}

TEST_F(ConnectionTest, RedshiftKeywordsStayWithTheRedshiftConnection) {
  // The plain login (plain, p1, SSL off) contradicts the sign-in values (iam, secret), so the
  // checks show which of them reached the data-access layer.
  Conn->SetConnectionString(
      u"Server=h;User ID=plain;Password=p1;Use SSL=False;Authentication=PingOneBrowserBased;"
      u"IAMUserID=iam;IAMPassword=secret;CallbackPort=7890;MinFetchRows=50");
  auto &Rs = static_cast<TODBCRedshiftConnection &>(*Conn);
  EXPECT_EQ(Rs.Authentication(), TRedshiftAuthentication::raPingOneBrowserBased);
  // Read through the driver connection, which keeps this value itself; the counts of 0 below show
  // that it is not passed on.
  EXPECT_EQ(Conn->GetProp(prCallbackPort).AsInteger(), 7890);
  EXPECT_EQ(Conn->MinFetchRows(), 50);
  EXPECT_EQ(Rk().Props.count(prCallbackPort), 0u);
  EXPECT_EQ(Rk().Props.count(prIAMUserID), 0u);
  EXPECT_EQ(Rk().Props.count(prMinFetchRows), 0u);
  // Browser sign-in replaces the user, password and TLS switch of the same string, and
  // the character set and protocol are forced every time.
  EXPECT_EQ(VarToStr(Rk().Props[prUsername]), u"iam");
  EXPECT_EQ(VarToStr(Rk().Props[prPassword]), u"secret");
  EXPECT_TRUE(Rk().Props[prUseSSL].AsBoolean());
  EXPECT_EQ(VarToStr(Rk().Props[prCharset]), u"UTF8");
  EXPECT_EQ(Rk().Props[prProtocolVersion].AsInteger(), 1);
  // The written string never shows the IAM password in clear.
  EXPECT_EQ(Conn->GetConnectionString().find(u"secret"), String::npos);
  Rk().Props[prCharset] = String(u"LATIN1");
  // LATIN1 was put straight into the map, past SetProp. Applying the connection's own text, which
  // brings no new value, still restores UTF8, so the character set is written on each application
  // and not just on a change.
  Conn->SetConnectionString(Conn->GetConnectionString());
  EXPECT_EQ(VarToStr(Rk().Props[prCharset]), u"UTF8");
}

TEST(RedshiftServerVersion, Formats) {
  struct TCase {
    const char16_t *Full;
    const char16_t *Short;
    const char16_t *Expected;
  };
  // The version after the word Redshift in the full text wins; without it the short version is
  // used, and the 15.4 of the full text is ignored. Each part is padded to at least two digits,
  // and a missing or non-numeric part counts as 0: 15 gives 15.00.00 and 2.x.7 gives 02.00.07,
  // while 12345 keeps its five digits.
  static const TCase Cases[] = {
      {u"PostgreSQL 8.0.2 on i686-pc-linux-gnu, compiled by GCC, Redshift 1.0.12345", u"8.0.2", u"01.00.12345"},
      {u"PostgreSQL 15.4", u"8.0.2", u"08.00.02"},
      {u"PostgreSQL 15.4", u"15", u"15.00.00"},
      {u"x Redshift 2.x.7", u"", u"02.00.07"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Full));
    EXPECT_EQ(FormatRedshiftServerVersion(C.Full, C.Short), C.Expected);
  }
}

}  // namespace
}  // namespace qn
