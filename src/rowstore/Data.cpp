// TData: life of a data object, its fields, clones, events and the default record,
// navigation and cached-update operations.
#include "rowstore/Data.h"

#include <algorithm>

#include "rowstore/Blob.h"
#include "rowstore/Condition.h"
#include "rowstore/ObjectType.h"
#include "rowstore/StringHeap.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// TRecBufHolder: a temporary record buffer, freed on every path.
class TRecBufHolder {
 public:
  explicit TRecBufHolder(const TData &Data) : FBuf(Data.AllocRecBuf()) {}
  // FreeRecBuf gets only the pointer and knows no fields, so objects the record refers to need a
  // separate FreeComplexFields.
  ~TRecBufHolder() { TData::FreeRecBuf(FBuf); }
  TRecBufHolder(const TRecBufHolder &) = delete;
  TRecBufHolder &operator=(const TRecBufHolder &) = delete;
  void *Get() const noexcept { return FBuf; }

 private:
  void *FBuf;
};

}  // namespace

TData::TData() { CreateDataObjects(); }

TData::~TData() {
  // A clone that was never opened is still bound: it gives the shared objects back first.
  if (FSourceData != nullptr) {
    try {
      UnbindData();
    } catch (...) {  // NOLINT(bugprone-empty-catch): destruction goes on
    }
  }
  try {
    Close();
  } catch (...) {  // NOLINT(bugprone-empty-catch)
  }
  // Clones that closing left bound (not open ones) must not keep pointing at this data.
  while (FClonedDataList && !FClonedDataList->empty()) {
    try {
      // UnbindData takes the clone out of this same list, which is what brings the loop to its
      // end.
      FClonedDataList->back()->UnbindData();
    } catch (...) {
      FClonedDataList->pop_back();
    }
  }
  ClearFields();
  FreeDataObjects();
  FClonedDataList.reset();
  FCloneSection.reset();
}

// ---- Lifecycle -------------------------------------------------------------------------

void TData::CreateDataObjects() {
  // The members are overwritten without freeing what they held. That is right only where the old
  // objects belong to someone else by now: to the source after UnbindData, to Dest after MoveData.
  FFields = new TFieldDescs;
  FStringHeap = new TStringHeap;
  FConstraints = new TRkObjectList<TConstraint>;
  FFieldConstraints = new TRkObjectList<TFieldConstraint>;
  FFilterCondition = nullptr;
}

void TData::FreeDataObjects() {
  // A clone only borrows these objects, and deleting them would pull them from under the source
  // and its other clones.
  if (Cloned()) {
    return;
  }
  // Each pointer is cleared before its object is deleted, so code reached during the delete finds
  // nullptr rather than a dying object.
  TFieldDescs *Fields = FFields;
  FFields = nullptr;
  delete Fields;
  TStringHeap *Heap = FStringHeap;
  FStringHeap = nullptr;
  delete Heap;
  TRkObjectList<TConstraint> *Constraints = FConstraints;
  FConstraints = nullptr;
  delete Constraints;
  TRkObjectList<TFieldConstraint> *FieldConstraints = FFieldConstraints;
  FFieldConstraints = nullptr;
  delete FieldConstraints;
  TCondition *Filter = FFilterCondition;
  FFilterCondition = nullptr;
  delete Filter;
}

void TData::InitData() {
  // Both ends at once, with a count of 0, is the state of an empty result.
  FBOF = true;
  FEOF = true;
  FRecordCount = 0;
  FRecordNoOffset = 0;
}

void TData::FreeData() { InitData(); }

void TData::InternalOpen(bool) {}

void TData::Prepare() {
  InternalPrepare();
  // Set only after InternalPrepare has returned, so a failed prepare leaves the object unprepared.
  FPrepared = true;
}

void TData::UnPrepare() {
  if (!FPrepared) {
    return;
  }
  // Cleared first, so the object counts as unprepared even when a later step throws.
  FPrepared = false;
  if (FAutoInitFields) {
    ClearFields();
  }
  InternalUnPrepare();
}

