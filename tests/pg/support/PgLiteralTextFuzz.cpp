/*
 * Turns arbitrary bytes into two parameter values and compares two ways of writing each as a
 * literal. AppendValueText writes after a fixed prefix, and its output must equal that prefix
 * followed by what EscapeString makes of the value's text. QuotedEndsOnce then scans the quoted
 * result on its own terms, so a mistake common to both writers can still show.
 */
#include "pg/support/PgLiteralTextFuzz.h"

#include <cstring>

#include "pg/PgTextConverter.h"
#include "rowstore/MemData.h"

namespace qn::test {
namespace {

// QuotedEndsOnce: Text from At is one quoted literal (an E before it allowed) whose closing
// quote is the last character.
bool QuotedEndsOnce(const String &Text, size_t At) {
  if (At < Text.size() && Text[At] == u'E') {
    ++At;
  }
  if (At >= Text.size() || Text[At] != u'\'') {
    return false;
  }
  for (size_t I = At + 1; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'\'') {
      if (I + 1 == Text.size()) {
        return true;
      }
      // A quote before the end must be the first of a pair, and the pair is skipped whole. In
      // 'a''b' the scan jumps from the third character to b and ends at the last quote; 'a''
      // fails, since its last quote belongs to a pair and nothing closes the literal.
      if (Text[I + 1] != u'\'') {
        return false;
      }
      ++I;
    } else if (C == u'\\') {
      if (I + 1 >= Text.size()) {
        return false;
      }
      const char16_t N = Text[I + 1];
      // A backslash may be followed only by another backslash, an x or an octal digit, so a
      // backslash before a quote is rejected.
      if (N != u'\\' && N != u'x' && (N < u'0' || N > u'7')) {
        return false;
      }
      ++I;
    }
  }
  return false;
}

}  // namespace

std::string CheckPgLiteralText(const uint8_t *Data, size_t Size) {
  const AnsiString Bytes(reinterpret_cast<const char *>(Data), Size);
  // An odd last byte is dropped: 5 bytes give 2 units. The copy below keeps the machine's byte
  // order and is skipped when there are no units, as Data may then be null.
  String Units(Size / 2, u'\0');
  if (!Units.empty()) {
    std::memcpy(Units.data(), Data, Units.size() * sizeof(char16_t));
  }
  const Variant Values[] = {Variant(AnsiStringView(Bytes)), Variant(StringView(Units))};
  const String Before = u"x('";
  for (const Variant &V : Values) {
    String Text;
    try {
      Text = V.AsString();
    } catch (const Exception &) {
      continue;  // text that is no text is refused before any literal is written
    }
    // Each of the five low bits is one switch, so 0 to 31 covers every combination; 5, for
    // example, is UseUnicode with Quote.
    for (int Flags = 0; Flags < 32; ++Flags) {
      const bool UseUnicode = (Flags & 1) != 0, UnicodeServer = (Flags & 2) != 0, Quote = (Flags & 4) != 0,
                 LoaderQuote = (Flags & 8) != 0, EscapeSign = (Flags & 16) != 0;
      String Out = Before;
      TPgTextConverter::AppendValueText(Out, V, V.VarType() == varUString ? dtWStr : dtAStr, 0, UseUnicode,
                                        UnicodeServer, Quote, LoaderQuote, EscapeSign, false, nullptr);
      const String Expected = TPgTextConverter::EscapeString(Text, UseUnicode, UnicodeServer, Quote, false, LoaderQuote,
                                                             EscapeSign, nullptr);
      const std::string Which =
          (V.VarType() == varUString ? "UTF-16" : "8-bit") + std::string(" text, flags ") + std::to_string(Flags);
      if (Out.compare(0, Before.size(), Before) != 0) {
        return Which + ": the text before the literal changed";
      }
      if (Out.compare(Before.size(), String::npos, Expected) != 0) {
        return Which + ": the literal differs from the escaped characters";
      }
      // Loader quoting is held only to the comparison above, not to this scan.
      if (Quote && !LoaderQuote && !QuotedEndsOnce(Out, Before.size())) {
        return Which + ": the quoted literal ends before its last character";
      }
    }
  }
  return std::string();
}

}  // namespace qn::test
