// Environment attributes, the driver's names and version, SQLGetFunctions and the
// server-independent SQLGetInfoW answers.
#include <gtest/gtest.h>

#include <cstring>
#include <sqlext.h>
#include <vector>

#include "odbc/api/ODBCCall.h"
#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/dialect/ODBCRedshift.h"
#include "odbc/support/OdbcTestSupport.h"
#include "odbc/support/TestHandles.h"

namespace qn {
namespace {

using test::TTestEnvironment;
using test::Utf8;

// Checks what environment and connection handles answer before any server is involved. Each call
// runs as a lambda passed to OdbcCall with the handle, so a failure shows up as a return code, and
// its SQLSTATE is then read from the object with MaxErrorCode. Attribute rows share one
// environment and depend on their order, while the function and info tests each use a new
// connection. Output buffers are prefilled with marker values, which shows what was written and
// what was left alone. Integer attribute values travel inside the pointer argument of SetAttr,
// hence the cast here.
SQLPOINTER AsPointer(intptr_t Value) { return reinterpret_cast<SQLPOINTER>(Value); }

TEST(Environment, AttributeTables) {
  // The 0 leaves the ODBC version undeclared, which the first row of the read table expects to get
  // back.
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance(), 0);
  TODBCEnvironment &E = Env.Object();
  struct TGet {
    SQLINTEGER Attribute;
    SQLINTEGER Value;
  };
  for (const TGet &G : {TGet{SQL_ATTR_ODBC_VERSION, 0}, TGet{SQL_ATTR_CP_MATCH, SQL_CP_STRICT_MATCH}, TGet{1065, 1},
                        TGet{SQL_ATTR_OUTPUT_NTS, SQL_TRUE}}) {
    SCOPED_TRACE(G.Attribute);
    // The second element is a guard: GetAttr must write exactly one SQLINTEGER. The marker -7
    // matches none of the expected values, so a missing write is noticed too.
    SQLINTEGER Value[2] = {-7, -7};
    EXPECT_EQ(OdbcCall(Env.Handle(), [&](TODBCEnvironment &X) { X.GetAttr(G.Attribute, Value); }), SQL_SUCCESS);
    EXPECT_EQ(Value[0], G.Value);
    EXPECT_EQ(Value[1], -7);
  }
  SQLINTEGER Value = -7;
  EXPECT_EQ(OdbcCall(Env.Handle(), [&](TODBCEnvironment &X) { X.GetAttr(SQL_ATTR_CONNECTION_POOLING, &Value); }),
            SQL_ERROR);
  EXPECT_EQ(E.MaxErrorCode(), TSQLState::ssHYC00);
  // A refused attribute must leave the caller's variable as it was.
  EXPECT_EQ(Value, -7);

