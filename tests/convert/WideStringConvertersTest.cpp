/*
 * Runs the converters whose source is UTF-16 text, either in place (dtWStr) or behind a heap slot
 * (dtExtWStr), into text, bytes, blobs, variants, GUIDs and integers. The tests build a
 * TConvertInfo, set offsets where needed, call the converter and check the target with the lengths
 * it wrote back. The unit of those lengths depends on the target: UTF-16 units for wide text,
 * UTF-8 bytes for narrow text and mostly raw bytes for byte targets. In-place sources start at an
 * odd address, so a converter may not assume aligned units.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "convert/DataConverters.h"
#include "convert/support/ConvertCells.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

using test::TBlobCell;
using test::THeapCell;
using test::TVariantCell;

constexpr auto OK = TConvertStatus::csSuccess;
constexpr auto Cut = TConvertStatus::csStringTruncated;

// UTF-16 text placed unaligned, as in a packed record, with a zero unit behind it.
class TUnaligned {
 public:
  // One byte in front shifts the text off its alignment, and the zero fill leaves a terminator
  // behind it: "AB" takes 1 + 3 * 2 = 7 bytes.
  explicit TUnaligned(StringView Text) : FBytes(1 + (Text.size() + 1) * 2, 0) {
    std::memcpy(FBytes.data() + 1, Text.data(), Text.size() * 2);
  }
  void *Data() { return FBytes.data() + 1; }

 private:
  std::vector<Byte> FBytes;
};

// Converters overwrite SourceLen and DestLen with their results, so the tests build a new Info
// before each call. Offsets are set by the caller afterwards.
TConvertInfo InfoFor(void *Source, Integer SourceLen, void *Dest, Integer DestLen, bool Ignore = false) {
  TConvertInfo Info;
  Info.Source = Source;
  Info.SourceLen = SourceLen;
  Info.Dest = Dest;
  Info.DestLen = DestLen;
  Info.IgnoreConvertErrors = Ignore;
  return Info;
}

// Copies byte by byte because P may be unaligned, where reading through a char16_t pointer would
// be undefined.
String ReadWide(const Byte *P, size_t Units) {
  String S(Units, u'\0');
  std::memcpy(S.data(), P, Units * 2);
  return S;
}

TEST(WideStringConverters, CopyWithOffsetsAndCuts) {
  struct Case {
    const char16_t *Text;
    // A SourceLen of -1 means the text runs to its zero unit. DestLenAfter includes DestOffset:
    // reading ten units from offset 7 leaves 3, and written at offset 3 they end at 6.
    Integer SourceLen, SourceOffset, DestOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    const char16_t *Written;  // behind DestOffset; null: nothing written
    Integer SourceLenAfter, DestLenAfter;
  };
  static const Case Cases[] = {
      {u"abc", -1, 1, 0, 10, false, OK, u"bc", 2, 2},
      {u"0123456789", 10, 0, 0, 4, false, Cut, nullptr, 10, 4},
      {u"0123456789", 10, 0, 0, 4, true, Cut, u"0123", 10, 4},
      {u"0123456789", 10, 7, 3, 9, false, OK, u"789", 3, 6},
      // Surrogate pairs are units like any other: a cut may split one.
      {u"a\U0001F600", 3, 0, 0, 2, true, Cut, u"a\xD83D", 3, 2},
      {u"abc", 0, 0, 0, 3, false, OK, u"", 0, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << StringToUtf8(C.Text) << " " << C.SourceLen << "/" << C.SourceOffset << " -> "
                                    << C.DestOffset << "/" << C.DestLen << " " << C.Ignore);
    const size_t WrittenLen = C.Written == nullptr ? 0 : static_cast<size_t>(C.DestLenAfter - C.DestOffset);
    TUnaligned Source(C.Text);
    // The target starts one byte in, so it is unaligned like the source. The fill byte shows
    // whether anything was written.
    std::array<Byte, 33> Dest;
    Dest.fill(0x23);
    TConvertInfo Info = InfoFor(Source.Data(), C.SourceLen, Dest.data() + 1, C.DestLen, C.Ignore);
    Info.SourceOffset = C.SourceOffset;
    Info.DestOffset = C.DestOffset;
    EXPECT_EQ(TDataConverters::WStrToWStr(Info), C.Status);
    EXPECT_EQ(Info.SourceLen, C.SourceLenAfter);
    EXPECT_EQ(Info.DestLen, C.DestLenAfter);
    const Byte *At = Dest.data() + 1 + 2 * C.DestOffset;
    if (C.Written == nullptr) {
      EXPECT_EQ(At[0], 0x23);
    } else {
      // One unit more than the text is read, so the terminator is checked too.
      EXPECT_EQ(ReadWide(At, WrittenLen + 1), String(C.Written, WrittenLen) + u'\0');
    }

    // The same row again with heap cells on both sides. The target's first DestOffset units must
    // survive and its old tail must go: offset 3 with "789" gives "PQR789". When nothing is
    // written, the old text stays whole.
    TStringHeap Heap;
    THeapCell Text(Heap);
    Text.SetWide(C.Text);
    THeapCell Heaped(Heap);
    Heaped.SetWide(u"PQRSTUVW");
    Info = InfoFor(Text.Slot(), C.SourceLen, Heaped.Slot(), C.DestLen, C.Ignore);
    Info.StringHeap = &Heap;
    Info.SourceOffset = C.SourceOffset;
    Info.DestOffset = C.DestOffset;
    EXPECT_EQ(TDataConverters::ExtWStrToExtWStr(Info), C.Status);
    EXPECT_EQ(Info.DestLen, C.DestLenAfter);
    const String Expected =
        C.Written == nullptr ? String(u"PQRSTUVW")
                             : String(u"PQRSTUVW", static_cast<size_t>(C.DestOffset)) + String(C.Written, WrittenLen);
    EXPECT_EQ(Heaped.Wide(Expected.size() + 1), Expected + u'\0');
  }
}

// Narrowing: counts and offsets are bytes of the UTF-8 text, and a cut keeps whole
// characters, so reading in pieces never splits one.
TEST(WideStringConverters, NarrowedTextInPieces) {
  const String Text = u"x\u00E9\u20AC\U0001F600y\u00E9z";  // 1 + 2 + 3 + 4 + 1 + 2 + 1 bytes
  const AnsiString Utf8 = StringToUtf8(Text);
  ASSERT_EQ(Utf8.size(), 14u);
  TUnaligned Source(Text);
  // Starts at 4 because the widest UTF-8 character takes four bytes; with less room a piece could
  // be empty and Offset would not advance. With room for 4 the pieces are 3, 3, 4 and 4 bytes
  // long.
  for (Integer Room = 4; Room <= 7; ++Room) {
    SCOPED_TRACE(Room);
    std::string Joined;
    Integer Offset = 0;
    for (int Pieces = 0; Offset < 14; ++Pieces) {
      // Ends the test if a converter stops making progress, which would otherwise loop forever.
      ASSERT_LT(Pieces, 20);
      std::array<char, 12> Dest;
      Dest.fill('#');
      TConvertInfo Info = InfoFor(Source.Data(), static_cast<Integer>(Text.size()), Dest.data(), Room, true);
      Info.SourceOffset = Offset;
      const TConvertStatus Status = TDataConverters::WStrToAStr(Info);
      // Reports what was left from the offset on, before any cut, so a reader can tell how much is
      // still to come.
      EXPECT_EQ(Info.SourceLen, 14 - Offset);
      EXPECT_EQ(Status, 14 - Offset > Room ? Cut : OK);
      const std::string Piece(Dest.data(), static_cast<size_t>(Info.DestLen));
      // A split character would not survive the way to UTF-16 and back unchanged.
      EXPECT_EQ(StringToUtf8(Utf8ToString(Piece)), Piece) << "a whole character at each end";
      Joined += Piece;
      // Goes on where the piece ended, not at Offset + Room, as a piece may be shorter than the
      // room.
      Offset += Info.DestLen;
    }
    EXPECT_EQ(Joined, Utf8);
  }
  // An unpaired surrogate becomes U+FFFD without a status.
  TStringHeap Heap;
  THeapCell Cell(Heap);
  TUnaligned Lone(u"a\xD800");
  TConvertInfo Info = InfoFor(Lone.Data(), 2, Cell.Slot(), 10);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::WStrToExtAStr(Info), OK);
  // "a" is one byte and U+FFFD three.
  EXPECT_EQ(Info.SourceLen, 4);
  EXPECT_EQ(Cell.Ansi(5), std::string("a\xEF\xBF\xBD\0", 5));
}

TEST(WideStringConverters, ByteTargets) {
  TUnaligned Source(u"AB");
  std::array<Byte, 12> Dest{};
  TConvertInfo Info = InfoFor(Source.Data(), 2, Dest.data(), 10);
  EXPECT_EQ(TDataConverters::WStrToBytes(Info), OK);
  EXPECT_EQ(std::memcmp(Dest.data(), "A\0B\0", 4), 0);
  EXPECT_EQ(Info.SourceLen, 4);
  EXPECT_EQ(Info.DestLen, 4);
  // Four bytes for three places: without Ignore nothing is written, with it the first three are.
  // The fourth byte keeps its fill, so byte targets get no terminator.
  for (bool Ignore : {false, true}) {
    Dest.fill(0xEE);
    Info = InfoFor(Source.Data(), 2, Dest.data(), 3, Ignore);
    EXPECT_EQ(TDataConverters::WStrToBytes(Info), TConvertStatus::csBinaryTruncated);
    EXPECT_EQ(Dest[0], Ignore ? 'A' : 0xEE);
    EXPECT_EQ(Dest[2], Ignore ? 'B' : 0xEE);
    EXPECT_EQ(Dest[3], 0xEE);
  }
  TUnaligned Abc(u"abc");
  Info = InfoFor(Abc.Data(), 3, Dest.data(), 10);
  Info.DestOffset = 2;
  EXPECT_EQ(TDataConverters::WStrToVarBytes(Info), OK);
  // The length in front covers the offset as well: 2 + 6 = 8. The data starts at index 4, behind
  // the two-byte length and the two skipped bytes.
  EXPECT_EQ(Dest[0], 8);
  EXPECT_EQ(std::memcmp(Dest.data() + 4, "a\0b\0c\0", 6), 0);
  EXPECT_EQ(Info.DestLen, 8);
  // An odd offset splits a unit; the bytes are copied as they are.
  Info = InfoFor(Abc.Data(), 3, Dest.data(), 10);
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::WStrToBytes(Info), OK);
  EXPECT_EQ(std::memcmp(Dest.data(), "\0b\0c\0", 5), 0);
  EXPECT_EQ(Info.DestLen, 5);
  // A negative length: none for dtWStr, taken as it stands for dtExtWStr.
  Info = InfoFor(Abc.Data(), -1, Dest.data(), 10);
  Info.DestOffset = 1;
  EXPECT_EQ(TDataConverters::WStrToBytes(Info), OK);
  EXPECT_EQ(Info.SourceLen, 0);
  EXPECT_EQ(Info.DestLen, 1);
  TStringHeap Heap;
  THeapCell Text(Heap);
  Text.SetWide(u"abc");
  Info = InfoFor(Text.Slot(), -1, Dest.data(), 10);
  Info.DestOffset = 1;
  EXPECT_EQ(TDataConverters::ExtWStrToBytes(Info), OK);
  EXPECT_EQ(Info.SourceLen, -2);
  EXPECT_EQ(Info.DestLen, -1);
  THeapCell Heaped(Heap);
  Info = InfoFor(Text.Slot(), 3, Heaped.Slot(), 10);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::ExtWStrToExtBytes(Info), OK);
  EXPECT_EQ(Info.DestLen, 6);
  EXPECT_EQ(std::memcmp(Heaped.Buffer(), "a\0b\0c\0", 6), 0);
}

TEST(WideStringConverters, TextBlobs) {
  TUnaligned Source(u"0123456789");
  TBlobCell WideMemo(false);  // empty: switched to UTF-16 text
  TConvertInfo Info = InfoFor(Source.Data(), 10, WideMemo.Slot(), 0);
  EXPECT_EQ(TDataConverters::WStrToWideMemo(Info), OK);
  EXPECT_TRUE(WideMemo.Blob().IsUnicode());
  TUnaligned Abc(u"abc");
  Info = InfoFor(Abc.Data(), 3, WideMemo.Slot(), 0);
  Info.DestOffset = 5;  // the first 10 bytes stay
  EXPECT_EQ(TDataConverters::WStrToWideMemo(Info), OK);
  // With an offset the blob is overwritten in place, so "89" behind the new text stays. The next
  // call, at offset 0, replaces the whole content.
  EXPECT_EQ(WideMemo.Blob().AsWideString(), u"01234abc89");
  EXPECT_EQ(Info.DestLen, 8);
  Info = InfoFor(Abc.Data(), 3, WideMemo.Slot(), 2, true);
  EXPECT_EQ(TDataConverters::WStrToWideMemo(Info), Cut);
  EXPECT_EQ(WideMemo.Blob().AsWideString(), u"ab");
  // A blob that already holds 8-bit text is not switched to UTF-16; the converter raises an
  // assertion.
  TBlobCell Narrow(false);
  Narrow.Blob().SetAsAnsiString("x");
  Info = InfoFor(Abc.Data(), 3, Narrow.Slot(), 0);
  EXPECT_THROW(TDataConverters::WStrToWideMemo(Info), EAssertionFailed);

  // dtMemo takes the narrowed bytes; an empty UTF-16 blob is switched to 8-bit text.
  TBlobCell Memo(true);
  TUnaligned Euro(u"a\u20ACb");
  // The text is 1 + 3 + 1 = 5 bytes in UTF-8. After "a" two places are left, too few for the euro
  // sign, so the cut falls before it.
  Info = InfoFor(Euro.Data(), 3, Memo.Slot(), 3, true);
  EXPECT_EQ(TDataConverters::WStrToMemo(Info), Cut);
  EXPECT_FALSE(Memo.Blob().IsUnicode());
  EXPECT_EQ(Memo.Bytes(), "a");  // not half a character
  EXPECT_EQ(Info.SourceLen, 5);
  Info = InfoFor(Euro.Data(), 3, Memo.Slot(), 0);
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::WStrToMemo(Info), OK);
  // The literal is split because "b" is a hexadecimal digit and would be read as part of the
  // escape before it.
  EXPECT_EQ(Memo.Bytes(),
            "\xE2\x82\xAC"
            "b");

  // dtBlob takes the UTF-16 bytes and leaves the blob's text mode alone.
  TUnaligned AB(u"AB");
  for (bool Unicode : {false, true}) {
    TBlobCell Blob(Unicode);
    Info = InfoFor(AB.Data(), 2, Blob.Slot(), 0);
    EXPECT_EQ(TDataConverters::WStrToBlob(Info), OK);
    EXPECT_EQ(Blob.Bytes(), std::string("A\0B\0", 4));
    EXPECT_EQ(Blob.Blob().IsUnicode(), Unicode);
    // Counted in UTF-16 units here, although four bytes are stored.
    EXPECT_EQ(Info.DestLen, 2);
  }
}

TEST(WideStringConverters, VariantGuidAndEmptySlots) {
  TVariantCell Cell;
  // The zero unit inside the text shows that the given length counts and that the zero does not
  // end it.
  TUnaligned Text(String(u"a\0b", 3));
  TConvertInfo Info = InfoFor(Text.Data(), 3, Cell.Slot(), 0);
  EXPECT_EQ(TDataConverters::WStrToVariant(Info), OK);
  EXPECT_EQ(Cell.Value().VarType(), varOleStr);
  EXPECT_EQ(Cell.Value().AsString(), String(u"a\0b", 3));
  Info = InfoFor(Text.Data(), 0, Cell.Slot(), 0);
  EXPECT_EQ(TDataConverters::WStrToVariant(Info), OK);
  EXPECT_EQ(Cell.Value().AsString(), u"");

  TUnaligned Guid(u"0f8fad5b-d9cb-469f-a165-70867728950e");
  std::array<char, 40> Dest{};
  Info = InfoFor(Guid.Data(), 36, Dest.data(), 0);
  EXPECT_EQ(TDataConverters::WStrToGuid(Info), OK);
  EXPECT_EQ(std::string(Dest.data()), "{0f8fad5b-d9cb-469f-a165-70867728950e}");
  // The braces are added during the conversion, so both lengths are 36 + 2 = 38.
  EXPECT_EQ(Info.SourceLen, 38);
  EXPECT_EQ(Info.DestLen, 38);
  TUnaligned Bad(u"xyz");
  Dest.fill('#');
  Info = InfoFor(Bad.Data(), 3, Dest.data(), 0);
  EXPECT_EQ(TDataConverters::WStrToGuid(Info), TConvertStatus::csInvalidGUIDValue);
  EXPECT_EQ(Dest[0], '#');
  EXPECT_EQ(Info.SourceLen, 3);

  // A heap slot without a buffer reads as the empty text.
  TStringHeap Heap;
  THeapCell Empty(Heap);
  std::array<char16_t, 2> Wide{u'#', u'#'};
  Info = InfoFor(Empty.Slot(), 0, Wide.data(), 1);
  EXPECT_EQ(TDataConverters::ExtWStrToWStr(Info), OK);
  EXPECT_EQ(Wide[0], u'\0');
  Info = InfoFor(Empty.Slot(), -1, Wide.data(), 1);
  EXPECT_EQ(TDataConverters::ExtWStrToWStr(Info), OK);
  EXPECT_EQ(Info.SourceLen, 0);
  Integer Number = 5;
  Info = InfoFor(Empty.Slot(), 0, &Number, 0);
  // Empty text is not a number, and without Ignore the target keeps its old value.
  EXPECT_EQ(TDataConverters::ExtWStrToInt32(Info), TConvertStatus::csInvalidIntegerValue);
  EXPECT_EQ(Number, 5);
}

}  // namespace
}  // namespace qn
