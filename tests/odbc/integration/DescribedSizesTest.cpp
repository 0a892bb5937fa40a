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
  QN_SIZES(SQLGetDescFieldW)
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
      ASSERT_EQ(M.SQLDescribeParam(Stmt, static_cast<SQLUSMALLINT>(I + 1), &Type, &Size, nullptr, nullptr), SQL_SUCCESS)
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
    ASSERT_EQ(M.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, B.CType, B.CType == SQL_C_WCHAR ? SQL_WVARCHAR : Type, Size,
                                 0, Data, 0, &Length),
              SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Psql("SELECT length(v), octet_length(v) FROM " + Table + " WHERE id = " + std::to_string(B.Id)), B.Want);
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

// As DBD::ODBC reads: a buffer of the described size (and one for the terminator) bound
// with SQL_C_CHAR holds every value of the column, text without a length included.
TEST_F(TDescribedSizesTest, BuffersSizedFromTheDescriptionHoldTheValues) {
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (t text, v varchar, w varchar(65535));" +
       " INSERT INTO " + Table + " VALUES (repeat('t', 65535), repeat('v', 40000), repeat('w', 65535))");
  static const struct {
    const char *Sql;
    SQLLEN Length;
  } Cases[] = {
      {"SELECT t FROM %t", 65535},
      {"SELECT v FROM %t", 40000},
      {"SELECT w FROM %t", 65535},
      {"SELECT repeat('x', 65535)", 65535},
      {"SELECT CAST(repeat('x', 30000) AS varchar)", 30000},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Sql);
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Sql(C.Sql)))) << Diag();
    SQLWCHAR Name[64] = {0};
    SQLSMALLINT NameLength = 0;
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    SQLSMALLINT Nullable = 0;
    ASSERT_EQ(M.SQLDescribeColW(Stmt, 1, Name, 64, &NameLength, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(Type, SQL_VARCHAR);
    EXPECT_EQ(Size, 65535u);
    std::vector<char> Buffer(Size + 1, '\0');
    SQLLEN Ind = 0;
    ASSERT_EQ(M.SQLBindCol(Stmt, 1, SQL_C_CHAR, Buffer.data(), static_cast<SQLLEN>(Buffer.size()), &Ind), SQL_SUCCESS);
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Ind, C.Length);
    EXPECT_EQ(std::string(Buffer.data()).size(), static_cast<size_t>(C.Length));
    Dm.SQLCloseCursor(Stmt);
    Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
  }
}

// SQLColumns gives a varchar's declared length however long, as the result description of
// the same column does, and "NO" for a column that takes no NULL.
TEST_F(TDescribedSizesTest, CatalogColumnsGiveDeclaredLengthsAndNullability) {
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
       " (id integer NOT NULL, a varchar(16383), b varchar(16384), c varchar(65535) NOT NULL, d bigint)");
  std::vector<SQLWCHAR> Name = test::Wide(Utf8ToString(Table));
  ASSERT_TRUE(SQL_SUCCEEDED(M.SQLColumnsW(Stmt, nullptr, 0, nullptr, 0, Name.data(), SQL_NTS, nullptr, 0))) << Diag();
  std::string Got;
  while (SQL_SUCCEEDED(Dm.SQLFetch(Stmt))) {
    for (SQLUSMALLINT Col : {4, 7, 8, 18}) {
      char Text[64] = {0};
      SQLLEN Ind = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(M.SQLGetData(Stmt, Col, SQL_C_CHAR, Text, sizeof Text, &Ind))) << Diag();
      Got += (Ind == SQL_NULL_DATA ? std::string("<null>") : std::string(Text)) + (Col == 18 ? "\n" : " ");
    }
  }
  Dm.SQLCloseCursor(Stmt);
  EXPECT_EQ(Got,
            "id 10 4 NO\n"
            "a 16383 16383 YES\n"
            "b 16384 16384 YES\n"
            "c 65535 65535 NO\n"
            "d 19 8 YES\n");
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Sql("SELECT a, b, c FROM %t")))) << Diag();
  for (SQLUSMALLINT Col = 1; Col <= 3; ++Col) {
    SQLULEN Size = 0;
    ASSERT_EQ(M.SQLDescribeColW(Stmt, Col, nullptr, 0, nullptr, nullptr, &Size, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Size, Col == 1 ? 16383u : Col == 2 ? 16384u : 65535u);
  }
  Dm.SQLCloseCursor(Stmt);
}

