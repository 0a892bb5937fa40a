// TMemData: cached updates. Each changed row keeps its values from before the change in
// a separate rollback item; the entries list the changed rows in order of first change.
#include <cstring>

#include "rowstore/Blob.h"
#include "rowstore/Marshal.h"
#include "rowstore/MemDataStore.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// Records, cancels, applies and commits changes to rows held in memory, so that a set of edits can
// be applied later or dropped. RecordUpdate and RecordDelete enter the row in the chain and set
// its status; RevertRecord and CancelUpdates undo that through CancelItem and RollbackItem.
// ApplyUpdates hands pending rows to ApplyRecord and stores the resulting action on each row, and
// CommitUpdates then drops the entries whose action is urApplied. These steps share the Cache
// chain, and FCacheRemovals lets ApplyUpdates notice entries that vanish while a record is being
// applied.
constexpr TUpdateRecAction urApplied = TUpdateRecAction::urApplied;

}  // namespace

// ---- Entries ---------------------------------------------------------------------------

void TMemData::AddCacheItem(TCacheItem *Entry) noexcept {
  Entry->Next = nullptr;
  if (LastCacheItem != nullptr) {
    LastCacheItem->Next = Entry;
  } else {
    Cache = Entry;
  }
  LastCacheItem = Entry;
}

TCacheItem *TMemData::FindCacheItem(PItemHeader Item) const noexcept {
  for (TCacheItem *E = Cache; E != nullptr; E = E->Next) {
    if (E->Item == Item) {
      return E;
    }
  }
  return nullptr;
}

// Takes the entry off the chain without freeing it, and returns false if it isn't there. Prev
// trails one step behind, so removing the head moves Cache, and removing the tail moves
// LastCacheItem back, to null when it was the only entry.
bool TMemData::UnlinkCacheItem(TCacheItem *Entry) noexcept {
  TCacheItem *Prev = nullptr;
  for (TCacheItem *E = Cache; E != nullptr; Prev = E, E = E->Next) {
    if (E == Entry) {
      (Prev != nullptr ? Prev->Next : Cache) = E->Next;
      if (LastCacheItem == E) {
        LastCacheItem = Prev;
      }
      ++FCacheRemovals;
      return true;
    }
  }
  return false;
}

void TMemData::DeleteCacheItem(PItemHeader Item) {
  TCacheItem *E = FindCacheItem(Item);
  if (E != nullptr && UnlinkCacheItem(E)) {
    FreeCacheItem(E);
  }
}

// For items that still own their field values. RollbackItem and RestoreUpdates move the values to
// another record by a raw copy and call BlockMan->FreeItem directly, so the moved references
// aren't released twice.
void TMemData::FreeItemWithValues(PItemHeader Item) noexcept {
  try {
    FreeComplexFields(Item->RecordData(), true);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the item goes in every case
  }
  BlockMan->FreeItem(Item);
}

void TMemData::FreeCacheItem(TCacheItem *Entry) noexcept {
  if (Entry->Restore != nullptr) {
    FreeItemWithValues(Entry->Restore);
  }
  delete Entry;
}

// The record is copied as it stands, so both items then refer to the same blobs and other complex
// values; AddRefComplexFields accounts for the second holder.
PItemHeader TMemData::CopyToNewItem(PItemHeader Source) {
  PItemHeader Copy = NewItem();
  BlockMan->CopyRecord(Source, Copy);
  try {
    AddRefComplexFields(Copy->RecordData(), false);
  } catch (...) {
    BlockMan->FreeItem(Copy);
    throw;
  }
  return Copy;
}

// ---- Status queries --------------------------------------------------------------------

bool TMemData::GetUpdatesPending() {
  for (TCacheItem *E = Cache; E != nullptr; E = E->Next) {
    if (ItemUpdateResult(E->Item) != urApplied) {
      return true;
    }
  }
  return false;
}

TItemStatus TMemData::GetUpdateStatus() {
  return CurrentItem != nullptr ? ItemStatus(CurrentItem) : TItemStatus::isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem != nullptr ? ItemUpdateResult(CurrentItem) : TUpdateRecAction::urNone;
}

bool TMemData::HasUpdatedOrDeletedRecords() {
  for (TCacheItem *E = Cache; E != nullptr; E = E->Next) {
    const TItemStatus S = ItemStatus(E->Item);
    if ((S == TItemStatus::isUpdated || S == TItemStatus::isDeleted) && ItemUpdateResult(E->Item) != urApplied) {
      return true;
    }
  }
  return false;
}

