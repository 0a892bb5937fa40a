/*
 * Derives key bytes from a password and salt by the PKCS#12 scheme. A purpose block, the salt and
 * the password, the last two repeated to whole blocks, are hashed Iterations times for each digest
 * of output. Between digests the salt and password blocks are changed by the last result, so the
 * next digest differs.
 */
#include "keys/KeyDerivation.h"

#include "keys/AlgorithmFactory.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

// Repeat: Source repeated to fill a multiple of V bytes (nothing for an empty source).
TBytes Repeat(const TBytes &Source, size_t V) {
  TBytes Out;
  if (Source.empty())
    return Out;
  // Rounds up to whole blocks: with V = 64, 20 bytes fill 64 and 70 bytes fill 128.
  const size_t Len = V * ((Source.size() + V - 1) / V);
  Out.resize(Len);
  for (size_t I = 0; I < Len; ++I)
    Out[I] = Source[I % Source.size()];
  return Out;
}

}  // namespace

TSecretBytes TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(TNvHashAlgorithm HashAlgorithm, StringView Password,
                                                                    const TBytes &Salt, TNvKeyPurpose KeyPurpose,
                                                                    Integer Iterations, Integer KeyLen,
                                                                    bool EmptyTerminated) {
  if (Iterations < 1 || KeyLen < 0)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  auto Hash = CipherFactory::CreateHash(HashAlgorithm);
  const size_t U = static_cast<size_t>(Hash->HashSize());
  // The hash's input block size: 64 for digests up to 32 bytes, 128 for longer ones such as
  // SHA-512.
  const size_t V = U > 32 ? 128 : 64;
  TBytes Pass;
  if (!Password.empty()) {
    // Big-endian UTF-16 with a two-byte terminator: "ab" becomes 00 61 00 62 00 00.
    for (char16_t C : Password) {
      Pass.push_back(static_cast<uint8_t>(C >> 8));
      Pass.push_back(static_cast<uint8_t>(C & 0xFF));
    }
    Pass.push_back(0);
    Pass.push_back(0);
  } else if (EmptyTerminated) {
    Pass = {0, 0};
  }
  const TBytes D(V, static_cast<uint8_t>(KeyPurpose));
  TBytes I = Repeat(Salt, V);
  {
    TSecretBytes P(Repeat(Pass, V));
    I.insert(I.end(), P.Bytes().begin(), P.Bytes().end());
  }
  WipeBytes(Pass);
  TBytes Out;
  while (Out.size() < static_cast<size_t>(KeyLen)) {
    TBytes Input = D;
    Input.insert(Input.end(), I.begin(), I.end());
    TBytes A = Hash->ComputeHash(Input);
    WipeBytes(Input);
    // Starts at 1 because the hash above was the first iteration.
    for (Integer R = 1; R < Iterations; ++R) {
      TBytes Next = Hash->ComputeHash(A);
      WipeBytes(A);
      A = std::move(Next);
    }
    Out.insert(Out.end(), A.begin(), A.end());
    if (Out.size() >= static_cast<size_t>(KeyLen)) {
      WipeBytes(A);
      break;
    }
    // I_j := (I_j + B + 1) mod 2^(8v), B being A repeated to v bytes
    const TBytes B = Repeat(A, V);
    WipeBytes(A);
    for (size_t J = 0; J < I.size(); J += V) {
      // The initial carry is the + 1; the carry left after a block's first byte is dropped, which
      // gives the modulus. FF + 01 with no carry in stores 00 and carries 1.
      unsigned Carry = 1;
      for (size_t K = V; K-- > 0;) {
        const unsigned Sum = I[J + K] + B[K] + Carry;
        I[J + K] = static_cast<uint8_t>(Sum);
        Carry = Sum >> 8;
      }
    }
  }
  WipeBytes(I);
  // Cuts the surplus: 24 bytes from a 20-byte digest take two rounds, and 16 of the 40 are
  // dropped.
  Out.resize(static_cast<size_t>(KeyLen));
  return TSecretBytes(std::move(Out));
}

}  // namespace qn
