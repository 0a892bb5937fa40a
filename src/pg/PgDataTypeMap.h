// The PostgreSQL layer's side of the type-mapping framework: its database type codes
// (provider 500), the mapping of a column's type OID to them, the process-wide converter
// registry TPgConverterManager and the mapping-rule list that uses it.
#pragma once

#include "convert/ConverterManager.h"
#include "convert/MapRules.h"

namespace qn {

constexpr Word dbPgProvider = 500;
constexpr Word dbPgBigInt = 501;
constexpr Word dbPgBigSerial = 502;
constexpr Word dbPgBoolean = 505;
constexpr Word dbPgBytea = 506;
constexpr Word dbPgCharacter = 507;
constexpr Word dbPgCharacterVarying = 508;
constexpr Word dbPgDate = 509;
constexpr Word dbPgDoublePrecision = 510;
constexpr Word dbPgInteger = 511;
constexpr Word dbPgMoney = 512;
constexpr Word dbPgNumeric = 513;
constexpr Word dbPgReal = 514;
constexpr Word dbPgSmallint = 515;
constexpr Word dbPgSerial = 516;
constexpr Word dbPgText = 517;
constexpr Word dbPgTime = 518;
constexpr Word dbPgTimeWithTimeZone = 519;
constexpr Word dbPgTimeStamp = 520;
constexpr Word dbPgTimeStampWithTimeZone = 521;
constexpr Word dbPgUUID = 523;
constexpr Word dbPgBit = 551;
constexpr Word dbPgVarBit = 552;
constexpr Word dbPgBox = 553;
constexpr Word dbPgCidr = 554;
constexpr Word dbPgCircle = 555;
constexpr Word dbPgInterval = 557;
constexpr Word dbPgLine = 558;
constexpr Word dbPgLSeg = 559;
constexpr Word dbPgPath = 561;
constexpr Word dbPgPoint = 562;
constexpr Word dbPgPolygon = 563;
constexpr Word dbPgJsonb = 568;

// TPgConverterManager: the base registry with the PostgreSQL fetch converters (which
// kind a column is fetched as when a mapping rule asks for a kind) and the on-demand
// converters between the PostgreSQL value objects and text. One process-wide instance.
class TPgConverterManager : public TConverterManager {
 public:
  TPgConverterManager();

  Word GetDBProvider() const override { return dbPgProvider; }
  // GetDBType: the DB type code of a column's type OID; 0 for a type without one (no
  // mapping rule can match such a column).
  static Word GetDBType(Cardinal SQLType) noexcept;
};

// InitPgDataTypeMap: the unit's start-up, once per process: registers the PostgreSQL DB
// type names in the process-wide catalogue and creates the registry. Later calls do
// nothing; a failure propagates and the next call tries again.
void InitPgDataTypeMap();

// PgConverterManager: the process-wide registry (started on first use). The driver's
// start-up adds its own converters to it; afterwards it is only read.
TPgConverterManager &PgConverterManager();

// TPgMapRules: the mapping rules of a PostgreSQL connection or record set.
class TPgMapRules : public TRkMapRules {
 public:
  TPgMapRules();
  const TConverterManager &GetConverterManager() const override;
};

}  // namespace qn
