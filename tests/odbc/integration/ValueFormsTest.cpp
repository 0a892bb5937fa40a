// Values that ODBC reads or writes in a form of their own, through the real unixODBC Driver
// Manager against the test server: empty long values in parameter arrays, hexadecimal text
// for binary parameters, date and time escape clauses in text parameters, the server's
// boolean words, time stamps with time zone in the session's zone, numbers read as bits,
// and the texts of doubles and uuids.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/OdbcTestSupport.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

struct TDmValues {
  static const TDmValues &Get() {
    static const TDmValues V;
    return V;
  }
  TDmValues() : Library("libodbc.so.2", RTLD_NOW | RTLD_LOCAL) {}
  test::TLoadedLibrary Library;
  decltype(&::SQLBindParameter) BindParameter = Library.Get<decltype(&::SQLBindParameter)>("SQLBindParameter");
  decltype(&::SQLGetData) GetData = Library.Get<decltype(&::SQLGetData)>("SQLGetData");
  decltype(&::SQLParamData) ParamData = Library.Get<decltype(&::SQLParamData)>("SQLParamData");
  decltype(&::SQLPutData) PutData = Library.Get<decltype(&::SQLPutData)>("SQLPutData");
  decltype(&::SQLDescribeParam) DescribeParam = Library.Get<decltype(&::SQLDescribeParam)>("SQLDescribeParam");
};

class TValueFormsTest : public test::TDmStatementTest {
 protected:
  void SetUp() override {
    test::TDmStatementTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_NE(V.BindParameter, nullptr);
    ASSERT_NE(V.GetData, nullptr);
    Table = "qn_forms_" + std::to_string(getpid()) + "_" +
            std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line());
  }
  void TearDown() override {
    if (!Table.empty() && Stmt != nullptr) {
      Psql("DROP TABLE IF EXISTS " + Table);
    }
    test::TDmStatementTest::TearDown();
  }

  SQLRETURN Bind(SQLUSMALLINT N, SQLSMALLINT CType, SQLSMALLINT SqlType, SQLULEN ColumnSize, SQLPOINTER Data,
                 SQLLEN BufferLength, SQLLEN *Ind) const {
    return V.BindParameter(Stmt, N, SQL_PARAM_INPUT, CType, SqlType, ColumnSize, 0, Data, BufferLength, Ind);
  }
  SQLRETURN SetAttr(SQLINTEGER Attribute, SQLULEN Value) const {
    return Dm.SQLSetStmtAttrW(Stmt, Attribute, reinterpret_cast<SQLPOINTER>(Value), 0);
  }
  // Read: column No of the current row as CType into a buffer of Room bytes; the state of
  // the call ("" for SQL_SUCCESS) and the bytes written.
  std::string Read(SQLUSMALLINT No, SQLSMALLINT CType, std::vector<char> &Out, SQLLEN Room = 256) {
    Out.assign(static_cast<size_t>(Room), '\x7f');
    SQLLEN Len = 0;
    const SQLRETURN R = V.GetData(Stmt, No, CType, Out.data(), Room, &Len);
    if (R == SQL_SUCCESS) {
      Out.resize(CType == SQL_C_CHAR ? static_cast<size_t>(Len) : Out.size());
      return "";
    }
    return R == SQL_SUCCESS_WITH_INFO ? "info " + State() : "error " + State();
  }
  // InsertText: Text bound as CType (SQL_C_CHAR or SQL_C_WCHAR) for SqlType into column
  // Column; the state of the execution ("" for SQL_SUCCESS).
  std::string InsertText(const std::string &Column, SQLSMALLINT CType, SQLSMALLINT SqlType, SQLULEN ColumnSize,
                         const std::string &Text, SQLSMALLINT Digits = 0) {
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
    if (Prepare(Utf8ToString("INSERT INTO " + Table + " (" + Column + ") VALUES (?)")) != SQL_SUCCESS) {
      return "prepare " + Diag();
    }
    std::vector<Byte> Buffer;
    if (CType == SQL_C_WCHAR) {
      const String W = Utf8ToString(Text);
      Buffer.resize(W.size() * 2 + 2, 0);
      std::memcpy(Buffer.data(), W.data(), W.size() * 2);
    } else {
      Buffer.assign(Text.begin(), Text.end());
      Buffer.push_back(0);
    }
    SQLLEN Length = SQL_NTS;
    if (V.BindParameter(Stmt, 1, SQL_PARAM_INPUT, CType, SqlType, ColumnSize, Digits, Buffer.data(),
                        static_cast<SQLLEN>(Buffer.size()), &Length) != SQL_SUCCESS) {
      return "bind " + Diag();
    }
    const SQLRETURN R = Dm.SQLExecute(Stmt);
    return R == SQL_SUCCESS ? "" : State();
  }

  // InsertDescribed: Text bound as SQL_C_CHAR into Column with the type, size and digits
  // SQLDescribeParam gives the marker on a new statement (as DBD::ODBC prepares and binds);
  // the state of the execution.
  std::string InsertDescribed(const std::string &Column, const std::string &Text, SQLSMALLINT CType = SQL_C_CHAR) {
    Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
    Stmt = nullptr;
    if (Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt) != SQL_SUCCESS) {
      return "alloc";
    }
    if (Prepare(Utf8ToString("INSERT INTO " + Table + " (" + Column + ") VALUES (?)")) != SQL_SUCCESS) {
      return "prepare " + Diag();
    }
    SQLSMALLINT SqlType = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    SQLSMALLINT Nullable = 0;
    if (V.DescribeParam(Stmt, 1, &SqlType, &Size, &Digits, &Nullable) != SQL_SUCCESS) {
      return "describe " + Diag();
    }
    std::vector<Byte> Buffer;
    if (CType == SQL_C_WCHAR) {
      const String W = Utf8ToString(Text);
      Buffer.resize(W.size() * 2 + 2, 0);
      std::memcpy(Buffer.data(), W.data(), W.size() * 2);
    } else {
      Buffer.assign(Text.begin(), Text.end());
      Buffer.push_back(0);
    }
    SQLLEN Length = SQL_NTS;
    if (V.BindParameter(Stmt, 1, SQL_PARAM_INPUT, CType, SqlType, Size, Digits, Buffer.data(),
                        static_cast<SQLLEN>(Buffer.size()), &Length) != SQL_SUCCESS) {
      return "bind " + Diag();
    }
    const SQLRETURN R = Dm.SQLExecute(Stmt);
    return R == SQL_SUCCESS ? "" : State();
  }

  const TDmValues &V = TDmValues::Get();
  std::string Table;
};

