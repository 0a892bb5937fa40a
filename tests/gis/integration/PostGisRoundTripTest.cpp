// Geometries as PostGIS writes them, read by our text reader and written back: compared
// with PostGIS's own text, and our text given back to PostGIS must mean the same geometry.
// The same for the hexadecimal EWKB PostGIS sends values in: read by the value wrapper and
// written back byte for byte, and written from our reading of PostGIS's text as PostGIS
// writes it from the same text.
// PostGIS runs in the test server for the plain role only; psql is the client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gis/PgGis.h"
#include "gis/PgGisFactory.h"
#include "gis/PgGisGeometry.h"
#include "gis/support/GisExpect.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn::test {
namespace {

// Geometries as SQL expressions: literals in either text form, and values PostGIS computes.
const char *const Shapes[] = {
    "'POINT(1 2)'",
    "'SRID=4326;POINT(-71.060316 48.432044)'",
    "'POINT Z (1 2 3)'",
    "'POINT M (1 2 3)'",
    "'POINT ZM (1 2 3 4)'",
    "'POINT EMPTY'",
    "'POINT Z EMPTY'",
    "'POINT M EMPTY'",
    "'SRID=999999;POINT(1 2)'",
    "'SRID=3857;LINESTRING(0 0,1 1,2 1)'",
    "'LINESTRING Z (1 2 3,4 5 6)'",
    "'LINESTRING M (0 0 1,1 1 2)'",
    "'LINESTRING ZM (1 2 3 4,5 6 7 8)'",
    "'LINESTRING EMPTY'",
    "'LINESTRING M EMPTY'",
    "'CIRCULARSTRING(0 0,1 1,2 0)'",
    "'CIRCULARSTRING Z (0 0 1,1 1 1,2 0 1)'",
    "'POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))'",
    "'POLYGON Z ((0 0 0,4 0 0,4 4 0,0 0 0))'",
    "'POLYGON M ((0 0 5,4 0 5,4 4 5,0 0 5))'",
    "'POLYGON EMPTY'",
    "'TRIANGLE((0 0,0 9,9 0,0 0))'",
    "'TRIANGLE Z ((0 0 0,0 9 0,9 0 0,0 0 0))'",
    "'TRIANGLE EMPTY'",
    "'MULTIPOINT((0 0),(1 1))'",
    "'MULTIPOINT Z ((0 0 0),(1 1 1))'",
    "'MULTIPOINT M ((1 2 3))'",
    "'MULTIPOINT EMPTY'",
    "'MULTILINESTRING((0 0,1 1),(2 2,3 3))'",
    "'MULTILINESTRING M ((0 0 1,1 1 2))'",
    "'MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5),(5.25 5.25,5.5 5.25,5.5 5.5,5.25 5.25)))'",
    "'MULTIPOLYGON Z (((0 0 1,1 0 1,1 1 1,0 0 1)))'",
    "'TIN(((0 0 0,0 0 1,0 1 0,0 0 0)),((0 0 0,0 1 0,1 1 0,0 0 0)))'",
    "'POLYHEDRALSURFACE(((0 0 0,0 0 1,0 1 1,0 1 0,0 0 0)),((0 0 0,0 1 0,1 1 0,1 0 0,0 0 0)))'",
    "'COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1))'",
    "'COMPOUNDCURVE(CIRCULARSTRING(0 0,1 1,1 0),(1 0,0 1))'",
    "'COMPOUNDCURVE M ((0 0 1,1 1 1),CIRCULARSTRING M (1 1 1,2 0 1,3 1 1))'",
    "'CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))'",
    "'CURVEPOLYGON(COMPOUNDCURVE(CIRCULARSTRING(0 0,2 0,2 1),(2 1,0 0)))'",
    "'MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4),COMPOUNDCURVE((10 10,11 11),CIRCULARSTRING(11 11,12 10,13 "
    "11)))'",
    "'MULTICURVE M ((0 0 1,5 5 1),CIRCULARSTRING M (4 0 1,4 4 1,8 4 1))'",
    "'MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1)),((10 10,14 12,11 10,10 "
    "10)))'",
    "'GEOMETRYCOLLECTION(POINT(2 3),LINESTRING(2 3,3 4))'",
    "'SRID=4326;GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(POINT(3 4),POLYGON((0 0,1 0,1 1,0 0))))'",
    "'GEOMETRYCOLLECTION Z (POINT Z (1 2 3),LINESTRING Z (1 2 3,4 5 6))'",
    "'GEOMETRYCOLLECTION M (POINT M (1 2 3),MULTIPOINT M ((4 5 6)))'",
    "'GEOMETRYCOLLECTION EMPTY'",
    "'GEOMETRYCOLLECTION(POINT EMPTY,LINESTRING(0 0,1 1),GEOMETRYCOLLECTION EMPTY)'",
    "'GEOMETRYCOLLECTION(MULTIPOINT(1 2,3 4),CIRCULARSTRING(0 0,1 1,2 0),TRIANGLE((0 0,0 1,1 0,0 0)))'",
    // Ordinates across the number forms.
    "'POINT(1e20 -2.5e-7)'",
    "'POINT(0.1 0.0001)'",
    "'POINT(-0.00001 1e-300)'",
    "'POINT(0.3333333333333333 123456.125)'",
    "'POINT(999999999999999 1e15)'",
    // Values PostGIS computes, with ordinates of many digits.
    "ST_Buffer('POINT(0 0)'::geometry, 1, 2)",
    "ST_SetSRID(ST_MakePoint(1.0 / 3, 2.0 / 3, 7), 4326)",
    "ST_Collect(ARRAY['POINT(0 0)'::geometry, 'LINESTRING(1 1,2 3)'::geometry])",
    "ST_Force3DM('LINESTRING(0 0,10 10)'::geometry)",
    "ST_CurveToLine('CIRCULARSTRING(0 0,1 1,2 0)'::geometry, 4)",
};

// SqlLiteral: Text as a string literal of the test server (backslashes are escapes there).
std::string SqlLiteral(const std::string &Text) {
  std::string Out = "'";
  for (const char C : Text) {
    if (C == '\'' || C == '\\') {
      Out += C;
    }
    Out += C;
  }
  return Out + "'";
}

std::vector<std::string> Split(const std::string &Text, char Separator) {
  std::vector<std::string> Parts;
  std::string Part;
  std::istringstream In(Text);
  while (std::getline(In, Part, Separator)) {
    Parts.push_back(Part);
  }
  return Parts;
}

bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Normal: the text with what the two writers may spell differently made the same:
//   - numbers as printf's %.15g (or fewer Digits), so 1e+20 and 1E20, or -0.00000025 and
//     -2.5E-7, agree (our writer keeps 15 significant digits, PostGIS sometimes more);
//   - no blanks around keywords and brackets, so PostGIS's "POINT Z (1 2 3)" and our
//     "POINTZ(1 2 3)" agree;
//   - letters in upper case;
//   - no brackets around a lone point inside a list, so PostGIS's EWKT "MULTIPOINT(0 0,1 1)"
//     and the "MULTIPOINT((0 0),(1 1))" of its other form and ours agree.
std::string Normal(const std::string &Text, int Digits = 15) {
  std::string Numbers;
  for (size_t I = 0; I < Text.size();) {
    const bool Signed =
        (Text[I] == '-' || Text[I] == '+') && I + 1 < Text.size() && (IsDigit(Text[I + 1]) || Text[I + 1] == '.');
    const bool StartsNumber = (IsDigit(Text[I]) || Signed) && (I == 0 || !IsLetter(Text[I - 1]));
    if (!StartsNumber) {
      Numbers += Text[I++];
      continue;
    }
    char *End = nullptr;
    const double Value = std::strtod(Text.c_str() + I, &End);
    char Buffer[40];
    std::snprintf(Buffer, sizeof Buffer, "%.*g", Digits, Value == 0 ? 0.0 : Value);
    Numbers += Buffer;
    I = static_cast<size_t>(End - Text.c_str());
  }
  std::string Tight;
  for (size_t I = 0; I < Numbers.size(); ++I) {
    const char C = Numbers[I];
    if (C == ' ') {
      const char Before = Tight.empty() ? '(' : Tight.back();
      const char After = I + 1 < Numbers.size() ? Numbers[I + 1] : ')';
      const auto Structural = [](char X) { return IsLetter(X) || X == '(' || X == ')' || X == ',' || X == ';'; };
      // A blank between two numbers parts ordinates; any other goes.
      if (Structural(Before) || Structural(After)) {
        continue;
      }
    }
    Tight += static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
  }
  std::string Out;
  for (size_t I = 0; I < Tight.size(); ++I) {
    if (Tight[I] == '(' && !Out.empty() && (Out.back() == '(' || Out.back() == ',')) {
      const size_t Close = Tight.find(')', I);
      const std::string Inside = Tight.substr(I + 1, Close - I - 1);
      const char After = Close + 1 < Tight.size() ? Tight[Close + 1] : ')';
      if (Close != std::string::npos && Inside.find_first_of("(,") == std::string::npos &&
          (After == ',' || After == ')')) {
        Out += Inside;
        I = Close;
        continue;
      }
    }
    Out += Tight[I];
  }
  return Out;
}

// Our type codes by PostGIS's type names; points by their dimension.
Word TypeCode(const std::string &Name, const std::string &ZmFlag) {
  static const std::map<std::string, Word> Codes = {
      {"ST_LineString", PgGisTypes::LineString},
      {"ST_CircularString", PgGisTypes::CircularString},
      {"ST_Triangle", PgGisTypes::Triangle},
      {"ST_MultiPoint", PgGisTypes::MultiPoint},
      {"ST_Polygon", PgGisTypes::Polygon},
      {"ST_MultiLineString", PgGisTypes::MultiLine},
      {"ST_MultiPolygon", PgGisTypes::MultiPolygon},
      {"ST_GeometryCollection", PgGisTypes::Collection},
      {"ST_Tin", PgGisTypes::TIN},
      {"ST_PolyhedralSurface", PgGisTypes::PolyhedralSurface},
      {"ST_CompoundCurve", PgGisTypes::CompoundCurve},
      {"ST_MultiCurve", PgGisTypes::MultiCurve},
      {"ST_CurvePolygon", PgGisTypes::CurvePolygon},
      {"ST_MultiSurface", PgGisTypes::MultiSurface},
  };
  if (Name == "ST_Point") {
    // ST_Zmflag: 0 XY, 1 XYM, 2 XYZ, 3 XYZM.
    return ZmFlag == "0"   ? PgGisTypes::Point
           : ZmFlag == "1" ? PgGisTypes::Point3DM
           : ZmFlag == "2" ? PgGisTypes::Point3D
                           : PgGisTypes::Point4D;
  }
  const auto It = Codes.find(Name);
  return It == Codes.end() ? 0 : It->second;
}

Word DimensionFlag(const std::string &ZmFlag) {
  return ZmFlag == "1" ? PgGisFlags::XYM : ZmFlag == "2" ? PgGisFlags::XYZ : ZmFlag == "3" ? PgGisFlags::XYZM : 0;
}

class PostGisRoundTrip : public TTestServerTest {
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
  }

