// Descriptor objects and their stored records: defaults of the type setters, lengths,
// unbinding on change, the consistency check, row addressing, copies and the parameter
// records.
#include <gtest/gtest.h>

#include <functional>
#include <sqlext.h>

#include "odbc/api/ODBCSQLState.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/support/DescTestSupport.h"
#include "rowstore/MemData.h"

namespace qn {
namespace {

using test::TDescFixture;
using test::TDescTestStatement;

// The tests use only addresses into these two arrays. The furthest one computed is 124 bytes into
// Indicators, well inside its 32 entries.
int Buffer[64];
SQLLEN Indicators[32];  // room for the offsets of the row-addressing cases

// The four kinds that belong to a statement report SQL_DESC_ALLOC_AUTO and only dtCustom reports
// SQL_DESC_ALLOC_USER. A fresh descriptor already describes one row, bound column-wise, so the
// sizes start at 1 and not at 0.
TEST(Descriptors, NewDescriptorsAreEmpty) {
  TDescFixture Fx;
  for (auto Kind : {TODBCDescriptorType::dtCustom, TODBCDescriptorType::dtARD, TODBCDescriptorType::dtAPD,
                    TODBCDescriptorType::dtIRD, TODBCDescriptorType::dtIPD}) {
    SCOPED_TRACE(static_cast<int>(Kind));
    auto D = Fx.NewDescriptors(Kind);
    EXPECT_EQ(D->Count(), 0);
    EXPECT_EQ(D->ArraySize, 1u);
    EXPECT_EQ(D->RowsetSize, 1u);
    EXPECT_EQ(D->BindType, 0);
    EXPECT_EQ(D->Bookmark(), nullptr);
    EXPECT_EQ(D->AllocType(), Kind == TODBCDescriptorType::dtCustom ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO);
  }
  // ADD_FAILURE records a failure without throwing, so it cannot end up in the catch block below
  // it. The same pattern is used for the other message checks.
  try {
    Fx.NewDescriptors(static_cast<TODBCDescriptorType>(5));
    ADD_FAILURE() << "no exception";
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"Internal error: invalid Descriptor type");
  }
}

// The descriptor kind decides the class of its records, and records are numbered from 1, so
// GetItem(3) is the last one after SetCount(3).
TEST(Descriptors, RecordsByKindCountAndIndex) {
  TDescFixture Fx;
  auto Ard = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  auto Ird = Fx.NewDescriptors(TODBCDescriptorType::dtIRD);
  auto Ipd = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  Ard->SetCount(3);
  Ird->SetCount(1);
  Ipd->SetCount(1);
  EXPECT_NE(dynamic_cast<TAppDesc *>(&Ard->GetItem(3)), nullptr);
  EXPECT_NE(dynamic_cast<TIRDesc *>(&Ird->GetItem(1)), nullptr);
  // Bookmark records of an IRD have a class of their own, and a numbered record must not be one of
  // them.
  EXPECT_EQ(dynamic_cast<TIBookmarkDesc *>(&Ird->GetItem(1)), nullptr);
  EXPECT_NE(dynamic_cast<TIPDesc *>(&Ipd->GetItem(1)), nullptr);
  EXPECT_EQ(&Ard->GetItem(1).Owner()->Connection(), &Fx.Connection());

  // Growing and shrinking keep the surviving records and their contents.
  TAppDesc &Second = Ard->GetAppItem(2);
  // The reference is held across both SetCount calls below. It stays usable only because resizing
  // neither moves nor recreates the records that remain.
  Second.SetConciseType(SQL_C_SLONG);
  Ard->SetCount(5);
  EXPECT_EQ(&Ard->GetAppItem(2), &Second);
  Ard->SetCount(2);
  EXPECT_EQ(Ard->Count(), 2);
  EXPECT_EQ(Ard->GetAppItem(2).GetConciseType(), SQL_C_SLONG);
  // Record 1 was never given a type, so it shows the default of a new application record.
  EXPECT_EQ(Ard->GetAppItem(1).GetConciseType(), SQL_C_DEFAULT);

  // The count is 2 at this point, so 0 and 3 are the nearest indexes outside 1..2. Index 0 is
  // refused as well and does not lead to the bookmark record.
  for (Integer Index : {0, 3, -1}) {
    SCOPED_TRACE(Index);
    try {
      Ard->GetItem(Index);
      ADD_FAILURE() << "no exception";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), u"Internal error: invalid Descriptor index");
    }
  }
  // The typed getters assert the class of the record. An ARD holds application records, so asking
  // it for a parameter record is a programming error and not an ODBC error.
  EXPECT_THROW(Ard->GetIPItem(1), EAssertionFailed);
}

// Only the ARD and the IRD can have a bookmark record. It lives beside the numbered records, and
// it exists from AllocBookmark until ReleaseBookmark.
TEST(Descriptors, BookmarkRecords) {
  TDescFixture Fx;
  auto Ard = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  auto Ird = Fx.NewDescriptors(TODBCDescriptorType::dtIRD);
  Ard->AllocBookmark();
  Ird->AllocBookmark();
  ASSERT_NE(dynamic_cast<TAppDesc *>(Ard->Bookmark()), nullptr);
  ASSERT_NE(dynamic_cast<TIBookmarkDesc *>(Ird->Bookmark()), nullptr);
  TODBCBaseDescriptor *First = Ard->Bookmark();
  // A second allocation must return to the existing record. Replacing it would leave First
  // dangling and lose whatever had been bound to the bookmark.
  Ard->AllocBookmark();
  EXPECT_EQ(Ard->Bookmark(), First);  // kept
  EXPECT_EQ(Ard->Count(), 0);         // not one of the numbered records
  Ard->ReleaseBookmark();
  EXPECT_EQ(Ard->Bookmark(), nullptr);

  // The custom descriptor is refused too, although it can stand in for an ARD, so a copy from an
  // ARD cannot carry a bookmark over.
  for (auto Kind : {TODBCDescriptorType::dtAPD, TODBCDescriptorType::dtIPD, TODBCDescriptorType::dtCustom}) {
    SCOPED_TRACE(static_cast<int>(Kind));
    auto D = Fx.NewDescriptors(Kind);
    try {
      D->AllocBookmark();
      ADD_FAILURE() << "no exception";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), u"TODBCDescriptors: Internal error");
    }
  }
}

