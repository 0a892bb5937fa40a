// PostGIS geometries in memory: one object per geometry, with its ordinates, spatial
// reference id (SRID), dimension flag, null and empty state and, for multi-part
// geometries, the owned list of its members. AsString reads and writes the WKT text with
// the PostGIS extensions (an "SRID=n;" prefix, dimension suffixes such as "POINTM");
// AsBinary the extended well-known binary (EWKB) written as hexadecimal text, the form
// PostGIS sends values in.
//
// Every failure raises a plain Exception whose message is one of the PgGisConst texts.
#pragma once

#include <memory>
#include <vector>

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

// Geometry type codes (TPgGisBaseGeom::Types).
namespace PgGisTypes {
inline constexpr Word Geometry = 200;  // generic: nothing read yet
inline constexpr Word Point = 201;
inline constexpr Word Point3D = 202;
inline constexpr Word Point3DM = 203;
inline constexpr Word Point4D = 204;
inline constexpr Word BaseLine = 205;
inline constexpr Word LineString = 206;
inline constexpr Word CircularString = 207;
inline constexpr Word Triangle = 208;
inline constexpr Word LinearRing = 209;
inline constexpr Word MultiPoint = 210;
inline constexpr Word Polygon = 211;
inline constexpr Word MultiLine = 212;
inline constexpr Word MultiPolygon = 213;
inline constexpr Word Collection = 214;
inline constexpr Word TIN = 215;
inline constexpr Word PolyhedralSurface = 216;
inline constexpr Word CompoundCurve = 217;
inline constexpr Word MultiCurve = 218;
inline constexpr Word CurvePolygon = 219;
inline constexpr Word MultiSurface = 220;
}  // namespace PgGisTypes

// Dimension flags (TPgGisBaseGeom::Flag).
namespace PgGisFlags {
inline constexpr Word XY = 0;
inline constexpr Word XYZ = 1;
inline constexpr Word XYM = 2;
inline constexpr Word XYZM = 3;
}  // namespace PgGisFlags

// Messages of the geometry model; "%s" is replaced by the text named where raised.
namespace PgGisConst {
inline constexpr const char16_t *SNullValue = u"Variable not allow the null value";
inline constexpr const char16_t *SInvalidType = u"Invalid type of variable";
inline constexpr const char16_t *SIndexOutOfRange = u"Index out of range";
inline constexpr const char16_t *SNotSupported = u"Operation not supported";
inline constexpr const char16_t *SRingEnds = u"You cannot work with last and first element";
inline constexpr const char16_t *SNotClosed = u"The first and last points must be equal";
inline constexpr const char16_t *SNotJoined =
    u"The last point of the previos line must be equal to the first point of the next line";
inline constexpr const char16_t *SInvalidLength = u"Invalid value length: %s";
inline constexpr const char16_t *SInvalidValue = u"Invalid variable value: %s";
inline constexpr const char16_t *SInvalidCommand = u"Invalid command format: %s";
inline constexpr const char16_t *SBracketCount = u"Invalid count of bracket";
inline constexpr const char16_t *SCommaCount = u"Invalid count of commas";
inline constexpr const char16_t *SOddPoints = u"There must be an odd number of points greater than one";
inline constexpr const char16_t *STooDeep = u"Geometry nested deeper than %d levels";
// A member count that the digits after it cannot hold; refused before any slot is made.
inline constexpr const char16_t *SCountTooLarge = u"Invalid count of members: %u members do not fit in %u digits";
}  // namespace PgGisConst

// PgGisMaxNesting: the deepest bracket nesting a geometry text may have, and the most
// levels of members a geometry tree may have. Deeper input is refused with STooDeep
// before any of it is read, so reading and freeing never recurse further.
inline constexpr int PgGisMaxNesting = 32;

// TPgGisCoordinate: one ordinate, unset (null) until a value is given.
class TPgGisCoordinate {
 public:
  TPgGisCoordinate() = default;
  explicit TPgGisCoordinate(double Value) noexcept { SetAsDouble(Value); }

  bool IsNull() const noexcept { return FIsNull; }
  // IsEmpty: never set, or holding NaN.
  bool IsEmpty() const noexcept;
  // AsDouble: the value; raises SNullValue when unset.
  double AsDouble() const;
  void SetAsDouble(double Value) noexcept;
  // AsString: the value with 15 significant digits, "." as decimal point, no trailing
  // zeros, scientific notation outside 1E-4 .. 1E15 ("1E20", "-2.5E-7"), "INF" and
  // "-INF" for infinities; raises SNullValue when unset.
  String AsString() const;
  // SetAsString: a blank text unsets the coordinate; otherwise a decimal number with
  // optional sign, fraction and exponent, blanks around allowed; anything else raises
  // SysConst::SInvalidFloat with the text.
  void SetAsString(StringView Value);
  // AsEWKB / AsWKB: the IEEE 754 double as 16 upper-case hexadecimal digits, least / most
  // significant byte first; raise SNullValue when unset.
  String AsEWKB() const;
  String AsWKB() const;
  // SetAsEWKB / SetAsWKB: a blank text unsets the coordinate; a text of other than 16
  // characters raises SInvalidLength; a digit that is not hexadecimal (either case)
  // raises SysConst::SInvalidInteger with its half of 8 digits after a "$".
  void SetAsEWKB(StringView Value);
  void SetAsWKB(StringView Value);
  // Clear: back to the unset state of a new coordinate.
  void Clear() noexcept;

 private:
  double FCoordinate = 0;
  bool FIsNull = true;
};

// TPgGisSRID: a spatial reference id; 0 means none.
class TPgGisSRID {
 public:
  TPgGisSRID() = default;
  explicit TPgGisSRID(Cardinal Value) noexcept : FSRID(Value) {}