// pyodbc's fast_executemany binds '' as SQL_WLONGVARCHAR and b'' as SQL_LONGVARBINARY in one
// array: each empty value is stored empty, as one row per execution stores it.
TEST_F(TValueFormsTest, EmptyLongValuesInParameterArraysStayEmpty) {
  Psql("CREATE TABLE " + Table + " (id int, t varchar(100), b bytea)");
  struct TRow {
    SQLINTEGER Id;
    SQLWCHAR Text[8];
    SQLLEN TextLength;
    Byte Bytes[8];
    SQLLEN BytesLength;
  };
  std::vector<TRow> Rows(3);
  Rows[0] = {1, {0}, 0, {0}, 0};
  Rows[1] = {2, {u'x', 0}, 2, {1}, 1};
  Rows[2] = {3, {0}, SQL_NULL_DATA, {0}, SQL_NULL_DATA};
  for (SQLULEN ArraySize : {SQLULEN{3}, SQLULEN{1}}) {
    SCOPED_TRACE(ArraySize);
    Psql("DELETE FROM " + Table);
    ASSERT_EQ(Prepare(Utf8ToString("INSERT INTO " + Table + " (id, t, b) VALUES (?, ?, ?)")), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, sizeof(TRow)), SQL_SUCCESS) << Diag();
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, ArraySize), SQL_SUCCESS) << Diag();
    for (SQLULEN Start = 0; Start < 3; Start += ArraySize) {
      TRow &R = Rows[Start];
      ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, &R.Id, 0, nullptr), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Bind(2, SQL_C_WCHAR, SQL_WLONGVARCHAR, 1073741823, R.Text, sizeof R.Text, &R.TextLength), SQL_SUCCESS)
          << Diag();
      ASSERT_EQ(Bind(3, SQL_C_BINARY, SQL_LONGVARBINARY, 1073741823, R.Bytes, sizeof R.Bytes, &R.BytesLength),
                SQL_SUCCESS)
          << Diag();
      ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    }
    EXPECT_EQ(Psql("SELECT id, t IS NULL, length(t), b IS NULL, length(b) FROM " + Table + " ORDER BY id"),
              "1|f|0|f|0\n2|f|1|f|1\n3|t||t|");
  }
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 1), SQL_SUCCESS);
}

