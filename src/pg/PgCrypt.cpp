/*
 * Computes MD5 digests and crypt(3) hashes and runs the client's side of a SCRAM-SHA-256 login.
 * Crypt turns the password into an array of bits, lets KeySchedule derive sixteen round keys once,
 * and feeds one block through Encrypt 25 times with a salted expansion table. A TPgScramSha256
 * object goes through fixed steps: ParseServerFirst stores the nonce, salt and iteration count,
 * ClientFinalMessage uses them to derive the salted password and the auth message, and
 * VerifyServerFinal checks the server's signature with those two. The main buffers with password
 * or key bytes are overwritten through WipeBytes once they have served.
 */
#include "pg/PgCrypt.h"

#include <string.h>

#include <array>
#include <cstring>

#include "crypto/Base64.h"
#include "crypto/HMAC.h"
#include "crypto/Hashes.h"

namespace qn {

TBytes TMD5::ComputeHash(const TBytes &Data) { return THash_MD5().ComputeHash(Data); }

// Null or an empty range is accepted, so callers can pass the data() of a vector that was never
// filled. A plain memset just before a buffer dies could be dropped as a dead store;
// explicit_bzero is not.
void WipeBytes(void *Data, size_t Count) noexcept {
  if (Data != nullptr && Count > 0) {
    explicit_bzero(Data, Count);
  }
}

// ---- crypt(3) ---------------------------------------------------------------------------
//
// DES (FIPS 46-3) on arrays of single bits, as the historical crypt(3) computes it: the
// salt swaps pairs of entries of the expansion table, then a zero block is encrypted 25
// times with the password as key. Speed does not matter here.

namespace {

using TBits64 = std::array<uint8_t, 64>;

// The permutation tables number bits from 1, so each lookup subtracts 1. The first entry, 58,
// makes element 57 of the input the first output bit.
constexpr uint8_t IP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                            14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                            27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

// The inverse of IP: IP puts bit 1 in place 40, and the first entry here fetches it back from
// there.
constexpr uint8_t FP[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                            62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                            51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};

// The first 28 entries fill the C half, the rest the D half. No entry is a multiple of 8, so the
// lowest bit of each key byte has no effect.
constexpr uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                             35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                             46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, the length of a half, so after round 16 both halves are back where they
// began.
constexpr uint8_t Shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t E[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                           12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                           22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t S[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2,  8, 4, 6, 15, 11, 1, 10, 9, 3,  14, 5,  0, 12, 7, 1, 15, 13, 8, 10, 3,  7, 4,  12, 5,  6, 11, 0, 14, 9, 2,
     7,  11, 4, 1, 9, 12, 14, 2, 0,  6, 10, 13, 15, 3, 5,  8, 2, 1,  14, 7, 4,  10, 8, 13, 15, 12, 9, 0,  3, 5,  6, 11},
};

constexpr char CryptAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// SaltValue: the 6-bit value of a salt character in the crypt alphabet.
uint8_t SaltValue(uint8_t C) noexcept {
  // Closes the gaps in ASCII, 6 characters between 'Z' and 'a' and 7 between '9' and 'A'. For 'a',
  // 97 - 6 - 7 = 84, and 84 - 46 ('.') = 38, its index in CryptAlphabet. The mask keeps bytes
  // outside the alphabet within 0 to 63.
  int V = C;
  if (V > 'Z') {
    V -= 6;
  }
  if (V > '9') {
    V -= 7;
  }
  return static_cast<uint8_t>((V - '.') & 0x3F);
}

struct TDesKeys {
  uint8_t KS[16][48];
};

void KeySchedule(const TBits64 &Key, TDesKeys &Keys) noexcept {
  uint8_t CD[56];
  for (int I = 0; I < 56; ++I) {
    CD[I] = Key[PC1[I] - 1];
  }
  for (int Round = 0; Round < 16; ++Round) {
    // CD is not reset between rounds, so the rotations accumulate. Each half turns left on its
    // own: its first bit is saved, 27 bits move down and the saved bit goes to the end.
    for (int K = 0; K < Shifts[Round]; ++K) {
      uint8_t C0 = CD[0];
      uint8_t D0 = CD[28];
      std::memmove(CD, CD + 1, 27);
      std::memmove(CD + 28, CD + 29, 27);
      CD[27] = C0;
      CD[55] = D0;
    }
    for (int J = 0; J < 48; ++J) {
      Keys.KS[Round][J] = CD[PC2[J] - 1];
    }
  }
  WipeBytes(CD, sizeof(CD));
}

// Replaces Block by its encryption. The expansion table is a parameter because the salt changes it
// for each hash.
void Encrypt(TBits64 &Block, const TDesKeys &Keys, const uint8_t (&Expansion)[48]) noexcept {
  uint8_t LR[64];
  for (int I = 0; I < 64; ++I) {
    LR[I] = Block[IP[I] - 1];
  }
  uint8_t *L = LR;
  uint8_t *R = LR + 32;
  for (int Round = 0; Round < 16; ++Round) {
    uint8_t PreS[48];
    for (int J = 0; J < 48; ++J) {
      PreS[J] = R[Expansion[J] - 1] ^ Keys.KS[Round][J];
    }
    uint8_t F[32];
    for (int Box = 0; Box < 8; ++Box) {
      const uint8_t *B = PreS + 6 * Box;
      // The outer two of the six bits choose the row, the inner four the column. Bits 101100 give
      // row 2, column 6, so entry 38; in the first box that is 2, stored as bits 0, 0, 1, 0.
      int Row = (B[0] << 1) | B[5];
      int Col = (B[1] << 3) | (B[2] << 2) | (B[3] << 1) | B[4];
      uint8_t V = S[Box][Row * 16 + Col];
      for (int K = 0; K < 4; ++K) {
        F[4 * Box + K] = (V >> (3 - K)) & 1;
      }
    }
    for (int J = 0; J < 32; ++J) {
      // The halves can be updated in place because PreS was taken from the whole of R before this
      // loop.
      uint8_t T = L[J];
      L[J] = R[J];
      R[J] = T ^ F[P[J] - 1];
    }
  }
  // The last round must not exchange the halves, so its exchange is undone before the final
  // permutation.
  for (int J = 0; J < 32; ++J) {
    std::swap(L[J], R[J]);
  }
  for (int I = 0; I < 64; ++I) {
    Block[I] = LR[FP[I] - 1];
  }
}

}  // namespace

TBytes TUnixCrypt::Crypt(const TBytes &Salt, const TBytes &Original) {
  uint8_t SaltChars[2] = {Salt.size() > 0 ? Salt[0] : uint8_t('A'), Salt.size() > 1 ? Salt[1] : uint8_t('A')};

  uint8_t Expansion[48];
  std::memcpy(Expansion, E, sizeof(E));
  // The first salt character governs entries 0 to 5, the second 6 to 11, each paired with the
  // entry 24 places on. 'A' has the value 12, bits 2 and 3, so as the first character it swaps
  // entries 2 and 3 (bits 2 and 3 of R) with entries 26 and 27 (bits 18 and 19).
  for (int I = 0; I < 2; ++I) {
    uint8_t V = SaltValue(SaltChars[I]);
    for (int J = 0; J < 6; ++J) {
      if ((V >> J) & 1) {
        std::swap(Expansion[6 * I + J], Expansion[6 * I + J + 24]);
      }
    }
  }

  TBits64 Key{};
  for (size_t I = 0; I < 8 && I < Original.size(); ++I) {
    // The shift moves the seven low bits of the character into the places PC1 reads and drops its
    // top bit, so bytes that differ only there hash alike. A password shorter than 8 bytes leaves
    // the remaining key bits zero.
    uint8_t C = static_cast<uint8_t>(Original[I] << 1);
    for (int J = 0; J < 8; ++J) {
      Key[8 * I + J] = (C >> (7 - J)) & 1;
    }
  }
  TDesKeys Keys;
  KeySchedule(Key, Keys);
  WipeBytes(Key.data(), Key.size());

  TBits64 Block{};
  // Each pass encrypts the output of the one before, so the round keys must last until the loop
  // ends.
  for (int I = 0; I < 25; ++I) {
    Encrypt(Block, Keys, Expansion);
  }
  WipeBytes(&Keys, sizeof(Keys));

  TBytes Result(13);
  Result[0] = SaltChars[0];
  Result[1] = SaltChars[1];
  for (int I = 0; I < 11; ++I) {
    int V = 0;
    for (int J = 0; J < 6; ++J) {
      int Bit = 6 * I + J;
      // Eleven characters need 66 bits but the block has 64, so the last character takes zeros for
      // bits 64 and 65.
      V = (V << 1) | (Bit < 64 ? Block[static_cast<size_t>(Bit)] : 0);
    }
    Result[static_cast<size_t>(2 + I)] = static_cast<uint8_t>(CryptAlphabet[V]);
  }
  return Result;
}

// ---- SCRAM-SHA-256 ------------------------------------------------------------------------

TBytes HMACSHA256(const TBytes &Key, const void *Data, size_t Count) {
  THMAC Mac(THash_SHA2_256::ClassType(), Key);
  return Mac.ComputeHash(static_cast<const uint8_t *>(Data), 0, Count);
}

TBytes PBKDF2HMACSHA256(const TBytes &Password, const TBytes &Salt, Integer Iterations,
                        const std::function<void()> &Check) {
  // The object is keyed once and serves all rounds, which relies on each ComputeHash starting a
  // new MAC under the same key.
  THMAC Mac(THash_SHA2_256::ClassType(), Password);
  TBytes Input = Salt;
  Input.insert(Input.end(), {0, 0, 0, 1});  // INT(1): the first and only block (RFC 8018 5.2)
  TBytes U = Mac.ComputeHash(Input);
  TBytes Result = U;
  // The first round is already in Result, so an iteration count of 1 skips the loop. Check runs at
  // I = 4096, 8192 and so on; a derivation of 4096 rounds stops at 4095 and does not call it.
  for (Integer I = 1; I < Iterations; ++I) {
    if (Check && I % 4096 == 0) {
      try {
        Check();
      } catch (...) {
        WipeBytes(U.data(), U.size());
        WipeBytes(Result.data(), Result.size());
        throw;
      }
    }
    TBytes Next = Mac.ComputeHash(U);
    // The old bytes are cleared first because the move assignment gives up the buffer that holds
    // them.
    WipeBytes(U.data(), U.size());
    U = std::move(Next);
    for (size_t K = 0; K < Result.size(); ++K) {
      Result[K] ^= U[K];
    }
  }
  WipeBytes(U.data(), U.size());
  return Result;
}

namespace {

AnsiString Base64Text(const TBytes &Data) {
  TBytes B = TBase64::Encode(Data);
  return AnsiString(B.begin(), B.end());
}

TBytes BytesOf(std::string_view S) { return TBytes(S.begin(), S.end()); }

// DecimalOrZero: the text as a decimal number; 0 when it is not one or does not fit.
Integer DecimalOrZero(std::string_view Text) noexcept {
  // Nine digits give at most 999999999, which fits 32 bits, so the loop cannot overflow. Leading
  // zeros count towards the limit.
  if (Text.empty() || Text.size() > 9) {
    return 0;
  }
  Integer V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') {
      return 0;
    }
    V = V * 10 + (C - '0');
  }
  return V;
}

