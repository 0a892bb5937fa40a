/*
 * Keeps named items in lists and moves their data to and from a storage on demand. An entry can
 * start as a bare name; GetItem then creates the object and loads it through the list and the
 * storage, which ends in the InternalLoad of the concrete storage. Saving, deleting and renaming
 * take the same route. Items, lists and storages each have their own lock, and these are taken
 * again by nested calls. A storage builds each list on first access and frees it in Invalidate, so
 * pointers to listed items do not outlive that call.
 */
#include "keys/Storage.h"

#include <algorithm>

#include "keys/CRL.h"
#include "keys/Certificate.h"
#include "keys/Key.h"
#include "keys/User.h"
#include "nvbase/NvConsts.h"
#include "nvbase/NvUtils.h"
#include "runtime/ListError.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

using TGuard = TCriticalSectionGuard;

[[noreturn]] void RaiseNotFound(const String &Kind, const String &Name) {
  throw ENvError::CreateFmt(u"%s \"%s\" not found", {Kind, Name}, TNvErrorCode::seObjectNotFound);
}

}  // namespace

// ---- items ------------------------------------------------------------------------------

TNvStorageItem::TNvStorageItem(TNvStorageList *AStorageList) : FStorageList(AStorageList) {
  // The entry is pushed directly because Add checks the item's class, and the derived class does
  // not exist yet while this constructor runs.
  if (AStorageList != nullptr) {
    TGuard G(AStorageList->FLock);
    AStorageList->FList.push_back({String(), this});
  }
}

TNvStorageItem::~TNvStorageItem() {
  // The kinds free their own data in their destructors; here the entry only loses its object.
  try {
    // An entry still pointing here would later hand out or delete a dead object. Nothing may leave
    // the destructor, so exceptions are swallowed.
    SetStorageList(nullptr);
  } catch (...) {
  }
}

bool TNvStorageItem::Equals(const TNvStorageItem &Item) const { return IsSameKindAs(Item); }

void TNvStorageItem::Assign(const TNvStorageItem &Source) {
  if (&Source == this)
    return;
  if (!IsSameKindAs(Source))
    throw ENvError(TNvErrorCode::seAssignError);
  // The old data is freed first, which also clears the ready flag. The write-back below therefore
  // happens only if InternalAssign makes the item ready again.
  SetReady(false);
  InternalAssign(Source);
  SaveToStorage();
}

void TNvStorageItem::InternalAssign(const TNvStorageItem &) {}

std::unique_ptr<TNvStorageItem> TNvStorageItem::Clone() const {
  auto Copy = NewInstance();
  Copy->FItemName = FItemName;
  Copy->InternalAssign(*this);
  return Copy;
}

void TNvStorageItem::SetItemName(const String &Value) {
  if (Value == FItemName)
    return;
  // The list goes first: if it refuses the name as a duplicate, the exception leaves FItemName as
  // it was.
  if (FStorageList != nullptr)
    FStorageList->ChangeItemName(this, Value);
  FItemName = Value;
}

void TNvStorageItem::SetStorageList(TNvStorageList *Value) {
  if (Value == FStorageList)
    return;
  if (Value != nullptr) {
    // Add sets FStorageList itself and settles the entry in the former list, so nothing is left to
    // do here.
    Value->Add(this, true);
    return;
  }
  TGuard G(FLock);
  if (FStorageList != nullptr)
    FStorageList->ReleaseEntryObject(this);
  FStorageList = nullptr;
}

void TNvStorageItem::SetReady(bool Value) {
  TGuard G(FLock);
  if (Value == FReady)
    return;
  if (Value) {
    if (FStorageList == nullptr)
      throw ENvError(TNvErrorCode::seStorageNoSet);
    // While the flag is set, SaveToStorage does nothing, so values set by the loader are not
    // written straight back.
    FLoading = true;
    try {
      FStorageList->LoadItem(this);
    } catch (...) {
      FLoading = false;
      throw;
    }
    FLoading = false;
    // LoadItem returns quietly when the list has no storage, so only the flag set by the loader
    // proves that data arrived.
    if (!FReady)
      throw ENvError(TNvErrorCode::seStorageNoSet);
  } else {
    FreeData();
    FReady = false;
  }
}

void TNvStorageItem::CheckReady() { SetReady(true); }

void TNvStorageItem::SaveToStorage() {
  if (!FLoading && FReady && FStorageList != nullptr && !FItemName.empty())
    FStorageList->StoreItem(this);
}

