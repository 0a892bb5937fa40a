// The PostgreSQL SQL generator against the real server: every statement it writes for a row
// of a record set is compared with its exact text and then run, with the row's values bound
// to its "$n" markers, through the role posing as Redshift and the plain PostgreSQL role.
// The table and a column carry a quote, a blank and mixed case, and a value carries a quote
// and a backslash, so a name or a value that leaves its quotes shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg/PgProps.h"
#include "pg/PgSQLCommand.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLGenerator.h"
#include "pg/PgSQLRecordSet.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

struct TRoleCase {
  const char *Name;
  bool Redshift;
};

// The buffers of the row the generator writes for: the fetched row and its new values.
struct TRowBuffers {
  void *Old = nullptr;
  void *New = nullptr;
  String Base;
};
TRowBuffers &Row() {
  static TRowBuffers R;
  return R;
}

class TTestService : public TSQLGeneratorService {
 public:
  void *GetOldRecBuf() override { return Row().Old; }
  void *GetNewRecBuf() override { return Row().New; }
  String BaseSQL() override { return Row().Base; }
  String FinalSQL() override { return Row().Base; }
  String FilterSQL() override { return String(); }
};

std::string Show(const String &S) {
  std::string Out;
  for (char C : StringToUtf8(S)) {
    if (C == '\r') {
      Out += "\\r";
    } else if (C == '\n') {
      Out += "\\n";
    } else {
      Out += C;
    }
  }
  return Out;
}

class PgSQLGenerator : public test::TTestServerTest, public ::testing::WithParamInterface<TRoleCase> {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    Suffix = std::string(GetParam().Redshift ? "rs_" : "pg_") + std::to_string(getpid());
    C = Connect();
  }
  void TearDown() override {
    if (Row().New != nullptr) {
      TData::FreeRecBuf(Row().New);
    }
    Row() = TRowBuffers();
    for (const std::string &Drop : Drops) {
      Psql(Drop);
    }
  }
  const test::TTestRole &Role() const { return GetParam().Redshift ? Server().Scram : Server().Plain; }

  std::unique_ptr<TPgSQLConnection> Connect() {
    auto Conn = std::make_unique<TPgSQLConnection>();
    Conn->SetServer(Utf8ToString(Server().Host));
    Conn->SetProp(prPort, static_cast<Integer>(Server().Port));
    Conn->SetProp(prDatabase, Utf8ToString(Server().Database));
    Conn->SetUsername(Utf8ToString(Role().User));
    Conn->SetPassword(Utf8ToString(Role().Password));
    Conn->SetProp(prConnectionTimeout, 15);
    Conn->SetProp(prUseUnicode, true);
    Conn->SetProp(prCharset, u"UTF8");
    Conn->SetProp(prAutoCommit, true);
    if (GetParam().Redshift) {
      Conn->SetProp(prRedshiftConnection, true);
      Conn->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    }
    Conn->Connect(String());
    return Conn;
  }
  void Psql(const std::string &SQL) {
    const test::TPsqlResult Res = test::RunPsql(Server(), Role(), SQL);
    ASSERT_EQ(Res.ExitCode, 0) << Res.Err << "\n" << SQL;
  }
  std::string PsqlValue(const std::string &SQL) {
    const test::TPsqlResult Res = test::RunPsql(Server(), Role(), SQL);
    EXPECT_EQ(Res.ExitCode, 0) << Res.Err;
    std::string Out = Res.Out;
    while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) {
      Out.pop_back();
    }
    return Out;
  }

  // Open: the record set over SQL, on its first row, keyed on Keys; the row's buffers are
  // the fetched record and a copy for new values.
  std::unique_ptr<TPgSQLRecordSet> Open(const std::string &SQL, const String &Keys) {
    auto R = std::make_unique<TPgSQLRecordSet>();
    R->SetConnection(C.get());
    R->SetProp(prExtendedFieldsInfo, true);
    R->SetProp(prFetchAll, true);
    R->SetGetDBKeyList([Keys](const String &, const String &) { return Keys; });
    R->SetSQL(Utf8ToString(SQL));
    R->Open();
    R->InitExtFieldsInfo();
    R->SetToBegin();
    R->GetNextRecord(nullptr);
    EXPECT_NE(R->GetCurrentItem(), nullptr);
    Row().Old = R->GetCurrentItem()->RecordData();
    if (Row().New != nullptr) {
      TData::FreeRecBuf(Row().New);
    }
    Row().New = R->AllocRecBuf();
    std::memcpy(Row().New, Row().Old, static_cast<size_t>(R->RecordSize()));
    Row().Base = Utf8ToString(SQL);
    return R;
  }

  // Run: Text on the server with each occurrence's value (old or new buffer) bound to its
  // marker; the rows it touched or returned.
  Integer Run(TPgSQLRecordSet &R, const TDASQLGenerator &G, const String &Text, TDAParamsInfo &Info) {
    auto Cmd = std::make_unique<TPgSQLCommand>();
    Cmd->SetConnection(C.get());
    Cmd->SetProp(prScanParams, false);
    Cmd->SetSQL(Text);
    for (Integer I = 0; I < Info.Count(); ++I) {
      TDAParamInfo &P = *Info.GetItem(I);
      TParamDesc *D = Cmd->AddParam();
      Variant V;
      R.GetFieldAsVariant(*P.FieldDesc, P.Old ? Row().Old : Row().New, V);
      D->SetDataType(P.FieldDesc->DataType() == dtExtWStr ? dtWStr : P.FieldDesc->DataType());
      D->SetValue(V);
      const Integer Offset = G.GetParamOffset(P);
      Cmd->AddParamPosition(P.ParamName, Offset + P.StartPosition, Offset + P.EndPosition, D);
    }
    Cmd->Execute();
    return Cmd->RowsAffected();
  }

  std::string Suffix;
  std::unique_ptr<TPgSQLConnection> C;
  std::vector<std::string> Drops;
};

