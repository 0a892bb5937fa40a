/*
 * Computes the two keyed SSL 3.0 MACs as nested hashes with fixed pads. The record MAC owns its
 * hash and feeds key and first pad before the data, while the handshake MAC borrows a hash that
 * already holds the messages and adds them afterwards. Both then restart the hash for the outer
 * round.
 */
#include "tls/Ssl3Mac.h"

#include "crypto/Hashes.h"
#include "keys/SecretBytes.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

// PadLength: 48 bytes for MD5, 40 for SHA-1 (RFC 6101 section 5.2.3.1).
size_t PadLength(TNvHashAlgorithm HashAlg) {
  switch (HashAlg) {
    case TNvHashAlgorithm::haMD5:
      return 48;
    case TNvHashAlgorithm::haSHA1:
      return 40;
    default:
      throw EAssertionFailed("The SSL 3.0 MAC takes MD5 or SHA-1 only");
  }
}

// Treats anything but MD5 as SHA-1; the constructor's PadLength calls have already thrown for
// other algorithms.
std::unique_ptr<THashAlgorithm> NewHash(TNvHashAlgorithm HashAlg) {
  if (HashAlg == TNvHashAlgorithm::haMD5) {
    return std::make_unique<THash_MD5>();
  }
  return std::make_unique<THash_SHA1>();
}

const TBytes &CheckKey(const TBytes &Key) {
  if (Key.empty()) {
    throw ENvError(TNvErrorCode::seInvalidInputArgs);
  }
  return Key;
}

}  // namespace

TSsl3RecordMAC::TSsl3RecordMAC(TNvHashAlgorithm HashAlg, const TBytes &Key)
    : FPadding_36(PadLength(HashAlg), 0x36), FPadding_5C(PadLength(HashAlg), 0x5C) {
  TKeyedHashAlgorithm::SetKey(CheckKey(Key));
  FHashAlgorithm = NewHash(HashAlg);
  Initialize();
}

void TSsl3RecordMAC::Initialize() {
  FHashAlgorithm->Initialize();
  FIsHashing = false;
}

Integer TSsl3RecordMAC::HashSize() const { return FHashAlgorithm->HashSize(); }

void TSsl3RecordMAC::HashCore(const uint8_t *Data, size_t Count) {
  // The key and first pad go in with the first data after a reset, and FIsHashing keeps later
  // chunks from adding them again.
  if (!FIsHashing) {
    FHashAlgorithm->TransformBlock(FKeyValue, 0, FKeyValue.size());
    FHashAlgorithm->TransformBlock(FPadding_36, 0, FPadding_36.size());
    FIsHashing = true;
  }
  FHashAlgorithm->TransformBlock(Data, 0, Count);
}

TBytes TSsl3RecordMAC::HashFinal() {
  // An empty message still needs the key and first pad in the inner hash, so they are fed here.
  if (!FIsHashing) {
    HashCore(nullptr, 0);
  }
  FHashAlgorithm->TransformFinalBlock(nullptr, 0, 0);
  TBytes Inner = FHashAlgorithm->Hash();
  FHashAlgorithm->Initialize();
  FHashAlgorithm->TransformBlock(FKeyValue, 0, FKeyValue.size());
  FHashAlgorithm->TransformBlock(FPadding_5C, 0, FPadding_5C.size());
  FHashAlgorithm->TransformFinalBlock(Inner, 0, Inner.size());
  WipeBytes(Inner);
  // Clearing the flag makes the next message start with the key again, so one object serves many
  // records.
  FIsHashing = false;
  return FHashAlgorithm->Hash();
}

TSsl3HandshakeMac::TSsl3HandshakeMac(TNvHashAlgorithm HashAlg, THashAlgorithm &Hash, const TBytes &Key)
    : FHashAlgorithm(Hash), FPadding_36(PadLength(HashAlg), 0x36), FPadding_5C(PadLength(HashAlg), 0x5C) {
  TKeyedHashAlgorithm::SetKey(CheckKey(Key));
}

// Initialize: the borrowed hash keeps what it absorbed; nothing of this object's own to reset.
void TSsl3HandshakeMac::Initialize() {}

Integer TSsl3HandshakeMac::HashSize() const { return FHashAlgorithm.HashSize(); }

void TSsl3HandshakeMac::HashCore(const uint8_t *Data, size_t Count) { FHashAlgorithm.TransformBlock(Data, 0, Count); }

TBytes TSsl3HandshakeMac::HashFinal() {
  // The messages are already in the hash, so key and first pad can only follow them.
  FHashAlgorithm.TransformBlock(FKeyValue, 0, FKeyValue.size());
  FHashAlgorithm.TransformFinalBlock(FPadding_36, 0, FPadding_36.size());
  TBytes Inner = FHashAlgorithm.Hash();
  // This discards the absorbed messages from the borrowed hash, so a second value needs a hash
  // that has been fed them anew.
  FHashAlgorithm.Initialize();
  FHashAlgorithm.TransformBlock(FKeyValue, 0, FKeyValue.size());
  FHashAlgorithm.TransformBlock(FPadding_5C, 0, FPadding_5C.size());
  FHashAlgorithm.TransformFinalBlock(Inner, 0, Inner.size());
  WipeBytes(Inner);
  return FHashAlgorithm.Hash();
}

}  // namespace qn
