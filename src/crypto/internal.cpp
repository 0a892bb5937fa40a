#include "crypto/internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <climits>
#include <string>

namespace qn::crypto_detail {

namespace {

OSSL_LIB_CTX *CreateLibCtx() {
  OSSL_LIB_CTX *Ctx = OSSL_LIB_CTX_new();
  if (Ctx == nullptr) {
    RaiseError("Creating the OpenSSL library context");
  }
  if (OSSL_PROVIDER_load(Ctx, "default") == nullptr) {
    OSSL_LIB_CTX_free(Ctx);
    RaiseError("Loading the OpenSSL default provider");
  }
  // The legacy module is optional: without it only the old algorithms it carries fail, each
  // with its own message when it is fetched.
  if (OSSL_PROVIDER_load(Ctx, "legacy") == nullptr) {
    ERR_clear_error();
  }
  return Ctx;
}

}  // namespace

OSSL_LIB_CTX *LibCtx() {
  static OSSL_LIB_CTX *const Ctx = CreateLibCtx();
  return Ctx;
}

const EVP_MD *FetchDigest(const char *Name) {
  EVP_MD *Md = EVP_MD_fetch(LibCtx(), Name, nullptr);
  if (Md == nullptr) {
    ERR_clear_error();
    throw Exception(std::string("The hash algorithm ") + Name + " is not available");
  }
  return Md;
}

const EVP_CIPHER *FetchCipher(const char *Name) {
  EVP_CIPHER *Cipher = EVP_CIPHER_fetch(LibCtx(), Name, nullptr);
  if (Cipher == nullptr) {
    ERR_clear_error();
    throw Exception(std::string("The cipher ") + Name + " is not available");
  }
  return Cipher;
}

void RaiseError(const char *What) {
  ERR_clear_error();
  throw Exception(std::string(What) + " failed");
}

void CheckRange(size_t Size, size_t Offset, size_t Count) {
  if (Offset > Size || Count > Size - Offset) {
    throw EArgumentOutOfRangeException("Offset and count exceed the buffer");
  }
}

void Wipe(void *Data, size_t Count) {
  if (Data != nullptr && Count != 0) {
    OPENSSL_cleanse(Data, Count);
  }
}

int ToInt(size_t Count) {
  if (Count > static_cast<size_t>(INT_MAX)) {
    throw EArgumentOutOfRangeException("Buffer too large");
  }
  return static_cast<int>(Count);
}

}  // namespace qn::crypto_detail
