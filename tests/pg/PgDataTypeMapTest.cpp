// The PostgreSQL DB type codes, the process-wide registry with its fetch and on-demand
// converters, the rule list that uses it, and the converters between value objects
// and text.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/DBTypeInfos.h"
#include "pg/PgClasses.h"
#include "pg/PgDataConverters.h"
#include "pg/PgDataTypeMap.h"
#include "pg/PgNumeric.h"
#include "pg/PgTimeStamp.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Follows PostgreSQL types into the program's own data kinds: from type OID to DB type code, from
// there with length and scale to a fetch converter, and through on-demand converters between value
// objects and text. The registry is one object for the whole process, so a test that provokes
// refused registrations also checks that its counts stay the same. The converter tests fill a
// TConvertInfo whose Source or Dest is a record slot holding an object pointer, and read the
// resulting lengths back from that same structure.
TEST(PgDataTypeMap, TypeOIDsMapToDBTypes) {
  const struct {
    Cardinal OID;
    Word DBType;
  } Cases[] = {
      {1043, dbPgCharacterVarying},
      {19, dbPgCharacterVarying},
      {1042, dbPgCharacter},
      {21, dbPgSmallint},
      {23, dbPgInteger},
      {26, dbPgInteger},
      {20, dbPgBigInt},
      {701, dbPgDoublePrecision},
      {700, dbPgReal},
      {790, dbPgMoney},
      {1700, dbPgNumeric},
      {1082, dbPgDate},
      {1083, dbPgTime},
      {1266, dbPgTimeWithTimeZone},
      {1114, dbPgTimeStamp},
      {1184, dbPgTimeStampWithTimeZone},
      {17, dbPgBytea},
      {25, dbPgText},
      {2950, dbPgUUID},
      {16, dbPgBoolean},
      {1560, dbPgBit},
      {1562, dbPgVarBit},
      {603, dbPgBox},
      {650, dbPgCidr},
      {718, dbPgCircle},
      {1186, dbPgInterval},
      {628, dbPgLine},
      {601, dbPgLSeg},
      {602, dbPgPath},
      {600, dbPgPoint},
      {604, dbPgPolygon},
      {3802, dbPgJsonb},
      {114, 0},
      {0, 0},
      {18, 0},
      {99999, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.OID);
    EXPECT_EQ(TPgConverterManager::GetDBType(C.OID), C.DBType);
  }
}

TEST(PgDataTypeMap, StartUpRegistersNamesAndTheRegistry) {
  InitPgDataTypeMap();
  InitPgDataTypeMap();  // runs once
  // Length and Scale tell whether the named type takes such a modifier. Numeric takes both, the
  // two character types take a length alone, and the other rows take neither.
  const struct {
    const char16_t *Name;
    Word DBType;
    bool Length, Scale;
  } Cases[] = {
      {u"Character", 507, true, false},  {u"character varying", 508, true, false},
      {u"Smallint", 515, false, false},  {u"Integer", 511, false, false},
      {u"BigInt", 501, false, false},    {u"Serial", 516, false, false},
      {u"BigSerial", 502, false, false}, {u"Double Precision", 510, false, false},
      {u"Real", 514, false, false},      {u"Money", 512, false, false},
      {u"Numeric", 513, true, true},     {u"Date", 509, false, false},
      {u"Time", 518, false, false},      {u"Time With Time Zone", 519, false, false},
      {u"TimeStamp", 520, false, false}, {u"TimeStamp With Time Zone", 521, false, false},
      {u"Bytea", 506, false, false},     {u"Text", 517, false, false},
      {u"UUID", 523, false, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Name));
    const TDBTypeInfo *Info = DBTypeInfos().FindTypeInfo(C.Name, dbPgProvider);
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Info->DBType(), C.DBType);
    EXPECT_EQ(Info->Length(), C.Length);
    EXPECT_EQ(Info->Scale(), C.Scale);
  }
  // Boolean has a DB type code, reached from OID 16 above, but no entry among the named types, so
  // a lookup by that code gives null.
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(dbPgBoolean), nullptr);
  EXPECT_EQ(PgConverterManager().GetDBProvider(), 500);
  // An exact count: adding or removing a fetch converter means changing this number too.
  EXPECT_EQ(PgConverterManager().FetchConverters().Count(), 72);
  EXPECT_EQ(&PgConverterManager(), &PgConverterManager());
}

