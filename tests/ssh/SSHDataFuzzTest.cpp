/*
 * Feeds a read-script checker a small corpus: hand-made length prefixes, one stream with several
 * kinds of field, and cut and bit-flipped copies of that stream. The test writes the stream,
 * derives the damaged bodies from it and runs the whole list under a range of script numbers. The
 * script number travels as the first input byte, ahead of the body. An empty text from the checker
 * means that its rules held.
 */
#include <gtest/gtest.h>

#include "ssh/SSHData.h"
#include "ssh/support/SSHDataFuzz.h"
#include "support/Hex.h"

namespace qn {
namespace {

using test::Hex;

// Real messages and damaged variants of them under every read script.
TEST(SSHDataFuzz, SeedCasesHoldTheRules) {
  TSSH2DataStream S;
  S.WriteAsString(Hex("7373682d727361"));
  S.WriteBI(TBigInteger(65537));
  S.WriteAsBigInteger(Hex("c0ffee00112233445566778899"));
  S.WriteBigIntWithBits(TBigInteger(0x1234567));
  S.WriteBool(true);
  S.WriteInt64(-1);
  S.WriteWStr(u"ssh-connection");
  std::vector<TBytes> Bodies = {TBytes(),
                                Hex("ffffffff"),
                                Hex("7fffffff 00"),
                                Hex("80000000"),
                                Hex("00000000 00000000"),
                                Hex("00000002 0000"),
                                Hex("00000003 ff0001"),
                                S.ToBytes()};
  const TBytes Msg = S.ToBytes();
  for (size_t Cut = 1; Cut < Msg.size(); Cut += 3) {
    Bodies.emplace_back(Msg.begin(), Msg.begin() + static_cast<std::ptrdiff_t>(Cut));
  }
  for (size_t Pos = 0; Pos < Msg.size(); Pos += 5) {
    TBytes Flip = Msg;
    // Position 0 is the top byte of the first length, so 00000007 becomes 80000007, which is
    // negative as a signed 32-bit count.
    Flip[Pos] ^= 0x80;
    Bodies.push_back(Flip);
  }
  for (const TBytes &Body : Bodies) {
    for (unsigned Script = 0; Script < 256; Script += 7) {
      TBytes In;
      In.push_back(static_cast<uint8_t>(Script));
      In.insert(In.end(), Body.begin(), Body.end());
      EXPECT_EQ(test::CheckSSHData(In.data(), In.size()), "") << test::ToHex(In);
    }
  }
  EXPECT_EQ(test::CheckSSHData(nullptr, 0), "");
}

}  // namespace
}  // namespace qn