  Cardinal AsCardinal() const noexcept { return FSRID; }
  void SetAsCardinal(Cardinal Value) noexcept { FSRID = Value; }
  String AsString() const;
  // SetAsString: a blank text gives 0; more than 6 characters after trimming raise
  // SInvalidLength; otherwise decimal digits after optional blanks, anything else (a
  // blank after the digits too) raises SysConst::SInvalidInteger with the text.
  void SetAsString(StringView Value);
  // AsEWKB / AsWKB: 8 upper-case hexadecimal digits, least / most significant byte first.
  String AsEWKB() const;
  String AsWKB() const;
  // SetAsEWKB / SetAsWKB: a blank text gives 0; more than 8 characters raise
  // SInvalidLength; the digits (either case) are one hexadecimal number, anything else
  // raises SysConst::SInvalidInteger with "$" and the text. SetAsEWKB reverses the
  // number's four bytes.
  void SetAsEWKB(StringView Value);
  void SetAsWKB(StringView Value);

 private:
  Cardinal FSRID = 0;
};

class TPgGisBaseCollection;

// TPgGisBaseGeom: the root of every geometry, and the generic geometry of type code 200
// that holds nothing.
class TPgGisBaseGeom {
 public:
  TPgGisBaseGeom() : TPgGisBaseGeom(PgGisTypes::Geometry, u"", PgGisFlags::XY) {}
  virtual ~TPgGisBaseGeom() = default;
  TPgGisBaseGeom(const TPgGisBaseGeom &) = delete;
  TPgGisBaseGeom &operator=(const TPgGisBaseGeom &) = delete;

  const TPgGisSRID &SRID() const noexcept { return FSRID; }
  void SetSRID(const TPgGisSRID &Value) noexcept { FSRID = Value; }
  bool IsNull() const { return GetIsNull(); }
  bool IsEmpty() const { return GetIsEmpty(); }
  Word Types() const noexcept { return FTypes; }
  Word Flag() const noexcept { return FFlag; }
  // Command: the WKT keyword this geometry writes, with its dimension suffix if any.
  const String &Command() const noexcept { return FCommand; }

  // AsString: "[null]" for a new geometry; the keyword, a blank and "EMPTY" for an empty
  // one; else the keyword and the bracketed body; "SRID=n;" in front when the SRID is
  // not 0. Raises SNullValue for a geometry that is null but not empty (a point whose
  // ordinates are partly set) or holds an unset or NaN ordinate.
  String AsString() const { return GetAsString(); }
  // SetAsString: reads WKT or EWKT text into this geometry, whose class decides the
  // keyword it takes. A failed read raises and leaves the geometry null and empty, with
  // the keyword, flag and SRID it had before.
  void SetAsString(StringView Value);
  // GetTextBody: the text inside the keyword's brackets; empty for the generic geometry.
  virtual String GetTextBody() const { return String(); }
  // Assign: copies Source into this geometry. Raises SInvalidType when Source is not of
  // a class this one can copy, or when both are points of different flags.
  virtual void Assign(const TPgGisBaseGeom &Source);
  // Height: the levels of members below this geometry (0 for points and the generic
  // geometry, 1 for a line of points).
  virtual int Height() const noexcept { return 0; }

  // DeleteStringSRID: Value trimmed and without a leading "SRID=n;" prefix; a prefix
  // without "=" or ";" raises SInvalidValue with Value.
  static String DeleteStringSRID(StringView Value);

  // AsBinary: the hexadecimal EWKB of the geometry, upper-case: byte order "01", the type
  // word (type number, then "00", the flag digit with 8 for Z, 4 for M and 2 for an
  // SRID, "0"), the SRID when it is not 0, a collection's member count, the body; all
  // 32-bit values and ordinates least significant byte first. An unset ordinate is
  // written as a NaN. Raises SNullValue for a vacant member slot.
  String AsBinary() const;
  // AppendBinary: AsBinary onto the end of Out.
  void AppendBinary(String &Out) const;
  // SetAsBinary: reads hexadecimal (E)WKB of this geometry's class; nothing may follow
  // it. A point becomes not null (and empty when every ordinate is NaN); a collection
  // without members is null. A failed read raises and leaves the geometry null and
  // empty, with the keyword, flag, type code and SRID it had before.
  void SetAsBinary(StringView Value);
  // ReadBinary: reads one hexadecimal geometry from the start of Value and returns the
  // number of characters left after it; with Exact any left raise. ReadCount reads a
  // count word after the header (collections always read theirs). Depth: the members'
  // levels above this geometry; members deeper than PgGisMaxNesting raise STooDeep. The
  // SRID becomes that of the text (0 without one). On failure the geometry is left
  // part-way read: callers that keep it use SetAsBinary.
  virtual size_t ReadBinary(StringView Value, bool Exact, bool ReadCount, int Depth);

 protected:
  TPgGisBaseGeom(Word Types, StringView Command, Word Flag) : FCommand(Command), FTypes(Types), FFlag(Flag) {}

  virtual String GetAsString() const;
  // ReadText: the reading steps; SetAsString wraps it so that a failure leaves a clean
  // geometry.
  virtual void ReadText(StringView Value);
  // ReadHexText: text that begins with "0" is hexadecimal (E)WKB: one geometry, nothing
  // after it. An empty collection read this way is not null but empty.
  virtual void ReadHexText(StringView Value);
  // StripCommand: tests the keyword written in Data and returns the text inside its
  // outer brackets; for "keyword EMPTY" it sets Empty and the geometry becomes not null
  // and empty.
  virtual String StripCommand(StringView Data, bool &Empty);
  // SetTextBody: reads the text inside the keyword's brackets; nothing in the base.
  virtual void SetTextBody(StringView Text) { (void)Text; }
  // CheckNull: raises SNullValue when the geometry is null (base) or inconsistently
  // null (points).
  virtual void CheckNull() const;
  virtual void SetIsNull(bool Value) { FIsNull = Value; }
  virtual bool GetIsNull() const { return FIsNull; }
  virtual void UpdateIsEmpty() { FIsEmpty = true; }
  virtual void SetIsEmpty(bool Value) { FIsEmpty = Value; }
  virtual bool GetIsEmpty() const { return FIsEmpty; }
  // ClearContent: drops ordinates or members and marks the geometry null and empty,
  // keeping keyword, type code, flag and SRID.
  virtual void ClearContent();

