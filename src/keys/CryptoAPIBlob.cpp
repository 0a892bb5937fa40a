// Windows CryptoAPI key blobs (PUBLICKEYBLOB and PRIVATEKEYBLOB of RSA and DSS keys; numbers
// little-endian) and the PVK file that wraps a private-key blob.
#include "keys/internal.h"
#include "nvbase/NvConsts.h"

namespace qn::keys_detail {

namespace {

constexpr uint8_t kPublicKeyBlob = 0x06;
constexpr uint8_t kPrivateKeyBlob = 0x07;
constexpr uint8_t kBlobVersion = 2;
// The reader accepts both RSA identifiers; the writer uses this one.
constexpr uint32_t kCalgRsaKeyx = 0xA400;
constexpr uint32_t kCalgRsaSign = 0x2400;
constexpr uint32_t kCalgDssSign = 0x2200;
// The values are the four letters read as a little-endian number: bytes 52 53 41 31 give
// 0x31415352. The digit tells public (1) from private (2).
constexpr uint32_t kRSA1 = 0x31415352, kRSA2 = 0x32415352;  // "RSA1", "RSA2"
constexpr uint32_t kDSS1 = 0x31535344, kDSS2 = 0x32535344;  // "DSS1", "DSS2"
constexpr uint32_t kPVKMagic = 0xB0B5F11E;
// Q and X have fixed fields of 160 bits, whatever the size of P.
constexpr size_t kDSSQBytes = 20;
// Type, version, two reserved bytes and the 4-byte algorithm; a PVK file leaves this part
// unenciphered.
constexpr size_t kHeaderSize = 8;

class TLEReader {
 public:
  explicit TLEReader(TSpan Data) : FR(Data) {}
  [[nodiscard]] bool U32(uint32_t &V) {
    TSpan B;
    if (!FR.Bytes(4, B))
      return false;
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more cannot
    // reach the sign bit of an int. Bytes 00 04 00 00 give 1024.
    V = uint32_t{B[0]} | uint32_t{B[1]} << 8 | uint32_t{B[2]} << 16 | uint32_t{B[3]} << 24;
    return true;
  }
  [[nodiscard]] bool U8(uint8_t &V) { return FR.U8(V); }
  // Number: Count little-endian bytes.
  [[nodiscard]] bool Number(size_t Count, TBigInteger &Out) {
    TSpan B;
    if (!FR.Bytes(Count, B))
      return false;
    // TBigInteger takes the most significant byte first, hence the reversed copy. It is wiped
    // because it may hold a private number.
    TBytes BE(B.rbegin(), B.rend());
    Out = TBigInteger(BE);
    WipeBytes(BE);
    return true;
  }
  [[nodiscard]] bool Skip(size_t Count) { return FR.Skip(Count); }
  bool Empty() const { return FR.Empty(); }