void TMemData::SetCacheRecBuf(void *NewBuf, void *OldBuf) {
  FNewCacheRecBuf = NewBuf;
  FOldCacheRecBuf = OldBuf;
}

// ---- Recording changes -----------------------------------------------------------------

void TMemData::RecordUpdate(PItemHeader Item) {
  const TItemStatus Status = ItemStatus(Item);
  if (Status == TItemStatus::isUnmodified) {
    auto *Entry = new TCacheItem;
    Entry->Item = Item;
    AddCacheItem(Entry);
  }
  // A new row not yet applied stays isAppended, as it has no earlier values to go back to. An
  // appended row that has been applied becomes isUpdated and reuses its existing entry.
  if (!(Status == TItemStatus::isAppended && ItemUpdateResult(Item) != urApplied)) {
    SetItemStatus(Item, TItemStatus::isUpdated);
    // The copy is made once: a value 1 changed to 2 and then to 3 still rolls back to 1.
    if (Item->Rollback() == nullptr) {
      // The copy is taken from the record as it stands, so plain field values must not have been
      // changed yet.
      PItemHeader Copy = CopyToNewItem(Item);
      Item->SetRollback(Copy);
      // A blob being edited keeps its old value as its own rollback copy: the copy takes
      // that old value and the row keeps the new one.
      for (Integer I = 0; I < FFields->Count(); ++I) {
        TFieldDesc &F = *(*FFields)[I];
        if (!F.IsBlob() || F.HasParent() || F.FieldDescKind() == TFieldDescKind::fdkCalculated) {
          continue;
        }
        uint8_t *RowSlot = Item->RecordData() + F.DataOffset();
        uint8_t *CopySlot = Copy->RecordData() + F.DataOffset();
        auto *RowBlob = static_cast<TBlob *>(GetBlobFromBuf(RowSlot));
        auto *CopyBlob = static_cast<TBlob *>(GetBlobFromBuf(CopySlot));
        if (CopyBlob != nullptr && CopyBlob == RowBlob && CopyBlob->CanRollback()) {
          TBlob *Old = RowBlob->Clone(true);
          Marshal::WriteIntPtr(CopySlot, static_cast<TSharedObject *>(Old));
          RowBlob->Commit();
          RowBlob->Release();
        }
      }
    }
  }
  // A result left from an earlier apply no longer fits the changed row; urNone makes it pending
  // again.
  SetItemUpdateResult(Item, TUpdateRecAction::urNone);
}

void TMemData::RecordDelete() {
  PItemHeader Item = CurrentItem;
  switch (ItemStatus(Item)) {
    case TItemStatus::isDeleted:
      return;
    case TItemStatus::isUnmodified: {
      auto *Entry = new TCacheItem;
      Entry->Item = Item;
      AddCacheItem(Entry);
      SetItemStatus(Item, TItemStatus::isDeleted);
      SetItemUpdateResult(Item, TUpdateRecAction::urNone);
      break;
    }
    case TItemStatus::isAppended:
      // A row that was appended and not applied disappears together with its entry, since no
      // delete has to be applied for it.
      if (ItemUpdateResult(Item) != urApplied) {
        DeleteCacheItem(Item);
        UnlinkItem(Item);
        break;
      }
      [[fallthrough]];
    case TItemStatus::isUpdated:
      // Updated rows and appended rows already applied both get here, and only the former are
      // rolled back. The entry stays in the chain, so the delete is applied in its place, with the
      // values of the rollback copy.
      if (ItemStatus(Item) == TItemStatus::isUpdated) {
        RollbackItem(Item);
      }
      SetItemStatus(Item, TItemStatus::isDeleted);
      SetItemUpdateResult(Item, TUpdateRecAction::urNone);
      Item->SetOrder(0);
      break;
  }
  ResetFilterResult(CurrentItem);
  --FRecordCount;
  ReorderItems(CurrentItem, TReorderMode::Delete);
}

