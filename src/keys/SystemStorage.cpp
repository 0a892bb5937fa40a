/*
 * Serves the certificates of PEM bundle files as a read-only storage held in memory. BundleFiles
 * picks the files from the environment, the constructors parse them through ReadBundle into FDer,
 * and InternalGetNames and InternalLoad answer from that list alone. Each certificate is named by
 * the SHA-256 of its DER bytes in hex, which also removes duplicates across files. An object never
 * rereads its files; Current shares one object and builds a new one when the file stamps differ.
 */
#include "keys/SystemStorage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "crypto/Base64.h"
#include "keys/AlgorithmFactory.h"
#include "keys/Certificate.h"
#include "keys/StorageFiles.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

namespace files = storage_files;

// A variable set to an empty string counts as unset.
const char *Env(const char *Name) {
  const char *V = std::getenv(Name);
  return (V != nullptr && *V != '\0') ? V : nullptr;
}

// The size test must come first: with a shorter S the subtraction would wrap around.
bool EndsWith(const AnsiString &S, AnsiStringView Suffix) {
  return S.size() >= Suffix.size() && S.compare(S.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// High half of the byte first: 0xA7 becomes "a7", so a 32-byte digest gives 64 characters.
String HexName(const TBytes &Digest) {
  static constexpr char16_t Digits[] = u"0123456789abcdef";
  String Out;
  for (uint8_t B : Digest) {
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

// ReadBundle: the DER bytes of every CERTIFICATE or TRUSTED CERTIFICATE block of Text.
void ReadBundle(AnsiStringView Text, std::vector<std::pair<String, TBytes>> &Out) {
  static constexpr AnsiStringView BeginMark = "-----BEGIN ";
  size_t Pos = 0;
  while ((Pos = Text.find(BeginMark, Pos)) != AnsiStringView::npos) {
    const size_t LabelStart = Pos + BeginMark.size();
    const size_t LabelEnd = Text.find("-----", LabelStart);
    // A block cut off here or before its end mark stops the scan; the certificates already
    // collected stay in Out.
    if (LabelEnd == AnsiStringView::npos) {
      return;
    }
    const AnsiString Label(Text.substr(LabelStart, LabelEnd - LabelStart));
    const AnsiString EndMark = "-----END " + Label + "-----";
    const size_t BodyStart = LabelEnd + 5;
    const size_t BodyEnd = Text.find(EndMark, BodyStart);
    if (BodyEnd == AnsiStringView::npos) {
      return;
    }
    // Moved past the block before any continue below, or a skipped block would be found again
    // forever.
    Pos = BodyEnd + EndMark.size();
    if (Label != "CERTIFICATE" && Label != "TRUSTED CERTIFICATE") {
      continue;
    }
    const AnsiStringView Body = Text.substr(BodyStart, BodyEnd - BodyStart);
    TBytes Der = TBase64::Decode(reinterpret_cast<const uint8_t *>(Body.data()), Body.size());
    // a TRUSTED CERTIFICATE block carries trust settings after the certificate: keep the
    // certificate only, and skip what does not decode as one
    TNvCertificate Probe;
    // Probe exists only to see whether the bytes parse as a certificate. A failure drops this one
    // block and the scan goes on with the next.
    try {
      TDerReader R(Der);
      TDerElement E;
      if (!R.Element(E)) {
        continue;
      }
      Der.assign(E.Encoded.begin(), E.Encoded.end());
      Probe.SetRawData(nullptr, nullptr, Der);
    } catch (const Exception &) {
      continue;
    }
    // Hashed after the trailing trust settings are cut off, so the same certificate in a plain and
    // in a trusted block gets one name and is kept once.
    String Name = HexName(CipherFactory::CreateHash(TNvHashAlgorithm::haSHA256)->ComputeHash(Der));
    const bool Known = std::any_of(Out.begin(), Out.end(), [&](const auto &P) { return P.first == Name; });
    if (!Known) {
      Out.emplace_back(std::move(Name), std::move(Der));
    }
  }
}

// Size and time stay -1 when stat fails, so a file that appears or vanishes changes the stamp as
// an edit does.
struct TFileStamp {
  AnsiString Name;
  off_t Size = -1;
  int64_t MTimeNs = -1;
  bool operator==(const TFileStamp &) const = default;
};

std::vector<TFileStamp> Stamps(const std::vector<AnsiString> &Files) {
  std::vector<TFileStamp> Out;
  for (const AnsiString &F : Files) {
    TFileStamp S{F};
    struct stat St {};
    if (::stat(F.c_str(), &St) == 0) {
      S.Size = St.st_size;
      // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
      S.MTimeNs = static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    }
    Out.push_back(std::move(S));
  }
  return Out;
}

}  // namespace

// Files that cannot be read are skipped, so the storage may end up empty without an error. The
// loop uses FFiles because Files has been moved from.
TNvSystemCertStorage::TNvSystemCertStorage(std::vector<AnsiString> Files) : FFiles(std::move(Files)) {
  for (const AnsiString &F : FFiles) {
    TBytes Data;
    if (files::TryReadFileBytes(F, Data)) {
      ReadBundle(AnsiStringView(reinterpret_cast<const char *>(Data.data()), Data.size()), FDer);
    }
  }
  SetReadOnly(true);
}

// Parses text the caller already has; File is only recorded, not opened.
TNvSystemCertStorage::TNvSystemCertStorage(AnsiString File, std::span<const uint8_t> Text) : FFiles{std::move(File)} {
  ReadBundle(AnsiStringView(reinterpret_cast<const char *>(Text.data()), Text.size()), FDer);
  SetReadOnly(true);
}

// Called here, while FDer and this class's overrides still exist; in the base destructor they
// would be gone.
TNvSystemCertStorage::~TNvSystemCertStorage() { Invalidate(); }

const char *TNvSystemCertStorage::DefaultBundle() noexcept { return "/etc/ssl/certs/ca-certificates.crt"; }

// SSL_CERT_FILE replaces the default bundle, while SSL_CERT_DIR adds its .pem and .crt files to
// whichever was chosen.
std::vector<AnsiString> TNvSystemCertStorage::BundleFiles() {
  std::vector<AnsiString> Out;
  const char *File = Env("SSL_CERT_FILE");
  Out.emplace_back(File != nullptr ? File : DefaultBundle());
  if (const char *Dir = Env("SSL_CERT_DIR")) {
    std::vector<AnsiString> Names = files::ListFiles(Dir);
    // Stamps are compared in order, so an unsorted listing could look like a change and force a
    // needless reload.
    std::sort(Names.begin(), Names.end());
    for (const AnsiString &N : Names) {
      if (EndsWith(N, ".pem") || EndsWith(N, ".crt")) {
        Out.push_back(AnsiString(Dir) + "/" + N);
      }
    }
  }
  return Out;
}

std::shared_ptr<TNvSystemCertStorage> TNvSystemCertStorage::Current() {
  static std::mutex Lock;
  static std::shared_ptr<TNvSystemCertStorage> Held;
  static std::vector<TFileStamp> HeldStamps;
  const std::vector<AnsiString> Files = BundleFiles();
  // Taken before the files are read: if one changes during loading, the stored stamp is the old
  // one and the next call loads again.
  std::vector<TFileStamp> Now = Stamps(Files);
  std::lock_guard<std::mutex> G(Lock);
  if (!Held || Now != HeldStamps) {
    // Built under the lock, so threads arriving together don't parse the bundle twice. Callers
    // still holding the previous object keep it alive through their shared_ptr.
    Held = std::make_shared<TNvSystemCertStorage>(Files);
    HeldStamps = std::move(Now);
  }
  return Held;
}

// Looks the item up by its name, ignoring case, so a digest in capitals is found too. An item that
// is no certificate ends in the same not-found error as an unknown name.
void TNvSystemCertStorage::InternalLoad(TNvStorageItem *Item) {
  auto *Cert = dynamic_cast<TNvCertificate *>(Item);
  if (Cert != nullptr) {
    for (const auto &[Name, Der] : FDer) {
      if (AnsiSameText(Name, Item->ItemName())) {
        TItemLoading L(*Item);
        Cert->SetRawData(nullptr, nullptr, Der);
        return;
      }
    }
  }
  throw ENvError::CreateFmt(u"%s \"%s\" not found", {Item->KindName(), Item->ItemName()},
                            TNvErrorCode::seObjectNotFound);
}

// This and the other modifying overrides only call CheckReadOnly, relying on the flag the
// constructors set; FDer is not touched.
void TNvSystemCertStorage::InternalSave(TNvStorageItem *) { CheckReadOnly(); }

void TNvSystemCertStorage::InternalDelete(TNvStorageItem *) { CheckReadOnly(); }

void TNvSystemCertStorage::InternalRename(TNvStorageItem *, const String &, bool) { CheckReadOnly(); }

void TNvSystemCertStorage::InternalGetNames(const TNvStorageList &List,
                                            std::vector<std::pair<String, TNvStorageItem *>> &Names) {
  // Only certificates are held, so lists of other kinds get no names.
  if (AnsiStringView(List.KindText()) != "crt") {
    return;
  }
  for (const auto &P : FDer) {
    // No item object exists yet, hence the null pointer; InternalLoad later finds the bytes by
    // this name.
    Names.emplace_back(P.first, nullptr);
  }
}

void TNvSystemCertStorage::InternalDeleteStorage() { CheckReadOnly(); }

}  // namespace qn
