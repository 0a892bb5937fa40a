/*
 * Keeps keys, users, certificates and CRLs as one file per item in a single folder, the item's
 * name and its kind's extension forming the file name. Loading reads the file and hands its bytes
 * to ReadItemFromStream; saving writes the bytes made by WriteItemToStream, both under FAlgorithm
 * and FPassword. A ready private key with no password set stays in memory and is not written.
 * ChangePassword reloads stored keys and users under the old password and saves them under the new
 * one, so FPassword must match the file at each step.
 */
#include "keys/FileStorage.h"

#include <cerrno>

#include "keys/CRL.h"
#include "keys/Certificate.h"
#include "keys/Key.h"
#include "keys/StorageFiles.h"
#include "keys/User.h"
#include "nvbase/NvConsts.h"
#include "platform/KnownFolders.h"
#include "runtime/StreamErrors.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace files = storage_files;

namespace {

using TGuard = TCriticalSectionGuard;

[[noreturn]] void RaiseNotFound(const TNvStorageItem &Item) {
  throw ENvError::CreateFmt(u"%s \"%s\" not found", {Item.KindName(), Item.ItemName()}, TNvErrorCode::seObjectNotFound);
}

AnsiString Utf8(StringView S) { return StringToUtf8(S); }

// CheckPlainName: an item name becomes a file name as it is, so it must not reach outside
// the folder.
void CheckPlainName(const String &Name) {
  if (Name.empty()) {
    throw ENvError(TNvErrorCode::seNullName);
  }
  // The explicit length 2 puts the NUL character in the search set; without it the literal would
  // end after the slash. "a/b" is refused, while "a..b" passes.
  if (Name == u"." || Name == u".." || Name.find_first_of(String(u"/\0", 2)) != String::npos) {
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  }
}

// clear() alone would leave the characters in the buffer, so they are overwritten first.
void WipeString(String &S) {
  for (auto &C : S) {
    C = u'\0';
  }
  S.clear();
}

}  // namespace

TNvFileStorage::TNvFileStorage() = default;

TNvFileStorage::~TNvFileStorage() {
  Invalidate();
  WipeString(FPassword);
}

String TNvFileStorage::DefaultPath() {
  const AnsiString Base = UserAppDataFolder();
  return Base.empty() ? String() : Utf8ToString(Base + "/Keys");
}

void TNvFileStorage::SetPassword(const String &Value) {
  // Besides saving work, this return covers a Value that refers to FPassword itself, which the
  // wipe below would empty. Files already stored are not rewritten here; ChangePassword does that.
  if (Value == FPassword) {
    return;
  }
  WipeString(FPassword);
  FPassword = Value;
}

void TNvFileStorage::SetText(String &Field, const String &Value) {
  if (Value == Field) {
    return;
  }
  Field = Trim(Value);
  Invalidate();
}

void TNvFileStorage::SetPath(const String &Value) { SetText(FPath, Value); }
void TNvFileStorage::SetKeyExt(const String &Value) { SetText(FKeyExt, Value); }
void TNvFileStorage::SetUserExt(const String &Value) { SetText(FUserExt, Value); }
void TNvFileStorage::SetCertificateExt(const String &Value) { SetText(FCertificateExt, Value); }
void TNvFileStorage::SetCRLExt(const String &Value) { SetText(FCRLExt, Value); }

void TNvFileStorage::Assign(const TNvFileStorage &Source) {
  if (&Source == this) {
    return;
  }
  SetReadOnly(Source.ReadOnly());
  FAlgorithm = Source.FAlgorithm;
  SetPassword(Source.FPassword);
  SetPath(Source.FPath);
  SetKeyExt(Source.FKeyExt);
  SetUserExt(Source.FUserExt);
  SetCertificateExt(Source.FCertificateExt);
  SetCRLExt(Source.FCRLExt);
}

// An empty path falls back to DefaultPath and may stay empty, which callers take as having no
// folder. A path starting with a dot is joined to StartupFolder, so "./Keys" under "/opt/app"
// becomes "/opt/app/./Keys". Trailing slashes go, "/data/keys//" becoming "/data/keys", but a lone
// "/" is kept.
AnsiString TNvFileStorage::GetFullPath() const {
  AnsiString P = Utf8(FPath);
  if (P.empty()) {
    P = Utf8(DefaultPath());
    if (P.empty()) {
      return P;
    }
  } else if (P[0] == '.' && !StartupFolder().empty()) {
    P = StartupFolder() + "/" + P;
  }
  while (P.size() > 1 && P.back() == '/') {
    P.pop_back();
  }
  return P;
}

