// OpenSSH private-key files ("openssh-key-v1": PROTOCOL.key of OpenSSH) with bcrypt_pbkdf,
// and the one-line public-key form of authorized_keys and .pub files.
#include <openssl/evp.h>

#include "crypto/Base64.h"
#include "crypto/Ciphers.h"
#include "keys/BcryptPbkdf.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"

namespace qn::keys_detail {

namespace {

constexpr AnsiStringView kMagic("openssh-key-v1\0", 15);
constexpr AnsiStringView kLabel = "OPENSSH PRIVATE KEY";
constexpr Integer kWriteRounds = 16;

enum class TKind : uint8_t { None, Ctr, Cbc, Gcm, ChaCha };

struct TCipherRow {
  const char *Name;
  TKind Kind;
  const char *Cipher;
  size_t KeySize;
  size_t IVSize;
  size_t Block;
  size_t TagSize;
};
constexpr TCipherRow kCiphers[] = {
    {"none", TKind::None, "", 0, 0, 8, 0},
    {"aes128-ctr", TKind::Ctr, "aes", 16, 16, 16, 0},
    {"aes192-ctr", TKind::Ctr, "aes", 24, 16, 16, 0},
    {"aes256-ctr", TKind::Ctr, "aes", 32, 16, 16, 0},
    {"aes128-cbc", TKind::Cbc, "aes", 16, 16, 16, 0},
    {"aes192-cbc", TKind::Cbc, "aes", 24, 16, 16, 0},
    {"aes256-cbc", TKind::Cbc, "aes", 32, 16, 16, 0},
    {"3des-cbc", TKind::Cbc, "3des", 24, 8, 8, 0},
    {"aes128-gcm@openssh.com", TKind::Gcm, "aes", 16, 12, 16, 16},
    {"aes256-gcm@openssh.com", TKind::Gcm, "aes", 32, 12, 16, 16},
    {"chacha20-poly1305@openssh.com", TKind::ChaCha, "", 64, 0, 8, 16},
};

const TCipherRow *FindCipher(AnsiStringView Name) {
  for (const auto &C : kCiphers)
    if (Name == C.Name)
      return &C;
  return nullptr;
}

struct TEvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX *P) const { EVP_CIPHER_CTX_free(P); }
};

// ChaChaStream: Data XOR the ChaCha20 stream of Key from block Counter, with OpenSSH's
// 64-bit nonce (the packet number, zero in key files) behind a 64-bit counter.
TBytes ChaChaStream(TSpan Key, uint32_t Counter, TSpan Data) {
  uint8_t IV[16] = {};
  for (int I = 0; I < 4; ++I)
    IV[I] = static_cast<uint8_t>(Counter >> (8 * I));
  std::unique_ptr<EVP_CIPHER_CTX, TEvpCipherCtxFree> Ctx(EVP_CIPHER_CTX_new());
  TBytes Out(Data.size());
  int Len = 0;
  if (!Ctx || EVP_EncryptInit_ex(Ctx.get(), EVP_chacha20(), nullptr, Key.data(), IV) != 1 ||
      (!Data.empty() &&
       EVP_EncryptUpdate(Ctx.get(), Out.data(), &Len, Data.data(), static_cast<int>(Data.size())) != 1))
    throw ENvError(TNvErrorCode::seInternalError);
  return Out;
}

TBytes Poly1305(TSpan Key, TSpan Data) {
  EVP_MAC *Mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX *Ctx = Mac != nullptr ? EVP_MAC_CTX_new(Mac) : nullptr;
  TBytes Out(16);
  size_t Len = 0;
  const bool Ok = Ctx != nullptr && EVP_MAC_init(Ctx, Key.data(), Key.size(), nullptr) == 1 &&
                  EVP_MAC_update(Ctx, Data.data(), Data.size()) == 1 && EVP_MAC_final(Ctx, Out.data(), &Len, 16) == 1;
  EVP_MAC_CTX_free(Ctx);
  EVP_MAC_free(Mac);
  if (!Ok || Len != 16)
    throw ENvError(TNvErrorCode::seInternalError);
  return Out;
}

// Seal: the private section under the derived key and IV (the writer offers the CTR and CBC
// ciphers only). Open reverses it for every cipher and checks the tag of the authenticated ones.
TBytes Seal(const TCipherRow &C, TSpan KeyIV, TSpan Plain) {
  if (C.Kind != TKind::Ctr && C.Kind != TKind::Cbc)
    throw ENvError(TNvErrorCode::seCipherNotSupported);
  const TSpan Key = KeyIV.first(C.KeySize), IV = KeyIV.subspan(C.KeySize, C.IVSize);
  auto Cipher = NewCipher(C.Cipher, Key, IV, C.Kind == TKind::Ctr ? TCipherMode::cmCTR : TCipherMode::cmCBC);
  return Encrypt(*Cipher, Plain);
}

