/*
 * Checks the text form in which secrets are stored: a dollar sign, the body, a dollar sign, a kind
 * letter, eight hex check digits and a closing dollar sign. Kind A holds printable ASCII, with
 * two-character escapes where needed, and kind W holds four hex digits per UTF-16 unit. Scrambling
 * and unscrambling are run as a pair. Text that does not fit the form must unscramble to an empty
 * string, which tells a caller to take the value as it stands.
 */
#include <gtest/gtest.h>

#include "odbc/dsn/ODBCScrambledValue.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

String AllPrintable() {
  String S;
  // From blank to tilde, 95 characters, the range that form A covers.
  for (WideChar C = 0x20; C <= 0x7E; ++C) {
    S += C;
  }
  return S;
}

TEST(ScrambledValue, PrintableAsciiRoundTripsInFormA) {
  const String Values[] = {u"secret",
                           u"a",
                           u" ",
                           u"  padded  ",
                           u"p@ss;w=rd{}\"'~\\$",
                           AllPrintable(),
                           String(1000, u'~'),
                           String(300, u'x') + AllPrintable()};
  for (const String &Plain : Values) {
    SCOPED_TRACE(StringToUtf8(Plain));
    String S = ScrambleValue(Plain);
    size_t Body = S.size() - ScrambledValueOverhead;
    EXPECT_GE(Body, Plain.size());
    // An escaped character takes two places, so the body is at most twice as long as the text;
    // secret gives tY~5~4_), eight characters for six.
    EXPECT_LE(Body, 2 * Plain.size());
    EXPECT_EQ(S.front(), u'$');
    EXPECT_EQ(S.back(), u'$');
    // Counted from the end: the two characters compared here, eight check digits and the last
    // dollar sign make 11.
    EXPECT_EQ(S.substr(S.size() - 11, 2), u"$A");
    // Nothing in the scrambled text needs quoting in a connection string.
    EXPECT_EQ(S.find_first_of(u" ;={}\"'\\"), String::npos);
    EXPECT_EQ(UnscrambleValue(S), Plain);
  }
}

TEST(ScrambledValue, OtherTextRoundTripsInFormW) {
  const String Values[] = {u"p\u00e4ssw\u00f6rd", u"\u0416", u"\U0001F600 key", u"tab\there", u"\u007F"};
  for (const String &Plain : Values) {
    SCOPED_TRACE(StringToUtf8(Plain));
    String S = ScrambleValue(Plain);
    // The size counts UTF-16 units: the emoji is a surrogate pair, so that value has 6 units and a
    // body of 24.
    EXPECT_EQ(S.size(), 4 * Plain.size() + ScrambledValueOverhead);
    EXPECT_EQ(S.substr(S.size() - 11, 2), u"$W");
    EXPECT_EQ(UnscrambleValue(S), Plain);
  }
}

// Stored data sources carry scrambled values: the form must never change.
TEST(ScrambledValue, FormIsStable) {
  String A = ScrambleValue(u"secret");
  String W = ScrambleValue(u"\u00e9t\u00e9");
  EXPECT_EQ(UnscrambleValue(A), u"secret");
  EXPECT_EQ(UnscrambleValue(W), u"\u00e9t\u00e9");
  EXPECT_EQ(StringToUtf8(A), "$tY~5~4_)$ABC8EB5D3$");
  EXPECT_EQ(StringToUtf8(W), "$5D2D9FCBCB6A$W190BAD26$");
}

TEST(ScrambledValue, InvalidFormsReadAsPlain) {
  String Good = ScrambleValue(u"secret");
  String Wide = ScrambleValue(u"\u00e9t\u00e9");
  auto Replace = [](String S, size_t At, WideChar C) {
    S[At] = C;
    return S;
  };
  String LowerCheck = Good;
  // The eight check digits sit just before the last dollar sign. Adding 32 turns an ASCII capital
  // into its small letter, and both must be accepted.
  for (size_t I = LowerCheck.size() - 9; I < LowerCheck.size() - 1; ++I) {
    if (LowerCheck[I] >= u'A' && LowerCheck[I] <= u'F') {
      LowerCheck[I] = static_cast<WideChar>(LowerCheck[I] + 32);
    }
  }
  EXPECT_EQ(UnscrambleValue(LowerCheck), u"secret");

  struct Row {
    const char *Name;
    String Value;
  };
  // The tampering rows pick a character that differs from the present one, since writing the same
  // one would leave the value valid.
  const Row Rows[] = {
      {"empty", u""},
      {"empty body", ScrambleValue(u"")},
      {"twelve characters", u"$x$A00000000"},
      {"tampered check", Replace(Good, Good.size() - 2, Good[Good.size() - 2] == u'0' ? u'1' : u'0')},
      {"tampered body", Replace(Good, 1, Good[1] == u'a' ? u'b' : u'a')},
      {"unknown kind", Replace(Good, Good.size() - 10, u'X')},
      {"no inner dollar", Replace(Good, Good.size() - 11, u'x')},
      {"no final dollar", Good.substr(0, Good.size() - 1) + u"x"},
      {"no first dollar", Replace(Good, 0, u'x')},
      {"check not hex", Replace(Good, Good.size() - 5, u'G')},
      {"control character in body", Replace(Good, 1, u'\x01')},
      {"escape at the end of the body", u"$ab~$A00000000$"},
      {"escape with a bad digit", u"$ab~9$A00000000$"},
      {"character that must be escaped", u"$a;b$A00000000$"},
      {"wide body not a multiple of four", Wide.substr(0, 3) + Wide.substr(4)},
      {"wide body not hex", Replace(Wide, 2, u'z')},
      {"wide tampered", Replace(Wide, 1, Wide[1] == u'0' ? u'1' : u'0')},
      {"plain password", u"correct horse battery staple"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(UnscrambleValue(R.Value), u"");
  }
}

}  // namespace
}  // namespace qn
