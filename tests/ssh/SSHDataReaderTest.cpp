/*
 * Pins down how the packet readers turn big-endian bytes into values and how they move their
 * offset. Images are written as hex and read back field by field, so the order of the reads must
 * follow the order of the fields. Failed reads are checked for the error code, the message and an
 * unmoved offset. The remaining tests cover a reader limited to a count, strings copied into a
 * caller's buffer, and views into the image.
 */
#include <gtest/gtest.h>

#include <functional>

#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"
#include "ssh/SSHData.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

TEST(SSHDataReader, ReadsEveryKind) {
  // The fields lie in the order of the reads below. The int16 8001 is 32769 unsigned, and 32769 -
  // 65536 gives -32767.
  const TBytes Image =
      Hex("7f 02 00 8001 fffffffe 80000000 8000000000000001"
          "00000003 616263 00000000 00000002 0080 00000009 0123 ff ee");
  TSSH2DataReader R(Image);
  EXPECT_EQ(R.PeekByte(), 0x7F);
  EXPECT_EQ(R.ReadPacketType(), 0x7F);
  EXPECT_TRUE(R.ReadBool());  // any non-zero byte
  EXPECT_FALSE(R.ReadBool());
  EXPECT_EQ(R.ReadInt16(), -32767);
  EXPECT_EQ(R.ReadInt32(), -2);
  EXPECT_EQ(R.ReadUInt32(), 0x80000000u);
  EXPECT_EQ(R.ReadInt64(), static_cast<Int64>(0x8000000000000001ULL));
  EXPECT_EQ(ToHex(R.ReadString()), "616263");
  const size_t At = R.Offset();
  EXPECT_TRUE(R.ReadString().empty());
  // An empty string still uses up its four length bytes.
  EXPECT_EQ(R.Offset(), At + 4);
  // The bytes are 0080: the zero in front keeps the set top bit from being a sign, so the value is
  // 128.
  EXPECT_EQ(R.ReadAsBigInteger(), TBigInteger(128));
  EXPECT_EQ(R.ReadBigIntWithBits(), TBigInteger(0x0123));  // 9 bits: 2 bytes
  EXPECT_EQ(R.Rest(), 2u);
  EXPECT_EQ(ToHex(R.ReadAll()), "ffee");
  EXPECT_EQ(R.Rest(), 0u);
  EXPECT_EQ(R.Offset(), Image.size());
  EXPECT_TRUE(R.ReadAll().empty());
  R.Reset();
  EXPECT_EQ(R.Offset(), 0u);
  EXPECT_EQ(ToHex(R.Read(3)), "7f0200");
  EXPECT_TRUE(R.Read(0).empty());
}

// Each short or inconsistent input fails with the end-of-packet error and leaves the offset
// where it was, so the caller may try another reading.
TEST(SSHDataReader, ShortInputFailsWithoutMoving) {
  using TRead = std::function<void(TSSH2DataReader &)>;
  // Images are given without the leading byte that the loop adds. In the row with bit count 0x11,
  // 17 bits need three bytes while two are there.
  const struct {
    const char *Name;
    const char *Image;
    TRead Read;
  } Cases[] = {
      {"uint32 from three bytes", "010203", [](auto &R) { (void)R.ReadUInt32(); }},
      {"int32 from three bytes", "010203", [](auto &R) { (void)R.ReadInt32(); }},
      {"int16 from one byte", "01", [](auto &R) { (void)R.ReadInt16(); }},
      {"int64 from seven bytes", "01020304050607", [](auto &R) { (void)R.ReadInt64(); }},
      {"byte from nothing", "", [](auto &R) { (void)R.ReadByte(); }},
      {"bool from nothing", "", [](auto &R) { (void)R.ReadBool(); }},
      {"peek at nothing", "", [](auto &R) { (void)R.PeekByte(); }},
      {"negative string length", "ffffffff 00", [](auto &R) { (void)R.ReadString(); }},
      {"string longer than the rest", "00000004 616263", [](auto &R) { (void)R.ReadString(); }},
      {"string length cut", "000000", [](auto &R) { (void)R.ReadStringView(); }},
      {"mpint longer than the rest", "00000002 01", [](auto &R) { (void)R.ReadAsBigInteger(); }},
      {"raw bytes past the end", "0102", [](auto &R) { (void)R.Read(3); }},
      {"negative count", "0102", [](auto &R) { (void)R.Read(-1); }},
      {"negative bit count", "80000000", [](auto &R) { (void)R.ReadBigIntWithBits(); }},
      {"bit count past the end", "00000011 0102", [](auto &R) { (void)R.ReadBigIntWithBits(); }},
      {"huge bit count", "7fffffff 01", [](auto &R) { (void)R.ReadBigIntWithBits(); }},
      {"string longer than the room", "00000003 616263",
       [](auto &R) {
         // Three bytes do not fit into two. The reader has to refuse before it takes the length,
         // or the offset check in the loop would fail.
         uint8_t Room[2];
         (void)R.ReadString(std::span<uint8_t>(Room));
       }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The extra aa is read first, so the offset to be kept is 1. With a start at 0, a reader that
    // rewound to the beginning on failure would pass unnoticed.
    const TBytes Image = Hex(std::string("aa") + C.Image);
    TSSH2DataReader R(Image);
    (void)R.ReadByte();
    try {
      C.Read(R);
      ADD_FAILURE() << "no error";
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seUnexpectedEOP);
      EXPECT_EQ(StringToUtf8(E.Message()), "Unexpected end of data packet");
    }
    EXPECT_EQ(R.Offset(), 1u);
  }
}

// A reader made for a count stops there, even with more bytes in the array.
TEST(SSHDataReader, CountLimitsTheReader) {
  const TBytes Image = Hex("00000002 4142 00000001 43");
  // Six bytes are the length field (4) and the text 4142 (2), so the limit falls exactly at the
  // end of the first string.
  TSSHDataReader R(Image, 6);
  EXPECT_EQ(ToHex(R.ReadString()), "4142");
  EXPECT_EQ(R.Rest(), 0u);
  EXPECT_THROW((void)R.ReadUInt32(), ENvError);
  EXPECT_EQ(R.Image().size(), 6u);
  // A count above the array size is cut down to the array: 100 becomes 11.
  TSSHDataReader Over(Image, 100);
  EXPECT_EQ(Over.Rest(), Image.size());
}

TEST(SSHDataReader, StringIntoTheCallersRoom) {
  const TBytes Image = Hex("00000003 616263 00000000");
  TSSHDataReader R(Image);
  uint8_t Room[8] = {};
  // The room has exactly the size of the string. The five zero bytes in front must stay as they
  // are, which shows that the copy goes to the start of the span and not of the array.
  EXPECT_EQ(R.ReadString(std::span<uint8_t>(Room + 5, 3)), 3u);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(Room, 8)), "0000000000616263");
  // An empty span is enough for an empty string, and the length field is still consumed.
  EXPECT_EQ(R.ReadString(std::span<uint8_t>()), 0u);
  EXPECT_EQ(R.Rest(), 0u);
}

// The view points into the image itself, without a copy.
TEST(SSHDataReader, StringViewIsInPlace) {
  const TBytes Image = Hex("00000002 4142");
  TSSHDataReader R(Image);
  const std::span<const uint8_t> V = R.ReadStringView();
  // The text starts behind the four length bytes.
  EXPECT_EQ(V.data(), Image.data() + 4);
  EXPECT_EQ(V.size(), 2u);
}

}  // namespace
}  // namespace qn