  // Query: Sql's output lines on the PostGIS database as the plain role.
  std::vector<std::string> Query(const std::string &Sql) {
    const TPsqlResult R = RunPsql(FGis, FGis.Plain, Sql);
    EXPECT_EQ(R.ExitCode, 0) << Sql << "\n" << R.Err;
    return R.Out.empty() ? std::vector<std::string>() : Split(R.Out, '\n');
  }

  TTestServerEnv FGis;
};

TEST_F(PostGisRoundTrip, ServerTextReadsAndWritesBackAsPostGisWritesIt) {
  std::string Sql = "CREATE TEMP TABLE shapes (id int, g geometry); INSERT INTO shapes VALUES ";
  for (size_t I = 0; I < std::size(Shapes); ++I) {
    Sql += (I == 0 ? "(" : ",(") + std::to_string(I) + ", " + Shapes[I] + ")";
  }
  Sql +=
      "; SELECT id, ST_AsEWKT(g), ST_AsText(g), ST_GeometryType(g), ST_Zmflag(g), ST_SRID(g) FROM shapes "
      "ORDER BY id";
  const std::vector<std::string> Rows = Query(Sql);
  ASSERT_EQ(Rows.size(), std::size(Shapes));

  for (const std::string &Row : Rows) {
    const std::vector<std::string> Fields = Split(Row, '|');
    ASSERT_EQ(Fields.size(), 6u) << Row;
    const std::string &Ewkt = Fields[1];
    const std::string &Iso = Fields[2];
    SCOPED_TRACE(Shapes[std::stoul(Fields[0])] + (" -> " + Ewkt + " | " + Iso));

    // Both forms PostGIS writes read, and write back the text PostGIS wrote.
    std::unique_ptr<TPgGisBaseGeom> FromEwkt, FromIso;
    ASSERT_EQ(Message([&] { FromEwkt = GeometryFromText(Utf8ToString(Ewkt)); }), "");
    ASSERT_EQ(Message([&] { FromIso = GeometryFromText(Utf8ToString(Iso)); }), "");
    std::string OursEwkt, OursIso;
    ASSERT_EQ(Message([&] { OursEwkt = Utf8(FromEwkt->AsString()); }), "");
    ASSERT_EQ(Message([&] { OursIso = Utf8(FromIso->AsString()); }), "");
    EXPECT_EQ(Normal(OursEwkt), Normal(Ewkt)) << OursEwkt;
    EXPECT_EQ(Normal(OursIso), Normal(Iso)) << OursIso;

    // The class, dimension and SRID are the ones PostGIS names. The EWKT form drops the Z
    // of an empty geometry, the other form keeps it.
    EXPECT_EQ(FromIso->Types(), TypeCode(Fields[3], Fields[4]));
    EXPECT_EQ(FromIso->Flag(), DimensionFlag(Fields[4]));
    EXPECT_EQ(std::to_string(FromEwkt->SRID().AsCardinal()), Fields[5]);
    EXPECT_FALSE(FromEwkt->IsNull());

    // Our text given back to PostGIS is the same geometry.
    const std::vector<std::string> Back = Query("SELECT ST_AsEWKT(ST_GeomFromEWKT(" + SqlLiteral(OursEwkt) +
                                                ")), ST_AsText(ST_GeomFromEWKT(" + SqlLiteral(OursIso) + "))");
    ASSERT_EQ(Back.size(), 1u);
    const std::vector<std::string> BackFields = Split(Back[0], '|');
    ASSERT_EQ(BackFields.size(), 2u) << Back[0];
    EXPECT_EQ(Normal(BackFields[0]), Normal(Ewkt));
    EXPECT_EQ(Normal(BackFields[1]), Normal(Iso));
  }
}

