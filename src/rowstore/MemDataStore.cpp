// TMemData: lifecycle, positions, the omit rule, adding, changing and removing rows,
// record numbers and bookmarks.
#include "rowstore/MemDataStore.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "rowstore/Blob.h"
#include "rowstore/Condition.h"
#include "rowstore/Marshal.h"
#include "rowstore/StringHeap.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// Each InitData of a non-clone takes the next value; the first one handed out is 2.
std::atomic<Integer> RefreshCounter{1};

}  // namespace

// Virtual calls made by the base constructor cannot reach this class, so its own objects are
// created here. InitData runs last because it resets the block manager and the record-number
// cache.
TMemData::TMemData() {
  // The base constructor only created the base objects.
  FIndexFields = new TRkObjectList<TSortColumn>;
  BlockMan = new TBlockManager;
  FRecordNoCache = new TRecordNoCache;
  InitData();
}

TMemData::~TMemData() {
  try {
    // Closing comes first because it may still need the row objects. An exception must not leave a
    // destructor, so the cleanup below runs even when closing fails.
    Close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): destruction goes on
  }
  if (Cloned()) {
    try {
      // A clone holds pointers to its source's objects. Unbinding replaces them before the deletes
      // below, which would otherwise destroy what the source still uses.
      UnbindData();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
  }
  ClearIndexFields();
  FreeCalcBuffers();
  delete FIndexFields;
  delete BlockMan;
  delete FRecordNoCache;
  FIndexFields = nullptr;
  BlockMan = nullptr;
  FRecordNoCache = nullptr;
}

// ---- Lifecycle -------------------------------------------------------------------------

void TMemData::CreateDataObjects() {
  TData::CreateDataObjects();
  FIndexFields = new TRkObjectList<TSortColumn>;
  BlockMan = new TBlockManager;
  BlockMan->RecordSize = FRecordSize;
  FRecordNoCache = new TRecordNoCache;
}

// An owner deletes its objects, while a clone just drops its pointers because they belong to the
// source. The pointers are null before the base frees its own part.
void TMemData::FreeDataObjects() {
  if (!Cloned()) {
    FreeCalcBuffers();
    delete FIndexFields;
    delete BlockMan;
    delete FRecordNoCache;
  }
  FIndexFields = nullptr;
  BlockMan = nullptr;
  FRecordNoCache = nullptr;
  TData::FreeDataObjects();
}

// Resets the position and list state without freeing anything, so rows must have been released
// beforehand, as FreeData does. The parts shared with a source are left alone in a clone.
void TMemData::InitData() {
  TData::InitData();
  FirstItem = nullptr;
  LastItem = nullptr;
  CurrentItem = nullptr;
  Cache = nullptr;
  LastCacheItem = nullptr;
  FRowsFetched = 0;
  FOrderSaved = false;
  if (!Cloned()) {
    if (BlockMan != nullptr) {
      // The free list runs through items inside the blocks, so it must not outlive them.
      BlockMan->FirstFree = nullptr;
    }
    // A new iteration number makes earlier bookmarks fail BookmarkItemUsable before their item
    // pointers are read.
    FRefreshIteration = RefreshCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    ClearRecNoCache();
  }
  FRemovedItems = false;
}

// Releases values, then cache entries, then the string heap and the blocks. Each step still reads
// memory that a later one gives back. A clone frees nothing and just resets its own state.
void TMemData::FreeData() {
  if (!Cloned() && BlockMan != nullptr) {
    // The string heap is cleared wholesale below, so its values need no visit unless it
    // handed out separate large buffers.
    const bool AllComplex = FStringHeap != nullptr && FStringHeap->SysGetMem();
    bool Visit = false;
    for (Integer I = 0; I < FFields->Count() && !Visit; ++I) {
      const TFieldDesc &F = *(*FFields)[I];
      if (!F.IsComplex()) {
        continue;
      }
      const Word T = F.DataType();
      // One complex field with values outside the string heap is enough to require the visit. With
      // ordinary heap strings alone, the whole walk over the rows is skipped.
      Visit = AllComplex || (T != dtExtAStr && T != dtExtWStr && T != dtExtVarBytes);
    }
    if (Visit) {
      for (PItemHeader I = FirstItem; I != nullptr; I = I->Next()) {
        FreeComplexFields(I->RecordData(), true);
      }
      // Rollback copies are not linked into the row list, so their outside values are reached
      // through the cache entries.
      for (TCacheItem *E = Cache; E != nullptr; E = E->Next) {
        if (E->Item->Rollback() != nullptr) {
          FreeComplexFields(E->Item->Rollback()->RecordData(), true);
        }
      }
    }
    while (Cache != nullptr) {
      TCacheItem *E = Cache;
      Cache = E->Next;
      FreeCacheItem(E);
    }
    LastCacheItem = nullptr;
    FStringHeap->Clear();
    BlockMan->FreeAllBlocks();
  }
  InitData();
}

