/*
 * Encrypts and decrypts single field values, held as bytes, hex text or blobs made of pieces, with
 * a key set directly or derived from a password. Encryption writes the salted layout, or bare
 * ciphertext under ehNone; decryption also reads the original layout and leaves untagged values as
 * they are. Each value passes through InitEncryptor, then a key load, StartChain and Cipher, in
 * that order, because the chain belongs to the loaded cipher. Cipher, hash, MAC, scratch block and
 * cached derived keys are members used by every call on an object, so it handles one value at a
 * time.
 */
#include "session/RkEncryptor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "crypto/Ciphers.h"
#include "crypto/HMAC.h"
#include "crypto/Hashes.h"
#include "crypto/KeyDerivation.h"
#include "crypto/Random.h"
#include "crypto/SymmetricAlgorithm.h"
#include "rowstore/Blob.h"
#include "rowstore/CompressedBlob.h"
#include "rowstore/MemData.h"

namespace qn {

namespace {

// The salted layout has the tag at 0, the IV at 16, the salt at 24, the round count at 40 and the
// encrypted part from 44. The original header ends after the IV, at 24. Tag and IV lie at the same
// offsets in both, so they can be read the same way for either layout.
constexpr size_t kTagSize = 16;
constexpr size_t kIVSize = 8;
constexpr size_t kSaltSize = 16;
constexpr size_t kOriginalHeader = kTagSize + kIVSize;
constexpr size_t kSaltOffset = kOriginalHeader;
constexpr size_t kRoundsOffset = kSaltOffset + kSaltSize;
constexpr size_t kSaltedHeader = kRoundsOffset + 4;
constexpr size_t kMarkerAndLength = 8;  // the marker and L open the encrypted part

// Fixed marks of the two layouts and of a correctly decrypted body, the same in every build.
constexpr uint8_t kOriginalTag[kTagSize] = {'Q', 'U', 'I', 'L', 'L', 'O', 'N', 'A',
                                            'R', '-', 'E', 'N', 'C', '-', 'V', '1'};
constexpr uint8_t kSaltedTag[kTagSize] = {'Q', 'U', 'I', 'L', 'L', 'O', 'N', 'A',
                                          'R', '-', 'E', 'N', 'C', '-', 'V', '2'};
constexpr uint32_t kMarker = 0x51454E43;

// Labels of the two keys expanded from one secret (RFC 5869, section 2.3, one block).
constexpr char kCipherKeyInfo[] = "field value cipher key";
// The labels are input to the key expansion. Changing either one changes the derived key, and
// values already written could no longer be opened.
constexpr char kMacKeyInfo[] = "field value MAC key";

const char16_t kInvalidKey[] = u"Key is invalid. Set Key or Password first";
const char16_t kInvalidSize[] = u"Invalid encrypted data size";
const char16_t kCorrupt[] = u"Encrypted data is corrupt";
const char16_t kInvalidHash[] = u"Encrypted data is corrupt - Invalid hash";

[[noreturn]] void RaiseCannotEncrypt(Word DataType) {
  throw Exception(u"Data type can't be encrypted: " + IntToStr(DataType));
}

// The volatile pointer keeps the compiler from dropping these stores as dead, which it may do with
// a plain memset on memory about to be released. A null pointer is fine when Count is 0.
void Wipe(void *Data, size_t Count) noexcept {
  volatile auto *P = static_cast<volatile uint8_t *>(Data);
  for (size_t I = 0; I < Count; ++I) {
    P[I] = 0;
  }
}

// Zeroes the contents while size() still covers them, then empties the vector; clearing first
// would leave nothing to wipe.
void WipeBytes(TBytes &Bytes) noexcept {
  Wipe(Bytes.data(), Bytes.size());
  Bytes.clear();
}

// Writes the lowest byte first whatever the byte order of the machine, so 300 (0x12C) is stored as
// 2C 01 00 00. GetLE32 is the inverse.
void PutLE32(uint8_t *P, uint32_t V) noexcept {
  for (int I = 0; I < 4; ++I) {
    P[I] = static_cast<uint8_t>(V >> (8 * I));
  }
}

uint32_t GetLE32(const uint8_t *P) noexcept {
  return uint32_t{P[0]} | (uint32_t{P[1]} << 8) | (uint32_t{P[2]} << 16) | (uint32_t{P[3]} << 24);
}

// SameBytes: compares in time independent of where the bytes differ.
bool SameBytes(const uint8_t *A, const uint8_t *B, size_t Count) noexcept {
  // Every difference is collected in Diff with no early exit, so the loop runs Count times for
  // equal and unequal input alike.
  uint8_t Diff = 0;
  for (size_t I = 0; I < Count; ++I) {
    Diff = static_cast<uint8_t>(Diff | (A[I] ^ B[I]));
  }
  return Diff == 0;
}

// One generator serves all encryptor objects and is built on first use. It supplies the salts, the
// IVs and the padding.
INvRandom &SharedRandom() {
  static TNvRandomLFSR Random;
  return Random;
}

// The layout a value starts with: one of the tags, or nullptr.
const uint8_t *TagOf(const uint8_t *Data) noexcept {
  // Data must have kTagSize readable bytes; callers check the length first. The result is the
  // address of one of the two constants, so callers tell the layouts apart by comparing pointers.
  if (std::memcmp(Data, kSaltedTag, kTagSize) == 0) {
    return kSaltedTag;
  }
  if (std::memcmp(Data, kOriginalTag, kTagSize) == 0) {
    return kOriginalTag;
  }
  return nullptr;
}

// Accepts both letter cases although HexOf writes upper case. The result -1 marks a character that
// is not a digit and ends decoding in DecodeHex.
int HexValue(char16_t C) noexcept {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  return -1;
}

// DecodeHex: up to Pairs digit pairs of Text into Out, stopping at the first pair that is
// not hexadecimal; the bytes written. Out may be Text itself: byte I is written only after
// the characters it comes from were read.
template <class TChar>
size_t DecodeHex(const TChar *Text, size_t Pairs, uint8_t *Out) noexcept {
  size_t N = 0;
  for (; N < Pairs; ++N) {
    // Going through the unsigned type keeps a char above 127 from being sign-extended when it is
    // widened to char16_t.
    const int Hi = HexValue(static_cast<char16_t>(static_cast<std::make_unsigned_t<TChar>>(Text[2 * N])));
    const int Lo = HexValue(static_cast<char16_t>(static_cast<std::make_unsigned_t<TChar>>(Text[2 * N + 1])));
    if (Hi < 0 || Lo < 0) {
      break;
    }
    Out[N] = static_cast<uint8_t>(Hi * 16 + Lo);
  }
  return N;
}

// HexTagged: the text holds at least the 32 digits of a tag.
template <class TChar>
bool HexTagged(const TChar *Text, size_t Length) noexcept {
  // Text shorter than 32 characters cannot hold a tag, and returning here keeps DecodeHex from
  // reading past its end.
  if (Length < 2 * kTagSize) {
    return false;
  }
  // The tag is decoded into a local buffer, so the caller's text is still intact if it turns out
  // not to be encrypted.
  uint8_t Tag[kTagSize];
  return DecodeHex(Text, kTagSize, Tag) == kTagSize && TagOf(Tag) != nullptr;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two digits per byte, high half first: 0xAF becomes "AF". The template serves both the narrow and
// the UTF-16 text types.
template <class TChar>
std::basic_string<TChar> HexOf(const TBytes &Bytes) {
  std::basic_string<TChar> Text(2 * Bytes.size(), TChar('0'));
  for (size_t I = 0; I < Bytes.size(); ++I) {
    Text[2 * I] = static_cast<TChar>(kHexDigits[Bytes[I] >> 4]);
    Text[2 * I + 1] = static_cast<TChar>(kHexDigits[Bytes[I] & 15]);
  }
  return Text;
}

// Splits each UTF-16 unit into low byte, then high byte, so 'A' (0x0041) gives 41 00 on any
// machine. Both the original password derivation and wide memo output depend on this order.
TBytes Utf16LEBytes(StringView Text) {
  TBytes Bytes(2 * Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    Bytes[2 * I] = static_cast<uint8_t>(Text[I] & 0xFF);
    Bytes[2 * I + 1] = static_cast<uint8_t>(Text[I] >> 8);
  }
  return Bytes;
}

// FHashes is indexed by the same enum values, so this mapping also decides which hash object sits
// in which slot.
THashAlgorithmClass HashClassOf(TRkHashAlgorithm A) {
  switch (A) {
    case TRkHashAlgorithm::haSHA1:
      return THash_SHA1::ClassType();
    case TRkHashAlgorithm::haMD5:
      return THash_MD5::ClassType();
    case TRkHashAlgorithm::haSHA2_256:
      return THash_SHA2_256::ClassType();
    case TRkHashAlgorithm::haSHA2_512:
      return THash_SHA2_512::ClassType();
  }
  AssertFailed(u"Unknown hash algorithm", __FILE__, __LINE__);
}

// One block of RFC 5869 expansion: HMAC(PRK, Info || 0x01).
TBytes ExpandKey(THMAC &Prk, const char *Info) {
  // strlen leaves out the terminating zero, so the byte 1 directly follows the last letter of the
  // label. With a SHA-256 Prk the result is 32 bytes.
  TBytes Input(Info, Info + std::strlen(Info));
  Input.push_back(1);
  return Prk.ComputeHash(Input);
}

// TPieceView: a blob's pieces as one run of bytes, for decryption in place.
class TPieceView {
 public:
  // Takes a snapshot of the piece sizes. Empty pieces, and any with a negative size, are skipped,
  // so each segment holds at least one byte and Start values rise without gaps. The view is valid
  // only while the pieces stay as they are.
  explicit TPieceView(TBlob &Blob) {
    size_t Start = 0;
    for (PPieceHeader P = Blob.FirstPiece(); P != nullptr; P = P->Next()) {
      const auto Used = static_cast<size_t>(std::max(P->Used(), 0));
      if (Used != 0) {
        FSegs.push_back({P, Start, Used});
        Start += Used;
      }
    }
    FSize = Start;
  }

  size_t Size() const noexcept { return FSize; }

  // Runs: calls Visit(pointer, count) for the contiguous parts of [From, From + Count).
  template <class TVisit>
  void Runs(size_t From, size_t Count, TVisit &&Visit) {
    // With segments of 100 and 50 bytes, From 90 and Count 30 give two visits: 10 bytes at offset
    // 90 of the first, then 20 at the start of the second. A range reaching past the end is cut
    // short without an error.
    for (const TSeg &S : FSegs) {
      if (Count == 0) {
        return;
      }
      if (From >= S.Start + S.Used) {
        continue;
      }
      const size_t Take = std::min(Count, S.Start + S.Used - From);
      Visit(S.Piece->Data() + (From - S.Start), Take);
      From += Take;
      Count -= Take;
    }
  }

  // RunAt: the contiguous bytes from Pos, at most Max of them.
  std::pair<uint8_t *, size_t> RunAt(size_t Pos, size_t Max) {
    // The cursor remembers the last segment, so walking forward does not search from the start
    // each time; the second loop allows steps back. Pos must be below Size(), otherwise the cursor
    // runs off the end of FSegs.
    while (FCursor < FSegs.size() && Pos >= FSegs[FCursor].Start + FSegs[FCursor].Used) {
      ++FCursor;
    }
    while (FCursor > 0 && Pos < FSegs[FCursor].Start) {
      --FCursor;
    }
    const TSeg &S = FSegs[FCursor];
    return {S.Piece->Data() + (Pos - S.Start), std::min(Max, S.Start + S.Used - Pos)};
  }

  void Read(size_t From, size_t Count, uint8_t *Dest) {
    Runs(From, Count, [&](const uint8_t *P, size_t N) {
      std::memcpy(Dest, P, N);
      Dest += N;
    });
  }

  void Write(size_t From, size_t Count, const uint8_t *Source) {
    Runs(From, Count, [&](uint8_t *P, size_t N) {
      std::memcpy(P, Source, N);
      Source += N;
    });
  }

  // Keep: every piece keeps only its share of [From, From + Count), moved to its start;
  // pieces outside it end up empty.
  void Keep(size_t From, size_t Count) {
    // With pieces of 100, 100 and 50 bytes, Keep(52, 120) ends at 172: the first keeps its last 48
    // bytes, the second its first 72, and the third becomes empty. FSegs still holds the old sizes
    // afterwards, so this must be the last use of the view.
    const size_t End = From + Count;
    for (const TSeg &S : FSegs) {
      const size_t Lo = std::max(S.Start, From);
      const size_t Hi = std::min(S.Start + S.Used, End);
      if (Lo >= Hi) {
        S.Piece->SetUsed(0);
        continue;
      }
      // Source and destination lie in the same piece and may overlap, which memcpy does not allow.
      std::memmove(S.Piece->Data(), S.Piece->Data() + (Lo - S.Start), Hi - Lo);
      S.Piece->SetUsed(static_cast<Integer>(Hi - Lo));
    }
  }

 private:
  struct TSeg {
    PPieceHeader Piece;
    size_t Start;
    size_t Used;
  };
  // Segments in blob order; RunAt relies on that order to move its cursor.
  std::vector<TSeg> FSegs;
  size_t FSize = 0;
  size_t FCursor = 0;
};

// DecryptRange: decrypts [From, From + Count) of the pieces in place as one CBC chain. Whole
// blocks are decrypted where they lie; a block split between pieces, and a short last part,
// are gathered in Scratch (one block) and written back. Decrypt continues the chain.
template <class TDecrypt>
void DecryptRange(TPieceView &View, size_t From, size_t Count, size_t Block, uint8_t *Scratch, TDecrypt &&Decrypt) {
  size_t Pos = From;
  const size_t End = From + Count;
  while (Pos < End) {
    auto [Run, Avail] = View.RunAt(Pos, End - Pos);
    if (Avail >= Block) {
      // With blocks of 16 and a run of 40 bytes, 32 are decrypted in place. The next run has only
      // 8, so 16 bytes are gathered, 8 from each of two pieces, and written back the same way.
      // Positions advance strictly forward, which the CBC chain requires.
      const size_t Whole = Avail / Block * Block;
      Decrypt(Run, Whole);
      Pos += Whole;
      continue;
    }
    // Take is below Block only at the end of the range, so a short part reaches Decrypt just once,
    // as the last call of the chain.
    const size_t Take = std::min(Block, End - Pos);
    View.Read(Pos, Take, Scratch);
    Decrypt(Scratch, Take);
    View.Write(Pos, Take, Scratch);
    Pos += Take;
  }
}

}  // namespace

// TDerivedKeys: the keys of the salted values with one salt and number of rounds.
struct TRkEncryptor::TDerivedKeys {
  std::array<uint8_t, kSaltSize> Salt{};
  Cardinal Rounds = 0;
  TBytes CipherKey;  // 32 bytes of cipher key material; empty for a key set directly
  TBytes MacKey;

