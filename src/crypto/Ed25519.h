// Ed25519 signatures of RFC 8032 (pure form, no context).
#pragma once

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

class TEd25519 {
 public:
  static constexpr size_t KeySize = 32;
  static constexpr size_t SignatureSize = 64;

  // PublicKey: the 32-byte public key of a 32-byte private key (the seed).
  static TBytes PublicKey(const TBytes &PrivateKey);
  // Sign: the 64-byte signature of Count bytes from Data.
  static TBytes Sign(const TBytes &PrivateKey, const uint8_t *Data, size_t Count);
  static TBytes Sign(const TBytes &PrivateKey, const TBytes &Data);
  // Verify: whether Signature is valid for the data under PublicKey; a malformed key or
  // signature is simply not valid.
  static bool Verify(const TBytes &PublicKey, const uint8_t *Data, size_t Count, const TBytes &Signature);
  static bool Verify(const TBytes &PublicKey, const TBytes &Data, const TBytes &Signature);
};

}  // namespace qn
