// PKCS#8 EncryptedPrivateKeyInfo (RFC 5958) with the password-based schemes of PKCS#5
// (RFC 8018) and PKCS#12 (RFC 7292 appendix C).
#include <openssl/evp.h>

#include "asn1/Der.h"
#include "keys/KeyDerivation.h"
#include "keys/KeyFiles.h"
#include "keys/internal.h"
#include "nvbase/NvConsts.h"

namespace qn {

using namespace keys_detail;

namespace {

constexpr const char *kOidPBES2 = "1.2.840.113549.1.5.13";
constexpr const char *kOidPBKDF2 = "1.2.840.113549.1.5.12";
constexpr const char *kOidPbeMD5DES = "1.2.840.113549.1.5.3";
constexpr const char *kOidPbeMD5RC2 = "1.2.840.113549.1.5.6";
constexpr const char *kOidPbeSHA1DES = "1.2.840.113549.1.5.10";
constexpr const char *kOidPbeSHA1RC2 = "1.2.840.113549.1.5.11";
// A prefix, completed by the arc in kPkcs12Schemes. The final dot matters: without it an OID
// continuing with 12.10 would match as well.
constexpr const char *kOidPkcs12Pbe = "1.2.840.113549.1.12.1.";

struct TPrf {
  const char *Oid;
  TNvHashAlgorithm Hash;
};
// Searched by Pbes2Cipher with the PRF named in the file. EncryptPrivateKeyInfo writes the SHA-256
// OID as a literal, which must stay in this table for its output to be readable here.
constexpr TPrf kPrfs[] = {
    {"1.2.840.113549.2.7", TNvHashAlgorithm::haSHA1},    {"1.2.840.113549.2.8", TNvHashAlgorithm::haSHA224},
    {"1.2.840.113549.2.9", TNvHashAlgorithm::haSHA256},  {"1.2.840.113549.2.10", TNvHashAlgorithm::haSHA384},
    {"1.2.840.113549.2.11", TNvHashAlgorithm::haSHA512},
};

// The PBES2 encryption schemes, shared by reading and writing.
struct TScheme {
  const char *Oid;
  const char *Cipher;  // NewCipher name
  // Passed to PBKDF2 as the output length; a keyLength stated in the file must equal it.
  size_t KeySize;
  size_t IVSize;
};
constexpr TScheme kSchemes[] = {
    {"2.16.840.1.101.3.4.1.2", "aes", 16, 16},
    {"2.16.840.1.101.3.4.1.22", "aes", 24, 16},
    {"2.16.840.1.101.3.4.1.42", "aes", 32, 16},
    {"1.2.840.113549.3.7", "3des", 24, 8},
    {"1.3.14.3.2.7", "des", 8, 8},
};

// The PKCS#12 schemes by their last arc.
struct TPkcs12Scheme {
  int Arc;
  const char *Cipher;
  size_t KeySize;
  size_t IVSize;
};
// An IVSize of 0 marks RC4, a stream cipher, and makes Pkcs12Cipher skip the IV derivation. Key
// sizes are in bytes, so 5 means a 40-bit key.
constexpr TPkcs12Scheme kPkcs12Schemes[] = {
    {1, "rc4", 16, 0}, {2, "rc4", 5, 0}, {3, "3des", 24, 8}, {4, "3des", 16, 8}, {5, "rc2", 16, 8}, {6, "rc2", 5, 8},
};

TSecretBytes Pbkdf2(TNvHashAlgorithm Prf, const TSecretBytes &Password, TSpan Salt, Integer Iterations, size_t Length) {
  TBytes Out(Length);
  // An empty password may have a null data pointer, so OpenSSL is given the address of a real byte
  // together with length 0.
  static const char Empty = 0;
  if (PKCS5_PBKDF2_HMAC(Password.empty() ? &Empty : reinterpret_cast<const char *>(Password.data()),
                        static_cast<int>(Password.size()), Salt.data(), static_cast<int>(Salt.size()), Iterations,
                        MdOf(Prf), static_cast<int>(Length), Out.data()) != 1)
    throw ENvError(TNvErrorCode::seInternalError);
  return TSecretBytes(std::move(Out));
}

// The count comes from the file and sets how much work the derivation does, so this has to run
// before deriving. It also precedes the narrowing casts from int64_t to Integer in the callers.
void CheckIterations(int64_t Iterations, const TNvKeyImportLimits &Limits) {
  Require(Iterations >= 1);
  if (Iterations > Limits.MaxIterations)
    BadKeyData("the key derivation asks for more iterations than allowed");
}

// ReadSaltAndCount: the PBEParameter / pkcs-12PbeParams sequence.
void ReadSaltAndCount(TSpan Params, TSpan &Salt, int64_t &Iterations) {
  // Checking Empty on both readers rejects bytes after the sequence as well as extra fields inside
  // it. Salt comes back as a span, not a copy, so the parameter bytes must outlive its use.
  TDerReader Top(Params), Seq;
  Require(Top.Expect(asn1::SequenceTag, Seq) && Top.Empty());
  Require(Seq.ReadOctetString(Salt) && Seq.ReadInteger(Iterations) && Seq.Empty());
}

// The parameters are a sequence of two algorithm identifiers, first the key derivation and then
// the cipher. Both are parsed and checked in full before PBKDF2 runs, so a malformed file fails
// without the cost of a derivation.
std::unique_ptr<TSymmetricAlgorithm> Pbes2Cipher(TSpan Params, StringView Password, const TNvKeyImportLimits &Limits) {
  TDerReader Top(Params), Seq, Kdf, Enc;
  Require(Top.Expect(asn1::SequenceTag, Seq) && Top.Empty());
  Require(Seq.Expect(asn1::SequenceTag, Kdf) && Seq.Expect(asn1::SequenceTag, Enc) && Seq.Empty());
  AnsiString KdfOid, EncOid;
  Require(Kdf.ReadOID(KdfOid));
  if (KdfOid != kOidPBKDF2)
    Unsupported();
  TDerReader KdfParams;
  Require(Kdf.Expect(asn1::SequenceTag, KdfParams) && Kdf.Empty());
  TSpan Salt;
  // KeyLength stays at -1 when the optional field is absent, and the size check further down
  // accepts that.
  int64_t Iterations = 0, KeyLength = -1;
  Require(KdfParams.ReadOctetString(Salt) && KdfParams.ReadInteger(Iterations));
  TAsn1Tag Next;
  // keyLength and the PRF are both optional, so the next tag tells them apart: an INTEGER is the
  // length, a SEQUENCE the PRF.
  if (KdfParams.PeekTag(Next) && Next == asn1::Universal(asn1::Integer))
    Require(KdfParams.ReadInteger(KeyLength));
  // SHA-1 is the default of RFC 8018. Encoders leave the field out for it, so an absent PRF must
  // not be read as an error or as SHA-256.
  TNvHashAlgorithm Prf = TNvHashAlgorithm::haSHA1;
  if (!KdfParams.Empty()) {
    TDerReader PrfId;
    AnsiString PrfOid;
    // The OID alone selects the hash; the parameters after it, usually a NULL, are not looked at.
    Require(KdfParams.Expect(asn1::SequenceTag, PrfId) && PrfId.ReadOID(PrfOid));
    bool Known = false;
    for (const auto &P : kPrfs) {
      if (PrfOid == P.Oid) {
        Prf = P.Hash;
        Known = true;
      }
    }
    if (!Known)
      Unsupported();
  }
  Require(KdfParams.Empty());
  Require(Enc.ReadOID(EncOid));
  const TScheme *Scheme = nullptr;
  for (const auto &S : kSchemes)
    if (EncOid == S.Oid)
      Scheme = &S;
  if (Scheme == nullptr)
    Unsupported();
  TSpan IV;
  // The scheme's parameters are just the IV, whose length must fit the cipher: 16 bytes for AES, 8
  // for DES and 3DES.
  Require(Enc.ReadOctetString(IV) && Enc.Empty() && IV.size() == Scheme->IVSize);
  // The cipher OID already fixes the key size, so a stated keyLength can merely confirm it. With
  // AES-256, 32 is accepted and 16 is rejected.
  Require(KeyLength == -1 || KeyLength == static_cast<int64_t>(Scheme->KeySize));
  CheckIterations(Iterations, Limits);
  const TSecretBytes Key =
      Pbkdf2(Prf, PasswordBytes(Password), Salt, static_cast<Integer>(Iterations), Scheme->KeySize);
  return NewCipher(Scheme->Cipher, Key.Bytes(), IV, TCipherMode::cmCBC);
}

// PBKDF1 of RFC 8018 section 5.1: a 16-byte key and IV for DES or RC2 (64 effective bits).
std::unique_ptr<TSymmetricAlgorithm> Pbes1Cipher(TNvHashAlgorithm Hash, const char *Cipher, TSpan Params,
                                                 StringView Password, const TNvKeyImportLimits &Limits) {
  TSpan Salt;
  int64_t Iterations = 0;
  ReadSaltAndCount(Params, Salt, Iterations);
  Require(Salt.size() == 8);
  CheckIterations(Iterations, Limits);
  // This digest over password and salt counts as iteration 1, so the loop starts at 1 and adds
  // Iterations - 1 rounds. With a count of 1 it does not run.
  TSecretBytes T = Digest(Hash, {PasswordBytes(Password).Bytes(), Salt});
  for (int64_t I = 1; I < Iterations; ++I)
    T = Digest(Hash, {T.Bytes()});
  // Bytes 0 to 7 are the key and 8 to 15 the IV. MD5 yields exactly these 16 bytes; of SHA-1's 20
  // the last four go unused.
  return NewCipher(Cipher, TSpan(T.data(), 8), TSpan(T.data() + 8, 8), TCipherMode::cmCBC);
}

// Unlike the PKCS#5 paths, the password is handed on as text, not through PasswordBytes, because
// the PKCS#12 derivation has its own password encoding.
std::unique_ptr<TSymmetricAlgorithm> Pkcs12Cipher(const TPkcs12Scheme &Scheme, TSpan Params, StringView Password,
                                                  const TNvKeyImportLimits &Limits) {
  TSpan Salt;
  int64_t Iterations = 0;
  ReadSaltAndCount(Params, Salt, Iterations);
  CheckIterations(Iterations, Limits);
  const TBytes S(Salt.begin(), Salt.end());
  const auto N = static_cast<Integer>(Iterations);
  // Key and IV come from two derivations with the same password, salt and count. The purpose value
  // alone keeps their outputs apart, so the two must not be swapped. PKCS12EmptyTerminated must be
  // the same in both calls.
  const TSecretBytes Key = TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(
      TNvHashAlgorithm::haSHA1, Password, S, TNvKeyPurpose::kpEncKey, N, static_cast<Integer>(Scheme.KeySize),
      Limits.PKCS12EmptyTerminated);
  // ECB here is a marker for "no IV, no padding" on RC4; PBEDecrypt tests the mode to skip the
  // block checks and Unpad.
  if (Scheme.IVSize == 0)
    return NewCipher(Scheme.Cipher, Key.Bytes(), {}, TCipherMode::cmECB);
  const TSecretBytes IV = TNvKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(
      TNvHashAlgorithm::haSHA1, Password, S, TNvKeyPurpose::kpIV, N, static_cast<Integer>(Scheme.IVSize),
      Limits.PKCS12EmptyTerminated);
  return NewCipher(Scheme.Cipher, Key.Bytes(), IV.Bytes(), TCipherMode::cmCBC);
}

// There are two kinds of failure: an OID that belongs to no known family returns null for the
// caller to handle, while a PKCS#12 OID with an unknown last arc raises the unsupported error.
std::unique_ptr<TSymmetricAlgorithm> CipherByOid(AnsiStringView Oid, TSpan Params, StringView Password,
                                                 const TNvKeyImportLimits &Limits) {
  if (Oid == kOidPBES2)
    return Pbes2Cipher(Params, Password, Limits);
  if (Oid == kOidPbeMD5DES)
    return Pbes1Cipher(TNvHashAlgorithm::haMD5, "des", Params, Password, Limits);
  if (Oid == kOidPbeSHA1DES)
    return Pbes1Cipher(TNvHashAlgorithm::haSHA1, "des", Params, Password, Limits);
  if (Oid == kOidPbeMD5RC2)
    return Pbes1Cipher(TNvHashAlgorithm::haMD5, "rc2", Params, Password, Limits);
  if (Oid == kOidPbeSHA1RC2)
    return Pbes1Cipher(TNvHashAlgorithm::haSHA1, "rc2", Params, Password, Limits);
  const AnsiStringView Prefix(kOidPkcs12Pbe);
  if (Oid.starts_with(Prefix)) {
    for (const auto &S : kPkcs12Schemes)
      if (Oid.substr(Prefix.size()) == std::to_string(S.Arc))
        return Pkcs12Cipher(S, Params, Password, Limits);
    Unsupported();
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TSymmetricAlgorithm> TNvKeyDerivationProcessor::CreateCipherByOId(AnsiStringView OID,
                                                                                  std::span<const uint8_t> Parameters,
                                                                                  StringView Password) {
  // This entry point takes no limits, so a default TNvKeyImportLimits applies, and a null result
  // for an unknown OID reaches the caller.
  return CipherByOid(OID, Parameters, Password, TNvKeyImportLimits());
}

TSecretBytes PBEDecrypt(AnsiStringView Oid, std::span<const uint8_t> Params, StringView Password,
                        std::span<const uint8_t> Data, const TNvKeyImportLimits &Limits) {
  auto Cipher = CipherByOid(Oid, Params, Password, Limits);
  if (Cipher == nullptr)
    Unsupported();
  if (Cipher->Mode() == TCipherMode::cmECB)
    return Decrypt(*Cipher, Data);  // RC4: no padding
  const auto Block = static_cast<size_t>(Cipher->BlockSize());
  // CBC output consists of whole blocks, and padding makes it at least one block long, so other
  // lengths are refused before decrypting.
  if (Data.empty() || Data.size() % Block != 0)
    Broken();
  return Unpad(Decrypt(*Cipher, Data), Block);
}

// Splits the outer sequence into algorithm identifier and ciphertext, then leaves the choice of
// scheme to PBEDecrypt.
TSecretBytes DecryptPrivateKeyInfo(std::span<const uint8_t> Der, StringView Password,
                                   const TNvKeyImportLimits &Limits) {
  TDerReader Top(Der), Seq, AlgId;
  Require(Top.Expect(asn1::SequenceTag, Seq) && Top.Empty());
  Require(Seq.Expect(asn1::SequenceTag, AlgId));
  AnsiString Oid;
  Require(AlgId.ReadOID(Oid));
  TDerElement Params;
  // The parameters are kept in encoded form, tag and length included, because the scheme functions
  // start by expecting the SEQUENCE themselves.
  Require(AlgId.Element(Params) && AlgId.Empty());
  TSpan Data;
  Require(Seq.ReadOctetString(Data) && Seq.Empty());
  return PBEDecrypt(Oid, Params.Encoded, Password, Data, Limits);
}

// Writes one fixed form, PBES2 with PBKDF2 over HMAC-SHA-256; the caller chooses the cipher and
// the iteration count.
TBytes EncryptPrivateKeyInfo(std::span<const uint8_t> PrivateKeyInfo, StringView Password,
                             TNvSymmetricAlgorithm Algorithm, Integer Iterations) {
  const char *EncOid = nullptr;
  switch (Algorithm) {
    case TNvSymmetricAlgorithm::saAES256_cbc:
    // kSchemes has no CTR entries, so a CTR choice is written as CBC with the same key size.
    case TNvSymmetricAlgorithm::saAES256_ctr:
      EncOid = "2.16.840.1.101.3.4.1.42";
      break;
    case TNvSymmetricAlgorithm::saAES192_cbc:
    case TNvSymmetricAlgorithm::saAES192_ctr:
      EncOid = "2.16.840.1.101.3.4.1.22";
      break;
    case TNvSymmetricAlgorithm::saAES128_cbc:
    case TNvSymmetricAlgorithm::saAES128_ctr:
      EncOid = "2.16.840.1.101.3.4.1.2";
      break;
    case TNvSymmetricAlgorithm::saTripleDES_cbc:
      EncOid = "1.2.840.113549.3.7";
      break;
    default:
      throw ENvError(TNvErrorCode::seCipherNotSupported);
  }
  if (Iterations < 1)
    throw ENvError(TNvErrorCode::seInvalidInputArg);
  // The OIDs set in the switch must all have a row in kSchemes, because Scheme is used below
  // without a null check.
  const TScheme *Scheme = nullptr;
  for (const auto &S : kSchemes)
    if (AnsiStringView(EncOid) == S.Oid)
      Scheme = &S;
  const TBytes Salt = RandomBytes(16), IV = RandomBytes(Scheme->IVSize);
  // The hash must agree with the PRF OID written below, since a reader derives the key from what
  // the file says.
  const TSecretBytes Key =
      Pbkdf2(TNvHashAlgorithm::haSHA256, PasswordBytes(Password), Salt, Iterations, Scheme->KeySize);
  auto Cipher = NewCipher(Scheme->Cipher, Key.Bytes(), IV, TCipherMode::cmCBC);
  // For these CBC ciphers the IV length equals the block size, so it serves as the padding width.
  const TBytes Sealed = Encrypt(*Cipher, Pad(PrivateKeyInfo, IV.size()).Bytes());
  TDerWriter W;
  // The nesting is outer sequence, algorithm identifier, PBES2 parameters, then the two
  // identifiers for derivation and cipher. Every End closes the innermost open sequence, so Begin
  // and End calls have to stay paired in this order.
  W.Begin(asn1::SequenceTag);
  W.Begin(asn1::SequenceTag);
  W.AddOID(kOidPBES2);
  W.Begin(asn1::SequenceTag);
  W.Begin(asn1::SequenceTag);
  W.AddOID(kOidPBKDF2);
  W.Begin(asn1::SequenceTag);
  W.AddOctetString(Salt);
  // No keyLength follows the count; when the file is read back, Pbes2Cipher keeps -1 and takes the
  // size from the cipher OID.
  W.AddInteger(Iterations);
  W.Begin(asn1::SequenceTag);
  W.AddOID("1.2.840.113549.2.9");
  W.AddNull();
  W.End();
  W.End();
  W.End();
  W.Begin(asn1::SequenceTag);
  W.AddOID(EncOid);
  W.AddOctetString(IV);
  W.End();
  W.End();
  // The third End in this run closes the algorithm identifier; the ciphertext must come after it,
  // as a sibling inside the outer sequence.
  W.End();
  W.AddOctetString(Sealed);
  W.End();
  TBytes Out;
  if (!W.Finish(Out))
    throw ENvError(TNvErrorCode::seInternalError);
  return Out;
}

namespace keys_detail {

// The nested handlers work in sequence. If a decrypted blob is no key, the inner one raises the
// wrong-passphrase error, and the outer one then turns that into the no-password error when
// Password was empty.
void ReadEncryptedPKCS8(TNvKey &Key, TSpan Der, StringView Password, const TNvKeyImportLimits &Limits) {
  // an empty password is a password here (such files are written), but when it fails the
  // caller most likely forgot to give one
  try {
    const TSecretBytes Info = DecryptPrivateKeyInfo(Der, Password, Limits);
    try {
      Key.ImportPrivateKeyInfo(Info.Bytes());
    } catch (const ENvError &E) {
      // a wrong password that happens to leave valid padding gives bytes that are no key
      if (E.ErrorCode() == TNvErrorCode::seBrokenKey)
        WrongPassphrase();
      throw;
    }
  } catch (const ENvError &E) {
    if (Password.empty() && IsWrongPassphrase(E))
      NoPassword();
    throw;
  }
}

}  // namespace keys_detail

void TNvKey::ImportEncryptedPrivateKeyInfo(std::span<const uint8_t> Der, StringView Password,
                                           const TNvKeyImportLimits &Limits) {
  // Readiness is cleared first, so if the import throws, the key is not left marked ready with its
  // former contents.
  SetReady(false);
  ReadEncryptedPKCS8(*this, Der, Password, Limits);
}

TBytes TNvKey::ExportEncryptedPrivateKeyInfo(StringView Password, TNvSymmetricAlgorithm Algorithm) const {
  // The plain PrivateKeyInfo is held in a TSecretBytes while it is being encrypted.
  const TSecretBytes Info(ExportPrivateKeyInfo());
  return EncryptPrivateKeyInfo(Info.Bytes(), Password, Algorithm);
}

}  // namespace qn
