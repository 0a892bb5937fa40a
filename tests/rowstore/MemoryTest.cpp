/*
 * Pins down raw memory helpers and a growing byte stream on small blocks whose content can be
 * worked out by hand. Marshal reads and writes at byte offsets, Buffer copies by bytes whatever
 * the element size, and MemoryStream keeps Position, Length and Capacity as separate values. The
 * stream tests are sequences: a check depends on the position and capacity that earlier calls
 * left, so inserting a call shifts later results.
 */
#include <gtest/gtest.h>

#include "base/MemoryStream.h"
#include "rowstore/Marshal.h"

namespace qn {
namespace {

TEST(Marshal, ReadsAndWritesUnalignedValues) {
  uint8_t *Block = static_cast<uint8_t *>(Marshal::AllocHGlobal(64));
  // The values are packed without gaps from offset 1: 8 bytes, then 2 at 9, 8 at 11 and a pointer
  // at 19, so the wider ones sit at odd offsets.
  Marshal::WriteInt64(Block, 1, -2);
  Marshal::WriteUInt16(Block, 9, 0xBEEF);
  Marshal::WriteDouble(Block, 11, 2.5);
  Marshal::WriteIntPtr(Block, 19, Block);
  Marshal::WriteInt8(Block, -1);
  EXPECT_EQ(Marshal::ReadInt64(Block, 1), -2);
  EXPECT_EQ(Marshal::ReadUInt64(Block, 1), UINT64_MAX - 1);
  EXPECT_EQ(Marshal::ReadUInt16(Block, 9), 0xBEEF);
  EXPECT_EQ(Marshal::ReadInt16(Block, 9), static_cast<SmallInt>(0xBEEF));
  EXPECT_EQ(Marshal::ReadDouble(Block, 11), 2.5);
  EXPECT_EQ(Marshal::ReadIntPtr(Block, 19), Block);
  EXPECT_EQ(Marshal::ReadInt8(Block), -1);
  EXPECT_EQ(Marshal::ReadByte(Block), 0xFF);
  EXPECT_EQ(Block[9], 0xEF);  // machine order: little-endian here

  // The block may move when it grows, so the old pointer must be replaced by the result; the
  // content is carried over.
  Block = static_cast<uint8_t *>(Marshal::ReallocHGlobal(Block, 4096));
  EXPECT_EQ(Marshal::ReadUInt16(Block, 9), 0xBEEF);
  Marshal::FreeHGlobal(Block);
  Marshal::FreeHGlobal(nullptr);
}

TEST(Marshal, StringsAndCopies) {
  const char16_t Wide[] = u"h\u00E9llo";
  EXPECT_EQ(Marshal::PtrToStringUni(Wide), u"h\u00E9llo");
  EXPECT_EQ(Marshal::PtrToStringUni(Wide, 2), u"h\u00E9");
  EXPECT_EQ(Marshal::PtrToStringAnsi("abc"), "abc");
  EXPECT_EQ(Marshal::PtrToStringAnsi("abc", 2), "ab");
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr), "");
  AnsiString S = "xyz";
  // The result is the string's own storage, not a copy, so it is valid only while S lives
  // unchanged and must not go to FreeHGlobal.
  EXPECT_EQ(Marshal::StringToHGlobalAnsi(S), S.data());

  TBytes Bytes = {1, 2, 3, 4};
  uint8_t Raw[4] = {};
  Marshal::Copy(Bytes, 1, Raw, 3);
  EXPECT_EQ(TBytes(Raw, Raw + 4), (TBytes{2, 3, 4, 0}));
  // The index belongs to the TBytes side in both directions: here two bytes from the start of Raw
  // land at Bytes[2].
  Marshal::Copy(Raw, Bytes, 2, 2);
  EXPECT_EQ(Bytes, (TBytes{1, 2, 2, 3}));
  Marshal::Copy(Raw, Bytes, 0, 0);
  EXPECT_EQ(Bytes, (TBytes{1, 2, 2, 3}));
}

TEST(Buffer, BlockCopyUsesByteOffsetsAndHandlesOverlap) {
  TLongWordArr Words = {0x04030201, 0x08070605};
  TBytes Bytes(8, 0);
  // In memory Words is 01 to 08, so five bytes from offset 1 are 02 to 06, crossing from one
  // element into the next.
  Buffer::BlockCopy(Words, 1, Bytes, 2, 5);
  EXPECT_EQ(Bytes, (TBytes{0, 0, 2, 3, 4, 5, 6, 0}));

  TCardinalConstArray Block{};
  Buffer::BlockCopy(Bytes, 2, Block, 0, 4);
  EXPECT_EQ(Block[0], 0x05040302u);
  Cardinal *Ptr = Block.data();
  // Bytes 02 03 04 05 move up by one. A forward byte loop would repeat 02 instead.
  Buffer::BlockCopy(Ptr, 0, Ptr, 1, 4);  // overlapping, as through a temporary
  EXPECT_EQ(Block[0], 0x04030202u);
  EXPECT_EQ(Block[1], 0x00000005u);
  Buffer::BlockCopy(Bytes, 0, Words, 0, 0);
  EXPECT_EQ(Words[0], 0x04030201u);
  Buffer::SetByte(Bytes.data(), 7, 9);
  EXPECT_EQ(Buffer::GetByte(Bytes.data(), 7), 9);
}

