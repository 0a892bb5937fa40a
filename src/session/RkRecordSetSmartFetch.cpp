// TRkRecordSet: smart fetch. The open describes the user's query (a variant that returns
// no rows), then reads the key fields of every row into the item list; the full rows come
// later, FetchRows at a time, from a query that selects them by their key values. Rows
// of such a query land in a stand-alone block and are merged into the items they match.
#include <cstring>
#include <vector>

#include "rowstore/Marshal.h"
#include "runtime/SysUtils.h"
#include "session/RkRecordSet.h"
#include "session/RkSQLGenerator.h"

namespace qn {

namespace {

// The fetch state is one byte inside the record, at FFetchStateOffset. A key-only record has the
// columns of the key query; the rest of its row is still to be fetched, and MergeDataByKey then
// marks it complete.
constexpr Byte FetchStateKeyOnly = 0;
constexpr Byte FetchStateComplete = 1;
// The window was released while a copy of the record still holds the row.
constexpr Byte FetchStateHeldByCopy = 2;
// The count of a reference slot with its first holder.
constexpr Byte RefCountFirst = 101;

bool IsDataField(const TFieldDesc &F) noexcept { return F.FieldDescKind() == TFieldDescKind::fdkData; }

// TSwapFields: another field list stands in for the record set's own for the scope, so
// that a result is described without touching the record layout.
class TSwapFields {
 public:
  // The pointer is taken by reference, so constructor and destructor change the owner's own
  // pointer. The destructor puts the saved list back also when describing the result throws.
  TSwapFields(TFieldDescs *&Slot, TFieldDescs *Other) noexcept : FSlot(Slot), FSaved(Slot) { FSlot = Other; }
  ~TSwapFields() { FSlot = FSaved; }
  TSwapFields(const TSwapFields &) = delete;
  TSwapFields &operator=(const TSwapFields &) = delete;

 private:
  TFieldDescs *&FSlot;
  TFieldDescs *FSaved;
};

}  // namespace

// ---- Record areas ----------------------------------------------------------------------

Byte TRkRecordSet::GetFetchState(const void *RecBuf) const noexcept {
  // Without smart fetch the state byte is not read. Such records, and a null buffer, count as
  // complete, so callers do not try to fetch them.
  if (FSmartFetchState == TSmartFetchState::sfNone || RecBuf == nullptr) {
    return FetchStateComplete;
  }
  return static_cast<const Byte *>(RecBuf)[FFetchStateOffset];
}

// Unlike GetFetchState this makes no check: the caller must pass a non-null record of a
// smart-fetch open.
void TRkRecordSet::SetFetchState(void *RecBuf, Byte Value) noexcept {
  static_cast<Byte *>(RecBuf)[FFetchStateOffset] = Value;
}

// The item's address is stored in the record bytes, so a copy of the record still leads back to
// the list item it was taken from. memcpy is used because the offset need not be aligned for a
// pointer.
void TRkRecordSet::SetRecordItem(void *RecBuf, PItemHeader Item) noexcept {
  std::memcpy(static_cast<Byte *>(RecBuf) + FItemPtrOffset, &Item, sizeof(Item));
}

PItemHeader TRkRecordSet::GetRecordItem(const void *RecBuf) const noexcept {
  PItemHeader Item = nullptr;
  std::memcpy(&Item, static_cast<const Byte *>(RecBuf) + FItemPtrOffset, sizeof(Item));
  return Item;
}

void TRkRecordSet::InitItem(PItemHeader Item) {
  TMemData::InitItem(Item);
  if (FSmartFetchState == TSmartFetchState::sfNone) {
    return;
  }
  void *RecBuf = Item->RecordData();
  if (FSmartFetchState == TSmartFetchState::sfKeyOnly) {
    SetFetchState(RecBuf, FetchStateKeyOnly);
    // Slot numbers start at 0, so a zero-filled record would claim the first slot; -1 says that no
    // count belongs to this record.
    const int32_t NoSlot = -1;
    std::memcpy(static_cast<Byte *>(RecBuf) + FRefCountOffset, &NoSlot, sizeof(NoSlot));
  }
  SetRecordItem(RecBuf, Item);
}

void TRkRecordSet::UnlinkItem(PItemHeader Item) {
  // The window start moves on while Next can still be read. Otherwise ReleaseLiveWindow would
  // later walk from an item that has left the list.
  if (Item != nullptr && Item == FFirstFetchedItem) {
    FFirstFetchedItem = Item->Next();
  }
  FHoles.erase(Item);
  // The hold is dropped before the base call, while the record can still be read. Slots are handed
  // out in the data-by-key phase, so the other phases have nothing to drop.
  if (Item != nullptr && FSmartFetchState == TSmartFetchState::sfDataByKey) {
    DropItemHold(Item->RecordData());
  }
  TMemData::UnlinkItem(Item);
}

void TRkRecordSet::PutRecord(void *RecBuf) {
  TMemData::PutRecord(RecBuf);
  // Whatever the base call leaves in the current item's record, its item pointer must name that
  // item: ReleaseRef and EnsureRecordFetched find the list item through it.
  if (FSmartFetchState != TSmartFetchState::sfNone && CurrentItem != nullptr) {
    SetRecordItem(CurrentItem->RecordData(), CurrentItem);
  }
}

void TRkRecordSet::FreeSmartFetchBlock() {
  if (FSmartFetchBlock != nullptr && BlockMan != nullptr) {
    BlockMan->FreeBlock(FSmartFetchBlock, true);
  }
  FSmartFetchBlock = nullptr;
}

// Frees the complex values that came with the full row. Fields received with the key query
// (implicitly prefetched) keep theirs, so the record can go on as a key-only one.
void TRkRecordSet::ReleaseRecordData(void *RecBuf) {
  if (!HasComplexFields()) {
    return;
  }
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I]);
    if (F == nullptr || !F->IsComplex() || F->ParentField() != nullptr || !IsDataField(*F) ||
        F->IsImplicityPrefetched()) {
      continue;
    }
    FreeComplexField(RecBuf, *F);
    // This record held the one reference the fetch gave it.
    Marshal::WriteIntPtr(static_cast<Byte *>(RecBuf) + F->DataOffset(), nullptr);
  }
}