// Result columns carry the names the server sends, the same name twice included, and the
// descriptor's octet length of a bigint is the 8 bytes of its C form.
TEST_F(TDescribedSizesTest, ColumnsCarryTheServersNamesAndOctetLengths) {
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(u"SELECT 'foo', 'bar', 1 AS n, 2 AS n, CAST(7 AS bigint) AS b"))) << Diag();
  static const struct {
    SQLUSMALLINT Col;
    const char *Name;
  } Names[] = {{1, "?column?"}, {2, "?column?"}, {3, "n"}, {4, "n"}, {5, "b"}};
  for (const auto &N : Names) {
    SCOPED_TRACE(N.Col);
    SQLWCHAR Name[64] = {0};
    SQLSMALLINT Length = 0;
    ASSERT_EQ(M.SQLDescribeColW(Stmt, N.Col, Name, 64, &Length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Utf8(FromWide(Name)), N.Name);
    for (SQLUSMALLINT Field : {SQL_DESC_NAME, SQL_DESC_LABEL}) {
      SQLWCHAR Attr[64] = {0};
      ASSERT_EQ(M.SQLColAttributeW(Stmt, N.Col, Field, Attr, sizeof Attr, nullptr, nullptr), SQL_SUCCESS);
      EXPECT_EQ(Utf8(FromWide(Attr)), N.Name);
    }
  }
  SQLLEN Octets = 0;
  ASSERT_EQ(M.SQLColAttributeW(Stmt, 5, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &Octets), SQL_SUCCESS);
  EXPECT_EQ(Octets, 8);
  Dm.SQLCloseCursor(Stmt);
}

// A numeric without a declared precision is described with the server's largest, so that
// turbodbc's and node's text buffers (the precision, a sign and a point) hold every digit.
TEST_F(TDescribedSizesTest, NumericsWithoutPrecisionFitTheirDescription) {
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (n numeric(12,4)); INSERT INTO " + Table +
       " VALUES (12345678.1234), (87654321.4321)");
  static const struct {
    const char *Sql;
    const char *Text;
  } Cases[] = {
      {"SELECT 12345678901234567890.123456", "12345678901234567890.123456"},
      {"SELECT CAST(1e25 AS numeric)", "10000000000000000000000000.000000"},
      {"SELECT sum(n) FROM %t", "99999999.555500"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Sql);
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Sql(C.Sql)))) << Diag();
    SQLSMALLINT Type = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    ASSERT_EQ(M.SQLDescribeColW(Stmt, 1, nullptr, 0, nullptr, &Type, &Size, &Digits, nullptr), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Type, SQL_DECIMAL);
    EXPECT_EQ(Size, 38u);
    EXPECT_EQ(Digits, 6);
    SQLLEN Precision = 0;
    ASSERT_EQ(M.SQLColAttributeW(Stmt, 1, SQL_DESC_PRECISION, nullptr, 0, nullptr, &Precision), SQL_SUCCESS);
    EXPECT_EQ(Precision, 38);
    std::vector<char> Buffer(Size + 3, '\0');
    SQLLEN Ind = 0;
    ASSERT_EQ(M.SQLBindCol(Stmt, 1, SQL_C_CHAR, Buffer.data(), static_cast<SQLLEN>(Buffer.size()), &Ind), SQL_SUCCESS);
    EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    EXPECT_EQ(std::string(Buffer.data()), C.Text);
    Dm.SQLCloseCursor(Stmt);
    Dm.SQLFreeStmt(Stmt, SQL_UNBIND);
  }
}

// An interval is described as text of the length its longest text takes, by its own type
// name, and a buffer of that size holds the value.
TEST_F(TDescribedSizesTest, IntervalsAreDescribedAsBoundedText) {
  const std::string Longest = "178956970 years 7 mons 2147483647 days 2562047787:59:59.999999";
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(Utf8ToString("SELECT CAST('" + Longest + "' AS interval)")))) << Diag();
  SQLSMALLINT Type = 0;
  SQLULEN Size = 0;
  ASSERT_EQ(M.SQLDescribeColW(Stmt, 1, nullptr, 0, nullptr, &Type, &Size, nullptr, nullptr), SQL_SUCCESS) << Diag();
  EXPECT_TRUE(Type == SQL_VARCHAR || Type == SQL_WVARCHAR) << Type;
  EXPECT_EQ(Size, 100u);
  SQLWCHAR Name[64] = {0};
  ASSERT_EQ(M.SQLColAttributeW(Stmt, 1, SQL_DESC_TYPE_NAME, Name, sizeof Name, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Utf8(FromWide(Name)), "interval");
  std::vector<char> Buffer(Size + 1, '\0');
  SQLLEN Ind = 0;
  ASSERT_EQ(M.SQLBindCol(Stmt, 1, SQL_C_CHAR, Buffer.data(), static_cast<SQLLEN>(Buffer.size()), &Ind), SQL_SUCCESS);
  EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(std::string(Buffer.data()), Longest);
  Dm.SQLCloseCursor(Stmt);
}