// A clone keeps its own copies of the list ends, which go stale when the source adds, removes or
// sorts rows. CurrentItem is not copied, so the clone keeps its position.
void TMemData::RefreshFromSourceData() {
  auto *Source = static_cast<TMemData *>(FSourceData);
  FOrderSaved = Source->FOrderSaved;
  FirstItem = Source->FirstItem;
  LastItem = Source->LastItem;
  TData::RefreshFromSourceData();
}

// Shares the source's rows, block manager and sort columns by pointer and copies no row. The
// copied refresh iteration lets bookmarks of one be used in the other, while the position starts
// out empty and independent.
void TMemData::BindData(TData *Source) {
  TData::BindData(Source);
  auto *S = dynamic_cast<TMemData *>(Source);
  if (S == nullptr) {
    return;
  }
  BlockMan = S->BlockMan;
  FirstItem = S->FirstItem;
  LastItem = S->LastItem;
  Cache = S->Cache;
  LastCacheItem = S->LastCacheItem;
  FRecordNoCache = S->FRecordNoCache;
  FIndexFields = S->FIndexFields;
  FIndexFieldNames = S->FIndexFieldNames;
  FOrderSaved = S->FOrderSaved;
  FRefreshIteration = S->FRefreshIteration;
  CurrentItem = nullptr;
  FActive = true;
}

void TMemData::UnbindData() {
  FActive = false;
  if (Cloned()) {
    // The shared objects stay with the source; the base gives this data fresh ones.
    FIndexFields = nullptr;
    BlockMan = nullptr;
    FRecordNoCache = nullptr;
    FirstItem = LastItem = CurrentItem = nullptr;
    Cache = LastCacheItem = nullptr;
  }
  TData::UnbindData();
}

void TMemData::InitFields() {
  TData::InitFields();
  // The record size is known once the base has laid out the fields, and the block manager needs it
  // before the first item is allocated.
  BlockMan->RecordSize = FRecordSize;
  InitIndexFields();
}

void TMemData::ClearFields() {
  // The sort columns are shared with the source, so a clone must not clear them.
  if (!Cloned()) {
    ClearIndexFields();
  }
  TData::ClearFields();
}

// Filtering runs before sorting, and it clears the stored verdicts first, because the reopened
// rows have to be judged again.
void TMemData::Reopen() {
  TData::Reopen();
  ClearRecNoCache();
  if (FFilterCondition != nullptr && !FFilterCondition->Text().empty()) {
    FilterUpdated();
  }
  if (IndexFieldCount() > 0) {
    SortItems();
  }
}

void TMemData::UpdateRecordSize() {
  InitRecordSize();
  BlockMan->RecordSize = FRecordSize;
}

// ---- Hooks -----------------------------------------------------------------------------

void TMemData::InitItem(PItemHeader Item) {
  // Memory taken from the free list may still hold an earlier row's header, so each state is set
  // explicitly. Order 0 stands for a row without a number until ReorderItems assigns one.
  Item->SetRollback(nullptr);
  SetItemStatus(Item, TItemStatus::isUnmodified);
  SetItemUpdateResult(Item, TUpdateRecAction::urNone);
  SetItemFilterResult(Item, TItemFilterState::fsNotChecked);
  Item->SetOrder(0);
  Item->SetSavedOrder(0);
}

void TMemData::InitSortColumn(TSortColumn &SortColumn) {
  SortColumn.DescendingOrder = false;
  SortColumn.SortType = TSortType::stCaseSensitive;
}

bool TMemData::GetMappedFieldType(TFieldDesc &, Word &DataType, String &TypeName, Integer &Length, Integer &Scale) {
  DataType = 0;
  TypeName.clear();
  Length = -1;
  Scale = -1;
  return false;
}

bool TMemData::Fetch(bool) { return false; }

// ---- Positions -------------------------------------------------------------------------

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  FBOF = true;
  if (FirstItem != nullptr) {
    FEOF = false;
  }
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  FEOF = true;
  if (FirstItem != nullptr) {
    FBOF = false;
  }
}

// From BOF the walk starts at the first item, otherwise after the current one, and hidden rows are
// skipped. Running off the end leaves CurrentItem null with FEOF set. A null RecBuf moves the
// position without copying a record.
void TMemData::GetNextRecord(void *RecBuf) {
  if (GetEof()) {
    return;
  }
  if (GetBof()) {
    FBOF = false;
    CurrentItem = FirstItem;
  } else {
    CurrentItem = CurrentItem != nullptr ? CurrentItem->Next() : FirstItem;
  }
  while (CurrentItem != nullptr && OmitRecord(CurrentItem)) {
    CurrentItem = CurrentItem->Next();
  }
  if (CurrentItem == nullptr) {
    FEOF = true;
  } else if (RecBuf != nullptr) {
    GetRecord(RecBuf);
  }
}

