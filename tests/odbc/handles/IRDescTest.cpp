// Implementation row records: every answer computed from the result field, the catalog
// object and the statement; the bookmark record; type-information rows of row and
// parameter records.
#include <gtest/gtest.h>

#include <memory>
#include <sqlext.h>
#include <vector>

#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/support/DescTestSupport.h"
#include "odbc/support/OdbcTestSupport.h"
#include "rowstore/DataClass.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/MemData.h"

namespace qn {
namespace {

using test::TColumnArgs;
using test::TDescFixture;
using test::TDescTestStatement;
using test::TTestCatalog;

// Checks that an implementation row record computes its answers on demand from three sources: the
// result field it points to, the catalog object of the connection and the owning statement. Tests
// build a field here, attach it with SetFieldDesc and compare the getters. The test catalog
// returns preset values and remembers the arguments and number of its lookups, which shows what a
// record asked for and whether it cached the reply. The record keeps a plain pointer, so the
// returned field must outlive every getter call that reads it. Later tests cover the bookmark
// record, which has no field, and copies onto other descriptors.
std::unique_ptr<TFieldDesc> MakeField(Word DataType, Word SubType = 0, Word Length = 0, Word Scale = 0) {
  auto F = std::make_unique<TFieldDesc>(&TDataClass::Instance());
  F->SetDataType(DataType);
  F->SetSubDataType(SubType);
  F->SetLength(Length);
  F->SetScale(Scale);
  return F;
}

// TIrdFixture: a statement whose IRD has one record.
struct TIrdFixture {
  // Members initialise in declaration order, so Fx must stay declared before Stmt, which refers to
  // a statement obtained from it.
  explicit TIrdFixture(Integer Version = SQL_OV_ODBC3) : Fx(Version), Stmt(Fx.NewStatement()) {
    Stmt.Ird().SetCount(1);
  }
  TIRDesc &Rec() const { return Stmt.Ird().GetIRItem(1); }
  // Tests write preset answers into this object and read back the arguments of the latest call.
  TTestCatalog &Catalog() const { return Fx.Connection().Catalog; }

