/*
 * Checks the Blowfish state block by block against fixed vectors and a second cipher class, and
 * checks that BcryptPbkdf refuses parameters outside its limits with one error code.
 */
#include <gtest/gtest.h>

#include "crypto/Ciphers.h"
#include "keys/BcryptPbkdf.h"
#include "keys/support/OpensslTool.h"
#include "nvbase/NvConsts.h"

namespace qn {
namespace {

using test::Hex;
using test::ToHex;

// The Blowfish core under the standard key schedule must agree with libcrypto's Blowfish
// (a second implementation), including keys that wrap round the 72-byte schedule.
TEST(Blowfish, StateMatchesLibcryptoBlowfish) {
  // The keys are 8, 24, 40 and 1 bytes long, all shorter than the 72-byte schedule. The 24-byte
  // key repeats exactly three times, the 40-byte key is cut off after 32 bytes of its second pass,
  // and the single byte repeats 72 times.
  const struct {
    const char *Key;
    const char *Plain;
    const char *Cipher;  // empty: compare with libcrypto only
  } Cases[] = {
      // Eric Young's published Blowfish vectors
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", ""},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627", "0011223344556677", ""},
      {"61", "8899aabbccddeeff", ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Key);
    const TBytes Key = Hex(C.Key);
    TBytes Block = Hex(C.Plain);
    TBlowfishState State;
    State.Expand0(Key);
    State.EncryptBlock(Block.data());
    if (*C.Cipher != 0) {
      EXPECT_EQ(ToHex(Block), C.Cipher);
    }
    TCipher_Blowfish Reference;
    // ECB on a single block has no chaining value, so it matches what EncryptBlock does to the
    // bare block.
    Reference.SetMode(TCipherMode::cmECB);
    Reference.SetKey(Key);
    TBytes Expected = Hex(C.Plain);
    Reference.EncodeBuffer(Expected, 0, Expected.size(), Expected, 0);
    EXPECT_EQ(ToHex(Block), ToHex(Expected));
  }
}

TEST(BcryptPbkdf, RefusesParametersOutsideItsRange) {
  const TBytes Salt = Hex("0102030405060708");
  const struct {
    Integer Rounds;
    size_t SaltSize;
    size_t KeyLength;
  } Cases[] = {{0, 8, 32}, {-1, 8, 32}, {1, 0, 32}, {1, 8, 0}, {1, 8, 1025}};
  // Each case breaks one limit and keeps the other two values acceptable, so a refusal points to
  // that limit.
  for (const auto &C : Cases) {
    // Packs the three values into one number for the trace: 1 round, 8 salt bytes and 1025 key
    // bytes give 11825.
    SCOPED_TRACE(C.Rounds * 10000 + static_cast<Integer>(C.SaltSize * 100 + C.KeyLength));
    try {
      BcryptPbkdf(Hex("70617373"), std::span<const uint8_t>(Salt).first(C.SaltSize), C.Rounds, C.KeyLength);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ENvError &E) {
      EXPECT_EQ(E.ErrorCode(), TNvErrorCode::seUnsupportedBCryptParameters);
    }
  }
}

}  // namespace
}  // namespace qn