// Moves the values of the rollback copy back into the row, frees the copy and, with index fields
// set, returns the row to its sorted place.
void TMemData::RollbackItem(PItemHeader Item) {
  PItemHeader Copy = Item->Rollback();
  if (Copy == nullptr) {
    return;
  }
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    if (!F.IsBlob() || F.HasParent() || F.FieldDescKind() == TFieldDescKind::fdkCalculated) {
      continue;
    }
    uint8_t *RowSlot = Item->RecordData() + F.DataOffset();
    uint8_t *CopySlot = Copy->RecordData() + F.DataOffset();
    auto *RowBlob = static_cast<TBlob *>(GetBlobFromBuf(RowSlot));
    auto *CopyBlob = static_cast<TBlob *>(GetBlobFromBuf(CopySlot));
    if (RowBlob != nullptr && CopyBlob != nullptr && RowBlob != CopyBlob) {
      // The row's blob object (which others may hold) takes the old data.
      RowBlob->SetData(CopyBlob->GetData());
      // From here both slots name the row's blob, each with its own reference: FreeComplexFields
      // below drops the one of the row slot, and the one of the copy slot moves into the row with
      // CopyRecord.
      RowBlob->AddRef();
      Marshal::WriteIntPtr(CopySlot, static_cast<TSharedObject *>(RowBlob));
      CopyBlob->Release();
    }
  }
  // Has to be worked out before the row is overwritten. With 10 in the copy and 25 in the row, an
  // ascending index gives a negative result, and MoveItemSorted walks the item towards the front.
  const Integer Direction = IndexFieldCount() > 0 ? CompareRecords(Copy->RecordData(), Item->RecordData()) : 0;
  FreeComplexFields(Item->RecordData(), true);
  BlockMan->CopyRecord(Copy, Item);
  BlockMan->FreeItem(Copy);
  Item->SetRollback(nullptr);
  if (Direction != 0) {
    MoveItemSorted(Item, Direction);
  }
}

void TMemData::CancelItem(PItemHeader Item) {
  switch (ItemStatus(Item)) {
    case TItemStatus::isUnmodified:
      SetItemUpdateResult(Item, TUpdateRecAction::urNone);
      ResetFilterResult(Item);
      break;
    case TItemStatus::isUpdated:
      RollbackItem(Item);
      SetItemStatus(Item, TItemStatus::isUnmodified);
      SetItemUpdateResult(Item, TUpdateRecAction::urNone);
      ResetFilterResult(Item);
      break;
    case TItemStatus::isAppended: {
      // Asked while the item is still linked: an omitted row is not part of FRecordCount and must
      // not be taken off it.
      const bool Visible = !OmitRecord(Item);
      UnlinkItem(Item);
      if (Visible) {
        --FRecordCount;
      }
      break;
    }
    case TItemStatus::isDeleted:
      SetItemStatus(Item, TItemStatus::isUnmodified);
      SetItemUpdateResult(Item, TUpdateRecAction::urNone);
      ResetFilterResult(Item);
      ++FRecordCount;
      break;
  }
  DoCacheChanged();
}

void TMemData::RevertRecord() {
  TCacheItem *E = FindCacheItem(CurrentItem);
  if (E == nullptr) {
    return;
  }
  UnlinkCacheItem(E);
  PItemHeader Item = E->Item;
  FreeCacheItem(E);
  CancelItem(Item);
  // A row back from deletion or gone again changes the numbers of the others.
  ReorderItems(nullptr, TReorderMode::All);
}

void TMemData::CancelUpdates() {
  if (Cache == nullptr) {
    return;
  }
  DoCacheCanceled();
  while (Cache != nullptr) {
    TCacheItem *E = Cache;
    Cache = E->Next;
    ++FCacheRemovals;
    PItemHeader Item = E->Item;
    FreeCacheItem(E);
    CancelItem(Item);
  }
  LastCacheItem = nullptr;
  ReorderItems(nullptr, TReorderMode::All);
}

// ---- Applying --------------------------------------------------------------------------

bool TMemData::CacheItemListed(const TCacheItem *Entry) const noexcept {
  // Compares addresses only and doesn't read through Entry, so it can be asked about an entry that
  // may already have been deleted.
  for (const TCacheItem *E = Cache; E != nullptr; E = E->Next) {
    if (E == Entry) {
      return true;
    }
  }
  return false;
}