// Mirror of GetNextRecord: from EOF it starts at the last item, and running off the front sets
// FBOF.
void TMemData::GetPriorRecord(void *RecBuf) {
  if (GetBof()) {
    return;
  }
  if (GetEof()) {
    FEOF = false;
    CurrentItem = LastItem;
  } else {
    CurrentItem = CurrentItem != nullptr ? CurrentItem->Prev() : LastItem;
  }
  while (CurrentItem != nullptr && OmitRecord(CurrentItem)) {
    CurrentItem = CurrentItem->Prev();
  }
  if (CurrentItem == nullptr) {
    FBOF = true;
  } else if (RecBuf != nullptr) {
    GetRecord(RecBuf);
  }
}

// Reading can move the position: when the current row is hidden or missing, the next visible row
// is taken instead. GetNextRecord calls back here just after landing on a visible row, so the two
// do not recurse further. At BOF or EOF the buffer stays untouched.
void TMemData::GetRecord(void *RecBuf) {
  if (GetBof() || GetEof()) {
    return;
  }
  if (CurrentItem == nullptr || OmitRecord(CurrentItem)) {
    GetNextRecord(RecBuf);
    return;
  }
  BlockMan->GetRecord(CurrentItem, RecBuf);
}

void TMemData::GetOldRecord(void *RecBuf) {
  if (GetBof() || GetEof() || CurrentItem == nullptr) {
    return;
  }
  if (OmitRecord(CurrentItem)) {
    GetNextRecord(nullptr);
    if (CurrentItem == nullptr) {
      return;
    }
  }
  // The rollback item holds the values from before a cached change. A row without one has no older
  // values, so its present record is returned.
  PItemHeader Source = CurrentItem->Rollback() != nullptr ? CurrentItem->Rollback() : CurrentItem;
  BlockMan->GetRecord(Source, RecBuf);
}

// The in-use flag is read from the item itself, so the pointer must still lead into an allocated
// block. BookmarkItemUsable settles that for bookmarks before this is called.
bool TMemData::SetToItem(PItemHeader Item) {
  if (Item == nullptr || Item->Flag() != ItemInUseFlag) {
    return false;
  }
  CurrentItem = Item;
  FBOF = false;
  FEOF = false;
  return true;
}

// Looks for the pointer by address and reads the flag just after finding it in the list, so a
// pointer into a released block is not followed. The cost is a walk over the list, except for the
// current item.
bool TMemData::ItemIsValid(PItemHeader Item) {
  if (Item == nullptr) {
    return false;
  }
  if (Item == CurrentItem) {
    return true;
  }
  for (PItemHeader I = FirstItem; I != nullptr; I = I->Next()) {
    if (I == Item) {
      return I->Flag() == ItemInUseFlag;
    }
  }
  return false;
}

// ---- The omit rule ---------------------------------------------------------------------

bool TMemData::OmitRecord(PItemHeader Item) {
  if (Item == nullptr) {
    return true;
  }
  const TItemFilterState State = ItemFilterResult(Item);
  if (State != TItemFilterState::fsNotChecked && !FRecordSearch) {
    return State == TItemFilterState::fsOmitted;
  }
  bool Omit = false;
  // Under cached updates the row's status is tested first. A row whose status is not in the chosen
  // set is hidden without running any filter.
  if (FCachedUpdates && !FFilterItemTypes.Contains(ItemStatus(Item))) {
    Omit = true;
  } else {
    FExpressionRecBuf = Item->RecordData();
    const bool Condition = FFilterCondition != nullptr && FFilterCondition->Expression() != nullptr;
    // Stored items have no room for calculated fields, so a filter that may read them gets a
    // larger scratch buffer. For example, a 40-byte record with 16 calculated bytes needs 56
    // bytes. The buffer is kept for later rows.
    if (FCalcRecordSize > 0 && (FFilterFunc || FFilterMDFunc || (Condition && FilterUsesCalcFields()))) {
      if (FCalcRecBuf == nullptr) {
        FCalcRecBuf = Marshal::AllocHGlobal(static_cast<NativeInt>(FRecordSize + FCalcRecordSize));
      }
      if (FOnGetCachedBuffer) {
        FOnGetCachedBuffer(FCalcRecBuf, Item->RecordData());
      } else {
        std::memcpy(FCalcRecBuf, Item->RecordData(), static_cast<size_t>(FRecordSize));
      }
      FExpressionRecBuf = FCalcRecBuf;
    }
    // The callbacks receive this pointer, while the parsed condition reads FExpressionRecBuf. Both
    // must refer to the same record.
    void *Rec = FExpressionRecBuf;
    if (FFilterFunc && !FFilterFunc(Rec)) {
      Omit = true;
    } else if (FFilterMDFunc && !FFilterMDFunc(Rec)) {
      Omit = true;
    } else if (Condition && !FilterConditionHolds()) {
      Omit = true;
    }
    if (!Omit && FFilterRangeFunc && !FFilterRangeFunc(Rec)) {
      Omit = true;
    }
  }
  if (!FRecordSearch) {
    SetItemFilterResult(Item, Omit ? TItemFilterState::fsOmitted : TItemFilterState::fsNotOmitted);
  }
  return Omit;
}

