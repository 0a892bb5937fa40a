#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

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

TConvertInfo InfoFor(const void *Source, Integer SourceLen, void *Dest, Integer DestLen, bool Ignore = false) {
  TConvertInfo Info;
  Info.Source = const_cast<void *>(Source);
  Info.SourceLen = SourceLen;
  Info.Dest = Dest;
  Info.DestLen = DestLen;
  Info.IgnoreConvertErrors = Ignore;
  return Info;
}

bool IsWholeUtf8(const std::string &Bytes) { return StringToUtf8(Utf8ToString(Bytes)) == Bytes; }

TEST(AnsiStringConverters, CopyWithOffsetsAndCuts) {
  struct Case {
    const char *Text;
    Integer SourceLen, SourceOffset, DestOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    const char *Written;  // behind DestOffset; null: nothing written
    Integer SourceLenAfter, DestLenAfter;
  };
  static const Case Cases[] = {
      {"abc", -1, 1, 0, 10, false, OK, "bc", 2, 2},
      {"abc", 3, 0, 4, 10, false, OK, "abc", 3, 7},
      {"0123456789", 10, 0, 0, 4, false, Cut, nullptr, 10, 4},
      {"0123456789", 10, 0, 0, 4, true, Cut, "0123", 10, 4},
      {"0123456789", 10, 6, 2, 8, false, OK, "6789", 4, 6},
      {"abc", 0, 0, 0, 5, false, OK, "", 0, 0},
      {"abc", 3, 0, 2, 2, true, Cut, "", 3, 2},
      // Zero bytes inside the count are copied.
      {"a\0b", 3, 0, 0, 5, false, OK, "a\0b", 3, 3},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Text << " " << C.SourceLen << "/" << C.SourceOffset << " -> " << C.DestOffset
                                    << "/" << C.DestLen << " " << C.Ignore);
    const size_t WrittenLen = C.Written == nullptr ? 0 : static_cast<size_t>(C.DestLenAfter - C.DestOffset);
    // dtAStr destination.
    std::array<char, 16> Dest;
    Dest.fill('#');
    TConvertInfo Info = InfoFor(C.Text, C.SourceLen, Dest.data(), C.DestLen, C.Ignore);
    Info.SourceOffset = C.SourceOffset;
    Info.DestOffset = C.DestOffset;
    EXPECT_EQ(TDataConverters::AStrToAStr(Info), C.Status);
    EXPECT_EQ(Info.SourceLen, C.SourceLenAfter);
    EXPECT_EQ(Info.DestLen, C.DestLenAfter);
    if (C.Written == nullptr) {
      EXPECT_EQ(Dest[static_cast<size_t>(C.DestOffset)], '#');
    } else {
      EXPECT_EQ(std::string(Dest.data() + C.DestOffset, WrittenLen), std::string(C.Written, WrittenLen));
      EXPECT_EQ(Dest[static_cast<size_t>(C.DestOffset) + WrittenLen], '\0');
    }

    // dtExtAStr source into a dtExtAStr destination whose old buffer holds a prefix.
    TStringHeap Heap;
    THeapCell Source(Heap);
    const std::string Bytes(C.Text, static_cast<size_t>(C.SourceLen < 0 ? 3 : C.SourceLen));
    Source.SetBytes(Bytes.c_str(), Bytes.size() + 1);
    THeapCell Heaped(Heap);
    Heaped.SetAnsi("PQRSTUVW");
    Info = InfoFor(Source.Slot(), C.SourceLen, Heaped.Slot(), C.DestLen, C.Ignore);
    Info.StringHeap = &Heap;
    Info.SourceOffset = C.SourceOffset;
    Info.DestOffset = C.DestOffset;
    EXPECT_EQ(TDataConverters::ExtAStrToExtAStr(Info), C.Status);
    EXPECT_EQ(Info.DestLen, C.DestLenAfter);
    const std::string Expected = C.Written == nullptr ? std::string("PQRSTUVW")
                                                      : std::string("PQRSTUVW", static_cast<size_t>(C.DestOffset)) +
                                                            std::string(C.Written, WrittenLen);
    EXPECT_EQ(Heaped.Ansi(Expected.size() + 1), Expected + '\0');
  }
}