const String &TNvFileStorage::GetExtension(const TNvStorageList &List) const {
  const AnsiStringView Kind = List.KindText();
  if (Kind == "key") {
    return FKeyExt;
  }
  if (Kind == "usr") {
    return FUserExt;
  }
  if (Kind == "crt") {
    return FCertificateExt;
  }
  if (Kind == "crl") {
    return FCRLExt;
  }
  throw ENvError(TNvErrorCode::seInvalidInputArgs);
}

// Must pair each class with the extension that the list overload gives for its kind, or files
// found by InternalGetNames could not be opened through GetFileName.
const String &TNvFileStorage::GetExtension(const TNvStorageItem &Item) const {
  if (dynamic_cast<const TNvKey *>(&Item) != nullptr) {
    return FKeyExt;
  }
  if (dynamic_cast<const TNvUser *>(&Item) != nullptr) {
    return FUserExt;
  }
  if (dynamic_cast<const TNvCertificate *>(&Item) != nullptr) {
    return FCertificateExt;
  }
  if (dynamic_cast<const TNvCRL *>(&Item) != nullptr) {
    return FCRLExt;
  }
  throw ENvError(TNvErrorCode::seInvalidInputArgs);
}

AnsiString TNvFileStorage::GetFileName(const TNvStorageItem &Item, bool CreateFolder) const {
  CheckPlainName(Item.ItemName());
  const String &Ext = GetExtension(Item);
  if (Ext.empty()) {
    // a file without the kind's extension could not be told from the other kinds' files
    throw ENvError(TNvErrorCode::seInternalError);
  }
  const AnsiString Folder = GetFullPath();
  const AnsiString Name = Utf8(Item.ItemName()) + "." + Utf8(Ext);
  if (Folder.empty()) {
    // without a folder nothing can be written; the caller may keep its items in memory
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s",
                               {Utf8ToString(Name), String(u"The user has no folder for application data")}));
  }
  // The root folder is the one path that still ends in a slash, so it is dropped to give
  // "/name.key" and not "//name.key".
  const AnsiString FileName = (Folder == "/" ? AnsiString() : Folder) + "/" + Name;
  if (CreateFolder) {
    try {
      files::ForceFolders(Folder);
    } catch (const EOSError &E) {
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {Utf8ToString(FileName), E.Message()}));
    }
  }
  return FileName;
}

bool TNvFileStorage::KeptInMemory(const TNvStorageItem &Item) const {
  const auto *K = dynamic_cast<const TNvKey *>(&Item);
  return K != nullptr && FPassword.empty() && K->Ready() && K->IsPrivate();
}

void TNvFileStorage::InternalLoad(TNvStorageItem *Item) {
  TBytes Data;
  // The path is tested first because GetFileName raises EFCreateError without a folder; here a
  // missing folder, an unreadable file and an empty file all count as not found.
  if (GetFullPath().empty() || !files::TryReadFileBytes(GetFileName(*Item, false), Data) || Data.empty()) {
    RaiseNotFound(*Item);
  }
  try {
    ReadItemFromStream(Data, *Item, FAlgorithm, FPassword);
  } catch (...) {
    WipeBytes(Data);
    throw;
  }
  WipeBytes(Data);
}

void TNvFileStorage::InternalSave(TNvStorageItem *Item) {
  if (KeptInMemory(*Item) && !GetFullPath().empty()) {
    // the key lives in its list entry only; an older file of that name must not stand in
    // for it
    const AnsiString Name = GetFileName(*Item, false);
    if (files::FileExists(Name) && !files::DeleteFile(Name)) {
      RaiseLastOSError();
    }
    return;
  }
  const AnsiString Name = GetFileName(*Item, true);
  TBytes Content = WriteItemToStream(*Item, FAlgorithm, FPassword, StoreUserPassword());
  try {
    files::WritePrivateFile(Name, Content);
  } catch (...) {
    WipeBytes(Content);
    throw;
  }
  WipeBytes(Content);
}