[[noreturn]] void AuthenticationFailed() { throw Exception("Authentication failed"); }

}  // namespace

// FClientFirstBare reads the member FClientNonce, not the parameter, which has been moved from by
// then. This needs FClientNonce to stay declared before it in the class.
TPgScramSha256::TPgScramSha256(AnsiString ClientNonce, AnsiString UserName)
    : FClientNonce(std::move(ClientNonce)), FClientFirstBare("n=" + UserName + ",r=" + FClientNonce) {}

TPgScramSha256::~TPgScramSha256() { WipeBytes(FSaltedPassword.data(), FSaltedPassword.size()); }

AnsiString TPgScramSha256::NewClientNonce(INvRandom &Random) {
  static const char Digits[] = "0123456789ABCDEF";
  uint8_t Bits[12];
  Random.Random(Bits, 0, sizeof(Bits));
  AnsiString Nonce;
  // The high half comes first: 0xA7 becomes "A7". Hexadecimal digits include no comma, which would
  // end the attribute in the message.
  for (uint8_t B : Bits) {
    Nonce.push_back(Digits[B >> 4]);
    Nonce.push_back(Digits[B & 15]);
  }
  return Nonce;
}

void TPgScramSha256::ParseServerFirst(std::string_view ServerFirst) {
  // Kept byte for byte, because both signatures cover the message as the server sent it.
  FServerFirst.assign(ServerFirst);
  AnsiString SaltText;
  AnsiString IterationText;
  size_t Pos = 0;
  // For "r=abcXYZ,s=QUJD,i=4096" the nonce runs from 2 to the comma at 8, the salt from 11 to the
  // comma at 15, and i takes the rest from 18. Anything after the count makes it non-numeric, so
  // it becomes 0 and is refused below.
  while (Pos < ServerFirst.size()) {
    char Attribute = ServerFirst[Pos];
    // The limit keeps substr from raising out_of_range when the message ends right after an
    // attribute letter.
    size_t Start = std::min(Pos + 2, ServerFirst.size());
    if (Attribute == 'i') {
      IterationText.assign(ServerFirst.substr(Start));
      break;
    }
    if (Attribute != 'r' && Attribute != 's') {
      throw Exception("Unexpected server response");
    }
    size_t Comma = ServerFirst.find(',', Start);
    size_t End = Comma == std::string_view::npos ? ServerFirst.size() : Comma;
    (Attribute == 'r' ? FServerNonce : SaltText).assign(ServerFirst.substr(Start, End - Start));
    Pos = End + 1;
  }
  FIterations = DecimalOrZero(IterationText);
  if (FServerNonce.size() < FClientNonce.size() || FServerNonce.compare(0, FClientNonce.size(), FClientNonce) != 0) {
    AuthenticationFailed();
  }
  FSalt = TBase64::Decode(BytesOf(SaltText));
  if (SaltText.empty() || FSalt.empty() || FIterations <= 0) {
    AuthenticationFailed();
  }
}