void TData::FreeFilterExpression() {
  if (FFilterCondition != nullptr) {
    FFilterCondition->FreeExpression();
  }
}

void TData::Open() {
  if (FActive) {
    return;
  }
  try {
    InitData();
    InternalOpen(false);
    if (FFilterCondition != nullptr && !FFilterCondition->Text().empty()) {
      try {
        // Parsed after InternalOpen because names in the text are looked up among the fields,
        // which opening may have just built.
        FFilterCondition->CreateExpression();
      } catch (...) {
        // Needed in this inner handler only: here InternalOpen has succeeded and must be undone,
        // whereas a failure of InternalOpen itself skips InternalClose.
        InternalClose();
        throw;
      }
    }
  } catch (...) {
    FreeData();
    FreeFilterExpression();
    throw;
  }
  // Set last, so a failed Open leaves the object inactive and a following Close does not call
  // InternalClose.
  FActive = true;
}

void TData::Close() {
  auto Cleanup = [this]() {
    FActive = false;
    FreeData();
    if (FAutoInitFields && !FPrepared) {
      ClearFields();
    }
    FreeFilterExpression();
  };
  try {
    if (FActive) {
      // Clones go first because they share this object's fields, string heap and filter, which the
      // steps below take down.
      CloseClonedData();
      if (Cloned()) {
        // The rows belong to the source, so an active clone detaches instead of closing them. It
        // then has fresh objects of its own, and Cleanup no longer reaches the shared ones.
        UnbindData();
      } else {
        InternalClose();
      }
    }
  } catch (...) {
    Cleanup();
    throw;
  }
  Cleanup();
}

void TData::Reopen() {
  Close();
  Open();
}

// ---- Fields ----------------------------------------------------------------------------

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() const { return std::make_unique<TFieldDesc>(&DataClass()); }

void TData::InitFields() {
  // The order matters: the record layout needs the descriptors, and the flags of calculated fields
  // lie behind the record, at FRecordSize plus FCalcDataSize. The event comes last so that its
  // handler sees the finished layout.
  InternalInitFieldDescs();
  InitRecordSize();
  InitCalcDataSize();
  if (FOnFieldsChanged) {
    FOnFieldsChanged();
  }
}

void TData::ExplicitInitFields() { InitFields(); }

void TData::ClearFields() {
  // The field list of a clone belongs to its source.
  if (FFields == nullptr || Cloned()) {
    return;
  }
  FFields->Clear();
  if (FOnFieldsChanged) {
    FOnFieldsChanged();
  }
}

void TData::InternalInitFieldDescs() {
  if (FAutoInitFields) {
    // The event is held back while the old fields are cleared, so during InitFields the handler is
    // called once, with the new fields in place, and not for the empty list in between.
    TOnFieldsChanged Saved = std::move(FOnFieldsChanged);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    FOnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      FOnFieldsChanged = std::move(Saved);
      throw;
    }
    FOnFieldsChanged = std::move(Saved);
    CreateFieldDescs();
    if (FOnGetCachedFields) {
      // Runs before MakeNamesUnique, so names the handler brings in are made unique as well.
      FOnGetCachedFields();
    }
    FFields->MakeNamesUnique();
  }
  // Also done when the fields are not built automatically, since posting and cancelling rely on
  // the blob flag to skip the blob walk.
  CheckHasBlobFields();
  CheckHasComplexFields();
}

TFieldDesc *TData::FindField(StringView Name) const { return FFields->FindField(Name); }

TFieldDesc *TData::FieldByName(StringView Name) const { return FFields->FieldByName(Name); }

bool TData::HasFields(const TFieldTypeSet &FieldTypes) const {
  for (Integer I = 0; I < FFields->Count(); ++I) {
    const Word T = (*FFields)[I]->DataType();
    // The range test comes first because bitset::test throws for a position beyond 255.
    if (T <= 255 && FieldTypes.test(T)) {
      return true;
    }
  }
  return false;
}