// All the steps work on one record in sequence, so each type also has to clear what the one before
// it left behind. The 38 digits of NUMERIC, for example, must be gone after CHAR.
TEST(Descriptors, SetTypeDefaults) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  D->SetCount(1);
  TAppDesc &R = D->GetAppItem(1);

  R.SetType(SQL_NUMERIC);
  EXPECT_EQ(R.GetPrecision(), 38);
  EXPECT_EQ(R.GetScale(), 0);
  EXPECT_EQ(R.GetNumPrecRadix(), 10);

  R.SetType(SQL_CHAR);
  EXPECT_EQ(R.GetLength(), 1);
  // The default length is one character and the octet length adds the terminator: 1 + 1 = 2 bytes
  // here, and (1 + 1) * 2 = 4 bytes for the wide type below.
  EXPECT_EQ(R.GetOctetLength(), 2);
  EXPECT_EQ(R.GetPrecision(), 0);

  R.SetType(SQL_WVARCHAR);
  EXPECT_EQ(R.GetLength(), 1);
  EXPECT_EQ(R.GetOctetLength(), 4);

  // A stored sub-code survives setting the date-time type itself.
  R.SetType(SQL_INTEGER);
  // The sub-code is stored while the type is still INTEGER. Setting SQL_DATETIME (9) then combines
  // with code 3 to give the concise type 9 * 10 + 3 = 93, SQL_TYPE_TIMESTAMP.
  R.SetDatetimeIntervalCode(SQL_CODE_TIMESTAMP);
  R.SetType(SQL_DATETIME);
  EXPECT_EQ(R.GetConciseType(), SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(R.GetPrecision(), 6);

  // Other types clear the sub-code and the precision; the lengths of an INTEGER are
  // neither set nor derived.
  R.SetType(SQL_INTEGER);
  EXPECT_EQ(R.GetDatetimeIntervalCode(), 0);
  EXPECT_EQ(R.GetPrecision(), 0);
  EXPECT_EQ(R.GetNumPrecRadix(), 0);

  // A concise interval code is split into SQL_INTERVAL and its sub-code: 110 is 100 + 10. The
  // interval precision of 2 belongs to the leading field, the precision of 6 to the fraction of
  // the seconds.
  R.SetConciseType(SQL_INTERVAL_DAY_TO_SECOND);
  EXPECT_EQ(R.GetType(), SQL_INTERVAL);
  EXPECT_EQ(R.GetDatetimeIntervalCode(), SQL_CODE_DAY_TO_SECOND);
  EXPECT_EQ(R.GetDatetimeIntervalPrecision(), 2);
  EXPECT_EQ(R.GetPrecision(), 6);
  R.SetConciseType(SQL_INTERVAL_YEAR);
  EXPECT_EQ(R.GetConciseType(), SQL_INTERVAL_YEAR);
}

// Setting the concise type keeps the type and the sub-code in step, and binding succeeds only when
// the resulting code is a C type.
TEST(Descriptors, ConciseTypes) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  D->SetCount(1);
  TAppDesc &R = D->GetAppItem(1);

  R.SetConciseType(SQL_C_TYPE_DATE);
  EXPECT_EQ(R.GetType(), SQL_DATETIME);
  EXPECT_EQ(R.GetDatetimeIntervalCode(), SQL_CODE_DATE);
  EXPECT_EQ(R.GetConciseType(), SQL_C_TYPE_DATE);
  EXPECT_TRUE(R.SetDataPtr(Buffer));
  EXPECT_EQ(R.GetInternalType(), dtODBCDate);

  // The ODBC 2 codes are verbose types: 9 reads back as 90, which no C type has.
  R.SetConciseType(SQL_C_DATE);
  EXPECT_EQ(R.GetType(), SQL_DATETIME);
  EXPECT_EQ(R.GetConciseType(), 90);
  EXPECT_EQ(R.DataPtr(), nullptr);  // the concise type changed: unbound
  EXPECT_FALSE(R.SetDataPtr(Buffer));
  EXPECT_EQ(R.DataPtr(), nullptr);
  // Code 11 is neither 9 nor 10, so it is stored without a sub-code and reads back unchanged. It
  // resolves to the same internal type as the newer timestamp code.
  R.SetConciseType(SQL_C_TIMESTAMP);
  EXPECT_EQ(R.GetConciseType(), SQL_C_TIMESTAMP);
  EXPECT_TRUE(R.SetDataPtr(Buffer));
  EXPECT_EQ(R.GetInternalType(), dtSQLTimeStamp);

  // A verbose type may not be a concise date-time code, and an IPD record takes SQL
  // types only.
  EXPECT_FALSE(R.CheckType(SQL_TYPE_DATE));
  EXPECT_FALSE(R.CheckType(SQL_INTERVAL_YEAR));
  EXPECT_TRUE(R.CheckType(SQL_DATETIME));
  EXPECT_TRUE(R.CheckType(SQL_C_SLONG));
  EXPECT_FALSE(R.CheckType(SQL_VARCHAR));
  auto Ipd = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  Ipd->SetCount(1);
  EXPECT_TRUE(Ipd->GetIPItem(1).CheckType(SQL_VARCHAR));
  EXPECT_TRUE(Ipd->GetIPItem(1).CheckType(-150));
  EXPECT_FALSE(Ipd->GetIPItem(1).CheckType(SQL_C_SLONG));
}

