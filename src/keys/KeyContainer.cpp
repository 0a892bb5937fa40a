// The storage container holding a key: a four-character magic ("KXP1", "KXE1", "KXP2",
// "KXE2"), then Base64 of the payload and its SHA-1 check. The payload is 1, a private flag
// byte and the SSH2 private-key blob or the SSH public-key blob.
#include "crypto/Base64.h"
#include "keys/AlgorithmFactory.h"
#include "keys/KeyFiles.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"

namespace qn {

using namespace keys_detail;

namespace {

// Length of the SHA-1 digest that closes the decoded data, right after the payload.
constexpr size_t kCheckSize = 20;

[[noreturn]] void WrongFormat() { throw ENvError(TNvErrorCode::seWrongDataFormat); }

}  // namespace

// The cipher key is the SHA-1 of the password bytes, cut or zero-filled to the key size: a 32-byte
// key is the 20 digest bytes and 12 zeros, a 16-byte key the first 16 digest bytes. With the IV
// all zeros, the password and Algorithm alone rebuild the cipher.
std::unique_ptr<TSymmetricAlgorithm> CreateContainerCipher(TNvSymmetricAlgorithm Algorithm, StringView Password) {
  const TSecretBytes Hash = Digest(TNvHashAlgorithm::haSHA1, {PasswordBytes(Password).Bytes()});
  TBytes Key = Hash.Bytes();
  Key.resize(static_cast<size_t>(CipherFactory::GetKeySize(Algorithm)), 0);
  const TBytes IV(static_cast<size_t>(CipherFactory::GetBlockSize(Algorithm)), 0);
  auto Cipher = CipherFactory::CreateCipher(Algorithm, Key, IV);
  WipeBytes(Key);
  return Cipher;
}

void ImportKeyContainer(TNvKey &Key, std::span<const uint8_t> Data, TNvSymmetricAlgorithm Algorithm,
                        StringView Password) {
  if (Data.size() <= 4)
    WrongFormat();
  const AnsiString Magic = AsText(Data.first(4));
  if (Magic != "KXP1" && Magic != "KXE1" && Magic != "KXP2" && Magic != "KXE2")
    WrongFormat();
  TBytes Block = TBase64::Decode(Data.data() + 4, Data.size() - 4);
  // Check and Payload below are views into Owner, so it must stay alive and unchanged while they
  // are in use.
  TSecretBytes Owner(Block);
  WipeBytes(Block);
  if (Owner.size() <= kCheckSize + 4)
    WrongFormat();
  const size_t N = Owner.size() - kCheckSize;
  const TSpan Check(Owner.data() + N, kCheckSize);
  TSpan Payload(Owner.data(), N);
  const auto Matches = [&](TSpan P) {
    return ConstantTimeEquals(Digest(TNvHashAlgorithm::haSHA1, {P}).Bytes(), Check);
  };
  const bool Version1 = Magic[3] == '1';
  // Version 1 digests the payload as stored, so it is checked before decryption; version 2 digests
  // the plain bytes, so its check has to wait until after decryption and also catches a wrong
  // password.
  if (Version1 && !Matches(Payload))
    WrongFormat();
  TSecretBytes Plain(Payload.data(), Payload.size());
  // Without a password, even an "E" payload is taken as it stands.
  if (!Password.empty() && Magic[2] == 'E') {
    auto Cipher = CreateContainerCipher(Algorithm, Password);
    Plain = Decrypt(*Cipher, Payload);
  }
  if (!Version1 && !Matches(Plain.Bytes()))
    WrongFormat();
  TByteReader R(Plain.Bytes());
  uint8_t Kind = 0, Private = 0;
  if (!R.U8(Kind) || Kind != 1 || !R.U8(Private))
    WrongFormat();
  const TSpan Rest(R.Data(), R.Remaining());
  // Parsing fills a temporary, so a malformed blob throws before Key is touched.
  TNvKey Tmp;
  if (Private != 0) {
    ImportSSH2PrivateKeyBlob(Tmp, Rest);
  } else {
    Tmp.ImportSSHPublicKey(Rest);
  }
  if (!Tmp.Ready())
    Broken();
  Key.Assign(Tmp);
}

}  // namespace qn
