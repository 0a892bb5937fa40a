/*
 * Keeps key/value pairs in a vector and reports edits through one update counter. Edits of the
 * contents end in Changed, which calls DoUpdate only while the counter is 0; EndUpdate lowers the
 * counter and calls Changed itself, so nested blocks report once, when the outermost closes.
 * Lookups go through Find, which scans until Sort has set the sorted flag and bisects afterwards.
 */
#include "base/StrValueStringList.h"

#include <algorithm>

#include "base/internal.h"
#include "runtime/ListError.h"

namespace qn {

using base_internal::CompareKeys;

TStrValueStringList::~TStrValueStringList() {
  // No notification fires while the list goes away.
  FUpdateCount = 1;
}

Integer TStrValueStringList::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= Count()) {
    RaiseListIndexError(Index);
  }
  return Index;
}

bool TStrValueStringList::Find(StringView Key, Integer &Index) const {
  return base_internal::FindKey(FStrValueStrings, FSorted, Key, Index);
}

void TStrValueStringList::Changed() {
  if (FUpdateCount == 0) {
    DoUpdate();
  }
}

void TStrValueStringList::DoUpdate() {
  if (FOnUpdate) {
    FOnUpdate(*this);
  }
}

// Signals even when the block changed nothing. The counter must come back to exactly 0 for changes
// to be reported, so each call needs its own BeginUpdate.
void TStrValueStringList::EndUpdate() {
  --FUpdateCount;
  Changed();
}

void TStrValueStringList::CheckNewItem(const String &, const String &) {}

Integer TStrValueStringList::Add(const String &Key, const String &Value) {
  Integer Index = Count();
  // An unsorted list skips Find and takes duplicates at the end. In a sorted one a miss leaves the
  // insertion point in Index: adding "b" to "a", "c" gives 1.
  if (FSorted && Find(Key, Index)) {
    throw Exception(base_internal::DuplicateKeyMessage(Key));
  }
  Insert(Index, Key, Value);
  return Index;
}

void TStrValueStringList::Insert(Integer Index, const String &Key, const String &Value) {
  // Runs before the list is touched, so an exception from a descendant leaves the items as they
  // were.
  CheckNewItem(Key, Value);
  if (Index < 0 || Index > Count()) {
    RaiseListIndexError(Index);
  }
  FStrValueStrings.insert(FStrValueStrings.begin() + Index, TStrValueItem{Key, Value});
  Changed();
}

void TStrValueStringList::Delete(Integer Index) {
  FStrValueStrings.erase(FStrValueStrings.begin() + CheckIndex(Index));
  Changed();
}

void TStrValueStringList::DeleteMarked(const std::vector<bool> &Marked) {
  // Kept is the next slot to fill: with B of A, B, C marked, C moves to slot 1 and the resize cuts
  // the list to two.
  size_t Kept = 0;
  for (size_t I = 0; I < FStrValueStrings.size(); ++I) {
    if (I < Marked.size() && Marked[I]) {
      continue;
    }
    if (Kept != I) {
      FStrValueStrings[Kept] = std::move(FStrValueStrings[I]);
    }
    ++Kept;
  }
  FStrValueStrings.resize(Kept);
  Changed();
}

void TStrValueStringList::Remove(StringView Key) {
  Integer Index;
  if (Find(Key, Index)) {
    Delete(Index);
  }
}

void TStrValueStringList::Clear() {
  FStrValueStrings.clear();
  Changed();
}

void TStrValueStringList::Sort() {
  std::sort(FStrValueStrings.begin(), FStrValueStrings.end(),
            [](const TStrValueItem &A, const TStrValueItem &B) { return CompareKeys(A.Key, B.Key) < 0; });
  // Clear does not reset this flag, so a sorted list stays sorted in its later Adds, which also
  // refuse duplicates.
  FSorted = true;
}

Integer TStrValueStringList::IndexOf(StringView Key) const {
  Integer Index;
  // On a miss in a sorted list Index holds the insertion point, so it cannot be returned as it is.
  return Find(Key, Index) ? Index : -1;
}

bool TStrValueStringList::TryGetValue(StringView Key, String &Value) const {
  Integer Index;
  if (Find(Key, Index)) {
    Value = FStrValueStrings[Index].Value;
    return true;
  }
  Value.clear();
  return false;
}

const String &TStrValueStringList::Keys(Integer Index) const { return FStrValueStrings[CheckIndex(Index)].Key; }

const String &TStrValueStringList::Values(Integer Index) const { return FStrValueStrings[CheckIndex(Index)].Value; }

void TStrValueStringList::SetValues(Integer Index, const String &Value) {
  FStrValueStrings[CheckIndex(Index)].Value = Value;
  Changed();
}

String TStrValueStringList::GetName(StringView Key) const {
  Integer Index;
  return Find(Key, Index) ? FStrValueStrings[Index].Value : String();
}

void TStrValueStringList::SetName(const String &Key, const String &Value) {
  Integer Index;
  if (Find(Key, Index)) {
    SetValues(Index, Value);
  } else {
    Insert(Count(), Key, Value);
  }
}

void TStrValueStringList::AddStrings(const std::vector<String> &Lines) {
  BeginUpdate();
  try {
    for (const String &Line : Lines) {
      // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
      size_t P = Line.find(u'=');
      if (P == String::npos) {
        Add(String(), String());
      } else {
        Add(Line.substr(0, P), Line.substr(P + 1));
      }
    }
  } catch (...) {
    // Balances the counter on failure too; the lines added before it stay in the list.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrValueStringList::AddStrings(const TStrValueStringList &Source) {
  // Copy first: Source may be this list.
  std::vector<TStrValueItem> Items = Source.FStrValueStrings;
  BeginUpdate();
  try {
    for (const TStrValueItem &Item : Items) {
      Add(Item.Key, Item.Value);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrValueStringList::AssignTo(TStrValueStringList &Dest) const {
  // Clearing Dest would otherwise empty the source before it is copied.
  if (&Dest == this) {
    return;
  }
  Dest.BeginUpdate();
  try {
    Dest.Clear();
    for (const TStrValueItem &Item : FStrValueStrings) {
      Dest.Add(Item.Key, Item.Value);
    }
  } catch (...) {
    Dest.EndUpdate();
    throw;
  }
  Dest.EndUpdate();
}

}  // namespace qn
