// Parameters of the PostgreSQL command against the real server: every mapped type bound
// over the extended protocol (text or binary by type) and written as a literal for the
// simple protocol, read back through output parameters; NULLs, extremes, long values,
// values that try to change the statement, and the parameter count check.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "pg/PgClasses.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "rowstore/Blob.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/SqlTimSt.h"
#include "session/RkProps.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

std::string Utf8(const String &S) { return StringToUtf8(S); }

// The fixture opens one Redshift connection for each test, and Command and AddOut build statements
// on it. A command made with Literal false sends its values apart from the text, one made with
// true writes them into it, so most tests run the same body once each way and expect the same
// result.
class PgCommandParams : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    // The base class may skip or fail when there is no server to use. Returning here leaves
    // FConnection null, which does no harm because gtest then does not run the test body.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    FConnection = Make();
    FConnection->Connect(String());
  }

  // Make: a Redshift connection set up as the ODBC layer does.
  std::unique_ptr<TPgSQLConnection> Make() {
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Scram.User));
    C->SetPassword(Utf8ToString(Server().Scram.Password));
    C->SetProp(prConnectionTimeout, 15);
    C->SetProp(prRedshiftConnection, true);
    // Intervals come back as text, which lets the interval case compare them as strings.
    C->SetProp(prIntervalAsString, true);
    C->SetProp(prEnablePgGis, false);
    C->SetProp(prUseUnicode, true);
    C->SetProp(prCharset, u"UTF8");
    C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    return C;
  }

  // Command: SQL on the connection; Literal sends it as a simple query with the values
  // written into the text.
  std::unique_ptr<TPgSQLCommand> Command(const String &SQL, bool Literal) {
    // The command is neither prepared nor executed here, so a test can still set types and values
    // or add output parameters. It uses the fixture's connection and must not outlive it.
    auto C = std::make_unique<TPgSQLCommand>();
    C->SetConnection(FConnection.get());
    if (Literal) {
      C->SetProp(prSimpleQueryExecute, true);
    }
    C->SetSQL(SQL);
    return C;
  }

  // Output parameters take the result columns in the order of these calls, whatever their names.
  // They go behind the parameters found in the SQL, so the inputs keep their indexes from 0. The
  // reference is to a parameter owned by the command.
  static TParamDesc &AddOut(TPgSQLCommand &C, const String &Name, Word DataType) {
    TParamDesc *P = C.AddParam();
    P->SetName(Name);
    P->SetDataType(DataType);
    P->SetParamType(TParamDirection::pdOutput);
    return *P;
  }

  // LogHas: whether the server logged a statement of this backend containing Part.
  bool LogHas(Integer Pid, const std::string &Part) {
    // Returns as soon as the text is found; a false answer takes all 200 attempts, at least ten
    // seconds. Every attempt reads the file from the start, so Found is worked out anew each time.
    for (int Attempt = 0; Attempt < 200; ++Attempt) {
      std::ifstream In(Server().ServerLog);
      std::string Line;
      const std::string Tag = "[" + std::to_string(Pid) + "]";
      bool Found = false;
      while (std::getline(In, Line)) {
        if (Line.find(Tag) == std::string::npos) {
          continue;
        }
        // A process id comes back on a busy machine: only the last session with it counts.
        if (Line.find("LOG:  connection received") != std::string::npos) {
          Found = false;
        } else if (Line.find(Part) != std::string::npos) {
          Found = true;
        }
      }
      if (Found) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<TPgSQLConnection> FConnection;
};

// The value is checked in two ways: read back as its own type against Value, and as the server's
// text against Text. An error that writing and reading made alike would cancel out in the first
// check but show in the second.
struct TValueCase {
  const char *Name;
  const char16_t *ServerType;
  Word DataType;     // the parameter's kind, as the ODBC layer sets it
  Variant Value;     // Null for SQL NULL
  const char *Text;  // the server's text of the value; null for NULL
};

// ExpectSame: the output parameter holds the value that was sent.
void ExpectSame(const Variant &Sent, TParamDesc &Param, Word DataType) {
  const Variant Read = Param.GetValue();
  switch (DataType) {
    case dtInt16:
    case dtInt32:
    case dtInt64:
      EXPECT_EQ(Read.AsInt64(), Sent.AsInt64());
      break;
    case dtFloat:
      // Exact equality is intended: a double must come back bit for bit, extremes included, in
      // text as well as in binary form.
      EXPECT_EQ(Read.AsDouble(), Sent.AsDouble());
      break;
    case dtBool:
      EXPECT_EQ(Read.AsBoolean(), Sent.AsBoolean());
      break;
    case dtDate:
    case dtDateTime:
    case dtTime:
    case dtSQLTimeStamp:
      // Dates are counted in days, so the tolerance of 1e-9 is about 0.09 ms; it absorbs the
      // rounding of the day fraction and nothing a user would notice.
      EXPECT_NEAR(Read.AsDouble(), Sent.AsDouble(), 1e-9);
      break;
    case dtFMTBCD:
      EXPECT_EQ(Utf8(BcdToStr(Read.AsBcd())), Utf8(BcdToStr(Sent.AsBcd())));
      break;
    case dtVarBytes:
      // A failed ASSERT leaves only this function; the calling test goes on with its next case.
      ASSERT_NE(Read.Array(), nullptr);
      EXPECT_EQ(Read.Array()->Bytes, Sent.Array()->Bytes);
      break;
    case dtBlob: {
      // A blob parameter keeps its value in an object, not in the variant read above.
      auto *Blob = dynamic_cast<TBlob *>(Param.GetObject());
      ASSERT_NE(Blob, nullptr);
      EXPECT_EQ(Blob->AsBytes(), Sent.Array()->Bytes);
      break;
    }
    default:
      // Covers every type sent as text, including the numeric and unsigned values that no integer
      // or double could carry exactly.
      EXPECT_EQ(Utf8(Read.AsString()), Utf8(Sent.AsString()));
      break;
  }
}

TEST_F(PgCommandParams, EveryTypeGoesAndComesBackInBothProtocols) {
  const TBytes Bytes{0x00, 0x27, 0x5C, 0xFF, 0x3B, 0x0A};
  const double Max = std::numeric_limits<double>::max();
  const double Tiny = std::numeric_limits<double>::denorm_min();
  // Several values are chosen to expose a detour through a narrower type. -9007199254740993 is one
  // past 2^53 in size, so a double would turn it into -9007199254740992, and 18446744073709551615
  // does not fit a signed 64-bit integer. A time is a fraction of a day, so 0.75 is 18:00. The
  // char value fills all five places, so no padding blurs the comparison.
  const TValueCase Cases[] = {
      {"int2 min", u"int2", dtInt16, Variant(-32768), "-32768"},
      {"int2 max", u"int2", dtInt16, Variant(32767), "32767"},
      {"int4 min", u"int4", dtInt32, Variant(std::numeric_limits<Integer>::min()), "-2147483648"},
      {"int4 max", u"int4", dtInt32, Variant(std::numeric_limits<Integer>::max()), "2147483647"},
      {"int8 min", u"int8", dtInt64, Variant(std::numeric_limits<Int64>::min()), "-9223372036854775808"},
      {"int8 max", u"int8", dtInt64, Variant(std::numeric_limits<Int64>::max()), "9223372036854775807"},
      {"float8 max", u"float8", dtFloat, Variant(Max), "1.7976931348623157e+308"},
      {"float8 -max", u"float8", dtFloat, Variant(-Max), "-1.7976931348623157e+308"},
      {"float8 denormal", u"float8", dtFloat, Variant(Tiny), "5e-324"},
      {"float8 third", u"float8", dtFloat, Variant(1.0 / 3), "0.3333333333333333"},
      {"float8 infinity", u"float8", dtFloat, Variant(std::numeric_limits<double>::infinity()), "Infinity"},
      {"float4", u"float4", dtFloat, Variant(0.5), "0.5"},
      {"numeric", u"numeric(38,10)", dtAStr, Variant(u"-1234567890123456789012345678.0123456789"),
       "-1234567890123456789012345678.0123456789"},
      {"bool true", u"bool", dtBool, Variant(true), "true"},
      {"bool false", u"bool", dtBool, Variant(false), "false"},
      {"text quotes", u"text", dtWStr, Variant(u"it's a \\ back'slash; --"), "it's a \\ back'slash; --"},
      {"text empty", u"text", dtWStr, Variant(u""), ""},
      {"varchar unicode", u"varchar(20)", dtWStr, Variant(u"\u00e9t\u00e9 \u20ac \U0001F600"),
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"char", u"char(5)", dtWStr, Variant(u"abcde"), "abcde"},
      {"bytea", u"varbyte", dtBlob, Variant(Bytes), "\\x00275cff3b0a"},
      {"bytea from bytes", u"varbyte", dtVarBytes, Variant(Bytes), "\\x00275cff3b0a"},
      {"text from an unsigned", u"text", dtUInt64, Variant(u"18446744073709551615"), "18446744073709551615"},
      {"date", u"date", dtDate, Variant::FromDate(EncodeDate(2024, 2, 29)), "2024-02-29"},
      {"timestamp", u"timestamp", dtDateTime, Variant::FromDate(EncodeDate(1999, 12, 31) + 0.5), "1999-12-31 12:00:00"},
      {"interval", u"interval", dtWStr, Variant(u"1 day 02:03:04"), "1 day 02:03:04"},
      {"timestamp from a structure", u"timestamp", dtSQLTimeStamp,
       Variant(TSQLTimeStamp{2001, 2, 3, 4, 5, 6, 789000000}), "2001-02-03 04:05:06.789"},
      {"time", u"time", dtTime, Variant::FromDate(0.75), "18:00:00"},
      {"numeric from a decimal", u"numeric(20,4)", dtFMTBCD, Variant(StrToBcd(u"-12345.6789")), "-12345.6789"},
      {"numeric from an integer", u"numeric", dtInt64, Variant(Int64{-9007199254740993}), "-9007199254740993"},
      {"null int", u"int4", dtInt32, Variant::Null(), nullptr},
      {"null text", u"text", dtWStr, Variant::Null(), nullptr},
      {"null bytea", u"varbyte", dtBlob, Variant::Null(), nullptr},
  };
  for (bool Literal : {false, true}) {
    for (const TValueCase &Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (Literal ? " as a literal" : " bound"));
      const String Type = Case.ServerType;
      // Both markers have the same name and share parameter 0. The brackets matter for negative
      // numbers written into the text: the cast binds tighter than the minus sign, so -32768::int2
      // would first cast 32768, which int2 cannot hold.
      auto C = Command(u"SELECT (:v)::" + Type + u", ((:v)::" + Type + u")::text", Literal);
      TParamDesc &In = *C->Params().Items(0);
      In.SetDataType(Case.DataType);
      In.SetValue(Case.Value);
      TParamDesc &Read = AddOut(*C, u"r", Case.DataType);
      TParamDesc &Text = AddOut(*C, u"t", dtWStr);
      C->Execute();
      Variant V;
      // Asks the command which protocol it really used; without this, a round that fell back to
      // the other protocol would still pass.
      C->GetProp(prUseSimpleProtocol, V);
      EXPECT_EQ(V.AsBoolean(), Literal);
      // A NULL must arrive as NULL in both columns, and there is no value left to compare.
      if (Case.Text == nullptr) {
        EXPECT_TRUE(Read.GetNull());
        EXPECT_TRUE(Text.GetNull());
        continue;
      }
      // A NULL here ends the whole test, so the remaining cases are not run.
      ASSERT_FALSE(Text.GetNull());
      EXPECT_EQ(Utf8(Text.GetValue().AsString()), Case.Text);
      ASSERT_FALSE(Read.GetNull());
      ExpectSame(Case.Value, Read, Case.DataType);
    }
  }
}

