/*
 * Feeds fixed and pseudo-random UTF-16 texts, as raw bytes, to test::CheckServerCertDN and expects
 * an empty string back each time. The texts go through Bytes() first because the check takes a
 * byte pointer and a size.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "odbc/support/ServerCertDNFuzz.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Low byte first: U+00E9 becomes E9 00.
std::vector<uint8_t> Bytes(const String &Text) {
  std::vector<uint8_t> Out;
  for (const char16_t C : Text) {
    Out.push_back(static_cast<uint8_t>(C & 0xff));
    Out.push_back(static_cast<uint8_t>(C >> 8));
  }
  return Out;
}

// The fuzzer's seeds, and texts mixed from the characters that matter to the comparison.
TEST(ServerCertDNFuzz, SeedsAndMixturesKeepTheirRules) {
  const String Seeds[] = {
      String(u"CN=localhost;O=Quillonar Test;ST=Testland") + u'\0' + u"ST=Testland, O=Quillonar Test, CN=localhost",
      String(u"C=US, S=WA, CN=db") + u'\0' + u"CN=db,ST=WA,C=US",
      String(u"CN=a\\,b;O=x") + u'\0' + u"O=x, CN=a\\,b",
      u"CN=only expected, O=x\\",
      String(u"") + u'\0' + u"",
      String(u"CN=\u00e9t\u00e9") + u'\0' + u" CN=\u00e9t\u00e9 ,,",
  };
  for (const String &S : Seeds) {
    SCOPED_TRACE(StringToUtf8(S));
    const std::vector<uint8_t> Data = Bytes(S);
    EXPECT_EQ(test::CheckServerCertDN(Data.data(), Data.size()), "");
  }
  static const char16_t Alphabet[] = u",;\\ =ST=S=CN=O=ab\t\0";
  // The fixed seed gives the same 600 texts on each run, so a failure can be repeated.
  std::mt19937 Random(20261228);
  for (int N = 0; N < 600; ++N) {
    String S;
    const size_t Len = Random() % 28;
    for (size_t I = 0; I < Len; ++I) {
      // The minus one leaves out the literal's own terminator but keeps the written \0, so zero
      // units turn up inside the texts too.
      S += Alphabet[Random() % (sizeof(Alphabet) / sizeof(Alphabet[0]) - 1)];
    }
    SCOPED_TRACE(StringToUtf8(S));
    const std::vector<uint8_t> Data = Bytes(S);
    ASSERT_EQ(test::CheckServerCertDN(Data.data(), Data.size()), "");
  }
}

}  // namespace
}  // namespace qn