// Setting one length derives the other from the current type, so the type has to be set first.
TEST(Descriptors, LengthsDeriveEachOther) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  D->SetCount(1);
  TIPDesc &R = D->GetIPItem(1);
  // Wide types count two bytes a character and a terminator: 22 / 2 - 1 = 10, and back (10 + 1) *
  // 2 = 22. Narrow types give 11 - 1 = 10, while BINARY and INTEGER have no terminator and map one
  // to one.
  static const struct {
    SmallInt Type;
    SQLLEN Octet;
    SQLLEN Length;
  } Cases[] = {
      {SQL_WCHAR, 22, 10},   {SQL_WVARCHAR, 22, 10},    {SQL_WLONGVARCHAR, 22, 10}, {SQL_CHAR, 11, 10},
      {SQL_VARCHAR, 11, 10}, {SQL_LONGVARCHAR, 11, 10}, {SQL_BINARY, 10, 10},       {SQL_INTEGER, 4, 4},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Type);
    R.SetType(C.Type);
    R.SetOctetLength(C.Octet);
    EXPECT_EQ(R.GetLength(), C.Length);
    EXPECT_EQ(R.GetOctetLength(), C.Octet);
    R.SetLength(C.Length);
    EXPECT_EQ(R.GetOctetLength(), C.Octet);
    EXPECT_EQ(R.GetLength(), C.Length);
  }
  R.SetType(SQL_WCHAR);
  // A zero octet length has no room even for the terminator. The derived length stops at 0 and
  // does not become -1.
  R.SetOctetLength(0);
  EXPECT_EQ(R.GetLength(), 0);
  R.SetType(SQL_BIGINT);  // no length known either way
  EXPECT_EQ(R.GetOctetLength(), 0);
  // SetExtendedLength stores both values as given and derives nothing, which is why a pair that
  // fits no rule, 10 and 30, survives.
  R.SetExtendedLength(10, 30);
  EXPECT_EQ(R.GetLength(), 10);
  EXPECT_EQ(R.GetOctetLength(), 30);
}

// The setters silently ignore an attribute that the current type does not carry. They report no
// error, so a caller that sets attributes before the type loses them.
TEST(Descriptors, PrecisionScaleAndIntervalPrecisionOnlyWhereCarried) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  D->SetCount(1);
  TIPDesc &R = D->GetIPItem(1);
  R.SetType(SQL_INTEGER);
  R.SetScale(4);
  R.SetPrecision(10);
  R.SetDatetimeIntervalPrecision(5);
  EXPECT_EQ(R.GetScale(), 0);
  // INTEGER carries a precision but no scale, so of the three values set above only this one was
  // stored.
  EXPECT_EQ(R.GetPrecision(), 10);
  EXPECT_EQ(R.GetDatetimeIntervalPrecision(), 0);
  R.SetType(SQL_VARCHAR);
  R.SetPrecision(10);
  EXPECT_EQ(R.GetPrecision(), 0);
  R.SetType(SQL_DECIMAL);
  R.SetScale(4);
  EXPECT_EQ(R.GetScale(), 4);
  R.SetConciseType(SQL_INTERVAL_HOUR);
  R.SetDatetimeIntervalPrecision(5);
  EXPECT_EQ(R.GetDatetimeIntervalPrecision(), 5);
  EXPECT_EQ(R.GetPrecision(), 0);  // no seconds
}

TEST(Descriptors, ConsistencyCheckLimits) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  D->SetCount(1);
  TAppDesc &R = D->GetAppItem(1);
  // The allowed ranges are 0 to 64 for the precision and 0 to 32 for the scale. The setters
  // themselves accept values outside them, and the refusal comes only when a pointer is set.
  static const struct {
    SmallInt Precision;
    SmallInt Scale;
    bool Consistent;
  } Cases[] = {{64, 32, true}, {65, 0, false}, {10, 33, false}, {-1, 0, false}, {10, -1, false}, {0, 0, true}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Precision << "," << C.Scale);
    R.SetConciseType(SQL_C_NUMERIC);
    R.SetPrecision(C.Precision);
    R.SetScale(C.Scale);
    EXPECT_EQ(R.SetDataPtr(Buffer), C.Consistent);
    EXPECT_EQ(R.DataPtr(), C.Consistent ? static_cast<void *>(Buffer) : nullptr);
    // A record that is still bound takes a new pointer without the check, so every row has to
    // start from an unbound one.
    R.SetConciseType(SQL_C_CHAR);  // unbinds for the next row
  }
  // A code that is not a C type fails; so does an inconsistent record whose pointer is
  // only being cleared on an APD.
  R.SetConciseType(SQL_VARCHAR);
  EXPECT_FALSE(R.SetDataPtr(Buffer));
  // On an APD a null pointer runs the full check and also resolves the internal type, so a
  // parameter without a buffer still ends up with a usable type.
  auto Apd = Fx.NewDescriptors(TODBCDescriptorType::dtAPD);
  Apd->SetCount(1);
  Apd->GetAppItem(1).SetConciseType(SQL_C_NUMERIC);
  Apd->GetAppItem(1).SetPrecision(65);
  EXPECT_FALSE(Apd->GetAppItem(1).SetDataPtr(nullptr));
  Apd->GetAppItem(1).SetPrecision(10);
  EXPECT_TRUE(Apd->GetAppItem(1).SetDataPtr(nullptr));
  EXPECT_EQ(Apd->GetAppItem(1).GetInternalType(), dtODBCNumeric);
  // On an ARD a null pointer is stored without a check.
  R.SetPrecision(65);
  // The record still has the SQL_VARCHAR code that was refused above, so only the null pointer can
  // make this call succeed.
  EXPECT_TRUE(R.SetDataPtr(nullptr));
}

