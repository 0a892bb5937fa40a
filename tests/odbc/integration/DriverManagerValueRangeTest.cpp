// Values at the edges of what their targets hold, through the real unixODBC Driver Manager
// against the test server: texts that fill their declared length with characters of
// several bytes, numerics and dates beyond the driver's records (NaN, 4,000 digits,
// infinities, years past 32767), and SQLGetData in pieces too small for one character.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

using TGetData = decltype(&::SQLGetData);

TGetData GetDataEntry() {
  static TGetData F = [] {
    void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    return Library != nullptr ? reinterpret_cast<TGetData>(dlsym(Library, "SQLGetData")) : nullptr;
  }();
  return F;
}

class TValueRangeTest : public test::TDmStatementTest {
 protected:
  // Reconnect: the statement on a new connection with Extra added to the connection string.
  void Reconnect(const std::string &Extra) {
    ASSERT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
    Stmt = nullptr;
    Dm.SQLDisconnect(Dbc);
    std::vector<SQLWCHAR> In =
        Wide(Utf8ToString("DRIVER={Quillonar Test};Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) +
                          ";Database=" + Server().Database + ";User ID=" + Server().Scram.User +
                          ";Password=" + Server().Scram.Password + ";SSL Mode=disable;" + Extra));
    SQLSMALLINT OutLength = 0;
    SQLWCHAR Out[1024] = {0};
    const SQLRETURN R =
        Dm.SQLDriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 1024, &OutLength, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_DBC, Dbc);
    ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }
  // Column: the whole value of a column as bytes of CType (one SQLGetData call).
  std::string Column(SQLUSMALLINT No, SQLSMALLINT CType, SQLRETURN &R) {
    std::vector<char> Buffer(4096);
    SQLLEN Len = 0;
    R = GetDataEntry()(Stmt, No, CType, Buffer.data(), static_cast<SQLLEN>(Buffer.size()), &Len);
    return SQL_SUCCEEDED(R) && Len >= 0 ? std::string(Buffer.data(), static_cast<size_t>(Len)) : std::string();
  }

  const TGetData GetData = GetDataEntry();
};

std::string Utf16(const std::string &Utf8Text) {
  const String W = Utf8ToString(Utf8Text);
  return std::string(reinterpret_cast<const char *>(W.data()), W.size() * 2);
}

// A character(5) of five 4-byte characters is ten UTF-16 units; a "char" holding a byte
// above 127 prints as four characters. Both come whole, in both string modes.
TEST_F(TValueRangeTest, TextsFillingTheirDeclaredLengthComeWhole) {
  const std::string Emoji = "\xF0\x9F\x98\x80";
  std::string Five;
  for (int I = 0; I < 5; ++I) {
    Five += Emoji;
  }
  for (const char *Mode : {"String Types=Unicode", "String Types=Ansi"}) {
    SCOPED_TRACE(Mode);
    Reconnect(Mode);
    ASSERT_EQ(ExecDirect(u"SELECT CAST(repeat(chr(128512), 5) AS character(5)) AS a, CAST('ab' AS character(5)) AS b, "
                         u"CAST(E'\\\\351' AS \"char\") AS c, 'x'::\"char\" AS d, CAST(repeat(chr(128512), 5) AS "
                         u"varchar(5)) AS e"),
              SQL_SUCCESS)
        << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    SQLRETURN R = 0;
    EXPECT_EQ(Column(1, SQL_C_WCHAR, R), Utf16(Five));
    EXPECT_EQ(R, SQL_SUCCESS) << Diag();
    EXPECT_EQ(Column(2, SQL_C_WCHAR, R), Utf16("ab   "));
    EXPECT_EQ(Column(3, SQL_C_CHAR, R), "\\351");
    EXPECT_EQ(Column(4, SQL_C_CHAR, R), "x");
    EXPECT_EQ(Column(5, SQL_C_CHAR, R), Five);
  }
}

