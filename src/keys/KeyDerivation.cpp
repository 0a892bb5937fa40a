#include "keys/KeyDerivation.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "asn1/Der.h"
#include "crypto/Ciphers.h"
#include "crypto/Random.h"
#include "keys/AlgorithmFactory.h"
#include "nvbase/NvConsts.h"

namespace qn {

namespace {

// Repeat: Source repeated to fill a multiple of V bytes (nothing for an empty source).
TBytes Repeat(const TBytes &Source, size_t V) {
  TBytes Out;
  if (Source.empty()) return Out;
  const size_t Len = V * ((Source.size() + V - 1) / V);
  Out.resize(Len);
  for (size_t I = 0; I < Len; ++I) Out[I] = Source[I % Source.size()];
  return Out;
}

[[noreturn]] void Malformed() { throw ENvError(TNvErrorCode::seWrongDataFormat); }
void Require(bool Ok) {
  if (!Ok) Malformed();
}

enum class TPbeCipher : uint8_t { RC4, TripleDES, DES, RC2, AES };

std::unique_ptr<TSymmetricAlgorithm> NewCipher(TPbeCipher Kind, const TSecretBytes &Key, std::span<const uint8_t> IV) {
  std::unique_ptr<TSymmetricAlgorithm> C;
  switch (Kind) {
    case TPbeCipher::RC4: C = std::make_unique<TCipher_RC4>(); break;
    case TPbeCipher::TripleDES: C = std::make_unique<TCipher_3DES>(); break;
    case TPbeCipher::DES: C = std::make_unique<TCipher_1DES>(); break;
    case TPbeCipher::RC2: C = std::make_unique<TCipher_RC2>(); break;
    case TPbeCipher::AES: C = std::make_unique<TCipher_Rijndael>(); break;
  }
  if (Kind != TPbeCipher::RC4) C->SetMode(TCipherMode::cmCBC);
  C->SetKey(Key.Bytes());
  if (!IV.empty()) {
    Require(IV.size() == static_cast<size_t>(C->BlockSize()));
    C->SetIV(IV.data(), 0, IV.size());
  }
  return C;
}

// ReadSaltAndCount: SEQUENCE { salt OCTET STRING, iterations INTEGER } (RFC 7292 appendix C,
// and RFC 8018 PBEParameter).
void ReadSaltAndCount(std::span<const uint8_t> Parameters, TBytes &Salt, Int64 &Iterations) {
  TDerReader Top(Parameters), Seq;
  Require(Top.Expect(asn1::SequenceTag, Seq) && Top.Empty());
  std::span<const uint8_t> S;
  int64_t N = 0;
  Require(Seq.ReadOctetString(S) && Seq.ReadInteger(N) && Seq.Empty());
  Require(N >= 1 && N <= TNvKeyDerivationProcessor::MaxIterations);
  Salt.assign(S.begin(), S.end());
  Iterations = N;
}

TBytes Utf8Bytes(StringView Password) {
  const AnsiString U = StringToUtf8(Password);
  return TBytes(U.begin(), U.end());
}

TNvHashAlgorithm PrfHash(AnsiStringView Oid) {
  if (Oid == "1.2.840.113549.2.7") return TNvHashAlgorithm::haSHA1;
  if (Oid == "1.2.840.113549.2.8") return TNvHashAlgorithm::haSHA224;
  if (Oid == "1.2.840.113549.2.9") return TNvHashAlgorithm::haSHA256;
  if (Oid == "1.2.840.113549.2.10") return TNvHashAlgorithm::haSHA384;
  if (Oid == "1.2.840.113549.2.11") return TNvHashAlgorithm::haSHA512;
  return TNvHashAlgorithm::haNone;
}

struct TScheme {
  const char *OID;
  TPbeCipher Cipher;
  size_t KeyLen;  // 0: from the KDF's keyLength
};
constexpr TScheme kSchemes[] = {
    {"2.16.840.1.101.3.4.1.2", TPbeCipher::AES, 16}, {"2.16.840.1.101.3.4.1.22", TPbeCipher::AES, 24},
    {"2.16.840.1.101.3.4.1.42", TPbeCipher::AES, 32}, {"1.2.840.113549.3.7", TPbeCipher::TripleDES, 24},
    {"1.3.14.3.2.7", TPbeCipher::DES, 8},              {"1.2.840.113549.3.2", TPbeCipher::RC2, 0},
};

// PBES2 (RFC 8018 section 6.2, A.4) with PBKDF2 (A.2).
std::unique_ptr<TNvPBECipher> CreatePBES2(std::span<const uint8_t> Parameters, StringView Password) {
  TDerReader Top(Parameters), Seq, Kdf, Scheme;
  Require(Top.Expect(asn1::SequenceTag, Seq) && Top.Empty());
  Require(Seq.Expect(asn1::SequenceTag, Kdf) && Seq.Expect(asn1::SequenceTag, Scheme) && Seq.Empty());
  AnsiString KdfOid, SchemeOid;
  Require(Kdf.ReadOID(KdfOid));
  if (KdfOid != "1.2.840.113549.1.5.12") return nullptr;
  TDerReader KdfParams;
  Require(Kdf.Expect(asn1::SequenceTag, KdfParams) && Kdf.Empty());
  std::span<const uint8_t> Salt;
  int64_t Iterations = 0;
  Require(KdfParams.ReadOctetString(Salt) && KdfParams.ReadInteger(Iterations));
  Require(Iterations >= 1 && Iterations <= TNvKeyDerivationProcessor::MaxIterations);
  int64_t KeyLength = 0;
  TAsn1Tag Tag;
  if (KdfParams.PeekTag(Tag) && Tag == asn1::Universal(asn1::Integer)) {
    Require(KdfParams.ReadInteger(KeyLength) && KeyLength >= 1 && KeyLength <= 64);
  }
  TNvHashAlgorithm Prf = TNvHashAlgorithm::haSHA1;
  if (!KdfParams.Empty()) {
    TDerReader PrfId;
    AnsiString PrfOid;
    Require(KdfParams.Expect(asn1::SequenceTag, PrfId) && KdfParams.Empty() && PrfId.ReadOID(PrfOid));
    Prf = PrfHash(PrfOid);
    if (Prf == TNvHashAlgorithm::haNone) return nullptr;
  }
  Require(Scheme.ReadOID(SchemeOid));
  const TScheme *S = nullptr;
  for (const TScheme &Row : kSchemes)
    if (SchemeOid == Row.OID) S = &Row;
  if (S == nullptr) return nullptr;
  std::span<const uint8_t> IV;
  size_t KeyLen = S->KeyLen;
  if (S->Cipher == TPbeCipher::RC2) {
    // RC2-CBC-Parameter: the version codes the effective key bits (RFC 8018 B.2.3)
    TDerReader P;
    Require(Scheme.Expect(asn1::SequenceTag, P) && Scheme.Empty());
    int64_t Version = 32;
    if (P.PeekTag(Tag) && Tag == asn1::Universal(asn1::Integer)) Require(P.ReadInteger(Version));
    Require(P.ReadOctetString(IV) && P.Empty());
    KeyLen = Version == 160 ? 5 : Version == 120 ? 8 : Version == 58 ? 16 : 0;
    if (KeyLen == 0) return nullptr;
  } else {
    Require(Scheme.ReadOctetString(IV) && Scheme.Empty());
  }
  if (KeyLength != 0 && static_cast<size_t>(KeyLength) != KeyLen) Malformed();
  TBytes Pass = Utf8Bytes(Password);
  TSecretBytes Key = TNvKeyDerivationProcessor::PBKDF2(Prf, Pass, Salt, Iterations, KeyLen);
  WipeBytes(Pass);
  return std::make_unique<TNvPBECipher>(NewCipher(S->Cipher, Key, IV), true);
}

// PKCS #12 password-based encryption (RFC 7292 appendix C): SHA-1 derivation of key and IV.
std::unique_ptr<TNvPBECipher> CreatePKCS12Pbe(TPbeCipher Cipher, size_t KeyLen, std::span<const uint8_t> Parameters,
                                              StringView Password) {
  TBytes Salt;
  Int64 Iterations = 0;
  ReadSaltAndCount(Parameters, Salt, Iterations);
  const auto H = TNvHashAlgorithm::haSHA1;
  TSecretBytes Key = TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(
      H, Password, Salt, TNvKeyPurpose::kpEncKey, static_cast<Integer>(Iterations), static_cast<Integer>(KeyLen));
  if (Cipher == TPbeCipher::RC4) return std::make_unique<TNvPBECipher>(NewCipher(Cipher, Key, {}), false);
  TSecretBytes IV = TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(
      H, Password, Salt, TNvKeyPurpose::kpIV, static_cast<Integer>(Iterations), 8);
  return std::make_unique<TNvPBECipher>(NewCipher(Cipher, Key, IV.Bytes()), true);
}

// PBES1 with PBKDF1 (RFC 8018 sections 5.1 and 6.1): key and IV from the first 16 bytes.
std::unique_ptr<TNvPBECipher> CreatePBES1(TNvHashAlgorithm Hash, TPbeCipher Cipher, std::span<const uint8_t> Parameters,
                                          StringView Password) {
  TBytes Salt;
  Int64 Iterations = 0;
  ReadSaltAndCount(Parameters, Salt, Iterations);
  Require(Salt.size() == 8);
  auto H = CipherFactory::CreateHash(Hash);
  TBytes T = Utf8Bytes(Password);
  T.insert(T.end(), Salt.begin(), Salt.end());
  for (Int64 I = 0; I < Iterations; ++I) {
    TBytes Next = H->ComputeHash(T);
    WipeBytes(T);
    T = std::move(Next);
  }
  const TSecretBytes Key(T.data(), 8);
  const TBytes IV(T.begin() + 8, T.begin() + 16);
  WipeBytes(T);
  return std::make_unique<TNvPBECipher>(NewCipher(Cipher, Key, IV), true);
}

}  // namespace

bool TNvPBECipher::Decrypt(TBytes &Data) {
  const size_t Block = static_cast<size_t>(FCipher->BlockSize());
  if (FPadded && (Data.empty() || Data.size() % Block != 0)) {
    WipeBytes(Data);
    return false;
  }
  FCipher->DecodeBuffer(Data, 0, Data.size(), Data, 0);
  if (!FPadded) return true;
  const uint8_t Pad = Data.back();
  bool Ok = Pad >= 1 && Pad <= Block;
  for (size_t I = 0; Ok && I < Pad; ++I) Ok = Data[Data.size() - 1 - I] == Pad;
  if (!Ok) {
    WipeBytes(Data);
    return false;
  }
  Data.resize(Data.size() - Pad);
  return true;
}

void TNvPBECipher::Encrypt(TBytes &Data) {
  if (FPadded) {
    const size_t Block = static_cast<size_t>(FCipher->BlockSize());
    const size_t Pad = Block - Data.size() % Block;
    Data.insert(Data.end(), Pad, static_cast<uint8_t>(Pad));
  }
  FCipher->EncodeBuffer(Data, 0, Data.size(), Data, 0);
}

TSecretBytes TNvKeyDerivationProcessor::PBKDF2(TNvHashAlgorithm Prf, std::span<const uint8_t> Password,
                                               std::span<const uint8_t> Salt, Int64 Iterations, size_t KeyLen) {
  if (Iterations < 1 || Iterations > INT32_MAX || KeyLen > 1024) throw ENvError(TNvErrorCode::seInvalidInputArg);
  const EVP_MD *Md = nullptr;
  switch (Prf) {
    case TNvHashAlgorithm::haSHA1: Md = EVP_sha1(); break;
    case TNvHashAlgorithm::haSHA224: Md = EVP_sha224(); break;
    case TNvHashAlgorithm::haSHA256: Md = EVP_sha256(); break;
    case TNvHashAlgorithm::haSHA384: Md = EVP_sha384(); break;
    case TNvHashAlgorithm::haSHA512: Md = EVP_sha512(); break;
    default: throw ENvError(TNvErrorCode::seInvalidHashAlgorithm);
  }
  TBytes Out(KeyLen);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(Password.data()), static_cast<int>(Password.size()), Salt.data(),
                        static_cast<int>(Salt.size()), static_cast<int>(Iterations), Md, static_cast<int>(KeyLen),
                        Out.data()) != 1)
    throw ENvError(TNvErrorCode::seInternalError);
  return TSecretBytes(std::move(Out));
}