TEST(Descriptors, BindingSetsTheInternalTypeAndValueSize) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  D->SetCount(1);
  TAppDesc &R = D->GetAppItem(1);
  // DefLength is what fits without the terminator: 100 - 1 = 99 for CHAR and 100 / 2 - 1 = 49 for
  // WCHAR, while an empty buffer stays at 0. Fixed-size types ignore the buffer length, so SLONG
  // with 1 becomes 4. SQL_C_DEFAULT has no internal type yet and keeps the length as given.
  static const struct {
    SmallInt CType;
    SQLLEN BufferLength;
    Word Internal;
    SQLLEN OctetLength;
    SQLLEN DefLength;
  } Cases[] = {
      {SQL_C_CHAR, 100, dtAStr, 100, 99},
      {SQL_C_WCHAR, 100, dtWStr, 100, 49},
      {SQL_C_BINARY, 10, dtBytes, 10, 10},
      {SQL_C_SLONG, 1, dtInt32, 4, 4},
      {SQL_C_TYPE_TIMESTAMP, 0, dtSQLTimeStamp, 16, 16},
      {SQL_C_INTERVAL_DAY, 3, 162, 28, 28},
      {SQL_C_NUMERIC, 0, dtODBCNumeric, 19, 19},
      {SQL_C_CHAR, 0, dtAStr, 0, 0},
      {SQL_C_DEFAULT, 40, 0, 40, 40},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.CType);
    R.SetConciseType(C.CType);
    R.SetOctetLength(C.BufferLength);
    ASSERT_TRUE(R.SetDataPtr(Buffer));
    EXPECT_EQ(R.GetInternalType(), C.Internal);
    EXPECT_EQ(R.GetOctetLength(), C.OctetLength);
    EXPECT_EQ(R.DefLength(), C.DefLength);
    // Setting the type a record already has is no change and would leave it bound. A CHAR row
    // therefore moves to SLONG, and other rows move to CHAR.
    R.SetConciseType(C.CType == SQL_C_CHAR ? SQL_C_SLONG : SQL_C_CHAR);
  }
}

// Whatever alters the description of the data drops the data pointer and sets the changed mark, so
// a binding never outlives the description it was checked against. New addresses and repeated
// values do neither.
TEST(Descriptors, ChangesUnbindAndMarkTheRecord) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  D->SetCount(1);
  TAppDesc &R = D->GetAppItem(1);
  using TChange = std::function<void(TAppDesc &)>;
  // The cases start from a bound NUMERIC with precision 20 and octet length 19. An octet length of
  // 30 changes nothing because the type fixes the size, but SetExtendedLength stores its values
  // even for such a type and so unbinds.
  static const struct {
    const char *Name;
    TChange Change;
    bool Unbinds;
  } Cases[] = {
      {"same type", [](TAppDesc &A) { A.SetType(SQL_C_NUMERIC); }, false},
      {"same concise type", [](TAppDesc &A) { A.SetConciseType(SQL_C_NUMERIC); }, false},
      {"same precision", [](TAppDesc &A) { A.SetPrecision(20); }, false},
      {"same octet length", [](TAppDesc &A) { A.SetOctetLength(19); }, false},
      {"another pointer", [](TAppDesc &A) { A.SetDataPtr(Buffer + 8); }, false},
      {"indicator", [](TAppDesc &A) { A.SetIndicatorPtr(Indicators); }, false},
      {"type", [](TAppDesc &A) { A.SetType(SQL_C_CHAR); }, true},
      {"SQL_C_DEFAULT again", [](TAppDesc &A) { A.SetType(SQL_C_DEFAULT); }, true},
      {"concise type", [](TAppDesc &A) { A.SetConciseType(SQL_C_DOUBLE); }, true},
      {"sub-code", [](TAppDesc &A) { A.SetDatetimeIntervalCode(2); }, true},
      {"length", [](TAppDesc &A) { A.SetLength(7); }, true},
      {"octet length of a fixed-size type", [](TAppDesc &A) { A.SetOctetLength(30); }, false},
      {"both lengths", [](TAppDesc &A) { A.SetExtendedLength(5, 6); }, true},
      {"precision", [](TAppDesc &A) { A.SetPrecision(21); }, true},
      {"scale", [](TAppDesc &A) { A.SetScale(2); }, true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Going through SQL_C_DEFAULT makes the next line a real type change, which brings back the
    // defaults that an earlier case may have altered, such as the scale.
    R.SetType(SQL_C_DEFAULT);
    R.SetConciseType(SQL_C_NUMERIC);
    R.SetPrecision(20);
    R.SetOctetLength(19);
    ASSERT_TRUE(R.SetDataPtr(Buffer));
    // The mark is cleared after the setup, so that what is read below can only come from the
    // change under test.
    R.SetChanged(false);
    C.Change(R);
    EXPECT_EQ(R.DataPtr() == nullptr, C.Unbinds);
    EXPECT_EQ(R.Changed(), C.Unbinds);
  }
  // A bound record takes a new pointer without a check, even when inconsistent.
  R.SetConciseType(SQL_C_SLONG);
  ASSERT_TRUE(R.SetDataPtr(Buffer));
  R.SetOctetLengthPtr(Indicators);
  ASSERT_TRUE(R.SetDataPtr(Buffer + 1));
  EXPECT_EQ(R.DataPtr(), Buffer + 1);
  // Interval precision is an interval record's change.
  R.SetConciseType(SQL_C_INTERVAL_SECOND);
  ASSERT_TRUE(R.SetDataPtr(Buffer));
  R.SetDatetimeIntervalPrecision(4);
  EXPECT_EQ(R.DataPtr(), nullptr);
}

