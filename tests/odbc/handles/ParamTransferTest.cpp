// Parameter binding and the transfer of parameter values between application buffers and
// command parameters: the argument checks, conversion of every mapped C type into the SQL
// types, lengths and their codes, data in pieces, arrays of rows and output values.
#include <gtest/gtest.h>

#include <cstring>
#include <sqlext.h>
#include <string>
#include <vector>

#include "odbc/api/ODBCDriver.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "odbc/handles/ODBCParamTransfer.h"
#include "odbc/support/DescTestSupport.h"
#include "odbc/support/OdbcTestSupport.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgSQLCommand.h"
#include "rowstore/Blob.h"
#include "session/RkRecordSet.h"

namespace qn {
namespace {

using test::TDescFixture;
using test::TDescTestStatement;

// The PostgreSQL command class: its rules use the PostgreSQL registry, into which start-up
// enters the ODBC converters.
const TRkCommandClass &CommandClass() { return RkCommandClass<TPgSQLCommand>(); }

// Each test gets its own statement, with its parameter descriptors, and a record set whose command
// holds the parameters. The usual order is Params, Bind, Transfer, then BindParams and
// PutParamValues on the transfer; after that Param(N) shows what arrived. Bind is given the
// descriptors but not the record set, so the command's parameters take on their types in
// BindParams and their values in PutParamValues.
class TParamTransferTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the statement and the record set are already
  // there when the driver is started and initialised.
  TParamTransferTest() {
    StartDriver();
    InitDriver(TODBCRedshiftEnvironmentClass::Instance());
  }

  // Params: N command parameters.
  void Params(Integer N) {
    // Parameters are appended, so a second call in the same test would add to those of the first.
    // The tests that need parameters call this once, before they make a transfer.
    for (Integer I = 0; I < N; ++I) {
      RecordSet.GetCommand().AddParam();
    }
  }
  // N counts from 1, like an ODBC parameter number, while the command's list counts from 0. N must
  // not exceed the number passed to Params.
  TParamDesc &Param(Integer N) { return *RecordSet.GetCommand().Params().Items(N - 1); }
  // Each call makes a new transfer over the same descriptors and record set, so what Bind entered
  // carries over from one transfer to the next. With NativeBatch a command parameter holds all
  // rows of the array, without it one row at a time: the array test sees an array size of 3 and of
  // 1.
  TODBCParamTransfer Transfer(bool NativeBatch = false) {
    return TODBCParamTransfer(Stmt, Stmt.Apd(), Stmt.Ipd(), RecordSet, FixedFormatSettings(), NativeBatch);
  }
  // The check reads the highest code recorded on the statement, not the outcome of this one call,
  // so tests that provoke errors must call ClearErrors before they bind again. ASSERT_EQ returns
  // from this helper only: after a failure here the calling test still goes on.
  void Bind(SQLUSMALLINT N, SQLSMALLINT IOType, SQLSMALLINT CType, SQLSMALLINT SqlType, SQLULEN ColumnSize,
            SQLSMALLINT Digits, SQLPOINTER Data, SQLLEN BufferLength, SQLLEN *Ind) {
    TODBCParamTransfer::BindParameter(Stmt, Stmt.Apd(), Stmt.Ipd(), N, IOType, CType, SqlType, ColumnSize, Digits, Data,
                                      BufferLength, Ind);
    ASSERT_EQ(Stmt.MaxErrorCode(), TSQLState::ssSuccess);
  }
  // States: the states recorded, with their row and column numbers, as "state@row:col".
  std::string States() const {
    std::string Out;
    TODBCError E;
    // Record numbers start at 1, and the loop ends at the first number for which GetErrorInfo has
    // no record. Every entry ends with a space, so expected strings must keep theirs: two records
    // read as "22002@1:4 01004@1:1 ".
    for (Integer I = 1; Stmt.GetErrorInfo(I, E); ++I) {
      Out += std::string(SQLStateText(E.Code, 3).begin(), SQLStateText(E.Code, 3).end()) + "@" +
             std::to_string(E.RowNo) + ":" + std::to_string(E.ColumnNo) + " ";
    }
    return Out;
  }

