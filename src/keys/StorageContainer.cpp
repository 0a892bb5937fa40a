// The item file forms of the storages: PEM for keys and certificates, and the container
// (magic, Base64 of the payload and its SHA-1) for users and for keys written by older
// versions (the key forms themselves are the key's own).
#include <algorithm>
#include <vector>

#include "crypto/Base64.h"
#include "keys/CRL.h"
#include "keys/Certificate.h"
#include "keys/FileStorage.h"
#include "keys/KeyFiles.h"
#include "keys/User.h"
#include "nvbase/NvConsts.h"
#include "nvbase/NvUtils.h"

namespace qn {

namespace {

constexpr size_t kMagicSize = 4;
constexpr size_t kCheckSize = 20;  // SHA-1

[[noreturn]] void WrongFormat() { throw ENvError(TNvErrorCode::seWrongDataFormat); }

TBytes Sha1(std::span<const uint8_t> Data) {
  return CipherFactory::CreateHash(TNvHashAlgorithm::haSHA1)->ComputeHash(TBytes(Data.begin(), Data.end()));
}

// The items whose container is being read on this thread: the key import's last fallback
// comes back to the container reader, which must not read the same item again.
thread_local std::vector<const TNvStorageItem *> GReading;

struct TReadingGuard {
  const TNvStorageItem *Item;
  explicit TReadingGuard(const TNvStorageItem &I) : Item(&I) { GReading.push_back(Item); }
  ~TReadingGuard() { std::erase(GReading, Item); }
};

}  // namespace

TBytes TNvStorage::WriteItemToStream(TNvStorageItem &Item, TNvSymmetricAlgorithm Algorithm, StringView Password,
                                     bool StoreUserPassword) {
  if (!Item.Ready()) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seObjNotReady), {NvClassName(typeid(Item))},
                              TNvErrorCode::seObjNotReady);
  }
  if (auto *Key = dynamic_cast<TNvKey *>(&Item)) {
    if (!Key->IsPrivate()) {
      return Key->ExportTo(true, StringView(), Algorithm, TNvKeyFormat::kfPKCS1, StringView());
    }
    // Enciphered under an empty password a key would be as good as clear: such keys are not
    // written at all.
    if (Password.empty()) {
      throw ENvError(TNvErrorCode::sePasswordNotSpecified);
    }
    // PBES2 has no Blowfish or CAST-128 scheme; AES-256 stands in for them.
    using A = TNvSymmetricAlgorithm;
    const A Cipher = Algorithm == A::saBlowfish_cbc || Algorithm == A::saBlowfish_ctr || Algorithm == A::saCast128_cbc
                         ? A::saAES256_cbc
                         : Algorithm;
    return Key->ExportTo(false, Password, Cipher, TNvKeyFormat::kfPKCS8enc, StringView());
  }
  if (auto *Cert = dynamic_cast<TNvCertificate *>(&Item)) {
    return Cert->ExportTo(TNvCertificateEncoding::cfPEM);
  }
  if (auto *CRL = dynamic_cast<TNvCRL *>(&Item)) {
    return CRL->ExportTo(true);
  }
  auto *User = dynamic_cast<TNvUser *>(&Item);
  if (User == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  // Without a password the container is not enciphered, so the record leaves the secrets out.
  TSecretBytes Payload(User->EncodeUserRecord(StoreUserPassword && !Password.empty(), !Password.empty()));
  const TBytes Check = Sha1(Payload.Bytes());
  TBytes Block = Payload.Bytes();
  const char *Magic = "KXP2";
  if (!Password.empty()) {
    CreateContainerCipher(Algorithm, Password)->EncodeBuffer(Block, 0, Block.size(), Block, 0);
    Magic = "KXE2";
  }
  Block.insert(Block.end(), Check.begin(), Check.end());
  TBytes Text(Magic, Magic + kMagicSize);
  const TBytes B64 = TBase64::Encode(Block);
  WipeBytes(Block);
  Text.insert(Text.end(), B64.begin(), B64.end());
  TBytes Out;
  TNvStorageItem::WriteWrappedLines(Out, Text, 64, false);
  return Out;
}

void TNvStorage::ReadItemFromStream(std::span<const uint8_t> Data, TNvStorageItem &Item,
                                    TNvSymmetricAlgorithm Algorithm, StringView Password) {
  if (Data.size() <= kMagicSize) {
    WrongFormat();
  }
  if (std::find(GReading.begin(), GReading.end(), &Item) != GReading.end()) {
    return;
  }
  TReadingGuard Reading(Item);
  TItemLoading Loading(Item);
  if (auto *Cert = dynamic_cast<TNvCertificate *>(&Item)) {
    Cert->ImportFrom(Data, Password);
    return;
  }
  if (auto *CRL = dynamic_cast<TNvCRL *>(&Item)) {
    CRL->ImportFrom(Data);
    return;
  }
  auto *Key = dynamic_cast<TNvKey *>(&Item);
  auto *User = dynamic_cast<TNvUser *>(&Item);
  const AnsiStringView Magic(reinterpret_cast<const char *>(Data.data()), kMagicSize);
  const bool Known = Magic == "KXE1" || Magic == "KXP1" || Magic == "KXE2" || Magic == "KXP2";
  if (Key != nullptr) {
    if (Known) {
      ImportKeyContainer(*Key, Data, Algorithm, Password);
    } else {
      Key->ImportFrom(Data, Password);
    }
    return;
  }
  if (User == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  if (!Known) {
    WrongFormat();
  }
  TSecretBytes Block(TBase64::Decode(Data.data() + kMagicSize, Data.size() - kMagicSize));
  if (Block.size() <= kCheckSize + 4) {
    WrongFormat();
  }
  const size_t N = Block.size() - kCheckSize;
  const std::span<const uint8_t> Check(Block.data() + N, kCheckSize);
  const bool Version1 = Magic[3] == '1';
  if (Version1 && !ConstantTimeEquals(Sha1(std::span<const uint8_t>(Block.data(), N)), Check)) {
    WrongFormat();
  }
  TSecretBytes Payload(TBytes(Block.Bytes().begin(), Block.Bytes().begin() + static_cast<std::ptrdiff_t>(N)));
  if (!Password.empty() && Magic[2] == 'E') {
    TBytes Plain = Payload.Bytes();
    CreateContainerCipher(Algorithm, Password)->DecodeBuffer(Plain, 0, Plain.size(), Plain, 0);
    Payload = TSecretBytes(std::move(Plain));
  }
  if (!Version1 && !ConstantTimeEquals(Sha1(Payload.Bytes()), Check)) {
    WrongFormat();
  }
  User->DecodeUserRecord(Payload.Bytes());
}

}  // namespace qn