  // ExtractSRID: sets the SRID from a leading prefix and returns the rest, trimmed.
  String ExtractSRID(StringView Value);

  // ---- The binary form's parts. The digit texts passed are exactly those the part
  // reads (the header tests get what is there of theirs, possibly fewer).
  // BinaryTypeDigits: the 4 digits of the class's WKB type ("0200"); nullptr for the
  // classes with no type of their own ("0000" is written, no type is tested).
  virtual const char16_t *BinaryTypeDigits() const noexcept { return nullptr; }
  // TypeMismatchIsTypeError: another type byte raises SInvalidType instead of
  // SInvalidValue.
  virtual bool TypeMismatchIsTypeError() const noexcept { return false; }
  // CheckBinaryType: fewer than 4 digits raise SInvalidLength; the first two must be the
  // class's type byte.
  void CheckBinaryType(StringView Digits) const;
  // ReadBinaryFlag: fewer than 4 digits raise SInvalidLength; the third (upper case)
  // sets the flag, plus 4 when an SRID follows; another raises SInvalidValue.
  virtual void ReadBinaryFlag(StringView Digits);
  // ReadBinaryCount: the count word at the start of Digits (which run to the end of the
  // text; fewer than 8 raise SInvalidLength); here only tested.
  virtual void ReadBinaryCount(StringView Digits);
  // ReadBinaryBody: reads what follows the header and returns the characters left; the
  // base reads nothing and leaves nothing.
  virtual size_t ReadBinaryBody(StringView Digits, bool Exact, int Depth);
  // AppendBinaryFlag: the four flag digits, with the SRID bit when WithSRID;
  // AppendBinaryCount the count word (nothing for a geometry without members);
  // AppendBinaryBody what follows.
  void AppendBinaryFlag(String &Out, bool WithSRID) const;
  virtual void AppendBinaryCount(String &Out) const { (void)Out; }
  virtual void AppendBinaryBody(String &Out) const { (void)Out; }
  // MarkMeasureCommand: a geometry other than a point read with M gets the keyword
  // suffix "M" (once).
  void MarkMeasureCommand();
  // ReadWholeBinary: the reading step of SetAsBinary: one exact geometry, then the null
  // state (points: not null; collections: null without members).
  virtual void ReadWholeBinary(StringView Value);
  void SetCommand(StringView Command) { FCommand = String(Command); }
  void SetFlag(Word Flag) noexcept { FFlag = Flag; }
  void SetTypes(Word Types) noexcept { FTypes = Types; }

  TPgGisSRID FSRID;
  bool FIsNull = true;
  bool FIsEmpty = true;
  String FCommand;
  Word FTypes;
  Word FFlag;

  friend class TPgGisBaseCollection;
  friend bool PointsEqual(const TPgGisBaseGeom *A, const TPgGisBaseGeom *B);
};

// ---- Points -----------------------------------------------------------------

// TPgGisBasePoint: X and Y, and in the 3-D and 4-D classes a third and fourth ordinate.
// A point is null until every ordinate of its class is set (or it is read as EMPTY); one
// whose ordinates are partly set raises SNullValue when IsNull or IsEmpty is read.
class TPgGisBasePoint : public TPgGisBaseGeom {
 public:
  TPgGisBasePoint() : TPgGisBasePoint(PgGisTypes::Point, u"POINT", PgGisFlags::XY, 2) {}
  TPgGisBasePoint(double X, double Y, StringView Command) : TPgGisBasePoint() { InitOrdinates({X, Y}, Command); }
  // The coordinate-object forms take each object's AsDouble (SNullValue when unset).
  TPgGisBasePoint(const TPgGisCoordinate &X, const TPgGisCoordinate &Y, StringView Command)
      : TPgGisBasePoint(X.AsDouble(), Y.AsDouble(), Command) {}

  // Ordinates: 2, 3 or 4, by class.
  int Ordinates() const noexcept { return FOrdinates; }
  const TPgGisCoordinate &XCoordinate() const noexcept { return FCoordinates[0]; }
  const TPgGisCoordinate &YCoordinate() const noexcept { return FCoordinates[1]; }
  void SetXCoordinate(const TPgGisCoordinate &Value) { SetOrdinate(0, Value.AsDouble()); }
  void SetYCoordinate(const TPgGisCoordinate &Value) { SetOrdinate(1, Value.AsDouble()); }
  double X() const { return FCoordinates[0].AsDouble(); }
  double Y() const { return FCoordinates[1].AsDouble(); }
  void SetX(double Value) { SetOrdinate(0, Value); }
  void SetY(double Value) { SetOrdinate(1, Value); }
  // Coordinate: the ordinate at Index (0 X, 1 Y, 2 the third, 3 the fourth).
  const TPgGisCoordinate &Coordinate(int Index) const noexcept { return FCoordinates[Index]; }

  String GetTextBody() const override;
  void Assign(const TPgGisBaseGeom &Source) override;

  // InitFromText: the point constructor from a text: keyword Command, then AsString.
  virtual void InitFromText(StringView Value, StringView Command);

 protected:
  TPgGisBasePoint(Word Types, StringView Command, Word Flag, int Ordinates)
      : TPgGisBaseGeom(Types, Command, Flag), FOrdinates(Ordinates) {}