  TDescFixture Fx;
  // The statement is made by Fx, so Fx must stay declared above it: members are initialised in the
  // order of their declaration.
  TDescTestStatement &Stmt = Fx.NewStatement();
  TRkRecordSet RecordSet{CommandClass()};
};

// The cases call BindParameter directly, because the Bind helper insists on success.
TEST_F(TParamTransferTest, BindParameterChecksItsArgumentsInOrder) {
  struct TCase {
    SQLUSMALLINT Number;
    SQLSMALLINT IOType;
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    SQLLEN BufferLength;
    TSQLState State;
  };
  // Several rows have more than one bad argument, and the expected state tells which check comes
  // first. The second row is wrong in all it can be and yields 07009 for the number. With number
  // and direction valid, the C type (HY003) is judged before the SQL type (HY004), and that before
  // the buffer length (HY090).
  static const TCase Cases[] = {
      {0, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, TSQLState::ss07009},
      {0, 99, 12345, 12345, -1, TSQLState::ss07009},
      {1, SQL_PARAM_OUTPUT_STREAM, SQL_C_CHAR, SQL_VARCHAR, 0, TSQLState::ssHY105},
      {1, SQL_PARAM_INPUT_OUTPUT_STREAM, SQL_C_CHAR, SQL_VARCHAR, 0, TSQLState::ssHY105},
      {1, 0, SQL_C_CHAR, SQL_VARCHAR, 0, TSQLState::ssHY105},
      {1, SQL_PARAM_INPUT, 12345, 12345, -1, TSQLState::ssHY003},
      {1, SQL_PARAM_INPUT, SQL_C_CHAR, 12345, -1, TSQLState::ssHY004},
      {1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, -1, TSQLState::ssHY090},
      {1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 0, TSQLState::ssSuccess},
  };
  for (const TCase &C : Cases) {
    // The trace text is built before the errors are cleared, so a failure message shows the
    // records of the previous case.
    SCOPED_TRACE(States());
    Stmt.ClearErrors();
    // A case that succeeds leaves one record in the APD. Without this reset the count of 1 would
    // still be there when a following refused case expects 0.
    Stmt.Apd().SetCount(0);
    TODBCParamTransfer::BindParameter(Stmt, Stmt.Apd(), Stmt.Ipd(), C.Number, C.IOType, C.CType, C.SqlType, 10, 0,
                                      nullptr, C.BufferLength, nullptr);
    EXPECT_EQ(Stmt.MaxErrorCode(), C.State) << C.Number << " " << C.IOType << " " << C.CType;
    // A refused call changes nothing.
    EXPECT_EQ(Stmt.Apd().Count(), C.State == TSQLState::ssSuccess ? 1 : 0);
  }
}

TEST_F(TParamTransferTest, BindParameterFillsBothRecordsAndGrowsTheDescriptors) {
  SQLLEN Ind = 0;
  char Buf[32];
  // The array size is set before binding, and the record bound next has one ArrayIndicators entry
  // for each row: four zero bytes are expected below.
  Stmt.Apd().SetArraySize(4);
  // Parameter 3 is bound first, which makes both descriptors grow to three records while 1 and 2
  // are still to be bound. For a DECIMAL the column size 12 becomes the precision and the digits 4
  // become the scale.
  Bind(3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_DECIMAL, 12, 4, Buf, sizeof(Buf), &Ind);
  EXPECT_EQ(Stmt.Apd().Count(), 3);
  EXPECT_EQ(Stmt.Ipd().Count(), 3);
  const TIPDesc &IPD = Stmt.Ipd().GetIPItem(3);
  EXPECT_EQ(IPD.GetParameterType(), SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(IPD.GetConciseType(), SQL_DECIMAL);
  EXPECT_EQ(IPD.GetPrecision(), 12);
  EXPECT_EQ(IPD.GetScale(), 4);
  const TAppDesc &APD = Stmt.Apd().GetAppItem(3);
  EXPECT_EQ(APD.GetConciseType(), SQL_C_CHAR);
  EXPECT_EQ(APD.GetOctetLength(), 32);
  EXPECT_EQ(APD.DataPtr(), Buf);
  // The single pointer of the call serves both as indicator and as octet length pointer, so one
  // variable tells either a length or SQL_NULL_DATA.
  EXPECT_EQ(APD.IndicatorPtr(), &Ind);
  EXPECT_EQ(APD.OctetLengthPtr(), &Ind);
  EXPECT_EQ(APD.ArrayIndicators, TBytes(4, 0));

  Bind(1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 20, 0, Buf, 30, nullptr);
  // For a character type the column size 20 becomes the length, while the octet length takes the
  // 30 bytes given as buffer length.
  EXPECT_EQ(Stmt.Ipd().GetIPItem(1).GetLength(), 20);
  EXPECT_EQ(Stmt.Ipd().GetIPItem(1).GetOctetLength(), 30);
  // For a timestamp the digits 3 become the precision and the column size 26 the length, whereas
  // the DECIMAL above took its precision from the column size.
  Bind(2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 3, Buf, 0, nullptr);
  EXPECT_EQ(Stmt.Ipd().GetIPItem(2).GetPrecision(), 3);
  EXPECT_EQ(Stmt.Ipd().GetIPItem(2).GetLength(), 26);
  // Binding a lower number must not shrink the descriptor: record 3 is still counted.
  EXPECT_EQ(Stmt.Apd().Count(), 3);
}

// TValueCase: one application value of a C type bound as an SQL type, and the command
// parameter's value as text.
struct TValueCase {
  const char *Name;
  SQLSMALLINT CType;
  SQLSMALLINT SqlType;
  SQLULEN ColumnSize;
  SQLSMALLINT Digits;
  // The bytes exactly as they lie in the application's buffer, made by Raw, Text and WText or
  // listed one by one.
  std::vector<Byte> Value;
  // For text and binary data a count of bytes or SQL_NTS. The fixed-size types carry 0 here, and
  // their value is nevertheless taken whole.
  SQLLEN Length;
  // Left empty for the binary case and for the one bound as SQL_TYPE_TIMESTAMP, which the test
  // checks in other ways.
  std::u16string Expected;
};

// Copies the object's bytes as they lie in memory, so T must be trivially copyable, as the ODBC
// structures and numbers used here are.
template <class T>
std::vector<Byte> Raw(const T &Value) {
  std::vector<Byte> Out(sizeof(T));
  std::memcpy(Out.data(), &Value, sizeof(T));
  return Out;
}
// The + 1 takes the terminating zero along, which the SQL_NTS cases need to find the end of the
// text.
std::vector<Byte> Text(const char *S) { return std::vector<Byte>(S, S + std::strlen(S) + 1); }
// The buffer has two bytes for each UTF-16 unit and one zeroed unit behind them: u"wide" gives 10
// bytes, the last two being the terminator.
std::vector<Byte> WText(std::u16string_view S) {
  std::vector<Byte> Out((S.size() + 1) * 2, 0);
  std::memcpy(Out.data(), S.data(), S.size() * 2);
  return Out;
}

// The result stands for Mantissa divided by 10 to the power of Scale. Sign is 1 for positive and 0
// for negative, so Numeric(10, 2, 0, 12345) is -123.45.
SQL_NUMERIC_STRUCT Numeric(SQLCHAR Precision, SQLSCHAR Scale, SQLCHAR Sign, unsigned long long Mantissa) {
  SQL_NUMERIC_STRUCT N{};
  N.precision = Precision;
  N.scale = Scale;
  N.sign = Sign;
  // The lowest byte comes first in val: 12345 is 0x3039, so val[0] is 0x39 and val[1] is 0x30.
  // Eight steps cover the whole 64-bit mantissa, and the other eight bytes of val stay zero from
  // N{}.
  for (int I = 0; I < 8; ++I) {
    N.val[I] = static_cast<SQLCHAR>(Mantissa >> (8 * I));
  }
  return N;
}

TEST_F(TParamTransferTest, EveryMappedCTypeBecomesTheParametersValue) {
  const SQL_DATE_STRUCT Date{2024, 3, 27};
  const SQL_TIME_STRUCT Time{13, 45, 7};
  // The fraction counts billionths of a second, so 250000000 is a quarter of a second and appears
  // as .25 when the stamp is bound as VARCHAR.
  const SQL_TIMESTAMP_STRUCT Stamp{2024, 3, 27, 13, 45, 7, 250000000};
  SQLGUID Guid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Counted lengths are bytes, not characters: 3 takes "abc" out of "abcdef", and 6 takes three
  // UTF-16 units, "wid", out of "wide". UINT32_MAX bound as SQL_INTEGER is expected to arrive
  // unchanged as 4294967295, although it exceeds a signed 32-bit integer. A time without a date
  // reads back with the date 1899-12-30.
  const TValueCase Cases[] = {
      {"char varchar", SQL_C_CHAR, SQL_VARCHAR, 20, 0, Text("it's \\ ; x"), SQL_NTS, u"it's \\ ; x"},
      {"char counted", SQL_C_CHAR, SQL_VARCHAR, 20, 0, Text("abcdef"), 3, u"abc"},
      {"char utf8", SQL_C_CHAR, SQL_WVARCHAR, 20, 0, Text("gr\xc3\xbc\xc3\x9f"), SQL_NTS, u"grüß"},
      {"char integer", SQL_C_CHAR, SQL_INTEGER, 0, 0, Text("-42"), SQL_NTS, u"-42"},
      {"char decimal", SQL_C_CHAR, SQL_DECIMAL, 10, 2, Text("123.45"), SQL_NTS, u"123.45"},
      {"char date", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, Text("2024-03-27"), SQL_NTS, u"2024-03-27"},
      {"wchar varchar", SQL_C_WCHAR, SQL_VARCHAR, 20, 0, WText(u"grüß"), SQL_NTS, u"grüß"},
      {"wchar wvarchar", SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, WText(u"wide"), 6, u"wid"},
      {"wchar bigint", SQL_C_WCHAR, SQL_BIGINT, 0, 0, WText(u"9223372036854775807"), SQL_NTS, u"9223372036854775807"},
      {"slong integer", SQL_C_SLONG, SQL_INTEGER, 0, 0, Raw<SQLINTEGER>(INT32_MIN), 0, u"-2147483648"},
      {"long bigint", SQL_C_LONG, SQL_BIGINT, 0, 0, Raw<SQLINTEGER>(7), 0, u"7"},
      {"ulong bigint", SQL_C_ULONG, SQL_BIGINT, 0, 0, Raw<SQLUINTEGER>(UINT32_MAX), 0, u"4294967295"},
      {"ulong integer", SQL_C_ULONG, SQL_INTEGER, 0, 0, Raw<SQLUINTEGER>(UINT32_MAX), 0, u"4294967295"},
      {"sshort smallint", SQL_C_SSHORT, SQL_SMALLINT, 0, 0, Raw<SQLSMALLINT>(-32768), 0, u"-32768"},
      {"ushort integer", SQL_C_USHORT, SQL_INTEGER, 0, 0, Raw<SQLUSMALLINT>(65535), 0, u"65535"},
      {"stinyint smallint", SQL_C_STINYINT, SQL_SMALLINT, 0, 0, Raw<SQLSCHAR>(-128), 0, u"-128"},
      {"utinyint smallint", SQL_C_UTINYINT, SQL_SMALLINT, 0, 0, Raw<SQLCHAR>(255), 0, u"255"},
      {"sbigint bigint", SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Raw<SQLBIGINT>(INT64_MIN), 0, u"-9223372036854775808"},
      {"ubigint numeric", SQL_C_UBIGINT, SQL_NUMERIC, 20, 0, Raw<SQLUBIGINT>(UINT64_MAX), 0, u"18446744073709551615"},
      {"sbigint varchar", SQL_C_SBIGINT, SQL_VARCHAR, 30, 0, Raw<SQLBIGINT>(INT64_MAX), 0, u"9223372036854775807"},
      {"float real", SQL_C_FLOAT, SQL_REAL, 0, 0, Raw<SQLREAL>(1.5f), 0, u"1.5"},
      {"double double", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, Raw<SQLDOUBLE>(-2.25e300), 0, u"-2.25E300"},
      {"double integer", SQL_C_DOUBLE, SQL_INTEGER, 0, 0, Raw<SQLDOUBLE>(12.0), 0, u"12"},
      {"bit bit", SQL_C_BIT, SQL_BIT, 0, 0, Raw<SQLCHAR>(1), 0, u"True"},
      {"numeric numeric", SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, Raw(Numeric(10, 2, 0, 12345)), 0, u"-123.45"},
      {"binary varbinary", SQL_C_BINARY, SQL_VARBINARY, 10, 0, std::vector<Byte>{0, 0xFF, 0x27, 0x5C}, 4, u""},
      {"date date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, Raw(Date), 0, u"2024-03-27"},
      {"time time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, Raw(Time), 0, u"1899-12-30 13:45:07"},
      {"timestamp timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, Raw(Stamp), 0, u""},
      {"timestamp varchar", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, 30, 0, Raw(Stamp), 0, u"2024-03-27 13:45:07.25"},
      {"guid varchar", SQL_C_GUID, SQL_VARCHAR, 40, 0, Raw(Guid), 0, u"{12345678-9ABC-DEF0-0102-030405060708}"},
      {"default char", SQL_C_DEFAULT, SQL_VARCHAR, 20, 0, Text("dflt"), SQL_NTS, u"dflt"},
  };
  // One command parameter serves all cases; every case binds it again with other types.
  Params(1);
  for (const TValueCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Stmt.ClearErrors();
    // A copy is bound because Cases is const while the binding takes a pointer to non-const data.
    // The descriptor keeps pointers to Buffer and Length, so both must live until PutParamValues
    // has read them.
    std::vector<Byte> Buffer = C.Value;
    SQLLEN Length = C.Length;
    Bind(1, SQL_PARAM_INPUT, C.CType, C.SqlType, C.ColumnSize, C.Digits, Buffer.data(),
         static_cast<SQLLEN>(Buffer.size()), &Length);
    TODBCParamTransfer T = Transfer();
    ASSERT_TRUE(T.BindParams(1)) << States();
    TPutDataInfo Info;
    ASSERT_EQ(T.PutParamValues(0, Info), TODBCParamTransfer::TPutResult::prDone) << States();
    ASSERT_FALSE(Param(1).GetNull());
    const Variant Value = Param(1).GetValue();
    // Bytes are compared as an array, not as text. The value starts with a zero byte, so a
    // conversion that stopped at a terminator would lose all four bytes.
    if (C.CType == SQL_C_BINARY) {
      ASSERT_NE(Value.Array(), nullptr);
      EXPECT_EQ(Value.Array()->Bytes, TBytes(C.Value.begin(), C.Value.end()));
    } else if (C.SqlType == SQL_TYPE_TIMESTAMP) {
      // The digits 3 of the binding come through as the parameter's scale. Only the time of day is
      // looked for in the text, so the check does not depend on how the date and the fraction are
      // written.
      EXPECT_EQ(Param(1).GetDataType(), dtSQLTimeStamp);
      EXPECT_EQ(Param(1).GetScale(), 3);
      EXPECT_NE(VarToStr(Value).find(u"13:45:07"), String::npos) << test::Utf8(VarToStr(Value));
    } else {
      EXPECT_EQ(VarToStr(Value), C.Expected) << test::Utf8(VarToStr(Value));
    }
  }
}

TEST_F(TParamTransferTest, LengthCodesNullsAndErrorsOfInputValues) {
  Params(1);
  struct TCase {
    const char *Name;
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    bool NullData;
    SQLLEN Length;
    bool NoLengthBuffer;
    std::string States;  // "" : the value is put
    // Compared only where the value is put and is not NULL. The case of a null pointer with length
    // 0 relies on the default: it must give empty text.
    const char16_t *Value = u"";
  };
  // Lengths are in bytes, so the six UTF-16 units of "abcdef" are 12. The -7 is none of the ODBC
  // length codes: SQL_NULL_DATA is -1, SQL_DATA_AT_EXEC -2, SQL_NTS -3, and lengths announced for
  // data at execution are -100 or less.
  static const TCase Cases[] = {
      {"null by indicator", SQL_C_CHAR, SQL_VARCHAR, false, SQL_NULL_DATA, false, ""},
      {"null data, empty text", SQL_C_CHAR, SQL_VARCHAR, true, 0, false, ""},
      {"null data with a length", SQL_C_CHAR, SQL_VARCHAR, true, 3, false, "HY009@1:1 "},
      {"null data, integer", SQL_C_SLONG, SQL_INTEGER, true, 0, false, "HY009@1:1 "},
      {"negative length", SQL_C_BINARY, SQL_VARBINARY, false, -7, false, "HY090@1:1 "},
      // Text longer than the bound size is put whole: the server judges it.
      {"longer than the bound size", SQL_C_CHAR, SQL_VARCHAR, false, 6, false, "", u"abcdef"},
      {"converted, longer than the bound size", SQL_C_WCHAR, SQL_VARCHAR, false, 12, false, "", u"abcdef"},
      {"not a number", SQL_C_CHAR, SQL_INTEGER, false, SQL_NTS, false, "22018@1:1 "},
      {"out of range", SQL_C_SBIGINT, SQL_SMALLINT, false, 0, false, "22003@1:1 "},
      {"no length buffer: up to the zero", SQL_C_CHAR, SQL_VARCHAR, false, 0, true, "", u"abcdef"},
  };
  // 99 is neither SQL_PARAM_SUCCESS nor SQL_PARAM_ERROR, so the first case would show a status
  // that was not written.
  SQLUSMALLINT Status = 99;
  Stmt.Ipd().ArrayStatusPtr = &Status;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    Stmt.ClearErrors();
    // Text that is no number; as a 64-bit integer it is too large for a SMALLINT.
    char16_t Buffer[8] = u"abcdef";
    // The narrow cases overwrite the front of the UTF-16 text with seven bytes, the six letters
    // and their zero, so the same buffer serves both widths.
    if (C.CType == SQL_C_CHAR) {
      std::memcpy(Buffer, "abcdef", 7);
    }
    SQLLEN Length = C.Length;
    // The column size 5 is one short of the six letters, which is what the cases on longer text
    // need. The buffer length 16 is the eight char16_t units in bytes.
    Bind(1, SQL_PARAM_INPUT, C.CType, C.SqlType, 5, 0, C.NullData ? nullptr : Buffer, 16,
         C.NoLengthBuffer ? nullptr : &Length);
    TODBCParamTransfer T = Transfer();
    ASSERT_TRUE(T.BindParams(1)) << States();
    TPutDataInfo Info;
    const auto Result = T.PutParamValues(0, Info);
    // PutParamValues counts rows from 0, but a record counts them from 1, so an error in row 0
    // reads "@1:1".
    EXPECT_EQ(States(), C.States);
    EXPECT_EQ(Result,
              C.States.empty() ? TODBCParamTransfer::TPutResult::prDone : TODBCParamTransfer::TPutResult::prFailed);
    EXPECT_EQ(Status, C.States.empty() ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR);
    if (C.States.empty()) {
      // Only the code SQL_NULL_DATA makes the parameter NULL; a null data pointer alone does not.
      const bool ExpectNull = C.Length == SQL_NULL_DATA;
      EXPECT_EQ(Param(1).GetNull(), ExpectNull);
      if (!ExpectNull) {
        EXPECT_EQ(VarToStr(Param(1).GetValue()), C.Value);
      }
    }
  }
}

TEST_F(TParamTransferTest, BindParamsRefusesParametersItCannotPrepare) {
  Params(2);
  char Buffer[8] = "1";
  SQLLEN Length = SQL_NTS;
  // An input parameter without data and length buffers.
  Bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, nullptr, 0, nullptr);
  // Errors found while preparing belong to no row, so the record carries -1 for both row and
  // column.
  EXPECT_FALSE(Transfer().BindParams(1));
  EXPECT_EQ(States(), "07002@-1:-1 ");
  // An output parameter needs neither.
  Stmt.ClearErrors();
  // Parameter 1 keeps its null pointers and only its direction changes, so the next refusal can
  // come from parameter 2 alone.
  Bind(1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, nullptr, 0, nullptr);
  Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 65, 2, Buffer, 8, &Length);
  // Precision 65 is beyond what the IPD's consistency check takes.
  EXPECT_FALSE(Transfer().BindParams(1));
  EXPECT_EQ(States(), "HY021@-1:-1 ");
  Stmt.ClearErrors();
  // Only the precision differs from the refused binding, 18 instead of 65.
  Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 18, 2, Buffer, 8, &Length);
  EXPECT_TRUE(Transfer().BindParams(1)) << States();
  EXPECT_EQ(Param(1).GetParamType(), TParamDirection::pdOutput);
  EXPECT_EQ(Param(2).GetParamType(), TParamDirection::pdInput);
  // A DECIMAL is prepared as dtFMTBCD, with the precision as the parameter's size.
  EXPECT_EQ(Param(2).GetDataType(), dtFMTBCD);
  EXPECT_EQ(Param(2).GetSize(), 18);
  EXPECT_EQ(Param(2).GetScale(), 2);
}

// PutParamValues answers prNeedData when a length code announces data at execution.
// FindNotSuppliedData then names the next parameter that waits, and PutParamValue appends pieces
// to it, until FindNotSuppliedData returns false. Info carries the position from call to call, so
// the same object must go through all of them.
TEST_F(TParamTransferTest, DataAtExecutionArrivesInPieces) {
  Params(2);
  // The two ways to announce later data: SQL_LEN_DATA_AT_EXEC(10) gives -110, which is -100 less
  // the length, and SQL_DATA_AT_EXEC is -2 and tells no length.
  SQLLEN Lengths[2] = {SQL_LEN_DATA_AT_EXEC(10), SQL_DATA_AT_EXEC};
  // With data at execution the bound pointer is a token that FindNotSuppliedData hands back, not
  // the place of the data. One char for each parameter is enough, since only the addresses are
  // compared.
  char Token1 = 0;
  char Token2 = 0;
  Bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, &Token1, 0, &Lengths[0]);
  Bind(2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, &Token2, 0, &Lengths[1]);
  TODBCParamTransfer T = Transfer();
  ASSERT_TRUE(T.BindParams(1));
  TPutDataInfo Info;
  ASSERT_EQ(T.PutParamValues(0, Info), TODBCParamTransfer::TPutResult::prNeedData);
  SQLPOINTER Ptr = nullptr;
  ASSERT_TRUE(T.FindNotSuppliedData(0, Info, Ptr));
  EXPECT_EQ(Ptr, &Token1);
  EXPECT_EQ(Info.DescNo, 1);
  // Pieces may differ in how they give their length: the first has a byte count, the second ends
  // at its zero. They are joined in the order of the calls.
  ASSERT_TRUE(T.PutParamValue(Info.DescNo, 0, "ab", 2, Info));
  ASSERT_TRUE(T.PutParamValue(Info.DescNo, 0, "cd", SQL_NTS, Info));
  EXPECT_EQ(VarToStr(Param(1).GetValue()), u"abcd");
  // More than the bound size, piece by piece: the server judges the length.
  EXPECT_TRUE(T.PutParamValue(Info.DescNo, 0, "efghijk", 7, Info));
  EXPECT_EQ(States(), "");
  EXPECT_EQ(VarToStr(Param(1).GetValue()), u"abcdefghijk");

