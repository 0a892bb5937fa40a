/*
 * Reads narrow and UTF-16 parameter text through one set of templates; the public overloads only
 * choose the character type. Hexadecimal text is decoded pair by pair onto the end of the caller's
 * byte buffer. A date or time escape clause is only located: its literal comes back as an offset
 * and a length into the caller's own text. A failed parse leaves the caller's output values as
 * they were, so the text can still be converted another way.
 */
#include "odbc/ctype/ODBCParamText.h"

#include <sql.h>
#include <sqlext.h>

namespace qn {

namespace {

template <class C>
int HexValue(C Ch) noexcept {
  if (Ch >= C('0') && Ch <= C('9')) {
    return static_cast<int>(Ch - C('0'));
  }
  if (Ch >= C('a') && Ch <= C('f')) {
    return static_cast<int>(Ch - C('a')) + 10;
  }
  if (Ch >= C('A') && Ch <= C('F')) {
    return static_cast<int>(Ch - C('A')) + 10;
  }
  return -1;
}

template <class C>
bool HexPairs(std::basic_string_view<C> Text, TBytes &Out) {
  // An odd count is refused before Out is touched; empty text passes and appends nothing.
  if (Text.size() % 2 != 0) {
    return false;
  }
  const size_t Base = Out.size();
  Out.reserve(Base + Text.size() / 2);
  for (size_t I = 0; I < Text.size(); I += 2) {
    const int Hi = HexValue(Text[I]);
    const int Lo = HexValue(Text[I + 1]);
    if (Hi < 0 || Lo < 0) {
      // Bytes that were in Out before the call must survive, so a bad digit halfway drops only the
      // pairs added here.
      Out.resize(Base);
      return false;
    }
    // "4F" gives 4 * 16 + 15 = 79.
    Out.push_back(static_cast<Byte>(Hi * 16 + Lo));
  }
  return true;
}

template <class C>
bool IsBlank(C Ch) noexcept {
  return Ch == C(' ') || Ch == C('\t') || Ch == C('\r') || Ch == C('\n');
}

template <class C>
C Lower(C Ch) noexcept {
  return Ch >= C('A') && Ch <= C('Z') ? static_cast<C>(Ch + (C('a') - C('A'))) : Ch;
}

bool KeywordSuits(bool IsD, bool IsT, bool IsTs, SmallInt ConciseType) noexcept {
  switch (ConciseType) {
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return IsD || IsTs;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return IsT || IsTs;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return IsTs || IsD;
    default:
      return false;
  }
}

template <class C>
bool EscapeBody(std::basic_string_view<C> Text, SmallInt ConciseType, size_t &Start, size_t &Count) {
  size_t B = 0;
  size_t E = Text.size();
  while (B < E && IsBlank(Text[B])) {
    ++B;
  }
  while (E > B && IsBlank(Text[E - 1])) {
    --E;
  }
  // The length test comes first because wholly blank text leaves B at the end, where Text[B] would
  // be out of range.
  if (E - B < 2 || Text[B] != C('{') || Text[E - 1] != C('}')) {
    return false;
  }
  size_t I = B + 1;
  --E;
  while (I < E && IsBlank(Text[I])) {
    ++I;
  }
  size_t K = I;
  while (K < E && Lower(Text[K]) >= C('a') && Lower(Text[K]) <= C('z')) {
    ++K;
  }
  const size_t KeywordLen = K - I;
  const bool IsD = KeywordLen == 1 && Lower(Text[I]) == C('d');
  const bool IsT = KeywordLen == 1 && Lower(Text[I]) == C('t');
  const bool IsTs = KeywordLen == 2 && Lower(Text[I]) == C('t') && Lower(Text[I + 1]) == C('s');
  if (!(IsD || IsT || IsTs) || !KeywordSuits(IsD, IsT, IsTs, ConciseType)) {
    return false;
  }
  while (K < E && IsBlank(Text[K])) {
    ++K;
  }
  while (E > K && IsBlank(Text[E - 1])) {
    --E;
  }
  // At least two characters are needed, or a lone quote would serve as both the opening and the
  // closing one.
  if (E - K < 2 || Text[K] != C('\'') || Text[E - 1] != C('\'')) {
    return false;
  }
  // A quote inside the literal, even a doubled one, rejects the clause.
  for (size_t Q = K + 1; Q + 1 < E; ++Q) {
    if (Text[Q] == C('\'')) {
      return false;
    }
  }
  // For "{d '2024-01-31'}" K is 3 and E is 15, so Start is 4 and Count is 15 - 3 - 2 = 10.
  Start = K + 1;
  Count = E - K - 2;
  return true;
}

}  // namespace

bool HexTextToBytes(std::string_view Text, TBytes &Out) { return HexPairs(Text, Out); }
bool HexTextToBytes(std::u16string_view Text, TBytes &Out) { return HexPairs(Text, Out); }

bool DateTimeEscapeBody(std::string_view Text, SmallInt ConciseType, size_t &Start, size_t &Count) {
  return EscapeBody(Text, ConciseType, Start, Count);
}

bool DateTimeEscapeBody(std::u16string_view Text, SmallInt ConciseType, size_t &Start, size_t &Count) {
  return EscapeBody(Text, ConciseType, Start, Count);
}

}  // namespace qn
