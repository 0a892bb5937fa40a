// Private helpers of the crypto area: the OpenSSL library context and small utilities.
// Not included outside src/crypto.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/SysUtils.h"

namespace qn::crypto_detail {

// LibCtx: the library context every fetch uses. It is private to this library so that the
// host application's OpenSSL configuration cannot change our algorithms; it holds the
// "default" provider and, when its module can be loaded, the "legacy" provider (Blowfish,
// CAST-128, RC4, single DES, MD4). Created once, never freed.
OSSL_LIB_CTX *LibCtx();

// FetchDigest / FetchCipher: the algorithm by OpenSSL name from LibCtx. Throws Exception when
// the algorithm is not available. Results are cached and live as long as the process.
const EVP_MD *FetchDigest(const char *Name);
const EVP_CIPHER *FetchCipher(const char *Name);

// RaiseError: throws Exception "<What> failed" and clears OpenSSL's error queue.
[[noreturn]] void RaiseError(const char *What);

// CheckRange: throws EArgumentOutOfRangeException unless [Offset, Offset + Count) lies in a
// buffer of Size bytes.
void CheckRange(size_t Size, size_t Offset, size_t Count);

// Wipe: overwrites memory that held secrets; not optimised away.
void Wipe(void *Data, size_t Count);

struct TMdCtxFree {
  void operator()(EVP_MD_CTX *P) const { EVP_MD_CTX_free(P); }
};
struct TCipherCtxFree {
  void operator()(EVP_CIPHER_CTX *P) const { EVP_CIPHER_CTX_free(P); }
};
struct TPKeyFree {
  void operator()(EVP_PKEY *P) const { EVP_PKEY_free(P); }
};
struct TPKeyCtxFree {
  void operator()(EVP_PKEY_CTX *P) const { EVP_PKEY_CTX_free(P); }
};
using TMdCtxPtr = std::unique_ptr<EVP_MD_CTX, TMdCtxFree>;
using TCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;
using TPKeyPtr = std::unique_ptr<EVP_PKEY, TPKeyFree>;
using TPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TPKeyCtxFree>;

// OpenSSL length arguments are int; our buffers are size_t.
int ToInt(size_t Count);

}  // namespace qn::crypto_detail