TEST(AnsiStringConverters, HeapTextIsReplacedOnEveryWrite) {
  TStringHeap Heap;
  THeapCell Cell(Heap);
  // The empty text gives a one-byte buffer with the zero byte, not an empty slot.
  TConvertInfo Info = InfoFor("", 0, Cell.Slot(), 10);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::AStrToExtAStr(Info), OK);
  ASSERT_NE(Cell.Buffer(), nullptr);
  EXPECT_EQ(Cell.Buffer()[0], 0);
  // A source lying in the destination's own buffer is read before that buffer goes.
  Cell.SetAnsi("abcdef");
  Info = InfoFor(Cell.Slot(), 6, Cell.Slot(), 10);
  Info.StringHeap = &Heap;
  Info.SourceOffset = 2;
  Info.DestOffset = 1;
  EXPECT_EQ(TDataConverters::ExtAStrToExtAStr(Info), OK);
  EXPECT_EQ(Cell.Ansi(6), std::string("acdef\0", 6));
  // A heap slot without a buffer reads as the empty text.
  THeapCell Empty(Heap);
  std::array<char, 4> Dest{'#', '#', '#', '#'};
  Info = InfoFor(Empty.Slot(), 0, Dest.data(), 3);
  EXPECT_EQ(TDataConverters::ExtAStrToAStr(Info), OK);
  EXPECT_EQ(Dest[0], '\0');
  Integer Number = 5;
  Info = InfoFor(Empty.Slot(), 0, &Number, 0);
  EXPECT_EQ(TDataConverters::ExtAStrToInt32(Info), TConvertStatus::csInvalidIntegerValue);
  EXPECT_EQ(Number, 5);
}

// A long value read in pieces through a small buffer: every piece ends on a whole
// character, and the pieces join to the value.
TEST(AnsiStringConverters, PiecewiseReadsNeverSplitACharacter) {
  const std::string Text =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      "bc\xC3\xA9\xC3\xA9\xE2\x82\xAC"
      "d";
  for (Integer Room = 4; Room <= 9; ++Room) {
    SCOPED_TRACE(Room);
    std::string Joined;
    Integer Offset = 0;
    for (int Pieces = 0; Offset < static_cast<Integer>(Text.size()); ++Pieces) {
      ASSERT_LT(Pieces, 20);
      std::array<char, 16> Dest;
      Dest.fill('#');
      TConvertInfo Info = InfoFor(Text.data(), static_cast<Integer>(Text.size()), Dest.data(), Room, true);
      Info.SourceOffset = Offset;
      const TConvertStatus Status = TDataConverters::AStrToAStr(Info);
      EXPECT_EQ(Info.SourceLen, static_cast<Integer>(Text.size()) - Offset);  // what remains
      const std::string Piece(Dest.data(), static_cast<size_t>(Info.DestLen));
      EXPECT_EQ(Dest[static_cast<size_t>(Info.DestLen)], '\0');
      EXPECT_TRUE(IsWholeUtf8(Piece)) << Piece;
      EXPECT_EQ(Status, Info.SourceLen > Room ? Cut : OK);
      if (Status == Cut) {
        EXPECT_GT(Info.DestLen, Room - 4);  // at most a partial character is held back
      }
      Joined += Piece;
      Offset += Info.DestLen;
    }
    EXPECT_EQ(Joined, Text);
  }
  // A room too small for the next character gets that character's first bytes, so a
  // reader in pieces still moves on (an empty piece would be asked for again for ever).
  std::array<char, 4> Dest{};
  TConvertInfo Info = InfoFor("\xE2\x82\xAC", 3, Dest.data(), 2, true);
  EXPECT_EQ(TDataConverters::AStrToAStr(Info), Cut);
  EXPECT_EQ(Info.DestLen, 2);
  EXPECT_EQ(std::string(Dest.data()), "\xE2\x82");
}