bool TData::IsEqualDataType(const TFieldDesc &Field1, const TFieldDesc &Field2) const {
  return Field1.DataType() == Field2.DataType() &&
         (Field1.DataType() != dtBytes || Field1.Length() == Field2.Length()) && !Field1.IsBlob();
}

bool TData::CheckHasBlobFields() {
  FHasBlobFields = false;
  for (Integer I = 0; I < FFields->Count() && !FHasBlobFields; ++I) {
    FHasBlobFields = (*FFields)[I]->IsBlob();
  }
  return FHasBlobFields;
}

bool TData::CheckHasComplexFields() {
  FHasComplexFields = false;
  for (Integer I = 0; I < FFields->Count() && !FHasComplexFields; ++I) {
    FHasComplexFields = (*FFields)[I]->IsComplex();
  }
  return FHasComplexFields;
}

String TData::GetChildFieldName(Integer Index) const { return u"[" + IntToStr(Index) + u"]"; }

void TData::InitObjectFields(TObjectType *ObjectType, TFieldDesc *ParentField) {
  const Word Kind = ObjectType->DataType();
  const bool Composite = Kind == dtObject || Kind == dtObjectKind38;
  // An array gets one child per element, at most 100: Size 3 gives [0] to [2], Size 250 gives [0]
  // to [99]. With sparse arrays only [0] is made, and a composite has one child per attribute.
  const Integer ItemCount = (Composite || FSparseArrays) ? 1 : std::min<Integer>(ObjectType->Size(), 100);
  for (Integer A = 0; A < ObjectType->AttributeCount(); ++A) {
    TAttribute *Attr = ObjectType->Attributes(A);
    for (Integer J = 0; J < ItemCount; ++J) {
      std::unique_ptr<TFieldDesc> Owned = CreateFieldDesc();
      TFieldDesc *F = Owned.get();
      F->SetParentField(ParentField);
      if (Composite) {
        F->SetName(Attr->Name());
        // The actual name spells out the whole path: below a parent A, an attribute B becomes A.B,
        // and an array element becomes A[0].
        F->SetActualName(ParentField != nullptr ? ParentField->ActualName() + u"." + Attr->Name() : Attr->Name());
      } else {
        F->SetName(GetChildFieldName(J));
        F->SetActualName((ParentField != nullptr ? ParentField->ActualName() : String()) + GetChildFieldName(J));
      }
      F->SetDataType(Attr->DataType());
      F->SetSize(Attr->Size());
      F->SetFixed(Attr->Fixed());
      F->SetLength(Attr->Length());
      F->SetObjectType(Attr->ObjectType());
      // Taken before the descriptor is added, so it is the 1-based position in the list;
      // NullFlagOffset subtracts the 1 again.
      F->SetFieldNo(static_cast<Word>(FFields->Count() + 1));
      if (ParentField != nullptr) {
        F->SetReadOnly(ParentField->ReadOnly());
      }
      // The list takes ownership here, and F remains usable as the parent in the recursion.
      FFields->Add(std::move(Owned));
      // Descending right after the add puts the children directly behind their parent. A field
      // without an object type gets none.
      if ((F->DataType() == dtObject || F->DataType() == dtArray) && F->ObjectType() != nullptr) {
        InitObjectFields(F->ObjectType(), F);
      }
    }
  }
}

// ---- Clones ----------------------------------------------------------------------------

