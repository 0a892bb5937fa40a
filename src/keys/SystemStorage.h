// The system's trusted CA certificates as a read-only storage: the CA bundle that Debian's
// ca-certificates maintains, or the files SSL_CERT_FILE and SSL_CERT_DIR name instead.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "keys/Storage.h"

namespace qn {

// TNvSystemCertStorage: the certificates of the PEM files it was made from, one item each,
// named by the SHA-256 fingerprint of its DER bytes. Read-only: saving, deleting and renaming
// raise ENvError(seChangingReadOnlyStorage). Blocks that do not decode are skipped.
class TNvSystemCertStorage : public TNvStorage {
 public:
  explicit TNvSystemCertStorage(std::vector<AnsiString> Files);
  // From one bundle already read: File names it, Text is its content.
  TNvSystemCertStorage(AnsiString File, std::span<const uint8_t> Text);
  ~TNvSystemCertStorage() override;

  const std::vector<AnsiString> &Files() const noexcept { return FFiles; }
  // Size: the number of certificates read.
  size_t Size() const noexcept { return FDer.size(); }

  // DefaultBundle: the system bundle, /etc/ssl/certs/ca-certificates.crt.
  static const char *DefaultBundle() noexcept;
  // BundleFiles: SSL_CERT_FILE when set and not empty, else the default bundle; then every
  // regular file of SSL_CERT_DIR (when set) whose name ends in ".pem" or ".crt", sorted.
  static std::vector<AnsiString> BundleFiles();
  // Current: the process-wide storage over BundleFiles(). A new one is made when the file
  // names or a file's size or modification time changed since the last call; a holder of
  // an older one keeps it alive until it lets go.
  static std::shared_ptr<TNvSystemCertStorage> Current();

 protected:
  void InternalLoad(TNvStorageItem *Item) override;
  void InternalSave(TNvStorageItem *Item) override;
  void InternalDelete(TNvStorageItem *Item) override;
  void InternalRename(TNvStorageItem *Item, const String &NewName, bool Stored) override;
  void InternalGetNames(const TNvStorageList &List, std::vector<std::pair<String, TNvStorageItem *>> &Names) override;
  void InternalDeleteStorage() override;

 private:
  std::vector<AnsiString> FFiles;
  std::vector<std::pair<String, TBytes>> FDer;  // fingerprint name, DER
};

}  // namespace qn
