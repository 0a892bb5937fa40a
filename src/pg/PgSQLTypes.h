// TPgSQLTypes: the per-connection type cache. It maps type OIDs to internal data types
// and back, decodes type modifiers, chooses the field layout of a result column, and
// finds the type objects of domains, composite types and PostGIS types, remembering
// both the types it found and the OIDs it did not recognise.
#pragma once

#include <mutex>
#include <vector>

#include "convert/ConverterManager.h"
#include "pg/PgType.h"
#include "pg/PgTypesConnection.h"

namespace qn {

class TPgSQLTypes {
 public:
  // MaxIntervalTextLength: room for the longest interval text the server prints.
  static constexpr Integer MaxIntervalTextLength = 100;

  explicit TPgSQLTypes(TPgTypesConnection &Connection) : FConnection(Connection) {}
  // The destructor drops the cache's reference of every type object.
  ~TPgSQLTypes();
  TPgSQLTypes(const TPgSQLTypes &) = delete;
  TPgSQLTypes &operator=(const TPgSQLTypes &) = delete;

  // DecodeTypeLength: length and scale from a column's type modifier (-1: none):
  // character types typmod - 4, bit types typmod, numeric precision and scale, the
  // fractional digits of times and timestamps (6 when not given).
  static void DecodeTypeLength(Cardinal TypeOID, Integer TypeModifier, Integer &Length, Integer &Scale) noexcept;

  // GetInternalType: the internal code of a type OID (0: unknown). ObjectType becomes
  // the row type of a composite (dtObject). Catalogue errors raise.
  Word GetInternalType(Cardinal TypeCode, TObjectType *&ObjectType);

  // DataTypeToOID: the type OID sent for a parameter of the internal type.
  static Integer DataTypeToOID(Word DataType, Word SubDataType) noexcept;

  // DetectDataType: the field layout of a result column. DBLength and Scale come from
  // DecodeTypeLength; FetchConverter is the converter a mapping rule chose (or null).
  void DetectDataType(Cardinal TypeOID, const TFetchConverter *FetchConverter, Word &DataType, Word &SubDataType,
                      Integer DBLength, Integer &Length, Integer &Scale, Integer &Size, bool &Fixed,
                      TObjectType *&ObjectType, bool LongStrings, bool FlatBuffers, bool OIDAsInt, bool EnableBCD,
                      bool EnableFMTBCD, bool CursorAsString, bool UnknownAsString, bool FieldsAsText);

  // The type objects, owned by the cache (a holder that keeps one takes its own
  // reference); null when the catalogue has no such type of the kind.
  TPgType *GetDomainType(Cardinal TypeCode) { return Described(GetTypeObject(TypeCode, TPgTypeClass::ctDomain)); }
  TPgType *GetPgGisGeometryType(Cardinal TypeCode) {
    return Described(GetTypeObject(TypeCode, TPgTypeClass::ctGisGeometry));
  }
  TPgType *GetPgGisGeographyType(Cardinal TypeCode) {
    return Described(GetTypeObject(TypeCode, TPgTypeClass::ctGisGeography));
  }
  // GetRowType: the row type by OID, also when it is not described (then the object
  // is the cache's negative entry); by name null when the catalogue does not know it.
  TPgType *GetRowType(Cardinal TypeCode) { return GetTypeObject(TypeCode, TPgTypeClass::ctRow); }
  TPgType *GetRowType(StringView TypeName) { return GetTypeObjectByName(TypeName, TPgTypeClass::ctRow); }

  // For tests and diagnostics: the number of cached type objects and unknown OIDs.
  size_t CachedTypeCount() const;
  size_t UnknownTypeCount() const;

 private:
  static TPgType *Described(TPgType *Type) noexcept { return Type != nullptr && Type->IsDescribed() ? Type : nullptr; }
  bool IsUnknownType(Cardinal TypeOID) const;
  // FindType: the first described object of the class with the OID, else the last
  // undescribed one, else null.
  TPgType *FindType(Cardinal TypeOID, TPgTypeClass TypeClass) const;
  TPgType *FindTypeByName(StringView Name, TPgTypeClass TypeClass) const;
  // GetTypeObject: the cached object, or a new one described from the catalogue and
  // cached whatever the description found.
  TPgType *GetTypeObject(Cardinal TypeOID, TPgTypeClass TypeClass);
  // GetTypeObjectByName: a new object is cached only when the catalogue knows the name.
  TPgType *GetTypeObjectByName(StringView TypeName, TPgTypeClass TypeClass);
  // Describe runs Func on the connection for catalogue queries: a swap connection while
  // a statement is busy on this one or with multiple connections, handed back after.
  template <class TFunc>
  bool DescribeOn(TFunc &&Func);

  TPgTypesConnection &FConnection;
  mutable std::mutex FTypesLock;
  std::vector<TPgType *> FTypes;
  mutable std::mutex FUnknownTypesLock;
  std::vector<Cardinal> FUnknownTypes;
};

}  // namespace qn