TEST(MemoryStream, GrowsByHalfAndReturnsBytesBeforePosition) {
  MemoryStream S(0);
  S.WriteByte(1);
  EXPECT_EQ(S.Capacity(), 1);
  S.WriteByte(2);
  EXPECT_EQ(S.Capacity(), 2);
  EXPECT_EQ(S.ToArray(), (TBytes{1, 2}));
  const uint8_t More[] = {3, 4, 5};
  S.Write(More, 1, 2);
  // Half of 2 would add only 1, but two more bytes are needed, so the capacity goes straight to 4.
  EXPECT_EQ(S.Capacity(), 4);
  EXPECT_EQ(S.Length(), 4);
  EXPECT_EQ(S.ToArray(), (TBytes{1, 2, 4, 5}));
  S.SetPosition(2);
  EXPECT_EQ(S.ToArray(), (TBytes{1, 2}));  // up to Position, not Length
  EXPECT_EQ(S.Length(), 4);

  // A stream emptied by Length := 0 reuses its buffer.
  const uint8_t *Before = S.GetBuffer();
  // Length 0 leaves Position at 2, so it has to be reset separately before writing from the start.
  S.SetLength(0);
  S.SetPosition(0);
  S.Write(More, 0, 3);
  EXPECT_EQ(S.GetBuffer(), Before);
  EXPECT_EQ(S.Capacity(), 4);

  // Writes that do nothing.
  S.Write(More, 0, 0);
  S.Write(TBytes{}, 0, 0);
  EXPECT_EQ(S.Position(), 3);
}

TEST(MemoryStream, ReadAndSeekAreBoundedByCapacity) {
  MemoryStream S(8);
  const uint8_t Data[] = {10, 11, 12};
  S.Write(Data, 0, 3);
  S.SetPosition(0);
  uint8_t Out[16] = {};
  EXPECT_EQ(S.Read(Out, 0, 16), 8);  // the whole buffer, past Length
  EXPECT_EQ(Out[2], 12);
  EXPECT_EQ(S.Position(), 8);
  EXPECT_EQ(S.Read(Out, 0, 1), 0);  // at the capacity
  EXPECT_EQ(S.Position(), 8);

  EXPECT_EQ(S.Seek(-5, MemoryStream::soBeginning), 0);
  EXPECT_EQ(S.Seek(0, MemoryStream::soEnd), 8);
  // Offsets from the end count backwards from the capacity, 8 - 3 = 5, and results are held within
  // 0 and the capacity.
  EXPECT_EQ(S.Seek(3, MemoryStream::soEnd), 5);
  EXPECT_EQ(S.Seek(-2, MemoryStream::soCurrent), 3);
  EXPECT_EQ(S.Seek(100, MemoryStream::soCurrent), 8);
  S.Seek(1, MemoryStream::soBeginning);
  EXPECT_EQ(S.ReadByte(), 11);
  TBytes Into(4, 0);
  EXPECT_EQ(S.Read(Into, 1, 2), 2);
  EXPECT_EQ(Into, (TBytes{0, 12, 0, 0}));

  S.SetPosition(-1);
  EXPECT_EQ(S.Read(Out, 0, 4), 0);
  S.Seek(8, MemoryStream::soBeginning);
  // At the capacity Read returns 0, but ReadByte has no count to return and throws.
  EXPECT_THROW(S.ReadByte(), EAssertionFailed);
}

TEST(MemoryStream, PositionAndLengthRules) {
  MemoryStream S(4);
  S.SetPosition(10);  // beyond Length: extends it
  EXPECT_EQ(S.Length(), 10);
  EXPECT_EQ(S.Capacity(), 10);
  S.SetLength(3);  // below Position: Position stays
  EXPECT_EQ(S.Position(), 10);
  EXPECT_EQ(S.Capacity(), 10);
  // Half of 10 added to 10 gives 15, which is more than the 12 asked for.
  S.SetLength(12);  // grows by half at least
  EXPECT_EQ(S.Capacity(), 15);
  S.Close();
  // Close drops the buffer but keeps Length and Position, so both are set again before the stream
  // is reused.
  EXPECT_EQ(S.Capacity(), 0);
  EXPECT_EQ(S.Length(), 12);
  EXPECT_EQ(S.Position(), 10);
  EXPECT_TRUE(S.ToArray().empty());
  S.SetLength(2);
  S.SetPosition(0);
  S.WriteByte(7);
  EXPECT_EQ(S.ToArray(), (TBytes{7}));
}

}  // namespace
}  // namespace qn
