#include "crypto/ChaCha20.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "crypto/internal.h"

namespace qn {

using namespace crypto_detail;

namespace {

struct TMacFree {
  void operator()(EVP_MAC *P) const { EVP_MAC_free(P); }
};
struct TMacCtxFree {
  void operator()(EVP_MAC_CTX *P) const { EVP_MAC_CTX_free(P); }
};

EVP_MAC *Poly1305Mac() {
  static EVP_MAC *const Mac = [] {
    EVP_MAC *M = EVP_MAC_fetch(LibCtx(), "POLY1305", nullptr);
    if (M == nullptr) {
      RaiseError("Fetching Poly1305");
    }
    return M;
  }();
  return Mac;
}

constexpr size_t kMaxPiece = INT_MAX / 2;

}  // namespace

void TChaCha20::XorKeyStream(const uint8_t *Key, const uint8_t *Nonce, uint64_t Counter, uint8_t *Data, size_t Count) {
  // libcrypto's ChaCha20 takes a 16-byte IV: a 32-bit little-endian counter and a 96-bit
  // nonce, which are state words 12 to 15. The original layout puts a 64-bit counter in
  // words 12 and 13 and the 64-bit nonce in 14 and 15, so the counter's high half goes in
  // front of the nonce.
  uint8_t IV[16];
  for (int I = 0; I < 8; ++I) {
    IV[I] = static_cast<uint8_t>(Counter >> (8 * I));
  }
  std::memcpy(IV + 8, Nonce, NonceSize);
  TCipherCtxPtr Ctx(EVP_CIPHER_CTX_new());
  if (!Ctx || EVP_EncryptInit_ex2(Ctx.get(), FetchCipher("ChaCha20"), Key, IV, nullptr) != 1) {
    RaiseError("ChaCha20 set-up");
  }
  for (size_t Pos = 0; Pos < Count;) {
    size_t Piece = std::min(Count - Pos, kMaxPiece);
    int Out = 0;
    if (EVP_EncryptUpdate(Ctx.get(), Data + Pos, &Out, Data + Pos, static_cast<int>(Piece)) != 1) {
      RaiseError("ChaCha20");
    }
    Pos += Piece;
  }
  Wipe(IV, sizeof(IV));
}

void TPoly1305::Mac(const uint8_t *Key, const uint8_t *Data, size_t Count, uint8_t *Tag) {
  std::unique_ptr<EVP_MAC_CTX, TMacCtxFree> Ctx(EVP_MAC_CTX_new(Poly1305Mac()));
  if (!Ctx || EVP_MAC_init(Ctx.get(), Key, KeySize, nullptr) != 1) {
    RaiseError("Poly1305 set-up");
  }
  for (size_t Pos = 0; Pos < Count;) {
    size_t Piece = std::min(Count - Pos, kMaxPiece);
    if (EVP_MAC_update(Ctx.get(), Data + Pos, Piece) != 1) {
      RaiseError("Poly1305");
    }
    Pos += Piece;
  }
  size_t Len = 0;
  if (EVP_MAC_final(Ctx.get(), Tag, &Len, TagSize) != 1 || Len != TagSize) {
    RaiseError("Poly1305");
  }
}

}  // namespace qn
