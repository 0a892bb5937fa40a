/*
 * Keeps an owned list of tables together with two sorted look-up lists, one by name and one by
 * alias, that hold raw pointers into it. Setting a name, an alias or the case rule, and clearing
 * or replacing items, asks for a rebuild, which does nothing while an update is open; the last
 * EndUpdate then rebuilds both. Look-ups bisect the sorted lists outside an update and scan the
 * items inside one.
 */
#include "sqltext/RkTablesInfo.h"

#include <algorithm>

#include "runtime/ListError.h"

namespace qn {

// ---------------------------------------------------------------------------------------
// TRkTableInfo

void TRkTableInfo::SetTableName(StringView Value) {
  FTableName.assign(Value);
  if (FOwner != nullptr) {
    FOwner->RebuildNameList();
  }
}

void TRkTableInfo::SetTableAlias(StringView Value) {
  FTableAlias.assign(Value);
  if (FOwner != nullptr) {
    FOwner->RebuildAliasList();
  }
}

// ---------------------------------------------------------------------------------------
// TRkTablesInfo

TRkTablesInfo::TRkTablesInfo(TRkTableInfoClass TableInfoClass) : FTableInfoClass(TableInfoClass) {
  if (FTableInfoClass == nullptr) {
    FTableInfoClass = RkTableInfoClass<TRkTableInfo>();
  }
}

TRkTableInfo *TRkTablesInfo::Add() {
  std::unique_ptr<TRkTableInfo> Item = FTableInfoClass(this);
  Item->FOwner = this;
  // Count() is read before the push, so it is the position the item is about to take. The sorted
  // lists learn of the item at the next rebuild, which its setters ask for.
  Item->FIndex = Count();
  FList.push_back(std::move(Item));
  return FList.back().get();
}

void TRkTablesInfo::Clear() {
  if (FList.empty()) {
    return;
  }
  // From here the sorted lists point at freed items until the rebuilds below empty them. Inside an
  // update that waits for EndUpdate, and Lookup does not read them meanwhile.
  FList.clear();
  RebuildNameList();
  RebuildAliasList();
}

void TRkTablesInfo::BeginUpdate() { ++FUpdateCount; }

void TRkTablesInfo::EndUpdate() {
  if (FUpdateCount > 0) {
    --FUpdateCount;
  }
  // While an outer update is open both calls return at once: after two BeginUpdate calls, the
  // first EndUpdate only lowers the count from 2 to 1.
  RebuildNameList();
  RebuildAliasList();
}

bool TRkTablesInfo::Same(StringView A, StringView B) const { return FCaseSensitive ? A == B : SameText(A, B); }

void TRkTablesInfo::Rebuild(TNameList &List, bool Alias) {
  if (FUpdateCount > 0) {
    return;
  }
  List.clear();
  List.reserve(FList.size());
  for (const auto &Item : FList) {
    List.emplace_back(Alias ? Item->FTableAlias : Item->FTableName, Item.get());
  }
  const bool Exact = FCaseSensitive;
  // The order must come from the same comparison that Lookup bisects with, which is why
  // SetCaseSensitive rebuilds both lists.
  std::stable_sort(List.begin(), List.end(), [Exact](const auto &A, const auto &B) {
    return (Exact ? CompareStr(A.first, B.first) : CompareText(A.first, B.first)) < 0;
  });
}

void TRkTablesInfo::RebuildNameList() { Rebuild(FTableNameList, false); }

void TRkTablesInfo::RebuildAliasList() { Rebuild(FTableAliasList, true); }

void TRkTablesInfo::SetCaseSensitive(bool Value) {
  if (FCaseSensitive == Value) {
    return;
  }
  FCaseSensitive = Value;
  RebuildNameList();
  RebuildAliasList();
}

Integer TRkTablesInfo::Lookup(const TNameList &List, StringView Key, bool Alias) const {
  if (FUpdateCount > 0) {
    for (size_t I = 0; I < FList.size(); ++I) {
      if (Same(Alias ? FList[I]->FTableAlias : FList[I]->FTableName, Key)) {
        return static_cast<Integer>(I);
      }
    }
    return -1;
  }
  size_t Lo = 0;
  size_t Hi = List.size();
  while (Lo < Hi) {
    size_t Mid = (Lo + Hi) / 2;
    int C = FCaseSensitive ? CompareStr(List[Mid].first, Key) : CompareText(List[Mid].first, Key);
    if (C == 0) {
      return List[Mid].second->FIndex;
    }
    if (C < 0) {
      Lo = Mid + 1;
    } else {
      Hi = Mid;
    }
  }
  return -1;
}

Integer TRkTablesInfo::IndexOf(const TRkTableInfo *TableInfo) const {
  for (size_t I = 0; I < FList.size(); ++I) {
    if (FList[I].get() == TableInfo) {
      return static_cast<Integer>(I);
    }
  }
  return -1;
}

Integer TRkTablesInfo::IndexByName(StringView TableName) const { return Lookup(FTableNameList, TableName, false); }

Integer TRkTablesInfo::IndexByAlias(StringView TableAlias) const { return Lookup(FTableAliasList, TableAlias, true); }

TRkTableInfo *TRkTablesInfo::FindByName(StringView TableName) const {
  Integer I = IndexByName(TableName);
  return I >= 0 ? FList[static_cast<size_t>(I)].get() : nullptr;
}

TRkTableInfo *TRkTablesInfo::FindByNameAndAlias(StringView TableName, StringView TableAlias,
                                                bool StrictCheckTableAlias) const {
  // Scans in list order, since several items may share a name and differ by alias. This also sees
  // items added during an open update.
  for (const auto &Item : FList) {
    if (!Same(Item->FTableName, TableName)) {
      continue;
    }
    if (Same(Item->FTableAlias, TableAlias) || (!StrictCheckTableAlias && Item->FTableAlias.empty())) {
      return Item.get();
    }
  }
  return nullptr;
}

TRkTableInfo *TRkTablesInfo::GetItem(Integer Index) const {
  if (Index < 0 || Index >= Count()) {
    RaiseListIndexError(Index);
  }
  return FList[static_cast<size_t>(Index)].get();
}

void TRkTablesInfo::SetItem(Integer Index, std::unique_ptr<TRkTableInfo> Value) {
  if (Index < 0 || Index >= Count()) {
    return;
  }
  std::unique_ptr<TRkTableInfo> &Slot = FList[static_cast<size_t>(Index)];
  if (Value == nullptr) {
    return;
  }
  if (IndexOf(Value.get()) >= 0) {
    (void)Value.release();  // the list already owns it
    return;
  }
  // Lookup answers with FIndex and the setters notify FOwner, so both must fit the new place.
  Value->FOwner = this;
  Value->FIndex = Index;
  Slot = std::move(Value);
  RebuildNameList();
  RebuildAliasList();
}

}  // namespace qn
