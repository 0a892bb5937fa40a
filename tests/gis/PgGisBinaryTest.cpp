// The hexadecimal EWKB form: every class written and read with the digits PostGIS writes
// for the same geometry, single values in both byte orders, the errors of the reader, the
// checks that keep counts and nesting within the input, and the value wrapper that picks
// the class.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "gis/PgGis.h"
#include "gis/PgGisFactory.h"
#include "gis/PgGisGeometry.h"
#include "gis/support/GisExpect.h"

namespace qn {
namespace {

using test::Message;
using test::Utf8;

// Each row is driven both ways: digits to text and back to digits, and text to digits. A change to
// the digits must therefore hold in the reader and the writer at once, or a row fails.
TEST(PgGisBinary, EveryClassWritesAndReadsThePostGisDigits) {
  // Hex: what PostGIS writes for Text (its column text, ST_AsEWKB in upper case). Written:
  // our text of the geometry read from Hex, when it is not Text itself.
  const struct {
    // Null marks a row that has digits only, which skips the text half of the loop and takes its
    // expected text from Written.
    const char16_t *Text;
    // The layout is a byte order, a type word, a flag word, an SRID when flagged, then the body.
    // In 0101000020E6100000 that is 01, type 0100, flags 0020 and 4326 with its low byte first.
    // Members of a collection repeat the first three fields, without an SRID here.
    const char16_t *Hex;
    const char16_t *Written;
    // The class code expected after reading. Points have a code for each dimension, while lines
    // and collections keep one code and tell the dimension by Flag alone.
    Word Types;
    // 0 is flat, 1 has Z, 2 has M and 3 has both, matching flag words 0000, 0080, 0040 and 00C0.
    // The SRID bit does not show here: the 0020 row still expects 0.
    Word Flag;
  } Cases[] = {
      {u"POINT(1 2)", u"0101000000000000000000F03F0000000000000040", nullptr, PgGisTypes::Point, 0},
      {u"SRID=4326;POINT(1 2)", u"0101000020E6100000000000000000F03F0000000000000040", nullptr, PgGisTypes::Point, 0},
      {u"POINT EMPTY", u"0101000000000000000000F87F000000000000F87F", nullptr, PgGisTypes::Point, 0},
      {u"POINTZ(1 2 3)", u"0101000080000000000000F03F00000000000000400000000000000840", nullptr, PgGisTypes::Point3D,
       1},
      {u"POINTM(1 2 3)", u"0101000040000000000000F03F00000000000000400000000000000840", nullptr, PgGisTypes::Point3DM,
       2},
      {u"POINTZM(1 2 3 4)", u"01010000C0000000000000F03F000000000000004000000000000008400000000000001040", nullptr,
       PgGisTypes::Point4D, 3},
      {u"LINESTRING(0 0,1 1)", u"01020000000200000000000000000000000000000000000000000000000000F03F000000000000F03F",
       nullptr, PgGisTypes::LineString, 0},
      {u"LINESTRINGM(0 0 1,1 1 2)",
       u"01020000400200000000000000000000000000000000000000000000000000F03F000000000000F03F000000000000F03F000000000000"
       u"0040",
       nullptr, PgGisTypes::LineString, 2},
      {u"CIRCULARSTRING(0 0,1 1,2 0)",
       u"01080000000300000000000000000000000000000000000000000000000000F03F000000000000F03F0000000000000040000000000000"
       u"0000",
       nullptr, PgGisTypes::CircularString, 0},
      {u"TRIANGLE((0 0,0 1,1 0,0 0))",
       u"01110000000100000004000000000000000000000000000000000000000000000000000000000000000000F03F000000000000F03F0000"
       u"00000000000000000000000000000000000000000000",
       nullptr, PgGisTypes::Triangle, 0},
      {u"MULTIPOINT((0 0),(1 1))",
       u"0104000000020000000101000000000000000000000000000000000000000101000000000000000000F03F000000000000F03F",
       nullptr, PgGisTypes::MultiPoint, 0},
      {u"POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))",
       u"01030000000200000004000000000000000000000000000000000000000000000000001040000000000000000000000000000010400000"
       u"0000000010400000000000000000000000000000000004000000000000000000F03F000000000000F03F00000000000000400000000000"
       u"00F03F00000000000000400000000000000040000000000000F03F000000000000F03F",
       nullptr, PgGisTypes::Polygon, 0},
      {u"MULTILINESTRING((0 0,1 1),(2 2,3 3))",
       u"01050000000200000001020000000200000000000000000000000000000000000000000000000000F03F000000000000F03F0102000000"
       u"020000000000000000000040000000000000004000000000000008400000000000000840",
       nullptr, PgGisTypes::MultiLine, 0},
      {u"MULTIPOLYGON(((0 0,1 0,1 1,0 0)))",
       u"0106000000010000000103000000010000000400000000000000000000000000000000000000000000000000F03F000000000000000000"
       u"0000000000F03F000000000000F03F00000000000000000000000000000000",
       nullptr, PgGisTypes::MultiPolygon, 0},
      {u"GEOMETRYCOLLECTION EMPTY", u"010700000000000000", nullptr, PgGisTypes::Collection, 0},
      {u"MULTIPOINT EMPTY", u"010400000000000000", nullptr, PgGisTypes::MultiPoint, 0},
      {u"SRID=4326;GEOMETRYCOLLECTION(POINT(1 2),LINESTRING EMPTY)",
       u"0107000020E6100000020000000101000000000000000000F03F0000000000000040010200000000000000", nullptr,
       PgGisTypes::Collection, 0},
      {u"TIN(((0 0 0,0 0 1,0 1 0,0 0 0)))",
       u"01100000800100000001110000800100000004000000000000000000000000000000000000000000000000000000000000000000000000"
       u"00000000000000000000000000F03F0000000000000000000000000000F03F000000000000000000000000000000000000000000000000"
       u"0000000000000000",
       nullptr, PgGisTypes::TIN, 1},
      {u"POLYHEDRALSURFACE(((0 0 0,0 0 1,0 1 1,0 0 0)))",
       u"010F0000800100000001030000800100000004000000000000000000000000000000000000000000000000000000000000000000000000"
       u"00000000000000000000000000F03F0000000000000000000000000000F03F000000000000F03F00000000000000000000000000000000"
       u"0000000000000000",
       nullptr, PgGisTypes::PolyhedralSurface, 1},
      {u"COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1))",
       u"01090000000200000001020000000200000000000000000000000000000000000000000000000000F03F000000000000F03F0108000000"
       u"03000000000000000000F03F000000000000F03F000000000000004000000000000000000000000000000840000000000000F03F",
       nullptr, PgGisTypes::CompoundCurve, 0},
      {u"MULTICURVE((0 0,5 5),CIRCULARSTRING(4 0,4 4,8 4))",
       u"010B0000000200000001020000000200000000000000000000000000000000000000000000000000144000000000000014400108000000"
       u"03000000000000000000104000000000000000000000000000001040000000000000104000000000000020400000000000001040",
       nullptr, PgGisTypes::MultiCurve, 0},
      {u"CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0))",
       u"010A0000000100000001080000000500000000000000000000000000000000000000000000000000104000000000000000000000000000"
       u"00104000000000000010400000000000000000000000000000104000000000000000000000000000000000",
       nullptr, PgGisTypes::CurvePolygon, 0},
      {u"MULTISURFACE(CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0)),((10 10,14 12,11 10,10 10)))",
       u"010C00000002000000010A0000000100000001080000000500000000000000000000000000000000000000000000000000104000000000"
       u"00000000000000000000104000000000000010400000000000000000000000000000104000000000000000000000000000000000010300"
       u"00000100000004000000000000000000244000000000000024400000000000002C40000000000000284000000000000026400000000000"
       u"00244000000000000024400000000000002440",
       nullptr, PgGisTypes::MultiSurface, 0},
      // Reached only from the digits: our text reader needs a triangle's inner brackets.
      {nullptr, u"011100000000000000", u"TRIANGLE EMPTY", PgGisTypes::Triangle, 0},
  };
  // A new value per row and per direction, so nothing read for one row can hide a failure in the
  // next.
  for (const auto &C : Cases) {
    SCOPED_TRACE(Utf8(C.Hex));
    TPgGisGeometry FromHex;
    // An empty message means that nothing was raised. The assertion ends the test here because the
    // checks below need a value that was read.
    ASSERT_EQ(Message([&] { FromHex.SetAsString(C.Hex); }), "");
    EXPECT_EQ(FromHex.Value().Types(), C.Types);
    EXPECT_EQ(FromHex.Value().Flag(), C.Flag);
    EXPECT_FALSE(FromHex.IsNull());
    EXPECT_EQ(Utf8(FromHex.AsString()), Utf8(C.Written != nullptr ? C.Written : C.Text));
    // Compared digit for digit, so the writer must give upper case, low byte first and the same
    // member headers it was given.
    EXPECT_EQ(Utf8(FromHex.AsBinary()), Utf8(C.Hex));
    // The text path starts from a second wrapper. Its digits must equal those PostGIS writes,
    // which shows that the text reader chose the same class, flag and SRID.
    if (C.Text != nullptr) {
      TPgGisGeometry FromText;
      ASSERT_EQ(Message([&] { FromText.SetAsString(C.Text); }), "");
      EXPECT_EQ(Utf8(FromText.AsBinary()), Utf8(C.Hex));
    }
  }
}

// A coordinate is sixteen digits and an SRID eight. The EWKB pair of methods puts the low byte
// first and the WKB pair the high byte first, so mixing the two gives other numbers rather than an
// error.
TEST(PgGisBinary, SingleValuesInBothByteOrders) {
  TPgGisCoordinate One(1.0);
  // 1.0 is the double 3FF0000000000000; with its bytes turned round it ends in F03F.
  EXPECT_EQ(Utf8(One.AsEWKB()), "000000000000F03F");
  EXPECT_EQ(Utf8(One.AsWKB()), "3FF0000000000000");
  TPgGisCoordinate C;
  // A coordinate without a value has no digits to give, so writing raises instead of returning an
  // empty text.
  EXPECT_EQ(Message([&] { (void)C.AsEWKB(); }), "Variable not allow the null value");
  // Lower-case digits are read for numbers, though the writer gives upper case.
  C.SetAsEWKB(u"000000000000f03f");
  EXPECT_EQ(C.AsDouble(), 1.0);
  // C004 is the sign bit, exponent 1024 (a factor of 2) and fraction 0.25, so the value is -(1.25
  // * 2) = -2.5.
  C.SetAsWKB(u"C004000000000000");
  EXPECT_EQ(C.AsDouble(), -2.5);
  // Blank digits are no error: they clear the -2.5 stored just before.
  C.SetAsEWKB(u"  ");
  EXPECT_TRUE(C.IsNull());

  TPgGisSRID Srid(4326);
  // 4326 is 10E6 in hexadecimal, so the low-byte-first form begins with E6 and then 10.
  EXPECT_EQ(Utf8(Srid.AsEWKB()), "E6100000");
  EXPECT_EQ(Utf8(Srid.AsWKB()), "000010E6");
  Srid.SetAsEWKB(u"e6100000");
  EXPECT_EQ(Srid.AsCardinal(), 4326u);
  Srid.SetAsWKB(u"000010E6");
  EXPECT_EQ(Srid.AsCardinal(), 4326u);
  // An SRID has no unset state to fall back on here: blank digits give 0, replacing the 4326 read
  // above.
  Srid.SetAsEWKB(u"");
  EXPECT_EQ(Srid.AsCardinal(), 0u);

  // The length is tested before the digits. Fifteen or seventeen characters fail as a length, and
  // a blank inside counts as a character; sixteen with a G among them fail as a number, and the
  // message quotes just the eight-digit half that holds it, after a $.
  const struct {
    std::function<void()> Run;
    const char *Error;
  } Refused[] = {
      {[] { TPgGisCoordinate().SetAsEWKB(u"000000000000F03"); }, "Invalid value length: 000000000000F03"},
      {[] { TPgGisCoordinate().SetAsWKB(u"000000000000F03F0"); }, "Invalid value length: 000000000000F03F0"},
      {[] { TPgGisCoordinate().SetAsEWKB(u"00000000G000F03F"); }, "'$G000F03F' is not a valid integer value"},
      {[] { TPgGisCoordinate().SetAsEWKB(u"0000 000000000000"); }, "Invalid value length: 0000 000000000000"},
      {[] { TPgGisSRID().SetAsEWKB(u"E61000000"); }, "Invalid value length: E61000000"},
      {[] { TPgGisSRID().SetAsWKB(u"10E6 "); }, "'$10E6 ' is not a valid integer value"},
  };
  // The messages are compared whole, so the quoted piece of input is part of what is fixed here.
  for (const auto &R : Refused) {
    EXPECT_EQ(Message(R.Run), R.Error);
  }
}

// Reader: a geometry of one class reading digits through AsBinary.
template <typename T>
std::function<void(StringView)> Into() {
  // Every call reads into a new T, so the error depends on the digits alone and not on an earlier
  // row.
  return [](StringView Hex) { T().SetAsBinary(Hex); };
}

// Goes through the wrapper, which has to find the class from the type word first. Its errors
// therefore quote eight digits of type and flags, as in E9030000, where a class reading for itself
// quotes four.
void Wrapped(StringView Hex) { TPgGisGeometry().SetAsString(Hex); }

// The quoted part of a message shows how far the reader had come. Moving a check earlier or later
// changes the quote even when the input is still refused.
TEST(PgGisBinary, EveryBinaryErrorHasItsMessage) {
  // The ordinates 1 and 2, sixteen digits each. Rows cut it, double it or add to it to get bodies
  // of the wrong size.
  const String Point12 = u"000000000000F03F0000000000000040";
  // Headers fail field by field: byte order 00, then a type word the class does not take, then a
  // flag word it does not take, then the body. Type words are compared with their case: 0a00 is
  // refused although 0A00 is the curve polygon's own type.
  const struct {
    const char *Reader;
    // Set to a class's own reader or to the wrapper; the class chosen decides which of the two
    // wordings, type or value, a wrong type word gives.
    std::function<void(StringView)> Read;
    // In the multipoint row the member's flag word 0020 announces an SRID, so the first eight
    // digits of Point12 are taken for it. That leaves 24 of the 32 digits a flat point needs, and
    // those 24 are what the message quotes.
    String Input;
    // An owned string, since many rows build the expected quote from pieces of Point12.
    std::string Error;
  } Cases[] = {
      {"Point2D", Into<TPgGisPoint2D>(), u"0001000000" + Point12, "Invalid variable value: 00"},
      {"Point2D", Into<TPgGisPoint2D>(), u"0", "Invalid variable value: 0"},
      {"Point2D", Into<TPgGisPoint2D>(), u"01010", "Invalid value length: 010"},
      {"Point2D", Into<TPgGisPoint2D>(), u"0102000000" + Point12, "Invalid variable value: 0200"},
      {"Point2D", Into<TPgGisPoint2D>(), u"0101000", "Invalid value length: 0"},
      {"Point2D", Into<TPgGisPoint2D>(), u"0101000010" + Point12, "Invalid variable value: 0010"},
      {"Point2D", Into<TPgGisPoint2D>(), u"01010000a0" + Point12, "Invalid variable value: 00a0"},
      {"Point2D", Into<TPgGisPoint2D>(), u"0101000080" + Point12, "Invalid variable value: " + Utf8(Point12)},
      {"Point2D", Into<TPgGisPoint2D>(), u"0101000000" + Point12.substr(0, 30),
       "Invalid variable value: " + Utf8(Point12.substr(0, 30))},
      {"Point2D", Into<TPgGisPoint2D>(), u"0101000000" + Point12 + u"00",
       "Invalid variable value: " + Utf8(Point12) + "00"},
      {"Point2D", Into<TPgGisPoint2D>(), u"0101000020E61000", "Invalid value length: E61000"},
      {"Point2D", Into<TPgGisPoint2D>(), u"0101000000000000000000F03F00000000000000X0",
       "'$000000X0' is not a valid integer value"},
      {"Point3D", Into<TPgGisPoint3D>(), u"0101000040" + Point12 + Point12.substr(0, 16), "Invalid type of variable"},
      {"Point3DZ", Into<TPgGisPoint3DZ>(), u"0101000040" + Point12 + Point12.substr(0, 16),
       "Invalid variable value: 0040"},
      {"Point3DZ", Into<TPgGisPoint3DZ>(), u"0101000080" + Point12 + Point12.substr(0, 16) + u"00",
       "Invalid value length: " + Utf8(Point12 + Point12.substr(0, 16)) + "00"},
      {"Point3DM", Into<TPgGisPoint3DM>(), u"0101000080" + Point12 + Point12.substr(0, 16),
       "Invalid variable value: 0080"},
      {"Point4DZM", Into<TPgGisPoint4DZM>(), u"0101000080" + Point12 + Point12, "Invalid type of variable"},
      {"Point4D", Into<TPgGisPoint4D>(), u"01010000C0" + Point12 + Point12.substr(0, 16),
       "Invalid variable value: " + Utf8(Point12) + Utf8(Point12.substr(0, 16))},
      {"LineString", Into<TPgGisLineString>(), u"010800000000000000", "Invalid type of variable"},
      {"CircularString", Into<TPgGisCircularString>(), u"010200000000000000", "Invalid type of variable"},
      {"CircularString", Into<TPgGisCircularString>(), u"010800000002000000" + Point12 + Point12,
       "There must be an odd number of points greater than one"},
      {"Polygon", Into<TPgGisPolygon>(), u"010200000000000000", "Invalid variable value: 0200"},
      {"CurvePolygon", Into<TPgGisCurvePolygon>(), u"010a00000000000000", "Invalid variable value: 0a00"},
      {"auto", Wrapped, u"01E903000000000000", "Invalid variable value: E9030000"},
      {"auto", Wrapped, u"010D00000000000000", "Invalid variable value: 0D000000"},
      {"auto", Wrapped, u"01070000", "Invalid value length: 070000"},
      {"LineString", Into<TPgGisLineString>(), u"0102000000010000", "Invalid value length: 010000"},
      {"LineString", Into<TPgGisLineString>(), u"010200000000000000" + Point12,
       "Invalid value length: " + Utf8(Point12)},
      // A ring that does not close, inside a polygon.
      {"Polygon", Into<TPgGisPolygon>(),
       u"0103000000010000000300000000000000000000000000000000000000000000000000F03F0000000000000000000000000000F03F0000"
       u"00000000F03F",
       "The first and last points must be equal"},
      {"Polygon", Into<TPgGisPolygon>(), u"01030000000100000000000000", "Index out of range"},
      {"Triangle", Into<TPgGisTriangle>(),
       u"011100000001000000030000000000000000000000000000000000000000000000000000000000000000000000F03F000000000000F03F"
       u"0000000000000000",
       "Index out of range"},
      {"Triangle", Into<TPgGisTriangle>(), u"011100000002000000", "Invalid variable value: 02000000"},
      {"CompoundCurve", Into<TPgGisCompoundCurve>(),
       u"01090000000200000001020000000200000000000000000000000000000000000000000000000000F03F000000000000F03F0102000000"
       u"0"
       u"20000000000000000000040000000000000004000000000000008400000000000000840",
       "The last point of the previos line must be equal to the first point of the next line"},
      {"CompoundCurve", Into<TPgGisCompoundCurve>(), u"010900000001000000010B00000000000000",
       "Invalid variable value: 010B00000000000000"},
      {"CompoundCurve", Into<TPgGisCompoundCurve>(), u"010900000001000000010",
       "Invalid count of members: 1 members do "
       "not fit in 3 digits"},
      {"MultiSurface", Into<TPgGisMultiSurface>(), u"010C0000000100000001020000000000000000",
       "Invalid variable value: 01020000000000000000"},
      // A member of another dimension than its collection.
      {"MultiLine", Into<TPgGisMultiLine>(), u"010500000001000000010200008000000000", "Invalid type of variable"},
      {"MultiPoint", Into<TPgGisMultiPoint>(), u"0104000000010000000101000020" + Point12,
       "Invalid variable value: 0000F03F0000000000000040"},
      {"Collection", Into<TPgGisCollection>(), u"01070000000100000001FF00000000000000",
       "Invalid variable value: FF000000"},
  };
  for (const auto &C : Cases) {
    // Several classes are given the same digits and differ only in their message, so the trace
    // names the class as well as the input.
    SCOPED_TRACE(C.Reader + (" " + Utf8(C.Input)));
    EXPECT_EQ(Message([&] { C.Read(C.Input); }), C.Error);
  }
}

// A count comes from the input and is not to be believed: it is compared with the digits that
// remain before it sizes anything. The message gives both numbers, so each row also fixes how they
// are worked out.
TEST(PgGisBinary, CountsBeyondTheDigitsAreRefusedBeforeAnySlotIsMade) {
  // Four thousand million members would be 32 GB of slots.
  const struct {
    std::function<void(StringView)> Read;
    // Counts are read low byte first: FFFFFF7F is 2147483647, 00000001 is 16777216 and 00000100 is
    // 65536. The fourth row hides the large count one level down, in a polygon's ring, so the test
    // has to be made for inner counts too.
    const char16_t *Input;
    const char *Error;
  } Cases[] = {
      {Into<TPgGisLineString>(), u"0102000000FFFFFFFF",
       "Invalid count of members: 4294967295 members do not fit in 0 "
       "digits"},
      {Into<TPgGisMultiPoint>(), u"0104000000FFFFFFFF0101",
       "Invalid count of members: 4294967295 members do not fit "
       "in 4 digits"},
      {Into<TPgGisPolygon>(), u"0103000000FFFFFF7F",
       "Invalid count of members: 2147483647 members do not fit in 0 "
       "digits"},
      {Into<TPgGisPolygon>(), u"010300000001000000FFFFFFFF",
       "Invalid count of members: 4294967295 members do not fit "
       "in 0 digits"},
      {Into<TPgGisTriangle>(), u"01110000000100000000000001",
       "Invalid count of members: 16777216 members do not fit "
       "in 0 digits"},
      {Wrapped, u"010700000000000100", "Invalid count of members: 65536 members do not fit in 0 digits"},
      // The members of one line take 32 digits each: two do not fit in 63.
      {Into<TPgGisLineString>(), u"010200000002000000000000000000000000000000000000000000000000000000000000000000000",
       "Invalid count of members: 2 members do not fit in 63 digits"},
  };
  // In the last row two flat points need 2 * 32 = 64 digits and 63 remain, one short of the
  // boundary.
  for (const auto &C : Cases) {
    SCOPED_TRACE(Utf8(C.Input));
    EXPECT_EQ(Message([&] { C.Read(C.Input); }), C.Error);
  }
}

// Nested: a geometry collection holding a collection, Depth times, around POINT(1 2).
String Nested(int Depth) {
  // Built from the outside in: each pass adds the header of one more collection, and the point
  // comes last.
  String Hex;
  for (int I = 0; I < Depth; ++I) {
    // Byte order, type 7, no flags and a count of one: eighteen digits a level. No closing part is
    // needed, since the counts alone say where a collection ends.
    Hex += u"010700000001000000";
  }
  // With Depth 0 this point is the whole result; otherwise it is the only member of the innermost
  // collection.
  return Hex + u"0101000000000000000000F03F0000000000000040";
}

// The reader goes down one level for each collection, so the input decides how deep the calls go
// unless a limit stops it. The limit has to act on the way down, not on the finished tree.
TEST(PgGisBinary, MembersNestNoDeeperThanTheText) {
  TPgGisGeometry Value;
  ASSERT_EQ(Message([&] { Value.SetAsString(Nested(PgGisMaxNesting - 1)); }), "");
  // Height counts the collections and not the point inside them, so it equals the Depth given to
  // Nested.
  EXPECT_EQ(Value.Value().Height(), PgGisMaxNesting - 1);
  EXPECT_EQ(Utf8(Value.AsBinary()), Utf8(Nested(PgGisMaxNesting - 1)));
  // Deeper input is refused whole, however deep it goes.
  for (const int Depth : {PgGisMaxNesting + 1, 5000}) {
    // The same message at one level too many and at 5000, where the input is about 90,000 digits
    // (18 a level and 42 for the point).
    EXPECT_EQ(Message([&] { Value.SetAsString(Nested(Depth)); }), "Geometry nested deeper than 32 levels");
  }
}

// Null and empty are different states, and which one a count of zero gives depends on the method
// that read it. Callers that switch between SetAsString and SetAsBinary must expect this.
TEST(PgGisBinary, AnEmptyCollectionIsNullOnlyThroughAsBinary) {
  // Through the text reader the digits are a value: empty, not null.
  TPgGisCollection Collection;
  // The digits go in through the text method, which takes the hexadecimal form as well as the
  // written one.
  Collection.SetAsString(u"010700000000000000");
  EXPECT_FALSE(Collection.IsNull());
  EXPECT_TRUE(Collection.IsEmpty());
  EXPECT_EQ(Utf8(Collection.AsString()), "GEOMETRYCOLLECTION EMPTY");
  // Through AsBinary a header and a count with no member are no value.
  Collection.SetAsBinary(u"010700000000000000");
  // The same object was empty but not null a moment ago, so the second read replaces the state and
  // does not merely leave it.
  EXPECT_TRUE(Collection.IsNull());
  EXPECT_EQ(Utf8(Collection.AsString()), "[null]");
  // A point of NaN ordinates is empty, not null, either way.
  TPgGisPoint2D Point;
  // 000000000000F87F is the double 7FF8000000000000, a quiet NaN, once for each ordinate. A point
  // has no count that could be zero, so this is how its digits say empty.
  Point.SetAsBinary(u"0101000000000000000000F87F000000000000F87F");
  EXPECT_FALSE(Point.IsNull());
  EXPECT_TRUE(Point.IsEmpty());
  EXPECT_EQ(Utf8(Point.AsString()), "POINT EMPTY");
  // A point that was never set writes the digits of an empty one. Null therefore does not survive
  // a trip through the digits of a point: it comes back as empty.
  EXPECT_EQ(Utf8(TPgGisPoint2D().AsBinary()), "0101000000000000000000F87F000000000000F87F");
}

// One object is read again and again, since what is at stake is what an earlier read leaves
// behind: the SRID, the flag, the M of the keyword and the members.
TEST(PgGisBinary, ReadingReplacesTheValueOrLeavesNone) {
  // A read gives the SRID of its digits, and a measure suffix once, however often read.
  TPgGisLineString Line;
  Line.SetAsBinary(u"01020000400100000000000000000000000000000000000000000000000000F03F");
  EXPECT_EQ(Utf8(Line.AsString()), "LINESTRINGM(0 0 1)");
  // Flag word 0060 is 0040 for the measure and 0020 for the SRID, so eight digits of SRID stand
  // before the count.
  Line.SetAsBinary(u"0102000060E61000000100000000000000000000000000000000000000000000000000F03F");
  EXPECT_EQ(Utf8(Line.AsString()), "SRID=4326;LINESTRINGM(0 0 1)");
  // Neither bit is set now, so both the SRID and the suffix of the previous read must go.
  Line.SetAsBinary(u"010200000001000000000000000000F03F000000000000F03F");
  EXPECT_EQ(Utf8(Line.AsString()), "LINESTRING(1 1)");
  EXPECT_EQ(Line.SRID().AsCardinal(), 0u);
  // A failed read leaves a null geometry of the keyword and flag it had.
  EXPECT_EQ(Message([&] { Line.SetAsBinary(u"010200004001000000000000000000F03F"); }),
            "Invalid count of members: 1 members do not fit in 16 digits");
  // The members read earlier are gone as well: a geometry that reads for itself does not return to
  // its old value after an error.
  EXPECT_TRUE(Line.IsNull());
  EXPECT_EQ(Utf8(Line.Command()), "LINESTRING");
  // The refused digits carried the measure flag 0040, yet the flag is still that of the read
  // before. The header's flag must not stay behind when the body fails.
  EXPECT_EQ(Line.Flag(), PgGisFlags::XY);
}

// A collection and its members share one SRID, so the writer puts it in the outer header alone.
TEST(PgGisBinary, MembersTakeTheCollectionsSrid) {
  // A member's own SRID in the digits is dropped: the text names the collection's only.
  TPgGisGeometry Value;
  // The member's header has flag 0020 and 110F0000, which is 3857, against the 4326 of the
  // collection. The reader must step over those eight digits to find the ordinates.
  Value.SetAsString(u"0107000020E6100000010000000101000020110F0000000000000000F03F0000000000000040");
  EXPECT_EQ(Utf8(Value.AsString()), "SRID=4326;GEOMETRYCOLLECTION(POINT(1 2))");
  // The member is back to flag word 0000, eight digits shorter than it was read.
  EXPECT_EQ(Utf8(Value.AsBinary()), "0107000020E6100000010000000101000000000000000000F03F0000000000000040");
  // The written text is read back into the same wrapper; equal digits show that the text and the
  // binary form agree on who holds the SRID.
  Value.SetAsString(Value.AsString());
  EXPECT_EQ(Utf8(Value.AsBinary()), "0107000020E6100000010000000101000000000000000000F03F0000000000000040");
}

// SetAsString chooses a class anew on each call, so one wrapper can go from point to line to
// collection. The typed access through As has to fit the class chosen last.
TEST(PgGisGeometry, TheWrapperPicksTheClassFromTheTypeWordOrTheKeyword) {
  TPgGisGeometry Value;
  EXPECT_TRUE(Value.IsNull());
  EXPECT_EQ(Utf8(Value.AsString()), "[null]");
  // Without a geometry there is still a header, of type 0 and no flags, and nothing after it.
  EXPECT_EQ(Utf8(Value.AsBinary()), "0100000000");

  Value.SetAsString(u"0101000000000000000000F03F0000000000000040");
  EXPECT_NE(dynamic_cast<const TPgGisPoint2D *>(&Value.Value()), nullptr);
  EXPECT_EQ(Utf8(Value.AsString()), "POINT(1 2)");
  Value.SetAsString(u"SRID=4326;POINT(1 2)");
  EXPECT_EQ(Value.As<TPgGisPoint2D>().SRID().AsCardinal(), 4326u);
  EXPECT_EQ(Utf8(Value.AsBinary()), "0101000020E6100000000000000000F03F0000000000000040");
  // The hexadecimal form with an SRID gives a plain 2-D point too.
  Value.SetAsString(u"0101000020E6100000000000000000F03F0000000000000040");
  EXPECT_EQ(Value.As<TPgGisPoint2D>().Y(), 2.0);

  // Three ordinates without a suffix: a 3-D point of the keyword POINT; its digits read
  // back give the Z class.
  Value.SetAsString(u"POINT(1 2 3)");
  // The keyword has no suffix, so it is the number of ordinates that makes this point
  // three-dimensional.
  EXPECT_EQ(Value.As<TPgGisPoint3D>().Z(), 3.0);
  // As tests the class of the object and not its dimension: this point has a Z but is not of the Z
  // class.
  EXPECT_EQ(Message([&] { (void)Value.As<TPgGisPoint3DZ>(); }), "Invalid type of variable");
  const String Digits = Value.AsBinary();
  // Two digits of byte order and four of type come first, so the flag word starts at 6; 0080 is
  // the Z bit.
  EXPECT_EQ(Utf8(Digits.substr(6, 4)), "0080");
  Value.SetAsString(Digits);
  EXPECT_EQ(Value.As<TPgGisPoint3DZ>().Z(), 3.0);
  EXPECT_EQ(Utf8(Value.AsString()), "POINTZ(1 2 3)");
  // A base class is accepted too, which lets callers read X without knowing the dimension.
  EXPECT_EQ(Value.As<TPgGisBasePoint>().X(), 1.0);

  // A text whose class cannot be told keeps the value; one the class refuses leaves none.
  Value.SetAsString(u"LINESTRING(0 0,1 1)");
  // The rows run in order on one Value, and each starts from what the row before left. The valid
  // line string in the middle is there to put a value back after a row that ends in null, so rows
  // cannot be moved freely.
  const struct {
    const char16_t *Input;
    const char *Error;
    // The old text here means that the input was refused before a class was chosen; [null] means
    // that the new class had already taken the old one's place when it raised.
    const char *After;
  } Refused[] = {
      {u"", "Invalid value length: ", "LINESTRING(0 0,1 1)"},
      {u" \t", "Invalid value length: ", "LINESTRING(0 0,1 1)"},
      {u"XYZ(1 2)", "Invalid variable value: XYZ(1 2)", "LINESTRING(0 0,1 1)"},
      {u"0199000000", "Invalid variable value: 99000000", "LINESTRING(0 0,1 1)"},
      {u"POINT( 1 2 )", "Invalid command format: POINT", "[null]"},
      {u"LINESTRING(0 0,1 1)", "", "LINESTRING(0 0,1 1)"},
      {u"POINT(1 2", "Invalid count of bracket", "[null]"},
      {u"LINEARRING(0 0,1 0,1 1,0 0)", "'LINEARRING(0' is not a valid floating point value", "[null]"},
      {u"MULTIPOINT EMPTY", "", "MULTIPOINT EMPTY"},
  };
  // LINEARRING is not taken as a keyword: the error shows it still attached to the first number.
  for (const auto &R : Refused) {
    SCOPED_TRACE(Utf8(R.Input));
    EXPECT_EQ(Message([&] { Value.SetAsString(R.Input); }), R.Error);
    EXPECT_EQ(Utf8(Value.AsString()), R.After);
  }
  // Relies on the last row of the table, which leaves an empty multipoint behind.
  EXPECT_TRUE(Value.As<TPgGisMultiPoint>().IsEmpty());
  EXPECT_EQ(Utf8(Value.AsBinary()), "010400000000000000");
}

// SetAsBinary differs from SetAsString in two ways: a wrapper that has a value keeps its class,
// and an error leaves the value alone.
TEST(PgGisGeometry, AsBinaryKeepsTheClassAndTheValueOnRefusal) {
  TPgGisGeometry Value;
  // A wrapper without a value takes the class of the type word.
  Value.SetAsBinary(u"0101000000000000000000F03F0000000000000040");
  EXPECT_EQ(Value.As<TPgGisPoint2D>().X(), 1.0);
  // A line's digits on a point are refused by the point's type test; the point stays.
  const char16_t *Line = u"01020000000200000000000000000000000000000000000000000000000000F03F000000000000F03F";
  // Type word 0200 is valid for a line, but the wrapper holds a point and does not look for
  // another class.
  EXPECT_EQ(Message([&] { Value.SetAsBinary(Line); }), "Invalid variable value: 0200");
  EXPECT_EQ(Utf8(Value.AsString()), "POINT(1 2)");
  // The second ordinate has 14 digits instead of 16. A line string reading for itself ends up null
  // after such an error, while the wrapper still has its point.
  EXPECT_EQ(Message([&] { Value.SetAsBinary(u"0101000000000000000000F03F00000000000000"); }),
            "Invalid variable value: 000000000000F03F00000000000000");
  EXPECT_EQ(Utf8(Value.AsString()), "POINT(1 2)");
  // Through the text reader the line is read as what it is.
  Value.SetAsString(Line);
  // The same digits that the point refused above; the text method drops the point and makes a line
  // of two members.
  EXPECT_EQ(Value.As<TPgGisBaseLine>().Count(), 2u);
  // An empty collection's digits through AsBinary leave a null value of the class.
  TPgGisGeometry Empty;
  Empty.SetAsBinary(u"010700000000000000");
  EXPECT_TRUE(Empty.IsNull());
  // As refuses a null value whatever class is asked for, so the class cannot be looked at this way
  // until there is a value.
  EXPECT_EQ(Message([&] { (void)Empty.As<TPgGisCollection>(); }), "Variable not allow the null value");
}

// The wrapper owns its geometry. Anything it takes in, by Assign or by SetValue, is copied, and
// later changes on one side must not reach the other.
TEST(PgGisGeometry, ValuesAndAssignmentCopyAcrossClasses) {
  TPgGisGeometry Point(u"SRID=3857;POINTM(1 2 3)");
  TPgGisGeometry Lines(u"MULTILINESTRING((0 0,1 1),(2 2,3 3))");
  // A wrapper takes any class from another, however it was filled before.
  Point.Assign(Lines);
  EXPECT_EQ(Utf8(Point.AsString()), "MULTILINESTRING((0 0,1 1),(2 2,3 3))");
  Lines.SetAsString(u"POINT(5 6)");
  EXPECT_EQ(Utf8(Point.AsString()), "MULTILINESTRING((0 0,1 1),(2 2,3 3))") << "a copy, not a share";
  TPgGisGeometry Null;
  // Assign accepts a null source and becomes null, unlike SetValue, which refuses a null geometry
  // further down.
  Point.Assign(Null);
  EXPECT_TRUE(Point.IsNull());

  // Value: a copy of the geometry given, of its class, the wrapper's own included; a
  // 3-D point of the keyword POINT stays one.
  TPgGisPoint3D Given(1, 2, 3, u"POINT");
  Point.SetValue(Given);
  Given.SetZ(9);
  EXPECT_EQ(Utf8(Point.AsString()), "POINT(1 2 3)");
  // The argument is the geometry that the wrapper itself holds, so the copy has to be made before
  // the old one is released.
  Point.SetValue(Point.Value());
  // The keyword stays POINT, but the flag word is 0080 and three ordinates follow: the digits go
  // by the dimension and not by the keyword.
  EXPECT_EQ(Utf8(Point.AsBinary()), "0101000080000000000000F03F00000000000000400000000000000840");
  // A new polygon is null. It is refused before anything is replaced, as the next check shows.
  EXPECT_EQ(Message([&] { Point.SetValue(TPgGisPolygon()); }), "Variable not allow the null value");
  EXPECT_EQ(Utf8(Point.AsString()), "POINT(1 2 3)");
}

}  // namespace
}  // namespace qn
