// Text arguments in and out, and the data-type checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "odbc/ODBCArgs.h"
#include "odbc/support/OdbcTestSupport.h"

namespace qn {
namespace {

using test::Utf8;

TEST(WideStringArg, InputRules) {
  // The SQL_NTS rows read up to the terminator, so this buffer has to end in one.
  const std::vector<SQLWCHAR> Source = test::Wide(u"abc\u00E9def");
  struct TCase {
    const char *Name;
    const SQLWCHAR *Source;
    // Counts characters or bytes as InBytes says. A character takes two bytes, so 8 bytes give the
    // first four characters, and 9 bytes give 9 / 2 = 4 as well.
    Int64 Length;
    bool InBytes;
    TSQLState State;
    std::u16string Text;
  };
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
    // Starts with text in it, so the refused rows show that the output is emptied and not left as
    // it was. A null source is refused with HY009 whatever the length; a negative length other
    // than SQL_NTS gives HY090.
    String Text = u"old";
    EXPECT_EQ(GetWideStringArg(C.Source, C.Length, Text, C.InBytes), C.State);
    EXPECT_EQ(Text, C.Text);
  }
}

TEST(WideStringArg, OutputRules) {
  struct TCase {
    const char *Name;
    std::u16string Text;
    // Includes room for the terminator. For "hello", 6 characters or 12 bytes are just enough; 11
    // bytes hold five whole units, so four characters and the terminator are written.
    Int64 BufferLength;
    bool InBytes;
    TSQLState State;
    // The full length of the text without its terminator, in the unit of the buffer length: 5
    // characters or 10 bytes. It is reported for a cut text and for a negative buffer length too.
    Int64 Length;
    const char *Written;  // nullptr: nothing written
  };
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
    // The fill marks untouched units, so a write beyond the terminator, or one where nothing
    // should be written, shows up.
    std::fill(std::begin(Buffer), std::end(Buffer), SQLWCHAR('#'));
    Int64 Length = -1;
    EXPECT_EQ(PutWideStringArg(C.Text, Buffer, C.BufferLength, Length, C.InBytes), C.State);
    EXPECT_EQ(Length, C.Length);
    // With no room for even the terminator, as in a zero-length or one-byte buffer, the first unit
    // must keep its fill.
    if (C.Written == nullptr) {
      EXPECT_EQ(Buffer[0], SQLWCHAR('#'));
      continue;
    }
    EXPECT_EQ(Utf8(test::FromWide(Buffer)), C.Written);
    // The characters plus the terminator: "hell" uses units 0 to 4, so unit 5 must still hold the
    // fill.
    size_t Used = std::char_traits<char>::length(C.Written) + 1;
    EXPECT_EQ(Buffer[Used], SQLWCHAR('#')) << "wrote past the terminator";
  }
  // A null buffer only reports the length.
  Int64 Length = 0;
  // The null buffer is dealt with before the length is checked, so -5 is no error here. Three
  // characters in bytes make 6.
  EXPECT_EQ(PutWideStringArg(u"abc", nullptr, -5, Length, true), TSQLState::ssSuccess);
  EXPECT_EQ(Length, 6);
}

// Accepted codes are paired with close neighbours that must be refused, so a range that is one too
// wide fails. The code is printed with a failure.
TEST(DataTypeChecks, AcceptExactlyTheListedCodes) {
  for (SQLSMALLINT C : {1, 2, 4, 5, 7, 11, 91, 93, 99, 101, 113, -2, -5, -8, -11, -15, -18, -25, -28}) {
    EXPECT_TRUE(IsValidCType(C)) << C;
  }
  for (SQLSMALLINT C : {0, 3, 6, 12, 90, 94, 98, 100, 114, -1, -3, -4, -9, -10, -12, -14, -19, -24, -29}) {
    EXPECT_FALSE(IsValidCType(C)) << C;
  }
  // SQL types and C types are separate lists: 12 and -1 are accepted here but refused as C types
  // above. -150 and -152 are valid while -151 between them is not.
  for (SQLSMALLINT C : {1, 12, 91, 93, 101, 113, -1, -11, -150, -152, -1000}) {
    EXPECT_TRUE(IsValidSQLType(C)) << C;
  }
  for (SQLSMALLINT C : {0, 13, 90, 94, 100, 114, -12, -151, -153, -999}) {
    EXPECT_FALSE(IsValidSQLType(C)) << C;
  }
  for (SQLSMALLINT C : {1, 12, -1, -2, -3, -4, -8, -9, -10}) {
    EXPECT_TRUE(IsCharOrBinarySQLType(C)) << C;
  }
  for (SQLSMALLINT C : {2, 4, 11, 93, -5, -6, -7, -11}) {
    EXPECT_FALSE(IsCharOrBinarySQLType(C)) << C;
  }
  // Both edges of the upper range are tested: 153 and 154 pass, 152 and 155 do not.
  for (Word C : {7, 10, 15, 20, 153, 154}) {
    EXPECT_TRUE(IsNumericDataType(C)) << C;
  }
  for (Word C : {6, 11, 14, 21, 152, 155, 159, 160, 1000}) {
    EXPECT_FALSE(IsNumericDataType(C)) << C;
  }
}

}  // namespace
}  // namespace qn
