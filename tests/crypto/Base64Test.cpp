/*
 * Checks Base64 encoding against the RFC 4648 vectors and over all byte values, then the lenient
 * side of decoding: skipped characters, early padding, incomplete groups and decoding part of a
 * buffer.
 */
#include <gtest/gtest.h>

#include "crypto/Base64.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Bytes;

std::string Text(const TBytes &B) { return std::string(B.begin(), B.end()); }

TEST(Base64, Rfc4648Vectors) {
  struct {
    const char *Plain;
    const char *Encoded;
  } Cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Plain);
    EXPECT_EQ(Text(TBase64::Encode(Bytes(C.Plain))), C.Encoded);
    EXPECT_EQ(Text(TBase64::Decode(Bytes(C.Encoded))), C.Plain);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  TBytes All(256);
  for (size_t I = 0; I < All.size(); ++I) {
    // Descending order puts FF FE FD FC FB FA first, whose sextets include 63, so the prefix check
    // below covers the '/' character.
    All[I] = static_cast<uint8_t>(255 - I);
  }
  TBytes Encoded = TBase64::Encode(All);
  // 256 bytes make 85 full groups and one padded group: 86 * 4 = 344.
  EXPECT_EQ(Encoded.size(), 344u);
  EXPECT_EQ(Text(TBytes(Encoded.begin(), Encoded.begin() + 8)), "//79/Pv6");
  EXPECT_EQ(TBase64::Decode(Encoded), All);
}

TEST(Base64, DecodeSkipsForeignCharactersAndStopsAtPadding) {
  struct {
    const char *Name;
    const char *Encoded;
    const char *Plain;
  } Cases[] = {
      {"line breaks", "Zm9v\r\nYmFy\n", "foobar"},
      {"blanks and punctuation", " Zm 9v-Y*mFy ", "foobar"},
      {"stops at first pad", "Zg==Zm9v", "f"},
      {"pad in the middle of a group", "Zm9=vYmFy", "fo"},
      {"missing padding", "Zm8", "fo"},
      {"lone trailing sextet dropped", "Zm9vY", "foo"},
      {"only foreign characters", "!!\n", ""},
  };
  // Leftover sextets yield only whole bytes: "Zm9" before a pad holds 18 bits and gives 2 bytes,
  // while a single sextet has too few bits for one.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Text(TBase64::Decode(Bytes(C.Encoded))), C.Plain);
  }
}

TEST(Base64, DecodeRange) {
  TBytes Framed = Bytes("xxZm9vyy");
  EXPECT_EQ(Text(TBase64::Decode(Framed, 2, 4)), "foo");
  // Start 6 plus count 3 ends at 9, past the 8 bytes; the range is refused, not shortened.
  EXPECT_THROW(TBase64::Decode(Framed, 6, 3), EArgumentOutOfRangeException);
}

}  // namespace
}  // namespace qn
