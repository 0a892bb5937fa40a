// Text helpers shared by the geometry model's readers and writers.
#pragma once

#include <vector>

#include "gis/PgGis.h"

namespace qn::gis {

// Raise: a plain Exception with Msg; the second form puts Arg for its "%s", cut to a
// few hundred characters so that a huge input does not make a huge message.
[[noreturn]] void Raise(const char16_t *Msg);
[[noreturn]] void Raise(const char16_t *Fmt, StringView Arg);

inline bool IsBlank(WideChar C) noexcept { return C <= u' '; }
inline WideChar UpAscii(WideChar C) noexcept { return C >= u'a' && C <= u'z' ? static_cast<WideChar>(C - 32) : C; }
// StartsWithText: Text begins with Prefix, ASCII letters in any case.
bool StartsWithText(StringView Text, StringView Prefix) noexcept;
bool SameAsciiText(StringView A, StringView B) noexcept;

// SplitTokens: cuts Text into tokens at runs of blanks and control characters and at
// commas. Blanks next to a comma belong to the separator; two commas in a row give an
// empty token, and so does a comma that is the very last character; a token beginning
// with a double quote runs to the matching quote, which is dropped ("" stands for ").
std::vector<String> SplitTokens(StringView Text);

// ReadOrdinate: the double of an ordinate token; anything but a decimal number (an empty
// token too) raises SysConst::SInvalidFloat with the token.
double ReadOrdinate(StringView Token);

// CheckNesting: raises STooDeep when brackets in Text nest deeper than PgGisMaxNesting.
void CheckNesting(StringView Text);

// TBareItems: what SplitMembers takes besides bracketed members.
enum class TBareItems {
  None,    // only bracketed members
  Points,  // also bare point texts between commas ("1 2,3 4")
  Words,   // also members without brackets, such as "POINT EMPTY"
};

// SplitMembers: the members of a collection body, each trimmed. A member is the text up
// to the bracket that closes at depth 0; with KeepOuter false its outermost brackets are
// dropped. Commas and blanks between members are skipped; the members must be one more
// than the commas between them (SCommaCount), and the brackets must balance
// (SBracketCount).
std::vector<String> SplitMembers(StringView Text, bool KeepOuter, TBareItems Bare);

}  // namespace qn::gis