// Applies the rows whose kind is in UpdateRecKinds. ApplyRecord may lead to the data being closed,
// entries being removed or an exception, so the loop checks what is left before it touches the row
// or entry again. Applied entries stay in the chain until CommitUpdates removes them.
void TMemData::ApplyUpdates(TUpdateRecKinds UpdateRecKinds) {
  if (!FCachedUpdates) {
    return;
  }
  PItemHeader OldCurrent = CurrentItem;
  // Compared after each ApplyRecord: a changed value, or FActive gone false, means that the
  // entries and rows known here may no longer be touched.
  const Integer Refresh = FRefreshIteration;
  FInCacheProcessing = true;
  bool Moved = false;
  TCacheItem *Failing = nullptr;

  // Scratch buffers when the caller set none.
  std::vector<uint8_t> NewScratch;
  std::vector<uint8_t> OldScratch;
  void *NewBuf = FNewCacheRecBuf;
  void *OldBuf = FOldCacheRecBuf;
  if (NewBuf == nullptr) {
    NewScratch.resize(static_cast<size_t>(FRecordSize + FCalcRecordSize));
    NewBuf = NewScratch.data();
  }
  if (OldBuf == nullptr) {
    OldScratch.resize(static_cast<size_t>(FRecordSize + FCalcRecordSize));
    OldBuf = OldScratch.data();
  }
  auto NoLater = [](const TCacheItem *E, TItemStatus S) {
    for (const TCacheItem *X = E->Next; X != nullptr; X = X->Next) {
      if (ItemStatus(X->Item) == S) {
        return false;
      }
    }
    return true;
  };
  const auto Size = static_cast<size_t>(FRecordSize);

  try {
    TCacheItem *ChainStart = nullptr;
    TCacheItem *E = Cache;
    while (E != nullptr) {
      PItemHeader Row = E->Item;
      if (ItemUpdateResult(Row) == urApplied) {
        E = E->Next;
        continue;
      }
      CurrentItem = Row;
      FBOF = false;
      FEOF = false;
      // Stands unless ApplyRecord changes it, so a row whose kind is not in UpdateRecKinds is also
      // marked urFail and stays pending.
      TUpdateRecAction Action = TUpdateRecAction::urFail;
      TCacheItem *Following = E->Next;
      const Integer Removals = FCacheRemovals;
      Failing = E;
      switch (ItemStatus(Row)) {
        case TItemStatus::isUpdated:
          if (UpdateRecKinds.Contains(TUpdateRecKind::ukUpdate)) {
            std::memcpy(NewBuf, Row->RecordData(), Size);
            std::memcpy(OldBuf, Row->Rollback()->RecordData(), Size);
            ApplyRecord(TUpdateRecKind::ukUpdate, Action, NoLater(E, TItemStatus::isUpdated));
            // The chain is searched only if FCacheRemovals has changed, which keeps the usual case
            // cheap.
            if (FActive && FRefreshIteration == Refresh && Action != TUpdateRecAction::urSkip &&
                (Removals == FCacheRemovals || CacheItemListed(E))) {
              const Integer Direction = IndexFieldCount() > 0 ? CompareRecords(NewBuf, Row->RecordData()) : 0;
              BlockMan->PutRecord(Row, NewBuf);
              PItemHeader Rollback = Row->Rollback();
              // Keeps the base from before the first apply, for RestoreUpdates. For a value 1
              // changed to 2 and applied, Restore holds 1 and the rollback copy becomes 2;
              // changing it to 3 and applying again leaves Restore at 1.
              if (E->Restore == nullptr) {
                E->Restore = CopyToNewItem(Rollback);
              }
              // The applied values become the new base.
              FreeComplexFields(Rollback->RecordData(), true);
              BlockMan->CopyRecord(Row, Rollback);
              AddRefComplexFields(Rollback->RecordData(), false);
              if (Direction != 0) {
                MoveItemSorted(Row, Direction);
                Moved = true;
              }
            }
          }
          break;
        case TItemStatus::isAppended:
          if (UpdateRecKinds.Contains(TUpdateRecKind::ukInsert)) {
            std::memcpy(NewBuf, Row->RecordData(), Size);
            std::memcpy(OldBuf, Row->RecordData(), Size);
            ApplyRecord(TUpdateRecKind::ukInsert, Action, NoLater(E, TItemStatus::isAppended));
            if (FActive && FRefreshIteration == Refresh && (Removals == FCacheRemovals || CacheItemListed(E))) {
              const Integer Direction = IndexFieldCount() > 0 ? CompareRecords(NewBuf, Row->RecordData()) : 0;
              BlockMan->PutRecord(Row, NewBuf);
              if (Direction != 0) {
                MoveItemSorted(Row, Direction);
                Moved = true;
              }
            }
          }
          break;
        case TItemStatus::isDeleted:
          if (UpdateRecKinds.Contains(TUpdateRecKind::ukDelete)) {
            std::memcpy(NewBuf, Row->RecordData(), Size);
            std::memcpy(OldBuf, Row->RecordData(), Size);
            ApplyRecord(TUpdateRecKind::ukDelete, Action, NoLater(E, TItemStatus::isDeleted));
          }
          break;
        case TItemStatus::isUnmodified:
          QN_ASSERT(false, u"Assertion failure");
          break;
      }
      Failing = nullptr;
      if (!FActive || FRefreshIteration != Refresh) {
        // The handler closed the data: its entries are gone.
        Moved = false;
        break;
      }
      const bool Listed = Removals == FCacheRemovals || CacheItemListed(E);
      if (!Listed) {
        // The handler removed this entry; go on with the one after it if it is still there.
        if (ChainStart != nullptr && !CacheItemListed(ChainStart)) {
          ChainStart = nullptr;
        }
        E = (Following != nullptr && CacheItemListed(Following)) ? Following : Cache;
        continue;
      }
      if (Action != TUpdateRecAction::urSuspended) {
        // Gives the entries suspended before this one the same result. With A and B suspended and
        // C applied, ChainStart is A, and A and B become urApplied as well.
        for (TCacheItem *X = ChainStart; X != nullptr && X != E; X = X->Next) {
          SetItemUpdateResult(X->Item, Action);
        }
      }
      SetItemUpdateResult(Row, Action);
      if (Action == TUpdateRecAction::urRetry) {
        // A retry begins again at the first suspended entry, or with the same row if none is
        // suspended. These rows now hold urRetry, so the check at the top doesn't skip them.
        if (ChainStart != nullptr) {
          E = ChainStart;
        }
        continue;
      }
      if (Action == TUpdateRecAction::urSuspended) {
        if (ChainStart == nullptr) {
          ChainStart = E;
        }
      } else {
        ChainStart = nullptr;
      }
      E = E->Next;
    }
    DoAfterApplyUpdates();
  } catch (...) {
    FInCacheProcessing = false;
    // After a failure the cursor stays on the row being applied, provided its entry is still
    // listed; otherwise it returns to the earlier row, or to none if that row is gone.
    if (FActive && FRefreshIteration == Refresh && Failing != nullptr && CacheItemListed(Failing)) {
      CurrentItem = Failing->Item;
    } else if (FActive && FRefreshIteration == Refresh) {
      CurrentItem = (OldCurrent == nullptr || ItemIsValid(OldCurrent)) ? OldCurrent : nullptr;
    }
    throw;
  }
  FInCacheProcessing = false;
  if (!FActive || FRefreshIteration != Refresh) {
    return;
  }
  CurrentItem = (OldCurrent == nullptr || ItemIsValid(OldCurrent)) ? OldCurrent : nullptr;
  if (Moved) {
    ReorderItems(nullptr, TReorderMode::All);
  }
  DoCacheApplied();
}

