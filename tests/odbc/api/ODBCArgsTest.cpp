// Text arguments in and out, and the data-type checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "odbc/api/ODBCArgs.h"
#include "odbc/support/AnsiTextFuzz.h"
#include "odbc/support/OdbcTestSupport.h"

namespace qn {
namespace {

using test::Utf8;

// GetWideStringArg turns a pointer and a length into Text and returns the state to report. InBytes
// says whether Length counts bytes or SQLWCHAR units. A null pointer is refused with HY009
// whatever the length, and -1 with HY090, while SQL_NTS, negative too, is accepted as a request to
// read up to the terminator.
TEST(WideStringArg, InputRules) {
  // The rows below keep a raw pointer into this vector, so it must outlive the table and must not
  // be resized. The SQL_NTS rows also rely on it ending in a zero unit.
  const std::vector<SQLWCHAR> Source = test::Wide(u"abc\u00E9def");
  struct TCase {
    const char *Name;
    const SQLWCHAR *Source;
    Int64 Length;
    bool InBytes;
    TSQLState State;
    std::u16string Text;
  };
  // With two bytes to a unit, 8 bytes give four characters, and 9 bytes give the same four with
  // the odd byte dropped. SQL_NTS is a marker and not a count, so the bytes flag changes nothing
  // there.
  const TCase Cases[] = {
      {"null", nullptr, 3, false, TSQLState::ssHY009, u""},
      {"null with NTS", nullptr, SQL_NTS, false, TSQLState::ssHY009, u""},
      {"negative", Source.data(), -1, false, TSQLState::ssHY090, u""},
      {"NTS", Source.data(), SQL_NTS, false, TSQLState::ssSuccess, u"abc\u00E9def"},
      {"NTS in bytes", Source.data(), SQL_NTS, true, TSQLState::ssSuccess, u"abc\u00E9def"},
      {"empty", Source.data(), 0, false, TSQLState::ssSuccess, u""},
      {"characters", Source.data(), 4, false, TSQLState::ssSuccess, u"abc\u00E9"},
      {"bytes", Source.data(), 8, true, TSQLState::ssSuccess, u"abc\u00E9"},
      {"odd byte ignored", Source.data(), 9, true, TSQLState::ssSuccess, u"abc\u00E9"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The old value proves that the output is cleared on failure: the HY009 and HY090 rows expect
    // empty text, not "old".
    String Text = u"old";
    EXPECT_EQ(GetWideStringArg(C.Source, C.Length, Text, C.InBytes), C.State);
    EXPECT_EQ(Text, C.Text);
  }
}

// The reported length is that of the whole text without its terminator, even when the buffer took
// less, so the caller can size a second attempt. It is counted in the unit InBytes selects:
// "hello" is 5 characters or 10 bytes.
TEST(WideStringArg, OutputRules) {
  struct TCase {
    const char *Name;
    std::u16string Text;
    Int64 BufferLength;
    bool InBytes;
    TSQLState State;
    Int64 Length;
    // An empty string is a different case from a null pointer: it means that the terminator alone
    // was written.
    const char *Written;  // nullptr: nothing written
  };
  // The terminator takes its place first. Eleven bytes hold five whole units, so four characters
  // and the terminator fit: "hell" with 01004. One byte cannot hold even a terminator, so the
  // buffer stays untouched and the state is 01004, for an empty text as well.
  const TCase Cases[] = {
      {"fits in characters", u"hello", 6, false, TSQLState::ssSuccess, 5, "hello"},
      {"cut in characters", u"hello", 5, false, TSQLState::ss01004, 5, "hell"},
      {"one character", u"hello", 1, false, TSQLState::ss01004, 5, ""},
      {"zero", u"hello", 0, false, TSQLState::ss01004, 5, nullptr},
      {"negative", u"hello", -1, false, TSQLState::ssHY090, 5, nullptr},
      {"fits in bytes", u"hello", 12, true, TSQLState::ssSuccess, 10, "hello"},
      {"cut in bytes", u"hello", 11, true, TSQLState::ss01004, 10, "hell"},
      {"one byte", u"hello", 1, true, TSQLState::ss01004, 10, nullptr},
      {"two bytes", u"hello", 2, true, TSQLState::ss01004, 10, ""},
      {"three bytes", u"hello", 3, true, TSQLState::ss01004, 10, ""},
      {"empty text", u"", 1, false, TSQLState::ssSuccess, 0, ""},
      {"empty text in one byte", u"", 1, true, TSQLState::ss01004, 0, nullptr},
      {"empty text in two bytes", u"", 2, true, TSQLState::ssSuccess, 0, ""},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    SQLWCHAR Buffer[16];
    // The filler shows both an untouched buffer and a write beyond the terminator.
    std::fill(std::begin(Buffer), std::end(Buffer), SQLWCHAR('#'));
    // No row expects -1, so a match shows that Length was set, including in the row refused with
    // HY090.
    Int64 Length = -1;
    EXPECT_EQ(PutWideStringArg(C.Text, Buffer, C.BufferLength, Length, C.InBytes), C.State);
    EXPECT_EQ(Length, C.Length);
    if (C.Written == nullptr) {
      EXPECT_EQ(Buffer[0], SQLWCHAR('#'));
      continue;
    }
    EXPECT_EQ(Utf8(test::FromWide(Buffer)), C.Written);
    // The expected texts here are ASCII, so their byte count equals their count of units. For
    // "hell" Used is 5, the index just past the terminator at 4.
    size_t Used = std::char_traits<char>::length(C.Written) + 1;
    EXPECT_EQ(Buffer[Used], SQLWCHAR('#')) << "wrote past the terminator";
  }
  // A null buffer only reports the length.
  Int64 Length = 0;
  // Without a buffer its length is not checked: -5 gives success here and not HY090. Three units
  // make 6 bytes.
  EXPECT_EQ(PutWideStringArg(u"abc", nullptr, -5, Length, true), TSQLState::ssSuccess);
  EXPECT_EQ(Length, 6);
}

// The ANSI form: UTF-8 in and out, every length in bytes, cuts between characters.
TEST(AnsiStringArg, InputRules) {
  const char Source[] = "a\xC3\xA9\xF0\x9F\x99\x82z";  // a, e acute, an emoji, z: 8 bytes
  // In the ANSI form the same SQLWCHAR parameter carries bytes, hence the cast.
  const auto *S = reinterpret_cast<const SQLWCHAR *>(Source);
  struct TCase {
    const char *Name;
    const SQLWCHAR *Source;
    Int64 Length;
    bool InBytes;
    TSQLState State;
    std::u16string Text;
  };
  // The characters end at bytes 1, 3, 7 and 8. Length 3 therefore stops after the accented letter,
  // and 7 after the emoji. Length 5 takes two of the emoji's four bytes, which become a single
  // U+FFFD.
  const TCase Cases[] = {
      {"null", nullptr, 3, false, TSQLState::ssHY009, u""},
      {"negative", S, -1, false, TSQLState::ssHY090, u""},
      {"NTS", S, SQL_NTS, false, TSQLState::ssSuccess, u"a\u00E9\U0001F642z"},
      {"bytes, not characters", S, 3, false, TSQLState::ssSuccess, u"a\u00E9"},
      {"bytes either way", S, 7, true, TSQLState::ssSuccess, u"a\u00E9\U0001F642"},
      {"a cut sequence reads as U+FFFD", S, 5, false, TSQLState::ssSuccess, u"a\u00E9\uFFFD"},
  };
  // The scope must be open before the calls, as it is what makes them read bytes.
  TAnsiTextScope Ansi;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    String Text = u"old";
    EXPECT_EQ(GetWideStringArg(C.Source, C.Length, Text, C.InBytes), C.State);
    EXPECT_EQ(Text, C.Text);
  }
}

TEST(AnsiStringArg, OutputRules) {
  const std::u16string Text = u"a\u00E9\U0001F642z";  // 1 + 2 + 4 + 1 = 8 bytes
  struct TCase {
    const char *Name;
    std::u16string Text;
    Int64 BufferLength;
    bool InBytes;
    TSQLState State;
    Int64 Length;
    const char *Written;  // nullptr: nothing written
  };
  // One byte is kept for the terminator. A buffer of 8 leaves 7, enough for 1 + 2 + 4. A buffer of
  // 7 leaves 6, so the emoji is dropped whole and 3 bytes remain. The lone surrogate becomes three
  // bytes, giving length 5. Empty text fits in one byte here, unlike in the wide form.
  const TCase Cases[] = {
      {"fits", Text, 9, false, TSQLState::ssSuccess, 8, "a\xC3\xA9\xF0\x9F\x99\x82z"},
      {"fits, bytes", Text, 9, true, TSQLState::ssSuccess, 8, "a\xC3\xA9\xF0\x9F\x99\x82z"},
      {"last character cut", Text, 8, false, TSQLState::ss01004, 8, "a\xC3\xA9\xF0\x9F\x99\x82"},
      {"emoji never halved", Text, 7, false, TSQLState::ss01004, 8, "a\xC3\xA9"},
      {"emoji never halved, one byte short", Text, 4, true, TSQLState::ss01004, 8, "a\xC3\xA9"},
      {"two-byte letter never halved", Text, 3, false, TSQLState::ss01004, 8, "a"},
      {"room for the terminator only", Text, 1, false, TSQLState::ss01004, 8, ""},
      {"zero", Text, 0, false, TSQLState::ss01004, 8, nullptr},
      {"negative", Text, -1, true, TSQLState::ssHY090, 8, nullptr},
      {"lone surrogate as U+FFFD", u"x\xD800y", 16, false, TSQLState::ssSuccess, 5, "x\xEF\xBF\xBDy"},
      {"empty text", u"", 1, true, TSQLState::ssSuccess, 0, ""},
  };
  TAnsiTextScope Ansi;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    char Buffer[32];
    std::fill(std::begin(Buffer), std::end(Buffer), '#');
    Int64 Length = -1;
    EXPECT_EQ(PutWideStringArg(C.Text, Buffer, C.BufferLength, Length, C.InBytes), C.State);
    EXPECT_EQ(Length, C.Length);
    if (C.Written == nullptr) {
      EXPECT_EQ(Buffer[0], '#');
      continue;
    }
    EXPECT_STREQ(Buffer, C.Written);
    // After a cut before the emoji the terminator is at 3, so a stray emoji byte would show at 4.
    EXPECT_EQ(Buffer[std::char_traits<char>::length(C.Written) + 1], '#') << "wrote past the terminator";
  }
  Int64 Length = 0;
  EXPECT_EQ(PutWideStringArg(Text, nullptr, -5, Length, false), TSQLState::ssSuccess);
  EXPECT_EQ(Length, 8);
}

TEST(AnsiStringArg, FuzzCheckOnSeeds) {
  // The explicit length 11 keeps the inner zero byte and the literal's closing one; without it the
  // string would end after "nul".
  const std::string Seeds[] = {
      "",
      "plain ASCII",
      "Krak\xC3\xB3w \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x99\x82",
      std::string("nul\0inside", 11),
      "\xF0\x9F\x99",              // a cut emoji
      "\xC3",                      // a cut letter
      "\xED\xA0\x80\xED\xB0\x80",  // surrogates written as UTF-8
      "\xFF\xFE\x80\xBF",
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xC0\xAF",          // an overlong slash
  };
  for (const std::string &Seed : Seeds) {
    SCOPED_TRACE(Seed);
    // An empty result means the seed passed. The size is passed separately because a seed may
    // contain zero bytes.
    EXPECT_EQ(test::CheckAnsiText(reinterpret_cast<const uint8_t *>(Seed.data()), Seed.size()), "");
  }
}

TEST(AnsiStringArg, TheFormLastsAsLongAsTheScope) {
  EXPECT_FALSE(AnsiTextArgs());
  {
    TAnsiTextScope Outer;
    {
      TAnsiTextScope Inner;
      EXPECT_TRUE(AnsiTextArgs());
    }
    // Ending the inner scope must bring back the outer one's setting; simply switching the form
    // off would fail here.
    EXPECT_TRUE(AnsiTextArgs());
  }
  EXPECT_FALSE(AnsiTextArgs());
  // Outside a scope the same bytes are UTF-16 again.
  const std::vector<SQLWCHAR> Source = test::Wide(u"ab");
  String Text;
  EXPECT_EQ(GetWideStringArg(Source.data(), SQL_NTS, Text, false), TSQLState::ssSuccess);
  EXPECT_EQ(Text, u"ab");
}

TEST(DataTypeChecks, AcceptExactlyTheListedCodes) {
  // The accepted and refused lists hold neighbours, so a range that is one too wide or too narrow
  // fails: 91 and 93 pass, while 90 and 94 do not.
  for (SQLSMALLINT C : {1, 2, 4, 5, 7, 11, 91, 93, 99, 101, 113, -2, -5, -8, -11, -15, -18, -25, -28}) {
    EXPECT_TRUE(IsValidCType(C)) << C;
  }
  for (SQLSMALLINT C : {0, 3, 6, 12, 90, 94, 98, 100, 114, -1, -3, -4, -9, -10, -12, -14, -19, -24, -29}) {
    EXPECT_FALSE(IsValidCType(C)) << C;
  }
  // These negative codes are single values, not a range: -150 and -152 pass while -151 between
  // them is refused below.
  for (SQLSMALLINT C : {1, 12, 91, 93, 101, 113, -1, -11, -150, -152, -1000}) {
    EXPECT_TRUE(IsValidSQLType(C)) << C;
  }
  for (SQLSMALLINT C : {0, 13, 90, 94, 100, 114, -12, -151, -153, -999}) {
    EXPECT_FALSE(IsValidSQLType(C)) << C;
  }
  for (SQLSMALLINT C : {1, 12, -1, -2, -3, -4, -8, -9, -10}) {
    EXPECT_TRUE(IsCharOrBinarySQLType(C)) << C;
  }
  // The codes -5, -6 and -7 lie between the binary and the wide character types, so one range from
  // -1 to -10 would be wrong.
  for (SQLSMALLINT C : {2, 4, 11, 93, -5, -6, -7, -11}) {
    EXPECT_FALSE(IsCharOrBinarySQLType(C)) << C;
  }
  // These are Word data-type codes with a numbering of their own, not ODBC's: 12 or -5 would mean
  // nothing here.
  for (Word C : {7, 10, 15, 20, 153, 154}) {
    EXPECT_TRUE(IsNumericDataType(C)) << C;
  }
  for (Word C : {6, 11, 14, 21, 152, 155, 159, 160, 1000}) {
    EXPECT_FALSE(IsNumericDataType(C)) << C;
  }
}

}  // namespace
}  // namespace qn