AnsiString TNvStorageItem::ExtractPEMBody(AnsiStringView Text, AnsiStringView Label) {
  const AnsiString Begin = "-----BEGIN " + AnsiString(Label) + "-----";
  const AnsiString End = "-----END " + AnsiString(Label) + "-----";
  const auto B = Text.find(Begin);
  if (B == AnsiStringView::npos)
    return AnsiString();
  const auto Start = B + Begin.size();
  // The search starts behind the BEGIN line, so an END line earlier in the text is not taken.
  const auto E = Text.find(End, Start);
  if (E == AnsiStringView::npos)
    throw ENvError(TNvErrorCode::seUnexpectedEndStorageContent);
  AnsiStringView Body = Text.substr(Start, E - Start);
  const auto IsBlank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (!Body.empty() && IsBlank(Body.front()))
    Body.remove_prefix(1);
  while (!Body.empty() && IsBlank(Body.back()))
    Body.remove_suffix(1);
  return AnsiString(Body);
}

void TNvStorageItem::WriteWrappedLines(TBytes &Out, std::span<const uint8_t> Data, Integer LineWidth,
                                       bool ContinuationMark) {
  // A marked line needs room for one data byte and the backslash. With a PerLine of zero the loop
  // below would never advance.
  if (LineWidth < (ContinuationMark ? 2 : 1))
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  const size_t PerLine = static_cast<size_t>(ContinuationMark ? LineWidth - 1 : LineWidth);
  size_t Pos = 0;
  while (Pos < Data.size()) {
    const size_t N = std::min(PerLine, Data.size() - Pos);
    Out.insert(Out.end(), Data.begin() + static_cast<std::ptrdiff_t>(Pos),
               Data.begin() + static_cast<std::ptrdiff_t>(Pos + N));
    Pos += N;
    // The last line gets no backslash even when full, or a reader would join whatever follows. At
    // width 72, 142 bytes give two lines of 71 and only the first is marked.
    if (ContinuationMark && N == PerLine && Pos < Data.size())
      Out.push_back('\\');
    Out.push_back('\n');
  }
}

// ---- lists ------------------------------------------------------------------------------

TNvStorageList::TNvStorageList(TNvStorage *AStorage) : FStorage(AStorage) {}

TNvStorageList::~TNvStorageList() { FreeItemObjects(); }

// Frees the objects in memory only; the stored data is not touched.
void TNvStorageList::FreeItemObjects() {
  TGuard G(FLock);
  while (!FList.empty()) {
    TNvStorageItem *Obj = FList.back().Object;
    FList.pop_back();
    if (Obj != nullptr) {
      // With the list pointer cleared, the item's destructor finds nothing to detach and does not
      // come back into this list.
      Obj->FStorageList = nullptr;
      delete Obj;
    }
  }
}

void TNvStorageList::ReleaseEntryObject(TNvStorageItem *Item) {
  TGuard G(FLock);
  for (auto &E : FList)
    if (E.Object == Item)
      E.Object = nullptr;
}

Integer TNvStorageList::Count() {
  TGuard G(FLock);
  return static_cast<Integer>(FList.size());
}

// An empty name is accepted only in a list without a storage. The duplicate check goes through
// FindItem, which creates and loads a match that has no object yet, so a load error can surface
// here.
void TNvStorageList::CheckItemName(const String &Name, bool CheckDuplicate) {
  if (Name.empty()) {
    if (FStorage != nullptr)
      throw ENvError(TNvErrorCode::seObjNameMissing);
    return;
  }
  if (CheckDuplicate && FindItem(Name) != nullptr)
    throw ENvError(TNvErrorCode::seDuplicateObjName);
}

// The checks, the load and the store come before any change to the entries, so a failure in them
// leaves both lists as they were and Item with the caller.
void TNvStorageList::Add(TNvStorageItem *Item, bool CheckDuplicate) {
  if (Item == nullptr)
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  if (!IsItemClass(*Item))
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seInvalidObjectClass),
                              {ItemClassName(), NvClassName(typeid(*Item))}, TNvErrorCode::seInvalidObjectClass);
  Item->CheckCanEnterList();
  TGuard G(FLock);
  CheckItemName(Item->ItemName(), CheckDuplicate);
  // Item still points to its former list and loads from there. A detached item that is not ready
  // raises seStorageNoSet.
  Item->SetReady(true);
  StoreItem(Item);
  {
    TGuard GI(Item->FLock);
    if (TNvStorageList *Old = Item->FStorageList; Old != nullptr && Old != this) {
      TGuard GO(Old->FLock);
      for (auto &E : Old->FList) {
        if (E.Object == Item) {
          // One object cannot be owned by two lists, so the former list keeps its entry with a
          // clone while the original moves here.
          auto Copy = Item->Clone();
          Copy->FStorageList = Old;
          E.Object = Copy.release();
        }
      }
    } else if (Old == this) {
      // an item created in this list: its entry under the empty name is replaced below
      for (size_t I = 0; I < FList.size(); ++I) {
        if (FList[I].Object == Item) {
          FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(I));
          break;
        }
      }
    }
    Item->FStorageList = this;
  }
  FList.push_back({Item->ItemName(), Item});
}