void TMemData::CommitUpdates() {
  // Rows not applied by this call keep their entries, because the loop below settles only those
  // with urApplied.
  if (GetUpdatesPending()) {
    ApplyUpdates({TUpdateRecKind::ukUpdate, TUpdateRecKind::ukInsert, TUpdateRecKind::ukDelete});
  }
  FInCacheProcessing = true;
  bool Changed = false;
  try {
    TCacheItem *E = Cache;
    while (E != nullptr) {
      TCacheItem *Next = E->Next;
      PItemHeader Row = E->Item;
      if (ItemUpdateResult(Row) == urApplied) {
        UnlinkCacheItem(E);
        FreeCacheItem(E);
        if (Row->Rollback() != nullptr) {
          FreeItemWithValues(Row->Rollback());
          Row->SetRollback(nullptr);
        }
        if (ItemStatus(Row) == TItemStatus::isDeleted) {
          // FRecordCount is left alone, since RecordDelete has already lowered it.
          UnlinkItem(Row);
        } else {
          SetItemStatus(Row, TItemStatus::isUnmodified);
          SetItemUpdateResult(Row, TUpdateRecAction::urNone);
          ResetFilterResult(Row);
        }
        Changed = true;
      }
      E = Next;
    }
  } catch (...) {
    FInCacheProcessing = false;
    throw;
  }
  FInCacheProcessing = false;
  if (Changed) {
    ReorderItems(nullptr, TReorderMode::All);
  }
}

// Makes the listed changes pending again and puts back the base values that ApplyUpdates replaced.
// If 1 was changed to 2 and applied, the rollback copy goes from 2 back to 1 while the row keeps
// 2, so CancelUpdates would then bring back 1.
void TMemData::RestoreUpdates() {
  if (!FCachedUpdates) {
    return;
  }
  for (TCacheItem *E = Cache; E != nullptr; E = E->Next) {
    PItemHeader Row = E->Item;
    if (E->Restore != nullptr) {
      if (Row->Rollback() != nullptr) {
        FreeComplexFields(Row->Rollback()->RecordData(), true);
        BlockMan->CopyRecord(E->Restore, Row->Rollback());
        BlockMan->FreeItem(E->Restore);
      } else {
        Row->SetRollback(E->Restore);
      }
      E->Restore = nullptr;
    }
    SetItemUpdateResult(Row, TUpdateRecAction::urNone);
  }
}

}  // namespace qn
