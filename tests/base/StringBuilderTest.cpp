/*
 * Exercises the wide and byte string builders: growth, appending, inserting, length changes and
 * replacement. The steps of a test build on one another, so an expected text or capacity depends
 * on the calls before it.
 */
#include <gtest/gtest.h>

#include "base/StringBuilder.h"

namespace qn {
namespace {

TEST(StringBuilder, GrowsByTheRequestPlusHalfTheCapacity) {
  WideStringBuilder Sb(0);
  Sb.Append(u"abc");
  EXPECT_EQ(Sb.Capacity(), 3);  // exactly the first string
  Sb.Append(u'd');
  EXPECT_EQ(Sb.Capacity(), 5);  // 3 + 1 + 3 / 2
  Sb.Append(u"efghij");
  EXPECT_EQ(Sb.Capacity(), 12);  // 4 + 6 + 5 / 2
  Sb.Append(u'-', 3);
  // Start 8 and count 2 pick "89"; a count of 0 adds nothing.
  Sb.Append(u"0123456789", 8, 2);
  Sb.Append(u"xyz", 1, 0);
  EXPECT_EQ(Sb.ToString(), u"abcdefghij---89");
  EXPECT_EQ(Sb.Length(), 15);
  EXPECT_THROW(Sb.Append(u"ab", 1, 2), EArgumentOutOfRangeException);

  WideStringBuilder Other(u"!", 4);
  Sb.Append(&Other);
  Sb.Append(static_cast<const WideStringBuilder *>(nullptr));
  EXPECT_EQ(Sb.ToString(), u"abcdefghij---89!");
  // The 16 characters double to 32, more than the buffer holds, so it must grow while its own text
  // is the source.
  Sb.Append(&Sb);  // its own text
  EXPECT_EQ(Sb.ToString(), u"abcdefghij---89!abcdefghij---89!");
}

TEST(StringBuilder, InsertAndLength) {
  WideStringBuilder Sb(u"held", 4);
  Sb.Insert(0, u"<");
  Sb.Insert(Sb.Length(), u">");
  Sb.Insert(3, u"--");
  EXPECT_EQ(Sb.ToString(), u"<he--ld>");
  EXPECT_THROW(Sb.Insert(9, u"x"), EArgumentOutOfRangeException);

  WideStringBuilder Cut(u"abc", 8);
  Cut.SetLength(1);
  EXPECT_EQ(Cut.ToString(), u"a");
  Cut.SetLength(3);
  EXPECT_EQ(Cut.ToString(), u"abc");  // what the buffer held comes back
  Cut.SetLength(5);
  EXPECT_EQ(Cut.ToString(), String(u"abc\0\0", 5));
  EXPECT_EQ(Cut.Chars(0), u'a');
  // An index outside the buffer reads as zero and does not throw.
  EXPECT_EQ(Cut.Chars(Cut.Capacity()), u'\0');
  EXPECT_EQ(Cut.Chars(-1), u'\0');
}

// Matches are taken from left to right without overlap: "aaaa" holds "aa" twice and gives "bb". An
// empty search text changes nothing.
TEST(StringBuilder, ReplaceNeverSearchesTheReplacementAgain) {
  struct Case {
    String Text, Old, New, Result;
  } Cases[] = {
      {u"aaa", u"a", u"aa", u"aaaaaa"},   {u"abab", u"ab", u"", u""},
      {u"abc", u"", u"x", u"abc"},        {u"one two one", u"one", u"1", u"1 two 1"},
      {u"xAx", u"A", u"BBBB", u"xBBBBx"}, {u"aaaa", u"aa", u"b", u"bb"},
      {u"abc", u"abcd", u"x", u"abc"},    {u"hello", u"l", u"L", u"heLLo"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Text + u" / " + C.Old + u" / " + C.New));
    WideStringBuilder Sb(C.Text, 0);
    Sb.Replace(C.Old, C.New);
    EXPECT_EQ(Sb.ToString(), C.Result);
  }
}

TEST(StringBuilder, AnsiBuilderTakesBytes) {
  AnsiStringBuilder Sb(2);
  Sb.Append("GET ");
  // Offset 1 and count 2 skip the slash and take "ab".
  Sb.Append(TBytes{'/', 'a', 'b', 'c'}, 1, 2);
  Sb.Append(' ').Append("HTTP/1.1");
  EXPECT_EQ(Sb.ToString(), "GET ab HTTP/1.1");
  Sb.Replace("HTTP/1.1", "HTTP/1.0");
  EXPECT_EQ(Sb.ToString(), "GET ab HTTP/1.0");
  EXPECT_THROW(Sb.Append(TBytes{1}, 0, 2), EArgumentOutOfRangeException);
}

}  // namespace
}  // namespace qn