TSecretBytes Open(const TCipherRow &C, TSpan KeyIV, TSpan Sealed, TSpan Tag) {
  const TSpan Key = KeyIV.first(C.KeySize), IV = KeyIV.subspan(C.KeySize, C.IVSize);
  switch (C.Kind) {
    case TKind::None:
      return TSecretBytes(Sealed.data(), Sealed.size());
    case TKind::Ctr:
    case TKind::Cbc: {
      auto Cipher = NewCipher(C.Cipher, Key, IV, C.Kind == TKind::Ctr ? TCipherMode::cmCTR : TCipherMode::cmCBC);
      return Decrypt(*Cipher, Sealed);
    }
    case TKind::Gcm: {
      auto Cipher = NewCipher(C.Cipher, Key, {}, TCipherMode::cmGCM);
      Cipher->SetIV(IV.data(), 0, IV.size());
      Cipher->SetReceivedTag(Tag.data(), 0, Tag.size());
      try {
        return Decrypt(*Cipher, Sealed);
      } catch (const Exception &) {
        WrongPassphrase();
      }
    }
    case TKind::ChaCha: {
      const TSpan Main = Key.first(32);
      TSecretBytes PolyKey(ChaChaStream(Main, 0, TBytes(32, 0)));
      if (!ConstantTimeEquals(Poly1305(PolyKey.Bytes(), Sealed), Tag))
        WrongPassphrase();
      return TSecretBytes(ChaChaStream(Main, 1, Sealed));
    }
  }
  throw ENvError(TNvErrorCode::seInternalError);
}

TSpan BodyOf(TSpan Data, TSecretBytes &Holder) {
  if (Data.size() >= kMagic.size() && AsText(Data.first(kMagic.size())) == kMagic)
    return Data;
  TPemBlock Block;
  Require(FindPem(AsText(Data), Block) && Block.Label == kLabel);
  Holder = std::move(Block.Data);
  return Holder.Bytes();
}

}  // namespace

bool IsOpenSSHPrivate(TSpan Data) {
  return (Data.size() >= kMagic.size() && AsText(Data.first(kMagic.size())) == kMagic) ||
         AsText(Data).find("-----BEGIN OPENSSH PRIVATE KEY-----") != AnsiString::npos;
}

void ReadOpenSSHKey(TNvKey &Key, TSpan Data, StringView Password, const TNvKeyImportLimits &Limits) {
  TSecretBytes Holder;
  const TSpan Body = BodyOf(Data, Holder);
  Require(Body.size() >= kMagic.size() && AsText(Body.first(kMagic.size())) == kMagic);
  TSshReader R(Body.subspan(kMagic.size()));
  AnsiString CipherName, KdfName;
  TSpan KdfOptions, Public, Sealed;
  uint32_t Count = 0;
  Require(R.Text(CipherName) && R.Text(KdfName) && R.String(KdfOptions) && R.U32(Count) && Count == 1 &&
          R.String(Public) && R.String(Sealed));
  const TCipherRow *C = FindCipher(CipherName);
  if (C == nullptr)
    Unsupported();
  Require(R.Remaining() == C->TagSize);
  const TSpan Tag = R.Rest();
  Require(Sealed.size() % C->Block == 0);
  TSecretBytes Plain;
  if (C->Kind == TKind::None) {
    Require(KdfName == "none" && KdfOptions.empty());
    Plain = TSecretBytes(Sealed.data(), Sealed.size());
  } else {
    if (KdfName != "bcrypt")
      Unsupported();
    TSshReader O(KdfOptions);
    TSpan Salt;
    uint32_t Rounds = 0;
    Require(O.String(Salt) && O.U32(Rounds) && O.Empty());
    if (Rounds < 1 || Rounds > static_cast<uint32_t>(Limits.MaxBcryptRounds) || Salt.empty() || Salt.size() > 1024)
      throw ENvError(TNvErrorCode::seUnsupportedBCryptParameters);
    if (Password.empty())
      NoPassword();
    const TSecretBytes KeyIV =
        BcryptPbkdf(PasswordBytes(Password).Bytes(), Salt, static_cast<Integer>(Rounds), C->KeySize + C->IVSize);
    Plain = Open(*C, KeyIV.Bytes(), Sealed, Tag);
  }
  TSshReader P(Plain.Bytes());
  uint32_t Check1 = 0, Check2 = 0;
  Require(P.U32(Check1) && P.U32(Check2));
  if (Check1 != Check2) {
    if (C->Kind != TKind::None)
      WrongPassphrase();
    Broken();
  }
  AnsiString Type, Comment;
  Require(P.Text(Type));
  TNvKey Tmp;
  ReadOpenSSHPrivate(Tmp, Type, P);
  Require(P.Text(Comment));
  // padding 1, 2, 3 ...: up to a block, some writers add a whole block when none is needed
  const TSpan Padding = P.Rest();
  Require(Padding.size() <= 2 * C->Block);
  for (size_t I = 0; I < Padding.size(); ++I)
    Require(Padding[I] == I + 1);
  const TBytes Blob = Tmp.ExportSSHPublicKey();
  Require(Blob.size() == Public.size() && std::equal(Blob.begin(), Blob.end(), Public.begin()));
  Key.Assign(Tmp);
}

