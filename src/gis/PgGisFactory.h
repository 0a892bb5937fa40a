// Picking and building a geometry class from a type code or from the keyword of a text.
#pragma once

#include <memory>

#include "gis/PgGis.h"

namespace qn {

// CheckStringType: the type code named by the keyword that begins Value (a WKT text
// without SRID prefix; letters in any case), and in Flag the dimension flag for a point
// without suffix, from the count of its ordinate tokens (2 XY, 3 XYZ, 4 XYZM). Raises
// SInvalidLength when the text is too short to tell the class, SInvalidValue when its
// letters name none.
Word CheckStringType(StringView Value, Word &Flag);

// CheckBinaryTypeFlagCommand: the type code, the dimension flag (plus 4 when an SRID
// follows) and the keyword with its dimension suffix ("POINTZ", "LINESTRINGM") named by
// the 8 digits of an EWKB type word. Fewer than 8 characters raise SInvalidLength; a type
// byte of no class, or a flag digit other than the eight, raises SInvalidValue (letters
// upper case only).
void CheckBinaryTypeFlagCommand(StringView Value, Word &Types, Word &Flag, String &Command);

// CreateGeometry: a new null and empty geometry of the class for Types (and, for type
// code 201, Flag); an unknown type code gives the generic geometry.
std::unique_ptr<TPgGisBaseGeom> CreateGeometry(Word Types, Word Flag);

// CreateGeometry: a new geometry of that class read from Value by the class's constructor
// from a text; an unknown type code gives the generic geometry without reading Value.
// Raises what the reader raises.
std::unique_ptr<TPgGisBaseGeom> CreateGeometry(Word Types, Word Flag, StringView Value);

// GeometryFromText: a geometry of the class named by the keyword of a WKT or EWKT text
// (SRID prefix, dimension suffixes), read from that text.
std::unique_ptr<TPgGisBaseGeom> GeometryFromText(StringView Value);

}  // namespace qn