// Types that are not numeric report themselves as unsigned, and so does BIT. GetUnsigned is the
// exact opposite of GetSigned, expressed as an ODBC boolean.
TEST(Descriptors, Signedness) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  D->SetCount(1);
  TIPDesc &R = D->GetIPItem(1);
  static const struct {
    SmallInt Concise;
    bool Signed;
  } Cases[] = {{SQL_INTEGER, true},  {SQL_TINYINT, true}, {SQL_DOUBLE, true},     {SQL_DECIMAL, true},
               {SQL_VARCHAR, false}, {SQL_BIT, false},    {SQL_TYPE_DATE, false}, {SQL_GUID, false}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Concise);
    R.SetConciseType(C.Concise);
    EXPECT_EQ(R.GetSigned(), C.Signed);
    EXPECT_EQ(R.GetUnsigned(), C.Signed ? SQL_FALSE : SQL_TRUE);
  }
}

// The address for a row is the bound pointer + row * step + the bind offset, with rows counted
// from 0. The same offset applies to the data, indicator and octet length pointers.
TEST(Descriptors, RowAddressing) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  D->SetCount(2);
  TAppDesc &R = D->GetAppItem(1);
  R.SetConciseType(SQL_C_SLONG);
  R.SetOctetLength(0);
  ASSERT_TRUE(R.SetDataPtr(Buffer));
  R.SetIndicatorPtr(Indicators);
  R.SetOctetLengthPtr(Indicators + 1);
  auto *Base = reinterpret_cast<char *>(Buffer);
  auto *Ind = reinterpret_cast<char *>(Indicators);

  // Column-wise: steps of the value size and of one SQLLEN.
  EXPECT_EQ(R.GetRowDataSkip(), 4);
  EXPECT_EQ(R.GetRowIndSkip(), 8);
  // Row 2 is 2 * 4 = 8 bytes on for the data and 2 * 8 = 16 bytes on for the indicator.
  EXPECT_EQ(R.GetDataPtrByRow(2), Base + 8);
  EXPECT_EQ(reinterpret_cast<char *>(R.GetIndicatorPtrByRow(2)), Ind + 16);
  SQLLEN Offset = 100;
  D->BindOffsetPtr = &Offset;
  EXPECT_EQ(R.GetDataPtrByRow(2), Base + 8 + 100);
  EXPECT_EQ(reinterpret_cast<char *>(R.GetIndicatorPtrByRow(2)), Ind + 16 + 100);
  // The octet length pointer was bound one SQLLEN into the array, which gives the extra 8 bytes.
  EXPECT_EQ(reinterpret_cast<char *>(R.GetOctetLengthPtrByRow(2)), Ind + 8 + 16 + 100);
  // The descriptor holds the address of the offset and not its value, so an application can move
  // all its buffers by changing one variable. Row 0 gives 0 * 4 + 4.
  Offset = 4;  // read at every call
  EXPECT_EQ(R.GetDataPtrByRow(0), Base + 4);

  // Row-wise: the row size is the step of every pointer.
  D->BindType = 24;
  EXPECT_EQ(R.GetDataPtrByRow(3), Base + 72 + 4);
  EXPECT_EQ(reinterpret_cast<char *>(R.GetIndicatorPtrByRow(3)), Ind + 72 + 4);

  // An unbound buffer stays unbound whatever the offset.
  TAppDesc &Unbound = D->GetAppItem(2);
  EXPECT_EQ(Unbound.GetDataPtrByRow(1), nullptr);
  EXPECT_EQ(Unbound.GetIndicatorPtrByRow(1), nullptr);
  EXPECT_EQ(Unbound.GetOctetLengthPtrByRow(1), nullptr);
}

