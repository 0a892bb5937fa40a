// Extended field information against the real server, through a role posing as Redshift
// (server version 8.0: the query without sequences, identity and generated columns) and
// the plain PostgreSQL role (version 15: the full query): the table, real name, key,
// nullability and identity of the columns of selects over tables with keys, NOT NULL
// columns, indexes, views, joins, aliases, schemas and a name with a quote and a
// backslash. psql creates the tables, so the catalog the query reads is the server's own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

struct TRoleCase {
  const char *Name;
  bool Redshift;
};

// TFieldFacts: what a field says after the information was applied.
struct TFieldFacts {
  std::string Table;  // the table info's name, "" without one
  std::string ActualName;
  bool Key = false;
  bool Nullable = true;
  bool Required = false;
  bool AutoIncrement = false;
  bool Generated = false;
  bool operator==(const TFieldFacts &) const = default;
};

std::ostream &operator<<(std::ostream &Out, const TFieldFacts &F) {
  return Out << "{table=" << F.Table << " actual=" << F.ActualName << " key=" << F.Key << " nullable=" << F.Nullable
             << " required=" << F.Required << " auto=" << F.AutoIncrement << " generated=" << F.Generated << "}";
}

class PgExtFieldsInfo : public test::TTestServerTest, public ::testing::WithParamInterface<TRoleCase> {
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
    for (const std::string &Drop : Drops) {
      Psql(Drop);
    }
    for (const std::string &Drop : OwnerDrops) {
      test::RunPsql(Server(), Server().Scram, Drop);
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
  // Table: a name of this test and role; dropped at the end.
  std::string Table(const std::string &Base) {
    const std::string T = Base + "_" + Suffix;
    Drops.push_back("DROP TABLE IF EXISTS " + T + " CASCADE");
    return T;
  }

  // Open: the record set of SQL opened as the driver's statements open theirs.
  std::unique_ptr<TPgSQLRecordSet> Open(const std::string &SQL, bool FetchAll = false) {
    auto R = std::make_unique<TPgSQLRecordSet>();
    R->SetConnection(C.get());
    R->SetProp(prExtendedFieldsInfo, true);
    R->SetProp(prOIDAsInt, true);
    R->SetProp(prFetchAll, FetchAll);
    R->SetSQL(Utf8ToString(SQL));
    R->Open();
    return R;
  }

  static TFieldFacts Facts(TPgSQLRecordSet &R, Integer I) {
    auto &F = dynamic_cast<TPgSQLFieldDesc &>(*R.Fields()[I]);
    TFieldFacts Out;
    Out.Table = F.TableInfo() != nullptr ? StringToUtf8(F.TableInfo()->TableName()) : std::string();
    Out.ActualName = StringToUtf8(F.ActualName());
    Out.Key = F.IsKey();
    Out.Nullable = F.Nullable();
    Out.Required = F.Required();
    Out.AutoIncrement = F.IsAutoIncrement();
    Out.Generated = F.IsGenerated();
    return Out;
  }

  // InfoQueries: the extended field information queries this connection's session logged.
  std::vector<std::string> InfoQueries(size_t Least) {
    std::vector<std::string> Found;
    const std::string Tag = "[" + std::to_string(C->GetProcessID()) + "]";
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
      Found.clear();
      std::ifstream In(Server().ServerLog);
      std::string Line;
      while (std::getline(In, Line)) {
        if (Line.find(Tag) == std::string::npos) {
          continue;
        }
        if (Line.find("LOG:  connection received") != std::string::npos) {
          Found.clear();
        } else if (Line.find("FROM pg_attribute pa") != std::string::npos) {
          Found.push_back(Line);
        }
      }
      if (Found.size() >= Least) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return Found;
  }

  std::string Suffix;
  std::unique_ptr<TPgSQLConnection> C;
  std::vector<std::string> Drops;
  std::vector<std::string> OwnerDrops;  // as the role that may create schemas
};

INSTANTIATE_TEST_SUITE_P(Roles, PgExtFieldsInfo,
                         ::testing::Values(TRoleCase{"Redshift", true}, TRoleCase{"PostgreSQL", false}),
                         [](const ::testing::TestParamInfo<TRoleCase> &I) { return std::string(I.param.Name); });

// A column is a key only by the primary key: a unique or a plain index makes none. NOT NULL
// columns are not nullable and required, unless the server fills them.
TEST_P(PgExtFieldsInfo, KeysNullabilityAndIdentityOfOneTable) {
  const std::string T = Table("efi_one");
  Psql("CREATE TABLE " + T +
       " (id int PRIMARY KEY, code varchar(10) NOT NULL UNIQUE, note text, n int, s serial, "
       "d int NOT NULL DEFAULT 5)");
  Psql("CREATE INDEX " + T + "_n ON " + T + " (n)");
  auto R = Open("SELECT id, code, note, n, s, d, id + 1 AS e FROM " + T);
  ASSERT_EQ(R->Fields().Count(), 7);
  const std::string Tab = T;
  const TFieldFacts Expected[] = {
      {Tab, "id", true, false, true, false, false},
      {Tab, "code", false, false, true, false, false},
      {Tab, "note", false, true, false, false, false},
      {Tab, "n", false, true, false, false, false},
      {Tab, "s", false, false, false, true, false},
      {Tab, "d", false, false, true, false, false},
      // An expression has no column: on Redshift it is taken to be of the one table.
      {GetParam().Redshift ? Tab : "", "e", false, true, false, false, false},
  };
  for (Integer I = 0; I < 7; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Facts(*R, I), Expected[I]);
  }
  auto &D = dynamic_cast<TRkFieldDesc &>(*R->Fields()[5]);
  EXPECT_EQ(D.DefaultExpr(), u"5");
  EXPECT_EQ(R->ExtFieldsInfoNeed(), TNeedExtFieldsInfo::efiNotNeed);
  // Redshift reports version 8.0: no sequences or identity columns in the query.
  const std::vector<std::string> Logged = InfoQueries(1);
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_EQ(Logged[0].find("WITH seq AS (") != std::string::npos, !GetParam().Redshift) << Logged[0];
  EXPECT_EQ(Logged[0].find("information_schema.columns") != std::string::npos, !GetParam().Redshift);
  EXPECT_EQ(Logged[0].find("pi.indkey[15]") != std::string::npos, GetParam().Redshift);
}