  // Asking for the next parameter moves on from the first; no separate call ends its pieces.
  ASSERT_TRUE(T.FindNotSuppliedData(0, Info, Ptr));
  EXPECT_EQ(Ptr, &Token2);
  std::string Big(3 * 1024 * 1024 + 7, 'x');
  for (size_t I = 0; I < Big.size(); ++I) {
    // Steps of 7 run through all 256 byte values before they repeat, zero included, so data cut at
    // a zero or joined at the wrong place would differ.
    Big[I] = static_cast<char>(I * 7);
  }
  // The size is odd, 3145735 bytes, so the pieces are 1572867 and 1572868 bytes long and must not
  // be assumed equal.
  const size_t Half = Big.size() / 2;
  ASSERT_TRUE(T.PutParamValue(Info.DescNo, 0, Big.data(), static_cast<SQLLEN>(Half), Info));
  ASSERT_TRUE(T.PutParamValue(Info.DescNo, 0, Big.data() + Half, static_cast<SQLLEN>(Big.size() - Half), Info));
  EXPECT_FALSE(T.FindNotSuppliedData(0, Info, Ptr));
  ASSERT_FALSE(Param(2).GetNull());
  // Long binary data is held in a blob object rather than in the plain value. The cast gives null
  // for any other class, and the next check then stops the test before the blob is used.
  auto *Blob = dynamic_cast<TBlob *>(Param(2).GetObject());
  ASSERT_NE(Blob, nullptr);
  const TBytes Stored = Blob->AsBytes();
  EXPECT_TRUE(Stored == TBytes(Big.begin(), Big.end())) << Stored.size();
}

