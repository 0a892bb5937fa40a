/*
 * Checks which raw bytes GetVariantBuffer exposes for a variant and how many it counts. A table
 * pairs values with the expected status, size and leading payload bytes, and one loop runs them
 * through the function. A second test does the same for an integer array, which is refused with a
 * null pointer and size 0. The expected bytes are little-endian, low byte first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "convert/DataConverters.h"
#include "runtime/Variants.h"

namespace qn {
namespace {

// The using declaration makes the function a public member here, so the tests reach it directly
// and not through a converter.
struct Buffers : TDataConverters {
  using TDataConverters::GetVariantBuffer;
};

TEST(GetVariantBuffer, PayloadAndSize) {
  struct Case {
    Variant Value;
    TConvertStatus Status;
    // Text counts its terminating zero: u"ab" is (2 + 1) * 2 = 6 bytes and "abc" is 4. A byte
    // array counts its elements alone.
    Integer Size;
    std::vector<Byte> Prefix;  // the first bytes of the payload
  };
  const Case Cases[] = {
      {Variant(), TConvertStatus::csSuccess, 0, {}},
      {Variant::Null(), TConvertStatus::csSuccess, 0, {}},
      {Variant(SmallInt(0x1234)), TConvertStatus::csSuccess, 2, {0x34, 0x12}},
      {Variant(Word(0xBEEF)), TConvertStatus::csSuccess, 2, {0xEF, 0xBE}},
      {Variant(Integer(-2)), TConvertStatus::csSuccess, 4, {0xFE, 0xFF, 0xFF, 0xFF}},
      {Variant(LongWord(7)), TConvertStatus::csSuccess, 4, {7, 0, 0, 0}},
      {Variant(1.0f), TConvertStatus::csSuccess, 4, {0, 0, 0x80, 0x3F}},
      {Variant(1.0), TConvertStatus::csSuccess, 8, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {Variant::FromCurrency(10000), TConvertStatus::csSuccess, 8, {0x10, 0x27, 0, 0}},
      {Variant::FromDate(2.0), TConvertStatus::csSuccess, 8, {0, 0, 0, 0, 0, 0, 0, 0x40}},
      {Variant(Int64(1) << 40), TConvertStatus::csSuccess, 8, {0, 0, 0, 0, 0, 1}},
      {Variant(UInt64(5)), TConvertStatus::csSuccess, 8, {5, 0}},
      {Variant(true), TConvertStatus::csSuccess, 1, {0xFF}},
      {Variant(ShortInt(-1)), TConvertStatus::csSuccess, 1, {0xFF}},
      {Variant(Byte(9)), TConvertStatus::csSuccess, 1, {9}},
      {Variant(u"ab"), TConvertStatus::csSuccess, 6, {'a', 0, 'b', 0, 0, 0}},
      {Variant::FromOleStr(u"x"), TConvertStatus::csSuccess, 4, {'x', 0, 0, 0}},
      {Variant("abc"), TConvertStatus::csSuccess, 4, {'a', 'b', 'c', 0}},
      {Variant(TBytes{1, 2, 3}), TConvertStatus::csSuccess, 3, {1, 2, 3}},
      {Variant(TBytes{}), TConvertStatus::csSuccess, 0, {}},
      {Variant(TSQLTimeStamp{}), TConvertStatus::csInvalidDataMapping, 0, {}},
      {Variant(TBcd{}), TConvertStatus::csInvalidDataMapping, 0, {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Value.VarType());
    // Both outputs start with values no row expects, so a null pointer or a size of 0 proves that
    // the function set it.
    const void *Buffer = &C;
    Integer Size = -1;
    EXPECT_EQ(Buffers::GetVariantBuffer(C.Value, Buffer, Size), C.Status);
    EXPECT_EQ(Size, C.Size);
    if (C.Prefix.empty() && C.Size == 0) {
      // An empty byte array also has size 0, but whether its pointer is null is left open.
      if (C.Value.VarType() != varArray + varByte) {
        EXPECT_EQ(Buffer, nullptr);
      }
      continue;
    }
    // An assertion that ends the test, because memcmp below must not be given a null pointer.
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(std::memcmp(Buffer, C.Prefix.data(), C.Prefix.size()), 0);
  }
}

TEST(GetVariantBuffer, ArraysOtherThanBytesAreRefused) {
  Variant Ints = VarArrayCreate({0, 2}, varInteger);
  const void *Buffer = &Ints;
  Integer Size = -1;
  EXPECT_EQ(Buffers::GetVariantBuffer(Ints, Buffer, Size), TConvertStatus::csInvalidDataMapping);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Size, 0);
}

}  // namespace
}  // namespace qn
