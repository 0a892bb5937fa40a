// HMAC (RFC 2104) over any of our hash classes.
#pragma once

#include <memory>

#include "crypto/HashAlgorithm.h"

namespace qn {

// THMAC: the keyed MAC of RFC 2104. The block is 128 bytes when the digest is longer than 32
// bytes, else 64; a key longer than the block is hashed first; an empty key is allowed. After
// TransformFinalBlock the MAC is in Hash and the next MAC with the same key may begin.
class THMAC final : public TKeyedHashAlgorithm, public IHashTransform {
 public:
  // THMAC: throws EArgumentException when HashClass is null.
  THMAC(THashAlgorithmClass HashClass, const TBytes &Key);
  ~THMAC() override;

  void Initialize() override;
  Integer HashSize() const override;
  void SetKey(const TBytes &Value) override;

  using THashAlgorithm::ComputeHash;
  TBytes ComputeHash(const TBytes &Data, size_t Offset, size_t Count) override;

  THashAlgorithmClass HashClass() const { return FHashClass; }

 protected:
  void HashCore(const uint8_t *Data, size_t Count) override;
  TBytes HashFinal() override;

 private:
  THashAlgorithmClass FHashClass;
  std::unique_ptr<THashAlgorithm> FInner;
  std::unique_ptr<THashAlgorithm> FOuter;
  TBytes FInnerPad;
  TBytes FOuterPad;
};

}  // namespace qn
