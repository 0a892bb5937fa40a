/*
 * Builds type objects by class and fills them from the data-type catalogue. Both Describe
 * overloads only compose restriction lines and hand them to the virtual DescribeFromCatalog, so a
 * row type's override runs for either. The class's GetTypeRestriction narrows the search.
 */
#include "pg/PgType.h"

#include "pg/PgSQLInfo.h"
#include "runtime/SysUtils.h"

namespace qn {

TPgType *TPgType::CreateType(TPgTypeClass TypeClass, Cardinal TypeOID) {
  switch (TypeClass) {
    case TPgTypeClass::ctDomain:
      return new TPgDomainType(TypeOID);
    case TPgTypeClass::ctRow:
      return new TPgRowType(TypeOID);
    case TPgTypeClass::ctGisGeometry:
      return new TPgGisGeometryType(TypeOID);
    case TPgTypeClass::ctGisGeography:
      return new TPgGisGeographyType(TypeOID);
    case TPgTypeClass::ctType:
      break;
  }
  return new TPgType(TypeOID);
}

bool TPgType::DescribeFromCatalog(TPgTypesConnection &Connection, StringView Restrictions) {
  TPgDataTypeDesc Desc;
  if (!Connection.DescribeDataType(Restrictions, Desc)) {
    // Only the flag is cleared on a miss; the OIDs and the name keep what an earlier description
    // set.
    FIsDescribed = false;
    return false;
  }
  const TPgSQLInfo &Info = PgSQLInfo();
  FTypeOID = Desc.TypeOID;
  FTableOID = Desc.TableOID;
  FBaseTypeOID = Desc.BaseTypeOID;
  // The catalogue's names are exact: quoted where they need it, never folded.
  SetName(Info.QuoteIfNeed(Desc.Schema) + u"." + Info.QuoteIfNeed(Desc.Name));
  FIsDescribed = true;
  return true;
}

bool TPgType::Describe(TPgTypesConnection &Connection, StringView TypeName) {
  const TPgSQLInfo &Info = PgSQLInfo();
  String Schema;
  String Name;
  const size_t Dot = TypeName.find(u'.');
  if (Dot != StringView::npos) {
    Schema = Info.NormalizeName(TypeName.substr(0, Dot), false, true);
    Name = Info.NormalizeName(TypeName.substr(Dot + 1), false, true);
  } else {
    Schema = Connection.GetCurrentSchema();
    Name = Info.NormalizeName(TypeName, false, true);
  }
  // The class restriction goes last: the GIS classes add their own DATATYPE_NAME line, and the
  // first line of a name counts. Described by name, the given name therefore wins; described by
  // OID, geometry or geography applies.
  return DescribeFromCatalog(Connection, u"DATATYPE_SCHEMA=" + Schema + u"\r\nDATATYPE_NAME=" + Name +
                                             u"\r\nDATATYPE_TYPE=" + GetTypeRestriction());
}

bool TPgType::Describe(TPgTypesConnection &Connection, Cardinal ATypeOID) {
  return DescribeFromCatalog(Connection,
                             u"DATATYPE_OID=" + UIntToStr(ATypeOID) + u"\r\nDATATYPE_TYPE=" + GetTypeRestriction());
}

}  // namespace qn
