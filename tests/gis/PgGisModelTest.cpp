// The geometry objects: their state when new, the null and empty rules of points, the
// ordinate and SRID texts, and the member rules of the collections.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "gis/PgGis.h"
#include "gis/PgGisFactory.h"
#include "gis/support/GisExpect.h"

namespace qn {
namespace {

using namespace PgGisConst;
using test::Message;
using test::Utf8;

// NaN serves both as an ordinate that makes points empty and as a mark in one of the tables; it is
// unequal to itself, so it cannot be looked for with ==.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// The factory takes a type and a flag and may answer with a different class than the type names.
// The expected codes are plain numbers, so a change to the constants shows up here instead of
// moving both sides.
TEST(PgGisModel, EveryNewGeometryIsNullAndEmptyWithItsClassCodes) {
  struct TCase {
    // What is asked for. For the general point type the flag selects the dimension: 1, 2 and 3
    // lead to the codes 202, 203 and 204.
    Word Types, Flag;
    const char16_t *Command;
    // What comes back. An unknown flag such as 5 falls back to the flat point, and an unknown type
    // such as 999 to the base geometry, in both cases without an error.
    Word WantTypes, WantFlag;
  };
  const TCase Cases[] = {
      {PgGisTypes::Geometry, 0, u"", 200, 0},
      {PgGisTypes::Point, 0, u"POINT", 201, 0},
      {PgGisTypes::Point, 1, u"POINT", 202, 1},
      {PgGisTypes::Point, 2, u"POINTM", 203, 2},
      {PgGisTypes::Point, 3, u"POINT", 204, 3},
      {PgGisTypes::Point, 5, u"POINT", 201, 0},
      {PgGisTypes::Point3D, 0, u"POINTZ", 202, 1},
      {PgGisTypes::Point3DM, 0, u"POINTM", 203, 2},
      {PgGisTypes::Point4D, 0, u"POINTZM", 204, 3},
      {PgGisTypes::BaseLine, 0, u"", 205, 0},
      {PgGisTypes::LineString, 0, u"LINESTRING", 206, 0},
      {PgGisTypes::CircularString, 0, u"CIRCULARSTRING", 207, 0},
      {PgGisTypes::Triangle, 0, u"TRIANGLE", 208, 0},
      {PgGisTypes::LinearRing, 0, u"", 209, 0},
      {PgGisTypes::MultiPoint, 0, u"MULTIPOINT", 210, 0},
      {PgGisTypes::Polygon, 0, u"POLYGON", 211, 0},
      {PgGisTypes::MultiLine, 0, u"MULTILINESTRING", 212, 0},
      {PgGisTypes::MultiPolygon, 0, u"MULTIPOLYGON", 213, 0},
      {PgGisTypes::Collection, 0, u"GEOMETRYCOLLECTION", 214, 0},
      {PgGisTypes::TIN, 0, u"TIN", 215, 0},
      {PgGisTypes::PolyhedralSurface, 0, u"POLYHEDRALSURFACE", 216, 0},
      {PgGisTypes::CompoundCurve, 0, u"COMPOUNDCURVE", 217, 0},
      {PgGisTypes::MultiCurve, 0, u"MULTICURVE", 218, 0},
      {PgGisTypes::CurvePolygon, 0, u"CURVEPOLYGON", 219, 0},
      {PgGisTypes::MultiSurface, 0, u"MULTISURFACE", 220, 0},
      {999, 0, u"", 200, 0},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Types << "/" << C.Flag);
    // A point made from flag 1 has the keyword POINT, while one made from its own type has POINTZ,
    // though both report code 202. The way it was created therefore shows in its text.
    const auto Geom = CreateGeometry(C.Types, C.Flag);
    EXPECT_TRUE(Geom->IsNull());
    EXPECT_TRUE(Geom->IsEmpty());
    // A null geometry has a text of its own and does not raise, so it can be printed before it is
    // filled.
    EXPECT_EQ(Geom->AsString(), u"[null]");
    EXPECT_EQ(Utf8(Geom->Command()), Utf8(C.Command));
    EXPECT_EQ(Geom->Types(), C.WantTypes);
    EXPECT_EQ(Geom->Flag(), C.WantFlag);
    EXPECT_EQ(Geom->SRID().AsCardinal(), 0u);
  }
}

// A point passes through three states: null with no ordinate set, an error while some are missing,
// and a value once all are there. Code that fills a point step by step must not ask for its state
// in between.
TEST(PgGisModel, APointIsNullUntilEveryOrdinateIsSet) {
  // Each ordinate set in turn: partly set points raise on IsNull, IsEmpty and AsString.
  struct TCase {
    const char *Name;
    // Returned through the base class so that one loop can drive all the dimensions.
    std::function<std::unique_ptr<TPgGisBasePoint>()> Make;
    // The index is the position in the text and not a fixed ordinate: 2 means Z for the first 3-D
    // row and M for the second.
    std::function<void(TPgGisBasePoint &, int)> Set;
    int Ordinates;
    const char16_t *Text;
  };
  const TCase Cases[] = {
      {"2D", [] { return std::make_unique<TPgGisPoint2D>(); },
       [](TPgGisBasePoint &P, int I) { I == 0 ? P.SetX(1) : P.SetY(2); }, 2, u"POINT(1 2)"},
      {"3DZ", [] { return std::make_unique<TPgGisPoint3DZ>(); },
       [](TPgGisBasePoint &P, int I) {
         // The cast is valid because the Make of this same row created exactly this class; the two
         // lambdas of a row have to be changed together.
         auto &Q = static_cast<TPgGisPoint3DZ &>(P);
         I == 0 ? Q.SetX(1) : I == 1 ? Q.SetY(2) : Q.SetZ(3);
       },
       3, u"POINTZ(1 2 3)"},
      {"3DM", [] { return std::make_unique<TPgGisPoint3DM>(); },
       [](TPgGisBasePoint &P, int I) {
         auto &Q = static_cast<TPgGisPoint3DM &>(P);
         I == 0 ? Q.SetX(1) : I == 1 ? Q.SetY(2) : Q.SetM(3);
       },
       3, u"POINTM(1 2 3)"},
      {"4DZM", [] { return std::make_unique<TPgGisPoint4DZM>(); },
       [](TPgGisBasePoint &P, int I) {
         auto &Q = static_cast<TPgGisPoint4DZM &>(P);
         I == 0 ? Q.SetX(1) : I == 1 ? Q.SetY(2) : I == 2 ? Q.SetZ(3) : Q.SetM(4);
       },
       4, u"POINTZM(1 2 3 4)"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Point = C.Make();
    // Stops one short of the full set. A flat point has one partial state and a 4-D point three,
    // and all three questions must raise in each.
    for (int I = 0; I < C.Ordinates - 1; ++I) {
      C.Set(*Point, I);
      EXPECT_EQ(Message([&] { (void)Point->IsNull(); }), Utf8(SNullValue));
      EXPECT_EQ(Message([&] { (void)Point->IsEmpty(); }), Utf8(SNullValue));
      EXPECT_EQ(Message([&] { (void)Point->AsString(); }), Utf8(SNullValue));
    }
    // The last ordinate alone turns the errors into a value.
    C.Set(*Point, C.Ordinates - 1);
    EXPECT_FALSE(Point->IsNull());
    EXPECT_FALSE(Point->IsEmpty());
    EXPECT_EQ(Utf8(Point->AsString()), Utf8(C.Text));
  }
}

// NaN counts as set, so a point that holds it is not null. It is empty only when all its ordinates
// are NaN; a mix is a state that can be held but not written.
TEST(PgGisModel, NaNOrdinatesMakeAnEmptyPointOrRefuseTheText) {
  TPgGisPoint3DZ AllNaN(NaN, NaN, NaN);
  EXPECT_FALSE(AllNaN.IsNull());
  EXPECT_TRUE(AllNaN.IsEmpty());
  EXPECT_EQ(AllNaN.AsString(), u"POINTZ EMPTY");

  // Y is NaN and X is real: neither null nor empty, so a caller who tests both still gets an error
  // from AsString.
  TPgGisPoint2D OneNaN(1, NaN, u"POINT");
  EXPECT_FALSE(OneNaN.IsNull());
  EXPECT_FALSE(OneNaN.IsEmpty());
  EXPECT_EQ(Message([&] { (void)OneNaN.AsString(); }), Utf8(SNullValue));

  // Setting a real value again makes the point whole.
  OneNaN.SetY(3);
  // The error before this did no harm to the point: replacing the one NaN is enough.
  EXPECT_EQ(OneNaN.AsString(), u"POINT(1 3)");
}

// Points can be built from numbers or from coordinate objects. Only the objects can be unset, and
// they are refused at the door, so a constructor does not produce a partly set point.
TEST(PgGisModel, ThePointConstructorsTakeCoordinatesAndRefuseUnsetOnes) {
  const TPgGisCoordinate X(1.5), Y(-2), Unset;
  EXPECT_EQ(TPgGisPoint2D(X, Y, u"POINT").AsString(), u"POINT(1.5 -2)");
  EXPECT_EQ(TPgGisPoint4DZM(X, Y, X, Y).AsString(), u"POINTZM(1.5 -2 1.5 -2)");
  // The keyword is handed in and kept as given, which allows three ordinates under plain POINT.
  EXPECT_EQ(TPgGisBasePoint3D(1, 2, 3, u"POINT").AsString(), u"POINT(1 2 3)");
  // The constructor itself raises, so there is no P to look at afterwards.
  EXPECT_EQ(Message([&] { TPgGisPoint2D P(X, Unset, u"POINT"); }), Utf8(SNullValue));

  // The writers of the coordinate objects take their values.
  TPgGisPoint3DM P;
  P.SetXCoordinate(X);
  P.SetYCoordinate(Y);
  P.SetMCoordinate(TPgGisCoordinate(7));
  EXPECT_EQ(P.AsString(), u"POINTM(1.5 -2 7)");
  EXPECT_EQ(P.M(), 7);
  // Giving an unset coordinate to a full point is refused; an ordinate cannot be taken back this
  // way.
  EXPECT_EQ(Message([&] { P.SetXCoordinate(Unset); }), Utf8(SNullValue));
}

// Fifteen significant digits hold the text steady but do not bring back each double exactly:
// 123456789012345678 becomes 1.23456789012346E17, rounded up from ...345678.
TEST(PgGisModel, CoordinateTextUsesFifteenDigitsAndTheDotWhateverTheLocale) {
  const struct {
    double Value;
    // The form changes at both ends: 999999999999999 is written in full and 1e15 as 1E15, 0.0001
    // in full and 0.00001 as 1E-5. The exponent has neither a plus sign nor leading zeros, and
    // minus zero loses its sign.
    const char16_t *Text;
  } Cases[] = {
      {1, u"1"},
      {-1.5, u"-1.5"},
      {0, u"0"},
      {-0.0, u"0"},
      {1e20, u"1E20"},
      {0.00001, u"1E-5"},
      {0.0001, u"0.0001"},
      {1.0 / 3, u"0.333333333333333"},
      {1e15, u"1E15"},
      {999999999999999, u"999999999999999"},
      {123456789012345678.0, u"1.23456789012346E17"},
      {-2.5e-7, u"-2.5E-7"},
      {Inf, u"INF"},
      {-Inf, u"-INF"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(Utf8(TPgGisCoordinate(C.Value).AsString()), Utf8(C.Text));
  }
}

// Reading is narrower than writing: INF is written for an infinite value but refused here, as are
// NaN, hexadecimal numbers, a decimal comma and numbers beyond the range of a double.
TEST(PgGisModel, CoordinateTextReadsDecimalsAndRefusesTheRest) {
  const struct {
    const char16_t *Text;
    double Value;  // NaN: stays unset
    const char *Error;
  } Cases[] = {
      {u"1.5", 1.5, ""},
      {u" -2 ", -2, ""},
      {u"1e+20", 1e20, ""},
      {u"2.5E-7", 2.5e-7, ""},
      {u"", NaN, ""},
      {u"  ", NaN, ""},
      {u"1,5", 0, "'1,5' is not a valid floating point value"},
      {u"INF", 0, "'INF' is not a valid floating point value"},
      {u"NaN", 0, "'NaN' is not a valid floating point value"},
      {u"0x10", 0, "'0x10' is not a valid floating point value"},
      {u"1e999", 0, "'1e999' is not a valid floating point value"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(Utf8(C.Text));
    // Starts at 9 so that blank input has something to clear and a reader that does nothing is
    // noticed.
    TPgGisCoordinate Coordinate(9);
    const std::string Error = Message([&] { Coordinate.SetAsString(C.Text); });
    EXPECT_EQ(Error, C.Error);
    // An empty message has the terminator as its first character. Rows with an error end here,
    // since their Value is only a filler.
    if (*C.Error != 0) {
      continue;
    }
    // The table marks blank input with NaN, and a comparison with == would be false even for the
    // marked rows.
    if (std::isnan(C.Value)) {
      EXPECT_TRUE(Coordinate.IsNull());
      EXPECT_TRUE(Coordinate.IsEmpty());
      EXPECT_EQ(Message([&] { (void)Coordinate.AsDouble(); }), Utf8(SNullValue));
    } else {
      EXPECT_EQ(Coordinate.AsDouble(), C.Value);
    }
  }
}

// Blanks are allowed before the number but not after it, and signs are refused, +1 included. Seven
// digits fail by their length before their value matters.
TEST(PgGisModel, SridTextIsAtMostSixDigits) {
  const struct {
    const char16_t *Text;
    Cardinal Value;
    const char *Error;
  } Cases[] = {
      {u"4326", 4326, ""},
      {u"  4326", 4326, ""},
      {u"999999", 999999, ""},
      {u"", 0, ""},
      {u"   ", 0, ""},
      {u"4326 ", 0, "'4326 ' is not a valid integer value"},
      {u"1234567", 0, "Invalid value length: 1234567"},
      {u"12a", 0, "'12a' is not a valid integer value"},
      {u"-1", 0, "'-1' is not a valid integer value"},
      {u"+1", 0, "'+1' is not a valid integer value"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(Utf8(C.Text));
    TPgGisSRID Srid(7);
    EXPECT_EQ(Message([&] { Srid.SetAsString(C.Text); }), C.Error);
    // The start value 7 is not the result of any row: finding it again shows that a refusal left
    // the SRID alone, while blank input really sets 0.
    EXPECT_EQ(Srid.AsCardinal(), *C.Error != 0 ? 7u : C.Value);
  }
  EXPECT_EQ(TPgGisSRID(4326).AsString(), u"4326");
}

// A line takes members of its own dimension only and keeps copies of them, so the caller remains
// the owner of what is passed in.
TEST(PgGisModel, SetGeomStoresAnOwnCopyOfTheRightDimension) {
  auto Flat = PgGisFromText<TPgGisLineString>(u"LINESTRING(0 0,1 1)");
  const TPgGisPoint3DZ Z(5, 6, 7);
  EXPECT_EQ(Message([&] { Flat->SetGeom(0, Z); }), Utf8(SInvalidType));
  // The refusal comes before the slot is touched, so the old member is still there.
  EXPECT_EQ(Flat->AsString(), u"LINESTRING(0 0,1 1)");

  auto Line = PgGisFromText<TPgGisLineString>(u"LINESTRING(0 0 0,1 1 1)");
  TPgGisPoint3DZ Item(5, 6, 7);
  Line->SetGeom(0, Item);
  // If the line held the caller's object, 100 would appear in its text below.
  Item.SetX(100);
  EXPECT_EQ(Line->AsString(), u"LINESTRING(5 6 7,1 1 1)");
  EXPECT_NE(Line->GetGeom(0), &Item);
  // The copy has the class of the item and is not cut down to a common base.
  EXPECT_NE(dynamic_cast<const TPgGisPoint3DZ *>(Line->GetGeom(0)), nullptr);

  // With two members, 2 is the first index outside; SetGeom does not extend the line.
  EXPECT_EQ(Message([&] { Line->SetGeom(2, Item); }), Utf8(SIndexOutOfRange));
  EXPECT_EQ(Message([&] { (void)Line->GetGeom(2); }), Utf8(SIndexOutOfRange));
  // A line holds points only.
  EXPECT_EQ(Message([&] { Line->SetGeom(0, *Line); }), Utf8(SInvalidType));
  // Storing one of its own members works on a copy taken before the slot changes.
  Line->SetGeom(1, *Line->GetGeom(0));
  // Had the slot been cleared before the copy, storing the line's own member could have read an
  // object already gone.
  EXPECT_EQ(Line->AsString(), u"LINESTRING(5 6 7,5 6 7)");
}

// Insert needs the index of an existing member and puts the new one before it. Adding at the end
// is left to Add, so a loop that inserts at Count fails.
TEST(PgGisModel, InsertNeverAppendsAndRefusedItemsLeaveTheMembers) {
  auto Multi = PgGisFromText<TPgGisMultiPoint>(u"MULTIPOINT((0 0),(1 1))");
  const TPgGisPoint2D P(9, 9, u"POINT");
  EXPECT_EQ(Message([&] { Multi->Insert(2, P); }), Utf8(SIndexOutOfRange));
  // 9 9 goes in front of the member at 1, which moves to 2.
  Multi->Insert(1, P);
  EXPECT_EQ(Multi->AsString(), u"MULTIPOINT((0 0),(9 9),(1 1))");
  Multi->Delete(0);
  EXPECT_EQ(Multi->AsString(), u"MULTIPOINT((9 9),(1 1))");
  EXPECT_EQ(Message([&] { Multi->Delete(2); }), Utf8(SIndexOutOfRange));

  // A refused append takes no slot.
  EXPECT_EQ(Message([&] { Multi->Add(TPgGisPoint3DZ(1, 2, 3)); }), Utf8(SInvalidType));
  // The test on the item must come before the slot is made, or a vacant one would be left and the
  // text below would raise.
  EXPECT_EQ(Multi->Count(), 2u);
  Multi->Add(P);
  EXPECT_EQ(Multi->AsString(), u"MULTIPOINT((9 9),(1 1),(9 9))");
}

// SetCount can lengthen, shorten or clear a geometry. The slots it adds are vacant and must be
// filled with SetGeom before the geometry can be written.
TEST(PgGisModel, CountChangesTheMembersAndTheEmptyState) {
  auto Line = PgGisFromText<TPgGisLineString>(u"LINESTRING(0 0,1 1)");
  Line->SetCount(2);
  EXPECT_FALSE(Line->IsNull());
  EXPECT_FALSE(Line->IsEmpty());
  EXPECT_EQ(Line->AsString(), u"LINESTRING(0 0,1 1)");

  // A larger count makes vacant slots: nothing to read there, nothing to write.
  Line->SetCount(3);
  // A vacant slot gives a null pointer, whereas an index outside the count raises; callers of
  // GetGeom have to allow for both.
  EXPECT_EQ(Line->GetGeom(2), nullptr);
  EXPECT_EQ(Message([&] { (void)Line->AsString(); }), Utf8(SNullValue));
  Line->SetGeom(2, TPgGisPoint2D(2, 2, u"POINT"));
  EXPECT_EQ(Line->AsString(), u"LINESTRING(0 0,1 1,2 2)");

  Line->SetCount(0);
  // Reducing to no members leaves the geometry empty and not null: having had a value is
  // remembered.
  EXPECT_FALSE(Line->IsNull());
  EXPECT_TRUE(Line->IsEmpty());
  EXPECT_EQ(Line->AsString(), u"LINESTRING EMPTY");

  // Deleting the last member leaves an empty geometry, too.
  auto Multi = PgGisFromText<TPgGisMultiPoint>(u"MULTIPOINT((0 0))");
  Multi->Delete(0);
  EXPECT_EQ(Multi->AsString(), u"MULTIPOINT EMPTY");
  // Count on a new geometry: vacant slots, still null and empty.
  TPgGisMultiPoint Fresh;
  Fresh.SetCount(0);
  // Here the count is also 0, but there was no value before, so the geometry remains null.
  EXPECT_TRUE(Fresh.IsNull());
}

// These shapes depend on their number of points or on equal ends, so editing is limited to what
// keeps that true.
TEST(PgGisModel, FixedShapesRefuseEditing) {
  // Circular strings, triangles and rings keep their shape: what they refuse, and how.
  auto Arc = PgGisFromText<TPgGisCircularString>(u"CIRCULARSTRING(0 0,1 1,2 0)");
  auto Triangle = PgGisFromText<TPgGisTriangle>(u"TRIANGLE((0 0,0 1,1 0,0 0))");
  // Five points, so 4 is the last index and 5 lies beyond; the table uses both to tell the ring's
  // own error from the index error.
  auto Ring = PgGisFromText<TPgGisLinearRing>(u"(0 0,4 0,4 4,0 4,0 0)");
  const TPgGisPoint2D P(7, 7, u"POINT");
  const struct {
    const char *Name;
    // The edits share the three shapes by reference. That works because each one is refused, and
    // the texts after the loop prove that none left a trace.
    std::function<void()> Edit;
    const char16_t *Error;
  } Cases[] = {
      {"arc add", [&] { Arc->Add(P); }, SNotSupported},
      {"arc insert", [&] { Arc->Insert(1, P); }, SNotSupported},
      {"arc delete", [&] { Arc->Delete(1); }, SNotSupported},
      {"triangle add", [&] { Triangle->Add(P); }, SNotSupported},
      {"triangle insert", [&] { Triangle->Insert(1, P); }, SNotSupported},
      {"triangle delete", [&] { Triangle->Delete(1); }, SNotSupported},
      {"ring add", [&] { Ring->Add(P); }, SNotSupported},
      {"ring insert first", [&] { Ring->Insert(0, P); }, SRingEnds},
      {"ring insert last", [&] { Ring->Insert(4, P); }, SRingEnds},
      {"ring delete first", [&] { Ring->Delete(0); }, SRingEnds},
      {"ring delete last", [&] { Ring->Delete(4); }, SRingEnds},
      {"ring delete beyond", [&] { Ring->Delete(5); }, SIndexOutOfRange},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Message(C.Edit), Utf8(C.Error));
  }
  EXPECT_EQ(Arc->AsString(), u"CIRCULARSTRING(0 0,1 1,2 0)");
  EXPECT_EQ(Triangle->AsString(), u"TRIANGLE((0 0,0 1,1 0,0 0))");
  EXPECT_EQ(Ring->AsString(), u"(0 0,4 0,4 4,0 4,0 0)");

  // Inside the ends a ring edits like any line.
  Ring->Insert(1, P);
  // After the insert the ring is 0 0, 7 7, 4 0, 4 4, 0 4, 0 0, so index 3 takes out 4 4.
  Ring->Delete(3);
  EXPECT_EQ(Ring->AsString(), u"(0 0,7 7,4 0,0 4,0 0)");
}

// The first and last points are one corner stored twice. Writing either end writes both, so the
// shape stays closed with no moment at which the ends differ.
TEST(PgGisModel, RingsAndTrianglesStoreTheirEndPointsTogether) {
  auto Triangle = PgGisFromText<TPgGisTriangle>(u"TRIANGLE((0 0,0 1,1 0,0 0))");
  Triangle->SetGeom(3, TPgGisPoint2D(5, 5, u"POINT"));
  EXPECT_EQ(Triangle->AsString(), u"TRIANGLE((5 5,0 1,1 0,5 5))");
  Triangle->SetGeom(0, TPgGisPoint2D(6, 6, u"POINT"));
  EXPECT_EQ(Triangle->AsString(), u"TRIANGLE((6 6,0 1,1 0,6 6))");
  // A corner between the ends has no twin, so only its own slot changes.
  Triangle->SetGeom(1, TPgGisPoint2D(7, 7, u"POINT"));
  EXPECT_EQ(Triangle->AsString(), u"TRIANGLE((6 6,7 7,1 0,6 6))");

  auto Ring = PgGisFromText<TPgGisLinearRing>(u"(0 0,4 0,4 4,0 0)");
  Ring->SetGeom(0, TPgGisPoint2D(1, 1, u"POINT"));
  EXPECT_EQ(Ring->AsString(), u"(1 1,4 0,4 4,1 1)");
  // Index 3 is the last of four points, and the first follows it.
  Ring->SetGeom(3, TPgGisPoint2D(2, 2, u"POINT"));
  EXPECT_EQ(Ring->AsString(), u"(2 2,4 0,4 4,2 2)");
}

// Each member has to start where the one before it ends. Every edit tests the joints it would
// create, and a refused edit leaves the curve as it was.
TEST(PgGisModel, CompoundCurveMembersMustJoin) {
  // The joints are at 1 1 between the members and 3 1 at the open end.
  auto Curve = PgGisFromText<TPgGisCompoundCurve>(u"COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1))");
  const auto Joined = PgGisFromText<TPgGisLineString>(u"LINESTRING(3 1,4 4)");
  const auto Apart = PgGisFromText<TPgGisLineString>(u"LINESTRING(9 9,4 4)");
  // Starts and ends at 1 1, so it fits into the joint at 1 1 without moving either neighbour.
  const auto Bridge = PgGisFromText<TPgGisLineString>(u"LINESTRING(1 1,2 2,1 1)");
  const std::string NotJoined = Utf8(SNotJoined);

  EXPECT_EQ(Message([&] { Curve->Add(*Apart); }), NotJoined);
  // The point lies exactly on the open end, but the class is tested as well as the place.
  EXPECT_EQ(Message([&] { Curve->Add(TPgGisPoint2D(3, 1, u"POINT")); }), Utf8(SInvalidType));
  Curve->Add(*Joined);
  EXPECT_EQ(Curve->AsString(), u"COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1),(3 1,4 4))");

  // The middle member goes only when its neighbours meet without it.
  EXPECT_EQ(Message([&] { Curve->Delete(1); }), NotJoined);
  // An insert must join on both sides.
  EXPECT_EQ(Message([&] { Curve->Insert(1, *Apart); }), NotJoined);
  // Both new joints hold: the first line ends at 1 1 where the bridge starts, and the bridge ends
  // at 1 1 where the arc starts.
  Curve->Insert(1, *Bridge);
  EXPECT_EQ(Curve->Count(), 4u);
  // The same index that was refused before is accepted now, because the line and the arc meet at 1
  // 1 once the bridge is gone.
  Curve->Delete(1);
  EXPECT_EQ(Curve->AsString(), u"COMPOUNDCURVE((0 0,1 1),CIRCULARSTRING(1 1,2 0,3 1),(3 1,4 4))");
  // The last member may go without a test.
  Curve->Delete(2);
  // Storing over a member joins it to both neighbours.
  EXPECT_EQ(Message([&] { Curve->SetGeom(0, *Apart); }), NotJoined);
  // The new line ends at 1 1, which is all that the first member needs. The temporary is destroyed
  // after this statement, so the curve must have its own copy.
  Curve->SetGeom(0, *PgGisFromText<TPgGisLineString>(u"LINESTRING(-1 -1,1 1)"));
  EXPECT_EQ(Curve->AsString(), u"COMPOUNDCURVE((-1 -1,1 1),CIRCULARSTRING(1 1,2 0,3 1))");
}

// Lines and arcs may be mixed as rings so long as each ends at its starting point.
TEST(PgGisModel, CurvePolygonMembersMustBeClosed) {
  auto Polygon = PgGisFromText<TPgGisCurvePolygon>(u"CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0))");
  // Runs from 1 1 to 3 1, so the two ends differ.
  const auto Open = PgGisFromText<TPgGisLineString>(u"LINESTRING(1 1,3 3,3 1)");
  EXPECT_EQ(Message([&] { Polygon->Add(*Open); }), Utf8(SNotClosed));
  EXPECT_EQ(Message([&] { Polygon->Insert(0, *Open); }), Utf8(SNotClosed));
  // The same corners with 1 1 added at the end are accepted.
  Polygon->Add(*PgGisFromText<TPgGisLineString>(u"LINESTRING(1 1,3 3,3 1,1 1)"));
  EXPECT_EQ(Polygon->AsString(), u"CURVEPOLYGON(CIRCULARSTRING(0 0,4 0,4 4,0 4,0 0),(1 1,3 3,3 1,1 1))");
  // A polygon is no curve.
  EXPECT_EQ(Message([&] { Polygon->Add(*PgGisFromText<TPgGisPolygon>(u"POLYGON((0 0,1 0,1 1,0 0))")); }),
            Utf8(SNotClosed));
}

// Assign neither adds nor drops ordinates and does not turn one kind of geometry into another.
// This is stricter than the wrapper's Assign, which changes its class to suit the source.
TEST(PgGisModel, AssignCopiesOnlyBetweenFittingClasses) {
  TPgGisPoint3DZ Z(1, 2, 3);
  const TPgGisPoint3DM M(1, 2, 3);
  // Both points have three ordinates, but a Z is not an M, so equal size is not enough.
  EXPECT_EQ(Message([&] { Z.Assign(M); }), Utf8(SInvalidType));
  EXPECT_EQ(Message([&] { Z.Assign(TPgGisPoint2D(1, 2, u"POINT")); }), Utf8(SInvalidType));
  TPgGisPoint2D Flat;
  EXPECT_EQ(Message([&] { Flat.Assign(Z); }), Utf8(SInvalidType));
  const auto Line = PgGisFromText<TPgGisLineString>(u"SRID=4326;LINESTRING(0 0,1 1)");
  EXPECT_EQ(Message([&] { Flat.Assign(*Line); }), Utf8(SInvalidType));
  TPgGisCollection Collection;
  // A line is not wrapped as a member of the collection; Add would be the call for that.
  EXPECT_EQ(Message([&] { Collection.Assign(*Line); }), Utf8(SInvalidType));

  // Copies are deep: the source may change or go afterwards.
  TPgGisLineString Copy;
  Copy.Assign(*Line);
  // The SRID travels with the copy.
  EXPECT_EQ(Copy.AsString(), u"SRID=4326;LINESTRING(0 0,1 1)");
  Flat.Assign(*Line->GetGeom(1));
  EXPECT_EQ(Flat.AsString(), u"POINT(1 1)");

  // A collection may take one of its own members.
  auto Nested = GeometryFromText(u"GEOMETRYCOLLECTION(GEOMETRYCOLLECTION(POINT(1 2)),POINT(3 4))");
  auto &Outer = static_cast<TPgGisCollection &>(*Nested);
  // The source lies inside the target, so its contents must be copied before the target gives up
  // its old members.
  Outer.Assign(*Outer.GetGeom(0));
  EXPECT_EQ(Outer.AsString(), u"GEOMETRYCOLLECTION(POINT(1 2))");

  // An empty or null source copies as such.
  TPgGisLineString Target;
  Target.Assign(*PgGisFromText<TPgGisLineString>(u"LINESTRING EMPTY"));
  EXPECT_EQ(Target.AsString(), u"LINESTRING EMPTY");
  Target.Assign(TPgGisLineString());
  EXPECT_EQ(Target.AsString(), u"[null]");
  // Both the member and the earlier empty state are replaced: the target is null again, with no
  // slots.
  EXPECT_EQ(Target.Count(), 0u);
}

// Exact comparison with no tolerance, which is what decides whether rings close and curves join.
// Both points must also have the same flag: 1 2 3 with Z is not equal to 1 2 3 with M.
TEST(PgGisModel, PointsEqualComparesTheOrdinatesOfTheFlagExactly) {
  const struct {
    const char *Name;
    // Owned through the base class, so one table can pair points of different classes.
    std::unique_ptr<TPgGisBaseGeom> A, B;
    // NaN gives false even against NaN, and minus zero equals zero, as == does for doubles.
    bool Equal;
  } Cases[] = {
      {"same", std::make_unique<TPgGisPoint2D>(1, 2, u"POINT"), std::make_unique<TPgGisPoint2D>(1, 2, u"POINT"), true},
      {"y differs", std::make_unique<TPgGisPoint2D>(1, 2, u"POINT"), std::make_unique<TPgGisPoint2D>(1, 3, u"POINT"),
       false},
      {"z differs", std::make_unique<TPgGisPoint3DZ>(1, 2, 3), std::make_unique<TPgGisPoint3DZ>(1, 2, 4), false},
      {"m differs", std::make_unique<TPgGisPoint3DM>(1, 2, 3), std::make_unique<TPgGisPoint3DM>(1, 2, 4), false},
      {"4d m differs", std::make_unique<TPgGisPoint4DZM>(1, 2, 3, 4), std::make_unique<TPgGisPoint4DZM>(1, 2, 3, 5),
       false},
      {"4d same", std::make_unique<TPgGisPoint4DZM>(1, 2, 3, 4), std::make_unique<TPgGisPoint4DZM>(1, 2, 3, 4), true},
      {"z and m", std::make_unique<TPgGisPoint3DZ>(1, 2, 3), std::make_unique<TPgGisPoint3DM>(1, 2, 3), false},
      {"NaN", std::make_unique<TPgGisPoint2D>(NaN, 2, u"POINT"), std::make_unique<TPgGisPoint2D>(NaN, 2, u"POINT"),
       false},
      {"minus zero", std::make_unique<TPgGisPoint2D>(-0.0, 2, u"POINT"),
       std::make_unique<TPgGisPoint2D>(0, 2, u"POINT"), true},
  };
  // By reference, since the rows own their points and cannot be copied.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(PointsEqual(C.A.get(), C.B.get()), C.Equal);
  }
  const TPgGisPoint2D Unset;
  const TPgGisPoint2D Set(1, 2, u"POINT");
  // Comparing an unset point with itself raises too, so there is no shortcut for equal pointers
  // ahead of the value test.
  EXPECT_EQ(Message([&] { (void)PointsEqual(&Unset, &Unset); }), Utf8(SNullValue));
  EXPECT_EQ(Message([&] { (void)PointsEqual(&Set, nullptr); }), Utf8(SNullValue));
}

// The limit holds for trees built by calls as well as for those read from input, so a tree that
// was built can also be walked level by level within the same bound.
TEST(PgGisModel, TreesNoDeeperThanTheLimitCanBeBuilt) {
  // Each level wraps the one before in one more collection.
  auto Tree = GeometryFromText(u"GEOMETRYCOLLECTION(POINT(1 2))");
  // The starting collection around a point already counts as one level.
  int Levels = 1;
  for (; Levels < PgGisMaxNesting; ++Levels) {
    TPgGisCollection Outer;
    // Outer gets its own copy of the tree, so Tree can be replaced on the next line without losing
    // the levels below.
    Outer.Add(*Tree);
    Tree = std::make_unique<TPgGisCollection>();
    Tree->Assign(Outer);
  }
  // Starting at 1 and adding a level per pass, the loop stops exactly at the limit, which is still
  // allowed.
  EXPECT_EQ(Tree->Height(), PgGisMaxNesting);
  TPgGisCollection Deeper;
  EXPECT_EQ(Message([&] { Deeper.Add(*Tree); }), "Geometry nested deeper than 32 levels");
  // The depth is tested before the member is added, so the refused collection has no slot left
  // over.
  EXPECT_EQ(Deeper.Count(), 0u);
}

}  // namespace
}  // namespace qn