void TNvFileStorage::InternalDelete(TNvStorageItem *Item) {
  if (GetFullPath().empty()) {
    return;
  }
  const AnsiString Name = GetFileName(*Item, false);
  if (files::FileExists(Name) && !files::DeleteFile(Name)) {
    RaiseLastOSError();
  }
}

void TNvFileStorage::InternalRename(TNvStorageItem *Item, const String &NewName, bool Stored) {
  CheckPlainName(Item->ItemName());
  CheckPlainName(NewName);
  const AnsiString Folder = GetFullPath();
  if (Folder.empty()) {
    return;  // nothing is on disk
  }
  const AnsiString Ext = Utf8(GetExtension(*Item));
  const AnsiString Prefix = (Folder == "/" ? AnsiString() : Folder) + "/";
  const AnsiString Old = Prefix + Utf8(Item->ItemName()) + "." + Ext;
  const AnsiString New = Prefix + Utf8(NewName) + "." + Ext;
  if (files::FileExists(Old)) {
    if (files::FileExists(New)) {
      throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seObjectAlreadyExists), {NewName},
                                TNvErrorCode::seObjectAlreadyExists);
    }
    (void)files::RenameFile(Old, New);
    return;
  }
  // Having no file under the old name is an error only for an item said to be stored, and not for
  // a private key that is held in memory for want of a password.
  if (Stored && !KeptInMemory(*Item)) {
    RaiseNotFound(*Item);
  }
}

// Adds the names found on disk to those the caller already has. Names are compared without regard
// to case, and an existing entry keeps its object; a new one gets a null object, as nothing is
// loaded here.
void TNvFileStorage::InternalGetNames(const TNvStorageList &List,
                                      std::vector<std::pair<String, TNvStorageItem *>> &Names) {
  const String &Ext = GetExtension(List);
  if (Ext.empty()) {
    return;
  }
  const AnsiString Folder = GetFullPath();
  if (!files::DirectoryExists(Folder)) {
    return;
  }
  const AnsiString Suffix = "." + Utf8(Ext);
  for (const AnsiString &File : files::ListFiles(Folder)) {
    // the extension as configured, compared in lower case: an extension set in capitals
    // lists nothing
    const auto Dot = File.rfind('.');
    // The last dot splits the name, so "a.b.key" gives "a.b". A dot in first place would leave an
    // empty name, so such a file is skipped.
    if (Dot == AnsiString::npos || Dot == 0 || LowerCase(AnsiStringView(File).substr(Dot)) != Suffix) {
      continue;
    }
    const String Name = Utf8ToString(File.substr(0, Dot));
    bool Known = false;
    for (const auto &[N, Obj] : Names) {
      Known = Known || AnsiSameText(N, Name);
    }
    if (!Known) {
      Names.emplace_back(Name, nullptr);
    }
  }
}

void TNvFileStorage::InternalDeleteStorage() {
  const AnsiString Folder = GetFullPath();
  if (Folder.empty()) {
    Invalidate();
    return;
  }
  const AnsiString Prefix = (Folder == "/" ? AnsiString() : Folder) + "/";
  TNvKeyList KeyKind(nullptr);
  TNvUserList UserKind(nullptr);
  TNvCertificateList CertKind(nullptr);
  TNvCRLList CRLKind(nullptr);
  // Deletion goes by kind, so files with other extensions are not touched by the loop. The result
  // of each deletion is ignored, which also covers names that have no file.
  for (const TNvStorageList *Kind :
       {static_cast<const TNvStorageList *>(&KeyKind), static_cast<const TNvStorageList *>(&UserKind),
        static_cast<const TNvStorageList *>(&CertKind), static_cast<const TNvStorageList *>(&CRLKind)}) {
    std::vector<std::pair<String, TNvStorageItem *>> Names;
    GetNames(*Kind, Names);
    const AnsiString Ext = Utf8(GetExtension(*Kind));
    for (const auto &[Name, Obj] : Names) {
      (void)files::DeleteFile(Prefix + Utf8(Name) + "." + Ext);
    }
  }
  (void)files::RemoveFolder(Folder);
  Invalidate();
}

