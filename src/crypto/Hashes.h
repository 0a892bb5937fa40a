// The standard hash functions computed by libcrypto: MD4 (RFC 1320), MD5 (RFC 1321), SHA-1 and
// SHA-2 (FIPS 180-4).
#pragma once

#include "crypto/HashAlgorithm.h"

struct evp_md_st;
struct evp_md_ctx_st;

namespace qn {

// TEvpHash: a THashAlgorithm over one libcrypto digest.
class TEvpHash : public THashAlgorithm {
 public:
  ~TEvpHash() override;
  void Initialize() override;
  Integer HashSize() const override { return FHashSize; }

 protected:
  explicit TEvpHash(const evp_md_st *Md);
  void HashCore(const uint8_t *Data, size_t Count) override;
  TBytes HashFinal() override;

 private:
  const evp_md_st *FMd;
  evp_md_ctx_st *FCtx = nullptr;
  Integer FHashSize;
};

// THash_MD4: 16-byte digest. Needs libcrypto's legacy provider; the constructor throws
// Exception when it is missing.
class THash_MD4 final : public TEvpHash {
 public:
  THash_MD4();
  static THashAlgorithmClass ClassType();
};

// THash_MD5: 16-byte digest.
class THash_MD5 final : public TEvpHash {
 public:
  THash_MD5();
  static THashAlgorithmClass ClassType();
};

// THash_SHA1: 20-byte digest.
class THash_SHA1 final : public TEvpHash {
 public:
  THash_SHA1();
  static THashAlgorithmClass ClassType();
};

// THash_SHA2_224: 28-byte digest.
class THash_SHA2_224 final : public TEvpHash {
 public:
  THash_SHA2_224();
  static THashAlgorithmClass ClassType();
};

// THash_SHA2_256: 32-byte digest.
class THash_SHA2_256 final : public TEvpHash {
 public:
  THash_SHA2_256();
  static THashAlgorithmClass ClassType();
};

// THash_SHA2_384: 48-byte digest.
class THash_SHA2_384 final : public TEvpHash {
 public:
  THash_SHA2_384();
  static THashAlgorithmClass ClassType();
};

// THash_SHA2_512: 64-byte digest.
class THash_SHA2_512 final : public TEvpHash {
 public:
  THash_SHA2_512();
  static THashAlgorithmClass ClassType();
};

}  // namespace qn