// ---- Reference slots -------------------------------------------------------------------

int32_t TRkRecordSet::GetRefSlot(const void *RecBuf) const noexcept {
  int32_t Slot = -1;
  std::memcpy(&Slot, static_cast<const Byte *>(RecBuf) + FRefCountOffset, sizeof(Slot));
  return Slot;
}

void TRkRecordSet::SetRefSlot(void *RecBuf, int32_t Slot) noexcept {
  std::memcpy(static_cast<Byte *>(RecBuf) + FRefCountOffset, &Slot, sizeof(Slot));
}

// Reads the count for callers that just want to look: no smart fetch, a null buffer, slot -1 or a
// slot beyond the list give 0 instead of failing.
Integer TRkRecordSet::RefSlotCount(const void *RecBuf) const noexcept {
  if (FSmartFetchState == TSmartFetchState::sfNone || RecBuf == nullptr) {
    return 0;
  }
  const int32_t Slot = GetRefSlot(RecBuf);
  if (Slot < 0 || static_cast<size_t>(Slot) * 2 + 1 >= FItemRefCounts.size()) {
    return 0;
  }
  return FItemRefCounts[static_cast<size_t>(Slot) * 2 + 1];
}

// FItemRefCounts holds two bytes per slot: slot 3 has its in-use flag at index 6 and its count at
// index 7. The caller must set the count of the new slot. The resize can move the vector, so a
// reference to a count must not be kept across this call.
int32_t TRkRecordSet::AllocItemRefIndex() {
  const auto Slots = static_cast<Integer>(FItemRefCounts.size() / 2);
  Integer Found = -1;
  // The search begins at the slot freed last, or behind the one handed out last, so a run of
  // allocations does not scan from 0 again and again.
  for (Integer I = std::max<Integer>(FLastItemRefInd, 0); I < Slots; ++I) {
    if (FItemRefCounts[static_cast<size_t>(I) * 2] == 0) {
      Found = I;
      break;
    }
  }
  if (Found < 0) {
    Found = Slots;
    // The list grows by eight zeroed slots. With 16 bytes and all 8 slots taken, the new slot is
    // number 8 and the vector grows to 32 bytes.
    FItemRefCounts.resize(FItemRefCounts.size() + 2 * 8, 0);
  }
  FItemRefCounts[static_cast<size_t>(Found) * 2] = 1;
  FLastItemRefInd = Found + 1;
  return Found;
}

// Both bytes are cleared, since AllocItemRefIndex tests the flag and hands the slot on with its
// count as it stands. A slot outside the list, such as -1, is ignored.
void TRkRecordSet::FreeItemRefIndex(int32_t Slot) noexcept {
  if (Slot < 0 || static_cast<size_t>(Slot) * 2 + 1 >= FItemRefCounts.size()) {
    return;
  }
  FItemRefCounts[static_cast<size_t>(Slot) * 2] = 0;
  FItemRefCounts[static_cast<size_t>(Slot) * 2 + 1] = 0;
  FLastItemRefInd = Slot;
}

// Adds a holder of the record's values. In the data-by-key phase holders share one set of
// references and a count in the slot; in the other phases the references of the complex fields are
// raised directly.
void TRkRecordSet::AddRef(void *RecBuf) {
  if (FSmartFetchState != TSmartFetchState::sfDataByKey) {
    AddRefComplexFields(RecBuf, true);
    return;
  }
  const int32_t Slot = GetRefSlot(RecBuf);
  if (Slot < 0) {
    const int32_t New = AllocItemRefIndex();
    SetRefSlot(RecBuf, New);
    AddRefComplexFields(RecBuf, false);
    FItemRefCounts[static_cast<size_t>(New) * 2 + 1] = RefCountFirst;
    return;
  }
  Byte &Count = FItemRefCounts.at(static_cast<size_t>(Slot) * 2 + 1);
  // The count is a byte that starts at 101, so it can rise 154 times to 255. One more would wrap
  // to 0 and lose the holders.
  QN_ASSERT(Count < 0xFF, u"Assertion failure");
  ++Count;
}

