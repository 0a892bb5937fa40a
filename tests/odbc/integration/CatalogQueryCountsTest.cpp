// How many catalog queries the driver sends of its own, counted in the test server's log of
// the session (every statement logged), through the real unixODBC Driver Manager: the
// information about result columns (base names, keys, nullability) is read when the
// application first asks for it, once per table and session, again after this session
// changes the catalog; the catalog functions read none; SQLDescribeParam reads a marker's
// column once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/OdbcTestSupport.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::FromWide;
using test::Utf8;
using test::Wide;

struct TDmCalls {
  static const TDmCalls &Get() {
    static const auto *M = new TDmCalls();  // kept for the process, as the fixture's
    return *M;
  }
  TDmCalls() : Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL) {}
  test::TLoadedLibrary Library;
  template <class F>
  F Fn(const char *Name) const {
    return Library.Get<F>(Name);
  }
  decltype(&::SQLDescribeColW) DescribeColW = Fn<decltype(&::SQLDescribeColW)>("SQLDescribeColW");
  decltype(&::SQLColAttributeW) ColAttributeW = Fn<decltype(&::SQLColAttributeW)>("SQLColAttributeW");
  decltype(&::SQLGetData) GetData = Fn<decltype(&::SQLGetData)>("SQLGetData");
  decltype(&::SQLDescribeParam) DescribeParam = Fn<decltype(&::SQLDescribeParam)>("SQLDescribeParam");
  decltype(&::SQLBindParameter) BindParameter = Fn<decltype(&::SQLBindParameter)>("SQLBindParameter");
  decltype(&::SQLTablesW) TablesW = Fn<decltype(&::SQLTablesW)>("SQLTablesW");
  decltype(&::SQLColumnsW) ColumnsW = Fn<decltype(&::SQLColumnsW)>("SQLColumnsW");
  decltype(&::SQLPrimaryKeysW) PrimaryKeysW = Fn<decltype(&::SQLPrimaryKeysW)>("SQLPrimaryKeysW");
  decltype(&::SQLForeignKeysW) ForeignKeysW = Fn<decltype(&::SQLForeignKeysW)>("SQLForeignKeysW");
  decltype(&::SQLStatisticsW) StatisticsW = Fn<decltype(&::SQLStatisticsW)>("SQLStatisticsW");
  decltype(&::SQLSpecialColumnsW) SpecialColumnsW = Fn<decltype(&::SQLSpecialColumnsW)>("SQLSpecialColumnsW");
  decltype(&::SQLTablePrivilegesW) TablePrivilegesW = Fn<decltype(&::SQLTablePrivilegesW)>("SQLTablePrivilegesW");
  decltype(&::SQLColumnPrivilegesW) ColumnPrivilegesW =
      Fn<decltype(&::SQLColumnPrivilegesW)>("SQLColumnPrivilegesW");
  decltype(&::SQLProceduresW) ProceduresW = Fn<decltype(&::SQLProceduresW)>("SQLProceduresW");
  decltype(&::SQLProcedureColumnsW) ProcedureColumnsW =
      Fn<decltype(&::SQLProcedureColumnsW)>("SQLProcedureColumnsW");
};

// What the driver's own queries look like in the log.
constexpr const char *FieldInfoQuery = "FROM pg_attribute pa";
constexpr const char *MarkerColumnQuery = "CAST(a.atttypid AS varchar)";

class TCatalogQueryCountsTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    Suffix = std::to_string(getpid());
    Pid = Value(u"SELECT pg_backend_pid()");
    ASSERT_FALSE(Pid.empty()) << Diag();
  }
  void TearDown() override {
    if (Stmt != nullptr) {
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
    for (const std::string &D : Drops) {
      Psql(D);
    }
    test::TDmStatementTest::TearDown();
  }
  std::string Table(const std::string &Base) {
    const std::string T = Base + "_" + Suffix;
    Drops.push_back("DROP TABLE IF EXISTS " + T + " CASCADE");
    return T;
  }
  void Exec(const std::string &Sql) {
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString(Sql)))) << Sql << "\n" << Diag();
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }
  // Value: the first column of the first row of Sql, as text.
  std::string Value(std::u16string_view Sql) {
    std::string Out;
    if (SQL_SUCCEEDED(ExecDirect(Sql)) && Dm.SQLFetch(Stmt) == SQL_SUCCESS) {
      char Buffer[128] = {0};
      SQLLEN Length = 0;
      if (SQL_SUCCEEDED(M.GetData(Stmt, 1, SQL_C_CHAR, Buffer, sizeof Buffer, &Length))) {
        Out = Buffer;
      }
    }
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    return Out;
  }

  std::string Text(SQLUSMALLINT Col, SQLUSMALLINT Field) const {
    SQLWCHAR Buffer[256] = {0};
    SQLSMALLINT Length = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(M.ColAttributeW(Stmt, Col, Field, Buffer, sizeof Buffer, &Length, nullptr))) << Diag();
    return Utf8(FromWide(Buffer));
  }
  SQLLEN Number(SQLUSMALLINT Col, SQLUSMALLINT Field) const {
    SQLLEN Out = -1;
    EXPECT_TRUE(SQL_SUCCEEDED(M.ColAttributeW(Stmt, Col, Field, nullptr, 0, nullptr, &Out))) << Diag();
    return Out;
  }
  // DescribedNullable: SQLDescribeColW's nullability of column Col.
  SQLSMALLINT DescribedNullable(SQLUSMALLINT Col) const {
    SQLWCHAR Name[128] = {0};
    SQLSMALLINT NameLength = 0;
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    SQLSMALLINT Nullable = -1;
    EXPECT_TRUE(SQL_SUCCEEDED(M.DescribeColW(Stmt, Col, Name, 128, &NameLength, &Type, &Size, &Digits, &Nullable)))
        << Diag();
    return Nullable;
  }

  // Logged: the statements of this session the server logged that contain Part, up to a
  // mark sent now (so that every statement sent before is in the log).
  std::vector<std::string> Logged(const std::string &Part) {
    const std::string Mark = "qn-mark-" + std::to_string(++Marks) + "-" + Suffix;
    EXPECT_EQ(Value(Utf8ToString("SELECT '" + Mark + "'")), Mark);
    const std::string Tag = "[" + Pid + "]";
    std::vector<std::string> Found;
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
      Found.clear();
      bool Marked = false;
      std::ifstream In(Server().ServerLog);
      std::string Line;
      while (!Marked && std::getline(In, Line)) {
        if (Line.find(Tag) == std::string::npos) {
          continue;
        }
        if (Line.find(Mark) != std::string::npos) {
          Marked = true;
        } else if (Line.find("LOG:  connection received") != std::string::npos) {
          Found.clear();  // an earlier session of the same process id
        } else if (Line.find(Part) != std::string::npos) {
          Found.push_back(Line);
        }
      }
      if (Marked) {
        return Found;
      }
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the mark never reached the server's log";
    return Found;
  }
  size_t Count(const std::string &Part) { return Logged(Part).size(); }

  const TDmCalls &M = TDmCalls::Get();
  std::string Suffix;
  std::string Pid;
  int Marks = 0;
  std::vector<std::string> Drops;
};