TEST_F(TParamTransferTest, LongTextKeepsItsWholeLength) {
  Params(2);
  std::string Text(5 * 1024 * 1024, 'a');
  // The marks at 70000, beyond what a 16-bit length can count, and at the last byte reveal a cut
  // or a shift that a run of equal letters would hide.
  Text[70000] = 'b';
  Text.back() = 'z';
  // The same text is bound twice, once with its byte count and once with SQL_NTS. The latter works
  // because std::string keeps a zero behind its characters.
  SQLLEN Lengths[2] = {static_cast<SQLLEN>(Text.size()), SQL_NTS};
  Bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, Text.size(), 0, Text.data(), 0, &Lengths[0]);
  Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, Text.data(), 0, &Lengths[1]);
  TODBCParamTransfer T = Transfer();
  ASSERT_TRUE(T.BindParams(1));
  TPutDataInfo Info;
  ASSERT_EQ(T.PutParamValues(0, Info), TODBCParamTransfer::TPutResult::prDone) << States();
  // The VARCHAR text is read from the value itself, the LONGVARCHAR text from a blob, so the two
  // need different checks.
  EXPECT_TRUE(Param(1).GetValue().AsAnsiString() == Text);
  auto *Blob = dynamic_cast<TBlob *>(Param(2).GetObject());
  ASSERT_NE(Blob, nullptr);
  EXPECT_TRUE(Blob->AsString() == Text);
}

