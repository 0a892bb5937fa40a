/*
 * Loads an auto-login wallet into the in-memory key and certificate lists the first time they are
 * asked for. InternalGetNames calls the LoadWallet of the file or registry class, which fetches
 * the raw bytes and hands them to LoadFrom; that takes the password out of the data and imports
 * the PKCS #12 content behind it. The processor pointer doubles as the loaded flag: a setter that
 * really changes the location calls Invalidate, which drops it, so the next access reads again.
 */
#include "odbc/transport/ODBC_SsoStorage.h"

#include "keys/StorageFiles.h"
#include "platform/KnownFolders.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

constexpr char16_t kDefaultWallet[] = u"cwallet.sso";
constexpr char16_t kWalletsKey[] = u"\\Software\\ORACLE\\WALLETS\\";

// The characters are overwritten first because clear() only resets the length and would leave the
// old text in the buffer.
void WipeString(String &S) {
  for (auto &C : S) {
    C = u'\0';
  }
  S.clear();
}

}  // namespace

// ---- the wallet storage --------------------------------------------------------------------

TODBCSsoStorage::~TODBCSsoStorage() { TODBCSsoStorage::Invalidate(); }

void TODBCSsoStorage::Invalidate() {
  // The lists and the processor go under one lock, so a thread taking the same lock cannot find
  // emptied lists beside a processor that still counts as loaded.
  TCriticalSectionGuard G(Lock());
  TNvStorage::Invalidate();
  FPKCS12Processor.reset();
}

void TODBCSsoStorage::InternalGetNames(const TNvStorageList &, std::vector<std::pair<String, TNvStorageItem *>> &) {
  // the items reach the lists through the import itself
  if (!FPKCS12Processor) {
    LoadWallet();
  }
}

void TODBCSsoStorage::InternalDeleteStorage() { Invalidate(); }

void TODBCSsoStorage::LoadFrom(std::span<const uint8_t> Data) {
  size_t Position = 0;
  // Position comes back past the password part, and ImportFrom starts reading there.
  String Password = TNvPKCS12Processor::ImportPasswordFromSSO(Data, Position);
  FPKCS12Processor = std::make_unique<TNvPKCS12Processor>();
  try {
    FPKCS12Processor->ImportFrom(Data, Position, Password);
    WipeString(Password);
    ImportFromPKCS12(*FPKCS12Processor);
  } catch (...) {
    WipeString(Password);
    // Without a processor the wallet counts as not loaded, so the next list access tries again.
    FPKCS12Processor.reset();
    throw;
  }
}

// ---- from a file ---------------------------------------------------------------------------

TODBCSsoFileStorage::~TODBCSsoFileStorage() = default;

void TODBCSsoFileStorage::SetPath(const String &Value) {
  const String V = Trim(Value);
  if (V != FPath) {
    FPath = V;
    Invalidate();
  }
}

void TODBCSsoFileStorage::SetFileName(const String &Value) {
  const String V = Trim(Value);
  if (V != FFileName) {
    FFileName = V;
    Invalidate();
  }
}

// "/etc/w/my.sso" gives folder "/etc/w/" and file "my.sso"; "/etc/wallet" has no extension, so it
// is the folder and the file is the default one.
void TODBCSsoFileStorage::SetFullWalletPath(const String &Value) {
  const auto Slash = Value.find_last_of(u'/');
  const String Name = Slash == String::npos ? Value : Value.substr(Slash + 1);
  const auto Dot = Name.rfind(u'.');
  // an extension other than a lone "."
  if (!Name.empty() && Dot != String::npos && Dot + 1 < Name.size()) {
    SetPath(Slash == String::npos ? String() : Value.substr(0, Slash + 1));
    SetFileName(Name);
  } else {
    SetPath(Value);
    SetFileName(kDefaultWallet);
  }
}

AnsiString TODBCSsoFileStorage::WalletFileName() const {
  AnsiString Folder = StringToUtf8(FPath);
  // "./w" becomes the startup folder plus "/./w", while "wallets", having no leading dot, is used
  // as it stands.
  if ((Folder.empty() || Folder[0] == '.') && !StartupFolder().empty()) {
    Folder = Folder.empty() ? StartupFolder() : StartupFolder() + "/" + Folder;
  }
  if (!Folder.empty() && Folder.back() != '/') {
    Folder += '/';
  }
  return Folder + StringToUtf8(FFileName);
}

void TODBCSsoFileStorage::LoadWallet() {
  TBytes Data = storage_files::ReadFileBytes(WalletFileName());
  try {
    LoadFrom(Data);
  } catch (...) {
    WipeBytes(Data);
    throw;
  }
  WipeBytes(Data);
}

void TODBCSsoFileStorage::Assign(const TODBCSsoFileStorage &Source) {
  SetPath(Source.FPath);
  SetFileName(Source.FFileName);
}

// ---- from the registry ---------------------------------------------------------------------

TODBCSsoRegStorage::~TODBCSsoRegStorage() = default;

void TODBCSsoRegStorage::SetKeyPath(const String &Value) {
  const String V = Trim(Value);
  if (V != FKeyPath) {
    FKeyPath = V;
    Invalidate();
  }
}

void TODBCSsoRegStorage::SetValueName(const String &Value) {
  const String V = Trim(Value);
  if (V != FValueName) {
    FValueName = V;
    Invalidate();
  }
}

void TODBCSsoRegStorage::SetRootKey(TRegistryRoot Value) {
  if (Value != FRegistry.RootKey()) {
    FRegistry.SetRootKey(Value);
    Invalidate();
  }
}

// "HR" gives key \Software\ORACLE\WALLETS\HR with the default value name; "HR\a.sso" gives the
// same key with value "a.sso". For "\Software\X\W" the registry decides: an existing key of that
// name is taken whole, otherwise W is the value name under \Software\X.
void TODBCSsoRegStorage::SetFullWalletRegPath(const String &Value) {
  const auto Last = Value.find_last_of(u'\\');
  const String Head = Last == String::npos ? String() : Value.substr(0, Last);
  const String Tail = Last == String::npos ? Value : Value.substr(Last + 1);
  const String Name = Tail.empty() ? String(kDefaultWallet) : Tail;
  if (Head.empty()) {
    SetKeyPath(kWalletsKey + Tail);
    SetValueName(kDefaultWallet);
  } else if (Head.find(u'\\') != String::npos) {
    const String Whole = Head + u"\\" + Tail;
    if (FRegistry.KeyExists(Whole)) {
      SetKeyPath(Whole);
      SetValueName(kDefaultWallet);
    } else {
      SetKeyPath(Head);
      SetValueName(Name);
    }
  } else {
    SetKeyPath(kWalletsKey + Head);
    SetValueName(Name);
  }
}

void TODBCSsoRegStorage::LoadWallet() {
  if (!FRegistry.OpenKeyReadOnly(FKeyPath)) {
    return;
  }
  TBytes Data;
  const bool Read = FRegistry.ReadBinaryData(FValueName, Data);
  FRegistry.CloseKey();
  // Returning here leaves the storage unloaded, so each later list access looks in the registry
  // again.
  if (!Read || Data.empty()) {
    return;
  }
  try {
    LoadFrom(Data);
  } catch (...) {
    WipeBytes(Data);
    throw;
  }
  WipeBytes(Data);
}

void TODBCSsoRegStorage::Assign(const TODBCSsoRegStorage &Source) {
  SetRootKey(Source.RootKey());
  SetValueName(Source.FValueName);
  SetKeyPath(Source.FKeyPath);
}

}  // namespace qn
