// The values of the server's built-in geometric types: point, line segment, box, path,
// polygon, circle and line. Coordinates are doubles; their text uses "." as decimal
// point whatever the process's settings say.
#pragma once

#include <vector>

#include "pg/PgSharedObject.h"

namespace qn {

class TPgGeometric : public TPgSharedObject {};

class TPgPoint : public TPgGeometric {
 public:
  double X() const noexcept { return FX; }
  void SetX(double Value) noexcept {
    FX = Value;
    FIsNull = false;
  }
  double Y() const noexcept { return FY; }
  void SetY(double Value) noexcept {
    FY = Value;
    FIsNull = false;
  }

  // AsString: "(X,Y)". Written: "(X,Y)" or "X,Y" with blanks allowed around the parts;
  // other text raises EConvertError "Invalid POINT string", a bad number the float
  // conversion error.
  String AsString() const override;
  void SetAsString(StringView Value) override;
  // Assign: copies only from another point.
  void Assign(const TPgSharedObject &Source) override;

 private:
  double FX = 0;
  double FY = 0;
};

// TPgPointsArray: a figure of points, each owned (a counted reference).
class TPgPointsArray : public TPgGeometric {
 public:
  ~TPgPointsArray() override;

  // IsNull: true when every point is null (so also without points).
  bool IsNull() const override;
  // IsClosedFigure: parentheses (true) or brackets (false) in the text form.
  virtual bool IsClosedFigure() const { return true; }
  virtual void SetClosedFigure(bool Value) { (void)Value; }

  // GetPoint: the point at Index, owned by the array; EListError outside.
  TPgPoint *GetPoint(Integer Index) const;
  const std::vector<TPgPoint *> &AsArray() const noexcept { return FPoints; }

  // AsString: the points joined by "," in parentheses, or brackets for an open figure.
  // Written: "[" ... "]" opens the figure, anything else closes it; the count becomes
  // (commas + 1) div 2 and the numbers fill X and Y in turn. A "[" without its "]"
  // raises EConvertError "Invalid geometric string".
  String AsString() const override;
  void SetAsString(StringView Value) override;
  // Assign: the null flag, the count and each point from any points array; the closed
  // flag stays.
  void Assign(const TPgSharedObject &Source) override;

 protected:
  Integer Count() const noexcept { return static_cast<Integer>(FPoints.size()); }
  // SetCount: new points are null; surplus ones are released.
  void SetCount(Integer Value);

 private:
  std::vector<TPgPoint *> FPoints;
};

class TPgLSeg : public TPgPointsArray {
 public:
  TPgLSeg() { SetCount(2); }
  TPgPoint *StartPoint() const { return GetPoint(0); }
  TPgPoint *EndPoint() const { return GetPoint(1); }
};

class TPgBox : public TPgPointsArray {
 public:
  TPgBox() { SetCount(2); }
  TPgPoint *UpperRight() const { return GetPoint(0); }
  TPgPoint *LowerLeft() const { return GetPoint(1); }
};

class TPgPath : public TPgPointsArray {
 public:
  using TPgPointsArray::Count;
  using TPgPointsArray::SetCount;
  bool IsClosedFigure() const override { return FIsClosed; }
  void SetClosedFigure(bool Value) override { FIsClosed = Value; }
  bool IsClosedPath() const noexcept { return FIsClosed; }
  void SetIsClosedPath(bool Value) noexcept { FIsClosed = Value; }

 private:
  bool FIsClosed = false;
};

class TPgPolygon : public TPgPointsArray {
 public:
  using TPgPointsArray::Count;
  using TPgPointsArray::SetCount;
};

class TPgCircle : public TPgGeometric {
 public:
  TPgCircle();
  ~TPgCircle() override;

  // IsNull: the null flag or a null centre.
  bool IsNull() const override;
  TPgPoint *Center() const noexcept { return FCenter; }
  double Radius() const noexcept { return FRadius; }
  void SetRadius(double Value) noexcept {
    FRadius = Value;
    FIsNull = false;
  }

  // AsString: "<(X,Y),R>". Written: "<(X,Y),R>" or "((X,Y),R)"; parts that are missing
  // stay as they were, so text without "<" or "(" reads nothing.
  String AsString() const override;
  void SetAsString(StringView Value) override;
  void Assign(const TPgSharedObject &Source) override;

 private:
  TPgPoint *FCenter;
  double FRadius = 0;
};

// TPgLine: the line A·x + B·y + C = 0.
class TPgLine : public TPgGeometric {
 public:
  double A() const noexcept { return FA; }
  void SetA(double Value) noexcept {
    FA = Value;
    FIsNull = false;
  }
  double B() const noexcept { return FB; }
  void SetB(double Value) noexcept {
    FB = Value;
    FIsNull = false;
  }
  double C() const noexcept { return FC; }
  void SetC(double Value) noexcept {
    FC = Value;
    FIsNull = false;
  }

  // AsString: "{A,B,C}". Written: the numbers after "{" separated by "," up to "}";
  // separators before the "{" are counted, so text without braces loses its first
  // values.
  String AsString() const override;
  void SetAsString(StringView Value) override;
  void Assign(const TPgSharedObject &Source) override;

 private:
  double FC = 0;
  double FB = 0;
  double FA = 0;
};

// PgGeometricFloatToStr: a coordinate with at most 15 significant digits: fixed notation
// from 0.00001 up to 15 integer digits, else "1E20", "1.5E-7".
String PgGeometricFloatToStr(double Value);

}  // namespace qn