TEST_F(PgCommandParams, ValuesNeverChangeTheStatement) {
  FConnection->ExecuteSQL(u"CREATE TEMP TABLE victims(id int, v text)");
  // The values contain what could end a literal early: a quote, a quote behind a backslash, a
  // backslash at the very end. The last one looks like a marker of the extended protocol and must
  // stay plain text.
  const char16_t *Hostile[] = {
      u"x'); DROP TABLE victims; --",
      u"\\'; DROP TABLE victims; --",
      u"a\\\\'b''c\\",
      u"$1; DELETE FROM victims",
  };
  // Goes up by one for each inserted row over both rounds, so it is the new row's key and also the
  // number of rows the table must hold: 1 to 4 for bound values, 5 to 8 for literals.
  Integer Id = 0;
  for (bool Literal : {false, true}) {
    for (const char16_t *Value : Hostile) {
      SCOPED_TRACE(Utf8(Value) + (Literal ? " as a literal" : " bound"));
      ++Id;
      auto Insert = Command(u"INSERT INTO victims VALUES (:id, :v)", Literal);
      Insert->Params().Items(0)->SetDataType(dtInt32);
      Insert->Params().Items(0)->SetValue(Id);
      Insert->Params().Items(1)->SetDataType(dtWStr);
      Insert->Params().Items(1)->SetValue(String(Value));
      Insert->Execute();
      EXPECT_EQ(Insert->RowsAffected(), 1);

      // The subquery counts the whole table while the outer query picks one row, so one statement
      // checks both that the value is unchanged and that no other row was lost.
      auto Select = Command(u"SELECT v, (SELECT count(*) FROM victims) FROM victims WHERE id = :id", Literal);
      Select->Params().Items(0)->SetDataType(dtInt32);
      Select->Params().Items(0)->SetValue(Id);
      TParamDesc &Read = AddOut(*Select, u"v", dtWStr);
      TParamDesc &Count = AddOut(*Select, u"n", dtInt64);
      Select->Execute();
      EXPECT_EQ(Utf8(Read.GetValue().AsString()), Utf8(Value));
      EXPECT_EQ(Count.GetValue().AsInt64(), Id) << "every row is still there";
    }
  }
  // A negative value after a minus sign must not start a comment.
  for (bool Literal : {false, true}) {
    SCOPED_TRACE(Literal ? "as a literal" : "bound");
    auto C = Command(u"SELECT 10 -:a, 1", Literal);
    C->Params().Items(0)->SetDataType(dtInt32);
    C->Params().Items(0)->SetValue(-5);
    TParamDesc &R = AddOut(*C, u"r", dtInt32);
    // Pasted in without care, the text would read "10 --5, 1" and everything after the 10 would be
    // a comment. The second column shows that the rest of the statement survived; the first must
    // be 10 - (-5) = 15.
    TParamDesc &One = AddOut(*C, u"one", dtInt32);
    C->Execute();
    EXPECT_EQ(R.GetValue().AsInteger(), 15);
    EXPECT_EQ(One.GetValue().AsInteger(), 1);
  }
  // Bound values never reach the statement text; literal values arrive escaped.
  const Integer Pid = FConnection->GetProcessID();
  // The first line comes from the bound round, the other two from the literal round, whose first
  // rows have the ids 5 and 6. Quotes and backslashes are both doubled in the logged text.
  EXPECT_TRUE(LogHas(Pid, "INSERT INTO victims VALUES ($1, $2)"));
  EXPECT_TRUE(LogHas(Pid, "INSERT INTO victims VALUES (5, 'x''); DROP TABLE victims; --')"));
  EXPECT_TRUE(LogHas(Pid, "INSERT INTO victims VALUES (6, '\\\\''; DROP TABLE victims; --')"));
}