void TMemData::ClearItemsOmittedStatus() {
  for (PItemHeader I = FirstItem; I != nullptr; I = I->Next()) {
    SetItemFilterResult(I, TItemFilterState::fsNotChecked);
  }
}

// Verdicts are cleared first because ReorderItems asks OmitRecord for each row, then renumbers and
// recounts. If nothing stays visible the position goes to EOF. Otherwise a current row that is now
// hidden stays current until the next read moves on.
void TMemData::FilterUpdated() {
  ClearItemsOmittedStatus();
  ReorderItems(nullptr, TReorderMode::All);
  if (FRecordCount == 0) {
    CurrentItem = nullptr;
    FEOF = true;
  }
}

void TMemData::SetFilterItemTypes(TItemTypes Value) {
  if (Value == FFilterItemTypes) {
    return;
  }
  TData::SetFilterItemTypes(Value);
  if (FActive) {
    FilterUpdated();
  }
}

// Null selects the current row's record, or no record when there is no current row.
void TMemData::SetExpressionRecBuf(void *RecBuf) {
  if (RecBuf != nullptr) {
    FExpressionRecBuf = RecBuf;
  } else {
    FExpressionRecBuf = CurrentItem != nullptr ? CurrentItem->RecordData() : nullptr;
  }
}

// Runs the callback on each stored record from FItem through LItem inclusive, with a null end
// meaning that end of the list. It does nothing when calculated fields have a separate size, since
// OmitRecord then fills a scratch buffer instead.
void TMemData::UpdateCachedBuffer(PItemHeader FItem, PItemHeader LItem) {
  if (!FOnGetCachedBuffer || FCalcRecordSize != 0) {
    return;
  }
  PItemHeader I = FItem != nullptr ? FItem : FirstItem;
  PItemHeader Last = LItem != nullptr ? LItem : LastItem;
  while (I != nullptr) {
    FOnGetCachedBuffer(I->RecordData(), nullptr);
    if (I == Last) {
      break;
    }
    I = I->Next();
  }
}

// ---- Adding items ----------------------------------------------------------------------

PItemHeader TMemData::NewItem() {
  PItemHeader Item = nullptr;
  BlockMan->AllocItem(Item);
  Item->SetPrev(nullptr);
  Item->SetNext(nullptr);
  try {
    InitItem(Item);
  } catch (...) {
    BlockMan->FreeItem(Item);
    throw;
  }
  return Item;
}

// Links a new item before the current one, before the first one when there is no current item, or
// at the tail at EOF. An item linked in front of another keeps order 0 until ReorderItems numbers
// it.
void TMemData::InsertItem() {
  if (GetEof()) {
    AppendItem();
    return;
  }
  PItemHeader Before = CurrentItem != nullptr ? CurrentItem : FirstItem;
  PItemHeader Item = NewItem();
  if (Before == nullptr) {
    FirstItem = LastItem = Item;
  } else {
    PItemHeader Prev = Before->Prev();
    Item->SetNext(Before);
    Item->SetPrev(Prev);
    Before->SetPrev(Item);
    if (Prev != nullptr) {
      Prev->SetNext(Item);
    } else {
      FirstItem = Item;
    }
  }
  CurrentItem = Item;
  FBOF = false;
  FEOF = false;
}

void TMemData::AppendItem() {
  PItemHeader Item = NewItem();
  if (LastItem == nullptr) {
    FirstItem = LastItem = Item;
    Item->SetOrder(1);
  } else {
    // This number is provisional: after a hidden last row with order 0 it would be 1. The
    // ReorderItems call in AddRecord settles it.
    Item->SetOrder(LastItem->Order() + 1);
    Item->SetPrev(LastItem);
    LastItem->SetNext(Item);
    LastItem = Item;
  }
  CurrentItem = Item;
  FBOF = false;
  FEOF = false;
}

void TMemData::CommitBlobs(void *RecBuf) {
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    if (F.IsBlob() && !F.HasParent() && F.FieldDescKind() != TFieldDescKind::fdkCalculated) {
      if (auto *Blob = static_cast<TBlob *>(GetBlobFromBuf(static_cast<uint8_t *>(RecBuf) + F.DataOffset()))) {
        Blob->Commit();
      }
    }
  }
}