// SetArraySize prepares the records for arrays of parameters. It corrects the octet length of
// fixed-size types, which column-wise binding depends on, and gives each record one indicator byte
// per row.
TEST(Descriptors, ParameterArraySize) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtAPD);
  D->SetCount(3);
  TAppDesc &Long = D->GetAppItem(1);
  TAppDesc &Text = D->GetAppItem(2);
  Long.SetConciseType(SQL_C_SLONG);
  Long.SetOctetLength(4);
  ASSERT_TRUE(Long.SetDataPtr(Buffer));
  // SetExtendedLength is used because it stores the 0 as it is. SetOctetLength would not leave a
  // wrong value on a fixed-size type.
  Long.SetExtendedLength(-1, 0);  // a wrong octet length (which unbinds)
  ASSERT_TRUE(Long.SetDataPtr(Buffer));
  ASSERT_EQ(Long.GetOctetLength(), 0);
  Text.SetConciseType(SQL_C_CHAR);
  Text.SetOctetLength(50);
  ASSERT_TRUE(Text.SetDataPtr(Buffer + 16));
  // The value 7 is only a marker that shows whether the array was kept or created again.
  Text.ArrayIndicators.assign(3, 7);

  D->SetArraySize(3);
  EXPECT_EQ(D->ArraySize, 3u);
  EXPECT_EQ(Long.GetOctetLength(), 4);  // the value size of the fixed-size type
  // The correction must not count as a change of the record, because that would unbind a buffer
  // the application has already supplied.
  EXPECT_EQ(Long.DataPtr(), Buffer);    // still bound
  EXPECT_EQ(Long.GetDataPtrByRow(1), reinterpret_cast<char *>(Buffer) + 4);
  EXPECT_EQ(Text.GetOctetLength(), 50);
  EXPECT_EQ(Long.ArrayIndicators, TBytes(3, 0));
  EXPECT_EQ(Text.ArrayIndicators, TBytes(3, 7));  // the right size: kept
  EXPECT_EQ(D->GetAppItem(3).ArrayIndicators, TBytes(3, 0));
  D->SetArraySize(1);
  // A size that differs discards the old contents. The array goes from three sevens to a single
  // zero and is not cut down to a single seven.
  EXPECT_EQ(Text.ArrayIndicators, TBytes(1, 0));
}

// Assign copies the header fields and the numbered records, then binds the copies to the same
// application buffers. The bookmark record is left out.
TEST(Descriptors, CopyApplicationDescriptor) {
  TDescFixture Fx;
  auto Ard = Fx.NewDescriptors(TODBCDescriptorType::dtARD);
  auto Custom = Fx.NewDescriptors(TODBCDescriptorType::dtCustom);
  SQLUSMALLINT Statuses[4];
  SQLLEN Offset = 0;
  SQLULEN Processed = 0;
  Ard->ArraySize = 4;
  Ard->RowsetSize = 3;
  Ard->ArrayStatusPtr = Statuses;
  Ard->BindOffsetPtr = &Offset;
  Ard->BindType = 32;
  Ard->RowsProcessedPtr = &Processed;
  Ard->SetCount(3);
  Ard->GetAppItem(1).SetConciseType(SQL_C_WCHAR);
  Ard->GetAppItem(1).SetOctetLength(42);
  // The pointer is set after the type and the length, since either of them would unbind the record
  // again.
  ASSERT_TRUE(Ard->GetAppItem(1).SetDataPtr(Buffer));
  Ard->GetAppItem(1).SetIndicatorPtr(Indicators);
  Ard->GetAppItem(1).SetOctetLengthPtr(Indicators + 1);
  Ard->GetAppItem(2).SetConciseType(SQL_C_NUMERIC);
  Ard->GetAppItem(2).SetPrecision(12);
  Ard->GetAppItem(2).SetScale(3);
  ASSERT_TRUE(Ard->GetAppItem(2).SetDataPtr(Buffer + 32));
  Ard->AllocBookmark();
  // The target starts with more records and another type, so the copy has to shrink it from 5 to 3
  // and overwrite record 1.
  Custom->SetCount(5);
  Custom->GetAppItem(1).SetConciseType(SQL_C_DOUBLE);

  ASSERT_TRUE(Custom->Assign(*Ard));
  EXPECT_EQ(Custom->Count(), 3);
  EXPECT_EQ(Custom->ArraySize, 4u);
  EXPECT_EQ(Custom->RowsetSize, 3u);
  EXPECT_EQ(Custom->ArrayStatusPtr, Statuses);
  EXPECT_EQ(Custom->BindOffsetPtr, &Offset);
  EXPECT_EQ(Custom->BindType, 32);
  EXPECT_EQ(Custom->RowsProcessedPtr, &Processed);
  EXPECT_EQ(Custom->Bookmark(), nullptr);
  for (Integer I = 1; I <= 3; ++I) {
    SCOPED_TRACE(I);
    const TAppDesc &S = Ard->GetAppItem(I);
    const TAppDesc &T = Custom->GetAppItem(I);
    // The records themselves are separate objects. Only the application memory they point to is
    // shared.
    EXPECT_NE(&S, &T);
    EXPECT_EQ(T.GetConciseType(), S.GetConciseType());
    EXPECT_EQ(T.GetOctetLength(), S.GetOctetLength());
    EXPECT_EQ(T.GetPrecision(), S.GetPrecision());
    EXPECT_EQ(T.GetScale(), S.GetScale());
    EXPECT_EQ(T.DataPtr(), S.DataPtr());
    EXPECT_EQ(T.IndicatorPtr(), S.IndicatorPtr());
    EXPECT_EQ(T.OctetLengthPtr(), S.OctetLengthPtr());
    EXPECT_EQ(T.GetInternalType(), S.GetInternalType());
    EXPECT_EQ(T.DefLength(), S.DefLength());
  }
  // Copying onto itself changes nothing.
  TAppDesc *First = &Custom->GetAppItem(1);
  ASSERT_TRUE(Custom->Assign(*Custom));
  EXPECT_EQ(&Custom->GetAppItem(1), First);
  EXPECT_EQ(First->DataPtr(), Buffer);
}

