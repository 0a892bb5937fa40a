/*
 * Carries the streaming and one-shot digest calls down to the HashCore and HashFinal of a
 * descendant. The overloads narrow to Absorb, which feeds bytes, and Finish, which stores the
 * digest in FHash and calls Initialize for the next one. FStarted records that input has begun, so
 * that ComputeHash knows when to discard it. TKeyedHashAlgorithm adds a key value that is wiped
 * when replaced or destroyed.
 */
#include "crypto/HashAlgorithm.h"

#include <cstring>

#include "crypto/internal.h"

namespace qn {

using crypto_detail::CheckRange;

void THashAlgorithm::Absorb(const uint8_t *Data, size_t Count) {
  // Set even for an empty piece, though HashCore is called only with a nonzero Count.
  FStarted = true;
  if (Count != 0) {
    HashCore(Data, Count);
  }
}

TBytes THashAlgorithm::Finish() {
  // The digest must be taken before Initialize, which resets the state it is computed from.
  FHash = HashFinal();
  FStarted = false;
  Initialize();
  return FHash;
}

TBytes THashAlgorithm::ComputeHash(const TBytes &Buffer) { return ComputeHash(Buffer.data(), 0, Buffer.size()); }

TBytes THashAlgorithm::ComputeHash(const TBytes &Buffer, size_t Offset, size_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  return ComputeHash(Buffer.data(), Offset, Count);
}

TBytes THashAlgorithm::ComputeHash(const uint8_t *Buffer, size_t Offset, size_t Count) {
  // After a finished digest the object is already fresh, so only a half-fed one needs starting
  // again.
  if (FStarted) {
    Initialize();
    FStarted = false;
  }
  Absorb(Count != 0 ? Buffer + Offset : nullptr, Count);
  return Finish();
}

size_t THashAlgorithm::TransformBlock(const uint8_t *Input, size_t InputOffset, size_t InputCount, uint8_t *Output,
                                      size_t OutputOffset) {
  if (InputCount == 0) {
    FStarted = true;
    return 0;
  }
  const uint8_t *Src = Input + InputOffset;
  Absorb(Src, InputCount);
  // Skipped when the output is the input itself; memmove keeps a partial overlap correct.
  if (Output != nullptr && Output + OutputOffset != Src) {
    std::memmove(Output + OutputOffset, Src, InputCount);
  }
  return InputCount;
}

size_t THashAlgorithm::TransformBlock(const TBytes &Input, size_t InputOffset, size_t InputCount, TBytes &Output,
                                      size_t OutputOffset) {
  CheckRange(Input.size(), InputOffset, InputCount);
  // Both ranges are checked before a byte is absorbed, so a bad one leaves the running digest
  // unchanged.
  CheckRange(Output.size(), OutputOffset, InputCount);
  return TransformBlock(Input.data(), InputOffset, InputCount, Output.data(), OutputOffset);
}

void THashAlgorithm::TransformBlock(const TBytes &Data, size_t Offset, size_t Count) {
  CheckRange(Data.size(), Offset, Count);
  TransformBlock(Data.data(), Offset, Count);
}

void THashAlgorithm::TransformBlock(const uint8_t *Data, size_t Offset, size_t Count) {
  Absorb(Count != 0 ? Data + Offset : nullptr, Count);
}

void THashAlgorithm::TransformFinalBlock(const TBytes &Input, size_t InputCount) {
  TransformFinalBlock(Input, 0, InputCount);
}

void THashAlgorithm::TransformFinalBlock(const TBytes &Data, size_t Offset, size_t Count) {
  CheckRange(Data.size(), Offset, Count);
  TransformFinalBlock(Data.data(), Offset, Count);
}

void THashAlgorithm::TransformFinalBlock(const uint8_t *Data, size_t Offset, size_t Count) {
  Absorb(Count != 0 ? Data + Offset : nullptr, Count);
  Finish();
}

TKeyedHashAlgorithm::~TKeyedHashAlgorithm() { crypto_detail::Wipe(FKeyValue.data(), FKeyValue.size()); }

void TKeyedHashAlgorithm::SetKey(const TBytes &Value) {
  // Wiped first, because the assignment may free or overwrite the old storage.
  crypto_detail::Wipe(FKeyValue.data(), FKeyValue.size());
  FKeyValue = Value;
}

}  // namespace qn