void TData::BindData(TData *Source) {
  // Gives up any active result first; with a null Source that is all that happens.
  Close();
  if (Source == nullptr) {
    return;
  }
  // Must run before FSourceData is set, because FreeDataObjects does nothing for a clone and the
  // own objects would leak.
  FreeDataObjects();
  // The pointers are shared, while the sizes, counts and flags are copies. Of these,
  // RefreshFromSourceData later renews only FBOF, FEOF and FRecordCount. FActive is not taken
  // over, so binding alone does not open the clone.
  FFields = Source->FFields;
  FStringHeap = Source->FStringHeap;
  FConstraints = Source->FConstraints;
  FFieldConstraints = Source->FFieldConstraints;
  FFilterCondition = Source->FFilterCondition;
  FPrepared = Source->FPrepared;
  FHasBlobFields = Source->FHasBlobFields;
  FHasComplexFields = Source->FHasComplexFields;
  FDataSize = Source->FDataSize;
  FRecordSize = Source->FRecordSize;
  FCalcDataSize = Source->FCalcDataSize;
  FCalcRecordSize = Source->FCalcRecordSize;
  FRecordNoOffset = Source->FRecordNoOffset;
  FRecordCount = Source->FRecordCount;
  FBOF = Source->FBOF;
  FEOF = Source->FEOF;
  FSourceData = Source;
  try {
    if (!Source->FClonedDataList) {
      Source->FClonedDataList = std::make_unique<std::vector<TData *>>();
    }
    Source->FClonedDataList->push_back(this);
  } catch (...) {
    // The source could not record this clone and would never refresh or close it, so the binding
    // is undone.
    UnbindData();
    throw;
  }
}

void TData::UnbindData() {
  if (FSourceData == nullptr) {
    return;
  }
  TData *Source = FSourceData;
  // Runs on success and on failure alike, so the object never keeps pointers into a source it has
  // left.
  auto Detach = [this]() {
    FSourceData = nullptr;
    CreateDataObjects();
  };
  try {
    if (Source->FClonedDataList) {
      auto &L = *Source->FClonedDataList;
      L.erase(std::remove(L.begin(), L.end(), this), L.end());
    }
  } catch (...) {
    Detach();
    throw;
  }
  Detach();
}

void TData::MoveData(TData &Dest) {
  // Binding is used only to hand the pointers over. Clearing FSourceData then turns Dest from a
  // clone into the owner, and taking it off the list stops refreshes from here.
  Dest.BindData(this);
  Dest.FSourceData = nullptr;
  if (FClonedDataList) {
    auto &L = *FClonedDataList;
    L.erase(std::remove(L.begin(), L.end(), &Dest), L.end());
  }
  CreateDataObjects();
}

void TData::UpdateClonedData() {
  if (!FClonedDataList) {
    return;
  }
  // A copy: a clone may unbind itself while it refreshes.
  const std::vector<TData *> Clones = *FClonedDataList;
  for (TData *C : Clones) {
    C->RefreshFromSourceData();
  }
}

void TData::NotifyClonedData() {
  if (!FClonedDataList) {
    return;
  }
  // Copied for the same reason as in UpdateClonedData: the list may change while the clones are
  // being notified.
  const std::vector<TData *> Clones = *FClonedDataList;
  for (TData *C : Clones) {
    C->NotifyFromSourceData();
  }
}

void TData::RefreshFromSourceData() {
  // Requires a bound clone, as FSourceData is used unchecked. The closing UpdateClonedData passes
  // the new state on to clones of this clone.
  FBOF = FSourceData->FBOF;
  FEOF = FSourceData->FEOF;
  FRecordCount = FSourceData->FRecordCount;
  UpdateClonedData();
}

void TData::NotifyFromSourceData() { RefreshFromSourceData(); }

std::recursive_mutex *TData::AcquireCloneSection() {
  if (!FClonedDataList || FClonedDataList->empty()) {
    return nullptr;
  }
  if (!FCloneSection) {
    FCloneSection = std::make_unique<std::recursive_mutex>();
  }
  // Returned locked, so the caller must release it; a nullptr result means that nothing was
  // locked. Being recursive, it can be entered again by the same thread while a clone closes.
  FCloneSection->lock();
  return FCloneSection.get();
}