std::unique_ptr<TNvPBECipher> TNvKeyDerivationProcessor::CreateCipherByOId(AnsiStringView OID,
                                                                         std::span<const uint8_t> Parameters,
                                                                         StringView Password) {
  using C = TPbeCipher;
  using H = TNvHashAlgorithm;
  if (OID == "1.2.840.113549.1.5.13") return CreatePBES2(Parameters, Password);
  static constexpr struct {
    const char *OID;
    C Cipher;
    size_t KeyLen;
  } kPkcs12[] = {
      {"1.2.840.113549.1.12.1.1", C::RC4, 16},       {"1.2.840.113549.1.12.1.2", C::RC4, 5},
      {"1.2.840.113549.1.12.1.3", C::TripleDES, 24}, {"1.2.840.113549.1.12.1.4", C::TripleDES, 16},
      {"1.2.840.113549.1.12.1.5", C::RC2, 16},       {"1.2.840.113549.1.12.1.6", C::RC2, 5},
  };
  for (const auto &R : kPkcs12)
    if (OID == R.OID) return CreatePKCS12Pbe(R.Cipher, R.KeyLen, Parameters, Password);
  static constexpr struct {
    const char *OID;
    H Hash;
    C Cipher;
  } kPbes1[] = {
      {"1.2.840.113549.1.5.1", H::haMD2, C::DES},  {"1.2.840.113549.1.5.3", H::haMD5, C::DES},
      {"1.2.840.113549.1.5.4", H::haMD2, C::RC2},  {"1.2.840.113549.1.5.6", H::haMD5, C::RC2},
      {"1.2.840.113549.1.5.10", H::haSHA1, C::DES}, {"1.2.840.113549.1.5.11", H::haSHA1, C::RC2},
  };
  for (const auto &R : kPbes1)
    if (OID == R.OID) return CreatePBES1(R.Hash, R.Cipher, Parameters, Password);
  return nullptr;
}