// The order of steps matters. The status is set before OmitRecord because the item-type filter
// reads it, and the count is raised before ReorderItems because renumbering uses it.
void TMemData::AddRecord(void *RecBuf) {
  InsertItem();
  PItemHeader Item = CurrentItem;
  PutRecord(RecBuf);
  if (FHasBlobFields) {
    CommitBlobs(RecBuf);
  }
  if (IndexFieldCount() > 0) {
    // The new item stands before the row that was current (at the front, before the
    // first); it moves from there to its sorted place.
    const Integer Direction = Item->Next() != nullptr ? CompareRecords(RecBuf, Item->Next()->RecordData()) : -1;
    MoveSortedItem(Direction);
  }
  if (FCachedUpdates && !FLocalUpdate) {
    SetItemStatus(Item, TItemStatus::isAppended);
    SetItemUpdateResult(Item, TUpdateRecAction::urNone);
  }
  if (!OmitRecord(Item)) {
    ++FRecordCount;
  }
  ReorderItems(Item, TReorderMode::Insert);
}

void TMemData::InsertRecord(void *RecBuf) {
  if (!FCachedUpdates) {
    // The append hook runs before anything is linked, so an exception from it leaves the list and
    // the count unchanged.
    DoAppend();
  }
  AddRecord(RecBuf);
  if (FCachedUpdates && !FLocalUpdate) {
    auto *Entry = new TCacheItem;
    Entry->Item = CurrentItem;
    AddCacheItem(Entry);
  }
}

void TMemData::AppendRecord(void *RecBuf) {
  // At EOF InsertItem appends. With index fields set, the row still moves from the tail to its
  // sorted place.
  SetToEnd();
  InsertRecord(RecBuf);
}

// ---- Changing and removing items -------------------------------------------------------

void TMemData::PutRecord(void *RecBuf) {
  QN_ASSERT(CurrentItem != nullptr, u"Assertion failure");
  // New values can change whether the row is visible, so the stored verdict and the number cache
  // are both dropped. Callers must renumber if visibility changed.
  ClearRecNoCache();
  SetItemFilterResult(CurrentItem, TItemFilterState::fsNotChecked);
  BlockMan->PutRecord(CurrentItem, RecBuf);
}

void TMemData::RefreshRecord(void *RecBuf) {
  QN_ASSERT(CurrentItem != nullptr, u"Assertion failure");
  DeleteCacheItem(CurrentItem);
  SetItemStatus(CurrentItem, TItemStatus::isUnmodified);
  SetItemUpdateResult(CurrentItem, TUpdateRecAction::urNone);
  PutRecord(RecBuf);
}

void TMemData::HideIfOmitted(PItemHeader Item, bool WasVisible) {
  // A row that a change takes out of the filter leaves the count and the numbering.
  if (WasVisible && OmitRecord(Item)) {
    --FRecordCount;
    ReorderItems(Item, TReorderMode::Delete);
  }
}

// Runs the hook or records the cached change first, while the item still holds its old values. The
// new record is then stored, and the row is moved or hidden as its new values require.
void TMemData::UpdateRecord(void *RecBuf) {
  QN_ASSERT(CurrentItem != nullptr, u"Assertion failure");
  if (!FCachedUpdates) {
    DoUpdate();
  } else if (!FLocalUpdate) {
    RecordUpdate(CurrentItem);
  }
  FFilterUseRollBack = false;
  PItemHeader Item = CurrentItem;
  // A nonzero order shows that the row was numbered. Zero is ambiguous, because a visible row can
  // have raw order 0 with an offset of 1, so the omit rule is asked then.
  const bool WasVisible = Item->Order() != 0 || !OmitRecord(Item);
  Integer Direction = 0;
  if (IndexFieldCount() > 0) {
    // The comparison must come before PutRecord overwrites the old key. Changing an ascending key
    // from 5 to 8 gives a positive result, so the row moves towards the end. Zero means it keeps
    // its place.
    Direction = CompareRecords(RecBuf, Item->RecordData());
  }
  PutRecord(RecBuf);
  if (Direction != 0) {
    MoveSortedItem(Direction);
    ReorderItems(nullptr, TReorderMode::All);
  } else {
    HideIfOmitted(Item, WasVisible);
  }
}

void TMemData::PostRecord(void *RecBuf) {
  TFilterFunc Saved = std::move(FFilterFunc);
  // A moved-from function object has an unspecified value, so it is emptied explicitly. The filter
  // function then stays off during the post and is put back on both exits.
  FFilterFunc = nullptr;
  const Integer CountBefore = FRecordCount;
  try {
    TData::PostRecord(RecBuf);
  } catch (...) {
    FFilterFunc = std::move(Saved);
    throw;
  }
  FFilterFunc = std::move(Saved);
  if (CurrentItem != nullptr) {
    // A count that already changed during the post makes this false, so HideIfOmitted does not
    // subtract the row a second time.
    const bool WasVisible = FRecordCount == CountBefore;
    ResetFilterResult(CurrentItem);
    HideIfOmitted(CurrentItem, WasVisible);
  }
}

