/*
 * Pins the size, classification and date conversion rules of TDataClass with literal expected
 * values. A table runs the predicates over the type codes at one data length, and a small subclass
 * shows that the shared-object and complex answers follow the virtual object predicate. The last
 * test passes one moment through the date forms in both directions. Its eight-byte buffers hold a
 * plain double, so reads and writes are checked through Marshal and not against each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rowstore/DataClass.h"
#include "rowstore/Marshal.h"
#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

TEST(DataClassTest, BufferSizesAndPredicatesOfEveryCode) {
  struct Case {
    Word Code;
    Integer Size;  // for DataLen 5
    bool Blob, Complex, ValueLen;
  };
  // With DataLen 5 an 8-bit text needs 2 + 5 + 1 = 8 bytes, a UTF-16 text 2 + 5 * 2 + 2 = 14, and
  // dtBytes 2 + 5 = 7 because it has no terminator. Codes without a size of their own, such as 0,
  // 100, 160 and 1000, must still answer 8.
  static const Case Cases[] = {
      {0, 8, false, false, false},
      {dtAStr, 8, false, false, true},
      {dtExtAStr, 10, false, true, true},
      {dtWStr, 14, false, false, true},
      {dtExtWStr, 10, false, true, true},
      {dtFixedChar, 8, false, false, true},
      {dtFixedWideChar, 8, false, false, true},
      {dtInt8, 2, false, false, false},
      {dtInt16, 2, false, false, false},
      {dtInt32, 4, false, false, false},
      {dtInt64, 8, false, false, false},
      {dtUInt8, 2, false, false, false},
      {dtUInt16, 2, false, false, false},
      {dtUInt32, 4, false, false, false},
      {dtUInt64, 8, false, false, false},
      {dtSingle, 4, false, false, false},
      {dtFloat, 8, false, false, false},
      {dtExtended, 8, false, false, false},
      {dtCurrency, 8, false, false, false},
      {dtBCD, 8, false, false, false},
      {dtFMTBCD, 34, false, false, false},
      {dtDate, 8, false, false, false},
      {dtTime, 8, false, false, false},
      {dtDateTime, 8, false, false, false},
      {dtSQLTimeStamp, 16, false, false, false},
      {dtSQLTimeStampOffset, 20, false, false, false},
      {dtBool, 2, false, false, false},
      {dtBytes, 7, false, false, true},
      {dtVarBytes, 7, false, false, true},
      {dtExtBytes, 8, false, false, false},
      {dtExtVarBytes, 10, false, true, true},
      {dtBlob, 8, true, true, false},
      {dtMemo, 8, true, true, false},
      {dtWideMemo, 8, true, true, false},
      {dtVariant, 8, false, true, false},
      {dtObject, 8, false, false, false},
      {dtObjectKind36, 8, false, false, false},
      {dtArray, 8, false, false, false},
      {dtObjectKind38, 8, false, false, false},
      {dtGuid, 41, false, false, true},
      {dtCursor, 8, false, false, false},
      {100, 8, false, false, false},
      {dtODBCDate, 6, false, false, false},
      {dtODBCTime, 6, false, false, false},
      {dtODBCNumeric, 19, false, false, false},
      {dtODBCDecimal, 19, false, false, false},
      {dtODBCGuid, 16, false, false, false},
      {dtODBCBit, 1, false, false, false},
      {160, 8, false, false, false},
      {1000, 8, false, false, false},
  };
  const TDataClass &C = TDataClass::Instance();
  for (const auto &K : Cases) {
    SCOPED_TRACE(K.Code);
    EXPECT_EQ(C.GetBufferSize(K.Code, 5), K.Size);
    EXPECT_EQ(C.IsBlobDataType(K.Code), K.Blob);
    // False for every row, dtObject included, because the base class keeps no objects. The
    // shared-object answer therefore equals the blob column here.
    EXPECT_FALSE(C.IsObjectDataType(K.Code));
    EXPECT_EQ(C.IsSharedObjectDataType(K.Code), K.Blob);
    EXPECT_EQ(C.IsComplexDataType(K.Code), K.Complex);
    EXPECT_EQ(C.HasValueLen(K.Code), K.ValueLen);
  }
  // An empty text still has its length word and terminator; the fixed kinds keep no text.
  EXPECT_EQ(C.GetBufferSize(dtAStr, 0), 3);
  EXPECT_EQ(C.GetBufferSize(dtWStr, 0), 4);
  EXPECT_EQ(C.GetBufferSize(dtFixedChar, 100), 8);
}

// A record-set class that keeps objects widens the shared-object and complex predicates.
class TObjectKeepingClass : public TDataClass {
 public:
  // Only dtObject is claimed, which leaves dtArray as the counter-example in the test below.
  bool IsObjectDataType(Word DataType) const noexcept override { return DataType == dtObject; }
};

TEST(DataClassTest, DerivedPredicatesFollowTheOverride) {
  TObjectKeepingClass C;
  EXPECT_TRUE(C.IsSharedObjectDataType(dtObject));
  EXPECT_TRUE(C.IsComplexDataType(dtObject));
  EXPECT_FALSE(C.IsComplexDataType(dtArray));
}

TEST(DataClassTest, DateFormsInAndOutOfTheBuffer) {
  const TDataClass &C = TDataClass::Instance();
  // 2024-02-29 13:14:15.678
  const TDateTime Value = EncodeDateTime(2024, 2, 29, 13, 14, 15, 678);
  // Day counts from the time stamp's origin, not from the TDateTime origin: 2024-02-29 is
  // TDateTime day 45351, so Day is 45351 + 693594 = 738945. MSec is 47655678, the milliseconds
  // since midnight.
  const Integer Day = DateTimeToTimeStamp(Value).Date;
  const Integer MSec = ((13 * 60 + 14) * 60 + 15) * 1000 + 678;
  uint8_t Buf[8];
  Marshal::WriteDouble(Buf, Value);

  double D = 0;
  C.GetDateFromBuf(Buf, &D, false, TDateFormat::dfDateTime);
  EXPECT_EQ(D, Value);
  C.GetDateFromBuf(Buf, &D, false, TDateFormat::dfMSecs);
  // The day and time parts are folded into one count, 738945 * 86400000 + 47655678. That is well
  // below 2^53, so the double holds it exactly and an equality check is fair.
  EXPECT_EQ(D, double(Day) * MSecsPerDay + MSec);
  Integer I = 0;
  C.GetDateFromBuf(Buf, &I, false, TDateFormat::dfTime);
  EXPECT_EQ(I, MSec);
  C.GetDateFromBuf(Buf, &I, false, TDateFormat::dfDate);
  EXPECT_EQ(I, Day);
  EXPECT_EQ(DateDelta, 693594);

  uint8_t Out[8];
  const double MSecs = double(Day) * MSecsPerDay + MSec + 0.4;  // rounds to the millisecond
  C.PutDateToBuf(Out, &MSecs, false, TDateFormat::dfMSecs);
  // The tolerance of 1e-9 day is about 0.09 ms, while the added 0.4 ms is about 4.6e-9 day. A
  // write that kept the fraction would fail here.
  EXPECT_NEAR(Marshal::ReadDouble(Out), Value, 1e-9);
  C.PutDateToBuf(Out, &MSec, false, TDateFormat::dfTime);
  EXPECT_NEAR(Marshal::ReadDouble(Out), double(MSec) / MSecsPerDay, 1e-15);
  C.PutDateToBuf(Out, &Day, false, TDateFormat::dfDate);
  EXPECT_EQ(Marshal::ReadDouble(Out), std::floor(Value));
  C.PutDateToBuf(Out, &Value, false, TDateFormat::dfDateTime);
  EXPECT_EQ(Marshal::ReadDouble(Out), Value);
  // Out still holds Value from the call before, so reading 0.0 proves that a form outside the
  // enumeration writes a zero and does not just leave the buffer as it was.
  C.PutDateToBuf(Out, &Value, false, static_cast<TDateFormat>(9));
  EXPECT_EQ(Marshal::ReadDouble(Out), 0.0);

  // NaN has no day number, so the read has to raise an error before any integer is delivered.
  Marshal::WriteDouble(Buf, std::nan(""));
  EXPECT_THROW(C.GetDateFromBuf(Buf, &I, false, TDateFormat::dfDate), EConvertError);
}

}  // namespace
}  // namespace qn
