// Helpers shared by the base area's own units; not for use outside src/base.
#pragma once

#include <vector>

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn::base_internal {

// CompareKeys: the keyed lists' order: ASCII letters compare without case, every other
// code unit by its value.
inline int CompareKeys(StringView A, StringView B) noexcept { return CompareText(A, B); }

// FindKey: lookup in a keyed list. Unsorted: linear scan, the first equal key. Sorted:
// bisection; without a match Index is the insertion point.
template <class TItem>
bool FindKey(const std::vector<TItem> &Items, bool Sorted, StringView Key, Integer &Index) {
  if (!Sorted) {
    for (size_t I = 0; I < Items.size(); ++I) {
      if (CompareKeys(Items[I].Key, Key) == 0) {
        Index = static_cast<Integer>(I);
        return true;
      }
    }
    Index = -1;
    return false;
  }
  Integer Low = 0;
  Integer High = static_cast<Integer>(Items.size()) - 1;
  while (Low <= High) {
    Integer Middle = (Low + High) / 2;
    int C = CompareKeys(Items[Middle].Key, Key);
    if (C < 0) {
      Low = Middle + 1;
    } else if (C > 0) {
      High = Middle - 1;
    } else {
      Index = Middle;
      return true;
    }
  }
  Index = Low;
  return false;
}

// DuplicateKeyMessage: 'String "Key" is already in the list'.
String DuplicateKeyMessage(StringView Key);

}  // namespace qn::base_internal
