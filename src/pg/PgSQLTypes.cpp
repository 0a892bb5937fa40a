/*
 * Maps server type OIDs to data types and back, and works out how a column is described to the
 * application. DetectDataType asks GetInternalType for the server's type, then lets the options
 * choose the data type, length, scale and buffer size. For OIDs outside its fixed list,
 * GetInternalType turns to type objects that are described over a connection and cached in FTypes.
 * OIDs that stay unresolved go to FUnknownTypes, so they are not looked up again. Each list has
 * its own lock, which is not held while the server is asked.
 */
#include "pg/PgSQLTypes.h"

#include <algorithm>
#include <memory>

#include "pg/PgClasses.h"
#include "pg/PgSQLInfo.h"
#include "rowstore/DataClass.h"

namespace qn {

namespace {

// Type OIDs of the built-in types this layer maps.
constexpr Cardinal OidBpChar = 1042;
constexpr Cardinal OidVarChar = 1043;
constexpr Cardinal OidTime = 1083;
constexpr Cardinal OidTimeStamp = 1114;
constexpr Cardinal OidTimeStampTZ = 1184;
constexpr Cardinal OidTimeTZ = 1266;
constexpr Cardinal OidBit = 1560;
constexpr Cardinal OidVarBit = 1562;
constexpr Cardinal OidNumeric = 1700;
// The first OID the server gives to user objects.
constexpr Cardinal FirstNormalObjectId = 10000;

// Drops the reference to a new type object when describing it raises or fails; on success
// release() passes that reference on to FTypes.
struct TReleaser {
  void operator()(TPgType *Type) const { Type->Release(); }
};
using TTypeRef = std::unique_ptr<TPgType, TReleaser>;

// These OIDs lie below FirstNormalObjectId, so without this test GetInternalType would turn them
// away before the composite lookup.
bool IsCatalogRowType(Cardinal TypeOID) noexcept {
  // The composite types of pg_type, pg_attribute, pg_proc and pg_class.
  return TypeOID == 71 || TypeOID == 75 || TypeOID == 81 || TypeOID == 83;
}

}  // namespace

TPgSQLTypes::~TPgSQLTypes() {
  // Gives back the references that GetTypeObject and GetTypeObjectByName passed to the list;
  // pointers they returned do not keep a type alive by themselves.
  std::lock_guard Guard(FTypesLock);
  for (TPgType *Type : FTypes) {
    Type->Release();
  }
  FTypes.clear();
}

// Unpacks the type modifier of a column. With -1, the server's mark for no modifier, both results
// stay 0, except that the time types report a scale of 6.
void TPgSQLTypes::DecodeTypeLength(Cardinal TypeOID, Integer TypeModifier, Integer &Length, Integer &Scale) noexcept {
  Length = 0;
  Scale = 0;
  switch (TypeOID) {
    case OidBpChar:
    case OidVarChar:
      if (TypeModifier != -1) {
        // The modifier of a character type is its length plus 4: varchar(20) comes as 24 and gives
        // 20.
        Length = std::max(TypeModifier - 4, 0);
      }
      break;
    case OidTime:
    case OidTimeStamp:
    case OidTimeStampTZ:
    case OidTimeTZ:
      Scale = TypeModifier > 0 ? TypeModifier : 6;
      break;
    case OidBit:
    case OidVarBit:
      if (TypeModifier != -1) {
        // For bit types the modifier is the length itself, without the 4 added.
        Length = std::max(TypeModifier, 0);
      }
      break;
    case OidNumeric:
      if (TypeModifier != -1) {
        // The precision is in the high 16 bits and the scale in the low ones, with 4 added to the
        // whole: numeric(10,2) comes as 655366, less 4 is 655362, which is 10 * 65536 + 2.
        const Cardinal M = static_cast<Cardinal>(TypeModifier) - 4;
        Length = static_cast<Integer>((M >> 16) & 0xFFFF);
        Scale = static_cast<Integer>(M & 0xFFFF);
      }
      break;
    default:
      break;
  }
}

// Returns the data type for a server type, or 0 when it can't be resolved. Built-in types are
// answered by the switch without a lock or a query; the rest is tried as PostGIS type, composite
// and domain, in that order and as far as the options allow.
Word TPgSQLTypes::GetInternalType(Cardinal TypeCode, TObjectType *&ObjectType) {
  ObjectType = nullptr;
  switch (TypeCode) {
    case 16:
      return dtBool;
    case 17:
      return dtBlob;
    case 18:
      return dtPgChar;
    case 19:
      return dtPgName;
    case 20:
      return dtInt64;
    case 21:
      return dtInt16;
    case 23:
      return dtInt32;
    case 25:
      return dtMemo;
    case 26:
      return dtPgOID;
    case 600:
      return dtPgPoint;
    case 601:
      return dtPgLSeg;
    case 602:
      return dtPgPath;
    case 603:
      return dtPgBox;
    case 604:
      return dtPgPolygon;
    case 628:
      return dtPgLine;
    case 700:
      return dtPgReal;
    case 701:
      return dtFloat;
    case 718:
      return dtPgCircle;
    case 790:
      return dtCurrency;
    case OidBpChar:
      return dtFixedChar;
    case OidVarChar:
      return dtAStr;
    case 1082:
      return dtPgDate;
    case OidTime:
      return dtPgTime;
    case OidTimeStamp:
      return dtPgTimeStamp;
    case OidTimeStampTZ:
      return dtPgTimeStampTZ;
    case 1186:
      return dtPgInterval;
    case OidTimeTZ:
      return dtPgTimeTZ;
    case OidBit:
      return dtPgBit;
    case OidVarBit:
      return dtPgVarBit;
    case OidNumeric:
      return dtPgNumeric;
    case 1790:
      return dtCursor;
    case 2278:
      return dtPgVoid;
    case 2950:
      return dtGuid;
    case 3802:
      return dtPgJsonb;
    default:
      break;
  }
  const TPgTypesOptions &Options = FConnection.GetTypesOptions();
  // With all three switches off nothing below could resolve the OID. It is not put on the unknown
  // list, so it can still be resolved if an option is on in a later call.
  if (!Options.EnableComposites && !Options.EnableDomains && !Options.EnablePgGis) {
    return 0;
  }
  if (Options.EnablePgGis &&
      (GetPgGisGeometryType(TypeCode) != nullptr || GetPgGisGeographyType(TypeCode) != nullptr)) {
    return dtPgGis;
  }
  // Spares the lookups for OIDs too low to be user types and for those an earlier call failed to
  // resolve.
  if (!IsCatalogRowType(TypeCode) && (TypeCode < FirstNormalObjectId || IsUnknownType(TypeCode))) {
    return 0;
  }
  if (Options.EnableComposites) {
    TPgType *Row = GetRowType(TypeCode);
    ObjectType = Row;
    // A row object that is not described means the OID is no usable composite, so the domain
    // lookup gets its turn.
    if (Row->IsDescribed()) {
      return dtObject;
    }
  }
  if (Options.EnableDomains) {
    if (TPgType *Domain = GetDomainType(TypeCode)) {
      // A domain takes the type of its base, step by step if that is a domain too: one over int4
      // goes on with OID 23 and gives dtInt32. The inner call also sets ObjectType, so a domain
      // over a composite gives dtObject.
      return GetInternalType(Domain->BaseTypeOID(), ObjectType);
    }
  }
  std::lock_guard Guard(FUnknownTypesLock);
  // The lock was free since the IsUnknownType test above, so another thread may have added the
  // same OID meanwhile; the search keeps the list free of duplicates.
  if (std::find(FUnknownTypes.begin(), FUnknownTypes.end(), TypeCode) == FUnknownTypes.end()) {
    FUnknownTypes.push_back(TypeCode);
  }
  return 0;
}

// Not a strict inverse of GetInternalType, since several data types share an OID. The server has
// no unsigned integers, so those take a wider type: dtUInt16 goes to int4 because 65535 does not
// fit int2, and dtUInt32 to int8. Types without a case, dtPgJsonb among them, go as varchar.
Integer TPgSQLTypes::DataTypeToOID(Word DataType, Word SubDataType) noexcept {
  switch (DataType) {
    case 0:
      // 705 is the server's pseudo-type unknown, which leaves it to settle the type from the
      // context.
      return 705;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
      return 21;
    case dtInt32:
      // DetectDataType describes an oid column as dtInt32 when OIDAsInt is set and leaves dtPgOID
      // in SubDataType; this brings the oid type back.
      return SubDataType == dtPgOID ? 26 : 23;
    case dtUInt16:
      return 23;
    case dtInt64:
    case dtUInt32:
      return 20;
    case dtFloat:
      return 701;
    case dtCurrency:
      return 790;
    case dtBCD:
    case dtFMTBCD:
    case dtPgNumeric:
    case dtPgNumericUnconstrained:
      return 1700;
    case dtDate:
    case dtPgDate:
    case dtODBCDate:
      return 1082;
    case dtTime:
    case dtPgTime:
    case dtODBCTime:
      return SubDataType == dtPgTimeTZ ? 1266 : 1083;
    case dtPgTimeTZ:
      return 1266;
    case dtDateTime:
    case dtPgTimeStamp:
      return SubDataType == dtPgTimeStampTZ ? 1184 : 1114;
    case dtPgTimeStampTZ:
      return 1184;
    case dtBool:
      return 16;
    case dtBlob:
      return 17;
    case dtMemo:
    case dtWideMemo:
      return 25;
    case dtGuid:
      return 2950;
    case dtCursor:
      return 1790;
    case dtPgLargeObject:
      return 26;
    case dtPgInterval:
      return 1186;
    case dtPgPoint:
      return 600;
    case dtPgLSeg:
      return 601;
    case dtPgBox:
      return 603;
    case dtPgPath:
      return 602;
    case dtPgPolygon:
      return 604;
    case dtPgCircle:
      return 718;
    case dtPgLine:
      return 628;
    default:
      return 1043;
  }
}

// SubDataType keeps what the server sends, while DataType becomes what the application gets. Scale
// is read as well as written, so the caller must set it first, and DBLength is the starting
// Length. The order matters: the data type is chosen first, then Length and Scale are adjusted by
// SubDataType, and Size comes last because it depends on both DataType and Length.
void TPgSQLTypes::DetectDataType(Cardinal TypeOID, const TFetchConverter *FetchConverter, Word &DataType,
                                 Word &SubDataType, Integer DBLength, Integer &Length, Integer &Scale, Integer &Size,
                                 bool &Fixed, TObjectType *&ObjectType, bool LongStrings, bool FlatBuffers,
                                 bool OIDAsInt, bool EnableBCD, bool EnableFMTBCD, bool CursorAsString,
                                 bool UnknownAsString, bool FieldsAsText) {
  const TPgTypesOptions &Options = FConnection.GetTypesOptions();
  ObjectType = nullptr;
  Fixed = TypeOID == OidBpChar;
  Length = DBLength;
  if (FetchConverter != nullptr) {
    // A converter's type stands as it is and the choice by options is skipped; the adjustments by
    // SubDataType further down still apply.
    DataType = FetchConverter->InternalDataType();
    SubDataType = GetInternalType(TypeOID, ObjectType);
    if (DataType == dtAStr && Options.CharLength > 1) {
      Length *= Options.CharLength;
    }
  } else {
    SubDataType = GetInternalType(TypeOID, ObjectType);
    DataType = SubDataType;
    const Word Sub = SubDataType;
    // These are read as text: types with no value form of their own here, unresolved ones (0),
    // those an option switches to text, and everything under FieldsAsText. The switch below then
    // treats them as dtAStr.
    if (Sub == dtFixedChar || Sub == dtPgVoid || Sub == dtPgName || Sub == dtPgChar || Sub == dtPgBit ||
        Sub == dtPgVarBit || FieldsAsText || Sub == 0 || (Sub == dtCursor && CursorAsString) ||
        (Sub == dtPgInterval && Options.IntervalAsString) ||
        (IsPgGeometricDataType(Sub) && !Options.EnableGeometrics) || (Sub == dtPgGis && !Options.EnablePgGis)) {
      DataType = dtAStr;
    }
    switch (DataType) {
      case dtAStr:
        if (Options.CharLength > 1) {
          // With a CharLength of 4, varchar(100) grows to 400, passes the limit of 256 below and
          // becomes a memo unless LongStrings is set.
          Length *= Options.CharLength;
        }
        if (SubDataType == dtPgNumeric && Length > 0) {
          Length += 2;  // sign and decimal point
        }
        // Length 0 means no known limit. The four types left out get their length from the switch
        // on SubDataType below, so they can stay strings.
        if (Length == 0 && SubDataType != dtCursor && SubDataType != dtPgVoid && SubDataType != dtPgName &&
            SubDataType != dtPgChar) {
          if (UnknownAsString) {
            // Still subject to the next test: without LongStrings, 8191 is over the limit and the
            // column becomes a memo after all.
            Length = 8191;
          } else {
            DataType = dtMemo;
          }
        }
        if (DataType != dtMemo && (Length > 65535 || (!LongStrings && Length >= 256))) {
          DataType = dtMemo;
          // A memo of 256 to 65535 keeps its declared length; above that the length is dropped.
          if (Length > 65535) {
            Length = 0;
          }
        }
        if (Options.UseUnicode) {
          if (DataType == dtAStr) {
            DataType = dtWStr;
          } else {
            DataType = dtWideMemo;
            if (SubDataType == dtAStr) {
              SubDataType = dtWStr;
            }
          }
        }
        break;
      case dtMemo:
        if (Options.UseUnicode) {
          DataType = dtWideMemo;
        }
        break;
      case dtPgNumeric:
      case dtPgNumericUnconstrained:
        if (Options.EnableNumerics) {
          DataType = dtPgNumeric;
          // Neither precision nor scale was declared, and SubDataType records this because
          // DataType no longer shows it.
          if (Length + Scale == 0) {
            SubDataType = dtPgNumericUnconstrained;
          }
        } else {
          const bool BCD = EnableBCD || Options.EnableBCD;
          // BCD is taken first if the column fits its limits, then FMTBCD if enabled, then BCD
          // even for a column that does not fit, and float last. With limits of 18 and 4,
          // numeric(10,2) counts 10 + 2 = 12 and takes dtBCD.
          if (BCD && Options.BCDPrecision > 0 && Length + Scale <= Options.BCDPrecision && Scale <= Options.BCDScale) {
            DataType = dtBCD;
          } else if (EnableFMTBCD || Options.EnableFMTBCD) {
            DataType = dtFMTBCD;
          } else if (BCD) {
            DataType = dtBCD;
          } else {
            DataType = dtFloat;
          }
        }
        break;
      case dtPgReal:
        DataType = dtFloat;
        break;
      case dtPgOID:
        DataType = OIDAsInt ? dtInt32 : dtPgLargeObject;
        break;
      case dtPgDate:
        if (!Options.EnablePgTimeStamps) {
          DataType = dtDate;
        }
        break;
      case dtPgTime:
        if (!Options.EnablePgTimeStamps) {
          DataType = dtTime;
        }
        break;
      case dtPgTimeStamp:
        if (!Options.EnablePgTimeStamps) {
          DataType = dtDateTime;
        }
        break;
      case dtPgTimeStampTZ:
        // The types with and without time zone share a DataType here. Only SubDataType keeps them
        // apart, and DataTypeToOID reads it to choose 1184 over 1114; the time types work the same
        // way.
        DataType = Options.EnablePgTimeStamps ? dtPgTimeStamp : dtDateTime;
        break;
      case dtPgTimeTZ:
        DataType = Options.EnablePgTimeStamps ? dtPgTime : dtTime;
        break;
      case dtPgJsonb:
        DataType = Options.UseUnicode ? dtWideMemo : dtMemo;
        break;
      default:
        break;
    }
  }
  switch (SubDataType) {
    case dtGuid:
      Length = 38;
      break;
    case dtPgInterval:
      // Read as text, an interval is described by the longest text the server prints for
      // one (88 characters in the verbose style); the value itself is held whole.
      if (DataType == dtMemo || DataType == dtWideMemo) {
        Length = MaxIntervalTextLength;
      }
      break;
    case dtCursor:
      Length = 63;
      break;
    case dtPgVoid:
      Length = 0;
      break;
    case dtPgName:
      Length = Options.RedshiftConnection ? 127 : 63;
      break;
    case dtPgChar:
      Length = 1;
      break;
    case dtPgNumeric:
    case dtPgNumericUnconstrained:
      // A scale above 1000 is the unsigned reading of a negative numeric scale.
      // The widest numeric an application buffer holds (SQL_NUMERIC_STRUCT) and the
      // server's own widest: a column of up to 38 digits is described with all of them.
      if (DataType == dtFMTBCD) {
        constexpr Integer MaxDigits = 38;
        // Cuts the precision only: numeric(50,10) is described as 38 and 10.
        Length = std::min(Length, MaxDigits);
        if (Scale > Length) {
          // numeric(5,-2) arrives with scale 2046, which is -2 in eleven bits, and gets 0. A true
          // scale above the precision, as in numeric(3,5), raises Length to 5 instead, so the
          // description has room for all the fraction digits.
          if (Scale > 1000) {
            Scale = 0;
          } else {
            Scale = std::min(Scale, MaxDigits);
            Length = Scale;
          }
        } else if (Length == 0 && Scale == 0) {
          Scale = 6;
        }
      } else if (DataType == dtBCD) {
        // Brings down columns that took dtBCD without fitting it: numeric(20,6) becomes 18 and 4.
        Length = std::min(Length, 18);
        Scale = std::min(Scale, 4);
      } else if (DataType == dtFloat && Scale > 1000) {
        Scale = 0;
      }
      break;
    default:
      break;
  }
  // Longer strings move to the extended string types unless the caller wants flat buffers. With a
  // CharLength of 4, varchar(20) has length 80 and becomes dtExtAStr, or dtExtWStr under
  // UseUnicode. Memos pass through unchanged.
  if (!FlatBuffers && Length >= 32 &&
      (SubDataType == dtAStr || SubDataType == dtWStr ||
       (UnknownAsString && (SubDataType == 0 || SubDataType == dtFixedChar)))) {
    if (DataType == dtAStr) {
      DataType = dtExtAStr;
    } else if (DataType == dtWStr) {
      DataType = dtExtWStr;
    }
  }
  // The record set's own kinds (the value objects) take the default slot of 8 bytes.
  Size = TDataClass::Instance().GetBufferSize(DataType, Length);
}

size_t TPgSQLTypes::CachedTypeCount() const {
  std::lock_guard Guard(FTypesLock);
  return FTypes.size();
}

size_t TPgSQLTypes::UnknownTypeCount() const {
  std::lock_guard Guard(FUnknownTypesLock);
  return FUnknownTypes.size();
}

bool TPgSQLTypes::IsUnknownType(Cardinal TypeOID) const {
  std::lock_guard Guard(FUnknownTypesLock);
  return std::find(FUnknownTypes.begin(), FUnknownTypes.end(), TypeOID) != FUnknownTypes.end();
}

// A described entry wins over an undescribed one with the same OID. If there are only undescribed
// ones the last is returned, so GetTypeObject does not ask the server again for a type it failed
// to describe. The caller gets no reference of its own.
TPgType *TPgSQLTypes::FindType(Cardinal TypeOID, TPgTypeClass TypeClass) const {
  std::lock_guard Guard(FTypesLock);
  TPgType *Last = nullptr;
  for (TPgType *Type : FTypes) {
    if (Type->InheritsFrom(TypeClass) && Type->TypeOID() == TypeOID) {
      if (Type->IsDescribed()) {
        return Type;
      }
      Last = Type;
    }
  }
  return Last;
}

// Name must be in the form described types carry, schema and name quoted where needed, as
// GetTypeObjectByName builds it; the comparison is exact.
TPgType *TPgSQLTypes::FindTypeByName(StringView Name, TPgTypeClass TypeClass) const {
  std::lock_guard Guard(FTypesLock);
  for (TPgType *Type : FTypes) {
    if (Type->InheritsFrom(TypeClass) && Type->Name() == Name) {
      return Type;
    }
  }
  return nullptr;
}

// Runs Func on the main connection only if that one is ready for a query and MultipleConnections
// is off. Otherwise a swap connection is borrowed, so a result still being read on the main one is
// left alone.
template <class TFunc>
bool TPgSQLTypes::DescribeOn(TFunc &&Func) {
  if (!FConnection.GetTypesOptions().MultipleConnections && FConnection.IsReadyForQuery()) {
    return Func(FConnection);
  }
  TPgTypesConnection *Swap = FConnection.GetSwapConnection();
  // Gives the swap connection back also when Func raises.
  struct TGuard {
    TPgTypesConnection &Owner;
    TPgTypesConnection *&Swap;
    ~TGuard() { Owner.ReleaseSwapConnection(Swap); }
  } Guard{FConnection, Swap};
  return Func(*Swap);
}

// Does not return null. The result of Describe is ignored and the object is cached even if
// undescribed, so callers must test IsDescribed. If Describe raises, nothing is cached.
TPgType *TPgSQLTypes::GetTypeObject(Cardinal TypeOID, TPgTypeClass TypeClass) {
  if (TPgType *Found = FindType(TypeOID, TypeClass)) {
    return Found;
  }
  TTypeRef Type(TPgType::CreateType(TypeClass, TypeOID));
  DescribeOn([&](TPgTypesConnection &Connection) { return Type->Describe(Connection, TypeOID); });
  // Two threads that miss the same OID at once may each add an entry; both stay in the list and
  // FindType copes with that.
  std::lock_guard Guard(FTypesLock);
  // The pointer is added before release(), so if the list can't grow, Type still owns the object
  // and frees its reference.
  FTypes.push_back(Type.get());
  return Type.release();
}

// Unlike the lookup by OID, a failed description returns null and leaves nothing in the cache, so
// the next call asks the server again. A name without a schema is looked up under the connection's
// cached schema.
TPgType *TPgSQLTypes::GetTypeObjectByName(StringView TypeName, TPgTypeClass TypeClass) {
  const TPgSQLInfo &Info = PgSQLInfo();
  TSQLObjectInfo Parts;
  Info.SplitObjectName(TypeName, Parts);
  // The key is the name a described type gets: the exact names, quoted where needed.
  const String Schema =
      Parts.Schema.empty() ? FConnection.GetCachedSchema() : Info.NormalizeName(Parts.Schema, false, true);
  const String Qualified =
      Info.QuoteIfNeed(Schema) + u"." + Info.QuoteIfNeed(Info.NormalizeName(Parts.Name, false, true));
  if (TPgType *Found = FindTypeByName(Qualified, TypeClass)) {
    return Found;
  }
  TTypeRef Type(TPgType::CreateType(TypeClass, 0));
  if (!DescribeOn([&](TPgTypesConnection &Connection) { return Type->Describe(Connection, TypeName); })) {
    return nullptr;
  }
  std::lock_guard Guard(FTypesLock);
  FTypes.push_back(Type.get());
  return Type.release();
}

}  // namespace qn