  void InitOrdinates(std::initializer_list<double> Values, StringView Command);
  // SetOrdinate: stores Value when the ordinate is unset or differs (NaN always
  // differs), then recomputes the null and empty state.
  void SetOrdinate(int Index, double Value);

  void SetTextBody(StringView Text) override;
  void CheckNull() const override;
  void SetIsNull(bool Value) override;
  bool GetIsNull() const override;
  void UpdateIsEmpty() override;
  bool GetIsEmpty() const override;
  void ClearContent() override;

  const char16_t *BinaryTypeDigits() const noexcept override { return u"0100"; }
  // ReadBinaryBody: the ordinates of the class, 16 digits each; the flag must be the
  // class's own (XY: SInvalidValue, else SInvalidType). Too few digits raise
  // SInvalidValue; with Exact, digits left raise SInvalidValue (2-D) or SInvalidLength.
  size_t ReadBinaryBody(StringView Digits, bool Exact, int Depth) override;
  void AppendBinaryBody(String &Out) const override;
  // AppendOrdinates: the ordinates of the class, an unset one as a NaN.
  void AppendOrdinates(String &Out) const;

 private:
  TPgGisCoordinate FCoordinates[4];
  int FOrdinates;

  friend class TPgGisBaseLine;
  friend class TPgGisMultiPoint;
};

class TPgGisPoint : public TPgGisBasePoint {
 public:
  using TPgGisBasePoint::TPgGisBasePoint;
};

class TPgGisPoint2D : public TPgGisBasePoint {
 public:
  using TPgGisBasePoint::TPgGisBasePoint;
};

class TPgGisBasePoint3D : public TPgGisBasePoint {
 public:
  TPgGisBasePoint3D() : TPgGisBasePoint3D(PgGisTypes::Point3D, u"POINT", PgGisFlags::XYZ, 3) {}
  TPgGisBasePoint3D(double X, double Y, double Z, StringView Command) : TPgGisBasePoint3D() {
    InitOrdinates({X, Y, Z}, Command);
  }
  TPgGisBasePoint3D(const TPgGisCoordinate &X, const TPgGisCoordinate &Y, const TPgGisCoordinate &Z, StringView Command)
      : TPgGisBasePoint3D(X.AsDouble(), Y.AsDouble(), Z.AsDouble(), Command) {}

  void Assign(const TPgGisBaseGeom &Source) override;

 protected:
  TPgGisBasePoint3D(Word Types, StringView Command, Word Flag, int Ordinates)
      : TPgGisBasePoint(Types, Command, Flag, Ordinates) {}
};

// TPgGisPoint3D: the third ordinate is Z.
class TPgGisPoint3D : public TPgGisBasePoint3D {
 public:
  using TPgGisBasePoint3D::TPgGisBasePoint3D;
  const TPgGisCoordinate &ZCoordinate() const noexcept { return Coordinate(2); }
  void SetZCoordinate(const TPgGisCoordinate &Value) { SetOrdinate(2, Value.AsDouble()); }
  double Z() const { return Coordinate(2).AsDouble(); }
  void SetZ(double Value) { SetOrdinate(2, Value); }
};

class TPgGisPoint3DZ : public TPgGisPoint3D {
 public:
  TPgGisPoint3DZ() : TPgGisPoint3D(PgGisTypes::Point3D, u"POINTZ", PgGisFlags::XYZ, 3) {}
  TPgGisPoint3DZ(double X, double Y, double Z, StringView Command = u"POINTZ") : TPgGisPoint3DZ() {
    InitOrdinates({X, Y, Z}, Command);
  }
  TPgGisPoint3DZ(const TPgGisCoordinate &X, const TPgGisCoordinate &Y, const TPgGisCoordinate &Z,
                 StringView Command = u"POINTZ")
      : TPgGisPoint3DZ(X.AsDouble(), Y.AsDouble(), Z.AsDouble(), Command) {}
  void InitFromText(StringView Value, StringView Command) override;

 protected:
  // ReadBinaryFlag: only the flag digits of Z, with or without an SRID ("8", "A").
  void ReadBinaryFlag(StringView Digits) override;
};

// TPgGisPoint3DM: the third ordinate is M.
class TPgGisPoint3DM : public TPgGisBasePoint3D {
 public:
  TPgGisPoint3DM() : TPgGisBasePoint3D(PgGisTypes::Point3DM, u"POINTM", PgGisFlags::XYM, 3) {}
  TPgGisPoint3DM(double X, double Y, double M, StringView Command = u"POINTM") : TPgGisPoint3DM() {
    InitOrdinates({X, Y, M}, Command);
  }
  TPgGisPoint3DM(const TPgGisCoordinate &X, const TPgGisCoordinate &Y, const TPgGisCoordinate &M,
                 StringView Command = u"POINTM")
      : TPgGisPoint3DM(X.AsDouble(), Y.AsDouble(), M.AsDouble(), Command) {}
  const TPgGisCoordinate &MCoordinate() const noexcept { return Coordinate(2); }
  void SetMCoordinate(const TPgGisCoordinate &Value) { SetOrdinate(2, Value.AsDouble()); }
  double M() const { return Coordinate(2).AsDouble(); }
  void SetM(double Value) { SetOrdinate(2, Value); }
  void InitFromText(StringView Value, StringView Command) override;

 protected:
  // ReadBinaryFlag: only the flag digits of M, with or without an SRID ("4", "6").
  void ReadBinaryFlag(StringView Digits) override;
};

