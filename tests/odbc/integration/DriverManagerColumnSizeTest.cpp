// Sizes of result columns through the real unixODBC Driver Manager: text columns are sized
// in the characters they were declared with, while the octet length stays large enough
// for the longest value of the column.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;

// TDmColumns: the Driver Manager's column functions.
struct TDmColumns {
  static const TDmColumns &Get() {
    static const TDmColumns *F = [] {
      auto *D = new TDmColumns();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
#define QN_DM_LOAD(Name) \
  D->Name = Library != nullptr ? reinterpret_cast<decltype(&::Name)>(dlsym(Library, #Name)) : nullptr;
      QN_DM_LOAD(SQLDescribeColW)
      QN_DM_LOAD(SQLColAttributeW)
      QN_DM_LOAD(SQLGetData)
#undef QN_DM_LOAD
      return D;
    }();
    return *F;
  }
  decltype(&::SQLDescribeColW) SQLDescribeColW = nullptr;
  decltype(&::SQLColAttributeW) SQLColAttributeW = nullptr;
  decltype(&::SQLGetData) SQLGetData = nullptr;
};

class TColumnSizeTest : public test::TDmStatementTest {
 protected:
  const TDmColumns &F = TDmColumns::Get();

  SQLLEN Attribute(SQLUSMALLINT Column, SQLUSMALLINT Field) const {
    SQLLEN Number = -1;
    EXPECT_EQ(F.SQLColAttributeW(Stmt, Column, Field, nullptr, 0, nullptr, &Number), SQL_SUCCESS) << Diag();
    return Number;
  }
};

TEST_F(TColumnSizeTest, TextColumnsAreSizedInCharacters) {
  ASSERT_EQ(ExecDirect(u"CREATE TEMP TABLE sizes (v varchar(20), c char(8), t text, i int4, n numeric(10,2))"),
            SQL_SUCCESS)
      << Diag();
  // Twenty characters of two UTF-8 bytes each fill the varchar column, eight of three the char one.
  ASSERT_EQ(ExecDirect(u"INSERT INTO sizes VALUES (repeat('\u00e9', 20), repeat('\u4e2d', 8), 'x', 1, 2.5)"),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(ExecDirect(u"SELECT v, c, t, i, n FROM sizes"), SQL_SUCCESS) << Diag();
  struct TCase {
    const char *Name;
    SQLULEN Size;  // column size, SQL_DESC_LENGTH and display size; 0: the text type's own limit
    SQLSMALLINT Digits;
    bool Text;
    size_t Characters;  // of the stored value
  };
  static const TCase Cases[] = {
      {"v", 20, 0, true, 20}, {"c", 8, 0, true, 8},   {"t", 0, 0, true, 1},
      {"i", 10, 0, false, 0}, {"n", 10, 2, false, 0},
  };
  SQLLEN Octets[6] = {0};
  for (SQLUSMALLINT Column = 1; Column <= 5; ++Column) {
    const TCase &C = Cases[Column - 1];
    SCOPED_TRACE(C.Name);
    SQLWCHAR Name[32];
    SQLSMALLINT NameLen = 0;
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = -1;
    SQLSMALLINT Nullable = 0;
    ASSERT_EQ(F.SQLDescribeColW(Stmt, Column, Name, 32, &NameLen, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(Utf8(FromWide(Name)), C.Name);
    EXPECT_EQ(Digits, C.Digits);
    EXPECT_EQ(static_cast<SQLULEN>(Attribute(Column, SQL_DESC_LENGTH)), Size);
    Octets[Column] = Attribute(Column, SQL_DESC_OCTET_LENGTH);
    if (!C.Text) {
      EXPECT_EQ(Size, C.Size);
      continue;
    }
    if (C.Size != 0) {
      EXPECT_EQ(Size, C.Size);
      EXPECT_EQ(Attribute(Column, SQL_DESC_DISPLAY_SIZE), static_cast<SQLLEN>(C.Size));
    } else {
      EXPECT_GT(Size, 20u) << "a text column has no declared limit";
    }
    const bool Wide = Type == SQL_WCHAR || Type == SQL_WVARCHAR || Type == SQL_WLONGVARCHAR;
    EXPECT_GE(Octets[Column], static_cast<SQLLEN>(Size * (Wide ? 2 : 1))) << Type;
  }
  // A buffer of the octet length (and the terminator) holds the longest value a declared
  // column takes.
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  for (SQLUSMALLINT Column = 1; Column <= 2; ++Column) {
    const TCase &C = Cases[Column - 1];
    SCOPED_TRACE(C.Name);
    std::u16string Buffer(static_cast<size_t>(Octets[Column]) / 2 + 1, u'\0');
    SQLLEN Got = 0;
    EXPECT_EQ(F.SQLGetData(Stmt, Column, SQL_C_WCHAR, Buffer.data(), static_cast<SQLLEN>(Buffer.size() * 2), &Got),
              SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(Got, static_cast<SQLLEN>(C.Characters * 2));
  }
  // A text column has no declared limit: an application may give a buffer of gigabytes.
  std::u16string Small(4, u'\0');
  SQLLEN Got = 0;
  EXPECT_EQ(F.SQLGetData(Stmt, 3, SQL_C_WCHAR, Small.data(), SQLLEN{1} << 31, &Got), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Got, 2);
  EXPECT_EQ(Small[0], u'x');
}

}  // namespace
}  // namespace qn