// A value the driver's record cannot hold is refused with the state of its class; the
// server's value is kept where the target holds it.
TEST_F(TValueRangeTest, NumbersAndDatesBeyondTheTargetAreRefused) {
  struct TCase {
    const char16_t *Sql;
    const char *State;
    const char *Message;
  };
  static const TCase Cases[] = {
      {u"SELECT 'NaN'::numeric(10,2)", "22003", "Numeric value out of range: NaN has no decimal form"},
      {u"SELECT 'NaN'::numeric", "22003", "Numeric value out of range: NaN has no decimal form"},
      {u"SELECT ('1' || repeat('0', 4000))::numeric", "22003",
       "Numeric value out of range: more than 64 digits before the decimal point"},
      {u"SELECT 'infinity'::date", "22008", "Datetime field overflow: infinity is outside the range the target holds"},
      {u"SELECT 'infinity'::timestamp", "22008",
       "Datetime field overflow: infinity is outside the range the target holds"},
      {u"SELECT '-infinity'::timestamptz", "22008",
       "Datetime field overflow: -infinity is outside the range the target holds"},
      {u"SELECT '294276-01-01'::timestamp", "22008",
       "Datetime field overflow: 294276-01-01 is outside the range the target holds"},
      {u"SELECT '20000-05-01'::date", "22008",
       "Datetime field overflow: 20000-05-01 is outside the range the target holds"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Sql));
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    SQLRETURN R = ExecDirect(C.Sql);
    if (SQL_SUCCEEDED(R)) {
      R = Dm.SQLFetch(Stmt);
    }
    EXPECT_EQ(R, SQL_ERROR);
    EXPECT_EQ(State(), C.State);
    EXPECT_NE(Diag().find(C.Message), std::string::npos) << Diag();
  }
  // What the targets hold is read as the server has it.
  Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
  ASSERT_EQ(ExecDirect(u"SELECT '32767-12-31 23:59:59'::timestamp, ('1' || repeat('0', 60))::numeric, "
                       u"'1234567890.0123456789'::numeric(30,10), '0050-05-01'::date"),
            SQL_SUCCESS)
      << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  SQLRETURN R = 0;
  EXPECT_EQ(Column(1, SQL_C_CHAR, R), "32767-12-31 23:59:59.000000");
  EXPECT_EQ(Column(2, SQL_C_CHAR, R), "1" + std::string(60, '0') + ".000000") << "a numeric without a scale shows 6";
  EXPECT_EQ(Column(3, SQL_C_CHAR, R), "1234567890.0123456789");
  EXPECT_EQ(Column(4, SQL_C_CHAR, R), "0050-05-01") << "not moved to 0100-01-01";
}

// SQL_C_CHAR in pieces smaller than the next character: its bytes go out across the
// pieces, so every call moves on and the pieces join to the whole text.
TEST_F(TValueRangeTest, PiecesSmallerThanACharacterStillMoveOn) {
  const std::string Text =
      "a\xF0\x9F\x98\x80\xC3\xA9"
      "b\xF0\x9F\x98\x80";
  for (const char *Mode : {"String Types=Unicode", "String Types=Ansi"}) {
    Reconnect(Mode);
    for (SQLLEN Room : {2, 3, 4, 5}) {
      for (SQLUSMALLINT No : {1, 2}) {
        SCOPED_TRACE(std::string(Mode) + " room " + std::to_string(Room) + " column " + std::to_string(No));
        Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
        ASSERT_EQ(ExecDirect(u"SELECT CAST('a' || chr(128512) || chr(233) || 'b' || chr(128512) AS varchar(10)), "
                             u"'a' || chr(128512) || chr(233) || 'b' || chr(128512)"),
                  SQL_SUCCESS)
            << Diag();
        ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
        std::string Whole;
        SQLRETURN R = SQL_SUCCESS_WITH_INFO;
        int Calls = 0;
        while (R == SQL_SUCCESS_WITH_INFO && Calls < 20) {
          char Buffer[8];
          SQLLEN Len = 0;
          R = GetData(Stmt, No, SQL_C_CHAR, Buffer, Room, &Len);
          ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
          const size_t Got = std::strlen(Buffer);
          if (R == SQL_SUCCESS_WITH_INFO) {
            ASSERT_GT(Got, 0u) << "01004 without moving on";
          }
          Whole += std::string(Buffer, Got);
          ++Calls;
        }
        EXPECT_EQ(R, SQL_SUCCESS);
        EXPECT_EQ(Whole, Text);
      }
    }
  }
}