// Takes one holder away. Either the list item shares the slot and this is the last holder, or the
// slot belongs to copies alone and this is the last of them, or others remain and the count just
// goes down. The record must have a slot and an item pointer.
void TRkRecordSet::ReleaseRef(void *RecBuf, bool IsResync, bool WithBlob) {
  if (FSmartFetchState != TSmartFetchState::sfDataByKey) {
    FreeComplexFields(RecBuf, WithBlob);
    return;
  }
  PItemHeader Item = GetRecordItem(RecBuf);
  const int32_t Slot = GetRefSlot(RecBuf);
  QN_ASSERT(Item != nullptr && Slot >= 0, u"Assertion failure");
  Byte &Count = FItemRefCounts.at(static_cast<size_t>(Slot) * 2 + 1);
  QN_ASSERT(Count >= RefCountFirst, u"Assertion failure");
  void *ItemRec = Item->RecordData();
  if (RecBuf != ItemRec && GetRefSlot(ItemRec) == Slot) {
    // A count of 101 while the item still has the slot means that ReleaseLiveWindow took the item
    // out of the count. On a resync this branch is not taken: the count falls to 100, the item
    // keeps its values, and the next AddRef brings it back to 101.
    if (Count == RefCountFirst && !IsResync) {
      // The last holder: the item gives its values up and the copy forgets them.
      ReleaseRecordData(ItemRec);
      FreeItemRefIndex(Slot);
      SetRefSlot(ItemRec, -1);
      SetRefSlot(RecBuf, -1);
      // Without its values the row is fetched again when next read.
      SetFetchState(ItemRec, FetchStateKeyOnly);
      SetFetchState(RecBuf, FetchStateKeyOnly);
      return;
    }
  } else if (Count == RefCountFirst) {
    // A slot of the copy's own: it holds real references.
    FreeComplexFields(RecBuf, WithBlob);
    FreeItemRefIndex(Slot);
    SetRefSlot(RecBuf, -1);
    return;
  }
  --Count;
}

// The list item itself lets go of its values, because it leaves the list or its row is to be
// fetched again. Right after a fetch the count is 101 and the values are freed; with one copy it
// is 102, falls to 101, and the copy keeps them.
void TRkRecordSet::DropItemHold(void *RecBuf) {
  const int32_t Slot = GetRefSlot(RecBuf);
  if (Slot < 0) {
    ReleaseRecordData(RecBuf);
    return;
  }
  Byte &Count = FItemRefCounts.at(static_cast<size_t>(Slot) * 2 + 1);
  // A released window's record (fetch state 2) no longer counts among the holders.
  const bool Released = GetFetchState(RecBuf) == FetchStateHeldByCopy;
  // A released item is not in the count, so at 101 a copy still needs the values, and they are
  // freed below that, at the 100 a resync leaves. An item that is counted frees them at 101, where
  // it is the one holder left.
  if (Released ? Count < RefCountFirst : Count <= RefCountFirst) {
    ReleaseRecordData(RecBuf);
    FreeItemRefIndex(Slot);
    SetRefSlot(RecBuf, -1);
    return;
  }
  // Copies still hold the values: the slot becomes theirs and frees them with the last.
  if (!Released) {
    --Count;
  }
  SetRefSlot(RecBuf, -1);
  // The pointers are cleared without freeing: the copies have the same ones and free them through
  // the slot.
  for (Integer I = 0; I < Fields().Count(); ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Fields()[I]);
    if (F != nullptr && F->IsComplex() && F->ParentField() == nullptr && IsDataField(*F) &&
        !F->IsImplicityPrefetched()) {
      Marshal::WriteIntPtr(static_cast<Byte *>(RecBuf) + F->DataOffset(), nullptr);
    }
  }
}

// ---- Opening ---------------------------------------------------------------------------

std::unique_ptr<TDASQLGenerator> TRkRecordSet::CreateSQLGenerator() { return nullptr; }

// The phases must run in this order. Describing comes first because the key fields are found from
// its field list; the key query selects those fields, and the by-key condition is built on them.
// The user's text is saved before it is first replaced, as the generator builds its queries from
// it.
void TRkRecordSet::OpenSmartFetch() {
  QN_ASSERT(!Prepared(), u"Assertion failure");
  // Nothing of an earlier open is reused: its fields and key may differ.
  FSmartFetchInfo.reset();
  FSmartFetchGenerator.reset();
  FDataFieldsWasSynchronized = false;
  FOriginalSQL = FCommand->UserSQL();
  FOriginalParamsCount = FCommand->Params().Count();
  try {
    FSmartFetchState = TSmartFetchState::sfMetaInfo;
    PrepareSmartFetchSQL(nullptr, 0);
    CheckFieldDescs();
    FSmartFetchState = TSmartFetchState::sfKeyOnly;
    PrepareSmartFetchSQL(nullptr, 0);
    ExecFetch(false);
    FSmartFetchState = TSmartFetchState::sfDataByKey;
    // A query the rows cannot be selected from by key fails here, before any row is read.
    // Until a window is fetched the command shows the user's query.
    PrepareDataByKeyInfo();
  } catch (...) {
    RestoreOriginalSQL();
    throw;
  }
}

// An empty FOriginalSQL means there is nothing to put back, so a second call does nothing.
void TRkRecordSet::RestoreOriginalSQL() {
  if (FOriginalSQL.empty()) {
    return;
  }
  RemoveSmartFetchParams();
  FCommand->SetSQLKeepingParams(FOriginalSQL);
  FOriginalSQL.clear();
}