TEST(PgDataTypeMap, FetchConvertersChooseTheStoredKind) {
  // For whole numerics the length decides the stored kind, not the integer kind asked for: 4
  // digits give dtInt16, 9 give dtInt32, and 10 or 38 give dtInt64. A scale of 1 leaves no integer
  // converter. With dtBCD, length 14 and scale 4 still fit, while 15 digits or a scale of 5 move
  // to dtFMTBCD. Varying text of length 0 becomes a memo, and length 10 a plain string.
  const struct {
    Word DBType;
    Integer Length, Scale;
    Word Required;
    Word Stored;  // 0: no converter
  } Cases[] = {
      {dbPgNumeric, 4, 0, dtInt64, dtInt16},
      {dbPgNumeric, 1, 0, dtUInt8, dtInt16},
      {dbPgNumeric, 9, 0, dtInt16, dtInt32},
      {dbPgNumeric, 10, 0, dtInt8, dtInt64},
      {dbPgNumeric, 38, 0, dtUInt32, dtInt64},
      {dbPgNumeric, 5, 1, dtInt32, 0},
      {dbPgNumeric, 14, 4, dtBCD, dtBCD},
      {dbPgNumeric, 15, 4, dtBCD, dtFMTBCD},
      {dbPgNumeric, 14, 5, dtBCD, dtFMTBCD},
      {dbPgNumeric, 0, 0, dtBCD, dtBCD},
      {dbPgNumeric, 12, 2, dtCurrency, dtFloat},
      {dbPgNumeric, 12, 2, dtWStr, dtPgNumeric},
      {dbPgNumeric, 12, 2, dtDate, 0},
      {dbPgCharacterVarying, 0, 0, dtWStr, dtWideMemo},
      {dbPgCharacterVarying, 10, 0, dtWStr, dtWStr},
      {dbPgCharacterVarying, 0, 0, dtAStr, dtMemo},
      {dbPgCharacter, 5, 0, dtFixedWideChar, dtWStr},
      {dbPgText, 0, 0, dtAStr, dtMemo},
      {dbPgBytea, 0, 0, dtWStr, dtWideMemo},
      {dbPgReal, 0, 0, dtSingle, dtSingle},
      {dbPgDate, 0, 0, dtSQLTimeStamp, dtDate},
      {dbPgTime, 0, 6, dtSQLTimeStamp, dtSQLTimeStamp},
      {dbPgTime, 0, 6, dtPgTimeTZ, dtPgTime},
      {dbPgTimeWithTimeZone, 0, 6, dtPgTime, dtPgTimeTZ},
      {dbPgTimeStamp, 0, 6, dtDate, dtDateTime},
      {dbPgTimeStamp, 0, 6, dtPgTimeStampTZ, dtPgTimeStamp},
      {dbPgTimeStampWithTimeZone, 0, 6, dtPgTimeStamp, dtPgTimeStampTZ},
      {dbPgBoolean, 0, 0, dtAStr, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.DBType * 1000 + C.Required);
    const TFetchConverter *F = PgConverterManager().DetectFetchConverter(C.DBType, C.Length, C.Scale, C.Required);
    // A missing converter is an expected answer for some rows, so it is checked before the pointer
    // is used.
    if (C.Stored == 0) {
      EXPECT_EQ(F, nullptr);
    } else {
      ASSERT_NE(F, nullptr);
      EXPECT_EQ(F->InternalDataType(), C.Stored);
    }
  }
}

TEST(PgDataTypeMap, DuplicateRegistrationsRaise) {
  TPgConverterManager &M = PgConverterManager();
  // Counts taken before the refused calls, to show below that a refusal leaves nothing half
  // registered.
  const Integer Fetch = M.FetchConverters().Count();
  const Integer OnDemand = M.OnDemandConverters().Count();
  EXPECT_THROW(M.AddFetchConverter(dbPgCharacter, dtAStr), EDataTypeMappingError);
  EXPECT_THROW(M.AddFetchConverter(dbPgNumeric, 1, 4, 0, 0, dtInt32, dtInt32, nullptr, nullptr), EDataTypeMappingError);
  EXPECT_THROW(M.AddOnDemandConverter(dtPgTimeStampTZ, dtWStr, nullptr, nullptr, nullptr, nullptr),
               EDataTypeMappingError);
  EXPECT_EQ(M.FetchConverters().Count(), Fetch);
  EXPECT_EQ(M.OnDemandConverters().Count(), OnDemand);
  // A fresh registry holds the same entries and refuses them the same way.
  TPgConverterManager Fresh;
  // No start-up call is made for this object, so the constructor alone must have filled it.
  EXPECT_EQ(Fresh.OnDemandConverters().Count(), OnDemand);
  EXPECT_THROW(Fresh.AddFetchConverter(dbPgTimeStampWithTimeZone, dtPgTimeStamp), Exception);
}

