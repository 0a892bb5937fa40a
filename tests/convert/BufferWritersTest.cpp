/*
 * Checks the low-level writers that copy a run of bytes or characters to an offset in a
 * destination, either flat memory or a buffer on the string heap. Both lengths are passed by
 * reference: limits go in and the amounts involved come back, so the tests hand over local copies
 * and compare them afterwards. The room is DestLen minus DestOffset. When the source does not fit,
 * the writers report truncation and store nothing, unless Ignore asks for the part that fits. One
 * table serves both flat byte writers, and one loop body serves both heap writers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "convert/DataConverters.h"
#include "rowstore/StringHeap.h"

namespace qn {
namespace {

// The using-declarations make the writers publicly callable through this struct, so the tests can
// call them and take their addresses.
struct Writers : TDataConverters {
  using TDataConverters::BufferToAStr;
  using TDataConverters::BufferToBytes;
  using TDataConverters::BufferToExtBytes;
  using TDataConverters::BufferToExtVarBytes;
  using TDataConverters::BufferToVarBytes;
};

using TWriter = TConvertStatus (*)(const void *, Integer, Integer &, void *, Integer, Integer &, bool);

// Lies outside the source values 0 to 15, so a byte that was not written cannot be mistaken for
// copied data.
constexpr Byte Fill = 0xCC;

// SourceLen goes in counted from the start of the source and comes back without the offset: 10
// with offset 2 gives 8. DestLen goes in as the end of the destination and comes back as the
// offset plus the bytes written, so 5 bytes at offset 3 turn 20 into 8.
struct WriterCase {
  Integer SourceLen, SourceOffset, DestOffset, DestLen;
  bool Ignore;
  TConvertStatus Status;
  Integer SourceLenAfter, DestLenAfter;
  Integer Written;  // -1: nothing written
};

const std::array<Byte, 16> SourceBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The rows shared by the byte writers (status csBinaryTruncated when cut).
const WriterCase ByteCases[] = {
    // 10 bytes from offset 2 into 4 bytes of room.
    {10, 2, 0, 4, true, TConvertStatus::csBinaryTruncated, 8, 4, 4},
    {10, 2, 0, 4, false, TConvertStatus::csBinaryTruncated, 8, 4, -1},
    {5, 0, 3, 8, false, TConvertStatus::csSuccess, 5, 8, 5},
    {5, 0, 3, 20, true, TConvertStatus::csSuccess, 5, 8, 5},
    {0, 0, 2, 2, false, TConvertStatus::csSuccess, 0, 2, 0},
    // Room 0 at the end of the destination.
    {3, 0, 6, 6, true, TConvertStatus::csBinaryTruncated, 3, 6, 0},
    // The offset lies beyond the capacity: negative room, nothing written.
    {3, 0, 6, 4, true, TConvertStatus::csBinaryTruncated, 3, 4, -1},
};

TEST(BufferWriters, BufferToBytes) {
  for (const auto &C : ByteCases) {
    SCOPED_TRACE(testing::Message() << C.SourceLen << "/" << C.SourceOffset << " -> " << C.DestOffset << "/"
                                    << C.DestLen << " ignore " << C.Ignore);
    std::array<Byte, 32> Dest;
    Dest.fill(Fill);
    Integer SourceLen = C.SourceLen;
    Integer DestLen = C.DestLen;
    EXPECT_EQ(Writers::BufferToBytes(SourceBytes.data(), C.SourceOffset, SourceLen, Dest.data(), C.DestOffset, DestLen,
                                     C.Ignore),
              C.Status);
    EXPECT_EQ(SourceLen, C.SourceLenAfter);
    EXPECT_EQ(DestLen, C.DestLenAfter);
    // A refused row becomes a count of 0, which makes Inside false throughout and expects the fill
    // byte everywhere. For 10/2 -> 0/4 with Ignore, Dest[0] to Dest[3] must be 2, 3, 4, 5.
    const Integer N = C.Written < 0 ? 0 : C.Written;
    for (Integer I = 0; I < 32; ++I) {
      const bool Inside = I >= C.DestOffset && I < C.DestOffset + N;
      EXPECT_EQ(Dest[I], Inside ? SourceBytes[C.SourceOffset + I - C.DestOffset] : Fill) << I;
    }
  }
}

TEST(BufferWriters, BufferToVarBytes) {
  for (const auto &C : ByteCases) {
    SCOPED_TRACE(testing::Message() << C.SourceLen << "/" << C.SourceOffset << " -> " << C.DestOffset << "/"
                                    << C.DestLen << " ignore " << C.Ignore);
    std::array<Byte, 34> Dest;
    Dest.fill(Fill);
    Integer SourceLen = C.SourceLen;
    Integer DestLen = C.DestLen;
    EXPECT_EQ(Writers::BufferToVarBytes(SourceBytes.data(), C.SourceOffset, SourceLen, Dest.data(), C.DestOffset,
                                        DestLen, C.Ignore),
              C.Status);
    EXPECT_EQ(SourceLen, C.SourceLenAfter);
    EXPECT_EQ(DestLen, C.DestLenAfter);
    // Without Ignore a refused row leaves even the length word alone. The row with offset 6 and
    // DestLen 4 also copies no data, but Ignore is set, so its length word is written as 4.
    if (C.Written < 0 && !C.Ignore) {
      EXPECT_EQ(Dest[0], Fill);
      EXPECT_EQ(Dest[1], Fill);
      continue;
    }
    Word Len;
    std::memcpy(&Len, Dest.data(), 2);
    // The length word covers the skipped prefix as well as the copied bytes, so it equals the
    // returned DestLen.
    EXPECT_EQ(Len, static_cast<Word>(DestLen));
    const Integer N = C.Written < 0 ? 0 : C.Written;
    for (Integer I = 0; I < 32; ++I) {
      const bool Inside = I >= C.DestOffset && I < C.DestOffset + N;
      EXPECT_EQ(Dest[2 + I], Inside ? SourceBytes[C.SourceOffset + I - C.DestOffset] : Fill) << I;
    }
  }
  // DestOffset 3 and 5 bytes: length word 8, data from byte 2 + 3.
  std::array<Byte, 16> Dest;
  Dest.fill(Fill);
  Integer SourceLen = 5;
  Integer DestLen = 10;
  // The source pointer starts at the byte 1, so 1 to 5 land in Dest[5] to Dest[9]. Dest[2] to
  // Dest[4] are the prefix: counted in the length of 8 but not written.
  ASSERT_EQ(Writers::BufferToVarBytes(SourceBytes.data() + 1, 0, SourceLen, Dest.data(), 3, DestLen, false),
            TConvertStatus::csSuccess);
  EXPECT_EQ(Dest[0], 8);
  EXPECT_EQ(Dest[1], 0);
  EXPECT_EQ(Dest[4], Fill);
  EXPECT_EQ(Dest[5], 1);
  EXPECT_EQ(Dest[9], 5);
  EXPECT_EQ(Dest[10], Fill);
}

TEST(BufferWriters, BufferToAStr) {
  const char *Text = "abcdefghij";
  struct Case {
    // A SourceLen of -1 means text that ends at its zero byte. In the 2/6 rows the room is 4: with
    // Ignore "abcd" is stored and DestLen returns the end position 6, without it DestLen returns
    // the room, 4. The terminator goes behind DestLen, so the destination needs one character more
    // than that.
    Integer SourceLen, SourceOffset, DestOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    Integer SourceLenAfter, DestLenAfter;
    const char *Result;  // the whole destination text; null: untouched
  };
  static const Case Cases[] = {
      {-1, 0, 0, 20, false, TConvertStatus::csSuccess, 10, 10, "abcdefghij"},
      // Measured from Source itself, then the offset is taken off.
      {-1, 4, 0, 20, false, TConvertStatus::csSuccess, 6, 6, "efghij"},
      {10, 0, 2, 6, true, TConvertStatus::csStringTruncated, 10, 6, "##abcd"},
      {10, 0, 2, 6, false, TConvertStatus::csStringTruncated, 10, 4, nullptr},
      {3, 0, 2, 6, false, TConvertStatus::csSuccess, 3, 5, "##abc"},
      // No room: with Ignore just the terminator at DestOffset.
      {3, 0, 4, 4, true, TConvertStatus::csStringTruncated, 3, 4, "####"},
      {0, 0, 0, 0, false, TConvertStatus::csSuccess, 0, 0, ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.SourceLen << "/" << C.SourceOffset << " -> " << C.DestOffset << "/"
                                    << C.DestLen << " ignore " << C.Ignore);
    char Dest[24];
    // The filler shows a missing terminator, because the text read back would run on into '#'
    // characters. The zero in the last byte ends the string even when the writer stores nothing.
    std::memset(Dest, '#', sizeof(Dest));
    Dest[sizeof(Dest) - 1] = 0;
    Integer SourceLen = C.SourceLen;
    Integer DestLen = C.DestLen;
    EXPECT_EQ(Writers::BufferToAStr(Text, C.SourceOffset, SourceLen, Dest, C.DestOffset, DestLen, C.Ignore), C.Status);
    EXPECT_EQ(SourceLen, C.SourceLenAfter);
    EXPECT_EQ(DestLen, C.DestLenAfter);
    if (C.Result == nullptr) {
      EXPECT_EQ(std::string(Dest), std::string(23, '#'));
    } else {
      EXPECT_EQ(std::string(Dest), C.Result);
    }
  }
}

// Goes through memcpy because the cell may lie at an odd address, where a direct pointer read
// would be undefined.
void *Slot(const void *Cell) {
  void *P;
  std::memcpy(&P, Cell, sizeof(P));
  return P;
}

void SetSlot(void *Cell, void *P) { std::memcpy(Cell, &P, sizeof(P)); }

using TExtWriter = TConvertStatus (*)(TStringHeap &, const void *, Integer, Integer &, void *, Integer, Integer &,
                                      bool);

// Both heap writers: Header is the length word in front of the data (0 or 2).
struct ExtWriter {
  TExtWriter Func;
  Integer Header;
  const char *Name;
};

const ExtWriter ExtWriters[] = {
    {&Writers::BufferToExtBytes, 0, "BufferToExtBytes"},
    {&Writers::BufferToExtVarBytes, 2, "BufferToExtVarBytes"},
};

TEST(BufferWriters, HeapWritersReplaceTheBuffer) {
  for (const auto &W : ExtWriters) {
    SCOPED_TRACE(W.Name);
    TStringHeap Heap;
    // An old value "wxyz..." of 8 data bytes; an extra reference shows the writer drops
    // exactly one.
    auto *Old = static_cast<Byte *>(Heap.NewBuf(W.Header + 8));
    std::memcpy(Old + W.Header, "wxyzWXYZ", 8);
    Heap.AddRef(Old);
    alignas(8) Byte Cell[9] = {};
    SetSlot(Cell + 1, Old);  // slots in packed records are unaligned

    Integer SourceLen = 5;
    Integer DestLen = 20;
    ASSERT_EQ(W.Func(Heap, SourceBytes.data(), 1, SourceLen, Cell + 1, 4, DestLen, false), TConvertStatus::csSuccess);
    EXPECT_EQ(SourceLen, 4);
    EXPECT_EQ(DestLen, 8);
    auto *New = static_cast<Byte *>(Slot(Cell + 1));
    ASSERT_NE(New, nullptr);
    // The comparison means something because the test's own reference keeps the old buffer alive,
    // so its address cannot have been handed out again.
    ASSERT_NE(New, Old);
    EXPECT_EQ(std::memcmp(New + W.Header, "wxyz", 4), 0);
    const Byte Data[] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(New + W.Header + 4, Data, 4), 0);
    if (W.Header == 2) {
      Word Len;
      std::memcpy(&Len, New, 2);
      EXPECT_EQ(Len, 8);
    }
    // Two references existed, the slot's and the test's. If the writer had dropped none, the next
    // DisposeBuf would succeed instead of throwing; if it had dropped both, this one would already
    // throw.
    Heap.DisposeBuf(Old);  // our reference
    EXPECT_THROW(Heap.DisposeBuf(Old), Exception);

    // A second write replaces the buffer again, even at the same size.
    SourceLen = 4;
    DestLen = 20;
    ASSERT_EQ(W.Func(Heap, SourceBytes.data(), 0, SourceLen, Cell + 1, 4, DestLen, false), TConvertStatus::csSuccess);
    auto *Third = static_cast<Byte *>(Slot(Cell + 1));
    EXPECT_EQ(std::memcmp(Third + W.Header, "wxyz", 4), 0);
    EXPECT_EQ(Third[W.Header + 4], 0);
    // The cell is a plain byte array, so the reference it holds has to be released by hand.
    Heap.DisposeBuf(Third);
  }
}

TEST(BufferWriters, HeapWritersTruncation) {
  for (const auto &W : ExtWriters) {
    SCOPED_TRACE(W.Name);
    TStringHeap Heap;
    alignas(8) Byte Cell[8] = {};
    // No old buffer, no room left for all: without Ignore the slot stays empty.
    Integer SourceLen = 10;
    Integer DestLen = 6;
    EXPECT_EQ(W.Func(Heap, SourceBytes.data(), 0, SourceLen, Cell, 0, DestLen, false),
              TConvertStatus::csBinaryTruncated);
    // A refused write does not leave an empty buffer behind in the slot.
    EXPECT_EQ(Slot(Cell), nullptr);
    EXPECT_EQ(SourceLen, 10);
    EXPECT_EQ(DestLen, 6);
    // With Ignore the first 6 bytes are written.
    SourceLen = 10;
    DestLen = 6;
    EXPECT_EQ(W.Func(Heap, SourceBytes.data(), 0, SourceLen, Cell, 0, DestLen, true),
              TConvertStatus::csBinaryTruncated);
    EXPECT_EQ(DestLen, 6);
    auto *Buf = static_cast<Byte *>(Slot(Cell));
    ASSERT_NE(Buf, nullptr);
    EXPECT_EQ(std::memcmp(Buf + W.Header, SourceBytes.data(), 6), 0);
    // An offset beyond the capacity with Ignore: no data, the prefix kept, no overrun.
    SourceLen = 3;
    DestLen = 2;
    // The room is 2 - 4 = -2. The source starts at the byte 9, so copied data would stand out from
    // the prefix 0 to 3. All four prefix bytes survive, although DestLen comes back as 2.
    EXPECT_EQ(W.Func(Heap, SourceBytes.data() + 9, 0, SourceLen, Cell, 4, DestLen, true),
              TConvertStatus::csBinaryTruncated);
    EXPECT_EQ(DestLen, 2);
    // Read from the slot again, as the write may have replaced the buffer that Buf points to.
    auto *Cut = static_cast<Byte *>(Slot(Cell));
    EXPECT_EQ(std::memcmp(Cut + W.Header, SourceBytes.data(), 4), 0);
    Heap.DisposeBuf(Cut);
  }
}

}  // namespace
}  // namespace qn