void TRkRecordSet::RemoveSmartFetchParams() {
  TParamDescs &Params = FCommand->Params();
  TDAParamsInfo &Occurrences = FCommand->ParamsInfo();
  const Integer Saved = FSmartFetchInfo != nullptr ? FSmartFetchInfo->ParamsInfo.Count() : 0;
  if (FSmartFetchInfo != nullptr && FSmartFetchInfo->Generated) {
    for (Integer I = 0; I < Occurrences.Count();) {
      TDAParamInfo &Occ = *Occurrences.GetItem(I);
      if (I >= Saved || Occ.ParamRef != FSmartFetchInfo->ParamsInfo.GetItem(I)->ParamRef) {
        if (Occ.ParamRef != nullptr && Params.IndexOf(Occ.ParamRef) >= FOriginalParamsCount) {
          Params.Remove(Occ.ParamRef);
        }
        Occurrences.Delete(I);
        FSmartFetchInfo->Generated = false;
      } else {
        ++I;
      }
    }
  }
  // Whatever a failed step left behind the user's parameters goes too.
  while (Params.Count() > FOriginalParamsCount) {
    Params.Delete(Params.Count() - 1);
  }
}

// Puts the statement of the current phase into the command. FirstItem and Count matter in the
// data-by-key phase alone; the other phases pass null and 0. An empty statement, which the
// generator returns for a query it cannot rewrite, ends in the error at the bottom.
void TRkRecordSet::PrepareSmartFetchSQL(PItemHeader FirstItem, Integer Count) {
  if (!FSQLGenerator) {
    FSQLGenerator = CreateSQLGenerator();
  }
  QN_ASSERT(FSQLGenerator != nullptr, u"Assertion failure");
  if (!FSmartFetchInfo) {
    FSmartFetchInfo = std::make_unique<TSmartFetchInfo>();
  }
  switch (FSmartFetchState) {
    case TSmartFetchState::sfMetaInfo:
      FCommand->SetSQLKeepingParams(FSQLGenerator->GenerateSmartFetchMetaInfoSQL());
      break;
    case TSmartFetchState::sfKeyOnly: {
      // A key query supplied through the callback is taken as it is; an empty answer falls back to
      // the generated one.
      String SQL = FGetKeyValuesSQL ? FGetKeyValuesSQL() : String();
      if (SQL.empty()) {
        const TFieldDescArray Prefetched = FieldDescsByNames(FPrefetchedFields, true);
        SQL = FSQLGenerator->GenerateSmartFetchKeyOnlySQL(Prefetched);
      }
      FCommand->SetSQLKeepingParams(SQL);
      break;
    }
    case TSmartFetchState::sfDataByKey: {
      // The split text and its generator are built once per open and serve later windows too, so
      // just the parameters of an earlier window are taken out here.
      if (FSmartFetchGenerator) {
        RemoveSmartFetchParams();
      } else {
        PrepareDataByKeyInfo();
      }
      if (FirstItem == nullptr || Count == 0) {
        throw ESmartFetchError(u"There is no data to fetch");
      }
      const String SQL = FSmartFetchGenerator->GenerateSmartFetchDataByKeySQL(*FSmartFetchInfo, FCommand->ParamsInfo(),
                                                                              FirstItem, Count);
      FCommand->SetFinalSQL(SQL);
      FSmartFetchInfo->Generated = true;
      break;
    }
    case TSmartFetchState::sfNone:
      AssertFailed(u"Unknown smart fetch mode", __FILE__, __LINE__);
  }
  if (FCommand->SQL().empty()) {
    throw ESmartFetchError(u"Only SELECT statement is allowed");
  }
}

void TRkRecordSet::PrepareDataByKeyInfo() {
  FSmartFetchInfo->KeyFieldDescs.clear();
  GetKeyFieldDescs(FSmartFetchInfo->KeyFieldDescs, false);
  if (FSmartFetchInfo->KeyFieldDescs.empty()) {
    throw ESmartFetchError(u"Key fields not found");
  }
  // The user's text goes back first, so that the occurrences copied into the info have positions
  // in that text. PrepareSmartFetchDataByKeySQL splits the same text and shifts those positions.
  FCommand->SetSQLKeepingParams(FOriginalSQL);
  FSmartFetchInfo->ParamsInfo.Assign(FCommand->ParamsInfo());
  // Occurrences behind the key condition move to the end of the list: each names its
  // parameter, so that a text sent with its values still finds the right one.
  TParamDescs &Params = FCommand->Params();
  for (Integer I = 0; I < FSmartFetchInfo->ParamsInfo.Count() && I < Params.Count(); ++I) {
    TDAParamInfo &Occ = *FSmartFetchInfo->ParamsInfo.GetItem(I);
    if (Occ.ParamRef == nullptr) {
      Occ.ParamRef = Params.Items(I);
    }
  }
  // The info's occurrences point into this generator's text builders.
  std::unique_ptr<TDASQLGenerator> Generator = FSQLGenerator->CloneGenerator();
  Generator->PrepareSmartFetchDataByKeySQL(FCommand->SQL(), *FSmartFetchInfo);
  // Stored after the split has succeeded, since a set FSmartFetchGenerator tells
  // PrepareSmartFetchSQL that the info is ready.
  FSmartFetchGenerator = std::move(Generator);
}

// ---- Fields ----------------------------------------------------------------------------