AnsiString TPgScramSha256::ClientFinalMessage(const String &Password, const std::function<void()> &Check) {
  AnsiString Utf8 = StringToUtf8(Password);
  TBytes PasswordBytes = BytesOf(Utf8);
  // PasswordBytes is a separate copy, so this one can go at once; the other is cleared on both
  // ways out of the derivation.
  WipeBytes(Utf8.data(), Utf8.size());
  WipeBytes(FSaltedPassword.data(), FSaltedPassword.size());
  try {
    FSaltedPassword = PBKDF2HMACSHA256(PasswordBytes, FSalt, FIterations, Check);
  } catch (...) {
    WipeBytes(PasswordBytes.data(), PasswordBytes.size());
    throw;
  }
  WipeBytes(PasswordBytes.data(), PasswordBytes.size());

  AnsiString WithoutProof = "c=" + AnsiString(ChannelBinding) + ",r=" + FServerNonce;
  // Also kept for VerifyServerFinal, since the client's proof and the server's signature are both
  // computed over this text.
  FAuthMessage = FClientFirstBare + "," + FServerFirst + "," + WithoutProof;

  static constexpr std::string_view ClientKeyText = "Client Key";
  TBytes ClientKey = HMACSHA256(FSaltedPassword, ClientKeyText.data(), ClientKeyText.size());
  TBytes StoredKey = THash_SHA2_256().ComputeHash(ClientKey);
  // The proof is the client key XORed with a signature made under the hash of that key. The
  // server, holding only StoredKey, removes the signature and hashes the result to compare.
  // ClientKey must therefore stay intact until the loop is done.
  TBytes Proof = HMACSHA256(StoredKey, FAuthMessage.data(), FAuthMessage.size());
  for (size_t I = 0; I < Proof.size(); ++I) {
    Proof[I] ^= ClientKey[I];
  }
  WipeBytes(ClientKey.data(), ClientKey.size());
  WipeBytes(StoredKey.data(), StoredKey.size());
  AnsiString Final = WithoutProof + ",p=" + Base64Text(Proof);
  WipeBytes(Proof.data(), Proof.size());
  return Final;
}

bool TPgScramSha256::VerifyServerFinal(std::string_view ServerFinal) const {
  // Without a derived key there is nothing to compare with, so a call before ClientFinalMessage
  // fails.
  if (FSaltedPassword.empty()) {
    return false;
  }
  static constexpr std::string_view ServerKeyText = "Server Key";
  TBytes ServerKey = HMACSHA256(FSaltedPassword, ServerKeyText.data(), ServerKeyText.size());
  AnsiString Expected = "v=" + Base64Text(HMACSHA256(ServerKey, FAuthMessage.data(), FAuthMessage.size()));
  WipeBytes(ServerKey.data(), ServerKey.size());
  if (Expected.size() != ServerFinal.size()) {
    return false;
  }
  // Differences are collected over the full length, so the time taken does not show where the
  // first wrong character stands.
  uint8_t Diff = 0;
  for (size_t I = 0; I < Expected.size(); ++I) {
    Diff |= static_cast<uint8_t>(Expected[I] ^ ServerFinal[I]);
  }
  return Diff == 0;
}

}  // namespace qn
