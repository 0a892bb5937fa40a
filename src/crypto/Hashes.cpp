/*
 * Runs the standard digests on a libcrypto context held for the life of the object. TEvpHash does
 * the work, and the macro below gives each concrete class its digest, its constructor and its
 * static class record. The constructor leaves the context ready for data; after HashFinal it must
 * pass through Initialize again, which the base class does when it finishes a digest.
 */
#include "crypto/Hashes.h"

#include <openssl/evp.h>

#include "crypto/internal.h"

namespace qn {

using namespace crypto_detail;

TEvpHash::TEvpHash(const EVP_MD *Md) : FMd(Md), FHashSize(EVP_MD_get_size(Md)) {
  FCtx = EVP_MD_CTX_new();
  if (FCtx == nullptr) {
    throw EOutOfMemory("Out of memory");
  }
  if (EVP_DigestInit_ex2(FCtx, FMd, nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed by hand.
    EVP_MD_CTX_free(FCtx);
    RaiseError("Digest initialisation");
  }
}

TEvpHash::~TEvpHash() { EVP_MD_CTX_free(FCtx); }

void TEvpHash::Initialize() {
  if (EVP_DigestInit_ex2(FCtx, FMd, nullptr) != 1) {
    RaiseError("Digest initialisation");
  }
}

void TEvpHash::HashCore(const uint8_t *Data, size_t Count) {
  if (EVP_DigestUpdate(FCtx, Data, Count) != 1) {
    RaiseError("Digest update");
  }
}

TBytes TEvpHash::HashFinal() {
  TBytes Result(static_cast<size_t>(FHashSize));
  unsigned int Len = 0;
  // A digest of another length than FHashSize counts as a failure, so callers get exactly the size
  // announced.
  if (EVP_DigestFinal_ex(FCtx, Result.data(), &Len) != 1 || Len != Result.size()) {
    RaiseError("Digest finalisation");
  }
  return Result;
}

// Defines one hash class. The digest is looked up once, on first construction, and then shared by
// all instances of the class. ClassType returns the address of its one static record, which is
// what makes comparing class pointers valid, and it does not need the digest to be available.
#define QN_EVP_HASH(Class, OsslName, Size)                                                            \
  namespace {                                                                                         \
  const EVP_MD *Class##Md() {                                                                         \
    static const EVP_MD *const Md = FetchDigest(OsslName);                                            \
    return Md;                                                                                        \
  }                                                                                                   \
  }                                                                                                   \
  Class::Class() : TEvpHash(Class##Md()) {}                                                           \
  THashAlgorithmClass Class::ClassType() {                                                            \
    static const THashAlgorithmClassRec Rec{                                                          \
        #Class, Size, []() -> std::unique_ptr<THashAlgorithm> { return std::make_unique<Class>(); }}; \
    return &Rec;                                                                                      \
  }

// Size goes into the class record by hand, while an instance asks the digest itself, so the two
// must agree: SHA2-224 gives 224 / 8 = 28.
QN_EVP_HASH(THash_MD4, "MD4", 16)
QN_EVP_HASH(THash_MD5, "MD5", 16)
QN_EVP_HASH(THash_SHA1, "SHA1", 20)
QN_EVP_HASH(THash_SHA2_224, "SHA2-224", 28)
QN_EVP_HASH(THash_SHA2_256, "SHA2-256", 32)
QN_EVP_HASH(THash_SHA2_384, "SHA2-384", 48)
QN_EVP_HASH(THash_SHA2_512, "SHA2-512", 64)

#undef QN_EVP_HASH

}  // namespace qn