void TRkRecordSet::CheckFieldDescs() {
  // The first phase builds the record layout; the two later ones map the columns of their results
  // onto that layout and leave it as it is.
  switch (FSmartFetchState) {
    case TSmartFetchState::sfNone:
      InitFields();
      return;
    case TSmartFetchState::sfMetaInfo:
      FDataFieldsWasSynchronized = false;
      InitFields();
      if (FFillExtFieldsInfo) {
        FFillExtFieldsInfo();
      } else {
        GetExtFieldsInfo(false);
      }
      // The key of the updating table is found through it.
      InitUpdatingTableIdx();
      return;
    case TSmartFetchState::sfKeyOnly:
      DescribeReceivedFields(true);
      return;
    case TSmartFetchState::sfDataByKey:
      // The windows of one open have the same select list, so the mapping is made with the first
      // window and kept.
      if (!FDataFieldsWasSynchronized) {
        DescribeReceivedFields(false);
        FDataFieldsWasSynchronized = true;
      }
      return;
  }
}

// The temporary descriptors end with this call, so nothing may keep a pointer to them: the sync
// methods take over column numbers, not descriptors.
void TRkRecordSet::DescribeReceivedFields(bool KeyOnly) {
  TFieldDescs Received;
  {
    TSwapFields Swap(FFields, &Received);
    CreateFieldDescs();
  }
  // The reader reads into the described fields, never into the temporary ones.
  ResetReceivedFields();
  if (KeyOnly) {
    SyncKeyFieldDescs(Received, Fields());
  } else {
    SyncDataFieldDescs(Received, Fields());
  }
}

void TRkRecordSet::AssignReceivedField(TRkFieldDesc &Field, TRkFieldDesc &Received) {
  Field.SetActualFieldNo(Received.ActualFieldNo());
}

namespace {

[[noreturn]] void FieldsDoNotCorrespond() {
  throw ESmartFetchError(u"Fields of received result set do not correspond to fields of source dataset");
}

bool SameField(const TRkFieldDesc &F, const TRkFieldDesc &R, bool CaseSensitive) {
  if (F.DBType() != R.DBType() || F.DBLength() != R.DBLength() || F.DBScale() != R.DBScale() ||
      F.DataType() != R.DataType()) {
    return false;
  }
  return CaseSensitive ? F.ActualName() == R.ActualName() : SameText(F.ActualName(), R.ActualName());
}

}  // namespace

// Columns are found by name, as the key query can bring them in another order than the layout has.
// Non-calculated fields first get column number -1, so a field the query does not bring has no
// column to be read from. With fields Id, Name and City and a query for Id, the other two stay at
// -1.
void TRkRecordSet::SyncKeyFieldDescs(TFieldDescs &Received, TFieldDescs &Target) {
  if (Received.Count() == 0) {
    throw ESmartFetchError(u"Key fields not found");
  }
  for (Integer I = 0; I < Target.Count(); ++I) {
    if (auto *F = dynamic_cast<TRkFieldDesc *>(Target[I])) {
      F->SetIsPrefetched(false);
      F->SetIsImplicityPrefetched(false);
      if (F->FieldDescKind() != TFieldDescKind::fdkCalculated) {
        F->SetActualFieldNo(-1);
      }
    }
  }
  const bool CaseSensitive = IsCaseSensitive();
  for (Integer I = 0; I < Received.Count(); ++I) {
    auto *R = dynamic_cast<TRkFieldDesc *>(Received[I]);
    if (R == nullptr || R->ParentField() != nullptr) {
      continue;
    }
    auto *F = dynamic_cast<TRkFieldDesc *>(Target.FindField(R->Name()));
    // A hidden column without a field of its name, or whose field belongs to another table or to
    // none, is passed over instead of failing the open.
    if (R->Hidden() && R->TableInfo() != nullptr &&
        (F == nullptr || F->TableInfo() == nullptr ||
         !SameText(F->TableInfo()->TableName(), R->TableInfo()->TableName()))) {
      continue;
    }
    if (F == nullptr) {
      throw ESmartFetchError(u"Key fields not found");
    }
    if (!SameField(*F, *R, CaseSensitive)) {
      FieldsDoNotCorrespond();
    }
    // Implicitly prefetched says that the key query brought the field; the other mark is added
    // when a list of prefetched fields was set. IsPrefetchedField reads both.
    F->SetIsPrefetched(!FPrefetchedFields.empty());
    F->SetIsImplicityPrefetched(true);
    AssignReceivedField(*F, *R);
  }
}

// Columns are matched by position: the by-key query is the user's query with a further condition,
// so its columns keep their order. Target may be longer, but not by data fields.
void TRkRecordSet::SyncDataFieldDescs(TFieldDescs &Received, TFieldDescs &Target) {
  if (Received.Count() > Target.Count()) {
    FieldsDoNotCorrespond();
  }
  const bool CaseSensitive = IsCaseSensitive();
  for (Integer I = 0; I < Target.Count(); ++I) {
    auto *F = dynamic_cast<TRkFieldDesc *>(Target[I]);
    if (I >= Received.Count()) {
      if (F != nullptr && IsDataField(*F)) {
        FieldsDoNotCorrespond();
      }
      continue;
    }
    auto *R = dynamic_cast<TRkFieldDesc *>(Received[I]);
    if (F == nullptr || R == nullptr || !SameField(*F, *R, CaseSensitive)) {
      FieldsDoNotCorrespond();
    }
    AssignReceivedField(*F, *R);
  }
}

