// The file storage: one file per item in one folder, named after the item with the
// extension of its kind. Keys and certificates are PEM files; users are containers.
#pragma once

#include "keys/AlgorithmFactory.h"
#include "keys/SecretBytes.h"
#include "keys/Storage.h"

namespace qn {

// TNvFileStorage. Files are written with mode 0600 (folders 0700) and replace the old file
// in one step; a file that cannot be written raises EFCreateError. Private keys are written only enciphered under
// Password: with an empty Password a private key stays in the storage's memory (its list entry keeps it) and no file
// holds it, and a user's container then holds neither its password nor the private part of its key.
class TNvFileStorage : public TNvStorage {
 public:
  TNvFileStorage();
  ~TNvFileStorage() override;

  TNvSymmetricAlgorithm Algorithm() const { return FAlgorithm; }
  void SetAlgorithm(TNvSymmetricAlgorithm Value) { FAlgorithm = Value; }
  // Password: the storage password; a change does not re-encipher anything (ChangePassword
  // does).
  const String &Password() const { return FPassword; }
  void SetPassword(const String &Value);
  // Path: the storage folder. Empty means the default folder, DefaultPath(); a path that
  // begins with "." is taken relative to the process's current folder when the library
  // was loaded. A change (after trimming blanks) discards the lists.
  const String &Path() const { return FPath; }
  void SetPath(const String &Value);
  // DefaultPath: the user's application-data folder followed by "/Keys"; empty when the
  // user has none.
  static String DefaultPath();
  const String &KeyExt() const { return FKeyExt; }
  void SetKeyExt(const String &Value);
  const String &UserExt() const { return FUserExt; }
  void SetUserExt(const String &Value);
  const String &CertificateExt() const { return FCertificateExt; }
  void SetCertificateExt(const String &Value);
  const String &CRLExt() const { return FCRLExt; }
  void SetCRLExt(const String &Value);
  // Assign: ReadOnly, Algorithm, Password, Path and the extensions of Source.
  void Assign(const TNvFileStorage &Source);

  // ChangePassword: re-enciphers every key and user file under NewPassword. An empty
  // NewPassword raises ENvError(sePasswordNotSpecified) while the folder holds private
  // keys, which would otherwise end up in clear.
  void ChangePassword(const String &NewPassword);

  // GetFullPath: the folder as used, without a trailing "/"; empty when the default folder is
  // asked for and the user has none (the storage then lists nothing, loads nothing and
  // cannot save).
  AnsiString GetFullPath() const;
  // GetFileName: folder "/" name "." extension; ENvError(seNullName) for an empty name,
  // seInvalidInputArg for a name that is not a plain file name ("/", NUL, "." or "..").
  // EFCreateError when there is no folder, or CreateFolder cannot create it.
  AnsiString GetFileName(const TNvStorageItem &Item, bool CreateFolder) const;

 protected:
  void InternalLoad(TNvStorageItem *Item) override;
  void InternalSave(TNvStorageItem *Item) override;
  void InternalDelete(TNvStorageItem *Item) override;
  void InternalRename(TNvStorageItem *Item, const String &NewName, bool Stored) override;
  void InternalGetNames(const TNvStorageList &List, std::vector<std::pair<String, TNvStorageItem *>> &Names) override;
  void InternalDeleteStorage() override;

 private:
  const String &GetExtension(const TNvStorageList &List) const;
  const String &GetExtension(const TNvStorageItem &Item) const;
  void SetText(String &Field, const String &Value);
  // KeptInMemory: a private key that an empty password keeps out of the folder.
  bool KeptInMemory(const TNvStorageItem &Item) const;

  TNvSymmetricAlgorithm FAlgorithm = TNvSymmetricAlgorithm::saTripleDES_cbc;
  String FPassword;
  String FPath;
  String FKeyExt = u"key";
  String FUserExt = u"usr";
  String FCertificateExt = u"crt";
  String FCRLExt = u"crl";
};

}  // namespace qn
