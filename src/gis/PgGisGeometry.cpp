/*
 * Wraps one geometry tree and replaces it as a whole on each change. A new value is first matched
 * to a class, by the type word of hexadecimal EWKB or by the keyword of a text, then
 * CreateGeometry builds that class and its reader fills it. Copies go the same way, through a new
 * object and Assign.
 */
#include "gis/PgGisGeometry.h"

#include <algorithm>

#include "gis/PgGisFactory.h"

namespace qn {

namespace {

// Copy: a new geometry of Geom's class holding its value.
std::unique_ptr<TPgGisBaseGeom> Copy(const TPgGisBaseGeom &Geom) {
  std::unique_ptr<TPgGisBaseGeom> New = CreateGeometry(Geom.Types(), Geom.Flag());
  New->Assign(Geom);
  return New;
}

// The SRID bit of a type word does not choose the point class.
Word ClassFlag(Word Flag) noexcept { return static_cast<Word>(Flag & 3); }

}  // namespace

TPgGisGeometry::TPgGisGeometry() : FGeom(std::make_unique<TPgGisBaseGeom>()) {}

TPgGisGeometry::TPgGisGeometry(StringView Value) : TPgGisGeometry() { SetAsString(Value); }

void TPgGisGeometry::SetAsString(StringView Value) {
  Word Types = 0;
  Word Flag = 0;
  if (Value.size() >= 2 && Value[0] == u'0') {
    String Command;
    CheckBinaryTypeFlagCommand(Value.substr(2, 8), Types, Flag, Command);
  } else {
    Types = CheckStringType(TPgGisBaseGeom::DeleteStringSRID(Value), Flag);
  }
  try {
    // The reader gets the whole Value, SRID prefix included; only the class choice needed it cut
    // off.
    FGeom = CreateGeometry(Types, ClassFlag(Flag), Value);
  } catch (...) {
    FGeom = std::make_unique<TPgGisBaseGeom>();
    throw;
  }
}

void TPgGisGeometry::SetAsBinary(StringView Value) {
  std::unique_ptr<TPgGisBaseGeom> Fresh;
  if (FGeom->Types() == PgGisTypes::Geometry) {
    Word Types = 0;
    Word Flag = 0;
    String Command;
    // The bound keeps the start inside a text shorter than two characters, which then raises
    // SInvalidLength.
    CheckBinaryTypeFlagCommand(Value.substr(std::min<size_t>(2, Value.size()), 8), Types, Flag, Command);
    Fresh = CreateGeometry(Types, ClassFlag(Flag));
  } else {
    Fresh = CreateGeometry(FGeom->Types(), FGeom->Flag());
  }
  Fresh->SetAsBinary(Value);
  // Replaced only once the read has succeeded, so a refusal leaves FGeom untouched.
  FGeom = std::move(Fresh);
}

void TPgGisGeometry::SetValue(const TPgGisBaseGeom &Geom) {
  if (Geom.IsNull()) {
    throw Exception(String(PgGisConst::SNullValue));
  }
  FGeom = Copy(Geom);
}

void TPgGisGeometry::Assign(const TPgGisGeometry &Source) {
  if (&Source != this) {
    FGeom = Copy(*Source.FGeom);
  }
}

}  // namespace qn