// Character data for a binary parameter is hexadecimal digit pairs, in either case and
// from either character type; an odd count or another character is 22018.
TEST_F(TValueFormsTest, HexTextForBinaryParametersBecomesItsBytes) {
  Psql("CREATE TABLE " + Table + " (b bytea)");
  struct TCase {
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    const char *Text;
    const char *State;
    const char *Stored;
  };
  const TCase Cases[] = {
      {SQL_C_CHAR, SQL_VARBINARY, "DEADbeef00", "", "\\xdeadbeef00"},
      {SQL_C_CHAR, SQL_BINARY, "0a0B", "", "\\x0a0b"},
      {SQL_C_CHAR, SQL_LONGVARBINARY, "ff", "", "\\xff"},
      {SQL_C_WCHAR, SQL_VARBINARY, "5c27", "", "\\x5c27"},
      {SQL_C_CHAR, SQL_VARBINARY, "", "", "\\x"},
      {SQL_C_CHAR, SQL_VARBINARY, "ABC", "22018", nullptr},
      {SQL_C_CHAR, SQL_VARBINARY, "zz", "22018", nullptr},
      {SQL_C_WCHAR, SQL_BINARY, "0x12", "22018", nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Text) + " as " + std::to_string(C.CType) + " for " + std::to_string(C.SqlType));
    Psql("DELETE FROM " + Table);
    EXPECT_EQ(InsertText("b", C.CType, C.SqlType, 100, C.Text), C.State) << Diag();
    EXPECT_EQ(Psql("SELECT string_agg(b::text, ',') FROM " + Table), C.Stored != nullptr ? C.Stored : "");
  }
  // Pieces given at execution join: a pair may be cut anywhere, a digit left alone at
  // the end is an odd count.
  struct TPieces {
    SQLSMALLINT CType;
    std::vector<std::string> Pieces;  // UTF-8; wide pieces are cut by bytes of UTF-16
    const char *State;
    const char *Stored;
  };
  const TPieces Streams[] = {
      {SQL_C_CHAR, {"DEAD", "be0f"}, "", "\\xdeadbe0f"},
      {SQL_C_CHAR, {"D", "EADbe0", "f"}, "", "\\xdeadbe0f"},
      {SQL_C_CHAR, {"DEA", "", "Db", "e0f"}, "", "\\xdeadbe0f"},
      {SQL_C_CHAR, {"DEA", "Db"}, "22018", ""},
      {SQL_C_CHAR, {"D", "EAd"}, "", "\\xdead"},
      {SQL_C_WCHAR, {"DEADbe0f"}, "", "\\xdeadbe0f"},
      {SQL_C_WCHAR, {"DEADbe0f"}, "", "\\xdeadbe0f"},
      {SQL_C_WCHAR, {"DEA"}, "22018", ""},
  };
  const std::vector<size_t> WideCuts[] = {{}, {}, {}, {}, {}, {16}, {3, 2, 5, 6}, {6}};
  for (size_t K = 0; K < std::size(Streams); ++K) {
    const TPieces &S = Streams[K];
    SCOPED_TRACE(K);
    Psql("DELETE FROM " + Table);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(Prepare(Utf8ToString("INSERT INTO " + Table + " (b) VALUES (?)")), SQL_SUCCESS) << Diag();
    SQLLEN AtExec = SQL_DATA_AT_EXEC;
    ASSERT_EQ(Bind(1, S.CType, SQL_LONGVARBINARY, 100, reinterpret_cast<SQLPOINTER>(1), 0, &AtExec), SQL_SUCCESS);
    ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_NEED_DATA) << Diag();
    SQLPOINTER Token = nullptr;
    ASSERT_EQ(V.ParamData(Stmt, &Token), SQL_NEED_DATA) << Diag();
    std::vector<std::vector<Byte>> Pieces;
    if (S.CType == SQL_C_WCHAR) {
      const String W = Utf8ToString(S.Pieces[0]);
      const auto *Bytes = reinterpret_cast<const Byte *>(W.data());
      size_t At = 0;
      for (size_t Cut : WideCuts[K]) {
        Pieces.emplace_back(Bytes + At, Bytes + At + Cut);
        At += Cut;
      }
    } else {
      for (const std::string &P : S.Pieces) {
        Pieces.emplace_back(P.begin(), P.end());
      }
    }
    // The last text case gives its pieces terminated (SQL_NTS).
    const bool Terminated = K == 4;
    for (std::vector<Byte> &P : Pieces) {
      P.push_back(0);
      ASSERT_EQ(V.PutData(Stmt, P.data(), Terminated ? SQL_NTS : static_cast<SQLLEN>(P.size() - 1)), SQL_SUCCESS)
          << Diag();
    }
    const SQLRETURN R = V.ParamData(Stmt, &Token);
    EXPECT_EQ(R == SQL_SUCCESS ? "" : State(), S.State);
    EXPECT_EQ(Psql("SELECT b::text FROM " + Table), S.Stored);
  }
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
}

