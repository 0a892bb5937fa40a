#include <gtest/gtest.h>

#include "crypto/Random.h"
#include "ssh/support/SSHChannelFuzz.h"
#include "support/Hex.h"

namespace qn {
namespace {

// Well-formed and cut channel messages, opens and requests, and random bytes, with the
// channels confirmed or still opening.
TEST(SSHChannelFuzz, SeedCasesHoldTheRules) {
  const std::vector<TBytes> Bodies = {
      TBytes(),
      // data (94) of 5 bytes to channel 1, then a window adjust (93), EOF (96), close (97)
      test::Hex("0e 0009 00000005 6162636465 0d 0004 00001000 10 0000 11 0000"),
      // data claiming more bytes than it has; extended data (95) for channel 2
      test::Hex("0e 0004 7fffffff 2f 0008 00000001 00000002 6566"),
      // requests (98): keepalive, exit-status, subsystem, exec, cut in the name
      test::Hex("12 0016 00000013 6b656570616c697665406f70656e7373682e636f6d 01"),
      test::Hex("32 0010 0000000b 657869742d737461747573 00 00000007"),
      test::Hex("32 0019 00000009 73756273797374656d 01 00000004 73667470"),
      test::Hex("32 0008 00000004 65786563 01"),
      test::Hex("12 0006 00ffffff 6b65"),
      // open (90): session, forwarded-tcpip, cut; global request (80): tcpip-forward
      test::Hex("0a 0019 00000007 73657373696f6e 00000005 00010000 00008000"),
      test::Hex("0a 0014 0000000f 666f727761726465642d7463706970"),
      test::Hex("00 0015 0000000d 74637069702d666f7277617264 01 00"),
      // answers (81, 82) with nobody waiting, or (flag 4) to withdrawn forwardings, one
      // with the port chosen and one cut short
      test::Hex("01 0000 02 0000"),
      test::Hex("01 0004 00001f90 01 0002 0000 01 0000"),
  };
  TNvRandomLFSR Random;
  TBytes Noise(900);
  Random.Random(Noise.data(), 0, Noise.size());
  std::vector<TBytes> All = Bodies;
  All.push_back(Noise);
  for (const TBytes &Body : All) {
    for (unsigned Flags : {0u, 1u, 2u, 3u, 7u, 0x13u, 0xF3u}) {
      TBytes In;
      In.push_back(static_cast<uint8_t>(Flags));
      In.insert(In.end(), Body.begin(), Body.end());
      EXPECT_EQ(test::CheckSSHChannelMessages(In.data(), In.size()), "")
          << Flags << " " << test::ToHex(Body).substr(0, 64);
    }
  }
}

}  // namespace
}  // namespace qn
