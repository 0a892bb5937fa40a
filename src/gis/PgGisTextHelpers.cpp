/*
 * Scans and checks the text that the geometry readers parse, and raises their errors. CheckNesting
 * bounds the bracket depth before a read starts; SplitMembers then cuts a collection body into
 * members, SplitTokens cuts a point into ordinate texts and ReadOrdinate converts each one. The
 * functions share no state, and bad input ends in an Exception, not in a return code.
 */
#include <algorithm>

#include "gis/internal.h"

namespace qn::gis {
namespace {

// Longest text a message quotes whole.
constexpr size_t ExcerptMax = 200;

String Excerpt(StringView Arg) {
  if (Arg.size() <= ExcerptMax) {
    return String(Arg);
  }
  size_t Cut = ExcerptMax;
  // Never split a surrogate pair.
  if (Arg[Cut - 1] >= 0xD800 && Arg[Cut - 1] <= 0xDBFF) {
    --Cut;
  }
  return String(Arg.substr(0, Cut)) + u"...";
}

}  // namespace

void Raise(const char16_t *Msg) { throw Exception(String(Msg)); }

void Raise(const char16_t *Fmt, StringView Arg) {
  const String Text = Excerpt(Arg);
  // Arg goes in as an argument and not as part of the format, so a percent sign in the input is
  // plain text.
  throw Exception(Format(Fmt, {TFormatArg(Text)}));
}

bool StartsWithText(StringView Text, StringView Prefix) noexcept {
  return Text.size() >= Prefix.size() && SameAsciiText(Text.substr(0, Prefix.size()), Prefix);
}

bool SameAsciiText(StringView A, StringView B) noexcept {
  // The lengths must be compared first: std::equal reads as many characters from B as A has.
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](WideChar X, WideChar Y) { return UpAscii(X) == UpAscii(Y); });
}

std::vector<String> SplitTokens(StringView Text) {
  std::vector<String> Tokens;
  size_t P = 0;
  const size_t N = Text.size();
  while (P < N && IsBlank(Text[P])) {
    ++P;
  }
  while (P < N) {
    String Token;
    if (Text[P] == u'"') {
      ++P;
      while (P < N) {
        // A doubled quote adds one quote and the token goes on; a single one ends it. Without a
        // closing quote the token runs to the end of the text.
        if (Text[P] == u'"') {
          if (P + 1 < N && Text[P + 1] == u'"') {
            Token += u'"';
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Token += Text[P++];
      }
    } else {
      const size_t Start = P;
      while (P < N && !IsBlank(Text[P]) && Text[P] != u',') {
        ++P;
      }
      Token.assign(Text.substr(Start, P - Start));
    }
    Tokens.push_back(std::move(Token));
    while (P < N && IsBlank(Text[P])) {
      ++P;
    }
    if (P < N && Text[P] == u',') {
      // "1," gives "1" and an empty token. In "1,,2" the empty token comes from the next pass,
      // which starts on the second comma.
      if (P + 1 == N) {
        Tokens.emplace_back();
      }
      do {
        ++P;
      } while (P < N && IsBlank(Text[P]));
    }
  }
  return Tokens;
}

double ReadOrdinate(StringView Token) {
  double Value = 0;
  if (TrimView(Token).empty() || !TryStrToFloat(Token, Value)) {
    Raise(SysConst::SInvalidFloat, Token);
  }
  return Value;
}

void CheckNesting(StringView Text) {
  int Depth = 0;
  for (const WideChar C : Text) {
    if (C == u'(') {
      // Depth equal to the limit is still accepted. Unbalanced brackets are not judged here.
      if (++Depth > PgGisMaxNesting) {
        throw Exception(Format(PgGisConst::STooDeep, {TFormatArg(PgGisMaxNesting)}));
      }
    } else if (C == u')') {
      --Depth;
    }
  }
}

std::vector<String> SplitMembers(StringView Text, bool KeepOuter, TBareItems Bare) {
  std::vector<String> Items;
  String Item;
  int Depth = 0;
  size_t Commas = 0;
  const auto Flush = [&] {
    String Trimmed = Trim(Item);
    Item.clear();
    if (!Trimmed.empty()) {
      Items.push_back(std::move(Trimmed));
    }
  };
  for (const WideChar C : Text) {
    // Counts the commas that follow a closing bracket, where Flush has just emptied Item. Those
    // ending a bare item are counted further down, so none counts twice.
    if (Item.empty() && (C == u',' || C == u' ')) {
      if (C == u',') {
        ++Commas;
      }
      continue;
    }
    if (C == u'(') {
      // Members follow one another only through commas.
      if (Depth == 0 && Bare == TBareItems::Points && !TrimView(Item).empty()) {
        Raise(PgGisConst::SCommaCount);
      }
      if (Depth != 0 || KeepOuter) {
        Item += C;
      }
      ++Depth;
    } else if (C == u')') {
      if (--Depth < 0) {
        Raise(PgGisConst::SBracketCount);
      }
      if (Depth != 0 || KeepOuter) {
        Item += C;
      }
      if (Depth == 0) {
        Flush();
      }
    } else if (C == u',' && Depth == 0 && Bare != TBareItems::None) {
      Flush();
      ++Commas;
    } else {
      Item += C;
    }
  }
  if (Depth != 0) {
    Raise(PgGisConst::SBracketCount);
  }
  if (!TrimView(Item).empty()) {
    if (Bare == TBareItems::None) {
      // Text after the last member that is no member of its own.
      Raise(PgGisConst::SCommaCount);
    }
    Flush();
  }
  // "(1 2)(3 4)" gives two members and no comma, "(1 2),,(3 4)" two members and two commas; both
  // raise. So does an empty body, with no member at all.
  if (Items.size() != Commas + 1) {
    Raise(PgGisConst::SCommaCount);
  }
  return Items;
}

}  // namespace qn::gis
