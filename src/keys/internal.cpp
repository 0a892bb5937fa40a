/*
 * Supplies the building blocks for reading and writing private keys: error raisers, digests and
 * HMAC, strict hex, decimal and Base64 parsing, SSH wire integers, PEM blocks and symmetric
 * ciphers. An enciphered PEM body can pass through FindPem, NewCipher, Decrypt and Unpad, and the
 * way back is Pad, Encrypt and WritePem. The small parsers report bad input by returning false,
 * while the PEM and key readers turn it into exceptions. Secret results are handed over in
 * TSecretBytes, and several helpers wipe the plain buffers they needed on the way.
 */
#include "keys/internal.h"

#include <openssl/evp.h>

#include "crypto/Base64.h"
#include "crypto/Ciphers.h"
#include "crypto/HMAC.h"
#include "crypto/Random.h"
#include "nvbase/NvConsts.h"
#include "runtime/SysUtils.h"

namespace qn::keys_detail {

// The returned objects are libcrypto's own constants and must not be freed.
const EVP_MD *MdOf(TNvHashAlgorithm H) {
  switch (H) {
    case TNvHashAlgorithm::haSHA1:
      return EVP_sha1();
    case TNvHashAlgorithm::haSHA224:
      return EVP_sha224();
    case TNvHashAlgorithm::haSHA256:
      return EVP_sha256();
    case TNvHashAlgorithm::haSHA384:
      return EVP_sha384();
    case TNvHashAlgorithm::haSHA512:
      return EVP_sha512();
    case TNvHashAlgorithm::haMD5:
      return EVP_md5();
    default:
      throw ENvError(TNvErrorCode::seInvalidHashAlgorithm);
  }
}

void Broken() { throw ENvError(TNvErrorCode::seBrokenKey); }

namespace {
constexpr const char *kWrongPassphrase = "wrong passphrase or damaged key file";
}

void WrongPassphrase() { BadKeyData(kWrongPassphrase); }

// Other failures share the code seBadKeyData, so the reason text tells them apart. This works only
// while the message format includes the reason that BadKeyData passes in.
bool IsWrongPassphrase(const ENvError &E) {
  return E.ErrorCode() == TNvErrorCode::seBadKeyData &&
         E.Message().find(Utf8ToString(kWrongPassphrase)) != String::npos;
}

void BadKeyData(AnsiStringView Reason) {
  throw ENvError::CreateFmt(NvErrorMessage(TNvErrorCode::seBadKeyData), {Reason}, TNvErrorCode::seBadKeyData);
}

void Unsupported() { throw ENvError(TNvErrorCode::seUnsupportedKeyEncryption); }

void NoPassword() { throw ENvError(TNvErrorCode::sePasswordNotSpecified); }

TSpan AsBytes(AnsiStringView Text) { return TSpan(reinterpret_cast<const uint8_t *>(Text.data()), Text.size()); }

AnsiString AsText(TSpan Bytes) { return AnsiString(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()); }

// Converts to UTF-8 and wipes the intermediate string, so the returned secret is the copy that
// remains.
TSecretBytes PasswordBytes(StringView Password) {
  AnsiString Utf8 = StringToUtf8(Password);
  TSecretBytes Out(reinterpret_cast<const uint8_t *>(Utf8.data()), Utf8.size());
  for (char &C : Utf8)
    C = 0;
  return Out;
}

// Hashes the parts as one continuous message: {"ab", "c"} gives the same digest as {"abc"}. After
// the first failure Ok skips the remaining steps, and the context is still freed before the
// exception.
TSecretBytes Digest(TNvHashAlgorithm Hash, std::initializer_list<TSpan> Parts) {
  EVP_MD_CTX *Ctx = EVP_MD_CTX_new();
  bool Ok = Ctx != nullptr && EVP_DigestInit_ex(Ctx, MdOf(Hash), nullptr) == 1;
  for (TSpan P : Parts)
    Ok = Ok && EVP_DigestUpdate(Ctx, P.data(), P.size()) == 1;
  TBytes Out(EVP_MAX_MD_SIZE);
  unsigned Len = 0;
  Ok = Ok && EVP_DigestFinal_ex(Ctx, Out.data(), &Len) == 1;
  EVP_MD_CTX_free(Ctx);
  if (!Ok)
    throw ENvError(TNvErrorCode::seInternalError);
  // The buffer was sized for the longest digest; SHA-256, for example, leaves 32 bytes.
  Out.resize(Len);
  return TSecretBytes(std::move(Out));
}

TSecretBytes Hmac(TNvHashAlgorithm Hash, TSpan Key, std::initializer_list<TSpan> Parts) {
  TSecretBytes K(Key.data(), Key.size());
  THMAC Mac(CipherFactory::HashClass(Hash), K.Bytes());
  // ComputeHash takes a single buffer, so the parts are joined first. The joined copy may hold
  // secrets and is wiped after use.
  TBytes Data;
  for (TSpan P : Parts)
    Data.insert(Data.end(), P.begin(), P.end());
  TSecretBytes Out(Mac.ComputeHash(Data, 0, Data.size()));
  WipeBytes(Data);
  return Out;
}

TBytes RandomBytes(size_t Count) {
  TBytes Out(Count);
  TNvRandomLFSR R;
  if (Count != 0)
    R.Random(Out.data(), 0, Count);
  return Out;
}

AnsiString HexText(TSpan Bytes) {
  static const char Digits[] = "0123456789abcdef";
  AnsiString S;
  S.reserve(Bytes.size() * 2);
  for (uint8_t B : Bytes) {
    S += Digits[B >> 4];
    S += Digits[B & 15];
  }
  return S;
}

// Takes both letter cases, so "4F" and "4f" both give 4 * 16 + 15 = 79. An odd length fails with
// Out untouched, but a bad digit leaves the bytes decoded before it in Out. Empty text succeeds
// with no bytes.
bool ParseHex(AnsiStringView Text, TBytes &Out) {
  if (Text.size() % 2 != 0)
    return false;
  Out.clear();
  Out.reserve(Text.size() / 2);
  const auto Digit = [](char C) {
    if (C >= '0' && C <= '9')
      return C - '0';
    if (C >= 'a' && C <= 'f')
      return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
      return C - 'A' + 10;
    return -1;
  };
  for (size_t I = 0; I < Text.size(); I += 2) {
    const int Hi = Digit(Text[I]), Lo = Digit(Text[I + 1]);
    if (Hi < 0 || Lo < 0)
      return false;
    Out.push_back(static_cast<uint8_t>(Hi * 16 + Lo));
  }
  return true;
}

bool ParseDecimal(AnsiStringView Text, Integer &Out) {
  // Ten digits cannot overflow the 64-bit sum, so the range test can wait until after the loop:
  // 2147483647 passes and 2147483648 fails. Leading zeros count towards the ten, and signs are
  // refused.
  if (Text.empty() || Text.size() > 10)
    return false;
  int64_t V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9')
      return false;
    V = V * 10 + (C - '0');
  }
  if (V > 0x7FFFFFFF)
    return false;
  Out = static_cast<Integer>(V);
  return true;
}