// A hundred runs of a SELECT ask nothing about its table; the first question about a
// column's origin reads the table once, and later runs and questions read nothing, also on
// another statement; a join reads only the table not read before.
TEST_F(TCatalogQueryCountsTest, ColumnInformationIsReadOnceWhenFirstAskedFor) {
  const std::string T = Table("qc_keyed");
  const std::string U = Table("qc_other");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, v varchar(10) NOT NULL, n int); INSERT INTO " + T +
       " SELECT g, 'v' || g, g FROM generate_series(1, 10) g; CREATE TABLE " + U + " (k int NOT NULL, w int)");
  const std::string Select = "SELECT id, v AS label, n FROM " + T + " WHERE id = 5";
  for (int I = 0; I < 100; ++I) {
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString(Select)))) << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }
  EXPECT_EQ(Count(FieldInfoQuery), 0u) << "nobody asked";

  for (int I = 0; I < 100; ++I) {
    SCOPED_TRACE(I);
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString(Select)))) << Diag();
    EXPECT_EQ(Text(2, SQL_DESC_BASE_COLUMN_NAME), "v");
    EXPECT_EQ(Text(2, SQL_DESC_BASE_TABLE_NAME), T);
    EXPECT_EQ(DescribedNullable(1), SQL_NO_NULLS);
    EXPECT_EQ(DescribedNullable(2), SQL_NO_NULLS);
    EXPECT_EQ(Number(3, SQL_DESC_NULLABLE), SQL_NULLABLE);
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    if (I == 0) {
      ASSERT_EQ(Count(FieldInfoQuery), 1u);
    }
  }
  SQLHANDLE Other = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Other, Utf8ToString(Select)))) << Diag(SQL_HANDLE_STMT, Other);
  SQLLEN Auto = -1;
  EXPECT_TRUE(SQL_SUCCEEDED(M.ColAttributeW(Other, 1, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &Auto)));
  EXPECT_EQ(Auto, SQL_FALSE);
  EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Other), SQL_SUCCESS);
  EXPECT_EQ(Count(FieldInfoQuery), 1u) << "the kept rows answer every later question";
  // Prepared and described before it runs, as applications size their buffers.
  ASSERT_TRUE(SQL_SUCCEEDED(Prepare(Utf8ToString(Select)))) << Diag();
  EXPECT_EQ(DescribedNullable(2), SQL_NO_NULLS);
  EXPECT_EQ(Text(2, SQL_DESC_BASE_COLUMN_NAME), "v");
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(DescribedNullable(1), SQL_NO_NULLS);
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);

  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString("SELECT t.id, u.k FROM " + T + " t JOIN " + U + " u ON u.k = t.id"))))
      << Diag();
  EXPECT_EQ(Text(2, SQL_DESC_BASE_TABLE_NAME), U);
  EXPECT_EQ(DescribedNullable(1), SQL_NULLABLE) << "a join makes every column nullable";
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  const std::vector<std::string> Queries = Logged(FieldInfoQuery);
  ASSERT_EQ(Queries.size(), 2u);
  EXPECT_NE(Queries[1].find("'" + U + "'"), std::string::npos) << Queries[1];
  EXPECT_EQ(Queries[1].find("'" + T + "'"), std::string::npos) << "read before: " << Queries[1];
}

// What this session changes in the catalog is seen at the next question: DDL drops the kept
// rows, a rolled-back change drops them again, and a table made anew by another session is
// known by its new OID in a text parsed after the change.
TEST_F(TCatalogQueryCountsTest, KeptInformationFollowsTheCatalog) {
  const std::string T = Table("qc_changed");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, v int)");
  std::string Select = "SELECT id, v FROM " + T;
  auto Ask = [&](SQLUSMALLINT Col) {
    EXPECT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString(Select)))) << Diag();
    const SQLSMALLINT N = DescribedNullable(Col);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    return N;
  };
  EXPECT_EQ(Ask(2), SQL_NULLABLE);
  Exec("ALTER TABLE " + T + " ALTER COLUMN v SET NOT NULL");
  EXPECT_EQ(Ask(2), SQL_NO_NULLS) << "this session's DDL";
  EXPECT_EQ(Count(FieldInfoQuery), 2u);

  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS)
      << Diag(SQL_HANDLE_DBC, Dbc);
  Exec("ALTER TABLE " + T + " ALTER COLUMN v DROP NOT NULL");
  EXPECT_EQ(Ask(2), SQL_NULLABLE) << "inside the transaction";
  ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Ask(2), SQL_NO_NULLS) << "the rollback undid the change";
  ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  const size_t Before = Count(FieldInfoQuery);
  EXPECT_EQ(Ask(1), SQL_NO_NULLS);
  ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Ask(2), SQL_NO_NULLS);
  EXPECT_EQ(Count(FieldInfoQuery), Before) << "transactions without a change keep what was read";
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);

  // Another session makes the table again with the key on the other column. A text this
  // session parses after that (not one it keeps) describes the new table.
  Psql("DROP TABLE " + T + "; CREATE TABLE " + T + " (id int, v int PRIMARY KEY)");
  Select = "SELECT id, v FROM " + T + " WHERE true";
  EXPECT_EQ(Ask(1), SQL_NULLABLE);
  EXPECT_EQ(Ask(2), SQL_NO_NULLS);
  EXPECT_EQ(Count(FieldInfoQuery), Before + 1);
}