INSTANTIATE_TEST_SUITE_P(Roles, PgSQLGenerator,
                         ::testing::Values(TRoleCase{"Redshift", true}, TRoleCase{"PostgreSQL", false}),
                         [](const ::testing::TestParamInfo<TRoleCase> &I) { return std::string(I.param.Name); });

// Every row statement for a table and a column named with a quote, a blank and mixed case:
// the exact text, then its run on the server.
TEST_P(PgSQLGenerator, RowStatementsTextAndRun) {
  const std::string Table = "gen \"\"Q\"\" Tab_" + Suffix;  // as written inside quotes
  const std::string T = "\"" + Table + "\"";
  const String TS = Utf8ToString(T);
  Drops.push_back("DROP TABLE IF EXISTS " + T);
  Psql("CREATE TABLE " + T + " (\"Id\" int PRIMARY KEY, \"my \"\"col\"\"\" varchar(20), n int)");
  Psql("INSERT INTO " + T + " VALUES (1, 'it''s ' || chr(92) || ' one', 10), (2, NULL, 20)");
  auto R = Open("SELECT * FROM " + T + " ORDER BY 1", u"Id");
  ASSERT_EQ(R->Fields().Count(), 3);
  TCustomPgSQLGenerator G(SQLGeneratorServiceClass<TTestService>());
  G.SetIRecordSet(R.get());

  const String Cond = u"WHERE\r\n  \"Id\" = ";
  struct TCase {
    const char *Name;
    _TStatementType Type;
    String Text;
    Integer Params;
    Integer Rows;  // rows touched or returned
  };
  const bool Rs = GetParam().Redshift;
  const TCase Cases[] = {
      {"refresh", _TStatementType::_stRefresh,
       u"SELECT \"Id\" AS _0, \"my \"\"col\"\"\" AS _1, n AS _2 FROM " + TS + u"\r\n" + Cond + u"$1", 1, 1},
      {"refresh quick", _TStatementType::_stRefreshQuick, u"SELECT * FROM " + TS + u"\r\nWHERE \"Id\" = $1  ORDER BY 1",
       1, 1},
      {"refresh check deleted", _TStatementType::_stRefreshCheckDeleted,
       u"SELECT \"Id\" FROM " + TS + u" ORDER BY \"Id\"", 0, 2},
      {"lock", _TStatementType::_stLock,
       Rs ? String() : u"SELECT * FROM " + TS + u"\r\n" + Cond + u"$1\r\nFOR UPDATE NOWAIT", Rs ? 0 : 1, 1},
      {"update", _TStatementType::_stUpdate,
       u"UPDATE " + TS + u"\r\nSET\r\n  \"Id\" = $1, \"my \"\"col\"\"\" = $2, n = $3\r\n" + Cond + u"$4", 4, 1},
      // From here the row as updated is the old row.
      {"delete", _TStatementType::_stDelete, u"DELETE FROM " + TS + u"\r\n" + Cond + u"$1", 1, 1},
      {"insert", _TStatementType::_stInsert,
       u"INSERT INTO " + TS + u"\r\n  (\"Id\", \"my \"\"col\"\"\", n)\r\nVALUES\r\n  ($1, $2, $3)", 3, 1},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (Case.Type == _TStatementType::_stUpdate) {
      // The new values of row 1: a new key and a text with a quote and a backslash.
      R->PutFieldAsVariant(*R->Fields()[0], Row().New, Variant(Integer(7)));
      R->PutFieldAsVariant(*R->Fields()[1], Row().New, Variant(String(u"o'k \\ \"x\"")));
    }
    TDAParamsInfo Info;
    const String Text = G.GenerateSQL(Info, Case.Type, false, -1);
    EXPECT_EQ(Show(Text), Show(Case.Text));
    EXPECT_EQ(Info.Count(), Case.Params);
    if (Text.empty()) {
      continue;
    }
    // Each occurrence covers its marker in the text.
    for (Integer I = 0; I < Info.Count(); ++I) {
      const TDAParamInfo &P = *Info.GetItem(I);
      const Integer Offset = G.GetParamOffset(P);
      EXPECT_EQ(Show(Text.substr(static_cast<size_t>(Offset + P.StartPosition - 1),
                                 static_cast<size_t>(P.EndPosition - P.StartPosition))),
                "$" + std::to_string(I + 1));
    }
    if (Case.Type == _TStatementType::_stRefresh || Case.Type == _TStatementType::_stRefreshQuick ||
        Case.Type == _TStatementType::_stRefreshCheckDeleted || Case.Type == _TStatementType::_stLock) {
      auto Q = std::make_unique<TPgSQLRecordSet>();
      Q->SetConnection(C.get());
      Q->SetProp(prFetchAll, true);
      Q->GetCommand().SetProp(prScanParams, false);
      Q->SetSQL(Text);
      for (Integer I = 0; I < Info.Count(); ++I) {
        TDAParamInfo &P = *Info.GetItem(I);
        TParamDesc *D = Q->GetCommand().AddParam();
        Variant V;
        R->GetFieldAsVariant(*P.FieldDesc, P.Old ? Row().Old : Row().New, V);
        D->SetDataType(dtInt32);
        D->SetValue(V);
      }
      Q->Open();
      EXPECT_EQ(Q->RecordCount(), Case.Rows);
      continue;
    }
    EXPECT_EQ(Run(*R, G, Text, Info), Case.Rows);
    if (Case.Type == _TStatementType::_stUpdate) {
      EXPECT_EQ(PsqlValue("SELECT \"my \"\"col\"\"\" FROM " + T + " WHERE \"Id\" = 7"), "o'k \\ \"x\"");
      Row().Old = Row().New;
    }
  }
  // After delete and insert: row 7 again with the new values, and row 2.
  EXPECT_EQ(PsqlValue("SELECT string_agg(\"Id\" || ':' || coalesce(\"my \"\"col\"\"\", '-'), ',' ORDER BY \"Id\") "
                      "FROM " +
                      T),
            "2:-,7:o'k \\ \"x\"");
}

