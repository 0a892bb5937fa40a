// The WKT and EWKT text of the geometry objects: what each class reads and writes back,
// and every error of the text path.
#include <gtest/gtest.h>

#include <functional>

#include "gis/PgGis.h"
#include "gis/PgGisFactory.h"
#include "gis/support/GisExpect.h"

namespace qn {
namespace {

using namespace PgGisConst;
using test::Message;
using test::Utf8;

using TReader = std::function<std::unique_ptr<TPgGisBaseGeom>(StringView)>;

// Into<T>: AsString of a new T. Built<T>: T's constructor from a text. Auto: the class
// the keyword names, built from the text.
template <typename T>
TReader Into() {
  // Reads into an object that already exists with T's default state. If SetAsString throws, the
  // unique_ptr frees the object and the caller gets no geometry at all.
  return [](StringView Text) -> std::unique_ptr<TPgGisBaseGeom> {
    auto Geom = std::make_unique<T>();
    Geom->SetAsString(Text);
    return Geom;
  };
}

// Unlike Into, this path lets the text settle the dimension suffix. For TPgGisLineString, Built
// reads "LINESTRINGM(1 2 3,4 5 6)", while Into refuses the same text with "Invalid command
// format", because the object made beforehand is a plain LINESTRING.
template <typename T>
TReader Built() {
  return [](StringView Text) -> std::unique_ptr<TPgGisBaseGeom> { return PgGisFromText<T>(Text); };
}

const TReader Auto = [](StringView Text) { return GeometryFromText(Text); };

// One row of the round-trip table. Read does the work; Reader is just the name shown in the trace
// when a row fails, so the two must be kept in step by hand.
struct TTextCase {
  const char *Reader;
  TReader Read;
  const char16_t *Input;
  const char16_t *Output;  // the text written back
};

// Output is the writer's normal form, not a copy of Input. "MULTIPOINT(0 0,1 1)" comes back as
// "MULTIPOINT((0 0),(1 1))", the suffix of "POINT Z" is joined to its keyword, and SRID 0 is
// dropped. A third ordinate without a suffix stays that way: "POINT(1 2 3)" does not become
// POINTZ.
TEST(PgGisText, TextIsReadAndWrittenBack) {
  // Rows without a keyword, such as "(1 2)" or "0 0,1 0,0 1,0 0", use Into or Built with a fixed
  // class, since the text itself does not tell which class is meant.
  const TTextCase Cases[] = {
      // Points: keyword in any case, a comma or blanks between X and Y, brackets optional
      // without keyword.
      {"Point2D", Into<TPgGisPoint2D>(), u"point(1 2)", u"POINT(1 2)"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(1,2)", u"POINT(1 2)"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT ( 1 2 )", u"POINT(1 2)"},
      {"Point2D", Into<TPgGisPoint2D>(), u"(1 2)", u"POINT(1 2)"},
      {"Point2D", Into<TPgGisPoint2D>(), u"1 2", u"POINT(1 2)"},
      {"Point3DZ", Into<TPgGisPoint3DZ>(), u"POINTZ(1,2 3)", u"POINTZ(1 2 3)"},
      {"auto", Auto, u"POINT Z (1 2 3)", u"POINTZ(1 2 3)"},
      {"auto", Auto, u"POINT(1 2 3)", u"POINT(1 2 3)"},
      {"auto", Auto, u"POINTM(1 2 3)", u"POINTM(1 2 3)"},
      {"auto", Auto, u"POINT M (1 2 3)", u"POINTM(1 2 3)"},
      {"auto", Auto, u"POINT ZM (1 2 3 4)", u"POINTZM(1 2 3 4)"},
      {"auto", Auto, u"POINT(1 2 3 4)", u"POINT(1 2 3 4)"},
      // Ordinates: 15 significant digits, exponents as the writer puts them.
      {"auto", Auto, u"POINT(1e+20 -0.00000025)", u"POINT(1E20 -2.5E-7)"},
      {"auto", Auto, u"POINT(0.3333333333333333 0.0001)", u"POINT(0.333333333333333 0.0001)"},
      {"auto", Auto, u"POINT(.5 5.)", u"POINT(0.5 5)"},
      // SRID prefix.
      {"auto", Auto, u"SRID=4326;POINT(1 2)", u"SRID=4326;POINT(1 2)"},
      {"auto", Auto, u"  SRID=4326;POINT(1 2)", u"SRID=4326;POINT(1 2)"},
      {"auto", Auto, u"srid= 4326; point(1 2)", u"SRID=4326;POINT(1 2)"},
      {"auto", Auto, u"SRID=0;POINT(1 2)", u"POINT(1 2)"},
      {"auto", Auto, u"SRID=;POINT(1 2)", u"POINT(1 2)"},
      // Empty geometries.
      {"auto", Auto, u"POINT EMPTY", u"POINT EMPTY"},
      {"auto", Auto, u"point   empty", u"POINT EMPTY"},
      {"auto", Auto, u"POINT Z EMPTY", u"POINTZ EMPTY"},
      {"auto", Auto, u"POINTM EMPTY", u"POINTM EMPTY"},
      {"auto", Auto, u"SRID=4326;POINT EMPTY", u"SRID=4326;POINT EMPTY"},
      {"auto", Auto, u"LINESTRING Z EMPTY", u"LINESTRINGZ EMPTY"},
      {"auto", Auto, u"TRIANGLE EMPTY", u"TRIANGLE EMPTY"},
      {"auto", Auto, u"GEOMETRYCOLLECTION EMPTY", u"GEOMETRYCOLLECTION EMPTY"},
      {"auto", Auto, u"MULTIPOINT EMPTY", u"MULTIPOINT EMPTY"},
      // Lines: the dimension from a suffix or from the first point.
      {"auto", Auto, u"LINESTRING(0 0,1 1)", u"LINESTRING(0 0,1 1)"},
      {"auto", Auto, u"LINESTRING ( 0 0 , 1 1 )", u"LINESTRING(0 0,1 1)"},
      {"auto", Auto, u"LINESTRING(0 0,\n1\t1)", u"LINESTRING(0 0,1 1)"},
      {"auto", Auto, u"LINESTRING Z (1 2 3,4 5 6)", u"LINESTRINGZ(1 2 3,4 5 6)"},
      {"auto", Auto, u"LINESTRING(1 2 3,4 5 6)", u"LINESTRING(1 2 3,4 5 6)"},
      {"LineString", Built<TPgGisLineString>(), u"LINESTRINGM(1 2 3,4 5 6)", u"LINESTRINGM(1 2 3,4 5 6)"},
      {"auto", Auto, u"LINESTRING M (1 2 3,4 5 6)", u"LINESTRINGM(1 2 3,4 5 6)"},
      {"auto", Auto, u"LINESTRING ZM (1 2 3 4,5 6 7 8)", u"LINESTRINGZM(1 2 3 4,5 6 7 8)"},
      {"LineString", Built<TPgGisLineString>(), u"(0 0,1 1)", u"LINESTRING(0 0,1 1)"},
      {"auto", Auto, u"CIRCULARSTRING(0 0,1 1,2 0)", u"CIRCULARSTRING(0 0,1 1,2 0)"},
      {"auto", Auto, u"TRIANGLE((0 0,0 1,1 0,0 0))", u"TRIANGLE((0 0,0 1,1 0,0 0))"},
      {"LinearRing", Built<TPgGisLinearRing>(), u"(0 0,1 0,0 1,0 0)", u"(0 0,1 0,0 1,0 0)"},
      {"LinearRing", Into<TPgGisLinearRing>(), u"0 0,1 0,0 1,0 0", u"(0 0,1 0,0 1,0 0)"},
      // Multipoints: the points with or without their own brackets.
      {"auto", Auto, u"MULTIPOINT((0 0),(1 1))", u"MULTIPOINT((0 0),(1 1))"},
      {"auto", Auto, u"MULTIPOINT(0 0,1 1)", u"MULTIPOINT((0 0),(1 1))"},
      {"auto", Auto, u"MULTIPOINT((0 0), 1 1)", u"MULTIPOINT((0 0),(1 1))"},
      {"auto", Auto, u"MULTIPOINT Z ((0 0 0),(1 1 1))", u"MULTIPOINTZ((0 0 0),(1 1 1))"},
      {"auto", Auto, u"MULTIPOINTM(1 2 3)", u"MULTIPOINTM((1 2 3))"},
      // Surfaces.
      {"auto", Auto, u"POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))", u"POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))"},
      {"auto", Auto, u"POLYGON Z ((0 0 0,1 0 0,1 1 0,0 0 0))", u"POLYGONZ((0 0 0,1 0 0,1 1 0,0 0 0))"},
      {"auto", Auto, u"POLYGONM((0 0 1,1 0 1,1 1 1,0 0 1))", u"POLYGONM((0 0 1,1 0 1,1 1 1,0 0 1))"},
      {"auto", Auto, u"MULTILINESTRING((0 0,1 1),(2 2,3 3))", u"MULTILINESTRING((0 0,1 1),(2 2,3 3))"},
      {"auto", Auto, u"MULTILINESTRINGM((0 0 1,1 1 1))", u"MULTILINESTRINGM((0 0 1,1 1 1))"},
      {"auto", Auto, u"MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5),(5.1 5.1,5.2 5.1,5.2 5.2,5.1 5.1)))",
       u"MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5),(5.1 5.1,5.2 5.1,5.2 5.2,5.1 5.1)))"},
      {"auto", Auto, u"MULTIPOLYGON M (((0 0 1,1 0 1,1 1 1,0 0 1)))", u"MULTIPOLYGONM(((0 0 1,1 0 1,1 1 1,0 0 1)))"},
      {"auto", Auto, u"TIN(((0 0 0,0 0 1,0 1 0,0 0 0)),((0 0 0,0 1 0,1 1 0,0 0 0)))",
       u"TIN(((0 0 0,0 0 1,0 1 0,0 0 0)),((0 0 0,0 1 0,1 1 0,0 0 0)))"},
      {"auto", Auto, u"POLYHEDRALSURFACE(((0 0 0,0 0 1,0 1 1,0 1 0,0 0 0)))",
       u"POLYHEDRALSURFACE(((0 0 0,0 0 1,0 1 1,0 1 0,0 0 0)))"},
      // Curves.
      {"auto", Auto, u"COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1))",
       u"COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1))"},
      {"auto", Auto, u"COMPOUNDCURVE(CIRCULARSTRING(0 0,1 1,1 0),(1 0,0 1))",
       u"COMPOUNDCURVE(CIRCULARSTRING(0 0,1 1,1 0),(1 0,0 1))"},
      {"auto", Auto, u"COMPOUNDCURVEM((0 0 1,1 1 1),CIRCULARSTRINGM(1 1 1,2 0 1,3 1 1))",
       u"COMPOUNDCURVEM((0 0 1,1 1 1),CIRCULARSTRINGM(1 1 1,2 0 1,3 1 1))"},
      {"auto", Auto, u"COMPOUNDCURVE(LINESTRING(0 0,1 1),(1 1,2 2))", u"COMPOUNDCURVE((0 0,1 1),(1 1,2 2))"},
      {"auto", Auto, u"CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))",
       u"CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))"},
      {"auto", Auto, u"CURVEPOLYGON(COMPOUNDCURVE(CIRCULARSTRING(0 0,2 0,2 1),(2 1,0 0)))",
       u"CURVEPOLYGON(COMPOUNDCURVE(CIRCULARSTRING(0 0,2 0,2 1),(2 1,0 0)))"},
      {"auto", Auto, u"MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))",
       u"MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))"},
      {"auto", Auto, u"MULTICURVE(LINESTRING(0 0,5 5),COMPOUNDCURVE((0 0,1 1),(1 1,2 2)))",
       u"MULTICURVE((0 0,5 5),COMPOUNDCURVE((0 0,1 1),(1 1,2 2)))"},
      {"auto", Auto,
       u"MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1)),((10 10,14 12,11 10,10 10)))",
       u"MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1)),((10 10,14 12,11 10,10 "
       u"10)))"},
      {"auto", Auto, u"MULTISURFACE(POLYGON((0 0,1 0,1 1,0 0)))", u"MULTISURFACE(((0 0,1 0,1 1,0 0)))"},
      // Geometry collections: members written whole, also empty ones.
      {"auto", Auto, u"GEOMETRYCOLLECTION(POINT(2 3),LINESTRING(2 3,3 4))",
       u"GEOMETRYCOLLECTION(POINT(2 3),LINESTRING(2 3,3 4))"},
      {"auto", Auto, u"GEOMETRYCOLLECTION(POINT EMPTY,LINESTRING(0 0,1 1),POLYGON EMPTY)",
       u"GEOMETRYCOLLECTION(POINT EMPTY,LINESTRING(0 0,1 1),POLYGON EMPTY)"},
      {"auto", Auto, u"GEOMETRYCOLLECTION Z (POINT Z (1 2 3))", u"GEOMETRYCOLLECTIONZ(POINTZ(1 2 3))"},
      {"auto", Auto, u"SRID=3857;GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(POINT(3 4)))",
       u"SRID=3857;GEOMETRYCOLLECTION(POINT(1 2),GEOMETRYCOLLECTION(POINT(3 4)))"},
      {"auto", Auto, u"GEOMETRYCOLLECTION(MULTIPOINT(1 2,3 4),POINT(5 6))",
       u"GEOMETRYCOLLECTION(MULTIPOINT((1 2),(3 4)),POINT(5 6))"},
  };
  for (const TTextCase &C : Cases) {
    // The inner brackets matter: they build a string from ": " and the input first. Without them
    // C.Reader + ": " would add two pointers, which does not compile.
    SCOPED_TRACE(C.Reader + (": " + Utf8(C.Input)));
    std::unique_ptr<TPgGisBaseGeom> Geom;
    // Message runs the lambda and hands back the text of the error it raised, or an empty string
    // when there was none. Geom is assigned just when the reader returns, so it stays null after
    // an error.
    EXPECT_EQ(Message([&] { Geom = C.Read(C.Input); }), "");
    // The failure is already recorded above. Going on with the next row avoids using a null
    // pointer and still reports the rest of the table.
    if (!Geom) {
      continue;
    }
    // This holds for the EMPTY rows as well: a geometry read from "POINT EMPTY" has no points but
    // is not null. Null is the state after a failed read, as AFailedReadLeavesACleanGeometry
    // shows.
    EXPECT_FALSE(Geom->IsNull());
    EXPECT_EQ(Utf8(Geom->AsString()), Utf8(C.Output));
    // What was written reads back to the same text.
    std::unique_ptr<TPgGisBaseGeom> Again;
    // The same reader has to accept the written form, and a second write must change nothing more.
    // For example, 0.3333333333333333 loses its sixteenth digit in the first write, and
    // 0.333333333333333 must then come back as it is.
    EXPECT_EQ(Message([&] { Again = C.Read(C.Output); }), "");
    if (Again) {
      EXPECT_EQ(Utf8(Again->AsString()), Utf8(C.Output));
    }
  }
}

// The class depends on the keyword, its suffix and, for a point without a suffix, on the number of
// ordinates. "POINT(1 2 3)" gives TPgGisPoint3D and "POINT Z (1 2 3)" gives TPgGisPoint3DZ, though
// both report Types 202 and Flag 1. The numbers alone cannot tell them apart, so each row also
// tests the C++ class.
TEST(PgGisText, TheKeywordPicksTheClass) {
  const struct {
    const char16_t *Input;
    // In these rows Flag is 0 for X and Y alone, 1 with Z, 2 with M and 3 with both. For points
    // Types follows along from 201 to 204; other classes have one number of their own.
    Word Types, Flag;
    // A plain function pointer is enough because the lambdas capture nothing. They cast the
    // address, not the reference, so a wrong class gives a null pointer instead of an exception.
    bool (*IsClass)(const TPgGisBaseGeom &);
  } Cases[] = {
      {u"POINT(1 2)", 201, 0,
       [](const TPgGisBaseGeom &G) { return dynamic_cast<const TPgGisPoint2D *>(&G) != nullptr; }},
      {u"POINT(1 2 3)", 202, 1,
       [](const TPgGisBaseGeom &G) {
         // The second cast has to fail: an object of the suffixed class could pass the first cast
         // as well if it is derived from the plain one, and the row would then prove nothing about
         // the missing suffix.
         return dynamic_cast<const TPgGisPoint3D *>(&G) != nullptr &&
                dynamic_cast<const TPgGisPoint3DZ *>(&G) == nullptr;
       }},
      {u"POINT Z (1 2 3)", 202, 1,
       [](const TPgGisBaseGeom &G) { return dynamic_cast<const TPgGisPoint3DZ *>(&G) != nullptr; }},
      {u"POINTM(1 2 3)", 203, 2,
       [](const TPgGisBaseGeom &G) { return dynamic_cast<const TPgGisPoint3DM *>(&G) != nullptr; }},
      {u"POINT(1 2 3 4)", 204, 3,
       [](const TPgGisBaseGeom &G) {
         // As with three ordinates: four numbers without a suffix must give the plain class, and
         // TPgGisPoint4DZM is kept for a written ZM.
         return dynamic_cast<const TPgGisPoint4D *>(&G) != nullptr &&
                dynamic_cast<const TPgGisPoint4DZM *>(&G) == nullptr;
       }},
      {u"POINTZM(1 2 3 4)", 204, 3,
       [](const TPgGisBaseGeom &G) { return dynamic_cast<const TPgGisPoint4DZM *>(&G) != nullptr; }},
      {u"MULTIPOLYGON(((0 0,1 0,1 1,0 0)))", 213, 0,
       [](const TPgGisBaseGeom &G) { return dynamic_cast<const TPgGisMultiPolygon *>(&G) != nullptr; }},
      {u"POLYHEDRALSURFACE(((0 0,1 0,1 1,0 0)))", 216, 0,
       [](const TPgGisBaseGeom &G) {
         // Both keywords take the same bracket layout, a list of polygons, so the text would also
         // fit a multipolygon. The negative cast makes sure that the keyword decides, not the
         // shape of the text.
         return dynamic_cast<const TPgGisPolyhedralSurface *>(&G) != nullptr &&
                dynamic_cast<const TPgGisMultiPolygon *>(&G) == nullptr;
       }},
      {u"CURVEPOLYGON((0 0,1 0,1 1,0 0))", 219, 0,
       [](const TPgGisBaseGeom &G) {
         // A curve polygon and a multicurve both hold a list of lines, so here too the class must
         // come from the keyword.
         return dynamic_cast<const TPgGisCurvePolygon *>(&G) != nullptr &&
                dynamic_cast<const TPgGisMultiCurve *>(&G) == nullptr;
       }},
      {u"TRIANGLE((0 0,0 1,1 0,0 0))", 208, 0,
       [](const TPgGisBaseGeom &G) { return dynamic_cast<const TPgGisBaseLine *>(&G) != nullptr; }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(Utf8(C.Input));
    // The read is not wrapped in Message, so an error here ends the whole test and not just the
    // row. Rows in this table must be texts that can be read.
    const auto Geom = GeometryFromText(C.Input);
    EXPECT_EQ(Geom->Types(), C.Types);
    EXPECT_EQ(Geom->Flag(), C.Flag);
    EXPECT_TRUE(C.IsClass(*Geom));
  }
}

// The class is told from as few letters as set it apart, in any case. "G" is enough for a
// collection. "T" is not, as TIN and TRIANGLE share it, so it gives a length error, while "TX" is
// long enough but matches neither and gives a value error. "LINE" is too short in the same way,
// because LINESTRING and LINEARRING part after it.
TEST(PgGisText, CheckStringTypeTellsTheClassByItsLetters) {
  const struct {
    const char16_t *Input;
    // For points the two results split the work. Without a suffix Types stays 201 and Flag comes
    // from counting ordinates: three give 1, four give 3, and two or five give 0. With a suffix
    // Types itself moves to 202, 203 or 204 and Flag is 0. This differs from Types() and Flag() of
    // a finished geometry, where "POINT Z (1 2 3)" reports 202 and 1.
    Word Types, Flag;
    const char *Error;
  } Cases[] = {
      {u"CIRCULARSTRING", 207, 0, ""},
      {u"COMPOUNDCURVE", 217, 0, ""},
      {u"CURVEPOLYGON", 219, 0, ""},
      {u"GEOMETRYCOLLECTION", 214, 0, ""},
      {u"G", 214, 0, ""},
      {u"LINEARRING", 209, 0, ""},
      {u"linestring", 206, 0, ""},
      {u"MULTILINESTRING", 212, 0, ""},
      {u"MULTISURFACE", 220, 0, ""},
      {u"MULTIPOINT", 210, 0, ""},
      {u"MULTICURVE", 218, 0, ""},
      {u"MULTIPOLYGON", 213, 0, ""},
      {u"POLYGON", 211, 0, ""},
      {u"POLYHEDRALSURFACE", 216, 0, ""},
      {u"POINT(1 2)", 201, 0, ""},
      {u"POINT(1 2 3)", 201, 1, ""},
      {u"POINT(1 2 3 4)", 201, 3, ""},
      {u"POINT(1 2 3 4 5)", 201, 0, ""},
      {u"POINT EMPTY", 201, 0, ""},
      {u"POINT Z (1 2 3)", 202, 0, ""},
      {u"POINTzm(1 2 3 4)", 204, 0, ""},
      {u"POINT M EMPTY", 203, 0, ""},
      {u"TIN", 215, 0, ""},
      {u"TRIANGLE", 208, 0, ""},
      {u"", 0, 0, "Invalid value length: "},
      {u"C", 0, 0, "Invalid value length: C"},
      {u"CX", 0, 0, "Invalid variable value: CX"},
      {u"LINE", 0, 0, "Invalid value length: LINE"},
      {u"LINEXRING", 0, 0, "Invalid variable value: LINEXRING"},
      {u"MULTIPOI", 0, 0, "Invalid value length: MULTIPOI"},
      {u"MULTIXXXXX", 0, 0, "Invalid variable value: MULTIXXXXX"},
      {u"POIN", 0, 0, "Invalid value length: POIN"},
      {u"T", 0, 0, "Invalid value length: T"},
      {u"TX", 0, 0, "Invalid variable value: TX"},
      {u"XYZ(1 2)", 0, 0, "Invalid variable value: XYZ(1 2)"},
      {u"(1 2)", 0, 0, "Invalid variable value: (1 2)"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(Utf8(C.Input));
    // No row expects 99, so a call that succeeds without setting Flag is noticed.
    Word Flag = 99;
    Word Types = 0;
    EXPECT_EQ(Message([&] { Types = CheckStringType(C.Input, Flag); }), C.Error);
    // After an error the results are not compared; the zeros in the error rows are fillers.
    if (*C.Error == 0) {
      EXPECT_EQ(Types, C.Types);
      EXPECT_EQ(Flag, C.Flag);
    }
  }
}

// The cut runs through the semicolon and also trims blanks at both ends, so " srid = 1 ;  POINT(1
// 2) " becomes "POINT(1 2)". Text that does not begin with SRID comes back unchanged. Once it
// does, both the equals sign and the semicolon are required.
TEST(PgGisText, DeleteStringSridCutsThePrefix) {
  const struct {
    const char16_t *Input, *Output;
    const char *Error;
  } Cases[] = {
      {u"SRID=4326;POINT(1 2)", u"POINT(1 2)", ""},
      {u" srid = 1 ;  POINT(1 2) ", u"POINT(1 2)", ""},
      {u"POINT(1 2)", u"POINT(1 2)", ""},
      {u"SRID=4326", u"", "Invalid variable value: SRID=4326"},
      {u"SRID4326;POINT(1 2)", u"", "Invalid variable value: SRID4326;POINT(1 2)"},
      // The prefix is cut without its number being read.
      {u"SRID=x;POINT(1 2)", u"POINT(1 2)", ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(Utf8(C.Input));
    // Out is assigned just when the call returns, so it is still empty after an error. That is why
    // the error rows list an empty Output.
    String Out;
    EXPECT_EQ(Message([&] { Out = TPgGisBaseGeom::DeleteStringSRID(C.Input); }), C.Error);
    EXPECT_EQ(Utf8(Out), Utf8(C.Output));
  }
}

// Messages are compared in full, so the table also fixes which check speaks first and what it
// quotes. A wrong keyword quotes the whole text, as in "LINESTRING(1 2)" read as a point, while a
// wrong number of ordinates quotes the keyword alone, as in "POINT(1 2 3)". Reordering the checks
// in the reader can therefore fail rows here even if the same texts are still refused.
TEST(PgGisText, EveryTextErrorHasItsMessage) {
  const struct {
    const char *Reader;
    // The reader is part of the case. LINEARRING is known to CheckStringType as 209, yet Auto does
    // not read it as a keyword: the text reaches the number parser, which complains about
    // 'LINEARRING(0'. Rings are read through TPgGisLinearRing from bare points.
    TReader Read;
    // Several inputs sit one step beyond a text that is accepted. "POINTZ(1,2 3)" is read, but
    // "POINTZ(1,2,3)" is not, as a comma may stand just between X and Y. A circular string reads
    // with three points and is refused with two or one. A triangle of three points fails on an
    // index, and one of four points fails if the last differs from the first.
    const char16_t *Input;
    const char *Error;
  } Cases[] = {
      {"Point2D", Into<TPgGisPoint2D>(), u"", "Invalid value length: "},
      {"Point2D", Into<TPgGisPoint2D>(), u" \t", "Invalid value length:  \t"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(1 2 3)", "Invalid command format: POINT"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(1)", "Invalid command format: POINT"},
      {"Point2D", Into<TPgGisPoint2D>(), u"LINESTRING(1 2)", "Invalid command format: LINESTRING(1 2)"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(1,)", "'' is not a valid floating point value"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(1 x)", "'x' is not a valid floating point value"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(INF 1)", "'INF' is not a valid floating point value"},
      {"Point3DZ", Into<TPgGisPoint3DZ>(), u"POINTZ(1,2,3)", "Invalid command format: POINTZ"},
      {"Point4DZM", Into<TPgGisPoint4DZM>(), u"POINTZM(1 2 3)", "Invalid command format: POINTZM"},
      {"auto", Auto, u"POINT( 1 2 )", "Invalid command format: POINT"},
      {"auto", Auto, u"SRID=4326 POINT(1 2)", "Invalid variable value: SRID=4326 POINT(1 2)"},
      {"auto", Auto, u"SRID=1234567;POINT(1 2)", "Invalid value length: 1234567"},
      {"auto", Auto, u"SRID=12x;POINT(1 2)", "'12x' is not a valid integer value"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINTEMPTY", "Invalid variable value: POINTEMPTY"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT", "Invalid variable value: POINT"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT EMPTY X", "Invalid variable value: POINT EMPTY X"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINTX EMPTY", "Invalid variable value: POINTX EMPTY"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT Z EMPTY", "Invalid variable value: POINT Z EMPTY"},
      {"Point3DZ", Into<TPgGisPoint3DZ>(), u"POINT EMPTY", "Invalid variable value: POINT EMPTY"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(1 2", "Invalid count of bracket"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(1 2))", "Invalid count of bracket"},
      {"Point2D", Into<TPgGisPoint2D>(), u"POINT(1 2) x", "Invalid count of bracket"},
      {"Point2D", Into<TPgGisPoint2D>(), u"0.5 1", "Invalid variable value: 0."},
      {"Point2D", Into<TPgGisPoint2D>(), u"  0101000000000000000000F03F0000000000000040", "Invalid variable value:   "},
      {"Point2D", Into<TPgGisPoint2D>(), u"0101000000000000000000F03F0000000000000040 ",
       "Invalid variable value: 000000000000F03F0000000000000040 "},
      {"auto", Auto, u"XYZ(1 2)", "Invalid variable value: XYZ(1 2)"},
      {"auto", Auto, u"LINEARRING(0 0,1 0,1 1,0 0)", "'LINEARRING(0' is not a valid floating point value"},
      {"LineString", Into<TPgGisLineString>(), u"LINESTRING(1 2,3 4 5)", "Invalid type of variable"},
      {"LineString", Into<TPgGisLineString>(), u"LINESTRINGM(1 2 3,4 5 6)",
       "Invalid command format: LINESTRINGM(1 2 3,4 5 6)"},
      {"LineString", Built<TPgGisLineString>(), u"MULTIPOINT(1 2)", "Invalid command format: MULTIPOINT(1 2)"},
      {"LineString", Into<TPgGisLineString>(), u"LINESTRING()", "Invalid variable value: "},
      {"LineString", Into<TPgGisLineString>(), u"LINESTRING(0 0,)", "Invalid command format: LINESTRING"},
      {"LineString", Into<TPgGisLineString>(), u"LINESTRING(0 0,1)", "Invalid command format: LINESTRING"},
      {"LineString", Into<TPgGisLineString>(), u"LINESTRING(0 0,1 2 3 4 5)", "Invalid command format: LINESTRING"},
      {"LineString", Into<TPgGisLineString>(), u"LINESTRING(0 0,a b)", "'a' is not a valid floating point value"},
      {"auto", Auto, u"MULTIPOINT((1 2)(3 4))", "Invalid count of commas"},
      {"auto", Auto, u"MULTIPOINT(1 2 (3 4))", "Invalid count of commas"},
      {"auto", Auto, u"MULTIPOINT((1 2),,(3 4))", "Invalid count of commas"},
      {"auto", Auto, u"MULTIPOINT(1 2,3 4", "Invalid count of bracket"},
      {"auto", Auto, u"MULTIPOINT((1 2)),((3 4)", "Invalid count of bracket"},
      {"auto", Auto, u"MULTIPOINT(EMPTY)", "'EMPTY' is not a valid floating point value"},
      {"auto", Auto, u"CIRCULARSTRING(0 0,1 1)", "There must be an odd number of points greater than one"},
      {"auto", Auto, u"CIRCULARSTRING(0 0)", "There must be an odd number of points greater than one"},
      {"auto", Auto, u"TRIANGLE((0 0,1 0,0 1))", "Index out of range"},
      {"auto", Auto, u"TRIANGLE((0 0,1 0,0 1,1 1))", "The first and last points must be equal"},
      {"auto", Auto, u"TRIANGLE(0 0,1 0,0 1,0 0)", "Invalid count of bracket"},
      {"auto", Auto, u"TRIANGLE()", "Invalid variable value: TRIANGLE()"},
      {"auto", Auto, u"POLYGON((0 0,1 0,1 1,0 1))", "The first and last points must be equal"},
      {"auto", Auto, u"POLYGON((0 0,1 0,1 1,0 0),(0 0 0,1 0 0,1 1 0,0 0 0))", "Invalid type of variable"},
      {"auto", Auto, u"POLYGON((0 0,1 0,1 1,0 0))x", "Invalid count of bracket"},
      {"auto", Auto, u"POLYGON((0 0,1 0,1 1,0 0)x)", "Invalid count of commas"},
      {"auto", Auto, u"MULTILINESTRING((0 0,1 1)x)", "Invalid count of commas"},
      {"auto", Auto, u"MULTIPOLYGON(((0 0,1 0,1 1,0 0)),)", "Invalid count of commas"},
      {"auto", Auto, u"TIN(((0 0,1 0,1 1)))", "Index out of range"},
      {"auto", Auto, u"COMPOUNDCURVE((0 0,1 1),(2 2,3 3))",
       "The last point of the previos line must be equal to the first point of the next line"},
      {"auto", Auto, u"COMPOUNDCURVE(XX(0 0,1 1))", "Invalid variable value: XX(0 0,1 1)"},
      {"auto", Auto, u"COMPOUNDCURVE(L())", "Invalid value length: L()"},
      {"auto", Auto, u"COMPOUNDCURVE(LINEXRING(0 0,1 1))", "Invalid variable value: LINEXRING(0 0,1 1)"},
      {"auto", Auto, u"CURVEPOLYGON((0 0,1 1,1 0))", "The first and last points must be equal"},
      {"auto", Auto, u"MULTICURVE(C(0 0,1 1,2 0))", "Invalid variable value: C(0 0,1 1,2 0)"},
      {"auto", Auto, u"MULTICURVE(X(0 0,1 1))", "Invalid variable value: X(0 0,1 1)"},
      {"auto", Auto, u"MULTISURFACE(X((0 0,1 0,1 1,0 0)))", "Invalid variable value: X((0 0,1 0,1 1,0 0))"},
      {"auto", Auto, u"GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0 0,1 1 1))", "Invalid type of variable"},
      {"auto", Auto, u"GEOMETRYCOLLECTION(POINT(1 2),,POINT(3 4))", "Invalid count of commas"},
      {"auto", Auto, u"GEOMETRYCOLLECTION(SRID=4326;POINT(1 2))", "Invalid variable value: SRID=4326;POINT(1 2)"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Reader + (": " + Utf8(C.Input)));
    // No Error in this table is empty, so a text that is read without complaint fails its row. The
    // geometry itself is not needed and is dropped.
    EXPECT_EQ(Message([&] { (void)C.Read(C.Input); }), C.Error);
  }
}

// A read that fails halfway must not leave a half-filled object. The second text breaks at its
// third point, "2", after two good ones, and neither those two nor the points of the earlier text
// may remain.
TEST(PgGisText, AFailedReadLeavesACleanGeometry) {
  TPgGisLineString Line;
  Line.SetAsString(u"SRID=4326;LINESTRING(0 0,1 1)");
  EXPECT_EQ(Message([&] { Line.SetAsString(u"SRID=3857;LINESTRING(0 0,1 1,2)"); }),
            "Invalid command format: LINESTRING");
  EXPECT_TRUE(Line.IsNull());
  EXPECT_TRUE(Line.IsEmpty());
  EXPECT_EQ(Line.Count(), 0u);
  // The SRID is that of the last good read: 3857 from the refused text does not get in, and 4326
  // is not cleared along with the points.
  EXPECT_EQ(Line.SRID().AsCardinal(), 4326u);
  EXPECT_EQ(Line.Command(), u"LINESTRING");
  EXPECT_EQ(Line.AsString(), u"[null]");
  // The object can be used again after the error. This text has no prefix, and the output shows
  // none, so the 4326 kept until now is gone after a good read.
  Line.SetAsString(u"LINESTRING(5 5,6 6)");
  EXPECT_EQ(Line.AsString(), u"LINESTRING(5 5,6 6)");

  // Reading again replaces what a ring or triangle held: its points are stored as new.
  TPgGisTriangle Triangle;
  Triangle.SetAsString(u"TRIANGLE((0 0,0 1,1 0,0 0))");
  // The new text is open, from 0 0 to 1 1, while the triangle already held is closed. The error
  // shows that the closing check looks at the new points and not at the stored ones.
  EXPECT_EQ(Message([&] { Triangle.SetAsString(u"TRIANGLE((0 0,0 1,1 0,1 1))"); }),
            "The first and last points must be equal");
  // The same for a ring, this time with a good second text: four points must come back, not eight.
  auto Ring = PgGisFromText<TPgGisLinearRing>(u"(0 0,1 0,0 1,0 0)");
  Ring->SetAsString(u"(5 5,6 5,5 6,5 5)");
  EXPECT_EQ(Ring->AsString(), u"(5 5,6 5,5 6,5 5)");
}

TEST(PgGisText, MembersKeepTheirOwnSridInACollection) {
  TPgGisCollection Collection;
  auto Point = GeometryFromText(u"SRID=4326;POINT(1 2)");
  Collection.Add(*Point);
  // The temporary geometry is destroyed at the end of this statement, so the AsString below
  // depends on Add having kept its own copy.
  Collection.Add(*GeometryFromText(u"LINESTRING(0 0,1 1)"));
  // Such text is written but not read: the error table expects a prefix inside the brackets of a
  // collection to be refused.
  EXPECT_EQ(Collection.AsString(), u"GEOMETRYCOLLECTION(SRID=4326;POINT(1 2),LINESTRING(0 0,1 1))");

  // A ring in a compound curve is written as its bracketed points.
  TPgGisCompoundCurve Curve;
  // The ring ends at 0 0, where the circular string starts. This keeps the rule that each line of
  // a compound curve begins at the last point of the one before.
  Curve.Add(*PgGisFromText<TPgGisLinearRing>(u"(0 0,1 0,0 0)"));
  Curve.Add(*GeometryFromText(u"CIRCULARSTRING(0 0,1 1,2 0)"));
  EXPECT_EQ(Curve.AsString(), u"COMPOUNDCURVE((0 0,1 0,0 0),CIRCULARSTRING(0 0,1 1,2 0))");
}

// Levels are counted over open brackets, and the limit is tested on both sides: the deepest text
// allowed, then one level more. The very deep texts after that must give the same error and not
// exhaust the stack.
TEST(PgGisText, DeepNestingIsRefusedBeforeItIsRead) {
  // Depth: GEOMETRYCOLLECTION( ... ) Levels times around one point.
  const auto Nested = [](int Levels) {
    String Text;
    for (int I = 0; I < Levels; ++I) {
      Text += u"GEOMETRYCOLLECTION(";
    }
    Text += u"POINT(1 2)";
    Text.append(static_cast<size_t>(Levels), u')');
    return Text;
  };
  // The number is spelled out here, while the texts below are sized by PgGisMaxNesting, so a
  // change of the limit has to be made in both places.
  const std::string TooDeep = "Geometry nested deeper than 32 levels";
  // The point's own brackets are one level.
  const String Deepest = Nested(PgGisMaxNesting - 1);
  std::unique_ptr<TPgGisBaseGeom> Geom;
  // ASSERT, not EXPECT, because the next line uses Geom and must not run when it is null.
  ASSERT_EQ(Message([&] { Geom = GeometryFromText(Deepest); }), "");
  EXPECT_EQ(Geom->AsString(), Deepest);
  EXPECT_EQ(Message([&] { (void)GeometryFromText(Nested(PgGisMaxNesting)); }), TooDeep);
  // Far too deep for the stack if it were read level by level.
  EXPECT_EQ(Message([&] { (void)GeometryFromText(Nested(200000)); }), TooDeep);
  // Bare brackets count as levels just like nested keywords. The brackets are balanced, so the
  // depth is the first thing wrong with this text.
  const String Brackets = u"MULTIPOINT" + String(500000, u'(') + u"1 2" + String(500000, u')');
  EXPECT_EQ(Message([&] { (void)GeometryFromText(Brackets); }), TooDeep);
  TPgGisLinearRing Ring;
  // The path without a keyword needs the same guard. None of these brackets is closed, so the
  // depth error must also come before "Invalid count of bracket".
  EXPECT_EQ(Message([&] { Ring.SetAsString(String(100000, u'(')); }), TooDeep);
}

// Checks both ends of the size range for one call: a long valid text must survive unchanged, and a
// long bad one must not be copied whole into the error message.
TEST(PgGisText, HugeInputIsReadOrRefusedWithAShortMessage) {
  // A long line reads in one pass.
  String Text = u"LINESTRING(";
  constexpr int Points = 50000;
  for (int I = 0; I < Points; ++I) {
    // The comma goes before each point but the first, because the reader refuses a trailing one,
    // as in "LINESTRING(0 0,)".
    Text += I == 0 ? u"" : u",";
    // The points run 0 0, 1 -1, 2 -2 and so on to 49999 -49999. Whole numbers this short stay far
    // below the 15 digits of the writer, and the text has no spare blanks, so it can be compared
    // with the output character by character.
    Text += IntToStr(I) + u" " + IntToStr(-I);
  }
  Text += u")";
  const auto Line = PgGisFromText<TPgGisLineString>(Text);
  EXPECT_EQ(Line->Count(), static_cast<size_t>(Points));
  EXPECT_EQ(Line->AsString(), Text);

  // An error quotes only the start of a long text.
  const String Junk = u"SRID=1" + String(1000000, u'x');
  const std::string Error = Message([&] { (void)GeometryFromText(Junk); });
  EXPECT_LT(Error.size(), 300u);
  // rfind with position 0 tests just the beginning of the message: it returns 0 on a match there
  // and does not search further.
  EXPECT_EQ(Error.rfind("Invalid variable value: SRID=1xxx", 0), 0u) << Error;
  EXPECT_EQ(Error.substr(Error.size() - 3), "...");
}

}  // namespace
}  // namespace qn
