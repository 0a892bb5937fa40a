/*
 * Tables in this unit describe the PostgreSQL types, and the registry is filled from them.
 * Start-up runs once: it puts the type names into the shared catalogue and then builds the
 * registry, whose constructor loads the fetch rows and the on-demand converters. The accessor and
 * the mapping-rule list both go through that start-up, so neither can reach a registry that has
 * not been built. When a column is mapped, its type OID is first turned into a DB type code, and
 * that code is the key the fetch rows are registered under.
 */
#include "pg/PgDataTypeMap.h"

#include <iterator>
#include <memory>
#include <mutex>

#include "convert/DBTypeInfos.h"
#include "pg/PgClasses.h"
#include "pg/PgDataConverters.h"

namespace qn {

namespace {

// One catalogue entry. Length and Scale say whether the type takes those modifiers: Character has
// a length only, Numeric has both, Date has neither.
struct TPgDBTypeName {
  Word DBType;
  const char16_t *Name;
  bool Length;
  bool Scale;
};

// Not every code GetDBType returns has a name here; dbPgBoolean and dbPgJsonb, for instance, do
// not. Conversely Serial and BigSerial are named although GetDBType gives no OID for them.
constexpr TPgDBTypeName DBTypeNames[] = {
    {dbPgCharacter, u"Character", true, false},
    {dbPgCharacterVarying, u"Character Varying", true, false},
    {dbPgSmallint, u"Smallint", false, false},
    {dbPgInteger, u"Integer", false, false},
    {dbPgBigInt, u"BigInt", false, false},
    {dbPgSerial, u"Serial", false, false},
    {dbPgBigSerial, u"BigSerial", false, false},
    {dbPgDoublePrecision, u"Double Precision", false, false},
    {dbPgReal, u"Real", false, false},
    {dbPgMoney, u"Money", false, false},
    {dbPgNumeric, u"Numeric", true, true},
    {dbPgDate, u"Date", false, false},
    {dbPgTime, u"Time", false, false},
    {dbPgTimeWithTimeZone, u"Time With Time Zone", false, false},
    {dbPgTimeStamp, u"TimeStamp", false, false},
    {dbPgTimeStampWithTimeZone, u"TimeStamp With Time Zone", false, false},
    {dbPgBytea, u"Bytea", false, false},
    {dbPgText, u"Text", false, false},
    {dbPgUUID, u"UUID", false, false},
};

// One fetch rule: a column of DBType whose length and scale lie within the bounds, asked for as
// Required, is fetched as Stored. Numeric(8,0) asked for as dtInt64 lies in the 5 to 9 rows and is
// therefore stored as dtInt32.
struct TPgFetchEntry {
  Word DBType;
  // Both ends are inclusive. The integer bands of Numeric follow what a kind can hold: 4 digits
  // reach 9999, which fits 16 bits, while 5 digits may not; 9 digits reach 999999999, which fits
  // 32 bits, while 10 digits may not.
  Integer LengthMin, LengthMax, ScaleMin, ScaleMax;
  Word Required;
  Word Stored;
};

// Leaves one end of a range open. The dtBCD row with upper bounds 14 and 4 takes Numeric(12,2),
// while Numeric(20,6) falls to the open row behind it and is stored as dtFMTBCD.
constexpr Integer Any = -1;

// Bounded entries come before the open entry of the same DB type and required kind, so
// that they are consulted first.
constexpr TPgFetchEntry FetchEntries[] = {
    {dbPgCharacter, Any, Any, Any, Any, dtAStr, dtAStr},
    {dbPgCharacter, Any, Any, Any, Any, dtFixedChar, dtAStr},
    {dbPgCharacter, Any, Any, Any, Any, dtWStr, dtWStr},
    {dbPgCharacter, Any, Any, Any, Any, dtFixedWideChar, dtWStr},
    {dbPgCharacterVarying, 0, 0, Any, Any, dtAStr, dtMemo},
    {dbPgCharacterVarying, 0, 0, Any, Any, dtWStr, dtWideMemo},
    {dbPgCharacterVarying, Any, Any, Any, Any, dtAStr, dtAStr},
    {dbPgCharacterVarying, Any, Any, Any, Any, dtWStr, dtWStr},
    {dbPgText, Any, Any, Any, Any, dtMemo, dtMemo},
    {dbPgText, Any, Any, Any, Any, dtWideMemo, dtWideMemo},
    {dbPgText, Any, Any, Any, Any, dtAStr, dtMemo},
    {dbPgText, Any, Any, Any, Any, dtWStr, dtWideMemo},
    {dbPgBytea, Any, Any, Any, Any, dtMemo, dtMemo},
    {dbPgBytea, Any, Any, Any, Any, dtWideMemo, dtWideMemo},
    {dbPgBytea, Any, Any, Any, Any, dtAStr, dtMemo},
    {dbPgBytea, Any, Any, Any, Any, dtWStr, dtWideMemo},
    {dbPgReal, Any, Any, Any, Any, dtSingle, dtSingle},
    {dbPgNumeric, Any, Any, Any, Any, dtAStr, dtPgNumeric},
    {dbPgNumeric, Any, Any, Any, Any, dtWStr, dtPgNumeric},
    {dbPgNumeric, 1, 4, 0, 0, dtInt8, dtInt16},
    {dbPgNumeric, 1, 4, 0, 0, dtUInt8, dtInt16},
    {dbPgNumeric, 1, 4, 0, 0, dtInt16, dtInt16},
    {dbPgNumeric, 1, 4, 0, 0, dtUInt16, dtInt16},
    {dbPgNumeric, 1, 4, 0, 0, dtInt32, dtInt16},
    {dbPgNumeric, 1, 4, 0, 0, dtUInt32, dtInt16},
    {dbPgNumeric, 1, 4, 0, 0, dtInt64, dtInt16},
    {dbPgNumeric, 5, 9, 0, 0, dtInt8, dtInt32},
    {dbPgNumeric, 5, 9, 0, 0, dtUInt8, dtInt32},
    {dbPgNumeric, 5, 9, 0, 0, dtInt16, dtInt32},
    {dbPgNumeric, 5, 9, 0, 0, dtUInt16, dtInt32},
    {dbPgNumeric, 5, 9, 0, 0, dtInt32, dtInt32},
    {dbPgNumeric, 5, 9, 0, 0, dtUInt32, dtInt32},
    {dbPgNumeric, 5, 9, 0, 0, dtInt64, dtInt32},
    {dbPgNumeric, 10, Any, 0, 0, dtInt8, dtInt64},
    {dbPgNumeric, 10, Any, 0, 0, dtUInt8, dtInt64},
    {dbPgNumeric, 10, Any, 0, 0, dtInt16, dtInt64},
    {dbPgNumeric, 10, Any, 0, 0, dtUInt16, dtInt64},
    {dbPgNumeric, 10, Any, 0, 0, dtInt32, dtInt64},
    {dbPgNumeric, 10, Any, 0, 0, dtUInt32, dtInt64},
    {dbPgNumeric, 10, Any, 0, 0, dtInt64, dtInt64},
    {dbPgNumeric, Any, Any, Any, Any, dtFloat, dtFloat},
    {dbPgNumeric, Any, Any, Any, Any, dtCurrency, dtFloat},
    {dbPgNumeric, Any, Any, Any, Any, dtSingle, dtFloat},
    {dbPgNumeric, Any, 14, Any, 4, dtBCD, dtBCD},
    {dbPgNumeric, Any, Any, Any, Any, dtBCD, dtFMTBCD},
    {dbPgNumeric, Any, Any, Any, Any, dtFMTBCD, dtFMTBCD},
    {dbPgDate, Any, Any, Any, Any, dtDate, dtDate},
    {dbPgDate, Any, Any, Any, Any, dtDateTime, dtDate},
    {dbPgDate, Any, Any, Any, Any, dtSQLTimeStamp, dtDate},
    {dbPgDate, Any, Any, Any, Any, dtPgDate, dtPgDate},
    {dbPgTime, Any, Any, Any, Any, dtTime, dtTime},
    {dbPgTime, Any, Any, Any, Any, dtDateTime, dtTime},
    {dbPgTime, Any, Any, Any, Any, dtSQLTimeStamp, dtSQLTimeStamp},
    {dbPgTime, Any, Any, Any, Any, dtPgTime, dtPgTime},
    {dbPgTime, Any, Any, Any, Any, dtPgTimeTZ, dtPgTime},
    {dbPgTimeWithTimeZone, Any, Any, Any, Any, dtTime, dtTime},
    {dbPgTimeWithTimeZone, Any, Any, Any, Any, dtDateTime, dtTime},
    {dbPgTimeWithTimeZone, Any, Any, Any, Any, dtSQLTimeStamp, dtSQLTimeStamp},
    {dbPgTimeWithTimeZone, Any, Any, Any, Any, dtPgTimeTZ, dtPgTimeTZ},
    {dbPgTimeWithTimeZone, Any, Any, Any, Any, dtPgTime, dtPgTimeTZ},
    {dbPgTimeStamp, Any, Any, Any, Any, dtTime, dtDateTime},
    {dbPgTimeStamp, Any, Any, Any, Any, dtDate, dtDateTime},
    {dbPgTimeStamp, Any, Any, Any, Any, dtDateTime, dtDateTime},
    {dbPgTimeStamp, Any, Any, Any, Any, dtSQLTimeStamp, dtSQLTimeStamp},
    {dbPgTimeStamp, Any, Any, Any, Any, dtPgTimeStamp, dtPgTimeStamp},
    {dbPgTimeStamp, Any, Any, Any, Any, dtPgTimeStampTZ, dtPgTimeStamp},
    {dbPgTimeStampWithTimeZone, Any, Any, Any, Any, dtTime, dtDateTime},
    {dbPgTimeStampWithTimeZone, Any, Any, Any, Any, dtDate, dtDateTime},
    {dbPgTimeStampWithTimeZone, Any, Any, Any, Any, dtDateTime, dtDateTime},
    {dbPgTimeStampWithTimeZone, Any, Any, Any, Any, dtSQLTimeStamp, dtSQLTimeStamp},
    {dbPgTimeStampWithTimeZone, Any, Any, Any, Any, dtPgTimeStampTZ, dtPgTimeStampTZ},
    {dbPgTimeStampWithTimeZone, Any, Any, Any, Any, dtPgTimeStamp, dtPgTimeStampTZ},
};

// Pins the number of rows, so a row added or lost by accident stops the build; change the number
// together with the table.
static_assert(std::size(FetchEntries) == 72);

// These kinds share one set of text converters, so they are registered in a loop instead of row by
// row.
constexpr Word TimeStampKinds[] = {dtPgDate, dtPgTime, dtPgTimeTZ, dtPgTimeStamp, dtPgTimeStampTZ};

// The geometry's converters with each kind it is read as and written from, both ways.
struct TPgGisEntry {
  // The kind on the other side of the geometry; the constructor uses it once as destination and
  // once as source.
  Word Other;
  TConvertProcedure Read;   // dtPgGis to Other
  TConvertProcedure Write;  // Other to dtPgGis
  // Null for the variant, memo, wide memo and blob rows; the text and byte rows use CopySize.
  TCalcSizeFunc Size;
};

// The dtBlob row reuses the dtMemo pair, so a change to the memo converters changes blobs as well.
const TPgGisEntry PgGisEntries[] = {
    {dtAStr, &TPgDataConverters::PgGisToAString, &TPgDataConverters::AStringToPgGis, &TSizeConverters::CopySize},
    {dtExtAStr, &TPgDataConverters::PgGisToExtAString, &TPgDataConverters::ExtAStringToPgGis,
     &TSizeConverters::CopySize},
    {dtWStr, &TPgDataConverters::PgGisToWString, &TPgDataConverters::WStringToPgGis, &TSizeConverters::CopySize},
    {dtExtWStr, &TPgDataConverters::PgGisToExtWString, &TPgDataConverters::ExtWStringToPgGis,
     &TSizeConverters::CopySize},
    {dtBytes, &TPgDataConverters::PgGisToBytes, &TPgDataConverters::BytesToPgGis, &TSizeConverters::CopySize},
    {dtExtBytes, &TPgDataConverters::PgGisToExtBytes, &TPgDataConverters::ExtBytesToPgGis, &TSizeConverters::CopySize},
    {dtVarBytes, &TPgDataConverters::PgGisToVarBytes, &TPgDataConverters::VarBytesToPgGis, &TSizeConverters::CopySize},
    {dtExtVarBytes, &TPgDataConverters::PgGisToExtVarBytes, &TPgDataConverters::ExtVarBytesToPgGis,
     &TSizeConverters::CopySize},
    {dtVariant, &TPgDataConverters::PgGisToVariant, &TPgDataConverters::VariantToPgGis, nullptr},
    {dtMemo, &TPgDataConverters::PgGisToMemo, &TPgDataConverters::MemoToPgGis, nullptr},
    {dtWideMemo, &TPgDataConverters::PgGisToWideMemo, &TPgDataConverters::WideMemoToPgGis, nullptr},
    {dtBlob, &TPgDataConverters::PgGisToMemo, &TPgDataConverters::MemoToPgGis, nullptr},
};

// Guards both the catalogue entries and GConverterManager; the pointer is assigned only inside the
// guarded call.
std::once_flag GStarted;
// Owns the registry until the process's static objects are destroyed, so references handed out
// must not be used after that.
std::unique_ptr<TPgConverterManager> GConverterManager;

}  // namespace

// Rows are added in table order, which is what keeps the bounded entries ahead of the open ones.
// Nothing in here may call PgConverterManager: this constructor runs inside the guarded start-up,
// and entering the same once_flag again from it would deadlock.
TPgConverterManager::TPgConverterManager() {
  for (const TPgFetchEntry &E : FetchEntries) {
    AddFetchConverter(E.DBType, E.LengthMin, E.LengthMax, E.ScaleMin, E.ScaleMax, E.Required, E.Stored, nullptr,
                      nullptr);
  }
  // Registers each pair in both directions. For dtWStr the first call maps dtPgGis to dtWStr with
  // Read leading, the second maps dtWStr to dtPgGis with Write leading; exchanging the two
  // procedures in one call would run a converter on the wrong kind of source.
  for (const TPgGisEntry &E : PgGisEntries) {
    AddOnDemandConverter(dtPgGis, E.Other, E.Read, E.Write, E.Size, nullptr);
    AddOnDemandConverter(E.Other, dtPgGis, E.Write, E.Read, E.Size, nullptr);
  }
  // Unlike the geometry, numerics and the date and time kinds are registered only with the value
  // object as source; the text-to-object converter goes along as the write procedure.
  AddOnDemandConverter(dtPgNumeric, dtAStr, &TPgDataConverters::PgNumericToAString,
                       &TPgDataConverters::AStringToPgNumeric, &TSizeConverters::CopySize, nullptr);
  AddOnDemandConverter(dtPgNumeric, dtWStr, &TPgDataConverters::PgNumericToWString,
                       &TPgDataConverters::WStringToPgNumeric, &TSizeConverters::CopySize, nullptr);
  // Five kinds with two text forms give ten registrations.
  for (Word Kind : TimeStampKinds) {
    AddOnDemandConverter(Kind, dtAStr, &TPgDataConverters::PgTimeStampToAString,
                         &TPgDataConverters::AStringToPgTimeStamp, &TSizeConverters::CopySize, nullptr);
    AddOnDemandConverter(Kind, dtWStr, &TPgDataConverters::PgTimeStampToWString,
                         &TPgDataConverters::WStringToPgTimeStamp, &TSizeConverters::CopySize, nullptr);
  }
}

// A fixed translation that needs no start-up and no server query. It works because PostgreSQL's
// built-in types have the same OID on every server; a type created by an extension, such as a
// PostGIS geometry, gets its OID at creation and so ends in the default branch.
Word TPgConverterManager::GetDBType(Cardinal SQLType) noexcept {
  switch (SQLType) {
    case 16:
      return dbPgBoolean;
    case 17:
      return dbPgBytea;
    // Two OIDs share this code, as 23 and 26 share dbPgInteger below, so a rule for the code
    // applies to both and the OID cannot be recovered from it.
    case 19:
    case 1043:
      return dbPgCharacterVarying;
    case 20:
      return dbPgBigInt;
    case 21:
      return dbPgSmallint;
    case 23:
    case 26:
      return dbPgInteger;
    case 25:
      return dbPgText;
    case 600:
      return dbPgPoint;
    case 601:
      return dbPgLSeg;
    case 602:
      return dbPgPath;
    case 603:
      return dbPgBox;
    case 604:
      return dbPgPolygon;
    case 628:
      return dbPgLine;
    case 650:
      return dbPgCidr;
    case 700:
      return dbPgReal;
    case 701:
      return dbPgDoublePrecision;
    case 718:
      return dbPgCircle;
    case 790:
      return dbPgMoney;
    case 1042:
      return dbPgCharacter;
    case 1082:
      return dbPgDate;
    case 1083:
      return dbPgTime;
    case 1114:
      return dbPgTimeStamp;
    case 1184:
      return dbPgTimeStampWithTimeZone;
    case 1186:
      return dbPgInterval;
    case 1266:
      return dbPgTimeWithTimeZone;
    case 1560:
      return dbPgBit;
    case 1562:
      return dbPgVarBit;
    case 1700:
      return dbPgNumeric;
    case 2950:
      return dbPgUUID;
    case 3802:
      return dbPgJsonb;
    default:
      return 0;
  }
}

void InitPgDataTypeMap() {
  // Concurrent first callers block here until the running one has finished, so whoever returns
  // finds a complete registry. If the body throws, the flag stays unset and the next call repeats
  // the whole body, the name loop included.
  std::call_once(GStarted, [] {
    for (const TPgDBTypeName &N : DBTypeNames) {
      DBTypeInfos().Add(N.DBType, N.Name, N.Length, N.Scale);
    }
    // Comes last, so a failure while the registry is being built leaves the pointer null and the
    // start-up open for another attempt.
    GConverterManager = std::make_unique<TPgConverterManager>();
  });
}

TPgConverterManager &PgConverterManager() {
  // Either completes the start-up or throws, which is why the pointer can be dereferenced without
  // a test.
  InitPgDataTypeMap();
  return *GConverterManager;
}

// Creating a rule list starts the unit, so the type names are in the catalogue before a rule can
// be added to the list.
TPgMapRules::TPgMapRules() { InitPgDataTypeMap(); }

// All rule lists share the one registry; a converter added to it takes effect for each of them.
const TConverterManager &TPgMapRules::GetConverterManager() const { return PgConverterManager(); }

}  // namespace qn
