// Wildcard masks: a table of patterns and texts, and the invalid patterns.
#include <gtest/gtest.h>

#include "nvbase/NvMask.h"

namespace qn {
namespace {

TEST(NvMask, Patterns) {
  struct TCase {
    const char16_t *Mask;
    const char16_t *Text;
    bool Matches;
  };
  // The dot is an ordinary character, so "*.example.com" needs it: ".example.com" matches with an
  // empty star, "example.com" does not. A "?" straight after a star may match nothing, while the
  // one in "a?c" needs a character. Letter case is ignored inside sets as well. The two emoji
  // share their first UTF-16 unit and differ in the second, so both units must be compared.
  const TCase Cases[] = {
      {u"*.example.com", u"db.EXAMPLE.com", true},
      {u"*.example.com", u".example.com", true},
      {u"*.example.com", u"example.com", false},
      {u"*.example.com", u"db.example.comx", false},
      {u"*", u"", true},
      {u"*", u"anything at all", true},
      {u"", u"", true},
      {u"", u"a", false},
      {u"ab", u"AB", true},
      {u"ab", u"ab", true},
      {u"\u00E9", u"\u00C9", false},  // only a-z fold
      {u"\u00E9", u"\u00E9", true},
      {u"a?c", u"abc", true},
      {u"a?c", u"aXc", true},
      {u"a?c", u"ac", false},
      {u"a?c", u"abbc", false},
      {u"*?", u"", true},
      {u"*?", u"xyz", true},
      {u"[a-f]x", u"Cx", true},
      {u"[a-f]x", u"cX", true},
      {u"[a-f]x", u"gx", false},
      {u"[!a-f]x", u"gx", true},
      {u"[!a-f]x", u"cx", false},
      {u"[abc]*", u"b-anything", true},
      {u"*a*b*c", u"xxaxxbxxc", true},
      {u"*a*b*c", u"xxaxxcxxb", false},
      {u"*ab", u"aab", true},  // needs the second try from the saved position
      {u"*aab", u"aaab", true},
      {u"a*", u"a", true},
      {u"a*", u"ba", false},
      {u"\U0001F600*", u"\U0001F600x", true},
      {u"*\U0001F600", u"x\U0001F600", true},
      {u"\U0001F600", u"\U0001F601", false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(String(C.Mask)) + " ~ " + StringToUtf8(String(C.Text)));
    // The text comes first here, the other way round from the table.
    EXPECT_EQ(MaskMatches(C.Text, C.Mask), C.Matches);
  }
}

TEST(NvMask, InvalidPatterns) {
  struct TCase {
    const char16_t *Mask;
    const char16_t *Message;
  };
  // Positions count from 1: in "x[ab" the 2 is where the unclosed bracket starts.
  const TCase Cases[] = {
      {u"[", u"'[' is an invalid mask at (1)"},       {u"[]", u"'[]' is an invalid mask at (2)"},
      {u"[-a]", u"'[-a]' is an invalid mask at (2)"}, {u"[a-", u"'[a-' is an invalid mask at (3)"},
      {u"x[ab", u"'x[ab' is an invalid mask at (2)"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Mask));
    try {
      TNvMask M(C.Mask);
      ADD_FAILURE() << "accepted";
    } catch (const Exception &E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(NvMask, AtMostThirtyElementsAfterAStar) {
  String Thirty;
  for (int I = 0; I < 30; ++I) {
    Thirty += u"*a";
  }
  // Each "*a" needs its own "a": 40 are enough for thirty, 29 are one short.
  EXPECT_TRUE(TNvMask(Thirty).Matches(String(40, u'a')));
  EXPECT_FALSE(TNvMask(Thirty).Matches(String(40, u'b')));
  // A near miss ends quickly: no search over every way to spread the stars.
  EXPECT_FALSE(TNvMask(Thirty).Matches(String(29, u'a')));
  // The extra plain "b" is still accepted; a thirty-first "*a" raises.
  EXPECT_FALSE(TNvMask(Thirty + u"b").Matches(String(2000, u'a')));
  EXPECT_THROW(TNvMask(Thirty + u"*a"), Exception);
}

}  // namespace
}  // namespace qn
