// Storage items, their lazily loading name lists and the storages behind them.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "runtime/SyncObjs.h"
#include "runtime/System.h"

namespace qn {

class TNvStorage;
class TNvStorageList;

// TNvStorageItem: a named item (key, user, certificate, revocation list) of a storage list.
// Its data is loaded from the storage on first use and written back at each change while it
// is named, listed and ready.
class TNvStorageItem {
 public:
  // The item enters AStorageList under the empty name (no name check, no storage call).
  explicit TNvStorageItem(TNvStorageList *AStorageList = nullptr);
  virtual ~TNvStorageItem();
  TNvStorageItem(const TNvStorageItem &) = delete;
  TNvStorageItem &operator=(const TNvStorageItem &) = delete;

  // NewInstance: an empty, detached item of the same class.
  virtual std::unique_ptr<TNvStorageItem> NewInstance() const = 0;
  // KindName: the class name without its "TNv" prefix ("Key"), used in messages.
  virtual String KindName() const = 0;
  // IsSameKindAs: Other is of this item's class or derived from it.
  virtual bool IsSameKindAs(const TNvStorageItem &Other) const = 0;
  // Equals: Item is of this item's class (the kinds refine it).
  virtual bool Equals(const TNvStorageItem &Item) const;
  // Assign: the data of Source (an item of this class or a derived one), then the write-back.
  // Another class raises ENvError(seAssignError).
  void Assign(const TNvStorageItem &Source);
  // Clone: a detached copy with the same name and data.
  std::unique_ptr<TNvStorageItem> Clone() const;

  const String &ItemName() const { return FItemName; }
  virtual void SetItemName(const String &Value);
  TNvStorageList *StorageList() const { return FStorageList; }
  // SetStorageList: a list adds the item (with the duplicate check); null detaches it, its
  // entry keeping the name and its data staying in the storage.
  virtual void SetStorageList(TNvStorageList *Value);

  bool Ready() const { return FReady; }
  // SetReady: True loads the data through the list (ENvError seStorageNoSet when there is no
  // list or the storage did not fill it); False frees the data.
  void SetReady(bool Value);
  void CheckReady();

  // ExtractPEMBody: the text between the BEGIN and END lines of the block with Label,
  // trimmed; no BEGIN line gives empty text, no END line raises
  // ENvError(seUnexpectedEndStorageContent).
  static AnsiString ExtractPEMBody(AnsiStringView Text, AnsiStringView Label);
  // WriteWrappedLines: Data in lines of LineWidth bytes each ending with a line feed; with
  // ContinuationMark each full line holds LineWidth - 1 bytes and a backslash.
  static void WriteWrappedLines(TBytes &Out, std::span<const uint8_t> Data, Integer LineWidth, bool ContinuationMark);

  // The storage's loader and the lists use these.
  void MarkLoaded() { FReady = true; }
  bool Loading() const { return FLoading; }
  void SetLoadingFlag(bool Value) { FLoading = Value; }
  TCriticalSection &Lock() { return FLock; }

 protected:
  // SaveToStorage: stores a ready, named, listed item that is not being loaded.
  virtual void SaveToStorage();
  // CheckCanEnterList: raises when the item belongs to another object and so cannot be
  // owned by a list.
  virtual void CheckCanEnterList() const {}
  virtual void InternalAssign(const TNvStorageItem &Source);
  virtual void FreeData() {}
  void SetReadyFlag(bool Value) { FReady = Value; }

 private:
  friend class TNvStorageList;
  TNvStorageList *FStorageList = nullptr;
  TCriticalSection FLock;
  String FItemName;
  bool FReady = false;
  bool FLoading = false;
};

// TItemLoading: marks Item as being filled by a loader while the guard lives, so that what
// the loader sets is not written back.
class TItemLoading {
 public:
  explicit TItemLoading(TNvStorageItem &Item) : FItem(Item), FWas(Item.Loading()) { Item.SetLoadingFlag(true); }
  ~TItemLoading() { FItem.SetLoadingFlag(FWas); }
  TItemLoading(const TItemLoading &) = delete;
  TItemLoading &operator=(const TItemLoading &) = delete;

 private:
  TNvStorageItem &FItem;
  bool FWas;
};

// TNvStorageList: the names a storage holds of one kind, each with its item object once it
// has been asked for. Names match case-insensitively. The list owns its item objects.
class TNvStorageList {
 public:
  explicit TNvStorageList(TNvStorage *AStorage);
  virtual ~TNvStorageList();
  TNvStorageList(const TNvStorageList &) = delete;
  TNvStorageList &operator=(const TNvStorageList &) = delete;

  // NewItem: an empty item of the list's class; KindText: "key", "usr", "crt" or "crl".
  virtual std::unique_ptr<TNvStorageItem> NewItem() const = 0;
  virtual const char *KindText() const = 0;
  // IsItemClass: Item is of the list's item class or derived from it.
  virtual bool IsItemClass(const TNvStorageItem &Item) const = 0;
  virtual String ItemClassName() const = 0;

  TNvStorage *Storage() const { return FStorage; }
  Integer Count();

