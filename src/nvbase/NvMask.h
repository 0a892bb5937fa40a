// Wildcard masks: "*" (any run), "?" (one character), "[...]" / "[!...]" (a set of
// 8-bit character codes with ranges); ASCII letters compare without case.
//
// For certificate host names these masks are too permissive ("?" and sets, "*" across
// labels when given a whole name): a host-name check must not use them beyond the
// left-most label of a certificate name.
#pragma once

#include <bitset>
#include <vector>

#include "runtime/SysUtils.h"

namespace qn {

class TNvMask {
 public:
  // At most this many elements may follow a "*".
  static constexpr Integer MaxSkipTo = 30;

  // Create: compiles MaskValue; raises Exception "'%s' is an invalid mask at (%d)" with
  // the pattern and the 1-based position where compiling stopped.
  explicit TNvMask(StringView MaskValue);
  // Matches: true when the whole of Filename matches the mask.
  bool Matches(StringView Filename) const;

 private:
  enum class TKind : uint8_t { Literal, Any, Set, Pair, End };
  struct TElement {
    bool SkipTo = false;
    TKind Kind = TKind::Literal;
    WideChar Ch = 0;
    WideChar Ch2 = 0;
    bool Negate = false;
    std::bitset<256> Set;
  };

  bool Test(const TElement &E, StringView Text, size_t &Pos) const noexcept;
  bool CouldStart(const TElement &E, StringView Text, size_t Pos) const noexcept;

  std::vector<TElement> FMaskStates;
};

// MaskMatches: FileName tested against a temporary mask of Mask (which may raise).
bool MaskMatches(StringView FileName, StringView Mask);

}  // namespace qn