void TData::CloseClonedData() {
  if (!FClonedDataList) {
    return;
  }
  std::recursive_mutex *Section = AcquireCloneSection();
  if (Section == nullptr) {
    return;
  }
  // The section is already held, so the guard adopts it and releases it on every way out,
  // exceptions included.
  std::unique_lock<std::recursive_mutex> Lock(*Section, std::adopt_lock);
  // From the last clone to the first; closing a clone takes it out of the list.
  const std::vector<TData *> Clones = *FClonedDataList;
  for (auto It = Clones.rbegin(); It != Clones.rend(); ++It) {
    TData *C = *It;
    // An OnClose handler stands in for Close, and closing the clone is then its job.
    if (C->FOnClose) {
      C->FOnClose();
    } else {
      C->Close();
    }
  }
}

// ---- Record hooks ----------------------------------------------------------------------

void TData::EnsureRecordData(void *, bool) {}

// Record access has no base behaviour: a class that holds rows overrides the operations it
// supports, and the others raise an error.
void TData::GetRecord(void *) { AbstractError(); }
void TData::GetNextRecord(void *) { AbstractError(); }
void TData::GetPriorRecord(void *) { AbstractError(); }
void TData::PutRecord(void *) { AbstractError(); }
void TData::AppendRecord(void *) { AbstractError(); }
void TData::InsertRecord(void *) { AbstractError(); }
void TData::UpdateRecord(void *) { AbstractError(); }
void TData::DeleteRecord() { AbstractError(); }

void TData::AppendBlankRecord() {
  TRecBufHolder Buf(*this);
  // AllocRecBuf returns uninitialised bytes, so this has to come before the record is used. The
  // buffer is freed on return, and AppendRecord must not keep the pointer.
  InitRecord(Buf.Get());
  AppendRecord(Buf.Get());
}

void TData::EditRecord(void *RecBuf) {
  TRecBufHolder Temp(*this);
  EnsureRecordData(RecBuf, false);
  // Gives the stored row its own copies of the complex values: Temp takes the row, gets new
  // objects, is filled from RecBuf and is written back. RecBuf keeps the former objects, so edits
  // to it do not reach the stored row. Blobs are left out by the false argument.
  GetRecord(Temp.Get());
  CreateComplexFields(Temp.Get(), false);
  CopyComplexFields(RecBuf, Temp.Get(), false);
  PutRecord(Temp.Get());
}

template <class TVisit>
void TData::ForEachBlob(void *RecBuf, TVisit Visit) {
  for (Integer I = 0; I < FFields->Count(); ++I) {
    TFieldDesc &F = *(*FFields)[I];
    // Child fields have no blob slot of their own to visit at top level, and a slot without an
    // object is skipped by the next test.
    if (F.IsBlob() && !F.HasParent() && F.FieldDescKind() != TFieldDescKind::fdkCalculated) {
      if (auto *Blob = static_cast<TBlob *>(GetBlobFromBuf(static_cast<uint8_t *>(RecBuf) + F.DataOffset()))) {
        Visit(*Blob);
      }
    }
  }
}

void TData::PostRecord(void *RecBuf) {
  TRecBufHolder Old(*this);
  FFilterUseRollBack = true;
  try {
    // Must be read before UpdateRecord overwrites the row, since Old is then the only way to the
    // complex objects the row held.
    GetRecord(Old.Get());
    UpdateRecord(RecBuf);
    if (FHasBlobFields) {
      ForEachBlob(RecBuf, [](TBlob &Blob) { Blob.Commit(); });
    }
    // Frees the copies EditRecord put into the row, and only after the update has gone through;
    // blobs are excluded.
    FreeComplexFields(Old.Get(), false);
  } catch (...) {
    // The flag covers just the posting, so both exits reset it; left on, it would affect filtering
    // afterwards.
    FFilterUseRollBack = false;
    throw;
  }
  FFilterUseRollBack = false;
}