// An alias keeps its label; the information gives the real column and its table. A join
// makes every column nullable, whatever the tables say; a table read twice keeps each
// column with the copy its prefix names.
TEST_P(PgExtFieldsInfo, AliasesJoinsAndSelfJoins) {
  const std::string A = Table("efi_a");
  const std::string B = Table("efi_b");
  Psql("CREATE TABLE " + A + " (id int PRIMARY KEY, name varchar(20) NOT NULL); CREATE TABLE " + B +
       " (id int PRIMARY KEY, a_id int NOT NULL, x int)");
  {
    auto R = Open("SELECT id AS k, name AS label FROM " + A);
    EXPECT_EQ(StringToUtf8(R->Fields()[0]->Name()), "k");
    EXPECT_EQ(Facts(*R, 0), (TFieldFacts{A, "id", true, false, true}));
    EXPECT_EQ(Facts(*R, 1), (TFieldFacts{A, "name", false, false, true}));
  }
  {
    auto R = Open("SELECT p.id, p.name, c.a_id, c.x FROM " + A + " p JOIN " + B + " c ON c.a_id = p.id");
    EXPECT_EQ(Facts(*R, 0), (TFieldFacts{A, "id", true, true, true}));
    EXPECT_EQ(Facts(*R, 1), (TFieldFacts{A, "name", false, true, true}));
    EXPECT_EQ(Facts(*R, 2), (TFieldFacts{B, "a_id", false, true, true}));
    EXPECT_EQ(Facts(*R, 3), (TFieldFacts{B, "x", false, true, false}));
  }
  {
    auto R = Open("SELECT m.id AS mine, o.id AS other FROM " + A + " m, " + A + " o");
    ASSERT_EQ(R->TablesInfo().Count(), 2);
    auto &Mine = dynamic_cast<TRkFieldDesc &>(*R->Fields()[0]);
    auto &Other = dynamic_cast<TRkFieldDesc &>(*R->Fields()[1]);
    EXPECT_EQ(Mine.TableInfo(), R->TablesInfo()[0]);
    EXPECT_EQ(Other.TableInfo(), R->TablesInfo()[1]);
    EXPECT_TRUE(Mine.IsKey());
    EXPECT_TRUE(Other.IsKey());
  }
}