void TMemData::DeleteRecord() {
  if (CurrentItem == nullptr) {
    return;
  }
  // On the last loaded row more rows are requested first, so that a following row can become
  // current after the removal.
  if (CurrentItem->Next() == nullptr) {
    Fetch(false);
  }
  if (!FCachedUpdates) {
    EnsureRecordData(CurrentItem->RecordData(), false);
    // The delete hook runs before the row is unlinked, so if it throws the row remains.
    DoDelete();
    RemoveRecord();
  } else if (FLocalUpdate) {
    RemoveRecord();
  } else {
    RecordDelete();
  }
}

void TMemData::RemoveRecord() {
  if (CurrentItem == nullptr) {
    return;
  }
  if (FCachedUpdates) {
    const bool Appended = ItemStatus(CurrentItem) == TItemStatus::isAppended;
    PItemHeader Item = CurrentItem;
    // Reverting an appended row can already remove it and move the position. A different current
    // item shows that, and then just the renumbering is left to do.
    RevertRecord();
    if (Appended && CurrentItem != Item) {
      // The revert unlinked the row and adjusted the count.
      ReorderItems(CurrentItem, TReorderMode::Delete);
      return;
    }
  }
  // Visibility has to be read before unlinking, since the item is freed there. Afterwards
  // CurrentItem is the neighbour from which renumbering starts.
  const bool Visible = !OmitRecord(CurrentItem);
  UnlinkItem(CurrentItem);
  if (Visible) {
    --FRecordCount;
  }
  ReorderItems(CurrentItem, TReorderMode::Delete);
}

// The position passes to the next row, or to the previous one when the last row goes. Removing the
// sole row leaves BOF and EOF both set. Outside values and the rollback copy are released before
// the item itself.
void TMemData::UnlinkItem(PItemHeader Item) {
  if (Item == nullptr) {
    return;
  }
  PItemHeader Prev = Item->Prev();
  PItemHeader Next = Item->Next();
  if (Prev == nullptr && Next == nullptr) {
    FirstItem = LastItem = CurrentItem = nullptr;
    FBOF = true;
    FEOF = true;
  } else if (Prev == nullptr) {
    FirstItem = Next;
    Next->SetPrev(nullptr);
    if (CurrentItem == Item) {
      CurrentItem = Next;
    }
  } else if (Next == nullptr) {
    LastItem = Prev;
    Prev->SetNext(nullptr);
    if (CurrentItem == Item) {
      CurrentItem = Prev;
    }
  } else {
    Prev->SetNext(Next);
    Next->SetPrev(Prev);
    if (CurrentItem == Item) {
      CurrentItem = Next;
    }
  }
  ClearRecNoCache();
  // From here on bookmarks are checked by walking the list, because an old pointer may lead into a
  // released block.
  FRemovedItems = true;
  FreeComplexFields(Item->RecordData(), true);
  if (Item->Rollback() != nullptr) {
    FreeItemWithValues(Item->Rollback());
    Item->SetRollback(nullptr);
  }
  BlockMan->FreeItem(Item);
}

// ---- Record numbers --------------------------------------------------------------------

Integer TMemData::GetRecordNo() { return CurrentItem != nullptr ? CurrentItem->Order() + FRecordNoOffset : 0; }