 private:
  TByteReader FR;
};

void PutU32(TBytes &Out, uint32_t V) {
  for (int I = 0; I < 4; ++I)
    Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

// PutNumber: V as exactly Count little-endian bytes.
void PutNumber(TBytes &Out, const TBigInteger &V, size_t Count) {
  // A number too long for its field raises instead of being cut, which would write a different
  // key.
  if (static_cast<size_t>((V.BitCount() + 7) / 8) > Count)
    throw ENvError(TNvErrorCode::seWrongDataFormat);
  TBytes B = V.GetBytes(static_cast<Integer>(Count));
  Out.insert(Out.end(), B.rbegin(), B.rend());
  WipeBytes(B);
}

}  // namespace

bool IsCryptoAPIBlob(TSpan Data) {
  // Looks at the first bytes only, not at algorithm or magic. DER keys start with 0x30, so they do
  // not match.
  return Data.size() >= kHeaderSize && (Data[0] == kPublicKeyBlob || Data[0] == kPrivateKeyBlob) &&
         Data[1] == kBlobVersion && Data[2] == 0 && Data[3] == 0;
}

void ReadCryptoAPIBlob(TNvKey &Key, TSpan Data) {
  // The fixed fields read below take 1 + 1 + 2 + 4 + 4 + 4 = 16 bytes.
  if (Data.size() < 16)
    Broken();
  TLEReader R(Data);
  uint8_t Type = 0, Version = 0;
  uint32_t Alg = 0, Magic = 0, Bits = 0;
  Require(R.U8(Type) && R.U8(Version) && R.Skip(2) && R.U32(Alg) && R.U32(Magic) && R.U32(Bits));
  if (Type != kPublicKeyBlob && Type != kPrivateKeyBlob)
    throw ENvError(TNvErrorCode::seWrongDataFormat);
  const bool Private = Type == kPrivateKeyBlob;
  // Bounds the field lengths before they are computed: 16384 bits make at most 2048 bytes per
  // number.
  Require(Bits >= 8 && Bits <= 16384);
  // Both round up: 1024 bits give 128 and 64 bytes, 1025 bits give 129 and 65.
  const size_t Len = (Bits + 7) / 8, Half = (Bits + 15) / 16;
  // The key is built here and assigned at the end, so input that fails leaves the caller's key as
  // it was.
  TNvKey Tmp;
  if (Alg == kCalgRsaKeyx || Alg == kCalgRsaSign) {
    Require(Magic == (Private ? kRSA2 : kRSA1));
    TNvRSAData D;
    uint32_t E = 0;
    Require(R.U32(E) && E != 0 && R.Number(Len, D.PublicModulus));
    D.PublicExponent = TBigInteger(static_cast<Int64>(E));
    if (Private) {
      // The order of the fields is fixed by the format, and WriteCryptoAPIBlob must keep the same
      // one.
      Require(R.Number(Half, D.P) && R.Number(Half, D.Q) && R.Number(Half, D.DP) && R.Number(Half, D.DQ) &&
              R.Number(Half, D.Qinv) && R.Number(Len, D.D) && !D.D.IsZero());
    }
    Require(R.Empty());
    Tmp.LoadRSA(D);
  } else if (Alg == kCalgDssSign) {
    Require(Magic == (Private ? kDSS2 : kDSS1));
    TNvDSAData D;
    Require(R.Number(Len, D.P) && R.Number(kDSSQBytes, D.Q) && R.Number(Len, D.G));
    // A private DSS blob carries X in place of Y, so D.Y stays unset in this branch.
    if (Private) {
      Require(R.Number(kDSSQBytes, D.X) && !D.X.IsZero());
    } else {
      Require(R.Number(Len, D.Y));
    }
    // the DSSSEED record (counter and seed) that follows is not needed
    Require(R.Skip(4 + kDSSQBytes) && R.Empty());
    Tmp.LoadDSA(D);
  } else {
    throw ENvError(TNvErrorCode::seWrongDataFormat);
  }
  Key.Assign(Tmp);
}

TBytes WriteCryptoAPIBlob(const TNvKey &Key) {
  if (!Key.Ready())
    throw ENvError(TNvErrorCode::seKeyNotReady);
  const bool Private = Key.IsPrivate();
  TBytes Out;
  Out.push_back(Private ? kPrivateKeyBlob : kPublicKeyBlob);
  Out.push_back(kBlobVersion);
  Out.push_back(0);
  Out.push_back(0);
  switch (Key.Algorithm()) {
    case TNvAsymmetricAlgorithm::aaRSA: {
      const TNvRSAData D = Key.GetRSAData();
      const auto Bits = static_cast<uint32_t>(D.PublicModulus.BitCount());
      const size_t Len = (Bits + 7) / 8, Half = (Bits + 15) / 16;
      // The format has just 32 bits for the public exponent.
      if (D.PublicExponent.BitCount() > 32)
        throw ENvError(TNvErrorCode::seWrongDataFormat);
      // A private key without its primes cannot fill the five half-length fields.
      if (Private && D.P.IsZero())
        throw ENvError(TNvErrorCode::seKeyNotPrivate);
      PutU32(Out, kCalgRsaKeyx);
      PutU32(Out, Private ? kRSA2 : kRSA1);
      PutU32(Out, Bits);
      const TBytes E = D.PublicExponent.GetBytes(4);
      // GetBytes gives the high byte first: 65537 is 00 01 00 01, becomes 0x00010001 and is
      // written as 01 00 01 00.
      PutU32(Out, uint32_t{E[0]} << 24 | uint32_t{E[1]} << 16 | uint32_t{E[2]} << 8 | E[3]);
      PutNumber(Out, D.PublicModulus, Len);
      if (Private) {
        for (const TBigInteger *V : {&D.P, &D.Q, &D.DP, &D.DQ, &D.Qinv})
          PutNumber(Out, *V, Half);
        PutNumber(Out, D.D, Len);
      }
      break;
    }
    case TNvAsymmetricAlgorithm::aaDSA: {
      const TNvDSAData D = Key.GetDSAData();
      const auto Bits = static_cast<uint32_t>(D.P.BitCount());
      const size_t Len = (Bits + 7) / 8;
      PutU32(Out, kCalgDssSign);
      PutU32(Out, Private ? kDSS2 : kDSS1);
      PutU32(Out, Bits);
      PutNumber(Out, D.P, Len);
      // A Q of more than 160 bits, such as a 256-bit one, does not fit and raises in PutNumber.
      PutNumber(Out, D.Q, kDSSQBytes);
      PutNumber(Out, D.G, Len);
      if (Private) {
        PutNumber(Out, D.X, kDSSQBytes);
      } else {
        PutNumber(Out, D.Y, Len);
      }
      // no seed: the counter 0xFFFFFFFF says so
      PutU32(Out, 0xFFFFFFFF);
      // With the counter this makes the 24 bytes that the reader skips.
      Out.insert(Out.end(), kDSSQBytes, 0);
      break;
    }
    case TNvAsymmetricAlgorithm::aaEC:
    case TNvAsymmetricAlgorithm::aaEd25519:
      throw ENvError(TNvErrorCode::seNotCompatibleFormatWithECKey);
    default:
      throw ENvError(TNvErrorCode::seKeyNotReady);
  }
  return Out;
}

bool IsPVKFile(TSpan Data) {
  TLEReader R(Data);
  uint32_t Magic = 0;
  return R.U32(Magic) && Magic == kPVKMagic;
}

// ReadPVKFile: the header (magic, reserved, key type, encrypted flag, salt and blob lengths),
// the salt and the private-key blob; an enciphered blob is RC4 past its 8-byte header under
// SHA-1(salt || password), 128-bit or, in the old export form, 40-bit.
void ReadPVKFile(TNvKey &Key, TSpan Data, StringView Password) {
  TLEReader R(Data);
  uint32_t Magic = 0, Reserved = 0, KeyType = 0, Encrypted = 0, SaltLen = 0, KeyLen = 0;
  Require(R.U32(Magic) && Magic == kPVKMagic && R.U32(Reserved) && R.U32(KeyType) && R.U32(Encrypted) &&
          R.U32(SaltLen) && R.U32(KeyLen));
  // The six header fields take 24 bytes and the sizes must add up exactly, which keeps the subspan
  // calls below in range. SaltLen is widened so that the sum is formed in size_t.
  Require(Encrypted <= 1 && SaltLen <= 1024 && Data.size() == 24 + size_t{SaltLen} + KeyLen && KeyLen >= 16);
  const TSpan Salt = Data.subspan(24, SaltLen), Blob = Data.subspan(24 + SaltLen);
  // A password given for a blob that is not enciphered is ignored.
  if (Encrypted == 0) {
    ReadCryptoAPIBlob(Key, Blob);
    return;
  }
  if (Password.empty())
    NoPassword();
  const TSecretBytes Digested = Digest(TNvHashAlgorithm::haSHA1, {Salt, PasswordBytes(Password).Bytes()});
  // Tries the first 16 digest bytes, then only the first 5, which the resize fills up with 11 zero
  // bytes to the same key length.
  for (const size_t Strength : {size_t{16}, size_t{5}}) {
    TBytes RC4Key(Digested.data(), Digested.data() + Strength);
    RC4Key.resize(16, 0);
    // RC4 keeps a running state, so each attempt needs a new cipher.
    auto Cipher = NewCipher("rc4", RC4Key, {}, TCipherMode::cmECB);
    WipeBytes(RC4Key);
    TSecretBytes Body = Decrypt(*Cipher, Blob.subspan(kHeaderSize));
    const uint32_t M = Body.size() < 4 ? 0
                                       : uint32_t{Body.Bytes()[0]} | uint32_t{Body.Bytes()[1]} << 8 |
                                             uint32_t{Body.Bytes()[2]} << 16 | uint32_t{Body.Bytes()[3]} << 24;
    // The deciphered magic tells whether the key was right. A body under 4 bytes gives 0, which
    // matches neither value.
    if (M != kRSA2 && M != kDSS2)
      continue;
    // The clear header is put back in front, since ReadCryptoAPIBlob expects a whole blob.
    TBytes Plain(Blob.begin(), Blob.begin() + kHeaderSize);
    Plain.insert(Plain.end(), Body.Bytes().begin(), Body.Bytes().end());
    TSecretBytes Whole(std::move(Plain));
    ReadCryptoAPIBlob(Key, Whole.Bytes());
    return;
  }
  // Reached when neither key strength yields a known magic.
  WrongPassphrase();
}

}  // namespace qn::keys_detail
