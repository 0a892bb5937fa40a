// The random generator of the secure layers.
#pragma once

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

// INvRandom: a source of random bytes shared by the TLS and SSH engines; safe to call from
// several threads at once.
class INvRandom {
 public:
  virtual ~INvRandom() = default;
  // Random: fills Count bytes of Buffer from Offset. Throws Exception when no random bytes can
  // be had; the TBytes form throws EArgumentOutOfRangeException for a bad range.
  virtual void Random(uint8_t *Buffer, size_t Offset, size_t Count) = 0;
  void Random(TBytes &Buffer, size_t Offset, size_t Count);
};

// TNvRandomLFSR: the generator the system creates. Its bytes come from libcrypto's
// cryptographically secure generator (seeded by the operating system and reseeded after fork),
// since they become keys, nonces and Diffie-Hellman exponents.
class TNvRandomLFSR final : public INvRandom {
 public:
  TNvRandomLFSR() = default;
  using INvRandom::Random;
  void Random(uint8_t *Buffer, size_t Offset, size_t Count) override;
};

}  // namespace qn
