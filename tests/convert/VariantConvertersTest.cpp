/*
 * Runs the converters that take a variant as source and checks the status, the bytes written and
 * the lengths handed back in TConvertInfo. The usual path is to put a value into a TVariantCell,
 * build an Info that points at the cell's slot and at a target, call the converter and inspect the
 * target. The tests are grouped by target: integers and booleans, floating point and decimals,
 * dates, text, and raw bytes or blobs. Many cases come with and without Ignore, which decides
 * whether a failed conversion still writes a substitute value.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <limits>
#include <vector>

#include "convert/DataConverters.h"
#include "convert/support/ConvertCells.h"
#include "convert/support/ConverterTestSupport.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

using test::TBlobCell;
using test::TDestBuffer;
using test::THeapCell;
using test::TVariantCell;
using Bytes = std::vector<Byte>;

constexpr auto OK = TConvertStatus::csSuccess;

// DestLen comes last and defaults to 0, as numeric and date targets have a fixed width and mostly
// need no length. The Info points at the cell's slot, so a later SetValue on the same cell is seen
// by an Info built earlier.
TConvertInfo InfoFor(TVariantCell &Source, void *Dest, bool Ignore, Integer DestLen = 0) {
  return test::Info(Source.Slot(), Dest, DestLen, Ignore);
}

// A failed conversion leaves the target alone without Ignore. With Ignore it writes either the
// nearest limit, as 300 gives 127 for Int8 and -40000 gives -32768 for Int16, or 0 when the value
// cannot be read as a number at all.
TEST(VariantConverters, NumbersAndBooleansThroughTheVariantReaders) {
  struct Case {
    TConvertProcedure Converter;
    Variant Value;
    bool Ignore;
    TConvertStatus Status;
    Int64 Written;  // in the target's width; unused when nothing is written
  };
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The text "12.5" and the currency
  // 25000, which is 2.5 with four decimals, follow the same rule and give 12 and 2. Int32 does not
  // clamp 5000000000: it reports an invalid integer and writes 0, while UInt32 clamps the same
  // value to 4294967295.
  const Case Cases[] = {
      {&TDataConverters::VariantToInt8, Variant(Int64{300}), false, TConvertStatus::csValueOutOfRange, 0},
      {&TDataConverters::VariantToInt8, Variant(Int64{300}), true, TConvertStatus::csValueOutOfRange, 127},
      {&TDataConverters::VariantToUInt8, Variant(-3), true, TConvertStatus::csValueOutOfRange, 0},
      {&TDataConverters::VariantToInt16, Variant(-40000), true, TConvertStatus::csValueOutOfRange, -32768},
      {&TDataConverters::VariantToInt32, Variant(Int64{5000000000}), false, TConvertStatus::csInvalidIntegerValue, 0},
      {&TDataConverters::VariantToInt32, Variant(Int64{5000000000}), true, TConvertStatus::csInvalidIntegerValue, 0},
      {&TDataConverters::VariantToInt32, Variant(2.5), false, OK, 2},
      {&TDataConverters::VariantToInt32, Variant(3.5), false, OK, 4},
      {&TDataConverters::VariantToInt32, Variant(u"$1F"), false, OK, 31},
      {&TDataConverters::VariantToInt32, Variant("12.5"), false, OK, 12},
      {&TDataConverters::VariantToInt32, Variant(u"nope"), true, TConvertStatus::csInvalidIntegerValue, 0},
      {&TDataConverters::VariantToUInt32, Variant(Int64{-1}), true, TConvertStatus::csValueOutOfRange, 0},
      {&TDataConverters::VariantToUInt32, Variant(Int64{5000000000}), true, TConvertStatus::csValueOutOfRange,
       4294967295},
      {&TDataConverters::VariantToInt64, Variant::Null(), false, TConvertStatus::csInvalidIntegerValue, 0},
      {&TDataConverters::VariantToInt64, Variant(), false, OK, 0},
      {&TDataConverters::VariantToInt64, Variant::FromCurrency(25000), false, OK, 2},
      {&TDataConverters::VariantToInt16, Variant(true), false, OK, -1},
      {&TDataConverters::VariantToUInt64, Variant(true), false, OK, -1},  // 18446744073709551615
      {&TDataConverters::VariantToUInt64, Variant(-1), true, TConvertStatus::csInvalidIntegerValue, 0},
      {&TDataConverters::VariantToBool, Variant(u"TRUE"), false, OK, -1},
      {&TDataConverters::VariantToBool, Variant(0.0), false, OK, 0},
      {&TDataConverters::VariantToBool, Variant(u"maybe"), true, TConvertStatus::csInvalidBooleanValue, 0},
      {&TDataConverters::VariantToBool, Variant::Null(), false, TConvertStatus::csInvalidBooleanValue, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "type " << C.Value.VarType() << " ignore " << C.Ignore);
    TVariantCell Source;
    Source.SetValue(C.Value);
    TDestBuffer Dest;
    TConvertInfo Info = InfoFor(Source, Dest.Bytes, C.Ignore);
    EXPECT_EQ(C.Converter(Info), C.Status);
    // Nothing may have been written in this case, so the Written column is not looked at.
    if (C.Status != OK && !C.Ignore) {
      EXPECT_TRUE(Dest.Untouched());
      continue;
    }
    // The converter decides how wide the target is, so the result is read back with that type.
    // Where Untouched gets an argument, it is the width just read, which catches a converter that
    // writes too many bytes.
    if (C.Converter == &TDataConverters::VariantToInt8) {
      EXPECT_EQ(Dest.As<ShortInt>(), C.Written);
      EXPECT_TRUE(Dest.Untouched(1));
    } else if (C.Converter == &TDataConverters::VariantToUInt8) {
      EXPECT_EQ(Dest.As<Byte>(), C.Written);
    } else if (C.Converter == &TDataConverters::VariantToInt16 || C.Converter == &TDataConverters::VariantToBool) {
      // Booleans are two bytes wide like Int16, with true stored as -1.
      EXPECT_EQ(Dest.As<SmallInt>(), C.Written);
      EXPECT_TRUE(Dest.Untouched(2));
    } else if (C.Converter == &TDataConverters::VariantToInt32) {
      EXPECT_EQ(Dest.As<Integer>(), C.Written);
    } else if (C.Converter == &TDataConverters::VariantToUInt32) {
      // The table holds Int64, so the expected value is cast to compare unsigned with unsigned.
      EXPECT_EQ(Dest.As<Cardinal>(), static_cast<Cardinal>(C.Written));
      EXPECT_TRUE(Dest.Untouched(4));
    } else {
      // Both 64-bit converters end up here. The unsigned result 18446744073709551615 has the same
      // bits as -1, which is why the table can hold it.
      EXPECT_EQ(Dest.As<Int64>(), C.Written);
    }
  }
}

TEST(VariantConverters, FloatingPointAndDecimals) {
  TVariantCell Source;
  TDestBuffer Dest;
  Source.SetValue(Variant(u"1.5"));
  TConvertInfo Info = InfoFor(Source, Dest.Bytes, false);
  EXPECT_EQ(TDataConverters::VariantToFloat(Info), OK);
  EXPECT_EQ(Dest.As<double>(), 1.5);
  EXPECT_EQ(TDataConverters::VariantToSingle(Info), OK);
  EXPECT_EQ(Dest.As<float>(), 1.5f);
  // Beyond the single range: an infinity, no status.
  Source.SetValue(Variant(1e300));
  // The Info still points at the same slot, so it now reads 1e300.
  EXPECT_EQ(TDataConverters::VariantToSingle(Info), OK);
  EXPECT_EQ(Dest.As<float>(), std::numeric_limits<float>::infinity());
  Source.SetValue(Variant(u"x"));
  // Ignore is on from here until Info is built again, so the failing conversions below still write
  // a value.
  Info = InfoFor(Source, Dest.Bytes, true);
  EXPECT_EQ(TDataConverters::VariantToExtended(Info), TConvertStatus::csInvalidNumericValue);
  EXPECT_EQ(Dest.As<double>(), 0.0);

  // dtBCD as the floating-point converters store it.
  Source.SetValue(Variant(1.23456));
  // The value is stored as an integer scaled by 10000 and is cut, not rounded: 1.23456 becomes
  // 12345, where rounding would give 12346.
  EXPECT_EQ(TDataConverters::VariantToBCD(Info), TConvertStatus::csFractionTruncated);
  EXPECT_EQ(Dest.As<Int64>(), 12345);
  Source.SetValue(Variant(1e20));
  EXPECT_EQ(TDataConverters::VariantToBCD(Info), TConvertStatus::csValueOutOfRange);
  // 1e20 times 10000 does not fit in 64 bits, so the result stops at a limit. Divided by 10000 it
  // stands for the whole number 922337203685477.
  EXPECT_EQ(Dest.As<Int64>(), 9223372036854770000);
  Source.SetValue(Variant::Null());
  EXPECT_EQ(TDataConverters::VariantToBCD(Info), TConvertStatus::csInvalidNumericValue);
  EXPECT_EQ(Dest.As<Int64>(), 0);
  Source.SetValue(Variant(12.25));
  EXPECT_EQ(TDataConverters::VariantToFMTBCD(Info), OK);
  EXPECT_EQ(BcdToStr(Dest.As<TBcd>()), u"12.25");
  Info = InfoFor(Source, Dest.Bytes, false);
  Info.DestLen = 4;
  // One decimal is allowed but 12.25 has two, so the value is refused for its scale.
  Info.DestScale = 1;
  EXPECT_EQ(TDataConverters::VariantToFMTBCD(Info), TConvertStatus::csInvalidValueScale);
  Source.SetValue(Variant::Null());
  // Dest has been written to by now, so checking that nothing is written takes a fresh buffer.
  TDestBuffer Untouched;
  Info = InfoFor(Source, Untouched.Bytes, false);
  EXPECT_EQ(TDataConverters::VariantToFMTBCD(Info), TConvertStatus::csInvalidNumericValue);
  EXPECT_TRUE(Untouched.Untouched());
}

// Numbers in strings are read the same way whatever the host locale says.
TEST(VariantConverters, NoHostLocale) {
  const char *Saved = std::setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that the first one
  // returned.
  const std::string Restore = Saved != nullptr ? Saved : "C";
  // French is tried when German is missing. Both write a decimal comma, so a converter that
  // followed the host locale would misread "2.75" or print "2,75".
  const bool Switched =
      std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr || std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
  TVariantCell Source;
  TDestBuffer Dest;
  Source.SetValue(Variant(u"2.75"));
  TConvertInfo Info = InfoFor(Source, Dest.Bytes, false);
  EXPECT_EQ(TDataConverters::VariantToFloat(Info), OK);
  EXPECT_EQ(Dest.As<double>(), 2.75);
  Source.SetValue(Variant(2.75));
  Info = InfoFor(Source, Dest.Bytes, false, 10);
  EXPECT_EQ(TDataConverters::VariantToAStr(Info), OK);
  // Five bytes are compared: the four characters and the terminating zero.
  EXPECT_EQ(Dest.Ansi(0, 5), AnsiString("2.75\0", 5));
  // The locale belongs to the whole process, so it is put back before GTEST_SKIP, which returns
  // from the test.
  std::setlocale(LC_ALL, Restore.c_str());
  if (!Switched) {
    GTEST_SKIP() << "no de_DE or fr_FR locale installed (Debian locales-all): checked under the C locale only";
  }
}

TEST(VariantConverters, DatesAndTimes) {
  // The time stamps with an offset depend on the local zone. The pin must live until the last of
  // them has been converted.
  const test::TPinnedUtcOffset Zone(-330);  // -5:30
  struct Case {
    TConvertProcedure Converter;
    Variant Value;
    bool Ignore;
    TConvertStatus Status;
  };
  const Variant Noon = Variant::FromDate(44197.5);  // 2021-01-01 12:00
  const Case Cases[] = {
      {&TDataConverters::VariantToDate, Noon, false, TConvertStatus::csDataTruncated},
      {&TDataConverters::VariantToDate, Noon, true, TConvertStatus::csDataTruncated},
      {&TDataConverters::VariantToDate, Variant::FromDate(44197), false, OK},
      {&TDataConverters::VariantToTime, Noon, false, TConvertStatus::csDataTruncated},
      {&TDataConverters::VariantToTime, Noon, true, TConvertStatus::csDataTruncated},
      {&TDataConverters::VariantToTime, Variant(0.75), false, OK},
      {&TDataConverters::VariantToDate, Variant::Null(), true, TConvertStatus::csInvalidDateTimeValue},
      {&TDataConverters::VariantToDateTime, Variant(u"x"), true, TConvertStatus::csInvalidDateTimeValue},
      {&TDataConverters::VariantToSQLTimeStamp, Variant::FromDate(44197.5 + 0.0000001), false, OK},
      {&TDataConverters::VariantToSQLTimeStampOffset, Variant::Null(), true, TConvertStatus::csInvalidDateTimeValue},
  };
  // Moves a day number counted from 1899-12-30 to one where 0001-01-01 is day 1: 2021-01-01 is
  // 693594 + 44197 = 737791.
  const Integer Day = 693594 + 44197;
  // Runs parallel to the first seven rows of Cases, so a row added among them needs an entry here
  // too. The zeros at indexes 0 and 3 are not compared, as those rows fail without Ignore. Times
  // are milliseconds since midnight: half a day is 43200000, and 0.75 of a day is 18 hours or
  // 64800000.
  const Integer Expected[] = {0, Day, Day, 0, 43200000, 64800000, 0};
  for (size_t I = 0; I < std::size(Cases); ++I) {
    const Case &C = Cases[I];
    SCOPED_TRACE(I);
    TVariantCell Source;
    Source.SetValue(C.Value);
    TDestBuffer Dest;
    TConvertInfo Info = InfoFor(Source, Dest.Bytes, C.Ignore);
    EXPECT_EQ(C.Converter(Info), C.Status);
    if (C.Status != OK && !C.Ignore) {
      EXPECT_TRUE(Dest.Untouched());
    } else if (I < std::size(Expected)) {
      EXPECT_EQ(Dest.As<Integer>(), Expected[I]);
    } else if (C.Converter == &TDataConverters::VariantToDateTime) {
      EXPECT_EQ(Dest.As<double>(), 0.0);
    } else if (C.Converter == &TDataConverters::VariantToSQLTimeStamp) {
      // Fractions in whole milliseconds.
      EXPECT_EQ(Dest.As<TSQLTimeStamp>(), (TSQLTimeStamp{2021, 1, 1, 12, 0, 0, 9000000}));
    } else {
      // The substitute for Null is day zero, 1899-12-30, and it still carries the pinned offset.
      // The sign sits on the hours alone: -5 and 30.
      EXPECT_EQ(Dest.As<TSQLTimeStampOffset>(), (TSQLTimeStampOffset{1899, 12, 30, 0, 0, 0, 0, -5, 30}));
    }
  }
  TVariantCell Source;
  Source.SetValue(Noon);
  TDestBuffer Dest;
  TConvertInfo Info = InfoFor(Source, Dest.Bytes, false);
  EXPECT_EQ(TDataConverters::VariantToDateTime(Info), OK);
  // A date with time is a double holding milliseconds: the day number times 86400000 plus the time
  // of day.
  EXPECT_EQ(Dest.As<double>(), static_cast<double>(Day) * 86400000.0 + 43200000.0);
  EXPECT_EQ(TDataConverters::VariantToSQLTimeStampOffset(Info), OK);
  // The clock time stays at 12:00, so the offset is attached and the time is not shifted by it.
  EXPECT_EQ(Dest.As<TSQLTimeStampOffset>(), (TSQLTimeStampOffset{2021, 1, 1, 12, 0, 0, 0, -5, 30}));
  // A day before 0001-01-01 has no time stamp: the conversion error the run time raises.
  Source.SetValue(Variant::FromDate(-700000));
  // Day -700000 gives 693594 - 700000 = -6406, which lies before day 1. The exception comes even
  // though statuses are the usual way to report errors, while VariantToDate below returns a status
  // for the same value.
  EXPECT_THROW(TDataConverters::VariantToSQLTimeStamp(Info), EConvertError);
  EXPECT_EQ(TDataConverters::VariantToDate(Info), TConvertStatus::csInvalidDateTimeValue);
}

TEST(VariantConverters, TextTargets) {
  TVariantCell Source;
  TDestBuffer Dest;
  Source.SetValue(Variant::Null());
  TConvertInfo Info = InfoFor(Source, Dest.Bytes, false, 10);
  EXPECT_EQ(TDataConverters::VariantToAStr(Info), OK);
  // Null gives the empty text with status OK: the terminator is written and the length comes back
  // as 0.
  EXPECT_EQ(Dest.Bytes[0], 0);
  EXPECT_EQ(Info.DestLen, 0);

  Source.SetValue(Variant(Int64{-12345}));
  Info = InfoFor(Source, Dest.Bytes, false, 5);
  // Skips the minus sign. The five digits left fill DestLen exactly, and the terminator goes
  // behind them, so the target needs room for DestLen + 1 units.
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::VariantToWStr(Info), OK);
  EXPECT_EQ(Dest.Wide(0, 6), String(u"12345\0", 6));
  EXPECT_EQ(Info.SourceLen, 5);
  Info = InfoFor(Source, Dest.Bytes, false, 3);
  Info.SourceOffset = 1;
  // Five digits remain for three places. DestLen comes back as the limit of 3 although Ignore is
  // off.
  EXPECT_EQ(TDataConverters::VariantToWStr(Info), TConvertStatus::csStringTruncated);
  EXPECT_EQ(Info.DestLen, 3);

  TStringHeap Heap;
  THeapCell HeapCell(Heap);
  Source.SetValue(Variant(u"h\u00e9"));
  Info = InfoFor(Source, HeapCell.Slot(), false, 10);
  // Must be the heap that the cell was built with, since the converter and the cell share the
  // buffer in the slot.
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::VariantToExtAStr(Info), OK);
  EXPECT_EQ(HeapCell.Ansi(4), AnsiString("h\xc3\xa9\0", 4));
  // Lengths of 8-bit text are UTF-8 bytes: "h" takes one and the accented letter two. The
  // terminator is not counted.
  EXPECT_EQ(Info.DestLen, 3);

  // A value without a text form: csInvalidDataMapping; with Ignore the empty text.
  Source.SetValue(VarArrayOf({Variant(1), Variant(2)}));
  TDestBuffer Untouched;
  Info = InfoFor(Source, Untouched.Bytes, false, 10);
  EXPECT_EQ(TDataConverters::VariantToAStr(Info), TConvertStatus::csInvalidDataMapping);
  EXPECT_TRUE(Untouched.Untouched());
  // The cell still holds the text from the conversion above, so the check below shows that it is
  // replaced by the empty one.
  Info = InfoFor(Source, HeapCell.Slot(), true, 10);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::VariantToExtWStr(Info), TConvertStatus::csInvalidDataMapping);
  EXPECT_EQ(HeapCell.Wide(1), String(1, u'\0'));
  EXPECT_EQ(Info.DestLen, 0);
}

TEST(VariantConverters, PayloadIntoBytesAndBlobs) {
  TVariantCell Source;
  TDestBuffer Dest;
  Source.SetValue(Variant("abc"));
  TConvertInfo Info = InfoFor(Source, Dest.Bytes, false, 10);
  EXPECT_EQ(TDataConverters::VariantToBytes(Info), OK);
  EXPECT_EQ(Dest.Ansi(0, 4), AnsiString("abc\0", 4));
  // For byte targets the terminator is part of the payload, so "abc" moves four bytes, while a
  // text target would count three.
  EXPECT_EQ(Info.DestLen, 4);
  EXPECT_EQ(Info.SourceLen, 4);

  Source.SetValue(Variant(Integer{0x04030201}));
  // The integer has four bytes and the target takes three.
  Info = InfoFor(Source, Dest.Bytes, false, 3);
  EXPECT_EQ(TDataConverters::VariantToVarBytes(Info), TConvertStatus::csBinaryTruncated);

  Source.SetValue(Variant(TBytes{9, 8, 7}));
  TBlobCell Blob;
  // Older and longer content shows that writing at offset 0 replaces the blob: after the
  // conversion just the two new bytes are left.
  Blob.Blob().Write(0, 5, "xxxxx");
  // A DestLen of 0 sets no limit for a blob; both bytes behind SourceOffset arrive.
  Info = InfoFor(Source, Blob.Slot(), false, 0);
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::VariantToBlob(Info), OK);
  EXPECT_EQ(Blob.Bytes(), "\x08\x07");

  // Empty writes nothing and reports DestOffset; an array of variants has no payload.
  for (const Variant &V : {Variant(), VarArrayOf({Variant(1)})}) {
    Source.SetValue(V);
    TDestBuffer Untouched;
    Info = InfoFor(Source, Untouched.Bytes, false, 10);
    Info.DestOffset = 2;
    EXPECT_EQ(TDataConverters::VariantToVarBytes(Info), V.IsEmpty() ? OK : TConvertStatus::csInvalidDataMapping);
    EXPECT_EQ(Info.DestLen, 2);
    EXPECT_TRUE(Untouched.Untouched());
  }
  TStringHeap Heap;
  THeapCell Cell(Heap);
  Source.SetValue(Variant(SmallInt{0x0102}));
  Info = InfoFor(Source, Cell.Slot(), false, 10);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::VariantToExtBytes(Info), OK);
  // Low byte first: 0x0102 is stored as 2, 1.
  EXPECT_EQ(Bytes(Cell.Buffer(), Cell.Buffer() + 2), Bytes({2, 1}));
  EXPECT_EQ(Info.DestLen, 2);
}

}  // namespace
}  // namespace qn