  // Add: the list takes Item over once this returns; on a failure the caller keeps it.
  void Add(TNvStorageItem *Item, bool CheckDuplicate);
  // Remove: deletes Item's entry and its stored data; the object is not freed (the caller
  // owns it afterwards).
  void Remove(TNvStorageItem *Item);
  // Clear: removes and frees every item, emptying the storage of this kind.
  void Clear();
  void Refresh();
  void Flush();
  Integer IndexOf(const TNvStorageItem *Item);

  TNvStorageItem *GetItem(Integer Index);
  // ObjectAt: the item object of entry Index, nil while none exists (nothing is loaded).
  TNvStorageItem *ObjectAt(Integer Index);
  void SetItem(Integer Index, const TNvStorageItem &Value);
  TNvStorageItem *FindItem(const String &Name);
  // ItemByName: ENvError(seObjectNotFound) '<Kind> "<name>" not found' when missing.
  TNvStorageItem *ItemByName(const String &Name);
  void CheckItemName(const String &Name, bool CheckDuplicate);
  void ChangeItemName(TNvStorageItem *Item, const String &NewName);
  std::vector<String> GetItemNames();
  bool HasEqualItem(const TNvStorageItem &Item);

  // Forwarding to the storage; nothing without a storage or item.
  void StoreItem(TNvStorageItem *Item);
  void LoadItem(TNvStorageItem *Item);
  void DeleteItem(TNvStorageItem *Item);
  void RenameItem(TNvStorageItem *Item, const String &NewName, bool Stored);

  // Detach: the storage unbinds a list it is about to free.
  void DetachStorage() { FStorage = nullptr; }
  TCriticalSection &Lock() { return FLock; }

 private:
  friend class TNvStorageItem;
  struct TEntry {
    String Name;
    TNvStorageItem *Object;  // owned; null while no object exists for the name
  };
  void FreeItemObjects();
  void ReleaseEntryObject(TNvStorageItem *Item);  // detached item: its entry keeps the name

  TNvStorage *FStorage;
  TCriticalSection FLock;
  std::vector<TEntry> FList;
};

class TNvKey;

class TNvKeyList : public TNvStorageList {
 public:
  using TNvStorageList::TNvStorageList;
  std::unique_ptr<TNvStorageItem> NewItem() const override;
  const char *KindText() const override { return "key"; }
  bool IsItemClass(const TNvStorageItem &Item) const override;
  String ItemClassName() const override { return u"TNvKey"; }

  TNvKey *GetKey(Integer Index);
  void SetKey(Integer Index, const TNvKey &Value);
  void CheckKeyName(const String &Name) { CheckItemName(Name, true); }
  TNvKey *FindKey(const String &Name);
  TNvKey *KeyByName(const String &Name);
  std::vector<String> GetKeyNames() { return GetItemNames(); }
};

class TNvUser;

class TNvUserList : public TNvStorageList {
 public:
  using TNvStorageList::TNvStorageList;
  std::unique_ptr<TNvStorageItem> NewItem() const override;
  const char *KindText() const override { return "usr"; }
  bool IsItemClass(const TNvStorageItem &Item) const override;
  String ItemClassName() const override { return u"TNvUser"; }

  TNvUser *GetUser(Integer Index);
  void SetUser(Integer Index, const TNvUser &Value);
  void CheckUserName(const String &Name) { CheckItemName(Name, true); }
  TNvUser *FindUser(const String &Name);
  TNvUser *UserByName(const String &Name);
  std::vector<String> GetUserNames() { return GetItemNames(); }
};

class TNvCertificate;
class TNvDistinguishedName;

class TNvCertificateList : public TNvStorageList {
 public:
  using TNvStorageList::TNvStorageList;
  std::unique_ptr<TNvStorageItem> NewItem() const override;
  const char *KindText() const override { return "crt"; }
  bool IsItemClass(const TNvStorageItem &Item) const override;
  String ItemClassName() const override { return u"TNvCertificate"; }

  TNvCertificate *GetCertificate(Integer Index);
  void SetCertificate(Integer Index, const TNvCertificate &Value);
  void CheckCertificateName(const String &Name) { CheckItemName(Name, true); }
  TNvCertificate *FindCertificate(const String &Name);
  TNvCertificate *CertificateByName(const String &Name);
  std::vector<String> GetCertificateNames() { return GetItemNames(); }
  // FindCertificateBySubject: the first certificate whose subject equals Name (each one is
  // loaded to compare), or nil.
  TNvCertificate *FindCertificateBySubject(const TNvDistinguishedName &Name);
};

class TNvCRL;

class TNvCRLList : public TNvStorageList {
 public:
  using TNvStorageList::TNvStorageList;
  std::unique_ptr<TNvStorageItem> NewItem() const override;
  const char *KindText() const override { return "crl"; }
  bool IsItemClass(const TNvStorageItem &Item) const override;
  String ItemClassName() const override { return u"TNvCRL"; }