TBytes TNvKeyDerivationProcessor::EncodePBES2(AnsiStringView CipherOID, Int64 Iterations) {
  const TScheme *S = nullptr;
  for (const TScheme &Row : kSchemes)
    if (CipherOID == Row.OID && Row.Cipher != TPbeCipher::RC2) S = &Row;
  if (S == nullptr || Iterations < 1) throw ENvError(TNvErrorCode::seInvalidInputArg);
  TNvRandomLFSR Random;
  TBytes Salt(16), IV(S->Cipher == TPbeCipher::AES ? 16 : 8);
  Random.Random(Salt, 0, Salt.size());
  Random.Random(IV, 0, IV.size());
  TDerWriter W;
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.2.840.113549.1.5.13");
  W.Begin(asn1::SequenceTag);
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.2.840.113549.1.5.12");
  W.Begin(asn1::SequenceTag);
  W.AddOctetString(Salt);
  W.AddInteger(Iterations);
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.2.840.113549.2.9");
  W.AddNull();
  W.End();
  W.End();
  W.End();
  W.Begin(asn1::SequenceTag);
  W.AddOID(CipherOID);
  W.AddOctetString(IV);
  W.End();
  W.End();
  W.End();
  TBytes Out;
  if (!W.Finish(Out)) throw ENvError(TNvErrorCode::seInternalError);
  return Out;
}

