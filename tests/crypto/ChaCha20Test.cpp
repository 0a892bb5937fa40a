#include <gtest/gtest.h>

#include <cstring>

#include "crypto/ChaCha20.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Hex;

// RFC 8439 section 2.4.2 in the original layout: its 96-bit nonce 000000000000004a00000000
// with counter 1 is the 64-bit counter 1 (high word 0) and the 64-bit nonce 0000004a00000000.
TEST(ChaCha20, KeyStreamInTheOriginalLayout) {
  const TBytes Key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const TBytes Nonce = Hex("0000004a00000000");
  const char *Text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  TBytes Data(Text, Text + std::strlen(Text));
  TChaCha20::XorKeyStream(Key.data(), Nonce.data(), 1, Data.data(), Data.size());
  EXPECT_EQ(TBytes(Data.begin(), Data.begin() + 16), Hex("6e2e359a2568f98041ba0728dd0d6981"));
  // Decrypting is the same operation, also when split at a block boundary.
  TChaCha20::XorKeyStream(Key.data(), Nonce.data(), 1, Data.data(), 64);
  TChaCha20::XorKeyStream(Key.data(), Nonce.data(), 2, Data.data() + 64, Data.size() - 64);
  EXPECT_EQ(std::string(Data.begin(), Data.end()), Text);
}

// RFC 8439 section 2.5.2.
TEST(Poly1305, TagOfTheRfcExample) {
  const TBytes Key = Hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  const char *Text = "Cryptographic Forum Research Group";
  uint8_t Tag[16];
  TPoly1305::Mac(Key.data(), reinterpret_cast<const uint8_t *>(Text), std::strlen(Text), Tag);
  EXPECT_EQ(TBytes(Tag, Tag + 16), Hex("a8061dc1305136c6c22b8baf0c0127a9"));
}

}  // namespace
}  // namespace qn