TEST_F(PgCommandParams, LongValuesOfSeveralMegabytes) {
  String Long;
  // The text is pure ASCII, so its size here equals the number of characters the server counts.
  // Quotes and backslashes on every line make the escaped literal longer than the value.
  for (Integer I = 0; Long.size() < 3 * 1024 * 1024; ++I) {
    Long += u"line " + IntToStr(I) + u" with 'quotes' and \\ backslashes\n";
  }
  TBytes Blob(3 * 1024 * 1024 + 7);
  for (size_t I = 0; I < Blob.size(); ++I) {
    // The first factor alone would repeat every 256 bytes; mixing in the higher bits of the index
    // makes neighbouring blocks differ, so a block that is lost, doubled or swapped with its
    // neighbour shows up. The pattern repeats only after 65536 bytes.
    Blob[I] = static_cast<Byte>((I * 131) ^ (I >> 8));
  }
  for (bool Literal : {false, true}) {
    SCOPED_TRACE(Literal ? "as literals" : "bound");
    // The server measures what it received, so a wrong length points at sending, while a right
    // length with wrong content points at reading back.
    auto C = Command(u"SELECT :t::text, :b::varbyte, length(:t::text), length(:b::varbyte)", Literal);
    C->Params().Items(0)->SetDataType(dtWideMemo);
    C->Params().Items(0)->SetValue(Long);
    C->Params().Items(1)->SetDataType(dtBlob);
    C->Params().Items(1)->SetValue(Variant(Blob));
    TParamDesc &T = AddOut(*C, u"rt", dtWStr);
    TParamDesc &B = AddOut(*C, u"rb", dtBytes);
    TParamDesc &TL = AddOut(*C, u"tl", dtInt32);
    TParamDesc &BL = AddOut(*C, u"bl", dtInt32);
    C->Execute();
    EXPECT_EQ(TL.GetValue().AsInteger(), static_cast<Integer>(Long.size()));
    EXPECT_EQ(BL.GetValue().AsInteger(), static_cast<Integer>(Blob.size()));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values of several megabytes
    // on a mismatch.
    EXPECT_TRUE(T.GetValue().AsString() == Long);
    ASSERT_NE(B.GetValue().Array(), nullptr);
    EXPECT_TRUE(B.GetValue().Array()->Bytes == Blob);
  }
  // A text blob parameter holds its value as an object.
  auto C = Command(u"SELECT length(:t)", false);
  TParamDesc &P = *C->Params().Items(0);
  P.SetDataType(dtWideMemo);
  // The type must be set first, so that the object made here is one for text. The value is then
  // written straight into that object and not through SetValue, which is why the null flag is
  // cleared separately below.
  P.CheckObject();
  dynamic_cast<TBlob *>(P.GetObject())->SetAsWideString(Long);
  P.SetNull(false);
  TParamDesc &L = AddOut(*C, u"l", dtInt32);
  C->Execute();
  EXPECT_EQ(L.GetValue().AsInteger(), static_cast<Integer>(Long.size()));
}

