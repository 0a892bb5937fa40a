// Read-only key storages over an SSO auto-login wallet ("cwallet.sso"): PKCS #12 content
// with the password that opens it, read from a file or from a registry value.
#pragma once

#include <memory>

#include "keys/PKCS12.h"
#include "keys/Storage.h"
#include "platform/Registry.h"

namespace qn {

// TODBCSsoStorage: fills its key and certificate lists from the wallet on first use and never
// writes anything: saving, deleting and renaming items change only the lists in memory.
// Errors of the wallet reader (ENvError) pass on from the list access that loads it.
class TODBCSsoStorage : public TNvStorage {
 public:
  ~TODBCSsoStorage() override;
  // Invalidate: the lists go and the wallet is read again on the next use.
  void Invalidate() override;
  // Loaded: the wallet has been read.
  bool Loaded() const { return FPKCS12Processor != nullptr; }

 protected:
  // LoadWallet: reads the wallet, if any, and imports its items into the lists.
  virtual void LoadWallet() = 0;
  // LoadFrom: the wallet in Data: its password, then its PKCS #12 content.
  void LoadFrom(std::span<const uint8_t> Data);

  void InternalLoad(TNvStorageItem *) override {}
  void InternalSave(TNvStorageItem *) override {}
  void InternalDelete(TNvStorageItem *) override {}
  void InternalRename(TNvStorageItem *, const String &, bool) override {}
  void InternalGetNames(const TNvStorageList &List, std::vector<std::pair<String, TNvStorageItem *>> &Names) override;
  void InternalDeleteStorage() override;

 private:
  std::unique_ptr<TNvPKCS12Processor> FPKCS12Processor;
};

// TODBCSsoFileStorage: the wallet in the file Path/FileName.
class TODBCSsoFileStorage : public TODBCSsoStorage {
 public:
  TODBCSsoFileStorage() = default;
  ~TODBCSsoFileStorage() override;
  // Path: the folder, default "."; empty or beginning with "." is taken relative to the
  // process's current folder when the library was loaded.
  const String &Path() const { return FPath; }
  void SetPath(const String &Value);
  const String &FileName() const { return FFileName; }
  void SetFileName(const String &Value);
  // SetFullWalletPath: a path ending in a file name with an extension names the file; any
  // other text is the folder, holding "cwallet.sso".
  void SetFullWalletPath(const String &Value);
  // WalletFileName: the file the wallet is read from.
  AnsiString WalletFileName() const;
  void Assign(const TODBCSsoFileStorage &Source);

 protected:
  // LoadWallet: EFOpenError when the file cannot be read.
  void LoadWallet() override;

 private:
  String FPath = u".";
  String FFileName = u"cwallet.sso";
};

// TODBCSsoRegStorage: the wallet in the raw-bytes value ValueName of the registry key KeyPath
// under RootKey. With no registry on this platform the key is always missing and the storage
// holds nothing.
class TODBCSsoRegStorage : public TODBCSsoStorage {
 public:
  TODBCSsoRegStorage() = default;
  ~TODBCSsoRegStorage() override;
  const String &KeyPath() const { return FKeyPath; }
  void SetKeyPath(const String &Value);
  const String &ValueName() const { return FValueName; }
  void SetValueName(const String &Value);
  TRegistryRoot RootKey() const { return FRegistry.RootKey(); }
  void SetRootKey(TRegistryRoot Value);
  // SetFullWalletRegPath: a word names a wallet under \Software\ORACLE\WALLETS; a longer
  // text is a key and a value name (Algorithms of the wallet location rules).
  void SetFullWalletRegPath(const String &Value);
  void Assign(const TODBCSsoRegStorage &Source);

 protected:
  // LoadWallet: nothing when the key cannot be opened.
  void LoadWallet() override;

 private:
  String FKeyPath = u"\\Software\\ORACLE\\WALLETS\\DEFAULT";
  String FValueName = u"cwallet.sso";
  TRegistry FRegistry;
};

}  // namespace qn