TEST(PgDataTypeMap, RulesUseTheProcessRegistry) {
  TPgMapRules Rules;
  EXPECT_EQ(&Rules.GetConverterManager(), &PgConverterManager());
  TRkMapRule *Rule = Rules.AddRule(u"", dbPgNumeric, 1, 10, 0, 2, dtBCD, -1, -1, false, u"");
  ASSERT_NE(Rule, nullptr);
  // Length 8 and scale 2 lie inside the rule's ranges of 1 to 10 and 0 to 2, so the lookup returns
  // this very rule.
  EXPECT_EQ(Rules.DetectDBTypeMapRule(dbPgNumeric, 8, 2), Rule);
  // Date takes no length in the names table above, and a rule that gives it a length range of 1 to
  // 10 is refused.
  EXPECT_THROW(Rules.AddRule(u"", dbPgDate, 1, 10, -1, -1, dtDate, -1, -1, false, u""), EInvalidDBTypeMapping);
}

// A record slot: the reference to a value object, as the row store keeps it.
struct TSlot {
  // Takes over the caller's reference: the object is passed in fresh from new, and the destructor
  // releases it once. The pointer is copied with memcpy because a byte array promises no pointer
  // alignment. Copying is deleted, since two slots would release one reference twice.
  explicit TSlot(TSharedObject *Obj) : Object(Obj) { std::memcpy(Bytes, &Obj, sizeof(Obj)); }
  ~TSlot() { Object->Release(); }
  TSlot(const TSlot &) = delete;
  TSlot &operator=(const TSlot &) = delete;
  TSharedObject *Object;
  alignas(1) Byte Bytes[sizeof(void *)];
};

TEST(PgDataConverters, ObjectsToTextFollowTheTruncationRule) {
  auto *N = new TPgNumeric(StringView{u"-1234.5"});
  TSlot Slot(N);
  const TOnDemandConverter *Conv = PgConverterManager().DetectOnDemandConverter(dtPgNumeric, dtAStr);
  ASSERT_NE(Conv, nullptr);
  EXPECT_EQ(Conv->CalcLength()(12), 12);
  // DestLen counts from the start of the buffer, offset included. With offset 2 and length 6, four
  // characters fit, so "-123" lands behind "##" and the result length is 6. On success with offset
  // 3 the result is 3 + 7 = 10.
  const struct {
    Integer DestOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    const char *Text;
    Integer ResultLen;
  } Cases[] = {
      {0, 20, false, TConvertStatus::csSuccess, "-1234.5", 7},
      {0, 7, false, TConvertStatus::csSuccess, "-1234.5", 7},
      {0, 4, false, TConvertStatus::csStringTruncated, "", 4},
      {0, 4, true, TConvertStatus::csStringTruncated, "-123", 4},
      {2, 6, true, TConvertStatus::csStringTruncated, "##-123", 6},
      {3, 20, false, TConvertStatus::csSuccess, "###-1234.5", 10},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text);
    char Buf[32];
    // The '#' marks make the bytes in front of the offset visible in the expected text, which
    // shows that they are left alone.
    std::memset(Buf, '#', sizeof(Buf));
    Buf[C.DestOffset] = 0;
    TConvertInfo CI;
    CI.Source = Slot.Bytes;
    CI.Dest = Buf;
    CI.DestOffset = C.DestOffset;
    CI.DestLen = C.DestLen;
    CI.IgnoreConvertErrors = C.Ignore;
    EXPECT_EQ(Conv->GetDataConverter()(CI), C.Status);
    EXPECT_EQ(CI.DestLen, C.ResultLen);
    // A truncation that is not ignored is judged by its status and length alone; the text in such
    // a row is not compared.
    if (C.Status == TConvertStatus::csSuccess || C.Ignore) {
      // Reading Buf as a C string needs a terminator. With DestLen 7 all seven places hold text,
      // so the zero goes into Buf[7]: the buffer must have room for one character more than
      // DestLen says.
      EXPECT_EQ(std::string(Buf), C.Text);
      // The full length of the text is reported even when fewer characters were written, so a
      // caller can learn the size it needs.
      EXPECT_EQ(CI.SourceLen, 7);
    }
  }
}