TSecretBytes TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(TNvHashAlgorithm HashAlgorithm, StringView Password,
                                                                    const TBytes &Salt, TNvKeyPurpose KeyPurpose,
                                                                    Integer Iterations, Integer KeyLen) {
  if (Iterations < 1 || KeyLen < 0) throw ENvError(TNvErrorCode::seInvalidInputArg);
  auto Hash = CipherFactory::CreateHash(HashAlgorithm);
  const size_t U = static_cast<size_t>(Hash->HashSize());
  const size_t V = U > 32 ? 128 : 64;
  TBytes Pass;
  if (!Password.empty()) {
    for (char16_t C : Password) {
      Pass.push_back(static_cast<uint8_t>(C >> 8));
      Pass.push_back(static_cast<uint8_t>(C & 0xFF));
    }
    Pass.push_back(0);
    Pass.push_back(0);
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
      unsigned Carry = 1;
      for (size_t K = V; K-- > 0;) {
        const unsigned Sum = I[J + K] + B[K] + Carry;
        I[J + K] = static_cast<uint8_t>(Sum);
        Carry = Sum >> 8;
      }
    }
  }
  WipeBytes(I);
  Out.resize(static_cast<size_t>(KeyLen));
  return TSecretBytes(std::move(Out));
}

}  // namespace qn
