// Sizes and names the driver describes, used the way DBD::ODBC, node's odbc, PHP and other
// clients use them, through the real unixODBC Driver Manager against the test server:
// parameters bound with the size SQLDescribeParam gives, result buffers sized from
// SQLDescribeCol, the catalog's column sizes and nullability, the ODBC 2 precision.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/OdbcTestSupport.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;

struct TDmSizes {
  static const TDmSizes &Get() {
    static const auto *M = new TDmSizes();  // kept for the process, as the fixture's
    return *M;
  }
  TDmSizes() : Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL) {}
  test::TLoadedLibrary Library;
#define QN_SIZES(Name) decltype(&::Name) Name = Library.Get<decltype(&::Name)>(#Name);
  QN_SIZES(SQLDescribeParam)
  QN_SIZES(SQLBindParameter)
  QN_SIZES(SQLDescribeColW)
  QN_SIZES(SQLColAttributeW)
  QN_SIZES(SQLColAttributesW)
  QN_SIZES(SQLBindCol)
  QN_SIZES(SQLGetData)
  QN_SIZES(SQLColumnsW)
#undef QN_SIZES
};

class TDescribedSizesTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_NE(M.SQLDescribeParam, nullptr);
    Table = "qn_sizes_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (char &C : Table) {
      C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    }
  }
  std::u16string Sql(const std::string &Text) const {
    std::string S = Text;
    for (size_t At; (At = S.find("%t")) != std::string::npos;) {
      S.replace(At, 2, Table);
    }
    return Utf8ToString(S);
  }

  const TDmSizes &M = TDmSizes::Get();
  std::string Table;
};

std::string Repeat(const std::string &Piece, size_t Count) {
  std::string Out;
  Out.reserve(Piece.size() * Count);
  for (size_t I = 0; I < Count; ++I) {
    Out += Piece;
  }
  return Out;
}

// A text marker is described with the length of the column it is stored in or compared
// with, else with the longest text the server takes; a value bound with the described size
// (or a smaller one) is sent whole, and the server judges it.
TEST_F(TDescribedSizesTest, TextParametersAreDescribedByTheirColumnAndSentWhole) {
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
       " (id integer, v varchar(65535), s varchar(10), c char(8), t text)");
  static const struct {
    const char *Sql;
    std::vector<std::pair<SQLSMALLINT, SQLULEN>> Params;  // type, size
  } Cases[] = {
      {"INSERT INTO %t (id, v, s, c) VALUES (?, ?, ?, ?)",
       {{SQL_INTEGER, 10}, {SQL_VARCHAR, 65535}, {SQL_VARCHAR, 10}, {SQL_CHAR, 8}}},
      {"UPDATE %t SET s = ?, v = ? WHERE c = ?", {{SQL_VARCHAR, 10}, {SQL_VARCHAR, 65535}, {SQL_CHAR, 8}}},
      {"SELECT id FROM %t x WHERE x.s = ? AND ? = v", {{SQL_VARCHAR, 10}, {SQL_VARCHAR, 65535}}},
      {"DELETE FROM %t WHERE s = ?", {{SQL_VARCHAR, 10}}},
      {"SELECT ?", {{SQL_VARCHAR, 65535}}},
      {"SELECT id FROM %t WHERE s || ? = 'x'", {{SQL_VARCHAR, 65535}}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Sql);
    ASSERT_EQ(Prepare(Sql(C.Sql)), SQL_SUCCESS) << Diag();
    for (size_t I = 0; I < C.Params.size(); ++I) {
      SCOPED_TRACE(I + 1);
      SQLSMALLINT Type = 0;
      SQLULEN Size = 0;
      ASSERT_EQ(M.SQLDescribeParam(Stmt, static_cast<SQLUSMALLINT>(I + 1), &Type, &Size, nullptr, nullptr),
                SQL_SUCCESS)
          << Diag();
      EXPECT_EQ(Type, C.Params[I].first);
      EXPECT_EQ(Size, C.Params[I].second);
    }
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  }

  // As DBD::ODBC and node bind: SQL_C_CHAR with the described type and size, and with a
  // size smaller than the value (4000, counted in characters while the value has 4002
  // bytes of UTF-8); wide text as pyodbc binds it.
  const std::string Long(65535, 'x');
  const std::string Accents = Repeat("\xC3\xA9", 2001);
  const std::u16string WideLong(65535, u'w');
  static const struct {
    int Id;
    bool Described;
    SQLULEN Size;
    SQLSMALLINT CType;
    const char *Want;  // length and octet_length of the stored value
  } Binds[] = {
      {1, true, 0, SQL_C_CHAR, "65535|65535"},
      {2, false, 4000, SQL_C_CHAR, "2001|4002"},
      {3, false, 100, SQL_C_WCHAR, "65535|65535"},
  };
  ASSERT_EQ(Prepare(Sql("INSERT INTO %t (id, v) VALUES (?, ?)")), SQL_SUCCESS) << Diag();
  for (const auto &B : Binds) {
    SCOPED_TRACE(B.Id);
    SQLSMALLINT Type = SQL_VARCHAR;
    SQLULEN Size = B.Size;
    if (B.Described) {
      ASSERT_EQ(M.SQLDescribeParam(Stmt, 2, &Type, &Size, nullptr, nullptr), SQL_SUCCESS) << Diag();
    }
    SQLINTEGER Id = B.Id;
    const std::string &Narrow = B.Id == 1 ? Long : Accents;
    SQLLEN Length = B.CType == SQL_C_WCHAR ? static_cast<SQLLEN>(WideLong.size() * 2) : SQL_NTS;
    SQLPOINTER Data = B.CType == SQL_C_WCHAR ? const_cast<char16_t *>(WideLong.data())
                                             : static_cast<SQLPOINTER>(const_cast<char *>(Narrow.c_str()));
    ASSERT_EQ(M.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(M.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, B.CType, B.CType == SQL_C_WCHAR ? SQL_WVARCHAR : Type,
                                 Size, 0, Data, 0, &Length),
              SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Psql("SELECT length(v), octet_length(v) FROM " + Table + " WHERE id = " + std::to_string(B.Id)),
              B.Want);
  }
  // The server, not the bound size, refuses a value longer than its column.
  SQLINTEGER Id = 9;
  SQLLEN Length = SQL_NTS;
  ASSERT_EQ(Prepare(Sql("INSERT INTO %t (id, s) VALUES (?, ?)")), SQL_SUCCESS) << Diag();
  ASSERT_EQ(M.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(M.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0,
                               const_cast<char *>("eleven char"), 0, &Length),
            SQL_SUCCESS);
  EXPECT_EQ(Dm.SQLExecute(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22001") << Diag();
  EXPECT_NE(Diag().find("too long"), std::string::npos) << Diag();
}

}  // namespace
}  // namespace qn
