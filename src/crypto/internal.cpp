/*
 * Gives the crypto code one private OpenSSL library context and a process-wide cache of the
 * algorithms fetched from it. A fetch takes the cache lock, looks up the name and on a miss asks
 * LibCtx, whose first use creates the context and loads its providers. OpenSSL failures here clear
 * the error queue and surface as exceptions without OpenSSL's own detail.
 */
#include "crypto/internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <climits>
#include <map>
#include <mutex>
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
  // A local static is initialised once even when threads race; if CreateLibCtx throws, the next
  // call tries again.
  static OSSL_LIB_CTX *const Ctx = CreateLibCtx();
  return Ctx;
}

namespace {

// Fetched algorithms live for the process: fetching is costly and the objects are shared.
template <class T, class FetchFn>
const T *Cached(const char *Name, const char *Kind, FetchFn Fetch) {
  static std::mutex Lock;
  static auto *Cache = new std::map<std::string, const T *>();
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = Cache->find(Name);
  if (It != Cache->end()) {
    return It->second;
  }
  // Runs under the lock, so two threads cannot fetch the same name twice. A failure is not cached
  // and is tried afresh next time.
  const T *Found = Fetch(LibCtx(), Name, nullptr);
  if (Found == nullptr) {
    ERR_clear_error();
    throw Exception(std::string("The ") + Kind + " " + Name + " is not available");
  }
  Cache->emplace(Name, Found);
  return Found;
}

}  // namespace

const EVP_MD *FetchDigest(const char *Name) { return Cached<EVP_MD>(Name, "hash algorithm", EVP_MD_fetch); }

const EVP_CIPHER *FetchCipher(const char *Name) { return Cached<EVP_CIPHER>(Name, "cipher", EVP_CIPHER_fetch); }

void RaiseError(const char *What) {
  ERR_clear_error();
  throw Exception(std::string(What) + " failed");
}

void CheckRange(size_t Size, size_t Offset, size_t Count) {
  // Subtracting avoids overflow in Offset + Count: with Size 16 and Offset 10, Count 6 passes and
  // 7 throws.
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