void TNvFileStorage::ChangePassword(const String &NewPassword) {
  CheckReadOnly();
  if (NewPassword == FPassword) {
    return;
  }
  // Held to the end, because FPassword switches between old and new while the files are rewritten.
  TGuard G(Lock());
  const String OldPassword = FPassword;
  const AnsiString Folder = GetFullPath();
  if (Folder.empty()) {
    SetPassword(NewPassword);  // nothing is on disk
    return;
  }
  const AnsiString Prefix = (Folder == "/" ? AnsiString() : Folder) + "/";
  // Takes the first unused name, trying _tmp.obj, _tmp1.obj, _tmp2.obj and so on, so that no
  // existing file is replaced.
  AnsiString Temp = Prefix + "_tmp.obj";
  for (int Counter = 1; files::FileExists(Temp); ++Counter) {
    Temp = Prefix + "_tmp" + std::to_string(Counter) + ".obj";
  }
  TNvKey Key;
  TNvUser User;
  TNvKeyList KeyKind(nullptr);
  TNvUserList UserKind(nullptr);
  // Certificates and CRLs are absent, so their files stay as they are.
  const std::pair<const TNvStorageList *, TNvStorageItem *> Kinds[] = {{&KeyKind, &Key}, {&UserKind, &User}};
  const auto Load = [&](TNvStorageItem *Item, const String &Name) {
    // Key and User are reused for every name, so the ready flag is reset before each load. The
    // qualified call runs the base class's SetItemName and bypasses any override.
    Item->SetReady(false);
    Item->TNvStorageItem::SetItemName(Name);
    TItemLoading Loading(*Item);
    LoadItem(Item);
  };
  const auto Restore = [&] {
    WipeString(FPassword);
    FPassword = OldPassword;
  };
  if (NewPassword.empty()) {
    // Without a password nothing secret may be written: refuse before any file changes
    // while a private key, a user's password or a user's private key is stored.
    for (const auto &[Kind, Item] : Kinds) {
      std::vector<std::pair<String, TNvStorageItem *>> Names;
      GetNames(*Kind, Names);
      for (const auto &[Name, Obj] : Names) {
        Load(Item, Name);
        const bool Secret = Item == &Key ? Key.IsPrivate()
                                         : !User.Password().empty() || (User.Key() != nullptr && User.Key()->Ready() &&
                                                                        User.Key()->IsPrivate());
        // Nothing has been rewritten yet and FPassword is still the old one, so throwing needs no
        // cleanup.
        if (Secret) {
          throw ENvError(TNvErrorCode::sePasswordNotSpecified);
        }
      }
    }
  }
  try {
    for (const auto &[Kind, Item] : Kinds) {
      std::vector<std::pair<String, TNvStorageItem *>> Names;
      GetNames(*Kind, Names);
      for (const auto &[Name, Obj] : Names) {
        // The previous round left the new password in place, but this file is still under the old
        // one.
        FPassword = OldPassword;
        Load(Item, Name);
        const AnsiString File = GetFileName(*Item, false);
        // Temp can still hold the previous item's old file. It has to go before the current file
        // is moved there, where it waits as the copy to put back if SaveItem fails.
        if (files::FileExists(Temp) && !files::DeleteFile(Temp)) {
          RaiseLastOSError();
        }
        (void)files::RenameFile(File, Temp);
        FPassword = NewPassword;
        try {
          SaveItem(Item);
        } catch (...) {
          (void)files::DeleteFile(File);
          (void)files::RenameFile(Temp, File);
          throw;
        }
      }
    }
  } catch (...) {
    (void)files::DeleteFile(Temp);
    Restore();
    throw;
  }
  (void)files::DeleteFile(Temp);
  WipeString(FPassword);
  FPassword = NewPassword;
  // keys an empty password kept in memory can now be written enciphered
  TNvKeyList &Keys = this->Keys();
  for (Integer I = 0; I < Keys.Count(); ++I) {
    if (TNvStorageItem *Obj = Keys.ObjectAt(I); Obj != nullptr && !Obj->ItemName().empty() && Obj->Ready()) {
      // A named, ready key without a file is one that lived in memory. If the new password is
      // empty, KeptInMemory still holds for private keys.
      if (!files::FileExists(GetFileName(*Obj, false))) {
        SaveItem(Obj);
      }
    }
  }
}

}  // namespace qn