TEST(PgDataConverters, DateAndTimeObjectsToWideText) {
  auto *T = new TPgTimeStamp();
  T->EncodeDateTime(2024, 1, 15, 10, 30, 0, 0);
  TSlot Slot(T);
  // One timestamp object is read through all five kinds. The text follows the object and not the
  // kind asked for, so even the date and time kinds give both parts.
  for (Word Kind : {dtPgDate, dtPgTime, dtPgTimeTZ, dtPgTimeStamp, dtPgTimeStampTZ}) {
    SCOPED_TRACE(Kind);
    const TOnDemandConverter *Conv = PgConverterManager().DetectOnDemandConverter(Kind, dtWStr);
    ASSERT_NE(Conv, nullptr);
    ASSERT_NE(PgConverterManager().DetectOnDemandConverter(Kind, dtAStr), nullptr);
    WideChar Buf[40] = {};
    TConvertInfo CI;
    CI.Source = Slot.Bytes;
    CI.Dest = Buf;
    CI.DestLen = 40;
    EXPECT_EQ(Conv->GetDataConverter()(CI), TConvertStatus::csSuccess);
    EXPECT_EQ(String(Buf), u"2024-01-15 10:30:00");
    // Ten characters of date, a space and eight of time make 19, without the terminator.
    EXPECT_EQ(CI.DestLen, 19);
  }
  // A destination too short for the whole text is not overrun.
  WideChar Small[12];
  std::fill(std::begin(Small), std::end(Small), u'#');
  TConvertInfo CI;
  CI.Source = Slot.Bytes;
  CI.Dest = Small;
  CI.DestLen = 10;
  CI.IgnoreConvertErrors = true;
  EXPECT_EQ(TPgDataConverters::PgTimeStampToWString(CI), TConvertStatus::csStringTruncated);
  EXPECT_EQ(String(Small), u"2024-01-15");
  // Ten characters and the terminator take indexes 0 to 10, so index 11 must still hold its mark.
  EXPECT_EQ(Small[11], u'#');
}

TEST(PgDataConverters, TextIntoObjects) {
  auto *N = new TPgNumeric();
  TSlot NumSlot(N);
  TConvertInfo CI;
  const char Ansi[] = "12.50xyz";
  CI.Source = const_cast<char *>(Ansi);
  // Five characters cover "12.50" and leave "xyz" unread; the number then prints without its
  // trailing zero.
  CI.SourceLen = 5;
  CI.Dest = NumSlot.Bytes;
  EXPECT_EQ(PgConverterManager().DetectOnDemandConverter(dtPgNumeric, dtAStr)->PutDataConverter()(CI),
            TConvertStatus::csSuccess);
  EXPECT_FALSE(N->IsNull());
  EXPECT_EQ(N->AsString(), u"12.5");
  // A length of -1 means reading up to the terminator, so the same buffer now yields "12.50xyz",
  // which is no number.
  CI.SourceLen = -1;
  EXPECT_THROW(TPgDataConverters::AStringToPgNumeric(CI), EConvertError);

  const String Wide = u"-7e2";
  CI.Source = const_cast<WideChar *>(Wide.c_str());
  CI.SourceLen = -1;
  EXPECT_EQ(TPgDataConverters::WStringToPgNumeric(CI), TConvertStatus::csSuccess);
  EXPECT_EQ(N->AsString(), u"-700");

  auto *D = new TPgDate();
  TSlot DateSlot(D);
  const String DateText = u"2024-01-15";
  CI.Source = const_cast<WideChar *>(DateText.c_str());
  CI.SourceLen = static_cast<Integer>(DateText.size());
  CI.Dest = DateSlot.Bytes;
  EXPECT_EQ(PgConverterManager().DetectOnDemandConverter(dtPgDate, dtWStr)->PutDataConverter()(CI),
            TConvertStatus::csSuccess);
  // Days are counted from 2000-01-01: 24 years of 365 days are 8760, six leap days from 2000 to
  // 2020 make 8766, and the 14 days to January 15 make 8780.
  EXPECT_EQ(D->Days(), 8780);
  CI.Dest = NumSlot.Bytes;  // a slot of another kind is a programming error
  // The slot still holds a TPgNumeric, and the converter checks the class of the object before it
  // writes into it.
  EXPECT_THROW(TPgDataConverters::WStringToPgTimeStamp(CI), EAssertionFailed);
}

}  // namespace
}  // namespace qn