// True when reading the field needs no fetch. Fields other than data fields do not wait for the
// server's row.
bool TRkRecordSet::IsPrefetchedField(TFieldDesc &Field) const {
  auto *F = dynamic_cast<TRkFieldDesc *>(&Field);
  if (F == nullptr || !IsDataField(*F)) {
    return true;
  }
  return F->IsPrefetched() || (F->IsImplicityPrefetched() && FNotFetchPrefetchedFields);
}

// ---- Fetching on demand ----------------------------------------------------------------

void TRkRecordSet::EnsureRecordData(void *RecBuf, bool) { EnsureRecordFetched(RecBuf, nullptr); }

// Loads the window around the record's row when the record is key-only; a null Field asks for the
// whole row. Calls made while a window is on its way return at once, so a fetch does not start
// another.
void TRkRecordSet::EnsureRecordFetched(void *RecBuf, TFieldDesc *Field) {
  if (FSmartFetchState != TSmartFetchState::sfDataByKey || FIsFetchingDataByKey || RecBuf == nullptr) {
    return;
  }
  if (Field != nullptr && IsPrefetchedField(*Field)) {
    return;
  }
  if (GetFetchState(RecBuf) != FetchStateKeyOnly) {
    return;
  }
  PItemHeader Item = GetRecordItem(RecBuf);
  if (Item == nullptr) {
    return;
  }
  // FetchWindowByKey moves Item to a neighbour when the row is gone, so the requested item is kept
  // for the comparisons below.
  const PItemHeader Requested = Item;
  bool Changed = false;
  FetchWindowByKey(Item, Changed);
  if (Item == nullptr) {
    throw ESmartFetchError(u"Record is not found");
  }
  if (RecBuf != Item->RecordData() && Item == Requested) {
    // A copy of the record (such as the current-record buffer) gives up what it held and
    // shares the fetched row's slot.
    if (GetRefSlot(RecBuf) >= 0) {
      ReleaseRef(RecBuf, false, true);
    }
    // AddRef comes before the copy, so the buffer takes over a slot that already counts it (101
    // becomes 102). What the buffer held had to be released earlier, because the copy overwrites
    // it.
    AddRef(Item->RecordData());
    std::memcpy(RecBuf, Item->RecordData(), static_cast<size_t>(FRecordSize));
    SetRecordItem(RecBuf, Item);
  }
  if (Changed && FOnDataChanged) {
    FOnDataChanged();
  }
  if (Item != Requested && !FPrefetchedFields.empty()) {
    throw ESmartFetchError(u"Record is not found");
  }
}

// The caller's Item may be replaced: if its row is gone it becomes a neighbour, and the result is
// false when no row is left.
bool TRkRecordSet::EnsureItemFetched(PItemHeader &Item) {
  if (Item == nullptr) {
    return false;
  }
  if (FSmartFetchState != TSmartFetchState::sfDataByKey || FIsFetchingDataByKey) {
    return true;
  }
  bool Changed = false;
  FetchWindowByKey(Item, Changed);
  if (Changed && FOnDataChanged) {
    FOnDataChanged();
  }
  return Item != nullptr;
}

void TRkRecordSet::RefreshByKey(PItemHeader &Item, Integer Count) {
  if (FSmartFetchState != TSmartFetchState::sfDataByKey || FIsFetchingDataByKey || Item == nullptr || Count <= 0) {
    return;
  }
  // The rows become key-only again and are fetched anew, window by window from Item.
  Integer N = 0;
  for (PItemHeader P = Item; P != nullptr && N < Count; P = P->Next(), ++N) {
    void *RecBuf = P->RecordData();
    if (GetFetchState(RecBuf) != FetchStateKeyOnly) {
      DropItemHold(RecBuf);
      SetFetchState(RecBuf, FetchStateKeyOnly);
    }
  }
  bool Changed = false;
  FetchWindowByKey(Item, Changed);
  Integer Seen = 0;
  // One window may not cover the rows that were reset. With FFetchRows 25 and 60 rows, windows are
  // asked for at rows 1, 26 and 51 if none is gone. P does not advance after a fetch, since it may
  // now be a neighbour and has to be looked at again.
  for (PItemHeader P = Item; P != nullptr && Seen < N;) {
    if (GetFetchState(P->RecordData()) == FetchStateKeyOnly) {
      FetchWindowByKey(P, Changed);
      continue;
    }
    P = P->Next();
    ++Seen;
  }
  if (Changed && FOnDataChanged) {
    FOnDataChanged();
  }
}

void TRkRecordSet::ReleaseLiveWindow() {
  PItemHeader P = FFirstFetchedItem;
  for (Integer I = 0; P != nullptr && I < FFetchRows; ++I) {
    void *RecBuf = P->RecordData();
    if (IsHole(P)) {
      // A deleted row is not on the server any more: it keeps what it held.
      P = P->Next();
      continue;
    }
    if (GetFetchState(RecBuf) != FetchStateComplete) {
      break;
    }
    const int32_t Slot = GetRefSlot(RecBuf);
    // With one copy the count goes from 102 to 101 and the copy is the holder that remains. The
    // item keeps its slot number, by which the copy's ReleaseRef finds that it must free the
    // item's values.
    if (Slot >= 0 && FItemRefCounts.at(static_cast<size_t>(Slot) * 2 + 1) > RefCountFirst) {
      // A copy still holds the row: the data stays until the copy lets go.
      --FItemRefCounts[static_cast<size_t>(Slot) * 2 + 1];
      SetFetchState(RecBuf, FetchStateHeldByCopy);
    } else {
      DropItemHold(RecBuf);
      SetFetchState(RecBuf, FetchStateKeyOnly);
    }
    P = P->Next();
  }
  FFirstFetchedItem = P;
}

