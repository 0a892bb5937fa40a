#include "crypto/Random.h"

#include <openssl/rand.h>

#include "crypto/internal.h"

namespace qn {

void INvRandom::Random(TBytes &Buffer, size_t Offset, size_t Count) {
  crypto_detail::CheckRange(Buffer.size(), Offset, Count);
  Random(Buffer.data(), Offset, Count);
}

void TNvRandomLFSR::Random(uint8_t *Buffer, size_t Offset, size_t Count) {
  // RAND_bytes_ex takes the count as size_t but each request is limited; stay well inside.
  constexpr size_t kChunk = 1 << 16;
  uint8_t *P = Buffer + Offset;
  while (Count != 0) {
    size_t Take = Count < kChunk ? Count : kChunk;
    if (RAND_bytes_ex(crypto_detail::LibCtx(), P, Take, 0) != 1) {
      crypto_detail::RaiseError("Random generation");
    }
    P += Take;
    Count -= Take;
  }
}

}  // namespace qn
