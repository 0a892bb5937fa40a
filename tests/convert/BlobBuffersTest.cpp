/*
 * Checks how byte ranges are written into a blob and how ranges or whole texts are read out of
 * one. The converters get the address of a cell that holds a blob pointer, not the blob itself;
 * BlobSlot supplies such a cell and gives the tests direct access to the blob behind it. Lengths
 * are passed by reference and changed by the calls, so the tables list both the values going in
 * and those expected afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "convert/DataConverters.h"
#include "rowstore/Blob.h"

namespace qn {
namespace {

struct Blobs : TDataConverters {
  using TDataConverters::BufferToBlob;
  using TDataConverters::ReadBlobAnsiRange;
  using TDataConverters::ReadBlobAsAnsiString;
  using TDataConverters::ReadBlobAsWideString;
  using TDataConverters::ReadBlobWideRange;
};

// A blob in an unaligned slot, released at the end.
class BlobSlot {
 public:
  // FCell gets its zeros before the constructor body runs, so the copied pointer is not wiped.
  // memcpy is needed because the target address is not aligned for a pointer.
  explicit BlobSlot(bool IsUnicode) : FBlob(new TBlob(IsUnicode)) { std::memcpy(FCell + 1, &FBlob, sizeof(FBlob)); }
  ~BlobSlot() { FBlob->Release(); }
  // A copy would release the same blob a second time.
  BlobSlot(const BlobSlot &) = delete;
  BlobSlot &operator=(const BlobSlot &) = delete;

  TBlob &Blob() { return *FBlob; }
  void *Slot() { return FCell + 1; }
  AnsiString Bytes() { return FBlob->AsAnsiString(); }

 private:
  TBlob *FBlob;
  // The array starts on an 8-byte boundary, so FCell + 1 is sure to be misaligned; nine bytes are
  // one of padding and eight for the pointer.
  alignas(8) Byte FCell[9] = {};
};

TConvertStatus Write(BlobSlot &S, const char *Data, Integer SourceOffset, Integer &SourceLen, Integer DestOffset,
                     Integer &DestLen, bool Ignore) {
  return Blobs::BufferToBlob(Data, SourceOffset, SourceLen, S.Slot(), DestOffset, DestLen, Ignore);
}

TEST(BufferToBlob, OffsetsAndLimits) {
  struct Case {
    // SourceLen counts from the start of the source, not from SourceOffset: offset 2 with length 5
    // leaves 3 bytes, "CDE". DestLen is likewise an end position in the blob, so offset 2 with 6
    // leaves room for 4.
    Integer SourceOffset, SourceLen, DestOffset, DestLen;
    bool Ignore;
    TConvertStatus Status;
    // After a write DestLen is DestOffset plus the bytes written, 10 + 3 = 13. In the refused last
    // row it is the room instead, 6 - 2 = 4, and the content is unchanged.
    Integer SourceLenAfter, DestLenAfter;
    const char *Content;
  };
  static const Case Cases[] = {
      // Offset 0 replaces the whole value.
      {0, 5, 0, 0, false, TConvertStatus::csSuccess, 5, 5, "ABCDE"},
      {2, 5, 0, -1, false, TConvertStatus::csSuccess, 3, 3, "CDE"},
      // A later offset overwrites from there; the bytes around it stay.
      {0, 3, 10, 0, false, TConvertStatus::csSuccess, 3, 13, "0123456789ABCdef"},
      {0, 3, 4, 0, false, TConvertStatus::csSuccess, 3, 7, "0123ABC789abcdef"},
      // DestLen equal to DestOffset: no limit.
      {0, 8, 10, 10, false, TConvertStatus::csSuccess, 8, 18, "0123456789ABCDEFGH"},
      // A limit: 4 bytes of room.
      {0, 8, 2, 6, true, TConvertStatus::csBinaryTruncated, 8, 6, "01ABCD6789abcdef"},
      {0, 8, 2, 6, false, TConvertStatus::csBinaryTruncated, 8, 4, "0123456789abcdef"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.SourceOffset << "/" << C.SourceLen << " -> " << C.DestOffset << "/"
                                    << C.DestLen << " ignore " << C.Ignore);
    BlobSlot S(false);
    // Sixteen bytes, longer than what most rows write, so a tail that is wrongly cut or wrongly
    // kept shows up in the content.
    S.Blob().SetAsAnsiString("0123456789abcdef");
    Integer SourceLen = C.SourceLen;
    Integer DestLen = C.DestLen;
    EXPECT_EQ(Write(S, "ABCDEFGH", C.SourceOffset, SourceLen, C.DestOffset, DestLen, C.Ignore), C.Status);
    EXPECT_EQ(SourceLen, C.SourceLenAfter);
    EXPECT_EQ(DestLen, C.DestLenAfter);
    EXPECT_EQ(S.Bytes(), C.Content);
  }
}

TEST(BufferToBlob, KeepsARollbackCopy) {
  BlobSlot S(false);
  S.Blob().SetAsAnsiString("old value");
  Integer SourceLen = 3;
  Integer DestLen = 0;
  ASSERT_EQ(Write(S, "new", 0, SourceLen, 0, DestLen, false), TConvertStatus::csSuccess);
  EXPECT_EQ(S.Bytes(), "new");
  EXPECT_TRUE(S.Blob().CanRollback());
  // Cancel brings back the value from before the write, so the converter must save the old content
  // before it replaces it.
  S.Blob().Cancel();
  EXPECT_EQ(S.Bytes(), "old value");
}

TEST(BufferToBlob, EmptySlotIsAProgrammingError) {
  // Zero bytes stand for a null blob pointer. The converter must not create a blob on its own
  // here.
  alignas(8) Byte Cell[8] = {};
  Integer SourceLen = 1;
  Integer DestLen = 0;
  EXPECT_THROW(Blobs::BufferToBlob("x", 0, SourceLen, Cell, 0, DestLen, false), EAssertionFailed);
}

TEST(ReadBlobRange, AnsiRanges) {
  struct Case {
    // DestLen is an end position again: 2 to 6 gives room for 4 of the 7 remaining bytes, "3456".
    // Here 0 is a real limit that leaves no room, and -1 means no limit.
    Integer SourceOffset, DestOffset, DestLen;
    TConvertStatus Status;
    // What remains from SourceOffset on, whether or not it fits: 10 - 3 = 7 even when only 4 bytes
    // are returned.
    Integer SourceLenAfter;
    const char *Value;
  };
  static const Case Cases[] = {
      {0, 0, -1, TConvertStatus::csSuccess, 10, "0123456789"},
      {3, 0, -1, TConvertStatus::csSuccess, 7, "3456789"},
      {3, 0, 7, TConvertStatus::csSuccess, 7, "3456789"},
      {3, 2, 6, TConvertStatus::csStringTruncated, 7, "3456"},
      {0, 0, 0, TConvertStatus::csStringTruncated, 10, ""},
      // Beyond the end: empty text, negative remaining length.
      {12, 0, -1, TConvertStatus::csSuccess, -2, ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.SourceOffset << " " << C.DestOffset << "/" << C.DestLen);
    BlobSlot S(false);
    S.Blob().SetAsAnsiString("0123456789");
    Integer SourceOffset = C.SourceOffset;
    // A wrong starting value, to show that the length is set by the call and not read from the
    // caller.
    Integer SourceLen = 99;
    AnsiString Value = "stale";
    EXPECT_EQ(Blobs::ReadBlobAnsiRange(S.Slot(), SourceOffset, SourceLen, C.DestOffset, C.DestLen, Value), C.Status);
    EXPECT_EQ(Value, C.Value);
    EXPECT_EQ(SourceLen, C.SourceLenAfter);
    // The offset is used up by the read and comes back as 0, also when the text was truncated.
    EXPECT_EQ(SourceOffset, 0);
  }
}

TEST(ReadBlobRange, WideRanges) {
  BlobSlot S(true);
  S.Blob().SetAsWideString(u"abcde");  // 10 bytes
  // Offsets and lengths count UTF-16 units here, not bytes: skipping 2 of the 5 units leaves 3.
  Integer SourceOffset = 2;
  Integer SourceLen = 0;
  String Value;
  EXPECT_EQ(Blobs::ReadBlobWideRange(S.Slot(), SourceOffset, SourceLen, 0, -1, Value, true), TConvertStatus::csSuccess);
  EXPECT_EQ(Value, u"cde");
  EXPECT_EQ(SourceLen, 3);
  EXPECT_EQ(SourceOffset, 0);

  // Must be set again, since the previous call reset it to 0. Room is 3 - 1 = 2 units, so "bc" is
  // returned while 4 units remain.
  SourceOffset = 1;
  EXPECT_EQ(Blobs::ReadBlobWideRange(S.Slot(), SourceOffset, SourceLen, 1, 3, Value, true),
            TConvertStatus::csStringTruncated);
  EXPECT_EQ(Value, u"bc");
  EXPECT_EQ(SourceLen, 4);

  // A byte blob read as UTF-16 without the width check: its bytes in pairs.
  BlobSlot Bytes(false);
  // The explicit length keeps the embedded zeros. Five bytes make two whole units, and the odd
  // last byte is dropped.
  Bytes.Blob().SetAsAnsiString(AnsiString("a\0b\0c", 5));
  SourceOffset = 0;
  EXPECT_EQ(Blobs::ReadBlobWideRange(Bytes.Slot(), SourceOffset, SourceLen, 0, -1, Value, false),
            TConvertStatus::csSuccess);
  EXPECT_EQ(Value, u"ab");
  EXPECT_EQ(SourceLen, 2);
}

TEST(ReadBlobRange, WidthChecks) {
  BlobSlot Wide(true);
  BlobSlot Narrow(false);
  Integer SourceOffset = 0;
  Integer SourceLen = 0;
  AnsiString A;
  String W;
  EXPECT_THROW(Blobs::ReadBlobAnsiRange(Wide.Slot(), SourceOffset, SourceLen, 0, -1, A), EAssertionFailed);
  EXPECT_THROW(Blobs::ReadBlobWideRange(Narrow.Slot(), SourceOffset, SourceLen, 0, -1, W, true), EAssertionFailed);
  alignas(8) Byte Empty[8] = {};
  EXPECT_THROW(Blobs::ReadBlobAnsiRange(Empty, SourceOffset, SourceLen, 0, -1, A), EAssertionFailed);
}

TEST(ReadBlobWhole, ConvertsTheOtherWidth) {
  BlobSlot Wide(true);
  Wide.Blob().SetAsWideString(u"Gr\u00FC\u00DFe");
  BlobSlot Narrow(false);
  Narrow.Blob().SetAsAnsiString(
      "Gr\xC3\xBC\xC3\x9F"
      "e");
  Integer SourceLen = 0;
  AnsiString A;
  String W;
  for (BlobSlot *S : {&Wide, &Narrow}) {
    // The offsets 3 and 4 and the limit 1 have no effect: the whole text is returned. SourceLen is
    // measured in the width asked for, 7 bytes of UTF-8 here and 5 UTF-16 units below.
    EXPECT_EQ(Blobs::ReadBlobAsAnsiString(S->Slot(), 3, SourceLen, 4, 1, A, true), TConvertStatus::csSuccess);
    EXPECT_EQ(A,
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(SourceLen, 7);
    EXPECT_EQ(Blobs::ReadBlobAsWideString(S->Slot(), 3, SourceLen, 4, 1, W, true), TConvertStatus::csSuccess);
    EXPECT_EQ(W, u"Gr\u00FC\u00DFe");
    EXPECT_EQ(SourceLen, 5);
  }
  // With false as the last argument a blob of the other width is refused rather than converted.
  EXPECT_THROW(Blobs::ReadBlobAsAnsiString(Wide.Slot(), 0, SourceLen, 0, -1, A, false), EAssertionFailed);
}

}  // namespace
}  // namespace qn