// Widening: counts and offsets are UTF-16 units of the widened text.
TEST(AnsiStringConverters, WidenedText) {
  const std::string Text =
      "a\xC3\xA9\xF0\x9F\x98\x80"
      "b";  // a, e-acute, one pair, b: 5 units
  std::array<char16_t, 8> Dest;
  Dest.fill(u'#');
  TConvertInfo Info = InfoFor(Text.data(), static_cast<Integer>(Text.size()), Dest.data(), 7);
  Info.SourceOffset = 1;
  Info.DestOffset = 2;
  EXPECT_EQ(TDataConverters::AStrToWStr(Info), OK);
  EXPECT_EQ(Info.SourceLen, 4);
  EXPECT_EQ(Info.DestLen, 6);
  EXPECT_EQ(String(Dest.data() + 2, 5), String(u"\u00E9\U0001F600b\0", 5));
  EXPECT_EQ(Dest[1], u'#');
  // Too long: csStringTruncated, the cut copy only with Ignore.
  Info = InfoFor(Text.data(), static_cast<Integer>(Text.size()), Dest.data(), 3);
  EXPECT_EQ(TDataConverters::AStrToWStr(Info), Cut);
  EXPECT_EQ(Info.SourceLen, 5);
  EXPECT_EQ(Info.DestLen, 3);
  // A negative SourceLen is the empty text here, not a zero-terminated one.
  Info = InfoFor("abc", -1, Dest.data(), 7);
  EXPECT_EQ(TDataConverters::AStrToWStr(Info), OK);
  EXPECT_EQ(Info.SourceLen, 0);
  EXPECT_EQ(Dest[0], u'\0');
  // Ill-formed bytes become U+FFFD without a status.
  TStringHeap Heap;
  THeapCell Cell(Heap);
  Info = InfoFor("x\xFFy", 3, Cell.Slot(), 7);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::AStrToExtWStr(Info), OK);
  EXPECT_EQ(Cell.Wide(4), String(u"x\uFFFDy\0", 4));
}

TEST(AnsiStringConverters, TextBlobs) {
  // No limit: the whole text; at offset 0 the blob is replaced.
  TBlobCell Memo(true);  // empty: switched to 8-bit text
  TConvertInfo Info = InfoFor("0123456789", 10, Memo.Slot(), 0);
  EXPECT_EQ(TDataConverters::AStrToMemo(Info), OK);
  EXPECT_FALSE(Memo.Blob().IsUnicode());
  EXPECT_EQ(Memo.Bytes(), "0123456789");
  EXPECT_EQ(Info.DestLen, 10);
  // At offset 5 the first five bytes stay.
  Info = InfoFor("abc", 3, Memo.Slot(), 0);
  Info.DestOffset = 5;
  EXPECT_EQ(TDataConverters::AStrToMemo(Info), OK);
  EXPECT_EQ(Memo.Bytes(), "01234abc89");
  EXPECT_EQ(Info.DestLen, 8);
  // A limit cuts on a whole character.
  Info = InfoFor("ab\xE2\x82\xAC", 5, Memo.Slot(), 4, true);
  EXPECT_EQ(TDataConverters::AStrToMemo(Info), Cut);
  EXPECT_EQ(Memo.Bytes(), "ab");
  EXPECT_EQ(Info.DestLen, 2);
  EXPECT_EQ(Info.SourceLen, 5);
  Info = InfoFor("ab\xE2\x82\xAC", 5, Memo.Slot(), 4, false);
  EXPECT_EQ(TDataConverters::AStrToMemo(Info), Cut);
  EXPECT_EQ(Memo.Bytes(), "ab");  // untouched
  // A blob holding UTF-16 text is a programming error.
  TBlobCell Wide(true);
  Wide.Blob().SetAsWideString(u"x");
  Info = InfoFor("abc", 3, Wide.Slot(), 0);
  EXPECT_THROW(TDataConverters::AStrToMemo(Info), EAssertionFailed);
  // UTF-16 blob: characters and offsets in units.
  TBlobCell WideMemo(false);
  Info = InfoFor("x\xC3\xA9yz", 5, WideMemo.Slot(), 0);
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::AStrToWideMemo(Info), OK);
  EXPECT_TRUE(WideMemo.Blob().IsUnicode());
  EXPECT_EQ(WideMemo.Blob().AsWideString(), u"\u00E9yz");
  EXPECT_EQ(Info.SourceLen, 3);
  EXPECT_EQ(Info.DestLen, 3);
  TBlobCell Narrow(false);
  Narrow.Blob().SetAsAnsiString("x");
  Info = InfoFor("abc", 3, Narrow.Slot(), 0);
  EXPECT_THROW(TDataConverters::AStrToWideMemo(Info), EAssertionFailed);
}