// The catalog functions' own queries over the system catalogs read nothing about their
// result columns: each has no base table, and a base column named as its label.
TEST_F(TCatalogQueryCountsTest, CatalogFunctionsReadNoColumnInformation) {
  const std::string T = Table("qc_cat");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, v varchar(10))");
  const std::vector<SQLWCHAR> Name = Wide(Utf8ToString(T));
  const std::vector<SQLWCHAR> All = Wide(u"%");
  const std::vector<SQLWCHAR> None = Wide(u"");
  const std::vector<SQLWCHAR> Types = Wide(u"TABLE");
  SQLWCHAR *N = const_cast<SQLWCHAR *>(Name.data());
  SQLWCHAR *A = const_cast<SQLWCHAR *>(All.data());
  SQLWCHAR *E = const_cast<SQLWCHAR *>(None.data());
  SQLWCHAR *Ty = const_cast<SQLWCHAR *>(Types.data());
  const struct {
    const char *Name;
    std::function<SQLRETURN()> Call;
  } Cases[] = {
      {"SQLTables of a name", [&] { return M.TablesW(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, Ty, SQL_NTS); }},
      {"SQLTables of the schemas", [&] { return M.TablesW(Stmt, E, 0, A, SQL_NTS, E, 0, nullptr, 0); }},
      {"SQLTables of the types", [&] { return M.TablesW(Stmt, E, 0, E, 0, E, 0, A, SQL_NTS); }},
      {"SQLColumns", [&] { return M.ColumnsW(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, nullptr, 0); }},
      {"SQLPrimaryKeys", [&] { return M.PrimaryKeysW(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS); }},
      {"SQLForeignKeys", [&] {
         return M.ForeignKeysW(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLStatistics",
       [&] { return M.StatisticsW(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK); }},
      {"SQLSpecialColumns",
       [&] {
         return M.SpecialColumnsW(Stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, N, SQL_NTS, SQL_SCOPE_SESSION,
                                  SQL_NULLABLE);
       }},
      {"SQLTablePrivileges", [&] { return M.TablePrivilegesW(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS); }},
      {"SQLColumnPrivileges",
       [&] { return M.ColumnPrivilegesW(Stmt, nullptr, 0, nullptr, 0, N, SQL_NTS, A, SQL_NTS); }},
      {"SQLProcedures", [&] { return M.ProceduresW(Stmt, nullptr, 0, nullptr, 0, A, SQL_NTS); }},
      {"SQLProcedureColumns",
       [&] { return M.ProcedureColumnsW(Stmt, nullptr, 0, nullptr, 0, A, SQL_NTS, A, SQL_NTS); }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(SQL_SUCCEEDED(C.Call())) << Diag();
    SQLSMALLINT Columns = 0;
    ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS);
    ASSERT_GT(Columns, 0);
    for (SQLUSMALLINT Col = 1; Col <= static_cast<SQLUSMALLINT>(Columns); ++Col) {
      SCOPED_TRACE(Col);
      EXPECT_EQ(Text(Col, SQL_DESC_BASE_TABLE_NAME), "");
      EXPECT_EQ(Text(Col, SQL_DESC_TABLE_NAME), "");
      EXPECT_EQ(Text(Col, SQL_DESC_BASE_COLUMN_NAME), Text(Col, SQL_DESC_LABEL));
      EXPECT_EQ(DescribedNullable(Col), SQL_NULLABLE);
    }
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  }
  EXPECT_EQ(Count(FieldInfoQuery), 0u);
}

// SQLDescribeParam reads the column a marker stands for once: asked again, on another
// statement of the same text, and through a hundred executions, it asks nothing more, and
// the executions read nothing about the statement's columns; this session's DDL is seen.
TEST_F(TCatalogQueryCountsTest, DescribeParamReadsAMarkersColumnOnce) {
  const std::string T = Table("qc_params");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, v varchar(10) NOT NULL)");
  const std::u16string Insert = Utf8ToString("INSERT INTO " + T + " (id, v) VALUES (?, ?)");
  auto Described = [&](SQLHANDLE H) {
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    SQLSMALLINT Nullable = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(M.DescribeParam(H, 2, &Type, &Size, &Digits, &Nullable))) << Diag(SQL_HANDLE_STMT, H);
    EXPECT_EQ(Type, SQL_VARCHAR);
    return Size;
  };
  ASSERT_TRUE(SQL_SUCCEEDED(Prepare(Insert))) << Diag();
  for (int I = 0; I < 10; ++I) {
    EXPECT_EQ(Described(Stmt), 10u);
  }
  SQLINTEGER Id = 0;
  char V[11] = "value";
  SQLLEN IdLength = 0;
  SQLLEN VLength = SQL_NTS;
  ASSERT_TRUE(SQL_SUCCEEDED(
      M.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLength)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      M.BindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, V, sizeof V, &VLength)));
  for (Id = 1; Id <= 100; ++Id) {
    ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Id << " " << Diag();
  }
  SQLHANDLE Other = nullptr;
  ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  // Described before its markers were bound, the statement was parsed again with their
  // types and stays prepared on the server for the executions after that.
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Other, Utf8ToString("SELECT (SELECT count(*) FROM " + T +
                                                           "), (SELECT count(*) FROM pg_prepared_statements WHERE "
                                                           "statement = 'INSERT INTO " + T +
                                                           " (id, v) VALUES ($1, $2)')"))))
      << Diag(SQL_HANDLE_STMT, Other);
  ASSERT_EQ(Dm.SQLFetch(Other), SQL_SUCCESS);
  SQLINTEGER Rows = 0;
  SQLINTEGER Prepared = 0;
  SQLLEN Length = 0;
  EXPECT_TRUE(SQL_SUCCEEDED(M.GetData(Other, 1, SQL_C_SLONG, &Rows, 0, &Length)));
  EXPECT_TRUE(SQL_SUCCEEDED(M.GetData(Other, 2, SQL_C_SLONG, &Prepared, 0, &Length)));
  EXPECT_EQ(Rows, 100);
  EXPECT_EQ(Prepared, 1);
  Dm.SQLFreeStmt(Other, SQL_CLOSE);
  std::vector<SQLWCHAR> Text = Wide(Insert);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLPrepareW(Other, Text.data(), SQL_NTS))) << Diag(SQL_HANDLE_STMT, Other);
  EXPECT_EQ(Described(Other), 10u);
  EXPECT_EQ(Count(MarkerColumnQuery), 1u);
  EXPECT_EQ(Count(FieldInfoQuery), 0u);

  Exec("ALTER TABLE " + T + " ALTER COLUMN v TYPE varchar(20)");
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLPrepareW(Other, Text.data(), SQL_NTS))) << Diag(SQL_HANDLE_STMT, Other);
  EXPECT_EQ(Described(Other), 20u);
  EXPECT_EQ(Count(MarkerColumnQuery), 2u);
  EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Other), SQL_SUCCESS);
}