// PointKeywords: Normal's text with a point's "Z" and "ZM" keyword suffixes dropped: a point
// read from EWKB names them, PostGIS's EWKT leaves them to the ordinates.
std::string PointKeywords(std::string Text) {
  for (const char *Suffixed : {"POINTZM", "POINTZ"}) {
    for (size_t At = Text.find(Suffixed); At != std::string::npos; At = Text.find(Suffixed, At)) {
      Text.erase(At + 5, std::strlen(Suffixed) - 5);
    }
  }
  return Text;
}

std::string Upper(std::string Text) {
  for (char &C : Text) {
    C = static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
  }
  return Text;
}

TEST_F(PostGisRoundTrip, ServerEwkbReadsAndWritesBackByteForByte) {
  std::string Sql = "CREATE TEMP TABLE shapes (id int, g geometry); INSERT INTO shapes VALUES ";
  for (size_t I = 0; I < std::size(Shapes); ++I) {
    Sql += (I == 0 ? "(" : ",(") + std::to_string(I) + ", " + Shapes[I] + ")";
  }
  // The column's own text (what a result row carries), ST_AsEWKB, the EWKT, and the EWKB
  // PostGIS makes from its ISO text with the SRID set again.
  Sql +=
      "; SELECT id, g::text, encode(ST_AsEWKB(g), 'hex'), ST_AsEWKT(g), ST_AsText(g), ST_SRID(g), "
      "encode(ST_AsEWKB(ST_SetSRID(ST_GeomFromText(ST_AsText(g)), ST_SRID(g))), 'hex') FROM shapes ORDER BY id";
  const std::vector<std::string> Rows = Query(Sql);
  ASSERT_EQ(Rows.size(), std::size(Shapes));

  for (const std::string &Row : Rows) {
    const std::vector<std::string> Fields = Split(Row, '|');
    ASSERT_EQ(Fields.size(), 7u) << Row;
    const std::string &Column = Fields[1];
    SCOPED_TRACE(Shapes[std::stoul(Fields[0])] + (" -> " + Column));
    EXPECT_EQ(Upper(Fields[2]), Column) << "the column's text is its EWKB";

    // The wrapper picks the class from the type word; the value writes back unchanged,
    // and its text is PostGIS's EWKT. Ordinates PostGIS computed are compared to 12
    // digits: PostGIS rounds its shortest digits once more where we round the value.
    TPgGisGeometry Value;
    ASSERT_EQ(Message([&] { Value.SetAsString(Utf8ToString(Column)); }), "");
    std::string Ours;
    ASSERT_EQ(Message([&] { Ours = Utf8(Value.AsBinary()); }), "");
    EXPECT_EQ(Ours, Column);
    std::string Text;
    ASSERT_EQ(Message([&] { Text = Utf8(Value.AsString()); }), "");
    EXPECT_EQ(PointKeywords(Normal(Text, 12)), Normal(Fields[3], 12)) << Text;
    EXPECT_FALSE(Value.IsNull());

    // The same digits given to a geometry of the class through AsBinary read the same.
    std::unique_ptr<TPgGisBaseGeom> Typed = CreateGeometry(Value.Value().Types(), Value.Value().Flag());
    ASSERT_EQ(Message([&] { Typed->SetAsBinary(Utf8ToString(Column)); }), "");
    EXPECT_EQ(Utf8(Typed->AsBinary()), Column);

    // Our reading of the ISO text, with the SRID, writes what PostGIS writes for it.
    std::unique_ptr<TPgGisBaseGeom> FromIso;
    ASSERT_EQ(Message([&] { FromIso = GeometryFromText(Utf8ToString(Fields[4])); }), "");
    FromIso->SetSRID(TPgGisSRID(static_cast<Cardinal>(std::stoul(Fields[5]))));
    std::string FromText;
    ASSERT_EQ(Message([&] { FromText = Utf8(FromIso->AsBinary()); }), "");
    EXPECT_EQ(FromText, Upper(Fields[6]));
  }
}