// TPgGisBasePoint4D: Z third, M fourth.
class TPgGisBasePoint4D : public TPgGisBasePoint3D {
 public:
  TPgGisBasePoint4D() : TPgGisBasePoint4D(PgGisTypes::Point4D, u"POINT", PgGisFlags::XYZM, 4) {}
  TPgGisBasePoint4D(double X, double Y, double Z, double M, StringView Command) : TPgGisBasePoint4D() {
    InitOrdinates({X, Y, Z, M}, Command);
  }
  TPgGisBasePoint4D(const TPgGisCoordinate &X, const TPgGisCoordinate &Y, const TPgGisCoordinate &Z,
                    const TPgGisCoordinate &M, StringView Command)
      : TPgGisBasePoint4D(X.AsDouble(), Y.AsDouble(), Z.AsDouble(), M.AsDouble(), Command) {}

  const TPgGisCoordinate &ZCoordinate() const noexcept { return Coordinate(2); }
  void SetZCoordinate(const TPgGisCoordinate &Value) { SetOrdinate(2, Value.AsDouble()); }
  double Z() const { return Coordinate(2).AsDouble(); }
  void SetZ(double Value) { SetOrdinate(2, Value); }
  const TPgGisCoordinate &MCoordinate() const noexcept { return Coordinate(3); }
  void SetMCoordinate(const TPgGisCoordinate &Value) { SetOrdinate(3, Value.AsDouble()); }
  double M() const { return Coordinate(3).AsDouble(); }
  void SetM(double Value) { SetOrdinate(3, Value); }

  void Assign(const TPgGisBaseGeom &Source) override;

 protected:
  TPgGisBasePoint4D(Word Types, StringView Command, Word Flag, int Ordinates)
      : TPgGisBasePoint3D(Types, Command, Flag, Ordinates) {}
};

class TPgGisPoint4D : public TPgGisBasePoint4D {
 public:
  using TPgGisBasePoint4D::TPgGisBasePoint4D;
};

class TPgGisPoint4DZM : public TPgGisPoint4D {
 public:
  TPgGisPoint4DZM() : TPgGisPoint4D(PgGisTypes::Point4D, u"POINTZM", PgGisFlags::XYZM, 4) {}
  TPgGisPoint4DZM(double X, double Y, double Z, double M, StringView Command = u"POINTZM") : TPgGisPoint4DZM() {
    InitOrdinates({X, Y, Z, M}, Command);
  }
  TPgGisPoint4DZM(const TPgGisCoordinate &X, const TPgGisCoordinate &Y, const TPgGisCoordinate &Z,
                  const TPgGisCoordinate &M, StringView Command = u"POINTZM")
      : TPgGisPoint4DZM(X.AsDouble(), Y.AsDouble(), Z.AsDouble(), M.AsDouble(), Command) {}
  void InitFromText(StringView Value, StringView Command) override;

 protected:
  // ReadBinaryFlag: only the flag digits of Z and M, with or without an SRID ("C", "E");
  // another raises SInvalidType.
  void ReadBinaryFlag(StringView Digits) override;
};

// PointsEqual: same flag, type code, SRID and null state, and the ordinates of the flag
// equal exactly (NaN equals nothing). Raises SNullValue for an unset ordinate or a
// missing point (a vacant slot or a member that is no point).
bool PointsEqual(const TPgGisBaseGeom *A, const TPgGisBaseGeom *B);

// ---- Collections --------------------------------------------------------------

// TPgGisBaseCollection: a geometry made of owned members. The caller keeps every item it
// passes in; the collection stores a new copy of the class its rules pick. A slot made by
// a larger Count holds no member until one is stored (GetGeom answers nullptr there).
class TPgGisBaseCollection : public TPgGisBaseGeom {
 public:
  size_t Count() const noexcept { return FGeoms.size(); }
  // SetCount: the same count changes nothing; a larger one adds vacant slots, a smaller
  // one frees the members that drop off; reaching 0 from more makes the collection not
  // null and empty.
  void SetCount(size_t Value);
  // GetGeom: the member at Index, owned by the collection (nullptr in a vacant slot);
  // SIndexOutOfRange unless Index < Count.
  const TPgGisBaseGeom *GetGeom(size_t Index) const;
  // SetGeom: stores a copy of Item at Index. SInvalidType for another flag or a class the
  // collection does not hold, SIndexOutOfRange unless Index < Count, and the class rules
  // (closure, joins, ring and triangle ends). A refused store leaves the slot as it was.
  void SetGeom(size_t Index, const TPgGisBaseGeom &Item);
  // AppendGeom: one more slot holding a copy of Item; a refused item leaves the members
  // as they were. The readers append through it, so Add's class rules do not apply.
  void AppendGeom(const TPgGisBaseGeom &Item);
  // Add: AppendGeom, then the collection is neither null nor empty.
  virtual void Add(const TPgGisBaseGeom &Item);
  // Delete: removes the member at Index (SIndexOutOfRange unless Index < Count).
  virtual void Delete(size_t Index);
  // Insert: a copy of Item before the member at Index; Index must be below Count, so an
  // insert never appends. The collection is then neither null nor empty.
  virtual void Insert(size_t Index, const TPgGisBaseGeom &Item);

  String GetTextBody() const override;
  void Assign(const TPgGisBaseGeom &Source) override;
  int Height() const noexcept override;
  // Owns: Geom is a member of this collection or of one of its members.
  bool Owns(const TPgGisBaseGeom *Geom) const noexcept;

  // InitFromText: the constructor from one text: a text beginning with "(" gets the
  // keyword in front; the keyword must begin the text (SInvalidCommand) and a dimension
  // suffix after it ("Z", "M", "ZM", blanks allowed) sets the flag and is added to the
  // keyword; then AsString. A collection read with no members and not empty is null.
  virtual void InitFromText(StringView Value);
  // InitFromText: the constructor with a given flag, keyword and type code, then AsString.
  virtual void InitFromText(StringView Value, Word Flag, StringView Command, Word Types);

  // ReadBinary: the members are cleared first and the count word is always read.
  size_t ReadBinary(StringView Value, bool Exact, bool ReadCount, int Depth) override;

