/*
 * Makes and checks Ed25519 signatures through libcrypto's one-shot signing calls. Deriving a
 * public key and signing both start from PrivateKeyOf, which throws on a wrong key length, whereas
 * Verify answers false for a malformed input. The TBytes forms forward to the pointer forms, and
 * each call builds its own key and context, so nothing is shared but the constant placeholder
 * bytes.
 */
#include "crypto/Ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/internal.h"

namespace qn {

using namespace crypto_detail;

namespace {

TPKeyPtr PrivateKeyOf(const TBytes &PrivateKey) {
  if (PrivateKey.size() != TEd25519::KeySize) {
    throw EArgumentException("Ed25519 private key must be 32 bytes");
  }
  TPKeyPtr Key(EVP_PKEY_new_raw_private_key_ex(LibCtx(), "ED25519", nullptr, PrivateKey.data(), PrivateKey.size()));
  if (!Key) {
    RaiseError("Creating an Ed25519 key");
  }
  return Key;
}

}  // namespace

TBytes TEd25519::PublicKey(const TBytes &PrivateKey) {
  TPKeyPtr Key = PrivateKeyOf(PrivateKey);
  TBytes Result(KeySize, 0);
  size_t Length = Result.size();
  if (EVP_PKEY_get_raw_public_key(Key.get(), Result.data(), &Length) != 1 || Length != KeySize) {
    RaiseError("Ed25519 public key");
  }
  return Result;
}

TBytes TEd25519::Sign(const TBytes &PrivateKey, const TBytes &Data) {
  return Sign(PrivateKey, Data.data(), Data.size());
}

TBytes TEd25519::Sign(const TBytes &PrivateKey, const uint8_t *Data, size_t Count) {
  TPKeyPtr Key = PrivateKeyOf(PrivateKey);
  TMdCtxPtr Ctx(EVP_MD_CTX_new());
  // No digest name is given because Ed25519 fixes its own hash; naming one makes the
  // initialisation fail.
  if (!Ctx || EVP_DigestSignInit_ex(Ctx.get(), nullptr, nullptr, LibCtx(), nullptr, Key.get(), nullptr) != 1) {
    RaiseError("Ed25519 signing");
  }
  TBytes Signature(SignatureSize, 0);
  size_t Length = Signature.size();
  static const uint8_t Empty = 0;
  // Ed25519 needs the whole message in one call, so there is no update step. An empty message may
  // come with a null pointer, so the address of a static byte stands in and is not read.
  if (EVP_DigestSign(Ctx.get(), Signature.data(), &Length, Count != 0 ? Data : &Empty, Count) != 1 ||
      Length != SignatureSize) {
    RaiseError("Ed25519 signing");
  }
  return Signature;
}

bool TEd25519::Verify(const TBytes &PublicKey, const TBytes &Data, const TBytes &Signature) {
  return Verify(PublicKey, Data.data(), Data.size(), Signature);
}

bool TEd25519::Verify(const TBytes &PublicKey, const uint8_t *Data, size_t Count, const TBytes &Signature) {
  if (PublicKey.size() != KeySize || Signature.size() != SignatureSize) {
    return false;
  }
  TPKeyPtr Key(EVP_PKEY_new_raw_public_key_ex(LibCtx(), "ED25519", nullptr, PublicKey.data(), PublicKey.size()));
  TMdCtxPtr Ctx(EVP_MD_CTX_new());
  if (!Key || !Ctx ||
      EVP_DigestVerifyInit_ex(Ctx.get(), nullptr, nullptr, LibCtx(), nullptr, Key.get(), nullptr) != 1) {
    ERR_clear_error();
    return false;
  }
  static const uint8_t Empty = 0;
  // Only 1 means valid; 0 and negative values both count as not valid.
  bool Valid = EVP_DigestVerify(Ctx.get(), Signature.data(), Signature.size(), Count != 0 ? Data : &Empty, Count) == 1;
  ERR_clear_error();
  return Valid;
}

}  // namespace qn
