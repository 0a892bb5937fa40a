// The input fuzzer's rules on seed cases and on generated inputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "nvbase/support/NvInputFuzz.h"

namespace qn::test {
namespace {

TEST(NvInputFuzz, SeedCasesHoldTheRules) {
  // The lengths are explicit because a string built from a bare literal would end at the first
  // NUL. That NUL separates the mask from the text.
  std::vector<std::string> Seeds = {"", "abc\r\nde\rf\n\n", std::string("*.example.com\0db.example.com", 29),
                                    std::string("a*b?c*\0aXbYcZ", 13), std::string("[a-\0x", 5)};
  // A valid zlib stream, and the same stream cut and with a flipped byte.
  const std::string Plain(5000, 'q');
  std::string Packed(compressBound(Plain.size()), '\0');
  uLongf Len = Packed.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef *>(Packed.data()), &Len, reinterpret_cast<const Bytef *>(Plain.data()),
                     Plain.size()),
            Z_OK);
  Packed.resize(Len);
  Seeds.push_back(Packed);
  Seeds.push_back(Packed.substr(0, Packed.size() / 2));
  std::string Flipped = Packed;
  // XOR with a non-zero value is sure to change the byte.
  Flipped[Flipped.size() / 2] ^= 0x55;
  Seeds.push_back(Flipped);
  for (const std::string &S : Seeds) {
    EXPECT_EQ(CheckNvInput(reinterpret_cast<const uint8_t *>(S.data()), S.size()), "");
  }
}

TEST(NvInputFuzz, GeneratedMasksAgreeWithTheReference) {
  // A fixed seed gives the same 20000 inputs on each run.
  std::mt19937 Gen(20261227);
  const char Alphabet[] = {'a', 'b', 'A', '*', '?', '.'};
  for (int I = 0; I < 20000; ++I) {
    std::string S;
    // Masks have 0 to 8 characters drawn from the whole alphabet, wildcards included.
    const size_t MaskLen = Gen() % 9;
    for (size_t K = 0; K < MaskLen; ++K) {
      S += Alphabet[Gen() % 6];
    }
    S += '\0';
    const size_t TextLen = Gen() % 10;
    for (size_t K = 0; K < TextLen; ++K) {
      // One in three is a dot, the rest are a, b or A, so the text never holds a wildcard.
      S += Alphabet[Gen() % 3 == 0 ? 5 : Gen() % 3];
    }
    ASSERT_EQ(CheckNvInput(reinterpret_cast<const uint8_t *>(S.data()), S.size()), "") << S;
  }
}

}  // namespace
}  // namespace qn::test
