// The statement text as the server reads it, through the real unixODBC Driver Manager
// against the test server: parameters typed as the application bound them, literals with
// backslash escapes, escape functions whose arguments move, routine calls as procedure
// calls or function calls, and subscripts after a closing bracket.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::Utf8;

struct TDmText {
  static const TDmText &Get() {
    static const TDmText *T = new TDmText();  // kept for the process, as the Driver Manager is
    return *T;
  }
  TDmText() : Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL) {}
  test::TLoadedLibrary Library;
  decltype(&::SQLBindParameter) BindParameter = Library.Get<decltype(&::SQLBindParameter)>("SQLBindParameter");
  decltype(&::SQLGetData) GetData = Library.Get<decltype(&::SQLGetData)>("SQLGetData");
};

// TArg: one bound input value.
struct TArg {
  SQLSMALLINT CType;
  SQLSMALLINT SqlType;
  std::vector<Byte> Value;
  SQLLEN Length;
  SQLULEN Size = 40;
};

TArg Int(SQLINTEGER V) {
  std::vector<Byte> B(sizeof(V));
  std::memcpy(B.data(), &V, sizeof(V));
  return {SQL_C_SLONG, SQL_INTEGER, B, 0};
}
TArg Char(const char *S, SQLSMALLINT SqlType = SQL_VARCHAR) {
  return {SQL_C_CHAR, SqlType, std::vector<Byte>(S, S + std::strlen(S) + 1), SQL_NTS};
}
TArg Bin(std::vector<Byte> B) {
  const auto N = static_cast<SQLLEN>(B.size());
  return {SQL_C_BINARY, SQL_VARBINARY, std::move(B), N};
}

struct TRunCase {
  std::u16string SQL;
  std::vector<TArg> Args;
  std::string Result;
};

class TStatementTextTest : public test::TDmStatementTest {
 protected:
  void RunCases(const std::vector<TRunCase> &Cases) {
    for (const TRunCase &C : Cases) {
      SCOPED_TRACE(Utf8(C.SQL));
      EXPECT_EQ(Run(C.SQL, C.Args), C.Result);
    }
  }
  // Run: SQL executed directly with Args bound in order; the first row's columns as text
  // ("NULL" for a null), or "error STATE" when a step fails.
  std::string Run(std::u16string_view SQL, std::vector<TArg> Args = {}) {
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
    for (size_t I = 0; I < Args.size(); ++I) {
      TArg &A = Args[I];
      if (T.BindParameter(Stmt, static_cast<SQLUSMALLINT>(I + 1), SQL_PARAM_INPUT, A.CType, A.SqlType, A.Size, 0,
                          A.Value.data(), static_cast<SQLLEN>(A.Value.size()), &A.Length) != SQL_SUCCESS) {
        return "error " + State();
      }
    }
    if (!SQL_SUCCEEDED(ExecDirect(SQL))) {
      return "error " + State() + " " + Diag();
    }
    return Row();
  }
  // Row: the columns of the next row, joined by "|".
  std::string Row() {
    SQLSMALLINT Columns = 0;
    if (Dm.SQLNumResultCols(Stmt, &Columns) != SQL_SUCCESS || Columns == 0) {
      return "no result";
    }
    if (Dm.SQLFetch(Stmt) != SQL_SUCCESS) {
      return "no row";
    }
    std::string Out;
    for (SQLUSMALLINT C = 1; C <= Columns; ++C) {
      char Buffer[256] = {0};
      SQLLEN Length = 0;
      if (!SQL_SUCCEEDED(T.GetData(Stmt, C, SQL_C_CHAR, Buffer, sizeof(Buffer), &Length))) {
        return "error " + State();
      }
      Out += (C > 1 ? "|" : "") + (Length == SQL_NULL_DATA ? std::string("NULL") : std::string(Buffer));
    }
    return Out;
  }
  SQLSMALLINT NumParams(std::u16string_view SQL) const {
    SQLSMALLINT Count = -1;
    if (Prepare(SQL) != SQL_SUCCESS || Dm.SQLNumParams(Stmt, &Count) != SQL_SUCCESS) {
      return -1;
    }
    return Count;
  }

  const TDmText &T = TDmText::Get();
};