// An update of the modified fields only: none changed gives no statement, one changed sets
// that field alone.
TEST_P(PgSQLGenerator, UpdateOfModifiedFieldsOnly) {
  const std::string T = "\"Gen M_" + Suffix + "\"";
  const String TS = Utf8ToString(T);
  Drops.push_back("DROP TABLE IF EXISTS " + T);
  Psql("CREATE TABLE " + T + " (\"Id\" int PRIMARY KEY, v varchar(10), n int)");
  Psql("INSERT INTO " + T + " VALUES (1, 'a', 10)");
  auto R = Open("SELECT * FROM " + T, u"Id");
  TCustomPgSQLGenerator G(SQLGeneratorServiceClass<TTestService>());
  G.SetIRecordSet(R.get());

  TDAParamsInfo None;
  EXPECT_EQ(Show(G.GenerateSQL(None, _TStatementType::_stUpdate, true, -1)), "");
  EXPECT_EQ(None.Count(), 0);

  R->PutFieldAsVariant(*R->Fields()[2], Row().New, Variant(Integer(30)));
  TDAParamsInfo One;
  const String Text = G.GenerateSQL(One, _TStatementType::_stUpdate, true, -1);
  EXPECT_EQ(Show(Text), Show(u"UPDATE " + TS + u"\r\nSET\r\n  n = $1\r\nWHERE\r\n  \"Id\" = $2"));
  ASSERT_EQ(One.Count(), 2);
  EXPECT_EQ(Run(*R, G, Text, One), 1);
  EXPECT_EQ(PsqlValue("SELECT v || n FROM " + T), "a30");
}

