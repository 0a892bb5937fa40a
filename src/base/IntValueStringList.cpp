/*
 * Keeps text keys with integer values in one vector that the code searches, inserts into and
 * sorts. Lookups by key go through Find, which passes the sorted flag on to the shared key search;
 * Add uses the same call to pick its insertion place. Sort turns the flag on and nothing here
 * turns it off, so even a list emptied by Clear goes on inserting in key order.
 */
#include "base/IntValueStringList.h"

#include <algorithm>

#include "base/internal.h"
#include "runtime/ListError.h"

namespace qn {

using base_internal::CompareKeys;

namespace base_internal {

String DuplicateKeyMessage(StringView Key) {
  String Msg = u"String \"";
  Msg.append(Key);
  Msg.append(u"\" is already in the list");
  return Msg;
}

}  // namespace base_internal

Integer TIntValueStringList::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= Count()) {
    RaiseListIndexError(Index);
  }
  return Index;
}

bool TIntValueStringList::Find(StringView Key, Integer &Index) const {
  return base_internal::FindKey(FCodeStrings, FSorted, Key, Index);
}

Integer TIntValueStringList::Add(const String &Key, Integer Value) {
  // Count is the append position and stands when the list is unsorted, because the && then skips
  // Find. On a sorted list Find overwrites it with the insertion point.
  Integer Index = Count();
  if (FSorted && Find(Key, Index)) {
    throw Exception(base_internal::DuplicateKeyMessage(Key));
  }
  Insert(Index, Key, Value);
  return Index;
}

void TIntValueStringList::Insert(Integer Index, const String &Key, Integer Value) {
  if (Index < 0 || Index > Count()) {
    RaiseListIndexError(Index);
  }
  FCodeStrings.insert(FCodeStrings.begin() + Index, TIntValueItem{Key, Value});
  Changed();
}

void TIntValueStringList::Delete(Integer Index) {
  FCodeStrings.erase(FCodeStrings.begin() + CheckIndex(Index));
  Changed();
}

void TIntValueStringList::Clear() {
  FCodeStrings.clear();
  Changed();
}

void TIntValueStringList::Sort() {
  // std::sort is not stable, so entries whose keys differ only in ASCII case may end up in either
  // order.
  std::sort(FCodeStrings.begin(), FCodeStrings.end(),
            [](const TIntValueItem &A, const TIntValueItem &B) { return CompareKeys(A.Key, B.Key) < 0; });
  FSorted = true;
  Changed();
}

Integer TIntValueStringList::IndexOf(StringView Key) const {
  Integer Index;
  return Find(Key, Index) ? Index : -1;
}

bool TIntValueStringList::TryGetValue(StringView Key, Integer &Value) const {
  Integer Index;
  if (Find(Key, Index)) {
    Value = FCodeStrings[Index].Value;
    return true;
  }
  Value = 0;
  return false;
}

void TIntValueStringList::Assign(const TIntValueStringList &Source) {
  if (&Source == this) {
    return;
  }
  // Add follows this list's own sorted flag, not Source's: a sorted target reorders the pairs and
  // raises on a repeated key.
  Clear();
  for (const TIntValueItem &Item : Source.FCodeStrings) {
    Add(Item.Key, Item.Value);
  }
}

const String &TIntValueStringList::Keys(Integer Index) const { return FCodeStrings[CheckIndex(Index)].Key; }

Integer TIntValueStringList::Values(Integer Index) const { return FCodeStrings[CheckIndex(Index)].Value; }

void TIntValueStringList::SetValues(Integer Index, Integer Value) { FCodeStrings[CheckIndex(Index)].Value = Value; }

}  // namespace qn