// Fetches until Item stands on a row that has its data, or on nothing. One pass is enough unless
// the row of Item itself is gone: Item has then moved, and the neighbour may be key-only too.
void TRkRecordSet::FetchWindowByKey(PItemHeader &Item, bool &Changed) {
  while (Item != nullptr && GetFetchState(Item->RecordData()) == FetchStateKeyOnly) {
    if (FLiveBlockOnSmartFetch) {
      ReleaseLiveWindow();
    }
    // The window runs forward from Item and is filled up backward when the key-only rows run out.
    // With FFetchRows 25 and 10 key-only rows from Item on, up to 15 rows before it are added.
    const Integer Limit = std::max<Integer>(FFetchRows, 1);
    Integer Count = 0;
    for (PItemHeader P = Item; P != nullptr && Count < Limit && GetFetchState(P->RecordData()) == FetchStateKeyOnly;
         P = P->Next()) {
      ++Count;
    }
    PItemHeader Start = Item;
    while (Count < Limit && Start->Prev() != nullptr &&
           GetFetchState(Start->Prev()->RecordData()) == FetchStateKeyOnly) {
      Start = Start->Prev();
      ++Count;
    }
    // Set before the fetch, so that UnlinkItem can move it on if the first row of the window turns
    // out to be gone.
    FFirstFetchedItem = Start;
    FetchDataByKey(Start, Count);

    // Rows that did not come back are gone from the server: they leave the record set.
    bool Moved = false;
    PItemHeader RenumberFrom = nullptr;
    PItemHeader P = Start;
    for (Integer I = 0; I < Count && P != nullptr; ++I) {
      PItemHeader Next = P->Next();
      if (ItemStatus(P) == TItemStatus::isDeleted && ItemUpdateResult(P) == TUpdateRecAction::urApplied) {
        if (P == Item) {
          // Prev is a row that stays, since gone rows before this one are already unlinked. Next
          // may be gone as well; this branch then runs again for it.
          Item = Next != nullptr ? Next : P->Prev();
          Moved = true;
        }
        // With rows 2 and 3 of five gone, RenumberFrom goes from row 3 to row 4. Row 4 then
        // follows row 1 and gets order 2, and row 5 gets 3.
        if (RenumberFrom == nullptr || RenumberFrom == P) {
          RenumberFrom = Next;
        }
        const bool WasCurrent = CurrentItem == P;
        UnlinkItem(P);
        if (WasCurrent) {
          CurrentItem = Item;
        }
        if (FRecordCount > 0) {
          --FRecordCount;
        }
        Changed = true;
      }
      P = Next;
    }
    if (Changed && RenumberFrom != nullptr) {
      Integer Order = RenumberFrom->Prev() != nullptr ? RenumberFrom->Prev()->Order() + 1 : 1;
      for (PItemHeader R = RenumberFrom; R != nullptr; R = R->Next()) {
        R->SetOrder(Order++);
      }
      ClearRecNoCache();
    }
    if (!Moved) {
      return;
    }
  }
}

void TRkRecordSet::FetchDataByKey(PItemHeader FirstItem, Integer Count) {
  // The flag is set for the whole exchange, so values read on the way, such as the keys for the
  // condition, do not start another window.
  FIsFetchingDataByKey = true;
  if (FOnConnectRequest) {
    FOnConnectRequest();
  }
  auto Finish = [this] {
    FIsFetchingDataByKey = false;
    // The command shows the user's query between windows.
    RemoveSmartFetchParams();
    FCommand->SetSQLKeepingParams(FOriginalSQL);
    if (FOnDisconnectRequest) {
      FOnDisconnectRequest();
    }
  };
  try {
    CloseCommand();
    if (FSmartFetchBlock != nullptr) {
      FSmartFetchBlock->SetUsedItems(0);
    }
    PrepareSmartFetchSQL(FirstItem, Count);
    ExecFetch(false);
    MergeDataByKey(FirstItem, Count);
  } catch (...) {
    try {
      Finish();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the fetch failure is the one reported
    }
    throw;
  }
  // Called outside the try block, so an error in Finish is passed on and does not make it run
  // twice.
  Finish();
}