TBytes WriteOpenSSHKey(const TNvKey &Key, StringView Password, TNvSymmetricAlgorithm Algorithm, StringView Comment) {
  const TCipherRow *C = &kCiphers[0];
  if (!Password.empty()) {
    C = FindCipher(CipherFactory::CipherAlgorithmToSSH2Name(Algorithm));
    if (C == nullptr || (C->Kind != TKind::Ctr && C->Kind != TKind::Cbc))
      throw ENvError(TNvErrorCode::seCipherNotSupported);
  }
  TSshWriter Plain;
  const TBytes Check = RandomBytes(4);
  Plain.Raw(Check);
  Plain.Raw(Check);
  WriteOpenSSHPrivate(Key, Plain);
  Plain.String(StringToUtf8(Comment));
  for (uint8_t I = 1; Plain.Size() % C->Block != 0; ++I)
    Plain.U8(I);

  TSshWriter Out;
  Out.Raw(AsBytes(kMagic));
  Out.String(AnsiStringView(C->Name));
  TBytes Sealed;
  if (C->Kind == TKind::None) {
    Out.String(AnsiStringView("none"));
    Out.String(TSpan());
    Sealed = Plain.Data();
  } else {
    const TBytes Salt = RandomBytes(16);
    TSshWriter Options;
    Options.String(Salt);
    Options.U32(kWriteRounds);
    Out.String(AnsiStringView("bcrypt"));
    Out.String(Options.Data());
    const TSecretBytes KeyIV = BcryptPbkdf(PasswordBytes(Password).Bytes(), Salt, kWriteRounds, C->KeySize + C->IVSize);
    Sealed = Seal(*C, KeyIV.Bytes(), Plain.Data());
  }
  Out.U32(1);
  Out.String(Key.ExportSSHPublicKey());
  Out.String(Sealed);
  WipeBytes(Sealed);
  const AnsiString Pem =
      "-----BEGIN OPENSSH PRIVATE KEY-----\n" + Base64Lines(Out.Data(), 70) + "-----END OPENSSH PRIVATE KEY-----\n";
  return TBytes(Pem.begin(), Pem.end());
}

bool ReadOpenSSHPublicLine(TNvKey &Key, AnsiStringView Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
    Text.remove_prefix(1);
  const size_t Sp = Text.find_first_of(" \t");
  if (Sp == AnsiStringView::npos)
    return false;
  const AnsiStringView Type = Text.substr(0, Sp);
  if (!(Type == "ssh-rsa" || Type == "ssh-dss" || Type == "ssh-ed25519" || Type.starts_with("ecdsa-sha2-")))
    return false;
  AnsiStringView Rest = Text.substr(Sp);
  while (!Rest.empty() && (Rest.front() == ' ' || Rest.front() == '\t'))
    Rest.remove_prefix(1);
  const size_t End = Rest.find_first_of(" \t\r\n");
  TBytes Blob;
  Require(Base64Strict(Rest.substr(0, End), Blob) && !Blob.empty());
  TSshReader R(Blob);
  AnsiString Name;
  Require(R.Text(Name) && Name == Type);
  TNvKey Tmp;
  Tmp.ImportSSHPublicKey(Blob);
  Key.Assign(Tmp);
  return true;
}

TBytes WriteOpenSSHPublicLine(const TNvKey &Key, StringView Comment) {
  const TBytes Blob = Key.ExportSSHPublicKey();
  const TBytes B64 = TBase64::Encode(Blob);
  AnsiString Line = SSHTypeName(Key) + " " + AsText(B64);
  if (!Comment.empty())
    Line += " " + StringToUtf8(Comment);
  Line += "\n";
  return TBytes(Line.begin(), Line.end());
}

}  // namespace qn::keys_detail
