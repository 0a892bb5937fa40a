#include "gis/support/PgGisBinaryFuzz.h"

#include <exception>
#include <functional>
#include <memory>

#include "gis/PgGis.h"
#include "gis/PgGisGeometry.h"

namespace qn::test {
namespace {

// TReader: reads digits into a new value and gives its digits back.
using TReader = String (*)(StringView);

template <typename T>
String Into(StringView Digits) {
  T Geom;
  Geom.SetAsBinary(Digits);
  (void)Geom.IsNull();
  return Geom.AsBinary();
}

String WrapperText(StringView Digits) {
  TPgGisGeometry Value;
  Value.SetAsString(Digits);
  return Value.AsBinary();
}

String WrapperBinary(StringView Digits) {
  TPgGisGeometry Value;
  Value.SetAsBinary(Digits);
  return Value.AsBinary();
}

const TReader Readers[] = {
    WrapperText,
    WrapperText,
    WrapperText,
    WrapperBinary,
    Into<TPgGisBaseGeom>,
    Into<TPgGisPoint2D>,
    Into<TPgGisPoint3D>,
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
};

// Run: Digits read and written by Reader into Written, or false when the reader refused
// them; Broken says why the reader failed otherwise.
bool Run(TReader Reader, StringView Digits, String &Written, std::string &Broken) {
  try {
    Written = Reader(Digits);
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

}  // namespace

size_t PgGisBinaryReaders() { return std::size(Readers); }

std::string CheckPgGisBinary(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return "";
  }
  const TReader Reader = Readers[Data[0] % std::size(Readers)];
  String Digits(Size - 1, u'\0');
  for (size_t I = 1; I < Size; ++I) {
    Digits[I - 1] = Data[I];
  }
  std::string Broken;
  String Written;
  if (!Run(Reader, Digits, Written, Broken)) {
    return Broken;
  }
  // What a read leaves writes its text, or refuses with the model's own Exception (a
  // point with some ordinates NaN has none).
  try {
    TPgGisGeometry Value;
    Value.SetAsString(Written);
    (void)Value.AsString();
  } catch (const Exception &) {
  } catch (const std::exception &E) {
    return std::string("the text of a read value raised a foreign exception: ") + E.what();
  }
  String Again;
  if (!Run(Reader, Written, Again, Broken)) {
    return Broken.empty() ? "the written digits do not read back: " + StringToUtf8(Written) : Broken;
  }
  if (Again != Written) {
    return "the written digits read back to others: " + StringToUtf8(Written) + " -> " + StringToUtf8(Again);
  }
  return "";
}

}  // namespace qn::test