TEST_F(TStatementTextTest, AParameterHasTheSqlTypeItWasBoundWith) {
  const std::string Table = "qn_text_types_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (b boolean, n int, bin bytea)");
  const std::u16string WT = Utf8ToString(Table);
  SQLBIGINT One = 1;
  TArg Big{SQL_C_SBIGINT, SQL_BIGINT, std::vector<Byte>(sizeof(One)), 0};
  std::memcpy(Big.Value.data(), &One, sizeof(One));
  const std::vector<TRunCase> Cases = {
      // Without a type the server compares texts ('555' < '6').
      {u"SELECT '555' > ?", {Int(6)}, "1"},
      {u"SELECT '555' > ?", {Char("6")}, "0"},
      {u"SELECT ? < '10'", {Int(9)}, "1"},
      // A value of no other context is of the bound type.
      {u"SELECT pg_typeof(a)::text, pg_typeof(b)::text, pg_typeof(c)::text FROM (SELECT ? AS a, ? AS b, ? AS c) q",
       {Int(1), Big, Char("x")},
       "integer|bigint|text"},
      {u"SELECT pg_typeof(a)::text, pg_typeof(b)::text FROM (SELECT ? AS a, ? AS b) q",
       {Char("2024-01-02", SQL_TYPE_DATE), Char("1", SQL_BIT)},
       "date|boolean"},
      {u"SELECT pg_typeof(a)::text FROM (SELECT ? AS a) q", {Char("1.5", SQL_DOUBLE)}, "double precision"},
      {u"SELECT pg_typeof(b)::text FROM (SELECT ? AS b) q",
       {{SQL_C_CHAR, SQL_NUMERIC, Char("25").Value, SQL_NTS, 10}},
       "numeric"},
      // Where the statement gives a parameter its type, the value takes that type.
      {u"SELECT ? = 'x', ? + 1", {Char("x"), Int(1)}, "1|2"},
      // Bytes, zero bytes included, stay bytes.
      {u"SELECT length(?), octet_length(?)", {Bin({0x00, 0xFF, 0x41}), Bin({0x00, 0x00})}, "3|2"},
  };
  RunCases(Cases);
  EXPECT_EQ(Run(u"INSERT INTO " + WT + u" (b, n, bin) VALUES (?, ?, ?)", {Big, Char("7"), Bin({0x00, 0x5C, 0x27})}),
            "no result");
  EXPECT_EQ(Psql("SELECT b, n, bin FROM " + Table), "t|7|\\x005c27");
  Psql("DROP TABLE " + Table);
}

TEST_F(TStatementTextTest, LiteralsAreScannedAsTheServerReadsThem) {
  // The test server reads a backslash in any literal as an escape, as Redshift does.
  EXPECT_EQ(NumParams(u"SELECT 'it\\'s ?', ?"), 1);
  EXPECT_EQ(NumParams(u"SELECT 'a\\\\', ?, E'b\\'?', 'c''?'"), 1);
  const std::vector<TRunCase> Cases = {
      {u"SELECT 'what\\'s up?'", {}, "what's up?"},
      {u"SELECT 'it\\'s ?', ?", {Char("x")}, "it's ?|x"},
      {u"SELECT 'a\\\\', ?, E'b\\'?'", {Char("y")}, "a\\|y|b'?"},
      {u"SELECT {fn LOCATE('\\'', 'it\\'s ?')}, {fn LCASE('\\'A?')}, ?", {Int(5)}, "3|'a?|5"},
      // A bracketed name after a literal that ends in an escaped quote.
      {u"SELECT 'x\\'' AS [a b]", {}, "x'"},
  };
  RunCases(Cases);
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  // The server's setting decides: with standard strings a backslash is a character.
  ASSERT_EQ(ExecDirect(u"SET standard_conforming_strings = on"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(NumParams(u"SELECT 'C:\\', ?"), 1);
  EXPECT_EQ(Run(u"SELECT 'C:\\', ?, E'\\'?'", {Char("z")}), "C:\\|z|'?");
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  ASSERT_EQ(ExecDirect(u"SET standard_conforming_strings = off"), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Run(u"SELECT 'it\\'s', ?", {Char("w")}), "it's|w");
}

TEST_F(TStatementTextTest, MarkersOfEscapeFunctionsTravelWithTheirArguments) {
  EXPECT_EQ(NumParams(u"SELECT {fn RIGHT(?, ?)}"), 2);
  EXPECT_EQ(NumParams(u"SELECT {fn INSERT(?, 2, 3, ?)}, ?"), 3);
  const std::vector<TRunCase> Cases = {
      {u"SELECT {fn LOCATE(?, ?)}", {Char("world"), Char("hello world")}, "7"},
      {u"SELECT {fn LOCATE(?, ?, 2)}", {Char("b"), Char("abcabc")}, "2"},
      {u"SELECT {fn LOCATE(?, ?, ?)}", {Char("b"), Char("abcabc"), Int(3)}, "5"},
      {u"SELECT {fn RIGHT(?, ?)}", {Char("abcdef"), Int(2)}, "ef"},
      {u"SELECT {fn INSERT(?, 2, 3, ?)}", {Char("abcdef"), Char("XY")}, "aXYef"},
      {u"SELECT {fn INSERT(?, ?, ?, ?)}", {Char("abcdef"), Int(2), Int(3), Char("XY")}, "aXYef"},
      // Markers before, between and after the clauses keep their values.
      {u"SELECT ?, {fn LOCATE(?, ?)}, ?, {fn RIGHT(?, ?)}, ?",
       {Char("a"), Char("c"), Char("abc"), Char("b"), Char("xyz"), Int(1), Char("e")},
       "a|3|b|z|e"},
      {u"SELECT {fn UCASE({fn RIGHT(?, ?)})}, {fn CONCAT(?, ?)}", {Char("abc"), Int(2), Char("d"), Char("e")}, "BC|de"},
  };
  RunCases(Cases);

  // An array of parameter rows, each row's values in the right places.
  const std::string Table = "qn_text_markers_" + std::to_string(getpid());
  Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id int, s varchar(20))");
  SQLINTEGER Ids[3] = {1, 2, 3};
  char Texts[3][8] = {"abcd", "efgh", "ijkl"};
  SQLINTEGER Counts[3] = {1, 2, 3};
  SQLLEN TextLengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{3}), 0), SQL_SUCCESS);
  ASSERT_EQ(Prepare(Utf8ToString("INSERT INTO " + Table + " VALUES (?, {fn RIGHT(?, ?)})")), SQL_SUCCESS) << Diag();
  ASSERT_EQ(T.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(T.BindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, Texts, 8, TextLengths),
            SQL_SUCCESS);
  ASSERT_EQ(T.BindParameter(Stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Counts, 0, nullptr), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(Psql("SELECT string_agg(id || ':' || s, ',' ORDER BY id) FROM " + Table), "1:d,2:gh,3:jkl");
  ASSERT_EQ(Dm.SQLSetStmtAttrW(Stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0), SQL_SUCCESS);
  Psql("DROP TABLE " + Table);
}

