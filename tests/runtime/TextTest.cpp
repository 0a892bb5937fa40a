/*
 * Pins down text comparison, case mapping, trimming, quoting, searching and replacing. The plain
 * functions fold ASCII letters only, while the Ansi ones and case-insensitive replacement also
 * know other scripts. The tables run the same input through several functions, so one row shows
 * where they part. Positions count from 1, with 0 for not found.
 */
#include <gtest/gtest.h>

#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Reduces a comparison result to -1, 0 or 1, so the tests depend on its sign and not its size.
int Sign(int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

TEST(Text, CompareTextFoldsOnlyAsciiLetters) {
  // For "a" and "_", CompareStr sees 97 > 95 and gives 1, CompareText sees 'A' 65 < 95 and gives
  // -1. Folding maps one character to one, so sharp s never equals "SS".
  struct Case {
    const char16_t *A;
    const char16_t *B;
    int Text;     // CompareText sign
    int Str;      // CompareStr sign
    int Unicode;  // AnsiCompareText sign
  } Cases[] = {
      {u"abc", u"ABC", 0, 1, 0},
      {u"abc", u"abd", -1, -1, -1},
      {u"ab", u"abc", -1, -1, -1},
      {u"", u"", 0, 0, 0},
      {u"a", u"_", -1, 1, 1},  // case-insensitive order compares upper case: 'A' < '_'
      {u"\u00E9", u"\u00C9", 1, 1, 0},
      {u"stra\u00DFe", u"STRASSE", 1, 1, 1},
      {u"\u03C3\u03B1", u"\u03A3\u0391", 1, 1, 0},
      {u"\U00010428", u"\U00010400", 1, 1, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.A) + " vs " + StringToUtf8(C.B));
    EXPECT_EQ(Sign(CompareText(C.A, C.B)), C.Text);
    // The byte overload is checked for equality only, because UTF-8 byte order and UTF-16 unit
    // order can differ beyond U+FFFF.
    EXPECT_EQ(Sign(CompareText(StringToUtf8(C.A), StringToUtf8(C.B))) == 0, C.Text == 0);
    EXPECT_EQ(SameText(C.A, C.B), C.Text == 0);
    EXPECT_EQ(Sign(CompareStr(C.A, C.B)), C.Str);
    EXPECT_EQ(Sign(AnsiCompareText(C.A, C.B)), C.Unicode);
    EXPECT_EQ(AnsiSameText(C.A, C.B), C.Unicode == 0);
  }
}

TEST(Text, CaseMappingAsciiAndUnicode) {
  // Mappings keep one character for one, so sharp s has no upper case here although U+1E9E lowers
  // to it. Some do not round-trip: both small sigmas rise to U+03A3, which lowers to U+03C3 only.
  struct Case {
    const char16_t *In;
    const char16_t *Upper;      // UpperCase (ASCII only)
    const char16_t *AnsiUpper;  // AnsiUpperCase
    const char16_t *AnsiLower;  // AnsiLowerCase
  } Cases[] = {
      {u"abc XYZ 09_", u"ABC XYZ 09_", u"ABC XYZ 09_", u"abc xyz 09_"},
      {u"caf\u00E9 \u00FF", u"CAF\u00E9 \u00FF", u"CAF\u00C9 \u0178", u"caf\u00E9 \u00FF"},
      {u"stra\u00DFe \u1E9E", u"STRA\u00DFE \u1E9E", u"STRA\u00DFE \u1E9E", u"stra\u00DFe \u00DF"},
      {u"\u03C3\u03C2\u0391", u"\u03C3\u03C2\u0391", u"\u03A3\u03A3\u0391", u"\u03C3\u03C2\u03B1"},
      {u"\u0430\u0411\u0451", u"\u0430\u0411\u0451", u"\u0410\u0411\u0401", u"\u0430\u0431\u0451"},
      {u"\u0130\u0131", u"\u0130\u0131", u"\u0130I", u"i\u0131"},
      {u"\u01C5", u"\u01C5", u"\u01C4", u"\u01C6"},
      {u"\U00010428\U00010400", u"\U00010428\U00010400", u"\U00010400\U00010400", u"\U00010428\U00010428"},
      {u"\uFF41\uFF21", u"\uFF41\uFF21", u"\uFF21\uFF21", u"\uFF41\uFF41"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.In));
    EXPECT_EQ(UpperCase(C.In), C.Upper);
    EXPECT_EQ(AnsiUpperCase(C.In), C.AnsiUpper);
    EXPECT_EQ(AnsiLowerCase(C.In), C.AnsiLower);
  }
  // A lone surrogate passes through unchanged.
  String Lone = String(1, char16_t(0xD801)) + u"a";
  EXPECT_EQ(AnsiUpperCase(Lone), String(1, char16_t(0xD801)) + u"A");
  // In UTF-8 text only ASCII bytes change. The bytes C3 A9 must pass untouched, or the character
  // would be destroyed.
  EXPECT_EQ(UpperCase(AnsiStringView("ab\xC3\xA9")), "AB\xC3\xA9");
  EXPECT_EQ(LowerCase(AnsiStringView("AB\xC3\x89")), "ab\xC3\x89");
}