TEST_F(PostGisRoundTrip, OurEwkbIsTheSameGeometryForPostGis) {
  // Written from values built in memory and from our text, PostGIS reads our digits to the
  // geometry the text means.
  const char *const Texts[] = {
      "SRID=3857;LINESTRING(0 0,1 1,2 1)",
      "POINTM(1 2 3)",
      "POINT(1 2 3 4)",
      "MULTIPOINT((0 0),(1 1))",
      "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))",
      "TRIANGLE((0 0,0 9,9 0,0 0))",
      "TIN(((0 0 0,0 0 1,0 1 0,0 0 0)))",
      "COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1))",
      "CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))",
      "MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))",
      "MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0)),((10 10,14 12,11 10,10 10)))",
      "SRID=4326;GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(POINT(3 4),MULTILINESTRING((0 0,1 1))))",
      "POLYHEDRALSURFACE(((0 0 0,0 0 1,0 1 1,0 0 0)))",
      "MULTIPOLYGON EMPTY",
  };
  for (const char *Text : Texts) {
    SCOPED_TRACE(Text);
    std::string Hex;
    ASSERT_EQ(Message([&] { Hex = Utf8(TPgGisGeometry(Utf8ToString(Text)).AsBinary()); }), "");
    EXPECT_EQ(Query("SELECT ST_AsEWKB('" + Hex + "'::geometry) = ST_AsEWKB(ST_GeomFromEWKT(" + SqlLiteral(Text) +
                    ")), ST_AsEWKB(ST_GeomFromEWKB(decode('" + Hex + "', 'hex'))) = ST_AsEWKB(ST_GeomFromEWKT(" +
                    SqlLiteral(Text) + "))"),
              std::vector<std::string>{"t|t"})
        << Hex;
  }
}