// A record number is the raw order plus FRecordNoOffset. For a single change just one side of the
// list is renumbered, and a change near the front shifts the offset instead of touching all later
// rows. FRecordCount must already include the change for Insert and Delete, while All recounts it.
void TMemData::ReorderItems(PItemHeader Item, TReorderMode Mode) {
  ClearRecNoCache();
  if ((Item == nullptr && Mode != TReorderMode::All) || FirstItem == nullptr) {
    if (Mode == TReorderMode::All) {
      FRecordCount = 0;
    }
    UpdateClonedData();
    return;
  }
  bool Forward = true;
  if (Mode != TReorderMode::All) {
    Integer Reference;
    if (Item->Next() != nullptr) {
      Reference = Item->Next()->Order();
    } else if (Item->Prev() != nullptr) {
      Reference = Item->Prev()->Order();
    } else {
      Item->SetOrder(OmitRecord(Item) ? 0 : 1);
      FRecordNoOffset = 0;
      return;
    }
    const auto Half = static_cast<Integer>(static_cast<Cardinal>(FRecordCount + FRecordNoOffset) / 2);
    Forward = Half < Reference;
  } else {
    Item = FirstItem;
  }

  // Renumbering everything resets the offset to 0 before the first order is saved, so the old
  // value is kept. A raw order of 2 under offset -1 is saved as 1.
  const Integer OldOffset = FRecordNoOffset;
  if (Forward) {
    Integer No = 1;
    PItemHeader Before = Item->Prev();
    while (Before != nullptr && OmitRecord(Before)) {
      Before = Before->Prev();
    }
    if (Before != nullptr) {
      No = Before->Order() + 1;
    } else {
      FRecordNoOffset = 0;
    }
    // The first order is kept as record numbers (0 for rows hidden at that moment): raw
    // orders may be shifted by the offset.
    const bool SaveOrder = Mode == TReorderMode::All && !FOrderSaved;
    const Integer SavedOffset = OldOffset;
    Integer Visible = 0;
    for (PItemHeader I = Item; I != nullptr; I = I->Next()) {
      const bool Omitted = OmitRecord(I);
      if (SaveOrder) {
        I->SetSavedOrder(Omitted ? 0 : I->Order() + SavedOffset);
      }
      if (Omitted) {
        I->SetOrder(0);
      } else {
        I->SetOrder(No++);
        ++Visible;
      }
    }
    if (SaveOrder) {
      FOrderSaved = true;
    }
    if (Mode == TReorderMode::All) {
      FRecordCount = Visible;
    }
  } else {
    PItemHeader After = Item->Next();
    while (After != nullptr && OmitRecord(After)) {
      After = After->Next();
    }
    Integer No;
    if (After != nullptr) {
      No = After->Order() - 1;
      if (Mode == TReorderMode::Insert && !OmitRecord(Item)) {
        // Inserting before raw orders 1 to 5 gives the new row order 0 and raises the offset to 1.
        // The numbers then read 1 to 6 although the five later rows were not touched.
        ++FRecordNoOffset;
      } else if (Mode == TReorderMode::Delete) {
        // Hiding the first of orders 1 to 5 leaves 2 to 5 and lowers the offset to -1, so the
        // numbers read 1 to 4.
        --FRecordNoOffset;
      }
    } else {
      // With no visible row after the item, numbering counts down from the total, so the raw
      // orders are the record numbers and no offset is needed.
      No = FRecordCount;
      FRecordNoOffset = 0;
    }
    for (PItemHeader I = Item; I != nullptr; I = I->Prev()) {
      if (OmitRecord(I)) {
        I->SetOrder(0);
      } else {
        I->SetOrder(No--);
      }
    }
  }
  UpdateClonedData();
}

void TMemData::SetRecordNo(Integer Value) {
  if (FirstItem == nullptr || Value < 1) {
    return;
  }
  // An empty cache means it has not been built. When filled, it gives the row directly: number 3
  // is at index 2, and a number past its end moves to EOF.
  if (!FRecordNoCache->empty()) {
    if (static_cast<size_t>(Value) <= FRecordNoCache->size()) {
      CurrentItem = (*FRecordNoCache)[static_cast<size_t>(Value) - 1];
      FBOF = false;
      FEOF = false;
    } else {
      CurrentItem = nullptr;
      FEOF = true;
    }
    return;
  }
  PItemHeader Last = LastItem;
  while (Last != nullptr && OmitRecord(Last)) {
    Last = Last->Prev();
  }
  if (Last == nullptr) {
    return;
  }
  // A hidden row carries no number: the nearest visible one stands for it.
  PItemHeader Current = CurrentItem != nullptr ? CurrentItem : FirstItem;
  if (OmitRecord(Current)) {
    PItemHeader Near = Current;
    while (Near != nullptr && OmitRecord(Near)) {
      Near = Near->Next();
    }
    Current = Near != nullptr ? Near : Last;
  }
  const Int64 LastNo = Last->Order() + FRecordNoOffset;
  const Int64 CurrentNo = Current->Order() + FRecordNoOffset;
  const Int64 ToLast = std::llabs(LastNo - Value);
  const Int64 ToCurrent = std::llabs(CurrentNo - Value);
  PItemHeader Start;
  bool Forward;
  // Starts from whichever of the front, the last visible row and the current row is nearest. With
  // 100 rows and row 60 current, going to 70 compares distances 70, 30 and 10, and walks forward
  // from the current row. If no row carries the number, the position stays unchanged.
  if (Value < ToLast && Value < ToCurrent) {
    Start = FirstItem;
    Forward = true;
  } else if (ToLast < ToCurrent) {
    Start = Last;
    Forward = Value > LastNo;
  } else {
    Start = Current;
    Forward = Value > CurrentNo;
  }
  for (PItemHeader I = Start; I != nullptr;) {
    if (!OmitRecord(I) && I->Order() + FRecordNoOffset == Value) {
      CurrentItem = I;
      FBOF = false;
      FEOF = false;
      return;
    }
    if (Forward) {
      if (I->Next() == nullptr) {
        // The next pointer is read after this call because fetching may link more rows behind the
        // tail.
        Fetch(false);
      }
      I = I->Next();
    } else {
      I = I->Prev();
    }
  }
}

