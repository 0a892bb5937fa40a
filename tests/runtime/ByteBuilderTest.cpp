#include <gtest/gtest.h>

#include "runtime/ByteBuilder.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

TEST(ByteBuilder, IntegersAreBigEndianAndPrefixesArePatched) {
  TByteBuilder B(4);
  B.U8(0x01);
  B.U16BE(0x0203);
  {
    auto Outer = B.Prefixed<4>();
    B.U32BE(0x04050607);
    {
      auto Inner = B.Prefixed<1>();
      B.U64BE(0x08090A0B0C0D0E0FULL);
    }
    auto Empty = B.Prefixed<2>();
    Empty.Close();
    Empty.Close();  // closing twice patches once
  }
  ASSERT_FALSE(B.Failed());
  EXPECT_EQ(ToHex(B.Data()),
            "010203"
            "0000000f"
            "04050607"
            "08"
            "08090a0b0c0d0e0f"
            "0000");
  EXPECT_EQ(B.ToBytes().size(), B.Size());
}

// A block too long for its length field fails the builder; the error sticks, later writes are
// dropped, and Clear starts afresh.
TEST(ByteBuilder, OverlongBlockSetsAStickyError) {
  TByteBuilder B;
  {
    auto P = B.Prefixed<1>();
    B.Bytes(TBytes(256, 0xAA));
  }
  EXPECT_TRUE(B.Failed());
  const size_t Size = B.Size();
  B.U32BE(1);
  EXPECT_EQ(B.Size(), Size);
  EXPECT_TRUE(B.Failed());
  B.Clear();
  EXPECT_FALSE(B.Failed());
  {
    auto P = B.Prefixed<1>();
    B.Bytes(TBytes(255, 0xAA));
  }
  EXPECT_FALSE(B.Failed());
  EXPECT_EQ(B.Data()[0], 0xFF);
  EXPECT_EQ(B.Size(), 256u);
}

// A block opened before Clear does not patch the bytes written after it.
TEST(ByteBuilder, ClearWhileABlockIsOpen) {
  TByteBuilder B;
  auto P = B.Prefixed<4>();
  B.U8(1);
  B.Clear();
  B.U32BE(0xDEADBEEF);
  P.Close();
  EXPECT_FALSE(B.Failed());
  EXPECT_EQ(ToHex(B.Data()), "deadbeef");
}

TEST(ByteBuilder, Growth) {
  const struct {
    size_t Initial, Write, Capacity;
  } Cases[] = {
      {16, 17, 32},        // small buffers double
      {16, 40, 40},        // by the shortfall when that is more
      {2048, 2049, 3072},  // from 1 KiB on by 1 KiB
      {2048, 5000, 5000}, {0, 1, 1}, {1024, 1025, 2048},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Initial);
    TByteBuilder B(C.Initial);
    EXPECT_EQ(B.Capacity(), C.Initial);
    B.Bytes(TBytes(C.Write, 7));
    EXPECT_EQ(B.Capacity(), C.Capacity);
    EXPECT_EQ(B.Buffer().size(), C.Capacity);
    B.Clear();
    EXPECT_EQ(B.Capacity(), C.Capacity);
    EXPECT_EQ(B.Size(), 0u);
  }
}

}  // namespace
}  // namespace qn