void TNvStorageList::Remove(TNvStorageItem *Item) {
  if (Item == nullptr)
    return;
  TGuard G(FLock);
  for (size_t I = 0; I < FList.size(); ++I) {
    if (FList[I].Object == Item) {
      // The stored data goes first: if the storage refuses, for example because it is read-only,
      // the entry stays.
      DeleteItem(Item);
      FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(I));
      break;
    }
  }
  Item->FStorageList = nullptr;
}

void TNvStorageList::Clear() {
  TGuard G(FLock);
  while (!FList.empty()) {
    // Deleting works on an item object, so GetItem creates and loads one for an entry that is
    // still a bare name.
    TNvStorageItem *Item = GetItem(static_cast<Integer>(FList.size()) - 1);
    Remove(Item);
    delete Item;
  }
}

void TNvStorageList::Refresh() {
  // The lists of a memory storage hold the only copy of their items, so dropping and re-reading
  // them would lose everything.
  if (FStorage == nullptr || FStorage->IsMemoryStorage())
    return;
  // Item pointers handed out before a refresh are invalid from here on.
  FreeItemObjects();
  std::vector<std::pair<String, TNvStorageItem *>> Names;
  FStorage->GetNames(*this, Names);
  TGuard G(FLock);
  for (auto &[Name, Obj] : Names) {
    // An object delivered with its name belongs to the list from now on.
    if (Obj != nullptr)
      Obj->FStorageList = this;
    FList.push_back({Name, Obj});
  }
}

void TNvStorageList::Flush() {
  if (FStorage != nullptr)
    FStorage->Flush();
}

Integer TNvStorageList::IndexOf(const TNvStorageItem *Item) {
  TGuard G(FLock);
  for (size_t I = 0; I < FList.size(); ++I)
    if (FList[I].Object == Item)
      return static_cast<Integer>(I);
  return -1;
}

TNvStorageItem *TNvStorageList::GetItem(Integer Index) {
  TGuard G(FLock);
  if (Index < 0 || static_cast<size_t>(Index) >= FList.size())
    RaiseListIndexError(Index);
  auto &E = FList[static_cast<size_t>(Index)];
  if (E.Object != nullptr) {
    E.Object->FStorageList = this;
    return E.Object;
  }
  // The new item is created without a list and linked by hand, since the item constructor would
  // otherwise append a second entry.
  auto Fresh = NewItem();
  TNvStorageItem *Item = Fresh.release();
  Item->FStorageList = this;
  Item->FItemName = E.Name;
  // The entry owns the object before loading starts. If the load fails, the object stays there not
  // ready; a later GetItem returns it as it is, and CheckReady tries the load again.
  E.Object = Item;
  Item->FLoading = true;
  try {
    LoadItem(Item);
  } catch (...) {
    Item->FLoading = false;
    throw;
  }
  Item->FLoading = false;
  return Item;
}

TNvStorageItem *TNvStorageList::ObjectAt(Integer Index) {
  TGuard G(FLock);
  if (Index < 0 || static_cast<size_t>(Index) >= FList.size())
    RaiseListIndexError(Index);
  return FList[static_cast<size_t>(Index)].Object;
}

void TNvStorageList::SetItem(Integer Index, const TNvStorageItem &Value) {
  if (!IsItemClass(Value))
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seInvalidObjectClass),
                              {ItemClassName(), NvClassName(typeid(Value))}, TNvErrorCode::seInvalidObjectClass);
  // The data is copied into the existing object, so pointers to it stay valid and Value remains
  // the caller's.
  GetItem(Index)->Assign(Value);
}