TEST_F(PgCommandParams, ParameterCountsAndRangesAreChecked) {
  struct TCase {
    const char *Name;
    const char16_t *SQL;
    bool Literal;
    Integer ExtraParams;
  };
  // The first case adds a parameter the SQL has no place for. In the second, -1 makes the adding
  // loop run zero times, which leaves the marker without a parameter.
  const TCase Cases[] = {
      {"more parameters than markers", u"SELECT 1", false, 1},
      {"a marker without parameter", u"SELECT :a", true, -1},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto C = std::make_unique<TPgSQLCommand>();
    C->SetConnection(FConnection.get());
    if (Case.Literal) {
      C->SetProp(prSimpleQueryExecute, true);
    }
    // Must come before SetSQL: with scanning on, the text ":a" would create its own parameter and
    // the counts would match.
    C->SetProp(prScanParams, false);
    C->SetSQL(Case.SQL);
    for (Integer I = 0; I < Case.ExtraParams; ++I) {
      C->AddParam()->SetValue(1);
    }
    try {
      C->Execute();
      ADD_FAILURE() << "executed";
    } catch (const Exception &E) {
      EXPECT_EQ(Utf8(E.Message()), "Invalid parameters specified");
    }
    EXPECT_EQ(C->RowsAffected(), 0);
  }
  // A value the server's integer type cannot hold is refused, not cut.
  auto C = Command(u"SELECT :a::int2", false);
  C->Params().Items(0)->SetDataType(dtInt32);
  // 40000 fits the 32-bit parameter but not int2, which ends at 32767.
  C->Params().Items(0)->SetValue(40000);
  EXPECT_THROW(C->Execute(), Exception);
  EXPECT_EQ(Utf8(FConnection->GetCurrentSchema()), "public") << "the connection goes on working";
}

