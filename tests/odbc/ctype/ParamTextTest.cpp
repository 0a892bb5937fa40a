// The forms of character parameter values read before converting (hexadecimal text for
// binary parameters, date and time escape clauses), and the server's text of a double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sql.h>
#include <sqlext.h>
#include <string>

#include "odbc/ctype/ODBCColumnConversion.h"
#include "odbc/ctype/ODBCParamText.h"
#include "odbc/support/ParamTextFuzz.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// Each text is decoded in its narrow and its UTF-16 form, and both must give the same answer. The
// refused characters are the neighbours of the digit ranges: @ comes just before A, G just after F
// and the backquote just before a, so a range check that is off by one fails here.
TEST(ParamText, HexPairsBecomeBytes) {
  struct TCase {
    const char *Text;
    bool Ok;
    TBytes Bytes;
  };
  const TCase Cases[] = {
      {"", true, {}},
      {"00ff", true, {0x00, 0xff}},
      {"DEADbeef", true, {0xde, 0xad, 0xbe, 0xef}},
      // Every digit in both cases, high and low.
      {"0123456789ABCDEF", true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
      {"FEDCBAfedcba", true, {0xfe, 0xdc, 0xba, 0xfe, 0xdc, 0xba}},
      {"aFbEcD", true, {0xaf, 0xbe, 0xcd}},
      {"G0", false, {}},
      {"@0", false, {}},
      {"0`", false, {}},
      {"abc", false, {}},
      {"0g", false, {}},
      {"0x12", false, {}},
      {" 12", false, {}},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    // The byte 9 tells appending from overwriting: 00ff must give 9, 0, 255, while abc must leave
    // the lone 9 although its first pair is valid.
    TBytes Narrow = {9};
    EXPECT_EQ(HexTextToBytes(std::string_view(C.Text), Narrow), C.Ok);
    TBytes Want = {9};
    if (C.Ok) {
      Want.insert(Want.end(), C.Bytes.begin(), C.Bytes.end());
    }
    EXPECT_EQ(Narrow, Want) << "appended, or left as it was";
    TBytes Wide;
    EXPECT_EQ(HexTextToBytes(Utf8ToString(C.Text), Wide), C.Ok);
    EXPECT_EQ(Wide, C.Ok ? C.Bytes : TBytes());
  }
  TBytes Out;
  // These are Arabic-Indic digits. Their low bytes are 0x61 and 0x62, the codes of a and b, so a
  // decoder that cut each unit to eight bits would read the byte 0xab.
  EXPECT_FALSE(HexTextToBytes(std::u16string_view(u"\u0661\u0662"), Out)) << "only ASCII digits";
}

// A timestamp parameter takes a ts or a d escape, a date takes d or ts, and a time takes t or ts.
// Letter case and spaces between the parts do not matter, but the braces and both quotes do.
TEST(ParamText, DateTimeEscapesFitTheirTypes) {
  struct TCase {
    const char *Text;
    SmallInt Type;
    const char *Body;  // nullptr: not an escape of this type
  };
  const TCase Cases[] = {
      {"{ts '2011-02-15 15:49:18'}", SQL_TYPE_TIMESTAMP, "2011-02-15 15:49:18"},
      {"  {  Ts   '2011-02-15'  }  ", SQL_TIMESTAMP, "2011-02-15"},
      {"{d '2011-02-15'}", SQL_TYPE_TIMESTAMP, "2011-02-15"},
      {"{d'2011-02-15'}", SQL_TYPE_DATE, "2011-02-15"},
      {"{ts '2011-02-15 00:00:00'}", SQL_DATE, "2011-02-15 00:00:00"},
      {"{t '15:49:18'}", SQL_TYPE_TIME, "15:49:18"},
      {"{ts '2011-02-15 15:49:18'}", SQL_TIME, "2011-02-15 15:49:18"},
      {"{t '15:49:18'}", SQL_TYPE_TIMESTAMP, nullptr},
      {"{t '15:49:18'}", SQL_TYPE_DATE, nullptr},
      {"{d '2011-02-15'}", SQL_TYPE_TIME, nullptr},
      {"{ts '2011-02-15'}", SQL_VARCHAR, nullptr},
      {"{fn '2011-02-15'}", SQL_TYPE_DATE, nullptr},
      {"{d 2011-02-15}", SQL_TYPE_DATE, nullptr},
      {"{d '2011-02-15}", SQL_TYPE_DATE, nullptr},
      {"{d '20'11'}", SQL_TYPE_DATE, nullptr},
      {"d '2011-02-15'", SQL_TYPE_DATE, nullptr},
      {"2011-02-15", SQL_TYPE_DATE, nullptr},
      {"{d ''}", SQL_TYPE_DATE, ""},
      {"{}", SQL_TYPE_DATE, nullptr},
      {"{", SQL_TYPE_DATE, nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Text) + " for " + std::to_string(C.Type));
    const std::string_view Text(C.Text);
    size_t Start = 0;
    size_t Count = 0;
    // A match is reported as an offset and a length into the text: {d'2011-02-15'} gives 3 and 10.
    // An empty body is a match of length 0, so callers must test the result and not the length.
    ASSERT_EQ(DateTimeEscapeBody(Text, C.Type, Start, Count), C.Body != nullptr);
    if (C.Body != nullptr) {
      EXPECT_EQ(Text.substr(Start, Count), C.Body);
    }
    const String Wide = Utf8ToString(C.Text);
    ASSERT_EQ(DateTimeEscapeBody(std::u16string_view(Wide), C.Type, Start, Count), C.Body != nullptr);
    if (C.Body != nullptr) {
      EXPECT_EQ(StringToUtf8(Wide.substr(Start, Count)), C.Body);
    }
  }
}

// The fuzzer's rules hold on its seeds.
TEST(ParamText, FuzzRulesHoldOnSeeds) {
  for (std::string_view Seed : {"", "00", "0", "aBcD", "{d '2011-02-15'}", " {ts'x'} ", "{t ''}", "{d '''}",
                                "{ts '2011-02-15 15:49:18'", "{d'}", "{'}", "\x00ff", "{d 'a'b'}"}) {
    SCOPED_TRACE(Seed);
    // The checker returns an empty string when no rule is broken.
    EXPECT_EQ(test::CheckParamText(reinterpret_cast<const uint8_t *>(Seed.data()), Seed.size()), "");
  }
}

// The text reads back as the same double and is as short as any that does; the form is
// the server's (positional for decimal exponents -4 to 14).
TEST(ServerDoubleText, ShortestTextThatReadsBack) {
  struct TCase {
    double Value;
    const char *Text;
  };
  // The pairs 1e14 and 1e15, and 0.0001 and 0.00001, sit on either side of the switch to exponent
  // form. An exponent is written with its sign and at least two digits, as in 1e-05.
  const TCase Cases[] = {
      {1.0 / 7, "0.14285714285714285"},
      {0.1, "0.1"},
      {100, "100"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "-0"},
      {1e14, "100000000000000"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1e+15"},
      {1e25, "1e+25"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Text);
    const String Text = ServerDoubleText(C.Value);
    EXPECT_EQ(StringToUtf8(Text), C.Text);
    // NaN never equals itself, so reading it back could not pass the comparison.
    if (std::isfinite(C.Value)) {
      // Negative zero equals zero here, so its sign is checked by the text comparison above.
      EXPECT_EQ(std::strtod(StringToUtf8(Text).c_str(), nullptr), C.Value);
    }
  }
}

}  // namespace
}  // namespace qn
