// TRkRecordSet: block fetch, linking and counting of fetched rows, and navigation with
// forward-only reading.
#include <cstring>
#include <mutex>

#include "base/BaseExceptions.h"
#include "convert/DBTypeInfos.h"
#include "rowstore/Blob.h"
#include "rowstore/Marshal.h"
#include "runtime/SysUtils.h"
#include "session/RkConnection.h"
#include "session/RkEncryptor.h"
#include "session/RkRecordSet.h"

namespace qn {

namespace {

// An inactive cursor and a fully read one count alike as having no more rows. Fetch then skips the
// block read, FetchBlock drops its fetch buffer, and FilterUpdated leaves the end flag alone.
bool CursorDone(TCursorState S) noexcept { return S == TCursorState::csInactive || S == TCursorState::csFetched; }

}  // namespace

// ---- Fetch -----------------------------------------------------------------------------

bool TRkRecordSet::Fetch(bool FetchBack) {
  std::unique_lock<std::recursive_mutex> Lock;
  if (FClonedDataList && !FClonedDataList->empty()) {
    if (std::recursive_mutex *Section = AcquireCloneSection()) {
      // The section comes back already locked, so adopt_lock only takes over the unlocking. The
      // guard is declared outside the if to hold the lock until Fetch returns or throws.
      Lock = std::unique_lock<std::recursive_mutex>(*Section, std::adopt_lock);
    }
  }
  if (Cloned()) {
    return static_cast<TRkRecordSet *>(FSourceData)->Fetch(FetchBack);
  }
  bool Result = false;
  if (!CursorDone(FCommand->GetCursorState())) {
    bool Cancel = false;
    DoBeforeFetch(Cancel);
    if (Cancel) {
      return false;
    }
    try {
      Result = FetchBlock(FetchBack);
    } catch (...) {
      // DoAfterFetch still runs when the fetch failed, so a before-fetch call is paired with an
      // after-fetch one. An exception from it is swallowed so that it cannot replace the fetch
      // error.
      try {
        DoAfterFetch();
      } catch (...) {  // NOLINT(bugprone-empty-catch): the fetch error is the one reported
      }
      // The flag for the reading direction is set before the rethrow, so a failed fetch leaves the
      // set at an end.
      if (FetchBack) {
        FBOF = true;
      } else {
        FEOF = true;
      }
      throw;
    }
    DoAfterFetch();
  }
  if (FCommand->GetCursorState() == TCursorState::csFetched && NeedUnPrepareAfterFetch()) {
    // The command type is saved because unpreparing may lose it, and put back afterwards so that
    // the command can be prepared again as the same kind.
    const TCommandType Type = FCommand->CommandType();
    InternalUnPrepare();
    FCommand->SetCommandType(Type);
    FPrepared = false;
  }
  return Result;
}

void TRkRecordSet::DoBeforeFetch(bool &Cancel) {
  if (FWaitForFetchBreak) {
    throw OperationCanceledException(u"Query opening was canceled during data fetching");
  }
  Cancel = false;
  if (FOnBeforeFetch) {
    FOnBeforeFetch(Cancel);
  }
  const TCursorState S = FCommand->GetCursorState();
  // Cancelling a running fetch marks the cursor as fetched, so later calls to Fetch see CursorDone
  // and read nothing more.
  if (Cancel && (S == TCursorState::csFetching || S == TCursorState::csFetchingAll)) {
    FCommand->SetCursorState(TCursorState::csFetched);
  }
}

void TRkRecordSet::DoAfterFetch() {
  if (FOnAfterFetch) {
    FOnAfterFetch();
  }
  UpdateClonedData();
}

// Takes the free slots of one block out of the free list that BlockMan keeps across blocks.
// Without this, FirstFree or a neighbour's link would still point into a block that is about to be
// freed or refilled.
void TRkRecordSet::UnlinkFreeSlots(PBlockHeader Block) {
  const size_t Count = Block->ItemCount();
  for (size_t I = 0; I < Count; ++I) {
    PItemHeader Item = BlockMan->Slot(Block, I);
    if (Item->Flag() != ItemFreeFlag) {
      continue;
    }
    PItemHeader Prev = Item->Prev();
    PItemHeader Next = Item->Next();
    if (Prev != nullptr) {
      // A free slot with no predecessor is either the head of the list or already unlinked, and
      // only the head may move FirstFree.
      Prev->SetNext(Next);
    } else if (BlockMan->FirstFree == Item) {
      BlockMan->FirstFree = Next;
    }
    if (Next != nullptr) {
      Next->SetPrev(Prev);
    }
    // Clearing both links makes a second pass over the slot harmless: it has no neighbours to
    // patch and is no longer FirstFree. FetchBlock relies on this when it unlinks a reused block
    // and later releases it.
    Item->SetPrev(nullptr);
    Item->SetNext(nullptr);
  }
}

void TRkRecordSet::FreeBlockComplexFields(PBlockHeader Block) {
  if (!HasComplexFields()) {
    return;
  }
  const size_t Count = Block->ItemCount();
  for (size_t I = 0; I < Count; ++I) {
    PItemHeader Item = BlockMan->Slot(Block, I);
    FreeComplexFields(Item->RecordData(), true);
    // The references are gone; a second release finds none.
    std::memset(Item->RecordData(), 0, size_t(FRecordSize));
  }
}

// Frees a block in a fixed order: field references first, then the free-list links, then the
// memory that holds both. Pass false for SlotsInitialised while the slot headers are unwritten,
// since their flags and links cannot be read yet.
void TRkRecordSet::ReleaseBlock(PBlockHeader Block, bool SlotsInitialised) {
  FreeBlockComplexFields(Block);
  if (SlotsInitialised) {
    UnlinkFreeSlots(Block);
  }
  BlockMan->FreeBlock(Block);
  ClearRecNoCache();
}

// Zeroes the record data before the fetch, so that if reading fails halfway,
// FreeBlockComplexFields finds empty references and not leftover bytes.
void TRkRecordSet::InitBlockComplexFields(PBlockHeader Block) {
  if (!HasComplexFields()) {
    return;
  }
  const size_t Count = Block->ItemCount();
  for (size_t I = 0; I < Count; ++I) {
    std::memset(BlockMan->Slot(Block, I)->RecordData(), 0, size_t(FRecordSize));
  }
}

// Fills one block and joins its rows to the list. It returns false when no rows came, when
// CanFetchBlock refuses, or when ProcessFetchError has dealt with the error; other errors are
// rethrown.
bool TRkRecordSet::FetchBlock(bool FetchBack) {
  if (FIsFetchingDataByKey) {
    return FetchSmartFetchBlock();
  }
  if (FCommand->GetCursorState() < TCursorState::csFetching) {
    FCommand->SetCursorState(TCursorState::csFetching);
  }
  if (!CanFetchBlock(FetchBack)) {
    return false;
  }
  // The row count is narrowed to a Word below, so 65535 is the largest block size that survives
  // the cast.
  QN_ASSERT(FFetchRows > 0 && FFetchRows <= 0xFFFF, u"Assertion failure");
  const auto Rows = static_cast<Word>(FFetchRows);
  PBlockHeader Block = nullptr;
  bool NewBlock = false;
  // Forward-only and single-block sets keep one block and overwrite it, while other sets add a
  // block for each fetch.
  const bool Reused = BlockMan->FirstBlock != nullptr && (FUniDirectional || IsSingleBlockFetch());
  if (Reused) {
    Block = BlockMan->FirstBlock;
    FreeBlockComplexFields(Block);
    UnlinkFreeSlots(Block);
    if (Block->ItemCount() != Rows) {
      BlockMan->ReAllocBlock(Block, Rows);
      NewBlock = true;
      // Reallocation may move the block, so item pointers into the old memory must not outlive it.
      FirstItem = nullptr;
      LastItem = nullptr;
      CurrentItem = nullptr;
    }
  } else {
    BlockMan->AllocBlock(Block, Rows);
    NewBlock = true;
  }
  if (NewBlock && FFetchBuffer == nullptr) {
    AllocFetchBuffer();
  }
  const bool SlotsInitialised = Reused && !NewBlock;
  InitBlockComplexFields(Block);
  // Remembered so that the catch below can restore the list as it was before this block was joined
  // to it.
  PItemHeader SavedFirst = FirstItem;
  PItemHeader SavedLast = LastItem;
  bool Result = false;
  try {
    FInFetching = true;
    FetchToBlock(Block, FetchBack, FLastRowsObtained);
    FInFetching = false;
    Result = FLastRowsObtained > 0;
    if (Result) {
      if (!FFetchToOuterBuffer || NewBlock) {
        LinkFetchedItems(Block, FLastRowsObtained, FetchBack, false);
      }
      ProcessFetchedBlock(Block, FetchBack);
      if (CursorDone(FCommand->GetCursorState())) {
        FreeFetchBuffer();
      }
    } else {
      if (Reused) {
        // The rows of a reused block are gone with it.
        FirstItem = LastItem = CurrentItem = nullptr;
      }
      ReleaseBlock(Block, SlotsInitialised);
      // Cleared so that an exception from the calls below does not make the catch release the same
      // block twice.
      Block = nullptr;
      FreeFetchBuffer();
      ProcessFetchEnd(FetchBack);
      if (BlockMan->FirstBlock == nullptr) {
        InitData();
      }
    }
  } catch (const std::exception &E) {
    FInFetching = false;
    if (Block != nullptr && BlockMan->FirstBlock != nullptr) {
      ReleaseBlock(Block, SlotsInitialised);
      if (Reused) {
        // The remembered rows lay in the freed block.
        SavedFirst = SavedLast = nullptr;
        CurrentItem = nullptr;
      }
      FirstItem = SavedFirst;
      LastItem = SavedLast;
      // If linking had already begun, the old end rows may point at rows of the released block.
      // Cutting the outer links takes those rows off the list.
      if (FirstItem != nullptr) {
        FirstItem->SetPrev(nullptr);
      }
      if (LastItem != nullptr) {
        LastItem->SetNext(nullptr);
      }
      if (BlockMan->FirstBlock == nullptr) {
        FirstItem = LastItem = CurrentItem = nullptr;
      }
    }
    if (!ProcessFetchError(E)) {
      throw;
    }
    return false;
  }
  return Result;
}

// Marks the first Rows slots as used and the rest as free, then chains and numbers the used ones.
// Rows must be at least 1, because the last row is taken from slot Rows - 1. A stand-alone block
// is chained only within itself and leaves the list, free list and counts untouched.
void TRkRecordSet::LinkFetchedItems(PBlockHeader Block, Integer Rows, bool FetchBack, bool StandAlone) {
  // Read before the slots are initialised: in a reused block the old first and last items are
  // among the slots about to be overwritten. Their orders are put back below so that numbering
  // carries on.
  const Integer FirstOrder = FirstItem != nullptr ? FirstItem->Order() : 0;
  const Integer LastOrder = LastItem != nullptr ? LastItem->Order() : 0;
  for (Integer I = 0; I < Rows; ++I) {
    PItemHeader Item = BlockMan->Slot(Block, size_t(I));
    Item->SetBlock(Block);
    Item->SetFlag(ItemInUseFlag);
    InitItem(Item);
  }
  for (size_t I = size_t(Rows); I < Block->ItemCount(); ++I) {
    PItemHeader Item = BlockMan->Slot(Block, I);
    Item->SetBlock(Block);
    Item->SetPrev(nullptr);
    Item->SetNext(nullptr);
    Item->SetRollback(nullptr);
    Item->SetFlag(ItemFreeFlag);
    SetItemStatus(Item, TItemStatus::isUnmodified);
    SetItemUpdateResult(Item, TUpdateRecAction::urNone);
    if (!StandAlone) {
      // Each unused slot is pushed on the front of the free list, so the highest slot of the block
      // ends up as FirstFree.
      Item->SetNext(BlockMan->FirstFree);
      if (BlockMan->FirstFree != nullptr) {
        BlockMan->FirstFree->SetPrev(Item);
      }
      BlockMan->FirstFree = Item;
    }
    if (HasComplexFields()) {
      FreeComplexFields(Item->RecordData(), true);
      std::memset(Item->RecordData(), 0, size_t(FRecordSize));
    }
  }
  Block->SetUsedItems(static_cast<Word>(Rows));
  PItemHeader NewFirst = BlockMan->Slot(Block, 0);
  PItemHeader NewLast = BlockMan->Slot(Block, size_t(Rows - 1));
  if (StandAlone) {
    for (Integer I = 0; I < Rows; ++I) {
      PItemHeader Item = BlockMan->Slot(Block, size_t(I));
      Item->SetPrev(I > 0 ? BlockMan->Slot(Block, size_t(I - 1)) : nullptr);
      Item->SetNext(I + 1 < Rows ? BlockMan->Slot(Block, size_t(I + 1)) : nullptr);
    }
    DecryptRows(NewFirst, NewLast);
    UpdateCachedBuffer(NewFirst, NewLast);
    return;
  }
  if (!FetchBack) {
    if (FUniDirectional || FirstItem == nullptr) {
      FirstItem = NewFirst;
    }
    if (LastItem != nullptr) {
      LastItem->SetOrder(LastOrder);
    }
    for (Integer I = 0; I < Rows; ++I) {
      PItemHeader Item = BlockMan->Slot(Block, size_t(I));
      if (LastItem != nullptr) {
        // Numbering continues from the old last row even when its slot is being reused. With three
        // slots and a last order of 3, slot 0 gets 4, slot 1 gets 5, and slot 2, the old last item
        // itself, gets 6.
        Item->SetOrder(LastItem->Order() + 1);
        // When a reused block comes back short, the old last item may now be a free slot whose
        // Next belongs to the free list, so it must not be overwritten.
        if (LastItem->Flag() != ItemFreeFlag) {
          LastItem->SetNext(Item);
        }
      } else {
        Item->SetOrder(1);
      }
      Item->SetPrev(LastItem);
      Item->SetNext(nullptr);
      LastItem = Item;
    }
  } else {
    if (LastItem == nullptr) {
      LastItem = NewLast;
    }
    if (FirstItem != nullptr) {
      FirstItem->SetOrder(FirstOrder);
    }
    // Walks from the last slot to the first, putting each row in front of the list. With a first
    // order of 11 and three rows, slots 2, 1 and 0 get 10, 9 and 8.
    for (Integer I = Rows - 1; I >= 0; --I) {
      PItemHeader Item = BlockMan->Slot(Block, size_t(I));
      if (FirstItem != nullptr && FirstItem != Item) {
        Item->SetOrder(FirstItem->Order() - 1);
        FirstItem->SetPrev(Item);
        Item->SetNext(FirstItem);
      } else {
        // With no rows linked yet, the last slot takes the record count as its order and the rows
        // before it count down from there.
        Item->SetOrder(FRecordCount);
        Item->SetNext(nullptr);
      }
      Item->SetPrev(nullptr);
      FirstItem = Item;
    }
  }
  // Refilling a reused block can link its last slot round to its first. Cutting both outer ends
  // turns that ring back into a plain list.
  FirstItem->SetPrev(nullptr);
  LastItem->SetNext(nullptr);
  // Decryption follows the Next links, so it has to come after the chaining, and it comes before
  // the cached buffer is updated and a filter numbers the rows.
  DecryptRows(NewFirst, NewLast);
  UpdateCachedBuffer(NewFirst, NewLast);
  CountFetchedRows(Block, Rows, FetchBack);
  if (!FetchBack) {
    if (!FNoCountData) {
      FRowsFetched += Rows;
    }
    // A block that is not full ends the counting. The flag is set only after this block was
    // counted, so blocks of 25, 25 and 7 rows give 57, and later forward fetches add nothing.
    if (Rows < Block->ItemCount()) {
      FNoCountData = true;
    }
  }
}

void TRkRecordSet::CountFetchedRows(PBlockHeader Block, Integer Rows, bool FetchBack) {
  // Under a filter the rows are numbered by NumberFetchedItems, starting at the end nearest the
  // old rows: slot 0 going forward, the last used slot going back.
  if (IsFiltered() && !FFetchAll) {
    PItemHeader From = BlockMan->Slot(Block, FetchBack ? size_t(Rows - 1) : 0);
    NumberFetchedItems(From, FNoCountData || FetchBack, FetchBack);
  } else if (!FetchBack && !FNoCountData) {
    FRecordCount += Rows;
  }
}

void TRkRecordSet::DecryptRows(PItemHeader First, PItemHeader Last) {
  if (FEncryptor == nullptr || FEncryptedFieldCount == 0) {
    return;
  }
  for (PItemHeader Item = First; Item != nullptr; Item = Item->Next()) {
    DecryptRecord(Item->RecordData());
    if (Item == Last) {
      break;
    }
  }
}

// Decrypts the fields of one record in place and notes the outcome of each. Null or empty values
// and fields without a decryptor are skipped with continue, which also bypasses the status update
// at the end of the loop.
void TRkRecordSet::DecryptRecord(void *RecBuf) {
  QN_ASSERT(FEncryptor != nullptr, u"Assertion failure");
  auto *Rec = static_cast<uint8_t *>(RecBuf);
  // Clears one state bit per encrypted field, rounded up to whole bytes: 9 fields take (9 + 7) / 8
  // = 2 bytes.
  std::memset(Rec + FEncryptStateOffset, 0, size_t((FEncryptedFieldCount + 7) / 8));
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I]);
    if (F == nullptr || !F->Decryptor() || GetNull(*F, RecBuf)) {
      continue;
    }
    const Word DataType = F->DataType();
    uint8_t *Value = Rec + F->DataOffset();
    // For these types the record holds a pointer to the value and not the value itself.
    if (DataType == dtExtAStr || DataType == dtExtWStr || DataType == dtExtVarBytes) {
      Value = static_cast<uint8_t *>(Marshal::ReadIntPtr(Value));
    }
    Cardinal Length = F->HasValueLen() ? Marshal::ReadUInt16(Rec, F->Offset()) : 0;
    TRkDecryptedDataType Status = TRkDecryptedDataType::ddtNonEncrypted;
    switch (DataType) {
      case dtAStr:
      case dtExtAStr:
        if (Length == 0 || Value == nullptr) {
          continue;
        }
        F->Decryptor()(Value, dtAStr, Length, Status);
        if (Status != TRkDecryptedDataType::ddtNonEncrypted) {
          Value[Length] = 0;
          Marshal::WriteUInt16(Rec + F->Offset(), static_cast<Word>(Length));
        }
        break;
      case dtWStr:
      case dtExtWStr:
        if (Length == 0 || Value == nullptr) {
          continue;
        }
        F->Decryptor()(Value, dtWStr, Length, Status);
        if (Status != TRkDecryptedDataType::ddtNonEncrypted) {
          // The decryptor takes the length in characters but returns it in bytes. A result of 10
          // bytes is stored as length 5, with the terminator at byte offset 10.
          Length /= 2;
          Marshal::WriteUInt16(Value + 2 * size_t(Length), 0);
          Marshal::WriteUInt16(Rec + F->Offset(), static_cast<Word>(Length));
        }
        break;
      case dtBytes:
      case dtVarBytes:
      case dtExtVarBytes:
        if (Length == 0 || Value == nullptr) {
          continue;
        }
        F->Decryptor()(Value, dtBytes, Length, Status);
        if (Status != TRkDecryptedDataType::ddtNonEncrypted) {
          Marshal::WriteUInt16(Rec + F->Offset(), static_cast<Word>(Length));
        }
        break;
      case dtBlob: {
        TBlob *Blob = GetBlob(*F, RecBuf);
        Length = Blob != nullptr ? Blob->GetSize() : 0;
        if (Length == 0) {
          continue;
        }
        F->Decryptor()(Blob, dtBlob, Length, Status);
        if (Status != TRkDecryptedDataType::ddtNonEncrypted && Length == 0) {
          Blob->GetData()->Clear();  // on the data itself: the rollback copy stays as it is
        }
        break;
      }
      case dtMemo:
      case dtWideMemo: {
        TBlob *Blob = GetBlob(*F, RecBuf);
        TBytes Bytes = Blob != nullptr ? Blob->AsBytes() : TBytes();
        Length = static_cast<Cardinal>(Blob != nullptr && Blob->IsUnicode() ? Bytes.size() / 2 : Bytes.size());
        if (Length == 0) {
          continue;
        }
        // The decryptor works on a copy of the text, so the blob changes only when the status says
        // that something was decrypted or failed. Blob cannot be null here, because a null one
        // gives length 0 and was skipped.
        F->Decryptor()(Bytes.data(), Blob->IsUnicode() ? dtWideMemo : dtMemo, Length, Status);
        if (Status != TRkDecryptedDataType::ddtNonEncrypted) {
          TRkBlobData *Data = Blob->GetData();
          Data->Clear();
          if (Length != 0) {
            Data->Write(0, Length, Bytes.data());
          }
        }
        break;
      }
      default: {
        const TDBTypeInfo *Info = DBTypeInfos().FindTypeInfo(F->DBType());
        throw Exception(u"Data type can't be encrypted: " + (Info != nullptr ? Info->Name() : IntToStr(DataType)));
      }
    }
    // A failed value with nothing left becomes null. A failed value that still has a length is
    // kept, but is not marked as decrypted.
    if (Status == TRkDecryptedDataType::ddtError && Length == 0) {
      SetNull(*F, RecBuf, true);
    } else {
      SetEncrypted(*F, RecBuf, Status == TRkDecryptedDataType::ddtDecrypted);
    }
  }
}