 protected:
  TPgGisBaseCollection(Word Types, StringView Command, Word Flag) : TPgGisBaseGeom(Types, Command, Flag) {}

  // ---- The binary form.
  // ReadBinaryCount: ReadMemberCount.
  void ReadBinaryCount(StringView Digits) override;
  // ReadMemberCount: the count word at the start of Digits; Count becomes it, in vacant
  // slots. A count whose members the digits after it cannot hold raises SCountTooLarge
  // before any slot is made.
  void ReadMemberCount(StringView Digits);
  // MinMemberDigits: the fewest digits one member takes.
  virtual size_t MinMemberDigits() const noexcept { return 10; }
  // ReadBinaryBody: the members one after another, each a whole geometry of the class
  // NewBinaryMember picks from its digits; each is stored with SetGeom, so the class
  // rules apply.
  size_t ReadBinaryBody(StringView Digits, bool Exact, int Depth) override;
  // NewBinaryMember: an empty geometry of the class this collection reads Digits (the
  // member's own, to the end of the body) into; raises for a class it does not hold.
  virtual std::unique_ptr<TPgGisBaseGeom> NewBinaryMember(StringView Digits) const;
  void ReadWholeBinary(StringView Value) override;
  void AppendBinaryCount(String &Out) const override;
  // AppendBinaryBody: each member in its whole form.
  void AppendBinaryBody(String &Out) const override;
  // The digits left after Used of Digits, with the exact test of the collections.
  static size_t Left(StringView Digits, size_t Used, bool Exact);
  // Access to the protected parts of a member of another class.
  static size_t ReadMemberBody(TPgGisBaseGeom &Member, StringView Digits, bool Exact, int Depth) {
    return Member.ReadBinaryBody(Digits, Exact, Depth);
  }
  static void ReadMemberCountWord(TPgGisBaseGeom &Member, StringView Digits) { Member.ReadBinaryCount(Digits); }
  static void SetMemberFlag(TPgGisBaseGeom &Member, Word Flag) noexcept { Member.SetFlag(Flag); }
  static void SetMemberNull(TPgGisBaseGeom &Member, bool Value) { Member.SetIsNull(Value); }
  static void SetMemberEmpty(TPgGisBaseGeom &Member, bool Value) { Member.SetIsEmpty(Value); }
  static void AppendMemberCount(const TPgGisBaseGeom &Member, String &Out) { Member.AppendBinaryCount(Out); }
  static void AppendMemberBody(const TPgGisBaseGeom &Member, String &Out) { Member.AppendBinaryBody(Out); }

  // GetMemberText: a member's text inside the collection's brackets.
  virtual String GetMemberText(const TPgGisBaseGeom &Member) const;
  // StoredCopy: a new object of the class this collection stores for Item's type code,
  // filled from Item; SInvalidType when there is none.
  virtual std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const = 0;
  // CheckItem: tests run on an item before anything else (closure of curve polygons).
  virtual void CheckItem(const TPgGisBaseGeom &Item) const { (void)Item; }
  // CheckJoins: tests of Item against its neighbours at Index (compound curves).
  virtual void CheckJoins(size_t Index, const TPgGisBaseGeom &Item) const {
    (void)Index;
    (void)Item;
  }
  // PutMember: stores a checked copy at Index (rings and triangles also fill the other end).
  virtual void PutMember(size_t Index, std::unique_ptr<TPgGisBaseGeom> Copy);

  void ClearContent() override;
  void CheckCommandPrefix(StringView Text) const;
  void ReadDimensionSuffix(StringView Text);
  void CheckFlag(const TPgGisBaseGeom &Item) const;
  void CheckIndex(size_t Index) const;
  // Member: the member at Index; SNullValue for a vacant slot.
  const TPgGisBaseGeom &Member(size_t Index) const;
  // TakeFlagOf: a collection whose flag is still XY takes that of its first member.
  void TakeFlagOf(const TPgGisBaseGeom &First);
  // MemberBody: Member's body text.
  static String MemberBody(const TPgGisBaseGeom &Member) { return Member.GetTextBody(); }
  // Bracketed: "(" Text ")".
  static String Bracketed(const String &Text);

  std::vector<std::unique_ptr<TPgGisBaseGeom>> FGeoms;
};

// TPgGisBaseLine: a collection of points; the points of a line carry no brackets of
// their own in its text.
class TPgGisBaseLine : public TPgGisBaseCollection {
 public:
  TPgGisBaseLine() : TPgGisBaseCollection(PgGisTypes::BaseLine, u"", PgGisFlags::XY) {}
  int Height() const noexcept override { return 1; }
  // Point: the point at Index (SIndexOutOfRange, SNullValue for a vacant slot).
  const TPgGisBasePoint &Point(size_t Index) const;

 protected:
  TPgGisBaseLine(Word Types, StringView Command, Word Flag) : TPgGisBaseCollection(Types, Command, Flag) {}

  void SetTextBody(StringView Text) override;
  // ReadPoints: the point list of a line body ("x y,x y,..."), each appended.
  void ReadPoints(StringView Text);
  // AddMemberText: builds one point from its ordinate text and appends it.
  virtual void AddMemberText(StringView Text, size_t Index);
  // CheckRead: the class's test once every point is read.
  virtual void CheckRead() const {}
  String GetMemberText(const TPgGisBaseGeom &Member) const override { return MemberBody(Member); }
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;

  // NewBinaryPoint: an empty point of the class the line's flag gives its points.
  std::unique_ptr<TPgGisBasePoint> NewBinaryPoint() const;
  // PointDigits: the digits of one point's ordinates under the line's flag.
  size_t PointDigits() const noexcept;
  size_t MinMemberDigits() const noexcept override { return PointDigits(); }
  // ReadBinaryBody: Count points of ordinates only; then CheckBinaryPoints.
  size_t ReadBinaryBody(StringView Digits, bool Exact, int Depth) override;
  // ReadBinaryPoints: the Count points at the start of Digits; the digits they took.
  size_t ReadBinaryPoints(StringView Digits);
  // CheckBinaryPoints: the class's test once the points are read.
  virtual void CheckBinaryPoints() const {}
  // AppendBinaryBody: each point's ordinates.
  void AppendBinaryBody(String &Out) const override;
};

