// The geometric values: their text forms both ways, the number format, the null rules
// and assignment between the classes.
#include <gtest/gtest.h>

#include "pg/PgGeometric.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Checks the text forms of the geometric classes in both directions, with the number format they
// share, their null state and assignment between classes. A test sets a value from text and
// compares coordinates and printed text, which may differ from the input because printing uses one
// fixed form for each class. The helper here returns the message of an EConvertError, or a marker
// text when none came, so that a missing error fails the comparison as well.
template <class TFunc>
String ErrorOf(TFunc &&Func) {
  try {
    Func();
  } catch (const EConvertError &E) {
    return E.Message();
  }
  return u"<no EConvertError>";
}

TEST(PgGeometric, CoordinatesUseTheGeneralFormWith15Digits) {
  // The exponent form begins where 15 digits no longer suffice: 1 followed by 14 zeros is still
  // written out, and one more zero gives "1E15". On the small side 0.00001 is written out and a
  // tenth of it becomes "1E-6".
  const struct {
    double Value;
    const char16_t *Text;
  } Cases[] = {
      {1e20, u"1E20"},
      {0.000001, u"1E-6"},
      {0.00001, u"0.00001"},
      {1.5e17, u"1.5E17"},
      {100000000000000.0, u"100000000000000"},
      {1000000000000000.0, u"1E15"},
      {-2.5, u"-2.5"},
      {0.1, u"0.1"},
      {1.0 / 3, u"0.333333333333333"},
      {-1.25e-7, u"-1.25E-7"},
      {0.0, u"0"},
      {123.456, u"123.456"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(PgGeometricFloatToStr(C.Value), C.Text);
  }
}

TEST(PgGeometric, PointText) {
  TPgPoint P;
  EXPECT_TRUE(P.IsNull());
  P.SetAsString(u" ( 1.5 , -2 ) ");
  EXPECT_FALSE(P.IsNull());
  EXPECT_EQ(P.X(), 1.5);
  EXPECT_EQ(P.Y(), -2);
  EXPECT_EQ(P.AsString(), u"(1.5,-2)");
  P.SetAsString(u"1,2");
  EXPECT_EQ(P.AsString(), u"(1,2)");
  P.SetAsString(u"(1e3,2.5E-1)");
  EXPECT_EQ(P.AsString(), u"(1000,0.25)");
  // Parentheses may be left out altogether, as above, but an opening one needs its partner. One
  // number alone or blank text is refused with the same message.
  for (const char16_t *Bad : {u"(1,2", u"", u"   ", u"(12)", u"(", u"3"}) {
    SCOPED_TRACE(StringToUtf8(Bad));
    EXPECT_EQ(ErrorOf([&] { P.SetAsString(Bad); }), u"Invalid POINT string");
  }
  // With the shape in order, the error comes from the number and names the piece that could not be
  // read.
  EXPECT_EQ(ErrorOf([&] { P.SetAsString(u"(a,1)"); }), u"'a' is not a valid floating point value");
}

TEST(PgGeometric, PointsArraysText) {
  TPgBox Box;
  Box.SetAsString(u"(1,2),(3,4)");
  EXPECT_EQ(Box.AsArray().size(), 2u);
  // The corners stay in the order given: the first point is UpperRight even though (1,2) lies
  // below (3,4).
  EXPECT_EQ(Box.UpperRight()->X(), 1);
  EXPECT_EQ(Box.LowerLeft()->Y(), 4);
  EXPECT_EQ(Box.AsString(), u"((1,2),(3,4))");

  TPgPath Open;
  Open.SetAsString(u"[(0,0),(1,1),(2,0)]");
  // Square brackets make a path open and parentheses make it closed, and printing keeps that
  // choice.
  EXPECT_FALSE(Open.IsClosedPath());
  EXPECT_EQ(Open.Count(), 3);
  EXPECT_EQ(Open.AsString(), u"[(0,0),(1,1),(2,0)]");

  TPgPath Closed;
  Closed.SetAsString(u"((0,0),(1,1))");
  EXPECT_TRUE(Closed.IsClosedPath());
  EXPECT_EQ(Closed.AsString(), u"((0,0),(1,1))");
  EXPECT_EQ(ErrorOf([&] { Closed.SetAsString(u"[(0,0),(1,1)"); }), u"Invalid geometric string");

  TPgPolygon Poly;
  Poly.SetAsString(u"((0,0),(4,0),(4,4))");
  EXPECT_EQ(Poly.Count(), 3);
  EXPECT_EQ(Poly.GetPoint(2)->X(), 4);
  EXPECT_EQ(Poly.AsString(), u"((0,0),(4,0),(4,4))");
  Poly.SetAsString(u"0,0,1,1");  // numbers without parentheses
  EXPECT_EQ(Poly.AsString(), u"((0,0),(1,1))");

  TPgLSeg Seg;
  // A segment holds its two points from the start; it is null because they have no values yet.
  EXPECT_EQ(Seg.AsArray().size(), 2u);
  EXPECT_TRUE(Seg.IsNull());
  Seg.SetAsString(u"[(1,2),(3,4)]");
  EXPECT_EQ(Seg.EndPoint()->X(), 3);
  EXPECT_EQ(Seg.AsString(), u"((1,2),(3,4))");  // segments and boxes always use parentheses
  EXPECT_THROW(Seg.GetPoint(2), Exception);
}

TEST(PgGeometric, CircleAndLineText) {
  TPgCircle C;
  EXPECT_TRUE(C.IsNull());
  C.SetAsString(u"<(1,2),3>");
  EXPECT_FALSE(C.IsNull());
  EXPECT_EQ(C.Center()->X(), 1);
  EXPECT_EQ(C.Center()->Y(), 2);
  EXPECT_EQ(C.Radius(), 3);
  EXPECT_EQ(C.AsString(), u"<(1,2),3>");
  C.SetAsString(u"((4, 5), 6.5)");
  EXPECT_EQ(C.AsString(), u"<(4,5),6.5>");
  TPgCircle Nothing;
  Nothing.SetAsString(u"1,2,3");
  EXPECT_TRUE(Nothing.IsNull());  // the centre stays null
  EXPECT_EQ(Nothing.Radius(), 0);

  TPgLine L;
  EXPECT_TRUE(L.IsNull());
  L.SetAsString(u"{1,-1,0}");
  EXPECT_FALSE(L.IsNull());
  EXPECT_EQ(L.A(), 1);
  EXPECT_EQ(L.B(), -1);
  EXPECT_EQ(L.C(), 0);
  EXPECT_EQ(L.AsString(), u"{1,-1,0}");
  TPgLine NoBraces;
  NoBraces.SetAsString(u"7,8,9");
  // Without braces the first and last numbers are not picked up and stay 0; the one between the
  // two commas is still read.
  EXPECT_EQ(NoBraces.A(), 0);
  EXPECT_EQ(NoBraces.B(), 8);
  EXPECT_EQ(NoBraces.C(), 0);
}

TEST(PgGeometric, AssignCopiesOnlyFromItsOwnKind) {
  TPgBox Box;
  Box.SetAsString(u"(1,2),(3,4)");
  TPgPath Path;
  // Assign takes the points and leaves the path's own flag alone, so the result is printed with
  // square brackets.
  Path.SetIsClosedPath(false);
  Path.Assign(Box);
  EXPECT_EQ(Path.Count(), 2);
  EXPECT_FALSE(Path.IsClosedPath());
  EXPECT_EQ(Path.AsString(), u"[(1,2),(3,4)]");

  TPgCircle Circle;
  Circle.SetAsString(u"<(1,2),3>");
  TPgPoint Point;
  Point.Assign(Circle);
  // A circle is not a source for a point, although it contains one as its centre.
  EXPECT_TRUE(Point.IsNull());
  TPgCircle Copy;
  Copy.Assign(Circle);
  EXPECT_EQ(Copy.AsString(), u"<(1,2),3>");
  TPgLine Line;
  Line.SetA(5);
  TPgLine LineCopy;
  LineCopy.Assign(Line);
  EXPECT_EQ(LineCopy.AsString(), u"{5,0,0}");
  LineCopy.Assign(Box);  // another class: nothing changes
  EXPECT_EQ(LineCopy.A(), 5);

  TPgPath Shrink;
  Shrink.SetCount(5);
  // Five points without values still count as null, as does a path with no points at all.
  EXPECT_TRUE(Shrink.IsNull());
  Shrink.Assign(Box);
  EXPECT_EQ(Shrink.Count(), 2);
  EXPECT_TRUE(TPgPath().IsNull());
}

}  // namespace
}  // namespace qn
