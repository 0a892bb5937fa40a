/*
 * Runs the shared DER checker over a certificate and a set of short byte strings, several of them
 * malformed, and expects an empty report for each, so broken input must be handled as well as good
 * input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/support/Asn1Fuzz.h"

namespace qn {
namespace {

std::vector<uint8_t> H(const std::string &Hex) {
  std::vector<uint8_t> B;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) {
    B.push_back(static_cast<uint8_t>(std::stoi(Hex.substr(I, 2), nullptr, 16)));
  }
  return B;
}

TEST(Asn1Fuzz, SeedCasesHoldTheRules) {
  std::vector<std::vector<uint8_t>> Seeds = {
      test::SeedCertificate(),
      {},
      H("3080"),
      H("30820000"),
      H("3003020105"),
      H("300E310C300A06035504030C03616263"),
      H("30113005060355040306082A864886F70D0101"),
      H("300D06092A864886F70D01010B0500"),
      H("300A3008060355"),
      H("3006300406022A03"),
      H("9F8480808000"),
      H("3088FFFFFFFFFFFFFFFF"),
  };
  // 2000 headers of 30 80, 4000 bytes in all, nest SEQUENCEs of indefinite length; a parser
  // recursing without a limit would go one level deeper per pair.
  std::vector<uint8_t> Deep;
  for (int I = 0; I < 2000; ++I) {
    Deep.push_back(0x30);
    Deep.push_back(0x80);
  }
  Seeds.push_back(Deep);
  for (const auto &S : Seeds) {
    SCOPED_TRACE(S.size());
    EXPECT_EQ(test::CheckDer(S.data(), S.size()), "");
  }
}

}  // namespace
}  // namespace qn
