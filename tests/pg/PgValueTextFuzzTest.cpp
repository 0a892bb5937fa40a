// The value-text check of the fuzzer on its seed cases and on generated text.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pg/support/PgValueTextFuzz.h"
#include "platform/TimeZone.h"

namespace qn {
namespace {

// Hands over the bytes with their length, so the check does not depend on a terminating zero. An
// empty result means the rules held; other text appears in the failure message as the reason.
std::string Check(const std::string &Text) {
  return test::CheckPgValueText(reinterpret_cast<const uint8_t *>(Text.data()), Text.size());
}

TEST(PgValueTextFuzz, SeedCasesHoldTheRules) {
  const char *Seeds[] = {
      "",
      " ",
      "0",
      "-0",
      "1e5",
      ".5",
      "1.2.3",
      "1e",
      "1e+",
      "NaN",
      "-Infinity",
      "99999999999999999999.5",
      "1e1000",
      "1e-1000",
      "infinity",
      "-infinity x",
      "2024-01-15 10:30:00.123456+05:30",
      "0044-03-15 BC",
      "15-JAN-2024",
      "01/15/2024 10:00:00 PST",
      "15.01.2024 24:00:00",
      "10:00 PM",
      "12:00 AM",
      "13:00 PM",
      "2024-02-30",
      "5874897-12-31",
      "-4714-11-24",
      "24-01-15",
      "1 years 2 mons 3 days 04:05:06.5",
      "-1 days -04:05:06",
      "04:-05:06",
      "1:2:3:4",
      "59.9999999",
      "2147483647 years",
      "2000000000 days 1 day",
      "(1,2)",
      "((0,0),(1,1))",
      "[(0,0),(1,1)",
      "<(1,2),3>",
      "{1,-1,0}",
      "(",
      "[",
      "<",
      "{",
      ",,,,",
      "9e999",
      "2024-01-15 10:00:00+0530",
      "2024-01-15 10:00:00 America/New_York",
      "10:00:00.",
      "1-2",
      "2024--15",
      "\xff\xfe",
      "2024-1-1-1-1",
      "   12   :  30",
      "pm",
      "AM 10:00",
      "0000-01-01",
      "99999999-01-01",
  };
  // EXPECT rather than ASSERT lets the remaining seeds run after one fails, and the trace names
  // the seed at fault.
  for (const char *Seed : Seeds) {
    SCOPED_TRACE(Seed);
    EXPECT_EQ(Check(Seed), "");
  }
}

TEST(PgValueTextFuzz, GeneratedTextHoldsTheRules) {
  // A zone without daylight time, so that the rules do not depend on the host.
  SetTimeZoneProvider(std::make_shared<TFixedTimeZoneProvider>(TTimeZoneInformation{}, TTimeZoneId::Standard));
  // The constant seed gives the same texts on each run. Taking remainders of the raw generator
  // output keeps them the same across standard libraries too, which the library's distributions do
  // not promise.
  std::mt19937 Random(20240115);
  const std::string Alphabet = "0123456789+-.:/ ,()[]<>{}eEdDmMyYhHsSwWiIlcCABPT\"'";
  for (int Round = 0; Round < 2000; ++Round) {
    // Lengths run from 0 to 23, so empty text is among the inputs. The spaces are placeholders
    // that the loop below overwrites.
    std::string Text(Random() % 24, ' ');
    for (char &C : Text) {
      C = Alphabet[Random() % Alphabet.size()];
    }
    // The trace prints the generated text itself, so a failing round can be copied into the seed
    // list above.
    SCOPED_TRACE(Text);
    ASSERT_EQ(Check(Text), "");
  }
  // The provider is set outside this test object, so it is taken out again here for the tests that
  // run later.
  SetTimeZoneProvider(nullptr);
}

}  // namespace
}  // namespace qn