// Width is the loop's step and must be above zero. 100 bytes become 136 characters, which at width
// 64 make lines of 64, 64 and 8. The last line ends in a newline too, and empty data gives no
// lines.
AnsiString Base64Lines(TSpan Data, size_t Width) {
  const TBytes B64 = TBase64::Encode(Data.data(), Data.size());
  AnsiString Out;
  for (size_t I = 0; I < B64.size(); I += Width) {
    const size_t N = std::min(Width, B64.size() - I);
    Out.append(reinterpret_cast<const char *>(B64.data()) + I, N);
    Out += '\n';
  }
  return Out;
}

// Spaces, tabs and line breaks may stand anywhere, but nothing except more padding may follow a
// "=": "QUI=" decodes and "QU=I" is refused. Out is written only on success.
bool Base64Strict(AnsiStringView Text, TBytes &Out) {
  TBytes Clean;
  Clean.reserve(Text.size());
  size_t Pad = 0;
  for (char C : Text) {
    if (C == '\r' || C == '\n' || C == ' ' || C == '\t')
      continue;
    const bool Alpha =
        (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' || C == '/';
    if (C == '=') {
      ++Pad;
    } else if (!Alpha || Pad != 0) {
      return false;
    }
    Clean.push_back(static_cast<uint8_t>(C));
  }
  // The count alone would let "A===" through, as it has four characters; the limit of two padding
  // signs stops it.
  if (Clean.size() % 4 != 0 || Pad > 2)
    return false;
  Out = TBase64::Decode(Clean);
  WipeBytes(Clean);
  return true;
}

// ---- SSH wire ----

bool TSshReader::MPInt(TBigInteger &Out) {
  TByteReader Save = FR;
  TSpan S;
  if (!String(S))
    return false;
  // A set top bit marks a negative number in this encoding, which no key component may be. The
  // bytes 00 80 read as 128, while a lone 80 is refused and the reader goes back to where it
  // started.
  if (!S.empty() && (S[0] & 0x80) != 0) {
    FR = Save;
    return false;
  }
  Out = TBigInteger(S.data(), S.size());
  return true;
}

bool TSshReader::BitsInt(TBigInteger &Out) {
  TByteReader Save = FR;
  uint32_t Bits = 0;
  TSpan S;
  // The prefix counts bits, so the byte count is rounded up: 9 bits take 2 bytes and 1023 bits
  // take 128. Counts above 65536 are refused before any data is read.
  if (!FR.U32BE(Bits) || Bits > 0x10000 || !FR.Bytes((size_t{Bits} + 7) / 8, S)) {
    FR = Save;
    return false;
  }
  Out = TBigInteger(S.data(), S.size());
  return true;
}

void TSshWriter::U32(uint32_t V) {
  for (int S = 24; S >= 0; S -= 8)
    FOut.push_back(static_cast<uint8_t>(V >> S));
}

void TSshWriter::String(TSpan Data) {
  U32(static_cast<uint32_t>(Data.size()));
  Raw(Data);
}

void TSshWriter::MPInt(const TBigInteger &V) {
  // Zero is written as an empty string. Returning here also keeps M[0] below from being read for a
  // number without bytes.
  if (V.IsZero()) {
    U32(0);
    return;
  }
  TBytes M = V.GetBytes();
  // A leading zero byte keeps a positive number from reading as negative: 127 is written as 00 00
  // 00 01 7F, but 128 as 00 00 00 02 00 80.
  const bool Pad = (M[0] & 0x80) != 0;
  U32(static_cast<uint32_t>(M.size() + (Pad ? 1 : 0)));
  if (Pad)
    U8(0);
  Raw(M);
  WipeBytes(M);
}

// The prefix is the length in bits, not bytes, as BitsInt of the reader expects: a 257-bit number
// has prefix 257 and 33 bytes.
void TSshWriter::BitsInt(const TBigInteger &V) {
  U32(static_cast<uint32_t>(V.BitCount()));
  if (V.IsZero())
    return;
  TBytes M = V.GetBytes();
  Raw(M);
  WipeBytes(M);
}

AnsiString SSHTypeName(const TNvKey &Key) {
  return CipherFactory::PublicKeyAlgorithmToSSH2FullName(Key.Algorithm(), Key.ECData().ECName);
}

TNvECName ECNameBySSH(AnsiStringView Id) {
  // The search starts at 1, so the enumeration's zero value is never returned. Names must match
  // exactly.
  for (int I = 1; I < kECNameCount; ++I) {
    const auto Name = static_cast<TNvECName>(I);
    if (Id == ECParameters(Name).SSHName)
      return Name;
  }
  throw ENvError(TNvErrorCode::seUnknownEllipticCurveId);
}

// The caller has already read the type name and passes it in, whereas WriteOpenSSHPrivate writes
// it itself. Each branch must read the fields in the order the writer puts them out. The values go
// into Key only after the checks here have passed.
void ReadOpenSSHPrivate(TNvKey &Key, AnsiStringView Type, TSshReader &R) {
  if (Type == "ssh-rsa") {
    TNvRSAData D;
    Require(R.MPInt(D.PublicModulus) && R.MPInt(D.PublicExponent) && R.MPInt(D.D) && R.MPInt(D.Qinv) && R.MPInt(D.P) &&
            R.MPInt(D.Q));
    Require(!D.D.IsZero());
    Key.LoadRSA(D);
  } else if (Type == "ssh-dss") {
    TNvDSAData D;
    Require(R.MPInt(D.P) && R.MPInt(D.Q) && R.MPInt(D.G) && R.MPInt(D.Y) && R.MPInt(D.X));
    Require(!D.X.IsZero());
    Key.LoadDSA(D);
  } else if (Type == "ssh-ed25519") {
    TSpan Public, Secret;
    Require(R.String(Public) && R.String(Secret) && Secret.size() == 64 && Public.size() == 32);
    // the secret is the seed followed by the public key again
    Require(ConstantTimeEquals(Secret.subspan(32), Public));
    // Only the 32-byte seed is passed on as the secret; the other half repeats Public, as just
    // checked.
    Key.LoadEd25519(Public, Secret.first(32));
  } else if (Type.starts_with("ecdsa-sha2-")) {
    AnsiString Curve;
    TSpan Point;
    TBigInteger Scalar;
    Require(R.Text(Curve) && R.String(Point) && R.MPInt(Scalar));
    // The curve is named in the type and again in its own field, and both must agree.
    // "ecdsa-sha2-" has 11 characters, so "ecdsa-sha2-nistp256" leaves "nistp256".
    Require(Type.substr(11) == Curve);
    Require(!Scalar.IsZero());
    TSecretBytes S(Scalar.GetBytes());
    Key.LoadEC(ECNameBySSH(Curve), Point, S.Bytes());
  } else {
    throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
  }
}

void WriteOpenSSHPrivate(const TNvKey &Key, TSshWriter &W) {
  if (!Key.IsPrivate())
    throw ENvError(TNvErrorCode::seKeyNotPrivate);
  W.String(SSHTypeName(Key));
  switch (Key.Algorithm()) {
    case TNvAsymmetricAlgorithm::aaRSA: {
      const TNvRSAData D = Key.GetRSAData();
      W.MPInt(D.PublicModulus);
      W.MPInt(D.PublicExponent);
      W.MPInt(D.D);
      W.MPInt(D.Qinv);
      W.MPInt(D.P);
      W.MPInt(D.Q);
      break;
    }
    case TNvAsymmetricAlgorithm::aaDSA: {
      const TNvDSAData D = Key.GetDSAData();
      W.MPInt(D.P);
      W.MPInt(D.Q);
      W.MPInt(D.G);
      W.MPInt(D.Y);
      W.MPInt(D.X);
      break;
    }
    case TNvAsymmetricAlgorithm::aaEC: {
      const TNvECData &E = Key.ECData();
      if (E.ECName == TNvECName::x25519) {
        // Only keys with PreHash set fit the ssh-ed25519 layout written below; a key on this curve
        // without it is refused.
        if (!E.PreHash)
          throw ENvError(TNvErrorCode::seInvalidPublicKeyAlgorithm);
        W.String(E.PublicPoint);
        TSecretBytes Secret(E.PrivateKoef.Bytes());
        // Seed and public point are joined to form the secret field that the reader splits again,
        // and the joined copy is wiped.
        TBytes Both = Secret.Bytes();
        Both.insert(Both.end(), E.PublicPoint.begin(), E.PublicPoint.end());
        W.String(Both);
        WipeBytes(Both);
      } else {
        W.String(AnsiStringView(ECParameters(E.ECName).SSHName));
        W.String(E.PublicPoint);
        W.MPInt(TBigInteger(E.PrivateKoef.Bytes()));
      }
      break;
    }
    default:
      throw ENvError(TNvErrorCode::seKeyNotReady);
  }
}

// ---- PEM ----

const AnsiString *TPemBlock::Header(AnsiStringView Name) const {
  // Letter case is ignored and the first match wins. The pointer refers into Headers, so it is
  // lost when the block is filled again.
  for (const auto &[K, V] : Headers)
    if (SameText(K, Name))
      return &V;
  return nullptr;
}

// Finds the first block in Text, skipping whatever precedes it. False means that there is no BEGIN
// line; a block that starts but is malformed raises an error instead. Out.End is the offset just
// past the END line's dashes, from which a caller can search for the next block.
bool FindPem(AnsiStringView Text, TPemBlock &Out) {
  static constexpr AnsiStringView Begin = "-----BEGIN ";
  const size_t B = Text.find(Begin);
  if (B == AnsiStringView::npos)
    return false;
  const size_t LabelStart = B + Begin.size();
  const size_t LabelEnd = Text.find("-----", LabelStart);
  if (LabelEnd == AnsiStringView::npos)
    Broken();
  const AnsiString Label(Text.substr(LabelStart, LabelEnd - LabelStart));
  // If the BEGIN line lacks its closing dashes, the search runs on to dashes on a later line, and
  // the label then contains a line break.
  Require(Label.find('\n') == AnsiString::npos);
  const AnsiString End = "-----END " + Label + "-----";
  const size_t BodyStart = LabelEnd + 5;
  const size_t E = Text.find(End, BodyStart);
  if (E == AnsiStringView::npos)
    Broken();
  AnsiStringView Body = Text.substr(BodyStart, E - BodyStart);
  Out.Label = Label;
  Out.Headers.clear();
  Out.End = E + End.size();
  // RFC 1421 headers: "Name: value" lines (a line starting with a blank continues the last
  // one) up to an empty line.
  if (Body.find(':') != AnsiStringView::npos) {
    AnsiStringView Rest = Body;
    while (!Rest.empty() && (Rest.front() == '\r' || Rest.front() == '\n'))
      Rest.remove_prefix(1);
    bool SawHeader = false;
    while (!Rest.empty()) {
      const size_t Nl = Rest.find('\n');
      AnsiStringView Line = Rest.substr(0, Nl);
      if (!Line.empty() && Line.back() == '\r')
        Line.remove_suffix(1);
      const size_t Colon = Line.find(':');
      if (Line.empty() && SawHeader) {
        Rest = Nl == AnsiStringView::npos ? AnsiStringView() : Rest.substr(Nl + 1);
        break;
      }
      // Tested before the colon, so that a continuation line containing one is joined to the last
      // value and does not become a header of its own.
      if (SawHeader && !Line.empty() && (Line.front() == ' ' || Line.front() == '\t')) {
        Out.Headers.back().second += Trim(Line);
      } else if (Colon != AnsiStringView::npos) {
        Out.Headers.emplace_back(Trim(Line.substr(0, Colon)), Trim(Line.substr(Colon + 1)));
        SawHeader = true;
      } else {
        // A line without a colon is taken as the start of the Base64 body. Rest has not moved past
        // it, so the line is kept.
        break;
      }
      Rest = Nl == AnsiStringView::npos ? AnsiStringView() : Rest.substr(Nl + 1);
    }
    Body = Rest;
  }
  TBytes Der;
  if (!Base64Strict(Body, Der))
    Broken();
  Out.Data = TSecretBytes(std::move(Der));
  return true;
}

AnsiString WritePem(AnsiStringView Label, TSpan Data, const std::vector<std::pair<AnsiString, AnsiString>> &Headers) {
  AnsiString Out = "-----BEGIN " + AnsiString(Label) + "-----\n";
  for (const auto &[K, V] : Headers)
    Out += K + ": " + V + "\n";
  // The empty line tells FindPem where the headers end; without headers none is written.
  if (!Headers.empty())
    Out += "\n";
  Out += Base64Lines(Data, 64);
  Out += "-----END " + AnsiString(Label) + "-----\n";
  return Out;
}

// ---- ciphers ----

std::unique_ptr<TSymmetricAlgorithm> NewCipher(AnsiStringView Name, TSpan Key, TSpan IV, TCipherMode Mode) {
  std::unique_ptr<TSymmetricAlgorithm> C;
  if (Name == "aes") {
    C = std::make_unique<TCipher_Rijndael>();
  } else if (Name == "3des") {
    C = std::make_unique<TCipher_3DES>();
  } else if (Name == "des") {
    C = std::make_unique<TCipher_1DES>();
  } else if (Name == "rc4") {
    C = std::make_unique<TCipher_RC4>();
  } else if (Name == "rc2") {
    C = std::make_unique<TCipher_RC2>();
  } else {
    Unsupported();
  }
  C->SetMode(Mode);
  const TSecretBytes K(Key.data(), Key.size());
  try {
    C->SetKey(K.Bytes());
  } catch (const ENvError &) {
    // Errors that already carry a library code pass unchanged; other exceptions are converted
    // below.
    throw;
  } catch (const Exception &E) {
    // a cipher libcrypto cannot give (RC4 and DES without its legacy module)
    throw ENvError::CreateFmt(u"%s", {E.Message()}, TNvErrorCode::seCipherNotSupported);
  }
  // An empty IV means that none is set, for uses that need none.
  if (!IV.empty())
    C->SetIV(IV.data(), 0, IV.size());
  return C;
}

// Works in place on a copy, so Data is unchanged and the result has the same length; padding is
// still on it and is left to Unpad.
TSecretBytes Decrypt(TSymmetricAlgorithm &Cipher, TSpan Data) {
  TBytes Out(Data.begin(), Data.end());
  if (!Out.empty())
    Cipher.DecodeBuffer(Out.data(), 0, Out.size(), Out.data(), 0);
  return TSecretBytes(std::move(Out));
}

TBytes Encrypt(TSymmetricAlgorithm &Cipher, TSpan Data) {
  TBytes Out(Data.begin(), Data.end());
  if (!Out.empty())
    Cipher.EncodeBuffer(Out.data(), 0, Out.size(), Out.data(), 0);
  return Out;
}

// The last byte gives the padding length N, and the last N bytes must all equal it: with Block 16,
// 32 bytes ending in five 05 bytes return 27. A wrong key usually shows up here as bad padding,
// hence the passphrase error, though garbage can pass by chance.
TSecretBytes Unpad(TSecretBytes Data, size_t Block) {
  const TBytes &B = Data.Bytes();
  if (B.empty() || B.size() % Block != 0)
    WrongPassphrase();
  const uint8_t N = B.back();
  if (N == 0 || N > Block)
    WrongPassphrase();
  uint8_t Diff = 0;
  // N is at most Block and the data holds at least one block, so the start index cannot go below
  // zero. Differences are collected without an early exit.
  for (size_t I = B.size() - N; I < B.size(); ++I)
    Diff |= static_cast<uint8_t>(B[I] ^ N);
  if (Diff != 0)
    WrongPassphrase();
  return TSecretBytes(B.data(), B.size() - N);
}

TSecretBytes Pad(TSpan Data, size_t Block) {
  // N runs from 1 to Block and is never 0: with Block 16, 20 bytes gain 12 and 16 bytes gain a
  // full 16. Unpad relies on there being padding to remove. Block must fit in a byte, since N is
  // stored as one.
  const size_t N = Block - Data.size() % Block;
  TBytes Out(Data.begin(), Data.end());
  Out.insert(Out.end(), N, static_cast<uint8_t>(N));
  return TSecretBytes(std::move(Out));
}

}  // namespace qn::keys_detail