// The columns of a view belong to the view: the server names it as their origin, and a
// view has neither keys nor NOT NULL columns.
TEST_P(PgExtFieldsInfo, ViewColumnsKeepTheirDescription) {
  const std::string T = Table("efi_base");
  const std::string V = "efi_view_" + Suffix;
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, v int NOT NULL); CREATE VIEW " + V + " AS SELECT id, v FROM " + T);
  Drops.insert(Drops.begin(), "DROP VIEW IF EXISTS " + V);
  auto R = Open("SELECT id, v FROM " + V);
  for (Integer I = 0; I < 2; ++I) {
    SCOPED_TRACE(I);
    const TFieldFacts F = Facts(*R, I);
    EXPECT_FALSE(F.Key);
    EXPECT_TRUE(F.Nullable);
    EXPECT_EQ(F.Table, V);
  }
}

// A qualified name reads its own schema's table; an unqualified one the current schema's.
TEST_P(PgExtFieldsInfo, TheSchemaOfAQualifiedNameDecides) {
  const std::string S = "efi_s_" + Suffix;
  const std::string T = Table("efi_twin");
  // Only the Redshift-posing role may create schemas in the test database.
  const test::TPsqlResult Made =
      test::RunPsql(Server(), Server().Scram, "CREATE SCHEMA " + S + "; GRANT ALL ON SCHEMA " + S + " TO PUBLIC");
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  Psql("CREATE TABLE " + S + "." + T + " (a int PRIMARY KEY, b int); CREATE TABLE " + T +
       " (a int, b int PRIMARY KEY)");
  OwnerDrops.push_back("DROP SCHEMA IF EXISTS " + S + " CASCADE");
  {
    auto R = Open("SELECT a, b FROM " + S + "." + T);
    EXPECT_TRUE(Facts(*R, 0).Key);
    EXPECT_FALSE(Facts(*R, 1).Key);
    EXPECT_EQ(Facts(*R, 0).Table, S + "." + T);
  }
  {
    auto R = Open("SELECT a, b FROM " + T);
    EXPECT_FALSE(Facts(*R, 0).Key);
    EXPECT_TRUE(Facts(*R, 1).Key);
  }
}

// The names go into the query as literals: a quote and a backslash in a table name neither
// break the query nor let it read another table.
TEST_P(PgExtFieldsInfo, NamesWithQuotesAndBackslashesAreLiterals) {
  const std::string Name = "efi'q\\b_" + Suffix;
  const std::string Quoted = "\"" + Name + "\"";
  Drops.push_back("DROP TABLE IF EXISTS " + Quoted);
  Psql("CREATE TABLE " + Quoted + " (id int PRIMARY KEY, v int NOT NULL)");
  auto R = Open("SELECT id, v FROM " + Quoted);
  EXPECT_EQ(Facts(*R, 0), (TFieldFacts{Quoted, "id", true, false, true}));
  EXPECT_EQ(Facts(*R, 1), (TFieldFacts{Quoted, "v", false, false, true}));
  const std::vector<std::string> Logged = InfoQueries(1);
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_NE(Logged[0].find("pc.relname = 'efi''q\\\\b_"), std::string::npos) << Logged[0];
}

