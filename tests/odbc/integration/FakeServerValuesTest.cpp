// Hostile values from the fake server, read through the real Driver Manager: values longer
// than their column's type allows, binary values of the wrong size and a binary numeric
// whose digit count lies, on the first fetch block and past it, by the extended and the
// simple protocol, in both commit modes and under a static cursor. Each is carried whole or
// refused, and the session goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/support/FakeServerFixture.h"

namespace qn {
namespace {

using namespace test;

constexpr int32_t OidChar = 18;
constexpr int32_t OidName = 19;
constexpr int32_t OidInt8 = 20;
constexpr int32_t OidInt4 = 23;
constexpr int32_t OidBpChar = 1042;
constexpr int32_t OidVarChar = 1043;
constexpr int32_t OidNumeric = 1700;
constexpr int32_t OidUuid = 2950;

class TFakeServerValuesTest : public TFakeServerTest {
 protected:
  // ReadAll: fetches every row of SQL, reading column 1 of each as text into Values;
  // answers the return code that ended the fetching (SQL_NO_DATA when all came).
  SQLRETURN ReadAll(const std::string &SQL, std::vector<std::string> &Values) {
    SQLRETURN R = Exec(SQL);
    if (!SQL_SUCCEEDED(R)) {
      return R;
    }
    for (;;) {
      R = Fetch(Stmt);
      if (!SQL_SUCCEEDED(R)) {
        return R;
      }
      std::vector<char> Buf(16384);
      SQLLEN Len = 0;
      R = GetData(Stmt, 1, SQL_C_CHAR, Buf.data(), static_cast<SQLLEN>(Buf.size()), &Len);
      if (!SQL_SUCCEEDED(R)) {
        return R;
      }
      Values.emplace_back(Buf.data(), Len == SQL_NULL_DATA ? 0 : static_cast<size_t>(std::min<SQLLEN>(Len, 16383)));
    }
  }
  std::string State() const { return StmtDiag().substr(0, 5); }
  // SessionGoesOn: the cursor closed, the next statement runs.
  void SessionGoesOn() {
    CloseCursor(Stmt);
    EXPECT_EQ(FirstValue("SELECT 'hello'"), "hello") << "the session is in step again";
  }
};

// Typed: a one-column answer of type Type whose rows are Text (text format) and Binary
// (binary format).
TFakeAnswer Typed(TFakeColumnType Type, std::vector<std::optional<std::string>> Text,
                  std::vector<std::optional<std::string>> Binary) {
  TFakeAnswer A;
  A.Columns = {"v"};
  A.Types = {Type};
  for (auto &V : Text) {
    A.Rows.push_back({std::move(V)});
  }
  for (auto &V : Binary) {
    A.BinaryRows.push_back({std::move(V)});
  }
  return A;
}

// The two ways a statement is run: the extended protocol (columns asked for in binary where
// the driver reads binary) and a text of several statements (a simple query: text).
struct TProtocolCase {
  const char *Name;
  const char *SQL;
};
const TProtocolCase Protocols[] = {{"extended protocol", "SELECT bad"}, {"simple protocol", "SELECT bad; SELECT 1"}};

// Prefixed: Answer for statements that start "SELECT bad", Hello otherwise.
TFakeSession::TResponder Prefixed(const TFakeAnswer &Answer) {
  return [Answer](const std::string &SQL) -> std::optional<TFakeAnswer> {
    if (SQL.rfind("SELECT bad", 0) == 0) {
      return Answer;
    }
    return Hello(SQL);
  };
}

TEST_F(TFakeServerValuesTest, ValuesLongerThanTheirTypeAreCarriedWholeOrRefused) {
  const std::string Long5000(5000, 'n');
  const std::string Long1000(1000, 'c');
  const std::string Emoji5 = "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80";
  const std::string Uuid = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
  const std::string UuidBytes("\xa0\xee\xbc\x99\x9c\x0b\x4e\xf8\xbb\x6d\x6b\xb9\xbd\x38\x0a\x11", 16);
  enum class TOutcome : uint8_t {
    Whole,    // the value comes as it was sent
    Refused,  // the fetch fails with 08P01
    NotUuid,  // the bytes, read as the text the driver asked for, are refused as no uuid (08P01)
  };
  struct TCase {
    const char *Name;
    TFakeColumnType Type;
    std::string Text;
    std::string Binary;
    TOutcome Outcome;
  };
  const TCase Cases[] = {
      // The longest values the types hold.
      {"bpchar(5) of five 4-byte characters", {OidBpChar, 9, -1, -1}, Emoji5, Emoji5, TOutcome::Whole},
      {"name of 127 bytes", {OidName, -1, 64, -1}, std::string(127, 'n'), std::string(127, 'n'), TOutcome::Whole},
      {"\"char\" of a byte above 127", {OidChar, -1, 1, -1}, "\\351", "\xe9", TOutcome::Whole},
      {"varchar(5) of five 4-byte characters", {OidVarChar, 9, -1, -1}, Emoji5, Emoji5, TOutcome::Whole},
      {"bpchar(5) of 5000 bytes", {OidBpChar, 9, -1, -1}, Long5000, Long5000, TOutcome::Refused},
      {"varchar(5) of 5000 bytes", {OidVarChar, 9, -1, -1}, Long5000, Long5000, TOutcome::Refused},
      {"name of 5000 bytes", {OidName, -1, 64, -1}, Long5000, Long5000, TOutcome::Refused},
      {"\"char\" of 1000 bytes", {OidChar, -1, 1, -1}, Long1000, Long1000, TOutcome::Refused},
      {"uuid of 5000 text bytes", {OidUuid, -1, 16, -1}, Long5000, UuidBytes, TOutcome::Refused},
      // The driver asks for a uuid as text; a server that sends binary anyway is read as
      // text, which is no uuid.
      {"uuid of 17 binary bytes", {OidUuid, -1, 16, 1}, Uuid, UuidBytes + "x", TOutcome::NotUuid},
      {"uuid of 4 binary bytes", {OidUuid, -1, 16, 1}, Uuid, UuidBytes.substr(0, 4), TOutcome::NotUuid},
      {"uuid of 5000 binary bytes", {OidUuid, -1, 16, 1}, Uuid, Long5000, TOutcome::Refused},
  };
  for (const TProtocolCase &P : Protocols) {
    for (const TCase &C : Cases) {
      SCOPED_TRACE(std::string(P.Name) + ": " + C.Name);
      // The row after the hostile one shows the stream is read in step.
      const std::string After = C.Type.Oid == OidUuid ? Uuid : C.Type.Oid == OidChar ? "a" : "after";
      TFakeServer Server(Prefixed(Typed(C.Type, {C.Text, After}, {C.Binary, After})));
      ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
      std::vector<std::string> Values;
      const SQLRETURN R = ReadAll(P.SQL, Values);
      if (C.Outcome == TOutcome::Whole) {
        EXPECT_EQ(R, SQL_NO_DATA) << StmtDiag();
        EXPECT_EQ(Values, (std::vector<std::string>{C.Text, After}));
      } else if (C.Outcome == TOutcome::Refused) {
        EXPECT_EQ(R, SQL_ERROR);
        EXPECT_EQ(State(), "08P01") << StmtDiag();
        EXPECT_NE(StmtDiag().find("does not fit column \"v\""), std::string::npos) << StmtDiag();
        EXPECT_TRUE(Values.empty());
      } else {
        EXPECT_EQ(R, SQL_ERROR);
        EXPECT_EQ(State(), "08P01") << StmtDiag();
        EXPECT_NE(StmtDiag().find("Malformed uuid value from the server"), std::string::npos) << StmtDiag();
        EXPECT_TRUE(Values.empty());
      }
      SessionGoesOn();
      Finish(Server);
    }
  }
}

// Values whose bytes are not of their column's type are refused (08P01) with what came,
// never handed out as a number, a uuid or an interval; the rows before them come as sent.
TEST_F(TFakeServerValuesTest, ValuesThatAreNotOfTheirTypeAreRefused) {
  constexpr int32_t OidInterval = 1186;
  struct TCase {
    const char *Name;
    TFakeColumnType Type;
    std::string Good;  // the first row, as sent and as read
    std::string GoodWire;
    std::string Bad;
    const char *Message;
  };
  const TCase Cases[] = {
      {"int8 of 4 binary bytes",
       {OidInt8, -1, 8, 1},
       "7",
       Int32BE(0) + Int32BE(7),
       Int32BE(7),
       "Malformed bigint value of 4 bytes from the server"},
      {"int4 of 2 binary bytes",
       {OidInt4, -1, 4, 1},
       "7",
       Int32BE(7),
       Int16BE(7),
       "Malformed integer value of 2 bytes from the server"},
      {"uuid text of ten 0x01 bytes",
       {OidUuid, -1, 16, 0},
       "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
       "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
       std::string(10, '\x01'),
       "Malformed uuid value from the server: '\\x01\\x01"},
      {"uuid text of 32 digits and a stray hyphen",
       {OidUuid, -1, 16, 0},
       "a0eebc999c0b4ef8bb6d6bb9bd380a11",
       "a0eebc999c0b4ef8bb6d6bb9bd380a11",
       "a0eebc9-99c0b-4ef8-bb6d-6bb9bd380a11",
       "Malformed uuid value from the server"},
      {"interval text of eight zero bytes",
       {OidInterval, -1, 16, 0},
       "1 day",
       "1 day",
       std::string(8, '\0'),
       "Malformed interval value from the server: '\\x00\\x00"},
      {"interval text of 5000 digits",
       {OidInterval, -1, 16, 0},
       "1 day",
       "1 day",
       std::string(5000, '1'),
       "Malformed interval value of 5000 bytes from the server"},
      {"interval text without a digit", {OidInterval, -1, 16, 0}, "1 day", "1 day", "day", "Malformed interval value"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeServer Server(Prefixed(Typed(C.Type, {C.GoodWire, C.Bad}, {C.GoodWire, C.Bad})));
    ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
    std::vector<std::string> Values;
    const SQLRETURN R = ReadAll("SELECT bad", Values);
    EXPECT_EQ(R, SQL_ERROR) << "the bad value is refused";
    EXPECT_EQ(State(), "08P01") << StmtDiag();
    EXPECT_NE(StmtDiag().find(C.Message), std::string::npos) << StmtDiag();
    EXPECT_LE(Values.size(), 1u);
    if (!Values.empty() && C.Type.Oid != OidInterval) {
      EXPECT_EQ(Values[0], C.Good);
    }
    SessionGoesOn();
    Finish(Server);
  }
}

TEST_F(TFakeServerValuesTest, ABadValuePastTheFirstBlockFailsItsFetchInStep) {
  // In a transaction the portal runs in rounds of 200 rows; each round's first block is read
  // straight from the connection, the rest ahead into a buffer; with autocommit on the
  // whole result is read ahead.
  constexpr int Rows = 250;
  // A binary numeric of one group holding N.
  auto Numeric = [](int N) {
    return Int16BE(1) + Int16BE(0) + Int16BE(0) + Int16BE(0) + Int16BE(static_cast<int16_t>(N));
  };
  struct TCase {
    const char *Name;
    TFakeColumnType Type;
    std::string BadText;
    std::string BadBinary;
  };
  const TCase Cases[] = {
      {"int4 of 3 bytes", {OidInt4, -1, 4, -1}, "12x", Int32BE(1).substr(1)},
      {"int4 of 5 bytes", {OidInt4, -1, 4, -1}, "1 2", Int32BE(1) + "x"},
      {"int8 of 7 bytes", {OidInt8, -1, 8, -1}, "12x", (Int32BE(0) + Int32BE(1)).substr(1)},
      // 1000 digits announced, one sent.
      {"numeric whose digit count lies",
       {OidNumeric, (10 << 16) + 4, -1, -1},
       "1.2.3",
       Int16BE(1000) + Int16BE(0) + Int16BE(0) + Int16BE(0) + Int16BE(1)},
      {"numeric with bytes past its digits",
       {OidNumeric, (10 << 16) + 4, -1, -1},
       "1e",
       Int16BE(1) + Int16BE(0) + Int16BE(0) + Int16BE(0) + Int16BE(1) + Int16BE(2)},
      {"numeric(10,2) whose digit count lies",
       {OidNumeric, (10 << 16) + 2 + 4, -1, -1},
       "1.2.3",
       Int16BE(1000) + Int16BE(0) + Int16BE(0) + Int16BE(2) + Int16BE(1)},
      {"numeric of a half header", {OidNumeric, (10 << 16) + 4, -1, -1}, "-", Int16BE(1) + Int16BE(0)},
  };
  struct TMode {
    const char *Name;
    bool AutoCommit;
    bool Static;  // a static cursor reads the whole result when the statement runs
  };
  const TMode Modes[] = {{"autocommit", true, false},
                         {"in a transaction", false, false},
                         {"static cursor", true, true},
                         {"static cursor in a transaction", false, true}};
  for (const TProtocolCase &P : Protocols) {
    for (const TMode &M : Modes) {
      for (const int BadRow : {1, 30, 100, 210, 240}) {
        for (const TCase &C : Cases) {
          SCOPED_TRACE(std::string(P.Name) + ", " + M.Name + ", " + C.Name + " at row " + std::to_string(BadRow));
          const bool AutoCommit = M.AutoCommit;
          std::vector<std::optional<std::string>> Text;
          std::vector<std::optional<std::string>> Binary;
          for (int I = 1; I <= Rows; ++I) {
            Text.emplace_back(I == BadRow ? C.BadText : std::to_string(I));
            Binary.emplace_back(I == BadRow             ? C.BadBinary
                                : C.Type.Oid == OidInt4 ? Int32BE(I)
                                : C.Type.Oid == OidInt8 ? Int32BE(0) + Int32BE(I)
                                                        : Numeric(I));
          }
          TFakeServer Server(Prefixed(Typed(C.Type, Text, Binary)));
          ASSERT_EQ(Connect(Server.Port()), SQL_SUCCESS) << Diag();
          if (!AutoCommit) {
            ASSERT_EQ(SetConnectAttrW(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                      SQL_SUCCESS)
                << Diag();
          }
          if (M.Static) {
            ASSERT_EQ(SetStmtAttrW(Stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                      SQL_SUCCESS)
                << StmtDiag();
          }
          std::vector<std::string> Values;
          const SQLRETURN R = ReadAll(P.SQL, Values);
          EXPECT_EQ(R, SQL_ERROR) << "the bad value fails its fetch";
          EXPECT_EQ(State(), "08P01") << StmtDiag();
          EXPECT_LT(Values.size(), static_cast<size_t>(BadRow));
          // A numeric shows the column's scale.
          const int Scale = C.Type.Oid == OidNumeric ? (C.Type.TypeModifier - 4) & 0xFFFF : 0;
          const std::string Fraction = Scale > 0 ? "." + std::string(static_cast<size_t>(Scale), '0') : "";
          for (size_t I = 0; I < Values.size(); ++I) {
            EXPECT_EQ(Values[I], std::to_string(I + 1) + Fraction) << "row " << I + 1 << " read as it was sent";
          }
          SessionGoesOn();
          if (!AutoCommit) {
            EXPECT_EQ(Dm.Get<decltype(&::SQLEndTran)>("SQLEndTran")(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS)
                << Diag();
          }
          Finish(Server);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qn
