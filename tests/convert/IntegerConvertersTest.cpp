/*
 * Checks the conversions from the eight integer kinds to one another and to floats, BCD, booleans,
 * text, bytes and variants. Values are held as 128-bit integers so that one table type covers
 * signed and unsigned sources; PutValue turns them into source bytes, and the converter reads as
 * many as its kind has. Most expectations are tables of single rows, but the integer pairs are
 * generated from the bounds of all kinds. After a call the tests look at the status, the written
 * data, the bytes around it and the lengths in the TConvertInfo, which the converters may have
 * changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "convert/DataConverters.h"
#include "convert/support/ConverterTestSupport.h"
#include "runtime/FMTBcd.h"

namespace qn {
namespace {

using namespace qn::test;
using S = TConvertStatus;
using DC = TDataConverters;

// Wide enough for -2^63 and 2^64 - 1 together, and for one step beyond either. The __extension__
// keeps pedantic builds from complaining about the non-standard type.
__extension__ typedef __int128 Int128;

// Describes a kind independently of the converters, so that the expected results don't come from
// the code under test. Width is in bytes, and both bounds are inclusive.
struct TIntKind {
  Word Kind;
  int Width;
  bool Signed;
  Int128 Min, Max;
};

// The shift is done in 128 bits because N goes up to 64, which would be undefined for a 64-bit
// operand.
constexpr Int128 Pow2(int N) { return Int128{1} << N; }

const TIntKind IntKinds[] = {
    {dtInt8, 1, true, -Pow2(7), Pow2(7) - 1},    {dtUInt8, 1, false, 0, Pow2(8) - 1},
    {dtInt16, 2, true, -Pow2(15), Pow2(15) - 1}, {dtUInt16, 2, false, 0, Pow2(16) - 1},
    {dtInt32, 4, true, -Pow2(31), Pow2(31) - 1}, {dtUInt32, 4, false, 0, Pow2(32) - 1},
    {dtInt64, 8, true, -Pow2(63), Pow2(63) - 1}, {dtUInt64, 8, false, 0, Pow2(64) - 1},
};

// The value's two's-complement bytes, as a source of any width reads them.
void PutValue(Byte *Buf, Int128 V) {
  // The cast keeps the value modulo 2^64, so -128 becomes 80 FF FF and so on in little-endian
  // order, and an 8-bit source reads just the 80. The buffer must have room for all eight bytes,
  // whatever the source's width.
  const auto Bits = static_cast<UInt64>(V);
  std::memcpy(Buf, &Bits, 8);
}

// Rebuilds the number from exactly Width bytes, without the integer types of the target.
Int128 ReadValue(const TDestBuffer &D, const TIntKind &K) {
  UInt64 Bits = 0;
  std::memcpy(&Bits, D.Bytes, static_cast<size_t>(K.Width));
  Int128 V = Bits;
  // The bytes were copied into a zeroed word, so a negative value still looks positive. If the top
  // bit of the width is set, 2^bits is subtracted: 0x80 in an Int8 is 128 - 256 = -128.
  if (K.Signed && K.Width < 8 && (Bits >> (8 * K.Width - 1)) != 0) {
    V -= Pow2(8 * K.Width);
  } else if (K.Signed && K.Width == 8) {
    // With eight bytes the word is full, and the cast to Int64 restores the sign.
    V = static_cast<Int64>(Bits);
  }
  return V;
}

// Every integer-to-integer pair on the bounds of both kinds and a few values beyond:
// in range the value itself, outside it csValueOutOfRange with the bound on the
// value's side only with Ignore.
TEST(IntegerConverters, IntegerTargetsOnEveryBound) {
  // Values inside the wide ranges and around 2^63, in addition to the bounds collected below.
  // Pow2(63) and its successor can only come from a UInt64 source.
  const Int128 Extra[] = {0, 1, -1, 256, 300, 3000000000, -3000000000, Pow2(63), Pow2(63) + 1};
  int Checked = 0;
  for (const TIntKind &Src : IntKinds) {
    std::vector<Int128> Values(std::begin(Extra), std::end(Extra));
    for (const TIntKind &K : IntKinds) {
      // Both bounds and their outer neighbours: for Int8 these are -128, 127, -129 and 128. Values
      // that occur twice are merely tested twice.
      for (Int128 V : {K.Min, K.Max, K.Min - 1, K.Max + 1}) {
        Values.push_back(V);
      }
    }
    for (const TIntKind &Dst : IntKinds) {
      if (Dst.Kind == Src.Kind) {
        continue;
      }
      const TConvertProcedure F = Get(Src.Kind, Dst.Kind);
      // An assertion and not an expectation, since the loop below would call through the null
      // pointer.
      ASSERT_NE(F, nullptr);
      for (Int128 V : Values) {
        // A value the source can't hold would be cut by its width, 300 in a UInt8 to 44, and the
        // expectation would belong to another number.
        if (V < Src.Min || V > Src.Max) {
          continue;
        }
        for (bool Ignore : {false, true}) {
          SCOPED_TRACE(testing::Message() << KindName(Src.Kind) << "->" << KindName(Dst.Kind) << " "
                                          << static_cast<long double>(V) << " ignore " << Ignore);
          Byte Source[8];
          PutValue(Source, V);
          TDestBuffer D;
          TConvertInfo C = Info(Source, D.Bytes, 0, Ignore);
          const S Status = F(C);
          if (V >= Dst.Min && V <= Dst.Max) {
            EXPECT_EQ(Status, S::csSuccess);
            EXPECT_TRUE(ReadValue(D, Dst) == V);
          } else {
            EXPECT_EQ(Status, S::csValueOutOfRange);
            if (Ignore) {
              // The value is held at the nearer bound: 300 into Int8 gives 127, and -1 into an
              // unsigned kind gives 0.
              EXPECT_TRUE(ReadValue(D, Dst) == (V > Dst.Max ? Dst.Max : Dst.Min));
            } else {
              EXPECT_TRUE(D.Untouched());
            }
          }
          // Holds for both outcomes: a conversion may write no more than the target's own width.
          EXPECT_TRUE(D.Untouched(static_cast<size_t>(Dst.Width)));
          ++Checked;
        }
      }
    }
  }
  // Guards against loops that skip everything, which would otherwise count as a pass.
  EXPECT_GT(Checked, 1000);
}

TEST(IntegerConverters, FloatTargetsRoundToNearest) {
  struct Case {
    TConvertProcedure F;
    Int128 Source;
    bool Single;
    double Expected;
  };
  // Not every integer has a float of its own, and rounding is not an error. 16777217 is 2^24 + 1,
  // halfway between two singles, and goes to the even one, 16777216. 2^53 + 1 does the same in a
  // double, and 2^64 - 1 rounds up to 2^64, a value beyond the source's own range.
  static const Case Cases[] = {
      {&DC::Int64ToSingle, 16777217, true, 16777216.0},
      {&DC::Int64ToFloat, Pow2(53) + 1, false, 9007199254740992.0},
      {&DC::Int64ToFloat, -Pow2(63), false, -9223372036854775808.0},
      {&DC::UInt64ToFloat, Pow2(64) - 1, false, 18446744073709551616.0},
      {&DC::UInt64ToExtended, Pow2(63), false, 9223372036854775808.0},
      {&DC::UInt64ToSingle, Pow2(64) - 1, true, 18446744073709551616.0},
      {&DC::UInt64ToSingle, 12345, true, 12345.0},
      {&DC::UInt32ToFloat, Pow2(32) - 1, false, 4294967295.0},
      {&DC::Int32ToExtended, -Pow2(31), false, -2147483648.0},
      {&DC::Int8ToSingle, -128, true, -128.0},
      {&DC::UInt8ToFloat, 255, false, 255.0},
      {&DC::Int16ToExtended, -32768, false, -32768.0},
      {&DC::UInt16ToSingle, 65535, true, 65535.0},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << static_cast<long double>(Row.Source));
    Byte Source[8];
    PutValue(Source, Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(Source, D.Bytes, 0, false);
    EXPECT_EQ(Row.F(C), S::csSuccess);
    // The flag follows the converter's target, as a float and a double have to be read with their
    // own widths.
    if (Row.Single) {
      EXPECT_EQ(D.As<float>(), static_cast<float>(Row.Expected));
      EXPECT_TRUE(D.Untouched(4));
    } else {
      EXPECT_EQ(D.As<double>(), Row.Expected);
    }
  }
}

// The stored number is the integer times 10000, so the usable range is far smaller than that of a
// 64-bit source.
TEST(IntegerConverters, BCDTarget) {
  struct Case {
    TConvertProcedure F;
    Int128 Source;
    Integer DestLen, DestScale;
    bool Ignore;
    S Status;
    std::optional<Int64> Stored;
  };
  // 922337203685477 x 10000 = 9223372036854770000 is the last value that passes, and one more is
  // refused or, with Ignore, held at that product. The lower bound mirrors it, so -2^63 ends at
  // the negative product. UInt64 needs its own rows, because 2^63 and above must not be taken for
  // negative numbers. A scale never cuts anything here, as integers have no decimals.
  static const Case Cases[] = {
      {&DC::Int64ToBCD, 922337203685478, 0, 0, false, S::csValueOutOfRange, std::nullopt},
      {&DC::Int64ToBCD, 922337203685478, 0, 0, true, S::csValueOutOfRange, 9223372036854770000},
      {&DC::Int64ToBCD, -922337203685478, 0, 0, true, S::csValueOutOfRange, -9223372036854770000},
      {&DC::Int64ToBCD, 922337203685477, 0, 0, false, S::csSuccess, 9223372036854770000},
      {&DC::Int64ToBCD, -922337203685477, 0, 0, false, S::csSuccess, -9223372036854770000},
      {&DC::Int64ToBCD, -Pow2(63), 0, 0, true, S::csValueOutOfRange, -9223372036854770000},
      {&DC::Int64ToBCD, -5, 0, 0, false, S::csSuccess, -50000},
      {&DC::UInt64ToBCD, 922337203685477, 0, 0, false, S::csSuccess, 9223372036854770000},
      {&DC::UInt64ToBCD, Pow2(64) - 1, 0, 0, false, S::csValueOutOfRange, std::nullopt},
      {&DC::UInt64ToBCD, Pow2(63), 0, 0, true, S::csValueOutOfRange, 9223372036854770000},
      {&DC::Int32ToBCD, -Pow2(31), 10, 2, false, S::csSuccess, -21474836480000},
      {&DC::UInt32ToBCD, Pow2(32) - 1, 0, 3, false, S::csSuccess, 42949672950000},
      {&DC::Int8ToBCD, -128, 3, 0, false, S::csSuccess, -1280000},
      {&DC::UInt8ToBCD, 255, 0, 0, false, S::csSuccess, 2550000},
      {&DC::Int16ToBCD, 7, 1, 1, false, S::csSuccess, 70000},
      {&DC::UInt16ToBCD, 65535, 0, 0, false, S::csSuccess, 655350000},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << static_cast<long double>(Row.Source) << " ignore " << Row.Ignore);
    Byte Source[8];
    PutValue(Source, Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(Source, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestScale = Row.DestScale;
    EXPECT_EQ(Row.F(C), Row.Status);
    if (Row.Stored) {
      EXPECT_EQ(D.As<Int64>(), *Row.Stored);
    } else {
      // A refused value must not leave a partly written number behind.
      EXPECT_TRUE(D.Untouched());
    }
  }
}

TEST(IntegerConverters, FMTBCDTarget) {
  struct Case {
    TConvertProcedure F;
    Int128 Source;
    Integer DestLen, DestScale;
    bool Ignore;
    S Status;
    const char16_t *Stored;  // null: nothing written
    // Read only for rows that store something.
    int Precision, Places;
  };
  // The result takes the precision of the value and not the declared one: 123 into 5, 2 is stored
  // with 3 and 0. A value too large for DestLen is held at that many nines with its sign, so -123
  // in two digits gives -99. With DestScale 1 and DestLen 0 there is no room for an integer digit:
  // 5 is refused and replaced by a zero of 8 and 2, while 0 itself passes.
  static const Case Cases[] = {
      {&DC::Int32ToFMTBCD, 123, 2, 0, false, S::csValueOutOfRange, nullptr, 0, 0},
      {&DC::Int32ToFMTBCD, 123, 2, 0, true, S::csValueOutOfRange, u"99", 2, 0},
      {&DC::Int16ToFMTBCD, -123, 2, 0, true, S::csValueOutOfRange, u"-99", 2, 0},
      {&DC::Int32ToFMTBCD, 123, 5, 2, true, S::csSuccess, u"123", 3, 0},
      {&DC::Int32ToFMTBCD, 1000, 2, 0, false, S::csSuccess, u"1000", 4, 0},
      {&DC::Int32ToFMTBCD, 123456789, 0, 0, false, S::csSuccess, u"123456789", 9, 0},
      {&DC::Int8ToFMTBCD, 5, 0, 1, true, S::csValueOutOfRange, u"0", 8, 2},
      {&DC::Int8ToFMTBCD, 0, 0, 1, false, S::csSuccess, u"0", 1, 0},
      {&DC::Int64ToFMTBCD, -Pow2(63), 0, 0, false, S::csSuccess, u"-9223372036854775808", 19, 0},
      {&DC::UInt64ToFMTBCD, Pow2(64) - 1, 0, 0, false, S::csSuccess, u"18446744073709551615", 20, 0},
      {&DC::UInt64ToFMTBCD, Pow2(64) - 1, 19, 0, true, S::csValueOutOfRange, u"9999999999999999999", 19, 0},
      {&DC::UInt8ToFMTBCD, 255, 3, 0, false, S::csSuccess, u"255", 3, 0},
      {&DC::UInt16ToFMTBCD, 65535, 4, 0, false, S::csValueOutOfRange, nullptr, 0, 0},
      {&DC::UInt32ToFMTBCD, Pow2(32) - 1, 10, 0, false, S::csSuccess, u"4294967295", 10, 0},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << static_cast<long double>(Row.Source) << " ignore " << Row.Ignore);
    Byte Source[8];
    PutValue(Source, Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(Source, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestScale = Row.DestScale;
    EXPECT_EQ(Row.F(C), Row.Status);
    if (Row.Stored == nullptr) {
      EXPECT_TRUE(D.Untouched());
      continue;
    }
    const auto B = D.As<TBcd>();
    EXPECT_EQ(BcdToStr(B), Row.Stored);
    EXPECT_EQ(B.Precision, Row.Precision);
    // Without the mask the sign bit of the negative rows would be compared along with the places.
    EXPECT_EQ(B.SignSpecialPlaces & BcdPlacesMask, Row.Places);
  }
}

TEST(IntegerConverters, BoolTarget) {
  struct Case {
    TConvertProcedure F;
    Int128 Source;
    SmallInt Stored;
  };
  // 256 has a zero low byte and 2^63 a zero low half, so both would turn false if only a part of
  // the source were tested.
  static const Case Cases[] = {
      {&DC::Int16ToBool, 256, -1}, {&DC::Int8ToBool, 0, 0},           {&DC::UInt8ToBool, 255, -1},
      {&DC::Int32ToBool, -1, -1},  {&DC::UInt64ToBool, Pow2(63), -1}, {&DC::Int64ToBool, -Pow2(63), -1},
      {&DC::UInt32ToBool, 0, 0},   {&DC::UInt16ToBool, 65535, -1},
  };
  for (const auto &Row : Cases) {
    Byte Source[8];
    PutValue(Source, Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(Source, D.Bytes, 0, false);
    EXPECT_EQ(Row.F(C), S::csSuccess);
    EXPECT_EQ(D.As<SmallInt>(), Row.Stored);
    // A boolean takes two bytes, also when it comes from an 8-byte source.
    EXPECT_TRUE(D.Untouched(2));
  }
}

// The decimal text into 8-bit and UTF-16 buffers: a text longer than the room gives
// csValueOverflow, the leading part only with Ignore.
TEST(IntegerConverters, PlainTextTargets) {
  struct Case {
    TConvertProcedure F;
    bool Wide;
    Int128 Source;
    Integer DestOffset, DestLen;
    bool Ignore;
    S Status;
    // SourceLen becomes the length of the whole text. On success DestLen is the offset plus that
    // length, 2 + 1 = 3 for the 7 at offset 2; on an overflow it keeps the value given.
    Integer SourceLenAfter, DestLenAfter;
    const char *Written;  // at DestOffset, a zero unit behind; null: nothing written
  };
  // DestLen includes the offset: -32768 at offset 3 with DestLen 8 has room for five of its six
  // characters and is cut to -3276. The terminator is not part of DestLen, so 20 is enough for the
  // 20 characters of -2^63.
  static const Case Cases[] = {
      {&DC::Int32ToAStr, false, -12345, 0, 3, false, S::csValueOverflow, 6, 3, nullptr},
      {&DC::Int32ToAStr, false, -12345, 0, 3, true, S::csValueOverflow, 6, 3, "-12"},
      {&DC::Int32ToAStr, false, -12345, 0, 6, false, S::csSuccess, 6, 6, "-12345"},
      {&DC::Int8ToWStr, true, 7, 2, 10, false, S::csSuccess, 1, 3, "7"},
      {&DC::Int64ToAStr, false, -Pow2(63), 0, 20, false, S::csSuccess, 20, 20, "-9223372036854775808"},
      {&DC::Int64ToWStr, true, Pow2(63) - 1, 0, 19, false, S::csSuccess, 19, 19, "9223372036854775807"},
      {&DC::UInt64ToWStr, true, Pow2(64) - 1, 0, 20, false, S::csSuccess, 20, 20, "18446744073709551615"},
      {&DC::UInt64ToAStr, false, Pow2(64) - 1, 0, 19, false, S::csValueOverflow, 20, 19, nullptr},
      {&DC::UInt8ToAStr, false, 255, 1, 4, false, S::csSuccess, 3, 4, "255"},
      {&DC::Int8ToAStr, false, -128, 0, 4, false, S::csSuccess, 4, 4, "-128"},
      {&DC::UInt16ToWStr, true, 65535, 0, 5, false, S::csSuccess, 5, 5, "65535"},
      {&DC::Int16ToWStr, true, -32768, 3, 8, true, S::csValueOverflow, 6, 8, "-3276"},
      {&DC::UInt32ToAStr, false, Pow2(32) - 1, 0, 10, false, S::csSuccess, 10, 10, "4294967295"},
      // No room at all: with Ignore only the terminator.
      {&DC::Int16ToAStr, false, 5, 4, 4, true, S::csValueOverflow, 1, 4, ""},
      // The offset lies beyond the capacity: nothing written.
      {&DC::Int16ToAStr, false, 5, 6, 4, true, S::csValueOverflow, 1, 4, nullptr},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << static_cast<long double>(Row.Source) << " at " << Row.DestOffset << "/"
                                    << Row.DestLen << " ignore " << Row.Ignore);
    Byte Source[8];
    PutValue(Source, Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(Source, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestOffset = Row.DestOffset;
    EXPECT_EQ(Row.F(C), Row.Status);
    EXPECT_EQ(C.SourceLen, Row.SourceLenAfter);
    EXPECT_EQ(C.DestLen, Row.DestLenAfter);
    const size_t Unit = Row.Wide ? 2 : 1;
    const auto Offset = static_cast<size_t>(Row.DestOffset);
    // Checked before the branch, so the characters in front of the offset are covered for refused
    // and for written texts.
    EXPECT_TRUE(D.Untouched(0, Unit * Offset));
    if (Row.Written == nullptr) {
      EXPECT_TRUE(D.Untouched());
      continue;
    }
    const AnsiString Expected = Row.Written;
    // Zero for the row without room, where the comparison below then checks the terminator alone.
    const size_t N = Expected.size();
    if (Row.Wide) {
      EXPECT_EQ(D.Wide(Offset, N + 1), AsciiToString(Expected) + u'\0');
    } else {
      EXPECT_EQ(D.Ansi(Offset, N + 1), Expected + '\0');
    }
    // Nothing may be written behind the terminator, not even when the text was cut.
    EXPECT_TRUE(D.Untouched(Unit * (Offset + N + 1)));
  }
}

// Heap text replaces the buffer and keeps the old one's first DestOffset characters.
TEST(IntegerConverters, HeapTextTargets) {
  TStringHeap Heap;
  {
    THeapSlot Slot(Heap);
    // Seven bytes include the terminator. The offset of 3 below keeps "abc", and "def" must not
    // show through behind the shorter number.
    Slot.Preset("abcdef", 7);
    const Integer Value = 42;
    TConvertInfo C = Info(&Value, Slot.Slot(), 10, false);
    C.StringHeap = &Heap;
    C.DestOffset = 3;
    EXPECT_EQ(DC::Int32ToExtAStr(C), S::csSuccess);
    // Six bytes are compared, so the terminator behind abc42 is covered too.
    EXPECT_EQ(AnsiString(reinterpret_cast<const char *>(Slot.Buffer()), 6), AnsiString("abc42\0", 6));
    EXPECT_EQ(C.DestLen, 5);
    EXPECT_EQ(C.SourceLen, 2);
  }
  {
    THeapSlot Slot(Heap);
    Slot.Preset(u"xy", 6);
    const Word Value = 65535;
    TConvertInfo C = Info(&Value, Slot.Slot(), 0, true);  // the cut text
    C.StringHeap = &Heap;
    C.DestOffset = 0;
    // Replaces the 0 handed to Info, so three characters of 65535 are kept.
    C.DestLen = 3;
    EXPECT_EQ(DC::UInt16ToExtWStr(C), S::csValueOverflow);
    String Text(4, u'\0');
    std::memcpy(Text.data(), Slot.Buffer(), 8);
    EXPECT_EQ(Text, String(u"655\0", 4));
    EXPECT_EQ(C.DestLen, 3);
  }
  {
    THeapSlot Slot(Heap);
    Slot.Preset(u"xy", 6);
    // Remembered to show that the refused call left the slot pointing at the same buffer, not at
    // an equal copy.
    const Byte *Old = Slot.Buffer();
    const Int64 Value = -1234567;
    TConvertInfo C = Info(&Value, Slot.Slot(), 4, false);
    C.StringHeap = &Heap;
    C.DestOffset = 2;
    EXPECT_EQ(DC::Int64ToExtWStr(C), S::csValueOverflow);
    EXPECT_EQ(Slot.Buffer(), Old);  // nothing replaced without Ignore
    // The room behind the offset, 4 - 2, and not the 4 that was passed in.
    EXPECT_EQ(C.DestLen, 2);
    // Has to be set again because the refused call changed it. Now 10 characters are free for the
    // 8 of -1234567, and DestLen ends at 2 + 8 = 10.
    C.DestLen = 12;
    EXPECT_EQ(DC::Int64ToExtWStr(C), S::csSuccess);
    String Text(11, u'\0');
    // 22 bytes are eleven UTF-16 units: two kept, eight new and the terminator.
    std::memcpy(Text.data(), Slot.Buffer(), 22);
    EXPECT_EQ(Text, String(u"xy-1234567\0", 11));
    EXPECT_EQ(C.DestLen, 10);
  }
  {
    THeapSlot Slot(Heap);  // no old buffer
    const ShortInt Value = -1;
    TConvertInfo C = Info(&Value, Slot.Slot(), 5, false);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::Int8ToExtAStr(C), S::csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char *>(Slot.Buffer()), "-1");
  }
}

// Large-object text starts at SourceOffset of the text; a DestLen of 0 or less is no
// limit; an empty blob takes the target's text width.
TEST(IntegerConverters, LargeObjectTextTargets) {
  struct Case {
    TConvertProcedure F;
    bool Wide;
    Int128 Source;
    Integer SourceOffset, DestOffset, DestLen;
    bool Ignore;
    const char *Before;
    S Status;
    // SourceLen counts the text from SourceOffset on: 4000000000 from offset 4 leaves six zeros.
    // It is not held at zero, so a text of one character read from offset 3 gives 1 - 3 = -2, and
    // DestLen follows it.
    Integer SourceLenAfter, DestLenAfter;
    const char *After;
  };
  // A text that fits replaces the blob from DestOffset on, so "old text" becomes just 123. A cut
  // text is written over the old content, whose tail stays: 12345 at offset 2 with DestLen 4 has
  // room for two characters, and abcdef becomes ab12ef. Without Ignore the blob is not changed.
  // The status is csStringTruncated here, where plain buffers give csValueOverflow.
  static const Case Cases[] = {
      {&DC::Int8ToMemo, false, -5, 0, 0, 0, false, "", S::csSuccess, 2, 2, "-5"},
      {&DC::Int8ToMemo, false, -5, 1, 0, 0, false, "", S::csSuccess, 1, 1, "5"},
      {&DC::Int32ToMemo, false, 123, 0, 0, -1, false, "old text", S::csSuccess, 3, 3, "123"},
      {&DC::Int32ToMemo, false, 12345, 0, 0, 3, false, "old", S::csStringTruncated, 5, 3, "old"},
      {&DC::Int32ToMemo, false, 12345, 0, 0, 3, true, "old", S::csStringTruncated, 5, 3, "123"},
      {&DC::Int32ToMemo, false, 12345, 0, 2, 4, true, "abcdef", S::csStringTruncated, 5, 4, "ab12ef"},
      {&DC::UInt64ToMemo, false, Pow2(64) - 1, 0, 2, 0, false, "ab", S::csSuccess, 20, 22, "ab18446744073709551615"},
      {&DC::Int16ToWideMemo, true, -32768, 0, 0, 0, false, "", S::csSuccess, 6, 6, "-32768"},
      {&DC::UInt32ToWideMemo, true, 4000000000, 4, 0, 0, false, "", S::csSuccess, 6, 6, "000000"},
      // An offset past the text: nothing but the clear.
      {&DC::Int8ToMemo, false, 7, 3, 0, 0, false, "old", S::csSuccess, -2, -2, ""},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << static_cast<long double>(Row.Source) << " from " << Row.SourceOffset << " at "
                                    << Row.DestOffset << "/" << Row.DestLen);
    TBlobSlot Slot(Row.Wide);
    const AnsiString Before = Row.Before;
    // Rows with an empty Before leave the blob without any write, the state in which it may still
    // change its text width.
    if (!Before.empty()) {
      Slot.Blob().Write(0, static_cast<Cardinal>(Before.size()), Before.data());
    }
    Byte Source[8];
    PutValue(Source, Row.Source);
    TConvertInfo C = Info(Source, Slot.Slot(), Row.DestLen, Row.Ignore);
    C.SourceOffset = Row.SourceOffset;
    C.DestOffset = Row.DestOffset;
    EXPECT_EQ(Row.F(C), Row.Status);
    EXPECT_EQ(C.SourceLen, Row.SourceLenAfter);
    EXPECT_EQ(C.DestLen, Row.DestLenAfter);
    EXPECT_EQ(Slot.Blob().IsUnicode(), Row.Wide);
    if (Row.Wide) {
      EXPECT_EQ(Slot.Blob().AsWideString(), AsciiToString(Row.After));
    } else {
      EXPECT_EQ(Slot.Bytes(), Row.After);
    }
  }
}

TEST(IntegerConverters, LargeObjectTextWidthAndRollback) {
  const Integer Value = 42;
  {
    TBlobSlot Slot(false);  // empty 8-bit blob becomes a UTF-16 one
    TConvertInfo C = Info(&Value, Slot.Slot(), 0, false);
    EXPECT_EQ(DC::Int32ToWideMemo(C), S::csSuccess);
    EXPECT_TRUE(Slot.Blob().IsUnicode());
    EXPECT_EQ(Slot.Blob().AsWideString(), u"42");
    // The conversion has to leave the blob with rollback switched on.
    EXPECT_TRUE(Slot.Blob().RollbackEnabled());
  }
  {
    TBlobSlot Slot(true);
    // Two bytes, one UTF-16 character: a blob with content can't change its width, so 8-bit text
    // is rejected with an exception and not mixed in. The next block tests the opposite direction.
    Slot.Blob().Write(0, 2, u"x");
    TConvertInfo C = Info(&Value, Slot.Slot(), 0, false);
    EXPECT_THROW(DC::Int32ToMemo(C), EAssertionFailed);
  }
  {
    TBlobSlot Slot(false);
    Slot.Blob().Write(0, 1, "x");
    TConvertInfo C = Info(&Value, Slot.Slot(), 0, false);
    EXPECT_THROW(DC::Int32ToWideMemo(C), EAssertionFailed);
  }
  {
    // A slot of zero bytes refers to no blob at all. The converter has to raise an assertion here
    // and does not create one.
    Byte Empty[8] = {};
    TConvertInfo C = Info(&Value, Empty, 0, false);
    EXPECT_THROW(DC::Int32ToMemo(C), EAssertionFailed);
  }
}

// The value's own bytes, at offset 0 whatever DestOffset says; only dtExtBytes hands
// back the written length.
TEST(IntegerConverters, ByteTargets) {
  // The two bytes differ, so the results show that the low one comes first and is the one kept
  // when there is room for a single byte.
  const SmallInt Small = 0x0201;
  {
    TDestBuffer D;
    TConvertInfo C = Info(&Small, D.Bytes, 1, true);
    EXPECT_EQ(DC::Int16ToBytes(C), S::csBinaryTruncated);
    EXPECT_EQ(D.Bytes[0], 0x01);
    EXPECT_TRUE(D.Untouched(1));
    EXPECT_EQ(C.DestLen, 1);
    EXPECT_EQ(C.SourceLen, 2);
    // A second buffer, because the first already holds the byte written with Ignore.
    TDestBuffer D2;
    C = Info(&Small, D2.Bytes, 1, false);
    EXPECT_EQ(DC::Int16ToBytes(C), S::csBinaryTruncated);
    EXPECT_TRUE(D2.Untouched());
  }
  const Cardinal Value = 0x04030201;
  {
    TDestBuffer D;
    TConvertInfo C = Info(&Value, D.Bytes, 8, false);
    // Has no effect: the length word is still at 0 and the data at 2, which makes six bytes in
    // all.
    C.DestOffset = 3;
    EXPECT_EQ(DC::UInt32ToVarBytes(C), S::csSuccess);
    EXPECT_EQ(D.As<Word>(), 4);
    EXPECT_EQ(D.As<Cardinal>(2), Value);
    EXPECT_TRUE(D.Untouched(6));
    EXPECT_EQ(C.DestLen, 8);
    EXPECT_EQ(C.SourceLen, 4);
  }
  TStringHeap Heap;
  {
    THeapSlot Slot(Heap);
    const Int64 Big = 0x0807060504030201;
    TConvertInfo C = Info(&Big, Slot.Slot(), 10, false);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::Int64ToExtBytes(C), S::csSuccess);
    EXPECT_EQ(std::memcmp(Slot.Buffer(), &Big, 8), 0);
    // Reduced from 10 to the eight bytes written, in contrast to the length-prefixed heap form
    // below, which keeps its 10.
    EXPECT_EQ(C.DestLen, 8);
  }
  {
    THeapSlot Slot(Heap);
    const Word Word2 = 0xBEEF;
    TConvertInfo C = Info(&Word2, Slot.Slot(), 10, false);
    C.StringHeap = &Heap;
    EXPECT_EQ(DC::UInt16ToExtVarBytes(C), S::csSuccess);
    // The length word in little-endian order, 2 and 0, counts the data without itself.
    EXPECT_EQ(Slot.Buffer()[0], 2);
    EXPECT_EQ(Slot.Buffer()[1], 0);
    EXPECT_EQ(std::memcmp(Slot.Buffer() + 2, &Word2, 2), 0);
    EXPECT_EQ(C.DestLen, 10);
  }
  {
    TBlobSlot Slot;
    // Longer than the four bytes to come, so leftovers of the old content would show.
    Slot.Blob().Write(0, 6, "longer");
    TConvertInfo C = Info(&Value, Slot.Slot(), 0, false);
    EXPECT_EQ(DC::UInt32ToBlob(C), S::csSuccess);
    EXPECT_EQ(Slot.Bytes(), AnsiString("\x01\x02\x03\x04"));
    EXPECT_EQ(C.DestLen, 0);
    const UInt64 Wide = 0x0807060504030201;
    C = Info(&Wide, Slot.Slot(), 3, true);
    EXPECT_EQ(DC::UInt64ToBlob(C), S::csBinaryTruncated);
    EXPECT_EQ(Slot.Bytes(), AnsiString("\x01\x02\x03"));
    // A cut value hands back the limit; three of the eight bytes are stored, and the previous four
    // are gone.
    EXPECT_EQ(C.DestLen, 3);
  }
  {
    const ShortInt Tiny = -2;
    TDestBuffer D;
    TConvertInfo C = Info(&Tiny, D.Bytes, 4, false);
    EXPECT_EQ(DC::Int8ToBytes(C), S::csSuccess);
    // The two's-complement byte of -2. Nothing is extended to fill the four bytes of room, as the
    // next check shows.
    EXPECT_EQ(D.Bytes[0], 0xFE);
    EXPECT_TRUE(D.Untouched(1));
  }
}

TEST(IntegerConverters, VariantTarget) {
  struct Case {
    TConvertProcedure F;
    Int128 Source;
    TVarType Type;
  };
  // Each kind has a variant type of its own, with the same width and sign. The values lie at or
  // near the bounds, where a wrong sign or width would change the number.
  static const Case Cases[] = {
      {&DC::Int8ToVariant, -128, varShortInt},      {&DC::UInt8ToVariant, 200, varByte},
      {&DC::Int16ToVariant, -32768, varSmallint},   {&DC::UInt16ToVariant, 65535, varWord},
      {&DC::Int32ToVariant, -Pow2(31), varInteger}, {&DC::UInt32ToVariant, Pow2(32) - 1, varLongWord},
      {&DC::Int64ToVariant, -Pow2(63), varInt64},   {&DC::UInt64ToVariant, Pow2(64) - 1, varUInt64},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.Type);
    TVariantSlot Slot;
    // The slot starts with a string, so the converter has to replace a value of a different type.
    Slot.SetValue(Variant(u"held before"));
    Byte Source[8];
    PutValue(Source, Row.Source);
    TConvertInfo C = Info(Source, Slot.Slot(), 0, false);
    EXPECT_EQ(Row.F(C), S::csSuccess);
    EXPECT_EQ(Slot.Value().VarType(), Row.Type);
    // 2^64 - 1 does not fit Int64, so this kind is read and compared unsigned; the others all fit.
    if (Row.Type == varUInt64) {
      EXPECT_EQ(Slot.Value().AsUInt64(), static_cast<UInt64>(Row.Source));
    } else {
      EXPECT_EQ(Slot.Value().AsInt64(), static_cast<Int64>(Row.Source));
    }
  }
}

}  // namespace
}  // namespace qn