// A value refused in a later fetch block (read ahead, in and out of a transaction) ends
// that statement with its state; the rows before its block came, and the session goes on.
TEST_F(TValueRangeTest, ARefusedValueInALaterBlockEndsOnlyItsStatement) {
  for (SQLULEN AutoCommit : {SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF}) {
    SCOPED_TRACE(AutoCommit);
    ASSERT_TRUE(
        SQL_SUCCEEDED(Dm.SQLSetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(AutoCommit), 0)));
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    ASSERT_EQ(ExecDirect(u"SELECT CASE WHEN g = 100 THEN 'NaN'::numeric ELSE g END FROM generate_series(1, 120) g"),
              SQL_SUCCESS)
        << Diag();
    int Rows = 0;
    SQLRETURN R = SQL_SUCCESS;
    while ((R = Dm.SQLFetch(Stmt)) == SQL_SUCCESS) {
      ++Rows;
    }
    EXPECT_EQ(R, SQL_ERROR);
    EXPECT_EQ(State(), "22003");
    EXPECT_GE(Rows, 50) << "the first blocks came";
    EXPECT_LT(Rows, 100);
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    ASSERT_EQ(ExecDirect(u"SELECT 42"), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    SQLRETURN Got = 0;
    EXPECT_EQ(Column(1, SQL_C_CHAR, Got), "42");
    if (AutoCommit == SQL_AUTOCOMMIT_OFF) {
      EXPECT_EQ(Dm.SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
    }
  }
}

// A statement with more markers than Parse and Bind can count is refused at prepare,
// with the reason, before anything reaches the server.
TEST_F(TValueRangeTest, MoreMarkersThanTheProtocolCarriesAreRefused) {
  std::u16string SQL = u"SELECT ?";
  for (int I = 1; I < 65536; ++I) {
    SQL += u",?";
  }
  EXPECT_EQ(Prepare(SQL), SQL_ERROR);
  EXPECT_EQ(State(), "42000");
  EXPECT_NE(Diag().find("The statement has more than 65535 parameters, the most the server's protocol can carry"),
            std::string::npos)
      << Diag();
}

template <class T>
std::string Bytes(const T &Value) {
  return std::string(reinterpret_cast<const char *>(&Value), sizeof Value);
}

// Conversions ODBC's tables settle, each read with one SQLGetData: the value, the return
// code and the state. A timestamp read as a date loses its time (01S07), as a time only a
// fraction does; text that is no number, interval or bit is 22018; the float specials come
// as IEEE values; an empty text still needs room for its terminator.
TEST_F(TValueRangeTest, ConversionsFollowTheTablesOfODBC) {
  const SQL_DATE_STRUCT Day{2024, 3, 5};
  const SQL_TIME_STRUCT Clock{6, 7, 8};
  const double Inf = std::numeric_limits<double>::infinity();
  const float InfF = std::numeric_limits<float>::infinity();
  struct TCase {
    const char16_t *Sql;
    SQLSMALLINT CType;
    SQLLEN BufferLength;
    SQLRETURN Rc;
    const char *State;  // the first record's, "" for none
    std::string Value;  // the bytes written, when the call succeeds
  };
  const TCase Cases[] = {
      {u"SELECT '2024-03-05 06:07:08'::timestamp", SQL_C_TYPE_DATE, 0, SQL_SUCCESS_WITH_INFO, "01S07", Bytes(Day)},
      {u"SELECT '2024-03-05 00:00:00.000001'::timestamp", SQL_C_TYPE_DATE, 0, SQL_SUCCESS_WITH_INFO, "01S07",
       Bytes(Day)},
      {u"SELECT '2024-03-05 00:00:00'::timestamp", SQL_C_TYPE_DATE, 0, SQL_SUCCESS, "", Bytes(Day)},
      {u"SELECT '2024-03-05 06:07:08'::timestamp", SQL_C_TYPE_TIME, 0, SQL_SUCCESS, "", Bytes(Clock)},
      {u"SELECT '2024-03-05 06:07:08.25'::timestamp", SQL_C_TYPE_TIME, 0, SQL_SUCCESS_WITH_INFO, "01S07",
       Bytes(Clock)},
      {u"SELECT '2024-03-05 06:07:08'::varchar", SQL_C_TYPE_TIME, 0, SQL_SUCCESS, "", Bytes(Clock)},
      {u"SELECT '06:07:08.5'::varchar", SQL_C_TYPE_TIME, 0, SQL_SUCCESS_WITH_INFO, "01S07", Bytes(Clock)},
      {u"SELECT '2024-03-05 06:07:08'::varchar", SQL_C_TYPE_DATE, 0, SQL_SUCCESS_WITH_INFO, "01S07", Bytes(Day)},
      {u"SELECT ''::varchar", SQL_C_WCHAR, 1, SQL_SUCCESS_WITH_INFO, "01004", std::string(1, '\0')},
      {u"SELECT ''::varchar", SQL_C_WCHAR, 2, SQL_SUCCESS, "", std::string(2, '\0')},
      {u"SELECT '10.0.0.1'::varchar", SQL_C_NUMERIC, 0, SQL_ERROR, "22018", ""},
      {u"SELECT '1.5.'::varchar", SQL_C_NUMERIC, 0, SQL_ERROR, "22018", ""},
      {u"SELECT 'int4pl'::varchar", SQL_C_INTERVAL_DAY, 0, SQL_ERROR, "22018", ""},
      {u"SELECT '1 2 3'::varchar", SQL_C_INTERVAL_DAY_TO_SECOND, 0, SQL_ERROR, "22018", ""},
      {u"SELECT '1 2 3'::varchar", SQL_C_INTERVAL_HOUR, 0, SQL_ERROR, "22018", ""},
      {u"SELECT 'Infinity'::float8", SQL_C_DOUBLE, 0, SQL_SUCCESS, "", Bytes(Inf)},
      {u"SELECT '-Infinity'::float8", SQL_C_DOUBLE, 0, SQL_SUCCESS, "", Bytes(-Inf)},
      {u"SELECT 'Infinity'::float4", SQL_C_FLOAT, 0, SQL_SUCCESS, "", Bytes(InfF)},
      {u"SELECT '-Infinity'::float8", SQL_C_FLOAT, 0, SQL_SUCCESS, "", Bytes(-InfF)},
      {u"SELECT '0x0'::varchar", SQL_C_BIT, 0, SQL_ERROR, "22018", ""},
      {u"SELECT '0'::varchar", SQL_C_BIT, 0, SQL_SUCCESS, "", std::string(1, '\0')},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Sql) + " as C type " + std::to_string(C.CType));
    Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    ASSERT_EQ(ExecDirect(C.Sql), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    std::vector<char> Buffer(64, '\x7F');
    SQLLEN Len = -99;
    const SQLLEN Size = C.BufferLength != 0 ? C.BufferLength : static_cast<SQLLEN>(Buffer.size());
    const SQLRETURN R = GetData(Stmt, 1, C.CType, Buffer.data(), Size, &Len);
    EXPECT_EQ(R, C.Rc) << Diag();
    EXPECT_EQ(State(), C.State) << Diag();
    if (SQL_SUCCEEDED(R)) {
      EXPECT_EQ(std::string(Buffer.data(), C.Value.size()), C.Value);
    }
  }
  // NaN has no order: compared as a NaN.
  for (SQLSMALLINT CType : {SQL_C_DOUBLE, SQL_C_FLOAT}) {
    for (const char16_t *Sql : {u"SELECT 'NaN'::float8", u"SELECT 'NaN'::float4"}) {
      SCOPED_TRACE(Utf8(Sql) + " as C type " + std::to_string(CType));
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
      ASSERT_EQ(ExecDirect(Sql), SQL_SUCCESS) << Diag();
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      double D = 0;
      float F = 0;
      SQLLEN Len = 0;
      EXPECT_EQ(GetData(Stmt, 1, CType, CType == SQL_C_DOUBLE ? static_cast<void *>(&D) : &F, 8, &Len), SQL_SUCCESS)
          << Diag();
      EXPECT_TRUE(CType == SQL_C_DOUBLE ? std::isnan(D) : std::isnan(F));
    }
  }
}

