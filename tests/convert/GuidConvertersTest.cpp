/*
 * Checks how a GUID, held as 38 characters of text, is turned into 8-bit and UTF-16 text and into
 * sixteen raw bytes, plain, length-prefixed or on a heap. InfoFor sets up the conversion, and the
 * converter changes SourceLen and DestLen in it, so the info is rebuilt between calls. The byte
 * tests fill their buffer with 0xEE first where zero-filled and untouched bytes must be told
 * apart. The last test leaves single conversions aside and walks the table of common pairs to see
 * that the date, text and GUID kinds have their converters there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "convert/CommonConverterPairs.h"
#include "convert/DataConverters.h"
#include "convert/support/ConvertCells.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::THeapCell;

constexpr auto OK = TConvertStatus::csSuccess;
constexpr auto Short = TConvertStatus::csBinaryTruncated;

// The same GUID as Lower apart from the case of its hex digits; both must decode to GuidBytes.
const char Upper[] = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
const char Lower[] = "{00112233-4455-6677-8899-aabbccddeeff}";
// The bytes follow the text from left to right. The first group stays 00 11 22 33 and is not
// reversed, as it would be in a GUID record on a little-endian machine.
constexpr Byte GuidBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// SourceLen is fixed at 38: 36 characters and two braces. A caller with a text of another length
// has to change it afterwards. The cast only serves the non-const Source field; the test texts are
// constants and must not be written through it.
TConvertInfo InfoFor(const char *Text, void *Dest, Integer DestLen, bool Ignore = false) {
  TConvertInfo Info;
  Info.Source = const_cast<char *>(Text);
  Info.SourceLen = 38;
  Info.Dest = Dest;
  Info.DestLen = DestLen;
  Info.IgnoreConvertErrors = Ignore;
  return Info;
}

TEST(GuidConverters, TextTargets) {
  struct Case {
    TConvertProcedure Converter;
    Integer SourceOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    const char *Text;  // null: nothing written
  };
  // Lower + 10 skips the brace, eight digits and a hyphen, so the expected text starts at 4455 and
  // has 28 characters. A DestLen of 10 ends just behind that first hyphen, and one of 37 loses
  // only the closing brace. The text is copied as it stands, so lower case remains lower case.
  static const Case Cases[] = {
      {&TDataConverters::GuidToAStr, 0, 38, false, OK, Lower},
      {&TDataConverters::GuidToAStr, 0, 10, false, TConvertStatus::csStringTruncated, nullptr},
      {&TDataConverters::GuidToAStr, 0, 10, true, TConvertStatus::csStringTruncated, "{00112233-"},
      {&TDataConverters::GuidToAStr, 10, 38, false, OK, Lower + 10},
      {&TDataConverters::GuidToExtAStr, 10, 40, false, OK, Lower + 10},
      // The UTF-16 targets copy from the first character whatever SourceOffset says.
      {&TDataConverters::GuidToWStr, 10, 38, false, OK, Lower},
      {&TDataConverters::GuidToWStr, 0, 37, true, TConvertStatus::csStringTruncated,
       "{00112233-4455-6677-8899-aabbccddeeff"},
      {&TDataConverters::GuidToExtWStr, 10, 38, false, OK, Lower},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.SourceOffset << " " << C.DestLen << " " << C.Ignore);
    // The kind has to match the converter, since it tells RunTextTarget what sort of destination
    // to use and selects the expected SourceLen below.
    const Word Kind = C.Converter == &TDataConverters::GuidToAStr      ? dtAStr
                      : C.Converter == &TDataConverters::GuidToExtAStr ? dtExtAStr
                      : C.Converter == &TDataConverters::GuidToWStr    ? dtWStr
                                                                       : dtExtWStr;
    TConvertInfo Info = InfoFor(Lower, nullptr, C.DestLen, C.Ignore);
    Info.SourceOffset = C.SourceOffset;
    const test::TTextResult R = test::RunTextTarget(C.Converter, Info, Kind);
    EXPECT_EQ(R.Status, C.Status);
    // A missing text and an empty one are different results: nullopt means that nothing was
    // written.
    EXPECT_EQ(R.Text, C.Text == nullptr ? std::nullopt : std::optional<AnsiString>(C.Text));
    // The 8-bit targets report what is left behind the offset, 38 - 10 = 28, while the UTF-16 ones
    // report the full 38.
    EXPECT_EQ(R.SourceLen, Kind == dtAStr || Kind == dtExtAStr ? 38 - C.SourceOffset : 38);
  }
}

TEST(GuidConverters, BytesInTextOrder) {
  for (const char *Text : {Upper, Lower}) {
    SCOPED_TRACE(Text);
    std::array<Byte, 20> Dest{};
    TConvertInfo Info = InfoFor(Text, Dest.data(), 16);
    EXPECT_EQ(TDataConverters::GuidToBytes(Info), OK);
    EXPECT_EQ(std::memcmp(Dest.data(), GuidBytes, 16), 0);
    // Was 38 characters on entry; the converter replaces it by the size of the decoded value.
    EXPECT_EQ(Info.SourceLen, 16);
    EXPECT_EQ(Info.DestLen, 16);
  }
  // Too short: nothing written, or with Ignore the room zero-filled and csSuccess.
  std::array<Byte, 20> Dest;
  // A filler that is neither zero nor a byte of the expected start, so a write of either kind
  // would show.
  Dest.fill(0xEE);
  TConvertInfo Info = InfoFor(Upper, Dest.data(), 8);
  EXPECT_EQ(TDataConverters::GuidToBytes(Info), Short);
  EXPECT_EQ(Dest[0], 0xEE);
  EXPECT_EQ(Info.SourceLen, 16);
  // The refused call has already changed SourceLen to 16, so the info can't be reused.
  Info = InfoFor(Upper, Dest.data(), 8, true);
  EXPECT_EQ(TDataConverters::GuidToBytes(Info), OK);
  EXPECT_EQ(Dest[7], 0);
  // Only the eight bytes of the given room are cleared; the byte behind them keeps the filler.
  EXPECT_EQ(Dest[8], 0xEE);
  // Text that is not hexadecimal decodes up to the first bad pair.
  Dest.fill(0xEE);
  Info = InfoFor("{0011zz33-4455-6677-8899-AABBCCDDEEFF}", Dest.data(), 16);
  EXPECT_EQ(TDataConverters::GuidToBytes(Info), OK);
  EXPECT_EQ(Dest[1], 0x11);
  // Two pairs, 00 and 11, are decoded before zz stops the decoding. The remaining bytes are set to
  // zero over the filler, and the status is still a success.
  EXPECT_EQ(Dest[2], 0);
  EXPECT_EQ(Dest[15], 0);
  // Without braces and with a zero-terminated length.
  Info = InfoFor("00112233-4455-6677-8899-AABBCCDDEEFF", Dest.data(), 16);
  // This text has 36 characters, so the 38 from InfoFor would reach beyond it; -1 makes the
  // terminator decide.
  Info.SourceLen = -1;
  EXPECT_EQ(TDataConverters::GuidToBytes(Info), OK);
  EXPECT_EQ(std::memcmp(Dest.data(), GuidBytes, 16), 0);
}

TEST(GuidConverters, VarBytes) {
  std::array<Byte, 20> Dest{};
  TConvertInfo Info = InfoFor(Upper, Dest.data(), 16);
  EXPECT_EQ(TDataConverters::GuidToVarBytes(Info), OK);
  // The low byte of the length word; the data follows at offset 2.
  EXPECT_EQ(Dest[0], 16);
  EXPECT_EQ(std::memcmp(Dest.data() + 2, GuidBytes, 16), 0);
  // A refused conversion leaves an empty value.
  Dest.fill(0xEE);
  Info = InfoFor(Upper, Dest.data(), 8);
  EXPECT_EQ(TDataConverters::GuidToVarBytes(Info), Short);
  EXPECT_EQ(Dest[0], 0);
  EXPECT_EQ(Dest[1], 0);
  EXPECT_EQ(Dest[2], 0xEE);
  // The plain byte target reports 16 in the same situation, whereas here the refused value counts
  // as empty.
  EXPECT_EQ(Info.SourceLen, 0);
  // With Ignore the short room is zero-filled; the length word never claims more.
  Dest.fill(0xEE);
  Info = InfoFor(Upper, Dest.data(), 8, true);
  EXPECT_EQ(TDataConverters::GuidToVarBytes(Info), OK);
  // The length word states 8, the room given. The zeros fill offsets 2 to 9, and offset 10 is
  // already outside.
  EXPECT_EQ(Dest[0], 8);
  EXPECT_EQ(Dest[9], 0);
  EXPECT_EQ(Dest[10], 0xEE);
}

TEST(GuidConverters, HeapBytes) {
  TStringHeap Heap;
  THeapCell Cell(Heap);
  // Gives the slot an old value, a length word of 2 and eight letters, to be replaced. The size is
  // passed because the data contains a zero byte, and the literal is split so that the letters
  // don't run into the hex escape.
  Cell.SetBytes(
      "\x02\x00"
      "ABCDEFGH",
      10);
  TConvertInfo Info = InfoFor(Lower, Cell.Slot(), 16);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::GuidToExtVarBytes(Info), OK);
  EXPECT_EQ(Cell.Buffer()[0], 16);
  EXPECT_EQ(std::memcmp(Cell.Buffer() + 2, GuidBytes, 16), 0);
  EXPECT_EQ(Info.DestLen, 16);
  EXPECT_EQ(Info.SourceLen, 16);
  // A short room: nothing without Ignore, the first bytes with it; the prefix before
  // DestOffset is kept.
  Info = InfoFor(Lower, Cell.Slot(), 10);
  Info.StringHeap = &Heap;
  Info.DestOffset = 2;
  EXPECT_EQ(TDataConverters::GuidToExtVarBytes(Info), Short);
  // The length word still says 16: the refused call left the previous GUID in place.
  EXPECT_EQ(Cell.Buffer()[0], 16);
  Info = InfoFor(Lower, Cell.Slot(), 10, true);
  Info.StringHeap = &Heap;
  Info.DestOffset = 2;
  EXPECT_EQ(TDataConverters::GuidToExtVarBytes(Info), Short);
  // Two kept bytes and the eight that fit behind them make 10. The kept ones lie at offset 2 and
  // the new ones at 4, because DestOffset counts from behind the length word.
  EXPECT_EQ(Cell.Buffer()[0], 10);
  EXPECT_EQ(std::memcmp(Cell.Buffer() + 2, GuidBytes, 2), 0);
  EXPECT_EQ(std::memcmp(Cell.Buffer() + 4, GuidBytes, 8), 0);
  EXPECT_EQ(Info.DestLen, 10);
  Info = InfoFor(Lower, Cell.Slot(), 20);
  Info.StringHeap = &Heap;
  // The plain heap form has no length word, so the offset counts from the start of the buffer:
  // four old bytes and sixteen new ones give a DestLen of 20.
  Info.DestOffset = 4;
  EXPECT_EQ(TDataConverters::GuidToExtBytes(Info), OK);
  EXPECT_EQ(std::memcmp(Cell.Buffer() + 4, GuidBytes, 16), 0);
  EXPECT_EQ(Info.DestLen, 20);
}

// Every common pair with a date, time, time-stamp, text or GUID kind on either side has
// the converter from that kind.
TEST(ConverterFamilies, EveryPairOfDateTextAndGuidKindsHasItsConverters) {
  const Word Families[] = {dtDate, dtTime,    dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset,
                           dtAStr, dtExtAStr, dtWStr,     dtExtWStr,      dtGuid};
  const auto Ours = [&](Word Kind) {
    return std::find(std::begin(Families), std::end(Families), Kind) != std::end(Families);
  };
  // Keeps a shortened or empty pair table from passing unnoticed. The source side alone makes 58 +
  // 116 + 7 = 181 checks, so the final comparison also requires at least one check from the target
  // side.
  int Checked = 0;
  for (const auto &P : CommonConverterPairs()) {
    SCOPED_TRACE(testing::Message() << P.SourceType << "->" << P.DestType);
    if (Ours(P.SourceType)) {
      EXPECT_NE(P.GetDataConverter, nullptr);
      ++Checked;
    }
    // Deliberately not an else: a pair with such a kind on both sides needs both converters and is
    // counted twice.
    if (Ours(P.DestType)) {
      EXPECT_NE(P.PutDataConverter, nullptr);
      ++Checked;
    }
  }
  // 11 + 11 + 12 + 12 + 12 + 4 x 29 + 7 get converters; every pair reaching one of the
  // kinds from another source adds a put converter.
  EXPECT_GT(Checked, 181);
}

}  // namespace
}  // namespace qn
