/*
 * Compiles a wildcard mask into a flat list of elements and tests text against that list. The
 * constructor parses the mask once, or raises; a "*" becomes no element of its own but a flag on
 * the element that follows it, and an End element closes the list. Matches then walks the list
 * over the text, with CouldStart deciding whether an element fits at a position and Test consuming
 * what it fits. Letters are upper-cased on both sides, so the two folding steps must stay in line.
 */
#include "nvbase/NvMask.h"

namespace qn {

namespace {

WideChar UpperAscii(WideChar C) noexcept { return C >= u'a' && C <= u'z' ? static_cast<WideChar>(C - 32) : C; }
bool IsSurrogate(WideChar C) noexcept { return C >= 0xD800 && C <= 0xDFFF; }

[[noreturn]] void InvalidMask(StringView Mask, size_t Index) {
  // Turns a 0-based index into a 1-based position that stays within the mask; an empty mask
  // reports 1.
  const size_t Position = Index < Mask.size() ? Index + 1 : (Mask.empty() ? 1 : Mask.size());
  throw Exception(Format(u"'%s' is an invalid mask at (%d)", {Mask, static_cast<Integer>(Position)}));
}

}  // namespace

TNvMask::TNvMask(StringView Mask) {
  TElement Pending;
  Integer SkipCount = 0;
  auto Emit = [&](size_t At) {
    // Counts just the elements that carry a "*"; the 31st raises. A run such as "**" counts once,
    // because it sets the same flag twice.
    if (Pending.SkipTo && ++SkipCount > MaxSkipTo) {
      InvalidMask(Mask, At);
    }
    FMaskStates.push_back(Pending);
    Pending = TElement();
  };
  size_t I = 0;
  while (I < Mask.size()) {
    const WideChar C = Mask[I];
    if (C == u'*') {
      Pending.SkipTo = true;
      ++I;
    } else if (C == u'?') {
      if (!Pending.SkipTo) {
        Pending.Kind = TKind::Any;
        Emit(I);
      }
      ++I;
    } else if (C == u'[') {
      const size_t Start = I;
      ++I;
      Pending.Kind = TKind::Set;
      if (I < Mask.size() && Mask[I] == u'!') {
        Pending.Negate = true;
        ++I;
      }
      bool HavePrevious = false;
      WideChar Previous = 0;
      bool Closed = false;
      while (I < Mask.size()) {
        const WideChar S = Mask[I];
        if (S == u']') {
          Closed = true;
          break;
        }
        if (IsSurrogate(S)) {
          I += 2;
          continue;
        }
        if (S == u'-') {
          if (!HavePrevious || I + 1 >= Mask.size()) {
            InvalidMask(Mask, I);
          }
          const WideChar Next = UpperAscii(Mask[I + 1]);
          // Both ends are upper-cased first, so "a-f" sets codes 65 to 70. The counter is wider
          // than a byte, which lets a range ending at 0xFF terminate.
          for (unsigned Code = Previous & 0xFFu; Code <= (Next & 0xFFu); ++Code) {
            Pending.Set.set(Code);
          }
          I += 2;
          continue;
        }
        Previous = UpperAscii(S);
        HavePrevious = true;
        Pending.Set.set(Previous & 0xFFu);
        ++I;
      }
      // An unclosed "[abc" is reported at its "[", position 1, while "[]" is reported at its "]",
      // position 2.
      if (!Closed || Pending.Set.none()) {
        InvalidMask(Mask, Closed ? I : Start);
      }
      Emit(I);
      ++I;
    } else if (IsSurrogate(C) && I + 1 < Mask.size()) {
      Pending.Kind = TKind::Pair;
      Pending.Ch = C;
      Pending.Ch2 = Mask[I + 1];
      Emit(I);
      I += 2;
    } else {
      Pending.Kind = TKind::Literal;
      Pending.Ch = UpperAscii(C);
      Emit(I);
      ++I;
    }
  }
  // A trailing "*" lands on the End element, which lets the rest of the text be skipped. An empty
  // mask holds End alone and so matches just empty text.
  Pending.Kind = TKind::End;
  Emit(Mask.empty() ? 0 : Mask.size() - 1);
}

bool TNvMask::CouldStart(const TElement &E, StringView Text, size_t Pos) const noexcept {
  switch (E.Kind) {
    case TKind::Literal:
      return UpperAscii(Text[Pos]) == E.Ch;
    case TKind::Set: {
      const WideChar C = UpperAscii(Text[Pos]);
      // The range check comes first because bitset::test throws past 255, which would end the
      // program in a noexcept method. A character above 0xFF counts as outside the set, so a
      // negated set accepts it.
      const bool In = C <= 0xFF && E.Set.test(C);
      return In != E.Negate;
    }
    case TKind::Pair:
      return Pos + 1 < Text.size() && Text[Pos] == E.Ch && Text[Pos + 1] == E.Ch2;
    case TKind::Any:
      return true;
    case TKind::End:
      return false;
  }
  return false;
}

// Moves Pos on only when the element fits. End consumes nothing and requires the text to be used
// up.
bool TNvMask::Test(const TElement &E, StringView Text, size_t &Pos) const noexcept {
  if (E.Kind == TKind::End) {
    return Pos == Text.size();
  }
  if (Pos >= Text.size() || !CouldStart(E, Text, Pos)) {
    return false;
  }
  Pos += E.Kind == TKind::Pair ? 2 : 1;
  return true;
}

bool TNvMask::Matches(StringView Text) const {
  // Only the alternative of the latest "*" is kept: every element after a "*" has a fixed
  // width, so a run that an earlier "*" could take instead never enables a match the latest
  // one cannot reach. The result equals full backtracking, in O(mask x text) steps.
  bool HaveAlternative = false;
  size_t AltPos = 0;
  size_t AltElement = 0;
  size_t Pos = 0;
  size_t First = 0;
  for (;;) {
    bool Matched = true;
    for (size_t I = First; I < FMaskStates.size(); ++I) {
      const TElement &E = FMaskStates[I];
      if (E.SkipTo) {
        while (Pos < Text.size() && !CouldStart(E, Text, Pos)) {
          Pos += E.Kind == TKind::Pair && IsSurrogate(Text[Pos]) && Pos + 1 < Text.size() ? 2 : 1;
        }
        if (Pos < Text.size()) {
          HaveAlternative = true;
          // With "*ab" on "aab", the first "a" fits at 0, then "b" fails at 1. The retry starts at
          // 1, finds "a" there and "b" at 2, and matches.
          AltPos = Pos + 1;
          AltElement = I;
        }
      }
      if (!Test(E, Text, Pos)) {
        Matched = false;
        break;
      }
    }
    if (Matched) {
      return true;
    }
    if (!HaveAlternative) {
      return false;
    }
    // Each alternative is used once. A retry starts at AltPos and can only record a higher one, so
    // the loop ends.
    HaveAlternative = false;
    Pos = AltPos;
    First = AltElement;
  }
}

bool MaskMatches(StringView FileName, StringView Mask) { return TNvMask(Mask).Matches(FileName); }

}  // namespace qn