// A long text column (kept as a large value) converts to every other C type as the same
// number written short does, in both string modes: the long form only pads the digits.
TEST_F(TValueRangeTest, ALongTextConvertsAsAShortOneDoes) {
  const SQLSMALLINT Types[] = {SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_SSHORT, SQL_C_UTINYINT, SQL_C_DOUBLE,
                               SQL_C_FLOAT, SQL_C_NUMERIC, SQL_C_BIT,    SQL_C_CHAR,     SQL_C_WCHAR};
  for (const char *Mode : {"String Types=Unicode", "String Types=Ansi"}) {
    SCOPED_TRACE(Mode);
    Reconnect(Mode);
    const struct {
      const char16_t *Short;
      const char16_t *Long;  // the same number after thousands of leading zeros
    } Values[] = {
        {u"'1'", u"repeat('0', 9000) || '1'"},
        {u"'7.25'", u"repeat('0', 9000) || '7.25'"},
        {u"'-1.5'", u"'-' || repeat('0', 9000) || '1.5'"},
    };
    for (const auto &V : Values) {
      SCOPED_TRACE(Utf8(V.Short));
      const std::u16string Long = std::u16string(u"(") + V.Long + u")::text";
      ASSERT_EQ(ExecDirect(u"SELECT " + std::u16string(V.Short) + u"::text, " + Long + u", length(" + Long + u")"),
                SQL_SUCCESS)
          << Diag();
      ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
      SQLRETURN R = 0;
      ASSERT_GT(std::stoi(Column(3, SQL_C_CHAR, R)), 9000);
      // Column's buffer holds 4096 bytes: the long text needs room of its own.
      const auto Read = [&](SQLUSMALLINT No, SQLSMALLINT CType, SQLRETURN &Rc) {
        std::vector<char> Buffer(40000);
        SQLLEN Len = 0;
        Rc = GetData(Stmt, No, CType, Buffer.data(), static_cast<SQLLEN>(Buffer.size()), &Len);
        return SQL_SUCCEEDED(Rc) && Len >= 0 && Len < static_cast<SQLLEN>(Buffer.size())
                   ? std::string(Buffer.data(), static_cast<size_t>(Len))
                   : std::string();
      };
      for (SQLSMALLINT CType : Types) {
        SCOPED_TRACE("C type " + std::to_string(CType));
        SQLRETURN ShortRc = 0;
        SQLRETURN LongRc = 0;
        const std::string ShortValue = Read(1, CType, ShortRc);
        std::string LongValue = Read(2, CType, LongRc);
        EXPECT_EQ(LongRc, ShortRc) << Diag();
        if (CType == SQL_C_CHAR || CType == SQL_C_WCHAR) {
          // Text stays text: the long one ends in the short one's digits.
          const std::string Digits = ShortValue.substr(ShortValue[0] == '-' ? (CType == SQL_C_WCHAR ? 2 : 1) : 0);
          ASSERT_GE(LongValue.size(), Digits.size());
          EXPECT_EQ(LongValue.substr(LongValue.size() - Digits.size()), Digits);
          EXPECT_EQ(LongValue[0], ShortValue[0] == '-' ? '-' : '0');
          EXPECT_GT(LongValue.size(), 9000u);
        } else if (SQL_SUCCEEDED(ShortRc)) {
          EXPECT_EQ(LongValue, ShortValue);
        }
      }
      Dm.SQLFreeStmt(Stmt, SQL_CLOSE);
    }
  }
}

}  // namespace
}  // namespace qn
