/*
 * Keeps revocation lists under a hash of their URL, in memory and as files, and answers the chain
 * check's request for the list of a distribution point. A request takes the first http name to the
 * cache and the caller's storage, then to a download, and last to the fallback event. Find and
 * Replace share one lock over a map of current lists and a vector that owns them; a replaced list
 * leaves the map but not the vector, so pointers handed out stay valid.
 */
#include "keys/CRLCache.h"

#include "keys/AlgorithmFactory.h"
#include "keys/StorageFiles.h"
#include "platform/KnownFolders.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace files = storage_files;

TNvCRLCache::TNvCRLCache(AnsiString Folder) : FFolder(std::move(Folder)) {}

AnsiString TNvCRLCache::DefaultFolder() {
  const AnsiString Base = UserCacheFolder();
  return Base.empty() ? AnsiString() : Base + "/CRL";
}

TNvCRLCache &TNvCRLCache::Process() {
  // lives until the process ends: handshakes on other threads may still hold its lists
  static TNvCRLCache *Cache = new TNvCRLCache(DefaultFolder());
  return *Cache;
}

String TNvCRLCache::HashedName(StringView Url) {
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  const AnsiString Bytes = StringToUtf8(String(Url));
  const TBytes Digest =
      CipherFactory::CreateHash(TNvHashAlgorithm::haSHA1)->ComputeHash(TBytes(Bytes.begin(), Bytes.end()));
  String Out;
  for (uint8_t B : Digest) {
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

AnsiString TNvCRLCache::FileName(const String &Name) const { return FFolder + "/" + StringToUtf8(Name) + ".crl"; }

TNvCRL *TNvCRLCache::Find(const String &Name) {
  // Held across the file read too, so two threads asking for one name cannot both load it.
  std::lock_guard<std::mutex> G(FLock);
  if (auto It = FCurrent.find(Name); It != FCurrent.end()) {
    return It->second;
  }
  if (FFolder.empty()) {
    return nullptr;
  }
  TBytes Data;
  if (!files::TryReadFileBytes(FileName(Name), Data)) {
    return nullptr;
  }
  auto CRL = std::make_unique<TNvCRL>();
  try {
    CRL->ImportFrom(Data);
  } catch (const Exception &) {
    return nullptr;  // a damaged file counts as none; the next download replaces it
  }
  TNvCRL *Kept = CRL.get();
  // Ownership comes first: if the vector cannot grow, the map holds no pointer to a list that is
  // already freed.
  FOwned.push_back(std::move(CRL));
  FCurrent[Name] = Kept;
  return Kept;
}

TNvCRL *TNvCRLCache::Replace(const String &Name, std::unique_ptr<TNvCRL> CRL) {
  std::lock_guard<std::mutex> G(FLock);
  // Taken before the move below, which leaves CRL null.
  TNvCRL *Kept = CRL.get();
  if (!FFolder.empty()) {
    try {
      files::ForceFolders(FFolder);
      files::WritePrivateFile(FileName(Name), CRL->RawData());
    } catch (const Exception &) {
      // the list still serves this process
    }
  }
  FOwned.push_back(std::move(CRL));
  FCurrent[Name] = Kept;
  return Kept;
}

TNvCRLCache &TNvCRLProvider::Owner() const {
  static TNvCRLCache *Memory = new TNvCRLCache(AnsiString());
  return Cache != nullptr ? *Cache : *Memory;
}

void TNvCRLProvider::operator()(TNvCertificate &Sender, const TNvGeneralNames &DistributionPointName, bool Update,
                                TNvCRL *&CRL) const {
  CRL = nullptr;
  String Url;
  for (size_t I = 0; I < DistributionPointName.Count(); ++I) {
    const TNvGeneralName &N = DistributionPointName.GetGeneralName(I);
    // Four characters match both http and https; an ldap name is passed over.
    if (N.Kind == TNvGeneralNameKind::URI && N.Value.compare(0, 4, u"http") == 0) {
      Url = N.Value;
      break;
    }
  }
  if (!Url.empty()) {
    const String Name = TNvCRLCache::HashedName(Url);
    // An update skips the kept lists, since the caller wants a newer one than they may offer.
    if (!Update) {
      TNvCRL *Cached = Owner().Find(Name);
      TNvCRL *Stored = nullptr;
      try {
        Stored = Storage != nullptr ? Storage->CRLs().FindCRL(Name) : nullptr;
        if (Cached != nullptr && Stored != nullptr) {
          // On equal times the stored list wins. A list without nextUpdate counts as 0 and so
          // loses to a dated one.
          CRL = Cached->NextUpdate() > Stored->NextUpdate() ? Cached : Stored;
          return;
        }
      } catch (...) {
        // an unreadable stored list counts as none
        Stored = nullptr;
      }
      CRL = Cached != nullptr ? Cached : Stored;
      if (CRL != nullptr) {
        return;
      }
    }
    if (AllowLoadCRLByHttp && Loader) {
      try {
        std::unique_ptr<TNvCRL> Loaded = Loader(Url);
        if (Loaded && Loaded->Ready()) {
          CRL = Owner().Replace(Name, std::move(Loaded));
          return;
        }
      } catch (...) {
        // a failed download leaves the decision to the fallback
      }
    }
  }
  CRL = nullptr;
  if (OnObtainCRL) {
    OnObtainCRL(Sender, DistributionPointName, Update, CRL);
  }
}

}  // namespace qn