TEST_F(PgCommandParams, PreparedOnceExecutedManyTimes) {
  FConnection->ExecuteSQL(u"CREATE TEMP TABLE many(a int, b text)");
  auto C = Command(u"INSERT INTO many VALUES (:a, :b)", false);
  C->Prepare();
  ASSERT_TRUE(C->GetPrepared());
  for (Integer I = 1; I <= 3; ++I) {
    // Type and value are set again in every round while the statement stays prepared, so new
    // values alone must not cost a new prepare.
    C->Params().Items(0)->SetDataType(dtInt32);
    C->Params().Items(0)->SetValue(I);
    C->Params().Items(1)->SetDataType(dtWStr);
    if (I == 2) {
      C->Params().Items(1)->SetNull(true);
    } else {
      // Round 3 follows a NULL in the same parameter, so setting a value must also clear the null
      // flag; otherwise count(b) below would be 1 and not 2.
      C->Params().Items(1)->SetValue(u"v" + IntToStr(I));
    }
    C->Execute();
    EXPECT_EQ(C->RowsAffected(), 1);
    EXPECT_TRUE(C->GetPrepared()) << "a prepared statement stays prepared";
  }
  C->Unprepare();
  // count(*) sees three rows, count(b) leaves out the NULL of round 2, and the sum 1 + 2 + 3 = 6
  // shows that each round sent its own value.
  auto Check = Command(u"SELECT count(*), count(b), sum(a) FROM many", false);
  TParamDesc &N = AddOut(*Check, u"n", dtInt64);
  TParamDesc &NB = AddOut(*Check, u"nb", dtInt64);
  TParamDesc &S = AddOut(*Check, u"s", dtInt64);
  Check->Execute();
  EXPECT_EQ(N.GetValue().AsInt64(), 3);
  EXPECT_EQ(NB.GetValue().AsInt64(), 2);
  EXPECT_EQ(S.GetValue().AsInt64(), 6);
}