  struct TSet {
    SQLINTEGER Attribute;
    intptr_t Value;
    SQLRETURN Result;
    TSQLState State;
    // Version expected once the row has run, whichever attribute the row sets.
    Integer VersionAfter;
  };
  // Rows run in order on the same environment. A refused version keeps the previous one: after 380
  // is accepted, setting 1 fails with HY024 and the version is still 380.
  const TSet Sets[] = {
      {SQL_ATTR_ODBC_VERSION, 4, SQL_ERROR, TSQLState::ssHY024, 0},
      {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, SQL_SUCCESS, TSQLState::ssSuccess, 2},
      {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3_80, SQL_SUCCESS, TSQLState::ssSuccess, 380},
      {SQL_ATTR_ODBC_VERSION, 1, SQL_ERROR, TSQLState::ssHY024, 380},
      {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, SQL_SUCCESS, TSQLState::ssSuccess, 3},
      {SQL_ATTR_CP_MATCH, SQL_CP_RELAXED_MATCH, SQL_SUCCESS, TSQLState::ssSuccess, 3},
      {SQL_ATTR_OUTPUT_NTS, SQL_FALSE, SQL_SUCCESS, TSQLState::ssSuccess, 3},
      {SQL_ATTR_CONNECTION_POOLING, SQL_CP_ONE_PER_DRIVER, SQL_ERROR, TSQLState::ssHYC00, 3},
      {12345, 0, SQL_ERROR, TSQLState::ssHYC00, 3},
  };
  for (const TSet &S : Sets) {
    // Folds attribute and value into one number for the trace: attribute 200 with value 4 shows as
    // 200004.
    SCOPED_TRACE(S.Attribute * 1000 + S.Value);
    EXPECT_EQ(OdbcCall(Env.Handle(), [&](TODBCEnvironment &X) { X.SetAttr(S.Attribute, AsPointer(S.Value)); }),
              S.Result);
    // A successful row that follows a failed one expects ssSuccess, so this also proves that each
    // call drops the records of the call before it.
    EXPECT_EQ(E.MaxErrorCode(), S.State);
    EXPECT_EQ(E.Version(), S.VersionAfter);
  }
}

TEST(Environment, DriverVersionText) {
  struct TCase {
    const char16_t *Product;
    const char *Driver;
  };
  // The first two parts become two-digit groups; the third and fourth are each padded to two
  // digits and joined. So 3.4.1 ends in 01 and 00, and 3.4.100 ends in 100 and 00, giving 10000.
  // Missing, empty or non-numeric parts count as zero, and a fifth part is dropped.
  const TCase Cases[] = {
      {u"3.4.1", "03.04.0100"},   {u"3.4.100", "03.04.10000"},      {u"4.5.1", "04.05.0100"},
      {u"1.2.3.4", "01.02.0304"}, {u"12.34.56.78.9", "12.34.5678"}, {u"7", "07.00.0000"},
      {u"", "00.00.0000"},        {u"a.2.b", "00.02.0000"},         {u"1..3", "01.00.0300"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(Utf8(C.Product));
    EXPECT_EQ(Utf8(DriverVersionText(C.Product)), C.Driver);
  }
}

TEST(Environment, RegisteredClassesNameTheDriver) {
  const TODBCRedshiftEnvironmentClass &Rs = TODBCRedshiftEnvironmentClass::Instance();
  EXPECT_EQ(Utf8(Rs.DbmsName()), "Redshift");
  EXPECT_EQ(Utf8(Rs.DialectDbmsName()), "MySQL");
  EXPECT_EQ(Utf8(Rs.StrictDbmsName()), "Redshift");
  EXPECT_EQ(Utf8(Rs.DriverInfo().ProductCoreName()), "Amazon Redshift");
  EXPECT_EQ(Utf8(Rs.DriverVersion()), "03.04.0100");
  EXPECT_EQ(Utf8(TODBCEnvironmentClass::OdbcVersion()), "03.51");
  const TODBCPostgreSQLEnvironmentClass &Pg = TODBCPostgreSQLEnvironmentClass::Instance();
  EXPECT_EQ(Utf8(Pg.DbmsName()), "PostgreSQL");
  EXPECT_EQ(Utf8(Pg.DriverVersion()), "04.05.0100");
  EXPECT_EQ(Utf8(Rs.DriverName()), "odbc_unit_tests");  // the module holding the code

  // A class without a DBMS name of its own fails with the assertion text.
  struct TBare : TODBCEnvironmentClass {
    // Bare borrows the Redshift connection class and driver information but has no DbmsName, so
    // the call below reaches the base class version.
    const TODBCConnectionClass &GetConnectionClass() const override {
      return TODBCRedshiftEnvironmentClass::Instance().GetConnectionClass();
    }
    const TODBCDriverInfo &DriverInfo() const override { return TODBCRedshiftDriverInfo::Instance(); }
  } Bare;
  try {
    (void)Bare.DbmsName();
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed &E) {
    // A substring search lets the message carry other text around it, but the quoted part must
    // match letter for letter, spelling included.
    EXPECT_NE(Utf8(E.Message()).find("The DbmsName function must be overriden"), std::string::npos);
  }
}

SQLHANDLE NewConnection(TTestEnvironment &Env) { return Env.Alloc(SQL_HANDLE_DBC, Env.Handle()); }

// H must be a live connection handle, because the lookup result is dereferenced directly.
TODBCConnection &Conn(SQLHANDLE H) { return *TLiveHandleList::Instance().Find<TODBCConnection>(H); }

TEST(Connection, GetFunctionsThreeForms) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  SQLHANDLE Dbc = NewConnection(Env);
  auto Call = [&](SQLUSMALLINT Id, SQLUSMALLINT *Out) {
    return OdbcCall(Dbc, [&](TODBCConnection &C) { C.GetFunctions(Id, Out); });
  };

  // One element more than the bitmap needs, as a guard. Filling with ones means that a clear bit
  // must have been written by the call.
  std::vector<SQLUSMALLINT> Bitmap(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 1, 0xFFFF);
  ASSERT_EQ(Call(SQL_API_ODBC3_ALL_FUNCTIONS, Bitmap.data()), SQL_SUCCESS);
  // Sixteen ids share a word. Id 1021 is word 63, bit 13, since 63 * 16 + 13 = 1021.
  auto InBitmap = [&](unsigned Id) { return (Bitmap[Id >> 4] >> (Id & 0xF)) & 1; };
  // The older form fills 100 elements, indexed by id; the last element here is a guard.
  std::vector<SQLUSMALLINT> Array(101, 0xFFFF);
  ASSERT_EQ(Call(SQL_API_ALL_FUNCTIONS, Array.data()), SQL_SUCCESS);
  auto Single = [&](SQLUSMALLINT Id) {
    SQLUSMALLINT V = 0xFFFF;
    EXPECT_EQ(Call(Id, &V), SQL_SUCCESS);
    return V;
  };

  struct TCase {
    SQLUSMALLINT Id;
    int Bitmap;  // -1: not in that form's range
    int Array;
    int Single;
  };
  const TCase Cases[] = {
      {SQL_API_SQLCOLUMNS, 1, 1, 1},
      {SQL_API_SQLCOLATTRIBUTE, 1, 0, 1},
      // Cursor names answer IM001: no form claims them.
      {SQL_API_SQLGETCURSORNAME, 0, 0, 0},
      {SQL_API_SQLSETCURSORNAME, 0, 0, 0},
      {SQL_API_SQLSETPOS, 1, 1, 1},
      {SQL_API_SQLBULKOPERATIONS, 1, 1, 1},
      {SQL_API_SQLFREESTMT, 1, 1, 1},
      {SQL_API_SQLERROR, 0, 0, 0},
      {SQL_API_SQLALLOCCONNECT, 0, 0, 0},
      {SQL_API_SQLTRANSACT, 0, 0, 0},
      {SQL_API_SQLFOREIGNKEYS, 1, 1, 1},
      {SQL_API_SQLSETSCROLLOPTIONS, 0, 0, 0},
      {SQL_API_SQLALLOCHANDLE, 1, -1, 1},
      {SQL_API_SQLGETDIAGFIELD, 1, -1, 1},
      {SQL_API_SQLFETCHSCROLL, 1, -1, 1},
      {1013, 0, -1, 0},
      {1015, 0, -1, 0},
      {SQL_API_SQLSETSTMTATTR, 1, -1, 1},
      {1022, 0, -1, 0},
      {500, 0, -1, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Id);
    EXPECT_EQ(InBitmap(C.Id), C.Bitmap);
    // Rows marked -1 have ids of 100 and above, which would index past the answer, or past the
    // vector itself for ids such as 500.
    if (C.Array >= 0) {
      EXPECT_EQ(Array[C.Id], C.Array);
    }
    EXPECT_EQ(Single(C.Id), C.Single);
  }
  // Bit 1 of word 1 is id 17; everything past 1021 is clear; nothing past the buffers.
  EXPECT_EQ(Bitmap[1] & 2, 0);
  // Word 63 holds ids 1008 to 1023, so word 64 is the first one made up wholly of ids past the
  // known range.
  for (size_t W = 64; W < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE; ++W) {
    EXPECT_EQ(Bitmap[W], 0) << W;
  }
  EXPECT_EQ(Bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xFFFF);
  EXPECT_EQ(Array[0], 0);
  EXPECT_EQ(Array[99], 0);
  EXPECT_EQ(Array[100], 0xFFFF);

  EXPECT_EQ(Call(SQL_API_SQLFETCH, nullptr), SQL_ERROR);
  EXPECT_EQ(Conn(Dbc).MaxErrorCode(), TSQLState::ssHY009);
}

TEST(Connection, GetInfoAnswersWhatNeedsNoServer) {
  TTestEnvironment Env(TODBCRedshiftEnvironmentClass::Instance());
  SQLHANDLE Dbc = NewConnection(Env);
  // Lengths are in bytes, not characters. A null Text means the buffer must stay untouched, and
  // Length is then not compared.
  auto Info = [&](SQLUSMALLINT Type, SQLSMALLINT BufferLength, SQLRETURN Result, const char *Text, SQLSMALLINT Length) {
    SQLWCHAR Buffer[64];
    std::fill(std::begin(Buffer), std::end(Buffer), SQLWCHAR('#'));
    SQLSMALLINT Got = -1;
    EXPECT_EQ(OdbcCall(Dbc, [&](TODBCConnection &C) { C.GetInfo(Type, Buffer, BufferLength, &Got); }), Result);
    if (Text != nullptr) {
      EXPECT_EQ(Utf8(test::FromWide(Buffer)), Text);
      EXPECT_EQ(Got, Length);
    } else {
      EXPECT_EQ(Buffer[0], SQLWCHAR('#'));
    }
  };
  Info(SQL_DRIVER_VER, 100, SQL_SUCCESS, "03.04.0100", 20);
  // Eight bytes hold four two-byte units: three characters and the terminator. The reported length
  // is still the full 20, so a caller can size a second attempt.
  Info(SQL_DRIVER_VER, 8, SQL_SUCCESS_WITH_INFO, "03.", 20);
  EXPECT_EQ(Conn(Dbc).MaxErrorCode(), TSQLState::ss01004);
  Info(SQL_DRIVER_ODBC_VER, 100, SQL_SUCCESS, "03.51", 10);
  Info(SQL_DRIVER_NAME, 100, SQL_SUCCESS, "odbc_unit_tests", 30);
  Info(SQL_DRIVER_VER, -1, SQL_ERROR, nullptr, 0);  // the length is still reported
  EXPECT_EQ(Conn(Dbc).MaxErrorCode(), TSQLState::ssHY090);
  Info(SQL_DRIVER_HLIB, 100, SQL_ERROR, nullptr, 0);
  EXPECT_EQ(Conn(Dbc).MaxErrorCode(), TSQLState::ssHYC00);
}

}  // namespace
}  // namespace qn
