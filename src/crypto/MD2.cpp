/*
 * Computes MD2 without libcrypto. HashCore gathers input into 16-byte blocks and Compress folds
 * each one into a running checksum and a 48-byte state. HashFinal pads the last block, feeds the
 * checksum through as one more block and returns the first 16 state bytes. The object must then be
 * initialised before more data, which the base class does.
 */
#include "crypto/MD2.h"

#include <algorithm>
#include <cstring>

#include "crypto/internal.h"

namespace qn {

namespace {

// RFC 1319 section 3.2: the permutation of 0..255 built from the digits of pi.
constexpr uint8_t kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

}  // namespace

THash_MD2::THash_MD2() { Initialize(); }

THash_MD2::~THash_MD2() {
  crypto_detail::Wipe(FState.data(), FState.size());
  crypto_detail::Wipe(FBuffer.data(), FBuffer.size());
}

void THash_MD2::Initialize() {
  FState.fill(0);
  FChecksum.fill(0);
  FBuffer.fill(0);
  FBuffered = 0;
}

// RFC 1319 sections 3.3 and 3.4: fold the block into the checksum, then mix it into the state.
void THash_MD2::Compress(const uint8_t *Block) {
  // Each checksum byte depends on the one before it, starting from the last byte of the previous
  // block's checksum. For a first block of zeros, byte 0 becomes entry 0 of the table, 41, and
  // byte 1 becomes entry 41, which is 66.
  uint8_t L = FChecksum[15];
  for (size_t J = 0; J < 16; ++J) {
    FChecksum[J] ^= kPiSubst[Block[J] ^ L];
    L = FChecksum[J];
  }
  for (size_t J = 0; J < 16; ++J) {
    FState[16 + J] = Block[J];
    FState[32 + J] = static_cast<uint8_t>(FState[16 + J] ^ FState[J]);
  }
  uint8_t T = 0;
  // T runs on through all 48 bytes and from round to round, so the order of both loops is part of
  // the result. Adding Round wraps modulo 256.
  for (uint8_t Round = 0; Round < 18; ++Round) {
    for (uint8_t &X : FState) {
      X ^= kPiSubst[T];
      T = X;
    }
    T = static_cast<uint8_t>(T + Round);
  }
}

void THash_MD2::HashCore(const uint8_t *Data, size_t Count) {
  while (Count != 0) {
    // With 5 bytes buffered and 30 arriving, 11 complete a block, 16 make another and 3 stay. A
    // full buffer is compressed at once, so FBuffered is below 16 between calls.
    size_t Take = std::min(Count, FBuffer.size() - FBuffered);
    std::memcpy(FBuffer.data() + FBuffered, Data, Take);
    FBuffered += Take;
    Data += Take;
    Count -= Take;
    if (FBuffered == FBuffer.size()) {
      Compress(FBuffer.data());
      FBuffered = 0;
    }
  }
}

TBytes THash_MD2::HashFinal() {
  // Padding of i bytes of value i, always present; then the checksum as a last block.
  uint8_t Pad = static_cast<uint8_t>(16 - FBuffered);
  // With 3 bytes buffered, 13 bytes of value 13 are added; with none, a whole block of 16s.
  std::memset(FBuffer.data() + FBuffered, Pad, Pad);
  Compress(FBuffer.data());
  // Compress changes FChecksum before it has finished reading its block, so the checksum must be
  // passed as a copy. It is taken after the padded block, which counts towards it.
  std::array<uint8_t, 16> Checksum = FChecksum;
  Compress(Checksum.data());
  return TBytes(FState.begin(), FState.begin() + 16);
}

THashAlgorithmClass THash_MD2::ClassType() {
  static const THashAlgorithmClassRec Rec{
      "THash_MD2", 16, []() -> std::unique_ptr<THashAlgorithm> { return std::make_unique<THash_MD2>(); }};
  return &Rec;
}

}  // namespace qn
