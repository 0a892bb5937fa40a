// The field-value encryptor: the salted layout it writes for every cipher and digest, values
// in the original layout built here independently, wrong keys, tampering and the three
// reactions to a bad digest, the value forms by data type, blobs spread over pieces, bare
// values, the key setters and the saved settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/Ciphers.h"
#include "crypto/HMAC.h"
#include "crypto/Hashes.h"
#include "crypto/KeyDerivation.h"
#include "rowstore/Blob.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"
#include "session/RkEncryptor.h"
#include "session/support/EncryptorFuzz.h"

namespace qn {
namespace {

using EA = TRkEncryptionAlgorithm;
using HA = TRkHashAlgorithm;
using DDT = TRkDecryptedDataType;

constexpr Cardinal kRounds = 1000;  // enough to show the rounds are used, cheap to run
// The last character lies outside the 16-bit range, so it takes two UTF-16 units but four UTF-8
// bytes, and the accented letters also differ between the two forms. The original derivation
// hashes UTF-16LE and the salted one uses UTF-8, so a mix-up between them changes the key.
const char16_t kPassword[] = u"correct horse \u00e9t\u00e9 \U0001F40E";

const EA kCiphers[] = {EA::eaTripleDES, EA::eaBlowfish, EA::eaAES128, EA::eaAES192,
                       EA::eaAES256,    EA::eaCast128,  EA::eaRC4};
const HA kHashes[] = {HA::haSHA1, HA::haMD5, HA::haSHA2_256, HA::haSHA2_512};

const char *Name(EA A) {
  // Indexed by the enumerator's numeric value, so the entries must keep the order in which
  // TRkEncryptionAlgorithm numbers them; the digest tables further down depend on TRkHashAlgorithm
  // in the same way.
  static const char *const Names[] = {"3DES", "Blowfish", "AES128", "AES192", "AES256", "CAST128", "RC4"};
  return Names[static_cast<int>(A)];
}
const char *Name(HA A) {
  static const char *const Names[] = {"SHA1", "MD5", "SHA256", "SHA512"};
  return Names[static_cast<int>(A)];
}

size_t BlockOf(EA A) {
  // The unit to which fill and digest together are rounded up. RC4 is a stream cipher with no
  // block of its own, yet its values are rounded to 32 bytes. The default covers Triple DES,
  // Blowfish and CAST-128.
  switch (A) {
    case EA::eaAES128:
    case EA::eaAES192:
    case EA::eaAES256:
      return 16;
    case EA::eaRC4:
      return 32;
    default:
      return 8;
  }
}
size_t DigestOf(HA A) {
  // Digest lengths in bytes, in the order SHA-1, MD5, SHA-256, SHA-512.
  static const size_t Sizes[] = {20, 16, 32, 64};
  return Sizes[static_cast<int>(A)];
}
// The cipher key length taken from key material.
size_t KeyLengthOf(EA A) {
  // The default of 32 bytes serves AES-256 and also Blowfish and RC4, which accept keys of varying
  // length.
  switch (A) {
    case EA::eaAES128:
    case EA::eaCast128:
      return 16;
    case EA::eaAES192:
    case EA::eaTripleDES:
      return 24;
    default:
      return 32;
  }
}
std::unique_ptr<TSymmetricAlgorithm> CipherOf(EA A) {
  // All three AES variants share the Rijndael class; the length of the key passed to SetKey
  // selects the variant, so a caller must cut the key to KeyLengthOf first.
  switch (A) {
    case EA::eaTripleDES:
      return std::make_unique<TCipher_3DES>();
    case EA::eaBlowfish:
      return std::make_unique<TCipher_Blowfish>();
    case EA::eaCast128:
      return std::make_unique<TCipher_Cast128>();
    case EA::eaRC4:
      return std::make_unique<TCipher_RC4>();
    default:
      return std::make_unique<TCipher_Rijndael>();
  }
}
THashAlgorithmClass HashClassOf(HA A) {
  const THashAlgorithmClass Classes[] = {THash_SHA1::ClassType(), THash_MD5::ClassType(), THash_SHA2_256::ClassType(),
                                         THash_SHA2_512::ClassType()};
  return Classes[static_cast<int>(A)];
}

TBytes Plain(size_t Length, uint8_t Seed = 1) {
  // Repeatable test data: Plain(3) gives 1, 38, 75. Since 37 is odd, the bytes run through all 256
  // values before they repeat, and another seed gives different bytes at every position.
  TBytes B(Length);
  for (size_t I = 0; I < Length; ++I) {
    B[I] = static_cast<uint8_t>(Seed + 37 * I);
  }
  return B;
}

std::unique_ptr<TRkEncryptor> Make(EA Cipher, HA Hash, TRkEncDataHeader Header, const String &Password = kPassword) {
  auto E = std::make_unique<TRkEncryptor>();
  E->SetEncryptionAlgorithm(Cipher);
  E->SetHashAlgorithm(Hash);
  E->SetDataHeader(Header);
  E->SetKeyIterations(kRounds);
  E->SetPassword(Password);
  return E;
}

TBytes Encrypt(TRkEncryptor &E, const TBytes &Value) {
  // Length goes in as the plaintext size and comes back as the size of the result, which is what
  // the expectation checks. An empty vector is passed as a null pointer with length 0.
  Cardinal Length = static_cast<Cardinal>(Value.size());
  TBytes Out = E.EncryptBytes(Value.empty() ? nullptr : Value.data(), Length);
  EXPECT_EQ(Length, Out.size());
  return Out;
}

// Decrypt: the plaintext of a stored byte value, with its status.
TBytes Decrypt(TRkEncryptor &E, TBytes Value, DDT &Status) {
  // Decryption overwrites the buffer, so Value is taken by copy and the caller's bytes stay usable
  // for another attempt. Length comes back as the plaintext size; the guard has to be checked
  // before the resize drops it. An exception from DecryptValue passes through to the caller.
  Cardinal Length = static_cast<Cardinal>(Value.size());
  Value.push_back(0xEE);  // guard: nothing is written past the value
  E.DecryptValue(Value.data(), dtBytes, Length, Status);
  EXPECT_EQ(Value.back(), 0xEE);
  Value.resize(Length);
  return Value;
}
TBytes Decrypt(TRkEncryptor &E, const TBytes &Value) {
  // Status starts at a value other than the expected one, so the check passes only if DecryptValue
  // really sets it.
  DDT Status = DDT::ddtNonEncrypted;
  TBytes Out = Decrypt(E, Value, Status);
  EXPECT_EQ(Status, DDT::ddtDecrypted);
  return Out;
}

template <class TCall>
std::string Failure(TCall &&Call) {
  // Turns the outcome into one string holding both the exception type and its message, so a single
  // comparison checks both. Handlers are tried from top to bottom, so the specific types must stay
  // ahead of the general Exception. A call that doesn't throw gives "(none)"; exceptions of other
  // types pass on to the test framework.
  try {
    Call();
  } catch (const EInvalidHash &E) {
    return std::string("EInvalidHash: ") + E.what();
  } catch (const EInvalidEncData &E) {
    return std::string("EInvalidEncData: ") + E.what();
  } catch (const Exception &E) {
    return std::string("Exception: ") + E.what();
  }
  return "(none)";
}

// Expected results of Failure, prefix included. They separate a digest or MAC that doesn't match,
// contents or header fields that make no sense, a size that can't be a value, and use without a
// key.
const std::string kBadHash = "EInvalidHash: Encrypted data is corrupt - Invalid hash";
const std::string kCorrupt = "EInvalidEncData: Encrypted data is corrupt";
const std::string kBadSize = "Exception: Invalid encrypted data size";
const std::string kNoKey = "Exception: Key is invalid. Set Key or Password first";

TBytes Utf16LE(StringView S) {
  TBytes B;
  // Works on UTF-16 units, low byte first, so a surrogate pair becomes four bytes and the result
  // doesn't depend on the host's byte order.
  for (char16_t C : S) {
    B.push_back(static_cast<uint8_t>(C & 0xFF));
    B.push_back(static_cast<uint8_t>(C >> 8));
  }
  return B;
}

// OriginalValue: a value as the original layout and key derivation wrote it: tag, eight-byte
// vector, then marker, length, data and fill encrypted, then the bare digest of the data.
// The key is the password's SHA-1 | MD5 | SHA-256 | SHA-512 digests of its UTF-16LE bytes,
// cut to the cipher's key length, or Key when given.
TBytes OriginalValue(EA Cipher, HA Hash, bool WithDigest, const TBytes &Data, const String &Password = kPassword,
                     const TBytes &Key = TBytes(), uint32_t LengthField = UINT32_MAX) {
  // This layout's tag ends in V1, whereas the encryptor now writes V2. The array has exactly 16
  // elements and no terminator, as only those bytes belong to the value.
  static const uint8_t Tag[16] = {'Q', 'U', 'I', 'L', 'L', 'O', 'N', 'A', 'R', '-', 'E', 'N', 'C', '-', 'V', '1'};
  auto C = CipherOf(Cipher);
  if (Key.empty()) {
    // The four digests give 20 + 16 + 32 + 64 = 132 bytes, so the resize below always cuts and
    // never pads. A 16-byte key is the start of the SHA-1 digest; a 24-byte key is all of SHA-1
    // and the first 4 bytes of MD5; a 32-byte key takes 12 bytes of MD5.
    TBytes Material;
    for (THashAlgorithmClass H :
         {THash_SHA1::ClassType(), THash_MD5::ClassType(), THash_SHA2_256::ClassType(), THash_SHA2_512::ClassType()}) {
      TBytes D = H->Create()->ComputeHash(Utf16LE(Password));
      Material.insert(Material.end(), D.begin(), D.end());
    }
    Material.resize(KeyLengthOf(Cipher));
    C->SetKey(Material);
  } else {
    C->SetKey(Key);
  }
  const size_t H = WithDigest ? DigestOf(Hash) : 0;
  const size_t B = BlockOf(Cipher);
  // P counts everything after the 24 header bytes: marker and length (8), data, fill and digest.
  // The + 1 means there is at least one byte of fill, and a whole extra block when the sum already
  // fits. Blowfish with SHA-1 and 5 data bytes: 20 + 5 + 8 = 33, 33 / 8 + 1 = 5 blocks, P = 40.
  const size_t P = B * ((H + Data.size() + 8) / B + 1);
  // The starting value 0x5A remains in whatever isn't overwritten below, and so serves as the fill
  // between the data and the digest.
  TBytes V(24 + P, 0x5A);
  std::memcpy(V.data(), Tag, 16);
  for (int I = 0; I < 8; ++I) {
    // A fixed vector makes the built value repeatable; it is stored in the clear at offsets 16 to
    // 23.
    V[16 + I] = static_cast<uint8_t>(0xC0 + I);
  }
  const uint32_t Marker = 0x51454E43;
  // UINT32_MAX stands for "use the real length". Any other LengthField is written as it is, so a
  // test can build a value that claims more data than it holds.
  const auto L = LengthField != UINT32_MAX ? LengthField : static_cast<uint32_t>(Data.size());
  for (int I = 0; I < 4; ++I) {
    // Marker and length are written low byte first at offsets 24 and 28, still in the clear here;
    // the data follows at 32, and EncodeBuffer then covers all three.
    V[24 + I] = static_cast<uint8_t>(Marker >> (8 * I));
    V[28 + I] = static_cast<uint8_t>(L >> (8 * I));
  }
  std::copy(Data.begin(), Data.end(), V.begin() + 32);
  // Only eight vector bytes are stored, but AES uses sixteen. Clearing first leaves the rest zero,
  // and SetIV then loads the eight from offset 16 of the value.
  C->ClearIV();
  C->SetIV(V.data(), 16, 8);
  // Encrypts in place from offset 24 and stops H bytes before the end, which leaves room for the
  // digest. P - H need not be whole blocks: with P = 40 and SHA-1 it is 20 bytes for an 8-byte
  // block cipher.
  C->EncodeBuffer(V, 24, P - H, V, 24);
  if (H != 0) {
    // The digest covers the plaintext alone and is stored unencrypted. The MAC of the salted
    // layout differs on both counts: it is keyed and is taken over the header and the ciphertext.
    const TBytes D = HashClassOf(Hash)->Create()->ComputeHash(Data);
    std::copy(D.begin(), D.end(), V.begin() + static_cast<std::ptrdiff_t>(24 + P - H));
  }
  return V;
}

// ---- The salted layout -------------------------------------------------------------------

TEST(RkEncryptor, EveryCipherAndDigestRoundTripsInTheSaltedLayout) {
  for (EA Cipher : kCiphers) {
    for (HA Hash : kHashes) {
      for (TRkEncDataHeader Header : {TRkEncDataHeader::ehTagAndHash, TRkEncDataHeader::ehTag}) {
        auto Writer = Make(Cipher, Hash, Header);
        // The reader shares only settings and password with the writer, so the salt it needs has
        // to come out of the value itself.
        auto Reader = Make(Cipher, Hash, Header);
        for (size_t Length : {0, 5, 16, 100}) {
          SCOPED_TRACE(std::string(Name(Cipher)) + " " + Name(Hash) +
                       (Header == TRkEncDataHeader::ehTag ? " no digest " : " ") + std::to_string(Length));
          const TBytes Data = Plain(Length);
          const TBytes V = Encrypt(*Writer, Data);
          const size_t H = Header == TRkEncDataHeader::ehTagAndHash ? DigestOf(Hash) : 0;
          const size_t B = BlockOf(Cipher);
          // The header takes 44 bytes: tag 16, vector 8, salt 16, rounds 4. The rest follows the
          // original block rule. AES with SHA-1 and 100 bytes: 20 + 100 + 8 = 128 is exactly 8
          // blocks, so 9 are written and the value is 44 + 144 = 188 bytes.
          EXPECT_EQ(V.size(), 44 + B * ((H + Length + 8) / B + 1));
          EXPECT_EQ(std::string(V.begin(), V.begin() + 16), "QUILLONAR-ENC-V2");
          // The rounds are stored low byte first: 1000 is 0x3E8, hence E8 03 00 00 at offsets 40
          // to 43.
          EXPECT_EQ(V[40] | (V[41] << 8) | (V[42] << 16) | (V[43] << 24), static_cast<int>(kRounds));
          // Searching for an empty sequence succeeds at once and returns V.begin(), so the check
          // would fail for length 0 and has to be skipped.
          if (Length != 0) {
            EXPECT_EQ(std::search(V.begin(), V.end(), Data.begin(), Data.end()), V.end()) << "plaintext in the clear";
          }
          EXPECT_EQ(Decrypt(*Reader, V), Data);
        }
      }
    }
  }
}

TEST(RkEncryptor, EachValueHasItsOwnVectorAndFill) {
  auto E = Make(EA::eaAES256, HA::haSHA2_256, TRkEncDataHeader::ehTagAndHash);
  const TBytes Data = Plain(40);
  const TBytes A = Encrypt(*E, Data);
  const TBytes B = Encrypt(*E, Data);
  // Offsets 16 to 23 hold the vector, 24 to 39 the salt, and the ciphertext starts at 44; the
  // comparisons below use the same bounds.
  EXPECT_NE(TBytes(A.begin() + 16, A.begin() + 24), TBytes(B.begin() + 16, B.begin() + 24)) << "vector";
  EXPECT_NE(TBytes(A.begin() + 44, A.end()), TBytes(B.begin() + 44, B.end()));
  EXPECT_EQ(Decrypt(*E, A), Data);
  EXPECT_EQ(Decrypt(*E, B), Data);
  // One encryptor keeps its salt; another one with the same password draws its own.
  EXPECT_EQ(TBytes(A.begin() + 24, A.begin() + 40), TBytes(B.begin() + 24, B.begin() + 40));
  auto Other = Make(EA::eaAES256, HA::haSHA2_256, TRkEncDataHeader::ehTagAndHash);
  const TBytes C = Encrypt(*Other, Data);
  EXPECT_NE(TBytes(A.begin() + 24, A.begin() + 40), TBytes(C.begin() + 24, C.begin() + 40));
  // C carries a salt other than the one E writes with, so E has to derive its keys from the salt
  // in the value rather than reuse those it holds for writing.
  EXPECT_EQ(Decrypt(*E, C), Data);
  // A reader with other settings for new values still takes the rounds from the value.
  E->SetKeyIterations(3);
  EXPECT_EQ(Decrypt(*E, C), Data);
}

// The key and the MAC of a salted value, recomputed from their definition: PBKDF2-HMAC-SHA-256
// over the UTF-8 password with the value's salt and rounds, then one block of RFC 5869
// expansion per key.
TEST(RkEncryptor, KeysComeFromThePasswordWithTheValuesSaltAndRounds) {
  // SHA-512 is chosen so that the roles of the hashes can be told apart: the derivation stays on
  // SHA-256 whatever the setting, and only the MAC at the end follows the selected hash.
  auto E = Make(EA::eaAES128, HA::haSHA2_512, TRkEncDataHeader::ehTagAndHash);
  const TBytes Data = Plain(21);
  TBytes V = Encrypt(*E, Data);
  const TBytes Salt(V.begin() + 24, V.begin() + 40);
  const AnsiString Utf8 = StringToUtf8(kPassword);
  const TBytes Prk = PBKDF2HMAC(THash_SHA2_256::ClassType(), TBytes(Utf8.begin(), Utf8.end()), Salt, kRounds, 32);
  THMAC Expand(THash_SHA2_256::ClassType(), Prk);
  auto Info = [](const std::string &Text) {
    TBytes B(Text.begin(), Text.end());
    // The first expansion block is the HMAC of the info text followed by the counter byte 1. One
    // SHA-256 block gives 32 bytes, enough for either key, so no second block is needed.
    B.push_back(1);
    return B;
  };
  TBytes CipherKey = Expand.ComputeHash(Info("field value cipher key"));
  const TBytes MacKey = Expand.ComputeHash(Info("field value MAC key"));
  // The cipher key is cut to the 16 bytes AES-128 takes; the MAC key keeps all 32.
  CipherKey.resize(16);

  const size_t H = 64;
  THMAC Mac(THash_SHA2_512::ClassType(), MacKey);
  // The MAC covers every byte before it, in their stored form: tag, vector, salt, rounds and
  // ciphertext. It must therefore be computed before the decoding below overwrites V.
  EXPECT_EQ(Mac.ComputeHash(V, 0, V.size() - H), TBytes(V.end() - H, V.end()));

  TCipher_Rijndael Aes;
  Aes.SetKey(CipherKey);
  Aes.SetIV(V.data(), 16, 8);  // the rest of the vector is zero
  // For 21 data bytes, 64 + 21 + 8 = 93 rounds up to 96, so the value is 140 bytes long and 140 -
  // 44 - 64 = 32 of them are ciphertext: marker 4, length 4, data 21, fill 3.
  Aes.DecodeBuffer(V, 44, V.size() - 44 - H, V, 44);
  EXPECT_EQ(V[44] | (V[45] << 8) | (V[46] << 16) | (V[47] << 24), 0x51454E43);
  // The length is a four-byte field at 48, but 21 fits in its low byte. The data follows at 52,
  // that is 44 + 8.
  EXPECT_EQ(static_cast<size_t>(V[48]), Data.size());
  EXPECT_EQ(TBytes(V.begin() + 52, V.begin() + 52 + 21), Data);
}

TEST(RkEncryptor, KeysSetDirectlyAreUsedAsGiven) {
  for (EA Cipher : kCiphers) {
    SCOPED_TRACE(Name(Cipher));
    // Blowfish and RC4 get 20 bytes, not the 32 that password derivation gives them, to show that
    // the key is neither padded nor cut. The other ciphers get exactly the length they need.
    const TBytes Key = Plain(KeyLengthOf(Cipher) == 32 && Cipher != EA::eaAES256 ? 20 : KeyLengthOf(Cipher), 9);
    TRkEncryptor W;
    W.SetEncryptionAlgorithm(Cipher);
    W.SetKey(Key);
    const TBytes Data = Plain(33);
    const TBytes V = Encrypt(W, Data);
    // Zero in the rounds field marks a value whose key was not derived from a password. ORing the
    // four bytes checks that all of them are zero.
    EXPECT_EQ(V[40] | V[41] | V[42] | V[43], 0) << "no rounds for a key set directly";
    TRkEncryptor R;
    R.SetEncryptionAlgorithm(Cipher);
    R.SetKey(Key);
    EXPECT_EQ(Decrypt(R, V), Data);
    // The original layout with that key reads too.
    EXPECT_EQ(Decrypt(R, OriginalValue(Cipher, HA::haSHA1, true, Data, String(), Key)), Data);
  }
}

// ---- Values written the original way ------------------------------------------------------

TEST(RkEncryptor, ValuesBuiltTheOriginalWayStillRead) {
  for (EA Cipher : kCiphers) {
    for (HA Hash : kHashes) {
      for (bool WithDigest : {true, false}) {
        // No setting tells the encryptor which layout to expect. It is set up just as for writing
        // salted values, so it has to recognise the original layout from the value's own tag.
        auto E = Make(Cipher, Hash, WithDigest ? TRkEncDataHeader::ehTagAndHash : TRkEncDataHeader::ehTag);
        for (size_t Length : {0, 5, 31, 200}) {
          SCOPED_TRACE(std::string(Name(Cipher)) + " " + Name(Hash) + (WithDigest ? " " : " no digest ") +
                       std::to_string(Length));
          const TBytes Data = Plain(Length, 3);
          EXPECT_EQ(Decrypt(*E, OriginalValue(Cipher, Hash, WithDigest, Data)), Data);
        }
      }
    }
  }
  // The sizes the original layout has.
  EXPECT_EQ(OriginalValue(EA::eaBlowfish, HA::haSHA1, true, Plain(5)).size(), 64u);
  // Without the digest, 5 + 8 = 13 rounds up to 16, and 24 + 16 = 40. In the case above, 33 rounds
  // up to 40, giving 64; in the one below, 32 + 0 + 8 = 40 rounds up to 48, giving 72.
  EXPECT_EQ(OriginalValue(EA::eaBlowfish, HA::haSHA1, false, Plain(5)).size(), 40u);
  EXPECT_EQ(OriginalValue(EA::eaAES128, HA::haSHA2_256, true, TBytes()).size(), 72u);
}

TEST(RkEncryptor, ABadDigestActsByInvalidHashAction) {
  const TBytes Data = Plain(30);
  auto E = Make(EA::eaBlowfish, HA::haSHA1, TRkEncDataHeader::ehTagAndHash);
  struct TTamper {
    const char *Name;
    TBytes Value;
    size_t Offset;    // the byte flipped
    bool DigestOnly;  // the plaintext itself is intact
  };
  const TBytes Salted = Encrypt(*E, Data);
  const TBytes Original = OriginalValue(EA::eaBlowfish, HA::haSHA1, true, Data);
  // The salted value is 44 + 64 = 108 bytes: ciphertext at 44 to 87, MAC at 88 to 107. Offsets 17,
  // 30 and 41 fall in the vector, salt and rounds. Flipping 0x10 in byte 41 turns 1000 rounds into
  // 0x13E8 = 5096, still an acceptable number, so the error shows up at the MAC and not as a bad
  // header.
  const TTamper Cases[] = {
      {"salted MAC", Salted, Salted.size() - 1, true},
      {"salted ciphertext", Salted, 60, false},
      {"salted vector", Salted, 17, false},
      {"salted salt", Salted, 30, false},
      {"salted rounds", Salted, 41, false},
      {"original digest", Original, Original.size() - 3, true},
  };
  for (const TTamper &C : Cases) {
    SCOPED_TRACE(C.Name);
    TBytes V = C.Value;
    V[C.Offset] ^= 0x10;
    // The action is switched on one and the same encryptor, so it has to take effect for the next
    // value without setting the key again.
    E->SetInvalidHashAction(TRkInvalidHashAction::ihFail);
    EXPECT_EQ(Failure([&] { Decrypt(*E, V); }), kBadHash);
    E->SetInvalidHashAction(TRkInvalidHashAction::ihSkipData);
    DDT Status = DDT::ddtDecrypted;
    // Skipping reports a length of 0, so Decrypt returns an empty vector, and ddtError tells this
    // apart from a value that really is empty.
    EXPECT_TRUE(Decrypt(*E, V, Status).empty());
    EXPECT_EQ(Status, DDT::ddtError);
    // Ignoring the mismatch gives back the original data only if the flipped byte lies in the
    // digest. A changed salt or round count gives other keys, and a changed vector or ciphertext
    // gives other plaintext.
    if (C.DigestOnly) {
      E->SetInvalidHashAction(TRkInvalidHashAction::ihIgnoreError);
      EXPECT_EQ(Decrypt(*E, V), Data);
    }
  }
}

TEST(RkEncryptor, WrongKeysAreDetected) {
  const TBytes Data = Plain(50);
  const TBytes Key = Plain(16, 77);
  // Builds a reader or writer whose key is set directly, leaving the digest and header settings at
  // their defaults.
  auto KeyEncryptor = [&](const TBytes &K) {
    auto E = std::make_unique<TRkEncryptor>();
    E->SetEncryptionAlgorithm(EA::eaAES128);
    E->SetKey(K);
    return E;
  };
  struct TCase {
    const char *Name;
    TBytes Value;
    std::unique_ptr<TRkEncryptor> Reader;
    std::string Failure;
  };
  auto Right = Make(EA::eaAES128, HA::haSHA1, TRkEncDataHeader::ehTagAndHash);
  auto RightNoDigest = Make(EA::eaAES128, HA::haSHA1, TRkEncDataHeader::ehTag);
  // With a MAC, a wrong password or key shows up as a bad hash. Without one, and in the original
  // layout even with its digest, it shows up as corrupt contents. Mixing a password with a
  // directly set key is also reported as corrupt, not as a bad hash: the rounds field, zero or
  // not, already tells which kind the value needs.
  TCase Cases[] = {
      {"salted", Encrypt(*Right, Data), Make(EA::eaAES128, HA::haSHA1, TRkEncDataHeader::ehTagAndHash, u"wrong"),
       kBadHash},
      {"salted, no digest", Encrypt(*RightNoDigest, Data),
       Make(EA::eaAES128, HA::haSHA1, TRkEncDataHeader::ehTag, u"wrong"), kCorrupt},
      {"original", OriginalValue(EA::eaAES128, HA::haSHA1, true, Data),
       Make(EA::eaAES128, HA::haSHA1, TRkEncDataHeader::ehTagAndHash, u"wrong"), kCorrupt},
      {"original, no digest", OriginalValue(EA::eaAES128, HA::haSHA1, false, Data),
       Make(EA::eaAES128, HA::haSHA1, TRkEncDataHeader::ehTag, u"wrong"), kCorrupt},
      {"key set directly", Encrypt(*KeyEncryptor(Key), Data), KeyEncryptor(Plain(16, 78)), kBadHash},
      {"password for a key", Encrypt(*KeyEncryptor(Key), Data),
       Make(EA::eaAES128, HA::haSHA1, TRkEncDataHeader::ehTagAndHash), kCorrupt},
      {"key for a password", Encrypt(*Right, Data), KeyEncryptor(Key), kCorrupt},
  };
  for (TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Failure([&] { Decrypt(*C.Reader, C.Value); }), C.Failure);
  }
}

TEST(RkEncryptor, MalformedValuesRaiseWithoutReadingPastThem) {
  auto E = Make(EA::eaBlowfish, HA::haSHA1, TRkEncDataHeader::ehTagAndHash);
  // The cut value below must end in a byte that is not zero; the random salt makes that
  // byte zero once in 256 encryptions, so encrypt again until it is not.
  TBytes Good = Encrypt(*E, Plain(10));
  // This byte becomes the last one once three bytes are cut off below. Trailing zeros can be fill
  // in a fixed-length column, as FixedLengthBytesFilledWithZerosDecrypt shows, so a cut value
  // ending in zero might not be judged by its length as it stands.
  while (Good[Good.size() - 4] == 0) {
    Good = Encrypt(*E, Plain(10));
  }
  struct TCase {
    const char *Name;
    TBytes Value;
    TRkEncDataHeader Header;
    std::string Failure;
  };
  // Good is 44 + 40 = 84 bytes, so the cut leaves 81, and 81 - 44 = 37 is not a multiple of the
  // 8-byte block.
  TBytes Unaligned(Good.begin(), Good.end() - 3);  // ends in a byte that is not zero
  ASSERT_NE(Unaligned.back(), 0);
  TBytes ManyRounds = Good;
  // Setting the top byte of the rounds gives 0x7F0003E8, over two billion. The value has to be
  // refused before the key derivation starts, or the test would run for a very long time; the
  // expected error is therefore kCorrupt and not a MAC mismatch.
  ManyRounds[43] = 0x7F;
  // The last two cases check both sides of the length test. Ten data bytes without a digest give
  // 24 encrypted bytes, of which marker and length take 8, so at most 16 can be data; 17 is the
  // smallest length that has to fail, and 1000 is far beyond it.
  const TCase Cases[] = {
      {"too short for the digest", TBytes(Good.begin(), Good.begin() + 40), TRkEncDataHeader::ehTagAndHash, kBadSize},
      {"not whole blocks", Unaligned, TRkEncDataHeader::ehTagAndHash, kBadSize},
      {"rounds beyond the limit", ManyRounds, TRkEncDataHeader::ehTagAndHash, kCorrupt},
      {"only the tag", TBytes(Good.begin(), Good.begin() + 16), TRkEncDataHeader::ehTag, kBadSize},
      {"a length past the end", OriginalValue(EA::eaBlowfish, HA::haSHA1, false, Plain(10), kPassword, TBytes(), 1000),
       TRkEncDataHeader::ehTag, kCorrupt},
      {"a length just past the end",
       OriginalValue(EA::eaBlowfish, HA::haSHA1, false, Plain(10), kPassword, TBytes(), 24 - 8 + 1),
       TRkEncDataHeader::ehTag, kCorrupt},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    E->SetDataHeader(C.Header);
    EXPECT_EQ(Failure([&] { Decrypt(*E, C.Value); }), C.Failure);
  }
}

// ---- Value forms -------------------------------------------------------------------------

TEST(RkEncryptor, ValueFormsByDataType) {
  auto E = Make(EA::eaCast128, HA::haMD5, TRkEncDataHeader::ehTagAndHash);
  const std::string Text = "secret text";
  // CAST-128 with MD5 and 11 bytes: 16 + 11 + 8 = 35 rounds up to 40, so the binary value has 84
  // bytes, its hex form 168 characters and its wide hex form 336 bytes.
  const Cardinal Encrypted = 44 + 8 * ((16 + 11 + 8) / 8 + 1);
  auto IsUpperHex = [](const std::u16string &S) {
    return !S.empty() && std::all_of(S.begin(), S.end(),
                                     [](char16_t C) { return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'); });
  };
  {
    Cardinal Length = 11;
    Variant V = E->EncryptValue(Text.data(), dtAStr, Length);
    EXPECT_EQ(V.VarType(), varUString);
    EXPECT_EQ(Length, 2 * Encrypted);
    String Hex = V.AsString();
    EXPECT_EQ(Hex.size(), 2 * Encrypted);
    EXPECT_TRUE(IsUpperHex(Hex));
    // DecryptValue works in place on single-byte text, so the UTF-16 string from the Variant is
    // first converted to a narrow buffer it can overwrite.
    std::string Stored = StringToUtf8(Hex);
    DDT Status = DDT::ddtNonEncrypted;
    Cardinal Back = 0;  // found from the terminated text
    E->DecryptValue(Stored.data(), dtAStr, Back, Status);
    EXPECT_EQ(Status, DDT::ddtDecrypted);
    EXPECT_EQ(std::string(Stored.data(), Back), Text);
  }
  {
    Cardinal Length = 11;
    Variant V = E->EncryptValue(Text.data(), dtWStr, Length);
    EXPECT_EQ(V.VarType(), varOleStr);
    EXPECT_EQ(Length, 2 * Encrypted);
    String Stored = V.AsString();
    EXPECT_TRUE(IsUpperHex(Stored));
    DDT Status = DDT::ddtNonEncrypted;
    Cardinal Back = 0;
    E->DecryptValue(Stored.data(), dtWStr, Back, Status);
    EXPECT_EQ(Status, DDT::ddtDecrypted);
    // Back counts plaintext bytes even for wide text. The encryptor was given 11 raw bytes and
    // returns those same bytes at the start of the buffer, without widening them.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Stored.data()), Back), Text);
  }
  {
    Cardinal Length = 11;
    Variant V = E->EncryptValue(Text.data(), dtMemo, Length);
    ASSERT_NE(V.Array(), nullptr);
    // A copy, because decryption writes the plaintext over the hex text and returns the shorter
    // size in Length.
    TBytes Stored = V.Array()->Bytes;
    EXPECT_EQ(Length, 2 * Encrypted);
    EXPECT_EQ(Stored.size(), Length);
    EXPECT_TRUE(IsUpperHex(Utf8ToString(std::string(Stored.begin(), Stored.end()))));
    DDT Status = DDT::ddtNonEncrypted;
    E->DecryptValue(Stored.data(), dtMemo, Length, Status);
    EXPECT_EQ(Status, DDT::ddtDecrypted);
    EXPECT_EQ(std::string(Stored.begin(), Stored.begin() + Length), Text);
  }
  {
    Cardinal Length = 11;
    Variant V = E->EncryptValue(Text.data(), dtWideMemo, Length);
    ASSERT_NE(V.Array(), nullptr);
    TBytes Stored = V.Array()->Bytes;
    // For a wide memo the returned length counts bytes: two hex digits per byte and two bytes per
    // digit, 4 * 84 = 336.
    EXPECT_EQ(Length, 4 * Encrypted);
    ASSERT_EQ(Stored.size(), Length);
    String Wide(Stored.size() / 2, u'\0');
    // Copied into a char16_t string so the digits can be checked as characters without reading the
    // byte buffer through a pointer of another type.
    std::memcpy(Wide.data(), Stored.data(), Stored.size());
    EXPECT_TRUE(IsUpperHex(Wide));
    DDT Status = DDT::ddtNonEncrypted;
    // Unlike the length that EncryptValue returned, the one passed here counts characters, so 336
    // bytes become 168. On return it holds the plaintext size in bytes.
    Cardinal Chars = Length / 2;
    E->DecryptValue(Stored.data(), dtWideMemo, Chars, Status);
    EXPECT_EQ(Status, DDT::ddtDecrypted);
    EXPECT_EQ(std::string(Stored.begin(), Stored.begin() + Chars), Text);
  }
  {
    Cardinal Length = 11;
    Variant V = E->EncryptValue(Text.data(), dtBytes, Length);
    ASSERT_NE(V.Array(), nullptr);
    EXPECT_EQ(Length, Encrypted);
    EXPECT_EQ(Decrypt(*E, V.Array()->Bytes), TBytes(Text.begin(), Text.end()));
  }
  const std::string CannotInt32 = "Exception: Data type can't be encrypted: " + std::to_string(dtInt32);
  Cardinal Length = 4;
  // Types with no room for a longer encrypted value are refused in both directions, with the
  // type's number in the message.
  EXPECT_EQ(Failure([&] { E->EncryptValue(Text.data(), dtInt32, Length); }), CannotInt32);
  DDT Status = DDT::ddtNonEncrypted;
  EXPECT_EQ(Failure([&] { E->DecryptValue(&Length, dtInt32, Length, Status); }), CannotInt32);
  // The method pointers reach the same operations.
  TRkEncryptor &Obj = *E;
  Cardinal N = 11;
  TBytes Sealed = TRkEncryptorUtils::BytesEncryptor(Obj)(Text.data(), N);
  EXPECT_EQ(N, Encrypted);
  EXPECT_EQ(Decrypt(Obj, Sealed), TBytes(Text.begin(), Text.end()));
  N = 11;
  Variant Hex = TRkEncryptorUtils::Encryptor(Obj)(Text.data(), dtAStr, N);
  std::string Stored = StringToUtf8(Hex.AsString());
  // N still holds the 168 hex characters from the encryption, so here the text length is given,
  // whereas the dtAStr case above passes 0 and lets it be found.
  TRkEncryptorUtils::Decryptor(Obj)(Stored.data(), dtAStr, N, Status);
  EXPECT_EQ(std::string(Stored.data(), N), Text);
}

TEST(RkEncryptor, PlainValuesAreLeftAlone) {
  auto E = Make(EA::eaAES128, HA::haSHA1, TRkEncDataHeader::ehTagAndHash);
  struct TCase {
    const char *Name;
    Word DataType;
    std::string Value;
    Cardinal Length;  // on return
  };
  // A 16-byte tag in hex and 80 zeros: 112 characters that are all valid hex and long enough for a
  // value, so only the comparison of the tag can tell that this is plain text.
  const std::string HexOfOtherTag = "5155494C4C4F4E41522D454E432D5633" + std::string(80, '0');
  const TCase Cases[] = {
      {"bytes without the tag", dtBytes, std::string(40, 'x'), 40},
      {"bytes shorter than the tag", dtBytes, "QUILLONAR-ENC", 13},
      {"text", dtAStr, "hello, world", 12},
      {"hex text of another tag", dtAStr, HexOfOtherTag, static_cast<Cardinal>(HexOfOtherTag.size())},
      {"half a tag in hex", dtMemo, "5155494C4C4F4E41522D454E432D56", 30},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Buffer = C.Value;
    // For dtAStr a length of 0 asks for the text to be measured up to its terminator, which
    // std::string supplies. The other types can't be measured, so their size is given.
    Cardinal Length = C.DataType == dtAStr ? 0 : static_cast<Cardinal>(Buffer.size());
    DDT Status = DDT::ddtDecrypted;
    E->DecryptValue(Buffer.data(), C.DataType, Length, Status);
    EXPECT_EQ(Status, DDT::ddtNonEncrypted);
    EXPECT_EQ(Length, C.Length);
    // Hex text may have to be decoded before its tag can be compared; this makes sure that such a
    // look leaves nothing changed in the caller's buffer.
    EXPECT_EQ(Buffer, C.Value);
  }
}

TEST(RkEncryptor, FixedLengthBytesFilledWithZerosDecrypt) {
  for (EA Cipher : {EA::eaBlowfish, EA::eaAES192}) {
    SCOPED_TRACE(Name(Cipher));
    auto E = Make(Cipher, HA::haSHA2_256, TRkEncDataHeader::ehTagAndHash);
    const TBytes Data = Plain(19);
    // The Blowfish value has 44 + 64 bytes, and 40 zeros more still give whole 8-byte blocks (104
    // after the header). The length alone therefore can't reveal the fill; the real end has to be
    // found from the contents.
    for (size_t Fill : {1, 7, 15, 40}) {
      TBytes V = Encrypt(*E, Data);
      V.resize(V.size() + Fill, 0);
      EXPECT_EQ(Decrypt(*E, V), Data) << Fill;
    }
    TBytes Original = OriginalValue(Cipher, HA::haSHA2_256, true, Data);
    Original.resize(Original.size() + 5, 0);
    EXPECT_EQ(Decrypt(*E, Original), Data);
  }
}

// ---- Blobs -------------------------------------------------------------------------------

struct TBlobRef {
  // Takes over the reference that comes with a new blob and releases it at the end of the scope,
  // also when an assertion or exception leaves early. It must not be copied, since each copy would
  // release P again.
  explicit TBlobRef(TBlob *B) : P(B) {}
  ~TBlobRef() { ReleaseObject(P); }
  TBlob *P;
};

// Spread: Value written in pieces of the given sizes, round and round.
TBlob *Spread(const TBytes &Value, const std::vector<size_t> &Sizes) {
  auto *B = new TBlob(false);
  // Sizes must not be empty and must hold at least one size above zero, or the loop would read
  // past its end or never finish. With {7}, 16 bytes are written as 7, 7 and 2. An empty Value
  // gives a blob to which nothing was written.
  size_t Pos = 0;
  for (auto It = Sizes.begin(); Pos < Value.size(); ++It) {
    if (It == Sizes.end()) {
      It = Sizes.begin();
    }
    const size_t N = std::min(*It, Value.size() - Pos);
    B->Write(static_cast<Cardinal>(Pos), static_cast<Cardinal>(N), Value.data() + Pos);
    Pos += N;
  }
  return B;
}

size_t PieceCount(TBlob &B) {
  size_t N = 0;
  for (PPieceHeader P = B.FirstPiece(); P != nullptr; P = P->Next()) {
    ++N;
  }
  return N;
}

TEST(RkEncryptor, BlobsDecryptInPlaceAcrossPieces) {
  // One cipher for each block size: 8, 16 and 32.
  for (EA Cipher : {EA::eaBlowfish, EA::eaAES256, EA::eaRC4}) {
    for (bool Salted : {true, false}) {
      for (bool WithDigest : {true, false}) {
        auto E = Make(Cipher, HA::haSHA1, WithDigest ? TRkEncDataHeader::ehTagAndHash : TRkEncDataHeader::ehTag);
        for (size_t Length : {0, 1, 100, 1000}) {
          SCOPED_TRACE(std::string(Name(Cipher)) + (Salted ? " salted" : " original") +
                       (WithDigest ? "" : " no digest") + " " + std::to_string(Length));
          const TBytes Data = Plain(Length, 5);
          const TBytes V = Salted ? Encrypt(*E, Data) : OriginalValue(Cipher, HA::haSHA1, WithDigest, Data);
          // Pieces of 7 split the 16-byte tag over three pieces. In the second layout 3 + 13 ends
          // exactly with the tag and a one-byte piece follows. The last layout holds the whole
          // value in one piece, as the plain case.
          const std::vector<std::vector<size_t>> Layouts = {{7}, {3, 13, 1, 29}, {100000}};
          for (const auto &Sizes : Layouts) {
            TBlobRef B(Spread(V, Sizes));
            const size_t Pieces = PieceCount(*B.P);
            // For a blob the length is only a result: 0 goes in, and the size is taken from the
            // blob.
            Cardinal Out = 0;
            DDT Status = DDT::ddtNonEncrypted;
            E->DecryptValue(B.P, dtBlob, Out, Status);
            EXPECT_EQ(Status, DDT::ddtDecrypted);
            EXPECT_EQ(Out, Length);
            EXPECT_EQ(B.P->GetSize(), Length);
            EXPECT_EQ(B.P->AsBytes(), Data);
            EXPECT_EQ(PieceCount(*B.P), Pieces) << "pieces are cut, not freed";
          }
        }
      }
    }
  }
}

TEST(RkEncryptor, BlobFailuresMatchTheFlatValue) {
  auto E = Make(EA::eaAES128, HA::haSHA2_256, TRkEncDataHeader::ehTagAndHash);
  const TBytes Data = Plain(70);
  TBytes V = Encrypt(*E, Data);
  V[V.size() - 1] ^= 1;
  {
    TBlobRef B(Spread(V, {9}));
    Cardinal Out = 0;
    DDT Status = DDT::ddtNonEncrypted;
    // The same blob is decrypted again after this raise and has to give ddtError, not
    // ddtNonEncrypted, so a failed attempt must leave it recognisable as an encrypted value.
    EXPECT_EQ(Failure([&] { E->DecryptValue(B.P, dtBlob, Out, Status); }), kBadHash);
    E->SetInvalidHashAction(TRkInvalidHashAction::ihSkipData);
    E->DecryptValue(B.P, dtBlob, Out, Status);
    EXPECT_EQ(Out, 0u);
    EXPECT_EQ(Status, DDT::ddtError);
  }
  {
    // Bytes without a tag: they have to come back untouched, with the blob's full size reported
    // and ddtNonEncrypted as the status.
    const TBytes Other = Plain(50, 99);
    TBlobRef B(Spread(Other, {9}));
    Cardinal Out = 0;
    DDT Status = DDT::ddtDecrypted;
    E->DecryptValue(B.P, dtBlob, Out, Status);
    EXPECT_EQ(Status, DDT::ddtNonEncrypted);
    EXPECT_EQ(Out, 50u);
    EXPECT_EQ(B.P->AsBytes(), Other);
  }
}

// ---- Bare values -------------------------------------------------------------------------

TEST(RkEncryptor, BareValuesKeepTheOriginalKeyAndLength) {
  for (EA Cipher : kCiphers) {
    SCOPED_TRACE(Name(Cipher));
    auto E = Make(Cipher, HA::haSHA1, TRkEncDataHeader::ehNone);
    const TBytes Data = Plain(27);
    const TBytes V = Encrypt(*E, Data);
    // With ehNone there is no tag, vector, length, fill or digest, so the result is as long as the
    // input. 27 bytes are not whole blocks for any of the ciphers, which shows that a partial last
    // block is handled too.
    EXPECT_EQ(V.size(), Data.size());
    EXPECT_EQ(Encrypt(*E, Data), V) << "no vector, so always the same (RC4 keyed afresh for each value)";
    // The original derivation and a zero vector.
    TBytes Material;
    for (THashAlgorithmClass H :
         {THash_SHA1::ClassType(), THash_MD5::ClassType(), THash_SHA2_256::ClassType(), THash_SHA2_512::ClassType()}) {
      TBytes D = H->Create()->ComputeHash(Utf16LE(kPassword));
      Material.insert(Material.end(), D.begin(), D.end());
    }
    Material.resize(KeyLengthOf(Cipher));
    auto C = CipherOf(Cipher);
    C->SetKey(Material);
    TBytes Expected = Data;
    // No SetIV call comes before this, so a fresh cipher object starts from the zero vector, which
    // is what bare values use.
    C->EncodeBuffer(Expected, 0, Expected.size(), Expected, 0);
    EXPECT_EQ(V, Expected);
    EXPECT_EQ(Decrypt(*E, V), Data);
    // Text forms are hex first; a blob is decrypted where it lies.
    Cardinal Length = static_cast<Cardinal>(Data.size());
    std::string Hex = StringToUtf8(E->EncryptValue(Data.data(), dtAStr, Length).AsString());
    EXPECT_EQ(Length, 2 * Data.size());
    DDT Status = DDT::ddtNonEncrypted;
    // Length goes in as 54 hex characters and comes back as 27 bytes.
    E->DecryptValue(Hex.data(), dtAStr, Length, Status);
    EXPECT_EQ(TBytes(Hex.begin(), Hex.begin() + Length), Data);
    // A bare value has no tag to look for, so with this setting the blob is decrypted whatever it
    // holds.
    TBlobRef B(Spread(V, {5, 11}));
    E->DecryptValue(B.P, dtBlob, Length, Status);
    EXPECT_EQ(B.P->AsBytes(), Data);
  }
  auto E = Make(EA::eaBlowfish, HA::haSHA1, TRkEncDataHeader::ehNone);
  // With no header to write, an empty value stays empty; in the tagged layouts it still takes a
  // header and at least one block.
  EXPECT_TRUE(Encrypt(*E, TBytes()).empty());
}

// ---- Keys and settings -------------------------------------------------------------------

TEST(RkEncryptor, AKeyOrPasswordIsNeeded) {
  TRkEncryptor E;
  Cardinal Length = 3;
  EXPECT_EQ(Failure([&] { E.EncryptBytes("abc", Length); }), kNoKey);
  E.SetKeyIterations(kRounds);
  E.SetPassword(u"first");
  EXPECT_EQ(Failure([&] { E.SetPassword(String()); }), kNoKey);
  EXPECT_EQ(Failure([&] { E.SetKey(TBytes()); }), kNoKey);
  // 2 + 3 = 5 goes one past the four bytes given, so the part asked for doesn't fit in the array.
  EXPECT_THROW(E.SetKey(Plain(4), 2, 3), EArgumentOutOfRangeException);
  E.SetEncryptionAlgorithm(EA::eaAES128);
  EXPECT_THROW(E.SetKey(Plain(10)), EArgumentException) << "AES takes no 10-byte key";
  // The accepted range is 1 to MaxKeyIterations; the next line tries the first number above it.
  EXPECT_THROW(E.SetKeyIterations(0), EArgumentException);
  EXPECT_THROW(E.SetKeyIterations(TRkEncryptor::MaxKeyIterations + 1), EArgumentException);
  EXPECT_EQ(TRkEncryptor().KeyIterations(), 600000u);
  // A new algorithm after the key: the cipher is made again and keyed with it.
  E.SetPassword(u"second");
  const TBytes Data = Plain(12);
  const TBytes V = Encrypt(E, Data);
  E.SetEncryptionAlgorithm(EA::eaTripleDES);
  const TBytes W = Encrypt(E, Data);
  // 20 + 12 + 8 = 40 is already five blocks of 8, so a sixth is added: 44 + 48 = 92. The 20 is the
  // SHA-1 digest, which applies as no other hash was chosen.
  EXPECT_EQ(W.size(), 44 + 8 * ((20 + 12 + 8) / 8 + 1));
  EXPECT_EQ(Decrypt(E, W), Data);
  E.SetEncryptionAlgorithm(EA::eaAES128);
  // V was written before the two changes of algorithm. Switching back has to give the same AES key
  // from the password, which is not set again.
  EXPECT_EQ(Decrypt(E, V), Data);
}

TEST(RkEncryptor, SavedSettingsNeverHoldThePassword) {
  auto E = Make(EA::eaAES192, HA::haSHA2_512, TRkEncDataHeader::ehTag);
  E->SetInvalidHashAction(TRkInvalidHashAction::ihSkipData);
  const TBytes V = Encrypt(*E, Plain(9));
  const auto Saved = E->StoredProperties();
  auto Hex = [](const TBytes &B) {
    std::string S;
    for (uint8_t C : B) {
      static const char Digits[] = "0123456789ABCDEF";
      S += Digits[C >> 4];
      S += Digits[C & 15];
    }
    return S;
  };
  // The old saved form: hex of the UTF-16LE password with every bit inverted. It is used twice, to
  // show that new settings don't contain it and that old ones still load.
  const std::string Complement = Hex(TRkEncryptor::EncodePasswordBytes(Utf16LE(kPassword)));
  for (const auto &[Key, Value] : Saved) {
    SCOPED_TRACE(StringToUtf8(Key));
    EXPECT_FALSE(SameText(Key, u"Password") || SameText(Key, u"EncryptedPassword"));
    EXPECT_EQ(StringToUtf8(Value).find(StringToUtf8(kPassword)), std::string::npos);
    std::string Upper = StringToUtf8(Value);
    // Both sides are compared in upper case so that lower-case hex would be found as well. The
    // lambda takes unsigned char because std::toupper is undefined for negative values.
    std::transform(Upper.begin(), Upper.end(), Upper.begin(), [](unsigned char C) { return std::toupper(C); });
    // Eight hex digits are four bytes, the first two characters of the password, so even a
    // shortened copy of the complemented form would be found.
    EXPECT_EQ(Upper.find(Complement.substr(0, 8)), std::string::npos);
  }
  // The settings load into another encryptor; the password has to come separately, and the
  // complemented form of old saved settings still loads.
  TRkEncryptor Loaded;
  for (const auto &[Key, Value] : Saved) {
    EXPECT_TRUE(Loaded.ReadStoredProperty(Key, Value));
  }
  EXPECT_TRUE(Loaded.StoredProperties() == Saved);
  EXPECT_TRUE(Loaded.ReadStoredProperty(u"EncryptedPassword", Utf8ToString(Complement)));
  EXPECT_TRUE(Loaded.Password() == kPassword);
  // The value was written by the other encryptor, so this shows that the loaded settings and the
  // recovered password together are enough to read it.
  EXPECT_EQ(Decrypt(Loaded, V), Plain(9));
  EXPECT_TRUE(Loaded.ReadStoredProperty(u"Password", u"plain"));
  EXPECT_TRUE(Loaded.Password() == u"plain");
  // An unknown name is reported by returning false, not by an exception.
  EXPECT_FALSE(Loaded.ReadStoredProperty(u"Colour", u"blue"));
  // Each byte is inverted: 0x0F becomes 0xF0 and 0xA5 becomes 0x5A. Inverting twice restores the
  // input, which the next line checks from the other side.
  EXPECT_EQ(TRkEncryptor::EncodePasswordBytes({0x00, 0x0F, 0xA5}), (TBytes{0xFF, 0xF0, 0x5A}));
  EXPECT_EQ(TRkEncryptor::DecodePasswordBytes({0xFF, 0xF0, 0x5A}), (TBytes{0x00, 0x0F, 0xA5}));
}

// ---- Fuzz check --------------------------------------------------------------------------

TEST(RkEncryptor, FuzzCheckHoldsOnSeeds) {
  TRkEncryptor Seeder;
  const uint8_t Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<TBytes> Seeds;
  // Bits 0 to 2 of a pick choose the cipher, bits 3 and 4 the digest, and bit 5 leaves the digest
  // out. 0x0A gives AES-128 with MD5; 0x22 gives AES-128 without a digest. These six picks reach
  // only ciphers that accept the 16-byte key; AES-192 and AES-256, at 6 and 5, would need a longer
  // one.
  for (uint8_t Pick : {0x00, 0x0A, 0x22, 0x5C, 0x13, 0x44}) {
    // Values encrypted with the settings the pick selects, so mutations reach deep.
    const TRkEncryptionAlgorithm Ciphers[] = {EA::eaTripleDES, EA::eaBlowfish, EA::eaAES128, EA::eaCast128,
                                              EA::eaRC4,       EA::eaAES256,   EA::eaAES192, EA::eaBlowfish};
    Seeder.SetEncryptionAlgorithm(Ciphers[Pick & 7]);
    Seeder.SetHashAlgorithm(kHashes[(Pick >> 3) & 3]);
    Seeder.SetDataHeader((Pick & 0x20) != 0 ? TRkEncDataHeader::ehTag : TRkEncDataHeader::ehTagAndHash);
    Seeder.SetKey(Key, sizeof(Key));
    for (size_t Length : {0, 3, 40}) {
      // A seed is the pick byte followed by the encrypted value, so the check can choose the same
      // settings from its first byte.
      TBytes Seed{Pick};
      const TBytes V = Encrypt(Seeder, Plain(Length));
      Seed.insert(Seed.end(), V.begin(), V.end());
      Seeds.push_back(Seed);
    }
  }
  // Two seeds with hardly any input: a pick with no value at all, and one with only the first two
  // bytes of a tag.
  Seeds.push_back({0x01});
  Seeds.push_back(TBytes{0x80, 'Q', 'U'});
  for (const TBytes &S : Seeds) {
    // The unchanged seeds go first, so a fault in the check itself shows up before any mutation.
    // An empty string means that nothing was found.
    EXPECT_EQ(test::CheckEncryptedValue(S.data(), S.size()), "");
  }
  // A fixed start makes each run identical. The state carries on from one round to the next, so
  // repeating a failure at N means running the loop from the beginning.
  uint32_t State = 4711;
  for (int N = 0; N < 400; ++N) {
    TBytes S = Seeds[size_t(N) % Seeds.size()];
    // Up to three changes are stacked on one of the 20 seeds. The size test stops once only the
    // pick is left, as the modulo below would then divide by zero.
    for (int K = 0; K < 3 && S.size() > 1; ++K) {
      State = State * 1103515245U + 12345U;
      // At runs from 1 to the last index, so the pick byte keeps its value; for 5 bytes, 1 + x % 4
      // gives 1 to 4. Cutting at At therefore also leaves at least the pick.
      const size_t At = 1 + (State >> 8) % (S.size() - 1);
      switch ((State >> 4) % 3) {
        case 0:
          S[At] ^= static_cast<uint8_t>(1 << ((State >> 16) % 8));
          break;
        case 1:
          S.resize(At);
          break;
        default:
          S.insert(S.begin() + static_cast<std::ptrdiff_t>(At), static_cast<uint8_t>(State >> 24));
          break;
      }
    }
    ASSERT_EQ(test::CheckEncryptedValue(S.data(), S.size()), "") << N;
  }
}

}  // namespace
}  // namespace qn
