// The item file forms of the storages: PEM for keys and certificates, and the container
// (magic, Base64 of the payload and its SHA-1) for users and for keys written by older
// versions.
#include <algorithm>
#include <vector>

#include "crypto/Base64.h"
#include "keys/Certificate.h"
#include "keys/FileStorage.h"
#include "keys/KeyForms.h"
#include "keys/User.h"
#include "nvbase/NvConsts.h"
#include "nvbase/NvUtils.h"

namespace qn {

namespace {

constexpr size_t kMagicSize = 4;
constexpr size_t kCheckSize = 20;  // SHA-1
constexpr uint8_t kKeyPayloadKind = 1;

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

std::unique_ptr<TSymmetricAlgorithm> CreateContainerCipher(TNvSymmetricAlgorithm Algorithm, StringView Password) {
  const AnsiString Text = StringToUtf8(Password);
  TSecretBytes Digest(Sha1(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Text.data()), Text.size())));
  TBytes Key(static_cast<size_t>(CipherFactory::GetKeySize(Algorithm)), 0);
  std::copy_n(Digest.Bytes().begin(), std::min(Key.size(), Digest.size()), Key.begin());
  const TBytes IV(static_cast<size_t>(CipherFactory::GetBlockSize(Algorithm)), 0);
  std::unique_ptr<TSymmetricAlgorithm> Cipher;
  try {
    Cipher = CipherFactory::CreateCipher(Algorithm, Key, IV);
  } catch (...) {
    WipeBytes(Key);
    throw;
  }
  WipeBytes(Key);
  return Cipher;
}

TBytes TNvStorage::WriteItemToStream(TNvStorageItem &Item, TNvSymmetricAlgorithm Algorithm, StringView Password,
                                     bool StoreUserPassword) {
  if (!Item.Ready()) {
    throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seObjNotReady), {NvClassName(typeid(Item))},
                              TNvErrorCode::seObjNotReady);
  }
  if (auto *Key = dynamic_cast<TNvKey *>(&Item)) {
    if (Key->IsPrivate()) {
      return key_forms::ExportEncryptedPrivateKeyPEM(*Key, Password, Algorithm);
    }
    return key_forms::ExportPublicKeyPEM(*Key);
  }
  if (auto *Cert = dynamic_cast<TNvCertificate *>(&Item)) {
    return Cert->ExportTo(TNvCertificateEncoding::cfPEM);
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

void TNvStorage::ReadItemFromStream(std::span<const uint8_t> Data, TNvStorageItem &Item, TNvSymmetricAlgorithm Algorithm,
                                    StringView Password) {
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
  auto *Key = dynamic_cast<TNvKey *>(&Item);
  auto *User = dynamic_cast<TNvUser *>(&Item);
  const AnsiStringView Magic(reinterpret_cast<const char *>(Data.data()), kMagicSize);
  const bool Known = Magic == "KXE1" || Magic == "KXP1" || Magic == "KXE2" || Magic == "KXP2";
  if (!Known) {
    if (Key == nullptr) {
      WrongFormat();
    }
    key_forms::ImportKeyFile(*Key, Data, Password);
    return;
  }
  if (Key == nullptr && User == nullptr) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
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
  if (User != nullptr) {
    User->DecodeUserRecord(Payload.Bytes());
    return;
  }
  Key->SetReady(false);
  const std::span<const uint8_t> P = Payload.Bytes();
  if (P.size() < 2 || P[0] != kKeyPayloadKind) {
    WrongFormat();
  }
  const std::span<const uint8_t> Blob = P.subspan(2);
  if (P[1] != 0) {
    key_forms::LoadSSH2PrivateKeyBlob(*Key, Blob);
  } else {
    Key->ImportSSHPublicKey(Blob);
  }
  if (!Key->Ready()) {
    throw ENvError(TNvErrorCode::seBrokenKey);
  }
}

}  // namespace qn