TEST_F(PostGisRoundTrip, OrdinatesWithFifteenDigitsComeBackExactly) {
  // Values whose ordinates PostGIS writes with at most 15 significant digits: PostGIS
  // reads our text back to the very same binary value.
  const char *const Exact[] = {
      "'SRID=4326;POINT(1e20 -2.5e-7)'",
      "'LINESTRING M (0.1 0.2 0.3,0.0001 -0.00001 1e15)'",
      "'MULTIPOLYGON(((0 0,1.5 0,1.5 1.25,0 0)))'",
      "'GEOMETRYCOLLECTION(POINT(0.333333333333333 2),CIRCULARSTRING(0 0,1 1,2 0))'",
  };
  for (const char *Shape : Exact) {
    SCOPED_TRACE(Shape);
    const std::vector<std::string> Text = Query(std::string("SELECT ST_AsEWKT(") + Shape + "::geometry)");
    ASSERT_EQ(Text.size(), 1u);
    std::string Ours;
    ASSERT_EQ(Message([&] { Ours = Utf8(GeometryFromText(Utf8ToString(Text[0]))->AsString()); }), "");
    EXPECT_EQ(Query("SELECT ST_AsEWKB(ST_GeomFromEWKT(" + SqlLiteral(Ours) + ")) = ST_AsEWKB(" + Shape + "::geometry)"),
              std::vector<std::string>{"t"})
        << Ours;
  }
}

TEST_F(PostGisRoundTrip, PostGisIsThePlainRolesOnly) {
  // The roles posing as Redshift reach neither the PostGIS database nor its types.
  const TPsqlResult Refused = RunPsql(FGis, FGis.Scram, "SELECT 1");
  EXPECT_NE(Refused.ExitCode, 0);
  EXPECT_NE(Refused.Err.find("permission denied for database"), std::string::npos) << Refused.Err;
  const TPsqlResult Plain = RunPsql(Server(), Server().Scram, "SELECT to_regtype('geometry') IS NULL");
  EXPECT_EQ(Plain.ExitCode, 0) << Plain.Err;
  EXPECT_EQ(Plain.Out, "t");
}

}  // namespace
}  // namespace qn::test