TEST_F(TParamTransferTest, ArraysOfRowsAsOneBatchAndRowByRow) {
  Params(2);
  // Column-wise arrays of three rows; the second row's text is NULL.
  SQLINTEGER Ids[3] = {1, 2, 3};
  // The names lie 8 bytes apart, which is the buffer length passed for them. The ids lie one
  // SQLINTEGER apart although their buffer length is 0, since the C type fixes the size.
  char Names[3][8] = {"one", "", "three"};
  SQLLEN NameLengths[3] = {SQL_NTS, SQL_NULL_DATA, 5};
  SQLUSMALLINT Statuses[3] = {9, 9, 9};
  Stmt.Apd().SetArraySize(3);
  Stmt.Ipd().ArrayStatusPtr = Statuses;
  Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ids, 0, nullptr);
  // A size smaller than a value ("three") does not cut it.
  Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, Names, 8, NameLengths);
  {
    // In a native batch BindParams gives the parameters room for all three rows, and each
    // PutParamValues call fills the item of its own row. That is why the rows can be checked
    // together after the loop.
    TODBCParamTransfer T = Transfer(true);
    ASSERT_TRUE(T.BindParams(3));
    EXPECT_EQ(Param(1).GetArraySize(), 3);
    TPutDataInfo Info;
    for (SQLULEN Row = 0; Row < 3; ++Row) {
      ASSERT_EQ(T.PutParamValues(Row, Info), TODBCParamTransfer::TPutResult::prDone) << States();
    }
    for (Integer Row = 0; Row < 3; ++Row) {
      SCOPED_TRACE(Row);
      EXPECT_EQ(Param(1).GetItemValue(Row).AsInt64(), Row + 1);
      EXPECT_EQ(Param(2).GetItemNull(Row), Row == 1);
    }
    EXPECT_EQ(VarToStr(Param(2).GetItemValue(2)), u"three");
    EXPECT_EQ(Statuses[0], SQL_PARAM_SUCCESS);
    // These bytes are zero after binding. Each row that is put sets its own to 1, the NULL row
    // included.
    EXPECT_EQ(Stmt.Apd().GetAppItem(2).ArrayIndicators, TBytes(3, 1));
  }
  // Row-wise binding, one row at a time: a bad row is reported with its number.
  struct TRow {
    SQLINTEGER Id;
    SQLLEN IdLength;
    char Name[12];
    SQLLEN NameLength;
  } Rows[2] = {{10, 0, "ten", SQL_NTS}, {20, 0, "bad length", -7}};
  Stmt.Apd().SetArraySize(2);
  Stmt.Apd().BindType = sizeof(TRow);
  Bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Rows[0].Id, 0, &Rows[0].IdLength);
  Bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, Rows[0].Name, 12, &Rows[0].NameLength);
  TODBCParamTransfer T = Transfer(false);
  ASSERT_TRUE(T.BindParams(2));
  // Without the native batch the parameters hold a single row, and the next PutParamValues call
  // works on the same values, so row 0 is checked before row 1 is put.
  EXPECT_EQ(Param(1).GetArraySize(), 1);
  TPutDataInfo Info;
  ASSERT_EQ(T.PutParamValues(0, Info), TODBCParamTransfer::TPutResult::prDone);
  EXPECT_EQ(Param(1).GetValue().AsInt64(), 10);
  EXPECT_EQ(VarToStr(Param(2).GetValue()), u"ten");
  EXPECT_EQ(T.PutParamValues(1, Info), TODBCParamTransfer::TPutResult::prFailed);
  // The call's row 1 is row 2 in the record, and the second 2 is the parameter whose length is -7.
  EXPECT_EQ(States(), "HY090@2:2 ");
  EXPECT_EQ(Statuses[1], SQL_PARAM_ERROR);
}

