// The revocation-list cache shared by the connections of a process, kept as files in the
// user's cache folder so that the next process finds what this one downloaded, and the
// provider that the chain check asks for the list of a distribution point.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "keys/CRL.h"
#include "keys/CertificateChain.h"

namespace qn {

// TNvCRLLoader: downloads the list at Url; raises on any failure.
using TNvCRLLoader = std::function<std::unique_ptr<TNvCRL>(const String &Url)>;

// TNvCRLCache: lists by name, in memory and as Folder/<name>.crl (DER, mode 0600, the folder
// 0700). A list once handed out stays alive as long as the cache, even when a newer one
// replaces it, so a handshake still using it is never left with a freed list.
class TNvCRLCache {
 public:
  // An empty Folder keeps the lists in memory only.
  explicit TNvCRLCache(AnsiString Folder);
  TNvCRLCache(const TNvCRLCache &) = delete;
  TNvCRLCache &operator=(const TNvCRLCache &) = delete;

  const AnsiString &Folder() const noexcept { return FFolder; }
  // DefaultFolder: the user's cache folder followed by "/CRL"; empty when the user has none.
  static AnsiString DefaultFolder();
  // Process: the process-wide cache over DefaultFolder() as it was on first use.
  static TNvCRLCache &Process();
  // HashedName: the SHA-1 digest of the URL's UTF-8 bytes as 40 lower-case hexadecimal
  // digits, the same in every process.
  static String HashedName(StringView Url);

  // Find: the list kept under Name, read from its file when not in memory; nil when absent
  // or when the file does not hold a list.
  TNvCRL *Find(const String &Name);
  // Replace: keeps CRL under Name and writes its file (a failed write leaves the list in
  // memory only); returns the list kept.
  TNvCRL *Replace(const String &Name, std::unique_ptr<TNvCRL> CRL);

 private:
  AnsiString FileName(const String &Name) const;

  AnsiString FFolder;
  std::mutex FLock;
  std::map<String, TNvCRL *> FCurrent;
  std::vector<std::unique_ptr<TNvCRL>> FOwned;
};

class TNvStorage;

// TNvCRLProvider: the revocation-list provider of the chain check (a TNvObtainCRLEvent). For
// the first "http" URL among the point's names, unless an update is asked for: the list the
// cache or Storage keeps under the URL's hashed name (with both, the cache's only when its
// next update is later). Else a download through Loader when AllowLoadCRLByHttp, kept in the
// cache. Without a URL, a list or a download (whose errors are swallowed) the fallback
// OnObtainCRL decides.
struct TNvCRLProvider {
  TNvCRLCache *Cache = nullptr;  // nil: a memory-only cache of the process
  // Storage: the client's own storage, whose CRLs list is read (a failing lookup counts as
  // no list) but never changed: a download goes to the cache only, so no list a handshake
  // still reads is freed under it.
  TNvStorage *Storage = nullptr;
  bool AllowLoadCRLByHttp = true;
  TNvCRLLoader Loader;
  TNvObtainCRLEvent OnObtainCRL;

  void operator()(TNvCertificate &Sender, const TNvGeneralNames &DistributionPointName, bool Update,
                  TNvCRL *&CRL) const;

 private:
  TNvCRLCache &Owner() const;
};

}  // namespace qn
