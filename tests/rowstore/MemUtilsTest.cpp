/*
 * Checks byte and text helpers against fixed results: hex conversion, trimming, wide comparison,
 * and the packing of dates and times into a day count. The table loops trace the failing row's
 * input, so a new case needs only a new row. Narrow and wide hex readers run on the same rows and
 * must agree. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rowstore/MemUtils.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

TEST(MemUtilsTest, HexConversions) {
  const uint8_t Data[] = {0x00, 0x1F, 0xAB, 0xFF};
  // Four bytes give eight digits; the zeroed ninth place ends the string whether or not the
  // conversion writes a terminator.
  char A[9] = {};
  BinToHexA(Data, A, 4);
  EXPECT_STREQ(A, "001FABFF");
  WideChar W[9] = {};
  BinToHexW(Data, W, 4);
  EXPECT_EQ(String(W), u"001FABFF");

  struct Case {
    const char *Text;
    Integer Count;
    std::string Expected;
  };
  static const Case Cases[] = {
      {"0G1f", 4, std::string("\x00\x1f", 2)},  // G lies inside '0'..'f' and counts as 0
      {"0g", 4, ""},                            // g lies above 'f'
      {"aBcD", 1, "\xab"},                      // stops at Count
      {"12 4", 4, "\x12"},                      // a blank stops
      {"7", 4, ""},                             // an odd digit has no partner
      {":@", 1, std::string("\x00", 1)},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text);
    uint8_t Out[8] = {};
    Integer N = HexToBinA(C.Text, Out, C.Count);
    // N counts the bytes written, so zero bytes in the result are compared too: "0G1f" gives the
    // two bytes 00 and 1F.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(Out), size_t(N)), C.Expected);
    String Wide(C.Text, C.Text + std::strlen(C.Text));
    uint8_t OutW[8] = {};
    N = HexToBinW(Wide.c_str(), OutW, C.Count);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(OutW), size_t(N)), C.Expected);
  }
  uint8_t Out[2] = {};
  // The low byte of U+0131 is 0x31, the digit '1', so cutting the character down to a byte would
  // convert it by mistake.
  EXPECT_EQ(HexToBinW(u"\u0131F", Out, 1), 0);  // above 0xFF stops
}

TEST(MemUtilsTest, TrimmingAndLengths) {
  char Buf[] = "ab c  \0 ";
  // Blanks and zeros are both cut from the end, while the blank before c stays. Index 4 held a
  // blank, so the next check also proves that a terminator is written there.
  EXPECT_EQ(RightTrimBuffer(Buf, 8), 4);
  EXPECT_STREQ(Buf, "ab c");
  WideChar WBuf[] = u"x \0 ";
  EXPECT_EQ(RightTrimBufferW(WBuf, 4), 1);
  EXPECT_EQ(String(WBuf), u"x");
  EXPECT_EQ(RightTrimmedAnsiCopy("abc  ", -1), "abc");
  EXPECT_EQ(RightTrimmedAnsiCopy("ab\0  ", 5), "ab");
  EXPECT_EQ(RightTrimmedAnsiCopy("   ", 3), "");
  EXPECT_EQ(RightTrimmedWideCopy(u"wide  ", -1), u"wide");
  EXPECT_EQ(RightTrimmedWideCopy(u"w \0", 3), u"w");
  EXPECT_EQ(StrLenW(u"four"), 4);
  EXPECT_EQ(StrLenW(u""), 0);
  char Overlap[] = "abcdef";
  // The source comes first. The ranges share two bytes, and a plain forward byte loop would give
  // "ababab".
  CopyBuffer(Overlap, Overlap + 2, 4);
  EXPECT_STREQ(Overlap, "ababcd");
}

TEST(MemUtilsTest, WideComparisons) {
  struct Case {
    const char16_t *A;
    const char16_t *B;
    Integer Str, Text;
  };
  // Str is not plain code order: a sorts before A although 0x61 is above 0x41. The last row needs
  // whole code points, since the lead surrogate 0xD83D is below 0xFFFF.
  static const Case Cases[] = {
      {u"abc", u"abc", 0, 0},    {u"abc", u"abd", -1, -1},         {u"a", u"A", -1, 0},
      {u"B", u"a", 1, 1},        {u"ab", u"abc", -1, -1},          {u"\u00e9", u"\u00c9", -1, 0},
      {u"Zeta", u"alpha", 1, 1}, {u"\U0001F600", u"\uffff", 1, 1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(String(C.A)) + " / " + StringToUtf8(String(C.B)));
    EXPECT_EQ(CompareWideStr(C.A, C.B), C.Str);
    EXPECT_EQ(CompareWideStr(C.B, C.A), -C.Str);
    EXPECT_EQ(CompareWideText(C.A, C.B), C.Text);
  }
  EXPECT_EQ(CompareWideStrLen(u"abX", u"abY", 2), 0);
  EXPECT_EQ(CompareWideTextLen(u"ABx", u"aby", 3), -1);
  EXPECT_EQ(CompareWideTextLen(u"ABx", u"abX", 3), 0);
}

TEST(MemUtilsTest, DateAndTimeEncoding) {
  struct Case {
    Word Y, M, D;
    bool Ok;
    double Value;
  };
  // Day 0 is 30 December 1899. 1900 has no 29 February, being divisible by 100 but not by 400.
  static const Case Cases[] = {
      {1899, 12, 30, true, 0}, {1899, 12, 31, true, 1},  {2000, 2, 29, true, 36585},    {1900, 2, 29, false, 0},
      {0, 1, 1, false, 0},     {1, 1, 1, true, -693593}, {9999, 12, 31, true, 2958465}, {10000, 1, 1, false, 0},
      {2023, 13, 1, false, 0}, {2023, 4, 31, false, 0},  {2023, 4, 0, false, 0},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Y) + "-" + std::to_string(C.M) + "-" + std::to_string(C.D));
    // Starts far outside the table's values, so a call that returns true without storing a date
    // fails.
    TDateTime V = -1e9;
    EXPECT_EQ(TryEncodeDateValue(C.Y, C.M, C.D, V), C.Ok);
    if (C.Ok) {
      EXPECT_EQ(V, C.Value);
    }
  }
  TDateTime T = 0;
  EXPECT_TRUE(TryEncodeTimeValue(12, 0, 0, 0, T));
  EXPECT_EQ(T, 0.5);
  EXPECT_TRUE(TryEncodeTimeValue(23, 59, 59, 999, T));
  EXPECT_DOUBLE_EQ(T, 86399999.0 / 86400000.0);
  EXPECT_FALSE(TryEncodeTimeValue(24, 0, 0, 0, T));
  EXPECT_FALSE(TryEncodeTimeValue(0, 60, 0, 0, T));
  EXPECT_FALSE(TryEncodeTimeValue(0, 0, 60, 0, T));
  EXPECT_FALSE(TryEncodeTimeValue(0, 0, 0, 1000, T));
}

}  // namespace
}  // namespace qn