// The escape clauses of dates and times in text parameters convert as their literals do.
TEST_F(TValueFormsTest, DateAndTimeEscapesInTextParameters) {
  Psql("CREATE TABLE " + Table + " (ts timestamp, d date, t time)");
  struct TCase {
    const char *Column;
    SQLSMALLINT SqlType;
    SQLSMALLINT CType;
    const char *Text;
    const char *Stored;
  };
  const TCase Cases[] = {
      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, "{ts '2011-02-15 15:49:18'}", "2011-02-15 15:49:18"},
      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_WCHAR, " { TS '2011-02-15 15:49:18.25' } ", "2011-02-15 15:49:18.25"},
      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, "{d '2011-02-15'}", "2011-02-15 00:00:00"},
      {"d", SQL_TYPE_DATE, SQL_C_CHAR, "{d '2011-02-15'}", "2011-02-15"},
      {"d", SQL_TYPE_DATE, SQL_C_WCHAR, "{d'2011-02-15'}", "2011-02-15"},
      {"t", SQL_TYPE_TIME, SQL_C_CHAR, "{t '15:49:18'}", "15:49:18"},
      {"t", SQL_TYPE_TIME, SQL_C_WCHAR, "{t '23:59:59'}", "23:59:59"},
      {"d", SQL_TYPE_DATE, SQL_C_CHAR, "{ts '2011-02-15 00:00:00'}", "2011-02-15"},
      {"t", SQL_TYPE_TIME, SQL_C_CHAR, "{ts '2011-02-15 15:49:18'}", "15:49:18"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    Psql("DELETE FROM " + Table);
    EXPECT_EQ(InsertText(C.Column, C.CType, C.SqlType, 26, C.Text), "") << Diag();
    EXPECT_EQ(Psql(std::string("SELECT ") + C.Column + " FROM " + Table), C.Stored);
  }
  // A clause of another type is no literal of this one.
  Psql("DELETE FROM " + Table);
  EXPECT_EQ(InsertText("d", SQL_C_CHAR, SQL_TYPE_DATE, 10, "{t '15:49:18'}"), "22007");
}

// RODBC writes R's logicals as 'T' and 'F' cut to the size the marker reports; other
// clients send the server's other boolean words. Each is stored as the server reads it.
TEST_F(TValueFormsTest, TheServersBooleanWordsIntoBooleanParameters) {
  Psql("CREATE TABLE " + Table + " (ok boolean)");
  const std::pair<const char *, const char *> Cases[] = {
      {"T", "t"},    {"F", "f"},   {"t", "t"},   {"f", "f"},        {"yes", "t"},  {"NO", "f"},
      {"y", "t"},    {"n", "f"},   {"1", "t"},   {"0", "f"},        {"true", "t"}, {"False", "f"},
      {" On ", "t"}, {"off", "f"}, {"tru", "t"}, {"\tfalse ", "f"},
  };
  for (const auto &[Text, Stored] : Cases) {
    SCOPED_TRACE(Text);
    Psql("DELETE FROM " + Table);
    EXPECT_EQ(InsertText("ok", SQL_C_CHAR, SQL_BIT, 1, Text), "") << Diag();
    EXPECT_EQ(Psql("SELECT ok FROM " + Table), Stored);
  }
  for (const char *Text : {"o", "maybe", "tx"}) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(InsertText("ok", SQL_C_CHAR, SQL_BIT, 1, Text), "22018") << Diag();
  }
}

