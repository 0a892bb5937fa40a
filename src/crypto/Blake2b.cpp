/*
 * Computes unkeyed BLAKE2b over input arriving in pieces of arbitrary size. HashCore gathers bytes
 * in a 128-byte buffer and passes it to Compress, which mixes the block into the eight-word state
 * FH; HashFinal pads and compresses the last block and reads the digest out of FH. The byte
 * counter must be advanced before Compress runs, because it enters the mixing. Initialize has to
 * run before a new message, as HashFinal leaves the state as it stands.
 */
#include "crypto/Blake2b.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "crypto/internal.h"

namespace qn {

namespace {

constexpr uint64_t kIV[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// RFC 7693 section 2.7; rounds 10 and 11 reuse rows 0 and 1.
constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

constexpr size_t kBlockSize = 128;

// Assembles the word from single bytes, so the result depends on neither the host's byte order nor
// the alignment of P.
uint64_t Load64LE(const uint8_t *P) {
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I) {
    V = (V << 8) | P[I];
  }
  return V;
}

// RFC 7693 section 3.1, mixing function G.
inline void G(uint64_t *V, int A, int B, int C, int D, uint64_t X, uint64_t Y) {
  V[A] = V[A] + V[B] + X;
  V[D] = std::rotr(V[D] ^ V[A], 32);
  V[C] = V[C] + V[D];
  V[B] = std::rotr(V[B] ^ V[C], 24);
  V[A] = V[A] + V[B] + Y;
  V[D] = std::rotr(V[D] ^ V[A], 16);
  V[C] = V[C] + V[D];
  V[B] = std::rotr(V[B] ^ V[C], 63);
}

}  // namespace

THash_Blake2b::THash_Blake2b() { Initialize(); }

THash_Blake2b::~THash_Blake2b() {
  crypto_detail::Wipe(FH.data(), sizeof(FH));
  crypto_detail::Wipe(FBuffer.data(), FBuffer.size());
}

// FOutLen survives a restart, so a length chosen through InitSize stays in force.
void THash_Blake2b::Initialize() {
  std::copy(std::begin(kIV), std::end(kIV), FH.begin());
  // Parameter block: digest length, no key, fanout and depth 1.
  FH[0] ^= 0x01010000ULL ^ FOutLen;
  FCountLo = 0;
  FCountHi = 0;
  FBuffer.fill(0);
  FBuffered = 0;
}

void THash_Blake2b::InitSize(Integer Size) {
  if (Size < 1 || Size > 64) {
    throw EArgumentOutOfRangeException("BLAKE2b output length must be 1 to 64 bytes");
  }
  // The length is folded into FH[0], so the state must be rebuilt after a change; a 32-byte digest
  // is therefore not the start of the 64-byte one.
  FOutLen = static_cast<size_t>(Size);
  Initialize();
}

// RFC 7693 section 3.2, compression function F; the byte counter was already advanced.
void THash_Blake2b::Compress(const uint8_t *Block, bool Last) {
  uint64_t M[16];
  for (size_t I = 0; I < 16; ++I) {
    M[I] = Load64LE(Block + 8 * I);
  }
  uint64_t V[16];
  for (size_t I = 0; I < 8; ++I) {
    V[I] = FH[I];
    V[I + 8] = kIV[I];
  }
  V[12] ^= FCountLo;
  V[13] ^= FCountHi;
  if (Last) {
    // Inverting this word marks the final block and separates it from an ordinary block with the
    // same content and counter.
    V[14] = ~V[14];
  }
  for (const auto &S : kSigma) {
    // Four calls mix the columns of the 4 by 4 state, the next four its diagonals, so that changes
    // spread between columns.
    G(V, 0, 4, 8, 12, M[S[0]], M[S[1]]);
    G(V, 1, 5, 9, 13, M[S[2]], M[S[3]]);
    G(V, 2, 6, 10, 14, M[S[4]], M[S[5]]);
    G(V, 3, 7, 11, 15, M[S[6]], M[S[7]]);
    G(V, 0, 5, 10, 15, M[S[8]], M[S[9]]);
    G(V, 1, 6, 11, 12, M[S[10]], M[S[11]]);
    G(V, 2, 7, 8, 13, M[S[12]], M[S[13]]);
    G(V, 3, 4, 9, 14, M[S[14]], M[S[15]]);
  }
  for (size_t I = 0; I < 8; ++I) {
    FH[I] ^= V[I] ^ V[I + 8];
  }
  crypto_detail::Wipe(M, sizeof(M));
  crypto_detail::Wipe(V, sizeof(V));
}

void THash_Blake2b::HashCore(const uint8_t *Data, size_t Count) {
  // The last block must be compressed with the final flag, so a full buffer is only
  // compressed once more bytes follow.
  while (Count != 0) {
    if (FBuffered == kBlockSize) {
      FCountLo += kBlockSize;
      // An unsigned sum smaller than the amount added has wrapped, which carries one into the high
      // word.
      if (FCountLo < kBlockSize) {
        ++FCountHi;
      }
      Compress(FBuffer.data(), false);
      FBuffered = 0;
    }
    size_t Take = std::min(Count, kBlockSize - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, Data, Take);
    FBuffered += Take;
    Data += Take;
    Count -= Take;
  }
}

// Counts just the real bytes, not the zero padding. Empty input still compresses one zero block
// with count 0, and a message of exactly 128 bytes is compressed here for the first time, with no
// padding.
TBytes THash_Blake2b::HashFinal() {
  FCountLo += FBuffered;
  if (FCountLo < FBuffered) {
    ++FCountHi;
  }
  std::memset(FBuffer.data() + FBuffered, 0, kBlockSize - FBuffered);
  Compress(FBuffer.data(), true);
  TBytes Result(FOutLen);
  for (size_t I = 0; I < FOutLen; ++I) {
    // Reads the state words in little-endian order: byte 9 is bits 8 to 15 of FH[1].
    Result[I] = static_cast<uint8_t>(FH[I / 8] >> (8 * (I % 8)));
  }
  return Result;
}

THashAlgorithmClass THash_Blake2b::ClassType() {
  static const THashAlgorithmClassRec Rec{
      "THash_Blake2b", 64, []() -> std::unique_ptr<THashAlgorithm> { return std::make_unique<THash_Blake2b>(); }};
  return &Rec;
}

}  // namespace qn
