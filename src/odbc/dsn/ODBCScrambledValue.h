// The scrambled form in which password-type values leave the driver and the setup library
// (connection strings handed back, the login prompt's text, stored data sources).
//
//   form A (every character printable ASCII):  "$" body "$A" check "$"
//   form W (any other text):                   "$" body "$W" check "$"
//
// The check is the hash of the plain UTF-16 text, eight hexadecimal digits, least significant
// byte first. Scrambling only hides a value from casual reading; it has no key. Stored data
// sources depend on every detail of it: never change the tables or the check's seed.
#pragma once

#include "runtime/System.h"

namespace qn {

// ScrambledValueOverhead: a scrambled value is this much longer than its body, so a text of
// this length or shorter is never a scrambled value.
constexpr size_t ScrambledValueOverhead = 12;

// ScrambleValue: the scrambled form of Value (form A when every character is printable ASCII,
// else form W). An empty value gives the form with an empty body, which never unscrambles.
String ScrambleValue(StringView Value);

// UnscrambleValue: the plain text of a scrambled value, or the empty text when Value is not a
// valid scrambled value (bad shape, bad body, or a check that does not match). Never throws.
String UnscrambleValue(StringView Value) noexcept;

}  // namespace qn