// Without a table there is nothing to ask: a constant select runs no query, and fields
// keep their description.
TEST_P(PgExtFieldsInfo, ASelectWithoutTablesRunsNoQuery) {
  auto R = Open("SELECT 1 AS one, 'x' AS two");
  EXPECT_EQ(Facts(*R, 0), (TFieldFacts{"", "one"}));
  EXPECT_EQ(R->TablesInfo().Count(), 0);
  auto Probe = Open("SELECT 1 FROM pg_class WHERE false");
  EXPECT_EQ(InfoQueries(1).size(), 1u) << "only the probe's";
}

// The information is read once per table and session: an open of the same table again asks
// nothing, until this session changes the catalog; then the key it added is seen.
TEST_P(PgExtFieldsInfo, OneReadPerTableUntilTheSessionChangesTheCatalog) {
  const std::string T = Table("efi_again");
  Psql("CREATE TABLE " + T + " (id int, v int)");
  auto R = Open("SELECT id, v FROM " + T);
  EXPECT_FALSE(Facts(*R, 0).Key);
  R->Close();
  R->Open();
  EXPECT_FALSE(Facts(*R, 0).Key);
  R->Close();
  EXPECT_EQ(InfoQueries(1).size(), 1u) << "the second open reads the kept rows";
  C->ExecuteSQL(Utf8ToString("ALTER TABLE " + T + " ADD PRIMARY KEY (id)"));
  R->Open();
  EXPECT_TRUE(Facts(*R, 0).Key);
  EXPECT_FALSE(Facts(*R, 0).Nullable);
  EXPECT_EQ(InfoQueries(2).size(), 2u);
}

// A select sent as a simple query is described only once it runs: the information is
// asked for while its rows stream, and read once the first block is in, in and outside a
// transaction; every row is still read.
TEST_P(PgExtFieldsInfo, InformationAskedWhileRowsStreamComesAfterTheFirstBlock) {
  const std::string T = Table("efi_stream");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, pad varchar(200) NOT NULL); INSERT INTO " + T +
       " SELECT g, repeat('x', 200) FROM generate_series(1, 3000) g");
  for (bool InTransaction : {false, true}) {
    SCOPED_TRACE(InTransaction ? "in a transaction" : "outside");
    if (InTransaction) {
      C->GetInternalTransaction().StartTransaction();
    }
    auto R = std::make_unique<TPgSQLRecordSet>();
    R->SetConnection(C.get());
    R->SetProp(prExtendedFieldsInfo, true);
    R->SetProp(prFetchAll, false);
    R->SetProp(prFetchRows, 25);
    // Held cursors go as simple queries.
    R->SetProp(prCursorWithHold, true);
    R->SetSQL(Utf8ToString("SELECT id, pad FROM " + T + " ORDER BY id"));
    R->Open();
    EXPECT_EQ(R->ExtFieldsInfoNeed(), TNeedExtFieldsInfo::efiNotNeed);
    EXPECT_EQ(Facts(*R, 0), (TFieldFacts{T, "id", true, false, true}));
    EXPECT_EQ(Facts(*R, 1), (TFieldFacts{T, "pad", false, false, true}));
    Integer Rows = 0;
    for (R->GetNextRecord(nullptr); !R->Eof(); R->GetNextRecord(nullptr)) {
      ++Rows;
    }
    EXPECT_EQ(Rows, 3000);
    R->Close();
    if (InTransaction) {
      C->GetInternalTransaction().Commit();
    }
  }
}

// Identity and generated columns are a version 10 matter: the full query sees an identity
// column as filled by the server (so not required) and a generated column as generated;
// the Redshift form knows only defaults, so the same columns are plain NOT NULL ones.
TEST_P(PgExtFieldsInfo, IdentityAndGeneratedColumnsByServerVersion) {
  const std::string T = Table("efi_ident");
  Psql("CREATE TABLE " + T +
       " (g int GENERATED ALWAYS AS IDENTITY, h bigint GENERATED BY DEFAULT AS IDENTITY, n int, "
       "twice int GENERATED ALWAYS AS (n * 2) STORED)");
  auto R = Open("SELECT g, h, n, twice FROM " + T);
  const bool Full = !GetParam().Redshift;
  EXPECT_EQ(Facts(*R, 0), (TFieldFacts{T, "g", false, false, !Full, Full, false}));
  EXPECT_EQ(Facts(*R, 1), (TFieldFacts{T, "h", false, false, !Full, Full, false}));
  EXPECT_EQ(Facts(*R, 2), (TFieldFacts{T, "n", false, true, false, false, false}));
  EXPECT_EQ(Facts(*R, 3), (TFieldFacts{T, "twice", false, true, false, false, Full}));
}