class TPgGisLineString : public TPgGisBaseLine {
 public:
  TPgGisLineString() : TPgGisBaseLine(PgGisTypes::LineString, u"LINESTRING", PgGisFlags::XY) {}

 protected:
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0200"; }
  bool TypeMismatchIsTypeError() const noexcept override { return true; }
};

// TPgGisCircularString: an odd number of at least 3 points; its members are fixed once
// read (no Add, Insert, Delete or Count).
class TPgGisCircularString : public TPgGisBaseLine {
 public:
  TPgGisCircularString() : TPgGisBaseLine(PgGisTypes::CircularString, u"CIRCULARSTRING", PgGisFlags::XY) {}
  void Add(const TPgGisBaseGeom &Item) override;
  void Delete(size_t Index) override;
  void Insert(size_t Index, const TPgGisBaseGeom &Item) override;

 protected:
  void CheckRead() const override;
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0800"; }
  // CheckBinaryPoints: as the text, an odd number of points other than 1, unless empty.
  void CheckBinaryPoints() const override {
    if (!FGeoms.empty()) {
      CheckRead();
    }
  }
  bool TypeMismatchIsTypeError() const noexcept override { return true; }

 private:
  using TPgGisBaseCollection::SetCount;
};

// TPgGisTriangle: 4 points, the first equal to the last; "TRIANGLE((x y,...))".
class TPgGisTriangle : public TPgGisBaseLine {
 public:
  TPgGisTriangle() : TPgGisBaseLine(PgGisTypes::Triangle, u"TRIANGLE", PgGisFlags::XY) {}
  void Add(const TPgGisBaseGeom &Item) override;
  void Delete(size_t Index) override;
  void Insert(size_t Index, const TPgGisBaseGeom &Item) override;
  String GetTextBody() const override;

 protected:
  String StripCommand(StringView Data, bool &Empty) override;
  void CheckRead() const override;
  void PutMember(size_t Index, std::unique_ptr<TPgGisBaseGeom> Copy) override;

  // The binary form is that of a polygon of one ring: the count word is the ring count
  // (0 or 1), and the ring's point count comes before its points.
  const char16_t *BinaryTypeDigits() const noexcept override { return u"1100"; }
  void ReadBinaryCount(StringView Digits) override;
  size_t ReadBinaryBody(StringView Digits, bool Exact, int Depth) override;
  void AppendBinaryCount(String &Out) const override;

 private:
  using TPgGisBaseCollection::Count;
  using TPgGisBaseCollection::SetCount;

  Cardinal FRings = 0;
};

// TPgGisLinearRing: the closed point list of a polygon; it has no keyword and reads only
// its bracketed point list.
class TPgGisLinearRing : public TPgGisBaseLine {
 public:
  TPgGisLinearRing() : TPgGisBaseLine(PgGisTypes::LinearRing, u"", PgGisFlags::XY) {}
  void Add(const TPgGisBaseGeom &Item) override;
  void Delete(size_t Index) override;
  void Insert(size_t Index, const TPgGisBaseGeom &Item) override;
  // InitFromText: a blank text gives the empty ring of a new one.
  void InitFromText(StringView Value) override;
  void InitFromText(StringView Value, Word Flag, StringView Command, Word Types) override;

 protected:
  void ReadText(StringView Value) override;
  void CheckRead() const override;
  void PutMember(size_t Index, std::unique_ptr<TPgGisBaseGeom> Copy) override;
  void CheckBinaryPoints() const override { CheckRead(); }

 private:
  using TPgGisBaseCollection::SetCount;
};

// TPgGisMultiPoint: "MULTIPOINT((x y),(x y))"; reads the points also without their own
// brackets, as PostGIS writes them in EWKT ("MULTIPOINT(x y,x y)").
class TPgGisMultiPoint : public TPgGisBaseLine {
 public:
  TPgGisMultiPoint() : TPgGisBaseLine(PgGisTypes::MultiPoint, u"MULTIPOINT", PgGisFlags::XY) {}

 protected:
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override { return Bracketed(MemberBody(Member)); }

  // Each point in its whole form without an SRID: header and ordinates.
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0400"; }
  size_t MinMemberDigits() const noexcept override { return 10 + PointDigits(); }
  size_t ReadBinaryBody(StringView Digits, bool Exact, int Depth) override;
  void AppendBinaryBody(String &Out) const override;
};

// TPgGisPolygon: rings.
class TPgGisPolygon : public TPgGisBaseCollection {
 public:
  TPgGisPolygon() : TPgGisBaseCollection(PgGisTypes::Polygon, u"POLYGON", PgGisFlags::XY) {}
  void InitFromText(StringView Value, Word Flag, StringView Command, Word Types) override;
  using TPgGisBaseCollection::InitFromText;

 protected:
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override { return Bracketed(MemberBody(Member)); }
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;

  // Each ring as its point count and its points' ordinates.
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0300"; }
  size_t MinMemberDigits() const noexcept override { return 8; }
  size_t ReadBinaryBody(StringView Digits, bool Exact, int Depth) override;
  void AppendBinaryBody(String &Out) const override;
};

// TPgGisMultiLine: line strings.
class TPgGisMultiLine : public TPgGisBaseCollection {
 public:
  TPgGisMultiLine() : TPgGisBaseCollection(PgGisTypes::MultiLine, u"MULTILINESTRING", PgGisFlags::XY) {}