// The statements about a whole query or table, and the three of smart fetch, on a table of
// 5 rows: the exact text and what the server answers to it.
TEST_P(PgSQLGenerator, QueryAndSmartFetchStatements) {
  const std::string T = "\"Gen Q_" + Suffix + "\"";
  const String TS = Utf8ToString(T);
  Drops.push_back("DROP TABLE IF EXISTS " + T);
  Psql("CREATE TABLE " + T + " (\"Id\" int PRIMARY KEY, v varchar(10))");
  Psql("INSERT INTO " + T + " SELECT i, 'v' || i FROM generate_series(1, 5) i");
  const std::string Base = "SELECT * FROM " + T + " WHERE \"Id\" > 1 ORDER BY 1";
  auto R = Open(Base, u"Id");
  TCustomPgSQLGenerator G(SQLGeneratorServiceClass<TTestService>());
  G.SetIRecordSet(R.get());

  // RunQuery: the rows Text returns, with the values of Params bound by the occurrences.
  auto RunQuery = [&](const String &Text, TDAParamsInfo *Info) -> Integer {
    auto Q = std::make_unique<TPgSQLRecordSet>();
    Q->SetConnection(C.get());
    Q->SetProp(prFetchAll, true);
    Q->GetCommand().SetProp(prScanParams, false);
    Q->SetSQL(Text);
    for (Integer I = 0; Info != nullptr && I < Info->Count(); ++I) {
      TDAParamInfo &P = *Info->GetItem(I);
      TParamDesc *D = Q->GetCommand().AddParam();
      D->SetDataType(P.ParamRef->GetDataType());
      D->SetValue(P.ParamRef->GetValue());
      Q->GetCommand().AddParamPosition(P.ParamName, P.StartPosition, P.EndPosition, D);
    }
    Q->Open();
    return Q->RecordCount();
  };

  struct TCase {
    const char *Name;
    String Text;
    String Expected;
    Integer Rows;  // -1: not a query
  };
  Row().Base = Utf8ToString(Base) + u" FOR UPDATE";
  const String Count = G.GenerateRecCountSQL(true);
  Row().Base = Utf8ToString(Base);
  G.SetLimit(3);
  const String Limited = G.GenerateTableSQL(TS, u" \"Id\" ");
  G.SetLimit(-1);
  G.SetOffset(4);
  const String Offset = G.GenerateTableSQL(TS, u"  ");
  const TCase Cases[] = {
      {"record count without ORDER BY and FOR", Count,
       u"SELECT count(*) FROM (\rSELECT * FROM " + TS + u" WHERE \"Id\" > 1\r) t", 1},
      {"table with limit", Limited, u"SELECT * FROM " + TS + u"\r\nORDER BY \"Id\"\r\n LIMIT 3", 3},
      {"table with offset", Offset, u"SELECT * FROM " + TS + u"\r\n OFFSET 4", 1},
      {"empty table", G.GenerateEmptyTableSQL(u"a b"), u"TRUNCATE TABLE a b", -1},
      {"meta info", G.GenerateSmartFetchMetaInfoSQL(),
       u"SELECT * FROM " + TS + u" WHERE (\"Id\" > 1) AND 1=0  ORDER BY 1", 0},
      {"keys only", G.GenerateSmartFetchKeyOnlySQL({}), u"SELECT \"Id\" FROM " + TS + u" WHERE \"Id\" > 1 ORDER BY 1",
       4},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Show(Case.Text), Show(Case.Expected));
    if (Case.Rows >= 0) {
      EXPECT_EQ(RunQuery(Case.Text, nullptr), Case.Rows);
    }
  }

  // Data by key: two rows of the key-only result, one of them with a null key, select by
  // "$n" markers numbered behind the query's own parameters.
  TSmartFetchInfo Info;
  R->GetKeyFieldDescs(Info.KeyFieldDescs);
  ASSERT_EQ(Info.KeyFieldDescs.size(), 1u);
  G.PrepareSmartFetchDataByKeySQL(R->GetCommand().SQL(), Info);
  TDAParamsInfo Params;
  const String ByKey = G.GenerateSmartFetchDataByKeySQL(Info, Params, R->GetFirstItem(), 2);
  EXPECT_EQ(Show(ByKey),
            Show(u"SELECT * FROM " + TS + u" WHERE (\"Id\" > 1) AND ((\"Id\"=$1) OR (\"Id\"=$2))  ORDER BY 1"));
  ASSERT_EQ(Params.Count(), 2);
  EXPECT_EQ(R->GetCommand().Params().Count(), 2);
  EXPECT_EQ(RunQuery(ByKey, &Params), 2);

  // A table whose key the catalog does not know, nor the query.
  auto NoKey = Open(Base, String());
  TCustomPgSQLGenerator G2(SQLGeneratorServiceClass<TTestService>());
  G2.SetIRecordSet(NoKey.get());
  try {
    G2.GenerateSmartFetchKeyOnlySQL({});
    ADD_FAILURE() << "no error";
  } catch (const ESmartFetchError &E) {
    EXPECT_EQ(StringToUtf8(E.Message()), "Key fields not found");
  }
}

}  // namespace
}  // namespace qn
