/*
 * Checks the converters that take a blob as their source and write fixed-size values, byte
 * buffers, text or variants. TBlobValue prepares a blob and a string heap and hands out the
 * TConvertInfo through which a converter gets its source, destination, limits and Ignore flag, and
 * through which it reports lengths back. Destinations start out filled with marker bytes, so the
 * tests can tell a refused write from a written zero and notice writes past the end of a value.
 * The fixed-size and text-parsing conversions run from tables, while range and variant reads are
 * traced call by call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/DataConverters.h"
#include "convert/support/ConvertCells.h"
#include "convert/support/ConverterTestSupport.h"
#include "runtime/FMTBcd.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

using test::TBlobCell;
using test::TDestBuffer;
using test::THeapCell;
using test::TVariantCell;
using Bytes = std::vector<Byte>;

constexpr auto OK = TConvertStatus::csSuccess;
constexpr auto BadSize = TConvertStatus::csInvalidBlobValue;
constexpr Byte M = TDestBuffer::Marker;

// TBlobValue: a blob in a slot holding Data, 8-bit (dtBlob, dtMemo) or UTF-16 text.
class TBlobValue {
 public:
  explicit TBlobValue(const void *Data, size_t Size, bool IsUnicode = false) : FCell(IsUnicode) {
    // An empty source leaves the blob as created; the data pointer of an empty vector may be null
    // and must not reach Write.
    if (Size > 0) {
      FCell.Blob().Write(0, static_cast<Cardinal>(Size), Data);
    }
  }
  explicit TBlobValue(const Bytes &Data) : TBlobValue(Data.data(), Data.size()) {}
  explicit TBlobValue(AnsiStringView Text) : TBlobValue(Text.data(), Text.size()) {}
  // Write takes bytes, and each UTF-16 unit has two.
  explicit TBlobValue(StringView Text) : TBlobValue(Text.data(), 2 * Text.size(), true) {}

  TConvertInfo Info(void *Dest, Integer DestLen, bool Ignore) {
    TConvertInfo C = test::Info(FCell.Slot(), Dest, DestLen, Ignore);
    // Converters with heap targets work on this heap, so a THeapCell used as destination has to be
    // built on the same one, through Heap().
    C.StringHeap = &FHeap;
    return C;
  }
  TStringHeap &Heap() { return FHeap; }

 private:
  // Tests declare their THeapCell after the TBlobValue, so the cell is destroyed while this heap
  // still exists.
  TStringHeap FHeap;
  TBlobCell FCell;
};

TEST(BlobConverters, BlobIsTheMemoryImageOfAFixedSizeValue) {
  // Copies the bytes of a value, so that the rows can state blobs and expected results as typed
  // values.
  const auto Of = [](auto V) {
    Bytes B(sizeof(V));
    std::memcpy(B.data(), &V, sizeof(V));
    return B;
  };
  struct Case {
    TConvertProcedure Converter;
    Bytes Blob;
    bool Ignore;
    TConvertStatus Status;
    // The bytes expected at the start of the destination. A trailing M shows that nothing was
    // written beyond the value, and M throughout that nothing was written at all.
    Bytes Dest;
  };
  const TSQLTimeStamp Feb30 = {2021, 2, 30, 0, 0, 0, 0};
  // The day stored in place of an invalid one. As a day number it is 693594, and as milliseconds
  // 693594 * 86400000 = 59926521600000, the values in the date and date-time rows.
  const TSQLTimeStamp Substitute = {1899, 12, 30, 0, 0, 0, 0};
  // An empty blob counts as zero, not as a wrong size. With Ignore a short blob gives the bytes it
  // has and a long one is cut to the target's size. An invalid date or date-time is stored as it
  // is without Ignore and replaced with it, whereas an invalid time stamp is not written at all
  // without Ignore.
  const Case Cases[] = {
      {&TDataConverters::BlobToInt32, {}, false, OK, {0, 0, 0, 0, M}},
      {&TDataConverters::BlobToInt32, {1, 2, 3, 4}, false, OK, {1, 2, 3, 4, M}},
      {&TDataConverters::BlobToInt32, {1, 2, 3}, false, BadSize, {M, M, M, M}},
      {&TDataConverters::BlobToInt32, {1, 2, 3}, true, BadSize, {1, 2, 3, M}},
      {&TDataConverters::BlobToInt32, {1, 2, 3, 4, 5, 6}, true, BadSize, {1, 2, 3, 4, M}},
      {&TDataConverters::BlobToUInt8, {9}, false, OK, {9, M}},
      {&TDataConverters::BlobToFloat, Of(2.5), false, OK, Of(2.5)},
      {&TDataConverters::BlobToBool, {0, 1}, false, OK, {0xFF, 0xFF, M}},
      {&TDataConverters::BlobToBool, {0}, true, BadSize, {0, 0, M}},
      {&TDataConverters::BlobToBool, {1}, false, BadSize, {M, M}},
      {&TDataConverters::BlobToDate, Of(Integer{-1}), false, TConvertStatus::csInvalidDateTimeValue, Of(Integer{-1})},
      {&TDataConverters::BlobToDate, Of(Integer{-1}), true, TConvertStatus::csInvalidDateTimeValue,
       Of(Integer{693594})},
      {&TDataConverters::BlobToTime, Of(Integer{-5}), true, TConvertStatus::csInvalidDateTimeValue, Of(Integer{0})},
      {&TDataConverters::BlobToDateTime, Bytes(7, 1), true, BadSize, Of(59926521600000.0)},
      {&TDataConverters::BlobToDateTime, Of(-1.0), false, TConvertStatus::csInvalidDateTimeValue, Of(-1.0)},
      {&TDataConverters::BlobToSQLTimeStamp, Of(Feb30), false, TConvertStatus::csInvalidSQLTimeStampValue,
       Bytes(16, M)},
      {&TDataConverters::BlobToSQLTimeStamp, Of(Feb30), true, TConvertStatus::csInvalidSQLTimeStampValue,
       Of(Substitute)},
      {&TDataConverters::BlobToSQLTimeStamp, Bytes(3, 0), false, BadSize, Bytes(16, M)},
      {&TDataConverters::BlobToSQLTimeStampOffset, Bytes(3, 0), true, BadSize, Bytes(20, 0)},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "blob of " << C.Blob.size() << " bytes, ignore " << C.Ignore);
    TBlobValue Source(C.Blob);
    TDestBuffer Dest;
    TConvertInfo Info = Source.Info(Dest.Bytes, 77, C.Ignore);
    // Arbitrary lengths that must come back unchanged: fixed-size targets neither use nor report
    // them.
    Info.SourceLen = 55;
    EXPECT_EQ(C.Converter(Info), C.Status);
    EXPECT_EQ(Bytes(Dest.Bytes, Dest.Bytes + C.Dest.size()), C.Dest);
    EXPECT_EQ(Info.SourceLen, 55);
    EXPECT_EQ(Info.DestLen, 77);
  }
}

TEST(BlobConverters, ByteTargetsCopyTheRawBytes) {
  const Bytes Ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const bool Ignore : {false, true}) {
    TBlobValue Source(Ten);
    TDestBuffer Dest;
    TConvertInfo Info = Source.Info(Dest.Bytes, 4, Ignore);
    Info.SourceOffset = 4;
    EXPECT_EQ(TDataConverters::BlobToBytes(Info), TConvertStatus::csBinaryTruncated);
    // The bytes from SourceOffset to the end, 10 - 4 = 6, not the 4 that fit. SourceOffset itself
    // is left as it was, so the caller can advance it.
    EXPECT_EQ(Info.SourceLen, 6);
    EXPECT_EQ(Info.DestLen, 4);
    EXPECT_EQ(Info.SourceOffset, 4);
    // Without Ignore a value that does not fit is not written even in part.
    EXPECT_EQ(Bytes(Dest.Bytes, Dest.Bytes + 5), Ignore ? Bytes({4, 5, 6, 7, M}) : Bytes(5, M));
  }
  {
    TBlobValue Source(Bytes{});
    TDestBuffer Dest;
    TConvertInfo Info = Source.Info(Dest.Bytes, 10, false);
    // The length word counts the bytes before DestOffset as well: 3 + 0 = 3, though the empty blob
    // adds nothing.
    Info.DestOffset = 3;
    EXPECT_EQ(TDataConverters::BlobToVarBytes(Info), OK);
    EXPECT_EQ(Dest.As<Word>(), 3);
    EXPECT_TRUE(Dest.Untouched(2));
    EXPECT_EQ(Info.DestLen, 3);
  }
  // Heap targets replace the buffer, keeping its first DestOffset data bytes.
  {
    TBlobValue Source(Ten);
    THeapCell Cell(Source.Heap());
    // A length word of 3, low byte first, followed by three data bytes.
    const Byte Old[] = {3, 0, 'a', 'b', 'c'};
    Cell.SetBytes(Old, sizeof(Old));
    TConvertInfo Info = Source.Info(Cell.Slot(), 5, false);
    // Offset 2 keeps "ab" and drops "c". Three source bytes remain from offset 7 and the limit 5
    // leaves room for exactly 3, so the new length word is 5.
    Info.DestOffset = 2;
    Info.SourceOffset = 7;
    EXPECT_EQ(TDataConverters::BlobToExtVarBytes(Info), OK);
    EXPECT_EQ(Bytes(Cell.Buffer(), Cell.Buffer() + 7), Bytes({5, 0, 'a', 'b', 7, 8, 9}));
    EXPECT_EQ(Info.DestLen, 5);
    EXPECT_EQ(Info.SourceLen, 3);
  }
  {
    // A text blob gives its bytes as they are.
    TBlobValue Source(StringView(u"hi"));
    THeapCell Cell(Source.Heap());
    TConvertInfo Info = Source.Info(Cell.Slot(), 10, false);
    EXPECT_EQ(TDataConverters::BlobToExtBytes(Info), OK);
    // No length word in front, unlike the variable-length target above; the size is reported in
    // DestLen only.
    EXPECT_EQ(Bytes(Cell.Buffer(), Cell.Buffer() + 4), Bytes({'h', 0, 'i', 0}));
    EXPECT_EQ(Info.DestLen, 4);
  }
}

// A long memo read in pieces: each call reads from SourceOffset only what fits, reports
// what remains, and the caller advances by what was written.
TEST(BlobConverters, PiecewiseReadsAdvance) {
  AnsiString Text;
  for (int I = 0; I < 100; ++I) {
    Text += static_cast<char>('A' + I % 26);
  }
  TBlobValue Memo{AnsiStringView(Text)};
  for (const bool Ignore : {false, true}) {
    TDestBuffer Dest;
    TConvertInfo Info = Memo.Info(Dest.Bytes, 40, Ignore);
    EXPECT_EQ(TDataConverters::MemoToAStr(Info), TConvertStatus::csStringTruncated);
    EXPECT_EQ(Info.SourceLen, 100);
    EXPECT_EQ(Info.SourceOffset, 0);
    // A refused read still reports the full length in SourceLen and leaves DestLen alone, so the
    // caller can choose a larger buffer or read in pieces.
    if (!Ignore) {
      EXPECT_TRUE(Dest.Untouched());
      EXPECT_EQ(Info.DestLen, 40);
    }
  }
  AnsiString Read;
  Integer Offset = 0;
  // Pieces of 40, 40 and 20 bytes at offsets 0, 40 and 80; SourceLen reports 100, 60 and 20, and
  // only the last call returns success.
  for (int Piece = 0; Piece < 3; ++Piece) {
    TDestBuffer Dest;
    TConvertInfo Info = Memo.Info(Dest.Bytes, 40, true);
    Info.SourceOffset = Offset;
    const TConvertStatus Status = TDataConverters::MemoToAStr(Info);
    EXPECT_EQ(Status, Piece < 2 ? TConvertStatus::csStringTruncated : OK);
    EXPECT_EQ(Info.SourceLen, 100 - Offset);
    // The terminating zero lies after the text and is not counted in DestLen, so the buffer needs
    // one more byte than the limit.
    EXPECT_EQ(Dest.Bytes[Info.DestLen], 0);
    Read += Dest.Ansi(0, static_cast<size_t>(Info.DestLen));
    Offset += Info.DestLen;
  }
  EXPECT_EQ(Read, Text);

  // UTF-16 pieces from a wide memo and from the bytes of a plain blob.
  const String Wide = u"0123456789\u00e9\u4e2d";
  TBlobValue WideMemo{StringView(Wide)};
  TBlobValue Blob(Wide.data(), 2 * Wide.size() + 1);  // a last odd byte is not read
  for (TConvertProcedure Converter : {&TDataConverters::WideMemoToWStr, &TDataConverters::BlobToWStr}) {
    // Each converter needs its own kind of source, because the memo converters refuse a blob of
    // the wrong width.
    TBlobValue &Source = Converter == &TDataConverters::BlobToWStr ? Blob : WideMemo;
    String Got;
    Offset = 0;
    for (int Piece = 0; Piece < 3; ++Piece) {
      TDestBuffer Dest;
      TConvertInfo Info = Source.Info(Dest.Bytes, 5, true);
      Info.SourceOffset = Offset;
      Converter(Info);
      // Counted in UTF-16 units for the plain blob too: its 25 bytes make 12 units, read as 5, 5
      // and 2.
      EXPECT_EQ(Info.SourceLen, 12 - Offset);
      Got += Dest.Wide(0, static_cast<size_t>(Info.DestLen));
      Offset += Info.DestLen;
    }
    EXPECT_EQ(Got, Wide);
  }
  // An offset beyond the end gives the empty text.
  TDestBuffer Dest;
  TConvertInfo Info = WideMemo.Info(Dest.Bytes, 5, false);
  // Past the 12 units of the memo. This is a success with only the terminator written, not an
  // error.
  Info.SourceOffset = 20;
  EXPECT_EQ(TDataConverters::WideMemoToWStr(Info), OK);
  EXPECT_EQ(Dest.As<WideChar>(), 0);
  EXPECT_EQ(Info.DestLen, 0);
}

TEST(BlobConverters, PiecesOfUtf8TextKeepWholeCharacters) {
  const AnsiString Text =
      "ab\xc3\xa9"
      "cd";  // "abécd"
  TBlobValue Memo{AnsiStringView(Text)};
  TDestBuffer Dest;
  // A limit of 3 bytes would split the two-byte character after "ab", so only 2 bytes are written.
  // DestLen says 2, and a caller that advances by it starts the next piece at that whole
  // character.
  TConvertInfo Info = Memo.Info(Dest.Bytes, 3, true);
  EXPECT_EQ(TDataConverters::MemoToAStr(Info), TConvertStatus::csStringTruncated);
  EXPECT_EQ(Info.DestLen, 2);
  EXPECT_EQ(Dest.Ansi(0, 3), AnsiString("ab\0", 3));
  THeapCell Cell(Memo.Heap());
  Info = Memo.Info(Cell.Slot(), 10, false);
  // Offsets into 8-bit text count bytes: 2 skips "ab" and leaves 4 bytes, which make 3 characters.
  Info.SourceOffset = 2;
  EXPECT_EQ(TDataConverters::MemoToExtAStr(Info), OK);
  EXPECT_EQ(Cell.Ansi(5), AnsiString("\xc3\xa9"
                                     "cd\0",
                                     5));
  EXPECT_EQ(Info.SourceLen, 4);
}

TEST(BlobConverters, TextInTheOtherWidthIsReadWhole) {
  TBlobValue Memo{AnsiStringView("h\xc3\xa9llo")};
  TDestBuffer Dest;
  TConvertInfo Info = Memo.Info(Dest.Bytes, 10, false);
  // The text is converted first and the offset applied to the result, so lengths are in UTF-16
  // units: 5 - 1 = 4, where the UTF-8 source would have 5 bytes left.
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::MemoToWStr(Info), OK);
  EXPECT_EQ(Dest.Wide(0, 5), String(u"\u00e9llo\0", 5));
  EXPECT_EQ(Info.SourceLen, 4);
  EXPECT_EQ(Info.SourceOffset, 1);

  TBlobValue WideMemo{StringView(u"h\u00e9llo")};
  THeapCell Cell(WideMemo.Heap());
  // The limit applies to the UTF-8 result, where the five characters take 6 bytes. Four bytes hold
  // the first three characters, and SourceLen reports the 6.
  Info = WideMemo.Info(Cell.Slot(), 4, true);
  EXPECT_EQ(TDataConverters::WideMemoToExtAStr(Info), TConvertStatus::csStringTruncated);
  EXPECT_EQ(Cell.Ansi(5), AnsiString("h\xc3\xa9l\0", 5));
  EXPECT_EQ(Info.SourceLen, 6);

  // A text blob of the wrong width is a programming error.
  Info = WideMemo.Info(Dest.Bytes, 10, false);
  EXPECT_THROW(TDataConverters::MemoToAStr(Info), EAssertionFailed);
  Info = Memo.Info(Dest.Bytes, 10, false);
  EXPECT_THROW(TDataConverters::WideMemoToInt32(Info), EAssertionFailed);
}

TEST(BlobConverters, TextIsParsedAsTextSourcesAre) {
  struct Case {
    TConvertProcedure Converter;
    const char16_t *Text;
    bool Ignore;
    TConvertStatus Status;
    Int64 Value;  // read back in the target's width; ignored when nothing is written
  };
  // Surrounding spaces are accepted and a comma works as decimal separator. Digits too large even
  // for Int64 are out of range, not invalid. The largest UInt64 reads back as -1 because the test
  // compares through Int64, and true is stored as -1. BCD values count ten-thousandths, so 12.5 is
  // 125000.
  const Case Cases[] = {
      {&TDataConverters::MemoToInt16, u" 70000 ", false, TConvertStatus::csValueOutOfRange, 0},
      {&TDataConverters::MemoToInt16, u" 70000 ", true, TConvertStatus::csValueOutOfRange, 32767},
      {&TDataConverters::MemoToInt16, u"12.7", true, TConvertStatus::csFractionTruncated, 12},
      {&TDataConverters::MemoToInt16, u"9223372036854775808", false, TConvertStatus::csValueOutOfRange, 0},
      {&TDataConverters::WideMemoToInt32, u"0x1F", false, TConvertStatus::csInvalidIntegerValue, 0},
      {&TDataConverters::MemoToUInt64, u"18446744073709551615", false, OK, -1},
      {&TDataConverters::WideMemoToUInt64, u"-1", false, TConvertStatus::csValueOutOfRange, 0},
      {&TDataConverters::MemoToInt64, u"abc", true, TConvertStatus::csInvalidIntegerValue, 0},
      {&TDataConverters::WideMemoToBool, u"true", false, OK, -1},
      {&TDataConverters::MemoToBool, u"2", false, OK, -1},
      {&TDataConverters::WideMemoToBool, u"yes", false, OK, -1},
      {&TDataConverters::WideMemoToBool, u"maybe", false, TConvertStatus::csInvalidBooleanValue, 0},
      {&TDataConverters::MemoToBCD, u"12,5", false, OK, 125000},
      {&TDataConverters::WideMemoToBCD, u"abc", true, TConvertStatus::csInvalidNumericValue, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << StringToUtf8(C.Text) << " ignore " << C.Ignore);
    // Lists the converters that need a UTF-16 source. A new row with another wide converter has to
    // be added here, or it gets an 8-bit blob and throws.
    const bool Wide = C.Converter == &TDataConverters::WideMemoToInt32 ||
                      C.Converter == &TDataConverters::WideMemoToUInt64 ||
                      C.Converter == &TDataConverters::WideMemoToBool || C.Converter == &TDataConverters::WideMemoToBCD;
    const AnsiString Ansi = StringToUtf8(C.Text);
    TBlobValue Source = Wide ? TBlobValue(StringView(C.Text)) : TBlobValue(AnsiStringView(Ansi));
    TDestBuffer Dest;
    TConvertInfo Info = Source.Info(Dest.Bytes, 0, C.Ignore);
    EXPECT_EQ(C.Converter(Info), C.Status);
    const bool Written = C.Status == OK || C.Ignore;
    if (!Written) {
      EXPECT_TRUE(Dest.Untouched());
    } else if (C.Converter == &TDataConverters::MemoToInt16) {
      EXPECT_EQ(Dest.As<SmallInt>(), C.Value);
    } else if (C.Converter == &TDataConverters::WideMemoToInt32) {
      EXPECT_EQ(Dest.As<Integer>(), C.Value);
    } else if (C.Converter == &TDataConverters::MemoToBool || C.Converter == &TDataConverters::WideMemoToBool) {
      EXPECT_EQ(Dest.As<SmallInt>(), C.Value);
    } else {
      // Left for the 8-byte targets, BCD included. A narrower target needs its own branch above,
      // since this would also read the marker bytes behind its value.
      EXPECT_EQ(Dest.As<Int64>(), C.Value);
    }
  }
  // Parsing starts at SourceOffset and leaves SourceOffset 0 and what remained.
  TBlobValue Memo{AnsiStringView("xx123")};
  TDestBuffer Dest;
  TConvertInfo Info = Memo.Info(Dest.Bytes, 0, false);
  // Skips "xx", which would otherwise make the text invalid. Unlike the piecewise text reads,
  // parsing resets the offset to 0, so a caller cannot advance from it.
  Info.SourceOffset = 2;
  EXPECT_EQ(TDataConverters::MemoToInt32(Info), OK);
  EXPECT_EQ(Dest.As<Integer>(), 123);
  EXPECT_EQ(Info.SourceOffset, 0);
  EXPECT_EQ(Info.SourceLen, 3);

  // Time stamps with an offset get zone 0:00, never the local one.
  const test::TPinnedUtcOffset Zone(120);
  TBlobValue Stamp{AnsiStringView("2021-07-04 12:34:56")};
  Info = Stamp.Info(Dest.Bytes, 0, false);
  EXPECT_EQ(TDataConverters::MemoToSQLTimeStampOffset(Info), OK);
  EXPECT_EQ(Dest.As<TSQLTimeStampOffset>(), (TSQLTimeStampOffset{2021, 7, 4, 12, 34, 56, 0, 0, 0}));
  TBlobValue WideStamp{StringView(u"2021-07-04")};
  Info = WideStamp.Info(Dest.Bytes, 0, false);
  EXPECT_EQ(TDataConverters::WideMemoToDate(Info), OK);
  EXPECT_EQ(Dest.As<Integer>(), 737975);  // 2021-07-04
}

TEST(BlobConverters, VariantTargets) {
  TBlobValue Blob(Bytes{1, 2, 3});
  TVariantCell Var;
  TConvertInfo Info = Blob.Info(Var.Slot(), 0, false);
  // Skips one of three bytes: the variant gets {2, 3} and SourceLen 2.
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::BlobToVariant(Info), OK);
  EXPECT_EQ(Var.Value().VarType(), varArray | varByte);
  EXPECT_EQ(Var.Value().Array()->Bytes, Bytes({2, 3}));
  EXPECT_EQ(Info.SourceLen, 2);
  // An offset right at the end gives an empty array, whose high bound is -1, and replaces the
  // array left in the cell by the call before.
  Info.SourceOffset = 3;
  EXPECT_EQ(TDataConverters::BlobToVariant(Info), OK);
  EXPECT_EQ(VarArrayHighBound(Var.Value(), 1), -1);
  EXPECT_EQ(Info.SourceLen, 0);

  TBlobValue Memo{AnsiStringView("h\xc3\xa9")};
  Info = Memo.Info(Var.Slot(), 0, false);
  Info.SourceOffset = 1;  // not used: the whole text
  EXPECT_EQ(TDataConverters::MemoToVariant(Info), OK);
  EXPECT_EQ(Var.Value().VarType(), varString);
  EXPECT_EQ(Var.Value().AStr(), "h\xc3\xa9");
  // All 3 bytes of UTF-8 are counted, since the offset was not applied.
  EXPECT_EQ(Info.SourceLen, 3);

  TBlobValue WideMemo{StringView(u"abc")};
  Info = WideMemo.Info(Var.Slot(), 0, false);
  // Applied here, unlike for the 8-bit memo: one unit is skipped, "bc" remains, and the offset
  // comes back as 0.
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::WideMemoToVariant(Info), OK);
  EXPECT_EQ(Var.Value().VarType(), varOleStr);
  EXPECT_EQ(Var.Value().UStr(), u"bc");
  EXPECT_EQ(Info.SourceOffset, 0);
  EXPECT_EQ(Info.SourceLen, 2);
}

}  // namespace
}  // namespace qn