TEST_F(TStatementTextTest, CallReachesProceduresAndFunctions) {
  Psql(
      "CREATE OR REPLACE PROCEDURE qn_text_proc(a int, INOUT b int, INOUT c text) LANGUAGE plpgsql AS "
      "$$ BEGIN b := a + b; c := c || a; END $$");
  SQLINTEGER A = 40;
  SQLINTEGER B = 2;
  char C[16] = "x";
  SQLLEN BLength = 0;
  SQLLEN CLength = SQL_NTS;
  ASSERT_EQ(Prepare(u"{call qn_text_proc(?, ?, ?)}"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(T.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &A, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(T.BindParameter(Stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &B, 0, &BLength),
            SQL_SUCCESS);
  ASSERT_EQ(T.BindParameter(Stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, C, sizeof(C), &CLength),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(B, 42);
  EXPECT_STREQ(C, "x40");
  EXPECT_EQ(CLength, 3);

  // An OUT argument comes back too; the server of the test takes a value for it.
  Psql("CREATE OR REPLACE PROCEDURE qn_text_out(a int, OUT d int) LANGUAGE plpgsql AS $$ BEGIN d := a * 3; END $$");
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  SQLINTEGER D = 0;
  SQLLEN DLength = 0;
  ASSERT_EQ(Prepare(u"{call qn_text_out(?, ?)}"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(T.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &A, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(T.BindParameter(Stmt, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &D, 0, &DLength), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(D, 120);
  EXPECT_EQ(DLength, 4);

  // A function of the server's own catalogue: its value as a result, or as the output
  // parameter asked for.
  EXPECT_EQ(Run(u"{call length(?)}", {Char("abcd")}), "4");
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
  SQLINTEGER Length = 0;
  char Text[8] = "hello";
  SQLLEN TextLength = SQL_NTS;
  ASSERT_EQ(Prepare(u"{? = call length(?)}"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(T.BindParameter(Stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Length, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(T.BindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, Text, sizeof(Text), &TextLength),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Dm.SQLExecute(Stmt))) << Diag();
  EXPECT_EQ(Length, 5);
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  Psql("DROP PROCEDURE qn_text_proc(int, int, text); DROP PROCEDURE qn_text_out(int, int)");
}

TEST_F(TStatementTextTest, ABracketAfterAClosingBracketIsASubscript) {
  const std::vector<TRunCase> Cases = {
      {u"SELECT (ARRAY[7,8])[2]", {}, "8"},
      {u"SELECT (string_to_array('a,b,c', ','))[3], [x] FROM (SELECT 1 AS x) q", {}, "c|1"},
      {u"SELECT (ARRAY[[1,2],[3,4]])[2][1], (ARRAY[5,6])[?]", {Int(1)}, "3|5"},
  };
  RunCases(Cases);
}

}  // namespace
}  // namespace qn
