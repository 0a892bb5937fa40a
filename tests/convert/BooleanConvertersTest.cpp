/*
 * Drives the converters that take a 16-bit boolean word through numeric, decimal, text, byte, blob
 * and variant targets. A test points a TConvertInfo at the source word and at a guarded buffer,
 * heap slot, blob slot or variant slot, runs a converter on it, then compares the status with what
 * was stored. The info carries data both ways: lengths and offsets go in, and converters may write
 * lengths back, so later checks read the same object. Where one info serves several calls, the
 * order of calls and the fields reset between them matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "convert/DataConverters.h"
#include "convert/support/ConverterTestSupport.h"
#include "runtime/FMTBcd.h"

namespace qn {
namespace {

using namespace qn::test;
using S = TConvertStatus;
using DC = TDataConverters;

// Any non-zero word is true; every numeric target gets 1 or 0.
TEST(BooleanConverters, NumericTargets) {
  // 0x0100 has a zero low byte and 0x8000 is negative, so a converter that looked at one byte, or
  // tested for values above zero, would fail here.
  const SmallInt Words[] = {1, -1, 0x0100, static_cast<SmallInt>(0x8000), 0};
  for (SmallInt W : Words) {
    SCOPED_TRACE(W);
    const int Expected = W != 0 ? 1 : 0;
    struct Target {
      TConvertProcedure F;
      size_t Width;
    };
    const Target Integers[] = {
        {&DC::BoolToInt8, 1},  {&DC::BoolToUInt8, 1},  {&DC::BoolToInt16, 2}, {&DC::BoolToUInt16, 2},
        {&DC::BoolToInt32, 4}, {&DC::BoolToUInt32, 4}, {&DC::BoolToInt64, 8}, {&DC::BoolToUInt64, 8},
    };
    for (const auto &T : Integers) {
      TDestBuffer D;
      TConvertInfo C = Info(&W, D.Bytes, 0, false);
      EXPECT_EQ(T.F(C), S::csSuccess);
      // Zeroed first because just Width bytes are copied in. A one-byte target holding 0xFF would
      // then read as 255 and not pass for 1.
      UInt64 Value = 0;
      std::memcpy(&Value, D.Bytes, T.Width);
      EXPECT_EQ(Value, static_cast<UInt64>(Expected));
      EXPECT_TRUE(D.Untouched(T.Width));
    }
    TDestBuffer D;
    // One buffer and one info serve the remaining calls. BoolToSingle has to come first, since the
    // eight-byte writes after it would spoil the check that bytes from 4 on are untouched.
    TConvertInfo C = Info(&W, D.Bytes, 0, false);
    EXPECT_EQ(DC::BoolToSingle(C), S::csSuccess);
    EXPECT_EQ(D.As<float>(), static_cast<float>(Expected));
    EXPECT_TRUE(D.Untouched(4));
    EXPECT_EQ(DC::BoolToFloat(C), S::csSuccess);
    EXPECT_EQ(D.As<double>(), Expected);
    EXPECT_EQ(DC::BoolToExtended(C), S::csSuccess);
    EXPECT_EQ(D.As<double>(), Expected);
    C.DestLen = 10;
    EXPECT_EQ(DC::BoolToBCD(C), S::csSuccess);
    // The BCD target is read as a 64-bit integer scaled by 10000, so true is stored as 10000.
    // Setting DestScale to 3 afterwards leaves that scale as it is.
    EXPECT_EQ(D.As<Int64>(), Expected * 10000);
    C.DestScale = 3;
    EXPECT_EQ(DC::BoolToBCD(C), S::csSuccess);
    EXPECT_EQ(D.As<Int64>(), Expected * 10000);
  }
}

TEST(BooleanConverters, FMTBCDTarget) {
  struct Case {
    SmallInt Source;
    Integer DestLen, DestScale;
    bool Ignore;
    S Status;
    const char16_t *Stored;  // null: nothing written
    // These describe the stored record, not the requested DestLen and DestScale: a 1 asked for as
    // 5/2 is kept with precision 2 and one place. Zeros that print alike still differ, 10/2 for
    // false but 8/2 for the zero put in place of a refused value.
    int Precision, Places;
  };
  static const Case Cases[] = {
      {1, 5, 2, false, S::csSuccess, u"1", 2, 1},
      {1, 0, 0, false, S::csSuccess, u"1", 2, 1},
      {0, 0, 0, false, S::csSuccess, u"0", 10, 2},
      {0, 1, 0, false, S::csSuccess, u"0", 10, 2},
      {1, 0, 1, false, S::csValueOutOfRange, nullptr, 0, 0},
      {1, 0, 1, true, S::csValueOutOfRange, u"0", 8, 2},
      {-1, 1, 0, false, S::csSuccess, u"1", 2, 1},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << Row.Source << " " << Row.DestLen << "/" << Row.DestScale);
    TDestBuffer D;
    TConvertInfo C = Info(&Row.Source, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestScale = Row.DestScale;
    EXPECT_EQ(DC::BoolToFMTBCD(C), Row.Status);
    if (Row.Stored == nullptr) {
      EXPECT_TRUE(D.Untouched());
      continue;
    }
    const auto B = D.As<TBcd>();
    EXPECT_EQ(BcdToStr(B), Row.Stored);
    EXPECT_EQ(B.Precision, Row.Precision);
    EXPECT_EQ(B.SignSpecialPlaces & BcdPlacesMask, Row.Places);
  }
}

// "1" or "0"; a short destination gives csValueOverflow for the plain text kinds.
TEST(BooleanConverters, TextTargets) {
  struct Case {
    TConvertProcedure F;
    bool Wide;
    SmallInt Source;
    // Both count characters from the start of the destination, so the room is DestLen minus
    // DestOffset. The wide row 3/4 has room for one character and succeeds, while 3/3 has none.
    // The terminator is not part of DestLen: with DestLen 0 and Ignore set, a zero unit is still
    // written at index 0.
    Integer DestOffset, DestLen;
    bool Ignore;
    S Status;
    Integer DestLenAfter;
    const char *Written;  // at DestOffset, a zero unit behind; null: nothing written
  };
  static const Case Cases[] = {
      {&DC::BoolToAStr, false, 0x0100, 0, 5, false, S::csSuccess, 1, "1"},
      {&DC::BoolToAStr, false, 0, 0, 5, false, S::csSuccess, 1, "0"},
      {&DC::BoolToAStr, false, 1, 0, 0, false, S::csValueOverflow, 0, nullptr},
      {&DC::BoolToAStr, false, 1, 0, 0, true, S::csValueOverflow, 0, ""},
      {&DC::BoolToWStr, true, 1, 3, 4, false, S::csSuccess, 4, "1"},
      {&DC::BoolToWStr, true, -1, 3, 3, true, S::csValueOverflow, 3, ""},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << Row.Source << " at " << Row.DestOffset << "/" << Row.DestLen);
    TDestBuffer D;
    TConvertInfo C = Info(&Row.Source, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestOffset = Row.DestOffset;
    EXPECT_EQ(Row.F(C), Row.Status);
    EXPECT_EQ(C.SourceLen, 1);
    EXPECT_EQ(C.DestLen, Row.DestLenAfter);
    if (Row.Written == nullptr) {
      EXPECT_TRUE(D.Untouched());
      continue;
    }
    const size_t Unit = Row.Wide ? 2 : 1;
    const auto Offset = static_cast<size_t>(Row.DestOffset);
    const AnsiString Expected = Row.Written;
    EXPECT_TRUE(D.Untouched(0, Unit * Offset));
    if (Row.Wide) {
      EXPECT_EQ(D.Wide(Offset, Expected.size() + 1), AsciiToString(Expected) + u'\0');
    } else {
      EXPECT_EQ(D.Ansi(Offset, Expected.size() + 1), Expected + '\0');
    }
    EXPECT_TRUE(D.Untouched(Unit * (Offset + Expected.size() + 1)));
  }
  const SmallInt True = 1;
  TStringHeap Heap;
  {
    THeapSlot Slot(Heap);
    TConvertInfo C = Info(&True, Slot.Slot(), 1, false);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::BoolToExtAStr(C), S::csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char *>(Slot.Buffer()), "1");
    // For heap text a DestLen of 0 means no room at all, unlike the memo targets below, where it
    // means no limit.
    C.DestLen = 0;
    EXPECT_EQ(DC::BoolToExtWStr(C), S::csValueOverflow);
  }
  {
    TBlobSlot Slot;
    TConvertInfo C = Info(&True, Slot.Slot(), 0, false);  // DestLen 0: no limit
    EXPECT_EQ(DC::BoolToMemo(C), S::csSuccess);
    EXPECT_EQ(Slot.Bytes(), "1");
    C = Info(&True, Slot.Slot(), 0, false);
    // Skips the single character of the text, so the blob is written as empty and the earlier "1"
    // is gone.
    C.SourceOffset = 1;
    EXPECT_EQ(DC::BoolToMemo(C), S::csSuccess);
    EXPECT_EQ(Slot.Bytes(), "");
    EXPECT_EQ(C.SourceLen, 0);
  }
  {
    TBlobSlot Slot(true);
    Slot.Blob().Write(0, 4, u"ab");
    TConvertInfo C = Info(&True, Slot.Slot(), 0, false);
    EXPECT_THROW(DC::BoolToMemo(C), EAssertionFailed);
    C = Info(&True, Slot.Slot(), 0, false);
    // Counted in characters, not bytes: the "a" stays and the "b" after it is replaced by the new
    // digit.
    C.DestOffset = 1;
    EXPECT_EQ(DC::BoolToWideMemo(C), S::csSuccess);
    EXPECT_EQ(Slot.Blob().AsWideString(), u"a1");
  }
}

// The word 1 or 0 (not the source word), little-endian.
TEST(BooleanConverters, ByteTargets) {
  // Copying this word unchanged would give the bytes 00 01. The expected 01 00 shows that it was
  // first reduced to 1.
  const SmallInt Odd = 0x0100;
  {
    TDestBuffer D;
    TConvertInfo C = Info(&Odd, D.Bytes, 4, false);
    EXPECT_EQ(DC::BoolToBytes(C), S::csSuccess);
    EXPECT_EQ(D.Bytes[0], 1);
    EXPECT_EQ(D.Bytes[1], 0);
    EXPECT_TRUE(D.Untouched(2));
    // DestLen keeps the capacity of 4 although two bytes were written. BoolToExtBytes further down
    // does lower its 8 to 2.
    EXPECT_EQ(C.DestLen, 4);
    EXPECT_EQ(C.SourceLen, 2);
  }
  {
    TDestBuffer D;
    TConvertInfo C = Info(&Odd, D.Bytes, 1, true);
    EXPECT_EQ(DC::BoolToBytes(C), S::csBinaryTruncated);
    EXPECT_EQ(D.Bytes[0], 1);
    EXPECT_TRUE(D.Untouched(1));
    TDestBuffer V;
    C = Info(&Odd, V.Bytes, 1, false);
    EXPECT_EQ(DC::BoolToVarBytes(C), S::csBinaryTruncated);
    EXPECT_TRUE(V.Untouched());
    // DestLen counts data bytes alone: 2 is enough here even though the length word brings the
    // total written to four bytes.
    C.DestLen = 2;
    EXPECT_EQ(DC::BoolToVarBytes(C), S::csSuccess);
    EXPECT_EQ(V.As<Word>(), 2);
    EXPECT_EQ(V.As<Word>(2), 1);
  }
  const SmallInt False = 0;
  TStringHeap Heap;
  {
    THeapSlot Slot(Heap);
    TConvertInfo C = Info(&False, Slot.Slot(), 8, false);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::BoolToExtBytes(C), S::csSuccess);
    EXPECT_EQ(C.DestLen, 2);
    // False still takes up a two-byte word in the heap buffer; it is not stored as an empty value.
    EXPECT_EQ(Slot.Buffer()[0], 0);
    EXPECT_EQ(Slot.Buffer()[1], 0);
  }
  {
    THeapSlot Slot(Heap);
    TConvertInfo C = Info(&Odd, Slot.Slot(), 8, false);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::BoolToExtVarBytes(C), S::csSuccess);
    EXPECT_EQ(C.DestLen, 8);
    EXPECT_EQ(std::memcmp(Slot.Buffer(), "\x02\x00\x01\x00", 4), 0);
  }
  {
    TBlobSlot Slot;
    TConvertInfo C = Info(&Odd, Slot.Slot(), 0, false);
    EXPECT_EQ(DC::BoolToBlob(C), S::csSuccess);
    EXPECT_EQ(Slot.Bytes(), AnsiString("\x01\x00", 2));
  }
}

TEST(BooleanConverters, VariantTarget) {
  for (SmallInt W : {SmallInt{0}, SmallInt{1}, SmallInt{-1}, SmallInt{0x0100}}) {
    SCOPED_TRACE(W);
    TVariantSlot Slot;
    // Starting from a string shows that the converter replaces a value of another type already
    // held in the slot.
    Slot.SetValue(Variant(u"held before"));
    TConvertInfo C = Info(&W, Slot.Slot(), 0, false);
    EXPECT_EQ(DC::BoolToVariant(C), S::csSuccess);
    EXPECT_EQ(Slot.Value().VarType(), varBoolean);
    EXPECT_EQ(Slot.Value().AsBoolean(), W != 0);
    // True reads back from the variant as -1, while the numeric targets above store 1.
    EXPECT_EQ(Slot.Value().AsInteger(), W != 0 ? -1 : 0);
  }
}

}  // namespace
}  // namespace qn
