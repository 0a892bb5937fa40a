// bcrypt_pbkdf, the password-based key derivation of OpenSSH private-key files, and the
// Blowfish state with the salted key schedule ("eksblowfish") it is built on.
#pragma once

#include <cstdint>
#include <span>

#include "keys/SecretBytes.h"
#include "runtime/System.h"

namespace qn {

namespace bcrypt_detail {
constexpr size_t kPiWordCount = 18 + 4 * 256;
extern const uint32_t kPiWords[kPiWordCount];
}  // namespace bcrypt_detail

// TBlowfishState: the 18 subkeys and four boxes of Blowfish. Reset loads the initial state;
// Expand0(Key) then gives the standard Blowfish key schedule, and Expand(Data, Key) the salted
// schedule of bcrypt. Both take the key and data cyclically as big-endian words. The state is
// wiped on destruction.
class TBlowfishState {
 public:
  TBlowfishState() { Reset(); }
  ~TBlowfishState();
  TBlowfishState(const TBlowfishState &) = delete;
  TBlowfishState &operator=(const TBlowfishState &) = delete;

  void Reset();
  // Expand0: mixes Key into the subkeys and re-enciphers the whole state from zero. Key must
  // not be empty.
  void Expand0(std::span<const uint8_t> Key);
  // Expand: as Expand0, with Data mixed into each block before it is enciphered.
  void Expand(std::span<const uint8_t> Data, std::span<const uint8_t> Key);
  // Encipher: one 64-bit block as two big-endian halves.
  void Encipher(uint32_t &Left, uint32_t &Right) const noexcept;
  // EncryptBlock: one 8-byte block in place (ECB).
  void EncryptBlock(uint8_t *Block) const noexcept;

 private:
  // plain arrays: bcrypt runs this millions of times, and unoptimised builds would call out for
  // every std::array access
  uint32_t FP[18];
  uint32_t FS[4][256];
};

// BcryptPbkdf: KeyLength bytes (1 to 1024) derived from Password and Salt (not empty) with
// Rounds rounds (at least 1), as OpenSSH derives the cipher key and IV of an enciphered
// private-key file. Other arguments raise ENvError(seUnsupportedBCryptParameters).
TSecretBytes BcryptPbkdf(std::span<const uint8_t> Password, std::span<const uint8_t> Salt, Integer Rounds,
                         size_t KeyLength);

}  // namespace qn
