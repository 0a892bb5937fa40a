/*
 * Works out which geometry class a piece of text or a binary type word stands for and creates the
 * object. GeometryFromText takes the type from the keyword, and the three-argument CreateGeometry
 * then builds the object and lets it read the text itself. For binary input,
 * CheckBinaryTypeFlagCommand turns the type word into type, flag and keyword, and the two-argument
 * CreateGeometry makes an object still to be filled. Type and flag belong together: for a plain
 * point the flag picks the class, while for the other types it has no effect on it. Nothing is
 * kept between calls.
 */
#include "gis/PgGisFactory.h"

#include "gis/internal.h"

namespace qn {

using gis::Raise;
using gis::UpAscii;
using namespace PgGisConst;

// Decides by the letters that tell the keywords apart and does not compare the rest of the word,
// so spelling is not verified here. Flag stays XY except for a point without suffix that has three
// or four values. Case does not matter, but leading blanks do, as the first character has to be
// the keyword's.
Word CheckStringType(StringView Value, Word &Flag) {
  Flag = PgGisFlags::XY;
  if (Value.empty()) {
    Raise(SInvalidLength, Value);
  }
  // Letter: the letter at the 1-based Position, once the text is long enough.
  const auto Letter = [&](size_t Position) {
    if (Value.size() < Position) {
      Raise(SInvalidLength, Value);
    }
    return UpAscii(Value[Position - 1]);
  };
  switch (UpAscii(Value[0])) {
    case u'C':
      switch (Letter(2)) {
        case u'I':
          return PgGisTypes::CircularString;
        case u'O':
          return PgGisTypes::CompoundCurve;
        case u'U':
          return PgGisTypes::CurvePolygon;
        default:
          break;
      }
      break;
    case u'G':
      return PgGisTypes::Collection;
    case u'L':
      // "LINE" is shared, so the fifth letter decides: A for LINEARRING, S for LINESTRING.
      switch (Letter(5)) {
        case u'A':
          return PgGisTypes::LinearRing;
        case u'S':
          return PgGisTypes::LineString;
        default:
          break;
      }
      break;
    case u'M':
      // The ninth letter is the first place where all five differ: MULTILINE has E, MULTISURFACE
      // F, MULTIPOINT N, MULTICURVE V and MULTIPOLYGON Y. The eighth is N for a line but R for
      // both surface and curve.
      switch (Letter(9)) {
        case u'E':
          return PgGisTypes::MultiLine;
        case u'F':
          return PgGisTypes::MultiSurface;
        case u'N':
          return PgGisTypes::MultiPoint;
        case u'V':
          return PgGisTypes::MultiCurve;
        case u'Y':
          return PgGisTypes::MultiPolygon;
        default:
          break;
      }
      break;
    case u'P':
      switch (Letter(5)) {
        case u'G':
          return PgGisTypes::Polygon;
        case u'H':
          return PgGisTypes::PolyhedralSurface;
        case u'T': {
          // What follows "POINT", without outer blanks, so "POINTZ" and "POINT Z" are treated
          // alike. The fifth letter has been read, so the cut at 5 is within the text.
          const StringView Rest = TrimView(Value.substr(5));
          const WideChar First = Rest.empty() ? 0 : UpAscii(Rest[0]);
          if (First == u'Z') {
            // Z has to be followed directly by M to mean four dimensions; Z with anything else
            // after it is a 3D point.
            return Rest.size() > 1 && UpAscii(Rest[1]) == u'M' ? PgGisTypes::Point4D : PgGisTypes::Point3D;
          }
          if (First == u'M') {
            return PgGisTypes::Point3DM;
          }
          // Without a suffix the number of values gives the dimension: three mean XYZ and four
          // XYZM. The type stays Point, which lets CreateGeometry tell this case from a point with
          // a named suffix. Other counts keep XY and are not refused here.
          switch (gis::SplitTokens(Rest).size()) {
            case 3:
              Flag = PgGisFlags::XYZ;
              break;
            case 4:
              Flag = PgGisFlags::XYZM;
              break;
            default:
              break;
          }
          return PgGisTypes::Point;
        }
        default:
          break;
      }
      break;
    case u'T':
      switch (Letter(2)) {
        case u'I':
          return PgGisTypes::TIN;
        case u'R':
          return PgGisTypes::Triangle;
        default:
          break;
      }
      break;
    default:
      break;
  }
  // Each unmatched letter breaks out of its switch and ends here, so the function either returns a
  // known type or raises.
  Raise(SInvalidValue, Value);
}

// Value is the type word without the byte order digits. For "01000080" the first two digits give a
// point and Value[6], '8', gives Z: Types is Point3D, Flag XYZ and Command "POINTZ". Command is
// emptied at the start and set last, so it stays empty when the call raises.
void CheckBinaryTypeFlagCommand(StringView Value, Word &Types, Word &Flag, String &Command) {
  Command.clear();
  Flag = PgGisFlags::XY;
  if (Value.size() < 8) {
    Raise(SInvalidLength, Value);
  }
  struct TBinaryType {
    char16_t Digits[3];
    Word Types;
    const char16_t *Keyword;
  };
  // Digits has room for the two digits and the closing zero. The keywords have no dimension
  // suffix, as that is added from the flag digit. A number not listed raises SInvalidValue.
  static constexpr TBinaryType Known[] = {
      {u"01", PgGisTypes::Point, u"POINT"},
      {u"02", PgGisTypes::LineString, u"LINESTRING"},
      {u"03", PgGisTypes::Polygon, u"POLYGON"},
      {u"04", PgGisTypes::MultiPoint, u"MULTIPOINT"},
      {u"05", PgGisTypes::MultiLine, u"MULTILINESTRING"},
      {u"06", PgGisTypes::MultiPolygon, u"MULTIPOLYGON"},
      {u"07", PgGisTypes::Collection, u"GEOMETRYCOLLECTION"},
      {u"08", PgGisTypes::CircularString, u"CIRCULARSTRING"},
      {u"09", PgGisTypes::CompoundCurve, u"COMPOUNDCURVE"},
      {u"0A", PgGisTypes::CurvePolygon, u"CURVEPOLYGON"},
      {u"0B", PgGisTypes::MultiCurve, u"MULTICURVE"},
      {u"0C", PgGisTypes::MultiSurface, u"MULTISURFACE"},
      {u"0F", PgGisTypes::PolyhedralSurface, u"POLYHEDRALSURFACE"},
      {u"10", PgGisTypes::TIN, u"TIN"},
      {u"11", PgGisTypes::Triangle, u"TRIANGLE"},
  };
  const TBinaryType *Found = nullptr;
  for (const TBinaryType &K : Known) {
    if (Value[0] == K.Digits[0] && Value[1] == K.Digits[1]) {
      Found = &K;
      break;
    }
  }
  if (Found == nullptr) {
    Raise(SInvalidValue, Value);
  }
  const WideChar FlagDigit = Value[6];
  Types = Found->Types;
  if (Types == PgGisTypes::Point) {
    // A point's class follows its dimension.
    switch (FlagDigit) {
      case u'4':
      case u'6':
        Types = PgGisTypes::Point3DM;
        break;
      case u'8':
      case u'A':
        Types = PgGisTypes::Point3D;
        break;
      case u'C':
      case u'E':
        Types = PgGisTypes::Point4D;
        break;
      // '0' and '2' leave a flat point. A digit that is no flag also passes here and is refused by
      // the next switch.
      default:
        break;
    }
  }
  const char16_t *Suffix = u"";
  switch (FlagDigit) {
    case u'0':
      Flag = PgGisFlags::XY;
      break;
    case u'2':
      // XY with the SRID mark. The 4 stays in Flag for the caller, who has to mask it off before
      // choosing a class by dimension.
      Flag = 4;
      break;
    case u'4':
      Flag = PgGisFlags::XYM;
      Suffix = u"M";
      break;
    case u'6':
      Flag = PgGisFlags::XYM + 4;
      Suffix = u"M";
      break;
    case u'8':
      Flag = PgGisFlags::XYZ;
      Suffix = u"Z";
      break;
    case u'A':
      Flag = PgGisFlags::XYZ + 4;
      Suffix = u"Z";
      break;
    case u'C':
      Flag = PgGisFlags::XYZM;
      Suffix = u"ZM";
      break;
    case u'E':
      Flag = PgGisFlags::XYZM + 4;
      Suffix = u"ZM";
      break;
    default:
      Raise(SInvalidValue, Value);
  }
  Command = String(Found->Keyword) + Suffix;
}

// The result is never null: an unknown type gives a plain TPgGisBaseGeom. Flag counts only for
// Point and must be a bare dimension there; with the SRID mark of 4 still in it, none of the four
// cases fits and a TPgGisBasePoint comes back.
std::unique_ptr<TPgGisBaseGeom> CreateGeometry(Word Types, Word Flag) {
  switch (Types) {
    case PgGisTypes::Point:
      switch (Flag) {
        case PgGisFlags::XY:
          return std::make_unique<TPgGisPoint2D>();
        case PgGisFlags::XYZ:
          return std::make_unique<TPgGisPoint3D>();
        case PgGisFlags::XYM:
          return std::make_unique<TPgGisPoint3DM>();
        case PgGisFlags::XYZM:
          return std::make_unique<TPgGisPoint4D>();
        default:
          return std::make_unique<TPgGisBasePoint>();
      }
    case PgGisTypes::Point3D:
      // A named suffix gives the strict class, whose ReadBinaryFlag accepts only binary data with
      // Z. The unnamed three-value point above gets TPgGisPoint3D instead.
      return std::make_unique<TPgGisPoint3DZ>();
    case PgGisTypes::Point3DM:
      return std::make_unique<TPgGisPoint3DM>();
    case PgGisTypes::Point4D:
      return std::make_unique<TPgGisPoint4DZM>();
    case PgGisTypes::BaseLine:
      return std::make_unique<TPgGisBaseLine>();
    case PgGisTypes::LineString:
      return std::make_unique<TPgGisLineString>();
    case PgGisTypes::CircularString:
      return std::make_unique<TPgGisCircularString>();
    case PgGisTypes::Triangle:
      return std::make_unique<TPgGisTriangle>();
    case PgGisTypes::LinearRing:
      return std::make_unique<TPgGisLinearRing>();
    case PgGisTypes::MultiPoint:
      return std::make_unique<TPgGisMultiPoint>();
    case PgGisTypes::Polygon:
      return std::make_unique<TPgGisPolygon>();
    case PgGisTypes::MultiLine:
      return std::make_unique<TPgGisMultiLine>();
    case PgGisTypes::MultiPolygon:
      return std::make_unique<TPgGisMultiPolygon>();
    case PgGisTypes::Collection:
      return std::make_unique<TPgGisCollection>();
    case PgGisTypes::TIN:
      return std::make_unique<TPgGisTIN>();
    case PgGisTypes::PolyhedralSurface:
      return std::make_unique<TPgGisPolyhedralSurface>();
    case PgGisTypes::CompoundCurve:
      return std::make_unique<TPgGisCompoundCurve>();
    case PgGisTypes::MultiCurve:
      return std::make_unique<TPgGisMultiCurve>();
    case PgGisTypes::CurvePolygon:
      return std::make_unique<TPgGisCurvePolygon>();
    case PgGisTypes::MultiSurface:
      return std::make_unique<TPgGisMultiSurface>();
    default:
      return std::make_unique<TPgGisBaseGeom>();
  }
}

// Builds the object first, then has it read Value. Points and collections are initialised
// differently, so the casts choose the call; an object that is neither is returned without Value
// being read.
std::unique_ptr<TPgGisBaseGeom> CreateGeometry(Word Types, Word Flag, StringView Value) {
  std::unique_ptr<TPgGisBaseGeom> Geom = CreateGeometry(Types, Flag);
  if (auto *Point = dynamic_cast<TPgGisBasePoint *>(Geom.get())) {
    // The keyword a point writes: its suffix only when the text named one.
    const StringView Command =
        Types == PgGisTypes::Point ? (Flag == PgGisFlags::XYM ? u"POINTM" : u"POINT") : StringView(Point->Command());
    // "POINT(1 2 3)" arrives as Point with XYZ and is given "POINT", so no Z is added on writing.
    // XYM needs "POINTM", because three bare values would otherwise be taken as XYZ.
    Point->InitFromText(Value, String(Command));
  } else if (auto *Collection = dynamic_cast<TPgGisBaseCollection *>(Geom.get())) {
    Collection->InitFromText(Value);
  }
  return Geom;
}

// The SRID prefix is removed only for finding the keyword, which must start the text for
// CheckStringType. The full Value goes on to CreateGeometry, so the object still gets to see the
// prefix.
std::unique_ptr<TPgGisBaseGeom> GeometryFromText(StringView Value) {
  Word Flag = PgGisFlags::XY;
  const Word Types = CheckStringType(TPgGisBaseGeom::DeleteStringSRID(Value), Flag);
  return CreateGeometry(Types, Flag, Value);
}

}  // namespace qn