TNvStorageItem *TNvStorageList::FindItem(const String &Name) {
  // GetItem takes the same lock again below, so the lock has to be re-entrant.
  TGuard G(FLock);
  for (size_t I = 0; I < FList.size(); ++I)
    if (AnsiSameText(FList[I].Name, Name))
      return GetItem(static_cast<Integer>(I));
  return nullptr;
}

TNvStorageItem *TNvStorageList::ItemByName(const String &Name) {
  TNvStorageItem *Item = FindItem(Name);
  if (Item == nullptr) {
    String Kind = ItemClassName();
    // Drops the class prefix for the message: "TNvKey" becomes "Key".
    RaiseNotFound(Kind.size() > 3 ? Kind.substr(3) : Kind, Name);
  }
  return Item;
}

void TNvStorageList::ChangeItemName(TNvStorageItem *Item, const String &NewName) {
  if (Item == nullptr)
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  TGuard G(FLock);
  CheckItemName(NewName, true);
  Integer Index = -1;
  for (size_t I = 0; I < FList.size(); ++I)
    if (FList[I].Object == Item)
      Index = static_cast<Integer>(I);
  // An item without an entry here gets one, and is stored under the new name if it has data.
  if (Index < 0) {
    if (Item->Ready()) {
      Item->FItemName = NewName;
      StoreItem(Item);
    }
    FList.push_back({NewName, Item});
    return;
  }
  if (!Item->ItemName().empty()) {
    // FItemName still holds the old name at this point, so the storage can see both; SetItemName
    // changes it after this method returns.
    RenameItem(Item, NewName, Item->Ready());
  } else if (Item->Ready()) {
    // An item that had no name is saved as new instead of renamed. The name is set first because
    // the storage receives only the item.
    Item->FItemName = NewName;
    StoreItem(Item);
  }
  // The entry changes only after the storage calls have succeeded.
  FList[static_cast<size_t>(Index)].Name = NewName;
}

std::vector<String> TNvStorageList::GetItemNames() {
  TGuard G(FLock);
  std::vector<String> Names;
  Names.reserve(FList.size());
  for (const auto &E : FList)
    Names.push_back(E.Name);
  return Names;
}

bool TNvStorageList::HasEqualItem(const TNvStorageItem &Item) {
  TGuard G(FLock);
  // Entries that are bare names are loaded one by one until a match is found, which can be slow on
  // a large storage.
  for (size_t I = 0; I < FList.size(); ++I)
    if (GetItem(static_cast<Integer>(I))->Equals(Item))
      return true;
  return false;
}

void TNvStorageList::StoreItem(TNvStorageItem *Item) {
  if (FStorage != nullptr && Item != nullptr)
    FStorage->SaveItem(Item);
}
void TNvStorageList::LoadItem(TNvStorageItem *Item) {
  if (FStorage != nullptr && Item != nullptr)
    FStorage->LoadItem(Item);
}
void TNvStorageList::DeleteItem(TNvStorageItem *Item) {
  if (FStorage != nullptr && Item != nullptr)
    FStorage->DeleteItem(Item);
}
void TNvStorageList::RenameItem(TNvStorageItem *Item, const String &NewName, bool Stored) {
  if (FStorage != nullptr && Item != nullptr)
    FStorage->RenameItem(Item, NewName, Stored);
}

std::unique_ptr<TNvStorageItem> TNvKeyList::NewItem() const { return std::make_unique<TNvKey>(); }
bool TNvKeyList::IsItemClass(const TNvStorageItem &Item) const {
  return dynamic_cast<const TNvKey *>(&Item) != nullptr;
}
// The cast relies on NewItem making TNvKey objects and on Add refusing other classes.
TNvKey *TNvKeyList::GetKey(Integer Index) { return static_cast<TNvKey *>(GetItem(Index)); }
void TNvKeyList::SetKey(Integer Index, const TNvKey &Value) { SetItem(Index, Value); }
TNvKey *TNvKeyList::FindKey(const String &Name) { return static_cast<TNvKey *>(FindItem(Name)); }
TNvKey *TNvKeyList::KeyByName(const String &Name) { return static_cast<TNvKey *>(ItemByName(Name)); }

std::unique_ptr<TNvStorageItem> TNvCRLList::NewItem() const { return std::make_unique<TNvCRL>(); }
bool TNvCRLList::IsItemClass(const TNvStorageItem &Item) const {
  return dynamic_cast<const TNvCRL *>(&Item) != nullptr;
}
TNvCRL *TNvCRLList::GetCRL(Integer Index) { return static_cast<TNvCRL *>(GetItem(Index)); }
void TNvCRLList::SetCRL(Integer Index, const TNvCRL &Value) { SetItem(Index, Value); }
TNvCRL *TNvCRLList::FindCRL(const String &Name) { return static_cast<TNvCRL *>(FindItem(Name)); }
TNvCRL *TNvCRLList::CRLByName(const String &Name) { return static_cast<TNvCRL *>(ItemByName(Name)); }

