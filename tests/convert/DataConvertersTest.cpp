/*
 * Checks the pieces that the converters build on: the texts for conversion statuses, the functions
 * that derive a destination size from a source size, and the fixed-width copy routines. The tests
 * are independent, and apart from the error messages each runs a table of cases through one kind
 * of function. The copy routines are called through a TConvertInfo, as any converter is, with its
 * remaining fields set so that a change to them would show.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "convert/DataConverters.h"

namespace qn {
namespace {

TEST(ConvertStatus, Messages) {
  struct Case {
    TConvertStatus Status;
    const char16_t *Expected;
  };
  static const Case Cases[] = {
      {TConvertStatus::csSuccess, u""},
      {TConvertStatus::csBinaryTruncated, u"Binary value is too long: X"},
      {TConvertStatus::csStringTruncated, u"String value is too long: X"},
      {TConvertStatus::csDataTruncated, u"Date or time value was truncated: X"},
      {TConvertStatus::csFractionTruncated, u"Fractional part was truncated: X"},
      {TConvertStatus::csInvalidBinaryValue, u"Invalid binary value: X"},
      {TConvertStatus::csInvalidBlobValue, u"Invalid blob value: X"},
      {TConvertStatus::csInvalidDataMapping, u"Value can't be converted: X"},
      {TConvertStatus::csInvalidValueScale, u"X has invalid scale"},
      {TConvertStatus::csValueOverflow, u"Value is too long: X"},
      {TConvertStatus::csValueOutOfRange, u"Value is out of range: X"},
      {TConvertStatus::csInvalidBooleanValue, u"X is an invalid boolean value"},
      {TConvertStatus::csInvalidGUIDValue, u"X is an invalid GUID value"},
      {TConvertStatus::csInvalidIntervalValue, u"X is an invalid Interval value"},
      {TConvertStatus::csInvalidDateTimeValue, u"X is an invalid date or time value"},
      {TConvertStatus::csInvalidSQLTimeStampValue, u"X is an invalid SQLTimeStamp value"},
      {TConvertStatus::csInvalidIntegerValue, u"X is an invalid integer value"},
      {TConvertStatus::csInvalidNumericValue, u"X is an invalid numeric value"},
  };
  // Ties the table to the enumeration, so a new status breaks the build until a row is added here.
  // It compares only the number of rows, not whether each status appears.
  static_assert(std::size(Cases) == ConvertStatusCount);
  static_assert(sizeof(TConvertStatus) == 1);
  for (const auto &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Status));
    EXPECT_EQ(ConvertStatusMessage(C.Status, u"X"), C.Expected);
  }
  EXPECT_EQ(ConvertStatusMessage(TConvertStatus::csInvalidValueScale, u"12.345"), u"12.345 has invalid scale");
}

TEST(ConvertStatus, MappingErrorMessage) {
  const EDataMappingError E(u"PRICE", TConvertStatus::csValueOutOfRange, u"70000");
  EXPECT_EQ(E.Message(), u"Field: PRICE\r\nValue is out of range: 70000");
  // The conversion is checked by the compiler: a handler for the base type also catches field
  // errors.
  const EDataTypeMappingError *Base = &E;
  EXPECT_NE(Base, nullptr);
  EXPECT_EQ(EDataTypeMappingError().Message(), u"Unexpected data type mapping error");
}

TEST(SizeConverters, Results) {
  using S = TSizeConverters;
  struct Case {
    TCalcSizeFunc Func;
    Integer In, Out;
  };
  // Halving drops the remainder, so 7 gives 3. It also works on the unsigned bit pattern: -2 is
  // 0xFFFFFFFE, and shifted right by one it becomes 0x7FFFFFFF, where a signed division would give
  // -1. CopySize passes -1 through unchanged.
  static const Case Cases[] = {
      {&S::CopySize, 17, 17},         {&S::CopySize, -1, -1},   {&S::SizeX2, 7, 14}, {&S::SizeDiv2, 7, 3},
      {&S::SizeDiv2, -2, 0x7FFFFFFF}, {&S::Size0, 99, 0},       {&S::Size20, 1, 20}, {&S::Size32, 1, 32},
      {&S::GuidSize, 0, 38},          {&S::GuidSize, 1000, 38},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(C.Func(C.In), C.Out);
  }
}

TEST(CopyConverters, CopyExactlyTheirWidthAndNothingElse) {
  struct Case {
    TConvertProcedure Func;
    size_t Width;
  };
  static const Case Cases[] = {
      {&TDataConverters::CopyByte, 1},  {&TDataConverters::CopyInt16, 2}, {&TDataConverters::CopyInt32, 4},
      {&TDataConverters::CopyInt64, 8}, {&TDataConverters::CopyPtr, 8},
  };
  // Unaligned addresses: the record buffers are packed.
  alignas(8) std::array<Byte, 17> Source{};
  // The bytes run from 0xA0 to 0xB0, so none equals the 0x55 filler and a stray write into the
  // destination can't go unnoticed.
  for (size_t I = 0; I < Source.size(); ++I) {
    Source[I] = static_cast<Byte>(0xA0 + I);
  }
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Width);
    std::array<Byte, 17> Dest;
    Dest.fill(0x55);
    TConvertInfo Info;
    // An offset of 1 from an 8-byte aligned array is misaligned for the wider copies. With a width
    // of 2, bytes 0xA1 and 0xA2 must land in Dest[3] and Dest[4], leaving Dest[2] and Dest[5] as
    // guards.
    Info.Source = Source.data() + 1;
    Info.Dest = Dest.data() + 3;
    Info.SourceLen = 11;
    Info.DestLen = 12;
    // The copy must ignore these offsets: applying the source offset would start at 0xA3 and fail
    // the comparison below.
    Info.SourceOffset = 2;
    Info.DestOffset = 4;
    Info.IgnoreConvertErrors = true;
    EXPECT_EQ(C.Func(Info), TConvertStatus::csSuccess);
    EXPECT_EQ(std::memcmp(Dest.data() + 3, Source.data() + 1, C.Width), 0);
    EXPECT_EQ(Dest[2], 0x55);
    EXPECT_EQ(Dest[3 + C.Width], 0x55);
    EXPECT_EQ(Info.SourceLen, 11);
    EXPECT_EQ(Info.DestLen, 12);
    EXPECT_EQ(Info.SourceOffset, 2);
    EXPECT_EQ(Info.DestOffset, 4);
  }
}

}  // namespace
}  // namespace qn