// Here values travel from the command to the application: the test sets them on the command's
// parameters in place of an execution, and GetOutParamValues writes them to the bound buffers.
TEST_F(TParamTransferTest, OutputValuesReachTheApplicationsBuffers) {
  Params(4);
  char Text[8] = {0};
  SQLLEN TextLength = 0;
  SQLINTEGER Number = 0;
  SQLLEN NumberLength = 0;
  SQL_NUMERIC_STRUCT Decimal{};
  SQLLEN DecimalLength = 0;
  SQLINTEGER NoIndicator = 0;
  Bind(1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, Text, sizeof(Text), &TextLength);
  Bind(2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Number, 0, &NumberLength);
  // Parameter 3 shares the buffer Text with parameter 1. Its value will be NULL, which is told
  // through DecimalLength alone, so the text of parameter 1 must survive.
  Bind(3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, Text, sizeof(Text), &DecimalLength);
  Bind(4, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &NoIndicator, 0, nullptr);
  (void)Decimal;
  TODBCParamTransfer T = Transfer();
  ASSERT_TRUE(T.BindParams(1)) << States();
  Param(1).SetValue(Variant(AnsiString("a longer text")));
  Param(2).SetValue(Variant(Integer(-77)));
  Param(3).SetNull(true);
  Param(4).SetValue(Variant(Integer(5)));
  EXPECT_TRUE(T.GetOutParamValues(0)) << States();
  // The value has 13 characters and the buffer 8 bytes, so seven characters and a zero are
  // written. The length reported is the 7 written, not the full 13. Cutting is only a warning, so
  // the call above still returns true.
  EXPECT_EQ(std::string(Text), "a longe");
  EXPECT_EQ(TextLength, 7);
  EXPECT_EQ(States(), "01004@1:1 ");
  EXPECT_EQ(Number, -77);
  EXPECT_EQ(NumberLength, 4);
  EXPECT_EQ(DecimalLength, SQL_NULL_DATA);
  EXPECT_EQ(NoIndicator, 5);

  // A null value without an indicator buffer.
  Stmt.ClearErrors();
  Param(4).SetNull(true);
  EXPECT_FALSE(T.GetOutParamValues(0));
  // NULL can be told only through an indicator, so parameter 4 fails with 22002. The error is
  // listed ahead of the warning for parameter 1, although its parameter number is higher.
  EXPECT_EQ(States(), "22002@1:4 01004@1:1 ");
}

}  // namespace
}  // namespace qn
