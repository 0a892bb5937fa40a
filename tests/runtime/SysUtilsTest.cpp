/*
 * Converts between UTF-8 and UTF-16 in both directions and checks the exception class that offers
 * its message in both forms. Malformed input does not throw; it is replaced by U+FFFD.
 */
#include <gtest/gtest.h>

#include "runtime/SysUtils.h"

namespace qn {
namespace {

TEST(Utf8, DecodesAndReplacesInvalidInput) {
  // The number of U+FFFD matters too. A valid start that breaks off gives one (E2 82), while bytes
  // that cannot form a sequence count singly: C0 AF gives two, ED A0 80 three.
  struct Case {
    const char *Name;
    std::string In;
    std::u16string Out;
  } Cases[] = {
      {"ascii", "abc", u"abc"},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", u"\uFFFD"},
      {"empty", "", u""},
      {"ascii run, then two-byte", "name-12345\xC3\xA9x", u"name-12345\u00E9x"},
      {"ascii run, then invalid", "abcdefghij\xFF", u"abcdefghij\uFFFD"},
      {"ascii run, then truncated", "abcdefgh\xF0\x9F", u"abcdefgh\uFFFD"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Utf8ToString(C.In), C.Out);
  }
}

TEST(Utf8, EncodesAndReplacesLoneSurrogates) {
  EXPECT_EQ(StringToUtf8(u"\U0001F600\u00E9x"), "\xF0\x9F\x98\x80\xC3\xA9x");
  // The expected literal is split because "\xBDa" would be read as one hex escape that swallows
  // the letter.
  EXPECT_EQ(StringToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(StringToUtf8(u"a" + std::u16string(1, char16_t(0xDC00))), "a\xEF\xBF\xBD");
}

TEST(Exception, KeepsUtf16MessageAndUtf8What) {
  try {
    throw EConvertError(u"'\u00E9' is not a valid integer value");
  } catch (const Exception &E) {
    EXPECT_EQ(E.Message(), u"'\u00E9' is not a valid integer value");
    EXPECT_STREQ(E.what(), "'\xC3\xA9' is not a valid integer value");
  }
}

}  // namespace
}  // namespace qn