  TNvCRL *GetCRL(Integer Index);
  void SetCRL(Integer Index, const TNvCRL &Value);
  void CheckCRLName(const String &Name) { CheckItemName(Name, true); }
  TNvCRL *FindCRL(const String &Name);
  // CRLByName: ENvError(seObjectNotFound) 'CRL "<name>" not found' when missing.
  TNvCRL *CRLByName(const String &Name);
  std::vector<String> GetCRLNames() { return GetItemNames(); }
};

class TNvPKCS12Processor;
enum class TNvSymmetricAlgorithm : uint8_t;

// TNvStorage: owns the lists and the read-only switch; every list request becomes one
// abstract operation made under the storage lock.
class TNvStorage {
 public:
  TNvStorage();
  virtual ~TNvStorage();
  TNvStorage(const TNvStorage &) = delete;
  TNvStorage &operator=(const TNvStorage &) = delete;

  // Keys, Users, Certificates, CRLs: created and refreshed on first use.
  TNvKeyList &Keys();
  TNvUserList &Users();
  TNvCertificateList &Certificates();
  TNvCRLList &CRLs();
  // Invalidate: frees the lists and their items; the next access rebuilds them.
  virtual void Invalidate();

  bool ReadOnly() const { return FReadOnly; }
  // SetReadOnly: a change discards the lists.
  void SetReadOnly(bool Value);
  bool StoreUserPassword() const { return FStoreUserPassword; }
  void SetStoreUserPassword(bool Value) { FStoreUserPassword = Value; }
  // CheckReadOnly: ENvError(seChangingReadOnlyStorage) on a read-only storage.
  void CheckReadOnly() const;

  void LoadItem(TNvStorageItem *Item);
  void SaveItem(TNvStorageItem *Item);
  void DeleteItem(TNvStorageItem *Item);
  void RenameItem(TNvStorageItem *Item, const String &NewName, bool Stored);
  // GetNames: the names of the list's kind, each with an item object when the storage has one.
  void GetNames(const TNvStorageList &List, std::vector<std::pair<String, TNvStorageItem *>> &Names);
  void DeleteStorage();
  virtual void Flush();
  // IsMemoryStorage: the lists of a memory storage are never re-read.
  virtual bool IsMemoryStorage() const { return false; }

  // ImportFromPKCS12: reads a PKCS #12 file (Data, or the file FileName) with Password and
  // takes its keys and certificates over. Errors: those of TNvPKCS12Processor::ImportFrom.
  void ImportFromPKCS12(std::span<const uint8_t> Data, StringView Password);
  void ImportFromPKCS12File(const String &FileName, StringView Password);
  // ImportFromPKCS12(Processor): moves the processor's keys, then its certificates, then its
  // revocation lists into the lists: a bag equal to a stored item is skipped; a bag is named
  // by its friendly name, or "key0"/"crt0"/"crl0", and when that name is taken by the kind
  // text and the next free counter.
  void ImportFromPKCS12(TNvPKCS12Processor &Processor);

  // The item file forms. ReadItemFromStream fills Item from Data; WriteItemToStream gives
  // Item's file content. Keys, certificates and revocation lists are written as PEM, users in the
  // container; Password enciphers private keys and user containers with Algorithm. A user's
  // password is written only with StoreUserPassword and a password.
  static void ReadItemFromStream(std::span<const uint8_t> Data, TNvStorageItem &Item, TNvSymmetricAlgorithm Algorithm,
                                 StringView Password);
  static TBytes WriteItemToStream(TNvStorageItem &Item, TNvSymmetricAlgorithm Algorithm, StringView Password,
                                  bool StoreUserPassword = true);

  TCriticalSection &Lock() { return FLock; }

 protected:
  virtual void InternalLoad(TNvStorageItem *Item) = 0;
  virtual void InternalSave(TNvStorageItem *Item) = 0;
  virtual void InternalDelete(TNvStorageItem *Item) = 0;
  virtual void InternalRename(TNvStorageItem *Item, const String &NewName, bool Stored) = 0;
  virtual void InternalGetNames(const TNvStorageList &List,
                                std::vector<std::pair<String, TNvStorageItem *>> &Names) = 0;
  virtual void InternalDeleteStorage() = 0;

 private:
  TCriticalSection FLock;
  std::unique_ptr<TNvKeyList> FKeys;
  std::unique_ptr<TNvUserList> FUsers;
  std::unique_ptr<TNvCertificateList> FCertificates;
  std::unique_ptr<TNvCRLList> FCRLs;
  bool FReadOnly = false;
  bool FStoreUserPassword = true;
};

// TNvMemoryStorage: items live only in the lists.
class TNvMemoryStorage : public TNvStorage {
 public:
  ~TNvMemoryStorage() override;
  bool IsMemoryStorage() const override { return true; }

 protected:
  // InternalLoad: nothing to load; ENvError(seObjectNotFound) '<Kind> "<name>" not found'.
  void InternalLoad(TNvStorageItem *Item) override;
  void InternalSave(TNvStorageItem *) override {}
  void InternalDelete(TNvStorageItem *) override {}
  void InternalRename(TNvStorageItem *, const String &, bool) override {}
  void InternalGetNames(const TNvStorageList &, std::vector<std::pair<String, TNvStorageItem *>> &) override {}
  void InternalDeleteStorage() override;
};

}  // namespace qn
