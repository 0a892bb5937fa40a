/*
 * Derives a key from a password with libcrypto's PBKDF2. DigestName first turns the hash class
 * into the name libcrypto knows, then the inputs are passed by address in a parameter list to a
 * single derive call. The KDF and its context are owned by smart pointers, so they are released on
 * the throwing paths too.
 */
#include "crypto/KeyDerivation.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "crypto/Hashes.h"
#include "crypto/internal.h"

namespace qn {

namespace {

// Matches by the address of the class record. Null and classes not listed, such as THash_MD4, fall
// through to the exception.
const char *DigestName(THashAlgorithmClass HashClass) {
  if (HashClass == THash_SHA2_256::ClassType()) {
    return "SHA2-256";
  }
  if (HashClass == THash_SHA1::ClassType()) {
    return "SHA1";
  }
  if (HashClass == THash_SHA2_512::ClassType()) {
    return "SHA2-512";
  }
  if (HashClass == THash_SHA2_384::ClassType()) {
    return "SHA2-384";
  }
  if (HashClass == THash_MD5::ClassType()) {
    return "MD5";
  }
  throw EArgumentException("PBKDF2 does not take this hash algorithm");
}

struct TKdfFree {
  void operator()(EVP_KDF *P) const { EVP_KDF_free(P); }
};
struct TKdfCtxFree {
  void operator()(EVP_KDF_CTX *P) const { EVP_KDF_CTX_free(P); }
};

}  // namespace

TBytes PBKDF2HMAC(THashAlgorithmClass HashClass, std::span<const uint8_t> Password, std::span<const uint8_t> Salt,
                  Cardinal Iterations, size_t Length) {
  const char *Digest = DigestName(HashClass);
  if (Iterations == 0 || Length == 0) {
    throw EArgumentException("PBKDF2 needs at least one iteration and one byte");
  }
  std::unique_ptr<EVP_KDF, TKdfFree> Kdf(EVP_KDF_fetch(crypto_detail::LibCtx(), "PBKDF2", nullptr));
  // A failed fetch gives a null context as well, so one test below covers both steps.
  std::unique_ptr<EVP_KDF_CTX, TKdfCtxFree> Ctx(Kdf != nullptr ? EVP_KDF_CTX_new(Kdf.get()) : nullptr);
  if (Ctx == nullptr) {
    crypto_detail::RaiseError("PBKDF2");
  }
  // The parameters only point to the inputs; an empty span still needs an address.
  static uint8_t Empty = 0;
  // The parameter holds the address of a 64-bit value, so Iterations is widened into a local that
  // lives until the derive call.
  uint64_t Rounds = Iterations;
  int Pkcs5 = 1;  // the rounds and lengths RFC 8018 allows, not the stricter SP 800-132 floor
  OSSL_PARAM Params[] = {
      OSSL_PARAM_construct_utf8_string("digest", const_cast<char *>(Digest), 0),
      OSSL_PARAM_construct_octet_string("pass", Password.empty() ? &Empty : const_cast<uint8_t *>(Password.data()),
                                        Password.size()),
      OSSL_PARAM_construct_octet_string("salt", Salt.empty() ? &Empty : const_cast<uint8_t *>(Salt.data()),
                                        Salt.size()),
      OSSL_PARAM_construct_uint64("iter", &Rounds),
      OSSL_PARAM_construct_int("pkcs5", &Pkcs5),
      OSSL_PARAM_construct_end(),
  };
  // Length need not be a multiple of the digest size: 32 bytes with SHA-1 take two 20-byte blocks,
  // the second cut to 12.
  TBytes Key(Length);
  if (EVP_KDF_derive(Ctx.get(), Key.data(), Key.size(), Params) != 1) {
    crypto_detail::RaiseError("PBKDF2");
  }
  return Key;
}

}  // namespace qn