void TMemData::PrepareRecNoCache(Integer &Count) {
  if (FRecordNoCache->empty()) {
    for (PItemHeader I = FirstItem; I != nullptr; I = I->Next()) {
      // Takes stored verdicts without running the filters, so rows not yet checked are left out.
      // They must have been judged before, as renumbering does.
      if (ItemFilterResult(I) == TItemFilterState::fsNotOmitted) {
        FRecordNoCache->push_back(I);
      }
    }
  }
  Count = static_cast<Integer>(FRecordNoCache->size());
}

void TMemData::NumberFetchedItems(PItemHeader Item, bool NoCount, bool Backward) {
  if (Item == nullptr) {
    return;
  }
  ClearRecNoCache();
  if (!Backward) {
    // Numbering continues from the nearest visible row before the block. After order 50, three new
    // rows with the middle one hidden get 51, 0 and 52, and the count grows by 2 unless NoCount is
    // set.
    Integer No = 1;
    PItemHeader Before = Item->Prev();
    while (Before != nullptr && OmitRecord(Before)) {
      Before = Before->Prev();
    }
    if (Before != nullptr) {
      No = Before->Order() + 1;
    }
    for (PItemHeader I = Item; I != nullptr; I = I->Next()) {
      if (OmitRecord(I)) {
        I->SetOrder(0);
      } else {
        I->SetOrder(No++);
        if (!NoCount) {
          ++FRecordCount;
        }
      }
    }
  } else {
    // The caller must have given Item its order already. Counting down from 20, the visible rows
    // before it get 19, 18 and so on, and FRecordCount is not changed.
    Integer No = Item->Order();
    for (PItemHeader I = Item; I != nullptr; I = I->Prev()) {
      if (OmitRecord(I)) {
        I->SetOrder(0);
      } else {
        I->SetOrder(No--);
      }
    }
  }
}

// ---- Bookmarks -------------------------------------------------------------------------

bool TMemData::BookmarkItemUsable(const TRecBookmark *Bookmark) {
  if (Bookmark == nullptr || Bookmark->Item == nullptr || Bookmark->RefreshIteration != FRefreshIteration) {
    return false;
  }
  // Once rows have been removed, the block of a removed row may be gone: only an item
  // still in the list may be read. A clone does not see its source's removals.
  return (FRemovedItems || Cloned()) ? ItemIsValid(Bookmark->Item) : Bookmark->Item->Flag() == ItemInUseFlag;
}

void TMemData::GetBookmark(TRecBookmark &Bookmark) {
  Bookmark.RefreshIteration = FRefreshIteration;
  Bookmark.Item = CurrentItem;
  // Stores the record number including the offset, or -1 when no row is current.
  Bookmark.Order = CurrentItem != nullptr ? GetRecordNo() : -1;
}

void TMemData::SetToBookmark(const TRecBookmark *Bookmark) {
  if (BookmarkItemUsable(Bookmark) && SetToItem(Bookmark->Item)) {
    return;
  }
  TData::SetToBookmark(Bookmark);
}

// Accepts the stored number if it lies within the count, and otherwise tries the present order of
// a usable item. A hidden row's order of 0 passes that range test, so in filtered data the omit
// rule has the last word.
bool TMemData::BookmarkValid(const TRecBookmark *Bookmark) {
  if (Bookmark == nullptr) {
    return false;
  }
  const bool Usable = BookmarkItemUsable(Bookmark);
  bool Valid = Bookmark->Order != -1 && Bookmark->Order <= FRecordCount;
  if (!Valid && Usable) {
    const Integer Order = Bookmark->Item->Order();
    Valid = Order != -1 && Order <= FRecordCount;
  }
  if (Valid && IsFiltered() && Usable) {
    return !OmitRecord(Bookmark->Item);
  }
  return Valid;
}

Integer TMemData::CompareBookmarks(const TRecBookmark *Bookmark1, const TRecBookmark *Bookmark2) {
  if (Bookmark1 == nullptr || Bookmark2 == nullptr) {
    return TData::CompareBookmarks(Bookmark1, Bookmark2);
  }
  if (Bookmark1->RefreshIteration == Bookmark2->RefreshIteration && BookmarkItemUsable(Bookmark1) &&
      BookmarkItemUsable(Bookmark2)) {
    if (Bookmark1->Item == Bookmark2->Item) {
      return 0;
    }
    // The items' present orders are compared rather than the numbers stored in the bookmarks,
    // which may be outdated by later changes. Both share the same offset, so it can be left out.
    const Integer A = Bookmark1->Item->Order();
    const Integer B = Bookmark2->Item->Order();
    return A < B ? -1 : (A > B ? 1 : 0);
  }
  return TData::CompareBookmarks(Bookmark1, Bookmark2);
}

}  // namespace qn
