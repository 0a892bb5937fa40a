#include "gis/support/PgGisTextFuzz.h"

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "gis/PgGis.h"
#include "gis/PgGisFactory.h"

namespace qn::test {
namespace {

using TReader = std::unique_ptr<TPgGisBaseGeom> (*)(StringView);

template <typename T>
std::unique_ptr<TPgGisBaseGeom> Into(StringView Text) {
  auto Geom = std::make_unique<T>();
  Geom->SetAsString(Text);
  return Geom;
}

template <typename T>
std::unique_ptr<TPgGisBaseGeom> Built(StringView Text) {
  return PgGisFromText<T>(Text);
}

std::unique_ptr<TPgGisBaseGeom> Auto(StringView Text) { return GeometryFromText(Text); }

const TReader Readers[] = {
    Auto,
    Auto,
    Into<TPgGisPoint2D>,
    Into<TPgGisPoint3DZ>,
    Into<TPgGisPoint3DM>,
    Into<TPgGisPoint4DZM>,
    Into<TPgGisBaseLine>,
    Into<TPgGisLineString>,
    Into<TPgGisCircularString>,
    Into<TPgGisTriangle>,
    Into<TPgGisLinearRing>,
    Into<TPgGisMultiPoint>,
    Into<TPgGisPolygon>,
    Into<TPgGisMultiLine>,
    Into<TPgGisMultiPolygon>,
    Into<TPgGisTIN>,
    Into<TPgGisPolyhedralSurface>,
    Into<TPgGisCompoundCurve>,
    Into<TPgGisMultiCurve>,
    Into<TPgGisCurvePolygon>,
    Into<TPgGisMultiSurface>,
    Into<TPgGisCollection>,
    Built<TPgGisLineString>,
    Built<TPgGisLinearRing>,
    Built<TPgGisMultiPoint>,
    Built<TPgGisPolygon>,
    Built<TPgGisCompoundCurve>,
    Built<TPgGisCollection>,
};

// Read: Geom from Text, or false when the reader refused it; Broken says why the reader
// failed otherwise.
bool Read(TReader Reader, StringView Text, std::unique_ptr<TPgGisBaseGeom> &Geom, std::string &Broken) {
  try {
    Geom = Reader(Text);
    return true;
  } catch (const Exception &) {
    return false;
  } catch (const std::exception &E) {
    Broken = std::string("a read raised a foreign exception: ") + E.what();
  } catch (...) {
    Broken = "a read raised something that is no exception";
  }
  return false;
}

bool Write(const TPgGisBaseGeom &Geom, String &Text, std::string &Broken) {
  try {
    Text = Geom.AsString();
    return true;
  } catch (const std::exception &E) {
    Broken = std::string("a geometry that was read does not write: ") + E.what();
  }
  return false;
}

// HasPartlyNaNPoint: a point of Geom, or of its members at any depth, holds NaN in some
// ordinates and not in others.
bool HasPartlyNaNPoint(const TPgGisBaseGeom &Geom) {
  if (const auto *Point = dynamic_cast<const TPgGisBasePoint *>(&Geom)) {
    int NaNs = 0;
    for (int I = 0; I < Point->Ordinates(); ++I) {
      NaNs += Point->Coordinate(I).IsEmpty() ? 1 : 0;
    }
    return NaNs > 0 && NaNs < Point->Ordinates();
  }
  if (const auto *Collection = dynamic_cast<const TPgGisBaseCollection *>(&Geom)) {
    for (size_t I = 0; I < Collection->Count(); ++I) {
      const TPgGisBaseGeom *Member = Collection->GetGeom(I);
      if (Member != nullptr && HasPartlyNaNPoint(*Member)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

size_t PgGisTextReaders() { return std::size(Readers); }

std::string CheckPgGisText(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return "";
  }
  const TReader Reader = Readers[Data[0] % std::size(Readers)];
  const String Text = Utf8ToString(std::string_view(reinterpret_cast<const char *>(Data + 1), Size - 1));
  std::string Broken;
  std::unique_ptr<TPgGisBaseGeom> Geom;
  if (!Read(Reader, Text, Geom, Broken)) {
    return Broken;
  }
  String Written;
  const bool FromHex = TrimView(Text).starts_with(u'0');
  if (FromHex && HasPartlyNaNPoint(*Geom)) {
    // Hexadecimal digits can give a point NaN in some ordinates, which its text cannot
    // say: writing it raises the model's own error.
    try {
      (void)Geom->AsString();
    } catch (const Exception &E) {
      return E.Message() == PgGisConst::SNullValue ? "" : "a point partly NaN raises " + StringToUtf8(E.Message());
    } catch (const std::exception &E) {
      return std::string("a point partly NaN raises a foreign exception: ") + E.what();
    }
    return "a point partly NaN writes a text";
  }
  if (!Write(*Geom, Written, Broken)) {
    return Broken;
  }
  if (Geom->IsNull()) {
    // A null geometry (a blank text given to a ring) writes "[null]", which is no text
    // to read.
    return Written == u"[null]" ? "" : "a null geometry writes " + StringToUtf8(Written);
  }
  if (Geom->IsEmpty() && Geom->Command().empty()) {
    // Only hexadecimal reaches an empty geometry of a class without a keyword (the base
    // line): " EMPTY" names no class to read back.
    return Written == u" EMPTY" ? "" : "an empty geometry without a keyword writes " + StringToUtf8(Written);
  }
  std::unique_ptr<TPgGisBaseGeom> Again;
  bool ReadBack = Read(Reader, Written, Again, Broken);
  if (!ReadBack && Broken.empty() && FromHex) {
    // Digits may name a dimension suffix ("GEOMETRYCOLLECTIONM") that a geometry of the
    // class reading a text does not take; the reader that picks the class does.
    ReadBack = Read(Auto, Written, Again, Broken);
  }
  if (!ReadBack) {
    return Broken.empty() ? "the written text does not read back: " + StringToUtf8(Written) : Broken;
  }
  String Rewritten;
  if (!Write(*Again, Rewritten, Broken)) {
    return Broken;
  }
  if (Rewritten != Written) {
    return "the written text reads back to another: " + StringToUtf8(Written) + " -> " + StringToUtf8(Rewritten);
  }
  return "";
}

}  // namespace qn::test