// Without table OIDs in the description (protocol 2.0) the rows are matched by name
// through the select list, a star giving one column per row of its table.
TEST_P(PgExtFieldsInfo, WithoutTableOidsColumnsAreMatchedByName) {
  const std::string T = Table("efi_names");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, note text, d int NOT NULL DEFAULT 7)");
  for (const std::string &Select : {"SELECT * FROM " + T, "SELECT id AS k, note, d FROM " + T}) {
    SCOPED_TRACE(Select);
    auto R = std::make_unique<TPgSQLRecordSet>();
    R->SetConnection(C.get());
    R->SetSQL(Utf8ToString(Select));
    R->Open();
    TRkTablesInfo Tables;
    C->GetSQLInfo().ParseTablesInfo(Utf8ToString(Select), Tables);
    ASSERT_EQ(Tables.Count(), 1);
    std::unique_ptr<TRkRecordSet> Info = C->OpenRecordSet(TPgSQLRecordSet::BuildExtFieldsInfoSQL(
        C->GetSQLInfo(), Tables, C->VersionIsEqualOrHigher(8, 1), C->VersionIsEqualOrHigher(10, 0)));
    ASSERT_NE(Info, nullptr);
    std::unique_ptr<TRkColumnsInfo> Columns = R->PgCommand().GetColumnsInfo(Tables);
    TPgSQLRecordSet::AssignExtFieldsInfo(*Info, *Columns, Tables, R->Fields(), false, GetParam().Redshift);
    C->ReleaseRecordSet(Info);
    for (Integer I = 0; I < 3; ++I) {
      EXPECT_EQ(dynamic_cast<TRkFieldDesc &>(*R->Fields()[I]).TableInfo(), Tables[0]) << I;
    }
    EXPECT_EQ(Facts(*R, 0).ActualName, "id");
    EXPECT_FALSE(Facts(*R, 0).Nullable);
    EXPECT_TRUE(Facts(*R, 0).Required);
    EXPECT_TRUE(Facts(*R, 1).Nullable);
    EXPECT_FALSE(Facts(*R, 1).Required);
    EXPECT_TRUE(Facts(*R, 2).Required);
    EXPECT_EQ(dynamic_cast<TRkFieldDesc &>(*R->Fields()[2]).DefaultExpr(), u"7");
  }
}

// Prepared on its own, a select reads the information at once, before it runs.
TEST_P(PgExtFieldsInfo, APreparedSelectHasItsInformationBeforeItRuns) {
  const std::string T = Table("efi_prep");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, v int)");
  auto R = std::make_unique<TPgSQLRecordSet>();
  R->SetConnection(C.get());
  R->SetProp(prExtendedFieldsInfo, true);
  R->SetSQL(Utf8ToString("SELECT id, v FROM " + T));
  R->Prepare();
  EXPECT_EQ(R->ExtFieldsInfoNeed(), TNeedExtFieldsInfo::efiNotNeed);
  EXPECT_EQ(Facts(*R, 0), (TFieldFacts{T, "id", true, false, true}));
  R->UnPrepare();
  // Without the property nothing is asked.
  auto Plain = Open("SELECT id, v FROM " + T);
  Plain->Close();
  Plain->SetProp(prExtendedFieldsInfo, false);
  Plain->Open();
  EXPECT_EQ(Facts(*Plain, 0), (TFieldFacts{"", "id"}));
}

}  // namespace
}  // namespace qn