// Binary values go by Redshift's VARBYTE: the CONVERT escape casts to it (the server has no
// BYTEA), and the type names of binary columns and parameters name it; a GUID parameter is
// named by the text type it travels as, not uuid.
TEST_F(TDescribedSizesTest, BinaryAndGuidTypesGoByRedshiftsNames) {
  ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(u"SELECT {fn CONVERT('ab', SQL_VARBINARY)}, {fn CONVERT('cd', SQL_BINARY)}")))
      << Diag();
  for (SQLUSMALLINT Col : {1, 2}) {
    SQLWCHAR Name[64] = {0};
    ASSERT_EQ(M.SQLColAttributeW(Stmt, Col, SQL_DESC_TYPE_NAME, Name, sizeof Name, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Utf8(FromWide(Name)), "varbyte");
  }
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  char Bytes[8] = {0};
  SQLLEN Ind = 0;
  ASSERT_EQ(M.SQLGetData(Stmt, 1, SQL_C_BINARY, Bytes, sizeof Bytes, &Ind), SQL_SUCCESS) << Diag();
  EXPECT_EQ(std::string(Bytes, static_cast<size_t>(Ind)), "ab");
  Dm.SQLCloseCursor(Stmt);

  ASSERT_EQ(Prepare(u"SELECT 1 WHERE ? IS NOT NULL AND ? IS NOT NULL"), SQL_SUCCESS) << Diag();
  char Binary[2] = {'x', 'y'};
  SQLLEN BinaryLength = 2;
  SQLGUID Guid{};
  SQLLEN GuidLength = sizeof Guid;
  ASSERT_EQ(M.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 2, 0, Binary, 2, &BinaryLength),
            SQL_SUCCESS);
  ASSERT_EQ(M.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_GUID, SQL_GUID, 36, 0, &Guid, sizeof Guid, &GuidLength),
            SQL_SUCCESS);
  SQLHANDLE Ipd = nullptr;
  ASSERT_EQ(Dm.SQLGetStmtAttrW(Stmt, SQL_ATTR_IMP_PARAM_DESC, &Ipd, 0, nullptr), SQL_SUCCESS);
  const char *Want[] = {"varbyte", "character"};
  for (SQLSMALLINT Rec : {1, 2}) {
    SQLWCHAR Name[64] = {0};
    SQLINTEGER Length = 0;
    ASSERT_EQ(M.SQLGetDescFieldW(Ipd, Rec, SQL_DESC_TYPE_NAME, Name, sizeof Name, &Length), SQL_SUCCESS)
        << Diag(SQL_HANDLE_DESC, Ipd);
    EXPECT_EQ(Utf8(FromWide(Name)), Want[Rec - 1]);
  }
}

// An ODBC 2 application (PHP's odbc_field_len, ruby-odbc) asks SQLColAttributes for
// SQL_COLUMN_PRECISION: the column's size in digits or characters, as ODBC 2 defines it.
class TDescribedSizesOdbc2Test : public TDescribedSizesTest {
 protected:
  SQLINTEGER OdbcVersion() const override { return SQL_OV_ODBC2; }
};

TEST_F(TDescribedSizesOdbc2Test, ColumnPrecisionIsTheOdbc2Precision) {
  ASSERT_NE(M.SQLColAttributesW, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(
      ExecDirect(u"SELECT CAST(1 AS integer), CAST('a' AS varchar(20)), CAST('2024-01-02' AS date), "
                 u"CAST('2024-01-02 03:04:05.123456' AS timestamp), CAST(1.5 AS numeric(12,4)), CAST(1 AS smallint)")))
      << Diag();
  const SQLLEN Want[] = {10, 20, 10, 26, 12, 5};
  for (SQLUSMALLINT Col = 1; Col <= 6; ++Col) {
    SCOPED_TRACE(Col);
    SQLLEN Precision = -1;
    ASSERT_EQ(M.SQLColAttributesW(Stmt, Col, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &Precision), SQL_SUCCESS)
        << Diag();
    EXPECT_EQ(Precision, Want[Col - 1]);
  }
  Dm.SQLCloseCursor(Stmt);
}

}  // namespace
}  // namespace qn