// ---- Navigation ------------------------------------------------------------------------

void TRkRecordSet::GetNextRecord(void *RecBuf) {
  if (GetEof()) {
    return;
  }
  if (FirstItem == nullptr && !Fetch(false)) {
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  PItemHeader Candidate = CurrentItem != nullptr ? CurrentItem->Next() : FirstItem;
  const bool OneBlock = FUniDirectional || IsSingleBlockFetch();
  for (;;) {
    while (Candidate == nullptr) {
      PItemHeader OldLast = LastItem;
      if (!Fetch(false)) {
        CurrentItem = nullptr;
        FEOF = true;
        return;
      }
      if (OneBlock) {
        FirstItem->SetPrev(nullptr);
        LastItem->SetNext(nullptr);
      }
      // In a list that grows, the old last row now links to the first new one. A forward-only set
      // has overwritten its block, so it starts again at FirstItem.
      Candidate = (OldLast == nullptr || FUniDirectional) ? FirstItem : OldLast->Next();
      if (Candidate == nullptr) {
        Candidate = FirstItem;
      }
    }
    if (!OmitRecord(Candidate)) {
      break;
    }
    Candidate = Candidate->Next();
  }
  CurrentItem = Candidate;
  FBOF = false;
  FEOF = false;
  if (RecBuf != nullptr) {
    BlockMan->GetRecord(CurrentItem, RecBuf);
  }
}

void TRkRecordSet::GetPriorRecord(void *RecBuf) {
  // A forward-only set keeps no earlier rows, so stepping back just reports the beginning.
  if (FUniDirectional) {
    FBOF = true;
    CurrentItem = nullptr;
    return;
  }
  if (!IsSingleBlockFetch()) {
    TMemData::GetPriorRecord(RecBuf);
    return;
  }
  if (GetBof()) {
    return;
  }
  if (LastItem == nullptr && !Fetch(true)) {
    CurrentItem = nullptr;
    FBOF = true;
    return;
  }
  PItemHeader Candidate = CurrentItem != nullptr ? CurrentItem->Prev() : LastItem;
  for (;;) {
    while (Candidate == nullptr) {
      PItemHeader OldFirst = FirstItem;
      if (!Fetch(true)) {
        CurrentItem = nullptr;
        FBOF = true;
        return;
      }
      FirstItem->SetPrev(nullptr);
      LastItem->SetNext(nullptr);
      // When the old first row has nothing before it after the fetch, as when its slot was
      // refilled and is first again, reading back resumes at the last row.
      Candidate = OldFirst != nullptr && OldFirst->Prev() != nullptr ? OldFirst->Prev() : LastItem;
    }
    if (!OmitRecord(Candidate)) {
      break;
    }
    Candidate = Candidate->Prev();
  }
  CurrentItem = Candidate;
  FBOF = false;
  FEOF = false;
  if (RecBuf != nullptr) {
    BlockMan->GetRecord(CurrentItem, RecBuf);
  }
}

void TRkRecordSet::DeleteRecord() {
  if (!FUniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  PItemHeader Item = CurrentItem;
  if (Item == nullptr) {
    return;
  }
  DoDelete();
  if (Item->Next() != nullptr) {
    const Integer Order = Item->Order();
    RemoveRecord();
    // A single remaining row takes over the deleted row's order. If rows 5 and 6 are left and 5 is
    // deleted, row 6 becomes 5.
    if (FirstItem != nullptr && FirstItem == LastItem) {
      FirstItem->SetOrder(Order);
    }
    return;
  }
  // The last row of the only block: the next block takes its slot.
  Item->SetOrder(Item->Order() - 1);
  if (FRecordCount > 0) {
    --FRecordCount;
  }
  const bool Got = Fetch(false);
  // FirstBlock is tested before Item is read, because a fetch that returns no rows may have freed
  // the block that holds it.
  if (!Got && BlockMan->FirstBlock != nullptr && Item->Flag() == ItemInUseFlag && CurrentItem == Item) {
    // Nothing came to overwrite it: the row is removed where it is.
    ++FRecordCount;
    RemoveRecord();
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  CurrentItem = FirstItem;
  if (CurrentItem == nullptr) {
    FEOF = true;
  }
}

// Drops the blocks that follow the current row's block in BlockMan's chain, or every block when
// there is no current row. The list then begins at the first row of the current block.
void TRkRecordSet::FreePrevBlocks() {
  if (CurrentItem != nullptr) {
    PBlockHeader Block = CurrentItem->Block();
    PItemHeader First = CurrentItem;
    while (First->Prev() != nullptr && First->Prev()->Block() == Block) {
      First = First->Prev();
    }
    while (Block->Next() != nullptr) {
      // The loop ends because releasing a block takes it out of the chain, which gives Block a new
      // Next each time.
      ReleaseBlock(Block->Next(), true);
    }
    FirstItem = First;
    // The old link pointed at a row in a block that has just been freed.
    FirstItem->SetPrev(nullptr);
  } else {
    while (BlockMan->FirstBlock != nullptr) {
      ReleaseBlock(BlockMan->FirstBlock, true);
    }
    FirstItem = nullptr;
    LastItem = nullptr;
  }
  ClearRecNoCache();
}

void TRkRecordSet::SortItems() {
  if (FOrderSaved || IndexFieldCount() > 0) {
    // Sorting covers only rows in memory, so the rest are fetched first when an order is in effect
    // or was saved.
    FetchAll();
  }
  TMemData::SortItems();
}

void TRkRecordSet::CheckIndexFieldsAllowed() {
  if (FUniDirectional) {
    throw Exception(u"IndexFieldNames must be empty when UniDirectional is True");
  }
}

void TRkRecordSet::InitSortColumn(TSortColumn &SortColumn) {
  TMemData::InitSortColumn(SortColumn);
  // The connection's default sort type replaces the one set by the base class, which stays in
  // place when there is no connection.
  if (TRkConnection *C = FCommand->GetConnection()) {
    SortColumn.SortType = C->DefaultSortType();
  }
}

void TRkRecordSet::FilterUpdated() {
  TMemData::FilterUpdated();
  // Rows not yet fetched may pass the new filter. While the end flag is set GetNextRecord can
  // return at once, so it is cleared as long as the cursor has more to read.
  if (FEOF && !CursorDone(FCommand->GetCursorState())) {
    FEOF = false;
  }
}

}  // namespace qn
