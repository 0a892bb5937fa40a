/*
 * Checks the converters that read the two decimal source kinds, dtBCD (a scaled Int64) and
 * dtFMTBCD (a TBcd with packed digits), into integer, float, bool, decimal, text, byte, blob and
 * variant targets. A test fills a TConvertInfo with the source address, the destination, a length
 * limit and the ignore flag, calls the converter, then checks the status and what was stored. The
 * flag decides most failing rows: without it the destination usually keeps its old bytes, with it
 * a cut or clamped value is written beside the same error status.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "convert/DataConverters.h"
#include "convert/support/ConverterTestSupport.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"

namespace qn {
namespace {

using namespace qn::test;
using S = TConvertStatus;
using DC = TDataConverters;

constexpr Int64 Int64Min = std::numeric_limits<Int64>::min();
constexpr Int64 Int64Max = std::numeric_limits<Int64>::max();

// The result is widened to Int64 so that one table column can serve every integer kind. The
// default branch also reads dtUInt64, where values above the signed maximum appear negative:
// 18446744073709551615 reads as -1.
Int64 ReadInteger(const TDestBuffer &D, Word Kind) {
  switch (Kind) {
    case dtInt8:
      return D.As<ShortInt>();
    case dtUInt8:
      return D.As<Byte>();
    case dtInt16:
      return D.As<SmallInt>();
    case dtUInt16:
      return D.As<Word>();
    case dtInt32:
      return D.As<Integer>();
    case dtUInt32:
      return D.As<Cardinal>();
    default:
      return D.As<Int64>();
  }
}

// ---- dtBCD sources (the number x 10^4) ---------------------------------------------

TEST(BCDConverters, IntegerTargets) {
  struct Case {
    Word Dest;
    Int64 B;
    bool Ignore;
    S Status;
    // No value here means that the converter must leave the destination as it was.
    std::optional<Int64> Stored;
  };
  // The raw value 15000 is 1.5 and is cut toward zero, so -15000 gives -1. A range error outranks
  // a lost fraction: 3005000 is 300.5, which for dtInt8 reports csValueOutOfRange and clamps to
  // 127. The range is judged after the cut, so -0.5 into dtUInt64 becomes 0 and reports only the
  // fraction.
  static const Case Cases[] = {
      {dtInt32, 15000, false, S::csFractionTruncated, std::nullopt},
      {dtInt32, 15000, true, S::csFractionTruncated, 1},
      {dtInt32, -15000, true, S::csFractionTruncated, -1},
      {dtInt8, 3000000, false, S::csValueOutOfRange, std::nullopt},
      {dtInt8, 3000000, true, S::csValueOutOfRange, 127},
      {dtInt8, 3005000, false, S::csValueOutOfRange, std::nullopt},
      {dtInt8, 3005000, true, S::csValueOutOfRange, 127},
      {dtInt8, 1270000, false, S::csSuccess, 127},
      {dtInt8, -1280000, false, S::csSuccess, -128},
      {dtInt8, -1290000, true, S::csValueOutOfRange, -128},
      {dtUInt64, -10000, false, S::csValueOutOfRange, std::nullopt},
      {dtUInt64, -10000, true, S::csValueOutOfRange, 0},
      {dtUInt32, -10000, true, S::csValueOutOfRange, 0},
      {dtUInt64, -5000, true, S::csFractionTruncated, 0},
      {dtUInt8, 2550000, false, S::csSuccess, 255},
      {dtUInt16, 655350000, false, S::csSuccess, 65535},
      {dtInt16, 327680000, true, S::csValueOutOfRange, 32767},
      {dtInt64, Int64Min, true, S::csFractionTruncated, -922337203685477},
      {dtInt64, -9223372036854770000, false, S::csSuccess, -922337203685477},
      {dtUInt64, Int64Max, true, S::csFractionTruncated, 922337203685477},
      {dtUInt32, 0, false, S::csSuccess, 0},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << KindName(Row.Dest) << " " << Row.B << " ignore " << Row.Ignore);
    TDestBuffer D;
    TConvertInfo C = Info(&Row.B, D.Bytes, 0, Row.Ignore);
    // The converter is looked up by its source and destination kinds, so a new integer target
    // needs just new rows and a case in ReadInteger when its width differs.
    EXPECT_EQ(Get(dtBCD, Row.Dest)(C), Row.Status);
    if (Row.Stored) {
      EXPECT_EQ(ReadInteger(D, Row.Dest), *Row.Stored);
    } else {
      EXPECT_TRUE(D.Untouched());
    }
  }
}

TEST(BCDConverters, FloatAndBoolTargets) {
  const Int64 B = 12345;
  TDestBuffer D;
  TConvertInfo C = Info(&B, D.Bytes, 0, false);
  EXPECT_EQ(DC::BCDToFloat(C), S::csSuccess);
  EXPECT_EQ(D.As<double>(), 1.2345);
  // The extended target is read back as a double too, so both calls must leave the same eight
  // bytes.
  EXPECT_EQ(DC::BCDToExtended(C), S::csSuccess);
  EXPECT_EQ(D.As<double>(), 1.2345);
  // A fresh buffer is needed because D has been written already; only then can the check below
  // show that nothing past the four bytes of the float changed.
  TDestBuffer F;
  C.Dest = F.Bytes;
  EXPECT_EQ(DC::BCDToSingle(C), S::csSuccess);
  EXPECT_EQ(F.As<float>(), 1.2345f);
  EXPECT_TRUE(F.Untouched(4));
  const Int64 Min = Int64Min;
  C = Info(&Min, D.Bytes, 0, false);
  EXPECT_EQ(DC::BCDToFloat(C), S::csSuccess);
  // The comparison is exact. The raw minimum is a power of two, which a double holds without loss,
  // so a single division by 10000 rounds once and lands on this literal.
  EXPECT_EQ(D.As<double>(), -922337203685477.5808);

  struct Case {
    Int64 B;
    bool Ignore;
    S Status;
    std::optional<SmallInt> Stored;
  };
  // True is stored as -1, whatever the size or sign of the number. The fraction is cut before the
  // test for zero: 0.5 becomes 0 and thus false, while 1.5 becomes 1 and thus true.
  static const Case Bools[] = {
      {5000, false, S::csFractionTruncated, std::nullopt},
      {5000, true, S::csFractionTruncated, 0},
      {10000, false, S::csSuccess, -1},
      {-20000, false, S::csSuccess, -1},
      {0, false, S::csSuccess, 0},
      {15000, true, S::csFractionTruncated, -1},
  };
  for (const auto &Row : Bools) {
    SCOPED_TRACE(Row.B);
    TDestBuffer Bool;
    C = Info(&Row.B, Bool.Bytes, 0, Row.Ignore);
    EXPECT_EQ(DC::BCDToBool(C), Row.Status);
    if (Row.Stored) {
      EXPECT_EQ(Bool.As<SmallInt>(), *Row.Stored);
    } else {
      EXPECT_TRUE(Bool.Untouched());
    }
  }
}

TEST(BCDConverters, DecimalTargets) {
  struct Case {
    Int64 B;
    Integer DestLen, DestScale;
    bool Ignore;
    S Status;
    std::optional<Int64> Stored;
  };
  // DestScale 2 keeps two decimals of 1.2345, and 1.23 is stored as 12300 because the factor of
  // 10000 stays. Length and scale both at 0 mean no limit. A scale alone is enough to set one:
  // with length 0 and scale 3, -1.2345 is cut toward zero to -1.234.
  static const Case Cases[] = {
      {12345, 10, 2, false, S::csInvalidValueScale, std::nullopt},
      {12345, 10, 2, true, S::csInvalidValueScale, 12300},
      {12345, 0, 0, false, S::csSuccess, 12345},
      {-12345, 0, 3, true, S::csInvalidValueScale, -12340},
      {12345, 10, 4, false, S::csSuccess, 12345},
      {Int64Min, 0, 0, false, S::csSuccess, Int64Min},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(Row.B);
    TDestBuffer D;
    TConvertInfo C = Info(&Row.B, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestScale = Row.DestScale;
    EXPECT_EQ(DC::BCDToBCD(C), Row.Status);
    if (Row.Stored) {
      EXPECT_EQ(D.As<Int64>(), *Row.Stored);
    } else {
      EXPECT_TRUE(D.Untouched());
    }
  }

  struct FmtCase {
    Int64 B;
    Integer DestLen, DestScale;
    bool Ignore;
    S Status;
    const char16_t *Stored;
    int Precision, Places;
  };
  // Precision and Places pin the stored layout, which the text alone does not show: 1.2345 is held
  // as six digits with five behind the point, hence one digit more than the text has. With limits,
  // 123.4567 does not fit two digits and becomes 99, the largest number that does; here too the
  // range error outranks the lost decimals.
  static const FmtCase Fmt[] = {
      {12345, 0, 0, false, S::csSuccess, u"1.2345", 6, 5},
      {1234, 0, 0, false, S::csSuccess, u"0.1234", 4, 4},
      {5, 0, 0, false, S::csSuccess, u"0.0005", 5, 5},
      {0, 0, 0, false, S::csSuccess, u"0", 10, 6},
      {-15000, 0, 0, false, S::csSuccess, u"-1.5", 6, 5},
      {Int64Min, 0, 0, false, S::csSuccess, u"-922337203685477.5808", 20, 5},
      {12345, 3, 1, true, S::csInvalidValueScale, u"1.2", 2, 1},
      {12345, 3, 1, false, S::csInvalidValueScale, nullptr, 0, 0},
      {1234567, 2, 0, true, S::csValueOutOfRange, u"99", 2, 0},
  };
  for (const auto &Row : Fmt) {
    SCOPED_TRACE(Row.B);
    TDestBuffer D;
    TConvertInfo C = Info(&Row.B, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestScale = Row.DestScale;
    EXPECT_EQ(DC::BCDToFMTBCD(C), Row.Status);
    // Rows without a stored text carry zeros in the last two columns, which must not be compared.
    if (Row.Stored == nullptr) {
      EXPECT_TRUE(D.Untouched());
      continue;
    }
    const auto Bcd = D.As<TBcd>();
    EXPECT_EQ(BcdToStr(Bcd), Row.Stored);
    EXPECT_EQ(Bcd.Precision, Row.Precision);
    // SignSpecialPlaces also holds the sign, so the places are masked out first; otherwise the
    // negative rows would fail.
    EXPECT_EQ(Bcd.SignSpecialPlaces & BcdPlacesMask, Row.Places);
  }
}

// Up to four decimals without trailing zeros, then at least SourceScale of them; the
// number text rules of the float sources apply when it does not fit.
TEST(BCDConverters, TextTargets) {
  struct Case {
    Int64 B;
    Integer SourceScale, DestLen;
    bool Ignore;
    WideChar Separator;
    S Status;
    const char *Written;
  };
  // SourceScale is a minimum, not a limit: scale 3 pads -0.5 to "-0.500", while scale 2 leaves
  // "1.2345" whole. When the text is too long, decimals go first: six characters of 1234.5678 give
  // "1234.5". If even the integer digits do not fit, the status is csValueOverflow. The Int64Min
  // row matters because its magnitude has no positive Int64 counterpart.
  static const Case Cases[] = {
      {-5000, 0, 40, false, u'.', S::csSuccess, "-0.5"},
      {-5000, 3, 40, false, u'.', S::csSuccess, "-0.500"},
      {70000, 2, 40, false, u'.', S::csSuccess, "7.00"},
      {12345, 2, 40, false, u'.', S::csSuccess, "1.2345"},
      {12300, 0, 40, false, u'.', S::csSuccess, "1.23"},
      {5, 0, 40, false, u'.', S::csSuccess, "0.0005"},
      {0, 0, 40, false, u'.', S::csSuccess, "0"},
      {0, 2, 40, false, u'.', S::csSuccess, "0.00"},
      {-1230000, 0, 40, false, u'.', S::csSuccess, "-123"},
      {Int64Min, 0, 40, false, u'.', S::csSuccess, "-922337203685477.5808"},
      {Int64Max, 0, 40, false, u'.', S::csSuccess, "922337203685477.5807"},
      {-5000, 0, 40, false, u',', S::csSuccess, "-0,5"},
      {12345678, 0, 6, true, u'.', S::csFractionTruncated, "1234.5"},
      {12345678, 0, 6, false, u'.', S::csFractionTruncated, nullptr},
      {12345678, 0, 3, true, u'.', S::csValueOverflow, "123"},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << Row.B << " scale " << Row.SourceScale << " len " << Row.DestLen);
    // The conversion record holds only a pointer to these settings, so they must live until both
    // the narrow and the wide call are done.
    TFormatSettings Settings;
    Settings.DecimalSeparator = Row.Separator;
    TDestBuffer D;
    TConvertInfo C = Info(&Row.B, D.Bytes, Row.DestLen, Row.Ignore);
    C.SourceScale = Row.SourceScale;
    C.FormatSettingsPtr = &Settings;
    EXPECT_EQ(DC::BCDToAStr(C), Row.Status);
    if (Row.Written == nullptr) {
      EXPECT_TRUE(D.Untouched());
      continue;
    }
    const AnsiString Expected = Row.Written;
    // The added zero character checks the terminator along with the text.
    EXPECT_EQ(D.Ansi(0, Expected.size() + 1), Expected + '\0');
    TDestBuffer W;
    // The same DestLen is used for wide text, and the same cut is expected, so the limit counts
    // characters and not bytes.
    C = Info(&Row.B, W.Bytes, Row.DestLen, Row.Ignore);
    C.SourceScale = Row.SourceScale;
    C.FormatSettingsPtr = &Settings;
    EXPECT_EQ(DC::BCDToWStr(C), Row.Status);
    EXPECT_EQ(W.Wide(0, Expected.size()), AsciiToString(Expected));
  }
  const Int64 B = -5000;
  // For a text blob a DestLen of 0 sets no limit: the whole text arrives, padded to two decimals
  // by SourceScale.
  TBlobSlot Slot;
  TConvertInfo C = Info(&B, Slot.Slot(), 0, false);
  C.SourceScale = 2;
  EXPECT_EQ(DC::BCDToMemo(C), S::csSuccess);
  EXPECT_EQ(Slot.Bytes(), "-0.50");
  TBlobSlot Wide(true);
  C = Info(&B, Wide.Slot(), 0, false);
  EXPECT_EQ(DC::BCDToWideMemo(C), S::csSuccess);
  EXPECT_EQ(Wide.Blob().AsWideString(), u"-0.5");
  TStringHeap Heap;
  THeapSlot Ext(Heap);
  C = Info(&B, Ext.Slot(), 10, false);
  // Info builds a new record, so the heap has to be set again before each conversion that writes
  // to a heap slot.
  C.StringHeap = &Heap;
  EXPECT_EQ(DC::BCDToExtAStr(C), S::csSuccess);
  EXPECT_STREQ(reinterpret_cast<const char *>(Ext.Buffer()), "-0.5");
  THeapSlot ExtW(Heap);
  C = Info(&B, ExtW.Slot(), 10, false);
  C.StringHeap = &Heap;
  EXPECT_EQ(DC::BCDToExtWStr(C), S::csSuccess);
  EXPECT_EQ(String(reinterpret_cast<const WideChar *>(ExtW.Buffer())), u"-0.5");
}

TEST(BCDConverters, ByteAndVariantTargets) {
  const Int64 B = -12345;
  TDestBuffer D;
  TConvertInfo C = Info(&B, D.Bytes, 8, false);
  EXPECT_EQ(DC::BCDToBytes(C), S::csSuccess);
  // Byte targets receive the scaled Int64 as it lies in memory, so -12345 comes back and not
  // -1.2345.
  EXPECT_EQ(D.As<Int64>(), B);
  EXPECT_EQ(C.SourceLen, 8);
  TDestBuffer Short;
  C = Info(&B, Short.Bytes, 4, false);
  // Four bytes cannot hold the eight of the value. Without the ignore flag no part of it is
  // written, not even a length prefix.
  EXPECT_EQ(DC::BCDToVarBytes(C), S::csBinaryTruncated);
  EXPECT_TRUE(Short.Untouched());
  TStringHeap Heap;
  THeapSlot Ext(Heap);
  C = Info(&B, Ext.Slot(), 8, false);
  C.StringHeap = &Heap;
  EXPECT_EQ(DC::BCDToExtVarBytes(C), S::csSuccess);
  // The variable-length form puts a two-byte count before the data, so the value itself starts at
  // offset 2.
  EXPECT_EQ(Ext.Buffer()[0], 8);
  EXPECT_EQ(std::memcmp(Ext.Buffer() + 2, &B, 8), 0);
  THeapSlot ExtB(Heap);
  C = Info(&B, ExtB.Slot(), 8, false);
  C.StringHeap = &Heap;
  EXPECT_EQ(DC::BCDToExtBytes(C), S::csSuccess);
  EXPECT_EQ(std::memcmp(ExtB.Buffer(), &B, 8), 0);
  TBlobSlot Blob;
  C = Info(&B, Blob.Slot(), 0, false);
  EXPECT_EQ(DC::BCDToBlob(C), S::csSuccess);
  EXPECT_EQ(Blob.Bytes(), AnsiString(reinterpret_cast<const char *>(&B), 8));
  TVariantSlot Var;
  C = Info(&B, Var.Slot(), 0, false);
  EXPECT_EQ(DC::BCDToVariant(C), S::csSuccess);
  // The variant gets the number and not the scaled integer: the raw -12345 is divided by 10000 and
  // kept as a double.
  EXPECT_EQ(Var.Value().VarType(), varDouble);
  EXPECT_EQ(Var.Value().AsDouble(), -1.2345);
}

// ---- dtFMTBCD sources ---------------------------------------------------------------

TBcd Bcd(const char16_t *Text) { return StrToBcd(Text, TFormatSettings::Invariant()); }

TEST(FMTBCDConverters, IntegerTargets) {
  struct Case {
    Word Dest;
    const char16_t *Source;
    bool Ignore;
    S Status;
    std::optional<Int64> Stored;
  };
  // The same rules as for dtBCD, but the source can exceed 64 bits. 12345678901234567890 is too
  // large for dtInt64 and still fits dtUInt64, where the table lists its bit pattern as a signed
  // value. The rows around 9223372036854775808 test the uneven signed range: the negative number
  // fits, the positive one does not. Trailing zeros, as in 65535.000, are no lost fraction.
  static const Case Cases[] = {
      {dtInt64, u"12345678901234567890", false, S::csValueOutOfRange, std::nullopt},
      {dtInt64, u"12345678901234567890", true, S::csValueOutOfRange, Int64Max},
      {dtInt64, u"-12345678901234567890", true, S::csValueOutOfRange, Int64Min},
      {dtUInt64, u"12345678901234567890", false, S::csSuccess, static_cast<Int64>(12345678901234567890u)},
      {dtUInt64, u"123456789012345678901", true, S::csValueOutOfRange, -1},
      {dtUInt64, u"-123456789012345678901", true, S::csValueOutOfRange, 0},
      {dtInt8, u"-123456789012345678901", true, S::csValueOutOfRange, -128},
      {dtUInt64, u"-3", false, S::csValueOutOfRange, std::nullopt},
      {dtUInt64, u"-3", true, S::csValueOutOfRange, 0},
      {dtUInt64, u"-0.5", false, S::csFractionTruncated, std::nullopt},
      {dtUInt64, u"-0.5", true, S::csFractionTruncated, 0},
      {dtInt8, u"300.5", true, S::csValueOutOfRange, 127},
      {dtInt8, u"300.5", false, S::csValueOutOfRange, std::nullopt},
      {dtInt32, u"1.5", false, S::csFractionTruncated, std::nullopt},
      {dtInt32, u"-1.5", true, S::csFractionTruncated, -1},
      {dtInt8, u"-128", false, S::csSuccess, -128},
      {dtUInt16, u"65535.000", false, S::csSuccess, 65535},
      {dtUInt64, u"18446744073709551615", false, S::csSuccess, -1},
      {dtInt64, u"-9223372036854775808", false, S::csSuccess, Int64Min},
      {dtInt64, u"-9223372036854775809", true, S::csValueOutOfRange, Int64Min},
      {dtInt64, u"9223372036854775808", true, S::csValueOutOfRange, Int64Max},
      {dtUInt64, u"9223372036854775808", false, S::csSuccess, Int64Min},
      {dtUInt32, u"9223372036854775808", true, S::csValueOutOfRange, 4294967295},
      {dtInt32, u"0", false, S::csSuccess, 0},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(testing::Message() << KindName(Row.Dest) << " " << StringToUtf8(Row.Source) << " ignore "
                                    << Row.Ignore);
    // The record keeps the address of the source, so the value needs a name that outlives the
    // call.
    const TBcd Source = Bcd(Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(&Source, D.Bytes, 0, Row.Ignore);
    EXPECT_EQ(Get(dtFMTBCD, Row.Dest)(C), Row.Status);
    if (Row.Stored) {
      EXPECT_EQ(ReadInteger(D, Row.Dest), *Row.Stored);
    } else {
      EXPECT_TRUE(D.Untouched());
    }
  }
  const TBcd Zero{};  // Precision 0 stands for zero
  TDestBuffer D;
  TConvertInfo C = Info(&Zero, D.Bytes, 0, false);
  EXPECT_EQ(DC::FMTBCDToInt16(C), S::csSuccess);
  EXPECT_EQ(D.As<SmallInt>(), 0);
}

TEST(FMTBCDConverters, FloatTargets) {
  struct Case {
    TConvertProcedure F;
    const char16_t *Source;
    bool Ignore;
    S Status;
    std::optional<double> Stored;
  };
  // Too large values clamp to 3.4e38, which lies slightly below the largest finite float, so
  // std::numeric_limits would give the wrong expectation.
  const float Limit = static_cast<float>(3.4e38);
  // The long rows use many more digits than a double can hold, and very small values too. The
  // result must still equal the nearest double, so errors must not pile up from digit to digit.
  static const Case Cases[] = {
      {&DC::FMTBCDToFloat, u"1.5", false, S::csSuccess, 1.5},
      {&DC::FMTBCDToExtended, u"-0.1", false, S::csSuccess, -0.1},
      {&DC::FMTBCDToFloat, u"1234567890123456789012345678901234567890123456789012345678901234", false, S::csSuccess,
       1.234567890123456789e63},
      {&DC::FMTBCDToFloat, u"0.000000000000000000000000000000000000000000000000000000000000001", false, S::csSuccess,
       1e-63},
      {&DC::FMTBCDToSingle, u"0.1", false, S::csSuccess, static_cast<double>(0.1f)},
      {&DC::FMTBCDToSingle, u"10000000000000000000000000000000000000000", false, S::csValueOutOfRange, std::nullopt},
      {&DC::FMTBCDToSingle, u"-10000000000000000000000000000000000000000", true, S::csValueOutOfRange,
       static_cast<double>(-Limit)},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(StringToUtf8(Row.Source));
    const TBcd Source = Bcd(Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(&Source, D.Bytes, 0, Row.Ignore);
    EXPECT_EQ(Row.F(C), Row.Status);
    if (!Row.Stored) {
      EXPECT_TRUE(D.Untouched());
    } else if (Row.F == &DC::FMTBCDToSingle) {
      // The table keeps float results as doubles. Going from float to double and back loses
      // nothing, so this remains an exact comparison.
      EXPECT_EQ(D.As<float>(), static_cast<float>(*Row.Stored));
      EXPECT_TRUE(D.Untouched(4));
    } else {
      EXPECT_EQ(D.As<double>(), *Row.Stored);
    }
  }
}

TEST(FMTBCDConverters, DecimalAndBoolTargets) {
  struct Case {
    TConvertProcedure F;
    const char16_t *Source;
    Integer DestLen, DestScale;
    bool Ignore;
    S Status;
    std::optional<Int64> Stored;  // dtBCD value, or the dtBool word
  };
  // Out-of-range values into dtBCD store the nearest Int64 limit even when the ignore flag is
  // false, unlike the lost fraction of 1.23456, which then leaves the destination untouched. In
  // the bool rows a number far beyond 64 bits is simply true, so the test for zero must not depend
  // on the value fitting an integer.
  static const Case Cases[] = {
      {&DC::FMTBCDToBCD, u"1.50000", 0, 0, false, S::csSuccess, 15000},
      {&DC::FMTBCDToBCD, u"1.23456", 0, 0, false, S::csFractionTruncated, std::nullopt},
      {&DC::FMTBCDToBCD, u"1.23456", 0, 0, true, S::csFractionTruncated, 12345},
      {&DC::FMTBCDToBCD, u"12345678901234567890", 0, 0, false, S::csValueOutOfRange, Int64Max},
      {&DC::FMTBCDToBCD, u"-12345678901234567890", 0, 0, false, S::csValueOutOfRange, Int64Min},
      {&DC::FMTBCDToBCD, u"1.2345", 10, 2, true, S::csInvalidValueScale, 12300},
      {&DC::FMTBCDToBool, u"100000000000000000000000", 0, 0, false, S::csSuccess, -1},
      {&DC::FMTBCDToBool, u"0.5", 0, 0, false, S::csFractionTruncated, std::nullopt},
      {&DC::FMTBCDToBool, u"0.5", 0, 0, true, S::csFractionTruncated, 0},
      {&DC::FMTBCDToBool, u"-3", 0, 0, false, S::csSuccess, -1},
      {&DC::FMTBCDToBool, u"0.000", 0, 0, false, S::csSuccess, 0},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(StringToUtf8(Row.Source));
    const TBcd Source = Bcd(Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(&Source, D.Bytes, Row.DestLen, Row.Ignore);
    C.DestScale = Row.DestScale;
    EXPECT_EQ(Row.F(C), Row.Status);
    if (!Row.Stored) {
      EXPECT_TRUE(D.Untouched());
    } else if (Row.F == &DC::FMTBCDToBool) {
      EXPECT_EQ(D.As<SmallInt>(), *Row.Stored);
      // The bool is a two-byte word; the bytes behind it must stay as they were.
      EXPECT_TRUE(D.Untouched(2));
    } else {
      EXPECT_EQ(D.As<Int64>(), *Row.Stored);
    }
  }

  struct FmtCase {
    const char16_t *Source;
    Integer DestLen, DestScale;
    S Status;
    const char16_t *Stored;
  };
  // DestLen counts all digits and DestScale those behind the point, so 5 and 2 leave three integer
  // digits. 123.456 is cut to 123.45, while -12345.6 needs five integer digits and clamps to
  // -999.99. 0.001 has a single significant digit and passes with DestLen 1.
  static const FmtCase Fmt[] = {
      {u"123.456", 5, 2, S::csInvalidValueScale, u"123.45"},
      {u"1234.5", 3, 0, S::csValueOutOfRange, u"999"},
      {u"-12345.6", 5, 2, S::csValueOutOfRange, u"-999.99"},
      {u"0.001", 1, 3, S::csSuccess, u"0.001"},
  };
  for (const auto &Row : Fmt) {
    SCOPED_TRACE(StringToUtf8(Row.Source));
    const TBcd Source = Bcd(Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(&Source, D.Bytes, Row.DestLen, true);
    C.DestScale = Row.DestScale;
    EXPECT_EQ(DC::FMTBCDToFMTBCD(C), Row.Status);
    EXPECT_EQ(BcdToStr(D.As<TBcd>()), Row.Stored);
  }
  // Without a precision or scale limit a plain copy, byte for byte.
  const TBcd Source = Bcd(u"1.2300");
  TDestBuffer D;
  TConvertInfo C = Info(&Source, D.Bytes, 0, false);
  EXPECT_EQ(DC::FMTBCDToFMTBCD(C), S::csSuccess);
  // Comparing memory also covers the precision field and the unused digits, which two equal number
  // texts would not reveal.
  EXPECT_EQ(std::memcmp(D.Bytes, &Source, sizeof(TBcd)), 0);
}

TEST(FMTBCDConverters, TextTargets) {
  struct Case {
    const char16_t *Source;
    Integer SourceScale, DestLen;
    bool Ignore;
    WideChar Separator;
    S Status;
    const char *Written;
  };
  // Zeros that carry no value are dropped at both ends, and so is the sign of a zero: "-0.000"
  // becomes "0". SourceScale then adds decimals back, so 12.500 prints as "12.5" at scale 0 and as
  // "12.500" at scale 3.
  static const Case Cases[] = {
      {u"12.500", 0, 40, false, u'.', S::csSuccess, "12.5"},
      {u"12.500", 3, 40, false, u'.', S::csSuccess, "12.500"},
      {u"0.05", 0, 40, false, u'.', S::csSuccess, "0.05"},
      {u"-0.000", 0, 40, false, u'.', S::csSuccess, "0"},
      {u"000123", 0, 40, false, u'.', S::csSuccess, "123"},
      {u"-1.5", 0, 40, false, u',', S::csSuccess, "-1,5"},
      {u"7", 2, 40, false, u'.', S::csSuccess, "7.00"},
      {u"1234.5678", 0, 6, true, u'.', S::csFractionTruncated, "1234.5"},
      {u"1234.5678", 0, 3, false, u'.', S::csValueOverflow, nullptr},
  };
  for (const auto &Row : Cases) {
    SCOPED_TRACE(StringToUtf8(Row.Source));
    TFormatSettings Settings;
    Settings.DecimalSeparator = Row.Separator;
    const TBcd Source = Bcd(Row.Source);
    TDestBuffer D;
    TConvertInfo C = Info(&Source, D.Bytes, Row.DestLen, Row.Ignore);
    C.SourceScale = Row.SourceScale;
    C.FormatSettingsPtr = &Settings;
    EXPECT_EQ(DC::FMTBCDToWStr(C), Row.Status);
    if (Row.Written == nullptr) {
      EXPECT_TRUE(D.Untouched());
      continue;
    }
    const AnsiString Expected = Row.Written;
    EXPECT_EQ(D.Wide(0, Expected.size() + 1), AsciiToString(Expected) + u'\0');
  }
  // Precision 0 is zero; a value made by BCDToFMTBCD keeps its decimals in the text.
  const TBcd Zero{};
  TDestBuffer D;
  TConvertInfo C = Info(&Zero, D.Bytes, 10, false);
  EXPECT_EQ(DC::FMTBCDToAStr(C), S::csSuccess);
  EXPECT_EQ(D.Ansi(0, 2), AnsiString("0", 2));
  const Int64 B = 5;
  TDestBuffer Made;
  C = Info(&B, Made.Bytes, 0, false);
  // The checks below use this result as their source, so a failure here ends the test instead of
  // letting them read an unwritten buffer. The raw value 5 is 0.0005.
  ASSERT_EQ(DC::BCDToFMTBCD(C), S::csSuccess);
  TBlobSlot Slot;
  C = Info(Made.Bytes, Slot.Slot(), 0, false);
  EXPECT_EQ(DC::FMTBCDToMemo(C), S::csSuccess);
  EXPECT_EQ(Slot.Bytes(), "0.0005");
  TStringHeap Heap;
  THeapSlot Ext(Heap);
  C = Info(Made.Bytes, Ext.Slot(), 10, false);
  C.StringHeap = &Heap;
  EXPECT_EQ(DC::FMTBCDToExtAStr(C), S::csSuccess);
  EXPECT_STREQ(reinterpret_cast<const char *>(Ext.Buffer()), "0.0005");
}

// A TBcd that breaks its layout reads as no number: an error status, not an exception.
TEST(FMTBCDConverters, MalformedSource) {
  TBcd TooLong{};
  // A TBcd takes 34 bytes, and its 32 fraction bytes hold two digits each, so 64 digits are the
  // most it can have.
  TooLong.Precision = 65;
  TBcd PlacesBeyondDigits{};
  PlacesBeyondDigits.Precision = 2;
  // Three decimal places cannot come out of two digits.
  PlacesBeyondDigits.SignSpecialPlaces = 3;
  TBcd BadNibble{};
  BadNibble.Precision = 2;
  // Each half of a byte is one digit: 0x1A holds 1 and then 10, which is no decimal digit.
  BadNibble.Fraction[0] = 0x1A;
  TBcd BadLastNibble{};  // the odd last digit sits alone in its byte
  BadLastNibble.Precision = 3;
  BadLastNibble.Fraction[0] = 0x12;
  BadLastNibble.Fraction[1] = 0xB0;
  for (const TBcd &Source : {TooLong, PlacesBeyondDigits, BadNibble, BadLastNibble}) {
    for (TConvertProcedure F : {&DC::FMTBCDToInt32, &DC::FMTBCDToUInt64, &DC::FMTBCDToFloat, &DC::FMTBCDToSingle,
                                &DC::FMTBCDToBool, &DC::FMTBCDToAStr}) {
      TDestBuffer D;
      // The ignore flag is set on purpose. Unlike a value that is too large, a malformed one has
      // no nearest number to store, so the destination must stay untouched even then.
      TConvertInfo C = Info(&Source, D.Bytes, 40, true);
      EXPECT_EQ(F(C), S::csInvalidNumericValue);
      EXPECT_TRUE(D.Untouched());
    }
    // The variant needs its own slot and cannot join the loop over plain buffers; on failure it
    // has to remain empty.
    TVariantSlot Var;
    TConvertInfo C = Info(&Source, Var.Slot(), 0, true);
    EXPECT_EQ(DC::FMTBCDToVariant(C), S::csInvalidNumericValue);
    EXPECT_TRUE(Var.Value().IsEmpty());
  }
}

TEST(FMTBCDConverters, ByteAndVariantTargets) {
  const TBcd Source = Bcd(u"0.125");
  TDestBuffer D;
  // The length 34 is exactly the size of a TBcd, the smallest limit that passes without
  // truncation.
  TConvertInfo C = Info(&Source, D.Bytes, 34, false);
  EXPECT_EQ(DC::FMTBCDToBytes(C), S::csSuccess);
  EXPECT_EQ(std::memcmp(D.Bytes, &Source, 34), 0);
  EXPECT_EQ(C.SourceLen, 34);
  TDestBuffer Short;
  C = Info(&Source, Short.Bytes, 8, false);
  EXPECT_EQ(DC::FMTBCDToBytes(C), S::csBinaryTruncated);
  EXPECT_TRUE(Short.Untouched());
  // The failed call left Short untouched, so it can be used again. With the ignore flag the first
  // eight raw bytes are copied, although they no longer form a complete number.
  C = Info(&Source, Short.Bytes, 8, true);
  EXPECT_EQ(DC::FMTBCDToBytes(C), S::csBinaryTruncated);
  EXPECT_EQ(std::memcmp(Short.Bytes, &Source, 8), 0);
  EXPECT_TRUE(Short.Untouched(8));
  TStringHeap Heap;
  THeapSlot Ext(Heap);
  C = Info(&Source, Ext.Slot(), 40, false);
  C.StringHeap = &Heap;
  EXPECT_EQ(DC::FMTBCDToExtBytes(C), S::csSuccess);
  // DestLen goes in as a limit of 40 and comes back as the 34 bytes written.
  EXPECT_EQ(C.DestLen, 34);
  EXPECT_EQ(std::memcmp(Ext.Buffer(), &Source, 34), 0);
  TBlobSlot Blob;
  C = Info(&Source, Blob.Slot(), 0, false);
  EXPECT_EQ(DC::FMTBCDToBlob(C), S::csSuccess);
  EXPECT_EQ(Blob.Blob().Size(), 34u);
  TVariantSlot Var;
  C = Info(&Source, Var.Slot(), 0, false);
  EXPECT_EQ(DC::FMTBCDToVariant(C), S::csSuccess);
  EXPECT_EQ(Var.Value().VarType(), varDouble);
  // 0.125 is a power of two, so the double holds it exactly and the comparison needs no tolerance.
  EXPECT_EQ(Var.Value().AsDouble(), 0.125);
}

}  // namespace
}  // namespace qn