// Asked for while the rows of a large result are still coming, in and outside a
// transaction, the information is read between two fetches and no row is lost.
TEST_F(TCatalogQueryCountsTest, InformationAskedForWhileRowsStreamLosesNoRow) {
  const std::string T = Table("qc_stream");
  Psql("CREATE TABLE " + T + " (id int PRIMARY KEY, pad varchar(200) NOT NULL); INSERT INTO " + T +
       " SELECT g, repeat('x', 200) FROM generate_series(1, 3000) g");
  for (const bool Manual : {false, true}) {
    SCOPED_TRACE(Manual ? "in a transaction" : "auto-commit");
    ASSERT_EQ(Dm.SQLSetConnectAttrW(
                  Dbc, SQL_ATTR_AUTOCOMMIT,
                  reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(Manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON)),
                  0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString("SELECT id, pad FROM " + T + " ORDER BY id")))) << Diag();
    SQLINTEGER Expected = 0;
    auto FetchRow = [&] {
      SQLINTEGER Id = 0;
      SQLLEN Length = 0;
      if (Dm.SQLFetch(Stmt) != SQL_SUCCESS) {
        return false;
      }
      EXPECT_TRUE(SQL_SUCCEEDED(M.GetData(Stmt, 1, SQL_C_SLONG, &Id, 0, &Length)));
      EXPECT_EQ(Id, ++Expected);
      return true;
    };
    for (int I = 0; I < 10; ++I) {
      ASSERT_TRUE(FetchRow()) << Diag();
    }
    EXPECT_EQ(Text(2, SQL_DESC_BASE_COLUMN_NAME), "pad");
    EXPECT_EQ(DescribedNullable(2), SQL_NO_NULLS);
    while (FetchRow()) {
    }
    EXPECT_EQ(Expected, 3000);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    if (Manual) {
      ASSERT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, Dbc);
    }
  }
  ASSERT_EQ(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);
  EXPECT_EQ(Count(FieldInfoQuery), 1u);
}

}  // namespace
}  // namespace qn
