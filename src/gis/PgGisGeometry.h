// TPgGisGeometry: the value object of a PostGIS field or parameter (geometry and
// geography alike): a reference-counted holder of one geometry tree, which it replaces
// whenever a new value is read. Its text reader picks the geometry class from the value
// itself: from the type word of hexadecimal EWKB (the form PostGIS sends) or from the
// keyword of WKT or EWKT (the form applications write).
#pragma once

#include <memory>

#include "base/SharedObject.h"
#include "gis/PgGis.h"

namespace qn {

class TPgGisGeometry : public TSharedObject {
 public:
  // A new wrapper holds the generic geometry: null, "[null]" as text, "0100000000" as
  // hexadecimal.
  TPgGisGeometry();
  // The second form reads Value as SetAsString does.
  explicit TPgGisGeometry(StringView Value);

  bool IsNull() const { return FGeom->IsNull(); }
  // AsString: the EWKT text ("SRID=4326;POINT(1 2)").
  String AsString() const { return FGeom->AsString(); }
  // SetAsString: a text of at least two characters that begins with "0" is hexadecimal
  // EWKB, whose type word picks the class; any other text is WKT or EWKT, whose keyword
  // picks it. The geometry is then built anew from the whole text. A text whose class
  // cannot be told raises and keeps the previous value; one that the class's reader
  // refuses raises and leaves the wrapper null.
  void SetAsString(StringView Value);
  // AsBinary: the hexadecimal EWKB.
  String AsBinary() const { return FGeom->AsBinary(); }
  // SetAsBinary: hexadecimal EWKB read by a new geometry of the class the wrapper holds
  // (of the class the type word names while it holds none), so a text of another class
  // is refused; a refused text raises and keeps the previous value.
  void SetAsBinary(StringView Value);

  // Value: the wrapped geometry, owned by the wrapper and valid until the next change.
  const TPgGisBaseGeom &Value() const noexcept { return *FGeom; }
  // SetValue: a copy of Geom, of its class; a null Geom raises SNullValue. Geom may be
  // the wrapper's own geometry.
  void SetValue(const TPgGisBaseGeom &Geom);
  // Assign: a copy of Source's geometry, of its class, whatever the wrapper held.
  void Assign(const TPgGisGeometry &Source);

  // As: the wrapped geometry as T (TPgGisBasePoint for any point, TPgGisBaseLine for any
  // line, ...); SInvalidType when it is not a T, SNullValue when it is null.
  template <class T>
  const T &As() const {
    const auto *Typed = dynamic_cast<const T *>(FGeom.get());
    if (Typed == nullptr) {
      throw Exception(String(PgGisConst::SInvalidType));
    }
    if (Typed->IsNull()) {
      throw Exception(String(PgGisConst::SNullValue));
    }
    return *Typed;
  }

 private:
  // Never empty.
  std::unique_ptr<TPgGisBaseGeom> FGeom;
};

}  // namespace qn