// The literal text of a parameter array's rows on a Redshift connection in UTF-8, where text
// outside ASCII may go as its characters.
TEST_F(PgCommandParams, BatchLiteralTextOnARedshiftConnection) {
  struct TCase {
    Word DataType;
    Variant Value;
    const char *Literal;
  };
  const TCase Cases[] = {
      {dtWStr, Variant(u"plain"), "'plain'"},
      {dtWStr, Variant(u"o'ne \\ two"), "'o''ne \\\\ two'"},
      {dtWStr, Variant(u"caf\u00e9 \u20ac \U0001F600 o'k \\"),
       "'caf\\303\\251 \\342\\202\\254 \\360\\237\\230\\200 o''k \\\\'"},
      {dtWStr, Variant(u"tab\tline\nend\r"), "'tab\\011line\\012end\\015'"},
      {dtAStr, Variant("ansi 'q' \\"), "'ansi ''q'' \\\\'"},
      {dtAStr, Variant("caf\xc3\xa9 '\\"), "'caf\\303\\251 ''\\\\'"},
      {dtInt32, Variant(-2147483647 - 1), "'-2147483648'"},
      {dtInt64, Variant(Int64(9223372036854775807LL)), "'9223372036854775807'"},
      {dtFloat, Variant(-0.1), "(-0.1)"},
      {dtFMTBCD, Variant(StrToBcd(u"-12345678901234.5678")), "(-12345678901234.5678)"},
      {dtDate, Variant::FromDate(EncodeDate(2024, 2, 29)), "'2024-02-29'"},
      {dtSQLTimeStamp, Variant(TSQLTimeStamp{1999, 12, 31, 23, 59, 59, 123456000}), "'1999-12-31 23:59:59.123456'"},
      {dtBool, Variant(true), "'t'"},
      {dtBytes, Variant(TBytes{0, 39, 92, 255, 65}), "'\\\\000''\\\\\\\\\\\\377A'"},
  };
  for (const TCase &C : Cases) {
    // The index comes from the element's address, which works only because C is a reference into
    // the array and not a copy.
    SCOPED_TRACE("case " + std::to_string(&C - Cases));
    // The command is never executed, only asked for its text, so the table t does not have to
    // exist.
    std::unique_ptr<TPgSQLCommand> Batch = Command(u"INSERT INTO t VALUES (:a)", true);
    TParamDesc &P = *Batch->Params().Items(0);
    P.SetDataType(C.DataType);
    // The value stands on both sides of a NULL, which shows that a null row leaves the rows around
    // it alone and that the same value is written the same way twice.
    P.SetArraySize(3);
    P.SetItemValue(0, C.Value);
    P.SetItemNull(1, true);
    P.SetItemValue(2, C.Value);
    const std::string Row = std::string("INSERT INTO t VALUES (") + C.Literal + ")";
    // Statements are joined by a semicolon with none after the last, and a null item is written as
    // the bare word without quotes.
    EXPECT_EQ(Utf8(Batch->BuildBatchSQL(true, 3, 0)), Row + ";INSERT INTO t VALUES (null);" + Row);
  }
}

}  // namespace
}  // namespace qn