TEST(AnsiStringConverters, ByteTargets) {
  std::array<Byte, 12> Dest{};
  TConvertInfo Info = InfoFor("abc", 3, Dest.data(), 10);
  Info.DestOffset = 2;
  EXPECT_EQ(TDataConverters::AStrToVarBytes(Info), OK);
  EXPECT_EQ(Dest[0], 5);
  EXPECT_EQ(std::memcmp(Dest.data() + 4, "abc", 3), 0);
  EXPECT_EQ(Info.DestLen, 5);
  // The bytes are not cut on a character: they are raw.
  Info = InfoFor("a\xE2\x82\xAC", 4, Dest.data(), 2, true);
  EXPECT_EQ(TDataConverters::AStrToBytes(Info), TConvertStatus::csBinaryTruncated);
  EXPECT_EQ(std::memcmp(Dest.data(), "a\xE2", 2), 0);
  EXPECT_EQ(Info.DestLen, 2);
  TStringHeap Heap;
  THeapCell Cell(Heap);
  Info = InfoFor("hello", 5, Cell.Slot(), 10);
  Info.StringHeap = &Heap;
  Info.SourceOffset = 1;
  EXPECT_EQ(TDataConverters::AStrToExtVarBytes(Info), OK);
  EXPECT_EQ(Cell.Buffer()[0], 4);
  EXPECT_EQ(std::memcmp(Cell.Buffer() + 2, "ello", 4), 0);
  Info = InfoFor("hello", 5, Cell.Slot(), 3);
  Info.StringHeap = &Heap;
  EXPECT_EQ(TDataConverters::AStrToExtBytes(Info), TConvertStatus::csBinaryTruncated);
}

TEST(AnsiStringConverters, VariantAndGuid) {
  TVariantCell Cell;
  for (Integer Len : {3, 0}) {
    TConvertInfo Info = InfoFor("a\0b", Len, Cell.Slot(), 0);
    EXPECT_EQ(TDataConverters::AStrToVariant(Info), OK);
    EXPECT_EQ(Cell.Value().VarType(), varString);
    EXPECT_EQ(Cell.Value().AStr(), std::string("a\0b", static_cast<size_t>(Len)));
  }
  struct Case {
    const char *Text;
    bool Ignore;
    TConvertStatus Status;
    const char *Written;
  };
  static const Case Cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", false, OK, "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
      {" {0F8FAD5B-D9CB-469F-A165-70867728950E} ", false, OK, "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
      {"xyz", false, TConvertStatus::csInvalidGUIDValue, nullptr},
      {"xyz", true, TConvertStatus::csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text);
    std::array<char, 40> Dest;
    Dest.fill('#');
    TConvertInfo Info = InfoFor(C.Text, static_cast<Integer>(std::strlen(C.Text)), Dest.data(), 2, C.Ignore);
    EXPECT_EQ(TDataConverters::AStrToGuid(Info), C.Status);
    if (C.Written == nullptr) {
      EXPECT_EQ(Dest[0], '#');
    } else {
      EXPECT_EQ(std::string(Dest.data()), C.Written);
      EXPECT_EQ(Info.DestLen, 38);
    }
  }
}

}  // namespace
}  // namespace qn
