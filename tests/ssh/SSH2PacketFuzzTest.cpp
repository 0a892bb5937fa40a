#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/Random.h"
#include "ssh/SSH2Packet.h"
#include "ssh/support/SSH2PacketFuzz.h"
#include "support/Hex.h"

namespace qn {
namespace {

// Well-formed plain packets, their cut and damaged forms and random bytes, under every
// choice of keys and piece size.
TEST(SSH2PacketFuzz, SeedCasesHoldTheRules) {
  TSsh2Packet Sender;
  TNvRandomLFSR Random;
  TBytes Wire;
  for (size_t N : {0, 1, 30, 300}) {
    Sender.InitWithPayload(TBytes(N, 0x5e), static_cast<uint32_t>(N), Random);
    Wire.insert(Wire.end(), Sender.WireBytes().begin(), Sender.WireBytes().end());
  }
  std::vector<TBytes> Bodies = {TBytes(),
                                Wire,
                                test::Hex("00000000"),
                                test::Hex("ffffffff 00"),
                                test::Hex("0000000c 03 5e 00000000000000000000"),
                                test::Hex("00020800")};
  for (size_t Cut = 1; Cut < Wire.size(); Cut += 29) {
    Bodies.emplace_back(Wire.begin(), Wire.begin() + static_cast<std::ptrdiff_t>(Cut));
  }
  for (size_t Pos = 0; Pos < Wire.size(); Pos += 17) {
    TBytes Flip = Wire;
    Flip[Pos] ^= 0x40;
    Bodies.push_back(Flip);
  }
  TBytes Noise(700);
  Random.Random(Noise.data(), 0, Noise.size());
  Bodies.push_back(Noise);
  for (const TBytes &Body : Bodies) {
    for (unsigned Script = 0; Script < 256; Script += 11) {
      // Sized at once: GCC 12 at -O2 misreads a push_back followed by an insert as out of bounds.
      TBytes In(1 + Body.size());
      In[0] = static_cast<uint8_t>(Script);
      std::copy(Body.begin(), Body.end(), In.begin() + 1);
      EXPECT_EQ(test::CheckSSH2Packets(In.data(), In.size()), "") << Script << " " << test::ToHex(Body).substr(0, 64);
    }
  }
  EXPECT_EQ(test::CheckSSH2Packets(nullptr, 0), "");
}

}  // namespace
}  // namespace qn