// A failed copy is not rolled back. The count and the records up to the failing one have already
// changed, so a caller that gets false has a partly filled target.
TEST(Descriptors, CopyStopsAtAnInconsistentRecord) {
  TDescFixture Fx;
  auto Ipd = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  auto Apd = Fx.NewDescriptors(TODBCDescriptorType::dtAPD);
  Ipd->SetCount(3);
  Ipd->GetIPItem(1).SetConciseType(SQL_INTEGER);
  Ipd->GetIPItem(1).SetName(u"p1");
  Ipd->GetIPItem(1).SetParameterType(SQL_PARAM_INPUT_OUTPUT);
  Ipd->GetIPItem(2).SetConciseType(SQL_DECIMAL);
  Ipd->GetIPItem(2).SetScale(40);  // beyond the largest scale
  Ipd->GetIPItem(3).SetConciseType(SQL_VARCHAR);

  // Onto an IPD: names and parameter types come along, types are resolved.
  auto Target = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  EXPECT_FALSE(Target->Assign(*Ipd));
  EXPECT_EQ(Target->Count(), 3);
  EXPECT_EQ(Target->GetIPItem(1).GetName(), u"p1");
  EXPECT_EQ(Target->GetIPItem(1).GetParameterType(), SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(Target->GetIPItem(1).GetInternalType(), dtInt32);
  // The fields are stored before the record is checked, so the scale of 40 that caused the failure
  // is visible in the target.
  EXPECT_EQ(Target->GetIPItem(2).GetScale(), 40);
  EXPECT_EQ(Target->GetIPItem(3).GetConciseType(), SQL_UNKNOWN_TYPE);  // not reached

  // Onto an APD the SQL codes are checked as C types: INTEGER is SQL_C_LONG, DECIMAL none.
  EXPECT_FALSE(Apd->Assign(*Ipd));
  EXPECT_EQ(Apd->GetAppItem(1).GetInternalType(), dtInt32);
}

// A statement must not keep a pointer to a freed descriptor. Freeing one finds its users and puts
// each back on its own ARD or APD, even when a statement uses the same descriptor for both.
TEST(Descriptors, FreeingAnExplicitDescriptorReturnsStatementsToTheirOwn) {
  TDescFixture Fx;
  TDescTestStatement &S1 = Fx.NewStatement();
  TDescTestStatement &S2 = Fx.NewStatement();
  TODBCDescriptors *Custom = Fx.Connection().CreateDescriptors();
  TODBCDescriptors *Other = Fx.Connection().CreateDescriptors();
  S1.SetARDs(Custom);
  S1.SetAPDs(Custom);
  S2.SetAPDs(Other);
  TODBCObject::Free(Custom);
  EXPECT_EQ(S1.GetARDs(), &S1.Ard());
  EXPECT_EQ(S1.GetAPDs(), &S1.Apd());
  EXPECT_EQ(S2.GetAPDs(), Other);  // another descriptor's users stay
}

// The fixture is held by pointer so that it can be destroyed in mid-test and the result examined
// afterwards. S and Early are dangling after the reset.
TEST(Descriptors, FreeingTheConnectionFreesDescriptorsBeforeTheStatementsUsingThem) {
  auto Fx = std::make_unique<TDescFixture>();
  TODBCDescriptors *Early = Fx->Connection().CreateDescriptors();  // freed first
  TDescTestStatement &S = Fx->NewStatement();
  S.SetARDs(Early);
  S.SetAPDs(Early);
  // The counter lives outside the statement because it is incremented during the teardown and read
  // once the statement is gone. The expected 2 is one reset for the ARD and one for the APD.
  Integer Resets = 0;
  S.Resets = &Resets;
  Fx.reset();            // frees the environment with everything under it
  EXPECT_EQ(Resets, 2);  // the statement was still alive and went back to its own
}

// Setting a null data pointer is what checks an IPD record and resolves its internal type. The
// result stays until a change to the description returns it to InternalTypeUnresolved.
TEST(Descriptors, ParameterRecordResolvesItsTypeOnce) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  D->SetCount(1);
  TIPDesc &R = D->GetIPItem(1);
  EXPECT_EQ(R.GetType(), SQL_UNKNOWN_TYPE);
  // Unresolved has a value of its own because 0 is a valid result, namely that of the unknown
  // type.
  EXPECT_EQ(R.GetInternalType(), InternalTypeUnresolved);
  EXPECT_TRUE(R.SetDataPtr(nullptr));  // the unknown type resolves to 0
  EXPECT_EQ(R.GetInternalType(), 0);

  R.SetConciseType(SQL_CHAR);
  EXPECT_EQ(R.GetInternalType(), InternalTypeUnresolved);
  R.SetLength(20);
  EXPECT_TRUE(R.SetDataPtr(nullptr));
  EXPECT_EQ(R.GetInternalType(), dtAStr);
  EXPECT_EQ(R.GetInternalSubType(), dtFixedChar);
  EXPECT_EQ(R.DefLength(), 20);

  // Resolved: the value block is kept until the next change, which also unresolves.
  R.TmpData().assign(32, 1);
  R.SetScale(3);  // not carried by CHAR: no change
  EXPECT_EQ(R.TmpData().size(), 32u);
  EXPECT_TRUE(R.SetDataPtr(nullptr));
  R.SetParameterType(SQL_PARAM_OUTPUT);
  EXPECT_EQ(R.GetInternalType(), InternalTypeUnresolved);
  EXPECT_TRUE(R.TmpData().empty());

  R.SetConciseType(SQL_NUMERIC);
  R.SetPrecision(70);
  // A failed check leaves the record unresolved, so after 70 is corrected to 18 the next call
  // tries again.
  EXPECT_FALSE(R.SetDataPtr(nullptr));
  EXPECT_EQ(R.GetInternalType(), InternalTypeUnresolved);
  R.SetPrecision(18);
  EXPECT_TRUE(R.SetDataPtr(nullptr));
  EXPECT_EQ(R.GetInternalType(), dtFMTBCD);
  EXPECT_EQ(R.DefLength(), 19);
  EXPECT_EQ(R.GetFixedPrecScale(), SQL_TRUE);

  EXPECT_EQ(R.GetUnnamed(), SQL_UNNAMED);
  R.SetName(u"amount");
  EXPECT_EQ(R.GetUnnamed(), SQL_NAMED);
  // SQL_NAMED cannot supply a name and leaves the stored one alone, whereas SQL_UNNAMED drops it.
  R.SetUnnamed(SQL_NAMED);
  EXPECT_EQ(R.GetName(), u"amount");
  R.SetUnnamed(SQL_UNNAMED);
  EXPECT_EQ(R.GetName(), u"");
  EXPECT_EQ(R.GetNullable(), SQL_NULLABLE);
}

