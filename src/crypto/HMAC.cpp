/*
 * Builds HMAC from two instances of one hash class. SetKey turns the key into two block-sized
 * pads, Initialize feeds the inner pad to FInner, HashCore adds the message, and HashFinal hashes
 * the inner digest behind the outer pad. The base class calls Initialize after each finish, which
 * readies the next MAC under the same key.
 */
#include "crypto/HMAC.h"

#include "crypto/internal.h"

namespace qn {

namespace {

THashAlgorithmClass CheckClass(THashAlgorithmClass HashClass) {
  if (HashClass == nullptr) {
    throw EArgumentException("HMAC needs a hash algorithm");
  }
  return HashClass;
}

}  // namespace

THMAC::THMAC(THashAlgorithmClass HashClass, const TBytes &Key)
    : FHashClass(CheckClass(HashClass)), FInner(FHashClass->Create()), FOuter(FHashClass->Create()) {
  SetKey(Key);
}

THMAC::~THMAC() {
  crypto_detail::Wipe(FInnerPad.data(), FInnerPad.size());
  crypto_detail::Wipe(FOuterPad.data(), FOuterPad.size());
}

Integer THMAC::HashSize() const { return FInner->HashSize(); }

void THMAC::SetKey(const TBytes &Value) {
  TKeyedHashAlgorithm::SetKey(Value);
  size_t BlockSize = FInner->HashSize() > 32 ? 128 : 64;
  // With a 32-byte digest the block is 64: an 80-byte key is hashed to 32 bytes and zero-filled to
  // 64, while a key of exactly 64 is used as it is.
  TBytes K = FKeyValue.size() > BlockSize ? FInner->ComputeHash(FKeyValue) : FKeyValue;
  K.resize(BlockSize, 0);
  crypto_detail::Wipe(FInnerPad.data(), FInnerPad.size());
  crypto_detail::Wipe(FOuterPad.data(), FOuterPad.size());
  FInnerPad.assign(BlockSize, 0x36);
  FOuterPad.assign(BlockSize, 0x5C);
  for (size_t I = 0; I < BlockSize; ++I) {
    FInnerPad[I] ^= K[I];
    FOuterPad[I] ^= K[I];
  }
  crypto_detail::Wipe(K.data(), K.size());
  Initialize();
}

void THMAC::Initialize() {
  FInner->Initialize();
  FInner->TransformBlock(FInnerPad, 0, FInnerPad.size());
}

void THMAC::HashCore(const uint8_t *Data, size_t Count) { FInner->TransformBlock(Data, 0, Count); }

TBytes THMAC::HashFinal() {
  FInner->TransformFinalBlock(nullptr, 0, 0);
  FOuter->Initialize();
  FOuter->TransformBlock(FOuterPad, 0, FOuterPad.size());
  FOuter->TransformFinalBlock(FInner->Hash(), 0, FInner->Hash().size());
  return FOuter->Hash();
}

TBytes THMAC::ComputeHash(const TBytes &Data, size_t Offset, size_t Count) {
  // The qualified name is needed, as an unqualified call would come back to this override.
  return THashAlgorithm::ComputeHash(Data, Offset, Count);
}

}  // namespace qn
