// A query whose result column is void, through the real unixODBC Driver Manager against the
// test server: it returns its row, as isql (prepared) and other programs (executed directly)
// read it; a procedure call of a void function still returns nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "odbc/support/DmStatementFixture.h"

namespace qn {
namespace {

struct TDmVoid {
  static const TDmVoid &Get() {
    static const TDmVoid *F = [] {
      auto *D = new TDmVoid();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
      if (Library != nullptr) {
        D->SQLGetData = reinterpret_cast<decltype(&::SQLGetData)>(dlsym(Library, "SQLGetData"));
        D->SQLDescribeColW = reinterpret_cast<decltype(&::SQLDescribeColW)>(dlsym(Library, "SQLDescribeColW"));
      }
      return D;
    }();
    return *F;
  }
  decltype(&::SQLGetData) SQLGetData = nullptr;
  decltype(&::SQLDescribeColW) SQLDescribeColW = nullptr;
};

class TVoidResultTest : public test::TDmStatementTest {
 protected:
  const TDmVoid &F = TDmVoid::Get();
};

TEST_F(TVoidResultTest, AVoidColumnReturnsItsRow) {
  for (bool Prepared : {false, true}) {
    SCOPED_TRACE(Prepared ? "prepared" : "executed directly");
    const std::u16string SQL = u"SELECT pg_sleep(0)";
    if (Prepared) {
      ASSERT_EQ(Prepare(SQL), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    } else {
      ASSERT_EQ(ExecDirect(SQL), SQL_SUCCESS) << Diag();
    }
    SQLSMALLINT Columns = 0;
    ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Columns, 1);
    SQLWCHAR Name[32] = {0};
    SQLSMALLINT NameLength = 0;
    SQLSMALLINT Type = -99;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    SQLSMALLINT Nullable = 0;
    ASSERT_EQ(F.SQLDescribeColW(Stmt, 1, Name, 32, &NameLength, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(test::Utf8(test::FromWide(Name)), "pg_sleep");
    EXPECT_EQ(Type, SQL_VARCHAR) << "read as text";
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    char Text[16] = "unchanged";
    SQLLEN Length = -99;
    ASSERT_EQ(F.SQLGetData(Stmt, 1, SQL_C_CHAR, Text, sizeof Text, &Length), SQL_SUCCESS) << Diag();
    EXPECT_TRUE(Length == 0 || Length == SQL_NULL_DATA) << Length;
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_NO_DATA) << Diag();
    ASSERT_EQ(Dm.SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  // A call of the same function is a statement: nothing to fetch.
  ASSERT_EQ(ExecDirect(u"{call pg_sleep(0)}"), SQL_SUCCESS) << Diag();
  SQLSMALLINT Columns = -1;
  ASSERT_EQ(Dm.SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Columns, 0);
}

}  // namespace
}  // namespace qn