// TClientZone: the process's own time zone (TZ) for the life of the object.
class TClientZone {
 public:
  explicit TClientZone(const char *Zone) {
    const char *Old = std::getenv("TZ");
    FHad = Old != nullptr;
    if (FHad) {
      FOld = Old;
    }
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~TClientZone() {
    if (FHad) {
      setenv("TZ", FOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TClientZone(const TClientZone &) = delete;
  TClientZone &operator=(const TClientZone &) = delete;

 private:
  bool FHad = false;
  std::string FOld;
};

// A time stamp with time zone comes as the session's TimeZone shows it (as psql shows it),
// through the simple and the extended protocol, as a structure and as text, whatever the
// client machine's own zone.
TEST_F(TValueFormsTest, TimeStampsWithTimeZoneFollowTheSessionsZone) {
  const TClientZone Client("<+0530>-5:30");
  struct TCase {
    const char *Zone;
    SQL_TIMESTAMP_STRUCT Want;
    const char *Text;
  };
  const TCase Cases[] = {
      {"UTC", {2011, 2, 15, 15, 49, 18, 0}, "2011-02-15 15:49:18.000000"},
      {"Asia/Tokyo", {2011, 2, 16, 0, 49, 18, 0}, "2011-02-16 00:49:18.000000"},
      {"America/New_York", {2011, 2, 15, 10, 49, 18, 0}, "2011-02-15 10:49:18.000000"},
      {"America/New_York", {2011, 7, 1, 11, 0, 0, 500000000}, "2011-07-01 11:00:00.500000"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Zone);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    ASSERT_EQ(ExecDirect(Utf8ToString(std::string("SET timezone TO '") + C.Zone + "'")), SQL_SUCCESS) << Diag();
    const std::string Utc = C.Want.month == 2 ? "2011-02-15 15:49:18+00" : "2011-07-01 15:00:00.5+00";
    for (bool Prepared : {false, true}) {
      SCOPED_TRACE(Prepared ? "prepared" : "direct");
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      const String Sql = Utf8ToString("SELECT CAST('" + Utc + "' AS timestamptz), CAST('" + Utc + "' AS timestamptz)");
      if (Prepared) {
        ASSERT_EQ(Prepare(Sql), SQL_SUCCESS) << Diag();
        ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
      } else {
        ASSERT_EQ(ExecDirect(Sql), SQL_SUCCESS) << Diag();
      }
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      SQL_TIMESTAMP_STRUCT Got{};
      SQLLEN Len = 0;
      ASSERT_EQ(V.GetData(Stmt, 1, SQL_C_TYPE_TIMESTAMP, &Got, sizeof Got, &Len), SQL_SUCCESS) << Diag();
      EXPECT_EQ(std::vector<int>(
                    {Got.year, Got.month, Got.day, Got.hour, Got.minute, Got.second, static_cast<int>(Got.fraction)}),
                std::vector<int>({C.Want.year, C.Want.month, C.Want.day, C.Want.hour, C.Want.minute, C.Want.second,
                                  static_cast<int>(C.Want.fraction)}));
      std::vector<char> Text;
      EXPECT_EQ(Read(2, SQL_C_CHAR, Text), "");
      EXPECT_EQ(std::string(Text.begin(), Text.end()), C.Text);
    }
  }
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
}

// A time stamp sent for a marker the server types timestamptz is read in the session's
// zone, as reads give it: a value read and written back is the same instant, whatever
// the client machine's own zone.
TEST_F(TValueFormsTest, TimeStampsWithTimeZoneAreSentInTheSessionsZone) {
  const TClientZone Client("<+0530>-5:30");
  Psql("CREATE TABLE " + Table + " (id int, ts timestamptz)");
  ASSERT_EQ(ExecDirect(u"SET timezone TO 'America/New_York'"), SQL_SUCCESS) << Diag();
  SQL_TIMESTAMP_STRUCT Stamp = {2011, 2, 15, 10, 49, 18, 500000000};
  char Text[] = "2011-02-15 10:49:18.5";
  SQLLEN StampLength = sizeof Stamp;
  SQLLEN TextLength = SQL_NTS;
  for (bool Prepared : {true, false}) {
    for (SQLSMALLINT CType : {SQLSMALLINT{SQL_C_TYPE_TIMESTAMP}, SQLSMALLINT{SQL_C_CHAR}}) {
      SCOPED_TRACE(std::string(Prepared ? "prepared " : "direct ") + std::to_string(CType));
      Psql("DELETE FROM " + Table);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
      const String Sql = Utf8ToString("INSERT INTO " + Table + " (id, ts) VALUES (1, ?)");
      const bool Struct = CType == SQL_C_TYPE_TIMESTAMP;
      ASSERT_EQ(V.BindParameter(Stmt, 1, SQL_PARAM_INPUT, CType, SQL_TYPE_TIMESTAMP, 26, 6,
                                Struct ? static_cast<SQLPOINTER>(&Stamp) : Text,
                                Struct ? sizeof Stamp : sizeof Text, Struct ? &StampLength : &TextLength),
                SQL_SUCCESS)
          << Diag();
      if (Prepared) {
        ASSERT_EQ(Prepare(Sql), SQL_SUCCESS) << Diag();
        ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
      } else {
        ASSERT_EQ(ExecDirect(Sql), SQL_SUCCESS) << Diag();
      }
      EXPECT_EQ(Psql("SELECT to_char(ts AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') FROM " + Table),
                "2011-02-15 15:49:18.500000");
      // Read back and written again: the same instant.
      Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
      ASSERT_EQ(ExecDirect(Utf8ToString("SELECT ts FROM " + Table)), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      SQL_TIMESTAMP_STRUCT Read{};
      SQLLEN Len = 0;
      ASSERT_EQ(V.GetData(Stmt, 1, SQL_C_TYPE_TIMESTAMP, &Read, sizeof Read, &Len), SQL_SUCCESS) << Diag();
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      ASSERT_EQ(V.BindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &Read,
                                sizeof Read, &StampLength),
                SQL_SUCCESS);
      ASSERT_EQ(ExecDirect(Utf8ToString("INSERT INTO " + Table + " (id, ts) VALUES (2, ?)")), SQL_SUCCESS) << Diag();
      EXPECT_EQ(Psql("SELECT count(DISTINCT ts) FROM " + Table), "1");
    }
  }
  // Text as a string parameter: without a zone in the session's, with one at that offset.
  for (const auto &[Given, Utc] : {std::pair<const char *, const char *>{"2011-02-15 10:49:18.5", "15:49:18.500000"},
                                   {"2011-02-15 10:49:18.5+09", "01:49:18.500000"}}) {
    SCOPED_TRACE(Given);
    Psql("DELETE FROM " + Table);
    EXPECT_EQ(InsertText("ts", SQL_C_CHAR, SQL_VARCHAR, 40, Given), "") << Diag();
    EXPECT_EQ(Psql("SELECT to_char(ts AT TIME ZONE 'UTC', 'HH24:MI:SS.US') FROM " + Table), Utc);
  }
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  Dm.SQLFreeStmt(Stmt, SQL_RESET_PARAMS);
}

// A number read as a bit must be 0 or 1; between 0 and 2 the fraction is cut with 01S07,
// anything else is 22003. Text is read as the number it spells; other text is 22018.
TEST_F(TValueFormsTest, NumbersReadAsBits) {
  ASSERT_EQ(ExecDirect(u"SELECT 1234567890, 0, 1, CAST(1.5 AS float8), CAST(0.25 AS numeric(5,2)), -1, "
                       u"CAST('2' AS varchar(5)), CAST(' 1 ' AS varchar(5)), CAST('abc' AS varchar(5)), "
                       u"CAST(-0.5 AS numeric(5,2)), CAST(1 AS bigint), true"),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  struct TCase {
    const char *State;
    int Bit;  // -1: not looked at
  };
  const TCase Cases[] = {{"error 22003", -1}, {"", 0},           {"", 1},
                         {"info 01S07", 1},   {"info 01S07", 0}, {"error 22003", -1},
                         {"error 22003", -1}, {"", 1},           {"error 22018", -1},
                         {"error 22003", -1}, {"", 1},           {"", 1}};
  for (SQLUSMALLINT No = 1; No <= std::size(Cases); ++No) {
    SCOPED_TRACE(No);
    std::vector<char> Out;
    EXPECT_EQ(Read(No, SQL_C_BIT, Out), Cases[No - 1].State);
    if (Cases[No - 1].Bit >= 0) {
      EXPECT_EQ(static_cast<int>(Out[0]), Cases[No - 1].Bit);
    }
  }
}

// Text that is no interval is 22018 in an interval structure, not a zero interval.
TEST_F(TValueFormsTest, TextThatIsNoIntervalIsRefused) {
  ASSERT_EQ(ExecDirect(u"SELECT CAST('abc' AS varchar(10)), CAST('3' AS varchar(10)), CAST('' AS varchar(10))"),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  std::vector<char> Out;
  EXPECT_EQ(Read(1, SQL_C_INTERVAL_DAY, Out), "error 22018");
  EXPECT_EQ(Read(2, SQL_C_INTERVAL_DAY, Out), "");
  SQL_INTERVAL_STRUCT I{};
  std::memcpy(&I, Out.data(), sizeof I);
  EXPECT_EQ(I.intval.day_second.day, 3U);
  EXPECT_EQ(Read(3, SQL_C_INTERVAL_DAY, Out), "error 22018");
}

// A double reads as the server prints it: the shortest text that reads back as the same
// double. A uuid reads in its 36 characters, whole in the 37 bytes ODBC says it needs.
TEST_F(TValueFormsTest, DoublesAndUuidsReadAsTheServerPrintsThem) {
  const std::string Select =
      "SELECT CAST(1.0 / 7 AS float8), CAST(1e25 AS float8), CAST(1e14 AS float8), CAST(1e15 AS float8), "
      "CAST(0.00001 AS float8), CAST(0.0001 AS float8), CAST(-2.5 AS float8), CAST(100 AS float8), "
      "CAST('-0' AS float8), CAST(2.2250738585072014e-308 AS float8), CAST(123456.789 AS float8), "
      "CAST('NaN' AS float8), CAST('-Infinity' AS float8)";
  std::string Want = Psql(Select);
  for (char &C : Want) {
    C = C == '|' ? ',' : C;
  }
  ASSERT_EQ(ExecDirect(Utf8ToString(Select)), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  std::string Got;
  for (SQLUSMALLINT No = 1; No <= 13; ++No) {
    std::vector<char> Out;
    EXPECT_EQ(Read(No, SQL_C_CHAR, Out), "") << No;
    Got += (No > 1 ? "," : "") + std::string(Out.begin(), Out.end());
  }
  EXPECT_EQ(Got, Want);
  EXPECT_EQ(Got.substr(0, 20), "0.14285714285714285,");

  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  // Redshift has no uuid: the column comes from the server's side, the driver's text names none.
  Psql("CREATE TABLE " + Table + " AS SELECT CAST('A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11' AS uuid) AS u");
  ASSERT_EQ(ExecDirect(Utf8ToString("SELECT u FROM " + Table)), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  std::vector<char> Out;
  EXPECT_EQ(Read(1, SQL_C_CHAR, Out, 37), "");
  EXPECT_EQ(std::string(Out.begin(), Out.end()), "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
}

// A text column converts to every C type a varchar of the same value converts to.
TEST_F(TValueFormsTest, TextColumnsConvertAsVarcharsDo) {
  struct TCase {
    const char *Value;
    SQLSMALLINT CType;
  };
  const TCase Cases[] = {
      {"1", SQL_C_BIT},
      {"12.5", SQL_C_NUMERIC},
      {"2011-02-15", SQL_C_TYPE_DATE},
      {"15:49:18", SQL_C_TYPE_TIME},
      {"2011-02-15 15:49:18", SQL_C_TYPE_TIMESTAMP},
      {"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", SQL_C_GUID},
      {"3", SQL_C_INTERVAL_DAY},
      {"1 day 02:03:04", SQL_C_INTERVAL_DAY_TO_SECOND},
      {"42", SQL_C_SLONG},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Value) + " as " + std::to_string(C.CType));
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    const std::string Literal = std::string("'") + C.Value + "'";
    ASSERT_EQ(ExecDirect(Utf8ToString("SELECT CAST(" + Literal + " AS text), CAST(" + Literal + " AS varchar(40))")),
              SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    std::vector<char> FromText;
    std::vector<char> FromVarchar;
    const std::string VarcharState = Read(2, C.CType, FromVarchar);
    EXPECT_EQ(VarcharState.substr(0, 5), VarcharState.empty() ? "" : "info ");
    EXPECT_EQ(Read(1, C.CType, FromText), VarcharState);
    EXPECT_TRUE(FromText == FromVarchar);
  }
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
}

// Digit text for a number keeps every digit the bound size takes, past what the driver can
// hold it is 22003, never a zero; a number out of an integer type's range is 22003 and only
// text that is no number 22018. Text that is no
// date or time literal is 22007; a time stamp with a time of day into a date is 22008.
TEST_F(TValueFormsTest, TextForNumbersAndDatesArrivesWholeOrWithItsState) {
  Psql("CREATE TABLE " + Table +
       " (n numeric(60,0), f numeric(60,10), big bigint, i int, s smallint, d date, t time, ts timestamp)");
  const std::string Fifty = "12345678901234567890123456789012345678901234567890";
  struct TCase {
    const char *Column;
    SQLSMALLINT SqlType;
    std::string Text;
    const char *State;
    std::string Stored;
  };
  const TCase Cases[] = {
      {"n", SQL_NUMERIC, Fifty, "", Fifty},
      {"n", SQL_DECIMAL, "-" + Fifty, "", "-" + Fifty},
      {"f", SQL_NUMERIC, Fifty + ".0123456789", "", Fifty + ".0123456789"},
      {"n", SQL_NUMERIC, Fifty + Fifty, "22003", ""},
      {"n", SQL_NUMERIC, "12abc", "22018", ""},
      {"big", SQL_BIGINT, "9223372036854775807", "", "9223372036854775807"},
      {"big", SQL_BIGINT, "-9223372036854775808", "", "-9223372036854775808"},
      {"big", SQL_BIGINT, "9223372036854775808", "22003", ""},
      {"big", SQL_BIGINT, "-9223372036854775809", "22003", ""},
      {"big", SQL_BIGINT, Fifty, "22003", ""},
      {"big", SQL_BIGINT, "12abc", "22018", ""},
      {"i", SQL_INTEGER, "2147483648", "22003", ""},
      {"i", SQL_INTEGER, "-2147483649", "22003", ""},
      {"i", SQL_INTEGER, "1e30", "22003", ""},
      {"i", SQL_INTEGER, "abc", "22018", ""},
      {"s", SQL_SMALLINT, "32768", "22003", ""},
      {"s", SQL_SMALLINT, "-32767", "", "-32767"},
      {"d", SQL_TYPE_DATE, "not a date", "22007", ""},
      {"d", SQL_TYPE_DATE, "15:49:18", "22007", ""},
      {"d", SQL_TYPE_DATE, "2011-02-15 15:49:18", "22008", ""},
      {"d", SQL_TYPE_DATE, "{ts '2011-02-15 15:49:18'}", "22008", ""},
      {"d", SQL_TYPE_DATE, "2011-02-15 00:00:00", "", "2011-02-15"},
      {"t", SQL_TYPE_TIME, "not a time", "22007", ""},
      {"ts", SQL_TYPE_TIMESTAMP, "not a time stamp", "22007", ""},
  };
  for (const TCase &C : Cases) {
    const bool Numeric = C.SqlType == SQL_NUMERIC || C.SqlType == SQL_DECIMAL;
    for (SQLSMALLINT CType : {SQLSMALLINT{0}, SQLSMALLINT{SQL_C_CHAR}, SQLSMALLINT{SQL_C_WCHAR}}) {
      SCOPED_TRACE(std::string(C.Column) + " " + C.Text + (CType == 0 ? " described" : " as " + std::to_string(CType)));
      Psql("DELETE FROM " + Table);
      EXPECT_EQ(CType == 0 ? InsertDescribed(C.Column, C.Text)
                           : InsertText(C.Column, CType, C.SqlType, Numeric ? 60 : 0, C.Text, Numeric ? 10 : 0),
                C.State)
          << Diag();
      EXPECT_EQ(Psql(std::string("SELECT ") + C.Column + " FROM " + Table), C.Stored);
    }
  }
}

// A numeric marker is described with a size of the describer's (the server names none): text
// bound with that size and digits reaches a column of another scale with every digit.
TEST_F(TValueFormsTest, DigitTextBoundAsDescribedKeepsEveryDigit) {
  Psql("CREATE TABLE " + Table + " (n numeric(38,10))");
  const std::string Values[] = {"1.1234567890", "-0.0000000001", "1234567890123456789012345678.1234567890"};
  for (const std::string &Value : Values) {
    for (SQLSMALLINT CType : {SQLSMALLINT{SQL_C_CHAR}, SQLSMALLINT{SQL_C_WCHAR}}) {
      SCOPED_TRACE(Value + " as " + std::to_string(CType));
      Psql("DELETE FROM " + Table);
      EXPECT_EQ(InsertDescribed("n", Value, CType), "") << Diag();
      EXPECT_EQ(Psql("SELECT n FROM " + Table), Value);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      ASSERT_EQ(ExecDirect(Utf8ToString("SELECT n FROM " + Table)), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      std::vector<char> Read1;
      EXPECT_EQ(Read(1, SQL_C_CHAR, Read1), "");
      EXPECT_EQ(std::string(Read1.begin(), Read1.end()), Value);
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
  }
}

// POCO binds every string as SQL_LONGVARCHAR (PHP and others as SQL_WLONGVARCHAR): where
// the server types the marker as a number, a date, a time stamp or a Boolean, the text
// converts as it would bound as SQL_VARCHAR.
TEST_F(TValueFormsTest, LongTextParametersForTypedMarkers) {
  Psql("CREATE TABLE " + Table + " (i int, n numeric(10,2), d date, ts timestamp, ok boolean)");
  struct TCase {
    const char *Column;
    const char *Text;
    const char *Stored;
  };
  const TCase Cases[] = {
      {"i", "42", "42"},
      {"n", "12.25", "12.25"},
      {"d", "2011-02-15", "2011-02-15"},
      {"ts", "2011-02-15 15:49:18", "2011-02-15 15:49:18"},
      {"ok", "t", "t"},
      {"ok", "false", "f"},
      {"ok", " Off", "f"},
  };
  for (SQLSMALLINT SqlType : {SQLSMALLINT{SQL_LONGVARCHAR}, SQLSMALLINT{SQL_WLONGVARCHAR}, SQLSMALLINT{SQL_VARCHAR}}) {
    for (SQLSMALLINT CType : {SQLSMALLINT{SQL_C_CHAR}, SQLSMALLINT{SQL_C_WCHAR}}) {
      for (const TCase &C : Cases) {
        SCOPED_TRACE(std::string(C.Column) + " " + C.Text + " as " + std::to_string(CType) + " for " +
                     std::to_string(SqlType));
        Psql("DELETE FROM " + Table);
        EXPECT_EQ(InsertText(C.Column, CType, SqlType, SqlType == SQL_VARCHAR ? 40 : 0, C.Text), "") << Diag();
        EXPECT_EQ(Psql(std::string("SELECT ") + C.Column + " FROM " + Table), C.Stored);
      }
    }
  }
}

// A time stamp or date before the common era does not stop the statement: its text reads
// whole, and only a read into a structure that cannot hold it fails (22008).
TEST_F(TValueFormsTest, DatesBeforeTheCommonEra) {
  for (bool Prepared : {false, true}) {
    SCOPED_TRACE(Prepared ? "prepared" : "direct");
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    const String Sql =
        u"SELECT CAST('2011-02-15 15:49:18 BC' AS timestamp), CAST('2011-02-15 BC' AS date), "
        u"CAST('2011-02-15 15:49:18' AS timestamp), CAST('4713-01-01 BC' AS date)";
    if (Prepared) {
      ASSERT_EQ(Prepare(Sql), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    } else {
      ASSERT_EQ(ExecDirect(Sql), SQL_SUCCESS) << Diag();
    }
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    std::vector<char> Out;
    EXPECT_EQ(Read(1, SQL_C_TYPE_TIMESTAMP, Out), "error 22008");
    EXPECT_EQ(Read(1, SQL_C_CHAR, Out), "");
    EXPECT_EQ(std::string(Out.begin(), Out.end()), "2011-02-15 15:49:18 BC");
    EXPECT_EQ(Read(2, SQL_C_TYPE_DATE, Out), "error 22008");
    EXPECT_EQ(Read(2, SQL_C_CHAR, Out), "");
    EXPECT_EQ(std::string(Out.begin(), Out.end()), "2011-02-15 BC");
    EXPECT_EQ(Read(3, SQL_C_CHAR, Out), "");
    EXPECT_EQ(std::string(Out.begin(), Out.end()), "2011-02-15 15:49:18.000000");
    EXPECT_EQ(Read(4, SQL_C_CHAR, Out), "");
    EXPECT_EQ(std::string(Out.begin(), Out.end()), "4713-01-01 BC");
  }
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
}

}  // namespace
}  // namespace qn
