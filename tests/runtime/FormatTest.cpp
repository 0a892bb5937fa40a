/*
 * Checks Format against a table of specifiers and finished texts, then the errors it raises when
 * arguments do not fit, and last the messages of the runtime's assertion, abstract call and system
 * error helpers. Messages are compared in full, so changing a wording there means changing it
 * here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "runtime/SysUtils.h"

namespace qn {
namespace {

// The argument's own width decides how a negative number looks as %u or %x: -1 fills 32 bits,
// Int64(-1) fills 64. An index also moves the position for what follows, so in "%1:s %0:s %s" the
// last %s takes argument 1. For %e the precision counts all digits, not just decimals: %.3e gives
// 1.23. A value that rounds to zero loses its minus sign.
TEST(Format, Specifiers) {
  struct Case {
    String Out;
    const char16_t *Want;
  } Cases[] = {
      {Format(u"%d", 42), u"42"},
      {Format(u"[%5d]", 42), u"[   42]"},
      {Format(u"[%-5d]", 42), u"[42   ]"},
      {Format(u"%.4d", -42), u"-0042"},
      {Format(u"%d", INT64_MIN), u"-9223372036854775808"},
      {Format(u"%u", -1), u"4294967295"},
      {Format(u"%u", UINT64_MAX), u"18446744073709551615"},
      {Format(u"%x", 255), u"FF"},
      {Format(u"%.8x", 0xAB), u"000000AB"},
      {Format(u"%.2x", 5), u"05"},
      {Format(u"%X", -1), u"FFFFFFFF"},
      {Format(u"%x", Int64(-1)), u"FFFFFFFFFFFFFFFF"},
      {Format(u"%s and %s", "a\xC3\xA9", u"b"), u"a\u00E9 and b"},
      {Format(u"%.2s|%4s|%-4s|", u"abc", u"ab", u"ab"), u"ab|  ab|ab  |"},
      {Format(u"%*d|%-*d|", 4, 7, 3, 8), u"   7|8  |"},
      {Format(u"%.*f", 3, 3.14159), u"3.142"},
      {Format(u"%1:s %0:s %s", u"a", u"b"), u"b a b"},
      {Format(u"%f", 2.5), u"2.50"},
      {Format(u"%.0f", 2.7), u"3"},
      {Format(u"%.1f", -0.04), u"0.0"},
      {Format(u"%e", 1500.0), u"1.50000000000000E+003"},
      {Format(u"%.3e", -0.00123), u"-1.23E-003"},
      {Format(u"%.2e", 1e300), u"1.0E+300"},
      {Format(u"%g", 1e20), u"1E20"},
      {Format(u"%g", 0.1 + 0.2), u"0.3"},
      {Format(u"%.3g", 1234.5), u"1.23E3"},
      {Format(u"%n", 1234567.891), u"1,234,567.89"},
      {Format(u"%.0n", -999.5), u"-1,000"},
      {Format(u"%f", 1.0 / 0.0), u"INF"},
      {Format(u"100%% %s", u"sure"), u"100% sure"},
      {Format(u"String index out of range (%d).  Must be >= %d and <= %d", 9, 1, 3),
       u"String index out of range (9).  Must be >= 1 and <= 3"},
      {Format(u"no specifiers"), u"no specifiers"},
  };
  // The texts were already made when the table was built, so an exception from Format ends the
  // test before this loop.
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Want));
    EXPECT_EQ(C.Out, C.Want);
  }
  TFormatSettings FS;
  FS.DecimalSeparator = u',';
  FS.ThousandSeparator = u'.';
  // The settings change only the separators; digits and grouping stay as they are.
  EXPECT_EQ(Format(u"%n|%g|%e", {1234.5, 0.5, 2.0}, FS), u"1.234,50|0,5|2,00000000000000E+000");
}

// There is no conversion between kinds: an integer is refused for %s and %f, and a float for %d.
// An unknown or cut-off specifier gives the same message as a wrong type, while an argument that
// is not there has its own.
TEST(Format, RejectsMismatchedOrMissingArguments) {
  struct Case {
    const char16_t *Fmt;
    // The call is wrapped so that it runs inside the try block below and not while the table is
    // built.
    std::function<String()> Call;
    const char16_t *Message;
  } Cases[] = {
      {u"%d", [] { return Format(u"%d", u"x"); }, u"Format '%d' invalid or incompatible with argument"},
      {u"%s", [] { return Format(u"%s", 1); }, u"Format '%s' invalid or incompatible with argument"},
      {u"%f", [] { return Format(u"%f", 1); }, u"Format '%f' invalid or incompatible with argument"},
      {u"%d", [] { return Format(u"%d", 1.5); }, u"Format '%d' invalid or incompatible with argument"},
      {u"%q", [] { return Format(u"%q", 1); }, u"Format '%q' invalid or incompatible with argument"},
      {u"a %", [] { return Format(u"a %", 1); }, u"Format 'a %' invalid or incompatible with argument"},
      {u"%d %d", [] { return Format(u"%d %d", 1); }, u"No argument for format '%d %d'"},
      {u"%3:d", [] { return Format(u"%3:d", 1); }, u"No argument for format '%3:d'"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.Fmt));
    try {
      C.Call();
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError &E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(RuntimeErrors, QuotedTexts) {
  int Line = 0;
  try {
    // The expected line is the one right after this statement, so nothing may be put between it
    // and the assertion.
    Line = __LINE__ + 1;
    QN_ASSERT(1 + 1 == 3, u"Sum is wrong");
    FAIL() << "no exception";
  } catch (const EAssertionFailed &E) {
    EXPECT_EQ(E.Message(), Format(u"Sum is wrong (%s, line %d)", __FILE__, Line));
  }
  EXPECT_THROW(AssertFailed(u"", "f.cpp", 1), EAssertionFailed);
  try {
    // An empty message falls back to a standard text, still followed by file and line.
    AssertFailed(u"", "f.cpp", 7);
  } catch (const EAssertionFailed &E) {
    EXPECT_EQ(E.Message(), u"Assertion failed (f.cpp, line 7)");
  }
  try {
    AbstractError();
  } catch (const EAbstractError &E) {
    EXPECT_EQ(E.Message(), u"Abstract Error");
  }
  try {
    // The system's own wording differs between platforms, so the expected text is put together
    // from SysErrorMessage.
    RaiseLastOSError(2);
  } catch (const EOSError &E) {
    EXPECT_EQ(E.ErrorCode, 2);
    EXPECT_EQ(E.Message(), u"System Error.  Code: 2.\n" + SysErrorMessage(2));
    EXPECT_FALSE(SysErrorMessage(2).empty());
  }
  try {
    // Code 0 means no error is known, and the message then names no code.
    RaiseLastOSError(0);
  } catch (const EOSError &E) {
    EXPECT_EQ(E.Message(), u"A call to an OS function failed");
  }
}

}  // namespace
}  // namespace qn