void TData::CancelRecord(void *RecBuf) {
  if (FHasBlobFields) {
    // Blobs undo their changes themselves, whereas the other complex values are simply freed: the
    // stored row has its own copies from EditRecord.
    ForEachBlob(RecBuf, [](TBlob &Blob) { Blob.Cancel(); });
  }
  FreeComplexFields(RecBuf, false);
}

// ---- Navigation and bookmarks ----------------------------------------------------------

void TData::SetToBegin() {
  FBOF = true;
  FEOF = false;
}

void TData::SetToEnd() {
  FEOF = true;
  FBOF = false;
}

// Only Order is written. The base GetRecordNo returns -1, which BookmarkValid rejects and
// SetToBookmark ignores.
void TData::GetBookmark(TRecBookmark &Bookmark) { Bookmark.Order = GetRecordNo(); }

void TData::SetToBookmark(const TRecBookmark *Bookmark) {
  if (Bookmark != nullptr && Bookmark->Order != -1) {
    SetRecordNo(Bookmark->Order);
  }
}

bool TData::BookmarkValid(const TRecBookmark *Bookmark) { return Bookmark != nullptr && Bookmark->Order != -1; }

Integer TData::CompareBookmarks(const TRecBookmark *Bookmark1, const TRecBookmark *Bookmark2) {
  // A missing bookmark sorts after a present one, and two missing ones are equal. Otherwise the
  // record numbers decide: 3 against 7 gives -1.
  if (Bookmark1 == nullptr || Bookmark2 == nullptr) {
    if (Bookmark1 != nullptr) {
      return -1;
    }
    return Bookmark2 != nullptr ? 1 : 0;
  }
  if (Bookmark1->Order < Bookmark2->Order) {
    return -1;
  }
  return Bookmark1->Order > Bookmark2->Order ? 1 : 0;
}

// ---- Cached updates --------------------------------------------------------------------

void TData::SetCachedUpdates(bool Value) {
  if (Value == FCachedUpdates) {
    return;
  }
  if (!Value) {
    // Pending changes are dropped, not applied, and this happens while the mode is still on.
    CancelUpdates();
  }
  FCachedUpdates = Value;
  // Deleted rows are left out of the set, and a choice made earlier is overwritten whenever the
  // mode changes.
  SetFilterItemTypes({TItemStatus::isUnmodified, TItemStatus::isUpdated, TItemStatus::isAppended});
}

bool TData::IsFiltered() const noexcept {
  // A filter text counts only once it is parsed, so before Open has built the expression it does
  // not filter.
  return FCachedUpdates || static_cast<bool>(FFilterFunc) ||
         (FFilterCondition != nullptr && FFilterCondition->Expression() != nullptr) || static_cast<bool>(FFilterMDFunc);
}

void TData::ApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction &Action, bool LastItem) {
  // Without a handler, Action keeps the value the caller gave it.
  if (FOnApplyRecord) {
    FOnApplyRecord(UpdateKind, Action, LastItem);
  }
}

// ---- Events ----------------------------------------------------------------------------

void TData::DoAppend() {
  // Handlers are optional, and calling an empty std::function would throw, hence the test here and
  // in the events below.
  if (FOnAppend) {
    FOnAppend();
  }
}

void TData::DoDelete() {
  if (FOnDelete) {
    FOnDelete();
  }
}

void TData::DoUpdate() {
  if (FOnUpdate) {
    FOnUpdate();
  }
}

void TData::DoCacheChanged() {
  if (FOnCacheChanged) {
    FOnCacheChanged();
  }
}

void TData::DoCacheApplied() {
  if (FOnCacheApplied) {
    FOnCacheApplied();
  }
}

void TData::DoCacheCanceled() {
  if (FOnCacheCanceled) {
    FOnCacheCanceled();
  }
}

void TData::DoAfterApplyUpdates() {
  // Unlike the events above, this one is not virtual, so the handler is the only way to hook into
  // it.
  if (FAfterApplyUpdates) {
    FAfterApplyUpdates();
  }
}

}  // namespace qn