// ---- storages ---------------------------------------------------------------------------

TNvStorage::TNvStorage() = default;

TNvStorage::~TNvStorage() { Invalidate(); }

namespace {

template <typename TList>
void FreeList(std::unique_ptr<TList> &Field) {
  // Detaching first keeps the list from calling into the storage while its items are being
  // destroyed.
  if (Field) {
    Field->DetachStorage();
    Field.reset();
  }
}

template <typename TList>
TList &BuildList(TNvStorage *Storage, std::unique_ptr<TList> &Field) {
  if (!Field) {
    Field = std::make_unique<TList>(Storage);
    try {
      // Refresh calls back into GetNames, which takes the storage lock already held by the caller.
      Field->Refresh();
    } catch (...) {
      // the next access tries again
      FreeList(Field);
      throw;
    }
  }
  return *Field;
}

}  // namespace

// The reference is valid until the next Invalidate, which a change of the read-only switch also
// triggers.
TNvKeyList &TNvStorage::Keys() {
  TGuard G(FLock);
  return BuildList(this, FKeys);
}

TNvUserList &TNvStorage::Users() {
  TGuard G(FLock);
  return BuildList(this, FUsers);
}

TNvCertificateList &TNvStorage::Certificates() {
  TGuard G(FLock);
  return BuildList(this, FCertificates);
}

TNvCRLList &TNvStorage::CRLs() {
  TGuard G(FLock);
  return BuildList(this, FCRLs);
}

void TNvStorage::Invalidate() {
  TGuard G(FLock);
  FreeList(FKeys);
  FreeList(FUsers);
  FreeList(FCertificates);
  FreeList(FCRLs);
}

// Setting the current value again keeps the lists; a real change frees them together with their
// items.
void TNvStorage::SetReadOnly(bool Value) {
  if (Value == FReadOnly)
    return;
  FReadOnly = Value;
  Invalidate();
}

void TNvStorage::CheckReadOnly() const {
  if (FReadOnly)
    throw ENvError(TNvErrorCode::seChangingReadOnlyStorage);
}

void TNvStorage::LoadItem(TNvStorageItem *Item) {
  TGuard G(FLock);
  InternalLoad(Item);
}

void TNvStorage::SaveItem(TNvStorageItem *Item) {
  // The check comes before the lock and the operation, so a read-only storage is refused with
  // nothing changed. Loading and listing names have no such check.
  CheckReadOnly();
  TGuard G(FLock);
  InternalSave(Item);
}

void TNvStorage::DeleteItem(TNvStorageItem *Item) {
  CheckReadOnly();
  TGuard G(FLock);
  InternalDelete(Item);
}

void TNvStorage::RenameItem(TNvStorageItem *Item, const String &NewName, bool Stored) {
  CheckReadOnly();
  TGuard G(FLock);
  InternalRename(Item, NewName, Stored);
}

void TNvStorage::GetNames(const TNvStorageList &List, std::vector<std::pair<String, TNvStorageItem *>> &Names) {
  TGuard G(FLock);
  // InternalGetNames starts with an empty vector and only has to append.
  Names.clear();
  InternalGetNames(List, Names);
}

void TNvStorage::DeleteStorage() {
  CheckReadOnly();
  TGuard G(FLock);
  InternalDeleteStorage();
}

// The base has nothing buffered to write; it only raises on a read-only storage.
void TNvStorage::Flush() { CheckReadOnly(); }

// Frees the lists while the overrides of this class still exist; the call in the base destructor
// then finds nothing left.
TNvMemoryStorage::~TNvMemoryStorage() { Invalidate(); }

// Reached when an item without data is asked to load, as no copy exists outside the lists.
void TNvMemoryStorage::InternalLoad(TNvStorageItem *Item) { RaiseNotFound(Item->KindName(), Item->ItemName()); }

void TNvMemoryStorage::InternalDeleteStorage() {
  // DeleteStorage already holds the storage lock, which Keys takes again. Clear then removes and
  // frees the items of each list.
  Keys().Clear();
  Users().Clear();
  Certificates().Clear();
  CRLs().Clear();
}

}  // namespace qn