bool TRkRecordSet::FetchSmartFetchBlock() {
  if (FCommand->GetCursorState() < TCursorState::csFetching) {
    FCommand->SetCursorState(TCursorState::csFetching);
  }
  const auto Rows = static_cast<Word>(std::clamp<Integer>(FFetchRows, 1, 0xFFFF));
  // A block with fewer slots than a window needs is replaced; one that is large enough is used
  // again.
  if (FSmartFetchBlock != nullptr && FSmartFetchBlock->ItemCount() < Rows) {
    FreeSmartFetchBlock();
  }
  if (FSmartFetchBlock == nullptr) {
    BlockMan->AllocBlock(FSmartFetchBlock, Rows, true);
  }
  PBlockHeader Block = FSmartFetchBlock;
  const size_t Slots = Block->ItemCount();
  // Slots are zeroed so that nothing of an earlier window passes for a value of the new rows. The
  // links are null because these rows are not part of the item list.
  for (size_t I = 0; I < Slots; ++I) {
    PItemHeader Item = BlockMan->Slot(Block, I);
    Item->SetBlock(Block);
    Item->SetPrev(nullptr);
    Item->SetNext(nullptr);
    Item->SetFlag(ItemFreeFlag);
    std::memset(Item->RecordData(), 0, static_cast<size_t>(FRecordSize));
  }
  Integer Obtained = 0;
  FInFetching = true;
  try {
    FetchToBlock(Block, false, Obtained);
  } catch (...) {
    FInFetching = false;
    Block->SetUsedItems(static_cast<Word>(std::clamp<Integer>(Obtained, 0, Rows)));
    throw;
  }
  FInFetching = false;
  Obtained = std::clamp<Integer>(Obtained, 0, Rows);
  Block->SetUsedItems(static_cast<Word>(Obtained));
  for (Integer I = 0; I < Obtained; ++I) {
    PItemHeader Item = BlockMan->Slot(Block, static_cast<size_t>(I));
    Item->SetFlag(ItemInUseFlag);
    // Decryption comes before the merge, which compares the key values of these rows with those of
    // the list.
    if (FEncryptor != nullptr && FEncryptedFieldCount > 0) {
      DecryptRecord(Item->RecordData());
    }
  }
  FLastRowsObtained = Obtained;
  return Obtained > 0;
}

// Pairs items with received rows by key, since the server may send the rows in another order and
// may send fewer. Items without a row are marked here and taken out of the list by
// FetchWindowByKey.
void TRkRecordSet::MergeDataByKey(PItemHeader FirstItem, Integer Count) {
  PBlockHeader Block = FSmartFetchBlock;
  const Integer Used = Block != nullptr ? Block->UsedItems() : 0;
  std::vector<bool> Matched(static_cast<size_t>(Used), false);
  TFieldDescArray Keys;
  GetKeyFieldDescs(Keys, false);
  auto KeysEqual = [&](void *ItemRec, void *RowRec) {
    for (TFieldDesc *K : Keys) {
      // Two nulls are equal here, in line with the IS NULL that the by-key condition uses for a
      // null key value.
      const bool N1 = GetNull(*K, ItemRec);
      const bool N2 = GetNull(*K, RowRec);
      if (N1 || N2) {
        if (N1 != N2) {
          return false;
        }
        continue;
      }
      if (CompareFields(ItemRec, RowRec, *K, TCompareOptions{}, false) != 0) {
        return false;
      }
    }
    return true;
  };
  PItemHeader Item = FirstItem;
  for (Integer I = 0; I < Count && Item != nullptr; ++I, Item = Item->Next()) {
    void *ItemRec = Item->RecordData();
    if (Item->Flag() != ItemInUseFlag || GetFetchState(ItemRec) != FetchStateKeyOnly) {
      continue;
    }
    Integer Found = -1;
    // A row serves one item: of two items with the same key, each takes its own row if two came. A
    // window of 25 needs at most 625 comparisons.
    for (Integer R = 0; R < Used; ++R) {
      if (!Matched[static_cast<size_t>(R)] &&
          KeysEqual(ItemRec, BlockMan->Slot(Block, static_cast<size_t>(R))->RecordData())) {
        Found = R;
        break;
      }
    }
    if (Found < 0) {
      SetItemStatus(Item, TItemStatus::isDeleted);
      SetItemUpdateResult(Item, TUpdateRecAction::urApplied);
      SetItemFilterResult(Item, TItemFilterState::fsOmitted);
      continue;
    }
    Matched[static_cast<size_t>(Found)] = true;
    void *RowRec = BlockMan->Slot(Block, static_cast<size_t>(Found))->RecordData();
    // The key-only record's own values are freed before the full row, which brings them again, is
    // copied over them. The copy also replaces the fetch state, slot and item pointer, so these
    // are set again below.
    FreeComplexFields(ItemRec, true);
    std::memcpy(ItemRec, RowRec, static_cast<size_t>(FRecordSize));
    // The item owns the row's values now.
    std::memset(RowRec, 0, static_cast<size_t>(FRecordSize));
    Item->SetFlag(ItemInUseFlag);
    Item->SetRollback(nullptr);
    SetItemStatus(Item, TItemStatus::isUnmodified);
    SetItemUpdateResult(Item, TUpdateRecAction::urNone);
    SetItemFilterResult(Item, TItemFilterState::fsNotChecked);
    SetFetchState(ItemRec, FetchStateComplete);
    SetRecordItem(ItemRec, Item);
    // The item holds the row's values now (taken over from the block): its slot counts it.
    const int32_t Slot = AllocItemRefIndex();
    SetRefSlot(ItemRec, Slot);
    FItemRefCounts[static_cast<size_t>(Slot) * 2 + 1] = RefCountFirst;
  }
  // Rows that no item took still own their complex values, which must be freed before the bytes
  // are zeroed.
  for (Integer R = 0; R < Used; ++R) {
    if (!Matched[static_cast<size_t>(R)]) {
      void *RowRec = BlockMan->Slot(Block, static_cast<size_t>(R))->RecordData();
      FreeComplexFields(RowRec, true);
      std::memset(RowRec, 0, static_cast<size_t>(FRecordSize));
    }
  }
  if (Block != nullptr) {
    Block->SetUsedItems(0);
  }
}

}  // namespace qn
