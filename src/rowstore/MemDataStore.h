// TMemData: the row store that keeps a whole result in memory as a doubly linked list of
// row items (a 44-byte header and a copy of one record), allocated in blocks. It adds
// navigation with BOF/EOF and a current item, record numbers, bookmarks, adding, changing
// and removing rows, the omit rule of filters, sorting by index field names and cached
// updates to the base row store.
//
// Item pointers are the identity of a row for the layers above: one stays valid until its
// row is removed or the data is freed. Rows are never moved or copied to navigate, sort or
// renumber; reordering relinks items.
#pragma once

#include <memory>
#include <vector>

#include "base/RkObjectList.h"
#include "rowstore/BlockManager.h"
#include "rowstore/Data.h"
#include "rowstore/ItemHeader.h"
#include "rowstore/SortColumn.h"

namespace qn {

// Typed views of the item header bytes.
inline TItemStatus ItemStatus(const TItemHeader *Item) noexcept { return static_cast<TItemStatus>(Item->StatusByte()); }
inline void SetItemStatus(PItemHeader Item, TItemStatus V) noexcept { Item->SetStatusByte(static_cast<uint8_t>(V)); }
inline TUpdateRecAction ItemUpdateResult(const TItemHeader *Item) noexcept {
  return static_cast<TUpdateRecAction>(Item->UpdateResultByte());
}
inline void SetItemUpdateResult(PItemHeader Item, TUpdateRecAction V) noexcept {
  Item->SetUpdateResultByte(static_cast<uint8_t>(V));
}
inline TItemFilterState ItemFilterResult(const TItemHeader *Item) noexcept {
  return static_cast<TItemFilterState>(Item->FilterResultByte());
}
inline void SetItemFilterResult(PItemHeader Item, TItemFilterState V) noexcept {
  Item->SetFilterResultByte(static_cast<uint8_t>(V));
}

using TRecordNoCache = std::vector<PItemHeader>;

// TCacheItem: one changed row of cached updates, in order of first change.
class TCacheItem {
 public:
  PItemHeader Item = nullptr;
  PItemHeader Restore = nullptr;  // the values before an applied update, for RestoreUpdates
  TCacheItem *Next = nullptr;
};

class TMemData : public TData {
 public:
  // TMemData: an empty store (the data objects created, InitData run).
  TMemData();
  ~TMemData() override;

  // ---- Hooks the record set extends ----------------------------------------------------
  // InitItem: resets a freshly allocated item (no rollback, unmodified, not checked, order 0).
  virtual void InitItem(PItemHeader Item);
  // UnlinkItem: takes Item out of the list, frees its outside values and returns it to the
  // block manager; the position moves to its neighbour when it was current.
  virtual void UnlinkItem(PItemHeader Item);
  virtual void CheckIndexFieldsAllowed() {}
  virtual void InitSortColumn(TSortColumn &SortColumn);
  virtual bool IsKnownDataType(Word) { return false; }
  virtual bool GetMappedFieldType(TFieldDesc &FieldDesc, Word &DataType, String &TypeName, Integer &Length,
                                  Integer &Scale);
  // Fetch: asks the filler for more rows; False here (everything is in memory).
  virtual bool Fetch(bool FetchBack);
  // SetIndexFieldNames: stores the names; parses them when prepared or active and sorts
  // when active. The same text again does nothing. Throws the parse errors.
  virtual void SetIndexFieldNames(const String &Value);
  // SortItems: sorts the whole list by the index fields, or back to the first order when
  // they were cleared after a sort.
  virtual void SortItems();

  // ---- TData overrides -----------------------------------------------------------------
  void Reopen() override;
  void BindData(TData *Source) override;
  void UnbindData() override;
  void InitFields() override;
  void ClearFields() override;
  void RefreshFromSourceData() override;

  bool GetEof() override { return CurrentItem == nullptr && FEOF; }
  bool GetBof() override { return CurrentItem == nullptr && FBOF; }
  Integer GetRecordNo() override;
  void SetRecordNo(Integer Value) override;
  void GetRecord(void *RecBuf) override;
  void GetNextRecord(void *RecBuf) override;
  void GetPriorRecord(void *RecBuf) override;
  void PutRecord(void *RecBuf) override;
  void AppendRecord(void *RecBuf) override;
  void InsertRecord(void *RecBuf) override;
  void UpdateRecord(void *RecBuf) override;
  void DeleteRecord() override;
  void PostRecord(void *RecBuf) override;
  void SetToBegin() override;
  void SetToEnd() override;
  void GetBookmark(TRecBookmark &Bookmark) override;
  void SetToBookmark(const TRecBookmark *Bookmark) override;
  bool BookmarkValid(const TRecBookmark *Bookmark) override;
  Integer CompareBookmarks(const TRecBookmark *Bookmark1, const TRecBookmark *Bookmark2) override;