 protected:
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override { return Bracketed(MemberBody(Member)); }
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0500"; }
  std::unique_ptr<TPgGisBaseGeom> NewBinaryMember(StringView Digits) const override;
};

// TPgGisPolygonList: the shared part of multipolygons and polyhedral surfaces (polygons).
class TPgGisPolygonList : public TPgGisBaseCollection {
 protected:
  TPgGisPolygonList(Word Types, StringView Command, Word Flag) : TPgGisBaseCollection(Types, Command, Flag) {}
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override { return Bracketed(MemberBody(Member)); }
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;
  std::unique_ptr<TPgGisBaseGeom> NewBinaryMember(StringView Digits) const override;
};

class TPgGisMultiPolygon : public TPgGisPolygonList {
 public:
  TPgGisMultiPolygon() : TPgGisPolygonList(PgGisTypes::MultiPolygon, u"MULTIPOLYGON", PgGisFlags::XY) {}

 protected:
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0600"; }
};

class TPgGisPolyhedralSurface : public TPgGisPolygonList {
 public:
  TPgGisPolyhedralSurface() : TPgGisPolygonList(PgGisTypes::PolyhedralSurface, u"POLYHEDRALSURFACE", PgGisFlags::XY) {}

 protected:
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0F00"; }
};

// TPgGisTIN: triangles.
class TPgGisTIN : public TPgGisBaseCollection {
 public:
  TPgGisTIN() : TPgGisBaseCollection(PgGisTypes::TIN, u"TIN", PgGisFlags::XY) {}

 protected:
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override { return Bracketed(MemberBody(Member)); }
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;
  const char16_t *BinaryTypeDigits() const noexcept override { return u"1000"; }
  std::unique_ptr<TPgGisBaseGeom> NewBinaryMember(StringView Digits) const override;
};

// TPgGisCompoundCurve: line strings, circular strings and rings, each beginning where the
// one before ends.
class TPgGisCompoundCurve : public TPgGisBaseCollection {
 public:
  TPgGisCompoundCurve() : TPgGisBaseCollection(PgGisTypes::CompoundCurve, u"COMPOUNDCURVE", PgGisFlags::XY) {}
  void Add(const TPgGisBaseGeom &Item) override;
  void Delete(size_t Index) override;
  void Insert(size_t Index, const TPgGisBaseGeom &Item) override;

 protected:
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override;
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;
  void CheckJoins(size_t Index, const TPgGisBaseGeom &Item) const override;
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0900"; }
  std::unique_ptr<TPgGisBaseGeom> NewBinaryMember(StringView Digits) const override;
};

// TPgGisCurveList: the shared part of multicurves and curve polygons (line strings,
// circular strings and compound curves).
class TPgGisCurveList : public TPgGisBaseCollection {
 protected:
  TPgGisCurveList(Word Types, StringView Command, Word Flag) : TPgGisBaseCollection(Types, Command, Flag) {}
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override;
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;
  std::unique_ptr<TPgGisBaseGeom> NewBinaryMember(StringView Digits) const override;
};

class TPgGisMultiCurve : public TPgGisCurveList {
 public:
  TPgGisMultiCurve() : TPgGisCurveList(PgGisTypes::MultiCurve, u"MULTICURVE", PgGisFlags::XY) {}

 protected:
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0B00"; }
};

// TPgGisCurvePolygon: the members of a multicurve, each closed.
class TPgGisCurvePolygon : public TPgGisCurveList {
 public:
  TPgGisCurvePolygon() : TPgGisCurveList(PgGisTypes::CurvePolygon, u"CURVEPOLYGON", PgGisFlags::XY) {}
  // IsClosedRing: a line or circular string whose first and last points are equal, or a
  // compound curve whose first member begins where its last one ends.
  static bool IsClosedRing(const TPgGisBaseGeom &Member);

 protected:
  void CheckItem(const TPgGisBaseGeom &Item) const override;
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0A00"; }
};

// TPgGisMultiSurface: polygons and curve polygons.
class TPgGisMultiSurface : public TPgGisBaseCollection {
 public:
  TPgGisMultiSurface() : TPgGisBaseCollection(PgGisTypes::MultiSurface, u"MULTISURFACE", PgGisFlags::XY) {}

 protected:
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override;
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0C00"; }
  std::unique_ptr<TPgGisBaseGeom> NewBinaryMember(StringView Digits) const override;
};

// TPgGisCollection: any geometries, each written whole ("GEOMETRYCOLLECTION(POINT(1 2),
// LINESTRING EMPTY)").
class TPgGisCollection : public TPgGisBaseCollection {
 public:
  TPgGisCollection() : TPgGisBaseCollection(PgGisTypes::Collection, u"GEOMETRYCOLLECTION", PgGisFlags::XY) {}
  void Assign(const TPgGisBaseGeom &Source) override;

 protected:
  void SetTextBody(StringView Text) override;
  String GetMemberText(const TPgGisBaseGeom &Member) const override { return Member.AsString(); }
  std::unique_ptr<TPgGisBaseGeom> StoredCopy(const TPgGisBaseGeom &Item) const override;
  const char16_t *BinaryTypeDigits() const noexcept override { return u"0700"; }
  std::unique_ptr<TPgGisBaseGeom> NewBinaryMember(StringView Digits) const override;
};

// PgGisFromText: a new T built by its one-text constructor.
template <typename T>
std::unique_ptr<T> PgGisFromText(StringView Value) {
  auto Geom = std::make_unique<T>();
  Geom->InitFromText(Value);
  return Geom;
}

// PgGisPointFromText: a new point T built from a text with the keyword Command.
template <typename T>
std::unique_ptr<T> PgGisPointFromText(StringView Value, StringView Command) {
  auto Geom = std::make_unique<T>();
  Geom->InitFromText(Value, Command);
  return Geom;
}

}  // namespace qn
