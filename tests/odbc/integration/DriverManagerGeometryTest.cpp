// PostGIS geometry columns through the real unixODBC Driver Manager, on the test server's
// PostGIS database, which poses as Redshift for the plain role: with EnablePgGIS every kind
// of geometry reads as its EWKT text (SQL_C_CHAR, SQL_C_WCHAR, and SQL_C_BINARY as the
// text's bytes), whole, in pieces and bound; the text goes back as a parameter and means
// the same geometry to PostGIS. Without EnablePgGIS a geometry column is a column of a type
// the driver does not know: the server's text of it, the hexadecimal EWKB. On the roles
// posing as Redshift, which have no PostGIS, EnablePgGIS changes nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "odbc/support/DmStatementFixture.h"
#include "odbc/support/DriverManagerFixture.h"
#include "runtime/SysUtils.h"
#include "support/Psql.h"

namespace qn {
namespace {

using test::FromWide;
using test::Utf8;
using test::Wide;

// TDmColumns: the Driver Manager's column and parameter functions.
struct TDmColumns {
  static const TDmColumns &Get() {
    static const TDmColumns *F = [] {
      auto *D = new TDmColumns();  // kept for the process, like the Driver Manager itself
      void *Library = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
#define QN_DM_LOAD(Name) \
  D->Name = Library != nullptr ? reinterpret_cast<decltype(&::Name)>(dlsym(Library, #Name)) : nullptr;
      QN_DM_LOAD(SQLBindCol)
      QN_DM_LOAD(SQLGetData)
      QN_DM_LOAD(SQLDescribeColW)
      QN_DM_LOAD(SQLBindParameter)
      QN_DM_LOAD(SQLDescribeParam)
#undef QN_DM_LOAD
      return D;
    }();
    return *F;
  }
#define QN_DM_FUNCTION(Name) decltype(&::Name) Name = nullptr;
  QN_DM_FUNCTION(SQLBindCol)
  QN_DM_FUNCTION(SQLGetData)
  QN_DM_FUNCTION(SQLDescribeColW)
  QN_DM_FUNCTION(SQLBindParameter)
  QN_DM_FUNCTION(SQLDescribeParam)
#undef QN_DM_FUNCTION
};

// Geometries of every kind, the EWKT text the driver gives for each. The ordinates have
// few digits, so the text says exactly what PostGIS holds.
struct TShape {
  const char *Sql;
  const char *Text;
};
const TShape Shapes[] = {
    {"'POINT(1 2)'", "POINT(1 2)"},
    {"'SRID=4326;POINT(-71.0625 48.4375)'", "SRID=4326;POINT(-71.0625 48.4375)"},
    {"'POINT Z (1 2 3)'", "POINTZ(1 2 3)"},
    {"'POINT M (1 2 3)'", "POINTM(1 2 3)"},
    {"'POINT ZM (1 2 3 4)'", "POINTZM(1 2 3 4)"},
    {"'POINT EMPTY'", "POINT EMPTY"},
    {"'SRID=3857;LINESTRING(0 0,1 1,2 1)'", "SRID=3857;LINESTRING(0 0,1 1,2 1)"},
    {"'LINESTRING M (0 0 1,1 1 2)'", "LINESTRINGM(0 0 1,1 1 2)"},
    {"'LINESTRING EMPTY'", "LINESTRING EMPTY"},
    {"'CIRCULARSTRING(0 0,1 1,2 0)'", "CIRCULARSTRING(0 0,1 1,2 0)"},
    {"'POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))'", "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))"},
    {"'TRIANGLE((0 0,0 9,9 0,0 0))'", "TRIANGLE((0 0,0 9,9 0,0 0))"},
    {"'MULTIPOINT((0 0),(1 1))'", "MULTIPOINT((0 0),(1 1))"},
    {"'MULTILINESTRING((0 0,1 1),(2 2,3 3))'", "MULTILINESTRING((0 0,1 1),(2 2,3 3))"},
    {"'MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))'",
     "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))"},
    {"'TIN(((0 0 0,0 0 1,0 1 0,0 0 0)))'", "TIN(((0 0 0,0 0 1,0 1 0,0 0 0)))"},
    {"'POLYHEDRALSURFACE(((0 0 0,0 0 1,0 1 1,0 1 0,0 0 0)))'", "POLYHEDRALSURFACE(((0 0 0,0 0 1,0 1 1,0 1 0,0 0 0)))"},
    {"'COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1))'", "COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1))"},
    {"'MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))'", "MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))"},
    {"'CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))'",
     "CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))"},
    {"'MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0)),((10 10,14 12,11 10,10 10)))'",
     "MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0)),((10 10,14 12,11 10,10 10)))"},
    {"'SRID=4326;GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(POINT(3 4),LINESTRING(0 0,1 1)))'",
     "SRID=4326;GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(POINT(3 4),LINESTRING(0 0,1 1)))"},
    {"'GEOMETRYCOLLECTION EMPTY'", "GEOMETRYCOLLECTION EMPTY"},
};

class TDmGeometryTest : public test::TTestServerTest {
 protected:
  void SetUp() override {
    TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (Server().GisDatabase.empty()) {
      const char *Ci = std::getenv("CI");
      if (Ci != nullptr && std::string(Ci) == "true") {
        GTEST_FAIL() << "the test server has no PostGIS database";
      }
      GTEST_SKIP() << "the test server has no PostGIS; install the Debian package postgresql-15-postgis-3 "
                      "(scripts/install-deps)";
    }
    FGis = Server();
    FGis.Database = FGis.GisDatabase;
    ASSERT_FALSE(test::PrivateOdbcConfig(Server()).empty());
    ASSERT_TRUE(Dm.Loaded) << Dm.Error << " (Debian package unixodbc)";
    ASSERT_NE(F.SQLGetData, nullptr);
    ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_SUCCESS);
    ASSERT_EQ(Dm.SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    Connect(FGis, FGis.Plain, "EnablePgGIS=1");
    if (HasFatalFailure()) {
      return;
    }
    Table = "qn_dm_geometry_" + std::to_string(::getpid());
    Psql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id int, g geometry)");
  }

  void TearDown() override {
    Disconnect();
    if (Env != nullptr) {
      EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    }
    if (!Table.empty()) {
      Psql("DROP TABLE IF EXISTS " + Table);
    }
  }

  // Connect: a connection as Role on Server's database with the Options given, and a
  // statement on it.
  void Connect(const test::TTestServerEnv &On, const test::TTestRole &Role, const std::string &Options) {
    Disconnect();
    ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
    std::vector<SQLWCHAR> In = Wide(Utf8ToString(
        "DRIVER={Quillonar Test};Server=" + On.Host + ";Port=" + std::to_string(On.Port) + ";Database=" + On.Database +
        ";User ID=" + Role.User + ";Password=" + Role.Password + ";SSL Mode=disable;" + Options));
    SQLWCHAR Out[1024] = {0};
    SQLSMALLINT OutLength = 0;
    const SQLRETURN R =
        Dm.SQLDriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 1024, &OutLength, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag(SQL_HANDLE_DBC, Dbc);
    ASSERT_EQ(Dm.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }

  void Disconnect() {
    if (Stmt != nullptr) {
      EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
      Stmt = nullptr;
    }
    if (Dbc != nullptr) {
      Dm.SQLDisconnect(Dbc);
      EXPECT_EQ(Dm.SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
      Dbc = nullptr;
    }
  }

  std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle) const {
    std::string Out;
    for (SQLSMALLINT I = 1;; ++I) {
      SQLWCHAR State[6] = {0};
      SQLWCHAR Message[1024] = {0};
      SQLINTEGER Native = 0;
      SQLSMALLINT Length = 0;
      if (!SQL_SUCCEEDED(Dm.SQLGetDiagRecW(Type, Handle, I, State, &Native, Message, 1024, &Length))) {
        return Out;
      }
      Out += Utf8(FromWide(State)) + " " + Utf8(FromWide(Message)) + "\n";
    }
  }
  std::string Diag() const { return Diag(SQL_HANDLE_STMT, Stmt); }

  SQLRETURN Exec(const std::string &Sql) const {
    std::vector<SQLWCHAR> Text = Wide(Utf8ToString(Sql));
    return Dm.SQLExecDirectW(Stmt, Text.data(), SQL_NTS);
  }
  void Close() const { Dm.SQLFreeStmt(Stmt, SQL_CLOSE); }

  // Psql: Sql run by the real PostgreSQL client as the plain role on the PostGIS database.
  std::string Psql(const std::string &Sql) const {
    const test::TPsqlResult R = test::RunPsql(FGis, FGis.Plain, Sql);
    EXPECT_EQ(R.ExitCode, 0) << Sql << "\n" << R.Err;
    return R.Out;
  }

  // FillShapes: the table holds every shape, id by its place.
  void FillShapes() const {
    std::string Sql = "INSERT INTO " + Table + " VALUES ";
    for (size_t I = 0; I < std::size(Shapes); ++I) {
      Sql += (I == 0 ? "(" : ",(") + std::to_string(I) + ", " + Shapes[I].Sql + ")";
    }
    Psql(Sql + ",(" + std::to_string(std::size(Shapes)) + ", NULL)");
  }

  // Text: column Column of the current row as SQL_C_CHAR in one call.
  std::string Text(SQLUSMALLINT Column, SQLLEN *Indicator = nullptr) const {
    std::vector<char> Buffer(16384);
    SQLLEN Length = 0;
    const SQLRETURN R =
        F.SQLGetData(Stmt, Column, SQL_C_CHAR, Buffer.data(), static_cast<SQLLEN>(Buffer.size()), &Length);
    EXPECT_EQ(R, SQL_SUCCESS) << Diag();
    if (Indicator != nullptr) {
      *Indicator = Length;
    }
    return Length == SQL_NULL_DATA ? "<null>" : std::string(Buffer.data());
  }

  const test::TDm &Dm = test::TDm::Get();
  const TDmColumns &F = TDmColumns::Get();
  test::TTestServerEnv FGis;
  std::string Table;
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
  SQLHANDLE Stmt = nullptr;
};

TEST_F(TDmGeometryTest, EveryKindReadsAsItsTextInEachCharacterTypeAndAsItsBytes) {
  FillShapes();
  // The column four times: a column's data is read once.
  ASSERT_EQ(Exec("SELECT id, g, g, g, g FROM " + Table + " ORDER BY id"), SQL_SUCCESS) << Diag();
  SQLWCHAR Name[64] = {0};
  SQLSMALLINT NameLength = 0, Type = 0, Digits = 0, Nullable = 0;
  SQLULEN Size = 0;
  ASSERT_EQ(F.SQLDescribeColW(Stmt, 2, Name, 64, &NameLength, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Utf8(FromWide(Name)), "g");
  EXPECT_EQ(Type, SQL_VARCHAR);
  for (size_t I = 0; I <= std::size(Shapes); ++I) {
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    const bool IsNull = I == std::size(Shapes);
    const std::string Want = IsNull ? "<null>" : Shapes[I].Text;
    SCOPED_TRACE(Want);
    SQLLEN Indicator = 0;
    EXPECT_EQ(Text(2, &Indicator), Want);
    EXPECT_EQ(Indicator, IsNull ? SQL_NULL_DATA : static_cast<SQLLEN>(Want.size()));

    SQLWCHAR WideText[4096] = {0};
    ASSERT_EQ(F.SQLGetData(Stmt, 3, SQL_C_WCHAR, WideText, sizeof WideText, &Indicator), SQL_SUCCESS) << Diag();
    EXPECT_EQ(Indicator, IsNull ? SQL_NULL_DATA : static_cast<SQLLEN>(Want.size() * 2));
    if (!IsNull) {
      EXPECT_EQ(Utf8(FromWide(WideText)), Want);
    }

    std::vector<unsigned char> Bytes(4096);
    ASSERT_EQ(F.SQLGetData(Stmt, 4, SQL_C_BINARY, Bytes.data(), static_cast<SQLLEN>(Bytes.size()), &Indicator),
              SQL_SUCCESS)
        << Diag();
    if (!IsNull) {
      ASSERT_EQ(Indicator, static_cast<SQLLEN>(Want.size()));
      EXPECT_EQ(std::string(Bytes.begin(), Bytes.begin() + Indicator), Want);
    }

    // The default C type of the column is text too.
    char Default[4096] = {0};
    ASSERT_EQ(F.SQLGetData(Stmt, 5, SQL_C_DEFAULT, Default, sizeof Default, &Indicator), SQL_SUCCESS) << Diag();
    if (!IsNull) {
      EXPECT_EQ(std::string(Default), Want);
    }
  }
  EXPECT_EQ(Dm.SQLFetch(Stmt), SQL_NO_DATA);
}

TEST_F(TDmGeometryTest, TheTextReadGoesBackAsAParameterToTheSameGeometry) {
  FillShapes();
  // Each value's text as the driver gives it, and PostGIS's EWKB of the value.
  ASSERT_EQ(Exec("SELECT id, g FROM " + Table + " WHERE g IS NOT NULL ORDER BY id"), SQL_SUCCESS) << Diag();
  std::vector<std::string> Read;
  while (Dm.SQLFetch(Stmt) == SQL_SUCCESS) {
    Read.push_back(Text(2));
  }
  Close();
  ASSERT_EQ(Read.size(), std::size(Shapes));

  // Written back through a prepared statement, as 8-bit and as wide text, under new ids.
  std::vector<SQLWCHAR> Insert = Wide(Utf8ToString("INSERT INTO " + Table + " (id, g) VALUES (?, ?)"));
  ASSERT_EQ(Dm.SQLPrepareW(Stmt, Insert.data(), SQL_NTS), SQL_SUCCESS) << Diag();
  SQLSMALLINT ParamType = 0, Digits = 0, Nullable = 0;
  SQLULEN ParamSize = 0;
  ASSERT_EQ(F.SQLDescribeParam(Stmt, 2, &ParamType, &ParamSize, &Digits, &Nullable), SQL_SUCCESS) << Diag();
  EXPECT_EQ(ParamType, SQL_VARCHAR);
  SQLINTEGER Id = 0;
  char Narrow[4096] = {0};
  SQLWCHAR WideText[4096] = {0};
  SQLLEN IdLength = 0, NarrowLength = SQL_NTS, WideLength = SQL_NTS;
  ASSERT_EQ(F.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLength),
            SQL_SUCCESS)
      << Diag();
  for (const bool AsWide : {false, true}) {
    const SQLRETURN Bound = AsWide ? F.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 4000, 0,
                                                        WideText, sizeof WideText, &WideLength)
                                   : F.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4000, 0,
                                                        Narrow, sizeof Narrow, &NarrowLength);
    ASSERT_EQ(Bound, SQL_SUCCESS) << Diag();
    for (size_t I = 0; I < Read.size(); ++I) {
      SCOPED_TRACE(Read[I]);
      Id = static_cast<SQLINTEGER>((AsWide ? 2000 : 1000) + I);
      std::snprintf(Narrow, sizeof Narrow, "%s", Read[I].c_str());
      const std::vector<SQLWCHAR> W = Wide(Utf8ToString(Read[I]));
      std::copy(W.begin(), W.end(), WideText);
      ASSERT_EQ(Dm.SQLExecute(Stmt), SQL_SUCCESS) << Diag();
    }
  }
  // PostGIS holds each value again, class, dimension, SRID and ordinates alike.
  EXPECT_EQ(Psql("SELECT count(*) FROM " + Table + " a JOIN " + Table +
                 " b ON b.id IN (a.id + 1000, a.id + 2000) WHERE a.id < 1000 AND ST_AsEWKB(a.g) = ST_AsEWKB(b.g)"),
            std::to_string(2 * Read.size()));
}

TEST_F(TDmGeometryTest, ALongGeometryReadsInPiecesAndBound) {
  // A line of 400 points with long ordinates: a text of many thousand characters.
  Psql("INSERT INTO " + Table +
       " SELECT 1, ST_SetSRID(ST_MakeLine(array_agg(ST_MakePoint(i + 0.125, i * 1000.0625) ORDER BY i)), 4326) "
       "FROM generate_series(1, 400) i");
  const std::string Whole = "SRID=4326;" + [&] {
    std::string Points;
    for (int I = 1; I <= 400; ++I) {
      char Point[64];
      std::snprintf(Point, sizeof Point, "%s%.15g %.15g", I == 1 ? "" : ",", I + 0.125, I * 1000.0625);
      Points += Point;
    }
    return "LINESTRING(" + Points + ")";
  }();
  struct TPiece {
    SQLSMALLINT CType;
    SQLLEN Unit;  // bytes a character takes
    SQLLEN Room;  // bytes per call, the terminator included
    SQLLEN Terminator;
  };
  const TPiece Pieces[] = {{SQL_C_CHAR, 1, 1000, 1}, {SQL_C_WCHAR, 2, 1000, 2}, {SQL_C_BINARY, 1, 999, 0}};
  for (const TPiece &P : Pieces) {
    SCOPED_TRACE(P.CType);
    ASSERT_EQ(Exec("SELECT g FROM " + Table), SQL_SUCCESS) << Diag();
    ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
    std::vector<unsigned char> Buffer(static_cast<size_t>(P.Room));
    std::string Joined;
    SQLLEN Indicator = 0;
    SQLLEN Left = static_cast<SQLLEN>(Whole.size()) * P.Unit;
    for (int Call = 0;; ++Call) {
      ASSERT_LT(Call, 100) << "the pieces never end";
      const SQLRETURN R = F.SQLGetData(Stmt, 1, P.CType, Buffer.data(), P.Room, &Indicator);
      if (R == SQL_NO_DATA) {
        break;
      }
      ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
      // Each call tells what is left from where it starts.
      EXPECT_EQ(Indicator, Left);
      const SQLLEN Got = std::min(Indicator, P.Room - P.Terminator);
      for (SQLLEN I = 0; I < Got; I += P.Unit) {
        Joined += static_cast<char>(Buffer[static_cast<size_t>(I)]);
      }
      Left -= Got;
      EXPECT_EQ(R, Left > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    }
    EXPECT_EQ(Joined, Whole);
    Close();
  }

  // Bound shorter than the text: the part that fits, 01004, and the whole length.
  ASSERT_EQ(Exec("SELECT g, g FROM " + Table), SQL_SUCCESS) << Diag();
  char Short[21] = {0};
  std::vector<char> Long(Whole.size() + 1);
  SQLLEN ShortLength = 0, LongLength = 0;
  ASSERT_EQ(F.SQLBindCol(Stmt, 1, SQL_C_CHAR, Short, sizeof Short, &ShortLength), SQL_SUCCESS);
  ASSERT_EQ(F.SQLBindCol(Stmt, 2, SQL_C_CHAR, Long.data(), static_cast<SQLLEN>(Long.size()), &LongLength), SQL_SUCCESS);
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_NE(Diag().find("01004"), std::string::npos) << Diag();
  EXPECT_EQ(std::string(Short), Whole.substr(0, 20));
  EXPECT_EQ(ShortLength, static_cast<SQLLEN>(Whole.size()));
  EXPECT_EQ(std::string(Long.data()), Whole);
  EXPECT_EQ(LongLength, static_cast<SQLLEN>(Whole.size()));
}

TEST_F(TDmGeometryTest, WithoutEnablePgGisAGeometryIsTheServersHexadecimalText) {
  FillShapes();
  const std::string Hex = Psql("SELECT string_agg(g::text, ',' ORDER BY id) FROM " + Table);
  Connect(FGis, FGis.Plain, "");
  ASSERT_EQ(Exec("SELECT g FROM " + Table + " ORDER BY id"), SQL_SUCCESS) << Diag();
  std::string Read;
  while (Dm.SQLFetch(Stmt) == SQL_SUCCESS) {
    const std::string Value = Text(1);
    if (Value != "<null>") {
      Read += (Read.empty() ? "" : ",") + Value;
    }
  }
  EXPECT_EQ(Read, Hex);
}

TEST_F(TDmGeometryTest, OnTheRolesPosingAsRedshiftEnablePgGisKeepsUnknownTypesText) {
  // No PostGIS there: a type the driver does not map reads as the server's text, as it
  // does without EnablePgGIS.
  Connect(Server(), Server().Scram, "EnablePgGIS=1");
  ASSERT_EQ(Exec("SELECT '{\"a\": [1, 2]}'::json, 'x'::text, 7"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Text(1), "{\"a\": [1, 2]}");
  EXPECT_EQ(Text(2), "x");
  EXPECT_EQ(Text(3), "7");
}

TEST_F(TDmGeometryTest, AParameterOfAGeometryColumnIsReadIntoAGeometryFirst) {
  // The statement gives the parameter the column's type: the driver reads the text bound
  // into a geometry and sends that; text no geometry reads is refused before the server.
  std::vector<SQLWCHAR> Insert = Wide(Utf8ToString("INSERT INTO " + Table + " (id, g) VALUES (?, ?)"));
  ASSERT_EQ(Dm.SQLPrepareW(Stmt, Insert.data(), SQL_NTS), SQL_SUCCESS) << Diag();
  SQLINTEGER Id = 0;
  char Value[128] = {0};
  SQLLEN IdLength = 0, Length = SQL_NTS;
  ASSERT_EQ(F.SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Id, 0, &IdLength),
            SQL_SUCCESS);
  ASSERT_EQ(F.SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 120, 0, Value, sizeof Value, &Length),
            SQL_SUCCESS);
  const struct {
    const char *Given;
    const char *Error;  // empty: stored
  } Cases[] = {
      {"point (1 2)", ""},
      {"SRID=4326;POINT Z (1 2 3)", ""},
      {"0101000020E6100000000000000000F03F0000000000000040", ""},
      {"0102000000010000000000000000", "Invalid count of members: 1 members do not fit in 10 digits"},
      {"POINT(1 2", "Invalid count of bracket"},
      {"LINESTRING(1 2,3 4 5)", "Invalid type of variable"},
      {"CIRCLE(1 2)", "Invalid command format: CIRCLE(1 2)"},
      {"BOX(1 2)", "Invalid variable value: BOX(1 2)"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Given);
    ++Id;
    std::snprintf(Value, sizeof Value, "%s", C.Given);
    const SQLRETURN R = Dm.SQLExecute(Stmt);
    if (*C.Error == 0) {
      EXPECT_EQ(R, SQL_SUCCESS) << Diag();
    } else {
      EXPECT_EQ(R, SQL_ERROR);
      EXPECT_NE(Diag().find(C.Error), std::string::npos) << Diag();
    }
  }
  EXPECT_EQ(Psql("SELECT string_agg(id || ' ' || ST_AsEWKT(g), ', ' ORDER BY id) FROM " + Table),
            "1 POINT(1 2), 2 SRID=4326;POINT(1 2 3), 3 SRID=4326;POINT(1 2)");
}

TEST_F(TDmGeometryTest, GeographyReadsAsGeometryDoes) {
  ASSERT_EQ(Exec("SELECT 'SRID=4326;POINT(1 2)'::geography, 'LINESTRING(0 0,1 1)'::geography"), SQL_SUCCESS) << Diag();
  ASSERT_EQ(Dm.SQLFetch(Stmt), SQL_SUCCESS) << Diag();
  EXPECT_EQ(Text(1), "SRID=4326;POINT(1 2)");
  EXPECT_EQ(Text(2), "SRID=4326;LINESTRING(0 0,1 1)");
}

}  // namespace
}  // namespace qn
