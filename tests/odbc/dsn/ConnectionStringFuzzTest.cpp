/*
 * Runs the connection string checker over fixed seeds and over 400 random strings built from
 * characters the grammar treats specially, where an empty result means that no rule was broken.
 */
#include <gtest/gtest.h>

#include <random>

#include "odbc/dsn/ODBCScrambledValue.h"
#include "odbc/support/ConnectionStringFuzz.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

// The fuzzer's seeds, and strings mixed from the characters that matter to the grammar.
TEST(ConnectionStringFuzz, SeedsAndMixturesKeepTheirRules) {
  const String Seeds[] = {
      u"DRIVER={Quillonar};Server=h;Port=5439;UID=u;PWD={a;b}}c}",
      u"DSN=x;PWD=\" spaced \";Database=or;SSH Client Key=/*path*/",
      u"PWD=" + ScrambleValue(u"secret") + u";IAMPassword=" + ScrambleValue(u"\u00e9t\u00e9"),
      u"a;b=1;;=",
      u"SSL Mode=verify-full;IP Version=ivIPv6;Authentication=PingOneBrowserBased;String Types=Ansi",
      u"Server=\"{x}\";Database={\"q\"};Http Url= {  };UID=\t\"\"",
      u"Use SSL=2.5;Connection Timeout=$10;Port=0;Schema=x",
  };
  for (const String &S : Seeds) {
    SCOPED_TRACE(StringToUtf8(S));
    EXPECT_EQ(test::CheckConnectionString(S), "");
  }
  static const char16_t Alphabet[] = u"=;{}\" \tab/*PWD=Server=UID=Port=9SSL Mode=$A";
  // The fixed seed gives the same strings in each run, so a failure can be repeated.
  std::mt19937 Random(20240611);
  for (int N = 0; N < 400; ++N) {
    String S;
    size_t Len = Random() % 24;
    for (size_t I = 0; I < Len; ++I) {
      // The extra minus one leaves out the terminating null of the array, so it is never drawn.
      S += Alphabet[Random() % (sizeof(Alphabet) / sizeof(Alphabet[0]) - 1)];
    }
    SCOPED_TRACE(StringToUtf8(S));
    ASSERT_EQ(test::CheckConnectionString(S), "");
  }
}

}  // namespace
}  // namespace qn