TEST(Descriptors, BindParameterDescribesTheParameter) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  D->SetCount(1);
  TIPDesc &R = D->GetIPItem(1);
  // Numeric types take ColumnSize as precision and DecimalDigits as scale. Character types take
  // ColumnSize as length and BufferLength as octet length. Timestamps and intervals with seconds
  // use ColumnSize for both lengths and DecimalDigits as precision: 23 is the 19 characters up to
  // the seconds, the point and 3 digits.
  static const struct {
    SmallInt SqlType;
    SQLULEN ColumnSize;
    SmallInt DecimalDigits;
    SQLLEN BufferLength;
    SQLLEN Length;
    SQLLEN OctetLength;
    SmallInt Precision;
    SmallInt Scale;
  } Cases[] = {
      {SQL_DECIMAL, 12, 4, 0, 0, 0, 12, 4},
      {SQL_NUMERIC, 38, 32, 0, 0, 0, 38, 32},
      {SQL_DOUBLE, 15, 0, 8, 0, 0, 15, 0},
      {SQL_INTEGER, 10, 3, 4, 0, 0, 10, 0},
      {SQL_VARCHAR, 30, 0, 31, 30, 31, 0, 0},
      {SQL_CHAR, 5, 0, 100, 5, 100, 0, 0},
      {SQL_WVARCHAR, 30, 0, 62, 30, 62, 0, 0},
      {SQL_TYPE_TIMESTAMP, 23, 3, 16, 23, 23, 3, 0},
      {SQL_INTERVAL_DAY_TO_SECOND, 20, 5, 28, 20, 20, 5, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.SqlType);
    // One record serves all rows, so each call also has to clear what the previous type left, such
    // as the precision of INTEGER before VARCHAR.
    R.BindParameter(SQL_PARAM_INPUT, C.SqlType, C.ColumnSize, C.DecimalDigits, C.BufferLength);
    EXPECT_EQ(R.GetParameterType(), SQL_PARAM_INPUT);
    EXPECT_EQ(R.GetConciseType(), C.SqlType);
    EXPECT_EQ(R.GetLength(), C.Length);
    EXPECT_EQ(R.GetOctetLength(), C.OctetLength);
    EXPECT_EQ(R.GetPrecision(), C.Precision);
    EXPECT_EQ(R.GetScale(), C.Scale);
    EXPECT_TRUE(R.SetDataPtr(nullptr));
  }
}

// DecimalDigits is validated before anything is written, so a refused call leaves the record
// exactly as it was.
TEST(Descriptors, BindParameterRefusesDecimalDigitsOutOfRange) {
  TDescFixture Fx;
  auto D = Fx.NewDescriptors(TODBCDescriptorType::dtIPD);
  D->SetCount(1);
  TIPDesc &R = D->GetIPItem(1);
  // The baseline differs from the refused calls in parameter type, precision and scale, so that a
  // partial write would show up.
  R.BindParameter(SQL_PARAM_INPUT, SQL_DECIMAL, 10, 2, 0);
  ASSERT_TRUE(R.SetDataPtr(nullptr));
  // For these types DecimalDigits is a scale and must lie in 0..32. A value of 64 is therefore
  // refused although it would pass as a precision, and 33 is the first value above the limit.
  static const struct {
    SmallInt SqlType;
    SmallInt DecimalDigits;
  } Cases[] = {{SQL_DECIMAL, 70}, {SQL_DECIMAL, 64}, {SQL_NUMERIC, 33}, {SQL_FLOAT, -1}, {SQL_REAL, 32767}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.SqlType << "," << C.DecimalDigits);
    try {
      R.BindParameter(SQL_PARAM_OUTPUT, C.SqlType, 20, C.DecimalDigits, 0);
      ADD_FAILURE() << "no exception";
    } catch (const EODBCError &E) {
      EXPECT_EQ(E.State(), TSQLState::ssHY104);
    }
    // Nothing changed: the earlier description stands, resolved.
    EXPECT_EQ(R.GetParameterType(), SQL_PARAM_INPUT);
    EXPECT_EQ(R.GetConciseType(), SQL_DECIMAL);
    EXPECT_EQ(R.GetPrecision(), 10);
    EXPECT_EQ(R.GetScale(), 2);
    // A type that is still resolved shows that the refused call did not even mark the record as
    // changed.
    EXPECT_EQ(R.GetInternalType(), dtFMTBCD);
  }
  // Types without a scale ignore DecimalDigits.
  R.BindParameter(SQL_PARAM_INPUT, SQL_VARCHAR, 10, 70, 11);
  EXPECT_EQ(R.GetScale(), 0);
}

}  // namespace
}  // namespace qn
