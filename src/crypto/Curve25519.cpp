/*
 * Computes X25519 through libcrypto. Both public methods first turn the scalar into a key object
 * with PrivateKey, which checks its length. ScalarMult then runs a key agreement against a peer
 * key made from U, while ScalarBaseMult only reads the public half back from the key object. No
 * state is kept between calls.
 */
#include "crypto/Curve25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/internal.h"

namespace qn {

using namespace crypto_detail;

namespace {

void CheckSize(const TBytes &Value, const char *What) {
  if (Value.size() != TCurve25519::KeySize) {
    throw EArgumentException(std::string("X25519 ") + What + " must be 32 bytes");
  }
}

TPKeyPtr PrivateKey(const TBytes &Scalar) {
  CheckSize(Scalar, "scalar");
  TPKeyPtr Key(EVP_PKEY_new_raw_private_key_ex(LibCtx(), "X25519", nullptr, Scalar.data(), Scalar.size()));
  if (!Key) {
    RaiseError("Creating an X25519 key");
  }
  return Key;
}

}  // namespace

TBytes TCurve25519::ScalarMult(const TBytes &Scalar, const TBytes &U) {
  CheckSize(U, "point");
  TPKeyPtr Own = PrivateKey(Scalar);
  TPKeyPtr Peer(EVP_PKEY_new_raw_public_key_ex(LibCtx(), "X25519", nullptr, U.data(), U.size()));
  if (!Peer) {
    RaiseError("Creating an X25519 key");
  }
  TPKeyCtxPtr Ctx(EVP_PKEY_CTX_new_from_pkey(LibCtx(), Own.get(), nullptr));
  // The closing 0 turns off libcrypto's own check of the peer key, so a small-order U is left for
  // the derive call below to meet.
  if (!Ctx || EVP_PKEY_derive_init(Ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(Ctx.get(), Peer.get(), 0) != 1) {
    RaiseError("X25519 key agreement");
  }
  TBytes Result(KeySize, 0);
  size_t Length = Result.size();
  // libcrypto refuses to derive when the result is all zero (a small-order point).
  if (EVP_PKEY_derive(Ctx.get(), Result.data(), &Length) != 1 || Length != KeySize) {
    // The zero result is the answer here, so the error queue is emptied; a stale entry could be
    // blamed on a later call.
    ERR_clear_error();
    Wipe(Result.data(), Result.size());
  }
  return Result;
}

TBytes TCurve25519::ScalarBaseMult(const TBytes &Scalar) {
  TPKeyPtr Own = PrivateKey(Scalar);
  TBytes Result(KeySize, 0);
  size_t Length = Result.size();
  if (EVP_PKEY_get_raw_public_key(Own.get(), Result.data(), &Length) != 1 || Length != KeySize) {
    RaiseError("X25519 public key");
  }
  return Result;
}

}  // namespace qn
