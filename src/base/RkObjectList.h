// TRkObjectList: a list of objects that owns its items.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/ListError.h"
#include "runtime/System.h"

namespace qn {

// TRkObjectList: an item that leaves the list by Delete, Remove, Clear, Put, a smaller
// SetCount or the list's destruction is freed; Extract hands it back to the caller instead.
// Items may be null. Indexes outside the list raise EListError.
template <class T>
class TRkObjectList {
 public:
  TRkObjectList() = default;
  TRkObjectList(const TRkObjectList &) = delete;
  TRkObjectList &operator=(const TRkObjectList &) = delete;
  virtual ~TRkObjectList() = default;

  Integer Count() const noexcept { return static_cast<Integer>(FItems.size()); }

  // Items / Get: the item at Index, still owned by the list.
  T *Items(Integer Index) const { return FItems[CheckIndex(Index)].get(); }
  T *Get(Integer Index) const { return Items(Index); }
  T *operator[](Integer Index) const { return Items(Index); }
  T *First() const { return Items(0); }
  T *Last() const { return Items(Count() - 1); }

  // Add: takes ownership of Item, appends it and returns its index.
  Integer Add(std::unique_ptr<T> Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
  }
  Integer Add(T *Item) { return Add(std::unique_ptr<T>(Item)); }

  // Insert: takes ownership of Item and inserts it before Index (0 .. Count).
  void Insert(Integer Index, std::unique_ptr<T> Item) {
    if (Index < 0 || Index > Count()) {
      RaiseListIndexError(Index);
    }
    FItems.insert(FItems.begin() + Index, std::move(Item));
  }
  void Insert(Integer Index, T *Item) { Insert(Index, std::unique_ptr<T>(Item)); }

  // Put: replaces the item at Index, freeing the old one.
  void Put(Integer Index, std::unique_ptr<T> Item) { FItems[CheckIndex(Index)] = std::move(Item); }
  void Put(Integer Index, T *Item) { Put(Index, std::unique_ptr<T>(Item)); }

  // Delete: removes and frees the item at Index.
  void Delete(Integer Index) {
    CheckIndex(Index);
    // Move the item out first so that its destructor runs on a consistent list.
    std::unique_ptr<T> Old = std::move(FItems[Index]);
    FItems.erase(FItems.begin() + Index);
  }

  // Remove: removes and frees the first occurrence of Item; its former index or -1.
  Integer Remove(const T *Item) {
    Integer I = IndexOf(Item);
    if (I >= 0) {
      Delete(I);
    }
    return I;
  }

  // Extract: removes the first occurrence of Item without freeing it; null when absent.
  std::unique_ptr<T> Extract(const T *Item) {
    Integer I = IndexOf(Item);
    if (I < 0) {
      return nullptr;
    }
    std::unique_ptr<T> Result = std::move(FItems[I]);
    FItems.erase(FItems.begin() + I);
    return Result;
  }

  Integer IndexOf(const T *Item) const noexcept {
    for (size_t I = 0; I < FItems.size(); ++I) {
      if (FItems[I].get() == Item) {
        return static_cast<Integer>(I);
      }
    }
    return -1;
  }

  // Exchange: swaps two items; nothing is freed.
  void Exchange(Integer Index1, Integer Index2) { std::swap(FItems[CheckIndex(Index1)], FItems[CheckIndex(Index2)]); }

  // Move: moves the item at CurIndex to NewIndex; nothing is freed.
  void Move(Integer CurIndex, Integer NewIndex) {
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    if (CurIndex == NewIndex) {
      return;
    }
    std::unique_ptr<T> Item = std::move(FItems[CurIndex]);
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, std::move(Item));
  }

  // SetCount: a smaller count frees the items past it; a larger one appends null items.
  void SetCount(Integer NewCount) {
    if (NewCount < 0) {
      RaiseListIndexError(NewCount);
    }
    while (Count() > NewCount) {
      Delete(Count() - 1);
    }
    FItems.resize(static_cast<size_t>(NewCount));
  }

  // Clear: frees every item, last first.
  void Clear() { SetCount(0); }

  // Sort: orders the items by Less (not stable).
  template <class Compare>
  void Sort(Compare Less) {
    std::sort(FItems.begin(), FItems.end(),
              [&](const std::unique_ptr<T> &A, const std::unique_ptr<T> &B) { return Less(A.get(), B.get()); });
  }

 protected:
  Integer CheckIndex(Integer Index) const {
    if (Index < 0 || Index >= Count()) {
      RaiseListIndexError(Index);
    }
    return Index;
  }

 private:
  std::vector<std::unique_ptr<T>> FItems;
};

}  // namespace qn