  TDescFixture Fx;
  TDescTestStatement &Stmt;
};

TEST(RowDescriptors, TypesFromTheField) {
  static const struct {
    Word DataType;
    Word SubType;
    Word Length;
    Word Scale;
    SmallInt Concise3;
    // Differs from Concise3 just for the date and timestamp rows, whose codes changed between ODBC
    // 2 and 3.
    SmallInt Concise2;
    SmallInt Type3;
    SmallInt SubCode;
    SmallInt Precision;
    // Expected scale, as opposed to the field's own Scale above. The type 160 row has a field
    // scale of 2 but expects 0, because a year interval has no fractional seconds.
    SmallInt Scale_;
    // Both interval rows expect 2 here although their field scales are 3 and 2, so this answer
    // does not follow the scale.
    Integer IntervalPrecision;
    // Tells dtInt32 from dtUInt32, which otherwise give identical answers as SQL_INTEGER.
    bool Signed;
  } Cases[] = {
      {dtAStr, 0, 20, 0, SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, 0, 0, 0, 0, false},
      {dtAStr, dtFixedChar, 20, 0, SQL_CHAR, SQL_CHAR, SQL_CHAR, 0, 0, 0, 0, false},
      {dtWideMemo, 0, 0, 0, SQL_WLONGVARCHAR, SQL_WLONGVARCHAR, SQL_WLONGVARCHAR, 0, 0, 0, 0, false},
      {dtFMTBCD, 0, 18, 4, SQL_DECIMAL, SQL_DECIMAL, SQL_DECIMAL, 0, 18, 4, 0, true},
      {dtInt32, 0, 10, 0, SQL_INTEGER, SQL_INTEGER, SQL_INTEGER, 0, 10, 0, 0, true},
      {dtUInt32, 0, 10, 0, SQL_INTEGER, SQL_INTEGER, SQL_INTEGER, 0, 10, 0, 0, false},
      {dtFloat, dtSingle, 0, 0, SQL_REAL, SQL_REAL, SQL_REAL, 0, 0, 0, 0, true},
      {dtBool, 0, 0, 0, SQL_BIT, SQL_BIT, SQL_BIT, 0, 0, 0, 0, false},
      {dtDate, 0, 0, 0, SQL_TYPE_DATE, SQL_DATE, SQL_DATETIME, SQL_CODE_DATE, 0, 0, 0, false},
      {dtSQLTimeStamp, 0, 26, 6, SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP, SQL_DATETIME, SQL_CODE_TIMESTAMP, 0, 6, 0, false},
      {169, 0, 9, 3, SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL, SQL_CODE_DAY_TO_SECOND, 9, 3,
       2, false},
      {160, 0, 4, 2, SQL_INTERVAL_YEAR, SQL_INTERVAL_YEAR, SQL_INTERVAL, SQL_CODE_YEAR, 4, 0, 2, false},
  };
  // The version is fixed when the fixture is built, so each one gets its own fixture and runs the
  // whole table.
  for (Integer Version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    TIrdFixture Ird(Version);
    for (const auto &C : Cases) {
      SCOPED_TRACE(testing::Message() << "version " << Version << ", internal " << C.DataType);
      auto F = MakeField(C.DataType, C.SubType, C.Length, C.Scale);
      // The field lives for one pass only. The record is pointed at the next field before it is
      // read again, so the old pointer is never followed.
      Ird.Rec().SetFieldDesc(F.get());
      const bool Odbc2 = Version == SQL_OV_ODBC2;
      // For dtDate, ODBC 3 gives SQL_TYPE_DATE here and SQL_DATETIME as the verbose type, while
      // ODBC 2 gives SQL_DATE for both.
      EXPECT_EQ(Ird.Rec().GetConciseType(), Odbc2 ? C.Concise2 : C.Concise3);
      // ODBC 2 date-time codes are their own verbose types.
      EXPECT_EQ(Ird.Rec().GetType(), Odbc2 && C.Concise2 != C.Concise3 ? C.Concise2 : C.Type3);
      // The subcode does not depend on the version: an ODBC 2 date still reports SQL_CODE_DATE.
      EXPECT_EQ(Ird.Rec().GetDatetimeIntervalCode(), C.SubCode);
      EXPECT_EQ(Ird.Rec().GetLength(), C.Length);
      EXPECT_EQ(Ird.Rec().GetPrecision(), C.Precision);
      EXPECT_EQ(Ird.Rec().GetScale(), C.Scale_);
      EXPECT_EQ(Ird.Rec().GetDatetimeIntervalPrecision(), C.IntervalPrecision);
      EXPECT_EQ(Ird.Rec().GetSigned(), C.Signed);
    }
  }
}

TEST(RowDescriptors, AttributesFromTheCatalog) {
  TIrdFixture Ird;
  TTestCatalog &Cat = Ird.Catalog();
  auto F = MakeField(dtUInt16, 0, 5, 0);
  Ird.Rec().SetFieldDesc(F.get());

  Cat.ColumnSize = 5;
  Cat.DisplaySize = 6;
  EXPECT_EQ(Ird.Rec().GetColumnSize(), 5);
  // The record passes its SQL type, length, scale and an unsigned flag. The flag is true here
  // because the field is dtUInt16, and false for the decimal further down.
  EXPECT_EQ(Cat.LastColumnSize, (TColumnArgs{SQL_SMALLINT, 5, 0, true}));
  EXPECT_EQ(Ird.Rec().GetDisplaySize(), 6);
  EXPECT_EQ(Cat.LastDisplaySize, (TColumnArgs{SQL_SMALLINT, 5, 0, true}));
  // A negative size from the catalog is reported as 0 rather than passed on.
  Cat.ColumnSize = -4;
  EXPECT_EQ(Ird.Rec().GetColumnSize(), 0);

  EXPECT_EQ(Ird.Rec().GetNumPrecRadix(), 0);  // Null
  EXPECT_EQ(Ird.Rec().GetOctetLength(), 0);   // Null
  Cat.NumPrecRadix = 10;
  Cat.OctetLength = 2;
  EXPECT_EQ(Ird.Rec().GetNumPrecRadix(), 10);
  EXPECT_EQ(Cat.LastRadixType, SQL_SMALLINT);
  EXPECT_EQ(Ird.Rec().GetOctetLength(), 2);
  EXPECT_EQ(Cat.LastOctetType, SQL_SMALLINT);
  // The octet length rule receives the field's length, 5, along with the type.
  EXPECT_EQ(Cat.LastOctetLength, 5);

  auto Dec = MakeField(dtFMTBCD, 0, 12, 3);
  Ird.Rec().SetFieldDesc(Dec.get());
  Cat.ColumnSize = 12;
  EXPECT_EQ(Ird.Rec().GetColumnSize(), 12);
  EXPECT_EQ(Cat.LastColumnSize, (TColumnArgs{SQL_DECIMAL, 12, 3, false}));

  // Application records ask the same rule with their own fields.
  auto Ard = Ird.Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  Ard->SetCount(1);
  Ard->GetAppItem(1).SetConciseType(SQL_C_CHAR);
  Ard->GetAppItem(1).SetOctetLength(21);
  Cat.ColumnSize = 20;
  EXPECT_EQ(Ard->GetAppItem(1).GetColumnSize(), 20);
  // The length passed on is the octet length less one byte for the terminator: 21 - 1 = 20.
  EXPECT_EQ(Cat.LastColumnSize, (TColumnArgs{SQL_C_CHAR, 20, 0, true}));
}

TEST(RowDescriptors, NamesAndFlagsFromTheField) {
  TIrdFixture Ird;
  auto F = MakeField(dtFMTBCD, 0, 10, 2);
  F->SetName(u"total");
  F->SetActualName(u"amount");
  F->SetFixed(true);
  TIRDesc &R = Ird.Rec();
  R.SetFieldDesc(F.get());
  // Name and label both come from the field's name, which may be an alias; the base column name
  // comes from the actual name.
  EXPECT_EQ(R.GetName(), u"total");
  EXPECT_EQ(R.GetLabel(), u"total");
  EXPECT_EQ(R.GetBaseColumnName(), u"amount");
  EXPECT_EQ(R.GetUnnamed(), SQL_NAMED);
  EXPECT_EQ(R.GetFixedPrecScale(), SQL_TRUE);
  EXPECT_EQ(R.GetAutoUniqueValue(), SQL_FALSE);
  EXPECT_EQ(R.GetNullable(), SQL_NO_NULLS);
  EXPECT_EQ(R.GetUpdatable(), SQL_ATTR_WRITE);
  EXPECT_EQ(R.GetRowver(), 0);

  // The field is changed without another SetFieldDesc, so the new answers prove that the record
  // reads these properties live and keeps no copy.
  F->SetName(u"");
  F->SetReadOnly(true);
  F->SetIsAutoIncrement(true);
  // Nullability is the statement's knowledge, looked up by field pointer. A field missing from
  // this set answered SQL_NO_NULLS above.
  Ird.Stmt.Nullable.insert(F.get());
  EXPECT_EQ(R.GetUnnamed(), SQL_UNNAMED);
  EXPECT_EQ(R.GetUpdatable(), SQL_ATTR_READONLY);
  EXPECT_EQ(R.GetAutoUniqueValue(), SQL_TRUE);
  EXPECT_EQ(R.GetNullable(), SQL_NULLABLE);

  // Fixed precision and scale belong to the exact and floating kinds only.
  auto Int = MakeField(dtInt32);
  Int->SetFixed(true);
  R.SetFieldDesc(Int.get());
  EXPECT_EQ(R.GetFixedPrecScale(), SQL_FALSE);

  // A record that was never given a field has nothing to compute from, so it raises an assertion
  // instead of returning a default.
  TIRDesc Orphan(&Ird.Stmt.Ird());
  EXPECT_THROW(Orphan.GetConciseType(), EAssertionFailed);
}

TEST(RowDescriptors, TableSchemaAndCatalogNames) {
  TIrdFixture Ird;
  auto F = MakeField(dtAStr, 0, 10);
  TIRDesc &R = Ird.Rec();
  R.SetFieldDesc(F.get());
  // A missing schema reads as public and a missing catalog as dev. Dots inside quotes do not split
  // the name, so "a.b"."c.d" is schema a.b and table c.d, and a doubled quote inside a quoted part
  // becomes a single one.
  static const struct {
    const char16_t *Full;  // nullptr: no table information
    const char16_t *Table;
    const char16_t *Schema;
    const char16_t *Catalog;
  } Cases[] = {
      {nullptr, u"", u"", u""},
      {u"orders", u"orders", u"public", u"dev"},
      {u"sales.orders", u"orders", u"sales", u"dev"},
      {u"\"Shop\".\"Sales\".\"Or\"\"ders\"", u"Or\"ders", u"Sales", u"Shop"},
      {u"\"a.b\".\"c.d\"", u"c.d", u"a.b", u"dev"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(test::Utf8(C.Full != nullptr ? C.Full : u"(none)"));
    Ird.Stmt.TableNames.erase(F.get());
    if (C.Full != nullptr) {
      Ird.Stmt.TableNames[F.get()] = C.Full;
    }
    // The counter runs on across rows, so each row measures from its own start. The four name
    // getters below add one load each.
    const Integer Loads = Ird.Stmt.ExtFieldsInfoLoads;
    EXPECT_EQ(R.GetTableName(), C.Table);
    EXPECT_EQ(R.GetBaseTableName(), C.Table);
    EXPECT_EQ(R.GetSchemaName(), C.Schema);
    EXPECT_EQ(R.GetCatalogName(), C.Catalog);
    EXPECT_EQ(Ird.Stmt.ExtFieldsInfoLoads, Loads + 4);  // asked first, every time
  }
}

TEST(RowDescriptors, TypeInformationIsCachedUntilTheFieldChanges) {
  TIrdFixture Ird;
  TTestCatalog &Cat = Ird.Catalog();
  Cat.AddType(SQL_UNKNOWN_TYPE, {u"UNKNOWN", Variant::Null(), Variant::Null(), Variant::Null(), 0, 0});
  // The values are type name, local name, literal prefix, literal suffix, case sensitivity and
  // searchability. The Null prefix and suffix must read back as empty strings.
  Cat.AddType(SQL_INTEGER, {u"int4", Variant(u"int4"), Variant::Null(), Variant::Null(), 0, SQL_PRED_BASIC});
  Cat.AddType(SQL_VARCHAR,
              {u"varchar", Variant(u"character varying"), Variant(u"'"), Variant(u"'"), 1, SQL_SEARCHABLE});
  auto Int = MakeField(dtInt32, 0, 10);
  auto Text = MakeField(dtAStr, 0, 255);
  TIRDesc &R = Ird.Rec();

  R.SetFieldDesc(Int.get());
  EXPECT_EQ(R.GetTypeName(), u"int4");
  EXPECT_EQ(R.GetLocalTypeName(), u"int4");
  EXPECT_EQ(R.GetLiteralPrefix(), u"");
  EXPECT_EQ(R.GetLiteralSuffix(), u"");
  EXPECT_EQ(R.GetCaseSensitive(), 0);
  EXPECT_EQ(R.GetSearchable(), SQL_PRED_BASIC);
  // Six getters cost one lookup, made with the field's SQL type and its length of 10.
  EXPECT_EQ(Cat.TypeLookups, 1);
  EXPECT_EQ(Cat.LastLookupType, SQL_INTEGER);
  EXPECT_EQ(Cat.LastLookupSize, 10u);

  // Pointed at another field (a later result), the record looks its type up again.
  R.SetFieldDesc(Text.get());
  EXPECT_EQ(R.GetTypeName(), u"varchar");
  EXPECT_EQ(R.GetLocalTypeName(), u"character varying");
  EXPECT_EQ(R.GetLiteralPrefix(), u"'");
  EXPECT_EQ(R.GetLiteralSuffix(), u"'");
  EXPECT_EQ(R.GetCaseSensitive(), 1);
  EXPECT_EQ(R.GetSearchable(), SQL_SEARCHABLE);
  EXPECT_EQ(Cat.TypeLookups, 2);
  EXPECT_EQ(Cat.LastLookupType, SQL_VARCHAR);
  EXPECT_EQ(Cat.LastLookupSize, 255u);

  // Even when the new field sits where the old one was.
  Text->SetDataType(dtInt32);
  R.SetFieldDesc(Text.get());
  EXPECT_EQ(R.GetTypeName(), u"int4");
  EXPECT_EQ(Cat.TypeLookups, 3);
}

TEST(RowDescriptors, BookmarkRecord) {
  TIrdFixture Ird;
  TTestCatalog &Cat = Ird.Catalog();
  Ird.Stmt.Ird().AllocBookmark();
  // The bookmark comes back as a base record. It must really be a TIRDesc, because the cast result
  // is dereferenced at once.
  auto &B = *dynamic_cast<TIRDesc *>(Ird.Stmt.Ird().Bookmark());
  EXPECT_EQ(B.GetType(), SQL_BINARY);
  EXPECT_EQ(B.GetConciseType(), SQL_BINARY);
  EXPECT_EQ(B.GetLength(), 8);
  EXPECT_EQ(B.GetOctetLength(), 8);
  EXPECT_EQ(B.GetPrecision(), 0);
  EXPECT_EQ(B.GetScale(), 0);
  EXPECT_EQ(B.GetDatetimeIntervalCode(), 0);
  EXPECT_EQ(B.GetDatetimeIntervalPrecision(), 0);
  EXPECT_EQ(B.GetNumPrecRadix(), 0);
  EXPECT_EQ(B.GetUnsigned(), SQL_TRUE);
  EXPECT_EQ(B.GetName(), u"");
  EXPECT_EQ(B.GetLabel(), u"");
  EXPECT_EQ(B.GetBaseColumnName(), u"");
  EXPECT_EQ(B.GetTableName(), u"");
  EXPECT_EQ(B.GetSchemaName(), u"");
  EXPECT_EQ(B.GetCatalogName(), u"");
  EXPECT_EQ(B.GetTypeName(), u"");
  EXPECT_EQ(B.GetLocalTypeName(), u"");
  EXPECT_EQ(B.GetLiteralPrefix(), u"");
  EXPECT_EQ(B.GetLiteralSuffix(), u"");
  EXPECT_EQ(B.GetUnnamed(), SQL_UNNAMED);
  EXPECT_EQ(B.GetNullable(), SQL_NO_NULLS);
  EXPECT_EQ(B.GetSearchable(), 0);
  EXPECT_EQ(B.GetUpdatable(), SQL_ATTR_READONLY);
  EXPECT_EQ(B.GetCaseSensitive(), SQL_FALSE);
  EXPECT_EQ(B.GetAutoUniqueValue(), SQL_FALSE);
  EXPECT_EQ(B.GetFixedPrecScale(), SQL_FALSE);
  EXPECT_EQ(B.GetRowver(), 0);
  // The bookmark never had a field attached, yet none of the getters above failed, looked up a
  // type or made the statement load table information: their answers are fixed.
  EXPECT_EQ(Cat.TypeLookups, 0);
  EXPECT_EQ(Ird.Stmt.ExtFieldsInfoLoads, 0);

  Cat.ColumnSize = 8;
  Cat.DisplaySize = 16;
  EXPECT_EQ(B.GetColumnSize(), 8);
  // Column and display size are the exception: they still go through the catalog, with the fixed
  // type and the length of 8.
  EXPECT_EQ(Cat.LastColumnSize, (TColumnArgs{SQL_BINARY, 8, 0, true}));
  EXPECT_EQ(B.GetDisplaySize(), 16);
  EXPECT_EQ(Cat.LastDisplaySize, (TColumnArgs{SQL_BINARY, 8, 0, true}));
}

TEST(RowDescriptors, CopyingAResultDescription) {
  TIrdFixture Ird;
  auto Text = MakeField(dtWStr, dtFixedWideChar, 12);
  Text->SetName(u"code");
  auto Dec = MakeField(dtFMTBCD, 0, 10, 2);
  Ird.Stmt.Ird().SetCount(2);
  Ird.Stmt.Ird().GetIRItem(1).SetFieldDesc(Text.get());
  Ird.Stmt.Ird().GetIRItem(2).SetFieldDesc(Dec.get());

  // Onto an IPD: the column names and SQL types, resolved.
  ASSERT_TRUE(Ird.Stmt.Ipd().Assign(Ird.Stmt.Ird()));
  const TIPDesc &P1 = Ird.Stmt.Ipd().GetIPItem(1);
  EXPECT_EQ(P1.GetName(), u"code");
  EXPECT_EQ(P1.GetConciseType(), SQL_WCHAR);
  EXPECT_EQ(P1.GetLength(), 12);
  // Two bytes for each of the 12 characters plus a two-byte terminator: (12 + 1) * 2 = 26.
  EXPECT_EQ(P1.GetOctetLength(), 26);
  EXPECT_EQ(P1.GetInternalType(), dtWStr);
  EXPECT_EQ(P1.GetInternalSubType(), dtFixedWideChar);
  const TIPDesc &P2 = Ird.Stmt.Ipd().GetIPItem(2);
  EXPECT_EQ(P2.GetConciseType(), SQL_DECIMAL);
  EXPECT_EQ(P2.GetPrecision(), 10);
  EXPECT_EQ(P2.GetScale(), 2);

  // Onto an ARD the data pointers stay null, so nothing is checked.
  auto Ard = Ird.Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  ASSERT_TRUE(Ard->Assign(Ird.Stmt.Ird()));
  // The new ARD takes its record count from the source.
  EXPECT_EQ(Ard->Count(), 2);
  EXPECT_EQ(Ard->GetAppItem(1).DataPtr(), nullptr);
  EXPECT_EQ(Ard->GetAppItem(1).GetType(), SQL_WCHAR);
  // An IRD takes nothing from a copy.
  EXPECT_TRUE(Ird.Rec().Assign(P1));
  EXPECT_EQ(Ird.Rec().FieldDesc(), Text.get());
}

TEST(RowDescriptors, ParameterTypeInformation) {
  TIrdFixture Ird;
  TTestCatalog &Cat = Ird.Catalog();
  // This row answers for types that have no row of their own, as the last check of the test shows.
  Cat.AddType(SQL_UNKNOWN_TYPE, {u"UNKNOWN", Variant::Null(), Variant::Null(), Variant::Null(), 0, 0});
  Cat.AddType(SQL_WVARCHAR, {u"varchar", Variant::Null(), Variant(u"'"), Variant(u"'"), 1, SQL_SEARCHABLE});
  Ird.Stmt.Ipd().SetCount(1);
  TIPDesc &P = Ird.Stmt.Ipd().GetIPItem(1);
  // Column size 40, no decimal digits and a buffer of 82 bytes, which is (40 + 1) * 2. The lookup
  // below must use the column size, not the byte count.
  P.BindParameter(SQL_PARAM_INPUT, SQL_WVARCHAR, 40, 0, 82);
  ASSERT_TRUE(P.SetDataPtr(nullptr));
  EXPECT_EQ(P.GetTypeName(), u"varchar");
  // The registered row has Null as its local name, which reads as an empty string.
  EXPECT_EQ(P.GetLocalTypeName(), u"");
  EXPECT_EQ(P.GetCaseSensitive(), 1);
  EXPECT_EQ(Cat.TypeLookups, 1);
  EXPECT_EQ(Cat.LastLookupType, SQL_WVARCHAR);
  EXPECT_EQ(Cat.LastLookupSize, 40u);
  // A change of the record forgets the row.
  P.SetConciseType(SQL_INTEGER);
  // SQL_INTEGER was not registered in this test, so the repeated lookup falls back to the
  // SQL_UNKNOWN_TYPE row. The stale varchar would appear here if the change of type had kept the
  // cached row.
  EXPECT_EQ(P.GetTypeName(), u"UNKNOWN");
  EXPECT_EQ(Cat.TypeLookups, 2);
}

}  // namespace
}  // namespace qn
