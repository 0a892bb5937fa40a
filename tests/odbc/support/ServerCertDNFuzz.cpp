/*
 * Cuts the input into a subject and an expected text and tests the comparison by properties
 * instead of known answers. The expected text is split at its separating commas and joined again
 * in changed forms, each of which has to match the original when used as the subject. Splitting
 * keeps backslash pairs whole, so parts can be moved without changing their meaning. Inputs to
 * which a property does not apply count as passed.
 */
#include "odbc/support/ServerCertDNFuzz.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "odbc/transport/ODBC_SSLIOHandler.h"
#include "runtime/SysUtils.h"

namespace qn::test {

namespace {

// SplitParts: the pieces of Text between commas that no backslash escapes, or false when
// the text ends in an unpaired backslash (moving that piece would escape a comma).
bool SplitParts(const String &Text, std::vector<String> &Parts) {
  // Empty pieces are kept, so joining with commas restores the text: "a,,b" gives three parts, an
  // empty text gives one.
  Parts.assign(1, String());
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == u'\\') {
      if (I + 1 == Text.size()) {
        return false;
      }
      Parts.back() += Text[I];
      Parts.back() += Text[++I];
    } else if (Text[I] == u',') {
      Parts.emplace_back();
    } else {
      Parts.back() += Text[I];
    }
  }
  return true;
}

String Join(const std::vector<String> &Parts, char16_t Separator) {
  String Out;
  for (size_t I = 0; I < Parts.size(); ++I) {
    if (I > 0) {
      Out += Separator;
    }
    Out += Parts[I];
  }
  return Out;
}

}  // namespace

std::string CheckServerCertDN(const uint8_t *Data, size_t Size) {
  String Text;
  // The bytes 0x2C 0x01 give U+012C; an odd last byte is dropped.
  for (size_t I = 0; I + 1 < Size; I += 2) {
    Text += static_cast<WideChar>(Data[I] | (Data[I + 1] << 8));
  }
  const size_t Nul = Text.find(u'\0');
  const String Subject = Nul == String::npos ? String() : Text.substr(0, Nul);
  const String Expected = Nul == String::npos ? Text : Text.substr(Nul + 1);
  auto Matches = [](const String &S, const String &E) { return TODBCSSLIOHandler::DistinguishedNameMatches(S, E); };
  try {
    const bool Forward = Matches(Subject, Expected);
    // A ";" separates parts in a subject but not in an expected text, so with one present swapping
    // the two may change the answer.
    const bool NoSemicolons = Subject.find(u';') == String::npos && Expected.find(u';') == String::npos;
    if (NoSemicolons && Matches(Expected, Subject) != Forward) {
      return "the comparison depends on which text is the subject";
    }
    if (Expected.find(u';') != String::npos) {
      return "";  // a ";" separates parts of a subject only
    }
    if (!Matches(Expected, Expected)) {
      return "an expected text does not match itself";
    }
    std::vector<String> Parts;
    if (!SplitParts(Expected, Parts)) {
      return "";
    }
    std::vector<String> Reversed(Parts.rbegin(), Parts.rend());
    if (!Matches(Join(Reversed, u','), Expected)) {
      return "the parts in reverse order do not match";
    }
    if (!Matches(Join(Parts, u';'), Expected)) {
      return "\";\" between the subject's parts does not stand for \",\"";
    }
    std::vector<String> Short = Parts;
    for (String &P : Short) {
      const String T = Trim(P);
      // Blanks around a part are trimmed before the test, so " ST=CA" becomes "S=CA". Parts
      // written "st=" stay as they are.
      if (T.rfind(u"ST=", 0) == 0) {
        P = u"S=" + T.substr(3);
      }
    }
    if (!Matches(Join(Short, u','), Expected)) {
      return "\"S=\" does not stand for \"ST=\"";
    }
  } catch (const std::exception &E) {
    return std::string("the comparison threw: ") + E.what();
  } catch (...) {
    return "the comparison threw";
  }
  return "";
}

}  // namespace qn::test