TEST(Text, TrimQuotePosCopy) {
  EXPECT_EQ(Trim(u"\t a b \r\n\x01"), u"a b");
  EXPECT_EQ(TrimLeft(u"  a "), u"a ");
  EXPECT_EQ(TrimRight(u"  a "), u"  a");
  EXPECT_EQ(Trim(u" \t "), u"");
  EXPECT_EQ(Trim(AnsiStringView(" x ")), "x");
  EXPECT_EQ(Trim(u"\u00A0a\u00A0"), u"\u00A0a\u00A0");  // only codes up to 32

  // A quote character inside the text is doubled, and only the one in use: with '"' as quote, a"b
  // becomes "a""b".
  EXPECT_EQ(QuotedStr(u"O'Brien"), u"'O''Brien'");
  EXPECT_EQ(QuotedStr(u""), u"''");
  EXPECT_EQ(QuotedStr(u"a\"b", u'"'), u"\"a\"\"b\"");
  EXPECT_EQ(QuotedStr(AnsiStringView("it's")), "'it''s'");

  EXPECT_EQ(Pos(u"b", u"abcb"), 2u);
  EXPECT_EQ(Pos(u"b", u"abcb", 3), 4u);
  EXPECT_EQ(Pos(u"x", u"abc"), 0u);
  // An empty needle, a start of 0 and a start past the end all count as not found.
  EXPECT_EQ(Pos(u"", u"abc"), 0u);
  EXPECT_EQ(Pos(u"a", u"abc", 0), 0u);
  EXPECT_EQ(Pos(u"c", u"abc", 4), 0u);
  EXPECT_EQ(Pos(AnsiStringView("lo"), AnsiStringView("hello")), 4u);

  EXPECT_EQ(Copy(u"abcdef", 2, 3), u"bcd");
  // A start below 1 is moved to 1 without shortening the count, so (0, 2) gives "ab" and not "a".
  // Too large a count is cut at the end of the text.
  EXPECT_EQ(Copy(u"abcdef", 0, 2), u"ab");
  EXPECT_EQ(Copy(u"abcdef", 5, 100), u"ef");
  EXPECT_EQ(Copy(u"abcdef", 7, 1), u"");
  EXPECT_EQ(Copy(u"abcdef", 2, -1), u"");
  EXPECT_EQ(Copy(AnsiStringView("abc"), 3, 1), "c");
}

TEST(Text, StringReplace) {
  // The scan goes left to right and does not look again at inserted text: "aaa" with "aa" to "b"
  // gives "ba", and doubling quotes comes to an end. Flags of 0 replace the first match only, and
  // an empty Old changes nothing.
  struct Case {
    const char16_t *S, *Old, *New;
    TReplaceFlags Flags;
    const char16_t *Out;
  } Cases[] = {
      {u"a-b-c", u"-", u"+", 0, u"a+b-c"},
      {u"a-b-c", u"-", u"+", rfReplaceAll, u"a+b+c"},
      {u"aXbxc", u"x", u"", rfReplaceAll, u"aXbc"},
      {u"aXbxc", u"x", u"", rfReplaceAll | rfIgnoreCase, u"abc"},
      {u"\u00C9t\u00E9", u"\u00E9", u"e", rfReplaceAll | rfIgnoreCase, u"ete"},
      {u"aaa", u"aa", u"b", rfReplaceAll, u"ba"},
      {u"abc", u"", u"x", rfReplaceAll, u"abc"},
      {u"abc", u"abc", u"", 0, u""},
      {u"''", u"'", u"''", rfReplaceAll, u"''''"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.S) + " / " + StringToUtf8(C.Old));
    EXPECT_EQ(StringReplace(C.S, C.Old, C.New, C.Flags), C.Out);
  }
}

}  // namespace
}  // namespace qn