  // Entries wipe themselves, so erasing one from FDerived or clearing the list is enough to remove
  // its keys from memory.
  ~TDerivedKeys() {
    Wipe(Salt.data(), Salt.size());
    WipeBytes(CipherKey);
    WipeBytes(MacKey);
  }
};

TRkEncryptor::TRkEncryptor() {
  for (size_t I = 0; I < 4; ++I) {
    FHashes[I] = HashClassOf(static_cast<TRkHashAlgorithm>(I))->Create();
  }
}

TRkEncryptor::~TRkEncryptor() {
  DropKeys();
  Wipe(FPassword.data(), FPassword.size() * sizeof(char16_t));
  WipeBytes(FKeyFromPassword);
  WipeBytes(FKey);
  // DecryptRange gathers split blocks here, so the buffer can still hold decrypted bytes of the
  // last blob.
  Wipe(FTmpBuffer.data(), FTmpBuffer.size());
}

// ---- Settings ----------------------------------------------------------------------------

void TRkEncryptor::SetEncryptionAlgorithm(TRkEncryptionAlgorithm Value) {
  if (Value != FEncryptionAlgorithm) {
    FEncryptionAlgorithm = Value;
    // InitEncryptor builds the new cipher at the next use. The cached derived keys stay valid,
    // since they are made without regard to the cipher and cut to its key size only when loaded.
    DropCipher();
  }
}

void TRkEncryptor::SetKeyIterations(Cardinal Value) {
  // Zero is refused because a round count of 0 in a stored value means the key was set directly.
  // The upper limit is the one decryption applies, so every count accepted here can be read back.
  if (Value == 0 || Value > MaxKeyIterations) {
    throw EArgumentException("Key iterations out of range");
  }
  FKeyIterations = Value;
}

void TRkEncryptor::SetPassword(const String &Value) {
  // An unchanged password returns early, which keeps the salt and the cached keys and avoids a new
  // slow derivation.
  if (Value == FPassword) {
    return;
  }
  Wipe(FPassword.data(), FPassword.size() * sizeof(char16_t));
  FPassword = Value;
  WipeBytes(FKey);
  WipeBytes(FKeyFromPassword);
  if (!FPassword.empty()) {
    // The original derivation, for values written that way.
    TBytes Bytes = Utf16LEBytes(FPassword);
    // The digests are joined in this fixed order: 20 + 16 + 32 + 64 = 132 bytes. LoadLegacyKey
    // takes its key from the front, so a 32-byte key is all of SHA-1 plus the first 12 bytes of
    // MD5. Another order would make values written that way unreadable.
    for (TRkHashAlgorithm A : {TRkHashAlgorithm::haSHA1, TRkHashAlgorithm::haMD5, TRkHashAlgorithm::haSHA2_256,
                               TRkHashAlgorithm::haSHA2_512}) {
      TBytes D = FHashes[static_cast<size_t>(A)]->ComputeHash(Bytes);
      FKeyFromPassword.insert(FKeyFromPassword.end(), D.begin(), D.end());
      WipeBytes(D);
    }
    WipeBytes(Bytes);
  }
  // Cached keys are looked up by salt and rounds alone, so they must go when the password changes
  // or the old ones would be found again. InitEncryptor comes last and throws for an empty
  // password, after the old secrets are already wiped.
  DropKeys();
  NewSalt();
  DropCipher();
  InitEncryptor();
}

void TRkEncryptor::SetKey(const TBytes &Key, size_t Offset, size_t Count) {
  // Offset is checked first, so the subtraction cannot wrap; adding Offset and Count instead could
  // overflow. For a key of 10 bytes, offset 4 allows at most 6.
  if (Offset > Key.size() || Count > Key.size() - Offset) {
    throw EArgumentOutOfRangeException("Key range out of bounds");
  }
  SetKey(Key.data() + Offset, Count);
}

void TRkEncryptor::SetKey(const void *Key, size_t Count) {
  QN_ASSERT(Key != nullptr || Count == 0, u"Assertion failure");
  WipeBytes(FKey);
  if (Count != 0) {
    FKey.assign(static_cast<const uint8_t *>(Key), static_cast<const uint8_t *>(Key) + Count);
  }
  // A direct key and a password exclude each other: setting one wipes the other, and an empty FKey
  // is how the rest of the class knows that a password is in use. A Count of 0 clears both, and
  // InitEncryptor then throws.
  Wipe(FPassword.data(), FPassword.size() * sizeof(char16_t));
  FPassword.clear();
  WipeBytes(FKeyFromPassword);
  DropKeys();
  NewSalt();
  DropCipher();
  InitEncryptor();
}

// Runs once per key or password, not per value. All values written under one secret share the
// salt, so KeysFor derives their keys once, while a fresh IV keeps the values apart.
void TRkEncryptor::NewSalt() { SharedRandom().Random(FWriteSalt.data(), 0, FWriteSalt.size()); }

void TRkEncryptor::DropKeys() noexcept { FDerived.clear(); }

void TRkEncryptor::DropCipher() noexcept { FEncryptor.reset(); }

// ---- Cipher and keys ---------------------------------------------------------------------

void TRkEncryptor::CreateCipher() {
  switch (FEncryptionAlgorithm) {
    case TRkEncryptionAlgorithm::eaTripleDES:
      FEncryptor = std::make_unique<TCipher_3DES>();
      break;
    case TRkEncryptionAlgorithm::eaBlowfish:
      FEncryptor = std::make_unique<TCipher_Blowfish>();
      break;
    case TRkEncryptionAlgorithm::eaAES128:
    // The three AES variants share one cipher class; the key length given by CipherKeySize sets
    // them apart.
    case TRkEncryptionAlgorithm::eaAES192:
    case TRkEncryptionAlgorithm::eaAES256:
      FEncryptor = std::make_unique<TCipher_Rijndael>();
      break;
    case TRkEncryptionAlgorithm::eaCast128:
      FEncryptor = std::make_unique<TCipher_Cast128>();
      break;
    case TRkEncryptionAlgorithm::eaRC4:
      FEncryptor = std::make_unique<TCipher_RC4>();
      break;
  }
  QN_ASSERT(FEncryptor != nullptr, u"Unknown encryption algorithm");
  FEncryptor->SetMode(TCipherMode::cmCBC);
}

// Must run before anything that touches FEncryptor, which is null after DropCipher. EncryptBytes
// and DecryptValue call it first for each value, so a changed algorithm takes effect there.
void TRkEncryptor::InitEncryptor() {
  if (FEncryptor == nullptr) {
    CreateCipher();
  }
  if (FKey.empty() && FPassword.empty()) {
    throw Exception(kInvalidKey);
  }
  // A key set directly is checked against the cipher at once.
  if (!FKey.empty() && !FEncryptor->Initialized()) {
    LoadCipherKey(FKey.data(), FKey.size());
  }
}

size_t TRkEncryptor::CipherKeySize() const {
  switch (FEncryptionAlgorithm) {
    case TRkEncryptionAlgorithm::eaAES128:
      return 16;
    case TRkEncryptionAlgorithm::eaAES192:
      return 24;
    case TRkEncryptionAlgorithm::eaAES256:
      return 32;
    default:
      // Needs an existing cipher. The cap of 32 matches the cipher key material that KeysFor
      // expands, so loading never reads beyond it.
      return std::min<size_t>(static_cast<size_t>(FEncryptor->GetClass()->KeySize), 32);
  }
}

void TRkEncryptor::LoadCipherKey(const uint8_t *Key, size_t Count) {
  // RC4 is keyed for every value, so that each starts a fresh key stream.
  const TBytes &Current = FEncryptor->Key();
  // Loading the same key again is skipped, which saves the key setup when many values are read in
  // a row. Callers run StartChain afterwards, so a cipher kept this way still begins each value
  // with its own IV.
  if (FEncryptionAlgorithm != TRkEncryptionAlgorithm::eaRC4 && FEncryptor->Initialized() && Current.size() == Count &&
      std::memcmp(Current.data(), Key, Count) == 0) {
    return;
  }
  // The temporary copy of the key is wiped on both ways out, also when the cipher rejects the key.
  TBytes K(Key, Key + Count);
  try {
    FEncryptor->SetKey(K);
  } catch (...) {
    WipeBytes(K);
    throw;
  }
  WipeBytes(K);
}

// Serves the original layout and bare values. A direct key is used whole; from a password, only
// the first CipherKeySize() bytes of the joined digests are used.
void TRkEncryptor::LoadLegacyKey() {
  if (!FKey.empty()) {
    LoadCipherKey(FKey.data(), FKey.size());
  } else {
    LoadCipherKey(FKeyFromPassword.data(), CipherKeySize());
  }
}

THashAlgorithm &TRkEncryptor::Hash() const { return *FHashes[static_cast<size_t>(FHashAlgorithm)]; }

// Returns the keys for one salt and round count, deriving them on a miss. The reference points
// into a heap object owned by FDerived, so growth of the vector does not move it, but a later call
// may evict it. Use it before calling this again.
const TRkEncryptor::TDerivedKeys &TRkEncryptor::KeysFor(const uint8_t *Salt, Cardinal Rounds) {
  for (const auto &D : FDerived) {
    if (D->Rounds == Rounds && std::memcmp(D->Salt.data(), Salt, kSaltSize) == 0) {
      return *D;
    }
  }
  auto D = std::make_unique<TDerivedKeys>();
  std::memcpy(D->Salt.data(), Salt, kSaltSize);
  D->Rounds = Rounds;
  TBytes Prk;
  // Rounds of 0 stand for a key set directly, which needs no slow derivation. Otherwise PBKDF2
  // stretches the UTF-8 password; that is the costly step the cache exists for.
  if (Rounds == 0) {
    // A key set directly: RFC 5869 extraction with the salt.
    THMAC Extract(THash_SHA2_256::ClassType(), TBytes(Salt, Salt + kSaltSize));
    Prk = Extract.ComputeHash(FKey);
  } else {
    AnsiString Utf8 = StringToUtf8(FPassword);
    try {
      Prk = PBKDF2HMAC(THash_SHA2_256::ClassType(),
                       std::span(reinterpret_cast<const uint8_t *>(Utf8.data()), Utf8.size()),
                       std::span(Salt, kSaltSize), Rounds, 32);
    } catch (...) {
      Wipe(Utf8.data(), Utf8.size());
      throw;
    }
    Wipe(Utf8.data(), Utf8.size());
  }
  {
    THMAC Expand(THash_SHA2_256::ClassType(), Prk);
    WipeBytes(Prk);
    // A direct key goes to the cipher as it is, so only the MAC key is expanded from it and
    // CipherKey stays empty.
    if (Rounds != 0) {
      D->CipherKey = ExpandKey(Expand, kCipherKeyInfo);
    }
    D->MacKey = ExpandKey(Expand, kMacKeyInfo);
  }
  // At most 8 entries are kept. The oldest one added is dropped, however recently it was used,
  // since a hit does not move an entry.
  constexpr size_t kKept = 8;
  if (FDerived.size() >= kKept) {
    FDerived.erase(FDerived.begin());
  }
  FDerived.push_back(std::move(D));
  return *FDerived.back();
}

// Prepares FMac for a new message by the cheapest route: a new object if the hash changed, a new
// key if only the key differs, else just a reset. Without the reset, data from the previous value
// would run into the next MAC.
THMAC &TRkEncryptor::MacFor(const TDerivedKeys &Keys) {
  const THashAlgorithmClass Class = HashClassOf(FHashAlgorithm);
  if (FMac == nullptr || FMac->HashClass() != Class) {
    FMac = std::make_unique<THMAC>(Class, Keys.MacKey);
  } else if (FMac->Key() != Keys.MacKey) {
    FMac->SetKey(Keys.MacKey);
  } else {
    FMac->Initialize();
  }
  return *FMac;
}

TBytes TRkEncryptor::Mac(const TDerivedKeys &Keys, const uint8_t *Data, size_t Count) {
  THMAC &M = MacFor(Keys);
  M.TransformBlock(Data, 0, Count);
  M.TransformFinalBlock(nullptr, 0, 0);
  return M.Hash();
}

// Used for bare values, which store no IV: the chain starts from the cleared one when writing and
// when reading.
void TRkEncryptor::StartChain() { FEncryptor->ClearIV(); }

void TRkEncryptor::StartChain(const uint8_t *IV) {
  // The rest of a longer block stays zero, so any encryptor object reads the value.
  FEncryptor->ClearIV();
  FEncryptor->SetIV(IV, 0, kIVSize);
}

// Works in place and carries on the current chain, so several calls after one StartChain act as
// one long message. DecryptRange depends on that.
void TRkEncryptor::Cipher(bool Encrypt, uint8_t *Data, size_t Count) {
  if (Count == 0) {
    return;
  }
  if (Encrypt) {
    FEncryptor->EncodeBuffer(Data, 0, Count, Data, 0);
  } else {
    FEncryptor->DecodeBuffer(Data, Data, Count);
  }
}

// True tells the caller to stop, with Length 0 and the type set to ddtError; false tells it to go
// on despite the mismatch. With ihFail it does not return.
bool TRkEncryptor::HashMismatch(Cardinal &Length, TRkDecryptedDataType &DecryptedDataType) {
  switch (FInvalidHashAction) {
    case TRkInvalidHashAction::ihFail:
      throw EInvalidHash(kInvalidHash);
    case TRkInvalidHashAction::ihSkipData:
      Length = 0;
      DecryptedDataType = TRkDecryptedDataType::ddtError;
      return true;
    case TRkInvalidHashAction::ihIgnoreError:
      return false;
  }
  return false;
}

// ---- Encryption --------------------------------------------------------------------------

TBytes TRkEncryptor::EncryptSalted(const uint8_t *Data, Cardinal Length) {
  const size_t H = FDataHeader == TRkEncDataHeader::ehTagAndHash ? static_cast<size_t>(Hash().HashSize()) : 0;
  const auto B = static_cast<uint64_t>(FEncryptor->BlockSize());
  // P covers the marker, length, data, padding and hash, rounded up to whole blocks with at least
  // one padding byte. For H = 20, blocks of 16 and 5 data bytes, 33 / 16 + 1 = 3 blocks give P =
  // 48, of which 28 are encrypted, 15 of them padding. The output is 44 + 48 = 92 bytes. The
  // 64-bit arithmetic keeps the size check below from being defeated by overflow.
  const uint64_t P = B * ((H + uint64_t{Length} + kMarkerAndLength) / B + 1);
  if (kSaltedHeader + P > std::numeric_limits<Cardinal>::max()) {
    throw EArgumentException("Value too long to encrypt");
  }
  const Cardinal Rounds = FKey.empty() ? FKeyIterations : 0;
  const TDerivedKeys &Keys = KeysFor(FWriteSalt.data(), Rounds);
  TBytes Out(kSaltedHeader + P);
  std::memcpy(Out.data(), kSaltedTag, kTagSize);
  // Every value gets its own IV, so equal values under the same key and salt differ once
  // encrypted.
  SharedRandom().Random(Out.data(), kTagSize, kIVSize);
  std::memcpy(Out.data() + kSaltOffset, FWriteSalt.data(), kSaltSize);
  PutLE32(Out.data() + kRoundsOffset, Rounds);
  uint8_t *Body = Out.data() + kSaltedHeader;
  PutLE32(Body, kMarker);
  PutLE32(Body + 4, Length);
  if (Length != 0) {
    std::memcpy(Body + kMarkerAndLength, Data, Length);
  }
  const size_t Encrypted = static_cast<size_t>(P) - H;
  // The padding is random and needs no length of its own, because L tells the reader where the
  // data ends.
  SharedRandom().Random(Body, kMarkerAndLength + Length, Encrypted - kMarkerAndLength - Length);
  if (Rounds == 0) {
    LoadCipherKey(FKey.data(), FKey.size());
  } else {
    LoadCipherKey(Keys.CipherKey.data(), CipherKeySize());
  }
  StartChain(Out.data() + kTagSize);
  Cipher(true, Body, Encrypted);
  if (H != 0) {
    // The MAC is taken after encryption and covers the header too, so a change to the tag, IV,
    // salt or round count is noticed as well as one to the ciphertext. It goes behind the
    // encrypted part and is not encrypted itself.
    TBytes M = Mac(Keys, Out.data(), kSaltedHeader + Encrypted);
    std::memcpy(Body + Encrypted, M.data(), H);
  }
  return Out;
}

// The result has the length of the input, with no header, padding or hash, which is why
// EncryptBytes leaves Length alone on this path.
TBytes TRkEncryptor::EncryptBare(const uint8_t *Data, Cardinal Length) {
  if (Length == 0) {
    return TBytes();
  }
  TBytes Out(Data, Data + Length);
  LoadLegacyKey();
  StartChain();
  Cipher(true, Out.data(), Out.size());
  return Out;
}

TBytes TRkEncryptor::EncryptBytes(const void *Data, Cardinal &Length) {
  QN_ASSERT(Data != nullptr || Length == 0, u"Assertion failure");
  InitEncryptor();
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  if (FDataHeader == TRkEncDataHeader::ehNone) {
    return EncryptBare(Bytes, Length);
  }
  TBytes Out = EncryptSalted(Bytes, Length);
  // From here on Length is the size of the whole stored value; EncryptValue scales that number for
  // the text types.
  Length = static_cast<Cardinal>(Out.size());
  return Out;
}

Variant TRkEncryptor::EncryptValue(const void *Data, Word DataType, Cardinal &Length) {
  if (DataType != dtAStr && DataType != dtWStr && DataType != dtBytes && DataType != dtMemo && DataType != dtWideMemo) {
    RaiseCannotEncrypt(DataType);
  }
  TBytes Bytes = EncryptBytes(Data, Length);
  // Binary output would not survive in a text field, so every type but dtBytes gets hex digits. A
  // result of 92 bytes gives Length 184 for dtAStr, dtWStr and dtMemo, and 368 for dtWideMemo,
  // where each digit takes two bytes.
  switch (DataType) {
    case dtAStr:
      Length = 2 * Length;
      return Variant(HexOf<char16_t>(Bytes));
    case dtWStr:
      Length = 2 * Length;
      return Variant::FromOleStr(HexOf<char16_t>(Bytes));
    case dtBytes:
      return Variant(Bytes);
    case dtMemo: {
      const std::string Text = HexOf<char>(Bytes);
      Length = 2 * Length;
      return Variant(TBytes(Text.begin(), Text.end()));
    }
    default: {
      Length = 4 * Length;
      return Variant(Utf16LEBytes(HexOf<char16_t>(Bytes)));
    }
  }
}

// ---- Decryption --------------------------------------------------------------------------

void TRkEncryptor::DecryptBuffer(uint8_t *Data, Cardinal &Length, bool ZeroFilled,
                                 TRkDecryptedDataType &DecryptedDataType) {
  const bool Salted = TagOf(Data) == kSaltedTag;
  const size_t Header = Salted ? kSaltedHeader : kOriginalHeader;
  const size_t H = FDataHeader == TRkEncDataHeader::ehTagAndHash ? static_cast<size_t>(Hash().HashSize()) : 0;
  const auto B = static_cast<size_t>(FEncryptor->BlockSize());
  if (Length < H + Header + kMarkerAndLength) {
    throw Exception(kInvalidSize);
  }
  size_t N = Length - Header;
  if (ZeroFilled) {
    // A fixed-length field may come back filled up with zero bytes.
    const size_t Stored = N;
    // Stripping may also take zeros that belong to the value, so rounding up to a block restores
    // them. With blocks of 16 and a 48-byte body ending in one zero, stripping stops at 47 and
    // rounding gives 48 again. A result above Stored means the field was too short for the value.
    while (N > B && Data[Header + N - 1] == 0) {
      --N;
    }
    N = (N + B - 1) / B * B;
    if (N > Stored) {
      throw Exception(kInvalidSize);
    }
  }
  if (N % B != 0 || N < H + kMarkerAndLength) {
    throw Exception(kInvalidSize);
  }
  const size_t E = N - H;
  uint8_t *Body = Data + Header;
  if (Salted) {
    const Cardinal Rounds = GetLE32(Data + kRoundsOffset);
    // A key of the other kind than the one set cannot open the value.
    if (Rounds > MaxKeyIterations || (Rounds == 0) != !FKey.empty()) {
      throw EInvalidEncData(kCorrupt);
    }
    const TDerivedKeys &Keys = KeysFor(Data + kSaltOffset, Rounds);
    // The MAC is checked on the ciphertext, before decryption overwrites it. HashMismatch sits
    // last in the condition because it may throw and must run only after a real mismatch.
    if (H != 0 && !SameBytes(Mac(Keys, Data, Header + E).data(), Body + E, H) &&
        HashMismatch(Length, DecryptedDataType)) {
      return;
    }
    if (Rounds == 0) {
      LoadCipherKey(FKey.data(), FKey.size());
    } else {
      LoadCipherKey(Keys.CipherKey.data(), CipherKeySize());
    }
  } else {
    LoadLegacyKey();
  }
  StartChain(Data + kTagSize);
  Cipher(false, Body, E);
  const Cardinal L = GetLE32(Body + 4);
  // A wrong key normally shows up here as a wrong marker. The bound on L keeps the hash and the
  // move below inside the encrypted part; E is at least 8 by the earlier check, so the subtraction
  // cannot wrap.
  if (GetLE32(Body) != kMarker || L > E - kMarkerAndLength) {
    throw EInvalidEncData(kCorrupt);
  }
  if (!Salted && H != 0) {
    // In the original layout the hash is a plain digest of the data alone, without the marker and
    // length, so it can be checked only after decryption.
    TBytes Digest = Hash().ComputeHash(Body, kMarkerAndLength, L);
    if (!SameBytes(Digest.data(), Body + E, H) && HashMismatch(Length, DecryptedDataType)) {
      return;
    }
  }
  // The data moves down over the header within the same buffer, so the ranges can overlap.
  std::memmove(Data, Body + kMarkerAndLength, L);
  Length = L;
  DecryptedDataType = TRkDecryptedDataType::ddtDecrypted;
}

// The blob counterpart of DecryptBuffer: it works inside the pieces instead of joining them, so a
// large value needs no second copy. Without a tag the blob keeps its content and the type the
// caller set.
void TRkEncryptor::DecryptBlob(TBlob &Blob, Cardinal &Length, TRkDecryptedDataType &DecryptedDataType) {
  // The tag and ciphertext are looked for in the uncompressed content, so the blob is expanded
  // before the view records its pieces.
  if (auto *C = dynamic_cast<TCompressedBlob *>(&Blob); C != nullptr && C->Compressed()) {
    C->SetCompressed(false);
  }
  TPieceView View(Blob);
  Length = static_cast<Cardinal>(View.Size());
  if (View.Size() < kTagSize) {
    return;
  }
  // The header may be split between pieces, so it is gathered here. It is also the copy from which
  // IV, salt and rounds are read later.
  uint8_t Head[kSaltedHeader] = {};
  View.Read(0, std::min(View.Size(), kSaltedHeader), Head);
  const uint8_t *Tag = TagOf(Head);
  if (Tag == nullptr) {
    return;
  }
  const bool Salted = Tag == kSaltedTag;
  const size_t Header = Salted ? kSaltedHeader : kOriginalHeader;
  const size_t H = FDataHeader == TRkEncDataHeader::ehTagAndHash ? static_cast<size_t>(Hash().HashSize()) : 0;
  const auto B = static_cast<size_t>(FEncryptor->BlockSize());
  if (View.Size() < H + Header + kMarkerAndLength) {
    throw Exception(kInvalidSize);
  }
  const size_t N = View.Size() - Header;
  if (N % B != 0) {
    throw Exception(kInvalidSize);
  }
  const size_t E = N - H;
  TBytes Stored(H);
  // The stored hash can straddle two pieces, while SameBytes needs it in one run.
  View.Read(Header + E, H, Stored.data());
  if (Salted) {
    const Cardinal Rounds = GetLE32(Head + kRoundsOffset);
    // Zero rounds require a direct key and any other count a password. The limit is tested before
    // KeysFor, so a damaged count cannot start an enormous derivation.
    if (Rounds > MaxKeyIterations || (Rounds == 0) != !FKey.empty()) {
      throw EInvalidEncData(kCorrupt);
    }
    const TDerivedKeys &Keys = KeysFor(Head + kSaltOffset, Rounds);
    if (H != 0) {
      THMAC &M = MacFor(Keys);
      // Feeds header and ciphertext piece by piece, which gives the same MAC as one contiguous
      // call. It must finish before DecryptRange, which replaces the ciphertext in place.
      View.Runs(0, Header + E, [&](const uint8_t *P, size_t Count) { M.TransformBlock(P, 0, Count); });
      M.TransformFinalBlock(nullptr, 0, 0);
      if (!SameBytes(M.Hash().data(), Stored.data(), H) && HashMismatch(Length, DecryptedDataType)) {
        return;
      }
    }
    if (Rounds == 0) {
      LoadCipherKey(FKey.data(), FKey.size());
    } else {
      LoadCipherKey(Keys.CipherKey.data(), CipherKeySize());
    }
  } else {
    LoadLegacyKey();
  }
  StartChain(Head + kTagSize);
  DecryptRange(View, Header, E, B, FTmpBuffer.data(), [&](uint8_t *P, size_t N) { Cipher(false, P, N); });
  uint8_t Front[kMarkerAndLength];
  // Marker and length may be split between pieces even after decryption, so they are copied out
  // before being read.
  View.Read(Header, kMarkerAndLength, Front);
  const Cardinal L = GetLE32(Front + 4);
  if (GetLE32(Front) != kMarker || L > E - kMarkerAndLength) {
    throw EInvalidEncData(kCorrupt);
  }
  if (!Salted && H != 0) {
    THashAlgorithm &Digest = Hash();
    Digest.Initialize();
    View.Runs(Header + kMarkerAndLength, L,
              [&](const uint8_t *P, size_t Count) { Digest.TransformBlock(P, 0, Count); });
    Digest.TransformFinalBlock(nullptr, 0, 0);
    if (!SameBytes(Digest.Hash().data(), Stored.data(), H) && HashMismatch(Length, DecryptedDataType)) {
      return;
    }
  }
  // Drops header, padding and hash by trimming each piece, and leaves exactly L bytes in the blob.
  View.Keep(Header + kMarkerAndLength, L);
  Length = L;
  DecryptedDataType = TRkDecryptedDataType::ddtDecrypted;
}

void TRkEncryptor::DecryptBlobBare(TBlob &Blob, Cardinal &Length) {
  if (auto *C = dynamic_cast<TCompressedBlob *>(&Blob); C != nullptr && C->Compressed()) {
    C->SetCompressed(false);
  }
  TPieceView View(Blob);
  Length = static_cast<Cardinal>(View.Size());
  // With no tag to check, whatever the blob holds is decrypted in full and its size does not
  // change.
  LoadLegacyKey();
  StartChain();
  DecryptRange(View, 0, View.Size(), static_cast<size_t>(FEncryptor->BlockSize()), FTmpBuffer.data(),
               [&](uint8_t *P, size_t N) { Cipher(false, P, N); });
}

void TRkEncryptor::DecryptValue(void *Data, Word DataType, Cardinal &Length, TRkDecryptedDataType &DecryptedDataType) {
  QN_ASSERT(Data != nullptr, u"Assertion failure");
  InitEncryptor();
  DecryptedDataType = TRkDecryptedDataType::ddtNonEncrypted;
  auto *Bytes = static_cast<uint8_t *>(Data);
  if (FDataHeader == TRkEncDataHeader::ehNone) {
    // Bare values carry no mark, so each one is taken to be encrypted and reported as decrypted; a
    // wrong key is not noticed on this path.
    DecryptedDataType = TRkDecryptedDataType::ddtDecrypted;
    switch (DataType) {
      case dtBlob:
        DecryptBlobBare(*static_cast<TBlob *>(Data), Length);
        return;
      case dtAStr:
        // Decoding over the text itself works because each byte needs two characters. Length then
        // becomes the number of bytes decoded, which is less than half the text if a character is
        // not a hex digit.
        Length = static_cast<Cardinal>(
            DecodeHex(static_cast<const char *>(Data), std::strlen(static_cast<const char *>(Data)) / 2, Bytes));
        break;
      case dtMemo:
        Length = static_cast<Cardinal>(DecodeHex(static_cast<const char *>(Data), Length / 2, Bytes));
        break;
      case dtWStr: {
        const auto *Text = static_cast<const char16_t *>(Data);
        Length = static_cast<Cardinal>(DecodeHex(Text, std::char_traits<char16_t>::length(Text) / 2, Bytes));
        break;
      }
      case dtWideMemo:
        Length = static_cast<Cardinal>(DecodeHex(static_cast<const char16_t *>(Data), Length / 2, Bytes));
        break;
      case dtBytes:
        break;
      default:
        RaiseCannotEncrypt(DataType);
    }
    LoadLegacyKey();
    StartChain();
    Cipher(false, Bytes, Length);
    return;
  }
  switch (DataType) {
    case dtAStr:
    case dtMemo: {
      const auto *Text = static_cast<const char *>(Data);
      if (DataType == dtAStr) {
        Length = static_cast<Cardinal>(std::strlen(Text));
      }
      // Text without a tag is plain data: it returns untouched, still marked ddtNonEncrypted.
      // Fields with encrypted and plain rows can be read this way.
      if (!HexTagged(Text, Length)) {
        return;
      }
      // Decoding stops at the first pair that is not hexadecimal, so blanks filling up a
      // fixed-length text field fall away here. That is why ZeroFilled is false for text.
      Length = static_cast<Cardinal>(DecodeHex(Text, Length / 2, Bytes));
      DecryptBuffer(Bytes, Length, false, DecryptedDataType);
      return;
    }
    case dtWStr:
    case dtWideMemo: {
      const auto *Text = static_cast<const char16_t *>(Data);
      if (DataType == dtWStr) {
        Length = static_cast<Cardinal>(std::char_traits<char16_t>::length(Text));
      }
      if (!HexTagged(Text, Length)) {
        return;
      }
      Length = static_cast<Cardinal>(DecodeHex(Text, Length / 2, Bytes));
      DecryptBuffer(Bytes, Length, false, DecryptedDataType);
      return;
    }
    case dtBytes:
      if (Length < kTagSize || TagOf(Bytes) == nullptr) {
        return;
      }
      // Raw bytes have no such end mark, so DecryptBuffer is told to look for zero filling.
      DecryptBuffer(Bytes, Length, true, DecryptedDataType);
      return;
    case dtBlob:
      DecryptBlob(*static_cast<TBlob *>(Data), Length, DecryptedDataType);
      return;
    default:
      RaiseCannotEncrypt(DataType);
  }
}

// ---- Saved settings ----------------------------------------------------------------------

TBytes TRkEncryptor::EncodePasswordBytes(const TBytes &Bytes) {
  // Complementing twice gives the original byte (41 becomes BE, then 41 again), so the same
  // function encodes and decodes.
  TBytes Out(Bytes.size());
  for (size_t I = 0; I < Bytes.size(); ++I) {
    Out[I] = static_cast<uint8_t>(~Bytes[I]);
  }
  return Out;
}

TBytes TRkEncryptor::DecodePasswordBytes(const TBytes &Bytes) { return EncodePasswordBytes(Bytes); }

namespace {

// Each table is indexed by the numeric value of its enum when writing, and the index found is cast
// back when reading. The order must therefore follow the enum declarations.
const char16_t *const kHeaderNames[] = {u"ehTagAndHash", u"ehTag", u"ehNone"};
const char16_t *const kAlgorithmNames[] = {u"eaTripleDES", u"eaBlowfish", u"eaAES128", u"eaAES192",
                                           u"eaAES256",    u"eaCast128",  u"eaRC4"};
const char16_t *const kHashNames[] = {u"haSHA1", u"haMD5", u"haSHA2_256", u"haSHA2_512"};
const char16_t *const kActionNames[] = {u"ihFail", u"ihSkipData", u"ihIgnoreError"};

template <size_t N>
int IndexOfName(const char16_t *const (&Names)[N], StringView Text) {
  for (size_t I = 0; I < N; ++I) {
    if (SameText(Names[I], Text)) {
      return static_cast<int>(I);
    }
  }
  // An unknown name raises an error instead of falling back to a default, so the setting keeps its
  // previous value.
  throw EConvertError(u"Invalid property value: " + String(Text));
}

}  // namespace

// Neither the password nor the key is among the pairs. The names must match those
// ReadStoredProperty compares with.
std::vector<std::pair<String, String>> TRkEncryptor::StoredProperties() const {
  return {
      {u"DataHeader", kHeaderNames[static_cast<size_t>(FDataHeader)]},
      {u"EncryptionAlgorithm", kAlgorithmNames[static_cast<size_t>(FEncryptionAlgorithm)]},
      {u"HashAlgorithm", kHashNames[static_cast<size_t>(FHashAlgorithm)]},
      {u"InvalidHashAction", kActionNames[static_cast<size_t>(FInvalidHashAction)]},
      {u"KeyIterations", IntToStr(static_cast<Int64>(FKeyIterations))},
  };
}

// False means the name is not known here; a known name with a bad value throws instead. Password
// and algorithm may come in either order, because changing the algorithm drops only the cipher and
// not the secret.
bool TRkEncryptor::ReadStoredProperty(StringView Name, StringView Text) {
  if (SameText(Name, u"DataHeader")) {
    SetDataHeader(static_cast<TRkEncDataHeader>(IndexOfName(kHeaderNames, Text)));
  } else if (SameText(Name, u"EncryptionAlgorithm")) {
    SetEncryptionAlgorithm(static_cast<TRkEncryptionAlgorithm>(IndexOfName(kAlgorithmNames, Text)));
  } else if (SameText(Name, u"HashAlgorithm")) {
    SetHashAlgorithm(static_cast<TRkHashAlgorithm>(IndexOfName(kHashNames, Text)));
  } else if (SameText(Name, u"InvalidHashAction")) {
    SetInvalidHashAction(static_cast<TRkInvalidHashAction>(IndexOfName(kActionNames, Text)));
  } else if (SameText(Name, u"KeyIterations")) {
    SetKeyIterations(StrToUInt(Text));
  } else if (SameText(Name, u"Password")) {
    SetPassword(String(Text));
  } else if (SameText(Name, u"EncryptedPassword")) {
    // Only the complement of each byte: the password is as good as in the clear here. Read
    // for settings saved that way; never written.
    TBytes Bytes((Text.size() / 2));
    // Cuts the buffer to the bytes really decoded, in case the text holds something other than hex
    // digits.
    Bytes.resize(DecodeHex(Text.data(), Text.size() / 2, Bytes.data()));
    TBytes Plain = DecodePasswordBytes(Bytes);
    WipeBytes(Bytes);
    String Password(Plain.size() / 2, u'\0');
    for (size_t I = 0; I < Password.size(); ++I) {
      // Joins low and high byte, the reverse of Utf16LEBytes; an odd last byte is ignored.
      Password[I] = static_cast<char16_t>(Plain[2 * I] | (Plain[2 * I + 1] << 8));
    }
    WipeBytes(Plain);
    // SetPassword can throw, for example on an empty password, so the local copy is wiped on both
    // paths.
    try {
      SetPassword(Password);
    } catch (...) {
      Wipe(Password.data(), Password.size() * sizeof(char16_t));
      throw;
    }
    Wipe(Password.data(), Password.size() * sizeof(char16_t));
  } else {
    return false;
  }
  return true;
}

// ---- Method pointers ---------------------------------------------------------------------

TBytesEncryptionMethod TRkEncryptorUtils::BytesEncryptor(TRkEncryptor &Obj) {
  // The returned functions hold a reference, not a copy: Obj must outlive them, and a change to
  // its settings applies from their next call.
  return [&Obj](const void *Data, Cardinal &Length) { return Obj.EncryptBytes(Data, Length); };
}

TEncryptionMethod TRkEncryptorUtils::Encryptor(TRkEncryptor &Obj) {
  return [&Obj](const void *Data, Word DataType, Cardinal &Length) { return Obj.EncryptValue(Data, DataType, Length); };
}

TDecryptionMethod TRkEncryptorUtils::Decryptor(TRkEncryptor &Obj) {
  return [&Obj](void *Data, Word DataType, Cardinal &Length, TRkDecryptedDataType &DecryptedDataType) {
    Obj.DecryptValue(Data, DataType, Length, DecryptedDataType);
  };
}

}  // namespace qn
