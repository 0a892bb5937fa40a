// The key and writable fields of a statement's result against the test server: the key of
// the updating table comes from the catalog through the statement's key-list provider (the
// primary key, else a unique constraint), the updating table is the first one unless named
// (by name or alias), and only its fields may be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/support/OdbcTestSupport.h"
#include "pg/PgSQLConnection.h"
#include "runtime/SysUtils.h"
#include "session/RkRecordSet.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

class TStatementKeyFieldsTest : public test::TTestServerTest {
 protected:
  TStatementKeyFieldsTest() : Env(TODBCRedshiftEnvironmentClass::Instance()) {}
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    Suffix = std::to_string(getpid());
    Conn = TODBCRedshiftConnectionClass::Instance().Create(Env);
    Conn->SetConnectionString(Utf8ToString("Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) +
                                           ";Database=" + Server().Database + ";User ID=" + Server().Scram.User +
                                           ";Password=" + Server().Scram.Password + ";SSL Mode=disable"));
    Conn->Connect();
    Stmt = Conn->CreateStatement();
  }
  void TearDown() override {
    if (Conn != nullptr) {
      Conn->Disconnect();
    }
    for (const std::string &D : Drops) {
      test::RunPsql(Server(), Server().Scram, D);
    }
  }
  std::string Table(const std::string &Base) {
    const std::string T = Base + "_" + Suffix;
    Drops.push_back("DROP TABLE IF EXISTS " + T);
    return T;
  }
  void Psql(const std::string &SQL) {
    const test::TPsqlResult R = test::RunPsql(Server(), Server().Scram, SQL);
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
  }
  // Run: Sql executed on the statement; its record set, the result open.
  TRkRecordSet &Run(const std::string &Sql) {
    // As the entry points' frame does: each call starts without diagnostics.
    Stmt->ClearErrors();
    EXPECT_EQ(Stmt->ApiFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    Stmt->ClearErrors();
    std::vector<SQLWCHAR> Text = test::Wide(Utf8ToString(Sql));
    EXPECT_TRUE(SQL_SUCCEEDED(Stmt->ApiExecDirect(Text.data(), SQL_NTS)));
    return Stmt->RecordSet();
  }
  static std::string Names(const TFieldDescArray &Fields) {
    std::string Out;
    for (const TFieldDesc *F : Fields) {
      Out += (Out.empty() ? "" : ",") + StringToUtf8(F->Name());
    }
    return Out;
  }
  static std::string Keys(TRkRecordSet &RS) {
    RS.InitExtFieldsInfo();
    TFieldDescArray Fields;
    RS.GetKeyFieldDescs(Fields);
    return Names(Fields);
  }

  TODBCEnvironment Env;
  std::unique_ptr<TODBCConnection> Conn;
  TODBCStatement *Stmt = nullptr;
  std::string Suffix;
  std::vector<std::string> Drops;
};

// The catalog's key of the table a select reads, in the key's order, not the select's.
TEST_F(TStatementKeyFieldsTest, KeysComeFromTheCatalog) {
  const std::string Pk = Table("keys_pk");
  const std::string Uq = Table("keys_uq");
  const std::string None = Table("keys_none");
  Psql("CREATE TABLE " + Pk + " (a int, b int, c int, PRIMARY KEY (a, b)); CREATE TABLE " + Uq +
       " (u int UNIQUE, v int); CREATE TABLE " + None + " (w int); CREATE INDEX " + None + "_w ON " + None + " (w)");
  const struct {
    const char *Select;
    std::string Table;
    const char *Keys;
  } Cases[] = {
      {"SELECT c, b, a FROM ", Pk, "a,b"},
      {"SELECT a, c FROM ", Pk, "a"},  // a key column not selected is not a field
      {"SELECT v, u FROM ", Uq, "u"},
      {"SELECT w FROM ", None, ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Select + C.Table);
    EXPECT_EQ(Keys(Run(C.Select + C.Table)), C.Keys);
  }
}

// A name the server keeps in mixed case finds its key as written.
TEST_F(TStatementKeyFieldsTest, AMixedCaseNameFindsItsKey) {
  const std::string T = "\"KeyT_" + Suffix + "\"";
  Drops.push_back("DROP TABLE IF EXISTS " + T);
  Psql("CREATE TABLE " + T + " (\"Id\" int PRIMARY KEY, v int)");
  EXPECT_EQ(Keys(Run("SELECT v, \"Id\" FROM " + T)), "Id");
}

// Without a named updating table the first one is written; an alias or a name chooses
// another, an unknown name is refused. Only the updating table's fields are writable.
TEST_F(TStatementKeyFieldsTest, TheUpdatingTableDecidesKeysAndWritableFields) {
  const std::string P = Table("upd_parent");
  const std::string K = Table("upd_child");
  Psql("CREATE TABLE " + P + " (pid int PRIMARY KEY, pname text); CREATE TABLE " + K +
       " (kid int PRIMARY KEY, pid int, kname text)");
  const std::string Sql = "SELECT p.pid, p.pname, k.kid, k.kname FROM " + P + " p JOIN " + K + " k ON k.pid = p.pid";
  TRkRecordSet &RS = Run(Sql);
  EXPECT_EQ(Keys(RS), "pid");
  TFieldDescArray Data;
  RS.GetDataFieldDescs(Data);
  EXPECT_EQ(Names(Data), "pid,pname");
  RS.GetDataFieldDescs(Data, true);
  EXPECT_EQ(Names(Data), "pid,pname,kid,kname");
  for (const char *Name : {"k", ""}) {
    SCOPED_TRACE(Name);
    RS.SetProp(prUpdatingTable, Variant(Utf8ToString(Name[0] == 0 ? K : Name)));
    EXPECT_EQ(Keys(RS), "kid");
    RS.GetDataFieldDescs(Data);
    EXPECT_EQ(Names(Data), "kid,kname");
  }
  RS.SetProp(prUpdatingTable, Variant(String(u"nowhere")));
  try {
    RS.InitExtFieldsInfo();
    ADD_FAILURE() << "an unknown table was taken";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Wrong UpdatingTable value - table nowhere is unknown");
  }
}

// Key fields named by the application win over the catalog; a name that is no field is an
// error, the list is split at ";" only.
TEST_F(TStatementKeyFieldsTest, NamedKeyFieldsWin) {
  const std::string T = Table("named_keys");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, a int, b int)");
  TRkRecordSet &RS = Run("SELECT id, a, b FROM " + T);
  RS.SetProp(prKeyFields, Variant(String(u"b; a")));
  EXPECT_EQ(Keys(RS), "b,a");
  RS.SetProp(prKeyFields, Variant(String(u"a,b")));
  try {
    Keys(RS);
    ADD_FAILURE() << "a,b taken as names";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Field a,b not found");
  }
  RS.SetProp(prKeyFields, Variant(String()));
  EXPECT_EQ(Keys(RS), "id");
}

}  // namespace
}  // namespace qn