  bool GetUpdatesPending() override;
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  bool HasUpdatedOrDeletedRecords() override;
  void SetCacheRecBuf(void *NewBuf, void *OldBuf) override;
  void ApplyUpdates(TUpdateRecKinds UpdateRecKinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  void GetOldRecord(void *RecBuf) override;
  void FilterUpdated() override;
  void SetFilterItemTypes(TItemTypes Value) override;
  void SetExpressionRecBuf(void *RecBuf) override;

  // ---- Rows ----------------------------------------------------------------------------
  // AddRecord: stores RecBuf as a new item at the current position (its outside values
  // are the item's from then on) and makes it current.
  void AddRecord(void *RecBuf);
  // RemoveRecord: removes the current item.
  void RemoveRecord();
  // RefreshRecord: replaces the current item's record and forgets its cached change.
  void RefreshRecord(void *RecBuf);
  // OmitRecord: the omit rule (filters, filter item types); cached per item.
  bool OmitRecord(PItemHeader Item);
  void UpdateCachedBuffer(PItemHeader FItem, PItemHeader LItem);
  PItemHeader GetFirstItem() const noexcept { return FirstItem; }
  PItemHeader GetLastItem() const noexcept { return LastItem; }
  PItemHeader GetCurrentItem() const noexcept { return CurrentItem; }
  // SetToItem: makes Item current; False (nothing changes) for an item not in use.
  bool SetToItem(PItemHeader Item);
  bool ItemIsValid(PItemHeader Item);
  // PrepareRecNoCache: fills the record-number cache with the items known to be visible.
  void PrepareRecNoCache(Integer &Count);
  Integer GetRefreshIteration() const noexcept { return FRefreshIteration; }
  void UpdateRecordSize();
  void ClearItemsOmittedStatus();
  // NumberFetchedItems: numbers items from Item on after the filler linked in a block.
  void NumberFetchedItems(PItemHeader Item, bool NoCount, bool Backward);

  // ---- Filter text ---------------------------------------------------------------------
  // SetFilterText: ignored by a clone; creates the filter on first use and parses the text
  // at once when the data is open (a syntax error passes to the caller), then re-filters.
  void SetFilterText(StringView Value);
  String GetFilterText() const;

  // ---- Sorting -------------------------------------------------------------------------
  const String &IndexFieldNames() const noexcept { return FIndexFieldNames; }
  Integer IndexFieldCount() const noexcept { return FIndexFields ? FIndexFields->Count() : 0; }
  TSortColumn &GetIndexField(Integer Index) const { return *(*FIndexFields)[Index]; }
  // CompareRecords: the order of two records under the index fields.
  Integer CompareRecords(void *RecBuf1, void *RecBuf2);

  Integer RowsFetched() const noexcept { return FRowsFetched; }
  TBlockManager &BlockManager() const noexcept { return *BlockMan; }
  Integer RecordNoOffset() const noexcept { return FRecordNoOffset; }
  const TRecordNoCache &RecordNoCache() const noexcept { return *FRecordNoCache; }

 protected:
  void InitData() override;
  void FreeData() override;
  void CreateDataObjects() override;
  void FreeDataObjects() override;

  enum class TReorderMode { Insert = 0, Delete = 1, All = 2 };
  // ReorderItems: renumbers the visible items after a change at Item (see the class notes).
  void ReorderItems(PItemHeader Item, TReorderMode Mode);
  PItemHeader NewItem();
  void InsertItem();
  void AppendItem();
  void CommitBlobs(void *RecBuf);
  // HideIfOmitted: a visible row that a change put out of the filter leaves the count.
  void HideIfOmitted(PItemHeader Item, bool WasVisible);
  // BookmarkItemUsable: the bookmark's item may be read (same refresh, still in use).
  bool BookmarkItemUsable(const TRecBookmark *Bookmark);
  // FilterUsesCalcFields / FilterConditionHolds: the parsed filter expression reads a
  // calculated field / is True for ExpressionRecBuf.
  bool FilterUsesCalcFields() const;
  bool FilterConditionHolds();
  void ClearRecNoCache() noexcept {
    if (FRecordNoCache) {
      FRecordNoCache->clear();
    }
  }
  void ResetFilterResult(PItemHeader Item) noexcept {
    if (Item != nullptr) {
      SetItemFilterResult(Item, TItemFilterState::fsNotChecked);
    }
  }

  // Sorting internals.
  void InitIndexFields();
  void ClearIndexFields();
  void FreeCalcBuffers() noexcept;
  Integer CompareItems(PItemHeader Item1, PItemHeader Item2);
  static Integer CompareItemsBySavedOrder(PItemHeader Item1, PItemHeader Item2) noexcept;
  void ExchangeItems(PItemHeader Item1, PItemHeader Item2) noexcept;
  void MoveSortedItem(Integer Direction) { MoveItemSorted(CurrentItem, Direction); }
  void MoveItemSorted(PItemHeader Item, Integer Direction);
  template <class TCompare>
  void SortList(TCompare Compare);

  // Cached-update internals.
  void AddCacheItem(TCacheItem *Entry) noexcept;
  void DeleteCacheItem(PItemHeader Item);
  bool UnlinkCacheItem(TCacheItem *Entry) noexcept;
  bool CacheItemListed(const TCacheItem *Entry) const noexcept;
  void FreeCacheItem(TCacheItem *Entry) noexcept;
  TCacheItem *FindCacheItem(PItemHeader Item) const noexcept;
  PItemHeader CopyToNewItem(PItemHeader Source);
  void FreeItemWithValues(PItemHeader Item) noexcept;
  void RollbackItem(PItemHeader Item);
  void CancelItem(PItemHeader Item);
  void RecordUpdate(PItemHeader Item);
  void RecordDelete();

  TCacheItem *Cache = nullptr;
  TCacheItem *LastCacheItem = nullptr;
  Integer FRefreshIteration = 0;
  TRkObjectList<TSortColumn> *FIndexFields = nullptr;
  void *FCalcRecBuf = nullptr;
  void *FCalcRecBuf2 = nullptr;
  TRecordNoCache *FRecordNoCache = nullptr;
  String FIndexFieldNames;
  Integer FRowsFetched = 0;
  bool FOrderSaved = false;
  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;
  TBlockManager *BlockMan = nullptr;

 private:
  // FRemovedItems: rows were removed since InitData, so an old item pointer may point
  // into a released block.
  bool FRemovedItems = false;
  // FCacheRemovals: counts entries taken out of the cache list, so that the apply walk
  // notices a handler that removed entries.
  Integer FCacheRemovals = 0;
};

}  // namespace qn
