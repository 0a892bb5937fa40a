/*
 * Derives key bytes from a password and salt by running a deliberately slow Blowfish key schedule
 * over SHA-512 digests. BcryptPbkdf hashes the password once and the salt with a block counter,
 * and passes both digests to BcryptHash, whose 32-byte results are XORed over the rounds and
 * interleaved into the key. BcryptHash builds a fresh TBlowfishState on each call, so no cipher
 * state passes from one call to the next. Expand enciphers through the same tables it is
 * overwriting, which makes its order of steps part of the result.
 */
#include "keys/BcryptPbkdf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "nvbase/NvConsts.h"

namespace qn {

namespace {

// NextWord: four bytes of Data from Pos as a big-endian word, wrapping round at the end.
uint32_t NextWord(std::span<const uint8_t> Data, size_t &Pos) noexcept {
  // The wrap is tested for each byte, so a word may run over the end: the 3-byte key 01 02 03
  // gives 01020301 and then 02030102. Data must not be empty, because index 0 is read straight
  // after the wrap.
  uint32_t W = 0;
  for (int I = 0; I < 4; ++I) {
    if (Pos >= Data.size())
      Pos = 0;
    W = (W << 8) | Data[Pos++];
  }
  return W;
}

constexpr size_t kHashSize = 64;   // SHA-512
constexpr size_t kBlockSize = 32;  // one bcrypt output
// The text bcrypt enciphers: "OxychromaticBlowfishSwatDynamite".
constexpr uint8_t kMagic[kBlockSize] = {'O', 'x', 'y', 'c', 'h', 'r', 'o', 'm', 'a', 't', 'i', 'c', 'B', 'l', 'o', 'w',
                                        'f', 'i', 's', 'h', 'S', 'w', 'a', 't', 'D', 'y', 'n', 'a', 'm', 'i', 't', 'e'};

void Sha512(std::span<const uint8_t> A, std::span<const uint8_t> B, uint8_t *Out) {
  EVP_MD_CTX *Ctx = EVP_MD_CTX_new();
  unsigned Len = 0;
  const bool Ok = Ctx != nullptr && EVP_DigestInit_ex(Ctx, EVP_sha512(), nullptr) == 1 &&
                  EVP_DigestUpdate(Ctx, A.data(), A.size()) == 1 && EVP_DigestUpdate(Ctx, B.data(), B.size()) == 1 &&
                  EVP_DigestFinal_ex(Ctx, Out, &Len) == 1;
  // The context is released before the check, so the throw leaks nothing; releasing a null context
  // does nothing.
  EVP_MD_CTX_free(Ctx);
  if (!Ok || Len != kHashSize)
    throw ENvError(TNvErrorCode::seInternalError);
}

// BcryptHash: one 32-byte block from the hashed password and salt. The words come out
// little-endian, as OpenSSH has always written them.
void BcryptHash(const uint8_t *ShaPass, const uint8_t *ShaSalt, uint8_t *Out) {
  const std::span<const uint8_t> Pass(ShaPass, kHashSize), Salt(ShaSalt, kHashSize);
  TBlowfishState State;
  // The salted schedule runs once, then salt and password alternate 64 times on the same state.
  // Each pass starts from the tables the last one left, so swapping the two calls would change
  // every output.
  State.Expand(Salt, Pass);
  for (int I = 0; I < 64; ++I) {
    State.Expand0(Salt);
    State.Expand0(Pass);
  }
  uint32_t Words[kBlockSize / 4];
  size_t Pos = 0;
  for (uint32_t &W : Words)
    W = NextWord(kMagic, Pos);
  // The eight words are four separate 64-bit blocks, each enciphered 64 times in place with the
  // finished state.
  for (int I = 0; I < 64; ++I) {
    for (size_t J = 0; J < kBlockSize / 4; J += 2)
      State.Encipher(Words[J], Words[J + 1]);
  }
  for (size_t I = 0; I < kBlockSize / 4; ++I) {
    Out[4 * I + 3] = static_cast<uint8_t>(Words[I] >> 24);
    Out[4 * I + 2] = static_cast<uint8_t>(Words[I] >> 16);
    Out[4 * I + 1] = static_cast<uint8_t>(Words[I] >> 8);
    Out[4 * I + 0] = static_cast<uint8_t>(Words[I]);
  }
  OPENSSL_cleanse(Words, sizeof(Words));
}

}  // namespace

TBlowfishState::~TBlowfishState() {
  OPENSSL_cleanse(FP, sizeof(FP));
  OPENSSL_cleanse(FS, sizeof(FS));
}

void TBlowfishState::Reset() {
  const uint32_t *W = bcrypt_detail::kPiWords;
  std::copy(W, W + 18, FP);
  // The boxes follow the 18 subkeys in the word table and are filled as one run of 1024 words,
  // FS[0] first.
  std::copy(W + 18, W + bcrypt_detail::kPiWordCount, &FS[0][0]);
}

void TBlowfishState::Encipher(uint32_t &Left, uint32_t &Right) const noexcept {
  const uint32_t *S0 = FS[0], *S1 = FS[1], *S2 = FS[2], *S3 = FS[3];
  uint32_t L = Left ^ FP[0], R = Right;
  // Each turn does two of the 16 rounds with the halves trading roles, which saves a swap per
  // round. The last turn uses FP[15] and FP[16]; FP[17] and the crossing of the halves come after
  // the loop.
  for (int I = 1; I <= 16; I += 2) {
    R ^= (((S0[L >> 24] + S1[(L >> 16) & 0xFF]) ^ S2[(L >> 8) & 0xFF]) + S3[L & 0xFF]) ^ FP[I];
    L ^= (((S0[R >> 24] + S1[(R >> 16) & 0xFF]) ^ S2[(R >> 8) & 0xFF]) + S3[R & 0xFF]) ^ FP[I + 1];
  }
  Left = R ^ FP[17];
  Right = L;
}

void TBlowfishState::EncryptBlock(uint8_t *Block) const noexcept {
  size_t Pos = 0;
  const std::span<const uint8_t> In(Block, 8);
  uint32_t L = NextWord(In, Pos), R = NextWord(In, Pos);
  Encipher(L, R);
  for (int I = 0; I < 4; ++I) {
    Block[I] = static_cast<uint8_t>(L >> (24 - 8 * I));
    Block[4 + I] = static_cast<uint8_t>(R >> (24 - 8 * I));
  }
}

void TBlowfishState::Expand0(std::span<const uint8_t> Key) { Expand({}, Key); }

void TBlowfishState::Expand(std::span<const uint8_t> Data, std::span<const uint8_t> Key) {
  if (Key.empty())
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  // The key position runs on through all 18 subkeys, then restarts at zero for Data, whose
  // position runs on through the subkeys and all four boxes.
  size_t Pos = 0;
  for (uint32_t &P : FP)
    P ^= NextWord(Key, Pos);
  // every table entry, subkeys first, is replaced pairwise by the chained encipherment, with
  // Data mixed in before each block
  uint32_t *Table = FP;
  // L and R are not cleared between tables, so every block depends on all blocks before it, 521 in
  // total for 1042 words.
  uint32_t L = 0, R = 0;
  Pos = 0;
  const bool Mix = !Data.empty();
  for (int Part = 0; Part < 5; ++Part) {
    const int Count = Part == 0 ? 18 : 256;
    if (Part > 0)
      Table = FS[Part - 1];
    for (int I = 0; I < Count; I += 2) {
      if (Mix) {
        L ^= NextWord(Data, Pos);
        R ^= NextWord(Data, Pos);
      }
      Encipher(L, R);
      Table[I] = L;
      Table[I + 1] = R;
    }
  }
}

TSecretBytes BcryptPbkdf(std::span<const uint8_t> Password, std::span<const uint8_t> Salt, Integer Rounds,
                         size_t KeyLength) {
  // An empty password is accepted, since its SHA-512 digest still gives Expand a 64-byte key.
  if (Rounds < 1 || Salt.empty() || KeyLength == 0 || KeyLength > kBlockSize * kBlockSize)
    throw ENvError(TNvErrorCode::seUnsupportedBCryptParameters);
  // Output bytes are spread over the blocks: byte i of block n goes to i * Stride + n - 1.
  const size_t Stride = (KeyLength + kBlockSize - 1) / kBlockSize;
  // For a 48-byte key Stride is 2 and PerBlock 24: block 1 fills bytes 0, 2 to 46 and block 2
  // fills bytes 1, 3 to 47.
  const size_t PerBlock = (KeyLength + Stride - 1) / Stride;
  TBytes Key(KeyLength, 0);
  uint8_t ShaPass[kHashSize], ShaSalt[kHashSize], Tmp[kBlockSize], Out[kBlockSize];
  Sha512(Password, {}, ShaPass);
  TBytes CountSalt(Salt.begin(), Salt.end());
  CountSalt.resize(Salt.size() + 4);
  size_t Left = KeyLength;
  // Stride blocks fill every byte once.
  for (uint32_t Count = 1; Left > 0 && Count <= Stride; ++Count) {
    // The block number, counted from 1, follows the salt as four big-endian bytes and makes each
    // block's digest differ.
    for (int I = 0; I < 4; ++I)
      CountSalt[Salt.size() + I] = static_cast<uint8_t>(Count >> (24 - 8 * I));
    Sha512(CountSalt, {}, ShaSalt);
    BcryptHash(ShaPass, ShaSalt, Tmp);
    std::copy(Tmp, Tmp + kBlockSize, Out);
    for (Integer R = 1; R < Rounds; ++R) {
      // Later rounds hash the previous raw output Tmp in place of the salt, while Out gathers the
      // XOR of all rounds.
      Sha512(std::span<const uint8_t>(Tmp, kBlockSize), {}, ShaSalt);
      BcryptHash(ShaPass, ShaSalt, Tmp);
      for (size_t I = 0; I < kBlockSize; ++I)
        Out[I] ^= Tmp[I];
    }
    const size_t Take = std::min(PerBlock, Left);
    size_t I = 0;
    for (; I < Take; ++I) {
      const size_t Dest = I * Stride + (Count - 1);
      // A late block may have one byte less to place. With 1000 bytes, Stride and PerBlock are 32,
      // and the last index of block 9 would be 31 * 32 + 8 = 1000, just past the end.
      if (Dest >= KeyLength)
        break;
      Key[Dest] = Out[I];
    }
    Left -= I;
  }
  OPENSSL_cleanse(ShaPass, sizeof(ShaPass));
  OPENSSL_cleanse(ShaSalt, sizeof(ShaSalt));
  OPENSSL_cleanse(Tmp, sizeof(Tmp));
  OPENSSL_cleanse(Out, sizeof(Out));
  return TSecretBytes(std::move(Key));
}

}  // namespace qn
